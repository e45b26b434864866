// The fighting tasks on real brains of a real AI manager: the smart fight's
// transition graphs (seeded proportions), its clamp of a bad difficulty
// level, the combat base's fire permission, the smart fight's stance,
// casual pause and its shooter aimed at with nowhere to go, and the saves
// of the smart fight, the follow-player task and the protective manoeuvre
// with their refusals.
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/framework/Archive.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/LogicManager.h"
#include "AI/navigation/NavArchive.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskFollowPlayer.h"
#include "AI/tasks/TaskProtectiveManouver.h"
#include "AI/tasks/TaskSmartFight.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Core/DebugOverlay.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Game/entity/BaseEntity.h"
#include "ScenarioCharacter.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// ---- the transition graphs ---------------------------------------------------------

struct GraphCase {
    int32_t level;
    int32_t state;
    uint32_t bits;
    std::map<int32_t, double> expected;  // next state -> share of the draws
};

TEST(FightTransitionGraph, SeededDrawsFollowTheWeightsOfEachLevel)
{
    const GraphCase cases[] = {
        // Only the player's aim: level 3 always leaves (0.98 + 0.1 > 1),
        // level 0 stays with the remaining 0.4.
        {3, TaskSmartFight::STATE_READY_STANCE, SITUATION_PLAYER_AIMING, {{12, 0.98 / 1.08}, {15, 0.1 / 1.08}}},
        {0, TaskSmartFight::STATE_READY_STANCE, SITUATION_PLAYER_AIMING, {{12, 0.5}, {15, 0.1}, {7, 0.4}}},
        {1, TaskSmartFight::STATE_READY_STANCE, SITUATION_PLAYER_AIMING, {{12, 0.8}, {15, 0.1}, {7, 0.1}}},
        // The weight-1 edge to THINK comes first.
        {2, TaskSmartFight::STATE_READY_STANCE, 0x13, {{15, 1.0}}},
        {2, TaskSmartFight::STATE_READY_STANCE, 0x0B, {{15, 1.0}}},
        // An empty magazine: a reload, kneeling at once from the shooting states.
        {1, TaskSmartFight::STATE_READY_STANCE, SITUATION_MAGAZINE_EMPTY, {{10, 0.5}, {11, 0.5}}},
        {1, TaskSmartFight::STATE_SHOOT, SITUATION_MAGAZINE_EMPTY | SITUATION_PLAYER_AIMING, {{11, 1.0}}},
        {1, TaskSmartFight::STATE_KNEEL_SHOOT, SITUATION_MAGAZINE_EMPTY, {{11, 1.0}}},
        {1, TaskSmartFight::STATE_RELOAD, 0, {{15, 0.3}, {12, 0.7}}},
        {1, TaskSmartFight::STATE_RELOAD, SITUATION_MAGAZINE_EMPTY, {{10, 1.0}}},
        {1, TaskSmartFight::STATE_RELOAD_KNEEL, 0x3F, {{11, 1.0}}},  // no edges
        // Nothing set, or the dynamic alert forbids: the state stays.
        {1, TaskSmartFight::STATE_READY_STANCE, 0, {{7, 1.0}}},
        {3, TaskSmartFight::STATE_READY_STANCE, SITUATION_PLAYER_AIMING | SITUATION_DYNAMIC_ALERT, {{7, 1.0}}},
        {1, TaskSmartFight::STATE_SHOOT, SITUATION_PLAYER_AIMING, {{12, 1.0}}},
        {1, TaskSmartFight::STATE_SHOOT, SITUATION_ALLY_IN_LINE, {{13, 0.25}, {8, 0.75}}},
        // The combat states the graph links.
        {1, TaskCombat::STATE_FIRE_FROM_POINT, SITUATION_MAGAZINE_EMPTY, {{2, 1.0}}},
        {1, TaskCombat::STATE_CONCEAL_ONESELF, SITUATION_MAGAZINE_EMPTY, {{3, 1.0}}},
        {1, TaskCombat::STATE_RELOAD_AT_FIRE_POSITION, 0, {{2, 1.0}}},
        {1, TaskCombat::STATE_RELOAD_AT_FIRE_POSITION, SITUATION_MAGAZINE_EMPTY, {{3, 1.0}}},
    };
    constexpr int DRAWS = 20000;
    SeedRandom(73);
    for (const GraphCase& c : cases) {
        std::map<int32_t, int> counts;
        for (int i = 0; i < DRAWS; ++i)
            ++counts[FightTransitionGraph::Get(c.level).Choose(c.state, c.bits)];
        for (const auto& [state, share] : c.expected)
            EXPECT_NEAR(counts[state] / static_cast<double>(DRAWS), share, 0.012)
                << "level " << c.level << " from " << c.state << " bits 0x" << std::hex << c.bits << std::dec << " to "
                << state;
        int total = 0;
        for (const auto& [state, share] : c.expected)
            total += counts[state];
        // A draw of exactly 0 takes no edge: the state stays (1 in 32768).
        EXPECT_LE(DRAWS - total, 3) << "a state outside the expected ones from " << c.state;
    }
}

TEST(FightTransitionGraph, ADifficultyOutsideTheGraphsIsClampedWithAWarning)
{
    AISettings settings;
    settings.UseDefaultsForMissing();
    g_opAISettings = &settings;
    VaskTest::LogCapture log;
    settings.GetActor()->difficultLevel = 2;
    EXPECT_EQ(FightTransitionGraph::CurrentLevel(), 2);
    settings.GetActor()->difficultLevel = 9;
    EXPECT_EQ(FightTransitionGraph::CurrentLevel(), 3);
    settings.GetActor()->difficultLevel = -4;
    EXPECT_EQ(FightTransitionGraph::CurrentLevel(), 0);
    EXPECT_TRUE(log.Contains("DifficultLevel 9 is not 0 to 3"));
    g_opAISettings = nullptr;
}

// ---- tasks on brains ------------------------------------------------------------

// A combat task whose state a test sets directly.
class OpenCombat final : public TaskCombat {
public:
    OpenCombat(NPCBrain* brain) : TaskCombat(brain, -1, TASK_SMART_FIGHT) {}
    void Release() override { delete this; }
    void Force(int32_t state) { m_iState = state; }
    using TaskCombat::MoveWith;
};

// A smart fight whose state a test sets directly.
class OpenSmartFight final : public TaskSmartFight {
public:
    OpenSmartFight(NPCBrain* brain) : TaskSmartFight(brain, -1, TASK_SMART_FIGHT) {}
    void Release() override { delete this; }
    void Force(int32_t state) { m_iState = state; }
    using TaskCombat::MoveWith;
    using TaskCombat::StandWith;
};

class FightTasks : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        settings.UseDefaultsForMissing();
        g_opAISettings = &settings;
        manager = std::make_unique<AIManager>(&level);
        manager->SetPlayerModel(&player);
        player.position = Vec3{0.0f, 0.0f, -60.0f};
    }
    void TearDown() override
    {
        for (NPCBrain* brain : brains)
            manager->RemoveBrain(brain, nullptr);
        manager.reset();
        g_opTaskTypeTable = nullptr;
        g_opAISettings = nullptr;
        AITest::AIClockTest::TearDown();
    }
    // A soldier with a pistol in his hands (slot 0), facing -z.
    NPCBrain& Add(const Vec3& at)
    {
        characters.push_back(std::make_unique<ScenarioCharacter>());
        ScenarioCharacter& ch = *characters.back();
        ch.position = at;
        ch.weaponInHands = 0;
        ch.raised = true;
        auto* brain = new NPCBrain(&ch, nullptr, "soldier");
        EXPECT_TRUE(brain->Init(manager.get(), static_cast<const CustomParams*>(nullptr)));
        manager->AddBrain(brain);
        brains.push_back(brain);
        return *brain;
    }
    void Seconds(NPCBrain& brain, float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.1f) {
            g_fAITime += 0.1f;
            brain.Tick();
            brain.BodyUpdate();
        }
    }
    template <typename T>
    T* Run(NPCBrain& brain, int32_t type)
    {
        EXPECT_NE(brain.GetTasks().RunTask(type), -1);
        brain.GetTasks().UpdateSchedule();
        return dynamic_cast<T*>(brain.GetTopTask());
    }
    static std::vector<uint8_t> Saved(Task& task)
    {
        MemoryStreamWriter writer;
        EXPECT_TRUE(task.Save(writer));
        return writer.GetData();
    }
    static bool LoadInto(Task& task, const std::vector<uint8_t>& bytes)
    {
        MemoryStreamReader reader(bytes);
        const bool loaded = task.Load(reader);
        AITimer::RebaseLoadedTimers();
        return loaded;
    }
    // The size of the task base's block of the task.
    static size_t BaseBlockSize(Task& task)
    {
        MemoryStreamWriter writer;
        ArchiveStream baseBlock = task.StreamOf(&writer, nullptr);
        EXPECT_TRUE(task.Task::Serialize(baseBlock));
        return writer.GetData().size();
    }

    AITest::RecordingLevel level;
    TaskTypeTable types;
    LogicManager logic;
    AISettings settings;
    ScenarioPlayer player;
    ScenarioCharacter playerBody;
    std::unique_ptr<AIManager> manager;
    std::vector<std::unique_ptr<ScenarioCharacter>> characters;
    std::vector<NPCBrain*> brains;
};

TEST_F(FightTasks, FirePermissionWhileThePlayerIsUnseenDependsOnTheCombatState)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    std::unique_ptr<OpenCombat> task(new OpenCombat(&brain));
    struct Case {
        int32_t state;
        bool seen;
        float since;
        bool allowed;
    };
    const Case cases[] = {
        {TaskCombat::STATE_CONCEAL_ONESELF, false, 14.9f, true},
        {TaskCombat::STATE_CONCEAL_ONESELF, false, 15.0f, false},
        {TaskCombat::STATE_OCCUPY_FIRE_PAUSE, false, 3.0f, true},
        {TaskCombat::STATE_ARRIVE_THROW_POINT, false, 1000.0f, true},
        {TaskCombat::STATE_THROW_GRENADE, false, 1000.0f, true},
        {TaskCombat::STATE_COMBAT_NONE, false, 0.0f, false},
        {TaskCombat::STATE_COMBAT_NONE, true, 0.0f, true},
    };
    for (const Case& c : cases) {
        task->Force(c.state);
        EXPECT_EQ(task->AllowFire(c.seen, c.since), c.allowed) << "state " << c.state << " since " << c.since;
    }
    // The fire states hold their firing position: by waypoint or within 5.
    task->Force(TaskCombat::STATE_FIRE_FROM_POINT);
    FiringPosition held;
    held.position = Vec3{10.0f, 0.0f, 10.0f};
    task->SetFirePosition(held, 0.0f);
    FiringPosition near = held;
    near.position.x += 4.9f;
    FiringPosition far = held;
    far.position.x += 5.0f;
    EXPECT_TRUE(task->IsEngagedWith(nullptr));
    EXPECT_TRUE(task->HoldsFiringPosition(&near));
    EXPECT_FALSE(task->HoldsFiringPosition(&far));
    task->Force(TaskCombat::STATE_ARRIVE_THROW_POINT);
    EXPECT_FALSE(task->IsEngagedWith(nullptr));
}

// The firing-position check asks the other brains whether their top task
// holds a position: one that a fighter holds is taken for the others, not
// for the fighter himself, and a place beyond it is free.
TEST_F(FightTasks, AFiringPositionAFighterHoldsIsTakenForTheOthers)
{
    NPCBrain& holder = Add({0.0f, 0.0f, 0.0f});
    NPCBrain& other = Add({50.0f, 0.0f, 0.0f});
    auto* checker = manager->GetComponentAs<FiringPositionChecker>(AI_FIRING_POSITION_CHECKER);
    ASSERT_NE(checker, nullptr);
    FiringPosition held;
    held.position = Vec3{10.0f, 0.0f, 10.0f};
    EXPECT_FALSE(checker->IsTaken(held, &other));
    auto* task = new OpenCombat(&holder);
    ASSERT_NE(holder.GetTasks().PushTask(TASK_SMART_FIGHT, task), -1);
    holder.GetTasks().UpdateSchedule();
    ASSERT_EQ(holder.GetTopTask(), task);
    task->Force(TaskCombat::STATE_FIRE_FROM_POINT);
    task->SetFirePosition(held, 0.0f);
    FiringPosition far = held;
    far.position.x += 5.0f;
    EXPECT_TRUE(checker->IsTaken(held, &other));
    EXPECT_FALSE(checker->IsTaken(held, &holder));
    EXPECT_FALSE(checker->IsTaken(far, &other));
}

TEST_F(FightTasks, WithNothingToDoTheSmartFightStandsReadyAndEndsAfterHalfASecondMore)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    EXPECT_EQ(fight->GetState(), TaskSmartFight::STATE_READY_STANCE);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_FIRE), FIRE_POLICY_READY_TO_FIRE);
    const uint32_t stance = brain.GetRequested(POLICY_KIND_STAND);
    EXPECT_TRUE(stance == STAND_POLICY_NORMAL || stance == STAND_POLICY_CROUCH);
    Seconds(brain, 1.3f);
    EXPECT_EQ(brain.GetCurrentTaskType(), TASK_SMART_FIGHT);
    Seconds(brain, 0.5f);
    EXPECT_NE(brain.GetCurrentTaskType(), TASK_SMART_FIGHT);
}

TEST_F(FightTasks, AnEmptyMagazineMakesTheFighterReloadAndTheReloadEndsByItsTime)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    characters.back()->loaded = false;
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    Seconds(brain, 0.1f);
    const int32_t state = fight->GetState();
    ASSERT_TRUE(state == TaskSmartFight::STATE_RELOAD || state == TaskSmartFight::STATE_RELOAD_KNEEL) << state;
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_STAND),
              state == TaskSmartFight::STATE_RELOAD ? STAND_POLICY_NORMAL : STAND_POLICY_KNEEL);
    EXPECT_TRUE(brain.GetFlags() & F_HOLD_RELOAD);
    EXPECT_FLOAT_EQ(fight->GetTimeLimit(state), 4.0f);  // a pistol
}

// The end of a move reaches the fight after the state that made the move
// is over (the stand of the next one waits on an event or the spacing of
// kind changes): a shooting fighter keeps shooting. Taken for the end of
// his own state it threw him back to his ready stance each frame, and his
// next choice to shoot met the same stale end again, his rifle silent.
TEST_F(FightTasks, AStaleMoveEndLeavesAShootingFighterShooting)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    const int32_t moving = fight->GetStateStamp();
    ASSERT_TRUE(fight->SetState(TaskSmartFight::STATE_SHOOT));
    brain.OnEvent(NPC_NOTIFY_FINISHED, 0, moving);
    EXPECT_EQ(fight->GetState(), TaskSmartFight::STATE_SHOOT);
}

// A way reported blocked sends the fight back to its ready stance, where it
// chooses again; a fighter on his way out to the firing step, or told to
// stand there while his body has yet to, takes it as any other does.
TEST_F(FightTasks, ABlockedWayToTheFiringStepSendsTheFightBackToItsReadyStance)
{
    const struct Case {
        const char* what;
        bool toldToStand;
    } cases[] = {{"on his way out to the step", false}, {"told to stand at the step", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
        auto* fight = new OpenSmartFight(&brain);
        brain.GetTasks().PushTask(TASK_SMART_FIGHT, fight);
        brain.GetTasks().UpdateSchedule();
        ASSERT_EQ(brain.GetTopTask(), fight);
        fight->Force(TaskCombat::STATE_FIRE_FROM_POINT);
        fight->MoveWith({MOVE_POLICY_RUN, FIRE_POLICY_AGGRESIVE, MOVETYPE_POLICY_ARRIVE});
        if (c.toldToStand)
            fight->StandWith({STAND_POLICY_NORMAL, BODY_POLICY_POSITION_FIRING, FIRE_POLICY_AGGRESIVE});
        brain.OnEvent(NPC_NOTIFY_WAY_BLOCKED, fight->GetTaskId(), fight->GetStateStamp());
        EXPECT_EQ(fight->GetState(), TaskSmartFight::STATE_READY_STANCE);
    }
}

// Aimed at by the player with no room to give way (the manager has no
// waypoints: no step leads anywhere), a shooting fighter goes on shooting.
// Sent to his ready stance by the escape that found nowhere to go, he chose
// to shoot again at once, and the next frame the player's aim sent him back:
// shooting and standing ready by turns each frame, he never fired.
TEST_F(FightTasks, AShooterAimedAtWithNoRoomToGiveWayGoesOnShooting)
{
    playerBody.weaponInHands = 1;
    playerBody.raised = true;
    manager->SetPlayerCharacter(&playerBody);
    NPCBrain& brain = Add({0.0f, 0.0f, -100.0f});  // the player at -60 looks down -z at him
    brain.GetEnemyInformation().SetLastPosition(player.position, {0.0f, 0.0f, 0.0f});
    brain.GetEnemyInformation().SetFlags(EI_KNOW_POSITION);
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    ASSERT_TRUE(fight->SetState(TaskSmartFight::STATE_SHOOT));
    ASSERT_TRUE(fight->GetSituationFlags() & SITUATION_PLAYER_AIMING);
    const int32_t stamp = fight->GetStateStamp();
    for (int frame = 1; frame <= 30; ++frame) {  // 3 s of the pistol's 5
        g_fAITime += 0.1f;
        fight->Update();
        ASSERT_EQ(fight->GetState(), TaskSmartFight::STATE_SHOOT) << "frame " << frame;
    }
    EXPECT_EQ(fight->GetStateStamp(), stamp) << "the shooting was never begun anew";
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_FIRE), FIRE_POLICY_AGGRESIVE);
    manager->SetPlayerCharacter(nullptr);
}

TEST_F(FightTasks, ACasualPauseComesOncePerTaskAndNeverWithoutAPauseTime)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    Seconds(brain, 0.1f);  // the firing range sees the pistol
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    EXPECT_FALSE(fight->CanCasualPause());  // the default time is 0
    settings.GetActor()->smartFightPistolTime = 2.0f;
    EXPECT_TRUE(fight->CanCasualPause());
    player.position = Vec3{0.0f, 0.0f, -150.0f};
    EXPECT_FALSE(fight->CanCasualPause());  // farther than 100
    player.position = Vec3{0.0f, 0.0f, -60.0f};
    Seconds(brain, 0.1f);
    EXPECT_EQ(fight->GetState(), TaskSmartFight::CASUAL_PAUSE);
    EXPECT_EQ(brain.Voice().GetLastAsked(), 16);
    EXPECT_TRUE(fight->GetFightFlags() & TaskSmartFight::FLAG_CASUAL_PAUSE_TAKEN);
    EXPECT_FALSE(fight->CanCasualPause());
    // The level's timer keeps a second fighter from pausing within 30 s.
    NPCBrain& other = Add({20.0f, 0.0f, 0.0f});
    Seconds(other, 0.1f);
    auto* second = Run<TaskSmartFight>(other, TASK_SMART_FIGHT);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->CanCasualPause());
    g_fAITime += 31.0f;
    EXPECT_TRUE(second->CanCasualPause());
}

TEST_F(FightTasks, TheSmartFightSaveRoundTripsAndRefusesABadState)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    settings.GetActor()->smartFightPistolTime = 2.0f;
    Seconds(brain, 0.5f);
    ASSERT_EQ(fight->GetState(), TaskSmartFight::CASUAL_PAUSE);
    const std::vector<uint8_t> bytes = Saved(*fight);

    std::unique_ptr<Task, void (*)(Task*)> copy(CreateTask(TASK_SMART_FIGHT, &brain, fight->GetTaskId()),
                                                [](Task* t) { t->Release(); });
    auto* loaded = dynamic_cast<TaskSmartFight*>(copy.get());
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(LoadInto(*loaded, bytes));
    EXPECT_EQ(loaded->GetState(), TaskSmartFight::CASUAL_PAUSE);
    EXPECT_EQ(loaded->GetFightFlags(), fight->GetFightFlags());
    EXPECT_FLOAT_EQ(loaded->GetStanceToggleChance(), fight->GetStanceToggleChance());
    EXPECT_EQ(loaded->GetPreferredStance(), fight->GetPreferredStance());
    EXPECT_EQ(loaded->GetExitTimer(TaskSmartFight::STATE_SHOOT).IsRunning(),
              fight->GetExitTimer(TaskSmartFight::STATE_SHOOT).IsRunning());
    EXPECT_EQ(Saved(*loaded).size(), bytes.size());

    // The combat state is the first value after the combat section's
    // version and mask; 17 and -1 are no states.
    const size_t at = BaseBlockSize(*fight) + 4;
    for (int32_t bad : {17, -1, 0x10000}) {
        std::vector<uint8_t> damaged = bytes;
        std::memcpy(damaged.data() + at, &bad, 4);
        std::unique_ptr<Task, void (*)(Task*)> other(CreateTask(TASK_SMART_FIGHT, &brain, fight->GetTaskId()),
                                                     [](Task* t) { t->Release(); });
        EXPECT_FALSE(LoadInto(*other, damaged)) << bad;
    }
    int32_t state16 = TaskSmartFight::CASUAL_PAUSE;
    std::vector<uint8_t> edge = bytes;
    std::memcpy(edge.data() + at, &state16, 4);
    EXPECT_TRUE(LoadInto(*loaded, edge));
    // A cut record fails.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
    EXPECT_FALSE(LoadInto(*loaded, cut));
}

TEST_F(FightTasks, ACombatRecordOfVersion4096LeavesThePauseTimerUnstarted)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    auto* fight = Run<TaskSmartFight>(brain, TASK_SMART_FIGHT);
    ASSERT_NE(fight, nullptr);
    const std::vector<uint8_t> bytes = Saved(*fight);
    const size_t base = BaseBlockSize(*fight);
    // The combat section written by hand with the pause timer (4097) must
    // be the task's own; without it and marked 4096 it is an old record.
    auto combat = [&](uint16_t version) {
        MemoryStreamWriter writer;
        Archive a(manager.get());
        a.Open(nullptr, &writer, version, 0);
        const int32_t state = fight->GetState();
        a.WriteInt(&state);
        AITimer idle;
        a.WriteTimer(&idle);
        a.WriteTimer(&idle);
        const float wait = fight->GetWaitTime();
        a.WriteFloat(&wait);
        a.WriteTimer(&idle);
        a.WriteTimer(&idle);
        const Vec3 zero{0.0f, 0.0f, 0.0f};
        a.WriteVector(&fight->GetThrowPoint());
        a.WriteVector(&zero);
        a.WriteVector(&fight->GetGrenadeTarget());
        a.WriteVector(&zero);
        a.WriteTimer(&idle);
        const int32_t none = -1;
        a.WriteInt(&none);
        const FiringPosition& p = fight->GetFirePosition();
        a.WriteVector(&p.position);
        a.WriteVector(&p.direction);
        a.WriteInt(&p.firingFlags);
        a.WriteVector(&p.side);
        a.WriteFloat(&p.angle);
        WriteWaypointRef(a, nullptr);
        const float cost = 0.0f;
        a.WriteFloat(&cost);
        if (version >= 4097) {
            AITimer pause;
            a.WriteTimer(&pause);
        }
        return writer.GetData();
    };
    // The smart fight's own section follows the combat section: its
    // version word 0x1003 begins right after the pause timer.
    // Running timers take more room than idle ones, so the section's end
    // is found by the version word near the hand-made section's length.
    EXPECT_FALSE(fight->GetPauseTimer().IsRunning());
    const size_t timer = combat(4097).size() - combat(4096).size();
    size_t length = 0;
    for (size_t at = base + combat(4097).size(); at + 4 <= bytes.size() && length == 0; ++at)
        if (bytes[at] == 0x03 && bytes[at + 1] == 0x10 && bytes[at + 2] == 0 && bytes[at + 3] == 0)
            length = at - base;
    ASSERT_NE(length, 0u);
    std::vector<uint8_t> old(bytes.begin(), bytes.begin() + static_cast<long>(base + length - timer));
    const uint16_t version = 4096;
    std::memcpy(old.data() + base, &version, 2);
    old.insert(old.end(), bytes.begin() + static_cast<long>(base + length), bytes.end());
    std::unique_ptr<Task, void (*)(Task*)> copy(CreateTask(TASK_SMART_FIGHT, &brain, fight->GetTaskId()),
                                                [](Task* t) { t->Release(); });
    auto* loaded = dynamic_cast<TaskSmartFight*>(copy.get());
    ASSERT_TRUE(LoadInto(*loaded, old));
    EXPECT_FALSE(loaded->GetPauseTimer().IsRunning());
    ASSERT_TRUE(LoadInto(*loaded, bytes));
}

TEST_F(FightTasks, TheFollowAndProtectiveSavesRoundTrip)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    brain.GetEnemyInformation().SetLastPosition({0.0f, 0.0f, -60.0f}, {0.0f, 0.0f, 0.0f});
    Seconds(brain, 0.1f);
    auto* follow = Run<TaskFollowPlayer>(brain, TASK_FOLLOW_PLAYER);
    ASSERT_NE(follow, nullptr);
    EXPECT_EQ(follow->GetWaitFlags(), TaskFollowPlayer::WAIT_PAUSES);  // a pistol: crouches 3 s
    EXPECT_FLOAT_EQ(follow->GetWaitDuration(), 3.0f);
    const std::vector<uint8_t> bytes = Saved(*follow);
    std::unique_ptr<Task, void (*)(Task*)> copy(CreateTask(TASK_FOLLOW_PLAYER, &brain, follow->GetTaskId()),
                                                [](Task* t) { t->Release(); });
    ASSERT_TRUE(LoadInto(*copy, bytes));
    auto* loaded = dynamic_cast<TaskFollowPlayer*>(copy.get());
    EXPECT_EQ(loaded->GetState(), follow->GetState());
    EXPECT_EQ(loaded->GetWaitFlags(), follow->GetWaitFlags());
    EXPECT_EQ(Saved(*loaded).size(), bytes.size());

    NPCBrain& other = Add({30.0f, 0.0f, 0.0f});
    AIMemoryRecord shot(TYPE_INFO_BULLET_EFFECT);
    other.GetMemory()->Store(TYPE_INFO_BULLET_EFFECT, 1, shot);
    auto* protect = Run<TaskProtectiveManouver>(other, TASK_PROTECTIVE_MANOEUVRE);
    ASSERT_NE(protect, nullptr);
    EXPECT_EQ(protect->GetDangerInfo(), PROTECT_GUNFIRE);
    EXPECT_TRUE(protect->GetTaskFlags() & TASK_FLAG_PROTECTIVE);
    // The shot that caused it is marked: it causes no second manoeuvre.
    AIMemoryRecord again;
    EXPECT_FALSE(other.GetMemory()->GetLastBulletEffect(&again));
    const std::vector<uint8_t> saved = Saved(*protect);
    std::unique_ptr<Task, void (*)(Task*)> back(CreateTask(TASK_PROTECTIVE_MANOEUVRE, &other, protect->GetTaskId()),
                                                [](Task* t) { t->Release(); });
    ASSERT_TRUE(LoadInto(*back, saved));
    auto* restored = dynamic_cast<TaskProtectiveManouver*>(back.get());
    EXPECT_EQ(restored->GetState(), protect->GetState());
    EXPECT_EQ(restored->GetDangerInfo(), PROTECT_GUNFIRE);
    EXPECT_EQ(Saved(*restored).size(), saved.size());
}

TEST_F(FightTasks, TheProtectiveManoeuvreLooksTowardsTheDangerOnlyWhenItHasADirection)
{
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    std::unique_ptr<Task, void (*)(Task*)> made(CreateTask(TASK_PROTECTIVE_MANOEUVRE, &brain, -1),
                                                [](Task* t) { t->Release(); });
    auto* task = dynamic_cast<TaskProtectiveManouver*>(made.get());
    ASSERT_NE(task, nullptr);
    brain.Senses().dangerPoint = Vec3{0.2f, 0.0f, 0.2f};  // closer than sqrt(0.1)
    task->SetState(TaskProtectiveManouver::STATE_LOOK_AROUND);
    EXPECT_NE(brain.GetRequested(POLICY_KIND_STAND), STAND_POLICY_CROUCH);
    brain.Senses().dangerPoint = Vec3{10.0f, 0.0f, 0.0f};
    task->SetState(TaskProtectiveManouver::STATE_LOOK_AROUND);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_STAND), STAND_POLICY_CROUCH);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_HEAD), HEAD_POLICY_FROM_SCRIPT);
}

TEST_F(FightTasks, TheFollowerWithoutAWayShootsFromWhereHeStandsAndWaitsCrouchingWhenTold)
{
    // A player whose position nobody knows: the follow fails at its start.
    NPCBrain& lost = Add({0.0f, 0.0f, 0.0f});
    lost.GetTasks().RunTask(TASK_FOLLOW_PLAYER);
    lost.GetTasks().UpdateSchedule();
    Seconds(lost, 0.2f);
    EXPECT_NE(lost.GetCurrentTaskType(), TASK_FOLLOW_PLAYER);

    // The manager has no waypoints: no way to the follow point, so the
    // soldier shoots from where he stands and gives up after 5 s.
    NPCBrain& brain = Add({30.0f, 0.0f, 0.0f});
    brain.GetEnemyInformation().SetLastPosition(player.position, {0.0f, 0.0f, 0.0f});
    Seconds(brain, 0.1f);
    auto* follow = Run<TaskFollowPlayer>(brain, TASK_FOLLOW_PLAYER);
    ASSERT_NE(follow, nullptr);
    Seconds(brain, 0.3f);
    EXPECT_EQ(follow->GetState(), TaskFollowPlayer::STATE_ONLY_FIRE);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_FIRE), FIRE_POLICY_AGGRESIVE);

    // Told to wait, a pistol soldier crouches for 3 s, then looks for a
    // new follow point.
    follow->OnMoveNotice();
    EXPECT_EQ(follow->GetState(), TaskFollowPlayer::STATE_WAIT);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_STAND), STAND_POLICY_CROUCH);
    Seconds(brain, 2.8f);
    EXPECT_EQ(follow->GetState(), TaskFollowPlayer::STATE_WAIT);
    Seconds(brain, 0.5f);
    EXPECT_NE(follow->GetState(), TaskFollowPlayer::STATE_WAIT);
    Seconds(brain, 5.5f);
    EXPECT_NE(brain.GetCurrentTaskType(), TASK_FOLLOW_PLAYER);
}

TEST_F(FightTasks, HalfTheHornWaitsPlayAPassOverAnimationAfterOneAndAHalfToThreeAndAHalfSeconds)
{
    // The player sits in a car that honks at the guard.
    class CarPlayer final : public ScenarioPlayer {
    public:
        BaseEntity* GetVehicle() const override { return car; }
        BaseEntity* car = nullptr;
    };
    CarPlayer driver;
    BaseEntity car;
    driver.car = &car;
    driver.position = Vec3{0.0f, 0.0f, -30.0f};
    manager->SetPlayerModel(&driver);
    NPCBrain& brain = Add({0.0f, 0.0f, 0.0f});
    std::unique_ptr<Task, void (*)(Task*)> made(CreateTask(TASK_PROTECTIVE_MANOEUVRE, &brain, -1),
                                                [](Task* t) { t->Release(); });
    auto* task = dynamic_cast<TaskProtectiveManouver*>(made.get());
    ASSERT_NE(task, nullptr);
    SeedRandom(5);
    int played = 0;
    constexpr int WAITS = 2000;
    for (int i = 0; i < WAITS; ++i) {
        task->SetState(TaskProtectiveManouver::STATE_WAIT_HORN);
        ASSERT_EQ(task->GetState(), TaskProtectiveManouver::STATE_WAIT_HORN);
        if (task->GetHornReaction() == -1)
            continue;
        ++played;
        EXPECT_GE(task->GetHornDelay(), 1.5f);
        EXPECT_LE(task->GetHornDelay(), 3.5f);
    }
    EXPECT_NEAR(played / static_cast<double>(WAITS), 0.5, 0.04);
    EXPECT_EQ(brain.GetRequested(POLICY_KIND_HEAD), HEAD_POLICY_FROM_PLAYER);
    manager->SetPlayerModel(&player);
}

// Each fighting and alarm task shows itself on its NPC's debug page, under
// the brain's own lines; the page takes no random number.
TEST_F(FightTasks, EachTaskOnTopShowsItsStateOnTheNPCsDebugPage)
{
    settings.GetActor()->smartFightPistolTime = 2.0f;
    struct Case {
        int32_t type;
        std::vector<std::string> lines;  // "group: text", each found on the page
    };
    const Case cases[] = {
        {TASK_SMART_FIGHT,
         {"TaskSmartFight: STATE_READY_STANCE", "TaskSmartFight: can STATE_SHOOT", "TaskSmartFight: can CASUAL_PAUSE",
          "TaskCombat: STATE_READY_STANCE", "TaskCombat: can occupy timer is not active"}},
        {TASK_FOLLOW_PLAYER,
         {"TaskCombat: STATE_IDLE", " TASK_FOLLOW_PLAYER: : STATE_IDLE", " TASK_FOLLOW_PLAYER: : timer: "}},
        {TASK_PROTECTIVE_MANOEUVRE,
         // No waypoints, no escape point: the NPC looks round where he stands.
         {"TASK_PROTECTIVE_MANOUVER: STATE_LOOK_AROUND",
          "TASK_PROTECTIVE_MANOUVER: TASK_PROTECTIVE_MANOUVER. Danger info: "}},
        {TASK_CALL_ALERT, {"soldier: TASK_CALL_ALERT state: ", "soldier: time: "}},
        {TASK_SHOW_STOP_MOVE,
         {"soldier: TASK_SHOW_STOP_MOVE::STATE_IDLE", "soldier: Logic: ", "soldier: Arrive distance: 50.000000"}},
        {TASK_PANIC, {"TASK_PANIC: State: STATE_PANIC"}},
    };
    float x = 0.0f;
    for (const Case& c : cases) {
        NPCBrain& brain = Add({x, 0.0f, 0.0f});
        x += 40.0f;
        brain.GetEnemyInformation().SetLastPosition(player.position, {0.0f, 0.0f, 0.0f});
        AIMemoryRecord shot(TYPE_INFO_BULLET_EFFECT);
        brain.GetMemory()->Store(TYPE_INFO_BULLET_EFFECT, 1, shot);
        Seconds(brain, 0.1f);
        ASSERT_NE(brain.GetTasks().RunTask(c.type), -1);
        brain.GetTasks().UpdateSchedule();
        ASSERT_EQ(brain.GetCurrentTaskType(), c.type) << brain.GetTasks().GetTaskName(c.type);
        const uint32_t random = GetRandomState();
        DebugOverlay overlay;
        brain.Report().DrawDebugInfo(overlay);
        EXPECT_EQ(GetRandomState(), random) << brain.GetTasks().GetTaskName(c.type);
        std::string page;
        for (const DebugLine& l : overlay.GetLines())
            page += l.group + ": " + l.text + "\n";
        EXPECT_NE(page.find(std::string("soldier: active task: ") + brain.GetTasks().GetTaskName(c.type)), std::string::npos)
            << page;
        for (const std::string& line : c.lines)
            EXPECT_NE(page.find(line), std::string::npos) << brain.GetTasks().GetTaskName(c.type) << ": " << line << "\n" << page;
    }
}

}  // namespace
