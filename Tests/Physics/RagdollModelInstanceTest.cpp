// The ragdoll's view of a real model instance: a model written with the
// model writer (a skinned body on a chain of three bones and a helper node
// hung on the last bone, with a position track), loaded into an instance and
// read and posed through the view by a ragdoll.
#include "Animation/Skeleton.h"
#include "MeshSystem/InstanceFixtures.h"
#include "MeshSystem/ModelInstance.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/Ragdoll.h"
#include "Physics/RagdollModel.h"
#include "World/Node.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask;

class RagdollModelInstanceTest : public MeshTest::ModelFileTest {
protected:
    void SetUp() override
    {
        ModelFileTest::SetUp();
        const std::string skeleton = ChainSkeleton("chain.skel", "b", 3);
        Tools::ModelSource source;
        Tools::NodeSource tag = MeshTest::HelperNode("tag");
        tag.link = "body:b02";
        tag.position = Vec3{0.5f, 0.0f, 0.0f};
        tag.positionTrack = MeshTest::TrackBytes(MeshTest::PointTrack({{0, 0.5f, 0, 0}, {10, 0.2f, 0, 0}}));
        source.nodes = {MeshTest::SkinnedNode("body", skeleton), tag};
        ASSERT_TRUE(instance.Load(WriteModel("rig.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    }
    // The instance lets its model go before the models are released.
    void TearDown() override
    {
        instance.Unload();
        ModelFileTest::TearDown();
    }

    ModelInstance instance;
};

TEST_F(RagdollModelInstanceTest, ViewReadsTheInstance)
{
    ModelInstanceRagdollModel view(instance);
    ASSERT_EQ(instance.GetContextCount(), 1);
    EXPECT_EQ(view.GetSkeletonContext(), &instance.GetContext(0));
    ASSERT_EQ(view.GetNodeCount(), 2);
    // The body hangs on no bone; the tag on bone 2 of the first skinned node.
    EXPECT_NE(view.GetNodeBoneLink(0) & NODE_LINK_KIND_MASK, 0u);
    EXPECT_EQ(view.GetNodeBoneLink(1), 2u << 16);
    Vec3 position, scale;
    Quaternion rotation;
    view.GetNodePose(1, position, rotation, scale);
    EXPECT_FLOAT_EQ(position.x, 0.5f);
    EXPECT_FLOAT_EQ(scale.y, 1.0f);
    view.GetNodePoseAt(1, 10.0f, position, rotation);
    EXPECT_FLOAT_EQ(position.x, 0.2f);
    EXPECT_EQ(&view.NodeMatrix(1), &instance.GetLocalMatrices()[1]);
    EXPECT_EQ(view.GetVisibleNodes(), instance.GetEnabledNodes());
    instance.EnableNode(1, false);
    EXPECT_EQ(view.GetVisibleNodes() & 0x2u, 0u);
}

TEST_F(RagdollModelInstanceTest, RagdollKeysTheNodeOnTheBoneAndPlacesIt)
{
    ModelInstanceRagdollModel view(instance);
    RagdollInfo info;
    info.torso.bone = 0;
    info.baseFrame = 10.0f;
    Node node;
    node.BuildLocalMatrix();
    Ragdoll ragdoll;
    ASSERT_TRUE(ragdoll.Setup(&node, &view, &info));
    ASSERT_EQ(ragdoll.m_nNodeKeys, 1);
    EXPECT_EQ(ragdoll.m_aNodeKeys[0].node, 1);
    EXPECT_EQ(ragdoll.m_aNodeKeys[0].bone, 2);
    EXPECT_FLOAT_EQ(ragdoll.m_aNodeKeys[0].startPosition.x, 0.5f);
    PhysicsWorld world;
    ragdoll.Start(&world);
    EXPECT_FLOAT_EQ(ragdoll.m_aNodeKeys[0].endPosition.x, 0.2f);
    // Before the key moves the node stays at its start under its bone.
    ragdoll.WriteBones();
    const Bone& bone = instance.GetContext(0).m_pSkeleton->GetBone(2);
    const Vec3 placed = bone.m_Current.TransformPoint(Vec3{0.5f, 0.0f, 0.0f});
    const Matrix& local = instance.GetLocalMatrices()[1];
    EXPECT_NEAR(local.m[12], placed.x, 1e-5f);
    EXPECT_NEAR(local.m[13], placed.y, 1e-5f);
    EXPECT_NEAR(local.m[14], placed.z, 1e-5f);
    ragdoll.Stop(&world);
}

}  // namespace
