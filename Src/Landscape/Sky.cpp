/*
 * Builds a sky hemisphere from a script node and draws it around the camera. Load reads the
 * settings, has BuildDome fill vertex and index arrays in memory, then allocates the layers and
 * bodies and loads their textures. The render buffer is made from those arrays by CreateBuffer
 * during Draw and kept until the next BuildDome or Release. Draw sets the shared device state,
 * then runs DrawLayers, DrawBodies and DrawLayers again, so back layers, bodies and front layers
 * blend in that order with depth writes off.
 */
#include "Landscape/Sky.h"

#include "Base/Log.h"
#include "Core/VScript.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Texture.h"
#include "World/Camera.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// A value taken as a number whatever its type.
float NumberOf(const VScriptValue& value)
{
    return value.type == VSCRIPT_FLOAT ? value.GetFloat() : static_cast<float>(value.GetInt());
}

// Looks up a key that must exist. Callers dereference the result without a check, so they rely on
// FatalError not returning.
const VScriptAttribute* Required(const VScriptNode* node, const char* key)
{
    const VScriptAttribute* attribute = node->GetAttribute(key);
    if (!attribute)
        FatalError("Key %s not found in sky script", key);
    return attribute;
}

// Truncates a float, so 16.9 reads as 16. A key with no value gives 0, which for NumSegments then
// fails the range check in Load.
int32_t ReadInt(const VScriptNode* node, const char* key)
{
    const VScriptAttribute* attribute = Required(node, key);
    if (!attribute->MatchesSignature("i"))
        LogMessage("WARNING: Inproper key arguments for %s", key);
    const VScriptValue* value = attribute->GetValue(0);
    if (!value)
        return 0;
    return value->type == VSCRIPT_FLOAT ? static_cast<int32_t>(value->GetFloat()) : value->GetInt();
}

// A float; missing, the default, or fatal without one.
float ReadFloat(const VScriptNode* node, const char* key, const float* fallback)
{
    // The default stands in for a missing key only. A key present without a value reads as 0, so
    // an empty TextureTiling gives 0 and not 1.
    const VScriptAttribute* attribute = fallback ? node->GetAttribute(key) : Required(node, key);
    if (!attribute)
        return *fallback;
    if (!attribute->MatchesSignature("f"))
        LogMessage("WARNING: Inproper key arguments for %s", key);
    const VScriptValue* value = attribute->GetValue(0);
    return value ? NumberOf(*value) : 0.0f;
}

// Three floats (alpha 1) or four; missing, the default, or fatal without one.
SkyColor ReadColour(const VScriptNode* node, const char* key, const SkyColor* fallback)
{
    const VScriptAttribute* attribute = node->GetAttribute(key);
    if (!attribute) {
        if (!fallback)
            FatalError("'%s' not found in sky script", key);
        return *fallback;
    }
    if (!attribute->MatchesSignature("fff") && !attribute->MatchesSignature("ffff"))
        LogMessage("WARNING: Inproper key arguments for %s", key);
    // Numbers the script leaves out keep these starting values, so a lone 0.5 gives {0.5, 0, 0, 1}
    // after the warning.
    float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int32_t i = 0; i < 4 && i < attribute->valueCount; ++i)
        c[i] = NumberOf(attribute->values[i]);
    return SkyColor{c[0], c[1], c[2], c[3]};
}

// The text of an optional key; a value of another type is reported with the
// name given.
const char* ReadText(const VScriptNode* node, const char* key, const char* reportName)
{
    const VScriptAttribute* attribute = node->GetAttribute(key);
    if (!attribute)
        return nullptr;
    const VScriptValue* value = attribute->GetValue(0);
    // The count is tested first, so the value is dereferenced here only when there is exactly one.
    // The returned pointer is into the value's own string and lives no longer than it.
    if (attribute->valueCount != 1 || !value->IsText()) {
        LogMessage("WARNING: Inproper key arguments for %s", reportName);
        return value && value->IsText() ? value->text.c_str() : nullptr;
    }
    return value->text.c_str();
}

// Truncates, so 0.5 gives 127. Clamping comes before the cast because an oversized float has no
// defined integer value; NaN fails the first comparison and gives 0.
uint8_t ChannelByte(float c)
{
    const float v = c * 255.0f;
    return static_cast<uint8_t>(v > 0.0f ? (v < 255.0f ? static_cast<int32_t>(v) : 255) : 0);
}

// Alpha takes the top byte, then red, green and blue, as Direct3D expects of a vertex colour: {1,
// 0.5, 0, 1} becomes 0xFFFF7F00.
uint32_t PackColour(const SkyColor& c)
{
    return (static_cast<uint32_t>(ChannelByte(c.a)) << 24) | (static_cast<uint32_t>(ChannelByte(c.r)) << 16) |
           (static_cast<uint32_t>(ChannelByte(c.g)) << 8) | ChannelByte(c.b);
}

Texture* LoadSkyTexture(const char* name)
{
    RenderServer* server = GetRenderServer();
    return server && name ? server->LoadTexture(name) : nullptr;
}

// Replaces layers or bodies with count new ones (none for 0 or less),
// releasing the textures of the old.
template <typename Item>
void Reallocate(std::unique_ptr<Item[]>& items, int32_t& n, int32_t count)
{
    // Layers and bodies hold bare texture pointers with no destructor to release them, so the
    // references must go before the array does.
    for (int32_t i = 0; i < n; ++i)
        if (items[i].texture)
            items[i].texture->Release();
    items = count > 0 ? std::make_unique<Item[]>(static_cast<size_t>(count)) : nullptr;
    n = count > 0 ? count : 0;
}

// Loads the texture of one layer or body, releasing the one it had; false
// when the index is out of range or the texture did not load.
template <typename Item>
bool ReplaceTexture(Item* items, int32_t n, int32_t index, const char* name)
{
    if (index < 0 || index >= n)
        return false;
    // The old texture goes whatever the load does: after a failed load or a null name the slot is
    // null.
    if (items[index].texture)
        items[index].texture->Release();
    items[index].texture = LoadSkyTexture(name);
    return items[index].texture != nullptr;
}

}  // namespace

int32_t SkyBlendingOfName(const char* name)
{
    if (name && strcasecmp(name, "BLEND_ADD") == 0)
        return 1;
    if (name && strcasecmp(name, "BLEND_ALPHA") == 0)
        return 2;
    return 0;
}

// Returns false with the sky unchanged when the node or its classID is missing. Otherwise the old
// dome, layers and bodies are replaced, while fog and far distance keep what their setters gave.
bool Sky::Load(const VScriptNode* script)
{
    const VScriptAttribute* classId = script ? script->GetAttribute("classID") : nullptr;
    if (!classId) {
        LogMessage("WARNING: ClassID not specified for sky");
        return false;
    }
    const VScriptValue* kind = classId->GetValue(0);
    if (classId->valueCount != 1 || !kind->IsText())
        LogMessage("WARNING: Inproper key arguments for %s", "Sky::classID");
    if (kind && kind->IsText() && strcasecmp(kind->text.c_str(), "SKYBOX") == 0)
        FatalError("Skybox not implemented yet!");

    const int32_t segments = ReadInt(script, "NumSegments");
    if (segments < 8 || segments > 64)
        FatalError("Invalid NumSegments in sky script, mustbe in range(8..64)");
    const float radius = ReadFloat(script, "Radius", nullptr);
    if (!(radius > 0.0f))
        FatalError("Invalid Radius in sky script, mustbe > 0.0f");
    static const float ZERO = 0.0f;
    static const float ONE = 1.0f;
    const float startHeight = ReadFloat(script, "StartHeight", &ZERO);
    const float tiling = ReadFloat(script, "TextureTiling", &ONE);
    const SkyColor start = ReadColour(script, "StartColor", nullptr);
    const SkyColor end = ReadColour(script, "EndColor", nullptr);
    static const SkyColor UNIT{1.0f, 1.0f, 1.0f, 1.0f};
    static const SkyColor NONE{0.0f, 0.0f, 0.0f, 0.0f};
    // Scale and Position borrow the colour reader: r, g and b carry x, y and z, and the fourth
    // number is unused. Position goes into the translation row after the scale is set, so it is
    // not scaled itself.
    const SkyColor scale = ReadColour(script, "Scale", &UNIT);
    const SkyColor position = ReadColour(script, "Position", &NONE);
    Matrix matrix;
    matrix.SetScale(scale.r, scale.g, scale.b);
    matrix.m[12] = position.r;
    matrix.m[13] = position.g;
    matrix.m[14] = position.b;
    BuildDome(segments, radius, startHeight, tiling, start, end, matrix, 0);

    VScriptIterator it;
    // The array must be sized before the loop, because SetLayerTexture refuses an index outside
    // it.
    AllocLayers(script->CountChildren("layer"));
    int32_t i = 0;
    for (const VScriptNode* node = script->FindFirstChild("layer", it); node && i < m_nLayers;
         node = script->FindNextChild(it), ++i) {
        if (const char* texture = ReadText(node, "texture", "Sky->Layer->Texture"))
            SetLayerTexture(i, texture);
        if (const VScriptAttribute* before = node->GetAttribute("beforeBody")) {
            if (!before->MatchesSignature("b"))
                LogMessage("WARNING: Inproper key arguments for %s", "Sky->Layer->BeforeBody");
            m_pLayers[i].beforeBodies = before->GetValue(0) && before->GetValue(0)->word != 0 ? 1 : 0;
        }
        if (const char* blending = ReadText(node, "blending", "Sky->Layer->Blending"))
            m_pLayers[i].blending = SkyBlendingOfName(blending);
    }
    AllocBodies(script->CountChildren("body"));
    i = 0;
    for (const VScriptNode* node = script->FindFirstChild("body", it); node && i < m_nBodies;
         node = script->FindNextChild(it), ++i) {
        SkyBody& body = m_pBodies[i];
        const SkyColor at = ReadColour(node, "Position", &NONE);
        body.position = Vec3{at.r, at.g, at.b};
        static const float RADIUS = 100.0f;
        body.radius = ReadFloat(node, "Radius", &RADIUS);
        if (const char* texture = ReadText(node, "texture", "Sky->Body->Texture"))
            SetBodyTexture(i, texture);
        body.colour = PackColour(ReadColour(node, "Color", &UNIT));
    }
    return true;
}

// Places an apex vertex and then rings down to the horizon, joined by a fan at the top and quads
// below. The old arrays and render buffer go first, so a refused call returns 0 and leaves an
// empty dome.
int32_t Sky::BuildDome(int32_t segments, float radius, float startHeight, float textureTiling,
                       const SkyColor& startColour, const SkyColor& endColour, const Matrix& matrix,
                       int32_t bufferKind)
{
    m_pVertices.reset();
    m_pIndices.reset();
    m_nVertices = 0;
    m_nTriangles = 0;
    if (m_pDomeBuffer) {
        m_pDomeBuffer->Release();
        m_pDomeBuffer = nullptr;
    }
    // 8 segments give 3 rings, 25 vertices, 40 triangles and 120 indices. The script limit of 64
    // gives 31 rings and 1985 vertices, well within 16-bit indices. Below 4 segments no ring is
    // left.
    const int32_t n = segments / 2 - 1;
    if (segments < 3 || n < 1 || !(radius > 0.0f))
        return 0;
    m_iBufferKind = bufferKind;
    m_nVertices = 1 + segments * n;
    m_nTriangles = segments * (2 * n - 1);
    m_pVertices = std::make_unique_for_overwrite<SkyVertex[]>(static_cast<size_t>(m_nVertices));
    m_pIndices = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(m_nTriangles) * 3);

    // The last ring lies on the horizon whatever the segment count.
    const float ringStep = MATH_PI * 0.5f / static_cast<float>(n);
    const float azimuthStep = 2.0f * MATH_PI / static_cast<float>(segments);
    // startHeight lifts the apex alone; the rings stay where they are. The texture coordinates are
    // those of the ring formula at x = z = 0.
    m_pVertices[0] = SkyVertex{matrix.TransformPoint(Vec3{0.0f, radius + startHeight, 0.0f}), PackColour(startColour),
                               0.0f, 0.5f};
    for (int32_t i = 1; i <= n; ++i) {
        // The last ring takes the exact angle and, below, the exact end colour, so rounding cannot
        // shift the horizon.
        const float polar = i == n ? MATH_PI * 0.5f : static_cast<float>(i) * ringStep;
        const float t = static_cast<float>(i) / static_cast<float>(n);
        const SkyColor colour{startColour.r + (endColour.r - startColour.r) * t,
                              startColour.g + (endColour.g - startColour.g) * t,
                              startColour.b + (endColour.b - startColour.b) * t,
                              startColour.a + (endColour.a - startColour.a) * t};
        const uint32_t packed = i == n ? PackColour(endColour) : PackColour(colour);
        for (int32_t k = 0; k < segments; ++k) {
            const float azimuth = static_cast<float>(k) * azimuthStep;
            const Vec3 local{std::sin(polar) * std::cos(azimuth) * radius, std::cos(polar) * radius,
                             std::sin(polar) * std::sin(azimuth) * radius};
            const Vec3 p = matrix.TransformPoint(local);
            // Projects the texture straight down onto the dome. With radius 100, tiling 1 and an
            // identity matrix, x from -100 to 100 gives v from 0 to 1, and z gives u from -0.5 to
            // 0.5, which needs the wrap addressing set in Draw. The transformed point is used, so
            // Scale and Position affect the mapping too.
            m_pVertices[1 + (i - 1) * segments + k] =
                SkyVertex{p, packed, textureTiling * p.z / (2.0f * radius), textureTiling * p.x / (2.0f * radius) + 0.5f};
        }
    }
    int32_t w = 0;
    for (int32_t k = 1; k <= segments; ++k) {
        m_pIndices[w++] = 0;
        m_pIndices[w++] = static_cast<uint16_t>(k);
        m_pIndices[w++] = static_cast<uint16_t>(k < segments ? k + 1 : 1);
    }
    for (int32_t j = 0; j + 1 < n; ++j) {
        const int32_t b = 1 + j * segments;
        for (int32_t l = 0; l < segments; ++l) {
            // Closes the band at its last quad. With 8 segments, j = 0 and l = 7, the corners are
            // 8, 16, 9, 1, split into 8, 16, 9 and 8, 9, 1.
            const int32_t next = (l + 1) % segments;
            const uint16_t ring[4] = {static_cast<uint16_t>(b + l), static_cast<uint16_t>(b + segments + l),
                                      static_cast<uint16_t>(b + segments + next), static_cast<uint16_t>(b + next)};
            m_pIndices[w++] = ring[0];
            m_pIndices[w++] = ring[1];
            m_pIndices[w++] = ring[2];
            m_pIndices[w++] = ring[0];
            m_pIndices[w++] = ring[2];
            m_pIndices[w++] = ring[3];
        }
    }
    return w;
}

void Sky::AllocLayers(int32_t count)
{
    Reallocate(m_pLayers, m_nLayers, count);
}

void Sky::AllocBodies(int32_t count)
{
    Reallocate(m_pBodies, m_nBodies, count);
}

bool Sky::SetLayerTexture(int32_t index, const char* name)
{
    return ReplaceTexture(m_pLayers.get(), m_nLayers, index, name);
}

bool Sky::SetBodyTexture(int32_t index, const char* name)
{
    return ReplaceTexture(m_pBodies.get(), m_nBodies, index, name);
}

// Does nothing while a buffer exists, so Draw can call it each time; BuildDome clears the pointer
// to force a new one. After a failed creation the next Draw tries again.
void Sky::CreateBuffer(RenderServer* server)
{
    if (!server || m_nTriangles == 0 || m_pDomeBuffer)
        return;
    const uint32_t flags = m_iBufferKind == 0 ? (0x1 | 0x2 | 0x4 | 0x8) : 0;
    m_pDomeBuffer = NewRenderBuffer(flags, 2, m_nVertices, m_nTriangles * 3);
    if (!m_pDomeBuffer)
        return;
    m_pDomeBuffer->SetVertexArray(SOURCE_INTERLEAVED, m_pVertices.get());
    m_pDomeBuffer->SetIndexArray(m_pIndices.get());
    m_pDomeBuffer->m_iVertexCount = m_nVertices;
    m_pDomeBuffer->m_iIndexCount = m_nTriangles * 3;
    m_pDomeBuffer->m_iPrimitiveCount = m_nTriangles;
    m_pDomeBuffer->Upload();
}

// Draws the whole dome once per layer of the chosen group, in index order. The caller must have
// checked m_pDomeBuffer and enabled the two-component texture transform.
void Sky::DrawLayers(RenderServer* server, bool beforeBodies)
{
    IDirect3DDevice9* device = server->GetDevice();
    for (int32_t i = 0; i < m_nLayers; ++i) {
        const SkyLayer& layer = m_pLayers[i];
        if ((layer.beforeBodies != 0) != beforeBodies)
            continue;
        // Layers behind the bodies ignore their own operation and mix by vertex alpha: with the
        // default arguments, alpha 1 shows the texture and alpha 0 the gradient colour of the
        // dome.
        const DWORD op = beforeBodies ? static_cast<DWORD>(D3DTOP_BLENDDIFFUSEALPHA) : static_cast<DWORD>(layer.operation);
        device->SetTextureStageState(0, D3DTSS_COLOROP, op);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, static_cast<DWORD>(layer.argument1));
        device->SetTextureStageState(0, D3DTSS_COLORARG2, static_cast<DWORD>(layer.argument2));
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, op);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, static_cast<DWORD>(layer.argument1));
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, static_cast<DWORD>(layer.argument2));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, layer.blending != 0);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, layer.blending != 0);
        if (layer.blending != 0) {
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, layer.blending == 1 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA);
            device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            device->SetRenderState(D3DRS_ALPHAREF, 0);
        }
        Matrix transform = MATRIX_IDENTITY;
        transform.m[0] = layer.scale[0];
        transform.m[5] = layer.scale[1];
        // Direct3D extends two-component coordinates with a 1 in third place, so the offset
        // belongs in the third row, not the fourth. A u of 0.25 with scale 2 and offset 0.1
        // becomes 0.6.
        transform.m[8] = layer.offset[0];
        transform.m[9] = layer.offset[1];
        server->SetTransform(D3DTS_TEXTURE0, reinterpret_cast<const D3DMATRIX*>(transform.m));
        server->SetTexture(0, layer.texture);
        m_pDomeBuffer->Draw();
    }
}

// Adds the bodies' light to what is already drawn. Fog, view and texture transform are changed
// here and put back by Draw.
void Sky::DrawBodies(RenderServer* server, Camera* camera)
{
    IDirect3DDevice9* device = server->GetDevice();
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    server->SetTransform(D3DTS_VIEW, nullptr);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    for (int32_t i = 0; i < m_nBodies; ++i) {
        SkyBody& body = m_pBodies[i];
        // The corners are offset from the centre along view x and y, so the square faces the
        // screen however the camera turns. A view-space centre of (0, 0, 500) with radius 100
        // spans -100 to 100 on both axes.
        const Vec3 c = camera->m_View.TransformVector(body.position);
        const float r = body.radius;
        const Vec3 corners[4] = {{c.x - r, c.y + r, c.z}, {c.x + r, c.y + r, c.z}, {c.x + r, c.y - r, c.z},
                                 {c.x - r, c.y - r, c.z}};
        static constexpr float UV[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
        server->SetTexture(0, body.texture);
        if (!server->BeginPrimitive(D3DPT_TRIANGLEFAN, 4))
            continue;
        for (int32_t k = 0; k < 4; ++k) {
            body.corners[k] = SkyVertex{corners[k], body.colour, UV[k][0], UV[k][1]};
            server->AddVertexV(&corners[k], body.colour, UV[k][0], UV[k][1]);
        }
        server->EndPrimitive(4);
    }
}

// Without dome vertices nothing is drawn, not even bodies. If just the render buffer could not be
// made, the bodies are still drawn.
void Sky::Draw(RenderServer* server, Camera* camera)
{
    IDirect3DDevice9* device = server ? server->GetDevice() : nullptr;
    if (m_nVertices == 0 || !device || !camera)
        return;
    server->SetVertexShader(nullptr);
    server->SetPixelShader(nullptr);
    server->SetZWrite(false);
    const float far = camera->m_fFar;
    // A far distance of 0 keeps the camera's own. Otherwise the camera is altered for this call,
    // so a dome past its far plane is not clipped, and restored from far at the end.
    if (m_fFarDistance != 0.0f && m_fFarDistance != far) {
        camera->m_fFar = m_fFarDistance;
        camera->UpdateProjection();
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    }
    // Called twice, since DrawBodies turns fog off. Direct3D takes fog distances as float bits in
    // a DWORD, hence the copy: 1.0f is passed as 0x3F800000, not as 1.
    auto setFog = [&] {
        device->SetRenderState(D3DRS_FOGENABLE, m_bFog);
        if (m_bFog) {
            DWORD start;
            DWORD end;
            std::memcpy(&start, &m_fFogStart, 4);
            std::memcpy(&end, &m_fFogEnd, 4);
            device->SetRenderState(D3DRS_FOGSTART, start);
            device->SetRenderState(D3DRS_FOGEND, end);
        }
    };
    setFog();
    CreateBuffer(server);
    server->SetTransform(D3DTS_WORLD, nullptr);
    Matrix view = camera->m_View;
    // Without its translation the view only turns the dome, which stays centred on the camera.
    view.m[12] = view.m[13] = view.m[14] = 0.0f;
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(view.m));
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    if (m_pDomeBuffer)
        DrawLayers(server, true);
    if (m_nBodies > 0) {
        DrawBodies(server, camera);
        // DrawBodies left its own view, texture transform and fog state; the second layer pass
        // needs those of the first.
        server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(view.m));
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
        setFog();
    }
    if (m_pDomeBuffer)
        DrawLayers(server, false);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    if (camera->m_fFar != far) {
        camera->m_fFar = far;
        camera->UpdateProjection();
        server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    }
    server->SetZWrite(true);
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

// Can be called repeatedly, as the destructor may do after an explicit call, because each pointer
// is cleared once released.
void Sky::Release()
{
    if (m_pDomeBuffer) {
        m_pDomeBuffer->Release();
        m_pDomeBuffer = nullptr;
    }
    AllocLayers(0);
    AllocBodies(0);
    m_pVertices.reset();
    m_pIndices.reset();
    m_nVertices = 0;
    m_nTriangles = 0;
}

}  // namespace Vask
