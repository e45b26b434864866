// The "ItemPack" script table (module "BaseItemContainer"): a script looks
// into a container and moves items in and out of it. Containers and items
// pass as light userdata; a pointer that is no live container or item is
// refused, so a stale or made-up handle never reaches the objects.
#include "Game/items/Items.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <optional>

namespace Vask {

namespace {

// GetCount (container): its item count, 0 for no container.
int32_t GetCount(BaseItemContainer* container)
{
    return container ? container->GetItemCount() : 0;
}

// GetItem (container, index from 0): the item, or nil.
ScriptPointerOrNil GetItem(BaseItemContainer* container, std::optional<int32_t> index)
{
    return {container ? container->GetItem(index.value_or(-1)) : nullptr};
}

// AddItem (container, item): true when it went in.
bool AddItem(BaseItemContainer* container, BaseItem* item)
{
    return container && item && container->AddItem(item);
}

// RemoveItem (container, index from 0): the item taken out, or nil.
ScriptPointerOrNil RemoveItem(BaseItemContainer* container, std::optional<int32_t> index)
{
    return {container ? container->RemoveItemAt(index.value_or(-1)) : nullptr};
}

const luaL_reg ITEM_PACK_FUNCTIONS[] = {
    ScriptSelfFunction<"ItemPack.GetCount", GetCount>(),
    ScriptSelfFunction<"ItemPack.GetItem", GetItem>(),
    ScriptSelfFunction<"ItemPack.AddItem", AddItem>(),
    ScriptSelfFunction<"ItemPack.RemoveItem", RemoveItem>(),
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
