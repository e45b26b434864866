#include "World/NodeScript.h"

#include "Script/ScriptApi.h"
#include "Script/ScriptAux.h"
#include "Script/ScriptHost.h"
#include "World/Node.h"
#include "World/World.h"

#include <cmath>

namespace Vask {

namespace {


Node* ToNode(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TLIGHTUSERDATA ? static_cast<Node*>(lua_touserdata(L, index)) : nullptr;
}

// Three floats read from the node; no values without one.
template <typename Read>
int PushNodeVec3(lua_State* L, Read read)
{
    Node* node = ToNode(L, 1);
    lua_settop(L, 0);
    if (!node)
        return 0;
    const Vec3 v = read(*node);
    lua_pushfloat(L, v.x);
    lua_pushfloat(L, v.y);
    lua_pushfloat(L, v.z);
    return 3;
}

int GetPosition(lua_State* L)
{
    return PushNodeVec3(L, [](const Node& node) { return node.m_vPosition; });
}

int SetPosition(lua_State* L)
{
    if (Node* node = ToNode(L, 1)) {
        node->m_vPosition = Vec3{lua_tofloat(L, 2), lua_tofloat(L, 3), lua_tofloat(L, 4)};
        if (NodeAttachment* body = node->GetAttachment(0))
            body->SetPosition(node->m_vPosition);
    }
    lua_settop(L, 0);
    return 0;
}

int SetRotation(lua_State* L)
{
    if (Node* node = ToNode(L, 1)) {
        // The factor of an angle of exactly 0 is left out.
        Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
        const float axes[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        for (int i = 0; i < 3; ++i) {
            const float angle = lua_tofloat(L, 2 + i);
            if (angle == 0.0f)
                continue;
            const float half = angle * MATH_DEGREES_TO_RADIANS * 0.5f;
            const float s = std::sin(half);
            const Quaternion factor{axes[i][0] * s, axes[i][1] * s, axes[i][2] * s, std::cos(half)};
            Quaternion::Multiply(rotation, rotation, factor);
        }
        node->m_qRotation = rotation;
    }
    lua_settop(L, 0);
    return 0;
}

int AttachNode(lua_State* L)
{
    Node* parent = ToNode(L, 1);
    Node* child = ToNode(L, 2);
    if (parent && child && parent != child) {
        const char* name = lua_gettop(L) >= 3 ? lua_tostring(L, 3) : nullptr;
        const int32_t index = (name && name[0]) ? parent->FindAttachPoint(name) : -1;
        parent->AttachChild(child, index);
    }
    lua_settop(L, 0);
    return 0;
}

int DeattachNode(lua_State* L)
{
    if (Node* node = ToNode(L, 1))
        node->Detach();
    lua_settop(L, 0);
    return 0;
}

// The world matrix's z row: the node's z axis in world space, scale included.
int GetDirection(lua_State* L)
{
    return PushNodeVec3(L, [](const Node& node) {
        const float* m = node.GetWorldMatrix().m;
        return Vec3{m[8], m[9], m[10]};
    });
}

int InvalidateTransforms(lua_State* L)
{
    Node* node = ToNode(L, 1);
    const bool immediate = lua_gettop(L) >= 2 && lua_toboolean(L, 2);
    lua_settop(L, 0);
    if (!node)
        return 0;
    node->BuildLocalMatrixParts(NODE_MATRIX_ROTATION | NODE_MATRIX_TRANSLATION);
    node->m_dwFlags |= NODE_CHANGED;
    World* world = node->GetWorld();
    if (!world)
        return 0;
    if (immediate) {
        node->m_dwFlags |= NODE_MOVED;
        world->UpdateNode(node, WORLD_NODE_TRANSFORM_CHANGED);
    } else if (!(node->m_dwFlags & NODE_DIRTY_QUEUED)) {
        world->QueueDirtyNode(node, true);
    }
    return 0;
}

const luaL_reg NODE_FUNCTIONS[] = {
    {"GetPosition", GetPosition},
    {"SetPosition", SetPosition},
    {"SetRotation", SetRotation},
    {"AttachNode", AttachNode},
    {"DeattachNode", DeattachNode},
    {"GetDirection", GetDirection},
    {"InvalidateTransforms", InvalidateTransforms},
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
