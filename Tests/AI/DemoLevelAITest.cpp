// The demo level with its AI, as the game starts it: the real Level on the
// real terrain world, the AI started through the application's link, the
// real AI manager with its zones, grass, paths, anchors and jobs, brains
// standing in for the NPCs' on the demo's actors.
#include "AI/AIActor.h"
#include "AI/AIGameLink.h"
#include "AI/AILink.h"
#include "AI/AIManager.h"
#include "AI/AIShared.h"
#include "AI/AnchorManager.h"
#include "AI/BodyControl.h"
#include "AI/NPCEye.h"
#include "AI/ZoneManager.h"
#include "AITestSupport.h"
#include "Collision/Collision.h"
#include "Core/FourCC.h"
#include "Game/AIAnchorPoint.h"
#include "Game/ActorTemplate.h"
#include "Game/BaseActor.h"
#include "Game/CustomParams.h"
#include "Game/GameTestSupport.h"
#include "Game/Level.h"
#include "Game/ObjectClassFactory.h"
#include "Game/ObjectTemplate.h"
#include "MeshSystem/Model.h"
#include "StubBrain.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/World.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// The brain of a demo actor: where its actor stands, what it hears and
// which jobs it is given.
class DemoBrain : public AITest::StubBrain {
public:
    explicit DemoBrain(BaseActor* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    BaseEntity* GetGameEntity() const override { return m_pActor; }
    Vec3 GetPosition() const override { return m_pActor->GetModelNode().m_vPosition; }
    void AddPerception(const PerceptionEvent& event) override { heard.push_back(event); }
    bool RunIdleTask(CustomParams* params) override
    {
        const CustomParam* position = params ? params->Find("Position") : nullptr;
        jobs.push_back(position ? "idle at " + std::to_string(static_cast<int>(position->value.v[0])) : "idle");
        return true;
    }
    bool RunPatrolTask(const char* path, AIActor*, bool, int32_t, CustomParams*) override
    {
        jobs.push_back(std::string("patrol ") + path);
        return true;
    }

    std::vector<PerceptionEvent> heard;
    std::vector<std::string> jobs;

private:
    BaseActor* m_pActor;
};

class DemoBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager*, BaseEntity* actor, const void*) override
    {
        auto* brain = new DemoBrain(static_cast<BaseActor*>(actor));
        made.push_back(brain);
        return brain;
    }
    std::vector<DemoBrain*> made;
};

class DemoLevelAI : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestoreObjectClassRegistry();
        Collision::Init();
        InstallTerrainWorldCreator();
        server = std::make_unique<WorldServer>();
        ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"));
        MarkPlayerTemplates();
        g_AIBrainMaker.Install(&brains);
        data.root.SetPathAlias("scripts", "Scripts\\");
        log = std::make_unique<VaskTest::LogCapture>();
        GetGameAILink()->StartupAI();
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        manager = dynamic_cast<AIManager*>(level->GetAIManager());
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        level.reset();
        GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, "");
        GetGameAILink()->ShutdownAI();
        g_AIBrainMaker.Install(nullptr);
        ObjectTemplateManager::UnloadAllManagers();
        Model::ReleaseAll();
        server.reset();
        g_WorldCreatorSource.Install(nullptr);
        g_fAITime = 0.0f;
    }

    DemoBrain* Brain(const char* name) const
    {
        for (DemoBrain* brain : brains.made)
            if (std::string(brain->GetName()) == name)
                return brain;
        return nullptr;
    }
    BaseEntity* Object(const char* name) const
    {
        for (int32_t i = 0; i < level->GetObjectCount(); ++i)
            if (std::string(level->GetObject(i)->GetName()) == name)
                return level->GetObject(i);
        return nullptr;
    }
    // The villager by the shed plays the player, so that the AI has one.
    void TakePlayer()
    {
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
    }
    void Frame()
    {
        now += 1.0f / 30.0f;
        level->Update(now, 1.0f / 30.0f);
    }

    GameTest::DataFolder data;
    std::unique_ptr<WorldServer> server;
    DemoBrains brains;
    std::unique_ptr<VaskTest::LogCapture> log;
    std::unique_ptr<Level> level;
    AIManager* manager = nullptr;
    float now = 0.0f;
};

TEST_F(DemoLevelAI, TheLevelLoadsItsZonesGrassPathsAnchorsAndJobs)
{
    EXPECT_TRUE(log->Contains("Setup normal difficult level ["));
    EXPECT_FALSE(log->Contains("Can't initialize ai"));
    EXPECT_FALSE(log->Contains("Can't load ai zones"));
    EXPECT_FALSE(log->Contains("Can't load grass vision layer"));

    const auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    ASSERT_NE(zones, nullptr);
    EXPECT_EQ(zones->GetZoneCount(), 3);
    EXPECT_GE(zones->FindZone("Gate"), 0);

    ASSERT_EQ(manager->GetGrassLayers().size(), 1u);
    const GrassVisionLayer& grass = manager->GetGrassLayers()[0];
    EXPECT_EQ(grass.width, 4);
    EXPECT_EQ(grass.height, 4);
    EXPECT_FLOAT_EQ(grass.boxMin.x, -200.0f);
    // Cell (x 2, z 0) and cell (x 0, z 3).
    EXPECT_EQ(grass.cells[2], 40);
    EXPECT_EQ(grass.cells[3 * 4 + 0], 160);

    ASSERT_EQ(manager->GetStaticPathCount(), 2);
    const AIStaticPath* round = manager->FindStaticPath("YardRound");
    ASSERT_NE(round, nullptr);
    EXPECT_TRUE(round->looped);
    EXPECT_EQ(round->points.Count(), 4);

    AnchorManager* anchors = manager->GetAnchorManager();
    ASSERT_NE(anchors, nullptr);
    EXPECT_EQ(anchors->GetClassCount(), 3);
    EXPECT_EQ(level->GetAnchorPointCount(), 4);
    EXPECT_EQ(anchors->GetRegisteredCount(), 4);
    AIAnchorPoint* alarm = level->FindAnchorPointById(MakeFourCC("ALR1"));
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->GetAnchor(), anchors->FindAnchorClass(MakeFourCC("ALRM")));
    EXPECT_STREQ(alarm->GetText(1), "Wave");
    // The bench in the shed wall is the one misplaced anchor.
    EXPECT_TRUE(log->Contains("WARNING!!! Anchor <uid: BAD1, pos: (125.000000 0.000000 0.000000)> has bad position"));
    EXPECT_EQ(log->Count("has bad position"), 1);

    // The guards' jobs: from the level's jobs file by their ids.
    ASSERT_NE(Brain("Guard1"), nullptr);
    ASSERT_NE(Brain("Officer"), nullptr);
    EXPECT_EQ(Brain("Guard1")->jobs, (std::vector<std::string>{"patrol YardRound"}));
    EXPECT_EQ(Brain("Guard2")->jobs, (std::vector<std::string>{"idle at -50"}));
    EXPECT_TRUE(Brain("Officer")->jobs.empty());
}

TEST_F(DemoLevelAI, AnchorsAreFoundAroundAPlaceOfTheLevel)
{
    AnchorManager* anchors = manager->GetAnchorManager();
    AIAnchorPoint* found[8] = {};
    // The hall's alarm post, from the middle of the hall.
    ASSERT_EQ(anchors->FindAnchorsNear({-50.0f, 0.0f, 20.0f}, 0, found, 8, 20.0f, false), 1);
    EXPECT_EQ(found[0]->GetId(), MakeFourCC("ALR1"));
    // By class id: both benches lie within 300 of the house's middle.
    EXPECT_EQ(anchors->FindAnchorsNearById({0.0f, 0.0f, 0.0f}, MakeFourCC("BNCH"), found, 8, 300.0f, false), 2);
    // By flags: only the look-out can be used on a patrol.
    ASSERT_EQ(anchors->FindAnchorsNear({0.0f, 0.0f, 0.0f}, ANCHOR_CAN_USE_IN_PATROL, found, 8, 300.0f, false), 1);
    EXPECT_EQ(found[0]->GetId(), MakeFourCC("LKO1"));
    // A marked point is skipped when asked; 60 above nothing is found.
    anchors->MarkAnchor(found[0], true);
    EXPECT_EQ(anchors->FindAnchorsNear({0.0f, 0.0f, 0.0f}, ANCHOR_CAN_USE_IN_PATROL, found, 8, 300.0f, true), 0);
    EXPECT_EQ(anchors->FindAnchorsNear({-60.0f, 60.0f, 30.0f}, 0, found, 8, 300.0f, false), 0);
    // The level disables the alarm post: every brain hears of it and the
    // manager forgets it.
    AIAnchorPoint* alarm = level->FindAnchorPointById(MakeFourCC("ALR1"));
    manager->RemoveActor(alarm);
    EXPECT_FALSE(anchors->IsRegistered(alarm));
}

// Noises go to the NPCs within their radius along the way through the
// rooms: a wall is no way, a doorway is.
TEST_F(DemoLevelAI, NoiseReachesTheNPCsByDistanceAndRoom)
{
    TakePlayer();
    Frame();
    struct Case {
        const char* name;
        Vec3 at;
        float radius;
        std::set<std::string> hearers;
    };
    // Guard1 stands in the yard at (-100, -30), Guard2 in the hall at
    // (-50, -20), the officer in the study at (-40, 60).
    const Case cases[] = {
        {"a step in the hall", {-45.0f, 5.0f, -10.0f}, 30.0f, {"Guard2"}},
        {"a shout in the hall", {-45.0f, 5.0f, -10.0f}, 150.0f, {"Guard1", "Guard2", "Officer"}},
        {"in the yard by the wall", {-90.0f, 5.0f, -25.0f}, 45.0f, {"Guard1"}},
        {"in the study", {-40.0f, 5.0f, 70.0f}, 30.0f, {"Officer"}},
        {"out of everyone's reach", {200.0f, 5.0f, 200.0f}, 30.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DemoBrain* brain : brains.made)
            brain->heard.clear();
        manager->AddSound(c.at, c.radius, 9);
        Frame();
        std::set<std::string> heard;
        for (DemoBrain* brain : brains.made) {
            if (brain->heard.empty())
                continue;
            heard.insert(brain->GetName());
            EXPECT_EQ(brain->heard[0].kind, SENSE_SOUND);
            EXPECT_EQ(brain->heard[0].code, 9);
        }
        EXPECT_EQ(heard, c.hearers);
    }
}

// The test modes of "Cheat" reach the level's AI: "disable ai" sends every
// NPC to sleep, switched off they wake again.
TEST_F(DemoLevelAI, DisablingTheAISendsEveryNPCToSleep)
{
    TakePlayer();
    Frame();
    EXPECT_EQ(manager->GetActiveCount(), static_cast<int32_t>(brains.made.size()));
    GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(manager->GetActiveCount(), 0);
    for (DemoBrain* brain : brains.made)
        EXPECT_TRUE(brain->IsAsleep()) << brain->GetName();
    GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, nullptr);
    Frame();
    EXPECT_EQ(manager->GetActiveCount(), static_cast<int32_t>(brains.made.size()));
}

// The eye of an NPC on the demo level's real world: it sees the yard
// through the front door, not through the wall beside it, and not through a
// villager standing in the way unless he is marked see-through.
TEST_F(DemoLevelAI, TheEyeLooksThroughOpeningsNotThroughWalls)
{
    struct EyeOwner : AITest::StubBrain {
        Vec3 GetEyePosition() const override { return eye; }
        float GetHeading() const override { return heading; }
        AIManager* GetManager() const override { return manager; }
        int32_t GetRoomId() const override { return room; }
        void LookAt(const Vec3& from, const Vec3& target)
        {
            eye = from;
            heading = YawOfDirection(target - from);
        }
        AIManager* manager = nullptr;
        Vec3 eye{0.0f, 0.0f, 0.0f};
        float heading = 0.0f;
        int32_t room = -1;
    };
    EyeOwner owner;
    owner.manager = manager;
    NPCEye eye;
    eye.SetOwner(&owner);

    const Vec3 doorway{-40.0f, 11.0f, 0.0f};
    const Vec3 yard{-105.0f, 11.0f, 0.0f};
    owner.LookAt(doorway, yard);
    SightResult result;
    EXPECT_TRUE(eye.CanSeePoint(yard, EYE_RAYS | EYE_NO_TARGET_OFFSET, &result, -1, 1.0f));
    EXPECT_EQ(result.failBits, 0u);
    // The store seen from the hall: no opening of the store lies on the
    // way, its walls hide it. Without rays they are not asked about.
    World* world = level->GetWorld();
    const Vec3 hall{-60.0f, 15.0f, 0.0f};
    const Vec3 store{50.0f, 12.0f, 70.0f};
    const int32_t hallRoom = world->GetVisAreaId(world->GetVisAreaAtPoint(&hall));
    const int32_t storeRoom = world->GetVisAreaId(world->GetVisAreaAtPoint(&store));
    ASSERT_NE(storeRoom, -1);
    owner.room = hallRoom;
    owner.LookAt(hall, store);
    EXPECT_TRUE(eye.CanSeePoint(store, 0, nullptr, storeRoom, 1.0f));
    EXPECT_FALSE(eye.CanSeePoint(store, EYE_RAYS | EYE_NO_TARGET_OFFSET, &result, storeRoom, 1.0f));
    EXPECT_EQ(result.failBits, SIGHT_BLOCKED);
    owner.room = -1;

    // A villager between the eye and the point: his body hides it while
    // the rays take actors in.
    BaseEntity* farmer = Object("Farmer");
    ASSERT_NE(farmer, nullptr);
    const Vec3 at = static_cast<BaseActor*>(farmer)->GetModelNode().m_vPosition;
    const Vec3 from = at + Vec3{30.0f, 12.0f, 0.0f};
    const Vec3 to = at + Vec3{-30.0f, 12.0f, 0.0f};
    owner.LookAt(from, to);
    const int32_t flags = EYE_RAYS | EYE_NO_TARGET_OFFSET;
    ASSERT_TRUE(eye.CanSeePoint(to, flags | EYE_RAY_NO_ACTORS, nullptr, -1, 1.0f));
    EXPECT_FALSE(eye.CanSeePoint(to, flags, &result, -1, 1.0f));
    EXPECT_EQ(result.failBits, SIGHT_BLOCKED);
    farmer->SetSightFlags(ENTITY_SIGHT_SEE_THROUGH);
    EXPECT_TRUE(eye.CanSeePoint(to, flags, &result, -1, 1.0f));
    farmer->SetSightFlags(0);
}

}  // namespace
