// The terrain world object: its creator, a world that holds no level, the
// start work without a device, the connection test of rooms, the stamps near
// their wrap, Clear, and the brush accessors of its slot table.
#include "ThreeRooms.h"

#include "Core/ConCommand.h"
#include "Core/EventListener.h"
#include "Core/Random.h"
#include "Physics/PhysicsMass.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/WorldServer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace TerrainTest;

TEST(TerrainWorldCreator, WorldServerMakesTerrainWorldsByName)
{
    // The creator goes into the process-wide g_WorldCreatorSource, so the last line of the test
    // empties it again for the tests that follow. The inner block ends the server's life before
    // that happens.
    InstallTerrainWorldCreator();
    {
        WorldServer server;
        World* world = server.CreateWorld("terrainworld");
        ASSERT_NE(world, nullptr);
        EXPECT_NE(dynamic_cast<TerrainWorld*>(world), nullptr);
        delete world;
        EXPECT_EQ(server.CreateWorld("Terrain"), nullptr);

        // A value other than the expected 0 is set first, otherwise the check after ResetGlobals
        // would pass even if nothing was reset.
        r_motionblur.SetFloat(15.0f);
        server.ResetGlobals();
        EXPECT_EQ(r_motionblur.GetFloat(), 0.0f);
    }
    g_WorldCreatorSource.Install(nullptr);
}

TEST(TerrainWorldEmpty, WorldWithoutLevelAnswersNothing)
{
    VaskTest::LogCapture log;
    TerrainWorld world;
    const Vec3 p{1, 2, 3};
    const BoundingBox box = BoxAt(p, 10.0f);
    // "Not found" takes two forms in these lookups: brushes and portals by id give nullptr, while
    // rooms and brushes by tag give the WORLD_HANDLE_NONE handle. Callers must compare with the
    // matching one.
    EXPECT_EQ(world.GetVisAreaAtPoint(&p), WorldHandle<VisArea>(WORLD_HANDLE_NONE));
    EXPECT_EQ(world.FindBrushById(1), nullptr);
    EXPECT_EQ(world.FindBrushByTag(1), WorldHandle<Brush>(WORLD_HANDLE_NONE));
    EXPECT_EQ(world.FindVisAreaById(1), WorldHandle<VisArea>(WORLD_HANDLE_NONE));
    EXPECT_EQ(world.FindPortalById(1), nullptr);
    EXPECT_FALSE(world.IsBoxCovered(&box));

    Node* out[4];
    float distances[4];
    void* ids[4];
    WorldQuery* query = world.GetWorldQuery();
    EXPECT_EQ(query->ObjectsInBox(&box, out, 4, -1, nullptr, true), 0);
    EXPECT_EQ(query->ObjectIdsInBox(&box, ids, 4, -1), 0);
    EXPECT_EQ(query->ObjectsInSphere(&p, 10.0f, out, 4, -1, nullptr, nullptr, distances), 0);
    Brush* brushes[4];
    EXPECT_EQ(world.GatherPhysicsBrushesInBox(&box, brushes, 4), 0);
    EXPECT_EQ(world.GatherBreakableBrushesInBox(&box, &p), 0);

    // Nodes register and update without a place to go.
    TestNode node;
    node.m_iKind = NODE_KIND_MODEL;
    PlaceNode(node, p);
    world.RegisterNode(&node);
    EXPECT_EQ(world.GetNodeVisArea(&node), WorldHandle<VisArea>(WORLD_HANDLE_NONE));
    // The node is flagged as changed and its transform made stale, so the update meets a
    // registered node with work pending while there is no level to place it in.
    node.m_dwFlags |= NODE_CHANGED;
    node.InvalidateTransform(true);
    world.Update(0.0f, 0.1f, WORLD_UPDATE_PHYSICS | WORLD_UPDATE_NODES | WORLD_UPDATE_EFFECTS);
    // The node is declared after the world and is destroyed before it, so it has to leave the
    // world while both still exist.
    world.UnregisterNode(&node);
}

TEST(TerrainWorldEmpty, InitWithoutDeviceWarnsAndKeepsWorking)
{
    VaskTest::LogCapture log;
    {
        TerrainWorld world;
        // Init reports success although each of the device resources below fails: those failures
        // are warnings, and a world without a device stays usable.
        EXPECT_TRUE(world.Init());
        for (const char* warning :
             {"WARNING: Failed to initialize particle render", "WARNING: Failed to initialize buffer for decal vertices",
              "WARNING: Failed to initialize buffer for decal indicies",
              "WARNING: Failed to initialize buffer for shadow volumes"})
            EXPECT_TRUE(log.Contains(warning)) << warning;
        EXPECT_TRUE(log.Contains("WARNING: Failed to load static physics properties"));
        // The console command exists from Init to Clear. The check after the block makes sure that
        // the destructor, running on a world already cleared, does not bring it back.
        EXPECT_NE(FindCommand("RenderEnvSamples"), nullptr);
        world.Clear();
        EXPECT_EQ(FindCommand("RenderEnvSamples"), nullptr);
    }
    EXPECT_EQ(FindCommand("RenderEnvSamples"), nullptr);
}

// Four rooms: A joins X, X joins B, D stands alone. X and B have exits to
// the open ground.
class Connection : public ::testing::Test {
protected:
    // These numbers are the order of the AddRoom and AddPortal calls in SetUp, so a room or portal
    // put in between shifts them. AX is not switched by the connection cases and has to start
    // open, as A reaches B through it in the first one.
    static constexpr int32_t A = 0, X = 1, B = 2, D = 3;
    static constexpr int32_t AX = 0, XB = 1, EXIT_X = 2, EXIT_B = 3;

    void SetUp() override
    {
        builder.AddRoom(Box(0, 0, 0, 100, 100, 100));
        builder.AddRoom(Box(100, 0, 0, 200, 100, 100));
        builder.AddRoom(Box(200, 0, 0, 300, 100, 100));
        builder.AddRoom(Box(500, 0, 0, 600, 100, 100));
        builder.AddPortal(A, X, Box(99, 0, 40, 101, 80, 60));
        builder.AddPortal(X, B, Box(199, 0, 40, 201, 80, 60));
        builder.AddPortal(X, -1, Box(140, 0, 99, 160, 80, 101));
        builder.AddPortal(B, -1, Box(240, 0, 99, 260, 80, 101));
        builder.Build(world);
    }
    // A negative number gives the handle for no room, which the world's calls take as the open
    // ground.
    VisArea* Room(int32_t i) { return i < 0 ? WorldHandle<VisArea>(WORLD_HANDLE_NONE) : &world.m_aVisAreas[i]; }

    WorldBuilder builder;
    TerrainWorld world;
};

TEST_F(Connection, RoomsConnectThroughOpenPortalsOrTheOpenGround)
{
    struct Case {
        int32_t a, b;
        bool xbOpen, exitXOpen, exitBOpen;
        bool connected;
    };
    // The open ground counts as a place to pass through. In the second case the inner door XB is
    // shut, yet A goes through X and its exit, over the ground and in by B's exit. In the sixth
    // the ground reaches X, but both ways from there into B are shut.
    const Case cases[] = {
        {A, B, true, false, false, true},    // through X
        {A, B, false, true, true, true},     // A leaves through X's exit, B through its own
        {A, B, false, false, true, false},   // A cannot get out
        {B, A, false, true, true, true},
        {-1, B, false, false, true, true},
        {-1, B, false, true, false, false},
        {A, -1, false, true, false, true},
        {D, A, true, true, true, false},     // D has no way out
        {A, A, false, false, false, true},
    };
    // The cases share one world, so each sets all three switched portals and inherits nothing from
    // the case before.
    for (const Case& c : cases) {
        world.SetPortalOpen(&world.m_aPortals[XB], c.xbOpen);
        world.SetPortalOpen(&world.m_aPortals[EXIT_X], c.exitXOpen);
        world.SetPortalOpen(&world.m_aPortals[EXIT_B], c.exitBOpen);
        EXPECT_EQ(world.VisAreasConnected(Room(c.a), Room(c.b)), c.connected)
            << c.a << " " << c.b << " " << c.xbOpen << c.exitXOpen << c.exitBOpen;
    }
}

// Asking about one and the same room is answered without a walk, so no stamp value is used up.
TEST_F(Connection, SameRoomLeavesTheStampAlone)
{
    const uint32_t stamp = world.m_dwQueryStamp;
    EXPECT_TRUE(world.VisAreasConnected(Room(A), Room(A)));
    EXPECT_EQ(world.m_dwQueryStamp, stamp);
}

TEST_F(Connection, StampsResetBeforeTheyWrap)
{
    // The connection test: old value 0xFFFFFFFE resets every mark.
    for (int32_t i = 0; i < world.m_nVisAreas; ++i)
        world.m_aVisAreas[i].m_dwQueryMark = 0xFFFFFFFFu;
    // The next value would be 0xFFFFFFFF, which every room was just given as its mark. A walk
    // using it without a reset would take unvisited rooms for visited ones and miss the way from A
    // to B.
    world.m_dwQueryStamp = 0xFFFFFFFEu;
    EXPECT_TRUE(world.VisAreasConnected(Room(A), Room(B)));
    EXPECT_LT(world.m_dwQueryStamp, 4u);
    for (int32_t i = 0; i < world.m_nVisAreas; ++i)
        EXPECT_LT(world.m_aVisAreas[i].m_dwQueryMark, 4u);

    // A walk above 0x0FFFFFFF resets before it takes its three values.
    world.m_dwQueryStamp = 0x10000000u;
    // The portal's old mark lies just above the stamp, among the values the walk would take next
    // if it did not start over.
    world.m_aPortals[AX].m_dwQueryMark = 0x10000001u;
    // The box straddles the portal between A and X (x 99..101, z 40..60), so the walk from A has
    // to look at that portal. The level has no brushes; the call is made for its effect on the
    // stamps.
    const BoundingBox box = Box(90, 10, 45, 110, 20, 55);
    const Vec3 inA{50, 10, 50};
    world.GatherBreakableBrushesInBox(&box, &inA);
    // Starting again at 1 and moving on by three gives 4. The marks of this walk then lie in 1..3,
    // and the next walk begins above them.
    EXPECT_EQ(world.m_dwQueryStamp, 4u);
    EXPECT_LE(world.m_aPortals[AX].m_dwQueryMark, 3u);

    // The brush stamp: old value 0xFFFFFFFE starts again at 1.
    world.m_dwBrushStamp = 0xFFFFFFFEu;
    EXPECT_EQ(world.AdvanceBrushStamp(), 1u);
}

// The reference box is found the slow way, by transforming all eight corners and taking the
// extremes, and TransformBox has to agree with it on each side.
TEST(TerrainWorldBrushes, TransformBoxMatchesTheCorners)
{
    // A fixed seed makes the 50 boxes and matrices the same on each run, so a failure can be
    // repeated.
    SeedRandom(7);
    auto unit = [] { return static_cast<float>(Random()) / 32767.0f; };
    for (int n = 0; n < 50; ++n) {
        Quaternion q;
        const float ax = unit() - 0.5f, ay = unit() - 0.5f, az = unit() - 0.5f, angle = unit() * 6.0f;
        // If all three draws fall on 0.5 the small offset still leaves an axis with a length,
        // which Normalize needs.
        Vec3 axis{ax, ay, az + 0.01f};
        axis.Normalize();
        q.FromAxisAngle(angle, axis);
        Matrix m;
        q.ToMatrix(m);
        const float s[3] = {0.5f + unit(), 0.5f + unit(), 0.5f + unit()};
        // Each column is scaled by its own factor, which stretches the result along the world axes
        // after the rotation. The rows are then in general no longer at right angles, a harder
        // case than a plain rotation.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m.m[4 * r + c] *= s[c];
        m.m[12] = unit() * 100.0f;
        m.m[13] = unit() * 100.0f;
        m.m[14] = unit() * 100.0f;
        const float e[6] = {unit(), unit(), unit(), unit(), unit(), unit()};
        // The six extents are drawn separately, so the box is not centred on the origin. A
        // TransformBox that rotated the half extents but forgot the centre would fail.
        const BoundingBox box = Box(-e[0] * 10, -e[1] * 10, -e[2] * 10, e[3] * 10, e[4] * 10, e[5] * 10);

        // The box starts inside out, so the first corner replaces both its minimum and its
        // maximum.
        BoundingBox expected{{1e9f, 1e9f, 1e9f}, {-1e9f, -1e9f, -1e9f}};
        // Bits 0, 1 and 2 of the number pick the maximum on x, y and z. Corner 5, binary 101, is
        // max x, min y, max z.
        for (int corner = 0; corner < 8; ++corner) {
            const Vec3 p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                         corner & 4 ? box.max.z : box.min.z};
            const Vec3 t = m.TransformPoint(p);
            expected.min = Vec3{std::min(expected.min.x, t.x), std::min(expected.min.y, t.y),
                                std::min(expected.min.z, t.z)};
            expected.max = Vec3{std::max(expected.max.x, t.x), std::max(expected.max.y, t.y),
                                std::max(expected.max.z, t.z)};
        }
        BoundingBox out;
        TransformBox(box, m, out);
        EXPECT_NEAR(out.min.x, expected.min.x, 1e-3f);
        EXPECT_NEAR(out.min.y, expected.min.y, 1e-3f);
        EXPECT_NEAR(out.min.z, expected.min.z, 1e-3f);
        EXPECT_NEAR(out.max.x, expected.max.x, 1e-3f);
        EXPECT_NEAR(out.max.y, expected.max.y, 1e-3f);
        EXPECT_NEAR(out.max.z, expected.max.z, 1e-3f);
    }
}

TEST(TerrainWorldBrushes, TransformGivesTheRotationWithoutScale)
{
    TerrainWorld world;
    Brush brush;
    Quaternion q;
    q.FromAxisAngle(0.7f, 0.0f, 1.0f, 0.0f);
    Matrix rotation;
    q.ToMatrix(rotation);
    brush.m_World = rotation;
    brush.m_vScale = Vec3{2.0f, 3.0f, 0.5f};
    const float s[3] = {2.0f, 3.0f, 0.5f};
    // The scale sits in the columns, so it has to be divided out by column. The first entry is cos
    // 0.7, about 0.765; it is stored as 1.53 and must come back as 0.765. Dividing by row would
    // get the entries off the diagonal wrong.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            brush.m_World.m[4 * r + c] *= s[c];
    brush.m_World.m[12] = 5.0f;
    brush.m_dwFlags |= BRUSH_SCALED;

    Vec3 position, scale;
    Matrix out;
    world.GetBrushTransform(&brush, &position, &scale, &out);
    // The position is returned as stored, not divided by the scale: 5, not 2.5.
    EXPECT_EQ(position.x, 5.0f);
    EXPECT_EQ(scale.y, 3.0f);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out.m[i], rotation.m[i], 1e-6f) << i;
    // Each output is optional. There is nothing to compare here; the call just has to get through
    // with no place to write.
    world.GetBrushTransform(&brush, nullptr, nullptr, nullptr);
}

TEST(TerrainWorldBrushes, ColourMapCellsFloorOnBothSides)
{
    // 90 cells of 100 over 9000: -50 lies in the cell left of the centre.
    struct Case {
        float x;
        int32_t cell;
    };
    // The cell is the floor of (x + 4500) / 100: -100 gives 44 exactly, -100.5 gives 43.995 and so
    // 43, and 4499 gives 89, the last cell. Rounding x / 100 towards zero before adding 45 would
    // put -50 into cell 45. A value far outside the map gives -1.
    const Case cases[] = {{-50.0f, 44}, {50.0f, 45}, {0.0f, 45}, {-100.0f, 44}, {-100.5f, 43}, {4499.0f, 89},
                          {-4500.0f, 0}, {1.0e30f, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(WorldColorMap::Cell(c.x, 9000.0f, 90), c.cell) << c.x;

    TerrainWorld world;
    // The colours start at 0, so the sum of 765 shows that the failed lookup itself wrote white
    // into all three.
    int32_t r = 0, g = 0, b = 0;
    const Vec3 p{0, 0, 0};
    EXPECT_FALSE(world.LookupColorMap(&p, &r, &g, &b));
    EXPECT_EQ(r + g + b, 3 * 255);
}

TEST(TerrainWorldSamples, BrushesFindTheirSampleByKeyInsideOrNear)
{
    TerrainWorld world;
    // The count and the array are set together by hand, as no level is loaded; the keys are 10, 11
    // and 12 at x 0, 50 and 100.
    world.m_envSamples.m_nEnvSamples = 3;
    world.m_envSamples.m_aEnvSamples.reset(new EnvSample[3]);
    const Vec3 at[3] = {{0, 0, 0}, {50, 0, 0}, {100, 0, 0}};
    for (int32_t i = 0; i < 3; ++i) {
        world.m_envSamples.m_aEnvSamples[i].m_iKey = 10 + i;
        world.m_envSamples.m_aEnvSamples[i].m_vPosition = at[i];
    }
    // A box of half-diagonal sqrt(3) reaches 2 sqrt(3) (about 3.46) from its
    // centre on each axis.
    struct Case {
        const char* name;
        BoundingBox box;
        int32_t key;
        int32_t sample;  // -1: none
    };
    // A key other than -1 decides alone. Key 12 picks the sample at x 100 although the box
    // surrounds the one at x 50, and the unknown key 99 finds nothing instead of falling back to
    // the position. With key -1 the place counts: the centre at x 53 is 3 from the sample, within
    // 3.46, while the one at x 55 is 5 away.
    const Case cases[] = {
        {"by key", Box(40, -1, -1, 60, 1, 1), 12, 2},
        {"unknown key", Box(40, -1, -1, 60, 1, 1), 99, -1},
        {"inside, bounds included", Box(48, -1, -1, 50, 1, 1), -1, 1},
        {"near", Box(52, -1, -1, 54, 1, 1), -1, 1},
        {"far", Box(54, -1, -1, 56, 1, 1), -1, -1},
    };
    for (const Case& c : cases) {
        EnvSample* expected = c.sample >= 0 ? &world.m_envSamples.m_aEnvSamples[c.sample] : nullptr;
        EXPECT_EQ(world.m_envSamples.GetEnvSample(&c.box, c.key), expected) << c.name;
    }
}

TEST(TerrainWorldSamples, CommandRendersEverySampleNotKeptBack)
{
    VaskTest::LogCapture log;
    TerrainWorld world;
    // Init registers the command that is executed below.
    world.Init();
    world.m_envSamples.m_nEnvSamples = 3;
    world.m_envSamples.m_aEnvSamples.reset(new EnvSample[3]);
    // The part in angle brackets is not in the logged name, so it is cut off before the file is
    // rendered.
    world.m_envSamples.m_aEnvSamples[0].m_sName = "Textures\\Cube0.dds<mips=1>";
    world.m_envSamples.m_aEnvSamples[1].m_sName = "Textures\\Cube1.dds";
    world.m_envSamples.m_aEnvSamples[1].m_byFlags = EnvSample::NO_RENDER;
    // A name of 600 characters is passed over: the final count is 1, for the first sample alone.
    world.m_envSamples.m_aEnvSamples[2].m_sName = std::string(600, 'x').c_str();
    ExecuteCommand("RenderEnvSamples");
    EXPECT_TRUE(log.Contains("Rendering 'Textures\\Cube0.dds' .."));
    EXPECT_FALSE(log.Contains("Cube1"));
    EXPECT_TRUE(log.Contains("Finished rendering 1 envsamples.."));
}

TEST(TerrainWorldBrushes, LightmapsRenderBoxesAndListeners)
{
    WorldBuilder builder;
    builder.AddBrush(Box(0, 0, 0, 10, 10, 10));
    builder.AddBrush(Box(20, 0, 0, 30, 10, 10));
    TerrainWorld world;
    builder.Build(world);
    Brush& first = world.m_aBrushes[0];
    Brush& second = world.m_aBrushes[1];
    // The pairs name lightmap records the level holds.
    world.m_aLightmaps.reset(new LightmapRecord[13]);
    // Thirteen records make 0 to 12 valid, so both lightmaps named by the pairs, 11 and 12, exist.
    world.m_nLightmaps = 13;
    first.m_nLightmaps = 2;
    // In a pair the first number is what SelectLightmap is asked for and the second is the
    // lightmap the brush then uses.
    first.m_adwLightmaps[0][0] = 1;
    first.m_adwLightmaps[0][1] = 11;
    first.m_adwLightmaps[1][0] = 2;
    first.m_adwLightmaps[1][1] = 12;
    second.m_iLightmap = 30;
    // Without a brush the choice goes to all brushes. The second one has no pairs and keeps its
    // 30.
    world.SelectLightmap(2, WorldHandle<Brush>(WORLD_HANDLE_NONE));
    EXPECT_EQ(first.m_iLightmap, 12);
    EXPECT_EQ(second.m_iLightmap, 30);
    world.SelectLightmap(1, &first);
    EXPECT_EQ(first.m_iLightmap, 11);

    const BoundingBox box = Box(0, 0, 0, 1, 1, 1);
    // Refused boxes use up no place: after two failures the first accepted box still gets number
    // 0.
    EXPECT_EQ(world.AddRenderBox(1, &box), -1);
    EXPECT_EQ(world.AddRenderBox(0, nullptr), -1);
    EXPECT_EQ(world.AddRenderBox(0, &box), 0);
    EXPECT_EQ(world.AddRenderBox(0, &box), 1);

    // The event passes the moved brush as its first argument; other keys are ignored, so the
    // counts below are of moves alone.
    struct Listener : EventListener {
        void OnEvent(uint32_t key, intptr_t a, intptr_t) override
        {
            if (key == 0x574F4D56)
                moved.push_back(reinterpret_cast<Brush*>(a));
        }
        std::vector<Brush*> moved;
    } one, two;
    world.AddBrushListener(&first, &one);
    world.AddBrushListener(&first, &two);
    world.PlaceBrush(&first, false);
    EXPECT_EQ(one.moved.size(), 1u);
    EXPECT_EQ(two.moved.size(), 1u);
    // Both listeners are locals declared after the world and die before it, so they have to be
    // taken off the brush here. With the last one gone the brush's list is empty again.
    world.RemoveBrushListener(&first, &one);
    world.RemoveBrushListener(&first, &two);
    EXPECT_EQ(first.m_pListeners, nullptr);

    EXPECT_EQ(world.FindBrushByTag(2001), &second);
    // The world takes ownership through the unique_ptr. The plain pointer is kept just to compare
    // with, and is good as long as the world holds the brush.
    Brush* dynamic = new Brush;
    dynamic->m_iTag = 77;
    world.AddDynamicBrush(std::unique_ptr<Brush>(dynamic));
    EXPECT_EQ(world.FindBrushByTag(77), dynamic);
    EXPECT_EQ(world.FindBrushById(1001), &second);
}

TEST(TerrainWorldBrushes, ClearLeavesNoBodyOnAGoneBrush)
{
    WorldBuilder builder;
    builder.AddBrush(Box(0, 0, 0, 10, 10, 10));
    TerrainWorld world;
    builder.Build(world);
    // The body comes from the pool and goes back to it with its brush.
    BrushPhysicsObject& body = *TakeBrushBody();
    // Counted after the body was taken, so its return shows as exactly one more.
    const int32_t free = BrushBodyPool().FreeCount();
    PhysicsMass mass;
    MassSetBox(mass, 1.0f, 10.0f, 10.0f, 10.0f);
    body.m_Body.SetMass(mass);
    // Brush and body point at each other. Clear frees the brushes, so it has to cut the body's
    // pointer or the pooled body would keep a dangling one.
    body.m_pBrush = &world.m_aBrushes[0];
    world.m_aBrushes[0].m_pPhysics = &body;
    EXPECT_TRUE(world.AddPhysicsObject(&body));
    // Adding the object creates the dynamics world. This is an assertion because the check for
    // nullptr after Clear would prove nothing if it had not existed.
    ASSERT_NE(world.GetPhysics().m_opDynamicsWorld, nullptr);

    world.Clear();
    EXPECT_TRUE(world.GetPhysics().m_lWorldBodies.IsEmpty());
    // The body can still be read after Clear because the pool takes it back and keeps its memory.
    EXPECT_EQ(body.m_pBrush, nullptr);
    EXPECT_FALSE(body.m_Body.IsRegistered());
    EXPECT_EQ(BrushBodyPool().FreeCount(), free + 1);
    EXPECT_EQ(world.GetPhysics().m_opDynamicsWorld, nullptr);
    EXPECT_EQ(world.m_aBrushes.get(), nullptr);
    EXPECT_EQ(world.m_opQuadTree, nullptr);
}

TEST_F(Connection, PortalAccessors)
{
    Portal* out[4];
    // The fourth argument picks the kind: 0 gives X's two doors to other rooms, 1 its exit to the
    // open ground, and 2 matches none. The result counts what was written, so room for one pointer
    // gives 1.
    EXPECT_EQ(world.GetVisAreaPortals(Room(X), out, 4, 0, 0), 2);
    EXPECT_EQ(world.GetVisAreaPortals(Room(X), out, 4, 1, 0), 1);
    EXPECT_EQ(world.GetVisAreaPortals(Room(X), out, 4, 2, 0), 0);
    EXPECT_EQ(world.GetVisAreaPortals(Room(X), out, 1, 0, 0), 1);
    world.SetPortalOpen(&world.m_aPortals[AX], false);
    // With the last argument set, closed portals are left out and the door to B moves up to the
    // first place.
    EXPECT_EQ(world.GetVisAreaPortals(Room(X), out, 4, 0, 1), 1);
    EXPECT_EQ(out[0], &world.m_aPortals[XB]);
    world.SetPortalOpen(nullptr, true);
    EXPECT_EQ(world.FindPortalById(500 + XB), &world.m_aPortals[XB]);

    // For the open ground the value comes from this console variable. It is global, so it is put
    // back to 0 for the other tests.
    r_wfloor2.SetInt(3);
    EXPECT_EQ(world.GetVisAreaByte2(Room(-1)), 3);
    r_wfloor2.SetInt(0);
    EXPECT_EQ(world.FindVisAreaById(100 + B), Room(B));
    const Vec3 inside{150, 50, 50};
    EXPECT_EQ(world.GetVisAreaAtPoint(&inside), Room(X));
    EXPECT_TRUE(world.IsVisAreaOpen(Room(-1)));
}

}  // namespace

namespace {

// A damaged level file: room A lists portal numbers past the level's
// portals. Every walk over rooms and portals passes them over.
TEST_F(Connection, PortalNumbersPastThePortalsAreSkipped)
{
    VisArea* a = Room(A);
    // Room A gets new lists for three doors and one exit. The level has four portals, so of the
    // numbers added AX alone can be looked up; indexing with the others would read past the array.
    a->AllocatePortalLists(3, 1);
    a->AddPortal(AX, false);
    a->AddPortal(900, false);
    a->AddPortal(0xFFFF, false);
    a->AddPortal(901, true);

    Portal* out[4];
    EXPECT_EQ(world.GetVisAreaPortals(a, out, 4, 0, 0), 1);
    EXPECT_EQ(world.GetVisAreaPortals(a, out, 4, 1, 0), 0);
    EXPECT_TRUE(world.VisAreasConnected(a, Room(B)));
    EXPECT_FALSE(world.VisAreasConnected(a, Room(D)));

    auto node = MakeNode(NODE_KIND_MODEL, {150, 50, 50}, QUERY_MASK_ACTORS);
    world.RegisterNode(node.get());
    Node* found[8];
    const Vec3 centre{50, 50, 50};
    // The node stands in X, 100 from the centre in A. It is found only if the walk gets past the
    // bad numbers and still goes through the good door.
    EXPECT_EQ(world.GetWorldQuery()->ObjectsInSphere(&centre, 300.0f, found, 8, QUERY_MASK_ACTORS, HalvingPass,
                                                     nullptr, nullptr),
              1);
    const BoundingBox box = Box(40, 40, 40, 160, 60, 60);
    EXPECT_EQ(world.GetWorldQuery()->ObjectsInBox(&box, found, 8, QUERY_MASK_ACTORS, nullptr, false), 1);
    Brush* brushes[4];
    // The level has no brushes, so 0 is the right answer; what counts is that this walk gets past
    // the bad numbers too.
    EXPECT_EQ(world.GatherPhysicsBrushesInBox(&box, brushes, 4), 0);
    world.UnregisterNode(node.get());
}

}  // namespace
