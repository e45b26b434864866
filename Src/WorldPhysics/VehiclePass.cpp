// The vehicle pass of the physics step: what each awake vehicle touches in
// a sub-step (its chassis boxes against the level, the brushes it drives
// into, its wheels' ground rays, the actors in its way), then its drive;
// after each sub-step its wall push and frames; after the frame its node.
#include "WorldPhysics/WorldPhysics.h"

#include "Physics/PhysicsObject.h"
#include "Physics/VehiclePhysics.h"
#include "World/QuadTree.h"

#include <algorithm>

namespace Vask {

namespace {

BoundingBox BoxOf(const float box[6])
{
    return BoundingBox{{box[0], box[1], box[2]}, {box[3], box[4], box[5]}};
}

}  // namespace

int32_t WorldPhysics::WeighVehicleBrushPushes(const PhysicsBody& chassis, float mass)
{
    // Sorting by address puts the contacts with one brush next to each other, so the loop below
    // can handle them as one run. The order between brushes has no meaning.
    std::sort(m_aBrushContacts, m_aBrushContacts + m_nBrushContacts,
              [](const PhysicsBrushContact& a, const PhysicsBrushContact& b) { return a.brush < b.brush; });
    m_nVehiclePushes = 0;
    BrushView view;
    for (int32_t start = 0; start < m_nBrushContacts;) {
        Brush* brush = m_aBrushContacts[start].brush;
        int32_t end = start;
        while (end < m_nBrushContacts && m_aBrushContacts[end].brush == brush)
            ++end;
        m_pHost->GetBrushView(brush, view);
        // A brush whose template does not let vehicles move it is passed over, as are further
        // brushes once MAX_VEHICLE_PUSHES is reached; the loop still steps past their runs.
        if (view.hasTemplate && (view.templateWord & PHYSICS_TEMPLATE_VEHICLE_DYNAMICS) &&
            m_nVehiclePushes < MAX_VEHICLE_PUSHES) {
            Vec3 A{0.0f, 0.0f, 0.0f};
            Vec3 B{0.0f, 0.0f, 0.0f};
            float W = 0.0f;
            float wMax = 0.0f;
            for (int32_t k = start; k < end; ++k) {
                const PhysicsBrushContact& c = m_aBrushContacts[k];
                // The recorded normal points from the vehicle into the brush;
                // h is the brush's side facing the vehicle.
                Vec3 h{-c.normal.x, 0.0f, -c.normal.z};
                // This drops contacts with floors and tops. For a unit normal the limit is a
                // horizontal part of about 0.45, so one leaning more than roughly 63 degrees from
                // the horizontal is ignored.
                if (h.LengthSquared() < 0.2f)
                    continue;
                h.Normalize();
                // h points back at the vehicle, so driving into the brush makes d negative.
                // Contacts that separate, or close in at 0.1 or less, do not push.
                const float d = chassis.GetPointVel(c.position).Dot(h);
                if (d > -0.1f)
                    continue;
                const Vec3 p = h * d;
                // As h is a horizontal unit vector, the weight is the square of the approach
                // speed, and the hardest contacts dominate both the point and the velocity.
                const float w = p.x * p.x + p.z * p.z;
                A = A + c.position * w;
                B = B + p * w;
                W += w;
                wMax = std::max(wMax, w);
            }
            if (wMax > 0.0f && W > 0.0f) {
                // Two contacts with the same h and speeds 2 and 1 weigh 4 and 1, so the mean is
                // (2*4 + 1*1) / 5 = 1.8 and the push, raised by half, is 2.7.
                const Vec3 push = B * (1.0f / W);
                m_aVehiclePushes[m_nVehiclePushes++] =
                    VehicleBrushPush{brush, A * (1.0f / W), Vec3{1.5f * push.x, 0.0f, 1.5f * push.z}, mass};
            }
        }
        start = end;
    }
    return m_nVehiclePushes;
}

void WorldPhysics::CollideVehicles(float step)
{
    if (!m_opVehicleWorld)
        return;
    const int32_t stamp = GetSubStepStamp();
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lVehicles.Head(); link; link = next) {
        // The successor is read first, so the walk can go on if this node leaves the list during
        // its turn.
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        VehiclePhysics* v = VehiclePhysicsOf(node);
        if (!v || !v->IsAwake() || v->CheckSleep(step))
            continue;
        QuadTreeObject* entry = m_pHost->NodeEntry(node);
        const uint32_t savedMask = entry ? entry->m_dwCategoryMask : 0;
        // With an empty category mask the vehicle's own entry matches no gathering. The mask is
        // put back further down, so no path between here and there may leave the loop body early.
        if (entry)
            entry->m_dwCategoryMask = 0;
        node->UpdateShapeTransform(stamp);
        v->BeginStep();
        const BoundingBox box = BoxOf(v->m_afWorldBox);
        GatherAroundNode(node, box, v->m_dwCandidateMask, true);

        VehicleContactTag tag;
        for (int32_t i = 0; i < v->m_nShapeList; ++i) {
            CollisionShape* shape = v->m_apShapes[i];
            // All shapes share the vehicle's contact limit. A shape may ask for 32 contacts at
            // most, or for what is left: with room for 10 it gets 10.
            const int32_t room = VEHICLE_MAX_CONTACTS - v->m_nContacts;
            if (room <= 0)
                break;
            // The low 16 bits of the flags carry the template bits and the higher ones the
            // options, so both fit in one argument. One surface is requested, and it becomes the
            // tag of all contacts of this shape.
            const int32_t n = GenerateContacts(shape, m_aContacts, std::min(room, MAX_BODY_CONTACTS), 1, false,
                                               nullptr, nullptr, CONTACTS_RECORD_BRUSHES | PHYSICS_TEMPLATE_VEHICLE_BLOCK,
                                               nullptr);
            tag.flags = VEHICLE_TAG_LEVEL;
            tag.surface = m_nContactSurfaces > 0 ? m_apContactSurfaces[0] : nullptr;
            v->AddContacts(shape, tag, n, m_aContacts);
        }
        WeighVehicleBrushPushes(v->m_ChassisBody, v->GetMass(VEHICLE_MASS_CHASSIS | VEHICLE_MASS_WHEELS));
        for (int32_t i = 0; i < m_nVehiclePushes; ++i) {
            const VehicleBrushPush& push = m_aVehiclePushes[i];
            // The vehicle's mass goes in as the strength of the push, and the step is needed
            // because the push is applied as a force over that time.
            PushBrushByForce(push.brush, push.point, push.velocity, &push.mass, step);
        }
        if (entry)
            entry->m_dwCategoryMask = savedMask;

        v->TraceWheels();
        v->CreateContactJoints(m_opVehicleWorld.get(), step);
        // The joints act on nothing until they are attached to the bodies recorded with them.
        for (int32_t i = 0; i < v->m_nContactJoints; ++i) {
            const VehicleContactJoint& j = v->m_aContactJoints[i];
            j.joint->Attach(j.body1, j.body2);
        }
        // This gathers again and overwrites the shared candidates and contacts, so it has to come
        // after the level contacts and brush pushes are done with them. It also dereferences the
        // callbacks, hence the test.
        if (v->m_pCallbacks && v->m_dwActorContactMask)
            TouchActors(node, *v, box, step);
        v->PostContacts(step);
        v->ApplyDrive(step);
    }
}

void WorldPhysics::TouchActors(Node* node, VehiclePhysics& v, const BoundingBox& box, float step)
{
    constexpr int32_t MAX_ACTOR_CONTACTS = 8;
    VehicleCallbacks& callbacks = *v.m_pCallbacks;
    GatherAroundNode(node, box, v.m_dwActorContactMask, false);
    ContactGroup touched[MAX_ACTOR_CONTACTS];
    int32_t nTouched = 0;
    if (node->m_pShape) {
        const int32_t n = GenerateContacts(node->m_pShape, m_aContacts, MAX_ACTOR_CONTACTS, 0, false, &callbacks,
                                           m_apContactNodes, 0, nullptr);
        // Groups hold copies of their contacts, so the second round below can reuse m_aContacts
        // from its start.
        nTouched = GroupContactsByObject(touched, MAX_ACTOR_CONTACTS, m_aContacts, m_apContactNodes, n);
    }
    ContactGroup pushed[MAX_ACTOR_CONTACTS];
    int32_t n = 0;
    // The limit of 8 covers all chassis shapes together, each one appending behind the contacts of
    // those before it.
    for (int32_t i = 0; i < v.m_nShapeList && n < MAX_ACTOR_CONTACTS; ++i)
        n += GenerateContacts(v.m_apShapes[i], m_aContacts + n, MAX_ACTOR_CONTACTS - n, 0, false, &callbacks,
                              m_apContactNodes + n, 0, nullptr);
    const int32_t nPushed = GroupContactsByObject(pushed, MAX_ACTOR_CONTACTS, m_aContacts, m_apContactNodes, n);
    // The callbacks wait until both rounds are grouped, so nothing here depends on the shared
    // lists once they run.
    for (int32_t g = 0; g < nTouched; ++g)
        callbacks.OnActorContact(touched[g].object, touched[g].contacts, touched[g].count);
    for (int32_t g = 0; g < nPushed; ++g) {
        Node* actor = pushed[g].object;
        // The push is tried only for an actor that passes the test. If it fails, the actor is
        // reported with null contacts and a count of -1, which handlers must tell apart from an
        // ordinary contact.
        if (callbacks.TestActorContact(actor) && !v.PushActorAside(actor, pushed[g].contacts, pushed[g].count, step))
            callbacks.OnActorContact(actor, nullptr, -1);
    }
}

int32_t WorldPhysics::UpdateVehiclesAfterStep(float step)
{
    int32_t handled = 0;
    for (NodeLink* link = m_lVehicles.Head(); link; link = link->m_pNext) {
        VehiclePhysics* v = VehiclePhysicsOf(link->m_pOwner);
        if (!v || !v->IsAwake())
            continue;
        v->PushAwayFromWalls(step);
        v->PostStep(step);
        ++handled;
    }
    return handled;
}

void WorldPhysics::UpdateVehicleNodes(float dt)
{
    for (NodeLink* link = m_lVehicles.Head(); link; link = link->m_pNext) {
        Node* node = link->m_pOwner;
        VehiclePhysics* v = VehiclePhysicsOf(node);
        if (!v)
            continue;
        if (v->IsAwake())
            v->SyncTransforms(dt);
        // Sleeping vehicles are asked too, so an update still pending when a vehicle falls asleep
        // reaches its node.
        if (!v->NeedsNodeUpdate())
            continue;
        if (v->m_pCallbacks) {
            // With callbacks the node is left entirely to them; the copy below is for vehicles
            // that have none.
            v->m_pCallbacks->UpdateNode(dt);
        } else {
            node->m_LocalMatrix = v->m_NodeMatrix;
            node->m_vPosition = v->m_vNodePosition;
            node->m_qRotation = v->m_qNodeRotation;
            node->m_dwFlags |= NODE_CHANGED;
            node->InvalidateTransform(true);
        }
    }
}

}  // namespace Vask
