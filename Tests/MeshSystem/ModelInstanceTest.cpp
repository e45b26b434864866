// Model instances: the layout of their matrices and masks, world matrices
// along the node hierarchy, inverses, skins and their ray-pixel masks, the
// skeleton contexts and the bindings the render manager draws skinned nodes
// with, node poses from tracks with and without hints, and the models an
// instance refuses.
#include "Animation/Skeleton.h"
#include "InstanceFixtures.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "RenderSystem/RenderManager.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vask;
using MeshTest::Bytes;

namespace {

void ExpectMatrixNear(const Matrix& a, const Matrix& b, float tolerance, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << what << ", element " << i;
}

Matrix Translation(float x, float y, float z)
{
    Matrix m;
    m.SetTranslationXYZ(x, y, z);
    return m;
}

class ModelInstanceTest : public MeshTest::ModelFileTest {};

TEST_F(ModelInstanceTest, WorldMatricesFollowTheHierarchyAndDisabledNodesKeepTheirs)
{
    const std::string skeleton = ChainSkeleton("chain.skel", "b", 2);
    Tools::ModelSource source;
    // A helper without parent or tracks would sit in model space: the root
    // is a mesh node placed by its own transform.
    Tools::NodeSource root = MeshTest::TriangleNode("root");
    root.position = Vec3{1, 2, 3};
    Tools::NodeSource child = MeshTest::HelperNode("child", 0);
    child.position = Vec3{0, 1, 0};
    Tools::NodeSource flat = MeshTest::TriangleNode("flat");
    flat.modelSpace = true;
    source.nodes = {root, child, flat, MeshTest::SkinnedNode("body", skeleton)};
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("tree.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(instance.GetNodeCount(), 4);
    EXPECT_TRUE(instance.HasMatrixBlock());
    EXPECT_EQ(instance.GetTransformMask(), 0x3u);
    EXPECT_EQ(instance.GetEnabledNodes(), 0xFFFFFFFFu);
    EXPECT_EQ(instance.GetSkin(), -1);
    ASSERT_EQ(instance.GetContextCount(), 1);
    EXPECT_EQ(instance.GetContext(0).m_iMeshIndex, 3);
    ExpectMatrixNear(instance.GetWorldMatrices()[0], Translation(1, 2, 3), 0.0f, "world from the file");
    ExpectMatrixNear(instance.GetLocalMatrices()[2], MATRIX_IDENTITY, 0.0f, "model-space local");

    instance.UpdateNodeMatrices(Translation(10, 0, 0));
    const Matrix* world = instance.GetWorldMatrices();
    ExpectMatrixNear(world[0], Translation(11, 2, 3), 1e-6f, "root");
    ExpectMatrixNear(world[1], Translation(11, 3, 3), 1e-6f, "child");
    ExpectMatrixNear(world[2], Translation(10, 0, 0), 0.0f, "model space");
    ExpectMatrixNear(world[3], Translation(10, 0, 0), 0.0f, "skinned");

    EXPECT_EQ(instance.EnableNodeByName("CHILD", false), 1);
    EXPECT_EQ(instance.EnableNodeByName("nothing", false), -1);
    instance.UpdateNodeMatrices(Translation(20, 0, 0));
    ExpectMatrixNear(world[0], Translation(21, 2, 3), 1e-6f, "root moved");
    ExpectMatrixNear(world[1], Translation(11, 3, 3), 1e-6f, "disabled child kept");

    // Inverses: the matrices move into a block of three thirds, the nodes
    // without a transform of their own share one inverse.
    instance.EnableNodeByName("child", true);
    instance.EnableInverseMatrices(true, false);
    world = instance.GetWorldMatrices();
    ExpectMatrixNear(world[0], Translation(21, 2, 3), 1e-6f, "world kept in the new block");
    instance.UpdateNodeMatrices(Translation(5, 0, 0));
    const Matrix* inverse = instance.GetInverseMatrices();
    ASSERT_NE(inverse, nullptr);
    ExpectMatrixNear(inverse[0], Translation(-6, -2, -3), 1e-6f, "root inverse");
    ExpectMatrixNear(inverse[1], Translation(-6, -3, -3), 1e-6f, "child inverse");
    ExpectMatrixNear(inverse[2], Translation(-5, 0, 0), 1e-6f, "shared inverse");
    EXPECT_EQ(std::memcmp(&inverse[2], &inverse[3], sizeof(Matrix)), 0);
    // Manual: kept, not updated.
    instance.EnableInverseMatrices(true, true);
    instance.UpdateNodeMatrices(Translation(7, 0, 0));
    ExpectMatrixNear(inverse[2], Translation(-5, 0, 0), 1e-6f, "manual inverse");
    instance.UpdateInverseMatrices();
    ExpectMatrixNear(inverse[2], Translation(-7, 0, 0), 1e-6f, "updated on request");

    instance.Unload();
    EXPECT_EQ(instance.GetLoadedModel(), nullptr);
    EXPECT_EQ(instance.GetWorldMatrices(), nullptr);
    EXPECT_EQ(instance.GetContextCount(), 0);
    EXPECT_EQ(instance.GetTransformMask(), 0u);
    EXPECT_EQ(instance.GetFlags(), 0u);
    EXPECT_FALSE(instance.HasMatrixBlock());
}

TEST_F(ModelInstanceTest, OneNodeModelNeedsNoMatrixBlockUntilInversesAreKept)
{
    Tools::ModelSource source;
    source.nodes = {MeshTest::TriangleNode("only")};
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("one.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_FALSE(instance.HasMatrixBlock());
    // Decals placed with the old matrices are let go when they move.
    DecalManager* decals = instance.GetDecalManagers().Add(new DecalManager);
    decals->Transform = instance.GetWorldMatrices();
    instance.EnableInverseMatrices(true, false);
    EXPECT_TRUE(instance.GetDecalManagers().IsEmpty());
    EXPECT_TRUE(instance.HasMatrixBlock());
    EXPECT_TRUE(instance.GetFlags() & INSTANCE_KEEP_INVERSES);
    instance.EnableInverseMatrices(false, false);
    EXPECT_EQ(instance.GetInverseMatrices(), nullptr);
    EXPECT_FALSE(instance.GetFlags() & INSTANCE_KEEP_INVERSES);
}

TEST_F(ModelInstanceTest, InstanceRefusesWhatItCannotShow)
{
    Tools::ModelSource wide;
    for (int i = 0; i < 33; ++i)
        wide.nodes.push_back(MeshTest::HelperNode("n" + std::to_string(i)));
    const std::string widePath = WriteModel("wide.smf", wide);
    wide.nodes.resize(32);
    const std::string fullPath = WriteModel("full.smf", wide);

    VaskTest::LogCapture log;
    ModelInstance instance;
    EXPECT_FALSE(instance.Load(folder.Path("missing.smf").c_str(), 0));
    EXPECT_EQ(instance.GetLoadedModel(), nullptr);
    // 33 nodes would share mask bits: refused rather than aliased.
    EXPECT_FALSE(instance.Load(widePath.c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(instance.GetLoadedModel(), nullptr);
    EXPECT_TRUE(log.Contains("has 33 nodes; a model instance shows at most 32"));
    EXPECT_TRUE(instance.Load(fullPath.c_str(), MODEL_LOAD_NO_BUFFERS));
    instance.EnableNode(31, false);
    EXPECT_EQ(instance.GetEnabledNodes(), 0x7FFFFFFFu);
}

// A skinned node draws with its own pose, by its ordinal among the model's
// skinned nodes: disabling one does not hand its pose to the next, and the
// nodes past the three poses an instance keeps draw in their bind pose.
TEST_F(ModelInstanceTest, SkinnedNodesDrawWithTheirOwnPoses)
{
    const std::string skeleton = ChainSkeleton("chain.skel", "b", 2);
    Tools::ModelSource source;
    source.nodes = {MeshTest::TriangleNode("plain")};
    for (const char* name : {"s0", "s1", "s2", "s3"})
        source.nodes.push_back(MeshTest::SkinnedNode(name, skeleton));
    VaskTest::LogCapture log;
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("four.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_TRUE(log.Contains("has 4 skinned nodes; those past the first 3 are drawn unskinned"));
    ASSERT_EQ(instance.GetContextCount(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(instance.GetContext(k).m_iMeshIndex, k + 1);
    EXPECT_EQ(instance.GetSkinBinding(3), nullptr);

    // Buffers the render manager stores but never follows.
    Model* model = instance.GetLoadedModel();
    for (int32_t n = 0; n < model->GetNodeCount(); ++n)
        model->GetNode(0, n)->m_pGroups[0].buffer =
            reinterpret_cast<RenderableBuffer*>(static_cast<uintptr_t>(0x1000 + 16 * n));
    instance.SetSkin(0, 0);
    instance.EnableNode(1, false);
    instance.UpdateNodeMatrices(MATRIX_IDENTITY);
    RenderManager manager(true);
    manager.Reset();
    RenderParams params;
    manager.AddMeshPart(&instance, &params, nullptr, 0);
    std::vector<const RenderItem*> items;
    for (int q = 0; q < QUEUE_COUNT; ++q)
        for (int32_t i = 0; i < manager.GetQueue(1u << q)->GetCount(); ++i)
            items.push_back(&manager.GetQueue(1u << q)->GetItem(i));
    ASSERT_EQ(items.size(), 4u);  // plain, s1, s2, s3
    auto bindingOf = [&](int32_t node) -> const RenderSkeletonContext* {
        for (const RenderItem* item : items)
            if (item->world == &instance.GetWorldMatrices()[node])
                return item->skinBinding;
        ADD_FAILURE() << "no item of node " << node;
        return nullptr;
    };
    EXPECT_EQ(bindingOf(0), nullptr);
    EXPECT_EQ(bindingOf(2), &instance.GetContext(1));
    EXPECT_EQ(bindingOf(3), &instance.GetContext(2));
    EXPECT_EQ(bindingOf(4), nullptr);
    for (int32_t n = 0; n < model->GetNodeCount(); ++n)
        model->GetNode(0, n)->m_pGroups[0].buffer = nullptr;
}

// A node linked to a bone rides it in the pose of that bone's context; a link
// to a skinned node past the contexts is not bound, with one warning.
TEST_F(ModelInstanceTest, BoneLinksFollowTheirBoneWithinTheContexts)
{
    const std::string skeleton = ChainSkeleton("chain.skel", "b", 2);
    Tools::ModelSource source;
    for (const char* name : {"s0", "s1", "s2", "s3"})
        source.nodes.push_back(MeshTest::SkinnedNode(name, skeleton));
    for (const char* link : {"s1:b01", "s3:b01"}) {
        Tools::NodeSource helper = MeshTest::HelperNode(link);
        helper.link = link;
        helper.position = Vec3{0, 0, 1};
        source.nodes.push_back(helper);
    }
    VaskTest::LogCapture log;
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("linked.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(log.Count("are not bound"), 1);

    // The shared skeleton posed with its root 5 along x.
    Skeleton* shared = instance.GetContext(1).m_pSkeleton;
    shared->GetBone(0).m_Position = Vec3{5, 0, 0};
    shared->GetBone(1).m_Position = Vec3{0, 1, 0};
    instance.AnimateNodes();
    ExpectMatrixNear(instance.GetLocalMatrices()[4], Translation(5, 1, 1), 1e-6f, "bound to s1's bone");
    ExpectMatrixNear(instance.GetLocalMatrices()[5], Translation(0, 0, 1), 0.0f, "past the contexts");
    Matrix bone;
    instance.GetBoneMatrix(1, 1, bone);
    ExpectMatrixNear(bone, Translation(5, 1, 0), 1e-6f, "bind times bone matrix");
    // Bound again on request, from the bone's current matrix.
    instance.BindNodesToBones();
    ExpectMatrixNear(instance.GetLocalMatrices()[4], Translation(10, 2, 1), 1e-6f, "bound twice");
}

TEST_F(ModelInstanceTest, SkinsAreClampedAndMarkTheirRayPixelNodes)
{
    MeshTest::TestSurfaces surfaces;
    surfaces.Add("glass");
    surfaces.textures["glass.dds"] = {"glass", 1};
    auto skin = [](const char* second) {
        return std::string("skin { material \"a\" { texture = \"diffuse\", \"wood.dds\"; } material \"b\" { texture = "
                           "\"diffuse\", \"") +
               second + "\"; } }\n";
    };
    Tools::ModelSource source;
    source.nodes = {MeshTest::TriangleNode("wood", 0), MeshTest::TriangleNode("pane", 1)};
    source.skins = MeshTest::TreeBytes("root {\n" + skin("wood.dds") + skin("wood.dds") + skin("glass.dds") + "}\n");
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("window.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    ASSERT_EQ(instance.GetLoadedModel()->GetSkinCount(), 3);

    struct Case {
        int32_t asked;
        int32_t skin;
        uint32_t rayPixel;
    };
    for (const Case& c : {Case{1, 1, 0u}, Case{7, 2, 0x2u}, Case{-5, 2, 0x2u}, Case{0, 0, 0u}}) {
        instance.SetSkin(c.asked, 0);
        EXPECT_EQ(instance.GetSkin(), c.skin) << c.asked;
        EXPECT_EQ(instance.GetRayPixelNodes(), c.rayPixel) << c.asked;
    }

    // A one-node model marks its node whatever material is the ray-pixel one.
    Tools::ModelSource single;
    single.nodes = {MeshTest::TriangleNode("wood", 0)};
    single.skins = MeshTest::TreeBytes("root {\n" + skin("glass.dds") + "}\n");
    ModelInstance one;
    ASSERT_TRUE(one.Load(WriteModel("single.smf", single).c_str(), MODEL_LOAD_NO_BUFFERS));
    one.SetSkin(0, 0);
    EXPECT_EQ(one.GetRayPixelNodes(), 1u);
}

TEST_F(ModelInstanceTest, TrackCountSizesTheHintArray)
{
    Tools::ModelSource source;
    source.nodes = {MeshTest::SkinnedNode("twenty", ChainSkeleton("a.skel", "a", 20)),
                    MeshTest::SkinnedNode("thirty", ChainSkeleton("b.skel", "b", 30))};
    Tools::NodeSource door = MeshTest::HelperNode("door");
    door.rotationTrack = MeshTest::TrackBytes(MeshTest::QuatTrack(1, {{0, 0, 0, 0, 1}, {10, 0, 1, 0, 0}}));
    door.positionTrack = MeshTest::TrackBytes(MeshTest::PointTrack({{0, 0, 0, 0}, {10, 4, 0, 0}}));
    source.nodes.push_back(door);
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("tracks.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(instance.CountAnimationTracks(), 2 * 20 + 2 * 30 + 2);
}

// A node's pose at a time is the same from fresh key searches, from a hint
// array and from one node's hint record; the hints move to the segment.
TEST_F(ModelInstanceTest, NodePosesAtATimeAgreeWithAndWithoutHints)
{
    Tools::ModelSource source;
    Tools::NodeSource door = MeshTest::HelperNode("door");
    const float s = std::sqrt(0.5f);
    door.rotationTrack =
        MeshTest::TrackBytes(MeshTest::QuatTrack(1, {{0, 0, 0, 0, 1}, {10, 0, s, 0, s}, {20, 0, 1, 0, 0}}));
    door.positionTrack = MeshTest::TrackBytes(MeshTest::PointTrack({{0, 0, 0, 0}, {10, 4, 0, 0}, {20, 8, 0, 0}}));
    source.nodes = {MeshTest::HelperNode("base"), door};
    ModelInstance instance;
    ASSERT_TRUE(instance.Load(WriteModel("door.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
    ASSERT_EQ(instance.CountAnimationTracks(), 2);

    instance.AnimateNodesAt(15.0f);
    const Matrix fresh = instance.GetLocalMatrices()[1];
    EXPECT_NEAR(fresh.m[12], 6.0f, 1e-5f);
    // Three quarters of a half turn about y.
    EXPECT_NEAR(fresh.m[0], std::cos(3.14159265f * 0.75f), 1e-5f);

    uint16_t hints[2] = {0xFFFF, 0xFFFF};
    instance.AnimateNodesWithHints(15.0f, hints);
    ExpectMatrixNear(instance.GetLocalMatrices()[1], fresh, 0.0f, "hinted");
    EXPECT_EQ(hints[0], 1);
    EXPECT_EQ(hints[1], 1);
    instance.AnimateNodesWithHints(15.0f, hints);
    ExpectMatrixNear(instance.GetLocalMatrices()[1], fresh, 0.0f, "from the stored hints");

    NodeKeyHints record;
    instance.AnimateNode(1, 15.0f, false, &record);
    ExpectMatrixNear(instance.GetLocalMatrices()[1], fresh, 0.0f, "one node");
    EXPECT_EQ(record.rotation, 1);
    EXPECT_EQ(record.position, 1);
    EXPECT_EQ(record.scale, -1);

    // Only the skeletons asked for: the node keeps its pose.
    instance.AnimateNodesSelected(5.0f, ANIMATE_SKELETONS);
    ExpectMatrixNear(instance.GetLocalMatrices()[1], fresh, 0.0f, "nodes not asked for");

    // The per-frame form takes the node's pose fields (what a blend wrote).
    Mesh* node = instance.GetLoadedModel()->GetNode(0, 1);
    node->m_fBlendWeight = 1.0f;
    const Vec3 rest = node->m_Position;
    node->m_Position = Vec3{0, 0, 9};
    instance.AnimateNodes();
    EXPECT_EQ(instance.GetLocalMatrices()[1].m[14], 9.0f);
    node->m_Position = rest;
    instance.ResetAnimation();
    EXPECT_EQ(node->m_fBlendWeight, 0.0f);
}

}  // namespace
