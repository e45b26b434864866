// The debug interface: call levels, function information, locals, hooks and
// chunk names in messages.
#include "ScriptTestState.h"

#include "Script/ScriptAux.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Collects one text line for each event RecordHook sees. It is shared by the hook tests, so each
// run clears it just before installing the hook and compares it after the hook is off.
std::string g_log;

// where(level): describes a call level as "what name(namewhat) src:line".
int Where(lua_State* L)
{
    lua_Debug ar;
    // Level 0 is this native function itself and level 1 its caller. A level past the bottom of
    // the stack, such as 50, leaves ar unfilled, so it must not be read then.
    if (!lua_getstack(L, int(lua_tonumber(L, 1)), &ar)) {
        lua_pushliteral(L, "none");
        return 1;
    }
    lua_getinfo(L, "Snlu", &ar);
    // name is null when nothing names the call, and a std::string can't be built from null, hence
    // the "?". An empty name passes through unchanged, which is why a tail call record prints as
    // "tail ()".
    std::string s = std::string(ar.what) + " " + (ar.name ? ar.name : "?") + "(" + ar.namewhat + ") " + ar.short_src + ":" +
                    std::to_string(ar.currentline) + " def " + std::to_string(ar.linedefined);
    lua_pushstring(L, s.c_str());
    return 1;
}

TEST(ScriptDebug, CallLevelsAndNames)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "where", Where);
    EXPECT_EQ(s.Output("print(where(0))"), "C where(global) [C]:-1 def -1\n");
    // A main chunk has no name, so "?" appears, and its definition line is 0.
    EXPECT_EQ(s.Output("print(where(1))"), "main ?() test:1 def 0\n");
    EXPECT_EQ(s.Output("local w = where print(w(0))"), "C w(local) [C]:-1 def -1\n");
    EXPECT_EQ(s.Output("local t = {f = where} print(t.f(0))"), "C f(field) [C]:-1 def -1\n");
    // The tail call goes to a native function, which does not replace the record of m, so level 1
    // is still m.
    EXPECT_EQ(s.Output("local t = {} function t:m() return where(1) end print(t:m())"), "Lua m(method) test:1 def 1\n");
    EXPECT_EQ(s.Output("\nlocal function f()\n  return where(1)\nend\nprint(f())"), "Lua f(local) test:3 def 2\n");
    // A call record that replaced others by tail calls stands for them too.
    EXPECT_EQ(s.Output("local function g() local r = where(2) return r end local function f() return g() end print(f())"),
              "tail () (tail call):-1 def -1\n");
    EXPECT_EQ(s.Output("print(where(50))"), "none\n");
    // Without a caller that names it, a global holding the function names it.
    EXPECT_EQ(s.Output("print(pcall(where, 0))"), "true\tC where(global) [C]:-1 def -1\n");
}

TEST(ScriptDebug, GetInfoOfAFunctionValue)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    lua_Debug ar;
    lua_pushcfunction(L, Where);
    // The ">" takes the function from the top of the stack and pops it, so no lua_getstack call
    // has to fill ar first.
    ASSERT_EQ(lua_getinfo(L, ">Su", &ar), 1);
    EXPECT_STREQ(ar.what, "C");
    EXPECT_STREQ(ar.source, "=[C]");
    EXPECT_STREQ(ar.short_src, "[C]");
    EXPECT_EQ(ar.nups, 0);
    // Running this chunk leaves the inner function on the stack. Two newlines come before it,
    // hence linedefined 3 below.
    ASSERT_EQ(s.Load("\n\nreturn function(a) local b = a end", "@scripts/x.lua"), 0);
    lua_call(L, 0, 1);
    ASSERT_EQ(lua_getinfo(L, ">Sf", &ar), 1);
    EXPECT_STREQ(ar.what, "Lua");
    EXPECT_EQ(ar.linedefined, 3);
    EXPECT_STREQ(ar.short_src, "scripts/x.lua");
    EXPECT_EQ(lua_type(L, -1), LUA_TFUNCTION);  // "f" pushed it back
    // This uses up the function that "f" pushed back: even with an unknown option, ">" needs a
    // function on top.
    EXPECT_EQ(lua_getinfo(L, ">X", &ar), 0);    // an unknown option
    lua_settop(L, 0);
    // The bad value raises a Lua error, so the call has to be made inside a function run by
    // lua_pcall. Outside one the error would have no handler to return to.
    lua_pushcfunction(L, [](lua_State* L) {
        lua_Debug d;
        lua_pushnumber(L, 1);
        lua_getinfo(L, ">S", &d);
        return 0;
    });
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "value for `lua_getinfo' is not a function");
}

// locals(): lists the locals of the calling function and sets the one
// named "b" to 99.
int Locals(lua_State* L)
{
    lua_Debug ar;
    lua_getstack(L, 1, &ar);
    std::string names;
    const char* name;
    // lua_getlocal pushes the value along with returning its name. After the last local it returns
    // null and pushes nothing, so the loop ends with a level stack.
    for (int i = 1; (name = lua_getlocal(L, &ar, i)) != nullptr; i++) {
        // lua_isstring also holds for numbers, so they print as text. Other types print their type
        // name, since lua_tostring would give null for them.
        names += std::string(name) + "=" + (lua_isstring(L, -1) ? lua_tostring(L, -1) : lua_typename(L, lua_type(L, -1))) + " ";
        lua_pop(L, 1);
        // The old value is already in names at this point. That is why the test reads "b=x" from
        // the list and 99 from the variable afterwards.
        if (std::string(name) == "b") {
            lua_pushnumber(L, 99);
            EXPECT_STREQ(lua_setlocal(L, &ar, i), "b");
        }
        if (name[0] == '(') {
            lua_pushnumber(L, 0);
            EXPECT_EQ(lua_setlocal(L, &ar, i), nullptr);  // loop state is not for changing
        }
    }
    lua_pushnil(L);
    EXPECT_EQ(lua_setlocal(L, &ar, 100), nullptr);  // no such local: nothing written
    lua_pushstring(L, names.c_str());
    return 1;
}

TEST(ScriptDebug, LocalsAreReadAndWritten)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_register(s.L(), "locals", Locals);
    EXPECT_EQ(s.Output("local a, b = 1, 'x' print(locals()) print(b)"), "a=1 b=x \n99\n");
    // One round with i = 5 is enough to show the hidden limit and step of the loop, listed after
    // the loop variable.
    EXPECT_EQ(s.Output("for i = 5, 5 do print(locals()) end"), "i=5 (for limit)=5 (for step)=1 \n");
}

void RecordHook(lua_State* L, lua_Debug* ar)
{
    // Indexed by ar->event, so the order must match the values of the LUA_HOOK constants.
    static const char* const names[] = {"call", "return", "line", "count", "tail return"};
    // Fills in ar->what for the call events. currentline needs no option here, as a line event
    // arrives with it set.
    lua_getinfo(L, "S", ar);
    g_log += std::string(names[ar->event]);
    if (ar->event == LUA_HOOKLINE) g_log += " " + std::to_string(ar->currentline);
    if (ar->event == LUA_HOOKCALL) g_log += std::string(" ") + ar->what;
    g_log += "\n";
}

TEST(ScriptDebug, HooksSeeCallsReturnsAndLines)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    ASSERT_EQ(s.Load("local function f()\n  return 1\nend\nlocal x = f()\nx = x + 1"), 0);
    g_log.clear();
    lua_sethook(L, RecordHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE, 0);
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE);
    EXPECT_EQ(lua_gethook(L), &RecordHook);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    // The hook comes off before anything else runs in this state, or later calls would add to the
    // log.
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(g_log, "call main\nline 3\nline 4\ncall Lua\nline 2\nreturn\nline 5\nreturn\n");
    EXPECT_EQ(lua_gethookmask(L), 0);

    // Tail calls get their return events when the record that stood for
    // them returns; native calls are seen too.
    ASSERT_EQ(s.Load("local function g() return 1 end local function f() return g() end f() type(1)"), 0);
    g_log.clear();
    lua_sethook(L, RecordHook, LUA_MASKCALL | LUA_MASKRET, 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_sethook(L, nullptr, 0, 0);
    // The chunk calls f, and f tail calls g, giving two "call Lua" lines. When g returns, "return"
    // is for g and "tail return" for the replaced f; type then adds its own pair before the chunk
    // returns.
    EXPECT_EQ(g_log, "call main\ncall Lua\ncall Lua\nreturn\ntail return\ncall C\nreturn\nreturn\n");
}

// Each event kind alone sees the same calls as all together: calls between
// script functions that need no call event do not leave the running loop.
TEST(ScriptDebug, EachHookKindAloneSeesScriptCalls)
{
    struct Case {
        int mask;
        const char* expected;
    };
    const Case cases[] = {
        {LUA_MASKLINE, "line 3\nline 4\nline 2\nline 5\n"},
        {LUA_MASKRET, "return\nreturn\n"},
        {LUA_MASKCALL, "call main\ncall Lua\n"},
    };
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    for (const Case& c : cases) {
        // lua_pcall takes the chunk off the stack, so each case loads it anew.
        ASSERT_EQ(s.Load("local function f()\n  return 1\nend\nlocal x = f()\nx = x + 1"), 0);
        g_log.clear();
        lua_sethook(L, RecordHook, c.mask, 0);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_EQ(g_log, c.expected) << c.mask;
    }
}

int g_counted = 0;

void CountHook(lua_State*, lua_Debug* ar)
{
    EXPECT_EQ(ar->event, LUA_HOOKCOUNT);
    g_counted++;
}

TEST(ScriptDebug, CountHookAndLoopLines)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    ASSERT_EQ(s.Load("local n = 0\nfor i = 1, 100 do\n  n = n + i\nend"), 0);
    g_counted = 0;
    // The hook runs once per 10 instructions.
    lua_sethook(L, CountHook, LUA_MASKCOUNT, 10);
    EXPECT_EQ(lua_gethookcount(L), 10);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_sethook(L, nullptr, 0, 0);
    // 100 rounds of two instructions are 200 instructions, or 20 hook calls. The upper bound of 40
    // allows for four instructions a round.
    EXPECT_GE(g_counted, 20);  // two instructions a round at least
    EXPECT_LE(g_counted, 40);

    // A jump back to the same line is a new line event.
    ASSERT_EQ(s.Load("local n = 0 for i = 1, 3 do n = n + i end"), 0);
    g_log.clear();
    lua_sethook(L, RecordHook, LUA_MASKLINE, 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_sethook(L, nullptr, 0, 0);
    // One event on entering the line and one for each of the three jumps back make four.
    EXPECT_EQ(g_log, "line 1\nline 1\nline 1\nline 1\n");
}

void YieldHook(lua_State* L, lua_Debug*)
{
    // Passes no values out, so the resuming side just calls lua_resume again to go on.
    lua_yield(L, 0);
}

TEST(ScriptDebug, CountHookMayYield)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    lua_State* L = s.L();
    // The new thread stays on the stack of L, which keeps the collector from freeing it during the
    // loop.
    lua_State* co = lua_newthread(L);
    const std::string code = "local n = 0 for i = 1, 50 do n = n + i end result = n";
    ASSERT_EQ(luaL_loadbuffer(co, code.data(), code.size(), "=co"), 0);
    // Set on co alone, so the code run later through the main state is not interrupted.
    lua_sethook(co, YieldHook, LUA_MASKCOUNT, 7);
    int resumes = 0;
    int status;
    lua_Debug ar;
    // A status of 0 means either a yield or the end. A yielded coroutine still has a call at level
    // 0 and a finished one has none, so lua_getstack tells them apart. The limit of 1000 stops a
    // coroutine that never finishes.
    do {
        status = lua_resume(co, 0);
        lua_settop(co, 0);
        resumes++;
    } while (status == 0 && lua_getstack(co, 0, &ar) != 0 && resumes < 1000);
    EXPECT_EQ(status, 0);
    EXPECT_GT(resumes, 10);
    // The sum of 1 to 50 is 50 * 51 / 2 = 1275. The coroutine shares its globals with the main
    // state, so result can be read here.
    EXPECT_EQ(s.Output("print(result)"), "1275\n");
}

TEST(ScriptDebug, ChunkNamesInMessages)
{
    ScriptTest::State s;
    std::string longName(100, 'n');
    longName.replace(90, 10, "0123456789");
    EXPECT_NE(s.Run("local x = nil + 1", ("@" + longName).c_str()), 0);
    // The "@" is dropped and the start of a long name is cut: of 100 characters the last 52 stay,
    // behind "...". The digits at the end show that it is the tail that is kept.
    EXPECT_EQ(s.Error(), "..." + longName.substr(48) + ":1: attempt to perform arithmetic on a nil value");
    EXPECT_NE(s.Run("local x = {} .. 1", "=exact name"), 0);
    EXPECT_EQ(s.Error(), "exact name:1: attempt to concatenate a table value");
    // Without "@" or "=" a name is treated as source text and quoted, even when it looks like a
    // path.
    EXPECT_NE(s.Run("\nlocal x = nil .. 1", "scripts\\ai\\job.lua"), 0);
    EXPECT_EQ(s.Error(), "[string \"scripts\\ai\\job.lua\"]:2: attempt to concatenate a nil value");
    // For source text of several lines just the first is shown, with "..." for the rest.
    EXPECT_NE(s.Run("local t = 1 + {}\nprint(t)", "local t = 1 + {}\nprint(t)"), 0);
    EXPECT_EQ(s.Error(), "[string \"local t = 1 + {}...\"]:1: attempt to perform arithmetic on a table value");
}

}  // namespace
