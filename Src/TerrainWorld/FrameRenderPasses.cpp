/*
 * Hands the world's frame work on to the reflection, projected-shadow and vegetation code, filling
 * in the current view's state from m_frame. For vegetation the order counts: the visibility call
 * fills the lists that the main and alpha draws then use. Without vegetation those three do
 * nothing.
 */
#include "TerrainWorld/TerrainWorld.h"

#include "RenderSystem/RenderServer.h"
#include "RenderSystem/TextureAtlas.h"
#include "TerrainWorld/ProjectedShadows.h"

namespace Vask {

bool TerrainWorld::RenderEnvCube(const char* name, float time, const Vec3& position, int32_t edge, D3DFORMAT format,
                                 uint8_t /*cubeByte*/, bool flag)
{
    return m_reflections.CaptureCubeMap(name, time, position, edge, format, flag);
}

void TerrainWorld::MakeShadowTexture(bool make)
{
    // Switching off keeps the atlas, so switching on again reuses it.
    if (make && !m_projectedShadows.m_opShadowAtlas)
        m_projectedShadows.CreateShadowTexture();
    m_bSunShadows = make;
}

void TerrainWorld::ReleaseShadowCache(ShadowData* record)
{
    record->m_pCachedVolumes = nullptr;
    m_projectedShadows.ForgetShadow(record);
}

namespace {

// A room flagged so keeps the alpha-sorted vegetation (grass) out of its
// views.
constexpr uint32_t VISAREA_NO_GRASS = 0x8;
constexpr uint32_t VIEW_VEGETATION_MAIN = 0x100;
constexpr uint32_t VIEW_VEGETATION_ALPHA = 0x200;

}  // namespace

void TerrainWorld::RenderVegetationVisibility(Camera* camera)
{
    Vegetation* vegetation = m_opVegetation;
    if (!vegetation)
        return;
    const WorldFrame& f = m_frame;
    const uint32_t mask = static_cast<uint32_t>(f.viewMask);
    // A view that sees no way out gathers nothing: the lists of an earlier
    // view are emptied.
    const bool outdoors = !f.indoorOnly;
    const bool main = outdoors && (mask & VIEW_VEGETATION_MAIN) != 0;
    // With mask 0x300 outdoors both are gathered; a camera room flagged 0x8 leaves main true and
    // alpha false.
    const bool alpha = outdoors && (mask & VIEW_VEGETATION_ALPHA) != 0 &&
                       (!f.cameraVisArea || !(f.cameraVisArea->m_dwFlags & VISAREA_NO_GRASS));
    OcclusionCuller* culler = m_vis.culler.GetVolumeCount() > 0 ? &m_vis.culler : nullptr;
    // The last argument compares the whole mask, so a view with bits beyond VIEW_MAIN counts as
    // secondary and leaves out skippable objects.
    vegetation->GatherVisible(camera, culler, nullptr, 0, main, alpha, f.viewMask != VIEW_MAIN);
}

bool TerrainWorld::RenderVegetation(Camera* camera, float dt)
{
    Vegetation* vegetation = m_opVegetation;
    if (!vegetation)
        return false;
    // Each call moves the wind on by dt, so a second call in one frame would speed it up.
    vegetation->UpdateWind(dt);
    vegetation->SetFogRange(m_frame.fogStartDistance, m_frame.fogEndDistance);
    return vegetation->Draw(camera, GetRenderServer(), &m_frame.viewProjection);
}

void TerrainWorld::RenderVegetationAlpha(RenderServer* server)
{
    if (m_opVegetation)
        m_opVegetation->DrawAlpha(server);
}

}  // namespace Vask
