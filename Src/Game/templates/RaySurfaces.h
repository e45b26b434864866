#pragma once
// What the level's surfaces do to a ray that meets them, for callers that
// see only the world's ray hits (the AI).

namespace Vask {

struct SurfaceMaterial;

// Whether a ray goes on through the surface it met: surfaces that shots
// pass, and glass. A hit without a surface stops the ray.
bool SurfaceLetsRayPass(const SurfaceMaterial* surface);

}  // namespace Vask
