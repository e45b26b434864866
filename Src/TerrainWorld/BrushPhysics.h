#pragma once
// The rigid body of a brush. A level model that the static physics table
// marks as dynamic gets one on demand (a script, an explosion, a bullet, the
// contact generation or a restored save asks for it); a broken-off piece of
// a breakable brush gets one from its explosion part. The body knows its
// brush, the collision shape the contact generation uses for it, an optional
// offset of the shape's centre from the model origin, and up to three
// effects that ride on the brush.
//
// Bodies and the brushes' own collision shapes come from process-wide pools
// that grow by whole blocks and never free a record during play, so bodies
// come and go without allocation once the pools have grown.
#include "Collision/Collision.h"
#include "Core/BlockPool.h"
#include "Core/Math.h"
#include "EffectSystem/SceneObject.h"
#include "Physics/PhysicsObject.h"
#include "WorldPhysics/WorldPhysics.h"

#include <cstdint>

namespace Vask {

class Brush;
class BrushPhysicsObject;

// Shape kinds of a brush's static physics reference.
constexpr uint8_t BRUSH_SHAPE_BOX = 0;
constexpr uint8_t BRUSH_SHAPE_SPHERE = 1;
constexpr uint8_t BRUSH_SHAPE_CAPSULE_X = 2;
constexpr uint8_t BRUSH_SHAPE_CAPSULE_Y = 3;
constexpr uint8_t BRUSH_SHAPE_CAPSULE_Z = 4;
constexpr uint8_t BRUSH_SHAPE_CHAIR = 5;     // two boxes: seat and back
constexpr uint8_t BRUSH_SHAPE_CYLINDER = 6;  // upright: a box inside a capsule along Y

constexpr int32_t BRUSH_BODY_ATTACHMENTS = 3;
// Disabled passes after which a brush body leaves the physics.
constexpr int32_t BRUSH_BODY_SLEEP_PASSES = 100;
// The least mass a brush body gets when its own comes out as none.
constexpr float BRUSH_BODY_MIN_MASS = 0.01f;

// One effect riding on a brush body; it hears of the effect's end.
class BrushBodyAttachment : public SceneObjectListener {
public:
    // The effect ends: the slot is free again.
    void OnSceneObject(SceneObject* object, int32_t value) override;

    SceneObject* m_pTarget = nullptr;  // null while the slot is free
    BrushPhysicsObject* m_pOwner = nullptr;
};

// A rigid body of a brush. It belongs to no node: the world lists it in its
// body list through its own link. The body's pose is the brush's origin; the
// shape sits at the centre offset turned by the brush's rotation.
class BrushPhysicsObject : public PhysicsObject {
public:
    BrushPhysicsObject();
    // Detaches the effects (asking looping ones to stop) and leaves the
    // physics world.
    ~BrushPhysicsObject() override;

    // Every effect leaves (a looping one is asked to stop); used when the
    // body goes back to its pool.
    void DetachAll();
    // Puts an effect on the brush: it follows the brush's world matrix. A
    // fourth is ignored.
    void Attach(SceneObject* object);
    // Gives every attached effect the brush's world matrix.
    void UpdateAttachments();
    // The matrix of the body's shape for a sub-step: the brush's world
    // matrix, or with a centre offset that matrix moved by the turned offset
    // (computed once per stamp). The shape is pointed at it.
    const Matrix* UpdateTransform(int32_t stamp);
    // False (and the count reset) while the body is awake; true once it was
    // found disabled more than BRUSH_BODY_SLEEP_PASSES times in a row.
    bool CountDisabledSteps();

    WorldBodyLink m_Link;
    int32_t m_iTransformStamp = -1;
    Brush* m_pBrush = nullptr;
    CollisionShape* m_pShape = nullptr;         // the brush's pooled shape or the part's own
    const Vec3* m_pCentreOffset = nullptr;      // null: the shape is centred on the model origin
    Matrix m_BodyMatrix;                        // used only with a centre offset
    BrushBodyAttachment m_aAttachments[BRUSH_BODY_ATTACHMENTS];
    int32_t m_nAttachments = 0;
    uint32_t m_dwMarks = 0;      // BRUSH_BODY_* of the physics step
    int32_t m_nSleepPasses = 0;  // disabled passes in a row
};

// The process-wide pools (cleared at program exit).
BlockPool<BrushPhysicsObject>& BrushBodyPool();
BlockPool<CollisionBox>& BrushBoxPool();
BlockPool<CollisionSphere>& BrushSpherePool();
BlockPool<CollisionCapsule>& BrushCapsulePool();
BlockPool<CollisionCompound>& BrushCompoundPool();

// A body from the pool, as new.
BrushPhysicsObject* TakeBrushBody();
// Detaches its effects and returns it to the pool.
void ReturnBrushBody(BrushPhysicsObject* body);
// Returns a pooled shape (a compound with its children); other classes are
// not pooled and stay.
void ReleasePooledShape(CollisionShape* shape);

}  // namespace Vask
