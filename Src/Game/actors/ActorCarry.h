#pragma once
// Carrying bodies: an actor walks to a body lying in the world, lifts it
// onto its shoulder, carries it with the "Body" gait, and puts it down (or
// throws it off), the body falling as a ragdoll.
//
// The carried body stays the actor's own (GetCarriedActor): the close kills
// and the save record reach it there.
#include "Core/Math.h"

namespace Vask {

class BaseActor;

class ActorCarry {
    // The actor's save record keeps the walk to the body.
    friend class ActorSaving;
    friend class BaseActor;

public:
    explicit ActorCarry(BaseActor& actor) : m_actor(actor) {}
    ActorCarry(const ActorCarry&) = delete;
    ActorCarry& operator=(const ActorCarry&) = delete;

    // Walks to the body (lifted at once when it is in no world) and lifts it
    // onto the shoulder; false when refused. The actor's PickupBody, which a
    // subclass may override, comes here.
    bool Pickup(BaseActor* body);
    // Puts the carried body down (quick: throws it off) at the drop event's
    // notification. False when refused, and when the template lacks the
    // drop, body or notification event (logged): the body stays carried.
    // The actor's DropActor, which a subclass may override, comes here.
    bool Drop(bool quick);
    // The carried body falls off as a ragdoll at once (the carrier dies or
    // gets into a vehicle).
    void DropAsRagdoll();
    // The speeds and step times of the "Body" gait.
    void UseBodyGait();
    // A frame of the walk to the body; at its end the body is lifted.
    void UpdateApproach(float dt);
    // A lifted body's blend into its carried pose has ended: it rides on
    // the carrier's whole node, its ragdoll gone.
    void FinishPickup();
    // The drop event's notification: the body falls (thrown off, or laid
    // down ahead) and the carrier stands free.
    void FinishDrop();

private:
    // The pickup events of carrier and body, and the body on the carrier's
    // node.
    void CompletePickup();
    // The step a careful drop takes to make room, from the sweeps ahead and
    // to the right; false (a zero step) when there is room.
    bool CarefulDropStep(Vec3* step) const;
    // The carried body back in the world (ahead of the carrier by the
    // distance, when above 0) as a ragdoll given the push.
    // Laid down (blend), it goes over from its animation into the ragdoll.
    void LetBodyFall(float ahead, const Vec3& push, const Vec3* place = nullptr, bool blend = false);
    // The level's drop point for a body the player lays down, when it lies
    // ahead and in the open; null otherwise.
    const Vec3* PlayersBodyDropPoint() const;

    BaseActor& m_actor;
    // Where the walk to the body started, and the turn it makes toward it.
    Vec3 m_vApproachStart{0.0f, 0.0f, 0.0f};
    float m_fApproachTurn = 0.0f;
};

}  // namespace Vask
