// The volume fog's values and lookup textures: the mode table's gradients
// read back texel by texel, the dithered rows within one step of the ramp
// with their borrow and carry texels, the depth range refusing a range of
// no length, and the encoding re-uploaded only when the scale moves.
#include "RenderSystem/RenderTestSupport.h"

#include "Core/Random.h"
#include "TerrainWorld/VolumeFog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

// Runs Configure and then CreateTextures on a live Direct3D 9 device and compares the resulting
// texels and shader constants with values worked out in the tests. Texels copies a locked texture
// into a flat, row-by-row array for the gradient checks. The second test works on the fog's
// numbers alone, apart from one constant read back from the device. SetUp has to open the window
// first, because textures and uploads go through dev.
class VolumeFogTest : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
    }

    static std::vector<uint32_t> Texels(IDirect3DTexture9* texture, int32_t& width, int32_t& height)
    {
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(0, &desc);
        width = static_cast<int32_t>(desc.Width);
        height = static_cast<int32_t>(desc.Height);
        std::vector<uint32_t> texels(static_cast<size_t>(width) * static_cast<size_t>(height));
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return {};
        // Pitch counts bytes and can be larger than width * 4, so the start of a row is found on
        // the byte pointer before the cast to 32-bit texels.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                texels[static_cast<size_t>(y * width + x)] =
                    reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x];
        texture->UnlockRect(0);
        return texels;
    }
};

TEST_F(VolumeFogTest, EachModeMakesItsGradientsWithBorrowAndCarryTexels)
{
    struct Case {
        int32_t mode;
        bool dither;
        int32_t size, ditheredWidth, hi;
    };
    // The dithered ramp is wider than its number of levels: 128 / 16 gives 8 texels to a level in
    // mode 4, 1024 / 256 gives 4 in mode 0.
    for (const Case c : {Case{4, true, 16, 128, 15}, Case{0, true, 256, 1024, 255}, Case{4, false, 16, 128, 15}}) {
        SCOPED_TRACE(c.mode);
        VolumeFog fog;
        ASSERT_TRUE(fog.Configure(256.0f, 1.0f, 4000.0f, c.mode, c.dither));
        // Seeded before the textures are made, so each case starts from the same random sequence.
        SeedRandom(5);
        ASSERT_TRUE(fog.CreateTextures(dev));
        int32_t w = 0, h = 0;
        const std::vector<uint32_t> gradient = Texels(fog.GetGradient(), w, h);
        ASSERT_EQ(w, c.size);
        ASSERT_EQ(h, c.size);
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
                // Columns count up in bits 16 to 23, rows in bits 8 to 15: with w = 16 and hi =
                // 15, row 2, column 3 gives 0x00030200.
                const uint32_t expected = static_cast<uint32_t>(j * c.hi / (w - 1)) << 16 |
                                          static_cast<uint32_t>(i * c.hi / (h - 1)) << 8;
                ASSERT_EQ(gradient[static_cast<size_t>(i * w + j)], expected) << i << ", " << j;
            }

        const std::vector<uint32_t> dithered = Texels(fog.GetDitheredGradient(), w, h);
        ASSERT_EQ(w, c.ditheredWidth);
        ASSERT_EQ(h, 64);
        int32_t borrows = 0, carries = 0;
        for (int32_t i = 0; i < h; ++i)
            for (int32_t j = 0; j < w; ++j) {
                const uint32_t texel = dithered[static_cast<size_t>(i * w + j)];
                // The ramp before dithering: with 128 columns and hi = 15, column 20 gives 20 /
                // 128 * 16 = 2.5, cut to 2.
                const int32_t v = static_cast<int32_t>(static_cast<float>(j) / static_cast<float>(w) *
                                                       static_cast<float>(c.hi + 1));
                if (i == 0) {
                    ASSERT_EQ(texel, static_cast<uint32_t>(v)) << "row 0 holds the ramp itself";
                } else if (texel == (c.dither ? (0x01000000u | static_cast<uint32_t>(c.hi)) : 0u) && v == 0) {
                    // One step below 0 wraps to hi and marks the borrow in the top byte,
                    // 0x0100000F for 16 levels; with dither off the texel matched is 0.
                    ++borrows;
                } else if (texel == 0x100u) {
                    ++carries;
                    // One step above hi leaves the low byte 0 and sets bit 8, so this texel may
                    // stand only where the ramp is at its top.
                    ASSERT_EQ(v, c.hi);
                } else {
                    ASSERT_LE(std::abs(static_cast<int32_t>(texel) - v), 1) << i << ", " << j;
                }
            }
        EXPECT_GT(borrows, 0);
        EXPECT_GT(carries, 0);
    }
    VolumeFog fog;
    EXPECT_FALSE(fog.Configure(256.0f, 1.0f, 4000.0f, 8, true));
}

TEST_F(VolumeFogTest, DepthRangeRefusesNoLengthAndTheEncodingFollowsTheScale)
{
    VolumeFog fog;
    ASSERT_TRUE(fog.Configure(256.0f, 1.0f, 4000.0f, 4, true));
    EXPECT_FLOAT_EQ(fog.GetDepthRange()[0], 1.0f / 3999.0f);
    // A scale and an offset: depth * [0] + [1] takes the near end 1 to 0 and the far end 4000 to
    // 1.
    EXPECT_FLOAT_EQ(fog.GetDepthRange()[1], -1.0f / 3999.0f);
    // Reversed ends are put in order; equal ones would divide by zero.
    EXPECT_TRUE(fog.SetDepthRange(500.0f, 100.0f));
    EXPECT_EQ(fog.GetNear(), 100.0f);
    EXPECT_FALSE(fog.SetDepthRange(300.0f, 300.0f));
    // The refused call must leave the range at 100 to 500, which keeps the factor at 1 / 400.
    EXPECT_EQ(fog.GetFar(), 500.0f);
    EXPECT_FLOAT_EQ(fog.GetDepthRange()[0], 1.0f / 400.0f);
    EXPECT_TRUE(capture->log.Contains("WARNING: Volume fog depth range 300 to 300 refused"));

    // Mode 4: scale factor 10, 16 levels.
    const float* e = fog.GetEncode();
    // 256 * 10 = 2560, and 2560 / 16 = 160.
    EXPECT_FLOAT_EQ(e[0], 2560.0f);
    EXPECT_FLOAT_EQ(e[1], 160.0f);
    EXPECT_FLOAT_EQ(e[2], 10.0f);
    EXPECT_FLOAT_EQ(e[3], -160.0f);
    EXPECT_FLOAT_EQ(fog.GetDensityVector()[2], 256.0f);
    EXPECT_FALSE(fog.UpdateDepthScale(256.0005f, dev)) << "too small a move";
    EXPECT_TRUE(fog.UpdateDepthScale(512.0f, dev));
    // The pointer fetched earlier sees the new scale, as the fog updates its values in place: 512
    // * 10 = 5120.
    EXPECT_FLOAT_EQ(e[0], 5120.0f);
    float uploaded[4] = {};
    dev->GetPixelShaderConstantF(4, uploaded, 1);
    // 5120 / 16 = 320, read from pixel shader constant 4 to show that the encoding reached the
    // device.
    EXPECT_FLOAT_EQ(uploaded[1], 320.0f);

    VolumeFog plain;
    ASSERT_TRUE(plain.Configure(256.0f, 1.0f, 4000.0f, 4, false));
    EXPECT_FLOAT_EQ(plain.GetEncode()[0], 1280.0f) << "halved without dither";
}

}  // namespace
