#pragma once
// The base of the fighting tasks (smart fight, follow player): a small
// machine of combat states that the derived tasks enter and this class
// carries out. The NPC occupies a firing position, fires from it, takes
// cover next to it, reloads there, walks to a grenade-throw point and
// throws, or pauses; and the derived tasks ask it whether they may fire,
// occupy a position or throw.
#include "AI/framework/AITimer.h"
#include "AI/perception/FiringPositionChecker.h"
#include "AI/brain/Task.h"
#include "Core/Math.h"

#include <cstdint>
#include <initializer_list>

namespace Vask {

class AIPlayerModel;
class DebugOverlay;
class FiringPositionChecker;
class GrenadeAnalyzer;
class NavigateService;
class PlayerSightField;
struct Waypoint;

// The firing-position flags the combat states read.
constexpr int32_t FIRE_POSITION_LUNGE = 0x1;
constexpr int32_t FIRE_POSITION_ON_POINT = 0x2;
constexpr int32_t FIRE_POSITION_GRENADES = 0x8;

class TaskCombat : public Task {
public:
    enum CombatState : int32_t {
        STATE_OCCUPY_FIRE_POSITION = 0,
        STATE_FIRE_FROM_POINT = 1,
        STATE_CONCEAL_ONESELF = 2,
        STATE_RELOAD_AT_FIRE_POSITION = 3,
        STATE_ARRIVE_THROW_POINT = 4,
        STATE_THROW_GRENADE = 5,
        STATE_OCCUPY_FIRE_PAUSE = 6,
        STATE_COMBAT_NONE = 7,
    };
    static constexpr uint16_t SAVE_VERSION = 4097;

    TaskCombat(NPCBrain* brain, int32_t taskId, int32_t typeId);

    void Start() override { SetState(STATE_COMBAT_NONE); }
    void Resume() override { SetState(STATE_COMBAT_NONE); }
    void Pause() override { StandDown(); }
    void Stop() override { StandDown(); }
    bool Serialize(ArchiveStream& stream) override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    bool AllowFire(bool seen, float secondsSinceSeen) override;
    bool IsEngagedWith(const void* target) const override;
    bool HoldsFiringPosition(const FiringPosition* position) const override;

    // The combat machine; the derived tasks override the first two.
    virtual bool SetState(int32_t state);
    virtual void UpdateState();
    virtual void UpdateOccupy();

    // Checks for the derived tasks.
    bool TestFirePosition();
    // The cheapest firing position around the NPC into the task's record;
    // next gets STATE_CONCEAL_ONESELF when the NPC is near its waypoint and
    // can walk straight there, else STATE_OCCUPY_FIRE_POSITION.
    bool FindFirePosition(int32_t* next);
    bool MayOccupy() const;
    bool IsNearThrowPoint() const;
    bool MayThrowGrenade();
    bool IsAcceptablePath(const Path* path) const;
    void Dump(DebugOverlay& overlay) const override;

    static const char* CombatStateName(int32_t state);
    int32_t GetState() const { return m_iState; }
    const FiringPosition& GetFirePosition() const { return m_FirePosition; }
    float GetFirePositionCost() const { return m_fFireCost; }
    float GetWaitTime() const { return m_fWaitTime; }
    const Vec3& GetThrowPoint() const { return m_vThrowPoint; }
    const Vec3& GetGrenadeTarget() const { return m_vGrenadeTarget; }
    const Vec3& GetThrowDirection() const { return m_vThrowDirection; }
    const AITimer& GetThrowTimer() const { return m_ThrowTimer; }
    const AITimer& GetPauseTimer() const { return m_PauseTimer; }
    // For tests and runs: puts a firing position into the record.
    void SetFirePosition(const FiringPosition& position, float cost)
    {
        m_FirePosition = position;
        m_fFireCost = cost;
    }

protected:
    // Stand, with the policy codes given.
    void StandWith(std::initializer_list<uint32_t> codes);
    void MoveWith(std::initializer_list<uint32_t> codes);
    void Policy(uint32_t code);
    // The NPC's move choice near the player for a point, RUN by default;
    // strafe gets the strafe policy when the choice is STRAFE.
    uint32_t MoveNearPlayer(const Vec3& point, uint32_t* strafe, bool* chosen = nullptr) const;
    void StandDown();
    // The NPC faces the player.
    void FacePlayer();
    AIPlayerModel* Player() const;
    Vec3 PlayerPosition() const;
    float PlayerDistance() const;
    Waypoint* WaypointAt(const Vec3& point) const;
    int32_t PlayerWaypointId() const;
    int32_t OwnWaypointId() const;
    NavigateService* Navigation() const;
    FiringPositionChecker* Checker() const;
    GrenadeAnalyzer* Grenades() const;
    PlayerSightField* SightField() const;
    // How long the NPC may be on his way to the firing position: twice a
    // run along the way, and a few seconds for the way's answer.
    float OccupyWayTime() const;
    // The state names of the derived task for its own states.
    virtual const char* StateName(int32_t state) const { return CombatStateName(state); }
    // A state a saved task may hold.
    virtual bool IsSavedStateValid(int32_t state) const
    {
        return state >= STATE_OCCUPY_FIRE_POSITION && state <= STATE_COMBAT_NONE;
    }

    int32_t m_iState = STATE_COMBAT_NONE;
    AITimer m_OccupyTimer;
    AITimer m_RecheckTimer;
    FiringPosition m_FirePosition;
    float m_fFireCost = 0.0f;
    float m_fWaitTime = 0.0f;
    AITimer m_UnseenTimer;
    AITimer m_GrenadeCheckTimer;
    Vec3 m_vGrenadeTarget{0.0f, 0.0f, 1.0f};
    Vec3 m_vThrowPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vThrowDirection{0.0f, 0.0f, 0.0f};
    Vec3 m_vLandingPoint{0.0f, 0.0f, 0.0f};
    AITimer m_ThrowTimer;
    int32_t m_iPlayerWaypoint = -1;
    AITimer m_PauseTimer;

private:
    bool GoToFirePosition();
    // Walks to a point at the firing position facing the player, with the
    // fire policy given; the state's timer starts.
    void ApproachFirePosition(const Vec3& target, uint32_t firePolicy);
    void FireFromPoint();
    void StartLunge();
    // The side on which the firing position's line is clear.
    Vec3 OpenSide() const;
    bool GoToCover();
    void Conceal();
    bool ThrowPointValid() const;
    void Throw();
    bool LandingOf(Vec3* landing) const;
};


}  // namespace Vask
