/*
 * Checks Vask::String against std::string as the model. Most cases end in ExpectText, which
 * compares text, length and the kind of storage at once. The lengths gather around two limits: 31
 * to 32 characters, where the text moves from inside the object to the heap, and 65535, where it
 * is cut. Null sources, sources inside the string's own buffer and moved-from strings are covered
 * as well.
 */
#include "Core/String.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Vask::String;

// Storage is expected from the length alone, so a string that shrinks below 32 characters must
// also have left the heap.
void ExpectText(const String& s, const std::string& text)
{
    EXPECT_EQ(std::string(s.c_str()), text);
    EXPECT_EQ(s.Length(), int(text.size()));
    EXPECT_EQ(s.IsHeap(), text.size() >= 32);
}

TEST(String, InlineUpTo31CharactersHeapFrom32)
{
    for (size_t length : {0u, 1u, 30u, 31u, 32u, 33u, 200u}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        ExpectText(String(text.c_str()), text);
        String assigned("short");
        assigned = text.c_str();
        ExpectText(assigned, text);
        String grown(std::string(40, 'y').c_str());
        grown = text.c_str();  // back from the heap when the text is short
        ExpectText(grown, text);
    }
}

TEST(String, AppendAcrossTheInlineBoundary)
{
    struct Case {
        size_t start, added;
    };
    // {10, 21} ends at exactly 31 characters and stays inline, while {31, 1} reaches 32 and must
    // move. {40, 40} grows text that is already on the heap.
    const Case cases[] = {{0, 5}, {0, 40}, {10, 21}, {31, 1}, {20, 12}, {31, 100}, {40, 1}, {40, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.added);
        const std::string start(c.start, 'a');
        const std::string added(c.added, 'b');
        String s(start.c_str());
        s += added.c_str();
        ExpectText(s, start + added);
    }
    String s("abc");
    s += static_cast<const char*>(nullptr);
    s += "";
    ExpectText(s, "abc");
}

TEST(String, NullAssignmentEmptiesTheString)
{
    for (const char* text : {"short", "a text that is well beyond thirty-two characters"}) {
        String s(text);
        s = static_cast<const char*>(nullptr);
        ExpectText(s, "");
        EXPECT_TRUE(s.IsEmpty());
    }
    ExpectText(String(static_cast<const char*>(nullptr)), "");
}

TEST(String, AppendsAndAssignsItsOwnText)
{
    for (size_t length : {1u, 15u, 16u, 31u, 40u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += char('a' + i % 26);
        String s(text.c_str());
        // The source lies in the buffer being extended. With 16 characters the result has 32, so
        // the text moves to the heap during the append and the old characters must be read before
        // they are lost.
        s += s.c_str();
        ExpectText(s, text + text);
        s += s;
        ExpectText(s, text + text + text + text);

        // The tail of its own text, inline or on the heap.
        for (size_t from : {size_t(1), length / 2}) {
            String tail(text.c_str());
            // Source and destination overlap. Length 1 with from 1 points at the terminator and
            // gives an empty string; length 40 with from 20 leaves 20 characters, which must come
            // back inline from the heap they are read from.
            tail = tail.c_str() + from;
            ExpectText(tail, text.substr(from));
        }
        String same(text.c_str());
        const String& itself = same;
        same = itself;
        same = same.c_str();
        ExpectText(same, text);
    }
}

TEST(String, CopiesAndMovesKeepTheText)
{
    const std::string longText(50, 'L');
    for (const std::string& text : {std::string("name"), longText}) {
        String original(text.c_str());
        String copy(original);
        ExpectText(copy, text);
        String moved(std::move(copy));
        ExpectText(moved, text);
        ExpectText(copy, "");  // NOLINT: a moved-from string is empty
        String target("old");
        target = std::move(moved);
        ExpectText(target, text);
        target = original;
        ExpectText(target, text);
        ExpectText(original, text);
    }
}

TEST(String, TextsBeyondTheSixteenBitLengthAreCut)
{
    const std::string huge(70000, 'h');
    String s(huge.c_str());
    ExpectText(s, huge.substr(0, 65535));
    String grown(std::string(65530, 'g').c_str());
    // 65530 + 10 would be 65540, so only the first five digits fit below the limit of 65535.
    grown += "0123456789";
    ExpectText(grown, std::string(65530, 'g') + "01234");
    grown += "more";
    EXPECT_EQ(grown.Length(), 65535);
}

}  // namespace
