// The ragdolls in the physics step: before each ragdoll sub-step their bone
// shapes get contact joints against the world, with vehicles as moving
// ground; after it their poses go back into their nodes.
#include "TerrainWorld/WorldPhysics.h"

#include "Physics/Ragdoll.h"

#include <algorithm>

namespace Vask {

// Contacts wanted per bone shape in each of the two passes. CollideRagdolls clamps the value to
// 0..MAX_BONE_CONTACTS, so 50 acts as 32 and -1 as 0.
ConVar ph_rdollsc("ph_rdollsc", 8);

namespace {

constexpr int32_t MAX_BONE_CONTACTS = 32;
constexpr float VEHICLE_MERGE = 1.0f;
// A bone with more ground contacts than this gets no vehicle contact.
constexpr int32_t MAX_GROUNDED_CONTACTS = 3;

void FillRagdollJoint(ContactJoint& joint, const CollisionContact& contact)
{
    joint.bounce = 0.3f;
    joint.bounceVel = 10.0f;
    joint.softErp = 0.2f;
    joint.position = contact.position;
    joint.normal = contact.normal;
    joint.depth = contact.depth;
}

// The cast is unchecked, so m_Spare must hold a PhysicsBody or null. Both a missing shape and a
// null spare come out as null, and Attach then gets no body for that side.
PhysicsBody* SlotBody(const CollisionShape* shape)
{
    return shape ? static_cast<PhysicsBody*>(shape->m_Spare) : nullptr;
}

}  // namespace

void WorldPhysics::CollideRagdolls(float step)
{
    if (!m_opRagdollWorld)
        return;
    const int32_t k = std::clamp(ph_rdollsc.GetInt(), 0, MAX_BONE_CONTACTS);
    NodeLink* next = nullptr;
    for (NodeLink* link = m_lRagdolls.Head(); link; link = next) {
        // Read before the ragdoll is handled, so the loop can go on even if this link leaves the
        // list meanwhile.
        next = link->m_pNext;
        Node* node = link->m_pOwner;
        RagdollBase* r = RagdollOf(node);
        // When UpdateRest returns true the ragdoll gets no joints in this sub-step, and its event
        // flags and shape contact counts are not reset here.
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
            // Counts the contacts found, even if the joints run out below. With at most 32 found,
            // this count plus the vehicle joints added later is at most 64 and fits the byte.
            grounded[b] = static_cast<uint8_t>(n);
            for (int32_t i = 0; i < n; ++i) {
                ContactJoint* joint = m_opRagdollWorld->AllocContactJoint();
                if (!joint)
                    break;
                joint->mode = CONTACT_BOUNCE | CONTACT_SOFT_ERP;
                joint->mu = r->m_afShapeFriction[b];
                FillRagdollJoint(*joint, m_aContacts[i]);
                joint->Attach(SlotBody(m_aContacts[i].shapeA), SlotBody(m_aContacts[i].shapeB));
            }
        }

        // Against vehicles, which carry the bones as moving ground.
        GatherAroundNode(node, r->m_Bounds, static_cast<uint32_t>(r->m_iVehicleMask), false);
        for (int32_t b = 0; b < shapes; ++b) {
            int32_t n = GenerateContacts(r->m_apShapes[b], m_aContacts, k, 0, false, nullptr, m_apContactNodes, 0,
                                         nullptr);
            if (n > 0)
                MergeContacts(m_aContacts, &n, m_apContactNodes, VEHICLE_MERGE);
            int32_t made = 0;
            for (int32_t i = 0; i < n; ++i) {
                VehicleContactView vehicle;
                if (!GetVehicleContactView(m_apContactNodes[i], vehicle))
                    continue;
                const CollisionContact& contact = m_aContacts[i];
                if (vehicle.awake) {
                    // A bone under a wheel is not carried: the wheel rolls
                    // over it.
                    bool underWheel = false;
                    // Only heights are compared. With a mean radius of 0.5 the limit is 0.3: a
                    // wheel centre at y 0.5 over a contact at 0.1 gives 0.4, so the bone is under
                    // the wheel; a contact at 0.25 gives 0.25, so it is not.
                    for (int32_t w = 0; w < vehicle.wheelCount && !underWheel; ++w)
                        underWheel = vehicle.wheels[w] &&
                                     vehicle.wheels[w]->GetPosition().y - contact.position.y >
                                         0.6f * vehicle.meanWheelRadius;
                    if (underWheel) {
                        r->m_dwEventFlags |= RAGDOLL_VEHICLE_TOUCH;
                        continue;
                    }
                    // Tested after the wheels, so a bone lying firmly on the ground can still
                    // raise the touch flag. A sleeping vehicle skips both tests.
                    if (grounded[b] > MAX_GROUNDED_CONTACTS)
                        continue;
                }
                ContactJoint* joint = m_opRagdollWorld->AllocContactJoint();
                if (!joint)
                    break;
                joint->mode = CONTACT_BOUNCE | CONTACT_SOFT_ERP;
                FillRagdollJoint(*joint, contact);
                // Needs the joint already filled, since ApplyMovingGround works on it. A returned
                // factor of 0.5 gives a friction of 51, and 0 still leaves 1.
                joint->mu = 100.0f * ApplyMovingGround(*vehicle.chassis, *joint) + 1.0f;
                // Only the ragdoll's bodies stay: the vehicle is a moving
                // surface.
                joint->Attach(SlotBody(contact.shapeA), SlotBody(contact.shapeB));
                ++made;
            }
            r->m_aShapeContacts[b] = static_cast<uint8_t>(grounded[b] + made);
        }
        // Runs after both passes, and the listener after that, so a notified listener finds this
        // sub-step's event flags and contact counts in place.
        r->SelfCollide(m_opRagdollWorld);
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
        // UpdateRest is not asked here: a ragdoll that CollideRagdolls passed over is still posed
        // and counted while it is active.
        if (!r || !r->m_bActive)
            continue;
        ++count;
        r->UpdateAfterStep(step);
        // The addresses are compared because the root matrix may be the node's own local matrix,
        // which then needs no copy.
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
