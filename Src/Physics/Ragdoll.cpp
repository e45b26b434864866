// Ragdolls: set-up from a skeleton, bodies, shapes, masses and joints in the
// ragdoll world, moving the whole ragdoll, and the save record.
#include "Physics/Ragdoll.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Core/Stream.h"
#include "Physics/PhysicsObject.h"
#include "Physics/RagdollModel.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vask {

namespace {

// Turns the joint tables' degrees into the radians ODE expects for stops: 45 becomes about 0.785.
constexpr float DEGREES = 3.14159265f / 180.0f;
// A saved bone matrix array larger than this is not a record of a skeleton.
constexpr uint32_t MAX_SAVED_BONE_MATRICES = 4096;

// The ragdoll's shapes' friction against world geometry.
constexpr float BODY_FRICTION = 1500.0f;
constexpr float UPPER_ARM_FRICTION = 80.0f;
constexpr float CALF_FRICTION = 40.0f;

// Bone keys and node keys share this part of the record, and node keys append their node and bone
// numbers after it. The order of the fields is the save format, so a changed order misreads
// existing saves.
void SerializeKey(RecordArchive& archive, RagdollKey& key)
{
    archive.Value(key.startPosition);
    archive.Value(key.startRotation);
    archive.Value(key.progress);
    archive.Value(key.endPosition);
    archive.Value(key.endRotation);
}

// No place of a level lies this far from its origin, and no body of a
// ragdoll moves this fast: a record's place, pose or motion beyond it is
// damage, which the physics library cannot step.
constexpr float RAGDOLL_RECORD_REACH = 1.0e6f;
// How far a saved body's axes may be from unit length and right angles.
constexpr float RAGDOLL_AXES_TOLERANCE = 0.05f;

// A NaN component fails its comparison, so it counts as out of reach just as an infinity does.
bool RagdollWithinReach(const Vec3& v)
{
    return std::fabs(v.x) <= RAGDOLL_RECORD_REACH && std::fabs(v.y) <= RAGDOLL_RECORD_REACH &&
           std::fabs(v.z) <= RAGDOLL_RECORD_REACH;
}

bool RagdollMatrixWithinReach(const Matrix& m)
{
    // The test is negated rather than written with a greater-than, because a NaN compares false
    // both ways and would otherwise slip through. All elements are tested, not just the
    // translation.
    for (float value : m.m)
        if (!(std::fabs(value) <= RAGDOLL_RECORD_REACH))
            return false;
    return true;
}

// A body's place: axes of unit length at right angles, a position within
// reach.
bool IsRagdollPlace(const Matrix& m)
{
    if (!RagdollMatrixWithinReach(m))
        return false;
    const Vec3 axes[3] = {m.GetRow(0), m.GetRow(1), m.GetRow(2)};
    for (int i = 0; i < 3; ++i) {
        // The dot product is the squared length, so the tolerance of 0.05 admits lengths from
        // about 0.975 to 1.025.
        if (!(std::fabs(axes[i].Dot(axes[i]) - 1.0f) <= RAGDOLL_AXES_TOLERANCE))
            return false;
        // The modulo pairs the axes 0-1, 1-2 and 2-0. Near unit length the dot product is about
        // the cosine of the angle between them, and 0.05 allows nearly 3 degrees off square.
        if (!(std::fabs(axes[i].Dot(axes[(i + 1) % 3])) <= RAGDOLL_AXES_TOLERANCE))
            return false;
    }
    return true;
}

bool IsRagdollKey(const RagdollKey& key)
{
    // -1 once arrived; from 0 on while moving.
    return key.progress >= -1.0f && RagdollWithinReach(key.startPosition) && RagdollWithinReach(key.endPosition);
}

}  // namespace

// The offset is measured along the matrix's own axes, not the world's. With a Y row of (1, 0, 0),
// an offset of (0, 2, 0) moves the place by 2 along world X. The rotation stays as it was.
void Ragdoll::MoveAlongAxes(Matrix& m, const Vec3& offset)
{
    const Vec3 moved = m.GetTranslation() + m.GetRow(0) * offset.x + m.GetRow(1) * offset.y + m.GetRow(2) * offset.z;
    m.m[12] = moved.x;
    m.m[13] = moved.y;
    m.m[14] = moved.z;
}

// ---------------------------------------------------------------------------
// RagdollBase

RagdollBase::RagdollBase()
{
    m_RootMatrix.SetIdentity();
    m_iKind = ATTACHMENT_RAGDOLL;
}

// The root is held three times over, as matrix, position and rotation, and whoever changes one
// must bring the others along.
void RagdollBase::SetTransform(const Matrix& m)
{
    m_RootMatrix = m;
    m_vRootPosition = m.GetTranslation();
    m_qRootRotation.FromMatrix(m);
}

// Only the translation changes, so the rotation, both in the matrix and in the quaternion, stays
// valid untouched.
void RagdollBase::SetPosition(const Vec3& position)
{
    m_vRootPosition = position;
    m_RootMatrix.m[12] = position.x;
    m_RootMatrix.m[13] = position.y;
    m_RootMatrix.m[14] = position.z;
}

void RagdollBase::SetInWater(bool inWater)
{
    if (inWater)
        m_dwStateFlags |= RAGDOLL_IN_WATER;
    else
        m_dwStateFlags &= ~RAGDOLL_IN_WATER;
}

// The base part of a ragdoll's record. Ragdoll::Serialize calls it first, so these fields precede
// the keys, bodies and links, and their order is part of the save format.
void RagdollBase::Serialize(RecordArchive& archive)
{
    archive.Value(m_RootMatrix);
    archive.Value(m_qRootRotation);
    archive.Value(m_vRootPosition);
    archive.Value(m_iWorldMask);
    archive.Value(m_bActive);
    const uint32_t listener = archive.SaveId(m_pListener);
    archive.Raw(m_fListenerThreshold);
    archive.Value(m_Bounds.min);
    archive.Value(m_Bounds.max);
    // A writer is done here, and a failed read must neither look up a listener from a bad id nor
    // mark the ragdoll as loaded.
    if (!archive.IsReading() || !archive.Ok())
        return;

    // The saved id has to be turned into a pointer of this session. Id 0 means no listener was
    // set; an id that cannot be found costs only a warning, and the ragdoll loads without a
    // listener.
    m_pListener = nullptr;
    if (listener != 0) {
        m_pListener = static_cast<EventListener*>(FindLoadedPointer(listener));
        if (!m_pListener)
            LogMessage("WARNING: Failed to find ragdoll collision listener pointer (0x%X)", listener);
    }
    // Tells Ragdoll::Setup to check and keep the restored pose instead of taking a new one from
    // the skeleton. Ragdoll::Start clears it.
    m_bLoaded = true;
}

// The caller owns the result and must expect null, both for a kind other than 0 or 1 and when
// memory runs out, since the allocation does not throw.
RagdollBase* CreateRagdoll(int32_t kind)
{
    if (kind == 0)
        return new (std::nothrow) RagdollBase;
    if (kind == 1)
        return new (std::nothrow) Ragdoll;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Ragdoll: construction and set-up

Ragdoll::Ragdoll()
{
    m_fNodeKeySpeed = 1.0f;
    for (Matrix& m : m_aBodyMatrices)
        m.SetIdentity();
    for (Matrix& m : m_aLinkMatrices)
        m.SetIdentity();
    for (CollisionCapsule& capsule : m_aLimbShapes)
        capsule.m_Axis = 2;
    // Infinite until Setup puts the finite friction values in.
    for (float& friction : m_afShapeFriction)
        friction = std::numeric_limits<float>::infinity();
}

Ragdoll::~Ragdoll()
{
    // Joints go before bodies, since each joint is attached to two of them. After a Stop this runs
    // a second time on joints and bodies already taken out.
    for (PhysicsJoint& joint : m_aJoints)
        joint.Remove();
    for (PhysicsBody& body : m_aBodies)
        body.Unregister();
}

// Points the shapes at this object's own matrices and bodies and takes their measures from the
// info. Because of those inner pointers a ragdoll must stay at one address while its shapes are in
// use.
void Ragdoll::SetShapes()
{
    const RagdollInfo& info = *m_pInfo;
    m_TorsoShape.m_Sides = info.torso.sides;
    m_HeadShape.m_Radius = info.head.radius;
    m_apShapes[RAGDOLL_TORSO] = &m_TorsoShape;
    m_apShapes[RAGDOLL_HEAD] = &m_HeadShape;
    for (int32_t body = RAGDOLL_UPPER_LEFT_ARM; body < RAGDOLL_BODY_COUNT; ++body) {
        const RagdollLimb& limb = info.Limb(body);
        CollisionCapsule& capsule = m_aLimbShapes[body - RAGDOLL_UPPER_LEFT_ARM];
        capsule.m_Radius = limb.radius;
        capsule.m_Length = limb.length;
        // An axis other than 0, 1 or 2 falls back to X. SetMasses makes the same choice, so shape
        // and mass distribution lie along the same axis.
        capsule.m_Axis = limb.axis <= 2 ? limb.axis : 0;
        m_apShapes[body] = &capsule;
    }
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        // The shape reads its placement straight from the body matrix, so writing to
        // m_aBodyMatrices moves the shape with no further call.
        m_apShapes[body]->m_World = &m_aBodyMatrices[body];
        m_apShapes[body]->m_InverseWorld = nullptr;
        m_apShapes[body]->m_Spare = &m_aBodies[body];
    }
    // Comes after the loop above because a box takes over its capsule's placement, which must be
    // set by then. A capsule of radius 0.1 and length 0.4 gives a box 0.2 across and 0.36 long.
    for (int32_t arm = 0; arm < 4; ++arm)
        CapsuleToBox(&m_aArmBoxes[arm], &m_aLimbShapes[arm]);
    m_nShapes = RAGDOLL_BODY_COUNT;
}

// Puts each body matrix on its bone: the bone's model-space matrix, then the root, then the part's
// offset. Setup passes the current pose with the node's world matrix, Start the reference pose
// with identity. Only the matrices change; the caller must copy them into the physics bodies.
void Ragdoll::PlaceBodiesFromPose(const Matrix* boneModel, const Matrix& root)
{
    const int32_t bones = m_pContext->m_pSkeleton->GetBoneCount();
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        const int32_t bone = m_pInfo->Part(body).bone;
        Matrix& m = m_aBodyMatrices[body];
        // A part whose bone number does not exist in this skeleton is placed from the root instead
        // of reading past the pose array.
        if (bone >= 0 && bone < bones)
            Matrix::MultiplyAffine(m, boneModel[bone], root);
        else
            m = root;
        // Applied last, so the offset follows the bone's axes and turns with the limb.
        MoveAlongAxes(m, m_pInfo->Part(body).offset);
    }
}

// Prepares shapes, keys, body places and bone matrices, but puts nothing into a physics world;
// that is Start's work. A fresh ragdoll is posed from the skeleton, a loaded one is checked
// against it. On false the ragdoll must not be started.
bool Ragdoll::Setup(Node* node, RagdollModel* model, const RagdollInfo* info)
{
    m_pNode = node;
    m_pModel = model;
    m_pInfo = info;
    m_pContext = model ? model->GetSkeletonContext() : nullptr;
    if (!node || !info || !m_pContext || !m_pContext->m_pSkeleton || !m_pContext->m_pBoneMatrices) {
        LogMessage("WARNING: Ragdoll set up without a skeleton");
        return false;
    }
    Skeleton& skeleton = *m_pContext->m_pSkeleton;
    const int32_t bones = skeleton.GetBoneCount();
    m_fRestTimer = 0.0f;
    m_nStillSteps = 0;
    m_vLastTorsoPosition = Vec3{0.0f, 0.0f, 0.0f};
    for (uint8_t& count : m_aShapeContacts)
        count = 0;
    SetShapes();
    for (float& friction : m_afShapeFriction)
        friction = BODY_FRICTION;
    // Overrides the common value just set, so these two lines have to follow the loop.
    m_afShapeFriction[RAGDOLL_UPPER_LEFT_ARM] = m_afShapeFriction[RAGDOLL_UPPER_RIGHT_ARM] = UPPER_ARM_FRICTION;
    m_afShapeFriction[RAGDOLL_CALF_LEFT] = m_afShapeFriction[RAGDOLL_CALF_RIGHT] = CALF_FRICTION;

    if (!m_bLoaded) {
        m_bActive = true;
        // These root values are provisional: the matrix places the bodies further down, and then
        // all three are replaced by the torso's placement.
        m_RootMatrix = node->GetWorldMatrix();
        m_vRootPosition = node->m_vPosition;
        m_qRootRotation = node->m_qRotation;
        // The clamp keeps the count inside the fixed key array whatever the info says.
        m_nKeys = std::clamp(info->interpolatedCount, 0, RAGDOLL_MAX_INTERPOLATED);
        m_nFinishedKeys = 0;
        for (int32_t k = 0; k < m_nKeys; ++k) {
            const int32_t bone = info->interpolated[k].bone;
            RagdollKey& key = m_aKeys[k];
            if (bone >= 0 && bone < bones) {
                // Start and end are equal for now; Start later moves the end to the reference
                // pose. A key with a bad bone number still keeps its slot, so that key k goes on
                // matching info->interpolated[k].
                key.startPosition = key.endPosition = skeleton.GetBone(bone).m_Position;
                key.startRotation = key.endRotation = skeleton.GetBone(bone).m_Rotation;
            }
            key.progress = 0.0f;
        }
        m_nNodeKeys = 0;
        const int32_t nodes = model->GetNodeCount();
        for (int32_t n = 0; n < nodes && m_nNodeKeys < RAGDOLL_MAX_NODE_KEYS; ++n) {
            const uint32_t link = model->GetNodeBoneLink(n);
            // The upper 16 bits hold the bone number: 0x00050000 gives bone 5. The shift is
            // unsigned, so the number cannot be negative and the upper bound is the only one to
            // test. Links with kind bits set are passed over.
            const int32_t bone = static_cast<int32_t>(link >> 16);
            if ((link & NODE_LINK_KIND_MASK) != 0 || bone >= bones)
                continue;
            RagdollNodeKey& key = m_aNodeKeys[m_nNodeKeys++];
            // GetNodePose wants somewhere to put the scale, but keys carry only position and
            // rotation, so it is dropped.
            Vec3 scale;
            model->GetNodePose(n, key.startPosition, key.startRotation, scale);
            key.endPosition = key.startPosition;
            key.endRotation = key.startRotation;
            key.progress = 0.0f;
            key.node = static_cast<int16_t>(n);
            key.bone = static_cast<int16_t>(bone);
        }
    } else {
        // A restored record must fit this skeleton and model.
        if (m_nKeys != info->interpolatedCount || !m_pBoneMatrices || m_nBoneMatrices != bones + m_nNodeKeys) {
            LogMessage("WARNING: Restored ragdoll does not fit its skeleton");
            return false;
        }
        // These numbers come from the save and are used as indices into the model's nodes and the
        // skeleton's bones, so each must be in range before the ragdoll is accepted.
        for (int32_t k = 0; k < m_nNodeKeys; ++k)
            if (m_aNodeKeys[k].node < 0 || m_aNodeKeys[k].node >= model->GetNodeCount() || m_aNodeKeys[k].bone < 0 ||
                m_aNodeKeys[k].bone >= bones) {
                LogMessage("WARNING: Restored ragdoll does not fit its skeleton");
                return false;
            }
    }

    if (!m_bLoaded) {
        // The bodies on the skeleton's current pose.
        std::unique_ptr<Matrix[]> current(new Matrix[bones]);
        for (int32_t b = 0; b < bones; ++b)
            current[b] = skeleton.GetBone(b).m_Current;
        PlaceBodiesFromPose(current.get(), m_RootMatrix);
        // Stores each link bone's place relative to its body, as bone times inverse body.
        // Multiplying a link by its body's later matrix gives the bone's world place back, which
        // lets the bone follow the body.
        for (int32_t l = 0; l < RAGDOLL_LINKS; ++l) {
            const int32_t bone = info->*RAGDOLL_LINK_BODIES[l].bone;
            if (bone < 0 || bone >= bones)
                continue;
            Matrix link, inverseBody;
            Matrix::MultiplyAffine(link, current[bone], m_RootMatrix);
            m_aBodyMatrices[RAGDOLL_LINK_BODIES[l].body].GetInverseAffine(inverseBody);
            Matrix::MultiplyAffine(m_aLinkMatrices[l], link, inverseBody);
        }
        // One array serves both: the skeleton's bones come first, then one matrix for each node
        // key. With 40 bones and 3 node keys it holds 43, and node key 0 is at index 40. A
        // restored array must have exactly this size.
        m_nBoneMatrices = bones + m_nNodeKeys;
        m_pBoneMatrices.reset(new Matrix[m_nBoneMatrices]);
        for (int32_t b = 0; b < bones; ++b)
            m_pBoneMatrices[b] = BoneLocalTransform(skeleton.GetBone(b).m_Position, skeleton.GetBone(b).m_Rotation);
        for (int32_t k = 0; k < m_nNodeKeys; ++k)
            m_pBoneMatrices[bones + k].SetIdentity();
        for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
            m_aBodies[body].SetFromMatrix(m_aBodyMatrices[body]);
        // From here on the root is the torso body's placement, not the node's. SetTransform keeps
        // to the same rule.
        m_RootMatrix = m_aBodyMatrices[RAGDOLL_TORSO];
        m_vRootPosition = m_aBodies[RAGDOLL_TORSO].GetPosition();
        m_qRootRotation = m_aBodies[RAGDOLL_TORSO].GetRotation();
    }
    // Made for fresh and loaded ragdolls alike, as the save record does not hold it.
    m_pBoneNeeds.reset(new bool[bones]);

    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        // The box is built round the bounding sphere, so it holds the shape at any rotation and
        // need not be worked out again as the body turns.
        const float r = ShapeBoundingRadius(m_apShapes[body]);
        m_aShapeExtents[body] = BoundingBox{{-r, -r, -r}, {r, r, r}};
    }
    node->m_LocalMatrix = m_RootMatrix;
    node->m_vPosition = m_vRootPosition;
    node->m_qRotation = m_qRootRotation;
    node->m_dwFlags |= NODE_CHANGED;
    return true;
}

// ---------------------------------------------------------------------------
// Start and stop

void Ragdoll::SetMasses()
{
    const RagdollInfo& info = *m_pInfo;
    PhysicsMass m;
    // The density of 1 only sets the proportions of the inertia; MassAdjust then scales the whole
    // to the wanted mass. The other bodies are done the same way.
    MassSetBox(m, 1.0f, info.torso.sides.x, info.torso.sides.y, info.torso.sides.z);
    MassAdjust(m, info.torso.mass);
    m_aBodies[RAGDOLL_TORSO].SetMass(m);
    MassSetSphere(m, 1.0f, info.head.radius);
    MassAdjust(m, info.head.mass);
    m_aBodies[RAGDOLL_HEAD].SetMass(m);

    // A limb's mass: a flat-ended cylinder along its axis, adjusted to the
    // mass; the upper arms' centres move out along the axis.
    auto limbMass = [](const RagdollLimb& limb, float mass, float shift, PhysicsMass& out) {
        const int32_t axis = limb.axis <= 2 ? limb.axis : 0;
        // ODE numbers the cylinder directions 1 to 3 for X to Z, while the info counts from 0,
        // hence the added one.
        MassSetCylinder(out, 1.0f, axis + 1, limb.radius, limb.length);
        MassAdjust(out, mass);
        if (shift != 0.0f) {
            float d[3] = {0.0f, 0.0f, 0.0f};
            d[axis] = shift * limb.length;
            MassTranslate(out, d[0], d[1], d[2]);
        }
    };
    // The right limbs reuse their left twin's record when they are alike.
    auto twin = [](const RagdollLimb& a, const RagdollLimb& b) {
        // The mass need not be compared, because both limbs of a pair share one mass value.
        return a.axis == b.axis && a.radius == b.radius && a.length == b.length;
    };
    // The upper arms stay out of the pair table because their shifts have opposite signs, so
    // neither could reuse the other's record.
    limbMass(info.upperLeftArm, info.upperArmMass, 0.9f, m);
    m_aBodies[RAGDOLL_UPPER_LEFT_ARM].SetMass(m);
    limbMass(info.upperRightArm, info.upperArmMass, -0.9f, m);
    m_aBodies[RAGDOLL_UPPER_RIGHT_ARM].SetMass(m);
    const struct {
        int32_t left, right;
        const RagdollLimb *leftLimb, *rightLimb;
        float mass;
    } pairs[] = {
        {RAGDOLL_FORE_LEFT_ARM, RAGDOLL_FORE_RIGHT_ARM, &info.foreLeftArm, &info.foreRightArm, info.foreArmMass},
        {RAGDOLL_HIP_LEFT, RAGDOLL_HIP_RIGHT, &info.hipLeft, &info.hipRight, info.thighMass},
        {RAGDOLL_CALF_LEFT, RAGDOLL_CALF_RIGHT, &info.calfLeft, &info.calfRight, info.calfMass},
    };
    for (const auto& pair : pairs) {
        limbMass(*pair.leftLimb, pair.mass, 0.0f, m);
        m_aBodies[pair.left].SetMass(m);
        // When the limbs are alike, m still holds the left limb's mass and goes to the right body
        // unchanged.
        if (!twin(*pair.leftLimb, *pair.rightLimb))
            limbMass(*pair.rightLimb, pair.mass, 0.0f, m);
        m_aBodies[pair.right].SetMass(m);
    }
}

// The bodies must stand in the reference pose with an unrotated root when this runs, as Start
// arranges. Axes are given in world directions, and anchors are plain offsets added to body
// positions, so with a turned body both would point the wrong way.
void Ragdoll::MakeJoints(PhysicsWorld* world)
{
    const RagdollInfo& info = *m_pInfo;
    const Vec3 torso = m_aBodies[RAGDOLL_TORSO].GetPosition();
    struct Universal {
        Joint joint;
        int32_t second;
        Vec3 axis1, axis2;
        float lo1, hi1, lo2, hi2;
        Vec3 anchor;
    };
    // The stops are a body's own: knees bend back, elbows forward, hips and
    // shoulders swing forward further than back, about axes of a figure
    // whose front faces down -z, as an actor faces.
    const Universal universals[] = {
        {JOINT_NECK, RAGDOLL_HEAD, Vec3{-1, 0, 0}, Vec3{0, 1, 0}, -10, 45, -30, 30, torso + info.neck},
        {JOINT_SHOULDER_LEFT, RAGDOLL_UPPER_LEFT_ARM, Vec3{0, -1, 0}, Vec3{0, 0, -1}, -15, 120, -85, 45,
         torso + info.shoulderLeft},
        {JOINT_SHOULDER_RIGHT, RAGDOLL_UPPER_RIGHT_ARM, Vec3{0, 1, 0}, Vec3{0, 0, -1}, -15, 120, -45, 85,
         torso + info.shoulderRight},
        {JOINT_HIP_LEFT, RAGDOLL_HIP_LEFT, Vec3{-1, 0, 0}, Vec3{0, 0, -1}, -25, 85, -2.5f, 45,
         torso + info.hipLeftJoint},
        {JOINT_HIP_RIGHT, RAGDOLL_HIP_RIGHT, Vec3{-1, 0, 0}, Vec3{0, 0, -1}, -25, 85, -2.5f, 45,
         torso + info.hipRightJoint},
    };
    for (const Universal& u : universals) {
        PhysicsJoint& joint = m_aJoints[u.joint];
        joint.Create(world, PhysicsJoint::UNIVERSAL);
        // Attaching precedes the axes and the anchor because ODE stores those relative to the
        // attached bodies as they stand at that moment.
        joint.Attach(&m_aBodies[RAGDOLL_TORSO], &m_aBodies[u.second]);
        // The library works out the joint's rest rotation from both axes
        // each time one is set: the second axis goes first, across the first
        // axis's start (x), so that no first axis (the shoulders' lie along
        // y) meets the second axis's start (y).
        joint.SetUniversalAxis2(u.axis2);
        joint.SetUniversalAxis1(u.axis1);
        // Angles count from the pose the bodies are in now, not from the one the ragdoll starts
        // in. A shoulder's first axis runs from -15 to 120 degrees, about -0.262 to 2.094 radians.
        // The parameters ending in 2 belong to the second axis.
        joint.SetUniversalParam(dParamLoStop, u.lo1 * DEGREES);
        joint.SetUniversalParam(dParamHiStop, u.hi1 * DEGREES);
        joint.SetUniversalParam(dParamLoStop2, u.lo2 * DEGREES);
        joint.SetUniversalParam(dParamHiStop2, u.hi2 * DEGREES);
        joint.SetUniversalAnchor(u.anchor);
    }
    struct Hinge {
        Joint joint;
        int32_t first, second;
        Vec3 axis;
        float lo, hi;
        Vec3 anchor;
    };
    // Each hinge hangs from the upper body of its pair, whose position is the base of the anchor:
    // an upper arm at (1, 2, 0) with an elbow offset of (0.5, 0, 0) bends about (1.5, 2, 0).
    const Hinge hinges[] = {
        {JOINT_ELBOW_LEFT, RAGDOLL_UPPER_LEFT_ARM, RAGDOLL_FORE_LEFT_ARM, Vec3{0, -1, 0}, 10, 80,
         m_aBodies[RAGDOLL_UPPER_LEFT_ARM].GetPosition() + info.elbowLeft},
        {JOINT_ELBOW_RIGHT, RAGDOLL_UPPER_RIGHT_ARM, RAGDOLL_FORE_RIGHT_ARM, Vec3{0, 1, 0}, 10, 80,
         m_aBodies[RAGDOLL_UPPER_RIGHT_ARM].GetPosition() + info.elbowRight},
        {JOINT_KNEE_LEFT, RAGDOLL_HIP_LEFT, RAGDOLL_CALF_LEFT, Vec3{-1, 0, 0}, -80, 5,
         m_aBodies[RAGDOLL_HIP_LEFT].GetPosition() + info.kneeLeft},
        {JOINT_KNEE_RIGHT, RAGDOLL_HIP_RIGHT, RAGDOLL_CALF_RIGHT, Vec3{-1, 0, 0}, -80, 5,
         m_aBodies[RAGDOLL_HIP_RIGHT].GetPosition() + info.kneeRight},
    };
    for (const Hinge& h : hinges) {
        PhysicsJoint& joint = m_aJoints[h.joint];
        joint.Create(world, PhysicsJoint::HINGE);
        joint.Attach(&m_aBodies[h.first], &m_aBodies[h.second]);
        joint.SetHingeAxis(h.axis);
        joint.SetHingeParam(dParamLoStop, h.lo * DEGREES);
        joint.SetHingeParam(dParamHiStop, h.hi * DEGREES);
        joint.SetHingeAnchor(h.anchor);
    }
}

// Puts the ragdoll into the world. Bodies are moved to the reference pose, given masses,
// registered and joined there, then returned to the pose they had. It needs a successful Setup
// before it, and without a world, info or skeleton it returns having done nothing.
void Ragdoll::Start(PhysicsWorld* world)
{
    if (!world || !m_pInfo || !m_pContext || !m_pContext->m_pSkeleton)
        return;
    const RagdollInfo& info = *m_pInfo;
    Skeleton& skeleton = *m_pContext->m_pSkeleton;
    const int32_t bones = skeleton.GetBoneCount();

    // The reference pose: every bone at the base frame of its tracks (its
    // bind pose where it has none), parents first.
    std::unique_ptr<Matrix[]> reference(new Matrix[bones]);
    std::unique_ptr<Vec3[]> positions(new Vec3[bones]);
    std::unique_ptr<Quaternion[]> rotations(new Quaternion[bones]);
    for (int32_t b = 0; b < bones; ++b) {
        const Bone& bone = skeleton.GetBone(b);
        // The bind pose is filled in first, so a bone with only one of its two tracks keeps the
        // bind value for the other.
        positions[b] = bone.m_BindPosition;
        rotations[b] = bone.m_BindRotation;
        if (bone.m_pPositionTrack && bone.m_pPositionTrack->GetKeyCount() > 0)
            bone.m_pPositionTrack->EvaluatePoint3(info.baseFrame, positions[b], -1);
        if (bone.m_pRotationTrack && bone.m_pRotationTrack->GetKeyCount() > 0)
            bone.m_pRotationTrack->EvaluateQuat(info.baseFrame, rotations[b], -1);
        reference[b] = BoneLocalTransform(positions[b], rotations[b]);
        // The parent's matrix must already be in model space, so this relies on parents standing
        // before their children in the bone array. The pointer difference is the parent's index.
        // positions and rotations stay local to the parent, as the keys below need them.
        if (bone.m_pParent)
            reference[b].MultiplyAffineBy(reference[bone.m_pParent - skeleton.GetBones()]);
    }
    // Kept aside because PlaceBodiesFromPose is about to overwrite the body matrices; they are put
    // back at the end.
    const Matrix current[RAGDOLL_BODY_COUNT] = {
        m_aBodyMatrices[0], m_aBodyMatrices[1], m_aBodyMatrices[2], m_aBodyMatrices[3], m_aBodyMatrices[4],
        m_aBodyMatrices[5], m_aBodyMatrices[6], m_aBodyMatrices[7], m_aBodyMatrices[8], m_aBodyMatrices[9]};
    // With an identity root, the joint axes and anchor offsets in MakeJoints can be written in the
    // figure's own directions. Where the figure stands does not matter, as joints keep only the
    // relation between bodies.
    PlaceBodiesFromPose(reference.get(), MATRIX_IDENTITY);
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
        m_aBodies[body].SetFromMatrix(m_aBodyMatrices[body]);
    for (int32_t k = 0; k < m_nKeys; ++k) {
        const int32_t bone = info.interpolated[k].bone;
        if (bone >= 0 && bone < bones) {
            // The key now leads from the pose taken at Setup, or restored from a save, to the
            // reference pose the joints are built on.
            m_aKeys[k].endPosition = positions[bone];
            m_aKeys[k].endRotation = rotations[bone];
        }
    }
    for (int32_t k = 0; k < m_nNodeKeys; ++k)
        if (m_pModel)
            m_pModel->GetNodePoseAt(m_aNodeKeys[k].node, info.baseFrame, m_aNodeKeys[k].endPosition,
                                    m_aNodeKeys[k].endRotation);

    SetMasses();
    // The head is registered ahead of the torso, then the limbs by number. The literals 2 to 9
    // count on torso and head holding 0 and 1; if the body numbering changes, this list must still
    // name each body once.
    static constexpr int32_t ORDER[RAGDOLL_BODY_COUNT] = {RAGDOLL_HEAD, RAGDOLL_TORSO, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int32_t body : ORDER)
        m_aBodies[body].Register(world);
    for (int32_t body : {RAGDOLL_TORSO, RAGDOLL_FORE_LEFT_ARM, RAGDOLL_FORE_RIGHT_ARM, RAGDOLL_CALF_LEFT,
                         RAGDOLL_CALF_RIGHT}) {
        // Only the torso, forearms and calves take their rest settings from the info.
        m_aBodies[body].m_iAutoDisableSteps = info.restSteps;
        m_aBodies[body].m_fLinearThreshold = info.restLinear;
        m_aBodies[body].m_fAngularThreshold = info.restAngular;
    }
    MakeJoints(world);

    // Back to the pose the ragdoll began in: the joints keep the geometry
    // of the reference pose between the bodies.
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        m_aBodyMatrices[body] = current[body];
        m_aBodies[body].SetFromMatrix(current[body]);
    }
    // The restored state has been used up, so a later Setup poses the ragdoll afresh from the
    // skeleton.
    m_bLoaded = false;
}

// Takes the ragdoll out of the simulation, joints first, but keeps its matrices and keys, so the
// last pose remains. Start does not set m_bActive again; a fresh Setup does.
void Ragdoll::Stop(PhysicsWorld* /*world*/)
{
    m_bActive = false;
    for (PhysicsJoint& joint : m_aJoints)
        joint.Remove();
    for (PhysicsBody& body : m_aBodies)
        body.Unregister();
}

// Moves the whole ragdoll rigidly so that the torso lands on M. With the torso at (0, 1, 0), the
// head at (0, 1.5, 0) and M an unrotated (5, 1, 0), the head ends at (5, 1.5, 0).
void Ragdoll::SetTransform(const Matrix& M)
{
    Matrix inverseTorso;
    // Taken before the loop, since the loop overwrites the torso's matrix and the other bodies
    // still need its old place.
    m_aBodyMatrices[RAGDOLL_TORSO].GetInverseAffine(inverseTorso);
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        Matrix relative;
        Matrix::MultiplyAffine(relative, m_aBodyMatrices[body], inverseTorso);
        Matrix::MultiplyAffine(m_aBodyMatrices[body], relative, M);
    }
    // The loop has already brought the torso here, but only to within rounding; assigning M makes
    // it exact, so repeated moves do not drift.
    m_aBodyMatrices[RAGDOLL_TORSO] = M;
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
        m_aBodies[body].SetFromMatrix(m_aBodyMatrices[body]);
    m_RootMatrix = m_aBodyMatrices[RAGDOLL_TORSO];
    m_vRootPosition = m_aBodies[RAGDOLL_TORSO].GetPosition();
    m_qRootRotation = m_aBodies[RAGDOLL_TORSO].GetRotation();
    m_bBonesDirty = true;
}

void Ragdoll::SetPosition(const Vec3& position)
{
    // Goes through SetTransform so that all bodies come along; writing only the root would leave
    // them behind. The root's rotation is kept.
    Matrix m = m_RootMatrix;
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    SetTransform(m);
}

// ---------------------------------------------------------------------------
// The save record

void Ragdoll::Serialize(RecordArchive& archive)
{
    RagdollBase::Serialize(archive);
    const int8_t version = archive.Computed(RAGDOLL_RECORD_VERSION);
    archive.Check(version == RAGDOLL_RECORD_VERSION);
    // A reader gets the stored count back here and tests it before it reaches m_nKeys, because the
    // key array has a fixed size. As an unsigned number, a damaged negative count looks huge and
    // is refused too.
    const uint32_t keys = archive.Computed(static_cast<uint32_t>(m_nKeys));
    if (archive.IsReading() && archive.Ok()) {
        if (keys > static_cast<uint32_t>(RAGDOLL_MAX_INTERPOLATED)) {
            LogMessage("WARNING: Ragdoll record holds %u bone keys, at most %d fit", keys, RAGDOLL_MAX_INTERPOLATED);
            archive.Fail();
            return;
        }
        m_nKeys = static_cast<int32_t>(keys);
    }
    for (int32_t k = 0; k < m_nKeys && archive.Ok(); ++k)
        SerializeKey(archive, m_aKeys[k]);

    const uint32_t finished = archive.Computed(static_cast<uint32_t>(m_nFinishedKeys));
    const uint32_t nodeKeys = archive.Computed(static_cast<uint32_t>(m_nNodeKeys));
    if (archive.IsReading() && archive.Ok()) {
        // Finished keys are a part of the bone keys, so their count may not exceed the one read
        // above: 5 finished of 3 keys is damage.
        if (finished > keys || nodeKeys > static_cast<uint32_t>(RAGDOLL_MAX_NODE_KEYS)) {
            LogMessage("WARNING: Ragdoll record holds %u node keys and %u finished keys of %u", nodeKeys, finished,
                       keys);
            archive.Fail();
            return;
        }
        m_nFinishedKeys = static_cast<int32_t>(finished);
        m_nNodeKeys = static_cast<int32_t>(nodeKeys);
    }
    for (int32_t k = 0; k < m_nNodeKeys && archive.Ok(); ++k) {
        SerializeKey(archive, m_aNodeKeys[k]);
        archive.Value(m_aNodeKeys[k].node);
        archive.Value(m_aNodeKeys[k].bone);
    }

    archive.Value(m_fNodeKeySpeed);
    // Zero stands for no array. Setup refuses a loaded ragdoll that has none.
    const uint32_t matrices = archive.Computed(m_pBoneMatrices ? static_cast<uint32_t>(m_nBoneMatrices) : 0u);
    if (archive.IsReading() && archive.Ok() && matrices != 0) {
        // The node keys' matrices end the array.
        if (matrices < nodeKeys || matrices > MAX_SAVED_BONE_MATRICES) {
            LogMessage("WARNING: Ragdoll record holds %u bone matrices for %u node keys", matrices, nodeKeys);
            archive.Fail();
            return;
        }
        m_pBoneMatrices.reset(new Matrix[matrices]);
        m_nBoneMatrices = static_cast<int32_t>(matrices);
    }
    for (uint32_t i = 0; i < matrices && archive.Ok(); ++i)
        archive.Value(m_pBoneMatrices[i]);
    for (Matrix& m : m_aBodyMatrices)
        archive.Value(m);
    for (PhysicsBody& body : m_aBodies)
        SerializeBodyState(archive, body);
    for (Matrix& m : m_aLinkMatrices)
        archive.Value(m);
    if (!archive.IsReading() || !archive.Ok())
        return;
    // Checked once everything is read. The members already hold the damaged values by then, so a
    // caller must go by the archive's failed state and discard the ragdoll.
    if (const char* damage = RecordDamage()) {
        LogMessage("WARNING: Damaged ragdoll record: %s", damage);
        archive.Fail();
        return;
    }
    m_bBonesDirty = true;
}

// Returns the first damage found as a fixed text for the log, or null when the record passes. It
// catches values the physics library could not step, NaN among them; whether the record fits the
// skeleton is tested later, in Setup.
const char* Ragdoll::RecordDamage() const
{
    if (!IsRagdollPlace(m_RootMatrix) || !RagdollWithinReach(m_vRootPosition) || !RagdollWithinReach(m_Bounds.min) ||
        !RagdollWithinReach(m_Bounds.max))
        return "its root lies out of reach";
    for (int32_t k = 0; k < m_nKeys; ++k)
        if (!IsRagdollKey(m_aKeys[k]))
            return "a bone key lies out of reach";
    for (int32_t k = 0; k < m_nNodeKeys; ++k)
        if (!IsRagdollKey(m_aNodeKeys[k]))
            return "a node key lies out of reach";
    // Bone matrices are asked only to be within reach, while the root, body and link matrices must
    // also have unit axes at right angles.
    for (int32_t i = 0; i < m_nBoneMatrices; ++i)
        if (!RagdollMatrixWithinReach(m_pBoneMatrices[i]))
            return "a bone matrix lies out of reach";
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        const PhysicsBody& b = m_aBodies[body];
        if (!IsRagdollPlace(m_aBodyMatrices[body]) || !RagdollWithinReach(b.GetPosition()) ||
            !RagdollWithinReach(b.GetLinearVel()) || !RagdollWithinReach(b.GetAngularVel()) ||
            !RagdollWithinReach(b.GetForce()) || !RagdollWithinReach(b.GetTorque()))
            return "a body's place or motion lies out of reach";
    }
    for (const Matrix& m : m_aLinkMatrices)
        if (!IsRagdollPlace(m))
            return "a link's place lies out of reach";
    return nullptr;
}

}  // namespace Vask
