#pragma once
// The procedural shapes of the model text form beyond boxes and quads:
// tapered boxes, tubes, turned profiles, ellipsoids and two-sided cards.
// Each is a small list of vertices (position, normal, texture coordinates
// over the whole texture, 0 to 1) and triangles, clockwise seen from the
// side its normals face, as the engine culls.
#include "Core/Math.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct ShapeVertex {
    Vec3 position;
    Vec3 normal;
    float u = 0.0f;
    float v = 0.0f;
};

struct ShapeMesh {
    std::vector<ShapeVertex> vertices;
    std::vector<std::array<int32_t, 3>> triangles;
};

// The axis a shape runs along: 0 x, 1 y, 2 z.
bool ShapeAxisByName(const std::string& name, int32_t& axis);

// A box of size whose side at the far end of the axis (+axis) is scaled by
// f1 and f2 along the two other axes, taken in the order x, y, z.
ShapeMesh MakeTaperedBox(int32_t axis, const Vec3& size, float f1, float f2, const Vec3& centre);

// A profile turned round the axis through the centre: point k lies at
// radius radii[k] and height heights[k] along the axis. Every segment of the
// profile is shaded flat along the profile and smooth round the axis; an end
// of the profile off the axis is closed by a flat cap. Texture: u round the
// axis, v along it from the far end.
ShapeMesh MakeLathe(int32_t axis, int32_t sides, const Vec3& centre, const std::vector<float>& radii,
                    const std::vector<float>& heights);

// An ellipsoid of the three radii, smooth, sides round its y axis and half
// as many bands from pole to pole. Texture: u round the axis (the middle of
// the texture faces -z, the side an actor faces), v from the top down.
ShapeMesh MakeEllipsoid(const Vec3& radii, int32_t sides, const Vec3& centre);

// A flat quad of width sx and height sy seen from both sides (two faces back
// to back), upright, tipped by pitch degrees about its width and then turned
// by yaw degrees about y.
ShapeMesh MakeCard(float sx, float sy, float yawDegrees, float pitchDegrees, const Vec3& centre);

}  // namespace Vask::Tools
