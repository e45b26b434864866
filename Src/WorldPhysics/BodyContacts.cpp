// The two contact passes of the dynamics world: physics objects and brush
// bodies. Each awake body gathers its candidates, makes and merges its
// contacts, reports its collisions and turns each kept contact into a
// contact joint for one sub-step. Also the plate drag of thin bodies.
//
// Approach speeds: the collision kernel's contact normals point from the
// moving body into what it touches, so a body's approach speed at a contact
// is normal . velocity (positive while it moves into the surface).
#include "WorldPhysics/WorldPhysics.h"

#include "Core/EventListener.h"
#include "Physics/ActorPhysics.h"
#include "Physics/ExplosionObjectDef.h"
#include "Physics/PhysicsObject.h"
#include "Physics/VehiclePhysics.h"
#include "World/QuadTree.h"
#include "World/World.h"

#include <algorithm>
#include <cmath>

namespace Vask {

// Spin damping factor for static-reference brush bodies, read in CollideBrushBodies. Spheres take
// it whole and other shapes take a twentieth, so the default 0.5 gives a factor of 0.5 or 0.025.
ConVar ph_adamp("ph_adamp", 0.5f);

namespace {

// Highest angular speed a body may carry into contact making; both passes clamp to it before they
// generate contacts.
constexpr float ANGULAR_LIMIT = 25.0f;

// Shortens the spin to the limit without turning its axis: (0, 50, 0) with limit 25 is scaled by
// 0.5 to (0, 25, 0). With a positive limit a zero spin never reaches the division.
void ClampAngular(PhysicsBody& body, float limit)
{
    const Vec3 w = body.GetAngularVel();
    const float length = w.Length();
    if (length > limit)
        body.SetAngularVel(w * (limit / length));
}

EventListener* WorldListener(WorldPhysicsHost* host)
{
    World* world = host->GetPhysicsWorldObject();
    return world ? world->GetEventListener() : nullptr;
}

// Heron's formula from the three edge lengths: edges 3, 4 and 5 give s = 6, square = 36 and area
// 6. For nearly collinear points rounding can push square below zero, so that case returns 0
// instead of a NaN.
float TriangleArea(const Vec3& p0, const Vec3& p1, const Vec3& p2)
{
    const float a = Distance(p0, p1);
    const float b = Distance(p1, p2);
    const float c = Distance(p2, p0);
    const float s = (a + b + c) * 0.5f;
    const float square = s * (s - a) * (s - b) * (s - c);
    return square > 0.0f ? std::sqrt(square) : 0.0f;
}

}  // namespace

// Makes a contact behave like a moving surface: the chassis velocity at the contact point goes
// into the joint's two friction motions. The result is a friction factor that fades from 1 at rest
// to 0 at speed 300. A velocity of (30, 0, 40) has s = 50, so motion1 = -30, motion2 = 40 and the
// factor is 250 / 300, about 0.83. joint.position must be set before the call.
float ApplyMovingGround(const PhysicsBody& chassis, ContactJoint& joint)
{
    const Vec3 v = chassis.GetPointVel(joint.position);
    const float s = v.Length();
    // Below this length v is left unscaled, which avoids dividing by zero; both motions then come
    // out practically zero.
    const Vec3 u = s > 0.000001f ? v * (1.0f / s) : v;
    joint.fdir1 = Vec3{1.0f, 0.0f, 0.0f};
    joint.motion1 = -s * u.x;
    joint.motion2 = s * u.z;
    joint.mode |= CONTACT_MOTION1 | CONTACT_MOTION2;
    return std::clamp((300.0f - s) / 300.0f, 0.0f, 1.0f);
}

// Adds triangles 0-1-2 and 1-2-3. ApplyPlateDrag passes the corners of a rectangle in order around
// its edge, so each triangle is half of the plate: a 2 by 3 plate gives 3 + 3 = 6.
float QuadArea(const Vec3 points[4])
{
    return TriangleArea(points[0], points[1], points[2]) + TriangleArea(points[1], points[2], points[3]);
}

// Reorders the gathered candidates in place: brushes without a static reference first, tallest to
// shortest, then static-reference brushes, then all other entries. Call it after gathering and
// before GenerateContacts. The sort is not stable, so the order among equal candidates is
// unspecified.
void WorldPhysics::SortCandidates()
{
    struct Key {
        int32_t rank;
        float height;
        QuadTreeObject* entry;
    };
    Key keys[MAX_QUERY_RESULTS];
    BrushView view;
    for (int32_t i = 0; i < m_nQueryResults; ++i) {
        QuadTreeObject* entry = m_apQueryResults[i];
        Key& key = keys[i];
        key.entry = entry;
        key.height = 0.0f;
        key.rank = 2;
        if (entry->m_iKind == ENTRY_BRUSH) {
            m_pHost->GetBrushView(static_cast<Brush*>(entry->m_pOwner), view);
            key.rank = view.staticRef ? 1 : 0;
            // A brush without a box keeps height 0 and so sorts behind the taller ones of its
            // rank.
            if (view.box)
                key.height = view.box->max.y - view.box->min.y;
        }
    }
    std::sort(keys, keys + m_nQueryResults, [](const Key& a, const Key& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        // Height counts in rank 0 only; elsewhere equal ranks compare as equivalent, which keeps
        // this a valid strict ordering.
        return a.rank == 0 && a.height > b.height;
    });
    for (int32_t i = 0; i < m_nQueryResults; ++i)
        m_apQueryResults[i] = keys[i].entry;
}

// Fills a new contact joint but does not attach it; the caller decides whether and to which
// bodies. If the touched node's first attachment is vehicle physics with a chassis, the friction
// is replaced. A negative brushFriction selects 100 * f + 0.8, otherwise brushFriction is scaled
// by f: with f = 0.5 that is 50.8, or 0.4 for a brushFriction of 0.8.
ContactJoint& WorldPhysics::TakeContactJoint(const CollisionContact& contact, const ContactParams& params,
                                              Node* touched, float brushFriction)
{
    ContactJoint* joint = m_opDynamicsWorld->AllocContactJoint();
    joint->mode = params.mode;
    joint->mu = params.friction;
    joint->softErp = params.softErp;
    joint->bounce = params.bounce;
    joint->bounceVel = params.bounceVelocity;
    joint->position = contact.position;
    joint->normal = contact.normal;
    joint->depth = contact.depth;
    NodeAttachment* attachment = touched ? touched->m_apAttachments[0] : nullptr;
    if (attachment && attachment->m_iKind == ATTACHMENT_VEHICLE_PHYSICS) {
        if (PhysicsBody* chassis = VehicleChassisOf(attachment)) {
            // Has to follow the assignments above, because it reads the joint's position and adds
            // its motion bits to the mode.
            const float f = ApplyMovingGround(*chassis, *joint);
            joint->mu = brushFriction < 0.0f ? 100.0f * f + 0.8f : brushFriction * f;
        }
    }
    return *joint;
}

// Tells the object's own listener about the first contact surface, at most once per event stamp,
// and returns whether contact joints may be made. With no surface, no listener or an already
// reported stamp it returns true and leaves any skip flag pending.
bool WorldPhysics::ReportCollision(Node* node, PhysicsObject* p)
{
    if (m_nContactSurfaces <= 0 || !p->m_pListener || p->m_dwLastEventStamp == m_dwEventStamp)
        return true;
    // Stamped before the decision to tell, so a collision that is judged too weak also uses up
    // this stamp.
    p->m_dwLastEventStamp = m_dwEventStamp;
    SurfaceMaterial* surface = m_apContactSurfaces[0];
    p->m_pToldSurface = surface;
    if (p->m_dwListenerFlags & COLLISION_KEEP_POINT)
        p->m_vToldPoint = m_avContactSurfacePoints[0];
    bool tell;
    if (p->m_dwListenerFlags & COLLISION_TELL_ALWAYS)
        tell = true;
    else if (!surface)
        tell = false;
    else if (p->m_dwListenerFlags & COLLISION_TELL_ABOVE_THRESHOLD)
        tell = p->m_Body.GetLinearVel().LengthSquared() > p->m_fListenerThreshold;
    else
        tell = true;
    if (tell)
        p->m_pListener->OnEvent(EVENT_COLLISION_PHYSICS, reinterpret_cast<intptr_t>(p),
                                reinterpret_cast<intptr_t>(surface));
    bool joints = true;
    // Tested after the event, so a listener can set the flag while it is being told and suppress
    // the joints of this very collision. The flag clears itself and works once.
    if (p->m_dwListenerFlags & COLLISION_SKIP_CONTACTS_ONCE) {
        p->m_dwListenerFlags &= ~COLLISION_SKIP_CONTACTS_ONCE;
        joints = false;
    }
    // The listener may have replaced or removed the node's first attachment during the event;
    // joints are then no longer wanted for p.
    if (node->m_apAttachments[0] != p)
        joints = false;
    return joints;
}

// Finds the contact with the highest approach speed, counting horizontal motion at a fifth so that
// falls outweigh slides. With velocity (10, -5, 0), a floor normal (0, -1, 0) scores 5 and a wall
// normal (1, 0, 0) scores 2. The result is negative if the body leaves all its contacts. With a
// count of 0 it returns 0 and does not write at.
float WorldPhysics::StrongestImpact(const PhysicsBody& body, int32_t count, Vec3& at) const
{
    float strongest = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        const CollisionContact& c = m_aContacts[k];
        Vec3 w = body.GetPointVel(c.position);
        w.x *= 0.2f;
        w.z *= 0.2f;
        const float i = c.normal.Dot(w);
        if (k == 0 || i > strongest) {
            strongest = i;
            at = c.position;
        }
    }
    return strongest;
}

// Records for each contact whether its two bodies are already connected. It runs before the joint
// loops so that joints attached there cannot change the answer for a later contact of the same
// pair.
void WorldPhysics::FindJoinedContacts(int32_t count)
{
    for (int32_t k = 0; k < count; ++k)
        m_abJoinedContacts[k] = AreBodiesConnected(SlotBody(m_aContacts[k].shapeA), SlotBody(m_aContacts[k].shapeB));
}

// Handles one sub-step for the physics objects: gather and sort candidates, generate and merge
// contacts, report, then attach joints. Disabled bodies, and those AutoDisable puts to rest, get
// none of this.
void WorldPhysics::CollidePhysicsObjects(float step)
{
    if (!m_opDynamicsWorld)
        return;
    const int32_t stamp = GetSubStepStamp();
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lPhysicsObjects.Head(); link; link = next) {
        // A listener may take the node out of the list while it is told.
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        PhysicsObject* p = PhysicsObjectOf(node);
        if (!p)
            continue;
        PhysicsBody& body = p->m_Body;
        if (body.IsDisabled() || body.AutoDisable(step))
            continue;
        CollisionShape* shape = node->m_pShape;
        if (!shape)
            continue;
        shape->m_Spare = &body;
        node->UpdateShapeTransform(stamp);

        QuadTreeObject* entry = m_pHost->NodeEntry(node);
        const uint32_t savedMask = entry ? entry->m_dwCategoryMask : 0;
        // With its mask at 0 the object's own entry matches no category while candidates are
        // gathered. No path leaves the loop body before the mask is restored below.
        if (entry)
            entry->m_dwCategoryMask = 0;
        VisArea* area = m_pHost->NodeArea(node);
        const uint32_t mask = static_cast<uint32_t>(p->m_iCollisionMask);
        // Without an area the comma expression gathers from the world and yields false, so outside
        // can be true only for a node that has an area.
        const bool outside = area ? GatherAreaShapeCandidates(area, shape, mask)
                                  : (GatherShapeCandidates(shape, mask, true, nullptr), false);
        if (NeedsNewArea(area != nullptr, outside))
            m_pHost->MarkNodeForNewArea(node);
        SortCandidates();
        ClampAngular(body, ANGULAR_LIMIT);
        if (entry)
            entry->m_dwCategoryMask = savedMask;

        int32_t count =
            GenerateContacts(shape, m_aContacts, MAX_BODY_CONTACTS, 1, (p->m_dwListenerFlags & COLLISION_KEEP_POINT) != 0,
                             p->m_pFilter, m_apContactNodes, CONTACTS_BRUSH_STATIC_SHAPES, nullptr);
        if (count > 0) {
            float distance = 0.01f;
            if ((p->m_dwPhysicsFlags & PHYSICS_COLLISION_PLANE) && shape->m_ClassId == SHAPE_BOX) {
                const Vec3& s = static_cast<CollisionBox*>(shape)->m_Sides;
                // For a flat box the merge distance slightly exceeds the thinnest side, so
                // contacts on opposite faces can fall together: sides 2, 0.2 and 2 give 0.22.
                distance = 1.1f * std::min({s.x, s.y, s.z});
            }
            MergeContacts(m_aContacts, &count, m_apContactNodes, distance);
        }
        if (!ReportCollision(node, p))
            continue;

        EventListener* listener = WorldListener(m_pHost);
        // ReportCollision has already stamped an object that has its own listener, so this impact
        // sound is for objects without one.
        if (count > 0 && m_nContactSurfaces > 0 && listener && p->m_dwLastEventStamp != m_dwEventStamp) {
            Vec3 at;
            const float speed = StrongestImpact(body, count, at);
            if (speed > 10.0f) {
                // The listener gets a pointer to this shared member, which the next impact
                // overwrites, so the record must be read before then.
                m_Impact = PhysicsImpactRecord{reinterpret_cast<intptr_t>(node),
                                               reinterpret_cast<intptr_t>(m_apContactSurfaces[0]),
                                               IMPACT_SECOND_SURFACE | IMPACT_FIRST_NODE, at, speed};
                listener->OnEvent(EVENT_PHYSICS_SOUND, reinterpret_cast<intptr_t>(&m_Impact), 0);
                // The event may have changed the node's attachments, so they are checked again
                // before joints are made for p.
                if (node->m_apAttachments[0] != p)
                    continue;
            }
        }
        FindJoinedContacts(count);
        for (int32_t k = 0; k < count; ++k) {
            if (m_abJoinedContacts[k])
                continue;
            TakeContactJoint(m_aContacts[k], p->m_Contact, m_apContactNodes[k], -1.0f)
                .Attach(SlotBody(m_aContacts[k].shapeA), SlotBody(m_aContacts[k].shapeB));
        }
    }
}

// Runs the same sequence for brush bodies, and also retires sleeping bodies, wakes neighbours,
// applies damping and drag, and queues impact damage.
void WorldPhysics::CollideBrushBodies(float step)
{
    if (!m_opDynamicsWorld)
        return;
    const int32_t stamp = GetSubStepStamp();
    EventListener* listener = WorldListener(m_pHost);
    BrushView view;
    WorldBodyLink* next = nullptr;
    for (WorldBodyLink* link = m_lWorldBodies.Head(); link; link = next) {
        // Read ahead because RemoveWorldBody may take this link out of the list below.
        next = link->m_pNext;
        PhysicsObject* b = link->m_pOwner;
        PhysicsBody& body = b->m_Body;
        Brush* brush = m_pHost->BodyBrush(b);
        // Called before the sleep test, so sleeping bodies are counted too; the answer is acted on
        // only when the body is at rest.
        const bool retire = m_pHost->CountBodySleep(b);
        if (body.IsDisabled() || body.AutoDisable(step)) {
            if (retire) {
                RemoveWorldBody(link);
                // A body marked as queued is only flagged for release here; otherwise its brush
                // physics is released at once.
                if (m_pHost->BodyMarks(b) & BRUSH_BODY_QUEUED)
                    m_pHost->BodyMarks(b) |= BRUSH_BODY_RELEASE;
                else
                    m_pHost->ReleaseBrushPhysics(brush);
            }
            continue;
        }
        m_pHost->GetBrushView(brush, view);
        CollisionShape* shape = view.bodyShape;
        if (!shape)
            continue;
        shape->m_Spare = &body;
        ClampAngular(body, ANGULAR_LIMIT);
        m_pHost->UpdateBrushBodyTransform(b, stamp);
        if (view.entry)
            view.entry->m_dwCategoryMask = 0;
        // Set only while candidates are gathered, so that the brush does not collect itself; it
        // has to be cleared again before the next body.
        m_opIgnoredBrush = brush;
        const uint32_t mask = m_dwContactMask1 | static_cast<uint32_t>(b->m_iCollisionMask) | m_dwContactMask2;
        bool outside = false;
        if (view.area) {
            outside = GatherAreaShapeCandidates(view.area, shape, mask);
        } else {
            BoundingBox box{{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
            ShapeWorldBounds(shape, box);
            // The world query uses bounds grown by one unit on each side: 0 to 2 becomes -1 to 3.
            box.min = Vec3{box.min.x - 1.0f, box.min.y - 1.0f, box.min.z - 1.0f};
            box.max = Vec3{box.max.x + 1.0f, box.max.y + 1.0f, box.max.z + 1.0f};
            GatherShapeCandidates(shape, mask, true, &box);
        }
        if (NeedsNewArea(view.area != nullptr, outside))
            m_pHost->BodyMarks(b) |= BRUSH_BODY_NEW_AREA;
        m_opIgnoredBrush = nullptr;

        // Only a body with linear or angular speed above 1 wakes its candidates, so a nearly
        // settled one does not keep its neighbours awake.
        if (body.GetLinearVel().LengthSquared() > 1.0f || body.GetAngularVel().LengthSquared() > 1.0f)
            WakeCandidates(0);
        if (view.staticRef) {
            const Vec3 w = body.GetAngularVel();
            const float damping = ph_adamp.GetFloat() * (shape->m_ClassId == SHAPE_SPHERE ? 1.0f : 0.05f);
            body.AddTorque(w * -damping);
            // The last argument is 0, which makes the second force loop of ApplyPlateDrag add
            // nothing for brush bodies.
            if (view.material && view.material->aero > 0.000001f)
                ApplyPlateDrag(body, shape, view.material->aero * 0.1f, 0.0f);
        }
        if (view.entry)
            view.entry->m_dwCategoryMask = 1;

        int32_t count = GenerateContacts(shape, m_aContacts, MAX_BODY_CONTACTS, 1, false, nullptr, m_apContactNodes,
                                         0, &m_dwContactMask2);
        if (count > 0) {
            // The merge distance is a ninth of the shape's extent: 18 gives 2. A flat box with
            // sides 4, 0.5 and 4 then lowers it to 1.1 * 0.5 = 0.55.
            float distance = ShapeExtent(shape) * 5.0f / 45.0f;
            if ((b->m_dwPhysicsFlags & PHYSICS_COLLISION_PLANE) && shape->m_ClassId == SHAPE_BOX) {
                const Vec3& s = static_cast<CollisionBox*>(shape)->m_Sides;
                distance = 1.1f * std::min({distance, s.x, s.y, s.z});
            }
            MergeContacts(m_aContacts, &count, m_apContactNodes, distance);
        }
        // Contact normals of scaled brushes are brought back to unit length, because the dot
        // products below are read as speeds.
        if (view.flags & BRUSH_SCALED)
            for (int32_t k = 0; k < count; ++k)
                m_aContacts[k].normal.Normalize();

        bool queuedDamage = false;
        // A brush takes at most one entry in the damage list. If it is already listed or the list
        // is full, the impact can still make a sound below.
        if (view.staticRef && (view.flags & BRUSH_HAS_EXPLOSION) && m_nBrushDamage < MAX_BRUSH_DAMAGE &&
            std::find(m_apDamagedBrushes, m_apDamagedBrushes + m_nBrushDamage, brush) ==
                m_apDamagedBrushes + m_nBrushDamage) {
            for (int32_t k = 0; k < count && view.explosion; ++k) {
                const CollisionContact& c = m_aContacts[k];
                const float i = c.normal.Dot(body.GetPointVel(c.position));
                // With m_iExplodeForce = 10 the approach speed must exceed 350; a speed of 400
                // queues 400 / 35, cut to 11. Damage is never below 4. The list count moves only
                // after the loop, so all qualifying contacts write the same slot.
                if (i > static_cast<float>(view.explosion->m_iExplodeForce) * 35.0f) {
                    m_apDamagedBrushes[m_nBrushDamage] = brush;
                    m_aiBrushDamage[m_nBrushDamage] = static_cast<int32_t>(std::max(i / 35.0f, 4.0f));
                    queuedDamage = true;
                }
            }
            if (queuedDamage)
                ++m_nBrushDamage;
        }
        if (!queuedDamage && view.staticRef && listener && count > 0) {
            Vec3 at;
            const float speed = StrongestImpact(body, count, at);
            if (speed > 5.0f) {
                SurfaceMaterial* surface = m_nContactSurfaces > 0 ? m_apContactSurfaces[0] : nullptr;
                m_Impact = PhysicsImpactRecord{view.material ? view.material->surfaceId : 0,
                                               reinterpret_cast<intptr_t>(surface),
                                               surface ? IMPACT_FIRST_SURFACE_ID | IMPACT_SECOND_SURFACE
                                                       : IMPACT_FIRST_SURFACE_ID,
                                               at, speed};
                // A model's impact tag takes the place of the surface id in first, and the flag is
                // swapped with it so the listener knows how to read that field.
                if (view.model && (view.model->flags & MODEL_EX_IMPACT_TAG)) {
                    m_Impact.first = reinterpret_cast<intptr_t>(view.model->impactTag.c_str());
                    m_Impact.flags = (m_Impact.flags & ~IMPACT_FIRST_SURFACE_ID) | IMPACT_FIRST_TAG;
                }
                listener->OnEvent(EVENT_PHYSICS_SOUND, reinterpret_cast<intptr_t>(&m_Impact), 0);
            }
        }

        FindJoinedContacts(count);
        for (int32_t k = 0; k < count; ++k) {
            if (m_abJoinedContacts[k])
                continue;
            const CollisionContact& c = m_aContacts[k];
            PhysicsBody* first = SlotBody(c.shapeA);
            PhysicsBody* second = SlotBody(c.shapeB);
            // A body that belongs to another dynamics world is dropped, so the joint refers only
            // to bodies of this one.
            if (first && first->GetWorld() != m_opDynamicsWorld.get())
                first = nullptr;
            if (second && second->GetWorld() != m_opDynamicsWorld.get())
                second = nullptr;
            ContactJoint* joint = &TakeContactJoint(c, b->m_Contact, m_apContactNodes[k], b->m_Contact.friction);
            Node* touched = m_apContactNodes[k];
            ActorPhysics* actor = touched ? ActorPhysicsOf(touched) : nullptr;
            if (actor && view.hasTemplate) {
                // Limits the depth the joint sees for an actor to 0.015, however deep the overlap
                // is.
                joint->depth = std::min(joint->depth, 0.015f);
                const Vec3 at = touched->GetWorldPosition();
                Vec3 d = c.position - at;
                // Contacts within 3 units of the actor's position, or less than 1 unit above or
                // below it, send no event and leave the joint unattached.
                if (d.LengthSquared() < 9.0f || std::fabs(d.y) < 1.0f)
                    continue;
                PhysicsBody* mover = first ? first : second;
                Vec3 v = mover ? mover->GetPointVel(c.position) : Vec3{0.0f, 0.0f, 0.0f};
                // Speeds above 15 are reported. The event comes before the template check, so the
                // actor hears of the contact even if no joint is attached. The velocity is a local
                // passed by address and is valid only during the call.
                if (v.LengthSquared() > 225.0f && actor->m_pListener) {
                    m_Impact = PhysicsImpactRecord{reinterpret_cast<intptr_t>(&body.GetMass().mass), 0,
                                                   IMPACT_FIRST_MASS, c.position, v.Length()};
                    actor->m_pListener->OnEvent(EVENT_WORLD_CONTACT, reinterpret_cast<intptr_t>(&m_Impact),
                                                reinterpret_cast<intptr_t>(&v));
                }
                if (!(view.templateWord & PHYSICS_TEMPLATE_STD_COLLIDE))
                    continue;
            }
            joint->Attach(first, second);
        }
    }
}

// Applies air drag at the four corners of a thin box, so uneven corner speeds also produce a
// turning force. Shapes other than boxes, boxes without a world transform, thick boxes and bodies
// slower than 1 are left alone.
void WorldPhysics::ApplyPlateDrag(PhysicsBody& body, const CollisionShape* shape, float kd, float kl)
{
    if (shape->m_ClassId != SHAPE_BOX || !shape->m_World)
        return;
    const Vec3& sides = static_cast<const CollisionBox*>(shape)->m_Sides;
    const float s[3] = {sides.x, sides.y, sides.z};
    int32_t thin = -1;
    // The thin side must be strictly shorter than both others; sides 1, 1 and 2 have none and end
    // the method.
    for (int32_t i = 0; i < 3; ++i)
        if (s[i] < s[(i + 1) % 3] && s[i] < s[(i + 2) % 3])
            thin = i;
    if (thin < 0)
        return;
    const int32_t axisA = thin == 0 ? 1 : 0;
    const int32_t axisB = thin == 2 ? 1 : 2;
    // The thin side may be at most a quarter of the longest: sides 4, 0.5 and 3 give 0.125 and
    // pass.
    if (s[thin] / std::max(s[axisA], s[axisB]) > 0.25f)
        return;
    if (body.GetLinearVel().Length() < 1.0f)
        return;
    const float* m = shape->m_World->m;
    // Rows of the world matrix are the box axes; a and b reach from the centre to the middle of
    // the plate's edges.
    const Vec3 a = Vec3{m[axisA * 4], m[axisA * 4 + 1], m[axisA * 4 + 2]} * (s[axisA] * 0.5f);
    const Vec3 b = Vec3{m[axisB * 4], m[axisB * 4 + 1], m[axisB * 4 + 2]} * (s[axisB] * 0.5f);
    const Vec3 c = body.GetPosition();
    const Vec3 corners[4] = {
        Vec3{c.x + a.x + b.x, c.y + a.y + b.y, c.z + a.z + b.z},
        Vec3{c.x + a.x - b.x, c.y + a.y - b.y, c.z + a.z - b.z},
        Vec3{c.x - a.x - b.x, c.y - a.y - b.y, c.z - a.z - b.z},
        Vec3{c.x - a.x + b.x, c.y - a.y + b.y, c.z - a.z + b.z},
    };
    Vec3 velocity[4];
    // All corner velocities are sampled before any force is added, and both loops below use these
    // same samples.
    for (int32_t i = 0; i < 4; ++i)
        velocity[i] = body.GetPointVel(corners[i]);
    const float area = QuadArea(corners);
    const float cap = 100.0f * body.GetMass().mass;
    for (int32_t i = 0; i < 4; ++i) {
        // Each corner carries a quarter of the area, with force growing by the square of its
        // speed. For kd = 0.1, speed 10 and area 12 that is 30; a mass of 0.2 caps it at 20.
        const float f = std::min(kd * velocity[i].LengthSquared() * area * 0.25f, cap);
        Vec3 direction = velocity[i];
        direction.Normalize();
        body.AddForceAtPos(direction * -f, corners[i]);
    }
    for (int32_t i = 0; i < 4; ++i) {
        Vec3 arm = corners[i] - c;
        // The spin part of a corner's velocity is perpendicular to its arm, so d measures only how
        // far the body's linear motion points toward that corner. Trailing corners are skipped.
        const float d = velocity[i].Dot(arm);
        if (d <= 0.0f)
            continue;
        const float f = kl * area * 0.25f * d;
        // -(v / |v|) * (min(f, cap) * |v|)
        if (velocity[i].Length() > 0.01f)
            body.AddForceAtPos(velocity[i] * -std::min(f, cap), corners[i]);
    }
}

}  // namespace Vask
