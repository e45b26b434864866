// The alarm's tasks on real brains of a real AI manager without waypoints:
// the call to the alarm post, the look at a body and at a fight, the panic
// and the surrender, the stop gesture; and their records.
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/AIMemory.h"
#include "AI/AlarmTasks.h"
#include "AI/Archive.h"
#include "AI/ArchiveRefs.h"
#include "AI/AnchorManager.h"
#include "AI/EnemyInformation.h"
#include "AI/LogicManager.h"
#include "AI/NPCBrain.h"
#include "AI/Path.h"
#include "AI/TacticalService.h"
#include "AI/TaskTypeTable.h"
#include "AITestSupport.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/Random.h"
#include "Game/AIAnchorPoint.h"
#include "Game/BaseCombatActor.h"
#include "Game/CustomParams.h"
#include "ScenarioCharacter.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <new>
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

const char* ALARM_TEST_ANCHORS = R"(anchors {
    Anchor "ALRM" { Class = "AlertAnchor"; Execute = true; "Execute time" = 2.0; "Can use in alert" = true;
                    "Use time" = 6.0; }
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
        tree = AITest::TreeFromText(ALARM_TEST_ANCHORS);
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
        EXPECT_TRUE(brain.StartTaskOfType(type));
        brain.UpdateSchedule();
        return dynamic_cast<T*>(brain.GetTopTask());
    }
    void Seconds(float seconds)
    {
        for (float t = 0.0f; t < seconds; t += 0.1f) {
            g_fAITime += 0.1f;
            for (NPCBrain* brain : brains) {
                brain->Tick();
                brain->UpdateSchedule();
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
    npc.SetAlertAnchor(&own);
    manager->GetAnchorManager()->MarkAnchor(&own, true);
    auto* call = Push<TaskCallAlert>(npc, TASK_CALL_ALERT);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->GetState(), TaskCallAlert::STATE_NONE);
    EXPECT_EQ(call->GetAnchor(), nullptr);
    npc.UpdateSchedule();
    EXPECT_NE(npc.GetCurrentTaskType(), TASK_CALL_ALERT);
    EXPECT_EQ(npc.GetTaskHistory().Count(), 1);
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
        npc.SetAlertAnchor(&post);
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
    walker.SetAlertAnchor(&post);
    auto* call = Push<TaskCallAlert>(walker, TASK_CALL_ALERT);
    ASSERT_NE(call, nullptr);
    Seconds(0.3f);
    ASSERT_EQ(call->GetState(), TaskCallAlert::STATE_ARRIVE_POINT);
    manager->SetLocalAlert(0, true, 30.0f);
    Seconds(0.3f);
    EXPECT_NE(walker.GetCurrentTaskType(), TASK_CALL_ALERT);
    EXPECT_EQ(walker.GetTaskHistory().Count(), 1);
    manager->SetLocalAlert(0, false, 0.0f);

    AIAnchorPoint& near = Post("ALRM", {50.0f, 0.0f, -1.0f}, 0.0f);
    NPCBrain& caller = Add({50.0f, 0.0f, 0.0f});
    caller.SetAlertAnchor(&near);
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
    npc.SetAlertAnchor(&post);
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
    late.SetAlertAnchor(&spare);
    auto* loaded = Push<TaskCallAlert>(late, TASK_CALL_ALERT);
    ASSERT_NE(loaded, nullptr);
    {
        // The saved call: state 3, no post.
        MemoryStreamWriter writer;
        ASSERT_TRUE(loaded->Task::Save(writer));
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

}  // namespace
