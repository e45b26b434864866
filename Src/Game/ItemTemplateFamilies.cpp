/*
 * Puts the managers of actors, weapons, equipment, containers, vehicles and magazines on the
 * template manager's list, and takes all but the actors' off again.
 */
#include "Game/ItemTemplateFamilies.h"

#include "Game/ActorTemplate.h"
#include "Game/ItemTemplates.h"
#include "Game/Vehicle.h"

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

// Each manager registered above has its line here except the actors'; a new item family needs one
// in both functions.
void UnregisterItemTemplateFamilies()
{
    GetWeaponTemplateManager().Unregister();
    GetEquipmentTemplateManager().Unregister();
    GetContainerTemplateManager().Unregister();
    GetVehicleTemplateManager().Unregister();
    GetMagazineTemplateManager().Unregister();
}

}  // namespace Vask
