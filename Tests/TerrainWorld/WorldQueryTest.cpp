// The object searches of the query service: nodes in a box through the rooms
// the box reaches, owners of plain nodes, and nodes within reach through the
// portals a pass function lets through, with their travel distances.
#include "ThreeRooms.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using namespace TerrainTest;

// The distance walked comes off; a closed portal stops the search.
bool StraightPass(const Vec3* point, const Vec3* portal, bool closed, float* remaining)
{
    // Refuses before *remaining is touched, where HalvingPass would go on with half of the rest.
    if (closed)
        return false;
    Vec3 d;
    portal->Subtract(d, *point);
    *remaining -= d.Length();
    // Exactly 0 left stops the search too.
    return *remaining > 0.0f;
}

// Places five nodes whose positions decide the expected results: one model node in each of the
// three rooms, a plain door node 10 units from inA, and one on the open ground at inB's x and y
// but with a higher z.
class WorldQueryTest : public ThreeRooms {
protected:
    void SetUp() override
    {
        ThreeRooms::SetUp();
        // The world gets its rooms and portals before any node is added, so the nodes are
        // registered into finished rooms.
        Build();
        query = world.GetWorldQuery();
        inA = Add(NODE_KIND_MODEL, {50, 50, 50});
        inB = Add(NODE_KIND_MODEL, {150, 50, 50});
        outdoors = Add(NODE_KIND_MODEL, {150, 50, 130});
        door = Add(NODE_KIND_PLAIN, {60, 50, 50}, QUERY_MASK_DOORS);
        inC = Add(NODE_KIND_MODEL, {250, 50, 50});
    }

    // Returns a set because the order of the hits is not part of what the box tests promise. The
    // search is capped at the 16 slots of out.
    std::set<Node*> InBox(const BoundingBox& box, int32_t mask = QUERY_MASK_ACTORS, bool plain = false)
    {
        Node* out[16];
        const int32_t n = query->ObjectsInBox(&box, out, 16, mask, nullptr, plain);
        return std::set<Node*>(out, out + n);
    }

    WorldQuery* query = nullptr;
    TestNode* inA = nullptr;
    TestNode* inB = nullptr;
    TestNode* outdoors = nullptr;
    TestNode* door = nullptr;
    TestNode* inC = nullptr;
};

TEST_F(WorldQueryTest, BoxSearchesFollowTheRoomsTheBoxReaches)
{
    struct Case {
        const char* name;
        BoundingBox box;
        bool abOpen;
        uint32_t options;
        bool plain;
        std::set<Node*> expected;
    };
    const uint32_t all = 0xFFFFFFFFu;
    // Without this bit a room counts as soon as the box overlaps it, so a closed portal no longer
    // hides B.
    const uint32_t anyRoom = all & ~QUERY_OPTION_REACHED_ROOMS;
    // The boxes ending at x = 155 take in inB at 150 but stop at z = 60, short of outdoors at 130.
    // The mask passed below admits doors in each case, so it is the plain flag alone that decides
    // whether door is returned.
    const Case cases[] = {
        {"inside a room", Box(40, 40, 40, 70, 60, 60), true, all, false, {inA}},
        {"plain nodes too", Box(40, 40, 40, 70, 60, 60), true, all, true, {inA, door}},
        {"across an open portal", Box(40, 40, 40, 155, 60, 60), true, all, false, {inA, inB}},
        {"across a closed portal", Box(40, 40, 40, 155, 60, 60), false, all, false, {inA}},
        {"every room the box overlaps", Box(40, 40, 40, 155, 60, 60), false, anyRoom, false, {inA, inB}},
        {"open ground", Box(140, 40, 120, 160, 60, 140), true, all, false, {outdoors}},
        {"a room with its exit", Box(140, 40, 40, 160, 60, 140), true, all, false, {inB, outdoors}},
        {"a room that keeps no lists", Box(240, 40, 40, 260, 60, 60), true, all, false, {}},
    };
    for (const Case& c : cases) {
        // Portal state and options stay in the world between cases, so both are set anew for each
        // one.
        world.SetPortalOpen(Door(PORTAL_AB), c.abOpen);
        query->m_dwOptions = c.options;
        EXPECT_EQ(InBox(c.box, QUERY_MASK_ACTORS | QUERY_MASK_DOORS, c.plain), c.expected) << c.name;
    }
    query->m_dwOptions = 0xFFFFFFFFu;
}

TEST_F(WorldQueryTest, BrushesAreNeverReturned)
{
    builder.AddBrush(Box(140, 0, 120, 160, 10, 140));
    TerrainWorld other;
    // The fixture's world was built before this brush was added, so a second world is needed to
    // hold it.
    builder.Build(other);
    Node* out[8];
    const BoundingBox box = Box(130, 0, 110, 170, 60, 150);
    // Mask -1 and plain nodes allowed are the widest filters, and the box encloses the whole
    // brush, so neither can explain the count of 0.
    EXPECT_EQ(other.GetWorldQuery()->ObjectsInBox(&box, out, 8, -1, nullptr, true), 0);
}

TEST_F(WorldQueryTest, IgnoredNodeComesBackAfterAnEarlyReturn)
{
    TestNode* second = Add(NODE_KIND_MODEL, {55, 50, 50});
    const BoundingBox box = Box(40, 40, 40, 70, 60, 60);
    Node* out[16];
    // Room for one result makes the search end as soon as second is found, while inA is being
    // ignored.
    EXPECT_EQ(query->ObjectsInBox(&box, out, 1, QUERY_MASK_ACTORS, inA, false), 1);
    EXPECT_EQ(out[0], second);
    // Ignoring a node must leave no trace in its entry: with a changed mask, later searches could
    // miss it.
    EXPECT_EQ(world.GetNodeData(inA)->m_Entry.m_dwCategoryMask, QUERY_MASK_ACTORS);

    float distances[16];
    const Vec3 centre{50, 50, 50};
    // The same check for the sphere search with the roles swapped; second lies 5 units from the
    // centre, well within the radius of 30.
    EXPECT_EQ(query->ObjectsInSphere(&centre, 30.0f, out, 1, QUERY_MASK_ACTORS, HalvingPass, second, distances), 1);
    EXPECT_EQ(out[0], inA);
    EXPECT_EQ(world.GetNodeData(second)->m_Entry.m_dwCategoryMask, QUERY_MASK_ACTORS);
}

TEST_F(WorldQueryTest, IdSearchFindsPlainNodesOnly)
{
    void* out[8];
    const BoundingBox box = Box(40, 40, 40, 70, 60, 60);
    // The mask and the box admit inA as well, so the count of 1 shows that model nodes are left
    // out.
    ASSERT_EQ(query->ObjectIdsInBox(&box, out, 8, QUERY_MASK_DOORS | QUERY_MASK_ACTORS), 1);
    EXPECT_EQ(out[0], door);
}

TEST_F(WorldQueryTest, SphereSearchTravelsThroughPortals)
{
    const Vec3 centre{50, 50, 50};
    const Vec3 portalAB = Door(PORTAL_AB)->m_vCentre;
    const Vec3 exitB = Door(EXIT_B)->m_vCentre;
    const float toPortal = Distance(centre, portalAB);
    struct Case {
        const char* name;
        PortalPassFunc pass;
        bool abOpen;
        float radius;
        bool findsB, findsOutdoors;
        float distanceB;  // expected travel distance to inB
    };
    // Travel distance is the radius minus what is left at the last portal, plus the straight way
    // from there. If toPortal were 50, halving would turn the 150 left into 75, so 125 counts as
    // spent before the way to inB is added.
    const Case cases[] = {
        {"open portal", StraightPass, true, 200.0f, true, true, toPortal + Distance(portalAB, inB->GetWorldPosition())},
        {"closed portal blocks", StraightPass, false, 200.0f, false, false, 0.0f},
        // The rest is halved at the closed portal; the node counts what was lost.
        {"closed portal halves", HalvingPass, false, 200.0f, true, false,
         Distance(portalAB, inB->GetWorldPosition()) + 200.0f - (200.0f - toPortal) * 0.5f},
        {"too short", StraightPass, true, 40.0f, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        world.SetPortalOpen(Door(PORTAL_AB), c.abOpen);
        Node* out[16];
        float distances[16];
        const int32_t n = query->ObjectsInSphere(&centre, c.radius, out, 16, QUERY_MASK_ACTORS, c.pass, nullptr,
                                                 distances);
        // Stops the test here when nothing was found, since the next lines read the first slot.
        ASSERT_GE(n, 1) << c.name;
        EXPECT_EQ(out[0], inA) << c.name;
        EXPECT_EQ(distances[0], 0.0f) << c.name;
        // Gives a node's index in out, or n when it is absent, so "< n" means found.
        const auto at = [&](Node* node) { return std::find(out, out + n, node) - out; };
        EXPECT_EQ(at(inB) < n, c.findsB) << c.name;
        EXPECT_EQ(at(outdoors) < n, c.findsOutdoors) << c.name;
        // inC is 200 units from the centre even in a straight line, and its room keeps no object
        // lists.
        EXPECT_EQ(at(inC), n) << c.name;
        if (c.findsB) {
            EXPECT_NEAR(distances[at(inB)], c.distanceB, 1e-3f) << c.name;
        }
        if (c.findsOutdoors) {
            // Out through B's exit: the way to the exit, then straight.
            const float toExit = toPortal + Distance(portalAB, exitB);
            // The route bends at both portals, so this is longer than the straight line from the
            // centre to the node.
            EXPECT_NEAR(distances[at(outdoors)], toExit + Distance(exitB, outdoors->GetWorldPosition()), 1e-3f)
                << c.name;
        }
    }
}

TEST_F(WorldQueryTest, SphereFromTheOpenGroundEntersRoomsThroughExits)
{
    const Vec3 centre{150, 50, 150};
    Node* out[16];
    float distances[16];
    const int32_t n =
        query->ObjectsInSphere(&centre, 200.0f, out, 16, QUERY_MASK_ACTORS, HalvingPass, nullptr, distances);
    const std::set<Node*> found(out, out + n);
    EXPECT_TRUE(found.count(outdoors));
    EXPECT_TRUE(found.count(inB));
    // inA takes two steps: in through B's exit, then on through the portal between A and B.
    EXPECT_TRUE(found.count(inA));
    // The set drops repeats, so equal sizes mean no node was returned twice.
    EXPECT_EQ(found.size(), static_cast<size_t>(n));
}

// A hub room with 300 side rooms around it: more rooms than the ring holds.
TEST(WorldQueryRing, SurplusRoomsAreDroppedSafely)
{
    // Declared first so that the reader is installed before any node registers and is removed
    // after the world is gone.
    TestShadowReader shadows;
    WorldBuilder builder;
    builder.size = 8192.0f;
    builder.grid = 64;
    const int32_t hub = builder.AddRoom(Box(-1000, 0, -1000, 1000, 100, 1000));
    constexpr int32_t SIDES = 300;
    for (int32_t i = 0; i < SIDES; ++i) {
        // The side rooms run from x = -1500 to 1500 in steps of 10, and their portals straddle the
        // hub's face at z = 1000.
        const float x = -1500.0f + 10.0f * static_cast<float>(i);
        const int32_t side = builder.AddRoom(Box(x, 0, 1000, x + 10, 100, 1010));
        builder.AddPortal(hub, side, Box(x + 1, 0, 999, x + 9, 100, 1001));
    }
    TerrainWorld world;
    builder.Build(world);
    std::vector<std::unique_ptr<TestNode>> nodes;
    for (int32_t i = 0; i < SIDES; ++i) {
        // One node in the middle of each side room and none in the hub, so the result count equals
        // the number of side rooms searched.
        const float x = -1500.0f + 10.0f * static_cast<float>(i) + 5.0f;
        nodes.push_back(MakeNode(NODE_KIND_MODEL, {x, 50, 1005}, QUERY_MASK_ACTORS));
        world.RegisterNode(nodes.back().get());
    }
    // The farthest node is about 1800 units away, so the radius of 5000 excludes none of them.
    const Vec3 centre{0, 50, 0};
    Node* out[256];
    float distances[256];
    const int32_t n = world.GetWorldQuery()->ObjectsInSphere(&centre, 5000.0f, out, 256, QUERY_MASK_ACTORS,
                                                             HalvingPass, nullptr, distances);
    // One less than out can hold, so it is the ring and not the buffer that sets the limit; the
    // other 45 rooms are dropped.
    EXPECT_EQ(n, 255);
    // Nothing may stay queued after the search returns, even when rooms were dropped.
    EXPECT_EQ(static_cast<TerrainWorldQuery*>(world.GetWorldQuery())->GetQueueCount(), 0);
    // nodes is declared after world and so destroyed before it; unregistering first keeps the
    // world from holding nodes that are gone.
    for (auto& node : nodes)
        world.UnregisterNode(node.get());
}

}  // namespace
