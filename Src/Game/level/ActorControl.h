#pragma once
// The player's control ('ACTL'): the level's controller while the player
// plays. It takes the player's actions from the input context
// "actorcontrol" (one binding per action of the options' table, the action
// number its index there), moves and turns the player's actor, works its
// weapons, uses what lies within reach, hands the movement keys to a vehicle
// the actor drives, and carries the third-person camera behind the actor
// (round the vehicle, which the mouse turns it about, while it drives).
//
// It is the actor's controller: the actor tells it of its reloads, drops,
// ready changes, landings and moves (codes 0x1000 to 0x1010, 0x2000 and
// 0x3000 to 0x3006).
#include "Core/EventListener.h"
#include "Core/Math.h"
#include "Game/level/LevelController.h"
#include "World/Camera.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;
class BaseItem;
class BaseEntity;
class Door;
class InputControl;
class InputServer;
class Level;
class UsableObject;

// The actions, numbered as the options' action table orders them.
enum ActorAction : int16_t {
    ACTOR_ACTION_MFRD = 0,
    ACTOR_ACTION_MBRD = 1,
    ACTOR_ACTION_MLEF = 2,
    ACTOR_ACTION_MRIT = 3,
    ACTOR_ACTION_CRCH = 4,
    ACTOR_ACTION_LAYG = 5,
    ACTOR_ACTION_SNEK = 6,
    ACTOR_ACTION_INVT = 7,
    ACTOR_ACTION_BRIF = 8,
    ACTOR_ACTION_MAPS = 10,
    ACTOR_ACTION_SWMP = 11,
    ACTOR_ACTION_WIST = 14,
    ACTOR_ACTION_SDYN = 16,
    ACTOR_ACTION_FOTC = 18,
    ACTOR_ACTION_HITA = 19,
    ACTOR_ACTION_PIST = 21,
    ACTOR_ACTION_MGUN = 22,
    ACTOR_ACTION_KNIF = 23,
    ACTOR_ACTION_FIBR = 24,
    ACTOR_ACTION_HIDE = 25,
    ACTOR_ACTION_RELD = 26,
    ACTOR_ACTION_DROP = 27,
    ACTOR_ACTION_RUNS = 28,
    ACTOR_ACTION_JUMP = 29,
    ACTOR_ACTION_ACTS = 30,
    ACTOR_ACTION_FIRE = 31,
    ACTOR_ACTION_TARG = 32,
    ACTOR_ACTION_MEDI = 33,
    ACTOR_ACTION_GRAN = 34,
    ACTOR_ACTION_MINE = 35,
};
constexpr int32_t ACTOR_ACTION_COUNT = 38;
// The codes of the actions ("MFRD" ...), by action number.
extern const char* const ACTOR_ACTION_CODES[ACTOR_ACTION_COUNT];

// The dynamite timer window's answer to its listener: the seconds chosen.
constexpr uint32_t DYNAMITE_TIMER_SECONDS = 0xFF000001u;

// The name of the player's input context.
constexpr const char* ACTOR_CONTROL_CONTEXT = "actorcontrol";
// The group of the context: the console switches it off while it is open.
constexpr int32_t ACTOR_CONTROL_GROUP = 0;

// The driving input bits of a usable object the actor drives.
constexpr uint32_t DRIVE_FORWARD = 0x1;
constexpr uint32_t DRIVE_BACK = 0x2;
constexpr uint32_t DRIVE_LEFT = 0x4;
constexpr uint32_t DRIVE_RIGHT = 0x8;

// The photo camera: the least time between two pictures, and the pictures
// of one film.
constexpr float PHOTO_PICTURE_INTERVAL = 1.6f;
constexpr int32_t PHOTO_FILM_PICTURES = 36;

// How far the action key reaches, in world units.
constexpr float ACTOR_USE_REACH = 16.0f;

// What the player's keys would do with what is at hand: the value of an
// entry the control puts on the HUD's action list. The action key does the
// selected entry's; the quiet kill is FIRE's, with the knife or the fibre
// wire in hands. A body at hand is carried off, a carried one put down or
// hidden in a vehicle within reach.
enum ActorUse : int32_t {
    ACTOR_USE_NONE = 0,
    ACTOR_USE_OPEN_DOOR = 1,
    ACTOR_USE_CLOSE_DOOR = 2,
    ACTOR_USE_PICK_LOCK = 3,
    ACTOR_USE_KEYHOLE = 4,
    ACTOR_USE_ENTER_VEHICLE = 5,
    ACTOR_USE_PICK_UP = 6,
    ACTOR_USE_SEARCH_BODY = 7,
    ACTOR_USE_TAKE_CLOTHES = 8,
    ACTOR_USE_CLOSE_KILL = 9,
    ACTOR_USE_PICK_UP_BODY = 10,
    ACTOR_USE_PUT_DOWN_BODY = 11,
    ACTOR_USE_HIDE_BODY = 12,
};
constexpr int32_t ACTOR_USE_COUNT = 13;
// The most entries the action list offers at once.
constexpr int32_t ACTOR_USES_AT_HAND = 4;
// The HUD sprite of each use's entry, by value (none for ACTOR_USE_NONE).
extern const char* const ACTOR_USE_ICONS[ACTOR_USE_COUNT];
// A quiet kill with the knife or the fibre wire in hands: the victim stands
// within this reach (across the ground and up or down) with its back to the
// actor, the actor within this angle's cosine of straight behind it.
constexpr float CLOSE_KILL_REACH = 12.0f;
constexpr float CLOSE_KILL_HEIGHT = 6.0f;
constexpr float CLOSE_KILL_BEHIND = 0.5f;
// The player's blow (HITA): with something in hands a single blow that
// knocks out; with bare hands the two fist-fight swings in turn, each of two
// blows taking this share of full health (knocking out, not killing, when
// they bring it to nothing). The push given to a body the blow downs.
constexpr float PLAYER_FIST_DAMAGE = 0.125f;
constexpr float PLAYER_BLOW_IMPULSE = 1500.0f;
// The camera's pivot above the actor's feet, and the closest the camera
// comes to it unless the level's geometry draws it in closer.
constexpr float PLAYER_CAMERA_PIVOT_HEIGHT = 16.0f;
constexpr float PLAYER_CAMERA_MIN_DISTANCE = 2.0f;
// The view looks over the actor's right shoulder (the left one when a wall
// at his right leaves less room): the aim line (the middle of the screen,
// where the crosshair is) runs this far beside the head and this far above
// it, so that the actor does not stand in front of it.
constexpr float PLAYER_CAMERA_SHOULDER_RIGHT = 6.0f;
constexpr float PLAYER_CAMERA_SHOULDER_RAISE = 2.0f;
// The camera (and the shoulder point) keeps this far from the level's
// geometry it is clamped against: more than the corners of the near plane
// reach from the eye (near 1 at the default field of view: about 1.3), so
// that no wall, crate or slope cuts into the view.
constexpr float PLAYER_CAMERA_WALL_GAP = 2.0f;
// The vertical look is kept within this angle of the horizon.
constexpr float PLAYER_CAMERA_PITCH_LIMIT = 1.2f;
// Radians of turn per unit of mouse movement.
constexpr float PLAYER_LOOK_SCALE = 0.004f;

// A stimulus of the kind (AI_STIMULUS_*) begins: the level's AI hears of its
// record (the flags, the near and far distances, the factor); without an AI
// nothing happens. And it ends.
void RaiseAIStimulus(Level* level, int32_t kind, int32_t flags, float nearDistance, float farDistance, float factor);
void EndAIStimulus(Level* level, int32_t kind);

// The player camera's distance behind the actor, along the view direction
// (45 by default; the options' camera distance sets it).
extern float PlayerCameraDistance;
// The options' invert flag: the vertical look turned the other way.
extern bool PlayerInvertMouse;
// Called by Escape instead of opening the game menu while it is set: the
// player control sets it while the player is in a special action (the
// key-hole look); a level load clears it.
using EscapeHandlerFunc = void (*)();
extern EscapeHandlerFunc EscapeHandler;

// A controller's camera with the level's view: near plane 1, far plane
// 4000, the default field of view.
void ResetControllerCamera(Camera& camera);
// The camera at the position looking along forward, with the world's up
// (forward must not be vertical).
void PlaceControllerCamera(Camera& camera, const Vec3& position, const Vec3& forward);

// The player control's service for the application (g_PlayerControlLink).
class PlayerControlLink;
PlayerControlLink* GetGamePlayerControlLink();

// Makes the input context "actorcontrol" (or rebinds it when it exists):
// one binding per action, keys[i] the key of action i (a DirectInput code,
// 256 + n for mouse button n; 0 leaves the action unbound). The context
// calls the player's control on every change of a binding.
InputControl* BindActorControlContext(InputServer* server, const uint16_t* keys);

class ActorControl final : public LevelController, public EventListener {
public:
    ActorControl(Level* level, BaseCombatActor* actor);
    ~ActorControl() override;
    ActorControl(const ActorControl&) = delete;
    ActorControl& operator=(const ActorControl&) = delete;

    // ---- LevelController ---------------------------------------------------
    uint32_t GetKind() const override { return CONTROLLER_PLAYER; }
    Camera* GetCamera() override { return &m_Camera; }
    void UpdateInput(float dt) override;
    void PostPhysicsUpdate(float dt) override;
    // The action list is emptied and an action in progress ends.
    void OnEnterUiMode() override;

    // ---- the actor's reports ------------------------------------------------
    void OnEvent(uint32_t code, intptr_t actor, intptr_t other) override;

    // ---- input ---------------------------------------------------------------
    // An action's key went down or up (the context's callback; tests call it
    // with recorded input). The level's next update acts on it.
    void OnAction(int32_t action, bool down);
    // Mouse movement to look with, added to what the input server reports.
    void AddLook(float dx, float dy);
    bool IsHeld(int32_t action) const;
    // A level script plays a scene with the actor: the control reads no
    // keys and moves, aims and fires nothing until it is given back; the
    // camera still follows the actor.
    void SetScripted(bool on);
    bool IsScripted() const { return m_bScripted; }
    // The photo camera at the eye (FOTC): the view is the actor's own and
    // FIRE takes pictures.
    bool IsPhotoCameraRaised() const { return m_bPhotoRaised; }
    int32_t GetPicturesTaken() const { return PHOTO_FILM_PICTURES - m_iPicturesLeft; }

    // ---- state -----------------------------------------------------------------
    BaseCombatActor* GetActor() const { return m_pActor; }
    // How far a change into a body's clothes begun by the keys is (0 none,
    // 1 the hands being freed, 2 its first half running, 3 the first half
    // over), and the body (null when none).
    int32_t GetClothesStage() const { return m_eClothesStage; }
    BaseEntity* GetClothesSource() const { return m_eClothesStage != CLOTHES_NONE ? m_pClothesFrom : nullptr; }
    float GetLookPitch() const { return m_fPitch; }
    // The camera's heading round a driven vehicle.
    float GetOrbitYaw() const { return m_fOrbitYaw; }
    // The view a loaded game had: the pitch within the look's limits.
    void SetView(float pitch, float orbitYaw);
    // The camera's distance behind the pivot in the last frame, after the
    // world's clamp.
    float GetCameraDistance() const { return m_fCameraDistance; }
    // The object the actor drives, or null.
    UsableObject* GetDrivenObject() const;
    uint32_t GetLastControllerCode() const { return m_dwLastCode; }
    // The move bits given to the actor or the driven object last frame.
    uint32_t GetMoveBits() const { return m_dwMoveBits; }

    // The usable object nearest to the actor within reach, or null; its
    // distance goes to distance when asked.
    UsableObject* FindNearestUsable(BaseEntity** owner, float* distance = nullptr) const;
    // The item lying in the world nearest to the actor, nearer than reach,
    // or null.
    BaseItem* FindNearestItem(float reach) const;
    // The shut door nearest to the actor within reach (locked or not), or
    // null.
    Door* FindNearestShutDoor() const;
    // The dead or unconscious actor nearest to the actor within reach (not
    // the one it carries), or null.
    BaseCombatActor* FindNearestBody() const;
    // The living actor the actor's knife or fibre wire in hands can kill
    // quietly (nearest within reach, the actor at its back), or null.
    BaseCombatActor* FindCloseKillVictim() const;
    // The living actor the actor's blow strikes at: the nearest within
    // his reach and ahead of him, or null.
    BaseCombatActor* FindBlowTarget() const;
    // Whether the actor can take the body's clothes: the body still wears
    // them and the actor has a skin of the body's kind.
    bool CanTakeClothesOf(const BaseCombatActor& body) const;
    // What the HUD's action list offers now, first the action key's own
    // choice: what it would do with what is at hand (a body there also
    // carried off; a carried one hidden in a vehicle within reach, else put
    // down), else the quiet kill FIRE would make; none in a vehicle, while a
    // change of clothes goes on, or with nothing at hand. The count, the
    // uses in `uses` (room for ACTOR_USES_AT_HAND).
    int32_t GetOfferedUses(ActorUse* uses) const;
    // The entry of the list the action key would do now.
    ActorUse GetOfferedUse() const;
    int32_t GetSelectedUse() const { return m_iSelectedUse; }
    // The mouse wheel moves the list's selection: a turn forward up the
    // list, back down it, one entry a notch, held at its ends.
    void SelectOfferedUse(int32_t notches);

private:
    static void OnContextChange(InputControl* control, struct InputBinding* binding, void* user);
    void RunPressedAction(int32_t action);
    void ApplyMovement();
    void ApplyLook();
    void TogglePosture(int32_t posture);
    // The backpack place of the actor's first dynamite, -1 without one.
    int32_t FindDynamite() const;
    // Opens the dynamite timer window when the level script allows it.
    void AskDynamiteTimer();
    // What the action key does here, not in a vehicle, and with what: the
    // lock is picked only when pickLock is set.
    struct UseChoice {
        ActorUse use = ACTOR_USE_NONE;
        BaseCombatActor* body = nullptr;
        Door* door = nullptr;
        BaseItem* item = nullptr;
        UsableObject* usable = nullptr;
        BaseEntity* owner = nullptr;
    };
    UseChoice ChooseUse(bool pickLock) const;
    // The action list's entries, the action key's own choice first; their
    // count.
    int32_t ChooseUses(bool pickLock, UseChoice* choices) const;
    // Whether the actor can lift the body onto his shoulder.
    bool CanCarry(const BaseCombatActor& body) const;
    void UseNearest();
    void RunUse(UseChoice& choice);
    // The HUD's action list made to hold what GetOfferedUse gives, selected,
    // or emptied; it is left alone while it holds that already.
    void UpdateActionList();
    // The level's armed charges the player laid, on the HUD's list.
    void RegisterArmedCharges();
    // Crouched at the shut door: the level's key-hole look through it.
    void StartKeyholeLook(Door* door);
    // At the locked door, carrying a lock pick: lock picking.
    bool StartLockPick(Door* door);
    void UpdateFiring();
    // FIRE with the knife or fibre wire in hands behind a living actor: the
    // quiet kill instead of a swing; false when there is none to make.
    bool StartCloseKill();
    // A change into a body's clothes: begun once the hands are free, its
    // second half made once the actor's first half has ended.
    void StartTakingClothes(BaseCombatActor& body);
    void UpdateTakingClothes();
    // HITA: a blow at the actor within reach ahead (false when there is
    // none to strike at), by what the hands hold.
    bool StrikeBlow();
    // FOTC: the photo camera up to the eye when the actor carries one, or
    // down again.
    void TogglePhotoCamera();
    void LowerPhotoCamera();
    // FIRE with the camera at the eye: a picture, at most one per interval.
    void TakePicture();

    Level* m_pLevel;
    BaseCombatActor* m_pActor;
    Camera m_Camera;
    // Actions held down, and pressed since the last update, by number.
    uint64_t m_uHeld = 0;
    uint64_t m_uPressed = 0;
    uint64_t m_uReleased = 0;
    float m_fLookX = 0.0f;
    float m_fLookY = 0.0f;
    float m_fPitch = 0.0f;
    // The heading of the camera round a driven vehicle.
    float m_fOrbitYaw = 0.0f;
    bool m_bRunning = false;
    // FIRE was pressed and the shot has not been fired yet.
    bool m_bTriggerWanted = false;
    bool m_bScripted = false;
    bool m_bPhotoRaised = false;
    int32_t m_iPicturesLeft = PHOTO_FILM_PICTURES;
    float m_fLastPicture = -1000.0f;
    float m_fCameraDistance = 0.0f;
    uint32_t m_dwMoveBits = 0;
    uint32_t m_dwLastCode = 0;
    // The entry of the action list the action key does.
    int32_t m_iSelectedUse = 0;
    // The vehicle the body being put down goes into; checked to be alive.
    BaseEntity* m_pHideIn = nullptr;
    // The object the actor sits in; checked to be alive before each use.
    BaseEntity* m_pDriven = nullptr;
    // The body whose clothes the actor is taking (checked to be alive before
    // each use), and how far the change is.
    enum ClothesStage { CLOTHES_NONE, CLOTHES_FREEING_HANDS, CLOTHES_FIRST_HALF, CLOTHES_HALF_DONE };
    BaseEntity* m_pClothesFrom = nullptr;
    // The fist-fight swing the next bare-handed blow plays (0 or 1).
    int32_t m_iNextFistMove = 0;
    ClothesStage m_eClothesStage = CLOTHES_NONE;
};

}  // namespace Vask
