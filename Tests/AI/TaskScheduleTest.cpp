// The task base, the task factory with its pools and the task schedule:
// the schedule's calls on a recording task, the base's path-blocked rule,
// the pools, and the saved schedule.
#include "AI/framework/LogicNames.h"
#include "AI/tasks/MovementTasks.h"
#include "AI/brain/Task.h"
#include "AI/brain/TaskSchedule.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vask;


// What the schedule did to the tasks, in order.
using ScheduleJournal = std::vector<std::string>;

// A task that writes every call the schedule makes on it; it may ask for
// its own end from inside Start or Stop.
class JournalTask : public Task {
public:
    JournalTask(TaskSchedule& schedule, ScheduleJournal& journal, const char* name, int32_t type = TASK_IDLE)
        : Task(nullptr, -1, type), m_Schedule(schedule), m_Journal(journal), m_sName(name)
    {
    }
    void Start() override
    {
        Note("Start");
        if (finishInStart)
            m_Schedule.FinishTopTask(1);
    }
    void Pause() override { Note("Pause"); }
    void Resume() override { Note("Resume"); }
    void Stop() override
    {
        Note("Stop");
        if (finishInStop)
            m_Schedule.FinishTopTask(0);
    }
    void StopPaused() override { Note("StopPaused"); }
    void Release() override
    {
        Note("Release");
        delete this;
    }

    bool finishInStart = false;
    bool finishInStop = false;

private:
    void Note(const char* call) { m_Journal.push_back(m_sName + "." + call); }
    TaskSchedule& m_Schedule;
    ScheduleJournal& m_Journal;
    std::string m_sName;
};

// A schedule whose owner's hooks write into the same journal.
class JournalSchedule final : public TaskScheduleOwner, public TaskSchedule {
public:
    explicit JournalSchedule(ScheduleJournal& journal) : TaskSchedule(this), m_Journal(journal) {}
    ~JournalSchedule() { RemoveAll(true); }
    void OnTaskStart() override { m_Journal.push_back("OnTaskStart"); }
    void OnTaskPause() override { m_Journal.push_back("OnTaskPause"); }
    void OnTaskResume() override { m_Journal.push_back("OnTaskResume"); }
    void OnTaskStop(int32_t result) override { m_Journal.push_back("OnTaskStop " + std::to_string(result)); }
    void OnTaskStopPaused() override { m_Journal.push_back("OnTaskStopPaused"); }

private:
    ScheduleJournal& m_Journal;
};

class TaskScheduleTest : public AITest::AIClockTest {
protected:
    int32_t Push(const char* name, JournalTask** out = nullptr)
    {
        auto* task = new JournalTask(schedule, journal, name);
        if (out)
            *out = task;
        return schedule.AddTask(TASK_IDLE, task);
    }
    ScheduleJournal Take()
    {
        ScheduleJournal taken;
        taken.swap(journal);
        return taken;
    }

    ScheduleJournal journal;
    JournalSchedule schedule{journal};
};


TEST_F(TaskScheduleTest, PushedTasksStartPauseResumeAndStop)
{
    Push("A");
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStart", "A.Start"}));
    // Nothing changed: nothing happens.
    schedule.UpdateSchedule();
    EXPECT_TRUE(Take().empty());

    // Two pushes in one tick: both land in order, only the second starts.
    Push("B");
    Push("C");
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskPause", "A.Pause", "OnTaskStart", "C.Start"}));
    ASSERT_EQ(schedule.GetStackCount(), 3);
    EXPECT_EQ(schedule.GetStackEntry(1).flags, 0u);

    // A failed top stops with its result; the unstarted B starts next.
    schedule.FinishTopTask(1);
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStop 1", "C.Stop", "C.Release", "OnTaskStart", "B.Start"}));
    schedule.FinishTopTask(0);
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStop 0", "B.Stop", "B.Release", "OnTaskResume", "A.Resume"}));
}

// A schedule nobody owns runs its tasks all the same and names the types
// by number.
TEST_F(TaskScheduleTest, AScheduleWithoutOwnerRunsItsTasks)
{
    TaskSchedule alone;
    alone.AddTask(TASK_IDLE, new JournalTask(alone, journal, "A"));
    alone.AddTask(TASK_IDLE, new JournalTask(alone, journal, "B"));
    alone.UpdateSchedule();
    alone.FinishTopTask(0);
    alone.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"B.Start", "B.Stop", "B.Release", "A.Start"}));
    EXPECT_STREQ(alone.GetTaskName(TASK_PATROL), std::to_string(TASK_PATROL).c_str());
    alone.RemoveAll(true);
    EXPECT_EQ(Take(), (ScheduleJournal{"A.Release"}));
}

TEST_F(TaskScheduleTest, RemovalsDependOnWhereTheEntryIs)
{
    // A paused entry removed: StopPaused, never Stop.
    const int32_t a = Push("A");
    schedule.UpdateSchedule();
    Push("B");
    schedule.UpdateSchedule();
    Take();
    schedule.RemoveTask(*schedule.FindEntry(a));
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStopPaused", "A.StopPaused", "A.Release"}));

    // An entry marked before it ever started goes without a call.
    const int32_t c = Push("C");
    schedule.RemoveTask(*schedule.FindEntry(c));
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"C.Release"}));
    EXPECT_EQ(schedule.GetStackCount(), 1);
}

TEST_F(TaskScheduleTest, ATypeIsFoundQueuedOrStackedUntilItsEntryIsGone)
{
    // Queued, not yet on the stack.
    const int32_t follow =
        schedule.AddTask(TASK_FOLLOW_ACTOR, new JournalTask(schedule, journal, "Follow", TASK_FOLLOW_ACTOR));
    EXPECT_TRUE(schedule.HasTaskOfType(TASK_FOLLOW_ACTOR));
    EXPECT_FALSE(schedule.HasTaskOfType(TASK_IDLE));
    schedule.UpdateSchedule();
    // Paused under a newer top.
    Push("Idle");
    schedule.UpdateSchedule();
    ASSERT_EQ(schedule.GetTop().type, TASK_IDLE);
    EXPECT_TRUE(schedule.HasTaskOfType(TASK_FOLLOW_ACTOR));
    EXPECT_TRUE(schedule.HasTaskOfType(TASK_IDLE));
    // Marked for removal it still counts until the update takes it off.
    schedule.RemoveTask(*schedule.FindEntry(follow));
    EXPECT_TRUE(schedule.HasTaskOfType(TASK_FOLLOW_ACTOR));
    schedule.UpdateSchedule();
    EXPECT_FALSE(schedule.HasTaskOfType(TASK_FOLLOW_ACTOR));
    EXPECT_TRUE(schedule.HasTaskOfType(TASK_IDLE));
}

TEST_F(TaskScheduleTest, RemovingTheBottomOfThreeMovesTheTopIntoItsPlace)
{
    const int32_t a = Push("A");
    schedule.UpdateSchedule();
    Push("B");
    schedule.UpdateSchedule();
    Push("C");
    schedule.UpdateSchedule();
    Take();
    schedule.RemoveTask(*schedule.FindEntry(a));
    schedule.UpdateSchedule();
    // C takes A's slot: B is the top and resumes, C lies below it running.
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStopPaused", "A.StopPaused", "A.Release", "OnTaskResume", "B.Resume"}));
    ASSERT_EQ(schedule.GetStackCount(), 2);
    EXPECT_EQ(schedule.GetStackEntry(0).flags, TASK_ENTRY_STARTED);
    schedule.FinishTopTask(0);
    schedule.UpdateSchedule();
    // C runs on without a Resume.
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStop 0", "B.Stop", "B.Release"}));
}

TEST_F(TaskScheduleTest, RequestsFromInsideTheUpdateWaitForItsEnd)
{
    JournalTask* a = nullptr;
    Push("A", &a);
    a->finishInStart = true;
    schedule.UpdateSchedule();
    // The finish asked in Start is applied at the end of the same update.
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStart", "A.Start"}));
    EXPECT_EQ(schedule.GetTop().flags, TASK_ENTRY_STARTED | TASK_ENTRY_FINISHED);
    EXPECT_EQ(schedule.GetTop().result, 1);

    // A finish asked in the last task's Stop names no entry once the stack
    // is empty: it is dropped instead of read from an empty stack.
    a->finishInStop = true;
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStop 1", "A.Stop", "A.Release"}));
    EXPECT_TRUE(schedule.IsEmpty());
    Push("B");
    schedule.UpdateSchedule();
    EXPECT_EQ(Take(), (ScheduleJournal{"OnTaskStart", "B.Start"}));
    EXPECT_EQ(schedule.GetTop().flags, TASK_ENTRY_STARTED);
}

TEST_F(TaskScheduleTest, ActiveTimeStopsWhilePaused)
{
    Push("A");
    schedule.UpdateSchedule();
    g_fAITime = 2.0f;
    Push("B");
    schedule.UpdateSchedule();
    g_fAITime = 7.0f;
    schedule.FinishTopTask(0);
    schedule.UpdateSchedule();
    g_fAITime = 8.0f;
    const TaskEntry& a = schedule.GetTop();
    EXPECT_FLOAT_EQ(a.initTimer.Elapsed(), 8.0f);
    EXPECT_FLOAT_EQ(a.instanceTimer.Elapsed(), 1.0f);
    EXPECT_FLOAT_EQ(g_fAITime - a.activeTimer.GetStamp(), 3.0f);
}

TEST_F(TaskScheduleTest, AnEmptySavedScheduleKeepsItsNextId)
{
    for (int i = 0; i < 7; ++i)
        schedule.RemoveTask(*schedule.FindEntry(Push("X")));
    schedule.UpdateSchedule();
    Take();
    MemoryStreamWriter writer;
    ASSERT_TRUE(schedule.Save(writer));

    struct NoTasks : TaskFactory {
        Task* CreateTaskOfType(int32_t, int32_t) override { return nullptr; }
    } factory;
    ScheduleJournal other;
    JournalSchedule loaded(other);
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(loaded.Load(reader, factory));
    EXPECT_EQ(loaded.AddTask(TASK_IDLE, nullptr), 7);
}

// ---- the task base -----------------------------------------------------------

TEST_F(TaskScheduleTest, TwoPathBlocksWithinFiveSecondsFailTheTask)
{
    struct Case {
        std::vector<float> notices;
        int32_t blocksAfter;
        bool failed;
    };
    const Case cases[] = {
        {{0.0f, 3.0f}, 2, true},
        {{0.0f, 6.0f}, 1, false},
        {{0.0f, 6.0f, 7.0f}, 2, true},
    };
    for (const Case& c : cases) {
        Task task(nullptr, 3, TASK_IDLE);
        for (float at : c.notices) {
            g_fAITime = at;
            task.NotePathBlocked();
        }
        EXPECT_EQ(task.GetBlockCount(), c.blocksAfter);
        EXPECT_EQ(task.HasRepeatedBlocks(), c.failed);
    }
}

TEST_F(TaskScheduleTest, RepathIsPacedByFourSeconds)
{
    Task task(nullptr, 3, TASK_IDLE);
    EXPECT_TRUE(task.CanRepath());
    task.OnRepath();
    g_fAITime = 4.0f;
    EXPECT_FALSE(task.CanRepath());
    g_fAITime = 4.5f;
    EXPECT_TRUE(task.CanRepath());
}

// ---- the factory and its pools ---------------------------------------------

TEST_F(TaskScheduleTest, TheFactoryRefusesTypesOutsideTheTableAndThoseWithoutAClass)
{
    for (int32_t type : std::initializer_list<int32_t>{-1, 23, 100})
        EXPECT_EQ(CreateTask(type, nullptr, -1), nullptr) << type;
    for (int32_t type : std::initializer_list<int32_t>{TASK_IDLE, TASK_GO_ASIDE, TASK_GUARD_POINT, TASK_PATROL, TASK_DISABLE, TASK_FOLLOW_ACTOR,
                         TASK_MOVE_PATH, TASK_DYNAMIC_OBSTACLE, TASK_SCRIPT_NEUTRAL, TASK_SCRIPT_DEFAULT}) {
        Task* task = CreateTask(type, nullptr, 9);
        ASSERT_NE(task, nullptr) << type;
        EXPECT_EQ(task->GetTypeId(), type);
        EXPECT_EQ(task->GetTaskId(), 9);
        task->Release();
    }
}

TEST_F(TaskScheduleTest, PoolsGrowByBlocksAndCountTheirLiveTasks)
{
    ClearTaskPools();
    const int32_t before = GetLiveTaskCount(TASK_GO_ASIDE);
    std::vector<Task*> tasks;
    for (int i = 0; i < 17; ++i)
        tasks.push_back(CreateTask(TASK_GO_ASIDE, nullptr, i));
    EXPECT_EQ(GetLiveTaskCount(TASK_GO_ASIDE), before + 17);
    EXPECT_EQ(GetTaskPoolBlocks(TASK_GO_ASIDE), 2);
    for (Task* task : tasks)
        task->Release();
    EXPECT_EQ(GetLiveTaskCount(TASK_GO_ASIDE), before);
    EXPECT_EQ(GetTaskPoolFree(TASK_GO_ASIDE), 32);

    // A task taken again is made new: its path, blocks and id.
    Task* again = CreateTask(TASK_GO_ASIDE, nullptr, 40);
    EXPECT_EQ(again->GetBlockCount(), 0);
    EXPECT_EQ(again->GetPath(), nullptr);
    EXPECT_EQ(again->GetTaskId(), 40);

    // The AI's end frees the pools no task still uses; a live task keeps
    // its pool, and its release later is sound.
    Task* idle = CreateTask(TASK_IDLE, nullptr, 1);
    EXPECT_EQ(GetTaskPoolBlocks(TASK_IDLE), 1);
    EXPECT_EQ(GetTaskPoolFree(TASK_IDLE), 511);
    again->Release();
    VaskTest::LogCapture log;
    ClearTaskPools();
    EXPECT_EQ(GetTaskPoolBlocks(TASK_GO_ASIDE), 0);
    EXPECT_EQ(GetTaskPoolBlocks(TASK_IDLE), 1);
    EXPECT_TRUE(log.Contains("tasks of type 0 are alive"));
    idle->Release();
    ClearTaskPools();
    EXPECT_EQ(GetTaskPoolBlocks(TASK_IDLE), 0);

    // A brain's start gives every pool its first block, so that the first
    // task of a type in the frame takes a slot and makes no block.
    ReserveTaskPools();
    EXPECT_EQ(GetTaskPoolBlocks(TASK_GO_ASIDE), 1);
    EXPECT_EQ(GetTaskPoolFree(TASK_GO_ASIDE), 16);
    EXPECT_EQ(GetTaskPoolBlocks(TASK_IDLE), 1);
    Task* first = CreateTask(TASK_DISABLE, nullptr, 2);
    EXPECT_EQ(GetTaskPoolBlocks(TASK_DISABLE), 1);
    first->Release();
    ReserveTaskPools();
    EXPECT_EQ(GetTaskPoolBlocks(TASK_DISABLE), 1);
    ClearTaskPools();
}

TEST_F(TaskScheduleTest, ALoadedTaskKeepsTheLiveCountersAndChecksItsId)
{
    Task* saved = CreateTask(TASK_FOLLOW_ACTOR, nullptr, 5);
    Task* second = CreateTask(TASK_FOLLOW_ACTOR, nullptr, 6);
    MemoryStreamWriter writer;
    ASSERT_TRUE(saved->Save(writer));
    saved->Release();
    second->Release();
    const int32_t live = GetLiveTaskCount(TASK_FOLLOW_ACTOR);

    struct Case {
        int32_t id;
        int32_t type;
        bool loads;
    };
    for (const Case& c : {Case{5, TASK_FOLLOW_ACTOR, true}, Case{4, TASK_FOLLOW_ACTOR, false},
                          Case{5, TASK_PATROL, false}}) {
        Task* loaded = CreateTask(c.type, nullptr, c.id);
        MemoryStreamReader reader(writer.GetData());
        EXPECT_EQ(loaded->Load(reader), c.loads) << c.id << " " << c.type;
        // The saving program's counter (2) does not replace the live one.
        EXPECT_EQ(GetLiveTaskCount(TASK_FOLLOW_ACTOR), live + (c.type == TASK_FOLLOW_ACTOR ? 1 : 0));
        loaded->Release();
    }
}

TEST_F(TaskScheduleTest, TheTypeTableNamesTheTypesForTheDump)
{
    TaskTypeTable table;
    table.Init();
    EXPECT_STREQ(table.Get(TASK_MOVE_PATH)->name, "TASK_MOVE_PATH");
    EXPECT_TRUE(table.Get(TASK_GO_ASIDE)->onlyActual);
    EXPECT_FLOAT_EQ(table.Get(TASK_GO_ASIDE)->taskLiveTime, 5.0f);
    EXPECT_EQ(table.Get(23), nullptr);
}
