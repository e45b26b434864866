/*
 * Runs console command lines through the command interpreter and checks what they print, which
 * variables they change and which key bindings they leave. A line goes in through Run, which hands
 * back just that line's output, while bound keys are pressed through SetKey, which drives one
 * input update. The variables, the bind records and the command list are global, so the fixture
 * puts the variables back before each test and frees the records after it. Messages that go to the
 * log rather than to the command's output are checked in the log capture.
 */
#include "Client/BuiltinCommands.h"

#include "Client/ConsoleTestSupport.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/RootServer.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Vask::ConVar;
using Strings = std::vector<std::string>;

// These register themselves in the global variable list, so the commands find them by name. They
// outlive each test; SetUp repeats the starting values given here, and the two must stay in step.
ConVar t_bool("t_bool", false);
ConVar t_float("t_float", 1.5f);
ConVar t_text("t_text", "abc");
ConVar t_int("t_int", 3);

// Used both as indices into the input server's key array and as the key1 value that a parsed
// binding must hold.
constexpr int KEY_F5 = 63;
constexpr int KEY_F6 = 64;

class BuiltinCommands : public ConsoleTest::InputServices {
protected:
    void SetUp() override
    {
        InputServices::SetUp();
        t_bool.SetBool(false);
        t_float.SetFloat(1.5f);
        t_text.SetString("abc");
        t_int.SetInt(3);
    }
    // Records left behind would still be counted by the next test, and the usage test expects to
    // find none.
    void TearDown() override
    {
        Vask::FreeBindRecords();
        InputServices::TearDown();
    }

    // The sink gathers lines across calls, so it is emptied first. The result is a copy and stays
    // valid when the next command runs.
    Strings Run(const char* line)
    {
        output.lines.clear();
        Vask::ExecuteCommand(line, &output);
        return output.lines;
    }
    // One call is one update, so a full key stroke takes two calls, down and then up.
    void SetKey(int key, bool down)
    {
        input->keys[key] = down ? 1 : 0;
        input->Update(1.0f);
    }

    VaskTest::RecordingSink output;
};

struct Case {
    const char* line;
    Strings output;
};

TEST_F(BuiltinCommands, BadArgumentsPrintTheirUsageAndChangeNothing)
{
    const Case cases[] = {
        {"setv", {"Setv: Not enought arguments"}},
        {"setv t_int", {"Setv: Not enought arguments"}},
        {"setv t_missing 1", {"Setv: Variable <t_missing> not found"}},
        {"getv", {"Getv: Not enought arguments"}},
        {"getv t_missing", {"Getv: Variable <t_missing> not found"}},
        {"dc", {"CmdInfo: Not enought arguments"}},
        {"dc no_such_command", {}},
        {"parsefile", {"ParseFile: File not specified"}},
        {"parsefile \x01", {"ParseFile: File not specified"}},
        {"bind", {"Bind: Invalid Parameters"}},
        {"bind F5 switch", {"Bind: Invalid Parameters"}},
        {"bind keyboard:NoKey switch t_bool", {"Bind: Unknown key <NoKey>"}},
        {"bind F5 toggle t_bool", {"Bind: Unknown bind type <toggle>"}},
        {"bind F5 switch t_missing", {"Bind: Switch variable <t_missing> not found"}},
        {"bind F5 switch t_int", {"Bind: Switch variable can be only of type bool"}},
        {"bind F5 command \"setv t_int 1", {"Bind: Invalid Parameters"}},
        {"unbind", {"Unbind: Invalid Parameters"}},
        {"unbind Caps", {"Unbind: Unknown key <Caps>"}},
        {"unbind F5", {}},
    };
    // An empty expected list means that the command must print nothing, as with "unbind F5" when
    // that key has no binding.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.line), c.output) << c.line;
    }
    EXPECT_FALSE(t_bool.GetBool());
    EXPECT_EQ(t_int.GetInt(), 3);
    EXPECT_EQ(Vask::GetBindRecordCount(), 0);
    // The control is made by the first bind that succeeds, so its absence shows that each refused
    // bind stopped before creating it.
    EXPECT_EQ(input->FindControl("bind_control"), nullptr);
}

TEST_F(BuiltinCommands, SetvReadsTheValueByTheVariablesTypeAndGetvShowsIt)
{
    struct SetCase {
        const char* line;
        const char* get;
        const char* shown;
    };
    // Rows build on each other: 0x1f stores 31, so the 0 after "x12" shows that unreadable text
    // overwrites the value instead of leaving it. In the same way "yes" turns the earlier true
    // into false, and "abc" turns 2.25 into 0.
    const SetCase cases[] = {
        {"SETV t_int 0x1f", "getv T_INT", "T_INT = 31"},
        {"setv t_int x12", "getv t_int", "t_int = 0"},
        {"setv t_int -42", "getv t_int", "t_int = -42"},
        {"setv t_bool TRUE", "getv t_bool", "t_bool = true"},
        {"setv t_bool yes", "getv t_bool", "t_bool = false"},
        {"setv t_bool 1", "getv t_bool", "t_bool = true"},
        {"setv t_float 2.25", "getv t_float", "t_float = 2.250000"},
        {"setv t_float abc", "getv t_float", "t_float = 0.000000"},
        {"setv t_text \"two words\"", "getv t_text", "t_text = \"two words\""},
        {"setv t_text plain", "getv t_text", "t_text = \"\""},
    };
    for (const SetCase& c : cases) {
        EXPECT_EQ(Run(c.line), Strings{}) << c.line;
        EXPECT_EQ(Run(c.get), Strings{c.shown}) << c.line;
    }
}

TEST_F(BuiltinCommands, ListsShowVariablesAndCommandsInListOrder)
{
    Strings variables = Run("listv");
    Strings expected;
    // The expected text comes from asking getv for each variable in list order, so variables
    // registered elsewhere in the program don't upset the comparison.
    for (const ConVar* v = Vask::GetFirstConVar(); v; v = v->GetNext()) {
        output.lines.clear();
        Vask::ExecuteCommand((std::string("getv ") + v->GetName()).c_str(), &output);
        expected.push_back(output.lines.at(0));
    }
    EXPECT_EQ(variables, expected);

    // Other commands may be registered too, so the listing is cut down to these names. Its order
    // and any repeats are kept, so a missing, doubled or misplaced command fails the comparison.
    const Strings builtins = {"exit", "showtex", "bind", "unbind", "setv", "getv", "listv", "listc", "dc", "parsefile"};
    Strings listed;
    for (const std::string& name : Run("listc"))
        if (std::find(builtins.begin(), builtins.end(), name) != builtins.end())
            listed.push_back(name);
    EXPECT_EQ(listed, builtins);

    EXPECT_EQ(Run("dc SETV"), Strings{"Set variable value"});
    EXPECT_EQ(Run("dc exit"), Strings{"No description"});
    EXPECT_EQ(Run("dc parsefile"), Strings{"Parse script file"});
}

TEST_F(BuiltinCommands, ExitEndsTheRootServersLoopAfterTheCurrentPass)
{
    struct OnePass : Vask::ServerCallback {
        void Tick(float) override
        {
            ++ticks;
            // The command comes from inside the pass, so a count of one shows that the pass
            // finishes and no second one begins.
            Vask::ExecuteCommand("exit");
        }
        void OnActivate() override {}
        void OnDeactivate() override {}
        int ticks = 0;
    } callback;
    root->SetCallback(&callback);
    root->Run();
    // The callback lives on this test's stack, so the root server must let go of it before the
    // test returns.
    root->SetCallback(nullptr);
    EXPECT_EQ(callback.ticks, 1);
    EXPECT_EQ(log.lines.back(), "Server stoped...");
}

TEST_F(BuiltinCommands, ParsefileRunsACommandFileAndStopsAFileThatRunsItself)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vask-parsefile";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(Vask::VFS_AddUserFolder(folder.c_str()));
    const std::string values = (folder / "values.vask").string();
    const std::string self = (folder / "self.vask").string();
    // Binary mode keeps the CR LF line ends exactly as written. Of the three lines only getv
    // prints, which leaves a single line of output.
    std::ofstream(values, std::ios::binary) << "setv t_int 12\r\n; a comment\r\ngetv t_int\r\n";
    std::ofstream(self, std::ios::binary) << "setv t_int 1\r\nparsefile " << self << "\r\n";

    EXPECT_EQ(Run(("parsefile " + values).c_str()), Strings{"t_int = 12"});

    // Starting from 0 lets the 1 prove that the file ran before its nesting was cut off. The log
    // is emptied so that only this run's warnings are counted.
    t_int.SetInt(0);
    log.lines.clear();
    Run(("parsefile " + self).c_str());
    EXPECT_EQ(t_int.GetInt(), 1);
    int warnings = 0;
    for (const std::string& line : log.lines)
        warnings += line.find("nested deeper") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    std::filesystem::remove_all(folder);
}

TEST_F(BuiltinCommands, SwitchBindingTogglesOnThePressOnly)
{
    EXPECT_EQ(Run("bind keyboard:F5 switch t_bool"), Strings{});
    Vask::InputControl* control = input->FindControl("bind_control");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->group, 0);
    // From false, the press gives true, the release leaves it, and the second press gives false
    // again.
    SetKey(KEY_F5, true);
    EXPECT_TRUE(t_bool.GetBool());
    SetKey(KEY_F5, false);
    EXPECT_TRUE(t_bool.GetBool());
    SetKey(KEY_F5, true);
    EXPECT_FALSE(t_bool.GetBool());
    SetKey(KEY_F5, false);
}

TEST_F(BuiltinCommands, CommandBindingRunsItsQuotedLineAndUnbindRemovesEveryBindingOfTheKey)
{
    EXPECT_EQ(Run("bind F6 command \"setv t_int 42\""), Strings{});
    EXPECT_EQ(Run("bind F6 command \"setv t_float 8\""), Strings{});
    EXPECT_EQ(Run("bind F5 command exit"), Strings{});
    EXPECT_EQ(Vask::GetBindRecordCount(), 3);
    SetKey(KEY_F6, true);
    EXPECT_EQ(t_int.GetInt(), 42);
    EXPECT_EQ(t_float.GetFloat(), 8.0f);
    SetKey(KEY_F6, false);

    // Both F6 bindings go at once, taking the count from 3 to 1, and the F5 binding moves to the
    // front of the control's list.
    EXPECT_EQ(Run("unbind F6"), Strings{});
    EXPECT_EQ(Vask::GetBindRecordCount(), 1);
    Vask::InputControl* control = input->FindControl("bind_control");
    ASSERT_EQ(control->bindings.Count(), 1);
    EXPECT_EQ(control->bindings[0].key1, KEY_F5);
    // Cleared first, since a binding that survived would set it to 42 again.
    t_int.SetInt(0);
    SetKey(KEY_F6, true);
    EXPECT_EQ(t_int.GetInt(), 0);
}

TEST_F(BuiltinCommands, ABindingThatUnbindsItsOwnKeyRunsOnce)
{
    EXPECT_EQ(Run("bind F5 command \"unbind F5\""), Strings{});
    EXPECT_EQ(Run("bind F5 switch t_bool"), Strings{});
    // The command removes both F5 bindings, its own included, while the key press is still being
    // handled, so that handling must cope with the list shrinking from two to none.
    SetKey(KEY_F5, true);
    EXPECT_EQ(Vask::GetBindRecordCount(), 0);
    EXPECT_EQ(input->FindControl("bind_control")->bindings.Count(), 0);
}

}  // namespace
