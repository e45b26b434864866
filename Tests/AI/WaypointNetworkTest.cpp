// The waypoint networks read from the level's waypoint chunk (a hand-made
// chunk and damaged ones), their quad tree against a plain scan, and the
// cost search against a reference Dijkstra on a generated network.
#include "AI/framework/AIManager.h"
#include "AI/navigation/PathSearch.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AITestSupport.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamReader.h"
#include "Core/Random.h"
#include "SwdWaypoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <random>

namespace {

using namespace Vask;
using AITest::Bytes;

// Little-endian fields of a hand-made chunk.
struct ChunkBytes {
    Bytes bytes;
    // The shifts run on an unsigned copy and put the low byte first, so the result does not depend
    // on the host's byte order and a negative value is well defined. I32(0x31) appends 31 00 00
    // 00, and I32(-1) appends four FF bytes.
    void I32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
    // Goes through the bit pattern of the float, so a NaN or an infinity would pass unchanged too.
    void F32(float f)
    {
        int32_t bits;
        std::memcpy(&bits, &f, 4);
        I32(bits);
    }
    void V3(float x, float y, float z)
    {
        F32(x);
        F32(y);
        F32(z);
    }
    void U8(uint8_t v) { bytes.push_back(v); }
};

// Two waypoints of network 0: a firing position with a guid and a
// visibility byte, and a plain one; each lists the other (one link). The
// offsets of the fields that the damaged cases change are kept.
struct HandMadeChunk {
    // The whole chunk. The offsets below index into it and hold only while no bytes are inserted
    // before them.
    Bytes bytes;
    size_t countOffset = 0;
    size_t totalOffset = 0;
    size_t secondId = 0;
    size_t secondPosition = 0;
    size_t secondMarker = 0;
    size_t secondLinkCount = 0;
};

// Lays out the 256 counts, the total with one more field, and then the two records. Only the
// height of the second waypoint varies, which lets a test sit on either side of the 30 unit limit.
// The first waypoint stays at height 0.
HandMadeChunk MakeChunk(float secondHeight)
{
    ChunkBytes c;
    HandMadeChunk chunk;
    chunk.countOffset = 0;
    c.I32(2);
    for (int n = 1; n < 256; ++n)
        c.I32(0);
    // The 256 counts of 4 bytes come first, so the total lies at byte 1024. It must equal the sum
    // of the counts, here 2 + 0 + ... + 0.
    chunk.totalOffset = c.bytes.size();
    c.I32(2);
    c.I32(0);
    // The firing position.
    c.I32(0x3);
    // The order and width of the fields from here on is the format itself. One field too many or
    // too few shifts all that follows, and the marker byte 99 is then read from the wrong place.
    c.I32(0);
    c.I32(0x22);
    c.I32(0);
    c.I32(static_cast<int32_t>(MakeFourCC("Gate")));
    c.V3(0.0f, 0.0f, 0.0f);
    c.V3(-5.0f, -5.0f, -5.0f);
    c.V3(5.0f, 20.0f, 5.0f);
    c.I32(0);
    // A 1 here is followed by the firing data, a direction and the firing flags. The plain record
    // writes 0 and goes straight on to its marker.
    c.U8(1);
    c.V3(0.0f, 0.0f, 1.0f);
    c.I32(0x31);
    // The visibility byte stands between the firing data and the marker. The plain record has
    // neither this byte nor a guid, and its first field is 0 where this one has 0x3.
    c.U8(128);
    c.U8(99);
    c.I32(1);
    c.I32(1);
    // The plain one.
    c.I32(0);
    c.I32(0);
    c.I32(0x2);
    // The first record takes 87 bytes from byte 1032, so this offset is 1131. It is odd, which is
    // why the patches go through memcpy and not through an int pointer.
    chunk.secondId = c.bytes.size();
    c.I32(1);
    chunk.secondPosition = c.bytes.size();
    c.V3(10.0f, secondHeight, 0.0f);
    // The area moves with the height, so the waypoint stays inside its own area whatever height is
    // asked for.
    c.V3(0.0f, secondHeight - 5.0f, -5.0f);
    c.V3(20.0f, secondHeight + 20.0f, 5.0f);
    c.I32(0);
    c.U8(0);
    chunk.secondMarker = c.bytes.size();
    c.U8(99);
    chunk.secondLinkCount = c.bytes.size();
    c.I32(1);
    c.I32(0);
    chunk.bytes = c.bytes;
    return chunk;
}

// Overwrites four bytes in place and never grows the chunk, so at + 4 must not pass its end. The
// value goes in with the host's byte order, which matches I32 on a little-endian machine.
void Put(Bytes& bytes, size_t at, int32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}

// The reader lives only for this call. The result is that of the loader, so a caller can expect a
// refusal as well as a success.
bool Load(WaypointNetwork& network, const Bytes& bytes)
{
    MemoryStreamReader reader(bytes);
    return network.LoadLevel(reader);
}

TEST(WaypointNetworkTest, HandMadeChunk)
{
    WaypointNetwork network(nullptr);
    ASSERT_TRUE(Load(network, MakeChunk(29.9f).bytes));
    // The header has a count for each of 256 networks, and all of them exist after loading even
    // though only network 0 has waypoints.
    EXPECT_EQ(network.GetNetworkCount(), 256);
    EXPECT_EQ(network.GetWaypointCount(), 2);
    // Each record lists the other: one link, one entry on each side.
    EXPECT_EQ(network.GetLinkCount(), 1);
    Waypoint* fire = network.GetById(0);
    Waypoint* plain = network.GetById(1);
    ASSERT_TRUE(fire && plain);
    EXPECT_EQ(network.FindByGuid(static_cast<int32_t>(MakeFourCC("Gate"))), fire);
    // A record without a guid reads as -1, and one without a visibility byte as 255.
    EXPECT_EQ(plain->guid, -1);
    EXPECT_EQ(fire->visibility, 128);
    EXPECT_EQ(plain->visibility, 255);
    ASSERT_TRUE(fire->IsFiringPosition());
    // The file holds 0x31. Bit 5 (0x20) is used up while loading and 0x11 remains.
    EXPECT_EQ(fire->firingFlags, 0x11);
    // Bit 5 of the file's firing flags turns the side round: -(up x direction).
    EXPECT_FLOAT_EQ(fire->side.x, -1.0f);
    ASSERT_EQ(fire->links.Count(), 1);
    ASSERT_EQ(plain->links.Count(), 1);
    // Both ends share one corridor object, so a change made through one end shows at the other.
    EXPECT_EQ(fire->links[0].corridor, plain->links[0].corridor);
    // 29.9 units apart in height: the horizontal distance; a guid narrows
    // the corridor to 2.
    EXPECT_FLOAT_EQ(fire->links[0].cost, 10.0f);
    EXPECT_FLOAT_EQ(fire->links[0].corridor->size.x, 2.0f);

    // The same network is loaded again, so the checks fetch the waypoint anew and do not use the
    // pointers taken from the first load. At exactly 30 the height counts: 10 * 10 + 30 * 30 =
    // 1000.
    ASSERT_TRUE(Load(network, MakeChunk(30.0f).bytes));
    EXPECT_FLOAT_EQ(network.GetById(0)->links[0].cost, std::sqrt(1000.0f));

    // An area that does not reach its own waypoint gives a corridor of no
    // width, not a negative one.
    HandMadeChunk odd = MakeChunk(0.0f);
    const float shortOf = -1.0f;
    // The position and the lower corner take 12 bytes each, so 32 is the z of the upper corner.
    // The area then spans z -5 to -1 while the waypoint stands at z 0. The link runs along x, so
    // its width is measured in z.
    std::memcpy(&odd.bytes[odd.secondPosition + 32], &shortOf, 4);
    ASSERT_TRUE(Load(network, odd.bytes));
    EXPECT_EQ(network.GetById(0)->links[0].corridor->size.x, 0.0f);
}

TEST(WaypointNetworkTest, DamagedChunksAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(HandMadeChunk&)> damage;
    };
    // Where a count is changed, the total is often changed with it, so that the sum alone cannot
    // give the damage away. With -1 for network 1 the sum is 2 - 1 = 1 and the total is set to 1,
    // which leaves only the sign to refuse. The case of 1000000 waypoints agrees in the same way
    // and must fail on the size of the chunk.
    const Case cases[] = {
        {"counts that do not sum to the total", [](HandMadeChunk& c) { Put(c.bytes, c.totalOffset, 3); }},
        {"a negative count", [](HandMadeChunk& c) { Put(c.bytes, c.countOffset + 4, -1); Put(c.bytes, c.totalOffset, 1); }},
        {"more waypoints than the chunk holds",
         [](HandMadeChunk& c) { Put(c.bytes, c.countOffset, 1000000); Put(c.bytes, c.totalOffset, 1000000); }},
        {"an index beyond the waypoints", [](HandMadeChunk& c) { Put(c.bytes, c.secondId, 0x00FFFFFF); }},
        {"a link count beyond the chunk", [](HandMadeChunk& c) { Put(c.bytes, c.secondLinkCount, 0x7FFFFFFF); }},
        {"a negative link count", [](HandMadeChunk& c) { Put(c.bytes, c.secondLinkCount, -4); }},
        {"a position that is not a number",
         [](HandMadeChunk& c) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             std::memcpy(&c.bytes[c.secondPosition], &nan, 4);
         }},
        {"a position beyond every number",
         [](HandMadeChunk& c) {
             // Byte 8 of the position is its z, so this case and the one before it damage
             // different coordinates.
             const float inf = std::numeric_limits<float>::infinity();
             std::memcpy(&c.bytes[c.secondPosition + 8], &inf, 4);
         }},
        {"a wrong marker", [](HandMadeChunk& c) { c.bytes[c.secondMarker] = 98; }},
        {"a chunk cut short", [](HandMadeChunk& c) { c.bytes.resize(c.bytes.size() - 3); }},
        {"a chunk shorter than its header", [](HandMadeChunk& c) { c.bytes.resize(100); }},
    };
    for (const Case& c : cases) {
        // Each case starts from an intact chunk and a new network, so neither damage nor loaded
        // waypoints carry over to the next.
        HandMadeChunk chunk = MakeChunk(0.0f);
        c.damage(chunk);
        WaypointNetwork network(nullptr);
        EXPECT_FALSE(Load(network, chunk.bytes)) << c.what;
        // Nothing linked and no tree: queries answer nothing.
        EXPECT_EQ(network.GetLinkCount(), 0) << c.what;
        Waypoint* found[8];
        // The box holds both hand-made positions, so a count of 0 means that nothing was put in
        // the tree, not that the query missed.
        EXPECT_EQ(network.GetQuadTree().CollectInBox(BoundingBox{{-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}}, found, 8), 0)
            << c.what;
    }
}

TEST(WaypointNetworkTest, HighNetworkNumberIsNotNegative)
{
    // A network number with its top bit set names network 200, not a
    // negative slot.
    HandMadeChunk chunk = MakeChunk(0.0f);
    // The top byte of an id is the network and the rest the index: 0xC8000001 is network 200,
    // index 1. Shifted down as a signed number, the top byte would come out as -56.
    Put(chunk.bytes, chunk.secondId, static_cast<int32_t>(0xC8000001u));
    WaypointNetwork network(nullptr);
    ASSERT_TRUE(Load(network, chunk.bytes));
    Waypoint* moved = network.GetById(static_cast<int32_t>(0xC8000001u));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->network, network.GetNetwork(200));
    // The table reaches up to the highest index used. Index 1 needs two slots, although slot 0 has
    // no record and the header counts no waypoints for network 200.
    EXPECT_EQ(network.GetNetwork(200)->TableSize(), 2);
}

TEST(WaypointNetworkTest, RefusedHeaderKeepsTheLoadedNetworks)
{
    WaypointNetwork network(nullptr);
    ASSERT_TRUE(Load(network, MakeChunk(0.0f).bytes));
    HandMadeChunk damaged = MakeChunk(0.0f);
    // The counts still add up to 2 against a total of 5. That is found before the loaded networks
    // are given up, so the old waypoints must still answer afterwards.
    Put(damaged.bytes, damaged.totalOffset, 5);
    EXPECT_FALSE(Load(network, damaged.bytes));
    EXPECT_EQ(network.GetWaypointCount(), 2);
    EXPECT_NE(network.GetById(1), nullptr);
}

// A grid of waypoints with holes, heights that now and then jump by more
// than 30 (full distance) and diagonals; written by the level writer.
struct GridNetwork {
    Tools::SwdWaypoints text;
    std::vector<std::vector<int32_t>> adjacency;  // by writer index
    // The id of each waypoint by writer index, which leads from the adjacency to the waypoint in
    // the loaded network.
    std::vector<int32_t> ids;
};

// Builds the same network for the same seed everywhere: the sequence of mt19937 is fixed by the
// standard, and the remainders avoid the library's distributions, whose results may differ. An
// added, removed or reordered draw changes the whole grid.
GridNetwork MakeGrid(int32_t side, uint32_t seed)
{
    GridNetwork grid;
    std::mt19937 random(seed);
    // Maps a cell, z * side + x, to its writer index. A hole keeps -1.
    std::vector<int32_t> at(static_cast<size_t>(side * side), -1);
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            if (random() % 100 < 15)
                continue;
            // Ordinary heights are 0 to 19, so only a 35 can make a gap of 30 or more, and then
            // only beside a height of 5 or less. From 35 to 6 is 29 and still counts flat.
            const float height = random() % 10 == 0 ? 35.0f : static_cast<float>(random() % 20);
            const std::string name = "w" + std::to_string(x) + "_" + std::to_string(z);
            // Must run before the id is appended, since the size at this moment is the index the
            // new waypoint gets.
            at[static_cast<size_t>(z * side + x)] = static_cast<int32_t>(grid.ids.size());
            grid.ids.push_back(grid.text.Add(name, 0, Vec3{x * 20.0f, height, z * 20.0f}, 8.0f, 8.0f).id);
        }
    }
    grid.adjacency.resize(grid.ids.size());
    std::string error;
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            const int32_t a = at[static_cast<size_t>(z * side + x)];
            if (a < 0)
                continue;
            // Only forward steps are tried, so a pair of neighbours is met once and linked once.
            // Link and the adjacency then cover both directions.
            const int32_t steps[3][2] = {{1, 0}, {0, 1}, {1, 1}};
            for (const auto& step : steps) {
                const int32_t nx = x + step[0], nz = z + step[1];
                // The draw comes last and is reached only for a diagonal inside the grid, of which
                // about half are dropped.
                if (nx >= side || nz >= side || (step[0] && step[1] && random() % 2))
                    continue;
                const int32_t b = at[static_cast<size_t>(nz * side + nx)];
                if (b < 0)
                    continue;
                const auto& points = grid.text.Points();
                EXPECT_TRUE(grid.text.Link(points[static_cast<size_t>(a)].name, points[static_cast<size_t>(b)].name, error));
                grid.adjacency[static_cast<size_t>(a)].push_back(b);
                grid.adjacency[static_cast<size_t>(b)].push_back(a);
            }
        }
    }
    return grid;
}

// A plain Dijkstra over the writer's data in doubles. It shares no code with the search under test
// and returns infinity when there is no way.
double ReferenceCost(const GridNetwork& grid, int32_t from, int32_t to)
{
    const auto& points = grid.text.Points();
    const auto cost = [&points](int32_t a, int32_t b) {
        const Vec3& p = points[static_cast<size_t>(a)].position;
        const Vec3& q = points[static_cast<size_t>(b)].position;
        const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
        // Must follow the loader's cost rule, including the strict limit. For neighbours 20 apart,
        // heights 35 and 10 cost 20, while heights 35 and 3 cost the square root of 400 + 1024,
        // about 37.7.
        return std::fabs(dy) < 30.0 ? std::sqrt(dx * dx + dz * dz) : std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    std::vector<double> best(points.size(), std::numeric_limits<double>::infinity());
    using Item = std::pair<double, int32_t>;
    // std::greater puts the smallest distance on top; the default order would give the largest.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    best[static_cast<size_t>(from)] = 0.0;
    open.push({0.0, from});
    while (!open.empty()) {
        const auto [d, n] = open.top();
        open.pop();
        // An improved waypoint is pushed again and its older entry stays in the queue. The older
        // entry has a larger distance than the best known and is dropped here.
        if (d > best[static_cast<size_t>(n)])
            continue;
        // The distance is final when the goal is taken out, not when it is first pushed, because a
        // cheaper way may still turn up in between.
        if (n == to)
            return d;
        for (int32_t m : grid.adjacency[static_cast<size_t>(n)]) {
            const double through = d + cost(n, m);
            if (through < best[static_cast<size_t>(m)]) {
                best[static_cast<size_t>(m)] = through;
                open.push({through, m});
            }
        }
    }
    return std::numeric_limits<double>::infinity();
}

TEST(PathSearchTest, CostSearchEqualsReferenceDijkstra)
{
    const GridNetwork grid = MakeGrid(30, 7);
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(grid.text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    std::mt19937 random(11);
    int32_t unreachable = 0;
    for (int32_t pair = 0; pair < 1000; ++pair) {
        const int32_t a = static_cast<int32_t>(random() % grid.ids.size());
        int32_t b = static_cast<int32_t>(random() % grid.ids.size());
        // A search from a waypoint to itself gives no route while the reference gives 0, so equal
        // picks are moved on by one, wrapping at the end.
        if (a == b)
            b = (b + 1) % static_cast<int32_t>(grid.ids.size());
        Waypoint* start = network.GetById(grid.ids[static_cast<size_t>(a)]);
        Waypoint* goal = network.GetById(grid.ids[static_cast<size_t>(b)]);
        const double expected = ReferenceCost(grid, a, b);
        CostSearch search(network.GetNetwork(0), WAYPOINT_WALKABLE);
        Route* route = search.Search(start, goal);
        if (std::isinf(expected)) {
            EXPECT_EQ(route, nullptr) << pair;
            ++unreachable;
            continue;
        }
        ASSERT_NE(route, nullptr) << pair;
        // The tolerance grows with the route: a cost of 500 may differ by 0.5. It leaves room for
        // rounding in the sums but not for a detour.
        EXPECT_NEAR(search.GetCost(), expected, 1e-3 * expected) << pair;
        // The route is a chain of links from the start to the goal whose
        // costs add up to the search's cost.
        EXPECT_EQ(route->First(), start);
        EXPECT_EQ(route->Last(), goal);
        double sum = 0.0;
        for (int32_t i = 1; i < route->Count(); ++i) {
            const Waypoint* p = route->At(i - 1);
            const WaypointLink* link = nullptr;
            for (const WaypointLink& l : p->links)
                link = l.target == route->At(i) ? &l : link;
            // Two waypoints in a row without a link between them would mean that the route jumps.
            ASSERT_NE(link, nullptr) << pair << " " << i;
            sum += link->cost;
        }
        EXPECT_NEAR(sum, expected, 1e-3 * expected) << pair;
        Route::Release(route);
    }
    // The holes cut some waypoints off; most pairs are joined.
    EXPECT_LT(unreachable, 200);
}

TEST(PathSearchTest, SearchEdgeCases)
{
    // A chain a - b - c - d with a connector beside b that reaches it.
    Tools::SwdWaypoints text;
    // Ids count up within each network in the order of adding: a is 0 and d is 3, while door is
    // index 0 of network 255. The lookups below depend on this order.
    text.Add("a", 0, Vec3{0, 0, 0}, 5, 5);
    text.Add("b", 0, Vec3{20, 0, 0}, 5, 5);
    text.Add("c", 0, Vec3{40, 0, 0}, 5, 5);
    text.Add("d", 0, Vec3{60, 0, 0}, 5, 5);
    text.Add("door", 255, Vec3{20, 0, 20}, 5, 5);
    std::string error;
    for (auto [x, y] : {std::pair{"a", "b"}, {"b", "c"}, {"c", "d"}, {"b", "door"}})
        ASSERT_TRUE(text.Link(x, y, error));
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    LocalNetwork* local = network.GetNetwork(0);
    Waypoint* a = network.GetById(0);
    Waypoint* c = network.GetById(2);
    Waypoint* d = network.GetById(3);
    Waypoint* door = network.GetById(MakeWaypointId(255, 0));
    ASSERT_TRUE(a && c && d && door);
    // The door belongs to network 255 but is linked to b, which makes it a connector of network 0
    // as well.
    EXPECT_EQ(network.FindCommonNetwork(door, door), local);
    EXPECT_TRUE(network.HasConnector(local, door));

    for (bool dijkstra : {true, false}) {
        // The switch is a global variable that SearchNetwork reads, so one set of checks covers
        // both searches.
        ai_dijkstra_pathfind.SetBool(dijkstra);
        SCOPED_TRACE(dijkstra ? "cost search" : "directed search");
        // A start that is also the goal gives no route at all, not a route of one waypoint.
        EXPECT_EQ(SearchNetwork(local, WAYPOINT_WALKABLE, a, a), nullptr);
        // A connector of the network as the goal is reached.
        Route* toDoor = SearchNetwork(local, WAYPOINT_WALKABLE, a, door);
        ASSERT_NE(toDoor, nullptr);
        EXPECT_EQ(toDoor->Count(), 3);
        Route::Release(toDoor);
        // A goal behind a blocked waypoint cannot be reached.
        WaypointNetwork::SetBlocked(c, true);
        EXPECT_EQ(SearchNetwork(local, WAYPOINT_WALKABLE, a, d), nullptr);
        // The block must be lifted before the next search, since c is the only way from b to d and
        // the same network serves both rounds.
        WaypointNetwork::SetBlocked(c, false);
        Route* route = SearchNetwork(local, WAYPOINT_WALKABLE, a, d);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->Count(), 4);
        Route::Release(route);
    }
    // Puts the cost search back for the tests that run later in the same process.
    ai_dijkstra_pathfind.SetBool(true);
}

// Two connectors of network 0 that score the same from "from" toward
// "toward": the one of the lower id is chosen, whichever the chunk lists
// (and the loader makes) first, and the network keeps its connectors by id.
TEST(PathSearchTest, TiedConnectorsGoByIdWhateverTheirOrderInTheChunk)
{
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "records reversed" : "records in id order");
        Tools::SwdWaypoints text;
        text.Add("from", 0, Vec3{0, 0, 0}, 5, 5);
        text.Add("toward", 0, Vec3{20, 0, 0}, 5, 5);
        // Left and right mirror each other across the line from start to target. Each is the
        // square root of 200, about 14.14, from both ends, so only the id can decide.
        text.Add("left", 255, Vec3{10, 0, 10}, 5, 5);
        text.Add("right", 255, Vec3{10, 0, -10}, 5, 5);
        std::string error;
        for (auto [x, y] : {std::pair{"from", "toward"}, {"from", "left"}, {"from", "right"}})
            ASSERT_TRUE(text.Link(x, y, error));
        // The order is turned after linking and before the payload is written. Ids were given when
        // the points were added, so the records change places but keep their ids.
        if (reversed)
            std::reverse(text.Points().begin(), text.Points().end());
        WaypointNetwork network(nullptr);
        MemoryStreamReader reader(text.Payload());
        ASSERT_TRUE(network.LoadLevel(reader));
        Waypoint* from = network.GetById(0);
        Waypoint* toward = network.GetById(1);
        Waypoint* left = network.GetById(MakeWaypointId(255, 0));
        Waypoint* right = network.GetById(MakeWaypointId(255, 1));
        ASSERT_TRUE(from && toward && left && right);
        const GrowArray<Waypoint*>& connectors = network.GetNetwork(0)->connectors;
        ASSERT_EQ(connectors.Count(), 2);
        EXPECT_EQ(connectors[0], left);
        EXPECT_EQ(connectors[1], right);
        EXPECT_TRUE(network.HasConnector(network.GetNetwork(0), right));
        EXPECT_EQ(network.ChooseConnector(from, toward), left);
        // Blocked, the first gives way to the other.
        WaypointNetwork::SetBlocked(left, true);
        EXPECT_EQ(network.ChooseConnector(from, toward), right);
    }
}

TEST(WaypointQuadTreeTest, QueriesEqualAPlainScan)
{
    const GridNetwork grid = MakeGrid(40, 3);
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(grid.text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    const LocalNetwork* local = network.GetNetwork(0);
    // Some waypoints blocked, some without the walkable flag.
    for (int32_t i = 0; i < local->TableSize(); i += 7)
        WaypointNetwork::SetBlocked(local->waypoints[i], true);
    // The step differs from that of the blocking, so some waypoints are only blocked, some only
    // without flags and some both, such as index 14. The tree is already built, so a query has to
    // see the present state of the waypoints.
    for (int32_t i = 3; i < local->TableSize(); i += 11)
        local->waypoints[i]->flags = 0;
    std::mt19937 random(5);
    // The grid has at most 1600 waypoints, so there is room even when many are reported twice and
    // no result is cut off.
    Waypoint* found[4096];
    for (int32_t q = 0; q < 200; ++q) {
        const Vec3 centre{static_cast<float>(random() % 800), static_cast<float>(random() % 40),
                          static_cast<float>(random() % 800)};
        // The half height of 30 lets the height matter: a centre at 0 leaves out the waypoints at
        // 35, and one at 39 leaves out those below 9.
        const Vec3 half{static_cast<float>(10 + random() % 200), 30.0f, static_cast<float>(10 + random() % 200)};
        const BoundingBox box{centre - half, centre + half};
        // The counter itself is passed on as the option bits, to the scan and to the query alike.
        for (int32_t variant = 0; variant < 4; ++variant) {
            std::vector<Waypoint*> expected;
            for (Waypoint* w : local->waypoints) {
                if (BoxContains(box, w->position) && (w->flags & 2) == 2 &&
                    (!(variant & WAYPOINT_QUERY_AREA) || w->AreaHolds(centre)) &&
                    (!(variant & WAYPOINT_QUERY_FREE) || !w->IsBlocked()))
                    expected.push_back(w);
            }
            const int32_t n = network.GetQuadTree().QueryBox(box, found, 4096, centre, 2, variant);
            // Border waypoints may come twice: compare the sets.
            std::vector<Waypoint*> got(found, found + n);
            // The order of the query's results is not promised, so both lists are sorted by
            // address and only their contents are compared.
            std::sort(got.begin(), got.end());
            got.erase(std::unique(got.begin(), got.end()), got.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(got, expected) << q << " variant " << variant;
        }
    }
    // With room for no results the query must return 0 and leave the array alone, even though the
    // box covers the grid.
    EXPECT_EQ(network.GetQuadTree().QueryBox(BoundingBox{{0, 0, 0}, {800, 40, 800}}, found, 0, Vec3{}, 2, 0), 0);
}

TEST(WaypointNetworkTest, EmptyLevel)
{
    Tools::SwdWaypoints text;
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    EXPECT_EQ(network.GetNetworkCount(), 256);
    Waypoint* found[4];
    EXPECT_EQ(network.GetQuadTree().QueryBox(BoundingBox{{-1e4f, -1e4f, -1e4f}, {1e4f, 1e4f, 1e4f}}, found, 4, Vec3{}, 0, 0), 0);
    // With no waypoint to enclose, the lower bound stays at a large positive number, so the bounds
    // of an empty level are not a usable box.
    EXPECT_FLOAT_EQ(network.GetBounds().min.x, 1e7f);
}

TEST(WaypointNetworkTest, DumpInfoListsTheNetworksFiveToALine)
{
    // Six networks of one or two waypoints; one obstacle over network 2's.
    Tools::SwdWaypoints text;
    for (int32_t n = 0; n < 6; ++n) {
        text.Add("a" + std::to_string(n), n, Vec3{n * 100.0f, 0.0f, 0.0f}, 10.0f, 10.0f);
        // Network 4 alone gets a second waypoint, which gives the n[4]=2 in the expected text.
        if (n == 4)
            text.Add("b4", n, Vec3{n * 100.0f + 20.0f, 0.0f, 0.0f}, 10.0f, 10.0f);
    }
    WaypointNetwork network(nullptr);
    MemoryStreamReader reader(text.Payload());
    ASSERT_TRUE(network.LoadLevel(reader));
    // Spans x 195 to 205 around the waypoint at 200. The neighbours at 100 and 300 are far
    // outside, so only network 2 counts an obstacle.
    const BoundingBox obstacle{{195.0f, -5.0f, -5.0f}, {205.0f, 5.0f, 5.0f}};
    network.UpdateObstacle(&obstacle, true);

    DebugOverlay overlay;
    network.DumpInfo(overlay);
    std::vector<std::string> lines;
    for (const DebugLine& line : overlay.GetLines()) {
        EXPECT_EQ(line.group, "Network manager info");
        lines.push_back(line.text);
    }
    // The 250 networks without waypoints are left out of the list, though they count in the 256.
    // The size of the tree is asked of the network, since it depends on how the tree was built.
    // Leading spaces and closing semicolons are part of the text.
    const std::vector<std::string> expected = {
        "Quad tree size: " + std::to_string(network.GetQuadTree().GetSize()) + " bytes",
        "Networks number: 256",
        "Net size:  n[0]=1; n[1]=1; n[2]=1; n[3]=1; n[4]=2;",
        "Net size:  n[5]=1;",
        " NumDO[0]=0;", " NumDO[1]=0;", " NumDO[2]=1;", " NumDO[3]=0;", " NumDO[4]=0;", " NumDO[5]=0;"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
