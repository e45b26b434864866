#pragma once
// A hand-made terrain for the world's queries: leaves of one triangle each,
// in world space, found by box and by segment (each leaf looked at in turn).
#include "Collision/CollisionMesh.h"
#include "TerrainWorld/TerrainWorldQuery.h"
#include "TerrainWorld/VisArea.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Vask {
// The terrain's leaves are the test's own records.
struct TerrainLeaf {
    CollisionMesh mesh;
    BoundingBox box;
};
}  // namespace Vask

namespace TerrainTest {

using namespace Vask;

// A terrain of triangle leaves in world space, each its own collision mesh.
class TriangleTerrain : public Terrain {
public:
    // False when the mesh cannot be built.
    bool AddTriangle(const Vec3& a, const Vec3& b, const Vec3& c)
    {
        auto leaf = std::make_unique<TerrainLeaf>();
        auto& verts = m_verts.emplace_back(std::vector<float>{a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
        if (!leaf->mesh.Build(1, INDICES, 3, verts.data(), false, false, 0))
            return false;
        leaf->box = BoundingBox{{std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})},
                                {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})}};
        m_leaves.push_back(std::move(leaf));
        return true;
    }

    int32_t CollectLeavesInBox(const BoundingBox& box, int32_t max, TerrainLeaf** out) override
    {
        int32_t n = 0;
        for (auto& leaf : m_leaves)
            if (n < max && BoxesTouch(leaf->box, box))
                out[n++] = leaf.get();
        return n;
    }
    int32_t CollectLeavesOnSegment(const Vec3& start, const Vec3& end, TerrainSegmentLeaf* out, int32_t max) override
    {
        Vec3 d = end - start;
        const float length = d.Length();
        const RaySegment seg(start, length > 0.0f ? d * (1.0f / length) : d, length);
        int32_t n = 0;
        for (auto& leaf : m_leaves)
            if (n < max && seg.Crosses(leaf->box)) {
                const Vec3 c = BoxCentre(leaf->box) - start;
                out[n++] = TerrainSegmentLeaf{leaf.get(), c.Dot(c)};
            }
        return n;
    }
    CollisionMesh* GetLeafCollision(TerrainLeaf* leaf) override { return &leaf->mesh; }
    uint32_t GetLeafFlags(const TerrainLeaf*) const override { return TERRAIN_LEAF_VISIBLE; }
    const BoundingBox& GetLeafBox(const TerrainLeaf* leaf) const override { return leaf->box; }
    SurfaceMaterial* GetLeafSurface(const CollisionMesh*, int32_t) override { return nullptr; }

private:
    static constexpr uint16_t INDICES[3] = {0, 1, 2};
    std::vector<std::unique_ptr<TerrainLeaf>> m_leaves;
    std::vector<std::vector<float>> m_verts;
};

}  // namespace TerrainTest
