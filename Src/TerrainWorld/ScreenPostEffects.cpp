// The screen post effects of a main view: their resources and settings, the
// glow image built from the frame, the alpha-blended layer blurred over the
// scene, depth of field and motion blur. Each works on whole-surface copies
// of the frame, the blur post process and the render server's screen quad,
// in the shared scratch target (512 x 512) and the glow target (256 x 256).
#include "TerrainWorld/ScreenPostEffects.h"

#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/WorldFrame.h"

#include "Base/Log.h"
#include "RenderSystem/BlurPostProcess.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/Texture.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Vask {

// ApplyMotionBlur clears this when its shader or its history target can't be made, so the failure
// is logged once rather than on each frame. Nothing in this code sets it back.
ConVar r_motionblurenabled("r_motionblurenabled", true);
// ApplyDepthOfField clears this when one of the shaders it needs fails to load.
ConVar r_dof("r_dof", true);
// The depth term, 0 to 255, of pixels that the depth pass leaves undrawn. 255 counts them as lying
// beyond the focus range, 0 as in focus. Only the low byte is used, so 256 acts as 0.
ConVar r_dofsky("r_dofsky", 255);

namespace {

// With this mask a draw leaves the target's alpha as it was. ApplyAdditiveBlur goes back to it
// when done, while the composites that also write alpha use the mask below.
constexpr uint32_t POST_WRITE_RGB = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE;
constexpr uint32_t POST_WRITE_ALL = POST_WRITE_RGB | D3DCOLORWRITEENABLE_ALPHA;
constexpr uint32_t POST_FILTER_STAGES = 4;
// The render-pass slot of the effects' depth pass, drawn for the depth term.
constexpr int32_t DEPTH_TERM_PASS = 6;
constexpr int32_t DEPTH_TERM_TERRAIN_TECHNIQUE = 6;
// The depth term is the fog factor of a black scene under a red fog.
constexpr uint32_t DEPTH_TERM_FOG_COLOUR = 0xFFFF0000u;
// The upper limit of the blend amount in ApplyMotionBlur, so a long frame can't let the history
// outweigh the new image.
constexpr float MOTION_BLUR_MAX_AMOUNT = 0.5f;
constexpr uint32_t ID_GLOW1 = 0x474C5731;   // 'GLW1'
constexpr uint32_t ID_GLOW2 = 0x474C5732;   // 'GLW2'
constexpr uint32_t ID_POST_SCENE = 0x50535447;  // 'PSTG'
// Half the scratch target's side, so the first pass of a blur also shrinks the image and the
// second enlarges it again.
constexpr int32_t GLOW_SIZE = 256;

// SetRenderState takes a DWORD, but the fog distances must arrive as the raw bits of a float. A
// value of 1.0f has to be passed as 0x3F800000; a plain cast would pass the integer 1, which reads
// back as a number close to zero.
void SetPostFloatState(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, float value)
{
    device->SetRenderState(state, std::bit_cast<DWORD>(value));
}

// The texel size of a surface as the simple post vertex shader takes it.
void SetTexelSizeConstant(IDirect3DDevice9* device, int32_t width, int32_t height)
{
    // A size below 1 counts as 1, which keeps the division defined. A width of 512 gives 1/512,
    // about 0.00195. The vector goes to vertex constant register 0, so it must be set again
    // whenever the next quad needs another size.
    const float texel[4] = {1.0f / static_cast<float>(std::max(width, 1)),
                            1.0f / static_cast<float>(std::max(height, 1)), 0.0f, 0.0f};
    device->SetVertexShaderConstantF(0, texel, 1);
}

// For quads that read a copy texel by texel, where filtering would soften the image. The setting
// stays on the sampler after the draw, so each user has to put the filter back:
// RestorePostTextureFilter does it for the additive blur and depth of field, and ApplyMotionBlur
// does it by hand.
void SetPointSampling(IDirect3DDevice9* device, DWORD sampler)
{
    device->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
}

// The texture filter of the frame on every stage the quads used.
void RestorePostTextureFilter(RenderServer* server)
{
    server->SetTextureFilter(ViewTextureFilter(true), 1, POST_FILTER_STAGES);
}

// The surface the frame is being drawn into.
IDirect3DSurface9* CurrentColourSurface(RenderServer* server)
{
    // No bound target means that the back buffer is being drawn to. The surface is only borrowed
    // here, and callers don't release it.
    RenderTarget* bound = server->GetRenderTarget();
    return bound ? bound->GetColourSurface() : server->GetBackBuffer();
}

// Textures, shaders and constants must be set before the call. Culling is off for the draw, so the
// quad's winding doesn't matter. Afterwards it is set to counter-clockwise, not to whatever it was
// before. Without a screen quad nothing is drawn.
void DrawPostQuad(RenderServer* server)
{
    if (RenderableBuffer* quad = server->GetScreenQuad()) {
        IDirect3DDevice9* device = server->GetDevice();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        quad->Draw();
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
}

}  // namespace

bool CopyWholeSurface(IDirect3DDevice9* device, IDirect3DSurface9* source, IDirect3DSurface9* target)
{
    // Callers pass surfaces on without checking them, so a null one ends here as a failed copy.
    if (!device || !source || !target)
        return false;
    // Null rectangles take both surfaces whole, so differing sizes are stretched to fit: a 1024 x
    // 768 frame is squeezed into the 512 x 512 scratch target. A device may refuse linear
    // filtering for a stretch, hence the second try without a filter.
    if (SUCCEEDED(device->StretchRect(source, nullptr, target, nullptr, D3DTEXF_LINEAR)))
        return true;
    return SUCCEEDED(device->StretchRect(source, nullptr, target, nullptr, D3DTEXF_NONE));
}

ScreenPostState::~ScreenPostState()
{
    // The shaders and the two tables are raw pointers with a counted reference each, so they are
    // given back by hand. The history target is held by a SharedRef and needs no line here.
    ReleaseShader(additiveShader);
    ReleaseShader(motionShader);
    if (tableCurrent)
        tableCurrent->Release();
    if (tableNext)
        tableNext->Release();
}

ScreenPostPass::ScreenPostPass(ScreenPostHost* host) : m_pHost(host) {}

ScreenPostPass::~ScreenPostPass()
{
    // Both release methods clear what they release, so it does no harm if the world has already
    // called them before the pass is destroyed.
    ReleaseLevelFilters();
    ReleaseGlowResources();
    for (PixelShader*& shader : m_apDofShaders)
        ReleaseShader(shader);
    // The published storage goes with the pass.
    UnpublishVector4("EngineTime", m_settings.engineTime);
    // Both vectors are arrays inside m_settings, so they have to be withdrawn before that memory
    // goes away.
    UnpublishVector4("DofParams", m_settings.dof);
}

void ScreenPostPass::FindBlurEffect(RenderServer* server)
{
    // The lookup is repeated on each call until it succeeds, then the reference is kept. While it
    // is empty, the glow, the additive blur and depth of field all give up early.
    if (!m_opBlurEffect && server)
        m_opBlurEffect = SharedRef<PostProcess>::Share(server->FindPostProcess(0x424C5552));  // 'BLUR'
}

void ScreenPostPass::PublishShaderParams()
{
    // The time vector is cleared before it is published, so no shader reads leftover memory. The
    // pass has to stay at one address from here on, as its own member arrays are what is
    // published.
    std::memset(m_settings.engineTime, 0, sizeof(m_settings.engineTime));
    PublishVector4("EngineTime", m_settings.engineTime, "WARNING: Failed to find EngineTime shader handle");
    PublishVector4("DofParams", m_settings.dof, "WARNING: Failed to find DofParams shader handle");
}

void ScreenPostPass::ReleaseLevelFilters()
{
    // A world kept past its render server would otherwise release them into
    // a closed device, and a cleared world's copy would be the one another
    // world shares after a resize, of the old size.
    m_opPostSceneTarget = SharedRef<RenderTarget>();
    // The shaders go together with their missing flags and switches below, so the next level
    // starts with the filters off and tries each load afresh, even one that failed before.
    ReleaseShader(m_settings.cutSceneShader);
    ReleaseShader(m_settings.filterShader);
    ReleaseShader(m_settings.filterLerpShader);
    m_settings.cutSceneOn = false;
    m_settings.filterOn = false;
    m_settings.cutSceneShaderMissing = false;
    m_settings.filterShadersMissing = false;
    // The pointers must be nulled after the release, because the destructor of ScreenPostState
    // releases the same two tables if they are still set.
    for (Texture** table : {&m_state.tableCurrent, &m_state.tableNext})
        if (*table) {
            (*table)->Release();
            *table = nullptr;
        }
    m_state.tableFading = false;
    m_state.tableBlend = 0.0f;
    if (m_settings.filterTexture) {
        m_settings.filterTexture->Release();
        m_settings.filterTexture = nullptr;
    }
}

// Each step is skipped when its resource already exists, so a call after a failure carries on
// where the last one stopped. The first glow target is the shared scratch target itself, not a new
// one.
bool ScreenPostPass::MakeGlowResources(const SharedRef<RenderTarget>& scratch)
{
    if (!m_opGlowTarget1)
        m_opGlowTarget1 = scratch;
    if (!GetRenderServer())
        return false;
    if (!m_opGlowTarget2) {
        m_opGlowTarget2 = SharedRef<RenderTarget>::Adopt(
            CreateTarget(GLOW_SIZE, GLOW_SIZE, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, ID_GLOW2));
        if (!m_opGlowTarget2) {
            LogMessage("WARNING: Failed to create render target (glowpass_2)");
            return false;
        }
    }
    // The additive blur, depth of field and motion blur draw their quads with this vertex shader
    // too, so this method has to have run before any of them.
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
    // The glow's composite is built with the rest, not at its first frame.
    if (!m_state.additiveShader)
        m_state.additiveShader = GetRenderServer()->CreatePixelShader("ps:PostAdditive.psh", nullptr);
    m_bGlowReady = true;
    return true;
}

// The first target is only a share of the scratch target, so the reset drops this pass's reference
// and leaves other holders theirs. Clearing the flag makes PrepareGlow and BlurGlow return false
// until MakeGlowResources succeeds again.
void ScreenPostPass::ReleaseGlowResources()
{
    m_opGlowTarget1.Reset();
    m_opGlowTarget2.Reset();
    ReleaseShader(m_opGlowVertexShader);
    ReleaseShader(m_opGlowLuminanceShader);
    m_bGlowReady = false;
}

RenderTarget* ScreenPostPass::GetGlowTarget(uint32_t id, int32_t width, int32_t height, int32_t format,
                                          int32_t depthFormat, uint32_t flags)
{
    // For the two glow ids the existing target is handed out as it is, and the requested size,
    // format and flags are ignored. GLW1 yields the scratch target. Any other id, or a glow target
    // not made yet, goes on to CreateTarget.
    RenderTarget* glow = id == ID_GLOW1 ? m_opGlowTarget1.Get() : id == ID_GLOW2 ? m_opGlowTarget2.Get() : nullptr;
    if (glow) {
        // The caller gets a reference of its own and must release it, just as with a newly created
        // target below.
        ++glow->m_iRefCount;
        return glow;
    }
    return CreateTarget(width, height, static_cast<D3DFORMAT>(format), static_cast<D3DFORMAT>(depthFormat), flags,
                        id);
}

bool ScreenPostPass::MakePostSceneTarget()
{
    if (m_opPostSceneTarget)
        return true;
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    // A target already registered under this id is shared instead of creating a second one, so
    // several worlds can use one scene copy. Share takes an extra reference, whereas Adopt below
    // takes over the one that comes with a new target.
    if (RenderTarget* registered = server->FindRenderTarget(ID_POST_SCENE)) {
        m_opPostSceneTarget = SharedRef<RenderTarget>::Share(registered);
        return true;
    }
    m_opPostSceneTarget = SharedRef<RenderTarget>::Adopt(
        CreateTarget(server->GetWidth(), server->GetHeight(), D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, ID_POST_SCENE));
    // If a target of the screen's size can't be had, 1024 x 1024 is tried. The copies stretch
    // between whole surfaces, so the effects can still work with it.
    if (!m_opPostSceneTarget)
        m_opPostSceneTarget = SharedRef<RenderTarget>::Adopt(
            CreateTarget(1024, 1024, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, ID_POST_SCENE));
    if (!m_opPostSceneTarget)
        LogMessage("WARNING: Failed to initialize post scene target");
    return m_opPostSceneTarget != nullptr;
}

bool ScreenPostPass::MakeColourFilter()
{
    // The result is checked only in the return below, so the shader is loaded even when the target
    // fails. Unlike the shader, the target is tried again on each call.
    MakePostSceneTarget();
    // A shader that cannot be had is asked for (and reported) once.
    PostEffectSettings& post = m_settings;
    if (!post.cutSceneShader && !post.cutSceneShaderMissing) {
        post.cutSceneShader = LoadPixelShader("ps:PostCutScene.psh");
        post.cutSceneShaderMissing = !post.cutSceneShader;
        if (!post.cutSceneShader)
            LogMessage("WARNING: Failed to initialize color post effect pixel shader");
    }
    return m_opPostSceneTarget && post.cutSceneShader;
}

bool ScreenPostPass::MakeDepthOfFieldShaders()
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    // Slot 0 moves colour back beside the depth term, slot 1 is the full mix, and slots 2 and 3
    // are the mixes for modes 1 and 2. Slots already filled are kept, so a later call loads just
    // what is still absent.
    PixelShader*& swap = m_apDofShaders[0];
    PixelShader*& main = m_apDofShaders[1];
    if (!swap && !(swap = LoadPixelShader("ps:DOF_Swap.psh")))
        return false;
    // The version is packed with the major number in the second lowest byte: 3.0 is 0xFFFF0300 and
    // 2.0 is 0xFFFF0200, so a plain comparison orders them. If this shader is unsupported or fails
    // to load, DOF_20 fills the same slot.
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

// ---------------------------------------------------------------------------
// The settings

void ScreenPostPass::SetPostEffect(uint32_t kind, const void* value)
{
    // What value means depends on the kind. For 1, 3, 5, 11 and 12 only null or not null counts;
    // for 6 and 8 the pointer itself is the setting; the others read an array of floats and ignore
    // null. The caller must supply as many floats as the kind reads.
    const float* f = static_cast<const float*>(value);
    const bool on = value != nullptr;
    PostEffectSettings& post = m_settings;
    switch (kind) {
    case 1:
        r_glow.SetBool(on);
        break;
    case 2:
        if (f) {
            r_glow_r.SetFloat(f[0]);
            r_glow_g.SetFloat(f[1]);
            // This setting is an integer, so the fraction is cut off: 3.7 is stored as 3, and
            // GetPostEffect then returns 3.0.
            r_glow_b.SetInt(static_cast<int32_t>(f[2]));
            r_glowstrength.SetFloat(f[3]);
        }
        break;
    case 3:
        // Switching off skips MakeColourFilter. Switching on holds only if both the scene copy and
        // the shader are there, so a reader of cutSceneOn can count on them at that moment.
        post.cutSceneOn = on && MakeColourFilter();
        break;
    case 4:
        if (f) {
            std::memcpy(post.colour, f, sizeof(post.colour));
            // The fifth float is the fade time. With 0 or less it becomes 2, so the time stored is
            // always above zero for ordinary numbers. Above 1000, with a positive fourth float,
            // the start colour is set to the target colour as well, which leaves no difference to
            // fade across.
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
            // One flag serves both shaders: if either fails, neither is asked for again until
            // ReleaseLevelFilters clears it. The filter can still be on without the lerp shader,
            // since the test below requires only the scene copy and the plain one.
            post.filterShadersMissing = !post.filterShader || !post.filterLerpShader;
            if (!m_opPostSceneTarget || !post.filterShader)
                post.filterOn = false;
        }
        break;
    case 6: {
        Texture* texture = const_cast<Texture*>(static_cast<const Texture*>(value));
        // Setting the same texture again must stop here. Otherwise the release below could drop
        // its last reference before the new one is counted.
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
            // A time below 0.001 is replaced by 2, so 0 is stored as 2 while 0.5 stays 0.5.
            post.fade[2] = f[2] < 0.001f ? 2.0f : f[2];
        }
        break;
    case 8:
        post.value8 = value;
        break;
    case 9:
        if (f) {
            // Kind 9 writes both the current values and their target, so the new focus holds at
            // once. Kind 10 changes the target alone and leaves the current values where they are.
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
        // The strength is multiplied by the frame time later: 15 at 0.016 s gives a blend of 0.24.
        // The state of -1 marks the history as invalid, so an old image isn't blended in when the
        // effect comes back on.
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

void ScreenPostPass::GetPostEffect(uint32_t kind, void* out)
{
    // The caller's buffer must fit the kind, from one integer up to the colour plus its fade time
    // for kind 4. Kinds without a case, 11 among them, leave it untouched.
    if (!out)
        return;
    int32_t* i = static_cast<int32_t*>(out);
    float* f = static_cast<float*>(out);
    const PostEffectSettings& post = m_settings;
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
    // The texture is handed out without an added reference, so the pointer is good only while this
    // setting or another owner keeps it.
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

void ScreenPostPass::CheckPostSceneTarget(RenderServer* server)
{
    if (!m_opPostSceneTarget)
        return;
    // Both sizes must match the render server, otherwise quads that read the copy with point
    // sampling would no longer hit one texel per pixel.
    if (m_opPostSceneTarget->GetWidth() == server->GetWidth() &&
        m_opPostSceneTarget->GetHeight() == server->GetHeight())
        return;
    LogMessage("Post scene render target size mismatch. Rebuilding..");
    // The old copy has to be dropped first, because MakePostSceneTarget returns at once while one
    // is held.
    m_opPostSceneTarget = SharedRef<RenderTarget>();
    MakePostSceneTarget();
}

// ---------------------------------------------------------------------------
// Glow

bool ScreenPostPass::PrepareGlow()
{
    RenderServer* server = GetRenderServer();
    RenderTarget* scratch = ScratchTarget();
    // Everything BlurGlow needs is tested before the copy, so a missing resource doesn't cost a
    // stretch of the frame.
    if (!m_bGlowReady || !server || !m_opBlurEffect || !scratch || !m_opGlowTarget2)
        return false;
    IDirect3DSurface9* source = CurrentColourSurface(server);
    if (!source)
        return false;
    if (!CopyWholeSurface(server->GetDevice(), source, scratch->GetColourSurface())) {
        // Off until the world makes its glow resources again.
        m_bGlowReady = false;
        return false;
    }
    // The frame is now in the scratch target, which BlurGlow takes as its input and also
    // overwrites with the finished glow.
    return BlurGlow(nullptr);
}

bool ScreenPostPass::BlurGlow(const DrawsClippedToNothing* clipped)
{
    RenderServer* server = GetRenderServer();
    auto* blur = static_cast<BlurPostProcess*>(m_opBlurEffect.Get());
    RenderTarget* scratch = ScratchTarget();
    RenderTarget* glow = m_opGlowTarget2.Get();
    if (!m_bGlowReady || !server || !blur || !scratch || !glow)
        return false;
    IDirect3DDevice9* device = server->GetDevice();
    // Null here stands for the back buffer, and binding null at the end goes back to it.
    RenderTarget* previous = server->GetRenderTarget();
    // In Direct3D 9, setting a render target resets the viewport and the scissor rectangle to the
    // whole new surface. Any clip set earlier is therefore lost at each bind, and the hook has to
    // run after every one of the three.
    auto bind = [&](RenderTarget* target, bool unbindDepth) {
        server->SetRenderTarget(target, unbindDepth);
        if (clipped)
            clipped->AfterTargetBound();
    };
    // Fog, blending, alpha test and depth test are switched off and not put back by this method's
    // own lines; just the cull mode and the target are. A caller that goes on drawing the scene
    // must set the others again.
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    bind(glow, true);
    blur->Begin();
    // The targets have one level: every stage a blur reads them through
    // samples it without mip filtering, whatever the frame's passes left
    // there. The rasteriser builds a program for each stage's mip filter,
    // and the load's draw ahead must meet the one play meets.
    for (DWORD stage = 0; stage < BlurPostProcess::SOURCE_STAGES; ++stage)
        device->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    blur->SetParams(0.5f, 0);
    blur->DrawPass(scratch->GetColourTexture(), static_cast<float>(scratch->GetWidth()),
                   static_cast<float>(scratch->GetHeight()));
    // The second pass reads the glow target and writes the scratch target. The two swap roles
    // because a texture can't be read while it is being rendered to, and the finished glow thus
    // ends up in the scratch target.
    bind(scratch, false);
    // The shader is replaced after Begin and before the second pass, so the luminance step is
    // applied once, to the image that is already blurred and reduced.
    server->SetPixelShader(m_opGlowLuminanceShader);
    const float shape[4] = {r_glow_r.GetFloat(), r_glow_g.GetFloat(), 1.0f, r_glowstrength.GetFloat()};
    device->SetPixelShaderConstantF(0, shape, 1);
    blur->DrawPass(glow->GetColourTexture(), static_cast<float>(glow->GetWidth()),
                   static_cast<float>(glow->GetHeight()));
    blur->End();
    blur->m_iDirection = 0;
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    bind(previous, false);
    return true;
}

// ---------------------------------------------------------------------------
// Additive blur

bool ScreenPostPass::ApplyAdditiveBlur()
{
    RenderServer* server = GetRenderServer();
    auto* blur = static_cast<BlurPostProcess*>(m_opBlurEffect.Get());
    RenderTarget* scratch = ScratchTarget();
    RenderTarget* glow = m_opGlowTarget2.Get();
    ScreenPostState& post = m_state;
    RenderManager* manager = m_pHost->SceneRenderManager();
    if (!server || !blur || !scratch || !glow || !manager)
        return false;
    // The shader is normally there from MakeGlowResources. A false return, here or further down,
    // tells the caller that the layer is not in the frame and still has to be drawn.
    if (!post.additiveShader && !(post.additiveShader = server->CreatePixelShader("ps:PostAdditive.psh", nullptr)))
        return false;
    IDirect3DDevice9* device = server->GetDevice();
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);

    if (!MakePostSceneTarget())
        return false;
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    RenderTarget* previous = server->GetRenderTarget();
    IDirect3DSurface9* frame = CurrentColourSurface(server);
    // The scene must be saved before the clear below wipes it. Up to this point the frame is
    // untouched, so a failure needs no repair.
    if (!CopyWholeSurface(device, frame, sceneCopy->GetColourSurface()))
        return false;

    // The blended layer alone on black.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    manager->Render(QUEUE_ADDITIVE_BLUR);
    if (!CopyWholeSurface(device, frame, scratch->GetColourSurface())) {
        // The scene comes back without the layer; the caller draws the
        // layer over it as it would have without the blur.
        CopyWholeSurface(device, sceneCopy->GetColourSurface(), frame);
        return false;
    }

    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    const float scratchWidth = static_cast<float>(scratch->GetWidth());
    const float scratchHeight = static_cast<float>(scratch->GetHeight());
    // The layer goes from scratch to glow with direction 1 and back with direction 2, so the
    // blurred result lies in the scratch target. That is also where BlurGlow leaves its image, so
    // a glow built earlier is lost here.
    server->SetRenderTarget(glow, true);
    blur->Begin();
    blur->SetParams(1.0f, 0);
    blur->m_iDirection = 1;
    blur->DrawPass(scratch->GetColourTexture(), scratchWidth, scratchHeight);
    server->SetRenderTarget(scratch, false);
    blur->m_iDirection = 2;
    blur->DrawPass(glow->GetColourTexture(), static_cast<float>(glow->GetWidth()),
                   static_cast<float>(glow->GetHeight()));
    blur->End();
    blur->m_iDirection = 0;
    // The frame's own target has to be bound again before the composite, or the quad would draw
    // into the scratch texture it reads.
    server->SetRenderTarget(previous, false);

    server->SetZWrite(false);
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, POST_WRITE_ALL);
    // Stage 0 holds the saved scene and stage 1 the blurred layer. The frame itself still shows
    // the bare layer on black, so the quad has to bring the whole scene back too.
    server->SetTexture(0, sceneCopy->GetColourTexture());
    server->SetTexture(1, scratch->GetColourTexture());
    server->SetPixelShader(post.additiveShader);
    SetTexelSizeConstant(device, server->GetWidth(), server->GetHeight());
    server->SetVertexShader(m_opGlowVertexShader);
    SetPointSampling(device, 0);
    DrawPostQuad(server);

    RestorePostTextureFilter(server);
    // These are fixed values, not the ones found on entry: after a successful call fog, depth test
    // and depth writes are on and alpha is no longer written.
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    server->SetZWrite(true);
    server->SetZEnable(true);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, POST_WRITE_RGB);
    return true;
}

// ---------------------------------------------------------------------------
// Depth of field

void ScreenPostPass::ApplyDepthOfField(bool indoorOnly, int32_t mode)
{
    RenderServer* server = GetRenderServer();
    auto* blur = static_cast<BlurPostProcess*>(m_opBlurEffect.Get());
    RenderTarget* scratch = ScratchTarget();
    RenderTarget* glow = m_opGlowTarget2.Get();
    // The effect reads and writes the back buffer directly, so it doesn't run while another render
    // target is bound.
    if (!server || server->GetRenderTarget() || !blur || !scratch || !glow || !m_pHost->SceneRenderManager())
        return;
    if (!MakeDepthOfFieldShaders()) {
        r_dof.SetBool(false);
        return;
    }
    if (!MakePostSceneTarget())
        return;
    IDirect3DDevice9* device = server->GetDevice();
    RenderTarget* sceneCopy = m_opPostSceneTarget.Get();
    IDirect3DSurface9* backBuffer = server->GetBackBuffer();
    if (!CopyWholeSurface(device, backBuffer, sceneCopy->GetColourSurface()))
        return;

    // The depth term into red: the effects' depth pass draws the scene
    // black under a red fog that starts at the focus distance and is whole
    // at the end of the focus range.
    RenderManager& manager = *m_pHost->SceneRenderManager();
    const WorldFrame& frame = m_pHost->ViewFrame();
    const float focus = m_settings.dof[1];
    // A range of 0 or less becomes 1, so the fog end stays beyond the fog start and the linear fog
    // has a length to divide by.
    const float range = m_settings.dof[2] > 0.0f ? m_settings.dof[2] : 1.0f;
    const uint32_t sky = static_cast<uint32_t>(r_dofsky.GetInt()) & 0xFF;
    // The old depth goes too, as the depth pass draws the geometry anew. Pixels it never covers
    // keep the sky byte in red: with 255 they get the same term as anything past the focus range.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                  sky << 24 | sky << 16 | sky << 8 | sky, 1.0f, 0);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
    server->SetZWrite(true);
    server->SetZEnable(true);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // Per pixel: the ground's large triangles would spread a vertex's term.
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGCOLOR, DEPTH_TERM_FOG_COLOUR);
    // With focus 10 and range 40, fog runs from 10 to 50. A surface at 30 gets (50 - 30) / 40 =
    // 0.5 of its own black and half of the red, a term of about 127. Up to 10 the term is 0, from
    // 50 on it is 255.
    SetPostFloatState(device, D3DRS_FOGSTART, focus);
    SetPostFloatState(device, D3DRS_FOGEND, focus + range);
    manager.SetFogRange(focus, focus + range);
    // The passes must be saved before the switch and restored right after the draw, or later
    // frames would render these queues with the depth pass.
    manager.SavePasses(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    manager.SwitchPasses(QUEUE_OPAQUE | QUEUE_ALPHA_TEST, DEPTH_TERM_PASS);
    manager.Render(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    manager.RestorePasses(QUEUE_OPAQUE | QUEUE_ALPHA_TEST);
    if (!indoorOnly && frame.currentCamera)
        m_pHost->RedrawOutdoors(frame.currentCamera, DEPTH_TERM_TERRAIN_TECHNIQUE, DEPTH_TERM_PASS);
    // The fog range was changed in two places, the render manager and the device, so both are set
    // back to the frame's values.
    manager.SetFogRange(frame.fogStartDistance, frame.fogEndDistance);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    device->SetRenderState(D3DRS_FOGCOLOR, m_pHost->Environment().fogColour);
    SetPostFloatState(device, D3DRS_FOGSTART, frame.fogStartDistance);
    SetPostFloatState(device, D3DRS_FOGEND, frame.fogEndDistance);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);

    // Green, blue and the saved red (into alpha) back from the copy.
    device->SetRenderState(D3DRS_COLORWRITEENABLE,
                           D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA);
    server->SetZWrite(false);
    server->SetZEnable(false);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    server->SetTexture(0, sceneCopy->GetColourTexture());
    SetTexelSizeConstant(device, sceneCopy->GetWidth(), sceneCopy->GetHeight());
    server->SetVertexShader(m_opGlowVertexShader);
    server->SetPixelShader(m_apDofShaders[0]);
    SetPointSampling(device, 0);
    DrawPostQuad(server);
    RestorePostTextureFilter(server);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, POST_WRITE_ALL);

    // The term and colour copied, a blurred copy made.
    if (!CopyWholeSurface(device, backBuffer, sceneCopy->GetColourSurface()) ||
        !CopyWholeSurface(device, backBuffer, scratch->GetColourSurface()))
        return;
    server->SetRenderTarget(glow, true);
    blur->Begin();
    blur->SetParams(0.5f, 0);
    blur->m_iDirection = 0;
    blur->DrawPass(scratch->GetColourTexture(), static_cast<float>(scratch->GetWidth()),
                   static_cast<float>(scratch->GetHeight()));
    server->SetRenderTarget(scratch, false);
    blur->DrawPass(glow->GetColourTexture(), static_cast<float>(glow->GetWidth()),
                   static_cast<float>(glow->GetHeight()));
    blur->End();
    // The back buffer is bound again for the last quad, which matches the check at the start that
    // no other target was in use.
    server->SetRenderTarget(nullptr, false);

    // The mix of the sharp and the blurred frame by the term.
    server->SetZWrite(false);
    server->SetZEnable(false);
    server->SetTexture(0, sceneCopy->GetColourTexture());
    server->SetTexture(1, scratch->GetColourTexture());
    SetTexelSizeConstant(device, sceneCopy->GetWidth(), sceneCopy->GetHeight());
    server->SetVertexShader(m_opGlowVertexShader);
    // Modes 1 and 2 pick the simple shaders and get no pixel constants. Every other mode takes the
    // full mix, which needs the texel sizes of both images.
    if (mode == 1) {
        server->SetPixelShader(m_apDofShaders[2]);
    } else if (mode == 2) {
        server->SetPixelShader(m_apDofShaders[3]);
    } else {
        // Register 0 gets the sharp copy's texel and register 1 the blurred one's. For a 1024 x
        // 768 copy and a 512 x 512 scratch target these are (1/1024, 1/768) and (1/512, 1/512).
        const float texels[8] = {1.0f / static_cast<float>(sceneCopy->GetWidth()),
                                 1.0f / static_cast<float>(sceneCopy->GetHeight()),
                                 0.0f,
                                 0.0f,
                                 1.0f / static_cast<float>(scratch->GetWidth()),
                                 1.0f / static_cast<float>(scratch->GetHeight()),
                                 0.0f,
                                 0.0f};
        server->SetPixelShader(m_apDofShaders[1]);
        device->SetPixelShaderConstantF(0, texels, 2);
    }
    // On return fog, depth test and depth writes are still off and all four channels are writable,
    // so the caller has to set what its next draw needs.
    SetPointSampling(device, 0);
    DrawPostQuad(server);
    RestorePostTextureFilter(server);
}

// ---------------------------------------------------------------------------
// Motion blur

void ScreenPostPass::ApplyMotionBlur(float dt)
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    ScreenPostState& post = m_state;
    if (!post.motionShader && !(post.motionShader = server->CreatePixelShader("ps:SimpleMotion.psh", nullptr))) {
        LogMessage("WARNING: Failed to initialize motion blur pixel shader..");
        r_motionblurenabled.SetBool(false);
        return;
    }
    const int32_t width = server->GetWidth();
    const int32_t height = server->GetHeight();
    // The history must match the back buffer in size, so a resize drops it and makes a new one.
    // The state is then -1, as the new target has no image yet.
    if (!post.history || post.history->GetWidth() != width || post.history->GetHeight() != height) {
        post.history.Reset();
        auto* target = new RenderTarget;
        if (!target->Create(width, height, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, 0, MOTION_BLUR_TARGET_ID)) {
            // Adopt hasn't taken the target over at this point, so the reference from new must be
            // released by hand.
            target->Release();
            LogMessage("WARNING: Failed to initialize render target for motion blur effect..");
            r_motionblurenabled.SetBool(false);
            return;
        }
        post.history = SharedRef<RenderTarget>::Adopt(target);
        m_settings.motionBlurState = -1;
    }
    IDirect3DDevice9* device = server->GetDevice();
    // -1 means that the history holds no usable frame. The blend is then skipped, and just the
    // copy at the end runs, to give later frames something to blend.
    if (m_settings.motionBlurState != -1) {
        server->SetTexture(0, post.history->GetColourTexture());
        SetTexelSizeConstant(device, width, height);
        server->SetVertexShader(m_opGlowVertexShader);
        server->SetPixelShader(post.motionShader);
        // Multiplying by the frame time ties the strength to time instead of frame count. With a
        // setting of 15, 0.02 s gives 0.3, and 0.04 s would give 0.6 but is held at 0.5.
        const float amount = std::clamp(r_motionblur.GetFloat() * dt, 0.0f, MOTION_BLUR_MAX_AMOUNT);
        const float blend[4] = {0.0f, 0.0f, 0.0f, amount};
        device->SetPixelShaderConstantF(0, blend, 1);
        if (server->GetScreenQuad()) {
            SetPointSampling(device, 0);
            device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            DrawPostQuad(server);
            // Stage 0 is put back to linear filtering with point mip selection by hand, since this
            // method doesn't call RestorePostTextureFilter.
            device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        }
    }
    // Fast frames refresh the history less often, so it is a similar time old at any speed: every
    // third frame at 0.01 s, every second at 0.016 s, and each frame from 0.03 s on.
    const uint32_t interval = dt <= 0.012f ? 3u : dt >= 0.03f ? 1u : 2u;
    // The unsigned difference stays right when the frame counter wraps. With a copy from frame 100
    // and an interval of 3, the next is made at 103. For -1 the difference is postFrame + 1, so
    // past the first few frames a copy is made at once. It is taken after the quad, and a failed
    // copy sets -1 again.
    if (post.postFrame - static_cast<uint32_t>(m_settings.motionBlurState) >= interval)
        m_settings.motionBlurState =
            CopyWholeSurface(device, server->GetBackBuffer(), post.history->GetColourSurface())
                ? static_cast<int32_t>(post.postFrame)
                : -1;
}

}  // namespace Vask
