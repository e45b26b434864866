// Model nodes: their model and box, the world box against the eight
// corners, the update and the model nodes that ride on them, attach points,
// tints, view distances, shadow settings and volumes, and the save record.
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ShadowVolume.h"
#include "ModelNodeFixtures.h"
#include "TestLogCapture.h"
#include "World/ModelNode.h"
#include "WorldTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vask::BoundingBox;
using Vask::Matrix;
using Vask::ModelNode;
using Vask::Vec3;
using WorldTest::ExpectTranslation;
using WorldTest::Translation;

class CountingListener : public Vask::NodeListener {
public:
    void OnNode(Vask::Node* node) override
    {
        ++calls;
        last = node;
    }
    int calls = 0;
    Vask::Node* last = nullptr;
};

void PlaceAt(Vask::Node& node, float x, float y, float z)
{
    node.m_vPosition = Vec3{x, y, z};
    node.BuildLocalMatrix();
    node.m_dwFlags |= Vask::NODE_CHANGED;
}

class ModelNodeTest : public WorldTest::ModelNodeFileTest {};

TEST_F(ModelNodeTest, ModelBoxAndAttachPoints)
{
    ModelNode node;
    EXPECT_EQ(node.m_iKind, Vask::NODE_KIND_MODEL);
    EXPECT_EQ(node.FindAttachPoint("mount"), -1);
    const BoundingBox own{{-5, -5, -5}, {5, 5, 5}};
    node.SetBounds(&own);
    node.SetBounds(nullptr);  // no model: the box stays
    EXPECT_EQ(node.m_LocalBounds.max.x, 5.0f);

    {
        VaskTest::LogCapture log;
        EXPECT_FALSE(node.SetModel(folder.Path("missing.smf").c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    }
    EXPECT_EQ(node.m_LocalBounds.min.y, -5.0f);

    ASSERT_TRUE(node.SetModel(RigModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(node.m_LocalBounds.min.z, -2.0f);
    EXPECT_EQ(node.m_LocalBounds.max.y, 3.0f);
    EXPECT_EQ(node.FindAttachPoint("MOUNT"), 1);
    EXPECT_EQ(node.FindAttachPoint("nothing"), -1);
    node.SetBounds(&own);
    EXPECT_EQ(node.m_LocalBounds.max.x, 5.0f);
    node.SetBounds(nullptr);
    EXPECT_EQ(node.m_LocalBounds.max.x, 1.0f);
}

// The world box of a placement holds the eight placed corners of the local
// box and no more.
TEST(ModelNodeBoundsTest, BoxOfEveryPlacementIsThatOfItsEightCorners)
{
    struct Case {
        const char* name;
        Vec3 axis;
        float angle;
        Vec3 scale;
        Vec3 position;
    };
    const Case cases[] = {
        {"identity", {0, 1, 0}, 0.0f, {1, 1, 1}, {0, 0, 0}},
        {"moved", {0, 1, 0}, 0.0f, {1, 1, 1}, {3, -2, 7}},
        {"turned about y", {0, 1, 0}, 0.5f, {1, 1, 1}, {1, 2, 3}},
        {"tilted and stretched", {0.6f, 0.8f, 0}, 2.0f, {2, 0.5f, 3}, {-4, 0, 1}},
        {"mirrored", {0, 0, 1}, -1.2f, {-1, 2, 1}, {0, 5, 0}},
    };
    const BoundingBox local{{-1, 0, -2}, {1, 3, 2}};
    for (const Case& c : cases) {
        ModelNode node;
        node.m_LocalBounds = local;
        node.m_qRotation.FromAxisAngle(c.angle, c.axis);
        node.m_vScale = c.scale;
        node.m_vPosition = c.position;
        node.BuildLocalMatrix();
        Vec3 low{1e30f, 1e30f, 1e30f};
        Vec3 high{-1e30f, -1e30f, -1e30f};
        for (int k = 0; k < 8; ++k) {
            const Vec3 corner{(k & 1) ? local.max.x : local.min.x, (k & 2) ? local.max.y : local.min.y,
                              (k & 4) ? local.max.z : local.min.z};
            const Vec3 p = node.m_LocalMatrix.TransformPoint(corner);
            for (int j = 0; j < 3; ++j) {
                low[j] = std::min(low[j], p[j]);
                high[j] = std::max(high[j], p[j]);
            }
        }
        const BoundingBox* box = node.GetBounds(nullptr);
        ASSERT_EQ(box, &node.m_Bounds);
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(box->min[j], low[j], 1e-5f) << c.name << " axis " << j;
            EXPECT_NEAR(box->max[j], high[j], 1e-5f) << c.name << " axis " << j;
        }
        // The same box from the update, and from a placement given.
        node.m_Bounds = BoundingBox{};
        node.m_dwFlags |= Vask::NODE_CHANGED;
        node.Update(3);
        EXPECT_NEAR(node.m_Bounds.max.y, high.y, 1e-5f) << c.name;
        const Matrix moved = Translation(100, 0, 0);
        EXPECT_NEAR(node.GetBounds(&moved)->min.x, 99.0f, 1e-5f) << c.name;
    }
}

// A parent with the rig at x = 5 and model nodes riding on it: on "mount",
// on its whole node, on nothing, hidden, and on "side" while side is
// disabled in the parent's mask.
class AttachedModelNodeTest : public ModelNodeTest {
protected:
    void SetUp() override
    {
        ModelNodeTest::SetUp();
        ASSERT_TRUE(parent.SetModel(RigModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
        PlaceAt(parent, 5, 0, 0);
        parent.Attach(1, &onMount);
        parent.Attach(Vask::MODEL_ATTACH_WHOLE_NODE, &whole);
        parent.Attach(Vask::MODEL_ATTACH_NONE, &none);
        parent.Attach(1, &hidden);
        parent.Attach(2, &onSide);
        hidden.SetHidden(true);
        parent.m_Model.EnableNode(2, false);
        onMount.Attach(Vask::MODEL_ATTACH_WHOLE_NODE, &rider);
        const std::vector<ModelNode*> riders = All();
        for (size_t i = 0; i < riders.size(); ++i)
            riders[i]->AddListener(Vask::NODE_LISTENERS_MOVE, &listeners[i]);
        parent.AddListener(Vask::NODE_LISTENERS_MOVE, &parentListener);
    }

    // The cache lets go of every model at the end: the parent's goes first.
    void TearDown() override
    {
        parent.m_Model.Unload();
        ModelNodeTest::TearDown();
    }

    std::vector<ModelNode*> All() { return {&onMount, &whole, &none, &hidden, &onSide, &rider}; }

    std::vector<ModelNode*> Attached(const ModelNode& node)
    {
        std::vector<ModelNode*> list;
        for (ModelNode* c = node.GetFirstAttached(); c; c = c->GetNextAttached())
            list.push_back(c);
        return list;
    }

    ModelNode onMount, whole, none, hidden, onSide, rider;
    CountingListener listeners[6];  // in the order of All()
    CountingListener parentListener;
    ModelNode parent;
};

TEST_F(AttachedModelNodeTest, RidersTakeTheirNodesPlaceAndAreTold)
{
    EXPECT_EQ(Attached(parent), (std::vector<ModelNode*>{&onMount, &whole, &none, &hidden, &onSide}));
    parent.Update(3);

    ExpectTranslation(parent.m_Model.GetWorldMatrices()[1], 5, 2, 0, "parent's mount");
    ExpectTranslation(onMount.m_LocalMatrix, 5, 2, 0, "on mount");
    ExpectTranslation(whole.m_LocalMatrix, 5, 0, 0, "on the whole node");
    ExpectTranslation(rider.m_LocalMatrix, 5, 2, 0, "riding on the rider");
    for (ModelNode* still : {&none, &hidden, &onSide})
        ExpectTranslation(still->m_LocalMatrix, 0, 0, 0, "not moved");
    const int expectedCalls[6] = {1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(listeners[i].calls, expectedCalls[i]) << "model node " << i;
        if (expectedCalls[i]) {
            EXPECT_EQ(listeners[i].last, All()[static_cast<size_t>(i)]);
        }
    }
    EXPECT_EQ(parentListener.calls, 1);
    EXPECT_EQ(parent.m_dwFlags & Vask::NODE_CHANGED, 0u);
    EXPECT_NEAR(parent.m_Bounds.min.x, 4.0f, 1e-6f);

    // Once side is enabled again, its rider follows.
    parent.m_Model.EnableNode(2, true);
    parent.m_dwFlags |= Vask::NODE_CHANGED;
    parent.Update(3);
    ExpectTranslation(onSide.m_LocalMatrix, 6, 0, 0, "on side");
}

TEST_F(AttachedModelNodeTest, UpdateRunsOnlyForAChangedNodeAndItsFlagBitsSelectTheParts)
{
    parent.m_dwFlags &= ~Vask::NODE_CHANGED;
    parent.Update(3);
    EXPECT_EQ(parentListener.calls, 0);
    EXPECT_EQ(listeners[0].calls, 0);

    // Without bit 1 the box is left; without model matrices the riders are.
    parent.m_dwFlags |= Vask::NODE_CHANGED;
    parent.m_bUpdateModelMatrices = false;
    parent.Update(2);
    EXPECT_EQ(parentListener.calls, 1);
    EXPECT_EQ(listeners[0].calls, 0);
    ExpectTranslation(parent.m_Model.GetWorldMatrices()[1], 0, 2, 0, "matrices as loaded");
    EXPECT_EQ(parent.m_Bounds.max.x, 0.0f);

    // Actors pose their model themselves and then place the riders.
    parent.UpdateNodeMatrices();
    ExpectTranslation(onMount.m_LocalMatrix, 5, 2, 0, "placed by UpdateNodeMatrices");
    EXPECT_EQ(listeners[0].calls, 1);
    EXPECT_EQ(parentListener.calls, 1);
}

TEST_F(AttachedModelNodeTest, AttachIndicesOutsideTheModelAreRefused)
{
    struct Case {
        int32_t index;
        bool withModel;
        bool accepted;
    };
    const Case cases[] = {
        {0, true, true},      {2, true, true},          {-2, true, true},    {-3, true, true},
        {3, true, false},     {100, true, false},       {-1, true, false},   {-4, true, false},
        {INT_MIN, true, false}, {0, false, false},      {-2, false, true},   {-3, false, true},
    };
    ModelNode bare;
    for (const Case& c : cases) {
        ModelNode child;
        ModelNode& target = c.withModel ? parent : bare;
        target.Attach(c.index, &child);
        EXPECT_EQ(child.GetParentModelNode() == &target, c.accepted) << c.index << (c.withModel ? "" : " bare");
        if (c.accepted) {
            EXPECT_EQ(child.GetAttachIndex(), c.index);
        }
        child.Detach();
    }
    // The refused ones left no trace.
    EXPECT_EQ(Attached(parent).size(), 5u);
    EXPECT_EQ(bare.GetFirstAttached(), nullptr);

    // A model of one node in place of the rig: the riders on nodes it lacks
    // stay where they are.
    Vask::Tools::ModelSource single;
    single.nodes = {MeshTest::TriangleNode("base")};
    ASSERT_TRUE(parent.SetModel(WriteModel("single.smf", single).c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    parent.m_dwFlags |= Vask::NODE_CHANGED;
    parent.Update(3);
    ExpectTranslation(whole.m_LocalMatrix, 5, 0, 0, "on the whole node");
    ExpectTranslation(onMount.m_LocalMatrix, 0, 0, 0, "on a node the model lacks");
    EXPECT_EQ(listeners[0].calls, 0);
}

TEST_F(AttachedModelNodeTest, ListsStayWholeThroughDetachReattachAndDestruction)
{
    // From the middle, the head and the tail.
    hidden.Detach();
    EXPECT_EQ(Attached(parent), (std::vector<ModelNode*>{&onMount, &whole, &none, &onSide}));
    onMount.Detach();
    onSide.Detach();
    EXPECT_EQ(Attached(parent), (std::vector<ModelNode*>{&whole, &none}));
    EXPECT_EQ(onSide.GetParentModelNode(), nullptr);
    onSide.Detach();  // not attached: nothing

    // Attached elsewhere, a node leaves its old list first.
    ModelNode other;
    other.Attach(Vask::MODEL_ATTACH_WHOLE_NODE, &whole);
    EXPECT_EQ(Attached(parent), std::vector<ModelNode*>{&none});
    EXPECT_EQ(Attached(other), std::vector<ModelNode*>{&whole});

    // A model node never rides on itself or below itself.
    {
        VaskTest::LogCapture log;
        whole.Attach(Vask::MODEL_ATTACH_WHOLE_NODE, &other);
        whole.Attach(Vask::MODEL_ATTACH_WHOLE_NODE, &whole);
        EXPECT_TRUE(log.Contains("WARNING: ModelNode::Attach() -> model node <0x"));
    }
    EXPECT_EQ(other.GetParentModelNode(), nullptr);
    EXPECT_EQ(whole.GetFirstAttached(), nullptr);

    // A model node that goes leaves both its lists.
    auto carrier = std::make_unique<ModelNode>();
    auto load = std::make_unique<ModelNode>();
    parent.Attach(Vask::MODEL_ATTACH_NONE, carrier.get());
    carrier->Attach(Vask::MODEL_ATTACH_WHOLE_NODE, load.get());
    carrier.reset();
    EXPECT_EQ(Attached(parent), std::vector<ModelNode*>{&none});
    EXPECT_EQ(load->GetParentModelNode(), nullptr);
    parent.m_dwFlags |= Vask::NODE_CHANGED;
    parent.Update(3);
}

TEST_F(ModelNodeTest, AttachMatrixIsTheWorldMatrixUnlessABoneIsNamed)
{
    ModelNode holder;
    PlaceAt(holder, 0, 0, 4);
    ModelNode node;
    ASSERT_TRUE(node.SetModel(RigModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    PlaceAt(node, 1, 0, 0);
    holder.AttachChild(&node, -1);
    node.Update(3);
    ExpectTranslation(node.GetWorldMatrix(), 1, 0, 4, "world");
    // No skeleton in the rig: a node index and a skeleton id alike give the
    // world matrix, not the local one.
    for (int32_t id : {1, 2, -1, Vask::MakeSkeletonAttachId(0, 0), Vask::MakeSkeletonAttachId(255, 3)}) {
        Matrix out;
        node.GetAttachMatrix(id, &out);
        ExpectTranslation(out, 1, 0, 4, "attach matrix");
    }
    EXPECT_TRUE(Vask::IsSkeletonAttachId(Vask::MakeSkeletonAttachId(255, 3)));
    EXPECT_EQ(static_cast<uint32_t>(Vask::MakeSkeletonAttachId(2, 7)), 0x02075343u);
}

TEST(ModelNodeTintTest, EachColourByteStepsTowardsItsTargetAndStopsThere)
{
    struct Case {
        uint32_t tint;
        uint32_t target;
        float t;
        uint32_t expected;
    };
    const Case cases[] = {
        // t = 0 still moves one step per differing byte; alpha stays.
        {0xFF808080, 0x00FF0010, 0.0f, 0xFF817F7F},
        // trunc(0.5 * 100 + 1) = 51 up, trunc(0.5 * -100 - 1) = -51 down,
        // trunc(0.5 * 10 + 1) = 6 up.
        {0x80006432, 0x8064003C, 0.5f, 0x80333138},
        // A step that would pass the target stops at it.
        {0x10101010, 0x20FF0000, 1.0f, 0x10FF0000},
        {0x10101010, 0x20FF0000, 7.0f, 0x10FF0000},
        // A negative rate does not carry a byte away from its target.
        {0x00405060, 0x00FF0000, -3.0f, 0x00405060},
        {0x12345678, 0xFF345678, 0.3f, 0x12345678},
        // No rate, no move.
        {0x00808080, 0x00818181, NAN, 0x00808080},
    };
    for (const Case& c : cases) {
        ModelNode node;
        node.m_dwTint = c.tint;
        node.m_dwTargetTint = c.target;
        node.UpdateTint(c.t);
        EXPECT_EQ(node.m_dwTint, c.expected) << std::hex << c.tint << " -> " << c.target << " at " << c.t;
    }
}

TEST(ModelNodeDistanceTest, DistancesAreKeptSquaredAndTinyOnesSwitchTheTestOff)
{
    struct Case {
        float distance;
        bool on;
        float squared;
    };
    const Case cases[] = {{10.0f, true, 100.0f}, {0.00009f, false, 0.0f}, {0.0f, false, 0.0f},
                          {-20.0f, false, 0.0f}, {2000.0f, true, 4.0e6f}};
    for (const Case& c : cases) {
        ModelNode node;
        node.SetViewDistance(c.distance);
        node.SetFarDistance(c.distance);
        EXPECT_EQ((node.m_dwModelFlags & Vask::MODEL_NODE_VIEW_DISTANCE) != 0, c.on) << c.distance;
        EXPECT_EQ((node.m_dwModelFlags & Vask::MODEL_NODE_FAR_DISTANCE) != 0, c.on) << c.distance;
        if (c.on) {
            EXPECT_EQ(node.m_fViewDistanceSq, c.squared);
            EXPECT_EQ(node.m_fFarDistanceSq, c.squared);
        }
    }
    // Off again keeps the other flags.
    ModelNode node;
    node.SetViewDistance(10.0f);
    node.SetViewDistance(0.0f);
    EXPECT_EQ(node.m_dwModelFlags, Vask::MODEL_NODE_DEFAULT_FLAGS);
}

TEST(ModelNodeWorldTest, ShadowModeRenderLinkAndChildrenReachTheWorld)
{
    WorldTest::TestWorld world;
    ModelNode node;
    node.SetShadowMode(1);  // in no world: kept only
    world.RegisterNode(&node);
    node.SetShadowMode(1);
    node.SetShadowMode(2);
    ASSERT_EQ(world.nodeUpdates.size(), 1u);
    EXPECT_EQ(world.nodeUpdates[0].second, Vask::WORLD_NODE_SHADOW_CHANGED);
    EXPECT_EQ(node.m_dwShadowMode, 2u);

    node.SetRenderLink(0x1234);
    EXPECT_EQ(node.m_iAttachPoint, 0x1234);
    EXPECT_TRUE(node.m_dwModelFlags & Vask::MODEL_NODE_RENDER_LINK);
    node.SetRenderLink(0);
    EXPECT_EQ(node.m_iAttachPoint, -1);
    EXPECT_FALSE(node.m_dwModelFlags & Vask::MODEL_NODE_RENDER_LINK);

    Vask::Node a, b;
    node.AttachChild(&a, -1);
    node.AttachChild(&b, -1);
    world.RegisterNode(&a);
    world.RegisterNode(&b);
    node.InvalidateChildren();
    for (Vask::Node* child : {&a, &b})
        EXPECT_EQ(child->m_dwFlags & (Vask::NODE_CHANGED | Vask::NODE_MOVED | Vask::NODE_DIRTY_QUEUED),
                  Vask::NODE_CHANGED | Vask::NODE_MOVED | Vask::NODE_DIRTY_QUEUED);
    // The first child queues the parent; the second, below a marked parent,
    // is queued itself.
    std::vector<Vask::Node*> queued;
    for (const Vask::NodeLink* link = world.GetDirtyNodes().Head(); link; link = link->m_pNext)
        queued.push_back(link->m_pOwner);
    EXPECT_EQ(queued, (std::vector<Vask::Node*>{&node, &b}));
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    for (Vask::Node* n : {static_cast<Vask::Node*>(&node), &a, &b})
        world.UnregisterNode(n);
}

// ---------------------------------------------------------------------------
// Shadow volumes

class ModelNodeShadowTest : public ModelNodeTest {
protected:
    // "lit" (a box, no volume in the file), "flat" (a triangle that casts
    // none), "tag" (a helper) and "big" (a box scaled by 2 at x = 1).
    std::string ShadowModel()
    {
        Vask::Tools::ModelSource source;
        Vask::Tools::NodeSource flat = MeshTest::TriangleNode("flat");
        flat.fileFlag = true;
        Vask::Tools::NodeSource big = WorldTest::BoxNode("big", Vec3{-1, -1, -1}, Vec3{1, 1, 1});
        big.scale = Vec3{2, 2, 2};
        big.position = Vec3{1, 0, 0};
        source.nodes = {WorldTest::BoxNode("lit", Vec3{-1, -1, -1}, Vec3{1, 1, 1}), flat,
                        MeshTest::HelperNode("tag"), big};
        return WriteModel("shadows.smf", source);
    }
};

TEST_F(ModelNodeShadowTest, OneInstancePerCastingMeshFollowingTheNodeMask)
{
    ModelNode node;
    EXPECT_FALSE(node.EnableShadowVolumes(true));  // no model
    EXPECT_TRUE(node.EnableShadowVolumes(false));
    ASSERT_TRUE(node.SetModel(ShadowModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    {
        VaskTest::LogCapture log;
        ASSERT_TRUE(node.EnableShadowVolumes(true));
        EXPECT_TRUE(log.Contains("WARNING: Shadow volume not defined for mesh <lit,"));
        EXPECT_TRUE(log.Contains("WARNING: Shadow volume not defined for mesh <big,"));
        EXPECT_FALSE(log.Contains("<flat,"));
        EXPECT_FALSE(log.Contains("<tag,"));
    }
    ASSERT_EQ(node.GetShadowVolumeCount(), 4);
    const Vask::ShadowVolumeInstance* instances = node.GetShadowVolumes();
    const int32_t shownAndFollowing = Vask::SHADOW_INSTANCE_SHOWN | Vask::SHADOW_INSTANCE_FOLLOW_MASK;
    const int32_t expected[4] = {shownAndFollowing, 0, 0, shownAndFollowing};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(instances[i].m_iFlags, expected[i]) << "mesh " << i;
    EXPECT_NE(node.m_Model.GetLoadedModel()->GetNode(0, 0)->m_pShadowVolume, nullptr);

    // A disabled node's volume is not shown and not rebuilt.
    node.m_Model.EnableNode(3, false);
    node.UpdateShadowVolumeFlags();
    EXPECT_EQ(instances[3].m_iFlags, Vask::SHADOW_INSTANCE_FOLLOW_MASK);
    PlaceAt(node, 1, 0, 0);
    node.Update(3);
    node.UpdateShadowVolumes(Vec3{5, 5, 5}, 10.0f, nullptr);
    EXPECT_EQ(instances[0].m_Light.x, 4.0f);
    EXPECT_EQ(instances[0].m_Light.y, 5.0f);
    EXPECT_EQ(instances[0].m_fExtrusion, 10.0f);
    EXPECT_EQ(instances[3].m_fExtrusion, 0.0f);

    // The scaled mesh takes the light in its own space and the range in its
    // units; an override replaces the range.
    node.m_Model.EnableNode(3, true);
    node.UpdateShadowVolumeFlags();
    node.m_dwFlags |= Vask::NODE_CHANGED;
    node.Update(3);
    const float range = 30.0f;
    node.UpdateShadowVolumes(Vec3{5, 5, 5}, 10.0f, &range);
    EXPECT_EQ(instances[0].m_fExtrusion, 30.0f);
    EXPECT_EQ(instances[3].m_fExtrusion, 15.0f);
    EXPECT_NEAR(instances[3].m_Light.x, 1.5f, 1e-6f);
    EXPECT_NEAR(instances[3].m_Light.y, 2.5f, 1e-6f);

    EXPECT_TRUE(node.EnableShadowVolumes(false));
    EXPECT_EQ(node.GetShadowVolumeCount(), 0);
    EXPECT_EQ(node.GetShadowVolumes(), nullptr);

    // A new model takes the instances of the old one's volumes away.
    ASSERT_TRUE(node.EnableShadowVolumes(true));
    ASSERT_TRUE(node.SetModel(RigModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(node.GetShadowVolumeCount(), 0);
    node.UpdateShadowVolumes(Vec3{5, 5, 5}, 10.0f, nullptr);
}

TEST_F(ModelNodeShadowTest, AModelWithoutCastingMeshesGetsNoInstances)
{
    Vask::Tools::ModelSource source;
    Vask::Tools::NodeSource flat = MeshTest::TriangleNode("flat");
    flat.fileFlag = true;
    source.nodes = {flat, MeshTest::HelperNode("tag")};
    ModelNode node;
    ASSERT_TRUE(node.SetModel(WriteModel("flat.smf", source).c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    EXPECT_FALSE(node.EnableShadowVolumes(true));
    EXPECT_EQ(node.GetShadowVolumes(), nullptr);
    EXPECT_EQ(node.GetShadowVolumeCount(), 0);
}

TEST_F(ModelNodeShadowTest, ResetPutsEveryDefaultBack)
{
    ModelNode node;
    ModelNode child;
    ASSERT_TRUE(node.SetModel(ShadowModel().c_str(), Vask::MODEL_LOAD_NO_BUFFERS));
    {
        VaskTest::LogCapture log;
        ASSERT_TRUE(node.EnableShadowVolumes(true));
    }
    node.Attach(Vask::MODEL_ATTACH_WHOLE_NODE, &child);
    node.SetViewDistance(5.0f);
    node.m_dwTint = 0x01020304;
    node.m_bUpdateModelMatrices = false;
    node.m_iShadowId = 9;
    node.SetUserFlag(true);
    node.Reset();
    // The child's link is cleared by hand: a reset does not unlink.
    child.Detach();

    EXPECT_EQ(node.m_iKind, Vask::NODE_KIND_MODEL);
    EXPECT_EQ(node.m_Model.GetLoadedModel(), nullptr);
    EXPECT_EQ(node.GetShadowVolumeCount(), 0);
    EXPECT_EQ(node.GetFirstAttached(), nullptr);
    EXPECT_EQ(node.m_dwModelFlags, Vask::MODEL_NODE_DEFAULT_FLAGS);
    EXPECT_EQ(node.m_dwTint, Vask::MODEL_NODE_DEFAULT_TINT);
    EXPECT_TRUE(node.m_bUpdateModelMatrices);
    EXPECT_EQ(node.m_iShadowId, -1);
    EXPECT_EQ(node.m_fShadowLength, 50.0f);
    EXPECT_EQ(node.m_fRenderValue2, 1.0f);
    EXPECT_EQ(node.m_dwFlags, 0u);
    EXPECT_EQ(node.GetAttachIndex(), -1);
}

// ---------------------------------------------------------------------------
// Save record

// The model-node part of a record made by hand, after the plain node record:
// version 100, model matrices off, second flag on, shadow mode 2, value 7,
// id -1, length 50, camera distance -1, render values 0.5 and 1, view
// distance 100, far distance 0, far 1, tint FF102030, target FF808080,
// flags 0x12.
const char* const MODEL_NODE_TAIL =
    "64 00 01"
    " 02 00 00 00  07 00 00 00  FF FF FF FF"
    " 00 00 48 42  00 00 80 BF  00 00 00 3F  00 00 80 3F  00 00 C8 42  00 00 00 00"
    " 01"
    " 30 20 10 FF  80 80 80 FF  12 00 00 00";

void MakeSavedModelNode(ModelNode& node)
{
    WorldTest::MakePlainNode(node);
    node.m_bUpdateModelMatrices = false;
    node.m_bSecondFlag = true;
    node.m_dwShadowMode = 2;
    node.m_dwShadowValue = 7;
    node.m_fRenderValue1 = 0.5f;
    node.SetViewDistance(10.0f);
    node.m_byFar = 1;
    node.m_dwTint = 0xFF102030;
}

std::string ModelNodeRecord()
{
    return WorldTest::HexBytes(WorldTest::PLAIN_NODE_RECORD) + WorldTest::HexBytes(MODEL_NODE_TAIL);
}

TEST(ModelNodeSaveTest, RecordMatchesTheHandMadeBytesAndLoadsBack)
{
    ModelNode node;
    MakeSavedModelNode(node);
    const std::string expected = ModelNodeRecord();
    ASSERT_EQ(expected.size(), 262u);
    EXPECT_EQ(WorldTest::SavedBytes([&](Vask::StreamWriter& w) { EXPECT_TRUE(node.Save(&w)); }), expected);

    ModelNode loaded;
    ASSERT_TRUE(WorldTest::LoadFromBytes(expected, [&](Vask::StreamReader& r) { return loaded.Load(&r); }));
    EXPECT_EQ(std::memcmp(&loaded.m_LocalMatrix, &node.m_LocalMatrix, sizeof(Matrix)), 0);
    EXPECT_EQ(loaded.m_dwFlags, Vask::NODE_USER_FLAG);
    EXPECT_FALSE(loaded.m_bUpdateModelMatrices);
    EXPECT_TRUE(loaded.m_bSecondFlag);
    EXPECT_EQ(loaded.m_dwShadowMode, 2u);
    EXPECT_EQ(loaded.m_dwShadowValue, 7u);
    EXPECT_EQ(loaded.m_iShadowId, -1);
    EXPECT_EQ(loaded.m_fShadowLength, 50.0f);
    EXPECT_EQ(loaded.m_fCameraDistanceSq, -1.0f);
    EXPECT_EQ(loaded.m_fRenderValue1, 0.5f);
    EXPECT_EQ(loaded.m_fRenderValue2, 1.0f);
    EXPECT_EQ(loaded.m_fViewDistanceSq, 100.0f);
    EXPECT_EQ(loaded.m_fFarDistanceSq, 0.0f);
    EXPECT_EQ(loaded.m_byFar, 1);
    EXPECT_EQ(loaded.m_dwTint, 0xFF102030u);
    EXPECT_EQ(loaded.m_dwTargetTint, 0xFF808080u);
    EXPECT_EQ(loaded.m_dwModelFlags, 0x12u);
}

TEST(ModelNodeSaveTest, WrongVersionsAndEveryCutRecordFail)
{
    const std::string record = ModelNodeRecord();
    std::vector<std::string> damaged;
    std::string nodeVersion = record;
    nodeVersion[0] = 99;
    std::string modelVersion = record;
    modelVersion[210] = 'c';
    damaged = {nodeVersion, modelVersion, record.substr(0, 100)};
    // Every cut inside the model node's own fields.
    for (size_t length = 210; length < record.size(); ++length)
        damaged.push_back(record.substr(0, length));
    for (const std::string& bytes : damaged) {
        ModelNode node;
        EXPECT_FALSE(WorldTest::LoadFromBytes(bytes, [&](Vask::StreamReader& r) { return node.Load(&r); }))
            << bytes.size() << " bytes";
    }
}

}  // namespace
