#pragma once
// The body of a non-player character. Tasks, jobs and the brain request
// policy codes and whole NPC actions; once per frame the body carries the
// requests out on its character when the character can take them, runs the
// newest executable event of its queue, steers the character along its
// path, after a followed actor or to a point, pauses and resumes the
// movement, stops at closed doors and tells the task that owns the current
// action what happened.
#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "AI/body/BodyControl.h"
#include "AI/body/FireControl.h"
#include "AI/body/HeadControl.h"
#include "AI/body/NPCPolicy.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <climits>
#include <cstdint>
#include <memory>

namespace Vask {

class AIManager;
class EventListener;
class NPCCharacter;
class NPCDoorQuery;
class Path;
class StreamReader;
class StreamWriter;
struct Waypoint;

// NPC flags.
constexpr uint32_t F_IGNORE_OBSTACLES = 0x1;
constexpr uint32_t F_HOLD_RELOAD = 0x2;
constexpr uint32_t F_LOOK_POINT = 0x4;
constexpr uint32_t F_LOOK_POINT_SUSPENDED = 0x8;
constexpr uint32_t F_FOLLOW_MOVES = 0x40;
constexpr uint32_t F_MARK_WAYPOINTS = 0x80;
constexpr uint32_t F_MARK_ALLOWED_WAYPOINTS = 0x100;
constexpr uint32_t F_IGNORE_DYNAMIC_BLOCKS = 0x200;
constexpr uint32_t F_LIMITED_FOLLOW = 0x400;
constexpr uint32_t F_PATH_NEEDS_SETUP = 0x800;
constexpr uint32_t F_SPECIAL_WEAPON = 0x1000;
constexpr uint32_t F_POSITION_OVERRIDE = 0x2000;
constexpr uint32_t F_CANT_OPEN_LOCK_DOOR = 0x4000;
constexpr uint32_t F_SKIP_READYTOFIRE_FIRETEST = 0x8000;
constexpr uint32_t F_CANT_OPEN_DOOR = 0x10000;
constexpr uint32_t F_NO_PATH_END_PAUSE = 0x20000;
constexpr uint32_t F_OLD_STOPMOVE = 0x40000;
constexpr uint32_t F_MOVE_FIGHT_TEMPLATE = 0x80000;

// Check mask bits: the periodic movement checks.
constexpr int32_t CHECK_LOCKED_MOVEMENT = 0x2;
constexpr int32_t CHECK_SIMPLE_WAY = 0x4;
constexpr int32_t CHECK_ACTOR_OBSTACLE = 0x8;
constexpr int32_t CHECK_WORLD_OBSTACLE = 0x10;

// Movement notification keys.
constexpr uint32_t NPC_NOTIFY_FINISHED = 1;
constexpr uint32_t NPC_NOTIFY_WAY_BLOCKED = 2;
constexpr uint32_t NPC_NOTIFY_WORLD_OBSTACLE = 4;
constexpr uint32_t NPC_NOTIFY_DOOR_NOT_TO_OPEN = 5;
constexpr uint32_t NPC_NOTIFY_ACTOR_OBSTACLE = 6;
constexpr uint32_t NPC_NOTIFY_DOOR_TO_OPEN = 7;

// Waypoint run-time flag: used by an NPC on its path.
constexpr uint8_t WAYPOINT_USED = 0x4;
// Waypoint flags that refuse running; the second also allows marking.
constexpr int32_t WAYPOINT_NO_RUN = 0x100;

// TestState kinds.
constexpr int32_t TEST_ARMED = 0;
constexpr int32_t TEST_SMOKING = 1;
constexpr int32_t TEST_CUSTOM_ANIMATION = 2;
constexpr int32_t TEST_LUNGE = 3;
constexpr int32_t TEST_PLAYER_IN_FRONT = 4;
constexpr int32_t TEST_BUSY_ANIMATION = 5;
constexpr int32_t TEST_ON_SCREEN = 6;

// Container marks.
constexpr int32_t NPC_MARK_PANIC = 0x2;
constexpr int32_t NPC_MARK_LUNGE = 0x4;

// What became of a grenade throw handed to the body.
constexpr int32_t NPC_THROW_NONE = 0;
constexpr int32_t NPC_THROW_WAITING = 1;
constexpr int32_t NPC_THROW_DONE = 2;
constexpr int32_t NPC_THROW_REFUSED = 3;

constexpr int32_t NPC_EVENT_QUEUE_STEP = 32;
constexpr int32_t NPC_LOCK_SAMPLES = 20;

// Exactly the same point.
inline bool SamePoint(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The task that owns an action: its schedule id and state stamp.
struct ActionOwner {
    int32_t taskId = 0;
    int32_t stamp = 0;
};

// The controller container of a body: the parts, the movement targets and
// the stamps that pace the body.
struct NPCController {
    int32_t marks = 0;
    Vec3 desiredFacing{0.0f, 0.0f, 1.0f};
    float pathProgress = 0.0f;
    void* followTarget = nullptr;  // the followed character (NPCCharacter)
    Vec3 followOffset{0.0f, 0.0f, 0.0f};
    Vec3 arrivalStart{0.0f, 0.0f, 0.0f};
    uint32_t rememberedMove = MOVE_POLICY_IDLE;
    Vec3 arrivePoint{0.0f, 0.0f, 0.0f};
    ActionOwner appliedOwner;
    ActionOwner pendingOwner;
    EventListener* listener = nullptr;
    Vec3 overridePosition{0.0f, 0.0f, 0.0f};
    BodyControl body;
    HeadControl head;
    FireControl fire;
    Angle targetBodyYaw;
    AITimer kindStamp;
    AITimer applyStamps[POLICY_KINDS];
    AIDurationTimer movementPause;
    AITimer runOffStamp;
    AITimer checkStamp;
    AITimer doorCheckStamp;
    AITimer lockedMark;
    AIDurationTimer eventWait;
    AITimer movementLock;
    AIDurationTimer customAnimationWait;
    Vec3 grenadeStart{0.0f, 0.0f, 0.0f};
    Vec3 grenadeVelocity{0.0f, 0.0f, 0.0f};
    Vec3 grenadeTarget{0.0f, 0.0f, 0.0f};
    // What became of the throw last handed over (NPC_THROW_*).
    int32_t throwOutcome = 0;
    bool hitDefendVariant = false;
    bool oldStopMoveVariant = false;
    float angleError = 0.0f;
    int32_t animationConfigIndex = -1;
    // The locked-movement detector.
    AITimer detectorCheck;
    AITimer detectorLock;
    AITimer detectorSample;
    bool stuck = false;
    bool locked = false;
    int32_t sampleCount = 0;
    int32_t ringIndex = 0;
    Vec3 samples[NPC_LOCK_SAMPLES] = {};
    Vec3 sampleSum{0.0f, 0.0f, 0.0f};
    Vec3 initialSum{0.0f, 0.0f, 0.0f};
    Vec3 lastPosition{0.0f, 0.0f, 0.0f};
};

// Where the body stands and goes: its snapshot of the character's place and
// facing, the path it holds and the waypoint it marked on it.
struct NPCBodyMotion {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 facing{0.0f, 0.0f, -1.0f};
    Vec3 travel{0.0f, 0.0f, -1.0f};
    // The area (room) of the path's current point where the present path
    // move started; -1 for none.
    int32_t pathStartArea = -1;
    Path* path = nullptr;
    Waypoint* markedWaypoint = nullptr;
    bool pathStepRan = false;
    // The body was stopped on its move while a stand waited for the change
    // of kind; a move asked for again takes its gait up anew.
    bool moveHeld = false;
};

// The action kind and the policy codes asked for, and those the body carries
// out, by policy kind; the gait the character moves at.
struct NPCPolicyRequests {
    int32_t requestedKind = ACTION_KIND_NONE;
    bool kindChangePending = false;
    uint32_t requested[POLICY_KINDS] = {};
    bool dirty = false;
    int32_t appliedKind = ACTION_KIND_NONE;
    int32_t gait = 0;
    uint32_t applied[POLICY_KINDS] = {};

    // The kind asked for, marking a change when the applied kind differs.
    void RequestKind(int32_t kind)
    {
        requestedKind = kind;
        kindChangePending = requestedKind != appliedKind;
    }
    // Marks the policies asked for that the body does not carry out yet, and
    // a change of kind still to come.
    void MarkChanges()
    {
        dirty = false;
        for (int32_t k = 0; k < POLICY_KINDS; ++k)
            dirty = dirty || requested[k] != applied[k];
        kindChangePending = appliedKind != requestedKind;
    }
    // The policy of the kind carried out as asked.
    bool IsApplied(int32_t kind) const { return requested[kind] == applied[kind]; }
    // The action kind both asked for and carried out; either of them.
    bool BothKinds(int32_t kind) const { return requestedKind == kind && appliedKind == kind; }
    bool EitherKind(int32_t kind) const { return requestedKind == kind || appliedKind == kind; }
};

// The events the body runs, newest first, and what they hold: the custom
// animation playing, the lunge, the drop and the item being picked up.
struct NPCEventQueue {
    GrowArray<int32_t> queue{NPC_EVENT_QUEUE_STEP};
    bool pending = false;
    int32_t customAnimation = -1;
    int32_t customAnimationFlags = 0;
    int32_t animationConfigIndex = -1;
    int32_t lungeSide = 0;
    int32_t lungeStartedSide = 0;
    bool dropMode = false;
    void* pickUpItem = nullptr;  // the game's item, not owned

    // The event that runs next; 0 with none queued.
    int32_t Newest() const { return queue.Count() > 0 ? queue[queue.Count() - 1] : 0; }
    // Takes out the queued events a new one of the code replaces.
    void DropConflicting(int32_t code)
    {
        for (int32_t i = queue.Count() - 1; i >= 0; --i)
            if (EventConflicts(code, queue[i]))
                queue.RemoveAt(i);
    }
    // Queued at the oldest end: it runs after everything queued before it.
    void AddOldest(int32_t code)
    {
        queue.Add(0);
        for (int32_t i = queue.Count() - 1; i > 0; --i)
            queue[i] = queue[i - 1];
        queue[0] = code;
    }
    // Takes out the newest entry of the code, the event that ran; the
    // events queued while it ran stay.
    void RemoveRun(int32_t code)
    {
        for (int32_t i = queue.Count() - 1; i >= 0; --i)
            if (queue[i] == code) {
                queue.RemoveAt(i);
                return;
            }
    }
};

// How the body is told to behave: its attention, its flags (F_*), the
// movement checks it runs, the point it looks at and how well it aims.
struct NPCConduct {
    int32_t attention = 0;
    int32_t checkMask = 30;
    uint32_t flags = F_MARK_WAYPOINTS;
    Vec3 lookPoint{0.0f, 0.0f, 0.0f};
    float fireAccuracy = 0.5f;

    bool Has(uint32_t bits) const { return (flags & bits) != 0; }
    void Set(uint32_t bits, bool on) { flags = on ? (flags | bits) : (flags & ~bits); }
};

class BaseNPC : public SavedRecord<BaseNPC> {
public:
    BaseNPC();
    virtual ~BaseNPC();
    BaseNPC(const BaseNPC&) = delete;
    BaseNPC& operator=(const BaseNPC&) = delete;

    virtual const char* GetName() const { return "npc"; }

    // Binds the manager and the character (neither owned).
    virtual bool Init(AIManager* manager, NPCCharacter* character);
    // Init takes the doors of the manager's level; null: none.
    void SetDoorQuery(NPCDoorQuery* doors);
    NPCDoorQuery* GetDoorQuery() const { return m_pDoors; }
    void SetMovementListener(EventListener* listener) { m_pController->listener = listener; }

    // Requests.
    void SetPolicy(int32_t kind, uint32_t code, bool keepRemembered = true);
    void Stand();
    // The requested action kind alone (STAND or MOVE), marking a kind change
    // when the applied kind differs.
    void SetActionKind(int32_t kind) { m_Policies.RequestKind(kind); }
    void SetAction(const NPCAction& action);
    void GetAction(NPCAction& out) const;
    bool SetActionOwner(int32_t taskId, int32_t stamp);
    void SetPath(Path* path);
    // The area (room) of the held path's current point, where the present
    // path move started; -1 for none. Looked up when a path move starts.
    int32_t GetPathStartArea() const { return m_Motion.pathStartArea; }
    void SetMovePoint(const Vec3& point);
    void SetFollowTarget(NPCCharacter* target, const Vec3& offset);
    void SetBodyDirection(const Vec3& direction);
    void SetLookPoint(const Vec3& point) { m_Conduct.lookPoint = point; }
    void SetFireAccuracy(float accuracy) { m_Conduct.fireAccuracy = accuracy; }
    float GetFireAccuracy() const { return m_Conduct.fireAccuracy; }
    void SetLunge(int32_t side);
    void ForgetEntity(const void* entity);
    void ReleaseTargets();
    void SetPositionOverride(const Vec3* point);
    void SetFlags(uint32_t bits, bool on) { m_Conduct.Set(bits, on); }
    void SetCheckMask(int32_t mask) { m_Conduct.checkMask = mask; }
    void SetAttention(int32_t level) { m_Conduct.attention = level; }

    // Events.
    void StartEvent(int32_t code);
    // Applies the conflict rule and appends, skipping StartEvent's filters.
    void QueueEvent(int32_t code);
    void StartHitDefend(bool variant);
    void StartDrop(bool dropMode);
    // Grenades, items and custom animations.
    void SetGrenadeThrow(const Vec3& start, const Vec3& velocity, const Vec3& target);
    // NPC_THROW_WAITING from SetGrenadeThrow until the throw event ran:
    // then NPC_THROW_DONE, or NPC_THROW_REFUSED when it went without a
    // grenade leaving the hand (the character could not start the throw,
    // had no grenade, or stood too far from the planned start).
    int32_t GetThrowOutcome() const;
    // 0 for an empty name, -1 when the character has no animation of that
    // name; otherwise the event is queued and the answer is 1.
    int32_t StartCustomAnimation(const char* name, int32_t flags);
    void StartCustomAnimationEvent(int32_t index, int32_t flags);
    bool IsCustomAnimationActive(int32_t index) const;
    // Refused (nothing happens) for an item another holds.
    void StartPickUp(void* item);
    void* GetPickUpItem() const { return m_Events.pickUpItem; }
    int32_t GetCustomAnimationIndex() const { return m_Events.customAnimation; }
    bool CanExecuteEvent(int32_t code) const;
    bool ExecuteEvent(int32_t code);
    bool NotifyParts(int32_t code);

    // The body's record (with its parts') on the stream; false when the
    // archive ended in error. A record that fails to load may leave the
    // body partly loaded: the caller drops it.
    static constexpr uint16_t SAVE_VERSION = 0x1006;
    virtual bool Serialize(ArchiveStream& stream);
    int32_t GetStoreSize() const;

    // The frame.
    bool UpdateSnapshot(bool first, bool second);
    bool Update(bool a, bool b, bool c);
    int32_t PredictRoute(Vec3* out, int32_t n, float length) const;
    // Writes the body part's turn into the character (the brain's step).
    void ApplyBodyToCharacter();

    // Tests and choices.
    bool TestState(int32_t kind) const;
    uint32_t ChooseMovePolicy(const Vec3& point) const;
    uint32_t ChooseStrafePolicy(const Vec3& point) const;
    bool ChooseMovePolicyNearPlayer(const Vec3& point, uint32_t& out) const;
    void ChooseRouteMovePolicy(uint32_t& move, uint32_t& strafe) const;
    bool GetMoveTargetPoint(Vec3& out) const;
    bool GetLungeOffset(Vec3* out) const;
    // The custom animation playing is configured to keep the head to the
    // animation.
    bool IsHeadHeldByAnimation() const;

    // State.
    int32_t GetRequestedKind() const { return m_Policies.requestedKind; }
    int32_t GetAppliedKind() const { return m_Policies.appliedKind; }
    uint32_t GetRequested(int32_t kind) const { return m_Policies.requested[kind]; }
    uint32_t GetApplied(int32_t kind) const { return m_Policies.applied[kind]; }
    bool IsDirty() const { return m_Policies.dirty; }
    bool IsKindChangePending() const { return m_Policies.kindChangePending; }
    int32_t GetGait() const { return m_Policies.gait; }
    uint32_t GetFlags() const { return m_Conduct.flags; }
    int32_t GetEventCount() const { return m_Events.queue.Count(); }
    int32_t GetEvent(int32_t i) const { return m_Events.queue[i]; }
    int32_t GetAttention() const { return m_Conduct.attention; }
    const Vec3& GetLookPoint() const { return m_Conduct.lookPoint; }
    const Vec3& GetPosition() const { return m_Motion.position; }
    const Vec3& GetFacing() const { return m_Motion.facing; }
    const Vec3& GetTravelDirection() const { return m_Motion.travel; }
    Path* GetPath() const { return m_Motion.path; }
    Waypoint* GetMarkedWaypoint() const { return m_Motion.markedWaypoint; }
    NPCCharacter* GetCharacter() const { return m_pCharacter; }
    // The room (visibility area, -1 outdoors) the character stood in at the
    // body's last snapshot; before the first one, where it stands now.
    int32_t GetRecordedVisArea() const;
    NPCController& GetController() { return *m_pController; }
    const NPCController& GetController() const { return *m_pController; }
    BodyControl& GetBody() { return m_pController->body; }
    const ActionOwner& GetAppliedOwner() const { return m_pController->appliedOwner; }

    // Body layer steps, exposed for the frame's parts and tests.
    bool ApplyChangedPolicies();
    bool ApplyPolicy(uint32_t code);
    void SwitchKind();
    bool ShouldPause(float angleError, const Path* path) const;
    bool CanRun(float angleError, const Path* path, const Waypoint* waypoint);
    void CheckDoors();
    void DetectLockedMovement();

private:
    // The area the path's current point lies in (the path manager's
    // look-up); -1 without a path or a path manager.
    int32_t PathStartAreaOf(const Path* path) const;
    bool ApplyStandPolicy(uint32_t code);
    bool ApplyMovePolicy(uint32_t code);
    bool ApplyStrafePolicy(uint32_t code);
    bool ApplyMoveTypePolicy(uint32_t code);
    bool DropFirst(bool dropMode);
    bool StopCustomAnimationFirst();
    bool EndSmokingFirst();
    bool StandUp();
    void ClearPanic();
    void ClearLunge();
    void RequestMove(int32_t state);
    void StopGaits();
    void RememberApplied();
    void ResumeRemembered();
    void EndKind();
    bool StartKind();
    void CommitOwner();
    bool CustomAnimationOn() const;
    bool PauseConditions() const;
    void RefreshPosition();
    void Notify(uint32_t key, intptr_t value);
    Vec3 TravelMapping(const Vec3& d) const;
    Vec3 FacingMapping(const Vec3& d) const;
    void StepPath(bool onlySteer);
    void StepFollow(bool onlySteer);
    void StepArrive(bool onlySteer);
    void UnmarkWaypoint();
    void ResetDetector();
    void RunPeriodicChecks();
    bool ExecuteWeaponEvent(int32_t code);
    bool ExecuteThrow();
    bool ExecutePickUp();
    Vec3 FollowTargetPoint() const;
    float PlayerDistance(Vec3& toPlayer) const;

    AIManager* m_pManager = nullptr;
    NPCCharacter* m_pCharacter = nullptr;
    // The character's room at the last snapshot; none taken yet.
    static constexpr int32_t VIS_AREA_NOT_RECORDED = INT32_MIN;
    int32_t m_iRecordedVisArea = VIS_AREA_NOT_RECORDED;
    NPCDoorQuery* m_pDoors = nullptr;
    NPCBodyMotion m_Motion;
    NPCPolicyRequests m_Policies;
    NPCEventQueue m_Events;
    NPCConduct m_Conduct;
    std::unique_ptr<NPCController> m_pController;
};

}  // namespace Vask
