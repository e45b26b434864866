/*
 * Writes nested chunks to a real file, compares the bytes, and reads them back through the virtual
 * file system. A chunk is a four-byte tag, a four-byte payload size and the payload, which may
 * itself hold chunks. Writing goes by handles from BeginChunk that EndChunk closes; reading is
 * sequential, so the calls must follow the order of the data. The remaining tests cover strings
 * longer than the buffer, damaged input and failed writes.
 */
#include "Core/ChunkFile.h"
#include "Core/ChunkReader.h"
#include "Core/FourCC.h"
#include "Platform/Vfs/Vfs.h"

#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using VaskTest::U32;

const uint32_t MESH = Vask::MakeFourCC("MESH");
const uint32_t VERT = Vask::MakeFourCC("VERT");
const uint32_t NAME = Vask::MakeFourCC("NAME");

class ChunkFileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.IsReady()); }
    void TearDown() override
    {
        // The fixture closes the stream that OpenRead opened. A test that closes it earlier must
        // set the pointer to null, or it would be closed twice.
        if (stream)
            Vask::VFS_CloseFile(stream);
    }
    // Opens the file for reading through the virtual file system.
    Vask::IFileStream* OpenRead(Vask::ChunkFile& file)
    {
        stream = Vask::VFS_OpenFile(path.c_str(), Vask::VFS_MODE_READ);
        file.SetStream(stream);
        return stream;
    }
    VaskTest::VfsFolder folder;
    std::string path = folder.Path("model.bin");
    Vask::IFileStream* stream = nullptr;
};

TEST_F(ChunkFileTest, WritesChunksByHandleAndReadsThemBack)
{
    Vask::ChunkFile out;
    EXPECT_EQ(out.BeginChunk(MESH), -1);  // no file
    EXPECT_FALSE(out.Write("x", 1));
    ASSERT_TRUE(out.OpenWrite(path.c_str()));

    int32_t mesh = out.BeginChunk(MESH);
    int32_t vert = out.BeginChunk(VERT);
    EXPECT_EQ(mesh, 0);
    EXPECT_EQ(vert, 1);
    const float positions[6] = {1, 2, 3, 4, 5, 6};
    // The count is in vectors, not floats: 2 vectors make 24 bytes. With three 16-bit indices the
    // VERT payload comes to 30.
    EXPECT_TRUE(out.WriteVec3Array(positions, 2));
    const int16_t indices[3] = {0, 1, -1};
    EXPECT_TRUE(out.WriteInt16Array(indices, 3));
    EXPECT_TRUE(out.EndChunk(vert));
    EXPECT_FALSE(out.EndChunk(vert));  // already closed
    int32_t name = out.BeginChunk(NAME);
    EXPECT_EQ(name, vert);  // the closed handle is reused
    EXPECT_TRUE(out.WriteString(Vask::String("crate")));
    EXPECT_TRUE(out.WriteCString(""));
    EXPECT_TRUE(out.EndChunk(name));
    EXPECT_TRUE(out.EndChunk(mesh));
    out.EndChunk(-1);  // ignored

    Vask::MemoryChunk extra;
    ASSERT_TRUE(extra.Create(NAME, 3, "abc"));
    EXPECT_TRUE(out.WriteChunk(extra));
    EXPECT_TRUE(out.Close());

    std::string vertPayload = std::string(reinterpret_cast<const char*>(positions), 24) +
                              std::string(reinterpret_cast<const char*>(indices), 6);
    // Sizes leave out a chunk's own 8-byte header but include those of its children: MESH holds 8
    // + 30 + 8 + 7 = 53 bytes. NAME has 7 because both strings keep their terminator, and no
    // padding follows an odd size.
    std::string meshPayload = U32(VERT) + U32(30) + vertPayload + U32(NAME) + U32(7) + std::string("crate\0\0", 7);
    EXPECT_EQ(VaskTest::ReadBytes(path),
              U32(MESH) + U32(static_cast<uint32_t>(meshPayload.size())) + meshPayload + U32(NAME) + U32(3) + "abc");

    Vask::ChunkFile in;
    uint32_t tag = 1, size = 1;
    in.ReadChunkHeader(tag, size);  // no stream: nothing
    EXPECT_EQ(tag, 1u);
    ASSERT_NE(OpenRead(in), nullptr);
    in.ReadChunkHeader(tag, size);
    EXPECT_EQ(tag, MESH);
    EXPECT_EQ(size, meshPayload.size());
    // ReadChunkHeader does not skip the payload, so the next call after MESH lands on its first
    // child, VERT.
    in.ReadChunkHeader(tag, size);
    EXPECT_EQ(tag, VERT);
    float readPositions[6];
    int16_t readIndices[3];
    EXPECT_TRUE(in.ReadVec3Array(readPositions, 2));
    EXPECT_TRUE(in.ReadInt16Array(readIndices, 3));
    EXPECT_EQ(readPositions[5], 6.0f);
    EXPECT_EQ(readIndices[2], -1);
    in.ReadChunkHeader(tag, size);
    Vask::String text;
    EXPECT_TRUE(in.ReadString(text));
    EXPECT_STREQ(text.c_str(), "crate");
    char buffer[4];
    EXPECT_TRUE(in.ReadCString(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "");

    // ReadChunk takes header and payload together into memory that the chunk owns. At the end of
    // the file it returns false.
    Vask::MemoryChunk chunk;
    ASSERT_TRUE(in.ReadChunk(chunk));
    EXPECT_TRUE(chunk.IsOwned());
    EXPECT_EQ(chunk.GetId(), NAME);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.GetData()), 3), "abc");
    EXPECT_FALSE(in.ReadChunk(chunk));  // the end
}

TEST_F(ChunkFileTest, CStringIsCutAtTheBuffer)
{
    VaskTest::WriteBytes(path, std::string("abcdef\0gh\0", 10));
    Vask::ChunkFile in;
    ASSERT_NE(OpenRead(in), nullptr);
    char buffer[4];
    EXPECT_TRUE(in.ReadCString(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "abc");  // max - 1 characters; the rest stays
    EXPECT_TRUE(in.ReadCString(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "def");
}

TEST_F(ChunkFileTest, DamagedInputIsRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* log;
    };
    // The first header has 5 of its 8 bytes, and the second declares 5 bytes where 4 follow.
    // 0xFFFFFFF0 is -16 as int32, which a signed comparison with the remaining bytes would let
    // through.
    const Case cases[] = {
        {"header cut short", U32(MESH) + "\1", "cut short"},
        {"size beyond the file", U32(MESH) + U32(5) + "abcd", "beyond the end of the file"},
        {"size negative as int32", U32(MESH) + U32(0xFFFFFFF0u) + "abcd", "beyond the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VaskTest::LogCapture log;
        VaskTest::WriteBytes(path, c.bytes);
        {
            Vask::ChunkFile in;
            ASSERT_NE(OpenRead(in), nullptr);
            Vask::MemoryChunk chunk;
            EXPECT_FALSE(in.ReadChunk(chunk));
            EXPECT_EQ(chunk.GetData(), nullptr);
            Vask::VFS_CloseFile(stream);
            // Reopened because ReadChunk has already consumed bytes. A bad header sets tag and
            // size to 0, whereas a file with no stream leaves them alone.
            ASSERT_NE(OpenRead(in), nullptr);
            uint32_t tag = 1, size = 1;
            in.ReadChunkHeader(tag, size);
            EXPECT_EQ(tag, 0u);
            EXPECT_EQ(size, 0u);
            Vask::VFS_CloseFile(stream);
            stream = nullptr;
        }
        EXPECT_TRUE(log.Contains(c.log));
    }

    VaskTest::LogCapture log;
    VaskTest::WriteBytes(path, "abc");
    Vask::ChunkFile in;
    ASSERT_NE(OpenRead(in), nullptr);
    // Filled with x so that a match with "abc" proves a terminator was written, although the call
    // reports failure.
    char buffer[16] = "xxxxxxxxxxxxxxx";
    EXPECT_FALSE(in.ReadCString(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(log.Contains("without terminator"));
}

TEST(ChunkFile, FailedWritesAreReported)
{
    VaskTest::LogCapture log;
    Vask::ChunkFile out;
    // On Linux this device opens normally but fails writes for lack of space, so the error has to
    // surface by the time Close returns.
    ASSERT_TRUE(out.OpenWrite("/dev/full"));
    int32_t chunk = out.BeginChunk(MESH);
    out.EndChunk(chunk);
    EXPECT_FALSE(out.Close());
    EXPECT_TRUE(log.Contains("Failed to write </dev/full>"));
}

}  // namespace
