// The broad phase: shape bounds and sizes, the gatherings over the quad
// tree and the visibility areas, contact merging and the node sweeps.
#include "PhysicsLevel.h"

#include "TestLogCapture.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace PhysicsTest;

// Runs the broad-phase functions on small scenes built by hand and compares the results with
// values worked out beforehand. Bounds, merging and grouping work on local shapes and contact
// arrays without a level. The area tests link areas by portals, run a gather and read what it left
// in the members of physics, where the next gather replaces it. The sweep tests skip the gather
// and put their node straight into m_apShapeNodes. Several tests lend the level pointers to local
// objects or raw meshes, and take them back before those objects end.
bool SameBox(const BoundingBox& a, const BoundingBox& b)
{
    // The tolerance absorbs rounding from the turned matrix. At the 1e7 corners of an empty
    // compound neighbouring floats lie 1 apart, so there the values must match exactly.
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a.min[i] - b.min[i]) > 1e-5f || std::fabs(a.max[i] - b.max[i]) > 1e-5f)
            return false;
    return true;
}

// The expected boxes show the margin of each class: 0.1 around the sphere, 0.5 around the box,
// none around the capsule. The extent is the sphere's radius, the box's longest full edge or the
// capsule's length, without a margin, and turning the box does not change it.
TEST(ShapeBoundsTest, BoundsAndExtentOfEveryClass)
{
    Matrix identity;
    identity.SetIdentity();
    Matrix turned;
    // A quarter turn about y swaps the half sizes 1 and 3 of x and z. With the margin of 0.5 the
    // box becomes 3.5, 2.5, 1.5.
    turned.SetRotationY(MATH_PI * 0.5f);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &identity;
    CollisionBox box(Vec3{2.0f, 4.0f, 6.0f});
    box.m_World = &identity;
    CollisionBox turnedBox(Vec3{2.0f, 4.0f, 6.0f});
    turnedBox.m_World = &turned;
    CollisionCapsule capsule(0.5f, 3.0f, 1);
    capsule.m_World = &identity;
    CollisionCompound compound;
    compound.m_World = &identity;
    compound.m_Child[0] = &sphere;
    // The sphere, moved to x 10, reaches 10 + 1.1 = 11.1, and the capsule at the centre gives the
    // lower x of -0.5. The compound's extent is the larger child extent, 3, and leaves the offset
    // out.
    compound.m_ChildOffset[0] = Vec3{10.0f, 0.0f, 0.0f};
    compound.m_Child[1] = &capsule;
    compound.m_ChildCount = 2;
    // Without children the bounds stay inside out, minimum above maximum, so a caller must not
    // take them for a real volume.
    CollisionCompound empty;
    empty.m_World = &identity;
    CollisionRay ray(5.0f);
    ray.m_World = &identity;
    struct Case {
        const char* name;
        const CollisionShape* shape;
        BoundingBox box;
        float extent;
    };
    const Case cases[] = {
        {"sphere", &sphere, {{-1.1f, -1.1f, -1.1f}, {1.1f, 1.1f, 1.1f}}, 1.0f},
        {"box", &box, {{-1.5f, -2.5f, -3.5f}, {1.5f, 2.5f, 3.5f}}, 6.0f},
        {"turned box", &turnedBox, {{-3.5f, -2.5f, -1.5f}, {3.5f, 2.5f, 1.5f}}, 6.0f},
        {"capsule", &capsule, {{-0.5f, -1.5f, -0.5f}, {0.5f, 1.5f, 0.5f}}, 3.0f},
        {"compound", &compound, {{-0.5f, -1.5f, -1.1f}, {11.1f, 1.5f, 1.1f}}, 3.0f},
        {"empty compound", &empty, {{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}}, 0.0f},
        {"ray", &ray, {{7.0f, 7.0f, 7.0f}, {7.0f, 7.0f, 7.0f}}, 0.0f},
    };
    for (const Case& c : cases) {
        // The 7s reveal whether the function wrote to the box at all: for a ray it leaves the box
        // as it was.
        BoundingBox out{{7.0f, 7.0f, 7.0f}, {7.0f, 7.0f, 7.0f}};
        ShapeWorldBounds(c.shape, out);
        EXPECT_TRUE(SameBox(out, c.box)) << c.name << " " << out.min.x << " " << out.max.x;
        EXPECT_EQ(ShapeExtent(c.shape), c.extent) << c.name;
    }
    // The compound's children keep their own placement.
    EXPECT_EQ(sphere.m_World, &identity);
}

TEST(MergeContactsTest, NearbyContactsOfOnePairMerge)
{
    CollisionShape a(SHAPE_MESH), b(SHAPE_BOX), c(SHAPE_MESH);
    auto contact = [](float x, const Vec3& n, float depth, CollisionShape* s1, CollisionShape* s2) {
        CollisionContact k{Vec3{x, 0.0f, 0.0f}, n, depth, s1, s2};
        return k;
    };
    const Vec3 up{0.0f, 1.0f, 0.0f};
    Node n1, n2, n3;
    // The first two lie 0.1 apart on the same shapes and merge into their mean: position 0.05,
    // depth (0.1 + 0.3) / 2 = 0.2. The third is too far away. The fourth lies exactly at the
    // merged position, but touches shape c.
    CollisionContact list[4] = {contact(0.0f, up, 0.1f, &a, &b), contact(0.1f, up, 0.3f, &a, &b),
                                contact(5.0f, up, 0.1f, &a, &b), contact(0.05f, up, 0.1f, &c, &b)};
    Node* ids[4] = {&n1, &n2, &n3, &n1};
    int32_t count = 4;
    // The ids array is compacted along with the contacts: the merged entry keeps the first node,
    // n1, and n3 moves from index 2 to 1. Dropping a contact without its id would pair the later
    // ones with wrong nodes.
    MergeContacts(list, &count, ids, 1.0f);
    ASSERT_EQ(count, 3);
    EXPECT_FLOAT_EQ(list[0].position.x, 0.05f);
    EXPECT_FLOAT_EQ(list[0].depth, 0.2f);
    EXPECT_EQ(ids[0], &n1);
    EXPECT_FLOAT_EQ(list[1].position.x, 5.0f);
    EXPECT_EQ(ids[1], &n3);
    // Another pair of shapes is never merged with the first.
    EXPECT_EQ(list[2].shapeA, &c);
    EXPECT_EQ(ids[2], &n1);

    // Opposing normals keep the deeper contact's normal and depth.
    CollisionContact opposed[2] = {contact(0.0f, up, 0.1f, &a, &b),
                                   contact(0.2f, Vec3{0.0f, -1.0f, 0.0f}, 0.4f, &a, &b)};
    count = 2;
    // A mean of the two opposite normals would be a zero vector, so the deeper contact wins. The
    // ids may be left out by passing null.
    MergeContacts(opposed, &count, nullptr, 1.0f);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(opposed[0].normal.y, -1.0f);
    EXPECT_EQ(opposed[0].depth, 0.4f);

    // The near merge takes a squared distance: 0.2 apart merge at 0.1, 0.4 do not.
    for (float apart : {0.2f, 0.4f}) {
        // Squared, the gaps are 0.04 and 0.16, on either side of 0.1. Taken as a plain distance,
        // 0.1 would merge neither pair.
        CollisionContact pair[2] = {contact(0.0f, up, 0.1f, &a, &b), contact(apart, up, 0.1f, &a, &b)};
        count = 2;
        MergeNearContacts(pair, &count, 0.1f);
        EXPECT_EQ(count, apart < 0.3f ? 1 : 2) << apart;
    }
}

TEST(GroupContactsTest, ContactsGroupByTheObjectTheyTouch)
{
    Node nodes[2];
    Node* a = &nodes[0];
    Node* b = &nodes[1];
    CollisionContact contacts[5] = {};
    // The depth serves as a tag: it tells which input contact ended up in which group.
    for (int i = 0; i < 5; ++i)
        contacts[i].depth = static_cast<float>(i);
    Node* objects[5] = {a, b, a, nullptr, b};
    ContactGroup groups[4];
    // Groups come in the order in which their objects first appear, and contacts keep their order
    // within a group. The contact with a null object is left out, so a gets 0 and 2, and b gets 1
    // and 4.
    ASSERT_EQ(GroupContactsByObject(groups, 4, contacts, objects, 5), 2);
    EXPECT_EQ(groups[0].object, a);
    ASSERT_EQ(groups[0].count, 2);
    EXPECT_EQ(groups[0].contacts[0].depth, 0.0f);
    EXPECT_EQ(groups[0].contacts[1].depth, 2.0f);
    EXPECT_EQ(groups[1].object, b);
    EXPECT_EQ(groups[1].contacts[1].depth, 4.0f);
    // With room for one group, contacts of further objects are dropped and the count stays within
    // the array.
    EXPECT_EQ(GroupContactsByObject(groups, 1, contacts, objects, 5), 1);
}

// ---------------------------------------------------------------------------
// Areas

class AreaTest : public PhysicsLevel {
protected:
    TestArea& AddArea(const BoundingBox& box)
    {
        // Areas are held by pointer, so their addresses survive growth of the vector. The entry
        // needs that, as it points back at the area and at its box.
        areas.push_back(std::make_unique<TestArea>());
        TestArea& area = *areas.back();
        area.box = box;
        area.entry.m_iKind = 3;
        area.entry.m_pOwner = &area;
        area.entry.m_pBounds = &area.box;
        // The box is filled in and the entry points to it before the insert, so the tree is given
        // a complete entry.
        tree.Insert(&area.entry, LEVEL_AREAS);
        return area;
    }
    int32_t AddPortal(TestArea* a, TestArea* b, bool open, const BoundingBox& box)
    {
        portals.push_back(std::make_unique<TestPortal>());
        TestPortal& p = *portals.back();
        p.open = open;
        p.box = box;
        p.areas[0] = AsArea(a);
        p.areas[1] = AsArea(b);
        // The index is the portal's place in portals, and areas refer to portals by it. Tests rely
        // on this order too: in the ring, portals[i] joins areas i and i + 1.
        const uint16_t index = static_cast<uint16_t>(portals.size() - 1);
        if (b) {
            a->links.push_back(index);
            b->links.push_back(index);
        } else {
            // A portal without a second area leads outside and is listed as an exit of the first
            // area alone.
            a->exits.push_back(index);
        }
        return index;
    }
    const BoundingBox everywhere{{-500.0f, -500.0f, -500.0f}, {500.0f, 500.0f, 500.0f}};
};

TEST_F(AreaTest, FloodStopsAtEightAreasAndAtClosedPortals)
{
    std::vector<TestArea*> ring;
    for (int i = 0; i < 9; ++i)
        ring.push_back(&AddArea(everywhere));
    for (int i = 0; i < 9; ++i)
        AddPortal(ring[i], ring[(i + 1) % 9], true, everywhere);
    // The ring could reach nine areas, but the flood ends at eight, counting the start area, which
    // is stored first.
    physics.GatherAreaCandidates(AsArea(ring[0]), everywhere, 1);
    EXPECT_EQ(physics.m_nFloodAreas, 8);
    EXPECT_EQ(physics.m_apFloodAreas[0], AsArea(ring[0]));
    EXPECT_EQ(physics.m_opFirstPortal, AsPortal(portals[0].get()));

    portals[1]->open = false;  // between areas 1 and 2
    portals[7]->open = false;  // between areas 7 and 8
    physics.GatherAreaCandidates(AsArea(ring[0]), everywhere, 1);
    EXPECT_EQ(physics.m_nFloodAreas, 3);  // 0, 1 and, the other way round, 8
    // A portal whose box the gathering box does not reach stops it too.
    portals[0]->box = BoundingBox{{100.0f, 0.0f, 0.0f}, {101.0f, 1.0f, 1.0f}};
    const BoundingBox small{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    // The way to area 1 now lies at x 100, beyond the small box, so area 0 and area 8 remain.
    physics.GatherAreaCandidates(AsArea(ring[0]), small, 1);
    EXPECT_EQ(physics.m_nFloodAreas, 2);
}

TEST_F(AreaTest, ReachingOutsideThroughAnOpenExit)
{
    TestArea& room = AddArea(everywhere);
    const int32_t exit = AddPortal(&room, nullptr, false, BoundingBox{{9.0f, 0.0f, 0.0f}, {10.0f, 2.0f, 2.0f}});
    TestMesh* leaf = new TestMesh;
    leaf->Quad(Vec3{-5, 0, -5}, Vec3{-5, 0, 5}, Vec3{5, 0, 5}, Vec3{5, 0, -5});
    leaf->Build();
    // The level gets a plain pointer, so the test deletes the mesh itself and clears the list,
    // which would otherwise keep a dangling pointer.
    terrain.push_back(leaf);
    const BoundingBox nearExit{{8.0f, 0.0f, 0.0f}, {9.5f, 1.0f, 1.0f}};
    EXPECT_FALSE(physics.GatherAreaCandidates(AsArea(&room), nearExit, 1));
    EXPECT_EQ(physics.m_nCollisionLeaves, 0);
    portals[exit]->open = true;
    // The result tells whether the outside was reached, not whether something was found: with mask
    // 2 below it is still true with no leaf gathered.
    EXPECT_TRUE(physics.GatherAreaCandidates(AsArea(&room), nearExit, 1));
    EXPECT_EQ(physics.m_nCollisionLeaves, 1);
    // Without bit 0x1 no terrain is gathered.
    EXPECT_TRUE(physics.GatherAreaCandidates(AsArea(&room), nearExit, 2));
    EXPECT_EQ(physics.m_nCollisionLeaves, 0);
    delete leaf;
    terrain.clear();
}

TEST_F(AreaTest, AreaContentsByMask)
{
    TestArea& a = AddArea(everywhere);
    TestArea& b = AddArea(everywhere);
    AddPortal(&a, &b, true, everywhere);
    TestBrush& shared = AddFloor(0.0f, -1.0f, -1.0f, 1.0f, 1.0f);
    TestBrush& moving = AddFloor(0.0f, -2.0f, -2.0f, 2.0f, 2.0f);
    TestBrush& far = AddFloor(0.0f, 50.0f, 50.0f, 60.0f, 60.0f);
    // The far brush is in the area's list but outside the gathering box, so it must not add to the
    // totals below.
    a.staticBrushes = {AsBrush(&shared), AsBrush(&far)};
    b.staticBrushes = {AsBrush(&shared)};
    a.dynamicBrushes = {AsBrush(&moving)};
    Node nodes[3];
    const uint32_t categories[3] = {0x1, 0x2, 0x4};
    for (int i = 0; i < 3; ++i) {
        nodes[i].m_dwCategoryMask = categories[i];
        NodeRecord& record = records[&nodes[i]];
        record.entry.m_iKind = ENTRY_NODE;
        record.entry.m_pOwner = &nodes[i];
        record.entry.m_pBounds = &nodes[i].m_Bounds;
        record.entry.m_dwCategoryMask = categories[i];
        a.nodes.push_back(&nodes[i]);
    }
    const BoundingBox box{{-3.0f, -1.0f, -3.0f}, {3.0f, 1.0f, 3.0f}};
    struct Case {
        uint32_t mask;
        bool keepsObjects;
        Brush* ignored;
        int32_t entries;  // shared, moving, then nodes
    };
    // Ignoring the moving brush lowers the total for mask 1 from 2 to 1, so mask 1 takes the two
    // brushes and no node, although the first node has that bit. Mask 3 adds two nodes and mask 7
    // the third. An area that keeps no objects yields just the shared static brush.
    const Case cases[] = {
        {1, true, nullptr, 2}, {3, true, nullptr, 4}, {7, true, nullptr, 5}, {3, false, nullptr, 1},
        {1, true, AsBrush(&moving), 1}, {2, true, nullptr, 2},
    };
    for (const Case& c : cases) {
        a.keepsObjects = c.keepsObjects;
        physics.m_opIgnoredBrush = c.ignored;
        physics.GatherAreaCandidates(AsArea(&a), box, c.mask);
        EXPECT_EQ(physics.m_nQueryResults, c.entries) << c.mask << " " << c.keepsObjects;
        // A brush two areas share is taken once.
        EXPECT_EQ(std::count(physics.m_apQueryResults, physics.m_apQueryResults + physics.m_nQueryResults,
                             &shared.entry),
                  1);
    }
    physics.m_opIgnoredBrush = nullptr;
    // A node whose entry's mask is cleared, as a pass hides its own node,
    // is left out.
    records[&nodes[2]].entry.m_dwCategoryMask = 0;
    // This relies on the last case having left keepsObjects true. The same mask gave 5 above; the
    // hidden node makes it 4, though its own m_dwCategoryMask is unchanged.
    physics.GatherAreaCandidates(AsArea(&a), box, 7);
    EXPECT_EQ(physics.m_nQueryResults, 4);
    // The records are keyed by local nodes and point to their bounds, so they must go before the
    // nodes do.
    records.clear();
}

TEST_F(AreaTest, StampsWrapToTheirReset)
{
    TestArea& a = AddArea(everywhere);
    // Both stamps start one below the largest 32-bit value, so a single gather runs into the wrap.
    // Each is reset once, the query stamp goes on from 1, and the start area is still counted.
    queryStamp = 0xFFFFFFFEu;
    brushStamp = 0xFFFFFFFEu;
    physics.GatherAreaCandidates(AsArea(&a), everywhere, 1);
    EXPECT_EQ(queryResets, 1);
    EXPECT_EQ(brushResets, 1);
    EXPECT_EQ(queryStamp, 1u);
    EXPECT_EQ(physics.m_nFloodAreas, 1);
}

// ---------------------------------------------------------------------------
// Gathering in a box

TEST_F(AreaTest, BoxGatheringByCategory)
{
    TestBrush& floor = AddFloor(0.0f, -10.0f, -10.0f, 10.0f, 10.0f);
    Box item = AddBox(Vec3{0.0f, 3.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    item.node->SetCollisionMask(0x4);
    // The gather goes by the mask in the entry, so setting the node's mask alone would not be
    // enough here.
    records[item.node].entry.m_dwCategoryMask = 0x4;
    TestMesh* leaf = new TestMesh;
    leaf->Quad(Vec3{-5, 0, -5}, Vec3{-5, 0, 5}, Vec3{5, 0, 5}, Vec3{5, 0, -5});
    leaf->Build();
    terrain.push_back(leaf);
    // The box touches the floor only in its bottom face: touching overlaps.
    const BoundingBox box{{-1.0f, 0.0f, -1.0f}, {1.0f, 4.0f, 1.0f}};
    // Mask 0x5 joins bit 0x1, which brings in the floor and the terrain leaf, with the item's bit
    // 0x4. Mask 0x4 alone finds the item and no leaf.
    EXPECT_EQ(physics.GatherCandidatesInBox(box, 0x5, false), 2);
    EXPECT_EQ(physics.m_nCollisionLeaves, 1);
    EXPECT_EQ(physics.GatherCandidatesInBox(box, 0x4, false), 1);
    EXPECT_EQ(physics.m_apQueryResults[0], &records[item.node].entry);
    EXPECT_EQ(physics.m_nCollisionLeaves, 0);
    EXPECT_EQ(physics.m_nVegetationHits, 0);
    Brush* physicsBrushes[4];
    floor.staticRef = true;
    floor.templateWord = 0x81;
    // CollectPhysicsBrushes takes no box and works on the last gather. That one, with mask 0x4,
    // held just the item, so the floor has to be gathered again first.
    physics.GatherCandidatesInBox(box, 0x5, false);
    EXPECT_EQ(physics.CollectPhysicsBrushes(physicsBrushes, 4, PHYSICS_TEMPLATE_ACTOR_DYNAMICS), 1);
    EXPECT_EQ(physics.CollectPhysicsBrushes(physicsBrushes, 4, PHYSICS_TEMPLATE_ACTOR_BLOCK), 0);
    delete leaf;
    terrain.clear();
}

TEST_F(AreaTest, BoxGatheringFindsAreasWithExitsInTheBox)
{
    TestArea& inside = AddArea(BoundingBox{{-10.0f, -10.0f, -10.0f}, {10.0f, 10.0f, 10.0f}});
    TestArea& closed = AddArea(BoundingBox{{-10.0f, -10.0f, -10.0f}, {10.0f, 10.0f, 10.0f}});
    AddPortal(&inside, nullptr, false, BoundingBox{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}});
    AddPortal(&closed, nullptr, false, BoundingBox{{8.0f, 0.0f, 0.0f}, {9.0f, 1.0f, 1.0f}});
    const BoundingBox box{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
    // Both areas overlap the box equally, so what tells them apart is the place of their exits:
    // one at x 0 to 1, the other at 8 to 9.
    physics.GatherCandidatesInBox(box, 1, true);
    ASSERT_EQ(physics.m_nFloodAreas, 1);  // a closed exit counts too; the far one does not
    EXPECT_EQ(physics.m_apFloodAreas[0], AsArea(&inside));
}

// ---------------------------------------------------------------------------
// Node sweeps

class SweepTest : public PhysicsLevel {
protected:
    SweepTest()
    {
        // The box is 2 high around y -1, so its top is at 0. With its centre at 0.9, the sphere of
        // radius 1 starts 0.1 deep in the ground, and a sweep meets it at once.
        ground = AddBox(Vec3{0.0f, -1.0f, 0.0f}, Vec3{100.0f, 2.0f, 100.0f});
        ground.node->m_dwCategoryMask = 0x8;
        // Stands in for a gather: the sweep goes through this list, so a test chooses what is met
        // by writing slot 0.
        physics.m_apShapeNodes[0] = ground.node;
        physics.m_nShapeNodes = 1;
        matrix.SetIdentity();
        matrix.m[13] = 0.9f;
    }
    bool Sweep(Vec3& d, uint32_t mode, EventListener* listener = nullptr)
    {
        return physics.SweepShapeAgainstNodes(nullptr, matrix, Vec3{0.0f, 0.0f, 0.0f}, d, &mover, listener, 0x8, 1,
                                              mode);
    }
    Box ground;
    Matrix matrix;
    CollisionSphere mover{1.0f};
};

TEST_F(SweepTest, SlideAlongTheFloor)
{
    struct Case {
        Vec3 d;
        uint32_t mode;
        Vec3 result;
        bool moves;
    };
    // Mode 2 removes the part of the move that goes into the floor, mode 4 half of it (-0.5
    // becomes -0.25), and mode 0 leaves the move alone. The result is false when nothing is left
    // of the move, and also for the short move of 0.001, which itself stays unchanged.
    const Case cases[] = {
        {{0.0f, -0.5f, 0.0f}, 2, {0.0f, 0.0f, 0.0f}, false},
        {{1.0f, -0.5f, 0.0f}, 2, {1.0f, 0.0f, 0.0f}, true},
        {{1.0f, -0.5f, 0.0f}, 4, {1.0f, -0.25f, 0.0f}, true},
        {{1.0f, -0.5f, 0.0f}, 0, {1.0f, -0.5f, 0.0f}, true},
        {{0.001f, 0.0f, 0.0f}, 2, {0.001f, 0.0f, 0.0f}, false},
    };
    for (const Case& c : cases) {
        Vec3 d = c.d;
        const Matrix* before = mover.m_World;
        EXPECT_EQ(Sweep(d, c.mode), c.moves) << c.mode;
        EXPECT_NEAR(d.x, c.result.x, 1e-4f);
        EXPECT_NEAR(d.y, c.result.y, 1e-4f);
        // The sweep must leave the shape's matrix pointer as it found it, since the shape belongs
        // to the caller.
        EXPECT_EQ(mover.m_World, before);
    }
    // Pushed out of the floor by the depth, then slid.
    Vec3 d{0.0f, -0.5f, 0.0f};
    Sweep(d, 1);
    EXPECT_GT(d.y, 0.0f);
}

TEST_F(SweepTest, ShapeContactsAndActorsAreTold)
{
    EventLog log;
    Vec3 d{0.0f, -0.5f, 0.0f};
    Sweep(d, 2, &log);
    ASSERT_EQ(log.Count(EVENT_SHAPE_CONTACT), 1);
    EXPECT_EQ(log.events[0].a, reinterpret_cast<intptr_t>(ground.node));

    // The moving actor is asked before it meets another actor; an answer of
    // 0 lets it pass: the rest of the call pushes out only.
    ActorPhysics other;
    ground.node->SetAttachment(0, nullptr, true);
    ground.node->SetAttachment(0, &other, true);
    ActorPhysics mover;
    EventLog moverLog;
    // The second argument of this event is the address of a byte, through which the listener gives
    // its answer.
    moverLog.onEvent = [](uint32_t key, intptr_t, intptr_t b) {
        if (key == EVENT_ACTOR_MEETS)
            *reinterpret_cast<uint8_t*>(b) = 0;
    };
    mover.m_pListener = &moverLog;
    Vec3 slide{1.0f, -0.5f, 0.0f};
    // Called directly because the Sweep helper passes no actor. The local mover hides the
    // fixture's sphere of that name, hence this->mover.
    physics.SweepShapeAgainstNodes(&mover, matrix, Vec3{0.0f, 0.0f, 0.0f}, slide, &this->mover, nullptr, 0, 1,
                                   0x8 | 0x2);
    EXPECT_EQ(moverLog.Count(EVENT_ACTOR_MEETS), 1);
    EXPECT_GT(slide.y, 0.0f);  // pushed out, not slid
    // The attached actor is a local of this test, so the node must let go of it before the test
    // ends.
    ground.node->SetAttachment(0, nullptr, true);
}

TEST_F(SweepTest, MovingActorPushesPushableActors)
{
    // A pushable actor's box beside the moving sphere.
    Box actorBox = AddBox(Vec3{2.0f, 0.0f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    physics.m_apShapeNodes[0] = actorBox.node;
    actorBox.node->SetAttachment(0, nullptr, true);
    ActorPhysics other;
    actorBox.node->SetAttachment(0, &other, true);
    matrix.m[13] = 0.0f;
    ActorPhysics mover;
    mover.m_fPushStrength = 0.75f;
    const Vec3 none{0.0f, 0.0f, 0.0f};
    // A move as short as 0.001 pushes nobody and leaves the other actor's flags alone.
    EXPECT_FALSE(physics.PushActorsAside(&mover, matrix, none, Vec3{0.001f, 0.0f, 0.0f}, &this->mover));
    EXPECT_EQ(other.m_dwFlags & ACTOR_MOVE_TO_TARGET, 0u);
    EXPECT_TRUE(physics.PushActorsAside(&mover, matrix, none, Vec3{0.5f, 0.0f, 0.0f}, &this->mover));
    EXPECT_NE(other.m_dwFlags & ACTOR_MOVE_TO_TARGET, 0u);
    // Pushed away along x and aside.
    EXPECT_GT(other.m_vPushTarget.x, 2.0f);
    EXPECT_NE(other.m_vPushTarget.z, 0.0f);

    // A mover that asks first and is let pass pushes nothing.
    other.m_dwFlags &= ~ACTOR_MOVE_TO_TARGET;
    EventLog moverLog;
    moverLog.onEvent = [](uint32_t, intptr_t, intptr_t b) { *reinterpret_cast<uint8_t*>(b) = 0; };
    mover.m_pListener = &moverLog;
    mover.m_dwFlags |= ACTOR_ASK_BEFORE_PUSH;
    physics.PushActorsAside(&mover, matrix, none, Vec3{0.5f, 0.0f, 0.0f}, &this->mover);
    EXPECT_EQ(moverLog.Count(EVENT_ACTOR_MEETS), 1);
    EXPECT_EQ(other.m_dwFlags & ACTOR_MOVE_TO_TARGET, 0u);
    actorBox.node->SetAttachment(0, nullptr, true);
}

}  // namespace
