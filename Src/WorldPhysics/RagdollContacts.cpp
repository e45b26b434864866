// The ragdolls in the physics step: before each ragdoll sub-step their bone
// shapes get contact joints against the world, with vehicles as moving
// ground; after it their poses go back into their nodes.
#include "WorldPhysics/WorldPhysics.h"

#include "Physics/Ragdoll.h"
#include "Physics/VehiclePhysics.h"

#include <algorithm>

namespace Vask {

ConVar ph_rdollsc("ph_rdollsc", 8);

namespace {

constexpr int32_t MAX_BONE_CONTACTS = 32;
constexpr float VEHICLE_MERGE = 1.0f;
// A bone with more ground contacts than this gets no vehicle contact.
constexpr int32_t MAX_GROUNDED_CONTACTS = 3;
// A vehicle contact deeper than this tells the vehicle what it carries.
constexpr float DEEP_VEHICLE_CONTACT = 1.5f;

void FillRagdollJoint(ContactJoint& joint, const CollisionContact& contact)
{
    joint.bounce = 0.3f;
    joint.bounceVel = 10.0f;
    joint.softErp = 0.2f;
    joint.position = contact.position;
    joint.normal = contact.normal;
    joint.depth = contact.depth;
}

// The shape's body when it belongs to the world, else null.
PhysicsBody* RagdollWorldBody(const CollisionShape* shape, const PhysicsWorld* world)
{
    PhysicsBody* body = SlotBody(shape);
    return body && body->GetWorld() == world ? body : nullptr;
}

}  // namespace

void WorldPhysics::CollideRagdolls(float step)
{
    if (!m_opRagdollWorld)
        return;
    const int32_t k = std::clamp(ph_rdollsc.GetInt(), 0, MAX_BONE_CONTACTS);
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lRagdolls.Head(); link; link = next) {
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        RagdollBase* r = RagdollOf(node);
        if (!r || !r->m_bActive || r->UpdateRest(step))
            continue;
        r->ApplyDamping(step);
        r->m_dwEventFlags = 0;
        if (r->m_dwStateFlags & RAGDOLL_IN_WATER)
            r->ApplyWater(Vec3{0.0f, ph_gravity.GetFloat(), 0.0f}, step);
        r->UpdateBounds();
        const int32_t shapes = std::min(r->m_nShapes, RAGDOLL_MAX_SHAPES);

        // Against the world.
        GatherAroundNode(node, r->m_Bounds, static_cast<uint32_t>(r->m_iWorldMask) | 0x1, true);
        uint8_t grounded[RAGDOLL_MAX_SHAPES] = {};
        for (int32_t b = 0; b < shapes; ++b) {
            const int32_t n = GenerateContacts(r->m_apShapes[b], m_aContacts, k, 0, false, nullptr, nullptr,
                                               CONTACTS_BRUSH_STATIC_SHAPES, nullptr);
            grounded[b] = static_cast<uint8_t>(n);
            for (int32_t i = 0; i < n; ++i) {
                ContactJoint* joint = m_opRagdollWorld->AllocContactJoint();
                joint->mode = CONTACT_BOUNCE | CONTACT_SOFT_ERP;
                joint->mu = r->m_afShapeFriction[b];
                FillRagdollJoint(*joint, m_aContacts[i]);
                joint->Attach(SlotBody(m_aContacts[i].shapeA), SlotBody(m_aContacts[i].shapeB));
            }
        }

        // Against vehicles, which carry the bones as moving ground. The
        // first vehicle met hears which bodies it carries once a contact
        // with it went deeper than 1.5.
        GatherAroundNode(node, r->m_Bounds, static_cast<uint32_t>(r->m_iVehicleMask), false);
        VehiclePhysics* first = nullptr;
        PhysicsBody* carried[RAGDOLL_MAX_SHAPES] = {};
        float deepest = 0.0f;
        for (int32_t b = 0; b < shapes; ++b) {
            int32_t n = GenerateContacts(r->m_apShapes[b], m_aContacts, k, 0, false, nullptr, m_apContactNodes, 0,
                                         nullptr);
            if (n > 0)
                MergeContacts(m_aContacts, &n, m_apContactNodes, VEHICLE_MERGE);
            int32_t made = 0;
            for (int32_t i = 0; i < n; ++i) {
                VehiclePhysics* v = m_apContactNodes[i] ? VehiclePhysicsOf(m_apContactNodes[i]) : nullptr;
                if (!v)
                    continue;
                const CollisionContact& contact = m_aContacts[i];
                if (v->IsAwake()) {
                    // A bone under a wheel is not carried: the wheel rolls
                    // over it.
                    bool underWheel = false;
                    for (int32_t w = 0; w < v->m_nWheels && !underWheel; ++w)
                        underWheel = v->m_aWheels[w].body.GetPosition().y - contact.position.y >
                                     0.6f * v->m_fMeanWheelRadius;
                    if (underWheel) {
                        r->m_dwEventFlags |= RAGDOLL_VEHICLE_TOUCH;
                        continue;
                    }
                    if (grounded[b] > MAX_GROUNDED_CONTACTS)
                        continue;
                }
                ContactJoint* joint = m_opRagdollWorld->AllocContactJoint();
                joint->mode = CONTACT_BOUNCE | CONTACT_SOFT_ERP;
                FillRagdollJoint(*joint, contact);
                joint->mu = 100.0f * ApplyMovingGround(v->m_ChassisBody, *joint) + 1.0f;
                // Only the ragdoll's bodies stay: the vehicle is a moving
                // surface.
                joint->Attach(SlotBody(contact.shapeA), SlotBody(contact.shapeB));
                ++made;
                if (!first)
                    first = v;
                if (v == first) {
                    PhysicsBody* bone = RagdollWorldBody(contact.shapeA, m_opRagdollWorld.get());
                    carried[b] = bone ? bone : RagdollWorldBody(contact.shapeB, m_opRagdollWorld.get());
                }
                deepest = std::max(deepest, contact.depth);
            }
            r->m_aShapeContacts[b] = static_cast<uint8_t>(grounded[b] + made);
            if (first && deepest > DEEP_VEHICLE_CONTACT) {
                PhysicsBody* bodies[RAGDOLL_MAX_SHAPES];
                int32_t count = 0;
                for (PhysicsBody* body : carried)
                    if (body)
                        bodies[count++] = body;
                first->OnRagdollContact(r, bodies, count, step);
            }
        }
        r->SelfCollide(m_opRagdollWorld.get());
        if (r->m_pListener)
            r->NotifyListener();
    }
}

int32_t WorldPhysics::UpdateRagdollNodes(float step)
{
    int32_t count = 0;
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lRagdolls.Head(); link; link = next) {
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        RagdollBase* r = RagdollOf(node);
        if (!r || !r->m_bActive)
            continue;
        ++count;
        r->UpdateAfterStep(step);
        if (&node->m_LocalMatrix != &r->m_RootMatrix)
            node->m_LocalMatrix = r->m_RootMatrix;
        node->m_vPosition = r->m_vRootPosition;
        node->m_qRotation = r->m_qRootRotation;
        m_pHost->RelocateMarkedNode(node);
        node->m_dwFlags |= NODE_CHANGED;
        node->InvalidateTransform(true);
    }
    return count;
}

}  // namespace Vask
