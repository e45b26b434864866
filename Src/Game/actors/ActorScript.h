#pragma once
// The script module "BaseCombatActor": the table "Actor", through which
// level scripts reach combat actors, their weapons and pouches. Scripts hold
// actors, items and nodes as light userdata; a value that is not a live
// combat actor reads as no actor, and a function given none returns nothing
// (those that answer a flag answer false). Weapon slots outside 0-3 are
// refused. After reading its arguments each function empties the stack.
//
// Weapons: PutWeapon, DropCurrentWeapon, RaiseWeapon, GetCurrentWeapon,
// GetWeapon, FirePrimary, GetNumWeaponOfClass. Pouches and the backpack:
// PutWeaponAmmo, PutPouch, PutEmptyPouch, GetEmptyPouch, PutBackPack,
// GetBackPack, DropBackPack, Has/Remove Equipment, Weapon and
// CustomEquipment (by the item's id as four characters), HasFotoCamera,
// ClearInventory. The body and its place: GetNode, FromNode, GetDirection,
// SetTransform (yaw in degrees), BlendTransform, ApplyForce, Enter and
// LeaveStairArea, GetStandType, SetCustomFloor. Animations: PlayIdleAnimation,
// StartCustomAnim, StopCustomAnim, StartEvent. Hands items: PickupItem,
// GetPickupItem, DropPickupItem, HasPickupItem. Quiet work: UseWirecut,
// DropActor, HasPickupedActor, IsSetupingDynamite. Looks: SetSkin,
// ChangeActorSkin, EnableMesh, CanGetClothes, EnableUseCloth. Kind:
// GetActorType, GetActorNation, SetActorTypeId, GetWearFormId, IsActor.
// Health: IsHitted, IsDead, RecieveDamage (a float damage as it is),
// EnableFallDeath. Marks: MarkAsTarget, IsMarkTarget, SetMarkAsFriend,
// SetMapHidden, EnableHitFace, EnablePickBody. SerializeRagdoll (a, file,
// load) -> bool: the ragdoll's state in a file of the game folder, named by
// a plain file name. Float arguments take integers too.
// The constants WEAPON_SLOT_*, ACTOR_NATION_* and ACTOR_TYPE_*.
#include "Script/ScriptAux.h"
#include "Script/ScriptModule.h"

namespace Vask {

class BaseCombatActorModule : public ScriptModule {
public:
    const char* GetName() const override { return "BaseCombatActor"; }
    void Register(ScriptHost* host) override;
    void Unregister(ScriptHost* host) override;
};

// The table "ActorAction" of the level's scripts, registered by the level
// with itself as the functions' upvalue: Find (name), Script (actor, on),
// Walk (actor, on), Behind (actor, victim, distance), AimAt (actor, x, y,
// z), Reload, GetAmmo, CloseKill (actor, victim), PickupBody (actor, body),
// Throw (actor, strength), TakeClothes (actor, body), SetBoobyTrap (actor,
// door or body), IsOnStairs, IsBusy.
const luaL_reg* GetActorActionFunctions();

}  // namespace Vask
