// The base library (global functions) and the "coroutine" table. The script
// host registers print, error and assert of its own, so they are not here.
#include "Script/ScriptAux.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Gives nil for a value without a metatable, the metatable's "__metatable" field when that is set,
// and otherwise the metatable itself.
int GetMetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    // Without the field nothing is pushed, so the metatable from lua_getmetatable is still on the
    // top and becomes the result.
    luaL_getmetafield(L, 1, "__metatable");  // the protecting field when there is one
    return 1;
}

int SetMetatable(lua_State* L)
{
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    // A missing argument has type LUA_TNONE, which is refused here: setmetatable(t) is an error,
    // while setmetatable(t, nil) removes the metatable.
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
    // Drops extra arguments so that the new metatable is on the top; lua_setmetatable pops it and
    // leaves the table as the result.
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// Pushes the function given by argument 1: a function, or a call level.
void PushFunctionArg(lua_State* L)
{
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        return;
    }
    // Level 0 is the running native function and level 1 its caller, which is the default.
    int level = luaL_optint(L, 1, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

// Pushes the environment of the function on the top and its "__fenv";
// true when that field is set.
bool PushEnvironment(lua_State* L)
{
    lua_getfenv(L, -1);
    lua_pushliteral(L, "__fenv");
    // A raw read, so a metatable on the environment cannot supply the field.
    lua_rawget(L, -2);
    return !lua_isnil(L, -1);
}

int GetFenv(lua_State* L)
{
    PushFunctionArg(L);
    // With no "__fenv", popping the nil uncovers the environment below it; otherwise the field's
    // value is returned in its place.
    if (!PushEnvironment(L)) lua_pop(L, 1);
    return 1;
}

int SetFenv(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TTABLE);
    PushFunctionArg(L);
    if (PushEnvironment(L)) luaL_error(L, "`setfenv' cannot change a protected environment");
    // Drops the nil field and the old environment, which puts the function back on the top, just
    // under the table pushed next.
    lua_pop(L, 2);
    lua_pushvalue(L, 2);
    if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0)
        lua_replace(L, LUA_GLOBALSINDEX);  // the running thread's globals
    else if (lua_setfenv(L, -2) == 0)
        luaL_error(L, "`setfenv' cannot change environment of given function");
    return 0;
}

// One step of a traversal. lua_settop turns a missing key into nil, which starts at the first
// entry; at the end lua_next pushes nothing, so nil is pushed here.
int Next(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

// Returns next, the table and nil for the for loop. The global "next" is looked up at each call,
// so a script that replaces it changes pairs too.
int Pairs(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushliteral(L, "next");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// Both the starter and the iterator: ipairs(t) returns the global "ipairs", t and 0, and the loop
// then calls it with t and the last index. For {"a"} the steps give 1, "a" and then no result,
// which ends the loop.
int IPairs(lua_State* L)
{
    lua_Number i = lua_tonumber(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    // The loop's first step also has index 0, so only the absence of argument 2 marks the starting
    // call.
    if (i == 0 && lua_isnone(L, 2)) {
        lua_pushliteral(L, "ipairs");
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, 1);
        lua_pushnumber(L, 0);
        return 3;
    }
    // Added as unsigned, so the largest index wraps instead of overflowing a signed number.
    i = lua_Number(uint32_t(i) + 1u);
    lua_pushnumber(L, i);
    lua_rawgeti(L, 1, i);
    return lua_isnil(L, -1) ? 0 : 2;
}

// A text in another base, read as the C library's strtoul reads it into a
// 32-bit unsigned number (too large a value reads as all ones).
bool ParseInBase(const char* s, int base, lua_Number* result)
{
    char* end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(s, &end, base);
    // No digits were read. Below, anything but white space after the digits also fails: "19" in
    // base 8 stops at the 9.
    if (end == s) return false;
    while (isspace(static_cast<unsigned char>(*end))) end++;
    if (*end != '\0') return false;
    const char* first = s;
    while (isspace(static_cast<unsigned char>(*first))) first++;
    // strtoull negates after reading, so "-1" arrives as the largest 64-bit value; the sign is
    // needed to get the magnitude 1 back before the range test.
    bool negative = *first == '-';
    unsigned long long magnitude = negative ? 0ull - n : n;
    uint32_t value;
    // errno must be tested too: an overflowing negative text also returns the largest 64-bit
    // value, whose magnitude here would be 1. "ff" in base 16 gives 255, "-1" gives 0xFFFFFFFF,
    // and "100000000" in base 16 is one past the range and gives 0xFFFFFFFF.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        value = 0xFFFFFFFFu;
    else
        value = negative ? 0u - uint32_t(magnitude) : uint32_t(magnitude);
    *result = lua_Number(value);
    return true;
}

// Base 10 uses the script API's own conversion, other bases ParseInBase. Unreadable text gives
// nil, but a missing argument is an error.
int ToNumber(lua_State* L)
{
    int base = luaL_optint(L, 2, 10);
    if (base == 10) {
        luaL_checkany(L, 1);
        if (lua_isnumber(L, 1)) {
            lua_pushnumber(L, lua_tonumber(L, 1));
            return 1;
        }
    } else {
        const char* s = luaL_checkstring(L, 1);
        // Must precede ParseInBase: strtoull takes base 0 as an order to choose the base from the
        // text's prefix.
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        lua_Number n;
        if (ParseInBase(s, base, &n)) {
            lua_pushnumber(L, n);
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

int ToString(lua_State* L)
{
    luaL_checkany(L, 1);
    // Whatever the metamethod returns is the result; it is not checked to be a string.
    if (luaL_callmeta(L, 1, "__tostring")) return 1;
    const char* prefix = nullptr;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
    case LUA_TFLOAT: lua_pushstring(L, lua_tostring(L, 1)); return 1;
    case LUA_TSTRING: lua_pushvalue(L, 1); return 1;
    case LUA_TBOOLEAN: lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false"); return 1;
    case LUA_TNIL: lua_pushliteral(L, "nil"); return 1;
    case LUA_TTABLE: prefix = "table"; break;
    case LUA_TFUNCTION: prefix = "function"; break;
    case LUA_TTHREAD: prefix = "thread"; break;
    default: prefix = "userdata"; break;
    }
    char buff[128];
    snprintf(buff, sizeof(buff), "%s: %p", prefix, lua_topointer(L, 1));
    lua_pushstring(L, buff);
    return 1;
}

int Type(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
    return 1;
}

// The count comes from luaL_getn, not from a search for the first nil, so holes below it come back
// as nils.
int Unpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int n = luaL_getn(L, 1);
    // Room for all n values is reserved first, since a native function starts with only a small
    // guaranteed stack.
    luaL_checkstack(L, n, "table too big to unpack");
    for (int i = 1; i <= n; i++) lua_rawgeti(L, 1, i);
    return n;
}

int RawEqual(lua_State* L)
{
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int RawGet(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    // Leaves the key on the top, where lua_rawget takes it and puts the value in its place.
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int RawSet(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    // Pops key and value, so the table is left as the result.
    lua_rawset(L, 1);
    return 1;
}

// The function is at 1 with its arguments above. Afterwards the stack holds just the results or
// one error value, and the flag goes below them: results 1, 2 become true, 1, 2.
int PCall(lua_State* L)
{
    luaL_checkany(L, 1);
    int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);
}

int XPCall(lua_State* L)
{
    luaL_checkany(L, 2);
    // Extra arguments are dropped, so the function is called with none.
    lua_settop(L, 2);
    lua_insert(L, 1);  // the handler below the function
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    // The handler's slot is no longer needed and takes the flag, which puts it before the results.
    lua_replace(L, 1);
    return lua_gettop(L);
}

int CollectGarbage(lua_State* L)
{
    // The default threshold 0 is below the memory in use, so it starts a collection at once.
    lua_setgcthreshold(L, luaL_optint(L, 1, 0));
    return 0;
}

int GcInfo(lua_State* L)
{
    lua_pushnumber(L, lua_getgccount(L));
    lua_pushnumber(L, lua_getgcthreshold(L));
    return 2;
}

// Turns a load status into results: the function, or nil followed by the message that the loader
// left on the top.
int LoadResult(lua_State* L, int status)
{
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int LoadFile(lua_State* L)
{
    const char* fname = luaL_optstring(L, 1, nullptr);
    return LoadResult(L, luaL_loadfile(L, fname));
}

int DoFile(lua_State* L)
{
    const char* fname = luaL_optstring(L, 1, nullptr);
    int n = lua_gettop(L);
    if (luaL_loadfile(L, fname) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    // n was taken before the chunk was pushed, and lua_call removes the chunk, so the difference
    // is the number of results.
    return lua_gettop(L) - n;
}

int LoadString(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    const char* chunkname = luaL_optstring(L, 2, s);
    return LoadResult(L, luaL_loadbuffer(L, s, l, chunkname));
}

// ---------------------------------------------------------------------------
// require

constexpr char LOADED_NAME[] = "_LOADED";
constexpr char PATH_NAME[] = "LUA_PATH";
constexpr char DEFAULT_PATH[] = "?;?.lua";

void GetGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    lua_gettable(L, LUA_GLOBALSINDEX);
}

void SetGlobal(lua_State* L, const char* name)
{
    lua_pushstring(L, name);
    // lua_settable wants the key below the value; it pops both.
    lua_insert(L, -2);
    lua_settable(L, LUA_GLOBALSINDEX);
}

// Pushes the search path.
void PushPath(lua_State* L)
{
    GetGlobal(L, PATH_NAME);
    // The exact type is tested, so a number in the global is ignored and the environment variable,
    // then the default, is used.
    if (lua_type(L, -1) == LUA_TSTRING) return;
    lua_pop(L, 1);
    const char* path = getenv(PATH_NAME);
    lua_pushstring(L, path != nullptr ? path : DEFAULT_PATH);
}

// Pushes the next entry of the path (one separator before it is skipped);
// null at the end.
const char* PushNextEntry(lua_State* L, const char* path)
{
    // For "?;?.lua" the calls push "?" and return the ";", then push "?.lua" and return the
    // terminator, then return null.
    if (*path == '\0') return nullptr;
    if (*path == ';') path++;
    const char* l = strchr(path, ';');
    if (l == nullptr) l = path + strlen(path);
    lua_pushlstring(L, path, size_t(l - path));
    return l;
}

// Replaces the entry on the top by its file name: every "?" becomes the
// package name.
void ComposeName(lua_State* L)
{
    const char* path = lua_tostring(L, -1);
    // Counts the pieces to join: the tail, plus a prefix and a name for each mark. "?.lua" with
    // package "foo" gives "", "foo" and ".lua", so n is 3.
    int n = 1;
    const char* mark;
    while ((mark = strchr(path, '?')) != nullptr) {
        luaL_checkstack(L, 3, "too many marks in a path component");
        lua_pushlstring(L, path, size_t(mark - path));
        lua_pushvalue(L, 1);
        path = mark + 1;
        n += 2;
    }
    lua_pushstring(L, path);
    lua_concat(L, n);
}

// Slots 1 to 3 stay fixed as package name, loaded table and path; the search works above them.
int Require(lua_State* L)
{
    luaL_checkstring(L, 1);
    lua_settop(L, 1);
    GetGlobal(L, LOADED_NAME);  // 2
    if (!lua_istable(L, 2)) return luaL_error(L, "`%s' is not a table", LOADED_NAME);
    PushPath(L);  // 3: kept on the stack while the entries are tried
    lua_pushvalue(L, 1);
    lua_rawget(L, 2);
    if (lua_toboolean(L, -1)) return 1;
    const char* path = lua_tostring(L, 3);
    int status = LUA_ERRFILE;
    // Only a file that cannot be read moves the search on; a syntax error ends it and is reported.
    while (status == LUA_ERRFILE) {
        lua_settop(L, 3);
        path = PushNextEntry(L, path);
        if (path == nullptr) break;
        ComposeName(L);
        status = luaL_loadfile(L, lua_tostring(L, -1));
    }
    switch (status) {
    case 0: {
        GetGlobal(L, "_REQUIREDNAME");
        lua_insert(L, -2);  // the previous name below the chunk
        lua_pushvalue(L, 1);
        SetGlobal(L, "_REQUIREDNAME");
        lua_call(L, 0, 1);
        // Puts the result below the saved name, so that SetGlobal takes the name and leaves the
        // result on the top.
        lua_insert(L, -2);
        SetGlobal(L, "_REQUIREDNAME");
        // Storing nil would leave no entry, so true stands for it. A false result is stored as it
        // is, and the next require loads the package again.
        if (lua_isnil(L, -1)) {
            lua_pushboolean(L, 1);
            lua_replace(L, -2);
        }
        lua_pushvalue(L, 1);
        lua_pushvalue(L, -2);
        lua_rawset(L, 2);
        return 1;
    }
    case LUA_ERRFILE: return luaL_error(L, "could not load package `%s' from path `%s'", lua_tostring(L, 1), lua_tostring(L, 3));
    default: return luaL_error(L, "error loading package `%s' (%s)", lua_tostring(L, 1), lua_tostring(L, -1));
    }
}

// newproxy(arg): an empty userdata; upvalue 1 is the weak table of the
// metatables it made.
int NewProxy(lua_State* L)
{
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (lua_toboolean(L, 1) == 0) return 1;
    if (lua_isboolean(L, 1)) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        // Records the metatable as a key, by which a later call recognises a proxy given as its
        // argument.
        lua_pushboolean(L, 1);
        lua_rawset(L, lua_upvalueindex(1));
    } else {
        bool valid = false;
        if (lua_getmetatable(L, 1)) {
            lua_rawget(L, lua_upvalueindex(1));
            valid = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        luaL_argcheck(L, valid, 1, "boolean or proxy expected");
        // The check used up the first copy of the metatable; this one is shared with the new
        // proxy.
        lua_getmetatable(L, 1);
    }
    lua_setmetatable(L, 2);
    return 1;
}

const luaL_reg g_baseFunctions[] = {
    {"getmetatable", GetMetatable},
    {"setmetatable", SetMetatable},
    {"getfenv", GetFenv},
    {"setfenv", SetFenv},
    {"next", Next},
    {"ipairs", IPairs},
    {"pairs", Pairs},
    {"tonumber", ToNumber},
    {"tostring", ToString},
    {"type", Type},
    {"unpack", Unpack},
    {"rawequal", RawEqual},
    {"rawget", RawGet},
    {"rawset", RawSet},
    {"pcall", PCall},
    {"xpcall", XPCall},
    {"collectgarbage", CollectGarbage},
    {"gcinfo", GcInfo},
    {"loadfile", LoadFile},
    {"dofile", DoFile},
    {"loadstring", LoadString},
    {"require", Require},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Coroutines

// Resumes co with narg values from L; the number of results moved back, or
// -1 with the error value moved back.
int AuxResume(lua_State* L, lua_State* co, int narg)
{
    if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
    lua_xmove(L, co, narg);
    int status = lua_resume(co, narg);
    // Status 0 covers both a yield and a normal end. Moving all results out leaves a finished
    // coroutine's stack empty, which CoStatus relies on.
    if (status == 0) {
        int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres)) luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres);
        return nres;
    }
    lua_xmove(co, L, 1);
    return -1;
}

int CoResume(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
    int r = AuxResume(L, co, lua_gettop(L) - 1);
    if (r < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushboolean(L, 1);
    // Moves the flag below the r results: with two results it goes to -3.
    lua_insert(L, -(r + 1));
    return r + 1;
}

int CoWrapped(lua_State* L)
{
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    int r = AuxResume(L, co, lua_gettop(L));
    if (r < 0) {
        // Only a text (or number) can take the position in front; other error values are raised
        // unchanged.
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return r;
}

int CoCreate(lua_State* L)
{
    lua_State* nl = lua_newthread(L);
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_pushvalue(L, 1);
    // Moves the copy of the function to the new thread, leaving the thread on the top as the
    // result.
    lua_xmove(L, nl, 1);
    return 1;
}

int CoWrap(lua_State* L)
{
    CoCreate(L);
    // The thread left on the top by CoCreate becomes upvalue 1, which CoWrapped resumes.
    lua_pushcclosure(L, CoWrapped, 1);
    return 1;
}

int CoYield(lua_State* L)
{
    return lua_yield(L, lua_gettop(L));
}

int CoStatus(lua_State* L)
{
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co != nullptr, 1, "coroutine expected");
    if (L == co) {
        lua_pushliteral(L, "running");
        return 1;
    }
    lua_Debug ar;
    // A yielded coroutine still has a call level, and one not yet started has its function on the
    // stack; a finished one has neither.
    if (lua_getstack(co, 0, &ar) == 0 && lua_gettop(co) == 0)
        lua_pushliteral(L, "dead");
    else
        lua_pushliteral(L, "suspended");
    return 1;
}

const luaL_reg g_coroutineFunctions[] = {
    {"create", CoCreate}, {"wrap", CoWrap}, {"resume", CoResume}, {"yield", CoYield}, {"status", CoStatus}, {nullptr, nullptr},
};

}  // namespace

int luaopen_base(lua_State* L)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_openlib(L, nullptr, g_baseFunctions, 0);
    lua_pushliteral(L, "_VERSION");
    lua_pushliteral(L, LUA_VERSION);
    lua_rawset(L, -3);
    lua_pushliteral(L, "newproxy");
    lua_newtable(L);  // the weak table of proxy metatables, its own metatable
    lua_pushvalue(L, -1);
    // Being its own metatable, the table becomes weak through the "__mode" set in it next, so an
    // entry does not keep an unused proxy metatable alive.
    lua_setmetatable(L, -2);
    lua_pushliteral(L, "__mode");
    lua_pushliteral(L, "k");
    lua_rawset(L, -3);
    lua_pushcclosure(L, NewProxy, 1);
    lua_rawset(L, -3);
    lua_pushliteral(L, "_G");
    lua_pushvalue(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    luaL_openlib(L, "coroutine", g_coroutineFunctions, 0);
    lua_pop(L, 1);
    lua_pushstring(L, LOADED_NAME);
    // Require raises an error unless this table exists.
    lua_newtable(L);
    lua_settable(L, LUA_GLOBALSINDEX);
    return 0;
}
