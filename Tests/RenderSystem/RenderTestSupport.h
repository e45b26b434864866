#pragma once
// Shared set-up of the render server tests: a log capture, a Direct3D object
// that reports mode lists and capabilities the test chooses (everything else
// goes to the real one), and a fixture with a windowed device in a hidden
// window (headless through SDL's offscreen driver), a root server and a
// scratch folder reached through the file system.
#include "Core/RootServer.h"
#include "Platform/Graphics/D3D9.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "RenderSystem/RenderServer.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace RenderTest {

// Sends the main log and the message boxes to two captures while it lives.
class LogCapture {
public:
    LogCapture() : log(VaskTest::LogCapture::Boxes::Capture), boxes(log.boxes) {}
    VaskTest::LogCapture log;
    VaskTest::RecordingSink& boxes;
};

// A Direct3D object in front of the real one. Mode lists, the desktop mode,
// multisample answers and failing device creations are the test's; device
// creation asks the real object for a windowed device of the requested size.
class FakeDirect3D final : public IDirect3D9 {
public:
    explicit FakeDirect3D(IDirect3D9* real);

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;

    UINT GetAdapterCount() override { return m_real->GetAdapterCount(); }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) override
    {
        return m_real->GetAdapterIdentifier(adapter, flags, id);
    }
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back, BOOL windowed) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, DWORD usage, D3DRESOURCETYPE rtype,
                              D3DFORMAT format) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE samples, DWORD* quality) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT target,
                                   D3DFORMAT depth) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override
    {
        return m_real->GetDeviceCaps(adapter, type, caps);
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour, D3DPRESENT_PARAMETERS* pp,
                         IDirect3DDevice9** device) override;

    // The test's choices.
    std::vector<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE desktop{1024, 768, 60, D3DFMT_X8R8G8B8};
    std::vector<D3DFORMAT> refusedDepthFormats;  // depth-stencil formats the adapter lacks (others it has)
    std::vector<D3DMULTISAMPLE_TYPE> sampleTypes;  // multisample types the adapter offers
    DWORD qualityLevels = 1;                       // quality levels it reports for them
    int failingCreations = 0;                      // CreateDevice fails this many times first

    // What CreateDevice was asked.
    std::vector<DWORD> behaviours;
    std::vector<D3DPRESENT_PARAMETERS> parameters;

private:
    ~FakeDirect3D() = default;
    bool Refused(D3DFORMAT depth) const;
    IDirect3D9* m_real;
    ULONG m_refs = 1;
};

D3DDISPLAYMODE Mode(UINT width, UINT height, UINT refresh, D3DFORMAT format = D3DFMT_X8R8G8B8);

// A scratch folder reachable through the file system by absolute names and
// through the alias "test:".
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& Path() const { return m_path; }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A root server, a render server with a windowed device in a hidden window
// of WIDTH x HEIGHT, and a scratch folder.
class RenderServerTest : public ::testing::Test {
public:
    static constexpr int WIDTH = 64;
    static constexpr int HEIGHT = 64;

protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the device; a fake Direct3D object may be given (the server takes it).
    bool OpenDevice(FakeDirect3D* fake, const Vask::DisplayMode& mode, uint32_t flags, uint32_t behaviour = 0);
    // Opens the usual windowed device on the real Direct3D object.
    void OpenWindowed();
    void CloseServer();

    // The back buffer as A8R8G8B8 pixels, row 0 at the top.
    std::vector<uint32_t> ReadBackBuffer();
    // The pixels of a render-target surface of width x height, row after row.
    std::vector<uint32_t> ReadSurface(IDirect3DSurface9* surface, int width, int height);
    uint32_t Pixel(const std::vector<uint32_t>& pixels, int x, int y) const { return pixels[y * WIDTH + x]; }
    // True when the pixel or one of its neighbours holds the colour.
    static bool NearPixel(const std::vector<uint32_t>& pixels, int x, int y, uint32_t colour)
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = x + dx, py = y + dy;
                if (px >= 0 && py >= 0 && px < WIDTH && py < HEIGHT && pixels[py * WIDTH + px] == colour)
                    return true;
            }
        return false;
    }
    // States for drawing coloured vertices with the fixed pipeline in clip space.
    void PrepareFlatDrawing();
    Vask::Gfx::DeviceCallCounts* Calls();

    // Writes a WxH A8R8G8B8 image (filled with colour) as DDS or BMP and
    // returns its path.
    std::string WriteImage(const char* name, UINT width, UINT height, D3DCOLOR colour,
                           D3DXIMAGE_FILEFORMAT format = D3DXIFF_DDS, D3DFORMAT pixelFormat = D3DFMT_A8R8G8B8);
    std::string WriteCubeImage(const char* name, UINT edge);
    std::string WriteVolumeImage(const char* name, UINT edge, uint8_t fill = 0x40);

    LogCapture* capture = nullptr;
    Vask::RootServer* root = nullptr;
    ScratchFolder* scratch = nullptr;
    SDL_Window* window = nullptr;
    Vask::RenderServer* server = nullptr;
    IDirect3DDevice9* dev = nullptr;
    // The device's choice of formats (null: the render server's default,
    // a depth buffer without stencil).
    Vask::VideoFilter* filter = nullptr;
};

// The usual windowed device with the pools made, set for flat drawing.
class FlatDrawingTest : public RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
        PrepareFlatDrawing();
        ASSERT_TRUE(server->CreatePools());
    }
};

}  // namespace RenderTest
