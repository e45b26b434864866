// The demo level with its AI, as the game starts it: the real Level on the
// real terrain world, the AI started through the application's link, the
// real AI manager with its zones, grass, paths, anchors and jobs, brains
// standing in for the NPCs' on the demo's actors.
#include "AI/framework/AIActor.h"
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/AnchorManager.h"
#include "AI/body/BaseNPC.h"
#include "AI/body/BodyControl.h"
#include "AI/body/CombatActorCharacter.h"
#include "AI/level/LevelDoorQuery.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCEye.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/perception/PlayerSightField.h"
#include "AI/perception/SenseMachine.h"
#include "AI/brain/Task.h"
#include "AI/perception/VisionAnalyzer.h"
#include "AI/framework/ZoneManager.h"
#include "AITestSupport.h"
#include "DemoLevelFixture.h"
#include "ScenarioCharacter.h"
#include "Collision/Collision.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/templates/CustomParams.h"
#include "Game/fixtures/Door.h"
#include "Game/GameTestSupport.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "MeshSystem/Model.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/VertexPool.h"
#include "StubBrain.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/Node.h"
#include "World/World.h"
#include "World/WorldQuery.h"
#include "World/WorldServer.h"
#include "TranscriptFile.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Vask;

namespace {

// The brain of a demo actor: where its actor stands, what it hears and
// which jobs it is given.
class DemoBrain : public AITest::StubBrain {
public:
    DemoBrain(BaseActor* actor, AIManager* manager) : StubBrain(actor->GetName()), m_pActor(actor), m_pManager(manager)
    {
        eye.SetOwner(this);
    }
    BaseEntity* GetGameEntity() const override { return m_pActor; }
    Vec3 GetPosition() const override { return m_pActor->GetModelNode().m_vPosition; }
    void AddPerception(const PerceptionEvent& event) override
    {
        (event.kind == SENSE_SOUND ? heard : seen).push_back(event);
    }
    AIMemory* GetMemory() override { return &memory; }
    AIManager* GetManager() const override { return m_pManager; }
    // What the senses ask: the eye (only of the NPCs a test lets look), its
    // place 18 units up, the heading the test turns it to and its room.
    NPCEye* GetEye() override { return looks ? &eye : nullptr; }
    Vec3 GetEyePosition() const override { return GetPosition() + Vec3{0.0f, 18.0f, 0.0f}; }
    float GetHeading() const override { return heading; }
    int32_t GetRoomId() const override
    {
        Vec3 at{0.0f, 0.0f, 0.0f};
        int32_t room = -1;
        m_pManager->GetEntityPlace(m_pActor, at, room);
        return room;
    }
    void LookAt(const Vec3& target) { heading = YawOfDirection(target - GetPosition()); }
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

    bool IsBodyDangerous(const AIActor* observer, uint32_t flags, const float* maxAge) const override
    {
        bodyQuestion = {observer, flags, maxAge ? *maxAge : -1.0f};
        return bodyDangerous;
    }

    struct BodyQuestion {
        const AIActor* observer = nullptr;
        uint32_t flags = 0;
        float maxAge = -1.0f;
    };
    mutable BodyQuestion bodyQuestion;
    bool bodyDangerous = false;
    std::vector<PerceptionEvent> heard;
    std::vector<PerceptionEvent> seen;
    std::vector<std::string> jobs;
    NPCEye eye;
    AIMemory memory;
    bool looks = false;
    float heading = 0.0f;

private:
    BaseActor* m_pActor;
    AIManager* m_pManager;
};

class DemoBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager* manager, BaseEntity* actor, const void*) override
    {
        auto* brain = new DemoBrain(static_cast<BaseActor*>(actor), manager);
        made.push_back(brain);
        return brain;
    }
    std::vector<DemoBrain*> made;
};

class DemoLevelAI : public AITest::DemoLevelFixture {
protected:
    AIBrainMaker* BrainMaker() override { return &brains; }
    void SetUp() override
    {
        // The sight tests draw from the program's generator: every case
        // starts from the same state, whatever ran before.
        SeedRandom(1);
        DemoLevelFixture::SetUp();
    }

    DemoBrain* Brain(const char* name) const
    {
        for (DemoBrain* brain : brains.made)
            if (std::string(brain->GetName()) == name)
                return brain;
        return nullptr;
    }
    // The villager by the shed plays the player, so that the AI has one.
    void TakePlayer()
    {
        level->SetPlayer(Object("Farmer"));
        manager->InitPlayer();
    }
    void Frame() { Frames(1); }

    DemoBrains brains;
};

// The game's other levels (the main menu's, the credits', the empty one)
// have no grass: their AI reads a grass file without layers.
TEST_F(DemoLevelAI, TheOtherLevelsLoadTheirZonesAndAnEmptyGrassLayer)
{
    level.reset();
    for (const char* name : {"gamemenu", "Credits", "empty"}) {
        SCOPED_TRACE(name);
        VaskTest::LogCapture other;
        auto loaded = std::make_unique<Level>();
        ASSERT_TRUE(loaded->Load(name, true)) << other.Text();
        ASSERT_NE(loaded->GetAIManager(), nullptr);
        EXPECT_FALSE(other.Contains("Can't load ai zones")) << other.Text();
        EXPECT_FALSE(other.Contains("Can't load grass vision layer")) << other.Text();
    }
}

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

    ASSERT_EQ(manager->StaticPaths().Count(), 3);
    // The yard's round ends on its first point; the west side's short round
    // is a looped one.
    const AIStaticPath* round = manager->StaticPaths().Find("YardRound");
    ASSERT_NE(round, nullptr);
    EXPECT_FALSE(round->looped);
    ASSERT_EQ(round->points.Count(), 5);
    EXPECT_EQ(DistanceSq(round->points[4], round->points[0]), 0.0f);
    const AIStaticPath* west = manager->StaticPaths().Find("DemoRoute");
    ASSERT_NE(west, nullptr);
    EXPECT_TRUE(west->looped);
    EXPECT_EQ(west->points.Count(), 4);

    AnchorManager* anchors = manager->GetAnchorManager();
    ASSERT_NE(anchors, nullptr);
    EXPECT_EQ(anchors->GetClassCount(), 3);
    EXPECT_EQ(level->Markers().GetAnchorPointCount(), 4);
    EXPECT_EQ(anchors->GetRegisteredCount(), 4);
    AIAnchorPoint* alarm = level->Markers().FindAnchorPointById(MakeFourCC("ALR1"));
    ASSERT_NE(alarm, nullptr);
    EXPECT_EQ(alarm->GetAnchor(), anchors->FindAnchorClass(MakeFourCC("ALRM")));
    EXPECT_STREQ(alarm->GetText(1), "Act");
    // Every anchor stands on the ways of the level.
    EXPECT_EQ(log->Count("has bad position"), 0) << log->Text();
    EXPECT_EQ(log->Count("has unreachable point"), 0) << log->Text();

    // The guards' jobs: from the level's jobs file by their ids.
    ASSERT_NE(Brain("Guard1"), nullptr);
    ASSERT_NE(Brain("Officer"), nullptr);
    EXPECT_EQ(Brain("Guard1")->jobs, (std::vector<std::string>{"patrol YardRound"}));
    EXPECT_EQ(Brain("Guard2")->jobs, (std::vector<std::string>{"idle at -50"}));
    EXPECT_EQ(Brain("Officer")->jobs, (std::vector<std::string>{"idle at -38"}));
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
    AIAnchorPoint* alarm = level->Markers().FindAnchorPointById(MakeFourCC("ALR1"));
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

// A stone: heard in its own room, through an open door at the cost of the
// way to it, not once the room's doors and windows are shut; a hearer's
// volume falls off past the inner radius for sounds that use it.
TEST_F(DemoLevelAI, AStoneIsHeardInItsRoomThroughAnOpenDoorNotAShutOne)
{
    TakePlayer();
    Frame();
    World* world = level->GetWorld();
    const Vec3 inKitchen{30.0f, 5.0f, 0.0f};
    VisArea* kitchen = world->GetVisAreaAtPoint(&inKitchen);
    ASSERT_NE(kitchen, NoVisArea());
    Portal* doors[8] = {};
    const int32_t doorCount = world->GetVisAreaPortals(kitchen, doors, 8, 0, 0);
    ASSERT_GT(doorCount, 0);
    struct Case {
        const char* what;
        Vec3 at;
        float radius;
        bool shut;
        std::set<std::string> hearers;
    };
    // Guard2 stands in the hall at (-50, -20), 30 units from the kitchen
    // door at x 0 and 80 units' way from the stone below.
    const Case cases[] = {
        {"a stone in the hall", {-40.0f, 5.0f, -10.0f}, 30.0f, false, {"Guard2"}},
        {"a stone in the kitchen, door open", inKitchen, 100.0f, false, {"Guard2"}},
        {"a stone in the kitchen, doors shut", inKitchen, 100.0f, true, {}},
        {"too weak to reach the hall", inKitchen, 60.0f, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int32_t i = 0; i < doorCount; ++i)
            world->SetPortalOpen(doors[i], !c.shut);
        for (DemoBrain* brain : brains.made)
            brain->heard.clear();
        manager->AddSound(c.at, c.radius, 10);
        Frame();
        std::set<std::string> heard;
        for (DemoBrain* brain : brains.made)
            if (!brain->heard.empty())
                heard.insert(brain->GetName());
        EXPECT_EQ(heard, c.hearers);
    }
    for (int32_t i = 0; i < doorCount; ++i)
        world->SetPortalOpen(doors[i], true);

    // A step (inner 40, outer 60): full within the inner radius, then
    // fainter the farther Guard2 stands, heard up to the outer one.
    auto stepVolume = [&](float away) {
        Brain("Guard2")->heard.clear();
        manager->AddSound(Vec3{-50.0f + away, 5.0f, -20.0f}, 40.0f, 2);
        Frame();
        float volume = -1.0f;
        if (!Brain("Guard2")->heard.empty())
            std::memcpy(&volume, &Brain("Guard2")->heard[0].word2, sizeof(volume));
        return volume;
    };
    const float inner = stepVolume(28.0f);
    const float nearer = stepVolume(40.0f);
    const float farther = stepVolume(48.0f);
    EXPECT_FLOAT_EQ(inner, 1.0f);
    EXPECT_LT(nearer, 1.0f);
    EXPECT_LT(farther, nearer);
    EXPECT_GT(farther, 0.0f);

    // A fader that takes more than the sound's reach silences it; a horn
    // in the yard is heard outdoors only.
    for (DemoBrain* brain : brains.made)
        brain->heard.clear();
    manager->GetSenseMachine()->AddSoundFader(MakeFourCC("HALL"), Vec3{-40.0f, 5.0f, 0.0f}, 200.0f, 80.0f, 0xFFFF);
    manager->AddSound(Vec3{-40.0f, 5.0f, -10.0f}, 30.0f, 10);
    manager->AddSound(Vec3{-130.0f, 5.0f, -30.0f}, 300.0f, 12);
    Frame();
    EXPECT_TRUE(Brain("Guard2")->heard.empty());
    EXPECT_TRUE(Brain("Officer")->heard.empty());
    ASSERT_EQ(Brain("Guard1")->heard.size(), 1u);
    EXPECT_EQ(Brain("Guard1")->heard[0].code, 12);
    manager->GetSenseMachine()->RemoveSoundFader(MakeFourCC("HALL"));

    // A sound of a type without settings reaches no one; while the AI is
    // silenced, steps (type 2) are not heard, stones are.
    for (DemoBrain* brain : brains.made)
        brain->heard.clear();
    manager->AddSound(Vec3{-40.0f, 5.0f, -10.0f}, 30.0f, 13);
    manager->AddSound(Vec3{-40.0f, 5.0f, -10.0f}, 30.0f, 0);
    AIManager::SetDebugFlag(AI_DEBUG_SILENCE, true);
    manager->AddSound(Vec3{-40.0f, 5.0f, -10.0f}, 30.0f, 2);
    manager->AddSound(Vec3{-40.0f, 5.0f, -10.0f}, 30.0f, 10);
    Frame();
    AIManager::SetDebugFlag(AI_DEBUG_SILENCE, false);
    ASSERT_EQ(Brain("Guard2")->heard.size(), 1u);
    EXPECT_EQ(Brain("Guard2")->heard[0].code, 10);
}

// The light of the demo's waypoints: bright under the hall's lamp, dark in
// the store; the yard's grass hides what lies in its thick cells.
TEST_F(DemoLevelAI, LightAndGrassLevelsOfTheDemo)
{
    const auto* vision = manager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER);
    ASSERT_NE(vision, nullptr);
    const float hall = vision->GetLightLevel(Vec3{-40.0f, 0.0f, 0.0f});
    const float store = vision->GetLightLevel(Vec3{30.0f, 0.0f, 55.0f});
    std::printf("vision levels: hall %.3f, store %.3f\n", static_cast<double>(hall), static_cast<double>(store));
    EXPECT_GT(hall, 0.8f);
    EXPECT_LT(store, 0.3f);
    // Low cells of the layer (40) hide more than high ones (200).
    EXPECT_LT(vision->GetSmoothedGrass(Vec3{-75.0f, 0.0f, -90.0f}), vision->GetSmoothedGrass(Vec3{-180.0f, 0.0f, -90.0f}));
}

// A top view of the demo level as the AI sees it, against the picture kept
// in the tree (VASK_UPDATE_PICTURES=1 writes it instead): the light level
// of each cell, and the danger of the player's view with the player in the
// yard west of the front door looking east at the house.
TEST_F(DemoLevelAI, TheDemosLightAndThePlayersSightMatchTheirPicture)
{
    auto* farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
    ASSERT_NE(farmer, nullptr);
    TakePlayer();
    const Vec3 player{-145.0f, 1.0f, 5.0f};
    const float east = -0.5f * MATH_PI;
    farmer->GetActorPhysics().m_dwFlags &= ~ACTOR_GRAVITY;
    for (int i = 0; i < 3; ++i) {
        farmer->SetPosition(player, &east);
        Frame();
    }
    const auto* vision = manager->GetComponentAs<VisionAnalyzer>(AI_VISION_ANALYZER);
    const auto* sight = manager->GetComponentAs<PlayerSightField>(AI_PLAYER_SIGHT_FIELD);
    ASSERT_TRUE(vision && sight);

    // Cells of 10 units from x -200 to 120 and z 150 down to -100; a value
    // from 0 to 1 as a digit 0 to 9, or blank where it is 0.
    constexpr float CELL = 10.0f;
    const auto picture = [&](std::ostringstream& out, const char* title, bool blankZero, auto value) {
        out << title << "\n";
        for (float z = 150.0f; z > -100.0f; z -= CELL) {
            std::string row;
            for (float x = -200.0f; x < 120.0f; x += CELL) {
                const Vec3 at{x + 0.5f * CELL, 0.0f, z - 0.5f * CELL};
                const bool here = std::fabs(at.x - player.x) <= 0.5f * CELL && std::fabs(at.z - player.z) <= 0.5f * CELL;
                const float v = value(at);
                row += here ? 'P' : (blankZero && v <= 0.0f) ? ' ' : static_cast<char>('0' + std::clamp(int(v * 10.0f), 0, 9));
            }
            row.erase(row.find_last_not_of(' ') + 1);
            out << "|" << row << "\n";
        }
    };
    std::ostringstream got;
    got << "# The demo level as the AI sees it, 10 units a cell, north (+z) up, x from -200 to 120, z from 150 to "
           "-100; P the player, looking east.\n";
    picture(got, "# light level (0 dark to 9 full light), 1 unit above the floor", false,
            [&](const Vec3& at) { return vision->GetLightLevel(at + Vec3{0.0f, 1.0f, 0.0f}); });
    picture(got, "# danger of the player's view (blank none, 0 to 9 more)", true,
            [&](const Vec3& at) { return sight->GetDanger(at); });

    AITest::ExpectTranscript("DemoLightAndSight.txt", got.str());
}

// The guard in the kitchen and the player at the same distance: in the hall
// under its lamp, and in the dark store behind the window. The guard's view
// reaches as far as the player's light lets it (the brain's rule: 100 units
// in full light); the player's light level is the AI's model of the player.
TEST_F(DemoLevelAI, AGuardSeesThePlayerUnderTheLampNotInTheDarkStore)
{
    TakePlayer();
    auto* farmer = static_cast<BaseActor*>(Object("Farmer"));
    auto* guard = static_cast<BaseActor*>(Object("Guard2"));
    DemoBrain* brain = Brain("Guard2");
    brain->looks = true;
    const Vec3 post{30.0f, 0.0f, 10.0f};
    struct Case {
        const char* where;
        Vec3 at;
        bool seen;
    };
    const Case cases[] = {{"in the lit hall", {-20.0f, 0.0f, 0.0f}, true},
                          {"in the dark store", {30.0f, 0.0f, 61.0f}, false}};
    // The kitchen door stands open.
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(Door::Open(door, nullptr));
    for (int frame = 0; frame < 45; ++frame)
        Frame();
    ASSERT_EQ(door->GetState(), DOOR_OPEN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        int sightings = 0;
        for (int frame = 0; frame < 20; ++frame) {
            const float yaw = 0.0f;
            guard->SetPosition(post, &yaw);
            farmer->SetPosition(c.at, &yaw);
            brain->LookAt(c.at);
            brain->eye.GetVision().viewDistance = 100.0f * manager->GetAIPlayer()->GetLightVisionLevel();
            brain->seen.clear();
            Frame();
            // The light level follows the player within half a second.
            if (frame >= 17)
                for (const PerceptionEvent& event : brain->seen)
                    sightings += event.kind == SENSE_SEE_PLAYER ? 1 : 0;
        }
        std::printf("player %s: vision level %.3f at %.1f units: %s\n", c.where,
                    static_cast<double>(manager->GetAIPlayer()->GetLightVisionLevel()),
                    static_cast<double>(Distance(post, c.at)), sightings ? "seen" : "not seen");
        EXPECT_EQ(sightings > 0, c.seen);
    }
}

// A body in the middle of the hall is seen by the guard looking at it; in a
// hide-body box the guard stands outside of, or behind a shut door, it is
// not.
TEST_F(DemoLevelAI, ABodyIsSeenInTheOpenNotWhenHidden)
{
    TakePlayer();
    auto* body = static_cast<BaseActor*>(Object("Officer"));
    auto* guard = static_cast<BaseActor*>(Object("Guard2"));
    DemoBrain* brain = Brain("Guard2");
    brain->looks = true;
    // The near sight the brain's settings give its eye for bodies.
    brain->eye.GetVision().secondDistance = 150.0f;
    brain->eye.GetVision().secondAngle = 2.0f;
    // The standing officer plays a body lying on the floor: it hides
    // nothing from the rays, not even the point the eye looks at on it.
    manager->GetLevelInfo().bodies.push_back(body);
    body->SetSightFlags(ENTITY_SIGHT_SEE_THROUGH);
    Vec3 standing{-70.0f, 0.0f, -20.0f};
    Vec3 lying{-20.0f, 0.0f, -20.0f};
    auto bodySightings = [&](int frames) {
        int sightings = 0;
        for (int frame = 0; frame < frames; ++frame) {
            const float yaw = 0.0f;
            guard->SetPosition(standing, &yaw);
            body->SetPosition(lying, &yaw);
            brain->LookAt(lying);
            brain->seen.clear();
            Frame();
            for (const PerceptionEvent& event : brain->seen)
                sightings += event.kind == SENSE_SEE_BODY && event.object == body ? 1 : 0;
        }
        return sightings;
    };
    EXPECT_GT(bodySightings(20), 0);
    manager->GetSenseMachine()->AddHideBodyBox(MakeFourCC("BODY"),
                                               BoundingBox{{-30.0f, -5.0f, -30.0f}, {-10.0f, 20.0f, -10.0f}});
    EXPECT_EQ(bodySightings(20), 0);
    // A body in the study, the guard in the hall before its locked door: the
    // shut leaf hides it from him, near as it lies; the door open, he sees it.
    standing = Vec3{-40.0f, 0.0f, 25.0f};
    lying = Vec3{-40.0f, 0.0f, 55.0f};
    EXPECT_EQ(bodySightings(20), 0);
    Door* door = level->Doors().FindDoorById(MakeFourCC("DSTU"));
    ASSERT_NE(door, nullptr);
    door->Unlock(false);
    ASSERT_TRUE(Door::Open(door, nullptr));
    for (int i = 0; i < 45; ++i)
        Frame();
    ASSERT_EQ(door->GetState(), DOOR_OPEN);
    EXPECT_GT(bodySightings(20), 0);
    manager->GetLevelInfo().bodies.clear();
    body->SetSightFlags(0);
}

// Guard2 sees a body in the hall and remembers it; Guard1 in the yard
// learns of it from Guard2 once the news has travelled the way between
// them at 20 units a second.
TEST_F(DemoLevelAI, ASecondGuardLearnsOfTheBodyAfterItsDelay)
{
    TakePlayer();
    auto* body = static_cast<BaseActor*>(Object("Officer"));
    auto* finder = static_cast<BaseActor*>(Object("Guard2"));
    auto* listener = static_cast<BaseActor*>(Object("Guard1"));
    DemoBrain* seeing = Brain("Guard2");
    DemoBrain* hearing = Brain("Guard1");
    seeing->looks = true;
    seeing->eye.GetVision().secondDistance = 150.0f;
    seeing->eye.GetVision().secondAngle = 2.0f;
    manager->GetLevelInfo().bodies.push_back(body);
    body->SetSightFlags(ENTITY_SIGHT_SEE_THROUGH);
    const Vec3 post{-70.0f, 0.0f, -20.0f};
    const Vec3 yard{-130.0f, 0.0f, -20.0f};
    const Vec3 lying{-20.0f, 0.0f, -20.0f};
    MemoryExchangeSide finderSide;
    MemoryExchangeSide listenerSide;
    finderSide.position = post;
    listenerSide.position = yard;
    float seenAt = -1.0f;
    float learnedAt = -1.0f;
    for (int frame = 0; frame < 120 && learnedAt < 0.0f; ++frame) {
        const float yaw = 0.0f;
        finder->SetPosition(post, &yaw);
        listener->SetPosition(yard, &yaw);
        body->SetPosition(lying, &yaw);
        seeing->LookAt(lying);
        seeing->seen.clear();
        Frame();
        // What the brain does with a body it sees: it remembers it.
        for (const PerceptionEvent& event : seeing->seen) {
            if (event.kind == SENSE_SEE_BODY && !seeing->memory.Contains(TYPE_INFO_BODY, body, false)) {
                AIMemoryRecord record(TYPE_INFO_BODY);
                record.object = body;
                record.lifetime = 100.0f;
                seeing->memory.StoreOrUpdate(record);
                seenAt = g_fAITime;
            }
        }
        if (AIMemory::ExchangeInformation(hearing->memory, seeing->memory, listenerSide, finderSide, hearing, seeing,
                                          manager))
            learnedAt = g_fAITime;
    }
    ASSERT_GE(seenAt, 0.0f);
    ASSERT_GE(learnedAt, 0.0f);
    std::printf("Guard1 learns TYPE_INFO_BODY from Guard2 after %.2f s\n", static_cast<double>(learnedAt - seenAt));
    EXPECT_NEAR(learnedAt - seenAt, 0.05f * Distance(post, yard), 1.0f / 30.0f + 1e-3f);
    EXPECT_TRUE(hearing->memory.Contains(TYPE_INFO_BODY, body, false));
    manager->GetLevelInfo().bodies.clear();
    body->SetSightFlags(0);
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
    // The study seen from the hall through its locked door: the leaf hides
    // it, close as it is.
    const Vec3 beforeStudy{-40.0f, 11.0f, 30.0f};
    const Vec3 study{-40.0f, 11.0f, 50.0f};
    const int32_t studyRoom = world->GetVisAreaId(world->GetVisAreaAtPoint(&study));
    ASSERT_NE(studyRoom, -1);
    owner.room = hallRoom;
    owner.LookAt(beforeStudy, study);
    EXPECT_FALSE(eye.CanSeePoint(study, EYE_RAYS | EYE_NO_TARGET_OFFSET, &result, studyRoom, 1.0f));
    EXPECT_EQ(result.failBits, SIGHT_BLOCKED);
    owner.room = -1;

    // A villager between the eye and the point: his body hides it while
    // the rays take actors in.
    BaseEntity* farmer = Object("Farmer");
    ASSERT_NE(farmer, nullptr);
    const Vec3 at = static_cast<BaseActor*>(farmer)->GetModelNode().m_vPosition;
    const Vec3 from = at + Vec3{15.0f, 12.0f, 0.0f};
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

// A guard's NPC body on the real level throws a grenade: the grenade is
// made in the level where the throw starts; one of a template the game
// lacks is reported and nothing is made.
TEST_F(DemoLevelAI, AGuardsBodyMakesItsGrenadeInTheLevel)
{
    auto* guard = dynamic_cast<BaseCombatActor*>(Object("Guard2"));
    ASSERT_NE(guard, nullptr);
    ActorTemplate* actorTemplate = guard->GetActorTemplate();
    ASSERT_NE(actorTemplate, nullptr);
    RegisterTemplateFamilies();
    ASSERT_TRUE(LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Weapons.vaskvs"));
    const String kept = actorTemplate->m_Properties.grenadeName;
    CombatActorCharacter character(guard);
    BaseNPC npc;
    ASSERT_TRUE(npc.Init(manager, &character));
    const Vec3 at = character.GetPosition();
    const Vec3 start = at + Vec3{0.0f, 15.0f, 0.0f};
    const auto throwOnce = [&]() {
        npc.SetGrenadeThrow(start, Vec3{0.0f, 10.0f, -40.0f}, at + Vec3{0.0f, 0.0f, -100.0f});
        npc.StartEvent(EVENT_THROW_GRENADE);
        for (int i = 0; i < 3; ++i) {
            g_fAITime += 1.0f / 30.0f;
            npc.UpdateSnapshot(true, true);
            npc.Update(true, true, true);
        }
    };
    const int32_t weapons = level->Items().GetWeaponCount();
    actorTemplate->m_Properties.grenadeName = "F1";
    // He stands without gravity here: on his feet, his body takes the throw.
    guard->GetActorPhysics().m_dwFlags |= ACTOR_ON_GROUND;
    throwOnce();
    EXPECT_EQ(npc.GetEventCount(), 0);
    ASSERT_EQ(level->Items().GetWeaponCount(), weapons + 1);
    auto* grenade = dynamic_cast<BaseCombatWeapon*>(character.GetLastGrenade());
    ASSERT_NE(grenade, nullptr);
    EXPECT_EQ(grenade->GetWeaponClass(), 7);
    ASSERT_NE(grenade->GetNode(), nullptr);
    const Vec3 placed = grenade->GetNode()->GetWorldPosition();
    EXPECT_NEAR(Distance(placed, start), 0.0f, 1e-3f);

    actorTemplate->m_Properties.grenadeName = "NoSuchGrenade";
    g_fAITime += 3.0f;
    throwOnce();
    EXPECT_TRUE(log->Contains("WARNING: Can't create grenade NoSuchGrenade"));
    EXPECT_EQ(level->Items().GetWeaponCount(), weapons + 1);
    actorTemplate->m_Properties.grenadeName = kept;
    UnregisterItemTemplateFamilies();
}

// The AI's model of the player follows the villager playing him: his
// velocity over the last step, his form's key, his room by its world id and
// the zone the level text gives the house's rooms.
TEST_F(DemoLevelAI, ThePlayerModelKnowsTheVelocityFormRoomAndZoneOfThePlayer)
{
    auto* farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
    ASSERT_NE(farmer, nullptr);
    TakePlayer();
    AIPlayer* player = manager->GetAIPlayer();
    ASSERT_NE(player, nullptr);
    const auto* zones = manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    ASSERT_NE(zones, nullptr);
    const int32_t house = zones->FindZone("House");
    ASSERT_GE(house, 0);
    World* world = level->GetWorld();

    // Walked across the hall at 30 units a second.
    const float yaw = 0.0f;
    Vec3 at{-60.0f, 1.0f, -20.0f};
    for (int i = 0; i < 10; ++i) {
        farmer->SetPosition(at, &yaw);
        Frame();
        at.z += 1.0f;
    }
    const Vec3 hall{-60.0f, 10.0f, -12.0f};
    EXPECT_EQ(player->GetRoomWaypoint(), world->GetVisAreaId(world->GetVisAreaAtPoint(&hall)));
    EXPECT_NE(player->GetRoomWaypoint(), -1);
    EXPECT_NEAR(player->GetVelocity().z, 30.0f, 1.0f);
    EXPECT_NEAR(player->GetVelocity().x, 0.0f, 1.0f);
    EXPECT_EQ(player->GetFormId(), static_cast<uint32_t>(static_cast<uint16_t>(farmer->GetSerial())) + 1u)
        << "his wear form, his serial, + 1";
    EXPECT_EQ(player->GetZoneVisitor().GetVisitCount(house), 1);

    // Out in the yard: no room, no house.
    at = Vec3{-150.0f, 1.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        farmer->SetPosition(at, &yaw);
        Frame();
    }
    EXPECT_EQ(player->GetRoomWaypoint(), -1);
    EXPECT_EQ(player->GetZoneVisitor().GetVisitCount(house), 0);
    EXPECT_NEAR(player->GetVelocity().x, 0.0f, 1.0f) << "standing";
}

// The player looks where his head turns, not only where his body faces:
// the model's look direction takes the head's turn on top of the body's.
TEST_F(DemoLevelAI, ThePlayerModelLooksWhereThePlayersHeadTurns)
{
    auto* farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
    ASSERT_NE(farmer, nullptr);
    TakePlayer();
    AIPlayer* player = manager->GetAIPlayer();
    ASSERT_NE(player, nullptr);
    const float yaw = 0.3f;
    const Vec3 at{-150.0f, 1.0f, 0.0f};
    farmer->SetPosition(at, &yaw);
    Quaternion turn;
    turn.FromAxisAngle(0.8f, 0.0f, 1.0f, 0.0f);
    farmer->SetHeadRotation(turn);
    farmer->SetStateFlags(ACTOR_HEAD_LOOK, true);
    farmer->SetStateFlags2(ACTOR2_HEAD_CONTROL, true);
    for (int i = 0; i < 20; ++i)
        Frame();
    const float head = farmer->GetHeadYaw();
    ASSERT_GT(std::fabs(head), 0.1f) << "the head turns apart from the body";
    const float look = farmer->GetYaw() + head;
    EXPECT_NEAR(player->GetLookDirection().x, -std::sin(look), 1e-4f);
    EXPECT_NEAR(player->GetLookDirection().z, -std::cos(look), 1e-4f);
    EXPECT_NEAR(player->GetBodyDirection().x, -std::sin(farmer->GetYaw()), 1e-4f) << "the body keeps its own heading";
}

// The player's room is watched while a dead NPC lies in it whose body
// warns whoever comes in: the brain of the dead NPC is asked.
TEST_F(DemoLevelAI, ThePlayersRoomIsWatchedByADangerousBodyInIt)
{
    auto* farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
    ASSERT_NE(farmer, nullptr);
    TakePlayer();
    DemoBrain* guard = Brain("Guard2");  // standing in the hall
    ASSERT_NE(guard, nullptr);
    World* world = level->GetWorld();
    const Vec3 hallPoint{-60.0f, 10.0f, -12.0f};
    const Vec3 kitchenPoint{30.0f, 10.0f, -10.0f};
    const int32_t hall = world->GetVisAreaId(world->GetVisAreaAtPoint(&hallPoint));
    const int32_t kitchen = world->GetVisAreaId(world->GetVisAreaAtPoint(&kitchenPoint));
    ASSERT_NE(hall, -1);
    ASSERT_NE(kitchen, -1);

    struct Case {
        const char* what;
        Vec3 player;
        bool dead;
        bool dangerous;
        bool hallWatched;
        bool kitchenWatched;
        bool hallGuarded;
    };
    const Case cases[] = {
        {"a dangerous body in the player's room", {-60.0f, 1.0f, 10.0f}, true, true, true, false, true},
        {"a body that warns nobody", {-60.0f, 1.0f, 10.0f}, true, false, false, false, false},
        {"a living NPC", {-60.0f, 1.0f, 10.0f}, false, true, false, false, false},
        {"the player in the kitchen", {30.0f, 1.0f, -10.0f}, true, true, false, false, false},
        {"the player out in the yard", {-150.0f, 1.0f, 0.0f}, true, true, false, false, false},
    };
    const float yaw = 0.0f;
    for (const Case& c : cases) {
        guard->disabled = c.dead;
        guard->bodyDangerous = c.dangerous;
        farmer->SetPosition(c.player, &yaw);
        Frame();
        EXPECT_EQ(manager->IsPlayerRoomWatched(hall), c.hallWatched) << c.what;
        EXPECT_EQ(manager->IsPlayerRoomWatched(kitchen), c.kitchenWatched) << c.what;
        EXPECT_EQ(manager->IsPlayerRoomGuarded(hallPoint), c.hallGuarded) << c.what;
        EXPECT_FALSE(manager->IsPlayerRoomGuarded(kitchenPoint)) << c.what;
    }
    // The question the room watch asks of the body: anyone, the watch's
    // flags, dead no longer than 20 seconds.
    guard->disabled = true;
    farmer->SetPosition(Vec3{-60.0f, 1.0f, 10.0f}, &yaw);
    Frame();
    guard->bodyQuestion = {};
    EXPECT_FALSE(manager->IsPlayerRoomWatched(-1));
    EXPECT_EQ(guard->bodyQuestion.flags, 0u) << "no room: nobody is asked";
    manager->IsPlayerRoomWatched(hall);
    EXPECT_EQ(guard->bodyQuestion.observer, nullptr);
    EXPECT_EQ(guard->bodyQuestion.flags, BODY_DANGER_ROOM_WATCH);
    EXPECT_EQ(guard->bodyQuestion.flags, 11u);
    EXPECT_FLOAT_EQ(guard->bodyQuestion.maxAge, 20.0f);
}

// The debug kill: the actor the player aims at falls, one behind a wall
// does not.
TEST_F(DemoLevelAI, TheDebugKillHitsTheActorUnderThePlayersAim)
{
    auto* farmer = dynamic_cast<BaseCombatActor*>(Object("Farmer"));
    auto* yardGuard = dynamic_cast<BaseActor*>(Object("Guard1"));  // in the yard before the front door
    auto* hallGuard = dynamic_cast<BaseActor*>(Object("Guard2"));  // behind the hall's west wall
    ASSERT_TRUE(farmer && yardGuard && hallGuard);
    TakePlayer();
    const float yaw = 0.0f;
    const auto aimFrom = [&](const Vec3& at, const Vec3& target) {
        farmer->SetPosition(at, &yaw);
        Frame();
        const Vec3 eye = at + Vec3{0.0f, 16.0f, 0.0f};
        farmer->SetAimPoint(&eye);
        farmer->SetAimDirection(target - eye);
        manager->KillActorUnderAim();
    };
    // From the yard's south across the hall's wall at the guard inside.
    aimFrom({-50.0f, 1.0f, -90.0f}, hallGuard->GetModelNode().GetWorldPosition() + Vec3{0.0f, 12.0f, 0.0f});
    EXPECT_FALSE(hallGuard->GetStateFlags() & ACTOR_KILLED);
    EXPECT_FALSE(yardGuard->GetStateFlags() & ACTOR_KILLED);
    // In the open.
    aimFrom({-150.0f, 1.0f, -30.0f}, yardGuard->GetModelNode().GetWorldPosition() + Vec3{0.0f, 12.0f, 0.0f});
    EXPECT_TRUE(yardGuard->GetStateFlags() & ACTOR_KILLED);
    EXPECT_FALSE(hallGuard->GetStateFlags() & ACTOR_KILLED);
    EXPECT_FALSE(farmer->GetStateFlags() & ACTOR_KILLED) << "the player's own body is out of the rays";
}

// The manager's debug printout of the demo level: its clocks, actors,
// counters and a running local alert.
TEST_F(DemoLevelAI, TheManagersDebugDumpShowsItsState)
{
    TakePlayer();
    manager->SetLocalAlert(2, true, 10.0f);
    for (int i = 0; i < 3; ++i)
        Frame();
    DebugOverlay overlay;
    manager->DebugDump(overlay);
    std::vector<std::string> lines;
    for (const DebugLine& line : overlay.GetLines())
        lines.push_back(line.group + " " + line.text);
    const auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has("Manager information: Risk level: "));
    EXPECT_TRUE(has("Manager information: mix mood: "));
    EXPECT_TRUE(has("Manager counter: alerts: "));
    EXPECT_TRUE(has("Manager counter: send player form: 0"));
    EXPECT_TRUE(has("Manager information: Local alert: 2. ")) << "the group's alert runs";
    EXPECT_TRUE(has("Manager information: ai time: "));
    char actors[32];
    std::snprintf(actors, sizeof(actors), "All actors: %d", manager->GetBrainCount());
    EXPECT_TRUE(has(std::string("Manager information: ") + actors));
    EXPECT_TRUE(has("Manager information: Bodies: 0"));
}

// The rooms of the house have floors: the guard in the hall and the officer
// in the study stand on them, as the player does in the yard.
TEST_F(DemoLevelAI, TheActorsInTheHouseStandOnItsFloors)
{
    TakePlayer();
    Frames(60);
    for (const char* name : {"Guard2", "Officer"}) {
        const BaseEntity* actor = Object(name);
        ASSERT_NE(actor, nullptr) << name;
        EXPECT_NEAR(actor->GetNode()->GetWorldPosition().y, 0.0f, 0.5f) << name;
    }
}

// The hall's kitchen door: shut, the AI's rays stop at its leaf, a sound's
// way from the hall into the kitchen is damped at its portal, and the NPC
// body's door check finds it shut across the doorway; open, the rays and
// the way pass and the check sees it open.
TEST_F(DemoLevelAI, TheKitchenDoorStopsTheAIsRaysAndWaysWhileShut)
{
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_NE(door, nullptr);
    const Vec3 hall{-30.0f, 12.0f, 0.0f};
    const Vec3 kitchen{30.0f, 12.0f, 0.0f};
    const PortalPassFunc pass = [](const Vec3* point, const Vec3* portal, bool closed, float* remaining) {
        return SpendPortalStep(*point, *portal, closed, 0.5f, remaining);
    };
    LevelDoorQuery doors(level.get());
    const BoundingBox doorway{{-4.0f, -5.0f, -4.0f}, {4.0f, 20.0f, 4.0f}};
    NPCDoor found[4];

    EXPECT_TRUE(manager->TraceRay(hall, kitchen, 0, nullptr));
    const float shut = manager->GetSoundDistance(hall, kitchen, 300.0f, pass);
    ASSERT_EQ(doors.DoorsInBox(doorway, nullptr, found, 4), 1);
    EXPECT_EQ(found[0].door, door);
    EXPECT_EQ(found[0].state, NPC_DOOR_CLOSED);
    EXPECT_EQ(found[0].flags & NPC_DOOR_LOCKED, 0u);
    EXPECT_NEAR(std::fabs(found[0].planeNormal.x), 1.0f, 1e-5f);
    // The study door is locked; a box in the middle of the hall finds none.
    const BoundingBox studyDoor{{-44.0f, -5.0f, 36.0f}, {-36.0f, 20.0f, 44.0f}};
    ASSERT_EQ(doors.DoorsInBox(studyDoor, nullptr, found, 4), 1);
    EXPECT_NE(found[0].flags & NPC_DOOR_LOCKED, 0u);
    const BoundingBox hallMiddle{{-64.0f, -5.0f, -4.0f}, {-56.0f, 20.0f, 4.0f}};
    EXPECT_EQ(doors.DoorsInBox(hallMiddle, nullptr, found, 4), 0);

    ASSERT_TRUE(Door::Open(door, nullptr));
    ASSERT_EQ(doors.DoorsInBox(doorway, nullptr, found, 4), 1);
    EXPECT_EQ(found[0].state, NPC_DOOR_OPENING);
    for (int i = 0; i < 45; ++i)
        Frame();
    ASSERT_EQ(door->GetState(), DOOR_OPEN);
    EXPECT_FALSE(manager->TraceRay(hall, kitchen, 0, nullptr));
    const float open = manager->GetSoundDistance(hall, kitchen, 300.0f, pass);
    EXPECT_NEAR(open, Distance(hall, kitchen), 1.0f);
    EXPECT_GT(shut, open + 50.0f);
    ASSERT_EQ(doors.DoorsInBox(doorway, nullptr, found, 4), 1);
    EXPECT_EQ(found[0].state, NPC_DOOR_OPEN);
}

// Guard2 walks from the hall into the kitchen on the level's waypoints: his
// body stops at the shut kitchen door and asks for it to be opened; he opens
// it, and the body walks on through the doorway once it stands open.
TEST_F(DemoLevelAI, AGuardsBodyStopsAtTheShutKitchenDoorAndWalksOnOnceItIsOpen)
{
    auto* guard = dynamic_cast<BaseCombatActor*>(Object("Guard2"));
    ASSERT_NE(guard, nullptr);
    Door* door = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    ASSERT_NE(door, nullptr);
    TakePlayer();
    CombatActorCharacter character(guard);
    BaseNPC npc;
    ASSERT_TRUE(npc.Init(manager, &character));
    LevelDoorQuery doors(level.get());
    npc.SetDoorQuery(&doors);
    struct AskedDoors : EventListener {
        void OnEvent(uint32_t key, intptr_t a, intptr_t) override
        {
            if (key == NPC_NOTIFY_DOOR_TO_OPEN)
                asked.push_back(reinterpret_cast<void*>(a));
        }
        std::vector<void*> asked;
    } listener;
    npc.SetMovementListener(&listener);
    const Vec3 kitchen{15.0f, 0.0f, -5.0f};
    Path* path = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER)->FindPath(character.GetPosition(), kitchen, 0);
    ASSERT_NE(path, nullptr);
    npc.SetAction(PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT));
    Path::Release(path);
    float stoppedAt = 1000.0f;
    for (int frame = 0; frame < 30 * 30 && character.GetPosition().x < 10.0f; ++frame) {
        g_fAITime += 1.0f / 30.0f;
        npc.UpdateSnapshot(true, true);
        npc.Update(true, true, true);
        npc.ApplyBodyToCharacter();
        Frame();
        if (!listener.asked.empty() && door->GetState() == DOOR_CLOSED) {
            stoppedAt = character.GetPosition().x;
            ASSERT_TRUE(Door::Open(door, guard));
        }
    }
    ASSERT_FALSE(listener.asked.empty()) << "the body never asked for the door";
    EXPECT_EQ(listener.asked.front(), door);
    // It stopped short of the doorway, and walked through once it was open.
    EXPECT_LT(stoppedAt, -2.0f);
    EXPECT_NE(door->GetState(), DOOR_CLOSED);
    EXPECT_GT(character.GetPosition().x, 10.0f);
}

// A guard's NPC body on the real level walks a path from the store: once
// the move is applied it knows the store's room as where its path started;
// standing forgets it. The path manager's look-up gives the room of a point
// and -1 in the yard.
TEST_F(DemoLevelAI, APathMoveKnowsTheRoomItsPathStartsIn)
{
    auto* guard = dynamic_cast<BaseCombatActor*>(Object("Guard2"));
    ASSERT_NE(guard, nullptr);
    CombatActorCharacter character(guard);
    BaseNPC npc;
    ASSERT_TRUE(npc.Init(manager, &character));
    World* world = level->GetWorld();
    const Vec3 store{50.0f, 12.0f, 70.0f};
    const Vec3 yard{-105.0f, 11.0f, 0.0f};
    const int32_t storeRoom = world->GetVisAreaId(world->GetVisAreaAtPoint(&store));
    ASSERT_NE(storeRoom, -1);
    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    EXPECT_EQ(paths->GetAreaAt(store), storeRoom);
    EXPECT_EQ(paths->GetAreaAt(yard), -1);

    const Vec3 walk[2] = {store, store + Vec3{-10.0f, 0.0f, 0.0f}};
    paths->AddStaticPath("StoreWalk", walk, 2, false);
    Path* path = paths->MakeStaticPath("StoreWalk");
    ASSERT_NE(path, nullptr);
    npc.SetAction(PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT));
    Path::Release(path);
    EXPECT_EQ(npc.GetPathStartArea(), -1);  // not moving yet
    const auto reach = [&](int32_t kind) {
        for (int i = 0; i < 60 && npc.GetAppliedKind() != kind; ++i) {
            g_fAITime += 1.0f / 30.0f;
            npc.UpdateSnapshot(true, true);
            npc.Update(true, true, true);
        }
        return npc.GetAppliedKind() == kind;
    };
    ASSERT_TRUE(reach(ACTION_KIND_MOVE));
    EXPECT_EQ(npc.GetPathStartArea(), storeRoom);
    npc.Stand();
    ASSERT_TRUE(reach(ACTION_KIND_STAND));
    EXPECT_EQ(npc.GetPathStartArea(), -1);
}

// A guard's brain on the real level walks a path out of the store: a
// notice about an area reaches its top task only when the area is the room
// its path started in; one about another room, or about no room, does not.
TEST_F(DemoLevelAI, AnAreaNoticeReachesTheTopTaskOnlyForTheRoomItsPathStartsIn)
{
    auto* guard = dynamic_cast<BaseCombatActor*>(Object("Guard2"));
    ASSERT_NE(guard, nullptr);
    CombatActorCharacter character(guard);
    NPCBrain brain(&character, nullptr, "walker");
    ASSERT_TRUE(brain.Init(manager, static_cast<const CustomParams*>(nullptr)));
    struct NoticedTask : Task {
        explicit NoticedTask(NPCBrain* owner) : Task(owner, -1, TASK_GUARD_POINT) {}
        void Release() override { delete this; }
        void OnMoveNotice() override { ++notices; }
        int notices = 0;
    };
    auto* task = new NoticedTask(&brain);
    brain.GetTasks().PushTask(TASK_GUARD_POINT, task);
    brain.GetTasks().UpdateSchedule();
    ASSERT_EQ(brain.GetTopTask(), task);

    World* world = level->GetWorld();
    const Vec3 store{50.0f, 12.0f, 70.0f};
    const Vec3 hall{-60.0f, 15.0f, 0.0f};
    const int32_t storeRoom = world->GetVisAreaId(world->GetVisAreaAtPoint(&store));
    const int32_t hallRoom = world->GetVisAreaId(world->GetVisAreaAtPoint(&hall));
    ASSERT_NE(storeRoom, -1);
    ASSERT_NE(hallRoom, storeRoom);
    auto* paths = manager->GetComponentAs<PathManager>(AI_PATH_MANAGER);
    const Vec3 walk[2] = {store, store + Vec3{-10.0f, 0.0f, 0.0f}};
    paths->AddStaticPath("StoreNotice", walk, 2, false);
    Path* path = paths->MakeStaticPath("StoreNotice");
    ASSERT_NE(path, nullptr);
    brain.SetAction(PathMoveAction(path, MOVE_POLICY_WALK, BODY_POLICY_SIMPLE_MOVEMENT));
    Path::Release(path);
    for (int i = 0; i < 60 && brain.GetAppliedKind() != ACTION_KIND_MOVE; ++i) {
        g_fAITime += 1.0f / 30.0f;
        brain.UpdateSnapshot(true, true);
        brain.Update(true, true, true);
    }
    ASSERT_EQ(brain.GetAppliedKind(), ACTION_KIND_MOVE);
    ASSERT_EQ(brain.GetPathStartArea(), storeRoom);

    struct Case {
        const char* name;
        int32_t area;
        int notices;
    };
    const Case cases[] = {
        {"the store", storeRoom, 1},
        {"the hall", hallRoom, 0},
        {"no room", -1, 0},
    };
    for (const Case& c : cases) {
        task->notices = 0;
        AIMessage message;
        message.value = c.area;
        brain.QueueAIMessage(AI_MESSAGE_AREA_NOTICE, message);
        brain.Reactions().ProcessPerception();
        EXPECT_EQ(task->notices, c.notices) << c.name;
    }
    brain.GetTasks().RemoveAll(true);
}

// The anchor manager's view on a real device: each of the level's anchor
// points within 300 of the player is one direction marker (a line and its
// arrowhead, ten vertices); with the player far off, none is drawn.
TEST_F(DemoLevelAI, TheAnchorViewMarksEveryPointNearThePlayer)
{
    TakePlayer();
    Frame();
    auto* anchors = manager->GetComponentAs<AnchorManager>(AI_ANCHOR_MANAGER);
    ASSERT_NE(anchors, nullptr);
    const Vec3 at = manager->GetPlayerModel()->GetPosition();
    AIAnchorPoint* near[ANCHOR_QUERY_MOST];
    const int32_t count = anchors->FindAnchorsNear(at, 0, near, ANCHOR_QUERY_MOST, 300.0f, false);
    ASSERT_GE(count, 2);
    anchors->MarkAnchor(near[0], true);
    anchors->EnableRandomIdleAnchor(near[1], false);

    SDL_InitSubSystem(SDL_INIT_VIDEO);
    auto* render = new RenderServer();
    ASSERT_TRUE(render->Initialize(nullptr));
    SDL_Window* window = Gfx::CreateDeviceWindow("anchor view", 64, 64, true);
    ASSERT_NE(window, nullptr);
    DisplayMode mode;
    mode.width = 64;
    mode.height = 64;
    mode.bitsPerPixel = 32;
    ASSERT_TRUE(render->SetDisplayMode(&mode, window, 0, DISPLAY_WINDOWED | DISPLAY_VSYNC_OFF));
    ASSERT_TRUE(render->CreatePools());
    const auto vertices = [&] {
        const int32_t before = render->GetDynamicVertexPool()->GetRingPosition();
        anchors->DebugRender();
        return (render->GetDynamicVertexPool()->GetRingPosition() - before) /
               static_cast<int32_t>(sizeof(ImmediateVertex));
    };
    EXPECT_EQ(vertices(), count * (2 + 8));

    // Seen from above (x across, z up the screen): each marker starts at its
    // point, red when marked, grey when out of random idle use, else blue.
    IDirect3DDevice9* dev = render->GetDevice();
    render->SetLighting(false);
    render->SetZEnable(false);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    render->SetTransform(D3DTS_WORLD, nullptr);
    render->SetTransform(D3DTS_VIEW, nullptr);
    const float scale = 1.0f / 140.0f, cx = 12.5f, cz = 20.0f;
    D3DMATRIX above{};
    above.m[0][0] = scale;
    above.m[2][1] = scale;
    above.m[1][2] = 0.001f;
    above.m[3][0] = -cx * scale;
    above.m[3][1] = -cz * scale;
    above.m[3][2] = 0.5f;
    above.m[3][3] = 1.0f;
    render->SetTransform(D3DTS_PROJECTION, &above);
    render->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    anchors->DebugRender();
    render->EndScene();
    std::vector<uint32_t> pixels(64 * 64);
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(dev->CreateOffscreenPlainSurface(64, 64, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(dev->GetRenderTargetData(render->GetBackBuffer(), copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 64; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * 64], static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch,
                    64 * 4);
    copy->UnlockRect();
    copy->Release();
    const auto near3x3 = [&](const Vec3& point, uint32_t colour) {
        const int px = static_cast<int>(((point.x - cx) * scale + 1.0f) * 32.0f);
        const int py = static_cast<int>((1.0f - (point.z - cz) * scale) * 32.0f);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = px + dx, y = py + dy;
                if (x >= 0 && y >= 0 && x < 64 && y < 64 && pixels[y * 64 + x] == colour)
                    return true;
            }
        return false;
    };
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t colour = i == 0 ? 0xFFFF0000u : i == 1 ? 0xFF7F7F7Fu : 0xFF0000FFu;
        EXPECT_TRUE(near3x3(near[i]->GetPosition(), colour)) << AnchorManager::DescribeAnchorPoint(near[i]);
    }

    // Far from every point.
    const float yaw = 0.0f;
    static_cast<BaseActor*>(level->GetPlayer())->SetPosition(Vec3{1000.0f, 0.0f, 1000.0f}, &yaw);
    Frame();
    EXPECT_EQ(vertices(), 0);
    render->ReleasePostProcesses();
    render->m_iRefCount = 0;
    render->Release();
    SDL_DestroyWindow(window);
    anchors->MarkAnchor(near[0], false);
    anchors->EnableRandomIdleAnchor(near[1], true);
}

}  // namespace
