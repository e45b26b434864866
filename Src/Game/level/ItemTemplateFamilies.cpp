/*
 * Passes the address of each family's shared manager to the common list, and later has the item
 * and vehicle managers remove themselves from it.
 */
#include "Game/level/ItemTemplateFamilies.h"

#include "Game/templates/ActorTemplate.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/vehicles/Vehicle.h"

namespace Vask {

void RegisterTemplateFamilies()
{
    ObjectTemplateManager::Register(&GetActorTemplateManager());
    ObjectTemplateManager::Register(&GetWeaponTemplateManager());
    ObjectTemplateManager::Register(&GetEquipmentTemplateManager());
    ObjectTemplateManager::Register(&GetContainerTemplateManager());
    ObjectTemplateManager::Register(&GetVehicleTemplateManager());
    ObjectTemplateManager::Register(&GetMagazineTemplateManager());
}

void UnregisterItemTemplateFamilies()
{
    // Nothing here walks the list: a family added to RegisterTemplateFamilies needs its own line
    // here too, or its manager stays listed.
    GetWeaponTemplateManager().Unregister();
    GetEquipmentTemplateManager().Unregister();
    GetContainerTemplateManager().Unregister();
    GetVehicleTemplateManager().Unregister();
    GetMagazineTemplateManager().Unregister();
}

}  // namespace Vask
