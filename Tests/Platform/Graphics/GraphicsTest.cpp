#include "GraphicsTest.h"

#include "Base/Log.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

namespace GfxTest {
namespace {

class CaptureSink : public Vask::LogSink {
public:
    void Write(const char* text) override
    {
        lines.emplace_back(text);
        if (std::getenv("VASK_TEST_VERBOSE"))
            std::fprintf(stderr, "log: %s\n", text);
    }
    std::vector<std::string> lines;
};

CaptureSink& Sink()
{
    static CaptureSink sink;
    return sink;
}

struct Shared {
    IDirect3D9* d3d = nullptr;
    SDL_Window* window = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexDeclaration9* screen = nullptr;
    IDirect3DVertexDeclaration9* space = nullptr;
};

Shared& Get()
{
    static Shared shared;
    return shared;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        Vask::SetMainLogSink(&Sink());
        Shared& s = Get();
        s.d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(s.d3d, nullptr);
        s.window = Vask::Gfx::CreateDeviceWindow("graphics tests", WIDTH, HEIGHT, true);
        ASSERT_NE(s.window, nullptr);
        D3DPRESENT_PARAMETERS pp = DefaultParameters();
        ASSERT_EQ(s.d3d->CreateDevice(0, D3DDEVTYPE_HAL, s.window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                      &s.device),
                  D3D_OK);
        const D3DVERTEXELEMENT9 screen[] = {
            {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITIONT, 0},
            {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        const D3DVERTEXELEMENT9 space[] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
            {0, 16, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
            D3DDECL_END()};
        ASSERT_EQ(s.device->CreateVertexDeclaration(screen, &s.screen), D3D_OK);
        ASSERT_EQ(s.device->CreateVertexDeclaration(space, &s.space), D3D_OK);
    }

    void TearDown() override
    {
        Shared& s = Get();
        if (s.screen)
            s.screen->Release();
        if (s.space)
            s.space->Release();
        if (s.device) {
            EXPECT_EQ(s.device->Release(), 0u);
        }
        if (s.window)
            SDL_DestroyWindow(s.window);
        if (s.d3d) {
            EXPECT_EQ(s.d3d->Release(), 0u);
        }
        Vask::ResetMainLogSink();
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const std::vector<std::string>& LogLines() { return Sink().lines; }
void ClearLog() { Sink().lines.clear(); }
bool Logged(const char* fragment)
{
    for (const std::string& line : Sink().lines)
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

IDirect3D9* D3D() { return Get().d3d; }
SDL_Window* Window() { return Get().window; }
IDirect3DDevice9* Device() { return Get().device; }
IDirect3DVertexDeclaration9* ScreenDeclaration() { return Get().screen; }
IDirect3DVertexDeclaration9* SpaceDeclaration() { return Get().space; }

D3DPRESENT_PARAMETERS DefaultParameters()
{
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = WIDTH;
    pp.BackBufferHeight = HEIGHT;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

void DrawRect(float x0, float y0, float x1, float y1, D3DCOLOR color, float z)
{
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
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        surface = backBuffer;
    }
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    Ref<IDirect3DSurface9> copy;
    EXPECT_EQ(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                               nullptr),
              D3D_OK);
    EXPECT_EQ(dev->GetRenderTargetData(surface, copy), D3D_OK);
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint32_t> pixels(static_cast<size_t>(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * desc.Width],
                    static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, desc.Width * 4u);
    copy->UnlockRect();
    return pixels;
}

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

void GraphicsTest::TearDown()
{
    if (dev)
        dev->EndScene();
}

}  // namespace GfxTest
