#pragma once
// How the AI's script functions read their arguments and push their
// answers: a missing or mistyped number reads 0, a missing text "". The
// tables "AI" and "NPC" and the job functions of the script tasks read them
// alike; they name tasks, so they stand with the tasks.
#include "Core/Math.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIAnchorPoint;
class AIManager;
class NPCBrain;
class Task;

// The manager that owns the table's functions (the functions' upvalue).
inline AIManager* ScriptManagerOf(lua_State* L)
{
    return static_cast<AIManager*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// The kinds of the AI's bound functions (Script/ScriptBinding.h; the game's
// entities are in Game/entity/LevelScriptArgs.h). A handle
// that names nothing reads as null (and leaves its line in the log); so
// does anything but a light userdata.
template <>
struct ScriptArg<AIActor*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an NPC";
    static int Read(lua_State* L, int index, AIActor*& out);
};

// An NPC handle whose brain is a full NPC brain.
template <>
struct ScriptArg<NPCBrain*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an NPC";
    static int Read(lua_State* L, int index, NPCBrain*& out);
};

template <>
struct ScriptArg<Task*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a job";
    static int Read(lua_State* L, int index, Task*& out);
};

template <>
struct ScriptArg<AIAnchorPoint*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an anchor point";
    static int Read(lua_State* L, int index, AIAnchorPoint*& out);
};

// The manager whose level registered the level's table "AI" (its upvalue):
// no argument of the script.
template <>
struct ScriptArg<AIManager*> {
    static constexpr int SLOTS = 0;
    static constexpr const char* KIND = "";
    static int Read(lua_State* L, int index, AIManager*& out);
};

// An NPC as its handle; null gives no result.
template <>
struct ScriptResult<AIActor*> {
    static int Push(lua_State* L, const AIActor* brain);
};

template <>
struct ScriptResult<Task*> {
    static int Push(lua_State* L, const Task* job);
};

inline float ScriptFloatArg(lua_State* L, int i)
{
    return lua_isfloat(L, i) ? lua_tofloat(L, i) : 0.0f;
}

// An integer as the bound functions read one (a float is none: 0).
inline int32_t ScriptIntArg(lua_State* L, int i)
{
    return ReadScriptArgAs<int32_t>(L, i);
}

inline bool ScriptBoolArg(lua_State* L, int i)
{
    return lua_toboolean(L, i) != 0;
}

inline const char* ScriptTextArg(lua_State* L, int i)
{
    const char* text = lua_isstring(L, i) ? lua_tostring(L, i) : nullptr;
    return text ? text : "";
}

// Three numbers from first on.
inline Vec3 ScriptPointArg(lua_State* L, int first)
{
    return {ScriptFloatArg(L, first), ScriptFloatArg(L, first + 1), ScriptFloatArg(L, first + 2)};
}

inline int PushScriptBool(lua_State* L, bool on)
{
    lua_pushboolean(L, on ? 1 : 0);
    return 1;
}

inline int PushScriptInt(lua_State* L, int32_t value)
{
    lua_pushnumber(L, value);
    return 1;
}

// As three numbers.
inline int PushScriptPoint(lua_State* L, const Vec3& point)
{
    lua_pushfloat(L, point.x);
    lua_pushfloat(L, point.y);
    lua_pushfloat(L, point.z);
    return 3;
}

}  // namespace Vask
