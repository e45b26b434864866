// The render server's device: the Direct3D object and its adapters, device
// creation in a window or full screen, resolution changes, resets, gamma,
// screenshots and closing.
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderFX.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Turns the display flags into a Direct3D sample count. Where several multisample bits are set the
// smallest wins, so DISPLAY_MULTISAMPLE_2 together with DISPLAY_MULTISAMPLE_6 gives 2. With none
// set it returns 0, which is D3DMULTISAMPLE_NONE, so callers can cast the result straight to
// D3DMULTISAMPLE_TYPE.
int32_t MultiSampleOfFlags(uint32_t flags)
{
    if (flags & DISPLAY_MULTISAMPLE_2)
        return 2;
    if (flags & DISPLAY_MULTISAMPLE_4)
        return 4;
    if (flags & DISPLAY_MULTISAMPLE_6)
        return 6;
    return 0;
}

// The back-buffer format that goes with a display format.
D3DFORMAT BackBufferFormatOf(D3DFORMAT format)
{
    // These two display formats get a counterpart with alpha; another format passes through
    // unchanged. In a window the input is the desktop's format, in full screen the format of the
    // chosen mode.
    if (format == D3DFMT_X8R8G8B8)
        return D3DFMT_A8R8G8B8;
    if (format == D3DFMT_R5G6B5)
        return D3DFMT_A1R5G5B5;
    return format;
}

// Without a root server the event is dropped silently, so the device can be opened and closed
// before or after the root server exists.
void DispatchDeviceEvent(int32_t code, IDirect3DDevice9* device)
{
    if (RootServer* root = GetRootServer())
        root->Dispatch(RENDER_EVENT_KEY, code, device, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Adapters

bool RenderServer::Initialize(VideoFilter* filter)
{
    VASK_ASSERT(m_opD3D == NULL);
    // Direct3DCreate9 returns null when the installed runtime does not fit the SDK version of the
    // headers. The reference it returns passes to InitializeWith.
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d)
        FatalError("RenderServer::Initialize() -> Could not initialize Direct3D 9.");
    return InitializeWith(d3d, filter);
}

// Takes over the caller's IDirect3D9 reference without adding one, and expects that no object is
// held yet. It asks for a VideoInfo per adapter, keeps those that fill successfully and selects
// the first of them.
bool RenderServer::InitializeWith(IDirect3D9* d3d, VideoFilter* filter)
{
    VASK_ASSERT(m_opD3D == NULL);
    if (!d3d)
        FatalError("RenderServer::Initialize() -> Could not initialize Direct3D 9.");
    m_opD3D = d3d;
    const UINT total = d3d->GetAdapterCount();
    if (total == 0)
        FatalError("RenderServer::Initialize() -> No supported D3D devices.");
    // The array has room for all adapters reported, but the accepted ones are packed at the front.
    // If the second of three fails Fill, slots 0 and 1 hold Direct3D adapters 0 and 2 and
    // m_iAdapterCount is 2. An index into this array is therefore not a Direct3D ordinal; calls on
    // m_opD3D must take that from VideoInfo::GetAdapter.
    m_vaInfo = std::make_unique<std::unique_ptr<VideoInfo>[]>(total);
    m_iAdapterCount = 0;
    for (UINT adapter = 0; adapter < total; ++adapter) {
        auto info = std::make_unique<VideoInfo>();
        if (SUCCEEDED(info->Fill(adapter, d3d, filter)))
            m_vaInfo[m_iAdapterCount++] = std::move(info);
    }
    if (m_iAdapterCount == 0)
        FatalError("RenderServer::Initialize() -> No supported adapters found.");
    m_dwSelectedAdapter = 0;
    LogMessage("Supported adapters found %d out of %d.", m_iAdapterCount, static_cast<int>(total));
    LogMessage("Select %d adapter.", m_dwSelectedAdapter);
    LogMessage("Video modes found %d.", static_cast<int>(m_vaInfo[0]->GetModeCount()));
    return true;
}

// Gives null for an index out of range and before the adapters are listed. The server keeps
// ownership of the returned object.
VideoInfo* RenderServer::GetAdapterInfo(int32_t index) const
{
    return m_vaInfo && index >= 0 && index < m_iAdapterCount ? m_vaInfo[index].get() : nullptr;
}

// An index out of range leaves the selection as it was. An open device is not moved to the new
// adapter, yet ChangeResolution and ResetDevice would read the new adapter's data, so select
// before SetDisplayMode.
void RenderServer::SetSelectedAdapter(int32_t index)
{
    if (index >= 0 && index < m_iAdapterCount)
        m_dwSelectedAdapter = index;
}

// ---------------------------------------------------------------------------
// Display modes and device creation

bool RenderServer::SetDisplayMode(const DisplayMode* mode, HWND window, uint32_t behaviourFlags,
                                  uint32_t displayFlags)
{
    // The old device has to go first: SetFullScreen refuses to run while m_pDevice is set, and
    // device creation overwrites that pointer.
    if (m_pDevice)
        DeviceClose();
    m_iWidth = 0;
    m_iHeight = 0;
    m_dwDisplayFlags = displayFlags;
    m_pSelectedMode = nullptr;
    m_hWindow = window;
    m_dwBehaviourFlags = behaviourFlags;
    m_iMultiSampleType = MultiSampleOfFlags(displayFlags);
    // The count leaves out the front buffer, so triple buffering means 2 back buffers and double
    // buffering 1.
    m_iBackBufferCount = (displayFlags & DISPLAY_TRIPLE_BUFFER) ? 2 : 1;

    // Starting from a failure code sends a null mode down the same path as a failed creation. The
    // old device is already closed by then, so a false result leaves the server without its former
    // device.
    HRESULT hr = D3DERR_INVALIDCALL;
    if (mode)
        hr = (displayFlags & DISPLAY_WINDOWED) ? SetWindowed(mode, displayFlags) : SetFullScreen(mode, displayFlags);
    if (FAILED(hr)) {
        LogMessage("RenderServer::SetDisplayMode() failed, code (0x%X)", static_cast<unsigned>(hr));
        return false;
    }
    // Runs after the first successful creation and not again: DeviceClose leaves
    // m_bDefaultsCreated set. For a later device InitializeDevice has already called
    // RestoreDeviceResources by this point.
    if (!m_bDefaultsCreated) {
        CreateVertexFormats();
        if (!GetDefaultShaderFX() && !BuildDefaultShaderFX())
            FatalError("Failed to initialize _defaultShader.sha");
        if (!m_pRenderManager)
            m_pRenderManager = std::make_unique<RenderManager>(false);
        RestoreStates();
        m_bDefaultsCreated = true;
    }
    return true;
}

// Uses the mode for its width and height alone; the formats come from the desktop mode in
// InitializeDevice. m_pSelectedMode stays null in a window.
HRESULT RenderServer::SetWindowed(const DisplayMode* mode, uint32_t displayFlags)
{
    if (m_dwSelectedAdapter == VASK_INVALID || !m_vaInfo)
        return D3DERR_INVALIDCALL;
    VideoInfo* info = m_vaInfo[m_dwSelectedAdapter].get();
    if (!info->CanRenderWindowed()) {
        LogMessage("RenderServer::SetWindowed() failed, device not capabile to render windowed.");
        return D3DERR_NOTAVAILABLE;
    }
    m_dwDisplayFlags = displayFlags;
    if (m_hWindow) {
        // With DISPLAY_KEEP_WINDOW the window keeps its size and place, and the back buffer then
        // follows the window instead of the mode.
        if (!(displayFlags & DISPLAY_KEEP_WINDOW)) {
            // The client area takes the mode's size; the window goes to the
            // centre of its screen.
            SDL_SetWindowSize(m_hWindow, mode->width, mode->height);
            SDL_Rect screen{};
            int windowWidth = 0, windowHeight = 0;
            SDL_GetWindowSize(m_hWindow, &windowWidth, &windowHeight);
            const int display = SDL_GetWindowDisplayIndex(m_hWindow);
            // A display index below 0 means SDL could not tell the screen, and the first one is
            // used. A 1280 wide window on a 1920 wide screen that starts at x 1920 goes to 1920 +
            // (640 >> 1) = 2240.
            if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) == 0)
                SDL_SetWindowPosition(m_hWindow, screen.x + ((screen.w - windowWidth) >> 1),
                                      screen.y + ((screen.h - windowHeight) >> 1));
        }
        // The size is read back because the window system may not grant what was asked.
        // InitializeDevice sizes the back buffer from this rectangle.
        int width = 0, height = 0;
        SDL_GetWindowSize(m_hWindow, &width, &height);
        m_clientRect = RECT{0, 0, width, height};
    }
    return InitializeDevice();
}

HRESULT RenderServer::SetFullScreen(const DisplayMode* mode, uint32_t displayFlags)
{
    LogMessage("Change video mode: %d x %d x %d (%dhz)", mode->width, mode->height, mode->bitsPerPixel,
               mode->refreshRate);
    if (m_dwSelectedAdapter == VASK_INVALID || m_pDevice || !m_opD3D || !m_vaInfo)
        return D3DERR_INVALIDCALL;
    // A rate of 0 means that the caller gave none. The added bit is kept in m_dwDisplayFlags, so a
    // later ChangeResolution picks its rate by the same policy.
    if (mode->refreshRate == 0)
        displayFlags |= DISPLAY_REFRESH_NOT_GIVEN;
    m_dwDisplayFlags = displayFlags;
    VideoInfo* info = m_vaInfo[m_dwSelectedAdapter].get();
    int32_t index = -1;
    // With a given rate and no preference for a high one, a mode must match in size, depth and
    // rate. Otherwise the search is left to VideoInfo::GetDisplayMode.
    const bool chooseRate = (displayFlags & (DISPLAY_PREFER_HIGH_REFRESH | DISPLAY_REFRESH_NOT_GIVEN)) != 0;
    if (!chooseRate) {
        for (uint32_t i = 0; i < info->GetModeCount() && index < 0; ++i) {
            const DisplayMode* m = info->GetMode(static_cast<int32_t>(i));
            if (m->width == mode->width && m->height == mode->height && m->bitsPerPixel == mode->bitsPerPixel &&
                m->refreshRate == mode->refreshRate)
                index = static_cast<int32_t>(i);
        }
    }
    // Also reached when the exact search found nothing. A request for 1024 x 768 x 32 at 75 Hz
    // that is not listed is then looked up again without its rate.
    if (index < 0) {
        const bool preferHigh = chooseRate && (displayFlags & DISPLAY_PREFER_HIGH_REFRESH) != 0;
        index = info->GetDisplayMode(mode->width, mode->height, mode->bitsPerPixel, preferHigh ? 1 : 0);
    }
    if (index < 0) {
        LogMessage("RenderServer::SetFullScreen() failed, mode not found.");
        return D3DERR_NOTAVAILABLE;
    }
    // Borrowed from the adapter's mode list, not copied. InitializeDevice takes size, formats and
    // refresh rate from it.
    m_pSelectedMode = info->GetMode(index);
    return InitializeDevice();
}

// Tries the vertex processing modes in order and stops at the first device made. Behaviour flags
// from the caller replace the hardware attempt alone, so mixed and software processing still
// follow if they fail. When all attempts fail, the code of the last one is returned.
HRESULT RenderServer::CreateDeviceWithFallbacks()
{
    VideoInfo* info = m_vaInfo[m_dwSelectedAdapter].get();
    struct Attempt {
        DWORD behaviour;
        const char* message;
    };
    const Attempt attempts[] = {
        {m_dwBehaviourFlags ? m_dwBehaviourFlags : D3DCREATE_HARDWARE_VERTEXPROCESSING,
         m_dwBehaviourFlags ? "Created Direct3D device using user defined vertex processing."
                            : "Created Direct3D device using hardware vertex processing."},
        {D3DCREATE_MIXED_VERTEXPROCESSING, "Created Direct3D device using mixed vertex processing."},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING, "Created Direct3D device using software vertex processing."},
    };
    HRESULT hr = D3DERR_INVALIDCALL;
    for (const Attempt& attempt : attempts) {
        hr = m_opD3D->CreateDevice(info->GetAdapter(), D3DDEVTYPE_HAL, m_hWindow, attempt.behaviour,
                                   &m_presentParameters, &m_pDevice);
        if (SUCCEEDED(hr) && m_pDevice) {
            LogMessage("%s", attempt.message);
            return hr;
        }
        // Other methods test m_pDevice to learn whether a device is open, so a failed attempt must
        // leave it null.
        m_pDevice = nullptr;
        LogMessage("WARNING: Failed to create device, fullScreen_Refresh: %d, code (0x%X)",
                   static_cast<int>(m_presentParameters.FullScreen_RefreshRateInHz), static_cast<unsigned>(hr));
    }
    return hr;
}

// Fills the present parameters, creates the device and takes its surfaces, and only then records
// size, format and sample type. It needs m_dwDisplayFlags, the buffer count and the sample type
// set beforehand, with m_clientRect for a window or m_pSelectedMode for full screen.
HRESULT RenderServer::InitializeDevice()
{
    VASK_ASSERT(m_dwSelectedAdapter != VASK_INVALID);
    const bool windowed = (m_dwDisplayFlags & DISPLAY_WINDOWED) != 0;
    if (!m_opD3D || !m_vaInfo || (!windowed && !m_pSelectedMode))
        return D3DERR_INVALIDCALL;
    VideoInfo* info = m_vaInfo[m_dwSelectedAdapter].get();
    const UINT adapter = info->GetAdapter();

    D3DFORMAT depthStencil = D3DFMT_UNKNOWN;
    if (windowed) {
        const D3DDISPLAYMODE& desktop = info->GetDesktopMode();
        // A window has no selected mode, so its depth format comes from the listed mode that
        // equals the desktop in size and format; the refresh rate is not compared. Without such a
        // mode the call fails before a device is made.
        for (uint32_t i = 0; i < info->GetModeCount(); ++i) {
            const DisplayMode* m = info->GetMode(static_cast<int32_t>(i));
            if (m->width == static_cast<int32_t>(desktop.Width) && m->height == static_cast<int32_t>(desktop.Height) &&
                m->format == desktop.Format) {
                depthStencil = m->depthStencilFormat;
                break;
            }
        }
        if (depthStencil == D3DFMT_UNKNOWN) {
            LogMessage("RenderServer::InitializeDevice() -> Depthstencil format can't be found for windowed mode.");
            return D3DERR_NOTAVAILABLE;
        }
    } else {
        depthStencil = m_pSelectedMode->depthStencilFormat;
    }

    D3DPRESENT_PARAMETERS& pp = m_presentParameters;
    // Fields not assigned below must be zero, among them MultiSampleQuality, which is set only for
    // full screen with the quality flag.
    std::memset(&pp, 0, sizeof(pp));
    // Direct3D 9 accepts multisampling with this swap effect only. In return the back buffer's
    // content is undefined after a present, so a frame cannot build on the one before.
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = depthStencil;
    pp.BackBufferCount = static_cast<UINT>(m_iBackBufferCount);
    pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(m_iMultiSampleType);
    pp.hDeviceWindow = m_hWindow;
    pp.Windowed = windowed ? TRUE : FALSE;
    pp.Flags = (m_dwDisplayFlags & DISPLAY_DISCARD_DEPTH) ? D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL : 0;
    pp.PresentationInterval =
        (m_dwDisplayFlags & DISPLAY_VSYNC_OFF) ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;
    if (windowed) {
        pp.BackBufferWidth = static_cast<UINT>(m_clientRect.right - m_clientRect.left);
        pp.BackBufferHeight = static_cast<UINT>(m_clientRect.bottom - m_clientRect.top);
        pp.BackBufferFormat = BackBufferFormatOf(info->GetDesktopMode().Format);
        // Direct3D 9 requires a rate of zero in windowed mode.
        pp.FullScreen_RefreshRateInHz = 0;
    } else {
        const DisplayMode& mode = *m_pSelectedMode;
        pp.BackBufferWidth = static_cast<UINT>(mode.width);
        pp.BackBufferHeight = static_cast<UINT>(mode.height);
        pp.BackBufferFormat = BackBufferFormatOf(mode.format);
        int32_t refresh = mode.refreshRate;
        // Rates above 120 are lowered. A 144 Hz mode becomes 120 if the adapter lists that rate
        // for the same size and depth; if it lists just 144 and 60, the lowest rate, 60, is taken.
        // The fixed 60 is the last resort when no mode is found.
        if (refresh > 120) {
            if (info->HasMode(mode.width, mode.height, mode.bitsPerPixel, 120)) {
                refresh = 120;
            } else {
                const int32_t lowest = info->FindLowestRefresh(mode.width, mode.height, mode.bitsPerPixel);
                if (lowest >= 0) {
                    refresh = info->GetMode(lowest)->refreshRate;
                } else {
                    LogMessage("WARNING: Failed to find display mode with lowest hz (%d,%d)", mode.width,
                               mode.height);
                    refresh = 60;
                }
            }
        }
        pp.FullScreen_RefreshRateInHz = static_cast<UINT>(refresh);
        // The mode holds a number of quality levels while Direct3D wants an index from 0, so 4
        // levels give quality 3. The test for 0 keeps the subtraction from going negative.
        if ((m_dwDisplayFlags & DISPLAY_MULTISAMPLE_QUALITY) && mode.multiSampleQuality != 0)
            pp.MultiSampleQuality = static_cast<DWORD>(mode.multiSampleQuality - 1);
    }
    // Must come after the format and the windowed setting, as support depends on both. An
    // unsupported sample count is dropped with a warning, since creating the device with it would
    // fail.
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE &&
        FAILED(m_opD3D->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, pp.BackBufferFormat, pp.Windowed,
                                                   pp.MultiSampleType, nullptr))) {
        LogMessage("WARNING: Device doesn't support requested multisample type <%d>",
                   static_cast<int>(pp.MultiSampleType));
        pp.MultiSampleType = D3DMULTISAMPLE_NONE;
        pp.MultiSampleQuality = 0;
    }

    HRESULT hr = CreateDeviceWithFallbacks();
    if (FAILED(hr))
        return hr;
    hr = m_pDevice->GetDeviceCaps(&m_caps);
    if (FAILED(hr)) {
        LogMessage("WARNING: GetDeviceCaps failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    hr = TakeSurfaces();
    if (FAILED(hr))
        return hr;
    // Taken from the parameters after creation, so these members describe the device in use. The
    // sample type may now be 0 although m_dwDisplayFlags still carries the requested bit.
    m_iWidth = static_cast<int32_t>(pp.BackBufferWidth);
    m_iHeight = static_cast<int32_t>(pp.BackBufferHeight);
    m_backBufferFormat = pp.BackBufferFormat;
    m_iMultiSampleType = static_cast<int32_t>(pp.MultiSampleType);
    // Has to follow the assignment of m_iWidth and m_iHeight, which give the window its size.
    if (!windowed)
        PlaceWindowFullScreen();
    // Receivers of the event get the new device before the server restores its own resources on
    // it.
    DispatchDeviceEvent(RENDER_EVENT_DEVICE_CREATED, m_pDevice);
    RestoreDeviceResources();
    return hr;
}

// Both getters add a reference that ReleaseSurfaces gives back. If the depth surface cannot be
// had, the back buffer stays held until then.
HRESULT RenderServer::TakeSurfaces()
{
    HRESULT hr = m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_pBackBuffer);
    if (FAILED(hr)) {
        m_pBackBuffer = nullptr;
        LogMessage("WARNING: GetBackBuffer failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    m_pBackBuffer->GetDesc(&m_backBufferDesc);
    hr = m_pDevice->GetDepthStencilSurface(&m_pDepthSurface);
    if (FAILED(hr)) {
        m_pDepthSurface = nullptr;
        LogMessage("WARNING: GetDepthStencilSurface failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    return hr;
}

// Has to run before a reset, which Direct3D 9 refuses while these references exist, and before the
// last release of the device, which they would keep alive. Nulling the pointers makes a second
// call harmless.
void RenderServer::ReleaseSurfaces()
{
    if (m_pDepthSurface) {
        m_pDepthSurface->Release();
        m_pDepthSurface = nullptr;
    }
    if (m_pBackBuffer) {
        m_pBackBuffer->Release();
        m_pBackBuffer = nullptr;
    }
}

void RenderServer::PlaceWindowFullScreen()
{
    if (!m_hWindow)
        return;
    SDL_SetWindowBordered(m_hWindow, SDL_FALSE);
    SDL_SetWindowPosition(m_hWindow, 0, 0);
    SDL_SetWindowSize(m_hWindow, m_iWidth, m_iHeight);
    SDL_SetWindowAlwaysOnTop(m_hWindow, SDL_TRUE);
    SDL_ShowWindow(m_hWindow);
}

// ---------------------------------------------------------------------------
// Changes on the open device

bool RenderServer::ChangeResolution(int32_t width, int32_t height, uint32_t displayFlags)
{
    // The present state decides between window and full screen; displayFlags cannot switch it
    // here. That takes a new SetDisplayMode.
    const bool windowed = (m_dwDisplayFlags & DISPLAY_WINDOWED) != 0;
    if (m_dwSelectedAdapter == VASK_INVALID || !m_pDevice || (!windowed && !m_pSelectedMode))
        return false;
    // All bits set is a marker, not a set of flags: keep the present buffering, vsync and
    // multisample settings.
    const bool keep = displayFlags == 0xFFFFFFFFu;
    if (width == m_iWidth && height == m_iHeight) {
        if (keep)
            return true;
        // The exclusive or leaves a bit set where old and new flags differ, so a zero after
        // masking means that vsync is unchanged.
        const bool sameVsync = ((displayFlags ^ m_dwDisplayFlags) & DISPLAY_VSYNC_OFF) == 0;
        if (MultiSampleOfFlags(displayFlags) == m_iMultiSampleType && sameVsync &&
            (!(displayFlags & DISPLAY_TRIPLE_BUFFER) || m_iBackBufferCount == 2))
            return true;
    }
    // pp refers to the member that Reset reads, so the edits below act on it directly. This copy
    // puts the old values back if the reset fails.
    const D3DPRESENT_PARAMETERS saved = m_presentParameters;
    D3DPRESENT_PARAMETERS& pp = m_presentParameters;
    VideoInfo* info = m_vaInfo[m_dwSelectedAdapter].get();
    const DisplayMode* newMode = m_pSelectedMode;
    if (!windowed) {
        int32_t index = -1;
        const int32_t bits = m_pSelectedMode->bitsPerPixel;
        // The rate policy is the one the device was opened with, taken from m_dwDisplayFlags and
        // not from the argument. Without it the new mode must have the refresh rate of the current
        // one.
        if (m_dwDisplayFlags & (DISPLAY_PREFER_HIGH_REFRESH | DISPLAY_REFRESH_NOT_GIVEN)) {
            index = info->GetDisplayMode(width, height, bits, (m_dwDisplayFlags & DISPLAY_PREFER_HIGH_REFRESH) ? 1 : 0);
        } else {
            for (uint32_t i = 0; i < info->GetModeCount() && index < 0; ++i) {
                const DisplayMode* m = info->GetMode(static_cast<int32_t>(i));
                if (m->width == width && m->height == height && m->bitsPerPixel == bits &&
                    m->refreshRate == m_pSelectedMode->refreshRate)
                    index = static_cast<int32_t>(i);
            }
        }
        if (index < 0) {
            LogMessage("WARNING: Failed to find resolution mode <%d,%d>", width, height);
            return false;
        }
        newMode = info->GetMode(index);
        const D3DFORMAT format = BackBufferFormatOf(newMode->format);
        if (format != m_backBufferFormat)
            LogMessage("WARNING: Format of backbuffer changed..<%d -> %d>", static_cast<int>(m_backBufferFormat),
                       static_cast<int>(format));
        pp.BackBufferFormat = format;
        // Zero leaves the rate to Direct3D. Otherwise it is capped at 120: a mode of 144 Hz asks
        // for 120, one of 75 Hz for 75.
        pp.FullScreen_RefreshRateInHz =
            (m_dwDisplayFlags & DISPLAY_REFRESH_NOT_GIVEN)
                ? 0
                : static_cast<UINT>(newMode->refreshRate > 120 ? 120 : newMode->refreshRate);
    }
    uint32_t flags = m_dwDisplayFlags;
    int32_t backBuffers = m_iBackBufferCount;
    int32_t multiSample = m_iMultiSampleType;
    if (!keep) {
        // The bits a caller may change on an open device. The windowed and refresh bits keep their
        // old values through the mask.
        const uint32_t changed = DISPLAY_TRIPLE_BUFFER | DISPLAY_VSYNC_OFF | DISPLAY_MULTISAMPLE_2 |
                                 DISPLAY_MULTISAMPLE_4 | DISPLAY_MULTISAMPLE_6 | DISPLAY_MULTISAMPLE_QUALITY;
        backBuffers = (displayFlags & DISPLAY_TRIPLE_BUFFER) ? 2 : 1;
        multiSample = MultiSampleOfFlags(displayFlags);
        flags = (flags & ~changed) | (displayFlags & changed);
        pp.BackBufferCount = static_cast<UINT>(backBuffers);
        pp.PresentationInterval =
            (displayFlags & DISPLAY_VSYNC_OFF) ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_DEFAULT;
        pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(multiSample);
    }
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE &&
        FAILED(m_opD3D->CheckDeviceMultiSampleType(info->GetAdapter(), D3DDEVTYPE_HAL, pp.BackBufferFormat,
                                                   pp.Windowed, pp.MultiSampleType, nullptr))) {
        LogMessage("WARNING: Device doesn't support requested multisample type <%d>",
                   static_cast<int>(pp.MultiSampleType));
        pp.MultiSampleType = D3DMULTISAMPLE_NONE;
        pp.MultiSampleQuality = 0;
    }
    pp.BackBufferWidth = static_cast<UINT>(width);
    pp.BackBufferHeight = static_cast<UINT>(height);
    if (FAILED(Reset())) {
        m_presentParameters = saved;
        return false;
    }
    // Mode, flags and size are recorded after the reset has succeeded, so a failed one leaves them
    // describing the former setup.
    m_pSelectedMode = newMode;
    m_dwDisplayFlags = flags;
    m_iWidth = width;
    m_iHeight = height;
    m_backBufferFormat = pp.BackBufferFormat;
    m_iBackBufferCount = backBuffers;
    m_iMultiSampleType = static_cast<int32_t>(pp.MultiSampleType);
    return true;
}

bool RenderServer::ResizeWindowedBackBuffer(int32_t width, int32_t height)
{
    // For a window whose client area has changed size; in full screen the size has to come from a
    // listed mode, through ChangeResolution.
    if (!(m_dwDisplayFlags & DISPLAY_WINDOWED) || !m_pDevice)
        return false;
    if (width == m_iWidth && height == m_iHeight)
        return true;
    m_presentParameters.BackBufferWidth = static_cast<UINT>(width);
    m_presentParameters.BackBufferHeight = static_cast<UINT>(height);
    if (FAILED(Reset()))
        return false;
    m_iWidth = width;
    m_iHeight = height;
    return true;
}

void RenderServer::SetVSync(bool on)
{
    const UINT interval = on ? D3DPRESENT_INTERVAL_DEFAULT : D3DPRESENT_INTERVAL_IMMEDIATE;
    if (m_presentParameters.PresentationInterval == interval)
        return;
    if (on)
        m_dwDisplayFlags &= ~DISPLAY_VSYNC_OFF;
    else
        m_dwDisplayFlags |= DISPLAY_VSYNC_OFF;
    // Stored before the device is asked, so that the reset used as a fallback, and any later one,
    // carries the new interval.
    m_presentParameters.PresentationInterval = interval;
    // The swap interval is all that changes: no reset of the device (whose
    // resources would all be made again, for a video's start and end).
    if (m_pDevice && FAILED(Gfx::SetPresentationInterval(m_pDevice, interval)))
        ResetDevice();
}

// Asks about the current back buffer format and the current window state, so the answer can change
// after a mode change. Flags without a multisample bit ask about type 0, no multisampling.
bool RenderServer::CheckMultiSampleType(uint32_t displayFlags)
{
    VideoInfo* info = GetAdapterInfo(m_dwSelectedAdapter);
    if (!info || !m_opD3D)
        return false;
    const int32_t type = MultiSampleOfFlags(displayFlags);
    return SUCCEEDED(m_opD3D->CheckDeviceMultiSampleType(info->GetAdapter(), D3DDEVTYPE_HAL, m_backBufferFormat,
                                                         (m_dwDisplayFlags & DISPLAY_WINDOWED) ? TRUE : FALSE,
                                                         static_cast<D3DMULTISAMPLE_TYPE>(type), nullptr));
}

bool RenderServer::ResetDevice()
{
    if (m_dwDisplayFlags & DISPLAY_WINDOWED) {
        VASK_ASSERT(m_dwSelectedAdapter != VASK_INVALID && m_vaInfo);
        VideoInfo* info = m_vaInfo[m_dwSelectedAdapter].get();
        // The user may have changed the desktop's colour format since the device was made, and a
        // windowed back buffer has to fit it.
        info->RefreshDesktopMode(m_opD3D);
        m_presentParameters.BackBufferFormat = BackBufferFormatOf(info->GetDesktopMode().Format);
    }
    return SUCCEEDED(Reset());
}

// Gives up what blocks a reset, resets with m_presentParameters and takes everything back. Callers
// put their changes into those parameters first. On failure the surfaces and device resources stay
// released until a later call succeeds.
HRESULT RenderServer::Reset()
{
    if (!m_opD3D || !m_pDevice)
        return D3DERR_INVALIDCALL;
    // While m_bResetFailing is set, repeated attempts do not fill the log; a reset that succeeds
    // clears it.
    const bool quiet = m_bResetFailing;
    ++m_dwResetCount;
    if (!quiet)
        LogMessage("Reseting video device.");
    // A target still set on the device would hold a reference to its surface, so it is taken off
    // before the resources are dropped.
    if (m_pCurrentTarget)
        SetRenderTarget(nullptr, false);
    ReleaseSurfaces();
    // Managed resources keep a copy in system memory, so they need no rebuilding after this. Those
    // of the default pool do, and a reset fails while one is left.
    m_pDevice->EvictManagedResources();
    LoseDeviceResources();
    HRESULT hr = m_pDevice->Reset(&m_presentParameters);
    if (FAILED(hr)) {
        if (!quiet)
            LogMessage("Reseting video device failed, code (0x%X)", static_cast<unsigned>(hr));
        return hr;
    }
    // The reset made new buffers, so the surface pointers have to be fetched again before
    // resources are restored.
    hr = TakeSurfaces();
    if (FAILED(hr))
        return hr;
    RestoreDeviceResources();
    m_bResetFailing = false;
    LogMessage("Reseting video device succesfully finished.");
    return D3D_OK;
}

void RenderServer::DeviceClose()
{
    if (!m_pDevice)
        return;
    // The resources go and the closing event is sent while the device still exists, so receivers
    // get a valid pointer.
    LoseDeviceResources();
    DispatchDeviceEvent(RENDER_EVENT_DEVICE_CLOSING, m_pDevice);
    ReleaseSurfaces();
    m_pCurrentTarget = nullptr;
    // Release returns the references that remain. A count above 0 means that something else still
    // holds the device; the server forgets its pointer all the same.
    const ULONG left = m_pDevice->Release();
    if (left >= 1)
        LogMessage("WARNING: RenderServer:DeviceClose() -> D3D Device not completly released");
    m_pDevice = nullptr;
}

// ---------------------------------------------------------------------------
// Gamma, formats and screenshots

void RenderServer::SetGamma(float gamma)
{
    // Stores the value and marks it; the ramp itself is built and sent by ApplyGammaRamp.
    m_fGamma = gamma;
    m_dwFlags |= RENDER_SERVER_GAMMA_DIRTY;
}

void RenderServer::SetBrightness(float brightness)
{
    m_fBrightness = brightness;
    m_dwFlags |= RENDER_SERVER_GAMMA_DIRTY;
}

// Fills the 256 entries with one curve for all three channels. With gamma 1 and brightness 0,
// entry 128 is 128 / 256 * 65536 = 32768. Brightness 1 adds 32768, so entry 255 reaches 65280 +
// 32768 = 98048 and is cut to 65535. In full screen the curve is also multiplied by gamma, which
// changes nothing at gamma 1.
void RenderServer::BuildGammaRamp(float gamma, float brightness, bool windowed, D3DGAMMARAMP* ramp)
{
    const double g = gamma;
    const double b = brightness;
    for (int i = 0; i < 256; ++i) {
        const double curve = std::pow(static_cast<double>(i) / 256.0, g) * 65536.0;
        double value = (windowed ? curve : g * curve) + b * 32768.0;
        // Both limits are needed before the cast: a value outside the range of WORD cannot be
        // converted meaningfully.
        if (value < 0.0)
            value = 0.0;
        if (value > 65535.0)
            value = 65535.0;
        const auto entry = static_cast<WORD>(value);
        ramp->red[i] = entry;
        ramp->green[i] = entry;
        ramp->blue[i] = entry;
    }
}

void RenderServer::ApplyGammaRamp()
{
    const bool windowed = (m_dwDisplayFlags & DISPLAY_WINDOWED) != 0;
    D3DGAMMARAMP ramp;
    BuildGammaRamp(m_fGamma, m_fBrightness, windowed, &ramp);
    // In a window the ramp goes through SDL, because a Direct3D 9 gamma ramp takes effect in full
    // screen only.
    if (windowed) {
        if (m_hWindow)
            SDL_SetWindowGammaRamp(m_hWindow, ramp.red, ramp.green, ramp.blue);
    } else if (m_pDevice) {
        m_pDevice->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
    }
}

// Asks the surface in use rather than the present parameters; D3DFMT_UNKNOWN means that there is
// no surface or it gave no description.
D3DFORMAT RenderServer::GetDepthStencilFormat()
{
    D3DSURFACE_DESC desc{};
    if (!m_pDepthSurface || FAILED(m_pDepthSurface->GetDesc(&desc)))
        return D3DFMT_UNKNOWN;
    return desc.Format;
}

bool RenderServer::SaveScreenshot(const char* path)
{
    if (!m_pDevice || m_iWidth <= 0 || m_iHeight <= 0)
        return false;
    // The front buffer read into a surface of the back buffer's size is the
    // picture presented, whole: in a window, its client area wherever the
    // window stands, even where it is larger than the desktop or reaches
    // past its edge (a surface of the desktop's size would cut it there).
    const UINT width = static_cast<UINT>(m_iWidth), height = static_cast<UINT>(m_iHeight);
    const RECT area = {0, 0, m_iWidth, m_iHeight};
    IDirect3DSurface9* surface = nullptr;
    // GetFrontBufferData delivers A8R8G8B8 whatever the display format is, so the surface has that
    // format and not the back buffer's.
    if (FAILED(m_pDevice->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                      nullptr)) ||
        !surface)
        return false;
    if (FAILED(m_pDevice->GetFrontBufferData(0, surface))) {
        surface->Release();
        return false;
    }
    const HRESULT hr = D3DXSaveSurfaceToFileA(path, D3DXIFF_BMP, surface, nullptr, &area);
    surface->Release();
    if (FAILED(hr))
        LogMessage("WARNING: RenderServer::SaveScreenshot() -> cannot write %s", path ? path : "");
    return SUCCEEDED(hr);
}

}  // namespace Vask
