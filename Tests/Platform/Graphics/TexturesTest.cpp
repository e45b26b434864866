// Textures and surfaces: each format's upload and sampling, cube and volume
// textures, render targets sampled in a second pass, copies and fills.
#include "GraphicsTest.h"

#include <functional>

namespace GfxTest {
namespace {

// Puts known texels into textures and surfaces by locking, filling, clearing or drawing, then
// samples or copies them and compares the pixels read back. The fixture makes stage 0 output the
// texture's colour and alpha alone, so a drawn pixel is the sampled texel; tests that need vertex
// colour switch the stage argument for a while. Uploads follow one path: lock, write rows by
// pitch, unlock, bind, draw, read. Stage 0 is unbound before the base teardown, also when a failed
// assertion ends a test early.
class TexturesTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // The texture as it is.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        // Alpha has to come from the texture as well, because the format cases check the alpha
        // that each format samples as.
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0);
    }
    void TearDown() override
    {
        dev->SetTexture(0, nullptr);
        GraphicsTest::TearDown();
    }
    // Draws the bound texture one texel per pixel at (x, y), size w x h.
    void DrawTexels(float x, float y, float w, float h)
    {
        // Direct3D 9 has pixel centres at whole coordinates but texel centres at halves, so the
        // rectangle is moved by half a pixel. With x 0 and w 4, pixel 0 gets u = 0.5 / 4 = 0.125,
        // the middle of texel 0; unshifted, it would sample on the edge between texels.
        DrawRect(x - 0.5f, y - 0.5f, x + w - 0.5f, y + h - 0.5f, 0xFFFFFFFFu);
    }
};

// One format: the bytes of texel rows 0 and 1..3 of a 4 x 4 image (or the
// whole 4 x 4 block of a compressed one), and what each row samples as.
struct FormatCase {
    const char* name;
    D3DFORMAT format;
    // Zero selects the path that copies a whole compressed block instead of single texels.
    uint8_t bytes;         // bytes per texel, 0 for a block format
    uint8_t top[8];        // texel of row 0 (block formats: the whole block)
    // For block formats the copy is taken from here, 8 or 16 bytes in one piece, and top is left
    // empty.
    uint8_t rest[16];      // texel of rows 1 to 3
    D3DCOLOR expectTop, expectRest;
};

// DXT colour block: colour 0 red, colour 1 blue (R5G6B5), row 0 indices 0, rows 1-3 indices 1.
#define DXT_COLOR 0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0x55, 0x55

// Row 0 differs from the rows below it, so an upload that is flipped, or that mistakes the channel
// order, gives a wrong colour at row 0 or row 3.
TEST_F(TexturesTest, EachFormatUploadsAndSamplesWithRowsTopDown)
{
    // Bytes are little-endian: 0x10, 0x20, 0x40, 0x80 read as 0x80402010, and 0x00, 0xF8 as
    // 0xF800, full red in R5G6B5. Half floats 0x3400, 0x3800, 0x3A00 and 0x3C00 are 0.25, 0.5,
    // 0.75 and 1. Channels that R32F and G16R16F lack sample as 1, while A8 gives black. Four
    // alpha bits of 8 widen to 0x88. In the DXT blocks 0x55 is index 1 four times, one row of
    // blue.
    const FormatCase cases[] = {
        {"A8R8G8B8", D3DFMT_A8R8G8B8, 4, {0x10, 0x20, 0x40, 0x80}, {0xFF, 0x00, 0x00, 0xFF}, 0x80402010u,
            BLUE},
        {"X8R8G8B8", D3DFMT_X8R8G8B8, 4, {0x10, 0x20, 0x40, 0x00}, {0x00, 0xFF, 0x00, 0x00}, 0xFF402010u,
            GREEN},
        {"R8G8B8", D3DFMT_R8G8B8, 3, {0x10, 0x20, 0x40}, {0x00, 0x00, 0xFF}, 0xFF402010u, RED},
        {"R5G6B5", D3DFMT_R5G6B5, 2, {0x00, 0xF8}, {0xE0, 0x07}, RED, GREEN},
        {"X1R5G5B5", D3DFMT_X1R5G5B5, 2, {0x00, 0x7C}, {0x1F, 0x00}, RED, BLUE},
        {"A1R5G5B5", D3DFMT_A1R5G5B5, 2, {0x00, 0x7C}, {0x1F, 0x80}, 0x00FF0000u, BLUE},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, 2, {0x00, 0x8F}, {0x0F, 0xF0}, 0x88FF0000u, BLUE},
        {"A8", D3DFMT_A8, 1, {0x80}, {0xFF}, 0x80000000u, 0xFF000000u},
        {"L8", D3DFMT_L8, 1, {0x40}, {0xFF}, 0xFF404040u, 0xFFFFFFFFu},
        {"A8L8", D3DFMT_A8L8, 2, {0x40, 0x80}, {0xFF, 0xFF}, 0x80404040u, 0xFFFFFFFFu},
        {"R32F", D3DFMT_R32F, 4, {0x00, 0x00, 0x00, 0x3F}, {0x00, 0x00, 0x80, 0x3E}, 0xFF80FFFFu, 0xFF40FFFFu},
        {"G16R16F", D3DFMT_G16R16F, 4, {0x00, 0x34, 0x00, 0x3A}, {0x00, 0x3C, 0x00, 0x00}, 0xFF40BFFFu, 0xFFFF00FFu},
        {"A16B16G16R16F", D3DFMT_A16B16G16R16F, 8, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x34, 0x00, 0x3A},
            {0x00, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x3C}, 0xBFFF8040u, 0xFF0000FFu},
        {"DXT1", D3DFMT_DXT1, 0, {}, {DXT_COLOR}, RED, BLUE},
        {"DXT3", D3DFMT_DXT3, 0, {}, {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, DXT_COLOR},
            0x88FF0000u, 0x880000FFu},
        {"DXT5", D3DFMT_DXT5, 0, {}, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, DXT_COLOR},
            0x80FF0000u, 0x800000FFu}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IDirect3DTexture9> texture;
        ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        auto* bits = static_cast<uint8_t*>(locked.pBits);
        if (c.bytes == 0) {
            // The pitch of a compressed level counts bytes per row of blocks. Four texels are one
            // block wide: 8 bytes for DXT1, 16 for DXT3 and DXT5.
            EXPECT_EQ(locked.Pitch, c.format == D3DFMT_DXT1 ? 8 : 16);
            std::memcpy(bits, c.rest, c.format == D3DFMT_DXT1 ? 8 : 16);
        } else {
            // The driver may pad rows, so only a lower bound holds, and the copy below steps from
            // row to row by the pitch.
            EXPECT_GE(locked.Pitch, 4 * c.bytes);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    std::memcpy(bits + y * locked.Pitch + x * c.bytes, y == 0 ? c.top : c.rest, c.bytes);
        }
        ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
        dev->SetTexture(0, texture);
        DrawTexels(0, 0, 4, 4);
        const std::vector<uint32_t> p = ReadTarget();
        for (UINT x = 0; x < 4; ++x) {
            EXPECT_TRUE(Near(PixelAt(p, x, 0), c.expectTop)) << "row 0, column " << x;
            // Blending is off, so the sampled alpha reaches the target unchanged, even the 0 of
            // A1R5G5B5, and takes part in the comparison.
            EXPECT_TRUE(Near(PixelAt(p, x, 3), c.expectRest)) << "row 3, column " << x;
        }
        // The reference to the texture ends with this round of the loop, so the stage must let go
        // of it first.
        dev->SetTexture(0, nullptr);
    }
}

// Renders into a texture's only level, then samples that texture while drawing to the back buffer.
// The red rows at the top show that the image does not come out upside down.
TEST_F(TexturesTest, RenderTargetTextureIsSampledInASecondPass)
{
    Ref<IDirect3DTexture9> target;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    Ref<IDirect3DSurface9> level, backBuffer;
    target->GetSurfaceLevel(0, &level);
    // Kept so that the back buffer can be set as target again after the first pass.
    dev->GetRenderTarget(0, &backBuffer);
    ASSERT_EQ(dev->SetRenderTarget(0, level), D3D_OK);
    D3DVIEWPORT9 viewport{};
    dev->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 8u);  // the viewport follows the new target
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);  // the depth surface is larger: allowed
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0);
    // The first pass draws plain vertex colour; the fixture's texture argument would ignore the
    // RED passed to DrawRect.
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    DrawRect(0, 0, 8, 2, RED);  // top rows red
    // Back to the back buffer and draw the target's texture.
    ASSERT_EQ(dev->SetRenderTarget(0, backBuffer), D3D_OK);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Bound only after the back buffer is the target again, because a surface must not be sampled
    // and rendered to at the same time.
    dev->SetTexture(0, target);
    DrawTexels(8, 8, 8, 8);
    const std::vector<uint32_t> p = ReadTarget();
    // Texel row 0 lands on pixel row 8, so the two red rows are 8 and 9, and green begins at 10.
    // Pixel (7, 7) lies just outside the drawn area.
    EXPECT_EQ(PixelAt(p, 8, 8), RED);
    EXPECT_EQ(PixelAt(p, 15, 9), RED);
    EXPECT_EQ(PixelAt(p, 8, 10), GREEN);
    EXPECT_EQ(PixelAt(p, 15, 15), GREEN);
    EXPECT_EQ(PixelAt(p, 7, 7), BLACK);
    // Render-target textures cannot be locked; a level of the back buffer's size can be read back.
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    const std::vector<uint32_t> texels = ReadTarget(level);
    // The last argument is the row length in pixels of the surface that was read, here 8.
    EXPECT_EQ(PixelAt(texels, 0, 0, 8), RED);
    EXPECT_EQ(PixelAt(texels, 0, 7, 8), GREEN);
}

// Copies between surfaces with scaling, with rectangles and from a multisampled source, then fills
// part of a surface and tries copies that must fail.
TEST_F(TexturesTest, StretchRectScalesAndResolvesAndColorFillFills)
{
    // Four coloured quarters in the back buffer.
    const D3DRECT quarters[4] = {{0, 0, 16, 16}, {16, 0, 32, 16}, {0, 16, 16, 32}, {16, 16, 32, 32}};
    const D3DCOLOR colors[4] = {RED, GREEN, BLUE, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i)
        dev->Clear(1, &quarters[i], D3DCLEAR_TARGET, colors[i], 1.0f, 0);
    Ref<IDirect3DSurface9> backBuffer, small, multi;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr), D3D_OK);
    // Shrink the whole back buffer to 4 x 4 with point filtering.
    ASSERT_EQ(dev->StretchRect(backBuffer, nullptr, small, nullptr, D3DTEXF_POINT), D3D_OK);
    // Each of the 4 x 4 pixels stands for 8 x 8 source pixels that lie inside one quarter, so the
    // corners carry the pure quarter colours.
    std::vector<uint32_t> p = ReadTarget(small);
    EXPECT_EQ(PixelAt(p, 0, 0, 4), RED);
    EXPECT_EQ(PixelAt(p, 3, 0, 4), GREEN);
    EXPECT_EQ(PixelAt(p, 0, 3, 4), BLUE);
    EXPECT_EQ(PixelAt(p, 3, 3, 4), 0xFFFFFFFFu);
    // A source rectangle into a destination rectangle.
    const RECT from = {16, 16, 32, 32}, to = {0, 0, 2, 2};
    // The source is the white quarter only, shrunk into the top left 2 x 2 pixels.
    ASSERT_EQ(dev->StretchRect(backBuffer, &from, small, &to, D3DTEXF_LINEAR), D3D_OK);
    p = ReadTarget(small);
    EXPECT_EQ(PixelAt(p, 0, 0, 4), 0xFFFFFFFFu);
    // Still green from the copy before, which shows that nothing outside the destination rectangle
    // was written.
    EXPECT_EQ(PixelAt(p, 3, 0, 4), GREEN);
    // A multisampled surface is resolved on the way.
    DWORD levels = 0;
    // Four-sample support is optional, so this part runs only where the device reports it.
    if (SUCCEEDED(D3D()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                                    D3DMULTISAMPLE_4_SAMPLES, &levels))) {
        ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &multi, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->ColorFill(multi, nullptr, 0xFF336699u), D3D_OK);
        ASSERT_EQ(dev->StretchRect(multi, nullptr, small, nullptr, D3DTEXF_NONE), D3D_OK);
        // The surface was filled with one colour, so resolving and halving its size must return
        // exactly that colour.
        EXPECT_EQ(PixelAt(ReadTarget(small), 2, 2, 4), 0xFF336699u);
        Ref<IDirect3DSurface9> copy;
        dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
        // Reading a multisampled target straight into system memory is refused; it has to be
        // resolved through StretchRect first.
        EXPECT_EQ(dev->GetRenderTargetData(multi, copy), D3DERR_INVALIDCALL);
    }
    // ColorFill of a rectangle.
    const RECT corner = {1, 1, 3, 2};
    ASSERT_EQ(dev->ColorFill(small, &corner, 0xFF010203u), D3D_OK);
    p = ReadTarget(small);
    EXPECT_EQ(PixelAt(p, 1, 1, 4), 0xFF010203u);
    EXPECT_EQ(PixelAt(p, 2, 1, 4), 0xFF010203u);
    // What lies around the filled rectangle depends on whether the multisample part ran, so the
    // test only asks that it is not the fill colour.
    EXPECT_NE(PixelAt(p, 3, 1, 4), 0xFF010203u);
    EXPECT_NE(PixelAt(p, 1, 2, 4), 0xFF010203u);
    // Copies into a surface that is no render target, or onto itself, are refused.
    Ref<IDirect3DSurface9> plain;
    dev->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr);
    EXPECT_EQ(dev->StretchRect(backBuffer, nullptr, plain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->StretchRect(small, nullptr, small, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
}

// The copies and reads of a multisampled surface between two writes into it
// resolve its samples once; a draw, a clear, a fill or a copy into it makes
// the next one resolve again, and every copy shows what was written last.
TEST_F(TexturesTest, MultisampledSurfaceResolvesOnceBetweenWrites)
{
    // Without four-sample targets there is nothing to resolve, so the test is skipped rather than
    // failed.
    if (FAILED(D3D()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES,
                                                 nullptr)))
        GTEST_SKIP() << "no four-sample render targets";
    Ref<IDirect3DSurface9> multi, other, small, same, backBuffer, depth, autoDepth;
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &multi, nullptr),
              D3D_OK);
    // A second multisampled surface, used as the source when the tested write is a copy into
    // multi.
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &other, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &same, nullptr), D3D_OK);
    // Depth and colour surfaces bound together must have the same sample count, so the
    // single-sampled automatic depth buffer cannot serve here.
    ASSERT_EQ(dev->CreateDepthStencilSurface(8, 8, D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES, 0, TRUE, &depth, nullptr),
              D3D_OK);
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    dev->GetDepthStencilSurface(&autoDepth);
    // Points at counters that the device keeps updating, so the number is read anew before and
    // after each step.
    Vask::Gfx::DeviceCallCounts* calls = Vask::Gfx::GetDeviceCallCounts(dev);
    // Gives the number of resolves that one step causes, as the difference of the counter; what
    // came before the step does not matter.
    const auto resolvesOf = [&](const std::function<void()>& step) {
        const uint32_t before = calls->resolves;
        step();
        return calls->resolves - before;
    };
    // Halving the size needs a resolved image to filter from, so this copy cannot go straight from
    // the samples to the destination.
    const auto scaledCopy = [&] {
        EXPECT_EQ(dev->StretchRect(multi, nullptr, small, nullptr, D3DTEXF_LINEAR), D3D_OK);
        return PixelAt(ReadTarget(small), 1, 1, 4);
    };
    // Source and destination match in size and format, so the resolve may write directly into the
    // destination when no resolved image is at hand.
    const auto sameSizeCopy = [&] {
        EXPECT_EQ(dev->StretchRect(multi, nullptr, same, nullptr, D3DTEXF_NONE), D3D_OK);
        return PixelAt(ReadTarget(same), 5, 5, 8);
    };
    // Binds the multisampled pair for one drawing step and then restores the back buffer with its
    // own depth surface, so later steps find the usual targets.
    const auto drawInto = [&](const std::function<void()>& draw) {
        dev->SetRenderTarget(0, multi);
        dev->SetDepthStencilSurface(depth);
        draw();
        dev->SetRenderTarget(0, backBuffer);
        dev->SetDepthStencilSurface(autoDepth);
    };
    // One way of writing into multi, with the colour that each copy must show afterwards.
    struct Write {
        const char* name;
        D3DCOLOR colour;
        std::function<void(D3DCOLOR)> write;
    };
    // The four colours differ, so a copy that still showed the previous write would be caught by
    // its colour as well as by the count.
    const Write writes[] = {
        {"a fill", 0xFF336699u, [&](D3DCOLOR c) { dev->ColorFill(multi, nullptr, c); }},
        {"a clear", 0xFF112233u,
         [&](D3DCOLOR c) { drawInto([&] { dev->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0); }); }},
        {"a draw", 0xFF00FF00u,
         [&](D3DCOLOR c) {
             drawInto([&] {
                 // The new depth surface has not been cleared, so its contents must not decide
                 // which pixels are drawn.
                 dev->SetRenderState(D3DRS_ZENABLE, FALSE);
                 dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                 // Pixel 0 spans -0.5 to 0.5, so these edges take in every sample of all 8 x 8
                 // pixels. A rectangle from 0 to 8 would cut through the first row and column and
                 // leave samples with the old colour.
                 DrawRect(-0.5f, -0.5f, 7.5f, 7.5f, c);
                 // Both changed states are put back, because the writes share one device and run
                 // one after another.
                 dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                 dev->SetRenderState(D3DRS_ZENABLE, TRUE);
             });
         }},
        {"a copy into it", 0xFF804020u,
         [&](D3DCOLOR c) {
             dev->ColorFill(other, nullptr, c);
             dev->StretchRect(other, nullptr, multi, nullptr, D3DTEXF_NONE);
         }},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        // Runs outside the counted steps, so resolves that the write itself may cause do not enter
        // the numbers below.
        w.write(w.colour);
        // Scaled copies and reads take the resolved image: one resolve for all.
        uint32_t seen = 0;
        // The first copy after a write must resolve; the next two find the resolved image still
        // valid and add none.
        EXPECT_EQ(resolvesOf([&] { seen = scaledCopy(); }), 1u);
        EXPECT_EQ(seen, w.colour);
        EXPECT_EQ(resolvesOf([&] { seen = scaledCopy(); }), 0u);
        EXPECT_EQ(seen, w.colour);
        EXPECT_EQ(resolvesOf([&] { seen = sameSizeCopy(); }), 0u);
        EXPECT_EQ(seen, w.colour);
        // A copy of its size after a write resolves straight into the copy.
        w.write(w.colour);
        // The write came again with the same colour, so here the count, not the colour, tells that
        // the surface was resolved anew.
        EXPECT_EQ(resolvesOf([&] { seen = sameSizeCopy(); }), 1u);
        EXPECT_EQ(seen, w.colour);
    }
}

// Stores in each texel its own face or slice, row and column, so that the colour read back names
// the texel that was sampled.
TEST_F(TexturesTest, CubeFacesAndVolumeSlicesAreWhereDirect3DPutsThem)
{
    Ref<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(dev->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    for (DWORD face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
        // The face goes into red, y into green and x into blue: 0xFF020001 is face 2, row 0,
        // column 1.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
                    0xFF000000u | (face << 16) | (static_cast<DWORD>(y) << 8) | static_cast<DWORD>(x);
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    // The shared declarations do not offer the three texture coordinates needed here. Offsets and
    // order must match Vertex: four position floats, then u, v, w at byte 16.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
        {0, 16, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    dev->SetVertexDeclaration(declaration);
    dev->SetTexture(0, cube);
    struct Vertex {
        float x, y, z, rhw, u, v, w;
    };
    // Each direction lands on a face at a texel: +X looks along -z for u and -y for v.
    const struct {
        // The component of largest size picks the face and the others, divided by it, pick the
        // texel. For (1, -0.5, -0.5) the face is +X, u = (0.5 + 1) / 2 = 0.75 and v = 0.75, so
        // column 1 and row 1: 0xFF000101.
        float u, v, w;
        D3DCOLOR expected;
    } lookups[] = {{1, 0.5f, 0.5f, 0xFF000000u},    {1, -0.5f, -0.5f, 0xFF000101u}, {-1, 0.5f, -0.5f, 0xFF010000u},
                   {0.5f, 1, -0.5f, 0xFF020001u},   {0.5f, -1, 0.5f, 0xFF030001u},  {-0.5f, 0.5f, 1, 0xFF040000u},
                   {0.5f, -0.5f, -1, 0xFF050100u}};
    int column = 0;
    for (const auto& l : lookups) {
        const float x = static_cast<float>(column++ * 2);
        // The four corners share one direction, so the quad has one colour throughout. Quads are
        // two pixels wide, which puts lookup i at pixel 2 * i.
        const Vertex quad[4] = {{x, 0, 0.5f, 1, l.u, l.v, l.w},
                                {x + 2, 0, 0.5f, 1, l.u, l.v, l.w},
                                {x, 2, 0.5f, 1, l.u, l.v, l.w},
                                {x + 2, 2, 0.5f, 1, l.u, l.v, l.w}};
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    }
    std::vector<uint32_t> p = ReadTarget();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(PixelAt(p, static_cast<UINT>(i * 2), 0), lookups[i].expected) << "lookup " << i;

    Ref<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(dev->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
    // Two texels of four bytes make a row of 8, and two rows a slice of 16.
    EXPECT_EQ(box.RowPitch, 8);
    EXPECT_EQ(box.SlicePitch, 16);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(box.pBits) + z * box.SlicePitch +
                                            y * box.RowPitch)[x] =
                    0xFF000000u | (static_cast<DWORD>(z) << 16) | (static_cast<DWORD>(y) << 8) | static_cast<DWORD>(x);
    volume->UnlockBox(0);
    dev->SetTexture(0, volume);
    // u 0.75 is column 1, v 0.25 row 0 and w 0.75 slice 1, hence 0xFF010001. The quad starts at y
    // 4, below the row of cube lookups.
    const Vertex deep[4] = {{0, 4, 0.5f, 1, 0.75f, 0.25f, 0.75f},
                            {2, 4, 0.5f, 1, 0.75f, 0.25f, 0.75f},
                            {0, 6, 0.5f, 1, 0.75f, 0.25f, 0.75f},
                            {2, 6, 0.5f, 1, 0.75f, 0.25f, 0.75f}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, deep, sizeof(Vertex));
    p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 0, 4), 0xFF010001u);
}

// Checks the size and pitch of mip levels, the pairing of lock and unlock, and the arguments for
// which a lock or a creation is refused.
TEST_F(TexturesTest, LevelsLockWithTheirOwnSizeAndPitch)
{
    Ref<IDirect3DTexture9> texture;
    // Level count 0 asks for the full chain. Each side halves but never falls below 1: 16 x 4, 8 x
    // 2, 4 x 1, 2 x 1, 1 x 1, so five levels.
    ASSERT_EQ(dev->CreateTexture(16, 4, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(texture->GetLevelCount(), 5u);
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(4, &desc);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Height, 1u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(2, &locked, nullptr, 0), D3D_OK);
    // Level 2 is 4 x 1, and four texels of two bytes give 8.
    EXPECT_EQ(locked.Pitch, 8);
    EXPECT_EQ(texture->LockRect(2, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    texture->UnlockRect(2);
    EXPECT_EQ(texture->UnlockRect(2), D3DERR_INVALIDCALL);
    const RECT inside = {2, 1, 4, 2};
    ASSERT_EQ(texture->LockRect(0, &locked, &inside, 0), D3D_OK);
    // Locking a part does not change the pitch: it stays that of the whole level, 16 texels of two
    // bytes.
    EXPECT_EQ(locked.Pitch, 32);
    texture->UnlockRect(0);
    // The right edge 20 lies beyond the width of 16.
    const RECT outside = {2, 1, 20, 2};
    EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
    // Refused in turn: six levels where the size allows five, dynamic usage in the managed pool,
    // and a depth format without depth-stencil usage.
    EXPECT_EQ(dev->CreateTexture(16, 4, 6, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_D24S8, D3DPOOL_DEFAULT, &texture, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(TexturesTest, DynamicTextureAndLockableRenderTargetRoundTrip)
{
    Ref<IDirect3DTexture9> dynamic;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr),
              D3D_OK);
    // The second round locks a texture that has just been drawn with, and must show the new
    // colour, not the first one.
    for (D3DCOLOR color : {RED, GREEN}) {
        D3DLOCKED_RECT locked{};
        // DISCARD gives up the old contents, so each texel has to be written before the unlock.
        ASSERT_EQ(dynamic->LockRect(0, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = color;
        dynamic->UnlockRect(0);
        dev->SetTexture(0, dynamic);
        DrawTexels(0, 0, 2, 2);
        EXPECT_EQ(PixelAt(ReadTarget(), 1, 1), color);
    }
    dev->SetTexture(0, nullptr);

    Ref<IDirect3DSurface9> lockable;
    // TRUE asks for a lockable target; the lock below depends on it.
    ASSERT_EQ(dev->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &lockable, nullptr),
              D3D_OK);
    dev->ColorFill(lockable, nullptr, BLUE);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(lockable->LockRect(&locked, nullptr, 0), D3D_OK);
    // The fill was done by the device, so the lock must bring its result to the CPU; the pixel
    // written next must then travel back the other way.
    EXPECT_EQ(*static_cast<uint32_t*>(locked.pBits), BLUE);
    static_cast<uint32_t*>(locked.pBits)[1] = RED;
    lockable->UnlockRect();
    const std::vector<uint32_t> p = ReadTarget(lockable);
    EXPECT_EQ(PixelAt(p, 0, 0, 4), BLUE);
    EXPECT_EQ(PixelAt(p, 1, 0, 4), RED);
}

// Draws the same strip four times, one pixel row each, changing only sampler states in between, so
// that rows 0 to 3 show wrap, clamp, border and linear filtering.
TEST_F(TexturesTest, SamplerStatesAddressAndFilter)
{
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    static_cast<uint32_t*>(locked.pBits)[0] = BLACK;
    static_cast<uint32_t*>(locked.pBits)[1] = 0xFFFFFFFFu;
    texture->UnlockRect(0);
    dev->SetTexture(0, texture);
    dev->SetVertexDeclaration(ScreenDeclaration());
    // u from -1 to 3 over 16 pixels: wrap repeats the two texels, clamp holds the edges.
    auto draw = [&](float y) {
        // The half-pixel shift gives pixel n the coordinate u = -1 + (n + 0.5) / 4, so pixel 4 has
        // 0.125 and pixel 15 has 2.875.
        const ScreenVertex v[4] = {{-0.5f, y - 0.5f, 0.5f, 1, 0xFFFFFFFFu, -1, 0},
                                   {15.5f, y - 0.5f, 0.5f, 1, 0xFFFFFFFFu, 3, 0},
                                   {-0.5f, y + 0.5f, 0.5f, 1, 0xFFFFFFFFu, -1, 1},
                                   {15.5f, y + 0.5f, 0.5f, 1, 0xFFFFFFFFu, 3, 1}};
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
    };
    draw(0);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    draw(1);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, RED);
    draw(2);
    // The border mode must go first, or the left neighbour at u 0.125 would be the red border
    // instead of the wrapped white texel.
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    // The strip shows each texel over two pixels, which is magnification, so this filter is the
    // one that counts.
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    draw(3);
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 0, 0), BLACK);  // u = -0.875
    // u = -0.375 wraps to 0.625, which lies in the white texel.
    EXPECT_EQ(PixelAt(p, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(p, 0, 1), BLACK);
    EXPECT_EQ(PixelAt(p, 15, 1), 0xFFFFFFFFu);
    // Both ends of the strip lie outside 0 to 1 and take the border colour, while pixel 5 lies
    // inside and still shows its texel.
    EXPECT_EQ(PixelAt(p, 0, 2), RED);
    EXPECT_EQ(PixelAt(p, 15, 2), RED);
    EXPECT_EQ(PixelAt(p, 5, 2), BLACK);  // u = 0.375
    // u = 0.125 lies a quarter of the way from the wrapped white texel to the black one.
    EXPECT_TRUE(Near(PixelAt(p, 4, 3), 0xFF404040u, 2));
}

}  // namespace
}  // namespace GfxTest
