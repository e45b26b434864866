// Loading a skinned model: the indexed-blended split of a 10,000-vertex mesh
// into bone palettes, and the vertex-cache pass over the result.
#include "Platform/D3DX/GridMesh.h"
#include "Platform/Graphics/D3DX/D3DX9Mesh.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int GRID = 100;  // 100 x 100 vertices
constexpr int TILES = 8;   // 8 x 8 bones over the grid

// The tests' skinned grid: each vertex blends the four bones of the lattice
// cell it lies in.
struct Model {
    // A Model owns one reference to the mesh and one to the skin info, and its destructor releases
    // both.
    LPD3DXMESH mesh = nullptr;
    LPD3DXSKININFO skin = nullptr;
    std::vector<DWORD> adjacency;

    Model()
    {
        const VaskTest::SkinnedMesh grid = VaskTest::SkinnedGrid(GRID, GRID, TILES, TILES);
        VaskTest::CreateMesh(grid.mesh, D3DXMESH_SYSTEMMEM, &mesh);
        VaskTest::CreateSkinInfo(grid, &skin);
        // Adjacency takes three entries a face, one for each edge.
        adjacency.resize(grid.mesh.faces.size() * 3);
        // Without point representatives each vertex stands for itself, so faces are neighbours
        // only where they share vertex indices.
        mesh->ConvertPointRepsToAdjacency(nullptr, adjacency.data());
    }

    ~Model()
    {
        skin->Release();
        mesh->Release();
    }
};

void BM_ConvertToIndexedBlendedMesh(benchmark::State& state)
{
    Model model;
    const DWORD palette = static_cast<DWORD>(state.range(0));
    std::vector<DWORD> adjacencyOut(model.adjacency.size());
    DWORD combinations = 0;
    for (auto _ : state) {
        // Each conversion creates a new mesh and table, so both are released within the iteration;
        // otherwise every pass would leave a mesh behind.
        LPD3DXMESH blended = nullptr;
        LPD3DXBUFFER table = nullptr;
        DWORD maxInfluences = 0;
        model.skin->ConvertToIndexedBlendedMesh(model.mesh, 0, palette, model.adjacency.data(), adjacencyOut.data(),
                                                nullptr, nullptr, &maxInfluences, &combinations, &table, &blended);
        benchmark::DoNotOptimize(blended);
        table->Release();
        blended->Release();
    }
    // The input is the same in each iteration, so the last count stands for them all.
    state.counters["combinations"] = combinations;
}
// The 8 x 8 lattice has 64 bones: a palette of 24 cannot hold them all and forces a split, while
// 69 has room for every one.
BENCHMARK(BM_ConvertToIndexedBlendedMesh)->Arg(24)->Arg(69)->Unit(benchmark::kMillisecond);

void BM_ConvertAndOptimize(benchmark::State& state)
{
    Model model;
    std::vector<DWORD> adjacencyOut(model.adjacency.size());
    for (auto _ : state) {
        LPD3DXMESH blended = nullptr;
        LPD3DXBUFFER table = nullptr;
        DWORD maxInfluences = 0;
        DWORD combinations = 0;
        model.skin->ConvertToIndexedBlendedMesh(model.mesh, 0, 24, model.adjacency.data(), adjacencyOut.data(),
                                                nullptr, nullptr, &maxInfluences, &combinations, &table, &blended);
        // The pass takes the adjacency the conversion wrote, not the model's, since the conversion
        // may reorder faces. It changes the mesh in place, so each iteration converts afresh
        // rather than optimising an already optimised mesh.
        blended->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacencyOut.data(), nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(blended);
        table->Release();
        blended->Release();
    }
}
BENCHMARK(BM_ConvertAndOptimize)->Unit(benchmark::kMillisecond);

}  // namespace
