// The world's operations on one brush that go through its model: its
// transform, its body's motion, its collision switch, its shadow volumes and
// its animated pose.
#include "TerrainWorld/TerrainWorld.h"

#include "MeshSystem/Model.h"

namespace Vask {

namespace {

// The pose of a brush's body: the brush's rotation without its scale at the
// brush's origin (the body's shape carries the centre offset).
Matrix BodyMatrix(TerrainWorld& world, Brush* brush)
{
    // GetBrushTransform fills m with the rotation alone, as no scale is asked for; the origin then
    // goes into elements 12 to 14, the translation row.
    Vec3 position;
    Matrix m;
    world.GetBrushTransform(brush, &position, nullptr, &m);
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    return m;
}

}  // namespace

// A null position, scale or rotation keeps the brush's present value, so a caller can change one
// part alone.
void TerrainWorld::SetBrushTransform(Brush* brush, const Vec3* position, const Vec3* scale,
                                     const Quaternion* rotation)
{
    if (!brush)
        return;
    Vec3 oldPosition;
    Vec3 oldScale;
    Matrix oldRotation;
    GetBrushTransform(brush, &oldPosition, &oldScale, &oldRotation);
    Quaternion q;
    if (rotation)
        q = *rotation;
    else
        q.FromMatrix(oldRotation);
    brush->SetTransform(position ? *position : oldPosition, scale ? *scale : oldScale, q);
    // The body follows only after the brush has moved, because BodyMatrix reads the transform back
    // from the brush. A disabled body is left where it is.
    if (BrushPhysicsObject* body = brush->m_pPhysics; body && !body->m_Body.IsDisabled())
        body->SetTransform(BodyMatrix(*this, brush));
    PlaceBrush(brush, false);
}

// The record is read as one whole Matrix, so it must point to at least that much data.
void TerrainWorld::SetBrushTransformRecord(Brush* brush, const void* record)
{
    if (!brush || !record)
        return;
    brush->SetMatrix(*static_cast<const Matrix*>(record));
    PlaceBrush(brush, false);
}

BrushPhysicsObject* TerrainWorld::AwakeBrushBody(Brush* brush)
{
    if (!brush)
        return nullptr;
    // A body is made on first need; later calls reuse it. Null comes back when there is no brush
    // or the making fails, so callers test the result.
    if (!brush->m_pPhysics && !CreateBrushBody(brush))
        return nullptr;
    BrushPhysicsObject* body = brush->m_pPhysics;
    if (body)
        AddPhysicsObject(body);
    return body;
}

void TerrainWorld::EnableBrushPhysics(Brush* brush, bool on)
{
    if (on) {
        AwakeBrushBody(brush);
        return;
    }
    // Switching off stops the motion but keeps the body, and never creates one.
    BrushPhysicsObject* body = brush ? brush->m_pPhysics : nullptr;
    if (body && !body->m_Body.IsDisabled()) {
        body->m_Body.SetLinearVel(Vec3{0.0f, 0.0f, 0.0f});
        body->m_Body.SetAngularVel(Vec3{0.0f, 0.0f, 0.0f});
    }
}

void TerrainWorld::SetBrushForce(Brush* brush, const Vec3* force)
{
    // A null force leaves the body as it is, neither made nor woken.
    BrushPhysicsObject* body = force ? AwakeBrushBody(brush) : nullptr;
    // The argument is scaled by mass, so it acts as an acceleration: 2 on a body of mass 5 gives a
    // force of 10.
    if (body)
        body->m_Body.SetForce(*force * body->m_Body.GetMass().mass);
}

void TerrainWorld::SetBrushTorque(Brush* brush, const Vec3* torque)
{
    BrushPhysicsObject* body = torque ? AwakeBrushBody(brush) : nullptr;
    if (!body)
        return;
    // The inertia tensor is about the body's axes: turn v into them, through
    // the tensor, and back into the world.
    float r[12];
    body->m_Body.GetRotationMatrix(r);
    const float* inertia = body->m_Body.GetMass().I;
    const float v[3] = {torque->x, torque->y, torque->z};
    float local[3];
    float turned[3];
    float world[3];
    // Reading r by columns applies the transpose, which undoes the rotation. With a quarter turn
    // about z and a tensor diagonal of 2, 3, 4, the input (1, 0, 0) becomes (0, -1, 0) here, (0,
    // -3, 0) through the tensor and (3, 0, 0) back in the world.
    for (int i = 0; i < 3; ++i)
        local[i] = r[i] * v[0] + r[4 + i] * v[1] + r[8 + i] * v[2];
    for (int i = 0; i < 3; ++i)
        turned[i] = inertia[4 * i] * local[0] + inertia[4 * i + 1] * local[1] + inertia[4 * i + 2] * local[2];
    for (int i = 0; i < 3; ++i)
        world[i] = r[4 * i] * turned[0] + r[4 * i + 1] * turned[1] + r[4 * i + 2] * turned[2];
    body->m_Body.SetTorque(Vec3{world[0], world[1], world[2]});
}

void TerrainWorld::SetBrushState(Brush* brush, int32_t state)
{
    if (brush)
        brush->EnableCollision(state != 0);
}

void TerrainWorld::SetBrushShadowVolume(Brush* brush, bool on)
{
    if (!brush)
        return;
    const bool had = (brush->m_dwFlags & BRUSH_SHADOW_VOLUMES) != 0;
    // Equal states end here, so volumes are not built twice or released when there are none.
    if (on == had)
        return;
    if (on) {
        // On failure the flag stays clear, so a later call tries again.
        if (!brush->InitShadowVolumes(1))
            return;
        brush->m_dwFlags |= BRUSH_SHADOW_VOLUMES;
    } else {
        brush->ReleaseShadowVolumes();
        brush->m_dwFlags &= ~BRUSH_SHADOW_VOLUMES;
    }
    brush->m_dwFlags |= BRUSH_RENDER_OUT_OF_DATE;
    brush->m_wFlags2 |= BRUSH2_REDRAW;
}

void TerrainWorld::AnimateBrush(Brush* brush, float time, int32_t* keyA, int32_t* keyB)
{
    const Model* model = brush ? brush->GetLoadedModel() : nullptr;
    if (!model)
        return;
    // The animation's tracks serve only when it names this very brush as its own.
    if (brush->m_pAnimation && brush->m_pAnimation->m_pBrush == brush)
        brush->AnimateNodesWithHints(time, brush->m_pAnimation->m_pTracks);
    else
        brush->AnimateNodesAt(time);
    brush->UpdateNodeMatrices(brush->m_World);
    // A missing key starts as -1; the values left after the box lookup go back to the caller.
    int32_t hints[2] = {keyA ? *keyA : -1, keyB ? *keyB : -1};
    BoundingBox box;
    model->GetBoundingBox(time, box, hints);
    if (keyA)
        *keyA = hints[0];
    if (keyB)
        *keyB = hints[1];
    brush->UpdateBounds(box);
    brush->InvertNodeMatrices();
    PlaceBrush(brush, false);
}

}  // namespace Vask
