// The physics step: up to three rigid-body worlds advanced in fixed
// sub-steps, each sub-step building its contacts from scratch before its
// world is stepped and carrying the bodies back into the scene after. Also
// the worlds themselves and the registry that puts bodies into them.
#include "WorldPhysics/WorldPhysics.h"

#include "Core/EventListener.h"
#include "Physics/PhysicsObject.h"
#include "Physics/Ragdoll.h"
#include "Physics/VehiclePhysics.h"
#include "World/World.h"

#include <cmath>
#include <limits>

namespace Vask {

// Sub-steps per second: ph_fps paces the dynamics and the vehicle world, ph_ragdoll_fps the
// ragdoll world. A rate of 95 gives steps of about 0.0105 s, a rate of 50 steps of 0.02 s.
ConVar ph_fps("ph_fps", 95.0f);
ConVar ph_ragdoll_fps("ph_ragdoll_fps", 50.0f);
// Goes to QuickStep and StepFast1; the plain Step calls take no iteration count. ph_quickstep
// switches the dynamics world alone, since vehicles are stepped with Step either way.
ConVar ph_iterations("ph_iterations", 7);
ConVar ph_quickstep("ph_quickstep", false);
ConVar ph_gravity("ph_gravity", -90.0f);
ConVar ph_vehicle_gravity("ph_vehicle_gravity", -92.0f);
// ERP is the share of a joint's position error corrected per step, CFM the softness of the
// constraints. StepPhysics hands these to the worlds on each call, so a change made at run time
// counts from the next call on.
ConVar ph_erp("ph_erp", 0.2f);
ConVar ph_ragdoll_erp("ph_ragdoll_erp", 0.2f);
ConVar ph_ragdoll_cfm("ph_ragdoll_cfm", 1.5e-5f);
ConVar ph_vehicle_erp("ph_vehicle_erp", 0.2f);
ConVar ph_vehicle_cfm("ph_vehicle_cfm", 1.5e-5f);
// Kept for "setv" and "getv"; nothing reads it.
ConVar ph_trace_test("ph_trace_test", false);

// Each sub-step overwrites these counts, so they describe the latest one of their kind. A call of
// StepPhysics that runs no sub-step leaves them as they were.
int32_t g_nPhysicsBodies = 0;
int32_t g_nPhysicsRagdolls = 0;
int32_t g_nPhysicsVehicles = 0;

namespace {

// A frame of this length or longer (a level load) offers no physics time.
constexpr float LONG_FRAME = 0.4f;
// The clocks are rebased by this many seconds once both step clocks passed
// it, which keeps their float precision without changing a difference.
constexpr float CLOCK_REBASE = 4096.0f;

// Sub-step length of a rate; a rate that is not above 0 (or not a number)
// stops the world instead of looping forever.
float StepLength(float rate)
{
    // With an infinite step the test "time owed >= step" stays false, so the world gets no
    // sub-step. A NaN rate fails the comparison and takes the same branch.
    return rate > 0.0f ? 1.0f / rate : std::numeric_limits<float>::infinity();
}

}  // namespace

WorldPhysics::WorldPhysics(WorldPhysicsHost* host) : m_pHost(host) {}

WorldPhysics::~WorldPhysics()
{
    // Called by hand so that the worlds go in the order DestroyWorlds sets, not in the reverse
    // order of their member declarations.
    DestroyWorlds();
}

PhysicsWorld* WorldPhysics::EnsureDynamicsWorld()
{
    // The three clocks start with this world, because StepPhysics does nothing until it exists.
    // Later calls return the same world and leave the clocks running.
    if (!m_opDynamicsWorld) {
        m_opDynamicsWorld = std::make_unique<PhysicsWorld>();
        m_fDynamicsClock = 0.0f;
        m_fRagdollClock = 0.0f;
        m_fTotalClock = 0.0f;
    }
    return m_opDynamicsWorld.get();
}

PhysicsWorld* WorldPhysics::EnsureRagdollWorld()
{
    // Ragdolls need the dynamics world too: without it StepPhysics returns before it reaches the
    // ragdoll world. The vehicle world depends on it in the same way.
    EnsureDynamicsWorld();
    if (!m_opRagdollWorld)
        m_opRagdollWorld = std::make_unique<PhysicsWorld>();
    return m_opRagdollWorld.get();
}

PhysicsWorld* WorldPhysics::EnsureVehicleWorld()
{
    EnsureDynamicsWorld();
    if (!m_opVehicleWorld)
        m_opVehicleWorld = std::make_unique<PhysicsWorld>();
    return m_opVehicleWorld.get();
}

void WorldPhysics::DestroyWorlds()
{
    // The dynamics world goes first, then the vehicles' and the ragdolls'.
    m_opDynamicsWorld.reset();
    m_opVehicleWorld.reset();
    m_opRagdollWorld.reset();
}

void WorldPhysics::AddWorldBody(WorldBodyLink* link)
{
    m_lWorldBodies.PushBack(link);
    // The body enters the dynamics world here, which is created if this is the first body.
    link->m_pOwner->m_Body.Register(EnsureDynamicsWorld());
}

void WorldPhysics::RemoveWorldBody(WorldBodyLink* link)
{
    m_lWorldBodies.Remove(link);
    link->m_pOwner->m_Body.Unregister();
}

bool WorldPhysics::AddController(NodeLink* link, NodeAttachment* controller)
{
    // The kind decides both the list the link joins and the cast of the controller. The same kind
    // must be given to RemoveController, which undoes exactly this.
    switch (controller->m_iKind) {
    case ATTACHMENT_ACTOR_PHYSICS:
        m_lActorPhysics.PushBack(link);
        ++m_nActorPhysics;
        return true;
    case ATTACHMENT_PHYSICS_OBJECT:
        EnsureDynamicsWorld();
        m_lPhysicsObjects.PushBack(link);
        ++m_nPhysicsObjects;
        static_cast<PhysicsObject*>(controller)->m_Body.Register(m_opDynamicsWorld.get());
        return true;
    case ATTACHMENT_RAGDOLL:
        m_lRagdolls.PushBack(link);
        static_cast<RagdollBase*>(controller)->Start(EnsureRagdollWorld());
        return true;
    case ATTACHMENT_VEHICLE_PHYSICS:
        m_lVehicles.PushBack(link);
        static_cast<VehiclePhysics*>(controller)->AddToWorld(EnsureVehicleWorld());
        return true;
    // Other kinds are not physics controllers: the link joins no list, and false tells the caller
    // so.
    default:
        return false;
    }
}

bool WorldPhysics::RemoveController(NodeLink* link, NodeAttachment* controller)
{
    switch (controller->m_iKind) {
    case ATTACHMENT_ACTOR_PHYSICS:
        m_lActorPhysics.Remove(link);
        --m_nActorPhysics;
        return true;
    case ATTACHMENT_PHYSICS_OBJECT:
        m_lPhysicsObjects.Remove(link);
        --m_nPhysicsObjects;
        static_cast<PhysicsObject*>(controller)->m_Body.Unregister();
        // Out of the world it is inside no trigger (and calls no leave).
        static_cast<PhysicsObject*>(controller)->m_Triggers.Clear();
        // Slots are set to null instead of being removed, so the other entries keep their index.
        // Code that walks m_aTriggerBodies must expect null entries.
        for (int32_t i = 0; i < m_aTriggerBodies.Count(); ++i)
            if (m_aTriggerBodies[i] == link->m_pOwner)
                m_aTriggerBodies[i] = nullptr;
        return true;
    case ATTACHMENT_RAGDOLL:
        m_lRagdolls.Remove(link);
        // The world can be null here, after DestroyWorlds has run.
        static_cast<RagdollBase*>(controller)->Stop(m_opRagdollWorld.get());
        return true;
    case ATTACHMENT_VEHICLE_PHYSICS:
        m_lVehicles.Remove(link);
        static_cast<VehiclePhysics*>(controller)->RemoveFromWorld(m_opVehicleWorld.get());
        return true;
    default:
        return false;
    }
}

void WorldPhysics::StepPhysics(float dt)
{
    if (!m_opDynamicsWorld)
        return;
    // Both lengths are read once per call, so all sub-steps of a frame have the same size even if
    // a rate changes meanwhile.
    const float A = StepLength(ph_fps.GetFloat());
    const float B = StepLength(ph_ragdoll_fps.GetFloat());

    m_opDynamicsWorld->SetGravity(Vec3{0.0f, ph_gravity.GetFloat(), 0.0f});
    m_opDynamicsWorld->SetERP(ph_erp.GetFloat());
    if (m_opVehicleWorld) {
        m_opVehicleWorld->SetGravity(Vec3{0.0f, ph_vehicle_gravity.GetFloat(), 0.0f});
        m_opVehicleWorld->SetERP(ph_vehicle_erp.GetFloat());
        m_opVehicleWorld->SetCFM(ph_vehicle_cfm.GetFloat());
        m_opVehicleWorld->SetContactSurfaceLayer(0.2f);
    }
    if (m_opRagdollWorld) {
        m_opRagdollWorld->SetGravity(Vec3{0.0f, ph_gravity.GetFloat(), 0.0f});
        m_opRagdollWorld->SetERP(ph_ragdoll_erp.GetFloat());
        m_opRagdollWorld->SetCFM(ph_ragdoll_cfm.GetFloat());
    }
    const int32_t iterations = ph_iterations.GetInt();
    const bool quick = ph_quickstep.GetBool();

    // A negative or undefined step would stop the clocks for good.
    if (!(dt >= 0.0f))
        dt = 0.0f;
    // After a long frame the backlog is dropped, not caught up: all clocks return to 0 together
    // and this call runs no sub-step.
    if (dt >= LONG_FRAME) {
        m_fDynamicsClock = m_fRagdollClock = m_fTotalClock = 0.0f;
        dt = 0.0f;
    }
    m_fTotalClock += dt;
    // The stamp marks one call of StepPhysics, not one sub-step. It is reset just before it would
    // wrap, so that an object's old stamp cannot equal a new one.
    if (++m_dwEventStamp == 0xFFFFFFFFu)
        ResetEventStamps();
    // The damage list is emptied before the sub-steps and paid out after them, at the end of this
    // call.
    m_nBrushDamage = 0;

    while (true) {
        // Each pass runs the steps that are due and moves their clocks on. With all clocks at 0
        // and dt 0.025, the first pass steps both rates (clocks 0.0105 and 0.02), the second the
        // dynamics alone (0.0211). The third finds 0.0039 and 0.005 s owed, less than either step,
        // and ends the loop; that rest counts in the next call.
        const float T = m_fTotalClock;
        const bool doA = T - m_fDynamicsClock >= A;
        const bool doB = T - m_fRagdollClock >= B;
        if (!doA && !doB)
            break;
        if (doA) {
            // Contacts hold for one sub-step. They must go before the Collide calls below add new
            // ones, or bodies would still be held by touches of the step before.
            m_opDynamicsWorld->ResetContactJoints();
            if (m_opVehicleWorld)
                m_opVehicleWorld->ResetContactJoints();
        }
        if (doB && m_opRagdollWorld)
            m_opRagdollWorld->ResetContactJoints();
        // Skips 0xFFFFFFFF, so that value is not used as a sub-step number.
        if (++m_dwSubStep == 0xFFFFFFFFu)
            m_dwSubStep = 0;
        // All contacts of a pass are built before a world is stepped, so ragdolls, objects and
        // vehicles are tested in the places the previous pass left them in.
        if (doB)
            CollideRagdolls(B);
        if (doA) {
            CollidePhysicsObjects(A);
            CollideBrushBodies(A);
            CollideVehicles(A);
            if (quick)
                m_opDynamicsWorld->QuickStep(A, iterations);
            else
                m_opDynamicsWorld->Step(A);
        }
        if (doB && m_opRagdollWorld)
            m_opRagdollWorld->StepFast1(B, iterations);
        if (doA && m_opVehicleWorld)
            m_opVehicleWorld->Step(A);
        // The results are carried into the scene inside the loop, because the next pass collides
        // against the scene as it then stands.
        if (doB)
            g_nPhysicsRagdolls = UpdateRagdollNodes(B);
        if (doA) {
            g_nPhysicsBodies = SyncPhysicsObjects(A) + SyncBrushBodies(A);
            g_nPhysicsVehicles = UpdateVehiclesAfterStep(A);
            m_fDynamicsClock += A;
        }
        // The clock advances even without a ragdoll world; otherwise the time owed would grow and
        // the loop would not end.
        if (doB)
            m_fRagdollClock += B;
    }
    // A stopped world's clock follows the time offered, so that no backlog
    // of sub-steps piles up until its rate comes back.
    if (std::isinf(A))
        m_fDynamicsClock = m_fTotalClock;
    if (std::isinf(B))
        m_fRagdollClock = m_fTotalClock;
    // Subtracting 4096 from a float between 4096 and 8192 is exact, hence the upper limit. For
    // example, clocks of 4096.5 and 4097 become 0.5 and 1, still half a second apart.
    if (m_fDynamicsClock >= CLOCK_REBASE && m_fRagdollClock >= CLOCK_REBASE && m_fTotalClock < 2.0f * CLOCK_REBASE) {
        m_fDynamicsClock -= CLOCK_REBASE;
        m_fRagdollClock -= CLOCK_REBASE;
        m_fTotalClock -= CLOCK_REBASE;
    }

    // Brushes are finished once per call, however many sub-steps moved them. The queued mark is
    // cleared first, and the release mark is looked at after FinishMovedBrush. The release comes
    // last, as it ends the physics of the brush being handled.
    for (PhysicsObject* body : m_aMovedBrushes) {
        uint32_t& marks = m_pHost->BodyMarks(body);
        marks &= ~BRUSH_BODY_QUEUED;
        m_pHost->FinishMovedBrush(body);
        if (marks & BRUSH_BODY_RELEASE)
            m_pHost->ReleaseBrushPhysics(m_pHost->BodyBrush(body));
    }
    m_aMovedBrushes.Reset();

    UpdateVehicleNodes(dt);
    UpdateMovedBodiesTriggers();

    World* world = m_pHost->GetPhysicsWorldObject();
    for (int32_t i = 0; i < m_nBrushDamage && world; ++i)
        world->DamageBrush(m_apDamagedBrushes[i], m_aiBrushDamage[i], nullptr);
}

void WorldPhysics::ResetEventStamps()
{
    // Clearing the objects' stamps to 0 and restarting at 1 keeps them different from the current
    // stamp until an object is stamped again.
    for (NodeLink* link = m_lPhysicsObjects.Head(); link; link = link->m_pNext)
        if (PhysicsObject* object = PhysicsObjectOf(link->m_pOwner))
            object->m_dwLastEventStamp = 0;
    m_dwEventStamp = 1;
}

void WorldPhysics::SweepBody(PhysicsObject* object, Node* node, Brush* brush, const Vec3& from, const Vec3& offset,
                             Vec3& P, bool requestCrossing, bool* crossed)
{
    // P comes in as the place the body wants and leaves as the place it may have. The sphere is
    // swept along the same path shifted by offset, and the shift is taken off again at the end.
    // m_opIgnoredBrush names the body's own brush while a host query runs and is cleared right
    // after.
    const SweepParams& sweep = object->m_Sweep;
    PhysicsBody& body = object->m_Body;
    const Vec3 start = from + offset;
    const Vec3 end = P + offset;
    const uint32_t mask = static_cast<uint32_t>(object->m_iCollisionMask);
    Vec3 out = end;
    m_opIgnoredBrush = brush;
    m_pHost->SweepSphere(sweep.radius, start, end, out, mask, brush ? nullptr : object->m_pFilter,
                         requestCrossing ? crossed : nullptr);
    m_opIgnoredBrush = nullptr;
    // An exact comparison is enough: out was set to end beforehand, so an unhindered sweep leaves
    // the two equal. P and the velocity then stay untouched.
    if (out.x == end.x && out.y == end.y && out.z == end.z)
        return;  // nothing in the way

    const Vec3 d = P - from;
    // The sweep gives a resting point but no surface, so a ray along the motion looks for the
    // normal. It reaches two radii past the path, since the sphere stops before its centre gets to
    // the surface. A zero length is skipped to avoid dividing by it.
    const float length = d.Length();
    Vec3 hitNormal = {0.0f, 0.0f, 0.0f};
    WorldRayHit hit;
    hit.normal = &hitNormal;
    bool hitSomething = false;
    if (length > 0.0f) {
        m_opIgnoredBrush = brush;
        hitSomething = m_pHost->RayTest(start, d * (1.0f / length), length + 2.0f * sweep.radius,
                                        brush ? 1u : mask, hit);
        m_opIgnoredBrush = nullptr;
    }
    P = out - offset;
    body.SetPosition(P);
    Vec3 v = body.GetLinearVel();
    bool keep = brush != nullptr;  // a brush body keeps its velocity unless it bounces
    if (!hitSomething) {
        if (!brush)
            v = v * -sweep.bounce;
    } else {
        if (!brush && hit.brush && (hit.brushFlags & 0x1) && !hit.node) {
            World* world = m_pHost->GetPhysicsWorldObject();
            if (EventListener* listener = world ? world->GetEventListener() : nullptr)
                listener->OnEvent(EVENT_EXPLOSIVE_HIT, reinterpret_cast<intptr_t>(hit.brush),
                                  reinterpret_cast<intptr_t>(node));
            BrushView view;
            m_pHost->GetBrushView(hit.brush, view);
            keep = (view.flags2 & BRUSH2_KEEP_VELOCITY) != 0;
        }
        // With normal (0, 1, 0), bounce 0.3 and v = (3, -10, 0), a is -10 and the mirrored
        // velocity (3, 10, 0) shrinks to (0.9, 3, 0). Too slow an approach sends an object
        // straight back at the bounce factor, while a brush body keeps its velocity.
        if (!keep || brush) {
            const float a = v.Dot(hitNormal);
            if (-a > sweep.velocitySquared)
                v = (v - hitNormal * (2.0f * a)) * sweep.bounce;
            else if (!brush)
                v = v * -sweep.bounce;
        }
    }
    body.SetLinearVel(v);
}

int32_t WorldPhysics::SyncPhysicsObjects(float /*step*/)
{
    int32_t moved = 0;
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lPhysicsObjects.Head(); link; link = next) {
        // Taken before the body is handled, so the walk goes on even if the link leaves the list
        // meanwhile.
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        PhysicsObject* object = PhysicsObjectOf(node);
        if (!object)
            continue;
        PhysicsBody& body = object->m_Body;
        if (body.IsDisabled())
            continue;
        Vec3 p = body.GetPosition();
        // The node still holds the position of the previous sub-step, so the difference is this
        // sub-step's move. With velocitySquared 4 a move of 1.5 (squared 2.25) is taken as it is,
        // and one of 2.5 (6.25) is swept.
        if (object->m_Sweep.enabled && (p - node->m_vPosition).LengthSquared() > object->m_Sweep.velocitySquared) {
            const bool marked = m_pHost->IsNodeMarkedForNewArea(node);
            const Vec3 offset =
                node->m_pShapeOffset ? node->m_LocalMatrix.TransformVector(*node->m_pShapeOffset) : Vec3{0.0f, 0.0f, 0.0f};
            bool crossed = false;
            SweepBody(object, node, nullptr, node->m_vPosition, offset, p, !marked, &crossed);
            if (!marked && crossed)
                m_pHost->MarkNodeForNewArea(node);
        }
        node->m_vPosition = p;
        const Quaternion q = body.GetRotation();
        const Quaternion& r = node->m_qRotation;
        // The matrix is rebuilt only when the rotation changed; otherwise replacing its
        // translation, elements 12 to 14, is enough. The position is stored before either branch.
        if (q.x != r.x || q.y != r.y || q.z != r.z || q.w != r.w) {
            node->m_qRotation = q;
            node->BuildLocalMatrix();
        } else {
            node->m_LocalMatrix.m[12] = p.x;
            node->m_LocalMatrix.m[13] = p.y;
            node->m_LocalMatrix.m[14] = p.z;
        }
        m_pHost->RelocateMarkedNode(node);
        node->m_dwFlags |= NODE_CHANGED;
        node->InvalidateTransform(true);
        ++moved;
    }
    return moved;
}

int32_t WorldPhysics::SyncBrushBodies(float /*step*/)
{
    int32_t moved = 0;
    WorldBodyLink* next = nullptr;
    BrushView view;
    for (WorldBodyLink* link = m_lWorldBodies.Head(); link; link = next) {
        // RemoveWorldBody below takes the link out of this list, so its successor must be known
        // first.
        next = link->m_pNext;
        PhysicsObject* b = link->m_pOwner;
        uint32_t& marks = m_pHost->BodyMarks(b);
        Brush* brush = m_pHost->BodyBrush(b);
        if (b->m_Body.IsDisabled()) {
            // Asleep for good: the brush stays where it came to rest.
            RemoveWorldBody(link);
            // A queued body is still in m_aMovedBrushes from an earlier sub-step of this call. Its
            // release is put off until StepPhysics has finished that entry.
            if (marks & BRUSH_BODY_QUEUED)
                marks |= BRUSH_BODY_RELEASE;
            else
                m_pHost->ReleaseBrushPhysics(brush);
            continue;
        }
        Vec3 p = b->m_Body.GetPosition();
        m_pHost->GetBrushView(brush, view);
        if (b->m_Sweep.enabled && view.world) {
            const Vec3 from = view.world->GetTranslation();
            if ((p - from).LengthSquared() > b->m_Sweep.velocitySquared) {
                const bool marked = (marks & BRUSH_BODY_NEW_AREA) != 0;
                bool crossed = false;
                SweepBody(b, nullptr, brush, from, Vec3{0.0f, 0.0f, 0.0f}, p, !marked, &crossed);
                if (!marked && crossed)
                    marks |= BRUSH_BODY_NEW_AREA;
            }
        }
        // The brush follows its body in every sub-step, as MoveBrushToBody is evaluated first. The
        // queued mark then keeps the body from entering the list twice.
        if (m_pHost->MoveBrushToBody(b, p) && !(marks & BRUSH_BODY_QUEUED)) {
            m_aMovedBrushes.Add(b);
            marks |= BRUSH_BODY_QUEUED;
        }
        ++moved;
    }
    return moved;
}


}  // namespace Vask
