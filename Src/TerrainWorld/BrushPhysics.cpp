// Brush bodies: the pooled body and shape records, the body's effects and
// shape matrix, and the bodies built from a brush's model box or from an
// explosion part.
#include "TerrainWorld/BrushPhysics.h"

#include "Base/Log.h"
#include "MeshSystem/Model.h"
#include "Physics/ExplosionObjectDef.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsMass.h"
#include "TerrainWorld/Brush.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Vask {

namespace {

// Records made per growth of each pool.
constexpr int32_t BODY_BLOCK = 128;
constexpr int32_t SPHERE_BLOCK = 16;
constexpr int32_t CAPSULE_BLOCK = 16;
constexpr int32_t BOX_BLOCK = 128;
constexpr int32_t COMPOUND_BLOCK = 128;

// A model centre farther than this from the origin moves the shape.
constexpr float CENTRE_OFFSET_MIN = 0.1f;
// Keeps flat models from giving a box without thickness: a sheet of 20 by 20 by 0 becomes 20 by 20
// by 0.5.
constexpr float MIN_BOX_SIDE = 0.5f;
constexpr float MIN_SWEEP_RADIUS = 0.1f;
// Masses are computed on a slightly smaller solid than the shape.
constexpr float MASS_SHRINK = 0.9f;
constexpr float SQRT2 = 1.41421356f;
// The chair's plane fraction without a model record.
constexpr float CHAIR_PLANE = 0.4f;

struct Pools {
    BlockPool<BrushPhysicsObject> bodies{BODY_BLOCK};
    BlockPool<CollisionSphere> spheres{SPHERE_BLOCK};
    BlockPool<CollisionCapsule> capsules{CAPSULE_BLOCK};
    BlockPool<CollisionBox> boxes{BOX_BLOCK};
    BlockPool<CollisionCompound> compounds{COMPOUND_BLOCK};
};

// Built on first use, so the pools exist whenever the first brush asks for a record, whatever the
// order in which static objects start up.
Pools& ThePools()
{
    static Pools pools;
    return pools;
}

// A pooled record back to the state of a new one.
template <typename T>
T* TakeFresh(BlockPool<T>& pool)
{
    T* record = pool.Take();
    // The record is destroyed and built again in the same memory, so no field of its previous user
    // survives. The memory itself stays with the pool, hence no delete.
    record->~T();
    return new (record) T();
}

CollisionBox* TakeBox() { return TakeFresh(ThePools().boxes); }

CollisionCapsule* TakeCapsule()
{
    CollisionCapsule* capsule = TakeFresh(ThePools().capsules);
    // Only a starting value, the z axis. CreatePhysics sets the real axis for each shape kind that
    // holds a capsule.
    capsule->m_Axis = 2;
    return capsule;
}

Vec3 AtLeast(const Vec3& v, float least)
{
    return Vec3{std::max(v.x, least), std::max(v.y, least), std::max(v.z, least)};
}

float Component(const Vec3& v, int32_t axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Contact mode of an explosion part's values.
uint32_t PartContactMode(float softErp, float bounce)
{
    // Any value other than zero sets its bit, negative ones too, while CreatePhysics asks for
    // values above zero and also sets CONTACT_APPROX1.
    uint32_t mode = 0;
    if (softErp != 0.0f)
        mode |= CONTACT_SOFT_ERP;
    if (bounce != 0.0f)
        mode |= CONTACT_BOUNCE;
    return mode;
}

// A mass of nothing (a zero density, a flat model) would reach the
// library and every division by the mass: the body gets the least mass of
// a small cube instead.
void EnsureMass(PhysicsMass& mass, const char* model)
{
    // The whole test is negated so that a NaN mass, which fails every comparison, also ends up
    // with the replacement.
    if (mass.mass > 0.0f && std::isfinite(mass.mass) && IsMassUsable(mass))
        return;
    LogMessage("WARNING: Brush model <%s> has no mass, the least mass is used", model ? model : "");
    // The cube is made at density 1 first so that the inertia has a proper shape; MassAdjust then
    // brings the total to the least mass.
    MassSetBox(mass, 1.0f, MIN_BOX_SIDE, MIN_BOX_SIDE, MIN_BOX_SIDE);
    MassAdjust(mass, BRUSH_BODY_MIN_MASS);
}

// The chair's two boxes in the compound, and its mass.
void BuildChair(CollisionCompound& chair, const Vec3& sides, const ModelExParameters* params)
{
    const Vec3 S = sides;
    Vec3 A{0.0f, 1.0f, 0.0f};
    Vec3 B{0.0f, 0.0f, 1.0f};
    // A is the long axis of the chair. Only a strictly longest x or z replaces y, so equal sides
    // keep the chair upright along y.
    if (S.x > std::max(S.y, S.z)) {
        A = Vec3{1.0f, 0.0f, 0.0f};
        B = Vec3{0.0f, 1.0f, 0.0f};
    } else if (S.z > std::max(S.x, S.y)) {
        A = Vec3{0.0f, 0.0f, 1.0f};
        B = Vec3{1.0f, 0.0f, 0.0f};
    }
    const float p = params ? params->chairGeometryPlane : CHAIR_PLANE;
    const Vec3 n = params ? params->chairGeometryNormal : B * -1.0f;
    const float L = S.Dot(A);
    // The length along A is split at the plane fraction. With sides 40, 100, 40 and p = 0.4, a is
    // 60, so the seat gets 40 of the height and the back 60.
    const float a = (1.0f - p) * L;

    CollisionBox* seat = static_cast<CollisionBox*>(chair.m_Child[0]);
    // In that example the seat is 40 by 40 by 40, moved to -30 on y. It fills -50 to -10, the
    // lower end of the model box.
    seat->m_Sides = S - A * a;
    chair.m_ChildOffset[0] = A * (-a * 0.5f);

    // n may point either way: Ln and k then turn negative, but each is multiplied by its own axis
    // again, so the sides come out positive. For n = 0, 0, -1 the back is 40 by 60 by 8.
    const float Ln = S.Dot(n);
    const Vec3 w = A.Cross(n);
    const float k = w.Dot(S);
    CollisionBox* back = static_cast<CollisionBox*>(chair.m_Child[1]);
    back->m_Sides = AtLeast(A * a + n * (0.2f * Ln) + w * k, MIN_BOX_SIDE);
    // The back sits on the seat and against the box face opposite to n. In the example the offset
    // is 0, 20, 16, so it spans -10 to 50 on y and 12 to 20 on z.
    chair.m_ChildOffset[1] = A * (0.5f * p * L) - n * (0.4f * std::fabs(Ln));
}

}  // namespace

BlockPool<BrushPhysicsObject>& BrushBodyPool() { return ThePools().bodies; }
BlockPool<CollisionBox>& BrushBoxPool() { return ThePools().boxes; }
BlockPool<CollisionSphere>& BrushSpherePool() { return ThePools().spheres; }
BlockPool<CollisionCapsule>& BrushCapsulePool() { return ThePools().capsules; }
BlockPool<CollisionCompound>& BrushCompoundPool() { return ThePools().compounds; }

BrushPhysicsObject* TakeBrushBody()
{
    return TakeFresh(ThePools().bodies);
}

// Detaching comes before the return to the pool, or a scene object could still notify a slot that
// belongs to another brush by then. The caller has to clear its own pointer; null is ignored.
void ReturnBrushBody(BrushPhysicsObject* body)
{
    if (!body)
        return;
    body->DetachAll();
    body->m_Body.Unregister();
    body->m_pBrush = nullptr;
    ThePools().bodies.Return(body);
}

// Gives a shape back to the pool of its class, compounds together with their children. The class
// id decides the cast, so it must match the real type. Null and other classes are ignored.
void ReleasePooledShape(CollisionShape* shape)
{
    if (!shape)
        return;
    Pools& pools = ThePools();
    switch (shape->m_ClassId) {
    case SHAPE_SPHERE:
        pools.spheres.Return(static_cast<CollisionSphere*>(shape));
        break;
    case SHAPE_BOX:
        pools.boxes.Return(static_cast<CollisionBox*>(shape));
        break;
    case SHAPE_CAPSULE:
        pools.capsules.Return(static_cast<CollisionCapsule*>(shape));
        break;
    case SHAPE_COMPOUND: {
        CollisionCompound* compound = static_cast<CollisionCompound*>(shape);
        for (int32_t i = 0; i < compound->m_ChildCount; ++i)
            ReleasePooledShape(compound->m_Child[i]);
        // Cleared once the children are back in their pools, so the returned compound no longer
        // claims them.
        compound->m_ChildCount = 0;
        pools.compounds.Return(compound);
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// BrushBodyAttachment, BrushPhysicsObject

void BrushBodyAttachment::OnSceneObject(SceneObject* object, int32_t /*value*/)
{
    // An empty slot ignores the call, so a repeated notice cannot lower the count twice.
    if (!m_pTarget)
        return;
    // The slot unhooks itself and frees its place, after which Attach can use it again.
    object->RemoveListener(0, this);
    m_pTarget = nullptr;
    if (m_pOwner && m_pOwner->m_nAttachments > 0)
        --m_pOwner->m_nAttachments;
}

BrushPhysicsObject::BrushPhysicsObject()
{
    // The link leads back to the body. TakeFresh runs this constructor for each record taken, so
    // the pointer is set anew every time.
    m_Link.m_pOwner = this;
    m_BodyMatrix.SetIdentity();
}

BrushPhysicsObject::~BrushPhysicsObject()
{
    DetachAll();
    m_Body.Unregister();
}

void BrushPhysicsObject::DetachAll()
{
    for (BrushBodyAttachment& slot : m_aAttachments) {
        SceneObject* target = slot.m_pTarget;
        if (!target)
            continue;
        // The slot leaves the listener list and is emptied before Stop, so a notice sent by Stop
        // cannot come back to it. Only looping objects are stopped; the others are left to run on.
        target->RemoveListener(0, &slot);
        slot.m_pTarget = nullptr;
        if (target->m_dwFlags & SCENE_LOOPING)
            target->Stop();
    }
    m_nAttachments = 0;
}

// Takes the first free slot and listens to the object, so that the slot is freed through
// OnSceneObject. With all slots taken the call does nothing and the object will not follow the
// body.
void BrushPhysicsObject::Attach(SceneObject* object)
{
    if (!object || m_nAttachments >= BRUSH_BODY_ATTACHMENTS)
        return;
    for (BrushBodyAttachment& slot : m_aAttachments) {
        if (slot.m_pTarget)
            continue;
        ++m_nAttachments;
        slot.m_pOwner = this;
        slot.m_pTarget = object;
        object->AddListener(0, &slot);
        return;
    }
}

void BrushPhysicsObject::UpdateAttachments()
{
    if (!m_pBrush)
        return;
    // Hands over the address of the brush's matrix, not of the shifted body matrix, so effects
    // follow the model and not the centre of its shape.
    for (BrushBodyAttachment& slot : m_aAttachments)
        if (slot.m_pTarget)
            slot.m_pTarget->SetTransform(&m_pBrush->m_World);
}

// Returns the matrix the shape stands at and hands it to the shape. Without a centre offset that
// is the brush's own matrix. The shape keeps the pointer, so the brush and this record must
// outlive its use.
const Matrix* BrushPhysicsObject::UpdateTransform(int32_t stamp)
{
    if (!m_pBrush)
        return nullptr;
    const Matrix* result = &m_pBrush->m_World;
    if (m_pCentreOffset) {
        // The shifted matrix is computed once per stamp; further calls with the same stamp reuse
        // it even if the brush has moved in between. The stamp of -1 set at creation forces the
        // first computation.
        if (stamp != m_iTransformStamp) {
            m_BodyMatrix = m_pBrush->m_World;
            m_iTransformStamp = stamp;
            // The offset is turned with the brush and then added to its place. A brush at 100, 0,
            // 0 without rotation and with an offset of 0, 0, 20 puts the shape at 100, 0, 20.
            const Vec3 moved = m_BodyMatrix.TransformVector(*m_pCentreOffset);
            m_BodyMatrix.m[12] += moved.x;
            m_BodyMatrix.m[13] += moved.y;
            m_BodyMatrix.m[14] += moved.z;
        }
        result = &m_BodyMatrix;
    }
    if (m_pShape) {
        m_pShape->m_World = result;
        // An inverse belonging to the previous matrix must not be used with the new one.
        m_pShape->m_InverseWorld = nullptr;
    }
    return result;
}

// Counts calls in a row that find the body disabled and returns true once they exceed the limit.
// One active call starts the count again, so a body that is only briefly at rest does not qualify.
bool BrushPhysicsObject::CountDisabledSteps()
{
    if (!m_Body.IsDisabled()) {
        m_nSleepPasses = 0;
        return false;
    }
    return ++m_nSleepPasses > BRUSH_BODY_SLEEP_PASSES;
}

// ---------------------------------------------------------------------------
// Brush

void Brush::AcquirePhysicsObject()
{
    // Overwrites the pointer without returning an earlier body, so callers test for null first.
    m_pPhysics = TakeBrushBody();
}

void Brush::AcquireShape()
{
    Pools& pools = ThePools();
    // The record type follows the shape kind, and CreatePhysics casts by the same kind. Changing
    // the kind while a shape is held would make those casts wrong; ReleasePhysics has to come in
    // between.
    switch (m_StaticRef.shapeKind) {
    case BRUSH_SHAPE_BOX:
        m_pPhysicsShape = TakeBox();
        break;
    case BRUSH_SHAPE_SPHERE:
        m_pPhysicsShape = TakeFresh(pools.spheres);
        break;
    case BRUSH_SHAPE_CAPSULE_X:
    case BRUSH_SHAPE_CAPSULE_Y:
    case BRUSH_SHAPE_CAPSULE_Z:
        m_pPhysicsShape = TakeCapsule();
        break;
    case BRUSH_SHAPE_CHAIR:
    case BRUSH_SHAPE_CYLINDER: {
        CollisionCompound* compound = TakeFresh(pools.compounds);
        compound->m_ChildCount = 2;
        // The order of the children is fixed: child 0 is a box for both kinds, child 1 the chair's
        // back or the cylinder's capsule.
        compound->m_Child[0] = TakeBox();
        if (m_StaticRef.shapeKind == BRUSH_SHAPE_CHAIR)
            compound->m_Child[1] = TakeBox();
        else
            compound->m_Child[1] = TakeCapsule();
        m_pPhysicsShape = compound;
        break;
    }
    default:
        break;
    }
}

// The body goes first because it points at the shape. Both pointers are cleared, so a second call
// does nothing. The shape of an explosion part is not held in m_pPhysicsShape and so stays with
// its definition.
void Brush::ReleasePhysics()
{
    if (m_pPhysics) {
        ReturnBrushBody(m_pPhysics);
        m_pPhysics = nullptr;
    }
    if (m_pPhysicsShape) {
        ReleasePooledShape(m_pPhysicsShape);
        m_pPhysicsShape = nullptr;
    }
}

// Builds the body from the model box and the material, or refreshes the one already there. Returns
// false only for a brush without a physics template. Shape and mass depend on the kind; contact,
// sleep and sweep values come from the material.
bool Brush::CreatePhysics()
{
    if (!m_StaticRef.physicsTemplate)
        return false;
    const Model* model = GetLoadedModel();
    const char* modelName = model ? model->GetName() : "";
    uint8_t kind = m_StaticRef.shapeKind;
    if (kind > BRUSH_SHAPE_CYLINDER) {
        // No shape of that kind exists: the body takes a box of the model.
        LogMessage("WARNING: Unknown physics shape kind %d of model <%s>, a box is used", kind, modelName);
        // Written back to the brush as well, because AcquireShape below reads the kind from there
        // and not from the local variable.
        m_StaticRef.shapeKind = kind = BRUSH_SHAPE_BOX;
    }

    if (!m_pPhysics)
        AcquirePhysicsObject();
    BrushPhysicsObject* body = m_pPhysics;
    body->m_pBrush = this;
    body->m_pCentreOffset = nullptr;
    body->m_iTransformStamp = -1;
    body->m_Body.SetFromMatrix(m_World);
    body->m_iCollisionMask = 1;
    if (!m_pPhysicsShape)
        AcquireShape();
    body->m_pShape = m_pPhysicsShape;

    // Without a model the box is empty. Box shapes then get the least side, while a sphere gets
    // radius 0 and relies on EnsureMass for its mass.
    const BoundingBox box = model ? model->m_Box : BoundingBox{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const Vec3 d = box.max - box.min;
    const Vec3 h = d * 0.5f;
    const Vec3 c = (box.min + box.max) * 0.5f;
    static const PhysicsMaterial defaultMaterial;
    const PhysicsMaterial& material = m_StaticRef.material ? *m_StaticRef.material : defaultMaterial;
    const float density = m_fDensity * material.density;

    PhysicsMass mass;
    MassSetZero(mass);
    // Used by the box and the chair only; the other kinds stay centred on the model's origin. The
    // body keeps the address of a field of the brush, so it must not outlive the brush.
    auto offsetCentre = [&]() {
        if (c.Length() > CENTRE_OFFSET_MIN) {
            m_vBodyOffset = c;
            body->m_pCentreOffset = &m_vBodyOffset;
        }
    };
    switch (kind) {
    case BRUSH_SHAPE_BOX: {
        const Vec3 sides = AtLeast(d, MIN_BOX_SIDE);
        static_cast<CollisionBox*>(m_pPhysicsShape)->m_Sides = sides;
        offsetCentre();
        // Each side shrinks to nine tenths, so the mass falls to 0.729 of the full solid: sides of
        // 10, 20, 10 at density 1 weigh 9 * 18 * 9 = 1458 instead of 2000.
        MassSetBox(mass, density, MASS_SHRINK * sides.x, MASS_SHRINK * sides.y, MASS_SHRINK * sides.z);
        break;
    }
    case BRUSH_SHAPE_SPHERE: {
        // The smallest half side, so the sphere fits inside the model box: 20 by 30 by 40 gives
        // radius 10.
        const float radius = std::min({h.x, h.y, h.z});
        static_cast<CollisionSphere*>(m_pPhysicsShape)->m_Radius = radius;
        MassSetSphere(mass, density, MASS_SHRINK * radius);
        break;
    }
    case BRUSH_SHAPE_CAPSULE_X:
    case BRUSH_SHAPE_CAPSULE_Y:
    case BRUSH_SHAPE_CAPSULE_Z: {
        // Relies on the three capsule kinds following each other in the order x, y, z.
        const int32_t axis = kind - BRUSH_SHAPE_CAPSULE_X;
        CollisionCapsule* capsule = static_cast<CollisionCapsule*>(m_pPhysicsShape);
        capsule->m_Axis = axis;
        capsule->m_Length = 2.0f * Component(h, axis) * 1.01f;
        // The thinner of the two cross sides decides. A 20 by 60 by 30 model with a y capsule gets
        // length 60.6 and radius 10.1, as both grow by one percent.
        capsule->m_Radius = std::min(Component(h, (axis + 1) % 3), Component(h, (axis + 2) % 3)) * 1.01f;
        MassSetCappedCylinder(mass, density, axis + 1, MASS_SHRINK * capsule->m_Radius,
                              MASS_SHRINK * capsule->m_Length);
        break;
    }
    case BRUSH_SHAPE_CHAIR: {
        const Vec3 sides = AtLeast(d, MIN_BOX_SIDE);
        offsetCentre();
        // The mass is that of the whole box, not of the seat and back, so the centre of mass stays
        // in the middle of the box.
        MassSetBox(mass, density, MASS_SHRINK * sides.x, MASS_SHRINK * sides.y, MASS_SHRINK * sides.z);
        BuildChair(*static_cast<CollisionCompound*>(m_pPhysicsShape), sides, m_pModelParams);
        break;
    }
    case BRUSH_SHAPE_CYLINDER: {
        CollisionCompound* compound = static_cast<CollisionCompound*>(m_pPhysicsShape);
        CollisionBox* inner = static_cast<CollisionBox*>(compound->m_Child[0]);
        CollisionCapsule* capsule = static_cast<CollisionCapsule*>(compound->m_Child[1]);
        const float radius = std::min(h.x, h.z);
        capsule->m_Axis = 1;
        capsule->m_Radius = radius;
        capsule->m_Length = d.y * 0.99f;
        // The box is the square that just fits in the circle: radius 10 gives sides of 14.14,
        // whose corners lie 10 from the axis. It gives the shape flat ends, while the capsule
        // gives the round side.
        inner->m_Sides = Vec3{SQRT2 * radius, std::max(d.y, MIN_BOX_SIDE), SQRT2 * radius};
        compound->m_ChildOffset[0] = Vec3{0.0f, 0.0f, 0.0f};
        compound->m_ChildOffset[1] = Vec3{0.0f, 0.0f, 0.0f};
        MassSetCappedCylinder(mass, density, 2, MASS_SHRINK * radius, MASS_SHRINK * capsule->m_Length);
        if (2.0f * radius > capsule->m_Length)
            LogMessage("Warning: Non-tube cylinder objects is not support. Model: <%s>", modelName);
        break;
    }
    default:
        break;
    }

    ContactParams& contact = body->m_Contact;
    contact.friction = material.friction;
    contact.softErp = material.softErp;
    contact.bounce = material.bounce;
    contact.bounceVelocity = material.bounceVelocity;
    contact.mode = CONTACT_APPROX1;
    if (material.softErp > 0.0f)
        contact.mode |= CONTACT_SOFT_ERP;
    if (material.bounce > 0.0f)
        contact.mode |= CONTACT_BOUNCE;

    // Must run before SetMass, since the body would otherwise receive a mass of zero.
    EnsureMass(mass, modelName);
    body->m_Body.SetMass(mass);
    body->m_Body.m_iAutoDisableSteps = material.autoDisableSteps;
    body->m_Body.m_fLinearThreshold = material.autoDisableThreshold;
    body->m_Body.m_fAngularThreshold = material.autoDisableThreshold;

    SweepParams& sweep = body->m_Sweep;
    sweep.enabled = (material.flags & PHYSICS_MATERIAL_SWEEP_TEST) ||
                    (m_pModelParams && (m_pModelParams->flags & MODEL_EX_SWEEP_TEST));
    if (sweep.enabled) {
        const Vec3 least = AtLeast(h, MIN_SWEEP_RADIUS);
        // The smallest half side, but at least 0.1. Half sides of 3, 8 and 5 give radius 3 and a
        // velocitySquared of 9.
        sweep.radius = std::min({least.x, least.y, least.z});
        sweep.bounce = material.sweepTestBounce;
        sweep.velocitySquared = sweep.radius * sweep.radius;
    }
    return true;
}

bool Brush::CreatePhysicsFromPart(const ExplosionPart& part)
{
    // A brush keeps one body: one it has already is rebuilt for the part.
    if (!m_pPhysics)
        AcquirePhysicsObject();
    BrushPhysicsObject* body = m_pPhysics;
    body->m_pBrush = this;
    // The shape belongs to the part, so brushes showing the same part share it. Its matrix is the
    // one set by the latest UpdateTransform, which therefore has to run for this body before its
    // shape is used.
    body->m_pShape = part.shape;
    // This too points into the part, so the definition must stay alive as long as the body uses
    // it.
    body->m_pCentreOffset = (part.flags & EXPLOSION_PART_OFFSET) ? &part.offset : nullptr;
    body->m_iTransformStamp = -1;
    body->m_Body.SetFromMatrix(m_World);
    body->m_iCollisionMask = 1;

    PhysicsMass mass;
    MassSetZero(mass);
    const CollisionShape* shape = part.shape;
    // A part without a shape, or with a class not listed, gets the mass of a unit cube.
    switch (shape ? shape->m_ClassId : 0) {
    case SHAPE_SPHERE:
        MassSetSphere(mass, part.density, static_cast<const CollisionSphere*>(shape)->m_Radius);
        break;
    case SHAPE_BOX: {
        const Vec3& s = static_cast<const CollisionBox*>(shape)->m_Sides;
        MassSetBox(mass, part.density, s.x, s.y, s.z);
        break;
    }
    case SHAPE_CAPSULE: {
        const CollisionCapsule* capsule = static_cast<const CollisionCapsule*>(shape);
        MassSetCappedCylinder(mass, part.density, capsule->m_Axis + 1, capsule->m_Radius, capsule->m_Length);
        break;
    }
    default:
        MassSetBox(mass, 1.0f, 1.0f, 1.0f, 1.0f);
        break;
    }
    // The total is first brought to 1 and then to part.mass, so the density does not affect the
    // final weight: density 5 and mass 20 give 20.
    MassAdjust(mass, 1.0f);
    if (part.mass != 1.0f)
        MassAdjust(mass, part.mass);

    ContactParams& contact = body->m_Contact;
    contact.friction = part.friction;
    contact.softErp = part.erp;
    contact.bounce = part.bounce;
    contact.bounceVelocity = part.bounceVelocity;
    contact.mode = PartContactMode(part.erp, part.bounce);

    EnsureMass(mass, part.model.c_str());
    body->m_Body.SetMass(mass);
    body->m_Body.m_iAutoDisableSteps = part.disableSteps;
    body->m_Body.m_fLinearThreshold = part.disableLinearVelocity;
    body->m_Body.m_fAngularThreshold = part.disableAngularVelocity;
    // Cleared explicitly as well, because a body being rebuilt may still carry the flag from the
    // part before.
    if (part.planeCollider)
        body->m_dwPhysicsFlags |= PHYSICS_COLLISION_PLANE;
    else
        body->m_dwPhysicsFlags &= ~PHYSICS_COLLISION_PLANE;

    SweepParams& sweep = body->m_Sweep;
    sweep.enabled = (part.flags & EXPLOSION_PART_SWEEP) != 0;
    if (sweep.enabled) {
        sweep.radius = part.sweepRadius;
        sweep.bounce = part.sweepBounce;
        sweep.velocitySquared = part.sweepVelocity;
    }
    return true;
}

}  // namespace Vask
