#pragma once
// Seeded meshes and queries for the collision benchmarks, on the collision
// tests' noisy grid.

#include "Collision/CollisionMesh.h"
#include "Collision/MeshFixtures.h"  // Tests/Collision

#include <cstdint>

namespace Vask::BenchMeshes {

using Grid = TestMeshes::TriangleSoup;
using TestMeshes::RandomRange;

// cellsX x cellsZ unit cells with heights in [-0.5, 0.5], two upward
// triangles each.
inline Grid NoisyGrid(int cellsX, int cellsZ, uint32_t seed)
{
    return TestMeshes::NoisyGrid(cellsX, cellsZ, 1.0f, 0.5f, seed);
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
