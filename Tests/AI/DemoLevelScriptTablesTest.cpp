// The "AI", "NPC" tables' functions on the demo level, through the level's
// script host with the real AI manager: each group's calls and what they
// change on the player model, the perception volumes, the disguise, the
// brains and their tasks; and a table of wrong arguments and stale handles
// that every function refuses.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIScript.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/AnimationConfigurator.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/tasks/FollowActorTask.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/PatrolTask.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/perception/SenseMachine.h"
#include "AI/framework/SoundSystem.h"
#include "AI/tactics/TacticalService.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "DemoLevelScriptFixture.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "StubBrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

using namespace Vask;

namespace {

// Each test starts with the same Lua globals, so a snippet can name an NPC without looking it up.
// GUARD, HALL and OFFICER are NPC handles for functions that take an NPC; ACTOR and PLAYER are
// entities for functions that take an entity. ACTOR is the entity behind GUARD, so the two stand
// for one soldier but are not interchangeable.
class DemoLevelScriptTables : public AITest::DemoLevelScriptFixture {
protected:
    // One step of a table: the code runs first, then the expression is evaluated and its result
    // compared as text, so "7", "true" and "nil" are all strings. Only pointers are held, so a
    // text built at run time must outlive the RunCases call or loop that reads it.
    struct Case {
        const char* code;
        const char* expression;
        const char* expected;
    };
    // The rows run in order on one Lua state. A later row may therefore read what an earlier one
    // left, such as the global K or a form just set, and moving rows can change their results. A
    // failed row doesn't stop the rest.
    void RunCases(const Case* cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            // An empty code text marks a row that only queries, so nothing is run before its
            // expression.
            if (*cases[i].code)
                Run(cases[i].code);
            // Eval puts "<error>" in its result variable before it evaluates, so an expression
            // that fails as it runs shows up as that text and not as the value of the row before.
            EXPECT_EQ(Eval(cases[i].expression), cases[i].expected) << cases[i].code << " / " << cases[i].expression;
        }
    }
    void SetUp() override
    {
        // The base must come first: it makes the script host, loads the level and runs a few
        // frames, and the lookups below need all three.
        AITest::DemoLevelScriptFixture::SetUp();
        Run("GUARD = AI.FindNPC('GRD1') HALL = AI.FindNPC('GRD2') OFFICER = AI.FindNPC('OFCR') "
            "PLAYER = AI.GetActor(nil) ACTOR = AI.GetActor(GUARD)");
        // Choosing the null table first makes the pointer a plain global, which the snippets can
        // then read by name.
        host->SetTable(nullptr);
        // This replaces the PLAYER the script has just set with the level's own player object, so
        // the scripts and the C++ checks speak of the same entity.
        host->SetPointer("PLAYER", level->GetPlayer());
    }
};

// The player model and the zones, set by the script and read back by the
// script and by the model itself.
TEST_F(DemoLevelScriptTables, ThePlayerModelAndTheZones)
{
    AIPlayer* player = manager->GetAIPlayer();
    ASSERT_NE(player, nullptr);
    auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    ASSERT_NE(zones, nullptr);
    // Order matters in the form rows: 'Nope' follows 'Officer' and reads back nil, so an unknown
    // name clears the player's form instead of keeping the last one. AI.SetForm on an NPC does the
    // opposite and keeps the old form. Likewise the zone is set to OUT1 before nil clears it, and
    // Gate is left enabled for the visit at the end of the test.
    const Case cases[] = {
        {"AI.SetPlayerForm('Officer')", "AI.GetPlayerForm()", "Officer"},
        {"AI.SetPlayerForm('Nope')", "AI.GetPlayerForm()", "nil"},
        {"", "AI.GetFormToolTipId('Soldier')", "FSOL"},
        {"", "AI.GetFormToolTipId('Guard')", "nil"},
        {"", "AI.GetFormToolTipId('Nope')", "nil"},
        {"AI.SetPlayerOutdoorZone('OUT1')", "AI.GetPlayerOutdoorZone()", "OUT1"},
        {"AI.SetPlayerOutdoorZone(nil)", "AI.GetPlayerOutdoorZone()", "nil"},
        {"AI.EnableZone('Gate', false)", "AI.IsZoneEnabled('Gate')", "false"},
        {"AI.EnableZone('Gate', true)", "AI.IsZoneEnabled('Gate')", "true"},
        {"", "AI.IsZoneEnabled('Nope')", "nil"},
        {"", "type(AI.GetPlayerPrevRoom())", "number"},
        {"", "AI.GetPrimaryPlayerZone(STALE)", "nil"},
    };
    RunCases(cases, std::size(cases));

    Run("AI.SetPlayerDefaultForm('Civil')");
    // The script gives a form's name while the model keeps its index, so the expected value is
    // looked up in the zone manager.
    EXPECT_EQ(player->GetDefaultFormIndex(), zones->FindForm("Civil"));
    Run("AI.SetPlayerCamouflageState(true)");
    // The flag shows that the state was forced by the script, the next check that the forced state
    // decides what the player model answers.
    EXPECT_TRUE(player->GetPlayerFlags() & PLAYER_CAMOUFLAGE_FORCED);
    EXPECT_TRUE(player->IsCamouflaged());
    Run("AI.SetPlayerCamouflageState(false)");
    EXPECT_FALSE(player->IsCamouflaged());
    // The three numbers are x, y and z, so the y read back is 2.
    Run("AI.EnableCustomGrenadePosition(true, 1, 2, 3)");
    ASSERT_NE(player->GetCustomGrenadePosition(), nullptr);
    EXPECT_FLOAT_EQ(player->GetCustomGrenadePosition()->y, 2.0f);
    // Without coordinates the player's own position is taken. No frame runs before the comparison,
    // so he can't have moved in between.
    Run("AI.EnableCustomGrenadePosition(true)");
    ASSERT_NE(player->GetCustomGrenadePosition(), nullptr);
    EXPECT_FLOAT_EQ(player->GetCustomGrenadePosition()->x, player->GetPosition().x);
    // Switching it off removes the position altogether: the getter gives null, not the last point.
    Run("AI.EnableCustomGrenadePosition(false)");
    EXPECT_EQ(player->GetCustomGrenadePosition(), nullptr);
    // The hall guard must really be in a room here; otherwise the next call would pass nil and the
    // check after it would say nothing about a room being stored.
    ASSERT_NE(Eval("AI.GetRoom(HALL)"), "nil");
    Run("AI.SetPlayerSoundRoomFriend(AI.GetRoom(HALL))");
    EXPECT_NE(player->GetSoundRoomFriend(), NoVisArea());
    // Called without an argument, the function resets the friend room to the "no area" value.
    Run("AI.SetPlayerSoundRoomFriend()");
    EXPECT_EQ(player->GetSoundRoomFriend(), NoVisArea());

    // A script's visit of the gate makes it the player's zone.
    Run("AI.OnPlayerEnterZone('Gate', 'SCR1')");
    // A frame runs between the reported visit and the query, so the manager's update can take the
    // visit in.
    Frames(1);
    EXPECT_EQ(Eval("AI.GetPrimaryPlayerZone()"), "Gate");
    // The visit is ended under the same name, 'SCR1', that began it.
    Run("AI.OnPlayerLeaveZone('Gate', 'SCR1')");
}

// The scripts' perception volumes land in the sense machine and the vision
// analyzer, and go again by their ids.
TEST_F(DemoLevelScriptTables, ThePerceptionVolumesComeAndGoByTheirIds)
{
    SenseMachine* senses = manager->GetSenseMachine();
    ASSERT_NE(senses, nullptr);
    auto* vision = manager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER);
    ASSERT_NE(vision, nullptr);
    // The level may have custom objects of its own, so their count is compared with this starting
    // value. The other lists are compared with plain 1 and 0, which holds only while the demo
    // level brings none of its own.
    const int32_t custom = senses->GetCustomObjects().Count();
    // Eight calls give seven entries: the fader with the seven-letter id is refused. CO1 stands at
    // a point and CO2 is tied to an entity, and both count as custom objects. The mirror's
    // direction goes in as (0, 0, 2), of length 2, so it should come out with z = 1.
    Run("AI.AddHideBodyBox(-1, -1, -1, 1, 1, 1, 'HB1') "
        "AI.AddBlockVisionBox(-1, -1, -1, 1, 1, 1, 'BV1', 0.25, 0.5) "
        "AI.AddCustomVisionZone(0.3, -1, -1, -1, 1, 1, 1, 'CV1') "
        "AI.AddMirror('MR1', 0, 10, 0, 0, 0, 2) "
        "AI.AddSoundFader('SF1', nil, 0, 0, 0, 50, 0.5) "
        "AI.AddSoundFader('TOOLONG', nil, 0, 0, 0, 50, 0.5) "
        "AI.AddCustomObject('CO1', 5, 0, 5, false) "
        "AI.AddCustomObject('CO2', ACTOR)");
    ASSERT_EQ(senses->GetHideBodyBoxes().Count(), 1);
    ASSERT_EQ(senses->GetBlockVisionBoxes().Count(), 1);
    ASSERT_EQ(vision->GetZones().Count(), 1);
    // This has to be an ASSERT, because the direction check below reads element 0 of the list.
    ASSERT_EQ(senses->GetMirrors().Count(), 1);
    // A fader's id is a text of at most four letters.
    ASSERT_EQ(senses->GetSoundFaders().Count(), 1);
    EXPECT_EQ(senses->GetCustomObjects().Count(), custom + 2);
    // The mirror's normal comes normalised.
    EXPECT_FLOAT_EQ(senses->GetMirrors()[0].direction.z, 1.0f);
    // Each kind has its own remove function, called with the id given when the entry was added;
    // afterwards each list must be back at its starting count.
    Run("AI.RemoveHideBodyBox('HB1') AI.RemoveBlockVisionBox('BV1') AI.RemoveCustomVisionZone('CV1') "
        "AI.RemoveMirror('MR1') AI.RemoveSoundFader('SF1') AI.RemoveCustomObject('CO1') AI.RemoveCustomObject('CO2')");
    EXPECT_EQ(senses->GetHideBodyBoxes().Count(), 0);
    EXPECT_EQ(senses->GetBlockVisionBoxes().Count(), 0);
    EXPECT_EQ(vision->GetZones().Count(), 0);
    EXPECT_EQ(senses->GetMirrors().Count(), 0);
    EXPECT_EQ(senses->GetSoundFaders().Count(), 0);
    EXPECT_EQ(senses->GetCustomObjects().Count(), custom);

    // The function takes an entity, hence ACTOR and not GUARD, and the sense machine then holds
    // that same game entity. Passing nil ends the watch.
    Run("AI.SetWatchActor(ACTOR)");
    EXPECT_EQ(senses->GetWatchActor(), Brain("Guard1")->GetGameEntity());
    Run("AI.SetWatchActor(nil)");
    EXPECT_EQ(senses->GetWatchActor(), nullptr);
}

// The disguise's switches and the level-wide decamouflage stimulus.
TEST_F(DemoLevelScriptTables, TheDisguiseFromTheScript)
{
    auto* disguise = manager->GetComponentAs<CamouflageAnalyzer>(AI_CAMOUFLAGE_ANALYZER);
    ASSERT_NE(disguise, nullptr);
    AIPlayer* player = manager->GetAIPlayer();
    Run("AI.DisableDecamouflageMethod(AI.METHOD_RUNNING, -1)");
    // 25 is the analyzer's index for what the script calls AI.METHOD_RUNNING; the two must stay in
    // step.
    EXPECT_TRUE(disguise->IsMethodDisabled(25));
    Run("AI.EnableDecamouflageMethod(AI.METHOD_RUNNING)");
    EXPECT_FALSE(disguise->IsMethodDisabled(25));
    Run("AI.SetCustomNearOfficerRadius(10, 20)");
    // Both start at zero, so values left unfilled by the getter would fail the comparisons below.
    float critic = 0.0f;
    float potential = 0.0f;
    ASSERT_TRUE(disguise->GetCustomNearOfficerRadius(&critic, &potential));
    EXPECT_FLOAT_EQ(critic, 10.0f);
    EXPECT_FLOAT_EQ(potential, 20.0f);
    // Here the NPC is named by a target kind and its four-letter id, while the next call takes the
    // handle; both must reach Guard1's brain.
    Run("AI.SetDecamouflageLevel(AI.AI_TARGET_UID, 'GRD1', 3)");
    EXPECT_EQ(Brain("Guard1")->Decamouflage().GetLevel(), 3);
    Run("AI.ChangeDecamouflageLevel(GUARD, 1)");
    // The level was 3 and the call passed 1: the result is 1 and not 4, so the "change" sets the
    // level and does not add to it.
    EXPECT_EQ(Brain("Guard1")->Decamouflage().GetLevel(), 1);

    // No record may exist beforehand, or the check after the start call would pass without it.
    ASSERT_FALSE(player->HasNoiseRecords());
    Run("AI.StartDecamouflage(10, 30, 0.5)");
    ASSERT_TRUE(player->HasNoiseRecords());
    Run("AI.StopDecamouflage()");
    EXPECT_FALSE(player->HasNoiseRecords());

    // The NPC reveals the player's form and counts a decamouflage, unless
    // told not to count.
    const int32_t before = manager->GetLevelInfo().statistics[AI_STAT_DECAMOUFLAGE];
    Run("AI.DecamouflagePlayer(GUARD)");
    EXPECT_EQ(manager->GetLevelInfo().statistics[AI_STAT_DECAMOUFLAGE], before + 1);
    Run("AI.DecamouflagePlayer(HALL, false)");
    // The total still shows only the guard's decamouflage: the hall guard's call passed false and
    // added nothing.
    EXPECT_EQ(manager->GetLevelInfo().statistics[AI_STAT_DECAMOUFLAGE], before + 1);

    // These calls give no result to compare, so the "0" expressions are fillers and the effect is
    // checked after the rows. The order counts: 2.5 is accepted, then 0.5 and -0.5 are refused, so
    // the coefficient must still be 2.5 at the end.
    const Case cases[] = {
        {"AI.SetDecamouflageTimeCoeff(GUARD, 0)", "0", "0"},
        {"AI.SetDecamouflageTimeCoeff(GUARD, 2.5)", "0", "0"},
        {"AI.SetDecamouflageTimeCoeff(GUARD, 0.5)", "0", "0"},
        {"AI.SetDecamouflageTimeCoeff(GUARD, -0.5)", "0", "0"},
    };
    RunCases(cases, std::size(cases));
    EXPECT_FLOAT_EQ(Brain("Guard1")->Decamouflage().GetTimeCoeff(), 2.5f);
    // The message prints the number with six decimals, so 0.5 has to be searched for as 0.500000.
    EXPECT_TRUE(log->Contains("Error: Can't set decamouflage time coeff 0.500000 to actor <Guard1>"));
    EXPECT_TRUE(log->Contains("Error: Can't set decamouflage time coeff -0.500000 to actor <Guard1>"));
}

// An NPC's memory records, threat, state, form, logic and tasks from the
// script.
TEST_F(DemoLevelScriptTables, AnNPCsMemoryStateAndLogic)
{
    NPCBrain* guard = Brain("Guard1");
    ASSERT_NE(guard, nullptr);
    // GetStoredCustom returns several values, gathered in the table K: the key, the object, a
    // float, the stored number, the executed flag, then x, y and z. For KEY1 that makes K[4] 7 and
    // K[6] to K[8] 1, 2, 3. Rows with empty code read the K of the row before them, so they must
    // stay in place. KEY2 is left stored on purpose: the ClearMemory check at the end of the test
    // needs it.
    const Case cases[] = {
        {"", "AI.GetClass(GUARD)", "enemy"},
        {"", "type(AI.GetDistanceToEntity(GUARD, AI.GetActor(HALL)))", "float"},
        {"AI.StoreCustom(GUARD, 'KEY1', nil, 7, 1, 2, 3) K = {AI.GetStoredCustom(GUARD, 'KEY1')}", "K[4]", "7"},
        {"", "K[1] .. ' ' .. tostring(K[2]) .. ' ' .. K[6] .. ' ' .. K[7] .. ' ' .. K[8]", "KEY1 nil 1 2 3"},
        {"", "type(K[3])", "float"},
        {"", "K[5]", "false"},
        {"AI.MarkCustomExecuted(GUARD, 'KEY1', true) K = {AI.GetStoredCustom(GUARD, 'KEY1')}", "K[5]", "true"},
        {"AI.ForgetCustom(GUARD, 'KEY1')", "AI.GetStoredCustom(GUARD, 'KEY1')", "nil"},
        // A record with an object wins over one without.
        {"AI.StoreCustom(GUARD, 'KEY2', nil, 2) AI.StoreCustom(GUARD, 'KEY2', ACTOR, 1) "
         "K = {AI.GetStoredCustom(GUARD, 'KEY2')}",
         "K[4]", "1"},
        {"", "K[2] == ACTOR", "true"},
        {"AI.SetScriptThreat(GUARD, 0.5)", "AI.GetScriptThreat(GUARD)", "0.5"},
        {"AI.SetForm(GUARD, 'Officer')", "AI.GetForm(GUARD)", "Officer"},
        {"AI.SetForm(GUARD, 'Nope')", "AI.GetForm(GUARD)", "Officer"},
        {"", "AI.ChangeLogic(GUARD, 'Nope')", "false"},
        {"", "AI.ChangeLogic(GUARD, 'Officer')", "true"},
        {"", "AI.ChangeLogic(GUARD, '')", "false"},
        {"", "AI.IsImportantTask(GUARD)", "false"},
        {"", "AI.IsUsingAnchor(GUARD, AI.FindAnchor('BNC1'))", "false"},
    };
    RunCases(cases, std::size(cases));
    EXPECT_TRUE(log->Contains("Can't find form: Nope"));
    EXPECT_TRUE(log->Contains("Warning. Can't find logic Nope"));
    // The refused change to '' came after the accepted one to 'Officer', so this also shows that a
    // refusal leaves the properties alone.
    EXPECT_EQ(guard->GetActorProperties(), manager->GetActorPropertiesList().Find("Officer"));

    Run("AI.SetupAlert(GUARD)");
    EXPECT_TRUE(guard->GetMemory()->GetAlertFlags() & 64);
    Run("AI.SetCustomViewDistanceAddition(GUARD, 12.5) AI.SetCustomGuarderBox(GUARD, true, 0, 0, 0, 4, 5, 6) "
        "AI.SetConfLogic(GUARD, 'talk') AI.SetAlertAnchor(GUARD, AI.FindAnchor('ALR1'))");
    // Kept by reference, so that the check after SetConfLogic(GUARD, nil) sees the live state; a
    // copy taken here would still say "talk".
    const NPCScriptState& state = guard->GetScriptState();
    EXPECT_FLOAT_EQ(guard->Sight().GetField().GetDistanceAddition(), 12.5f);
    EXPECT_TRUE(guard->GetModeFlags() & MODE_CUSTOM_GUARD_BOX);
    // The box was given as corners (0, 0, 0) and (4, 5, 6), so the upper corner's z is the last
    // number, 6.
    EXPECT_FLOAT_EQ(guard->Guard().GetBox().max.z, 6.0f);
    EXPECT_EQ(state.conferenceLogic, String("talk"));
    EXPECT_EQ(guard->Alarm().GetAlertAnchor(), level->Markers().FindAnchorPointById(MakeFourCC("ALR1")));
    // A nil logic is stored as the empty string.
    Run("AI.SetConfLogic(GUARD, nil)");
    EXPECT_TRUE(state.conferenceLogic.IsEmpty());

    // A guard state in a room the world does not have stays off; outdoors
    // it holds.
    Run("AI.SetGuardState(GUARD, true, 1, 2, 3, 4, 'ROOM', false)");
    EXPECT_TRUE(log->Contains("WARNING!!! Room with uid: ROOM is not found in level"));
    EXPECT_FALSE(guard->GetBrainFlags() & NPC_GAME_FLAG_GUARD_STATE);
    // After the switch come the radius, the centre, the room and whether it is outdoors. So 1, 2,
    // 3, 4 means a radius of 1 around (2, 3, 4), which the radius and z checks below confirm.
    Run("AI.SetGuardState(GUARD, true, 1, 2, 3, 4, AI.GetRoom(HALL), false)");
    EXPECT_TRUE(guard->GetBrainFlags() & NPC_GAME_FLAG_GUARD_STATE);
    // Eval answers in text, so the brain's room number is turned into text as well.
    EXPECT_EQ(Eval("AI.GetRoom(HALL)"), std::to_string(guard->Guard().GetRoom()));
    EXPECT_FLOAT_EQ(guard->Guard().GetRadius(), 1.0f);
    EXPECT_FLOAT_EQ(guard->Guard().GetCentre().z, 4.0f);
    // With the outdoor argument true the id isn't refused for want of such a room, as 'ROOM' was
    // above; it is kept as its four-letter code.
    Run("AI.SetGuardState(GUARD, true, 1, 2, 3, 4, 'YARD', true)");
    // Comparing the masked flags with the whole mask demands both bits; a plain truth test would
    // pass with either one.
    EXPECT_EQ(guard->GetBrainFlags() & (NPC_GAME_FLAG_GUARD_STATE | NPC_GAME_FLAG_GUARD_OUTDOOR),
              NPC_GAME_FLAG_GUARD_STATE | NPC_GAME_FLAG_GUARD_OUTDOOR);
    EXPECT_EQ(guard->Guard().GetRoom(), static_cast<int32_t>(MakeFourCC("YARD")));
    Run("AI.SetGuardState(GUARD, false)");
    // Switching off must clear the outdoor bit too, so here neither bit of the mask may remain.
    EXPECT_FALSE(guard->GetBrainFlags() & (NPC_GAME_FLAG_GUARD_STATE | NPC_GAME_FLAG_GUARD_OUTDOOR));

    // Memory cleared: attention back to relaxed.
    guard->SetAttention(2, ATTENTION_REASON_FORCED);
    Run("AI.ClearMemory(GUARD)");
    EXPECT_EQ(guard->GetAttention(), 0);
    // KEY2 was stored by the rows above and never forgotten by name, so only the clearing can have
    // removed it.
    EXPECT_EQ(Eval("AI.GetStoredCustom(GUARD, 'KEY2')"), "nil");
    EXPECT_EQ(Eval("AI.GetStoredCustom(HALL, 'KEY2')"), "nil");
}

// The root jobs and the follow task started by the script, and the queries
// that read them.
TEST_F(DemoLevelScriptTables, PatrolFollowAndTheTaskQueries)
{
    NPCBrain* guard = Brain("Guard1");
    NPCBrain* hall = Brain("Guard2");
    StandWithoutGravity(guard);
    StandWithoutGravity(hall);
    Frames(2);
    // Patrol answers with a number, 1 for started and 0 for refused, while PatrolFollow and
    // FollowActor answer true or false.
    EXPECT_EQ(Eval("AI.Patrol(GUARD, 'YardRound', nil)"), "1");
    Frames(1);
    EXPECT_EQ(guard->GetCurrentTaskType(), TASK_PATROL);
    EXPECT_EQ(Eval("AI.Patrol(GUARD, 'NoSuchPath', nil)"), "0");
    // Following a patrol needs a leader; with nil in his place the call is refused even though the
    // path exists.
    EXPECT_EQ(Eval("AI.PatrolFollow(HALL, 'YardRound', nil, 0, -10, nil)"), "false");
    // The officer follows the patrolling guard at the offset the script
    // gives.
    EXPECT_EQ(Eval("AI.PatrolFollow(OFFICER, 'YardRound', GUARD, 5, -10, nil)"), "true");
    Frames(1);
    NPCBrain* officer = Brain("Officer");
    ASSERT_EQ(officer->GetCurrentTaskType(), TASK_PATROL);
    // Leading and following a patrol are the same task type, so the type alone can't show that the
    // officer follows. The commander does, hence the cast.
    auto* follower = dynamic_cast<TaskPatrol*>(officer->GetTopTask());
    ASSERT_NE(follower, nullptr);
    EXPECT_EQ(follower->GetCommander(), guard);
    // The leader keeps the place taken.
    ASSERT_GE(guard->Formation().GetTakenPlaces().Count(), 1);
    // The newest place is the last in the list, and the count check above keeps the index from
    // going below zero. The script's 5 and -10 become its x and z.
    const Vec3 place = guard->Formation().GetTakenPlaces()[guard->Formation().GetTakenPlaces().Count() - 1];
    EXPECT_FLOAT_EQ(place.x, 5.0f);
    EXPECT_FLOAT_EQ(place.z, -10.0f);
    EXPECT_EQ(Eval("AI.PatrolFollow(OFFICER, 'NoSuchPath', GUARD, 5, -10, nil)"), "false");
    EXPECT_TRUE(log->Contains("Error: Can't create path <NoSuchPath> for actor Officer"));

    // The hall guard follows the player; the queries see it.
    EXPECT_EQ(Eval("AI.GetFollowingPlayer()"), "nil");
    EXPECT_EQ(Eval("AI.FollowActor(HALL, PLAYER, 0, -20, nil)"), "true");
    Frames(1);
    // The rows below read this task, so the test stops here if it did not start.
    ASSERT_EQ(hall->GetCurrentTaskType(), TASK_FOLLOW_ACTOR);
    // The pause rows build on each other: off, switched on, read back as on. It stays on after the
    // table, which is why the follow state below is 1. The guard is patrolling, so there is no
    // follow task to pause and he answers false. A nil target and the follower himself are both
    // refused, and the queries after them still find the hall guard busy.
    const Case cases[] = {
        {"", "AI.GetFollowingPlayer() == HALL", "true"},
        {"", "AI.IsFollowingActor(HALL, PLAYER)", "true"},
        {"", "AI.IsFollowingActor(HALL, ACTOR)", "false"},
        {"", "AI.IsFollowActorPause(HALL)", "false"},
        {"", "AI.EnableFollowActorPause(HALL, true)", "true"},
        {"", "AI.IsFollowActorPause(HALL)", "true"},
        {"", "AI.EnableFollowActorPause(GUARD, true)", "false"},
        {"", "AI.IsFollowActorPause(GUARD)", "false"},
        {"", "AI.FollowActor(HALL, nil, 0, 0, nil)", "false"},
        {"", "AI.FollowActor(HALL, AI.GetActor(HALL), 0, 0, nil)", "false"},
        {"", "AI.IsDefault(HALL)", "false"},
        {"", "AI.IsUtilTask(HALL)", "false"},
    };
    RunCases(cases, std::size(cases));
    // The manager's follow state: only a follow-actor task on top answers,
    // 1 while it waits.
    EXPECT_EQ(manager->GetFollowState(hall, TASK_FOLLOW_ACTOR), 1);
    Run("AI.EnableFollowActorPause(HALL, false)");
    // 0 means following and not paused; -1, in the checks below, means that the brain is null,
    // that another type was asked for, or that the top task is no follow task.
    EXPECT_EQ(manager->GetFollowState(hall, TASK_FOLLOW_ACTOR), 0);
    EXPECT_EQ(manager->GetFollowState(hall, TASK_PATROL), -1);
    EXPECT_EQ(manager->GetFollowState(guard, TASK_FOLLOW_ACTOR), -1) << "he patrols";
    EXPECT_EQ(manager->GetFollowState(nullptr, TASK_FOLLOW_ACTOR), -1);

    // The fail timer ends the follow task after its time.
    Run("AI.ActivateFailTimer(HALL, 0.5)");
    // The frames together must last longer than the timer's 0.5, or the follow task would still be
    // on top.
    Frames(30);
    EXPECT_NE(hall->GetCurrentTaskType(), TASK_FOLLOW_ACTOR);

    // A search the script asks for, forced to the player's position.
    EXPECT_EQ(Eval("AI.SafeFind(OFFICER, true)"), "true");
    Frames(1);
    EXPECT_EQ(Brain("Officer")->GetCurrentTaskType(), TASK_FIND_PLAYER);
    EXPECT_EQ(Eval("AI.SafeFind(nil, true)"), "false");
}

// The rest of the manager's table: body, sound, tactics, anchors.
TEST_F(DemoLevelScriptTables, TheManagersOtherServices)
{
    AnchorManager* anchors = manager->GetAnchorManager();
    AIAnchorPoint* bench = level->Markers().FindAnchorPointById(MakeFourCC("BNC1"));
    ASSERT_NE(bench, nullptr);
    // The lookup and its reverse must agree first, since the calls below pass the anchor only as a
    // script handle.
    ASSERT_EQ(Eval("AI.GetAnchorUniqueId(AI.FindAnchor('BNC1'))"), "BNC1");
    Run("AI.EnableRandomIdleAnchor(AI.FindAnchor('BNC1'), false)");
    EXPECT_TRUE(anchors->IsRandomIdleDisabled(bench));
    Run("AI.EnableRandomIdleAnchor(AI.FindAnchor('BNC1'), true)");
    EXPECT_FALSE(anchors->IsRandomIdleDisabled(bench));

    auto* tactics = manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE);
    ASSERT_NE(tactics, nullptr);
    // The cinematic stop-move event's state ends; any other pair does
    // nothing.
    tactics->SetState(4, 5.0f);
    // The timer is read through this pointer in the checks that follow, so the state must exist.
    ASSERT_NE(tactics->GetState(4), nullptr);
    Run("AI.SetState('other', 'pair')");
    EXPECT_TRUE(tactics->GetState(4)->timer.IsRunning());
    // The script names state 4 by this pair of texts. Only the timer stops; the entry stays and
    // can still be read afterwards.
    Run("AI.SetState('DISABLE_CIN_EVENT', 'event_show_stop_move')");
    EXPECT_FALSE(tactics->GetState(4)->timer.IsRunning());

    const float coeff = GetActorSettings().alertTimeCoeff;
    // The coefficient comes from the settings, so the test holds when they change. It is written
    // into the Lua text with six decimals, so the comparison needs a value that survives this, as
    // 1.5 does in the form 1.500000.
    const std::string transform = "AI.TransformAlertTime(10) == 10 * " + std::to_string(coeff);
    // HasPlayerInfo takes an NPC handle, 'all' or a form's name: a known form gives false here, an
    // unknown one nil and a log line. The sound goes from x = -50 to x = -40, a distance of 10,
    // which times 100 is the 1000 expected. With a range of 5 in place of 100 the same way gives
    // 5.
    const Case cases[] = {
        {"", "AI.Asc('num hitted npc at water')", "0"},
        {"", "AI.Asc('player has sniperrifle')", "false"},
        {"", "AI.Asc('something else')", "nil"},
        {"", "AI.HasPlayerInfo(GUARD, 'see')", "false"},
        {"", "AI.HasPlayerInfo('all', 'know')", "false"},
        {"", "AI.HasPlayerInfo('Soldier', 'missed')", "false"},
        {"", "AI.HasPlayerInfo('Nope', 'see')", "nil"},
        {"", "AI.GetDeadBodyInfo(ACTOR)", "nil"},
        // A live actor whose brain is up is no body to take away.
        {"", "AI.DisappearBody(ACTOR)", "false"},
        {"", "AI.DisappearBody(nil)", "false"},
        {"", transform.c_str(), "true"},
        // Within one room the way is straight; beyond the range it is the
        // range.
        {"", "floatToInt(AI.SoundDistance(-50, 0, -20, -40, 0, -20, 0.5, 100) * 100)", "1000"},
        {"", "AI.SoundDistance(-50, 0, -20, -40, 0, -20, 0.5, 5)", "5"},
    };
    // All these rows have empty code, so the loop only evaluates and skips RunCases.
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    EXPECT_TRUE(log->Contains("Warning: Can't find form: <Nope>. HasPlayerInfo"));
    Run("AI.SetSoundSystemFadeFactor(0, 1, 0.25)");
}

// A soldier who visits a body tells the level's script, with himself, the
// body and whether it is an accident's: once a body, and only while the
// manager's "notify_visited_body" is on (it is off at the start).
TEST_F(DemoLevelScriptTables, AVisitedBodyIsToldToTheLevelScriptWhileItsSwitchIsOn)
{
    NPCBrain* guard = Brain("Guard1");
    NPCBrain* fallen = Brain("Guard2");
    ASSERT_NE(guard, nullptr);
    ASSERT_NE(fallen, nullptr);
    // Guard2 is alive and merely plays the body: MarkBodyVisited is called directly, and the
    // accident flag is later set on his brain.
    BaseEntity* body = fallen->GetGameEntity();
    BaseEntity* other = Brain("Officer") ? Brain("Officer")->GetGameEntity() : nullptr;
    ASSERT_NE(body, nullptr);
    ASSERT_NE(other, nullptr);
    host->SetTable(nullptr);
    // Passing the entities as globals lets the script compare the callback's arguments with ==
    // instead of by name.
    host->SetPointer("BODY", body);
    host->SetPointer("OTHER", other);
    // The callback replaces nothing in the engine; it counts its calls and keeps the arguments of
    // the last one in globals for the checks.
    Run("VISITS = 0 function Level.OnNotifyVisitedBody(npc, body, accident) VISITS = VISITS + 1 "
        "VISITOR = npc VISITED = body ACCIDENT = accident end");
    // If the callback were not in place, VISITS would stay 0 as well and the check with the switch
    // off would prove nothing.
    ASSERT_EQ(Eval("type(Level.OnNotifyVisitedBody)"), "function");

    // The officer's entity is used here and not BODY, because a visit is remembered even while the
    // switch is off, and BODY must still be unvisited for the next step.
    guard->BodyWatch().MarkBodyVisited(other, 1);
    EXPECT_EQ(Eval("VISITS"), "0") << "the switch is off";
    // The switch governs only what the script is told: the manager records the visit either way.
    EXPECT_TRUE(manager->IsBodyVisited(other));
    Run("AI.Enable('notify_visited_body')");
    guard->BodyWatch().MarkBodyVisited(body, 1);
    const Case cases[] = {
        {"", "VISITS", "1"},
        {"", "VISITOR == GUARD", "true"},
        {"", "VISITED == BODY", "true"},
        {"", "ACCIDENT", "false"},
    };
    RunCases(cases, std::size(cases));
    // Visited again: the level heard of it already.
    guard->BodyWatch().MarkBodyVisited(body, 1);
    // The count stays at 1, so a repeated visit by the same soldier is not reported again.
    EXPECT_EQ(Eval("VISITS"), "1");
    // An accident's body, seen by another soldier.
    fallen->SetBrainFlag(F_ACCIDENT_BODY, true);
    Brain("Officer")->BodyWatch().MarkBodyVisited(body, 1);
    // The body is the same, but the visitor is another soldier and the accident flag is now on,
    // and the level is told a second time.
    EXPECT_EQ(Eval("VISITS"), "2");
    EXPECT_EQ(Eval("ACCIDENT"), "true");
    EXPECT_EQ(Eval("VISITOR == OFFICER"), "true");
    // The flag was put on a living guard for this test only, so it is taken off again.
    fallen->SetBrainFlag(F_ACCIDENT_BODY, false);
}

// The debug pages of the framework's parts list what the level gave them:
// the zones' switches and the forms' vision factors, the animations' flags,
// the registered wear forms, the anchor scripts, the head, the look tasks,
// the voices and the player's zones.
TEST_F(DemoLevelScriptTables, TheFrameworksDebugPagesListWhatTheLevelGaveThem)
{
    DebugOverlay overlay;
    // Collects the distinct lines of one group and checks each one's colour on the way. As a set
    // it drops repeats, so the counts below are 0 or 1 and a line drawn twice would not show.
    const auto texts = [&](const char* group) {
        std::set<std::string> found;
        for (const DebugLine& line : overlay.GetLines())
            if (line.group == group) {
                EXPECT_EQ(line.colour, 0xff000000u) << line.text;
                found.insert(line.text);
            }
        return found;
    };
    auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    auto* animations = manager->GetComponentAs<AnimationConfigurator>(AI_ANIMATION_CONFIGURATOR);
    auto* forms = manager->GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER);
    auto* player = dynamic_cast<AIPlayer*>(manager->GetPlayerModel());
    ASSERT_TRUE(zones && animations && forms && player && g_opAnchorScriptManager);
    // The pages share one overlay; the group name on each line keeps them apart when they are read
    // back.
    zones->DebugDump(overlay);
    animations->DebugDump(overlay);
    forms->DebugDump(overlay);
    g_opAnchorScriptManager->DebugDump(overlay);
    player->GetZoneVisitor().DebugDump(overlay);

    const std::set<std::string> zoneLines = texts("ZoneManager");
    for (const char* expected :
         {"Zones: 3", "Zones: Gate has priority 1", "Zone Gate has old stop move event",
          "Zone Gate has decamouflage coeff = 2.000000", "Zone House is indoor only",
          "Zone House has flag don't raise weapon", "Zone House has decamouflage coeff = 1.500000"})
        EXPECT_EQ(zoneLines.count(expected), 1u) << expected;
    // The number is taken from the manager, so adding a form to the level's data does not break
    // this check.
    EXPECT_EQ(zoneLines.count("Forms: " + std::to_string(zones->GetFormCount())), 1u);
    EXPECT_EQ(zoneLines.count("Zones: Yard has priority 0"), 0u) << "only priorities above 0";

    const std::set<std::string> animationLines = texts("AnimationConfigurator");
    for (const char* expected : {"Anim<ReadPaper>.ManualHead = true", "Anim<ReadPaper>.SmallVisionRadius = true",
                                 "Anim<Smoke>.SmallVisionRadius = true"})
        EXPECT_EQ(animationLines.count(expected), 1u) << expected;
    // Only flags that are set get a line: Smoke has the small vision radius but not the manual
    // head, so this line must be missing.
    EXPECT_EQ(animationLines.count("Anim<Smoke>.ManualHead = true"), 0u);
    EXPECT_EQ(animationLines.count("Anim<Relaxed_Talk_1>.ManualHead = true"), 0u);

    // The whole set is compared, so this page may hold nothing but the one count line.
    EXPECT_EQ(texts("WearFormManager"),
              std::set<std::string>{"Registered forms: " + std::to_string(forms->GetCount())});
    EXPECT_EQ(texts("AnchorScriptManager").count("objects: " + std::to_string(g_opAnchorScriptManager->GetCount())),
              1u);
    // A guard's head page.
    const HeadControl& head = Brain("Guard1")->GetController().head;
    head.Dump(overlay);
    const std::set<std::string> headLines = texts("Head info:");
    // The expected line is built from the live policy in upper-case hexadecimal, the way the page
    // prints it.
    char policy[32];
    std::snprintf(policy, sizeof(policy), "policy: %X", head.GetState().policy);
    EXPECT_EQ(headLines.count(policy), 1u) << policy;
    // The values after these labels vary, so only the beginning is compared: rfind(start, 0) can
    // match at position 0 only. Each label must appear on exactly one line.
    for (const char* start : {"rel angle: ", "pitch angle: ", "velocity: ", "max angle: ", "body angle: ", "tiredness: "})
        EXPECT_EQ(std::count_if(headLines.begin(), headLines.end(),
                                [&](const std::string& text) { return text.rfind(start, 0) == 0; }),
                  1)
            << start;
    // The look tasks' pages on the hall guard: the state and its time; the
    // door and static notes as they hold, and the nearest waypoint.
    NPCBrain* hall = Brain("Guard2");
    ASSERT_NE(hall->GetTasks().RunTask(TASK_LOOK_AROUND), -1);
    // No frame runs here, so the schedule is updated by hand to bring the new task to the top
    // before GetTopTask reads it.
    hall->GetTasks().UpdateSchedule();
    auto* around = dynamic_cast<TaskLookAround*>(hall->GetTopTask());
    ASSERT_NE(around, nullptr);
    around->Dump(overlay);
    // A task's page is grouped under its NPC's name, not under the task's.
    std::set<std::string> lookLines = texts("Guard2");
    EXPECT_EQ(lookLines.count(std::string("State: ") + TaskLookAround::StateName(around->GetState())), 1u);
    EXPECT_EQ(std::count_if(lookLines.begin(), lookLines.end(),
                            [](const std::string& text) { return text.rfind("time: ", 0) == 0; }),
              1);
    // The first look task has to go before the second is started, so that the top task read next
    // is the new one.
    hall->GetTasks().RemoveAll(true);
    ASSERT_NE(hall->GetTasks().RunTask(TASK_LOOK_PLAYER), -1);
    hall->GetTasks().UpdateSchedule();
    auto* watching = dynamic_cast<TaskLookPlayer*>(hall->GetTopTask());
    ASSERT_NE(watching, nullptr);
    // Both look pages use the group "Guard2". Without this the first page's "State: " and "time: "
    // lines would still be there and fail the loop below, which accepts no other lines.
    overlay.Clear();
    watching->Dump(overlay);
    lookLines = texts("Guard2");
    // Whether the guard stands near a door depends on the level, so the expected count follows the
    // task's own flag: one line when it is set, none when it is not.
    EXPECT_EQ(lookLines.count("TASK_LOOK_PLAYER F_NEAR_DOOR"),
              (watching->GetLookFlags() & TaskLookPlayer::F_NEAR_DOOR) ? 1u : 0u);
    EXPECT_EQ(lookLines.count("TASK_LOOK_PLAYER: can be touched by player"), watching->IsStatic() ? 1u : 0u);
    for (const std::string& text : lookLines)
        EXPECT_TRUE(text.rfind("TASK_LOOK_PLAYER", 0) == 0 || text.rfind("nearest waypoint: 0x", 0) == 0) << text;
    // The voices' page: its clock, the level's sample, the sample mask and
    // the conversation samples (no voice plays without a sound device).
    overlay.Clear();
    manager->GetSoundSystem()->DebugDump(overlay);
    const std::set<std::string> soundLines = texts("SoundSystem");
    EXPECT_EQ(soundLines.count("Sound data: 0xFFFFFFFF"), 1u);
    EXPECT_EQ(std::count_if(soundLines.begin(), soundLines.end(),
                            [](const std::string& text) { return text.rfind("Global timer: ", 0) == 0; }),
              1);
    for (const char* start : {"Level sample: ", "Custom samples: "})
        EXPECT_EQ(std::count_if(soundLines.begin(), soundLines.end(),
                                [&](const std::string& text) { return text.rfind(start, 0) == 0; }),
                  1)
            << start;
    // The visitor's page was already drawn once near the start of the test; clearing keeps those
    // lines out of the count.
    overlay.Clear();
    player->GetZoneVisitor().DebugDump(overlay);
    // One line per zone is expected. The set merges equal texts, so the count matches only if the
    // zones' lines differ from one another.
    size_t visiting = 0;
    for (const std::string& text : texts("ZoneVisitor"))
        visiting += text.rfind("Visiting zones ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(visiting, static_cast<size_t>(player->GetZoneVisitor().GetCurrentZones().Count()));
}

// The body's functions of the "NPC" table and the voice and node functions
// of "AI" on one guard.
TEST_F(DemoLevelScriptTables, TheBodyVoiceAndNodeOfAGuard)
{
    NPCBrain* guard = Brain("Guard1");
    // A reference to the live head state: it is taken before the script calls and read after them.
    const HeadState& head = guard->GetController().head.GetState();
    // The point and the entity are kept side by side: setting the entity second leaves the point's
    // y at 2.
    Run("NPC.SetHeadTarget(GUARD, 1, 2, 3) NPC.SetHeadTargetEntity(GUARD, AI.GetActor(HALL)) "
        "NPC.SetHeadScript(GUARD, 1)");
    EXPECT_FLOAT_EQ(head.targetPoint.y, 2.0f);
    EXPECT_EQ(head.targetEntity, Brain("Guard2")->GetGameEntity());
    EXPECT_EQ(head.scriptCurve, 1);
    const int32_t events = guard->GetEventCount();
    Run("NPC.DoDropItem(GUARD, true)");
    // Exactly one event may be added. The old count is then the index of the new event, which the
    // next line reads.
    ASSERT_EQ(guard->GetEventCount(), events + 1);
    EXPECT_EQ(guard->GetEvent(events), 0x701);
    // The two sides of the guard (at -100, 0, -30) are two strafe sides.
    const Case cases[] = {
        {"", "NPC.GetStrafePolicy(GUARD, -100, 0, -20) != NPC.GetStrafePolicy(GUARD, -100, 0, -40)", "true"},
        {"", "NPC.GetStrafePolicy(GUARD, -100, 0, -20) == NPC.STRAFE_POLICY_LEFT or "
             "NPC.GetStrafePolicy(GUARD, -100, 0, -20) == NPC.STRAFE_POLICY_RIGHT",
         "true"},
        {"", "NPC.GetMovePolicy(GUARD, -90, 0, -30) == NPC.MOVE_POLICY_WALK or "
             "NPC.GetMovePolicy(GUARD, -90, 0, -30) == NPC.MOVE_POLICY_WALK_BACKWARD or "
             "NPC.GetMovePolicy(GUARD, -90, 0, -30) == NPC.MOVE_POLICY_STRAFE",
         "true"},
        {"", "AI.FromNode(NODE) == GUARD", "true"},
    };
    // NODE is read by the last row of the table, so it must be set before the rows run. FromNode
    // has to give back the very handle that GUARD holds.
    host->SetTable(nullptr);
    host->SetPointer("NODE", guard->GetGameEntity()->GetNode());
    RunCases(cases, std::size(cases));

    SoundSystem* sounds = manager->GetSoundSystem();
    ASSERT_NE(sounds, nullptr);
    // Voice texts go through the brain's voice: "@" names a voice of the
    // map, "%" a level sample, anything else a conversation sample.
    Run("AI.SetVoiceTemplate(GUARD, 'Soldier')");
    ASSERT_NE(guard->Voice().GetTemplate(), nullptr);
    // The part after the colon does not belong to the name: the voice found is plain "Greeting".
    Run("AI.HandleVoice(GUARD, '@Greeting:1')");
    EXPECT_EQ(guard->Voice().GetLastAsked(), sounds->FindVoice("Greeting"));
    Run("AI.HandleVoice(GUARD, '@Alarm')");
    EXPECT_EQ(guard->Voice().GetLastAsked(), sounds->FindVoice("Alarm"));
    Run("AI.HandleVoice(GUARD, '%intro')");
    EXPECT_EQ(guard->Voice().GetLastAsked(), VOICE_LEVEL_SAMPLE);
    // The same word as '@Alarm' above, but without the sign it is a conversation sample and not
    // the map's voice.
    Run("AI.HandleVoice(GUARD, 'Alarm')");
    EXPECT_EQ(guard->Voice().GetLastAsked(), VOICE_CONFERENCE);
    // A map voice is asked for again, so the 53 checked next can only come from the custom call.
    Run("AI.HandleVoice(GUARD, '@Greeting')");
    Run("AI.HandleVoice(GUARD, AI.VOICE_CUSTOM, 'talk_01')");
    // 53 is the number behind AI.VOICE_CUSTOM; the sample's name goes in as a third argument.
    EXPECT_EQ(guard->Voice().GetLastAsked(), 53);
    Run("AI.HandleVoice(GUARD, '')");
    EXPECT_EQ(guard->Voice().GetLastAsked(), 53) << "nothing said: the last voice stays";
    Run("AI.SetVoiceTemplate(GUARD, 'NoSuchTemplate')");
    // An unknown template leaves the guard with none; he does not keep 'Soldier'.
    EXPECT_EQ(guard->Voice().GetTemplate(), nullptr);
}

// One NPC's behaviours switched by name, and the level's peaceful fight.
TEST_F(DemoLevelScriptTables, AnNPCsSwitchesByName)
{
    NPCBrain* guard = Brain("Guard1");
    const uint32_t before = guard->GetModeFlags();
    // A bit of 0 marks a row that must leave the mode flags exactly as they were; otherwise the
    // set member says how that bit must stand after the call.
    struct Switch {
        const char* code;
        uint32_t bit;
        bool set;
    };
    // Names match whatever their case, and with spaces or underscores, as 'body alert' and
    // 'BODY_ALERT' show. The sense of the bit differs: for body alert and npc_fire it is set when
    // the behaviour is disabled, for the attention and threat switches when it is enabled. A new
    // switch needs its row written accordingly.
    const Switch switches[] = {
        {"AI.Disable(GUARD, 'body alert')", 0x8, true},
        {"AI.Enable(GUARD, 'BODY_ALERT')", 0x8, false},
        {"AI.Disable(GUARD, 'npc_fire')", 0x400, true},
        {"AI.Enable(GUARD, 'notify attention change')", 0x200, true},
        {"AI.Disable(GUARD, 'notify_attention_change')", 0x200, false},
        {"AI.Enable(GUARD, 'threat_as_know_player')", 0x8000, true},
        {"AI.Enable(GUARD, 'no such switch')", 0, false},
        {"AI.Enable(STALE, 'simple_fight')", 0x800, false},
    };
    host->SetTable(nullptr);
    // An address that was never handed out as a handle. The last row uses it and must leave the
    // guard's 0x800 bit clear.
    host->SetPointer("STALE", reinterpret_cast<void*>(uintptr_t{0x7FFFFFF0}));
    for (const Switch& s : switches) {
        // Taken anew for each row, because the rows before it have already changed the flags.
        const uint32_t was = guard->GetModeFlags();
        Run(s.code);
        if (s.bit == 0)
            EXPECT_EQ(guard->GetModeFlags(), was) << s.code;
        else
            EXPECT_EQ((guard->GetModeFlags() & s.bit) != 0, s.set) << s.code;
    }
    Run("AI.Enable(GUARD, 'sleeping')");
    // Sleeping is kept in the brain flags, not in the mode flags that the table checks, so it is
    // tested apart.
    EXPECT_TRUE(guard->GetBrainFlags() & 0x8000000u);
    Run("AI.Disable(GUARD, 'sleeping')");
    EXPECT_FALSE(guard->GetBrainFlags() & 0x8000000u);
    // Every enabled NPC fights peacefully, and stops again.
    Run("AI.Enable('pacific_fight')");
    // 0x1c00 is three bits, 0x400, 0x800 and 0x1000, and all must be on. 0x400 is the one that
    // disabling npc_fire sets. The officer is checked because the rows above touched only the
    // guard.
    EXPECT_EQ(Brain("Officer")->GetModeFlags() & 0x1c00u, 0x1c00u);
    Run("AI.Disable('pacific_fight')");
    EXPECT_EQ(Brain("Officer")->GetModeFlags() & 0x1c00u, 0u);
    (void)before;
}

// Wrong arguments and handles that name nothing: every new function
// answers as for nil and leaves everything as it was.
TEST_F(DemoLevelScriptTables, WrongArgumentsAndStaleHandlesAreRefused)
{
    void* staleNpc = nullptr;
    {
        auto* brain = new AITest::StubBrain("gone");
        // The handle is made while the brain lives, and the brain is then deleted, so STALE is a
        // value that was once a true handle and now names nothing.
        staleNpc = ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, brain);
        delete brain;
    }
    host->SetTable(nullptr);
    host->SetPointer("STALE", staleNpc);
    // The manager is a live object but no entity, so this tests refusal by kind, where STALE tests
    // refusal by lifetime.
    host->SetPointer("NOT_AN_ENTITY", manager);
    // What a refusal gives depends on the function: an empty text for the class, 0 for Patrol,
    // false for most actions and nil for queries that have no answer. Rows with "0" run calls
    // without a result; what those must not have changed is checked below the table.
    const Case cases[] = {
        {"", "AI.GetClass(STALE)", ""},
        {"", "AI.GetDistanceToEntity(STALE, ACTOR)", "nil"},
        {"", "AI.GetDistanceToEntity(GUARD, NOT_AN_ENTITY)", "nil"},
        {"", "AI.GetStoredCustom(STALE, 'KEY1')", "nil"},
        {"", "AI.GetScriptThreat(STALE)", "nil"},
        {"", "AI.ChangeLogic(STALE, 'Officer')", "false"},
        {"", "AI.Patrol(STALE, 'YardRound', nil)", "0"},
        {"", "AI.FollowActor(STALE, PLAYER, 0, 0, nil)", "false"},
        {"", "AI.FollowActor(GUARD, NOT_AN_ENTITY, 0, 0, nil)", "false"},
        {"", "AI.IsFollowingActor(STALE, PLAYER)", "false"},
        {"", "AI.SafeFind(STALE)", "false"},
        {"", "AI.IsDefault(STALE)", "false"},
        {"", "AI.IsUsingAnchor(GUARD, ACTOR)", "false"},
        {"", "AI.HasPlayerInfo(STALE, 'see')", "nil"},
        {"", "AI.GetDeadBodyInfo(NOT_AN_ENTITY)", "nil"},
        {"", "AI.DisappearBody(NOT_AN_ENTITY)", "false"},
        {"", "AI.GetPrimaryPlayerZone(STALE)", "nil"},
        {"", "AI.FromNode(NOT_AN_ENTITY)", "nil"},
        {"", "NPC.GetStrafePolicy(STALE, 0, 0, 0)", "nil"},
        {"", "NPC.GetMovePolicy(STALE, 0, 0, 0)", "nil"},
        {"", "NPC.GetPickupItem(STALE)", "nil"},
        {"", "NPC.GetPickupItem(GUARD)", "nil"},
        {"NPC.SetHeadScript(GUARD, 5) NPC.SetBodyScript(GUARD, 1)", "0", "0"},
        {"AI.SetAlertAnchor(GUARD, ACTOR) AI.SetWatchActor(NOT_AN_ENTITY)", "0", "0"},
        {"NPC.DoCustomAnimation(GUARD, 100000) NPC.DoCustomAnimation(GUARD, -5)", "0", "0"},
        {"AI.EnableRandomIdleAnchor(ACTOR, false) AI.RegisterWearForm(ACTOR, 'Soldier')", "0", "0"},
        {"", "AI.GetFollowingPlayer()", "nil"},
        {"", "AI.FromNode(nil)", "nil"},
    };
    RunCases(cases, std::size(cases));
    // The message repeats the refused number and the allowed ones, so a script's author can find
    // the call from the log.
    EXPECT_TRUE(log->Contains("Script input error: NPC.SetHeadScript(5): lookups are 0 and 1"));
    EXPECT_TRUE(log->Contains("Script input error: NPC.SetBodyScript(1): the lookup is 0"));
    EXPECT_TRUE(log->Contains("Script input error: NPC.DoCustomAnimation(100000): no such animation"));
    // Each refused handle leaves its line.
    EXPECT_TRUE(log->Contains(" names no live NPC"));
    EXPECT_TRUE(log->Contains(" names no live entity"));
    // These three confirm that the refused calls left nothing behind: ACTOR is no anchor, and the
    // manager is no entity to watch.
    EXPECT_EQ(Brain("Guard1")->Alarm().GetAlertAnchor(), nullptr);
    EXPECT_EQ(manager->GetSenseMachine()->GetWatchActor(), nullptr);
    EXPECT_EQ(manager->GetAnchorManager()->GetRandomIdleDisabledCount(), 0);
    // The live ones still answer.
    EXPECT_EQ(Eval("NPC.GetStrafePolicy(GUARD, 0, 0, 0) != nil"), "true");
    EXPECT_EQ(Eval("AI.FromNode(nil) == nil"), "true");
}

}  // namespace
