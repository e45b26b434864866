#pragma once
// Models for the model-node and skeleton-collider tests, written with the
// model writer into a scratch folder: a rig of a mesh and two helper nodes,
// meshes for shadow volumes, and a skinned body on a two-bone chain with
// hit boxes on its bones.
#include "CollisionMeshWriter.h"
#include "Core/Math.h"
#include "MeshSystem/InstanceFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace WorldTest {

inline Vask::Matrix Translation(float x, float y, float z)
{
    Vask::Matrix m;
    m.SetTranslationXYZ(x, y, z);
    return m;
}

inline void ExpectMatrixNear(const Vask::Matrix& actual, const Vask::Matrix& expected, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected.m[i], 1e-5f) << what << ", element " << i;
}

inline void ExpectTranslation(const Vask::Matrix& m, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(m.m[12], x, 1e-5f) << what;
    EXPECT_NEAR(m.m[13], y, 1e-5f) << what;
    EXPECT_NEAR(m.m[14], z, 1e-5f) << what;
}

// A closed box mesh node of one group.
inline Vask::Tools::NodeSource BoxNode(const std::string& name, const Vask::Vec3& min, const Vask::Vec3& max)
{
    const Vask::Tools::ConvexSource solid = Vask::Tools::MakeBoxSolid(min, max);
    Vask::Tools::NodeSource node;
    node.name = name;
    node.positions = solid.vertices;
    for (const auto& side : solid.faces)
        for (size_t k = 1; k + 1 < side.size(); ++k)
            node.faces.insert(node.faces.end(), {side[0], side[k], side[k + 1]});
    const int32_t faces = static_cast<int32_t>(node.faces.size() / 3);
    node.groups = {{0, static_cast<int32_t>(node.positions.size()), faces, {}}};
    return node;
}

// A hit box of a skeleton part: its twelve triangles in bind-pose space.
inline Vask::Tools::SkeletonCollisionSource::Part HitBox(uint32_t key, const std::string& bone,
                                                        const Vask::Vec3& min, const Vask::Vec3& max)
{
    const Vask::Tools::ConvexSource solid = Vask::Tools::MakeBoxSolid(min, max);
    std::vector<float> corners;
    for (const Vask::Vec3& p : solid.vertices)
        corners.insert(corners.end(), {p.x, p.y, p.z});
    std::vector<uint16_t> triangles;
    for (const auto& side : solid.faces)
        for (size_t k = 1; k + 1 < side.size(); ++k)
            triangles.insert(triangles.end(), {side[0], side[k], side[k + 1]});
    Vask::Tools::SkeletonCollisionSource::Part part;
    part.id = static_cast<int32_t>(key);
    part.bone = bone;
    std::string error;
    EXPECT_TRUE(Vask::Tools::BuildCollisionMeshRecord(corners, triangles, false, false, 0,
                                                      Vask::Tools::CollisionMeshRecordOptions(), part.record, error))
        << error;
    return part;
}

class ModelNodeFileTest : public MeshTest::ModelFileTest {
protected:
    // "base" (a triangle at the model's origin), "mount" (a helper 2 up) and
    // "side" (a helper 1 along x), both below base; box (-1, 0, -2) to
    // (1, 3, 2).
    std::string RigModel()
    {
        Vask::Tools::ModelSource source;
        Vask::Tools::NodeSource mount = MeshTest::HelperNode("mount", 0);
        mount.position = Vask::Vec3{0, 2, 0};
        Vask::Tools::NodeSource side = MeshTest::HelperNode("side", 0);
        side.position = Vask::Vec3{1, 0, 0};
        source.nodes = {MeshTest::TriangleNode("base"), mount, side};
        source.hasBox = true;
        source.box = Vask::BoundingBox{{-1, 0, -2}, {1, 3, 2}};
        return WriteModel("rig.smf", source);
    }

    // A skinned body on the chain b00 (origin), b01 (one up); with parts,
    // the hit box 'BODY' on b00 (y 0 to 0.8) and then 'HEAD' on b01 (y 0.9
    // to 1.3), both 0.6 and 0.4 wide around the y axis.
    std::string HitModel(bool withParts = true)
    {
        const std::string skeleton = ChainSkeleton("chain.skel", "b", 2);
        Vask::Tools::ModelSource source;
        source.nodes = {MeshTest::SkinnedNode("body", skeleton)};
        if (withParts) {
            Vask::Tools::SkeletonCollisionSource hits;
            hits.node = "body";
            hits.parts.push_back(HitBox(BODY, "b00", Vask::Vec3{-0.3f, 0.0f, -0.3f}, Vask::Vec3{0.3f, 0.8f, 0.3f}));
            hits.parts.push_back(HitBox(HEAD, "b01", Vask::Vec3{-0.2f, 0.9f, -0.2f}, Vask::Vec3{0.2f, 1.3f, 0.2f}));
            source.skeletonCollisions.push_back(hits);
        }
        return WriteModel(withParts ? "hits.smf" : "nohits.smf", source);
    }

    static constexpr uint32_t BODY = 0x424F4459;  // 'BODY'
    static constexpr uint32_t HEAD = 0x48454144;  // 'HEAD'
};

}  // namespace WorldTest
