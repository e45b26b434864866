#pragma once
// A triangle mesh built from quads or loaded from a stored record, for the
// world tests and benchmarks.
#include "Collision/CollisionMesh.h"
#include "Core/Math.h"

#include <cstdint>
#include <vector>

namespace PhysicsTest {

using namespace Vask;

// A triangle mesh with its own arrays.
struct TestMesh {
    std::vector<float> verts;
    std::vector<uint16_t> indices;
    CollisionMesh mesh;

    void Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d)
    {
        // a, b, c, d counter-clockwise seen from the front side.
        const uint16_t base = static_cast<uint16_t>(verts.size() / 3);
        for (const Vec3* v : {&a, &b, &c, &d})
            verts.insert(verts.end(), {v->x, v->y, v->z});
        indices.insert(indices.end(), {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2), base,
                                       static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)});
    }
    bool Build()
    {
        if (loaded)
            return true;
        return mesh.Build(static_cast<int32_t>(indices.size() / 3), indices.data(),
                          static_cast<int32_t>(verts.size() / 3), verts.data(), false, false, 0);
    }
    // A stored collision-mesh record (with its vertices) instead of quads.
    bool Load(const std::vector<uint8_t>& record)
    {
        loaded = mesh.Load(record.data(), static_cast<uint32_t>(record.size())) && mesh.m_Verts;
        if (loaded)
            verts.assign(mesh.m_Verts, mesh.m_Verts + 3 * mesh.m_NbVerts);
        return loaded;
    }
    bool loaded = false;
};

}  // namespace PhysicsTest
