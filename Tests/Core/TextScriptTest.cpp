/*
 * Checks the script parser that splits text into lines, lines into tokens, and finds named blocks
 * and keys. A successful FindKey or ReadLine sets the current line, and the token getters then
 * read from that line, so the order of calls matters. FindBlock fills a LineRange that narrows
 * later lookups, while FindNextBlock and FindNextKey advance ranges stored in the script itself.
 * The fixture tests depend on the exact line layout of Sample.vask; the others supply lines from
 * memory or write small files.
 */
#include "Core/TextScript.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The path is joined from two adjacent literals at compile time, so VASK_TEST_DATA_DIR must itself
// be a string literal.
const char* const SAMPLE = VASK_TEST_DATA_DIR "/TextScript/Sample.vask";

// Line indices in Sample.vask.
constexpr uint32_t LINE_NAME = 1;
// These indices count from zero. Adding or removing a line in the sample shifts them, and also the
// bare numbers used in the tests, such as 28 and 31.
constexpr uint32_t LINE_STONE = 6;
constexpr uint32_t LINE_STONE_END = 21;
constexpr uint32_t LINE_PLAIN_OPEN = 25;
constexpr uint32_t LINE_PLAIN_END = 27;

// Loads the sample anew for each test, so ranges and the current line never carry over. A failed
// load in SetUp keeps the test body from running.
class SampleScript : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(script.Load(SAMPLE)); }
    VaskTest::VfsFolder folder;
    Vask::TextScript script;
};

// A script over lines that the test keeps alive.
struct Lines {
    // The parameter hides the member and is empty after the move, hence this->texts. The pointers
    // aim into the strings owned by this object, so a copy of Lines would still point at the
    // strings of its source.
    explicit Lines(std::vector<std::string> texts) : texts(std::move(texts))
    {
        for (const auto& text : this->texts)
            pointers.push_back(text.c_str());
    }
    bool Into(Vask::TextScript& script) { return script.SetLines(pointers.data(), static_cast<uint32_t>(pointers.size())); }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

TEST_F(SampleScript, SplitsCrLfLinesAndFindsTopLevelKeys)
{
    EXPECT_STREQ(script.GetFileName(), SAMPLE);
    EXPECT_EQ(script.GetLineCount(), 32u);  // 31 line ends plus the empty last line
    EXPECT_STREQ(script.GetLine(2), "Width 12;");
    EXPECT_STREQ(script.GetLine(31), "");
    EXPECT_EQ(script.GetLine(32), nullptr);

    // The key inside the block is not seen from the whole script.
    ASSERT_TRUE(script.FindKey("color", nullptr));
    // After FindKey the key word is not counted, so token 0 is the first value behind it.
    EXPECT_EQ(script.GetTokenCount(), 3);
    EXPECT_EQ(script.GetTokenLine(), 4);
    EXPECT_EQ(script.GetInt(0), 1);
    EXPECT_EQ(script.GetFloat(1), 0.0f);
    EXPECT_FALSE(script.FindKey("Shine", nullptr));
    EXPECT_FALSE(script.FindKey("Texture", nullptr));
}

TEST_F(SampleScript, QuotedBracketedAndCommentedTokens)
{
    ASSERT_TRUE(script.FindKey("Name", nullptr));
    ASSERT_EQ(script.GetTokenCount(), 3);
    char buffer[16];
    EXPECT_STREQ(script.GetQuoted(0, buffer, sizeof(buffer)), "a b");
    EXPECT_STREQ(script.GetBracketed(1, buffer, sizeof(buffer)), "c d");
    EXPECT_STREQ(script.GetWord(2, buffer, sizeof(buffer)), "e");
    EXPECT_EQ(script.GetWord(3, buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(script.GetQuoted(1, buffer, sizeof(buffer)), nullptr);  // not quoted
    // "a b" needs four bytes with its terminator. A buffer that is too small gives null rather
    // than a shortened text.
    EXPECT_EQ(script.GetQuoted(0, buffer, 3), nullptr);                // does not fit

    ASSERT_TRUE(script.ReadLine(LINE_NAME));
    // ReadLine counts the key word too: the same line that gave three tokens through FindKey now
    // gives four, with "Name" as token 0.
    EXPECT_EQ(script.GetTokenCount(), 4);
    EXPECT_STREQ(script.GetWord(0, buffer, sizeof(buffer)), "Name");
    EXPECT_FALSE(script.ReadLine(script.GetLineCount()));
}

TEST_F(SampleScript, NestedBlocksAndTheirKeys)
{
    Vask::LineRange stone, plain, pass;
    char value[64];
    // Names match without regard to case, and the last argument counts matches from 1. The text
    // behind the block name goes to value, which may be null when it is not wanted.
    ASSERT_TRUE(script.FindBlock("MATERIAL", stone, value, nullptr, 1));
    EXPECT_STREQ(value, "Stone Wall");
    EXPECT_EQ(stone.first, LINE_STONE + 1);
    EXPECT_EQ(stone.end, LINE_STONE_END + 1);  // holds the closing line

    // "{" on its own line after an empty line.
    ASSERT_TRUE(script.FindBlock("Material", plain, value, nullptr, 2));
    EXPECT_STREQ(value, "Plain");
    EXPECT_EQ(plain.first, LINE_PLAIN_OPEN + 1);
    EXPECT_EQ(plain.end, LINE_PLAIN_END + 1);
    EXPECT_FALSE(script.FindBlock("Material", plain, value, nullptr, 3));
    EXPECT_EQ(script.CountBlocks("material", nullptr), 2);
    EXPECT_EQ(script.CountBlocks("Pass", nullptr), 0);  // not looking inside blocks

    ASSERT_TRUE(script.FindKey("Color", &stone));
    EXPECT_EQ(script.GetFloat(2), 0.5f);
    ASSERT_TRUE(script.FindKey("shine", &plain));
    EXPECT_EQ(script.GetInt(0), 3);

    // A key right after a closing brace is found.
    Vask::LineRange after{stone.end, script.GetLineCount()};
    ASSERT_TRUE(script.FindKey("Color", &after));
    EXPECT_EQ(script.GetInt(1), 1);

    // A lookup sees just the level directly inside its range. The same name counted 0 from the
    // whole script because both passes lie inside the stone block.
    EXPECT_EQ(script.CountBlocks("Pass", &stone), 2);
    ASSERT_TRUE(script.FindBlock("Pass", pass, nullptr, &stone, 2));
    ASSERT_TRUE(script.FindKey("Texture", &pass));
    EXPECT_TRUE(script.IsAssignment());
    // On this assignment line the quoted value is token 1, not token 0.
    EXPECT_STREQ(script.GetQuoted(1, value, sizeof(value)), "moss.dds");

    ASSERT_TRUE(script.FindBlock("Pass", pass, nullptr, &stone, 1));
    Vask::LineRange layer;
    ASSERT_TRUE(script.FindBlock("Layer", layer, value, &pass, 1));
    EXPECT_STREQ(value, "");
    ASSERT_TRUE(script.FindKey("Depth", &layer));
    EXPECT_EQ(script.GetInt(0), 1);
    // Depth belongs to the layer nested in this pass, so it is found through the range of the
    // layer but not through that of the pass.
    EXPECT_FALSE(script.FindKey("Depth", &pass));
}

TEST_F(SampleScript, NextBlockAndNextKeyWalkTheirRanges)
{
    Vask::LineRange body, range;
    // Empty ranges after loading: nothing is found until a range is set.
    EXPECT_FALSE(script.FindNextBlock("Material", body, nullptr));
    EXPECT_FALSE(script.FindNextKey("Item"));

    // Null selects the whole script. Each block found moves the start of the stored range behind
    // its closing line, which is why the range starts at 28 once both materials have been
    // returned.
    script.SetBlockRange(nullptr);
    char value[32];
    std::vector<std::string> names;
    while (script.FindNextBlock("material", body, value))
        names.emplace_back(value);
    EXPECT_EQ(names, (std::vector<std::string>{"Stone Wall", "Plain"}));
    script.GetBlockRange(range);
    EXPECT_EQ(range.first, LINE_PLAIN_END + 1);

    // Counting stops at the key line with nothing after its word.
    EXPECT_EQ(script.CountKeys("Item", nullptr), 1);
    script.GetKeyRange(range);
    EXPECT_EQ(range.end, 0u);  // left as it was

    // The end of 1000 lies beyond the script and is cut to the line count of 32.
    Vask::LineRange tail{28, 1000};
    script.SetKeyRange(&tail);
    script.GetKeyRange(range);
    EXPECT_EQ(range.end, script.GetLineCount());
    ASSERT_TRUE(script.FindNextKey("Item"));
    EXPECT_EQ(script.GetInt(0), 1);
    // False does not mean that the range is used up. The bare "Item" line fails but is still
    // consumed, so the next call reaches the "Item" behind it; a loop that stops at the first
    // false would miss that one.
    EXPECT_FALSE(script.FindNextKey("Item"));  // "Item" alone, yet passed over
    ASSERT_TRUE(script.FindNextKey("Item"));
    EXPECT_EQ(script.GetInt(0), 2);
    script.ResetKeyRange();
    EXPECT_FALSE(script.FindNextKey("Item"));
}

// No getter reports an error: a missing token or one that is not a number reads as 0 or false.
TEST(TextScript, TypedGettersAndDefaults)
{
    struct Case {
        const char* line;
        int32_t i;
        float asFloat;
        int32_t asInt;
        bool asBool;
    };
    // GetInt drops the fraction, so 2.5 reads as 2. GetBool accepts a token that begins with "1",
    // or "true" in either case when nothing but a semicolon follows it; 7 and 2.5 are therefore
    // false.
    const Case cases[] = {
        {"Key 12;", 0, 12.0f, 12, true},  // begins with "1"
        {"Key 2.5;", 0, 2.5f, 2, false},
        {"Key -3 7", 1, 7.0f, 7, false},
        {"Key true", 0, 0.0f, 0, true},
        {"Key TRUE;", 0, 0.0f, 0, true},
        {"Key true 1", 0, 0.0f, 0, false},  // the text from the token is not "true" alone
        {"Key true 1", 1, 1.0f, 1, true},
        {"Key 1.0", 0, 1.0f, 1, true},
        {"Key 0", 0, 0.0f, 0, false},
        {"Key word", 0, 0.0f, 0, false},
        {"Key 5", 1, 0.0f, 0, false},    // missing token
        {"Key 5", 300, 0.0f, 0, false},  // beyond the token table
        {"Key 5", -1, 0.0f, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " token " + std::to_string(c.i));
        // Declared before the script so that the strings are destroyed after it.
        Lines lines({c.line});
        Vask::TextScript script;
        ASSERT_TRUE(lines.Into(script));
        ASSERT_TRUE(script.FindKey("key", nullptr));
        EXPECT_EQ(script.GetFloat(c.i), c.asFloat);
        EXPECT_EQ(script.GetInt(c.i), c.asInt);
        EXPECT_EQ(script.GetBool(c.i), c.asBool);
    }
}

TEST(TextScript, WordBufferBoundaryAndUnclosedTokens)
{
    Lines lines({"Key abcd \"open <x y"});
    Vask::TextScript script;
    ASSERT_TRUE(lines.Into(script));
    ASSERT_TRUE(script.FindKey("Key", nullptr));
    ASSERT_EQ(script.GetTokenCount(), 2);  // the unclosed quote runs to the end
    char buffer[5];
    // "abcd" fills the five bytes exactly with its terminator; four bytes are one too few.
    EXPECT_STREQ(script.GetWord(0, buffer, 5), "abcd");
    EXPECT_EQ(script.GetWord(0, buffer, 4), nullptr);
    EXPECT_EQ(script.GetQuoted(1, buffer, sizeof(buffer)), nullptr);
    EXPECT_FALSE(script.IsAssignment());
}

TEST(TextScript, LineEndsAreCarriageReturns)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A line feed alone does not split, so the first file stays one line with both line feeds in
    // it. A carriage return ends the line and also swallows the next byte, which is how "B" and
    // "C" vanish in the third case.
    const Case cases[] = {
        {"line feeds only", "A 1\nB 2\n", {"A 1\nB 2\n"}},
        {"CR LF", "A 1\r\nB 2\r\n", {"A 1", "B 2", ""}},
        // The byte after a carriage return always belongs to no line.
        {"CR alone", "A 1\rB 2\rC 3", {"A 1", " 2", " 3"}},
        {"CR at the very end", "A 1\r", {"A 1", ""}},
    };
    VaskTest::VfsFolder folder;
    std::string path = folder.Path("lines.vask");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::WriteBytes(path, c.bytes);
        Vask::TextScript script;
        ASSERT_TRUE(script.Load(path.c_str()));
        ASSERT_EQ(script.GetLineCount(), c.lines.size());
        for (uint32_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(script.GetLine(i), c.lines[i]) << i;
    }
}

// A script whose loads failed must still answer queries: no lines, no keys, and 0 from the
// getters.
TEST(TextScript, MissingOrEmptyFilesFail)
{
    VaskTest::VfsFolder folder;
    std::string path = folder.Path("empty.vask");
    VaskTest::WriteBytes(path, "");
    Vask::TextScript script;
    EXPECT_FALSE(script.Load(path.c_str()));
    EXPECT_FALSE(script.Load(folder.Path("missing.vask").c_str()));
    EXPECT_EQ(script.GetLineCount(), 0u);
    EXPECT_FALSE(script.FindKey("A", nullptr));
    EXPECT_FALSE(script.ReadLine(0));
    EXPECT_EQ(script.GetInt(0), 0);
    Vask::TextScript lines;
    EXPECT_FALSE(lines.SetLines(nullptr, 3));
}

// Feeds words, token counts and names longer than the internal buffers and expects them to be cut
// or refused.
TEST(TextScript, LimitsKeepWritesInsideTheBuffers)
{
    std::string longWord(1500, 'w');
    std::string manyTokens = "Many";
    for (int i = 0; i < 300; ++i)
        manyTokens += " 7";
    std::string longValue(200, 'v');
    Lines lines({"Long " + longWord, manyTokens, "Block " + longValue + " {", "}",
                 std::string(1024, 'n') + " {", "}", std::string(1023, 'm') + " {", "}"});
    Vask::TextScript script;
    ASSERT_TRUE(lines.Into(script));

    ASSERT_TRUE(script.FindKey("Long", nullptr));
    char word[2048];
    ASSERT_NE(script.GetWord(0, word, sizeof(word)), nullptr);
    EXPECT_EQ(std::string(word).size(), Vask::TextScript::WORK_SIZE - 2);  // 1023 bytes with the blank

    ASSERT_TRUE(script.FindKey("Many", nullptr));
    // Of the 300 sevens only the first MAX_TOKENS are kept, and index 255 can still be read.
    EXPECT_EQ(script.GetTokenCount(), Vask::TextScript::MAX_TOKENS);
    EXPECT_EQ(script.GetInt(255), 7);

    ASSERT_TRUE(script.ReadLine(0));
    // Only the working copy used for tokens is cut. The stored line keeps all its 5 + 1500
    // characters.
    EXPECT_EQ(std::string(script.GetLine(0)).size(), 1505u);

    // The header value is cut to the caller's buffer.
    char value[16];
    Vask::LineRange body;
    ASSERT_TRUE(script.FindBlock("Block", body, value, nullptr, 1, sizeof(value)));
    // 15 characters and the terminator fill the 16 bytes.
    EXPECT_EQ(std::string(value), longValue.substr(0, 15));
    // A name of 1024 bytes or more makes no block header.
    EXPECT_EQ(script.CountBlocks(std::string(1024, 'n').c_str(), nullptr), 0);
    EXPECT_EQ(script.CountBlocks(std::string(1023, 'm').c_str(), nullptr), 1);
}

TEST(TextScript, HeaderValueStopsAtTheEndOfItsLine)
{
    // The bytes after a header line's end belong to no line and are never
    // taken as its value.
    const char memory[] = "Block\0Hidden\0{\0}";
    const char* table[] = {memory, memory + 13, memory + 15};
    Vask::TextScript script;
    ASSERT_TRUE(script.SetLines(table, 3));
    // Starts non-empty so that the check shows the value being cleared.
    char value[16] = "x";
    Vask::LineRange body;
    ASSERT_TRUE(script.FindBlock("block", body, value, nullptr, 1, sizeof(value)));
    EXPECT_STREQ(value, "");
    EXPECT_EQ(body.first, 2u);
    EXPECT_EQ(body.end, 3u);
}

}  // namespace
