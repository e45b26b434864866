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

namespace Vask {

namespace {

// The combat actor at the stack index; null for anything else.
BaseCombatActor* CombatActorArgument(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* p = lua_touserdata(L, index);
    if (!IsLiveEntity(p) || static_cast<BaseEntity*>(p)->GetClassId() != ACTOR_CLASS_COMBAT)
        return nullptr;
    return static_cast<BaseCombatActor*>(p);
}

// The live item of the family at the stack index; null for anything else
// (a door, an actor, a stale address).
BaseItem* ItemArgument(lua_State* L, int index, int32_t family)
{
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* p = lua_touserdata(L, index);
    if (!IsLiveEntity(p))
        return nullptr;
    auto* entity = static_cast<BaseEntity*>(p);
    const int32_t own = ClassFamily(entity->GetClassId());
    const bool item = own == FAMILY_WEAPON || own == FAMILY_EQUIPMENT || own == FAMILY_CONTAINER ||
                      own == FAMILY_WEAPON_MAGAZINE;
    if (!item || (family != 0 && own != family))
        return nullptr;
    return static_cast<BaseItem*>(entity);
}

int32_t IntegerArgument(lua_State* L, int index, int32_t fallback)
{
    return lua_isnumber(L, index) ? static_cast<int32_t>(lua_tonumber(L, index)) : fallback;
}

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

bool IsWeaponSlot(int32_t slot)
{
    return slot >= 0 && slot < WEAPON_SLOTS;
}

// The first pouch or backpack item of the family with the unique id.
bool CarriesItemOfFamily(const BaseCombatActor& actor, int32_t family, uint32_t uniqueId)
{
    const auto matches = [&](const BaseItem* item) {
        return item && ClassFamily(item->GetClassId()) == family && item->GetUniqueId() == uniqueId;
    };
    for (int32_t i = 0; i < INVENTORY_SLOTS; ++i)
        if (matches(actor.GetInventoryItem(i)))
            return true;
    if (const BaseItemContainer* backpack = actor.GetBackPack())
        for (int32_t i = 0; i < backpack->GetItemCount(); ++i)
            if (matches(backpack->GetItem(i)))
                return true;
    return false;
}

int PutWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t slot = IntegerArgument(L, 2, -1);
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

int PutWeaponAmmo(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : nullptr;
    const String magazine(name ? name : "");
    lua_settop(L, 0);
    if (!actor || !name || !actor->GetLevel())
        return 0;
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

int PutPouch(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const int32_t index = IntegerArgument(L, 2, -1);
    BaseItem* item = ItemArgument(L, 3, 0);
    lua_settop(L, 0);
    if (!actor || index < 0 || index >= INVENTORY_SLOTS)
        return 0;
    if (BaseItem* old = actor->GetInventoryItem(index); old && old != item && actor->GetLevel())
        actor->GetLevel()->DestroyItem(old);
    return PushActorFlag(L, actor->SetItemSlot(index, item));
}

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

int GetEmptyPouch(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    lua_pushnumber(L, actor->FindFreeItemSlot());
    return 1;
}

int PutBackPack(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    auto* container = static_cast<BaseItemContainer*>(ItemArgument(L, 2, FAMILY_CONTAINER));
    lua_settop(L, 0);
    if (!actor || !container || !actor->PutBackPack(container))
        return 0;
    return PushActorFlag(L, true);
}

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

int IsHitted(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return 0;
    return PushActorFlag(L, (actor->GetStateFlags() & ACTOR_DOWN) && actor->GetHealth() != 0);
}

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
    const int32_t skin = name ? actor->GetActorTemplate()->FindSkinIndex(skinName.c_str()) : -1;
    if ((name && skin < 0) || skin == actor->GetSkinIndex() || !actor->ChangeSkin(skin, 0))
        return 0;
    return PushActorFlag(L, true);
}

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

int RecieveDamage(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const float damage = lua_isnumber(L, 2) ? static_cast<float>(lua_tonumber(L, 2)) : 0.0f;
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

int HasEquipment(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const uint32_t id = lua_isstring(L, 2) ? MakeFourCC(lua_tostring(L, 2)) : 0;
    lua_settop(L, 0);
    return PushActorFlag(L, actor && CarriesItemOfFamily(*actor, FAMILY_EQUIPMENT, id));
}

int HasWeapon(lua_State* L)
{
    BaseCombatActor* actor = CombatActorArgument(L, 1);
    const uint32_t id = lua_isstring(L, 2) ? MakeFourCC(lua_tostring(L, 2)) : 0;
    lua_settop(L, 0);
    return PushActorFlag(L, actor && CarriesItemOfFamily(*actor, FAMILY_WEAPON, id));
}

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
    RagdollBase* ragdoll = actor->GetRagdoll();
    if (!ragdoll || !text)
        return PushActorFlag(L, false);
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
        if (!reader.ReadInt32(tag) || static_cast<uint32_t>(tag) != RAGDOLL_FILE_TAG || !reader.ReadInt32(version) ||
            version != RAGDOLL_FILE_VERSION || !ragdoll->Load(&reader)) {
            LogMessage("WARNING: Failed to load ragdoll state <%s>", name.c_str());
            return PushActorFlag(L, false);
        }
        return PushActorFlag(L, true);
    }
    FileStreamWriter writer;
    if (!writer.Open(path.c_str()))
        return PushActorFlag(L, false);
    const bool written = writer.WriteInt32(static_cast<int32_t>(RAGDOLL_FILE_TAG)) &&
                         writer.WriteInt32(RAGDOLL_FILE_VERSION) && ragdoll->Save(&writer);
    return PushActorFlag(L, writer.Close() && written);
}

const luaL_reg ACTOR_FUNCTIONS[] = {
    {"PutWeapon", PutWeapon},
    {"DropCurrentWeapon", DropCurrentWeapon},
    {"RaiseWeapon", RaiseWeapon},
    {"PutWeaponAmmo", PutWeaponAmmo},
    {"PutPouch", PutPouch},
    {"PutEmptyPouch", PutEmptyPouch},
    {"GetEmptyPouch", GetEmptyPouch},
    {"PutBackPack", PutBackPack},
    {"GetBackPack", GetBackPack},
    {"GetNode", GetNode},
    {"GetDirection", GetDirection},
    {"IsHitted", IsHitted},
    {"IsDead", IsDead},
    {"PlayIdleAnimation", PlayIdleAnimation},
    {"HasPickupedActor", HasPickupedActor},
    {"ChangeActorSkin", ChangeActorSkin},
    {"GetActorType", GetActorType},
    {"GetActorNation", GetActorNation},
    {"GetWearFormId", GetWearFormId},
    {"SetActorTypeId", SetActorTypeId},
    {"FirePrimary", FirePrimary},
    {"RecieveDamage", RecieveDamage},
    {"HasEquipment", HasEquipment},
    {"HasWeapon", HasWeapon},
    {"GetCurrentWeapon", GetCurrentWeapon},
    {"GetWeapon", GetWeapon},
    {"DropActor", DropActor},
    {"GetStandType", GetStandType},
    {"IsActor", IsActor},
    {"IsSetupingDynamite", IsSetupingDynamite},
    {"EnableUseCloth", EnableUseCloth},
    {"SerializeRagdoll", SerializeRagdoll},
    {nullptr, nullptr},
};

struct ActorScriptConstant {
    const char* name;
    int32_t value;
};

constexpr ActorScriptConstant ACTOR_CONSTANTS[] = {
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

void BaseCombatActorModule::Register(ScriptHost* host)
{
    host->SetTable("Actor");
    host->RegisterFunctions(ACTOR_FUNCTIONS, nullptr);
    for (const ActorScriptConstant& constant : ACTOR_CONSTANTS)
        host->SetNumber(constant.name, constant.value);
    host->SetTable(nullptr);
}

void BaseCombatActorModule::Unregister(ScriptHost* host)
{
    host->SetTable("Actor");
    host->ClearNames(ACTOR_FUNCTIONS);
    host->SetTable(nullptr);
}

}  // namespace Vask
