// The script host: running files and text, native functions and modules,
// table-scoped values, calls with typed values, argument checks, and the
// host's print, error and assert.
#include "ScriptTestState.h"

#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vask::ScriptCallValue;
using Vask::ScriptHost;

// Gives each test a new host whose output goes to a recording sink, so printed values and logged
// script errors can be compared as text.
class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override { host.SetOutput(&sink); }

    // Runs text and returns what it printed, entries joined by "|".
    std::string Run(const char* text)
    {
        // Cleared first, so the result holds the output of this text alone. Failures show up in it
        // too, as "ScriptError: ..." entries.
        sink.lines.clear();
        host.DoString(text);
        std::string s;
        for (size_t i = 0; i < sink.lines.size(); i++) s += (i > 0 ? "|" : "") + sink.lines[i];
        return s;
    }

    // Declared before host, so it is destroyed after it: the host holds a pointer to the sink for
    // its whole life.
    VaskTest::RecordingSink sink;
    ScriptHost host;
};

TEST_F(ScriptHostTest, GlobalPointerAndLibraries)
{
    // Constructing a host is enough to make it the global one.
    EXPECT_EQ(Vask::g_opScriptHost, &host);
    EXPECT_EQ(Run("print(type(string), type(table), type(coroutine), type(io), type(os), type(debug), type(math), type(loadlib))"),
              "table|table|table|nil|nil|nil|nil|nil");
    // Host calls must leave the Lua stack as they found it. The same check closes many of the
    // tests below.
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
}

TEST_F(ScriptHostTest, PrintWritesOneEntryPerArgument)
{
    EXPECT_EQ(Run("print(1, 2.5, 'x')"), "1|2.5|x");
    EXPECT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(Run("print()"), "");
    // print looks up the global tostring when it is called, so a script can replace it. The next
    // case replaces it with one that returns no string, which is an error.
    EXPECT_EQ(Run("tostring = function(v) return '<' .. type(v) .. '>' end print(1, nil)"), "<number>|<nil>");
    EXPECT_EQ(Run("tostring = function() return nil end print(1)"),
              "ScriptError: [string \"tostring = function() return nil end print(...\"]:1: `tostring' must return a string to `print'");
}

TEST_F(ScriptHostTest, AssertReturnsNothingWhenItHolds)
{
    // Unlike the assert of standard Lua, this one does not hand its arguments back, so both
    // variables stay nil.
    EXPECT_EQ(Run("local a, b = assert(1, 'unused') print(a, b)"), "nil|nil");
    // Missing arguments are ordinary errors.
    EXPECT_EQ(Run("error()"), "ScriptError: [string \"error()\"]:1: bad argument #1 to `error' (value expected)");
    // With no argument at all the failure is an ordinary logged error; a false or nil argument
    // instead ends the program, as the death tests show.
    EXPECT_EQ(Run("assert()"), "ScriptError: [string \"assert()\"]:1: bad argument #1 to `assert' (value expected)");
}

TEST_F(ScriptHostTest, DoStringLogsFailures)
{
    EXPECT_EQ(Run("x = = 1"), "ScriptError: [string \"x = = 1\"]:1: unexpected symbol near `='");
    EXPECT_EQ(Run("local t = nil\nlocal x = t.y"), "ScriptError: [string \"local t = nil...\"]:2: attempt to index local `t' (a nil value)");
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
    // Values returned by the text are discarded and are not left on the stack.
    EXPECT_EQ(Run("return 1, 2, 3"), "");
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
}

TEST_F(ScriptHostTest, DoFileRunsOnce)
{
    ScriptTest::VfsFolder folder;
    folder.Write("scripts/once.lua", "runs = (runs or 0) + 1");
    folder.Write("scripts/bad.lua", "x = = 1");
    folder.Write("scripts/fails.lua", "local x = nil + 1");
    folder.Write("scripts/empty.lua", "");
    // Starts as true so that the first call is seen to write false.
    bool loaded = true;
    EXPECT_TRUE(host.DoFile("scripts/once.lua", true, &loaded));
    EXPECT_FALSE(loaded);
    // Loaded files are matched without regard to case, so the second DoFile below skips the script
    // and still returns true with loaded set.
    EXPECT_TRUE(host.IsFileLoaded("SCRIPTS/ONCE.LUA"));
    EXPECT_TRUE(host.DoFile("Scripts/Once.lua", true, &loaded));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(Run("print(runs)"), "1");
    EXPECT_TRUE(host.DoFile("scripts/once.lua", false, nullptr));  // without run-once it runs
    EXPECT_EQ(Run("print(runs)"), "2");
    // Called twice to cover clearing a list that is already empty.
    host.ClearLoadedFiles();
    host.ClearLoadedFiles();
    EXPECT_FALSE(host.IsFileLoaded("scripts/once.lua"));
    EXPECT_TRUE(host.DoFile("scripts/once.lua", true, &loaded));
    EXPECT_FALSE(loaded);
    // The three runs are the first, the one without run-once and the one after clearing. The
    // skipped call added nothing.
    EXPECT_EQ(Run("print(runs)"), "3");

    sink.lines.clear();
    // A file that fails to compile or to run is not marked as loaded, so a later run-once call
    // would try it again.
    EXPECT_FALSE(host.DoFile("scripts/bad.lua", true, nullptr));
    EXPECT_FALSE(host.IsFileLoaded("scripts/bad.lua"));
    EXPECT_FALSE(host.DoFile("scripts/fails.lua", true, nullptr));
    EXPECT_FALSE(host.IsFileLoaded("scripts/fails.lua"));
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], "ScriptError: [string \"scripts/bad.lua\"]:1: unexpected symbol near `='");
    EXPECT_EQ(sink.lines[1], "ScriptError: [string \"scripts/fails.lua\"]:1: attempt to perform arithmetic on a nil value");
    sink.lines.clear();
    // A missing or empty file returns false without a message, unlike a script that fails.
    EXPECT_FALSE(host.DoFile("scripts/missing.lua", false, nullptr));
    EXPECT_FALSE(host.DoFile("scripts/empty.lua", false, nullptr));
    EXPECT_TRUE(sink.lines.empty());
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
}

TEST_F(ScriptHostTest, DoFileAcceptsPrecompiledChunks)
{
    ScriptTest::VfsFolder folder;
    // The chunk is made by the interpreter itself, so the test does not depend on a stored binary
    // file.
    Run("dumped = string.dump(loadstring('print(\"from a chunk\", 6 * 7)'))");
    lua_State* L = host.GetState();
    lua_pushliteral(L, "dumped");
    lua_gettable(L, LUA_GLOBALSINDEX);
    // A binary chunk may contain zero bytes, so its length has to be passed along. The copy is
    // made before the pop, while the string is still on the stack.
    folder.Write("chunk.lub", std::string(lua_tostring(L, -1), lua_strlen(L, -1)));
    lua_pop(L, 1);
    sink.lines.clear();
    EXPECT_TRUE(host.DoFile("chunk.lub", false, nullptr));
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[1], "42");
    // The signature followed by a version byte of 0x51, which is read as 5.1. Loading stops at the
    // version, so no further bytes are needed.
    std::string damaged = "\033Lua\x51";
    folder.Write("damaged.lub", damaged);
    sink.lines.clear();
    EXPECT_FALSE(host.DoFile("damaged.lub", false, nullptr));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "ScriptError: damaged.lub too new: read version 5.1; expected at most 5.0");
}

// ---------------------------------------------------------------------------
// Native functions and table-scoped values

int g_calls = 0;

int Add(lua_State* L)
{
    g_calls++;
    lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
    return 1;
}

// Returns the text behind the pointer given at registration, which arrives as the first upvalue.
// That pointer must therefore be to a string that ends in a zero.
int UpvalueText(lua_State* L)
{
    lua_pushstring(L, static_cast<const char*>(lua_touserdata(L, lua_upvalueindex(1))));
    return 1;
}

// The pair of nulls ends the list. RegisterFunctions and ClearNames both walk it, so the same list
// can undo a registration.
const luaL_reg g_functions[] = {{"Add", Add}, {"Text", UpvalueText}, {nullptr, nullptr}};

TEST_F(ScriptHostTest, RegisteredFunctionsAndValues)
{
    static char text[] = "upvalue text";
    host.SetTable("Native");
    // Has to come before the values: this creates the Native table, while SetNumber on a table
    // that does not exist panics, as PanicOutsideProtectedCalls shows.
    host.RegisterFunctions(g_functions, text);
    host.SetNumber("Count", 12);
    host.SetString("Name", "named");
    // A null string is stored as nil, so the name reads as missing.
    host.SetString("Nothing", nullptr);
    host.SetPointer("Self", &host);
    // Null selects the globals again. The current table stays set until changed, so without this
    // the next names would land in Native.
    host.SetTable(nullptr);
    host.RegisterFunction("GlobalAdd", Add, nullptr);
    host.SetNumber("GlobalCount", -5);
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
    EXPECT_EQ(Run("print(Native.Add(2, 3), Native.Text(), Native.Count, Native.Name, Native.Nothing, type(Native.Self))"),
              "5|upvalue text|12|named|nil|userdata");
    EXPECT_EQ(Run("print(GlobalAdd(1, 1), GlobalCount, type(GlobalCount))"), "2|-5|number");

    host.SetTable("Native");
    EXPECT_TRUE(host.HasFunction("Add"));
    EXPECT_FALSE(host.HasFunction("add"));  // case matters
    EXPECT_FALSE(host.HasFunction("Count"));
    EXPECT_TRUE(host.HasName("Count"));
    // Clearing a list, removing a name and clearing a name all end with HasName false. Self is
    // left alone and must still be there.
    host.ClearNames(g_functions);
    host.RemoveName("Count");
    host.ClearName("Name");
    EXPECT_FALSE(host.HasName("Add"));
    EXPECT_FALSE(host.HasName("Count"));
    EXPECT_FALSE(host.HasName("Name"));
    EXPECT_TRUE(host.HasName("Self"));
    host.SetTable(nullptr);
    EXPECT_TRUE(host.HasFunction("GlobalAdd"));
    EXPECT_TRUE(host.HasFunction("print"));
    EXPECT_FALSE(host.HasName("Missing"));
    // A callable table is not a function.
    Run("Callable = setmetatable({}, {__call = function() return 1 end})");
    EXPECT_FALSE(host.HasFunction("Callable"));
    EXPECT_TRUE(host.HasName("Callable"));
    // Queries on a missing table answer false, although a store there would panic.
    host.SetTable("NoSuchTable");
    EXPECT_FALSE(host.HasName("x"));
    host.SetTable(nullptr);
}

TEST_F(ScriptHostTest, StoresGoThroughNewIndex)
{
    // rawset writes without calling __newindex again, which would otherwise recurse. 21 is stored
    // as 42, which shows that the host's stores respect metamethods.
    Run("Guarded = setmetatable({}, {__newindex = function(t, k, v) rawset(t, k, v * 2) end})");
    host.SetTable("Guarded");
    host.SetNumber("Value", 21);
    host.SetTable(nullptr);
    EXPECT_EQ(Run("print(Guarded.Value)"), "42");
}

TEST_F(ScriptHostTest, CloneTable)
{
    Run("ScriptJob = setmetatable({Name = 'job', Shared = {}}, {}) function ScriptJob.Initialize(self) return self.Name end");
    host.CloneTable("Job1", "ScriptJob");
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
    // The original is removed to show that the clone has its own entries. The metatable is not
    // copied, hence the nil below.
    Run("ScriptJob = nil");
    EXPECT_EQ(Run("print(Job1:Initialize(), getmetatable(Job1), type(Job1.Shared))"), "job|nil|table");
    host.SetTable("Job1");
    host.CloneTable("Job2", "Job1");  // nothing with a current table
    host.SetTable(nullptr);
    EXPECT_EQ(Run("print(Job2)"), "nil");
    // A missing source still creates the target, as an empty table.
    host.CloneTable("Job3", "Missing");
    EXPECT_EQ(Run("print(type(Job3), next(Job3))"), "table|nil");
}

// ---------------------------------------------------------------------------
// Calls with typed values

TEST_F(ScriptHostTest, CallFunctionWithTypedValues)
{
    Run("function Describe(i, f, s, b, p, n) return i * 2, f / 2, s .. '!', not b, type(p), n == nil end");
    int marker = 0;
    ScriptCallValue args[] = {ScriptCallValue::Integer(21), ScriptCallValue::Float(5.0f), ScriptCallValue::String("hi"),
                              ScriptCallValue::Boolean(false), ScriptCallValue::Pointer(&marker), ScriptCallValue::Pointer(nullptr)};
    // The type of each slot chooses how its result is converted, so the slots must be set up
    // before the call. Their starting values are overwritten.
    ScriptCallValue results[] = {ScriptCallValue::Integer(0), ScriptCallValue::Float(0), ScriptCallValue::String(nullptr),
                                 ScriptCallValue::Boolean(false), ScriptCallValue::String(nullptr), ScriptCallValue::Boolean(false)};
    ASSERT_TRUE(host.CallFunction("Describe", args, 6, results, 6));
    EXPECT_EQ(results[0].value.i, 42);
    EXPECT_EQ(results[1].value.f, 2.5f);
    EXPECT_STREQ(results[2].value.s, "hi!");
    EXPECT_TRUE(results[3].value.b);
    EXPECT_STREQ(results[4].value.s, "userdata");
    EXPECT_TRUE(results[5].value.b);  // a null pointer arrives as nil
    EXPECT_EQ(lua_gettop(host.GetState()), 0);

    // Conversions of the results: an integer read as a float, a float read
    // as an integer (0), a pointer back.
    Run("function Back(p) return 7, 7.5, p, nil end");
    ScriptCallValue in[] = {ScriptCallValue::Pointer(&marker)};
    // Types differ on purpose from what Back returns. The presets -1 and "preset" make it visible
    // that 7.5 read as an integer writes 0 and nil read as a string writes null.
    ScriptCallValue out[] = {ScriptCallValue::Float(0), ScriptCallValue::Integer(-1), ScriptCallValue::Pointer(nullptr),
                             ScriptCallValue::String("preset")};
    ASSERT_TRUE(host.CallFunction("Back", in, 1, out, 4));
    EXPECT_EQ(out[0].value.f, 7.0f);
    EXPECT_EQ(out[1].value.i, 0);
    EXPECT_EQ(out[2].value.p, &marker);
    EXPECT_EQ(out[3].value.s, nullptr);

    // A boolean read as a number is 1 or 0.
    Run("function Truths() return true, false, true, false end");
    // Starting at -1 separates a written 0 from a slot that was left alone.
    ScriptCallValue truths[] = {ScriptCallValue::Integer(-1), ScriptCallValue::Integer(-1), ScriptCallValue::Float(-1),
                                ScriptCallValue::Float(-1)};
    ASSERT_TRUE(host.CallFunction("Truths", nullptr, 0, truths, 4));
    EXPECT_EQ(truths[0].value.i, 1);
    EXPECT_EQ(truths[1].value.i, 0);
    EXPECT_EQ(truths[2].value.f, 1.0f);
    EXPECT_EQ(truths[3].value.f, 0.0f);
}

TEST_F(ScriptHostTest, CallFunctionOfATableAndMethods)
{
    Run("Actor = {name = 'guard'} function Actor.Hit(damage) return damage - 1 end "
        "function Actor:Describe(extra, p) return self.name .. extra, type(p) end");
    // With a current table, CallFunction finds the function there and passes just the given
    // arguments, no self: 10 - 1 = 9.
    host.SetTable("Actor");
    ScriptCallValue arg[] = {ScriptCallValue::Integer(10)};
    ScriptCallValue res[] = {ScriptCallValue::Integer(0)};
    ASSERT_TRUE(host.CallFunction("Hit", arg, 1, res, 1));
    EXPECT_EQ(res[0].value.i, 9);
    ScriptCallValue margs[] = {ScriptCallValue::String("!"), ScriptCallValue::Pointer(nullptr)};
    ScriptCallValue mres[] = {ScriptCallValue::String(nullptr), ScriptCallValue::String(nullptr)};
    EXPECT_FALSE(host.CallMethod("Actor", "Describe", margs, 2, mres, 2));  // only without a current table
    host.SetTable(nullptr);
    // CallMethod puts the Actor table in front of the arguments as self, so "guard" and "!" join
    // to "guard!".
    ASSERT_TRUE(host.CallMethod("Actor", "Describe", margs, 2, mres, 2));
    EXPECT_STREQ(mres[0].value.s, "guard!");
    EXPECT_STREQ(mres[1].value.s, "userdata");  // a method gets a null pointer as userdata
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
}

TEST_F(ScriptHostTest, FailedCallsAreLogged)
{
    sink.lines.clear();
    ScriptCallValue res[] = {ScriptCallValue::Integer(5)};
    EXPECT_FALSE(host.CallFunction("NoSuchFunction", nullptr, 0, res, 1));
    Run("function Fails() local t = nil return t.x end");
    // Drops what the lines above logged, so the three entries checked below belong to the three
    // calls that follow.
    sink.lines.clear();
    EXPECT_FALSE(host.CallFunction("Fails", nullptr, 0, res, 1));
    host.SetTable("NoSuchTable");
    EXPECT_FALSE(host.CallFunction("Hit", nullptr, 0, nullptr, 0));
    host.SetTable(nullptr);
    EXPECT_FALSE(host.CallMethod("NoSuchTable", "Hit", nullptr, 0, nullptr, 0));
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0], "ScriptError: [string \"function Fails() local t = nil return t.x e...\"]:1: attempt to index local `t' (a nil value)");
    // A missing function in a missing table and a method of a missing table fail alike: the lookup
    // gives nil and calling it is the logged error.
    EXPECT_EQ(sink.lines[1], "ScriptError: attempt to call a nil value");
    EXPECT_EQ(sink.lines[2], "ScriptError: attempt to call a nil value");
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
}

// ---------------------------------------------------------------------------
// Argument checks

struct SignatureCase {
    // One letter for each expected argument.
    const char* signature;
    // Script text placed between the parentheses of the check call.
    const char* args;
    bool expected;
};

// The value -1 means that the check did not run, which differs from both of its results, 0 and 1.
int g_checkResult = -1;
// Carries the signature to CheckArgs, whose own script arguments are the ones being checked.
const char* g_signature = "";

int CheckArgs(lua_State* L)
{
    g_checkResult = ScriptHost::CheckArguments(g_signature, L);
    return 0;
}

TEST_F(ScriptHostTest, CheckArguments)
{
    host.RegisterFunction("check", CheckArgs, nullptr);
    // The count must match exactly, so "nf" fails with one argument and "ss" with three. "n" takes
    // a whole number or a string holding one, but neither 2.5 nor '1.5'. "b" takes 0 but not nil,
    // while "u" does take nil.
    const SignatureCase cases[] = {
        {"nf", "1, 2.5", true},   {"nf", "2.5, 1", false}, {"nf", "1", false},       {"n", "'12'", true},   {"n", "'1.5'", false},
        {"b", "true", true},      {"b", "0", true},        {"b", "nil", false},      {"f", "'x'", true},    {"s", "1.5", true},
        {"s", "{}", false},       {"t", "{}", true},       {"t", "'t'", false},      {"u", "nil", true},    {"u", "newproxy()", true},
        {"u", "1", false},        {"x", "print", true},    {"", "", true},           {"ss", "'a', 'b', 'c'", false},
    };
    for (const auto& c : cases) {
        // Both globals are set before the script runs, since CheckArgs reads one and writes the
        // other during the call.
        g_signature = c.signature;
        g_checkResult = -1;
        Run((std::string("check(") + c.args + ")").c_str());
        EXPECT_EQ(g_checkResult, int(c.expected)) << c.signature << " with " << c.args;
    }
}

int BadArgs(lua_State* L)
{
    Vask::ReportBadScriptArguments("Native.Move", "nn", false, L);
    return 0;
}

TEST_F(ScriptHostTest, BadArgumentsAreReported)
{
    host.RegisterFunction("move", BadArgs, nullptr);
    EXPECT_EQ(Run("\nmove(1)"),
              "ScriptError: Function <Native.Move> has inproper arguments, expected <nn>, source <[string \"...\"],2>");
}

// ---------------------------------------------------------------------------
// Modules

class TestModule : public Vask::ScriptModule {
public:
    // Keeps the pointer without copying the text, so the name must outlive the module. The tests
    // pass literals.
    explicit TestModule(const char* name) : m_name(name) {}
    const char* GetName() const override { return m_name; }
    void Register(ScriptHost* host) override
    {
        host->SetTable(m_name);
        // The module name becomes the upvalue, so Text returns the name of the module it was
        // registered by. The cast is needed for the parameter type, and UpvalueText just reads
        // through it.
        host->RegisterFunctions(g_functions, const_cast<char*>(m_name));
        // Counts up before storing, so the script sees 1 after the first registration.
        host->SetNumber("Registered", ++registered);
        // Goes back to the globals so that the next module, or a later call on the host, does not
        // work in this table.
        host->SetTable(nullptr);
    }
    void Unregister(ScriptHost* host) override
    {
        host->SetTable(m_name);
        // Takes away the functions but not Registered, which the list does not name. The test
        // relies on that value being left.
        host->ClearNames(g_functions);
        host->SetTable(nullptr);
        unregistered++;
    }
    int registered = 0;
    int unregistered = 0;

private:
    const char* m_name;
};

TEST_F(ScriptHostTest, ModulesRegisterInListOrder)
{
    // The list is global and may already hold modules, so positions are checked relative to this
    // snapshot.
    std::vector<Vask::ScriptModule*> before;
    for (auto* m = Vask::ScriptModule::GetFirst(); m != nullptr; m = m->GetNext()) before.push_back(m);
    {
        TestModule first("FirstModule");
        TestModule second("SecondModule");
        // Made with new so that it can be destroyed while the other two are still in the list.
        auto* third = new TestModule("ThirdModule");
        // Modules are found without regard to case, and an unknown name gives null.
        EXPECT_EQ(Vask::FindScriptModule("secondmodule"), &second);
        EXPECT_EQ(Vask::FindScriptModule("Nothing"), nullptr);
        Vask::RegisterScriptModules();
        EXPECT_EQ(first.registered, 1);
        EXPECT_EQ(Run("print(FirstModule.Add(1, 2), SecondModule.Text(), ThirdModule.Registered)"), "3|SecondModule|1");
        delete third;  // unlinks itself
        EXPECT_EQ(Vask::FindScriptModule("ThirdModule"), nullptr);
        std::vector<Vask::ScriptModule*> order;
        for (auto* m = Vask::ScriptModule::GetFirst(); m != nullptr; m = m->GetNext()) order.push_back(m);
        // first and second are left after third is deleted. New modules go to the end of the list,
        // in order of construction.
        ASSERT_EQ(order.size(), before.size() + 2);
        EXPECT_EQ(order[order.size() - 2], &first);
        EXPECT_EQ(order.back(), &second);
        Vask::UnregisterScriptModules();
        EXPECT_EQ(second.unregistered, 1);
        // Unregistering removed Add from its table but left the table and the number in it.
        EXPECT_EQ(Run("print(FirstModule.Add, SecondModule.Registered)"), "nil|1");
    }
    // Taken after the block, where the destructors of first and second have unlinked them, so the
    // list must be as it was at the start.
    std::vector<Vask::ScriptModule*> after;
    for (auto* m = Vask::ScriptModule::GetFirst(); m != nullptr; m = m->GetNext()) after.push_back(m);
    EXPECT_EQ(after, before);
}

TEST(ScriptHostModules, NothingWithoutAHost)
{
    TestModule module("Lonely");
    // A plain TEST without the fixture, as registration must do nothing when no host exists.
    ASSERT_EQ(Vask::g_opScriptHost, nullptr);
    Vask::RegisterScriptModules();
    EXPECT_EQ(module.registered, 0);
}

// ---------------------------------------------------------------------------
// Fatal paths

void RunFatal(const char* text)
{
    // EXPECT_EXIT matches its pattern against the standard error of the child process, so the log
    // has to go there. The host is made inside the child too.
    VaskTest::LogToStderr();
    ScriptHost host;
    host.DoString(text);
}

TEST(ScriptHostDeathTest, ErrorEndsTheProgram)
{
    // Here error ends the program on the spot, so even pcall can't catch it.
    EXPECT_EXIT(RunFatal("pcall(error, 'no catching')"), ::testing::ExitedWithCode(255), "ScriptError: no catching\n");
    EXPECT_EXIT(RunFatal("local function f()\n error('deeper', 2)\nend\n\nf()"), ::testing::ExitedWithCode(255),
                "ScriptError: \\[string \"local function f\\(\\)...\"\\]:5: deeper");
}

TEST(ScriptHostDeathTest, AssertEndsTheProgram)
{
    // The message comes directly before the position, with nothing between them. Without a
    // message, as in the next case, the position follows the arrow.
    EXPECT_EXIT(RunFatal("assert(false, 'broken')"), ::testing::ExitedWithCode(255),
                "ScriptError: Assertion failed -> broken\\[string \"assert\\(false, 'broken'\\)\"\\]:1: ");
    EXPECT_EXIT(RunFatal("assert(nil)"), ::testing::ExitedWithCode(255), "ScriptError: Assertion failed -> \\[string");
}

TEST(ScriptHostDeathTest, PanicOutsideProtectedCalls)
{
    // The store is made by native code outside a protected call, so its error reaches the panic
    // handler, where DoString would have logged it and gone on.
    EXPECT_EXIT(
        {
            VaskTest::LogToStderr();
            ScriptHost host;
            host.SetTable("Missing");
            host.SetNumber("Value", 1);
        },
        ::testing::ExitedWithCode(255), "Lua panic: attempt to index a nil value");
}

TEST(ScriptHostDeathTest, FatalBadArguments)
{
    EXPECT_EXIT(
        {
            VaskTest::LogToStderr();
            ScriptHost host;
            host.RegisterFunction("move", [](lua_State* L) {
                // With true as the third argument the report ends the program, so the return after
                // it is not reached. BadArgs passes false and carries on.
                Vask::ReportBadScriptArguments("Move", "n", true, L);
                return 0;
            }, nullptr);
            host.DoString("move()");
        },
        ::testing::ExitedWithCode(255), "Function <Move> has inproper arguments, expected <n>, source <\\[string \"move\\(\\)\"\\],1>");
}

}  // namespace
