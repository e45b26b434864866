#pragma once
// TASK_DYNAMIC_OBSTACLE: steers an NPC whose path is blocked by something
// that moves or was put there (another actor, a door, a crate) round it: a
// direct detour to the first free point of the path beyond the blocked
// stretch, walked within a time limit from its length and the NPC's pace.
#include "AI/brain/Task.h"

namespace Vask {

class TaskDynamicObstacle : public Task {
public:
    static constexpr int32_t LOOK_AHEAD = 80;
    static constexpr int32_t POINT_FLAGS = 61;
    static constexpr float DEFAULT_TIME_LIMIT = 30.0f;

    using Task::Task;
    ~TaskDynamicObstacle() override;

    bool CanStart() override;
    void Start() override;
    void Pause() override;
    void Resume() override { FinishWith(0); }
    void Stop() override;
    void Update() override;
    void OnFinishMovement(int32_t) override { FinishWith(0); }
    void OnMovementFailed() override { FinishWith(1); }
    void OnPathDynamicObstacle() override {}
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;

    Path* GetDetour() const { return m_pDetour; }
    float GetTimeLimit() const { return m_fTimeLimit; }

private:
    void StandStill();

    Path* m_pDetour = nullptr;
    float m_fTimeLimit = 0.0f;
};

}  // namespace Vask
