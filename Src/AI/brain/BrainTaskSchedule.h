#pragma once
// The task schedule of one NPC's brain: the stack of its tasks, the factory
// that makes them by type (on a load too), the limits on how many tasks of
// a type may run, the history of the tasks that ended (the decision graph
// passes over a type that failed lately) and the changes since the last
// frame line. The brain pushes and ends tasks here; the schedule tells it,
// through its hooks, when the top task changes.
#include "AI/brain/LogicFSM.h"
#include "AI/brain/TaskSchedule.h"

#include <cstdint>

namespace Vask {

class NPCBrain;
class Task;

// Finish modes of the top task.
constexpr int32_t FINISH_DONE = 0;
constexpr int32_t FINISH_FAILED = 1;
constexpr int32_t FINISH_SETTLED = 2;

class BrainTaskSchedule final : public TaskSchedule,
                                public TaskScheduleOwner,
                                public TaskFactory,
                                public TaskLimits {
public:
    explicit BrainTaskSchedule(NPCBrain& brain);
    BrainTaskSchedule(const BrainTaskSchedule&) = delete;
    BrainTaskSchedule& operator=(const BrainTaskSchedule&) = delete;

    // A task of the type, made by the brain; null when the type has no class.
    TaskObject* CreateTaskOfType(int32_t type, int32_t id) override;
    // Whether a task of the type may start now: the look tasks when the top
    // task allows them, the follow and investigate tasks within the
    // manager's limit of live tasks.
    bool CanRunTask(int32_t type) const override;

    // The top task; null with an empty stack.
    Task* GetTopTask() const;
    int32_t GetTopType() const { return IsEmpty() ? -1 : GetTop().type; }
    int32_t GetTopId() const { return IsEmpty() ? -1 : GetTop().id; }

    TaskHistory& GetHistory() { return m_History; }
    const TaskHistory& GetHistory() const { return m_History; }
    // The changes since the last frame line (start, pause, resume, stop);
    // the frame line shows them, then clears them.
    const char* GetEvents() const { return m_szEvents; }
    void ClearEvents() const { m_szEvents[0] = '\0'; }

    const char* GetTaskName(int32_t type) const override;

private:
    void OnTaskStart() override;
    void OnTaskPause() override;
    void OnTaskResume() override;
    void OnTaskStop(int32_t result) override;
    void OnTaskStopPaused() override;
    void NoteEvent(const char* what, int32_t type, int32_t id);

    NPCBrain& m_Brain;
    TaskHistory m_History;
    mutable char m_szEvents[160] = {};
};

}  // namespace Vask
