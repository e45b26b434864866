/*
 * Runs command files through ExecFile and checks which commands are called, with which words and
 * with which output sink. Each test writes its files into a fresh folder that the virtual file
 * system is restarted on, apart from one that switches to checked-in data. Two of the registered
 * commands note their calls in the shared list g_calls, and a third starts another file, which
 * gives nested runs. The list, the working folder and the file system belong to the whole process,
 * so the fixture resets them around a test.
 */
#include "Core/ConCommand.h"

#include "Core/CommandArgs.h"
#include "Core/ConsoleTestUtil.h"
#include "Platform/Vfs/Vfs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

using Vask::CommandArgs;
using Vask::ConCommand;
using Vask::LogSink;

namespace {

using ConsoleTest::Call;

using ConsoleTest::g_calls;
using ConsoleTest::RecordCall;

// Runs another command file, as "parsefile" does: the name is taken from
// the arguments before the nested run overwrites them.
void RunFile(CommandArgs* args, LogSink* output, void*)
{
    char path[256];
    // GetWord returns null for a missing name or one that does not fit with its terminator, and
    // then nothing is run.
    if (args->GetWord(1, path, sizeof path))
        Vask::ExecFile(path, output);
}

// Static objects register themselves before main, so command files can name them. Lookup ignores
// case, which is why T_FILE in a file reaches this one too.
ConCommand t_file("t_file", RecordCall);
ConCommand t_slash("/t_slash", RecordCall);
ConCommand t_run("t_run", RunFile);

namespace fs = std::filesystem;

// Each test runs in a fresh folder that is the root of the virtual file
// system's loose files.
class CommandFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_calls.clear();
        m_previous = fs::current_path();
        char pattern[] = "/tmp/vask_cmdfile_XXXXXX";
        // mkdtemp writes the final name over the six X characters, so the pattern has to be a
        // writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        Enter(m_root);
    }

    void TearDown() override
    {
        // The file system is shut down and the working folder left before the folder is deleted.
        // With the error code passed in, a failed removal does not throw out of the teardown.
        Vask::VFS_Shutdown();
        fs::current_path(m_previous);
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    static void Enter(const fs::path& folder)
    {
        // The root follows the working folder at the time of VFS_Init, so a change of folder needs
        // a shutdown first and a new start after it.
        Vask::VFS_Shutdown();
        fs::current_path(folder);
        ASSERT_TRUE(Vask::VFS_Init());
    }

    void Write(const char* name, const std::string& bytes)
    {
        // Binary mode keeps the bytes as given; the tests depend on exact carriage returns and
        // line feeds. The stream closes on return, so the file is complete before it is run.
        std::ofstream file(m_root / name, std::ios::binary);
        file << bytes;
    }

    static std::vector<std::vector<std::string>> CalledWords()
    {
        std::vector<std::vector<std::string>> words;
        for (const Call& call : g_calls)
            words.push_back(call.words);
        return words;
    }

    fs::path m_previous;
    fs::path m_root;
};

using CommandLines = std::vector<std::vector<std::string>>;

TEST_F(CommandFileTest, CommentsAndBlankLinesAreSkipped)
{
    VaskTest::LogCapture log;
    // One slash can begin a command name, two begin a comment. Tabs before a command are taken off
    // before the line is parsed, since the parser itself would treat a tab as part of the word.
    Write("commands.vask",
          "t_file one\r\n"
          "\r\n"
          "    \r\n"
          "\t\r\n"
          "; comment\r\n"
          "   ;indented comment\r\n"
          "// comment\r\n"
          "  //indented comment\r\n"
          "/t_slash a single slash runs\r\n"
          "\t t_file  indented \"quoted text\"\r\n"
          "T_FILE last without line end");
    Vask::ExecFile("commands.vask", nullptr);
    CommandLines expected = {{"t_file", "one"},
                      {"/t_slash", "a", "single", "slash", "runs"},
                      {"t_file", "indented", "\"quoted text\""},
                      {"T_FILE", "last", "without", "line", "end"}};
    EXPECT_EQ(CalledWords(), expected);
    for (const Call& call : g_calls)
        EXPECT_EQ(call.output, &log);  // no sink given: the main log
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CommandFileTest, LineEndsAreReadAsTwoCharactersAfterACarriageReturn)
{
    // With two carriage returns in a row, the second is the character stepped over, so it does not
    // begin a line. The last line of that row has no end and runs all the same.
    const struct {
        const char* name;
        std::string bytes;
        CommandLines calls;
    } cases[] = {
        // A line feed alone does not end a line.
        {"lf.vask", "t_file a\nt_file b\n", {{"t_file", "a\nt_file", "b\n"}}},
        // The character after a carriage return is stepped over, whatever it is.
        {"cr.vask", "t_file a\rXt_file b\r", {{"t_file", "a"}, {"t_file", "b"}}},
        {"crcr.vask", "t_file a\r\rt_file b", {{"t_file", "a"}, {"t_file", "b"}}},
        {"empty.vask", "", {}},
        {"only-ends.vask", "\r\n\r\n\r\n", {}},
    };
    for (const auto& c : cases) {
        g_calls.clear();
        Write(c.name, c.bytes);
        Vask::ExecFile(c.name, nullptr);
        EXPECT_EQ(CalledWords(), c.calls) << c.name;
    }
}

TEST_F(CommandFileTest, LinesLongerThan255CharactersAreCut)
{
    VaskTest::LogCapture log;
    // The command word and its blank take 7 characters, and 7 + 248 = 255.
    const std::string fits = "t_file " + std::string(248, 'a');  // 255 characters
    Write("exact.vask", fits + "\r\nt_file next\r\n");
    Vask::ExecFile("exact.vask", nullptr);
    EXPECT_EQ(CalledWords(), (CommandLines{{"t_file", std::string(248, 'a')}, {"t_file", "next"}}));
    EXPECT_TRUE(log.lines.empty());

    // The two characters after the cut are skipped and the rest is read as a
    // line of its own.
    g_calls.clear();
    // X and Y stand where a line end would be and are lost, so reading goes on exactly at "t_file
    // tail".
    Write("long.vask", fits + "XYt_file tail\r\nt_file next\r\n");
    Vask::ExecFile("long.vask", nullptr);
    EXPECT_EQ(CalledWords(), (CommandLines{{"t_file", std::string(248, 'a')},
                                    {"t_file", "tail"},
                                    {"t_file", "next"}}));
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "WARNING: Command file <long.vask> has a line longer than 255 characters, cut"}));
}

TEST_F(CommandFileTest, OutputGoesToTheGivenSink)
{
    VaskTest::RecordingSink output;
    // The second call comes from the inner file, so its sink shows that the nested run was handed
    // the same one.
    Write("sink.vask", "t_file x\r\nt_run inner.vask\r\n");
    Write("inner.vask", "t_file y\r\n");
    Vask::ExecFile("sink.vask", &output);
    ASSERT_EQ(CalledWords(), (CommandLines{{"t_file", "x"}, {"t_file", "y"}}));
    EXPECT_EQ(g_calls[0].output, &output);
    EXPECT_EQ(g_calls[1].output, &output);
}

TEST_F(CommandFileTest, MissingFileDoesNothingSilently)
{
    VaskTest::LogCapture log;
    Vask::ExecFile("missing.vask", nullptr);
    Vask::ExecFile(nullptr, nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(CommandFileTest, AFileThatRunsItselfStopsAfter16Levels)
{
    VaskTest::LogCapture log;
    // Each level calls "x" and then starts the next. At level 16 the nested run is refused with
    // one warning, but the line after it still runs, and so do those of the 15 levels above. That
    // makes 16 calls with "x" followed by 16 with "after".
    Write("self.vask", "t_file x\r\nt_run self.vask\r\nt_file after\r\n");
    Vask::ExecFile("self.vask", nullptr);
    ASSERT_EQ(g_calls.size(), 32u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(g_calls[i].words[1], "x");
    for (size_t i = 16; i < 32; ++i)
        EXPECT_EQ(g_calls[i].words[1], "after");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "WARNING: Command file <self.vask> not run: files nested deeper than 16 levels");
}

TEST_F(CommandFileTest, CheckedInCommandFileKeepsItsCrLfLineEnds)
{
    // The teardown deletes m_root, not the current folder, so the checked-in data stays.
    Enter(VASK_TEST_DATA_DIR);
    // The backslash has to work as a folder separator here. If the file's line ends were turned
    // into bare line feeds, its lines would run together into one call.
    Vask::ExecFile("Console\\Startup.vask", nullptr);
    CommandLines expected = {{"t_file", "video", "\"intro.ogv\""},
                      {"/t_slash", "runs"},
                      {"t_file", "last"}};
    EXPECT_EQ(CalledWords(), expected);
}

}  // namespace
