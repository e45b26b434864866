/*
 * Tilts a lying actor's model to the ground and draws the actor toward the middle of itself and
 * two colliding bodies. AlignLayHelper turns ground probes into roll and pitch, kept in the
 * actor's locomotion, and ApplyTilt makes them the helper's m_qLocal. LayHelpersPreUpdate
 * multiplies that into the node's matrix and sets the bodies' moves; after the physics step
 * LayHelpersPostUpdate reads where the bodies ended and corrects the actor's position.
 * LevelLayHelper runs the angles back to zero and then releases the helper. All of this shares one
 * pool and one list of active helpers.
 */
#include "Game/actors/LayHelper.h"

#include "Core/BlockPool.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/LevelServices.h"
#include "World/World.h"
#include "World/WorldQuery.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Vask {

namespace {

// The sweeps and the two bodies use the same mask, so the probes meet the same ground the bodies
// collide with.
constexpr int32_t LAY_PROBE_MASK = 0x2801;
constexpr float SETTLED = 0.001f;

BlockPool<LayHelper>& Pool()
{
    static BlockPool<LayHelper> pool(LAY_HELPER_BLOCK);
    return pool;
}

// Each helper in the list has an owner: CreateLayHelper sets it before adding, ReleaseLayHelper
// erases before nulling it. The update loops read the owner without a test and rely on this.
std::vector<LayHelper*>& Active()
{
    static std::vector<LayHelper*> active;
    return active;
}

World* WorldOf(BaseActor* actor)
{
    return actor->GetModelNode().GetWorld();
}

WorldQuery* QueryOf(BaseActor* actor)
{
    World* world = WorldOf(actor);
    return world ? world->GetWorldQuery() : nullptr;
}

// The body axis: the third row of the node's rotation, level.
Vec3 BodyAxis(const Node& node)
{
    const float* w = node.GetWorldMatrix().m;
    return Vec3{w[8], w[9], w[10]};
}

// Both nodes go to the same point; only the move requests of SetBodyMoves spread the bodies apart
// during the physics step.
void PlaceHelperNodes(LayHelper* helper, const Vec3& at)
{
    for (Node& node : helper->m_aNodes) {
        node.m_vPosition = at;
        node.BuildLocalMatrix();
        node.m_Bounds = BoundingBox{{at.x - 0.1f, at.y - 0.1f, at.z - 0.1f}, {at.x + 0.1f, at.y + 0.1f, at.z + 0.1f}};
        node.m_dwFlags |= NODE_CHANGED;
        node.InvalidateTransform(true);
    }
}

// The two bodies' displacements from the actor's, along the body axis.
void SetBodyMoves(LayHelper* helper, const Vec3& displacement)
{
    const ActorTemplate* t = helper->m_pOwner->GetActorTemplate();
    const float front = t && t->m_LayMoveOffset.x != 0.0f ? t->m_LayMoveOffset.x : 5.0f;
    const float back = t && t->m_LayMoveOffset.z != 0.0f ? t->m_LayMoveOffset.z : 5.0f;
    // A zero offset in the template means the default of 5. With no displacement and the axis (0,
    // 0, 1), the defaults ask body 0 to move by (0, 0, -5) and body 1 by (0, 0, 5).
    helper->m_aBodies[0].m_vMoveRequest = displacement - helper->m_vAxis * front;
    helper->m_aBodies[1].m_vMoveRequest = displacement + helper->m_vAxis * back;
}

// The ground's height under the point: a sphere swept down from above it;
// the hit counts with the sphere's radius taken off.
float ProbeHeight(WorldQuery* query, const Vec3& point, float radius, float lift, float depth, float fallback)
{
    const Vec3 start{point.x, point.y + lift, point.z};
    const Vec3 end{point.x, point.y + lift - depth, point.z};
    Vec3 out = end;
    // A sweep that gets to its end has found no ground and falls through to the ray. For a point
    // at height 4, no lift and depth 16, the sweep runs from 4 to -12; a sphere of radius 1
    // resting on a floor at 0 stops at 1, giving 0.
    if (query->SweepSphere(radius, &start, &end, &out, LAY_PROBE_MASK, nullptr) && out.y > end.y + 0.0001f)
        return out.y - radius;
    // A ray down from above the point.
    const Vec3 from{point.x, point.y + 3.0f, point.z};
    const Vec3 down{0.0f, -1.0f, 0.0f};
    WorldRayHit hit;
    if (query->RayTest(&from, &down, 30.0f, QUERY_MASK_LEVEL, &hit))
        return hit.position.y;
    return fallback;
}

void ApplyTilt(LayHelper* helper)
{
    BaseActor* actor = helper->m_pOwner;
    const float* w = actor->GetModelNode().GetWorldMatrix().m;
    Quaternion pitch, roll;
    // Pitch turns about the node's first row and roll about its third, normalised because the rows
    // carry the scale. The result shows only once LayHelpersPreUpdate puts it into the matrix.
    pitch.FromAxisAngle(actor->Movement().GetLayPitch(), Normalized(Vec3{w[0], w[1], w[2]}));
    roll.FromAxisAngle(actor->Movement().GetLayRoll(), Normalized(Vec3{w[8], w[9], w[10]}));
    Quaternion::Multiply(helper->m_qLocal, pitch, roll);
}

}  // namespace

// Nothing here looks for a helper the actor already has, so that one must be released first. The
// actor must also have a template, which is read without a test.
LayHelper* CreateLayHelper(BaseActor* actor, bool fromCrouch)
{
    LayHelper* helper = Pool().Take();
    helper->m_pOwner = actor;
    helper->m_fSettleDelay = fromCrouch ? 0.5f : 1.0f;
    helper->m_qLocal = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    ModelNode& node = actor->GetModelNode();
    helper->m_qCreation = node.m_qRotation;
    helper->m_qLastSeen = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    // Far above the 0.001 that LayHelpersPreUpdate tests, so its first pass over a prone actor
    // places the bodies even if the actor has not turned.
    helper->m_fLastCorrection = 100.0f;
    helper->m_vAxis = BodyAxis(node);
    actor->SetLayHelper(helper);

    const ActorTemplate* t = actor->GetActorTemplate();
    const CollisionShapeDesc& lay = t->m_aShapes[ACTOR_POSTURE_LAY];
    World* world = WorldOf(actor);
    for (int32_t i = 0; i < 2; ++i) {
        ActorPhysics& body = helper->m_aBodies[i];
        body = ActorPhysics();
        body.m_fFallFactor = body.m_fLandingFallFactor = t->m_fGravity;
        body.m_fStepHeight = t->m_fStepness;
        body.m_fFallAcceleration = t->m_fGravityAcceleration;
        body.m_fFallFactorLimit = t->m_fGravityMax;
        body.m_fWallLimit = 0.8f;
        body.m_iCollisionMask = LAY_PROBE_MASK;
        body.m_dwFlags |= ACTOR_ACTIVE | ACTOR_COLLIDE;
        body.m_vRadii = Vec3{lay.radius.x, 1.0f, lay.radius.z};
        body.m_vOffset = lay.offset;
        Node& bodyNode = helper->m_aNodes[i];
        bodyNode.m_vScale = Vec3{1.0f, 1.0f, 1.0f};
        bodyNode.m_qRotation = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    }
    PlaceHelperNodes(helper, node.m_vPosition);
    // Without a world the helper is still made and listed, but its nodes stay unregistered;
    // ReleaseLayHelper therefore asks each node for its world.
    if (world)
        for (int32_t i = 0; i < 2; ++i) {
            world->RegisterNode(&helper->m_aNodes[i]);
            helper->m_aNodes[i].SetAttachment(0, &helper->m_aBodies[i], true);
        }
    helper->m_bActive = true;
    Active().push_back(helper);
    return helper;
}

void ReleaseLayHelper(BaseActor* actor)
{
    LayHelper* helper = actor->GetLayHelper();
    if (!helper)
        return;
    actor->SetStateFlags2(ACTOR2_GETTING_UP, false);
    actor->Movement().SetLayAngles(0.0f, 0.0f);
    for (Node& node : helper->m_aNodes) {
        if (World* world = node.GetWorld()) {
            node.SetAttachment(0, nullptr, true);
            world->UnregisterNode(&node);
        }
        node.m_apAttachments[0] = nullptr;
    }
    // This changes the list the update loops walk, so a helper must not be released from inside
    // them.
    std::erase(Active(), helper);
    helper->m_bActive = false;
    helper->m_pOwner = nullptr;
    Pool().Return(helper);
    actor->SetLayHelper(nullptr);
    ModelNode& node = actor->GetModelNode();
    // The matrix may still hold the tilt, while m_qRotation does not. Rebuilding from the rotation
    // takes the tilt out of the model.
    node.BuildLocalMatrix();
    node.m_dwFlags |= NODE_CHANGED;
    node.InvalidateTransform(false);
}

void AlignLayHelper(BaseActor* actor, float dt)
{
    LayHelper* helper = actor->GetLayHelper();
    if (!helper)
        return;
    // The same delay also holds back the sideways pull in LayHelpersPostUpdate until it falls
    // below SETTLED.
    if (helper->m_fSettleDelay >= SETTLED) {
        helper->m_fSettleDelay -= dt;
        return;
    }
    WorldQuery* query = QueryOf(actor);
    if (!query)
        return;
    const ModelNode& node = actor->GetModelNode();
    const float* w = node.GetWorldMatrix().m;
    // Both directions are flattened so that the probes keep their level spacing when the body is
    // already tilted.
    const Vec3 right = Normalized(Vec3{w[0], 0.0f, w[2]});
    const Vec3 along = Normalized(Vec3{w[8], 0.0f, w[10]});
    const Vec3 base = node.m_vPosition + Vec3{0.0f, 4.0f, 0.0f};
    const float floor = node.m_vPosition.y;
    const float left = ProbeHeight(query, base - right * 2.0f, 1.0f, 0.0f, 16.0f, floor);
    const float rightHeight = ProbeHeight(query, base + right * 2.0f, 1.0f, 0.0f, 16.0f, floor);
    // A (the head's end, ahead) and B (the feet's end); each first raised
    // over a step that stands in its way.
    const Vec3 a = base - along * 6.0f;
    const Vec3 b = base + along * 9.0f;
    const float heightA = ProbeHeight(query, a, 0.5f, 16.0f, 32.0f, floor);
    const float heightB = ProbeHeight(query, b, 1.0f, 16.0f, 32.0f, floor);
    // The divisors are the distances between the probes: 2 + 2 across and 6 + 9 along. A left side
    // 1 higher gives a roll of about -0.245 radians; end A 3 higher than B gives a pitch of about
    // 0.197.
    const float rollTarget = std::clamp(-std::atan2(left - rightHeight, 4.0f), -LAY_TILT_LIMIT, LAY_TILT_LIMIT);
    const float pitchTarget = std::clamp(std::atan2(heightA - heightB, 15.0f), -LAY_TILT_LIMIT, LAY_TILT_LIMIT);
    const float step = LAY_TILT_SPEED * dt;
    ActorLocomotion& movement = actor->Movement();
    movement.SetLayAngles(Approach(movement.GetLayRoll(), rollTarget, step),
                          Approach(movement.GetLayPitch(), pitchTarget, step));
    ApplyTilt(helper);
}

void LevelLayHelper(BaseActor* actor, float dt)
{
    LayHelper* helper = actor->GetLayHelper();
    if (!helper)
        return;
    const float step = LAY_LEVEL_SPEED * dt;
    ActorLocomotion& movement = actor->Movement();
    movement.SetLayAngles(Approach(movement.GetLayRoll(), 0.0f, step), Approach(movement.GetLayPitch(), 0.0f, step));
    ApplyTilt(helper);
    // The test is for exact zero, so it relies on Approach landing on its target. From the full
    // limit, levelling takes about half a second.
    if (actor->Movement().GetLayRoll() == 0.0f && actor->Movement().GetLayPitch() == 0.0f)
        ReleaseLayHelper(actor);
}

void LayHelperFollow(BaseActor* actor, const Vec3& displacement)
{
    LayHelper* helper = actor->GetLayHelper();
    if (!helper)
        return;
    PlaceHelperNodes(helper, actor->GetModelNode().m_vPosition + Vec3{0.0f, 1.0f, 0.0f});
    SetBodyMoves(helper, displacement);
    for (ActorPhysics& body : helper->m_aBodies)
        body.m_dwFlags |= ACTOR_GRAVITY;
}

void LayHelpersPreUpdate()
{
    for (LayHelper* helper : Active()) {
        BaseActor* actor = helper->m_pOwner;
        ModelNode& node = actor->GetModelNode();
        // The node's matrix carries the tilt; its own rotation stays.
        const Quaternion own = node.m_qRotation;
        Quaternion::Multiply(node.m_qRotation, own, helper->m_qLocal);
        node.BuildLocalMatrix();
        node.m_dwFlags |= NODE_CHANGED;
        node.InvalidateTransform(false);
        // Put back once the matrix is built; otherwise the tilt would be multiplied in again every
        // frame and pile up.
        node.m_qRotation = own;
        // The tilt above is applied in other postures too, so the levelling stays visible while
        // the actor gets up.
        if (actor->GetPosture() != POSTURE_PRONE)
            continue;
        helper->m_vAxis = BodyAxis(node);
        const bool turned = std::memcmp(&helper->m_qLastSeen, &own, sizeof(own)) != 0;
        // If the last pull was tiny and the rotation is unchanged bit for bit, the bodies stay
        // where they are.
        if (helper->m_fLastCorrection > 0.001f || turned) {
            PlaceHelperNodes(helper, node.m_vPosition + Vec3{0.0f, 1.0f, 0.0f});
            SetBodyMoves(helper, Vec3{0.0f, 0.0f, 0.0f});
        }
        helper->m_qLastSeen = own;
    }
}

void LayHelpersPostUpdate(float dt)
{
    for (LayHelper* helper : Active()) {
        BaseActor* actor = helper->m_pOwner;
        if (actor->GetPosture() != POSTURE_PRONE)
            continue;
        WorldQuery* query = QueryOf(actor);
        if (!query)
            continue;
        ModelNode& node = actor->GetModelNode();
        Vec3 position = node.m_vPosition;
        if (helper->m_fSettleDelay < SETTLED) {
            for (ActorPhysics& body : helper->m_aBodies)
                body.m_dwFlags &= ~ACTOR_GRAVITY;
            // Toward the middle of the node and the two bodies.
            const Vec3 mean = (position + helper->m_aNodes[0].m_vPosition + helper->m_aNodes[1].m_vPosition) *
                              (1.0f / 3.0f);
            Vec3 move{mean.x - position.x, 0.0f, mean.z - position.z};
            const float length = move.Length();
            const float limit = 20.0f * dt;
            // The pull is capped at 20 units a second. With the actor at x 0 and the bodies at 6
            // and 0, the mean is 2, but a dt of 0.02 allows only 0.4.
            if (length > limit && length > 0.0f)
                move = move * (limit / length);
            helper->m_fLastCorrection = move.Length();
            if (helper->m_fLastCorrection > 0.0001f) {
                const Vec3 start = position + Vec3{0.0f, 5.0f, 0.0f};
                const Vec3 end = start + move;
                Vec3 out = end;
                if (query->SweepSphere(4.0f, &start, &end, &out, LAY_PROBE_MASK, nullptr)) {
                    position.x = out.x;
                    position.z = out.z;
                }
            }
        }
        // The floor under the node.
        const Vec3 start = position + Vec3{0.0f, 5.0f, 0.0f};
        const Vec3 end = position - Vec3{0.0f, 15.0f, 0.0f};
        Vec3 out = end;
        // Finding no floor also drops the sideways pull worked out above, because the node is
        // written only further down.
        if (!query->SweepSphere(4.0f, &start, &end, &out, LAY_PROBE_MASK, nullptr) || out.y <= end.y + 0.0001f)
            continue;
        const float floor = out.y - 4.0f;
        // A node below the floor is lifted at once, one above it sinks at 50 units a second, and a
        // gap of 6 or more is left alone. With dt 0.02 and the floor at 0, a height of 3 becomes
        // 2.
        if (position.y < floor && floor - position.y < 6.0f)
            position.y = floor + 0.01f;
        else if (position.y > floor && position.y - floor < 6.0f)
            position.y = std::max(position.y - 50.0f * dt, floor);
        if (position.x != node.m_vPosition.x || position.y != node.m_vPosition.y || position.z != node.m_vPosition.z) {
            node.m_vPosition = position;
            node.BuildLocalMatrix();
            node.m_dwFlags |= NODE_CHANGED;
            node.InvalidateTransform(true);
        }
    }
}

int32_t LayHelperPoolCapacity()
{
    return Pool().Capacity();
}

int32_t LayHelperPoolFree()
{
    return Pool().FreeCount();
}

// Creating adds one entry for each record taken and releasing removes one for each returned, so
// this count matches the records in use.
int32_t ActiveLayHelperCount()
{
    return static_cast<int32_t>(Active().size());
}

}  // namespace Vask
