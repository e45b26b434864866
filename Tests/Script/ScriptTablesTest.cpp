// Tables with integer and float keys, their growth and traversal, and
// metamethods.
#include "ScriptTestState.h"
#include "Script/ScriptAux.h"
#include "Script/ScriptCore.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask::Script;

using ScriptTest::OutputCase;

// Checks tables from two sides: through scripts, whose output or error text is compared row by
// row, and through the C API, where tests look at how a table divides its keys between an array
// part and a hash part. The script rows run in three suites with different bodies: one expects
// output, one expects the run to fail with an exact message, and one first opens the table
// library. Tests that run a script build their own interpreter, so sizes and traversal orders
// start from the same state.
class ScriptTables : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ScriptTables, PrintsExpected)
{
    ScriptTest::State s;
    EXPECT_EQ(s.Output(GetParam().code), GetParam().expected) << GetParam().code;
}

// In {f(), f()} the first call is cut to one value and the last gives its three, hence 1 1 2 3.
// Without __le, a <= b is answered as not (b < a): with v of 1 and 2 that is not (2 < 1), so true.
// __eq needs both tables to hold the same function, so two separate closures compare false, and it
// is not tried against the number 1. __newindex applies to absent keys: 4 is stored as 8, then 5
// goes straight in.
const OutputCase g_tableCases[] = {
    // The integer 1 and the float 1.0 are two keys.
    {"local t = {} t[1] = 'a' t[1.0] = 'b' print(t[1], t[1.0])", "a\tb\n"},
    {"local t = {} t[1] = 'a' t[1.0] = 'b' local k, v = next(t) print(type(k), k, v) k, v = next(t, k) print(type(k), k, v) print(next(t, k))",
     "number\t1\ta\nfloat\t1\tb\nnil\n"},
    {"local t = {} t[2.5] = 1 t[-0.0] = 2 print(t[2.5], t[0.0])", "1\t2\n"},
    {"local t = {10, 20, 30; x = 1, ['y'] = 2} print(t[1], t[2], t[3], t.x, t.y)", "10\t20\t30\t1\t2\n"},
    {"local t = {n = 1} t.n = nil print(t.n) t.n = 2 print(t.n)", "nil\n2\n"},
    {"local t = {} t[true] = 1 t[false] = 2 print(t[true], t[false])", "1\t2\n"},
    {"local function f() return 1, 2, 3 end local t = {f()} print(t[1], t[2], t[3]) t = {f(), f()} print(t[1], t[2], t[3], t[4])",
     "1\t2\t3\n1\t1\t2\t3\n"},
    {"local t = {} for i = 1, 100 do t[i] = i * 2 end local s = 0 for i = 1, 100 do s = s + t[i] end print(s)", "10100\n"},
    {"local t = {} for i = 1, 10 do t[i] = i end for i = 1, 10 do t[i] = nil end print(next(t))", "nil\n"},
    {"local t = {a = 1, b = 2, c = 3} local n = 0 for k, v in next, t do n = n + v end print(n)", "6\n"},
    {"local t = {1, 2, 3} local n = 0 for k, v in t do n = n + k * v end print(n)", "14\n"},
    // Removing fields during a traversal is allowed.
    {"local t = {} for i = 1, 20 do t['k' .. i] = i end local n = 0 for k, v in next, t do t[k] = nil n = n + 1 end print(n, next(t))",
     "20\tnil\n"},
    // __index and __newindex.
    {"local t = setmetatable({}, {__index = function(t, k) return k .. '!' end}) print(t.x, rawget(t, 'x'))", "x!\tnil\n"},
    {"local base = {y = 5} local t = setmetatable({}, {__index = base}) print(t.y)", "5\n"},
    // A chain of tables that ends in a function: the function gets the table whose metatable holds it.
    {"local f = setmetatable({}, {__index = function(t, k) return k .. '?' end}) "
     "local m = setmetatable({a = 1}, {__index = f}) local t = setmetatable({}, {__index = m}) "
     "print(t.a, t.b, rawget(t, 'a'), t.b == f.b)",
     "1\tb?\tnil\ttrue\n"},
    {"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end}) t.a = 4 print(t.a) t.a = 5 print(t.a)",
     "8\n5\n"},
    {"local store = {} local t = setmetatable({}, {__newindex = store}) t.q = 1 print(rawget(t, 'q'), store.q)", "nil\t1\n"},
    // Arithmetic, comparison, concatenation and call metamethods.
    {"local mt = {__add = function(a, b) return 'add' end, __unm = function(a) return 'unm' end} local t = setmetatable({}, mt) print(t + 1, 1 + t, -t)",
     "add\tadd\tunm\n"},
    {"local mt = {__concat = function(a, b) return 'cat' end} local t = setmetatable({}, mt) print(t .. 'x', 'x' .. t, 1 .. t)", "cat\tcat\tcat\n"},
    {"local mt = {__lt = function(a, b) return a.v < b.v end, __le = function(a, b) return a.v <= b.v end} local a = setmetatable({v = 1}, mt) local b = setmetatable({v = 2}, mt) print(a < b, a <= b, a > b, a >= b)",
     "true\ttrue\tfalse\tfalse\n"},
    {"local mt = {__lt = function(a, b) return a.v < b.v end} local a = setmetatable({v = 1}, mt) local b = setmetatable({v = 2}, mt) print(a <= b, b <= a)", "true\tfalse\n"},
    {"local mt = {__eq = function(a, b) return true end} local a = setmetatable({}, mt) local b = setmetatable({}, mt) print(a == b, a != b, a == 1)", "true\tfalse\tfalse\n"},
    {"local a = setmetatable({}, {__eq = function() return true end}) local b = setmetatable({}, {__eq = function() return true end}) print(a == b)", "false\n"},
    {"local t = setmetatable({}, {__call = function(self, a, b) return a + b end}) print(t(2, 3))", "5\n"},
    {"local t = setmetatable({}, {__index = function(t, k) return k * 2 end}) print(t[21])", "42\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptTables, ::testing::ValuesIn(g_tableCases));

class ScriptTableErrors : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ScriptTableErrors, RaisesMessage)
{
    ScriptTest::State s;
    // Run gives 0 on success, so a script that wrongly gets through is reported here. EXPECT,
    // unlike ASSERT, lets the message check below run too.
    EXPECT_NE(s.Run(GetParam().code), 0) << GetParam().code;
    EXPECT_EQ(s.Error(), GetParam().expected) << GetParam().code;
}

// A message names the value by how it was reached: field, global, local or method, with no name
// for a constant such as (1).x. A table that is its own __index leads the lookup of an absent key
// back to itself, which must end in an error and not hang; __newindex is held to the same rule.
const OutputCase g_tableErrorCases[] = {
    {"local t = {} t[nil] = 1", "test:1: table index is nil"},
    {"local t = {} t[0.0 / 0.0] = 1", "test:1: table index is NaN"},
    {"local t = {} next(t, 'missing')", "invalid key for `next'"},
    {"local t = {} t.x.y = 1", "test:1: attempt to index field `x' (a nil value)"},
    {"x.y = 1", "test:1: attempt to index global `x' (a nil value)"},
    {"local t\nlocal v = t.x", "test:2: attempt to index local `t' (a nil value)"},
    {"local t = {} t:m()", "test:1: attempt to call method `m' (a nil value)"},
    {"undefinedFunction()", "test:1: attempt to call global `undefinedFunction' (a nil value)"},
    {"local t = {} t.f()", "test:1: attempt to call field `f' (a nil value)"},
    {"local t = setmetatable({}, {}) t.x = t.y.z", "test:1: attempt to index field `y' (a nil value)"},
    {"local t = {} setmetatable(t, {__index = t}) local v = t.x", "test:1: loop in gettable"},
    {"local t = {} setmetatable(t, {__newindex = t}) t.x = 1", "test:1: loop in settable"},
    {"local t = {} local v = (1).x", "test:1: attempt to index a number value"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptTableErrors, ::testing::ValuesIn(g_tableErrorCases));

TEST(ScriptTableLayout, DenseIntegerKeysLiveInTheArrayPart)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    ASSERT_EQ(s.Run("dense = {} for i = 1, 1000 do dense[i] = i end sparse = {} sparse[1000000] = 1 "
                    "floats = {} for i = 1, 8 do floats[i + 0.0] = i end"),
              0)
        << s.Error();
    // Returns a pointer to the interpreter's own table. It stays usable after the pop because the
    // global still refers to the table, which keeps the collector from freeing it.
    auto table = [&](const char* name) {
        lua_pushstring(L, name);
        lua_gettable(L, LUA_GLOBALSINDEX);
        Table* t = TabValue(L->top - 1);
        lua_pop(L, 1);
        return t;
    };
    Table* dense = table("dense");
    // The bounds leave room for growth by doubling: 1024 slots for 1000 keys pass, 2048 do not.
    EXPECT_GE(dense->sizearray, 1000);
    EXPECT_LT(dense->sizearray, 2000);
    // A hash part has a power of two as its size, so 1 is the least it can report.
    EXPECT_EQ(TableNodeCount(dense), 1);
    Table* sparse = table("sparse");
    // An array part reaching index 1000000 for one entry would be almost entirely empty, so the
    // key belongs in the hash part.
    EXPECT_EQ(sparse->sizearray, 0);
    Table* floats = table("floats");
    EXPECT_EQ(floats->sizearray, 0);  // float keys never reach the array part
    EXPECT_GE(TableNodeCount(floats), 8);
}

// The order of next() shows where each key lives: which integer keys the
// array part takes at each growth and how the hash part was filled. Scripts
// and saved data may rely on it, so it stays fixed.
TEST(ScriptTableLayout, TraversalOrderFollowsGrowth)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    // keys walks a table with next and prints the keys in the order met. The sequence of inserts
    // and removals is part of the test: t gets multiples of 3 and mixed keys, loses 3, 9, 15, 21,
    // 27 and 33, then grows with 40 to 47. u is filled from 20 down to 1, and 1 to 16 are cleared
    // before x and 100 are added.
    const char* code =
        "local function keys(t) local out = {} local k = next(t) while k do table.insert(out, tostring(k)) k = next(t, k) end "
        "print(table.concat(out, ' ')) end "
        "local t = {} for i = 1, 12 do t[i * 3] = i end t.a = 1 t.b = 2 t[-1] = 1 t[0] = 1 t[2.5] = 1 t[1] = 1 t[2] = 1 keys(t) "
        "for i = 1, 12, 2 do t[i * 3] = nil end for i = 40, 47 do t[i] = i end keys(t) "
        "local u = {} for i = 20, 1, -1 do u[i] = i end for i = 1, 16 do u[i] = nil end u.x = 1 u[100] = 1 keys(u)";
    EXPECT_EQ(s.Output(code),
              "30 0 1 33 3 36 6 9 12 15 18 21 24 2 2.5 27 a b -1\n"
              "30 0 1 36 6 40 41 42 12 44 45 46 47 18 43 24 2 2.5 a b -1\n"
              "20 x 100 17 18 19\n");
}

TEST(ScriptTableLayout, RawAccessByIntegerAndFloatKey)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    lua_newtable(L);
    lua_pushstring(L, "int");
    lua_rawseti(L, 1, 3);
    lua_pushfloat(L, 3.0f);
    lua_pushstring(L, "float");
    lua_rawset(L, 1);
    // Reading starts after both writes, so a float key that overwrote the integer entry would show
    // up here as float.
    lua_rawgeti(L, 1, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "int");
    lua_pushfloat(L, 3.0f);
    lua_rawget(L, 1);
    EXPECT_STREQ(lua_tostring(L, -1), "float");
}

TEST(ScriptTableLayout, ConstructorSizeHintRoundsUp)
{
    // The sizes include neighbours of powers of two, 7, 8, 9 and 31, 32, 33, where a rounding slip
    // is likeliest to show.
    for (unsigned n : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 70u, 1000u, 100000u}) {
        int fb = IntToFb(n);
        EXPECT_LT(fb, 256);
        // Rounding may go up but not down: a hint below the real count would leave the table short
        // of room for its constructor's items.
        EXPECT_GE(unsigned(FbToInt(fb)), n) << n;
    }
}

}  // namespace

namespace {

class ScriptTableLibrary : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ScriptTableLibrary, PrintsExpected)
{
    ScriptTest::State s;
    // Opened by hand on a state with the default set. The settop that follows drops what the
    // opener may leave, so the script starts with an empty stack.
    luaopen_table(s.L());
    lua_settop(s.L(), 0);
    EXPECT_EQ(s.Output(GetParam().code), GetParam().expected) << GetParam().code;
}

// The 200 sort inputs are i * 7919 modulo 211, spelled with a truncating division: i = 2 gives
// 15838 - 75 * 211 = 13. As 211 is prime and greater than 200, no value repeats. insert at 3 in an
// empty table makes its size 3. getn prefers a field n, which setn updates when it exists; without
// one, setn still makes getn report 10 for three elements. remove on an empty table returns no
// value, which prints an empty line.
const OutputCase g_tableLibCases[] = {
    {"local t = {3, 1, 2} table.sort(t) print(t[1], t[2], t[3])", "1\t2\t3\n"},
    {"local t = {'b', 'c', 'a'} table.sort(t, function(a, b) return a > b end) print(table.concat(t, ','))", "c,b,a\n"},
    {"local t = {} for i = 1, 200 do t[i] = (i * 7919) - (i * 7919) / 211 * 211 end table.sort(t) local ok = true "
     "for i = 2, 200 do if t[i - 1] > t[i] then ok = false end end print(ok, table.getn(t))",
     "true\t200\n"},
    {"print(pcall(table.sort, {1, 2.0}))", "false\tattempt to compare float with number\n"},
    {"local t = {} for i = 1, 10 do t[i] = i end print(pcall(table.sort, t, function(a, b) return true end))",
     "false\tinvalid order function for sorting\n"},
    {"print(table.concat({1, 2.5, 'x'}, ', '))", "1, 2.5, x\n"},
    {"print(table.concat({1, 2, 3, 4}, '-', 2, 3), table.concat({}, 'x'))", "2-3\t\n"},
    {"print(pcall(function() return table.concat({1, {}, 3}) end))",
     "false\ttest:1: bad argument #1 to `concat' (table contains non-strings)\n"},
    {"local t = {1, 2, 3} table.insert(t, 4) table.insert(t, 1, 0) print(table.concat(t, ' '), table.getn(t))", "0 1 2 3 4\t5\n"},
    {"local t = {} table.insert(t, 3, 'x') print(table.getn(t), t[3])", "3\tx\n"},
    {"print(pcall(function() table.insert({}, 2.0, 'x') end))",
     "false\ttest:1: bad argument #2 to `insert' (number expected, got float)\n"},
    {"local t = table print(pcall(function() t.getn(1) end))", "false\ttest:1: bad argument #1 to `getn' (table expected, got number)\n"},
    {"local t = {1, 2, 3} print(table.remove(t), table.remove(t, 1), t[1], table.getn(t)) print(table.remove({}))", "3\t1\t2\t1\n\n"},
    {"local t = {n = 5} print(table.getn(t)) table.setn(t, 2) print(t.n) local u = {1, 2, 3} table.setn(u, 10) print(table.getn(u))",
     "5\n2\n10\n"},
    {"print(table.foreachi({10, 20, 30}, function(i, v) if v == 20 then return i end end))", "2\n"},
    {"local n = 0 table.foreach({a = 1, b = 2}, function(k, v) n = n + v end) print(n)", "3\n"},
};

// The prefix Cases can serve three suites, since a test's full name also carries the suite name.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptTableLibrary, ::testing::ValuesIn(g_tableLibCases));

}  // namespace
