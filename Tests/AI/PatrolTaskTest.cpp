// The patrol task on real brains of a real AI manager, with a named path of
// the manager: its parameters, the restart at the path's end, the give-up of
// an arrival, the refusals to step aside, the look round at an alarm, a
// commander that leaves, and its save.
#include "AI/framework/AIManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/templates/CustomParams.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Vask;

namespace {

// Nothing in these tests moves the character: position keeps the place Patrol gave it, so
// arrivals, path ends and blocked ways are reported to the task by hand.
class PlacedCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    float GetWalkSpeed() const override { return 10.0f; }
    Vec3 position{0.0f, 0.0f, 0.0f};
};

// Each test gets a fresh manager whose one named path, "line", runs 100 along z at x 0. Patrol
// adds brains to it, Seconds runs the clock, and the tests then read the task through TaskOf.
class PatrolTaskTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        manager = std::make_unique<AIManager>(&level);
        const Vec3 line[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 100.0f}};
        manager->GetComponentAs<PathManager>(AI_PATH_MANAGER)->AddStaticPath("line", line, 2, false);
    }
    void TearDown() override
    {
        // The brains are removed through the manager, so this has to come before its reset. The
        // characters they point to are members and outlive both steps.
        for (NPCBrain* brain : brains)
            manager->RemoveBrain(brain, nullptr);
        manager.reset();
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    // A brain of the manager at the place, patrolling "line" (behind the
    // leader when one is given).
    NPCBrain& Patrol(const Vec3& at, NPCBrain* leader = nullptr, CustomParams* params = nullptr)
    {
        // The brain gets a raw pointer to the character. Holding each one by unique_ptr keeps that
        // pointer good when the vector grows.
        characters.push_back(std::make_unique<PlacedCharacter>());
        characters.back()->position = at;
        auto* brain = new NPCBrain(characters.back().get(), nullptr, "guard");
        EXPECT_TRUE(brain->Init(manager.get(), static_cast<const CustomParams*>(nullptr)));
        manager->AddBrain(brain);
        brains.push_back(brain);
        EXPECT_TRUE(brain->RunPatrolTask("line", leader, false, 0, params));
        // The schedule is run by hand because tests read the top task right after this call,
        // before any tick.
        brain->GetTasks().UpdateSchedule();
        return *brain;
    }
    static TaskPatrol& TaskOf(NPCBrain& brain)
    {
        // Gives null, and a failed expectation, when the top task is missing or is not a patrol.
        auto* task = dynamic_cast<TaskPatrol*>(brain.GetTopTask());
        EXPECT_NE(task, nullptr);
        return *task;
    }
    // Ticks of 0.1 s; with paths, the path manager answers a request a tick.
    void Seconds(float seconds, bool paths = false)
    {
        // Seconds(0.6f) makes six ticks, with t from 0 to 0.5. The clock moves before the brains
        // tick, so they see the new time.
        for (float t = 0.0f; t < seconds; t += 0.1f) {
            g_fAITime += 0.1f;
            if (paths)
                manager->GetComponentAs<PathManager>(AI_PATH_MANAGER)->Update();
            // The path manager has already run in this tick, so a brain can act on its answer at
            // once.
            for (NPCBrain* brain : brains)
                brain->Tick();
        }
    }

    AITest::RecordingLevel level;
    TaskTypeTable types;
    LogicManager logic;
    std::unique_ptr<AIManager> manager;
    std::vector<std::unique_ptr<PlacedCharacter>> characters;
    // Raw pointers in the order of creation. A brain removed in mid-test must leave this list
    // first, or Seconds would tick it and TearDown would remove it again.
    std::vector<NPCBrain*> brains;
};

TEST_F(PatrolTaskTest, ParametersSetTheWaitsTheChatterAndThePace)
{
    // All bits of flagsSet must be on and all bits of flagsClear off. A flag in neither mask is
    // not checked, as with the waits in the "Relax attention" case.
    struct Case {
        bool withParams;
        std::vector<std::pair<const char*, int32_t>> ints;
        uint32_t flagsSet;
        uint32_t flagsClear;
        uint32_t move;
        uint32_t fire;
    };
    const std::vector<Case> cases = {
        // Made without parameters: no waits, no chatter.
        {false, {}, 0, TaskPatrol::F_WAITS | TaskPatrol::F_SOUNDS, MOVE_POLICY_PATROL, FIRE_POLICY_ATTENTIVE},
        // An empty block: waits of 5 s every 20 s, and chatter.
        {true, {}, TaskPatrol::F_WAITS | TaskPatrol::F_SOUNDS, TaskPatrol::F_ANCHORS_GIVEN, MOVE_POLICY_PATROL,
         FIRE_POLICY_ATTENTIVE},
        {true, {{"Use walk", 1}, {"Patrol sounds", 0}}, TaskPatrol::F_USE_WALK, TaskPatrol::F_SOUNDS, MOVE_POLICY_WALK,
         FIRE_POLICY_ATTENTIVE},
        {true, {{"Relax attention", 1}, {"Chain", 1}}, TaskPatrol::F_RELAX | TaskPatrol::F_CHAIN, 0,
         MOVE_POLICY_PATROL, FIRE_POLICY_NEUTRAL},
        {true, {{"Can use anchors", 0}}, TaskPatrol::F_ANCHORS_GIVEN, TaskPatrol::F_ANCHORS, MOVE_POLICY_PATROL,
         FIRE_POLICY_ATTENTIVE},
        {true, {{"Can use anchors", 1}}, TaskPatrol::F_ANCHORS_GIVEN | TaskPatrol::F_ANCHORS, 0, MOVE_POLICY_PATROL,
         FIRE_POLICY_ATTENTIVE},
    };
    for (const Case& c : cases) {
        CustomParams params;
        for (const auto& [name, value] : c.ints) {
            CustomParam& p = params.Add();
            p.type = CUSTOM_PARAM_INT;
            p.name = name;
            p.value.i = value;
        }
        // A null pointer and an empty block are different inputs, and the first two cases depend
        // on that. No tick runs in this test, so the checks see what the start alone has set.
        NPCBrain& brain = Patrol({0.0f, 0.0f, 0.0f}, nullptr, c.withParams ? &params : nullptr);
        TaskPatrol& task = TaskOf(brain);
        // The message gives the number of parameters, which narrows a failure to two cases: 0 for
        // the first two, 2 for the next two, 1 for the last two.
        EXPECT_EQ(task.GetFlags() & c.flagsSet, c.flagsSet) << c.ints.size();
        EXPECT_EQ(task.GetFlags() & c.flagsClear, 0u) << c.ints.size();
        EXPECT_EQ(task.GetMovePolicy(), c.move);
        EXPECT_EQ(task.GetFirePolicy(), c.fire);
        // The expected value comes from the task's own flag. Only the "Relax attention" case
        // requires that flag to be on; in the others the two just have to agree.
        EXPECT_EQ(task.GetDefaultAttention(), (task.GetFlags() & TaskPatrol::F_RELAX) ? ATTENTION_RELAX : 1);
    }
}

TEST_F(PatrolTaskTest, ThePatrolWalksItsPathAndStartsItAgainAtItsEnd)
{
    // Two units from the start of the path is near enough to begin walking it without an arrival
    // first.
    NPCBrain& brain = Patrol({0.0f, 0.0f, 2.0f});
    TaskPatrol& task = TaskOf(brain);
    EXPECT_EQ(task.GetState(), TaskPatrol::STATE_IDLE);
    // The first choice comes half a second after the start.
    Seconds(0.6f);
    ASSERT_EQ(task.GetState(), TaskPatrol::STATE_PATROL_PATH);
    EXPECT_EQ(brain.GetRequestedKind(), ACTION_KIND_MOVE);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_MOVETYPE), MOVETYPE_POLICY_PATH);
    EXPECT_EQ(brain.GetPath(), task.GetPath());
    // At the end the path starts again from its start.
    task.GetPath()->Resume({0.0f, 0.0f, 99.0f}, {0.0f, 0.0f, 1.0f});
    // The state was already STATE_PATROL_PATH, so it cannot show a restart. The point can: the
    // path was resumed at z 99 of 100, and below 10 means it began again.
    task.OnFinishMovement(0);
    EXPECT_EQ(task.GetState(), TaskPatrol::STATE_PATROL_PATH);
    EXPECT_LT(task.GetPath()->GetCurrentPoint().z, 10.0f);
}

TEST_F(PatrolTaskTest, AnArrivalToleratesSixBlockedReportsAndGivesUpAtTheSeventh)
{
    // Far from the path: the patrol has to arrive at it first.
    NPCBrain& brain = Patrol({300.0f, 0.0f, 0.0f});
    TaskPatrol& task = TaskOf(brain);
    // The path manager is not run here, so the request stays unanswered and the arrival is still
    // open when the reports come.
    Seconds(0.6f);
    ASSERT_EQ(task.GetState(), TaskPatrol::STATE_ARRIVE);
    EXPECT_TRUE(task.GetFlags() & TaskPatrol::F_AWAITS_PATH);
    // No time passes between the reports, so it is their number alone that ends the arrival.
    for (int i = 0; i < 6; ++i)
        task.OnPathBlocked();
    EXPECT_EQ(task.GetState(), TaskPatrol::STATE_ARRIVE);
    task.OnPathBlocked();
    EXPECT_EQ(task.GetState(), TaskPatrol::STATE_IDLE);
    // Giving up clears the count, so these seven reports do not weigh on the next arrival.
    EXPECT_EQ(task.GetBlockedCount(), 0u);
}

TEST_F(PatrolTaskTest, AnArrivalWithoutAWayHoldsThePatrolIdleForFiveSeconds)
{
    // No waypoints: the path manager answers the arrival with no path.
    NPCBrain& brain = Patrol({300.0f, 0.0f, 0.0f});
    TaskPatrol& task = TaskOf(brain);
    std::vector<std::pair<float, int32_t>> changes;
    int32_t last = task.GetState();
    // 14 seconds in all. The first three changes fit in about 0.5 + 0.35 + 5.7 = 6.55 s, which
    // leaves room for the second give-up.
    for (int i = 0; i < 140; ++i) {
        Seconds(0.1f, true);
        // Checked after every single tick, so each change is dated to within 0.1 s.
        if (task.GetState() != last)
            changes.emplace_back(g_fAITime, last = task.GetState());
    }
    ASSERT_GE(changes.size(), 4u);
    EXPECT_EQ(changes[0].second, TaskPatrol::STATE_ARRIVE);
    EXPECT_EQ(changes[1].second, TaskPatrol::STATE_IDLE);
    // Allows three ticks between the request and the give-up; a fourth would make 0.4.
    EXPECT_LT(changes[1].first - changes[0].first, 0.35f);
    EXPECT_EQ(changes[2].second, TaskPatrol::STATE_ARRIVE);
    EXPECT_GT(changes[2].first - changes[1].first, 5.0f);
    // Together with the line above this allows the 5 s hold and up to 0.7 s more until the next
    // choice.
    EXPECT_LT(changes[2].first - changes[1].first, 5.7f);
}

TEST_F(PatrolTaskTest, CommanderAndFollowersDoNotStepAsideForEachOther)
{
    NPCBrain& leader = Patrol({0.0f, 0.0f, 20.0f});
    NPCBrain& follower = Patrol({0.0f, 0.0f, 10.0f}, &leader);
    // The stranger patrols the same path but has no leader, so sharing a path does not make it one
    // of the group.
    NPCBrain& other = Patrol({5.0f, 0.0f, 5.0f});
    Seconds(0.6f);
    EXPECT_EQ(TaskOf(follower).GetCommander(), static_cast<AIActor*>(&leader));
    EXPECT_FALSE(TaskOf(leader).CanGoAside(static_cast<AIActor*>(&follower)));
    EXPECT_FALSE(TaskOf(follower).CanGoAside(static_cast<AIActor*>(&leader)));
    // A stranger: the leader walking its path alone steps aside; the
    // follower behind a patrolling commander does not.
    ASSERT_EQ(TaskOf(leader).GetState(), TaskPatrol::STATE_PATROL_PATH);
    EXPECT_TRUE(TaskOf(leader).CanGoAside(static_cast<AIActor*>(&other)));
    EXPECT_FALSE(TaskOf(follower).CanGoAside(static_cast<AIActor*>(&other)));
}

TEST_F(PatrolTaskTest, AFollowerWhoseCommanderLeavesGoesOnAlone)
{
    NPCBrain& leader = Patrol({0.0f, 0.0f, 20.0f});
    NPCBrain& follower = Patrol({0.0f, 0.0f, 10.0f}, &leader);
    Seconds(0.6f);
    ASSERT_TRUE(TaskOf(follower).IsCommanderValid());
    // The leader was made first, so it is the first entry.
    brains.erase(brains.begin());
    manager->RemoveBrain(&leader, nullptr);
    // The removal itself clears the commander; no tick has run since.
    EXPECT_EQ(TaskOf(follower).GetCommander(), nullptr);
    Seconds(1.0f);
    EXPECT_EQ(TaskOf(follower).GetState(), TaskPatrol::STATE_PATROL_PATH);
}

TEST_F(PatrolTaskTest, AnAlarmOnThePathGivesThreeSecondsOfLookingRound)
{
    NPCBrain& brain = Patrol({0.0f, 0.0f, 2.0f});
    TaskPatrol& task = TaskOf(brain);
    Seconds(0.6f);
    ASSERT_EQ(task.GetState(), TaskPatrol::STATE_PATROL_PATH);
    brain.Senses().dangerPoint = {50.0f, 0.0f, 2.0f};
    // The qualified call runs BaseNPC's own version and no override, so the test tells the task of
    // the change itself.
    brain.BaseNPC::SetAttention(ATTENTION_ALARM);
    task.OnChangedAttention();
    EXPECT_EQ(task.GetState(), TaskPatrol::STATE_LOOK_AROUND);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_BODY), BODY_POLICY_SIMPLE_ROTATION);
    EXPECT_EQ(brain.Voice().GetLastAsked(), 12);
    // Calming down does not cut the look short: it still lasts at 2.8 s and is over by 2.8 + 0.4 =
    // 3.2 s.
    brain.BaseNPC::SetAttention(ATTENTION_RELAX);
    Seconds(2.8f);
    EXPECT_EQ(task.GetState(), TaskPatrol::STATE_LOOK_AROUND);
    Seconds(0.4f);
    EXPECT_NE(task.GetState(), TaskPatrol::STATE_LOOK_AROUND);
}

// The save of a patrol, and the same bytes with the state replaced.
std::vector<uint8_t> WithState(std::vector<uint8_t> bytes, int32_t state, int32_t replacement)
{
    // The state follows the two wait times (5 and 20 s) of the section.
    const float twenty = 20.0f;
    // Searches byte by byte, so the place of the section in the save need not be known. A 20.0
    // with no matching state behind it is passed over.
    for (size_t i = 0; i + 12 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], &twenty, 4) != 0)
            continue;
        // Tries the 12 byte offsets after the float: with the float at 40, k runs from 44 to 55.
        // Only the first match is replaced.
        for (size_t k = i + 4; k + 4 <= bytes.size() && k < i + 16; ++k) {
            if (std::memcmp(&bytes[k], &state, 4) == 0) {
                std::memcpy(&bytes[k], &replacement, 4);
                return bytes;
            }
        }
    }
    ADD_FAILURE() << "no state in the save";
    return bytes;
}

TEST_F(PatrolTaskTest, ASavedPatrolLoadsAndAStateItDoesNotHaveFailsTheLoad)
{
    // An empty block rather than none, because it turns on the waits of 5 and 20 s. They are
    // compared after the load, and WithState finds the state by the 20.
    CustomParams empty;
    NPCBrain& brain = Patrol({0.0f, 0.0f, 2.0f}, nullptr, &empty);
    TaskPatrol& task = TaskOf(brain);
    Seconds(0.6f);
    ASSERT_EQ(task.GetState(), TaskPatrol::STATE_PATROL_PATH);
    MemoryStreamWriter writer;
    ASSERT_TRUE(task.Save(writer));

    // Built on the same brain and task id but never scheduled, so its state can only come from the
    // save.
    TaskPatrol copy(&brain, task.GetTaskId(), TASK_PATROL);
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(copy.Load(reader));
    EXPECT_EQ(copy.GetState(), TaskPatrol::STATE_PATROL_PATH);
    EXPECT_EQ(copy.GetFlags(), task.GetFlags());
    EXPECT_FLOAT_EQ(copy.GetWaitPause(), 5.0f);
    EXPECT_FLOAT_EQ(copy.GetWaitInterval(), 20.0f);

    // A fresh task, so nothing left from the good load can affect the result. Its bytes differ
    // from the good save only in the value WithState replaced.
    TaskPatrol damaged(&brain, task.GetTaskId(), TASK_PATROL);
    const std::vector<uint8_t> bad = WithState(writer.GetData(), TaskPatrol::STATE_PATROL_PATH, 42);
    MemoryStreamReader badReader(bad);
    EXPECT_FALSE(damaged.Load(badReader));
}

}  // namespace
