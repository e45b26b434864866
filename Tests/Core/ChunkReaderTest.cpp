/*
 * Exercises a chunk held in memory: a header of tag and size, a payload and a cursor moving
 * through it. A chunk either owns a copy made by Create or views bytes in place through Attach.
 * The tests follow the cursor through reads, seeks and tokens, walk nested children, and feed in
 * sizes that do not fit, expecting a refusal and a log line.
 */
#include "Core/ChunkReader.h"
#include "Core/FourCC.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using VaskTest::U32;

// Nesting works by passing the result as another chunk's payload: a LEAF with "xy" takes 8 + 2 =
// 10 bytes, and that becomes the size of the chunk around it.
std::string Chunk(const char* tag, const std::string& payload)
{
    return U32(Vask::MakeFourCC(tag)) + U32(static_cast<uint32_t>(payload.size())) + payload;
}

// A chunk viewed in place over a copy of the bytes.
struct Block {
    // Attach copies nothing, so the block must outlive the chunks that view it; the tests declare
    // it before them.
    explicit Block(const std::string& bytes) : bytes(bytes) {}
    std::string bytes;
    void* data() { return bytes.data(); }
};

TEST(MemoryChunk, CreateCopiesPayloadAndReadClampsToEnd)
{
    Vask::MemoryChunk chunk;
    EXPECT_EQ(chunk.GetId(), 0u);
    ASSERT_TRUE(chunk.Create(Vask::MakeFourCC("DATA"), 6, "abcdef"));
    EXPECT_TRUE(chunk.IsOwned());
    EXPECT_EQ(chunk.GetId(), Vask::MakeFourCC("DATA"));
    EXPECT_EQ(chunk.GetSize(), 6);
    EXPECT_EQ(chunk.GetCursor(), chunk.GetData());

    char out[8] = {};
    EXPECT_EQ(chunk.Read(out, 4), 4u);
    EXPECT_EQ(std::string(out, 4), "abcd");
    EXPECT_EQ(chunk.Read(out, 10), 2u);  // what is left
    EXPECT_EQ(std::string(out, 2), "ef");
    EXPECT_EQ(chunk.Read(out, 1), 0u);
    EXPECT_TRUE(chunk.IsEnd());

    chunk.Free();
    EXPECT_EQ(chunk.GetData(), nullptr);
    EXPECT_EQ(chunk.GetId(), 0u);
    EXPECT_EQ(chunk.Read(out, 1), 0u);
}

TEST(MemoryChunk, SeekAndSkipStayInsideThePayload)
{
    Vask::MemoryChunk chunk;
    ASSERT_TRUE(chunk.Create(1, 10, nullptr));
    uint8_t* data = chunk.GetData();

    EXPECT_EQ(chunk.Seek(4), 4u);
    EXPECT_EQ(chunk.GetCursor(), data + 4);
    // The return value is the requested position even when the move is refused, so it does not
    // show whether the cursor moved.
    EXPECT_EQ(chunk.Seek(11), 11u);  // beyond the size: the cursor stays
    EXPECT_EQ(chunk.GetCursor(), data + 4);
    EXPECT_EQ(chunk.Seek(10), 10u);
    EXPECT_TRUE(chunk.IsEnd());

    chunk.Seek(4);
    chunk.Skip(-4);
    EXPECT_EQ(chunk.GetCursor(), data);
    chunk.Skip(3);
    // From 3, a step of -4 would land at -1. That goes to the end, not to the start, so IsEnd then
    // stops a reading loop.
    chunk.Skip(-4);  // before the start: to the end
    EXPECT_EQ(chunk.GetCursor(), data + 10);
    chunk.Seek(2);
    chunk.Skip(100);
    EXPECT_EQ(chunk.GetCursor(), data + 10);
}

TEST(MemoryChunk, ReadTokenAndSkipToken)
{
    const char text[] = "alpha,beta;gamma\0rest";
    Vask::MemoryChunk chunk;
    // The size leaves out the literal's closing zero, so "rest" has no terminator and must be
    // bounded by the chunk's size.
    ASSERT_TRUE(chunk.Create(1, sizeof(text) - 1, text));
    char out[16];

    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(chunk.ReadToken(out, 16, ",;"), 5);
    EXPECT_STREQ(out, "alpha");

    // A max below the token copies max bytes and steps max + 1.
    std::memset(out, 0, sizeof(out));
    // From "beta;" this copies "be" and steps over 3 bytes, so the "t" is lost and the next read
    // starts at "a".
    EXPECT_EQ(chunk.ReadToken(out, 2, ",;"), 2);
    EXPECT_STREQ(out, "be");
    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(chunk.ReadToken(out, 16, ",;"), 1);
    EXPECT_STREQ(out, "a");

    // The empty delimiter set reads up to the terminating zero byte.
    std::memset(out, 0, sizeof(out));
    EXPECT_EQ(chunk.ReadToken(out, 16, ""), 5);
    EXPECT_STREQ(out, "gamma");
    chunk.SkipToken(",");  // "rest" runs to the end
    EXPECT_TRUE(chunk.IsEnd());
    EXPECT_EQ(chunk.ReadToken(out, 16, ","), 0);
    EXPECT_EQ(chunk.GetCursor(), chunk.GetData() + chunk.GetSize());
}

TEST(MemoryChunk, WalksNestedChildrenInPlace)
{
    std::string inner = Chunk("LEAF", "xy");
    Block block(Chunk("ROOT", Chunk("HEAD", "1234") + Chunk("BODY", inner) + Chunk("TAIL", "")));
    Vask::MemoryChunk root;
    ASSERT_TRUE(root.Attach(block.data()));
    EXPECT_FALSE(root.IsOwned());
    EXPECT_EQ(root.GetId(), Vask::MakeFourCC("ROOT"));
    EXPECT_EQ(root.GetData(), reinterpret_cast<uint8_t*>(block.data()) + 8);

    // Offsets count from the start of the payload to the child's header: HEAD takes 8 + 4 bytes,
    // so BODY is at 12. The search leaves the cursor alone, as the walk below still begins with
    // HEAD.
    EXPECT_EQ(root.FindChild(Vask::MakeFourCC("BODY"), true), 12);
    EXPECT_EQ(root.FindChild(Vask::MakeFourCC("NONE"), true), -1);

    std::vector<std::string> seen;
    Vask::MemoryChunk child;
    while (root.NextChild(child)) {
        // Four characters and a terminator.
        char tag[5];
        seen.emplace_back(Vask::FourCCToString(child.GetId(), tag));
        if (child.GetId() == Vask::MakeFourCC("BODY")) {
            Vask::MemoryChunk leaf;
            ASSERT_TRUE(child.NextChild(leaf));
            EXPECT_EQ(leaf.GetSize(), 2);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(leaf.GetData()), 2), "xy");
            EXPECT_FALSE(child.NextChild(leaf));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"HEAD", "BODY", "TAIL"}));

    // From the cursor, a child already passed is not found.
    root.Seek(12);
    EXPECT_EQ(root.FindChild(Vask::MakeFourCC("HEAD"), false), -1);
    // BODY starts at 12 and takes 8 bytes of header and 10 of payload, which puts TAIL at 30.
    EXPECT_EQ(root.FindChild(Vask::MakeFourCC("TAIL"), false), 12 + 8 + 10);
}

TEST(MemoryChunk, IdCharsAreStoredInMemoryOrder)
{
    Vask::MemoryChunk chunk;
    chunk.SetIdChars('L', 'E', 'V', 'L');  // no header: nothing happens
    EXPECT_EQ(chunk.GetId(), 0u);
    ASSERT_TRUE(chunk.Create(0, 0, nullptr));
    chunk.SetIdChars('L', 'E', 'V', 'L');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.GetHeader()), 4), "LEVL");
    // In little-endian order the bytes 4C 45 56 4C read as 0x4C56454C. MakeFourCC puts the first
    // character in the highest byte instead, so the same four letters appear in memory as "LVEL".
    // The two setters are not interchangeable.
    EXPECT_EQ(chunk.GetId(), 0x4C56454Cu);
    chunk.SetId(Vask::MakeFourCC("LEVL"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.GetHeader()), 4), "LVEL");
}

TEST(MemoryChunk, DamagedChildrenAreRefusedWithoutReadingPastTheEnd)
{
    struct Case {
        const char* what;
        std::string payload;
        const char* log;
    };
    // A sound child comes first, so the refusal happens in mid-walk. 0xFFFFFFF8 is -8 as int32;
    // added to the 8-byte header it would advance by 0, and a signed walk would stay on the same
    // child for ever.
    const Case cases[] = {
        {"header cut short", Chunk("GOOD", "ab") + std::string("KID\0\1", 5), "ends inside a sub-chunk header"},
        {"size beyond the parent", Chunk("GOOD", "ab") + U32(Vask::MakeFourCC("KIDS")) + U32(3) + "ab",
         "overruns chunk"},
        {"size negative as int32", Chunk("GOOD", "ab") + U32(Vask::MakeFourCC("KIDS")) + U32(0xFFFFFFF8u),
         "overruns chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::LogCapture log;
        Block block(Chunk("ROOT", c.payload));
        Vask::MemoryChunk root, child;
        ASSERT_TRUE(root.Attach(block.data()));
        ASSERT_TRUE(root.NextChild(child));
        EXPECT_EQ(child.GetId(), Vask::MakeFourCC("GOOD"));
        uint8_t* cursor = root.GetCursor();
        EXPECT_FALSE(root.NextChild(child));
        EXPECT_EQ(root.GetCursor(), cursor);  // the cursor stays
        EXPECT_EQ(child.GetData(), nullptr);  // the child views nothing
        EXPECT_TRUE(log.Contains(c.log));
        // FindChild refuses as well, even in the rows where the tag itself is intact and only the
        // size is wrong.
        EXPECT_EQ(root.FindChild(Vask::MakeFourCC("KIDS"), true), -1);
    }
}

TEST(MemoryChunk, NegativeSizesAreRefused)
{
    VaskTest::LogCapture log;
    // 0x80000000 is the lowest int32. Attach has no buffer length to check against, so the sign of
    // the size is what gives it away. Each of the two refusals logs one line.
    Block block(U32(Vask::MakeFourCC("BAD ")) + U32(0x80000000u));
    Vask::MemoryChunk chunk;
    EXPECT_FALSE(chunk.Attach(block.data()));
    EXPECT_EQ(chunk.GetData(), nullptr);
    EXPECT_FALSE(chunk.Create(1, -5, nullptr));
    EXPECT_EQ(chunk.GetData(), nullptr);
    EXPECT_EQ(log.lines.size(), 2u);
}

}  // namespace
