// Render targets on framebuffer objects, Clear, StretchRect, ColorFill and
// reading surfaces back. Every framebuffer keeps Direct3D's row order: row 0
// of a surface is its top row; only the copy into the window flips.
#include "Platform/Graphics/Device.h"
#include "Platform/Graphics/WorkMeter.h"

#include "Base/Log.h"

#include <algorithm>
#include <vector>

namespace Vask::Gfx {
namespace {

// The attachment point has to fit the storage: a format with stencil bits is kept in a combined
// depth and stencil texture, the others in a depth-only one.
GLenum DepthAttachment(const Surface* surface)
{
    return surface->Format().stencilBits ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// The copy framebuffers are reused for surfaces of every kind, so all attachments are taken off
// first. A depth image left beside a new colour image of another size or sample count could spoil
// the next copy.
void Detach(GLuint framebuffer)
{
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, 0, 0);
    glNamedFramebufferTexture(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    glNamedFramebufferTexture(framebuffer, GL_DEPTH_ATTACHMENT, 0, 0);
}

// A texture level counts only if its texture was created for rendering. The container is asked in
// that case alone, since other kinds of surface need not have one. The surface must not be null.
bool IsRenderTarget(Surface* surface)
{
    if (surface->Kind() == SurfaceKind::RenderTarget)
        return true;
    return surface->Kind() == SurfaceKind::TextureLevel &&
           (surface->Container()->Usage() & D3DUSAGE_RENDERTARGET) != 0;
}

// Shrinks the first rectangle to the common part and tells whether anything is left. Rectangles
// that only touch, such as 0 to 10 and 10 to 20, have nothing in common. After false the rectangle
// may be inside out and must not be used.
bool Intersect(RECT& a, const RECT& b)
{
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    a.right = std::min(a.right, b.right);
    a.bottom = std::min(a.bottom, b.bottom);
    return a.right > a.left && a.bottom > a.top;
}

}  // namespace

// ---------------------------------------------------------------------------
// Framebuffer cache

GLuint Device::FindFramebuffer(Surface* const* colors, Surface* depth)
{
    // Looks for a framebuffer with exactly these surfaces in these slots and creates it if there
    // is none. Entries keep plain pointers without a reference, so a surface has to pass through
    // ForgetSurface before it goes away; a new surface at the same address would otherwise match
    // the old entry.
    ++m_uFramebufferClock;
    for (FramebufferEntry& entry : m_framebuffers) {
        if (entry.depth == depth && std::equal(colors, colors + MAX_RENDER_TARGETS, entry.colors)) {
            entry.lastUse = m_uFramebufferClock;
            return entry.framebuffer;
        }
    }
    // The cache is held to 32 entries by dropping the one used longest ago. The clock goes up with
    // every lookup, so the smallest lastUse marks it.
    if (m_framebuffers.size() >= 32) {
        auto oldest = std::min_element(m_framebuffers.begin(), m_framebuffers.end(),
                                       [](const FramebufferEntry& a, const FramebufferEntry& b) {
                                           return a.lastUse < b.lastUse;
                                       });
        // OpenGL may give the deleted name to the framebuffer created just below. Without this
        // reset the device would take the new one for already bound and skip the bind.
        if (m_gl.drawFramebuffer == oldest->framebuffer)
            m_gl.drawFramebuffer = ~0u;
        glDeleteFramebuffers(1, &oldest->framebuffer);
        m_framebuffers.erase(oldest);
    }
    FramebufferEntry entry{};
    std::copy(colors, colors + MAX_RENDER_TARGETS, entry.colors);
    entry.depth = depth;
    entry.lastUse = m_uFramebufferClock;
    glCreateFramebuffers(1, &entry.framebuffer);
    GLenum buffers[MAX_RENDER_TARGETS];
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i) {
        // Empty slots stay in the list as GL_NONE, so shader output i always goes to target i.
        // With targets 0 and 2 set, the list starts with attachment 0, none, attachment 2.
        buffers[i] = colors[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        if (colors[i])
            colors[i]->AttachTo(entry.framebuffer, GL_COLOR_ATTACHMENT0 + i);
    }
    glNamedFramebufferDrawBuffers(entry.framebuffer, MAX_RENDER_TARGETS, buffers);
    if (depth)
        depth->AttachTo(entry.framebuffer, DepthAttachment(depth));
    // An incomplete combination is still stored and returned, so the check and its warning are not
    // repeated on each lookup. A caller that wants to draw has to ask FramebufferComplete itself.
    if (!FramebufferComplete(entry.framebuffer))
        WarnOnce("fbo", "WARNING: Graphics: a render target and depth surface combination cannot be drawn to");
    m_framebuffers.push_back(entry);
    return entry.framebuffer;
}

bool Device::FramebufferComplete(GLuint framebuffer)
{
    return glCheckNamedFramebufferStatus(framebuffer, GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Attaches the surface again in each cached framebuffer that uses it as a colour target, keeping
// the entries and their names. Depth attachments are not visited.
void Device::ReattachSurface(Surface* surface)
{
    for (FramebufferEntry& entry : m_framebuffers) {
        for (int i = 0; i < MAX_RENDER_TARGETS; ++i) {
            if (entry.colors[i] == surface)
                surface->AttachTo(entry.framebuffer, GL_COLOR_ATTACHMENT0 + i);
        }
    }
}

// Besides emptying the cache this forgets the bound framebuffer and marks it dirty, so the next
// draw or clear looks one up afresh.
void Device::DestroyFramebuffers()
{
    for (FramebufferEntry& entry : m_framebuffers)
        glDeleteFramebuffers(1, &entry.framebuffer);
    m_framebuffers.clear();
    m_gl.drawFramebuffer = ~0u;
    m_uDirty |= DIRTY_FRAMEBUFFER;
}

// Removes each cached framebuffer that uses the surface, as colour or as depth. It has to run
// while the pointer still identifies the surface.
void Device::ForgetSurface(Surface* surface)
{
    for (size_t i = 0; i < m_framebuffers.size();) {
        FramebufferEntry& entry = m_framebuffers[i];
        if (entry.depth == surface ||
            std::find(entry.colors, entry.colors + MAX_RENDER_TARGETS, surface) != entry.colors + MAX_RENDER_TARGETS) {
            // Deleting the bound framebuffer makes OpenGL fall back to the window's, so the
            // targets have to be applied again before the next draw.
            if (m_gl.drawFramebuffer == entry.framebuffer) {
                m_gl.drawFramebuffer = ~0u;
                m_uDirty |= DIRTY_FRAMEBUFFER;
            }
            glDeleteFramebuffers(1, &entry.framebuffer);
            // The last entry takes the place of the removed one, as the order does not matter to
            // the cache. The index stays where it is, so the moved entry is examined too.
            m_framebuffers[i] = m_framebuffers.back();
            m_framebuffers.pop_back();
        } else {
            ++i;
        }
    }
}

// A deleted texture name can be handed out again. If a slot still remembered it, a new texture
// with that name would look bound already and the bind would be skipped. The loop runs on after a
// match because one texture may sit in several slots.
void Device::ForgetGlTexture(GLuint name)
{
    for (int slot = 0; slot < MAX_SAMPLERS; ++slot) {
        if (m_gl.textures[slot] == name) {
            m_gl.textures[slot] = ~0u;
            m_uTextureDirty |= 1u << slot;
            m_uDirty |= DIRTY_TEXTURES;
        }
    }
}

void Device::ForgetGlBuffer(GLuint)
{
    // Vertex array objects hold on to a deleted buffer while OpenGL may hand its
    // name to a new one, so every remembered binding is checked again.
    ++m_uBufferGeneration;
    m_uDirty |= DIRTY_VERTEX_INPUT;
}

// Compares by vertex array name, so it has to be called while the declaration still has its own.
void Device::ForgetDeclaration(VertexDeclaration* declaration)
{
    if (m_gl.vao == declaration->Vao())
        m_gl.vao = ~0u;
}

// Clears the remembered program if it is this one, for the same reason as with textures. Shaders
// are marked dirty even when it was not in use.
void Device::ForgetProgram(GLuint program)
{
    if (m_gl.vertexProgram == program)
        m_gl.vertexProgram = ~0u;
    if (m_gl.pixelProgram == program)
        m_gl.pixelProgram = ~0u;
    m_uDirty |= DIRTY_SHADERS;
}

// Puts a surface on one of the device's own framebuffers for copying, apart from the cache. The
// result holds only until the next call with the same slot. In this code slot 0 serves sources and
// slot 1 destinations, so both ends of a copy can be attached at once.
GLuint Device::SurfaceFramebuffer(Surface* surface, int slot)
{
    const GLuint framebuffer = m_glCopyFramebuffers[slot];
    Detach(framebuffer);
    if (surface->IsDepth()) {
        surface->AttachTo(framebuffer, DepthAttachment(surface));
        // A framebuffer with only a depth image has no colour to read or draw, so both selections
        // are switched off. The colour branch turns them on again, since the same framebuffer may
        // have held a depth surface before.
        glNamedFramebufferReadBuffer(framebuffer, GL_NONE);
        glNamedFramebufferDrawBuffer(framebuffer, GL_NONE);
    } else {
        surface->AttachTo(framebuffer, GL_COLOR_ATTACHMENT0);
        glNamedFramebufferReadBuffer(framebuffer, GL_COLOR_ATTACHMENT0);
        glNamedFramebufferDrawBuffer(framebuffer, GL_COLOR_ATTACHMENT0);
    }
    return framebuffer;
}

// Copies a rectangle of a surface to memory, with the pixel at its top left corner going to the
// start of the output. Compressed and depth formats are refused with false. The rectangle is not
// checked against the surface, and the output must have room for every row at the given pitch.
bool Device::ReadSurface(Surface* surface, const RECT& rect, uint8_t* out, UINT pitch)
{
    const FormatInfo& format = surface->Format();
    if (format.flags & (FMT_COMPRESSED | FMT_DEPTHSTENCIL))
        return false;
    const GLsizei width = rect.right - rect.left, height = rect.bottom - rect.top;
    // Multisampled: read from its resolved image.
    const GLuint source = surface->Samples() > 1 ? ResolvedFramebuffer(surface) : SurfaceFramebuffer(surface, 0);
    const GLint x = rect.left, y = rect.top;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    // OpenGL measures the row length in pixels, so the whole block can be read at once only if the
    // pitch is a multiple of the pixel size. A8R8G8B8 with pitch 64 reads with row length 16.
    // R8G8B8 of width 5 has pitch 16, which 3 does not divide, so it is read row by row.
    if (pitch % format.blockBytes == 0) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / format.blockBytes));
        glReadPixels(x, y, width, height, format.uploadFormat, format.uploadType, out);
    } else {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (GLsizei row = 0; row < height; ++row)
            glReadPixels(x, y + row, width, 1, format.uploadFormat, format.uploadType, out + row * pitch);
    }
    // Back to OpenGL's defaults of 0 and 4, so that a later read elsewhere does not inherit this
    // layout.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return true;
}

// Returns a framebuffer with the single-sample image of a multisampled surface, making it anew
// only when it is out of date. Repeated reads of an unchanged surface therefore cost one resolve.
// Making it takes over copy slot 0.
GLuint Device::ResolvedFramebuffer(Surface* surface)
{
    if (!surface->IsResolved()) {
        const GLint width = static_cast<GLint>(surface->Desc().Width);
        const GLint height = static_cast<GLint>(surface->Desc().Height);
        // The scissor rectangle also cuts blits, so it has to be off for the whole image to be
        // resolved. The dirty bit brings the application's setting back at the next draw.
        glDisable(GL_SCISSOR_TEST);
        m_uDirty |= DIRTY_SCISSOR;
        glBlitNamedFramebuffer(SurfaceFramebuffer(surface, 0), surface->ResolvedFramebuffer(), 0, 0, width, height, 0,
                               0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        surface->SetResolved();
        ++m_calls.resolves;
        if (m_pWorkMeter)
            m_pWorkMeter->CountCopied(static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    }
    return surface->ResolvedFramebuffer();
}

// ---------------------------------------------------------------------------
// Render targets

HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget)
{
    // The first target can be replaced but not removed, which is what allows the code for index 0
    // further down to use the surface without a null check.
    if (RenderTargetIndex >= MAX_RENDER_TARGETS || (RenderTargetIndex == 0 && !pRenderTarget))
        return D3DERR_INVALIDCALL;
    Surface* surface = ToSurface(pRenderTarget);
    if (surface && !IsRenderTarget(surface))
        return D3DERR_INVALIDCALL;
    Surface*& slot = m_renderTargets[RenderTargetIndex];
    // Setting the same surface again changes no binding and causes no framebuffer lookup, but for
    // index 0 the viewport and scissor are reset all the same.
    if (slot != surface) {
        if (surface)
            surface->BindSurface();
        if (slot)
            slot->UnbindSurface();
        slot = surface;
        m_uDirty |= DIRTY_FRAMEBUFFER;
    }
    if (RenderTargetIndex == 0) {
        // A new first target resets the viewport and the scissor rectangle to the whole of it.
        const D3DSURFACE_DESC& desc = surface->Desc();
        m_state.viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
        m_state.scissor = {0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
        m_uDirty |= DIRTY_VIEWPORT | DIRTY_SCISSOR | DIRTY_COMMON;
    }
    return D3D_OK;
}

// The caller gets a reference of its own and has to release it. An empty slot stores null and
// returns D3DERR_NOTFOUND, with no reference taken.
HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget)
{
    if (RenderTargetIndex >= MAX_RENDER_TARGETS || !ppRenderTarget)
        return D3DERR_INVALIDCALL;
    Surface* surface = m_renderTargets[RenderTargetIndex];
    *ppRenderTarget = surface;
    if (!surface)
        return D3DERR_NOTFOUND;
    surface->AddRef();
    return D3D_OK;
}

// Null is allowed and takes the depth surface away; Clear then refuses depth and stencil flags.
// Unlike a first render target, a new depth surface leaves viewport and scissor alone.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil)
{
    Surface* surface = ToSurface(pNewZStencil);
    if (surface && surface->Kind() != SurfaceKind::DepthStencil)
        return D3DERR_INVALIDCALL;
    if (m_pDepthStencil == surface)
        return D3D_OK;
    if (surface)
        surface->BindSurface();
    if (m_pDepthStencil)
        m_pDepthStencil->UnbindSurface();
    m_pDepthStencil = surface;
    m_uDirty |= DIRTY_FRAMEBUFFER | DIRTY_RASTER;
    return D3D_OK;
}

// Follows the same rules as GetRenderTarget: one added reference on success, null and
// D3DERR_NOTFOUND when none is set.
HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface)
{
    if (!ppZStencilSurface)
        return D3DERR_INVALIDCALL;
    *ppZStencilSurface = m_pDepthStencil;
    if (!m_pDepthStencil)
        return D3DERR_NOTFOUND;
    m_pDepthStencil->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Clear

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil)
{
    // A count without rectangles is an error, and so is a call that names nothing to clear. A
    // count of 0 means the whole viewport, whatever the pointer holds.
    if ((Count && !pRects) || !(Flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return D3DERR_INVALIDCALL;
    if ((Flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_pDepthStencil)
        return D3DERR_INVALIDCALL;
    // The depth surface is known to exist by now, as the check before this one has refused stencil
    // flags without one.
    if ((Flags & D3DCLEAR_STENCIL) && m_pDepthStencil->Format().stencilBits == 0)
        return D3DERR_INVALIDCALL;
    // Arguments are checked first, so a wrong call still fails on a lost device, while a correct
    // one succeeds without drawing.
    if (IsLost())
        return D3D_OK;
    // Targets set since the last draw are only noted in the dirty bits. They have to be applied
    // now, or the clear would hit the previous ones.
    if (m_uDirty & DIRTY_FRAMEBUFFER)
        ApplyFramebuffer();
    if (!m_bFramebufferOk)
        return D3D_OK;
    // The viewport bounds every clear; the scissor rectangle too while it is on.
    const D3DVIEWPORT9& v = m_state.viewport;
    RECT bounds = {static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
                   static_cast<LONG>(v.Y + v.Height)};
    if (m_state.renderStates[D3DRS_SCISSORTESTENABLE] && !Intersect(bounds, m_state.scissor))
        return D3D_OK;
    // OpenGL clears obey the scissor rectangle and the write masks, while Direct3D clears ignore
    // the masks. So every mask is opened here and the rectangle carries the area to clear. The
    // dirty bits make the next draw restore the application's state; without them these settings
    // would leak into it.
    glEnable(GL_SCISSOR_TEST);
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
        glColorMaski(static_cast<GLuint>(i), GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    m_uDirty |= DIRTY_SCISSOR | DIRTY_BLEND | DIRTY_DEPTH | DIRTY_STENCIL;
    float color[4];
    ColorToFloats(Color, color);
    const float depth = std::clamp(Z, 0.0f, 1.0f);
    // The stencil formats keep at most 8 bits, so higher bits are dropped.
    const GLint stencil = static_cast<GLint>(Stencil & 0xFF);
    // With no rectangles the loop runs once over the full bounds.
    const DWORD rectCount = Count ? Count : 1;
    for (DWORD r = 0; r < rectCount; ++r) {
        RECT area = bounds;
        // Each rectangle is cut to the bounds and skipped if nothing is left. With a viewport of
        // 640 by 480, a rectangle from (600, 400) to (700, 500) clears 40 by 80 pixels. No flip is
        // needed, as row 0 is the top row here too.
        if (Count && !Intersect(area, RECT{pRects[r].x1, pRects[r].y1, pRects[r].x2, pRects[r].y2}))
            continue;
        glScissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
        if (m_pWorkMeter)
            m_pWorkMeter->CountCleared(static_cast<uint64_t>(area.right - area.left) *
                                       static_cast<uint64_t>(area.bottom - area.top));
        if (Flags & D3DCLEAR_TARGET) {
            // The draw buffer number equals the target slot, since FindFramebuffer keeps gaps in
            // its list. Empty slots are passed over.
            for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
                if (m_renderTargets[i])
                    glClearBufferfv(GL_COLOR, i, color);
            CountTargetWrites();
        }
        if ((Flags & D3DCLEAR_ZBUFFER) && (Flags & D3DCLEAR_STENCIL))
            glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
        else if (Flags & D3DCLEAR_ZBUFFER)
            glClearBufferfv(GL_DEPTH, 0, &depth);
        else if (Flags & D3DCLEAR_STENCIL)
            glClearBufferiv(GL_STENCIL, 0, &stencil);
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------
// Copies

HRESULT Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                            const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter)
{
    // Everything is checked before any OpenGL state is touched, so a refused call leaves the
    // device as it was. Both surfaces have to live on the GPU.
    Surface* source = ToSurface(pSourceSurface);
    Surface* dest = ToSurface(pDestSurface);
    if (!source || !dest || !source->IsGpu() || !dest->IsGpu())
        return D3DERR_INVALIDCALL;
    if (Filter != D3DTEXF_NONE && Filter != D3DTEXF_POINT && Filter != D3DTEXF_LINEAR)
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& sd = source->Desc();
    const D3DSURFACE_DESC& dd = dest->Desc();
    RECT from = pSourceRect ? *pSourceRect : RECT{0, 0, static_cast<LONG>(sd.Width), static_cast<LONG>(sd.Height)};
    RECT to = pDestRect ? *pDestRect : RECT{0, 0, static_cast<LONG>(dd.Width), static_cast<LONG>(dd.Height)};
    // Rectangles are not clipped: one that reaches outside its surface, is empty or runs backwards
    // fails the call. This also means a copy cannot mirror the image.
    if (from.left < 0 || from.top < 0 || from.right > static_cast<LONG>(sd.Width) ||
        from.bottom > static_cast<LONG>(sd.Height) || from.right <= from.left || from.bottom <= from.top ||
        to.left < 0 || to.top < 0 || to.right > static_cast<LONG>(dd.Width) ||
        to.bottom > static_cast<LONG>(dd.Height) || to.right <= to.left || to.bottom <= to.top)
        return D3DERR_INVALIDCALL;
    if (source == dest)
        return D3DERR_INVALIDCALL;
    const bool depth = source->IsDepth();
    if (depth != dest->IsDepth())
        return D3DERR_INVALIDCALL;
    if (depth) {
        // Depth surfaces: whole surfaces of one size and format, no filtering, outside a scene.
        if (pSourceRect || pDestRect || sd.Width != dd.Width || sd.Height != dd.Height || sd.Format != dd.Format ||
            m_bInScene)
            return D3DERR_INVALIDCALL;
    } else if (!IsRenderTarget(dest) || (source->Format().flags & FMT_COMPRESSED)) {
        return D3DERR_INVALIDCALL;
    }
    if (IsLost())
        return D3D_OK;
    const bool sameSize = (from.right - from.left) == (to.right - to.left) &&
                          (from.bottom - from.top) == (to.bottom - to.top);
    // A multisampled destination takes only an unscaled copy from a source with the same number of
    // samples; OpenGL has no blit that scales or spreads samples into one.
    if (dest->Samples() > 1 && !(sameSize && source->Samples() == dest->Samples()))
        return D3DERR_INVALIDCALL;
    // A blit is cut by the scissor rectangle, which belongs to drawing and must not limit a copy.
    glDisable(GL_SCISSOR_TEST);
    m_uDirty |= DIRTY_SCISSOR;
    // Depth and stencil travel together when the format has both.
    const GLbitfield mask = depth ? (GL_DEPTH_BUFFER_BIT | (source->Format().stencilBits ? GL_STENCIL_BUFFER_BIT : 0))
                                  : GL_COLOR_BUFFER_BIT;
    // OpenGL rejects linear filtering for depth and stencil, so those copies use nearest.
    const GLenum filter = (Filter == D3DTEXF_LINEAR && !depth) ? GL_LINEAR : GL_NEAREST;
    // A multisampled colour source into one sample: its resolved image is
    // what is copied or scaled, unless the source changed since it was made
    // and the copy keeps the size, which resolves straight into the copy.
    GLuint read = SurfaceFramebuffer(source, 0);
    const bool resolving = !depth && source->Samples() > 1 && dest->Samples() == 1;
    // A multisampled image cannot be resolved and scaled in one blit, so a change of size goes
    // through the resolved image. At equal size that image is used if it is up to date; if not,
    // the final blit does the resolving and only the counter is raised here.
    if (resolving && (!sameSize || source->IsResolved()))
        read = ResolvedFramebuffer(source);
    else if (resolving)
        ++m_calls.resolves;
    // Slot 1, because slot 0 may still hold the source for the blit below.
    const GLuint draw = SurfaceFramebuffer(dest, 1);
    if (m_pWorkMeter)
        m_pWorkMeter->CountCopied(static_cast<uint64_t>(to.right - to.left) * static_cast<uint64_t>(to.bottom - to.top));
    glBlitNamedFramebuffer(read, draw, from.left, from.top, from.right, from.bottom, to.left, to.top, to.right,
                           to.bottom, mask, filter);
    // Writes are recorded for multisampled surfaces, the ones that are read through a resolved
    // image which may now be out of date.
    if (dest->Samples() > 1)
        dest->CountWrite();
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color)
{
    Surface* surface = ToSurface(pSurface);
    if (!surface || !surface->IsGpu() || surface->IsDepth() || (surface->Format().flags & FMT_COMPRESSED))
        return D3DERR_INVALIDCALL;
    // A level of a texture can be filled only if the texture is a render target; other kinds of
    // GPU colour surface pass.
    if (surface->Kind() == SurfaceKind::TextureLevel && !IsRenderTarget(surface))
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& desc = surface->Desc();
    RECT area = {0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
    // Unlike in StretchRect the rectangle is clipped, and one that misses the surface counts as
    // success with nothing done.
    if (pRect && !Intersect(area, *pRect))
        return D3D_OK;
    if (IsLost())
        return D3D_OK;
    const GLuint framebuffer = SurfaceFramebuffer(surface, 1);
    // The clear is limited by the scissor rectangle and would be masked by the application's
    // colour mask for buffer 0, so both are set here and marked dirty. The clear names its
    // framebuffer, so the bound render targets stay in place.
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    m_uDirty |= DIRTY_SCISSOR | DIRTY_BLEND;
    float value[4];
    ColorToFloats(color, value);
    glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, value);
    if (surface->Samples() > 1)
        surface->CountWrite();
    if (surface->Kind() == SurfaceKind::OffscreenPlain && surface->Memory()) {
        // Keep the system copy of a lockable surface in step.
        uint8_t pixel[8] = {};
        if (PackColor(surface->Format(), color, pixel)) {
            // A pixel lies at y * pitch + x * bytes: for 4-byte pixels and a pitch of 256, row 2
            // and column 3 start at byte 524. The area has been clipped to the surface, so the
            // loops stay inside its memory.
            const UINT bytes = surface->Format().blockBytes;
            for (LONG y = area.top; y < area.bottom; ++y)
                for (LONG x = area.left; x < area.right; ++x)
                    std::memcpy(surface->Memory() + y * surface->Pitch() + x * bytes, pixel, bytes);
        }
    }
    return D3D_OK;
}

// Copies a whole render target into system memory without any conversion, which is why size and
// format must match exactly. A multisampled source is refused; the application has to resolve it
// first with StretchRect.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface)
{
    Surface* source = ToSurface(pRenderTarget);
    Surface* dest = ToSurface(pDestSurface);
    if (!source || !dest || !IsRenderTarget(source) || dest->Desc().Pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& sd = source->Desc();
    const D3DSURFACE_DESC& dd = dest->Desc();
    if (sd.Width != dd.Width || sd.Height != dd.Height || sd.Format != dd.Format || source->Samples() > 1 ||
        !dest->Memory())
        return D3DERR_INVALIDCALL;
    // A lost device is reported here, while Clear, StretchRect and ColorFill return success. The
    // caller expects data, and none has been written.
    if (IsLost())
        return D3DERR_DEVICELOST;
    const RECT all = {0, 0, static_cast<LONG>(sd.Width), static_cast<LONG>(sd.Height)};
    // ReadSurface refuses formats it cannot read, which comes back as an invalid call.
    return ReadSurface(source, all, dest->Memory(), dest->Pitch()) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT Device::GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface)
{
    Surface* dest = ToSurface(pDestSurface);
    // The destination has to be a lockable A8R8G8B8 surface in system memory, and there is only
    // swap chain 0. The later steps count on its 4-byte pixels.
    if (iSwapChain != 0 || !dest || dest->Format().format != D3DFMT_A8R8G8B8 || dest->IsGpu() || !dest->Memory())
        return D3DERR_INVALIDCALL;
    const D3DSURFACE_DESC& dd = dest->Desc();
    const LONG width = static_cast<LONG>(m_params.BackBufferWidth);
    const LONG height = static_cast<LONG>(m_params.BackBufferHeight);
    // A surface of the back buffer's size takes the picture whole; a larger one
    // (the desktop's size in a window) takes it where the window stands.
    LONG left = 0, top = 0;
    if (static_cast<LONG>(dd.Width) != width || static_cast<LONG>(dd.Height) != height) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(m_pFocusWindow, &x, &y);
        left = x;
        top = y;
    }
    // Whatever the window does not cover stays zero, including the whole surface when the window
    // lies outside it.
    std::memset(dest->Memory(), 0, static_cast<size_t>(dest->Pitch()) * dd.Height);
    // The area is in the destination's coordinates. A window of 800 by 600 at (1500, 700) on a
    // surface of 1920 by 1080 is cut to 420 by 380 pixels.
    RECT area = {left, top, left + width, top + height};
    if (!Intersect(area, RECT{0, 0, static_cast<LONG>(dd.Width), static_cast<LONG>(dd.Height)}))
        return D3D_OK;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_glFrontFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(dest->Pitch() / 4));
    // Subtracting the window position turns the area back into picture coordinates. A window at x
    // = -100 has its visible part start at 0 on the surface, so reading begins at column 100 of
    // the picture.
    glReadPixels(area.left - left, area.top - top, area.right - area.left, area.bottom - area.top, GL_BGRA,
                 GL_UNSIGNED_BYTE, dest->Memory() + area.top * dest->Pitch() + area.left * 4);
    // The pack settings go back to OpenGL's defaults here too, as ReadSurface does after its own
    // reads.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return D3D_OK;
}

}  // namespace Vask::Gfx
