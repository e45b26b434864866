// The alarm's tasks on real brains of a real AI manager without waypoints:
// the call to the alarm post, the look at a body and at a fight, the panic
// and the surrender, the stop gesture; and their records.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/tasks/AlarmTasks.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/AnchorManager.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/brain/LogicManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/tactics/TacticalService.h"
#include "AI/framework/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Core/DataTestSupport.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/templates/CustomParams.h"
#include "ScenarioCharacter.h"
#include "SwdWaypoints.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace Vask;

namespace {

constexpr float ALARM_TEST_PI = 3.14159265f;

// The tactical service of these tests: its position search answers a
// point at a fixed offset from the centre (a flight place, a free place);
// the rest is the real service.
class AlarmOffsetTactics final : public TacticalService {
public:
    using TacticalService::TacticalService;
    Vec3 FindPosition(const Vec3& centre, AIActor*, uint32_t flags, float, float, float, float, bool) override
    {
        lastFilter = flags;
        return centre + offset;
    }
    Vec3 offset{100.0f, 0.0f, 0.0f};
    uint32_t lastFilter = 0;
};

class AlarmOffsetFactory final : public AIComponentFactory {
public:
    using AIComponentFactory::AIComponentFactory;
    AIComponent* CreateTacticalService() override { return tactics = new AlarmOffsetTactics(GetManager()); }
    AlarmOffsetTactics* tactics = nullptr;
};

// The player of the tests: ready where the test puts him.
class AlarmTestPlayer final : public AIPlayerModel {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    void Update() override {}
    Vec3 position{0.0f, 0.0f, -1000.0f};
};

// Besides the demo's alarm post "ALRM" (executed after 2 s, used 6 s), one
// executed before its set-up.
const char* ALARM_TEST_ANCHORS = R"(anchors {
    Anchor "FAST" { Class = "AlertAnchor"; Execute = true; "Execute time" = 0.5; "Use time" = 3.0; }
})";

class AlarmTaskTest : public AITest::AIClockTest {
protected:
    void SetUp() override
    {
        AITest::AIClockTest::SetUp();
        types.Init();
        g_opTaskTypeTable = &types;
        place = ::operator new(sizeof(AIManager));
        factory = new AlarmOffsetFactory(static_cast<AIManager*>(place));
        manager = new (place) AIManager(&level, factory);
        manager->SetPlayerModel(&player);
        // The demo's templates (soldiers take the player for an enemy) and
        // anchor classes.
        ASSERT_TRUE(VaskTest::StartBinVfs());
        root = std::make_unique<RootServer>();
        root->SetPathAlias("scripts", "Scripts\\");
        VaskTest::LogCapture log;
        ASSERT_TRUE(manager->Initialize("Scripts\\ai.vaskvs")) << log.Text();
        tree = AITest::TreeFromText(ALARM_TEST_ANCHORS);
        // Open ground: two waypoints whose areas hold x from -60 to 140
        // and z from -120 to 120.
        Tools::SwdWaypoints ground;
        std::string error;
        ground.Add("yard", 0, Vec3{0.0f, 0.0f, 0.0f}, 60.0f, 120.0f);
        ground.Add("east", 0, Vec3{100.0f, 0.0f, 0.0f}, 40.0f, 120.0f);
        ASSERT_TRUE(ground.Link("yard", "east", error)) << error;
        MemoryStreamReader reader(ground.Payload());
        ASSERT_TRUE(manager->LoadWaypoints(reader));
        manager->GetAnchorManager()->LoadConfig(tree.get());
        SeedRandom(7);
    }
    void TearDown() override
    {
        for (NPCBrain* brain : brains)
            manager->RemoveBrain(brain, nullptr);
        for (auto& point : points)
            manager->RemoveActor(point.get());
        manager->SetPlayerModel(nullptr);
        manager->~AIManager();
        ::operator delete(place);
        g_opTaskTypeTable = nullptr;
        AITest::AIClockTest::TearDown();
    }
    NPCBrain& Add(const Vec3& at, float yaw = 0.0f, const CustomParams* params = nullptr)
    {
        characters.push_back(std::make_unique<ScenarioCharacter>());
        characters.back()->position = at;
        characters.back()->yaw = yaw;
        auto* brain = new NPCBrain(characters.back().get(), nullptr, "npc");
        EXPECT_TRUE(brain->Init(manager, params));
        manager->AddBrain(brain);
        brains.push_back(brain);
        return *brain;
    }
    // An alert post of the class at the place, facing the yaw (degrees).
    AIAnchorPoint& Post(const char* classId, const Vec3& at, float yawDegrees)
    {
        points.push_back(std::make_unique<AIAnchorPoint>());
        AIAnchorPoint& point = *points.back();
        const float half = yawDegrees * ALARM_TEST_PI / 180.0f * 0.5f;
        point.Place(nullptr, at, Quaternion{0.0f, std::sin(half), 0.0f, std::cos(half)});
        point.m_dwActionId = MakeFourCC(classId);
        manager->RegisterAnchorAction(&point);
        return point;
    }
    template <typename T>
    T* Push(NPCBrain& brain, int32_t type)
    {
        EXPECT_TRUE(brain.GetTasks().StartTaskOfType(type));
        brain.GetTasks().UpdateSchedule();
        return dynamic_cast<T*>(brain.GetTopTask());
    }
    void Seconds(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.1f) {
            g_fAITime += 0.1f;
            g_fAIStep = 0.1f;
            for (NPCBrain* brain : brains) {
                brain->Tick();
                brain->GetTasks().UpdateSchedule();
            }
        }
    }
    // The NPC sees and knows the player where he stands.
    static void SeesPlayer(NPCBrain& brain)
    {
        EnemyInformation& enemy = brain.GetEnemyInformation();
        enemy.SetSee();
        enemy.SetKnowPosition(false);
    }
    static std::vector<uint8_t> Record(Task& task)
    {
        MemoryStreamWriter writer;
        EXPECT_TRUE(task.Save(writer));
        return writer.GetData();
    }

    AITest::RecordingLevel level;
    std::unique_ptr<RootServer> root;
    TaskTypeTable types;
    LogicManager logic;
    AlarmTestPlayer player;
    void* place = nullptr;
    AlarmOffsetFactory* factory = nullptr;
    AIManager* manager = nullptr;
    std::unique_ptr<VScript> tree;
    std::vector<std::unique_ptr<ScenarioCharacter>> characters;
    std::vector<std::unique_ptr<AIAnchorPoint>> points;
    std::vector<NPCBrain*> brains;
};

// ---- call alert ------------------------------------------------------------------

TEST_F(AlarmTaskTest, AnOwnAlertPostTakenByAnotherNPCFailsTheCallWithoutASearch)
{
    AIAnchorPoint& own = Post("ALRM", {0.0f, 0.0f, -10.0f}, 0.0f);
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    npc.Alarm().SetAlertAnchor(&own);
    manager->GetAnchorManager()->MarkAnchor(&own, true);
    auto* call = Push<TaskCallAlert>(npc, TASK_CALL_ALERT);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetState(), TaskCallAlert::STATE_NONE);
    EXPECT_EQ(call->GetAnchor(), nullptr);
    npc.GetTasks().UpdateSchedule();
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_CALL_ALERT);
    EXPECT_EQ(npc.GetTasks().GetHistory().Count(), 1);
    // Free again, the post is taken and marked for the call.
    manager->GetAnchorManager()->MarkAnchor(&own, false);
    call = Push<TaskCallAlert>(npc, TASK_CALL_ALERT);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetAnchor(), &own);
    EXPECT_TRUE(manager->GetAnchorManager()->IsAnchorMarked(&own));
    EXPECT_EQ(call->GetState(), TaskCallAlert::STATE_IDLE);
}

TEST_F(AlarmTaskTest, AtThePostTheAnchorRunsInOrderAndTheGroupsAlarmIsRaised)
{
    struct Case {
        const char* anchor;
        bool executedBeforeSetUp;  // execute time 0.5 runs before the set-up at 1.2 s
        float useTime;
    };
    for (const Case& c : {Case{"ALRM", false, 6.0f}, Case{"FAST", true, 3.0f}}) {
        SCOPED_TRACE(c.anchor);
        level.handlers.clear();
        // Standing at the post and facing its way (-z, yaw 0).
        AIAnchorPoint& post = Post(c.anchor, {0.0f, 0.0f, -1.0f}, 0.0f);
        NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
        npc.Alarm().SetAlertAnchor(&post);
        auto* call = Push<TaskCallAlert>(npc, TASK_CALL_ALERT);
        ASSERT_NE(call, nullptr);
        Seconds(0.3f);
        ASSERT_EQ(call->GetState(), TaskCallAlert::STATE_CALL_ALERT);
        bool sawExecutedBeforeSetUp = false;
        float executedAt = -1.0f;
        for (int i = 0; i < 120 && npc.GetCurrentTaskType() == TASK_CALL_ALERT; ++i) {
            Seconds(0.1f);
            const uint32_t flags = call->GetCallFlags();
            if ((flags & TaskCallAlert::ANCHOR_EXECUTED) && !(flags & TaskCallAlert::ANCHOR_SET_UP))
                sawExecutedBeforeSetUp = true;
            if ((flags & TaskCallAlert::ANCHOR_EXECUTED) && executedAt < 0.0f)
                executedAt = g_fAITime;
        }
        EXPECT_EQ(sawExecutedBeforeSetUp, c.executedBeforeSetUp);
        // The alarm post raised the group's alarm through the level.
        ASSERT_EQ(level.handlers.size(), 1u);
        EXPECT_EQ(level.handlers[0].second, 0);
        EXPECT_NE(npc.GetCurrentTaskType(), TASK_CALL_ALERT);
        // Released at the end.
        EXPECT_FALSE(manager->GetAnchorManager()->IsAnchorMarked(&post));
    }
}

TEST_F(AlarmTaskTest, AnAlarmAlreadyOnEndsTheWayToThePostButNotTheCallItself)
{
    AIAnchorPoint& post = Post("ALRM", {0.0f, 0.0f, -100.0f}, 0.0f);
    NPCBrain& walker = Add({0.0f, 0.0f, 0.0f});
    walker.Alarm().SetAlertAnchor(&post);
    auto* call = Push<TaskCallAlert>(walker, TASK_CALL_ALERT);
    ASSERT_NE(call, nullptr);
    Seconds(0.3f);
    ASSERT_EQ(call->GetState(), TaskCallAlert::STATE_ARRIVE_POINT);
    manager->SetLocalAlert(0, true, 30.0f);
    Seconds(0.3f);
    EXPECT_NE(walker.GetCurrentTaskType(), TASK_CALL_ALERT);
    EXPECT_EQ(walker.GetTasks().GetHistory().Count(), 1);
    manager->SetLocalAlert(0, false, 0.0f);

    AIAnchorPoint& near = Post("ALRM", {50.0f, 0.0f, -1.0f}, 0.0f);
    NPCBrain& caller = Add({50.0f, 0.0f, 0.0f});
    caller.Alarm().SetAlertAnchor(&near);
    call = Push<TaskCallAlert>(caller, TASK_CALL_ALERT);
    Seconds(0.5f);
    ASSERT_EQ(call->GetState(), TaskCallAlert::STATE_CALL_ALERT);
    manager->SetLocalAlert(0, true, 30.0f);
    Seconds(1.0f);
    EXPECT_EQ(caller.GetCurrentTaskType(), TASK_CALL_ALERT);
}

TEST_F(AlarmTaskTest, ACallRecordLoadsAndACallWhosePostIsGoneOnlyStandsItsTimeOut)
{
    AIAnchorPoint& post = Post("ALRM", {0.0f, 0.0f, -1.0f}, 0.0f);
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    npc.Alarm().SetAlertAnchor(&post);
    auto* call = Push<TaskCallAlert>(npc, TASK_CALL_ALERT);
    Seconds(0.5f);
    ASSERT_EQ(call->GetState(), TaskCallAlert::STATE_CALL_ALERT);
    const std::vector<uint8_t> saved = Record(*call);

    // Posts are found again through the level by their ids: without the
    // level the record is refused (the round trip is the demo level's
    // test).
    NPCBrain& other = Add({20.0f, 0.0f, 0.0f});
    {
        VaskTest::LogCapture log;
        Task* copy = CreateTask(TASK_CALL_ALERT, &other, call->GetTaskId());
        MemoryStreamReader reader(saved);
        EXPECT_FALSE(copy->Load(reader));
        copy->Release();
    }

    // A cut record is refused.
    for (size_t cut : {saved.size() - 3, saved.size() / 2}) {
        std::vector<uint8_t> shorter(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut));
        Task* damaged = CreateTask(TASK_CALL_ALERT, &other, call->GetTaskId());
        MemoryStreamReader cutReader(shorter);
        EXPECT_FALSE(damaged->Load(cutReader)) << cut;
        damaged->Release();
    }

    // The post leaves the level while the NPC calls: the task ends at once.
    manager->RemoveActor(&post);
    Seconds(0.2f);
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_CALL_ALERT);

    // A call in progress whose post is gone (a saved game whose post the
    // level no longer has) runs nothing and ends after the 10 s of a call
    // without a post.
    level.handlers.clear();
    AIAnchorPoint& spare = Post("FAST", {40.0f, 0.0f, -100.0f}, 0.0f);
    NPCBrain& late = Add({40.0f, 0.0f, 0.0f});
    late.Alarm().SetAlertAnchor(&spare);
    auto* loaded = Push<TaskCallAlert>(late, TASK_CALL_ALERT);
    ASSERT_NE(loaded, nullptr);
    {
        // The saved call: state 3, no post.
        MemoryStreamWriter writer;
        ArchiveStream baseBlock = loaded->StreamOf(&writer, nullptr);
        ASSERT_TRUE(loaded->Task::Serialize(baseBlock));
        Archive a(manager);
        a.Open(nullptr, &writer, 4096, 0);
        const int32_t state = TaskCallAlert::STATE_CALL_ALERT;
        a.WriteInt(&state);
        AITimer running;
        running.Start();
        const AITimer stopped;
        a.WriteTimer(&running);
        a.WriteTimer(&stopped);
        a.WriteTimer(&running);
        WriteAnchorPointRef(a, nullptr);
        const Vec3 direction{0.0f, 0.0f, 1.0f};
        a.WriteVector(&direction);
        const int32_t animation = -1;
        a.WriteInt(&animation);
        const int32_t zero = 0;
        a.WriteInt(&zero);
        a.WriteInt(&zero);
        MemoryStreamReader stateReader(writer.GetData());
        ASSERT_TRUE(loaded->Load(stateReader));
        // The first tick after a load rebases the loaded timers.
        AITimer::RebaseLoadedTimers();
    }
    EXPECT_FALSE(manager->GetAnchorManager()->IsAnchorMarked(&spare));
    ASSERT_EQ(loaded->GetState(), TaskCallAlert::STATE_CALL_ALERT);
    Seconds(0.2f);
    ASSERT_EQ(late.GetCurrentTaskType(), TASK_CALL_ALERT);
    Seconds(9.3f);
    EXPECT_EQ(late.GetCurrentTaskType(), TASK_CALL_ALERT);
    Seconds(1.0f);
    EXPECT_NE(late.GetCurrentTaskType(), TASK_CALL_ALERT);
    EXPECT_TRUE(level.handlers.empty());
}

// ---- panic ---------------------------------------------------------------------

TEST_F(AlarmTaskTest, WithNowhereToRunAnUnarmedNPCGivesUpAndAnArmedOneFailsWithoutAFlight)
{
    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    // No flight place 40 away; the player 30 away before them.
    factory->tactics->offset = Vec3{10.0f, 0.0f, 0.0f};
    player.position = Vec3{0.0f, 0.0f, -30.0f};
    struct Case {
        const char* name;
        bool armed;
        bool surrenders;
    };
    for (const Case& c : {Case{"unarmed", false, true}, Case{"armed", true, false}}) {
        SCOPED_TRACE(c.name);
        NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
        if (c.armed)
            characters.back()->slotWeapon[0] = true;
        SeesPlayer(npc);
        auto* panic = Push<TaskPanic>(npc, TASK_PANIC);
        ASSERT_NE(panic, nullptr);
        EXPECT_EQ(panic->GetState(), c.surrenders ? TaskPanic::STATE_SURRENDER : TaskPanic::STATE_PANIC);
        EXPECT_EQ(npc.HasSurrendered(), c.surrenders);
        EXPECT_EQ(npc.Voice().GetLastAsked(), c.surrenders ? 46 : -1);
        // A failed panic asks for no way and says nothing.
        EXPECT_EQ(paths->FindRequestGoal(&npc), nullptr);
        npc.GetTasks().UpdateSchedule();
        EXPECT_EQ(npc.GetCurrentTaskType() == TASK_PANIC, c.surrenders);
    }
}

TEST_F(AlarmTaskTest, AFlightRunsToTheFoundPlaceAndWithoutAWayTurnsIntoASurrender)
{
    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    player.position = Vec3{0.0f, 0.0f, -50.0f};
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    SeesPlayer(npc);
    auto* panic = Push<TaskPanic>(npc, TASK_PANIC);
    ASSERT_NE(panic, nullptr);
    EXPECT_EQ(panic->GetState(), TaskPanic::STATE_PANIC);
    EXPECT_EQ(factory->tactics->lastFilter, 0x21003u);
    EXPECT_EQ(npc.Voice().GetLastAsked(), 50);
    const Vec3* goal = paths->FindRequestGoal(&npc);
    ASSERT_NE(goal, nullptr);
    EXPECT_LE(Distance(*goal, Vec3{100.0f, 0.0f, 0.0f}), 40.0f * 1.5f);
    // No way there: the NPC gives himself up, as he can.
    panic->OnAcceptPath(nullptr);
    EXPECT_EQ(panic->GetState(), TaskPanic::STATE_SURRENDER);
    EXPECT_TRUE(npc.HasSurrendered());
    // Out of reach of the player, the same answer fails the task.
    NPCBrain& far = Add({500.0f, 0.0f, 0.0f});
    SeesPlayer(far);
    auto* farPanic = Push<TaskPanic>(far, TASK_PANIC);
    farPanic->OnAcceptPath(nullptr);
    EXPECT_FALSE(far.HasSurrendered());
    far.GetTasks().UpdateSchedule();
    EXPECT_NE(far.GetCurrentTaskType(), TASK_PANIC);
}

TEST_F(AlarmTaskTest, HandsGoDownWhenANeighbourSeesTheNPCAndTheSurrenderEndsAfter14Seconds)
{
    factory->tactics->offset = Vec3{10.0f, 0.0f, 0.0f};
    player.position = Vec3{0.0f, 0.0f, -30.0f};
    CustomParams group;
    CustomParam& id = group.Add();
    id.type = CUSTOM_PARAM_INT;
    id.name = "AI_Group";
    id.value.i = 1;
    CustomParam& radius = group.Add();
    radius.type = CUSTOM_PARAM_FLOAT;
    radius.name = "AI_GroupRadius";
    radius.value.f = 250.0f;
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f}, 0.0f, &group);
    // A guard 100 behind, facing away.
    NPCBrain& guard = Add({0.0f, 0.0f, 100.0f}, ALARM_TEST_PI, &group);
    factory->tactics->UpdateNeighbours(true);
    SeesPlayer(npc);
    auto* panic = Push<TaskPanic>(npc, TASK_PANIC);
    ASSERT_NE(panic, nullptr);
    ASSERT_TRUE(npc.HasSurrendered());
    EXPECT_FALSE(panic->NeighbourWatches());
    Seconds(4.0f);
    EXPECT_TRUE(npc.HasSurrendered());
    // The guard turns round: within the next check the hands go down, the
    // task goes on.
    characters[1]->yaw = 0.0f;
    guard.Tick();
    EXPECT_TRUE(panic->NeighbourWatches());
    Seconds(3.1f);
    EXPECT_FALSE(npc.HasSurrendered());
    EXPECT_EQ(npc.GetCurrentTaskType(), TASK_PANIC);
    Seconds(7.0f);
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_PANIC);
}

TEST_F(AlarmTaskTest, PanicAndStopMoveRecordsLoadAndRefuseAStateTheyDoNotHave)
{
    player.position = Vec3{0.0f, 0.0f, -50.0f};
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    // Panic: state, watch timer; stop move: logic timer, state, done flags,
    // two floats.
    for (int32_t type : {TASK_PANIC, TASK_SHOW_STOP_MOVE}) {
        SCOPED_TRACE(type);
        Task* task = CreateTask(type, &npc, 5);
        ASSERT_NE(task, nullptr);
        const std::vector<uint8_t> saved = Record(*task);
        task->Release();
        Task* copy = CreateTask(type, &npc, 5);
        MemoryStreamReader reader(saved);
        ASSERT_TRUE(copy->Load(reader));
        EXPECT_EQ(Record(*copy), saved);
        copy->Release();
        // Every cut of the task's own section is refused.
        for (size_t cut = saved.size() - 1; cut + 12 > saved.size(); --cut) {
            std::vector<uint8_t> shorter(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(cut));
            Task* damaged = CreateTask(type, &npc, 5);
            MemoryStreamReader cutReader(shorter);
            EXPECT_FALSE(damaged->Load(cutReader)) << cut;
            damaged->Release();
        }
    }
    // A state the task does not have.
    auto* panic = dynamic_cast<TaskPanic*>(CreateTask(TASK_PANIC, &npc, 5));
    std::vector<uint8_t> saved = Record(*panic);
    MemoryStreamWriter writer;
    ArchiveStream baseBlock = panic->StreamOf(&writer, nullptr);
    ASSERT_TRUE(panic->Task::Serialize(baseBlock));
    const size_t base = writer.GetData().size();
    panic->Release();
    // The section: version (2 bytes), mask (2), then the state's int.
    bool found = false;
    for (size_t at = base; at + 4 <= saved.size() && !found; ++at) {
        int32_t value = 0;
        std::memcpy(&value, saved.data() + at, 4);
        if (value == TaskPanic::STATE_PANIC) {
            const int32_t bad = 7;
            std::memcpy(saved.data() + at, &bad, 4);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    Task* damaged = CreateTask(TASK_PANIC, &npc, 5);
    MemoryStreamReader badReader(saved);
    EXPECT_FALSE(damaged->Load(badReader));
    damaged->Release();
}

// ---- investigate body and combat ---------------------------------------------------

class BodyTest : public AlarmTaskTest {
protected:
    // A dead soldier at the place, kept in the NPC's memory as seen.
    BaseCombatActor& Body(NPCBrain& npc, const Vec3& at)
    {
        bodies.push_back(std::make_unique<BaseCombatActor>());
        BaseCombatActor& body = *bodies.back();
        body.SetPosition(at, nullptr);
        body.SetStateFlags(ACTOR_DOWN, true);
        AIMemoryRecord seen(TYPE_INFO_BODY);
        seen.object = &body;
        seen.position = at;
        seen.lifetime = 600.0f;
        npc.GetMemory()->StoreOrUpdate(seen);
        return body;
    }
    // The way the NPC asked for is dropped: without waypoints it would be
    // refused, and these tests tell the NPC it arrived.
    void NoWay(NPCBrain& npc) { manager->GetComponentAs<PathManager>(AI_PATH_MANAGER)->CancelRequests(&npc); }
    std::vector<std::unique_ptr<BaseCombatActor>> bodies;
};

TEST_F(BodyTest, AVisitedBodyIsOnlyLookedRoundAndAStrongVisitLeftEarlyMarksNothing)
{
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    BaseCombatActor& body = Body(npc, {0.0f, 0.0f, -8.0f});
    auto* look = Push<TaskInvestigateBody>(npc, TASK_INVESTIGATE_BODY);
    ASSERT_NE(look, nullptr);
    ASSERT_EQ(look->GetState(), TaskInvestigateBody::STATE_ARRIVE_BODY);
    NoWay(npc);
    EXPECT_EQ(look->GetBody(), &body);
    // A body with no brain calls for attention and for the alarm.
    EXPECT_EQ(look->GetTaskFlags() & 0x30, 0x30);
    // The body counts as his own visit by the time he arrives (a neighbour
    // passed it on while he walked).
    npc.BodyWatch().MarkBodyVisited(&body, 1);
    look->OnFinishMovement(0);
    EXPECT_EQ(look->GetState(), TaskInvestigateBody::STATE_LOOK_AROUND);
    Seconds(4.8f);
    EXPECT_EQ(npc.GetCurrentTaskType(), TASK_INVESTIGATE_BODY);
    Seconds(0.5f);
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_INVESTIGATE_BODY);

    // Told "strong_visit_body", a look stopped early leaves the body
    // unvisited; a plain one marks it.
    struct Case {
        bool strong;
        bool visited;
    };
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        NPCBrain& other = Add({50.0f, 0.0f, 0.0f});
        BaseCombatActor& fresh = Body(other, {50.0f, 0.0f, -8.0f});
        auto* task = Push<TaskInvestigateBody>(other, TASK_INVESTIGATE_BODY);
        ASSERT_NE(task, nullptr);
        if (c.strong) {
            EXPECT_TRUE(task->TaskCommand("STRONG_visit_body", nullptr, nullptr));
        }
        EXPECT_FALSE(task->TaskCommand("weak_visit_body", nullptr, nullptr));
        other.GetTasks().FinishTask(FINISH_FAILED);
        other.GetTasks().UpdateSchedule();
        EXPECT_EQ(other.BodyWatch().IsBodyVisited(&fresh), c.visited) << c.strong;
    }
}

TEST_F(BodyTest, TheNPCBendsOverABodyItFacesThenLooksAroundAndMarksItVisited)
{
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});  // facing -z, the body 6 ahead
    BaseCombatActor& body = Body(npc, {0.0f, 0.0f, -6.0f});
    auto* look = Push<TaskInvestigateBody>(npc, TASK_INVESTIGATE_BODY);
    ASSERT_NE(look, nullptr);
    NoWay(npc);
    look->OnFinishMovement(0);
    ASSERT_EQ(look->GetState(), TaskInvestigateBody::STATE_LOOK_BODY);
    EXPECT_EQ(npc.Voice().GetLastAsked(), 48);
    EXPECT_FALSE(look->CanGoAside(nullptr));
    Seconds(1.9f);
    EXPECT_FALSE(look->HasLookedAtGround());
    Seconds(0.3f);
    EXPECT_TRUE(look->HasLookedAtGround());
    EXPECT_TRUE(look->GetTaskFlags() & TaskInvestigateBody::BENDING);
    EXPECT_FALSE(npc.BodyWatch().IsBodyVisited(&body));
    Seconds(6.0f);
    EXPECT_TRUE(npc.BodyWatch().IsBodyVisited(&body));
    EXPECT_EQ(npc.Voice().GetLastAsked(), 11);
    EXPECT_NE(look->GetState(), TaskInvestigateBody::STATE_LOOK_BODY);
    // The attention bits outlive the state entries.
    EXPECT_EQ(look->GetTaskFlags() & 0x32, 0x30);

    // A body 20 from where the way ended is not bent over.
    NPCBrain& other = Add({100.0f, 0.0f, 0.0f});
    Body(other, {100.0f, 0.0f, -20.0f});
    auto* distant = Push<TaskInvestigateBody>(other, TASK_INVESTIGATE_BODY);
    NoWay(other);
    distant->OnFinishMovement(0);
    EXPECT_TRUE(distant->GetState() == TaskInvestigateBody::STATE_TURN ||
                distant->GetState() == TaskInvestigateBody::STATE_LOOK_AROUND);
    EXPECT_NE(other.Voice().GetLastAsked(), 48);
}

TEST_F(BodyTest, OnlyABodyThatIsDownIsLookedAtAndTheRecordsLoad)
{
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    BaseCombatActor& standing = Body(npc, {0.0f, 0.0f, -8.0f});
    standing.SetStateFlags(ACTOR_DOWN, false);
    auto* look = Push<TaskInvestigateBody>(npc, TASK_INVESTIGATE_BODY);
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->GetState(), TaskInvestigateBody::STATE_NONE);
    npc.GetTasks().UpdateSchedule();
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_INVESTIGATE_BODY);

    // Records without references: an investigation before its start and a
    // look at a fight.
    for (int32_t type : {TASK_INVESTIGATE_BODY, TASK_INVESTIGATE_COMBAT}) {
        Task* task = CreateTask(type, &npc, 9);
        const std::vector<uint8_t> saved = Record(*task);
        task->Release();
        Task* copy = CreateTask(type, &npc, 9);
        MemoryStreamReader reader(saved);
        EXPECT_TRUE(copy->Load(reader)) << type;
        EXPECT_EQ(Record(*copy), saved) << type;
        std::vector<uint8_t> shorter(saved.begin(), saved.end() - 1);
        Task* damaged = CreateTask(type, &npc, 9);
        MemoryStreamReader cutReader(shorter);
        EXPECT_FALSE(damaged->Load(cutReader)) << type;
        copy->Release();
        damaged->Release();
    }
}

TEST_F(BodyTest, AFightWithNoDangerPointKeepsTheHeadOnThePlayerAndArrivalEndsIt)
{
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    player.position = Vec3{0.0f, 0.0f, -500.0f};
    struct Case {
        Vec3 danger;
        uint32_t head;
    };
    for (const Case& c : {Case{{0.0f, 0.0f, 0.0f}, HEAD_POLICY_FROM_PLAYER_ALWAYS},
                          Case{{0.0f, 0.0f, 30.0f}, HEAD_POLICY_FROM_TARGET}}) {
        npc.Senses().dangerPoint = c.danger;
        auto* fight = Push<TaskInvestigateCombat>(npc, TASK_INVESTIGATE_COMBAT);
        ASSERT_NE(fight, nullptr);
        ASSERT_EQ(npc.GetCurrentTaskType(), TASK_INVESTIGATE_COMBAT);
        EXPECT_EQ(npc.GetRequested(POLICY_KIND_HEAD), c.head);
        fight->OnFinishMovement(0);
        EXPECT_EQ(npc.Voice().GetLastAsked(), 28);
        npc.GetTasks().UpdateSchedule();
        EXPECT_NE(npc.GetCurrentTaskType(), TASK_INVESTIGATE_COMBAT);
    }
}

// ---- show stop move ------------------------------------------------------------------

TEST_F(AlarmTaskTest, TheStopGestureComesOncePerEntryAndNotWhileANeighbourShowedOne)
{
    player.position = Vec3{0.0f, 0.0f, -30.0f};
    NPCBrain& npc = Add({0.0f, 0.0f, 0.0f});
    npc.SetBrainFlag(TaskShowStopMove::BRAIN_PLAYER_IN_GUARDED_AREA, true);
    SeesPlayer(npc);
    // Guarded area, no guard room: the NPC checks the disguise.
    auto* stop = Push<TaskShowStopMove>(npc, TASK_SHOW_STOP_MOVE);
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->ChooseState(), TaskShowStopMove::STATE_DECAMOUFLAGING);
    // Unknown position: no decision for 2.5 s of STATE_IDLE, then the end.
    npc.GetEnemyInformation().ClearFlags(EI_KNOW_POSITION | EI_SEE);
    EXPECT_EQ(stop->ChooseState(), TaskShowStopMove::DECIDE_LATER);
    g_fAITime += 2.4f;
    EXPECT_EQ(stop->ChooseState(), TaskShowStopMove::DECIDE_LATER);
    g_fAITime += 0.2f;
    EXPECT_EQ(stop->ChooseState(), TaskShowStopMove::DECIDE_STOP);
    stop->Update();
    npc.GetTasks().UpdateSchedule();
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_SHOW_STOP_MOVE);

    // The gesture, for a guard of a room with the player 30 before him:
    // 0.5 s into STATE_SHOW_STOP_MOVE, once per entry; a second guard within
    // the next 7 s shows none.
    CustomParams room;
    CustomParam& outdoor = room.Add();
    outdoor.type = CUSTOM_PARAM_INT;
    outdoor.name = "AI_GuardOutdoorZone";
    outdoor.value.i = 1;
    CustomParam& name = room.Add();
    name.type = CUSTOM_PARAM_STRING;
    name.name = "AI_GuardRoom";
    name.text = "YARD";
    std::vector<int> gestures;
    for (int round = 0; round < 2; ++round) {
        NPCBrain& guard = Add({10.0f * static_cast<float>(round), 0.0f, 0.0f}, 0.0f, &room);
        ASSERT_NE(guard.Guard().GetRoom(), 0);
        guard.SetBrainFlag(TaskShowStopMove::BRAIN_PLAYER_IN_GUARDED_AREA, true);
        SeesPlayer(guard);
        auto* task = Push<TaskShowStopMove>(guard, TASK_SHOW_STOP_MOVE);
        ASSERT_NE(task, nullptr);
        int shown = 0;
        for (int i = 0; i < 40; ++i) {
            SeesPlayer(guard);
            Seconds(0.1f);
            for (int32_t e = 0; e < guard.GetEventCount(); ++e)
                shown += guard.GetEvent(e) == EVENT_SHOW_STOP_MOVE;
            if (shown > 0)
                break;
        }
        EXPECT_EQ(task->GetState(), TaskShowStopMove::STATE_SHOW_STOP_MOVE) << round;
        gestures.push_back(shown);
    }
    EXPECT_EQ(gestures, (std::vector<int>{1, 0}));
}

TEST_F(AlarmTaskTest, AGuardWalksUpToThePlayerOnAWayOf40AndRunsOnALongerOne)
{
    // A guard of the yard with the player 60 before him: he goes up to him.
    player.position = Vec3{0.0f, 0.0f, -60.0f};
    CustomParams room;
    CustomParam& outdoor = room.Add();
    outdoor.type = CUSTOM_PARAM_INT;
    outdoor.name = "AI_GuardOutdoorZone";
    outdoor.value.i = 1;
    CustomParam& name = room.Add();
    name.type = CUSTOM_PARAM_STRING;
    name.name = "AI_GuardRoom";
    name.text = "YARD";
    NPCBrain& guard = Add({0.0f, 0.0f, 0.0f}, 0.0f, &room);
    guard.SetBrainFlag(TaskShowStopMove::BRAIN_PLAYER_IN_GUARDED_AREA, true);
    SeesPlayer(guard);
    auto* stop = Push<TaskShowStopMove>(guard, TASK_SHOW_STOP_MOVE);
    ASSERT_NE(stop, nullptr);
    stop->Update();
    ASSERT_EQ(stop->GetState(), TaskShowStopMove::STATE_ARRIVE_PLAYER);
    EXPECT_GE(stop->GetArriveLimit(), 10.0f);
    EXPECT_LE(stop->GetArriveLimit(), 20.0f);
    // The task's pace, before the move-fight template (started unless the
    // NPC's position is overridden) chooses a pace of its own.
    guard.SetFlags(F_POSITION_OVERRIDE, true);
    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    struct Case {
        const char* name;
        float length;
        uint32_t move;
    };
    for (const Case& c : {Case{"forty", 40.0f, MOVE_POLICY_WALK}, Case{"forty-one", 41.0f, MOVE_POLICY_RUN}}) {
        const Vec3 ends[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -c.length}};
        paths->AddStaticPath(c.name, ends, 2, false);
        Path* way = paths->MakeStaticPath(c.name);
        ASSERT_NE(way, nullptr);
        ASSERT_FLOAT_EQ(way->GetLength(), c.length);
        stop->OnAcceptPath(way);
        EXPECT_EQ(guard.GetRequested(POLICY_KIND_MOVE), c.move) << c.name;
        EXPECT_TRUE(guard.GetFlags() & F_IGNORE_OBSTACLES);
        Path::Release(way);
    }
    // A null answer fails the approach.
    stop->OnAcceptPath(nullptr);
    guard.GetTasks().UpdateSchedule();
    EXPECT_NE(guard.GetCurrentTaskType(), TASK_SHOW_STOP_MOVE);
}

}  // namespace
