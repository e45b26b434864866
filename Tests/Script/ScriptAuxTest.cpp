// The auxiliary library as native functions use it, and the corners of the
// C interface that the libraries rely on.
#include "ScriptTestState.h"

#include "Script/ScriptAux.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// check(kind, ...): runs one argument check on argument 2 and returns what
// it gave.
int Check(lua_State* L)
{
    std::string kind = lua_tostring(L, 1);
    if (kind == "number") lua_pushnumber(L, luaL_checknumber(L, 2));
    if (kind == "float") lua_pushfloat(L, luaL_checkfloat(L, 2));
    if (kind == "optnumber") lua_pushnumber(L, luaL_optnumber(L, 2, 77));
    if (kind == "string") lua_pushstring(L, luaL_optstring(L, 2, "default"));
    if (kind == "table") {
        luaL_checktype(L, 2, LUA_TTABLE);
        lua_pushboolean(L, 1);
    }
    return 1;
}

// The arguments are script text pasted into the call; the expected text is the whole printed line,
// with pcall's true or false in front.
struct CheckCase {
    const char* args;
    const char* expected;
};

class ScriptAuxChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ScriptAuxChecks, ResultOrError)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "check", Check);
    // The call sits in a script function because the position and the name `check' in a message
    // come from the calling script; pcall(check, ...) would leave no script line to name. The
    // first case becomes print(pcall(function() return check('number', 3) end)).
    std::string code = std::string("print(pcall(function() return check(") + GetParam().args + ") end))";
    EXPECT_EQ(s.Output(code), GetParam().expected) << code;
}

// A number here is an integer: 3 and '3' pass, while 3.0 and '3.5' are refused. The '0' case shows
// that a result of zero is not taken for a failed conversion. The float check is looser with text,
// 'text' giving 0, but still refuses nil. For optional arguments nil and a missing one give the
// default, and a wrong kind is still an error.
const CheckCase g_checkCases[] = {
    {"'number', 3", "true\t3\n"},
    {"'number', '3'", "true\t3\n"},
    {"'number', 3.0", "false\ttest:1: bad argument #2 to `check' (number expected, got float)\n"},
    {"'number', '3.5'", "false\ttest:1: bad argument #2 to `check' (number expected, got string)\n"},
    {"'number'", "false\ttest:1: bad argument #2 to `check' (number expected, got no value)\n"},
    {"'number', '0'", "true\t0\n"},
    {"'optnumber', nil", "true\t77\n"},
    {"'optnumber', 1.5", "false\ttest:1: bad argument #2 to `check' (number expected, got float)\n"},
    {"'float', 3", "true\t3\n"},
    {"'float', 2.5", "true\t2.5\n"},
    {"'float', 'text'", "true\t0\n"},
    {"'float', nil", "false\ttest:1: bad argument #2 to `check' (float expected, got nil)\n"},
    {"'string', 12", "true\t12\n"},
    {"'string'", "true\tdefault\n"},
    {"'string', {}", "false\ttest:1: bad argument #2 to `check' (string expected, got table)\n"},
    {"'table', 1", "false\ttest:1: bad argument #2 to `check' (table expected, got number)\n"},
};
INSTANTIATE_TEST_SUITE_P(Aux, ScriptAuxChecks, ::testing::ValuesIn(g_checkCases));

TEST(ScriptAux, FloatCheckGivesFloats)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "check", Check);
    // A float of 3 prints as plain 3, so the table above cannot tell the kinds apart; only type
    // shows that the result is a float.
    EXPECT_EQ(s.Output("print(type(check('float', 3)), type(check('number', '4')))"), "float\tnumber\n");
}

// A method rejecting its first explicit argument reports position 1; a bad
// self has its own message.
int Method(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checknumber(L, 2);
    return 0;
}

TEST(ScriptAux, MethodArgumentsCountWithoutSelf)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "method", Method);
    // The colon puts obj at stack index 1 and 1.5 at index 2, so the failing index 2 is reported
    // as argument 2 - 1 = 1.
    EXPECT_EQ(s.Output("local obj = {m = method} print(pcall(function() obj:m(1.5) end))"),
              "false\ttest:1: bad argument #1 to `m' (number expected, got float)\n");
    // With a dot there is no self to leave out, and index 1 is reported as argument 1.
    EXPECT_EQ(s.Output("local t = {m = method} print(pcall(function() t.m(1) end))"),
              "false\ttest:1: bad argument #1 to `m' (table expected, got number)\n");
}

TEST(ScriptAux, BadSelf)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "method", Method);
    // The proxy's __index table lets u:m find the method, but self is then a userdata. Index 1
    // fails, which would be argument 0 after leaving out self, hence the separate message.
    EXPECT_EQ(s.Output("local u = newproxy(true) getmetatable(u).__index = {m = method} print(pcall(function() u:m(1) end))"),
              "false\ttest:1: calling `m' on bad self (table expected, got userdata)\n");
}

TEST(ScriptAux, TableSizes)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    // Counting stops at the first nil, so the 5 is not reached and the size is 3. A fractional n
    // is ignored and the three elements are counted; an integer n of 7 is believed even in an
    // empty table.
    EXPECT_EQ(s.Output("print(table.getn({1, 2, 3, nil, 5}), table.getn({n = 2.5, 'a', 'b', 'c'}), table.getn({n = 7}))"), "3\t3\t7\n");
    // The size set by setn wins over the two elements. Once the table has a numeric n field, setn
    // writes the new size there.
    EXPECT_EQ(s.Output("local t = {1, 2} table.setn(t, 10) print(table.getn(t)) t.n = 1 table.setn(t, 4) print(t.n)"), "10\n4\n");
    lua_newtable(L);
    lua_pushliteral(L, "n");
    lua_pushnumber(L, -1);
    lua_rawset(L, -3);
    lua_pushnumber(L, 1);
    lua_rawseti(L, -2, 1);
    EXPECT_EQ(luaL_getn(L, -1), 1);  // a negative n counts as absent
    lua_pop(L, 1);
}

TEST(ScriptAux, References)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    lua_newtable(L);
    // An absolute index, since each value pushed below would shift a relative one.
    int t = lua_gettop(L);
    lua_pushliteral(L, "a");
    // Slots 1 and 2 of the table are used by the reference system itself, so the first reference
    // is 3.
    EXPECT_EQ(luaL_ref(L, t), 3);
    lua_pushliteral(L, "b");
    EXPECT_EQ(luaL_ref(L, t), 4);
    lua_pushnil(L);
    EXPECT_EQ(luaL_ref(L, t), LUA_REFNIL);
    luaL_unref(L, t, 3);
    lua_pushliteral(L, "c");
    // The released slot 3 is handed out again before the table grows to 5.
    EXPECT_EQ(luaL_ref(L, t), 3);
    lua_rawgeti(L, t, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "c");
    lua_rawgeti(L, t, 4);
    EXPECT_STREQ(lua_tostring(L, -1), "b");
    luaL_unref(L, t, LUA_REFNIL);  // nothing to release
    // The table and the two values read back: each luaL_ref took its value off the stack.
    EXPECT_EQ(lua_gettop(L), 3);
}

TEST(ScriptAux, MetatablesByName)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    EXPECT_EQ(luaL_newmetatable(L, "Thing"), 1);
    EXPECT_EQ(luaL_newmetatable(L, "Thing"), 0);  // taken: the existing one is pushed
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    void* block = lua_newuserdata(L, 8);
    // A userdata without the right metatable gives null here instead of raising an error.
    EXPECT_EQ(luaL_checkudata(L, -1, "Thing"), nullptr);
    luaL_getmetatable(L, "Thing");
    lua_setmetatable(L, -2);
    EXPECT_EQ(luaL_checkudata(L, -1, "Thing"), block);
    EXPECT_EQ(luaL_checkudata(L, -1, "Other"), nullptr);
    EXPECT_EQ(luaL_getmetafield(L, -1, "__gc"), 0);
    EXPECT_EQ(luaL_callmeta(L, -1, "__tostring"), 0);
    // Only the userdata is left, as a failed lookup of a metafield pushes nothing.
    EXPECT_EQ(lua_gettop(L), 1);
    static const char* const names[] = {"set", "cur", "end", nullptr};
    EXPECT_EQ(luaL_findstring("cur", names), 1);
    EXPECT_EQ(luaL_findstring("x", names), -1);
}

TEST(ScriptAux, BuffersKeepFewPiecesOnTheStack)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    std::string expected;
    int highest = 0;
    for (int i = 0; i < 2000; i++) {
        // Lengths run from 0 to 699 and start over, so empty pieces and ones that overrun the
        // buffer's remaining room both occur.
        std::string piece(size_t(i % 700), char('a' + i % 26));
        expected += piece;
        if (i % 3 == 0) {
            lua_pushlstring(L, piece.data(), piece.size());
            luaL_addvalue(&b);
        } else {
            luaL_addlstring(&b, piece.data(), piece.size());
        }
        // The buffer may leave finished pieces on the stack between calls, so the top is watched
        // after each piece.
        if (lua_gettop(L) > highest) highest = lua_gettop(L);
    }
    luaL_putchar(&b, '!');
    expected += '!';
    luaL_pushresult(&b);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(std::string(lua_tostring(L, -1), lua_strlen(L, -1)), expected);
    // One slot for each piece would need 2000; joining pieces as they pile up keeps within the
    // slots a native function has by default.
    EXPECT_LE(highest, LUA_MINSTACK);
}

TEST(ScriptAux, WhereAndError)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "fail", [](lua_State* L) { return luaL_error(L, "failed %s %d", "with", 3); });
    lua_register(s.L(), "stack", [](lua_State* L) {
        // 5000 slots are more than the stack may grow by, so the request fails with the given text
        // in the message.
        luaL_checkstack(L, 5000, "big request");
        return 0;
    });
    EXPECT_EQ(s.Output("print(pcall(function()\n fail() end))"), "false\ttest:2: failed with 3\n");
    EXPECT_EQ(s.Output("print(pcall(fail))"), "false\tfailed with 3\n");  // no script caller, no position
    EXPECT_EQ(s.Output("print(pcall(stack))"), "false\tstack overflow (big request)\n");
}

TEST(ScriptAux, DoStringReportsThroughAlert)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    EXPECT_EQ(lua_dostring(L, "alerted = 1"), 0);
    s.Run("_ALERT = function(m) print('alert: ' .. m) end");
    EXPECT_EQ(lua_dostring(L, "x = = 1"), LUA_ERRSYNTAX);
    EXPECT_EQ(lua_dostring(L, "local x = nil + 1"), LUA_ERRRUN);
    // The length counts the 8 characters of "return 5" without the closing zero. The chunk's
    // result stays on the stack for the next line.
    EXPECT_EQ(lua_dobuffer(L, "return 5", 8, "=buf"), 0);
    EXPECT_EQ(lua_tonumber(L, -1), 5);
    EXPECT_EQ(s.Output(), "alert: [string \"x = = 1\"]:1: unexpected symbol near `='\n"
                          "alert: [string \"local x = nil + 1\"]:1: attempt to perform arithmetic on a nil value\n");
    EXPECT_EQ(s.Output("print(alerted)"), "1\n");
}

TEST(ScriptAux, LoadFileReadsThroughTheVirtualFileSystem)
{
    // Declared before the state, so the folder outlives it.
    ScriptTest::VfsFolder folder;
    folder.Write("scripts/mod.lua", "loads = (loads or 0) + 1 return 'mod ' .. _REQUIREDNAME");
    folder.Write("scripts/nothing.lua", "loads = (loads or 0) + 1");
    folder.Write("scripts/broken.lua", "x = = 1");
    folder.Write("scripts/empty.lua", "");
    folder.Write("plain.lua", "return 1, 2");
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    EXPECT_EQ(luaL_loadfile(L, "nofile.lua"), LUA_ERRFILE);
    EXPECT_STREQ(lua_tostring(L, -1), "cannot read nofile.lua: No such file or directory");
    lua_pop(L, 1);
    // Names that leave the game's folders are refused like missing files.
    EXPECT_EQ(luaL_loadfile(L, "../plain.lua"), LUA_ERRFILE);
    EXPECT_EQ(luaL_loadfile(L, "/etc/hostname"), LUA_ERRFILE);
    // Each of the two refused loads left its message on the stack.
    lua_pop(L, 2);
    EXPECT_EQ(s.Output("print(dofile('plain.lua')) print(loadfile('scripts/broken.lua'))"),
              "1\t2\nnil\tscripts/broken.lua:1: unexpected symbol near `='\n");
    // An empty file is a valid chunk that does nothing, not a read error.
    EXPECT_EQ(s.Output("print(loadfile('scripts/empty.lua'))"), "function\n");
    EXPECT_EQ(s.Output("print(pcall(dofile, 'missing.lua'))"), "false\tcannot read missing.lua: No such file or directory\n");
    // require: the path of the global LUA_PATH, run once per name.
    EXPECT_EQ(s.Output("LUA_PATH = 'x/?.lua;scripts/?.lua' print(require('mod'), require('mod'), loads)"), "mod mod\tmod mod\t1\n");
    // A file that returns nothing is remembered as true. It runs once, raising loads from 1 to 2.
    EXPECT_EQ(s.Output("print(require('nothing'), _LOADED.nothing, require('nothing'), loads)"), "true\ttrue\ttrue\t2\n");
    EXPECT_EQ(s.Output("print(pcall(require, 'absent'))"), "false\tcould not load package `absent' from path `x/?.lua;scripts/?.lua'\n");
    EXPECT_EQ(s.Output("print(pcall(require, 'broken'))"),
              "false\terror loading package `broken' (scripts/broken.lua:1: unexpected symbol near `=')\n");
    // This comes last because it replaces the table of loaded packages for the rest of the state's
    // life.
    EXPECT_EQ(s.Output("_LOADED = 1 print(pcall(require, 'mod'))"), "false\t`_LOADED' is not a table\n");
}

// ---------------------------------------------------------------------------
// Corners of the C interface

TEST(ScriptApi, UpvaluesOfNativeClosures)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    lua_pushnumber(L, 10);
    lua_pushliteral(L, "up");
    lua_pushcclosure(L, [](lua_State* L) {
        EXPECT_EQ(lua_tonumber(L, lua_upvalueindex(1)), 10);
        EXPECT_EQ(lua_type(L, lua_upvalueindex(3)), LUA_TNONE);  // beyond the count
        int n = lua_pushupvalues(L);
        EXPECT_EQ(n, 2);
        EXPECT_STREQ(lua_tostring(L, -1), "up");
        return 0;
    }, 2);
    // Native upvalues have no names, so an empty name means found and null means no such upvalue.
    EXPECT_STREQ(lua_getupvalue(L, -1, 2), "");
    EXPECT_STREQ(lua_tostring(L, -1), "up");
    lua_pop(L, 1);
    EXPECT_EQ(lua_getupvalue(L, -1, 3), nullptr);
    // The protected call uses up this copy; the closure itself stays below.
    lua_pushvalue(L, -1);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), 0);
    ASSERT_EQ(s.Load("local a, b = 1, 2 return function() return a + b end"), 0);
    lua_call(L, 0, 1);
    EXPECT_STREQ(lua_getupvalue(L, -1, 2), "b");
    lua_pop(L, 1);
    lua_pushnumber(L, 40);
    // The new value lies on top, so the closure is at -2. It replaces a = 1 and is popped, and the
    // call gives 40 + 2 = 42.
    EXPECT_STREQ(lua_setupvalue(L, -2, 1), "a");
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tonumber(L, -1), 42);
}

TEST(ScriptApi, StackAndMetatableCorners)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    EXPECT_EQ(lua_checkstack(L, 3000), 0);
    EXPECT_EQ(lua_checkstack(L, 100), 1);
    lua_concat(L, 0);
    EXPECT_STREQ(lua_tostring(L, -1), "");
    lua_pushnumber(L, 5);
    // Joining a single value leaves it as it is, so the 5 is still a number and not the text "5".
    lua_concat(L, 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
    lua_pushfloat(L, 1.5f);
    lua_concat(L, 2);
    EXPECT_STREQ(lua_tostring(L, -1), "51.5");
    lua_settop(L, 0);
    lua_pushnumber(L, 1);
    lua_newtable(L);
    EXPECT_EQ(lua_setmetatable(L, 1), 0);  // integers have no metatable
    // The refused metatable is popped all the same.
    EXPECT_EQ(lua_gettop(L), 1);
    lua_newtable(L);
    lua_newtable(L);
    EXPECT_EQ(lua_setmetatable(L, 2), 1);
    EXPECT_EQ(lua_getmetatable(L, 2), 1);
    lua_pop(L, 1);
    lua_pushnil(L);
    EXPECT_EQ(lua_setmetatable(L, 2), 1);  // nil removes it
    EXPECT_EQ(lua_getmetatable(L, 2), 0);
    EXPECT_EQ(lua_getmetatable(L, 1), 0);
    lua_setgcthreshold(L, 5000000);
    // 5000000 KB is 5120000000 bytes, beyond 32 bits, so the threshold is held at the largest
    // value, which reads back as 4194303 KB.
    EXPECT_EQ(unsigned(lua_getgcthreshold(L)), 4294967295u >> 10);
    // Zero is below what is in use, so this sets off a collection.
    lua_setgcthreshold(L, 0);
    EXPECT_LT(lua_getgccount(L), 1000);
    EXPECT_STREQ(lua_version(), "Lua 5.0");
}

TEST(ScriptApi, GenericForWithManyVariables)
{
    // The iterator's results land above the loop's registers.
    ScriptTest::State s;
    std::string vars = "v1";
    for (int i = 2; i <= 60; i++) vars += ", v" + std::to_string(i);
    // The first call gets c = nil and gives three values, leaving v4 to v60 nil. The second gets c
    // = 1 and returns nothing, which ends the loop after one line.
    EXPECT_EQ(s.Output("local function it(s, c) if c == nil then return 1, 2, 3 end end for " + vars +
                       " in it do print(v1, v3, v4, v60) end"),
              "1\t3\tnil\tnil\n");
}

}  // namespace
