/*
 * Puts a scriptable Direct3D object, a temporary folder and a complete render server behind the
 * tests. A test fills in the fake's lists, passes it to OpenDevice and then reads back what
 * CreateDevice was asked for, while a real windowed device does the drawing. Set-up runs from log
 * capture to root server, scratch folder and render server, and tear-down goes the other way, with
 * the device's window closed right after the server. The image writers and the pixel reader need
 * an open device, because they work through its textures and surfaces.
 */
#include "RenderTestSupport.h"

#include "Platform/Vfs/Vfs.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace RenderTest {

// ---------------------------------------------------------------------------

FakeDirect3D::FakeDirect3D(IDirect3D9* real) : m_real(real) {}

// The fake begins with one reference of its own and gives back the real object only when its last
// one goes. The count is copied first because the member no longer exists after the delete.
ULONG FakeDirect3D::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0) {
        m_real->Release();
        delete this;
    }
    return refs;
}

// Counts only modes of the asked format, the same filter EnumAdapterModes uses, so every index
// below this count is valid there.
UINT FakeDirect3D::GetAdapterModeCount(UINT, D3DFORMAT format)
{
    return static_cast<UINT>(std::count_if(modes.begin(), modes.end(),
                                           [&](const D3DDISPLAYMODE& m) { return m.Format == format; }));
}

HRESULT FakeDirect3D::EnumAdapterModes(UINT, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out)
{
    UINT index = 0;
    for (const D3DDISPLAYMODE& m : modes) {
        if (m.Format != format)
            continue;
        // The index advances only on modes of the right format. With formats X8R8G8B8, R5G6B5,
        // X8R8G8B8 in the list, asking for X8R8G8B8 mode 1 returns the third entry.
        if (index++ == mode) {
            *out = m;
            return D3D_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

HRESULT FakeDirect3D::GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode)
{
    *mode = desktop;
    return D3D_OK;
}

// A windowed device is accepted in any format; full screen needs at least one listed mode in the
// display format.
HRESULT FakeDirect3D::CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT display, D3DFORMAT, BOOL windowed)
{
    if (windowed)
        return D3D_OK;
    return GetAdapterModeCount(0, display) > 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                                        D3DFORMAT format)
{
    // Depth-stencil formats are answered from the test's refusal list. Other questions go to the
    // real object with the display format replaced by X8R8G8B8, so the answer does not depend on
    // the display format the caller named.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return Refused(format) ? D3DERR_NOTAVAILABLE : D3D_OK;
    return m_real->CheckDeviceFormat(adapter, type, D3DFMT_X8R8G8B8, usage, rtype, format);
}

HRESULT FakeDirect3D::CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE samples,
                                                 DWORD* quality)
{
    // Written first so that a refused sample type leaves 0 levels behind, not the caller's old
    // value.
    if (quality)
        *quality = 0;
    if (samples == D3DMULTISAMPLE_NONE ||
        std::find(sampleTypes.begin(), sampleTypes.end(), samples) != sampleTypes.end()) {
        if (quality)
            *quality = qualityLevels;
        return D3D_OK;
    }
    return D3DERR_NOTAVAILABLE;
}

HRESULT FakeDirect3D::CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT depth)
{
    // Uses the same list as CheckDeviceFormat, so a refused depth format is refused by both
    // questions.
    return Refused(depth) ? D3DERR_NOTAVAILABLE : D3D_OK;
}

bool FakeDirect3D::Refused(D3DFORMAT depth) const
{
    return std::find(refusedDepthFormats.begin(), refusedDepthFormats.end(), depth) != refusedDepthFormats.end();
}

HRESULT FakeDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                   D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device)
{
    // Recorded before the failure check and before any change, so failed attempts are listed too
    // and the parameters are those the caller really asked for.
    behaviours.push_back(behaviour);
    parameters.push_back(*pp);
    // With a value of 2 the first two calls fail and the third reaches the real object, which lets
    // a test follow the caller's fallbacks.
    if (failingCreations > 0) {
        --failingCreations;
        *device = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    // Works on a copy, so the caller's structure still describes the full-screen or multisampled
    // device it wanted. A windowed device requires a refresh rate of 0.
    D3DPRESENT_PARAMETERS windowed = *pp;
    windowed.Windowed = TRUE;
    windowed.FullScreen_RefreshRateInHz = 0;
    windowed.MultiSampleType = D3DMULTISAMPLE_NONE;
    windowed.MultiSampleQuality = 0;
    // Matches the format of the copy made in ReadSurface, since GetRenderTargetData needs both
    // surfaces to have the same format.
    windowed.BackBufferFormat = D3DFMT_A8R8G8B8;
    return m_real->CreateDevice(adapter, type, window, behaviour, &windowed, device);
}

D3DDISPLAYMODE Mode(UINT width, UINT height, UINT refresh, D3DFORMAT format)
{
    return D3DDISPLAYMODE{width, height, refresh, format};
}

// ---------------------------------------------------------------------------

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vask-render-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the pattern must be writable. If it
    // fails the path stays empty.
    if (mkdtemp(pattern.data()))
        m_path = pattern;
    Vask::VFS_AddUserFolder(m_path.c_str());
}

ScratchFolder::~ScratchFolder()
{
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

// ---------------------------------------------------------------------------

void RenderServerTest::SetUp()
{
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    // Made before the servers and deleted after them, so messages from their whole lifetime are
    // captured.
    capture = new LogCapture();
    root = new Vask::RootServer();
    scratch = new ScratchFolder();
    // The alias ends in a slash so that a name after "test:" lands inside the folder.
    root->SetPathAlias("test", (scratch->Path() + "/").c_str());
    server = new Vask::RenderServer();
}

// May be called by a test and again by TearDown, since each pointer is cleared once its object is
// gone. The device pointer is only borrowed from the server and is dropped with it; the window
// goes last because the device draws into it.
void RenderServerTest::CloseServer()
{
    if (server) {
        server->ReleasePostProcesses();
        server->m_iRefCount = 0;
        server->Release();
        server = nullptr;
        dev = nullptr;
    }
    if (window) {
        SDL_DestroyWindow(window);
        window = nullptr;
    }
}

void RenderServerTest::TearDown()
{
    CloseServer();
    delete scratch;
    delete root;
    delete capture;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The order is fixed: the server gets its Direct3D object, then the window is made, then the mode
// is set on that window. A failure at any step gives false, and the window is left for CloseServer
// to destroy.
bool RenderServerTest::OpenDevice(FakeDirect3D* fake, const Vask::DisplayMode& mode, uint32_t flags,
                                  uint32_t behaviour)
{
    bool initialized = fake ? server->InitializeWith(fake, filter) : server->Initialize(filter);
    if (!initialized)
        return false;
    // The window keeps the fixture's size whatever mode the test asks for.
    window = Vask::Gfx::CreateDeviceWindow("render server tests", WIDTH, HEIGHT, true);
    if (!window)
        return false;
    const bool ok = server->SetDisplayMode(&mode, window, behaviour, flags);
    dev = server->GetDevice();
    return ok;
}

void RenderServerTest::OpenWindowed()
{
    Vask::DisplayMode mode;
    mode.width = WIDTH;
    mode.height = HEIGHT;
    mode.bitsPerPixel = 32;
    ASSERT_TRUE(OpenDevice(nullptr, mode, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF));
    ASSERT_NE(dev, nullptr);
}

std::vector<uint32_t> RenderServerTest::ReadBackBuffer()
{
    return ReadSurface(server->GetBackBuffer(), WIDTH, HEIGHT);
}

// Copies the surface to system memory, where it can be locked for reading. Any failure returns an
// empty vector, so callers should check the size before indexing. The surface must be A8R8G8B8 and
// exactly width x height.
std::vector<uint32_t> RenderServerTest::ReadSurface(IDirect3DSurface9* surface, int width, int height)
{
    std::vector<uint32_t> pixels;
    IDirect3DSurface9* copy = nullptr;
    if (!surface ||
        FAILED(dev->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
        return pixels;
    if (SUCCEEDED(dev->GetRenderTargetData(surface, copy))) {
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            pixels.resize(static_cast<size_t>(width) * height);
            // Rows are copied one by one because the pitch may be larger than width * 4; the
            // result has no padding.
            for (int y = 0; y < height; ++y)
                std::memcpy(&pixels[static_cast<size_t>(y) * width],
                            static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                            static_cast<size_t>(width) * 4);
            copy->UnlockRect();
        }
    }
    copy->Release();
    return pixels;
}

// Both colour and alpha come straight from the vertex, and culling is off, so the winding of a
// test's triangles does not matter.
void RenderServerTest::PrepareFlatDrawing()
{
    server->SetLighting(false);
    server->SetZEnable(false);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    server->SetTransform(D3DTS_WORLD, nullptr);
    server->SetTransform(D3DTS_VIEW, nullptr);
    server->SetTransform(D3DTS_PROJECTION, nullptr);
}

Vask::Gfx::DeviceCallCounts* RenderServerTest::Calls() { return Vask::Gfx::GetDeviceCallCounts(dev); }

std::string RenderServerTest::WriteImage(const char* name, UINT width, UINT height, D3DCOLOR colour,
                                         D3DXIMAGE_FILEFORMAT format, D3DFORMAT pixelFormat)
{
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(dev->CreateTexture(width, height, 1, 0, pixelFormat, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    if (!texture)
        return std::string();
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
        for (UINT y = 0; y < height; ++y) {
            auto* row = static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
            for (UINT x = 0; x < width; ++x) {
                // Any other format is filled as two bytes per pixel, each 0x7F, and the colour is
                // ignored. Only 16-bit formats fit this branch.
                if (pixelFormat == D3DFMT_A8R8G8B8 || pixelFormat == D3DFMT_X8R8G8B8)
                    std::memcpy(row + x * 4, &colour, 4);
                else
                    row[x * 2] = row[x * 2 + 1] = 0x7F;
            }
        }
        texture->UnlockRect(0);
    }
    const std::string path = scratch->File(name);
    EXPECT_EQ(D3DXSaveTextureToFileA(path.c_str(), format, texture, nullptr), D3D_OK);
    texture->Release();
    return path;
}

std::string RenderServerTest::WriteCubeImage(const char* name, UINT edge)
{
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(dev->CreateCubeTexture(edge, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    if (!cube)
        return std::string();
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0))) {
            // Each face gets its own grey, from 0x20 for face 0 to 0xC0 for face 5, so a mixed-up
            // face shows. The fill sets all four channels, alpha included.
            for (UINT y = 0; y < edge; ++y)
                std::memset(static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                            0x20 * (face + 1), edge * 4);
            cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
        }
    }
    const std::string path = scratch->File(name);
    EXPECT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, cube, nullptr), D3D_OK);
    cube->Release();
    return path;
}

std::string RenderServerTest::WriteVolumeImage(const char* name, UINT edge, uint8_t fill)
{
    IDirect3DVolumeTexture9* volume = nullptr;
    EXPECT_EQ(dev->CreateVolumeTexture(edge, edge, edge, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr),
              D3D_OK);
    if (!volume)
        return std::string();
    D3DLOCKED_BOX box{};
    if (SUCCEEDED(volume->LockBox(0, &box, nullptr, 0))) {
        // Slices are SlicePitch apart and rows within a slice RowPitch apart; either may include
        // padding, so only edge * 4 bytes of each row are written.
        for (UINT z = 0; z < edge; ++z)
            for (UINT y = 0; y < edge; ++y)
                std::memset(static_cast<uint8_t*>(box.pBits) + static_cast<size_t>(z) * box.SlicePitch +
                                static_cast<size_t>(y) * box.RowPitch,
                            fill, edge * 4);
        volume->UnlockBox(0);
    }
    const std::string path = scratch->File(name);
    EXPECT_EQ(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, volume, nullptr), D3D_OK);
    volume->Release();
    return path;
}

}  // namespace RenderTest
