/*
 * Moves tasks through three lists: AddTask puts an entry in m_aQueued, UpdateSchedule carries it
 * through m_aIncoming onto m_aStack, and there it starts once it is on top. Finish and remove
 * requests only set flags on entries, and the next UpdateSchedule acts on them. While
 * STATE_UPDATING is set the requests are stored by id instead, and ApplyPending turns them into
 * flags when the update ends. The owner's hook runs just before the matching call on the task.
 * Serialize stores the lists with their flags and timers, so a loaded task that had started is not
 * started again.
 */
#include "AI/brain/TaskSchedule.h"

#include "AI/framework/Archive.h"
#include "Base/Log.h"
#include "Core/DebugOverlay.h"

#include <cstdio>
#include <string>

namespace Vask {

namespace {

constexpr int32_t TASK_LIST_ROOM = 8;

}  // namespace

namespace {

// Stands after the next id and after each list, so that a reader out of step with the stream fails
// close to the place where it went wrong.
constexpr char SCHEDULE_CHECK = 'b';

// One entry on the stream through an archive of its own, then its task's
// record; a reader makes the task of the stored type and id by the factory.
bool SerializeScheduleEntry(ArchiveStream& stream, TaskFactory* factory, TaskEntry& e)
{
    // When reading, the entry has no task yet and this begins as 0; the section then overwrites it
    // with the stored answer.
    char hasTask = e.task ? 1 : 0;
    const bool entry = stream.Section(TaskSchedule::SAVE_VERSION, [&](Archive& a) {
        a.Value(e.type);
        a.ValueAs<int32_t>(e.flags);
        a.Value(e.id);
        a.Value(e.initTimer);
        a.Value(e.activeTimer);
        a.Value(e.result);
        a.Value(e.instanceTimer);
        a.Value(hasTask);
    });
    if (!entry)
        return false;
    if (!hasTask)
        return true;
    if (stream.IsReading()) {
        // The stored id goes to the factory with the type, so the new task belongs to the same
        // entry id as before the save.
        TaskObject* task = factory ? factory->CreateTaskOfType(e.type, e.id) : nullptr;
        if (!task) {
            LogMessage("Error: Can't create task data with state: 0x%X and id: 0x%X", static_cast<unsigned>(e.type),
                       static_cast<unsigned>(e.id));
            return false;
        }
        // Set before the record is read: if the record fails, the caller still finds the task in
        // the entry and can release it.
        e.task = task;
    }
    return e.task->SerializeRecord(stream.writer, stream.reader);
}

// Switches the timer from a start stamp to a stored length, marked by TIMER_VALUE. Started at 10
// and frozen at 14, it holds 4 however long the pause lasts. A second freeze changes nothing,
// because the flag is already set.
void FreezeActiveTimer(AIIntervalTimer& timer)
{
    if (timer.IsRunning() && !(timer.GetFlags() & TIMER_VALUE)) {
        timer.m_fValue = g_fAITime - timer.GetStamp();
        timer.SetFlags(timer.GetFlags() | TIMER_VALUE);
    }
}

// Moves the stamp so that the pause does not count. A timer frozen with 4 and thawed at time 20
// gets the stamp 16, and at 21 it reads 5.
void ThawActiveTimer(AIIntervalTimer& timer)
{
    if (timer.GetFlags() & TIMER_VALUE) {
        timer.SetStamp(g_fAITime - timer.m_fValue);
        timer.SetFlags(timer.GetFlags() & ~TIMER_VALUE);
    }
}

// Reads the timer in either form, frozen or counting, without changing it; -1 means it is not
// running.
float ActiveSeconds(const AIIntervalTimer& timer)
{
    if (!timer.IsRunning())
        return -1.0f;
    return (timer.GetFlags() & TIMER_VALUE) ? timer.m_fValue : g_fAITime - timer.GetStamp();
}

}  // namespace

namespace {
// The owner of a schedule that has none: it hears nothing.
class TaskScheduleNoOwner final : public TaskScheduleOwner {};
// Shared by the schedules made without an owner. It keeps m_pOwner from being null, so the hooks
// are called without a check.
TaskScheduleNoOwner g_TaskScheduleNoOwner;
}  // namespace

// The owner is kept as a plain pointer and is not owned, so it must stay alive for as long as the
// schedule updates or dumps.
TaskSchedule::TaskSchedule(TaskScheduleOwner* owner) : m_pOwner(owner ? owner : &g_TaskScheduleNoOwner)
{
    // The lists' room comes with the brain, not with its first task in the
    // middle of a frame.
    m_aQueued.Reserve(TASK_LIST_ROOM);
    m_aStack.Reserve(TASK_LIST_ROOM);
    m_aIncoming.Reserve(TASK_LIST_ROOM);
}

TaskSchedule::~TaskSchedule()
{
    RemoveAll(true);
}

// Counts the lists by capacity, since reserved room takes memory even when empty, and adds what
// each task reports for itself.
int32_t TaskSchedule::GetMemorySize() const
{
    int32_t size = static_cast<int32_t>(sizeof(*this));
    size += static_cast<int32_t>(sizeof(TaskEntry)) * (m_aQueued.Capacity() + m_aStack.Capacity() + m_aIncoming.Capacity());
    size += 4 * m_aPendingRemovals.Capacity();
    auto add = [&size](const GrowArray<TaskEntry>& list) {
        for (const TaskEntry& e : list)
            if (e.task)
                size += e.task->GetSize();
    };
    add(m_aQueued);
    add(m_aStack);
    add(m_aIncoming);
    return size;
}

const char* TaskScheduleOwner::GetTaskName(int32_t type) const
{
    // One buffer serves every call, so the text must be used or copied before the next call. The
    // longest number, -2147483648, takes 12 bytes with its end mark.
    static char number[16];
    std::snprintf(number, sizeof(number), "%d", type);
    return number;
}

// Takes over the task, which the schedule later ends through Release. Nothing starts here: the
// entry waits for the next UpdateSchedule, also when a hook adds it during an update. Ids count up
// from 0, which leaves -1 free to mean no entry.
int32_t TaskSchedule::AddTask(int32_t type, TaskObject* task)
{
    TaskEntry entry;
    entry.type = type;
    entry.task = task;
    entry.id = m_iNextId++;
    m_aQueued.Add(entry);
    return entry.id;
}

TaskEntry& TaskSchedule::GetTop()
{
    VASK_ASSERT(IsEmpty() == false);
    return m_aStack[m_aStack.Count() - 1];
}

const TaskEntry& TaskSchedule::GetTop() const
{
    VASK_ASSERT(IsEmpty() == false);
    return m_aStack[m_aStack.Count() - 1];
}

// Outside an update this only flags the top; the next UpdateSchedule stops it and hands the result
// to OnTaskStop.
void TaskSchedule::FinishTopTask(int32_t result)
{
    if (IsEmpty())
        return;
    TaskEntry& top = GetTop();
    if (m_dwState & STATE_UPDATING) {
        // The id is kept because another entry may be on top when the update ends. There is room
        // for one request, so a later one in the same update replaces it.
        m_iPendingFinishId = top.id;
        m_iPendingFinishResult = result;
        return;
    }
    top.flags |= TASK_ENTRY_FINISHED;
    top.result = result;
}

void TaskSchedule::RemoveTask(TaskEntry& entry)
{
    if (m_dwState & STATE_UPDATING) {
        // Stores the id and not the entry's address, since entries move between and within the
        // lists during the update.
        m_aPendingRemovals.Add(entry.id);
        return;
    }
    entry.flags |= TASK_ENTRY_MARKED;
    // Tells the next update to look for marked entries; without it a running top would let the
    // update return early.
    m_dwState |= STATE_MARKED;
}

void TaskSchedule::RemoveTasksOfType(int32_t type)
{
    for (TaskEntry& e : m_aQueued)
        if (e.type == type)
            RemoveTask(e);
    for (TaskEntry& e : m_aStack)
        if (e.type == type)
            RemoveTask(e);
}

void TaskSchedule::RemoveAll(bool destroy)
{
    if (!destroy) {
        for (TaskEntry& e : m_aStack)
            RemoveTask(e);
        for (TaskEntry& e : m_aQueued)
            RemoveTask(e);
        return;
    }
    // Tasks pushed but not yet started go too: an NPC cleared of its tasks
    // (one that died, one that is destroyed) starts none of them later.
    for (GrowArray<TaskEntry>* list : {&m_aStack, &m_aQueued, &m_aIncoming}) {
        for (TaskEntry& e : *list)
            ReleaseEntryTask(e);
        list->Reset();
    }
}

bool TaskSchedule::HasTaskOfType(int32_t type) const
{
    for (const TaskEntry& e : m_aQueued)
        if (e.type == type)
            return true;
    for (const TaskEntry& e : m_aStack)
        if (e.type == type)
            return true;
    return false;
}

TaskEntry* TaskSchedule::FindEntry(int32_t id)
{
    for (TaskEntry& e : m_aQueued)
        if (e.id == id)
            return &e;
    for (TaskEntry& e : m_aStack)
        if (e.id == id)
            return &e;
    return nullptr;
}

void TaskSchedule::ReleaseEntryTask(TaskEntry& entry)
{
    if (entry.task)
        entry.task->Release();
    entry.task = nullptr;
}

// The entry's task must be released before this call, because the copy overwrites the entry and
// its task pointer.
void TaskSchedule::DropStackEntry(int32_t index)
{
    const int32_t last = m_aStack.Count() - 1;
    if (index != last)
        m_aStack[index] = m_aStack[last];
    m_aStack.RemoveAt(last);
}

// The steps depend on their order: ended entries leave first, then new ones arrive, and only then
// is the top started or resumed. A task that is both uncovered and covered again in one update is
// therefore not resumed in between.
void TaskSchedule::UpdateSchedule()
{
    m_dwState |= STATE_UPDATING;
    // 1. The queued entries join the incoming batch.
    const int32_t n = m_aQueued.Count();
    for (const TaskEntry& e : m_aQueued)
        m_aIncoming.Add(e);
    // Emptied before the first hook runs, so tasks added by hooks collect here for the next update
    // and do not disturb the batch or the stack.
    m_aQueued.Reset();
    // 2. Nothing to do.
    if (n == 0 && !(m_dwState & STATE_MARKED) && (IsEmpty() || GetTop().flags == TASK_ENTRY_STARTED)) {
        m_dwState &= ~STATE_UPDATING;
        ApplyPending();
        return;
    }
    // 3. A finished top ends.
    if (!IsEmpty() && (GetTop().flags & TASK_ENTRY_FINISHED)) {
        TaskEntry& top = GetTop();
        // GetHookEntry shows this entry during the hook and is null again before the task is
        // released.
        m_pHookEntry = &top;
        m_pOwner->OnTaskStop(top.result);
        m_pHookEntry = nullptr;
        if (top.task) {
            top.task->Stop();
            ReleaseEntryTask(top);
        }
        // The entry below is now on top, still paused or never started; step 8 deals with it
        // unless new tasks cover it first.
        m_aStack.RemoveAt(m_aStack.Count() - 1);
    }
    // 4. Incoming entries already marked never start.
    for (int32_t i = m_aIncoming.Count() - 1; i >= 0; --i) {
        if (!(m_aIncoming[i].flags & TASK_ENTRY_MARKED))
            continue;
        ReleaseEntryTask(m_aIncoming[i]);
        const int32_t last = m_aIncoming.Count() - 1;
        if (i != last)
            m_aIncoming[i] = m_aIncoming[last];
        m_aIncoming.RemoveAt(last);
    }
    bool moved = false;
    // 5. An empty stack takes the batch as it is.
    if (IsEmpty() && m_aIncoming.Count() > 0) {
        // The batch keeps its queue order. With A and B queued, B ends up on top and starts in
        // this update, while A stays unstarted until B has gone.
        for (const TaskEntry& e : m_aIncoming)
            m_aStack.Add(e);
        // Step 4 dropped the marked entries of the batch and the stack was empty, so no marked
        // entry is left.
        m_dwState &= ~STATE_MARKED;
        m_aIncoming.Reset();
        moved = true;
    }
    if (IsEmpty() && !moved) {
        m_dwState &= ~STATE_UPDATING;
        ApplyPending();
        return;
    }
    // 6. Marked stack entries end, top first.
    if (m_dwState & STATE_MARKED) {
        // As in step 4, the entry that fills a gap comes from above and has already been looked
        // at.
        for (int32_t i = m_aStack.Count() - 1; i >= 0; --i) {
            TaskEntry& e = m_aStack[i];
            if (!(e.flags & TASK_ENTRY_MARKED))
                continue;
            if (e.task) {
                m_pHookEntry = &e;
                if (!(e.flags & TASK_ENTRY_STARTED)) {
                    // Never started: no calls.
                } else if (!(e.flags & TASK_ENTRY_PAUSED)) {
                    // A removed task has no result of its own, so the owner hears -1 in place of
                    // the value FinishTopTask would have given.
                    m_pOwner->OnTaskStop(-1);
                    e.task->Stop();
                } else {
                    m_pOwner->OnTaskStopPaused();
                    e.task->StopPaused();
                }
                m_pHookEntry = nullptr;
                ReleaseEntryTask(e);
            }
            DropStackEntry(i);
        }
        m_dwState &= ~STATE_MARKED;
    }
    // 7. New tasks go on top of the running one, which pauses.
    if (m_aIncoming.Count() > 0) {
        // A top uncovered by the steps above is paused or not started, so IsRunning is false and
        // it gets no second Pause.
        if (!IsEmpty() && GetTop().IsRunning()) {
            TaskEntry& top = GetTop();
            m_pHookEntry = &top;
            // The hook comes before the flag changes, so the owner still sees the entry as
            // running; the start and resume hooks below likewise see the old flags.
            m_pOwner->OnTaskPause();
            m_pHookEntry = nullptr;
            top.flags |= TASK_ENTRY_PAUSED;
            if (top.task)
                top.task->Pause();
            FreezeActiveTimer(top.activeTimer);
        }
        for (const TaskEntry& e : m_aIncoming)
            m_aStack.Add(e);
        m_aIncoming.Reset();
    }
    // 8. The top runs: started, resumed or as it was.
    if (!IsEmpty()) {
        TaskEntry& top = GetTop();
        m_pHookEntry = &top;
        if (!(top.flags & TASK_ENTRY_STARTED)) {
            m_pOwner->OnTaskStart();
            top.flags |= TASK_ENTRY_STARTED;
            top.activeTimer.Start();
            // Makes the timer count from its stamp; with the flag set, ActiveSeconds would return
            // the stored value instead.
            top.activeTimer.SetFlags(top.activeTimer.GetFlags() & ~TIMER_VALUE);
            top.initTimer.Start();
            top.instanceTimer.Start();
            if (top.task)
                top.task->Start();
        } else if (top.flags & TASK_ENTRY_PAUSED) {
            m_pOwner->OnTaskResume();
            top.flags &= ~TASK_ENTRY_PAUSED;
            ThawActiveTimer(top.activeTimer);
            // Restarted on each resume, unlike initTimer, which keeps the time of the first start.
            top.instanceTimer.Start();
            if (top.task)
                top.task->Resume();
        }
        m_pHookEntry = nullptr;
    }
    // 9, 10.
    m_dwState &= ~STATE_UPDATING;
    ApplyPending();
}

// Must run after STATE_UPDATING is cleared. Otherwise RemoveTask would add ids to
// m_aPendingRemovals while the loop below walks it, and nothing would be marked.
void TaskSchedule::ApplyPending()
{
    if (m_iPendingFinishId != -1) {
        // A finish asked while the stack ran empty names no entry: dropped.
        if (!IsEmpty() && GetTop().id == m_iPendingFinishId) {
            GetTop().flags |= TASK_ENTRY_FINISHED;
            GetTop().result = m_iPendingFinishResult;
        } else if (!IsEmpty()) {
            // The entry is no longer on top, so it is removed instead of finished. Example: a task
            // asks to finish from its Pause and a new task then covers it; the next update ends it
            // through StopPaused.
            m_aPendingRemovals.Add(m_iPendingFinishId);
        }
        m_iPendingFinishId = -1;
        m_iPendingFinishResult = -1;
    }
    // An id whose entry has gone in the meantime is not found and is skipped.
    for (int32_t id : m_aPendingRemovals)
        if (TaskEntry* e = FindEntry(id))
            RemoveTask(*e);
    m_aPendingRemovals.Reset();
}

void TaskSchedule::Dump(DebugOverlay& overlay) const
{
    static const char* const GROUP = "TashSchedule";
    constexpr uint32_t COLOUR = 0xFF000000u;
    char line[256];
    std::snprintf(line, sizeof(line), "task stack %d", m_aStack.Count());
    overlay.AddText(GROUP, line, COLOUR);
    std::snprintf(line, sizeof(line), "next task id 0x%X", static_cast<unsigned>(m_iNextId));
    overlay.AddText(GROUP, line, COLOUR);
    // Printed from the top down, so the entry that runs comes first.
    for (int32_t i = m_aStack.Count() - 1; i >= 0; --i) {
        const TaskEntry& e = m_aStack[i];
        std::string flags;
        static const struct {
            uint32_t bit;
            const char* word;
        } WORDS[] = {{TASK_ENTRY_STARTED, "initialized,"},
                     {TASK_ENTRY_MARKED, "failed,"},
                     {TASK_ENTRY_PAUSED, "paused,"},
                     {TASK_ENTRY_FINISHED, "stopped,"}};
        for (const auto& w : WORDS)
            if (e.flags & w.bit)
                flags += w.word;
        // Cuts the last comma: "initialized,paused," becomes "initialized,paused".
        if (!flags.empty())
            flags.pop_back();
        std::snprintf(line, sizeof(line), "[%d]. Task 0x%s. flags{%s}. id: 0x%X", i, GetTaskName(e.type), flags.c_str(),
                      static_cast<unsigned>(e.id));
        overlay.AddText(GROUP, line, COLOUR);
        std::snprintf(line, sizeof(line), "[%d]. Task 0x%s. InitTime: %f, ActiveTime: %f, InstanceTime %f", i,
                      GetTaskName(e.type), static_cast<double>(e.initTimer.Elapsed()),
                      static_cast<double>(ActiveSeconds(e.activeTimer)), static_cast<double>(e.instanceTimer.Elapsed()));
        overlay.AddText(GROUP, line, COLOUR);
    }
}

// One routine both writes and reads, so the order of the calls is the format: a change here must
// keep older records in mind or change the version.
bool TaskSchedule::Serialize(ArchiveStream& stream, TaskFactory* factory)
{
    if (stream.IsReading()) {
        // The present tasks are released before anything is read; the lists are filled by adding,
        // and old entries would mix with loaded ones.
        RemoveAll(true);
        m_aIncoming.Reset();
        m_aPendingRemovals.Reset();
    }
    Archive a;
    stream.OpenSection(a, SAVE_VERSION);
    a.Value(m_iNextId);
    a.ExpectChar(SCHEDULE_CHECK);
    for (GrowArray<TaskEntry>* list : {&m_aQueued, &m_aStack, &m_aIncoming}) {
        int32_t count = list->Count();
        a.Count(count, 30);
        for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
            // A read entry joins its list even when its task failed to
            // load, so that the schedule releases what was made.
            TaskEntry read;
            TaskEntry& e = stream.IsWriting() ? (*list)[i] : read;
            const bool done = SerializeScheduleEntry(stream, factory, e);
            if (stream.IsReading())
                list->Add(e);
            if (!done)
                return false;
        }
        a.ExpectChar(SCHEDULE_CHECK);
    }
    a.ValueAs<int32_t>(m_dwState);
    // A record written during an update carries this bit. Left set, it would make requests after
    // loading wait as if an update were running.
    if (stream.IsReading())
        m_dwState &= ~STATE_UPDATING;
    a.Value(m_iPendingFinishId);
    a.Value(m_iPendingFinishResult);
    a.List(m_aPendingRemovals, 4, [](Archive& archive, int32_t& id) { archive.Value(id); });
    // A partly read list of ids is dropped, so that it cannot mark entries for removal.
    if (a.IsFailed() && stream.IsReading())
        m_aPendingRemovals.Reset();
    return !a.IsFailed();
}

}  // namespace Vask
