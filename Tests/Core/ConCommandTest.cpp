/*
 * Checks the list of console commands and the path from a typed line to a callback. Constructing a
 * ConCommand adds it to the end of the list and destroying it takes it out; ExecuteCommand parses
 * a line, finds the command by its first word without regard to case and calls it. The callback
 * used here notes words, sink and user pointer in the shared list g_calls, which the fixture
 * empties before each test.
 */
#include "Core/ConCommand.h"

#include "Core/CommandArgs.h"
#include "Core/ConsoleTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using Vask::CommandArgs;
using Vask::ConCommand;
using Vask::LogSink;

namespace {

using ConsoleTest::Call;

using ConsoleTest::g_calls;
using ConsoleTest::RecordCall;

// Its address serves as the user pointer; the value is not read.
int g_user;

}  // namespace

// Registered while static objects are built, before main runs.
ConCommand t_static_record("t_Record", RecordCall, "Records its arguments", &g_user);

namespace {

struct CommandTest : testing::Test {
    void SetUp() override { g_calls.clear(); }
};

// Follows the list from its head, so the names come out in list order and with their registered
// spelling.
std::vector<std::string> ListedCommandNames()
{
    std::vector<std::string> names;
    for (ConCommand* c = Vask::GetFirstCommand(); c; c = c->GetNext())
        names.emplace_back(c->GetName());
    return names;
}

TEST_F(CommandTest, StaticCommandIsFoundAndRunInAnyCase)
{
    EXPECT_EQ(Vask::FindCommand("T_RECORD"), &t_static_record);
    EXPECT_STREQ(t_static_record.GetDescription(), "Records its arguments");
    EXPECT_EQ(Vask::FindCommand("t_recor"), nullptr);
    EXPECT_EQ(Vask::FindCommand(nullptr), nullptr);

    VaskTest::RecordingSink output;
    Vask::ExecuteCommand("T_RECORD  a \"b c\" 'd'", &output);
    ASSERT_EQ(g_calls.size(), 1u);
    // The first word keeps the case in which it was typed, and quoted words keep their quotes.
    EXPECT_EQ(g_calls[0].words, (std::vector<std::string>{"T_RECORD", "a", "\"b c\"", "'d'"}));
    EXPECT_EQ(g_calls[0].output, &output);
    EXPECT_EQ(g_calls[0].user, &g_user);
}

TEST_F(CommandTest, WithoutASinkTheOutputIsTheMainLog)
{
    VaskTest::LogCapture log;
    Vask::ExecuteCommand("t_record");
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].output, &log);
}

TEST_F(CommandTest, LinesThatNameNoCommandDoNothingSilently)
{
    VaskTest::LogCapture log;
    // Found by name but without a callback, so running it must do nothing. It leaves the list at
    // the end of the test.
    ConCommand empty("t_nocallback", nullptr);
    // The quoted name matches nothing because the quotes are part of the word.
    for (const char* line : {(const char*)nullptr, "", "     ", "t_recordx a", "\"t_record\"",
                             " t_nocallback"})
        Vask::ExecuteCommand(line, &log);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CommandTest, TheSharedArgumentsHold32WordsOf1023Characters)
{
    VaskTest::LogCapture log;
    std::string line = "t_record";
    // The name is word 0 and 39 numbers follow, 40 words in all. The 32 that are kept end with
    // "31".
    for (int i = 1; i < 40; ++i)
        line += " " + std::to_string(i);
    Vask::ExecuteCommand(line.c_str());
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].words.size(), 32u);
    EXPECT_EQ(g_calls[0].words.back(), "31");

    std::string longLine = "t_record " + std::string(2000, 'v');
    Vask::ExecuteCommand(longLine.c_str());
    ASSERT_EQ(g_calls.size(), 2u);
    // "t_record " takes 9 of the 1023 characters, which leaves 1014 for the second word.
    EXPECT_EQ(g_calls[1].words[1], std::string(1023 - 9, 'v'));
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST_F(CommandTest, FirstRegisteredOfTwoEquallyNamedCommandsWins)
{
    // Other commands are registered already, so the list is compared with what it held before.
    std::vector<std::string> before = ListedCommandNames();
    int firstUser = 1, secondUser = 2;
    // Held by pointer so that it can be destroyed while the second one lives on.
    auto first = std::make_unique<ConCommand>("t_twin", RecordCall, nullptr, &firstUser);
    ConCommand second("T_Twin", RecordCall, nullptr, &secondUser);
    std::vector<std::string> expected = before;
    expected.insert(expected.end(), {"t_twin", "T_Twin"});
    EXPECT_EQ(ListedCommandNames(), expected);

    Vask::ExecuteCommand("t_twin");
    first.reset();
    // The second to last name is "t_twin"; the later twin stays and now answers to the same line.
    expected.erase(expected.end() - 2);
    EXPECT_EQ(ListedCommandNames(), expected);
    Vask::ExecuteCommand("t_twin");
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].user, &firstUser);
    EXPECT_EQ(g_calls[1].user, &secondUser);
    EXPECT_EQ(second.GetDescription(), nullptr);
}

}  // namespace
