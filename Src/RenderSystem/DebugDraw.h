#pragma once
// Wire shapes in one colour for the debug views: each is one immediate line
// list of the render server. The caller sets view, projection, depth and
// blend states.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

void DebugDrawLine(const Vec3& a, const Vec3& b, uint32_t colour);
void DebugDrawRay(const Vec3& origin, const Vec3& direction, uint32_t colour, float length);
void DebugDrawTransformedBox(const Matrix& world, const Vec3& size, uint32_t colour);
void DebugDrawSphere(const Vec3& centre, uint32_t colour, float radius);
void DebugDrawTransformedSphere(const Matrix& world, uint32_t colour, float radius);
void DebugDrawCylinderX(const Vec3& centre, uint32_t colour, float height, float radius);
void DebugDrawCylinderY(const Vec3& centre, uint32_t colour, float height, float radius);
void DebugDrawCylinderZ(const Vec3& centre, uint32_t colour, float height, float radius);
void DebugDrawTransformedCylinderX(const Matrix& world, uint32_t colour, float height, float radius);
void DebugDrawTransformedCylinderY(const Matrix& world, uint32_t colour, float height, float radius);
void DebugDrawTransformedCylinderZ(const Matrix& world, uint32_t colour, float height, float radius);

}  // namespace Vask
