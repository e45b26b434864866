/*
 * Builds wire boxes, spheres, cylinders, lines and rays and sends them to the render server as
 * they are computed. The line, sphere and cylinder code opens a line list with a fixed vertex
 * count, adds two vertices a line and closes it, so a change to a shape's loops must be matched in
 * its count. The transformed variants set the world matrix, draw the shape around the origin and
 * then pass a null world transform. Without a render server nothing is drawn.
 */
#include "RenderSystem/DebugDraw.h"

#include "Core/BoundingBox.h"
#include "RenderSystem/RenderServer.h"

#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Seven rings of 16 points with two lines a point make 224 lines, and 16 more run to the bottom
// pole: 240 lines, 480 vertices.
constexpr int SPHERE_VERTICES = 480;
// Each of the 16 sides has five lines (one upright, two spokes, two rim edges), so 80 lines and
// 160 vertices.
constexpr int CYLINDER_VERTICES = 160;
// 22.5 degrees: 16 steps go round a circle, 8 go from pole to pole.
constexpr float STEP = MATH_PI / 8.0f;

// Adds one line to the list already opened with BeginPrimitive; each call uses up two of its
// vertices.
void Line(RenderServer* server, const Vec3& a, const Vec3& b, uint32_t colour)
{
    server->AddVertexV(&a, colour, 0.0f, 0.0f);
    server->AddVertexV(&b, colour, 0.0f, 0.0f);
}

// The matrix is copied byte for byte, so Matrix::m must have the size and element order of
// D3DMATRIX.
void SetWorld(RenderServer* server, const Matrix* world)
{
    if (!world) {
        server->SetTransform(D3DTS_WORLD, nullptr);
        return;
    }
    D3DMATRIX matrix;
    std::memcpy(&matrix, world->m, sizeof(matrix));
    server->SetTransform(D3DTS_WORLD, &matrix);
}

// A point given along the cylinder's axis and the two axes across it.
Vec3 AxisPoint(int axis, float along, float u, float v)
{
    switch (axis) {
    case 0:
        return Vec3{along, u, v};  // X; Y, Z
    case 1:
        return Vec3{u, along, v};  // Y; X, Z
    default:
        return Vec3{u, v, along};  // Z; X, Y
    }
}

// Draws both end discs as spokes and a rim, joined by upright lines, in one pass round the circle.
// The centre is the middle of the height, so the ends lie half a height to either side.
void Cylinder(int axis, const Vec3& centre, uint32_t colour, float height, float radius)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->BeginPrimitive(D3DPT_LINELIST, CYLINDER_VERTICES))
        return;
    const float c[3] = {centre.x, centre.y, centre.z};
    // Splits the centre into the part along the axis and the two across it, in the order AxisPoint
    // puts them back: for axis 1 these are y, then x and z.
    const float ca = c[axis];
    const float cu = axis == 0 ? c[1] : c[0];
    const float cv = axis == 2 ? c[1] : c[2];
    const float bottom = ca - height * 0.5f, top = ca + height * 0.5f;
    const Vec3 bottomCentre = AxisPoint(axis, bottom, cu, cv);
    const Vec3 topCentre = AxisPoint(axis, top, cu, cv);
    Vec3 previousBottom{}, previousTop{}, firstBottom{}, firstTop{};
    for (int i = 0; i < 16; ++i) {
        const float angle = static_cast<float>(i) * STEP;
        const float u = cu + radius * std::cos(angle);
        const float v = cv + radius * std::sin(angle);
        const Vec3 b = AxisPoint(axis, bottom, u, v);
        const Vec3 t = AxisPoint(axis, top, u, v);
        Line(server, b, t, colour);
        Line(server, t, topCentre, colour);
        Line(server, b, bottomCentre, colour);
        // The first point has no predecessor; it is kept so that the rims can be closed after the
        // loop.
        if (i > 0) {
            Line(server, b, previousBottom, colour);
            Line(server, t, previousTop, colour);
        } else {
            firstBottom = b;
            firstTop = t;
        }
        previousBottom = b;
        previousTop = t;
    }
    // Closes both rims from point 15 back to point 0.
    Line(server, firstBottom, previousBottom, colour);
    Line(server, firstTop, previousTop, colour);
    server->EndPrimitive(-1);
}

}  // namespace

void DebugDrawLine(const Vec3& a, const Vec3& b, uint32_t colour)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->BeginPrimitive(D3DPT_LINELIST, 2))
        return;
    Line(server, a, b, colour);
    server->EndPrimitive(-1);
}

// The direction is not normalised, so its own length counts too: (0, 2, 0) with length 3 draws a
// line of 6 units.
void DebugDrawRay(const Vec3& origin, const Vec3& direction, uint32_t colour, float length)
{
    const Vec3 end{origin.x + direction.x * length, origin.y + direction.y * length, origin.z + direction.z * length};
    DebugDrawLine(origin, end, colour);
}

void DebugDrawTransformedBox(const Matrix& world, const Vec3& size, uint32_t colour)
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    SetWorld(server, &world);
    BoundingBox box;
    // The box is centred on the origin of the world matrix: a size of 2 spans -1 to 1.
    box.min = Vec3{-size.x * 0.5f, -size.y * 0.5f, -size.z * 0.5f};
    box.max = Vec3{size.x * 0.5f, size.y * 0.5f, size.z * 0.5f};
    server->DrawBox(&box, colour);
    // The world transform in force before the call is not restored; callers that need it must set
    // it again.
    SetWorld(server, nullptr);
}

void DebugDrawSphere(const Vec3& centre, uint32_t colour, float radius)
{
    RenderServer* server = GetRenderServer();
    if (!server || !server->BeginPrimitive(D3DPT_LINELIST, SPHERE_VERTICES))
        return;
    const Vec3 topPole{centre.x, centre.y + radius, centre.z};
    const Vec3 bottomPole{centre.x, centre.y - radius, centre.z};
    // The ring drawn just before, one step nearer the top pole, to which the next ring is joined.
    Vec3 above[16];
    for (int k = 1; k <= 7; ++k) {
        const float phi = static_cast<float>(k) * STEP;
        const float ringRadius = radius * std::sin(phi);
        const float y = centre.y + radius * std::cos(phi);
        Vec3 ring[16];
        for (int i = 0; i < 16; ++i) {
            const float theta = static_cast<float>(i) * STEP;
            ring[i] = Vec3{centre.x + std::cos(theta) * ringRadius, y, centre.z + std::sin(theta) * ringRadius};
        }
        for (int i = 0; i < 16; ++i) {
            Line(server, ring[i], k == 1 ? topPole : above[i], colour);
            // The modulo joins point 15 to point 0 and closes the ring.
            Line(server, ring[i], ring[(i + 1) % 16], colour);
        }
        for (int i = 0; i < 16; ++i)
            above[i] = ring[i];
    }
    // After the loop this array holds ring 7, the one next to the bottom pole.
    for (int i = 0; i < 16; ++i)
        Line(server, above[i], bottomPole, colour);
    server->EndPrimitive(-1);
}

void DebugDrawTransformedSphere(const Matrix& world, uint32_t colour, float radius)
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    SetWorld(server, &world);
    DebugDrawSphere(Vec3{0.0f, 0.0f, 0.0f}, colour, radius);
    SetWorld(server, nullptr);
}

void DebugDrawCylinderX(const Vec3& centre, uint32_t colour, float height, float radius)
{
    Cylinder(0, centre, colour, height, radius);
}

void DebugDrawCylinderY(const Vec3& centre, uint32_t colour, float height, float radius)
{
    Cylinder(1, centre, colour, height, radius);
}

void DebugDrawCylinderZ(const Vec3& centre, uint32_t colour, float height, float radius)
{
    Cylinder(2, centre, colour, height, radius);
}

namespace {

// The world matrix has to be set before Cylinder emits its vertices, which are given around the
// origin.
void TransformedCylinder(int axis, const Matrix& world, uint32_t colour, float height, float radius)
{
    RenderServer* server = GetRenderServer();
    if (!server)
        return;
    SetWorld(server, &world);
    Cylinder(axis, Vec3{0.0f, 0.0f, 0.0f}, colour, height, radius);
    SetWorld(server, nullptr);
}

}  // namespace

void DebugDrawTransformedCylinderX(const Matrix& world, uint32_t colour, float height, float radius)
{
    TransformedCylinder(0, world, colour, height, radius);
}

void DebugDrawTransformedCylinderY(const Matrix& world, uint32_t colour, float height, float radius)
{
    TransformedCylinder(1, world, colour, height, radius);
}

void DebugDrawTransformedCylinderZ(const Matrix& world, uint32_t colour, float height, float radius)
{
    TransformedCylinder(2, world, colour, height, radius);
}

}  // namespace Vask
