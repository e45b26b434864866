// The grass field: grass files refused with their messages, brushes that
// keep their first eight tufts, a window of cells that follows the camera
// (kept on a move of one cell, grown anew on a longer one), tufts faded out
// towards the view distance, and the fade range that follows the view
// distance; grass files written from their text by the grass writer.
#include "ByteFixture.h"
#include "DataRootTest.h"
#include "GrassWriter.h"
#include "LandscapeFixtures.h"

#include "Core/Random.h"
#include "Landscape/GrassField.h"
#include "Landscape/HeightMap.h"
#include "MeshSystem/Model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// A brush's offset x and z, range x and z, scale minimum and range.
using GrassPlacement = std::array<float, 6>;
constexpr GrassPlacement GRASS_IN_CELL = {0.0f, 0.0f, 30.0f, 30.0f, 1.0f, 0.0f};

// A grass file of one brush of the tufts, its map of size x size texels
// (all of brush `texel`) over extent units each way.
Bytes GrassFileBytes(std::initializer_list<const char*> tufts, int32_t size = 4, uint8_t texel = 0,
                     float extent = 4000.0f, float cellSize = 30.0f, const GrassPlacement& placement = GRASS_IN_CELL)
{
    Bytes b;
    b.Tag("SGRF").U32(0).U32(GRASS_FILE_VERSION).F32(cellSize).U32(1);
    b.U32(static_cast<uint32_t>(tufts.size()));
    for (const char* name : tufts)
        b.U32(static_cast<uint32_t>(std::strlen(name) + 1)).Text(name);
    for (float value : placement)
        b.F32(value);
    b.I32(size).I32(size).Floats({extent, extent});
    for (int32_t i = 0; i < size * size; ++i)
        b.U8(texel);
    return b;
}

class GrassFieldTest : public LandscapeTest::DataRootTest {
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        SeedRandom(1);
        ASSERT_TRUE(LandscapeTest::ReadHeightMap(ground, LandscapeTest::HeightMapPayload(
                                                             2, 2, {0.0f, 0.0f, 0.0f, 0.0f}, 5000.0f)));
    }
    void TearDown() override
    {
        field.Release();
        Model::ReleaseAll();
        DataRootTest::TearDown();
    }

    std::string WriteGrass(const char* name, const Bytes& bytes)
    {
        const std::string path = scratch->File(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data.data()),
                                                    static_cast<std::streamsize>(bytes.data.size()));
        return path;
    }

    // The camera above the point, looking down the +x axis.
    void Look(float x, float z)
    {
        LandscapeTest::Aim(camera, Vec3{x, 20.0f, z}, Vec3{1.0f, -0.2f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}, 2000.0f);
    }

    HeightMap ground;
    GrassField field;
    Camera camera;
};

TEST_F(GrassFieldTest, DamagedFilesAreRefusedWithTheirMessages)
{
    const Bytes good = GrassFileBytes({"Models\\grass.smf"});
    Bytes wrongTag = good;
    wrongTag.data[0] = 'X';
    Bytes wrongVersion = good;
    wrongVersion.data[8] = 1;
    Bytes noBrushes;
    noBrushes.Tag("SGRF").U32(0).U32(GRASS_FILE_VERSION).F32(30.0f).U32(0);
    Bytes hugeTuftCount;
    hugeTuftCount.Tag("SGRF").U32(0).U32(GRASS_FILE_VERSION).F32(30.0f).U32(1).U32(0x7FFFFFFF);
    hugeTuftCount.Floats({0, 0, 0, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    };
    const auto placed = [](const GrassPlacement& placement) {
        return GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 30.0f, placement);
    };
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"wrong tag", wrongTag, "WARNING: Unrecognized grass file <"},
        {"wrong version", wrongVersion, "WARNING: Unsupported grass file version <"},
        {"no brushes", noBrushes, ", no brushes defined"},
        {"a tuft count beyond the file", hugeTuftCount, "WARNING: Failed to load grass file <"},
        {"a cell size of 0", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 0.0f),
         "WARNING: Failed to load grass file <"},
        // At the view distance of 300 a window of more than 256 cells a
        // side: 1,920 of them (seconds of work), 60,000 (hundreds of
        // gigabytes), one beyond the integers.
        {"a cell size of 0.3125", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 0.3125f),
         "WARNING: Failed to load grass file <"},
        {"a cell size of 0.01", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 0.01f),
         "WARNING: Failed to load grass file <"},
        {"a cell size of 2e-35", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 2e-35f),
         "WARNING: Failed to load grass file <"},
        {"a map one texel wide", GrassFileBytes({"Models\\grass.smf"}, 1), "WARNING: Failed to load grassmap, file <"},
        {"a map of no size", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 0.0f),
         "WARNING: Failed to load grassmap, file <"},
        {"a map cut short", good.Cut(good.Size() - 3), "WARNING: Failed to load grassmap, file <"},
        // Brushes that move their tufts out of any view, or size them beyond
        // the floats.
        {"a tuft 1e30 units off (whose fade would not fit an integer)", placed({1e30f, 0, 30, 30, 1, 0}),
         "WARNING: Grass brush 0 of <"},
        {"a range that is no number", placed({0, 0, 30, notANumber, 1, 0}), "WARNING: Grass brush 0 of <"},
        {"an offset and a range adding up beyond reach", placed({0, 9000, 30, 9000, 1, 0}),
         "WARNING: Grass brush 0 of <"},
        {"an infinite scale", placed({0, 0, 30, 30, infinity, 0}), "WARNING: Grass brush 0 of <"},
        {"scales ending below 0", placed({0, 0, 30, 30, 1, -2}), "WARNING: Grass brush 0 of <"},
        {"scales ending above a hundredfold", placed({0, 0, 30, 30, 1, 100}), "WARNING: Grass brush 0 of <"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture->log.lines.clear();
        EXPECT_FALSE(field.Load(WriteGrass("bad.sgr", c.bytes).c_str(), 0));
        EXPECT_TRUE(capture->log.Contains(c.message)) << capture->log.Text();
        EXPECT_EQ(field.GetBrushCount(), 0) << "no grass grows";
    }
    EXPECT_FALSE(field.Load(scratch->File("missing.sgr").c_str(), 0));
    EXPECT_TRUE(field.Load(WriteGrass("good.sgr", good).c_str(), 0));
    // Tufts up to 10000 units from their cells, from no size to a
    // hundredfold, still load.
    EXPECT_TRUE(field.Load(WriteGrass("reach.sgr", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 30.0f,
                                                                  {-9970.0f, 9970.0f, 30.0f, -30.0f, 0.0f, 100.0f}))
                               .c_str(),
                           0))
        << capture->log.Text();
    // The smallest cell of a 256-cell window still loads.
    EXPECT_TRUE(field.Load(WriteGrass("fine.sgr", GrassFileBytes({"Models\\grass.smf"}, 4, 0, 4000.0f, 300.0f / 128.0f))
                               .c_str(),
                           0));
}

TEST_F(GrassFieldTest, ABrushKeepsItsFirstEightTuftsThatLoad)
{
    // Ten names, the tenth a model of its own: eight kept, one distinct
    // tuft besides the missing one, which the brush drops.
    ASSERT_TRUE(field.Load(WriteGrass("ten.sgr", GrassFileBytes({"Models\\grass.smf", "MODELS\\GRASS.SMF",
                                                                 "Models\\missing.smf", "Models\\grass.smf",
                                                                 "Models\\grass.smf", "Models\\grass.smf",
                                                                 "Models\\grass.smf", "Models\\grass.smf",
                                                                 "Models\\grass.smf", "Models\\bush.smf"}))
                                .c_str(),
                           0));
    ASSERT_EQ(field.GetTuftCount(), 2) << "the names compare without case; the bush is the tenth";
    EXPECT_TRUE(field.GetTuft(0).loaded);
    EXPECT_FALSE(field.GetTuft(1).loaded);
    ASSERT_EQ(field.GetBrushCount(), 1);
    EXPECT_EQ(field.GetBrush(0).count, 7);
}

TEST_F(GrassFieldTest, TheWindowFollowsTheCameraAndTheTuftsFadeWithDistance)
{
    ASSERT_TRUE(field.Load(WriteGrass("field.sgr", GrassFileBytes({"Models\\grass.smf"})).c_str(), 0));
    field.SetHeightMap(&ground);
    field.SetEnabled(true);
    Look(0.0f, 0.0f);
    field.Update(&camera);
    ASSERT_EQ(field.GetCellsPerSide(), 20) << "cell size 30, view distance 300";
    int32_t tufts = 0;
    for (int32_t z = 0; z < 20; ++z)
        for (int32_t x = 0; x < 20; ++x)
            tufts += field.GetCell(x, z)->tuft != nullptr;
    EXPECT_EQ(tufts, 400);
    ASSERT_GT(field.GetVisibleCount(), 0);
    for (int32_t i = 0; i < field.GetVisibleCount(); ++i) {
        const GrassCell* cell = field.GetVisible(i);
        const float d = Distance(camera.m_vPosition, cell->world.GetTranslation());
        const uint32_t alpha = cell->colour >> 24;
        EXPECT_LT(d, 300.0f);
        if (d * d <= 62500.0f) {
            EXPECT_EQ(alpha, 255u) << d;
        } else {
            EXPECT_EQ(alpha, static_cast<uint32_t>((90000.0f - d * d) / 27500.0f * 255.0f)) << d;
        }
        EXPECT_EQ(cell->world.m[13], 0.0f) << "standing on the flat ground";
    }

    // One cell along x: the cells that stay keep their tufts, one place on.
    const Vec3 kept = field.GetCell(5, 7)->world.GetTranslation();
    Look(30.0f, 0.0f);
    field.Update(&camera);
    EXPECT_EQ(field.GetCell(4, 7)->world.GetTranslation().x, kept.x);
    EXPECT_EQ(field.GetCell(4, 7)->world.GetTranslation().z, kept.z);
    // Two cells at once: the window grows anew.
    const Vec3 before = field.GetCell(4, 7)->world.GetTranslation();
    Look(90.0f, 0.0f);
    field.Update(&camera);
    EXPECT_NE(field.GetCell(2, 7)->world.GetTranslation().x, before.x);

    // A longer view distance widens the window and its fade range.
    field.SetViewDistance(400.0f);
    EXPECT_EQ(field.GetFadeRange(), 160000.0f - 62500.0f);
    field.Update(&camera);
    EXPECT_EQ(field.GetCellsPerSide(), 26);
    // One inside the fade start is refused: no fade range would be left.
    field.SetViewDistance(200.0f);
    EXPECT_TRUE(capture->log.Contains("WARNING: Grass view distance")) << capture->log.Text();
    EXPECT_EQ(field.GetFadeRange(), 160000.0f - 62500.0f);
    // So is one that would make the window more than 256 cells a side, and
    // a cell too small for the view.
    capture->log.lines.clear();
    field.SetViewDistance(3900.0f);
    field.SetCellSize(3.0f);
    EXPECT_TRUE(capture->log.Contains("WARNING: Grass view distance 3900")) << capture->log.Text();
    EXPECT_TRUE(capture->log.Contains("WARNING: Grass cell size 3")) << capture->log.Text();
    field.Update(&camera);
    EXPECT_EQ(field.GetCellsPerSide(), 26);
}

TEST_F(GrassFieldTest, CellsOutsideTheMapOrOfUnknownBrushesStayEmpty)
{
    // A map of brush 7 (there is one brush) and a map far smaller than the
    // window: no tuft, and nothing read outside the map.
    // A map of a tiny size: most cells fall beyond any texel number.
    for (const Bytes& bytes : {GrassFileBytes({"Models\\grass.smf"}, 4, 7),
                               GrassFileBytes({"Models\\grass.smf"}, 4, 0, 30.0f),
                               GrassFileBytes({"Models\\grass.smf"}, 4, 0, 1e-30f)}) {
        ASSERT_TRUE(field.Load(WriteGrass("sparse.sgr", bytes).c_str(), 0));
        field.SetHeightMap(&ground);
        field.SetEnabled(true);
        Look(0.0f, 0.0f);
        field.Update(&camera);
        int32_t tufts = 0;
        for (int32_t z = 0; z < field.GetCellsPerSide(); ++z)
            for (int32_t x = 0; x < field.GetCellsPerSide(); ++x)
                tufts += field.GetCell(x, z)->tuft != nullptr;
        EXPECT_LE(tufts, 4);
    }
}

TEST(GrassText, ErrorsNameTheLineAndWhatIsWrong)
{
    const std::string brush = "brush 0 0 30 30 1 0 Models\\grass.smf\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "the grass has no brushes"},
        {"cell 0\n", "line 1: cell needs a size above 0"},
        {"brush 0 0 30 30 1 0\n", "line 1: brush needs a tuft model"},
        {"brush 0 0 30\n", "line 1: brush needs offsets, ranges and scales"},
        {"brush 1e30 0 30 30 1 0 Models\\grass.smf\n", "line 1: brush offsets and ranges reach at most 10000"},
        {"brush 0 0 30 30 1 200 Models\\grass.smf\n", "line 1: brush scales from 0 to 100"},
        {brush + "map 1 2 100 100\n", "line 2: map needs 2 to 4096 columns"},
        {brush + "map 2 2 100 0\n", "line 2: map needs 2 to 4096 columns"},
        {brush + "row 0 0\n", "line 2: a row outside the map"},
        {brush + "map 2 2 100 100\nrow 0\n", "line 3: the row has fewer columns than the map"},
        {brush + "map 2 2 100 100\nrow 0 0 0\n", "line 3: the row has more columns than the map"},
        {brush + "map 2 2 100 100\nrow 0 1\n", "line 3: no brush 1"},
        {brush + "map 2 2 100 100\nrow 0 -\n", "the map has missing rows"},
        {brush + "map 2 2 100 100\nrow - 0\nrow 0 0\nrow 0 0\n", "line 5: a row outside the map"},
        {brush + "grass\n", "line 2: unknown statement \"grass\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        Tools::GrassDesc desc;
        std::string error;
        EXPECT_FALSE(Tools::ParseGrassText(in, desc, error));
        EXPECT_EQ(error.find(c.error), 0u) << error;
    }
}

TEST_F(GrassFieldTest, AWrittenFileGrowsTuftsOnlyWhereItsMapNamesABrush)
{
    // A map of 3 x 3 texels 300 units apart over the origin: the middle
    // texel of the middle row, brush 1, takes x from 0 to 300 and z from
    // -300 to 0; brush 0 is named nowhere.
    std::istringstream in("# one patch south-east of the origin\n"
                          "cell 30\n"
                          "brush 0 0 30 30 1 0 Models\\bush.smf\n"
                          "brush 0 0 30 30 0.5 1 Models\\grass.smf MODELS\\GRASS.SMF\n"
                          "map 3 3 600 600\n"
                          "row - - -\n"
                          "row - 1 -\n"
                          "row - - -\n");
    Tools::GrassDesc desc;
    std::string error;
    ASSERT_TRUE(Tools::ParseGrassText(in, desc, error)) << error;
    const std::vector<uint8_t> bytes = Tools::BuildGrassFile(desc);
    Bytes file;
    file.data = bytes;
    ASSERT_TRUE(field.Load(WriteGrass("patch.grass", file).c_str(), 0)) << capture->log.Text();
    ASSERT_EQ(field.GetBrushCount(), 2);
    EXPECT_EQ(field.GetTuftCount(), 2) << "the grass names compare without case";
    EXPECT_EQ(field.GetBrush(1).count, 2);
    EXPECT_FLOAT_EQ(field.GetBrush(1).scaleMin, 0.5f);

    field.SetHeightMap(&ground);
    field.SetEnabled(true);
    Look(0.0f, 0.0f);
    field.Update(&camera);
    int32_t tufts = 0;
    for (int32_t z = 0; z < field.GetCellsPerSide(); ++z)
        for (int32_t x = 0; x < field.GetCellsPerSide(); ++x) {
            const GrassCell* cell = field.GetCell(x, z);
            if (!cell->tuft)
                continue;
            ++tufts;
            EXPECT_EQ(cell->tuft, &field.GetTuft(1)) << "the patch grows grass, not the bush";
            const Vec3 p = cell->world.GetTranslation();
            EXPECT_GE(p.x, 0.0f);
            EXPECT_LE(p.x, 300.0f);
            EXPECT_GE(p.z, -270.0f);
            EXPECT_LE(p.z, 30.0f);
        }
    EXPECT_EQ(tufts, 100) << "ten columns from x 0 to 270, ten rows from z -270 to 0";
}

}  // namespace
