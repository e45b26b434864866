#include "AI/brain/BrainTaskSchedule.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "AI/framework/TaskTypeTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Vask {

BrainTaskSchedule::BrainTaskSchedule(NPCBrain& brain) : TaskSchedule(this), m_Brain(brain) {}

TaskObject* BrainTaskSchedule::CreateTaskOfType(int32_t type, int32_t id)
{
    return m_Brain.CreateTaskOfType(type, id);
}

Task* BrainTaskSchedule::GetTopTask() const
{
    return IsEmpty() ? nullptr : static_cast<Task*>(GetTop().task);
}

bool BrainTaskSchedule::CanRunTask(int32_t type) const
{
    const Task* top = GetTopTask();
    AIManager* manager = m_Brain.GetManager();
    const uint32_t limit = manager ? manager->GetTaskLimit(type) : 100u;
    switch (type) {
    case TASK_LOOK_AROUND:
        return !top || top->AllowsLookTasks();
    case TASK_FOLLOW_PLAYER:
    case TASK_INVESTIGATE_COMBAT:
    case TASK_INVESTIGATE_BODY:
        return static_cast<uint32_t>(GetLiveTaskCount(type)) < limit;
    case TASK_SHOW_STOP_MOVE:
        return GetLiveTaskCount(type) < 4;
    case TASK_LOOK_PLAYER:
        return (m_Brain.GetModeFlags() & MODE_CAN_LOOK_PLAYER) && GetLiveTaskCount(type) == 0 &&
               (!top || top->AllowsLookTasks());
    default:
        return true;
    }
}

// ---- the hooks ---------------------------------------------------------------

void BrainTaskSchedule::NoteEvent(const char* what, int32_t type, int32_t id)
{
    char item[64];
    std::snprintf(item, sizeof(item), "%s%s %s#%d", m_szEvents[0] ? ", " : "", what, GetTaskName(type), id);
    const size_t used = std::strlen(m_szEvents);
    std::snprintf(m_szEvents + used, sizeof(m_szEvents) - used, "%s", item);
}

void BrainTaskSchedule::OnTaskStart()
{
    if (const TaskEntry* e = GetHookEntry())
        NoteEvent("start", e->type, e->id);
    if (AIManager* manager = m_Brain.GetManager(); manager && !IsEmpty())
        manager->HandleEvent(AI_EVENT_TASK_REPORT, reinterpret_cast<intptr_t>(static_cast<AIActor*>(&m_Brain)),
                             GetTop().type);
}

void BrainTaskSchedule::OnTaskPause()
{
    if (const TaskEntry* e = GetHookEntry())
        NoteEvent("pause", e->type, e->id);
}

void BrainTaskSchedule::OnTaskResume()
{
    if (const TaskEntry* e = GetHookEntry())
        NoteEvent("resume", e->type, e->id);
}

void BrainTaskSchedule::OnTaskStop(int32_t result)
{
    const TaskEntry* e = GetHookEntry();
    if (!e)
        return;
    NoteEvent(result == 1 ? "fail" : "stop", e->type, e->id);
    m_History.Add(e->type, std::max(0.0f, e->initTimer.Elapsed()), result != 1);
}

void BrainTaskSchedule::OnTaskStopPaused()
{
    if (const TaskEntry* e = GetHookEntry())
        NoteEvent("drop", e->type, e->id);
}

const char* BrainTaskSchedule::GetTaskName(int32_t type) const
{
    if (const TaskTypeRecord* record = TaskRecordOf(type))
        return record->name;
    return type >= 0 && type < TASK_TYPE_COUNT ? TASK_TYPE_NAMES[type] : TaskScheduleOwner::GetTaskName(type);
}

}  // namespace Vask
