#pragma once
// The screen rectangles the shadow passes clip their draws to: the part of
// a box on the inner side of some planes, and its rectangle on the screen.
#include "Core/BoundingBox.h"
#include "Core/Math.h"
#include "MeshSystem/Plane.h"
#include "Platform/Graphics/D3D9.h"

#include <cstdint>

namespace Vask {

class ModelNode;

// Pixels added round a projected box: the rasteriser's half-pixel rules.
constexpr LONG SHADOW_SCISSOR_MARGIN = 2;
// Nothing nearer the eye than this share of the near distance is drawn.
constexpr float SHADOW_SCISSOR_NEAR_SHARE = 0.5f;

// The screen rectangle of the part of a box in front of the plane at depth
// nearDepth (the view's w), joined into out: the corners in front, and
// where the box's edges cross that plane. viewProjection takes the box's
// points to clip space.
void JoinProjectedBox(const Matrix& viewProjection, const D3DVIEWPORT9& viewport, float nearDepth,
                      const BoundingBox& box, RECT& out);
// The box round the part of a box on the positive side of every plane (at
// most six); false when none of it is.
bool ClipBoxToPlanes(BoundingBox box, const Plane* planes, int32_t count, BoundingBox& out);
// The world box of a model node a light's pass meets. A node the world
// places keeps the box the world works out for it; one riding on another
// (rides) is placed with its carrier every frame and its own box is never
// worked out: its model's box under the matrix it was placed with.
BoundingBox LitNodeBox(const ModelNode& node, bool rides);

}  // namespace Vask
