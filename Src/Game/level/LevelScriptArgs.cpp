// The game's kinds of script arguments.
#include "Game/entity/LevelScriptArgs.h"

#include "Core/FourCC.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/fixtures/BaseTrigger.h"
#include "Game/items/Items.h"

namespace Vask {

namespace {

// The live entity at index, null for anything else; an address that names
// none is reported.
BaseEntity* LiveEntityArgument(lua_State* L, int index)
{
    // An argument of another type gives null without a report here; the Read methods leave judging
    // it to ScriptHandleMisfit.
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* pointer = lua_touserdata(L, index);
    // The address comes straight from the script, so it is checked against the live entities
    // before the cast and before anything reads through it.
    if (IsLiveEntity(pointer))
        return static_cast<BaseEntity*>(pointer);
    ReportScriptStaleHandle("entity", pointer);
    return nullptr;
}

// The live item at index whose family is family (0: any item's).
BaseItem* LiveItemArgument(lua_State* L, int index, int32_t family)
{
    BaseEntity* entity = LiveEntityArgument(L, index);
    const int32_t own = entity ? ClassFamily(entity->GetClassId()) : 0;
    // The class family is what makes the cast below valid: an entity outside these four families
    // is no BaseItem, even when the caller takes items of every family.
    const bool item = own == FAMILY_WEAPON || own == FAMILY_EQUIPMENT || own == FAMILY_CONTAINER ||
                      own == FAMILY_WEAPON_MAGAZINE;
    return item && (family == 0 || own == family) ? static_cast<BaseItem*>(entity) : nullptr;
}

}  // namespace

int ScriptArg<BaseEntity*>::Read(lua_State* L, int index, BaseEntity*& out)
{
    out = LiveEntityArgument(L, index);
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<BaseCombatActor*>::Read(lua_State* L, int index, BaseCombatActor*& out)
{
    BaseEntity* entity = LiveEntityArgument(L, index);
    // The class id must match exactly before the cast; a live entity of another class comes out as
    // null.
    out = entity && entity->GetClassId() == ACTOR_CLASS_COMBAT ? static_cast<BaseCombatActor*>(entity) : nullptr;
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<BaseItem*>::Read(lua_State* L, int index, BaseItem*& out)
{
    out = LiveItemArgument(L, index, 0);
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<BaseCombatWeapon*>::Read(lua_State* L, int index, BaseCombatWeapon*& out)
{
    out = static_cast<BaseCombatWeapon*>(LiveItemArgument(L, index, FAMILY_WEAPON));
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<BaseItemContainer*>::Read(lua_State* L, int index, BaseItemContainer*& out)
{
    out = static_cast<BaseItemContainer*>(LiveItemArgument(L, index, FAMILY_CONTAINER));
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<BaseTrigger*>::Read(lua_State* L, int index, BaseTrigger*& out)
{
    BaseEntity* entity = LiveEntityArgument(L, index);
    // The trigger is looked up from the entity instead of cast, so a live entity that is no
    // trigger gives null.
    out = entity ? FindLiveTrigger(entity) : nullptr;
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<ScriptUniqueId>::Read(lua_State* L, int index, ScriptUniqueId& out)
{
    const int type = lua_type(L, index);
    // Going through int64_t lets a negative number wrap instead of being an undefined conversion:
    // -1 becomes 4294967295.
    if (type == LUA_TNUMBER)
        out.id = static_cast<uint32_t>(static_cast<int64_t>(lua_tonumber(L, index)));
    else
        out.id = lua_isstring(L, index) ? MakeFourCC(lua_tostring(L, index)) : 0;
    // Types up to LUA_TNIL are a missing argument or nil, which pass as id 0. The return value is
    // 0 for an accepted type and the argument's index for a misfit.
    return type <= LUA_TNIL || type == LUA_TNUMBER || type == LUA_TFLOAT || type == LUA_TSTRING ? 0 : index;
}

int ScriptArg<ScriptLevelCode>::Read(lua_State* L, int index, ScriptLevelCode& out)
{
    const int type = lua_type(L, index);
    if (type == LUA_TNUMBER) {
        out.code = static_cast<uint32_t>(lua_tonumber(L, index));
        return 0;
    }
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : "";
    uint32_t code = 0;
    bool ended = false;
    // Packs the first four characters, the first in the highest byte, and pads a shorter text with
    // zeros: "AB" gives 0x41420000. Once ended is set, text is not read again, so nothing past its
    // terminator is touched; characters after the fourth are ignored.
    for (size_t i = 0; i < 4; ++i) {
        ended = ended || text[i] == '\0';
        code = code << 8 | (ended ? 0u : static_cast<uint8_t>(text[i]));
    }
    out.code = code;
    return type <= LUA_TNIL || type == LUA_TFLOAT || type == LUA_TSTRING ? 0 : index;
}

}  // namespace Vask
