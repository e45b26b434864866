#pragma once
// The alarm duty of one NPC: whether it has a reason to hold the level
// alarmed (a body it investigated or saw, a grenade, the player where it
// knows him, a hit, an alarming sound), the alert its memory keeps, the
// telepathic call of its group's alarm, and whether the place it stands in
// is dangerous.
#include "AI/framework/AITimer.h"

#include <cstdint>

namespace Vask {

class NPCBrain;

class NPCAlarm {
public:
    explicit NPCAlarm(NPCBrain& brain) : m_Brain(brain) {}
    NPCAlarm(const NPCAlarm&) = delete;
    NPCAlarm& operator=(const NPCAlarm&) = delete;

    // The alarm reason (1 to 32) and the alert the memory keeps.
    bool GetAlertReason(int32_t* reason) const;
    void UpdateAlert();
    // The telepathic alarm duty: the group's alarm raised some seconds after
    // the alert began, unless it came meanwhile.
    void UpdateGroupAlarm();
    bool CanCallAlert() const;
    // DANGEROUS_PLACE: a neighbour firing (for those whose template says
    // "NearShootDangerPlace"), else a hit or a bullet not yet handled.
    bool IsDangerousPlace();

    // The NPC's own alert anchor (an AIAnchorPoint), from "AI_AlertAnchor"
    // or a script; null for none.
    void* GetAlertAnchor() const { return m_pAlertAnchor; }
    void SetAlertAnchor(void* point) { m_pAlertAnchor = point; }
    // Started as the NPC begins to call its group's alarm.
    const AITimer& GetCallTimer() const { return m_CallTimer; }
    void StopCall() { m_CallTimer.Stop(); }
    // Started while a neighbour of the NPC's tactical group fires; the place
    // counts as dangerous for 5 s after.
    const AITimer& GetFellowFireTimer() const { return m_FellowFireTimer; }
    void StopFellowFire() { m_FellowFireTimer.Stop(); }

private:
    // The brain's record carries the alarm's fields in their places.
    friend class NPCBrain;

    NPCBrain& m_Brain;
    AITimer m_CallTimer;
    AITimer m_FellowFireTimer;
    void* m_pAlertAnchor = nullptr;
};

}  // namespace Vask
