// The height map: reading its payload (good, damaged, cut short), the
// stand-alone file, and sampling (nearest and on the cell's triangles).
#include "LandscapeFixtures.h"
#include "TestLogCapture.h"

#include "Landscape/HeightMap.h"
#include "Platform/Vfs/Vfs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using namespace Vask;
using LandscapeTest::Bytes;
using LandscapeTest::HeightMapPayload;
using LandscapeTest::ReadHeightMap;

// 3 x 3 samples over x and z from -2 to 2: spacing 2, column c at x = 2c - 2.
//   row 0 (z -2):  0  1  2
//   row 1 (z  0): 10 11 12
//   row 2 (z  2): 20 21 22 + 8 at the corner
Bytes Grid3()
{
    // The heights run row by row. Without the raised corner every sample would be 10 * row +
    // column, a plane on which both triangles of a cell agree; the 30 makes the choice of triangle
    // visible in the last cell.
    return HeightMapPayload(3, 3, {0, 1, 2, 10, 11, 12, 20, 21, 30});
}

TEST(HeightMap, SamplesNearestAndOnTheCellTriangles)
{
    HeightMap map;
    ASSERT_TRUE(ReadHeightMap(map, Grid3()));
    EXPECT_EQ(map.GetWidth(), 3);
    // Two cells over 4 units give 0.5, and a bias of 1 puts x = -2 at column 0, so a column is x *
    // 0.5 + 1.
    EXPECT_FLOAT_EQ(map.GetInvCellWidth(), 0.5f);
    EXPECT_FLOAT_EQ(map.GetColumnBias(), 1.0f);

    struct Case {
        const char* where;
        float x, z;
        float nearest, height;
    };
    // Nearest drops the fraction rather than rounding: x = z = 1.5 is column and row 1.75, which
    // gives sample (1, 1), 11. The height there has fractions adding up to more than 1, so it is
    // worked back from the far corner: 30 - 2.25 - 4.5 = 23.25, where blending all four corners
    // would give 23.75. At x = -3.5 the column -0.75 still truncates to 0 and the slope is carried
    // on outwards; from a whole cell outside the answer is 0.
    const Case cases[] = {
        {"a sample", -2, -2, 0, 0},
        {"inside the half of p(c, r)", -1.5f, -1.5f, 0, 0.25f * 1 + 0.25f * 10},
        {"inside the half of p(c+1, r+1)", -0.5f, -0.5f, 0, 11 - 0.25f * 1 - 0.25f * 10},
        {"the last column", 2, -1, 2, 2 + 10 * 0.5f},
        {"the last row", 1, 2, 21, 21 + 9 * 0.5f},
        {"the last corner", 2, 2, 30, 30},
        {"the upper cell's far half, where the corner lifts", 1.5f, 1.5f, 11, 30 - 0.25f * 9 - 0.25f * 18},
        {"less than a cell before the first column", -3.5f, -2, 0, 0 + 1 * -0.75f},
        {"a cell before the first column", -4, -2, 0, 0},
        {"beyond the last column", 4, 0, 0, 0},
        {"not a number", NAN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_FLOAT_EQ(map.GetHeightNearest(c.x, c.z), c.nearest);
        EXPECT_FLOAT_EQ(map.GetHeight(c.x, c.z), c.height);
    }

    // The 99s are heights that sampling has to overwrite; the second point lies outside the map
    // and gets 0, not its old value.
    Vec3 points[2] = {{-1.5f, 99, -1.5f}, {7, 99, 7}};
    map.Sample(points, 2);
    EXPECT_FLOAT_EQ(points[0].y, 2.75f);
    EXPECT_FLOAT_EQ(points[0].x, -1.5f);
    EXPECT_FLOAT_EQ(points[1].y, 0.0f);
    map.SampleNearest(points, 1);
    EXPECT_FLOAT_EQ(points[0].y, 0.0f);
}

TEST(HeightMap, ASingleColumnOrAnEmptyExtentSamplesTheFirstColumn)
{
    // One column: every x lands on it. An extent of no width (minimum equal
    // to maximum) does the same instead of dividing by zero.
    for (const Bytes& payload : {HeightMapPayload(1, 2, {5, 7}), HeightMapPayload(2, 2, {5, 6, 7, 8}, 0.0f)}) {
        HeightMap map;
        ASSERT_TRUE(ReadHeightMap(map, payload));
        EXPECT_EQ(map.GetInvCellWidth(), 0.0f);
        // At z = 0 the first map is at row 0.5, which truncates to row 0 and its 5. The x of -100
        // would be far outside a map with a real column spacing.
        EXPECT_FLOAT_EQ(map.GetHeightNearest(-100, 0), 5);
        EXPECT_FLOAT_EQ(map.GetHeightNearest(0, 0), 5);
    }
}

TEST(HeightMap, RefusesDamagedPayloadsAndKeepsWhatItHeld)
{
    struct Case {
        const char* what;
        Bytes payload;
        const char* message;
    };
    // Ends after the version and the width, so the number of rows is what cannot be read.
    Bytes truncatedHeader;
    truncatedHeader.U32(256).I32(3);
    // 65536 x 65536 heights of 4 bytes are 2^34 bytes, which wraps to 0 in 32 bits; a size check
    // done in 32 bits would accept the single height given.
    const Case cases[] = {
        {"another version", HeightMapPayload(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2.0f, 257),
         "WARNING: Heightmap has unsupported version"},
        {"no columns", HeightMapPayload(0, 3, {}), "WARNING: Heightmap has unsupported width or height"},
        {"negative rows", HeightMapPayload(3, -3, {}), "WARNING: Heightmap has unsupported width or height"},
        {"a header cut short", truncatedHeader, "WARNING: Heightmap has unsupported width or height"},
        {"fewer heights than the size", HeightMapPayload(3, 3, {1, 2, 3}),
         "WARNING: Heightmap holds fewer heights than its size of 3 x 3"},
        {"a size whose bytes pass 32 bits", HeightMapPayload(65536, 65536, {1}),
         "WARNING: Heightmap holds fewer heights than its size of 65536 x 65536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeightMap map;
        // Each case starts from a freshly filled map, so what one refusal leaves behind cannot
        // affect the next. The log capture starts after this read and sees only the refusal.
        ASSERT_TRUE(ReadHeightMap(map, Grid3()));
        VaskTest::LogCapture log;
        EXPECT_FALSE(ReadHeightMap(map, c.payload));
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // The map still answers with the grid it read before.
        EXPECT_EQ(map.GetWidth(), 3);
        EXPECT_EQ(map.GetHeightCount(), 3);
        // This answer draws on the size, the extent and the heights together, so a mix of old and
        // new fields would show.
        EXPECT_FLOAT_EQ(map.GetHeight(2, 2), 30);
    }
}

TEST(HeightMap, LoadsAStandAloneFileOfItsTagOnly)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vask-heightmap-test";
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const Bytes& bytes) {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before anything loads it.
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data.data()), static_cast<std::streamsize>(bytes.data.size()));
    };
    write("good.htmp", Bytes::Chunk("HTMP", Grid3()));
    // The payload is the same good grid, which leaves the tag as the only reason to refuse it.
    write("other.htmp", Bytes::Chunk("SLND", Grid3()));
    // The folder is the file system's loose-file root.
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory is changed just for the initialisation and then put back; the loads
    // below still find their files by bare name.
    std::filesystem::current_path(folder);
    ASSERT_TRUE(VFS_Init());
    std::filesystem::current_path(before);

    HeightMap map;
    EXPECT_TRUE(map.LoadFile("good.htmp"));
    // The origin is column 1, row 1 of the grid, the sample 11.
    EXPECT_FLOAT_EQ(map.GetHeight(0, 0), 11);
    {
        VaskTest::LogCapture log;
        EXPECT_FALSE(map.LoadFile("other.htmp"));
        EXPECT_TRUE(log.Contains("WARNING: Heightmap unsupported chunkID"));
    }
    {
        // A missing file also fails to load, but without a warning, unlike a file with the wrong
        // tag. A capture of its own keeps the earlier warning out of this check.
        VaskTest::LogCapture log;
        EXPECT_FALSE(map.LoadFile("missing.htmp"));
        EXPECT_FALSE(log.Contains("WARNING"));
    }
    VFS_Shutdown();
    std::filesystem::remove_all(folder);
}

}  // namespace
