// Building collision meshes of 2k, 16k and 65k triangles, each tree kind.

#include "BenchMeshes.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Vask;

// Times CollisionMesh::Build on noisy grids of three sizes, once for each of three pairs of flags.
// The grid is made once before the timed loop and handed over as raw index and vertex arrays, so
// only the build is compared. Throughput is reported in triangles per second.
void BuildMesh(benchmark::State& state, bool leafLists, bool noLeafTree)
{
    const int cells = static_cast<int>(state.range(0));
    const BenchMeshes::Grid grid = BenchMeshes::NoisyGrid(cells, cells / 2 > 0 ? cells / 2 : 1, 3);
    for (auto _ : state) {
        // A fresh mesh each time keeps one build from working on the result of another; its
        // construction and destruction are therefore timed too.
        CollisionMesh mesh;
        const bool built = mesh.Build(grid.NbTris(), grid.indices.data(), grid.NbVerts(), grid.verts.data(),
                                      leafLists, noLeafTree, 0);
        benchmark::DoNotOptimize(built);
    }
    state.counters["triangles"] = grid.NbTris();
    state.SetItemsProcessed(state.iterations() * grid.NbTris());
}

// 45 x 22 = 2k (1980), 128 x 64 = 16k (16384) and 255 x 127 = 65k (64770)
// triangles.
void BM_BuildNoLeafTree(benchmark::State& state) { BuildMesh(state, false, true); }
void BM_BuildTree(benchmark::State& state) { BuildMesh(state, false, false); }
void BM_BuildListTree(benchmark::State& state) { BuildMesh(state, true, true); }

BENCHMARK(BM_BuildNoLeafTree)->Arg(45)->Arg(128)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildTree)->Arg(45)->Arg(128)->Arg(255)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildListTree)->Arg(45)->Arg(128)->Arg(255)->Unit(benchmark::kMillisecond);

}  // namespace
