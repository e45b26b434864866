/*
 * Declares the follow task's states, option flags and tunable values. Setup, ReadParams or
 * Serialize fill them, Start enters the first state, and Update keeps choosing from then on. The
 * movement callbacks enter states directly instead of waiting for the next check. The target and
 * the actor to notify are plain pointers that OnForgetActor clears, so whoever removes an actor
 * must report it there.
 */
#pragma once
// TASK_FOLLOW_ACTOR: an NPC follows another actor (a commander, an escort,
// the player) at an offset in that actor's frame, walking or running with
// it, fetching it by a path when the straight way is blocked, standing idle
// beside it while paused.
#include "AI/body/NPCPolicy.h"
#include "AI/brain/Task.h"
#include "Core/String.h"

namespace Vask {

class AIActor;
class NPCCharacter;

class TaskFollowActor : public Task {
public:
    // The values are saved in archives, index the name table and are compared as a range in
    // Update, so existing numbers must not move.
    enum State : int32_t {
        STATE_IDLE = 0,
        STATE_FOLLOW_ACTOR = 1,
        STATE_ARRIVE_ACTOR = 2,
        STATE_WAIT = 3,
        STATE_STAND_IDLE = 4,
        STATE_WAIT_THINK = 5,
    };
    static constexpr int32_t STATE_COUNT = 6;

    // Option bits kept in m_dwFlags, which is saved whole; changing a bit's value would change the
    // meaning of older archives.
    static constexpr uint32_t F_PARENT_POLICY = 0x1;
    static constexpr uint32_t F_DISTANCE_RUN = 0x2;
    static constexpr uint32_t F_IDLE_POLICY = 0x4;
    static constexpr uint32_t F_PAUSED = 0x8;
    static constexpr uint32_t F_CRITIC_PATH = 0x10;
    static constexpr uint32_t F_WATCH_COMMANDER = 0x20;
    static constexpr uint32_t F_TURN_COMMANDER = 0x40;
    static constexpr uint32_t F_RAISED_WEAPON = 0x80;
    static constexpr uint32_t F_WAIT_LIMIT = 0x100;
    static constexpr uint32_t F_KNEEL = 0x200;

    static constexpr int32_t ACTOR_MESSAGE_PAUSE = 0;
    static constexpr int32_t ACTOR_MESSAGE_RESUME = 1;
    static constexpr uint32_t FOLLOW_WAIT_EVENT = 0xAE000011u;
    static constexpr int32_t TASK_VALUE_TARGET = 128;

    TaskFollowActor(NPCBrain* brain, int32_t taskId, int32_t typeId);

    // The followed actor's character and the offset in its frame.
    virtual bool Setup(NPCCharacter* target, float x, float y, float z);
    virtual void EnablePause(bool on);
    // True from the moment the flag is set, and still true after it is cleared until the next
    // check leaves the stand-idle state.
    bool IsPaused() const { return m_iState == STATE_STAND_IDLE || (m_dwFlags & F_PAUSED); }

    void Start() override;
    void Pause() override;
    // Starts again from idle, so the distance is judged afresh at the next check.
    void Resume() override { EnterState(STATE_IDLE); }
    void Stop() override;
    void Update() override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t) override { EnterState(STATE_IDLE); }
    // Requests a new path to where the target is now, or waits if no point near it can be reached.
    void OnPathBlocked() override { EnterState(STATE_ARRIVE_ACTOR); }
    void OnPathDynamicObstacle() override;
    void OnForgetActor(void* object) override;
    bool CanGoAside(void* actor) override;
    void OnChangedAttention() override;
    bool ReadParams(const void* params) override;
    bool GetTaskValue(int32_t* out, int32_t key) override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;
    void Dump(DebugOverlay& overlay) const override;

    int32_t GetState() const { return m_iState; }
    static const char* StateName(int32_t state);
    uint32_t GetFlags() const { return m_dwFlags; }
    NPCCharacter* GetTarget() const { return m_pTarget; }
    const NPCCharacter* GetFollowedCharacter() const override { return m_pTarget; }
    AIActor* GetNotifyActor() const { return m_pNotifyActor; }
    uint32_t GetMovePolicy() const { return m_dwMovePolicy; }
    const Vec3& GetOffset() const { return m_vOffset; }
    float GetCriticPathDistance() const { return m_fCriticPathDistance; }
    float GetWaitLimit() const { return m_fWaitLimit; }
    const String& GetThinkAnimation() const { return m_sThinkAnimation; }
    // The state the check would choose now.
    int32_t ChooseState() const;
    // Distance to the target: flat under 30 units of height, else 3-D.
    float TargetDistance() const;

private:
    bool EnterState(int32_t state);
    void ApplyGait();
    uint32_t HeadPolicy() const;
    bool TargetIsPlayer() const;
    bool StraightWayClear() const;
    NPCBrain* TargetBrain() const;
    void StandStill(uint32_t body);

    uint32_t m_dwFlags = 0;
    AITimer m_CheckTimer;
    // -1 means not yet started; ChooseState returns it unchanged.
    int32_t m_iState = -1;
    // Its length, 20 by default, is also the unit for every distance limit in ChooseState.
    Vec3 m_vOffset{0.0f, 0.0f, -20.0f};
    NPCCharacter* m_pTarget = nullptr;
    uint32_t m_dwMovePolicy = MOVE_POLICY_WALK;
    AIActor* m_pNotifyActor = nullptr;
    // Read only when F_CRITIC_PATH is set, which ReadParams does for values above 0.
    float m_fCriticPathDistance = 0.0f;
    String m_sThinkAnimation;
    float m_fWaitLimit = 0.0f;
    float m_fCheckDistanceCoeff = 1.0f;
    // Runs across several thinking waits; see STATE_WAIT_THINK in EnterState.
    AITimer m_WaitTimer;
};

}  // namespace Vask
