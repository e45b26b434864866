// Loading a skinned model: the indexed-blended split of a 10,000-vertex mesh
// into bone palettes, and the vertex-cache pass over the result.
#include "Platform/Graphics/D3DX/D3DX9Mesh.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int GRID = 100;  // 100 x 100 vertices
constexpr int TILES = 8;   // 8 x 8 bones over the grid

const D3DVERTEXELEMENT9 DECLARATION[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

struct Model {
    LPD3DXMESH mesh = nullptr;
    LPD3DXSKININFO skin = nullptr;
    std::vector<DWORD> adjacency;

    Model()
    {
        const DWORD vertices = GRID * GRID;
        const DWORD faces = (GRID - 1) * (GRID - 1) * 2;
        D3DXCreateMesh(faces, vertices, D3DXMESH_SYSTEMMEM, DECLARATION, nullptr, &mesh);
        void* data = nullptr;
        mesh->LockVertexBuffer(0, &data);
        float* v = static_cast<float*>(data);
        for (int y = 0; y < GRID; ++y) {
            for (int x = 0; x < GRID; ++x, v += 8) {
                const float fx = static_cast<float>(x);
                const float fy = static_cast<float>(y);
                const float values[8] = {fx, fy, 0, 0, 0, 1, fx / (GRID - 1), fy / (GRID - 1)};
                std::memcpy(v, values, sizeof(values));
            }
        }
        mesh->UnlockVertexBuffer();
        mesh->LockIndexBuffer(0, &data);
        uint16_t* index = static_cast<uint16_t*>(data);
        for (int y = 0; y + 1 < GRID; ++y) {
            for (int x = 0; x + 1 < GRID; ++x) {
                const uint16_t a = static_cast<uint16_t>(y * GRID + x);
                const uint16_t quad[6] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + GRID + 1), a,
                                          static_cast<uint16_t>(a + GRID + 1), static_cast<uint16_t>(a + GRID)};
                std::memcpy(index, quad, sizeof(quad));
                index += 6;
            }
        }
        mesh->UnlockIndexBuffer();
        adjacency.resize(faces * 3);
        mesh->ConvertPointRepsToAdjacency(nullptr, adjacency.data());

        // Each vertex blends the four bones of the lattice cell it lies in.
        D3DXCreateSkinInfo(vertices, DECLARATION, TILES * TILES, &skin);
        std::vector<std::vector<DWORD>> boneVertices(TILES * TILES);
        std::vector<std::vector<float>> boneWeights(TILES * TILES);
        for (int y = 0; y < GRID; ++y) {
            for (int x = 0; x < GRID; ++x) {
                const float fx = x * (TILES - 1) / static_cast<float>(GRID - 1);
                const float fy = y * (TILES - 1) / static_cast<float>(GRID - 1);
                const int bx = fx >= TILES - 1 ? TILES - 2 : static_cast<int>(fx);
                const int by = fy >= TILES - 1 ? TILES - 2 : static_cast<int>(fy);
                const float ax = fx - bx;
                const float ay = fy - by;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const int bone = (by + dy) * TILES + bx + dx;
                        boneVertices[bone].push_back(static_cast<DWORD>(y * GRID + x));
                        boneWeights[bone].push_back((dx ? ax : 1 - ax) * (dy ? ay : 1 - ay));
                    }
                }
            }
        }
        for (DWORD b = 0; b < TILES * TILES; ++b) {
            skin->SetBoneInfluence(b, static_cast<DWORD>(boneVertices[b].size()), boneVertices[b].data(),
                                   boneWeights[b].data());
        }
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
        LPD3DXMESH blended = nullptr;
        LPD3DXBUFFER table = nullptr;
        DWORD maxInfluences = 0;
        model.skin->ConvertToIndexedBlendedMesh(model.mesh, 0, palette, model.adjacency.data(), adjacencyOut.data(),
                                                nullptr, nullptr, &maxInfluences, &combinations, &table, &blended);
        benchmark::DoNotOptimize(blended);
        table->Release();
        blended->Release();
    }
    state.counters["combinations"] = combinations;
}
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
        blended->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjacencyOut.data(), nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(blended);
        table->Release();
        blended->Release();
    }
}
BENCHMARK(BM_ConvertAndOptimize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
