/*
 * Gives scripts the "Entity" table, through which they read and change an entity's id, name, skin,
 * meshes and visibility. An entity comes in as light userdata and is looked up among the live ones
 * first, so a function given a stale pointer changes nothing and answers with no result, nil or a
 * plain default. The functions share one order: read the arguments, clear the Lua stack, then push
 * the result, so that the count returned matches what lies on the stack. Those that touch a model
 * go through the entity's node and need its model to be loaded.
 */
#include "Game/EntityScript.h"

#include "Core/FourCC.h"
#include "Game/BaseEntity.h"
#include "MeshSystem/Model.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "World/ModelNode.h"
#include "World/World.h"

#include <algorithm>

namespace Vask {

namespace {

// The entity of argument 1; null for anything that is not a live entity.
BaseEntity* EntityArgument(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TLIGHTUSERDATA)
        return nullptr;
    // The pointer is only compared here; it is cast and used once IsLiveEntity has accepted it.
    void* p = lua_touserdata(L, 1);
    return IsLiveEntity(p) ? static_cast<BaseEntity*>(p) : nullptr;
}

// The entity's node when it shows a model.
ModelNode* ModelNodeOf(BaseEntity* entity)
{
    Node* node = entity ? entity->GetNode() : nullptr;
    if (!node || node->m_iKind != NODE_KIND_MODEL)
        return nullptr;
    // The cast rests on the node's kind checked above. A model node whose model is not loaded
    // counts as none, so callers may use GetLoadedModel without a check of their own.
    auto* model = static_cast<ModelNode*>(node);
    return model->m_Model.GetLoadedModel() ? model : nullptr;
}

int PushFourCC(lua_State* L, uint32_t code)
{
    // Four characters and the closing zero. Lua copies the string, so the buffer may end with the
    // call.
    char text[5];
    lua_pushstring(L, FourCCToString(code, text));
    return 1;
}

int GetNode(lua_State* L)
{
    const bool one = lua_gettop(L) == 1;
    BaseEntity* entity = EntityArgument(L);
    lua_settop(L, 0);
    if (!one || !entity || !entity->GetNode())
        return 0;
    lua_pushlightuserdata(L, entity->GetNode());
    return 1;
}

int GetUniqueID(lua_State* L)
{
    const bool one = lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TLIGHTUSERDATA;
    BaseEntity* entity = EntityArgument(L);
    lua_settop(L, 0);
    if (!one)
        return 0;
    // A pointer that is no live entity gives 0, while a wrong count or type of arguments gives no
    // result.
    lua_pushnumber(L, entity ? static_cast<lua_Number>(entity->GetUniqueId()) : 0);
    return 1;
}

int SetUniqueID(lua_State* L)
{
    const bool two = lua_gettop(L) == 2;
    BaseEntity* entity = EntityArgument(L);
    // The text belongs to Lua, so it is turned into the id before the stack is cleared.
    const char* text = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    if (two && entity)
        entity->SetUniqueId(MakeFourCC(text ? text : ""));
    lua_settop(L, 0);
    return 0;
}

int GetUniqueIDAsString(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L);
    lua_settop(L, 0);
    return entity ? PushFourCC(L, entity->GetUniqueId()) : 0;
}

int SetName(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L);
    if (entity && lua_isstring(L, 2))
        entity->SetName(lua_tostring(L, 2));
    lua_settop(L, 0);
    return 0;
}

int SetSkin(lua_State* L)
{
    ModelNode* node = ModelNodeOf(EntityArgument(L));
    const int32_t wanted = lua_isnumber(L, 2) ? static_cast<int32_t>(lua_tonumber(L, 2)) : 0;
    lua_settop(L, 0);
    // A model without skins keeps the one it shows.
    const int32_t skins = node ? node->m_Model.GetLoadedModel()->GetSkinCount() : 0;
    // A count above 0 also means that node is not null. With 3 skins a wanted 7 becomes 2 and -1
    // becomes 0.
    if (skins > 0)
        node->m_Model.SetSkin(std::clamp(wanted, 0, skins - 1), 1);
    return 0;
}

int EnableMesh(lua_State* L)
{
    ModelNode* node = ModelNodeOf(EntityArgument(L));
    const char* mesh = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const bool on = lua_toboolean(L, 3) != 0;
    // The mesh is looked up while its name is still on the stack. No model, no name or an unknown
    // mesh all end as a negative index, so past the check below node is set.
    const int32_t index = node && mesh ? node->m_Model.GetLoadedModel()->FindNode(mesh) : -1;
    lua_settop(L, 0);
    if (index < 0)
        return 0;
    node->m_Model.EnableNode(index, on);
    // The matrices are rebuilt without the animation for this update.
    const bool animated = node->m_bUpdateModelMatrices;
    // The flag is off only for this one rebuild and gets its earlier value back right after it.
    node->m_bUpdateModelMatrices = false;
    node->UpdateNodeMatrices();
    node->m_bUpdateModelMatrices = animated;
    node->m_Model.EnableNode(index, on);
    return 0;
}

int GetRoomId(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L);
    lua_settop(L, 0);
    Node* node = entity ? entity->GetNode() : nullptr;
    World* world = node ? node->GetWorld() : nullptr;
    VisArea* area = world ? world->GetNodeVisArea(node) : nullptr;
    // The world can answer with a null area or with its "none" handle; both mean no room and
    // become nil.
    if (!area || area == WorldHandle<VisArea>(WORLD_HANDLE_NONE)) {
        lua_pushnil(L);
        return 1;
    }
    return PushFourCC(L, static_cast<uint32_t>(world->GetVisAreaId(area)));
}

int SetHidden(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L);
    Node* node = entity ? entity->GetNode() : nullptr;
    // A missing second argument reads as false and shows the node.
    const bool hidden = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (node && node->m_iKind == NODE_KIND_MODEL)
        node->SetHidden(hidden);
    return 0;
}

// GetName (entity): its name, "" for what is no entity.
int GetEntityName(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L);
    lua_settop(L, 0);
    lua_pushstring(L, entity ? entity->GetName() : "");
    return 1;
}

int GetClass(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L);
    lua_settop(L, 0);
    return entity ? PushFourCC(L, static_cast<uint32_t>(entity->GetClassId())) : 0;
}

const luaL_reg ENTITY_FUNCTIONS[] = {
    {"GetNode", GetNode},
    {"GetUniqueID", GetUniqueID},
    {"SetUniqueID", SetUniqueID},
    {"GetUniqueIDAsString", GetUniqueIDAsString},
    {"SetName", SetName},
    {"SetSkin", SetSkin},
    {"EnableMesh", EnableMesh},
    {"GetRoomId", GetRoomId},
    {"SetHidden", SetHidden},
    {"GetClass", GetClass},
    {"GetName", GetEntityName},
    {nullptr, nullptr},
};

}  // namespace

void BaseEntityModule::Register(ScriptHost* host)
{
    // Functions go into the table selected at the moment, so "Entity" is selected first.
    // Afterwards the selection is null, not what the caller had.
    host->SetTable("Entity");
    host->RegisterFunctions(ENTITY_FUNCTIONS, nullptr);
    host->SetTable(nullptr);
}

void BaseEntityModule::Unregister(ScriptHost* host)
{
    host->SetTable("Entity");
    host->ClearNames(ENTITY_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
