// The level's doors and wire fences in a real level on the real terrain
// world: a door's states with its portal and what the AI hears of it, the
// leaf turning about its hinge, an actor in the doorway keeping it open, a
// grenade trap going off as it opens, and a fence cut by the world.
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/Door.h"
#include "Game/entity/HudLink.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "LevelFolderTest.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TestLogCapture.h"
#include "World/Node.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr float DOOR_TEST_FRAME = 1.0f / 30.0f;
constexpr uint32_t DOOR_TEST_TEMPLATES = 0x444F4F54;  // 'DOOT'
// The mask of the AI's sight rays: level geometry, vehicles and the rest.
constexpr int32_t DOOR_TEST_AI_RAY_MASK = 0x2901;

// Two rooms side by side, a doorway between them shut by a door that turns
// a quarter round in one second, a locked door in a second doorway, and a
// wire fence on the open ground.
constexpr const char* DOOR_TEST_LEVEL =
    "area 512 512 -64 256\r\n"
    "room West -100 0 -50 0 40 50\r\n"
    "room East 0 0 -50 100 40 50\r\n"
    "door Doorway West East -10 10 0 22\r\n"
    "door Locked West East 25 45 0 22\r\n"
    "brush Models\\Props\\DoorLeaf.smf 0 0 -10 door DOR1 Doorway 0 0 -10 90 90 trap 0 10 0\r\n"
    "brush Models\\Props\\DoorLeaf.smf 0 0 25 door DOR2 Locked 0 0 25 90 90 locked 4\r\n"
    "brush Models\\Props\\Fence.smf 0 0 150 wire WIR1 0 8 0\r\n";

// The doors the AI hears move, each with the state it moves in then.
class DoorRecordingAI : public AIManagerBase {
public:
    explicit DoorRecordingAI(std::vector<std::pair<BaseEntity*, int32_t>>& doorEvents) : m_Events(doorEvents) {}
    void OnDoorMoved(BaseEntity* door) override
    {
        auto* moved = dynamic_cast<Door*>(door);
        m_Events.emplace_back(door, moved ? moved->GetState() : -1);
    }

private:
    std::vector<std::pair<BaseEntity*, int32_t>>& m_Events;
};

class DoorRecordingAILink : public AIManagerLink {
public:
    AIManagerBase* CreateAIManager(Level*) override { return new DoorRecordingAI(events); }
    std::vector<std::pair<BaseEntity*, int32_t>> events;
};

// The noise rings the map is asked for, written down.
class DoorNoiseHud : public HudLink {
public:
    void AddMapMarker(const Vec3& position, uint32_t colour, float radius, float lifetime) override
    {
        markers.push_back({position, colour, radius, lifetime});
    }
    struct Marker {
        Vec3 position;
        uint32_t colour;
        float radius;
        float lifetime;
    };
    std::vector<Marker> markers;
};

class DoorLevel : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        g_AIManagerLink.Install(&ai);
        g_HudLink.Install(&hud);
        LoadLevelText("doors", DOOR_TEST_LEVEL);
        ASSERT_FALSE(HasFatalFailure());
        world = level->GetWorld();
        door = level->Doors().FindDoorById(MakeFourCC("DOR1"));
        locked = level->Doors().FindDoorById(MakeFourCC("DOR2"));
        ASSERT_NE(door, nullptr);
        ASSERT_NE(locked, nullptr);
    }
    void TearDown() override
    {
        if (blocker.GetWorld())
            blocker.GetWorld()->UnregisterNode(&blocker);
        level.reset();
        g_AIManagerLink.Install(nullptr);
        g_HudLink.Install(nullptr);
        LevelFolderTest::TearDown();
    }

    void Run(float seconds) { LevelFolderTest::Run(seconds, DOOR_TEST_FRAME); }

    // A standing actor's shape (a capsule of the actors' category) by the
    // hinge of the door that is open or moving, where the leaf meets it
    // whether shut or open; or out of the world again.
    void Block(bool on)
    {
        if (on == (blocker.GetWorld() != nullptr))
            return;
        if (!on) {
            world->UnregisterNode(&blocker);
            return;
        }
        BoundingBox leaf;
        world->GetBrushBox(door->GetBrush(), &leaf, true);
        const float side = leaf.min.x + leaf.max.x > 0.0f ? 1.0f : -1.0f;
        const Vec3 at{2.0f * side, 9.0f, -7.0f};
        capsule = CollisionCapsule(3.0f, 12.0f, 1);
        blocker.m_iKind = NODE_KIND_MODEL;
        blocker.m_vPosition = at;
        blocker.BuildLocalMatrix();
        blocker.m_Bounds = BoundingBox{at - Vec3{3.0f, 9.0f, 3.0f}, at + Vec3{3.0f, 9.0f, 3.0f}};
        blocker.m_dwCategoryMask = DOOR_BLOCK_MASK;
        blocker.m_pShape = &capsule;
        world->RegisterNode(&blocker);
    }

    bool PortalOpen(const Door* d) { return world->IsPortalOpen(d->GetPortal()); }

    // Brings the door (free of actors) into the state.
    void Bring(Door* d, int32_t state)
    {
        Block(false);
        if (d->GetState() != DOOR_CLOSED) {
            Door::Close(d, nullptr);
            Run(2.0f);
        }
        ASSERT_EQ(d->GetState(), DOOR_CLOSED);
        if (state == DOOR_OPENING || state == DOOR_OPEN || state == DOOR_CLOSING) {
            ASSERT_TRUE(Door::Open(d, nullptr));
        }
        if (state == DOOR_OPEN || state == DOOR_CLOSING)
            Run(1.5f);
        if (state == DOOR_CLOSING) {
            ASSERT_TRUE(Door::Close(d, nullptr));
        }
        ASSERT_EQ(d->GetState(), state);
        ai.events.clear();
        hud.markers.clear();
    }

    DoorRecordingAILink ai;
    DoorNoiseHud hud;
    World* world = nullptr;
    Door* door = nullptr;
    Door* locked = nullptr;
    Node blocker;
    CollisionCapsule capsule;
    BaseCombatActor someone;
};

TEST_F(DoorLevel, TheDoorsOfTheLevelFileStandShutInTheirDoorways)
{
    EXPECT_EQ(level->Doors().GetDoorCount(), 2);
    EXPECT_EQ(level->Doors().GetWireCutPointCount(), 1);
    for (Door* d : {door, locked}) {
        EXPECT_EQ(d->GetState(), DOOR_CLOSED);
        ASSERT_NE(d->GetPortal(), nullptr);
        EXPECT_FALSE(PortalOpen(d));
        EXPECT_EQ(d->GetNode()->m_dwCategoryMask, static_cast<uint32_t>(QUERY_MASK_DOORS));
        EXPECT_EQ(level->FindEntityByNode(d->GetNode()), d);
        // The plane across the doorway: the wall at x = 0.
        EXPECT_NEAR(std::fabs(d->GetPlaneNormal().x), 1.0f, 1e-5f);
        EXPECT_NEAR(d->GetCentre().x, 0.0f, 1e-4f);
    }
    EXPECT_FALSE(door->IsLocked());
    EXPECT_TRUE(locked->IsLocked());
    EXPECT_EQ(locked->GetPins(), 4);
    EXPECT_NEAR(door->GetCentre().z, 0.0f, 1e-4f);
}

TEST_F(DoorLevel, Transitions)
{
    enum Call { OPEN, CLOSE, USE, RUN };
    struct Case {
        int32_t from;
        bool lockedDoor;
        bool blocked;
        Call call;
        bool accepted;  // the call's answer (RUN and USE: ignored)
        int32_t to;
        bool portalOpen;
        int32_t event;  // the state the AI hears the door move in; -1 for none
    };
    const Case cases[] = {
        {DOOR_CLOSED, false, false, OPEN, true, DOOR_OPENING, true, DOOR_OPENING},
        {DOOR_CLOSED, true, false, OPEN, false, DOOR_CLOSED, false, -1},
        {DOOR_CLOSED, true, false, USE, false, DOOR_CLOSED, false, -1},
        {DOOR_CLOSED, false, false, CLOSE, false, DOOR_CLOSED, false, -1},
        {DOOR_CLOSED, false, false, USE, false, DOOR_OPENING, true, DOOR_OPENING},
        {DOOR_OPENING, false, false, RUN, false, DOOR_OPEN, true, -1},
        {DOOR_OPENING, false, false, OPEN, false, DOOR_OPENING, true, -1},
        {DOOR_OPENING, false, false, CLOSE, true, DOOR_CLOSING, true, DOOR_CLOSING},
        {DOOR_OPEN, false, false, OPEN, false, DOOR_OPEN, true, -1},
        {DOOR_OPEN, false, false, CLOSE, true, DOOR_CLOSING, true, DOOR_CLOSING},
        {DOOR_OPEN, false, false, USE, false, DOOR_CLOSING, true, DOOR_CLOSING},
        {DOOR_OPEN, false, true, CLOSE, false, DOOR_OPEN, true, -1},
        {DOOR_OPEN, false, true, USE, false, DOOR_OPEN, true, -1},
        {DOOR_CLOSING, false, false, RUN, false, DOOR_CLOSED, false, -1},
        {DOOR_CLOSING, false, false, OPEN, true, DOOR_OPENING, true, DOOR_OPENING},
        {DOOR_CLOSING, false, false, CLOSE, false, DOOR_CLOSING, true, -1},
        // An actor steps into the doorway of a closing door: it opens again.
        {DOOR_CLOSING, false, true, RUN, false, DOOR_OPEN, true, DOOR_OPENING},
    };
    BaseActor* nobody = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " locked " << c.lockedDoor << " blocked "
                                        << c.blocked << " call " << c.call);
        Door* d = c.lockedDoor ? locked : door;
        Bring(d, c.from);
        ASSERT_FALSE(HasFatalFailure());
        Block(c.blocked);
        bool accepted = false;
        switch (c.call) {
        case OPEN:
            accepted = Door::Open(d, nobody);
            break;
        case CLOSE:
            accepted = Door::Close(d, nobody);
            break;
        case USE:
            EXPECT_EQ(d->CanUse(someone), !c.lockedDoor || c.from != DOOR_CLOSED);
            d->Use(someone);
            break;
        case RUN:
            Run(1.5f);
            break;
        }
        if (c.call == OPEN || c.call == CLOSE) {
            EXPECT_EQ(accepted, c.accepted);
        }
        EXPECT_EQ(d->GetState(), c.to);
        EXPECT_EQ(PortalOpen(d), c.portalOpen);
        // The AI hears the leaf move; the map shows its grey rings.
        if (c.event < 0) {
            EXPECT_TRUE(ai.events.empty());
            EXPECT_TRUE(hud.markers.empty());
        } else {
            ASSERT_FALSE(ai.events.empty());
            EXPECT_EQ(ai.events.front().first, d);
            EXPECT_EQ(ai.events.front().second, c.event);
            ASSERT_EQ(hud.markers.size(), 1u);
            EXPECT_EQ(hud.markers[0].position.x, d->GetCentre().x);
            EXPECT_EQ(hud.markers[0].position.z, d->GetCentre().z);
            EXPECT_EQ(hud.markers[0].colour, MAP_NOISE_COLOUR);
            EXPECT_EQ(hud.markers[0].radius, DOOR_NOISE_RADIUS);
            EXPECT_EQ(hud.markers[0].lifetime, 2.0f);
        }
        Block(false);
    }
}

TEST_F(DoorLevel, TheLeafTurnsAboutItsHingeAndBack)
{
    auto* terrain = static_cast<TerrainWorld*>(world);
    Brush* leaf = door->GetBrush();
    BoundingBox shut;
    terrain->GetBrushBox(leaf, &shut, true);
    // Shut: the leaf lies in the wall, along z.
    EXPECT_NEAR(shut.max.x - shut.min.x, 1.0f, 0.1f);
    EXPECT_NEAR(shut.max.z - shut.min.z, 20.0f, 0.1f);
    ASSERT_TRUE(Door::Open(door, nullptr));
    Run(0.5f);
    EXPECT_GT(door->GetAngle(), 0.3f);
    EXPECT_LT(door->GetAngle(), 1.2f);
    Run(1.0f);
    ASSERT_EQ(door->GetState(), DOOR_OPEN);
    EXPECT_FLOAT_EQ(door->GetAngle(), 1.5707964f);
    BoundingBox open;
    terrain->GetBrushBox(leaf, &open, true);
    // Open: a quarter round about the hinge at z = -10, out of the wall.
    EXPECT_NEAR(open.max.x - open.min.x, 20.0f, 0.1f);
    EXPECT_NEAR(open.max.z - open.min.z, 1.0f, 0.1f);
    EXPECT_NEAR(open.min.z, -10.5f, 0.1f);
    ASSERT_TRUE(Door::Close(door, nullptr));
    Run(1.5f);
    ASSERT_EQ(door->GetState(), DOOR_CLOSED);
    BoundingBox again;
    terrain->GetBrushBox(leaf, &again, true);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_NEAR((&again.min.x)[k], (&shut.min.x)[k], 1e-3f) << k;
        EXPECT_NEAR((&again.max.x)[k], (&shut.max.x)[k], 1e-3f) << k;
    }
}

TEST_F(DoorLevel, AShutDoorStopsARayThatAnOpenOnePasses)
{
    WorldQuery* query = world->GetWorldQuery();
    ASSERT_NE(query, nullptr);
    const Vec3 west{-40.0f, 10.0f, 0.0f};
    const Vec3 eastward{1.0f, 0.0f, 0.0f};
    WorldRayHit hit;
    ASSERT_TRUE(query->RayTest(&west, &eastward, 80.0f, DOOR_TEST_AI_RAY_MASK, &hit));
    EXPECT_NEAR(hit.position.x, -0.5f, 0.1f);
    Door::Open(door, nullptr);
    Run(1.5f);
    EXPECT_FALSE(query->RayTest(&west, &eastward, 80.0f, DOOR_TEST_AI_RAY_MASK, &hit));
}

TEST_F(DoorLevel, AWireIsCutByTheWorldAndItsBrushMarkedForTheSave)
{
    WireCutPoint* wire = level->Doors().FindWireCutPointById(MakeFourCC("WIR1"));
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wire->GetNode()->m_dwCategoryMask, static_cast<uint32_t>(QUERY_MASK_WIRE_CUTS));
    // The point in the world: the fence's middle.
    EXPECT_NEAR(wire->GetNode()->GetWorldPosition().z, 150.0f, 1e-3f);
    EXPECT_NEAR(wire->GetNode()->GetWorldPosition().y, 8.0f, 1e-3f);
    Brush* fence = wire->GetBrush();
    ASSERT_EQ(fence->m_wFlags2 & BRUSH2_MOVED, 0);
    EXPECT_TRUE(wire->Cut(nullptr));
    EXPECT_TRUE(wire->IsCut());
    EXPECT_NE(fence->m_wFlags2 & BRUSH2_MOVED, 0);
    EXPECT_EQ(fence->m_iExplosionPart, 0);
    EXPECT_EQ(wire->GetNode()->GetWorld(), nullptr);
    // Once only.
    EXPECT_FALSE(wire->Cut(nullptr));
}

// A door record whose brush went (its model failed and the next record took
// its place) makes no door; the load goes on.
TEST_F(DoorLevel, ADoorWithoutItsBrushIsLeftOut)
{
    level.reset();
    VaskTest::LogCapture log;
    LoadLevelText("lost", "area 512 512 -64 256\r\n"
                          "room West -100 0 -50 0 40 50\r\n"
                          "brush Models\\Props\\Missing.smf 0 0 -10 door DOR9 - 0 0 -10 90 90\r\n"
                          "brush Models\\Props\\DoorLeaf.smf -50 0 0\r\n");
    EXPECT_EQ(level->Doors().GetDoorCount(), 0);
    EXPECT_TRUE(log.Contains("WARNING: Level object 444F5239 lost its brush")) << log.Text();
}

class TrappedDoor : public DoorLevel {
protected:
    void SetUp() override
    {
        LoadCombatTemplates(DOOR_TEST_TEMPLATES);
        ASSERT_FALSE(HasFatalFailure());
        DoorLevel::SetUp();
    }
    void TearDown() override
    {
        UnloadCombatTemplates(DOOR_TEST_TEMPLATES);
        DoorLevel::TearDown();
    }
};

TEST_F(TrappedDoor, TheGrenadeGoesOffAtTheTrapWhenTheDoorOpens)
{
    BaseItem* item = level->CreateItem("F1", "Weapon", nullptr);
    ASSERT_NE(item, nullptr);
    auto* grenade = static_cast<BaseCombatWeapon*>(item);
    door->SetTrap(grenade);
    // Shut again and locked doors do not set it off.
    EXPECT_FALSE(Door::Close(door, nullptr));
    EXPECT_TRUE(level->Bullets().GetExplosions().empty());
    ASSERT_TRUE(Door::Open(door, nullptr));
    ASSERT_EQ(level->Bullets().GetExplosions().size(), 1u);
    EXPECT_STREQ(level->Bullets().GetExplosions()[0].weapon.c_str(), "F1");
    EXPECT_NEAR(level->Bullets().GetExplosions()[0].point.y, 10.0f, 1e-4f);
    EXPECT_EQ(door->GetTrap(), nullptr);
    // Opened again later, it is gone.
    Run(1.5f);
    Door::Close(door, nullptr);
    Run(1.5f);
    ASSERT_TRUE(Door::Open(door, nullptr));
    EXPECT_EQ(level->Bullets().GetExplosions().size(), 1u);
}

// An open door and a cut wire are stored, restored in place into the same
// level loaded anew and stored again to the same bytes: the leaf stands
// open and the portal with it, the wire is out of the world.
TEST_F(DoorLevel, AnOpenDoorAndACutWireAreRestoredInPlace)
{
    ASSERT_TRUE(Door::Open(door, nullptr));
    Run(1.5f);
    ASSERT_EQ(door->GetState(), DOOR_OPEN);
    BoundingBox open;
    world->GetBrushBox(door->GetBrush(), &open, true);
    WireCutPoint* wire = level->Doors().FindWireCutPointById(MakeFourCC("WIR1"));
    ASSERT_NE(wire, nullptr);
    ASSERT_TRUE(wire->Cut(nullptr));
    MemoryStreamWriter first;
    MemoryStreamWriter firstWire;
    ASSERT_TRUE(door->Store(&first));
    ASSERT_TRUE(wire->Store(&firstWire));

    LoadLevelText("doors", DOOR_TEST_LEVEL);
    ASSERT_FALSE(HasFatalFailure());
    world = level->GetWorld();
    door = level->Doors().FindDoorById(MakeFourCC("DOR1"));
    wire = level->Doors().FindWireCutPointById(MakeFourCC("WIR1"));
    ASSERT_NE(door, nullptr);
    ASSERT_NE(wire, nullptr);
    MemoryStreamReader reader(first.GetData());
    MemoryStreamReader wireReader(firstWire.GetData());
    ASSERT_TRUE(door->Restore(&reader));
    ASSERT_TRUE(wire->Restore(&wireReader));
    door->PostLoad();
    EXPECT_EQ(door->GetState(), DOOR_OPEN);
    EXPECT_TRUE(PortalOpen(door));
    BoundingBox again;
    world->GetBrushBox(door->GetBrush(), &again, true);
    EXPECT_NEAR(Distance(again.min, open.min), 0.0f, 1e-3f);
    EXPECT_NEAR(Distance(again.max, open.max), 0.0f, 1e-3f);
    EXPECT_TRUE(wire->IsCut());
    EXPECT_EQ(wire->GetNode()->GetWorld(), nullptr);
    MemoryStreamWriter second;
    MemoryStreamWriter secondWire;
    ASSERT_TRUE(door->Store(&second));
    ASSERT_TRUE(wire->Store(&secondWire));
    EXPECT_EQ(GameTest::WithoutEntitySaveIds(second.GetData()), GameTest::WithoutEntitySaveIds(first.GetData()));
    EXPECT_EQ(GameTest::WithoutEntitySaveIds(secondWire.GetData()),
              GameTest::WithoutEntitySaveIds(firstWire.GetData()));
    // It shuts again as a door does.
    ASSERT_TRUE(Door::Close(door, nullptr));
    Run(1.5f);
    EXPECT_EQ(door->GetState(), DOOR_CLOSED);
    EXPECT_FALSE(PortalOpen(door));

    // A damaged state is refused.
    MemoryStreamWriter damaged;
    ASSERT_TRUE(door->Store(&damaged));
    std::vector<uint8_t> bytes = damaged.GetData();
    const size_t stateAt = bytes.size() - 16;
    bytes[stateAt] = 9;
    VaskTest::LogCapture log;
    MemoryStreamReader bad(bytes);
    EXPECT_FALSE(door->Restore(&bad));
    EXPECT_TRUE(log.Contains("WARNING: Door 444F5231 has a damaged state 9")) << log.Text();
}

// A door whose open angle is below 0 turns the other way about its hinge,
// and back.
TEST_F(DoorLevel, ALeafTurnsTheWayItsAngleSays)
{
    level.reset();
    LoadLevelText("backwards", "area 512 512 -64 256\r\n"
                               "room West -100 0 -50 0 40 50\r\n"
                               "room East 0 0 -50 100 40 50\r\n"
                               "door Doorway West East -10 10 0 22\r\n"
                               "brush Models\\Props\\DoorLeaf.smf 0 0 -10 door DOR1 Doorway 0 0 -10 -90 90\r\n");
    ASSERT_FALSE(HasFatalFailure());
    world = level->GetWorld();
    door = level->Doors().FindDoorById(MakeFourCC("DOR1"));
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(Door::Open(door, nullptr));
    Run(0.5f);
    EXPECT_LT(door->GetAngle(), -0.3f);
    Run(1.0f);
    ASSERT_EQ(door->GetState(), DOOR_OPEN);
    EXPECT_FLOAT_EQ(door->GetAngle(), -1.5707964f);
    BoundingBox open;
    world->GetBrushBox(door->GetBrush(), &open, true);
    // Into the west room this time.
    EXPECT_NEAR(open.max.x - open.min.x, 20.0f, 0.1f);
    EXPECT_LT(open.min.x, -19.0f);
    ASSERT_TRUE(Door::Close(door, nullptr));
    Run(1.5f);
    EXPECT_EQ(door->GetState(), DOOR_CLOSED);
    EXPECT_FLOAT_EQ(door->GetAngle(), 0.0f);
}

}  // namespace
