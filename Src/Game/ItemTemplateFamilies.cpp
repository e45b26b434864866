#include "Game/ItemTemplateFamilies.h"

#include "Game/ActorTemplate.h"

namespace Vask {

namespace {

ItemTemplateManager g_aItemTemplates[] = {
    {"Weapon", FAMILY_WEAPON},       {"Equipment", FAMILY_EQUIPMENT},
    {"Container", FAMILY_CONTAINER}, {"Vehicle", FAMILY_VEHICLE},
    {"WeaponMagazine", FAMILY_WEAPON_MAGAZINE},
};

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
    for (ItemTemplateManager& manager : g_aItemTemplates)
        ObjectTemplateManager::Register(&manager);
}

}  // namespace Vask
