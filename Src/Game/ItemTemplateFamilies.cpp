#include "Game/ItemTemplateFamilies.h"

#include "Game/ActorTemplate.h"
#include "Game/ItemTemplates.h"

namespace Vask {

namespace {

// Vehicles keep named records until their family is built.
ItemTemplateManager& VehicleTemplates()
{
    static ItemTemplateManager manager{"Vehicle", FAMILY_VEHICLE};
    return manager;
}

}  // namespace

std::unique_ptr<TemplateBlock> ItemTemplateManager::NewBlock(int32_t n) const
{
    auto block = std::make_unique<TemplateBlockOf<NamedTemplate>>(n);
    for (int32_t i = 0; i < n; ++i) {
        auto& record = static_cast<NamedTemplate&>(block->At(i));
        record.m_szFamily = GetName();
        record.m_iClassId = GetFamilyId();
    }
    return block;
}

void RegisterTemplateFamilies()
{
    ObjectTemplateManager::Register(&GetActorTemplateManager());
    ObjectTemplateManager::Register(&GetWeaponTemplateManager());
    ObjectTemplateManager::Register(&GetEquipmentTemplateManager());
    ObjectTemplateManager::Register(&GetContainerTemplateManager());
    ObjectTemplateManager::Register(&VehicleTemplates());
    ObjectTemplateManager::Register(&GetMagazineTemplateManager());
}

void UnregisterItemTemplateFamilies()
{
    GetWeaponTemplateManager().Unregister();
    GetEquipmentTemplateManager().Unregister();
    GetContainerTemplateManager().Unregister();
    VehicleTemplates().Unregister();
    GetMagazineTemplateManager().Unregister();
}

}  // namespace Vask
