#pragma once
// The formation behind a patrol's leader: a follower's place in the
// leader's frame, one of six places two abreast behind him while the
// formation holds, and the places the leader's followers have taken.
#include "Core/Containers.h"
#include "Core/Math.h"

namespace Vask {

class NPCBrain;

class NPCFormation {
public:
    // The follower's place (at the point given) in the leader's frame; in
    // formation the free place behind the leader nearest to it (the place
    // itself when all are taken).
    static Vec3 Offset(const NPCBrain& leader, const Vec3& follower, bool formation);
    // A follower took the place behind this NPC.
    void TakePlace(const Vec3& offset) { m_aTakenPlaces.Add(offset); }
    const GrowArray<Vec3>& GetTakenPlaces() const { return m_aTakenPlaces; }

private:
    // The brain's record carries the taken places in their place.
    friend class NPCBrain;

    GrowArray<Vec3> m_aTakenPlaces{8};
};

}  // namespace Vask
