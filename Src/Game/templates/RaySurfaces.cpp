/*
 * Decides from a material's flags and type whether a ray continues beyond it.
 */
#include "Game/templates/RaySurfaces.h"

#include "WorldPhysics/PhysicsSurface.h"

namespace Vask {

bool SurfaceLetsRayPass(const SurfaceMaterial* surface)
{
    return surface && ((surface->flags & SURFACE_SHOOT_THROUGH) || surface->surfaceType == SURFACE_GLASS);
}

}  // namespace Vask
