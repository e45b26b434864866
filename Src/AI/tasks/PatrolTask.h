#pragma once
// TASK_PATROL: walks an NPC along a named path of the level again and again,
// alone or behind a commander (another patrolling NPC) at a fixed offset or,
// in chain mode, on the same path behind it. On the way it waits, chatters,
// uses the patrol anchors it passes, walks round dynamic obstacles and other
// actors, and looks round when its attention rises to alarm.
#include "AI/brain/TaskKinds.h"
#include "AI/tasks/ActionTask.h"

#include <cstdint>

namespace Vask {

class AIActor;
class CustomParams;

class TaskPatrol : public ACTION_TASK, public PatrolSetup {
public:
    enum State : int32_t {
        STATE_IDLE = 0,
        STATE_ARRIVE = 1,
        STATE_PATROL_PATH = 2,
        STATE_FOLLOW_COMMANDER = 3,
        STATE_WAIT = 4,
        STATE_USE_ANCHOR = 5,
        STATE_DYNAMIC_OBSTACLE = 6,
        STATE_WAIT_DYNAMIC_OBSTACLE = 7,
        STATE_LOOK_AROUND = 8,
        STATE_ACTOR_OBSTACLE = 9,
    };
    static constexpr int32_t STATE_COUNT = 10;

    // Flag bits (saved).
    static constexpr uint32_t F_WAITS = 0x1;
    static constexpr uint32_t F_IDLE_ON_WAIT = 0x2;
    static constexpr uint32_t F_USE_WALK = 0x4;
    static constexpr uint32_t F_ANCHORS = 0x8;
    static constexpr uint32_t F_ANCHORS_GIVEN = 0x10;
    static constexpr uint32_t F_CHAIN = 0x20;
    static constexpr uint32_t F_ARRIVE_FORMATION = 0x40;
    static constexpr uint32_t F_LIMITED = 0x80;
    static constexpr uint32_t F_RELAX = 0x100;
    static constexpr uint32_t F_SOUNDS = 0x200;
    static constexpr uint32_t F_UNEXPECTED_PATH = 0x10000;
    static constexpr uint32_t F_AWAITS_PATH = 0x20000;

    static constexpr float CHOICE_INTERVAL = 0.5f;
    static constexpr float PACE_INTERVAL = 2.0f;
    static constexpr float ARRIVE_FAILURE_HOLD = 5.0f;
    static constexpr float ANCHOR_SEEN_TIME = 1.0f;
    static constexpr float ANCHOR_USED_TIME = 20.0f;
    static constexpr int32_t PATH_LOOK_AHEAD = 80;
    static constexpr uint32_t BLOCKED_REPORTS_TOLERATED = 6;

    TaskPatrol(NPCBrain* brain, int32_t taskId, int32_t typeId);
    ~TaskPatrol() override;

    // Called once by the brain after creation: the path (held), the
    // commander (null alone) and the offset in the commander's frame.
    bool SetupPatrol(Path* path, AIActor* commander, const Vec3& offset) override;
    bool ReadParams(const void* params) override;
    // A follower's request to its commander: 0 wait for me, 1 go on.
    void NotifyCommander(int32_t request);

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void Update() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnPathBlocked() override;
    void OnPathDynamicObstacle() override;
    void OnRepath() override;
    void OnNoticeAnchorPoint(void* anchorPoint) override;
    void OnForgetActor(void* object) override;
    bool CanGoAside(void* actor) override;
    void OnChangedAttention() override;
    int32_t GetDefaultAttention() const override;
    void Fail() override;
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t reserved) override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;
    void Dump(DebugOverlay& overlay) const override;

    // Read by followers, tests and the runs.
    int32_t GetState() const { return m_iState; }
    static const char* StateName(int32_t state);
    uint32_t GetFlags() const { return m_dwFlags; }
    AIActor* GetCommander() const { return m_pCommander; }
    bool IsCommanderValid() const;
    Vec3 FormationPoint() const;
    bool NeedArrive(const Vec3& point, bool near) const;
    float GetWaitPause() const { return m_fWaitPause; }
    float GetWaitInterval() const { return m_fWaitInterval; }
    uint32_t GetMovePolicy() const { return m_dwMovePolicy; }
    uint32_t GetFirePolicy() const { return m_dwFirePolicy; }
    uint32_t GetBlockedCount() const { return m_dwBlockedCount; }
    float GetBypassTimeLimit() const { return m_fBypassTimeLimit; }
    AIAnchorPoint* GetLastAnchor() const { return m_pLastAnchor; }
    Path* GetBypassPath() const { return m_pBypassPath; }
    Path* GetArrivePath() const { return m_pArrivePath; }
    // The detours, from the source path's next points; null for none (the
    // caller owns the one reference).
    Path* MakeObstacleDetour(Path* source) const;
    Path* MakeActorDetour(Path* source) const;

private:
    void SetState(int32_t state);
    // Holds the detour as the bypass path and walks it.
    void FollowDetour(Path* detour);
    int32_t ChooseState();
    void StandingSet();
    void MoveAlong(Path* path, uint32_t moveType);
    void Reposition();
    void UpdateChatter();
    bool CommanderTooFar() const;
    bool CorrectContinuePlace() const;
    bool CanUseAnchor() const;
    bool PatrolPathBlocked() const;
    TaskPatrol* CommanderTask() const;
    int32_t CommanderState() const;
    NPCBrain* CommanderBrain() const;
    void SetLimitedFollow(bool on);

    AIActor* m_pCommander = nullptr;
    Vec3 m_vFormationOffset{0.0f, 0.0f, 0.0f};
    float m_fFormationDistance = 0.0f;
    Path* m_pArrivePath = nullptr;
    AITimer m_ChoiceTimer;
    AITimer m_PaceTimer;
    int8_t m_cPathEnd = 0;
    float m_fWaitPause = 5.0f;
    float m_fWaitInterval = 20.0f;
    int32_t m_iState = -1;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwMovePolicy = MOVE_POLICY_PATROL;
    float m_fAnchorRadius = 10.0f;
    AITimer m_AnchorSeenTimer;
    AITimer m_AnchorUsedTimer;
    AIAnchorPoint* m_pLastAnchor = nullptr;
    AIAnchorPoint* m_pAnchorOnWay = nullptr;
    AITimer m_ArriveFailureTimer;
    AITimer m_WaitRequestTimer;
    Path* m_pBypassPath = nullptr;
    uint32_t m_dwBlockedCount = 0;
    float m_fBypassTimeLimit = 0.0f;
    uint32_t m_dwFirePolicy = FIRE_POLICY_ATTENTIVE;
    AIDurationTimer m_VoiceTimer;
    float m_fVoiceInterval = 9.0f;
    float m_fVoiceChance = 0.45f;
    int32_t m_iVoiceId = -1;
    int32_t m_iOldState = -1;
};

}  // namespace Vask
