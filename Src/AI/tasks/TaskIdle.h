#pragma once
// TASK_IDLE: what an NPC does when nothing else asks for it. It keeps the
// NPC at its spawn place and fills the time with small activities chosen at
// random: idle animations, smoking, short walks to nearby points, talks
// with other idle NPCs, a looping cascade of custom animations at the spawn
// place, and the walk back when the NPC has drifted away. It also gives the
// NPC's posture when its attention rises (crouching and looking around,
// kneeling, panicking) while no other task has taken over.
//
// The task is configured by the custom parameters of the NPC's idle job
// (ReadParams) and writes its whole working state into the AI save. Anchor
// visits run on the inherited action queue, which stays blocked in every
// other state.
#include "AI/framework/AITimer.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/tasks/ActionTask.h"
#include "AI/brain/Task.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIAnchorPoint;
class ConferenceLogic;
class ConferenceManager;
struct ConferenceSlot;
class CustomParams;
struct Waypoint;

// runtimeFlags.
constexpr uint32_t IDLE_RT_INVITED = 0x1;
constexpr uint32_t IDLE_RT_SPEAKER = 0x2;
constexpr uint32_t IDLE_RT_LEAVING = 0x4;
constexpr uint32_t IDLE_RT_PAUSING = 0x8;
constexpr uint32_t F_TELEPORTED = 0x10;
constexpr uint32_t IDLE_RT_JOB_SOUND = 0x20;
constexpr uint32_t IDLE_RT_FRESH_IDLE = 0x40;
constexpr uint32_t IDLE_RT_PANIC = 0x80;
constexpr uint32_t IDLE_RT_LONG_TALK = 0x100;
constexpr uint32_t IDLE_RT_ANSWER_PENDING = 0x200;
constexpr uint32_t IDLE_RT_CASCADE_FRESH = 0x400;
constexpr uint32_t IDLE_RT_PARTNER_LEFT = 0x1000000;

// voiceFlags.
constexpr uint32_t IDLE_VOICE_COMMON = 0x1;
constexpr uint32_t IDLE_VOICE_TALK = 0x2;
constexpr uint32_t IDLE_VOICE_COMMANDS = 0x4;
constexpr uint32_t IDLE_VOICE_RANDOM_COMMANDS = 0x8;
constexpr uint32_t IDLE_VOICE_NEAR_PLAYER = 0x10;
constexpr uint32_t IDLE_VOICE_ANCHORS = 0x20;

class TaskIdle : public ACTION_TASK, public ConferenceJob {
public:
    enum State : int32_t {
        STATE_IDLE = 0,
        STATE_IDLE_ANIMATION = 1,
        STATE_CHANGE_POSITION = 2,
        STATE_SMOKING = 3,
        STATE_CONFERENCE = 4,
        STATE_PREPARE_CONFERENCE = 5,
        STATE_RETURN_SPAWN_PLACE = 6,
        STATE_RESTORE_SPAWN_DIRECTION = 7,
        STATE_PLAY_CUSTOM_ANIMATION = 8,
        STATE_USE_ANCHOR = 9,
        STATE_TELEPORT_TO_SPAWN_PLACE = 10,
        STATE_OPEN_DOOR = 11,
        STATE_THINKING = 12,
        STATE_COUNT = 13,
    };
    static constexpr int32_t PHASES = 8;
    static constexpr int32_t ANCHORS = 16;
    static constexpr int32_t VOICE_COMMANDS = 4;
    static constexpr uint16_t SAVE_VERSION = 0x1008;

    TaskIdle(NPCBrain* brain, int32_t taskId, int32_t typeId);
    ~TaskIdle() override;

    static const char* StateName(int32_t state);

    // ---- task operations -------------------------------------------------
    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override
    {
        return ACTION_TASK::GetSize() + static_cast<int32_t>(sizeof(*this) - sizeof(ACTION_TASK));
    }
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnDie() override;
    void OnSeeEnemy() override;
    void OnMissedEnemy() override {}
    void OnPathDynamicObstacle() override;
    void OnRepath() override;
    bool OnDoor(void* door) override;
    void OnForgetActor(void* object) override;
    void OnAnchorPointReleased(void* anchorPoint) override;
    void OnMovementFailed() override;
    void Update() override;
    bool CanGoAside(void* actor) override;
    void OnChangedAttention() override;
    bool CanStart() override;
    bool IsStatic() const override;
    bool AllowsLookTasks() const override;
    bool ReadParams(const void* params) override;
    bool TaskCommand(const char* name, const char* first, const char* second) override;
    void Fail() override { SetState(STATE_IDLE); }
    // The end of an anchor visit: kind 1 (the queue ran out) in
    // STATE_USE_ANCHOR, value 1 when its last action did not fail.
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t reserved) override;

    // ---- the state machine -----------------------------------------------
    void SetState(int32_t state);
    int32_t ChooseNextState();
    void ReturnToWaypoint();
    // What a pause and a stop both do: the NPC stands, ends its smoke, leaves
    // its seat and wakes, its timers stop, and it goes back to its waypoint.
    void StandDown();

    // ---- the condition tests ---------------------------------------------
    bool CanPlayCustomAnimation() const;
    bool UseOldRandomAnchorPoint() const;
    bool CanUseAnchor() const;
    bool CanRestoreSpawnDirection() const;
    bool CanReturnSpawnPlace() const;
    bool CanConference(bool onlyFromIdle) const;
    bool CanSmoke() const;
    bool CanDoIdleAnimation() const;
    bool CanChangePosition() const;
    bool CanTeleportSpawnPlace() const;

    // ---- anchors -----------------------------------------------------------
    // The anchor to visit next: from the queue, the remembered one, or a
    // draw among the usable anchors around the spawn place; null for none.
    AIAnchorPoint* ChooseAnchor();
    // With the anchor queue in use, on to its next anchor (wrapping).
    void AdvanceAnchorQueue();
    // While the action queue has an action to play and is not blocked.
    bool QueueRuns() const { return IsScheduleRunning(); }

    // ---- conversations ---------------------------------------------------
    int32_t FindConversation();
    bool CanJoinConversation(const ConferenceSlot* slot) const;
    void JoinConversation(ConferenceSlot* slot);
    void LeaveConversation(ConferenceSlot* slot);
    bool InConversation() const;
    bool UpdateConversation();
    bool ChooseSpeaker(bool checkTopics);
    TaskIdle* FindSpeaker() const;
    uint32_t MemberMask() const;
    uint32_t ConversationHistory() const;
    bool PlayLine(int32_t node);
    bool EndLine();
    int32_t AnswerLine(int32_t node, bool waiting);
    void AskListeners(int32_t node, float chance, bool waiting);

    // ---- cascade, smoking and voices ---------------------------------------
    void NextPhase();
    void NotifyAnimationStart(const char* name, int32_t phase);
    void PlayJobSound(bool on);
    void UpdateIdleVoice();
    void UpdateVoiceCommands(bool forced);
    int32_t ChooseVoiceCommand();
    void PlayVoiceCommand(int32_t index);
    void NotifyPartner();
    void CheckPartner();

    // The idle task on top of the brain's stack; null for none.
    static TaskIdle* OnTopOf(const AIActor* brain);

    // ---- what the conference manager, the runs and the tests read ----------
    int32_t GetState() const { return m_iState; }
    uint32_t GetJobFlags() const override { return m_dwJobFlags; }
    uint32_t GetRuntimeFlags() const { return m_dwRuntimeFlags; }
    uint32_t GetVoiceFlags() const { return m_dwVoiceFlags; }
    const Vec3& GetSpawnPosition() const override { return m_vSpawnPosition; }
    const Vec3& GetSpawnDirection() const override { return m_vSpawnDirection; }
    const Vec3& GetSpeakPoint() const { return m_vSpeakPoint; }
    ConferenceLogic* GetConferenceLogic() const override { return m_pConferenceLogic; }
    bool IsConferring() const override { return m_iState == STATE_CONFERENCE || m_iState == STATE_PREPARE_CONFERENCE; }
    ConferenceSlot* GetConferenceSlot() const { return m_pConferenceSlot; }
    int32_t GetReplicIndex() const { return m_iReplicIndex; }
    bool IsSpeakingLine() const { return m_ReplicTimer.IsRunning(); }
    int32_t GetCurrentPhase() const { return m_iCurrentPhase; }
    int32_t GetPhaseCount() const { return m_iPhaseCount; }
    const String& GetPhaseName(int32_t i) const { return m_asPhaseNames[i]; }
    float GetPhaseTime(int32_t i) const { return m_afPhaseTimes[i]; }
    int32_t GetPhaseSound(int32_t i) const { return m_aiPhaseSounds[i]; }
    int32_t GetHistoryCount() const { return m_iHistoryCount; }
    float GetReturnLimit() const { return m_fReturnLimit; }
    float GetReturnNoise() const { return m_fReturnNoise; }
    float GetPatrolPointInterval(int32_t level) const { return m_afPatrolPointInterval[level]; }
    float GetPatrolPointRadius() const { return m_fPatrolPointRadius; }
    float GetFindAnchorRadius() const { return m_fFindAnchorRadius; }
    float GetIdleSoundInterval() const { return m_fIdleSoundInterval; }
    float GetStateDuration() const { return m_fStateDuration; }
    int32_t GetVoiceCommandCount() const { return m_iVoiceCommandCount; }
    const String& GetVoiceCommand(int32_t i) const { return m_asVoiceCommands[i]; }
    int32_t GetVoiceCommandIndex() const { return m_iVoiceCommandIndex; }
    int32_t GetVoiceHandle() const { return m_iVoiceHandle; }
    AIActor* GetConnectedActor() const { return m_pConnectedActor; }
    Waypoint* GetReturnWaypoint() const { return m_pReturnWaypoint; }
    const String& GetSoundName() const { return m_sSoundName; }
    int32_t GetStartRoom() const { return m_iStartRoom; }
    AIAnchorPoint* GetCurrentAnchor() const { return static_cast<AIAnchorPoint*>(m_pCurrentAnchor); }
    AIAnchorPoint* GetLastAnchor() const { return static_cast<AIAnchorPoint*>(m_pLastAnchor); }
    AIAnchorPoint* GetRememberedAnchor() const { return static_cast<AIAnchorPoint*>(m_pRememberedAnchor); }
    int32_t GetAnchorCount() const { return m_uAnchorCount; }
    int32_t GetAnchorIterator() const { return m_uAnchorIterator; }
    AIAnchorPoint* GetQueuedAnchor(int32_t i) const
    {
        return i >= 0 && i < m_uAnchorCount ? static_cast<AIAnchorPoint*>(m_apAnchorQueue[i]) : nullptr;
    }
    uint32_t GetConferenceHistory() const { return m_dwConferenceHistory; }
    void SetConferenceHistory(uint32_t history) { m_dwConferenceHistory = history; }
    void SetRuntimeFlags(uint32_t bits, bool on)
    {
        m_dwRuntimeFlags = on ? (m_dwRuntimeFlags | bits) : (m_dwRuntimeFlags & ~bits);
    }
    void SetDoor(void* door) { m_pDoor = door; }
    void* GetDoor() const { return m_pDoor; }
    void SetVoiceHandle(int32_t handle) { m_iVoiceHandle = handle; }

private:
    // The idle record's archive: after the action task's record for a
    // writer; for a reader also after an older save's task block alone.
    bool OpenIdleRecord(ArchiveStream& stream, Archive& archive);

    // Entry of STATE_IDLE and of STATE_CHANGE_POSITION.
    void EnterIdlePosture();
    void EnterPatrolPoint();
    void EnterCascade();
    void UpdateState();
    void UpdateCascade();
    void UpdateSmoking();
    void HeadStep();
    void StandUpright();
    void StopIdleAnimation();
    void RequestStandKind();
    void LeaveHeldSlot();
    void StopTaskVoice();
    bool Relaxed() const;
    bool Alarmed() const;
    bool Guarded() const;
    bool CustomAnimationBusy() const;
    bool WeaponInHands() const;
    bool FacingSpawnDirection() const;
    bool PanicAtIdle() const;
    float DistanceToSpawn() const;
    Vec3 Facing() const;
    ConferenceManager* Conferences() const;
    TaskIdle* PartnerTask() const;
    void ReadCascade(const CustomParams& params);
    void ReadConferenceLogic(const CustomParams& params);
    void ReadAnchorQueue(const CustomParams& params);
    void EnterUseAnchor();
    void StartPhase(int32_t phase);

    // Fields, in the order of the saved record.
    Vec3 m_vSpeakPoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vSpawnPosition{0.0f, 0.0f, 0.0f};
    Vec3 m_vSpawnDirection{0.0f, 0.0f, 1.0f};
    int32_t m_iState = -1;
    AITimer m_DecisionTimer;
    AITimer m_SmokeGestureTimer;
    AITimer m_SmokeStartTimer;
    AITimer m_ConferenceCooldown;
    AITimer m_ConferenceSearchTimer;
    float m_fStateDuration = 0.0f;
    ConferenceSlot* m_pConferenceSlot = nullptr;
    int8_t m_iReservedByte = 0;
    uint32_t m_dwRuntimeFlags = 0;
    uint32_t m_dwJobFlags = 0xC10F;
    int32_t m_iStartRoom = -1;
    int32_t m_iReservedInt = -1;
    int32_t m_iReplicIndex = 0;
    float m_fReplicDuration = 0.0f;
    AITimer m_ReservedReplicTimer;
    AITimer m_ReplicTimer;
    AITimer m_ReplicWaitTimer;
    AITimer m_SmokeCooldown;
    AITimer m_PatrolPointCooldown;
    AITimer m_IdleAnimationCooldown;
    AITimer m_UseAnchorCooldown;
    AITimer m_AnchorPathCooldown;
    AITimer m_ReturnCooldown;
    AITimer m_ThinkingTimer;
    AITimer m_ReservedThinkingTimer;
    String m_asPhaseNames[PHASES];
    float m_afPhaseTimes[PHASES] = {};
    int32_t m_aiPhaseSounds[PHASES] = {};
    int32_t m_aiPhaseHistory[PHASES] = {};
    int32_t m_iHistoryCount = 0;
    int32_t m_iPhaseCount = 0;
    AITimer m_ReservedPhaseTimer;
    float m_fReturnNoise = 20.0f;
    int32_t m_iCurrentPhase = 0;
    AITimer m_PhaseTimer;
    float m_fReturnLimit = 150.0f;
    float m_fSmokeInterval = 60.0f;
    float m_fIdleAnimationInterval = 15.0f;
    float m_fConferenceInterval = 60.0f;
    float m_afPatrolPointInterval[3] = {10.0f, 5.0f, 2.5f};
    float m_fPatrolPointRadius = 150.0f;
    float m_fPatrolPointBestStep = 100.0f;
    float m_fUseAnchorInterval = 20.0f;
    float m_fFindAnchorRadius = 300.0f;
    Waypoint* m_pReturnWaypoint = nullptr;
    ConferenceLogic* m_pConferenceLogic = nullptr;
    AIActor* m_pConnectedActor = nullptr;
    void* m_pCurrentAnchor = nullptr;
    void* m_pLastAnchor = nullptr;
    uint8_t m_uAnchorIterator = 0;
    uint8_t m_uAnchorCount = 0;
    void* m_apAnchorQueue[ANCHORS] = {};
    String m_sSoundName;
    float m_fAlarmDelayNoise = 0.0f;
    Vec3 m_vDoorPoint{0.0f, 0.0f, 0.0f};
    void* m_pDoor = nullptr;
    float m_fIdleSoundInterval = 6.0f;
    AIDurationTimer m_IdleSoundTimer;
    float m_fIdleSoundProbability = 0.4f;
    uint32_t m_dwVoiceFlags = IDLE_VOICE_COMMON | IDLE_VOICE_TALK;
    String m_asVoiceCommands[VOICE_COMMANDS];
    int32_t m_iVoiceCommandCount = 0;
    uint32_t m_dwVoiceCommandsUsed = 0;
    int32_t m_iVoiceCommandIndex = 255;
    AITimer m_ReservedVoiceTimer;
    int32_t m_iVoiceHandle = -1;
    AITimer m_LookAroundTimer;
    uint32_t m_dwConferenceHistory = 0;
    AIDurationTimer m_LockTimer;
    void* m_pRememberedAnchor = nullptr;
};

}  // namespace Vask
