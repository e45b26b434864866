#pragma once
// What weapons, bullets and explosions ask of the actors they hit and of the
// actor that holds a weapon. The actors' library installs its answers in
// g_ActorCombatLink; the default knows no actor: it gives no aim, takes no
// hit and calls nobody a friend.
#include "Core/Math.h"
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class BaseEntity;

// Hit kinds.
constexpr int32_t HIT_KIND_BULLET = 2;
constexpr int32_t HIT_KIND_EXPLOSION = 3;

// Hit flags of a bullet.
constexpr uint32_t HIT_FLAG_SNIPER = 0x8;
constexpr uint32_t HIT_FLAG_PLAYER = 0x10;

// The body part tag of a head hit.
constexpr uint32_t BODY_PART_HEAD = 0x48454144;  // 'HEAD'

// One hit on an actor.
struct ActorHit {
    BaseEntity* shooter = nullptr;
    uint32_t bodyPart = 0;
    int32_t kind = 0;
    float damage = 0.0f;
    float force = 0.0f;
    Vec3 direction{0.0f, 0.0f, 0.0f};
    Vec3 point{0.0f, 0.0f, 0.0f};
    uint32_t flags = 0;
};

class ActorCombatLink {
public:
    virtual ~ActorCombatLink() = default;

    // Where the actor's shots start and where they go (its aim origin and
    // aim direction, the spread already applied); false: the weapon fires
    // along its own muzzle.
    virtual bool GetAim(BaseEntity* /*actor*/, Vec3* /*origin*/, Vec3* /*direction*/) { return false; }
    // Whether the target's template nation and type make it the shooter's
    // own side (a soldier of the same nation), whom its bullets spare.
    virtual bool IsFriend(BaseEntity* /*shooter*/, BaseEntity* /*target*/) { return false; }
    virtual bool IsDead(BaseEntity* /*actor*/) { return false; }
    // Where the eyes of the actor are while it lies prone; false when it
    // does not lie prone.
    virtual bool GetProneEye(BaseEntity* /*actor*/, Vec3* /*eye*/) { return false; }
    // The body part a hit at the point meets (0 for none known).
    virtual uint32_t GetBodyPart(BaseEntity* /*actor*/, const Vec3& /*point*/) { return 0; }
    // The actor takes the hit; true when the hit killed it.
    virtual bool ReceiveHit(BaseEntity* /*actor*/, const ActorHit& /*hit*/) { return false; }
};

inline constinit ServiceSlot<ActorCombatLink> g_ActorCombatLink;

}  // namespace Vask
