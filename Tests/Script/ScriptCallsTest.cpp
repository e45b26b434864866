// Closures and upvalues, calls and varargs, errors and protected calls,
// coroutines.
#include "ScriptTestState.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ScriptTest::OutputCase;

// Each case runs in a fresh state, so globals and errors of one chunk cannot reach the next.
class ScriptCalls : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ScriptCalls, PrintsExpected)
{
    ScriptTest::State s;
    EXPECT_EQ(s.Output(GetParam().code), GetParam().expected) << GetParam().code;
}

// Errors raised with error carry no position here, while those of the interpreter start with the
// chunk and line. xpcall adds a status after the handler's result: 1 for a run error, 5 when the
// handler itself fails, as 42 does. The loop of 100000 calls ends because a tail call reuses its
// frame; 1 + r() is no tail call and overflows. In i, t[i] = i + 1, 20 the index is read before i
// changes, so t[1] gets the 20. Yielding needs a coroutine with no native call or metamethod in
// between.
const OutputCase g_callCases[] = {
    // Closures share their upvalues, and each loop iteration gets its own.
    {"local function counter() local n = 0 return function() n = n + 1 return n end end "
     "local a, b = counter(), counter() a() a() print(a(), b())",
     "3\t1\n"},
    {"local fs = {} for i = 1, 3 do local j = i fs[i] = function() return j end end print(fs[1](), fs[2](), fs[3]())", "1\t2\t3\n"},
    {"local get, set do local x = 1 get = function() return x end set = function(v) x = v end end set(5) print(get())", "5\n"},
    {"local function outer() local x = 'o' local function mid() return function() return x end end return mid()() end print(outer())", "o\n"},
    {"local fs = {} local i = 1 while i <= 3 do local k = i * 10 fs[i] = function() return k end i = i + 1 end print(fs[1](), fs[3]())", "10\t30\n"},
    {"local fs = {} for i = 1, 5 do local v = i fs[i] = function() return v end if i == 2 then break end end print(fs[1](), fs[2](), fs[3])",
     "1\t2\tnil\n"},
    // Recursion, tail calls and multiple results.
    {"local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end print(fact(10))", "3628800\n"},
    {"local function loop(n) if n == 0 then return 'done' end return loop(n - 1) end print(loop(100000))", "done\n"},
    {"local function f() return 1, 2 end local a, b, c = f() print(a, b, c) print((f()))", "1\t2\tnil\n1\n"},
    {"local function f(...) return arg.n, arg[1], arg[3] end print(f(7, 8, 9))", "3\t7\t9\n"},
    {"local function f(a, ...) return a, arg.n end print(f()) print(f(1, 2))", "nil\t0\n1\t1\n"},
    {"local function f(a, b) return b end print(f(1), f(1, 2, 3))", "nil\t2\n"},
    {"local t = {v = 3} function t:get(k) return self.v + k end print(t:get(4))", "7\n"},
    {"local a = {b = {}} function a.b.c(x) return x * 2 end print(a.b.c(21))", "42\n"},
    {"local x = 'outer' do local x = x .. '!' print(x) end print(x)", "outer!\nouter\n"},
    // Numeric for runs on integers.
    {"for i = 1, 3 do print(i, type(i)) end", "1\tnumber\n2\tnumber\n3\tnumber\n"},
    {"for i = 3, 1, -1 do print(i) end", "3\n2\n1\n"},
    {"for i = 1, '3' do print(i) end", "1\n2\n3\n"},
    {"for i = 1, 0 do print(i) end print('none')", "none\n"},
    // Control flow.
    {"local i = 0 repeat local j = i i = i + 1 until i >= 3 print(i)", "3\n"},
    {"local n = 0 while true do n = n + 1 if n == 4 then break end end print(n)", "4\n"},
    {"local x = 5 if x > 10 then print('a') elseif x > 3 then print('b') else print('c') end", "b\n"},
    {"local a, b = 1, nil print(a and b, a or b, b or a, not b, a and 'y' or 'n')", "nil\t1\t1\ttrue\ty\n"},
    {"local a, b, c = 1, 2 a, b = b, a print(a, b, c)", "2\t1\tnil\n"},
    {"local t = {} local i = 1 i, t[i] = i + 1, 20 print(i, t[1], t[2])", "2\t20\tnil\n"},
    // Errors are values; pcall catches them and the state goes on.
    {"print(pcall(error, 'msg'))", "false\tmsg\n"},
    {"print(pcall(error, {}))", "false\ttable\n"},
    {"print(pcall(function() local x = nil + 1 end))", "false\ttest:1: attempt to perform arithmetic on a nil value\n"},
    {"local ok, e = pcall(function() local function r() return 1 + r() end return r() end) print(ok, e) print(pcall(function() return 'again' end))",
     "false\ttest:1: stack overflow\ntrue\tagain\n"},
    {"local mt = {} mt.__index = function(t, k) return t[k] end local t = setmetatable({}, mt) print(pcall(function() return t.x end))",
     "false\ttest:1: C stack overflow\n"},
    {"print(xpcall(function() error('e') end, function(m) return 'handled ' .. m end))", "false\thandled e\t1\n"},
    {"print(xpcall(function() error('e') end, 42))", "false\terror in error handling\t5\n"},
    // Coroutines.
    {"local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b) print('got', c) local d, e = coroutine.yield(c * 2) return d + e end) "
     "print(coroutine.resume(co, 1, 2)) print(coroutine.resume(co, 10)) print(coroutine.resume(co, 3, 4)) print(coroutine.resume(co))",
     "true\t3\ngot\t10\ntrue\t20\ntrue\t7\nfalse\tcannot resume dead coroutine\n"},
    {"local co = coroutine.create(function() local function deep(n) if n == 0 then coroutine.yield('bottom') return 'up' end return deep(n - 1) end return deep(50) end) "
     "print(coroutine.resume(co)) print(coroutine.resume(co))",
     "true\tbottom\ntrue\tup\n"},
    {"local co = coroutine.create(function() error('boom') end) print(coroutine.resume(co)) print(coroutine.resume(co))",
     "false\tboom\nfalse\tcannot resume dead coroutine\n"},
    {"local co = coroutine.create(function() print(pcall(coroutine.yield, 1)) return 'end' end) print(coroutine.resume(co))",
     "false\tattempt to yield across metamethod/C-call boundary\ntrue\tend\n"},
    {"local t = setmetatable({}, {__index = function() coroutine.yield() end}) local co = coroutine.create(function() return t.x end) print(coroutine.resume(co))",
     "false\tattempt to yield across metamethod/C-call boundary\n"},
    {"print(pcall(coroutine.yield))", "false\tattempt to yield across metamethod/C-call boundary\n"},
    {"local co co = coroutine.create(function() print(coroutine.resume(co)) end) coroutine.resume(co)",
     "false\tcannot resume non-suspended coroutine\n"},
    {"local function nest(n) local co = coroutine.create(function() return nest(n + 1) end) local ok, r = coroutine.resume(co) return r end "
     "print(nest(1))",
     "C stack overflow\n"},
    {"local x = 0 local co = coroutine.create(function() for i = 1, 3 do x = x + i coroutine.yield() end end) "
     "while coroutine.resume(co) do end print(x)",
     "6\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptCalls, ::testing::ValuesIn(g_callCases));

// For chunks that end in an error no pcall catches: the run must fail, and the message is compared
// alone, without the line end that print adds.
class ScriptRunErrors : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ScriptRunErrors, RaisesMessage)
{
    ScriptTest::State s;
    EXPECT_NE(s.Run(GetParam().code), 0) << GetParam().code;
    EXPECT_EQ(s.Error(), GetParam().expected) << GetParam().code;
}

const OutputCase g_runErrorCases[] = {
    {"for i = 1, 3.5 do end", "test:1: `for' limit must be a number"},
    {"for i = 1.0, 3 do end", "test:1: `for' initial value must be a number"},
    {"for i = 1, 3, 0.5 do end", "test:1: `for' initial value must be a number"},
    {"for i = 1, 3, {} do end", "test:1: attempt to perform arithmetic on a table value"},
    {"for i = 1, nil do end", "test:1: `for' limit must be a number"},
    {"\n\nlocal x = nil\nx()", "test:4: attempt to call local `x' (a nil value)"},
    {"local t = {} t.a.b.c = 1", "test:1: attempt to index field `a' (a nil value)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptRunErrors, ::testing::ValuesIn(g_runErrorCases));

// Each failing instruction stands on line 3, after a call on line 2: the
// message names the failing line, not the last one that called out.
class ScriptErrorLines : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ScriptErrorLines, NameTheFailingInstruction)
{
    ScriptTest::State s;
    const std::string code = std::string("local t, f, n = {}, function() end, 0\nf()\n") + GetParam().code;
    EXPECT_NE(s.Run(code), 0) << code;
    EXPECT_EQ(s.Error(), GetParam().expected) << code;
}

// The integer 0 in n makes 1 / n an error, while 0.0 / 0.0 gives NaN and fails only when it is
// used as a key. The text '3' is accepted as a loop limit elsewhere, but 'x' is not. An operand
// that is a plain local or field is named in the message; comparisons name just the kinds.
const OutputCase g_errorLineCases[] = {
    {"t[nil] = 1", "test:3: table index is nil"},
    {"t[0.0 / 0.0] = 1", "test:3: table index is NaN"},
    {"local x = 1 / n", "test:3: attempt to divide by zero"},
    {"for i = 1, 'x' do end", "test:3: `for' limit must be a number"},
    {"for i = 1, 2, {} do end", "test:3: attempt to perform arithmetic on a table value"},
    {"local b = n < 'x'", "test:3: attempt to compare number with string"},
    {"local b = t <= t", "test:3: attempt to compare two table values"},
    {"local c = 'a' .. t", "test:3: attempt to concatenate local `t' (a table value)"},
    {"local v = t.a.b", "test:3: attempt to index field `a' (a nil value)"},
    {"t.a:m()", "test:3: attempt to index field `a' (a nil value)"},
    {"t.a.b = 1", "test:3: attempt to index field `a' (a nil value)"},
    {"local v = -t", "test:3: attempt to perform arithmetic on local `t' (a table value)"},
    {"local v = t.q + 1", "test:3: attempt to perform arithmetic on field `q' (a nil value)"},
    {"missing()", "test:3: attempt to call global `missing' (a nil value)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptErrorLines, ::testing::ValuesIn(g_errorLineCases));

TEST(ScriptErrorPositions, ChunkNamesAreShortenedInMessages)
{
    ScriptTest::State s;
    // A name without a leading mark is treated as source text and shown in [string "..."], even
    // when it looks like a path.
    EXPECT_NE(s.Run("local x = nil + 1", "scripts/level.vask"), 0);
    EXPECT_EQ(s.Error(), "[string \"scripts/level.vask\"]:1: attempt to perform arithmetic on a nil value");
    std::string longName = "@" + std::string(99, 'a');
    // A different last letter shows which end of the name survives: 98 times a and one z after the
    // @ are cut at the front, leaving 51 times a and the z.
    longName.back() = 'z';
    EXPECT_NE(s.Run("local x = nil + 1", longName.c_str()), 0);
    EXPECT_EQ(s.Error(), "..." + std::string(51, 'a') + "z:1: attempt to perform arithmetic on a nil value");
    EXPECT_NE(s.Run("\nlocal x = nil + 1", "local y = 1\nmore"), 0);
    // Of a source text with several lines only the first is shown, with dots for the rest. The 2
    // is the line within the chunk that ran, not within its name.
    EXPECT_EQ(s.Error(), "[string \"local y = 1...\"]:2: attempt to perform arithmetic on a nil value");
}

TEST(ScriptErrorPositions, NativeErrorOutsideProtectedCallReachesPanic)
{
    ScriptTest::State s;
    // The handler ends the process itself, and the code 7 tells its exit apart from the usual
    // failure code 1.
    lua_atpanic(s.L(), [](lua_State*) -> int { exit(7); });
    // The statement runs in a child process, so the exit does not end the test program. Calling
    // nil with no protected call around it leaves the error nowhere else to go.
    EXPECT_EXIT(
        {
            lua_pushnil(s.L());
            lua_call(s.L(), 0, 0);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(ScriptErrorPositions, ProtectedCallRestoresTheStack)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    lua_pushstring(L, "keep");
    int top = lua_gettop(L);
    // The compiled chunk lies above "keep". The protected call takes it off and leaves the message
    // in its place, so the stack ends one higher than top, whatever the chunk had in use when it
    // failed.
    ASSERT_EQ(s.Load("local t = {} for i = 1, 100 do t[i] = {} end error('x')"), 0);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(lua_gettop(L), top + 1);
    EXPECT_STREQ(lua_tostring(L, top), "keep");
    EXPECT_STREQ(lua_tostring(L, -1), "x");
}

TEST(ScriptCoroutines, ResumeDeadThreadReportsStatusOne)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    // The new thread is also pushed on the stack of L, and that keeps it from being collected
    // while the test uses it.
    lua_State* co = lua_newthread(L);
    ASSERT_EQ(s.Run("function body(a) return a * 2 end"), 0);
    lua_pushstring(co, "body");
    // Both threads share one table of globals, so the function defined through L is found from co.
    // The lookup replaces the name with the function.
    lua_gettable(co, LUA_GLOBALSINDEX);
    lua_pushnumber(co, 21);
    // The 1 counts the argument above the function. Zero means the body ran to its end, leaving 21
    // * 2 = 42 on the thread's own stack.
    ASSERT_EQ(lua_resume(co, 1), 0);
    EXPECT_EQ(lua_tonumber(co, -1), 42);
    // With the result removed there is no function left to start, and a finished thread cannot be
    // continued.
    lua_settop(co, 0);
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(co, -1), "cannot resume dead coroutine");
}

}  // namespace

namespace {

TEST(ScriptPrograms, ClassesWithInheritance)
{
    ScriptTest::State s;
    // Derived.new first builds a Base object and then swaps its metatable. A lookup of describe
    // goes from the object to Derived and on to Base, while self:value inside it starts at the
    // object again and so finds the override.
    const char* code =
        "local Base = {} Base.__index = Base "
        "function Base.new(x) local o = setmetatable({}, Base) o.x = x return o end "
        "function Base:value() return self.x end "
        "function Base:describe() return 'value ' .. self:value() end "
        "local Derived = setmetatable({}, {__index = Base}) Derived.__index = Derived "
        "function Derived.new(x, f) local o = Base.new(x) setmetatable(o, Derived) o.f = f return o end "
        "function Derived:value() return self.x * self.f end "
        "local items = {Base.new(2), Derived.new(2, 1.5), Derived.new(3, 2)} "
        "for i = 1, 3 do print(items[i]:describe()) end";
    // The second item gives 2 * 1.5, a float that prints as 3 without a fraction.
    EXPECT_EQ(s.Output(code), "value 2\nvalue 3\nvalue 6\n");
}

TEST(ScriptPrograms, IteratorsAndAccumulation)
{
    ScriptTest::State s;
    // The second loop has a table where an iterator function would stand, and the interpreter then
    // walks its pairs; the words come in order because their keys run from 1 to 5. The comma is
    // left out after the fifth.
    const char* code =
        "local function range(n) local i = 0 return function() i = i + 1 if i <= n then return i end end end "
        "local words = {} for i in range(5) do words[i] = 'w' .. i end "
        "local text = '' for i, w in words do text = text .. w .. (i != 5 and ',' or '') end "
        "local total, ftotal = 0, 0.0 for i in range(100) do total = total + i ftotal = ftotal + i / 2.0 end "
        "print(text, total, ftotal, type(total), type(ftotal))";
    // 1 to 100 add up to 5050, and their halves to 2525. The float total prints like an integer,
    // so the types are printed as well.
    EXPECT_EQ(s.Output(code), "w1,w2,w3,w4,w5\t5050\t2525\tnumber\tfloat\n");
}

}  // namespace
