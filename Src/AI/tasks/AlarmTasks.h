#pragma once
// What the NPCs do when the peace of a level breaks: a soldier runs to an
// alarm post and raises the alarm, goes to look at a body or at the place
// of a fight, a civilian runs away in panic or gives himself up, and a
// guard stops the player with a raised hand where the zone rules forbid
// him to walk on.
#include "AI/body/NPCPolicy.h"
#include "AI/brain/TaskKinds.h"
#include "AI/brain/Task.h"

namespace Vask {

class AIAnchorPoint;
class AIPlayerModel;
class AnchorManager;
class BaseCombatActor;
class BaseEntity;
class NavigateService;

// What the alarm tasks ask of the NPC's manager: its navigation, its model
// of the player and its anchors (null without a manager), and a random spot
// within the radius of the point on the waypoints' areas (the point itself
// where no waypoint serves it).
NavigateService* AlarmNavigationOf(const NPCBrain& npc);
const AIPlayerModel* AlarmPlayerOf(const NPCBrain& npc);
AnchorManager* AlarmAnchorsOf(const NPCBrain& npc);
Vec3 AlarmRandomPointNear(const NPCBrain& npc, const Vec3& point, float radius);

// TASK_CALL_ALERT: to the alert anchor, turned its way, then the anchor's
// own behaviour (an alarm anchor raises the group's alarm).
class TaskCallAlert : public Task {
public:
    enum State : int32_t {
        STATE_NONE = -1,
        STATE_IDLE = 0,
        STATE_ARRIVE_POINT = 1,
        STATE_SET_DIRECTION = 2,
        STATE_CALL_ALERT = 3,
    };
    static constexpr uint32_t ANCHOR_EXECUTED = 0x800000;
    static constexpr uint32_t ANCHOR_SET_UP = 0x1000000;

    using Task::Task;
    ~TaskCallAlert() override;

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void StopPaused() override;
    void OnDie() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnAnchorPointReleased(void* anchorPoint) override;
    bool IsTarget(const void* object) const override { return object && object == m_pAnchor; }
    const Vec3* GetWatchPoint() const override;
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 80; }
    void Dump(DebugOverlay& overlay) const override;

    int32_t GetState() const { return m_iState; }
    AIAnchorPoint* GetAnchor() const { return m_pAnchor; }
    uint32_t GetCallFlags() const { return m_dwFlags; }
    // The index of the animation the call notes in its NPC's actor.
    int32_t GetAnimation() const { return m_iAnimation; }
    const Vec3& GetAnchorDirection() const { return m_vAnchorDirection; }
    static const char* StateName(int32_t state);
    // The alert anchor the NPC would use now: its own one unless another
    // NPC took it (then none), else the nearest free "Can use in alert"
    // anchor within 300 by the way there.
    AIAnchorPoint* ChooseAnchor() const;

private:
    void EnterState(int32_t state);
    int32_t ChooseState();
    void StandStill();
    void Unmark();

    int32_t m_iState = STATE_NONE;
    AITimer m_ChoiceTimer;
    AITimer m_CallTimer;
    AIAnchorPoint* m_pAnchor = nullptr;
    Vec3 m_vAnchorDirection{0.0f, 0.0f, 1.0f};
    int32_t m_iAnimation = -1;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwFirePolicy = FIRE_POLICY_ATTENTIVE;
    Vec3 m_vWatch{0.0f, 0.0f, 0.0f};
};

// TASK_INVESTIGATE_BODY: to a body the NPC noticed, a close look bent over
// it, a look around, and the body marked visited.
class TaskInvestigateBody : public Task, public BodyInvestigation {
public:
    enum State : int32_t {
        STATE_NONE = -1,
        STATE_IDLE = 0,
        STATE_ARRIVE_BODY = 1,
        STATE_LOOK_AROUND = 2,
        STATE_LOOK_BODY = 3,
        STATE_TURN = 4,
    };
    // Task flags: bent over the body; the body calls for attention; the
    // body calls for the alarm.
    static constexpr int32_t BENDING = 0x2;
    static constexpr int32_t BODY_ATTENTION = 0x10;
    static constexpr int32_t BODY_CALLS_ALERT = 0x20;
    // Option flags.
    static constexpr uint8_t NEAR_APPROACH = 0x1;
    static constexpr uint8_t STRONG_VISIT = 0x2;

    using Task::Task;

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void StopPaused() override { m_pBody = nullptr; }
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnPathBlocked() override;
    void OnForgetActor(void* object) override;
    bool GetTaskValue(int32_t* out, int32_t key) override;
    const Vec3* GetWatchPoint() const override;
    bool CanGoAside(void* actor) override;
    int32_t GetDefaultAttention() const override;
    bool TaskCommand(const char* name, const char* a, const char* b) override;
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 24; }
    void Dump(DebugOverlay& overlay) const override;

    int32_t GetState() const { return m_iState; }
    BaseCombatActor* GetBody() const override { return m_pBody; }
    uint8_t GetOptions() const { return m_uOptions; }
    bool HasLookedAtGround() const { return m_uLookedAtGround != 0; }
    static const char* StateName(int32_t state);

private:
    void EnterState(int32_t state);
    void EnterTurnOrLookAround();
    void StandDown();
    void MarkVisited();
    Vec3 BodyPosition() const;

    BaseCombatActor* m_pBody = nullptr;
    int32_t m_iState = STATE_NONE;
    AITimer m_LookTimer;
    uint8_t m_uLookedAtGround = 0;
    uint8_t m_uItemDropped = 0;
    uint8_t m_uOptions = 0;
};

// TASK_INVESTIGATE_COMBAT: runs with the weapon ready towards a place near
// the danger point; the arrival ends it.
class TaskInvestigateCombat : public Task {
public:
    using Task::Task;

    void Start() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnMoveNotice() override { Fail(); }
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;

    const Vec3& GetTarget() const { return m_vTarget; }

private:
    Vec3 m_vTarget{0.0f, 0.0f, 0.0f};
};

// TASK_PANIC: away from danger to a place the tactical service finds; with
// nowhere to run and the armed player close, hands up.
class TaskPanic : public Task {
public:
    enum State : int32_t {
        STATE_PANIC = 1,
        STATE_SURRENDER = 2,
    };
    static constexpr float SURRENDER_SECONDS = 14.0f;
    static constexpr float WATCH_INTERVAL = 3.0f;

    using Task::Task;

    void Start() override { EnterState(STATE_PANIC); }
    void Pause() override { Calm(); }
    void Stop() override { Calm(); }
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 16; }
    void Dump(DebugOverlay& overlay) const override;

    int32_t GetState() const { return m_iState; }
    const Vec3& GetFlightTarget() const { return m_vFlightTarget; }
    bool CanSurrender() const;
    bool NeighbourWatches() const;
    static const char* StateName(int32_t state);

private:
    void EnterState(int32_t state);
    void Calm();

    int32_t m_iState = STATE_PANIC;
    AITimer m_WatchTimer;
    Vec3 m_vFlightTarget{0.0f, 0.0f, 0.0f};
};

// TASK_SHOW_STOP_MOVE: a guard aims at the player and shows him the stop
// gesture, walks up to him first when the zone asks for it, or challenges
// his disguise.
class TaskShowStopMove : public Task {
public:
    enum State : int32_t {
        STATE_NONE = -1,
        STATE_IDLE = 0,
        STATE_SHOW_STOP_MOVE = 1,
        STATE_DECAMOUFLAGING = 2,
        STATE_ARRIVE_PLAYER = 3,
    };
    // What ChooseState answers besides a state.
    static constexpr int32_t DECIDE_STOP = -2;
    static constexpr int32_t DECIDE_LATER = -3;
    static constexpr int32_t DONE_REACTION = 0x1;
    // Brain flags read: the player inside the guarded area; the NPC stands
    // near the player for a disguise check.
    static constexpr uint32_t BRAIN_PLAYER_IN_GUARDED_AREA = 0x2000;
    static constexpr uint32_t BRAIN_NEAR_FOR_DECAMOUFLAGE = 0x800000;

    using Task::Task;

    void Start() override { EnterState(STATE_IDLE); }
    void Resume() override { EnterState(STATE_IDLE); }
    void Pause() override;
    void Stop() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t) override { EnterState(STATE_IDLE); }
    void OnRepath() override;
    const Vec3* GetWatchPoint() const override;
    bool CanGoAside(void* actor) override;
    bool IsStatic() const override { return m_iState != STATE_ARRIVE_PLAYER; }
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 24; }
    void Dump(DebugOverlay& overlay) const override;

    int32_t ChooseState() const;
    int32_t GetState() const { return m_iState; }
    float GetArriveLimit() const { return m_fArriveLimit; }
    float GetArriveDistance() const { return m_fArriveDistance; }
    static const char* StateName(int32_t state);
    // The reaction of the zone rules in force for this NPC and the player
    // (REACTION_*), and the flags of the zone that rules.
    int32_t ZoneReaction() const;
    uint32_t RulingZoneFlags() const;

private:
    void EnterState(int32_t state);
    bool EnterArrivePlayer();
    void StandDown(bool body);
    bool KnowsPlayerPosition() const;
    bool SeesPlayer() const;
    float PlayerDistance() const;

    AITimer m_LogicTimer;
    int32_t m_iState = STATE_NONE;
    int32_t m_iDone = 0;
    float m_fArriveLimit = 0.0f;
    float m_fArriveDistance = 50.0f;
};

}  // namespace Vask
