// The idle task in the AI save: after the action task's record (the task's
// base block and the action queue), one archive of its own whose later
// groups of fields sit in versioned sections, so that older saves load with
// the construction values of what they lack.
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/ConferenceLogic.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/navigation/NavArchive.h"
#include "AI/brain/NPCBrain.h"
#include "AI/tasks/TaskIdle.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr int32_t ROOM_TAG = 0x41565754;  // "TWVA" in file order
constexpr uint8_t CHECK_INTERVALS = 3;

// An anchor point, kept untyped by the task, by the archive's anchor-point
// reference.
void SerializeIdleAnchorRef(Archive& a, void*& anchor)
{
    AIAnchorPoint* point = static_cast<AIAnchorPoint*>(anchor);
    SerializeAnchorPointRefOrOlder(a, point);
    if (a.IsReading())
        anchor = point;
}

// A fixed array with a default value: the capacity as a check point, the
// number of entries that differ, then each as its position and value. A
// reader gives every entry the default first.
template <typename T, typename IsDefault, typename One>
void SerializeSparse(Archive& a, T* values, int32_t capacity, const T& byDefault, IsDefault isDefault, One one)
{
    a.CheckPoint(capacity);
    uint8_t count = 0;
    for (int32_t i = 0; i < capacity; ++i) {
        if (a.IsReading())
            values[i] = byDefault;
        else
            count += isDefault(values[i]) ? 0 : 1;
    }
    a.Value(count);
    if (a.IsWriting()) {
        for (int32_t i = 0; i < capacity; ++i) {
            if (isDefault(values[i]))
                continue;
            uint8_t position = static_cast<uint8_t>(i);
            a.Value(position);
            one(values[i]);
        }
        return;
    }
    for (int32_t n = 0; n < count && !a.IsFailed() && !a.IsSkipped(); ++n) {
        uint8_t position = 0;
        a.Value(position);
        // A position outside the array is never written: the record is
        // damaged, and nothing beyond the array is touched.
        if (!a.IsFailed() && position >= capacity) {
            a.SetError("Loaded object is incorrect");
            return;
        }
        T value = byDefault;
        one(value);
        if (!a.IsFailed())
            values[position] = value;
    }
}

// A list of at most capacity values that keeps its own count: the count,
// then each value as one(index) gives it.
template <typename One>
void SerializeBounded(Archive& a, int32_t& count, int32_t capacity, One one)
{
    if (a.IsWriting()) {
        a.WriteCount(&count);
        for (int32_t i = 0; i < count; ++i)
            one(i);
        return;
    }
    if (a.IsSkipped())
        return;
    uint32_t stored = 0;
    a.ReadUInt(&stored);
    if (a.IsFailed())
        return;
    if (stored > static_cast<uint32_t>(capacity)) {
        char text[1024];
        std::snprintf(text, sizeof(text), "Bad size of fix array. %d < %d", capacity, static_cast<int32_t>(stored));
        a.SetError(text);
        return;
    }
    count = 0;
    for (uint32_t i = 0; i < stored && !a.IsFailed(); ++i) {
        one(count);
        ++count;
    }
    if (a.IsFailed())
        count = 0;
}

}  // namespace

bool TaskIdle::OpenIdleRecord(ArchiveStream& stream, Archive& a)
{
    if (stream.IsWriting()) {
        if (!ACTION_TASK::Serialize(stream))
            return false;
        a.Open(nullptr, stream.writer, SAVE_VERSION, 0);
        return true;
    }
    if (!Task::Serialize(stream))
        return false;
    // The action queue's record comes first; saves made before the idle task
    // carried a queue hold the idle record right after the task's block. The
    // stored version tells them apart: the queue's record is always of the
    // first version, the idle record of those saves of its last.
    int16_t version = 0;
    int16_t mask = 0;
    if (!stream.Raw(version) || !stream.Raw(mask))
        return false;
    if (static_cast<uint16_t>(version) == ACTION_TASK_VERSION) {
        Archive queue(stream.context);
        if (!queue.OpenRead(stream.reader, ACTION_TASK_VERSION, ACTION_TASK_VERSION, static_cast<uint16_t>(mask)))
            return false;
        SerializeQueue(queue);
        if (queue.IsFailed() || !stream.Raw(version) || !stream.Raw(mask))
            return false;
    }
    a.OpenRead(stream.reader, SAVE_VERSION, static_cast<uint16_t>(version), static_cast<uint16_t>(mask));
    return true;
}

bool TaskIdle::Serialize(ArchiveStream& stream)
{
    Archive a(m_pBrain ? m_pBrain->GetManager() : nullptr);
    if (!OpenIdleRecord(stream, a))
        return false;
    ConferenceManager* conferences = Conferences();
    a.SetFieldVersion(0x1000);
    a.Value(m_vSpeakPoint);
    a.Value(m_vSpawnPosition);
    a.Value(m_vSpawnDirection);
    a.Value(m_iState);
    a.Check(m_iState >= -1 && m_iState < STATE_COUNT);
    a.Value(m_DecisionTimer);
    a.Value(m_SmokeGestureTimer);
    a.Value(m_SmokeStartTimer);
    a.Value(m_ConferenceCooldown);
    a.Value(m_ConferenceSearchTimer);
    a.Value(m_fStateDuration);
    a.ValueAs<uint8_t>(m_iReservedByte);
    a.Value(m_dwRuntimeFlags);
    a.Value(m_dwJobFlags);
    a.Value(m_iReservedInt);
    a.Value(m_iReplicIndex);
    a.Value(m_fReplicDuration);
    a.Value(m_ReservedReplicTimer);
    a.Value(m_ReplicTimer);
    a.Value(m_ReplicWaitTimer);
    a.Value(m_SmokeCooldown);
    a.Value(m_PatrolPointCooldown);
    a.Value(m_IdleAnimationCooldown);
    a.Value(m_UseAnchorCooldown);
    a.Value(m_AnchorPathCooldown);
    a.Value(m_ReturnCooldown);
    a.Value(m_ReservedThinkingTimer);
    SerializeSparse(a, m_asPhaseNames, PHASES, String(), [](const String& s) { return s.IsEmpty(); },
                    [&a](String& s) { a.Value(s); });
    SerializeSparse(a, m_afPhaseTimes, PHASES, 0.0f, [](float f) { return f == 0.0f; }, [&a](float& f) { a.Value(f); });
    SerializeSparse(a, m_aiPhaseSounds, PHASES, 0, [](int32_t i) { return i == 0; }, [&a](int32_t& i) { a.Value(i); });
    uint32_t phaseCount = static_cast<uint32_t>(m_iPhaseCount);
    a.Value(phaseCount);
    a.Value(m_ReservedPhaseTimer);
    a.Value(m_fReturnNoise);
    uint32_t currentPhase = static_cast<uint32_t>(m_iCurrentPhase);
    a.Value(currentPhase);
    a.Check(phaseCount <= static_cast<uint32_t>(PHASES) && currentPhase < static_cast<uint32_t>(PHASES));
    if (a.IsReading() && !a.IsFailed()) {
        m_iPhaseCount = static_cast<int32_t>(phaseCount);
        m_iCurrentPhase = static_cast<int32_t>(currentPhase);
    }
    a.Value(m_PhaseTimer);
    a.Value(m_fReturnLimit);
    a.Value(m_fSmokeInterval);
    a.Value(m_fIdleAnimationInterval);
    a.Value(m_fConferenceInterval);
    a.CheckPoint(CHECK_INTERVALS);
    for (float& interval : m_afPatrolPointInterval)
        a.Value(interval);
    a.Value(m_fPatrolPointRadius);
    a.Value(m_fPatrolPointBestStep);
    a.Value(m_fUseAnchorInterval);
    a.Value(m_fFindAnchorRadius);
    SerializeRef(a, m_pReturnWaypoint, WriteWaypointRef, ReadWaypointRef);
    SerializeRef(a, m_pConnectedActor, WriteBrainRef, ReadBrainRef);
    SerializeIdleAnchorRef(a, m_pCurrentAnchor);
    SerializeIdleAnchorRef(a, m_pLastAnchor);
    a.Value(m_uAnchorIterator);
    a.Value(m_uAnchorCount);
    a.Check(m_uAnchorCount <= ANCHORS && (m_uAnchorCount == 0 || m_uAnchorIterator < m_uAnchorCount));
    SerializeSparse(a, m_apAnchorQueue, ANCHORS, static_cast<void*>(nullptr), [](void* p) { return p == nullptr; },
                    [&a](void*& p) { SerializeIdleAnchorRef(a, p); });
    const int32_t slotIndex =
        a.IsWriting() && conferences && m_pConferenceSlot ? conferences->GetSlotIndex(m_pConferenceSlot) : -1;
    uint8_t slotPresent = slotIndex >= 0 ? 1 : 0;
    if (a.IsReading())
        m_pConferenceSlot = nullptr;
    a.Value(slotPresent);
    if (slotPresent) {
        uint8_t slot = static_cast<uint8_t>(slotIndex);
        a.Value(slot);
        a.Check(slot < ConferenceManager::SLOT_COUNT);
        if (a.IsReading() && !a.IsFailed() && conferences)
            m_pConferenceSlot = conferences->GetSlot(slot);
    }
    uint8_t logicPresent = m_pConferenceLogic ? 1 : 0;
    a.Value(logicPresent);
    int32_t logic = a.IsWriting() && conferences && m_pConferenceLogic ? conferences->FindLogicIndex(m_pConferenceLogic) : -1;
    if (a.IsReading())
        m_pConferenceLogic = nullptr;
    if (logicPresent) {
        a.Value(logic);
        if (a.IsReading() && !a.IsFailed() && conferences)
            m_pConferenceLogic = conferences->GetLogicAt(logic);
    }
    if (a.IsReading() && m_pBrain)
        m_pBrain->SetConversationLogic(m_pConferenceLogic);
    int32_t tag = ROOM_TAG;
    int32_t room = m_iStartRoom;
    a.Value(tag);
    a.Value(room);
    a.Check(tag == ROOM_TAG && room >= -1, "Custom load error");
    if (a.IsReading() && !a.IsFailed() && room != -1)
        m_iStartRoom = room;
    a.CheckByteCount();

    a.SetFieldVersion(0x1001);
    a.Value(m_sSoundName);
    a.Value(m_fAlarmDelayNoise);
    a.Value(m_ThinkingTimer);
    a.SetFieldVersion(0x1002);
    a.Value(m_fIdleSoundInterval);
    a.Value(m_IdleSoundTimer);
    a.Value(m_fIdleSoundProbability);
    // The voice flags' first byte, kept for the saves before the full word.
    uint8_t legacyVoice = static_cast<uint8_t>(m_dwVoiceFlags & 0xFF);
    a.Value(legacyVoice);
    if (a.IsReading() && !a.IsSkipped())
        m_dwVoiceFlags = legacyVoice;
    a.SetFieldVersion(0x1003);
    SerializeBounded(a, m_iHistoryCount, PHASES, [&](int32_t at) { a.ValueAs<uint32_t>(m_aiPhaseHistory[at]); });
    a.SetFieldVersion(0x1004);
    SerializeBounded(a, m_iVoiceCommandCount, VOICE_COMMANDS, [&](int32_t at) { a.Value(m_asVoiceCommands[at]); });
    a.Value(m_dwVoiceCommandsUsed);
    a.Value(m_iVoiceCommandIndex);
    a.Value(m_ReservedVoiceTimer);
    a.Value(m_dwVoiceFlags);
    a.SetFieldVersion(0x1005);
    a.Value(m_LookAroundTimer);
    a.SetFieldVersion(0x1006);
    a.Value(m_dwConferenceHistory);
    a.SetFieldVersion(0x1007);
    a.Value(m_LockTimer);
    a.SetFieldVersion(0x1008);
    SerializeIdleAnchorRef(a, m_pRememberedAnchor);

    if (a.IsReading()) {
        if (!a.IsFailed() && (m_dwRuntimeFlags & IDLE_RT_JOB_SOUND))
            PlayJobSound(true);
        m_pDoor = nullptr;
        m_iVoiceHandle = -1;
    }
    return !a.IsFailed();
}

}  // namespace Vask
