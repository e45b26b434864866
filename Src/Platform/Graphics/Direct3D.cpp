// The Direct3D object: adapters from SDL's displays, the formats and
// multisampling the OpenGL implementation offers, capabilities, and device
// creation. The OpenGL limits are read once from a short-lived hidden context.
#include "Base/Log.h"
#include "Platform/Graphics/Device.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Vask::Gfx {
namespace {

// Count of open devices, moved by NoteDeviceCreated and NoteDeviceDestroyed and read by
// CreateDevice, which refuses a new device while it is above zero. It is a plain int with no
// locking.
int g_iLiveDevices = 0;

// Picks a Direct3D format in two steps: exact matches first, then bit depth alone. A BGR565
// display, for instance, misses the switch, has 16 bits and becomes R5G6B5. An unknown format has
// zero bits and ends as X8R8G8B8, so the function gives a usable display format for any input.
D3DFORMAT FormatFromSdl(Uint32 format)
{
    switch (format) {
    case SDL_PIXELFORMAT_RGB565:
        return D3DFMT_R5G6B5;
    case SDL_PIXELFORMAT_RGB555:
        return D3DFMT_X1R5G5B5;
    case SDL_PIXELFORMAT_ARGB2101010:
        return D3DFMT_A2R10G10B10;
    default:
        break;
    }
    const int bits = SDL_BITSPERPIXEL(format);
    if (bits == 16)
        return D3DFMT_R5G6B5;
    if (bits == 15)
        return D3DFMT_X1R5G5B5;
    return D3DFMT_X8R8G8B8;  // 24 and 32 bits, and displays that do not say
}

// Used for both the desktop mode and the listed modes, so that SameMode compares values converted
// in the same way.
D3DDISPLAYMODE ModeFromSdl(const SDL_DisplayMode& mode)
{
    D3DDISPLAYMODE out{};
    out.Width = static_cast<UINT>(mode.w);
    out.Height = static_cast<UINT>(mode.h);
    // SDL reports 0 when it does not know the refresh rate, and 60 stands in for it. A mode listed
    // once with 0 and once with 60 therefore becomes a single entry after the duplicate check in
    // Initialize.
    out.RefreshRate = mode.refresh_rate > 0 ? static_cast<UINT>(mode.refresh_rate) : 60;
    out.Format = FormatFromSdl(mode.format);
    return out;
}

// Compares converted modes, so two SDL modes whose pixel formats map to the same D3DFORMAT count
// as one.
bool SameMode(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate && a.Format == b.Format;
}

// snprintf cuts text that is too long and still writes the terminator, so the fixed arrays in the
// probe and the identifiers hold valid strings. Null text, which glGetString and
// SDL_GetDisplayName may return on failure, becomes an empty string.
void CopyText(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text ? text : "");
}

// Folds the text byte by byte, xor and then multiply, with the product wrapping at 64 bits. The
// result depends on the text alone, so the same renderer name gives the same identifiers on each
// run. Null and empty text both return the starting value.
uint64_t HashText(const char* text)
{
    uint64_t hash = 1469598103934665603ull;
    for (; text && *text; ++text)
        hash = (hash ^ static_cast<uint8_t>(*text)) * 1099511628211ull;
    return hash;
}

// Only the first character is tested: unset, empty, "0" and "01" mean off, while "1" and "yes"
// mean on. SetContextAttributes and InstallDebugOutput both ask here, so the debug context and the
// callback are switched on together.
bool DebugRequested()
{
    const char* value = std::getenv("VASK_GL_DEBUG");
    return value && *value && *value != '0';
}

// OpenGL calls this through a C function pointer, hence the GLAPIENTRY calling convention.
// Notifications and hints on portability or performance are dropped to keep the log readable; the
// rest is logged, with real errors named as such.
void GLAPIENTRY DebugCallback(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                              const void*)
{
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || type == GL_DEBUG_TYPE_PORTABILITY ||
        type == GL_DEBUG_TYPE_PERFORMANCE)
        return;
    LogMessage("WARNING: OpenGL %s: %s", type == GL_DEBUG_TYPE_ERROR ? "error" : "message", message);
}

}  // namespace

// SDL keeps these values as global state and reads them when a window or context is created, so
// they have to be set before either one. Changing them later has no effect on a window that
// exists.
void SetContextAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The debug flag goes into the context at creation and cannot be added afterwards, so the
    // environment variable must be set before the first window is made.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, DebugRequested() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The window's own framebuffer is asked for no depth or stencil bits.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Needs a current context, since the enables and the callback belong to that context.
void InstallDebugOutput()
{
    if (!DebugRequested())
        return;
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output runs the callback inside the OpenGL call that caused the message, so the
    // log order and the call stack point at the culprit.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(DebugCallback, nullptr);
}

// For code that creates its window by some other route than CreateDeviceWindow, which sets the
// attributes itself. Call it before that window is created.
void PrepareDeviceWindows()
{
    SetContextAttributes();
}

// Returns null after logging when SDL fails. The caller owns the window and has to destroy it;
// Initialize keeps its hidden one in m_pProbeWindow for ReleaseProbe to destroy.
SDL_Window* CreateDeviceWindow(const char* title, int width, int height, bool hidden)
{
    SetContextAttributes();
    const Uint32 flags = SDL_WINDOW_OPENGL | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    SDL_Window* window =
        SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!window)
        LogMessage("WARNING: Failed to create window for the device: %s", SDL_GetError());
    return window;
}

// ---------------------------------------------------------------------------

Direct3D::Direct3D() = default;

// The probe's context and window go first because they need the video subsystem, which is shut
// down only if Initialize managed to start it.
Direct3D::~Direct3D()
{
    ReleaseProbe();
    if (m_bVideoInitialized)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Runs in three stages: list the displays, read the OpenGL limits through a hidden window, then
// build the identifiers from both. On success the probe window and context stay alive for
// TakeProbeContext. On failure the object is of no use and Direct3DCreate9 releases it.
bool Direct3D::Initialize()
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LogMessage("WARNING: Graphics: SDL video failed to start: %s", SDL_GetError());
        return false;
    }
    // Set only after the start succeeded, so that the destructor's quit pairs with exactly one
    // init; SDL counts these calls per subsystem.
    m_bVideoInitialized = true;

    // Adapters: one per display.
    const int displays = SDL_GetNumVideoDisplays();
    for (int display = 0; display < displays; ++display) {
        AdapterInfo adapter{};
        // The SDL display index is stored because it can differ from the adapter number. If
        // display 1 of three is skipped below, adapters 0 and 1 stand for displays 0 and 2.
        adapter.display = display;
        SDL_DisplayMode desktop{};
        if (SDL_GetDesktopDisplayMode(display, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0)
            continue;
        adapter.desktop = ModeFromSdl(desktop);
        // The desktop mode goes in first, so the list holds at least one mode even when SDL cannot
        // enumerate any.
        adapter.modes.push_back(adapter.desktop);
        // SDL returns a negative number on error, in which case the loop does not run.
        const int count = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(display, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
                continue;
            const D3DDISPLAYMODE d3dMode = ModeFromSdl(mode);
            // SDL may list modes that differ only in pixel format, and these can become equal once
            // converted. A linear search is enough for lists this short and keeps each mode
            // unique.
            bool known = false;
            for (const D3DDISPLAYMODE& m : adapter.modes)
                known = known || SameMode(m, d3dMode);
            if (!known)
                adapter.modes.push_back(d3dMode);
        }
        // Format is left out of the comparison, so modes that differ only in format have no fixed
        // order between them. Callers enumerate one format at a time, and within one format the
        // duplicate check leaves no ties, so the order they see is well defined.
        std::sort(adapter.modes.begin(), adapter.modes.end(), [](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) {
            if (a.Width != b.Width)
                return a.Width < b.Width;
            if (a.Height != b.Height)
                return a.Height < b.Height;
            return a.RefreshRate < b.RefreshRate;
        });
        m_adapters.push_back(adapter);
    }
    if (m_adapters.empty()) {
        LogMessage("WARNING: Graphics: no display found");
        return false;
    }

    // OpenGL limits from a hidden window, whose context the first device keeps.
    m_pProbeWindow = CreateDeviceWindow("probe", 16, 16, true);
    if (!m_pProbeWindow)
        return false;
    // SDL makes a new context current on its window, which the epoxy and glGet calls below depend
    // on.
    m_pProbeContext = SDL_GL_CreateContext(m_pProbeWindow);
    if (!m_pProbeContext) {
        LogMessage("WARNING: Graphics: no OpenGL context: %s", SDL_GetError());
        ReleaseProbe();
        return false;
    }
    // epoxy returns ten times the major version plus the minor one, so OpenGL 4.5 is 45 and 4.6 is
    // 46. On a lower version m_probe.ok is not set, and the check after this block ends the
    // initialization.
    if (epoxy_gl_version() < 45) {
        LogMessage("WARNING: Graphics: OpenGL 4.5 is required, the context offers %d.%d", epoxy_gl_version() / 10,
                   epoxy_gl_version() % 10);
    } else {
        m_probe.ok = true;
        CopyText(m_probe.renderer, sizeof(m_probe.renderer), reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        CopyText(m_probe.vendor, sizeof(m_probe.vendor), reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        CopyText(m_probe.version, sizeof(m_probe.version), reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &m_probe.maxTextureSize);
        glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &m_probe.max3dTextureSize);
        glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &m_probe.maxCubeSize);
        glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &m_probe.uniformAlignment);
        m_probe.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
        // Either extension will do, as both use the same enum value for the maximum. The limit is
        // queried only when one is present, because the enum would otherwise raise an OpenGL
        // error.
        m_probe.anisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                             epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
        if (m_probe.anisotropy)
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &m_probe.maxAnisotropy);
        // Starts at 1.0 so that the largest point size stays sensible if the query writes nothing.
        float pointRange[2] = {1.0f, 1.0f};
        glGetFloatv(GL_POINT_SIZE_RANGE, pointRange);
        m_probe.maxPointSize = pointRange[1];
        // Sample counts that both colour and depth-stencil renderbuffers offer.
        GLint colorCount = 0, depthCount = 0;
        glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_NUM_SAMPLE_COUNTS, 1, &colorCount);
        glGetInternalformativ(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GL_NUM_SAMPLE_COUNTS, 1, &depthCount);
        // At least one element each, so there is a valid buffer even for a count of zero. The
        // searches below go by the counts and not by the vector sizes, so the filler element is
        // not taken for a sample count.
        std::vector<GLint> colorSamples(std::max(colorCount, 1)), depthSamples(std::max(depthCount, 1));
        if (colorCount > 0)
            glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, colorCount, colorSamples.data());
        if (depthCount > 0)
            glGetInternalformativ(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GL_SAMPLES, depthCount, depthSamples.data());
        // Keeps the counts found in both lists, between 2 and 16, since a device needs colour and
        // depth buffers with equal samples. Colour {8, 4, 2} and depth {8, 4} leave {8, 4}, which
        // the sort turns into {4, 8}.
        for (int i = 0; i < colorCount; ++i) {
            const int samples = colorSamples[static_cast<size_t>(i)];
            const auto depthEnd = depthSamples.begin() + depthCount;
            const bool inDepth = std::find(depthSamples.begin(), depthEnd, samples) != depthEnd;
            if (samples > 1 && samples <= 16 && inDepth)
                m_probe.sampleCounts.push_back(samples);
        }
        // Ascending order matters: SampleCount uses the non-maskable quality level as an index
        // into this list, so a higher quality has to mean more samples.
        std::sort(m_probe.sampleCounts.begin(), m_probe.sampleCounts.end());
        // Video memory where the driver tells it.
        if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
            GLint kb = 0;
            glGetIntegerv(0x9048, &kb);  // GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
            m_probe.memoryBytes = static_cast<uint64_t>(kb) * 1024u;
        } else if (epoxy_has_gl_extension("GL_ATI_meminfo")) {
            GLint info[4] = {};
            glGetIntegerv(0x87FC, info);  // TEXTURE_FREE_MEMORY_ATI
            m_probe.memoryBytes = static_cast<uint64_t>(info[0]) * 1024u;
        }
        // Neither extension is present, or the driver reported zero: assume 512 MiB.
        if (m_probe.memoryBytes == 0)
            m_probe.memoryBytes = 512ull * 1024u * 1024u;
    }
    // Releases the hidden window and context at once when the version was too low, before video is
    // shut down by the destructor.
    if (!m_probe.ok) {
        ReleaseProbe();
        return false;
    }

    // Identifiers.
    for (AdapterInfo& adapter : m_adapters) {
        D3DADAPTER_IDENTIFIER9& id = adapter.identifier;
        std::snprintf(id.Driver, sizeof(id.Driver), "OpenGL %s", m_probe.version);
        CopyText(id.Description, sizeof(id.Description), m_probe.renderer);
        CopyText(id.DeviceName, sizeof(id.DeviceName), SDL_GetDisplayName(adapter.display));
        // These defaults remain when the version string does not begin with two numbers. A string
        // starting with "4.6.0" gives major 4 and minor 6, and the high part becomes 0x00040006.
        int major = 4, minor = 5;
        std::sscanf(m_probe.version, "%d.%d", &major, &minor);
        id.DriverVersion.HighPart = (major << 16) | minor;
        id.DriverVersion.LowPart = 0;
        // Maps the vendor text to the PCI vendor number that games compare against. The search is
        // case-sensitive, so the "ati" inside "Corporation" does not match "ATI". With no match
        // the field keeps its initial value.
        const char* vendor = m_probe.vendor;
        if (std::strstr(vendor, "NVIDIA"))
            id.VendorId = 0x10DE;
        else if (std::strstr(vendor, "AMD") || std::strstr(vendor, "ATI"))
            id.VendorId = 0x1002;
        else if (std::strstr(vendor, "Intel"))
            id.VendorId = 0x8086;
        // OpenGL exposes no PCI device number, so the device ID and most of the GUID are cut from
        // a hash of the renderer name. They are stable for one renderer name but do not match any
        // real hardware table.
        const uint64_t hash = HashText(m_probe.renderer);
        id.DeviceId = static_cast<DWORD>(hash & 0xFFFF);
        id.DeviceIdentifier.Data1 = static_cast<uint32_t>(hash);
        id.DeviceIdentifier.Data2 = static_cast<uint16_t>(hash >> 32);
        id.DeviceIdentifier.Data3 = static_cast<uint16_t>(hash >> 48);
        // The last eight GUID bytes hold the display name's hash, lowest byte first. This tells
        // apart two displays driven by the same graphics card, whose other identifier fields are
        // equal.
        for (int i = 0; i < 8; ++i)
            id.DeviceIdentifier.Data4[i] = static_cast<uint8_t>(HashText(adapter.identifier.DeviceName) >> (i * 8));
        id.WHQLLevel = 1;
    }
    return true;
}

// Hands the probe's context to a device, moving it to that device's window. It works once: later
// calls find no context and return null, as does a failed switch, so the caller has to be ready to
// create its own. On success the caller owns the context.
SDL_GLContext Direct3D::TakeProbeContext(SDL_Window* window)
{
    SDL_GLContext context = m_pProbeContext;
    // Cleared before ReleaseProbe runs, which would otherwise delete the context being handed
    // over.
    m_pProbeContext = nullptr;
    // The context moves to the new window before the hidden one is destroyed, so it is not left
    // current on a window that is gone. If the move fails the context is deleted here, because no
    // member refers to it any more.
    if (context && SDL_GL_MakeCurrent(window, context) != 0) {
        SDL_GL_DeleteContext(context);
        context = nullptr;
    }
    ReleaseProbe();
    return context;
}

// Can be called repeatedly and in any state, since each handle is cleared once freed. The context
// is deleted before the window it was created with.
void Direct3D::ReleaseProbe()
{
    if (m_pProbeContext) {
        SDL_GL_DeleteContext(m_pProbeContext);
        m_pProbeContext = nullptr;
    }
    if (m_pProbeWindow) {
        SDL_DestroyWindow(m_pProbeWindow);
        m_pProbeWindow = nullptr;
    }
}

ULONG Direct3D::AddRef() { return ++m_uRefs; }

ULONG Direct3D::Release() { return ReleaseRef(this, m_uRefs); }

// The bounds check shared by the query methods: null means the adapter number is out of range. The
// pointer refers into m_adapters, so it lasts only as long as that vector is unchanged.
const AdapterInfo* Direct3D::Adapter(UINT adapter) const
{
    return adapter < m_adapters.size() ? &m_adapters[adapter] : nullptr;
}

UINT Direct3D::GetAdapterCount() { return static_cast<UINT>(m_adapters.size()); }

HRESULT Direct3D::GetAdapterIdentifier(UINT Adapter, DWORD, D3DADAPTER_IDENTIFIER9* pIdentifier)
{
    const AdapterInfo* info = this->Adapter(Adapter);
    if (!info || !pIdentifier)
        return D3DERR_INVALIDCALL;
    *pIdentifier = info->identifier;
    return D3D_OK;
}

// Counts exact format matches only, which sets the upper bound for the Mode index of
// EnumAdapterModes. An unknown adapter gives 0, the same answer as a format without modes.
UINT Direct3D::GetAdapterModeCount(UINT Adapter, D3DFORMAT Format)
{
    const AdapterInfo* info = this->Adapter(Adapter);
    if (!info)
        return 0;
    UINT count = 0;
    for (const D3DDISPLAYMODE& mode : info->modes)
        count += mode.Format == Format ? 1 : 0;
    return count;
}

// Mode counts only the modes of the requested format. With the list X8R8G8B8, R5G6B5, X8R8G8B8,
// asking for X8R8G8B8 and Mode 1 skips the middle entry and returns the third. An index past the
// last match is an invalid call.
HRESULT Direct3D::EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode)
{
    const AdapterInfo* info = this->Adapter(Adapter);
    if (!info || !pMode)
        return D3DERR_INVALIDCALL;
    UINT index = 0;
    for (const D3DDISPLAYMODE& mode : info->modes) {
        if (mode.Format != Format)
            continue;
        if (index++ == Mode) {
            *pMode = mode;
            return D3D_OK;
        }
    }
    return D3DERR_INVALIDCALL;
}

// Asks SDL for the live mode, which may have changed since startup, and falls back to the desktop
// mode recorded by Initialize when SDL has no usable answer.
HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode)
{
    AdapterInfo* info = Adapter < m_adapters.size() ? &m_adapters[Adapter] : nullptr;
    if (!info || !pMode)
        return D3DERR_INVALIDCALL;
    SDL_DisplayMode current{};
    if (SDL_GetCurrentDisplayMode(info->display, &current) == 0 && current.w > 0 && current.h > 0)
        *pMode = ModeFromSdl(current);
    else
        *pMode = info->desktop;
    return D3D_OK;
}

bool Direct3D::IsDisplayFormat(UINT adapter, D3DFORMAT format) const
{
    const FormatInfo* info = FindFormat(format);
    return info && (info->flags & FMT_DISPLAY) && Adapter(adapter);
}

// The common first step of the format checks. The order decides which error wins: bad adapter,
// then a device type other than HAL, then the display format. Callers pass the code for the last
// case, as CheckDeviceType reports it as not available while the other two call it invalid.
HRESULT Direct3D::CheckAdapterFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                     HRESULT notDisplay) const
{
    if (!Adapter(adapter))
        return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    if (!IsDisplayFormat(adapter, adapterFormat))
        return notDisplay;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat,
                                  D3DFORMAT BackBufferFormat, BOOL bWindowed)
{
    const HRESULT hr = CheckAdapterFormat(Adapter, DevType, AdapterFormat, D3DERR_NOTAVAILABLE);
    if (FAILED(hr))
        return hr;
    // An unknown back buffer format means "same as the display", which is allowed only in a
    // window.
    if (BackBufferFormat == D3DFMT_UNKNOWN) {
        if (!bWindowed)
            return D3DERR_INVALIDCALL;
        BackBufferFormat = AdapterFormat;
    }
    // display cannot be null here, because CheckAdapterFormat has already looked up the same
    // format and found it.
    const FormatInfo* display = FindFormat(AdapterFormat);
    const FormatInfo* back = FindFormat(BackBufferFormat);
    if (!back || !(back->flags & FMT_BACKBUFFER))
        return D3DERR_NOTAVAILABLE;
    // In a window the depths of back buffer and display need not match; only the 10-bit display
    // format is turned down.
    if (bWindowed)
        return AdapterFormat == D3DFMT_A2R10G10B10 ? D3DERR_NOTAVAILABLE : D3D_OK;
    // Full screen has to switch to a real mode, so the adapter must list at least one in this
    // format.
    if (GetAdapterModeCount(Adapter, AdapterFormat) == 0)
        return D3DERR_NOTAVAILABLE;
    // Full screen: the back buffer has the display's colour depth.
    return display->colorBits == back->colorBits ? D3D_OK : D3DERR_NOTAVAILABLE;
}

// Narrows down in stages: adapter and display format, support for the format itself, the usage
// queries, forbidden usage combinations, and last the resource type. Each stage can only refuse,
// so a format passes when nothing objects.
HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat)
{
    const HRESULT hr = CheckAdapterFormat(Adapter, DeviceType, AdapterFormat, D3DERR_INVALIDCALL);
    if (FAILED(hr))
        return hr;
    const FormatInfo* info = FindFormat(CheckFormat);
    if (!info)
        return D3DERR_NOTAVAILABLE;
    // The format table is fixed, while S3TC is an optional extension, so compressed formats also
    // depend on what the probe found.
    if ((info->flags & FMT_COMPRESSED) && !m_probe.s3tc)
        return D3DERR_NOTAVAILABLE;
    const uint32_t flags = info->flags;
    // True only if all the given bits are set, which matters for the combined requests below, such
    // as render target plus texture.
    auto need = [&](uint32_t bits) { return (flags & bits) == bits; };
    if ((Usage & D3DUSAGE_QUERY_FILTER) && !need(FMT_FILTER))
        return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !need(FMT_BLEND))
        return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_QUERY_VERTEXTEXTURE) && !need(FMT_VERTEXTEXTURE))
        return D3DERR_NOTAVAILABLE;
    // Refused for every format, so callers have to supply their own mipmap levels.
    if (Usage & D3DUSAGE_AUTOGENMIPMAP)
        return D3DERR_NOTAVAILABLE;
    const bool renderTarget = (Usage & D3DUSAGE_RENDERTARGET) != 0;
    const bool depthStencil = (Usage & D3DUSAGE_DEPTHSTENCIL) != 0;
    if (renderTarget && depthStencil)
        return D3DERR_NOTAVAILABLE;
    if ((Usage & D3DUSAGE_DYNAMIC) && (renderTarget || depthStencil))
        return D3DERR_NOTAVAILABLE;
    // Depth-stencil formats are offered as plain surfaces only, and volume textures cannot be
    // rendered to. Textures and cube maps used as render targets need both capabilities, since
    // they are drawn to and then sampled.
    switch (RType) {
    case D3DRTYPE_SURFACE:
        if (depthStencil)
            return need(FMT_DEPTHSTENCIL) ? D3D_OK : D3DERR_NOTAVAILABLE;
        if (renderTarget)
            return need(FMT_RENDERTARGET) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return need(FMT_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_TEXTURE:
        if (depthStencil)
            return D3DERR_NOTAVAILABLE;
        if (renderTarget)
            return need(FMT_RENDERTARGET | FMT_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return need(FMT_TEXTURE) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_CUBETEXTURE:
        if (depthStencil)
            return D3DERR_NOTAVAILABLE;
        if (renderTarget)
            return need(FMT_RENDERTARGET | FMT_CUBE) ? D3D_OK : D3DERR_NOTAVAILABLE;
        return need(FMT_CUBE) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_VOLUMETEXTURE:
        if (depthStencil || renderTarget)
            return D3DERR_NOTAVAILABLE;
        return need(FMT_VOLUME) ? D3D_OK : D3DERR_NOTAVAILABLE;
    case D3DRTYPE_INDEXBUFFER:
        return need(FMT_INDEX) ? D3D_OK : D3DERR_NOTAVAILABLE;
    default:
        return D3DERR_NOTAVAILABLE;
    }
}

// Turns a Direct3D multisample request into an OpenGL sample count, where 1 means no multisampling
// and 0 means not supported. Callers must test for 0 before using the result.
int Direct3D::SampleCount(D3DMULTISAMPLE_TYPE type, DWORD quality) const
{
    if (type == D3DMULTISAMPLE_NONE)
        return quality == 0 ? 1 : 0;
    // The quality level picks an entry from the sorted list: with {2, 4, 8}, quality 1 gives 4
    // samples and quality 3 gives 0.
    if (type == D3DMULTISAMPLE_NONMASKABLE)
        return quality < m_probe.sampleCounts.size() ? m_probe.sampleCounts[quality] : 0;
    if (quality != 0)
        return 0;
    // The named types have their sample count as their numeric value, D3DMULTISAMPLE_4_SAMPLES
    // being 4, so they compare directly with the list.
    for (int samples : m_probe.sampleCounts)
        if (samples == static_cast<int>(type))
            return samples;
    return 0;
}

HRESULT Direct3D::CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat,
                                             BOOL, D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels)
{
    // Cleared before any check, so each failing path leaves the caller with zero levels.
    if (pQualityLevels)
        *pQualityLevels = 0;
    if (!this->Adapter(Adapter) || MultiSampleType > D3DMULTISAMPLE_16_SAMPLES)
        return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    const FormatInfo* info = FindFormat(SurfaceFormat);
    if (!info || !(info->flags & (FMT_RENDERTARGET | FMT_DEPTHSTENCIL)))
        return D3DERR_NOTAVAILABLE;
    // Has to agree with SampleCount: valid qualities run from 0 to levels - 1. Non-maskable offers
    // one level per supported count, so {2, 4, 8} gives 3, while no multisampling and the named
    // types have a single level.
    DWORD levels = 0;
    if (MultiSampleType == D3DMULTISAMPLE_NONE)
        levels = 1;
    else if (MultiSampleType == D3DMULTISAMPLE_NONMASKABLE)
        levels = static_cast<DWORD>(m_probe.sampleCounts.size());
    else
        levels = SampleCount(MultiSampleType, 0) ? 1 : 0;
    if (levels == 0)
        return D3DERR_NOTAVAILABLE;
    if (pQualityLevels)
        *pQualityLevels = levels;
    return D3D_OK;
}

// Checks each format for its own role only; the pair as such is not restricted.
HRESULT Direct3D::CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                         D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat)
{
    const HRESULT hr = CheckAdapterFormat(Adapter, DeviceType, AdapterFormat, D3DERR_INVALIDCALL);
    if (FAILED(hr))
        return hr;
    const FormatInfo* color = FindFormat(RenderTargetFormat);
    const FormatInfo* depth = FindFormat(DepthStencilFormat);
    if (!color || !depth || !(depth->flags & FMT_DEPTHSTENCIL) || !(color->flags & FMT_RENDERTARGET))
        return D3DERR_NOTAVAILABLE;
    // Framebuffer objects take any colour format with any depth format.
    return D3D_OK;
}

// Mixes fixed answers with the limits read by the probe. caps is written without a test, so the
// caller has to check the pointer and the adapter first, as GetDeviceCaps does.
void Direct3D::FillCaps(UINT adapter, D3DCAPS9* caps) const
{
    // Fields not assigned below report zero, meaning no such capability.
    std::memset(caps, 0, sizeof(*caps));
    const ProbeResult& p = m_probe;
    caps->DeviceType = D3DDEVTYPE_HAL;
    caps->AdapterOrdinal = adapter;
    caps->Caps2 = D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_FULLSCREENGAMMA;
    caps->Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
    caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps->DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY | D3DDEVCAPS_TLVERTEXVIDEOMEMORY |
                    D3DDEVCAPS_TEXTUREVIDEOMEMORY | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP |
                    D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT |
                    D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
    caps->PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                              D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS |
                              D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS |
                              D3DPMISCCAPS_PERSTAGECONSTANT | D3DPMISCCAPS_FOGANDSPECULARALPHA |
                              D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_MRTINDEPENDENTBITDEPTHS |
                              D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING;
    caps->RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX |
                       D3DPRASTERCAPS_FOGTABLE | D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_ZFOG |
                       D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                       D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS |
                       D3DPRASTERCAPS_MULTISAMPLE_TOGGLE | (p.anisotropy ? D3DPRASTERCAPS_ANISOTROPY : 0);
    const DWORD allCompares = D3DPCMPCAPS_NEVER | D3DPCMPCAPS_LESS | D3DPCMPCAPS_EQUAL | D3DPCMPCAPS_LESSEQUAL |
                              D3DPCMPCAPS_GREATER | D3DPCMPCAPS_NOTEQUAL | D3DPCMPCAPS_GREATEREQUAL |
                              D3DPCMPCAPS_ALWAYS;
    caps->ZCmpCaps = allCompares;
    caps->AlphaCmpCaps = allCompares;
    const DWORD blends = D3DPBLENDCAPS_ZERO | D3DPBLENDCAPS_ONE | D3DPBLENDCAPS_SRCCOLOR | D3DPBLENDCAPS_INVSRCCOLOR |
                         D3DPBLENDCAPS_SRCALPHA | D3DPBLENDCAPS_INVSRCALPHA | D3DPBLENDCAPS_DESTALPHA |
                         D3DPBLENDCAPS_INVDESTALPHA | D3DPBLENDCAPS_DESTCOLOR | D3DPBLENDCAPS_INVDESTCOLOR |
                         D3DPBLENDCAPS_SRCALPHASAT | D3DPBLENDCAPS_BOTHSRCALPHA | D3DPBLENDCAPS_BOTHINVSRCALPHA |
                         D3DPBLENDCAPS_BLENDFACTOR;
    caps->SrcBlendCaps = blends;
    caps->DestBlendCaps = blends;
    caps->ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB |
                      D3DPSHADECAPS_ALPHAGOURAUDBLEND | D3DPSHADECAPS_FOGGOURAUD;
    caps->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA |
                        D3DPTEXTURECAPS_TEXREPEATNOTSCALEDBYSIZE | D3DPTEXTURECAPS_PROJECTED |
                        D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP |
                        D3DPTEXTURECAPS_MIPVOLUMEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
    DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MIPFPOINT |
                    D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // The filter bits, the raster flag above and MaxAnisotropy below all follow the same probe
    // flag, so callers get a consistent answer. Without the extension the maximum is 1.
    if (p.anisotropy)
        filters |= D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    caps->TextureFilterCaps = filters;
    caps->CubeTextureFilterCaps = filters;
    caps->VolumeTextureFilterCaps = filters;
    const DWORD address = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                          D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
    caps->TextureAddressCaps = address;
    caps->VolumeTextureAddressCaps = address;
    caps->LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP |
                     D3DLINECAPS_FOG | D3DLINECAPS_ANTIALIAS;
    caps->MaxTextureWidth = static_cast<DWORD>(p.maxTextureSize);
    caps->MaxTextureHeight = static_cast<DWORD>(p.maxTextureSize);
    caps->MaxVolumeExtent = static_cast<DWORD>(p.max3dTextureSize);
    caps->MaxTextureRepeat = 8192;
    // Equal to the largest texture side, so the aspect ratio adds no limit of its own: a texture
    // of full width and height 1 is allowed.
    caps->MaxTextureAspectRatio = static_cast<DWORD>(p.maxTextureSize);
    caps->MaxAnisotropy = p.anisotropy ? static_cast<DWORD>(p.maxAnisotropy) : 1;
    caps->MaxVertexW = 1e10f;
    caps->GuardBandLeft = -32768.0f;
    caps->GuardBandTop = -32768.0f;
    caps->GuardBandRight = 32768.0f;
    caps->GuardBandBottom = 32768.0f;
    caps->StencilCaps = D3DSTENCILCAPS_KEEP | D3DSTENCILCAPS_ZERO | D3DSTENCILCAPS_REPLACE | D3DSTENCILCAPS_INCRSAT |
                        D3DSTENCILCAPS_DECRSAT | D3DSTENCILCAPS_INVERT | D3DSTENCILCAPS_INCR |
                        D3DSTENCILCAPS_DECR | D3DSTENCILCAPS_TWOSIDED;
    // The low bits carry the number of texture coordinate sets, here 8, and the flag says that
    // vertices may hold a point size.
    caps->FVFCaps = 8 | D3DFVFCAPS_PSIZE;
    // Each texture operation has the bit one below its enum value. D3DTOP_PREMODULATE is 17, so
    // bit 16 is cleared; the two bump mapping operations are removed in the same way.
    caps->TextureOpCaps = 0x1FFFFFF & ~((1u << (D3DTOP_PREMODULATE - 1)) | (1u << (D3DTOP_BUMPENVMAP - 1)) |
                                         (1u << (D3DTOP_BUMPENVMAPLUMINANCE - 1)));
    caps->MaxTextureBlendStages = MAX_STAGES;
    caps->MaxSimultaneousTextures = MAX_STAGES;
    caps->VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
    // Zero here and for the blend matrices below tells callers to do lighting and skinning in
    // vertex shaders.
    caps->MaxActiveLights = 0;
    caps->MaxUserClipPlanes = MAX_CLIP_PLANES;
    caps->MaxVertexBlendMatrices = 0;
    caps->MaxVertexBlendMatrixIndex = 0;
    caps->MaxPointSize = p.maxPointSize;
    caps->MaxPrimitiveCount = 0xFFFFFF;
    caps->MaxVertexIndex = 0xFFFFFF;
    caps->MaxStreams = MAX_STREAMS;
    caps->MaxStreamStride = 2048;
    caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
    caps->MaxVertexShaderConst = VS_FLOAT_REGISTERS;
    caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
    caps->PixelShader1xMaxValue = 8.0f;
    // Every adapter is its own master in a group of one, so no multi-head device is offered.
    caps->MasterAdapterOrdinal = adapter;
    caps->AdapterOrdinalInGroup = 0;
    caps->NumberOfAdaptersInGroup = 1;
    caps->DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N |
                      D3DDTCAPS_USHORT2N | D3DDTCAPS_USHORT4N | D3DDTCAPS_UDEC3 | D3DDTCAPS_DEC3N |
                      D3DDTCAPS_FLOAT16_2 | D3DDTCAPS_FLOAT16_4;
    caps->NumSimultaneousRTs = MAX_RENDER_TARGETS;
    caps->StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                  D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // Filled by position: capability flags, dynamic flow control depth, temporary registers and
    // static flow control depth. The pixel shader version below adds the instruction slots as a
    // fifth value.
    caps->VS20Caps = {1, 24, 32, 4};
    caps->PS20Caps = {0x1F, 24, 32, 4, 512};
    caps->VertexTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    caps->MaxVShaderInstructionsExecuted = 65535;
    caps->MaxPShaderInstructionsExecuted = 65535;
    caps->MaxVertexShader30InstructionSlots = 32768;
    caps->MaxPixelShader30InstructionSlots = 32768;
}

HRESULT Direct3D::GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps)
{
    if (!this->Adapter(Adapter) || !pCaps)
        return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    FillCaps(Adapter, pCaps);
    return D3D_OK;
}

// Validates everything before allocating, then lets the device set itself up from the presentation
// parameters. The caller gets a pointer only after full success.
HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface)
{
    // Cleared even ahead of the argument checks, so a failed call does not leave an old pointer
    // behind.
    if (ppReturnedDeviceInterface)
        *ppReturnedDeviceInterface = nullptr;
    if (!this->Adapter(Adapter) || !pPresentationParameters || !ppReturnedDeviceInterface)
        return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL)
        return D3DERR_NOTAVAILABLE;
    // Exactly one of the three processing modes must be set. With both software and hardware set,
    // the masked value equals none of the three and the call is invalid.
    const DWORD processing = BehaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    // The device window takes precedence and the focus window is the fallback; one of them must be
    // given.
    HWND window = pPresentationParameters->hDeviceWindow ? pPresentationParameters->hDeviceWindow : hFocusWindow;
    if (!window)
        return D3DERR_INVALIDCALL;
    // SDL can bind a context only to a window created with the OpenGL flag, and the flag is fixed
    // at creation. CreateDeviceWindow sets it.
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) {
        LogMessage("WARNING: CreateDevice: the window was not made for OpenGL");
        return D3DERR_INVALIDCALL;
    }
    // One device at a time; the open one has to be destroyed before the next call can succeed.
    if (g_iLiveDevices > 0) {
        LogMessage("WARNING: CreateDevice: a device is already open");
        return D3DERR_NOTAVAILABLE;
    }
    Device* device = new Device(this, Adapter, window);
    const HRESULT hr = device->Initialize(pPresentationParameters);
    if (FAILED(hr)) {
        // Drops the only reference the caller would have received, leaving the out pointer null.
        device->Release();
        return hr;
    }
    *ppReturnedDeviceInterface = device;
    return D3D_OK;
}

// These two have to be called in pairs. A created device that is never reported as destroyed would
// make CreateDevice refuse all later ones.
void NoteDeviceCreated() { ++g_iLiveDevices; }
void NoteDeviceDestroyed() { --g_iLiveDevices; }

}  // namespace Vask::Gfx

// Entry point for the program. Null means either a different SDK version or a failed Initialize,
// which logs its own reason; a version mismatch is not logged.
IDirect3D9* Direct3DCreate9(UINT SDKVersion)
{
    if (SDKVersion != D3D_SDK_VERSION)
        return nullptr;
    auto* d3d = new Vask::Gfx::Direct3D();
    if (!d3d->Initialize()) {
        d3d->Release();
        return nullptr;
    }
    return d3d;
}
