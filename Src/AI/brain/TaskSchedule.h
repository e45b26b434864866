#pragma once
// The stack of an NPC's tasks. Only the entry on top runs; the entries
// below it are paused and resume when everything above them has ended. The
// brain pushes tasks and asks for tasks to end; the schedule turns these
// requests into the tasks' Start, Pause, Resume, Stop, StopPaused and
// Release at one point, its Update, which the brain runs once per tick.
// Requests made while the update runs (from inside those calls) wait for
// its end.
#include "AI/framework/AITimer.h"
#include "AI/framework/Archive.h"
#include "Core/Containers.h"

#include <cstdint>

namespace Vask {

class DebugOverlay;
class StreamReader;
class StreamWriter;

// The interface the schedule holds: the first eleven operations of every
// task (Task, of the tasks unit, is its one implementation).
class TaskObject {
public:
    virtual uint32_t GetClassId() const = 0;
    virtual void Start() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual void Stop() = 0;
    virtual void StopPaused() = 0;
    // The object's record on the stream: written with a writer, read with a
    // reader.
    virtual bool SerializeRecord(StreamWriter* writer, StreamReader* reader) = 0;
    // Ends the object's life: back to its pool, or deleted.
    virtual void Release() = 0;
    virtual int32_t GetSize() const = 0;
    virtual ~TaskObject() = default;
};

// Creates tasks by type; the brain is the one factory.
class TaskFactory {
public:
    // A task of the type with the id; null when none can be made.
    virtual TaskObject* CreateTaskOfType(int32_t type, int32_t id) = 0;

protected:
    ~TaskFactory() = default;
};

constexpr uint32_t TASK_ENTRY_MARKED = 0x1;
constexpr uint32_t TASK_ENTRY_STARTED = 0x2;
constexpr uint32_t TASK_ENTRY_FINISHED = 0x4;
constexpr uint32_t TASK_ENTRY_PAUSED = 0x8;

struct TaskEntry {
    int32_t type = -1;
    uint32_t flags = 0;
    TaskObject* task = nullptr;  // owned; ended through Release
    int32_t id = -1;
    AITimer initTimer;              // the first start
    AIIntervalTimer activeTimer;    // active time, frozen while paused
    AITimer instanceTimer;          // every start and resume
    int32_t result = 0;

    bool IsRunning() const { return (flags & (TASK_ENTRY_STARTED | TASK_ENTRY_PAUSED)) == TASK_ENTRY_STARTED; }
};

// What the owner of a schedule (the brain) hears of it: the top task
// started, paused, resumed or stopped, a paused one stopped, and the names
// of the task types for the dump. While a hook runs, the schedule's
// GetHookEntry is the entry it is called for. Each hook does nothing here.
class TaskScheduleOwner {
public:
    virtual void OnTaskStart() {}
    virtual void OnTaskPause() {}
    virtual void OnTaskResume() {}
    virtual void OnTaskStop(int32_t /*result*/) {}
    virtual void OnTaskStopPaused() {}
    // The type's name; the type in decimal here.
    virtual const char* GetTaskName(int32_t type) const;

protected:
    ~TaskScheduleOwner() = default;
};

class TaskSchedule {
public:
    static constexpr uint16_t SAVE_VERSION = 0x1000;
    static constexpr uint32_t STATE_MARKED = 0x1;
    static constexpr uint32_t STATE_UPDATING = 0x2;

    // The owner hears the schedule's changes; without one nobody does.
    explicit TaskSchedule(TaskScheduleOwner* owner = nullptr);
    ~TaskSchedule();
    TaskSchedule(const TaskSchedule&) = delete;
    TaskSchedule& operator=(const TaskSchedule&) = delete;

    int32_t GetMemorySize() const;
    // The schedule's record: its lists with each entry's task, its state and
    // the pending removals. A reader makes the tasks by the factory.
    bool Serialize(ArchiveStream& stream, TaskFactory* factory);
    bool Save(StreamWriter& writer)
    {
        ArchiveStream stream = ArchiveStream::Writing(writer);
        return Serialize(stream, nullptr);
    }
    bool Load(StreamReader& reader, TaskFactory& factory)
    {
        ArchiveStream stream = ArchiveStream::Reading(reader);
        return Serialize(stream, &factory);
    }
    const char* GetTaskName(int32_t type) const { return m_pOwner->GetTaskName(type); }

    // A new queued entry; its id.
    int32_t AddTask(int32_t type, TaskObject* task);
    void FinishTopTask(int32_t result);
    void RemoveTask(TaskEntry& entry);
    // Marks every queued and stacked entry of the type for removal.
    void RemoveTasksOfType(int32_t type);
    // With destroy: every task released at once (no hooks, no Stop) and
    // both lists emptied; without: every entry marked for removal.
    void RemoveAll(bool destroy);
    void UpdateSchedule();
    template <typename Callback>
    void ForEachEntry(Callback&& callback) const
    {
        for (const TaskEntry& e : m_aQueued)
            callback(e.id, e.task, e.type, false, false, false);
        for (const TaskEntry& e : m_aStack)
            callback(e.id, e.task, e.type, (e.flags & TASK_ENTRY_STARTED) != 0, (e.flags & TASK_ENTRY_PAUSED) != 0,
                     (e.flags & TASK_ENTRY_MARKED) != 0);
    }
    void Dump(DebugOverlay& overlay) const;

    bool IsEmpty() const { return m_aStack.Count() == 0; }
    // The top entry; a broken invariant when the stack is empty.
    TaskEntry& GetTop();
    const TaskEntry& GetTop() const;
    int32_t GetStackCount() const { return m_aStack.Count(); }
    const TaskEntry& GetStackEntry(int32_t i) const { return m_aStack[i]; }
    int32_t GetQueuedCount() const { return m_aQueued.Count(); }
    const TaskEntry& GetQueuedEntry(int32_t i) const { return m_aQueued[i]; }
    // Whether a queued or stacked entry (one marked for removal too) is of
    // the type.
    bool HasTaskOfType(int32_t type) const;
    // The queued or stacked entry of the id (queued first); null for none.
    TaskEntry* FindEntry(int32_t id);
    int32_t GetNextId() const { return m_iNextId; }
    uint32_t GetScheduleState() const { return m_dwState; }

    // The entry a hook is called for, while the hook runs.
    const TaskEntry* GetHookEntry() const { return m_pHookEntry; }

private:
    void ReleaseEntryTask(TaskEntry& entry);
    void DropStackEntry(int32_t index);
    void ApplyPending();

    int32_t m_iNextId = 0;
    GrowArray<TaskEntry> m_aQueued{32};
    GrowArray<TaskEntry> m_aStack{32};
    GrowArray<TaskEntry> m_aIncoming{32};
    uint32_t m_dwState = 0;
    int32_t m_iPendingFinishId = -1;
    int32_t m_iPendingFinishResult = -1;
    GrowArray<int32_t> m_aPendingRemovals{32};
    const TaskEntry* m_pHookEntry = nullptr;
    TaskScheduleOwner* m_pOwner;
};

}  // namespace Vask
