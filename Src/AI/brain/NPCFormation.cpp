// The formation behind a patrol's leader.
#include "AI/brain/NPCFormation.h"

#include "AI/brain/NPCBrain.h"

namespace Vask {

namespace {

constexpr Vec3 FORMATION_PLACES[6] = {{-10.0f, 0.0f, -10.0f}, {10.0f, 0.0f, -10.0f}, {-10.0f, 0.0f, -20.0f},
                                      {10.0f, 0.0f, -20.0f},  {-10.0f, 0.0f, -30.0f}, {10.0f, 0.0f, -30.0f}};

}  // namespace

Vec3 NPCFormation::Offset(const NPCBrain& leader, const Vec3& follower, bool formation)
{
    // The leader's frame from its facing; the offset is the follower's
    // place in that frame (the row vector times the frame's 3x3 part).
    Matrix frame;
    frame.SetFromDirection(DirectionOfHeading(leader.GetHeading()));
    const Vec3 d = follower - leader.BaseNPC::GetPosition();
    const Vec3 local{d.x * frame.m[0] + d.y * frame.m[4] + d.z * frame.m[8],
                     d.x * frame.m[1] + d.y * frame.m[5] + d.z * frame.m[9],
                     d.x * frame.m[2] + d.y * frame.m[6] + d.z * frame.m[10]};
    if (!formation)
        return local;
    const Vec3* best = nullptr;
    float bestDistance = 0.0f;
    for (const Vec3& place : FORMATION_PLACES) {
        bool taken = false;
        for (const Vec3& used : leader.m_Formation.m_aTakenPlaces)
            taken = taken || SamePoint(used, place);
        if (taken)
            continue;
        const float distance = DistanceSq(place, local);
        if (!best || distance < bestDistance) {
            best = &place;
            bestDistance = distance;
        }
    }
    return best ? *best : local;
}

}  // namespace Vask
