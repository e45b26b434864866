#pragma once
// Seeded triangle meshes for the collision tests: a noisy height grid, an open
// and a closed sphere, a closed box and a soup with degenerate triangles.

#include "Core/Random.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vask::TestMeshes {

struct TriangleSoup {
    std::vector<float> verts;      // three floats per vertex
    std::vector<uint16_t> indices;  // three indices per triangle

    int32_t NbVerts() const { return static_cast<int32_t>(verts.size() / 3); }
    int32_t NbTris() const { return static_cast<int32_t>(indices.size() / 3); }
    const float* Vertex(uint32_t i) const { return verts.data() + 3u * i; }
    const float* TriVertex(uint32_t tri, int k) const { return Vertex(indices[3u * tri + k]); }
};

// Uniform in [lo, hi] from the engine's 15-bit generator.
inline float RandomRange(float lo, float hi)
{
    return lo + (hi - lo) * (static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX));
}

// cellsX x cellsZ cells of size cell, two triangles each, heights in
// [-noise, noise]; the triangles face up (+y).
inline TriangleSoup NoisyGrid(int cellsX, int cellsZ, float cell, float noise, uint32_t seed)
{
    SeedRandom(seed);
    TriangleSoup m;
    for (int z = 0; z <= cellsZ; ++z) {
        for (int x = 0; x <= cellsX; ++x) {
            m.verts.push_back(static_cast<float>(x) * cell);
            m.verts.push_back(RandomRange(-noise, noise));
            m.verts.push_back(static_cast<float>(z) * cell);
        }
    }
    const int row = cellsX + 1;
    for (int z = 0; z < cellsZ; ++z) {
        for (int x = 0; x < cellsX; ++x) {
            const uint16_t a = static_cast<uint16_t>(z * row + x);
            const uint16_t b = static_cast<uint16_t>(a + 1);
            const uint16_t c = static_cast<uint16_t>(a + row);
            const uint16_t d = static_cast<uint16_t>(c + 1);
            // Taken as a, c, b so that (V1 - V0) x (V2 - V0) points up.
            m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
        }
    }
    return m;
}

// A UV sphere of the given radius around centre, triangles facing outwards.
inline TriangleSoup Sphere(int rings, int segments, float radius, float cx, float cy, float cz)
{
    TriangleSoup m;
    for (int r = 0; r <= rings; ++r) {
        const float theta = static_cast<float>(r) * 3.14159265f / static_cast<float>(rings);
        for (int s = 0; s < segments; ++s) {
            const float phi = static_cast<float>(s) * 6.2831853f / static_cast<float>(segments);
            m.verts.push_back(cx + radius * std::sin(theta) * std::cos(phi));
            m.verts.push_back(cy + radius * std::cos(theta));
            m.verts.push_back(cz + radius * std::sin(theta) * std::sin(phi));
        }
    }
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            const uint16_t a = static_cast<uint16_t>(r * segments + s);
            const uint16_t b = static_cast<uint16_t>(r * segments + (s + 1) % segments);
            const uint16_t c = static_cast<uint16_t>(a + segments);
            const uint16_t d = static_cast<uint16_t>(b + segments);
            m.indices.insert(m.indices.end(), {a, b, c, b, d, c});
        }
    }
    return m;
}

// Turns every triangle of a closed convex soup so that
// (V1 - V0) x (V2 - V0) points away from centre.
inline void FaceOutwards(TriangleSoup& m, float cx, float cy, float cz)
{
    for (int32_t t = 0; t < m.NbTris(); ++t) {
        const float* a = m.TriVertex(t, 0);
        const float* b = m.TriVertex(t, 1);
        const float* c = m.TriVertex(t, 2);
        const double e1[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
        const double e2[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double out = n[0] * (a[0] + b[0] + c[0] - 3.0 * cx) + n[1] * (a[1] + b[1] + c[1] - 3.0 * cy) +
                           n[2] * (a[2] + b[2] + c[2] - 3.0 * cz);
        if (out < 0.0) {
            std::swap(m.indices[3u * t + 1], m.indices[3u * t + 2]);
        }
    }
}

// A closed UV sphere: one vertex at each pole, rings - 1 rings of segments
// vertices between them, every edge shared by two triangles.
inline TriangleSoup ClosedSphere(int rings, int segments, float radius, float cx, float cy, float cz)
{
    TriangleSoup m;
    const auto vertex = [&m](float x, float y, float z) { m.verts.insert(m.verts.end(), {x, y, z}); };
    vertex(cx, cy + radius, cz);
    for (int r = 1; r < rings; ++r) {
        const double theta = r * 3.141592653589793 / rings;
        for (int s = 0; s < segments; ++s) {
            const double phi = s * 6.283185307179586 / segments;
            vertex(static_cast<float>(cx + radius * std::sin(theta) * std::cos(phi)),
                   static_cast<float>(cy + radius * std::cos(theta)),
                   static_cast<float>(cz + radius * std::sin(theta) * std::sin(phi)));
        }
    }
    vertex(cx, cy - radius, cz);
    const int south = 1 + (rings - 1) * segments;
    const auto ring = [segments](int r, int s) { return static_cast<uint16_t>(1 + (r - 1) * segments + s % segments); };
    for (int s = 0; s < segments; ++s) {
        m.indices.insert(m.indices.end(), {0, ring(1, s), ring(1, s + 1)});
        for (int r = 1; r + 1 < rings; ++r) {
            m.indices.insert(m.indices.end(), {ring(r, s), ring(r + 1, s), ring(r, s + 1)});
            m.indices.insert(m.indices.end(), {ring(r, s + 1), ring(r + 1, s), ring(r + 1, s + 1)});
        }
        m.indices.insert(m.indices.end(), {ring(rings - 1, s), static_cast<uint16_t>(south), ring(rings - 1, s + 1)});
    }
    FaceOutwards(m, cx, cy, cz);
    return m;
}

// A closed box of half size half around the centre, each face split into
// cells x cells squares of two triangles, corners and edges shared.
inline TriangleSoup ClosedBox(int cells, float half, float cx, float cy, float cz)
{
    TriangleSoup m;
    const int n = cells + 1;
    std::vector<int32_t> ids(static_cast<size_t>(n) * n * n, -1);
    const auto vertex = [&](int i, int j, int k) {
        int32_t& id = ids[(static_cast<size_t>(i) * n + j) * n + k];
        if (id < 0) {
            id = m.NbVerts();
            const float step = 2.0f * half / static_cast<float>(cells);
            m.verts.insert(m.verts.end(),
                           {cx - half + step * static_cast<float>(i), cy - half + step * static_cast<float>(j),
                            cz - half + step * static_cast<float>(k)});
        }
        return static_cast<uint16_t>(id);
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side <= cells; side += cells) {
            for (int a = 0; a < cells; ++a) {
                for (int b = 0; b < cells; ++b) {
                    // Grid point (a, b) of this face as box cell coordinates.
                    const auto at = [&](int da, int db) {
                        int c[3];
                        c[axis] = side;
                        c[(axis + 1) % 3] = a + da;
                        c[(axis + 2) % 3] = b + db;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const uint16_t p00 = at(0, 0);
                    const uint16_t p10 = at(1, 0);
                    const uint16_t p01 = at(0, 1);
                    const uint16_t p11 = at(1, 1);
                    m.indices.insert(m.indices.end(), {p00, p10, p11, p00, p11, p01});
                }
            }
        }
    }
    FaceOutwards(m, cx, cy, cz);
    return m;
}

// Random triangles in a cube of side extent; with degenerates, about one in
// eight is degenerate (a repeated vertex, or three points on a line).
inline TriangleSoup Soup(int nbTris, float extent, float size, uint32_t seed, bool degenerates = true)
{
    SeedRandom(seed);
    TriangleSoup m;
    for (int t = 0; t < nbTris; ++t) {
        const float cx = RandomRange(0.0f, extent);
        const float cy = RandomRange(0.0f, extent);
        const float cz = RandomRange(0.0f, extent);
        const uint16_t base = static_cast<uint16_t>(m.verts.size() / 3);
        const int kind = degenerates ? Random() % 8 : 2 + Random() % 6;
        float p[9];
        for (int k = 0; k < 9; ++k) {
            p[k] = (k % 3 == 0 ? cx : (k % 3 == 1 ? cy : cz)) + RandomRange(-size, size);
        }
        if (kind == 1) {
            // three points on a line
            for (int k = 0; k < 3; ++k) {
                p[6 + k] = p[k] + (p[3 + k] - p[k]) * 0.5f;
            }
        }
        m.verts.insert(m.verts.end(), p, p + 9);
        if (kind == 0) {
            m.indices.insert(m.indices.end(), {base, static_cast<uint16_t>(base + 1), base});
        } else {
            m.indices.insert(m.indices.end(),
                             {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)});
        }
    }
    return m;
}

// count copies of the triangle (0, 0, 0), (1, 0, 0), (0, 0, 1): one triangle,
// or coincident ones.
inline TriangleSoup UnitTriangles(int count)
{
    TriangleSoup m;
    m.verts = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < count; ++i) {
        m.indices.insert(m.indices.end(), {0, 1, 2});
    }
    return m;
}

// The unit triangle and a copy of it moved 5 along x.
inline TriangleSoup TwoTriangles()
{
    TriangleSoup m;
    m.verts = {0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 6, 0, 0, 5, 0, 1};
    m.indices = {0, 1, 2, 3, 4, 5};
    return m;
}

}  // namespace Vask::TestMeshes
