// Helpers for native library functions: argument checks, errors with
// positions, table sizes and library registration.
#pragma once

#include "Script/ScriptApi.h"

struct luaL_reg {
    const char* name;
    lua_CFunction func;
};

#define LUA_NOREF (-2)
#define LUA_REFNIL (-1)

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
int luaL_typerror(lua_State* L, int narg, const char* tname);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
float luaL_checkfloat(lua_State* L, int numArg);
void luaL_checkstack(lua_State* L, int sz, const char* msg);

int luaL_newmetatable(lua_State* L, const char* tname);
void luaL_getmetatable(lua_State* L, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);

void luaL_where(lua_State* L, int lvl);
int luaL_error(lua_State* L, const char* fmt, ...);
int luaL_findstring(const char* name, const char* const list[]);

int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);

int luaL_getn(lua_State* L, int t);
void luaL_setn(lua_State* L, int t, int n);

// Chunks from files (read through the virtual file system; without a name,
// from standard input) and from memory. Each returns a load status with the
// function, or the message, on the stack.
int luaL_loadfile(lua_State* L, const char* filename);
int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);

// Load and run; a failure is passed to the global "_ALERT" (or written to
// standard error) and its status returned.
int lua_dofile(lua_State* L, const char* filename);
int lua_dostring(lua_State* L, const char* str);
int lua_dobuffer(lua_State* L, const char* buff, size_t sz, const char* n);

// String buffers: pieces pile up on the stack and are joined at the end.
#define LUAL_BUFFERSIZE 512

struct luaL_Buffer {
    char* p;  // the next free byte of the area
    int lvl;  // pieces on the stack
    lua_State* L;
    char buffer[LUAL_BUFFERSIZE];
};

#define luaL_putchar(B, c) \
    ((void)((B)->p < ((B)->buffer + LUAL_BUFFERSIZE) || luaL_prepbuffer(B)), (*(B)->p++ = (char)(c)))
#define luaL_addsize(B, n) ((B)->p += (n))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffer(luaL_Buffer* B);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);

#define luaL_argcheck(L, cond, numarg, extramsg) \
    if (!(cond)) luaL_argerror(L, numarg, extramsg)
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) (int(luaL_checknumber(L, n)))
#define luaL_optint(L, n, d) (int(luaL_optnumber(L, n, (lua_Number)(d))))

// Registry slot of the table of explicit table sizes.
#define ARRAYSIZE_REF 2

// The standard libraries. The script host opens base (with coroutine),
// string and table; io, os, debug and loadlib are there for other hosts.
int luaopen_base(lua_State* L);
int luaopen_table(lua_State* L);
int luaopen_string(lua_State* L);
int luaopen_io(lua_State* L);
int luaopen_debug(lua_State* L);
int luaopen_loadlib(lua_State* L);
