#include "TerrainWorld/TerrainWorld.h"

namespace Vask {

bool TerrainWorld::RenderEnvCube(const char* /*name*/, float /*time*/, const Vec3& /*position*/, int32_t /*edge*/,
                                 D3DFORMAT /*format*/, uint8_t /*cubeByte*/, bool /*flag*/)
{
    return false;
}

void TerrainWorld::MakeShadowTexture(bool /*make*/) {}

void TerrainWorld::ReleaseShadowCache(ShadowData* record)
{
    record->m_pCachedVolumes = nullptr;
}

bool TerrainWorld::RenderReflections(float /*time*/, float /*dt*/, int32_t /*flags*/)
{
    return false;
}

bool TerrainWorld::ReflectingSurfacesNeedSceneCopy()
{
    return false;
}

void TerrainWorld::RenderReflectingSurfaces(float /*dt*/, bool /*sceneCopy*/) {}

bool TerrainWorld::RenderFogVolumes()
{
    return false;
}

void TerrainWorld::BindSunShaderParams() {}

void TerrainWorld::PlaceSunShadowCamera() {}

void TerrainWorld::RenderShadowCasters() {}

void TerrainWorld::RenderShadowLightVolumes(float /*time*/, float /*dt*/) {}

void TerrainWorld::RenderShadowLightsPlain(float /*time*/) {}

void TerrainWorld::RenderProjectorLights(float /*dt*/, bool /*indoorOnly*/) {}

void TerrainWorld::DrawShadowReceivers(Camera* /*camera*/) {}

void TerrainWorld::RenderFlares(float /*time*/, float /*dt*/, Camera* /*camera*/) {}

void TerrainWorld::RenderVegetationVisibility(Camera* /*camera*/) {}

bool TerrainWorld::RenderVegetation(Camera* /*camera*/, float /*dt*/)
{
    return false;
}

void TerrainWorld::RenderVegetationAlpha(RenderServer* /*server*/) {}

bool TerrainWorld::ApplyAdditiveBlur()
{
    return false;
}

void TerrainWorld::ApplyPostChain(RenderServer* /*server*/, Camera* /*camera*/, float /*dt*/, bool /*indoorOnly*/) {}

}  // namespace Vask
