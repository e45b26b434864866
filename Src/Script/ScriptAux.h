// Helpers for native library functions: argument checks, errors with
// positions, table sizes and library registration.
#pragma once

#include "Script/ScriptApi.h"

struct luaL_reg {
    const char* name;
    lua_CFunction func;
};

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
int luaL_typerror(lua_State* L, int narg, const char* tname);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_where(lua_State* L, int lvl);
int luaL_error(lua_State* L, const char* fmt, ...);
int luaL_getn(lua_State* L, int t);
void luaL_setn(lua_State* L, int t, int n);

#define luaL_argcheck(L, cond, numarg, extramsg) \
    if (!(cond)) luaL_argerror(L, numarg, extramsg)
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) (int(luaL_checknumber(L, n)))
#define luaL_optint(L, n, d) (int(luaL_optnumber(L, n, (lua_Number)(d))))

// Registry slot of the table of explicit table sizes.
#define ARRAYSIZE_REF 2

// Opens the "table" library.
int luaopen_table(lua_State* L);
