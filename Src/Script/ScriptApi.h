// The C interface of the embedded script interpreter.
//
// Integers ("number", 32-bit signed) and floats ("float", single precision)
// are separate value types; lua_Number is the integer type.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Stays incomplete here, so users of this interface hold nothing but pointers and reach the state
// through the functions below.
struct lua_State;

typedef int32_t lua_Number;
// Finds its arguments from index 1 upwards and returns how many values on the top of the stack are
// its results.
typedef int (*lua_CFunction)(lua_State* L);
// Supplies a chunk piece by piece: returns a piece with its length in *size, or null at the end. A
// piece must stay valid until the next call.
typedef const char* (*lua_Chunkreader)(lua_State* L, void* data, size_t* size);
typedef int (*lua_Chunkwriter)(lua_State* L, const void* p, size_t size, void* data);

#define LUA_VERSION "Lua 5.0"

// As a result count, keeps however many values the function returns.
#define LUA_MULTRET (-1)

// Pseudo-indices sit far below any reachable negative stack index, so a plain comparison
// recognises them.
#define LUA_REGISTRYINDEX (-10000)
#define LUA_GLOBALSINDEX (-10001)
// Counts from 1: lua_upvalueindex(1) is -10002.
#define lua_upvalueindex(i) (LUA_GLOBALSINDEX - (i))

// Error codes begin at 1 because 0 reports success.
#define LUA_ERRRUN 1
#define LUA_ERRFILE 2
#define LUA_ERRSYNTAX 3
#define LUA_ERRMEM 4
#define LUA_ERRERR 5

// These values have to agree with the interpreter's internal tags, since lua_type returns the
// stored tag unconverted.
#define LUA_TNONE (-1)
#define LUA_TNIL 0
#define LUA_TBOOLEAN 1
#define LUA_TLIGHTUSERDATA 2
#define LUA_TNUMBER 3
#define LUA_TFLOAT 4
#define LUA_TSTRING 5
#define LUA_TTABLE 6
#define LUA_TFUNCTION 7
#define LUA_TUSERDATA 8
#define LUA_TTHREAD 9

// Free slots a C function can count on at entry; beyond that it has to ask lua_checkstack.
#define LUA_MINSTACK 20

// State creation and destruction.
lua_State* lua_open();
void lua_close(lua_State* L);
lua_State* lua_newthread(lua_State* L);
lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf);

// Basic stack manipulation.
int lua_gettop(lua_State* L);
void lua_settop(lua_State* L, int idx);
void lua_pushvalue(lua_State* L, int idx);
void lua_remove(lua_State* L, int idx);
void lua_insert(lua_State* L, int idx);
void lua_replace(lua_State* L, int idx);
int lua_checkstack(lua_State* L, int sz);
void lua_xmove(lua_State* from, lua_State* to, int n);

// Access functions (stack to C).
int lua_isnumber(lua_State* L, int idx);
int lua_isfloat(lua_State* L, int idx);
int lua_isstring(lua_State* L, int idx);
int lua_isbool(lua_State* L, int idx);
int lua_iscfunction(lua_State* L, int idx);
int lua_isuserdata(lua_State* L, int idx);
int lua_type(lua_State* L, int idx);
const char* lua_typename(lua_State* L, int tp);

int lua_equal(lua_State* L, int idx1, int idx2);
int lua_rawequal(lua_State* L, int idx1, int idx2);
int lua_lessthan(lua_State* L, int idx1, int idx2);

lua_Number lua_tonumber(lua_State* L, int idx);
float lua_tofloat(lua_State* L, int idx);
int lua_toboolean(lua_State* L, int idx);
// May change the value in its slot into a string, as does lua_strlen.
const char* lua_tostring(lua_State* L, int idx);
size_t lua_strlen(lua_State* L, int idx);
lua_CFunction lua_tocfunction(lua_State* L, int idx);
void* lua_touserdata(lua_State* L, int idx);
lua_State* lua_tothread(lua_State* L, int idx);
const void* lua_topointer(lua_State* L, int idx);

// Push functions (C to stack).
void lua_pushnil(lua_State* L);
void lua_pushnumber(lua_State* L, lua_Number n);
void lua_pushfloat(lua_State* L, float f);
void lua_pushlstring(lua_State* L, const char* s, size_t l);
void lua_pushstring(lua_State* L, const char* s);
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* lua_pushfstring(lua_State* L, const char* fmt, ...);
void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n);
void lua_pushboolean(lua_State* L, int b);
void lua_pushlightuserdata(lua_State* L, void* p);

// Get functions (Lua to stack).
void lua_gettable(lua_State* L, int idx);
void lua_rawget(lua_State* L, int idx);
void lua_rawgeti(lua_State* L, int idx, int n);
void lua_newtable(lua_State* L);
void* lua_newuserdata(lua_State* L, size_t sz);
int lua_getmetatable(lua_State* L, int objindex);
void lua_getfenv(lua_State* L, int idx);

// Set functions (stack to Lua).
void lua_settable(lua_State* L, int idx);
void lua_rawset(lua_State* L, int idx);
void lua_rawseti(lua_State* L, int idx, int n);
int lua_setmetatable(lua_State* L, int objindex);
int lua_setfenv(lua_State* L, int idx);

// Calls and loading.
void lua_call(lua_State* L, int nargs, int nresults);
// errfunc is the stack index of a handler, or 0 for none. On failure the function and its
// arguments give way to a single error value.
int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc);
int lua_cpcall(lua_State* L, lua_CFunction func, void* ud);
// Leaves one value: the compiled chunk as a function when it returns 0, otherwise an error
// message.
int lua_load(lua_State* L, lua_Chunkreader reader, void* dt, const char* chunkname);
int lua_dump(lua_State* L, lua_Chunkwriter writer, void* data);

// Coroutines.
int lua_yield(lua_State* L, int nresults);
int lua_resume(lua_State* L, int narg);

// Garbage collection (sizes in kilobytes).
int lua_getgcthreshold(lua_State* L);
int lua_getgccount(lua_State* L);
void lua_setgcthreshold(lua_State* L, int newthreshold);

// Miscellaneous.
const char* lua_version();
int lua_error(lua_State* L);
// Loop by pushing nil and calling this until it returns 0. After each step pop the value and keep
// the key, which the next call needs.
int lua_next(lua_State* L, int idx);
void lua_concat(lua_State* L, int n);

int lua_pushupvalues(lua_State* L);
const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);

// Convenience macros.
#define lua_boxpointer(L, u) (*(void**)(lua_newuserdata(L, sizeof(void*))) = (u))
// Reads back the pointer that lua_boxpointer stored inside a full userdata block; a light userdata
// holds its pointer directly and needs lua_touserdata alone.
#define lua_unboxpointer(L, i) (*(void**)(lua_touserdata(L, i)))
// Popping 2 becomes lua_settop(L, -3), which lowers the top by two.
#define lua_pop(L, n) lua_settop(L, -(n)-1)
// Pushes the name before the function because lua_settable expects the key below the value. L is
// evaluated several times, so pass a plain variable.
#define lua_register(L, n, f) (lua_pushstring(L, n), lua_pushcfunction(L, f), lua_settable(L, LUA_GLOBALSINDEX))
#define lua_pushcfunction(L, f) lua_pushcclosure(L, f, 0)
#define lua_isfunction(L, n) (lua_type(L, n) == LUA_TFUNCTION)
#define lua_istable(L, n) (lua_type(L, n) == LUA_TTABLE)
#define lua_islightuserdata(L, n) (lua_type(L, n) == LUA_TLIGHTUSERDATA)
#define lua_isnil(L, n) (lua_type(L, n) == LUA_TNIL)
// Exact tag test, whereas lua_isbool also takes integers.
#define lua_isboolean(L, n) (lua_type(L, n) == LUA_TBOOLEAN)
#define lua_isnone(L, n) (lua_type(L, n) == LUA_TNONE)
// Works because LUA_TNONE is -1 and LUA_TNIL is 0, below the other tags.
#define lua_isnoneornil(L, n) (lua_type(L, n) <= 0)
// The leading empty literal makes this compile for string literals only, where sizeof gives the
// true length. For "k" it is 2, less the terminator 1.
#define lua_pushliteral(L, s) lua_pushlstring(L, "" s, (sizeof(s) / sizeof(char)) - 1)
#define lua_getregistry(L) lua_pushvalue(L, LUA_REGISTRYINDEX)

// ---------------------------------------------------------------------------
// Debug interface

#define LUA_HOOKCALL 0
// The event codes double as bit positions for the masks below: LUA_HOOKLINE is 2, so LUA_MASKLINE
// is 4.
#define LUA_HOOKRET 1
#define LUA_HOOKLINE 2
#define LUA_HOOKCOUNT 3
#define LUA_HOOKTAILRET 4

#define LUA_MASKCALL (1 << LUA_HOOKCALL)
#define LUA_MASKRET (1 << LUA_HOOKRET)
#define LUA_MASKLINE (1 << LUA_HOOKLINE)
#define LUA_MASKCOUNT (1 << LUA_HOOKCOUNT)

// Size of short_src, terminator included, so longer source names are shortened to fit.
#define LUA_IDSIZE 60

// Filled in two steps: lua_getstack records the level, then lua_getinfo fills the groups of fields
// whose letters appear in its what argument. Fields of groups not asked for hold nothing useful.
struct lua_Debug {
    int event;
    const char* name;      // (n)
    const char* namewhat;  // (n) "global", "local", "field", "method" or ""
    const char* what;      // (S) "Lua", "C", "main" or "tail"
    const char* source;    // (S)
    // Above 0 only where a line is known, which is what luaL_where tests.
    int currentline;       // (l)
    int nups;              // (u) number of upvalues
    int linedefined;       // (S)
    char short_src[LUA_IDSIZE];  // (S)
    int i_ci;              // private: the call record of the level
};

typedef void (*lua_Hook)(lua_State* L, lua_Debug* ar);

// Level 0 is the running function and level 1 its caller. Returns 0 when the stack is not that
// deep, and ar is then not usable.
int lua_getstack(lua_State* L, int level, lua_Debug* ar);
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
// Pushes the local's value and returns its name, or returns null and pushes nothing when there is
// no such local.
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
// The count matters only with LUA_MASKCOUNT. A null function or a zero mask turns the hook off.
int lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);
