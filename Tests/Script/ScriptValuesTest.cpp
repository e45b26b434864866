// Integers and floats as separate types: arithmetic, conversions, equality
// and ordering.
#include "ScriptTestState.h"

#include <gtest/gtest.h>

namespace {

// expected is what Eval returns: the type name, then the value's text, so 7 and 7.0 differ as
// number 7 and float 7.
struct EvalCase {
    const char* expr;
    const char* expected;
};

class ScriptValues : public ::testing::TestWithParam<EvalCase> {};

TEST_P(ScriptValues, Evaluates)
{
    ScriptTest::State s;
    EXPECT_EQ(s.Eval(GetParam().expr), GetParam().expected) << GetParam().expr;
}

// Integers are 32 bits wide: 65536 * 65536 is 2^32 and wraps to 0, and -2147483647 - 2 comes round
// to 2147483647. Division drops the fraction, so -7 / 2 is -3 and not -4. Strings behave
// differently, as one out of range stops at the nearest limit instead of wrapping. Floats print
// with five significant digits, which turns 123456.0 into 1.2346e+05.
const EvalCase g_valueCases[] = {
    // Integer arithmetic wraps and truncates.
    {"5 + 2", "number 7"},
    {"7 / 2", "number 3"},
    {"-7 / 2", "number -3"},
    {"5 / 2", "number 2"},
    {"2147483647 + 1", "number -2147483648"},
    {"-2147483647 - 2", "number 2147483647"},
    {"65536 * 65536", "number 0"},
    {"-(-2147483647 - 1)", "number -2147483648"},
    // Floats and mixed operands.
    {"7.0 / 2", "float 3.5"},
    {"5 + 2.0", "float 7"},
    {"5.0 + 2", "float 7"},
    {"5 / 2.0", "float 2.5"},
    {"2.0 / 3", "float 0.66667"},
    {"0.1", "float 0.1"},
    {"3.0", "float 3"},
    {"-(2.5)", "float -2.5"},
    {"1.0 / 0", "float inf"},
    {"123456.0", "float 1.2346e+05"},
    // Strings that hold decimal integers.
    {"\"10\" + 5", "number 15"},
    {"\"5\" + \"2\"", "number 7"},
    {"-(\"3\")", "number -3"},
    {"\" 12 \" + 0", "number 12"},
    {"\"99999999999\" + 0", "number 2147483647"},
    {"\"-99999999999\" + 0", "number -2147483648"},
    // Equality never mixes the two numeric types.
    {"1 == 1.0", "boolean false"},
    {"1 != 1.0", "boolean true"},
    {"0.0 == -0.0", "boolean true"},
    {"\"a\" == \"a\"", "boolean true"},
    {"1 != 2", "boolean true"},
    {"not (1 != 1)", "boolean true"},
    // Ordering within one type.
    {"1 < 2", "boolean true"},
    {"2.5 <= 2.5", "boolean true"},
    {"\"a\" < \"b\"", "boolean true"},
    {"\"ab\" < \"a\"", "boolean false"},
    {"3 > 2", "boolean true"},
    {"3 >= 4", "boolean false"},
    // Truth: only nil and false are false.
    {"0 and \"yes\"", "string yes"},
    {"0.0 and \"yes\"", "string yes"},
    {"\"\" and \"yes\"", "string yes"},
    {"nil or \"no\"", "string no"},
    {"false or nil", "nil"},
    // Concatenation converts both numeric types.
    {"1 .. 2", "string 12"},
    {"1.5 .. \"\"", "string 1.5"},
    {"\"x\" .. 2.0 .. 3", "string x23"},
    {"2147483647 .. \"\"", "string 2147483647"},
    {"(-2147483647 - 1) .. \"\"", "string -2147483648"},
    {"0 .. -7 .. 10 .. 99 .. 100 .. 1000000000", "string 0-710991001000000000"},
    {"\"\" .. 5", "string 5"},
    {"tostring(-45)", "string -45"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptValues, ::testing::ValuesIn(g_valueCases));

// message starts with test:1: because Run names the chunk =test and Lua shows the text after the
// equals sign, followed by the line.
struct ErrorCase {
    const char* code;
    const char* message;
};

class ScriptValueErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScriptValueErrors, RaisesMessage)
{
    ScriptTest::State s;
    // A chunk that fails to load also gives a non-zero status, so the message comparison below is
    // what shows that the intended error was raised.
    EXPECT_NE(s.Run(GetParam().code), 0) << GetParam().code;
    EXPECT_EQ(s.Error(), GetParam().message) << GetParam().code;
}

const ErrorCase g_errorCases[] = {
    {"local x = 1 < 2.0", "test:1: attempt to compare number with float"},
    {"local x = 1 < 1.0", "test:1: attempt to compare number with float"},
    {"local x = {} < {}", "test:1: attempt to compare two table values"},
    {"local x = \"10\" + 5.0", "test:1: attempt to perform arithmetic on a float value"},
    {"local x = \"1.5\" + 1", "test:1: attempt to perform arithmetic on a string value"},
    {"local f = 1.5; local x = f + \"a\"", "test:1: attempt to perform arithmetic on local `f' (a float value)"},
    {"local t = {}; local x = t + 1", "test:1: attempt to perform arithmetic on local `t' (a table value)"},
    {"local x = -{}", "test:1: attempt to perform arithmetic on a table value"},
    {"local x = 1 .. {}", "test:1: attempt to concatenate a table value"},
    {"local x = 1 / 0", "test:1: attempt to divide by zero"},
    {"local a, b = -2147483647 - 1, -1\nlocal x = a / b", "test:2: integer division overflow"},
    {"local x = \"12a\" + 1", "test:1: attempt to perform arithmetic on a string value"},
    {"local x = \"\" + 1", "test:1: attempt to perform arithmetic on a string value"},
    {"local x = 2 ^ 3", "test:1: `__pow' (`^' operator) is not a function"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptValueErrors, ::testing::ValuesIn(g_errorCases));

TEST(ScriptValuesPow, FloatsUseThePowerFunctionAndIntegersTheGlobal)
{
    ScriptTest::State s;
    EXPECT_EQ(s.Eval("2 ^ 0.5"), "float 1.4142");
    EXPECT_EQ(s.Eval("2.0 ^ 0.5"), "float 1.4142");
    // The function stays defined in this state for the next Eval, where the loop multiplies 1 by 2
    // ten times and gives 1024.
    ASSERT_EQ(s.Run("function __pow(a, b) local r = 1 for i = 1, b do r = r * a end return r end"), 0);
    EXPECT_EQ(s.Eval("2 ^ 10"), "number 1024");
}

TEST(ScriptValuesConversion, IntegerFromStringIsDecimalOnly)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    const struct {
        const char* text;
        int isNumber;
        int value;
    } cases[] = {
        {" 42 ", 1, 42}, {"0x10", 0, 0}, {"12ab", 0, 0}, {"", 0, 0}, {"-7", 1, -7}, {"1e5", 0, 0}, {"2.5", 0, 0},
    };
    for (const auto& c : cases) {
        lua_pushstring(L, c.text);
        EXPECT_EQ(lua_isnumber(L, -1), c.isNumber) << c.text;
        // The whole text must convert: 12ab gives 0, not 12.
        EXPECT_EQ(lua_tonumber(L, -1), c.value) << c.text;
        // lua_isfloat accepts each of these strings although lua_tofloat reads them as 0, so a
        // true answer does not prove a usable float value.
        EXPECT_TRUE(lua_isfloat(L, -1)) << c.text;
        EXPECT_EQ(lua_tofloat(L, -1), 0.0f) << c.text;
        lua_pop(L, 1);
    }
}

TEST(ScriptValuesConversion, ApiKeepsTheTwoNumericTypesApart)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    lua_pushfloat(L, 2.5f);
    // A float is not truncated to 2 but read as 0, whereas the integer 7 below does convert to a
    // float.
    EXPECT_EQ(lua_tonumber(L, -1), 0);
    EXPECT_FALSE(lua_isnumber(L, -1));
    lua_pushnumber(L, 7);
    EXPECT_EQ(lua_tofloat(L, -1), 7.0f);
    EXPECT_TRUE(lua_isbool(L, -1));
    lua_pushnumber(L, 1);
    lua_pushfloat(L, 1.0f);
    EXPECT_FALSE(lua_equal(L, -1, -2));
    EXPECT_FALSE(lua_rawequal(L, -1, -2));
    lua_pushnil(L);
    EXPECT_FALSE(lua_isbool(L, -1));
    EXPECT_STREQ(lua_typename(L, LUA_TFLOAT), "float");
    EXPECT_STREQ(lua_typename(L, LUA_TNONE), "no value");
    lua_settop(L, 0);
    lua_pushnumber(L, 12);
    EXPECT_STREQ(lua_tostring(L, 1), "12");
    EXPECT_EQ(lua_type(L, 1), LUA_TSTRING);
    // %f drops the fraction: 3.99 comes out as 3, where rounding would give 4.
    EXPECT_STREQ(lua_pushfstring(L, "%f|%d|%s|%c|%%", 3.99, 5, "x", 'y'), "3|5|x|y|%");
}

TEST(ScriptValuesConversion, LessThanOfIntegerAndFloatRaises)
{
    ScriptTest::State s;
    lua_State* L = s.L();
    // The comparison runs inside a called function because an error outside a protected call would
    // end the process. Being native code, it also has no line to put before the message.
    lua_pushcfunction(L, [](lua_State* L) {
        lua_pushnumber(L, 1);
        lua_pushfloat(L, 2.0f);
        lua_pushboolean(L, lua_lessthan(L, -2, -1));
        return 1;
    });
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "attempt to compare number with float");
}

}  // namespace
