// The decal pass of a view: the static decals of the managers the scene
// submission and the terrain pass collected fade by their times, die when
// they have faded, and each manager's survivors are streamed into the
// world's decal scratch and drawn in one call, with the fixed-function
// pipeline, a little nearer than the surface they lie on. The decals on
// skinned models the submission admitted are drawn before them, each
// manager in one call through the decal shaders, bent by its model's
// current bones.
#include "TerrainWorld/DecalPass.h"

#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/WorldFrame.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Base/Log.h"
#include "MeshSystem/ModelInstance.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/Shader.h"
#include "World/Camera.h"
#include "World/ModelNode.h"

#include <algorithm>
#include <cstring>

namespace Vask {

ConVar r_decalbias("r_decalbias", 1.005f);

namespace {

// Position, colour, one texture coordinate: 24 bytes.
constexpr int32_t DECAL_VERTEX_FORMAT = 2;
// The first frames of a new world keep moving a restored decal's start.
constexpr uint32_t DECAL_PENDING_FRAMES = 3;
// A skinned decal's vertex: position, texture coordinate, bone entries and
// shade, two weights: 32 bytes.
constexpr int32_t SKINNED_DECAL_VERTEX_FORMAT = 22;
// Skinned decals are drawn up to 130 units from the camera, fading out
// over the last 10.
constexpr float SKINNED_DECAL_REACH_SQ = 16900.0f;
constexpr float SKINNED_DECAL_FADE_SQ = 1600.0f;

// The projection with its near distance moved out by the bias: depths come
// a little towards the viewer.
Matrix BiasedProjection(const Matrix& projection, float nearDistance, float farDistance)
{
    Matrix biased = projection;
    const float n = nearDistance * r_decalbias.GetFloat();
    const float range = farDistance - n;
    if (range > 0.0f) {
        biased.m[10] = farDistance / range;
        biased.m[14] = -n * farDistance / range;
    }
    return biased;
}

}  // namespace

void DecalPass::RenderDecals(float time, Camera* camera)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    RenderServer* server = GetRenderServer();
    if ((f.staticDecals.Count() == 0 && f.skinnedDecals.Count() == 0) || !server || !camera)
        return;
    if (!m_pDrawVertices) {
        m_pDrawVertices = std::make_unique<DecalDrawVertex[]>(DECAL_DRAW_MAX_VERTICES);
        m_pDrawIndices = std::make_unique<uint16_t[]>(DECAL_DRAW_MAX_INDICES);
    }
    IDirect3DDevice9* device = server->GetDevice();
    VertexFormat* format = server->FindVertexFormat(DECAL_VERTEX_FORMAT);
    if (!format)
        return;
    RefreshCamera(camera);
    Matrix projection = BiasedProjection(camera->m_Projection, camera->m_fNear, camera->m_fFar);
    if ((static_cast<uint32_t>(f.viewMask) & VIEW_OBLIQUE_CLIP) && f.viewMask != VIEW_MAIN) {
        Matrix clipped;
        projection.Multiply(clipped, f.obliqueClip);
        projection = clipped;
    }

    server->SetZWrite(false);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    device->SetRenderState(D3DRS_ALPHAREF, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    if (f.skinnedDecals.Count() > 0)
        DrawSkinnedDecals(camera, projection);

    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(projection.m));
    server->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(camera->m_View.m));
    // Through the server, whose cache would otherwise still name the
    // shaders bound before and skip binding them again.
    server->SetPixelShader(nullptr);
    server->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    server->SetVertexFormat(format);
    SetStageTextureTimesDiffuse(device);

    const Matrix* transform = nullptr;
    bool first = true;
    for (int32_t i = 0; i < f.staticDecals.Count(); ++i) {
        DecalManager* manager = f.staticDecals[i];
        // A skinned decal's manager draws with its model's bones.
        if (manager->ownerKind == SKINNED_DECAL_TAG)
            continue;
        if (first || manager->Transform != transform) {
            transform = manager->Transform;
            server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>((transform ? *transform : MATRIX_IDENTITY).m));
            first = false;
        }
        server->SetTexture(0, manager->texture);
        DrawDecalManager(server, time, manager);
    }

    server->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(MATRIX_IDENTITY.m));
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(camera->m_Projection.m));
    server->SetZWrite(true);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
}

int32_t DecalPass::DrawDecalManager(RenderServer* server, float time, DecalManager* manager)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    if (manager->NumFaces == 0 || manager->NumVertices == 0) {
        manager->Release();
        return 0;
    }
    if (3 * static_cast<int32_t>(manager->NumFaces) > DECAL_DRAW_MAX_INDICES ||
        static_cast<int32_t>(manager->NumVertices) > DECAL_DRAW_MAX_VERTICES) {
        LogMessage("WARNING: Maximum number of render decals for manager. Not implemented");
        manager->Release();
        return 0;
    }
    DecalDrawVertex* vertices = m_pDrawVertices.get();
    uint16_t* indices = m_pDrawIndices.get();
    int32_t vertexCount = 0;
    int32_t faceCount = 0;
    for (Decal* record = manager->StartDecal; record;) {
        Decal* next = record->next;
        auto* decal = static_cast<StaticDecal*>(record);
        uint32_t colour = 0xFFFFFFFFu;
        if (decal->flags & DECAL_TIMED) {
            if (decal->flags & DECAL_RESTORED) {
                decal->start = time;
                if (f.frameStamp > DECAL_PENDING_FRAMES)
                    decal->flags &= ~DECAL_RESTORED;
            }
            const float age = time - decal->start;
            float e = decal->lifetime > 0.0f ? 1.0f - age / decal->lifetime
                      : decal->lifetime < 0.0f ? age / -decal->lifetime
                                               : 0.0f;
            e = std::clamp(e, 0.0f, 1.0f);
            const uint32_t alpha = static_cast<uint32_t>(e * 255.0f);
            if (alpha == 0) {
                manager->RemoveDecal(decal);
                record = next;
                continue;
            }
            colour = (colour & 0x00FFFFFFu) | (alpha << 24);
        }
        // The totals come from saved games too: what does not fit the
        // scratch stops the walk, and faces naming a vertex beyond their
        // decal's own are left out.
        const DecalBuffer& buffer = decal->buffer;
        const int32_t nv = buffer.vertexCount;
        const int32_t nf = buffer.faceCount;
        if (nv < 0 || nf < 0 || vertexCount + nv > DECAL_DRAW_MAX_VERTICES ||
            3 * (faceCount + nf) > DECAL_DRAW_MAX_INDICES || (nv > 0 && !buffer.vertices) || (nf > 0 && !buffer.indices))
            break;
        for (int32_t v = 0; v < nv; ++v) {
            const DecalVertex& in = buffer.vertices[v];
            vertices[vertexCount + v] = DecalDrawVertex{in.x, in.y, in.z, colour, in.u, in.v};
        }
        for (int32_t t = 0; t < nf; ++t) {
            const uint16_t* face = &buffer.indices[3 * t];
            if (face[0] >= nv || face[1] >= nv || face[2] >= nv)
                continue;
            for (int32_t k = 0; k < 3; ++k)
                indices[3 * faceCount + k] = static_cast<uint16_t>(face[k] + vertexCount);
            ++faceCount;
        }
        vertexCount += nv;
        record = next;
    }
    if (faceCount > 0) {
        server->GetDevice()->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(vertexCount),
                                                    static_cast<UINT>(faceCount), indices, D3DFMT_INDEX16, vertices,
                                                    sizeof(DecalDrawVertex));
        // The draw leaves the device without an index buffer and stream 0:
        // the server's bindings follow, so that the next indexed draw of a
        // buffer bound before binds it again rather than finding it cached.
        server->SetIndices(nullptr);
        server->SetStreamSource(0, nullptr, 0, 0);
    }
    if (!manager->StartDecal)
        manager->Release();
    return faceCount;
}

void DecalPass::AdmitSkinnedDecalManager(GrowArray<DecalManager*>& list, DecalManager* manager, bool* distanceKnown,
                                         float* distanceSq, ModelNode* node, float time, const Vec3& eye,
                                         float lodFactor)
{
    if (list.Count() >= FRAME_MAX_SKINNED_DECALS)
        return;
    if (!*distanceKnown) {
        const Vec3 at = node->GetWorldMatrix().GetTranslation();
        *distanceSq = DistanceSq(at, eye) * (lodFactor > 0.0f ? lodFactor : 1.0f);
        *distanceKnown = true;
    }
    SkinnedDecal* decal = SkinnedDecalOf(manager);
    if (*distanceSq < SKINNED_DECAL_REACH_SQ) {
        decal->lastSeen = time;
        decal->alpha = std::min((SKINNED_DECAL_REACH_SQ - *distanceSq) / SKINNED_DECAL_FADE_SQ, 1.0f);
        list.Add(manager);
    } else if ((decal->flags & DECAL_TIMED) && time > std::max(decal->lastSeen, decal->start) + decal->lifetime) {
        manager->Release();
    }
}

void DecalPass::DrawSkinnedDecals(Camera* camera, const Matrix& projection)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    RenderServer* server = GetRenderServer();
    if (m_bDecalShadersMissing || !m_opDecalPixelShader || !m_opDecalVertexShader)
        return;
    VertexFormat* format = server->FindVertexFormat(SKINNED_DECAL_VERTEX_FORMAT);
    if (!format)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    server->SetPixelShader(m_opDecalPixelShader);
    server->SetVertexShader(m_opDecalVertexShader);
    server->SetVertexFormat(format);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);

    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, projection);
    const uint16_t matrixRegister = m_opDecalVertexShader->GetRegister(VSREG_WORLD_VIEW_PROJECTION);
    const uint16_t paletteRegister = m_opDecalVertexShader->GetRegister(VSREG_BONES_PALETTE);
    const uint16_t colourRegister = m_opDecalPixelShader->GetRegister(0);
    float* rows = m_afDecalPalette;
    const Matrix* transform = nullptr;
    bool first = true;
    for (int32_t i = 0; i < f.skinnedDecals.Count(); ++i) {
        DecalManager* manager = f.skinnedDecals[i];
        SkinnedDecal* decal = SkinnedDecalOf(manager);
        if (manager->NumFaces == 0 || manager->NumVertices == 0) {
            manager->Release();
            continue;
        }
        if (manager->NumFaces > SKINNED_DECAL_MAX_FACES || manager->NumVertices > SKINNED_DECAL_MAX_VERTICES ||
            decal->faceCount < manager->NumFaces || decal->vertexCount < manager->NumVertices) {
            LogMessage("WARNING: Maximum number of render skinned decals for manager..");
            continue;
        }
        // The palette names bones of the model's skeleton: one that is not
        // there (a damaged save, another model) leaves the decal undrawn.
        auto* node = static_cast<ModelNode*>(decal->node);
        const SkeletonContext* context = nullptr;
        if (node)
            for (int32_t k = 0; k < node->m_Model.GetContextCount(); ++k)
                if (node->m_Model.GetContext(k).m_iMeshIndex == decal->meshIndex) {
                    context = &node->m_Model.GetContext(k);
                    break;
                }
        if (!context || !context->m_pBoneMatrices || !context->m_pSkeleton || decal->boneCount < 1 ||
            decal->boneCount > SKINNED_DECAL_MAX_BONES)
            continue;
        const int32_t boneCount = context->m_pSkeleton->GetBoneCount();
        bool whole = true;
        for (int32_t b = 0; b < decal->boneCount && whole; ++b)
            whole = decal->bones[b] < boneCount;
        if (!whole)
            continue;

        if (first || manager->Transform != transform) {
            transform = manager->Transform;
            Matrix wvp;
            (transform ? *transform : MATRIX_IDENTITY).Multiply(wvp, viewProjection);
            wvp.Transpose();
            device->SetVertexShaderConstantF(matrixRegister, wvp.m, 4);
            first = false;
        }
        for (int32_t b = 0; b < decal->boneCount; ++b) {
            const float* m = context->m_pBoneMatrices[decal->bones[b]].m;
            float* out = rows + 12 * b;
            for (int32_t column = 0; column < 3; ++column) {
                out[4 * column + 0] = m[column];
                out[4 * column + 1] = m[4 + column];
                out[4 * column + 2] = m[8 + column];
                out[4 * column + 3] = m[12 + column];
            }
        }
        device->SetVertexShaderConstantF(paletteRegister, rows, static_cast<UINT>(3 * decal->boneCount));
        if (colourRegister != SHADER_NO_REGISTER) {
            const float colour[4] = {1.0f, 1.0f, 1.0f, decal->alpha};
            device->SetPixelShaderConstantF(colourRegister, colour, 1);
        }
        server->SetTexture(0, manager->texture);
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(manager->NumVertices),
                                       static_cast<UINT>(manager->NumFaces), decal->faces, D3DFMT_INDEX16,
                                       decal->vertices, sizeof(SkinnedDecalVertex));
        server->SetIndices(nullptr);
        server->SetStreamSource(0, nullptr, 0, 0);
    }
    server->SetPixelShader(nullptr);
    server->SetVertexShader(nullptr);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}

}  // namespace Vask
