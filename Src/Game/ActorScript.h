#pragma once
// The script module "BaseCombatActor": the table "Actor", through which
// level scripts reach combat actors, their weapons and pouches. Scripts hold
// actors, items and nodes as light userdata; a value that is not a live
// combat actor reads as no actor, and a function given none returns nothing
// (those that answer a flag answer false). Weapon slots outside 0-3 are
// refused. After reading its arguments each function empties the stack.
//
//   PutWeapon (a, slot, weapon) -> bool      DropCurrentWeapon (a)
//   RaiseWeapon (a, slot) -> bool            PutWeaponAmmo (a, template) -> pouch
//   PutPouch (a, index, item) -> bool        PutEmptyPouch (a, template, family) -> item
//   GetEmptyPouch (a) -> pouch or -1         PutBackPack (a, container) -> true
//   GetBackPack (a) -> container             FromNode (node) -> actor
//   GetNode (a) -> node                      GetDirection (a) -> x, y, z
//   IsHitted (a), IsDead (a) -> bool         PlayIdleAnimation (a)
//   HasPickupedActor (a [, id]) -> bool      ChangeActorSkin (a [, skin]) -> true
//   GetActorType (a), GetActorNation (a)     GetWearFormId (a) -> number
//   SetActorTypeId (a, type, nation)         FirePrimary (a, on)
//   RecieveDamage (a, damage)                GetCurrentWeapon (a), GetWeapon (a, slot)
//   DropActor (a, quick)                     GetStandType (a) -> 0..3
//   HasEquipment (a, id), HasWeapon (a, id)  IsActor (object) -> bool
//   IsSetupingDynamite (a) -> bool           EnableUseCloth (a, on)
//   SerializeRagdoll (a, file, load) -> bool: the ragdoll's state in a file
//   of the game folder, named by a plain file name
// and the constants WEAPON_SLOT_*, ACTOR_NATION_* and ACTOR_TYPE_*.
#include "Script/ScriptModule.h"

namespace Vask {

class BaseCombatActorModule : public ScriptModule {
public:
    const char* GetName() const override { return "BaseCombatActor"; }
    void Register(ScriptHost* host) override;
    void Unregister(ScriptHost* host) override;
};

}  // namespace Vask
