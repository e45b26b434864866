#pragma once
// Models for the instance, animation and batching tests, written with the
// model writer: triangle nodes, skinned nodes on a skeleton file, helper
// nodes with tracks.
#include "MeshRecordWriters.h"
#include "ModelFixtures.h"
#include "ModelWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MeshTest {

inline Vask::Tools::NodeSource TriangleNode(const std::string& name, uint16_t material = 0)
{
    Vask::Tools::NodeSource node;
    node.name = name;
    node.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    node.faces = {0, 1, 2};
    node.groups = {{material, 3, 1, {}}};
    return node;
}

// A triangle whose three vertices follow bone 0 of the skeleton file.
inline Vask::Tools::NodeSource SkinnedNode(const std::string& name, const std::string& skeleton)
{
    Vask::Tools::NodeSource node = TriangleNode(name);
    node.skeleton = skeleton;
    node.bonesPerVertex = 1;
    node.bones = {0, 0, 0};
    node.weights = {1, 1, 1};
    return node;
}

inline Vask::Tools::NodeSource HelperNode(const std::string& name, int32_t parent = -1)
{
    Vask::Tools::NodeSource node;
    node.name = name;
    node.helper = true;
    node.parent = parent;
    return node;
}

inline std::vector<uint8_t> TrackBytes(const Bytes& track)
{
    return track.data;
}

class ModelFileTest : public LoaderTest {
protected:
    void TearDown() override { Vask::Model::ReleaseAll(); }

    std::string WriteModel(const std::string& name, const Vask::Tools::ModelSource& source)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(Vask::Tools::WriteModelFile(source, bytes, error)) << error;
        return Write(name, bytes);
    }

    std::string WriteSkeleton(const std::string& name, const Vask::Tools::SkeletonSource& skeleton)
    {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(Vask::Tools::WriteSkeletonFile(skeleton, bytes, error)) << error;
        return Write(name, bytes);
    }

    // A chain of count bones named prefix00, prefix01, ... one unit apart.
    std::string ChainSkeleton(const std::string& name, const std::string& prefix, int32_t count)
    {
        Vask::Tools::SkeletonSource skeleton;
        Vask::Tools::AddBoneChain(skeleton, prefix, count, 1.0f);
        return WriteSkeleton(name, skeleton);
    }
};

}  // namespace MeshTest
