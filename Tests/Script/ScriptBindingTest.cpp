// Native functions declared in a table: the arguments each kind reads
// (forgiving: nil and wrong kinds read as empty), the one report of a wrong
// call, methods on a missing object, and the results each return kind gives.
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace {

using Vask::ScriptArgCount;
using Vask::ScriptFunction;
using Vask::ScriptLightUserdata;
using Vask::ScriptMethod;
using Vask::ScriptOnByDefault;
using Vask::ScriptSelfFunction;
using Vask::String;
using Vask::Vec3;

std::string g_seen;

void Record(int32_t n, uint32_t bits, float f, bool b, const char* text)
{
    char line[128];
    std::snprintf(line, sizeof(line), "%d %u %g %d '%s'", n, bits, f, b ? 1 : 0, text);
    g_seen = line;
}

Vec3 Scale(Vec3 v, float by) { return {v.x * by, v.y * by, v.z * by}; }
std::optional<int32_t> Half(int32_t n) { return n % 2 == 0 ? std::optional<int32_t>(n / 2) : std::nullopt; }
const char* NameOf(int32_t n) { return n == 1 ? "one" : nullptr; }
int32_t Count(ScriptArgCount given, int32_t) { return given.count; }
// Any number of arguments, each read as a number.
int32_t Sum(ScriptArgCount given)
{
    int32_t sum = 0;
    for (int i = 1; i <= given.count; ++i)
        sum += given.Get<int32_t>(i);
    return sum;
}
// One of several kinds of answers, or none.
std::variant<std::monostate, float, const char*, Vec3> Pick(int32_t which)
{
    switch (which) {
    case 1:
        return 0.5f;
    case 2:
        return "two";
    case 3:
        return Vec3{1.0f, 2.0f, 3.0f};
    default:
        return std::monostate{};
    }
}

// A number the script may leave out, and a switch on unless given.
const char* Defaults(std::optional<int32_t> n, ScriptOnByDefault on)
{
    static std::string s_text;
    s_text = (n ? std::to_string(*n) : std::string("none")) + (on.on ? " on" : " off");
    return s_text.c_str();
}
// An integer argument as the function sees it.
int32_t Same(int32_t n) { return n; }
// Called with a dot or with a colon alike.
int32_t Digits(int32_t tens, int32_t ones) { return tens * 10 + ones; }
ScriptLightUserdata Null() { return {nullptr}; }
String Copy(const char* text) { return String(text); }

struct Counter {
    int32_t value = 0;
    int32_t Add(int32_t n) { return value += n; }
};
Counter g_counter;

}  // namespace

namespace Vask {
// A kind of this test: the counter when the script passes true.
template <>
struct ScriptArg<Counter*> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a counter";
    static int Read(lua_State* L, int index, Counter*& out)
    {
        out = lua_isboolean(L, index) && lua_toboolean(L, index) ? &g_counter : nullptr;
        return lua_type(L, index) <= LUA_TBOOLEAN ? 0 : index;
    }
};
}  // namespace Vask

namespace {

const luaL_reg BOUND[] = {
    ScriptFunction<"T.Record", Record>(),
    ScriptFunction<"T.Scale", Scale>(),
    ScriptFunction<"T.Half", Half>(),
    ScriptFunction<"T.NameOf", NameOf>(),
    ScriptFunction<"T.Count", Count>(),
    ScriptFunction<"T.Sum", Sum>(),
    ScriptFunction<"T.Pick", Pick>(),
    ScriptMethod<"T.Add", &Counter::Add>(),
    ScriptFunction<"T.Defaults", Defaults>(),
    ScriptFunction<"T.Same", Same>(),
    ScriptSelfFunction<"T.Digits", Digits>(),
    ScriptFunction<"T.Null", Null>(),
    ScriptFunction<"T.Copy", Copy>(),
    {nullptr, nullptr},
};

class ScriptBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.SetOutput(&printed);
        host.SetTable("T");
        host.RegisterFunctions(BOUND, nullptr);
        host.SetTable(nullptr);
        host.DoString("function N(...) return arg.n end");
        g_counter.value = 0;
    }
    std::string Eval(const std::string& expression)
    {
        printed.lines.clear();
        host.DoString(("print(" + expression + ")").c_str());
        std::string s;
        for (size_t i = 0; i < printed.lines.size(); i++)
            s += (i > 0 ? "|" : "") + printed.lines[i];
        return s;
    }

    VaskTest::LogCapture log;
    VaskTest::RecordingSink printed;
    Vask::ScriptHost host;
};

TEST_F(ScriptBindingTest, ArgumentsReadForgivinglyAndWrongOnesAreReported)
{
    struct Case {
        const char* call;
        const char* seen;
        const char* report;  // "" for none
    };
    const Case cases[] = {
        {"T.Record(7, 5, 1.5, true, 'x')", "7 5 1.5 1 'x'", ""},
        {"T.Record(-1, -1, 2, 0, 12)", "-1 4294967295 2 1 '12'", ""},
        {"T.Record(2, nil, 0.5, nil, 1.5)", "2 0 0.5 0 '1.5'", ""},
        {"T.Record('-1', '-3', 1, true, 'x')", "-1 4294967293 1 1 'x'", ""},
        {"T.Record()", "0 0 0 0 ''", ""},
        {"T.Record(true, 1, 1, true, 'x')", "0 1 1 1 'x'", "T.Record: argument 1: a number expected, got boolean"},
        {"T.Record(1, 1, {}, true, 'x')", "1 1 0 1 'x'", "T.Record: argument 3: a number expected, got table"},
        {"T.Record(1, 1, 1, true, print)", "1 1 1 1 ''", "T.Record: argument 5: a text expected, got function"},
        {"T.Record(1, 2, 3, 4, 'x', 6)", "1 2 3 1 'x'", "T.Record: 6 arguments given, it takes 5"},
        {"T.Record(1, 2, 3, 4, 'x', nil, nil)", "1 2 3 1 'x'", ""},
        {"T.Scale(1, 2, false, 2)", "", "T.Scale: argument 3: a number expected, got boolean"},
        {"T.Add(2, 1)", "", "T.Add: argument 1: a counter expected, got number"},
        {"T.Defaults('x')", "", "T.Defaults: argument 1: a number expected, got string"},
        {"T:Digits(1, 2, 3)", "", "T.Digits: 3 arguments given, it takes 2"},
        {"T.Digits(true, 2)", "", "T.Digits: argument 1: a number expected, got boolean"},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        log.lines.clear();
        host.DoString(c.call);
        if (*c.seen) {
            EXPECT_EQ(g_seen, c.seen) << c.call;
        }
        const std::string report = *c.report ? std::string("Script input error: ") + c.report + "\n" : "";
        EXPECT_EQ(log.Text(), report) << c.call;
    }
    // The same wrong argument again in a row is not logged again; another
    // one in between makes it new.
    log.lines.clear();
    host.DoString("for i = 1, 3 do T.Record(true) end T.Record(1, true) T.Record(true)");
    EXPECT_EQ(log.Count("Script input error: T.Record: argument 1"), 2) << log.Text();
    EXPECT_EQ(log.Count("Script input error: T.Record: argument 2"), 1) << log.Text();
}

// An integer argument reads as lua_tonumber reads it: a text of decimal
// digits gives its integer, held to the 32-bit range; a float is no integer
// and reads as 0, whatever it holds (a fraction, NaN, a value beyond the
// range), as does any other text; those are reported.
TEST_F(ScriptBindingTest, IntegerArgumentsReadAsTheInterpreterReadsIntegers)
{
    struct Case {
        const char* argument;
        const char* seen;
        const char* report;  // the kind reported, "" for none
    };
    const Case cases[] = {
        {"42", "42", ""},
        {"-7", "-7", ""},
        {"'12'", "12", ""},
        {"' -12 '", "-12", ""},
        {"'99999999999'", "2147483647", ""},
        {"'-99999999999'", "-2147483648", ""},
        {"2.9", "0", "float"},
        {"-2.9", "0", "float"},
        {"3.0", "0", "float"},
        {"0.0 / 0.0", "0", "float"},
        {"3000000000.0", "0", "float"},
        {"-3000000000000.0 * 3000000000000.0", "0", "float"},
        {"(3000000000000.0 * 3000000000000.0) * (3000000000000.0 * 3000000000000.0)", "0", "float"},
        {"'0x10'", "0", "string"},
        {"'2.5'", "0", "string"},
        {"'12abc'", "0", "string"},
        {"''", "0", "string"},
        {"nil", "0", ""},
    };
    for (const Case& c : cases) {
        // Another report in between, so that each case's own is logged.
        host.DoString("T.Digits(true, 1)");
        log.lines.clear();
        EXPECT_EQ(Eval(std::string("T.Same(") + c.argument + ")"), c.seen) << c.argument;
        const std::string report =
            *c.report ? std::string("Script input error: T.Same: argument 1: a number expected, got ") + c.report + "\n"
                      : "";
        EXPECT_EQ(log.Text(), report) << c.argument;
    }
}

TEST_F(ScriptBindingTest, ResultsAndMethods)
{
    const std::pair<const char*, const char*> cases[] = {
        {"T.Scale(1, 2, 3, 2)", "2|4|6"},
        {"T.Half(4)", "2"},
        {"N(T.Half(3))", "0"},
        {"T.NameOf(1)", "one"},
        {"N(T.NameOf(2))", "0"},
        {"T.Count(1, 2, 3)", "3"},
        {"T.Sum(1, 2.5, nil, '4')", "5"},
        {"T.Sum()", "0"},
        {"T.Pick(1)", "0.5"},
        {"T.Pick(2)", "two"},
        {"T.Pick(3)", "1|2|3"},
        {"N(T.Pick(0))", "0"},
        {"T.Add(true, 5)", "5"},
        {"T.Add(true, 2)", "7"},
        {"N(T.Add(false, 2))", "0"},
        {"T.Defaults()", "none on"},
        {"T.Defaults(4)", "4 on"},
        {"T.Defaults(nil, nil)", "none off"},
        {"T.Defaults(2, false)", "2 off"},
        {"T.Defaults(2, 0)", "2 on"},
        {"T.Digits(1, 2)", "12"},
        {"T:Digits(1, 2)", "12"},
        {"type(T.Null())", "userdata"},
        {"T.Copy('kept')", "kept"},
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(Eval(expression), expected) << expression;
    EXPECT_EQ(g_counter.value, 7);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(lua_gettop(host.GetState()), 0);
}

}  // namespace
