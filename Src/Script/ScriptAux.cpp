// Argument checks, errors with positions, table sizes and registration for
// native library functions, built on the public interface.
#include "Script/ScriptAux.h"

#include "Script/ScriptCore.h"

#include <cstring>

namespace {

int AbsIndex(lua_State* L, int i)
{
    return (i > 0 || i <= LUA_REGISTRYINDEX) ? i : lua_gettop(L) + i + 1;
}

void TagError(lua_State* L, int narg, int tag)
{
    luaL_typerror(L, narg, lua_typename(L, tag));
}

// Pops topop values; the integer on the top before that, or -1.
int CheckInt(lua_State* L, int topop)
{
    int n = lua_type(L, -1) == LUA_TNUMBER ? int(lua_tonumber(L, -1)) : -1;
    lua_pop(L, topop);
    return n;
}

void GetSizes(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, ARRAYSIZE_REF);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, -2);  // its own metatable, with weak keys
        lua_pushliteral(L, "__mode");
        lua_pushliteral(L, "k");
        lua_rawset(L, -3);
        lua_pushvalue(L, -1);
        lua_rawseti(L, LUA_REGISTRYINDEX, ARRAYSIZE_REF);
    }
}

}  // namespace

int luaL_argerror(lua_State* L, int narg, const char* extramsg)
{
    const char* name = nullptr;
    const char* kind = Vask::Script::CalledFunctionName(L, &name);
    if (kind != nullptr && strcmp(kind, "method") == 0) {
        narg--;
        if (narg == 0) return luaL_error(L, "calling `%s' on bad self (%s)", name, extramsg);
    }
    if (name == nullptr) name = "?";
    return luaL_error(L, "bad argument #%d to `%s' (%s)", narg, name, extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname)
{
    const char* msg = lua_pushfstring(L, "%s expected, got %s", tname, lua_typename(L, lua_type(L, narg)));
    return luaL_argerror(L, narg, msg);
}

void luaL_checktype(lua_State* L, int narg, int t)
{
    if (lua_type(L, narg) != t) TagError(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg)
{
    if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len)
{
    const char* s = lua_tostring(L, narg);
    if (s == nullptr) TagError(L, narg, LUA_TSTRING);
    if (len != nullptr) *len = lua_strlen(L, narg);
    return s;
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len)
{
    if (lua_isnoneornil(L, narg)) {
        if (len != nullptr) *len = def != nullptr ? strlen(def) : 0;
        return def;
    }
    return luaL_checklstring(L, narg, len);
}

lua_Number luaL_checknumber(lua_State* L, int narg)
{
    lua_Number d = lua_tonumber(L, narg);
    if (d == 0 && !lua_isnumber(L, narg)) TagError(L, narg, LUA_TNUMBER);
    return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def)
{
    if (lua_isnoneornil(L, narg)) return def;
    return luaL_checknumber(L, narg);
}

void luaL_checkstack(lua_State* L, int space, const char* mes)
{
    if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", mes);
}

void luaL_where(lua_State* L, int level)
{
    char source[60];
    int line = 0;
    if (Vask::Script::FramePosition(L, level, source, sizeof(source), &line)) {
        lua_pushfstring(L, "%s:%d: ", source, line);
        return;
    }
    lua_pushliteral(L, "");
}

int luaL_error(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    luaL_where(L, 1);
    lua_pushvfstring(L, fmt, argp);
    va_end(argp);
    lua_concat(L, 2);
    return lua_error(L);
}

int luaL_getn(lua_State* L, int t)
{
    t = AbsIndex(L, t);
    lua_pushliteral(L, "n");
    lua_rawget(L, t);
    int n = CheckInt(L, 1);
    if (n >= 0) return n;
    GetSizes(L);
    lua_pushvalue(L, t);
    lua_rawget(L, -2);
    n = CheckInt(L, 2);
    if (n >= 0) return n;
    // Count the elements from 1 up to the first nil.
    for (n = 1;; n++) {
        lua_rawgeti(L, t, n);
        bool isNil = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (isNil) break;
    }
    return n - 1;
}

void luaL_setn(lua_State* L, int t, int n)
{
    t = AbsIndex(L, t);
    lua_pushliteral(L, "n");
    lua_rawget(L, t);
    if (CheckInt(L, 1) >= 0) {
        lua_pushliteral(L, "n");
        lua_pushnumber(L, n);
        lua_rawset(L, t);
        return;
    }
    GetSizes(L);
    lua_pushvalue(L, t);
    lua_pushnumber(L, n);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup)
{
    if (libname != nullptr) {
        lua_pushstring(L, libname);
        lua_gettable(L, LUA_GLOBALSINDEX);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushstring(L, libname);
            lua_pushvalue(L, -2);
            lua_settable(L, LUA_GLOBALSINDEX);
        }
        lua_insert(L, -(nup + 1));
    }
    for (; l->name != nullptr; l++) {
        lua_pushstring(L, l->name);
        for (int i = 0; i < nup; i++) lua_pushvalue(L, -(nup + 1));
        lua_pushcclosure(L, l->func, nup);
        lua_settable(L, -(nup + 3));
    }
    lua_pop(L, nup);
}
