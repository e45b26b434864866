// NPC actions: the action strings of scripts and data, and the action task
// that plays a queue of them on a real brain of a real AI manager.
#include "AI/framework/AIManager.h"
#include "AI/tasks/ActionBuilder.h"
#include "AI/tasks/ActionTask.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/PathManager.h"
#include "AI/tasks/ScriptTask.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Base/Log.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Vask;

namespace {

// ---- the builder -----------------------------------------------------------

struct ParseCase {
    const char* text;
    bool ok;
    int32_t error;        // the builder's error after a failure (-1: not checked)
    const char* message;  // a log line the failure writes (null: none checked)
    uint32_t flags;
    int32_t kind;
    std::vector<std::pair<int32_t, uint32_t>> policies;
    Vec3 target;
    float time;
    int32_t id;
    const char* animation;
};

TEST(ActionBuilderTest, TextsBecomeActionsOrFailWithTheirError)
{
    const Vec3 none{0.0f, 0.0f, 0.0f};
    const uint32_t walk = F_FIND_PATH | F_HAS_TARGET_POINT | F_USE_PATH;
    const std::vector<ParseCase> cases = {
        // A walk by path; the later p token replaces the default walk.
        {"path{10, 0, 5} p{MOVE_POLICY_RUN}", true, -1, nullptr, walk, ACTION_KIND_MOVE,
         {{POLICY_KIND_MOVE, MOVE_POLICY_RUN}, {POLICY_KIND_MOVETYPE, MOVETYPE_POLICY_PATH},
          {POLICY_KIND_BODY, BODY_POLICY_SIMPLE_MOVEMENT}},
         {10.0f, 0.0f, 5.0f}, -1.0f, ACTION_NO_ID, ""},
        // A body policy given first is kept when it is a moving one.
        {"p{BODY_POLICY_MOVEMENT_FIRING};path{1,2,3}", true, -1, nullptr, walk, ACTION_KIND_MOVE,
         {{POLICY_KIND_BODY, BODY_POLICY_MOVEMENT_FIRING}, {POLICY_KIND_MOVE, MOVE_POLICY_WALK}},
         {1.0f, 2.0f, 3.0f}, -1.0f, ACTION_NO_ID, ""},
        {"a{'idle_01'} st{2.5}", true, -1, nullptr, F_PLAY_CUSTOM_ANIMATION | F_STOP_BY_TIME, ACTION_KIND_STAND, {},
         none, 2.5f, ACTION_NO_ID, "idle_01"},
        {"a{'it#cs'}", true, -1, nullptr, F_PLAY_CUSTOM_ANIMATION | F_STOP_BY_TIME, ACTION_KIND_STAND, {}, none,
         -1.0f, ACTION_NO_ID, "it's"},
        {"a{ 'with, comma; {braces}' }", true, -1, nullptr, F_PLAY_CUSTOM_ANIMATION | F_STOP_BY_TIME,
         ACTION_KIND_STAND, {}, none, -1.0f, ACTION_NO_ID, "with, comma; {braces}"},
        {"s{MOVE} id{7} tp{1,2,3} f{F_TELEPORT, F_DEPENDS_PREVIOUS}", true, -1, nullptr,
         F_TELEPORT | F_DEPENDS_PREVIOUS, ACTION_KIND_MOVE, {}, {1.0f, 2.0f, 3.0f}, -1.0f, 7, ""},
        {"p{ } f{}", true, -1, nullptr, 0, ACTION_KIND_STAND, {}, none, -1.0f, ACTION_NO_ID, ""},
        {"", true, -1, nullptr, 0, ACTION_KIND_STAND, {}, none, -1.0f, ACTION_NO_ID, ""},
        {"  ; \t", true, -1, nullptr, 0, ACTION_KIND_STAND, {}, none, -1.0f, ACTION_NO_ID, ""},
        // A path with fewer than three numbers reads the missing ones as 0,
        // never as the numbers of the token before it.
        {"tp{4,5,6} path{7}", true, -1, nullptr, walk, ACTION_KIND_MOVE, {}, {7.0f, 0.0f, 0.0f}, -1.0f, ACTION_NO_ID,
         ""},
        // Failures.
        {"f{F_TELEPORT, F_SOMETHING}", false, -1, "Action builder warning: flag F_SOMETHING is not avaible", 0, 0, {},
         none, 0, 0, nullptr},
        {"tp{1,2}", false, -1, "Action builder warning: position vector has no three components", 0, 0, {}, none, 0, 0,
         nullptr},
        {"td{1}", false, -1, "Action builder warning: direction vector has no three components", 0, 0, {}, none, 0, 0,
         nullptr},
        {"p{MOVE_POLICY_WAIT}", false, -1, "Action builder warning: policy MOVE_POLICY_WAIT is not translated", 0, 0,
         {}, none, 0, 0, nullptr},
        {"s{RUN}", false, -1, "Action builder warning: state RUN is not translated", 0, 0, {}, none, 0, 0, nullptr},
        {"st{}", false, -1, "Action builder warning: has no time", 0, 0, {}, none, 0, 0, nullptr},
        {"auid{0}", false, -1, "Action builder warning: anchor 0 is not found", 0, 0, {}, none, 0, 0, nullptr},
        {"auid{12345}", false, -1, "Action builder warning: anchor 12345 is not found", 0, 0, {}, none, 0, 0, nullptr},
        {"abcde{1}", false, ERROR_INCORRECT_LEXEM_ID, nullptr, 0, 0, {}, none, 0, 0, nullptr},
        {"xy{1}", false, ERROR_INCORRECT_LEXEM_ID, nullptr, 0, 0, {}, none, 0, 0, nullptr},
        {"a{x", false, ERROR_INVALID_FORMAT, nullptr, 0, 0, {}, none, 0, 0, nullptr},
        {"a{{x}}", false, ERROR_INVALID_FORMAT, nullptr, 0, 0, {}, none, 0, 0, nullptr},
        {"a{'x'y}", false, ERROR_INVALID_FORMAT, nullptr, 0, 0, {}, none, 0, 0, nullptr},
        {"a{x'y'}", false, ERROR_INCORRECT_ARG, nullptr, 0, 0, {}, none, 0, 0, nullptr},
        {"f{1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16}", false, ERROR_INCORRECT_ARG, nullptr, 0, 0, {}, none, 0, 0,
         nullptr},
        {"a{'0123456789012345678901234567890123456789012345678901234567890123'}", false, ERROR_INCORRECT_ARG, nullptr,
         0, 0, {}, none, 0, 0, nullptr},
    };
    for (const ParseCase& c : cases) {
        VaskTest::LogCapture log;
        ActionBuilder builder;
        Action action(0x8000);  // a failure leaves it as it was
        action.id = 99;
        const bool ok = builder.Parse(c.text, action, nullptr);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (!ok) {
            EXPECT_EQ(action.flags, 0x8000u) << c.text;
            EXPECT_EQ(action.id, 99) << c.text;
            if (c.error != -1) {
                EXPECT_EQ(builder.GetError(), c.error) << c.text << " " << builder.GetErrorText();
            }
            if (c.message) {
                EXPECT_TRUE(log.Contains(c.message)) << c.text;
            }
            continue;
        }
        EXPECT_EQ(action.flags, c.flags) << c.text;
        EXPECT_EQ(action.npcAction.m_iKind, c.kind) << c.text;
        for (const auto& [kind, code] : c.policies)
            EXPECT_EQ(action.npcAction.m_aPolicies[kind], code) << c.text << " kind " << kind;
        EXPECT_TRUE(SamePoint(action.targetPoint, c.target)) << c.text;
        EXPECT_FLOAT_EQ(action.time, c.time) << c.text;
        EXPECT_EQ(action.id, c.id) << c.text;
        EXPECT_STREQ(action.animation, c.animation) << c.text;
    }
}

TEST(ActionBuilderTest, TheBuilderKnowsItsPolicyNamesAndTheFlagsHaveShortCodes)
{
    ActionBuilder builder;
    EXPECT_EQ(builder.GetPolicyNameCount(), 44);
    EXPECT_STREQ(builder.GetErrorText(), "ERROR_NO_ARGUMENTS");
    Action action(F_PLAY_CUSTOM_ANIMATION | F_STOP_BY_TIME | F_USE_ANCHOR | F_STOP_ON_SET_DIRECTION | F_FIND_PATH);
    EXPECT_STREQ(action.GetFlagsText().c_str(), "can sot fip uan sod ");
    // The angle token faces the NPC the way of the angle, wrapped.
    ASSERT_TRUE(builder.Parse("ang{7.853981634}", action, nullptr));
    EXPECT_NEAR(action.npcAction.m_vBodyDirection.x, -1.0f, 1e-5f);
    EXPECT_NEAR(action.npcAction.m_vBodyDirection.z, 0.0f, 1e-5f);
}

// ---- the task --------------------------------------------------------------------

// An action task that writes down what it is told.
class RecordingActionTask : public ACTION_TASK {
public:
    explicit RecordingActionTask(NPCBrain* brain) : ACTION_TASK(brain, -1, TASK_SCRIPT_DEFAULT) {}
    void Release() override { delete this; }
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t) override
    {
        told.push_back(std::to_string(kind) + ":" + std::to_string(value) + "@" +
                       std::to_string(static_cast<int>(g_fAITime * 30.0f + 0.5f)));
    }
    std::vector<std::string> told;
};

class NamedCharacter : public NPCCharacter {
public:
    Vec3 GetPosition() const override { return position; }
    int32_t FindAnimation(const char* name) const override { return std::strcmp(name, "salute") == 0 ? 3 : -1; }
    float GetAnimationLength(int32_t index) const override { return index == 3 ? 1.0f : 0.0f; }
    const char* GetAnimationName(int32_t index) const override { return index == 3 ? "salute" : nullptr; }
    Vec3 position{0.0f, 0.0f, 0.0f};
};

class ActionTaskTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        manager = std::make_unique<AIManager>(&level);
        brain = std::make_unique<NPCBrain>(&character, nullptr, "actor");
        ASSERT_TRUE(brain->Init(manager.get(), static_cast<const CustomParams*>(nullptr)));
        task = new RecordingActionTask(brain.get());
        brain->GetTasks().PushTask(TASK_SCRIPT_DEFAULT, task);
        brain->GetTasks().UpdateSchedule();
    }
    void TearDown() override
    {
        brain.reset();
        manager.reset();
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    // One frame: the manager answers paths, the brain ticks.
    void Frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            g_fAITime += 1.0f / 30.0f;
            manager->GetComponentAs<PathManager>(AI_PATH_MANAGER)->Update();
            brain->Tick();
            brain->BodyUpdate();
        }
    }
    int FrameNow() const { return static_cast<int>(g_fAITime * 30.0f + 0.5f); }

    AITest::RecordingLevel level;
    TaskTypeTable types;
    LogicManager logic;
    NamedCharacter character;
    std::unique_ptr<AIManager> manager;
    std::unique_ptr<NPCBrain> brain;
    RecordingActionTask* task = nullptr;
};

TEST_F(ActionTaskTest, TimedActionsEndOnTimeAndTheNextStartsAtTheNextTick)
{
    ASSERT_EQ(task->AddActionString("id{1} st{2}"), 0);
    ASSERT_EQ(task->AddActionString("id{2} a{salute}"), 0);
    ASSERT_EQ(task->AddActionString("id{3} a{'no such'}"), 0);
    EXPECT_TRUE(task->GetScheduleFlags() & F_HAS_WAIT_ACTION);
    Frames(1);
    EXPECT_TRUE(task->GetScheduleFlags() & F_HAS_ACTIVE_ACTION);
    // Two seconds: frame 61 is the first past them.
    Frames(60);
    EXPECT_TRUE(task->told.empty());
    Frames(1);
    ASSERT_EQ(task->told.size(), 1u);
    EXPECT_EQ(task->told[0], "2:1@62");
    // The salute takes its animation's length, one second.
    Frames(1);
    EXPECT_EQ(task->GetCurrentAction().id, 2);
    EXPECT_FLOAT_EQ(task->GetCurrentAction().time, 1.0f);
    EXPECT_EQ(brain->GetCustomAnimationIndex(), 3);
    Frames(31);
    // An animation the actor does not have lasts 0: it ends on its next
    // tick, and the queue runs out with no failure.
    Frames(2);
    ASSERT_EQ(task->told.size(), 4u);
    EXPECT_EQ(task->told[1].substr(0, 4), "2:2@");
    EXPECT_EQ(task->told[2].substr(0, 4), "2:3@");
    EXPECT_EQ(task->told[3].substr(0, 4), "1:1@");
    EXPECT_EQ(task->GetScheduleFlags(), 0u);
}

TEST_F(ActionTaskTest, AFailedWalkSkipsTheActionsThatDependOnIt)
{
    // No waypoints: the path answer is none, the walk fails (34); the two
    // that depend on it are skipped (33) in the following ticks.
    ASSERT_EQ(task->AddActionString("id{1} path{300, 0, 300}"), 0);
    ASSERT_EQ(task->AddActionString("id{2} st{1} f{F_DEPENDS_PREVIOUS}"), 0);
    ASSERT_EQ(task->AddActionString("id{3} st{1} f{F_DEPENDS_PREVIOUS}"), 0);
    Frames(1);
    EXPECT_TRUE(task->GetCurrentAction().flags & F_PATH_IS_FINDING);
    for (int i = 0; i < 10 && task->told.size() < 4; ++i)
        Frames(1);
    ASSERT_EQ(task->told.size(), 4u);
    const int failedAt = std::stoi(task->told[0].substr(task->told[0].find('@') + 1));
    EXPECT_EQ(task->told[0].substr(0, 4), "2:1@");
    EXPECT_EQ(task->told[1], "2:2@" + std::to_string(failedAt + 1));
    EXPECT_EQ(task->told[2], "2:3@" + std::to_string(failedAt + 2));
    EXPECT_EQ(task->told[3], "1:0@" + std::to_string(failedAt + 2));
    EXPECT_EQ(task->GetLastEndReason(), ACTION_END_SKIPPED);
}

TEST_F(ActionTaskTest, AWalkToAPointAlmostReachedEndsWhenTheAnswerComes)
{
    ASSERT_EQ(task->AddActionString("id{5} path{1.5, 0, 0}"), 0);
    for (int i = 0; i < 10 && task->told.empty(); ++i)
        Frames(1);
    ASSERT_EQ(task->told.size(), 2u);
    EXPECT_EQ(task->told[0].substr(0, 4), "2:5@");
    EXPECT_EQ(task->told[1].substr(0, 4), "1:1@");
    EXPECT_EQ(task->GetLastEndReason(), ACTION_END_NORMAL);
    EXPECT_NE(brain->GetRequestedKind(), ACTION_KIND_MOVE);
}

TEST_F(ActionTaskTest, ClearingAndPausingEndActionsAsTheirFlagsSay)
{
    ASSERT_EQ(task->AddActionString("id{1} st{5}"), 0);
    ASSERT_EQ(task->AddActionString("id{2} st{5}"), 0);
    Frames(2);
    // Cleared: no word to the task, nothing left.
    task->ClearActions();
    EXPECT_TRUE(task->told.empty());
    EXPECT_EQ(task->GetQueueLength(), 0);
    EXPECT_FALSE(task->IsScheduleRunning());
    EXPECT_EQ(task->GetLastEndReason(), ACTION_END_CLEARED);

    // A pause ends an action that stops on pause; the next one starts after
    // the resume.
    ASSERT_EQ(task->AddActionString("id{3} st{5} f{F_STOP_ON_PAUSE}"), 0);
    ASSERT_EQ(task->AddActionString("id{4} st{5}"), 0);
    Frames(2);
    task->Pause();
    ASSERT_EQ(task->told.size(), 1u);
    EXPECT_EQ(task->told[0].substr(0, 4), "2:3@");
    task->Resume();
    Frames(1);
    EXPECT_EQ(task->GetCurrentAction().id, 4);
    // One that keeps on pause goes on.
    task->Pause();
    task->Resume();
    Frames(1);
    EXPECT_TRUE(task->GetScheduleFlags() & F_HAS_ACTIVE_ACTION);
    EXPECT_EQ(task->GetCurrentAction().id, 4);
}

TEST_F(ActionTaskTest, TurningEndsWhenTheNPCFacesTheWay)
{
    // Facing (0, 0, -1) is heading 0; the NPC starts facing it.
    ASSERT_EQ(task->AddActionString("id{8} s{STAND} p{BODY_POLICY_SIMPLE_ROTATION} td{0,0,-1} f{F_STOP_ON_SET_DIRECTION}"),
              0);
    Frames(2);
    ASSERT_EQ(task->told.size(), 2u);
    EXPECT_EQ(task->told[0].substr(0, 4), "2:8@");
    // A way behind it does not end at once.
    ASSERT_EQ(task->AddActionString("id{9} s{STAND} p{BODY_POLICY_SIMPLE_ROTATION} td{0,0,1} f{F_STOP_ON_SET_DIRECTION}"),
              0);
    Frames(2);
    EXPECT_EQ(task->told.size(), 2u);
}

TEST_F(ActionTaskTest, AnUnparsableStringIsRefusedAndLogged)
{
    VaskTest::LogCapture log;
    EXPECT_EQ(task->AddActionString("tp{1,2}"), 17);
    EXPECT_TRUE(log.Contains("Error: Can't parse string: tp{1,2}"));
    EXPECT_EQ(task->GetQueueLength(), 0);
}

TEST_F(ActionTaskTest, TheQueueSurvivesASaveAndALoad)
{
    ASSERT_EQ(task->AddActionString("id{1} st{2}"), 0);
    ASSERT_EQ(task->AddActionString("id{2} a{salute} f{F_DEPENDS_PREVIOUS}"), 0);
    ASSERT_EQ(task->AddActionString("id{3} tp{1,2,3} s{MOVE}"), 0);
    Frames(3);
    MemoryStreamWriter writer;
    ASSERT_TRUE(task->Save(writer));
    RecordingActionTask copy(brain.get());
    copy.SetId(task->GetTaskId());
    MemoryStreamReader reader(writer.GetData());
    ASSERT_TRUE(copy.Load(reader));
    EXPECT_EQ(copy.GetQueueLength(), 2);
    EXPECT_EQ(copy.GetScheduleFlags(), task->GetScheduleFlags());
    EXPECT_EQ(copy.GetCurrentAction().id, 1);
    EXPECT_FLOAT_EQ(copy.GetCurrentAction().time, 2.0f);
    copy.ClearActions();
}

// A script task whose job never loaded still writes its whole record; the
// load reads all of it, so that the records after it are read in step.
TEST_F(ActionTaskTest, AScriptTaskWithoutAJobLoadsItsWholeRecord)
{
    Task* saved = CreateTask(TASK_SCRIPT_DEFAULT, brain.get(), 5);
    ASSERT_NE(saved, nullptr);
    ASSERT_FALSE(static_cast<BaseTaskScript*>(saved)->HasScript());
    MemoryStreamWriter writer;
    ASSERT_TRUE(saved->Save(writer));
    writer.WriteInt32(0x5A5A5A5A);
    Task* loaded = CreateTask(TASK_SCRIPT_DEFAULT, brain.get(), 5);
    ASSERT_NE(loaded, nullptr);
    MemoryStreamReader reader(writer.GetData());
    EXPECT_TRUE(loaded->Load(reader));
    int32_t next = 0;
    EXPECT_TRUE(reader.ReadInt32(next));
    EXPECT_EQ(next, 0x5A5A5A5A);
    EXPECT_FALSE(static_cast<BaseTaskScript*>(loaded)->HasScript());
    saved->Release();
    loaded->Release();
}

// An anchor that counts its calls and accepts the NPC anywhere.
class CountingAnchor : public Anchor {
public:
    CountingAnchor() : Anchor(ANCHOR_TYPE_WAIT) { SetFlag(ANCHOR_CONCRETE_USE_TIME, false); }
    bool Setup(AIAnchorPoint*, AIActor*) override
    {
        ++setups;
        return true;
    }
    bool Stop(AIAnchorPoint* point, AIActor*) override
    {
        stops += point ? 1 : 100;
        return true;
    }
    int setups = 0;
    int stops = 0;
};

TEST_F(ActionTaskTest, AnAnchorPointTakenAwayEndsTheActionsThatUseIt)
{
    CountingAnchor anchor;
    AIAnchorPoint first;
    AIAnchorPoint second;
    first.SetAnchor(&anchor);
    second.SetAnchor(&anchor);
    Action use(F_USE_ANCHOR | F_STOP_ON_PAUSE);
    use.anchorPoint = &first;
    use.id = 1;
    task->AddAction(use);
    use.anchorPoint = &second;
    use.id = 2;
    task->AddAction(use);
    AnchorManager* anchors = manager->GetAnchorManager();
    EXPECT_TRUE(anchors->IsAnchorMarked(&first));
    EXPECT_EQ(task->GetReservedPoints().Count(), 2);
    Frames(2);
    ASSERT_EQ(anchor.setups, 1);
    // The first point goes while its action is set up: the action ends as
    // failed (36) without calling its anchor with no point; the second,
    // queued, goes too and ends when it is taken.
    // (The manager forgets a point that leaves, then tells the top task.)
    for (AIAnchorPoint* point : {&first, &second}) {
        anchors->ForgetAnchorPoint(point);
        task->OnAnchorPointReleased(point);
    }
    EXPECT_EQ(task->GetReleasedPoints().Count(), 2);
    Frames(1);
    EXPECT_EQ(task->GetLastEndReason(), ACTION_END_NO_ANCHOR);
    EXPECT_EQ(anchor.stops, 0);
    Frames(1);
    ASSERT_EQ(task->told.size(), 3u);
    EXPECT_EQ(task->told[0].substr(0, 4), "2:1@");
    EXPECT_EQ(task->told[1].substr(0, 4), "2:2@");
    EXPECT_EQ(task->told[2].substr(0, 4), "1:0@");
    EXPECT_EQ(anchor.setups, 1);
    EXPECT_FALSE(anchors->IsAnchorMarked(&second));
    EXPECT_EQ(task->GetReservedPoints().Count(), 0);
}

}  // namespace
