/*
 * Builds and draws a sky box of five faces, with none at the bottom. Load reads the size and
 * placement, BuildFaces fills the vertex and index arrays and passes them to CreateBuffer for
 * upload, and SetFaceTexture then fills the texture slots. Draw binds the pool buffers directly
 * and issues three draws, one per texture, so the face table, the index order and the draw table
 * must agree.
 */
#include "Landscape/SkyDome.h"

#include "Base/Log.h"
#include "Core/VScript.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VertexPool.h"

namespace Vask {

namespace {

// Corners run lower left, lower right, upper left, upper right, which BuildFaces relies on for
// texture coordinates. Paired faces share a texture, one in each half: their v ranges stop 1/1024
// short of 0.5 on either side.
struct Face {
    int8_t corners[4][3];  // in half sizes
    float top;             // v of the upper edge
    float bottom;          // v of the lower edge
};

// Left, right, front (z +), back (z -) and top, in vertex order.
constexpr Face FACES[5] = {
    {{{-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}}, 0.0f, 0.4990234375f},
    {{{1, -1, 1}, {1, -1, -1}, {1, 1, 1}, {1, 1, -1}}, 0.5009765625f, 1.0009765625f},
    {{{-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}, {1, 1, 1}}, 0.0f, 0.4990234375f},
    {{{1, -1, -1}, {-1, -1, -1}, {1, 1, -1}, {-1, 1, -1}}, 0.5009765625f, 1.0009765625f},
    {{{-1, 1, 1}, {1, 1, 1}, {-1, 1, -1}, {1, 1, -1}}, 0.0f, 1.0f},
};

// The three draws: first index, triangles and texture slot.
struct FaceDraw {
    int32_t firstIndex;
    int32_t triangles;
    int32_t slot;
};
// Each face takes 6 indices, so left and right fill 0 to 11, front and back 12 to 23, and top 24
// to 29.
constexpr FaceDraw DRAWS[3] = {{0, 4, SKY_SLOT_LEFT_RIGHT}, {12, 4, SKY_SLOT_FRONT_BACK}, {24, 2, SKY_SLOT_TOP}};

}  // namespace

// Needs a render server, since building the faces also creates the buffer. On a second load, a
// face whose key is absent keeps its earlier texture.
bool SkyDome::Load(const VScriptNode* block)
{
    float size = 0.0f;
    if (!block || !block->GetFloat("size", size)) {
        LogMessage("WARNING: Size not defined for skybox");
        return false;
    }
    Matrix box = MATRIX_IDENTITY;
    float v[3];
    if (block->GetFloatArray("scale", v, 3))
        box.SetScale(v[0], v[1], v[2]);
    if (block->GetFloatArray("position", v, 3)) {
        box.m[12] = v[0];
        box.m[13] = v[1];
        box.m[14] = v[2];
    }
    BuildFaces(size, box);
    static const struct {
        const char* key;
        int32_t slot;
    } FACE_KEYS[] = {{"leftright_face", SKY_SLOT_LEFT_RIGHT},
                     {"frontback_face", SKY_SLOT_FRONT_BACK},
                     {"top_face", SKY_SLOT_TOP}};
    for (const auto& face : FACE_KEYS)
        if (const char* name = block->GetText(face.key))
            SetFaceTexture(face.slot, name);
    return true;
}

// The corners are multiplied by halfSize directly, so 100 with an identity matrix spans -100 to
// 100. The arrays are allocated once and overwritten by later calls; 20 vertices and 30 indices
// are written.
void SkyDome::BuildFaces(float halfSize, const Matrix& boxMatrix)
{
    if (!m_pPositions) {
        m_pPositions = std::make_unique_for_overwrite<Vec3[]>(SKY_DOME_VERTICES);
        m_pTexCoords = std::make_unique_for_overwrite<float[]>(2 * SKY_DOME_VERTICES);
        m_pIndices = std::make_unique_for_overwrite<uint16_t[]>(SKY_DOME_INDICES);
    }
    static constexpr uint16_t TRIANGLES[6] = {2, 1, 0, 2, 3, 1};
    for (int32_t f = 0; f < 5; ++f) {
        const Face& face = FACES[f];
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t v = 4 * f + c;
            const Vec3 corner{face.corners[c][0] * halfSize, face.corners[c][1] * halfSize,
                              face.corners[c][2] * halfSize};
            m_pPositions[v] = boxMatrix.TransformPoint(corner);
            m_pTexCoords[2 * v] = (c & 1) ? 1.0f : 0.0f;
            m_pTexCoords[2 * v + 1] = c < 2 ? face.bottom : face.top;
            m_adwColours[v] = 0xFFFFFFFF;
        }
        for (int32_t i = 0; i < 6; ++i)
            m_pIndices[6 * f + i] = static_cast<uint16_t>(TRIANGLES[i] + 4 * f);
    }
    CreateBuffer();
}

// Uploads the arrays BuildFaces has filled, so it must run after them. The old buffer is released
// before a new one is requested.
void SkyDome::CreateBuffer()
{
    if (!GetRenderServer())
        FatalError("SkyDome::CreateBuffers() -> Render server not found.");
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    // Static vertices and indices, in a new static pool when the others are
    // full.
    RenderableBuffer* buffer = NewRenderBuffer(0x1 | 0x2 | 0x4 | 0x8, 2, SKY_DOME_VERTICES, SKY_DOME_INDICES);
    if (!buffer || !buffer->m_pVertexRange || !buffer->m_pVertexRange->GetVertexPool()->IsStatic())
        FatalError("SkyDome::CreateBuffer() -> Error creating static vertex bubble.");
    if (!buffer->m_pIndexRange || !buffer->m_pIndexRange->GetIndexPool()->IsStatic())
        FatalError("SkyDome::CreateBuffer() -> Error creating static index bubble.");
    buffer->SetVertexArray(SOURCE_POSITION, m_pPositions.get());
    buffer->SetVertexArray(SOURCE_DIFFUSE, m_adwColours);
    buffer->SetVertexArray(SOURCE_UV0, m_pTexCoords.get());
    buffer->SetIndexArray(m_pIndices.get());
    buffer->m_iIndexCount = SKY_DOME_INDICES;
    buffer->m_iVertexCount = SKY_DOME_VERTICES;
    buffer->m_iPrimitiveCount = SKY_DOME_INDICES / 3;
    buffer->Upload();
    m_pBuffer = buffer;
}

bool SkyDome::SetFaceTexture(int32_t slot, const char* name)
{
    if (slot < 0 || slot >= 5)
        return false;
    if (m_apTextures[slot]) {
        m_apTextures[slot]->Release();
        m_apTextures[slot] = nullptr;
    }
    RenderServer* server = GetRenderServer();
    if (!server || !name)
        return false;
    uint32_t mipmaps = 0;
    // Option 2 is held at 0 for this load alone and then put back, so other textures load with the
    // setting they had.
    server->GetTextureOption(2, &mipmaps);
    server->SetTextureOption(2, 0);
    m_apTextures[slot] = server->LoadTexture(name);
    server->SetTextureOption(2, mipmaps);
    return m_apTextures[slot] != nullptr;
}

// Draws nothing until a buffer exists. Blending is not switched on here, so an alpha below 255
// fades the box only if the caller has enabled it.
void SkyDome::Draw(const Matrix& view, int32_t alpha)
{
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (!m_pBuffer || !device || !m_pBuffer->m_pVertexRange || !m_pBuffer->m_pIndexRange)
        return;
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    server->SetLighting(false);
    server->SetTransform(D3DTS_WORLD, nullptr);
    Matrix centred = view;
    // Removing the translation keeps the box around the camera, so it cannot be approached.
    centred.m[12] = centred.m[13] = centred.m[14] = 0.0f;
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(centred.m));
    // Clamping keeps filtering at a face's edge from picking up the opposite edge, which would
    // show as seams.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    VertexBuffer* vertices = m_pBuffer->m_pVertexRange;
    server->SetVertexFormat(m_pBuffer->m_pFormat);
    server->SetStreamSource(0, vertices->GetVertexPool()->GetBuffer(), 0, static_cast<uint32_t>(vertices->m_iStride));
    server->SetIndices(m_pBuffer->m_pIndexRange->GetIndexPool()->GetBuffer());
    if (alpha != 255) {
        // The fade travels in the top byte of the texture factor, so 128 gives 0x80FFFFFF. The
        // alpha argument is set back to diffuse after the draws.
        device->SetRenderState(D3DRS_TEXTUREFACTOR, (static_cast<uint32_t>(alpha) << 24) | 0xFFFFFFu);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }
    for (const FaceDraw& draw : DRAWS) {
        server->SetTexture(0, m_apTextures[draw.slot]);
        // The pools may hold other ranges, so the box's zero-based indices are shifted by its
        // first vertex and its index start: with a start of 300, the top face begins at 324.
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, vertices->m_iFirstVertex, 0, SKY_DOME_VERTICES,
                                     static_cast<UINT>(m_pBuffer->m_pIndexRange->m_iStart + draw.firstIndex),
                                     static_cast<UINT>(draw.triangles));
    }
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    if (alpha != 255)
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}

// Clearing m_pPositions also makes a later BuildFaces allocate its arrays again.
void SkyDome::Release()
{
    for (Texture*& texture : m_apTextures) {
        if (texture)
            texture->Release();
        texture = nullptr;
    }
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    m_pPositions.reset();
    m_pTexCoords.reset();
    m_pIndices.reset();
}

}  // namespace Vask
