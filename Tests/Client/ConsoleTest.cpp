/*
 * Drives a console over fake edit and list controls and checks what it runs, shows, logs and
 * remembers. Frame and Type feed the input server's queues and update the console once for each
 * key or character; lines that reach t_echo land in g_Ran, shown lines in controls->list and
 * forwarded ones in log. g_Ran and t_console_value outlive the fixture, so SetUp empties the first
 * and tests that change the second put 7 back. The death tests build their own servers, one more
 * each time.
 */
#include "Client/ConsoleTestSupport.h"

#include "Client/BuiltinCommands.h"
#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Input/InputControl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using ConsoleTest::ConsoleServices;

constexpr int16_t KEY_ENTER = 28;
constexpr int16_t KEY_GRAVE = 41;
constexpr int16_t KEY_UP = 200;
constexpr int16_t KEY_DOWN = 208;
// FakeEdit deletes a character on this same code, so the two numbers must agree.
constexpr int16_t KEY_BACKSPACE = 14;

// Lines as t_echo received them, rebuilt from the parsed arguments.
std::vector<std::string> g_Ran;

// Argument 0 is the command's own name. Joining with single spaces makes the parsing visible:
// "t_echo  hellp" with two spaces is recorded as "t_echo hellp".
void RecordLine(Vask::CommandArgs* args, Vask::LogSink* output, void*)
{
    std::string line;
    for (int i = 0; i < args->GetCount(); ++i)
        line += (i ? " " : "") + std::string(args->GetArg(i));
    g_Ran.push_back(line);
    Vask::LogSink::Printf(output, "ran %s", line.c_str());
}

Vask::ConCommand g_EchoCommand("t_echo", RecordLine);
Vask::ConVar t_console_value("t_console_value", 7);

// The base SetUp must come first because it creates the console. Show is needed because a hidden
// console leaves typed characters in the queue.
class Console : public ConsoleServices {
protected:
    void SetUp() override
    {
        ConsoleServices::SetUp();
        g_Ran.clear();
        console->Show();
    }
};

TEST_F(Console, TypedLineRunsOnEnterAndItsOutputGoesToTheListThenTheLog)
{
    Type("t_echo  hello");
    // Backspace takes the "o" of "hello", and the "p" then makes "hellp".
    Frame(KEY_BACKSPACE);
    Type("p");
    EXPECT_EQ(InputText(), "t_echo  hellp");
    // Typing is over, so the log will hold only what Enter causes.
    log.lines.clear();
    Frame(KEY_ENTER);
    EXPECT_EQ(g_Ran, std::vector<std::string>{"t_echo hellp"});
    EXPECT_EQ(InputText(), "");
    EXPECT_EQ(controls->list.lines.back(), "ran t_echo hellp");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"> t_echo  hellp", "ran t_echo hellp"}));
    // History keeps the raw line with both spaces, and entry 0 is the newest.
    EXPECT_STREQ(console->GetHistoryEntry(0), "t_echo  hellp");

    // Enter on an empty line runs nothing and records nothing.
    Frame(KEY_ENTER);
    EXPECT_EQ(g_Ran.size(), 1u);
    EXPECT_EQ(console->GetHistoryCount(), 1);
}

// Every line run shows after the prompt; a command answers for itself, a
// variable's name gets its value and any other word is named unknown. The
// list and the log hold the same lines.
TEST_F(Console, EveryLineRunIsShownAndAnswered)
{
    struct Case {
        const char* line;
        std::vector<std::string> shown;
    };
    // The order matters: the fourth case shows that a value after a bare name changes nothing, and
    // the last reads the 9 that setv stored just before it.
    const Case cases[] = {
        {"t_echo hello", {"> t_echo hello", "ran t_echo hello"}},
        {"help", {"> help", "Unknown command <help>: listc lists the commands, listv the variables"}},
        {"t_console_value", {"> t_console_value", "t_console_value = 7"}},
        {"  T_CONSOLE_VALUE 9", {">   T_CONSOLE_VALUE 9", "T_CONSOLE_VALUE = 7", "setv T_CONSOLE_VALUE <value> sets it"}},
        {"setv t_console_value 9", {"> setv t_console_value 9"}},
        {"getv t_console_value", {"> getv t_console_value", "t_console_value = 9"}},
    };
    for (const Case& c : cases) {
        controls->list.lines.clear();
        log.lines.clear();
        Type(c.line);
        Frame(KEY_ENTER);
        EXPECT_EQ(controls->list.lines, c.shown) << c.line;
        EXPECT_EQ(log.lines, c.shown) << c.line;
    }
    t_console_value.SetInt(7);
    // A command file's line that names no command stays silent.
    log.lines.clear();
    // The prompt line and the "Unknown command" answer belong to lines entered in the console;
    // ExecuteCommand alone only returns false.
    EXPECT_FALSE(Vask::ExecuteCommand("help", console->GetSink()));
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Console, GetvAnswersInTheListAndTheLogFileInThisOrder)
{
    // The answer repeats the name as it was typed, although the variable is registered in lower
    // case.
    Vask::ExecuteCommand("getv T_CONSOLE_VALUE", console->GetSink());
    EXPECT_EQ(controls->list.lines.back(), "T_CONSOLE_VALUE = 7");
    EXPECT_EQ(controls->list.colours.back(), console->GetTextColour());
    EXPECT_EQ(log.lines.back(), "T_CONSOLE_VALUE = 7");
}

TEST_F(Console, UpAndDownRecallTheLastEightLines)
{
    // Nine lines for eight entries, so "t_echo 1" drops out and Up stops at "t_echo 2".
    for (int i = 1; i <= 9; ++i) {
        Type(("t_echo " + std::to_string(i)).c_str());
        Frame(KEY_ENTER);
    }
    ASSERT_EQ(console->GetHistoryCount(), 8);
    for (int i = 9; i >= 2; --i) {
        Frame(KEY_UP);
        EXPECT_EQ(InputText(), "t_echo " + std::to_string(i));
    }
    Frame(KEY_UP);  // nothing older is kept
    EXPECT_EQ(InputText(), "t_echo 2");
    // Recall stands on 2 here, so the first Down gives 3.
    for (int i = 3; i <= 9; ++i) {
        Frame(KEY_DOWN);
        EXPECT_EQ(InputText(), "t_echo " + std::to_string(i));
    }
    Frame(KEY_DOWN);  // past the newest: an empty line
    EXPECT_EQ(InputText(), "");
    Frame(KEY_DOWN);
    EXPECT_EQ(InputText(), "");

    // A recalled line runs again and becomes the newest entry.
    Frame(KEY_UP);
    // From the empty line the first Up gives 9 and the second 8. Once 8 has run, a single Up finds
    // it.
    Frame(KEY_UP);
    Frame(KEY_ENTER);
    EXPECT_EQ(g_Ran.back(), "t_echo 8");
    Frame(KEY_UP);
    EXPECT_EQ(InputText(), "t_echo 8");
}

TEST_F(Console, ScrollKeysMoveTheList)
{
    // In the order sent: top, page up, page down, bottom.
    Frame(199);
    Frame(201);
    Frame(209);
    Frame(207);
    EXPECT_EQ(controls->list.scrolls, (std::vector<std::string>{"top", "page up", "page down", "bottom"}));
}

TEST_F(Console, TheConsoleKeysCharacterIsNotTyped)
{
    Type("ab");
    Frame(KEY_GRAVE, '`');
    EXPECT_EQ(InputText(), "ab");
    EXPECT_EQ(input->pressedKeys.count, 0);
    EXPECT_EQ(input->typedChars.count, 0);
}

TEST_F(Console, TextTypedFasterThanTheFramesArrivesWholeAndInOrder)
{
    // Everything typed before the first frame: one character a frame.
    const std::string line = "t_echo 007";
    // Pushed straight into the queue, since Type would run a frame after each character.
    for (char c : line)
        input->typedChars.Push(c);
    for (size_t i = 0; i < line.size(); ++i)
        Frame(0);
    EXPECT_EQ(InputText(), line);
    Frame(KEY_ENTER);
    ASSERT_FALSE(g_Ran.empty());
    EXPECT_EQ(g_Ran.back(), line);
}

TEST_F(Console, LinesLongerThanTheHistoryEntryAreCut)
{
    // 1007 characters in all: the command gets every one, the history the first 254. Execute is
    // called directly because FakeEdit stops at 255.
    const std::string line = "t_echo " + std::string(1000, 'x');
    console->Execute(line.c_str());
    ASSERT_EQ(g_Ran.size(), 1u);
    EXPECT_EQ(g_Ran[0], line);
    EXPECT_EQ(std::string(console->GetHistoryEntry(0)), line.substr(0, 254));
}

TEST_F(Console, HiddenConsoleCollectsLogLinesAndLeavesTheKeysToTheGame)
{
    console->Hide();
    // Opening the console disables the control created with 0 and leaves the one created with -1
    // enabled.
    Vask::InputControl* game = input->CreateControl("game", 0);
    Vask::InputControl* menu = input->CreateControl("menu", -1);
    Vask::LogMessage("while hidden");
    input->typedChars.Push('q');
    console->Update();
    EXPECT_EQ(InputText(), "");
    EXPECT_EQ(input->typedChars.Current(), 'q');  // left to the others
    input->EndFrame();

    console->Toggle();
    EXPECT_TRUE(console->IsVisible());
    EXPECT_FALSE(game->enabled);
    EXPECT_TRUE(menu->enabled);
    EXPECT_EQ(controls->list.lines.back(), "while hidden");
    console->Toggle();
    EXPECT_FALSE(console->IsVisible());
    EXPECT_TRUE(game->enabled);
}

// The console takes the game's keys while it is open and gives them back as
// they were when it closes; a key bound in it meanwhile works from then on.
TEST_F(Console, AKeyBoundInTheOpenConsoleWorksOnceItCloses)
{
    constexpr int KEY_F6 = 64;
    Type("bind F6 command \"setv t_console_value 9\"");
    Frame(KEY_ENTER);
    console->Hide();
    // The key table is set by hand, and the next input update runs the bound command.
    input->keys[KEY_F6] = 1;
    input->Update(1.0f);
    EXPECT_EQ(t_console_value.GetInt(), 9);
    input->keys[KEY_F6] = 0;
    input->Update(1.0f);
    // The binding and the value are undone here because the fixture resets neither.
    Vask::FreeBindRecords();
    t_console_value.SetInt(7);
}

TEST_F(Console, LinesOfOtherThreadsReachTheListOnTheNextUpdate)
{
    std::thread other([] { Vask::LogMessage("from another thread"); });
    // After the join the line is already in the log, while the list waits for the console's
    // Update, which delivers it even when hidden.
    other.join();
    EXPECT_EQ(log.lines.back(), "from another thread");
    EXPECT_TRUE(controls->list.lines.empty());
    console->Hide();
    console->Update();
    EXPECT_EQ(controls->list.lines, std::vector<std::string>{"from another thread"});
}

TEST(ConsoleDeathTest, NeedsTheRootInputAndUIServers)
{
    // This style runs the test program afresh for each death test instead of only forking, which
    // matters once threads have been used.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(Vask::Console console(std::make_unique<ConsoleTest::FakeControls>()), testing::ExitedWithCode(255),
                "Console::Root server not created.");
    // Each block adds one server, so the message names the next one the constructor asks for:
    // root, input, then UI.
    EXPECT_EXIT(
        {
            Vask::RootServer root;
            Vask::Console console(std::make_unique<ConsoleTest::FakeControls>());
        },
        testing::ExitedWithCode(255), "Console::Input server not found.");
    EXPECT_EXIT(
        {
            Vask::RootServer root;
            Vask::InputServer input;
            Vask::Console console(std::make_unique<ConsoleTest::FakeControls>());
        },
        testing::ExitedWithCode(255), "Console::UI server not found.");
}

}  // namespace
