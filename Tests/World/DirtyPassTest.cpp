// The dirty list and the world's update pass over it.
#include "WorldTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vask::NODE_CHANGED;
using Vask::NODE_DIRTY_QUEUED;
using Vask::NODE_MOVED;
using WorldTest::Move;
using WorldTest::NamedNode;
using WorldTest::TestWorld;

// A node that, like a model node, clears its changed flag once recomputed.
class ModelLikeNode : public NamedNode {
public:
    using NamedNode::NamedNode;
    void Update(int32_t flags) override
    {
        NamedNode::Update(flags);
        m_dwFlags &= ~NODE_CHANGED;
    }
};

// root -> a -> c, root -> b, all in the world.
class DirtyPassTest : public ::testing::Test {
protected:
    // Root takes a before b, which gives the depth-first order root, a, c, b that the logs below
    // expect.
    void SetUp() override
    {
        root.AttachChild(&a, -1);
        root.AttachChild(&b, -1);
        a.AttachChild(&c, -1);
        for (Vask::Node* node : {static_cast<Vask::Node*>(&root), static_cast<Vask::Node*>(&a),
                                 static_cast<Vask::Node*>(&b), static_cast<Vask::Node*>(&c)})
            world.RegisterNode(node);
    }

    std::vector<Vask::Node*> Queued() const
    {
        std::vector<Vask::Node*> nodes;
        for (const Vask::NodeLink* link = world.GetDirtyNodes().Head(); link; link = link->m_pNext)
            nodes.push_back(link->m_pOwner);
        return nodes;
    }

    // Declared before the nodes, so the world and the log outlive them: members are destroyed in
    // reverse order.
    TestWorld world;
    std::vector<std::string> log;
    ModelLikeNode root{"root", &log};
    ModelLikeNode a{"a", &log};
    ModelLikeNode b{"b", &log};
    ModelLikeNode c{"c", &log};
};

TEST_F(DirtyPassTest, QueuesTheTopmostUnmarkedAncestorAndMarksThePath)
{
    // The walk goes up from c through a and marks each; root is the topmost one unmarked, so it
    // alone gets the link.
    Move(c);
    EXPECT_EQ(Queued(), std::vector<Vask::Node*>{&root});
    for (Vask::Node* node : {static_cast<Vask::Node*>(&c), static_cast<Vask::Node*>(&a),
                             static_cast<Vask::Node*>(&root)})
        EXPECT_EQ(node->m_dwFlags & (NODE_DIRTY_QUEUED | NODE_MOVED), NODE_DIRTY_QUEUED | NODE_MOVED);
    EXPECT_EQ(b.m_dwFlags & NODE_DIRTY_QUEUED, 0u);

    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    // Only the changed node is recomputed; its ancestors cost the walk.
    EXPECT_EQ(log, std::vector<std::string>{"c"});
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    for (Vask::Node* node : {static_cast<Vask::Node*>(&c), static_cast<Vask::Node*>(&a),
                             static_cast<Vask::Node*>(&root)})
        EXPECT_EQ(node->m_dwFlags & NODE_DIRTY_QUEUED, 0u);
    EXPECT_EQ(c.lastFlags, 3);
}

TEST_F(DirtyPassTest, RecomputesParentsBeforeChildren)
{
    Move(c);
    Move(root);  // already marked through c: not queued again, but changed
    EXPECT_EQ(Queued().size(), 1u);
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    // Root itself has changed, so its whole subtree is recomputed, b included although it was not
    // moved. Parents come first because a child is placed relative to its parent.
    EXPECT_EQ(log, (std::vector<std::string>{"root", "a", "c", "b"}));
    EXPECT_EQ(world.placed, (std::vector<Vask::Node*>{&root, &a, &c, &b}));
    EXPECT_EQ(root.m_dwFlags & NODE_MOVED, 0u);
}

TEST_F(DirtyPassTest, ChildOfAMarkedParentIsQueuedItselfAndRecomputedAfterIt)
{
    Move(root);
    // Moving root marked root only. The walk from a stops below its marked parent, so a gets its
    // own link; the pass from root then covers a and c, and the later link must not log a twice.
    Move(a);
    EXPECT_EQ(Queued(), (std::vector<Vask::Node*>{&root, &a}));
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    EXPECT_EQ(log, (std::vector<std::string>{"root", "a", "c", "b"}));
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
}

TEST_F(DirtyPassTest, NodeInvalidatedTwiceIsQueuedOnce)
{
    Move(b);
    // Finds b already marked and stops there, so no second link is made.
    Move(b);
    EXPECT_EQ(Queued(), std::vector<Vask::Node*>{&root});
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    EXPECT_EQ(log, std::vector<std::string>{"b"});
}

TEST_F(DirtyPassTest, AncestorInNoWorldKeepsTheMarksAndQueuesNothing)
{
    // The topmost node decides the list to join; with no world there, c and a are marked but
    // nothing is queued.
    root.m_pWorld = nullptr;
    Move(c);
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    EXPECT_NE(c.m_dwFlags & NODE_DIRTY_QUEUED, 0u);
    EXPECT_NE(a.m_dwFlags & NODE_DIRTY_QUEUED, 0u);
    EXPECT_EQ(root.m_dwFlags & NODE_DIRTY_QUEUED, 0u);

    // The marks stay: further invalidations do nothing until cleared.
    Move(c);
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    world.ClearNodeDirty(&c);
    // Both marks have to go: with a still marked, the walk from c would stop below it and queue c
    // instead of root.
    world.ClearNodeDirty(&a);
    root.m_pWorld = &world;
    Move(c);
    EXPECT_EQ(Queued(), std::vector<Vask::Node*>{&root});
}

TEST_F(DirtyPassTest, ClearNodeDirtyTakesAnyQueuedLinkOut)
{
    world.ClearNodeDirty(&b);  // not queued: nothing changes
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    EXPECT_EQ(b.m_dwFlags & NODE_DIRTY_QUEUED, 0u);

    Move(root);
    Move(a);  // a has a link of its own below its marked parent
    world.ClearNodeDirty(&a);
    EXPECT_EQ(Queued(), std::vector<Vask::Node*>{&root});
    EXPECT_EQ(a.m_dwFlags & NODE_DIRTY_QUEUED, 0u);
}

TEST_F(DirtyPassTest, ImmediateUpdateRecomputesTheSubtreeAndLeavesTheList)
{
    Move(a);
    EXPECT_EQ(Queued(), std::vector<Vask::Node*>{&root});
    // Works at once, without a world pass: root is unchanged and not logged, a and its child c
    // are, and root's link leaves the list so that a later pass does not repeat the work.
    world.UpdateNode(&root, Vask::WORLD_NODE_TRANSFORM_CHANGED);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    EXPECT_EQ(root.m_dwFlags & NODE_DIRTY_QUEUED, 0u);
}

// Moves another node while it is recomputed.
class MovingNode : public ModelLikeNode {
public:
    using ModelLikeNode::ModelLikeNode;
    void Update(int32_t flags) override
    {
        ModelLikeNode::Update(flags);
        // Runs after the node's own recompute, and clearing the pointer limits it to one move.
        if (other) {
            Move(*other);
            other = nullptr;
        }
    }
    Vask::Node* other = nullptr;
};

TEST_F(DirtyPassTest, NodeQueuedDuringThePassIsHandledInTheSamePass)
{
    MovingNode mover("mover", &log);
    ModelLikeNode moved("moved", &log);
    world.RegisterNode(&mover);
    world.RegisterNode(&moved);
    mover.other = &moved;
    // Only mover is queued when the pass starts; moved joins the list while it runs, so the pass
    // has to go on until the list is empty.
    Move(mover);
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    EXPECT_EQ(log, (std::vector<std::string>{"mover", "moved"}));
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    EXPECT_EQ(moved.m_dwFlags & NODE_DIRTY_QUEUED, 0u);
    // Both nodes are locals and die before the fixture's world, so they must leave it first.
    world.UnregisterNode(&mover);
    world.UnregisterNode(&moved);
}

}  // namespace
