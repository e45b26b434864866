#pragma once
// A box that follows a transform: centred on its local origin, spanning
// -size/2 to +size/2 along its own axes. The inverse transform and the world
// bounds are kept current by every operation that changes the transform or
// the size.

#include "Core/BoundingBox.h"
#include "Core/Math.h"

namespace Vask {

struct OrientedBox {
    Matrix transform;    // box space to world
    Matrix inverse;      // world to box space
    BoundingBox bounds;  // world-space bounds of the eight corners
    Vec3 size;           // full edge lengths along the box's x, y and z axes

    // Size and transform (the identity when null).
    void Set(float sx, float sy, float sz, const Matrix* m);
    void Set(const Vec3& s, const Matrix* m) { Set(s.x, s.y, s.z, m); }
    void SetTransform(const Matrix& m);
    void SetSize(float sx, float sy, float sz);
    // A box lying along the segment from..to: local z along the segment, local
    // y raised by (height - 5) / 2, size (width, height + 2, |to - from| + 0.9
    // width).
    void SetAlongSegment(const Vec3& from, const Vec3& to, float height, float width);
    void CopyFrom(const OrientedBox& box) { *this = box; }

    // World-space corners: 0 to 3 the bottom face (local -y), 4 to 7 the top
    // face, each walked (+x -z), (-x -z), (-x +z), (+x +z).
    void GetCorners(Vec3 out[8]) const;
    void UpdateBounds();

    // Tests the world bounds, then the six face axes of both boxes only: boxes
    // separated only along an edge-edge direction are reported as touching.
    bool IntersectsBox(const BoundingBox& box) const;
    // Exact separating-axis test of the two boxes after a world-bounds check.
    bool IntersectsOrientedBox(const OrientedBox& other) const;
};

static_assert(std::is_trivially_copyable_v<OrientedBox> && std::is_standard_layout_v<OrientedBox>);

}  // namespace Vask
