// Developer aids for vehicles: the energy of a body and the debug view of a
// vehicle (shapes, wheels, inertia, box, the road-noise field and text
// lines of its speed, steering, mass and energy).
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsObject.h"
#include "Physics/RoadNoise.h"
#include "Physics/VehicleMath.h"
#include "Physics/VehiclePhysics.h"
#include "RenderSystem/DebugDraw.h"
#include "RenderSystem/RenderServer.h"

#include <cstdio>

namespace Vask {

// Switches the shapes, the inertia and the wheels' rolling directions; the text lines and the
// world box are drawn regardless.
ConVar ph_draw_vehicle_shape("ph_draw_vehicle_shape", true);
// Kept for "setv" and "getv"; nothing reads it.
ConVar ph_show_velocity("ph_show_velocity", true);
// Off by default; switched on, every draw samples the noise 120 * 120 * 4 = 57600 times.
ConVar ph_draw_road_noise("ph_draw_road_noise", false);

namespace {

constexpr uint32_t TEXT_COLOUR = 0xFF000000;
constexpr uint32_t INFO_COLOUR = 0xFF0000FF;

// The inertia tensor as the 3 x 3 part of a matrix.
Matrix InertiaMatrix(const PhysicsMass& mass)
{
    // Starting from the identity keeps the fourth row and column those of an affine matrix, which
    // DrawInertia needs for the inverse. The tensor is stored with four floats to a row.
    Matrix m = MATRIX_IDENTITY;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r * 4 + c] = mass.I[r * 4 + c];
    return m;
}

// One formatted line. A float printed with "%f" takes at most 47
// characters; the longest line holds six of them and 30 more.
template <typename... Args>
void Line(DebugOverlay& overlay, const char* group, uint32_t colour, const char* format, Args... args)
{
    // The 47 are a sign, 39 digits before the point, the point and 6 after it. snprintf cuts off
    // anything longer than the buffer, so a longer line is shortened rather than written past the
    // end.
    char text[6 * 47 + 64];
    std::snprintf(text, sizeof(text), format, args...);
    overlay.AddText(group, text, colour);
}

// Spheres and boxes as any shape; a wheel's class-6 shape as a cylinder of
// its radius and length along its axis.
void DrawVehicleShape(const CollisionShape* shape, uint32_t colour)
{
    // The class has to be tested before the cast below, since only a capsule has the axis, length
    // and radius read there.
    if (shape->m_ClassId != SHAPE_CAPSULE) {
        DrawShape(shape, colour);
        return;
    }
    const auto* c = static_cast<const CollisionCapsule*>(shape);
    // A shape without a world matrix has no place to be drawn at and is left out.
    if (shape->m_World)
        DrawCylinderAlong(*shape->m_World, colour, c->m_Axis, c->m_Length, c->m_Radius);
}

void DrawInertia(const PhysicsBody& body, uint32_t colour, float scale)
{
    Matrix inertia = InertiaMatrix(body.GetMass());
    Matrix inverse;
    // Only the determinant is used; the inverse is a by-product. A tensor with determinant 0 is
    // not drawn, as the scale below divides by it.
    const float det = inertia.GetInverseAffine(inverse);
    if (det == 0.0f)
        return;
    // The determinant grows with the cube of the tensor, so the drawn size falls as the inertia
    // rises: a diagonal of 10 has determinant 1000 and is drawn as 15, a diagonal of 20 has 8000
    // and is drawn as 3.75.
    const float s = 1500.0f * scale / det;
    // Scaled before the body's matrix is applied, so the scale does not touch the body's position.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            inertia.m[r * 4 + c] *= s;
    Matrix placed;
    inertia.Multiply(placed, body.GetMatrix());
    DebugDrawTransformedSphere(placed, colour, 1.0f);
}

void DrawRoadNoise(RenderServer& render, const Vec3& centre)
{
    constexpr int32_t CELLS = 120;  // 30 units in cells of 0.25
    constexpr float CELL = 0.25f;
    render.SetLighting(false);
    // Room for two triangles per cell, 86400 vertices. The loops below must add exactly this many,
    // and EndPrimitive is given the matching 28800 triangles.
    if (!render.BeginPrimitive(D3DPT_TRIANGLELIST, CELLS * CELLS * 6))
        return;
    // Half of the 30 units that 120 cells of 0.25 cover, which centres the patch; it has to follow
    // any change of CELLS or CELL.
    const float x0 = centre.x - 15.0f;
    const float z0 = centre.z - 15.0f;
    // The surface is drawn 15 units above the sampled noise height.
    const auto corner = [](float x, float z) { return Vec3{x, g_RoadNoise.Sample(x, z) + 15.0f, z}; };
    for (int32_t i = 0; i < CELLS; ++i) {
        for (int32_t j = 0; j < CELLS; ++j) {
            const float x = x0 + static_cast<float>(i) * CELL;
            const float z = z0 + static_cast<float>(j) * CELL;
            const Vec3 q[4] = {corner(x, z), corner(x + CELL, z), corner(x + CELL, z + CELL), corner(x, z + CELL)};
            // Two triangles that share the diagonal from corner 0 to corner 2.
            for (int k : {0, 1, 2, 0, 2, 3})
                render.AddVertexV(&q[k], TEXT_COLOUR, 0.0f, 0.0f);
        }
    }
    render.EndPrimitive(CELLS * CELLS * 2);
}

}  // namespace

// Adds up the energies chosen by the bits of parts: 0x1 for linear motion, 0x2 for rotation, 0x4
// for height under gravity. Without a world the gravity is taken as 98.1.
float BodyEnergy(const PhysicsBody& body, int32_t parts, const PhysicsWorld* world)
{
    const float mass = body.GetMass().mass;
    float E = 0.0f;
    if ((parts & 0x4) && !body.IsGravityOff()) {
        const float g = world ? world->GetGravity().Length() : 98.1f;
        // This assigns instead of adding, so the gravity part must stay ahead of the others.
        // Height counts from y = 0 and a constant 100 is added, so differences between two values
        // say more than a single one.
        E = mass * g * body.GetPosition().y + 100.0f;
    }
    if (parts & 0x1)
        E += 0.5f * mass * body.GetLinearVel().LengthSquared();
    if (parts & 0x2) {
        // I_w = R I R^T, with R the body's rotation (rows are its axes).
        const Vec3 w = body.GetAngularVel();
        // Only the rotation matters for turning the velocity into body axes, hence the zero
        // translation.
        const Matrix R = PoseMatrix(body.GetRotation(), Vec3{0.0f, 0.0f, 0.0f});
        const Matrix I = InertiaMatrix(body.GetMass());
        // In body axes: wb = R w (the rows are the axes), then I wb.
        const Vec3 wb = Vec3{R.GetRow(0).Dot(w), R.GetRow(1).Dot(w), R.GetRow(2).Dot(w)};
        const Vec3 Iwb = Vec3{I.GetRow(0).Dot(wb), I.GetRow(1).Dot(wb), I.GetRow(2).Dot(wb)};
        E += 0.5f * wb.Dot(Iwb);
    }
    return E;
}

// Writes the body's energies, velocities and pose as text. No world is passed to BodyEnergy, so
// the gravity line uses 98.1 whatever the world's own gravity is.
void DrawBodyInfo(const PhysicsBody& body, DebugOverlay& overlay)
{
    const char* group = "Vehicle";
    Line(overlay, group, TEXT_COLOUR, "body energy: c_lin: %f", static_cast<double>(BodyEnergy(body, 0x1, nullptr)));
    Line(overlay, group, TEXT_COLOUR, "body energy: c_ang: %f", static_cast<double>(BodyEnergy(body, 0x2, nullptr)));
    Line(overlay, group, TEXT_COLOUR, "body energy: p_gra: %f", static_cast<double>(BodyEnergy(body, 0x4, nullptr)));
    Line(overlay, group, TEXT_COLOUR, "body energy: total: %f", static_cast<double>(BodyEnergy(body, 0x7, nullptr)));
    const Vec3 v = body.GetLinearVel();
    Line(overlay, group, TEXT_COLOUR, "lin vel: [%f %f %f] |%f|", static_cast<double>(v.x), static_cast<double>(v.y),
         static_cast<double>(v.z), static_cast<double>(v.Length()));
    const Vec3 w = body.GetAngularVel();
    Line(overlay, group, TEXT_COLOUR, "ang vel: [%f %f %f] |%f|", static_cast<double>(w.x), static_cast<double>(w.y),
         static_cast<double>(w.z), static_cast<double>(w.Length()));
    const Vec3 p = body.GetPosition();
    Line(overlay, group, TEXT_COLOUR, "pos: [%f %f %f]", static_cast<double>(p.x), static_cast<double>(p.y),
         static_cast<double>(p.z));
    const Quaternion q = body.GetRotation();
    Line(overlay, group, TEXT_COLOUR, "rot: [%f %f %f %f]", static_cast<double>(q.x), static_cast<double>(q.y),
         static_cast<double>(q.z), static_cast<double>(q.w));
}

void VehiclePhysics::DrawDebug(RenderServer& render, DebugOverlay& overlay)
{
    // A sleeping vehicle shows nothing at all, neither shapes nor text.
    if (!IsAwake())
        return;
    const char* group = "Vehicle";
    const bool shapes = ph_draw_vehicle_shape.GetBool();
    // The value shown is the driver's skid; the line is left out when there is no driver.
    if (m_pDriver)
        Line(overlay, group, TEXT_COLOUR, "Snowdrift: %f", static_cast<double>(m_pDriver->GetSkid(*this)));
    if (shapes) {
        for (int32_t i = 0; i < m_nShapeList; ++i)
            DrawVehicleShape(m_apShapes[i], 0xFF00FF00);
        for (int32_t i = 0; i < m_nShapes; ++i)
            DrawVehicleShape(&m_aBoxes[i].shape, 0xFF00FF00);
        for (int32_t i = 0; i < m_nWheels; ++i) {
            const VehicleWheel& w = m_aWheels[i];
            DrawVehicleShape(&w.shape, 0xFF00FF00);
            // Drawn over the collision shape with the effective radius, so a difference between
            // the two radii can be seen.
            DebugDrawTransformedCylinderX(w.worldMatrix, 0xFFFFFF00, w.shape.m_Length, w.effectiveRadius);
        }
        DebugDrawSphere(m_vChassisPosition, 0xFFFF00FF, 1.0f);
    }
    // The number in brackets is the motor input, set beside the measured speed for comparison.
    Line(overlay, group, INFO_COLOUR, "speed: %f(%f) m/s ", static_cast<double>(GetSpeed()),
         static_cast<double>(m_fMotorInput));
    Line(overlay, group, INFO_COLOUR, "angle: %f", static_cast<double>(m_fSteerInput));
    const PhysicsMass& mass = m_ChassisBody.GetMass();
    Line(overlay, group, INFO_COLOUR, "mass: %f", static_cast<double>(mass.mass));
    // The diagonal first, then the three terms above it; the tensor is symmetric, so these six
    // describe it fully.
    Line(overlay, group, INFO_COLOUR, "mass inertia: [%f %f %f %f %f %f]", static_cast<double>(mass.I[0]),
         static_cast<double>(mass.I[5]), static_cast<double>(mass.I[10]), static_cast<double>(mass.I[1]),
         static_cast<double>(mass.I[2]), static_cast<double>(mass.I[6]));
    if (shapes)
        DrawInertia(m_ChassisBody, 0xFFFFFFFF, 1.0f);
    Line(overlay, "Vehicle steer", TEXT_COLOUR, "steer limit: %f", static_cast<double>(m_fSteerLimit));
    // Prints the angle each steered wheel's joint has reached beside the steering input. Wheels
    // without a joint are skipped, as there is no angle to ask for.
    for (int32_t i = 0; i < m_nWheels; ++i)
        if ((m_aWheels[i].flags & WHEEL_STEER) && m_aWheels[i].joint)
            Line(overlay, "Vehicle steer", TEXT_COLOUR, "steer angle: wheel[%d] %f (%f)", static_cast<int>(i),
                 static_cast<double>(m_aWheels[i].joint->GetHinge2Angle1()), static_cast<double>(m_fSteerInput));
    if (shapes)
        for (int32_t i = 0; i < m_nWheels; ++i)
            DebugDrawRay(m_aWheels[i].body.GetPosition(), m_aWheels[i].rollingDirection, INFO_COLOUR, 5.0f);
    // The world box holds its three minima and then its three maxima, so each size is entry n + 3
    // minus entry n.
    const Vec3 size{m_afWorldBox[3] - m_afWorldBox[0], m_afWorldBox[4] - m_afWorldBox[1],
                    m_afWorldBox[5] - m_afWorldBox[2]};
    // The box is placed at the node position and not at a centre worked out from its own bounds.
    Matrix at = MATRIX_IDENTITY;
    at.m[12] = m_vNodePosition.x;
    at.m[13] = m_vNodePosition.y;
    at.m[14] = m_vNodePosition.z;
    DebugDrawTransformedBox(at, size, 0xFFFF0000);
    if (ph_draw_road_noise.GetBool())
        DrawRoadNoise(render, m_vNodePosition);
    // Chassis and wheels together. The constant in BodyEnergy counts once for each body under
    // gravity, so a chassis with four such wheels carries 500 of it.
    float energy = BodyEnergy(m_ChassisBody, 0x7, nullptr);
    for (int32_t i = 0; i < m_nWheels; ++i)
        energy += BodyEnergy(m_aWheels[i].body, 0x7, nullptr);
    Line(overlay, group, TEXT_COLOUR, "energy: %f", static_cast<double>(energy));
}

}  // namespace Vask
