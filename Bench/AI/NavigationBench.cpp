// The waypoint path search against Boost Graph's Dijkstra (the whole graph,
// and stopped at the goal) and its A* with a straight-line heuristic, on the
// same graphs: a 50 x 50 grid with holes, a long corridor with side rooms,
// and the demo level's networks. Then waypoint box queries of the quad tree
// against a Boost.Geometry R-tree and a plain scan. Ratios are ours over
// theirs, from CPU time; our rounds must not allocate.
#include "AI/navigation/PathSearch.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/MemoryStreamReader.h"
#include "BenchMain.h"
#include "BoostRTree.h"
#include "SwdWaypoints.h"
#include "TerrainWorld/AllocationFreeRounds.h"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Vask;

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, float>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

// How many start and goal pairs each fixture holds and how many boxes each query round asks. The
// Boost and scan loops multiply it by their iterations to report items, so one item is one search
// or one query.
constexpr int32_t PAIRS = 64;

// One graph in both forms, with the pairs every search runs.
struct Fixture {
    // Keeps alive what the raw pointers in local, waypoints and vertexOf point to, so it must stay
    // as long as they are used.
    std::unique_ptr<WaypointNetwork> network;
    LocalNetwork* local = nullptr;
    // The index here is also the Boost vertex number, so waypoints[v] and vertex v are the same
    // place.
    std::vector<Waypoint*> waypoints;  // by vertex
    // The way back from a waypoint to its vertex number; only Finish needs it, to turn links into
    // edges.
    std::map<const Waypoint*, Vertex> vertexOf;
    Graph graph;
    // Start and goal as indices into waypoints, which the Boost searches cast straight to Vertex.
    std::vector<std::pair<int32_t, int32_t>> pairs;
};

// Derives Boost's graph and the test pairs from a network that is already loaded. The network
// needs at least two different waypoints joined by a walkable way, because the drawing loop at the
// end runs until it has all its pairs.
void Finish(Fixture& f, int32_t networkNumber)
{
    f.local = f.network->GetNetwork(networkNumber);
    for (Waypoint* w : f.local->waypoints) {
        // Empty slots get no vertex, which keeps the numbers dense: a list of A, null, B gives A
        // vertex 0 and B vertex 1.
        if (!w)
            continue;
        f.vertexOf[w] = static_cast<Vertex>(f.waypoints.size());
        f.waypoints.push_back(w);
    }
    // The vertex count must be final before the edges go in, hence the separate pass over the
    // waypoints.
    f.graph = Graph(f.waypoints.size());
    for (Waypoint* w : f.waypoints) {
        for (const WaypointLink& link : w->links) {
            const auto to = f.vertexOf.find(link.target);
            // A target outside this network has no vertex, so its link is dropped. The graph is
            // undirected and links are taken to be listed at both ends, so only the lower end adds
            // the edge: between vertices 3 and 7 it is added from 3 and passed over from 7.
            // Without the comparison each edge would go in twice.
            if (to != f.vertexOf.end() && f.vertexOf[w] < to->second)
                boost::add_edge(f.vertexOf[w], to->second, link.cost, f.graph);
        }
    }
    // The fixed seed gives the same pairs in every run, which keeps timings comparable.
    std::mt19937 random(17);
    // Pairs that are joined, so every search does the same work.
    while (f.pairs.size() < PAIRS) {
        const int32_t a = static_cast<int32_t>(random() % f.waypoints.size());
        const int32_t b = static_cast<int32_t>(random() % f.waypoints.size());
        CostSearch search(f.local, WAYPOINT_WALKABLE);
        // A search from a waypoint to itself would be no work, so equal draws are thrown away, as
        // are pairs whose cost is not finite. The same pair may be drawn twice and is then kept
        // twice.
        if (a != b && std::isfinite(search.SearchCost(f.waypoints[a], f.waypoints[b])))
            f.pairs.push_back({a, b});
    }
}

// Sends made-up waypoints through the same LoadLevel as a real level's chunk, so the search runs
// on a network built in the usual way. Returns null when the load fails.
std::unique_ptr<Fixture> FromText(const Tools::SwdWaypoints& text, int32_t networkNumber)
{
    auto f = std::make_unique<Fixture>();
    f->network = std::make_unique<WaypointNetwork>(nullptr);
    MemoryStreamReader reader(text.Payload());
    if (!f->network->LoadLevel(reader))
        return nullptr;
    Finish(*f, networkNumber);
    return f;
}

// A square grid of the side given, with holes.
std::unique_ptr<Fixture> MakeGrid(int32_t side)
{
    // Works in two passes: all places are added first, then linked by name. An empty name marks a
    // hole, and the second pass tests for it at both ends of a link.
    Tools::SwdWaypoints text;
    std::mt19937 random(5);
    std::vector<std::string> names(static_cast<size_t>(side * side));
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            // Leaves out about 15 cells in 100, so a side of 50 keeps roughly 2,125 of its 2,500.
            // The seed is fixed, so the holes are the same in every run.
            if (random() % 100 < 15)
                continue;
            // Cells are stored row by row: with a side of 50, x 3 and z 2 land in names[103] as
            // "3_2", at position 60, 0, 40.
            names[z * side + x] = std::to_string(x) + "_" + std::to_string(z);
            text.Add(names[z * side + x], 0, Vec3{x * 20.0f, 0.0f, z * 20.0f}, 8.0f, 8.0f);
        }
    }
    std::string error;
    for (int32_t z = 0; z < side; ++z) {
        for (int32_t x = 0; x < side; ++x) {
            const std::string& a = names[z * side + x];
            if (a.empty())
                continue;
            // Looking only towards higher x and higher z meets each pair of neighbours once. The
            // bound on x also stops a row from joining the next one: at x 49 of 50, the next name
            // would be the first cell of the following row.
            if (x + 1 < side && !names[z * side + x + 1].empty())
                text.Link(a, names[z * side + x + 1], error);
            if (z + 1 < side && !names[(z + 1) * side + x].empty())
                text.Link(a, names[(z + 1) * side + x], error);
        }
    }
    return FromText(text, 0);
}

Fixture& Grid()
{
    // Built on the first call and then shared. The benchmark library may call a benchmark function
    // several times while it settles the iteration count, and the static keeps it from rebuilding
    // the graph each time.
    static std::unique_ptr<Fixture> fixture = MakeGrid(50);
    return *fixture;
}

// 10,000 places: a large level's network.
Fixture& LargeGrid()
{
    static std::unique_ptr<Fixture> fixture = MakeGrid(100);
    return *fixture;
}

// A corridor of 1,000 waypoints with a small room of four every tenth.
Fixture& Corridor()
{
    static std::unique_ptr<Fixture> fixture = [] {
        Tools::SwdWaypoints text;
        std::string error;
        for (int32_t i = 0; i < 1000; ++i) {
            const std::string name = "c" + std::to_string(i);
            text.Add(name, 0, Vec3{i * 15.0f, 0.0f, 0.0f}, 6.0f, 6.0f);
            // Links to the waypoint before, which the previous pass has already added; the first
            // has none.
            if (i > 0)
                text.Link("c" + std::to_string(i - 1), name, error);
            // A hundred rooms of four, so the whole graph has 1,400 waypoints.
            if (i % 10 == 0) {
                for (int32_t r = 0; r < 4; ++r) {
                    const std::string room = name + "r" + std::to_string(r);
                    // The remainder and the quotient of r lay the four out as a square: offsets in
                    // x and z of 0, 20 then 10, 20 then 0, 30 then 10, 30.
                    text.Add(room, 0, Vec3{i * 15.0f + (r % 2) * 10.0f, 0.0f, 20.0f + (r / 2) * 10.0f}, 4.0f, 4.0f);
                    // The first place of a room hangs on the corridor and each later one on the
                    // place before it, as in c10, c10r0, c10r1, c10r2, c10r3. Every room is thus a
                    // dead end that a search along the corridor may enter in vain.
                    text.Link(r == 0 ? name : name + "r" + std::to_string(r - 1), room, error);
                }
            }
        }
        return FromText(text, 0);
    }();
    return *fixture;
}

// The demo level's yard, from the built level file.
Fixture& Demo()
{
    // The return type is written out because the lambda returns both a pointer object and nullptr,
    // from which the compiler could not deduce one type.
    static std::unique_ptr<Fixture> fixture = []() -> std::unique_ptr<Fixture> {
        auto f = std::make_unique<Fixture>();
        f->network = std::make_unique<WaypointNetwork>(nullptr);
        MemoryStreamReader reader(Tools::ReadWaypointChunk(std::string(VASK_TEST_BIN_DIR) + "/Levels/Demo/Demo.swd"));
        if (!f->network->LoadLevel(reader))
            return nullptr;
        Finish(*f, 0);
        return f;
    }();
    return *fixture;
}

using Make = Fixture& (*)();

// Fetches the graph before the rounds start, so building it is not measured. Finish admitted only
// pairs with a finite cost under the same walkable flag, so a round finds all 64.
void Ours(benchmark::State& state, Make make)
{
    Fixture& f = make();
    TerrainTest::RunAllocationFreeRounds(state, PAIRS, [&f] {
        int64_t found = 0;
        for (const auto& [a, b] : f.pairs) {
            // Made anew for each pair inside the round, so the cost of setting up a search counts
            // as part of it.
            CostSearch search(f.local, WAYPOINT_WALKABLE);
            found += std::isfinite(search.SearchCost(f.waypoints[a], f.waypoints[b])) ? 1 : 0;
        }
        return found;
    });
}

// Carries no data: throwing it from a visitor is the way to leave a Boost search before its queue
// is empty.
struct Found {};

// Stops Boost's search when the goal is taken off its queue.
struct StopAtGoal : boost::default_dijkstra_visitor {
    Vertex goal;
    // Boost calls this when a vertex leaves the queue. With no negative costs its distance is
    // final by then; stopping when the goal is first discovered could leave a longer way in the
    // distance map.
    void examine_vertex(Vertex v, const Graph&) const
    {
        if (v == goal)
            throw Found();
    }
};

// Boost's A* expects a visitor with more events than Dijkstra's, hence a second type with the same
// test. The goal's distance is final here provided the heuristic never exceeds the cost that
// remains.
struct StopAtGoalAStar : boost::default_astar_visitor {
    Vertex goal;
    void examine_vertex(Vertex v, const Graph&) const
    {
        if (v == goal)
            throw Found();
    }
};

void BoostDijkstra(benchmark::State& state, Make make, bool early)
{
    Fixture& f = make();
    // Both arrays are allocated once, outside the timed loop. Boost sets them afresh at the start
    // of each search, so nothing carries over between pairs.
    std::vector<float> distance(boost::num_vertices(f.graph));
    std::vector<Vertex> parent(boost::num_vertices(f.graph));
    for (auto _ : state) {
        for (const auto& [a, b] : f.pairs) {
            if (early) {
                StopAtGoal visitor;
                visitor.goal = static_cast<Vertex>(b);
                // The throw and the catch lie inside the timed loop, so their cost is part of the
                // early-exit figure.
                try {
                    boost::dijkstra_shortest_paths(
                        f.graph, static_cast<Vertex>(a),
                        boost::predecessor_map(parent.data()).distance_map(distance.data()).visitor(visitor));
                } catch (const Found&) {
                }
            } else {
                // Without a visitor to stop it, the search settles every vertex that can be
                // reached from the start, wherever the goal lies.
                boost::dijkstra_shortest_paths(f.graph, static_cast<Vertex>(a),
                                               boost::predecessor_map(parent.data()).distance_map(distance.data()));
            }
            benchmark::DoNotOptimize(distance[static_cast<size_t>(b)]);
        }
    }
    state.SetItemsProcessed(state.iterations() * PAIRS);
}

void BoostAStar(benchmark::State& state, Make make)
{
    Fixture& f = make();
    std::vector<float> distance(boost::num_vertices(f.graph));
    // Holds the distance so far plus the heuristic for each vertex, the value by which A* orders
    // its queue.
    std::vector<float> rank(boost::num_vertices(f.graph));
    std::vector<Vertex> parent(boost::num_vertices(f.graph));
    for (auto _ : state) {
        for (const auto& [a, b] : f.pairs) {
            const Vec3 goal = f.waypoints[static_cast<size_t>(b)]->position;
            const auto heuristic = [&f, goal](Vertex v) {
                const Vec3& p = f.waypoints[v]->position;
                // Distance on the ground plane with height left out, so it is never more than the
                // straight line in space: 60 in x and 80 in z give 100.
                return std::sqrt((p.x - goal.x) * (p.x - goal.x) + (p.z - goal.z) * (p.z - goal.z));
            };
            // Gives the lambda the functor type that Boost asks for. It keeps only a reference,
            // which stays valid in Boost's copies because the lambda lives until the end of this
            // pass of the loop.
            struct Heuristic : boost::astar_heuristic<Graph, float> {
                explicit Heuristic(const decltype(heuristic)& h) : h(h) {}
                float operator()(Vertex v) const { return h(v); }
                const decltype(heuristic)& h;
            };
            StopAtGoalAStar visitor;
            visitor.goal = static_cast<Vertex>(b);
            try {
                boost::astar_search(f.graph, static_cast<Vertex>(a), Heuristic(heuristic),
                                    boost::predecessor_map(parent.data())
                                        .distance_map(distance.data())
                                        .rank_map(rank.data())
                                        .visitor(visitor));
            } catch (const Found&) {
            }
            benchmark::DoNotOptimize(distance[static_cast<size_t>(b)]);
        }
    }
    state.SetItemsProcessed(state.iterations() * PAIRS);
}

// Box queries over the grid's waypoints.
using VaskBench::BoostPoint;
using Entry = std::pair<BoostPoint, Waypoint*>;

// The fixed seed hands the quad tree, the R-tree and the scan the same boxes.
std::vector<BoundingBox> QueryBoxes()
{
    std::vector<BoundingBox> boxes;
    std::mt19937 random(23);
    for (int32_t i = 0; i < PAIRS; ++i) {
        // Centres run from 0 to 999 while the grid spans 0 to 980, so boxes near the edge reach
        // past it and find less. The braces fix the order of the two draws: x first, then z.
        const Vec3 centre{static_cast<float>(random() % 1000), 0.0f, static_cast<float>(random() % 1000)};
        // A side of 150 over a spacing of 20 covers at most 8 positions in a row, so at most 64 in
        // the box, well under the 256 that the queries leave room for.
        boxes.push_back(BoundingBox{centre - Vec3{75.0f, 30.0f, 75.0f}, centre + Vec3{75.0f, 30.0f, 75.0f}});
    }
    return boxes;
}

void QuadTreeQuery(benchmark::State& state)
{
    Fixture& f = Grid();
    const std::vector<BoundingBox> boxes = QueryBoxes();
    Waypoint* found[256];
    TerrainTest::RunAllocationFreeRounds(state, PAIRS, [&] {
        int64_t n = 0;
        for (const BoundingBox& box : boxes)
            n += f.network->GetQuadTree().QueryBox(box, found, 256, BoxCentre(box), WAYPOINT_WALKABLE, WAYPOINT_QUERY_ANY);
        return n;
    });
}

void RTreeQuery(benchmark::State& state)
{
    Fixture& f = Grid();
    std::vector<Entry> entries;
    for (Waypoint* w : f.waypoints)
        entries.push_back({BoostPoint(w->position.x, w->position.y, w->position.z), w});
    // Filled from the whole range at once, which lets Boost pack the tree instead of inserting
    // entry by entry, and done before any timing.
    boost::geometry::index::rtree<Entry, VaskBench::RTreeParameters> tree(entries.begin(), entries.end());
    const std::vector<BoundingBox> boxes = QueryBoxes();
    std::vector<Entry> found;
    // Room for more than the fullest box, so the results need not grow the vector during the
    // queries.
    found.reserve(256);
    VaskBench::RunRTreeQueries(state, tree, boxes, found);
    state.SetItemsProcessed(state.iterations() * PAIRS);
}

void ScanQuery(benchmark::State& state)
{
    Fixture& f = Grid();
    const std::vector<BoundingBox> boxes = QueryBoxes();
    Waypoint* found[256];
    for (auto _ : state) {
        int64_t n = 0;
        for (const BoundingBox& box : boxes) {
            int32_t count = 0;
            for (Waypoint* w : f.waypoints) {
                // The count is tested first so that a write never passes the end of found. Every
                // waypoint is looked at for every box, which makes this the baseline without an
                // index.
                if (count < 256 && BoxContains(box, w->position) && (w->flags & WAYPOINT_WALKABLE))
                    found[count++] = w;
            }
            n += count;
        }
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * PAIRS);
}

// The searches are registered per graph when the program starts.
struct SearchStep : VaskBench::ProgramStep {
    // Registers the four searches for each graph. Only the maker's address is handed over, so a
    // graph is built when a benchmark that uses it first runs, not here.
    bool SetUp() override
    {
        const std::pair<const char*, Make> graphs[] = {
            {"grid", Grid}, {"grid10000", LargeGrid}, {"corridor", Corridor}, {"demo", Demo}};
        for (const auto& [name, make] : graphs) {
            const std::string graph(name);
            // The part before the slash and the graph's name form the full name, such as
            // "CostSearch/grid"; the comparisons below find their results by exactly these
            // strings.
            benchmark::RegisterBenchmark(("CostSearch/" + graph).c_str(), Ours, make);
            benchmark::RegisterBenchmark(("BoostDijkstra/" + graph).c_str(), BoostDijkstra, make, false);
            benchmark::RegisterBenchmark(("BoostDijkstraEarlyExit/" + graph).c_str(), BoostDijkstra, make, true);
            benchmark::RegisterBenchmark(("BoostAStar/" + graph).c_str(), BoostAStar, make);
        }
        return true;
    }
} s_SearchStep;

// Name replaces the function's name in the results, so the last two comparisons must use these
// strings.
BENCHMARK(QuadTreeQuery)->Name("QuadTreeBoxQuery");
BENCHMARK(RTreeQuery)->Name("RTreeBoxQuery");
BENCHMARK(ScanQuery)->Name("ScanBoxQuery");

// The first name is ours and the second theirs, the order in which the ratio is taken.
const VaskBench::Comparison s_GridDijkstra("cost search against Boost Dijkstra, grid", "CostSearch/grid",
                                           "BoostDijkstra/grid");
const VaskBench::Comparison s_GridEarly("cost search against Boost Dijkstra stopped at the goal, grid",
                                        "CostSearch/grid", "BoostDijkstraEarlyExit/grid");
const VaskBench::Comparison s_GridAStar("cost search against Boost A*, grid", "CostSearch/grid", "BoostAStar/grid");
const VaskBench::Comparison s_LargeGridDijkstra("cost search against Boost Dijkstra, grid of 10,000",
                                                "CostSearch/grid10000", "BoostDijkstra/grid10000");
const VaskBench::Comparison s_LargeGridEarly("cost search against Boost Dijkstra stopped at the goal, grid of 10,000",
                                             "CostSearch/grid10000", "BoostDijkstraEarlyExit/grid10000");
const VaskBench::Comparison s_CorridorDijkstra("cost search against Boost Dijkstra, corridor", "CostSearch/corridor",
                                               "BoostDijkstra/corridor");
const VaskBench::Comparison s_CorridorEarly("cost search against Boost Dijkstra stopped at the goal, corridor",
                                            "CostSearch/corridor", "BoostDijkstraEarlyExit/corridor");
const VaskBench::Comparison s_CorridorAStar("cost search against Boost A*, corridor", "CostSearch/corridor",
                                            "BoostAStar/corridor");
const VaskBench::Comparison s_DemoDijkstra("cost search against Boost Dijkstra, demo", "CostSearch/demo",
                                           "BoostDijkstra/demo");
const VaskBench::Comparison s_DemoEarly("cost search against Boost Dijkstra stopped at the goal, demo",
                                        "CostSearch/demo", "BoostDijkstraEarlyExit/demo");
const VaskBench::Comparison s_DemoAStar("cost search against Boost A*, demo", "CostSearch/demo", "BoostAStar/demo");
const VaskBench::Comparison s_RTree("waypoint box query against a Boost R-tree", "QuadTreeBoxQuery", "RTreeBoxQuery");
const VaskBench::Comparison s_Scan("waypoint box query against a plain scan", "QuadTreeBoxQuery", "ScanBoxQuery");

}  // namespace
