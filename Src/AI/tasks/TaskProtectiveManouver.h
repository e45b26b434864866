#pragma once
// TASK_PROTECTIVE_MANOEUVRE: an NPC gets out of harm's way (a grenade, a
// knife, gunfire, the player's vehicle) or, after the player hit it, first
// stands a moment; then it looks towards the danger. An NPC a honking
// vehicle passes plays one of two pass-over animations. An armed NPC that
// has the player in sight and in range breaks off early, so that the brain
// can choose a fight.
#include "AI/brain/BrainTaskSchedule.h"
#include "AI/brain/Task.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class AIPlayerModel;

// The danger info of the manoeuvre.
constexpr uint32_t PROTECT_PLAYER_IN_VEHICLE = 0x1;
constexpr uint32_t PROTECT_GRENADE_OR_KNIFE = 0x2;
constexpr uint32_t PROTECT_GUNFIRE = 0x4;
constexpr uint32_t PROTECT_HIT_BY_PLAYER = 0x10;
constexpr uint32_t PROTECT_HORN = 0x20;
// The task flag that keeps the brain's vehicle reaction off the NPC.
constexpr int32_t TASK_FLAG_PROTECTIVE = 0x40;

class TaskProtectiveManouver : public Task {
public:
    enum State : int32_t {
        STATE_RUN_AWAY = 0,
        STATE_LOOK_AROUND = 1,
        STATE_WAIT_HORN = 2,
        STATE_CASUAL_PAUSE = 3,
    };
    static constexpr uint16_t SAVE_VERSION = 0x1001;

    TaskProtectiveManouver(NPCBrain* brain, int32_t taskId, int32_t typeId);

    void Start() override;
    void Pause() override { StandStill(); }
    void Stop() override { StandStill(); }
    void Resume() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnPathDynamicObstacle() override { FinishWith(FINISH_FAILED); }
    void OnMovementFailed() override { FinishWith(FINISH_FAILED); }
    void Update() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;

    // The danger flags as the NPC's memory and the player model hold them now.
    uint32_t ComputeDangerInfo() const;
    void SetState(int32_t state);
    static const char* StateName(int32_t state);
    void Dump(DebugOverlay& overlay) const override;
    int32_t GetState() const { return m_iState; }
    uint32_t GetDangerInfo() const { return m_dwDanger; }
    int32_t GetHornReaction() const { return m_iHornReaction; }
    float GetHornDelay() const { return m_fHornDelay; }
    float GetCasualPause() const { return m_fCasualPause; }
    const Vec3& GetEscapePoint() const { return m_vEscape; }

private:
    void StandStill();
    bool ShouldBreakOff() const;
    AIPlayerModel* Player() const;
    void Policy(uint32_t code);

    AITimer m_LookTimer;
    uint32_t m_dwDanger = 0;
    AITimer m_PauseTimer;
    float m_fCasualPause = 0.0f;
    int32_t m_iState = -1;
    String m_sPassOver1;
    String m_sPassOver2;
    int32_t m_iHornReaction = -1;
    float m_fHornDelay = 2.0f;
    Vec3 m_vEscape{0.0f, 0.0f, 0.0f};
};

}  // namespace Vask
