// The UI server's 2-D drawing: the batch, the primitives, text and cursors.
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Input/InputServer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/VertexPool.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

namespace Vask {

namespace {

constexpr uint32_t UI_VERTEX_FORMAT = 6;
constexpr uint32_t VERTEX_BYTES = sizeof(UIVertex);
// Depth testing is off while the batch draws, so this value does not decide what covers what; the
// order of the draw calls does.
constexpr float VERTEX_Z = 0.99f;
// A sixteenth of a full turn in radians (2 pi / 16), matching the 16 segments of DrawCircle.
constexpr float CIRCLE_STEP = 0.3926991f;

// Corners: top-left 0, top-right 1, bottom-right 2, bottom-left 3; a quad
// goes out as bottom-left, top-left, bottom-right, top-right, bottom-right,
// top-left.
constexpr int QUAD_ORDER[6] = {3, 0, 2, 1, 2, 0};

// The coordinate arrays below and the arrays given to WriteQuad are indexed by corner, in the
// order described for QUAD_ORDER.
const float ZERO_UV[4] = {0.0f, 0.0f, 0.0f, 0.0f};
const float FULL_U[4] = {0.0f, 1.0f, 1.0f, 0.0f};
const float FULL_V[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// The position is already in screen pixels, so rhw is 1 and nothing is projected; the second
// colour stays 0.
void PutVertex(UIVertex* out, float x, float y, uint32_t colour, float u, float v)
{
    *out = UIVertex{x, y, VERTEX_Z, 1.0f, colour, 0, u, v};
}

// Each byte of the colour a share t of the way from a to b.
uint32_t MixColour(uint32_t a, uint32_t b, float t)
{
    uint32_t out = 0;
    // The four bytes are mixed apart from one another, alpha included, so no carry from one
    // channel can reach the next.
    for (int shift = 0; shift < 32; shift += 8) {
        const float from = static_cast<float>((a >> shift) & 0xFFu);
        const float to = static_cast<float>((b >> shift) & 0xFFu);
        // Adding 0.5 turns the truncating cast below into rounding: from 0 to 255 at t = 0.5 gives
        // 127.5 + 0.5, stored as 128. The clamp keeps a t outside 0 to 1 from spilling into the
        // neighbouring byte.
        const float mixed = std::clamp(from + (to - from) * t + 0.5f, 0.0f, 255.0f);
        out |= static_cast<uint32_t>(mixed) << shift;
    }
    return out;
}

// The colour at (fx, fy) of a rectangle whose corners have the colours
// (top-left, top-right, bottom-right, bottom-left).
uint32_t GradientAt(const uint32_t colours[4], float fx, float fy)
{
    // The top edge is mixed at fx, then the bottom edge, then the two results at fy. Corners run
    // clockwise, so the bottom edge goes from index 3 on the left to index 2 on the right.
    return MixColour(MixColour(colours[0], colours[1], fx), MixColour(colours[3], colours[2], fx), fy);
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up, frame and batch

void Server::Initialize()
{
    // The root, input and render servers must exist before this runs; a missing one is a fatal
    // error. The buffer is created before the server registers for device events, so that a loss
    // or reset finds it in place.
    rootServer = GetRootServer();
    if (!rootServer)
        FatalError("Server::Initialize() -> Root server not created");
    inputServer = GetInputServer();
    if (!inputServer)
        FatalError("Server::Initialize() -> Input server not created");
    renderServer = GetRenderServer();
    vertexBuffer = std::make_unique<DeviceVertexBuffer>();
    // The test of the render server comes first, so Create is not tried without one. The size is
    // 6144 vertices of 32 bytes, 196608 bytes in all.
    if (!renderServer || !vertexBuffer->Create(UI_BATCH_VERTICES * VERTEX_BYTES, false))
        FatalError("Server::Error creating VB for font!");
    // From here on the render server can reach OnLostDevice and OnResetDevice, which keep the
    // buffer and the state block usable.
    renderServer->RegisterDeviceResource(this);
    textClip = {0, 0, renderServer->GetWidth(), renderServer->GetHeight()};
    BuildStateBlock();
}

// The states are collected here once and recorded; BeginDraw then applies them in one step.
// OnResetDevice calls Record again without setting them anew, so a state the 2-D drawing needs
// belongs here.
void Server::BuildStateBlock()
{
    stateBlock = std::make_unique<RenderStateBlock>();
    // Pixels whose final alpha is 0 are dropped; the others are blended by their alpha over what
    // is already on the screen.
    stateBlock->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    stateBlock->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    stateBlock->SetRenderState(D3DRS_ALPHAREF, 0);
    stateBlock->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    stateBlock->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    stateBlock->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    // Without a depth test later quads cover earlier ones, which is what lets the cursor, drawn
    // last, lie on top.
    stateBlock->SetRenderState(D3DRS_ZENABLE, FALSE);
    stateBlock->SetRenderState(D3DRS_LIGHTING, FALSE);
    stateBlock->SetRenderState(D3DRS_FOGENABLE, FALSE);
    stateBlock->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    stateBlock->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    stateBlock->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // Wrapping is needed by DrawSpriteTiledGradient, which repeats a whole texture by using
    // coordinates above 1.
    stateBlock->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    stateBlock->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    // Texture and vertex colour are multiplied, for colour and alpha alike, so the colour argument
    // of the draw methods tints and fades the image.
    stateBlock->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    stateBlock->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stateBlock->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    stateBlock->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    stateBlock->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stateBlock->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    stateBlock->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    stateBlock->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    stateBlock->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    stateBlock->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    stateBlock->Record();
}

void Server::BeginDraw()
{
    // A buffer counted as full makes the first FlushQuads of the frame take the discarding lock
    // and start at vertex 0. Nothing is locked here; the first Admit or AdmitText does that,
    // because the write pointer is null.
    usedVertices = UI_BATCH_VERTICES;
    writePointer = nullptr;
    pendingTriangles = 0;
    // EndDraw closed the batch; left closed, FlushQuads would not lock the buffer again and
    // nothing could be drawn.
    batchClosed = false;
    // A null texture is a real batch state, that of the plain fills, so "none chosen yet" needs a
    // value of its own.
    batchTexture = UI_NO_BATCH_TEXTURE;
    drawing = true;
    textClip = {0, 0, renderServer->GetWidth(), renderServer->GetHeight()};
    // The format is looked up in the first frame and kept for the later ones.
    if (!vertexFormat)
        vertexFormat = renderServer->FindVertexFormat(UI_VERTEX_FORMAT);
    // Pre-transformed vertices go through the fixed pipeline: no shaders.
    renderServer->SetPixelShader(nullptr);
    renderServer->SetVertexShader(nullptr);
    renderServer->SetVertexFormat(vertexFormat);
    stateBlock->Apply();
}

// Works in two halves: it ends the current run by unlocking and drawing it, then locks the buffer
// for the next run. The texture of the finished run is read from batchTexture, so callers must
// flush before they change it.
void Server::FlushQuads()
{
    IDirect3DVertexBuffer9* buffer = vertexBuffer ? vertexBuffer->GetBuffer() : nullptr;
    // A non-null write pointer means that the buffer is locked. It must be unlocked before the
    // draw, and also when no triangles are pending.
    if (writePointer) {
        if (buffer)
            buffer->Unlock();
        if (pendingTriangles > 0 && buffer) {
            renderServer->SetStreamSource(0, buffer, 0, VERTEX_BYTES);
            // The texture is set just when stage 0 holds another one, which saves a state change
            // between runs that share it.
            if (batchTexture != renderServer->GetStageTexture(0))
                renderServer->SetTexture(0, batchTexture);
            renderServer->GetDevice()->DrawPrimitive(D3DPT_TRIANGLELIST, runStart,
                                                     static_cast<UINT>(pendingTriangles));
        }
    }
    writePointer = nullptr;
    pendingTriangles = 0;
    // The last flush of the frame ends here, leaving the buffer unlocked until the next BeginDraw.
    if (batchClosed || !buffer)
        return;
    void* data = nullptr;
    HRESULT hr;
    // While room is left, the next run goes behind the vertices already used. NOOVERWRITE promises
    // not to touch those, so the GPU may still be reading them. With 60 vertices used, the lock
    // starts at byte 1920 and runStart is 60.
    if (usedVertices < static_cast<uint32_t>(UI_BATCH_VERTICES)) {
        runStart = usedVertices;
        hr = buffer->Lock(usedVertices * VERTEX_BYTES, (UI_BATCH_VERTICES - usedVertices) * VERTEX_BYTES, &data,
                          D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK);
    } else {
        // A full buffer is discarded: the driver hands out fresh storage instead of waiting for
        // the GPU to finish with the old, and counting starts again at 0.
        hr = buffer->Lock(0, 0, &data, D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
        usedVertices = 0;
        runStart = 0;
    }
    // A failed lock leaves no write pointer: nothing is written this time.
    writePointer = SUCCEEDED(hr) ? static_cast<UIVertex*>(data) : nullptr;
}

// Makes sure of a lock, of room and of the right texture, in that order, then hands out n
// vertices. They count as pending at once, so the caller must write all of them before the next
// admission or flush. n must be a multiple of 3 and no more than the whole buffer; the callers use
// 3, 6 and 48.
UIVertex* Server::Admit(int32_t n, Texture* texture)
{
    if (!writePointer)
        FlushQuads();
    // A request is not split across the end of the buffer. With 6141 used and n = 6 the sum is
    // 6147, above 6144, so the run is drawn, the last 3 places stay empty and the quad starts a
    // discarded buffer.
    if (usedVertices + static_cast<uint32_t>(n) > static_cast<uint32_t>(UI_BATCH_VERTICES)) {
        usedVertices = UI_BATCH_VERTICES;
        FlushQuads();
    }
    // Pending triangles belong to the old texture and must be drawn before batchTexture is
    // replaced below.
    if (batchTexture != UI_NO_BATCH_TEXTURE && batchTexture != texture)
        FlushQuads();
    if (!writePointer)
        return nullptr;
    batchTexture = texture;
    UIVertex* out = writePointer;
    writePointer += n;
    usedVertices += static_cast<uint32_t>(n);
    pendingTriangles += n / 3;
    return out;
}

// Prepares the batch as Admit does but reserves nothing: the text loops write at writePointer and
// move the counters themselves, glyph by glyph, with EndGlyph watching the room.
bool Server::AdmitText(Texture* texture)
{
    if (!writePointer)
        FlushQuads();
    if (usedVertices >= static_cast<uint32_t>(UI_BATCH_VERTICES)) {
        usedVertices = UI_BATCH_VERTICES;
        FlushQuads();
    }
    if (batchTexture != UI_NO_BATCH_TEXTURE && batchTexture != texture)
        FlushQuads();
    batchTexture = texture;
    return writePointer != nullptr;
}

// Runs after each glyph quad. FlushQuads leaves batchTexture alone, so the text goes on in the new
// run with the same font texture. Scaled text also flushes when exactly one quad still fits: at
// 6138 used vertices it starts a new buffer, while plain text uses the last 6.
void Server::EndGlyph(bool scaled)
{
    const uint32_t left = UI_BATCH_VERTICES - usedVertices;
    if (left < 6 || (scaled && left == 6)) {
        usedVertices = UI_BATCH_VERTICES;
        FlushQuads();
    }
}

void Server::EndDraw()
{
    // The cursor goes through the same batch as everything else, so it must be drawn before the
    // batch is closed below. An index of -1 or one past the list draws none.
    if (cursorIndex >= 0 && cursorIndex < cursors.Count() && inputServer) {
        const CursorImage& image = cursors[cursorIndex];
        // The image is moved so that its hot spot lies on the pointer: at cursorX 100 with hotX 4
        // the left edge is at 96.
        const float cx = static_cast<float>(inputServer->cursorX - image.hotX);
        const float cy = static_cast<float>(inputServer->cursorY - image.hotY);
        // Attached sprites show during a drag and lie under the cursor image, which is drawn after
        // them. Their offsets count from the top-left corner of that image, not from its hot spot.
        if (dragWindow) {
            for (const CursorAttachment& attachment : cursorAttachments) {
                const float left = cx + static_cast<float>(attachment.offsetX);
                const float top = cy + static_cast<float>(attachment.offsetY);
                DrawSpriteStretchedColor(attachment.sprite.Get(),
                                         {left, top, left + static_cast<float>(attachment.width),
                                          top + static_cast<float>(attachment.height)},
                                         attachment.colour);
            }
        }
        DrawTexturedRect({cx, cy, cx + static_cast<float>(image.width), cy + static_cast<float>(image.height)},
                         cursorColor, image.texture);
    }
    // Closing comes before the flush, so that this last flush draws what is pending but does not
    // lock the buffer again.
    batchClosed = true;
    drawing = false;
    FlushQuads();
    // The 2-D states that would disturb later 3-D drawing are turned back: depth test on, alpha
    // test and blending off. The other states of the block stay as they are.
    if (IDirect3DDevice9* device = renderServer->GetDevice()) {
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
}

void Server::ResetViewport()
{
    D3DVIEWPORT9 viewport = {0, 0, static_cast<DWORD>(renderServer->GetWidth()),
                             static_cast<DWORD>(renderServer->GetHeight()), 0.0f, 1.0f};
    renderServer->SetViewport(&viewport);
}

// Clears the depth to the far value 1.0 and leaves the colours alone. The flag set at the end
// makes ClearDepthOnce do nothing until MarkSceneDepth or a new clear by hand.
void Server::ClearDepth()
{
    if (IDirect3DDevice9* device = renderServer->GetDevice())
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    depthCleared = true;
}

void Server::PushTextClip(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Each push must be matched by a PopTextClip; a 33rd nested push is a fatal error.
    if (clipDepth >= UI_CLIP_STACK)
        FatalError("Server::PushTextClip() -> Stack overflow.");
    clipStack[clipDepth++] = textClip;
    // The new clip is cut with the current one, so a nested clip can shrink the area but not widen
    // it. In a clip ending at 800, pushing x = 700 and w = 200 gives a right edge of 800, not 900.
    textClip.left = std::max(textClip.left, x);
    textClip.top = std::max(textClip.top, y);
    textClip.right = std::min(textClip.right, x + w);
    textClip.bottom = std::min(textClip.bottom, y + h);
}

void Server::PopTextClip()
{
    // A pop without a push leaves the clip as it is.
    if (clipDepth > 0)
        textClip = clipStack[--clipDepth];
}

// ---------------------------------------------------------------------------
// Quads

void Server::WriteQuad(UIVertex* out, const float corners[4][2], const float us[4], const float vs[4],
                       const uint32_t colours[4])
{
    // Writes two triangles that share the diagonal from top-left to bottom-right. The caller must
    // have room for six vertices at out.
    for (int i = 0; i < 6; ++i) {
        const int c = QUAD_ORDER[i];
        PutVertex(out + i, corners[c][0], corners[c][1], colours[c], us[c], vs[c]);
    }
}

void Server::WriteQuad(UIVertex* out, float l, float t, float r, float b, const float us[4], const float vs[4],
                       uint32_t colour)
{
    const float corners[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    const uint32_t colours[4] = {colour, colour, colour, colour};
    WriteQuad(out, corners, us, vs, colours);
}

// Draws the layers in order, later ones over earlier ones. Each layer is admitted by itself, so a
// sprite may be spread over two runs when the buffer fills; when the buffer cannot be locked the
// remaining layers are left out.
void Server::DrawLayers(Sprite* sprite, float x, float y, uint32_t colour)
{
    if (!sprite)
        return;
    for (uint32_t i = 0; i < sprite->layerCount; ++i) {
        const SpriteLayer& layer = sprite->layers[i];
        UIVertex* out = Admit(6, sprite->texture);
        if (!out)
            return;
        // Direct3D 9 puts pixel centres at whole coordinates, so edges are moved by half a pixel
        // to make texels fall exactly on pixels: a layer starting at x = 10 is written at 9.5. The
        // other rectangles of this class do the same.
        WriteQuad(out, x - 0.5f + static_cast<float>(layer.left), y - 0.5f + static_cast<float>(layer.top),
                  x - 0.5f + static_cast<float>(layer.right), y - 0.5f + static_cast<float>(layer.bottom), layer.u,
                  layer.v, colour);
    }
}

void Server::DrawSpriteOwnColor(Sprite* sprite, float x, float y)
{
    // The sprite's own colour is read before DrawLayers can test for null, hence the test here.
    if (sprite)
        DrawLayers(sprite, x, y, sprite->color);
}

void Server::DrawSprite(Sprite* sprite, float x, float y, uint32_t colour) { DrawLayers(sprite, x, y, colour); }

// Scales every layer from the sprite's own size to the rectangle. The optional fractions (left,
// top, right, bottom) choose a part of each layer's texture area; the quad keeps its full size, so
// the part is stretched over it.
void Server::DrawStretched(Sprite* sprite, const UIRect& rect, uint32_t colour, const float* fractions)
{
    if (!sprite)
        return;
    // A sprite without a size has nothing to scale from; it is treated as 1 x 1.
    const float sx = (rect.right - rect.left) / static_cast<float>(std::max(sprite->width, 1u));
    const float sy = (rect.bottom - rect.top) / static_cast<float>(std::max(sprite->height, 1u));
    for (uint32_t i = 0; i < sprite->layerCount; ++i) {
        const SpriteLayer& layer = sprite->layers[i];
        UIVertex* out = Admit(6, sprite->texture);
        if (!out)
            return;
        // Each edge is scaled and rounded down by itself, not derived from a width, so two layers
        // that share an edge still meet. At a scale of 1.5 an edge at 21 becomes 31 for both
        // neighbours, with no gap or overlap.
        const float l = rect.left - 0.5f + std::floor(static_cast<float>(layer.left) * sx);
        const float t = rect.top - 0.5f + std::floor(static_cast<float>(layer.top) * sy);
        const float r = rect.left - 0.5f + std::floor(static_cast<float>(layer.right) * sx);
        const float b = rect.top - 0.5f + std::floor(static_cast<float>(layer.bottom) * sy);
        if (!fractions) {
            WriteQuad(out, l, t, r, b, layer.u, layer.v, colour);
            continue;
        }
        // The texture area is taken from the corners: its width from top-left to top-right, its
        // height from top-left to bottom-right.
        const float du = layer.u[1] - layer.u[0];
        const float dv = layer.v[2] - layer.v[0];
        // For a layer with u from 0 to 0.5, the fractions 0.25 and 0.75 give 0.125 and 0.375.
        const float uLeft = layer.u[0] + fractions[0] * du;
        const float uRight = layer.u[0] + fractions[2] * du;
        const float vTop = layer.v[0] + fractions[1] * dv;
        const float vBottom = layer.v[0] + fractions[3] * dv;
        const float us[4] = {uLeft, uRight, uRight, uLeft};
        const float vs[4] = {vTop, vTop, vBottom, vBottom};
        WriteQuad(out, l, t, r, b, us, vs, colour);
    }
}

void Server::DrawSpriteStretched(Sprite* sprite, const UIRect& rect)
{
    if (sprite)
        DrawStretched(sprite, rect, sprite->color, nullptr);
}

void Server::DrawSpriteStretchedColor(Sprite* sprite, const UIRect& rect, uint32_t colour)
{
    DrawStretched(sprite, rect, colour, nullptr);
}

void Server::DrawSpritePart(Sprite* sprite, const UIRect& rect, float fl, float ft, float fr, float fb,
                            uint32_t colour)
{
    const float fractions[4] = {fl, ft, fr, fb};
    DrawStretched(sprite, rect, colour, fractions);
}

// Repeats the first layer at the sprite's natural size over the rectangle, while the four corner
// colours blend across the whole of it. A layer that covers its entire texture needs one quad and
// the sampler's wrap; any other is laid tile by tile.
void Server::DrawSpriteTiledGradient(Sprite* sprite, const UIRect& rect, const uint32_t colours[4])
{
    if (!sprite || sprite->layerCount == 0)
        return;
    const SpriteLayer& layer = sprite->layers[0];
    const float spriteW = static_cast<float>(std::max(sprite->width, 1u));
    const float spriteH = static_cast<float>(std::max(sprite->height, 1u));
    // The number of repeats in each direction, used for the single quad: 100 pixels with a
    // 32-pixel sprite give 3.125.
    const float rx = (rect.right - rect.left) / spriteW;
    const float ry = (rect.bottom - rect.top) / spriteH;
    const bool wholeTexture = layer.u[0] == 0.0f && layer.v[0] == 0.0f && layer.u[1] == 1.0f && layer.v[3] == 1.0f;
    if (!wholeTexture) {
        // A cell of a shared texture: the texture's wrap would repeat all of
        // it, so the cell is laid tile by tile, the last ones cut short.
        const float u0 = layer.u[0], du = layer.u[1] - layer.u[0];
        const float v0 = layer.v[0], dv = layer.v[3] - layer.v[0];
        const float width = rect.right - rect.left;
        const float height = rect.bottom - rect.top;
        // With a 32-pixel sprite and a width of 100 the tiles start at 0, 32, 64 and 96. The last
        // is 4 pixels wide and takes 4 / 32 = 0.125 of the cell's texture width, so it is cut
        // rather than squeezed.
        for (float y = rect.top; y < rect.bottom; y += spriteH) {
            const float y1 = std::min(y + spriteH, rect.bottom);
            const float fv = (y1 - y) / spriteH;
            for (float x = rect.left; x < rect.right; x += spriteW) {
                // Tiles are admitted one at a time, because their number depends on the rectangle
                // and may exceed what the buffer holds.
                UIVertex* out = Admit(6, sprite->texture);
                if (!out)
                    return;
                const float x1 = std::min(x + spriteW, rect.right);
                const float fu = (x1 - x) / spriteW;
                const float corners[4][2] = {
                    {x - 0.5f, y - 0.5f}, {x1 - 0.5f, y - 0.5f}, {x1 - 0.5f, y1 - 0.5f}, {x - 0.5f, y1 - 0.5f}};
                const float us[4] = {u0, u0 + du * fu, u0 + du * fu, u0};
                const float vs[4] = {v0, v0, v0 + dv * fv, v0 + dv * fv};
                // The tile's corners as shares of the whole rectangle, so the gradient runs on
                // from tile to tile instead of starting again in each. An empty rectangle does not
                // enter the loops, so width and height are above zero here.
                const float ax = (x - rect.left) / width, bx = (x1 - rect.left) / width;
                const float ay = (y - rect.top) / height, by = (y1 - rect.top) / height;
                const uint32_t tile[4] = {GradientAt(colours, ax, ay), GradientAt(colours, bx, ay),
                                          GradientAt(colours, bx, by), GradientAt(colours, ax, by)};
                WriteQuad(out, corners, us, vs, tile);
            }
        }
        return;
    }
    UIVertex* out = Admit(6, sprite->texture);
    if (!out)
        return;
    const float l = rect.left - 0.5f;
    const float t = rect.top - 0.5f;
    const float r = rect.right - 0.5f;
    const float b = rect.bottom - 0.5f;
    const float corners[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    // Multiplying is enough because the whole-texture test made sure that the area starts at 0 and
    // ends at 1. The right and bottom coordinates become the repeat counts, and the wrap set in
    // BuildStateBlock does the rest.
    const float us[4] = {layer.u[0], layer.u[1] * rx, layer.u[2] * rx, layer.u[3]};
    const float vs[4] = {layer.v[0], layer.v[1], layer.v[2] * ry, layer.v[3] * ry};
    WriteQuad(out, corners, us, vs, colours);
}

void Server::DrawSpriteTiled(Sprite* sprite, const UIRect& rect, uint32_t colour)
{
    const uint32_t colours[4] = {colour, colour, colour, colour};
    DrawSpriteTiledGradient(sprite, rect, colours);
}

// Turns the first layer, stretched to the rectangle, about a pivot given as fractions of its size:
// 0.5, 0.5 is the centre. The angle is in radians and, with y growing downwards, positive values
// turn clockwise.
void Server::DrawSpriteRotated(Sprite* sprite, const UIRect& rect, float angle, uint32_t colour, float px, float py)
{
    if (!sprite || sprite->layerCount == 0)
        return;
    const SpriteLayer& layer = sprite->layers[0];
    UIVertex* out = Admit(6, sprite->texture);
    if (!out)
        return;
    const float w = rect.right - rect.left;
    const float h = rect.bottom - rect.top;
    const float ox = w * px;
    const float oy = h * py;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // The top-left corner after the turn: the pivot plus the turned vector from pivot to corner. A
    // 100 x 50 rectangle at the origin, turned a quarter about its centre, gets 50 + 25 - 0.5 =
    // 74.5 here and 25 - 50 - 0.5 = -25.5 below.
    const float x0 = rect.left + ox - ox * c + oy * s - 0.5f;
    const float y0 = rect.top + oy - ox * s - oy * c - 0.5f;
    // The other corners follow from the first by stepping the width along (c, s) and the height
    // along (-s, c).
    const float corners[4][2] = {{x0, y0},
                                 {x0 + w * c, y0 + w * s},
                                 {x0 + w * c - h * s, y0 + w * s + h * c},
                                 {x0 - h * s, y0 + h * c}};
    const uint32_t colours[4] = {colour, colour, colour, colour};
    WriteQuad(out, corners, layer.u, layer.v, colours);
}

void Server::FillRect(const UIRect& rect, uint32_t colour)
{
    // Plain fills use the null texture, so successive rectangles, triangles and filled circles
    // share one run.
    if (UIVertex* out = Admit(6, nullptr))
        WriteQuad(out, rect.left - 0.5f, rect.top - 0.5f, rect.right - 0.5f, rect.bottom - 0.5f, ZERO_UV, ZERO_UV,
                  colour);
}

void Server::DrawTexturedRect(const UIRect& rect, uint32_t colour, Texture* texture)
{
    if (UIVertex* out = Admit(6, texture))
        WriteQuad(out, rect.left - 0.5f, rect.top - 0.5f, rect.right - 0.5f, rect.bottom - 0.5f, FULL_U, FULL_V,
                  colour);
}

void Server::DrawTexturedRectUV(const UIRect& rect, const UIRect& uv, uint32_t colour, Texture* texture)
{
    // Coordinates are taken as given; values above 1 repeat the texture through the wrap.
    const float us[4] = {uv.left, uv.right, uv.right, uv.left};
    const float vs[4] = {uv.top, uv.top, uv.bottom, uv.bottom};
    if (UIVertex* out = Admit(6, texture))
        WriteQuad(out, rect.left - 0.5f, rect.top - 0.5f, rect.right - 0.5f, rect.bottom - 0.5f, us, vs, colour);
}

// The points go out as they are, without the half-pixel shift of the rectangles.
void Server::FillTriangle(const float points[6], uint32_t colour)
{
    if (UIVertex* out = Admit(3, nullptr))
        for (int i = 0; i < 3; ++i)
            PutVertex(out + i, points[2 * i], points[2 * i + 1], colour, 0.0f, 0.0f);
}

void Server::FillTriangleRotated(const float points[6], float angle, uint32_t colour)
{
    // The pivot is the mean of the three points, so the triangle turns in place.
    const float cx = (points[0] + points[2] + points[4]) / 3.0f;
    const float cy = (points[1] + points[3] + points[5]) / 3.0f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    float turned[6];
    for (int i = 0; i < 3; ++i) {
        const float dx = points[2 * i] - cx;
        const float dy = points[2 * i + 1] - cy;
        turned[2 * i] = cx + dx * c - dy * s;
        turned[2 * i + 1] = cy + dx * s + dy * c;
    }
    FillTriangle(turned, colour);
}

void Server::DrawCircle(float cx, float cy, float radius, uint32_t colour, bool filled)
{
    float px[17];
    float py[17];
    for (int k = 0; k < 16; ++k) {
        px[k] = cx + radius * std::cos(static_cast<float>(k) * CIRCLE_STEP);
        py[k] = cy + radius * std::sin(static_cast<float>(k) * CIRCLE_STEP);
    }
    // The first point is repeated at the end, so segment 15 can read k + 1 and the ring closes
    // exactly.
    px[16] = px[0];
    py[16] = py[0];
    if (filled) {
        // Sixteen triangles fan out from the centre; written as a list they take 16 x 3 = 48
        // vertices.
        UIVertex* out = Admit(48, nullptr);
        if (!out)
            return;
        for (int k = 0; k < 16; ++k) {
            PutVertex(out++, cx, cy, colour, 0.0f, 0.0f);
            PutVertex(out++, px[k], py[k], colour, 0.0f, 0.0f);
            PutVertex(out++, px[k + 1], py[k + 1], colour, 0.0f, 0.0f);
        }
        return;
    }
    // The outline is a line strip drawn at once from the batch's storage.
    if (!writePointer)
        FlushQuads();
    // The strip needs 17 vertices; the room asked for is the 48 of the filled circle.
    if (usedVertices + 48 > static_cast<uint32_t>(UI_BATCH_VERTICES)) {
        usedVertices = UI_BATCH_VERTICES;
        FlushQuads();
    }
    // Pending triangles must be drawn first. After that flush runStart equals usedVertices, so the
    // strip written at the write pointer begins at runStart.
    if (pendingTriangles > 0)
        FlushQuads();
    IDirect3DVertexBuffer9* buffer = vertexBuffer->GetBuffer();
    if (!writePointer || !buffer)
        return;
    for (int k = 0; k < 17; ++k)
        PutVertex(writePointer + k, px[k], py[k], colour, 0.0f, 0.0f);
    // The buffer must be unlocked before drawing from it. Clearing the write pointer tells the
    // flush below that nothing is locked, so it does not unlock a second time.
    buffer->Unlock();
    writePointer = nullptr;
    renderServer->SetStreamSource(0, buffer, 0, VERTEX_BYTES);
    renderServer->SetTexture(0, nullptr);
    renderServer->GetDevice()->DrawPrimitive(D3DPT_LINESTRIP, runStart, 16);
    // The strip's 17 vertices count as used, so the next lock begins behind them and does not
    // overwrite what the GPU may still read.
    usedVertices += 17;
    batchTexture = nullptr;
    // Nothing is pending now; this call just locks the buffer again for the draws that follow.
    FlushQuads();
}

// ---------------------------------------------------------------------------
// Text

void Server::DrawText(int fontIndex, float x, float y, uint32_t colour, const char* text)
{
    // The font index must be a valid one, as from FindFont; it is not tested here.
    const Font* font = fonts[static_cast<size_t>(fontIndex)].get();
    if (!text || !font->glyphs)
        return;
    // Text that starts below the clip, or whose first line ends at or above its top, is left out
    // before the batch is touched.
    if (y > static_cast<float>(textClip.bottom) || static_cast<float>(textClip.top) >= y + static_cast<float>(font->lineHeight))
        return;
    if (!AdmitText(font->texture))
        return;
    const float startX = x - 0.5f;
    float penX = startX;
    float penY = y - 0.5f;
    const float clipLeft = static_cast<float>(textClip.left);
    const float clipRight = static_cast<float>(textClip.right);
    // Reading the text as unsigned bytes keeps characters above 127 from becoming negative glyph
    // indices.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '\n') {
            penX = startX;
            penY += static_cast<float>(font->lineHeight);
            continue;
        }
        // Control characters other than the line break neither draw nor move the pen.
        if (c < 32)
            continue;
        const Glyph& glyph = font->glyphs[c];
        // A space, or a glyph that ends left of the clip, moves the pen without using any
        // vertices. The clip works on whole glyphs: one that is partly inside is drawn in full.
        if (c != ' ' && clipLeft < penX + static_cast<float>(glyph.width)) {
            if (penX > clipRight)
                return;
            // The flush after the previous glyph may have failed to lock the buffer again.
            if (!writePointer)
                return;
            const float left = penX + static_cast<float>(glyph.xOffset);
            const float top = penY - static_cast<float>(glyph.yOffset);
            const float us[4] = {glyph.uLeft, glyph.uRight, glyph.uRight, glyph.uLeft};
            const float vs[4] = {glyph.vTop, glyph.vTop, glyph.vBottom, glyph.vBottom};
            WriteQuad(writePointer, left, top, left + static_cast<float>(glyph.width),
                      top + static_cast<float>(glyph.height), us, vs, colour);
            // The bookkeeping that Admit does for the other primitives: six vertices, two
            // triangles.
            writePointer += 6;
            usedVertices += 6;
            pendingTriangles += 2;
            EndGlyph(false);
        }
        penX += static_cast<float>(glyph.advance);
    }
}

// Position and size are fractions of the screen, so scaled text keeps its place and proportion at
// any resolution. The smooth variant keeps fractional glyph edges, the other snaps them to the
// pixel grid.
void Server::DrawScaledText(int fontIndex, float x, float y, uint32_t colour, const char* text, bool smooth)
{
    const Font* font = fonts[static_cast<size_t>(fontIndex)].get();
    // A font without a line height is refused, since the scales below divide by it.
    if (!text || !font->glyphs || font->lineHeight <= 0)
        return;
    const float W = static_cast<float>(renderServer->GetWidth());
    const float H = static_cast<float>(renderServer->GetHeight());
    const float L = static_cast<float>(font->lineHeight);
    // Screen pixels per font unit. With a vertical scale of 0.05, a height of 600 and a line
    // height of 20, sy is 0.05 x 600 / 20 = 1.5 and a line takes 30 pixels.
    const float sx = textScaleX * W / L;
    const float sy = textScaleY * H / L;
    const float lineStep = L * sy;
    const float startY = y * H;
    if (startY > static_cast<float>(textClip.bottom) || static_cast<float>(textClip.top) >= startY + lineStep)
        return;
    if (!AdmitText(font->texture))
        return;
    const float nudge = smooth ? 0.375f : 0.0f;
    const float startX = x * W + nudge;
    float penX = startX;
    float penY = startY + nudge;
    const float clipRight = static_cast<float>(textClip.right);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '\n') {
            penX = startX;
            penY += lineStep;
            continue;
        }
        if (c < 32)
            continue;
        const Glyph& glyph = font->glyphs[c];
        if (c != ' ') {
            if (penX > clipRight || !writePointer)
                return;
            float left = penX + sx * static_cast<float>(glyph.xOffset);
            float right = left + sx * static_cast<float>(glyph.width);
            float top = penY - sy * static_cast<float>(glyph.yOffset);
            float bottom = top + sy * static_cast<float>(glyph.height);
            if (!smooth) {
                left = std::floor(left) + 0.5f;
                // The right and bottom edges are worked out from the unrounded pen again, so the
                // rounding of left and top does not add to theirs. For a left edge of 10.7 and a
                // width of 7.4 the result is 18.5; starting from the snapped 10.5 it would be
                // 17.5.
                right = std::floor(penX + sx * static_cast<float>(glyph.xOffset) + sx * static_cast<float>(glyph.width)) + 0.5f;
                top = std::floor(penY - sy * static_cast<float>(glyph.yOffset)) + 0.5f;
                bottom = std::floor(penY - sy * static_cast<float>(glyph.yOffset) + sy * static_cast<float>(glyph.height)) + 0.5f;
            }
            // A glyph scaled below a pixel keeps one: a full stop or the dot
            // of an i is not lost from a line drawn small.
            if (glyph.width > 0)
                right = std::max(right, left + 1.0f);
            if (glyph.height > 0)
                bottom = std::max(bottom, top + 1.0f);
            const float us[4] = {glyph.uLeft, glyph.uRight, glyph.uRight, glyph.uLeft};
            const float vs[4] = {glyph.vTop, glyph.vTop, glyph.vBottom, glyph.vBottom};
            WriteQuad(writePointer, left, top, right, bottom, us, vs, colour);
            writePointer += 6;
            usedVertices += 6;
            pendingTriangles += 2;
            EndGlyph(true);
        }
        // The advance is rounded up to whole pixels for each glyph: 7 units at a scale of 1.5 move
        // the pen by 11. MeasureTextScaled rounds the same way and must stay in step.
        penX += std::ceil(sx * static_cast<float>(glyph.advance));
    }
}

void Server::DrawTextScaled(int fontIndex, float x, float y, uint32_t colour, const char* text)
{
    DrawScaledText(fontIndex, x, y, colour, text, false);
}

void Server::DrawTextScaledSmooth(int fontIndex, float x, float y, uint32_t colour, const char* text)
{
    DrawScaledText(fontIndex, x, y, colour, text, true);
}

namespace {

// The widest line's sum of per-glyph widths (advance -> width) and the
// number of lines.
template <class Width>
float MeasureLines(const Font* font, const char* text, Width width, int* lines)
{
    float widest = 0.0f;
    float line = 0.0f;
    *lines = 1;
    // A null text counts as empty: one line of width 0.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        if (*p == '\n') {
            ++*lines;
            line = 0.0f;
            continue;
        }
        // The width function is applied glyph by glyph, not to the sum, so that the scaled measure
        // can round each advance as the drawing does. A font without glyphs measures 0 wide but
        // still counts its lines.
        line += width(static_cast<float>(font->glyphs ? font->glyphs[*p].advance : 0));
        widest = std::max(widest, line);
    }
    return widest;
}

}  // namespace

int* Server::MeasureText(int fontIndex, const char* text, int out[2]) const
{
    const Font* font = fonts[static_cast<size_t>(fontIndex)].get();
    int lines = 1;
    // Plain text is drawn at its natural size, so the advances are added unchanged. The caller's
    // array is filled and also returned.
    out[0] = static_cast<int>(MeasureLines(font, text, [](float advance) { return advance; }, &lines));
    out[1] = lines * font->lineHeight;
    return out;
}

int* Server::MeasureTextScaled(int fontIndex, const char* text, int out[2]) const
{
    const Font* font = fonts[static_cast<size_t>(fontIndex)].get();
    const float W = static_cast<float>(renderServer->GetWidth());
    const float H = static_cast<float>(renderServer->GetHeight());
    // The same horizontal scale as in DrawScaledText, with 0 for a font that has no line height.
    const float sx = font->lineHeight > 0 ? textScaleX * W / static_cast<float>(font->lineHeight) : 0.0f;
    int lines = 1;
    out[0] = static_cast<int>(MeasureLines(font, text, [sx](float advance) { return std::ceil(sx * advance); }, &lines));
    // A scaled line is textScaleY of the screen height, whatever the font: two lines at 0.05 on a
    // height of 600 are 60 pixels.
    out[1] = static_cast<int>(static_cast<float>(lines) * textScaleY * H);
    return out;
}

// ---------------------------------------------------------------------------
// Fonts and cursors

bool Server::LoadFont(const char* path, const char* textureName)
{
    auto font = std::make_unique<Font>();
    if (!font->Load(path, textureName))
        return false;
    // A font joins the list after it has loaded, so a failed load leaves the indices as they were.
    // The position in the list is the index the text methods take.
    fonts.push_back(std::move(font));
    return true;
}

void Server::RemoveFont(int index)
{
    if (index < 0 || index >= GetFontCount())
        return;
    fonts.erase(fonts.begin() + index);
}

int Server::FindFont(const char* fontName) const
{
    // Names are compared without regard to case and the first match wins; a null name is treated
    // as an empty one, and -1 means not found.
    for (int i = 0; i < GetFontCount(); ++i)
        if (strcasecmp(fonts[i]->name.c_str(), fontName ? fontName : "") == 0)
            return i;
    return -1;
}

bool Server::LoadCursor(int32_t hotX, int32_t hotY, int32_t w, int32_t h, const char* textureName)
{
    // Cursor textures are loaded with the mipmap option at 0. The old setting is put back before
    // the result is tested, so a failed load does not leave the option changed for later textures.
    uint32_t mipmaps = 0;
    renderServer->GetTextureOption(TEXTURE_OPTION_MIPMAPS, &mipmaps);
    renderServer->SetTextureOption(TEXTURE_OPTION_MIPMAPS, 0);
    Texture* texture = renderServer->LoadTexture(textureName);
    renderServer->SetTextureOption(TEXTURE_OPTION_MIPMAPS, mipmaps);
    if (!texture)
        return false;
    // The position in the list is the index SetCursor takes.
    cursors.Add({hotX, hotY, w, h, texture});
    return true;
}

bool Server::AddCursor(int32_t hotX, int32_t hotY, int32_t w, int32_t h, Texture* texture)
{
    if (!texture)
        return false;
    // The texture comes from the caller, so the cursor list counts a reference of its own.
    ++texture->m_iRefCount;
    cursors.Add({hotX, hotY, w, h, texture});
    return true;
}

void Server::GetCursorSize(int index, int out[2]) const
{
    // The index must be that of an existing cursor.
    out[0] = cursors[index].width;
    out[1] = cursors[index].height;
}

void Server::AttachToCursor(Sprite* sprite, int32_t offsetX, int32_t offsetY, int32_t w, int32_t h, uint32_t colour)
{
    if (!sprite)
        return;
    // Attachments pile up with each call and are drawn in this order by EndDraw, later ones on
    // top, while a window is being dragged.
    cursorAttachments.Add({SharedRef<Sprite>::Share(sprite), w, h, offsetX, offsetY, colour});
}

// ---------------------------------------------------------------------------
// Device loss

bool Server::OnLostDevice()
{
    // Whatever was locked is given up, and the buffer is counted as full so that the next lock
    // discards it. With the pointer null, the next FlushQuads drops the pending triangles without
    // drawing them.
    writePointer = nullptr;
    usedVertices = UI_BATCH_VERTICES;
    if (vertexBuffer)
        vertexBuffer->OnLostDevice();
    // Direct3D 9 cannot reset a device while state blocks on it still exist, so the block is
    // released here and recorded again in OnResetDevice.
    if (stateBlock)
        stateBlock->ReleaseStateBlock();
    return true;
}

bool Server::OnResetDevice(IDirect3DDevice9* device)
{
    if (vertexBuffer)
        vertexBuffer->OnResetDevice(device);
    if (stateBlock)
        stateBlock->Record();
    // The buffer's old contents are gone, so the next lock must be the discarding one from vertex
    // 0.
    usedVertices = UI_BATCH_VERTICES;
    return true;
}

}  // namespace Vask
