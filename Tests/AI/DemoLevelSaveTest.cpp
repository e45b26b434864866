// A save game of the demo level through the real Level on the real terrain
// world with the real AI manager: saved, loaded into a new level and saved
// again it gives the same bytes, save ids aside; the ids resolve to the new
// level's objects.
#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "AI/framework/AIManager.h"
#include "Collision/Collision.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/actors/BaseActor.h"
#include "Game/fixtures/Door.h"
#include "Game/GameTestSupport.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "Game/templates/ObjectTemplate.h"
#include "MeshSystem/Model.h"
#include "SaveCompare.h"
#include "StubBrain.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "TestLogCapture.h"
#include "World/World.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Vask;

namespace {

constexpr uint32_t SAVE_TEST_TEMPLATES = 0x53415645;

// The brain of a demo actor, for its entity.
class SavedActorBrain final : public AITest::StubBrain {
public:
    explicit SavedActorBrain(BaseEntity* actor) : StubBrain(actor->GetName()), m_pActor(actor) {}
    BaseEntity* GetGameEntity() const override { return m_pActor; }

private:
    BaseEntity* m_pActor;
};

class SavedActorBrains final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager*, BaseEntity* actor, const void*) override
    {
        made.push_back(actor->GetName());
        return new SavedActorBrain(actor);
    }
    std::vector<std::string> made;
};

class DemoLevelSave : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestoreObjectClassRegistry();
        Collision::Init();
        InstallTerrainWorldCreator();
        server = std::make_unique<WorldServer>();
        RegisterTemplateFamilies();
        for (const char* file : {"Weapons", "Magazines", "Equipment", "Containers", "Actors"}) {
            const std::string path = std::string("Scripts\\Templates\\") + file + ".vaskvs";
            ASSERT_TRUE(LoadTemplateFile(SAVE_TEST_TEMPLATES, path.c_str())) << path;
        }
        g_AIBrainMaker.Install(&brains);
        data.root.SetPathAlias("scripts", "Scripts\\");
        log = std::make_unique<VaskTest::LogCapture>();
        GetGameAILink()->StartupAI();
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        ASSERT_NE(dynamic_cast<AIManager*>(level->GetAIManager()), nullptr);
        // The villager by the shed plays the player.
        level->SetPlayer(Object(*level, "Farmer"));
        level->GetAIManager()->InitPlayer();
    }
    void TearDown() override
    {
        loaded.reset();
        level.reset();
        GetGameAILink()->SetCheatFlag(AI_DEBUG_DISABLE_AI, "");
        GetGameAILink()->ShutdownAI();
        g_AIBrainMaker.Install(nullptr);
        g_ActorCombatLink.Install(nullptr);
        ObjectTemplateManager::UnloadFileInAll(SAVE_TEST_TEMPLATES);
        UnregisterItemTemplateFamilies();
        ObjectTemplateManager::UnloadAllManagers();
        Model::ReleaseAll();
        server.reset();
        g_WorldCreatorSource.Install(nullptr);
        ClearPointerRegistries();
        g_fAITime = 0.0f;
    }

    static BaseEntity* Object(const Level& of, const char* name)
    {
        for (int32_t i = 0; i < of.GetObjectCount(); ++i)
            if (std::strcmp(of.GetObject(i)->GetName(), name) == 0)
                return of.GetObject(i);
        return nullptr;
    }
    static std::vector<uint8_t> Save(Level& saved)
    {
        MemoryStreamWriter writer;
        EXPECT_TRUE(saved.SaveState(&writer));
        return writer.GetData();
    }

    GameTest::DataFolder data;
    std::unique_ptr<WorldServer> server;
    SavedActorBrains brains;
    std::unique_ptr<VaskTest::LogCapture> log;
    std::unique_ptr<Level> level;
    std::unique_ptr<Level> loaded;
};

TEST_F(DemoLevelSave, SavedLoadedAndSavedAgainTheSameBytesWithIdsResolved)
{
    // The dynamite in the store burns; the level runs a little.
    auto* charge = static_cast<BaseCombatWeapon*>(Object(*level, "StoreTNT"));
    ASSERT_NE(charge, nullptr);
    charge->Arm(true);
    // The alarm post is switched off.
    ASSERT_TRUE(level->Markers().EnableAnchor(MakeFourCC("ALR1"), false));
    // The farmer opens the kitchen door and cuts the fence.
    Door* kitchen = level->Doors().FindDoorById(MakeFourCC("DKIT"));
    WireCutPoint* fence = level->Doors().FindWireCutPointById(MakeFourCC("FNC1"));
    ASSERT_TRUE(kitchen && fence);
    auto* farmer = static_cast<BaseActor*>(level->GetPlayer());
    ASSERT_TRUE(Door::Open(kitchen, farmer));
    ASSERT_TRUE(fence->Cut(farmer));
    float now = 0.0f;
    for (int i = 0; i < 15; ++i)
        level->Update(now += 0.1f, 0.1f);
    ASSERT_EQ(kitchen->GetState(), DOOR_OPEN) << "a quarter turn at a quarter turn a second";
    const std::vector<uint8_t> first = Save(*level);

    brains.made.clear();
    loaded = std::make_unique<Level>();
    {
        MemoryStreamReader reader(first);
        ASSERT_TRUE(loaded->LoadState(&reader)) << log->Text();
        EXPECT_FALSE(reader.BeginChunk());  // nothing after the level's chunk
    }
    loaded->AfterLoad();
    loaded->RestartTimers(now);
    // The AI takes no save between a load and its first tick.
    MemoryStreamWriter early;
    EXPECT_FALSE(loaded->GetAIManager()->Save(&early));
    loaded->GetAIManager()->Update(0.0f);
    EXPECT_FALSE(log->Contains("WARNING: Failed to find object class")) << log->Text();

    // The same objects, each the new level's; the AI made the brains of
    // the actors that had them, the player's aside.
    ASSERT_EQ(loaded->SavedObjects().size(), level->SavedObjects().size());
    for (size_t i = 0; i < level->SavedObjects().size(); ++i) {
        const BaseEntity* was = level->SavedObjects()[i];
        const BaseEntity* is = loaded->SavedObjects()[i];
        EXPECT_STREQ(is->GetName(), was->GetName()) << i;
        EXPECT_EQ(is->GetClassId(), was->GetClassId()) << was->GetName();
        EXPECT_EQ(is->GetUniqueId(), was->GetUniqueId()) << was->GetName();
        EXPECT_EQ(is->GetLevel(), loaded.get()) << was->GetName();
    }
    EXPECT_EQ(brains.made, (std::vector<std::string>{"Guard1", "Guard2", "Officer"}));
    ASSERT_NE(loaded->GetPlayer(), nullptr);
    EXPECT_STREQ(loaded->GetPlayer()->GetName(), "Farmer");

    // The items name their owners (the guards, their backpacks) by id: the
    // new level's object where the old level had the old one.
    const std::vector<BaseEntity*> was = level->SavedObjects();
    const std::vector<BaseEntity*> is = loaded->SavedObjects();
    const auto indexOf = [](const std::vector<BaseEntity*>& objects, const BaseEntity* object) {
        return std::find(objects.begin(), objects.end(), object) - objects.begin();
    };
    int32_t owned = 0;
    for (size_t i = 0; i < was.size(); ++i) {
        if (ClassFamily(was[i]->GetClassId()) == FAMILY_ACTOR)
            continue;
        const BaseEntity* wasOwner = static_cast<const BaseItem*>(was[i])->GetOwner();
        const BaseEntity* isOwner = static_cast<const BaseItem*>(is[i])->GetOwner();
        ASSERT_EQ(isOwner == nullptr, wasOwner == nullptr) << was[i]->GetName();
        if (!wasOwner)
            continue;
        ++owned;
        EXPECT_EQ(indexOf(is, isOwner), indexOf(was, wasOwner)) << was[i]->GetName();
    }
    EXPECT_GT(owned, 0);

    // The door stands open where it stood (it turned a quarter more at
    // each load), the fence stays cut.
    const Door* loadedKitchen = loaded->Doors().FindDoorById(MakeFourCC("DKIT"));
    EXPECT_EQ(loadedKitchen->GetState(), DOOR_OPEN);
    const auto leaf = [](const Door* door) {
        Vec3 position;
        Vec3 scale;
        Matrix rotation;
        door->GetLevel()->GetWorld()->GetBrushTransform(door->GetBrush(), &position, &scale, &rotation);
        return std::pair<Vec3, Matrix>(position, rotation);
    };
    const auto [wasAt, wasTurned] = leaf(kitchen);
    const auto [isAt, isTurned] = leaf(loadedKitchen);
    EXPECT_LT(Distance(isAt, wasAt), 1e-3f);
    for (int row = 0; row < 3; ++row)
        EXPECT_LT(Distance(isTurned.GetRow(row), wasTurned.GetRow(row)), 1e-4f) << "row " << row;
    EXPECT_TRUE(loaded->Doors().FindWireCutPointById(MakeFourCC("FNC1"))->IsCut());

    // The anchor point stays off; the others are on.
    EXPECT_FALSE(loaded->Markers().IsAnchorEnabled(MakeFourCC("ALR1")));
    EXPECT_TRUE(loaded->Markers().IsAnchorEnabled(MakeFourCC("LKO1")));

    // The charge burns on from where it was.
    ASSERT_EQ(loaded->Items().GetArmedChargeCount(), 1);
    auto* loadedCharge = static_cast<BaseCombatWeapon*>(Object(*loaded, "StoreTNT"));
    ASSERT_NE(loadedCharge, nullptr);
    EXPECT_TRUE(loadedCharge->IsArmed());
    EXPECT_FLOAT_EQ(loadedCharge->m_fFuseTimer, charge->m_fFuseTimer);

    // A first load settles what was passing at the save (the actors' held
    // flags of a close kill, bounds made again from the nodes): the bytes
    // are compared from the second save on, loaded into a third level.
    const std::vector<uint8_t> second = Save(*loaded);
    auto third = std::make_unique<Level>();
    {
        MemoryStreamReader reader(second);
        ASSERT_TRUE(third->LoadState(&reader)) << log->Text();
    }
    third->AfterLoad();
    third->RestartTimers(now);
    third->GetAIManager()->Update(0.0f);
    EXPECT_TRUE(AITest::SameSaveBesidesIds(second, Save(*third)));
}

// The comparison itself: ids that stand for each other consistently pass,
// an id that stands for two, or a changed value, does not.
TEST(SaveComparison, IdsMustStandForEachOtherConsistently)
{
    const auto bytes = [](std::vector<uint32_t> words) {
        std::vector<uint8_t> out(words.size() * 4);
        std::memcpy(out.data(), words.data(), out.size());
        return out;
    };
    EXPECT_TRUE(AITest::SameSaveBesidesIds(bytes({5, 0xFFFF, 7, 5}), bytes({15, 0xFFFF, 17, 15})));
    EXPECT_FALSE(AITest::SameSaveBesidesIds(bytes({5, 0xFFFF, 7, 5}), bytes({15, 0xFFFF, 17, 16})));
    EXPECT_FALSE(AITest::SameSaveBesidesIds(bytes({5, 6}), bytes({15, 15})));
    EXPECT_FALSE(AITest::SameSaveBesidesIds(bytes({0x3F800000}), bytes({0x40000000})));
    EXPECT_FALSE(AITest::SameSaveBesidesIds(bytes({1}), bytes({1, 2})));
}

// The officer lies in the study's doorway, his box's centre a little over the
// wall into the hall (behind the shut door's leaf, which stands on the hall's
// side), and his movement left him in the study, as the physics does when it
// never got through the shut door. The save keeps that room: looking the room
// up again by the centre would put him in the hall, in the hall guard's view.
TEST_F(DemoLevelSave, ANodeKeepsItsRoomThroughASaveWhereItsCentreLiesOverTheWall)
{
    World* world = level->GetWorld();
    ASSERT_NE(world, nullptr);
    const Vec3 inHall{-40.0f, 15.0f, 0.0f};
    const Vec3 inStudy{-40.0f, 15.0f, 70.0f};
    VisArea* hall = world->GetVisAreaAtPoint(&inHall);
    VisArea* study = world->GetVisAreaAtPoint(&inStudy);
    const int32_t hallId = world->GetVisAreaId(hall);
    const int32_t studyId = world->GetVisAreaId(study);
    ASSERT_GE(hallId, 0);
    ASSERT_GE(studyId, 0);
    ASSERT_NE(hallId, studyId);

    auto* officer = static_cast<BaseActor*>(Object(*level, "Officer"));
    ASSERT_NE(officer, nullptr);
    officer->SetPosition(Vec3{-37.1f, 0.0f, 39.9f}, nullptr);
    Node* node = &officer->GetModelNode();
    const Vec3 centre = BoxCentre(*node->GetBounds(nullptr));
    ASSERT_LT(centre.z, 40.0f);
    ASSERT_EQ(world->GetVisAreaId(world->GetVisAreaAtPoint(&centre)), hallId);
    world->MoveNodeToVisArea(study, node);
    ASSERT_EQ(world->GetVisAreaId(world->GetNodeVisArea(node)), studyId);
    // The guard by the front door stands on the open ground: so he loads.
    auto* yard = static_cast<BaseActor*>(Object(*level, "Guard1"));
    ASSERT_NE(yard, nullptr);
    ASSERT_EQ(world->GetVisAreaId(world->GetNodeVisArea(&yard->GetModelNode())), -1);

    const std::vector<uint8_t> saved = Save(*level);
    loaded = std::make_unique<Level>();
    {
        MemoryStreamReader reader(saved);
        ASSERT_TRUE(loaded->LoadState(&reader)) << log->Text();
    }
    loaded->AfterLoad();
    loaded->RestartTimers(0.0f);
    loaded->GetAIManager()->Update(0.0f);
    World* again = loaded->GetWorld();
    const auto roomOf = [&](const char* name) {
        auto* actor = static_cast<BaseActor*>(Object(*loaded, name));
        return actor ? again->GetVisAreaId(again->GetNodeVisArea(&actor->GetModelNode())) : -3;
    };
    EXPECT_EQ(roomOf("Officer"), studyId);
    EXPECT_EQ(roomOf("Guard1"), -1);
    EXPECT_EQ(roomOf("Guard2"), hallId);
    EXPECT_FALSE(log->Contains("WARNING: Saved room")) << log->Text();
}

}  // namespace
