// Scene nodes: local matrices, attaching, attachments, listeners, shapes and
// the save record.
#include "Collision/Collision.h"
#include "Core/Stream.h"
#include "TestLogCapture.h"
#include "WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Vask::Matrix;
using Vask::Node;
using Vask::Vec3;
using WorldTest::ExpectVec;
using WorldTest::TestWorld;

// Compares the 16 elements one by one, so expected must hold at least 16 values, four per row. The
// tolerance absorbs the rounding that a quaternion built from sqrt(0.5) brings into the matrix.
void ExpectMatrixNear(const Matrix& actual, const std::vector<float>& expected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.m[i], expected[i], 1e-5f) << "element " << i;
}

// Vectors are rows here, so the position sits in the fourth row, elements 12 to 14.
Vec3 Translation(const Matrix& m)
{
    return Vec3{m.m[12], m.m[13], m.m[14]};
}

// Writing m_vPosition alone leaves the local matrix as it was; the rebuild carries the new
// position into it. Rotation and scale stay as the node has them.
void Place(Node& node, float x, float y, float z)
{
    node.m_vPosition = Vec3{x, y, z};
    node.BuildLocalMatrix();
}

TEST(NodeTest, LocalMatrixParts)
{
    // 90 degrees about y, scale (2, 3, 4), position (5, 6, 7).
    const float s = std::sqrt(0.5f);
    // The parts are bits: 1 takes the rotation, 2 the scale and 4 the position. So 5 is rotation
    // and position at unit scale, and 1 alone leaves the position at zero.
    struct Case {
        int32_t parts;
        std::vector<float> expected;
    };
    // The scale acts after the rotation, along the outer axes. The quarter turn sends the node's x
    // axis to -z, so the first row becomes (0, 0, -4) with the z scale of 4, not the x scale of 2.
    const Case cases[] = {
        {7, {0, 0, -4, 0, 0, 3, 0, 0, 2, 0, 0, 0, 5, 6, 7, 1}},
        {5, {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 5, 6, 7, 1}},
        {1, {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // A fresh node for each case, because a partial build can keep what the matrix held
        // before.
        Node node;
        node.m_qRotation = Vask::Quaternion{0.0f, s, 0.0f, s};
        node.m_vScale = Vec3{2.0f, 3.0f, 4.0f};
        node.m_vPosition = Vec3{5.0f, 6.0f, 7.0f};
        node.BuildLocalMatrixParts(c.parts);
        SCOPED_TRACE(c.parts);
        ExpectMatrixNear(node.m_LocalMatrix, c.expected);
    }

    // 4 moves the node and keeps its orientation and scale.
    Node node;
    node.m_qRotation = Vask::Quaternion{0.0f, s, 0.0f, s};
    node.m_vScale = Vec3{2.0f, 3.0f, 4.0f};
    node.BuildLocalMatrix();
    // The rotation member now disagrees with the matrix. The expected result still shows the
    // quarter turn, which proves that part 4 writes only the position row and does not read the
    // quaternion.
    node.m_qRotation = Vask::Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    node.m_vPosition = Vec3{-1.0f, -2.0f, -3.0f};
    node.BuildLocalMatrixParts(4);
    ExpectMatrixNear(node.m_LocalMatrix, {0, 0, -4, 0, 0, 3, 0, 0, 2, 0, 0, 0, -1, -2, -3, 1});
}

TEST(NodeTest, AttachingToTheWholeParentKeepsTheLocalOffset)
{
    Node parent, child;
    Place(parent, 10.0f, 0.0f, 0.0f);
    Place(child, 1.0f, 2.0f, 3.0f);
    // Attach point -1 stands for the parent as a whole. The local matrix is then read relative to
    // the parent, so the child moves in the world from x = 1 to 10 + 1 = 11.
    parent.AttachChild(&child, -1);
    EXPECT_EQ(child.GetParent(), &parent);
    EXPECT_EQ(parent.GetFirstChild(), &child);
    ExpectVec(Translation(child.m_LocalMatrix), 1.0f, 2.0f, 3.0f);
    ExpectVec(child.GetWorldPosition(), 11.0f, 2.0f, 3.0f);

    child.Detach();
    EXPECT_EQ(child.GetParent(), nullptr);
    EXPECT_FALSE(parent.HasChildren());
    // Without a parent the untouched local matrix is the world placement again, so x returns from
    // 11 to 1.
    ExpectVec(child.GetWorldPosition(), 1.0f, 2.0f, 3.0f);
}

TEST(NodeTest, AttachingToAnAttachPointKeepsThePlacementAndRewritesTheLocalMatrix)
{
    Node parent, child;
    Place(parent, 10.0f, 0.0f, 0.0f);
    Place(child, 1.0f, 2.0f, 3.0f);
    // With an attach point of 0 or more the world placement is what stays. The local x is
    // rewritten to 1 - 10 = -9, so that parent and local together still give 1.
    parent.AttachChild(&child, 0);
    EXPECT_EQ(child.m_iAttachPoint, 0);
    ExpectVec(child.GetWorldPosition(), 1.0f, 2.0f, 3.0f);
    ExpectVec(Translation(child.m_LocalMatrix), -9.0f, 2.0f, 3.0f);

    // Detached, the node jumps back to its (rewritten) local matrix.
    child.Detach();
    ExpectVec(child.GetWorldPosition(), -9.0f, 2.0f, 3.0f);
}

TEST(NodeTest, ANodeIsNeverInTwoChildrenLists)
{
    Node first, second, child;
    first.AttachChild(&child, -1);
    // No Detach in between: attaching to a second parent must itself unlink the child from the
    // first one's list.
    second.AttachChild(&child, -1);
    EXPECT_FALSE(first.HasChildren());
    EXPECT_EQ(second.GetFirstChild(), &child);
    EXPECT_EQ(child.GetParent(), &second);
    EXPECT_EQ(child.GetNextSibling(), nullptr);
}

// Either refused call would close a loop in the tree: top below its own child, then top directly
// below itself. The links must stay exactly as the first, valid call left them.
TEST(NodeTest, HangingANodeBelowItselfIsRefused)
{
    VaskTest::LogCapture capture;
    Node top, middle;
    top.AttachChild(&middle, -1);
    middle.AttachChild(&top, -1);
    top.AttachChild(&top, -1);
    EXPECT_EQ(top.GetParent(), nullptr);
    EXPECT_EQ(top.GetFirstChild(), &middle);
    EXPECT_EQ(middle.GetFirstChild(), nullptr);
    EXPECT_TRUE(capture.Contains("WARNING: Node::AttachChild()"));
}

TEST(NodeTest, DestructionDetachesChildrenAndTellsDestroyListenersInOrder)
{
    struct Listener : Vask::NodeListener {
        void OnNode(Node* node) override
        {
            calls->push_back(name);
            // Removing the running listener changes the list while it is being walked, and the
            // next listener must still get its call. For moved this asks for removal from a list
            // it was never in, which must do nothing.
            node->RemoveListener(Vask::NODE_LISTENERS_DESTROY, this);  // may drop itself
        }
        std::vector<std::string>* calls = nullptr;
        std::string name;
    };
    std::vector<std::string> calls;
    Listener first, second, moved;
    // All three listeners write into one list, so the order of the calls can be checked as well as
    // their number.
    first.calls = second.calls = moved.calls = &calls;
    first.name = "first";
    second.name = "second";
    moved.name = "moved";

    // Child and listeners are declared outside the inner block, so they outlive the parent and can
    // be examined after its destructor has run.
    Node child;
    Place(child, 1.0f, 0.0f, 0.0f);
    {
        Node parent;
        Place(parent, 5.0f, 0.0f, 0.0f);
        parent.AttachChild(&child, -1);
        parent.AddListener(Vask::NODE_LISTENERS_DESTROY, &first);
        parent.AddListener(Vask::NODE_LISTENERS_DESTROY, &second);
        parent.AddListener(Vask::NODE_LISTENERS_MOVE, &moved);
        parent.AddListener(2, &moved);  // no such list: nothing
        parent.NotifyMoved();
        EXPECT_EQ(calls, std::vector<std::string>{"moved"});
        // Emptied so that the check after the block sees only the calls made by the destructor. It
        // also shows that the move listener, still registered, is not told of the destruction.
        calls.clear();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(child.GetParent(), nullptr);
    ExpectVec(child.GetWorldPosition(), 1.0f, 0.0f, 0.0f);
}

// Four controller entries come from five calls: one for body, two for its replacement (a null,
// then the new one) and one for extra. Slot 2 stores its attachment without giving the world a
// controller, and slot 3 does not exist, so it is ignored.
TEST(NodeTest, AttachmentSlotsAndTheirRegistration)
{
    TestWorld world;
    Node node;
    Vask::NodeAttachment body, replacement, extra, collider;
    world.RegisterNode(&node);

    node.SetAttachment(0, &body, false);
    node.SetAttachment(0, &replacement, false);
    node.SetAttachment(1, &extra, true);
    node.SetAttachment(2, &collider, true);
    node.SetAttachment(3, &body, true);
    ASSERT_EQ(world.controllers.size(), 4u);
    // Slot 0: the old controller goes before the new one comes.
    EXPECT_EQ(world.controllers[0].attachment, &body);
    EXPECT_EQ(world.controllers[1].slot, 0);
    EXPECT_EQ(world.controllers[1].attachment, nullptr);
    EXPECT_EQ(world.controllers[2].attachment, &replacement);
    EXPECT_EQ(world.controllers[3].slot, 1);
    EXPECT_EQ(node.GetAttachment(0), &replacement);
    EXPECT_EQ(node.GetAttachment(2), &collider);
    EXPECT_EQ(node.GetAttachment(3), nullptr);
    EXPECT_EQ(collider.m_pNode, &node);

    // Outside a world nothing is registered.
    Node loose;
    loose.SetAttachment(1, &extra, true);
    EXPECT_EQ(world.controllers.size(), 4u);
    // The attachment's back pointer follows the latest node it was set on, here loose instead of
    // node.
    EXPECT_EQ(extra.m_pNode, &loose);
    world.UnregisterNode(&node);
}

TEST(NodeTest, ShapeFollowsTheOffsetOncePerStamp)
{
    Vask::CollisionSphere sphere(1.0f);
    Matrix inverse;
    // Set to something other than null beforehand, so the check below can tell that the update
    // clears a stale inverse.
    sphere.m_InverseWorld = &inverse;
    Node node;
    const float s = std::sqrt(0.5f);
    node.m_qRotation = Vask::Quaternion{0.0f, s, 0.0f, s};  // node x runs along world -z
    node.m_vPosition = Vec3{10.0f, 0.0f, 0.0f};
    node.BuildLocalMatrix();
    node.m_pShape = &sphere;

    node.UpdateShapeTransform(1);
    // Without an offset the shape points straight at the node's world matrix and no copy is made.
    EXPECT_EQ(sphere.m_World, &node.GetWorldMatrix());
    EXPECT_EQ(sphere.m_InverseWorld, nullptr);

    const Vec3 offset{2.0f, 0.0f, 0.0f};
    node.m_pShapeOffset = &offset;
    // The stamp is the same as in the call above, yet the shape matrix is computed: an update
    // without an offset does not use the stamp up. The offset is turned with the node, so (2, 0,
    // 0) becomes (0, 0, -2) and is added to (10, 0, 0).
    node.UpdateShapeTransform(1);
    EXPECT_EQ(sphere.m_World, &node.m_ShapeMatrix);
    ExpectVec(Translation(node.m_ShapeMatrix), 10.0f, 0.0f, -2.0f);

    // The same stamp does not compute again; a new one does.
    node.m_vPosition = Vec3{20.0f, 0.0f, 0.0f};
    node.BuildLocalMatrix();
    node.UpdateShapeTransform(1);
    ExpectVec(Translation(node.m_ShapeMatrix), 10.0f, 0.0f, -2.0f);
    node.UpdateShapeTransform(2);
    ExpectVec(Translation(node.m_ShapeMatrix), 20.0f, 0.0f, -2.0f);
}

TEST(NodeTest, CollisionMaskReachesTheWorld)
{
    TestWorld world;
    Node node;
    node.SetCollisionMask(0x5);
    // The mask set so far is only stored in the node; a node outside a world has nobody to report
    // to.
    EXPECT_TRUE(world.nodeUpdates.empty());
    world.RegisterNode(&node);
    node.SetCollisionMask(0x9);
    EXPECT_EQ(node.m_dwCategoryMask, 0x9u);
    // Exactly one entry also shows that registering the node does not itself count as a node
    // update.
    ASSERT_EQ(world.nodeUpdates.size(), 1u);
    EXPECT_EQ(world.nodeUpdates[0].second, Vask::WORLD_NODE_MASK_CHANGED);
    world.UnregisterNode(&node);
}

// ---------------------------------------------------------------------------
// Save record

TEST(NodeSaveTest, PlainNodeRecordMatchesTheHandMadeBytes)
{
    Node node;
    WorldTest::MakePlainNode(node);
    const std::string expected = WorldTest::HexBytes(WorldTest::PLAIN_NODE_RECORD);
    ASSERT_EQ(expected.size(), 210u);
    EXPECT_EQ(WorldTest::SavedBytes([&](Vask::StreamWriter& w) { EXPECT_TRUE(node.Save(&w)); }), expected);

    Node loaded;
    // Loads the hand-made bytes, not the ones just saved, so reading is checked on its own and a
    // matching mistake in Save and Load cannot cancel out.
    ASSERT_TRUE(WorldTest::LoadFromBytes(expected, [&](Vask::StreamReader& r) { return loaded.Load(&r); }));
    loaded.PostLoad();
    // Compared bit by bit: the matrix must come back exactly as stored, without rounding from a
    // rebuild.
    EXPECT_EQ(std::memcmp(&loaded.m_LocalMatrix, &node.m_LocalMatrix, sizeof(Matrix)), 0);
    EXPECT_EQ(&loaded.GetWorldMatrix(), &loaded.m_LocalMatrix);
    ExpectVec(loaded.m_vPosition, 1.0f, 2.0f, 3.0f);
    ExpectVec(loaded.m_Bounds.min, -1.0f, -1.0f, -1.0f);
    EXPECT_EQ(loaded.m_dwFlags, Vask::NODE_USER_FLAG);
    EXPECT_EQ(loaded.m_dwCategoryMask, 0x104u);
    EXPECT_EQ(loaded.m_iAttachPoint, -1);
}

TEST(NodeSaveTest, ParentAndChildRoundTrip)
{
    Node parent, child;
    Place(parent, 10.0f, 0.0f, 0.0f);
    Place(child, 1.0f, 2.0f, 3.0f);
    parent.AttachChild(&child, 0);
    // A flag that only matters at run time; it is set here to show below that it does not survive
    // saving and loading.
    parent.m_dwFlags |= Vask::NODE_DIRTY_QUEUED;

    Node alone;
    const size_t plain = WorldTest::SavedBytes([&](Vask::StreamWriter& w) { alone.Save(&w); }).size();
    const std::string parentBytes = WorldTest::SavedBytes([&](Vask::StreamWriter& w) { parent.Save(&w); });
    const std::string childBytes = WorldTest::SavedBytes([&](Vask::StreamWriter& w) { child.Save(&w); });
    // The own id follows the mask only for a node with children.
    EXPECT_EQ(parentBytes.size(), plain + 4);
    EXPECT_EQ(childBytes.size(), plain);
    // Save puts NODE_HAS_CHILDREN into the written flags only and leaves the node's own flags
    // alone. The flags lie at byte 194 of the record.
    EXPECT_EQ(parent.m_dwFlags & Vask::NODE_HAS_CHILDREN, 0u);
    uint32_t savedFlags = 0;
    std::memcpy(&savedFlags, parentBytes.data() + 194, 4);
    EXPECT_EQ(savedFlags & Vask::NODE_HAS_CHILDREN, Vask::NODE_HAS_CHILDREN);

    // The table of loaded pointers is shared between loads, so entries from earlier ones must go
    // before saved ids are looked up in it.
    Vask::ClearLoadedPointers();
    Node loadedParent, loadedChild;
    ASSERT_TRUE(WorldTest::LoadFromBytes(parentBytes, [&](Vask::StreamReader& r) { return loadedParent.Load(&r); }));
    ASSERT_TRUE(WorldTest::LoadFromBytes(childBytes, [&](Vask::StreamReader& r) { return loadedChild.Load(&r); }));
    EXPECT_EQ(loadedParent.m_dwFlags & Vask::NODE_DIRTY_QUEUED, 0u);
    // Load only notes that a parent is wanted; the link is made in PostLoad, once both records
    // have been read.
    EXPECT_NE(loadedChild.m_dwFlags & Vask::NODE_PARENT_PENDING, 0u);
    loadedParent.PostLoad();
    loadedChild.PostLoad();
    Vask::ClearLoadedPointers();

    EXPECT_EQ(loadedChild.GetParent(), &loadedParent);
    EXPECT_EQ(loadedChild.m_iAttachPoint, 0);
    EXPECT_EQ(loadedChild.m_dwFlags & (Vask::NODE_PARENT_PENDING | Vask::NODE_CHANGED), Vask::NODE_CHANGED);
    // The stored local x is already the rewritten -9. Linking on load must not rewrite it again as
    // a fresh attach would, which would give -9 - 10 = -19; kept as it is, it gives the world x of
    // 10 - 9 = 1.
    EXPECT_EQ(std::memcmp(&loadedChild.m_LocalMatrix, &child.m_LocalMatrix, sizeof(Matrix)), 0);
    ExpectVec(loadedChild.GetWorldPosition(), 1.0f, 2.0f, 3.0f);
}

TEST(NodeSaveTest, MissingParentLeavesTheNodeAtItsLocalMatrix)
{
    Node parent, child;
    Place(parent, 10.0f, 0.0f, 0.0f);
    Place(child, 1.0f, 0.0f, 0.0f);
    parent.AttachChild(&child, -1);
    const std::string childBytes = WorldTest::SavedBytes([&](Vask::StreamWriter& w) { child.Save(&w); });

    VaskTest::LogCapture capture;
    // With the table empty and only the child's record read, the saved parent id finds no match.
    Vask::ClearLoadedPointers();
    Node loaded;
    ASSERT_TRUE(WorldTest::LoadFromBytes(childBytes, [&](Vask::StreamReader& r) { return loaded.Load(&r); }));
    loaded.PostLoad();
    EXPECT_TRUE(capture.Contains("WARNING: Failed to find load parent node pointer (0x"));
    EXPECT_EQ(loaded.GetParent(), nullptr);
    // The pending mark is cleared even though the search failed, and the node stays at its own x =
    // 1, not the 11 it had below its parent.
    EXPECT_EQ(loaded.m_dwFlags & Vask::NODE_PARENT_PENDING, 0u);
    ExpectVec(loaded.GetWorldPosition(), 1.0f, 0.0f, 0.0f);
}

TEST(NodeSaveTest, DamagedRecordsFail)
{
    const std::string record = WorldTest::HexBytes(WorldTest::PLAIN_NODE_RECORD);
    std::string wrongVersion = record;
    // The record opens with its version, so changing the first byte is enough to have it refused.
    wrongVersion[0] = 99;
    // The cuts fall at nothing, inside the first fields, midway and four bytes short of the full
    // 210, so a record missing only its tail must fail too.
    for (const std::string& bytes :
         {wrongVersion, std::string(), record.substr(0, 1), record.substr(0, 100), record.substr(0, 206)}) {
        Node node;
        EXPECT_FALSE(WorldTest::LoadFromBytes(bytes, [&](Vask::StreamReader& r) { return node.Load(&r); }))
            << bytes.size() << " bytes";
    }
}

}  // namespace
