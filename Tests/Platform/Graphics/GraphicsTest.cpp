/*
 * Holds the one device that the graphics tests share and the helpers that draw to it and read it
 * back. A global environment, registered before main runs, creates the device, the log capture and
 * two vertex declarations ahead of the first test, and the free functions reach them through a
 * single pointer. They can therefore be used only while tests run. Around each test the fixture
 * resets the device and opens and closes a scene; in between, a test draws, copies the target to
 * system memory and looks up pixels.
 */
#include "GraphicsTest.h"

#include "Platform/DeviceEnvironment.h"
#include "TestLogCapture.h"

#include <memory>

namespace GfxTest {
namespace {

// The device environment with the log captured and the two vertex
// declarations the drawing helpers use.
class Environment : public VaskTest::DeviceEnvironment {
public:
    Environment() : DeviceEnvironment("graphics tests", DefaultParameters()) {}

    void SetUp() override
    {
        // Capture begins before the device is created, so that lines logged during creation are
        // kept too.
        log = std::make_unique<VaskTest::LogCapture>();
        DeviceEnvironment::SetUp();
        // Without a device there is nothing to build declarations on. Each test then fails at the
        // null check in GraphicsTest::SetUp.
        if (!device)
            return;
        // The offsets must follow ScreenVertex: four floats take 16 bytes, the colour 4 more, so
        // the texture coordinate starts at 20. SpaceVertex has three floats in front, which puts
        // its colour at 12.
        const D3DVERTEXELEMENT9 screenElements[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
            {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        const D3DVERTEXELEMENT9 spaceElements[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        ASSERT_EQ(device->CreateVertexDeclaration(screenElements, &screen), D3D_OK);
        ASSERT_EQ(device->CreateVertexDeclaration(spaceElements, &space), D3D_OK);
    }

    void TearDown() override
    {
        // The declarations belong to the device and are released before the base class takes it
        // down. The log goes last, so messages from the teardown are still captured.
        if (screen)
            screen->Release();
        if (space)
            space->Release();
        screen = space = nullptr;
        DeviceEnvironment::TearDown();
        log.reset();
    }

    std::unique_ptr<VaskTest::LogCapture> log;
    IDirect3DVertexDeclaration9* screen = nullptr;
    IDirect3DVertexDeclaration9* space = nullptr;
};

// Google Test takes ownership of the environment and deletes it, so it must come from new and must
// not be deleted here.
Environment* const g_environment =
    static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

}  // namespace

const std::vector<std::string>& LogLines() { return g_environment->log->lines; }
void ClearLog() { g_environment->log->lines.clear(); }
bool Logged(const char* fragment) { return g_environment->log->Contains(fragment); }

IDirect3D9* D3D() { return g_environment->d3d; }
SDL_Window* Window() { return g_environment->window; }
IDirect3DDevice9* Device() { return g_environment->device; }
IDirect3DVertexDeclaration9* ScreenDeclaration() { return g_environment->screen; }
IDirect3DVertexDeclaration9* SpaceDeclaration() { return g_environment->space; }

D3DPRESENT_PARAMETERS DefaultParameters()
{
    D3DPRESENT_PARAMETERS pp = VaskTest::WindowedParameters(WIDTH, HEIGHT);
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    return pp;
}

void DrawRect(float x0, float y0, float x1, float y1, D3DCOLOR color, float z)
{
    // The corners are in strip order. With pixel centres at whole coordinates, u at column x is (x
    // - x0) / (x1 - x0): from 16 to 32, column 18 gets 0.125. The screen declaration stays bound
    // afterwards.
    const ScreenVertex v[4] = {{x0, y0, z, 1, color, 0, 0},
                               {x1, y0, z, 1, color, 1, 0},
                               {x0, y1, z, 1, color, 0, 1},
                               {x1, y1, z, 1, color, 1, 1}};
    IDirect3DDevice9* dev = Device();
    dev->SetVertexDeclaration(ScreenDeclaration());
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), D3D_OK);
}

std::vector<uint32_t> ReadTarget(IDirect3DSurface9* surface)
{
    IDirect3DDevice9* dev = Device();
    Ref<IDirect3DSurface9> backBuffer;
    if (!surface) {
        // The Ref holds the back buffer until the function returns; the plain pointer only borrows
        // it.
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        surface = backBuffer;
    }
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    Ref<IDirect3DSurface9> copy;
    // GetRenderTargetData needs a system-memory surface of the same size and format.
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                               nullptr),
              D3D_OK);
    EXPECT_EQ(dev->GetRenderTargetData(surface, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint32_t> pixels(static_cast<size_t>(desc.Width) * desc.Height);
    // Copies row by row because the pitch may exceed the width. Pixels are taken to be 4 bytes.
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * desc.Width],
                    static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * 4u);
    copy->UnlockRect();
    return pixels;
}

// The width must be that of the surface that was read, as rows are packed: (3, 3) in a 4-wide
// target is index 15.
uint32_t PixelAt(const std::vector<uint32_t>& pixels, UINT x, UINT y, UINT width)
{
    return pixels[static_cast<size_t>(y) * width + x];
}

void GraphicsTest::SetUp()
{
    dev = Device();
    ASSERT_NE(dev, nullptr);
    // Every test starts from Direct3D's default state; a test that leaves a
    // default-pool resource behind makes this Reset fail.
    D3DPRESENT_PARAMETERS pp = DefaultParameters();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
}

// TearDown runs even when SetUp failed, so the device may be null here.
void GraphicsTest::TearDown()
{
    if (dev)
        dev->EndScene();
}

}  // namespace GfxTest
