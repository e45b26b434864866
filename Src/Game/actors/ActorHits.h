#pragma once
// What hits leave on an actor and how a victim goes down: the blood decals
// a hit leaves on the world around it (a few in a period), the wound on the
// body (one on the bare head kept in the head bone's space, to be laid
// again on a new model), the blood a ragdoll leaves where it lands hard,
// and the victim's side of a quiet kill.
//
// The hit itself, its damage and the fall into the ragdoll stay with the
// actor (ReceiveHit, which a subclass may override).
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class BaseActor;

class ActorHits {
public:
    explicit ActorHits(BaseActor& actor) : m_actor(actor) {}
    ActorHits(const ActorHits&) = delete;
    ActorHits& operator=(const ActorHits&) = delete;

    // The victim's side of a quiet kill from behind: its "KilledKnife_1" to
    // "_3", "KilledWire_1"/"_2" or "KilledChlor_1"/"_2" (index from 0) is
    // played with the lock, a running custom animation or event given up
    // for it; the body, down, leaves physics (no capsule, no movement) and
    // lies as that animation leaves it. An event the template lacks is
    // logged; false then, and when it does not start.
    bool PlayKnifeKilledEvent(int32_t index);
    bool PlayFiberWireKilledEvent(int32_t index);
    bool PlayChloroformKilledEvent(int32_t index);
    // The body lies where its fall leaves it: nothing moves it, nothing
    // stands in the way of its capsule.
    void LieWhereFallen();

    // The hit's blood decals on the world around it.
    void LeaveBlood(const Vec3* direction, const Vec3& position, int32_t flags);
    // The hit's blood on the body itself; a wound on the bare head is kept
    // in the head bone's space (its point and direction in the actor's
    // stair point and direction, ACTOR2_WOUND_MARK).
    void WoundBody(uint32_t tag, uint32_t type, const Vec3& direction, const Vec3& position, int32_t flags);
    // A ragdoll that landed hard bleeds onto the ground under its head and
    // is heard near the camera.
    void BleedWhereLanded(float speedSq, const Vec3& at);
    // Lays the wound kept in the head bone's space on the body again, as
    // its model now stands: after the model changed, which drops the decals
    // of the old one. False when nothing was laid.
    bool ProjectKeptWound();
    float GetWoundSize() const { return m_fWoundSize; }

private:
    bool PlayKilledEvent(int32_t first, int32_t count, int32_t index, const char* missing);

    BaseActor& m_actor;
    // The blood decals left in the period that started at the level time.
    int32_t m_iBloodDecals = 0;
    float m_fBloodPeriodStart = 0.0f;
    // The size of the wound kept on the head.
    float m_fWoundSize = 0.0f;
};

}  // namespace Vask
