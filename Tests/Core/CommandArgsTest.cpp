/*
 * Checks how CommandArgs splits a command line into words and how its readers turn one word into a
 * number, a truth value or copied text. Most tests are tables: a row holds a text and the expected
 * result, and a loop sends it through Parse, either directly or by way of Reader, which places the
 * text behind a command word. Word and buffer limits are constructor arguments, so small instances
 * can show the same cuts as large ones. Log lines are captured where a cut has to be reported.
 */
#include "Core/CommandArgs.h"

#include "Core/ConsoleTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using Vask::CommandArgs;

namespace {

// Goes through GetCount and GetArg, so a wrong count shows up as well as a wrong word. Quotes
// around a word are still part of it here.
std::vector<std::string> Words(const CommandArgs& args)
{
    std::vector<std::string> words;
    for (int i = 0; i < args.GetCount(); ++i)
        words.emplace_back(args.GetArg(i));
    return words;
}

struct ParseCase {
    const char* line;
    std::vector<std::string> words;
};

TEST(CommandArgs, ParseSplitsAtSpacesAndKeepsQuotes)
{
    const ParseCase cases[] = {
        {"", {}},
        {"    ", {}},
        {"listv", {"listv"}},
        {"  lead  and   trailing  ", {"lead", "and", "trailing"}},
        {"setv name \"a b\"", {"setv", "name", "\"a b\""}},
        {"bind key:F5 command 'say hi'", {"bind", "key:F5", "command", "'say hi'"}},
        {"a\tb c", {"a\tb", "c"}},  // a tab is an ordinary character
        {"x \"it's\" 'say \"hi\"'", {"x", "\"it's\"", "'say \"hi\"'"}},
        {"\"unterminated quote runs on", {"\"unterminated quote runs on"}},
        {"'\"' '", {"'\"'", "'"}},
        {"\"\" end", {"\"\"", "end"}},
        {"\"ends at the line's end\"", {"\"ends at the line's end\""}},
        // The character after a closing quote ends the word, whatever it is.
        {"\"a b\"c d", {"\"a b\"", "d"}},
        // A quote inside a word is an ordinary character.
        {"ab\"c d\"", {"ab\"c", "d\""}},
        {"cmd \r\n", {"cmd", "\r\n"}},
    };
    // One instance parses every row in turn, so words left over from an earlier line would make a
    // later row fail.
    CommandArgs args(32, 1024);
    for (const ParseCase& c : cases) {
        args.Parse(c.line);
        EXPECT_EQ(Words(args), c.words) << "line: " << c.line;
    }
    args.Parse("one two");
    // A null line still counts as a new line: it clears the two words parsed just before.
    args.Parse(nullptr);
    EXPECT_EQ(args.GetCount(), 0);
}

// One line parsed by an instance with its own limits. The buffer size includes the terminator, so
// 1024 leaves room for 1023 characters.
struct LimitCase {
    int32_t maxArgs;
    int32_t bufferSize;
    std::string line;
    std::vector<std::string> words;
    const char* warning;  // null: nothing is logged
};

// Numbered(3) gives "w0 w1 w2" with no blank at the end, so a row that needs trailing blanks has
// to add them itself.
std::string Numbered(int count)
{
    std::string line;
    for (int i = 0; i < count; ++i)
        line += (i ? " w" : "w") + std::to_string(i);
    return line;
}

std::vector<std::string> NumberedWords(int count)
{
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i)
        words.push_back("w" + std::to_string(i));
    return words;
}

TEST(CommandArgs, WordsAndCharactersBeyondTheLimitsAreDroppedWithALogLine)
{
    // With "x " in front this makes 2 + 1021 = 1023 characters, which exactly fills a buffer of
    // 1024. One more letter is cut.
    const std::string longWord(1021, 'a');
    const LimitCase cases[] = {
        {32, 1024, Numbered(32), NumberedWords(32), nullptr},
        {32, 1024, Numbered(33), NumberedWords(32),
         "WARNING: Command line has more than 32 words, the rest is ignored"},
        {32, 1024, Numbered(200), NumberedWords(32),
         "WARNING: Command line has more than 32 words, the rest is ignored"},
        // 32 words followed only by blanks is not too many.
        {32, 1024, Numbered(32) + "    ", NumberedWords(32), nullptr},
        {32, 1024, "x " + longWord, {"x", longWord}, nullptr},  // 1,023 characters
        {32, 1024, "x " + longWord + "b", {"x", longWord},
         "WARNING: Command line longer than 1023 characters cut"},
        {32, 1024, std::string(5000, 'q'), {std::string(1023, 'q')},
         "WARNING: Command line longer than 1023 characters cut"},
        {32, 1024, "x \"" + std::string(1100, 'z') + "\"", {"x", "\"" + std::string(1020, 'z')},
         "WARNING: Command line longer than 1023 characters cut"},
        // The smaller instances of the shader-effect parser.
        {16, 512, Numbered(17), NumberedWords(16),
         "WARNING: Command line has more than 16 words, the rest is ignored"},
        {2, 8, "abc def", {"abc", "def"}, nullptr},
        {2, 8, "abc defg", {"abc", "def"}, "WARNING: Command line longer than 7 characters cut"},
    };
    for (const LimitCase& c : cases) {
        // A capture for each row keeps the warnings of one row out of the comparison for the next.
        VaskTest::LogCapture log;
        CommandArgs args(c.maxArgs, c.bufferSize);
        args.Parse(c.line.c_str());
        EXPECT_EQ(Words(args), c.words) << "line of " << c.line.size();
        std::vector<std::string> expected;
        if (c.warning)
            expected.push_back(c.warning);
        EXPECT_EQ(log.lines, expected) << "line of " << c.line.size();
    }

    // Too many words and too long at once: both lines.
    VaskTest::LogCapture log;
    CommandArgs args(2, 8);
    // The nine characters are cut to seven, "a b c d". That still holds four words for two places,
    // so both limits are hit by one line.
    args.Parse("a b c d e");
    EXPECT_EQ(Words(args), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(CommandArgs, ArgumentsOutsideTheCountReadAsEmpty)
{
    CommandArgs args(4, 64);
    args.Parse("a b c d");
    // The short line follows a longer one on purpose: the count drops from four to one, and the
    // words behind it must no longer be readable.
    args.Parse("getv");
    EXPECT_STREQ(args.GetArg(0), "getv");
    EXPECT_STREQ(args.GetArg(1), "");  // not the "b" of the line before
    EXPECT_STREQ(args.GetArg(-1), "");
    EXPECT_STREQ(args.GetArg(1000), "");
    char buffer[8];
    // For a missing argument the value readers give zero or false, while the two that copy text
    // return null. Callers of the first kind cannot tell a missing argument from a real zero.
    EXPECT_EQ(args.GetInt(1), 0);
    EXPECT_FALSE(args.GetBool(4));
    EXPECT_EQ(args.GetFloat(-3), 0.0f);
    EXPECT_EQ(args.GetWord(1, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(args.GetQuoted(99, buffer, sizeof buffer), nullptr);
}

// Each reader gets the argument text alone, as argument 1 of "cmd".
class Reader {
public:
    explicit Reader(const std::string& text) : m_args(4, 1024)
    {
        // The line is kept in a member so that the text lives as long as the arguments parsed from
        // it.
        m_line = "cmd " + text;
        m_args.Parse(m_line.c_str());
    }
    const CommandArgs* operator->() const { return &m_args; }

private:
    std::string m_line;
    CommandArgs m_args;
};

TEST(CommandArgs, GetIntReadsDecimalOrHexadecimal)
{
    // Hexadecimal may use all 32 bits, so 0xffffffff comes back as -1, while a decimal number out
    // of range is held at the nearest limit. A quote belongs to the word and stops the reading at
    // its first character, hence 0 for a quoted 3.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"42", 42}, {"-7", -7}, {"0x1f", 31}, {"0X1F", 31}, {"0xffffffff", -1},
        {"x5", 0},  // the letter x first: decimal, nothing read
        {"1x5", 1}, {"12abc", 12}, {"abc", 0}, {"\"3\"", 0},
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reader(c.text)->GetInt(1), c.value) << c.text;
    // The line is then "cmd " with a single word, so argument 1 does not exist.
    EXPECT_EQ(Reader("")->GetInt(1), 0);
}

TEST(CommandArgs, GetBoolIsTrueForALeadingOneOrTheWordTrue)
{
    // This is no test for a number other than zero: "10" is true for its first character and "2"
    // is false. The word has to match as a whole, so both "tru" and "truely" fail.
    const struct {
        const char* text;
        bool value;
    } cases[] = {
        {"1", true}, {"10", true}, {"true", true}, {"TRUE", true}, {"tRuE", true},
        {"\tTRUE", true},  // leading blanks are skipped
        {"0", false}, {"yes", false}, {"truely", false}, {"tru", false}, {"\"true\"", false},
        {"2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reader(c.text)->GetBool(1), c.value) << c.text;
}

TEST(CommandArgs, GetFloatIsZeroForNoNumber)
{
    // Reading stops at the first character that cannot continue the number, and what was read up
    // to there counts, as in "3.25xyz".
    const struct {
        const char* text;
        float value;
    } cases[] = {
        {"1.5", 1.5f}, {"-90", -90.0f}, {"0.000015", 0.000015f}, {"3.25xyz", 3.25f},
        {"abc", 0.0f}, {"\"2\"", 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reader(c.text)->GetFloat(1), c.value) << c.text;
}

TEST(CommandArgs, GetQuotedCopiesTheTextBetweenMatchingQuotes)
{
    const struct {
        const char* text;
        int32_t size;
        const char* result;  // null: the reader fails
    } cases[] = {
        {"\"a b\"", 8, "a b"},
        {"'scripts\\my file.vask'", 64, "scripts\\my file.vask"},
        {"\"\"", 1, ""},
        {"\"it's\"", 8, "it's"},
        {"'say \"hi\"'", 16, "say \"hi\""},
        {"\"1234567\"", 8, "1234567"},  // 7 characters fit in 8
        {"\"12345678\"", 8, nullptr},   // 8 do not
        {"plain", 16, nullptr},
        {"\"unterminated", 16, nullptr},
        {"\"mixed'", 16, nullptr},
    };
    for (const auto& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        // The Reader is a temporary and gone after this statement. The result can still be used
        // because it points into the local buffer.
        char* result = Reader(c.text)->GetQuoted(1, buffer, c.size);
        if (c.result) {
            ASSERT_EQ(result, buffer) << c.text;
            EXPECT_STREQ(result, c.result);
        } else {
            EXPECT_EQ(result, nullptr) << c.text;
            // The fill character just past the given size must survive a failed copy. This index
            // is why a failing row needs a size below 64.
            EXPECT_EQ(buffer[c.size], '#') << c.text;
        }
    }
}

TEST(CommandArgs, GetWordStopsAtBlanksControlCharactersAndHighBytes)
{
    // A byte of 0x80 or more ends the word just as a tab does, while 0x7F is kept. If nothing
    // stands before the stopping byte, the result is null and not an empty string.
    const struct {
        const char* text;
        int32_t size;
        const char* result;
    } cases[] = {
        {"keyboard:F5", 128, "keyboard:F5"},
        {"\"quoted", 16, "\"quoted"},
        {"ab\tcd", 16, "ab"},
        {"caf\xC3\xA9", 16, "caf"},
        {"\xC3\xA9t\xC3\xA9", 16, nullptr},
        {"~!{}\x7F", 16, "~!{}\x7F"},
        {"1234567", 8, "1234567"},
        {"12345678", 8, nullptr},
        {"\"\"", 2, nullptr},  // two characters need three
    };
    for (const auto& c : cases) {
        char buffer[128];
        char* result = Reader(c.text)->GetWord(1, buffer, c.size);
        if (c.result) {
            ASSERT_EQ(result, buffer) << c.text;
            EXPECT_STREQ(result, c.result);
        } else {
            EXPECT_EQ(result, nullptr) << c.text;
        }
    }
    // Three ways to fail: no such argument, no buffer, and a size that leaves no room even for the
    // terminator.
    char buffer[4];
    EXPECT_EQ(Reader("")->GetWord(1, buffer, 4), nullptr);
    EXPECT_EQ(Reader("abc")->GetWord(1, nullptr, 4), nullptr);
    EXPECT_EQ(Reader("abc")->GetWord(1, buffer, 0), nullptr);
}

}  // namespace
