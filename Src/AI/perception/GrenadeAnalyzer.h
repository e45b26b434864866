#pragma once
// Whether an NPC may throw a hand grenade at the player, and the throw's
// plan: where the NPC stands, where it aims, the launch velocity, and
// whether the simulated grenade comes down where it should (in the player's
// room, through a doorway when the player is indoors). It also predicts
// where a grenade in flight lands, so that characters can get away.
#include "AI/framework/AIComponent.h"
#include "AI/framework/AITimer.h"
#include "Core/Math.h"

#include <cstdint>
#include <vector>

namespace Vask {

class AIActor;
class AIManager;
class BaseCombatWeapon;
class BaseEntity;
class DebugOverlay;

struct GrenadeThrowPlan {
    Vec3 launch{0.0f, 0.0f, 0.0f};  // where the grenade leaves the hand
    Vec3 from{0.0f, 0.0f, 0.0f};    // where the thrower stands
    Vec3 velocity{0.0f, 0.0f, 0.0f};
    Vec3 to{0.0f, 0.0f, 0.0f};      // the point aimed at
};

struct ThrowRoute {
    Vec3 from{0.0f, 0.0f, 0.0f};
    Vec3 to{0.0f, 0.0f, 0.0f};
    Vec3 apex{0.0f, 0.0f, 0.0f};  // a doorway's centre, else the arc's apex
};

// The tests CheckThrowPoint can ask for.
constexpr int32_t THROW_POINT_SIMPLE_WAY = 0x01;
constexpr int32_t THROW_POINT_RAY_TO_ORIGIN = 0x02;
constexpr int32_t THROW_POINT_NAVIGABLE = 0x04;
constexpr int32_t THROW_POINT_RAY_TO_PORTAL = 0x08;
constexpr int32_t THROW_POINT_FACES_PORTAL = 0x10;
constexpr int32_t THROW_POINT_FIRST_ONLY = 0x20;

// A doorway a throw passes, and the tests of each side's points.
struct ThrowPortal {
    bool doorway = false;
    Vec3 centre{0.0f, 0.0f, 0.0f};
    Vec3 normal{0.0f, 0.0f, 0.0f};
    int32_t throwerFlags = 0;
    int32_t targetFlags = 0;
};

// Why the last plan failed, for transcripts and tests.
enum class ThrowRefusal : int32_t {
    NONE = 0,
    DISABLED,
    ANALYSIS_TIMER,
    NO_PLAYER,
    THROW_TIMER,
    NO_GRENADE,
    PLAYER_UNKNOWN,
    PLAYER_MOVING,
    NO_ROUTE,
    NOT_DRAWN,
    CHANCE,
    TOO_FAR,
    FRIEND_TOO_CLOSE,
    NO_SOLUTION,
    SPEED,
    WRONG_LANDING,
};
const char* ThrowRefusalName(ThrowRefusal refusal);

class GrenadeAnalyzer : public AIComponent {
public:
    explicit GrenadeAnalyzer(AIManager* manager) : m_pManager(manager) {}

    int32_t GetSize() const override { return 48; }
    bool Serialize(ArchiveStream& stream) override;

    bool CanThrowGrenade(AIActor* brain, GrenadeThrowPlan* plan, bool useAnalysisTimer, bool useThrowTimer);
    void StartThrowTimer() { m_ThrowTimer.Start(); }
    bool UseOutdoorLogic(int32_t roomA, int32_t roomB) const;
    bool UseOutdoorLogic(const AIActor* brain) const;
    // Always true; list, when given, gets every step's point; flags bit 0:
    // the grenade bounced off a wall.
    bool SimulateFlight(const Vec3& start, const Vec3& velocity, Vec3* end, std::vector<Vec3>* list,
                        uint32_t* flags) const;
    // Where a grenade in flight comes down, from its place and the velocity
    // of its physics body; kept in the grenade as its target point.
    bool PredictLandingPoint(BaseCombatWeapon* grenade, Vec3* out) const;
    // The velocity of the object's physics body (zero without one), and
    // whether it moves: a flat squared speed of at least 10.
    static Vec3 GetObjectVelocity(const BaseEntity* object);
    static bool IsObjectMoving(const BaseEntity* object);
    bool ComputeThrowVelocity(const Vec3& start, const Vec3& target, Vec3* velocity) const;

    bool PlanThrowAtPlayer(AIActor* brain, GrenadeThrowPlan* plan);
    bool PlanThrowAt(AIActor* brain, GrenadeThrowPlan* plan, const Vec3& target);
    bool FindThrowRoute(const Vec3& p, const Vec3& t, int32_t roomP, int32_t roomT, ThrowRoute* route) const;
    bool FindRoutePortal(const Vec3& p, const Vec3& t, int32_t roomP, int32_t roomT, ThrowPortal* portal) const;
    int32_t FindThrowPoints(const Vec3& origin, Vec3* out, int32_t max, int32_t flags, const ThrowPortal& portal,
                            int32_t room) const;
    bool CheckThrowPoint(const Vec3& origin, const Vec3& candidate, int32_t flags, const ThrowPortal& portal,
                         int32_t room) const;
    bool IsArcClear(const Vec3& a, const Vec3& b) const;
    bool IsCorridorBlocked(const Vec3& a, const Vec3& b) const;
    bool IsTooCloseToPlayer(const AIActor* brain) const;

    static Vec3 ArcApex(const Vec3& a, const Vec3& b);
    // The velocity that leaves p and passes m and t under gravity; false
    // for degenerate geometry or an arc that needs an imaginary speed.
    static bool SolveLaunchVelocity(const Vec3& p, const Vec3& m, const Vec3& t, float gravity, Vec3* velocity);

    ThrowRefusal GetLastRefusal() const { return m_eRefusal; }
    const AITimer& GetThrowTimer() const { return m_ThrowTimer; }
    const AITimer& GetAnalysisTimer() const { return m_AnalysisTimer; }
    // "throw timer", "analysis timer" and "Use outdoor logic" under
    // "Grenade analyzer"; the test drawings of the NPCs near the player,
    // switched by "ai_grenade_show_trajectory" (the arcs),
    // "ai_grenade_complex_test" (the routes), "ai_grenade_integrate_test"
    // (each step of a flight), "ai_grenade_near_debug_point" (the player's
    // point) and "ai_grenade_near_info_test" (a line per NPC); "ai_pg" set
    // false sends a "germanstick" along the first arc once.
    void DebugView(DebugOverlay& overlay);

private:
    bool Refuse(ThrowRefusal why)
    {
        m_eRefusal = why;
        return false;
    }
    bool Blocked(const Vec3& from, const Vec3& to) const;
    int32_t BrainRoom(const AIActor* brain) const;
    int32_t PlayerRoom() const;

    AIManager* m_pManager;
    AITimer m_ThrowTimer;
    AITimer m_AnalysisTimer;
    ThrowRefusal m_eRefusal = ThrowRefusal::NONE;
};

// The physics rate and gravity the flight simulation uses ("ph_fps",
// "ph_gravity"); a rate of 0 or less is the default 95.
float GrenadePhysicsFps();
float GrenadePhysicsGravity();

}  // namespace Vask
