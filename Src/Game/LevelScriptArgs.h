#pragma once
// The arguments of the level's script functions ("Level", "CutScene"): the
// level they have as their upvalue, texts and four-letter codes.
#include "Script/ScriptApi.h"

#include <cstdint>
#include <string>

namespace Vask {

class Level;

// The level the function was registered with; null for none.
inline Level* ScriptLevelOf(lua_State* L)
{
    return static_cast<Level*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The text of the argument; "" when it is none.
inline std::string ScriptTextArgument(lua_State* L, int index)
{
    const char* text = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    return text ? std::string(text) : std::string();
}

// A code of the level file given as a number or as its letters: up to four,
// the first in the most significant byte and the rest zero, as the level
// file stores them ("UP" is 0x55500000).
inline uint32_t ScriptCodeArgument(lua_State* L, int index)
{
    if (lua_type(L, index) == LUA_TNUMBER)
        return static_cast<uint32_t>(lua_tonumber(L, index));
    const std::string text = ScriptTextArgument(L, index);
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i)
        code = code << 8 | (i < text.size() ? static_cast<uint8_t>(text[i]) : 0u);
    return code;
}

}  // namespace Vask
