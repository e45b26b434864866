#pragma once
// TASK_SMART_FIGHT: an armed NPC fights the player in the open. It shoots
// standing, crouching or kneeling, reloads, takes a casual pause, dodges
// out of the player's aim, steps aside when an ally stands in its line of
// fire, closes in on the player, throws grenades and occupies firing
// positions. A weighted transition graph per difficulty level, keyed by six
// situation bits, picks the next state; a "think" state draws the next
// action by weights that depend on whether the NPC carries a machine gun.
#include "AI/framework/ConferenceLogic.h"
#include "AI/tasks/TaskCombat.h"

#include <cstdint>

namespace Vask {

// Situation bits of the transition choice.
constexpr uint32_t SITUATION_POSITION_KNOWN = 0x01;
constexpr uint32_t SITUATION_CAN_SHOOT = 0x02;
constexpr uint32_t SITUATION_DYNAMIC_ALERT = 0x04;
constexpr uint32_t SITUATION_MAGAZINE_EMPTY = 0x08;
constexpr uint32_t SITUATION_PLAYER_AIMING = 0x10;
constexpr uint32_t SITUATION_ALLY_IN_LINE = 0x20;

// The four transition graphs of the smart fight, one per difficulty level.
class FightTransitionGraph {
public:
    static constexpr int32_t LEVELS = 4;

    // The graphs, built by the first call (the AI manager's start makes it).
    static const FightTransitionGraph& Get(int32_t level);
    // The level of "DifficultLevel": a value outside 0 to 3 is clamped into
    // it with a warning (once).
    static int32_t CurrentLevel();

    explicit FightTransitionGraph(int32_t level);
    // The next state from the state under the situation bits: the first
    // eligible edge of weight 1 at once, else a draw among the eligible
    // edges against a total of at least 1; the state itself when none is
    // taken.
    int32_t Choose(int32_t state, uint32_t bits) const;
    const WeightedGraph& GetGraph() const { return m_Graph; }

private:
    WeightedGraph m_Graph;
};

class TaskSmartFight : public TaskCombat {
public:
    enum State : int32_t {
        STATE_READY_STANCE = 7,
        STATE_SHOOT = 8,
        STATE_KNEEL_SHOOT = 9,
        STATE_RELOAD = 10,
        STATE_RELOAD_KNEEL = 11,
        STATE_ESCAPE_MANEUVER = 12,
        STATE_TACTICAL_MANEUVER = 13,
        STATE_FOLLOW = 14,
        STATE_THINK = 15,
        CASUAL_PAUSE = 16,
    };
    static constexpr int32_t STATE_COUNT = 17;
    static constexpr uint16_t SAVE_VERSION = 0x1003;
    static constexpr uint32_t FLAG_CASUAL_PAUSE_TAKEN = 0x1;
    static constexpr uint32_t FLAG_KEEP_STANCE = 0x2;
    static constexpr uint32_t FLAG_INTERRUPTED = 0x4;

    TaskSmartFight(NPCBrain* brain, int32_t taskId, int32_t typeId);

    void Start() override { SetState(STATE_READY_STANCE); }
    void Resume() override { SetState(STATE_READY_STANCE); }
    void Pause() override;
    void Stop() override;
    void OnPathBlocked() override { SetState(STATE_READY_STANCE); }
    void OnPathDynamicObstacle() override { SetState(STATE_READY_STANCE); }
    void OnFinishMovement(int32_t stamp) override;
    void Update() override;
    bool AllowFire(bool seen, float secondsSinceSeen) override;
    void Dump(DebugOverlay& overlay) const override;
    const Vec3* GetWatchPoint() const override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;

    bool SetState(int32_t state) override;
    void UpdateState() override;

    // The parts of the choice, for tests and the debug view.
    uint32_t GetSituationFlags();
    int32_t ChooseTransition();
    int32_t ChooseAction();
    bool CanEnterState(int32_t state);
    // Whether the state may be entered now, leaving out the draw of a
    // just-resumed fight.
    bool StateAllowed(int32_t state) const;
    bool CanCasualPause() const;
    float GetCasualPauseTime() const;
    // The seconds a timed state may last; 0 for one without a limit.
    float GetTimeLimit(int32_t state) const;
    const char* StateName(int32_t state) const override;
    static const char* SmartStateName(int32_t state);

    uint32_t GetFightFlags() const { return m_dwFlags; }
    float GetStanceToggleChance() const { return m_fStanceToggle; }
    uint32_t GetPreferredStance() const { return m_dwPreferredStance; }
    const Vec3& GetManoeuvrePoint() const { return m_vManoeuvre; }
    const AITimer& GetExitTimer(int32_t state) const { return m_aExitTimers[state]; }
    bool IsAllyInLine() const { return m_bAllyInLine; }

protected:
    bool IsSavedStateValid(int32_t state) const override { return state >= 0 && state < STATE_COUNT; }

private:
    // Where a manoeuvre's search leads: the found point, the move policy it
    // gives and the length of the step (short of 0.1: no room).
    struct ManoeuvreSearch {
        Vec3 point{0.0f, 0.0f, 0.0f};
        int32_t policy = 0;
        float offset = 0.0f;
    };

    uint32_t SwitchedStance(uint32_t stance) const;
    ManoeuvreSearch SearchManoeuvre(int32_t state);
    bool EnterManoeuvre(int32_t state);
    bool TestAllyInLine();
    bool PlayerAimsAtMe(uint32_t bits) const;
    bool SimpleFight() const;

    Vec3 m_vManoeuvre{0.0f, 0.0f, 0.0f};
    AITimer m_aExitTimers[STATE_COUNT];
    uint32_t m_dwFlags = 0;
    bool m_bAllyInLine = false;
    AITimer m_AllyCheckTimer;
    float m_fStanceToggle = 0.0f;
    uint32_t m_dwPreferredStance;
    // The search the transition choice made for the manoeuvre it enters.
    const ManoeuvreSearch* m_pFound = nullptr;
};

}  // namespace Vask
