/*
 * Checks the functions that scripts call through the Lua table "System": reading and setting
 * console variables, running console lines and looking up local strings. Each test runs Lua text
 * in a fresh script host, then looks at the result from the C++ side or through a Lua expression
 * that the host evaluates. The console variables are file-wide and shared by the tests, so the
 * fixture puts back the values of those the tests change. Console output is read from the
 * console's list control, or from the log once the console is gone.
 */
#include "Client/SystemScript.h"

#include "Client/ConsoleTestSupport.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Vask::ConVar;
using Vask::ScriptCallValue;
using Strings = std::vector<std::string>;

// One variable for each value type, which the constructor's argument selects. Scripts reach them
// by name; s_no_text holds a null string, for the case where GetVar must give nil.
ConVar s_bool("s_bool", false);
ConVar s_float("s_float", 0.5f);
ConVar s_text("s_text", "start");
ConVar s_int("s_int", 1);
ConVar s_no_text("s_no_text", static_cast<const char*>(nullptr));

// The script host with "System" registered, over the console's services.
class SystemScript : public ConsoleTest::ConsoleServices {
protected:
    void SetUp() override
    {
        ConsoleServices::SetUp();
        host = new Vask::ScriptHost();
        Vask::ScriptModule* module = Vask::FindScriptModule("System");
        ASSERT_EQ(module, Vask::GetSystemScriptModule());
        module->Register(host);
        // The variables outlive the fixture, so a value set by one test would otherwise reach the
        // next.
        s_bool.SetBool(false);
        s_float.SetFloat(0.5f);
        s_text.SetString("start");
        s_int.SetInt(1);
    }
    void TearDown() override
    {
        // Reverse of SetUp: the host goes while the console services it was created over still
        // exist.
        delete host;
        ConsoleServices::TearDown();
    }

    void Run(const std::string& text) { host->DoString(text.c_str()); }
    // The value of a Lua expression, read as the given type.
    ScriptCallValue Eval(const std::string& expression, int32_t type)
    {
        // Each call redefines the global t_eval, so only the latest expression is callable. The
        // result's type is filled in before the call, as it tells the host how to read the
        // returned value.
        Run("function t_eval() return " + expression + " end");
        ScriptCallValue result{};
        result.type = type;
        EXPECT_TRUE(host->CallFunction("t_eval", nullptr, 0, &result, 1)) << expression;
        return result;
    }
    bool IsTrue(const std::string& expression) { return Eval(expression, ScriptCallValue::BOOLEAN).value.b != 0; }

    Vask::ScriptHost* host = nullptr;
};

TEST_F(SystemScript, TheTableHoldsItsSixFunctionsUntilUnregistered)
{
    for (const char* name : {"ConsoleCommand", "SetVar", "GetVar", "GetLocalString", "SaveGame", "LoadGame"})
        EXPECT_TRUE(IsTrue(std::string("type(System.") + name + ") == \"function\"")) << name;
    // The table itself has to survive: indexing a nil System would raise an error instead of
    // giving true.
    Vask::FindScriptModule("System")->Unregister(host);
    EXPECT_TRUE(IsTrue("System.GetVar == nil"));
}

TEST_F(SystemScript, SetVarAndGetVarGoByTheVariablesType)
{
    // 'S_INT' reaches s_int, so names ignore case. The unknown name comes last and creates no
    // variable, as the nil from GetVar below confirms.
    Run("System:SetVar('S_INT', 9) System:SetVar('s_bool', 1) System:SetVar('s_float', 2.5)"
        " System:SetVar('s_text', 'hey') System:SetVar('no_such_variable', 3)");
    EXPECT_EQ(s_int.GetInt(), 9);
    EXPECT_TRUE(s_bool.GetBool());
    EXPECT_EQ(s_float.GetFloat(), 2.5f);
    EXPECT_STREQ(s_text.GetString(), "hey");

    EXPECT_EQ(Eval("System:GetVar('s_int')", ScriptCallValue::INTEGER).value.i, 9);
    EXPECT_TRUE(IsTrue("type(System:GetVar('s_int')) == 'number'"));
    EXPECT_TRUE(IsTrue("System:GetVar('s_bool') == true"));
    // This interpreter reports floats as a type of their own, apart from 'number', which integers
    // have.
    EXPECT_TRUE(IsTrue("type(System:GetVar('s_float')) == 'float'"));
    EXPECT_EQ(Eval("System:GetVar('s_float')", ScriptCallValue::FLOAT).value.f, 2.5f);
    EXPECT_TRUE(IsTrue("System:GetVar('s_text') == 'hey'"));
    EXPECT_TRUE(IsTrue("System:GetVar('s_no_text') == nil"));
    EXPECT_TRUE(IsTrue("System:GetVar('no_such_variable') == nil"));
    EXPECT_TRUE(IsTrue("System:GetVar() == nil"));
    // In the plain call form the name is the second argument: here none.
    EXPECT_TRUE(IsTrue("System.GetVar('s_int') == nil"));
    // The 0 fills the place of the table that the colon form passes.
    EXPECT_TRUE(IsTrue("System.GetVar(0, 's_int') == 9"));
}

// An integer variable takes what lua_tonumber reads of the value: a text of
// decimal digits is its integer; a float is no integer and sets 0, whatever
// it holds.
TEST_F(SystemScript, SetVarReadsAnIntegerVariablesValueAsTheInterpreterReadsIntegers)
{
    // Text beyond the 32-bit range stops at its limit, so '99999999999' gives 2147483647, while
    // the float 3000000000.0 gives 0.
    const std::pair<const char*, int32_t> cases[] = {
        {"-40", -40},
        {"'25'", 25},
        {"' -3 '", -3},
        {"'99999999999'", 2147483647},
        {"'0x10'", 0},
        {"'7.5'", 0},
        {"7.9", 0},
        {"-7.9", 0},
        {"0.0 / 0.0", 0},
        {"3000000000.0", 0},
        {"-3000000000000.0 * 3000000000000.0", 0},
        {"true", 0},
    };
    for (const auto& [value, expected] : cases) {
        // Starting from 1 shows that an expected 0 was really written and not left over.
        s_int.SetInt(1);
        Run(std::string("System:SetVar('s_int', ") + value + ")");
        EXPECT_EQ(s_int.GetInt(), expected) << value;
    }
}

TEST_F(SystemScript, ConsoleCommandRunsThroughTheConsoleWithItsOutputAndHistory)
{
    // Three calls but two history entries: the empty line is not recorded. Entry 1 is the later
    // line.
    Run("System:ConsoleCommand('setv s_int 4') System:ConsoleCommand('getv s_int') System:ConsoleCommand('')");
    EXPECT_EQ(s_int.GetInt(), 4);
    EXPECT_EQ(controls->list.lines.back(), "s_int = 4");
    EXPECT_EQ(console->GetHistoryCount(), 2);
    EXPECT_STREQ(console->GetHistoryEntry(1), "getv s_int");

    // Without a console the line still runs; its output goes to the log.
    delete console;
    console = nullptr;
    log.lines.clear();
    Run("System:ConsoleCommand('getv s_int')");
    EXPECT_EQ(log.lines, Strings{"s_int = 4"});
}

TEST_F(SystemScript, BuiltinCommandsAnswerScriptsAsTheyAnswerTheCommandLine)
{
    struct Case {
        const char* line;
        Strings output;
    };
    // The order matters: "getv S_TEXT" prints the value that the setv line before it stored, under
    // the name as typed.
    const Case cases[] = {
        {"setv", {"Setv: Not enought arguments"}},
        {"setv s_missing 2", {"Setv: Variable <s_missing> not found"}},
        {"getv", {"Getv: Not enought arguments"}},
        {"setv s_text \"a b\"", {}},
        {"getv S_TEXT", {"S_TEXT = \"a b\""}},
        {"dc", {"CmdInfo: Not enought arguments"}},
        {"dc getv", {"Get variable value"}},
        {"parsefile", {"ParseFile: File not specified"}},
        {"bind F5", {"Bind: Invalid Parameters"}},
        {"bind F5 switch s_int", {"Bind: Switch variable can be only of type bool"}},
        {"unbind", {"Unbind: Invalid Parameters"}},
    };
    for (const Case& c : cases) {
        // The list keeps growing across cases, so only the lines past this mark belong to the
        // current one.
        const size_t before = controls->list.lines.size();
        // Lua's long brackets let a line carry its own double quotes without escapes.
        Run(std::string("System:ConsoleCommand([[") + c.line + "]])");
        const Strings added(controls->list.lines.begin() + static_cast<std::ptrdiff_t>(before),
                            controls->list.lines.end());
        EXPECT_EQ(added, c.output) << c.line;
    }
}

TEST_F(SystemScript, GetLocalStringLooksUpTheUIsStringByItsCode)
{
    std::vector<Vask::LocalString> strings(1);
    // The id is the four-character code of the same text that the script passes, so 'SAVG' finds
    // this entry and 'NONE' gives an empty string.
    strings[0].id = static_cast<int32_t>(Vask::MakeFourCC("SAVG"));
    strings[0].text = "Game saved";
    ui->SetLocalStrings(std::move(strings));
    EXPECT_TRUE(IsTrue("System:GetLocalString('SAVG') == 'Game saved'"));
    EXPECT_TRUE(IsTrue("System:GetLocalString('NONE') == ''"));
    EXPECT_TRUE(IsTrue("System:GetLocalString() == ''"));
    ui->SetLocalStrings({});
}

}  // namespace
