// The gatherings over rooms and portals: which rooms a box reaches, what they
// add, what the open ground adds, each brush once; and the door test that
// asks whether a node stands in a brush's way.
#include "ThreeRooms.h"

#include "Collision/CollisionMesh.h"
#include "Physics/ActorPhysics.h"

#include <algorithm>
#include <set>
#include <vector>

namespace {

using namespace TerrainTest;

// Pins down what a gathering over rooms, portals and open ground returns, using four static
// brushes: one in each of two rooms, one across the portal between them and one outdoors. The
// tests open or close portals, gather with a box and compare the result as a set, so order does
// not matter but a repeated brush still fails. The derived fixture turns the first brush into a
// thin wall and asks whether nodes stand in its way. The last tests need no brushes: they place,
// move and unplace projectors and check which rooms and which tree hold them.
class GatherTest : public ThreeRooms {
protected:
    // Indices into world.m_aBrushes, so they must keep the order of the AddBrush calls in SetUp.
    static constexpr int32_t IN_A = 0, IN_B = 1, ACROSS = 2, OUTDOORS = 3;

    void SetUp() override
    {
        ThreeRooms::SetUp();
        builder.AddBrush(Box(40, 0, 40, 60, 10, 60), 0, BRUSH2_STATIC_PHYSICS);
        builder.AddBrush(Box(140, 0, 85, 160, 10, 95), 0, BRUSH2_STATIC_PHYSICS);
        // Reaches from x 90 to 106, over the portal between A and B, so a gathering can meet it
        // from either room.
        builder.AddBrush(Box(90, 0, 45, 106, 10, 55), BRUSH_SPANS_PORTAL, BRUSH2_STATIC_PHYSICS);
        builder.AddBrush(Box(140, 0, 190, 160, 10, 210), 0, BRUSH2_STATIC_PHYSICS);
        Build();
    }
    Brush* Brushes(int32_t i) { return &world.m_aBrushes[i]; }

    // A set would swallow a brush that came twice, so its size is checked against the returned
    // count. Sixteen slots are ample for the four brushes, so the maximum never cuts a result
    // short here.
    std::set<Brush*> Physics(const BoundingBox& box)
    {
        Brush* out[16];
        const int32_t n = world.GatherPhysicsBrushesInBox(&box, out, 16);
        std::set<Brush*> found(out, out + n);
        EXPECT_EQ(found.size(), static_cast<size_t>(n)) << "a brush came twice";
        return found;
    }
    std::set<Brush*> Set(std::initializer_list<int32_t> indices)
    {
        std::set<Brush*> s;
        for (int32_t i : indices)
            s.insert(Brushes(i));
        return s;
    }
};

TEST_F(GatherTest, BoxesReachRoomsThroughOpenPortals)
{
    struct Case {
        const char* name;
        BoundingBox box;
        bool abOpen, exitOpen;
        std::initializer_list<int32_t> brushes;
    };
    // The last two cases share one box, which overlaps both IN_B (z 85 to 95) and OUTDOORS (z 190
    // to 210). Only the exit differs, so closing it must be what drops IN_B.
    const Case cases[] = {
        {"inside a closed room", Box(30, 0, 30, 70, 20, 70), false, true, {IN_A}},
        {"across a closed portal", Box(30, 0, 30, 160, 20, 70), false, true, {IN_A, ACROSS}},
        {"across an open portal", Box(30, 0, 30, 160, 20, 95), true, true, {IN_A, ACROSS, IN_B}},
        {"open ground", Box(130, 0, 180, 170, 20, 220), true, true, {OUTDOORS}},
        {"open ground through an open exit", Box(130, 0, 80, 170, 20, 210), true, true, {IN_B, OUTDOORS}},
        {"open ground at a closed exit", Box(130, 0, 80, 170, 20, 210), true, false, {OUTDOORS}},
    };
    for (const Case& c : cases) {
        // Portal states stay in the world from one case to the next, so each case sets both doors.
        world.SetPortalOpen(Door(PORTAL_AB), c.abOpen);
        world.SetPortalOpen(Door(EXIT_B), c.exitOpen);
        EXPECT_EQ(Physics(c.box), Set(c.brushes)) << c.name;
    }
}

TEST_F(GatherTest, BrushInTwoRoomsCountsOnce)
{
    // The brush's own link names B alone, yet a walk that visits A and B must report it exactly
    // once.
    EXPECT_EQ(Brushes(ACROSS)->m_PortalAreaLink.m_pArea, Room(B));
    const BoundingBox box = Box(30, 0, 30, 160, 20, 95);
    EXPECT_EQ(Physics(box), Set({IN_A, ACROSS, IN_B}));

    GatherOwner owner;
    owner.box = box;
    world.GatherVisibleBrushes(&owner);
    std::set<Brush*> visible(owner.brushes.begin(), owner.brushes.end());
    EXPECT_EQ(visible.size(), static_cast<size_t>(owner.brushes.Count()));
    EXPECT_EQ(visible, Set({IN_A, ACROSS, IN_B}));

    // ACROSS is the one brush given an explosion, so a count of 2 would mean it was found once
    // from each room.
    ExplosionObjectDef breaks;
    Brushes(ACROSS)->m_pExplosion = &breaks;
    const Vec3 inA{50, 10, 50};
    EXPECT_EQ(world.GatherBreakableBrushesInBox(&box, &inA), 1);
    EXPECT_EQ(world.GetQueryResult(0), &Brushes(ACROSS)->m_Entry);
    // The definition is a local of this test and the world outlives it, so the brush must let go
    // of the pointer here.
    Brushes(ACROSS)->m_pExplosion = nullptr;
}

TEST_F(GatherTest, PhysicsGatheringStopsAtItsMaximum)
{
    // The box matches three brushes, so a gathering that ignored the maximum would write past this
    // single slot.
    Brush* out[1];
    const BoundingBox box = Box(30, 0, 30, 160, 20, 95);
    EXPECT_EQ(world.GatherPhysicsBrushesInBox(&box, out, 1), 1);
}

TEST_F(GatherTest, LitObjectsAndVisibleBrushesWithoutWalk)
{
    TestNode* inA = Add(NODE_KIND_MODEL, {50, 50, 50});
    TestNode* outdoors = Add(NODE_KIND_MODEL, {50, 50, 300});
    GatherOwner light;
    // This box holds both nodes. Without a walk only the owner's area decides: room A yields the
    // node at z 50, and a null area the one outdoors at z 300.
    light.box = Box(0, 0, 0, 100, 100, 400);
    light.flags = GatherOwner::NO_WALK;
    light.area = Room(A);
    EXPECT_EQ(world.GatherLitObjects(&light), 1);
    EXPECT_EQ(world.GetQueryResult(0)->m_pOwner, inA);
    light.area = nullptr;
    EXPECT_EQ(world.GatherLitObjects(&light), 1);
    EXPECT_EQ(world.GetQueryResult(0)->m_pOwner, outdoors);

    GatherOwner camera;
    // The box overlaps all four brushes, but with no walk out of B only those linked to B may come
    // back.
    camera.box = Box(0, 0, 0, 300, 100, 300);
    camera.flags = GatherOwner::NO_WALK;
    camera.area = Room(B);
    world.GatherVisibleBrushes(&camera);
    std::set<Brush*> visible(camera.brushes.begin(), camera.brushes.end());
    EXPECT_EQ(visible, Set({IN_B, ACROSS}));
}

// A wall at x = 50 across z 20..80, y 0..50, as the brush's one mesh shape.
class BlockedTest : public GatherTest {
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        Collision::Init();
        ASSERT_TRUE(mesh.Build(2, indices, 4, verts, false, false, 0));
        identity.SetIdentity();
        wall = Brushes(IN_A);
        // The vertices are already in world coordinates, so both matrices are the identity. The
        // shape points at fixture members, which must stay in place while the brush is tested.
        wall->m_aShapes[0] = BrushShape{&mesh, &identity, &identity};
        wall->m_nShapes = 1;
    }

    // The node stands at x 53, 3 units from the wall. It keeps a pointer to the fixture's one
    // capsule, so a test can change the radius afterwards without adding the node again.
    TestNode* AddCapsuleNode(float radius)
    {
        TestNode* node = Add(NODE_KIND_MODEL, {53, 20, 50});
        capsule = CollisionCapsule(radius, 10.0f, 1);
        node->m_pShape = &capsule;
        return node;
    }

    // The mesh keeps pointing at its arrays.
    const float verts[12] = {50, 0, 20, 50, 0, 80, 50, 50, 80, 50, 50, 20};
    // Two triangles that share the diagonal from vertex 0 to vertex 2 make up the wall.
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    CollisionMesh mesh;
    Matrix identity;
    Brush* wall = nullptr;
    CollisionCapsule capsule;
    CollisionBox box{Vec3{8.0f, 8.0f, 8.0f}};
    const BoundingBox area = Box(40, 0, 20, 60, 50, 80);
};

TEST_F(BlockedTest, OnlyCapsulesTouchingTheMeshBlock)
{
    AddCapsuleNode(1.0f);
    EXPECT_FALSE(world.TestBrushBlocked(wall, 0x2, &area));
    // The gap is 3, so a radius of 1 falls short and 4 reaches the wall.
    capsule.m_Radius = 4.0f;
    EXPECT_TRUE(world.TestBrushBlocked(wall, 0x2, &area));
    // The capsule still touches, but the node does not match this mask.
    EXPECT_FALSE(world.TestBrushBlocked(wall, 0x800, &area));
    // A box shape never blocks, however deep it reaches.
    nodes.back()->m_pShape = &box;
    EXPECT_FALSE(world.TestBrushBlocked(wall, 0x2, &area));
    // Without shapes of its own the brush blocks nothing.
    nodes.back()->m_pShape = &capsule;
    // The shape entry stays filled in; the count alone takes it out of the test.
    wall->m_nShapes = 0;
    EXPECT_FALSE(world.TestBrushBlocked(wall, 0x2, &area));
}

// The capsule's radius of 1 cannot bridge the gap of 3, so a block can only come from the actor's
// radius of 4.
TEST_F(BlockedTest, ActorsBlockWithTheirWiderEllipsoid)
{
    TestNode* node = AddCapsuleNode(1.0f);
    ActorPhysics actor;
    actor.m_vRadii = Vec3{4.0f, 10.0f, 4.0f};
    node->SetAttachment(0, &actor, true);
    EXPECT_TRUE(world.TestBrushBlocked(wall, 0x2, &area));
    // The wider test must leave the node's own shape as it was.
    EXPECT_EQ(capsule.m_Radius, 1.0f);
    node->SetAttachment(0, nullptr, true);
    EXPECT_FALSE(world.TestBrushBlocked(wall, 0x2, &area));
}

}  // namespace

namespace {

using ProjectorTest = TerrainTest::ThreeRooms;

TEST_F(ProjectorTest, ProjectorsLightTheRoomsTheirPortalsShow)
{
    Build();
    struct Case {
        const char* name;
        Vec3 at;
        BoundingBox box;
        uint32_t flags;
        // Compared as a vector, so the order counts and a room linked twice would fail.
        std::vector<int32_t> rooms;  // own room first (when it has one)
        // True for projectors standing outdoors, even when an exit also links them to rooms.
        bool inTree;
    };
    const Case cases[] = {
        {"in A, seeing B through the portal", {80, 50, 50}, Box(70, 0, 30, 120, 80, 70), 0, {A, B}, false},
        {"in A, kept to its room", {80, 50, 50}, Box(70, 0, 30, 120, 80, 70), ProjectorPlacement::NOT_PORTAL_SPANNING,
         {A}, false},
        {"in A, no portal in its box", {30, 50, 50}, Box(10, 0, 30, 50, 80, 70), 0, {A}, false},
        {"outdoors, through B's exit and on into A", {150, 50, 110}, Box(90, 0, 30, 170, 80, 120), 0, {A, B}, true},
        {"outdoors, no exit in its box", {150, 50, 300}, Box(140, 0, 290, 160, 80, 310), 0, {}, true},
    };
    for (const Case& c : cases) {
        ProjectorPlacement projector;
        projector.m_vPosition = c.at;
        projector.m_Box = c.box;
        projector.m_dwFlags = c.flags;
        std::vector<VisArea*> expected;
        for (int32_t i : c.rooms)
            expected.push_back(Room(i));
        // Placed twice: a projector re-placed where it stands keeps its rooms.
        for (int pass = 0; pass < 2; ++pass) {
            world.PlaceProjector(&projector);
            EXPECT_EQ(ProjectorRooms(world, &projector), expected) << c.name << ", placement " << pass;
            EXPECT_EQ(projector.m_Entry.m_pTree != nullptr, c.inTree) << c.name << ", placement " << pass;
        }
        // The projector lives for one turn of the loop, so the world must drop it before the next.
        world.UnplaceProjector(&projector);
        EXPECT_TRUE(ProjectorRooms(world, &projector).empty()) << c.name;
        EXPECT_EQ(projector.m_Entry.m_pTree, nullptr) << c.name;
    }
}

// Goes from outdoors to B to A with no unplacing in between, so each placement must itself undo
// the links of the one before.
TEST_F(ProjectorTest, MovedProjectorChangesRoomAndLeavesTheTree)
{
    Build();
    ProjectorPlacement projector;
    projector.m_vPosition = Vec3{150, 50, 300};
    projector.m_Box = BoxAt(projector.m_vPosition, 5.0f);
    world.PlaceProjector(&projector);
    ASSERT_NE(projector.m_Entry.m_pTree, nullptr);

    projector.m_vPosition = Vec3{150, 50, 50};
    projector.m_Box = BoxAt(projector.m_vPosition, 5.0f);
    world.PlaceProjector(&projector);
    EXPECT_EQ(projector.GetArea(), Room(B));
    EXPECT_EQ(projector.m_Entry.m_pTree, nullptr);

    projector.m_vPosition = Vec3{50, 50, 50};
    projector.m_Box = BoxAt(projector.m_vPosition, 5.0f);
    world.PlaceProjector(&projector);
    EXPECT_EQ(ProjectorRooms(world, &projector), std::vector<VisArea*>{Room(A)});
    // Looks from the room's side too: B's own list must have lost the projector.
    EXPECT_TRUE(Room(B)->m_lProjectors.IsEmpty());
    world.UnplaceProjector(&projector);
}

}  // namespace
