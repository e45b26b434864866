#pragma once
// How dangerous a place is because the player looks at it: largest straight
// ahead of the player, falling off to the sides and with distance, nothing
// behind. Combat tasks and the tactical cost field read it for points and
// sum it along segments to keep their positions and ways out of view.
#include "AI/framework/AIComponent.h"
#include "Core/Math.h"

namespace Vask {

class AIManager;

class PlayerSightField : public AIComponent {
public:
    static constexpr float DEFAULT_SCALE = 1.0f / 150.0f;

    PlayerSightField(float scale, AIManager* manager) : m_fScale(scale), m_pManager(manager) {}

    int32_t GetSize() const override { return 16; }

    // Half the sideways distance (a) and minus half the forward distance (b)
    // of the point in the player's view; the height is ignored.
    void ToPlayerFrame(const Vec3& point, float* a, float* b) const;
    // 0 to 0.99.
    float GetDangerAt(float a, float b) const;
    float GetDanger(const Vec3& point) const;
    // The danger summed every 10 units along the segment, with terms for
    // ends that head toward or away from the player; no upper bound.
    float GetSegmentDanger(const Vec3& from, const Vec3& to) const;

private:
    // The player's position and the unit horizontal direction of body and
    // head, from the manager's player model.
    void GetView(Vec3* position, Vec3* look) const;

    float m_fScale;
    AIManager* m_pManager;
};

}  // namespace Vask
