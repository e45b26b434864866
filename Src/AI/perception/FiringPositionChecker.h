#pragma once
// Which prepared firing positions of the waypoint network an NPC can shoot
// at a target from: a shot from cover by stepping out sideways, or one that
// must be free standing and blocked crouching. A success is kept in the
// waypoint's firing state, so the position is taken again for 3 seconds
// and while the target stays near where it stood.
#include "AI/framework/AIComponent.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIManager;
class BaseEntity;
struct Waypoint;

constexpr int32_t FIRE_FROM_SIDE = 0x1;
constexpr int32_t FIRE_COVERED = 0x2;
constexpr int32_t FIRE_NO_MACHINE_GUN = 0x4;
constexpr int32_t FIRE_FIXED_SIDE = 0x10;

// Options of FindPositions.
constexpr int32_t FIRING_FIND = 0x1;
constexpr int32_t FIRING_IN_AREA = 0x4;

struct FiringPosition {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 direction{0.0f, 0.0f, 0.0f};
    int32_t firingFlags = 0;
    Vec3 side{0.0f, 0.0f, 0.0f};
    float angle = 0.0f;
    Waypoint* waypoint = nullptr;
    int32_t reserved = 0;
};

class FiringPositionChecker : public AIComponent {
public:
    explicit FiringPositionChecker(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override { return 12; }
    bool Serialize(ArchiveStream& stream) override;

    // Works on a copy of the record; the waypoint's firing state changes.
    // The target is the point of the target's node (null: no target). The
    // target's own body does not stop a shot at it; a target given as a
    // point at the player's place is the player.
    bool TestPosition(const FiringPosition& position, const Vec3* target, AIActor* shooter);
    bool TestPosition(const FiringPosition& position, BaseEntity* target, AIActor* shooter);
    // Options: bit 0 must be set; bit 2, only positions whose waypoint area
    // holds the centre. A position of firing flag 4 is no place for a
    // shooter with a machine gun.
    bool FindPositions(GrowArray<FiringPosition>& out, const Vec3& centre, const Vec3* target, int32_t options,
                       AIActor* shooter);
    bool FindPositions(GrowArray<FiringPosition>& out, const Vec3& centre, BaseEntity* target, int32_t options,
                       AIActor* shooter);
    // The shooter's firing distance: 60 when it or the player is in a room,
    // else 150, longer against a player standing higher.
    float GetFiringDistance(const AIActor* shooter) const;
    bool CheckShot(FiringPosition& record, float range, const Vec3& target);
    bool IsTaken(const FiringPosition& record, const AIActor* brain) const;
    // The place beside a side-stepping position (at its height) from which
    // the line to the target is clear: the nearest-to-target of the tried
    // side steps, 15 or 30 to the open side. False when none is clear.
    bool FindSideStep(const FiringPosition& record, const Vec3& target, Vec3* out);
    // Rays sent since the checker was made (for tests and benchmarks).
    int32_t GetRayCount() const { return m_iRays; }
    // The debug picture of the positions around the player from which he
    // can be shot: each a red sphere 15 above its point, its firing
    // direction in cyan there and its side step in blue 5 above. The
    // number of positions drawn.
    int32_t DrawPositions();

private:
    bool TargetNearLastShot(const FiringPosition& record, const Vec3& target, const float* distance) const;
    bool Blocked(const Vec3& from, const Vec3& to, bool actors);
    static Vec3 SideAxis(const FiringPosition& record);
    // The index of the clear side sample nearest to the aim point, or -1.
    int32_t BestSideSample(const FiringPosition& record, const Vec3& aim);
    float RangeOf(const AIActor* shooter) const;
    bool TargetPoint(BaseEntity* target, Vec3* point) const;
    const BaseEntity* BodyAt(const Vec3& target) const;
    static bool CarriesMachineGun(const AIActor* shooter);

    AIManager* m_pManager;
    const BaseEntity* m_pTargetBody = nullptr;  // the shot's target, while a test runs
    int32_t m_iRays = 0;
    Waypoint* m_apScratch[256] = {};
};

}  // namespace Vask
