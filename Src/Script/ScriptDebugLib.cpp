// The "debug" library and the global "_TRACEBACK", for hosts that let
// scripts inspect and hook the interpreter. The game's host does not open it.
#include "Script/ScriptAux.h"

#include <cstdio>
#include <cstring>

namespace {

// The table has to be on top of the stack: key and value go above it, which puts it at -3, and
// lua_rawset takes both off again.
void SetStringField(lua_State* L, const char* key, const char* value)
{
    lua_pushstring(L, key);
    lua_pushstring(L, value);
    lua_rawset(L, -3);
}

void SetIntField(lua_State* L, const char* key, int value)
{
    lua_pushstring(L, key);
    lua_pushnumber(L, value);
    lua_rawset(L, -3);
}

// Argument 1 is a stack level or a function, with the number tested first. lua_getinfo runs before
// the result table is made, because it takes a function from the top of the stack and leaves the
// one asked for by 'f' there.
int GetInfo(lua_State* L)
{
    lua_Debug ar;
    const char* options = luaL_optstring(L, 2, "flnSu");
    if (lua_isnumber(L, 1)) {
        if (!lua_getstack(L, int(lua_tonumber(L, 1)), &ar)) {
            lua_pushnil(L);  // no such level
            return 1;
        }
    } else if (lua_isfunction(L, 1)) {
        // The leading '>' tells lua_getinfo to take the function from the stack. The new option
        // string stays below it, which keeps the options pointer valid, and the loop passes over
        // '>' through its default case.
        lua_pushfstring(L, ">%s", options);
        options = lua_tostring(L, -1);
        lua_pushvalue(L, 1);
    } else {
        return luaL_argerror(L, 1, "function or level expected");
    }
    if (!lua_getinfo(L, options, &ar)) return luaL_argerror(L, 2, "invalid option");
    lua_newtable(L);
    for (; *options != '\0'; options++) {
        switch (*options) {
        case 'S':
            SetStringField(L, "source", ar.source);
            SetStringField(L, "short_src", ar.short_src);
            SetIntField(L, "linedefined", ar.linedefined);
            SetStringField(L, "what", ar.what);
            break;
        case 'l': SetIntField(L, "currentline", ar.currentline); break;
        case 'u': SetIntField(L, "nups", ar.nups); break;
        case 'n':
            SetStringField(L, "name", ar.name);
            SetStringField(L, "namewhat", ar.namewhat);
            break;
        case 'f':
            lua_pushliteral(L, "func");
            lua_pushvalue(L, -3);  // the function that lua_getinfo pushed
            lua_rawset(L, -3);
            break;
        default: break;
        }
    }
    return 1;
}

// lua_getlocal pushes the value when it finds the local. The name goes above it and a copy of the
// value above that, so the top two slots are name and value, in result order.
int GetLocal(lua_State* L)
{
    lua_Debug ar;
    if (!lua_getstack(L, luaL_checkint(L, 1), &ar)) return luaL_argerror(L, 1, "level out of range");
    const char* name = lua_getlocal(L, &ar, luaL_checkint(L, 2));
    if (name == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    return 2;
}

int SetLocal(lua_State* L)
{
    lua_Debug ar;
    if (!lua_getstack(L, luaL_checkint(L, 1), &ar)) return luaL_argerror(L, 1, "level out of range");
    luaL_checkany(L, 3);
    lua_pushstring(L, lua_setlocal(L, &ar, luaL_checkint(L, 2)));
    return 1;
}

// For a read the stack ends as value, name, and lua_insert at -2 turns that into name, value for
// two results. For a write lua_setupvalue has taken the value, so inserting at -1 leaves the name
// in place as the one result.
int AuxUpvalue(lua_State* L, bool get)
{
    int n = luaL_checkint(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1)) return 0;  // native upvalues are not for scripts
    const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == nullptr) return 0;
    lua_pushstring(L, name);
    lua_insert(L, -(int(get) + 1));
    return int(get) + 1;
}

int GetUpvalue(lua_State* L) { return AuxUpvalue(L, true); }

int SetUpvalue(lua_State* L)
{
    luaL_checkany(L, 3);
    return AuxUpvalue(L, false);
}

// The registry key of the script hook function.
const char KEY_HOOK = 'h';

void HookFunction(lua_State* L, lua_Debug* ar)
{
    // Indexed by ar->event, so the order has to follow the LUA_HOOK values.
    static const char* const names[] = {"call", "return", "line", "count", "tail return"};
    lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushstring(L, names[ar->event]);
    if (ar->currentline >= 0)
        lua_pushnumber(L, ar->currentline);
    else
        lua_pushnil(L);
    // The call is unprotected: an error in the script hook spreads into the code that was running.
    lua_call(L, 2, 0);
}

// "cl" with a count of 100 gives the call, line and count bits; letters other than c, r and l are
// ignored.
int MakeMask(const char* smask, int count)
{
    int mask = 0;
    if (strchr(smask, 'c') != nullptr) mask |= LUA_MASKCALL;
    if (strchr(smask, 'r') != nullptr) mask |= LUA_MASKRET;
    if (strchr(smask, 'l') != nullptr) mask |= LUA_MASKLINE;
    if (count > 0) mask |= LUA_MASKCOUNT;
    return mask;
}

// The interpreter is given HookFunction, and the script's own function goes into the registry,
// where HookFunction looks it up at each event. Arguments are checked before lua_sethook, so a bad
// one leaves the old hook in force.
int SetHook(lua_State* L)
{
    if (lua_isnoneornil(L, 1)) {
        // Puts a nil at index 1 even when no argument came, so that the shared code below clears
        // the registry entry.
        lua_settop(L, 1);
        lua_sethook(L, nullptr, 0, 0);
    } else {
        const char* smask = luaL_checkstring(L, 2);
        int count = luaL_optint(L, 3, 0);
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_sethook(L, HookFunction, MakeMask(smask, count), count);
    }
    lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
    lua_pushvalue(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

int GetHook(lua_State* L)
{
    int mask = lua_gethookmask(L);
    lua_Hook hook = lua_gethook(L);
    if (hook != nullptr && hook != HookFunction) {
        lua_pushliteral(L, "external hook");
    } else {
        lua_pushlightuserdata(L, const_cast<char*>(&KEY_HOOK));
        lua_rawget(L, LUA_REGISTRYINDEX);
    }
    // Room for three letters and the terminator. A count hook has no letter and shows only in the
    // third result.
    char smask[4];
    int i = 0;
    if (mask & LUA_MASKCALL) smask[i++] = 'c';
    if (mask & LUA_MASKRET) smask[i++] = 'r';
    if (mask & LUA_MASKLINE) smask[i++] = 'l';
    smask[i] = '\0';
    lua_pushstring(L, smask);
    lua_pushnumber(L, lua_gethookcount(L));
    return 3;
}

int Debug(lua_State* L)
{
    for (;;) {
        char buffer[250];
        fputs("lua_debug> ", stderr);
        if (fgets(buffer, sizeof(buffer), stdin) == nullptr || strcmp(buffer, "cont\n") == 0) return 0;
        lua_dostring(L, buffer);
        lua_settop(L, 0);
    }
}

constexpr int LEVELS1 = 12;  // levels listed before the gap
constexpr int LEVELS2 = 10;  // levels listed after it

int Traceback(lua_State* L)
{
    if (lua_gettop(L) == 0)
        lua_pushliteral(L, "");
    else if (!lua_isstring(L, 1))
        return 1;  // a message that is not text goes back unchanged
    else
        lua_pushliteral(L, "\n");
    lua_pushliteral(L, "stack traceback:");
    int level = 1;
    bool firstPart = true;
    lua_Debug ar;
    while (lua_getstack(L, level++, &ar)) {
        // First true once level 12 has been fetched and level is 13. With 40 levels, 1 to 11 are
        // already listed, level moves on to 31, where 31 + 10 finds nothing, and 31 to 40 follow
        // the gap. With 22 or fewer, none is left out.
        if (level > LEVELS1 && firstPart) {
            if (!lua_getstack(L, level + LEVELS2, &ar)) {
                level--;  // few enough levels: go on listing
            } else {
                lua_pushliteral(L, "\n\t...");
                while (lua_getstack(L, level + LEVELS2, &ar)) level++;
            }
            firstPart = false;
            continue;
        }
        lua_pushliteral(L, "\n\t");
        lua_getinfo(L, "Snl", &ar);
        lua_pushfstring(L, "%s:", ar.short_src);
        if (ar.currentline > 0) lua_pushfstring(L, "%d:", ar.currentline);
        switch (*ar.namewhat) {
        case 'g':
        case 'l':
        case 'f':
        case 'm': lua_pushfstring(L, " in function `%s'", ar.name); break;
        default:
            if (*ar.what == 'm')
                lua_pushliteral(L, " in main chunk");
            else if (*ar.what == 'C' || *ar.what == 't')
                lua_pushliteral(L, " ?");
            else
                lua_pushfstring(L, " in function <%s:%d>", ar.short_src, ar.linedefined);
            break;
        }
        // Joins the pieces so far into one string, so the stack does not grow with the number of
        // levels.
        lua_concat(L, lua_gettop(L));
    }
    lua_concat(L, lua_gettop(L));
    return 1;
}

const luaL_reg g_debugFunctions[] = {
    {"getlocal", GetLocal},     {"getinfo", GetInfo},       {"gethook", GetHook}, {"getupvalue", GetUpvalue},
    {"sethook", SetHook},       {"setlocal", SetLocal},     {"setupvalue", SetUpvalue},
    {"debug", Debug},           {"traceback", Traceback},   {nullptr, nullptr},
};

}  // namespace

int luaopen_debug(lua_State* L)
{
    // Leaves the library table on the stack. lua_settable below removes the key and value pushed
    // above it, so the table is what is returned.
    luaL_openlib(L, "debug", g_debugFunctions, 0);
    lua_pushliteral(L, "_TRACEBACK");
    lua_pushcfunction(L, Traceback);
    lua_settable(L, LUA_GLOBALSINDEX);
    return 1;
}
