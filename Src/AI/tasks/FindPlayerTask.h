#pragma once
// TASK_FIND_PLAYER: an NPC hunts for a player it has lost. It runs to where
// the player was last known, turns the way he went and looks about, then
// roams between tactical positions and inspects "find" anchors on the way,
// until it sees him again, gives up after a random search time or runs out
// of tries.
#include "AI/tasks/ActionTask.h"
#include "AI/framework/Angle.h"

#include <vector>

namespace Vask {

class TaskFindPlayer : public ACTION_TASK {
public:
    enum State : int32_t {
        STATE_FIRST_TRY = 0,
        STATE_TAKE_UP_ENEMY_DIRECTION = 1,
        STATE_ROTATION = 2,
        STATE_ELLIPSE_FINDING = 3,
        STATE_THINKING = 4,
        STATE_USE_ANCHOR = 5,
    };
    static constexpr int32_t STATE_COUNT = 6;
    static constexpr int32_t MOST_TRIES = 49;
    static constexpr int32_t NEAR_ANCHORS = 16;

    TaskFindPlayer(NPCBrain* brain, int32_t taskId, int32_t typeId);

    void Start() override;
    void Resume() override { SetState(m_iState); }
    void Pause() override;
    void Stop() override;
    void Update() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnPathBlocked() override;
    void OnPathDynamicObstacle() override;
    void OnRepath() override;
    const Vec3* GetWatchPoint() const override;
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t reserved) override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;
    void Dump(DebugOverlay& overlay) const override;

    int32_t GetState() const { return m_iState; }
    static const char* StateName(int32_t state);
    int32_t GetTries() const { return m_iTries; }
    float GetSearchTimeLimit() const { return m_fSearchTimeLimit; }
    const Vec3& GetRoamTarget() const { return m_vRoamTarget; }
    int32_t GetVisitedCount() const { return m_aVisited.Count(); }
    // The places the search has looked at, oldest first.
    const GrowArray<Vec3>& GetVisited() const { return m_aVisited; }
    const GrowArray<Vec3>* GetSearchedPoints() const override { return &m_aVisited; }
    int32_t GetInspectedCount() const { return static_cast<int32_t>(m_aInspected.size()); }
    // The near "find" anchors not yet inspected, nearest first.
    int32_t FindNearAnchors(AIAnchorPoint** out) const;

private:
    void SetState(int32_t state);
    void StartSearchTimer();
    void SetYawFromMotion();
    bool CountTry();
    const Vec3& LastKnown() const;

    Angle m_SearchYaw;
    int32_t m_iTries = 0;
    int32_t m_iState = -1;
    GrowArray<Vec3> m_aVisited{32};
    Vec3 m_vRoamTarget{0.0f, 0.0f, 0.0f};
    AITimer m_SearchTimer;
    float m_fSearchTimeLimit = 0.0f;
    AITimer m_GaitTimer;
    std::vector<AIAnchorPoint*> m_aInspected;  // sorted by address
    mutable Vec3 m_vWatch{0.0f, 0.0f, 0.0f};
};

}  // namespace Vask
