#include "World/NodeScript.h"

#include "Script/ScriptApi.h"
#include "Script/ScriptAux.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"
#include "World/World.h"

#include <cmath>
#include <optional>

namespace Vask {

// A node as the scripts hold it: its address, taken as it is.
template <>
struct ScriptArg<Node*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a node";
    static int Read(lua_State* L, int index, Node*& out)
    {
        out = lua_type(L, index) == LUA_TLIGHTUSERDATA ? static_cast<Node*>(lua_touserdata(L, index)) : nullptr;
        return ScriptHandleMisfit(L, index);
    }
};

namespace {

std::optional<Vec3> GetPosition(Node* node)
{
    return node ? std::optional(node->m_vPosition) : std::nullopt;
}

void SetPosition(Node* node, Vec3 position)
{
    if (!node)
        return;
    node->m_vPosition = position;
    if (NodeAttachment* body = node->GetAttachment(0))
        body->SetPosition(node->m_vPosition);
}

// SetRotation (node, x, y, z): the angles in degrees about the axes, in
// that order.
void SetRotation(Node* node, Vec3 angles)
{
    if (!node)
        return;
    // The factor of an angle of exactly 0 is left out.
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    const float axes[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const float given[3] = {angles.x, angles.y, angles.z};
    for (int i = 0; i < 3; ++i) {
        if (given[i] == 0.0f)
            continue;
        const float half = given[i] * MATH_DEGREES_TO_RADIANS * 0.5f;
        const float s = std::sin(half);
        const Quaternion factor{axes[i][0] * s, axes[i][1] * s, axes[i][2] * s, std::cos(half)};
        Quaternion::Multiply(rotation, rotation, factor);
    }
    node->m_qRotation = rotation;
}

// AttachNode (parent, child, attach point name): at the parent's origin
// without a name.
void AttachNode(Node* parent, Node* child, const char* name)
{
    if (!parent || !child || parent == child)
        return;
    parent->AttachChild(child, name[0] ? parent->FindAttachPoint(name) : -1);
}

void DeattachNode(Node* node)
{
    if (node)
        node->Detach();
}

// The world matrix's z row: the node's z axis in world space, scale included.
std::optional<Vec3> GetDirection(Node* node)
{
    if (!node)
        return std::nullopt;
    const float* m = node->GetWorldMatrix().m;
    return Vec3{m[8], m[9], m[10]};
}

void InvalidateTransforms(Node* node, bool immediate)
{
    if (!node)
        return;
    node->BuildLocalMatrixParts(NODE_MATRIX_ROTATION | NODE_MATRIX_TRANSLATION);
    node->m_dwFlags |= NODE_CHANGED;
    World* world = node->GetWorld();
    if (!world)
        return;
    if (immediate) {
        node->m_dwFlags |= NODE_MOVED;
        world->UpdateNode(node, WORLD_NODE_TRANSFORM_CHANGED);
    } else if (!(node->m_dwFlags & NODE_DIRTY_QUEUED)) {
        world->QueueDirtyNode(node, true);
    }
}

const luaL_reg NODE_FUNCTIONS[] = {
    ScriptFunction<"node.GetPosition", GetPosition>(),
    ScriptFunction<"node.SetPosition", SetPosition>(),
    ScriptFunction<"node.SetRotation", SetRotation>(),
    ScriptFunction<"node.AttachNode", AttachNode>(),
    ScriptFunction<"node.DeattachNode", DeattachNode>(),
    ScriptFunction<"node.GetDirection", GetDirection>(),
    ScriptFunction<"node.InvalidateTransforms", InvalidateTransforms>(),
    {nullptr, nullptr},
};

}  // namespace

void NodeScriptModule::Register(ScriptHost* host)
{
    host->SetTable("node");
    host->RegisterFunctions(NODE_FUNCTIONS, nullptr);
    host->SetTable(nullptr);
}

void NodeScriptModule::Unregister(ScriptHost* host)
{
    host->SetTable("node");
    host->ClearNames(NODE_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
