// The base, coroutine and string libraries as scripts see them: integer and
// float rules, argument errors, patterns and formats.
#include "ScriptTestState.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs short scripts and compares what they print with a fixed text. A row pairs a script with its
// output, three arrays group the rows by library, and an instantiation hands each array to the one
// parameterised test, which builds a new interpreter for the row it gets. No row can therefore
// lean on globals or metatables left by another, and a new case needs just a new row. Failures
// inside a script are cases too: the script catches them, mostly with pcall, and prints the
// message, so the test body has a single path.
struct LibCase {
    // The text passes through two sets of escapes: C++ turns \\n into a backslash and an n, which
    // the script's own lexer then reads as a newline. A zero byte is written \\0 in the same way,
    // since a real one would end this C string.
    const char* code;
    // Holds the whole output, with a tab between the values of one print and a newline after each
    // print. A call in last place that returns no value adds nothing, not even a tab, while one
    // that returns nil prints nil.
    const char* expected;
};

class ScriptLibraries : public ::testing::TestWithParam<LibCase> {};

// Runs once for each row of each instantiated array. Rows are reported and filtered by their
// index, such as Base/ScriptLibraries.PrintsExpected/0 for the first base row, so a row put in the
// middle renumbers those after it.
TEST_P(ScriptLibraries, PrintsExpected)
{
    // The Standard set is needed because the rows use the coroutine and string tables as well as
    // the base functions. It also fixes what must be absent: the last base row expects assert,
    // math, io, os, debug and loadlib to be nil in this state.
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    // The script runs as a chunk named test, which is where the test:1: in the expected messages
    // comes from. Its text is added to a failure because the row index alone does not say what was
    // run.
    EXPECT_EQ(s.Output(GetParam().code), GetParam().expected) << GetParam().code;
}

// Integers are 32 bits wide: ffffffff in base 16 comes back as -1, and 100000000, one digit
// longer, also gives -1 instead of wrapping to 0. 2/3 is an integer division and prints 0, while
// 2.0/3 prints 0.66667. ipairs serves as its own iterator, so ipairs(t, nil) counts nil as index 0
// and returns index 1 with its value 5. A library function called straight by pcall reports no
// position; called from a script function, it gets the test:1: prefix.
const LibCase g_baseCases[] = {
    // tonumber yields integers only.
    {"print(tonumber('10'), tonumber(' 10 '), tonumber(10), type(tonumber('10')))", "10\t10\t10\tnumber\n"},
    {"print(tonumber('10.5'), tonumber('1e2'), tonumber(2.5), tonumber(2.0), tonumber('0x10'), tonumber(''))", "nil\tnil\tnil\tnil\tnil\tnil\n"},
    {"print(tonumber('ff', 16), tonumber('ffffffff', 16), tonumber('8', 8), tonumber('z', 36), tonumber('7fffffff', 16))",
     "255\t-1\tnil\t35\t2147483647\n"},
    {"print(tonumber('100000000', 16), tonumber('-1', 16), tonumber(' 11 ', 2), tonumber('1 1', 2))", "-1\t-1\t3\tnil\n"},
    {"print(pcall(tonumber, '1', 37))", "false\tbad argument #2 to `tonumber' (base out of range)\n"},
    {"print(pcall(tonumber, '1', 2.0))", "false\tbad argument #2 to `tonumber' (number expected, got float)\n"},
    // type tells integers and floats apart; rawequal keeps them apart.
    {"print(type(1), type(1.0), type('1'), type(nil), type(print), type({}))", "number\tfloat\tstring\tnil\tfunction\ttable\n"},
    {"print(rawequal(1, 1.0), rawequal(1, 1), rawequal('a', 'a'))", "false\ttrue\ttrue\n"},
    {"print(tostring(1), tostring(0.5), tostring(3.0), tostring(nil), tostring(true), tostring(2/3), tostring(2.0/3))",
     "1\t0.5\t3\tnil\ttrue\t0\t0.66667\n"},
    {"print(string.sub(tostring({}), 1, 7), string.sub(tostring(print), 1, 10))", "table: \tfunction: \n"},
    {"local t = setmetatable({}, {__tostring = function() return 'obj' end}) print(tostring(t))", "obj\n"},
    {"print(pcall(type))", "false\tbad argument #1 to `type' (value expected)\n"},
    // ipairs and pairs.
    {"local t = {10, 20, nil, 40} for i, v in ipairs(t) do print(i, v) end", "1\t10\n2\t20\n"},
    {"local t = {5} print(ipairs(t) == ipairs, select == nil) print(ipairs(t, nil))", "true\ttrue\n1\t5\n"},
    {"local n = 0 for k, v in pairs({a = 1, b = 2, 3}) do n = n + 1 end print(n)", "3\n"},
    {"print(next({}), next({7}))", "nil\t1\t7\n"},
    // unpack, rawget, rawset, metatables.
    {"print(unpack({1, 2, 3})) print(unpack({n = 2, 'a', 'b', 'c'}))", "1\t2\t3\na\tb\n"},
    {"local t = setmetatable({}, {__index = function() return 'mt' end}) print(t.x, rawget(t, 'x')) rawset(t, 'x', 1) print(t.x)",
     "mt\tnil\n1\n"},
    {"local t = setmetatable({}, {__metatable = 'locked'}) print(getmetatable(t)) print(pcall(setmetatable, t, {}))",
     "locked\nfalse\tcannot change a protected metatable\n"},
    {"print(pcall(setmetatable, {}, 1))", "false\tbad argument #2 to `setmetatable' (nil or table expected)\n"},
    // Environments.
    {"local function f() return x end setfenv(f, {x = 'env'}) print(f(), getfenv(f).x)", "env\tenv\n"},
    {"print(pcall(getfenv, 1.0))", "false\tbad argument #1 to `getfenv' (number expected, got float)\n"},
    {"print(pcall(getfenv, -1)) print(pcall(getfenv, 50))",
     "false\tbad argument #1 to `getfenv' (level must be non-negative)\nfalse\tbad argument #1 to `getfenv' (invalid level)\n"},
    {"print(pcall(setfenv, print, {}))", "false\t`setfenv' cannot change environment of given function\n"},
    // pcall, xpcall and errors raised by libraries carry positions.
    {"print(pcall(function() local x = string.rep('a', 2.5) end))",
     "false\ttest:1: bad argument #2 to `rep' (number expected, got float)\n"},
    {"print(xpcall(function() error('e') end, function(m) return 'handled ' .. m end))", "false\thandled e\n"},
    {"print(select)", "nil\n"},
    // loadstring: compiled chunks, syntax errors, chunk names.
    {"local f = loadstring('return 1 + 1') print(f())", "2\n"},
    {"print(loadstring('x = = 1', 'chunk'))", "nil\t[string \"chunk\"]:1: unexpected symbol near `='\n"},
    {"local f = loadstring('local x = nil + 1', '=named') print(pcall(f))", "false\tnamed:1: attempt to perform arithmetic on a nil value\n"},
    // gcinfo and collectgarbage.
    {"local a, b = gcinfo() print(type(a), type(b)) collectgarbage() print(type(gcinfo()))", "number\tnumber\nnumber\n"},
    {"print(_VERSION, _G == getfenv(0), type(_LOADED))", "Lua 5.0\ttrue\ttable\n"},
    // newproxy.
    {"local p = newproxy(true) local q = newproxy(p) print(type(p), getmetatable(p) == getmetatable(q), getmetatable(newproxy()))",
     "userdata\ttrue\tnil\n"},
    {"print(pcall(newproxy, {}))", "false\tbad argument #1 to `newproxy' (boolean or proxy expected)\n"},
    // The host's functions are not part of the base library.
    {"print(assert, math, io, os, debug, loadlib)", "nil\tnil\tnil\tnil\tnil\tnil\n"},
};
// ValuesIn copies the rows before the first test runs. The prefix Base separates this group from
// the two others on the same suite and has to stay unique among them.
INSTANTIATE_TEST_SUITE_P(Base, ScriptLibraries, ::testing::ValuesIn(g_baseCases));

// In the first row, resume passes 4 in as a, yield hands back 8, the second resume makes 10 the
// result of yield, and 10 + 1 ends the coroutine with 11. A third resume returns false and a
// message instead of raising. wrap does raise, and puts its caller's position before the message:
// called from a script function it gives test:1: inside, called directly by pcall just inside. If
// the error value is a table, the caller gets the bare word table. The body must be a script
// function, so create(print) is refused.
const LibCase g_coroutineCases[] = {
    {"local co = coroutine.create(function(a) local b = coroutine.yield(a * 2) return b + 1 end) "
     "print(coroutine.status(co)) print(coroutine.resume(co, 4)) print(coroutine.status(co)) print(coroutine.resume(co, 10)) "
     "print(coroutine.status(co)) print(coroutine.resume(co))",
     "suspended\ntrue\t8\nsuspended\ntrue\t11\ndead\nfalse\tcannot resume dead coroutine\n"},
    {"local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) print(gen(), gen(), gen())", "1\t2\t3\n"},
    {"local f = coroutine.wrap(function() error('inside') end) print(pcall(function() return f() end))", "false\ttest:1: inside\n"},
    {"local f = coroutine.wrap(function() error(42) end) print(pcall(function() return f() end))", "false\ttest:1: 42\n"},
    {"local f = coroutine.wrap(function() error('inside') end) print(pcall(f))", "false\tinside\n"},
    {"local f = coroutine.wrap(function() error({}) end) print(pcall(f))", "false\ttable\n"},
    {"local co co = coroutine.create(function() print(coroutine.status(co)) end) coroutine.resume(co)", "running\n"},
    {"print(pcall(function() coroutine.create(print) end))", "false\ttest:1: bad argument #1 to `create' (Lua function expected)\n"},
    {"print(pcall(function() coroutine.resume(1) end))", "false\ttest:1: bad argument #1 to `resume' (coroutine expected)\n"},
    {"print(pcall(coroutine.status, {}))", "false\tbad argument #1 to `?' (coroutine expected)\n"},
    {"print(coroutine.resume(coroutine.create(function() coroutine.yield(pcall) end)))", "true\tfunction\n"},
};
INSTANTIATE_TEST_SUITE_P(Coroutine, ScriptLibraries, ::testing::ValuesIn(g_coroutineCases));

// Positions count from 1 and both ends are included. In f(a(b)c)d, %b() opens at 2, the inner pair
// raises and lowers the depth, and the match closes at 8. An empty match ends one before it
// starts: a search for '' in abc from 10 is pulled back to 4 and returns 4 and 3. gsub with ''
// finds 4 places in abc, before each letter and at the end. A replacement function that returns
// nothing leaves an empty string, yet the match counts: a b becomes 1.5 and a space, with count 2.
const LibCase g_stringCases[] = {
    {"print(string.len('abc'), string.len(''), type(string.len('x')))", "3\t0\tnumber\n"},
    {"print(string.sub('hello', 2, -2), string.sub('hello', 0), string.sub('hello', 4, 2) == '', string.sub('hello', -3))", "ell\thello\ttrue\tllo\n"},
    {"print(pcall(function() return string.sub('hello', 2.0) end))", "false\ttest:1: bad argument #2 to `sub' (number expected, got float)\n"},
    {"print(string.sub('hello', '2', '3'))", "el\n"},
    {"print(string.upper('aBc1'), string.lower('AbC1'), string.rep('ab', 3), string.rep('x', 0) == '', string.rep('x', -1) == '')",
     "ABC1\tabc1\tababab\ttrue\ttrue\n"},
    {"print(string.byte('A'), string.byte('abc', -1), string.char(72, 105), string.byte('abc', 10))", "65\t99\tHi\n"},
    {"print(pcall(function() return string.char(256) end))", "false\ttest:1: bad argument #1 to `char' (invalid value)\n"},
    {"local s = string print(pcall(function() return s.char(65, -1) end))", "false\ttest:1: bad argument #2 to `char' (invalid value)\n"},
    // format: integer conversions from integers, float conversions from floats or integers.
    {"print(string.format('%d|%5d|%-3d|%i', 42, 7, 1, -3))", "42|    7|1  |-3\n"},
    {"print(pcall(function() return string.format('%d', 3.5) end))", "false\ttest:1: bad argument #2 to `format' (number expected, got float)\n"},
    {"print(string.format('%5.1f|%.2f|%g|%e', 3, 2.5, 0.1, 1.5))", "  3.0|2.50|0.1|1.500000e+00\n"},
    {"print(string.format('%x|%X|%o|%u', -1, 255, 8, 3))", "ffffffff|FF|10|3\n"},
    {"print(string.format('%s|%s|%s|%5s|%.2s', 1.5, 7, 'x', 'ab', 'abcdef'))", "1.5|7|x|   ab|ab\n"},
    {"print(string.format('%q', 'a\"b\\\\c\\n\\0d'))", "\"a\\\"b\\\\c\\\n\\000d\"\n"},
    {"print(string.len(string.format('a%cb', 0)), string.format('%c%c', 72, 105))", "2\tHi\n"},
    {"print(pcall(string.format, '%5%'))", "false\tinvalid option to `format'\n"},
    {"print(pcall(string.format, '%1$d', 1))", "false\tobsolete option (d$) to `format'\n"},
    {"print(pcall(string.format, '%123d', 1))", "false\tinvalid format (width or precision too long)\n"},
    {"print(pcall(string.format, '%-------------------d', 1))", "false\tinvalid format (too long)\n"},
    {"print(pcall(string.format, '%y', 1))", "false\tinvalid option to `format'\n"},
    {"print(pcall(string.format, 'abc%'))", "false\tinvalid option to `format'\n"},
    {"print(pcall(string.format, '%-'))", "false\tinvalid option to `format'\n"},
    {"print(pcall(function() return string.format('%d') end))", "false\ttest:1: bad argument #2 to `format' (number expected, got no value)\n"},
    {"print(string.format('%f', 'x'))", "0.000000\n"},
    {"print(string.len(string.format('%s', string.rep('x', 150))), string.format('%.20s', string.rep('y', 150)) == string.rep('y', 20))",
     "150\ttrue\n"},
    // find: plain and pattern searches, positions and captures are integers.
    {"print(string.find('hello world', 'o w')) print(string.find('hello', 'l')) print(string.find('hello', 'xyz'))", "5\t7\n3\t3\nnil\n"},
    {"print(string.find('a.b', '.', 1, true)) print(string.find('a.b', '%.')) print(string.find('abc', '', 10))", "2\t2\n2\t2\n4\t3\n"},
    {"print(string.find('hello', '()ll()')) print(type(string.find('hello', '()')))", "3\t4\t3\t5\nnumber\n"},
    {"print(string.find('key = value', '(%w+)%s*=%s*(%w+)'))", "1\t11\tkey\tvalue\n"},
    {"print(string.find('  x', '^x')) print(string.find('x  ', '^x')) print(string.find('abc', 'c$')) print(string.find('a$c', 'a$c'))",
     "nil\n1\t1\n3\t3\n1\t3\n"},
    {"print(string.find('f(a(b)c)d', '%b()')) print(string.find('THE (quick) fox', '%f[%a]%a+', 5))", "2\t8\n6\t10\n"},
    {"print(string.find('aaab', 'a-b')) print(string.find('aaab', 'a*')) print(string.find('b', 'a+')) print(string.find('ab', 'a?b'))",
     "1\t4\n1\t3\nnil\n1\t2\n"},
    {"print(string.find('abcabc', '(abc)%1')) print(string.find('x1y2', '[%d]')) print(string.find('xyz', '[^x-y]'))", "1\t6\tabc\n2\t2\n3\t3\n"},
    {"print(string.find('a]b', '[]]')) print(string.find('a-b', '[a-]', 2)) print(string.find('\\0x', '%z'))", "2\t2\n2\t2\n1\t1\n"},
    {"print(pcall(string.find, 'a', '%'))", "false\tmalformed pattern (ends with `%')\n"},
    {"print(pcall(string.find, 'a', '[a'))", "false\tmalformed pattern (missing `]')\n"},
    {"print(pcall(string.find, 'a', '%b'))", "false\tunbalanced pattern\n"},
    {"print(pcall(string.find, 'a', '%fa'))", "false\tmissing `[' after `%f' in pattern\n"},
    {"print(pcall(string.find, 'ab', 'a.)'))", "false\tinvalid pattern capture\n"},
    {"print(pcall(string.find, 'a', '%1'))", "false\tinvalid capture index\n"},
    {"print(pcall(string.find, 'a', string.rep('()', 33)))", "false\ttoo many captures\n"},
    {"print(pcall(string.gsub, 'alo', '(a)', function(x) return x end, 1))", "true\talo\t1\n"},
    {"print(pcall(string.find, string.rep('a', 300), string.rep('a?', 300)))", "false\tpattern too complex\n"},
    // gfind.
    {"for k, v in string.gfind('a=1, b=2', '(%w+)=(%w+)') do print(k, v) end", "a\t1\nb\t2\n"},
    {"for w in string.gfind('one two', '%a+') do print(w) end", "one\ntwo\n"},
    {"local n = 0 for e in string.gfind('abc', 'x*') do n = n + 1 end print(n)", "4\n"},
    // gsub.
    {"print(string.gsub('hello world', 'o', 0))", "hell0 w0rld\t2\n"},
    {"print(string.gsub('hello world', '(%w+)', '<%1>'))", "<hello> <world>\t2\n"},
    {"print(string.gsub('abc', '%w', '%%'))", "%%%\t3\n"},
    {"print(pcall(string.gsub, 'abc', 'b', '%1'))", "false\tinvalid capture index\n"},
    {"print(pcall(string.gsub, 'abc', '(b)', '%0'))", "false\tinvalid capture index\n"},
    {"print(string.gsub('aaa', '^a', 'b')) print(string.gsub('aaa', 'a', 'b', 2))", "baa\t1\nbba\t2\n"},
    {"print(string.gsub('abc', '', '-'))", "-a-b-c-\t4\n"},
    {"print(string.gsub('x = 1, y = 2', '(%w+) = (%w+)', function(k, v) return v .. k end))", "1x, 2y\t2\n"},
    {"print(string.gsub('a b', '%w', function(c) if c == 'a' then return 1.5 end end))", "1.5 \t2\n"},
    {"print(string.gsub('abc', '()b', '%1'))", "a2c\t1\n"},
    {"print(pcall(function() return string.gsub('abc', 'b', {}) end))", "false\ttest:1: bad argument #3 to `gsub' (string or function expected)\n"},
    {"print(pcall(function() return string.gsub('abc', 'b', 'x', 1.0) end))", "false\ttest:1: bad argument #4 to `gsub' (number expected, got float)\n"},
    // Methods through the string table with the colon syntax.
    {"local s = 'abc' print(string.upper(s), s == 'abc')", "ABC\ttrue\n"},
};
// Rows about limits are sized to cross them: 33 captures, 300 optional items and a three-digit
// width must fail, while a 150-character argument to %s must come through whole.
INSTANTIATE_TEST_SUITE_P(String, ScriptLibraries, ::testing::ValuesIn(g_stringCases));

}  // namespace
