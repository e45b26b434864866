// The NPC brain on a real AI manager without a level: its custom
// parameters, the cover rule of its pushes, the path answers, the decision
// step, sleep and wake, and the NPC layer's move-fight template.
#include "AI/framework/AIManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/tasks/MovementTasks.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/brain/Task.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Game/templates/CustomParams.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vask;


// A character standing still where the test puts it.
class StillCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    Vec3 position{0.0f, 0.0f, 0.0f};
};

// A task of any type that the test watches; it is deleted, not pooled.
class WatchedTask : public Task {
public:
    WatchedTask(NPCBrain* brain, int32_t type, bool coverable = true)
        : Task(brain, -1, type), m_bCoverable(coverable)
    {
    }
    // The tests create these tasks with plain new, so giving one back means deleting it. A pointer
    // kept by a test is dead once its task has been released.
    void Release() override { delete this; }
    // The type asked about is ignored: the answer is fixed at construction, so a table row can
    // make a task refuse whatever is pushed on it.
    bool CanBeCovered(int32_t) const override { return m_bCoverable; }
    void OnAcceptPath(Path* path) override
    {
        // Counted before the base class handles the path, so the number shows deliveries, whatever
        // the base does with the answer.
        ++answers;
        Task::OnAcceptPath(path);
    }
    int answers = 0;

private:
    bool m_bCoverable;
};

// Gives each test a fresh manager over a recording level and a clock that the test moves by hand.
// MakeBrain adds an initialised brain with its own character, and Step runs one frame of it.
// Brains made in one test stay alive together under the same manager until TearDown.
class NPCBrainTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        // The type table is filled and published through the global pointer before the manager
        // exists, so code that looks a type up from then on finds it ready.
        types.Init();
        g_opTaskTypeTable = &types;
        manager = std::make_unique<AIManager>(&level);
    }
    void TearDown() override
    {
        // Brains go before the manager they were initialised with, and the global pointer is
        // cleared last because it points at a member of this fixture. The characters outlive the
        // brains that hold raw pointers to them.
        brains.clear();
        manager.reset();
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    NPCBrain& MakeBrain(const CustomParams* params = nullptr, const char* name = "npc")
    {
        // Both vectors hold unique_ptr, so growing them moves the pointers and not the objects.
        // References returned by earlier calls stay valid, as does the raw character pointer
        // handed to the brain.
        characters.push_back(std::make_unique<StillCharacter>());
        brains.push_back(std::make_unique<NPCBrain>(characters.back().get(), nullptr, name));
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(brains.back()->Init(manager.get(), params));
        return *brains.back();
    }
    void Step(NPCBrain& brain, float seconds = 1.0f / 30.0f)
    {
        // The clock moves first, so the tick and the body update both see the new time. The
        // default is one frame at 30 per second.
        g_fAITime += seconds;
        brain.Tick();
        brain.BodyUpdate();
    }

    AITest::RecordingLevel level;
    TaskTypeTable types;
    LogicManager logic;
    std::unique_ptr<AIManager> manager;
    std::vector<std::unique_ptr<StillCharacter>> characters;
    std::vector<std::unique_ptr<NPCBrain>> brains;
};


TEST_F(NPCBrainTest, CustomParametersSetTheBrainsSwitchesAndLevels)
{
    // Without a parameter list: the kind's decamouflage level, looking at
    // the player allowed, going aside allowed.
    NPCBrain& plain = MakeBrain();
    EXPECT_EQ(plain.Decamouflage().GetLevel(), 1);
    EXPECT_EQ(plain.GetModeFlags(), MODE_CAN_LOOK_PLAYER);
    // The sleep bit is masked out, so the check does not depend on whether a new brain starts
    // asleep.
    EXPECT_EQ(plain.GetBrainFlags() & ~BRAIN_ASLEEP, F_CAN_GO_ASIDE);
    EXPECT_NE(plain.GetLogic(), nullptr);

    // One parameter list with the values the brain must hold after Init. A null logged text means
    // that the log is not examined for that row, not that it must be empty.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int32_t>> ints;
        std::vector<std::pair<const char*, float>> floats;
        uint32_t modeFlags;
        int32_t decamouflage;
        int32_t alertDecamouflage;
        uint8_t easy;
        float accuracy;
        int32_t alertGroup;
        const char* logged;
    };
    // An empty list is not the same as none: looking at the player is off and the level is -1
    // instead of 1. Stored levels differ from the parameters: level 4 becomes 3, while easy 5 and
    // alert 5 both become 3. An alert parameter of 1 leaves both levels at -1, even beside a level
    // of 4. Values out of range keep the defaults, such as 0.5 for accuracy 9.
    const Case cases[] = {
        {"an empty list", {}, {}, 0, -1, -1, 255, 0.5f, 0, nullptr},
        {"looks at the player", {{"AI_CanLookPlayer", 1}}, {}, MODE_CAN_LOOK_PLAYER, -1, -1, 255, 0.5f, 0, nullptr},
        {"switches", {{"AI_Subordinate", 1}, {"AI_ForbidStoneAttention", 2}}, {},
         MODE_SUBORDINATE | MODE_FORBID_STONE_ATTENTION, -1, -1, 255, 0.5f, 0, nullptr},
        {"decamouflage 4", {{"AI_DecamouflageLevel", 4}}, {}, 0, 3, -1, 255, 0.5f, 0, nullptr},
        {"easy 5", {{"AI_EasyDecamouflageLevel", 5}}, {}, 0, -1, -1, 3, 0.5f, 0, nullptr},
        {"easy out of range", {{"AI_EasyDecamouflageLevel", 300}}, {}, 0, -1, -1, 255, 0.5f, 0, nullptr},
        {"alert level 1 wins", {{"AI_DecamouflageLevel", 4}, {"AI_AlertDecamouflageLevel", 1}}, {}, 0, -1, -1, 255,
         0.5f, 0, nullptr},
        {"alert level 5", {{"AI_AlertDecamouflageLevel", 5}}, {}, 0, -1, 3, 255, 0.5f, 0, nullptr},
        {"accuracy 4", {{"AI_FireAccurancy", 4}}, {}, 0, -1, -1, 255, 0.0f, 0, nullptr},
        {"accuracy 9", {{"AI_FireAccurancy", 9}}, {}, 0, -1, -1, 255, 0.5f, 0, "AI_FireAccurancy 9"},
        {"alert group 7", {{"AI_AlertGroup", 7}}, {}, 0, -1, -1, 255, 0.5f, 7, nullptr},
        {"alert group 300", {{"AI_AlertGroup", 300}}, {}, 0, -1, -1, 255, 0.5f, 0, "AI_AlertGroup 300"},
        {"logic 9", {{"AI_Logic", 9}}, {}, 0, -1, -1, 255, 0.5f, 0, "Logic template for actor <npc> is not correct"},
    };
    for (const Case& c : cases) {
        // A new capture for each row, in place before the brain is made, so a message from an
        // earlier row cannot satisfy this one.
        VaskTest::LogCapture log;
        CustomParams params;
        for (const auto& [name, value] : c.ints)
            AddIntParam(params, name, value);
        for (const auto& [name, value] : c.floats)
            AddFloatParam(params, name, value);
        NPCBrain& brain = MakeBrain(&params);
        EXPECT_EQ(brain.GetModeFlags(), c.modeFlags) << c.name;
        EXPECT_EQ(brain.Decamouflage().GetLevel(), c.decamouflage) << c.name;
        EXPECT_EQ(brain.Decamouflage().GetAlertLevel(), c.alertDecamouflage) << c.name;
        EXPECT_EQ(brain.Decamouflage().GetEasyLevel(0), c.easy) << c.name;
        // The easy parameter changes index 0 alone; index 1 keeps 255 even in the row that sets 3.
        EXPECT_EQ(brain.Decamouflage().GetEasyLevel(1), 255) << c.name;
        EXPECT_FLOAT_EQ(brain.GetFireAccuracy(), c.accuracy) << c.name;
        EXPECT_EQ(brain.GetAlertGroup(), c.alertGroup) << c.name;
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        }
        // A rejected logic number still leaves the brain with a logic, as the last row shows.
        EXPECT_NE(brain.GetLogic(), nullptr) << c.name;
    }

    // A potential radius must exceed the radius.
    CustomParams radius;
    AddFloatParam(radius, "AI_DecamouflageRadius", 10.0f);
    AddFloatParam(radius, "AI_DecamouflagePotentialRadius", 10.0f);
    // Equal radii, 10 and 10, are the boundary case and must leave the flag clear.
    EXPECT_FALSE(MakeBrain(&radius).GetBrainFlags() & BRAIN_DECAMOUFLAGE_RADIUS);
    CustomParams aside;
    // An explicit 0 has to switch off what a brain without a list may do.
    AddIntParam(aside, "AI_CanGoAside", 0);
    AddIntParam(aside, "AI_EnableAlways", 1);
    NPCBrain& still = MakeBrain(&aside);
    EXPECT_FALSE(still.GetBrainFlags() & F_CAN_GO_ASIDE);
    EXPECT_TRUE(still.GetBrainFlags() & F_ENABLE_ALWAYS);
}

TEST_F(NPCBrainTest, APushCoversWhatItOutranks)
{
    NPCBrain& brain = MakeBrain();
    // The coverable field speaks for the task below; the pushed one keeps the default. When
    // belowStays is false, the push must have removed the lower entry instead of leaving it paused
    // underneath.
    struct Case {
        int32_t below;
        bool coverable;
        int32_t pushed;
        bool belowStays;
    };
    const Case cases[] = {
        {TASK_IDLE, true, TASK_SMART_FIGHT, true},                 // impossible to cover
        {TASK_INVESTIGATE_POINT, true, TASK_SMART_FIGHT, false},   // priority 1 under 3
        {TASK_LOOK_AROUND, true, TASK_LOOK_AROUND, false},         // the same type
        {TASK_INVESTIGATE_POINT, false, TASK_SMART_FIGHT, true},   // refuses to be covered
        {TASK_SMART_FIGHT, true, TASK_INVESTIGATE_POINT, true},    // priority 3 over 1
    };
    for (const Case& c : cases) {
        // All rows share one brain, so what the previous row left on the stack has to go first.
        brain.GetTasks().RemoveAll(true);
        // The entry is looked up by its id later, because the task object may be deleted by then.
        const int32_t below = brain.GetTasks().PushTask(c.below, new WatchedTask(&brain, c.below, c.coverable));
        // Scheduling here lets the second push meet a task already in place.
        brain.GetTasks().UpdateSchedule();
        brain.GetTasks().PushTask(c.pushed, new WatchedTask(&brain, c.pushed));
        brain.GetTasks().UpdateSchedule();
        EXPECT_EQ(brain.GetTasks().FindEntry(below) != nullptr, c.belowStays) << c.below << " under " << c.pushed;
    }

    // A push over a go-aside finishes it instead of pausing it.
    brain.GetTasks().RemoveAll(true);
    // This task refuses to be covered, which kept the investigating task in the table above. A
    // go-aside is finished all the same.
    brain.GetTasks().PushTask(TASK_GO_ASIDE, new WatchedTask(&brain, TASK_GO_ASIDE, false));
    brain.GetTasks().UpdateSchedule();
    brain.GetTasks().PushTask(TASK_IDLE, new WatchedTask(&brain, TASK_IDLE));
    brain.GetTasks().UpdateSchedule();
    ASSERT_EQ(brain.GetTasks().GetStackCount(), 1);
    EXPECT_EQ(brain.GetTasks().GetTop().type, TASK_IDLE);
    // The newest history entry sits at Count() - 1; it shows that the go-aside ended and was
    // recorded.
    EXPECT_EQ(brain.GetTasks().GetHistory().At(brain.GetTasks().GetHistory().Count() - 1).taskType, TASK_GO_ASIDE);
}

TEST_F(NPCBrainTest, PathAnswersReachTheTaskThatAsked)
{
    NPCBrain& brain = MakeBrain();
    auto* lower = new WatchedTask(&brain, TASK_IDLE);
    // Answers are addressed by this entry id, not by task pointer or type, so both ids are kept.
    const int32_t lowerId = brain.GetTasks().PushTask(TASK_IDLE, lower);
    brain.GetTasks().UpdateSchedule();
    auto* upper = new WatchedTask(&brain, TASK_MOVE_PATH);
    const int32_t upperId = brain.GetTasks().PushTask(TASK_MOVE_PATH, upper);
    brain.GetTasks().UpdateSchedule();

    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    const Vec3 line[2] = {{0.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f}};
    paths->AddStaticPath("line", line, 2, false);
    Path* path = paths->MakeStaticPath("line");
    ASSERT_NE(path, nullptr);
    // This one reference belongs to the test and is given back in its last line. The later counts
    // build on it.
    ASSERT_EQ(path->GetRefCount(), 1);
    // An answer for the task below waits; one for the top is given.
    brain.OnPathFound(lowerId, path);
    brain.OnPathFound(upperId, path);
    // No task has the id 99, so this answer is dropped at once. Two answers wait, each with a
    // reference: 1 + 2 = 3.
    brain.OnPathFound(99, path);
    EXPECT_EQ(brain.GetPathResultCount(), 2);
    EXPECT_EQ(path->GetRefCount(), 3);
    // Two frames, to show that the top gets its answer once and that the one for the covered task
    // keeps waiting.
    Step(brain);
    Step(brain);
    EXPECT_EQ(upper->answers, 1);
    EXPECT_EQ(lower->answers, 0);
    EXPECT_EQ(brain.GetPathResultCount(), 1);
    // The top ends: the waiting answer reaches the task below.
    brain.GetTasks().FinishTask(FINISH_DONE);
    brain.GetTasks().UpdateSchedule();
    Step(brain);
    EXPECT_EQ(lower->answers, 1);

    // A full ring drops the 101st answer without a reference.
    for (int i = 0; i < PATH_RESULT_RING; ++i)
        brain.OnPathFound(lowerId, path);
    // Read while the ring is full, so an equal count after one more answer proves that the dropped
    // one took no reference.
    const int32_t references = path->GetRefCount();
    brain.OnPathFound(lowerId, path);
    EXPECT_EQ(path->GetRefCount(), references);
    // Death lets go of every answer.
    brain.OnDeath(3);
    EXPECT_EQ(brain.GetPathResultCount(), 0);
    EXPECT_TRUE(brain.GetTasks().IsEmpty());
    // Back to the test's own reference: the answers still in the ring gave theirs up.
    EXPECT_EQ(path->GetRefCount(), 1);
    Path::Release(path);
}

TEST_F(NPCBrainTest, ABrainThatGoesTakesItsPathRequestsAlong)
{
    NPCBrain& brain = MakeBrain();
    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    paths->RequestPath(4, &brain, {0.0f, 0.0f, 0.0f}, {50.0f, 0.0f, 0.0f}, 0, true);
    ASSERT_EQ(paths->GetQueueLength(), 1);
    // Destroys the brain, so the reference above must not be used again. A request left in the
    // queue would still point at it.
    brains.pop_back();
    EXPECT_EQ(paths->GetQueueLength(), 0);
}

TEST_F(NPCBrainTest, TheTopTaskThatIsNotRunningFailsAndTheLiveTimeRemovesIt)
{
    NPCBrain& brain = MakeBrain();
    // A task waiting to start: the tick fails it.
    brain.GetTasks().PushTask(TASK_GO_ASIDE, new WatchedTask(&brain, TASK_GO_ASIDE));
    brain.GetTasks().UpdateSchedule();
    // The flag is set by hand to put the top entry in the waiting state without a second task.
    brain.GetTasks().GetTop().flags |= TASK_ENTRY_PAUSED;
    Step(brain);
    EXPECT_TRUE(brain.GetTasks().IsEmpty());

    // A go-aside lives 5 s at most, whatever the graph says.
    brain.GetTasks().PushTask(TASK_GO_ASIDE, new WatchedTask(&brain, TASK_GO_ASIDE));
    brain.GetTasks().UpdateSchedule();
    // 140 frames of 1/30 s are about 4.67 s, still under the limit. The half second after the loop
    // brings it to about 5.17 s.
    for (int i = 0; i < 140; ++i)
        Step(brain);
    EXPECT_FALSE(brain.GetTasks().IsEmpty());
    Step(brain, 0.5f);
    EXPECT_TRUE(brain.GetTasks().IsEmpty());
}

TEST_F(NPCBrainTest, SleepIsAskedOnceAndSettlesThroughTheDisableTask)
{
    NPCBrain& brain = MakeBrain();
    brain.Disable(true);
    EXPECT_TRUE(brain.IsAsleep());
    brain.Wake();
    EXPECT_FALSE(brain.IsAsleep());
    // Woken a moment ago: not to be put to sleep for 30 s.
    EXPECT_FALSE(brain.CanBeDisabled());
    g_fAITime += 31.0f;
    EXPECT_TRUE(brain.CanBeDisabled());

    // The second request is refused while the first is pending, so a single disable task exists.
    EXPECT_TRUE(brain.RequestDisable(false));
    EXPECT_FALSE(brain.RequestDisable(false));
    EXPECT_EQ(GetLiveTaskCount(TASK_DISABLE), 1);
    brain.GetTasks().UpdateSchedule();
    ASSERT_EQ(brain.GetCurrentTaskType(), TASK_DISABLE);
    // Standing still for 1.5 s settles it; the next activation pass puts it
    // to sleep.
    for (int i = 0; i < 60 && !(brain.GetBrainFlags() & BRAIN_SLEEP_DONE); ++i)
        Step(brain);
    EXPECT_TRUE(brain.GetBrainFlags() & BRAIN_SLEEP_DONE);
    brain.NoteActivationPass();
    EXPECT_TRUE(brain.IsAsleep());
    // Any other push wakes it.
    brain.GetTasks().PushTask(TASK_IDLE, new WatchedTask(&brain, TASK_IDLE));
    EXPECT_FALSE(brain.IsAsleep());
}

TEST_F(NPCBrainTest, ForgottenObjectsReachEveryTask)
{
    struct ForgettingTask : WatchedTask {
        using WatchedTask::WatchedTask;
        void OnForgetActor(void* object) override { forgotten.push_back(object); }
        std::vector<void*> forgotten;
    };
    NPCBrain& brain = MakeBrain();
    auto* below = new ForgettingTask(&brain, TASK_IDLE);
    brain.GetTasks().PushTask(TASK_IDLE, below);
    brain.GetTasks().UpdateSchedule();
    auto* top = new ForgettingTask(&brain, TASK_LOOK_AROUND);
    // Left unscheduled on purpose of the check below: a task that was just pushed must hear of the
    // lost object too.
    brain.GetTasks().PushTask(TASK_LOOK_AROUND, top);
    // Only the address matters here; the tasks record it and never read through it.
    int smokeGrenade = 0;
    brain.ForgetObject(&smokeGrenade, 0);
    EXPECT_EQ(below->forgotten, std::vector<void*>{&smokeGrenade});
    EXPECT_EQ(top->forgotten, std::vector<void*>{&smokeGrenade});
}

TEST_F(NPCBrainTest, TheLimitsCountLiveTasks)
{
    NPCBrain& brain = MakeBrain();
    std::vector<Task*> held;
    EXPECT_TRUE(brain.GetTasks().CanRunTask(TASK_LOOK_PLAYER));
    // The limit counts tasks from their construction, so these need not be pushed. One look task
    // is enough to reach its limit.
    held.push_back(new WatchedTask(&brain, TASK_LOOK_PLAYER));
    EXPECT_FALSE(brain.GetTasks().CanRunTask(TASK_LOOK_PLAYER));
    for (int i = 0; i < 8; ++i)
        held.push_back(new WatchedTask(&brain, TASK_FOLLOW_PLAYER));
    // Eight live follow tasks are refused another and seven are not, so the limit is eight.
    EXPECT_FALSE(brain.GetTasks().CanRunTask(TASK_FOLLOW_PLAYER));
    held.back()->Release();
    held.pop_back();
    EXPECT_TRUE(brain.GetTasks().CanRunTask(TASK_FOLLOW_PLAYER));
    // Released before the last check: a look task still alive would make it false through the
    // limit and hide the effect of the missing parameter.
    for (Task* task : held)
        task->Release();
    // Without "AI_CanLookPlayer" no look task.
    CustomParams none;
    EXPECT_FALSE(MakeBrain(&none).GetTasks().CanRunTask(TASK_LOOK_PLAYER));
}

TEST_F(NPCBrainTest, FollowersTakeTheFreeFormationPlacesBehindTheLeader)
{
    NPCBrain& leader = MakeBrain();
    // The leader faces -z (yaw 0); the followers stand just behind it.
    const Vec3 expected[] = {{-10.0f, 0.0f, -10.0f}, {10.0f, 0.0f, -10.0f}, {-10.0f, 0.0f, -20.0f}};
    // The accessor is read-only, so the cast lets the test occupy places itself. It is a reference
    // to the leader's own list, and each place added changes the next answer.
    GrowArray<Vec3>& taken = const_cast<GrowArray<Vec3>&>(leader.Formation().GetTakenPlaces());
    for (int i = 0; i < 3; ++i) {
        // The follower's position is the same each round; only the growing list of taken places
        // moves the result on. Offsets are relative to the leader, where behind is negative z.
        const Vec3 offset = NPCFormation::Offset(leader, {0.0f, 0.0f, 5.0f}, true);
        EXPECT_TRUE(SamePoint(offset, expected[i])) << i << ": " << offset.x << " " << offset.z;
        taken.Add(offset);
    }
    // All six taken: the follower keeps its own offset.
    for (const Vec3& place : {Vec3{10.0f, 0.0f, -20.0f}, Vec3{-10.0f, 0.0f, -30.0f}, Vec3{10.0f, 0.0f, -30.0f}})
        taken.Add(place);
    const Vec3 own = NPCFormation::Offset(leader, {3.0f, 0.0f, 4.0f}, true);
    // With the last argument false no place is looked for, which gives the follower's own offset
    // to compare with.
    EXPECT_TRUE(SamePoint(own, NPCFormation::Offset(leader, {3.0f, 0.0f, 4.0f}, false)));
}

TEST_F(NPCBrainTest, TheMoveFightTemplateHoldsAGaitThreeSeconds)
{
    NPCBrain& brain = MakeBrain();
    MoveFightControl& control = brain.GetMoveFight();
    // Crouching is refused even with no change recorded yet, so this is not the time limit at
    // work.
    EXPECT_FALSE(control.MayChange(MOVE_POLICY_CROUCH, STRAFE_POLICY_LEFT));
    EXPECT_TRUE(control.MayChange(MOVE_POLICY_RUN, STRAFE_POLICY_LEFT));
    control.Record(MOVE_POLICY_RUN, STRAFE_POLICY_LEFT);
    g_fAITime += 3.0f;
    // Exactly 3 s is still too early; the change is allowed at 3.1 s.
    EXPECT_FALSE(control.MayChange(MOVE_POLICY_WALK, STRAFE_POLICY_LEFT));
    g_fAITime += 0.1f;
    EXPECT_TRUE(control.MayChange(MOVE_POLICY_WALK, STRAFE_POLICY_LEFT));
    control.Record(MOVE_POLICY_WALK, STRAFE_POLICY_LEFT);
    // Two changes 1 s apart: the next not before the older one is 6 s old.
    g_fAITime += 1.0f;
    control.Record(MOVE_POLICY_STRAFE, STRAFE_POLICY_LEFT);
    g_fAITime += 3.5f;
    // The last change is 3.5 s old, past the hold, but the walk before it is only 4.5 s old. After
    // 2.6 s more the walk is 7.1 s old and the change may go ahead. Switching the strafe side
    // counts as a change although the gait stays.
    EXPECT_FALSE(control.MayChange(MOVE_POLICY_STRAFE, STRAFE_POLICY_RIGHT));
    g_fAITime += 2.6f;
    EXPECT_TRUE(control.MayChange(MOVE_POLICY_STRAFE, STRAFE_POLICY_RIGHT));
    for (int i = 0; i < 3; ++i)
        control.Record(MOVE_POLICY_STRAFE, STRAFE_POLICY_RIGHT);
    // Record does not ask MayChange first: three entries at the same instant all go in, making six
    // in total, one more than is kept.
    EXPECT_EQ(control.GetHistoryCount(), MoveFightControl::HISTORY);
    // The sixth change dropped the run, the oldest.
    EXPECT_EQ(control.GetHistory(0).gait, 0);

    brain.SetTemplate(TEMPLATE_MOVE_FIGHT);
    EXPECT_TRUE(brain.GetFlags() & F_MOVE_FIGHT_TEMPLATE);
    // Cancelling has to clear both the flag and the set of active templates.
    brain.CancelTemplate(TEMPLATE_MOVE_FIGHT);
    EXPECT_FALSE(brain.GetFlags() & F_MOVE_FIGHT_TEMPLATE);
    EXPECT_EQ(brain.GetTemplates(), 0u);
}
