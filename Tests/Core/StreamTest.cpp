/*
 * Checks the chunked binary stream from both sides. WriteSample produces a stream with the writer
 * and SampleBytes builds the same bytes by hand; the readers get hand-made bytes too, so an error
 * shared by writer and reader cannot hide. A chunk is a tag, a 32-bit payload size and the
 * payload, which may hold further chunks. The StreamRead tests run once on a plain file and once
 * through the virtual file system. The map of loaded pointers is tested at the end.
 */
#include "Core/FourCC.h"
#include "Core/Stream.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using VaskTest::U32;

const uint32_t SAVE = Vask::MakeFourCC("SAVE");
const uint32_t INNR = Vask::MakeFourCC("INNR");
const uint32_t NEXT = Vask::MakeFourCC("NEXT");

// The size counts the payload alone, not the 8 header bytes: a chunk holding raw has size 3 and
// takes 11 bytes.
std::string Chunk(uint32_t tag, const std::string& payload)
{
    return U32(tag) + U32(static_cast<uint32_t>(payload.size())) + payload;
}

// The stored length includes the terminator, which the caller must supply: hello has length 6, and
// the empty string has length 1 and a single zero byte.
std::string StringRecord(const std::string& textWithTerminator)
{
    return U32(static_cast<uint32_t>(textWithTerminator.size())) + textWithTerminator;
}

// Writes the sample stream used by the round trips.
void WriteSample(Vask::StreamWriter& writer, const std::string& longText)
{
    writer.BeginChunk(SAVE);
    EXPECT_TRUE(writer.WriteInt32(-5));
    EXPECT_TRUE(writer.WriteUInt32(0xDEADBEEFu));
    EXPECT_TRUE(writer.WriteInt16(-2));
    EXPECT_TRUE(writer.WriteFloat(1.5f));
    EXPECT_TRUE(writer.WriteInt8(-7));
    EXPECT_TRUE(writer.WriteBool(true));
    EXPECT_TRUE(writer.WriteString("hello"));
    EXPECT_TRUE(writer.WriteString(""));
    // Opened between two strings of SAVE, so the outer size must take in the inner header and
    // payload. EndChunk names no tag and closes the chunk opened last.
    writer.BeginChunk(INNR);
    EXPECT_TRUE(writer.Write("raw", 3));
    // Writing zero bytes succeeds even from a null pointer and leaves no trace in the expected
    // bytes.
    EXPECT_TRUE(writer.Write(nullptr, 0));
    EXPECT_TRUE(writer.EndChunk());
    EXPECT_TRUE(writer.WriteString(longText.c_str()));
    EXPECT_TRUE(writer.EndChunk());
    writer.BeginChunk(NEXT);
    EXPECT_TRUE(writer.WriteBool(false));
    EXPECT_TRUE(writer.EndChunk());
}

// The bytes WriteSample must give, made by hand.
std::string SampleBytes(const std::string& longText)
{
    // Values are stored low byte first, so -2 in 16 bits becomes FE FF.
    std::string payload = U32(static_cast<uint32_t>(-5)) + U32(0xDEADBEEFu) + std::string("\xFE\xFF", 2);
    float half = 1.5f;
    payload += std::string(reinterpret_cast<const char*>(&half), 4);
    payload += std::string("\xF9\x01", 2);
    // The count of 6 takes in the zero byte that ends the literal.
    payload += StringRecord(std::string("hello", 6)) + StringRecord(std::string(1, '\0'));
    payload += Chunk(INNR, "raw");
    payload += StringRecord(longText + '\0');
    return Chunk(SAVE, payload) + Chunk(NEXT, std::string(1, '\0'));
}

class StreamFile : public testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }
    std::string path = VaskTest::ScratchPath("stream.bin");
};

TEST_F(StreamFile, WriterBackPatchesNestedSizes)
{
    std::string longText(999, 'q');
    {
        // WriteSample does not close the writer, so its destructor at the end of this block must
        // complete the file before it is read back.
        std::unique_ptr<Vask::StreamWriter> writer(Vask::CreateStreamWriter(Vask::STREAM_KIND_FILE, path.c_str()));
        ASSERT_NE(writer, nullptr);
        WriteSample(*writer, longText);
    }
    std::string bytes = VaskTest::ReadBytes(path);
    EXPECT_EQ(bytes, SampleBytes(longText));
    // The tag's number is stored low byte first, which turns its letters around in the file.
    EXPECT_EQ(bytes.substr(0, 4), "EVAS");  // the first character is the top byte
}

TEST_F(StreamFile, LargeChunksArePatchedAfterTheirHeaderReachedTheFile)
{
    // Far more payload than the writer holds in memory, in small and large
    // pieces, so that both size words must be written back into the file.
    std::string piece(1000, 'p');
    std::string large(100000, 'L');
    std::string payload;
    {
        Vask::FileStreamWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        writer.BeginChunk(SAVE);
        writer.BeginChunk(INNR);
        for (int i = 0; i < 80; ++i) {
            ASSERT_TRUE(writer.Write(piece.data(), static_cast<int32_t>(piece.size())));
            payload += piece;
        }
        ASSERT_TRUE(writer.Write(large.data(), static_cast<int32_t>(large.size())));
        payload += large;
        EXPECT_TRUE(writer.EndChunk());
        EXPECT_TRUE(writer.WriteInt8(5));
        EXPECT_TRUE(writer.EndChunk());
        EXPECT_TRUE(writer.Close());
    }
    // INNR holds 80 * 1000 + 100000 = 180000 bytes. SAVE holds those, the 8 bytes of the inner
    // header and the one byte written after it, 180009 in all. Neither size is known before its
    // EndChunk.
    EXPECT_EQ(VaskTest::ReadBytes(path), Chunk(SAVE, Chunk(INNR, payload) + "\5"));
}

TEST_F(StreamFile, WriterWithoutOpenChunkOrTextChangesNothing)
{
    Vask::FileStreamWriter writer;
    EXPECT_FALSE(writer.WriteInt32(1));  // no file yet
    EXPECT_FALSE(writer.EndChunk());
    ASSERT_TRUE(writer.Open(path.c_str()));
    EXPECT_FALSE(writer.EndChunk());
    // Refused calls must leave no bytes behind: the file ends up with just the 8 header bytes of
    // SAVE.
    EXPECT_FALSE(writer.WriteString(nullptr));
    EXPECT_FALSE(writer.Write("x", -1));
    writer.BeginChunk(SAVE);
    EXPECT_TRUE(writer.Close());  // left open: the size keeps its placeholder
    EXPECT_EQ(VaskTest::ReadBytes(path), U32(SAVE) + U32(0));
}

TEST(StreamWriter, FailedWritesAreReported)
{
    VaskTest::LogCapture log;
    Vask::FileStreamWriter writer;
    // This Linux device opens normally but fails each write that reaches it. The 8 header bytes
    // and the 4 of the value fit into the buffer, so the error first shows when Close flushes
    // them.
    ASSERT_TRUE(writer.Open("/dev/full"));
    writer.BeginChunk(SAVE);
    EXPECT_TRUE(writer.WriteInt32(1));  // still in the file's buffer
    EXPECT_FALSE(writer.Close());
    EXPECT_TRUE(log.Contains("Failed to write </dev/full>"));

    // A failed Close does not keep the writer from being opened again. One MiB is more than the
    // buffer holds, so this time Write itself meets the error.
    ASSERT_TRUE(writer.Open("/dev/full"));
    std::string big(1 << 20, 'x');
    EXPECT_FALSE(writer.Write(big.data(), static_cast<int32_t>(big.size())));
    EXPECT_FALSE(writer.Close());
}

TEST_F(StreamFile, ChunkSizeLimit)
{
    // Sparse files large enough to hold the chunks. The limit is checked by
    // the code both readers share; the plain file keeps this test cheap.
    for (uint32_t size : {Vask::STREAM_MAX_CHUNK_SIZE, Vask::STREAM_MAX_CHUNK_SIZE + 1}) {
        SCOPED_TRACE(size);
        VaskTest::LogCapture log;
        VaskTest::WriteBytes(path, U32(SAVE) + U32(size));
        // Room for the 8 header bytes and the payload, made without writing the payload. The ull
        // makes the sum 64 bits wide, so it cannot wrap.
        std::filesystem::resize_file(path, 8ull + size);
        std::unique_ptr<Vask::StreamReader> reader(Vask::CreateStreamReader(Vask::STREAM_KIND_FILE, path.c_str()));
        ASSERT_NE(reader, nullptr);
        bool accepted = reader->BeginChunk();
        // A payload of exactly the limit is accepted, one byte more is refused.
        EXPECT_EQ(accepted, size <= Vask::STREAM_MAX_CHUNK_SIZE);
        if (accepted) {
            EXPECT_EQ(reader->ChunkSize(), size);
            EXPECT_TRUE(reader->EndChunk());
            EXPECT_FALSE(reader->BeginChunk());
        } else {
            EXPECT_TRUE(log.Contains("above the limit"));
            EXPECT_EQ(reader->ChunkTag(), 0u);
        }
    }
}

TEST(StreamFactories, KindsAndMissingFiles)
{
    VaskTest::VfsFolder folder;
    std::string missing = folder.Path("no-such-dir/file.bin");
    // The path lies in the scratch area, so the null answers the kind and not a missing folder as
    // in the lines below.
    EXPECT_EQ(Vask::CreateStreamWriter(1, VaskTest::ScratchPath("x").c_str()), nullptr);
    EXPECT_EQ(Vask::CreateStreamWriter(Vask::STREAM_KIND_FILE, missing.c_str()), nullptr);
    EXPECT_EQ(Vask::CreateStreamReader(Vask::STREAM_KIND_FILE, missing.c_str()), nullptr);
    EXPECT_EQ(Vask::CreateStreamReader(Vask::STREAM_KIND_VFS, missing.c_str()), nullptr);
    EXPECT_EQ(Vask::CreateStreamReader(2, missing.c_str()), nullptr);
}

// The readers are checked on a plain file and through the virtual file system.
class StreamRead : public testing::TestWithParam<int32_t> {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a folder
    // that is not ready.
    void SetUp() override { ASSERT_TRUE(folder.IsReady()); }
    std::unique_ptr<Vask::StreamReader> Open(const std::string& bytes)
    {
        VaskTest::WriteBytes(path, bytes);
        return std::unique_ptr<Vask::StreamReader>(Vask::CreateStreamReader(GetParam(), path.c_str()));
    }
    // Must stay before path, which is made from it: members are initialised in the order of
    // declaration.
    VaskTest::VfsFolder folder;
    std::string path = folder.Path("read.bin");
};

TEST_P(StreamRead, ReadsBackTheSampleStream)
{
    std::string longText(999, 'q');
    auto reader = Open(SampleBytes(longText));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->AtChunkEnd());  // none open
    EXPECT_EQ(reader->ChunkTag(), 0u);

    ASSERT_TRUE(reader->BeginChunk());
    EXPECT_EQ(reader->ChunkTag(), SAVE);
    EXPECT_FALSE(reader->AtChunkEnd());
    bool ok = false;
    EXPECT_EQ(reader->ReadInt32(&ok), -5);
    EXPECT_TRUE(ok);
    uint32_t u = 0;
    EXPECT_TRUE(reader->ReadUInt32(u));
    EXPECT_EQ(u, 0xDEADBEEFu);
    int16_t s = 0;
    EXPECT_TRUE(reader->ReadInt16(s));
    EXPECT_EQ(s, -2);
    EXPECT_EQ(reader->ReadFloat(), 1.5f);
    int8_t b = 0;
    EXPECT_TRUE(reader->ReadInt8(b));
    EXPECT_EQ(b, -7);
    EXPECT_TRUE(reader->ReadBool());
    Vask::String text;
    EXPECT_TRUE(reader->ReadString(text));
    EXPECT_STREQ(text.c_str(), "hello");
    EXPECT_STREQ(reader->ReadString(&ok).c_str(), "");
    EXPECT_TRUE(ok);

    ASSERT_TRUE(reader->BeginChunk());
    EXPECT_EQ(reader->ChunkTag(), INNR);
    EXPECT_EQ(reader->ChunkSize(), 3u);
    char raw[3];
    EXPECT_TRUE(reader->Read(raw, 3));
    EXPECT_TRUE(reader->AtChunkEnd());
    EXPECT_TRUE(reader->EndChunk());
    // With INNR closed, SAVE is the current chunk again and reading goes on right behind the inner
    // one.
    EXPECT_EQ(reader->ChunkTag(), SAVE);

    Vask::String longRead = reader->ReadString(&ok);
    EXPECT_TRUE(ok);
    // The length leaves out the terminator, while the length stored in the stream is 1000.
    EXPECT_EQ(longRead.Length(), 999);
    EXPECT_EQ(std::string(longRead.c_str()), longText);
    EXPECT_TRUE(reader->AtChunkEnd());
    EXPECT_TRUE(reader->EndChunk());

    ASSERT_TRUE(reader->BeginChunk());
    EXPECT_EQ(reader->ChunkTag(), NEXT);
    bool flag = true;
    EXPECT_TRUE(reader->ReadBool(flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(reader->EndChunk());
    EXPECT_FALSE(reader->EndChunk());  // none open
    EXPECT_FALSE(reader->BeginChunk());  // the end of the data
    // A failed read gives 0, so only ok tells it from a stored zero.
    EXPECT_EQ(reader->ReadInt32(&ok), 0);
    EXPECT_FALSE(ok);
}

TEST_P(StreamRead, EndChunkSkipsUnreadPayloadAndMovesBackAfterOverreading)
{
    // SAVE holds 12 bytes and NEXT 4; the 99 stands behind them outside any chunk.
    auto reader = Open(Chunk(SAVE, U32(1) + U32(2) + U32(3)) + Chunk(NEXT, U32(7)) + U32(99));
    ASSERT_NE(reader, nullptr);

    // The usual walk: only the first value of SAVE is understood.
    ASSERT_TRUE(reader->BeginChunk());
    EXPECT_EQ(reader->ReadInt32(), 1);
    // Only 4 of the 12 bytes were read. EndChunk skips the other 8, which lets a reader pass over
    // fields it does not know.
    EXPECT_TRUE(reader->EndChunk());
    ASSERT_TRUE(reader->BeginChunk());
    EXPECT_EQ(reader->ChunkTag(), NEXT);
    EXPECT_EQ(reader->ReadInt32(), 7);
    // ReadInt32 is not stopped by the end of the open chunk, so a caller has to ask AtChunkEnd,
    // which stays true beyond the end as well.
    EXPECT_EQ(reader->ReadInt32(), 99);  // 4 bytes beyond the chunk
    EXPECT_TRUE(reader->AtChunkEnd());
    EXPECT_TRUE(reader->EndChunk());
    EXPECT_EQ(reader->ReadInt32(), 99);  // moved back to the chunk's end
}

// A walk over the chunks of a chunk's payload that reads until no chunk
// begins stops at the payload's end: the next chunk of the stream is not
// read as one of them, and nothing is logged.
TEST_P(StreamRead, TheChunksInsideAChunkEndWhereItEnds)
{
    VaskTest::LogCapture log;
    auto reader = Open(Chunk(SAVE, Chunk(INNR, U32(1)) + Chunk(INNR, U32(2))) + Chunk(NEXT, U32(7)));
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->BeginChunk());
    std::vector<int32_t> values;
    while (reader->BeginChunk()) {
        values.push_back(reader->ReadInt32());
        EXPECT_TRUE(reader->EndChunk());
    }
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2}));
    // The BeginChunk that ended the loop opened nothing, so SAVE is still open and needs its own
    // EndChunk before NEXT can begin.
    EXPECT_EQ(reader->ChunkTag(), SAVE);
    EXPECT_TRUE(reader->EndChunk());
    ASSERT_TRUE(reader->BeginChunk());
    EXPECT_EQ(reader->ChunkTag(), NEXT);
    EXPECT_EQ(reader->ReadInt32(), 7);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_P(StreamRead, StringIntoBufferAsksForALargerBuffer)
{
    std::string text = "nineteen characters";
    ASSERT_EQ(text.size(), 19u);
    auto reader = Open(StringRecord(text + '\0'));
    ASSERT_NE(reader, nullptr);
    char small[16];
    // The 19 characters and the terminator need 20 bytes. Too small a buffer gets that number back
    // and the stream returns to the length, so the call can be repeated with a larger one. 0 means
    // success, -1 that no string could be read.
    EXPECT_EQ(reader->ReadString(small, 16), 20);
    char buffer[20];
    EXPECT_EQ(reader->ReadString(buffer, 20), 0);  // the length is read again
    EXPECT_EQ(text, buffer);
    EXPECT_EQ(reader->ReadString(buffer, 20), -1);  // nothing left
}

TEST_P(StreamRead, DamagedInputIsRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        // Reads that must all succeed before the refused one.
        int openChunks;
        enum { Begin, String, StringBuffer, Int32 } refused;
        const char* log;  // null: the refusal needs no line (plain end of data)
    };
    // A sound string body put behind a bad length, so that the length alone causes the refusal.
    const std::string good = std::string("ok\0", 3);
    // Sizes are held against the enclosing chunk and not just the file. INNR claims 5 bytes with 4
    // left in SAVE, and the string of 40 runs out of its chunk, though in both cases enough bytes
    // follow in the file.
    const Case cases[] = {
        {"header cut short", U32(SAVE) + "\1\0", 0, Case::Begin, "cut short"},
        {"header cut short inside a chunk", Chunk(SAVE, "\1\0") + Chunk(NEXT, U32(7)), 1, Case::Begin, "cut short"},
        {"size beyond the file", U32(SAVE) + U32(9) + "12345678", 0, Case::Begin, "larger than the 8 bytes left"},
        {"inner size beyond its parent", Chunk(SAVE, U32(INNR) + U32(5) + "1234") + "trailing", 1, Case::Begin,
         "larger than the 4 bytes left"},
        {"string length negative", Chunk(SAVE, U32(0xFFFFFFFFu) + good), 1, Case::String, "Damaged string"},
        {"string length zero", Chunk(SAVE, U32(0) + good), 1, Case::String, "Damaged string"},
        {"string beyond its chunk", Chunk(SAVE, U32(40) + good) + std::string(40, '\0'), 1, Case::String,
         "Damaged string"},
        {"string without terminator", Chunk(SAVE, U32(3) + "abc"), 1, Case::String, "without terminator"},
        {"buffered string negative", Chunk(SAVE, U32(0x80000000u) + good), 1, Case::StringBuffer,
         "Damaged string"},
        {"buffered string without terminator", Chunk(SAVE, U32(3) + "abc"), 1, Case::StringBuffer,
         "without terminator"},
        {"buffered string too long for the data", U32(1000000) + "abc", 0, Case::StringBuffer, "Damaged string"},
        {"int cut short", Chunk(SAVE, "ab"), 1, Case::Int32, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::LogCapture log;
        auto reader = Open(c.bytes);
        ASSERT_NE(reader, nullptr);
        for (int i = 0; i < c.openChunks; ++i)
            ASSERT_TRUE(reader->BeginChunk());
        switch (c.refused) {
        case Case::Begin:
            EXPECT_FALSE(reader->BeginChunk());
            EXPECT_EQ(reader->ChunkTag(), c.openChunks ? SAVE : 0u);  // nothing was opened
            break;
        case Case::String: {
            Vask::String text = "unchanged";
            EXPECT_FALSE(reader->ReadString(text));
            EXPECT_STREQ(text.c_str(), "unchanged");
            break;
        }
        case Case::StringBuffer: {
            char buffer[8] = "xxxxxxx";
            EXPECT_EQ(reader->ReadString(buffer, 8), -1);
            // Unlike the String form, a refused read may change the buffer. It must still end in a
            // terminator within its 8 bytes.
            EXPECT_EQ(std::strlen(buffer) < 8, true);
            break;
        }
        case Case::Int32: {
            // Starts as true, so the check passes only if the reader clears it.
            bool ok = true;
            EXPECT_EQ(reader->ReadInt32(&ok), 0);
            EXPECT_FALSE(ok);
            break;
        }
        }
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << (log.lines.empty() ? "no log line" : log.lines.back());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamRead, testing::Values(Vask::STREAM_KIND_FILE, Vask::STREAM_KIND_VFS),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             // The suffix becomes part of the test name, so it must differ for
                             // each kind and use only letters, digits and underscores.
                             return info.param == Vask::STREAM_KIND_FILE ? "PlainFile" : "Vfs";
                         });

TEST(LoadPointerMap, FirstRegistrationWins)
{
    int a = 0, b = 0;
    // The map is global: entries from an earlier test could answer for 7, and entries left behind
    // would point to locals that are gone.
    Vask::ClearLoadedPointers();
    EXPECT_EQ(Vask::FindLoadedPointer(7), nullptr);
    Vask::RegisterLoadedPointer(&a, 7);
    // Ignored, as 7 already belongs to a. This does not keep b from being registered under 8.
    Vask::RegisterLoadedPointer(&b, 7);
    Vask::RegisterLoadedPointer(&b, 8);
    EXPECT_EQ(Vask::FindLoadedPointer(7), &a);
    EXPECT_EQ(Vask::FindLoadedPointer(8), &b);
    Vask::ClearLoadedPointers();
    EXPECT_EQ(Vask::FindLoadedPointer(7), nullptr);
}

}  // namespace
