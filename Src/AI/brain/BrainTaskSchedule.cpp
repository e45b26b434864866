/*
 * Turns requests for a task type into entries on one brain's task stack and records what becomes
 * of them. A request by type passes through RunTask, which has the brain make the task and asks it
 * whether it can start, and then through PushTask, which clears away covered tasks before adding
 * the new one. Tasks end by mode when on top and by pointer when they lie deeper or wait in the
 * queue. The hooks read the entry concerned from GetHookEntry, append it to a short text of events
 * and, on a stop, feed the history.
 */
#include "AI/brain/BrainTaskSchedule.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIScript.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/brain/Task.h"
#include "AI/framework/TaskTypeTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Base/Log.h"

namespace Vask {

namespace {

// Each type is reported as missing once a run, however often it is asked.
uint32_t g_dwMissingTaskTypesLogged = 0;

}  // namespace

// TaskSchedule is the first base, so the other bases and the members are not yet built when it
// receives this pointer. Its constructor may keep the pointer but must not call through it.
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
    // A brain without a manager falls back to a limit of 100 live tasks of the type.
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
    // The text is always terminated, so used is at most 159 and at least one byte is left for the
    // terminator. Once the buffer is full, further events are cut off until ClearEvents.
    const size_t used = std::strlen(m_szEvents);
    std::snprintf(m_szEvents + used, sizeof(m_szEvents) - used, "%s", item);
}

void BrainTaskSchedule::OnTaskStart()
{
    if (const TaskEntry* e = GetHookEntry())
        NoteEvent("start", e->type, e->id);
    // The cast to AIActor comes before the cast to an integer because a base may lie at another
    // address than the whole object. A handler must turn the value back into an AIActor pointer,
    // not an NPCBrain pointer.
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
    // Result 1 is FINISH_FAILED, and any other result counts as a success in the history. A
    // negative elapsed time is stored as 0.
    m_History.Add(e->type, std::max(0.0f, e->initTimer.Elapsed()), result != 1);
}

void BrainTaskSchedule::OnTaskStopPaused()
{
    if (const TaskEntry* e = GetHookEntry())
        NoteEvent("drop", e->type, e->id);
}

const char* BrainTaskSchedule::GetTaskName(int32_t type) const
{
    // The type record's name wins, then the plain name table within its bounds, then the base
    // class's answer for numbers outside the table.
    if (const TaskTypeRecord* record = TaskRecordOf(type))
        return record->name;
    return type >= 0 && type < TASK_TYPE_COUNT ? TASK_TYPE_NAMES[type] : TaskScheduleOwner::GetTaskName(type);
}

void BrainTaskSchedule::ApplyCover(int32_t type)
{
    const TaskTypeRecord* incoming = TaskRecordOf(type);
    const int32_t priority = incoming ? incoming->coverPriority : 0;
    // The task itself has the first say and can refuse. After that the same type is covered
    // whatever the priorities, while another type needs a record that allows it and a priority no
    // higher than the incoming one: an incoming 3 covers 3 and 2 but not 4. An incoming type
    // without a record counts as priority 0.
    auto covers = [&](const TaskEntry& e) {
        const Task* task = static_cast<const Task*>(e.task);
        if (task && !task->CanBeCovered(type))
            return false;
        if (e.type == type)
            return true;
        const TaskTypeRecord* record = TaskRecordOf(e.type);
        return record && !record->impossibleCover && priority >= record->coverPriority;
    };
    for (int32_t i = 0; i < GetQueuedCount(); ++i)
        if (covers(GetQueuedEntry(i)))
            RemoveTask(*FindEntry(GetQueuedEntry(i).id));
    for (int32_t i = 0; i < GetStackCount(); ++i)
        if (covers(GetStackEntry(i)))
            RemoveTask(*FindEntry(GetStackEntry(i).id));
}

int32_t BrainTaskSchedule::PushTask(int32_t type, Task* task)
{
    ApplyCover(type);
    if (type != TASK_DISABLE && (m_Brain.m_dwBrainFlags & BRAIN_ASLEEP))
        m_Brain.Wake();
    // This runs after ApplyCover, so it judges the top task that is left once the covered ones are
    // gone.
    if (!IsEmpty()) {
        const TaskTypeRecord* top = TaskRecordOf(GetTop().type);
        if (top && top->onlyActual)
            FinishTopTask(FINISH_DONE);
    }
    const int32_t id = AddTask(type, task);
    if (task)
        task->SetId(id);
    return id;
}

int32_t BrainTaskSchedule::RunTask(int32_t type)
{
    Task* task = m_Brain.CreateTaskOfType(type, -1);
    if (!task) {
        // A type outside 0 to 31 gets no bit, since shifting a 32-bit value by 32 or more is
        // undefined.
        const uint32_t bit = type >= 0 && type < 32 ? 1u << type : 0u;
        if (!(g_dwMissingTaskTypesLogged & bit))
            LogMessage("Error. Can't create task: %d", type);
        g_dwMissingTaskTypesLogged |= bit;
        return -1;
    }
    // The task has not been pushed yet, so it is released here when it refuses to start.
    if (!task->CanStart()) {
        task->Release();
        return -1;
    }
    return PushTask(type, task);
}

bool BrainTaskSchedule::StartTaskOfType(int32_t type)
{
    const TaskTypeRecord* record = TaskRecordOf(type);
    if (!record || !record->hasStarter)
        return false;
    switch (type) {
    case TASK_SCRIPT_NEUTRAL:
    case TASK_SCRIPT_DEFAULT:
        if (!m_Brain.m_pProperties || m_Brain.m_pProperties->defaultScriptTaskFile.IsEmpty())
            return false;
        return m_Brain.RunScriptTask(m_Brain.m_pProperties->defaultScriptTaskFile.c_str(),
                                     type == TASK_SCRIPT_NEUTRAL ? 1 : 0, nullptr);
    default:
        return RunTask(type) != -1;
    }
}

void BrainTaskSchedule::FinishTask(int32_t mode)
{
    if (IsEmpty())
        return;
    if (mode == FINISH_DONE || mode == FINISH_FAILED) {
        FinishTopTask(mode);
        return;
    }
    if (mode == FINISH_SETTLED) {
        // The sleep flags change before the task ends, so code that runs during the finish already
        // sees the sleep as done.
        m_Brain.m_dwBrainFlags = (m_Brain.m_dwBrainFlags & ~BRAIN_GOING_TO_SLEEP) | BRAIN_SLEEP_DONE;
        FinishTopTask(FINISH_DONE);
    }
}

bool BrainTaskSchedule::FinishTask(const Task* task, int32_t mode)
{
    if (!task)
        return false;
    if (!IsEmpty() && GetTop().task == task) {
        FinishTask(mode);
        return true;
    }
    // Below the top the mode plays no part: the entry is simply removed.
    for (int32_t i = GetStackCount() - 1; i >= 0; --i)
        if (GetStackEntry(i).task == task) {
            if (TaskEntry* entry = FindEntry(GetStackEntry(i).id))
                RemoveTask(*entry);
            return true;
        }
    for (int32_t i = 0; i < GetQueuedCount(); ++i)
        if (GetQueuedEntry(i).task == task) {
            if (TaskEntry* entry = FindEntry(GetQueuedEntry(i).id))
                RemoveTask(*entry);
            return true;
        }
    return false;
}

Task* BrainTaskSchedule::FindScriptJob(const char* id) const
{
    for (int32_t i = GetStackCount() - 1; i >= 0; --i) {
        const TaskEntry& entry = GetStackEntry(i);
        if (entry.type != TASK_SCRIPT_DEFAULT && entry.type != TASK_SCRIPT_NEUTRAL)
            continue;
        auto* task = static_cast<Task*>(entry.task);
        const char* own = task ? GetScriptTaskID(task) : nullptr;
        // A script task without an id of its own matches only a search with a null id.
        if (task && (!id || (own && std::strcmp(own, id) == 0)))
            return task;
    }
    return nullptr;
}

}  // namespace Vask
