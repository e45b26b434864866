// The render resources the world makes for its frame render: the water
// effect with its reflection target, the glow targets and shaders, the
// shadow-blend target and quad, the post-scene target, the depth-of-field
// shaders, and the post-effect settings behind World::SetPostEffect.
#include "TerrainWorld/TerrainWorld.h"

#include "Base/Log.h"
#include "Core/Clock.h"
#include "Core/RootServer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/Texture.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

constexpr D3DFORMAT FORMAT_A8R8G8B8 = static_cast<D3DFORMAT>(21);
constexpr D3DFORMAT FORMAT_D16 = static_cast<D3DFORMAT>(80);
constexpr uint32_t ID_GLOW1 = 0x474C5731;   // 'GLW1'
constexpr uint32_t ID_GLOW2 = 0x474C5732;   // 'GLW2'
constexpr uint32_t ID_POST_SCENE = 0x50535447;  // 'PSTG'
constexpr int32_t SHADOW_BLEND_SIZE = 512;
constexpr int32_t GLOW_SIZE = 256;

// A new render target, or null (with the target released) when it cannot
// be made.
RenderTarget* CreateTarget(int32_t width, int32_t height, D3DFORMAT colour, D3DFORMAT depth, uint32_t flags,
                           uint32_t id)
{
    if (!GetRenderServer())
        return nullptr;
    RenderTarget* target = new RenderTarget;
    if (target->Create(width, height, colour, depth, flags, id))
        return target;
    target->Release();
    return nullptr;
}

template <typename Shader>
void ReleaseShader(Shader*& shader)
{
    if (shader)
        shader->Release();
    shader = nullptr;
}

PixelShader* LoadPixelShader(const char* name)
{
    RenderServer* server = GetRenderServer();
    return server ? server->CreatePixelShader(name, nullptr) : nullptr;
}

VertexShader* LoadVertexShader(const char* name)
{
    RenderServer* server = GetRenderServer();
    return server ? server->CreateVertexShader(name, nullptr) : nullptr;
}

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

const char* const WATER_TECHNIQUES[6] = {"Simple",       "Reflection",   "Refraction",
                                         "ReflAndRefr",  "ReflNoDeform", "ReflectionFresnel"};

}  // namespace

bool TerrainWorld::MakeWaterResources()
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    if (!m_opWaterEffect) {
        m_opWaterEffect = server->LoadShaderFX("shaders:Water.sha", true);
        if (m_opWaterEffect)
            for (int32_t i = 0; i < 6; ++i) {
                ShaderFXRenderPass* pass = m_opWaterEffect->FindPass(WATER_TECHNIQUES[i]);
                m_apWaterTechniques[i] = pass ? pass : m_opWaterEffect->GetDefaultPass();
            }
    }
    const int32_t size = r_refltexsize.GetInt();
    if (!m_opReflectionTarget && size >= 1) {
        m_opReflectionTarget = SharedRef<RenderTarget>::Adopt(
            CreateTarget(size, size, server->GetBackBufferFormat(), server->GetDepthStencilFormat(), 0, 0));
        if (!m_opReflectionTarget)
            LogMessage("WARNING: Failed to create render target for reflections, size (%d)", size);
    }
    return m_opWaterEffect != nullptr;
}

void TerrainWorld::SetShadowBlend(int32_t mode)
{
    if (mode == m_iShadowBlendMode)
        return;
    m_iShadowBlendMode = mode;
    if (mode == 0) {
        if (m_opShadowBlendQuad)
            m_opShadowBlendQuad->Release();
        m_opShadowBlendQuad = nullptr;
        ReleaseShader(m_opShadowBlendShader);
        ReleaseShader(m_opShadowBlendPixelShader);
        m_opShadowBlendTarget.Reset();
        return;
    }
    m_iShadowMapSize = SHADOW_BLEND_SIZE;
    m_fShadowMapValue = 160.0f;
    MakeShadowTexture(true);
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

bool TerrainWorld::MakeShadowBlendQuad()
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

bool TerrainWorld::MakeGlowResources()
{
    if (!m_opGlowTarget1)
        m_opGlowTarget1 = m_opShadowBlendTarget;
    if (!GetRenderServer())
        return false;
    if (!m_opGlowTarget2) {
        m_opGlowTarget2 = SharedRef<RenderTarget>::Adopt(
            CreateTarget(GLOW_SIZE, GLOW_SIZE, FORMAT_A8R8G8B8, D3DFMT_UNKNOWN, 0, ID_GLOW2));
        if (!m_opGlowTarget2) {
            LogMessage("WARNING: Failed to create render target (glowpass_2)");
            return false;
        }
    }
    if (!m_opGlowVertexShader) {
        m_opGlowVertexShader = LoadVertexShader("vs:PostProcessSimple.vsh");
        if (!m_opGlowVertexShader) {
            LogMessage("WARNING: Failed to intialize glow vertex shader (PostProcessSimple.vsh)");
            return false;
        }
    }
    if (!m_opGlowLuminanceShader) {
        m_opGlowLuminanceShader = LoadPixelShader("ps:PostBlurLuminance.psh");
        if (!m_opGlowLuminanceShader) {
            LogMessage("WARNING: Failed to initialize glow luminance pixel shader (PostBlurLuminance.psh)");
            return false;
        }
    }
    m_bGlowReady = true;
    return true;
}

void TerrainWorld::ReleaseGlowResources()
{
    m_opGlowTarget1.Reset();
    m_opGlowTarget2.Reset();
    ReleaseShader(m_opGlowVertexShader);
    ReleaseShader(m_opGlowLuminanceShader);
    m_bGlowReady = false;
}

RenderTarget* TerrainWorld::GetGlowTarget(uint32_t id, int32_t width, int32_t height, int32_t format,
                                          int32_t depthFormat, uint32_t flags)
{
    RenderTarget* glow = id == ID_GLOW1 ? m_opGlowTarget1.Get() : id == ID_GLOW2 ? m_opGlowTarget2.Get() : nullptr;
    if (glow) {
        ++glow->m_iRefCount;
        return glow;
    }
    return CreateTarget(width, height, static_cast<D3DFORMAT>(format), static_cast<D3DFORMAT>(depthFormat), flags,
                        id);
}

bool TerrainWorld::MakePostSceneTarget()
{
    if (m_opPostSceneTarget)
        return true;
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    if (RenderTarget* registered = server->FindRenderTarget(ID_POST_SCENE)) {
        m_opPostSceneTarget = SharedRef<RenderTarget>::Share(registered);
        return true;
    }
    m_opPostSceneTarget = SharedRef<RenderTarget>::Adopt(
        CreateTarget(server->GetWidth(), server->GetHeight(), FORMAT_A8R8G8B8, D3DFMT_UNKNOWN, 0, ID_POST_SCENE));
    if (!m_opPostSceneTarget)
        m_opPostSceneTarget = SharedRef<RenderTarget>::Adopt(
            CreateTarget(1024, 1024, FORMAT_A8R8G8B8, D3DFMT_UNKNOWN, 0, ID_POST_SCENE));
    if (!m_opPostSceneTarget)
        LogMessage("WARNING: Failed to initialize post scene target");
    return m_opPostSceneTarget != nullptr;
}

bool TerrainWorld::MakeDepthOfFieldShaders()
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    PixelShader*& swap = m_apDofShaders[0];
    PixelShader*& main = m_apDofShaders[1];
    if (!swap && !(swap = LoadPixelShader("ps:DOF_Swap.psh")))
        return false;
    if (!main && server->GetCaps().PixelShaderVersion >= D3DPS_VERSION(3, 0))
        main = LoadPixelShader("ps:DOF_2b.psh");
    if (!main && !(main = LoadPixelShader("ps:DOF_20.psh")))
        return false;
    if (!m_apDofShaders[2] && !(m_apDofShaders[2] = LoadPixelShader("ps:DOF_Simple.psh")))
        return false;
    if (!m_apDofShaders[3] && !(m_apDofShaders[3] = LoadPixelShader("ps:DOF_SimpleInv.psh")))
        return false;
    return true;
}

bool TerrainWorld::MakeDecalShaders()
{
    if (!m_opDecalPixelShader && !(m_opDecalPixelShader = LoadPixelShader("ps:DecalProject.psh"))) {
        LogMessage("WARNING: Decal project pixel shader not found..");
        return false;
    }
    if (!m_opDecalVertexShader && !(m_opDecalVertexShader = LoadVertexShader("vs:DecalProjectSkinned2.vsh"))) {
        LogMessage("WARNING: Decal project vertex shader not found..");
        return false;
    }
    RenderServer* server = GetRenderServer();
    return server && server->FindVertexFormat(22) != nullptr;
}

// ---------------------------------------------------------------------------
// Post effects

void TerrainWorld::SetPostEffect(uint32_t kind, const void* value)
{
    const float* f = static_cast<const float*>(value);
    const bool on = value != nullptr;
    PostEffects& post = m_post;
    switch (kind) {
    case 1:
        r_glow.SetBool(on);
        break;
    case 2:
        if (f) {
            r_glow_r.SetFloat(f[0]);
            r_glow_g.SetFloat(f[1]);
            r_glow_b.SetInt(static_cast<int32_t>(f[2]));
            r_glowstrength.SetFloat(f[3]);
        }
        break;
    case 3:
        post.cutSceneOn = on;
        if (on) {
            MakePostSceneTarget();
            // A shader that cannot be had is asked for (and reported) once.
            if (!post.cutSceneShader && !post.cutSceneShaderMissing) {
                post.cutSceneShader = LoadPixelShader("ps:PostCutScene.psh");
                post.cutSceneShaderMissing = !post.cutSceneShader;
                if (!post.cutSceneShader)
                    LogMessage("WARNING: Failed to initialize color post effect pixel shader");
            }
            if (!m_opPostSceneTarget || !post.cutSceneShader)
                post.cutSceneOn = false;
        }
        break;
    case 4:
        if (f) {
            std::memcpy(post.colour, f, sizeof(post.colour));
            if (f[4] > 0.0f && f[3] > 0.0f) {
                post.fadeTime = f[4];
                if (f[4] > 1000.0f)
                    std::memcpy(post.startColour, f, sizeof(post.startColour));
            } else {
                post.fadeTime = f[4] > 0.0f ? f[4] : 2.0f;
            }
        }
        break;
    case 5:
        post.filterOn = on;
        if (on) {
            MakePostSceneTarget();
            if (!post.filterShader && !post.filterShadersMissing) {
                post.filterShader = LoadPixelShader("ps:PostFilterTable.psh");
                if (!post.filterShader)
                    LogMessage("WARNING: Failed to initialize table post filter effect pixel shader");
            }
            if (!post.filterLerpShader && !post.filterShadersMissing) {
                post.filterLerpShader = LoadPixelShader("ps:PostFilterTableLerp.psh");
                if (!post.filterLerpShader)
                    LogMessage("WARNING: Failed to initialize table post filter lerp shader");
            }
            post.filterShadersMissing = !post.filterShader || !post.filterLerpShader;
            if (!m_opPostSceneTarget || !post.filterShader)
                post.filterOn = false;
        }
        break;
    case 6: {
        Texture* texture = const_cast<Texture*>(static_cast<const Texture*>(value));
        if (texture == post.filterTexture)
            break;
        if (post.filterTexture)
            post.filterTexture->Release();
        post.filterTexture = texture;
        if (texture)
            ++texture->m_iRefCount;
        break;
    }
    case 7:
        if (f) {
            post.fade[0] = f[0];
            post.fade[1] = f[1];
            post.fade[2] = f[2] < 0.001f ? 2.0f : f[2];
        }
        break;
    case 8:
        post.value8 = value;
        break;
    case 9:
        if (f) {
            std::memcpy(post.dof, f, sizeof(post.dof));
            std::memcpy(post.dofTarget, f, sizeof(post.dofTarget));
        }
        break;
    case 10:
        if (f)
            std::memcpy(post.dofTarget, f, sizeof(post.dofTarget));
        break;
    case 11:
        post.renderByte = on;
        break;
    case 12:
        r_motionblur.SetFloat(on ? 15.0f : 0.0f);
        post.motionBlurState = -1;
        break;
    case 13:
        if (f) {
            r_motionblur.SetFloat(f[0]);
            post.motionBlurState = -1;
        }
        break;
    case 14:
        if (f)
            post.value14 = f[0];
        break;
    case 15:
        if (f)
            post.value15 = f[0];
        break;
    default:
        break;
    }
}

void TerrainWorld::GetPostEffect(uint32_t kind, void* out)
{
    if (!out)
        return;
    int32_t* i = static_cast<int32_t*>(out);
    float* f = static_cast<float*>(out);
    const PostEffects& post = m_post;
    switch (kind) {
    case 1:
        *i = r_glow.GetBool() ? 1 : 0;
        break;
    case 2:
        f[0] = r_glow_r.GetFloat();
        f[1] = r_glow_g.GetFloat();
        f[2] = static_cast<float>(r_glow_b.GetInt());
        f[3] = r_glowstrength.GetFloat();
        break;
    case 3:
        *i = post.cutSceneOn ? 1 : 0;
        break;
    case 4:
        std::memcpy(f, post.colour, sizeof(post.colour));
        f[4] = post.fadeTime;
        break;
    case 5:
        *i = post.filterOn ? 1 : 0;
        break;
    case 6:
        *static_cast<Texture**>(out) = post.filterTexture;
        break;
    case 7:
        std::memcpy(f, post.fade, sizeof(post.fade));
        break;
    case 8:
        *static_cast<const void**>(out) = post.value8;
        break;
    case 9:
        std::memcpy(f, post.dof, sizeof(post.dof));
        break;
    case 10:
        std::memcpy(f, post.dofTarget, sizeof(post.dofTarget));
        break;
    case 12:
        *i = r_motionblur.GetFloat() > 0.0f ? 1 : 0;
        break;
    case 13:
        *f = r_motionblur.GetFloat();
        break;
    case 14:
        *f = post.value14;
        break;
    case 15:
        *f = post.value15;
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Environment samples

EnvSample* TerrainWorld::GetEnvSample(const BoundingBox* box, int32_t key)
{
    EnvSample* found = nullptr;
    if (key != -1) {
        for (int32_t i = 0; i < m_nEnvSamples && !found; ++i)
            if (m_aEnvSamples[i].m_iKey == key)
                found = &m_aEnvSamples[i];
    } else if (box) {
        for (int32_t i = 0; i < m_nEnvSamples && !found; ++i)
            if (BoxContains(*box, m_aEnvSamples[i].m_vPosition))
                found = &m_aEnvSamples[i];
        // Near the box: within twice its half-diagonal of its centre.
        const Vec3 c = BoxCentre(*box);
        const Vec3 half{(box->max.x - box->min.x) * 0.5f, (box->max.y - box->min.y) * 0.5f,
                        (box->max.z - box->min.z) * 0.5f};
        const float r = 2.0f * half.Length();
        const BoundingBox near{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
        for (int32_t i = 0; i < m_nEnvSamples && !found; ++i)
            if (BoxContains(near, m_aEnvSamples[i].m_vPosition))
                found = &m_aEnvSamples[i];
    }
    if (found && !found->m_pTexture)
        if (RenderServer* server = GetRenderServer())
            found->m_pTexture = server->LoadTexture(found->m_sName.c_str());
    return found;
}

int32_t TerrainWorld::RenderEnvSamples()
{
    const float now = GetTime();
    int32_t count = 0;
    for (int32_t i = 0; i < m_nEnvSamples; ++i) {
        EnvSample& sample = m_aEnvSamples[i];
        const char* name = sample.m_sName.c_str();
        if ((sample.m_byFlags & EnvSample::NO_RENDER) || std::strlen(name) > 512)
            continue;
        char cut[513];
        std::strcpy(cut, name);
        if (char* options = std::strchr(cut, '<'))
            *options = '\0';
        String path;
        ResolvePathString(cut, &path);
        LogMessage("Rendering '%s' ..", path.c_str());
        int32_t edge = 64;
        switch (sample.m_bySize) {
        case 0: edge = 32; break;
        case 2: edge = 128; break;
        case 3: edge = 256; break;
        case 4: edge = 512; break;
        default: break;
        }
        const D3DFORMAT format = sample.m_byFormat == 0   ? D3DFMT_X8R8G8B8
                                 : sample.m_byFormat == 2 ? D3DFMT_DXT5
                                                          : D3DFMT_DXT1;
        RenderEnvCube(path.c_str(), now, sample.m_vPosition, edge, format, sample.m_byCubeByte,
                      (sample.m_byFlags & EnvSample::CUBE_FLAG) != 0);
        ++count;
        if (sample.m_pTexture) {
            sample.m_pTexture->Release();
            sample.m_pTexture = nullptr;
        }
    }
    LogMessage("Finished rendering %d envsamples..", count);
    return count;
}

}  // namespace Vask
