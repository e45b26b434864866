#pragma once
// What an NPC makes of dead and unconscious comrades and of the dangers it
// meets: it notes a danger, sees a body and visits it, judges whether its
// own body tells of a danger nearby and how visible it lies, and passes
// dangers and bodies to a neighbour it meets. What it knows lies in the
// brain's BodyMemory; this part works on it.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIActor;
class BaseCombatActor;
class BaseEntity;
class NPCBrain;

class NPCBodyWatch {
public:
    explicit NPCBodyWatch(NPCBrain& brain) : m_Brain(brain) {}
    NPCBodyWatch(const NPCBodyWatch&) = delete;
    NPCBodyWatch& operator=(const NPCBodyWatch&) = delete;

    // The danger met now: where the NPC stands, the way it went, where it
    // came from and its flag (1: the player carried this NPC as it was hit).
    void SetDanger(const Vec3& direction, const Vec3& source, int32_t flag);
    // The danger as a line while it lasts: where the NPC stood, the way
    // the danger went and where it came from; false without one.
    bool GetDangerLine(Vec3* origin, Vec3* direction, Vec3* source) const;

    void OnSeeBody(BaseEntity* body);
    // Mode 1 marks the body visited, 0 takes the visit back, other modes only
    // forget its investigation; whether the NPC knew or learned the body's
    // form.
    bool MarkBodyVisited(BaseEntity* body, int32_t mode);
    bool IsBodyVisited(const BaseEntity* body) const;
    // The level's player actor, and the body he carries (null for none).
    BaseCombatActor* GetPlayerActor() const;
    BaseEntity* GetPlayerCarriedBody() const;
    // Whether the sense machine is to tell the NPC of the body.
    bool ShouldNoticeBody(BaseEntity* body) const;
    // The body its investigate-body task is about while that task is on
    // top; null otherwise.
    BaseEntity* GetInvestigatedBody() const;
    // Whether this NPC's body warns the observer (BODY_DANGER_* flags): near
    // it, recent, or where the danger it met lies near the player.
    bool IsBodyDangerous(const AIActor* observer, uint32_t flags, const float* maxAge) const;
    // How visible a dead NPC's body is where it lies (1 while alive): taken
    // at death, again once the body has been moved and 10 s have passed.
    void UpdateVisionLevel(bool force);

    // Two neighbours pass what they know: knowledge of the player, a
    // grenade, the danger they met, attention, bodies and memory; whether
    // anything passed.
    static bool ExchangeInformation(NPCBrain& a, NPCBrain& b);
    static bool ExchangeDangers(NPCBrain& a, NPCBrain& b);

private:
    NPCBrain& m_Brain;
};

}  // namespace Vask
