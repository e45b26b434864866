#include "ModelShapes.h"

#include <algorithm>
#include <cmath>

namespace Vask::Tools {

namespace {

const Vec3 SHAPE_AXES[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The two directions across an axis that angle 0 and a quarter turn point
// to; round y, angle 0 points to +z and half a turn to -z.
void AcrossAxis(int32_t axis, Vec3& p, Vec3& q)
{
    if (axis == 0) {
        p = SHAPE_AXES[2];
        q = SHAPE_AXES[1];
    } else if (axis == 1) {
        p = SHAPE_AXES[0];
        q = SHAPE_AXES[2];
    } else {
        p = SHAPE_AXES[0];
        q = SHAPE_AXES[1];
    }
}

// The direction out from the axis at a share t (0 to 1) of a full turn.
Vec3 RoundAxis(const Vec3& p, const Vec3& q, float t)
{
    const float a = t * MATH_TWO_PI;
    return p * -std::sin(a) + q * std::cos(a);
}

// A point of a turned shape, reckoned the same way for its sides and its
// caps, so that their shared corners are the same to the bit.
Vec3 LathePoint(const Vec3& centre, const Vec3& out, float radius, const Vec3& along, float h)
{
    return centre + out * radius + along * h;
}

int32_t AddShapeVertex(ShapeMesh& mesh, const Vec3& position, const Vec3& normal, float u, float v)
{
    mesh.vertices.push_back(ShapeVertex{position, normal, u, v});
    return static_cast<int32_t>(mesh.vertices.size()) - 1;
}

// A triangle turned so that it is clockwise seen from where its corners'
// normals point (its edges' cross product runs along them); one without area
// is left out.
void AddShapeTriangle(ShapeMesh& mesh, int32_t a, int32_t b, int32_t c)
{
    const ShapeVertex& va = mesh.vertices[static_cast<size_t>(a)];
    const ShapeVertex& vb = mesh.vertices[static_cast<size_t>(b)];
    const ShapeVertex& vc = mesh.vertices[static_cast<size_t>(c)];
    const Vec3 facing = (vb.position - va.position).Cross(vc.position - va.position);
    if (facing.Dot(facing) < 1e-12f)
        return;
    if (facing.Dot(va.normal + vb.normal + vc.normal) < 0.0f)
        std::swap(b, c);
    mesh.triangles.push_back({a, b, c});
}

void AddShapeQuad(ShapeMesh& mesh, int32_t a, int32_t b, int32_t c, int32_t d)
{
    AddShapeTriangle(mesh, a, b, c);
    AddShapeTriangle(mesh, a, c, d);
}

// A flat cap of the ring at height h along the axis, facing along it (sign
// +1 or -1).
void AddLatheCap(ShapeMesh& mesh, int32_t axis, int32_t sides, const Vec3& centre, float radius, float h, float sign)
{
    Vec3 p, q;
    AcrossAxis(axis, p, q);
    const Vec3 normal = SHAPE_AXES[axis] * sign;
    const int32_t hub = AddShapeVertex(mesh, LathePoint(centre, Vec3{0, 0, 0}, 0.0f, SHAPE_AXES[axis], h), normal,
                                       0.5f, 0.5f);
    const int32_t first = static_cast<int32_t>(mesh.vertices.size());
    for (int32_t s = 0; s < sides; ++s) {
        const float t = static_cast<float>(s) / static_cast<float>(sides);
        const float a = t * MATH_TWO_PI;
        AddShapeVertex(mesh, LathePoint(centre, RoundAxis(p, q, t), radius, SHAPE_AXES[axis], h), normal,
                       0.5f - 0.5f * std::sin(a), 0.5f - 0.5f * std::cos(a));
    }
    for (int32_t s = 0; s < sides; ++s)
        AddShapeTriangle(mesh, hub, first + s, first + (s + 1) % sides);
}

}  // namespace

bool ShapeAxisByName(const std::string& name, int32_t& axis)
{
    axis = name == "x" ? 0 : name == "y" ? 1 : name == "z" ? 2 : -1;
    return axis >= 0;
}

ShapeMesh MakeTaperedBox(int32_t axis, const Vec3& size, float f1, float f2, const Vec3& centre)
{
    // The corners: index bit 0 along x, bit 1 along y, bit 2 along z; the
    // far end's corners pulled in towards the axis.
    const int32_t a1 = axis == 0 ? 1 : 0;
    const int32_t a2 = axis == 2 ? 1 : 2;
    Vec3 corners[8];
    for (int32_t k = 0; k < 8; ++k) {
        float c[3] = {(k & 1) ? 0.5f : -0.5f, (k & 2) ? 0.5f : -0.5f, (k & 4) ? 0.5f : -0.5f};
        if (c[axis] > 0.0f) {
            c[a1] *= f1;
            c[a2] *= f2;
        }
        corners[k] = centre + Vec3{c[0] * size.x, c[1] * size.y, c[2] * size.z};
    }
    // Each side: its four corners in order round it, and the texture's
    // corners (top left, top right, bottom right, bottom left).
    const int32_t sides[6][4] = {{2, 3, 7, 6}, {0, 4, 5, 1}, {1, 5, 7, 3}, {0, 2, 6, 4}, {4, 6, 7, 5}, {0, 1, 3, 2}};
    const float us[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const float vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    ShapeMesh mesh;
    for (const auto& side : sides) {
        const Vec3 middle = (corners[side[0]] + corners[side[1]] + corners[side[2]] + corners[side[3]]) * 0.25f;
        Vec3 normal = Normalized((corners[side[2]] - corners[side[0]]).Cross(corners[side[3]] - corners[side[1]]));
        if (normal.Dot(middle - centre) < 0.0f)
            normal = -normal;
        int32_t index[4];
        for (int32_t k = 0; k < 4; ++k)
            index[k] = AddShapeVertex(mesh, corners[side[k]], normal, us[k], vs[k]);
        AddShapeQuad(mesh, index[0], index[1], index[2], index[3]);
    }
    return mesh;
}

ShapeMesh MakeLathe(int32_t axis, int32_t sides, const Vec3& centre, const std::vector<float>& radii,
                    const std::vector<float>& heights)
{
    ShapeMesh mesh;
    const size_t points = std::min(radii.size(), heights.size());
    if (points < 2 || sides < 3)
        return mesh;
    Vec3 p, q;
    AcrossAxis(axis, p, q);
    const Vec3& along = SHAPE_AXES[axis];
    const auto [low, high] = std::minmax_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(points));
    const float span = *high - *low > 0.0f ? *high - *low : 1.0f;
    // The profile closed along the axis: running one way round it (up the
    // outside), a segment's outside lies to its right; run the other way,
    // to its left.
    float area = 0.0f;
    for (size_t k = 0; k + 1 < points; ++k)
        area += radii[k] * heights[k + 1] - radii[k + 1] * heights[k];
    area += radii[points - 1] * heights[points - 1] - radii[0] * heights[0];
    const float outside = area >= 0.0f ? 1.0f : -1.0f;
    for (size_t k = 0; k + 1 < points; ++k) {
        const float r0 = radii[k], r1 = radii[k + 1];
        const float h0 = heights[k], h1 = heights[k + 1];
        // The segment's normal in the profile's plane, on its outside.
        const float length = std::hypot(h1 - h0, r1 - r0);
        if (length < 1e-6f)
            continue;
        const float nr = outside * (h1 - h0) / length;
        const float nh = outside * (r0 - r1) / length;
        const int32_t first = static_cast<int32_t>(mesh.vertices.size());
        for (int32_t s = 0; s <= sides; ++s) {
            // The seam's two columns at one place, the texture's two ends.
            const float t = static_cast<float>(s) / static_cast<float>(sides);
            const Vec3 out = RoundAxis(p, q, static_cast<float>(s % sides) / static_cast<float>(sides));
            const Vec3 normal = Normalized(out * nr + along * nh);
            AddShapeVertex(mesh, LathePoint(centre, out, r0, along, h0), normal, t, (*high - h0) / span);
            AddShapeVertex(mesh, LathePoint(centre, out, r1, along, h1), normal, t, (*high - h1) / span);
        }
        for (int32_t s = 0; s < sides; ++s) {
            const int32_t a = first + 2 * s;
            AddShapeQuad(mesh, a, a + 2, a + 3, a + 1);
        }
    }
    // Ends off the axis are closed, each facing away from the profile.
    if (radii[0] > 0.0f)
        AddLatheCap(mesh, axis, sides, centre, radii[0], heights[0], heights[0] <= heights[1] ? -1.0f : 1.0f);
    if (radii[points - 1] > 0.0f)
        AddLatheCap(mesh, axis, sides, centre, radii[points - 1], heights[points - 1],
                    heights[points - 1] >= heights[points - 2] ? 1.0f : -1.0f);
    return mesh;
}

ShapeMesh MakeEllipsoid(const Vec3& radii, int32_t sides, const Vec3& centre)
{
    ShapeMesh mesh;
    if (sides < 3)
        return mesh;
    const int32_t bands = std::max(2, sides / 2);
    Vec3 p, q;
    AcrossAxis(1, p, q);
    for (int32_t b = 0; b <= bands; ++b) {
        const float v = static_cast<float>(b) / static_cast<float>(bands);
        // The poles exactly on the axis.
        const bool pole = b == 0 || b == bands;
        const float across = pole ? 0.0f : std::sin(v * MATH_PI);
        const float up = b == 0 ? 1.0f : b == bands ? -1.0f : std::cos(v * MATH_PI);
        for (int32_t s = 0; s <= sides; ++s) {
            // The seam's two columns at one place, the texture's two ends.
            const float u = static_cast<float>(s) / static_cast<float>(sides);
            const Vec3 unit =
                RoundAxis(p, q, static_cast<float>(s % sides) / static_cast<float>(sides)) * across + SHAPE_AXES[1] * up;
            const Vec3 offset{unit.x * radii.x, unit.y * radii.y, unit.z * radii.z};
            const Vec3 normal = Normalized(Vec3{unit.x / radii.x, unit.y / radii.y, unit.z / radii.z});
            AddShapeVertex(mesh, centre + offset, normal, u, v);
        }
    }
    // Rows of quads; the rows at the poles lose their collapsed side.
    const int32_t row = sides + 1;
    for (int32_t b = 0; b < bands; ++b)
        for (int32_t s = 0; s < sides; ++s) {
            const int32_t a = b * row + s;
            AddShapeQuad(mesh, a, a + 1, a + row + 1, a + row);
        }
    return mesh;
}

ShapeMesh MakeCard(float sx, float sy, float yawDegrees, float pitchDegrees, const Vec3& centre)
{
    ShapeMesh mesh;
    const float yaw = yawDegrees * MATH_DEGREES_TO_RADIANS;
    const float pitch = pitchDegrees * MATH_DEGREES_TO_RADIANS;
    // Upright facing -z, tipped about x, then turned about y.
    const auto place = [&](const Vec3& v) {
        const Vec3 tipped{v.x, v.y * std::cos(pitch) - v.z * std::sin(pitch), v.y * std::sin(pitch) + v.z * std::cos(pitch)};
        return Vec3{tipped.x * std::cos(yaw) + tipped.z * std::sin(yaw), tipped.y,
                    -tipped.x * std::sin(yaw) + tipped.z * std::cos(yaw)};
    };
    const Vec3 right = place(Vec3{sx * 0.5f, 0.0f, 0.0f});
    const Vec3 up = place(Vec3{0.0f, sy * 0.5f, 0.0f});
    const Vec3 front = Normalized(place(Vec3{0.0f, 0.0f, -1.0f}));
    for (float side : {1.0f, -1.0f}) {
        const Vec3 normal = front * side;
        const int32_t a = AddShapeVertex(mesh, centre - right + up, normal, 0.0f, 0.0f);
        const int32_t b = AddShapeVertex(mesh, centre + right + up, normal, 1.0f, 0.0f);
        const int32_t c = AddShapeVertex(mesh, centre + right - up, normal, 1.0f, 1.0f);
        const int32_t d = AddShapeVertex(mesh, centre - right - up, normal, 0.0f, 1.0f);
        AddShapeQuad(mesh, a, b, c, d);
    }
    return mesh;
}

}  // namespace Vask::Tools
