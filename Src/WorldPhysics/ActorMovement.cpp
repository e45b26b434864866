// The actor movement: every actor's node moved as an axis-aligned ellipsoid
// sliding through the level's triangles, clipped against the collision
// shapes of other actors, with gravity, a timed impulse, pushes, a visual
// offset that recovers, ground detection with its events, the player's
// step-up probe, the pushing of light physics brushes, the area triggers it
// enters and leaves and the visibility area it stands in.
#include "WorldPhysics/WorldPhysics.h"

#include "Core/EventListener.h"
#include "Physics/ActorPhysics.h"
#include "Physics/PhysicsObject.h"
#include "World/QuadTree.h"
#include "World/Trigger.h"

#include <algorithm>
#include <cmath>

namespace Vask {

// Multiplied by the fall factor and the step time this gives a distance, so it acts as a speed: at
// factor 1 a step of 0.02 falls 1.6 units. The acceleration comes from the fall factor, which
// grows while the actor is in the air.
ConVar ph_actor_gravity("ph_actor_gravity", -80.0f);
// Brushes up to this mass take an actor's full push. Above it the push shrinks as limit / mass:
// with 25, a mass of 50 takes half, and from 100 on the brush is not pushed.
ConVar ph_mass_limit("ph_mass_limit", 25.0f);

namespace {

// A shorter step is skipped with the move requests left as they are; a step longer than MAX_FRAME
// is cut to it.
constexpr float MIN_FRAME = 0.001f;
constexpr float MAX_FRAME = 0.4f;
constexpr int32_t MAX_PUSHED_BRUSHES = 32;
// Contacts of an actor's pushing capsule with one brush.
constexpr int32_t MAX_PUSH_CONTACTS = 16;
constexpr int32_t MAX_POINT_AREAS = 96;
// How far a push target pulls an actor per second (0.1 x 30).
constexpr float PUSH_SPEED = 3.0f;

// An exact test: even a tiny component counts as a move.
bool IsZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// The node's shape offset, zero when it has none.
Vec3 ShapeOffset(const Node* node)
{
    return node->m_pShapeOffset ? *node->m_pShapeOffset : Vec3{0.0f, 0.0f, 0.0f};
}

// The part of a push target an actor covers in one step.
Vec3 PushStep(const Vec3& d, float dt, bool* moves)
{
    // With dt 0.1 the reach is 0.3: a target 1 away gives a step of 0.3 towards it, one 0.2 away
    // is reached at once. The length test keeps a target already reached from dividing by zero.
    const float length = d.Length();
    *moves = length > 0.000001f;
    return *moves ? d * (std::min(length, PUSH_SPEED * dt) / length) : d;
}

// The rotation of angle a about unit axis u, (u sin(a/2), cos(a/2)).
Quaternion AxisTurn(float a, float ux, float uy, float uz)
{
    const float s = std::sin(a * 0.5f);
    return Quaternion{ux * s, uy * s, uz * s, std::cos(a * 0.5f)};
}

}  // namespace

// The working values of one actor's step.
struct WorldPhysics::ActorStep {
    Node* node;
    ActorPhysics* actor;
    float dt;
    Vec3 R0;  // the move request as it came
    Vec3 G;   // this step's fall
    Vec3 P;   // the push step
    Vec3 M;   // the move without collision
    // Starts true: the fall is to be tested even without a requested move. Cleared for an actor at
    // rest on the ground and for one without gravity.
    bool mustRun;
    // Starts true and is cleared once a request, impulse, push or recovery adds to the fall.
    // SweepActorShape sets it again when just the fall gets through.
    bool onlyGravity;
    // Decides whether ApplyActorMove runs, which alone changes the node's position here.
    bool moved;
    bool stopped;  // its listener stopped it on landing
};

// The tree query yields candidates; VisAreaContains decides, and the first candidate that holds
// the point wins. Without a tree or a match the result is null, which callers treat as "in no
// area".
VisArea* WorldPhysics::FindAreaAt(const Vec3& point, int32_t max)
{
    QuadTree* tree = m_pHost->GetPhysicsQuadTree();
    if (!tree)
        return nullptr;
    QuadTreeObject* found[MAX_POINT_AREAS];
    const int32_t count = tree->QueryPoint(point, found, std::min(max, MAX_POINT_AREAS), LEVEL_AREAS, 0xFFFFFFFFu);
    for (int32_t i = 0; i < count; ++i) {
        VisArea* area = static_cast<VisArea*>(found[i]->m_pOwner);
        if (m_pHost->VisAreaContains(area, point))
            return area;
    }
    return nullptr;
}

VisArea* WorldPhysics::ActorArea(Node* node, const ActorPhysics* actor, const Vec3& at)
{
    // With this flag the area is searched afresh from the position; otherwise the node's recorded
    // area is taken, which UpdateActorArea keeps current.
    if (actor->m_dwFlags & ACTOR_SEARCH_AREA)
        return FindAreaAt(at, MAX_POINT_AREAS);
    return m_pHost->NodeArea(node);
}

void WorldPhysics::GatherAroundActor(Node* node, VisArea* area, const BoundingBox& box, uint32_t mask)
{
    QuadTreeObject* entry = m_pHost->NodeEntry(node);
    const uint32_t saved = entry ? entry->m_dwCategoryMask : 0;
    // Hides the actor's own entry from the masked queries, so that it does not collide with
    // itself. The mask is put back at the end; a return in between would leave the actor hidden
    // from later queries too.
    if (entry)
        entry->m_dwCategoryMask = 0;
    if (!area) {
        GatherCandidatesInBox(box, mask, true);
        if (m_nFloodAreas > 0)
            AppendAreaCandidates(box, mask, false);
    } else if (!GatherAreaCandidates(area, box, mask) && m_nFloodAreas == 1) {
        // With the count at zero UpdateActorArea returns early and leaves the actor in its present
        // area.
        m_nFloodAreas = 0;
    }
    if (entry)
        entry->m_dwCategoryMask = saved;
}

// ---------------------------------------------------------------------------
// Neighbours

void WorldPhysics::PushNeighbourActors(float dt)
{
    const float g = ph_actor_gravity.GetFloat();
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lActorPhysics.Head(); link; link = next) {
        // Read before the body runs, so that the loop survives this link leaving the list.
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        ActorPhysics* A = ActorPhysicsOf(node);
        if (!A)
            continue;
        // Cleared ahead of the tests below, so an actor skipped by them does not keep last step's
        // neighbours marked as valid.
        A->m_dwFlags &= ~ACTOR_NEIGHBOURS;
        constexpr uint32_t PUSHING = ACTOR_ACTIVE | ACTOR_COLLIDE | ACTOR_PUSHABLE | ACTOR_SLIDE;
        if ((A->m_dwFlags & PUSHING) != PUSHING)
            continue;
        // With no push pending the target starts at the actor's own spot without its visual
        // offset. AddPushOrRecovery measures from the same point, so an untouched target means a
        // push of zero length.
        if (!(A->m_dwFlags & ACTOR_MOVE_TO_TARGET))
            A->m_vPushTarget = node->m_vPosition - A->m_vVisualOffset;
        const Vec3 V = A->m_vMoveRequest;
        // Height is left out: an actor that just falls or stands pushes nobody aside.
        if (V.x * V.x + V.z * V.z < 0.00001f)
            continue;
        const Vec3 G{0.0f, (A->m_dwFlags & ACTOR_GRAVITY) ? dt * A->m_fFallFactor * g : 0.0f, 0.0f};
        Vec3 D = V + G;
        m_nShapeNodes = 0;
        GatherAroundActor(node, ActorArea(node, A, node->GetWorldPosition()), *node->GetBounds(nullptr),
                          static_cast<uint32_t>(A->m_iCollisionMask) & ~1u);
        for (int32_t i = 0; i < m_nQueryResults && m_nShapeNodes < MAX_SHAPE_NODES; ++i) {
            QuadTreeObject* entry = m_apQueryResults[i];
            if (entry->m_iKind != ENTRY_NODE)
                continue;
            Node* other = static_cast<Node*>(entry->m_pOwner);
            if (ActorPhysicsOf(other))
                m_apShapeNodes[m_nShapeNodes++] = other;
        }
        A->m_nNeighbours = m_nShapeNodes;
        // The copy has a fixed length, whatever was found; when fewer nodes were found, the rest
        // are leftovers of earlier gatherings.
        std::copy(m_apShapeNodes, m_apShapeNodes + ACTOR_NEIGHBOUR_NODES, A->m_apNeighbours);
        A->m_dwFlags |= ACTOR_NEIGHBOURS;
        if (m_nShapeNodes > 0 && node->m_pShape)
            PushActorsAside(A, node->GetWorldMatrix(), ShapeOffset(node), D, node->m_pShape);
    }
}

// ---------------------------------------------------------------------------
// The movement

void WorldPhysics::MoveActors(float dt)
{
    if (dt < MIN_FRAME)
        return;
    dt = std::min(dt, MAX_FRAME);
    // Goes from 0xFFFFFFFE straight to 0, so 0xFFFFFFFF is not used as a step number.
    if (++m_dwSubStep == 0xFFFFFFFFu)
        m_dwSubStep = 0;
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lActorPhysics.Head(); link; link = next) {
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        if (ActorPhysics* actor = ActorPhysicsOf(node))
            MoveActor(node, actor, dt);
    }
}

// A push takes precedence over the recovery of the visual offset, which also waits for its delay
// to run out. The push is added to the request but kept in s.P as well, because the sweep, the
// collision and the final move each take it out again to treat it apart.
void WorldPhysics::AddPushOrRecovery(ActorStep& s, bool horizontal)
{
    ActorPhysics& A = *s.actor;
    if (A.m_dwFlags & ACTOR_MOVE_TO_TARGET) {
        const Vec3& at = s.node->m_vPosition;
        // An actor without gravity goes only horizontally and has no
        // visual offset in the way.
        const Vec3 d = horizontal ? Vec3{A.m_vPushTarget.x - at.x, 0.0f, A.m_vPushTarget.z - at.z}
                                  : A.m_vPushTarget - (at - A.m_vVisualOffset);
        bool moves;
        s.P = PushStep(d, s.dt, &moves);
        if (moves) {
            A.m_vMoveRequest += s.P;
            s.onlyGravity = false;
        }
    } else if ((A.m_dwFlags & ACTOR_VISUAL_OFFSET) && A.m_fRecoveryDelay <= 0.0f) {
        A.m_vMoveRequest += A.GetOffsetRecovery(A.m_vMoveRequest, s.dt);
        s.onlyGravity = false;
    }
}

bool WorldPhysics::PrepareGravityActor(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    if (!(A.m_dwFlags & ACTOR_ON_GROUND)) {
        // Grows linearly with the time in the air up to the limit; TakeGround sets it back on
        // landing.
        A.m_fFallFactor = std::min(A.m_fFallFactor + s.dt * A.m_fFallAcceleration, A.m_fFallFactorLimit);
        // ACTOR_GROUND_TOLD holds what the listener was last told, ACTOR_ON_GROUND what the last
        // collision found. Events are sent just when the two differ, so once per landing and once
        // per take-off.
        if (A.m_dwFlags & ACTOR_GROUND_TOLD) {
            if (A.m_pListener)
                A.m_pListener->OnEvent(EVENT_ACTOR_GROUND, 0, 0);
            A.SetGroundFlag(false);
        }
    } else if (!(A.m_dwFlags & ACTOR_GROUND_TOLD)) {
        A.SetGroundFlag(true);
        if (A.m_pListener)
            A.m_pListener->OnEvent(EVENT_ACTOR_GROUND, 1, 0);
        // The landing handler may have switched the actor off. MoveActor then ends the step at
        // once, without moving or turning the node.
        if (!(A.m_dwFlags & ACTOR_ACTIVE)) {
            A.m_dwFlags &= ~ACTOR_MOVE_TO_TARGET;
            s.stopped = true;
            return false;
        }
    }
    s.G = Vec3{0.0f, s.dt * A.m_fFallFactor * ph_actor_gravity.GetFloat(), 0.0f};
    // The impulse joins the fall, not the request, so it is carried by the gravity pass and
    // SweepActorShape can still let it through when the request is blocked.
    if (A.m_dwFlags & ACTOR_IMPULSE) {
        s.G += A.TakeImpulseStep(s.dt);
        s.onlyGravity = false;
    }
    AddPushOrRecovery(s, false);
    // Tested after AddPushOrRecovery, which may have turned an empty request into a move.
    if (!IsZero(A.m_vMoveRequest)) {
        s.M = s.G + A.m_vMoveRequest;
        s.onlyGravity = false;
    } else {
        s.M = s.G;
        // An actor resting on the ground with nothing pending skips the collision from here on,
        // and keeps its ground flag and surface from the last pass.
        if ((A.m_dwFlags & ACTOR_ON_GROUND) && !(A.m_dwFlags & (ACTOR_IMPULSE | ACTOR_VISUAL_OFFSET)))
            s.mustRun = false;
    }
    if ((A.m_dwFlags & ACTOR_NODE_BLOCKERS) && (A.m_dwFlags & ACTOR_FIND_BRUSH_BODIES) && !s.mustRun) {
        // At rest the player still yields to an active body it stands on or in.
        Brush* brushes[MAX_PUSHED_BRUSHES];
        const int32_t n = m_pHost->GatherPhysicsBrushesInBox(s.node->GetBounds(nullptr), brushes, MAX_PUSHED_BRUSHES);
        BrushView view;
        for (int32_t i = 0; i < n && !s.mustRun; ++i) {
            m_pHost->GetBrushView(brushes[i], view);
            // A brush without a template counts as blocking; one with a template needs the bit in
            // its word. One such body is enough to make the collision run.
            if (view.body && (!view.hasTemplate || (view.templateWord & PHYSICS_TEMPLATE_ACTOR_BLOCK)))
                s.mustRun = true;
        }
    }
    return s.mustRun || !s.onlyGravity;
}

// Without gravity there is no fall to keep apart, so the impulse goes into the request itself.
// mustRun is off, which leads CollideActor to the plain pass without ground detection, and a step
// with nothing to add does no collision work.
bool WorldPhysics::PrepareFloatingActor(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    s.mustRun = false;
    if (A.m_dwFlags & ACTOR_IMPULSE)
        A.m_vMoveRequest += A.TakeImpulseStep(s.dt);
    AddPushOrRecovery(s, true);
    s.M = A.m_vMoveRequest;
    if (!IsZero(s.M))
        s.onlyGravity = false;
    return !s.onlyGravity;
}

// Clips the move (and the push step) against the shape nodes the triangle
// gathering listed; false when the actor is not to move on.
bool WorldPhysics::SweepActorShape(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    Node* node = s.node;
    const uint32_t flags = A.m_dwFlags;
    uint32_t mode = 0x1;
    // Chosen by the request as it came, before push or recovery were added: up to 0.1 units long
    // (0.01 squared) gives 0x2, longer gives 0x4.
    if ((flags & ACTOR_PUSHABLE) && (flags & ACTOR_SLIDE))
        mode = s.R0.LengthSquared() <= 0.01f ? 0x2 : 0x4;
    if (flags & ACTOR_ASK_BEFORE_PUSH)
        mode |= 0x8;
    const bool pushed = (flags & ACTOR_MOVE_TO_TARGET) != 0;
    const Matrix& matrix = node->GetWorldMatrix();
    const Vec3 offset = ShapeOffset(node);
    const uint32_t events = static_cast<uint32_t>(A.m_iListenerValue);
    // The actor's own move and the push are swept separately, so that one being blocked does not
    // stop the other. The push is added back below.
    if (pushed)
        A.m_vMoveRequest -= s.P;
    const bool r1 =
        SweepShapeAgainstNodes(&A, matrix, offset, A.m_vMoveRequest, node->m_pShape, A.m_pListener, events, 1, mode);
    // A push too short to be worth a sweep counts as getting through.
    bool r2 = pushed;
    if (pushed && s.P.LengthSquared() > 0.0001f)
        r2 = SweepShapeAgainstNodes(&A, matrix, offset - A.m_vMoveRequest, s.P, node->m_pShape, A.m_pListener, events,
                                    1, mode);
    if (pushed)
        A.m_vMoveRequest += s.P;
    if (r1 || r2)
        return true;
    // From here both parts are blocked. Without a fall to test, the actor stays where it is.
    if (!s.mustRun)
        return false;
    // Already standing and not thrown, so there is no fall to try.
    if ((flags & ACTOR_ON_GROUND) && !(flags & ACTOR_IMPULSE))
        return false;
    // The fall alone is still free: onlyGravity makes CollideActor replace the blocked request
    // with it.
    if (SweepShapeAgainstNodes(&A, matrix, offset, s.G, node->m_pShape, A.m_pListener, events, 1, mode)) {
        s.onlyGravity = true;
        return true;
    }
    // It stands on another actor's shape.
    A.m_dwFlags |= ACTOR_ON_GROUND;
    // The ground is a shape, not a triangle, so there is no surface to name.
    A.m_pGroundSurface = nullptr;
    return false;
}

void WorldPhysics::PushLightBrushes(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    Node* node = s.node;
    // The cast below needs a capsule, and the division by dt a step that is not close to zero.
    if (s.dt <= 0.000001f || !(A.m_dwFlags & ACTOR_PUSH_BODIES) || !node->m_pShape ||
        node->m_pShape->m_ClassId != SHAPE_CAPSULE)
        return;
    // The velocity the actor asked for, without fall, push or recovery; below 0.1 units per second
    // it pushes nothing.
    const Vec3 v = s.R0 * (1.0f / s.dt);
    if (v.LengthSquared() <= 0.01f)
        return;
    Brush* brushes[MAX_PUSHED_BRUSHES];
    const int32_t n = CollectPhysicsBrushes(brushes, MAX_PUSHED_BRUSHES, PHYSICS_TEMPLATE_ACTOR_DYNAMICS);
    if (n == 0)
        return;
    // A copy, so the actor's own shape stays as it is. It is made a fifth larger than the actor to
    // reach brushes the collision itself would just keep out of touch.
    CollisionCapsule pusher = *static_cast<const CollisionCapsule*>(node->m_pShape);
    Matrix matrix = node->GetWorldMatrix();
    // Uses the length before it is stretched: a capsule of length 2 is raised by 1 and then
    // becomes 2.4 long.
    matrix.m[13] += pusher.m_Length * 0.5f;
    // Points at the local matrix, so the copy must not outlive this call. The inverse is cleared
    // because the shape's own would not fit the raised matrix.
    pusher.m_World = &matrix;
    pusher.m_InverseWorld = nullptr;
    pusher.m_Radius = A.m_vRadii.x * 1.2f;
    pusher.m_Length *= 1.2f;
    // Brushes hold back the move of actors with this flag; with null, PushBrushByActor pushes them
    // without slowing the actor.
    Vec3* move = (A.m_dwFlags & ACTOR_NODE_BLOCKERS) ? &A.m_vMoveRequest : nullptr;
    for (int32_t i = 0; i < n; ++i)
        PushBrushByActor(brushes[i], &pusher, v, move);
}

// The ground under the actor after a gravity pass.
void WorldPhysics::TakeGround(ActorPhysics& A)
{
    const EllipsoidCollider& collider = m_ellipsoidCollider;
    if (collider.m_nLastHitTriangle >= 0) {
        // The fall factor is reset at the moment of landing, not while the actor goes on standing.
        if (!(A.m_dwFlags & ACTOR_ON_GROUND)) {
            A.m_fFallFactor = A.m_fLandingFallFactor;
            A.m_dwFlags |= ACTOR_ON_GROUND;
        }
        A.m_pGroundSurface = collider.m_aTriangles[collider.m_nLastHitTriangle].surface;
    } else {
        A.m_dwFlags &= ~ACTOR_ON_GROUND;
        A.m_pGroundSurface = nullptr;
    }
}

void WorldPhysics::CollideActor(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    Node* node = s.node;
    EllipsoidCollider& collider = m_ellipsoidCollider;
    const bool enlarged = (A.m_dwFlags & ACTOR_ENLARGED) != 0;
    const Vec3 E = node->GetWorldPosition() + A.m_vOffset;
    // The margin widens the gathering; the collider below still gets the true radii.
    const Vec3 R = enlarged ? A.m_vRadii + Vec3{0.15f, 0.15f, 0.15f} : A.m_vRadii;
    const BoundingBox B{E - R, E + R};
    const BoundingBox S{{std::min(B.min.x, B.min.x + s.M.x), std::min(B.min.y, B.min.y + s.M.y),
                         std::min(B.min.z, B.min.z + s.M.z)},
                        {std::max(B.max.x, B.max.x + s.M.x), std::max(B.max.y, B.max.y + s.M.y),
                         std::max(B.max.z, B.max.z + s.M.z)}};
    // The gathering sphere holds the whole swept box: a sphere of the box's
    // largest half extent alone would miss the walls beside a long diagonal
    // move and let the actor pass through them.
    const Vec3 H = (S.max - S.min) * 0.5f;
    // Half extents of (4, 1, 4) give about 5.74, where the largest one alone would give 4.
    const float rho = H.Length();
    const Vec3 C = BoxCentre(S);

    collider.SetRadii(A.m_vRadii);
    collider.m_fStepHeight = A.m_fStepHeight;
    collider.m_fWallLimit = A.m_fWallLimit;
    collider.m_fGroundLimit = 0.2f;
    collider.m_bPushBack = true;
    collider.m_nTriangles = 0;
    // Both lists start empty for each actor. The two gathering calls depend on their order: the
    // first collects the candidates, the second takes triangles and shape nodes from them.
    m_nShapeNodes = 0;
    GatherAroundActor(node, ActorArea(node, &A, E), S, static_cast<uint32_t>(A.m_iCollisionMask));
    GatherTrianglesInSphere(C, rho, (A.m_dwFlags & ACTOR_NODE_BLOCKERS) != 0);

    // A refused sweep returns with s.moved still false, so the node stays in place.
    if (m_nShapeNodes > 0 && node->m_pShape && !SweepActorShape(s))
        return;
    // Stands before the collider because it may shorten the request that the collider is about to
    // move with.
    PushLightBrushes(s);

    if (collider.m_nTriangles > 0) {
        collider.ToEllipsoidSpace();
        const bool pushed = (A.m_dwFlags & ACTOR_MOVE_TO_TARGET) != 0;
        // Three cases: no fall to test, where one pass takes the request; a fall alone, which
        // replaces the request and looks for ground; and both together, with the push as a
        // separate move.
        if (!s.mustRun) {
            s.moved = collider.MoveOnePass(E, A.m_vMoveRequest, false);
        } else if (s.onlyGravity) {
            collider.m_bPushBack = false;
            collider.m_fWallLimit = A.m_fWallLimit;
            collider.m_fGroundLimit = A.m_fGroundLimit;
            A.m_vMoveRequest = s.G;
            s.moved = collider.MoveOnePass(E, A.m_vMoveRequest, true);
            TakeGround(A);
        } else {
            if (pushed)
                A.m_vMoveRequest -= s.P;
            // Leaves the distance really covered in the request, which is why the push can start
            // from E plus it.
            s.moved = collider.MoveAndFall(E, A.m_vMoveRequest, s.G);
            if (pushed) {
                // The push is a second move from where the first ended.
                const bool pushMoved = collider.MoveAndFall(E + A.m_vMoveRequest, s.P, s.G);
                s.moved = s.moved || pushMoved;
                // Both parts are now clipped; their sum is the whole displacement, and
                // ApplyActorMove takes s.P out again to tell them apart.
                A.m_vMoveRequest += s.P;
            }
            TakeGround(A);
        }
        return;
    }
    // No triangle in reach means no ground: the actor counts as airborne, and its next step tells
    // the listener and lets the fall factor grow.
    if (s.mustRun && (A.m_dwFlags & ACTOR_ON_GROUND)) {
        A.m_dwFlags &= ~ACTOR_ON_GROUND;
        A.m_pGroundSurface = nullptr;
    }
    A.m_vMoveRequest = s.M;
    s.moved = true;
}

void WorldPhysics::ApplyActorMove(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    Node* node = s.node;
    const bool pushed = (A.m_dwFlags & ACTOR_MOVE_TO_TARGET) != 0;
    Vec3 T = A.m_vMoveRequest;
    if (pushed)
        T -= s.P;
    if (A.m_dwFlags & ACTOR_VISUAL_OFFSET) {
        // The call works on a copy, so T still holds the distance to add to the position.
        Vec3 copy = T;
        A.AddVisualOffset(copy);
        // An actor that asked to move by more than 0.01 units gives up its visual offset at once
        // instead of letting it recover.
        if (s.R0.LengthSquared() > 0.0001f)
            A.ClearVisualOffset();
    }
    if (pushed) {
        A.AddVisualOffset(s.P);
        T += s.P;
    }
    Vec3& position = node->m_vPosition;
    const Vec3 from = position;
    if ((A.m_dwFlags & ACTOR_ENLARGED) && (A.m_dwFlags & ACTOR_COLLIDE) && A.m_fProbeRadius > 0.0f) {
        // The step-up probe: a sphere lifted by the probe height finds where
        // the actor can go.
        const float lift = A.m_fProbeLift;
        // Lifted in place, so both outcomes below have to take the lift off again.
        position.y += lift;
        uint32_t& registerFlags = m_pHost->RegisterFlags();
        registerFlags |= WORLD_ACTOR_PROBE;
        Vec3 out;
        bool ok = m_pHost->SweepSphere(A.m_fProbeRadius, position, position + T, out, 1, nullptr, nullptr);
        // In the air a blocked sweep is tried again with the vertical part alone, so that a wall
        // does not hold up the fall.
        if (!ok && !(A.m_dwFlags & ACTOR_ON_GROUND))
            ok = m_pHost->SweepSphere(A.m_fProbeRadius, position, position + Vec3{0.0f, T.y, 0.0f}, out, 1, nullptr,
                                      nullptr);
        if (ok)
            position = out - Vec3{0.0f, lift, 0.0f};
        else
            position.y -= lift;
        // The flag is meant for the sweeps above and must not reach other queries.
        registerFlags &= ~WORLD_ACTOR_PROBE;
    } else {
        position += T;
    }
    // Measured from the real positions, because the probe may have ended elsewhere than T asked.
    A.m_vLastMove = position - from;
    A.m_vMoveRequest = Vec3{0.0f, 0.0f, 0.0f};
}

void WorldPhysics::UpdateActorArea(ActorStep& s)
{
    ActorPhysics& A = *s.actor;
    Node* node = s.node;
    VisArea* current = m_pHost->NodeArea(node);
    const Vec3 Q = BoxCentre(*node->GetBounds(nullptr));
    if (A.m_dwFlags & ACTOR_COLLIDE) {
        // A colliding actor is placed by the areas its gathering went through. None means nothing
        // was gathered, as for an actor at rest, and its area stays.
        if (m_nFloodAreas < 1)
            return;
        if (s.moved || (A.m_dwFlags & ACTOR_VISUAL_OFFSET)) {
            VisArea* area = nullptr;
            for (int32_t i = 0; i < m_nFloodAreas && !area; ++i)
                if (m_pHost->VisAreaContains(m_apFloodAreas[i], Q))
                    area = m_apFloodAreas[i];
            // Between areas, as in a doorway: the actor keeps its area if the portal borders on
            // it, otherwise it takes the portal's first side, or the second when the first is
            // null. Without a portal the area stays null.
            if (!area && current && m_opFirstPortal) {
                Portal* portal = m_opFirstPortal;
                VisArea* first = m_pHost->PortalArea(portal, 0);
                VisArea* second = m_pHost->PortalArea(portal, 1);
                area = (first == current || second == current) ? current : (first ? first : second);
            }
            if (area != current && node->GetWorld())
                m_pHost->MoveNodeToVisArea(area, node);
        }
        // Used up, so that the next actor is not placed by this one's areas.
        m_nFloodAreas = 0;
        return;
    }
    // Without collision there are no gathered areas; the search is spared while the actor stays
    // inside its present one.
    if (!s.moved || (current && m_pHost->VisAreaContains(current, Q)))
        return;
    VisArea* area = FindAreaAt(Q, MAX_CANDIDATE_AREAS);
    if (area != current && node->GetWorld()) {
        m_pHost->MoveNodeToVisArea(area, node);
    } else if (!current) {
        // A node that stays outside the areas is not handed over, so its tree entry has to be
        // brought up to date here.
        QuadTreeObject* entry = m_pHost->NodeEntry(node);
        if (entry && entry->m_pTree)
            entry->m_pTree->Update(entry);
    }
}

void WorldPhysics::MoveActor(Node* node, ActorPhysics* actor, float dt)
{
    ActorPhysics& A = *actor;
    // Reset first, so that a step ending early or without a move reports no distance.
    A.m_vLastMove = Vec3{0.0f, 0.0f, 0.0f};
    if (!(A.m_dwFlags & ACTOR_ACTIVE)) {
        // A switched-off actor still catches up on its triggers when asked to, for example after
        // being placed elsewhere.
        if (A.m_dwFlags & ACTOR_TRIGGER_UPDATE)
            UpdateActorTriggers(node, actor);
        A.m_dwFlags &= ~ACTOR_MOVE_TO_TARGET;
        return;
    }
    m_opFirstPortal = nullptr;
    // R0 keeps the request before the preparation adds to it; later tests use it to tell the
    // actor's own will from pushes and recovery.
    ActorStep s{node, actor, dt, A.m_vMoveRequest, {}, {}, {}, true, true, false, false};
    // Counted down before the preparation, which starts the recovery once the delay is at or below
    // zero.
    if (A.m_fRecoveryDelay > 0.0f)
        A.m_fRecoveryDelay -= dt;

    const bool moves = (A.m_dwFlags & ACTOR_GRAVITY) ? PrepareGravityActor(s) : PrepareFloatingActor(s);
    if (s.stopped)
        return;
    if (moves) {
        if (A.m_dwFlags & ACTOR_COLLIDE) {
            CollideActor(s);
        } else {
            A.m_vMoveRequest = s.M;
            s.moved = true;
        }
    }

    int32_t parts = 0;
    const Vec3 turn = A.m_vTurnRequest;
    // Turning does not depend on the move: a blocked or resting actor still turns. The request is
    // used up here.
    if (!IsZero(turn)) {
        Quaternion q{0.0f, 0.0f, 0.0f, 1.0f};
        if (turn.x != 0.0f)
            Quaternion::Multiply(q, q, AxisTurn(turn.x, 1.0f, 0.0f, 0.0f));
        if (turn.y != 0.0f)
            Quaternion::Multiply(q, q, AxisTurn(turn.y, 0.0f, 1.0f, 0.0f));
        if (turn.z != 0.0f)
            Quaternion::Multiply(q, q, AxisTurn(turn.z, 0.0f, 0.0f, 1.0f));
        Quaternion::Multiply(node->m_qRotation, node->m_qRotation, q);
        parts = NODE_MATRIX_ROTATION | NODE_MATRIX_SCALE | NODE_MATRIX_TRANSLATION;
        A.m_vTurnRequest = Vec3{0.0f, 0.0f, 0.0f};
    }
    if (s.moved) {
        ApplyActorMove(s);
        parts |= NODE_MATRIX_TRANSLATION;
    }
    // A push target lasts one step; whoever pushes must set it again.
    A.m_dwFlags &= ~ACTOR_MOVE_TO_TARGET;
    if (parts) {
        node->BuildLocalMatrixParts(parts);
        node->m_dwFlags |= NODE_CHANGED;
        node->InvalidateTransform(false);
    }
    // Comes after the transform was rebuilt, because the trigger box is taken from the node's
    // world position.
    if (A.m_dwTriggerMask && (s.moved || (A.m_dwFlags & ACTOR_TRIGGER_UPDATE)))
        UpdateActorTriggers(node, actor);
    UpdateActorArea(s);
}

// ---------------------------------------------------------------------------
// Area triggers

namespace {

// An actor's trigger list seen as a trigger set.
struct ActorTriggerSet {
    // Held by reference: UpdateAreaTriggers changes the actor's own list through it, with the same
    // code that serves the trigger sets of physics objects.
    ActorPhysics& A;
    int32_t Count() const { return A.m_nTriggers; }
    Trigger* At(int32_t index) const { return A.m_apTriggers[index]; }
    uintptr_t Signature() const { return A.m_uTriggerSignature; }
    bool Add(Trigger* trigger) { return A.AddTrigger(trigger); }
    void Remove(int32_t index) { A.RemoveTrigger(index); }
};

}  // namespace

void WorldPhysics::UpdateActorTriggers(Node* node, ActorPhysics* actor)
{
    ActorPhysics& A = *actor;
    // Cleared before the handlers run, so that a handler can ask for another update.
    A.m_dwFlags &= ~ACTOR_TRIGGER_UPDATE;
    const Vec3 centre = node->GetWorldPosition() + A.m_vOffset;
    ActorTriggerSet set{A};
    UpdateAreaTriggers(node, BoundingBox{centre - A.m_vRadii, centre + A.m_vRadii}, A.m_dwTriggerMask, set);
}

void WorldPhysics::UpdateBodyTriggers(Node* node, PhysicsObject* object)
{
    const PhysicsBody& body = object->m_Body;
    const Vec3 offset =
        node->m_pShapeOffset ? node->m_LocalMatrix.TransformVector(*node->m_pShapeOffset) : Vec3{0.0f, 0.0f, 0.0f};
    const Vec3 centre = body.GetPosition() + offset;
    // A cube around the bounding sphere holds the shape however the body is turned. Without a
    // shape the box shrinks to a point.
    const float r = node->m_pShape ? ShapeBoundingRadius(node->m_pShape) : 0.0f;
    const Vec3 radii{r, r, r};
    UpdateAreaTriggers(node, BoundingBox{centre - radii, centre + radii}, object->m_dwTriggerMask,
                       object->m_Triggers);
}

void WorldPhysics::UpdateMovedBodiesTriggers()
{
    // The handlers run scripts, which may take bodies out of the world:
    // the moved ones are gathered first, and one taken out meanwhile is
    // struck off the list (RemoveController).
    m_aTriggerBodies.Reset();
    for (NodeLink* link = m_lPhysicsObjects.Head(); link; link = link->m_pNext)
        if (PhysicsObject* object = PhysicsObjectOf(link->m_pOwner))
            if (object->m_dwTriggerMask && !object->m_Body.IsDisabled())
                m_aTriggerBodies.Add(link->m_pOwner);
    for (int32_t i = 0; i < m_aTriggerBodies.Count(); ++i) {
        Node* node = m_aTriggerBodies[i];
        // Looked up again, since an earlier handler may have taken the object away or struck the
        // node off.
        PhysicsObject* object = node ? PhysicsObjectOf(node) : nullptr;
        if (object)
            UpdateBodyTriggers(node, object);
    }
    m_aTriggerBodies.Reset();
}

template <class Set>
void WorldPhysics::UpdateAreaTriggers(Node* node, const BoundingBox& Y, uint32_t mask, Set& set)
{
    QuadTree* tree = m_pHost->GetPhysicsQuadTree();
    if (!tree)
        return;
    const int32_t found = tree->QueryBoxMasked(Y, m_apQueryResults, MAX_GATHERED, LEVEL_TRIGGERS,
                                               AREA_TRIGGER_CATEGORY);
    // The handlers below run scripts that may query the world: keep the
    // found triggers apart.
    Trigger* triggers[MAX_GATHERED];
    // A sum does not depend on order, so triggers A and B found as B, A still match the stored
    // signature.
    uintptr_t sum = 0;
    for (int32_t i = 0; i < found; ++i) {
        triggers[i] = static_cast<Trigger*>(m_apQueryResults[i]->m_pOwner);
        sum += reinterpret_cast<uintptr_t>(triggers[i]);
    }
    const bool changed = (m_pHost->RegisterFlags() & WORLD_TRIGGERS_CHANGED) != 0;
    // The usual case of an actor staying among the same triggers ends here. A found trigger that
    // the mask rejects is not stored, so it tends to make the counts differ and the full
    // comparison run.
    if (found == set.Count() && !changed && sum == set.Signature())
        return;

    auto removeStored = [&set](Trigger* trigger) {
        // Searched by pointer, because the leave handler may have shifted the indices or removed
        // the trigger itself.
        for (int32_t k = 0; k < set.Count(); ++k)
            if (set.At(k) == trigger) {
                set.Remove(k);
                return;
            }
    };
    // Runs backwards, so that removing an entry does not make the loop skip the one after it.
    for (int32_t i = set.Count() - 1; i >= 0; --i) {
        if (i >= set.Count())
            continue;  // a handler took more than one away
        Trigger* trigger = set.At(i);
        // Dropped without a call: a trigger no longer registered may not exist any more.
        if (!m_pHost->IsAreaTriggerRegistered(trigger)) {
            set.Remove(i);
        } else if (!BoxesTouch(trigger->m_AreaBox, Y)) {
            trigger->OnLeaveArea(node);
            removeStored(trigger);
        }
    }
    // What is left still touches the box, so an equal count means there is nothing to add, unless
    // the world's triggers have changed.
    if ((set.Count() == found && !changed) || found <= 0)
        return;
    for (int32_t i = 0; i < found; ++i) {
        Trigger* trigger = triggers[i];
        if (!(trigger->m_dwKindBits & mask))
            continue;
        bool stored = false;
        for (int32_t k = 0; k < set.Count() && !stored; ++k)
            stored = set.At(k) == trigger;
        if (stored)
            continue;
        // Stored before the handler runs, and reported just when the set took it, so a refused
        // trigger gets no enter event.
        if (set.Add(trigger))
            trigger->OnEnterArea(node);
    }
}

// ---------------------------------------------------------------------------
// Light brushes pushed by an actor

void WorldPhysics::PushBrushByActor(Brush* brush, CollisionShape* capsule, const Vec3& v, Vec3* move)
{
    PhysicsObject* object = EnsureBrushBody(brush);
    if (!object)
        return;
    BrushView view;
    m_pHost->GetBrushView(brush, view);
    PhysicsBody& body = object->m_Body;
    CollisionContact contacts[MAX_PUSH_CONTACTS];
    int32_t n = 0;
    for (int32_t p = 0; p < view.partCount && p < 3 && n < MAX_PUSH_CONTACTS; ++p) {
        CollisionShape* part = view.parts[p];
        if (!part)
            continue;
        part->m_World = view.partWorld[p];
        part->m_InverseWorld = view.partInverse[p];
        part->m_Spare = &body;
        // The parts share one buffer: each gets the room the earlier ones left.
        n += Collision::Collide(capsule, part, MAX_PUSH_CONTACTS - n, contacts + n);
    }
    // Contacts close together become one, so that a single touch does not push the brush several
    // times over.
    MergeNearContacts(contacts, &n, 3.0f);

    const float mass = body.GetMass().mass;
    const float limit = ph_mass_limit.GetFloat();
    const Vec3 at = capsule->m_World ? capsule->m_World->GetTranslation() : Vec3{0.0f, 0.0f, 0.0f};
    const float radius = static_cast<const CollisionCapsule*>(capsule)->m_Radius;
    const Vec3 size = view.box ? view.box->max - view.box->min : Vec3{0.0f, 0.0f, 0.0f};
    for (int32_t i = 0; i < n; ++i) {
        const Vec3& p = contacts[i].position;
        const Vec3& c = contacts[i].normal;  // from the brush towards the actor
        // The normal points towards the actor, so a positive value means it is moving away from
        // the brush and does not push.
        const float s = c.Dot(v);
        if (s > 0.0f)
            continue;
        if (move && radius > 0.0f) {
            const float d = (at - p).Length();
            if (d > 0.1f) {
                // Full up to one radius from the capsule's centre and fading to nothing at one and
                // a half: at 1.25 radii u is 0.5, and half of the move along the horizontal normal
                // is taken off.
                float u = 1.0f - (d - radius) / (0.5f * radius);
                if (u > 0.0f) {
                    u = std::min(u, 1.0f);
                    Vec3 h{c.x, 0.0f, c.z};
                    h.Normalize();
                    *move -= h * (u * h.Dot(*move));
                }
            }
        }
        // With c = (-1, 0, 0) and v = (3, 0, 0), s is -3 and J is (3, 0, 0): the push goes the way
        // the actor walks, without the part that slides along the brush.
        Vec3 J = c * s;
        float k = mass > 0.0f ? limit / mass : 1.0f;
        if (k > 1.0f)
            k = 1.0f;
        else if (k <= 0.25f)
            continue;  // too heavy to push
        // A large brush under the actor gets a steady load, 160 x -80 = -12800 by default. This is
        // tested before the clamp below, which removes the downward part of J.
        if (J.y < -1.0f && size.x * size.y * size.z > 2.5f)
            body.AddForceAtPos(Vec3{0.0f, 160.0f * ph_actor_gravity.GetFloat(), 0.0f}, p);
        // The push itself does not press a brush down and lifts it by at most 1 before scaling.
        J.y = std::clamp(J.y, 0.0f, 1.0f);
        PushBrush(brush, p, J * k, nullptr);
    }
}

}  // namespace Vask
