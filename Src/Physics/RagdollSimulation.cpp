// A running ragdoll: the rest test, damping, water, its bounds, contacts
// between its own parts, its listener's events, the update after each step,
// and the transfer of its pose into the skeleton, blended with the animated
// pose while an actor falls into it.
#include "Physics/Ragdoll.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Core/DebugOverlay.h"
#include "Core/EventListener.h"
#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsObject.h"
#include "Physics/RagdollModel.h"
#include "RenderSystem/DebugDraw.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace Vask {

// The most contacts taken for each pair of the ragdoll's own parts; SelfCollide clamps it to 0..8,
// and 0 turns these contacts off.
ConVar ph_rdollbc("ph_rdollbc", 4);
// Used whole for the head and halved for the calves and upper arms.
ConVar ph_damp_coeff("ph_damp_coeff", 20.0f);
ConVar ph_water_viscosity("ph_water_viscosity", 0.35f);
ConVar ph_water_squared_viscosity("ph_water_squared_viscosity", 0.0f);
// Kept for "setv" and "getv"; the ragdoll does not read it.
ConVar ph_water_angular_viscosity("ph_water_angular_viscosity", 0.1f);
ConVar ph_water_density("ph_water_density", 0.08f);
// With the default of 20 the lift has faded out after 20 units of dt and the drag after 30.
ConVar ph_water_wet_time("ph_water_wet_time", 20.0f);

namespace {

// How far the torso may move between two rest tests and still count as still.
constexpr float STILL_DISTANCE = 0.02f;
constexpr int32_t STILL_STEPS = 15;
// The size of the contact buffer in SelfCollide, and so the upper limit for ph_rdollbc.
constexpr int32_t MAX_SELF_CONTACTS = 8;

// The four end bodies whose rest test the ragdoll's rest waits for.
constexpr int32_t END_BODIES[4] = {RAGDOLL_FORE_LEFT_ARM, RAGDOLL_FORE_RIGHT_ARM, RAGDOLL_CALF_LEFT,
                                   RAGDOLL_CALF_RIGHT};

// A pose between start and end by t (position linear, rotation spherical).
void Interpolate(const RagdollKey& key, float t, Vec3& position, Quaternion& rotation)
{
    position = key.startPosition + (key.endPosition - key.startPosition) * t;
    Quaternion::Slerp(rotation, key.startRotation, key.endRotation, t);
}

// Evaluates a key at its progress: the end pose once it arrived (the key
// then finishes, true); otherwise the pose between.
bool EvaluateKey(RagdollKey& key, Vec3& position, Quaternion& rotation)
{
    if (key.progress >= 1.0f) {
        position = key.endPosition;
        rotation = key.endRotation;
        // Exactly -1 is the mark of a finished key; the equality tests elsewhere rely on this
        // value being assigned and never computed.
        key.progress = -1.0f;
        return true;
    }
    Interpolate(key, key.progress, position, rotation);
    return false;
}

// The rigid transform between a and b by t.
Matrix InterpolateRigid(const Matrix& a, const Matrix& b, float t)
{
    // Only rotation and translation are carried over, so scale in the inputs is not blended. At t
    // = 0 the result is a's pose, at t = 1 b's.
    Quaternion qa, qb, q;
    qa.FromMatrix(a);
    qb.FromMatrix(b);
    Quaternion::Slerp(q, qa, qb, t);
    Matrix out;
    q.ToMatrix(out);
    const Vec3 p = a.GetTranslation() + (b.GetTranslation() - a.GetTranslation()) * t;
    out.m[12] = p.x;
    out.m[13] = p.y;
    out.m[14] = p.z;
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rest, wake and sleep

bool Ragdoll::UpdateRest(float dt)
{
    if (!m_bActive)
        return true;
    const uint8_t* c = m_aShapeContacts;
    // Lying means the torso has contacts and is supported either by some part of both arms or by
    // both calves. The counts include those SelfCollide added, so an arm resting against the torso
    // helps here.
    const bool lying = c[RAGDOLL_TORSO] &&
                       (((c[RAGDOLL_UPPER_LEFT_ARM] || c[RAGDOLL_FORE_LEFT_ARM]) &&
                         (c[RAGDOLL_UPPER_RIGHT_ARM] || c[RAGDOLL_FORE_RIGHT_ARM])) ||
                        (c[RAGDOLL_CALF_LEFT] && c[RAGDOLL_CALF_RIGHT]));
    bool endsAtRest = true;
    // The test stands left of the && so that it runs for all four bodies in each step; the other
    // way round, the first restless body would keep the later ones from being given dt.
    for (int32_t body : END_BODIES)
        endsAtRest = m_aBodies[body].AutoDisableTest(dt) && endsAtRest;
    const Vec3 torso = m_aBodies[RAGDOLL_TORSO].GetPosition();
    if (lying) {
        // Sleep needs 15 still tests while lying, and the end bodies at rest on the last of them.
        // Movement while lying restarts the count; a step in which the ragdoll is not lying leaves
        // it unchanged.
        if ((torso - m_vLastTorsoPosition).Length() < STILL_DISTANCE) {
            if (++m_nStillSteps >= STILL_STEPS && endsAtRest) {
                Sleep();
                return true;
            }
        } else {
            m_nStillSteps = 0;
        }
    }
    m_vLastTorsoPosition = torso;
    m_fRestTimer += dt;
    // The time limit ends the simulation even if the ragdoll still moves or never lies down. By
    // default that is once more than 60 units of dt have added up since the last Wake.
    if (m_pInfo && m_fRestTimer > m_pInfo->restTime) {
        Sleep();
        return true;
    }
    return false;
}

// Leaves m_bBonesDirty alone: if the last step set it, WriteBones still runs once and the skeleton
// receives the final pose.
void Ragdoll::Sleep()
{
    for (PhysicsBody& body : m_aBodies) {
        body.SetDisabled(true);
        body.m_fAutoDisableTime = 0.0f;
    }
    m_bActive = false;
}

void Ragdoll::Wake()
{
    m_bActive = true;
    for (PhysicsBody& body : m_aBodies)
        body.SetDisabled(false);
    // Without this reset a ragdoll that fell asleep through the time limit would go back to sleep
    // in its next rest test.
    m_fRestTimer = 0.0f;
    m_nStillSteps = 0;
    PhysicsBody& torso = m_aBodies[RAGDOLL_TORSO];
    torso.m_fAutoDisableTime = 0.0f;
    torso.m_LinearRing.Clear();
    torso.m_AngularRing.Clear();
}

// Unlike Wake and Sleep this leaves the rest timer and the still count as they are, so a pause
// does not prolong the time limit.
void Ragdoll::SetBodiesEnabled(bool enabled)
{
    for (PhysicsBody& body : m_aBodies) {
        body.SetDisabled(!enabled);
        if (!enabled)
            body.m_fAutoDisableTime = 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Forces of a step

void Ragdoll::ApplyDamping(float /*dt*/)
{
    // With the default of 20 the head gets 20 and the four limb bodies 10 each. The torso,
    // forearms and thighs are not damped here.
    const float c = ph_damp_coeff.GetFloat();
    ClampAngularVelocityAndDamp(m_aBodies[RAGDOLL_HEAD], c);
    for (int32_t body : {RAGDOLL_CALF_LEFT, RAGDOLL_CALF_RIGHT, RAGDOLL_UPPER_LEFT_ARM, RAGDOLL_UPPER_RIGHT_ARM})
        ClampAngularVelocityAndDamp(m_aBodies[body], c * 0.5f);
}

void Ragdoll::SetInWater(bool inWater)
{
    // Only the change from dry to wet restarts the water time and records the entry point;
    // repeated calls while in water must not, or the effect would never fade. The flag is
    // therefore tested before the base class is called.
    if (inWater && !(m_dwStateFlags & RAGDOLL_IN_WATER)) {
        m_fWetTime = 0.0f;
        m_vWaterEntry = m_aBodies[RAGDOLL_TORSO].GetPosition();
    }
    RagdollBase::SetInWater(inWater);
}

void Ragdoll::ApplyWater(const Vec3& g, float dt)
{
    m_fWetTime += dt;
    const float W = ph_water_wet_time.GetFloat();
    // A wet time near zero would be divided by below. Past 1.5 times the wet time both lift and
    // drag have faded to nothing, so the work is skipped.
    if (W < 1e-6f || m_fWetTime > 1.5f * W || !m_pInfo)
        return;
    const RagdollInfo& info = *m_pInfo;
    // The lift fades linearly over W, the drag further down over 1.5 W. With W = 20, a wet time of
    // 10 gives half the lift and two thirds of the drag; at 20 the lift is gone and a third of the
    // drag is left.
    const float s = 1.0f - std::min(m_fWetTime / W, 1.0f);
    const Vec3 F = g * (-s * ph_water_density.GetFloat());
    // The fraction is measured on the torso alone, against the gravity direction and the entry
    // point, and then scales the lift of every body.
    const float f = ShapeFractionOnNormalSide(&m_TorsoShape, m_aBodies[RAGDOLL_TORSO], g, m_vWaterEntry);
    const Vec3& S = info.torso.sides;
    const float torsoVolume = S.x * S.y * S.z;
    const float r = info.head.radius;
    const float headVolume = 4.0f / 3.0f * MATH_PI * r * r * r;
    // A limb's lift goes by the side surface of a cylinder, 2 pi r l, and each of its two bodies
    // takes half. The left upper arm stands for both arms and the left thigh for both legs. By
    // default the arm value is about 14.1, so each arm body uses about 7.1, against 58.8 for the
    // torso's volume.
    const float armArea = 2.0f * MATH_PI * info.upperLeftArm.radius * info.upperLeftArm.length;
    const float legArea = 2.0f * MATH_PI * info.hipLeft.radius * info.hipLeft.length;
    m_aBodies[RAGDOLL_TORSO].AddForce(F * (f * torsoVolume));
    m_aBodies[RAGDOLL_HEAD].AddForce(F * (f * headVolume));
    for (int32_t body : {RAGDOLL_UPPER_LEFT_ARM, RAGDOLL_UPPER_RIGHT_ARM, RAGDOLL_FORE_LEFT_ARM,
                         RAGDOLL_FORE_RIGHT_ARM})
        m_aBodies[body].AddForce(F * (f * armArea * 0.5f));
    for (int32_t body : {RAGDOLL_HIP_LEFT, RAGDOLL_HIP_RIGHT, RAGDOLL_CALF_LEFT, RAGDOLL_CALF_RIGHT})
        m_aBodies[body].AddForce(F * (f * legArea * 0.5f));

    // Drag against each body's motion, fading out with the water effect.
    const float fade = 1.0f - std::min(m_fWetTime / (1.5f * W), 1.0f);
    const float viscosity = ph_water_viscosity.GetFloat();
    const float squared = ph_water_squared_viscosity.GetFloat();
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        PhysicsBody& b = m_aBodies[body];
        const CollisionShape* shape = m_apShapes[body];
        Vec3 v = b.GetLinearVel();
        float speed;
        // Leaves v as the direction and speed as the length. A body almost at rest has no usable
        // direction, so the test below leaves out its drag.
        v.NormalizeWithLength(speed);
        if (speed > 0.000001f) {
            // The linear term grows with the shape's drag area, the squared one with the speed
            // alone; by default the squared coefficient is 0 and drops out.
            const float drag = viscosity * ShapeDragArea(shape) * speed + squared * speed * speed;
            b.AddForce(v * (-drag * fade));
        }
        // Applied to resting bodies too, and not scaled by the fade: it keeps its strength until
        // the early return above ends the water effect.
        ClampAngularVelocityAndDamp(b, ShapeBoundingRadius(shape) * viscosity * 50.0f);
    }
}

void Ragdoll::UpdateBounds()
{
    // Starts inside out, with min above max, so that the first body's box replaces it entirely.
    // The centres come from the body matrices, which means the pose of the last UpdateAfterStep
    // and not a later one of the bodies.
    m_Bounds = BoundingBox{{1e7f, 1e7f, 1e7f}, {-1e7f, -1e7f, -1e7f}};
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        const Vec3 c = m_aBodyMatrices[body].GetTranslation();
        const BoundingBox& e = m_aShapeExtents[body];
        BoxTakeIn(m_Bounds, BoundingBox{c + e.min, c + e.max});
    }
}

void Ragdoll::SelfCollide(PhysicsWorld* world)
{
    // Taken before the ragdoll's own contacts are added and before the early return, so
    // NotifyListener has a valid count even without a world. The world contacts of the step must
    // already be counted, and NotifyListener has to come later.
    m_byTorsoWorldContacts = m_aShapeContacts[RAGDOLL_TORSO];
    if (!world)
        return;
    const int32_t n = std::clamp(ph_rdollbc.GetInt(), 0, MAX_SELF_CONTACTS);
    struct Pair {
        CollisionShape* a;
        int32_t bodyA;
        CollisionShape* b;
        int32_t bodyB;
        int32_t alsoCounted;  // -1 none
    };
    // Limb shape i belongs to body i + 2. The torso meets the upper arms as boxes, while the head
    // and the thighs meet the arms as capsules. An upper arm's contacts are credited to its
    // forearm as well, through alsoCounted.
    const Pair pairs[] = {
        {&m_TorsoShape, RAGDOLL_TORSO, &m_aArmBoxes[0], RAGDOLL_UPPER_LEFT_ARM, RAGDOLL_FORE_LEFT_ARM},
        {&m_HeadShape, RAGDOLL_HEAD, &m_aLimbShapes[0], RAGDOLL_UPPER_LEFT_ARM, RAGDOLL_FORE_LEFT_ARM},
        {&m_HeadShape, RAGDOLL_HEAD, &m_aLimbShapes[2], RAGDOLL_UPPER_RIGHT_ARM, RAGDOLL_FORE_RIGHT_ARM},
        {&m_TorsoShape, RAGDOLL_TORSO, &m_aArmBoxes[2], RAGDOLL_UPPER_RIGHT_ARM, RAGDOLL_FORE_RIGHT_ARM},
        {&m_aLimbShapes[1], RAGDOLL_FORE_LEFT_ARM, &m_aLimbShapes[4], RAGDOLL_HIP_LEFT, RAGDOLL_FORE_LEFT_ARM},
        {&m_aLimbShapes[3], RAGDOLL_FORE_RIGHT_ARM, &m_aLimbShapes[6], RAGDOLL_HIP_RIGHT, RAGDOLL_FORE_RIGHT_ARM},
        {&m_aLimbShapes[6], RAGDOLL_HIP_RIGHT, &m_aLimbShapes[4], RAGDOLL_HIP_LEFT, -1},
    };
    CollisionContact contacts[MAX_SELF_CONTACTS];
    for (const Pair& pair : pairs) {
        // With a limit of 0 the collision call is skipped altogether, and no counts or joints are
        // added.
        const int32_t count = n > 0 ? Collision::Collide(pair.a, pair.b, n, contacts) : 0;
        // The counters are bytes, so the sum stops at 255: 250 + 8 would otherwise wrap to 2, and
        // a sum of 256 would read as no contact at all.
        for (int32_t bodyIndex : {pair.bodyA, pair.bodyB, pair.alsoCounted})
            if (bodyIndex >= 0)
                m_aShapeContacts[bodyIndex] =
                    static_cast<uint8_t>(std::min(m_aShapeContacts[bodyIndex] + count, 255));
        for (int32_t i = 0; i < count; ++i) {
            ContactJoint* joint = world->AllocContactJoint();
            joint->mode = CONTACT_BOUNCE | CONTACT_SOFT_ERP | CONTACT_SOFT_CFM;
            // Practically unlimited friction: parts of the body that touch hold together instead
            // of sliding along each other.
            joint->mu = FLT_MAX;
            joint->bounce = 0.1f;
            joint->bounceVel = 1.0f;
            joint->softErp = 0.15f;
            joint->softCfm = 5e-5f;
            joint->position = contacts[i].position;
            joint->normal = contacts[i].normal;
            joint->depth = contacts[i].depth;
            joint->Attach(&m_aBodies[pair.bodyA], &m_aBodies[pair.bodyB]);
        }
    }
}

void Ragdoll::NotifyListener()
{
    if (!m_pListener)
        return;
    const PhysicsBody& torso = m_aBodies[RAGDOLL_TORSO];
    // Compared squared, without a root: a threshold of 4 stands for a speed of 2.
    const float speed = torso.GetLinearVel().LengthSquared();
    // The arms pressing on the torso count for its rest, not for a landing:
    // a body falling past its own arms has touched nothing yet.
    if (m_byTorsoWorldContacts > 0 && speed > m_fListenerThreshold) {
        // The event carries addresses, so the values are put into members, which outlive this
        // call; the next landing overwrites them.
        m_fToldSpeed = speed;
        m_vToldPosition = torso.GetPosition();
        m_pListener->OnEvent(EVENT_RAGDOLL_GROUND, reinterpret_cast<intptr_t>(&m_fToldSpeed),
                             reinterpret_cast<intptr_t>(&m_vToldPosition));
    }
    // A vehicle's touch is reported whatever the speed or the torso's contacts. The flag is only
    // read here, not cleared.
    if (m_dwEventFlags & RAGDOLL_VEHICLE_TOUCH)
        m_pListener->OnEvent(EVENT_RAGDOLL_VEHICLE, 0, 0);
}

// ---------------------------------------------------------------------------
// After the step: the bodies' pose

void Ragdoll::UpdateAfterStep(float dt)
{
    // A sleeping ragdoll keeps its last matrices, keys and root.
    if (!m_bActive)
        return;
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body)
        m_aBodyMatrices[body] = m_aBodies[body].GetMatrix();
    m_RootMatrix = m_aBodyMatrices[RAGDOLL_TORSO];
    m_vRootPosition = m_aBodies[RAGDOLL_TORSO].GetPosition();
    m_qRootRotation = m_aBodies[RAGDOLL_TORSO].GetRotation();
    // Key k uses the speed of description entry k, so the two arrays must stay in the same order.
    // With an inverse speed of 2 and a dt of 0.1 a key gains 0.2 a step and arrives after about
    // five. Overshooting 1 is harmless, as EvaluateKey then takes the end pose. Once all keys have
    // finished the loop is skipped.
    if (m_nFinishedKeys < m_nKeys && m_pInfo)
        for (int32_t k = 0; k < m_nKeys; ++k)
            if (m_aKeys[k].progress != -1.0f)
                m_aKeys[k].progress += dt * m_pInfo->interpolated[k].inverseSpeed;
    for (int32_t k = 0; k < m_nNodeKeys; ++k)
        if (m_aNodeKeys[k].progress != -1.0f)
            m_aNodeKeys[k].progress += dt * m_fNodeKeySpeed;
    m_bBonesDirty = true;
}

void Ragdoll::PoseBonesFromBodies(const Matrix& inverseRoot, bool skinning, bool* needs)
{
    Skeleton& skeleton = *m_pContext->m_pSkeleton;
    const int32_t bones = skeleton.GetBoneCount();
    // Stores a bone's model matrix and clears its need, which keeps ComposeBones from overwriting
    // it with the pose from its parent. Products put the transform applied first on the left, so
    // the skinning matrix is the inverse bind followed by the model pose.
    auto place = [&](int32_t b, const Matrix& model) {
        Bone& bone = skeleton.GetBone(b);
        bone.m_Current = model;
        if (skinning)
            Matrix::MultiplyAffine(m_pContext->m_pBoneMatrices[b], bone.m_InverseBind, model);
        needs[b] = false;
    };
    for (int32_t body = 0; body < RAGDOLL_BODY_COUNT; ++body) {
        // A part without a valid bone is passed over; a skeleton bone that no part claims is
        // composed from its parent later.
        const int32_t b = m_pInfo->Part(body).bone;
        if (b < 0 || b >= bones)
            continue;
        Matrix model;
        Matrix::MultiplyAffine(model, m_aBodyMatrices[body], inverseRoot);
        // The body sits at the bone moved by the offset, so going back by the same offset along
        // the same axes recovers the bone.
        MoveAlongAxes(model, -m_pInfo->Part(body).offset);
        place(b, model);
    }
    // Links come after the parts, so a bone named by both ends up where the link puts it. The link
    // matrix is relative to its body, hence the step through world space before the root is taken
    // out.
    for (int32_t l = 0; l < RAGDOLL_LINKS; ++l) {
        const int32_t b = m_pInfo->*RAGDOLL_LINK_BODIES[l].bone;
        if (b < 0 || b >= bones)
            continue;
        Matrix world, model;
        Matrix::MultiplyAffine(world, m_aLinkMatrices[l], m_aBodyMatrices[RAGDOLL_LINK_BODIES[l].body]);
        Matrix::MultiplyAffine(model, world, inverseRoot);
        place(b, model);
    }
}

void Ragdoll::EvaluateBoneKeys()
{
    const int32_t bones = m_pContext->m_pSkeleton->GetBoneCount();
    for (int32_t k = 0; k < m_nKeys; ++k) {
        RagdollKey& key = m_aKeys[k];
        const int32_t b = m_pInfo->interpolated[k].bone;
        // A finished key needs no more work, because its end pose stays in the bone matrix array
        // from the call that finished it.
        if (key.progress == -1.0f || b < 0 || b >= bones)
            continue;
        Vec3 position;
        Quaternion rotation;
        if (EvaluateKey(key, position, rotation))
            ++m_nFinishedKeys;
        m_pBoneMatrices[b] = BoneLocalTransform(position, rotation);
    }
}

void Ragdoll::ComposeBones(const bool* needs, bool skinning)
{
    Skeleton& skeleton = *m_pContext->m_pSkeleton;
    // Goes up by index and reads the parent's finished matrix, so a parent must have a lower index
    // than its children or have been placed by a body.
    for (int32_t b = 0; b < skeleton.GetBoneCount(); ++b) {
        if (!needs[b])
            continue;
        Bone& bone = skeleton.GetBone(b);
        if (bone.m_pParent)
            Matrix::MultiplyAffine(bone.m_Current, m_pBoneMatrices[b], bone.m_pParent->m_Current);
        else
            bone.m_Current = m_pBoneMatrices[b];
        if (skinning)
            Matrix::MultiplyAffine(m_pContext->m_pBoneMatrices[b], bone.m_InverseBind, bone.m_Current);
    }
}

// Reads the bones' current matrices, so it must run after they are final; both callers do it last.
void Ragdoll::PlaceNodeKeys(bool evaluate)
{
    if (!m_pModel)
        return;
    Skeleton& skeleton = *m_pContext->m_pSkeleton;
    const int32_t bones = skeleton.GetBoneCount();
    const uint32_t visible = m_pModel->GetVisibleNodes();
    for (int32_t k = 0; k < m_nNodeKeys; ++k) {
        RagdollNodeKey& key = m_aNodeKeys[k];
        // Visibility is a 32-bit mask, so a node number has to be below 32 for the shift to be
        // defined. The last test keeps the node's entry, which lies behind the bones' entries,
        // inside the array.
        if (key.node < 0 || key.node >= 32 || !(visible & (1u << key.node)) || key.bone < 0 || key.bone >= bones ||
            bones + k >= m_nBoneMatrices)
            continue;
        Matrix& entry = m_pBoneMatrices[bones + k];
        // A finished key has progress -1 and skips this block; the entry written at its last
        // evaluation is used again.
        if (evaluate && key.progress > -0.5f) {
            Vec3 position, scale, unusedPosition;
            Quaternion rotation, unusedRotation;
            EvaluateKey(key, position, rotation);
            m_pModel->GetNodePose(key.node, unusedPosition, unusedRotation, scale);
            rotation.ToMatrix(entry);
            // Scales the three axis rows, so the node's scale acts before its rotation. The keys
            // hold no scale, which is why it is asked from the model.
            for (int c = 0; c < 3; ++c) {
                entry.m[c] *= scale.x;
                entry.m[4 + c] *= scale.y;
                entry.m[8 + c] *= scale.z;
            }
            entry.m[12] = position.x;
            entry.m[13] = position.y;
            entry.m[14] = position.z;
        }
        Matrix::MultiplyAffine(m_pModel->NodeMatrix(key.node), entry, skeleton.GetBone(key.bone).m_Current);
    }
}

void Ragdoll::WriteBones()
{
    // An inactive ragdoll is written only while its pose is still marked as unwritten, which gives
    // the one write after it falls asleep.
    if (!m_pContext || !m_pContext->m_pSkeleton || !m_pBoneMatrices || !m_pInfo || (!m_bActive && !m_bBonesDirty))
        return;
    const int32_t bones = m_pContext->m_pSkeleton->GetBoneCount();
    bool* needs = m_pBoneNeeds.get();
    std::fill(needs, needs + bones, true);
    Matrix inverseRoot;
    m_RootMatrix.GetInverseAffine(inverseRoot);
    // The order matters: the bodies place their bones and clear the needs, the keys then refresh
    // local matrices, the remaining bones are composed from both, and the nodes hang on the
    // result.
    PoseBonesFromBodies(inverseRoot, true, needs);
    EvaluateBoneKeys();
    ComposeBones(needs, true);
    PlaceNodeKeys(true);
    m_bBonesDirty = false;
}

void Ragdoll::WriteBonesForced()
{
    // Gets an inactive ragdoll past the test at the start of WriteBones.
    m_bBonesDirty = true;
    WriteBones();
}

void Ragdoll::BlendBones(const Matrix* root, const Matrix& animated, const Matrix& correction, float factor)
{
    if (!m_pContext || !m_pContext->m_pSkeleton || !m_pBoneMatrices || !m_pInfo)
        return;
    Skeleton& skeleton = *m_pContext->m_pSkeleton;
    const int32_t bones = skeleton.GetBoneCount();
    if (m_nBlendBones != bones) {
        m_pBlend.reset(new BlendPair[bones]);
        m_nBlendBones = bones;
    }
    const Matrix& R = root ? *root : m_RootMatrix;

    // The ragdoll's pose relative to its root, without skinning.
    bool* needs = m_pBoneNeeds.get();
    std::fill(needs, needs + bones, true);
    Matrix inverseRoot;
    m_RootMatrix.GetInverseAffine(inverseRoot);
    // Skinning is off here and in ComposeBones because the skinning matrices still hold the
    // animated pose, which the loop below reads back.
    PoseBonesFromBodies(inverseRoot, false, needs);
    EvaluateBoneKeys();
    ComposeBones(needs, false);

    // A factor of 0.25 gives 0.75, so the result lies three quarters of the way to the animated
    // pose.
    const float towardAnimation = 1.0f - factor;
    for (int32_t b = 0; b < bones; ++b) {
        Bone& bone = skeleton.GetBone(b);
        BlendPair& pair = m_pBlend[b];
        // Inverses of the previous call are stale. The flag is reset before a child can ask for
        // them, provided the parent has the lower index.
        pair.inverted = false;
        Matrix::MultiplyAffine(pair.ragdoll, bone.m_Current, R);
        // The animated pose the skinning matrix still holds.
        Matrix model;
        // Bind times the skinning matrix cancels the inverse bind and leaves the model pose. The
        // same matrix is overwritten at the end of this pass, so the animation has to write it
        // anew before each call; otherwise the last blend would be taken for the animated pose.
        Matrix::MultiplyAffine(model, bone.m_Bind, m_pContext->m_pBoneMatrices[b]);
        Matrix::MultiplyAffine(pair.animated, model, animated);
        Matrix blended;
        if (bone.m_pParent) {
            // The parent's index is its distance from the start of the bone array.
            BlendPair& parent = m_pBlend[bone.m_pParent - skeleton.GetBones()];
            if (!parent.inverted) {
                parent.ragdoll.GetInverseAffine(parent.inverseRagdoll);
                parent.animated.GetInverseAffine(parent.inverseAnimated);
                parent.inverted = true;
            }
            Matrix ragdollRelative, animatedRelative;
            Matrix::MultiplyAffine(ragdollRelative, pair.ragdoll, parent.inverseRagdoll);
            Matrix::MultiplyAffine(animatedRelative, pair.animated, parent.inverseAnimated);
            // Blending relative to the parent and then attaching to the blended parent keeps the
            // chain connected; blending each bone on its own in world space would shorten a limb
            // whose two poses are rotated far apart.
            const Matrix local = InterpolateRigid(ragdollRelative, animatedRelative, towardAnimation);
            Matrix::MultiplyAffine(blended, local, parent.blended);
        } else {
            blended = InterpolateRigid(pair.ragdoll, pair.animated, towardAnimation);
        }
        pair.blended = blended;
        // The correction goes into the bone only. The stored blend stays without it, since the
        // children build on that and would otherwise receive it twice.
        Matrix::MultiplyAffine(bone.m_Current, blended, correction);
        Matrix::MultiplyAffine(m_pContext->m_pBoneMatrices[b], bone.m_InverseBind, bone.m_Current);
    }
    PlaceNodeKeys(true);
}

// ---------------------------------------------------------------------------
// Keys and debugging

bool Ragdoll::GetNodeKeyPose(int32_t node, Vec3& position, Quaternion& rotation) const
{
    const RagdollNodeKey* key = nullptr;
    // Tries the slot with the node's own number first, which hits when key i belongs to node i,
    // and searches the rest only if that fails.
    if (node >= 0 && node < m_nNodeKeys && m_aNodeKeys[node].node == node) {
        key = &m_aNodeKeys[node];
    } else {
        for (int32_t k = 0; k < m_nNodeKeys && !key; ++k)
            if (m_aNodeKeys[k].node == node)
                key = &m_aNodeKeys[k];
    }
    if (!key)
        return false;
    // Both a finished key, at -1, and one that has reached 1 but is not yet marked give the end
    // pose. Nothing is marked here, so asking does not disturb the animation.
    if (key->progress > -0.5f && key->progress < 1.0f) {
        Interpolate(*key, key->progress, position, rotation);
    } else {
        position = key->endPosition;
        rotation = key->endRotation;
    }
    return true;
}

void Ragdoll::ExportKeys(RagdollKey* records, int32_t* finished) const
{
    // Without keys neither output is touched, so the caller has to initialise finished itself.
    // Otherwise records needs room for m_nKeys entries.
    if (m_nKeys == 0)
        return;
    std::copy(m_aKeys, m_aKeys + m_nKeys, records);
    *finished = m_nFinishedKeys;
}

void Ragdoll::ImportKeys(const RagdollKey* records, int32_t finished)
{
    if (m_nKeys == 0)
        return;
    std::copy(records, records + m_nKeys, m_aKeys);
    // Kept within the number of keys: with three keys, 7 becomes 3 and -1 becomes 0.
    m_nFinishedKeys = std::clamp(finished, 0, m_nKeys);
}

void Ragdoll::DebugDraw(uint32_t colour)
{
    const Matrix& torso = m_aBodyMatrices[RAGDOLL_TORSO];
    DebugDrawTransformedBox(torso, m_TorsoShape.m_Sides, colour);
    const Vec3 at = torso.GetTranslation();
    DebugDrawRay(at, torso.GetRow(2), 0xFFFF0000, 40.0f);
    DebugDrawRay(at, torso.GetRow(1), 0xFF0000FF, 40.0f);
    DrawShape(&m_HeadShape, colour);
    // The arms are drawn as the boxes used against the torso, not as their capsules; the legs
    // below are limb shapes 4 to 7.
    for (const CollisionBox& box : m_aArmBoxes)
        DrawShape(&box, colour);
    for (int32_t leg = 4; leg < 8; ++leg)
        DrawShape(&m_aLimbShapes[leg], colour);
}

void Ragdoll::DrawInfo(DebugOverlay& overlay)
{
    DebugDraw(0xFF0000FF);
    if (m_pNode) {
        const BoundingBox& b = m_pNode->m_Bounds;
        char line[192];
        std::snprintf(line, sizeof(line), "aabb: [%f %f %f] - [%f %f %f]", static_cast<double>(b.min.x),
                      static_cast<double>(b.min.y), static_cast<double>(b.min.z), static_cast<double>(b.max.x),
                      static_cast<double>(b.max.y), static_cast<double>(b.max.z));
        overlay.AddText("Ragdoll info", line, 0xFF000000);
    }
    // Refreshes m_Bounds itself, so the drawn box fits the body matrices even if nothing else
    // updated it in this frame.
    UpdateBounds();
    Matrix box;
    box.SetIdentity();
    const Vec3 centre = (m_Bounds.min + m_Bounds.max) * 0.5f;
    box.m[12] = centre.x;
    box.m[13] = centre.y;
    box.m[14] = centre.z;
    DebugDrawTransformedBox(box, m_Bounds.max - m_Bounds.min, 0xFFFF00FF);
    PhysicsJoint& neck = m_aJoints[JOINT_NECK];
    // Both anchors are drawn because they are the same joint point as seen from each of the two
    // bodies: two separate spheres show how far the joint has been pulled apart.
    const Vec3 anchor = neck.GetUniversalAnchor();
    DebugDrawSphere(anchor, 0xFFFFFF00, 0.5f);
    DebugDrawSphere(neck.GetUniversalAnchor2(), 0xFFFFFF00, 0.5f);
    DebugDrawRay(anchor, neck.GetUniversalAxis1(), 0xFFFF00FF, 5.0f);
    DebugDrawRay(anchor, neck.GetUniversalAxis2(), 0xFFFF00FF, 5.0f);
}

}  // namespace Vask
