// The world's visibility passes: the walk through a door open and closed,
// a ring of rooms, a camera standing in a doorway, secondary views, outer
// portals that bound the open ground (and a 33rd, or a reflection of the
// window, that leaves it unbounded), and distance culling.
#include "WorldBuilder.h"

#include "MeshRecordWriters.h"

#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace TerrainTest {
namespace {

// Gives a portal whose box is thin along the axis its opening: a quad in the
// box's middle plane whose normal points along the axis with the sign, wound
// against the normal (as the level writer winds portals).
void ShapePortal(Portal& portal, int axis, float sign)
{
    const BoundingBox& b = portal.m_Bounds;
    const Vec3 c = BoxCentre(b);
    const int u = axis == 0 ? 2 : 0;
    Vec3 normal{0.0f, 0.0f, 0.0f};
    normal[axis] = sign;
    Vec3 quad[4];
    const float us[4] = {b.min[u], b.max[u], b.max[u], b.min[u]};
    const float vs[4] = {b.min.y, b.min.y, b.max.y, b.max.y};
    for (int i = 0; i < 4; ++i) {
        quad[i][axis] = c[axis];
        quad[i][u] = us[i];
        quad[i].y = vs[i];
    }
    Vec3 e1, e2;
    quad[1].Subtract(e1, quad[0]);
    quad[2].Subtract(e2, quad[0]);
    if (e1.Cross(e2).Dot(normal) > 0.0f)
        std::swap(quad[1], quad[3]);
    portal.SetVertexCount(4);
    for (int i = 0; i < 4; ++i)
        portal.m_pVertices[i] = quad[i];
    portal.m_vNormal = normal;
}

void Aim(Camera& camera, const Vec3& eye, const Vec3& direction)
{
    camera.m_iAxisMode = 0;
    camera.m_vPosition = eye;
    camera.m_vDirection = direction;
    camera.m_fNear = 1.0f;
    camera.m_fFar = 5000.0f;
    camera.m_bViewDirty = 1;
    camera.m_bProjectionDirty = 1;
}

class VisibilityPasses : public ::testing::Test {
protected:
    void TearDown() override { world.Clear(); }

    Brush* BrushAt(int32_t i) { return &world.m_aBrushes[i]; }
    bool Listed(Brush* brush)
    {
        int32_t n = 0;
        for (Brush* b : world.m_vis.visible.brushes)
            n += b == brush;
        EXPECT_LE(n, 1) << "listed twice";
        return n > 0;
    }
    bool Shown(int32_t i) { return Listed(BrushAt(i)) && !(BrushAt(i)->m_dwFlags & BRUSH_CULLED); }
    // Rooms y and z 0..100 between the walls along x, each opening into the
    // next through a door at z 40..60, y 0..80.
    void RoomsAlongX(std::initializer_list<float> walls)
    {
        const float* w = walls.begin();
        for (size_t i = 0; i + 1 < walls.size(); ++i)
            builder.AddRoom(Box(w[i], 0, 0, w[i + 1], 100, 100));
        for (int32_t i = 1; i + 1 < static_cast<int32_t>(walls.size()); ++i)
            builder.AddPortal(i - 1, i, Box(w[i] - 1, 0, 40, w[i] + 1, 80, 60));
    }
    void Run(const Vec3& eye, const Vec3& direction)
    {
        Aim(camera, eye, direction);
        world.RunVisibilityPasses(&camera);
    }

    VaskTest::LogCapture log;
    WorldBuilder builder;
    TerrainWorld world;
    Camera camera;
};

// Rooms A (x 0..100) and B (x 100..200), y and z 0..100, joined by a door at
// x = 100, z 40..60, y 0..80. The eye stands in A looking along +x.
class TwoRooms : public VisibilityPasses {
protected:
    static constexpr int32_t IN_A = 0, BEHIND_EYE = 1, THROUGH_DOOR = 2, BESIDE_DOOR = 3, DOOR_LEAF = 4;

    void SetUp() override
    {
        builder.AddRoom(Box(0, 0, 0, 100, 100, 100));
        builder.AddRoom(Box(100, 0, 0, 200, 100, 100));
        builder.AddPortal(0, 1, Box(99, 0, 40, 101, 80, 60));
        builder.AddBrush(Box(60, 30, 45, 70, 50, 55));
        builder.AddBrush(Box(2, 30, 45, 8, 50, 55));
        builder.AddBrush(Box(150, 30, 45, 160, 50, 55));
        builder.AddBrush(Box(150, 30, 2, 160, 50, 10));
        builder.AddBrush(Box(95, 0, 40, 98, 80, 60));
        builder.Build(world);
        ShapePortal(world.m_aPortals[0], 0, 1.0f);
        world.m_aPortals[0].m_pBlocker = &BrushAt(DOOR_LEAF)->m_wStateWord;
        for (const Vec3& at : {Vec3{155, 40, 50}, Vec3{155, 40, 6}}) {
            nodes.push_back(MakeNode(NODE_KIND_MODEL, at, ENTRY_MASK_MODEL_NODE));
            world.RegisterNode(nodes.back().get());
        }
    }
    void TearDown() override
    {
        for (auto& node : nodes)
            world.UnregisterNode(node.get());
        VisibilityPasses::TearDown();
    }
    bool NodeListed(int32_t i)
    {
        const NodeData* record = world.GetNodeData(nodes[i].get());
        return std::count(world.m_vis.visible.nodes.begin(), world.m_vis.visible.nodes.end(), record) == 1;
    }

    std::vector<std::unique_ptr<TestNode>> nodes;
};

TEST_F(TwoRooms, DoorOpenAndClosed)
{
    struct Case {
        bool open;
        bool throughDoor;
        uint16_t blockerBit;
    };
    for (const Case& c : {Case{true, true, BRUSH_STATE_PORTAL_PASSED}, Case{false, false, 0}}) {
        world.SetPortalOpen(&world.m_aPortals[0], c.open);
        BrushAt(DOOR_LEAF)->m_wStateWord = 0;
        Run({20, 40, 50}, {1, 0, 0});
        ASSERT_EQ(world.m_vis.cameraRoom, &world.m_aVisAreas[0]);
        EXPECT_TRUE(Shown(IN_A)) << c.open;
        EXPECT_FALSE(Listed(BrushAt(BEHIND_EYE))) << c.open;
        EXPECT_EQ(Shown(THROUGH_DOOR), c.throughDoor) << c.open;
        EXPECT_FALSE(Listed(BrushAt(BESIDE_DOOR))) << "outside the door's planes, open " << c.open;
        EXPECT_EQ(NodeListed(0), c.throughDoor) << c.open;
        EXPECT_FALSE(NodeListed(1)) << c.open;
        EXPECT_EQ(BrushAt(DOOR_LEAF)->m_wStateWord & BRUSH_STATE_PORTAL_PASSED, c.blockerBit) << c.open;
    }
}

// The eye in the doorway: the door is passed untested, without planes, so
// its range does not hide room B; a step back it does.
TEST_F(TwoRooms, CameraInsideThePortalBox)
{
    Portal& door = world.m_aPortals[0];
    door.m_dwFlags |= PORTAL_HAS_RANGE;
    door.m_fRange = 0.01f;
    struct Case {
        Vec3 eye;
        bool throughDoor;
    };
    for (const Case& c : {Case{{99.5f, 40, 50}, true}, Case{{90, 40, 50}, false}}) {
        Run(c.eye, {1, 0, 0});
        EXPECT_EQ(Shown(THROUGH_DOOR), c.throughDoor) << c.eye.x;
    }
}

// A secondary view rendered for room A: a door marked to give no planes
// there lets it see all of room B, not just what the door frames.
TEST_F(TwoRooms, SecondaryViewDoorWithoutPlanes)
{
    Portal& door = world.m_aPortals[0];
    for (bool noPlanes : {false, true}) {
        door.m_dwFlags = (door.m_dwFlags & ~PORTAL_NO_SECONDARY_PLANES) | (noPlanes ? PORTAL_NO_SECONDARY_PLANES : 0);
        world.m_vis.secondCamera = &camera;
        world.m_vis.secondaryRoom = &world.m_aVisAreas[0];
        Aim(camera, {20, 40, 50}, {1, 0, 0});
        world.RunVisibilityPasses(&camera, VIEW_BRUSHES);
        EXPECT_TRUE(Shown(THROUGH_DOOR)) << noPlanes;
        EXPECT_EQ(Shown(BESIDE_DOOR), noPlanes);
        EXPECT_EQ(world.m_vis.view, static_cast<int32_t>(VIEW_BRUSHES)) << "in-planes bit left set";
    }
}

TEST_F(TwoRooms, DistanceCulling)
{
    Brush* far = BrushAt(THROUGH_DOOR);
    far->m_dwFlags |= BRUSH_CULL_DISTANCE;
    far->m_fCullDistance = 100.0f * 100.0f;
    struct Case {
        float lodFactor;
        bool occlusion;
        bool shown;
    };
    // The brush's centre lies 135 from the eye.
    for (const Case& c : {Case{1.0f, true, false}, Case{1.0f, false, false}, Case{0.5f, true, true},
                          Case{0.5f, false, true}}) {
        r_lodfactor.SetFloat(c.lodFactor);
        r_occlusion.SetBool(c.occlusion);
        Run({20, 40, 50}, {1, 0, 0});
        EXPECT_TRUE(Listed(far));
        EXPECT_EQ(Shown(THROUGH_DOOR), c.shown) << c.lodFactor << " " << c.occlusion;
        EXPECT_FLOAT_EQ(far->m_VisMarks.distance, c.lodFactor * 135.0f * 135.0f);
    }
    r_lodfactor.SetFloat(1.0f);
    r_occlusion.SetBool(true);
}

// Three rooms in a ring whose doors line up along the view: A (x 0..100)
// opens into B (x 100..150) at x = 100, B into C (x 150..200) at x = 150,
// and C back into A at x = 180. Every door lies inside the eye planes of
// the one before, so only the marks on the walk's path keep it from going
// round for ever.
TEST_F(VisibilityPasses, RingOfRoomsEndsAndListsEachBrushOnce)
{
    RoomsAlongX({0, 100, 150, 200});
    builder.AddPortal(2, 0, Box(179, 0, 40, 181, 80, 60));
    builder.AddBrush(Box(60, 30, 45, 70, 50, 55));
    builder.AddBrush(Box(120, 30, 45, 130, 50, 55));
    builder.AddBrush(Box(160, 30, 45, 170, 50, 55));
    builder.Build(world);
    for (int32_t i = 0; i < 3; ++i)
        ShapePortal(world.m_aPortals[i], 0, 1.0f);

    Run({20, 40, 50}, {1, 0, 0});
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(Shown(i)) << i;
        EXPECT_EQ(world.m_aVisAreas[i].m_iFrameMark, 0) << "path mark left on room " << i;
    }
}

// Rooms A, B and C in a line (x 0..100, 100..200, 200..300) with doors
// followed by secondary views, a brush in B and one in C.
class RoomsInLine : public VisibilityPasses {
protected:
    void SetUp() override
    {
        RoomsAlongX({0, 100, 200, 300});
        builder.AddBrush(Box(150, 30, 45, 160, 50, 55));
        builder.AddBrush(Box(250, 30, 45, 260, 50, 55));
        builder.Build(world);
        for (int32_t i = 0; i < 2; ++i) {
            ShapePortal(world.m_aPortals[i], 0, 1.0f);
            world.m_aPortals[i].m_dwFlags |= PORTAL_SECONDARY_FOLLOW;
        }
    }
};

// A secondary view for room A enters room C only when A's row of the reach
// table marks it.
TEST_F(RoomsInLine, SecondaryViewEntersOnlyTheRoomsItsRowMarks)
{
    for (uint8_t rowMarksC : {1, 0}) {
        world.m_pReachTable[0 * 3 + 2] = rowMarksC;
        world.m_vis.secondCamera = &camera;
        world.m_vis.secondaryRoom = &world.m_aVisAreas[0];
        Aim(camera, {20, 40, 50}, {1, 0, 0});
        world.RunVisibilityPasses(&camera, VIEW_BRUSHES);
        EXPECT_TRUE(Shown(0)) << int(rowMarksC);
        EXPECT_EQ(Shown(1), rowMarksC != 0);
    }
    world.m_vis.secondaryRoom = nullptr;
}

// A secondary view for room B seen from room A: the walk reaches B by its
// own pass and goes on into C only when the door lies wholly behind the
// view's clip plane.
TEST_F(RoomsInLine, SecondaryViewFollowsDoorsBehindItsClipPlane)
{
    struct Case {
        Plane clip;
        bool intoC;
    };
    for (const Case& c : {Case{{{-1, 0, 0}, 150}, true}, Case{{{1, 0, 0}, -150}, false}}) {
        world.m_vis.secondCamera = &camera;
        world.m_vis.secondaryRoom = &world.m_aVisAreas[1];
        world.m_vis.viewClipPlane = &c.clip;
        Aim(camera, {20, 40, 50}, {1, 0, 0});
        world.RunVisibilityPasses(&camera, VIEW_BRUSHES);
        EXPECT_TRUE(Shown(0)) << c.intoC;
        EXPECT_EQ(Shown(1), c.intoC);
        EXPECT_FALSE(world.m_vis.secondaryPending);
    }
    world.m_vis.viewClipPlane = nullptr;
    world.m_vis.secondaryRoom = nullptr;
}

// A room (x, z 0..100) with windows to the open ground in its wall z = 100,
// y 10..20; the eye at the far wall looks out along +z. The outdoor brush high up is
// in the frustum but seen through no window; the low one through a window.
class Windows : public VisibilityPasses {
protected:
    static constexpr int32_t HIGH = 0, LOW = 1;

    void Make(int32_t windows)
    {
        builder.AddRoom(Box(0, 0, 0, 100, 100, 100));
        for (int32_t i = 0; i < windows; ++i) {
            const float x = 1.0f + 3.0f * static_cast<float>(i % 33);
            builder.AddPortal(0, -1, Box(x, 10, 99, x + 2, 20, 101));
        }
        builder.AddBrush(Box(40, 80, 300, 60, 90, 310));
        builder.AddBrush(Box(49, 10, 300, 51, 20, 310));
        builder.Build(world);
        // A single window sits in the middle, where the low brush is seen.
        if (windows == 1)
            world.m_aPortals[0].m_Bounds = Box(48, 10, 99, 52, 20, 101);
        for (int32_t i = 0; i < windows; ++i)
            ShapePortal(world.m_aPortals[i], 2, 1.0f);
    }

    void Expect(int32_t outer, bool complete, bool highShown)
    {
        Aim(camera, {50, 15, 1}, {0, 0, 1});
        world.BeginVisibilityFrame(&camera, VIEW_MAIN);
        world.TraverseFromCameraRoom();
        EXPECT_EQ(world.m_vis.outerCount, outer);
        EXPECT_EQ(world.m_vis.outerComplete, complete);

        world.RunVisibilityPasses(&camera);
        EXPECT_TRUE(Listed(BrushAt(HIGH)));
        EXPECT_EQ(Shown(HIGH), highShown);
        EXPECT_TRUE(Shown(LOW));
    }
};

TEST_F(Windows, OneWindowBoundsTheOpenGround)
{
    Make(1);
    Expect(1, true, false);
}

// Rendering the window's reflection: the window itself is not looked
// through, so the open ground is left unbounded.
TEST_F(Windows, AReflectionRemovesItsOwnPortal)
{
    Make(1);
    world.m_vis.reflection = &world.m_aPortals[0];
    Aim(camera, {50, 15, 1}, {0, 0, 1});
    world.BeginVisibilityFrame(&camera, VIEW_MAIN);
    world.TraverseFromCameraRoom();
    ASSERT_EQ(world.m_vis.outerCount, 1);
    world.BuildOuterPortalPlanes();
    EXPECT_EQ(world.m_vis.outerCount, 0);
    EXPECT_FALSE(world.m_vis.outerComplete);
    world.m_vis.reflection = nullptr;
}

// The 33rd outer portal leaves the list incomplete: the open ground is not
// culled to the windows that frame.
TEST_F(Windows, The33rdLeavesItUnbounded)
{
    Make(33);
    Expect(VIS_MAX_OUTER_PORTALS, false, true);
}

// From the open ground the eye looks into the room through its window and
// on through the room's door into the next one.
TEST_F(VisibilityPasses, RoomsSeenFromOutside)
{
    builder.AddRoom(Box(0, 0, 0, 100, 100, 100));
    builder.AddRoom(Box(100, 0, 0, 200, 100, 100));
    builder.AddPortal(0, -1, Box(40, 20, 99, 60, 60, 101));  // window of A at z = 100
    builder.AddPortal(0, 1, Box(99, 0, 0, 101, 100, 100));   // wide door from A to B
    builder.AddBrush(Box(45, 30, 50, 55, 50, 60));           // in A behind the window
    builder.AddBrush(Box(5, 30, 5, 10, 50, 10));             // in A, not through the window
    builder.AddBrush(Box(140, 30, 20, 150, 50, 30));         // in B, not through the window
    builder.Build(world);
    ShapePortal(world.m_aPortals[0], 2, 1.0f);
    ShapePortal(world.m_aPortals[1], 0, 1.0f);

    Run({50, 40, 300}, {0, 0, -1});
    EXPECT_EQ(world.m_vis.cameraRoom, nullptr);
    ASSERT_EQ(world.m_vis.visible.rooms.Count(), 1);
    EXPECT_TRUE(Shown(0));
    EXPECT_FALSE(Listed(BrushAt(1)));
    EXPECT_FALSE(Listed(BrushAt(2)));

    world.SetPortalOpen(&world.m_aPortals[0], false);
    Run({50, 40, 300}, {0, 0, -1});
    EXPECT_FALSE(Listed(BrushAt(0)));
}

// Out on the open ground a level occluder, a wall (x -100..100, y 0..100,
// z 0..10), stands between the eye and a brush; a second brush stands
// beside it in the open.
class OccluderWall : public VisibilityPasses {
protected:
    static constexpr int32_t BEHIND = 0, BESIDE = 1;

    void SetUp() override
    {
        builder.AddBrush(Box(-10, 40, 100, 10, 60, 120));
        builder.AddBrush(Box(300, 40, 100, 320, 60, 120));
        builder.Build(world);
        const Vec3 lo{-100, 0, 0}, hi{100, 100, 10};
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(Tools::WriteOccluderRecord(Tools::MakeBoxSolid(lo, hi), bytes, error)) << error;
        world.m_aOccluders.reset(new LevelOccluder[1]);
        world.m_nOccluders = 1;
        LevelOccluder& wall = world.m_aOccluders[0];
        ASSERT_TRUE(wall.m_Shape.ReadMemory(bytes.data(), static_cast<uint32_t>(bytes.size())));
        wall.m_Box = BoundingBox{lo, hi};
        wall.m_dwId = 9;
        ASSERT_TRUE(world.m_opQuadTree->Insert(&wall.m_Entry, TREE_LEVEL_SHADOWS));
    }
};

// A portal that its blocker's wall shuts was passed this frame: the wall
// hides nothing, and its mark is cleared for the next frame.
TEST_F(OccluderWall, HidesWhatLiesBehindUnlessItsPortalWasPassed)
{
    struct Case {
        uint16_t state;
        bool occlusion;
        bool behindShown;
    };
    for (const Case& c : {Case{0, true, false}, Case{OCCLUDER_STATE_PORTAL_PASSED, true, true},
                          Case{0, false, true}}) {
        r_occlusion.SetBool(c.occlusion);
        world.m_aOccluders[0].m_wStateWord = c.state;
        Run({0, 50, -500}, {0, 0, 1});
        ASSERT_EQ(world.m_vis.visible.occluders.Count(), 1);
        EXPECT_TRUE(Listed(BrushAt(BEHIND)));
        EXPECT_EQ(Shown(BEHIND), c.behindShown) << c.state << " " << c.occlusion;
        EXPECT_TRUE(Shown(BESIDE));
        EXPECT_EQ(world.m_aOccluders[0].m_wStateWord & OCCLUDER_STATE_PORTAL_PASSED, 0);
    }
    r_occlusion.SetBool(true);
}

}  // namespace
}  // namespace TerrainTest
