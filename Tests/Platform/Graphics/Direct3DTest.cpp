// The Direct3D object: adapters, display modes, format checks, capabilities
// and device creation.
#include "GraphicsTest.h"

#include <SDL2/SDL.h>

namespace GfxTest {
namespace {

// Checks what the Direct3D object says about adapters, modes, formats, sample counts and
// capabilities, and which arguments it turns away. Most tests only ask questions through D3D() and
// compare result codes, where D3DERR_INVALIDCALL marks a malformed request and D3DERR_NOTAVAILABLE
// one that is understood but not supported. The capability test also compares the answers with
// those of the open device. The reset test changes that device's swap chain, so it finishes with a
// Reset to the default parameters.
TEST(Direct3DTest, OnlyTheSdkVersionOfDirect3D9IsServed)
{
    EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

TEST(Direct3DTest, AdaptersListTheDesktopAmongTheirModes)
{
    IDirect3D9* d3d = D3D();
    ASSERT_GE(d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    // Only the first seven characters are compared, so whatever follows the prefix is free to
    // vary.
    EXPECT_EQ(std::strncmp(id.Driver, "OpenGL ", 7), 0);
    // Adapters are numbered from zero, so the count itself is the first index out of range.
    EXPECT_EQ(d3d->GetAdapterIdentifier(d3d->GetAdapterCount(), 0, &id), D3DERR_INVALIDCALL);

    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    EXPECT_EQ(desktop.Format, D3DFMT_X8R8G8B8);
    EXPECT_GT(desktop.RefreshRate, 0u);
    // Modes are counted and enumerated per display format, so the same format has to be passed to
    // both calls for the indices to match.
    const UINT count = d3d->GetAdapterModeCount(0, desktop.Format);
    ASSERT_GE(count, 1u);
    bool found = false;
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode{};
        ASSERT_EQ(d3d->EnumAdapterModes(0, desktop.Format, i, &mode), D3D_OK);
        EXPECT_EQ(mode.Format, desktop.Format);
        // Width and height decide the match; the refresh rate is not compared. The flag stays set
        // once found, so the desktop mode may stand anywhere in the list.
        found = found || (mode.Width == desktop.Width && mode.Height == desktop.Height);
    }
    EXPECT_TRUE(found);
    D3DDISPLAYMODE mode{};
    EXPECT_EQ(d3d->EnumAdapterModes(0, desktop.Format, count, &mode), D3DERR_INVALIDCALL);
    // Formats with alpha are never display formats.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8R8G8B8), 0u);
}

TEST(Direct3DTest, DeviceTypeChecksFollowTheDisplayFormat)
{
    IDirect3D9* d3d = D3D();
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    // In a window, D3DFMT_UNKNOWN stands for the display's current format and is accepted. Full
    // screen has nothing to take it from, so the same value is an invalid call below.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, TRUE), D3D_OK);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE), D3D_OK);
    // No conversion is offered here: a 16-bit back buffer on a 32-bit full-screen display is
    // reported as unavailable.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, FALSE), D3DERR_INVALIDCALL);
    // An alpha format is fine for the back buffer but not as the display format, even in a window.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
}

// One question to CheckDeviceFormat and the result code it must give. The usage, the resource type
// and the format together decide the answer.
struct FormatCheck {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
};

TEST(Direct3DTest, FormatChecksAnswerPerUsageAndResourceType)
{
    // Several rows differ in a single field to show what the answer depends on. D24S8 is accepted
    // as a depth surface but not as a depth texture, and L8 can be sampled but not rendered to.
    const FormatCheck checks[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT5, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_CUBETEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_CUBETEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_INDEXBUFFER, D3DFMT_INDEX32, D3D_OK},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message
    // names the row that failed.
    for (const FormatCheck& c : checks)
        EXPECT_EQ(D3D()->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << "format " << c.format << " usage 0x" << std::hex << c.usage << " type " << c.type;
    // An unsuitable display format makes the whole question invalid, unlike an unsupported
    // resource format, which is merely not available.
    EXPECT_EQ(D3D()->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_INVALIDCALL);
    // A 32-bit float target pairs with a 24-bit depth buffer. L8 in the next check is refused
    // because it is no depth format.
    EXPECT_EQ(D3D()->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R32F, D3DFMT_D24X8), D3D_OK);
    EXPECT_EQ(D3D()->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_L8),
              D3DERR_NOTAVAILABLE);
}

TEST(Direct3DTest, MultisampleTypesMatchTheNonMaskableQualityLevels)
{
    IDirect3D9* d3d = D3D();
    // Starts at a value no check expects, so the 1 below must come from the call.
    DWORD levels = 99;
    ASSERT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &levels),
              D3D_OK);
    EXPECT_EQ(levels, 1u);
    DWORD counted = 0;
    // Types 2 to 16 name a sample count directly. Those the driver accepts are counted.
    for (DWORD type = 2; type <= 16; ++type)
        if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                                      static_cast<D3DMULTISAMPLE_TYPE>(type), &levels)))
            ++counted;
    const HRESULT nonMaskable = d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                                                D3DMULTISAMPLE_NONMASKABLE, &levels);
    // Each supported sample count should appear as one quality level of the non-maskable type:
    // with 2, 4 and 8 samples available, both sides are 3. If the type is refused, the count must
    // be 0.
    EXPECT_EQ(SUCCEEDED(nonMaskable) ? levels : 0u, counted);
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_DXT1, TRUE, D3DMULTISAMPLE_NONE, &levels),
              D3DERR_NOTAVAILABLE);
    // The level count is written on refusal too, so a caller that ignores the result code still
    // reads zero.
    EXPECT_EQ(levels, 0u);
}

TEST(Direct3DTest, CapabilitiesDescribeTheLayer)
{
    D3DCAPS9 caps{};
    ASSERT_EQ(D3D()->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
    EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    EXPECT_EQ(caps.MaxUserClipPlanes, 6u);
    EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
    EXPECT_NE(caps.StencilCaps & D3DSTENCILCAPS_TWOSIDED, 0u);
    EXPECT_NE(caps.RasterCaps & D3DPRASTERCAPS_SCISSORTEST, 0u);
    EXPECT_NE(caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES, 0u);
    EXPECT_NE(caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR, 0u);
    // A clear POW2 bit tells callers that texture sizes need not be powers of two.
    EXPECT_EQ(caps.TextureCaps & D3DPTEXTURECAPS_POW2, 0u);
    // The filter bit and the maximum must agree: either both offer anisotropic filtering or
    // neither does.
    EXPECT_EQ((caps.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC) != 0, caps.MaxAnisotropy > 1);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    // The device reports the same.
    D3DCAPS9 deviceCaps{};
    ASSERT_EQ(Device()->GetDeviceCaps(&deviceCaps), D3D_OK);
    // The structures are compared byte for byte, so a difference in a field not named above is
    // caught too. This has to come before the next call, which is given caps again.
    EXPECT_EQ(std::memcmp(&caps, &deviceCaps, sizeof(caps)), 0);
    EXPECT_EQ(D3D()->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3DERR_NOTAVAILABLE);
}

TEST(Direct3DTest, DeviceCreationChecksItsArguments)
{
    IDirect3D9* d3d = D3D();
    D3DPRESENT_PARAMETERS pp = DefaultParameters();
    // A deliberately non-null value that is never dereferenced. It shows that a failed creation
    // overwrites the caller's pointer with null.
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(1);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, Window(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    // With no flags the caller has not chosen a vertex processing mode, and the call is refused.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, Window(), 0, &pp, &device), D3DERR_INVALIDCALL);
    // Created without the OpenGL window flag, so no OpenGL context can be made for it and
    // CreateDevice must turn it down.
    SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 8, 8, SDL_WINDOW_HIDDEN);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, plain, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    SDL_DestroyWindow(plain);
    // One device at a time: the tests' device is open.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, Window(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
}

TEST(Direct3DTest, ResetChecksPresentationParameters)
{
    IDirect3DDevice9* dev = Device();
    // The parameters are rebuilt before each attempt, so each refusal has one cause.
    D3DPRESENT_PARAMETERS pp = DefaultParameters();
    pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;  // multisampling needs DISCARD
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    pp = DefaultParameters();
    // A colour format where a depth format is required.
    pp.AutoDepthStencilFormat = D3DFMT_A8R8G8B8;
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    pp = DefaultParameters();
    pp.FullScreen_RefreshRateInHz = 60;  // a window has no refresh rate
    EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
    pp = DefaultParameters();
    pp.BackBufferWidth = pp.BackBufferHeight = 0;  // a window's size is taken
    pp.BackBufferFormat = D3DFMT_UNKNOWN;          // and the desktop's format
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    // Reset writes the values it chose back into the caller's structure, replacing the zero size
    // and the unknown format.
    EXPECT_EQ(pp.BackBufferWidth, WIDTH);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    DWORD levels = 0;
    // Four samples may be missing on a driver. The block is then skipped and the test still ends
    // on the default swap chain.
    if (SUCCEEDED(D3D()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE,
                                                    D3DMULTISAMPLE_4_SAMPLES, &levels))) {
        // A multisampled back buffer is drawn to and presented.
        pp = DefaultParameters();
        pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
        ASSERT_EQ(dev->Reset(&pp), D3D_OK);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f, 0), D3D_OK);
        EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        Ref<IDirect3DSurface9> front;
        dev->CreateOffscreenPlainSurface(WIDTH, HEIGHT, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr);
        ASSERT_EQ(dev->GetFrontBufferData(0, front), D3D_OK);
        D3DLOCKED_RECT locked{};
        front->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        // pBits points at the top left pixel. All samples of a pixel were cleared alike, so
        // resolving them must give back the clear colour exactly.
        EXPECT_EQ(*static_cast<uint32_t*>(locked.pBits), 0xFF00FF00u);
        front->UnlockRect();
    }
    pp = DefaultParameters();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
}

}  // namespace
}  // namespace GfxTest
