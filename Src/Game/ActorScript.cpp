/*
 * Gives scripts a Lua table named "Actor" whose functions query and command combat actors. A
 * script holds actors, items and nodes as light userdata, that is, bare addresses, so the argument
 * helpers check an address against the live entities before it is used as an object. The functions
 * share one pattern: read the arguments, clear the Lua stack, act on the actor, push the results
 * and return their count. The actor, its level and its world keep the state; nothing is remembered
 * here between calls. Register must run before scripts can use the table, and Unregister takes the
 * function names out again.
 */
#include "Game/ActorScript.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Core/UserFolders.h"
#include "Game/BaseCombatActor.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Physics/Ragdoll.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "World/World.h"

namespace Vask {

namespace {

// The combat actor at the stack index; null for anything else.
BaseCombatActor* CombatActorArgument(lua_State* L, int index)
{
    // Only light userdata can carry an entity address, so nil, numbers, tables and full userdata
    // stop here.
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* p = lua_touserdata(L, index);
    // The order matters: a script may keep an address after its entity is gone, and GetClassId on
    // such an address would read dead memory. IsLiveEntity therefore comes first, and the cast to
    // BaseCombatActor rests on the exact class id that follows.
    if (!IsLiveEntity(p) || static_cast<BaseEntity*>(p)->GetClassId() != ACTOR_CLASS_COMBAT)
        return nullptr;
    return static_cast<BaseCombatActor*>(p);
}

// The live item of the family at the stack index; null for anything else
// (a door, an actor, a stale address).
BaseItem* ItemArgument(lua_State* L, int index, int32_t family)
{
    // A null result covers both a missing argument and a wrong one. PutPouch uses this to empty a
    // slot, while callers that need an item must test for null themselves.
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* p = lua_touserdata(L, index);
    if (!IsLiveEntity(p))
        return nullptr;
    auto* entity = static_cast<BaseEntity*>(p);
    // The four families listed here are the ones for which the cast to BaseItem below is valid, so
    // a new item family has to be added to this test before scripts can pass its objects.
    const int32_t own = ClassFamily(entity->GetClassId());
    const bool item = own == FAMILY_WEAPON || own == FAMILY_EQUIPMENT || own == FAMILY_CONTAINER ||
                      own == FAMILY_WEAPON_MAGAZINE;
    // Family 0 accepts an item of any of the four families. A caller that names one may cast
    // further: with FAMILY_CONTAINER a weapon gives null, so PutBackPack never treats a weapon as
    // a container.
    if (!item || (family != 0 && own != family))
        return nullptr;
    return static_cast<BaseItem*>(entity);
}

// The fallback stands in for a missing or non-numeric argument. Slot callers pass -1, which their
// range tests turn down, so a forgotten slot number cannot pass for slot 0.
int32_t IntegerArgument(lua_State* L, int index, int32_t fallback)
{
    return lua_isnumber(L, index) ? static_cast<int32_t>(lua_tonumber(L, index)) : fallback;
}

// Pushes exactly one value, with nil for a null object. A script can thus compare the result with
// nil when an actor has no such object.
int PushActorObject(lua_State* L, void* object)
{
    if (object)
        lua_pushlightuserdata(L, object);
    else
        lua_pushnil(L);
    return 1;
}

int PushActorFlag(lua_State* L, bool on)
{
    lua_pushboolean(L, on ? 1 : 0);
    return 1;
}

// Valid slots run from 0 to WEAPON_SLOTS - 1. The callers test this before they hand the number to
// the actor.
bool IsWeaponSlot(int32_t slot)
{
    return slot >= 0 && slot < WEAPON_SLOTS;
}

// A float argument: a float or an integer.
float FloatArgument(lua_State* L, int index, float fallback)
{
    return lua_isnumber(L, index) || lua_isfloat(L, index) ? lua_tofloat(L, index) : fallback;
}

// An id given as text, as the four-character code of the objects' unique
// ids; a number as it is; 0 for anything else.
uint32_t ItemIdArgument(lua_State* L, int index)
{
    // Numbers must be caught first, because lua_isstring is also true for a number and would send
    // it through MakeFourCC. The step through int64_t keeps the low 32 bits of a negative id: -1
    // becomes 0xFFFFFFFF.
    if (lua_type(L, index) == LUA_TNUMBER)
        return static_cast<uint32_t>(static_cast<int64_t>(lua_tonumber(L, index)));
    return lua_isstring(L, index) ? MakeFourCC(lua_tostring(L, index)) : 0;
}

// The actor and the switch of the functions (actor, on).
BaseCombatActor* ActorAndSwitch(lua_State* L, bool* on)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    *on = lua_toboolean(L, 2) != 0;
    // The stack is empty from here on, so a caller that needs further arguments has to read them
    // before calling this helper. The switch is written even when the actor is null; a missing
    // second argument reads as false.
    lua_settop(L, 0);
    return actor;
}

// 'FT' equipment: the photo camera.
constexpr int32_t PHOTO_CAMERA_CLASS = 0x46544551;
// 'CM' equipment: custom equipment carried in the hands.
constexpr int32_t CUSTOM_EQUIPMENT_CLASS = 0x434D4551;

// A bad actor or weapon returns nothing, which a script sees as nil. A slot out of range or a
// refusal by the actor returns false.
int PutWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t slot = IntegerArgument(L, 2, -1);
    // The downcast to BaseCombatWeapon is valid only because ItemArgument has been asked for
    // FAMILY_WEAPON; a null result passes through the cast unchanged.
    auto* weapon = static_cast<BaseCombatWeapon*>(ItemArgument(L, 3, FAMILY_WEAPON));
    lua_settop(L, 0);
    if (!actor || !weapon)
        return 0;
    return PushActorFlag(L, IsWeaponSlot(slot) && actor->PutWeaponIntoSlot(slot, weapon));
}

int DropCurrentWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (actor)
        actor->BeginDropWeapon();
    return 0;
}

int RaiseWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t slot = IntegerArgument(L, 2, -1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    return PushActorFlag(L, IsWeaponSlot(slot) && actor->SelectWeapon(slot, 0));
}

// Creates a magazine from the named template, puts it into a free pouch and returns the index of
// that pouch. The script gets no result when the name, the level, a free pouch or the new item is
// lacking.
int PutWeaponAmmo(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    // The text goes into a String before the stack is cleared, since Lua may collect a string once
    // it has left the stack. After that the raw pointer serves only as a test for whether a name
    // was given; the other functions that take names do the same.
    const String magazine(name ? name : "");
    lua_settop(L, 0);
    if (!actor || !name || !actor->GetLevel())
        return 0;
    // The pouch is looked for before the item is created, so a full inventory does not leave a new
    // item in the level with no owner.
    const int32_t pouch = actor->FindFreeItemSlot();
    if (pouch < 0)
        return 0;
    Level* level = actor->GetLevel();
    BaseItem* item = level->CreateItem(magazine.c_str(), "WeaponMagazine", &level->GetDefaultParams());
    if (!item)
        return 0;
    actor->SetItemSlot(pouch, item);
    lua_pushnumber(L, pouch);
    return 1;
}

// Stores an item in a numbered pouch, replacing what is there. A third argument that is not a live
// item gives null, and the slot is then set to null after its old item has been destroyed.
int PutPouch(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t index = IntegerArgument(L, 2, -1);
    BaseItem* item = ItemArgument(L, 3, 0);
    lua_settop(L, 0);
    if (!actor || index < 0 || index >= INVENTORY_SLOTS)
        return 0;
    // The replaced item is destroyed through the level before the slot is overwritten. The test
    // old != item covers a script that puts an item into the pouch it is already in: without it
    // the item would be destroyed and its dead address stored again.
    if (BaseItem* old = actor->GetInventoryItem(index); old && old != item && actor->GetLevel())
        actor->GetLevel()->DestroyItem(old);
    return PushActorFlag(L, actor->SetItemSlot(index, item));
}

// Works like PutWeaponAmmo, but the script names the family as well as the template, and it gets
// back the new item instead of the pouch index.
int PutEmptyPouch(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const char* familyName = lua_isstring(L, 3) ? lua_tostring(L, 3) : nullptr;
    const String templateName(name ? name : "");
    const String family(familyName ? familyName : "");
    lua_settop(L, 0);
    if (!actor || !name || !familyName || !actor->GetLevel())
        return 0;
    const int32_t pouch = actor->FindFreeItemSlot();
    if (pouch < 0)
        return 0;
    Level* level = actor->GetLevel();
    BaseItem* item = level->CreateItem(templateName.c_str(), family.c_str(), &level->GetDefaultParams());
    if (!item)
        return 0;
    actor->SetItemSlot(pouch, item);
    return PushActorObject(L, item);
}

// A negative number means that no pouch is free, the same test PutWeaponAmmo and PutEmptyPouch
// make. The slot is not reserved, so the answer holds only until the inventory changes.
int GetEmptyPouch(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    lua_pushnumber(L, actor->FindFreeItemSlot());
    return 1;
}

// Returns true on success and nothing at all on failure, so a script has to test for nil rather
// than compare with false.
int PutBackPack(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    auto* container = static_cast<BaseItemContainer*>(ItemArgument(L, 2, FAMILY_CONTAINER));
    lua_settop(L, 0);
    if (!actor || !container || !actor->PutBackPack(container))
        return 0;
    return PushActorFlag(L, true);
}

// Two different cases look alike to a script: an invalid actor returns no value, and an actor
// without a backpack returns nil.
int GetBackPack(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    return actor ? PushActorObject(L, actor->GetBackPack()) : 0;
}

int GetNode(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    return actor ? PushActorObject(L, actor->GetNode()) : 0;
}

// Returns three separate numbers, not a table: elements 8, 9 and 10 of the model node's world
// matrix. They are passed on as the matrix holds them, without being normalised here.
int GetDirection(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    const float* w = actor->GetModelNode().GetWorldMatrix().m;
    lua_pushnumber(L, w[8]);
    lua_pushnumber(L, w[9]);
    lua_pushnumber(L, w[10]);
    return 3;
}

// True for an actor who is down but still has health. IsDead asks for the same flag with health at
// 0, so the two are never both true, and both are false for an actor who is not down.
int IsHitted(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    return PushActorFlag(L, (actor->GetStateFlags() & ACTOR_DOWN) && actor->GetHealth() != 0);
}

// Health at 0 is not enough: ACTOR_DOWN must be set too, so an actor whose health has run out but
// who lacks that flag is not reported as dead.
int IsDead(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    return PushActorFlag(L, (actor->GetStateFlags() & ACTOR_DOWN) && actor->GetHealth() == 0);
}

int PlayIdleAnimation(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (actor)
        actor->PlayIdleAnimation(-1);
    return 0;
}

int HasPickupedActor(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const bool withId = lua_isstring(L, 2) != 0;
    // The id is worked out before lua_settop, while the text is still on the stack. Without an id
    // any carried body counts; with one the unique id must match as well.
    const uint32_t id = withId ? MakeFourCC(lua_tostring(L, 2)) : 0;
    lua_settop(L, 0);
    if (!actor)
        return 0;
    const BaseActor* body = actor->GetCarriedActor();
    return PushActorFlag(L, body && !(actor->GetStateFlags2() & 0x80000000u) && (!withId || body->GetUniqueId() == id));
}

int ChangeActorSkin(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String skinName(name ? name : "");
    lua_settop(L, 0);
    if (!actor || !actor->GetActorTemplate())
        return 0;
    // With no name the skin is -1, which is passed to ChangeSkin as a request of its own. A name
    // that the template does not know also gives a negative index, so the next test needs name to
    // tell the two apart.
    const int32_t skin = name ? actor->GetActorTemplate()->FindSkinIndex(skinName.c_str()) : -1;
    // Asking for the skin already worn counts as no change and returns nothing, just like an
    // unknown name or a refusal by ChangeSkin.
    if ((name && skin < 0) || skin == actor->GetSkinIndex() || !actor->ChangeSkin(skin, nullptr, ~0u, 0))
        return 0;
    return PushActorFlag(L, true);
}

// The actor kind packs two values into one word: the type in the low 16 bits and the nation in the
// high 16.
int GetActorType(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    lua_pushnumber(L, actor->GetActorKind() & 0xFFFF);
    return 1;
}

int GetActorNation(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    // The nation is returned in place, not shifted down, so that it compares directly with the
    // ACTOR_NATION constants. A kind of 0x20001 gives 0x20000 here and 1 from GetActorType.
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<uint32_t>(actor->GetActorKind()) & 0xFFFF0000u));
    return 1;
}

int GetWearFormId(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    lua_pushnumber(L, actor->GetSerial());
    return 1;
}

// Joins the two halves with a plain OR, so the nation must already be in the high 16 bits, as the
// constants have it: type 2 with nation 0x30000 makes 0x30002. Both halves are replaced, and one
// left out becomes 0.
int SetActorTypeId(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t type = IntegerArgument(L, 2, 0);
    const int32_t nation = IntegerArgument(L, 3, 0);
    lua_settop(L, 0);
    if (actor)
        actor->SetActorKind(type | nation);
    return 0;
}

// One function serves for both trigger states: true starts firing, and false or a missing switch
// ends it.
int FirePrimary(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (!actor)
        return 0;
    if (on)
        actor->StartFiring();
    else
        actor->EndFiring();
    return 0;
}

// The damage goes through ReceiveHit as an impact on TAG_HEAD instead of being taken from the
// health directly, so the actor's own hit handling decides the outcome. A missing amount sends 0.
int RecieveDamage(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const float damage = FloatArgument(L, 2, 0.0f);
    lua_settop(L, 0);
    if (actor)
        actor->ReceiveHit(TAG_HEAD, HIT_IMPACT, damage, 10000.0f, nullptr, nullptr, 0);
    return 0;
}

int GetCurrentWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    return actor ? PushActorObject(L, actor->GetWeaponInHands()) : 0;
}

int GetWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t slot = IntegerArgument(L, 2, -1);
    lua_settop(L, 0);
    return actor ? PushActorObject(L, actor->GetSlotWeapon(slot)) : 0;
}

int DropActor(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const bool quick = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (actor && actor->GetCarriedActor())
        actor->DropActor(quick);
    return 0;
}

int GetStandType(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    lua_pushnumber(L, actor->GetPosture());
    return 1;
}

// Has*(actor, id): a pouch or backpack item of the family (and class) with
// the unique id; Remove*(actor, id): the first such item destroyed.
int HasCarried(lua_State* L, int32_t family, int32_t classId)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const uint32_t id = ItemIdArgument(L, 2);
    lua_settop(L, 0);
    // An invalid actor gives false here, not an empty result, so the script gets a boolean in
    // either case.
    return PushActorFlag(L, actor && actor->FindCarriedItem(family, classId, id));
}

int RemoveCarried(lua_State* L, int32_t family, int32_t classId)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const uint32_t id = ItemIdArgument(L, 2);
    lua_settop(L, 0);
    if (actor)
        actor->DestroyCarriedItem(family, classId, id);
    return 0;
}

int HasEquipment(lua_State* L)
{
    return HasCarried(L, FAMILY_EQUIPMENT, 0);
}

int RemoveEquipment(lua_State* L)
{
    return RemoveCarried(L, FAMILY_EQUIPMENT, 0);
}

int HasWeapon(lua_State* L)
{
    return HasCarried(L, FAMILY_WEAPON, 0);
}

int RemoveWeapon(lua_State* L)
{
    return RemoveCarried(L, FAMILY_WEAPON, 0);
}

int HasCustomEquipment(lua_State* L)
{
    return HasCarried(L, FAMILY_EQUIPMENT, CUSTOM_EQUIPMENT_CLASS);
}

int RemoveCustomEquipment(lua_State* L)
{
    return RemoveCarried(L, FAMILY_EQUIPMENT, CUSTOM_EQUIPMENT_CLASS);
}

int HasFotoCamera(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    return PushActorFlag(L, actor && actor->CarriesItemOfClass(PHOTO_CAMERA_CLASS));
}

int ClearInventory(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const bool withBackPack = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (actor)
        actor->ClearInventory(withBackPack);
    return 0;
}

// One number is pushed even for an invalid actor, which counts as 0, so a script can do arithmetic
// on the result without testing for nil.
int GetNumWeaponOfClass(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t weaponClass = IntegerArgument(L, 2, 0);
    const bool withBackPack = lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    lua_pushnumber(L, actor ? actor->CountWeaponsOfClass(weaponClass, withBackPack) : 0);
    return 1;
}

int DropBackPack(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (actor && actor->GetBackPack())
        actor->DropBackPack(nullptr);
    return 0;
}

int SetSkin(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t variant = IntegerArgument(L, 2, -1);
    lua_settop(L, 0);
    return actor ? PushActorFlag(L, actor->SetModelSkin(variant)) : 0;
}

// Components that are missing or not numeric count as 0, so a script may leave out the trailing
// ones.
int ApplyForce(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const Vec3 force{FloatArgument(L, 2, 0.0f), FloatArgument(L, 3, 0.0f), FloatArgument(L, 4, 0.0f)};
    lua_settop(L, 0);
    if (actor)
        actor->ApplyForce(force);
    return 0;
}

// The way back from GetNode: takes a node address and returns the actor who owns it. The address
// is only handed to the lookup and not dereferenced here, and an owner of another class gives no
// result.
int FromNode(lua_State* L)
{
    void* node = lua_type(L, 1) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 1) : nullptr;
    lua_settop(L, 0);
    BaseEntity* owner = FindLiveEntityByNode(node);
    if (!owner || owner->GetClassId() != ACTOR_CLASS_COMBAT)
        return 0;
    return PushActorObject(L, owner);
}

// Takes eight arguments: the actor, three for the point, three for the direction and the fromTop
// switch. All are read before the stack is cleared.
int EnterStairArea(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const Vec3 point{FloatArgument(L, 2, 0.0f), FloatArgument(L, 3, 0.0f), FloatArgument(L, 4, 0.0f)};
    const Vec3 direction{FloatArgument(L, 5, 0.0f), FloatArgument(L, 6, 0.0f), FloatArgument(L, 7, 0.0f)};
    const bool fromTop = lua_toboolean(L, 8) != 0;
    lua_settop(L, 0);
    return actor ? PushActorFlag(L, actor->EnterStairArea(point, direction, fromTop)) : 0;
}

int LeaveStairArea(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (actor)
        actor->LeaveStairArea();
    return 0;
}

int UseWirecut(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const uint32_t brush = ItemIdArgument(L, 2);
    lua_settop(L, 0);
    return actor ? PushActorFlag(L, actor->UseWirecut(static_cast<int32_t>(brush))) : 0;
}

// A call without a name returns false and never reaches the actor, while an invalid actor returns
// nothing.
int StartCustomAnim(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* text = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String name(text ? text : "");
    const float blend = FloatArgument(L, 3, 0.0f);
    lua_settop(L, 0);
    return actor ? PushActorFlag(L, text && actor->StartCustomAnimByName(name.c_str(), blend, -1)) : 0;
}

int StopCustomAnim(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (actor)
        actor->StopCustomAnim();
    return 0;
}

// StartEvent (actor, name, f1, f2, f3, f4, f5): the flags lock, track,
// restore, 0x10 and 0x8, in that order of the arguments.
int StartEvent(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* text = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String name(text ? text : "");
    constexpr int32_t FLAG_OF_ARGUMENT[5] = {0x1, 0x2, 0x4, 0x10, 0x8};
    int32_t flags = 0;
    // Arguments 3 to 7 are switches, and missing ones read as false. The last two bits are out of
    // numerical order: true, false, true, true gives 0x1 | 0x4 | 0x10 = 0x15, and a fifth true
    // adds 0x8.
    for (int i = 0; i < 5; ++i)
        flags |= lua_toboolean(L, 3 + i) ? FLAG_OF_ARGUMENT[i] : 0;
    lua_settop(L, 0);
    return actor ? PushActorFlag(L, text && actor->PlayEventAnimByName(name.c_str(), flags)) : 0;
}

int EnableMesh(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* text = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String mesh(text ? text : "");
    const bool on = lua_toboolean(L, 3) != 0;
    // The count has to be taken before the stack is cleared. A fourth argument left out means
    // keep, but an explicit nil does count as an argument and reads as false.
    const bool keep = lua_gettop(L) < 4 || lua_toboolean(L, 4) != 0;
    lua_settop(L, 0);
    if (!actor || !text)
        return 0;
    ModelInstance& model = actor->GetModelNode().m_Model;
    if (model.EnableNodeByName(mesh.c_str(), on) < 0)
        return 0;
    // Saves the whole mask of enabled nodes, not just this mesh, so earlier changes made without
    // keep are saved along with it if they are still in effect.
    if (keep)
        actor->SetSavedMeshMask(model.GetEnabledNodes());
    return 0;
}

// The functions (actor, on) that flip a switch of the actor's second flag
// word; false for the inverted ones means the bit is set.
int SetActorSwitch(lua_State* L, uint32_t bit, bool inverted)
{
    bool on = false;
    // For an inverted switch, on = true gives true != true, which clears the bit, and on = false
    // sets it. For a plain switch the bit simply follows on.
    if (BaseCombatActor* actor = ActorAndSwitch(L, &on))
        actor->SetStateFlags2(bit, on != inverted);
    return 0;
}

int MarkAsTarget(lua_State* L)
{
    return SetActorSwitch(L, ACTOR2_TARGET_MARK, false);
}

int EnableHitFace(lua_State* L)
{
    return SetActorSwitch(L, ACTOR2_HIT_FACE, false);
}

int SetMapHidden(lua_State* L)
{
    return SetActorSwitch(L, ACTOR2_MAP_HIDDEN, false);
}

int SetMarkAsFriend(lua_State* L)
{
    return SetActorSwitch(L, ACTOR2_FRIEND_MARK, false);
}

// The bit forbids picking up the body, hence the inversion: enabling clears it.
int EnablePickBody(lua_State* L)
{
    return SetActorSwitch(L, ACTOR2_NO_BODY_PICKUP, true);
}

// Does not go through SetActorSwitch because of an extra condition: once ACTOR_KILLED is set, the
// bit is left as it is.
int EnableFallDeath(lua_State* L)
{
    bool on = false;
    BaseCombatActor* actor = ActorAndSwitch(L, &on);
    if (actor && !(actor->GetStateFlags() & ACTOR_KILLED))
        actor->SetStateFlags2(ACTOR2_KILLED_BY_FALL, !on);
    return 0;
}

int IsMarkTarget(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    return PushActorFlag(L, actor && (actor->GetStateFlags2() & ACTOR2_TARGET_MARK));
}

int CanGetClothes(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    return PushActorFlag(L, actor->CanGiveClothes() && !(actor->GetStateFlags() & ACTOR_KILLED));
}

int SetCustomFloor(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t floor = IntegerArgument(L, 2, -1);
    lua_settop(L, 0);
    // Any negative floor, including the -1 of a missing argument, is stored as 255. The field
    // takes eight bits, so 3 stays 3, while 256 would wrap to 0.
    if (actor)
        actor->SetCustomFloor(floor < 0 ? 255 : static_cast<uint8_t>(floor));
    return 0;
}

int PickupItem(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    BaseItem* item = ItemArgument(L, 2, 0);
    lua_settop(L, 0);
    if (!actor || !item)
        return 0;
    World* world = actor->GetModelNode().GetWorld();
    // The item must have a node, and its visibility area must connect with the one the actor
    // stands in; otherwise the result is false and PickupItem is not called. The tests run left to
    // right, so a null world or node is never used.
    const bool reachable = world && item->GetNode() &&
                           world->VisAreasConnected(world->GetNodeVisArea(item->GetNode()),
                                                    world->GetNodeVisArea(&actor->GetModelNode()));
    return PushActorFlag(L, reachable && actor->PickupItem(item, false));
}

int GetPickupItem(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    lua_pushlightuserdata(L, actor->GetHandsItem());
    return 1;
}

int DropPickupItem(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const bool drop = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (actor && actor->GetHandsItem())
        actor->DropPickupItem(drop, false, nullptr, nullptr, true);
    return 0;
}

int HasPickupItem(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* text = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String name(text ? text : "");
    lua_settop(L, 0);
    if (!actor)
        return 0;
    // A null name, passed when the script gives none, is kept distinct from an empty one, so
    // HoldsHandsItem can tell "no name asked for" from a name.
    return PushActorFlag(L, actor->HoldsHandsItem(text ? name.c_str() : nullptr));
}

// BlendTransform (actor, x, y, z, rate) to the place with yaw 0, or (actor,
// x, y, z, dx, dy, dz, rate) turned to face the direction.
int BlendTransform(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    // The argument count picks the form, so it is read before the stack is cleared. In the short
    // form the fifth argument is the rate; the direction read from the same place is then ignored.
    const bool withDirection = lua_gettop(L) >= 8;
    const Vec3 point{FloatArgument(L, 2, 0.0f), FloatArgument(L, 3, 0.0f), FloatArgument(L, 4, 0.0f)};
    const Vec3 direction{FloatArgument(L, 5, 0.0f), FloatArgument(L, 6, 0.0f), FloatArgument(L, 7, 0.0f)};
    const float rate = FloatArgument(L, withDirection ? 8 : 5, 1.0f);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    // AngleToDirection is relative to the way the actor faces now, so it is taken off the current
    // yaw to get an absolute one: a yaw of 1.0 and an angle of 0.25 give 0.75.
    const float yaw = withDirection ? actor->GetYaw() - actor->AngleToDirection(direction) : 0.0f;
    actor->BlendTransform(point, yaw, rate);
    return 0;
}

int SetTransform(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const Vec3 point{FloatArgument(L, 2, 0.0f), FloatArgument(L, 3, 0.0f), FloatArgument(L, 4, 0.0f)};
    const bool withYaw = lua_isnumber(L, 5) || lua_isfloat(L, 5);
    // Scripts give the yaw in degrees and the actor takes radians: 90 becomes about 1.5708. If it
    // is left out, a null pointer goes to SetTransform, which keeps "no yaw given" apart from a
    // yaw of 0.
    const float yaw = FloatArgument(L, 5, 0.0f) * 0.017453292f;
    lua_settop(L, 0);
    if (actor)
        actor->SetTransform(point, withYaw ? &yaw : nullptr);
    return 0;
}

// Gives true or false for any argument, including nil and stale addresses, so a script can test a
// stored actor before using it.
int IsActor(lua_State* L)
{
    const bool actor = CombatActorArgument(L, 1) != nullptr;
    lua_settop(L, 0);
    return PushActorFlag(L, actor);
}

int IsSetupingDynamite(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    return PushActorFlag(L, actor && (actor->GetActionFlags() & ACTION_FLAG_DYNAMITE));
}

// The flag is stored as a prohibition, so enabling clears it. It sits among the action flags, not
// in the second flag word, which is why SetActorSwitch does not serve here.
int EnableUseCloth(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (actor)
        actor->SetActionFlag(ACTION_FLAG_NO_CLOTHES, !on);
    return 0;
}

// The ragdoll state file: the tag, the version, then the ragdoll's record.
constexpr uint32_t RAGDOLL_FILE_TAG = 0x52414747;  // 'RAGG'
// The reader accepts this exact version only, so raising the number makes every state file saved
// before unreadable.
constexpr int32_t RAGDOLL_FILE_VERSION = 256;

// SerializeRagdoll (actor, file name, load): the state of the actor's
// ragdoll written to, or read from, a file of the game folder. The name is
// a plain file name: a script cannot reach beyond that folder.
int SerializeRagdoll(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* text = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String name(text ? text : "");
    const bool load = lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    if (!actor)
        return 0;
    // Both directions need an existing ragdoll: loading puts a state into the one the actor has
    // and does not create one.
    RagdollBase* ragdoll = actor->GetRagdoll();
    if (!ragdoll || !text)
        return PushActorFlag(L, false);
    // This check must come before the path is built, because the name is appended to the folder as
    // it is.
    if (!IsPlainFileName(name.c_str())) {
        LogMessage("WARNING: Ragdoll state name <%s> leaves the game folder", name.c_str());
        return PushActorFlag(L, false);
    }
    String path;
    MakeUserFolder(&path, false);
    path += "/";
    path += name.c_str();
    if (load) {
        FileStreamReader reader;
        int32_t tag = 0;
        int32_t version = 0;
        if (!reader.Open(path.c_str())) {
            LogMessage("WARNING: Failed to load ragdoll state <%s>", name.c_str());
            return PushActorFlag(L, false);
        }
        // The actor keeps the ragdoll he has unless the whole file fits him.
        if (!reader.ReadInt32(tag) || static_cast<uint32_t>(tag) != RAGDOLL_FILE_TAG || !reader.ReadInt32(version) ||
            version != RAGDOLL_FILE_VERSION || !actor->LoadRagdollState(&reader)) {
            LogMessage("WARNING: Failed to load ragdoll state <%s>", name.c_str());
            return PushActorFlag(L, false);
        }
        return PushActorFlag(L, true);
    }
    FileStreamWriter writer;
    if (!writer.Open(path.c_str()))
        return PushActorFlag(L, false);
    // The blend is cleared only after the file has opened, so a failed open leaves the ragdoll's
    // blend untouched; it comes before Save so that the record is written without it.
    actor->ClearRagdollBlend();
    const bool written = writer.WriteInt32(static_cast<int32_t>(RAGDOLL_FILE_TAG)) &&
                         writer.WriteInt32(RAGDOLL_FILE_VERSION) && ragdoll->Save(&writer);
    // Close stands first so that it runs even after a failed write. Its own result counts too, as
    // data still buffered may fail to reach the file only then.
    return PushActorFlag(L, writer.Close() && written);
}

// The table in its registration order.
const luaL_reg ACTOR_FUNCTIONS[] = {
    {"PutWeapon", PutWeapon},
    {"DropCurrentWeapon", DropCurrentWeapon},
    {"RaiseWeapon", RaiseWeapon},
    {"SetSkin", SetSkin},
    {"PutWeaponAmmo", PutWeaponAmmo},
    {"PutPouch", PutPouch},
    {"PutEmptyPouch", PutEmptyPouch},
    {"GetEmptyPouch", GetEmptyPouch},
    {"PutBackPack", PutBackPack},
    {"GetBackPack", GetBackPack},
    {"ApplyForce", ApplyForce},
    {"FromNode", FromNode},
    {"GetNode", GetNode},
    {"GetDirection", GetDirection},
    {"EnterStairArea", EnterStairArea},
    {"LeaveStairArea", LeaveStairArea},
    {"IsHitted", IsHitted},
    {"IsDead", IsDead},
    {"PlayIdleAnimation", PlayIdleAnimation},
    {"UseWirecut", UseWirecut},
    {"StartCustomAnim", StartCustomAnim},
    {"StopCustomAnim", StopCustomAnim},
    {"StartEvent", StartEvent},
    {"HasPickupedActor", HasPickupedActor},
    {"ChangeActorSkin", ChangeActorSkin},
    {"EnableMesh", EnableMesh},
    {"MarkAsTarget", MarkAsTarget},
    {"IsMarkTarget", IsMarkTarget},
    {"GetActorType", GetActorType},
    {"GetActorNation", GetActorNation},
    {"GetWearFormId", GetWearFormId},
    {"EnableHitFace", EnableHitFace},
    {"CanGetClothes", CanGetClothes},
    {"HasCustomEquipment", HasCustomEquipment},
    {"RemoveCustomEquipment", RemoveCustomEquipment},
    {"HasFotoCamera", HasFotoCamera},
    {"SetMapHidden", SetMapHidden},
    {"SetActorTypeId", SetActorTypeId},
    {"FirePrimary", FirePrimary},
    {"RecieveDamage", RecieveDamage},
    {"SetCustomFloor", SetCustomFloor},
    {"SetMarkAsFriend", SetMarkAsFriend},
    {"PickupItem", PickupItem},
    {"GetPickupItem", GetPickupItem},
    {"DropPickupItem", DropPickupItem},
    {"HasEquipment", HasEquipment},
    {"RemoveEquipment", RemoveEquipment},
    {"HasWeapon", HasWeapon},
    {"RemoveWeapon", RemoveWeapon},
    {"ClearInventory", ClearInventory},
    {"GetCurrentWeapon", GetCurrentWeapon},
    {"GetWeapon", GetWeapon},
    {"DropActor", DropActor},
    {"GetNumWeaponOfClass", GetNumWeaponOfClass},
    {"GetStandType", GetStandType},
    {"DropBackPack", DropBackPack},
    {"EnableFallDeath", EnableFallDeath},
    {"BlendTransform", BlendTransform},
    {"HasPickupItem", HasPickupItem},
    {"EnablePickBody", EnablePickBody},
    {"SetTransform", SetTransform},
    {"SerializeRagdoll", SerializeRagdoll},
    {"IsActor", IsActor},
    {"IsSetupingDynamite", IsSetupingDynamite},
    {"EnableUseCloth", EnableUseCloth},
    {nullptr, nullptr},
};

// Nations occupy the high 16 bits and types the low 16, so one of each can be joined without
// overlap. GetActorType and GetActorNation split a kind along the same line, so new values must
// stay within their half.
constexpr ScriptConstant ACTOR_CONSTANTS[] = {
    {"WEAPON_SLOT_PISTOL", WEAPON_SLOT_PISTOL},
    {"WEAPON_SLOT_SHOULDER", WEAPON_SLOT_SHOULDER},
    {"WEAPON_SLOT_KNIFE", WEAPON_SLOT_KNIFE},
    {"WEAPON_SLOT_FIBERWIRE", WEAPON_SLOT_FIBERWIRE},
    {"ACTOR_NATION_SOVIET", 0x10000},
    {"ACTOR_NATION_GERMAN", 0x20000},
    {"ACTOR_NATION_BRITISH", 0x30000},
    {"ACTOR_NATION_AMERICAN", 0x40000},
    {"ACTOR_NATION_NEUTRAL", 0x50000},
    {"ACTOR_TYPE_CIVILIAN", 0},
    {"ACTOR_TYPE_SOLDIER", 1},
    {"ACTOR_TYPE_OFFICER", 2},
    {"ACTOR_TYPE_MAJOR", 3},
};

}  // namespace

// SetTable chooses the table that the following calls fill, so it has to come first. The closing
// SetTable(nullptr) ends that choice, so that later registrations do not land in "Actor".
void BaseCombatActorModule::Register(ScriptHost* host)
{
    host->SetTable("Actor");
    host->RegisterFunctions(ACTOR_FUNCTIONS, nullptr);
    host->SetNumbers(ACTOR_CONSTANTS);
    host->SetTable(nullptr);
}

// Selects the same table as Register and walks the same function list, so a function added to that
// list is registered and cleared without further changes.
void BaseCombatActorModule::Unregister(ScriptHost* host)
{
    host->SetTable("Actor");
    host->ClearNames(ACTOR_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
