#pragma once
// The brain of one non-player character: the top layer of the NPC object,
// on the NPC layer and the body, so that one object is at once the body
// that carries out policies and actions and the mind that notices, judges
// and decides. It owns the NPC's knowledge of the enemy, its eye, its threat
// channels and its firing range, and holds parts of its own, each reached
// through an accessor: its task schedule (BrainTaskSchedule: pushing,
// starting and ending tasks with the cover rule, the limits on task
// counts), what the senses told it since its last tick (PerceptionQueue)
// and what it makes of it (NPCReactions), what its senses left
// (SenseMemory), what it attends to (NPCAttention), how far it sees
// (NPCSight), how it sees through the player's disguise (NPCDecamouflage),
// the dangers and bodies it met (BodyMemory) and what it does about them
// (NPCBodyWatch), its alarm duty (NPCAlarm), its guard duty (NPCGuard), the
// formation behind it (NPCFormation), the answers to its path requests
// (PathAnswerRing), its voice (NPCVoice) and its report (NPCReport). The
// AI manager creates it for an NPC actor, steps it every frame and hands it
// events; each frame the brain keeps its knowledge up to date, lets the
// decision graph pick the next task at most ten times a second and lets the
// top task run one step.
//
// The brain's own services to the tasks: the path answers (one per tick, to
// the task that asked), the movement events of the body, and putting the
// NPC to sleep and waking it.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIShared.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/AITimer.h"
#include "AI/brain/BodyMemory.h"
#include "AI/brain/BrainTaskSchedule.h"
#include "AI/disguise/CamouflageAnalyzer.h"
#include "AI/brain/EnemyInformation.h"
#include "AI/tactics/TacticalService.h"
#include "AI/body/FireControl.h"
#include "AI/brain/LogicFSM.h"
#include "AI/body/NPC.h"
#include "AI/brain/NPCAlarm.h"
#include "AI/brain/NPCAttention.h"
#include "AI/brain/NPCBodyWatch.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/brain/NPCDecamouflage.h"
#include "AI/brain/NPCFormation.h"
#include "AI/brain/NPCGuard.h"
#include "AI/brain/NPCReactions.h"
#include "AI/brain/NPCReport.h"
#include "AI/brain/NPCSight.h"
#include "AI/body/NPCEye.h"
#include "AI/brain/NPCScriptState.h"
#include "AI/brain/NPCVoice.h"
#include "AI/brain/PathAnswerRing.h"
#include "AI/navigation/PathManager.h"
#include "AI/brain/PerceptionQueue.h"
#include "AI/brain/SenseMemory.h"
#include "AI/brain/ThreatChannels.h"
#include "AI/brain/VisionField.h"
#include "Core/Containers.h"
#include "Core/EventListener.h"
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AIMemory;
class BaseCombatActor;
class DebugOverlay;
class ConferenceLogic;
class CustomParams;
class Task;
struct VoiceTemplate;

// brainFlags besides the AIActor's.
constexpr uint32_t F_TELEPATHIC_ALERT = 0x1;
constexpr uint32_t F_CALL_GLOBAL_ALERT = 0x2;
constexpr uint32_t BRAIN_NOTIFY_TACTICS = 0x8;
constexpr uint32_t F_ENABLE_ALWAYS = 0x10;
constexpr uint32_t BRAIN_GUARD_ON_STRANGE_SOUND = 0x40;
constexpr uint32_t BRAIN_DONT_GUARD_AT_INDOOR = 0x80;
constexpr uint32_t BRAIN_TOP_CALLS_ALERT = 0x100;
constexpr uint32_t BRAIN_TOP_INVESTIGATES_BODY = 0x200;
constexpr uint32_t BRAIN_NO_MOVE_ON_WHISTLE = 0x400;
constexpr uint32_t BRAIN_DONT_RELAX_AFTER_ALERT = 0x800;
constexpr uint32_t F_ACCIDENT_BODY = 0x4000;
constexpr uint32_t F_CAN_GO_ASIDE = 0x8000;
constexpr uint32_t BRAIN_ALERT_DECAMOUFLAGE = 0x10000;
constexpr uint32_t BRAIN_DECAMOUFLAGE_RADIUS = 0x20000;
constexpr uint32_t F_KNOW_ENEMY_POSITION_ALWAYS = 0x40000;
constexpr uint32_t BRAIN_GUARD_OUTDOOR_ZONE = 0x200000;
constexpr uint32_t BRAIN_ALERT_RAISED = 0x10000000;
constexpr uint32_t BRAIN_PLAYER_IN_GUARD_AREA = 0x2000;
constexpr uint32_t F_IGNORE_BODY = 0x400000;
constexpr uint32_t BRAIN_NEAR_PLAYER = 0x800000;

// modeFlags.
constexpr uint32_t MODE_CUSTOM_GUARD_BOX = 0x1;
constexpr uint32_t MODE_CAN_LOOK_PLAYER = 0x2;
constexpr uint32_t MODE_SUBORDINATE = 0x4;
constexpr uint32_t MODE_IGNORE_ACCIDENT_BODIES = 0x40;
constexpr uint32_t MODE_FORBID_PARTIAL_SEE_ATTENTION = 0x80;
constexpr uint32_t MODE_FORBID_STONE_ATTENTION = 0x100;

constexpr uint32_t F_GUARDER_MOOD = 0x100000;
constexpr uint32_t MODE_SURRENDER = 0x10;
constexpr uint32_t MODE_NOTIFY_ATTENTION_CHANGE = 0x200;
constexpr uint32_t MODE_NO_STONE_REACTION = 0x4000;

// Hearing flags of the held sound.
constexpr uint32_t HEARD_SOUND = 0x1;
constexpr uint32_t HEARD_COMBAT = 0x2;
constexpr uint32_t HEARD_RAY_FREE = 0x4;
constexpr uint32_t HEARD_SOURCE_SEEN = 0x8;
constexpr uint32_t HEARD_PLAYER_MOVEMENT = 0x10;
constexpr uint32_t HEARD_VEHICLE = 0x20;
constexpr uint32_t HEARD_NO_WONDER = 0x40;
constexpr uint32_t HEARD_HIGH_PRIORITY = 0x80;

constexpr float BRAIN_THINK_INTERVAL = 0.1f;
constexpr float BRAIN_FIRING_RANGE_INTERVAL = 0.05f;

class NPCBrain : public NPC, public AIActor, public AIEntity, public EventListener, public PathReceiver {
    // Its parts work on its state.
    friend class BrainTaskSchedule;
    friend class NPCAlarm;
    friend class NPCAttention;
    friend class NPCBodyWatch;
    friend class NPCDecamouflage;
    friend class NPCFormation;
    friend class NPCReactions;
    friend class NPCReport;
    friend class NPCSight;

public:
    // The character is the body's view of the game actor (not owned); the
    // actor may be null (a character of the scenario runner).
    NPCBrain(NPCCharacter* character, BaseCombatActor* actor, const char* name);
    ~NPCBrain() override;

    // ---- initialisation --------------------------------------------------
    // Binds the manager, the body and the parts, then reads the actor's
    // custom parameters (null: the actor has none). False when the body
    // cannot be initialised.
    using NPC::Init;
    bool Init(AIManager* manager, const CustomParams* params);
    // The brain keeps the character it was made with.
    void AdoptCharacter(std::unique_ptr<NPCCharacter> character) { m_pOwnedCharacter = std::move(character); }

    // ---- the frame (AIActor) ---------------------------------------------
    void PreUpdate() override;
    void Tick() override;
    void BodyUpdate() override;
    void UpdateDecamouflageValue() override { m_Decamouflage.UpdateValue(); }
    void RestoreAfterLoad() override {}
    void OnDeath(int32_t kind) override;

    // ---- naming and state ------------------------------------------------
    const char* GetName() const override { return m_sName.c_str(); }
    bool IsValid() const override { return true; }
    bool IsDisabled() const override { return IsEntityDisabled(); }
    Vec3 GetPosition() const override { return BaseNPC::GetPosition(); }
    bool WasDrawnThisFrame() const override;
    int32_t GetStoreSize() const override;
    AIManager* GetManager() const override { return AIEntity::m_pManager; }
    BaseEntity* GetGameEntity() const override;
    AIMemory* GetMemory() override { return m_pMemory.get(); }
    NPCEye* GetEye() override { return m_pEye.get(); }
    uint32_t GetModeFlags() const override { return m_dwModeFlags; }
    const AIActorProperties* GetProperties() const override { return m_pProperties; }
    const AIActorProperties* GetActorProperties() const override { return m_pProperties; }
    uint32_t GetSecondStateFlags() const override { return m_dwModeFlags; }
    float GetHeading() const override;
    bool KnowsPlayer() const override { return m_EnemyInfo.KnowPlayer(); }
    bool GetBelievedPlayer(BelievedPlayer& out) const override
    {
        out = {m_EnemyInfo.GetLastPosition(), m_EnemyInfo.GetLastVelocity(), &m_EnemyInfo.GetKnowTimer()};
        return true;
    }
    NPCCharacter* GetNPCCharacter() const override { return GetCharacter(); }
    Vec3 GetFacingDirection() const override { return GetFacing(); }
    uint32_t GetKnowledgeFlags() const override { return m_EnemyInfo.GetFlags(); }
    // What its eye makes of the player this tick: 0x8 in its field of
    // vision, 0x10 where he is known.
    uint32_t GetPerceptionFlags() const override { return m_EnemyInfo.GetFlags(); }
    bool SeesPlayer() const override { return (m_EnemyInfo.GetFlags() & EI_SEE) != 0; }
    bool KnowsPlayerPosition() const override { return (m_EnemyInfo.GetFlags() & EI_KNOW_POSITION) != 0; }
    // It has lost sight of the player (told of it by another or not).
    bool MissedPlayer() const override { return (m_EnemyInfo.GetFlags() & EI_MISSED) != 0; }
    // A weapon in its hands or in either of its weapon slots.
    bool HasWeapon() const override { return TestState(TEST_ARMED); }
    // The first of its threat channels: its eye's.
    float GetFirstThreat() const override { return m_pThreats ? m_pThreats->GetValue(THREAT_VISION) : 0.0f; }
    // Alarmed while it has a reason to hold the level alarmed.
    bool IsAlarmed() const override
    {
        int32_t reason = 0;
        return m_Alarm.GetAlertReason(&reason);
    }
    // The number it speaks with: drawn once, when the brain is made.
    int32_t GetVoiceNumber() const override { return m_uRandomByte; }
    int32_t GetTeamId() const override { return 0; }
    int32_t GetAlertGroup() const override { return m_iAlertGroup; }
    // The actor's type: civilian 0, soldier 1, officer 2, major 3 (the low
    // half of its kind word, whatever clothes or the script made it).
    int32_t GetActorKind() const override;
    // The group bit of its property template ("Mask") and the template's
    // flags; without a template the soldier's group and no flag.
    uint32_t GetMaskWord() const override { return m_pProperties ? m_pProperties->mask : 1u; }
    uint32_t GetPropertyFlags() const override { return m_pProperties ? m_pProperties->flags : 0u; }
    bool IsVoiceGuard() const override { return m_pProperties && m_pProperties->Has(AP_VOICE_GUARD); }
    // The others of its tactical neighbours, each once, in their order.
    int32_t GetTacticalMates(AIActor** out, int32_t max) const override;
    int32_t GetMood() const override;
    int32_t GetAttentionState() const override { return BaseNPC::GetAttention(); }
    bool HasSurrendered() const override { return (m_dwModeFlags & MODE_SURRENDER) != 0; }
    bool IsCallingAlert() const override;
    void AddPerception(const PerceptionEvent& event) override;
    // The events queued for the next tick, oldest first.
    const GrowArray<PerceptionEvent>& GetQueuedPerceptions() const { return m_Perception.GetEvents(); }
    void QueueAIMessage(int32_t type, const AIMessage& message) override;
    int32_t GetRoomId() const override { return GetCharacter() ? GetCharacter()->GetVisArea() : -1; }
    int32_t GetTargetRoom() const override;
    int32_t FindAnimation(const char* name) const override
    {
        return GetCharacter() ? GetCharacter()->FindAnimation(name) : -1;
    }
    // What an anchor asks of the body: to stand plainly, and to play the
    // idle animation.
    void RequestStand() override
    {
        SetActionKind(ACTION_KIND_STAND);
        SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
        SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    }
    void StartIdleEvent() override { StartEvent(EVENT_IDLE_ANIMATION); }
    // Script and animation anchors take an NPC whose idle anchor group is
    // their point's group.
    uint32_t GetCurrentAnchorId() const override { return static_cast<uint32_t>(m_iIdleAnchorGroup); }
    // The destination the manager slides the body to: for the AI the NPC
    // stands there at once (null: where its body is).
    void SetClaim(const Vec3* point) override { SetPositionOverride(point); }
    Vec3 GetEyePosition() const override;
    // Its eye sees the point no farther than the range: within its cone
    // and along a free line.
    bool CanSeePoint(const Vec3& point, float range) const override;
    // Asks the voice system for the voice (the last asked is kept for the
    // runs' lines); the handle, or -1.
    int32_t PlayVoice(int32_t voice) override { return m_Voice.Play(voice, nullptr, nullptr, false); }
    void ForgetObject(void* object, uint32_t code) override;
    void DescribeFrame(char* line, int32_t size) const override;
    // Its line of the AI function log and its debug page.
    const NPCReport& Report() const { return m_Report; }
    // The brain's block, the AIEntity's record and the brain's state in the
    // AI's save, written or read as the archive goes; and the condition word.
    using NPC::Serialize;
    bool Serialize(Archive& archive) override;
    bool SerializeState(Archive& archive) override { return Serialize(archive); }
    void UpdateState() override;

    // ---- tasks: creation and push ----------------------------------------
    bool HasTasks() const override { return !m_Tasks.IsEmpty() || m_Tasks.GetQueuedCount() > 0; }
    void AssignDefaultJob() override { RunIdleTask(nullptr); }
    int32_t GetCurrentTaskType() const override { return m_Tasks.GetTopType(); }
    // The task of the type the brain runs (its schedule makes its tasks
    // here, on a load too); null when the type has no class.
    virtual Task* CreateTaskOfType(int32_t type, int32_t id);
    bool RunIdleTask(CustomParams* params) override;
    bool RunGuardPointTask(CustomParams* params) override;
    bool RunPatrolTask(const char* path, AIActor* leader, bool formation, int32_t pathId,
                       CustomParams* params) override;
    // The job file as a script task of the variant (0 default, 1 neutral)
    // with its parameters (null: none); false when the job did not load.
    bool RunScriptTask(const char* file, int32_t variant, const CustomParams* params) override;
    bool RunMovePathTask(const Vec3& target);
    // The go-aside the manager asks for when another actor bumps this one.
    bool CanGoAside(AIActor* other) const override;
    void RunGoAsideTask(AIActor* other) override;

    // ---- ending and messages ---------------------------------------------
    void SendActorMessage(int32_t a, int32_t b, int32_t c, int32_t d);
    Vec3 GetWatchPoint() const;
    // The conversation logic the NPC's idle job talks by; null for none.
    ConferenceLogic* GetConversationLogic() const override { return m_pConversationLogic; }
    const ConferenceJob* GetConferenceJob() const override;
    bool GetAroundAdvice(Vec3* out, const Vec3& centre, float radius, uint32_t flags) override;
    void SetConversationLogic(ConferenceLogic* logic) { m_pConversationLogic = logic; }
    void SetTimedStop(float seconds);
    // The top task; null with an empty stack.
    Task* GetTopTask() const { return m_Tasks.GetTopTask(); }
    // The task stack, its limits and the history of ended tasks; pushing,
    // starting and ending tasks.
    BrainTaskSchedule& GetTasks() { return m_Tasks; }
    const BrainTaskSchedule& GetTasks() const { return m_Tasks; }
    // What the analyzers and the tactics ask of the task stack.
    const Vec3* GetGoalWatchPoint() const override;
    bool HasTaskOfType(int32_t type, uint32_t flag, bool anywhere) const override;
    bool HoldsFiringPosition(const FiringPosition* position) const override;
    const Vec3* GetSearchedPoints(int32_t* count) const override;
    const NPCCharacter* GetFollowedCharacter() const override;
    // The body's movement events.
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    // ---- sleep and wake --------------------------------------------------
    void Disable(bool force) override { RequestDisable(force); }
    bool RequestDisable(bool force);
    void Wake() override;
    void NoteActivationPass() override;
    bool CanBeDisabled() const override;
    float GetDisableWeight() const override;
    void SetSleeping(bool on) { m_dwBrainFlags = on ? (m_dwBrainFlags | F_IS_SLEEPING) : (m_dwBrainFlags & ~F_IS_SLEEPING); }

    // ---- path answers (PathReceiver) -------------------------------------
    int32_t GetTypeId() const override { return PATH_RECEIVER_ACTOR; }
    void OnPathFound(int32_t taskId, Path* path) override;
    const void* GetMovingActor() const override { return GetCharacter(); }
    int32_t GetPathResultCount() const { return m_PathAnswers.Count(); }

    // ---- the formation behind a leader (NPCFormation) --------------------
    const NPCFormation& Formation() const { return m_Formation; }

    // ---- attention (NPCAttention) ------------------------------------------
    // The one way attention rises (and the scripts' way to force it).
    void SetAttention(int32_t level, int32_t source) { m_Attention.Set(level, source); }
    // Its reason, its value, how it is raised, shared and made policies of.
    NPCAttention& Attention() { return m_Attention; }
    const NPCAttention& Attention() const { return m_Attention; }
    void SetSurrender(bool on)
    {
        m_dwModeFlags = on ? (m_dwModeFlags | MODE_SURRENDER) : (m_dwModeFlags & ~MODE_SURRENDER);
    }

    // ---- perception and reactions (NPCReactions) ---------------------------
    NPCReactions& Reactions() { return m_Reactions; }
    const NPCReactions& Reactions() const { return m_Reactions; }
    // What the senses left: the danger point and object, the objects it
    // ignores, the held sound, the sight reaction, the watch point, the
    // custom actors it noticed.
    SenseMemory& Senses() { return m_Senses; }
    const SenseMemory& Senses() const { return m_Senses; }
    // The sense machine no longer reports the danger objects it ignores.
    bool KnowsObject(const void* object) const override { return m_Senses.IsIgnored(object); }
    // The player changed clothes: it knows him in the new ones or not.
    void OnPlayerFormChanged() override { m_EnemyInfo.OnPlayerFormChanged(); }
    // The danger the NPC last met (a hit, a bullet, an attack) and the
    // bodies it visited; once dead, where it died and the danger it had met.
    const BodyMemory& Bodies() const { return m_Bodies; }
    bool GetDangerLine(Vec3* origin, Vec3* direction, Vec3* source) const override;
    // ---- bodies (NPCBodyWatch) ---------------------------------------------
    // Seeing and visiting bodies, the dangers met and passing both on.
    NPCBodyWatch& BodyWatch() { return m_BodyWatch; }
    const NPCBodyWatch& BodyWatch() const { return m_BodyWatch; }
    bool IsBodyDangerous(const AIActor* observer, uint32_t flags, const float* maxAge) const override;
    BaseEntity* GetInvestigatedBody() const override { return m_BodyWatch.GetInvestigatedBody(); }
    void UpdateVisionLevel(bool force) override { m_BodyWatch.UpdateVisionLevel(force); }
    float GetVisionLevel() const override { return m_Bodies.visionLevel; }
    // With another NPC brain: the two exchange what they know; false with
    // any other.
    bool ExchangeKnowledgeWith(AIActor& other) override;
    void UpdateGuardStop() override { m_Guard.UpdateStop(); }
    // ---- the voice (NPCVoice) -----------------------------------------------
    // What the NPC says goes through its voice (NPCVoice.h says how).
    NPCVoice& Voice() { return m_Voice; }
    const NPCVoice& Voice() const { return m_Voice; }
    bool DoCustomAnimationEx(const char* text, int32_t argument) override
    {
        return m_Voice.StartAnimationWithVoice(text, argument) != -1;
    }
    // The alarm reason, the alert, the group's alarm and its anchor, the
    // dangerous place.
    NPCAlarm& Alarm() { return m_Alarm; }
    const NPCAlarm& Alarm() const { return m_Alarm; }
    bool RunHitDefendTask();
    uint32_t GetConditions() const { return m_Conditions.current; }
    // Its own view and the vision field that moves its eye's view.
    NPCSight& Sight() { return m_Sight; }
    // Flat under 30 units of height, else in three dimensions.
    float DistanceTo(const Vec3& point) const;

    // ---- parts and state read by tasks and tests -------------------------
    void SetBrainFlag(uint32_t bits, bool on)
    {
        m_dwBrainFlags = on ? (m_dwBrainFlags | bits) : (m_dwBrainFlags & ~bits);
    }
    void SetModeFlags(uint32_t flags) { m_dwModeFlags = flags; }
    EnemyInformation& GetEnemyInformation() { return m_EnemyInfo; }
    FiringRange& GetFiringRange() { return *m_pFiringRange; }
    ThreatChannels& GetThreats() { return *m_pThreats; }
    LogicFSM* GetLogic() const { return m_pLogic; }
    int32_t GetAttention() const { return BaseNPC::GetAttention(); }
    // What level scripts set (NPCBrainScript.cpp).
    NPCScriptState& GetScriptState() { return m_ScriptState; }
    const NPCScriptState& GetScriptState() const { return m_ScriptState; }
    // The guard duty: the guarded room, its area and the zone reaction.
    NPCGuard& Guard() { return m_Guard; }
    const NPCGuard& Guard() const { return m_Guard; }
    // Seconds since the NPC died; -1 while it lives.
    float GetBodySeconds() const override { return m_Bodies.corpseTimer.IsRunning() ? m_Bodies.corpseTimer.Elapsed() : -1.0f; }
    // A number the level keeps on the NPC's body; cleared when he dies.
    void SetDeadBodyInfo(int32_t info) { m_iDeadBodyInfo = info; }
    int32_t GetDeadBodyInfo() const { return m_iDeadBodyInfo; }
    void SetForm(int32_t form) { m_iForm = form; }
    int32_t GetCurrentForm() const override { return m_iForm; }
    // The form of the body under the clothes: what the brain falls back on
    // when its current form is cleared.
    int32_t GetDefaultForm() const override { return m_iBodyForm; }
    // The wear-form id of the brain's actor: its serial, which clothes
    // taken from a body or put on carry over.
    int32_t GetWearFormId() const override;
    // The actor property record and its logic graph (one holder taken by
    // the caller); the old graph is released.
    void ChangeLogic(const AIActorProperties* properties, LogicFSM* logic);
    // A patrol on the named path behind the leader at the offset in the
    // leader's frame (AI.PatrolFollow); false (logged) when the path or the
    // task cannot be had.
    bool RunPatrolFollow(const char* pathName, NPCBrain* leader, const Vec3& offset, CustomParams* params);
    int32_t GetForm() const { return m_iForm; }
    int32_t GetBodyForm() const { return m_iBodyForm; }
    int32_t GetIdleAnchorGroup() const { return m_iIdleAnchorGroup; }
    int32_t GetDisableGroup() const { return m_iDisableGroup; }
    bool GetVisionSector(float& nearRange, float& range, float& angle) const override;
    TacticalService& Tactics() const;
    // The NPC's last casual pause in a fight (the smart fight's alone).
    AITimer& GetCasualPauseTimer() { return m_CasualPauseTimer; }

    // ---- the player's disguise (NPCDecamouflage) ---------------------------
    ActorCamouflage* GetCamouflage() override { return m_pCamouflage.get(); }
    void GetDisguiseFacts(DisguiseObserver& out) const override { m_Decamouflage.GetFacts(out); }
    // How it sees through the disguise: whether it does now, its levels, its
    // time factor and the radius as it glides to its target (the HUD and the
    // camouflage analyzer read it).
    NPCDecamouflage& Decamouflage() { return m_Decamouflage; }
    const NPCDecamouflage& Decamouflage() const { return m_Decamouflage; }
    // The three modes of a peaceful fight, together.
    void SetPeacefulFight(bool on);
    // The tick's check that ends the holding of fire in a peaceful fight
    // once the NPC, seeing the player, has a reason to fight.
    void EndPeacefulFightOnProvocation(uint32_t knowledge);

private:
    // A failed load: the own archive's error (or the text) handed to the
    // manager's archive, with a line in the log; false.
    bool Refuse(Archive& outer, const Archive& own, const char* text = nullptr);
    void DecisionStep();
    void UpdateFiringRange();
    void UpdateKnowPosition();
    void ReadCustomParameters(const CustomParams& params);
    void ReadTacticalGroups(const CustomParams* params);
    int32_t TopTaskId() const { return m_Tasks.GetTopId(); }

    String m_sName;
    BaseCombatActor* m_pActor;
    BrainTaskSchedule m_Tasks{*this};
    uint32_t m_dwModeFlags = 0;
    std::unique_ptr<FiringRange> m_pFiringRange;
    std::unique_ptr<NPCEye> m_pEye;
    EnemyInformation m_EnemyInfo;
    std::unique_ptr<ThreatChannels> m_pThreats;
    LogicFSM* m_pLogic = nullptr;
    const AIActorProperties* m_pProperties = nullptr;
    // What the senses and the game told the brain since its last tick.
    PerceptionQueue m_Perception;
    std::unique_ptr<AIMemory> m_pMemory;

    // What the NPC attends to (its level is the body's).
    NPCAttention m_Attention{*this};

    // What the senses left: the danger point and object, the recent
    // dangers, the held sound, the sight reaction, the watch point.
    SenseMemory m_Senses;
    NPCSight m_Sight{*this};

    using Danger = BrainDanger;
    // At death: the first pending hit with the player near becomes the
    // body's danger, by chance.
    void TakeHeadShotDanger();
    // The danger last met and the bodies; what the NPC leaves when it dies.
    BodyMemory m_Bodies;
    int32_t m_iDeadBodyInfo = 0;

    NPCVoice m_Voice{*this};
    NPCGuard m_Guard{*this};
    NPCBodyWatch m_BodyWatch{*this};
    NPCReactions m_Reactions{*this};
    NPCAlarm m_Alarm{*this};
    NPCReport m_Report{*this};

    // Custom parameters.
    int32_t m_iDisableGroup = 0;
    int32_t m_iAlertGroup = 0;
    int32_t m_iIdleAnchorGroup = 0;
    int32_t m_iForm = -1;
    int32_t m_iBodyForm = -1;
    uint8_t m_uRandomByte = 0;

    // Timers.
    AITimer m_ThinkTimer;
    AITimer m_FiringRangeTimer;
    AITimer m_WakeTimer;
    AITimer m_DrawnTimer;
    AITimer m_TimedStopTimer;
    int32_t m_iTimedStopTask = -1;
    float m_fTimedStopDuration = 0.0f;

    // The answers of path requests, waiting for the tasks that asked.
    PathAnswerRing m_PathAnswers;

    NPCFormation m_Formation;
    ConferenceLogic* m_pConversationLogic = nullptr;
    std::unique_ptr<ActorCamouflage> m_pCamouflage;
    // How it sees through the player's disguise.
    NPCDecamouflage m_Decamouflage{*this};
    AITimer m_CasualPauseTimer;
    std::unique_ptr<NPCCharacter> m_pOwnedCharacter;
    NPCScriptState m_ScriptState;
    NPCCharacter* m_pInitCharacter;
};

class ScriptModule;
// The second "NPC" script table: "SetTemplate", "ResetTemplates" and
// "CancelTemplate" (actor, template), and the number TEMPLATE_MOVE_FIGHT.
ScriptModule* GetNPCTemplateScriptModule();

// The brain of a game actor with the manager's templates: the brain maker
// the level's AI uses.
class NPCBrainMaker final : public AIBrainMaker {
public:
    AIActor* CreateBrain(AIManager* manager, BaseEntity* actor, const void* properties) override;
};

}  // namespace Vask
