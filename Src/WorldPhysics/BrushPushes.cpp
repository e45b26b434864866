// Brush pushes: a push at a point of a movable brush split into a linear
// part and a turning part by how far from the body's centre it acts, applied
// at once (actors) or as a force and a torque over one step (vehicles). A
// brush without a body gets one on its first push.
#include "WorldPhysics/WorldPhysics.h"

#include "Physics/PhysicsObject.h"

#include <algorithm>
#include <cmath>

namespace Vask {

bool WorldPhysics::ComputeBrushPush(Brush* brush, const Vec3& P, const Vec3& V, const float* strength, Vec3& linear,
                                    Vec3& angular)
{
    BrushView view;
    m_pHost->GetBrushView(brush, view);
    if (!view.body)
        return false;
    const PhysicsBody& body = view.body->m_Body;
    const Vec3 c = body.GetPosition();
    const Vec3 u = body.GetLinearVel();
    const float m = body.GetMass().mass;
    const float length = V.Length();
    if (length < 0.001f)
        return false;
    const Vec3 direction = V * (1.0f / length);
    if (direction.Dot(u) >= length)
        return false;  // it already moves faster along the push
    float k = 1.0f;
    if (strength && *strength > m)
        k = m > 0.0f ? std::min(1.0f + *strength / (10.0f * m), 2.0f) : 2.0f;
    const Vec3 Vk = V * k;
    const Vec3 r = P - c;
    const float lever = direction.Cross(r).Length();
    float size = 0.0f;
    if (view.box)
        size = std::max(view.box->max.x - view.box->min.x, view.box->max.z - view.box->min.z);
    const float t = size > 0.0f ? std::min(lever / size, 1.0f) : 0.0f;
    linear = Vk * (1.0f - t);
    if (!(linear.y > 0.0f))
        linear.y = 0.0f;  // a push never presses the brush down
    const Vec3 Vt = Vk * t;
    Vec3 axis = Vt.Cross(r);
    axis.Normalize();
    const Vec3 T = axis.Cross(r);
    const float reach = T.Length();
    const Vec3 omega = reach > 0.0f ? axis * (Vt.Length() / reach) : Vec3{0.0f, 0.0f, 0.0f};
    angular = -omega;
    return true;
}

PhysicsObject* WorldPhysics::EnsureBrushBody(Brush* brush)
{
    BrushView view;
    m_pHost->GetBrushView(brush, view);
    if (view.body)
        return view.body;
    if (!m_pHost->CreateBrushBody(brush))
        return nullptr;
    m_pHost->GetBrushView(brush, view);
    return view.body;
}

bool WorldPhysics::PushBrush(Brush* brush, const Vec3& point, const Vec3& push, const float* strength)
{
    PhysicsObject* body = EnsureBrushBody(brush);
    Vec3 linear, angular;
    if (!body || !ComputeBrushPush(brush, point, push, strength, linear, angular))
        return false;
    body->m_Body.SetLinearVel(linear);
    body->m_Body.SetAngularVel(angular);
    return true;
}

void WorldPhysics::PushBrushByForce(Brush* brush, const Vec3& point, const Vec3& push, const float* strength,
                                    float step)
{
    PhysicsObject* object = EnsureBrushBody(brush);
    Vec3 linear, angular;
    if (!object || !(step > 0.0f) || !ComputeBrushPush(brush, point, push, strength, linear, angular))
        return;
    PhysicsBody& body = object->m_Body;
    const PhysicsMass& mass = body.GetMass();
    body.AddForce((linear - body.GetLinearVel()) * (mass.mass / step));
    // The torque (dw / step) . Iw with Iw = R^-1 I R the inertia in world
    // axes (rows of R are the body's axes).
    const Matrix R = body.GetMatrix();
    const Vec3 dw = (angular - body.GetAngularVel()) * (1.0f / step);
    float a[3];
    for (int i = 0; i < 3; ++i)  // dw . R^T: into body axes
        a[i] = dw.x * R.m[4 * i] + dw.y * R.m[4 * i + 1] + dw.z * R.m[4 * i + 2];
    float b[3];
    for (int j = 0; j < 3; ++j)  // . I
        b[j] = a[0] * mass.I[j] + a[1] * mass.I[4 + j] + a[2] * mass.I[8 + j];
    Vec3 torque{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i)  // . R: back into world axes
        torque += R.GetRow(i) * b[i];
    body.AddTorque(torque);
}

}  // namespace Vask
