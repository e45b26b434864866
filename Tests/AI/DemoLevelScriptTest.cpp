// The AI's script tables on the demo level as the game runs them: a script
// host with the script modules bound, the level's own tables registered
// before it loads, the real AI manager registering "AI" as it starts, and
// the NPC brains the game makes. The level's script (Demo.lua) answers the
// alarms; the hall guard's watch is the job "Jobs\sentry.lua".
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIScript.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/tasks/ScriptTask.h"
#include "AI/brain/Task.h"
#include "DemoLevelScriptFixture.h"
#include "Game/actors/BaseActor.h"
#include "Core/Random.h"
#include "Physics/ActorPhysics.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "SaveCompare.h"
#include "StubBrain.h"
#include "TranscriptFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

using namespace Vask;

namespace {

class DemoLevelScript : public AITest::DemoLevelScriptFixture {
protected:
    // The level's script starts the hall's watch with Guard2 standing on the
    // floor's height; the job is his task from the brain's next tick on.
    void StartHallWatch(NPCBrain** guard)
    {
        *guard = Brain("Guard2");
        ASSERT_NE(*guard, nullptr);
        StandWithoutGravity(*guard);
        ASSERT_EQ(Eval("Level.StartHallWatch()"), "1");
        Frames(1);
        ASSERT_EQ((*guard)->GetCurrentTaskType(), TASK_SCRIPT_DEFAULT);
    }
};

TEST_F(DemoLevelScript, AScriptRaisedAlarmReachesTheLevelsOnAlertAndEndsAfterItsTime)
{
    EXPECT_EQ(Eval("AI.IsLocalAlert(-1)"), "false");
    EXPECT_EQ(Eval("AI.IsGoingAlert(-1)"), "false");
    // The level's OnAlert takes the alarm: the group is alarmed for the
    // level's ALARM_SECONDS.
    EXPECT_EQ(Eval("AI.CallAlert(2)"), "true");
    EXPECT_TRUE(manager->IsLocalAlert(2));
    EXPECT_EQ(Eval("AI.IsLocalAlert(2)"), "true");
    EXPECT_EQ(Eval("AI.IsLocalAlert(-1)"), "true");
    EXPECT_EQ(Eval("AI.IsLocalAlert(1)"), "false");
    // A group already in alarm is not called again.
    EXPECT_EQ(Eval("AI.CallAlert(2)"), "false");
    // With alerts off nothing is raised, and the call still answers true.
    Run("AI.DisableAlert(true)");
    EXPECT_FALSE(manager->IsLocalAlert(2));
    EXPECT_EQ(Eval("AI.CallAlert(3)"), "true");
    EXPECT_FALSE(manager->IsLocalAlert(3));
    Run("AI.DisableAlert(false)");
    // Groups outside 0..254 are refused with a line, nothing else.
    EXPECT_EQ(Eval("AI.CallAlert(255)"), "false");
    EXPECT_TRUE(log->Contains("AI.CallAlert: alert group 255 is not in 0..254"));

    ASSERT_EQ(Eval("AI.CallAlert(2)"), "true");
    ASSERT_TRUE(manager->GetGroupAlertTimer(2)->IsRunning());
    EXPECT_FLOAT_EQ(manager->GetLevelInfo().groupAlertDurations[2], 30.0f);
    // Half a minute later the group stands down.
    for (int second = 0; second < 40 && manager->IsLocalAlert(2); ++second)
        Frames(30);
    EXPECT_FALSE(manager->GetGroupAlertTimer(2)->IsRunning());
}

// The guards may call the level's alarm themselves ("AI_CanCallAlert"):
// calm, they keep the silence, and their group's alarm, raised by the
// script, ends after its time. The hall guard who learns where the player
// is has a reason to hold the level alarmed, and the silence is broken
// until he forgets it.
TEST_F(DemoLevelScript, AGuardWhoMayCallTheAlarmBreaksTheSilenceOnlyWithAReason)
{
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall, nullptr);
    ASSERT_NE(hall->GetBrainFlags() & F_CALL_GLOBAL_ALERT, 0u);
    ASSERT_TRUE(manager->IsActive(hall));
    ASSERT_EQ(hall->GetAlertGroup(), 0);
    EXPECT_FALSE(hall->IsAlarmed());
    EXPECT_EQ(Eval("AI.IsSilence()"), "true");

    // The villager as a British soldier without disguise, whose place the
    // guard learns.
    static_cast<BaseActor*>(Object("Farmer"))->SetActorKind(ACTOR_NATION_BRITISH | ACTOR_TYPE_SOLDIER);
    const uint8_t open = 0;
    manager->GetAIPlayer()->SetCamouflageState(&open);
    hall->GetEnemyInformation().SetKnowPosition(false);
    ASSERT_TRUE(hall->KnowsPlayer());
    EXPECT_TRUE(hall->IsAlarmed());
    EXPECT_EQ(Eval("AI.IsSilence()"), "false");
    hall->GetEnemyInformation().Forget();
    EXPECT_FALSE(hall->IsAlarmed());
    EXPECT_EQ(Eval("AI.IsSilence()"), "true");

    ASSERT_EQ(Eval("AI.CallAlert(0)"), "true");
    ASSERT_TRUE(manager->GetGroupAlertTimer(0)->IsRunning());
    for (int second = 0; second < 40 && manager->GetGroupAlertTimer(0)->IsRunning(); ++second)
        Frames(30);
    EXPECT_FALSE(manager->GetGroupAlertTimer(0)->IsRunning());
}

TEST_F(DemoLevelScript, AJobScriptWalksTheHallGuardBetweenHisPosts)
{
    NPCBrain* guard = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartHallWatch(&guard));
    auto* job = dynamic_cast<BaseTaskScript*>(guard->GetTopTask());
    ASSERT_NE(job, nullptr);
    const std::string table = job->GetTableName();
    EXPECT_EQ(Eval(table + ".rounds"), "0");
    // The job finds itself by the id it gave itself, and its NPC.
    EXPECT_EQ(Eval("Job.GetNPC(AI.GetScriptJob('sentry')) == AI.FindNPC('GRD2')"), "true");
    EXPECT_EQ(Eval("AI.IsScriptTask(AI.FindNPC('GRD2'))"), "true");

    // Every half second: the top task, where the guard stands, the post he
    // heads for and the rounds he has walked.
    std::ostringstream transcript;
    transcript << "# The hall guard's watch (job Levels\\Demo\\Jobs\\sentry.lua), every half second:\n"
               << "# time, top task (12 the job, 19 a walk), x of the guard, post headed for, rounds walked\n";
    float farthest = guard->GetPosition().x;
    bool backHome = false;
    for (int frame = 1; frame <= 30 * 60 && !backHome; ++frame) {
        Frames(1);
        farthest = std::max(farthest, guard->GetPosition().x);
        backHome = Eval(table + ".rounds") == "2";
        if (frame % 15 == 0 || backHome) {
            char line[128];
            std::snprintf(line, sizeof(line), "%5.1f  task %2d  x %7.2f  post %s  rounds %s\n", now,
                          guard->GetCurrentTaskType(), guard->GetPosition().x, Eval(table + ".post").c_str(),
                          Eval(table + ".rounds").c_str());
            transcript << line;
        }
    }
    EXPECT_TRUE(backHome) << "rounds " << Eval(table + ".rounds");
    // He got to the kitchen's post, and came back to the hall's.
    EXPECT_GT(farthest, -25.0f);
    EXPECT_LT(guard->GetPosition().x, -44.0f);
    EXPECT_EQ(guard->GetCurrentTaskType(), TASK_SCRIPT_DEFAULT);

    AITest::ExpectTranscript("DemoSentryWatch.txt", transcript.str());
}

TEST_F(DemoLevelScript, AnAlarmEndsTheWatchThroughTheJobsOnAlert)
{
    NPCBrain* guard = Brain("Guard2");
    ASSERT_EQ(Eval("Level.StartHallWatch()"), "1");
    Frames(1);
    ASSERT_EQ(guard->GetCurrentTaskType(), TASK_SCRIPT_DEFAULT);
    Task* job = guard->GetTopTask();
    ASSERT_NE(job, nullptr);
    Run("JOB = AI.GetScriptJob('sentry')");
    job->OnAlert();
    // The job stopped itself from inside its own callback; the brain ends
    // it on its next tick, and its handle names nothing from then on.
    Frames(1);
    EXPECT_EQ(Eval("Job.GetNPC(JOB)"), "nil");
    EXPECT_NE(guard->GetCurrentTaskType(), TASK_SCRIPT_DEFAULT);
    EXPECT_EQ(Eval("AI.GetScriptJob('sentry')"), "nil");
}

// A job paused under another task is still the script's: "AI.GetScriptJob"
// finds it by its id and by its NPC, and "Job.Stop" ends that job, not the
// task on top of it.
TEST_F(DemoLevelScript, AJobPausedUnderAnotherTaskIsFoundAndStoppedItself)
{
    NPCBrain* guard = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartHallWatch(&guard));
    Task* job = guard->GetTopTask();
    // A walk to the kitchen's post, pushed on top of the job.
    ASSERT_TRUE(guard->RunMovePathTask(Vec3{-20.0f, 0.0f, -20.0f}));
    Frames(1);
    ASSERT_EQ(guard->GetCurrentTaskType(), TASK_MOVE_PATH);
    Task* walk = guard->GetTopTask();
    ASSERT_EQ(guard->GetTasks().FindScriptJob(nullptr), job);
    Run("JOB = AI.GetScriptJob('sentry') GUARD = AI.FindNPC('GRD2')");
    EXPECT_EQ(Eval("Job.GetNPC(JOB) == GUARD"), "true");
    EXPECT_EQ(Eval("AI.GetScriptJob(GUARD) == JOB"), "true");
    EXPECT_EQ(Eval("AI.GetScriptJob('watch')"), "nil");

    Run("Job.Stop(JOB)");
    Frames(1);
    EXPECT_EQ(guard->GetTopTask(), walk);
    EXPECT_EQ(guard->GetCurrentTaskType(), TASK_MOVE_PATH);
    EXPECT_EQ(guard->GetTasks().FindScriptJob(nullptr), nullptr);
    EXPECT_EQ(Eval("Job.GetNPC(JOB)"), "nil");
    EXPECT_EQ(Eval("AI.GetScriptJob('sentry')"), "nil");
    EXPECT_EQ(Eval("AI.GetScriptJob(GUARD)"), "nil");
    // A stale job stops nothing.
    Run("Job.Fail(JOB)");
    Frames(1);
    EXPECT_EQ(guard->GetTopTask(), walk);
}

// A handle a script kept past its object, or one of another kind, names
// nothing: every table refuses it as it refuses nil.
TEST_F(DemoLevelScript, StaleAndForeignHandlesAreRefused)
{
    ASSERT_EQ(Eval("Level.StartHallWatch()"), "1");
    Frames(1);
    Run("GUARD = AI.FindNPC('GRD2') JOB = AI.GetScriptJob('sentry') ACTOR = AI.GetActor(GUARD)");
    ASSERT_EQ(Eval("type(GUARD)"), "userdata");
    ASSERT_EQ(Eval("type(JOB)"), "userdata");
    // A brain that is gone, and a brain made after it at the same place.
    void* staleNpc = nullptr;
    {
        auto* brain = new AITest::StubBrain("gone");
        staleNpc = ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, brain);
        delete brain;
        auto* next = new AITest::StubBrain("next");
        EXPECT_NE(ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, next), staleNpc);
        delete next;
    }
    host->SetTable(nullptr);
    host->SetPointer("STALE_NPC", staleNpc);
    // A job that ended.
    Run("OLD_JOB = JOB Job.Stop(OLD_JOB)");
    Frames(1);
    // Something that is no entity at all.
    host->SetPointer("NOT_AN_ENTITY", manager);

    struct Case {
        const char* what;
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"stale NPC, AI module", "AI.GetAttention(STALE_NPC)", "nil"},
        {"stale NPC, AI actor", "AI.GetActor(STALE_NPC)", "nil"},
        {"stale NPC, NPC table", "NPC.GetPosition(STALE_NPC)", "nil"},
        {"stale NPC, stop task", "AI.StopTask(STALE_NPC)", "0"},
        {"stale NPC, manager table", "AI.SetJob(STALE_NPC, 'hall')", "false"},
        {"ended job, Job table", "Job.GetNPC(OLD_JOB)", "nil"},
        {"ended job, logic", "Job.Logic(OLD_JOB, 3)", "nil"},
        {"ended job, path", "AI.FindPath(OLD_JOB, 0, 0, 0)", "nil"},
        {"NPC handle as a job", "Job.GetNPC(GUARD)", "nil"},
        {"actor as an NPC", "AI.GetAttention(ACTOR)", "nil"},
        {"NPC handle as an actor", "AI.FromActor(GUARD)", "nil"},
        {"no entity as an actor", "AI.FromActor(NOT_AN_ENTITY)", "nil"},
        {"no entity as an anchor", "AI.GetAnchorPosition(NOT_AN_ENTITY)", "nil"},
        {"actor as an anchor", "AI.GetAnchorUniqueId(ACTOR)", "nil"},
        {"no entity as a door", "AI.RegisterClosedDoor(NOT_AN_ENTITY, true)", "nil"},
        {"live NPC still answers", "AI.GetAttention(GUARD)", "0"},
        {"live actor still answers", "AI.FromActor(ACTOR) == GUARD", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.what;
    EXPECT_FALSE(manager->IsDoorClosed(manager));
}

// The manager-wide helpers and switches through the level's own table.
TEST_F(DemoLevelScript, TheManagersSwitchesAndHelpers)
{
    struct Case {
        const char* code;
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"", "balance_distance(0, 0, 0, 3, 29, 4)", "5"},
        {"", "floatToInt(balance_distance(0, 0, 0, 3, 30, 4) * 100)", "3041"},
        {"", "AI.ToNumber('12')", "0"},
        {"", "AI.ToNumber(2.9)", "2"},
        {"", "AI.ToNumber(nil)", "nil"},
        {"", "random(1)", "0"},
        {"", "combine(1, 4, 16)", "21"},
        {"", "int2fourCC(fourCC2int('GRD2'))", "GRD2"},
        {"", "floatToInt(dir2angle(1, 0, 0))", "270"},
        {"AI.EnableFloorRiskTest(true)", "AI.IsStateLoading()", "false"},
        {"AI.Enable('GRENADES')", "type(AI.FindNPC('GRD1'))", "userdata"},
        {"", "AI.FindNPC('NONE')", "nil"},
        {"", "AI.RandomSample(0, 1, false)", "nil"},
        {"", "AI.RandomSample(3, 17, false)", "nil"},
        {"", "AI.GetAnchorUniqueId(nil)", "nil"},
        {"", "AI.CheckPoint(-50, 0, -20)", "true"},
        {"", "type(AI.GetReachablePoint(-50, 0, -20))", "float"},
        {"", "AI.IsSimpleWay(-50, 0, -20, -45, 0, -20)", "true"},
    };
    for (const Case& c : cases) {
        if (*c.code)
            Run(c.code);
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    }
    EXPECT_TRUE(manager->GetFlags() & 0x8);
    // "grenades" is a switch whose set flag means off.
    EXPECT_FALSE(manager->GetFlags() & 0x10);
    Run("AI.Disable('grenades')");
    EXPECT_TRUE(manager->GetFlags() & 0x10);
    // The first two names keep their case; the others take any.
    Run("AI.Enable('DECAMOUFLAGE_WATCH_ACTOR') AI.Enable('SUBORDINATE')");
    EXPECT_FALSE(manager->GetFlags() & 0x4);
    EXPECT_TRUE(log->Contains("Error: Can't identify command: DECAMOUFLAGE_WATCH_ACTOR "));
    EXPECT_TRUE(manager->GetFlags() & 0x200);

    // Three draws without repetition, then nothing; with reset a new round.
    Run("S = {} for i = 1, 3 do S[AI.RandomSample(3, 1, false)] = true end");
    EXPECT_EQ(Eval("S[1] and S[2] and S[3]"), "true");
    EXPECT_EQ(Eval("AI.RandomSample(3, 1, false)"), "nil");
    EXPECT_NE(Eval("AI.RandomSample(3, 1, true)"), "nil");
    EXPECT_EQ(manager->Samples().GetMask(1) & 0x7u, manager->Samples().GetMask(1));

    // The script's obstacle blocks the way and, removed, frees it again.
    Run("AI.AddScriptDynamicObstacle('BLK1', -48, -5, -25, -46, 20, -15)");
    EXPECT_EQ(Eval("AI.IsSimpleWay(-50, 0, -20, -45, 0, -20)"), "false");
    Run("AI.RemoveScriptDynamicObstacle('BLK1')");
    EXPECT_EQ(Eval("AI.IsSimpleWay(-50, 0, -20, -45, 0, -20)"), "true");
}

// A save taken while a group's alarm runs: the level loads it, the AI's
// archive of the loaded level is the saved one (its timers rebased to the
// new clock), and the alarm ends when its time is up, not before.
TEST_F(DemoLevelScript, ASaveTakenMidAlertLoadsAndTheAlarmRunsOn)
{
    ASSERT_EQ(Eval("AI.CallAlert(2)"), "true");
    Run("AI.RandomSample(4, 3, false) AI.SetTaskLimit(5, 7)");
    Frames(30 * 5);
    ASSERT_TRUE(manager->IsLocalAlert(2));
    const float elapsed = manager->GetGroupAlertTimer(2)->Elapsed();
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game));
    MemoryStreamWriter archive;
    ASSERT_TRUE(manager->Save(&archive));

    auto loaded = LoadSavedLevel(game.GetData(), now);
    ASSERT_NE(loaded, nullptr) << log->Text();
    auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->IsLocalAlert(2));
    EXPECT_EQ(again->GetTaskLimit(5), 7u);
    EXPECT_EQ(again->Samples().GetMask(3), manager->Samples().GetMask(3));
    // Until the first tick the loaded AI takes no save.
    EXPECT_TRUE(again->GetFlags() & AI_FLAG_JUST_LOADED);
    MemoryStreamWriter refused;
    EXPECT_FALSE(again->Save(&refused));
    // Rebased to the new clock, the archive is the one saved.
    again->RebaseLoadedTimers();
    again->SetFlags(AI_FLAG_JUST_LOADED, false);
    EXPECT_NEAR(again->GetGroupAlertTimer(2)->Elapsed(), elapsed, 1e-3f);
    MemoryStreamWriter rebased;
    ASSERT_TRUE(again->Save(&rebased));
    EXPECT_TRUE(AITest::SameSaveBesidesIds(archive.GetData(), rebased.GetData()));

    // The old level goes; the loaded one runs on from the save.
    level = std::move(loaded);
    manager = again;
    EXPECT_EQ(Eval("AI.IsLocalAlert(2)"), "true");
    int seconds = 0;
    for (; seconds < 40 && manager->IsLocalAlert(2); ++seconds)
        Frames(30);
    EXPECT_GE(seconds, 20);
    EXPECT_LE(seconds, 30);
}

// The archive's checks, on a level loaded from a save: an archive cut
// short, and one of a level with another number of brains, are refused
// with a line in the log; the whole archive loads.
TEST_F(DemoLevelScript, TheArchiveRefusesWhatDoesNotFitTheLevel)
{
    MemoryStreamWriter game;
    ASSERT_TRUE(level->SaveState(&game));
    MemoryStreamWriter archive;
    ASSERT_TRUE(manager->Save(&archive));
    const std::vector<uint8_t> bytes = archive.GetData();
    auto loaded = std::make_unique<Level>();
    {
        MemoryStreamReader reader(game.GetData());
        ASSERT_TRUE(loaded->LoadState(&reader)) << log->Text();
    }
    auto* again = dynamic_cast<AIManager*>(loaded->GetAIManager());
    ASSERT_NE(again, nullptr);
    for (size_t cut : {size_t{4}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 3}) {
        std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        MemoryStreamReader reader(shorter);
        EXPECT_FALSE(again->Load(&reader)) << cut;
    }
    EXPECT_TRUE(log->Contains("WARNING: Can't load the AI of the level"));
    // One brain more in the level than in the save.
    AIActor* extra = new AITest::StubBrain("extra");
    again->AddBrain(extra);
    {
        MemoryStreamReader reader(bytes);
        EXPECT_FALSE(again->Load(&reader));
        EXPECT_TRUE(log->Contains("WARNING: Can't load the AI of the level: Loaded object is incorrect"));
    }
    again->RemoveBrain(extra, extra);
    MemoryStreamReader reader(bytes);
    EXPECT_TRUE(again->Load(&reader)) << log->Text();
}

}  // namespace
