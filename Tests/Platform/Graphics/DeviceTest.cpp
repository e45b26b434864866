// The device: clears, where triangles land, presentation, lost devices and
// reset, reference counting.
#include "GraphicsTest.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstring>

namespace GfxTest {
namespace {

// Drives a Direct3D 9 device through its interface and checks the pixels, result codes and counts
// that come back. Most drawing tests set the state they depend on, clear the target, draw, and
// read the result through ReadTarget and PixelAt. A scene is already open when a test body starts,
// so the tests that present or reset end it first and begin another before they return.
// WindowPixel and ReadFrontBuffer give the presentation test two more views of a frame: what the
// window shows and what the front buffer holds.
class DeviceTest : public GraphicsTest {};

TEST_F(DeviceTest, ClearFillsTheBackBufferAndHonoursRectsViewportAndScissor)
{
    // The four colour bytes all differ (80, 40, 20, 10), so a clear or a readback that swapped two
    // channels would show up in the comparisons below.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x80402010u, 1.0f, 0),
              D3D_OK);
    std::vector<uint32_t> pixels = ReadTarget();
    EXPECT_EQ(PixelAt(pixels, 0, 0), 0x80402010u);
    EXPECT_EQ(PixelAt(pixels, 31, 31), 0x80402010u);

    // A rectangle: bottom-right exclusive.
    const D3DRECT rect = {4, 2, 8, 5};
    // {4, 2, 8, 5} covers columns 4 to 7 and rows 2 to 4. That is why (7, 4) is expected red below
    // while (8, 4) and (7, 5) keep the first colour.
    ASSERT_EQ(dev->Clear(1, &rect, D3DCLEAR_TARGET, RED, 1.0f, 0), D3D_OK);
    // The viewport bounds the clear, and so does the scissor rectangle while it is on.
    D3DVIEWPORT9 viewport = {20, 20, 4, 4, 0.0f, 1.0f};
    ASSERT_EQ(dev->SetViewport(&viewport), D3D_OK);
    // With no rectangles given, the clear fills the viewport rather than the whole target: here
    // the 4 by 4 square from (20, 20) to (23, 23).
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0), D3D_OK);
    // The scissor starts at column 22, so its overlap with the viewport is columns 22 and 23. The
    // blue clear must leave columns 20 and 21 green.
    const RECT scissor = {22, 0, 32, 32};
    dev->SetScissorRect(&scissor);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLUE, 1.0f, 0), D3D_OK);

    pixels = ReadTarget();
    EXPECT_EQ(PixelAt(pixels, 4, 2), RED);
    EXPECT_EQ(PixelAt(pixels, 7, 4), RED);
    EXPECT_EQ(PixelAt(pixels, 8, 4), 0x80402010u);
    EXPECT_EQ(PixelAt(pixels, 7, 5), 0x80402010u);
    EXPECT_EQ(PixelAt(pixels, 20, 20), GREEN);
    EXPECT_EQ(PixelAt(pixels, 21, 23), GREEN);
    EXPECT_EQ(PixelAt(pixels, 22, 20), BLUE);
    EXPECT_EQ(PixelAt(pixels, 23, 23), BLUE);
    // (24, 24) lies inside the scissor rectangle but outside the viewport. It keeps the first
    // colour only if the two are intersected, not if the scissor replaces the viewport.
    EXPECT_EQ(PixelAt(pixels, 24, 24), 0x80402010u);
    EXPECT_EQ(PixelAt(pixels, 19, 19), 0x80402010u);
}

TEST_F(DeviceTest, ClearRefusesDepthWithoutADepthSurface)
{
    // The reference taken here lets the same depth surface be bound again at the end of the test.
    Ref<IDirect3DSurface9> depth;
    ASSERT_EQ(dev->GetDepthStencilSurface(&depth), D3D_OK);
    ASSERT_EQ(dev->SetDepthStencilSurface(nullptr), D3D_OK);
    // Asking for a depth clear with no depth surface bound fails the call, while the colour-only
    // clear after it still succeeds.
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(dev->SetDepthStencilSurface(depth), D3D_OK);
}

// Which pixels a screen-space shape covers: Direct3D samples at whole pixel
// coordinates and fills top and left edges, not bottom and right ones.
struct Coverage {
    const char* name;
    // Edges in target pixels, fractions allowed. The test passes them to DrawRect as they are and
    // also converts them to clip space.
    float x0, y0, x1, y1;
    UINT left, top, right, bottom;  // covered pixels [left, right) x [top, bottom)
};

// Draws each rectangle twice, once from screen coordinates and once through the transforms, and
// holds both to the same pixels. The two vertex paths must therefore agree on where a pixel is
// sampled.
TEST_F(DeviceTest, RectanglesCoverExactlyTheirPixels)
{
    // A pixel is covered when its whole-number coordinate c satisfies low <= c < high, so both
    // bounds are the edges rounded up. For "half", 2.5 to 6.5 takes in columns 3, 4, 5 and 6,
    // written [3, 7). For "just past", 2.01 rounds up to 3 and 5.99 to 6, which leaves columns 3
    // to 5.
    const Coverage cases[] = {{"whole", 2, 3, 6, 7, 2, 3, 6, 7},
                              {"half", 2.5f, 3.5f, 6.5f, 7.5f, 3, 4, 7, 8},
                              {"just past", 2.01f, 3.01f, 5.99f, 6.99f, 3, 4, 6, 7},
                              {"full target", 0, 0, 32, 32, 0, 0, 32, 32}};
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Selecting the diffuse argument passes the vertex colour straight through stage 0, so a
    // covered pixel is exactly RED or GREEN and can be compared for equality.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    for (const Coverage& c : cases) {
        SCOPED_TRACE(c.name);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0);
        DrawRect(c.x0, c.y0, c.x1, c.y1, RED);
        const std::vector<uint32_t> screen = ReadTarget();
        // The same rectangle from clip space through identity transforms.
        const float sx = 2.0f / WIDTH, sy = 2.0f / HEIGHT;
        // Maps pixels to the -1 to 1 range, with y turned over because clip space grows upwards.
        // On a 32-pixel target x = 2 becomes 2 * 2/32 - 1 = -0.875 and y = 3 becomes 1 - 3 * 2/32
        // = 0.8125. No half-pixel offset is added, so the device has to land these corners where
        // the screen-space ones fell.
        const float l = c.x0 * sx - 1.0f, r = c.x1 * sx - 1.0f, t = 1.0f - c.y0 * sy, b = 1.0f - c.y1 * sy;
        const SpaceVertex quad[4] = {{l, t, 0.5f, GREEN, 0, 0},
                                     {r, t, 0.5f, GREEN, 0, 0},
                                     {l, b, 0.5f, GREEN, 0, 0},
                                     {r, b, 0.5f, GREEN, 0, 0}};
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        dev->SetVertexDeclaration(SpaceDeclaration());
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex)), D3D_OK);
        const std::vector<uint32_t> space = ReadTarget();
        // The whole target is compared, so a stray pixel outside the rectangle fails the test just
        // as a missing one inside does.
        for (UINT y = 0; y < HEIGHT; ++y) {
            for (UINT x = 0; x < WIDTH; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                EXPECT_EQ(PixelAt(screen, x, y), inside ? RED : BLACK) << "screen " << x << "," << y;
                EXPECT_EQ(PixelAt(space, x, y), inside ? GREEN : BLACK) << "clip " << x << "," << y;
            }
        }
    }
}

TEST_F(DeviceTest, TriangleFillsTopLeftEdgesOnly)
{
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // Right angle at (4, 4); the hypotenuse from (12, 4) to (4, 12) is a right edge.
    const ScreenVertex v[3] = {{4, 4, 0.5f, 1, RED, 0, 0}, {12, 4, 0.5f, 1, RED, 0, 0}, {4, 12, 0.5f, 1, RED, 0, 0}};
    dev->SetVertexDeclaration(ScreenDeclaration());
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3D_OK);
    const std::vector<uint32_t> pixels = ReadTarget();
    for (UINT y = 0; y < HEIGHT; ++y)
        for (UINT x = 0; x < WIDTH; ++x) {
            // The first two comparisons must come first: x and y are unsigned, and x - 4 would
            // wrap for columns left of the triangle. On row 4, column 11 gives 7 and is inside,
            // while column 12 gives 8, lies on the hypotenuse and is left out.
            const bool inside = x >= 4 && y >= 4 && (x - 4) + (y - 4) < 8;
            EXPECT_EQ(PixelAt(pixels, x, y), inside ? RED : BLACK) << x << "," << y;
        }
}

TEST_F(DeviceTest, CullModeCullsByScreenWinding)
{
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetVertexDeclaration(ScreenDeclaration());
    // Clockwise on screen (y grows downwards) and counter-clockwise.
    const ScreenVertex cw[3] = {{0, 0, 0.5f, 1, RED, 0, 0}, {16, 0, 0.5f, 1, RED, 0, 0}, {0, 16, 0.5f, 1, RED, 0, 0}};
    // The same three corners with the last two swapped, which reverses the winding and leaves the
    // covered area unchanged.
    const ScreenVertex ccw[3] = {
        {0, 0, 0.5f, 1, GREEN, 0, 0}, {0, 16, 0.5f, 1, GREEN, 0, 0}, {16, 0, 0.5f, 1, GREEN, 0, 0}};
    // The cull mode names the winding that is removed, so D3DCULL_CCW leaves the clockwise
    // triangle drawn and D3DCULL_CW the other one.
    const struct {
        DWORD cull;
        bool cwDrawn, ccwDrawn;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    for (const auto& c : cases) {
        dev->SetRenderState(D3DRS_CULLMODE, c.cull);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(ScreenVertex));
        // (2, 2) is well inside both triangles, as 2 + 2 is below 16, so black there means the
        // triangle was culled and not merely missed at an edge.
        EXPECT_EQ(PixelAt(ReadTarget(), 2, 2), c.cwDrawn ? RED : BLACK) << c.cull;
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(ScreenVertex));
        EXPECT_EQ(PixelAt(ReadTarget(), 2, 2), c.ccwDrawn ? GREEN : BLACK) << c.cull;
    }
}

TEST_F(DeviceTest, DrawingOutsideASceneIsRefused)
{
    // Closes the scene that was open on entry. The draw and the second EndScene below then run
    // with no scene at all.
    dev->EndScene();
    // Zeroed vertices are enough, since the call is expected to be refused and not to draw.
    const ScreenVertex v[3] = {};
    dev->SetVertexDeclaration(ScreenDeclaration());
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->EndScene(), D3DERR_INVALIDCALL);
    // This scene is left open for whatever follows. The nested BeginScene after it has to fail.
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    EXPECT_EQ(dev->BeginScene(), D3DERR_INVALIDCALL);
}

// The window's pixel at (x, y), row 0 at the top, as R8G8B8. The offscreen
// driver's window keeps what was presented into it.
uint32_t WindowPixel(int x, int y)
{
    int width = 0, height = 0;
    // The drawable size is in pixels, which on a high-density display can differ from the window
    // size. The row flip below needs the height in pixels.
    SDL_GL_GetDrawableSize(Window(), &width, &height);
    uint32_t pixel = 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // OpenGL counts rows from the bottom, so row y from the top is height - 1 - y, and y = 0 reads
    // the highest row. Blue comes first in memory, which on a little-endian machine makes the word
    // 0xAARRGGBB, the layout of a D3DCOLOR.
    glReadPixels(x, height - 1 - y, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &pixel);
    // Puts back OpenGL's default pack alignment, so later readbacks that count on it are not
    // disturbed.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Alpha is masked off, which is why callers compare with color & 0xFFFFFF.
    return pixel & 0xFFFFFFu;
}

// Copies the front buffer into a system-memory surface and returns its rows packed without
// padding. On any failure the vector comes back empty, so a caller must check the size before it
// indexes a pixel.
std::vector<uint32_t> ReadFrontBuffer()
{
    std::vector<uint32_t> pixels;
    Ref<IDirect3DSurface9> front;
    D3DLOCKED_RECT locked{};
    // The order matters: the copy needs the surface to exist and the lock needs the copied pixels.
    // The || chain stops at the first step that fails.
    if (FAILED(Device()->CreateOffscreenPlainSurface(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front,
                                                     nullptr)) ||
        FAILED(Device()->GetFrontBufferData(0, front)) || FAILED(front->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return pixels;
    for (UINT y = 0; y < HEIGHT; ++y) {
        // Pitch is in bytes and may exceed WIDTH * 4, so each row start is found through a byte
        // pointer before it is read as 32-bit pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
        pixels.insert(pixels.end(), row, row + WIDTH);
    }
    front->UnlockRect();
    return pixels;
}

// Every way of presenting shows the frame in the window, row 0 at the top, and
// keeps it as the front buffer: a single-sample back buffer that trades places
// with the front buffer (DISCARD, FLIP), one that is copied (COPY, whose back
// buffer keeps its frame), and a multisampled one that is resolved.
TEST_F(DeviceTest, PresentedFramesReachTheWindowAndTheFrontBuffer)
{
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0)
        GTEST_SKIP() << "a window is read back only on the offscreen driver";
    struct Case {
        const char* name;
        D3DSWAPEFFECT swapEffect;
        D3DMULTISAMPLE_TYPE multiSample;
    };
    const Case cases[] = {{"discard", D3DSWAPEFFECT_DISCARD, D3DMULTISAMPLE_NONE},
                          {"flip", D3DSWAPEFFECT_FLIP, D3DMULTISAMPLE_NONE},
                          {"copy", D3DSWAPEFFECT_COPY, D3DMULTISAMPLE_NONE},
                          {"4 samples", D3DSWAPEFFECT_DISCARD, D3DMULTISAMPLE_4_SAMPLES}};
    // The scene stays closed for the whole loop, because every case resets the device and
    // presents.
    dev->EndScene();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four samples are optional for a driver, so that case is passed over when the format
        // check refuses it. The single-sample cases are never skipped.
        if (c.multiSample != D3DMULTISAMPLE_NONE &&
            FAILED(D3D()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, c.multiSample, nullptr)))
            continue;
        // Starting from the defaults each time keeps one case's swap effect and sample count out
        // of the next.
        D3DPRESENT_PARAMETERS pp = DefaultParameters();
        pp.SwapEffect = c.swapEffect;
        pp.MultiSampleType = c.multiSample;
        ASSERT_EQ(dev->Reset(&pp), D3D_OK);
        // Two different frames are presented in a row. With buffers that trade places, showing the
        // older one would still give the first colour on the second pass.
        for (const D3DCOLOR color : {0xFF123456u, 0xFF654321u}) {
            ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
            // One odd pixel at the top left gives the frame a direction. If the image arrived
            // upside down, (0, 0) would hold the fill colour instead.
            const D3DRECT corner = {0, 0, 1, 1};
            ASSERT_EQ(dev->Clear(1, &corner, D3DCLEAR_TARGET, 0xFFABCDEFu, 1.0f, 0), D3D_OK);
            ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            EXPECT_EQ(WindowPixel(0, 0), 0xABCDEFu);
            EXPECT_EQ(WindowPixel(WIDTH - 1, HEIGHT - 1), color & 0xFFFFFFu);
            const std::vector<uint32_t> front = ReadFrontBuffer();
            ASSERT_EQ(front.size(), WIDTH * HEIGHT);
            EXPECT_EQ(PixelAt(front, 0, 0), 0xFFABCDEFu);
            EXPECT_EQ(PixelAt(front, WIDTH - 1, HEIGHT - 1), color);
        }
        // Only COPY is held to keeping the back buffer after Present. Pixel (1, 1) lies outside
        // the marked corner, so it must show the last fill colour.
        if (c.swapEffect == D3DSWAPEFFECT_COPY) {
            EXPECT_EQ(PixelAt(ReadTarget(), 1, 1), 0xFF654321u);
        }
        // The back buffer is drawn to as before.
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, GREEN, 1.0f, 0), D3D_OK);
        // The multisampled back buffer is not read directly here. Its green frame is checked
        // through the window once Present has resolved it.
        if (c.multiSample == D3DMULTISAMPLE_NONE) {
            EXPECT_EQ(PixelAt(ReadTarget(), 1, 1), GREEN);
        }
        ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_EQ(WindowPixel(1, 1), GREEN & 0xFFFFFFu);
    }
    // The last case may have left a multisampled swap chain, so the default one is restored before
    // a scene is begun again.
    D3DPRESENT_PARAMETERS pp = DefaultParameters();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    dev->BeginScene();
}

// The presentation interval is the swap interval alone: it changes at once,
// and the swap chain keeps its pixels (a Reset would clear them).
TEST_F(DeviceTest, PresentationIntervalChangesWithoutAReset)
{
    // The red fill is the marker for the last check: had either interval change gone through a
    // Reset, the colour would be gone.
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, RED, 1.0f, 0), D3D_OK);
    // A refused interval and a null device both give an error code. Success is then checked
    // through SDL's own swap interval: 1 for ONE, 0 for IMMEDIATE.
    EXPECT_EQ(Vask::Gfx::SetPresentationInterval(dev, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(Vask::Gfx::SetPresentationInterval(nullptr, D3DPRESENT_INTERVAL_ONE), D3DERR_INVALIDCALL);
    ASSERT_EQ(Vask::Gfx::SetPresentationInterval(dev, D3DPRESENT_INTERVAL_ONE), D3D_OK);
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 1);
    ASSERT_EQ(Vask::Gfx::SetPresentationInterval(dev, D3DPRESENT_INTERVAL_IMMEDIATE), D3D_OK);
    EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    EXPECT_EQ(PixelAt(ReadTarget(), 3, 3), RED);
}

// Walks the device through its states: lost, then ready but not reset, then working again after a
// Reset that succeeds. Each state is told apart by what TestCooperativeLevel, Present and Reset
// return.
TEST_F(DeviceTest, LostDeviceWaitsForResetAndResetRestoresDefaults)
{
    // Moves depth testing off its default, so the read at the end can show that Reset put the
    // default back.
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->EndScene();
    // While the loss is held, Reset fails as well with D3DERR_DEVICELOST. A caller can only wait
    // and ask again.
    Vask::Gfx::SimulateDeviceLoss(dev, true);
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = DefaultParameters();
    EXPECT_EQ(dev->Reset(&pp), D3DERR_DEVICELOST);
    // Drawing while lost does nothing and reports success.
    dev->BeginScene();
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, RED, 1.0f, 0), D3D_OK);
    dev->EndScene();

    Vask::Gfx::SimulateDeviceLoss(dev, false);
    // The device can now be reset, but Present goes on reporting the loss until that has happened.
    // TestCooperativeLevel is what tells the two states apart.
    EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);

    // Reset waits until the default-pool resources, state blocks and swap-chain surfaces are let go.
    {
        // The inner block limits the reference's life: the texture is let go at the closing brace,
        // so it cannot be the cause of the next refusal.
        Ref<IDirect3DTexture9> target;
        ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                     nullptr),
                  D3D_OK);
        EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    }
    {
        // A reference to the back buffer held by the caller blocks Reset too, since the surface is
        // about to be replaced.
        Ref<IDirect3DSurface9> backBuffer;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    }
    {
        // Managed resources survive a reset.
        Ref<IDirect3DTexture9> managed;
        ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
        // A size other than the default 32 by 32 makes it visible that the viewport and the new
        // back buffer both follow the reset parameters.
        pp.BackBufferWidth = 16;
        pp.BackBufferHeight = 8;
        ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    }
    EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);
    DWORD value = 0;
    dev->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DZB_TRUE));
    D3DVIEWPORT9 viewport{};
    dev->GetViewport(&viewport);
    EXPECT_EQ(viewport.Width, 16u);
    EXPECT_EQ(viewport.Height, 8u);
    Ref<IDirect3DSurface9> backBuffer;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
    D3DSURFACE_DESC desc{};
    backBuffer->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 8u);
    dev->BeginScene();
}

TEST_F(DeviceTest, ResourcesHoldTheDeviceAndBoundObjectsOutliveTheirLastRelease)
{
    // AddRef returns the raised count, so taking 1 away gives the count before the call. The
    // Release on the next line undoes it.
    const ULONG before = dev->AddRef() - 1;
    dev->Release();
    IDirect3DTexture9* texture = nullptr;
    // Zero levels asks for the full mipmap chain. A 4 by 4 texture has levels of 4, 2 and 1
    // pixels, hence the count of 3 below.
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    EXPECT_EQ(dev->AddRef(), before + 2);  // the texture's reference and ours
    dev->Release();
    EXPECT_EQ(texture->GetLevelCount(), 3u);
    // A level surface counts on its texture.
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level), D3D_OK);
    // Three references: the one from creation, the one taken through the level surface, and this
    // AddRef.
    EXPECT_EQ(texture->AddRef(), 3u);
    texture->Release();
    // The level reports its texture's count: two references remained after the line above, and
    // letting the level go leaves one.
    EXPECT_EQ(level->Release(), 1u);
    ASSERT_EQ(dev->SetTexture(0, texture), D3D_OK);
    // The public count reaches zero, yet the binding to stage 0 keeps the object alive. The raw
    // pointer stays usable only until the stage is cleared.
    EXPECT_EQ(texture->Release(), 0u);
    // Still bound: the device hands it out again with a fresh reference.
    IDirect3DBaseTexture9* bound = nullptr;
    ASSERT_EQ(dev->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(texture));
    EXPECT_EQ(bound->GetLevelCount(), 3u);
    EXPECT_EQ(bound->Release(), 0u);
    // Unbinding drops the last hold on the texture, which then gives back its reference on the
    // device. The count below is therefore the starting one plus our own AddRef.
    dev->SetTexture(0, nullptr);
    EXPECT_EQ(dev->AddRef(), before + 1);
    dev->Release();
}

TEST_F(DeviceTest, AvailableTextureMemoryFallsAsResourcesAreMadeAndEvictionKeepsContents)
{
    const UINT before = dev->GetAvailableTextureMem();
    // The figure is reported in whole megabytes. The texture below takes 1024 * 1024 * 4 bytes,
    // exactly 4 of them, so rounding cannot blur the difference.
    EXPECT_EQ(before % (1024u * 1024u), 0u);
    Ref<IDirect3DTexture9> big;
    ASSERT_EQ(dev->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &big, nullptr), D3D_OK);
    EXPECT_EQ(dev->GetAvailableTextureMem(), before - 4u * 1024u * 1024u);
    ASSERT_EQ(dev->EvictManagedResources(), D3D_OK);
    // Eviction returns the memory although the texture is still referenced, so the figure follows
    // what is resident and not what exists.
    EXPECT_EQ(dev->GetAvailableTextureMem(), before);

    // A managed texture drawn after eviction comes back with its contents.
    Ref<IDirect3DTexture9> small;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &small, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(small->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // All four texels get one colour, so the expected pixel does not depend on which texel is
    // sampled or how they are filtered.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = 0xFF20A0E0u;
    small->UnlockRect(0);
    // Evicting after the write means the draw below has to bring the texels back from the kept
    // copy.
    dev->EvictManagedResources();
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetTexture(0, small);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    // White vertices leave the texel colour unchanged when the two are multiplied, so the target
    // should show the texture's own value.
    DrawRect(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(ReadTarget(), 1, 1), 0xFF20A0E0u);
    dev->SetTexture(0, nullptr);
}

TEST_F(DeviceTest, FullScreenTakesOnlyListedModes)
{
    dev->EndScene();
    D3DDISPLAYMODE desktop{};
    D3D()->GetAdapterDisplayMode(0, &desktop);
    D3DPRESENT_PARAMETERS pp = DefaultParameters();
    pp.Windowed = FALSE;
    // A size that is not expected among the listed modes. Reset must refuse it, after which the
    // desktop's own size, format and refresh rate are accepted.
    pp.BackBufferWidth = 123;
    pp.BackBufferHeight = 45;
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    pp.BackBufferWidth = desktop.Width;
    pp.BackBufferHeight = desktop.Height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.FullScreen_RefreshRateInHz = desktop.RefreshRate;
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(dev->GetDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, desktop.Width);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    pp = DefaultParameters();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    dev->BeginScene();
}

TEST_F(DeviceTest, GammaRampRoundTrips)
{
    D3DGAMMARAMP ramp{};
    dev->GetGammaRamp(0, &ramp);
    // The starting ramp is the identity: entry i holds i * 257, which gives 257 at 1 and 65535 at
    // 255.
    EXPECT_EQ(ramp.red[255], 0xFFFF);
    EXPECT_EQ(ramp.green[1], 257);
    // A ramp at about half strength, clearly unlike the identity. Its largest entry is 255 * 128 =
    // 32640, which fits a WORD.
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 128);
    dev->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
    D3DGAMMARAMP back{};
    dev->GetGammaRamp(0, &back);
    EXPECT_EQ(std::memcmp(&ramp, &back, sizeof(ramp)), 0);
}

// The work meter counts each named stretch of a frame apart: the draws, the
// samples that passed the depth test, the fragment runs, the cleared and the
// presented pixels; off, it names nothing.
TEST_F(DeviceTest, WorkMeterCountsEachStretchOfAFrame)
{
    // Starts at 1 so that the zero checked below must have been written by the call.
    size_t count = 1;
    EXPECT_EQ(Vask::Gfx::LastFrameWork(dev, &count), nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(Vask::Gfx::SetWorkMeter(dev, true));
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // LESS lets only strictly nearer samples through, which is what makes the sample counts below
    // exact.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Vask::Gfx::MarkPass(dev, "quarter");
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0), D3D_OK);
    // Covers 16 by 16 pixels at depth 0.5, so 256 samples pass against the cleared 1.0.
    DrawRect(0, 0, WIDTH / 2, HEIGHT / 2, RED, 0.5f);
    // The whole target behind the quarter: only the other three quarters pass.
    Vask::Gfx::MarkPass(dev, "behind");
    // At depth 0.9 the 256 pixels already holding 0.5 reject the draw, and the other 768 of 1024
    // accept it.
    DrawRect(0, 0, WIDTH, HEIGHT, GREEN, 0.9f);
    const std::vector<uint32_t> drawn = ReadTarget();
    EXPECT_EQ(PixelAt(drawn, 1, 1), RED);
    EXPECT_EQ(PixelAt(drawn, WIDTH - 1, HEIGHT - 1), GREEN);
    dev->EndScene();
    // Present ends the measured frame; its figures are read only afterwards.
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    dev->BeginScene();

    const Vask::Gfx::PassWork* work = Vask::Gfx::LastFrameWork(dev, &count);
    ASSERT_NE(work, nullptr);
    const uint64_t pixels = WIDTH * HEIGHT;
    struct Expected {
        const char* label;
        uint64_t draws, samples, cleared, copied;
    };
    // The clear belongs to "quarter" because it came after that mark. "present" is not marked by
    // the test: the device must supply that entry itself, with one copied pixel for each of the
    // 1024 on the target.
    const Expected expected[] = {{"quarter", 1, pixels / 4, pixels, 0},
                                 {"behind", 1, pixels * 3 / 4, 0, 0},
                                 {"present", 0, 0, 0, pixels}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.label);
        const Vask::Gfx::PassWork* found = nullptr;
        // Entries are found by label, so the test does not depend on their order or on there being
        // no others.
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(work[i].label, e.label) == 0)
                found = &work[i];
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->draws, e.draws);
        EXPECT_EQ(found->samplesPassed, e.samples);
        EXPECT_EQ(found->clearedPixels, e.cleared);
        EXPECT_EQ(found->copiedPixels, e.copied);
        // Every sample that passed ran the fragment shader; the rasteriser
        // may run a few more at the edges of its blocks (and the driver may
        // copy with a shader of its own).
        EXPECT_GE(found->fragmentInvocations, e.samples);
        EXPECT_LE(found->fragmentInvocations, pixels * 2);
    }
    ASSERT_TRUE(Vask::Gfx::SetWorkMeter(dev, false));
    // Marking a pass while the meter is off must have no effect: the last frame's work is null
    // again.
    Vask::Gfx::MarkPass(dev, "off");
    EXPECT_EQ(Vask::Gfx::LastFrameWork(dev, &count), nullptr);
}

}  // namespace
}  // namespace GfxTest
