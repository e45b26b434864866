// Water and mirrors. Before a main view is drawn the scene is drawn again,
// mirrored in the plane of the most important reflecting surface of the
// last main view, into the world's reflection target; later in the frame
// the water surfaces are drawn with the water effect over that reflection
// and a copy of the scene behind them. A cube map of the scene around a
// point is drawn face by face and saved.
#include "TerrainWorld/ReflectionPass.h"

#include "TerrainWorld/Brush.h"
#include "TerrainWorld/LandscapeServices.h"
#include "TerrainWorld/RenderPassResources.h"
#include "TerrainWorld/VisibilityPasses.h"
#include "TerrainWorld/WorldFrame.h"

#include "Base/Log.h"
#include "Core/String.h"
#include "Core/UserFolders.h"
#include "MeshSystem/Model.h"
#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "Platform/Graphics/D3DX/D3DX9Tex.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "World/CameraDesc.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

namespace Vask {

// Off, RenderReflections returns before it draws anything, and the surfaces choose their
// techniques as if none of them reflected. The target itself is kept, so the variable can be
// switched at run time.
ConVar r_waterreflections("r_waterreflections", true);
// Off, ReflectingSurfacesNeedSceneCopy reports that no copy is wanted, and a surface that both
// reflects and refracts falls back to one of the reflection-only techniques.
ConVar r_waterrefractions("r_waterrefractions", true);
// Chooses how RenderMirroredView cuts away what lies below the mirror: on, by a user clip plane
// when the device has one; off, by folding the plane into the projection.
ConVar r_clippl("r_clippl", false);

namespace {

// The water effect's techniques.
constexpr int32_t WATER_SIMPLE = 0;
// These numbers index both WATER_TECHNIQUES and m_apWaterTechniques, and are what a sector keeps
// through SetTechnique, so a change to one of them must be made in the name table as well.
constexpr int32_t WATER_REFLECTION = 1;
constexpr int32_t WATER_REFRACTION = 2;
constexpr int32_t WATER_REFLECTION_REFRACTION = 3;
constexpr int32_t WATER_REFLECTION_NO_DEFORM = 4;
constexpr int32_t WATER_REFLECTION_FRESNEL = 5;
// The effect's global texture slots: the animated frame, the reflection,
// the copy of the scene.
constexpr int32_t WATER_FRAME_SLOT = 2;
constexpr int32_t WATER_REFLECTION_SLOT = 5;
constexpr int32_t WATER_REFRACTION_SLOT = 6;

// Bits of WaterSector::GetFlags that decide the technique. The bits 0x4 to 0x100 of the same word
// say what the mirrored view draws and are read in ChooseMirror.
constexpr uint32_t WATER_FLAG_REFLECTS = 0x1;
constexpr uint32_t WATER_FLAG_REFRACTS = 0x2;
constexpr uint32_t WATER_FLAG_FRESNEL = 0x200;
constexpr uint32_t WATER_FLAG_NO_DEFORM = 0x1000000;

// How far below the mirror the clip plane lies, so that the surface's own
// edge is not cut.
constexpr float MIRROR_CLIP_OFFSET = 0.5f;
// A clip-space plane this flat in depth cannot fold into the projection.
constexpr float MIRROR_FLATTEST_PLANE = 1e-6f;
// The water's pixel shaders bend their lookups into the reflection by the
// animated frame (a hundredth of the target at most in the game's own): the
// part of the target drawn keeps this share of its side round what the
// surfaces in view sample, and a point as near the eye as this counts as
// seen everywhere.
constexpr float REFLECTION_BEND_MARGIN = 1.0f / 16.0f;
constexpr float REFLECTION_NEAREST_W = 1e-3f;

// In the order of the WATER_ technique numbers: MakeWaterResources looks up entry i and stores the
// pass found at index i, which ChooseWaterTechnique's result then selects.
const char* const WATER_TECHNIQUES[6] = {"Simple",      "Reflection",   "Refraction",
                                         "ReflAndRefr", "ReflNoDeform", "ReflectionFresnel"};

// The flags have an order of precedence: no-deform wins over refraction, and refraction over
// Fresnel. With flags 0x203 and both switches on the result is 3; with refractions off it is 5;
// with reflections off it is 2. Flags 0x1000003 give 4, so such a surface does not refract while
// it reflects.
int32_t ChooseWaterTechnique(uint32_t flags, bool reflections, bool refractions)
{
    const bool reflects = reflections && (flags & WATER_FLAG_REFLECTS);
    const bool refracts = refractions && (flags & WATER_FLAG_REFRACTS);
    if (reflects) {
        if (flags & WATER_FLAG_NO_DEFORM)
            return WATER_REFLECTION_NO_DEFORM;
        if (refracts)
            return WATER_REFLECTION_REFRACTION;
        return (flags & WATER_FLAG_FRESNEL) ? WATER_REFLECTION_FRESNEL : WATER_REFLECTION;
    }
    return refracts ? WATER_REFRACTION : WATER_SIMPLE;
}

// The engine's matrices carry their translation in m[12] to m[14], for row vectors. Transposed,
// each of the four registers holds one column, so a shader gets each output component by one dot
// product. A register the shader does not have is skipped here, so callers need not test for it.
void SetWaterMatrix(IDirect3DDevice9* device, uint16_t reg, const Matrix& m)
{
    if (reg == SHADER_NO_REGISTER)
        return;
    Matrix t = m;
    t.Transpose();
    device->SetVertexShaderConstantF(reg, t.m, 4);
}

// The name's folders and file, each a plain name, joined by "/"; false for
// a name that would leave the folder it is put under.
bool PlainRelativePath(const char* name, std::string& out)
{
    // On failure out may hold the parts accepted so far, so a caller must use it only when the
    // result is true.
    out.clear();
    std::string part;
    // Checks the part gathered so far and appends it. The separator goes in front of each part but
    // the first, so "a\b/c" comes out as "a/b/c" whichever slashes the name used.
    auto flush = [&]() {
        if (!IsPlainFileName(part.c_str()))
            return false;
        if (!out.empty())
            out += '/';
        out += part;
        part.clear();
        return true;
    };
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            if (!flush())
                return false;
        } else {
            part += *p;
        }
    }
    // The last part has no separator after it and is checked here. Without this call the file's
    // own name would be neither tested nor added.
    return flush();
}

// What the reflecting surfaces in view sample of the reflection target: the
// range of their corners' texture coordinates on the screen, as the water's
// texture projection makes them (0.5 + s x, 0.5 - s y); everywhere when a
// corner lies as near the eye as REFLECTION_NEAREST_W.
struct ReflectionFootprint {
    Camera* camera = nullptr;
    // World to clip space of the main camera, not the mirrored one: the water looks up its
    // reflection by where its own surface falls on the screen.
    Matrix viewProjection;
    // The range starts reversed, low at 1 and high at 0, so that the first corner with coordinates
    // between 0 and 1 replaces both ends.
    float low[2] = {1.0f, 1.0f};
    float high[2] = {0.0f, 0.0f};
    // Set once all eight corners of a surface are in the range. If it stays false, no reflecting
    // surface is in view and low and high mean nothing.
    bool seen = false;
    // Once set it stays set, and Add returns at once for the remaining brushes, as no further
    // corner could change the answer.
    bool everywhere = false;

    // VisitBrushes takes a plain function pointer, so the footprint travels through the user
    // pointer and is cast back here.
    static void Visit(Brush* brush, void* user) { static_cast<ReflectionFootprint*>(user)->Add(brush); }

    void Add(Brush* brush)
    {
        const WaterSector* sector = brush->m_pWaterSector;
        // The sector must be tested before its flags are read, since VisitBrushes hands over every
        // brush of the level and not just water.
        if (everywhere || !sector || !(sector->GetFlags() & WATER_FLAG_REFLECTS) ||
            !camera->IsBoxVisible(brush->m_WorldBox, nullptr))
            return;
        const float scale = sector->GetTextureScale();
        const BoundingBox& box = brush->m_WorldBox;
        // The three low bits of the index pick the maximum or minimum on each axis: corner 5,
        // binary 101, takes max.x, min.y and max.z.
        for (int32_t corner = 0; corner < 8; ++corner) {
            const Vec3 p{(corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                         (corner & 4) ? box.max.z : box.min.z};
            const float* m = viewProjection.m;
            // A row vector times the matrix, written out for x, y and w; clip-space z has no part
            // in the texture coordinates.
            const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
            const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
            const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
            // A corner at or behind the eye has a w near zero or below it, and dividing by that
            // would throw the corner to a false place on the screen. The range is given up and the
            // whole target is drawn instead.
            if (w < REFLECTION_NEAREST_W) {
                everywhere = true;
                return;
            }
            // Corners off the screen are pulled to its edge, since only pixels on the screen look
            // anything up. With a scale of 0.5, the point (-1, 1) gives the coordinates (0, 0) and
            // (0.5, -0.5) gives (0.75, 0.75). The mapping must agree with the bias matrix in
            // DrawWaterSurface, or the water would sample texels that were not drawn.
            const float ndc[2] = {std::clamp(x / w, -1.0f, 1.0f), std::clamp(y / w, -1.0f, 1.0f)};
            const float uv[2] = {0.5f + scale * ndc[0], 0.5f - scale * ndc[1]};
            for (int32_t axis = 0; axis < 2; ++axis) {
                low[axis] = std::min(low[axis], uv[axis]);
                high[axis] = std::max(high[axis], uv[axis]);
            }
        }
        seen = true;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The pass's resources

ReflectionPass::ReflectionPass(ReflectionHost* host) : m_pHost(host) {}

ReflectionPass::~ReflectionPass()
{
    // The passes in m_apWaterTechniques were handed out by the effect and are not released
    // separately.
    if (m_opWaterEffect)
        m_opWaterEffect->Release();
}

// Can be called again at any time: what already exists is kept, and what could not be made is
// tried anew. The result speaks for the effect alone; without a reflection target the water is
// still drawn, with techniques that do not reflect.
bool ReflectionPass::MakeWaterResources()
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return false;
    if (!m_opWaterEffect) {
        m_opWaterEffect = server->LoadShaderFX("shaders:Water.sha", true);
        if (m_opWaterEffect)
            for (int32_t i = 0; i < 6; ++i) {
                ShaderFXRenderPass* pass = m_opWaterEffect->FindPass(WATER_TECHNIQUES[i]);
                // A technique missing from the effect is replaced by the default pass, so an
                // effect with fewer techniques can still draw each kind of surface. The entry may
                // still be null if there is no default, and the users of the table test for that.
                m_apWaterTechniques[i] = pass ? pass : m_opWaterEffect->GetDefaultPass();
            }
    }
    // A size below 1 leaves the target unmade without a warning, which turns reflections off just
    // as r_waterreflections does.
    const int32_t size = r_refltexsize.GetInt();
    if (!m_opReflectionTarget && size >= 1) {
        m_opReflectionTarget = SharedRef<RenderTarget>::Adopt(
            CreateTarget(size, size, server->GetBackBufferFormat(), server->GetDepthStencilFormat(), 0, 0));
        if (!m_opReflectionTarget)
            LogMessage("WARNING: Failed to create render target for reflections, size (%d)", size);
    }
    return m_opWaterEffect != nullptr;
}

void ReflectionPass::MakeRefractionTarget(const SharedRef<RenderTarget>& fallback)
{
    // The first target stays, be it an own one or the shared fallback, so a later change of
    // r_refrtexsize has no effect while one is held.
    if (m_opRefractionTarget)
        return;
    RenderServer* server = GetRenderServer();
    const int32_t size = r_refrtexsize.GetInt();
    if (size > 0 && server) {
        // No depth format is asked for, unlike the reflection target: this one receives a copy of
        // the back buffer and no scene is drawn into it.
        m_opRefractionTarget = SharedRef<RenderTarget>::Adopt(
            CreateTarget(size, size, server->GetBackBufferFormat(), D3DFMT_UNKNOWN, 0, 0));
        if (!m_opRefractionTarget)
            LogMessage("WARNING: Failed to create render target for refractions, size (%d)", size);
    }
    // Reached with a size of 0, without a server or after a failed creation. An empty fallback
    // leaves the target empty, and CopySceneToTexture then returns false.
    if (!m_opRefractionTarget)
        m_opRefractionTarget = fallback;
}

// ---------------------------------------------------------------------------
// The mirrored view

bool ReflectionPass::ChooseMirror(const GrowArray<Brush*>& surfaces, const Camera& camera, Mirror& out) const
{
    // The lead surface: the first of the highest priority that reflects.
    int32_t lead = -1;
    // The comparison is strict, so among equal priorities the earliest stays the lead: priorities
    // 2, 5, 5 give index 1.
    for (int32_t i = 0; i < surfaces.Count(); ++i) {
        const WaterSector* sector = surfaces[i]->m_pWaterSector;
        if (sector && (sector->GetFlags() & WATER_FLAG_REFLECTS) &&
            (lead < 0 || sector->GetPriority() > surfaces[lead]->m_pWaterSector->GetPriority()))
            lead = i;
    }
    if (lead < 0)
        return false;
    const WaterSector* leadSector = surfaces[lead]->m_pWaterSector;
    const uint8_t priority = leadSector->GetPriority();
    Vec3 sum{0.0f, 0.0f, 0.0f};
    int32_t count = 0;
    Vec3 normal{0.0f, 1.0f, 0.0f};
    // Below zero, so that a lead surface with a far distance of 0 still passes the comparison in
    // the loop and supplies its normal.
    float farDistance = -1.0f;
    uint32_t mask = VIEW_SKY;
    // Starting at the lead loses nothing: a reflecting surface before it has a lower priority, or
    // it would have been the lead itself.
    for (int32_t i = lead; i < surfaces.Count(); ++i) {
        Brush* brush = surfaces[i];
        const WaterSector* sector = brush->m_pWaterSector;
        if (!sector || !(sector->GetFlags() & WATER_FLAG_REFLECTS) || sector->GetPriority() != priority)
            continue;
        // Origins are summed for an average, so several surfaces of one priority share one mirror
        // plane: two at heights 10 and 12 are both mirrored at 11.
        sum = sum + Vec3{brush->m_World.m[12], brush->m_World.m[13], brush->m_World.m[14]};
        ++count;
        // The normal comes from the surface that reflects farthest, which need not be the lead; on
        // a tie the earlier one keeps it.
        if (sector->GetFarDistance() > farDistance) {
            farDistance = sector->GetFarDistance();
            // The surface's up: the second row of its placement.
            normal = Vec3{brush->m_World.m[4], brush->m_World.m[5], brush->m_World.m[6]};
        }
        // Bits 0x4 to 0x20 add something to the view, while 0x40 to 0x100 leave something out.
        // Flags 0x25 give sky, nodes, shadows, brushes, terrain and 0x100; flags 0x41 give sky,
        // terrain and 0x100. The mask is the union over the surfaces, so brushes are left out only
        // if every one of them has 0x40.
        const uint32_t bits = sector->GetFlags();
        mask |= (bits & 0x4) ? VIEW_NODES : 0u;
        mask |= (bits & 0x8) ? VIEW_EFFECTS : 0u;
        mask |= (bits & 0x10) ? VIEW_FLARES : 0u;
        mask |= (bits & 0x20) ? VIEW_SHADOWS : 0u;
        mask |= (bits & 0x40) ? 0u : VIEW_BRUSHES;
        mask |= (bits & 0x80) ? 0u : VIEW_TERRAIN;
        mask |= (bits & 0x100) ? 0u : 0x100u;
    }
    Vec3 point = sum * (1.0f / static_cast<float>(count));
    const float raise = leadSector->GetRaiseDistance();
    // The plane is raised only while the camera stays more than one unit above the raised height:
    // with the plane at 10 and a raise of 2, the camera must be higher than 13.
    if (raise > 0.0f && (camera.m_vPosition.y - point.y) - raise > 1.0f)
        point = point + normal * raise;
    out.point = point;
    // Unit length is needed because RenderMirroredView uses the normal to measure distances from
    // the plane.
    out.normal = Normalized(normal);
    out.viewMask = mask;
    // A distance of practically zero stands for no limit of its own, and the view then reaches as
    // far as the main far clip.
    out.farDistance = farDistance < 0.001f ? r_farclip.GetFloat() : farDistance;
    return true;
}

bool ReflectionPass::RenderReflections(WorldFrame& f, float time, float dt, int32_t flags)
{
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    // Having nothing to draw counts as success; false is kept for a camera inside an exclusion
    // box.
    if (!m_opReflectionTarget || !r_waterreflections.GetBool() || !camera || !server)
        return true;
    for (const BoundingBox& box : m_aReflectionExclusions)
        if (BoxContains(box, camera->m_vPosition))
            return false;
    Mirror mirror;
    if (!ChooseMirror(f.reflectingSurfaces, *camera, mirror))
        return true;

    // Only the part of the target that the surfaces in view can sample is
    // drawn: nothing when none is in view. The view itself runs all the
    // same (what it updates, the vegetation's wind, goes on as ever). A
    // mirrored view that draws shadows binds targets of its own and keeps
    // the whole.
    RECT area{};
    // The order of the tests matters: SampledReflectionArea runs last, and area is filled in only
    // when it returns true, which is the one case in which whole is false and the rectangle is
    // used.
    const bool whole = (mirror.viewMask & VIEW_SHADOWS) ||
                       !(server->GetCaps().RasterCaps & D3DPRASTERCAPS_SCISSORTEST) ||
                       !SampledReflectionArea(camera, area);
    RenderTarget* previous = server->GetRenderTarget();
    server->SetRenderTarget(m_opReflectionTarget.Get(), false);
    IDirect3DDevice9* device = server->GetDevice();
    if (!whole) {
        // Set after the target is bound, because binding a render target resets the scissor
        // rectangle to its full size.
        device->SetScissorRect(&area);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    }
    RenderMirroredView(f, time, dt, flags, mirror.point, mirror.normal, static_cast<int32_t>(mirror.viewMask),
                       mirror.farDistance);
    if (!whole)
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    server->SetRenderTarget(previous, false);
    return true;
}

void ReflectionPass::DrawAhead(WorldFrame& f)
{
    Camera* camera = f.currentCamera;
    RenderServer* server = GetRenderServer();
    if (!server || !camera || f.reflectingSurfaces.Count() == 0)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    Mirror mirror;
    if (m_opReflectionTarget && r_waterreflections.GetBool() && ChooseMirror(f.reflectingSurfaces, *camera, mirror)) {
        // Declared before the target is changed, so it is destroyed after the previous target is
        // bound again. The other way round, that binding would reset the viewport and scissor just
        // restored.
        ViewportAndScissorKept kept(server);
        RenderTarget* previous = server->GetRenderTarget();
        server->SetRenderTarget(m_opReflectionTarget.Get(), false);
        {
            // (A new target puts the scissor over all of it: the clip
            // comes after.)
            DrawsClippedToNothing clipped(device);
            RenderMirroredView(f, f.time, 0.0f, 0, mirror.point, mirror.normal, static_cast<int32_t>(mirror.viewMask),
                               mirror.farDistance, true);
        }
        server->SetRenderTarget(previous, false);
    }

    // The surfaces by the techniques a frame chooses for them, fogged and
    // with the alpha kept for the glow's mask as a frame draws them: those
    // that refract refract whenever the frame would copy the scene for them
    // (a copy that none samples is not made, and they refract all the
    // same). The fog, the colour channels written, the global texture
    // slots they bind and the mip filter of the frame's stage come back
    // after.
    Texture** globals = server->GetGlobalTextures();
    Texture* const kept[3] = {globals[WATER_FRAME_SLOT], globals[WATER_REFLECTION_SLOT], globals[WATER_REFRACTION_SLOT]};
    // These values are what is put back should the device not answer the queries below.
    DWORD fog = TRUE, colourWrite = 0, frameMip = D3DTEXF_NONE;
    device->GetRenderState(D3DRS_FOGENABLE, &fog);
    device->GetRenderState(D3DRS_COLORWRITEENABLE, &colourWrite);
    device->GetSamplerState(0, D3DSAMP_MIPFILTER, &frameMip);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE,
                           D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE);
    {
        DrawsClippedToNothing clipped(device);
        // The copy counts as available if there is a target to hold it, or if no chosen technique
        // samples it. In the second case the refracting techniques are drawn although no target
        // exists, just as in a frame.
        const bool sceneCopy =
            ReflectingSurfacesNeedSceneCopy() && (m_opRefractionTarget || !ReflectingSurfacesReadSceneCopy());
        // A time step of zero gives the sectors' animation and scrolling no time to move on during
        // a load.
        RenderReflectingSurfaces(0.0f, sceneCopy);
    }
    device->SetRenderState(D3DRS_FOGENABLE, fog);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, colourWrite);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, frameMip);
    globals[WATER_FRAME_SLOT] = kept[0];
    globals[WATER_REFLECTION_SLOT] = kept[1];
    globals[WATER_REFRACTION_SLOT] = kept[2];
}

bool ReflectionPass::SampledReflectionArea(Camera* camera, RECT& area)
{
    // The matrices multiplied below must be current, and the camera may have moved since they were
    // last computed.
    RefreshCamera(camera);
    ReflectionFootprint footprint;
    footprint.camera = camera;
    camera->m_View.Multiply(footprint.viewProjection, camera->m_Projection);
    // Every brush is visited rather than the frame's list of reflecting surfaces, because before a
    // main view that list is still the one of the previous view.
    m_pHost->VisitBrushes(&ReflectionFootprint::Visit, &footprint);
    if (footprint.everywhere)
        return false;
    // An empty rectangle with a result of true tells the caller to clip everything, which is not
    // the same as false, where it must draw the whole target.
    area = RECT{0, 0, 0, 0};
    if (!footprint.seen)
        return true;
    const float width = static_cast<float>(m_opReflectionTarget->GetWidth());
    const float height = static_cast<float>(m_opReflectionTarget->GetHeight());
    // Widens the range by the margin and rounds down to a texel within the target. At 512 texels a
    // range of 0.25 to 0.75 becomes 96 to 416, and the right edge is then 417, since a RECT does
    // not include its right and bottom edges.
    const auto texel = [](float coordinate, float size, float margin) {
        return static_cast<LONG>(std::clamp(std::floor((coordinate + margin) * size), 0.0f, size));
    };
    area.left = texel(footprint.low[0], width, -REFLECTION_BEND_MARGIN);
    area.top = texel(footprint.low[1], height, -REFLECTION_BEND_MARGIN);
    area.right = texel(footprint.high[0], width, REFLECTION_BEND_MARGIN) + 1;
    area.bottom = texel(footprint.high[1], height, REFLECTION_BEND_MARGIN) + 1;
    // A coordinate at the far edge has already been clamped to the size, so the added one would
    // reach past the target: 513 goes back to 512.
    area.right = std::min(area.right, static_cast<LONG>(width));
    area.bottom = std::min(area.bottom, static_cast<LONG>(height));
    return true;
}

void ReflectionPass::RenderMirroredView(WorldFrame& f, float time, float dt, int32_t flags, const Vec3& point,
                                        const Vec3& normal, int32_t viewMask, float farDistance, bool ahead)
{
    // The camera and the server must exist, and the caller must have bound the target. The two
    // early returns below come before the frame or the device state is changed, so nothing needs
    // to be put back for them.
    Camera* main = f.currentCamera;
    RenderServer* server = GetRenderServer();
    IDirect3DDevice9* device = server->GetDevice();
    RefreshCamera(main);

    // The plane and the mirrored camera.
    const D3DXPLANE plane{normal.x, normal.y, normal.z, -normal.Dot(point)};
    Matrix reflect;
    D3DXMatrixReflect(reinterpret_cast<D3DXMATRIX*>(&reflect), &plane);
    Camera& mirror = m_mirrorCamera;
    mirror.CopyFrom(*main);
    const float nearDistance = r_nearclip.GetFloat();
    // The projection copied from the main camera is rebuilt only if the mirror's near or far
    // distance differs.
    if (mirror.m_fNear != nearDistance || mirror.m_fFar != farDistance) {
        mirror.m_fNear = nearDistance;
        mirror.m_fFar = farDistance;
        mirror.UpdateProjection();
    }
    Matrix view;
    // The reflection comes first and the main view after it: a world point is mirrored, then seen
    // as the main camera would see it.
    reflect.Multiply(view, main->m_View);
    // The signed distance of the camera from the plane; going back twice that distance lands on
    // the mirrored position. With the plane at height 10 and the camera at 25, side is 15 and the
    // mirrored camera is at -5.
    const float side = normal.Dot(main->m_vPosition) + plane.d;
    mirror.m_vPosition = main->m_vPosition - normal * (2.0f * side);
    mirror.SetMatrices(view, mirror.m_Projection, true);

    // The clip plane a little below the mirror, in world and clip space.
    const Vec3 below = point - normal * MIRROR_CLIP_OFFSET;
    const D3DXPLANE world{normal.x, normal.y, normal.z, -normal.Dot(below)};
    Matrix viewProjection;
    view.Multiply(viewProjection, mirror.m_Projection);
    Matrix inverse;
    if (!D3DXMatrixInverse(reinterpret_cast<D3DXMATRIX*>(&inverse), nullptr,
                           reinterpret_cast<const D3DXMATRIX*>(&viewProjection)))
        return;
    // A plane is carried to another space by the inverse transpose of the matrix that carries the
    // points, and D3DXPlaneTransform expects it in that form.
    inverse.Transpose();
    D3DXPLANE clip;
    D3DXPlaneTransform(&clip, &world, reinterpret_cast<const D3DXMATRIX*>(&inverse));
    // A plane seen edge-on in depth cannot be folded into the projection:
    // no mirrored view this frame.
    if (!(std::fabs(clip.c) > MIRROR_FLATTEST_PLANE))
        return;
    for (int32_t i = 0; i < 4; ++i) {
        f.mirrorPlaneWorld[i] = (&world.a)[i];
        f.mirrorPlaneClip[i] = (&clip.a)[i];
    }
    // Only the third column differs from the identity, so x, y and w pass unchanged and the new
    // depth is the point's plane equation divided by clip.c. A point on the clip plane gets depth
    // 0, which puts Direct3D's near plane there, and the near clipping cuts off what lies below
    // the mirror.
    f.obliqueClip = MATRIX_IDENTITY;
    f.obliqueClip.m[2] = clip.a / clip.c;
    f.obliqueClip.m[6] = clip.b / clip.c;
    f.obliqueClip.m[10] = 1.0f;
    f.obliqueClip.m[14] = clip.d / clip.c;
    // Stored before the oblique clip may be multiplied in, so that the frame has the plain
    // projection and the clip matrix separately.
    f.mirroredProjection = mirror.m_Projection;

    f.viewMask = viewMask;
    bool clipPlane = false;
    if (r_clippl.GetBool() && server->GetCaps().MaxUserClipPlanes >= 1) {
        // With vertex shaders Direct3D 9 takes user clip planes in clip space, hence the
        // transformed plane and not the world one.
        const float divided[4] = {clip.a / clip.c, clip.b / clip.c, 1.0f, clip.d / clip.c};
        device->SetClipPlane(0, divided);
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
        clipPlane = true;
    } else {
        // Tells the view's drawing that its depth comes from the altered projection; the user clip
        // plane leaves the projection alone and needs no such bit.
        f.viewMask |= static_cast<int32_t>(VIEW_OBLIQUE_CLIP);
        Matrix oblique;
        mirror.m_Projection.Multiply(oblique, f.obliqueClip);
        mirror.m_Projection = oblique;
    }

    // Mirroring reverses the winding: the view culls clockwise faces, and
    // the effects' own cull modes are flipped while it draws.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    server->SetWindingMirrored(true);
    if (ahead)
        m_pHost->DrawViewAhead(&mirror);
    else
        m_pHost->Render(time, dt, &mirror, flags);
    // From here on the state is put back for the main view. The mask becomes VIEW_MAIN whatever it
    // was before, so a caller that needs another mask must set it again.
    server->SetWindingMirrored(false);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    f.viewMask = VIEW_MAIN;
    f.currentCamera = main;
    if (clipPlane)
        device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

// Goes by the flags alone, so a true result may concern a surface whose technique does not sample
// the copy; ReflectingSurfacesReadSceneCopy answers that.
bool ReflectionPass::ReflectingSurfacesNeedSceneCopy()
{
    if (!r_waterrefractions.GetBool())
        return false;
    for (Brush* brush : m_pHost->ViewFrame().reflectingSurfaces)
        if (brush->m_pWaterSector && (brush->m_pWaterSector->GetFlags() & WATER_FLAG_REFRACTS))
            return true;
    return false;
}

bool ReflectionPass::ReflectingSurfacesReadSceneCopy()
{
    const bool reflections = r_waterreflections.GetBool() && m_opReflectionTarget;
    for (Brush* brush : m_pHost->ViewFrame().reflectingSurfaces) {
        const uint32_t flags = brush->m_pWaterSector ? brush->m_pWaterSector->GetFlags() : 0;
        if (!(flags & WATER_FLAG_REFRACTS))
            continue;
        // Refractions are taken as on, to ask what would be sampled if the copy were made. A
        // surface that also has the no-deform flag gets technique 4 while reflections are on, and
        // its passes are the ones inspected.
        ShaderFXRenderPass* pass = m_apWaterTechniques[ChooseWaterTechnique(flags, reflections, true)];
        ShaderFXTechnique* technique = pass ? pass->GetCurrentTechnique() : nullptr;
        for (int32_t k = 0; technique && k < technique->GetPassCount(); ++k)
            if (RenderStateBlock* block = technique->GetPass(k))
                if (block->UsesGlobalTexture(WATER_REFRACTION_SLOT))
                    return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The water surfaces

bool ReflectionPass::CopySceneToTexture(WorldFrame& frame)
{
    RenderServer* server = GetRenderServer();
    if (!server || !m_opRefractionTarget || !server->GetBackBuffer())
        return false;
    IDirect3DDevice9* device = server->GetDevice();
    IDirect3DSurface9* target = m_opRefractionTarget->GetColourSurface();
    if (!target)
        return false;
    // The filtered copy is tried first, as the target may differ in size from the back buffer; a
    // device that refuses it gets a second chance without a filter.
    if (FAILED(device->StretchRect(server->GetBackBuffer(), nullptr, target, nullptr, D3DTEXF_LINEAR)) &&
        FAILED(device->StretchRect(server->GetBackBuffer(), nullptr, target, nullptr, D3DTEXF_NONE)))
        return false;
    // Counts successful copies only, as each failure has returned before this point.
    ++frame.sceneCopies;
    return true;
}

// Each surface of the list must have a water sector, and sceneCopy must say whether refracting
// techniques may be used. Techniques are fixed for all surfaces before the first is drawn, because
// the drawing loop groups neighbours by them.
void ReflectionPass::RenderReflectingSurfaces(float dt, bool sceneCopy)
{
    const WorldFrame& f = m_pHost->ViewFrame();
    RenderServer* server = GetRenderServer();
    Camera* camera = f.currentCamera;
    if (!server || !camera || !m_opWaterEffect || f.reflectingSurfaces.Count() == 0)
        return;
    IDirect3DDevice9* device = server->GetDevice();
    const bool reflections = r_waterreflections.GetBool() && m_opReflectionTarget;
    const bool refractions = r_waterrefractions.GetBool() && sceneCopy;

    // Techniques, animation and scrolling.
    for (Brush* brush : f.reflectingSurfaces) {
        WaterSector* sector = brush->m_pWaterSector;
        const int32_t technique = ChooseWaterTechnique(sector->GetFlags(), reflections, refractions);
        sector->SetTechnique(technique);
        sector->Advance(dt);
    }

    RefreshCamera(camera);
    Matrix viewProjection;
    camera->m_View.Multiply(viewProjection, camera->m_Projection);
    Texture** globals = server->GetGlobalTextures();
    // Without a target the slot keeps what it held, and the techniques chosen above then do not
    // reflect.
    if (m_opReflectionTarget)
        globals[WATER_REFLECTION_SLOT] = m_opReflectionTarget->GetColourTexture();
    if (m_opRefractionTarget)
        globals[WATER_REFRACTION_SLOT] = m_opRefractionTarget->GetColourTexture();
    // The water leaves the depth buffer as the scene wrote it, so what is drawn later is not
    // hidden behind its surface.
    server->SetZWrite(false);
    const float eye[4] = {camera->m_vPosition.x, camera->m_vPosition.y, camera->m_vPosition.z, 1.0f};
    const float fogRange = f.fogEndDistance - f.fogStartDistance;
    // The third value is the reciprocal of the fog's range, which spares the shader a division:
    // 100 to 500 gives 0.0025. An empty or reversed range gives 1 rather than a division by zero.
    const float fog[4] = {f.fogStartDistance, f.fogEndDistance, fogRange > 0.0f ? 1.0f / fogRange : 1.0f, 0.0f};

    const int32_t count = f.reflectingSurfaces.Count();
    // Neighbours with the same technique form one run, for which each pass is applied once. The
    // list is not sorted, so its drawing order holds: techniques 3, 3, 1, 3 make three runs.
    for (int32_t first = 0; first < count;) {
        const int32_t technique = f.reflectingSurfaces[first]->m_pWaterSector->GetTechnique();
        int32_t end = first + 1;
        while (end < count && f.reflectingSurfaces[end]->m_pWaterSector->GetTechnique() == technique)
            ++end;
        ShaderFXRenderPass* pass = m_apWaterTechniques[technique];
        ShaderFXTechnique* current = pass ? pass->GetCurrentTechnique() : nullptr;
        for (int32_t k = 0; current && k < current->GetPassCount(); ++k) {
            RenderStateBlock* block = current->GetPass(k);
            if (!block)
                continue;
            pass->SetCurrentPass(block);
            block->Apply();
            VertexShader* vs = block->GetVertexShader();
            PixelShader* ps = block->GetPixelShader();
            if (vs && vs->GetRegister(VSREG_CAMERA_WORLD_POS) != SHADER_NO_REGISTER)
                device->SetVertexShaderConstantF(vs->GetRegister(VSREG_CAMERA_WORLD_POS), eye, 1);
            if (vs && vs->GetRegister(VSREG_FOG_PARAMETERS) != SHADER_NO_REGISTER)
                device->SetVertexShaderConstantF(vs->GetRegister(VSREG_FOG_PARAMETERS), fog, 1);
            for (int32_t i = first; i < end; ++i)
                DrawWaterSurface(server, f.reflectingSurfaces[i], block, vs, ps, viewProjection);
        }
        // Undoes the state set by the run's passes before the next run applies its own.
        if (pass)
            if (RenderStateBlock* restore = pass->GetRestorePass())
                restore->Apply();
        first = end;
    }
    server->SetZWrite(true);
}

void ReflectionPass::DrawWaterSurface(RenderServer* server, Brush* brush, RenderStateBlock* block, VertexShader* vs,
                                      PixelShader* ps, const Matrix& viewProjection)
{
    IDirect3DDevice9* device = server->GetDevice();
    WaterSector* sector = brush->m_pWaterSector;
    Model* model = brush->GetLoadedModel();
    if (!model)
        return;
    // The slot must hold this surface's frame before BindTextures runs, or the block would bind
    // the texture of the surface drawn before it.
    server->GetGlobalTextures()[WATER_FRAME_SLOT] = sector->GetFrameTexture();
    block->BindTextures(true);
    // Clip space to the reflection's texture coordinates, scaled about the
    // centre by the surface's scale.
    const float s = sector->GetTextureScale();
    // Applied after the projection, this gives u = s x + 0.5 w and v = -s y + 0.5 w with w
    // unchanged; the shader's division by w then yields 0.5 + s x/w. The sign of y turns because
    // texture coordinates run downwards.
    Matrix bias = MATRIX_IDENTITY;
    bias.m[0] = s;
    bias.m[5] = -s;
    bias.m[10] = 0.5f;
    bias.m[12] = bias.m[13] = bias.m[14] = 0.5f;
    float scroll[4];
    sector->GetScroll(scroll);
    float colour[4];
    sector->GetColour(colour);
    if (ps && ps->GetRegister(0) != SHADER_NO_REGISTER)
        device->SetPixelShaderConstantF(ps->GetRegister(0), colour, 1);
    const Vec3 eye = m_pHost->ViewFrame().currentCamera->m_vPosition;
    for (int32_t i = 0; i < brush->GetNodeCount(); ++i) {
        Mesh& mesh = *model->GetNode(0, i);
        if (mesh.m_iGroupCount <= 0 || !brush->IsNodeEnabled(i))
            continue;
        const Matrix& world = brush->GetWorldMatrices()[i];
        if (vs) {
            Matrix inverse;
            // The eye is taken into each node's own space, so the shader can compare it with
            // untransformed vertices.
            world.GetInverseAffine(inverse);
            const Vec3 local = inverse.TransformPoint(eye);
            const float objectEye[4] = {local.x, local.y, local.z, 0.0f};
            if (vs->GetRegister(VSREG_CAMERA_POSITION) != SHADER_NO_REGISTER)
                device->SetVertexShaderConstantF(vs->GetRegister(VSREG_CAMERA_POSITION), objectEye, 1);
            Matrix wvp;
            world.Multiply(wvp, viewProjection);
            SetWaterMatrix(device, vs->GetRegister(VSREG_WORLD_VIEW_PROJECTION), wvp);
            if (vs->GetRegister(VSREG_PROJECTION) != SHADER_NO_REGISTER) {
                Matrix projected;
                wvp.Multiply(projected, bias);
                SetWaterMatrix(device, vs->GetRegister(VSREG_PROJECTION), projected);
            }
            if (vs->GetRegister(VSREG_DEFORM_FACTOR1) != SHADER_NO_REGISTER)
                device->SetVertexShaderConstantF(vs->GetRegister(VSREG_DEFORM_FACTOR1), scroll, 1);
        }
        mesh.DrawGroups();
    }
}

// ---------------------------------------------------------------------------
// Cube maps

bool ReflectionPass::CaptureCubeMap(const char* name, float time, const Vec3& position, int32_t edge, D3DFORMAT format,
                                    bool supersample)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->GetDevice())
        return false;
    // The file goes under the game folder, by a name that cannot leave it.
    std::string relative;
    if (!name || !PlainRelativePath(name, relative)) {
        LogMessage("WARNING: Cube map name <%s> leaves the game folder", name ? name : "");
        return false;
    }
    IDirect3DDevice9* device = server->GetDevice();
    IDirect3DCubeTexture9* cube = nullptr;
    // The edge is tested before it is cast to an unsigned number. The cube lies in system memory,
    // as it is filled by copies and saved, not drawn with.
    if (edge < 1 || FAILED(device->CreateCubeTexture(static_cast<UINT>(edge), 1, 0, format, D3DPOOL_SYSTEMMEM, &cube,
                                                      nullptr))) {
        LogMessage("WARNING: Failed to create cube texture");
        return false;
    }
    // Supersampled, a face is drawn at twice the edge and averaged down: an edge of 256 is drawn
    // at 512, four pixels to each texel.
    const int32_t size = supersample ? edge * 2 : edge;
    auto* target = new RenderTarget;
    if (!target->Create(size, size, D3DFMT_X8R8G8B8, server->GetDepthStencilFormat(), 0, 0)) {
        LogMessage("WARNING: Failed to create render target of size <%d>", size);
        target->Release();
        cube->Release();
        return false;
    }
    Camera camera;
    camera.m_vPosition = position;
    // A quarter turn in radians, with a square aspect: six such views meet at their edges and
    // cover every direction once.
    camera.m_fFov = 1.5707964f;
    camera.m_fAspect = 1.0f;
    camera.m_fNear = r_nearclip.GetFloat();
    camera.m_fFar = r_farclip.GetFloat();
    camera.m_bProjectionDirty = 1;
    struct Face {
        D3DCUBEMAP_FACES face;
        Vec3 forward, up;
    };
    // The faces that look straight up and down need an up vector along z, as the y axis would be
    // parallel to their view direction.
    const Face faces[6] = {
        {D3DCUBEMAP_FACE_POSITIVE_Z, {0, 0, 1}, {0, 1, 0}},  {D3DCUBEMAP_FACE_NEGATIVE_X, {-1, 0, 0}, {0, 1, 0}},
        {D3DCUBEMAP_FACE_POSITIVE_X, {1, 0, 0}, {0, 1, 0}},  {D3DCUBEMAP_FACE_NEGATIVE_Z, {0, 0, -1}, {0, 1, 0}},
        {D3DCUBEMAP_FACE_POSITIVE_Y, {0, 1, 0}, {0, 0, -1}}, {D3DCUBEMAP_FACE_NEGATIVE_Y, {0, -1, 0}, {0, 0, 1}},
    };
    RenderTarget* previous = server->GetRenderTarget();
    bool ok = true;
    for (const Face& face : faces) {
        camera.SetViewAxes(face.forward, face.up);
        server->SetRenderTarget(target, false);
        // The frame's view mask is not set here, so the host draws what the mask names at the time
        // of the call.
        m_pHost->Render(time, 0.0f, &camera, 0);
        IDirect3DSurface9* surface = nullptr;
        const HRESULT got = cube->GetCubeMapSurface(face.face, 0, &surface);
        if (FAILED(got)) {
            LogMessage("WARNING: Failed to GetCubeMapSurface, code (0x%X)", static_cast<uint32_t>(got));
            ok = false;
            break;
        }
        // The box filter averages a supersampled face down to the cube's edge, and the copy also
        // converts from the target's format to the one asked for.
        const HRESULT copied = D3DXLoadSurfaceFromSurface(surface, nullptr, nullptr, target->GetColourSurface(),
                                                          nullptr, nullptr, D3DX_FILTER_BOX, 0);
        // Released before the result is tested, so a failed copy does not keep the face's
        // reference.
        surface->Release();
        if (FAILED(copied)) {
            LogMessage("WARNING: Failed to copy render target to cubemap surface, code (0x%X)",
                       static_cast<uint32_t>(copied));
            ok = false;
            break;
        }
    }
    // Reached after a failed face as well, since the loop is left by break and not by return; the
    // target and the cube are released below in either case.
    server->SetRenderTarget(previous, false);
    if (ok) {
        String path;
        MakeUserFolder(&path, false);
        // The folders of the name, made under the game folder.
        const size_t slash = relative.rfind('/');
        if (slash != std::string::npos) {
            std::error_code error;
            // An error here is not reported on its own: if a folder is still missing, the save
            // below fails and logs the path.
            std::filesystem::create_directories(std::string(path.c_str()) + "/" + relative.substr(0, slash), error);
        }
        path += "/";
        path += relative.c_str();
        if (FAILED(D3DXSaveTextureToFileA(path.c_str(), D3DXIFF_DDS, cube, nullptr))) {
            LogMessage("WARNING: Failed to save cubemap <%s>", path.c_str());
            ok = false;
        }
    }
    target->Release();
    cube->Release();
    return ok;
}

}  // namespace Vask
