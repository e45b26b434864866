// The operations of the world's frame render that the world's own parts
// call: the draw of a view, the cube capture of an environment sample and
// the return of a shadow record's cached volumes, its shadow texture. The
// frame render (its passes, shadow-volume pools, cube captures and shadow
// texture) brings their bodies; until it does, a view draws nothing, no cube
// is captured, no shadow texture is made and no shadow volume is ever
// cached.
#include "TerrainWorld/TerrainWorld.h"

namespace Vask {

void TerrainWorld::Render(Camera* /*camera*/) {}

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

}  // namespace Vask
