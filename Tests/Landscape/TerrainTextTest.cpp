// The terrain writer's text form: a description shapes its field statement
// by statement, and a statement or a description it cannot take fails with
// the line and the reason.
#include "TerrainLightmap.h"
#include "TerrainText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using namespace Vask::Tools;

bool Parse(const std::string& text, TerrainDesc& desc, std::string& error)
{
    std::istringstream in(text);
    return ParseTerrainText(in, desc, error);
}

TEST(TerrainText, StatementsShapeTheFieldInOrder)
{
    const std::string text =
        "# a field of 4 x 4 cells of 10 units\n"
        "size 40 4\nleaves 2\nlevels 2\n"
        "texture grass.dds\ntexture dirt.dds\n"
        "material 0 - - grass detail 0.5\nmaterial 1 - - dirt flags 2\n"
        "base 3\nhill 0 0 10 8\npad 10 10 20 20 1 0\n"
        "paint 1 0 0 20 20\n";
    TerrainDesc desc;
    std::string error;
    ASSERT_TRUE(Parse(text, desc, error)) << error;
    EXPECT_EQ(desc.Samples(), 5);
    ASSERT_EQ(desc.materials.size(), 2u);
    EXPECT_EQ(desc.materials[0].textures[0], 0);
    EXPECT_EQ(desc.materials[0].textures[1], -1);
    EXPECT_FLOAT_EQ(desc.materials[0].detail, 0.5f);
    EXPECT_EQ(desc.materials[1].flags, 2);
    // Samples at x, z = -20, -10, 0, 10, 20: the hill tops the base at the
    // centre, the pad flattens its corner, the rest keep the base.
    auto height = [&](int32_t column, int32_t row) { return desc.heights[static_cast<size_t>(row * 5 + column)]; };
    EXPECT_FLOAT_EQ(height(2, 2), 11.0f);
    EXPECT_FLOAT_EQ(height(0, 0), 3.0f);
    EXPECT_FLOAT_EQ(height(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(height(4, 4), 1.0f);
    // The cells whose centres lie in the painted square (x and z 5 and 15).
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_EQ(desc.cellMaterials[static_cast<size_t>(r * 4 + c)], r >= 2 && c >= 2 ? 1 : 0) << r << c;

    // Rows give the heights outright, from the least z.
    TerrainDesc rows;
    ASSERT_TRUE(Parse("size 2 1\nleaves 1\nlevels 1\nrow 1 2\nrow 3 4\n", rows, error)) << error;
    EXPECT_EQ(rows.heights, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(rows.materials.size(), 1u) << "a description without materials gets one";
}

TEST(TerrainText, ErrorsNameTheLineOrWhatCannotBeWritten)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"size 0 4", "line 1: cannot take <size>"},
        {"size 40 4\nhills 0 0 1 1", "line 2: cannot take <hills>"},
        {"hill 0 0 10 5", "line 1: cannot take <hill>"},
        {"size 40 4\nhill 0 0 0 5", "line 2: cannot take <hill>"},
        {"size 40 4\npad 0 0 1 1 0 -1", "line 2: cannot take <pad>"},
        {"size 40 4\nnoise 1 0 3", "line 2: cannot take <noise>"},
        {"size 2 1\nrow 1 2 3", "line 2: cannot take <row>"},
        {"size 2 1\nrow 1 2\nrow 1 2\nrow 1 2", "line 4: cannot take <row>"},
        {"texture a.dds\nmaterial 0 one - grass", "line 2: cannot take <material>"},
        {"material 0 - - grass shine 2", "line 1: cannot take <material>"},
        {"size 40 4\npaint 256 0 0 1 1", "line 2: cannot take <paint>"},
        {"leaves 2", "the heights do not fill the field"},
        {"size 40 4\nleaves 3", "the leaves must be a power of two that divides the cells"},
        {"size 40 4\nleaves 2\nlevels 6", "the levels must be 1 to 5"},
        {"size 40 4\nleaves 2\nlevels 3", "a leaf's cells must be divisible by 2 to the power of its coarsest level"},
        {"size 40 4\nleaves 2\nlevels 1\nvertextype 4", "the vertex type must be 1 to 3"},
        {"size 40 4\nleaves 2\nlevels 1\nversion 0x204", "the version must be 0x205 or 0x206"},
        {"size 40 4\nleaves 2\nlevels 1\nmaterial 1 - - grass", "a material names a texture that does not exist"},
        {"size 40 4\nleaves 2\nlevels 1\npaint 1 -20 -20 20 20", "a cell is painted with a material that does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TerrainDesc desc;
        std::string error;
        EXPECT_FALSE(Parse(c.text, desc, error));
        EXPECT_EQ(error, c.error);
    }
}

// The lightmap's text: what it cannot take, with the line.
TEST(TerrainLightmap, StatementsItCannotTakeFailWithTheirLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"size 256\nsun 0 -1 0\n", "line 0: no terrain named"},
        {"terrain a.sld.txt\nsize 4\n", "line 2: size needs 8 to 2048 texels"},
        {"terrain a.sld.txt\nsun 0 1 0\n", "line 0: the sun must shine downwards"},
        {"terrain a.sld.txt\nsun 1 0\n", "line 2: sun needs a direction"},
        {"terrain a.sld.txt\nambient 1.5\n", "line 2: ambient needs a level from 0 to 1"},
        {"terrain a.sld.txt\nglow 2\n", "line 2: unknown statement glow"},
        {"terrain a.sld.txt b\n", "line 1: unexpected b"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        TerrainLightmapDesc desc;
        std::string error;
        EXPECT_FALSE(ParseTerrainLightmapText(in, desc, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Flat ground takes the sun by its angle; a wall standing in the sunlight
// shades the ground on its far side down to the ambient; the picture's
// columns run along x and its rows against z.
TEST(TerrainLightmap, TheSunLightsByItsAngleAndTheFieldShadesItself)
{
    TerrainDesc terrain;
    std::string error;
    // 80 x 80 units of 8 x 8 cells; a wall 30 high along x at z = 10.
    ASSERT_TRUE(Parse("size 80 8\nleaves 2\nlevels 1\npad -40 5 40 15 30 0\n", terrain, error)) << error;
    TerrainLightmapDesc desc;
    desc.size = 16;
    desc.ambient = 0.25f;
    // The sun shines from +z, down at 45 degrees: the wall's shadow falls
    // towards -z, 30 units long.
    desc.sun[0] = 0.0f;
    desc.sun[1] = -1.0f;
    desc.sun[2] = -1.0f;
    const Image image = BakeTerrainLightmap(terrain, desc);
    ASSERT_EQ(image.width, 16);
    const auto level = [&](float x, float z) {
        const int column = static_cast<int>((x + 40.0f) / 80.0f * 16.0f);
        const int row = static_cast<int>((40.0f - z) / 80.0f * 16.0f);
        return static_cast<int>(image.pixels[static_cast<size_t>(row) * 16 + column] & 0xFF);
    };
    const int flat = static_cast<int>(std::lround((0.25f + 0.75f * 0.70710678f) * 255.0f));
    EXPECT_NEAR(level(0.0f, 35.0f), flat, 1) << "open ground on the sun's side";
    EXPECT_NEAR(level(0.0f, -2.0f), 64, 1) << "in the wall's shadow: the ambient";
    EXPECT_NEAR(level(0.0f, -35.0f), flat, 1) << "beyond the shadow's length";
    EXPECT_EQ(image.pixels[0] >> 24, 0xFFu) << "opaque";
}

}  // namespace

