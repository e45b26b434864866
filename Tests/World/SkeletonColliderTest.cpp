// Skeleton colliders: binding to a context of a model instance, ray and box
// queries over the hit boxes as their bones are posed, part keys turned into
// attach ids, part frames, and nodes that hang on a bone through the world's
// update pass.
#include "Animation/SkeletonContext.h"
#include "ModelNodeFixtures.h"
#include "TestLogCapture.h"
#include "World/ModelNode.h"
#include "World/SkeletonCollider.h"
#include "WorldTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Vask::Matrix;
using Vask::ModelNode;
using Vask::SkeletonCollider;
using Vask::SkeletonColliderHit;
using Vask::Vec3;
using WorldTest::ExpectTranslation;
using WorldTest::Translation;

const Vec3 DOWN{0, -1, 0};

TEST(SkeletonColliderUnboundTest, AnswersNothing)
{
    SkeletonCollider collider;
    EXPECT_EQ(collider.m_iKind, Vask::ATTACHMENT_SKELETON_COLLIDER);
    EXPECT_EQ(collider.m_pNode, nullptr);
    EXPECT_FALSE(collider.RayTest(Vec3{0, 5, 0}, DOWN, 10.0f));
    SkeletonColliderHit hit;
    EXPECT_FALSE(collider.RayCast(Vec3{0, 5, 0}, DOWN, 10.0f, &hit));
    EXPECT_FALSE(collider.RayCastClosest(Vec3{0, 5, 0}, DOWN, 10.0f, &hit));
    const Vec3 half{1, 1, 1};
    EXPECT_FALSE(collider.OverlapBox(&half, &Vask::MATRIX_IDENTITY, nullptr));
    EXPECT_EQ(collider.GetAttachId(0x48454144), -1);
    Matrix out;
    EXPECT_FALSE(collider.GetPartMatrix(0x48454144, &out));
    EXPECT_FALSE(collider.Bind(nullptr, 0));
}

// The body with its hit boxes on a model node at x = 10, a collider bound
// to its one context.
class SkeletonColliderTest : public WorldTest::ModelNodeFileTest {
protected:
    void SetUp() override
    {
        ModelNodeFileTest::SetUp();
        ASSERT_TRUE(node.SetModel(HitModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
        node.m_vPosition = Vec3{10, 0, 0};
        node.BuildLocalMatrix();
        node.m_dwFlags |= Vask::NODE_CHANGED;
        node.Update(3);
        ASSERT_TRUE(collider.Bind(&node.m_Model, 0));
    }

    // The cache lets go of every model at the end: the node's goes first.
    void TearDown() override
    {
        node.m_Model.Unload();
        ModelNodeFileTest::TearDown();
    }

    // Moves the head bone's matrix (inverse bind times current) by (x, 0, 0).
    void PoseHead(float x) { node.m_Model.GetContext(0).m_pBoneMatrices[1] = Translation(x, 0, 0); }

    ModelNode node;
    SkeletonCollider collider;
};

TEST_F(SkeletonColliderTest, BindsOnlyAContextWithCollisionParts)
{
    EXPECT_EQ(collider.m_pInstance, &node.m_Model);
    EXPECT_EQ(collider.m_pContext, &node.m_Model.GetContext(0));
    EXPECT_EQ(collider.m_iNodeIndex, 0);
    ASSERT_NE(collider.m_pPartSet, nullptr);
    for (int32_t index : {-1, 1, 3}) {
        SkeletonCollider other;
        EXPECT_FALSE(other.Bind(&node.m_Model, index)) << index;
        EXPECT_FALSE(other.RayTest(Vec3{10, 5, 0}, DOWN, 10.0f)) << index;
    }
    ModelNode plain;
    ASSERT_TRUE(plain.SetModel(HitModel(false).c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    SkeletonCollider other;
    EXPECT_FALSE(other.Bind(&plain.m_Model, 0));
    EXPECT_EQ(other.m_pPartSet, nullptr);
    // A failed bind forgets the part set it had.
    EXPECT_FALSE(collider.Bind(&plain.m_Model, 0));
    EXPECT_FALSE(collider.RayTest(Vec3{10, 5, 0}, DOWN, 10.0f));
}

TEST_F(SkeletonColliderTest, RaysFindThePartsWhereTheirBonesAre)
{
    // From above, down the body's axis: the head is nearer, the body first.
    Vec3 normal{7, 7, 7};
    SkeletonColliderHit hit;
    hit.normal = &normal;
    hit.surface = reinterpret_cast<Vask::SurfaceMaterial*>(&normal);
    EXPECT_TRUE(collider.RayTest(Vec3{10, 5, 0}, DOWN, 10.0f));
    ASSERT_TRUE(collider.RayCast(Vec3{10, 5, 0}, DOWN, 10.0f, &hit));
    EXPECT_EQ(hit.part, static_cast<int32_t>(BODY));
    EXPECT_NEAR(hit.position.y, 0.8f, 1e-5f);
    EXPECT_EQ(hit.surface, nullptr);
    EXPECT_EQ(hit.normal, &normal);
    EXPECT_EQ(normal.x, 7.0f);
    ASSERT_TRUE(collider.RayCastClosest(Vec3{10, 5, 0}, DOWN, 10.0f, &hit));
    EXPECT_EQ(hit.part, static_cast<int32_t>(HEAD));
    EXPECT_NEAR(hit.position.x, 10.0f, 1e-5f);
    EXPECT_NEAR(hit.position.y, 1.3f, 1e-5f);
    // Too short to reach, or beside the body.
    EXPECT_FALSE(collider.RayTest(Vec3{10, 5, 0}, DOWN, 3.0f));
    EXPECT_FALSE(collider.RayTest(Vec3{11, 5, 0}, DOWN, 10.0f));

    // The head bone moves 2 along x: the head follows, the body stays.
    PoseHead(2.0f);
    ASSERT_TRUE(collider.RayCastClosest(Vec3{12, 5, 0}, DOWN, 10.0f, &hit));
    EXPECT_EQ(hit.part, static_cast<int32_t>(HEAD));
    EXPECT_NEAR(hit.position.x, 12.0f, 1e-5f);
    ASSERT_TRUE(collider.RayCastClosest(Vec3{10, 5, 0}, DOWN, 10.0f, &hit));
    EXPECT_EQ(hit.part, static_cast<int32_t>(BODY));

    // The node moves: so do the parts.
    node.m_vPosition = Vec3{-10, 0, 0};
    node.BuildLocalMatrix();
    node.m_dwFlags |= Vask::NODE_CHANGED;
    node.Update(3);
    EXPECT_FALSE(collider.RayTest(Vec3{10, 5, 0}, DOWN, 10.0f));
    EXPECT_TRUE(collider.RayTest(Vec3{-8, 5, 0}, DOWN, 10.0f));
}

TEST_F(SkeletonColliderTest, BoxesTouchThePartWhoseSurfaceTheyCross)
{
    PoseHead(2.0f);
    const Vec3 half{0.1f, 0.1f, 0.1f};
    struct Case {
        Vec3 centre;
        bool touches;
        uint32_t part;
    };
    const Case cases[] = {
        {{12.2f, 1.1f, 0.0f}, true, HEAD},   // across the moved head's side
        {{10.3f, 0.4f, 0.0f}, true, BODY},   // across the body's side
        {{10.2f, 1.1f, 0.0f}, false, 0},     // where the head was
        {{10.0f, 3.0f, 0.0f}, false, 0},     // above everything
    };
    for (const Case& c : cases) {
        const Matrix box = Translation(c.centre.x, c.centre.y, c.centre.z);
        int32_t part = -1;
        EXPECT_EQ(collider.OverlapBox(&half, &box, &part), c.touches) << c.centre.x << ", " << c.centre.y;
        if (c.touches) {
            EXPECT_EQ(part, static_cast<int32_t>(c.part));
        }
    }
}

TEST_F(SkeletonColliderTest, PartKeysGiveAttachIdsAndFrames)
{
    EXPECT_EQ(collider.GetAttachId(HEAD), Vask::MakeSkeletonAttachId(0, 1));
    EXPECT_EQ(static_cast<uint32_t>(collider.GetAttachId(HEAD)), 0x00015343u);
    EXPECT_EQ(collider.GetAttachId(BODY), Vask::MakeSkeletonAttachId(0, 0));
    EXPECT_EQ(collider.GetAttachId(0x4C484E44), -1);  // 'LHND': no such part

    PoseHead(2.0f);
    Matrix frame;
    ASSERT_TRUE(collider.GetPartMatrix(HEAD, &frame));
    WorldTest::ExpectMatrixNear(frame, Translation(2, 0, 0), "head part");
    ASSERT_TRUE(collider.GetPartMatrix(BODY, &frame));
    WorldTest::ExpectMatrixNear(frame, Vask::MATRIX_IDENTITY, "body part");
    EXPECT_FALSE(collider.GetPartMatrix(0x4C484E44, &frame));

    // The node's attach frame of that id: the bone's pose (its bind place
    // one up, moved 2 along x) in the node's place.
    node.GetAttachMatrix(collider.GetAttachId(HEAD), &frame);
    ExpectTranslation(frame, 12, 1, 0, "head bone in the world");
    // A context the collider does not know names the whole node.
    SkeletonCollider stray;
    ASSERT_TRUE(stray.Bind(&node.m_Model, 0));
    Vask::SkeletonContext elsewhere;
    stray.m_pContext = &elsewhere;
    const int32_t strayId = stray.GetAttachId(HEAD);
    EXPECT_EQ(static_cast<uint32_t>(strayId) >> 24, 0xFFu);
    node.GetAttachMatrix(strayId, &frame);
    ExpectTranslation(frame, 10, 0, 0, "unknown context");
}

TEST_F(SkeletonColliderTest, ANodeHungOnABoneFollowsItThroughTheUpdatePass)
{
    WorldTest::TestWorld world;
    ModelNode load;
    world.RegisterNode(&node);
    world.RegisterNode(&load);
    node.SetAttachment(2, &collider, false);
    EXPECT_EQ(collider.m_pNode, &node);
    PoseHead(2.0f);
    node.AttachChild(&load, collider.GetAttachId(HEAD));
    load.m_LocalMatrix = Translation(0, 0.5f, 0);
    node.m_vPosition = Vec3{20, 0, 0};
    node.BuildLocalMatrix();
    node.m_dwFlags |= Vask::NODE_CHANGED;
    node.InvalidateTransform(true);
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    ExpectTranslation(load.GetWorldMatrix(), 22, 1.5f, 0, "load on the head");
    node.SetAttachment(2, nullptr, false);
    world.UnregisterNode(&load);
    world.UnregisterNode(&node);
}

}  // namespace
