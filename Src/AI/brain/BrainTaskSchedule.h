#pragma once
// The task schedule of one NPC's brain: the stack of its tasks, the factory
// that makes them by type (on a load too), the limits on how many tasks of
// a type may run, the history of the tasks that ended (the decision graph
// passes over a type that failed lately) and the changes since the last
// frame line. The brain and its tasks push, start and end tasks here (with
// the cover rule); the schedule tells the brain, through its hooks, when the
// top task changes.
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

    // Pushes the task of the type (null: the type's place is kept for a
    // task made later): the tasks it covers leave, a sleeping brain wakes
    // (unless for the disable task), a top task that only counts while
    // actual ends. The task's id.
    int32_t PushTask(int32_t type, Task* task);
    // A new task of the type pushed, if it can start; its id, or -1.
    int32_t RunTask(int32_t type);
    // The starters of the type records, by type; false when the type has
    // none or the task could not be pushed.
    bool StartTaskOfType(int32_t type);
    // Ends the top task as done or failed; settled ends it as done with the
    // brain's sleep done.
    void FinishTask(int32_t mode);
    // Ends that one task: on top as FinishTask does; lower on the stack
    // (paused under others) or queued it leaves the schedule, and the tasks
    // above it run on. False when the task is none of this brain's.
    bool FinishTask(const Task* task, int32_t mode);
    // The script task nearest the top of the stack (the top task or one
    // paused below others) whose script task id is id; any script task
    // with a null id. Null for none.
    Task* FindScriptJob(const char* id) const;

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

    // The tasks a task of the type covers leave the schedule: those of its
    // type and those of no higher cover priority that can be covered.
    void ApplyCover(int32_t type);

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
