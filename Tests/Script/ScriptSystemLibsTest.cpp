// The io, os, debug and loadlib libraries, which only other hosts open.
#include "ScriptTestState.h"

#include "Script/ScriptAux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Drives libraries that reach outside the interpreter, so each test gets a new interpreter and a
// new temporary directory, whose path the scripts read from the global DIR. Set-up must open the
// libraries and publish DIR before a test body runs, and tear-down deletes the directory with its
// files. Inside one test the Output calls share that interpreter and directory, so their order
// matters: a file or default stream left by one call is what the next one finds.
class ScriptSystemLibs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Brings in os as well as io: no separate opener for os is called here, yet the tests use
        // it.
        luaopen_io(s.L());
        luaopen_debug(s.L());
        luaopen_loadlib(s.L());
        lua_settop(s.L(), 0);
        std::string pattern = (std::filesystem::temp_directory_path() / "vaskio-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer. dir is set after this check, once the directory exists.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        lua_pushliteral(s.L(), "DIR");
        lua_pushstring(s.L(), dir.c_str());
        lua_settable(s.L(), LUA_GLOBALSINDEX);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    ScriptTest::State s{ScriptTest::State::Libraries::Standard};
    std::string dir;
};

TEST_F(ScriptSystemLibs, FilesWriteAndRead)
{
    // Writes 20 bytes: line one and its newline are 9, then 42, a space, 2.5 and a newline make 7,
    // and rest makes 4. The reads that follow depend on this layout.
    EXPECT_EQ(s.Output("local f = io.open(DIR .. '/a.txt', 'w') print(io.type(f), io.type(1)) "
                       "print(f:write('line one\\n', 42, ' ', 2.5, '\\nrest')) print(f:close(), io.type(f), tostring(f))"),
              "file\tnil\ntrue\ntrue\tclosed file\tfile (closed)\n");
    // After the two numbers the position is at .5, so read(1) takes the dot and read(0) gives an
    // empty string, as bytes remain. At the end of the file *a still gives an empty string, but *l
    // and read(0) give nil. Offset 5 lies just past the space in line one.
    EXPECT_EQ(s.Output("local f = io.open(DIR .. '/a.txt') print(f:read()) print(f:read('*n', '*n')) print(f:read(1), f:read(0)) "
                       "print(f:read('*a')) print(f:read('*a') == '', f:read('*l'), f:read(0)) print(f:seek('set', 5), f:read(3)) "
                       "print(f:seek('end')) f:close()"),
              "line one\n42\t2\n.\t\n5\nrest\ntrue\tnil\tnil\n5\tone\n20\n");  // integers only: 2.5 reads as 2
    EXPECT_EQ(s.Output("local n = 0 for l in io.lines(DIR .. '/a.txt') do n = n + 1 end print(n)"), "3\n");
    // An iterator outlives the close of its file, and then raises an error instead of ending the
    // loop.
    EXPECT_EQ(s.Output("local f = io.open(DIR .. '/a.txt') local it = f:lines() f:close() print(pcall(it))"),
              "false\tfile is already closed\n");
    EXPECT_EQ(s.Output("local f = io.open(DIR .. '/a.txt') print(pcall(f.read, f, '*w')) print(pcall(f.read, f, '*x')) "
                       "print(pcall(f.read, f, 1.5)) print(pcall(f.seek, f, 'middle')) f:close() print(pcall(f.read, f))"),
              "false\tobsolete option `*w' to `read'\n"
              "false\tbad argument #2 to `?' (invalid format)\n"
              "false\tbad argument #2 to `?' (invalid option)\n"
              "false\tbad argument #2 to `?' (invalid mode)\n"
              "false\tattempt to use a closed file\n");
    EXPECT_EQ(s.Output("print(io.open(DIR .. '/missing/x.txt'))"),
              "nil\t" + dir + "/missing/x.txt: No such file or directory\t2\n");
    EXPECT_EQ(s.Output("print(pcall(io.popen, 'ls'))"), "false\t`popen' not supported\n");
    // The inner parentheses keep just the first result, the nil of a refused close; the standard
    // stream stays open for later output.
    EXPECT_EQ(s.Output("print((io.stdout:close())) print(io.type(io.stdout), io.output() == io.stdout, io.input() == io.stdin)"),
              "nil\nfile\ttrue\ttrue\n");
    EXPECT_EQ(s.Output("print(pcall(io.close, {}))"), "false\tbad argument #1 to `?' (bad file)\n");
    // io.close() without an argument closes the default output, so the text has reached the file
    // before it is read back. Both defaults are then put back for later calls.
    EXPECT_EQ(s.Output("io.output(DIR .. '/b.txt') io.write('via default', 7) io.close() io.output(io.stdout) "
                       "io.input(DIR .. '/b.txt') print(io.read('*a')) io.input(io.stdin)"),
              "via default7\n");
    EXPECT_EQ(s.Output("local t = io.tmpfile() t:write('tmp') t:seek('set') print(t:read('*a')) t:close()"), "tmp\n");
}

TEST_F(ScriptSystemLibs, OperatingSystem)
{
    // The date goes to a number and back in local time, so the time zone cancels out. The ! form
    // uses UTC, which makes 0 fall in 1970 wherever the test runs.
    EXPECT_EQ(s.Output("local t = os.time({year = 2004, month = 2, day = 29, hour = 12}) print(type(t)) "
                       "local d = os.date('*t', t) print(d.year, d.month, d.day, d.hour, d.min, type(d.isdst), type(d.yday)) "
                       "print(os.date('!%Y', 0), os.difftime(t + 90, t), type(os.difftime(t, 0)))"),
              "number\n2004\t2\t29\t12\t0\tboolean\tnumber\n1970\t90\tnumber\n");
    EXPECT_EQ(s.Output("print(pcall(os.time, {year = 2004}))"), "false\tfield `day' missing in date table\n");
    EXPECT_EQ(s.Output("print(type(os.time()), type(os.clock()), os.getenv('VASK_SURELY_UNSET'), os.getenv('HOME') != nil)"),
              "number\tnumber\tnil\ttrue\n");
    // The first remove can succeed because tmpname has created the file; the second finds nothing
    // and returns nil.
    EXPECT_EQ(s.Output("local n = os.tmpname() print(os.remove(n)) print(os.remove(n) == nil)"), "true\ntrue\n");
    EXPECT_EQ(s.Output("print(os.rename(DIR .. '/none', DIR .. '/other'))"),
              "nil\t" + dir + "/none: No such file or directory\t2\n");
    EXPECT_EQ(s.Output("print(pcall(os.setlocale, 'C', 'everything')) print(os.setlocale('C', 'numeric'))"),
              "false\tbad argument #2 to `?' (invalid option)\nC\n");
    EXPECT_EQ(s.Output("print(pcall(os.date, string.rep('%c', 200)))"), "false\t`date' format too long\n");
}

TEST_F(ScriptSystemLibs, DebugLibrary)
{
    EXPECT_EQ(s.Output("local function f(a) local i = debug.getinfo(1) return i.currentline, i.what, i.short_src, i.linedefined, i.func == f, i.nups end "
                       "print(f()) print(debug.getinfo(50), debug.getinfo(print).what, pcall(debug.getinfo, {}))"),
              "1\tLua\ttest\t1\ttrue\t1\nnil\tC\tfalse\tbad argument #1 to `?' (function or level expected)\n");
    EXPECT_EQ(s.Output("print(pcall(debug.getinfo, 1, 'X'))"), "false\tbad argument #2 to `?' (invalid option)\n");
    // From inside f, level 1 is f and level 2 the main chunk, where local 1 is a and local 2 is b.
    // b is thus changed to 20 from another function.
    EXPECT_EQ(s.Output("local a, b = 1, 2 local function f() print(debug.getlocal(2, 1)) print(debug.setlocal(2, 2, 20)) end f() print(b) "
                       "print(pcall(debug.getlocal, 40, 1))"),
              "a\t1\nb\n20\nfalse\tbad argument #1 to `?' (level out of range)\n");
    EXPECT_EQ(s.Output("local u = 5 local function f() return u end print(debug.getupvalue(f, 1)) print(debug.setupvalue(f, 1, 6), f()) "
                       "print(debug.getupvalue(f, 2), debug.getupvalue(print, 1))"),
              "u\t5\nu\t6\nnil\n");
    EXPECT_EQ(s.Output("local lines = {} debug.sethook(function(e, l) table.insert(lines, e .. (l or '')) end, 'l') local x = 1\n"
                       "x = x + 1\ndebug.sethook() print(table.concat(lines, ' ')) print(debug.gethook())"),
              "line2 line3\nnil\t\t0\n");
    EXPECT_EQ(s.Output("local n = 0 debug.sethook(function() n = n + 1 end, 'cr', 3) local h, m, c = debug.gethook() "
                       "debug.sethook() print(type(h), m, c, n > 0)"),
              "function\tcr\t3\ttrue\n");
    EXPECT_EQ(s.Output("local function inner() return debug.traceback('msg') end\nlocal function outer() return inner() .. '' end\nprint(outer())"),
              "msg\nstack traceback:\n\ttest:1: in function <test:1>\n\ttest:2: in function `outer'\n\ttest:3: in main chunk\n");
    EXPECT_EQ(s.Output("local t = {} print(debug.traceback(t) == t, type(_TRACEBACK))"), "true\tfunction\n");
    // Parentheses around the recursive call prevent a tail call, so 40 nested calls pile up and
    // the trace has to be shortened. The heading has no newline before it, hence 22 newlines for
    // 11 + 1 + 10 lines.
    EXPECT_EQ(s.Output("local function deep(n) if n == 0 then return debug.traceback() end return (deep(n - 1)) end "
                       "local tb = deep(40) local _, lines = string.gsub(tb, '\\n', '') print(lines, string.find(tb, '\\n\\t...', 1, true) != nil)"),
              "22\ttrue\n");  // 11 levels, the gap, the last 10
}

// A hook set by a metamethod (a call out of the running function) sees the
// lines that follow at once.
TEST_F(ScriptSystemLibs, HookSetInsideAMetamethodTakesEffectAtOnce)
{
    EXPECT_EQ(s.Output("local lines = {} local t = setmetatable({}, {__index = function() "
                       "debug.sethook(function(e, l) table.insert(lines, l) end, 'l') return 1 end}) local x = t.x\n"
                       "x = x + 1\ndebug.sethook() print(table.concat(lines, ' '))"),
              "2 3\n");
}

TEST_F(ScriptSystemLibs, LoadLibReportsFailures)
{
    // The message text comes from the system's loader and varies, so just its type is checked;
    // open names the step that failed.
    EXPECT_EQ(s.Output("local f, msg, where = loadlib('/no/such/library.so', 'init') print(f, type(msg), where)"), "nil\tstring\topen\n");
}

}  // namespace
