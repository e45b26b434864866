// Drawing: before each draw the groups of state that changed are sent to
// OpenGL (framebuffer, viewport, blending, depth, stencil, rasterisation,
// vertex input, programs, textures and samplers, uniform blocks), each compared
// with what OpenGL already has so that an unchanged state costs nothing.
#include "Platform/Graphics/Device.h"
#include "Platform/Graphics/WorkMeter.h"

#include "Base/Log.h"

#include <algorithm>
#include <cstdio>

namespace Vask::Gfx {
namespace {

// The changes of buffers after which Mesa keeps a vertex array's layout
// (it turns after the fourth), with one to spare.
constexpr GLintptr VERTEX_ARRAY_SETTLING_CHANGES = 6;

// Direct3D passes float render states as the bits of a DWORD. Copying the bytes keeps the bit
// pattern, so 0x3F800000 becomes 1.0, where a numeric cast would give 1065353216.
float FloatOf(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void ColorValue(const D3DCOLORVALUE& color, float out[4])
{
    out[0] = color.r;
    out[1] = color.g;
    out[2] = color.b;
    out[3] = color.a;
}

// out = a x b in Direct3D's row-vector convention.
void Multiply(const float* a, const float* b, float* out)
{
    // The product is gathered in a local array so that out may be the same memory as a or b. With
    // row vectors a acts first and b second, which is why callers pass world before view.
    float result[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result[r * 4 + c] = a[r * 4] * b[c] + a[r * 4 + 1] * b[4 + c] + a[r * 4 + 2] * b[8 + c] +
                                a[r * 4 + 3] * b[12 + c];
    std::memcpy(out, result, sizeof(result));
}

// The matrix that carries normals: the inverse transpose of the upper 3 x 3.
void NormalMatrix(const float* m, float* out)
{
    // Divides the cofactors by the determinant, which is the inverse transpose without a separate
    // transposing step. For a scale of (2, 1, 1) the diagonal cofactors are 1, 2, 2 and the
    // determinant is 2, giving (0.5, 1, 1): normals shrink along the axis on which the surface was
    // stretched.
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const float cof[9] = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                          b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
    const float det = a * cof[0] + b * cof[1] + c * cof[2];
    // A singular matrix has no inverse. The scale of 0 then yields zero normals instead of
    // infinities.
    const float scale = det != 0.0f ? 1.0f / det : 0.0f;
    std::memset(out, 0, 16 * sizeof(float));
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            out[r * 4 + col] = cof[r * 3 + col] * scale;
    // The translation is dropped, as it must not move a direction. The fourth row and column are
    // those of the identity.
    out[15] = 1.0f;
}

GLenum BlendFactor(DWORD blend)
{
    switch (blend) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    // Any value without a case of its own falls back to GL_ONE. The two BOTH values have none
    // either, so ResolveBoth has to run first.
    default: return GL_ONE;
    }
}

// D3DBLEND_BOTHSRCALPHA and D3DBLEND_BOTHINVSRCALPHA set both factors.
void ResolveBoth(DWORD& source, DWORD& dest)
{
    // Only the source factor is examined, because a BOTH value there overrides whatever the
    // destination was set to. With BOTHSRCALPHA and a destination of ONE the result is SRCALPHA
    // and INVSRCALPHA.
    if (source == D3DBLEND_BOTHSRCALPHA) {
        source = D3DBLEND_SRCALPHA;
        dest = D3DBLEND_INVSRCALPHA;
    } else if (source == D3DBLEND_BOTHINVSRCALPHA) {
        source = D3DBLEND_INVSRCALPHA;
        dest = D3DBLEND_SRCALPHA;
    }
}

GLenum BlendEquation(DWORD op)
{
    switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    // Covers D3DBLENDOP_ADD and values that are not recognised.
    default: return GL_FUNC_ADD;
    }
}

GLenum CompareFunc(DWORD func)
{
    switch (func) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    // Covers D3DCMP_ALWAYS as well as unknown values, so a bad comparison lets everything pass
    // instead of hiding the draw.
    default: return GL_ALWAYS;
    }
}

GLenum StencilOp(DWORD op)
{
    switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    // The names cross over here: OpenGL's plain GL_INCR and GL_DECR clamp, which is Direct3D's SAT
    // form, while Direct3D's plain INCR and DECR wrap and need the _WRAP forms below.
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

GLenum AddressMode(DWORD mode)
{
    switch (mode) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    // Covers D3DTADDRESS_WRAP and unknown values.
    default: return GL_REPEAT;
    }
}

// Relies on the six primitive types being consecutive, from the point list to the triangle fan.
bool ValidPrimitive(D3DPRIMITIVETYPE type) { return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN; }

// OpenGL's mode for a primitive type (GL_POINTS is 0: check ValidPrimitive first).
GLenum PrimitiveMode(D3DPRIMITIVETYPE type)
{
    switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_POINTS;
    }
}

// Vertices of `count` primitives; 0 for an unknown type.
uint64_t VertexCount(D3DPRIMITIVETYPE type, UINT count)
{
    // The arithmetic is done in 64 bits so that a huge count cannot wrap: 0x80000000 lines give
    // 0x100000000 vertices, which 32 bits would turn into 0. Strips and fans return 1 or 2 even
    // for no primitives, so callers test for a count of zero themselves.
    switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return 2ull * count;
    case D3DPT_LINESTRIP: return count + 1ull;
    case D3DPT_TRIANGLELIST: return 3ull * count;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return count + 2ull;
    default: return 0;
    }
}

bool IsSupportedOp(DWORD op)
{
    // Accepts the range from DISABLE to LERP except for the three operations named here. A refused
    // operation only causes a warning in FixedPixelProgram; it still goes into the key.
    return op >= D3DTOP_DISABLE && op <= D3DTOP_LERP && op != D3DTOP_PREMODULATE && op != D3DTOP_BUMPENVMAP &&
           op != D3DTOP_BUMPENVMAPLUMINANCE;
}

// Layout of a uniform block in which each array element fills 16 bytes, as std140 requires. A
// boolean therefore takes four ints, of which only the first carries the value.
struct IntBoolBlock {
    int ints[INT_REGISTERS][4];
    int bools[BOOL_REGISTERS][4];
};

// Binding points of the uniform blocks. The values also index m_uUploadEpoch and BLOCK_DIRTY, so
// the order of all three has to stay the same.
enum UniformBinding { BIND_COMMON = 0, BIND_FIXED = 1, BIND_VS_FLOAT = 2, BIND_PS_FLOAT = 3, BIND_VS_INTBOOL = 4,
                      BIND_PS_INTBOOL = 5 };

}  // namespace

// ---------------------------------------------------------------------------
// UniformRing

bool UniformRing::Create(UINT size, UINT alignment)
{
    m_uSize = size;
    // The rounding in Upload uses a bit mask, so the alignment must be a power of two. The floor
    // of 16 keeps blocks on vec4 boundaries.
    m_uAlignment = alignment < 16 ? 16 : alignment;
    // Persistent mapping lets the buffer stay mapped while the GPU reads from it, and coherent
    // mapping makes plain memory writes visible without a flush. Storage and mapping must ask for
    // the same access, hence the shared flags.
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glCreateBuffers(1, &m_buffer);
    glNamedBufferStorage(m_buffer, size, nullptr, flags);
    m_pMapped = static_cast<uint8_t*>(glMapNamedBufferRange(m_buffer, 0, size, flags));
    return m_pMapped != nullptr;
}

void UniformRing::Destroy()
{
    // Ends with fences, buffer and mapping all zero, so a second call finds nothing left to
    // delete.
    for (GLsync& fence : m_fences) {
        if (fence)
            glDeleteSync(fence);
        fence = nullptr;
    }
    if (m_buffer) {
        glUnmapNamedBuffer(m_buffer);
        glDeleteBuffers(1, &m_buffer);
    }
    m_buffer = 0;
    m_pMapped = nullptr;
}

void UniformRing::Upload(GLuint binding, const void* data, UINT size)
{
    // The segment size must be a multiple of the alignment, since a new segment's start is used as
    // an offset without rounding. A single block must also be no larger than a segment.
    const UINT segment = m_uSize / SEGMENTS;
    // Rounds up to the next multiple: with an alignment of 256 an offset of 100 becomes 256, and
    // 256 stays 256.
    UINT offset = (m_uOffset + m_uAlignment - 1) & ~(m_uAlignment - 1);
    // A block never straddles two segments. With segments of 65536 bytes, a 512-byte block at
    // 65280 would end at 65792, so it is placed at 65536, the start of segment 1.
    if (offset + size > static_cast<UINT>(m_iSegment + 1) * segment) {
        // Fence the segment just filled and move to the next, waiting until
        // the GPU has finished with what it held.
        if (m_fences[m_iSegment])
            glDeleteSync(m_fences[m_iSegment]);
        m_fences[m_iSegment] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        m_iSegment = (m_iSegment + 1) % SEGMENTS;
        // Counts segment changes, not uploads. ApplyUniforms compares it with the epoch of each
        // block's last upload to see how near the ring is to overwriting that block.
        ++m_uEpoch;
        if (GLsync fence = m_fences[m_iSegment]) {
            // Each wait lasts at most a second and is repeated on timeout, so this blocks for as
            // long as the GPU needs. The flush bit sends the fence to the GPU; without it the wait
            // could be for a command still queued on this side.
            while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
            }
            glDeleteSync(fence);
            m_fences[m_iSegment] = nullptr;
        }
        offset = static_cast<UINT>(m_iSegment) * segment;
    }
    std::memcpy(m_pMapped + offset, data, size);
    // Binds just the range written. The draw that follows reads this copy, while earlier draws
    // keep the ranges that were bound when they were issued.
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, m_buffer, offset, size);
    m_uOffset = offset + size;
}

// ---------------------------------------------------------------------------
// State groups

void Device::ApplyFramebuffer()
{
    const GLuint framebuffer = FindFramebuffer(m_renderTargets, m_pDepthStencil);
    // Completeness is checked only when the binding changes, as the query is wasted on a
    // framebuffer already judged. m_bFramebufferOk keeps the verdict for the draws in between.
    if (framebuffer != m_gl.drawFramebuffer) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        m_gl.drawFramebuffer = framebuffer;
        m_bFramebufferOk = FramebufferComplete(framebuffer);
    }
    // Recomputed from all colour targets, with empty slots skipped. CountTargetWrites depends on
    // it at the end of PrepareDraw.
    m_bTargetsMultisampled = false;
    for (const Surface* target : m_renderTargets)
        m_bTargetsMultisampled = m_bTargetsMultisampled || (target && target->Samples() > 1);
    m_uDirty &= ~DIRTY_FRAMEBUFFER;
}

void Device::ApplyViewport()
{
    const D3DVIEWPORT9& v = m_state.viewport;
    glViewport(static_cast<GLint>(v.X), static_cast<GLint>(v.Y), static_cast<GLsizei>(v.Width),
               static_cast<GLsizei>(v.Height));
    // Only the viewport transform is set here. Its position and size also go to the shaders
    // through FillCommonBlock, so a viewport change concerns DIRTY_COMMON too.
    glDepthRangef(v.MinZ, v.MaxZ);
}

void Device::ApplyScissor()
{
    if (m_state.renderStates[D3DRS_SCISSORTESTENABLE]) {
        const RECT& r = m_state.scissor;
        glEnable(GL_SCISSOR_TEST);
        // Direct3D gives edges and OpenGL wants a size: left 10 and right 110 become a width of
        // 100. An inverted rectangle is clamped to 0, because OpenGL rejects a negative size and
        // would keep the previous rectangle.
        glScissor(r.left, r.top, std::max<LONG>(r.right - r.left, 0), std::max<LONG>(r.bottom - r.top, 0));
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

void Device::ApplyBlend()
{
    const DWORD* rs = m_state.renderStates;
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        DWORD source = rs[D3DRS_SRCBLEND], dest = rs[D3DRS_DESTBLEND];
        ResolveBoth(source, dest);
        // Without separate alpha blending, alpha uses the colour factors after ResolveBoth and the
        // colour operation. With it, the alpha pair is read from its own states and resolved in
        // its turn.
        DWORD sourceAlpha = source, destAlpha = dest, opAlpha = rs[D3DRS_BLENDOP];
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            sourceAlpha = rs[D3DRS_SRCBLENDALPHA];
            destAlpha = rs[D3DRS_DESTBLENDALPHA];
            opAlpha = rs[D3DRS_BLENDOPALPHA];
            ResolveBoth(sourceAlpha, destAlpha);
        }
        glBlendFuncSeparate(BlendFactor(source), BlendFactor(dest), BlendFactor(sourceAlpha), BlendFactor(destAlpha));
        glBlendEquationSeparate(BlendEquation(rs[D3DRS_BLENDOP]), BlendEquation(opAlpha));
        float factor[4];
        // The constant is sent whatever the factors are, so a later switch to a BLENDFACTOR mode
        // finds it in place.
        ColorToFloats(rs[D3DRS_BLENDFACTOR], factor);
        glBlendColor(factor[0], factor[1], factor[2], factor[3]);
    } else {
        glDisable(GL_BLEND);
    }
    // Write masks apply with blending on or off, so they are sent outside the branch. Bits 1, 2, 4
    // and 8 are red, green, blue and alpha: a mask of 7 writes colour and leaves alpha as it was.
    const DWORD masks[MAX_RENDER_TARGETS] = {rs[D3DRS_COLORWRITEENABLE], rs[D3DRS_COLORWRITEENABLE1],
                                             rs[D3DRS_COLORWRITEENABLE2], rs[D3DRS_COLORWRITEENABLE3]};
    for (int i = 0; i < MAX_RENDER_TARGETS; ++i)
        glColorMaski(static_cast<GLuint>(i), (masks[i] & 1) != 0, (masks[i] & 2) != 0, (masks[i] & 4) != 0,
                     (masks[i] & 8) != 0);
}

void Device::ApplyDepth()
{
    const DWORD* rs = m_state.renderStates;
    if (rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
        // USEW differs from TRUE only in which depth it would compare. It takes the same path,
        // with a single warning.
        if (rs[D3DRS_ZENABLE] == D3DZB_USEW)
            WarnOnce("usew", "WARNING: Graphics: D3DZB_USEW is drawn as D3DZB_TRUE");
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    // Sent even with the test off. OpenGL writes no depth while the test is disabled, whatever
    // this mask says.
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
}

void Device::ApplyStencil()
{
    const DWORD* rs = m_state.renderStates;
    if (!rs[D3DRS_STENCILENABLE]) {
        glDisable(GL_STENCIL_TEST);
        // The remaining stencil state may go unsent here, because the whole group is sent again
        // when stencilling is switched on.
        return;
    }
    glEnable(GL_STENCIL_TEST);
    // Direct3D has one reference value and one read mask for both faces, so the same pair goes to
    // front and back. The reference is cut to the eight bits of a stencil value.
    const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint mask = rs[D3DRS_STENCILMASK];
    // Front faces are Direct3D's clockwise faces; the CCW_ states serve the others.
    glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                        StencilOp(rs[D3DRS_STENCILPASS]));
    if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_CCW_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_CCW_STENCILFAIL]), StencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_CCW_STENCILPASS]));
    } else {
        // With one-sided stencilling the back faces must follow the front states. Skipping this
        // would leave them with the values of an earlier two-sided draw.
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_STENCILPASS]));
    }
    glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
}

void Device::ApplyRaster()
{
    const DWORD* rs = m_state.renderStates;
    // Direct3D names the winding to be removed, and clockwise faces count as front faces here, so
    // CW culls GL_FRONT and CCW culls GL_BACK.
    switch (rs[D3DRS_CULLMODE]) {
    case D3DCULL_CW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        break;
    case D3DCULL_CCW:
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
    const DWORD fill = rs[D3DRS_FILLMODE];
    glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
    const float slope = FloatOf(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    const float bias = FloatOf(rs[D3DRS_DEPTHBIAS]);
    if (slope != 0.0f || bias != 0.0f) {
        // Direct3D's bias is in depth-buffer units of [0, 1]; OpenGL's in steps of the format.
        const int bits = m_pDepthStencil ? std::min<int>(m_pDepthStencil->Format().depthBits, 24) : 24;
        // Converts the bias into steps of the depth format. A bias of 0.0001 is about 1678 steps
        // at 24 bits (times 16777216) but about 6.6 at 16 bits (times 65536). The cap of 24 and
        // the floor of 16 keep the shift within range, and 24 is assumed without a depth surface.
        const float steps = static_cast<float>(1u << (bits < 16 ? 16 : bits));
        // OpenGL has one switch for each polygon mode, so all three are set together and the bias
        // also holds for wireframe and point fill.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glEnable(GL_POLYGON_OFFSET_POINT);
        glPolygonOffset(slope, bias * steps);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
        glDisable(GL_POLYGON_OFFSET_POINT);
    }
    if (rs[D3DRS_DITHERENABLE])
        glEnable(GL_DITHER);
    else
        glDisable(GL_DITHER);
    if (rs[D3DRS_MULTISAMPLEANTIALIAS])
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);
    // A mask of all ones excludes no sample, so the test is switched off instead of being sent.
    if (rs[D3DRS_MULTISAMPLEMASK] != 0xFFFFFFFFu) {
        glEnable(GL_SAMPLE_MASK);
        glSampleMaski(0, rs[D3DRS_MULTISAMPLEMASK]);
    } else {
        glDisable(GL_SAMPLE_MASK);
    }
    if (rs[D3DRS_ANTIALIASEDLINEENABLE])
        glEnable(GL_LINE_SMOOTH);
    else
        glDisable(GL_LINE_SMOOTH);
}

void Device::ApplyClip()
{
    // Only six planes exist in the mask. The same 0x3F is applied in the fixed vertex key and in
    // the common block, so all three agree on which planes are active.
    const GLuint mask = m_state.renderStates[D3DRS_CLIPPLANEENABLE] & 0x3F;
    if (mask == m_gl.clipEnabled)
        return;
    for (GLuint i = 0; i < MAX_CLIP_PLANES; ++i) {
        if (mask & (1u << i))
            glEnable(GL_CLIP_DISTANCE0 + i);
        else
            glDisable(GL_CLIP_DISTANCE0 + i);
    }
    m_gl.clipEnabled = mask;
}

bool Device::ApplyVertexInput(bool indexed, GLuint upBuffer, UINT upOffset, UINT upStride, GLuint upIndices)
{
    VertexDeclaration* declaration = m_state.declaration;
    if (!declaration) {
        WarnOnce("nodecl", "WARNING: Graphics: a draw without a vertex declaration was skipped");
        // Refusing here also protects FixedVertexProgram, which reads the declaration without a
        // test of its own.
        return false;
    }
    const GLuint vao = declaration->Vao();
    if (vao != m_gl.vao) {
        glBindVertexArray(vao);
        m_gl.vao = vao;
    }
    // The generation has moved on, so the buffer names this declaration remembers may belong to
    // deleted buffers. Setting them to ~0u forces every stream and the index buffer to be bound
    // again. The divisor bits stay, as they do not depend on buffer names.
    if (declaration->m_uCacheGeneration != m_uBufferGeneration) {
        std::fill(std::begin(declaration->m_boundBuffer), std::end(declaration->m_boundBuffer), ~0u);
        declaration->m_boundIndices = ~0u;
        declaration->m_uCacheGeneration = m_uBufferGeneration;
    }
    // A pointer draw goes in even with nothing dirty, because its stream 0 comes from the
    // arguments and not from m_state.
    if ((m_uDirty & DIRTY_VERTEX_INPUT) || upBuffer) {
        // Visits the set bits from the lowest up, as mask & (mask - 1) clears the lowest one: a
        // mask of 5 gives streams 0 and 2. Streams the declaration does not read are left alone.
        for (uint32_t mask = declaration->StreamMask(); mask; mask &= mask - 1) {
            const int stream = __builtin_ctz(mask);
            GLuint name;
            UINT offset, stride;
            if (stream == 0 && upBuffer) {
                name = upBuffer;
                offset = upOffset;
                stride = upStride;
            } else {
                const StreamSource& source = m_state.streams[stream];
                if (!source.buffer) {
                    WarnOnce("nostream", "WARNING: Graphics: a draw whose declaration reads a stream without a "
                                         "vertex buffer was skipped");
                    return false;
                }
                name = source.buffer->GlName();
                offset = source.offset;
                stride = source.stride;
            }
            const GLuint bit = 1u << stream;
            const bool zeroStride = stride == 0;
            if (zeroStride)
                stride = 16;  // every vertex reads the first element (see the divisor below)
            // The bindings belong to this declaration's vertex array, so they are compared with
            // the declaration's own record and not with m_gl. Switching between declarations then
            // costs no rebinding as long as each keeps its buffers.
            if (declaration->m_boundBuffer[stream] != name || declaration->m_boundOffset[stream] != offset ||
                declaration->m_boundStride[stream] != stride) {
                glVertexArrayVertexBuffer(vao, static_cast<GLuint>(stream), name, offset,
                                          static_cast<GLsizei>(stride));
                declaration->m_boundBuffer[stream] = name;
                declaration->m_boundOffset[stream] = offset;
                declaration->m_boundStride[stream] = stride;
            }
            // For a zero stride the divisor 1 makes the attribute advance per instance. A draw has
            // a single instance, number 0, so each vertex reads element 0. The toggle runs only
            // when the recorded bit differs, which is why an exclusive or is enough to update it.
            if (((declaration->m_boundDivisor & bit) != 0) != zeroStride) {
                glVertexArrayBindingDivisor(vao, static_cast<GLuint>(stream), zeroStride ? 1 : 0);
                declaration->m_boundDivisor ^= bit;
            }
        }
        // After a pointer draw the flag stays set, since this array's stream 0 now refers to the
        // streaming buffer. The next ordinary draw must go through the loop again to restore or
        // refuse stream 0.
        if (!upBuffer)
            m_uDirty &= ~DIRTY_VERTEX_INPUT;
    }
    if (indexed) {
        const GLuint indices = upIndices ? upIndices : (m_state.indices ? m_state.indices->GlName() : 0);
        if (!indices) {
            WarnOnce("noindices", "WARNING: Graphics: an indexed draw without an index buffer was skipped");
            return false;
        }
        // The element buffer is part of the vertex array as well, hence the per-declaration
        // record.
        if (declaration->m_boundIndices != indices) {
            glVertexArrayElementBuffer(vao, indices);
            declaration->m_boundIndices = indices;
        }
    }
    return true;
}

// Mesa lays a young vertex array out by its bindings, the attributes of a
// buffer read from one binding at their offsets in the vertex, and from its
// fifth change of buffers on gives each attribute a buffer of its own. The
// software rasteriser builds a vertex program for each layout: a program
// drawn at load while the array was young is built again when the array
// next draws with it in play. At its first draw the array goes through
// those changes, each made current by an empty draw (which draws nothing
// and builds nothing), so that it keeps one layout from then on; on other
// drivers the empty draws cost nothing. Its own bindings are made again by
// the caller.
void Device::SettleVertexArray(VertexDeclaration& declaration)
{
    // Set before anything else so that a declaration without streams is not tried again at each
    // draw.
    declaration.m_bSettled = true;
    const uint32_t streams = declaration.StreamMask();
    if (!streams)
        return;
    const int stream = __builtin_ctz(streams);
    // Uses the buffer and stride that ApplyVertexInput has just recorded, so it must run after a
    // successful call of that function.
    const GLuint buffer = declaration.m_boundBuffer[stream];
    const GLsizei stride = static_cast<GLsizei>(declaration.m_boundStride[stream]);
    for (GLintptr change = 1; change <= VERTEX_ARRAY_SETTLING_CHANGES; ++change) {
        // The offsets run 4, 8, 12 and so on up to 24. Each differs from the one before, so every
        // round is a real change of the binding, and the empty draw makes it take effect.
        glVertexArrayVertexBuffer(declaration.Vao(), static_cast<GLuint>(stream), buffer, change * 4, stride);
        glDrawArrays(GL_POINTS, 0, 0);
    }
    // The array is left with a made-up offset. Forgetting the recorded buffer makes the next
    // ApplyVertexInput bind the true one.
    declaration.m_boundBuffer[stream] = ~0u;
}

bool Device::ApplyPrograms()
{
    if (!(m_uDirty & (DIRTY_SHADERS | DIRTY_FF_VERTEX | DIRTY_FF_PIXEL)))
        return m_bProgramsValid;
    const DWORD* rs = m_state.renderStates;
    // Each side falls back to the fixed-function generator on its own, so a vertex shader can be
    // combined with fixed pixel stages and the reverse.
    const GLuint vertex = m_state.vertexShader ? m_state.vertexShader->Program() : FixedVertexProgram();
    GLuint pixel;
    // Alpha test and fog select a variant of the pixel shader, so a change of either render state
    // has to raise one of the three flags tested above. Fog counts only if the shader leaves it to
    // be applied.
    if (PixelShader* shader = m_state.pixelShader)
        pixel = shader->Program(rs[D3DRS_ALPHATESTENABLE] != 0, rs[D3DRS_FOGENABLE] != 0 && shader->AppliesFog());
    else
        pixel = FixedPixelProgram();
    // Cleared before the validity test so that a failed combination is not looked up at every
    // draw. The early return above keeps answering false until one of the flags is raised again.
    m_uDirty &= ~(DIRTY_SHADERS | DIRTY_FF_VERTEX | DIRTY_FF_PIXEL);
    m_bProgramsValid = vertex && pixel;
    if (!m_bProgramsValid) {
        WarnOnce("noprogram", "WARNING: Graphics: a draw whose shaders could not be built was skipped");
        return false;
    }
    if (vertex != m_gl.vertexProgram) {
        glUseProgramStages(m_glPipeline, GL_VERTEX_SHADER_BIT, vertex);
        m_gl.vertexProgram = vertex;
    }
    if (pixel != m_gl.pixelProgram) {
        glUseProgramStages(m_glPipeline, GL_FRAGMENT_SHADER_BIT, pixel);
        m_gl.pixelProgram = pixel;
    }
    return true;
}

GLuint Device::FixedVertexProgram()
{
    FixedVertexKey key;
    // Clears the padding too, so that equal states give keys with equal bytes. Fields not set
    // below stay 0, which also keeps down the number of programs: the material sources, for
    // instance, do not split the cache while lighting is off.
    std::memset(&key, 0, sizeof(key));
    const DeclarationSummary& d = m_state.declaration->Summary();
    const DWORD* rs = m_state.renderStates;
    key.positionT = d.positionT;
    key.hasNormal = d.hasNormal;
    key.hasColor0 = d.hasColor0;
    key.hasColor1 = d.hasColor1;
    key.hasPointSize = d.hasPointSize;
    // Pre-transformed vertices skip lighting, vertex fog and point scaling, so those states are
    // left out of the key.
    if (!d.positionT) {
        key.lighting = rs[D3DRS_LIGHTING] != 0;
        if (key.lighting) {
            key.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
            key.diffuseSource = static_cast<uint8_t>(rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3);
            key.ambientSource = static_cast<uint8_t>(rs[D3DRS_AMBIENTMATERIALSOURCE] & 3);
            key.specularSource = static_cast<uint8_t>(rs[D3DRS_SPECULARMATERIALSOURCE] & 3);
            key.emissiveSource = static_cast<uint8_t>(rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3);
        }
        key.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
        // Table fog takes precedence: vertex fog enters the key only when no table mode is chosen,
        // and range fog only when there is a vertex mode for it to modify.
        if (rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE) {
            key.fogVertexMode = static_cast<uint8_t>(rs[D3DRS_FOGVERTEXMODE] & 3);
            key.rangeFog = key.fogVertexMode && rs[D3DRS_RANGEFOGENABLE] != 0;
        }
        key.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
    }
    key.clipMask = static_cast<uint8_t>(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
    key.flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // A pixel shader may read any texture coordinate, so all of them are written for it. With
    // fixed pixel stages only those before the first disabled stage are needed.
    int outputs = 0;
    if (m_state.pixelShader)
        outputs = MAX_STAGES;
    else
        while (outputs < MAX_STAGES && m_state.stageStates[outputs][D3DTSS_COLOROP] != D3DTOP_DISABLE)
            ++outputs;
    key.outputs = static_cast<uint8_t>(outputs);
    for (int i = 0; i < outputs; ++i) {
        const DWORD index = m_state.stageStates[i][D3DTSS_TEXCOORDINDEX];
        const DWORD flags = m_state.stageStates[i][D3DTSS_TEXTURETRANSFORMFLAGS];
        FixedVertexKey::Stage& stage = key.stage[i];
        stage.index = static_cast<uint8_t>(index & 7);
        // The low bits choose the coordinate set and bits 16 to 19 how it is generated. 0x20001
        // gives set 1 and generation mode 2; a mode above 4 is treated as 0, which passes the
        // vertex's own coordinates on.
        stage.generate = static_cast<uint8_t>(((index >> 16) & 0xF) <= 4 ? (index >> 16) & 0xF : 0);
        // The low three bits give the number of transformed coordinates, and counts above 4 turn
        // the transform off. The projection flag lies outside these bits and is dealt with in
        // FixedPixelProgram.
        stage.transform = static_cast<uint8_t>((flags & 7) <= 4 ? flags & 7 : 0);
    }
    std::memcpy(key.texCoordSize, d.texCoordSize, sizeof(key.texCoordSize));
    auto found = m_fixedVertex.find(key);
    if (found != m_fixedVertex.end())
        return found->second;
    const GLuint program = BuildFixedVertexProgram(key);
    // The result is stored even when it is 0, so a key that cannot be built is tried only once.
    m_fixedVertex.emplace(key, program);
    return program;
}

GLuint Device::FixedPixelProgram()
{
    FixedPixelKey key;
    std::memset(&key, 0, sizeof(key));
    const DWORD* rs = m_state.renderStates;
    int stages = 0;
    while (stages < MAX_STAGES && m_state.stageStates[stages][D3DTSS_COLOROP] != D3DTOP_DISABLE)
        ++stages;
    key.stages = static_cast<uint8_t>(stages);
    key.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    key.fog = rs[D3DRS_FOGENABLE] != 0;
    key.specular = rs[D3DRS_SPECULARENABLE] != 0;
    key.flatShade = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // This element carries the point sprite flag despite its name. PrepareDraw raises
    // DIRTY_FF_PIXEL when drawing changes between points and other primitives so that the key is
    // formed again.
    key.pad[0] = rs[D3DRS_POINTSPRITEENABLE] && m_bDrawingPoints;
    for (int i = 0; i < stages; ++i) {
        const DWORD* ts = m_state.stageStates[i];
        FixedPixelKey::Stage& stage = key.stage[i];
        for (DWORD op : {ts[D3DTSS_COLOROP], ts[D3DTSS_ALPHAOP]}) {
            if (!IsSupportedOp(op)) {
                char name[32];
                // The operation number goes into the key so that each unsupported operation is
                // logged once, instead of the first one silencing the others.
                std::snprintf(name, sizeof(name), "textureop %u", op);
                WarnOnce(name, "WARNING: Graphics: texture operation %u is not supported; the stage passes its "
                               "input on", op);
            }
        }
        stage.colorOp = static_cast<uint8_t>(ts[D3DTSS_COLOROP]);
        // Six bits hold the argument selector together with its complement and alpha-replicate
        // flags.
        stage.colorArg0 = static_cast<uint8_t>(ts[D3DTSS_COLORARG0] & 0x3F);
        stage.colorArg1 = static_cast<uint8_t>(ts[D3DTSS_COLORARG1] & 0x3F);
        stage.colorArg2 = static_cast<uint8_t>(ts[D3DTSS_COLORARG2] & 0x3F);
        stage.alphaOp = static_cast<uint8_t>(ts[D3DTSS_ALPHAOP]);
        stage.alphaArg0 = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG0] & 0x3F);
        stage.alphaArg1 = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG1] & 0x3F);
        stage.alphaArg2 = static_cast<uint8_t>(ts[D3DTSS_ALPHAARG2] & 0x3F);
        stage.resultTemp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        // Types are 1 for two-dimensional, 2 for cube and 3 for volume textures, and 0 from the
        // cleared key when the stage has no texture. Binding a texture of another kind therefore
        // calls for another program.
        if (BaseTexture* texture = m_state.textures[i])
            stage.textureType = texture->Kind() == D3DRTYPE_CUBETEXTURE     ? 2
                                : texture->Kind() == D3DRTYPE_VOLUMETEXTURE ? 3
                                                                            : 1;
        const DWORD flags = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // Records which coordinate divides the others: 0x103, projected with a count of 3, stores
        // 3. Counts outside 2 to 4 leave projection off.
        if ((flags & D3DTTFF_PROJECTED) && (flags & 7) >= 2 && (flags & 7) <= 4)
            stage.projected = static_cast<uint8_t>(flags & 7);
    }
    // Trimming must come before the lookup and the insertion, so that the key stored is the same
    // as the one searched for.
    TrimFixedPixelKey(key);
    auto found = m_fixedPixel.find(key);
    if (found != m_fixedPixel.end())
        return found->second;
    const GLuint program = BuildFixedPixelProgram(key);
    m_fixedPixel.emplace(key, program);
    return program;
}

GLuint Device::SamplerObject(int slot)
{
    SamplerKey key;
    // The key is the complete set of states, and sampler objects are not changed after creation.
    // That is what allows several slots to share one.
    std::memcpy(key.values, m_state.samplerStates[slot], sizeof(key.values));
    auto found = m_samplers.find(key);
    if (found != m_samplers.end())
        return found->second;
    const DWORD* s = key.values;
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(s[D3DSAMP_ADDRESSU])));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(s[D3DSAMP_ADDRESSV])));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressMode(s[D3DSAMP_ADDRESSW])));
    float border[4];
    ColorToFloats(s[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
    const DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
    // Anisotropic filtering ranks above linear in Direct3D's enumeration, so it counts as linear
    // here and gets its extra samples from the anisotropy setting below.
    const bool linearMin = min >= D3DTEXF_LINEAR;
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
    GLint minFilter;
    // OpenGL folds the minifying and the mipmap filter into one value. Without a mipmap filter
    // only the base level is read; otherwise the first word of the constant comes from min and the
    // last from mip.
    if (mip == D3DTEXF_NONE)
        minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT)
        minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
        minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    if (m_pD3D->Probe().anisotropy) {
        float anisotropy = 1.0f;
        // Anisotropy rises above 1 only if one of the filters asks for it. The request is held
        // between 1 and the driver's limit: 16 on a driver that allows 8 becomes 8.
        if (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
            anisotropy = std::clamp(static_cast<float>(s[D3DSAMP_MAXANISOTROPY]), 1.0f, m_pD3D->Probe().maxAnisotropy);
        glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    }
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, FloatOf(s[D3DSAMP_MIPMAPLODBIAS]));
    // MAXMIPLEVEL names the most detailed level that may be used, which in OpenGL is a lower
    // bound: a value of 2 keeps levels 0 and 1 from being sampled.
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(s[D3DSAMP_MAXMIPLEVEL]));
    m_samplers.emplace(key, sampler);
    return sampler;
}

void Device::ApplyTextures()
{
    // Only slots marked as changed are visited, and a bind is sent only if the name really
    // differs, so setting a texture and then setting it back costs nothing. An empty slot is bound
    // to 0.
    for (uint32_t mask = m_uTextureDirty; mask; mask &= mask - 1) {
        const int slot = __builtin_ctz(mask);
        BaseTexture* texture = m_state.textures[slot];
        const GLuint name = texture ? texture->GlName() : 0;
        if (m_gl.textures[slot] != name) {
            glBindTextureUnit(static_cast<GLuint>(slot), name);
            m_gl.textures[slot] = name;
        }
    }
    m_uTextureDirty = 0;
    // Samplers are bound apart from textures, since the filter and address states belong to the
    // slot and not to the texture in it.
    for (uint32_t mask = m_uSamplerDirty; mask; mask &= mask - 1) {
        const int slot = __builtin_ctz(mask);
        const GLuint sampler = SamplerObject(slot);
        if (m_gl.samplers[slot] != sampler) {
            glBindSampler(static_cast<GLuint>(slot), sampler);
            m_gl.samplers[slot] = sampler;
        }
    }
    m_uSamplerDirty = 0;
    m_uDirty &= ~(DIRTY_TEXTURES | DIRTY_SAMPLERS);
}

void Device::FillCommonBlock()
{
    const DWORD* rs = m_state.renderStates;
    const D3DVIEWPORT9& v = m_state.viewport;
    CommonBlock& c = m_common;
    c.viewport[0] = static_cast<float>(v.X);
    c.viewport[1] = static_cast<float>(v.Y);
    // Reciprocals spare the shader a division per vertex.
    c.viewport[2] = 1.0f / static_cast<float>(v.Width);
    c.viewport[3] = 1.0f / static_cast<float>(v.Height);
    // Direct3D samples pixels at their top-left corner, OpenGL at their centre:
    // everything moves half a pixel right and down, less a sliver so that a
    // pixel centre never lies on an edge and Direct3D's top-left fill rule
    // holds whatever rule the rasteriser applies to ties.
    c.halfPixel[0] = 2.0f * HALF_PIXEL / static_cast<float>(v.Width);
    c.halfPixel[1] = -2.0f * HALF_PIXEL / static_cast<float>(v.Height);
    c.halfPixel[2] = HALF_PIXEL;
    ColorToFloats(rs[D3DRS_FOGCOLOR], c.fogColor);
    const float start = FloatOf(rs[D3DRS_FOGSTART]), end = FloatOf(rs[D3DRS_FOGEND]);
    c.fogParams[0] = start;
    c.fogParams[1] = end;
    c.fogParams[2] = FloatOf(rs[D3DRS_FOGDENSITY]);
    // The slope of linear fog: a start of 10 and an end of 60 give 1 / 50 = 0.02. Equal limits
    // give 0 instead of a division by zero.
    c.fogParams[3] = end != start ? 1.0f / (end - start) : 0.0f;
    const D3DMATRIX& p = m_state.transforms[TI_PROJECTION];
    // A fourth column of 0, 0, 0, 1 leaves w at 1, as an orthographic projection does, so w holds
    // no depth to base fog on. fogMode[2] tells the shader which case applies.
    const bool affine = p._14 == 0.0f && p._24 == 0.0f && p._34 == 0.0f && p._44 == 1.0f;
    c.fogMode[0] = static_cast<int>(rs[D3DRS_FOGTABLEMODE] & 3);
    c.fogMode[1] = static_cast<int>(rs[D3DRS_FOGVERTEXMODE] & 3);
    c.fogMode[2] = affine ? 0 : 1;
    c.fogMode[3] = rs[D3DRS_FOGENABLE] ? 1 : 0;
    // Kept in the range 0 to 255, not scaled to 0 to 1, so the shader must compare alpha on the
    // same scale.
    c.alphaRef[0] = static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF);
    c.alphaFunc[0] = static_cast<int>(rs[D3DRS_ALPHAFUNC]);
    std::memcpy(c.clipPlanes, m_state.clipPlanes, sizeof(c.clipPlanes));
    c.clipMask[0] = static_cast<int>(rs[D3DRS_CLIPPLANEENABLE] & 0x3F);
    c.pointSize[0] = FloatOf(rs[D3DRS_POINTSIZE]);
    c.pointSize[1] = FloatOf(rs[D3DRS_POINTSIZE_MIN]);
    // The maximum set by the application is limited again to what the device reports.
    c.pointSize[2] = std::min(FloatOf(rs[D3DRS_POINTSIZE_MAX]), m_caps.MaxPointSize);
    c.pointScale[0] = FloatOf(rs[D3DRS_POINTSCALE_A]);
    c.pointScale[1] = FloatOf(rs[D3DRS_POINTSCALE_B]);
    c.pointScale[2] = FloatOf(rs[D3DRS_POINTSCALE_C]);
    // Direct3D scales points in proportion to the viewport height, so it travels with the three
    // attenuation factors.
    c.pointScale[3] = static_cast<float>(v.Height);
}

void Device::FillFixedBlock()
{
    FixedBlock& f = m_fixed;
    const D3DMATRIX* t = m_state.transforms;
    // The matrix products and the inverse are the costly part and are skipped when only a material
    // or colour changed. The flag must still be set at this moment, so the caller clears it
    // afterwards.
    if (m_uDirty & DIRTY_TRANSFORMS) {
        Multiply(&t[TI_WORLD]._11, &t[TI_VIEW]._11, f.worldView);
        // Builds on worldView from the line before, so the order matters. The normal matrix below
        // uses it as well.
        Multiply(f.worldView, &t[TI_PROJECTION]._11, f.worldViewProjection);
        std::memcpy(f.world, &t[TI_WORLD]._11, sizeof(f.world));
        NormalMatrix(f.worldView, f.normalMatrix);
        for (int i = 0; i < MAX_STAGES; ++i)
            std::memcpy(f.textureMatrix[i], &t[TI_TEXTURE0 + i]._11, sizeof(f.textureMatrix[i]));
    }
    const D3DMATERIAL9& m = m_state.material;
    ColorValue(m.Diffuse, f.materialDiffuse);
    ColorValue(m.Ambient, f.materialAmbient);
    ColorValue(m.Specular, f.materialSpecular);
    ColorValue(m.Emissive, f.materialEmissive);
    ColorToFloats(m_state.renderStates[D3DRS_AMBIENT], f.ambient);
    ColorToFloats(m_state.renderStates[D3DRS_TEXTUREFACTOR], f.textureFactor);
    for (int i = 0; i < MAX_STAGES; ++i)
        ColorToFloats(m_state.stageStates[i][D3DTSS_CONSTANT], f.stageConstant[i]);
}

void Device::ApplyUniforms()
{
    // A block uploaded into a ring segment that is about to be reused goes again.
    static constexpr uint32_t BLOCK_DIRTY[6] = {DIRTY_COMMON,   DIRTY_FIXED,      DIRTY_VS_FLOAT,
                                                DIRTY_PS_FLOAT, DIRTY_VS_INTBOOL, DIRTY_PS_INTBOOL};
    for (int b = 0; b < 6; ++b)
        if (m_ring.Epoch() + 2 >= m_uUploadEpoch[b] + UniformRing::SEGMENTS)
            m_uDirty |= BLOCK_DIRTY[b];
    VertexShader* vs = m_state.vertexShader;
    PixelShader* ps = m_state.pixelShader;
    if (m_uDirty & DIRTY_COMMON) {
        FillCommonBlock();
        m_ring.Upload(BIND_COMMON, &m_common, sizeof(m_common));
        m_uUploadEpoch[BIND_COMMON] = m_ring.Epoch();
        m_uDirty &= ~DIRTY_COMMON;
    }
    // The fixed block is needed as soon as one side has no shader. With both present the flags
    // stay set, and changes made meanwhile are picked up when fixed-function drawing resumes.
    if ((!vs || !ps) && (m_uDirty & (DIRTY_FIXED | DIRTY_TRANSFORMS))) {
        FillFixedBlock();
        m_ring.Upload(BIND_FIXED, &m_fixed, sizeof(m_fixed));
        m_uUploadEpoch[BIND_FIXED] = m_ring.Epoch();
        m_uDirty &= ~(DIRTY_FIXED | DIRTY_TRANSFORMS);
    }
    if (vs && (m_uDirty & DIRTY_VS_FLOAT)) {
        // Only the registers the shader uses are sent, 16 bytes each: 20 registers make 320 bytes.
        // At least one is sent because a buffer range of size 0 cannot be bound. Changing to a
        // shader that reads more registers requires the dirty flag.
        const UINT count = std::max<UINT>(vs->FloatRegisters(), 1);
        m_ring.Upload(BIND_VS_FLOAT, m_state.vsFloat, count * 16u);
        m_uUploadEpoch[BIND_VS_FLOAT] = m_ring.Epoch();
        m_uDirty &= ~DIRTY_VS_FLOAT;
    }
    if (ps && (m_uDirty & DIRTY_PS_FLOAT)) {
        const UINT count = std::max<UINT>(ps->FloatRegisters(), 1);
        m_ring.Upload(BIND_PS_FLOAT, m_state.psFloat, count * 16u);
        m_uUploadEpoch[BIND_PS_FLOAT] = m_ring.Epoch();
        m_uDirty &= ~DIRTY_PS_FLOAT;
    }
    for (int stage = 0; stage < 2; ++stage) {
        const bool active = stage == 0 ? vs != nullptr : ps != nullptr;
        const uint32_t bit = stage == 0 ? DIRTY_VS_INTBOOL : DIRTY_PS_INTBOOL;
        // The flag of a side without a shader is kept, so its constants are uploaded when a shader
        // is set there.
        if (!active || !(m_uDirty & bit))
            continue;
        IntBoolBlock block{};
        std::memcpy(block.ints, stage == 0 ? m_state.vsInt : m_state.psInt, sizeof(block.ints));
        const BOOL* bools = stage == 0 ? m_state.vsBool : m_state.psBool;
        // Direct3D takes any non-zero BOOL as true, so the value is normalised to 1.
        for (int i = 0; i < BOOL_REGISTERS; ++i)
            block.bools[i][0] = bools[i] ? 1 : 0;
        const GLuint binding = stage == 0 ? BIND_VS_INTBOOL : BIND_PS_INTBOOL;
        m_ring.Upload(binding, &block, sizeof(block));
        m_uUploadEpoch[binding] = m_ring.Epoch();
        m_uDirty &= ~bit;
    }
}

bool Device::PrepareDraw(D3DPRIMITIVETYPE type, bool indexed, GLuint upBuffer, UINT upOffset, UINT upStride,
                         GLuint upIndices)
{
    const bool points = type == D3DPT_POINTLIST;
    // Must come before the flags are copied and the programs are chosen. It matters only with
    // point sprites enabled, where points and other primitives need different pixel programs.
    if (points != m_bDrawingPoints) {
        m_bDrawingPoints = points;
        if (m_state.renderStates[D3DRS_POINTSPRITEENABLE])
            m_uDirty |= DIRTY_FF_PIXEL;
    }
    // A copy, because ApplyFramebuffer clears its own bit in m_uDirty. The other groups down to
    // the clip planes are cleared together below.
    const uint32_t dirty = m_uDirty;
    if (dirty & DIRTY_FRAMEBUFFER)
        ApplyFramebuffer();
    // Tested at each draw, not only after a change, since an incomplete framebuffer stays bound
    // and its dirty bit is already cleared.
    if (!m_bFramebufferOk)
        return false;
    if (dirty & DIRTY_VIEWPORT)
        ApplyViewport();
    if (dirty & DIRTY_SCISSOR)
        ApplyScissor();
    if (dirty & DIRTY_BLEND)
        ApplyBlend();
    if (dirty & DIRTY_DEPTH)
        ApplyDepth();
    if (dirty & DIRTY_STENCIL)
        ApplyStencil();
    if (dirty & DIRTY_RASTER)
        ApplyRaster();
    if (dirty & DIRTY_CLIP)
        ApplyClip();
    m_uDirty &= ~(DIRTY_VIEWPORT | DIRTY_SCISSOR | DIRTY_BLEND | DIRTY_DEPTH | DIRTY_STENCIL | DIRTY_RASTER |
                  DIRTY_CLIP);
    if (!ApplyVertexInput(indexed, upBuffer, upOffset, upStride, upIndices))
        return false;
    // Has to follow ApplyVertexInput, which has made sure of a declaration for the fixed vertex
    // program to read.
    if (!ApplyPrograms())
        return false;
    // Happens once per declaration, with its buffers bound and the programs chosen. The flag is
    // then raised by hand, since an ordinary draw has just cleared it and the second
    // ApplyVertexInput would otherwise skip the stream that was disturbed.
    if (!m_state.declaration->m_bSettled) {
        SettleVertexArray(*m_state.declaration);
        m_uDirty |= DIRTY_VERTEX_INPUT;
        if (!ApplyVertexInput(indexed, upBuffer, upOffset, upStride, upIndices))
            return false;
    }
    if (m_uDirty & (DIRTY_TEXTURES | DIRTY_SAMPLERS))
        ApplyTextures();
    // Comes after every step that can refuse the draw, so a refused draw uses no space in the ring
    // and its targets count no write.
    ApplyUniforms();
    CountTargetWrites();
    return true;
}

// ---------------------------------------------------------------------------
// Draws

void Device::CountDrawn(UINT primitives, uint64_t vertices)
{
    // Counted only once a draw has passed all checks, so batches can be lower than the draws
    // counter, which DrawPrimitive and DrawIndexedPrimitive raise on entry.
    ++m_calls.batches;
    if (m_pWorkMeter)
        m_pWorkMeter->CountDraw();
    m_calls.primitives += primitives;
    m_calls.vertices += static_cast<uint32_t>(vertices);
}

HRESULT Device::DrawChecks()
{
    if (!m_bInScene) {
        WarnOnce("scene", "WARNING: Graphics: drawing outside BeginScene and EndScene is refused");
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

UINT Device::UpAppend(GLuint buffer, UINT& size, UINT& cursor, const void* data, UINT bytes, UINT alignment)
{
    // Doubling needs a size above zero to start from. Callers limit bytes to 0x40000000, which
    // keeps the doubled value within 32 bits. New storage under the same name leaves the vertex
    // array bindings valid, and draws already issued keep the old storage.
    if (bytes > size) {
        while (size < bytes)
            size *= 2;
        glNamedBufferData(buffer, size, nullptr, GL_STREAM_DRAW);
        cursor = 0;
    }
    // Whole elements from the start of the buffer, so the binding never moves.
    UINT offset = (cursor + alignment - 1) / alignment * alignment;
    // Unsynchronized mapping avoids waiting for the GPU. It is allowed here because the range lies
    // beyond everything written since the buffer was last replaced.
    GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
    if (offset + bytes > size) {
        // No room left: start again at 0 and invalidate the buffer, so that the driver can supply
        // fresh storage while pending draws finish with the old contents.
        offset = 0;
        access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
    }
    void* target = glMapNamedBufferRange(buffer, offset, bytes, access);
    if (target) {
        std::memcpy(target, data, bytes);
        glUnmapNamedBuffer(buffer);
    }
    cursor = offset + bytes;
    return offset;
}

bool Device::VertexRangeFits(int64_t first, uint64_t count)
{
    const VertexDeclaration* declaration = m_state.declaration;
    if (!declaration)
        return true;  // the draw is refused later, with its own warning
    for (uint32_t mask = declaration->StreamMask(); mask; mask &= mask - 1) {
        const int stream = __builtin_ctz(mask);
        const StreamSource& source = m_state.streams[stream];
        // An empty stream is left to ApplyVertexInput, which refuses the draw with a warning about
        // that stream.
        if (!source.buffer)
            continue;
        // With a stride of 0 every vertex reads the first element, so the range ends there
        // whatever the count is.
        const int64_t last = source.stride ? first + static_cast<int64_t>(count) - 1 : 0;
        // The last vertex needs only its own extent, not a full stride. With offset 0, stride 32,
        // extent 24, first 10 and count 3, the last vertex is 12 and the end is 12 * 32 + 24 = 408
        // bytes.
        const int64_t end =
            static_cast<int64_t>(source.offset) + last * source.stride + declaration->StreamExtent(stream);
        // First can be negative through a negative base index. The sums are made in 64 bits so
        // that large arguments are caught here instead of wrapping to a small number.
        if (first < 0 || end > static_cast<int64_t>(source.buffer->Size())) {
            WarnOnce("vertexrange", "WARNING: Graphics: a draw reading past the end of a vertex buffer was refused");
            return false;
        }
    }
    return true;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount)
{
    ++m_calls.draws;
    const HRESULT hr = DrawChecks();
    if (FAILED(hr))
        return hr;
    if (!ValidPrimitive(PrimitiveType))
        return D3DERR_INVALIDCALL;
    const uint64_t vertices = VertexCount(PrimitiveType, PrimitiveCount);
    // Arguments are judged before this, so a bad primitive type is an error even on a lost device,
    // while a valid draw reports success and does nothing.
    if (PrimitiveCount == 0 || IsLost())
        return D3D_OK;
    // The range test runs first, so a draw that cannot be carried out does not touch OpenGL state.
    if (!VertexRangeFits(StartVertex, vertices) || !PrepareDraw(PrimitiveType, false, 0, 0, 0, 0))
        return D3DERR_INVALIDCALL;
    CountDrawn(PrimitiveCount, vertices);
    glDrawArrays(PrimitiveMode(PrimitiveType), static_cast<GLint>(StartVertex), static_cast<GLsizei>(vertices));
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                     UINT NumVertices, UINT startIndex, UINT primCount)
{
    ++m_calls.draws;
    const HRESULT hr = DrawChecks();
    if (FAILED(hr))
        return hr;
    const GLenum mode = PrimitiveMode(PrimitiveType);
    if (!ValidPrimitive(PrimitiveType) || !m_state.indices)
        return D3DERR_INVALIDCALL;
    // No vertex to draw from: Direct3D draws nothing.
    if (primCount == 0 || NumVertices == 0 || IsLost())
        return D3D_OK;
    const uint64_t indices = VertexCount(PrimitiveType, primCount);
    const bool wide = m_state.indices->IndexFormat() == D3DFMT_INDEX32;
    const uintptr_t offset = static_cast<uintptr_t>(startIndex) * (wide ? 4u : 2u);
    // The index range has to lie inside the buffer: two triangles from index 6 with 16-bit indices
    // start at byte 12 and take 6 * 2 bytes, so 24 bytes are needed.
    if (offset + indices * (wide ? 4u : 2u) > m_state.indices->Size())
        return D3DERR_INVALIDCALL;
    // Indices are relative to the base, so the lowest vertex read is the sum of both. A base of -5
    // with a minimum of 5 starts at vertex 0 and is accepted.
    if (!VertexRangeFits(static_cast<int64_t>(BaseVertexIndex) + MinVertexIndex, NumVertices))
        return D3DERR_INVALIDCALL;
    if (!PrepareDraw(PrimitiveType, true, 0, 0, 0, 0))
        return D3DERR_INVALIDCALL;
    CountDrawn(primCount, NumVertices);
    // The end of the range is inclusive: a minimum of 4 with 10 vertices gives 4 to 13.
    // NumVertices was found to be non-zero above, so the subtraction cannot wrap. The range is
    // stated before the base vertex is added.
    glDrawRangeElementsBaseVertex(mode, MinVertexIndex, MinVertexIndex + NumVertices - 1,
                                  static_cast<GLsizei>(indices), wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                  reinterpret_cast<const void*>(offset), BaseVertexIndex);
    return D3D_OK;
}

void Device::ClearStreamZero()
{
    StreamSource& stream = m_state.streams[0];
    // The buffer is released before the slot is reset, as the reset loses the pointer. The dirty
    // flag then makes the next ordinary draw look at stream 0 again.
    if (stream.buffer)
        stream.buffer->BindRelease();
    stream = StreamSource{};
    m_uDirty |= DIRTY_VERTEX_INPUT;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                                UINT VertexStreamZeroStride)
{
    const HRESULT hr = DrawChecks();
    if (FAILED(hr))
        return hr;
    const GLenum mode = PrimitiveMode(PrimitiveType);
    if (!ValidPrimitive(PrimitiveType) || !pVertexStreamZeroData || VertexStreamZeroStride == 0)
        return D3DERR_INVALIDCALL;
    const uint64_t vertices = VertexCount(PrimitiveType, PrimitiveCount);
    // Like Direct3D, a user-pointer draw leaves stream 0 unset.
    ClearStreamZero();
    if (PrimitiveCount == 0 || IsLost())
        return D3D_OK;
    const uint64_t bytes = vertices * VertexStreamZeroStride;
    // The limit of 1 GiB is tested on the 64-bit product, which makes the cast to UINT below exact
    // and keeps the doubling in UpAppend from overflowing.
    if (bytes > 0x40000000ull)
        return D3DERR_INVALIDCALL;
    const UINT offset = UpAppend(m_glUpBuffer, m_uUpSize, m_uUpOffset, pVertexStreamZeroData,
                                 static_cast<UINT>(bytes), VertexStreamZeroStride);
    // The buffer is bound at offset 0 for every such draw, and the place of the data is given by
    // the first vertex instead. Successive draws with one stride thus leave the vertex array
    // unchanged.
    if (!PrepareDraw(PrimitiveType, false, m_glUpBuffer, 0, VertexStreamZeroStride, 0))
        return D3DERR_INVALIDCALL;
    CountDrawn(PrimitiveCount, vertices);
    // The division has no remainder because UpAppend aligned the offset to the stride: byte 120
    // with a stride of 24 is vertex 5.
    glDrawArrays(mode, static_cast<GLint>(offset / VertexStreamZeroStride), static_cast<GLsizei>(vertices));
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                       UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                       const void* pVertexStreamZeroData, UINT VertexStreamZeroStride)
{
    const HRESULT hr = DrawChecks();
    if (FAILED(hr))
        return hr;
    const GLenum mode = PrimitiveMode(PrimitiveType);
    if (!ValidPrimitive(PrimitiveType) || !pIndexData || !pVertexStreamZeroData || VertexStreamZeroStride == 0 ||
        (IndexDataFormat != D3DFMT_INDEX16 && IndexDataFormat != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // Like Direct3D, stream 0 and the index buffer are unset afterwards.
    ClearStreamZero();
    // Released before the pointer is cleared. This happens ahead of the tests for an empty draw or
    // a lost device, so the bindings end up the same whether or not anything is drawn.
    if (m_state.indices) {
        m_state.indices->BindRelease();
        m_state.indices = nullptr;
    }
    if (PrimitiveCount == 0 || NumVertices == 0 || IsLost())
        return D3D_OK;
    const uint64_t indexCount = VertexCount(PrimitiveType, PrimitiveCount);
    const UINT indexSize = IndexDataFormat == D3DFMT_INDEX32 ? 4 : 2;
    // Indices count from the start of the caller's array, so the vertices below MinVertexIndex are
    // copied too: a minimum of 4 with 10 vertices copies 14. Leaving them out would shift every
    // index.
    const uint64_t vertexBytes = (static_cast<uint64_t>(MinVertexIndex) + NumVertices) * VertexStreamZeroStride;
    if (vertexBytes > 0x40000000ull || indexCount * indexSize > 0x40000000ull)
        return D3DERR_INVALIDCALL;
    const UINT vertexOffset = UpAppend(m_glUpBuffer, m_uUpSize, m_uUpOffset, pVertexStreamZeroData,
                                       static_cast<UINT>(vertexBytes), VertexStreamZeroStride);
    // Aligned to the index size, because OpenGL expects the byte offset of the indices to be a
    // multiple of their type.
    const UINT indexOffset = UpAppend(m_glUpIndexBuffer, m_uUpIndexSize, m_uUpIndexOffset, pIndexData,
                                      static_cast<UINT>(indexCount * indexSize), indexSize);
    if (!PrepareDraw(PrimitiveType, true, m_glUpBuffer, 0, VertexStreamZeroStride, m_glUpIndexBuffer))
        return D3DERR_INVALIDCALL;
    CountDrawn(PrimitiveCount, NumVertices);
    // The two copies are addressed differently: the indices by byte offset, the vertices through
    // the base vertex, which is added to each index. Vertex data at byte 480 with a stride of 24
    // gives a base of 20, so index 3 reads vertex 23.
    glDrawRangeElementsBaseVertex(mode, MinVertexIndex, MinVertexIndex + NumVertices - 1,
                                  static_cast<GLsizei>(indexCount),
                                  indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                  reinterpret_cast<const void*>(static_cast<uintptr_t>(indexOffset)),
                                  static_cast<GLint>(vertexOffset / VertexStreamZeroStride));
    return D3D_OK;
}

}  // namespace Vask::Gfx
