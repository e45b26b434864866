// The "node" script table.
#include "World/NodeScript.h"

#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "TestLogCapture.h"
#include "WorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Vask::Node;
using Vask::Vec3;

// Runs short script snippets against the "node" table and checks what they did to real C++ nodes.
// The fixture binds two nodes as script globals: one is registered in a test world and the other
// in none, so world bookkeeping can be told apart from plain node changes. Results return either
// through the nodes' own fields or through script globals read off the Lua stack. A log capture
// turns a script error into a test failure.
class HandNode : public Node {
public:
    int32_t FindAttachPoint(const char* name) override { return std::string(name) == "hand" ? 0 : -1; }
};

class RecordingBody : public Vask::NodeAttachment {
public:
    void SetPosition(const Vec3& position) override { last = position; }
    Vec3 last{0.0f, 0.0f, 0.0f};
};

class NodeScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = Vask::FindScriptModule("INode");
        // A fatal failure ends SetUp before the null module is used, and gtest then skips the test
        // body.
        ASSERT_NE(module, nullptr);
        module->Register(&host);
        world.RegisterNode(&n);
        host.SetPointer("n", &n);
        host.SetPointer("m", &m);
    }
    // The node is declared after the world and so is destroyed first; it leaves the world while
    // both still exist.
    void TearDown() override { world.UnregisterNode(&n); }

    void Run(const std::string& code)
    {
        host.DoString(code.c_str());
        EXPECT_FALSE(capture.Contains("ScriptError")) << code;
    }

    // The global's value read as a float (nil reads as -1).
    float Global(const char* name)
    {
        lua_State* L = host.GetState();
        lua_pushstring(L, name);
        lua_gettable(L, LUA_GLOBALSINDEX);
        const float value = lua_isnil(L, -1) ? -1.0f : lua_tofloat(L, -1);
        // Empties the whole stack, so the value has to be read before this.
        lua_settop(L, 0);
        return value;
    }

    VaskTest::LogCapture capture;
    Vask::ScriptHost host;
    Vask::ScriptModule* module = nullptr;
    WorldTest::TestWorld world;
    Node n;
    HandNode m;
};

TEST_F(NodeScriptTest, RegistersAndClearsTheTable)
{
    host.SetTable("node");
    for (const char* name : {"GetPosition", "SetPosition", "SetRotation", "AttachNode", "DeattachNode", "GetDirection",
                             "InvalidateTransforms"})
        EXPECT_TRUE(host.HasFunction(name)) << name;
    host.SetTable(nullptr);
    module->Unregister(&host);
    host.SetTable("node");
    EXPECT_FALSE(host.HasFunction("GetPosition"));
    host.SetTable(nullptr);
}

TEST_F(NodeScriptTest, RotationFromDegrees)
{
    const float s = std::sin(0.25f * Vask::MATH_PI), c = std::cos(0.25f * Vask::MATH_PI);
    struct Case {
        const char* angles;
        Vask::Quaternion expected;
    };
    // For 90, 90, 0 all four components are 0.5. The reverse product would give z = -0.5, so the
    // sign of z pins the order.
    const Case cases[] = {
        {"90, 0, 0", {s, 0, 0, c}},
        {"0, 0, 0", {0, 0, 0, 1}},
        {"0, -90, 0", {0, -s, 0, c}},
        {"0, 0, 90.0", {0, 0, s, c}},
        // qx * qy: x first, then y.
        {"90, 90, 0", {s * c, c * s, s * s, c * c}},
    };
    for (const Case& k : cases) {
        // No expected value is near 9, so a component the script failed to write shows up.
        n.m_qRotation = Vask::Quaternion{9, 9, 9, 9};
        Run(std::string("node.SetRotation(n, ") + k.angles + ")");
        SCOPED_TRACE(k.angles);
        EXPECT_NEAR(n.m_qRotation.x, k.expected.x, 1e-6f);
        EXPECT_NEAR(n.m_qRotation.y, k.expected.y, 1e-6f);
        EXPECT_NEAR(n.m_qRotation.z, k.expected.z, 1e-6f);
        EXPECT_NEAR(n.m_qRotation.w, k.expected.w, 1e-6f);
    }
}

TEST_F(NodeScriptTest, PositionIsReadBackBeforeTheMatricesAreRebuilt)
{
    RecordingBody body;
    n.SetAttachment(0, &body, false);
    n.m_qRotation = Vask::Quaternion{0, 0, 0, 1};
    n.BuildLocalMatrix();
    Run("node.SetPosition(n, 1, 2.5, 3) x, y, z = node.GetPosition(n) dx, dy, dz = node.GetDirection(n)");
    EXPECT_EQ(Global("x"), 1.0f);
    EXPECT_EQ(Global("y"), 2.5f);
    EXPECT_EQ(Global("z"), 3.0f);
    EXPECT_EQ(body.last.y, 2.5f);  // the body follows
    // Still the translation built before the script ran: SetPosition changes the position but
    // leaves the matrix to a later rebuild.
    EXPECT_EQ(n.m_LocalMatrix.m[12], 0.0f);
    EXPECT_EQ(Global("dz"), 1.0f);

    // Nothing for what is not a node handle; getters then give no values.
    Run("node.SetPosition(5, 7, 7, 7) node.SetPosition('n', 7, 7, 7) node.SetPosition(nil, 7, 7, 7) "
        "function Count(...) return arg.n end "
        "p = Count(node.GetPosition(3)) d = Count(node.GetDirection({}))");
    EXPECT_EQ(n.m_vPosition.x, 1.0f);
    // Zero means the getter returned no values at all, not a nil; had the snippet stopped early,
    // the global would read as -1.
    EXPECT_EQ(Global("p"), 0.0f);
    EXPECT_EQ(Global("d"), 0.0f);
    // The body is a local and the node outlives it, so the link has to go before the test returns.
    n.SetAttachment(0, nullptr, false);
}

TEST_F(NodeScriptTest, InvalidatingRebuildsWithoutScaleAndQueuesOnce)
{
    n.m_vScale = Vec3{2.0f, 2.0f, 2.0f};
    n.m_qRotation = Vask::Quaternion{0, 0, 0, 1};
    Run("node.SetPosition(n, 4, 0, 0) node.InvalidateTransforms(n) node.InvalidateTransforms(n)");
    // With the scale of 2 built in, this would be 2.
    EXPECT_EQ(n.m_LocalMatrix.m[0], 1.0f);
    EXPECT_EQ(n.m_LocalMatrix.m[12], 4.0f);
    EXPECT_EQ(n.m_dwFlags & (Vask::NODE_CHANGED | Vask::NODE_DIRTY_QUEUED | Vask::NODE_MOVED),
              Vask::NODE_CHANGED | Vask::NODE_DIRTY_QUEUED | Vask::NODE_MOVED);
    const Vask::NodeLink* head = world.GetDirtyNodes().Head();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->m_pOwner, &n);
    // Two invalidations, yet one entry in the queue.
    EXPECT_EQ(head->m_pNext, nullptr);

    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    EXPECT_EQ(world.placed.size(), 1u);
}

TEST_F(NodeScriptTest, ImmediateInvalidationRecomputesNow)
{
    Run("node.SetPosition(n, 4, 0, 0) node.InvalidateTransforms(n, false)");
    EXPECT_TRUE(world.nodeUpdates.empty());
    world.Update(0.0f, 0.0f, Vask::WORLD_UPDATE_NODES);

    Run("node.SetPosition(n, 5, 0, 0) node.InvalidateTransforms(n, true)");
    ASSERT_EQ(world.nodeUpdates.size(), 1u);
    EXPECT_EQ(world.nodeUpdates[0].second, Vask::WORLD_NODE_TRANSFORM_CHANGED);
    // One placement came from the world update above, the second from the immediate call without
    // any update.
    EXPECT_EQ(world.placed.size(), 2u);
    EXPECT_TRUE(world.GetDirtyNodes().IsEmpty());
    EXPECT_EQ(n.m_LocalMatrix.m[12], 5.0f);

    // A node in no world is only rebuilt.
    m.m_vPosition = Vec3{6.0f, 0.0f, 0.0f};
    Run("node.InvalidateTransforms(m, true)");
    EXPECT_EQ(m.m_LocalMatrix.m[12], 6.0f);
    // Unchanged, as this node was never registered.
    EXPECT_EQ(world.nodeUpdates.size(), 1u);
}

TEST_F(NodeScriptTest, AttachingAndDetaching)
{
    Node extra;
    host.SetPointer("e", &extra);
    // A node on itself, a missing child and a nil parent are ignored without a script error.
    Run("node.AttachNode(n, n) node.AttachNode(n) node.AttachNode(nil, n)");
    EXPECT_EQ(n.GetParent(), nullptr);
    EXPECT_FALSE(n.HasChildren());

    Run("node.AttachNode(m, n, 'hand')");
    EXPECT_EQ(n.GetParent(), &m);
    EXPECT_EQ(n.m_iAttachPoint, 0);
    Run("node.AttachNode(m, e, '')");
    EXPECT_EQ(extra.m_iAttachPoint, -1);

    // A child that hangs elsewhere moves over.
    Run("node.AttachNode(e, n)");
    EXPECT_EQ(n.GetParent(), &extra);
    // The chain is now m, e, n: the moved node has left m's child list, and e remains there alone.
    EXPECT_EQ(m.GetFirstChild(), &extra);
    EXPECT_EQ(extra.GetNextSibling(), nullptr);

    // Also unlinks the local node before it goes out of scope, while the fixture's nodes live on.
    Run("node.DeattachNode(n) node.DeattachNode(e) node.DeattachNode(7)");
    EXPECT_EQ(n.GetParent(), nullptr);
    EXPECT_FALSE(m.HasChildren());
}

}  // namespace
