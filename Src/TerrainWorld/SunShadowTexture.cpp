// The sun's shadow texture of a main view: a square ahead of the camera,
// seen from the sun by an orthographic camera snapped to whole texels, into
// which the brushes that cast the sun's shadow and the vegetation darken
// the colour by the shadow intensity. The ground under the square samples
// it through the texture matrix; the post effects reuse the target later in
// the frame.
#include "TerrainWorld/SunShadowTexture.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "TerrainWorld/WorldFrame.h"
#include "TerrainWorld/WorldRecords.h"

#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderParams.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cmath>

namespace Vask {

ConVar r_shadowmapboxf("r_shadowmapboxf", 1.0f);
// The bias of the receivers of the model nodes' marks, copied to the world
// when the marks are drawn.
ConVar r_shadowrecievebias("r_shadowrecievebias", 0.7f);
// Two marks drawn into the texture under the casters: a frame just inside
// the border and a dot at the centre.
ConVar r_visusm("r_visusm", false);

namespace {

constexpr D3DFORMAT FORMAT_A8R8G8B8 = static_cast<D3DFORMAT>(21);
constexpr D3DFORMAT FORMAT_D16 = static_cast<D3DFORMAT>(80);
struct BlendVertex {
    float x, y, z;
    uint32_t colour;
};

constexpr BlendVertex SHADOW_BLEND_VERTICES[12] = {
    {-1.0f, -1.0f, 0.0f, 0x00FFFFFF},   {1.0f, -1.0f, 0.0f, 0x00FFFFFF},  {-0.9f, -0.9f, 0.0f, 0xFFFFFFFF},
    {0.9f, -0.9f, 0.0f, 0xFFFFFFFF},    {1.0f, 1.0f, 0.0f, 0x00FFFFFF},   {0.9f, 0.9f, 0.0f, 0xFFFFFFFF},
    {-1.0f, 1.0f, 0.0f, 0x00FFFFFF},    {-0.9f, 0.9f, 0.0f, 0xFFFFFFFF},  {-0.99f, -0.99f, 0.0f, 0x00FFFFFF},
    {0.99f, -0.99f, 0.0f, 0x00FFFFFF},  {0.99f, 0.99f, 0.0f, 0x00FFFFFF}, {-0.99f, 0.99f, 0.0f, 0x00FFFFFF},
};

constexpr uint16_t SHADOW_BLEND_INDICES[48] = {0, 2, 1, 1, 2, 3, 1, 3, 4, 4,  3,  5, 4, 5,  6,  5,
                                               7, 6, 6, 7, 2, 2, 0, 6, 0, 8,  1,  1, 8, 9,  1,  9,
                                               4, 4, 9, 10, 4, 10, 6, 10, 11, 6, 6, 11, 8, 8, 0, 6};

// The square's centre ahead of the camera and below it; the sun camera's
// distance behind it and its depth range.
constexpr float SUN_SHADOW_AHEAD = 165.0f;
constexpr float SUN_SHADOW_BELOW = 10.0f;
constexpr float SUN_SHADOW_BACK = 1420.0f;
constexpr float SUN_SHADOW_NEAR = 220.0f;
constexpr float SUN_SHADOW_FAR = 2020.0f;
constexpr float SUN_SHADOW_FOV = MATH_PI / 3.0f;
constexpr float SUN_SHADOW_HALF_BOX = 190.0f;
constexpr uint32_t SUN_SHADOW_CLEAR = 0xFFFFFFFF;
constexpr uint32_t SUN_SHADOW_MARK_FRAME = 0xFF0000FF;
constexpr uint32_t SUN_SHADOW_MARK_CENTRE = 0xFFFFFF00;
constexpr uint32_t SUN_SHADOW_WRITE_RGB[] = {
    D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE, 0};
constexpr uint32_t SUN_SHADOW_WRITE_RED[] = {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED, 0};

// Whether some of the box lies inside the orthographic view of the view x
// projection: false when all its corners lie beyond one side of it.
bool IsBoxInOrthographicView(const Matrix& viewProjection, const BoundingBox& box)
{
    int32_t outside[6] = {};
    for (int32_t c = 0; c < 8; ++c) {
        const Vec3 corner{(c & 1) ? box.max.x : box.min.x, (c & 2) ? box.max.y : box.min.y,
                          (c & 4) ? box.max.z : box.min.z};
        const Vec3 p = viewProjection.TransformPoint(corner);
        outside[0] += p.x < -1.0f;
        outside[1] += p.x > 1.0f;
        outside[2] += p.y < -1.0f;
        outside[3] += p.y > 1.0f;
        outside[4] += p.z < 0.0f;
        outside[5] += p.z > 1.0f;
    }
    return std::none_of(outside, outside + 6, [](int32_t n) { return n == 8; });
}

}  // namespace

void SunShadowPass::PlaceSunShadowCamera(Camera* camera, WorldFrame& f)
{
    RenderTarget* target = m_opShadowBlendTarget.Get();
    m_aSunShadowCasters.Reset();
    if (!r_detshadow.GetBool() || !camera || !target)
        return;
    for (Brush* brush : m_pHost->VisibleObjects().brushes)
        if ((brush->m_dwFlags & BRUSH_BOUNDED_SHADOW) && brush->GetLoadedModel())
            m_aSunShadowCasters.Add(brush);
    Vegetation* vegetation = m_pHost->LevelVegetation();
    if (m_aSunShadowCasters.Count() == 0 && !(vegetation && vegetation->HasShadowCasters()))
        return;

    // 1. The square's centre: ahead of the camera along its horizontal look,
    // a little below.
    RefreshCamera(camera);
    const Matrix& view = camera->m_View;
    const Vec3 look{view.m[2], view.m[6], view.m[10]};
    Vec3 centre = camera->m_vPosition + Vec3{look.x, 0.0f, look.z} * SUN_SHADOW_AHEAD;
    centre.y -= SUN_SHADOW_BELOW;

    // 2. The sun camera behind it, looking along the sunlight.
    const Vec3 d = Normalized(m_pHost->SunDirection());
    Camera& sun = m_SunCamera;
    sun.m_iProjectionKind = 0;
    sun.m_fFov = SUN_SHADOW_FOV;
    sun.m_fAspect = 1.0f;
    if (sun.m_fNear != SUN_SHADOW_NEAR || sun.m_fFar != SUN_SHADOW_FAR) {
        sun.m_fNear = SUN_SHADOW_NEAR;
        sun.m_fFar = SUN_SHADOW_FAR;
        sun.m_bProjectionDirty = 1;
    }
    sun.m_vPosition = centre - d * SUN_SHADOW_BACK;
    const Vec3 up = std::fabs(d.y) >= 0.99f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
    const Vec3 right = Normalized(up.Cross(d));
    sun.SetViewAxes(d, d.Cross(right));

    // 3. Snapped to whole texels, so that the shadows do not crawl as the
    // camera moves: the world's origin falls on a texel's corner. (The
    // square's centre lies on the sun camera's axis wherever it is, so it
    // cannot anchor the grid.)
    const int32_t size = target->GetWidth();
    const float texel = 2.0f / static_cast<float>(std::max(size - 2, 1));
    Matrix snapped = sun.m_View;
    const Matrix& projection = sun.m_Projection;
    if (projection.m[0] != 0.0f && projection.m[5] != 0.0f) {
        snapped.m[12] -= std::fmod(snapped.m[12] * projection.m[0], texel) / projection.m[0];
        snapped.m[13] -= std::fmod(snapped.m[13] * projection.m[5], texel) / projection.m[5];
    }
    sun.SetMatrices(snapped, projection, true);

    // 4-5. The texture matrix and the square's box.
    Matrix viewProjection;
    sun.m_View.Multiply(viewProjection, sun.m_Projection);
    Matrix bias{};
    bias.m[0] = 0.5f;
    bias.m[5] = -0.5f;
    bias.m[10] = 0.5f;
    bias.m[12] = 0.5f;
    bias.m[13] = 0.5f;
    bias.m[14] = 0.5f;
    bias.m[15] = 1.0f;
    viewProjection.Multiply(f.sunShadowMatrix, bias);
    m_SunViewProjection = viewProjection;
    const float half = SUN_SHADOW_HALF_BOX * r_shadowmapboxf.GetFloat();
    f.sunShadowBox = BoundingBox{centre - Vec3{half, half, half}, centre + Vec3{half, half, half}};

    // 6. The casters.
    RenderSunShadowCasters(target, &sun, f.sunShadowBox, f);
}

void SunShadowPass::RenderSunShadowCasters(RenderTarget* target, Camera* sun, const BoundingBox& box, WorldFrame& f)
{
    RenderServer* server = GetRenderServer();
    RenderManager* sceneManager = m_pHost->SceneRenderManager();
    if (!server || !sceneManager)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const bool depth = r_shadowrecieve.GetBool();

    // 1. The target, white.
    RenderTarget* previous = server->GetRenderTarget();
    server->SetRenderTarget(target, false);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | (depth ? D3DCLEAR_ZBUFFER : 0), SUN_SHADOW_CLEAR, 1.0f, 0);

    // 2. The border ring: the alpha fades towards the edge.
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    server->SetZWrite(false);
    server->SetZEnable(false);
    if (m_opShadowBlendQuad && m_opShadowBlendShader && m_opShadowBlendPixelShader) {
        server->SetVertexShader(m_opShadowBlendShader);
        server->SetPixelShader(m_opShadowBlendPixelShader);
        m_opShadowBlendQuad->Draw();
        server->SetVertexShader(nullptr);
        server->SetPixelShader(nullptr);
    }
    server->SetZWrite(depth);
    server->SetZEnable(depth);

    // 3. A one-texel border stays white.
    const DWORD size = static_cast<DWORD>(target->GetWidth());
    const D3DVIEWPORT9 inner{1, 1, size - 2, size - 2, 0.0f, 1.0f};
    device->SetViewport(&inner);
    if (r_visusm.GetBool()) {
        // The debug marks, plain colour over the texture, scaled to its size
        // from a 512-texel square.
        const LONG s = static_cast<LONG>(size);
        const auto at = [s](LONG texel) { return texel * s / 512; };
        const D3DRECT frame{at(2), at(2), at(510), at(510)};
        const D3DRECT centre{at(253), at(253), at(258), at(258)};
        device->Clear(1, &frame, D3DCLEAR_TARGET, SUN_SHADOW_MARK_FRAME, 1.0f, 0);
        device->Clear(1, &centre, D3DCLEAR_TARGET, SUN_SHADOW_MARK_CENTRE, 1.0f, 0);
    }

    // 4. The casters in the grey of the shadow intensity, colour only.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    const float s = m_pHost->Environment().shadowFactor;
    const uint32_t grey = static_cast<uint32_t>(std::clamp(s, 0.0f, 1.0f) * 255.0f);
    RenderManager& manager = *sceneManager;
    manager.Reset();
    manager.SetTransforms(&sun->m_View, &sun->m_Projection, &m_SunViewProjection);
    manager.SetForcedPass(SPECIAL_SHADOW_COLOR_BUFFER);
    manager.ambient[0] = manager.ambient[1] = manager.ambient[2] = s;
    manager.ambient[3] = 1.0f;
    manager.ambientPacked = 0xFF000000u | grey << 16 | grey << 8 | grey;
    manager.lights = nullptr;
    manager.stateList = SUN_SHADOW_WRITE_RGB;

    // 5. The brushes in the square and in the sun's view.
    RenderParams params;
    int32_t queued = 0;

    for (Brush* brush : m_aSunShadowCasters)
        if (BoxesTouch(brush->m_WorldBox, box) && IsBoxInOrthographicView(m_SunViewProjection, brush->m_WorldBox)) {
            manager.AddMeshPart(brush, &params, brush->m_pInverseNodes, 0);
            ++queued;
        }
    if (queued > 0) {
        manager.SortQueues(QUEUE_OPAQUE, SORT_PASS);
        manager.SortQueues(QUEUE_ALPHA_TEST, SORT_PASS_TEXTURE);
        manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    }
    // The casters stay listed for the debug view until the next frame.

    // 6. The vegetation's casters.
    bool vegetationDrawn = false;
    if (Vegetation* vegetation = m_pHost->LevelVegetation()) {
        device->SetRenderState(D3DRS_COLORWRITEENABLE, SUN_SHADOW_WRITE_RGB[1]);
        const float colour[4] = {s, s, s, 1.0f};
        vegetationDrawn = vegetation->DrawShadows(sun, &box, &m_SunViewProjection, colour);
    }

    // 7. The marks of the model nodes that receive the sun's shadow: their
    // silhouettes, where no caster lies nearer the sun, set the red channel
    // back to lit (the ambient's red), so that a receiver standing before a
    // caster's shadow is not darkened by it. Green and blue keep the
    // casters' shadow for the ground.
    if (depth) {
        m_fShadowReceiverBias = r_shadowrecievebias.GetFloat();
        manager.Reset();
        manager.SetTransforms(&sun->m_View, &sun->m_Projection, &m_SunViewProjection);
        manager.SetForcedPass(SPECIAL_SHADOW_COLOR_BUFFER_BIAS);
        manager.ambient[0] = 1.0f;
        manager.ambient[1] = manager.ambient[2] = s;
        manager.ambient[3] = 1.0f;
        manager.ambientPacked = 0xFFFF0000u | grey << 8 | grey;
        manager.lights = nullptr;
        manager.stateList = SUN_SHADOW_WRITE_RED;
        RenderParams markParams;
        int32_t marked = 0;
        for (NodeData* record : m_pHost->VisibleObjects().nodes) {
            Node* node = static_cast<Node*>(record->m_Entry.m_pOwner);
            if ((record->m_dwFlags & NODE_DATA_CULLED) || !node || node->m_iKind != NODE_KIND_MODEL ||
                node->IsHidden())
                continue;
            auto* model = static_cast<ModelNode*>(node);
            if (!(model->m_dwModelFlags & MODEL_NODE_STATE_01) || !model->m_Model.GetLoadedModel())
                continue;
            manager.AddMeshPart(&model->m_Model, &markParams, nullptr, 0);
            ++marked;
            for (ModelNode* child = model->GetFirstAttached(); child; child = child->GetNextAttached())
                if (!child->IsHidden() && (child->m_dwModelFlags & MODEL_NODE_MARKS_WITH_PARENT) &&
                    child->m_Model.GetLoadedModel()) {
                    manager.AddMeshPart(&child->m_Model, &markParams, nullptr, 0);
                    ++marked;
                }
        }
        if (marked > 0) {
            manager.SortQueues(QUEUE_OPAQUE, SORT_PASS);
            manager.SortQueues(QUEUE_ALPHA_TEST, SORT_PASS_TEXTURE);
            manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
        }
        f.sunShadowMarks = marked;
    }

    // 8. Back to the frame's states.
    server->SetZEnable(true);
    server->SetZWrite(true);
    manager.SetForcedPass(-1);
    manager.stateList = nullptr;
    manager.Reset();
    f.sunShadowDrawn = queued > 0 || vegetationDrawn;
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN |
                                                       D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    server->SetRenderTarget(previous, false);
}

SunShadowPass::SunShadowPass(SunShadowHost* host) : m_pHost(host) {}

SunShadowPass::~SunShadowPass()
{
    ReleaseResources();
    // Published storage goes with the pass.
    UnpublishVector4("ShadowBias", m_afShadowBias);
}

void SunShadowPass::PublishShaderParams()
{
    m_iSunLightColors = PublishVector4("SunLightColors", nullptr, "WARNING: Failed to find sunlightcolor handle");
    m_iSunDirection = PublishVector4("SunDirection", nullptr, "WARNING: Failed to initialize SunDirection shader handle");
    ResetShadowBias();
    PublishVector4("ShadowBias", m_afShadowBias, "WARNING: Failed to find ShadowBias handle");
}

void SunShadowPass::ResetShadowBias()
{
    m_afShadowBias[0] = 1.0f;
    m_afShadowBias[1] = m_afShadowBias[2] = m_afShadowBias[3] = 0.0f;
}

namespace {

// The global parameter (when there is one) reads its values from data,
// which holds that many vectors: one that asks for more is left alone.
void BindGlobalVectors(int32_t index, float* data, uint16_t vectors)
{
    if (index < 0)
        return;
    ShaderArrayParam& param = GlobalShaderParams.GetArray(index);
    if (param.count <= vectors)
        param.data = data;
}

}  // namespace

void SunShadowPass::BindShaderParams(const WorldFrame& frame)
{
    // The parameters only read what they are given.
    LevelEnvironment& env = const_cast<LevelEnvironment&>(m_pHost->Environment());
    const float s = env.shadowFactor;
    m_afShadowIntensity[0] = m_afShadowIntensity[1] = m_afShadowIntensity[2] = s;
    m_afShadowIntensity[3] = 1.0f;
    m_afRimSunLight[0] = frame.rimSunPower;
    m_afRimSunLight[1] = frame.rimSunFactor;
    BindGlobalVectors(m_iSunDirection, env.sunVector, 1);
    BindGlobalVectors(m_iSunLightColors, &env.sunDiffuse[0][0], 2);
    BindGlobalVectors(GlobalShaderParams.FindVector4("ShadowIntensity"), m_afShadowIntensity, 1);
    BindGlobalVectors(GlobalShaderParams.FindVector4("RimSunLight"), m_afRimSunLight, 1);
}

void SunShadowPass::MakeResources()
{
    if (!m_opShadowBlendTarget)
        m_opShadowBlendTarget = SharedRef<RenderTarget>::Adopt(
            CreateTarget(SHADOW_BLEND_SIZE, SHADOW_BLEND_SIZE, FORMAT_A8R8G8B8, FORMAT_D16, 0, 0));
    if (!m_opShadowBlendQuad)
        MakeShadowBlendQuad();
    if (!m_opShadowBlendShader)
        m_opShadowBlendShader = LoadVertexShader("vs:ShadowBlender.vsh");
    if (!m_opShadowBlendPixelShader)
        m_opShadowBlendPixelShader = LoadPixelShader("ps:ShadowColor.psh");
}

void SunShadowPass::ReleaseResources()
{
    if (m_opShadowBlendQuad)
        m_opShadowBlendQuad->Release();
    m_opShadowBlendQuad = nullptr;
    ReleaseShader(m_opShadowBlendShader);
    ReleaseShader(m_opShadowBlendPixelShader);
    m_opShadowBlendTarget.Reset();
}

bool SunShadowPass::MakeShadowBlendQuad()
{
    if (!GetRenderServer())
        return false;
    RenderableBuffer* buffer = NewRenderBuffer(0, 10, 12, 48);
    if (!buffer)
        return false;
    buffer->m_primitiveType = D3DPT_TRIANGLELIST;
    buffer->m_iPrimitiveCount = 16;
    // The ring is written from its tables when it is drawn first and again
    // whenever the device's dynamic pools were discarded (a lost device).
    buffer->SetVertexArray(SOURCE_INTERLEAVED, SHADOW_BLEND_VERTICES);
    buffer->SetIndexArray(SHADOW_BLEND_INDICES);
    m_opShadowBlendQuad = buffer;
    return true;
}

}  // namespace Vask
