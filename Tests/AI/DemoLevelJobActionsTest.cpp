// A job that drives its guard through the action queue on the demo level:
// the level's script starts "Jobs\rest.lua", which takes the yard's bench
// (anchor BNC1) with Job.TakeAnchor_UID, sits out the bench's time, and
// queues the walk back with Job.Action; called back early it drops the
// queue with Job.ResetActions.
#include "AI/framework/AIManager.h"
#include "AI/tasks/ActionTask.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/ScriptTask.h"
#include "Core/FourCC.h"
#include "DemoLevelScriptFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "TranscriptFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

using namespace Vask;

namespace {

class DemoLevelJobActions : public AITest::DemoLevelScriptFixture {
protected:
    BaseTaskScript* StartRest(NPCBrain* guard)
    {
        StandWithoutGravity(guard);
        if (Eval("Level.StartBenchRest()") != "1")
            return nullptr;
        Frames(1);
        return dynamic_cast<BaseTaskScript*>(guard->GetTopTask());
    }
    AIAnchorPoint* Bench() const { return level->Markers().FindAnchorPointById(MakeFourCC("BNC1")); }
};

TEST_F(DemoLevelJobActions, TheJobTakesTheBenchThroughItsActionQueueAndWalksBack)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    AIAnchorPoint* bench = Bench();
    ASSERT_NE(bench, nullptr);
    BaseTaskScript* job = StartRest(guard);
    ASSERT_NE(job, nullptr);
    const std::string table = job->GetTableName();
    EXPECT_EQ(Eval(table + ".phase"), "to bench");
    EXPECT_TRUE(job->IsActionDriven());
    EXPECT_GE(job->GetQueueLength() + (job->GetScheduleFlags() & F_HAS_ACTIVE_ACTION ? 1 : 0), 2);

    std::ostringstream transcript;
    transcript << "# The hall guard's rest (job Levels\\Demo\\Jobs\\rest.lua), every second:\n"
               << "# time, top task (12 the job), x and z of the guard, the job's phase, actions over, bench in use\n";
    bool sat = false;
    bool done = false;
    for (int frame = 1; frame <= 30 * 120 && !done; ++frame) {
        Frames(1);
        done = guard->GetCurrentTaskType() != TASK_SCRIPT_DEFAULT;
        const bool inUse = !done && Eval("AI.IsUsingAnchor(AI.FindNPC('GRD2'), AI.FindAnchor('BNC1'))") == "true";
        sat = sat || inUse;
        if (frame % 30 == 0 || done) {
            char line[160];
            std::snprintf(line, sizeof(line), "%5.1f  task %2d  x %7.2f  z %7.2f  %-9s  actions %s  bench %s\n", now,
                          guard->GetCurrentTaskType(), guard->GetPosition().x, guard->GetPosition().z,
                          done ? "ended" : Eval(table + ".phase").c_str(), done ? "-" : Eval(table + ".actions").c_str(),
                          inUse ? "yes" : "no");
            transcript << line;
        }
    }
    EXPECT_TRUE(sat) << "the guard never used the bench";
    ASSERT_TRUE(done) << transcript.str();
    EXPECT_TRUE(log->Contains("rest: the bench's time is over"));
    EXPECT_TRUE(log->Contains("rest: back at the post"));
    // Back at his post in the hall; the bench is free again.
    EXPECT_NEAR(guard->GetPosition().x, -50.0f, 4.0f);
    EXPECT_NEAR(guard->GetPosition().z, -20.0f, 4.0f);
    EXPECT_FALSE(manager->GetAnchorManager()->IsAnchorMarked(bench));
    EXPECT_EQ(Eval("AI.GetScriptJob('rest')"), "nil");

    AITest::ExpectTranscript("DemoBenchRest.txt", transcript.str());
}

// Called back on his way, the job drops its queue (no schedule-over notice
// reaches the script for the dropped walk) and walks straight back.
TEST_F(DemoLevelJobActions, CalledBackTheJobResetsItsActionsAndWalksBack)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    BaseTaskScript* job = StartRest(guard);
    ASSERT_NE(job, nullptr);
    const std::string table = job->GetTableName();
    Frames(30 * 2);
    const float leftX = guard->GetPosition().x;
    ASSERT_EQ(Eval(table + ".phase"), "to bench");
    EXPECT_EQ(Eval("Level.CallGuardBack()"), "1");
    EXPECT_EQ(Eval(table + ".phase"), "to post");
    EXPECT_EQ(Eval(table + ".actions"), "0");
    // One walk queued: the bench's walk and use are gone.
    EXPECT_EQ(job->GetQueueLength(), 1);
    EXPECT_FALSE(manager->GetAnchorManager()->IsAnchorMarked(Bench()));
    bool done = false;
    for (int second = 0; second < 60 && !done; ++second) {
        Frames(30);
        done = guard->GetCurrentTaskType() != TASK_SCRIPT_DEFAULT;
    }
    EXPECT_TRUE(done);
    EXPECT_FALSE(log->Contains("rest: the bench's time is over"));
    EXPECT_TRUE(log->Contains("rest: back at the post"));
    EXPECT_NEAR(guard->GetPosition().x, -50.0f, 4.0f);
    (void)leftX;
}

// The action functions refuse what names no anchor or no job.
TEST_F(DemoLevelJobActions, ActionFunctionsRefuseWrongArguments)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(Eval("Level.StartHallWatch()"), "1");
    Frames(1);
    Run("JOB = AI.GetScriptJob('sentry') GUARD = AI.FindNPC('GRD2')");
    struct Case {
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"Job.TakeAnchor_Obj(JOB, nil)", "false"},
        {"Job.TakeAnchor_Obj(JOB, AI.GetActor(GUARD))", "false"},
        {"Job.TakeAnchor_Obj(GUARD, AI.FindAnchor('BNC1'))", "false"},
        {"Job.TakeAnchor_UID(JOB, nil)", "nil"},
        {"Job.TakeAnchor_UID(JOB, 'NONE')", "false"},
        {"Job.Action(GUARD, 'path{0, 0, 0}')", "nil"},
        {"Job.ResetActions(GUARD)", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    EXPECT_TRUE(log->Contains("Error: Can't find anchor <NONE>"));
    auto* job = dynamic_cast<BaseTaskScript*>(guard->GetTopTask());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetQueueLength(), 0);
    // A text that does not parse queues nothing.
    Run("Job.Action(JOB, 'path{')");
    EXPECT_EQ(job->GetQueueLength(), 0);
}

}  // namespace
