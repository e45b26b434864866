// The idle task's expressive side: the custom animation cascade at the
// spawn place (alone or with a partner), the gestures of a smoking NPC, the
// random idle voices, the job's voice commands and the job's level sound.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/Angle.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/NPCBrain.h"
#include "AI/framework/AISettings.h"
#include "AI/tasks/ReactionTasks.h"
#include "AI/framework/SoundSystem.h"
#include "AI/tasks/TaskIdle.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Random.h"
#include "Game/level/Level.h"
#include "Script/ScriptHost.h"

#include <algorithm>
#include <cstring>

namespace Vask {

// Steps an idle NPC through timed animation phases and decides when it speaks. EnterCascade starts
// phase 0 and the timer that UpdateCascade then relies on; from there NextPhase chooses and
// StartPhase plays. Idle voices and voice commands share m_IdleSoundTimer, and their flag tests
// keep both from acting in the same mood. Partners are linked by a runtime flag: NotifyPartner has
// the other task run CheckPartner, and that task's UpdateCascade acts on the flag later.
ConVar ai_use_idle_sounds("ai_use_idle_sounds", true);

namespace {

constexpr float SMOKE_GESTURES_AFTER = 9.0f;
constexpr float SMOKE_GESTURE_PACE = 5.0f;
constexpr int32_t VOICE_SMOKING = 52;
constexpr int32_t VOICE_IDLE = 31;
constexpr float PARTNER_MESSAGE_NEAR = 15.0f;
constexpr float NEAR_PLAYER_SQUARED = 22500.0f;

// The animation part of a phase name: what comes before the first colon.
void AnimationPart(const char* text, char* out, size_t size)
{
    // Stops one short of size to leave room for the terminator, so size must be at least 1.
    // "walk:2" gives "walk" and ":2" gives an empty text.
    size_t n = 0;
    while (text[n] && text[n] != ':' && n + 1 < size) {
        out[n] = text[n];
        ++n;
    }
    out[n] = '\0';
}

}  // namespace

// Asks only for the animation: the caller keeps m_iCurrentPhase and the timer, and must pass a
// valid index. A name with nothing before the colon starts no animation, yet the phase still takes
// its time.
void TaskIdle::StartPhase(int32_t phase)
{
    char animation[128];
    AnimationPart(m_asPhaseNames[phase].c_str(), animation, sizeof(animation));
    if (animation[0])
        m_pBrain->StartCustomAnimation(animation, 0);
}

void TaskIdle::EnterCascade()
{
    m_pRememberedAnchor = nullptr;
    if (AIManager* manager = m_pBrain->GetManager())
        manager->ClaimDestination(m_pBrain, m_vSpawnPosition);
    StandUpright();
    StartPhase(0);
    if (m_dwJobFlags & IDLE_SCRIPT_ANIM_NOTIFY)
        NotifyAnimationStart(m_asPhaseNames[0].c_str(), 0);
    if (m_dwJobFlags & IDLE_IS_SLEEPING)
        m_pBrain->SetSleeping(true);
    m_iCurrentPhase = 0;
    m_PhaseTimer.Start();
    if (!m_sSoundName.IsEmpty())
        PlayJobSound(true);
    // Forced skips only the wait; the state test still holds, so without voice anchors m_iState
    // must already be STATE_PLAY_CUSTOM_ANIMATION.
    UpdateVoiceCommands(true);
    m_dwRuntimeFlags |= IDLE_RT_CASCADE_FRESH;
}

void TaskIdle::UpdateCascade()
{
    // CheckPartner only raises this flag, often called from the partner's task, so the change of
    // state waits for this task's own update.
    if (m_dwRuntimeFlags & IDLE_RT_PARTNER_LEFT) {
        ReturnToWaypoint();
        SetState(STATE_IDLE);
        m_dwRuntimeFlags &= ~IDLE_RT_PARTNER_LEFT;
        return;
    }
    const float length = m_afPhaseTimes[m_iCurrentPhase];
    // A time of 0 holds the phase until something else ends the cascade. With a single phase,
    // NextPhase gives 0 again and the same animation is started anew.
    if (length > 0.0f && m_PhaseTimer.HasRunLongerThan(length)) {
        NextPhase();
        StartPhase(m_iCurrentPhase);
        m_PhaseTimer.Start();
        if (m_dwJobFlags & IDLE_SCRIPT_ANIM_NOTIFY)
            NotifyAnimationStart(m_asPhaseNames[m_iCurrentPhase].c_str(), m_iCurrentPhase);
        m_dwRuntimeFlags &= ~IDLE_RT_CASCADE_FRESH;
    }
    if (m_pBrain->GetBrainFlags() & F_IS_SLEEPING)
        m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    else if (!(m_dwJobFlags & IDLE_MANUAL_HEAD))
        UpdateHeadPolicy(HEAD_POLICY_DEFAULT);
}

// Without IDLE_RANDOM_ANIMATIONS the phases run in order and the other two random flags are
// ignored. With it, IDLE_RANDOMIZE_ORDER wins over IDLE_DONT_REPEAT_ANIMATION.
void TaskIdle::NextPhase()
{
    const int32_t n = std::clamp(m_iPhaseCount, 0, PHASES);
    const bool random = (m_dwJobFlags & IDLE_RANDOM_ANIMATIONS) != 0;
    if (n <= 0) {
        m_iCurrentPhase = 0;
        return;
    }
    if (!random) {
        int32_t next = m_iCurrentPhase + 1;
        // Three phases run 0, 1, 2, 0; in a transition cascade phase 0 is a lead-in played once,
        // giving 0, 1, 2, 1, 2.
        if (next >= n)
            next = ((m_dwJobFlags & IDLE_TRANSITION_CASCADE) && n >= 2) ? 1 : 0;
        m_iCurrentPhase = next;
        return;
    }
    if (m_dwJobFlags & IDLE_RANDOMIZE_ORDER) {
        if (n <= 1) {
            m_iCurrentPhase = 0;
            return;
        }
        if (m_iHistoryCount >= n || m_iHistoryCount < 0)
            m_iHistoryCount = 0;
        // Three phases, now at 0: the history holds 0, leaving 1 or 2. After 2 only 1 is left.
        // After 1 the history is full and starts over, so all three may come, 1 included.
        m_aiPhaseHistory[m_iHistoryCount++] = m_iCurrentPhase;
        if (m_iHistoryCount >= n)
            m_iHistoryCount = 0;
        int32_t candidates[PHASES];
        int32_t count = 0;
        for (int32_t phase = 0; phase < n; ++phase) {
            bool played = false;
            for (int32_t k = 0; k < m_iHistoryCount; ++k)
                played = played || m_aiPhaseHistory[k] == phase;
            if (!played)
                candidates[count++] = phase;
        }
        // The history holds at most n - 1 entries here, so count is at least 1. The factor keeps
        // even a draw of 1.0 in range: 0.999 * 2 is 1.998, index 1.
        const int32_t at = static_cast<int32_t>(RandomUnit() * 0.999f * static_cast<float>(count));
        m_iCurrentPhase = candidates[std::min(at, count - 1)];
        return;
    }
    if (m_dwJobFlags & IDLE_DONT_REPEAT_ANIMATION) {
        if (n <= 1) {
            m_iCurrentPhase = 0;
            return;
        }
        int32_t at = static_cast<int32_t>(RandomUnit() * 0.999f * static_cast<float>(n - 1));
        at = std::min(at, n - 2);
        // Draws among the n - 1 others and steps over the current one: with four phases and the
        // current at 1, draws 0, 1, 2 become phases 0, 2, 3.
        m_iCurrentPhase = at >= m_iCurrentPhase ? at + 1 : at;
        return;
    }
    m_iCurrentPhase = std::min(n - 1, static_cast<int32_t>(RandomUnit() * 0.999f * static_cast<float>(n)));
}

void TaskIdle::NotifyAnimationStart(const char* name, int32_t phase)
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    if (!host)
        return;
    BaseEntity* actor = m_pBrain->GetGameEntity();
    // The cast to AIActor must come before the one to void, since a base part may lie at another
    // address than the whole brain.
    void* who = actor ? static_cast<void*>(actor) : static_cast<void*>(static_cast<AIActor*>(m_pBrain));
    const ScriptCallValue args[3] = {ScriptCallValue::Pointer(who), ScriptCallValue::String(name),
                                     ScriptCallValue::Integer(phase)};
    host->CallLevelFunction("OnStartAnimationNotify", args, 3);
}

// IDLE_RT_JOB_SOUND is set only when the level accepted the sound, and switching off clears it
// even without a level.
void TaskIdle::PlayJobSound(bool on)
{
    AIManager* manager = m_pBrain ? m_pBrain->GetManager() : nullptr;
    AILevelHost* host = manager ? manager->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    if (!on) {
        m_dwRuntimeFlags &= ~IDLE_RT_JOB_SOUND;
        if (level && !m_sSoundName.IsEmpty())
            level->CustomSounds().SetCustomSoundActive(m_sSoundName.c_str(), false, 0.0f);
        return;
    }
    if (level && level->CustomSounds().SetCustomSoundActive(m_sSoundName.c_str(), true, 0.0f)) {
        m_dwRuntimeFlags |= IDLE_RT_JOB_SOUND;
        return;
    }
    m_dwRuntimeFlags &= ~IDLE_RT_JOB_SOUND;
    LogMessage("Actor <%s> idle job can't play sound <%s>", m_pBrain->GetName(), m_sSoundName.c_str());
}

void TaskIdle::UpdateSmoking()
{
    if (!m_SmokeStartTimer.IsRunning())
        m_SmokeStartTimer.Start();
    if (!m_SmokeStartTimer.HasRunLongerThan(SMOKE_GESTURES_AFTER))
        return;
    // This timer first starts once the other has passed 9, so the first gesture comes no sooner
    // than 14 after the first call. While the smoking test fails it runs on, and the gesture
    // follows once the test holds.
    if (!m_SmokeGestureTimer.IsRunning())
        m_SmokeGestureTimer.Start();
    if (m_SmokeGestureTimer.HasRunLongerThan(SMOKE_GESTURE_PACE) && m_pBrain->TestState(TEST_SMOKING)) {
        m_pBrain->StartEvent(EVENT_IDLE_ANIMATION);
        m_iVoiceHandle = m_pBrain->PlayVoice(VOICE_SMOKING);
        m_SmokeGestureTimer.Start();
    }
}

void TaskIdle::UpdateIdleVoice()
{
    const bool relaxed = Relaxed();
    // The job's sound switch and its voice commands count only while relaxed; otherwise both are
    // passed over.
    if (relaxed && (!(m_dwJobFlags & IDLE_SOUNDS) || (m_dwVoiceFlags & IDLE_VOICE_COMMANDS)))
        return;
    if (m_pBrain->GetBrainFlags() & F_IS_SLEEPING)
        return;
    if (m_IdleSoundTimer.IsRunning() && !m_IdleSoundTimer.HasRunLongerThan(m_IdleSoundTimer.m_fDuration))
        return;
    // The difference of two unit draws spreads the wait around the interval: 10 gives 7.5 to 12.5.
    // The timer starts before the tests below, so a wrong state or a lost chance also costs a full
    // wait.
    m_IdleSoundTimer.m_fDuration = m_fIdleSoundInterval + 2.5f * (RandomUnit() - RandomUnit());
    m_IdleSoundTimer.Start();
    if (!ai_use_idle_sounds.GetBool())
        return;
    static constexpr uint32_t VOICE_STATES = (1u << STATE_IDLE) | (1u << STATE_IDLE_ANIMATION) |
                                             (1u << STATE_CHANGE_POSITION) | (1u << STATE_SMOKING) |
                                             (1u << STATE_RETURN_SPAWN_PLACE) | (1u << STATE_PLAY_CUSTOM_ANIMATION) |
                                             (1u << STATE_USE_ANCHOR);
    if (m_iState < 0 || !((VOICE_STATES >> m_iState) & 1u))
        return;
    if (RandomChance(m_fIdleSoundProbability)) {
        // The kind of idle voice rides with the channel: 3 both kinds when
        // alert, else the job's kinds.
        const uint32_t kind = relaxed ? (m_dwVoiceFlags & 3u) : 3u;
        static_cast<void>(kind);
        m_iVoiceHandle = m_pBrain->PlayVoice(VOICE_IDLE);
    }
}

int32_t TaskIdle::ChooseVoiceCommand()
{
    const int32_t n = std::clamp(m_iVoiceCommandCount, 0, VOICE_COMMANDS);
    if (n == 0)
        return -1;
    if (!(m_dwVoiceFlags & IDLE_VOICE_RANDOM_COMMANDS)) {
        // With three commands index 0 leads to 1, while 2, 255 or a negative index starts over at
        // 0.
        if (m_iVoiceCommandIndex == 255 || m_iVoiceCommandIndex + 1 >= n || m_iVoiceCommandIndex < 0)
            return 0;
        return m_iVoiceCommandIndex + 1;
    }
    const uint32_t all = (1u << n) - 1u;
    // A full round is cleared before the choice, so the mask passed below is never empty. With
    // three commands and used bits 101, only command 1 is left.
    if ((m_dwVoiceCommandsUsed & all) == all)
        m_dwVoiceCommandsUsed = 0;
    static constexpr float EQUAL[VOICE_COMMANDS] = {1.0f, 1.0f, 1.0f, 1.0f};
    return ChooseWeightedIndex(all & ~m_dwVoiceCommandsUsed, n, EQUAL);
}

void TaskIdle::PlayVoiceCommand(int32_t index)
{
    // The -1 from ChooseVoiceCommand ends here, before a voice is stopped or a command marked as
    // used.
    if (index < 0 || index >= m_iVoiceCommandCount || index >= VOICE_COMMANDS)
        return;
    StopTaskVoice();
    // The command's text names the voice; the voice system takes the text
    // once it plays named voices, until then the NPC's voice channel shows
    // it was asked.
    m_iVoiceHandle = -1;
    m_iVoiceCommandIndex = index;
    m_dwVoiceCommandsUsed |= 1u << index;
    m_IdleSoundTimer.m_fDuration = m_fIdleSoundInterval;
    m_IdleSoundTimer.Start();
}

void TaskIdle::UpdateVoiceCommands(bool forced)
{
    if (!(m_dwJobFlags & IDLE_SOUNDS) || !Relaxed() || !(m_dwVoiceFlags & IDLE_VOICE_COMMANDS))
        return;
    if (!forced) {
        if (m_IdleSoundTimer.IsRunning() && !m_IdleSoundTimer.HasRunLongerThan(m_IdleSoundTimer.m_fDuration))
            return;
        // Stopped, not restarted: if a test below fails, the next call finds no running timer and
        // tries again at once.
        m_IdleSoundTimer.Stop();
    }
    const int32_t wanted = (m_dwVoiceFlags & IDLE_VOICE_ANCHORS) ? STATE_USE_ANCHOR : STATE_PLAY_CUSTOM_ANIMATION;
    if (m_iState != wanted)
        return;
    AIManager* manager = m_pBrain->GetManager();
    if (const SoundSystem* sounds = manager ? manager->GetComponentAs<SoundSystem>(AI_SOUND_SYSTEM) : nullptr)
        if (sounds->IsActorVoicePlaying(m_pBrain))
            return;
    if (m_dwVoiceFlags & IDLE_VOICE_NEAR_PLAYER) {
        AIPlayerModel* player = manager ? manager->GetPlayerModel() : nullptr;
        if (!player)
            return;
        const int32_t room = m_pBrain->GetRoomId();
        const Vec3 d = player->GetPosition() - m_pBrain->BaseNPC::GetPosition();
        const bool near = d.LengthSquared() <= NEAR_PLAYER_SQUARED;
        if (!(near && player->GetRoomWaypoint() == room))
            return;
    }
    PlayVoiceCommand(ChooseVoiceCommand());
}

void TaskIdle::NotifyPartner()
{
    TaskIdle* partner = PartnerTask();
    if (!partner || partner->m_iState != STATE_PLAY_CUSTOM_ANIMATION)
        return;
    // Only a disabled NPC within 15 of its partner sends the message; the partner's own check
    // below runs either way.
    if (m_pBrain->IsDisabled() &&
        LevelDistance(m_pBrain->BaseNPC::GetPosition(), m_pConnectedActor->GetPosition()) <= PARTNER_MESSAGE_NEAR) {
        AIMessage message;
        message.position = m_pBrain->BaseNPC::GetPosition();
        message.word2 = m_pBrain->GetGameEntity();
        m_pConnectedActor->QueueAIMessage(0, message);
    }
    partner->CheckPartner();
}

// One failed condition is enough to raise the flag, and nothing here takes it back: UpdateCascade
// clears it after leaving the cascade.
void TaskIdle::CheckPartner()
{
    if (!m_pConnectedActor || m_iState != STATE_PLAY_CUSTOM_ANIMATION)
        return;
    const TaskIdle* partner = PartnerTask();
    const bool fine = !m_pConnectedActor->IsDisabled() && !m_pConnectedActor->IsAsleep() && partner &&
                      m_pConnectedActor->GetAttentionState() == ATTENTION_RELAX &&
                      partner->m_iState != STATE_CHANGE_POSITION && partner->m_iState != STATE_RETURN_SPAWN_PLACE &&
                      !(partner->m_dwRuntimeFlags & IDLE_RT_PAUSING);
    if (!fine)
        m_dwRuntimeFlags |= IDLE_RT_PARTNER_LEFT;
}

}  // namespace Vask
