// The device's life: the OpenGL context, the swap chain (a back buffer and an
// automatic depth surface, presented by a copy into the window), Reset, the
// simulated device loss, gamma and memory queries.
#include "Platform/Graphics/Device.h"
#include "Platform/Graphics/WorkMeter.h"

#include "Base/Log.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace Vask::Gfx {

// The constructor only takes a reference on the Direct3D object and fills in default state. It
// makes no OpenGL calls, because the context does not exist until Initialize, so the destructor
// must also cope with a device that never got one.
Device::Device(Direct3D* d3d, UINT adapter, HWND window)
    : m_pD3D(d3d), m_uAdapter(adapter), m_pFocusWindow(window)
{
    m_pD3D->AddRef();
    m_state = DeviceState{};
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 stretches 8 bits over the full 16: 0 stays 0, 128 becomes 32896 and
        // 255 becomes 65535. The starting ramp is therefore a straight line.
        const WORD value = static_cast<WORD>(i * 257);
        m_gammaRamp.red[i] = value;
        m_gammaRamp.green[i] = value;
        m_gammaRamp.blue[i] = value;
    }
}

// Everything that owns OpenGL objects goes while this device's context is current, and the context
// itself goes last. Without a context, as when Initialize failed early, there is nothing to delete
// and only the reference on the Direct3D object is given back.
Device::~Device()
{
    if (m_glContext) {
        SDL_GL_MakeCurrent(m_pFocusWindow, m_glContext);
        if (m_pRecording) {
            // The member is cleared before the delete, so code run by the deletion no longer finds
            // a recording through the device.
            StateBlock* recording = m_pRecording;
            m_pRecording = nullptr;
            delete recording;
        }
        SetWorkMeter(false);
        // Bindings go before the swap chain, because render target 0 and the depth binding may
        // point at the very surfaces DestroySwapChain deletes.
        ReleaseBindings();
        DestroySwapChain();
        DestroyFramebuffers();
        for (auto& entry : m_samplers)
            glDeleteSamplers(1, &entry.second);
        for (auto& entry : m_fixedVertex)
            glDeleteProgram(entry.second);
        for (auto& entry : m_fixedPixel)
            glDeleteProgram(entry.second);
        m_ring.Destroy();
        glDeleteBuffers(1, &m_glUpBuffer);
        glDeleteBuffers(1, &m_glUpIndexBuffer);
        glDeleteFramebuffers(2, m_glCopyFramebuffers);
        glDeleteProgramPipelines(1, &m_glPipeline);
        SDL_GL_MakeCurrent(m_pFocusWindow, nullptr);
        SDL_GL_DeleteContext(m_glContext);
        NoteDeviceDestroyed();
    }
    m_pD3D->Release();
}

ULONG Device::AddRef() { return ++m_uRefs; }

ULONG Device::Release() { return ReleaseRef(this, m_uRefs); }

// Validation works on a copy, so the caller's structure receives the filled-in values only when
// the whole call succeeds. A failure after the context exists leaves it in m_glContext, and the
// destructor cleans up whatever had been built.
HRESULT Device::Initialize(D3DPRESENT_PARAMETERS* parameters)
{
    D3DPRESENT_PARAMETERS params = *parameters;
    HRESULT hr = ValidateParameters(&params);
    if (FAILED(hr))
        return hr;
    // SDL applies the attributes when a context is created, so they must be set before
    // SDL_GL_CreateContext. A context taken over from the probe saves creating a second one.
    SetContextAttributes();
    m_glContext = m_pD3D->TakeProbeContext(m_pFocusWindow);
    if (!m_glContext)
        m_glContext = SDL_GL_CreateContext(m_pFocusWindow);
    if (!m_glContext) {
        LogMessage("WARNING: CreateDevice: no OpenGL context: %s", SDL_GetError());
        return D3DERR_NOTAVAILABLE;
    }
    NoteDeviceCreated();
    // epoxy gives the version as ten times the major number plus the minor, so 45 means 4.5. That
    // version brings glClipControl and the glCreate and glNamed calls used throughout, so nothing
    // below may run on less.
    if (epoxy_gl_version() < 45) {
        LogMessage("WARNING: CreateDevice: OpenGL 4.5 is required");
        return D3DERR_NOTAVAILABLE;
    }
    InstallDebugOutput();
    InitGlState();
    m_pD3D->FillCaps(m_uAdapter, &m_caps);
    // m_params must hold the validated values before the next steps: CreateSwapChain,
    // ApplyPresentationMode and ResetState all read their sizes and modes from it.
    m_params = params;
    hr = CreateSwapChain();
    if (FAILED(hr))
        return hr;
    ApplyPresentationMode();
    ResetState();
    *parameters = params;
    return D3D_OK;
}

// Sets the OpenGL state that stays fixed for the device's life and creates the objects that
// outlast a Reset. Reset does not call this again, so state set here must not be changed elsewhere
// without being restored.
void Device::InitGlState()
{
    // Clip space follows Direct3D: depth runs from 0 to 1 instead of -1 to 1, and row 0 of a
    // framebuffer is the top row. Present relies on this row order when it turns the image over
    // for the window.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Flat shading takes its colour from the first vertex of a primitive, as in Direct3D; OpenGL's
    // own default is the last.
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);  // rows run down: v = 0 at the top
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glFrontFace(GL_CW);  // with the upper-left origin, Direct3D's clockwise faces are front faces
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glCreateProgramPipelines(1, &m_glPipeline);
    glBindProgramPipeline(m_glPipeline);
    glCreateFramebuffers(2, m_glCopyFramebuffers);
    m_uUpSize = 1u << 20;
    glCreateBuffers(1, &m_glUpBuffer);
    glNamedBufferData(m_glUpBuffer, m_uUpSize, nullptr, GL_STREAM_DRAW);
    m_uUpIndexSize = 1u << 18;
    glCreateBuffers(1, &m_glUpIndexBuffer);
    glNamedBufferData(m_glUpIndexBuffer, m_uUpIndexSize, nullptr, GL_STREAM_DRAW);
    m_ring.Create(4u << 20, static_cast<UINT>(m_pD3D->Probe().uniformAlignment));
}

// Checks the parameters and fills in the ones left open, in place. Initialize and Reset both pass
// a copy and call this before touching the swap chain, so rejected parameters cost a running
// device nothing.
HRESULT Device::ValidateParameters(D3DPRESENT_PARAMETERS* p)
{
    const AdapterInfo* adapter = m_pD3D->Adapter(m_uAdapter);
    if (p->hDeviceWindow && p->hDeviceWindow != m_pFocusWindow) {
        LogMessage("WARNING: CreateDevice: the device window differs from the focus window");
        return D3DERR_INVALIDCALL;
    }
    if (p->Windowed) {
        if (p->FullScreen_RefreshRateInHz != 0)
            return D3DERR_INVALIDCALL;
        // Each size left at 0 is taken from the window on its own, so 0 x 600 keeps the 600. A
        // window reporting no size gives 1, since the back buffer needs at least one pixel each
        // way.
        if (p->BackBufferWidth == 0 || p->BackBufferHeight == 0) {
            int width = 0, height = 0;
            SDL_GetWindowSize(m_pFocusWindow, &width, &height);
            if (p->BackBufferWidth == 0)
                p->BackBufferWidth = width > 0 ? static_cast<UINT>(width) : 1;
            if (p->BackBufferHeight == 0)
                p->BackBufferHeight = height > 0 ? static_cast<UINT>(height) : 1;
        }
        if (p->BackBufferFormat == D3DFMT_UNKNOWN) {
            D3DDISPLAYMODE desktop{};
            m_pD3D->GetAdapterDisplayMode(m_uAdapter, &desktop);
            p->BackBufferFormat = desktop.Format;
        }
    } else {
        const FormatInfo* back = FindFormat(p->BackBufferFormat);
        if (!back || p->BackBufferWidth == 0 || p->BackBufferHeight == 0)
            return D3DERR_INVALIDCALL;
        bool found = false;
        for (const D3DDISPLAYMODE& mode : adapter->modes) {
            const FormatInfo* display = FindFormat(mode.Format);
            // A mode matches by size and colour bits, not by exact format, so a back buffer with
            // alpha can match a display mode without it if both have the same colorBits. A refresh
            // rate of 0 accepts any rate.
            if (mode.Width == p->BackBufferWidth && mode.Height == p->BackBufferHeight && display &&
                display->colorBits == back->colorBits &&
                (p->FullScreen_RefreshRateInHz == 0 || p->FullScreen_RefreshRateInHz == mode.RefreshRate))
                found = true;
        }
        if (!found) {
            LogMessage("WARNING: CreateDevice: no display mode %u x %u (%u Hz)", p->BackBufferWidth,
                       p->BackBufferHeight, p->FullScreen_RefreshRateInHz);
            return D3DERR_INVALIDCALL;
        }
    }
    // This check comes after the windowed branch has replaced D3DFMT_UNKNOWN with the desktop
    // format, so it covers given and filled-in formats alike.
    const FormatInfo* format = FindFormat(p->BackBufferFormat);
    if (!format || !(format->flags & FMT_BACKBUFFER))
        return D3DERR_INVALIDCALL;
    // A count of 0 becomes 1, and 1 to 3 are accepted. The count only limits the indices
    // GetBackBuffer takes; CreateSwapChain makes a single surface whatever it is.
    if (p->BackBufferCount == 0)
        p->BackBufferCount = 1;
    if (p->BackBufferCount > 3)
        return D3DERR_INVALIDCALL;
    if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    // A multisampled back buffer must be resolved before it can be shown, so it is allowed only
    // with the discard effect and never together with the lockable flag.
    if (p->MultiSampleType != D3DMULTISAMPLE_NONE) {
        if (p->SwapEffect != D3DSWAPEFFECT_DISCARD || (p->Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
            return D3DERR_INVALIDCALL;
    }
    if (m_pD3D->SampleCount(p->MultiSampleType, p->MultiSampleQuality) == 0)
        return D3DERR_INVALIDCALL;
    if (p->EnableAutoDepthStencil) {
        const FormatInfo* depth = FindFormat(p->AutoDepthStencilFormat);
        if (!depth || !(depth->flags & FMT_DEPTHSTENCIL))
            return D3DERR_INVALIDCALL;
    }
    if (!IsPresentationInterval(p->PresentationInterval))
        return D3DERR_INVALIDCALL;
    p->hDeviceWindow = m_pFocusWindow;
    return D3D_OK;
}

// Builds the surfaces and framebuffers from m_params, which must already be validated. On an early
// return the members made so far stay set, and DestroySwapChain can take down such a half-built
// chain.
HRESULT Device::CreateSwapChain()
{
    const D3DPRESENT_PARAMETERS& p = m_params;
    const FormatInfo* format = FindFormat(p.BackBufferFormat);
    m_pBackBuffer = new Surface(this, SurfaceKind::RenderTarget, format, p.BackBufferWidth, p.BackBufferHeight,
                                D3DPOOL_DEFAULT, p.MultiSampleType, p.MultiSampleQuality,
                                (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, true);
    HRESULT hr = m_pBackBuffer->Create();
    if (FAILED(hr))
        return hr;
    if (p.EnableAutoDepthStencil) {
        m_pAutoDepth = new Surface(this, SurfaceKind::DepthStencil, FindFormat(p.AutoDepthStencilFormat),
                                   p.BackBufferWidth, p.BackBufferHeight, D3DPOOL_DEFAULT, p.MultiSampleType,
                                   p.MultiSampleQuality, false, true);
        hr = m_pAutoDepth->Create();
        if (FAILED(hr))
            return hr;
    }
    glCreateFramebuffers(1, &m_glBackFramebuffer);
    m_pBackBuffer->AttachTo(m_glBackFramebuffer, GL_COLOR_ATTACHMENT0);
    glCreateFramebuffers(1, &m_glFrontFramebuffer);
    // A single-sampled back buffer gets a twin texture so that Present can exchange the two
    // without an extra copy. The copy effect must keep the back buffer's contents, and a
    // multisampled one needs resolving, so both use a separate single-sampled renderbuffer.
    // Present tells the cases apart by whether m_glFrontTexture is set.
    if (m_pBackBuffer->Samples() == 1 && p.SwapEffect != D3DSWAPEFFECT_COPY) {
        m_glFrontTexture = m_pBackBuffer->CreateTwinTexture();
        glNamedFramebufferTexture(m_glFrontFramebuffer, GL_COLOR_ATTACHMENT0, m_glFrontTexture, 0);
    } else {
        glCreateRenderbuffers(1, &m_glFrontBuffer);
        glNamedRenderbufferStorage(m_glFrontBuffer, format->internalFormat, static_cast<GLsizei>(p.BackBufferWidth),
                                   static_cast<GLsizei>(p.BackBufferHeight));
        glNamedFramebufferRenderbuffer(m_glFrontFramebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_glFrontBuffer);
    }
    // The swap chain starts black, its depth at 1 and its stencil at 0.
    const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // OpenGL clears obey the scissor test and the write masks, so these are opened first;
    // otherwise leftover state could keep part of the buffers from being cleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glClearNamedFramebufferfv(m_glFrontFramebuffer, GL_COLOR, 0, black);
    glClearNamedFramebufferfv(m_glBackFramebuffer, GL_COLOR, 0, black);
    if (m_pAutoDepth) {
        const GLuint framebuffer = SurfaceFramebuffer(m_pAutoDepth, 0);
        // A format with stencil bits has both parts cleared in one call. For depth alone, black +
        // 3 points at the fourth element, 1.0, which serves as the depth value.
        if (m_pAutoDepth->Format().stencilBits)
            glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, 1.0f, 0);
        else
            glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, black + 3);
    }
    // The calls above changed OpenGL state behind the device state's back, so these groups are
    // marked to be applied again.
    m_uDirty |= DIRTY_SCISSOR | DIRTY_BLEND | DIRTY_DEPTH | DIRTY_STENCIL;
    return D3D_OK;
}

// Can be called on a half-built or already destroyed chain: the surfaces are tested, and OpenGL
// ignores the name 0 in its delete calls. Resetting the names to 0 matters, because a second call
// could otherwise delete names OpenGL has since given to other objects.
void Device::DestroySwapChain()
{
    if (m_pBackBuffer) {
        Surface* surface = m_pBackBuffer;
        m_pBackBuffer = nullptr;
        delete surface;
    }
    if (m_pAutoDepth) {
        Surface* surface = m_pAutoDepth;
        m_pAutoDepth = nullptr;
        delete surface;
    }
    glDeleteFramebuffers(1, &m_glBackFramebuffer);
    glDeleteFramebuffers(1, &m_glFrontFramebuffer);
    glDeleteRenderbuffers(1, &m_glFrontBuffer);
    glDeleteTextures(1, &m_glFrontTexture);
    m_glBackFramebuffer = m_glFrontFramebuffer = m_glFrontBuffer = m_glFrontTexture = 0;
}

bool Device::IsPresentationInterval(UINT interval)
{
    return interval == D3DPRESENT_INTERVAL_DEFAULT || interval == D3DPRESENT_INTERVAL_ONE ||
           interval == D3DPRESENT_INTERVAL_IMMEDIATE;
}

void Device::ApplySwapInterval()
{
    // Only the immediate interval turns waiting off; the default interval and interval one both
    // wait for one refresh.
    const bool vsync = m_params.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
    if (SDL_GL_SetSwapInterval(vsync ? 1 : 0) != 0)
        WarnOnce("swapinterval", "WARNING: Graphics: the swap interval cannot be changed: %s", SDL_GetError());
}

// Changes the interval without a Reset. It holds until the next successful Reset, whose parameters
// replace m_params.
HRESULT Device::SetPresentationInterval(UINT interval)
{
    if (!IsPresentationInterval(interval))
        return D3DERR_INVALIDCALL;
    m_params.PresentationInterval = interval;
    ApplySwapInterval();
    return D3D_OK;
}

// The display mode is set before the switch to full screen, so the switch uses it. A failure is
// only logged and the device carries on. A windowed device leaves full screen only if the window
// is in it, which avoids a needless window change.
void Device::ApplyPresentationMode()
{
    ApplySwapInterval();
    const bool fullScreen = (SDL_GetWindowFlags(m_pFocusWindow) & SDL_WINDOW_FULLSCREEN) != 0;
    if (!m_params.Windowed) {
        SDL_DisplayMode mode{};
        mode.w = static_cast<int>(m_params.BackBufferWidth);
        mode.h = static_cast<int>(m_params.BackBufferHeight);
        mode.refresh_rate = static_cast<int>(m_params.FullScreen_RefreshRateInHz);
        mode.format = m_params.BackBufferFormat == D3DFMT_R5G6B5 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
        if (SDL_SetWindowDisplayMode(m_pFocusWindow, &mode) != 0 ||
            SDL_SetWindowFullscreen(m_pFocusWindow, SDL_WINDOW_FULLSCREEN) != 0)
            LogMessage("WARNING: Graphics: full-screen mode failed: %s", SDL_GetError());
    } else if (fullScreen) {
        SDL_SetWindowFullscreen(m_pFocusWindow, 0);
    }
}

// Gives back the binding held on every texture, stream, index buffer, declaration, shader and
// surface, and nulls each pointer. A second call in a row finds nothing left to release, which
// happens in Reset, where ResetState calls it again.
void Device::ReleaseBindings()
{
    DeviceState& s = m_state;
    for (int i = 0; i < MAX_SAMPLERS; ++i)
        SetTextureSlot(i, nullptr);
    for (StreamSource& stream : s.streams) {
        if (stream.buffer)
            stream.buffer->BindRelease();
        stream = StreamSource{};
    }
    if (s.indices)
        s.indices->BindRelease();
    s.indices = nullptr;
    if (s.declaration)
        s.declaration->BindRelease();
    s.declaration = nullptr;
    if (s.vertexShader)
        s.vertexShader->BindRelease();
    s.vertexShader = nullptr;
    if (s.pixelShader)
        s.pixelShader->BindRelease();
    s.pixelShader = nullptr;
    for (Surface*& target : m_renderTargets) {
        if (target)
            target->UnbindSurface();
        target = nullptr;
    }
    if (m_pDepthStencil)
        m_pDepthStencil->UnbindSurface();
    m_pDepthStencil = nullptr;
}

// Puts the device into the state of a newly created one. The swap chain must exist, since the back
// buffer is bound as render target 0 and the viewport and scissor take its size.
void Device::ResetState()
{
    ReleaseBindings();
    DeviceState& s = m_state;
    for (DWORD state = 0; state < MAX_RENDER_STATES; ++state) {
        const RenderStateInfo* info = FindRenderState(state);
        s.renderStates[state] = info ? info->defaultValue : 0;
    }
    // This default depends on the parameters rather than the table: depth testing starts on only
    // if there is an automatic depth surface, so the line must follow the loop.
    s.renderStates[D3DRS_ZENABLE] = m_params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    for (int slot = 0; slot < MAX_SAMPLERS; ++slot)
        for (DWORD state = 0; state < MAX_SAMPLER_STATES; ++state)
            s.samplerStates[slot][state] = DefaultSamplerState(state);
    for (DWORD stage = 0; stage < MAX_STAGES; ++stage)
        for (DWORD state = 0; state < MAX_STAGE_STATES; ++state)
            s.stageStates[stage][state] = DefaultStageState(stage, state);
    for (D3DMATRIX& matrix : s.transforms) {
        std::memset(&matrix, 0, sizeof(matrix));
        matrix._11 = matrix._22 = matrix._33 = matrix._44 = 1.0f;
    }
    s.viewport = {0, 0, m_params.BackBufferWidth, m_params.BackBufferHeight, 0.0f, 1.0f};
    s.scissor = {0, 0, static_cast<LONG>(m_params.BackBufferWidth), static_cast<LONG>(m_params.BackBufferHeight)};
    std::memset(&s.material, 0, sizeof(s.material));
    std::memset(s.clipPlanes, 0, sizeof(s.clipPlanes));
    std::memset(s.vsFloat, 0, sizeof(s.vsFloat));
    std::memset(s.vsInt, 0, sizeof(s.vsInt));
    std::memset(s.vsBool, 0, sizeof(s.vsBool));
    std::memset(s.psFloat, 0, sizeof(s.psFloat));
    std::memset(s.psInt, 0, sizeof(s.psInt));
    std::memset(s.psBool, 0, sizeof(s.psBool));
    m_renderTargets[0] = m_pBackBuffer;
    m_pBackBuffer->BindSurface();
    m_pDepthStencil = m_pAutoDepth;
    if (m_pDepthStencil)
        m_pDepthStencil->BindSurface();
    m_uDirty = DIRTY_ALL;
    // One bit per sampler: with 4 samplers, (1 << 4) - 1 gives 0xF, so every slot is applied
    // again.
    m_uTextureDirty = (1u << MAX_SAMPLERS) - 1;
    m_uSamplerDirty = (1u << MAX_SAMPLERS) - 1;
    m_gl = GlCache{};
    // The cache starts at ~0 because 0 is a real value in OpenGL, meaning nothing bound; a 0 here
    // could pass for a binding already made.
    for (int i = 0; i < MAX_SAMPLERS; ++i) {
        m_gl.textures[i] = ~0u;
        m_gl.samplers[i] = ~0u;
    }
    m_bProgramsValid = false;
}

// ---------------------------------------------------------------------------

HRESULT Device::TestCooperativeLevel()
{
    // Loss outranks a pending reset: while the device is lost, the caller must wait, and only
    // afterwards is it told to call Reset.
    if (m_bLost)
        return D3DERR_DEVICELOST;
    if (m_bNeedsReset)
        return D3DERR_DEVICENOTRESET;
    return D3D_OK;
}

// Ending a loss does not restore the device but moves it on to needing a Reset. Passing false to a
// device that is not lost changes nothing.
void Device::SetSimulatedLoss(bool lost)
{
    if (lost) {
        m_bLost = true;
    } else if (m_bLost) {
        m_bLost = false;
        m_bNeedsReset = true;
    }
}

UINT Device::GetAvailableTextureMem()
{
    const int64_t total = static_cast<int64_t>(m_pD3D->Probe().memoryBytes);
    int64_t available = total - m_iTrackedBytes;
    if (available < 0)
        available = 0;
    // Clearing the low 20 bits rounds down, so 10.7 MB is reported as 10 MB. The cap below keeps
    // large cards from wrapping in 32 bits: 8 GB would otherwise be cut to 0.
    available &= ~static_cast<int64_t>(0xFFFFF);  // whole megabytes, as the driver reports them
    return available > 0xFFF00000ll ? 0xFFF00000u : static_cast<UINT>(available);
}

HRESULT Device::EvictManagedResources()
{
    // Evict must not add or remove managed objects, since changing m_managed would invalidate this
    // loop.
    for (DeviceObject* object : m_managed)
        object->Evict();
    return D3D_OK;
}

void Device::AddManaged(DeviceObject* object) { m_managed.push_back(object); }

void Device::RemoveManaged(DeviceObject* object)
{
    for (size_t i = 0; i < m_managed.size(); ++i) {
        if (m_managed[i] == object) {
            // The last entry fills the gap, so removal shifts nothing but does not keep the order
            // of the list. An object not in the list is ignored.
            m_managed[i] = m_managed.back();
            m_managed.pop_back();
            return;
        }
    }
}

HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9)
{
    if (!ppD3D9)
        return D3DERR_INVALIDCALL;
    m_pD3D->AddRef();
    *ppD3D9 = m_pD3D;
    return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* pCaps)
{
    if (!pCaps)
        return D3DERR_INVALIDCALL;
    *pCaps = m_caps;
    return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode)
{
    if (iSwapChain != 0 || !pMode)
        return D3DERR_INVALIDCALL;
    if (m_params.Windowed)
        return m_pD3D->GetAdapterDisplayMode(m_uAdapter, pMode);
    pMode->Width = m_params.BackBufferWidth;
    pMode->Height = m_params.BackBufferHeight;
    // In full screen the mode is derived from the parameters: a refresh rate left at 0 is reported
    // as 60, and formats with alpha are reported as their counterparts without it, since a display
    // mode has no alpha.
    pMode->RefreshRate = m_params.FullScreen_RefreshRateInHz ? m_params.FullScreen_RefreshRateInHz : 60;
    pMode->Format = m_params.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8
                    : m_params.BackBufferFormat == D3DFMT_A1R5G5B5 ? D3DFMT_X1R5G5B5
                                                                    : m_params.BackBufferFormat;
    return D3D_OK;
}

// All refusals come before the first teardown, so a call refused by these checks leaves the old
// swap chain working. After that the order is fixed: unbind, destroy, store the new parameters,
// create, then reset the state that refers to the new surfaces.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pPresentationParameters)
{
    if (!pPresentationParameters)
        return D3DERR_INVALIDCALL;
    if (m_bLost)
        return D3DERR_DEVICELOST;
    if (m_pRecording)
        return D3DERR_INVALIDCALL;
    // Objects still held from outside would outlive the swap chain they depend on, so the caller
    // must release them before trying again.
    if (m_iResetBlockers > 0) {
        LogMessage("WARNING: Reset: %d default-pool resources, state blocks or swap-chain surfaces are still held",
                   m_iResetBlockers);
        return D3DERR_INVALIDCALL;
    }
    D3DPRESENT_PARAMETERS params = *pPresentationParameters;
    const HRESULT hr = ValidateParameters(&params);
    if (FAILED(hr))
        return hr;
    ReleaseBindings();
    DestroySwapChain();
    DestroyFramebuffers();
    m_params = params;
    const HRESULT created = CreateSwapChain();
    if (FAILED(created))
        return created;
    ApplyPresentationMode();
    ResetState();
    m_bNeedsReset = false;
    m_bInScene = false;
    *pPresentationParameters = params;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND, const void*)
{
    if (m_bLost || m_bNeedsReset)
        return D3DERR_DEVICELOST;
    const GLint width = static_cast<GLint>(m_params.BackBufferWidth);
    const GLint height = static_cast<GLint>(m_params.BackBufferHeight);
    // Blits into a framebuffer are cut by the scissor test, so it is switched off and marked to be
    // restored before the next draw.
    glDisable(GL_SCISSOR_TEST);
    m_uDirty |= DIRTY_SCISSOR;
    // A back buffer that trades places with the front buffer is copied into
    // the window itself; any other is first resolved or copied into the front
    // buffer, which is copied into the window. Row 0 goes to the top.
    const bool flip = m_glFrontTexture != 0;
    if (m_pWorkMeter)
        m_pWorkMeter->Mark("present");
    if (!flip) {
        glBlitNamedFramebuffer(m_glBackFramebuffer, m_glFrontFramebuffer, 0, 0, width, height, 0, 0, width, height,
                               GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (m_pBackBuffer->Samples() > 1)
            ++m_calls.resolves;
        if (m_pWorkMeter)
            m_pWorkMeter->CountCopied(static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    }
    int windowWidth = 0, windowHeight = 0;
    SDL_GL_GetDrawableSize(m_pFocusWindow, &windowWidth, &windowHeight);
    RECT source = {0, 0, width, height};
    RECT dest = {0, 0, windowWidth, windowHeight};
    if (pSourceRect)
        source = *pSourceRect;
    if (pDestRect)
        dest = *pDestRect;
    const bool sameSize = (source.right - source.left) == (dest.right - dest.left) &&
                          (source.bottom - source.top) == (dest.bottom - dest.top);
    if (m_pWorkMeter)
        m_pWorkMeter->CountCopied(static_cast<uint64_t>(windowWidth) * static_cast<uint64_t>(windowHeight));
    // The window counts rows from the bottom, so the destination's top and bottom are measured
    // from the window height. In a window 600 high, rows 0 to 600 become 600 to 0, which turns the
    // image upright. Filtering is used only when the sizes differ, so an unscaled image stays
    // exact.
    glBlitNamedFramebuffer(flip ? m_glBackFramebuffer : m_glFrontFramebuffer, 0, source.left, source.top,
                           source.right, source.bottom, dest.left, windowHeight - dest.top, dest.right,
                           windowHeight - dest.bottom, GL_COLOR_BUFFER_BIT, sameSize ? GL_NEAREST : GL_LINEAR);
    if (flip) {
        // The presented image becomes the front buffer; the back buffer goes on
        // with the one presented before, as after a flip (a discarded back
        // buffer's contents are undefined anyway).
        m_glFrontTexture = m_pBackBuffer->ExchangeTexture(m_glFrontTexture);
        std::swap(m_glFrontFramebuffer, m_glBackFramebuffer);
        ReattachSurface(m_pBackBuffer);
    }
    SDL_GL_SwapWindow(m_pFocusWindow);
    if (m_pWorkMeter)
        m_pWorkMeter->EndFrame();
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer)
{
    if (!ppBackBuffer)
        return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    if (iSwapChain != 0 || iBackBuffer >= m_params.BackBufferCount || Type != D3DBACKBUFFER_TYPE_MONO)
        return D3DERR_INVALIDCALL;
    // Every back buffer of the chain is the one surface: what is drawn is what is presented.
    m_pBackBuffer->AddRef();
    *ppBackBuffer = m_pBackBuffer;
    return D3D_OK;
}

void Device::SetGammaRamp(UINT iSwapChain, DWORD, const D3DGAMMARAMP* pRamp)
{
    if (iSwapChain != 0 || !pRamp)
        return;
    // The ramp is stored even in a window, where it has no effect, so GetGammaRamp returns what
    // was last set.
    m_gammaRamp = *pRamp;
    // Like Direct3D, the device ramp only acts in full screen.
    if (!m_params.Windowed &&
        SDL_SetWindowGammaRamp(m_pFocusWindow, m_gammaRamp.red, m_gammaRamp.green, m_gammaRamp.blue) != 0)
        WarnOnce("gamma", "WARNING: Graphics: the gamma ramp cannot be set: %s", SDL_GetError());
}

void Device::GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp)
{
    if (iSwapChain == 0 && pRamp)
        *pRamp = m_gammaRamp;
}

HRESULT Device::BeginScene()
{
    if (m_bInScene)
        return D3DERR_INVALIDCALL;
    m_bInScene = true;
    return D3D_OK;
}

HRESULT Device::EndScene()
{
    if (!m_bInScene)
        return D3DERR_INVALIDCALL;
    m_bInScene = false;
    return D3D_OK;
}

// Whether a warning repeats is decided by the key's hash alone, not by the text, so a later call
// with the same key and other arguments stays silent. The text is cut at 511 characters.
void Device::WarnOnce(const char* key, const char* format, ...)
{
    uint32_t hash = 2166136261u;
    for (const char* c = key; *c; ++c)
        hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
    for (uint32_t known : m_warned)
        if (known == hash)
            return;
    m_warned.push_back(hash);
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogLine(text);
}

void SimulateDeviceLoss(IDirect3DDevice9* device, bool lost)
{
    if (device)
        ToDevice(device)->SetSimulatedLoss(lost);
}

HRESULT SetPresentationInterval(IDirect3DDevice9* device, UINT interval)
{
    return device ? ToDevice(device)->SetPresentationInterval(interval) : D3DERR_INVALIDCALL;
}

DeviceCallCounts* GetDeviceCallCounts(IDirect3DDevice9* device)
{
    return device ? &ToDevice(device)->Calls() : nullptr;
}

void SubmitWork(IDirect3DDevice9* device)
{
    // glFlush hands the queued commands to the driver without waiting for them to finish.
    if (device && !ToDevice(device)->IsLost())
        glFlush();
}

}  // namespace Vask::Gfx
