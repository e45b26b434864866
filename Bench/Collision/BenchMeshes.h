#pragma once
// Seeded meshes and queries for the collision benchmarks.

#include "Collision/CollisionMesh.h"
#include "Core/Random.h"

#include <cstdint>
#include <vector>

namespace Vask::BenchMeshes {

struct Grid {
    std::vector<float> verts;
    std::vector<uint16_t> indices;
    int32_t NbVerts() const { return static_cast<int32_t>(verts.size() / 3); }
    int32_t NbTris() const { return static_cast<int32_t>(indices.size() / 3); }
};

inline float RandomRange(float lo, float hi)
{
    return lo + (hi - lo) * (static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX));
}

// cellsX x cellsZ unit cells with noisy heights, two upward triangles each.
inline Grid NoisyGrid(int cellsX, int cellsZ, uint32_t seed)
{
    SeedRandom(seed);
    Grid g;
    for (int z = 0; z <= cellsZ; ++z) {
        for (int x = 0; x <= cellsX; ++x) {
            g.verts.insert(g.verts.end(), {static_cast<float>(x), RandomRange(-0.5f, 0.5f), static_cast<float>(z)});
        }
    }
    const int row = cellsX + 1;
    for (int z = 0; z < cellsZ; ++z) {
        for (int x = 0; x < cellsX; ++x) {
            const uint16_t a = static_cast<uint16_t>(z * row + x);
            const uint16_t b = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>(a + row);
            const uint16_t d = static_cast<uint16_t>(c + 1);
            g.indices.insert(g.indices.end(), {a, c, b, b, c, d});
        }
    }
    return g;
}

// The 64k-triangle mesh of the query benchmarks (254 x 128 cells).
inline constexpr int QUERY_CELLS_X = 254;
inline constexpr int QUERY_CELLS_Z = 128;

inline const Grid& QueryGrid()
{
    static const Grid grid = NoisyGrid(QUERY_CELLS_X, QUERY_CELLS_Z, 7);
    return grid;
}

// The query grid built as a no-leaf tree, as the models and the terrain do.
inline CollisionMesh& QueryMesh()
{
    static CollisionMesh mesh;
    static bool built = false;
    if (!built) {
        const Grid& g = QueryGrid();
        built = mesh.Build(g.NbTris(), g.indices.data(), g.NbVerts(), g.verts.data(), false, true, 0);
    }
    return mesh;
}

}  // namespace Vask::BenchMeshes
