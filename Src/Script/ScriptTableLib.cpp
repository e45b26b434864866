// The "table" library: foreach, foreachi, getn, setn, insert, remove, concat
// and sort.
#include "Script/ScriptAux.h"

namespace {

// Implements list functions on a table's slots 1..n, with n read through luaL_getn and updated
// through luaL_setn; Foreach instead visits all entries with lua_next. Elements are read and
// written raw, so __index and __newindex do not run. Sort passes the range to SortRange, whose
// helpers expect the table at stack index 1 and the order function or nil at index 2.
// luaopen_table registers the functions.
int AuxGetn(lua_State* L, int t)
{
    luaL_checktype(L, t, LUA_TTABLE);
    return luaL_getn(L, t);
}

int ForeachI(lua_State* L)
{
    int n = AuxGetn(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    // n was read once, so elements appended by the callback are not visited. A non-nil result ends
    // the loop and is returned.
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, 2);
        lua_pushnumber(L, i);
        lua_rawgeti(L, 1, i);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 1);
    }
    return 0;
}

int Foreach(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushnil(L);
    while (lua_next(L, 1)) {
        lua_pushvalue(L, 2);
        // Both copies use -3: with key, value and function on the stack it is the key, and once
        // that is pushed it is the value.
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) return 1;
        lua_pop(L, 2);  // the result and the value; the key stays for lua_next
    }
    return 0;
}

int GetN(lua_State* L)
{
    lua_pushnumber(L, AuxGetn(L, 1));
    return 1;
}

int SetN(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_setn(L, 1, luaL_checkint(L, 2));
    return 0;
}

// Appends with two arguments, else inserts at pos. With 3 elements and pos 2, t[3] moves to t[4]
// and t[2] to t[3] before the value goes to t[2].
int Insert(lua_State* L)
{
    int v = lua_gettop(L);
    int n = AuxGetn(L, 1) + 1;
    int pos;
    if (v == 2) {
        pos = n;
    } else {
        pos = luaL_checkint(L, 2);
        // A position past the end extends the size to pos and leaves the slots between untouched.
        if (pos > n) n = pos;
        v = 3;
    }
    luaL_setn(L, 1, n);
    // Runs from the top down, so no element is overwritten before it has been moved.
    while (--n >= pos) {
        lua_rawgeti(L, 1, n);
        lua_rawseti(L, 1, n + 1);
    }
    lua_pushvalue(L, v);
    lua_rawseti(L, 1, pos);
    return 0;
}

int Remove(lua_State* L)
{
    int n = AuxGetn(L, 1);
    int pos = luaL_optint(L, 2, n);
    if (n <= 0) return 0;
    luaL_setn(L, 1, n - 1);
    // The removed element stays on the stack under the shifting below and is the result.
    lua_rawgeti(L, 1, pos);
    for (; pos < n; pos++) {
        lua_rawgeti(L, 1, pos + 1);
        lua_rawseti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_rawseti(L, 1, n);
    return 1;
}

int Concat(lua_State* L)
{
    size_t lsep;
    const char* sep = luaL_optlstring(L, 2, "", &lsep);
    int i = luaL_optint(L, 3, 1);
    int last = luaL_optint(L, 4, 0);
    luaL_checktype(L, 1, LUA_TTABLE);
    // An end of 0, also the default, means the list size.
    if (last == 0) last = luaL_getn(L, 1);
    lua_settop(L, 4);
    int pieces = 0;
    for (; i <= last; i++) {
        lua_rawgeti(L, 1, i);
        luaL_argcheck(L, lua_isstring(L, -1), 1, "table contains non-strings");
        lua_tostring(L, -1);
        pieces++;
        if (i != last) {
            lua_pushlstring(L, sep, lsep);
            pieces++;
        }
        if (pieces >= LUA_MINSTACK - 2) {
            // Keep the stack small: join what is there so far.
            lua_concat(L, pieces);
            pieces = 1;
        }
    }
    // An empty range leaves pieces at 0, for which lua_concat pushes an empty string.
    lua_concat(L, pieces);
    return 1;
}

// Sorting: a quicksort over t[1..n] with the median of three as pivot.

bool SortLess(lua_State* L, int a, int b)
{
    int top = lua_gettop(L);
    // Negative indices are made absolute because the pushes below would shift what they refer to:
    // with 5 values, -1 becomes 5.
    if (a < 0) a = top + a + 1;
    if (b < 0) b = top + b + 1;
    if (!lua_isnil(L, 2)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, a);
        lua_pushvalue(L, b);
        lua_call(L, 2, 1);
        bool res = lua_toboolean(L, -1);
        lua_pop(L, 1);
        return res;
    }
    return lua_lessthan(L, a, b);
}

// Pops two values and stores them at i (the lower one) and j.
void SetPair(lua_State* L, int i, int j)
{
    lua_rawseti(L, 1, i);
    lua_rawseti(L, 1, j);
}

// The upper value, old t[j], is popped first and goes to i; old t[i] then goes to j.
void Swap(lua_State* L, int i, int j)
{
    lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, j);
    SetPair(L, i, j);
}

// Whether t[i] < t[j].
bool LessAt(lua_State* L, int i, int j)
{
    lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, j);
    bool res = SortLess(L, -2, -1);
    lua_pop(L, 2);
    return res;
}

// Each pass orders t[lo], t[mid] and t[hi], partitions around the middle value and leaves it at
// its final place i.
void SortRange(lua_State* L, int lo, int hi)
{
    while (lo < hi) {
        if (LessAt(L, hi, lo)) Swap(L, lo, hi);
        if (hi - lo == 1) return;
        int mid = lo + (hi - lo) / 2;
        if (LessAt(L, mid, lo))
            Swap(L, mid, lo);
        else if (LessAt(L, hi, mid))
            Swap(L, mid, hi);
        if (hi - lo == 2) return;
        // t[lo] <= pivot <= t[hi]; park the pivot at hi - 1.
        Swap(L, mid, hi - 1);
        lua_rawgeti(L, 1, hi - 1);
        int pivot = lua_gettop(L);
        // Both scans step before reading, so they start at lo + 1 and hi - 2. The ends already lie
        // on their proper sides and stop the scans; running past them shows an inconsistent order
        // function.
        int i = lo;
        int j = hi - 1;
        for (;;) {
            for (;;) {
                lua_rawgeti(L, 1, ++i);
                bool less = SortLess(L, -1, pivot);
                lua_pop(L, 1);
                if (!less) break;
                if (i >= hi) luaL_error(L, "invalid order function for sorting");
            }
            for (;;) {
                lua_rawgeti(L, 1, --j);
                bool less = SortLess(L, pivot, -1);
                lua_pop(L, 1);
                if (!less) break;
                if (j <= lo) luaL_error(L, "invalid order function for sorting");
            }
            if (j < i) break;
            Swap(L, i, j);
        }
        // The pivot copy is popped before recursing, so nested calls do not pile values on the
        // stack.
        lua_pop(L, 1);
        Swap(L, hi - 1, i);
        // Recurse into the smaller part, loop over the larger one.
        if (i - lo < hi - i) {
            // The recursive part holds at most half of the range, which bounds the depth by about
            // log2(n).
            SortRange(L, lo, i - 1);
            lo = i + 1;
        } else {
            SortRange(L, i + 1, hi);
            hi = i - 1;
        }
    }
}

int Sort(lua_State* L)
{
    int n = AuxGetn(L, 1);
    luaL_checkstack(L, 40, "");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    // Guarantees that index 2 exists, as the function or nil, for the test in SortLess.
    lua_settop(L, 2);
    SortRange(L, 1, n);
    return 0;
}

const luaL_reg g_tableFunctions[] = {
    {"concat", Concat}, {"foreach", Foreach}, {"foreachi", ForeachI}, {"getn", GetN}, {"setn", SetN},
    {"sort", Sort},     {"insert", Insert},   {"remove", Remove},     {nullptr, nullptr},
};

}  // namespace

int luaopen_table(lua_State* L)
{
    luaL_openlib(L, "table", g_tableFunctions, 0);
    return 1;
}
