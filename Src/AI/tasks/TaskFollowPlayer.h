#pragma once
// TASK_FOLLOW_PLAYER: an armed NPC closes in on a player whose position it
// knows. It runs to a firing spot near the player while shooting, pauses
// to kneel or crouch at intervals when it carries a rifle or a pistol, takes
// a firing position or throws a grenade when it can, and shoots from where
// it stands when no spot can be reached.
#include "AI/tasks/TaskCombat.h"

#include <cstdint>

namespace Vask {

class TaskFollowPlayer : public TaskCombat {
public:
    enum State : int32_t {
        STATE_IDLE = 7,
        STATE_FOLLOW = 8,
        STATE_ONLY_FIRE = 9,
        STATE_WAIT = 10,
    };
    static constexpr uint16_t SAVE_VERSION = 4096;
    static constexpr uint32_t WAIT_PAUSES = 0x1;
    static constexpr uint32_t WAIT_KNEELS = 0x2;

    TaskFollowPlayer(NPCBrain* brain, int32_t taskId, int32_t typeId);

    void Start() override;
    void Resume() override { SetState(STATE_IDLE); }
    void Pause() override;
    void Stop() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnMoveNotice() override { SetState(STATE_WAIT); }
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;
    void Dump(DebugOverlay& overlay) const override;

    bool SetState(int32_t state) override;
    int32_t ChooseState();
    // The spot near the player the NPC runs to; false when there is none.
    bool FindFollowPoint(Vec3* out);
    const char* StateName(int32_t state) const override;
    static const char* FollowStateName(int32_t state);

    const Vec3& GetTarget() const { return m_vTarget; }
    const Vec3& GetFollowPoint() const { return m_vFollowPoint; }
    uint32_t GetWaitFlags() const { return m_dwWaitFlags; }
    float GetWaitDuration() const { return m_fWaitDuration; }
    float GetWaitInterval() const { return m_fWaitInterval; }

protected:
    bool IsSavedStateValid(int32_t state) const override { return state >= -1 && state <= STATE_WAIT; }

private:
    void StandIdle();

    AITimer m_ChoiceTimer;
    Vec3 m_vTarget{0.0f, 0.0f, 0.0f};
    AITimer m_WaitIntervalTimer;
    float m_fWaitDuration = 0.0f;
    float m_fWaitInterval = 0.0f;
    uint32_t m_dwWaitFlags = 0;
    AITimer m_HoldTimer;
    AITimer m_FollowGrenadeTimer;
    Vec3 m_vFollowPoint{0.0f, 0.0f, 0.0f};
};

}  // namespace Vask
