#pragma once
// The template families of items and vehicles ("Weapon", "Equipment",
// "Container", "Vehicle", "WeaponMagazine"), registered beside "Actor" so
// that their template files load at start-up and their templates are found
// by family and name. The item families have records of their own
// (ItemTemplates.h), vehicles theirs (Vehicle.h).
#include "Game/templates/ObjectTemplate.h"

namespace Vask {

// Puts the manager of every family ("Actor" and the five above) on the list
// when it is not there. The program calls it before it loads templates: the
// managers are static objects of this library, which a program that never
// names them would be linked without.
void RegisterTemplateFamilies();
// Takes the item families' managers ("Actor" stays) off the list again.
void UnregisterItemTemplateFamilies();

}  // namespace Vask
