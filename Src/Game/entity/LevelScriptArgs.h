#pragma once
// The kinds of the game's script arguments (Script/ScriptBinding.h): the
// level a table was registered with, the level's entities, actors and items
// as the scripts hold them (their address, checked against the live ones),
// unique ids and the level file's codes. Declared here, below every object
// that binds a table; read in Game/level/LevelScriptArgs.cpp, which knows the
// live objects of each kind.
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;
class BaseCombatWeapon;
class BaseEntity;
class BaseItem;
class BaseItemContainer;
class BaseTrigger;
class Level;

// The level the function was registered with (its upvalue): no argument of
// the script.
template <>
struct ScriptArg<Level*> {
    static constexpr int SLOTS = 0;
    static constexpr const char* KIND = "";
    static int Read(lua_State* L, int, Level*& out)
    {
        out = static_cast<Level*>(lua_touserdata(L, lua_upvalueindex(1)));
        return 0;
    }
};

// A live game entity. An address that is no live entity reads as null and
// leaves its line in the log; anything but a light userdata reads as null.
template <>
struct ScriptArg<BaseEntity*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an entity";
    static int Read(lua_State* L, int index, BaseEntity*& out);
};

// A live entity of the combat actor class; null for another entity.
template <>
struct ScriptArg<BaseCombatActor*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an actor";
    static int Read(lua_State* L, int index, BaseCombatActor*& out);
};

// A live item (a weapon, a piece of equipment, a container, a magazine);
// null for another entity. The weapon and the container are items of their
// family only.
template <>
struct ScriptArg<BaseItem*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an item";
    static int Read(lua_State* L, int index, BaseItem*& out);
};

template <>
struct ScriptArg<BaseCombatWeapon*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a weapon";
    static int Read(lua_State* L, int index, BaseCombatWeapon*& out);
};

template <>
struct ScriptArg<BaseItemContainer*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a container";
    static int Read(lua_State* L, int index, BaseItemContainer*& out);
};

// A live trigger of the level.
template <>
struct ScriptArg<BaseTrigger*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a trigger";
    static int Read(lua_State* L, int index, BaseTrigger*& out);
};

// An object's unique id: a number as it is, a text as the four-character
// code the objects' ids are made of ("A-B" is "A B ").
struct ScriptUniqueId {
    uint32_t id;
};

template <>
struct ScriptArg<ScriptUniqueId> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an id";
    static int Read(lua_State* L, int index, ScriptUniqueId& out);
};

// A code of the level file given as a number or as its letters: up to four,
// the first in the most significant byte and the rest zero, as the level
// file stores them ("UP" is 0x55500000).
struct ScriptLevelCode {
    uint32_t code;
};

template <>
struct ScriptArg<ScriptLevelCode> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a code";
    static int Read(lua_State* L, int index, ScriptLevelCode& out);
};

}  // namespace Vask
