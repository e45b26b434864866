#pragma once
// Small movement tasks: stepping out of another actor's way, walking a path
// the brain asked for, and settling before the AI puts a distant NPC to
// sleep.
#include "AI/brain/Task.h"

namespace Vask {

// TASK_GO_ASIDE: picks a free spot near the NPC (when the brain creates
// it) and walks there, then ends.
class TaskGoAside : public Task {
public:
    static constexpr float ASIDE_RADIUS = 10.0f;
    static constexpr uint32_t ASIDE_TACTICAL_FLAGS = 0x20088080;
    static constexpr int32_t ASIDE_POINT_FLAGS = 257;

    using Task::Task;

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override { Stand(); }
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override { return Task::GetSize() + 16; }
    void OnFinishMovement(int32_t stamp) override;
    void OnPathBlocked() override { FinishWith(0); }
    void OnPathDynamicObstacle() override;
    void OnMovementFailed() override;
    void Update() override {}
    const Vec3* GetWatchPoint() const override { return &m_vAsidePoint; }
    bool CanStart() override;

    bool FindAsidePoint(Vec3& out) const;
    const Vec3& GetAsidePoint() const { return m_vAsidePoint; }

private:
    Vec3 m_vAsidePoint{0.0f, 0.0f, 0.0f};
    bool m_bFound = false;
};

// TASK_MOVE_PATH: stands until the path answer comes, then walks it.
class TaskMovePath : public Task {
public:
    using Task::Task;

    bool Serialize(ArchiveStream& stream) override;
    void OnAcceptPath(Path* path) override;
};

// TASK_DISABLE: brings the NPC to a quiet stance, then reports that it may
// sleep.
class TaskDisable : public Task {
public:
    static constexpr float SETTLE_TIME = 1.5f;

    using Task::Task;

    void Start() override;
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
};

}  // namespace Vask
