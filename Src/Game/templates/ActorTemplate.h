#pragma once
// The actor template: everything that actors of one kind share. Model and
// attach points, movement speeds and step-sound intervals, a collision shape
// per posture, physics and ragdoll settings, sounds, blood, behaviour
// properties, skins (clothing variants with models of their own), HUD
// portraits, and the animation state machine with the indices of the events,
// notifications, states, groups, blenders and animations that game code asks
// for (the "Animation" block). An index of 255 (or -1) means the kind cannot
// do that thing; code that needs it skips the action.
//
// Templates of the family "Actor" are read from the template files at
// start-up and are read-only afterwards, except for the model binding done
// when the first actor of a template (or skin) gets its model.
#include "Game/templates/AnimationStateMachine.h"
#include "Game/templates/ObjectTemplate.h"
#include "Physics/Ragdoll.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class AnimationAttachmentSet;
class Effect;
class Model;
class ModelInstance;
class Texture;

constexpr uint8_t ACTOR_INDEX_NONE = 255;

// Postures, in the order of the collision shapes.
enum ActorPosture : int32_t {
    ACTOR_POSTURE_DEFAULT,
    ACTOR_POSTURE_CROUCHED,
    ACTOR_POSTURE_SNEAK,
    ACTOR_POSTURE_STAIR,
    ACTOR_POSTURE_LAY,
    ACTOR_POSTURE_COUNT
};

// Behaviour flags ("Properties").
constexpr uint32_t ACTOR_FLAG_KNIFE_NO_KILL = 0x1;
constexpr uint32_t ACTOR_FLAG_DROP_MAGS = 0x2;
constexpr uint32_t ACTOR_FLAG_GRENADE_ATTACH_KNIFE = 0x4;
constexpr uint32_t ACTOR_FLAG_PLAY_GRENADE_SOUND = 0x8;
constexpr uint32_t ACTOR_FLAG_HEAD_NO_LOCAL_ROT = 0x10;

// Actor types (low half of the type word) and nations (high half).
constexpr int32_t ACTOR_TYPE_CIVILIAN = 0;
constexpr int32_t ACTOR_TYPE_SOLDIER = 1;
constexpr int32_t ACTOR_TYPE_OFFICER = 2;
constexpr int32_t ACTOR_TYPE_MAJOR = 3;
constexpr int32_t ACTOR_NATION_SOVIET = 0x10000;
constexpr int32_t ACTOR_NATION_GERMAN = 0x20000;
constexpr int32_t ACTOR_NATION_BRITISH = 0x30000;
constexpr int32_t ACTOR_NATION_AMERICAN = 0x40000;
constexpr int32_t ACTOR_NATION_NEUTRAL = 0x50000;

// Name lookups shared with the item templates; 0 for a null or unlisted name.
int32_t FindActorType(const char* name);
int32_t FindActorNation(const char* name);
// "Default" 0, "Summer_1" 1 ... "Winter_2" 5.
int32_t FindSurfaceCamouflage(const char* name);

constexpr int32_t ACTOR_RAGDOLL_BONES = 15;
constexpr int32_t ACTOR_BLOOD_DECALS = 5;
constexpr int32_t ACTOR_FIGHT_SOUNDS = 7;
constexpr int32_t ACTOR_SKIN_REMAP = 8;
constexpr int32_t ACTOR_IDLE_EVENTS = 5;
constexpr int32_t ACTOR_STAIR_BLENDERS = 3;
constexpr int32_t ACTOR_ENGINE_BLENDERS = 4;

// The collision shape of one posture, handed to the actor physics.
struct CollisionShapeDesc {
    Vec3 radius{5.5f, 9.0f, 5.5f};
    Vec3 offset{0.0f, 9.0f, 0.0f};
    float extraSphereRadius = 0.0f;
    float extraSphereOffset = 0.0f;
    int32_t shapeKind = 6;  // the capsule of the physics shapes
    int32_t reserved[2] = {0, 0};
    // dynfactor x the larger horizontal radius, and twice the vertical one;
    // computed only for postures the template gives.
    float boundingRadius = 0.0f;
    float height = 0.0f;
    int32_t given = 2;  // 1 once read from the template
};

// Movement speeds, units a second. "Body" is the gait while carrying a body.
struct ActorMovement {
    float walk = 11.8f;
    float walkBack = 11.8f;
    float run = 2.0f;
    float strafe = 11.8f;
    float patrol = 5.0f;
    float sneakWalk = 10.0f;
    float sneakWalkBack = 10.0f;
    float sneakStrafe = 10.0f;
    float crouchWalk = 10.0f;
    float crouchWalkBack = 10.0f;
    float crouchRun = 12.0f;
    float crouchStrafe = 10.0f;
    float layWalk = 10.0f;
    float layWalkBack = 10.0f;
    float layRun = 12.0f;
    float layStrafe = 10.0f;
    float bodyWalk = 5.0f;
    float bodyBackWalk = 5.0f;
    float bodyStrafe = 5.0f;
    float stair = 6.64f;
    float jumpForce = 220.0f;
};

// Seconds between step sounds.
struct ActorStepTimes {
    float standWalk = 0.55f;
    float standWalkBack = 0.6f;
    float standRun = 0.35f;
    float standStrafe = 0.55f;
    float crouchWalk = 0.55f;
    float crouchWalkBack = 0.6f;
    float crouchRun = 0.35f;
    float crouchStrafe = 0.55f;
    float layWalk = 0.55f;
    float layWalkBack = 0.6f;
    float layRun = 0.35f;
    float layStrafe = 0.55f;
    float bodyWalk = 0.55f;
    float bodyWalkBack = 0.6f;
    float bodyStrafe = 0.55f;
    float patrolWalk = 0.55f;
};

// Packed sound ids, -1 for none.
struct ActorSounds {
    int32_t run = -1;
    int32_t lay = -1;
    int32_t hitHand = -1;
    int32_t hitPistol = -1;
    int32_t hitWeapon = -1;
    int32_t damage = -1;
    int32_t death = -1;
    int32_t pickBody = -1;
    int32_t changeCloth = -1;
    int32_t cutGrid = -1;
    int32_t knifeKill = -1;
    int32_t fight[ACTOR_FIGHT_SOUNDS] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t fightHit[ACTOR_FIGHT_SOUNDS] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t stepSoundSet = 2;
    bool playWeaponRaise = false;
    float playWeaponRaiseOffset = 15.0f;
    float stepSoundOffset = 3.0f;
};

// Blood of hits on the actor. The textures hold one reference each.
struct BloodDesc {
    Texture* decals[ACTOR_BLOOD_DECALS] = {};
    int32_t count = 0;
    float decalSize = 0.0f;
    float decalRandomSize = 0.0f;
    Texture* bulletHit = nullptr;
    Effect* effect = nullptr;
};

// Behaviour properties ("Properties").
struct ActorProperties {
    Vec3 dropPistolVelocity{0.0f, 0.0f, -1.0f};
    Vec3 dropMgVelocity{0.0f, 0.0f, -1.0f};
    Vec3 dropKnifeVelocity{0.0f, 0.0f, -1.0f};
    bool hidePistol = true;
    bool hideKnife = true;
    float damageMul = 1.0f;
    float pickupBodyBlend = 2.5f;
    float blendBodySpeed = 1.5f;
    bool hackIdle = false;
    uint32_t flags = 0;
    float weightMax = 25.0f;
    float fireSpread = 1.0f;
    bool playerFriend = false;
    String grenadeName = "GermanStick";
    String voiceTemplate = "default";
    String confLogic = "default";
    int32_t typeNation = ACTOR_TYPE_CIVILIAN;  // type | nation
    int32_t npcClass = 0;  // "CivMan" 1, "CivWoman" 2, "EnemyWoman" 3
    int32_t surfaceCamo = 0;
};

struct MeshToggle {
    String mesh;
    String enabled;  // the single "isenabled" value
    std::vector<String> enabledList;  // several "isenabled" values
    bool checkBackPack = false;
    bool skipOnKilled = false;
};

// Flags of a clothing variant: its wearer's body lying dead is seen in any
// light (its vision level is 1); template key "AlwaysVisible" (ours).
constexpr uint8_t ACTOR_SKIN_ALWAYS_VISIBLE = 0x1;

// A clothing variant with a model of its own.
struct ActorSkin {
    String name;
    String model;
    bool bound = false;
    bool nude = false;
    AnimationStateMachine stateMachine;  // shares the template's
    uint8_t pistolNode = ACTOR_INDEX_NONE;
    uint8_t shoulderNode = ACTOR_INDEX_NONE;
    uint8_t knifeNode = ACTOR_INDEX_NONE;
    uint8_t backPackNode = ACTOR_INDEX_NONE;
    uint8_t handNode = ACTOR_INDEX_NONE;  // the template's hand on this model
    // Empty: the template's.
    String pistolTag;
    String shoulderTag;
    String knifeTag;
    std::vector<MeshToggle> meshToggles;
    uint8_t skinRemap[ACTOR_SKIN_REMAP] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint32_t hudSkin = 0;
    uint8_t surfaceCamo = 0;
    uint8_t stepSoundSet = ACTOR_INDEX_NONE;
    uint8_t flags = 0;  // ACTOR_SKIN_*

    // The model skin that skin index i of the actor maps to, kept within the
    // model's skins.
    int32_t RemapSkin(int32_t i, int32_t modelSkins) const;
};

struct HudHead {
    String head;
    String hud;
};

struct HudSkin {
    String nohead;
    String cloth;
    std::vector<HudHead> heads;
};

// Keys of the "Events" block, in their reading order: notifications first.
enum ActorAnimationKey : int32_t {
    ANIM_NOTIFY_THROW_WEAPON,
    ANIM_NOTIFY_SHOW_HIDE_WEAPON,
    ANIM_NOTIFY_JUMP,
    ANIM_NOTIFY_PICKUP_WEAPON,
    ANIM_NOTIFY_HIT1,
    ANIM_NOTIFY_PICKUP_BODY,
    ANIM_NOTIFY_DROP_BODY,
    ANIM_NOTIFY_FIGHT,
    ANIM_NOTIFY_THROW_KNIFE,
    ANIM_NOTIFY_STAIR_TOP,
    ANIM_NOTIFY_LOOK_FREEZE,
    ANIM_NOTIFY_CLIMB_START,
    ANIM_NOTIFY_CLIMB_END,
    ANIM_NOTIFY_SHOW_GRENADE,
    ANIM_NOTIFY_THROW_GRENADE,
    ANIM_NOTIFY_SETUP_MINE,
    ANIM_NOTIFY_HIDE_WEAPON,
    ANIM_NOTIFY_OPEN_DOOR,
    ANIM_NOTIFY_DROP_MAG,
    ANIM_NOTIFY_WIRE_FALL,
    ANIM_NOTIFY_SHOW_WIRE,
    ANIM_NOTIFY_HIDE_WIRE,
    ANIM_NOTIFY_PICKUP_HANDS,
    ANIM_NOTIFY_LEAVE_VEHICLE,
    ANIM_NOTIFY_SCRIPT,
    ANIM_EVENT_THROW_WEAPON,
    ANIM_EVENT_FALL,
    ANIM_EVENT_PICKUP_PISTOL_GROUND,
    ANIM_EVENT_PICKUP_PISTOL_TABLE,
    ANIM_EVENT_PICKUP_MGUN_GROUND,
    ANIM_EVENT_PICKUP_MGUN_TABLE,
    ANIM_EVENT_PICKUP_KNIFE_GROUND,
    ANIM_EVENT_PICKUP_KNIFE_TABLE,
    ANIM_EVENT_PICKUP_RIFLE_GROUND,
    ANIM_EVENT_PICKUP_RIFLE_TABLE,
    ANIM_EVENT_PICKUP_ITEM_GROUND,
    ANIM_EVENT_PICKUP_ITEM_TABLE,
    ANIM_EVENT_HIT1,
    ANIM_EVENT_FIGHT,
    ANIM_EVENT_FIGHT2,
    ANIM_EVENT_FIGHT3,
    ANIM_EVENT_FIGHT4,
    ANIM_EVENT_THROW_STONE,
    ANIM_EVENT_PICKUP_BODY,
    ANIM_EVENT_DROP_BODY,
    ANIM_EVENT_DROP_BODY_QUICK,
    ANIM_EVENT_USE_MEDIKIT,
    ANIM_EVENT_BODY_UP,
    ANIM_EVENT_BODY_DOWN,
    ANIM_EVENT_BODY_DOWN_QUICK,
    ANIM_EVENT_KNIFE_KILL_1,
    ANIM_EVENT_KNIFE_KILL_2,
    ANIM_EVENT_KNIFE_KILL_3,
    ANIM_EVENT_KILLED_KNIFE_1,
    ANIM_EVENT_KILLED_KNIFE_2,
    ANIM_EVENT_KILLED_KNIFE_3,
    ANIM_EVENT_FIBER_WIRE_1,
    ANIM_EVENT_FIBER_WIRE_2,
    ANIM_EVENT_KILLED_WIRE_1,
    ANIM_EVENT_KILLED_WIRE_2,
    ANIM_EVENT_CHLOROFORM_1,
    ANIM_EVENT_CHLOROFORM_2,
    ANIM_EVENT_KILLED_CHLOR_1,
    ANIM_EVENT_KILLED_CHLOR_2,
    ANIM_EVENT_KNIFE_THROW,
    ANIM_EVENT_REMOVE_WEAPON,
    ANIM_EVENT_CLOTH_START,
    ANIM_EVENT_CLOTH_FINISH,
    ANIM_EVENT_STAIR_BOTTOM,
    ANIM_EVENT_STAIR_TOP,
    ANIM_EVENT_RIFLE_BULLET,
    ANIM_EVENT_LOOK_RIGHT,
    ANIM_EVENT_LOOK_LEFT,
    ANIM_EVENT_CLIMB,
    ANIM_EVENT_PANIC,
    ANIM_EVENT_THROW_GRENADE,
    ANIM_EVENT_SETUP_MINE,
    ANIM_EVENT_SETUP_DYNAMITE,
    ANIM_EVENT_OPEN_DOOR,
    ANIM_EVENT_WIRECUT,
    ANIM_EVENT_SHOW_STOP,
    ANIM_EVENT_SHOW_STOP2,
    ANIM_EVENT_HITTED1,
    ANIM_EVENT_HITTED2,
    ANIM_EVENT_LOOK_AROUND1,
    ANIM_EVENT_LOOK_AROUND2,
    ANIM_KEY_COUNT
};

// Weapon groups and their eight entries.
enum ActorWeaponGroup : int32_t { WEAPON_GROUP_PISTOL, WEAPON_GROUP_RIFLE, WEAPON_GROUP_MACHINE_GUN, WEAPON_GROUP_KNIFE, WEAPON_GROUP_COUNT };
enum ActorWeaponEntry : int32_t {
    WEAPON_FIRE,
    WEAPON_STOP_FIRE,
    WEAPON_RAISE,
    WEAPON_HIDE,
    WEAPON_RELOAD,
    WEAPON_STANDBY,
    WEAPON_DOWN,
    WEAPON_RAISE_COND,  // a condition index
    WEAPON_ENTRY_COUNT
};

// What an actor kind does in a vehicle.
struct ActorVehicleAnim {
    String vehicle;
    uint8_t enterEvent = ACTOR_INDEX_NONE;
    uint8_t leaveEvent = ACTOR_INDEX_NONE;
    int32_t driveAnimation = -1;
    int32_t driveLength = 0;
    int32_t startEngineAnimation = -1;
    uint8_t engineBlenders[ACTOR_ENGINE_BLENDERS] = {};
    int32_t engineBlenderCount = 0;
    bool startsOnLeft = true;
};

class ActorTemplate : public ObjectTemplate {
public:
    ActorTemplate();
    ~ActorTemplate() override;

    bool Load(const VScriptNode& node) override;
    const char* GetFamilyName() const override { return "Actor"; }
    const int32_t* GetClassId() const override { return &m_iClassId; }

    // Binds the template to the model of the first actor that uses it: the
    // state machine's configuration and the attachment set, the attach
    // nodes, and the bones once.
    void BindModel(ModelInstance& model);
    void ResolveBones(ModelInstance& model);
    // Binds one skin (index checked) to its model.
    void BindSkin(int32_t skin, ModelInstance& model, const AnimationConfig& attachmentTarget);
    bool IsBoundTo(const Model* model) const;
    // -1 when no skin has the name.
    int32_t FindSkinIndex(const char* name) const;
    // -1 when no vehicle has the name.
    int32_t FindVehicle(const char* name) const;

    uint8_t GetAnimationId(ActorAnimationKey key) const { return m_aAnimationIds[key]; }
    uint8_t GetWeaponEntry(ActorWeaponGroup group, ActorWeaponEntry entry) const
    {
        return m_aWeaponGroups[group][entry];
    }
    int32_t GetSkinCount() const { return static_cast<int32_t>(m_aSkins.size()); }
    ActorSkin& GetSkin(int32_t i) { return *m_aSkins[static_cast<size_t>(i)]; }
    const ActorSkin& GetSkin(int32_t i) const { return *m_aSkins[static_cast<size_t>(i)]; }

    // Identity.
    int32_t m_iClassId = ACTOR_CLASS_COMBAT;
    bool m_bBound = false;
    bool m_bBonesResolved = false;
    bool m_bPlayerSkin = false;

    String m_sModel;

    // Attach points: bone names and model node names, and what they became.
    String m_sTorsoTag;
    String m_sHeadTag;
    String m_sPistolTag = "mesh TT";
    String m_sShoulderTag = "mesh PPSh";
    String m_sKnifeTag = "mesh knife";
    String m_sBackPackTag;
    // The hand a drawn weapon rides in ("Tags/Hand", ours); empty: the
    // weapon stays at its carrying point.
    String m_sHandTag;
    int32_t m_iTorsoBone = -1;
    int32_t m_iHeadBone = -1;
    uint8_t m_byPistolNode = ACTOR_INDEX_NONE;
    uint8_t m_byShoulderNode = ACTOR_INDEX_NONE;
    uint8_t m_byKnifeNode = ACTOR_INDEX_NONE;
    uint8_t m_byBackPackNode = ACTOR_INDEX_NONE;
    uint8_t m_byHandNode = ACTOR_INDEX_NONE;
    // The posed local rotations of the head bone and its parent.
    Quaternion m_HeadRotation{0.0f, 0.0f, 0.0f, 0.0f};
    Quaternion m_HeadParentRotation{0.0f, 0.0f, 0.0f, 0.0f};

    // Animation.
    AnimationStateMachine m_StateMachine;
    AnimationAttachmentSet* m_pAttachments = nullptr;  // one reference
    uint8_t m_byTorsoBlender = ACTOR_INDEX_NONE;
    uint8_t m_byLegsBlender = ACTOR_INDEX_NONE;
    int32_t m_iWalkState = -1;
    int32_t m_iBackwalkState = -1;
    int32_t m_iStrafeLeftState = -1;
    int32_t m_iStrafeRightState = -1;
    int32_t m_iIdleState = -1;
    int32_t m_iRunState = -1;
    int32_t m_iPatrolState = -1;
    uint8_t m_byLungeLeftState = ACTOR_INDEX_NONE;
    uint8_t m_byLungeRightState = ACTOR_INDEX_NONE;
    uint8_t m_aIdleEvents[ACTOR_IDLE_EVENTS] = {};
    int32_t m_iIdleEventCount = 0;
    uint8_t m_byStandGroup = ACTOR_INDEX_NONE;
    uint8_t m_bySneakGroup = ACTOR_INDEX_NONE;
    uint8_t m_byCrouchGroup = ACTOR_INDEX_NONE;
    uint8_t m_byLayGroup = ACTOR_INDEX_NONE;
    uint8_t m_byBodyGroup = ACTOR_INDEX_NONE;
    uint8_t m_byTurnLeftEvent = ACTOR_INDEX_NONE;
    uint8_t m_byTurnRightEvent = ACTOR_INDEX_NONE;
    uint8_t m_byJumpEvent = ACTOR_INDEX_NONE;
    uint8_t m_byFallingEvent = ACTOR_INDEX_NONE;
    int16_t m_iStairLoopAnimation = -1;
    int16_t m_iStairLoopSuitcaseAnimation = -1;
    uint8_t m_aStairLoopBlenders[ACTOR_STAIR_BLENDERS] = {};
    uint8_t m_byStairLoopBlenderCount = 0;
    uint8_t m_aAnimationIds[ANIM_KEY_COUNT];
    uint8_t m_byKnifeKills = 0;
    uint8_t m_byFiberWireKills = 0;
    uint8_t m_byChloroformKills = 0;
    uint8_t m_aWeaponGroups[WEAPON_GROUP_COUNT][WEAPON_ENTRY_COUNT];
    float m_fMedikitSpeed = 1.0f;
    std::vector<ActorVehicleAnim> m_aVehicles;

    ActorMovement m_Movement;
    ActorStepTimes m_StepTimes;

    // Physics.
    CollisionShapeDesc m_aShapes[ACTOR_POSTURE_COUNT];
    float m_fGravity = 1.0f;
    float m_fStepness = 4.0f;
    float m_fMinSlide = 0.7f;
    float m_fMaxSlide = 0.8f;
    float m_fGravityAcceleration = 1.0f;
    float m_fGravityMax = 5.0f;
    Vec3 m_LayMoveOffset{0.0f, 0.0f, 0.0f};
    Vec3 m_LayFrontPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_LayBackPoint{0.0f, 0.0f, 0.0f};

    // Ragdoll: the description holds the resolved bone indices.
    bool m_bHasRagdoll = false;
    RagdollInfo m_Ragdoll;
    String m_aRagdollBones[ACTOR_RAGDOLL_BONES];
    String m_aInterpolatedBones[RAGDOLL_MAX_INTERPOLATED];

    ActorSounds m_Sounds;
    BloodDesc m_Blood;
    ActorProperties m_Properties;
    std::vector<HudSkin> m_aHudSkins;

private:
    void LoadTags(const VScriptNode& node);
    void LoadProperties(const VScriptNode& node);
    void LoadPhysics(const VScriptNode& node);
    void LoadRagdoll(const VScriptNode& node);
    void LoadSounds(const VScriptNode& node);
    void LoadBlood(const VScriptNode& node);
    void LoadSkins(const VScriptNode& node);
    void LoadHud(const VScriptNode& node);
    // The "Animation" block.
    void LoadAnimation(const VScriptNode& node);
    void LoadAnimationEvents(const VScriptNode& events, const char* path);
    void LoadWeaponGroups(const VScriptNode& weapon);
    void LoadVehicles(const VScriptNode& vehicles, const char* path);
    void ReleaseResources();

    // Declared last: the skins share the state machine above.
    std::vector<std::unique_ptr<ActorSkin>> m_aSkins;
};

// The manager of the family "Actor".
ObjectTemplateManagerOf<ActorTemplate>& GetActorTemplateManager();

// Gives the actor template of that name the player-skin mark; null when there
// is none.
ActorTemplate* MarkPlayerTemplate(const char* name);
// After the start-up load: the template "Player" and the templates named like
// its skins get the player-skin mark. False when there is no "Player".
bool MarkPlayerTemplates();

}  // namespace Vask
