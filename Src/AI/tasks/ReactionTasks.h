#pragma once
// The NPC's first reactions and its guard job: standing guard at a post,
// defending against a hit, going to see what made a noise or moved, looking
// around after a noise, and watching the player who stands close.
#include "AI/framework/Angle.h"
#include "AI/body/NPCPolicy.h"
#include "AI/brain/Task.h"

namespace Vask {

class BaseEntity;
struct Waypoint;

// True with probability p (a draw of 0..32767 over 32767 below p).
bool RandomChance(float p);

// The requests of the tasks' simplest steps: a "STAND" with the stance, and
// a "MOVE" along the path at the pace; the other policies follow one by one.
void RequestStand(NPCBrain& npc, uint32_t stand);
void RequestPathMove(NPCBrain& npc, Path* path, uint32_t move);

// TASK_GUARD_POINT: holds the place and facing the NPC had at its start,
// plays an idle animation now and then, shoots while it knows the player,
// walks or turns back when it drifted.
class TaskGuardPoint : public Task {
public:
    enum State : int32_t {
        STATE_GUARD = 0,
        STATE_IDLE_ANIMATION = 1,
        STATE_SHOOTING = 2,
        STATE_RESTORE_DIRECTION = 3,
        STATE_RESTORE_POSITION = 4,
    };
    static constexpr uint32_t IDLE_ANIMATION = 0x1;
    static constexpr uint32_t SCRIPT_BODY = 0x2;
    static constexpr uint32_t HEAD_WATCH_PLAYER = 0x4;
    static constexpr uint32_t BODY_WATCH_PLAYER = 0x8;
    static constexpr uint32_t KNEEL = 0x10;

    using Task::Task;

    void Start() override;
    void Resume() override { EnterState(STATE_GUARD); }
    void Pause() override { StandAtEase(); }
    void Stop() override { StandAtEase(); }
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 64; }
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnPathBlocked() override;
    bool ReadParams(const void* params) override;
    void Update() override;

    int32_t GetState() const { return m_iState; }
    uint32_t GetGuardFlags() const { return m_dwFlags; }
    float GetIdleInterval() const { return m_fIdleInterval; }
    const Vec3& GetGuardPosition() const { return m_vGuardPosition; }
    const AITimer& GetReturnTimer() const { return m_ReturnTimer; }
    static const char* StateName(int32_t state);

private:
    int32_t ChooseState();
    void EnterState(int32_t state);
    void StandAtEase();
    uint32_t Stance() const;
    bool KnowsPlayer() const;

    int32_t m_iState = STATE_GUARD;
    uint32_t m_dwFlags = IDLE_ANIMATION;
    AITimer m_GuardStateTimer;
    AITimer m_SpareTimer;
    float m_fIdleInterval = 10.0f;
    uint32_t m_dwBodyPolicy = BODY_POLICY_SIMPLE_STANDING;
    Vec3 m_vGuardDirection{0.0f, 0.0f, 1.0f};
    AITimer m_CheckTimer;
    Vec3 m_vGuardPosition{0.0f, 0.0f, 0.0f};
    AITimer m_ReturnTimer;
};

// TASK_HIT_DEFEND: the NPC plays its hit-defence; the type's live time ends
// it.
class TaskHitDefend : public Task {
public:
    using Task::Task;

    void Start() override;
    void Update() override {}
    bool Serialize(ArchiveStream& stream) override;
};

// TASK_INVESTIGATE_POINT: goes to see a sound, a smoke grenade or a
// strange thing the NPC remembers, at a pace its attention sets, then waits,
// lifts the grenade or stands thinking.
class TaskInvestigatePoint : public Task {
public:
    enum State : int32_t {
        STATE_IDLE = 0,
        STATE_INVESTIGATE_SOUND = 1,
        STATE_INVESTIGATE_SMOKE = 2,
        STATE_WAIT = 3,
        STATE_LIFT_SMOKE = 4,
        STATE_INVESTIGATE_STRANGE_OBJECT = 5,
        STATE_INVESTIGATE_STRANGE_OBJECT_THINK = 6,
    };
    static constexpr int32_t GOING_FOR_GRENADE = 0x8;

    using Task::Task;

    void Start() override { EnterState(STATE_IDLE); }
    void Resume() override { EnterState(STATE_IDLE); }
    void Pause() override;
    void Stop() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 48; }
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnPathDynamicObstacle() override { Fail(); }
    void OnMovementFailed() override { Fail(); }
    void OnForgetActor(void* object) override;
    void Update() override;

    int32_t GetState() const { return m_iState; }
    BaseEntity* GetObject() const { return m_pObject; }
    const Vec3& GetTargetPoint() const { return m_vTargetPoint; }
    static const char* StateName(int32_t state);

private:
    int32_t ChooseState() const;
    void EnterState(int32_t state);
    bool SendToRandomPointNear(const Vec3& point);
    bool EnterSmoke();
    uint32_t StandPolicy() const;

    BaseEntity* m_pObject = nullptr;
    Vec3 m_vTargetPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vInvestigatedPoint{0.0f, 0.0f, 0.0f};
    AITimer m_ChoiceTimer;
    int32_t m_iState = -1;
};

// TASK_LOOK_AROUND: a short pause, a turn to the danger point, a look over
// the place and a turn back to the old heading.
class TaskLookAround : public Task {
public:
    enum State : int32_t {
        IDLE = 0,
        TURN_ON_POSITION = 1,
        INVESTIGATE_PLACE = 2,
        TURN_OLD_PLACE = 3,
        CASUAL_PAUSE = 4,
    };

    TaskLookAround(NPCBrain* brain, int32_t taskId, int32_t typeId);

    void Start() override;
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 80; }

    void Dump(DebugOverlay& overlay) const override;
    int32_t GetState() const { return m_iState; }
    float GetLookOffset() const { return m_fLookOffset; }
    float GetCasualPause() const { return m_fCasualPause; }
    static const char* StateName(int32_t state);

private:
    void EnterState(int32_t state);

    Angle m_DangerHeading;
    Angle m_OldHeading;
    Vec3 m_vDangerDirection{0.0f, 0.0f, 0.0f};
    bool m_bDirectionKnown = false;
    float m_fCasualPause = 0.0f;
    float m_fLookOffset = 0.0f;
    int32_t m_iState = -1;
};

// TASK_LOOK_PLAYER: stands and watches the player with the torso locked on
// him until he walks off or is lost.
class TaskLookPlayer : public Task {
public:
    static constexpr int32_t F_NEAR_DOOR = 0x1;

    using Task::Task;

    void Start() override;
    void Update() override;
    bool IsStatic() const override;
    bool Serialize(ArchiveStream& stream) override;
    void Dump(DebugOverlay& overlay) const override;

    int32_t GetLookFlags() const { return m_iFlags; }

private:
    int32_t m_iFlags = 0;
    Waypoint* m_pNearestWaypoint = nullptr;
};

}  // namespace Vask
