#pragma once
// The world object of a character: an entity that owns a posed, animated
// model in the scene, the physics controller that moves it through the level
// (ActorPhysics), the animation state machine of its kind (Animator), a
// skeleton collider for bullet tests, the ragdoll it falls as, and the state
// of its posture, movement, move-to targets and health.
//
// A base actor is never made alone: the combat actor (BaseCombatActor.h) is
// the one class the 'AC' factory makes. The level sets it up from its
// template and placement record, updates it once a frame before the physics
// step, and runs the prone helpers around that step (LayHelper.h). The pose
// is computed when the world updates the actor's node (ActorModelNode).
//
// Requests refuse by returning false and leave the state as it was.
#include "Collision/Collision.h"
#include "Game/actors/ActorCarry.h"
#include "Game/actors/ActorConstants.h"
#include "Game/actors/ActorCustomAnimation.h"
#include "Game/actors/ActorDoorsVehicles.h"
#include "Game/actors/ActorFight.h"
#include "Game/actors/ActorHits.h"
#include "Game/actors/ActorLocomotion.h"
#include "Game/actors/ActorSaving.h"
#include "Game/actors/ActorStairs.h"
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/templates/Animator.h"
#include "Game/entity/BaseEntity.h"
#include "Game/entity/ObjectUser.h"
#include "Game/templates/CustomParams.h"
#include "Physics/ActorPhysics.h"
#include "Physics/RagdollModel.h"
#include "Sound/SoundManager.h"
#include "World/ModelNode.h"
#include "World/SkeletonCollider.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

class RecordArchive;

class AIActor;
class BaseActor;
class Door;
class LayHelper;
class RagdollBase;
struct AnimationRange;
struct AttachmentInstance;

// The seconds an animation runs once (0 for a looped one and for a frame
// rate that is not above 0), and its loop's length.
float AnimationDuration(const AnimationRange& animation);
float AnimationLoopDuration(const AnimationRange& animation);

// The damage value of one hit on an actor other than the level's player,
// before the template's "DamageMul": the table of hit types and body parts
// (r uniform in [0, 1]). Draws from the system's random generator.
int32_t HitDamage(uint32_t tag, uint32_t type, float damage, int32_t flags, int32_t health);
// health - (int)(multiplier x damage), never below 0: the product is bounded
// before it becomes an integer.
int32_t HealthAfterHit(int32_t health, float multiplier, float damage);
// The size of the blood a hit of the type leaves on the body of a downed
// actor (r uniform in [0, 1]), 0 for none: 3 + r for plain damage and
// blasts, 2 + r for a thrown knife, 2r + 1.5 for bullets, vehicles and the
// kinds above the fist's (1.5 on a bare head); blows, falls, knock-outs and
// kill orders leave none. Draws from the system's random generator.
float BodyWoundSize(uint32_t type, bool bareHead);

// The custom parameters kept from the actors' level-file records (a job
// name and a parameter block): the level reads and clears them while it
// loads.
struct KeptCustomParams {
    String name;
    CustomParams params;
    BaseActor* actor = nullptr;
};
const std::vector<std::unique_ptr<KeptCustomParams>>& GetKeptCustomParams();
void ClearKeptCustomParams();

// The pose link: node attachment 1 of an actor's node.
class ActorPoseLink : public NodeAttachment {
public:
    ActorPoseLink() { m_iKind = ATTACHMENT_ACTOR_POSE; }
    bool m_bEnabled = false;
    int32_t m_iFrameStamp = -1;
    BaseActor* m_pOwner = nullptr;
    float m_fHeadLookBlend = 0.0f;
};

// The actor's node: each update of it by the world runs the actor's pose
// step first.
class ActorModelNode : public ModelNode {
public:
    void Update(int32_t flags) override;
    ActorPoseLink* m_pPoseLink = nullptr;
};

class BaseActor : public BaseEntity, public ObjectUser {
    friend class ActorCarry;
    friend class ActorCustomAnimation;
    friend class ActorDoorsVehicles;
    friend class ActorFight;
    friend class ActorHits;
    friend class ActorLocomotion;
    friend class ActorSaving;
    friend class ActorStairs;

public:
    BaseActor();
    ~BaseActor() override;

    // ---- entity operations -----------------------------------------------
    bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate) override;
    void RemoveFromWorld() override;
    ObjectTemplate* GetTemplate() const override { return m_pTemplate; }
    bool LoadCustomParams(IFileStream* stream) override;
    void Update(float dt) override;
    void Reset() override;
    // The actor's save record (after the entity ids) and its restore steps
    // (ActorSave.cpp); object references are save ids.
    void Serialize(RecordArchive& archive) override;
    // The record that follows the actor's own in a save: what the own record
    // leaves out, versioned. A save without it loads as before.
    void SerializeFollowing(RecordArchive& archive);
    // The following record's version 3: a climb (the stairs part's) and a
    // change of clothes in progress, read with the record and brought back
    // at the end of the restore (ActorProgressSave.cpp).
    virtual void SerializeChangeProgress(RecordArchive& archive);
    // Whether a load brings back work in progress (its animations then run
    // on from where they were, not settled).
    virtual bool HasRestoredProgress() const { return m_stairs.IsRestoringClimb(); }
    virtual void ApplyRestoredProgress();
    void PostLoad() override;
    ActorSaving& Saving() { return m_saving; }
    void AfterRestore() override;
    // Physics events: 'PGRD', 'CLRG', 'PCOL', 'TATS', 'VHRG', 'WCPH'.
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    // ---- actor operations --------------------------------------------------
    virtual RagdollBase* CreateRagdoll() { return nullptr; }
    virtual void DestroyRagdoll() {}
    virtual void ReleaseRagdoll();
    virtual bool PlayIdleAnimation(int32_t index);
    virtual bool ReceiveHit(uint32_t tag, uint32_t type, float damage, float impulse, const Vec3* direction,
                            const Vec3* position, int32_t flags);
    virtual void DropHeldWeapon() {}
    virtual bool CanMove();
    virtual bool CanReact() { return true; }
    virtual bool IsInterruptible();
    virtual void OnAnimNotify(int32_t notify);
    virtual void OnAnimEventEnd(int32_t event);
    virtual bool QueueActionUnlock(bool /*clear*/) { return false; }
    virtual void ResumeQueuedActions() {}
    virtual void PlaceKilledVictim() {}
    virtual void CancelPendingThrow() {}
    // The backpack a save record names, and its return after a load (the
    // combat actor carries one).
    virtual BaseEntity* GetSavedBackPack() const { return nullptr; }
    virtual bool AttachSavedBackPack(BaseEntity* /*backpack*/) { return false; }
    // A ragdoll read from a save becomes the actor's (set up by the next
    // CreateRagdoll).
    virtual void AdoptRestoredRagdoll(std::unique_ptr<RagdollBase> ragdoll);
    // The Animator condition a save record keeps: the settled one a load
    // starts from.
    virtual int32_t GetStoredCondition() const { return m_Animator.GetCondition(); }

    // ---- movement and posture ---------------------------------------------
    ActorLocomotion& Movement() { return m_movement; }
    const ActorLocomotion& Movement() const { return m_movement; }
    void SetStandType(int32_t posture) { m_movement.SetStandType(posture); }
    void SetPosition(const Vec3& position, const float* yaw);
    void SetRequestedMoveMode(int32_t mode) { m_iRequestedMoveMode = mode; }
    int32_t GetRequestedMoveMode() const { return m_iRequestedMoveMode; }
    // The heading alone, as the NPC body turns it (no move of the node).
    void SetYaw(float yaw) { m_fYaw = yaw; }

    // ---- animation ----------------------------------------------------------
    bool PlayEventAnim(int32_t event, int32_t flags);
    // The halves of the condition word a one-shot event left behind: the
    // condition it asked to return to, -1 for a half given up (or when it
    // asked for none).
    int32_t GetSavedConditionHigh() const;
    int32_t GetSavedConditionLow() const;
    // ---- turn, lunge, look and reaction animations (ActorAnimationEvents.cpp)
    // The turn on the spot, 0 left and 1 right, for the actor and each body
    // it carries; false when it did not start here.
    bool StartTurnAnim(int32_t direction);
    // A playing idle fades out (true); otherwise the value comes back.
    bool StopIdleAnim(bool value);
    // 0 ends a lunge (back to the idle state), 1 leans out to the left, 2 to
    // the right; false when refused or when the lunge state is missing.
    virtual bool SetLunge(int32_t kind);
    // The "Panic" event, locked.
    bool PlayPanicAnim();
    // The player's look to the side ("LookLeft" or "LookRight"), standing
    // idle; input waits for its end.
    bool PlayLookAnim(bool left);
    // The AI's gestures, which 0 or 1 of each pair: "LookAround1/2",
    // "Hitted1/2" (the hit reaction stands the actor up), "ShowStop/2".
    // With stay the event is tracked and the actor keeps its input; else it
    // is locked and input waits for its end.
    bool PlayLookAround(bool stay, int32_t which);
    bool PlayHitReaction(bool stay, int32_t which);
    bool PlayShowStop(bool stay, int32_t which);
    // The extra yaw of the torso twist (null: none).
    void SetTwistYaw(const float* yaw);
    float GetTwistYaw() const { return m_fTwistYaw; }
    // The torso's pitch of the twist (radians).
    void SetAimPitch(float pitch) { m_fAimPitch = pitch; }
    float GetTorsoTwistBlend() const { return m_fTorsoTwistBlend; }
    // The event of the name in the actor's state machine; false for a name
    // it lacks.
    bool PlayEventAnimByName(const char* name, int32_t flags);
    // ---- custom animations ---------------------------------------------------
    ActorCustomAnimation& CustomAnim() { return m_customAnim; }
    const ActorCustomAnimation& CustomAnim() const { return m_customAnim; }
    // 0x1 while an idle (or custom) animation plays, 0x2 while a turn on the
    // spot does.
    int32_t GetAnimFlags() const { return m_iAnimFlags; }
    // Every active blender fades out what it plays and plays the animation,
    // both over the fade.
    void PlayOnActiveBlenders(int32_t animation, float fade);
    // The model's bounds: the default box for animation -1; otherwise,
    // fromAnimation, the box the animation's poses reach (kept in the
    // animation record once measured). With repose the pose is made again
    // at once.
    void SetAnimationBounds(int32_t animation, bool fromAnimation, bool repose);

    // ---- placing -------------------------------------------------------------
    // At the place at once (turned to the yaw when given).
    void SetTransform(const Vec3& position, const float* yaw) { SetPosition(position, yaw); }
    // With a ragdoll the force pushes its torso; else it waits, unless one
    // waits already, for the ragdoll the actor falls as.
    void ApplyForce(const Vec3& force);
    bool HasPendingForce() const { return m_bForcePending; }
    const Vec3& GetPendingForce() const { return m_vPendingForce; }

    // ---- stairs and climbing -------------------------------------------------
    ActorStairs& Stairs() { return m_stairs; }
    const ActorStairs& Stairs() const { return m_stairs; }
    // Climbs onto the ledge ahead (ActorStairs::StartClimb).
    virtual bool StartClimb() { return m_stairs.StartClimb(); }
    // Frees the hands for the stairs; false while they are being freed.
    virtual bool FreeHands() { return true; }
    // Puts down or drops what is carried in the hands (the combat actor's
    // hands items).
    virtual bool DropPickupItem(bool /*drop*/, bool /*force*/, const char* /*animation*/, const Vec3* /*direction*/,
                                bool /*check*/)
    {
        return true;
    }
    bool IsAnimatorPaused() const { return m_bAnimatorPaused; }
    const Vec3& GetStairPoint() const { return m_vStairPoint; }
    const Vec3& GetStairDirection() const { return m_vStairDirection; }
    float GetTurnAnimDuration(int32_t direction) const;
    // The pose step (the pose link's update).
    void UpdatePose(float dt);
    // The share of the ragdoll in a running ragdoll blend (ACTOR_RAGDOLL_BLEND):
    // rising to 1 as a body falls into its ragdoll, falling to 0 as a lifted
    // body's ragdoll gives way to its animation (above 1 the ragdoll's pose
    // is held).
    float GetTransitionWeight() const { return m_fTransitionWeight; }
    // The head look (ACTOR_HEAD_LOOK): the turn the pose step gives the
    // head bone. Under control (ACTOR2_HEAD_CONTROL) it blends in, over a
    // quarter of a second, to the turn of the head's rest pose (its parent
    // at rest too); otherwise the animated head is turned by it.
    void SetHeadRotation(const Quaternion& rotation) { m_qHeadLook = rotation; }
    const Quaternion& GetHeadRotation() const { return m_qHeadLook; }
    float GetHeadLookBlend() const { return m_PoseLink.m_fHeadLookBlend; }
    // The heading of the head bone's own rotation, of the last pose step
    // with the head look.
    float GetHeadYaw() const { return m_fHeadYaw; }
    // The actor's model was among those the last render of its world's main
    // view drew (false in no world, and before the first such render).
    bool WasDrawnThisFrame() const;

    // ---- carried bodies -----------------------------------------------------
    ActorCarry& Carrying() { return m_carry; }
    const ActorCarry& Carrying() const { return m_carry; }
    // Lifts the body (ActorCarry::Pickup) and puts it down (ActorCarry::Drop).
    virtual bool PickupBody(BaseActor* body) { return m_carry.Pickup(body); }
    virtual bool DropActor(bool quick) { return m_carry.Drop(quick); }
    // The body is lifted or dragged: a trap on it goes off.
    virtual void OnBodyMoved() {}
    BaseActor* GetCarriedActor() const { return m_pCarriedActor; }

    // ---- doors and vehicles --------------------------------------------------
    ActorDoorsVehicles& DoorsVehicles() { return m_doorsVehicles; }
    const ActorDoorsVehicles& DoorsVehicles() const { return m_doorsVehicles; }
    // The door (ActorDoorsVehicles::OpenDoor) and the vehicle's animations
    // (ActorDoorsVehicles::PlayVehicleEvent).
    bool OpenDoor(Door* door) override { return m_doorsVehicles.OpenDoor(door); }
    bool CloseDoor(Door* door) override { return m_doorsVehicles.CloseDoor(door); }
    const Matrix& GetUserMatrix() override { return m_ModelNode.GetWorldMatrix(); }
    virtual bool PlayVehicleEvent(const char* vehicle, bool entering, intptr_t message)
    {
        return m_doorsVehicles.PlayVehicleEvent(vehicle, entering, message);
    }
    // Sitting in a vehicle (stateFlags2 0x8).
    void SetInVehicle(bool in) { SetStateFlags2(ACTOR2_IN_VEHICLE, in); }
    bool IsInVehicle() const { return (m_dwStateFlags2 & ACTOR2_IN_VEHICLE) != 0; }

    // ---- hits and death -----------------------------------------------------
    void SetDown(bool killed);
    // Blood, wounds and the victim's side of a quiet kill.
    ActorHits& Hits() { return m_hits; }
    const ActorHits& Hits() const { return m_hits; }

    // ---- melee ---------------------------------------------------------------
    ActorFight& Fighting() { return m_fight; }
    const ActorFight& Fighting() const { return m_fight; }
    // The move at the target (ActorFight::Play); the combat actor queues it
    // while its hands are busy.
    virtual bool Fight(BaseActor* target, const FightMove* move) { return m_fight.Play(target, move); }
    // The sound of a single blow that lands; -1 for none.
    virtual int32_t GetMeleeHitSound() const { return -1; }
    // The torso's lean after the blows it took (radians).
    float GetHitLean() const { return m_fHitLean; }
    bool GetHeadPosition(Vec3& out) const;
    bool GetTorsoPosition(Vec3& out) const;

    // ---- state --------------------------------------------------------------
    ActorTemplate* GetActorTemplate() const { return m_pTemplate; }
    ActorModelNode& GetModelNode() { return m_ModelNode; }
    ActorPhysics& GetActorPhysics() { return m_ActorPhysics; }
    Animator& GetAnimator() { return m_Animator; }
    RagdollBase* GetRagdoll() const { return m_pRagdoll.get(); }
    LayHelper* GetLayHelper() const { return m_pLayHelper; }
    void SetLayHelper(LayHelper* helper) { m_pLayHelper = helper; }
    const CollisionCapsule& GetCollisionShape() const { return m_CollisionShape; }
    int32_t GetPosture() const { return m_iPosture; }
    int32_t GetMoveMode() const { return m_iMoveMode; }
    uint32_t GetStateFlags() const { return m_dwStateFlags; }
    uint32_t GetStateFlags2() const { return m_dwStateFlags2; }
    void SetMapMark(bool on) { SetStateFlags2(ACTOR2_MAP_MARK, on); }
    bool IsMapMarked() const { return (m_dwStateFlags2 & ACTOR2_MAP_MARK) != 0; }
    void SetStateFlags(uint32_t bits, bool on);
    void SetStateFlags2(uint32_t bits, bool on);
    uint8_t GetHealth() const { return m_byHealth; }
    void SetHealth(uint8_t health) { m_byHealth = health; }
    int32_t GetIdleIndex() const { return m_iIdleIndex; }
    int32_t GetSkinIndex() const { return m_iSkinIndex; }
    int32_t GetModelSkin() const { return m_iModelSkin; }
    // The model's skin variant; false outside the model's variants.
    bool SetModelSkin(int32_t variant);
    int16_t GetSerial() const { return m_iSerial; }
    float GetYaw() const { return m_fYaw; }
    const Vec3& GetFrameMove() const { return m_ActorPhysics.m_vMoveRequest; }
    // Where the last movement step of the world's physics took the actor.
    const Vec3& GetLastStep() const { return m_ActorPhysics.m_vLastMove; }
    int32_t GetActorKind() const { return m_iActorKind; }
    // The type in the low 16 bits, the nation in the high 16 bits.
    void SetActorKind(int32_t kind) { m_iActorKind = kind; }
    float GetPostureTimer() const { return m_fPostureTimer; }
    AIActor* GetAIActor() const { return m_pAIActor; }
    void SetAIActor(AIActor* ai) { m_pAIActor = ai; }
    float GetFallStartHeight() const { return m_fFallStartHeight; }
    BaseEntity* GetHandsItem() const { return m_pHandsItem; }
    // 255 unless a script or a load (beside the stairs: 128) set it.
    uint8_t GetCustomFloor() const { return m_byCustomFloor; }
    void SetCustomFloor(uint8_t floor) { m_byCustomFloor = floor; }

protected:
    // The kind's skin `skin` (-1: the kind's own model) drawn with the
    // model's skin of the same number (a request below 0 takes one at
    // random); a load gives the model's skin it saved.
    bool SetupModel(int32_t skin) { return SetupModel(skin, skin); }
    bool SetupModel(int32_t skin, int32_t modelSkin);
    void SetupAnimator();
    void SetupPhysics();
    void RunPendingMoveAction();
    // "ScriptNotify": the level script's "OnAnimScriptNotify" (the actor's
    // id as four characters, the animation playing and its frame).
    void OnAnimScriptNotify();
    void StartRagdollFall();
    void PushRagdoll(uint32_t tag, uint32_t type, float impulse, const Vec3* direction, const Vec3* position);
    // The sound at the point when it lies near the camera (within the
    // squared reach).
    void PlayNearCamera(int32_t sound, const Vec3& at, float reachSq = 44100.0f) const;
    bool IsPlayer() const;
    // The bone's world position (bone matrix times the node's); false
    // without the bone.
    bool GetBonePosition(int32_t bone, Vec3& out) const;
    void TellController(uint32_t code, intptr_t other);
    // The head bone turned by the head rotation about its own place.
    void LookHeadBone(float dt);
    // The torso bone's local rotation turned by the twist (yaw and pitch)
    // as far as its blend has come.
    void TwistTorsoBone(float dt);
    // A look-around or a hit reaction (the pair of events to choose from).
    bool PlayReaction(bool stay, int32_t which, ActorAnimationKey first, ActorAnimationKey second, bool standUp);
    // Movement to idle at once.
    void StopMovingNow();
    // The waiting force onto the ragdoll's torso.
    void ApplyPendingForce();
    // The ragdoll blend of the pose step: the animated pose (placed at the
    // blend's reference matrix) and the ragdoll's by the transition weight.
    void BlendRagdollPose(float dt);
    // Something held in the hands (a combat actor's weapon) keeps the door
    // animation from playing.
    virtual bool HasHandsItem() const { return false; }
    static void OnAnimatorFinished(Animator* animator, int32_t event, void* user);
    static void OnAnimationNotify(AnimationController* controller, int32_t id, int32_t blender, float lateness,
                                  void* user);

    ActorModelNode m_ModelNode;
    ActorTemplate* m_pTemplate = nullptr;
    BaseActor* m_pCarriedActor = nullptr;
    float m_fTransitionWeight = 0.0f;
    float m_fTransitionSpeed = 0.0f;
    // Where the animated pose of a ragdoll blend stands: the carrier's world
    // matrix, or the copy of the actor's own.
    const Matrix* m_pTransitionMatrixRef = nullptr;
    Matrix m_TransitionMatrix{};
    uint8_t m_byPendingMoveAction = 0;
    int32_t m_iMoveMode = MOVE_NONE;
    int32_t m_iRequestedMoveMode = MOVE_NONE;
    int32_t m_iPosture = POSTURE_STAND;
    ActorPhysics m_ActorPhysics;
    Animator m_Animator;
    int32_t m_iIdleIndex = -1;
    int32_t m_iAnimFlags = 0;
    float m_fBodyYawOffset = 0.0f;
    float m_fBodyYawOffsetTarget = 0.0f;
    CollisionCapsule m_CollisionShape;
    Vec3 m_vShapeOffset{0.0f, 0.0f, 0.0f};
    uint32_t m_dwStateFlags = 0;
    uint32_t m_dwStateFlags2 = 0;
    float m_fYaw = 0.0f;
    float m_fAppliedYaw = 0.0f;
    float m_fHitLean = 0.0f;
    ActorPoseLink m_PoseLink;
    float m_fPoseDt = 0.0f;
    SkeletonCollider m_SkeletonCollider;
    std::unique_ptr<RagdollBase> m_pRagdoll;
    std::unique_ptr<ModelInstanceRagdollModel> m_pRagdollModel;
    int32_t m_iSkinIndex = -1;
    int32_t m_iModelSkin = 0;
    int32_t m_iActorKind = 0;
    int16_t m_iSerial = 0;
    AIActor* m_pAIActor = nullptr;
    uint8_t m_byHealth = 255;
    float m_fFallStartHeight = 0.0f;
    float m_fPostureTimer = 0.0f;
    LayHelper* m_pLayHelper = nullptr;
    Vec3 m_vTorsoDirection{0.0f, 0.0f, 1.0f};
    // Kept by the save record for the stairs, the head look and the hands
    // item.
    bool m_bTorsoTwistOn = false;
    float m_fTorsoTwistBlend = 0.0f;
    float m_fAimPitch = 0.0f;
    Quaternion m_qHeadLook{0.0f, 0.0f, 0.0f, 1.0f};
    // The extra twist yaw (ACTOR_EXTRA_TWIST_YAW), kept apart from the head
    // look it would otherwise share a float with.
    float m_fTwistYaw = 0.0f;
    float m_fHeadYaw = 0.0f;
    Vec3 m_vStairPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vStairDirection{0.0f, 0.0f, 0.0f};
    int32_t m_iSavedCondition = 0;
    bool m_bAnimatorPaused = false;
    BaseEntity* m_pHandsItem = nullptr;
    // The floor a script (or a load, beside the stairs) gave the actor.
    uint8_t m_byCustomFloor = 255;
    ActorCustomAnimation m_customAnim{*this};
    Vec3 m_vPendingForce{0.0f, 0.0f, 0.0f};
    bool m_bForcePending = false;
    // The melee move being played.
    ActorFight m_fight{*this};
    ActorStairs m_stairs{*this};
    ActorCarry m_carry{*this};
    ActorHits m_hits{*this};
    ActorDoorsVehicles m_doorsVehicles{*this};
    ActorLocomotion m_movement{*this};
    ActorSaving m_saving{*this};
};

}  // namespace Vask
