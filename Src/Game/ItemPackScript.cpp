// The "ItemPack" script table (module "BaseItemContainer"): a script looks
// into a container and moves items in and out of it. Containers and items
// pass as light userdata; a pointer that is no live container or item is
// refused, so a stale or made-up handle never reaches the objects.
#include "Game/Items.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <algorithm>
#include <vector>

namespace Vask {

namespace {

// The first argument, or the second when called as ItemPack:Name (...).
BaseItemContainer* ContainerArgument(lua_State* L, int index)
{
    void* pointer = lua_isuserdata(L, index) ? lua_touserdata(L, index) : nullptr;
    return FindLiveContainer(pointer);
}

int32_t IndexArgument(lua_State* L, int index)
{
    return lua_isnumber(L, index) ? static_cast<int32_t>(lua_tonumber(L, index)) : -1;
}

// The call's one result: the item, or nil.
int ReturnItem(lua_State* L, BaseItem* item)
{
    lua_settop(L, 0);
    if (item)
        lua_pushlightuserdata(L, item);
    else
        lua_pushnil(L);
    return 1;
}

// GetCount (container): its item count, 0 for no container.
int GetCount(lua_State* L)
{
    const BaseItemContainer* container = ContainerArgument(L, FirstScriptArgument(L));
    lua_settop(L, 0);
    lua_pushnumber(L, container ? container->GetItemCount() : 0);
    return 1;
}

// GetItem (container, index from 0): the item, or nil.
int GetItem(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    const BaseItemContainer* container = ContainerArgument(L, first);
    return ReturnItem(L, container ? container->GetItem(IndexArgument(L, first + 1)) : nullptr);
}

// AddItem (container, item): true when it went in.
int AddItem(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    BaseItemContainer* container = ContainerArgument(L, first);
    BaseItem* item = FindLiveItem(lua_isuserdata(L, first + 1) ? lua_touserdata(L, first + 1) : nullptr);
    lua_settop(L, 0);
    lua_pushboolean(L, container && item && container->AddItem(item) ? 1 : 0);
    return 1;
}

// RemoveItem (container, index from 0): the item taken out, or nil.
int RemoveItem(lua_State* L)
{
    const int first = FirstScriptArgument(L);
    BaseItemContainer* container = ContainerArgument(L, first);
    return ReturnItem(L, container ? container->RemoveItemAt(IndexArgument(L, first + 1)) : nullptr);
}

const luaL_reg ITEM_PACK_FUNCTIONS[] = {
    {"GetCount", GetCount},
    {"GetItem", GetItem},
    {"AddItem", AddItem},
    {"RemoveItem", RemoveItem},
    {nullptr, nullptr},
};

class ItemPackScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "BaseItemContainer"; }
    void Register(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("ItemPack");
        host->RegisterFunctions(ITEM_PACK_FUNCTIONS, nullptr);
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("ItemPack");
        host->ClearNames(ITEM_PACK_FUNCTIONS);
        host->SetTable(previous);
    }
};

}  // namespace

ScriptModule* GetItemPackScriptModule()
{
    static ItemPackScriptModule module;
    return &module;
}

}  // namespace Vask
