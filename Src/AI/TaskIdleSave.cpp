// The idle task in the AI save: after the action task's record (the task's
// base block and the action queue), one archive of its own whose later
// groups of fields sit in versioned sections, so that older saves load with
// the construction values of what they lack.
#include "AI/Archive.h"
#include "AI/ArchiveRefs.h"
#include "AI/ConferenceLogic.h"
#include "AI/ConferenceManager.h"
#include "AI/NavArchive.h"
#include "AI/NPCBrain.h"
#include "AI/TaskIdle.h"
#include "Core/Stream.h"
#include "Game/AIAnchorPoint.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr int32_t ROOM_TAG = 0x41565754;  // "TWVA" in file order
constexpr uint8_t CHECK_INTERVALS = 3;

// An anchor point by the archive's anchor-point reference.
void WriteAnchorRef(Archive& a, void* const* anchor)
{
    WriteAnchorPointRef(a, static_cast<const AIAnchorPoint*>(*anchor));
}

// The slot is assigned in every case, so it holds null when the reference gives no point, even if
// it held one before.
void ReadAnchorRef(Archive& a, void** anchor)
{
    AIAnchorPoint* point = nullptr;
    ReadAnchorPointRefOrOlder(a, &point);
    *anchor = point;
}

// A fixed array with a default value: the capacity as a check point, the
// number of entries that differ, then each as its position and value.
template <typename T, typename IsDefault, typename WriteOne>
void WriteSparse(Archive& a, const T* values, int32_t capacity, IsDefault isDefault, WriteOne writeOne)
{
    // The count goes ahead of the entries, hence two passes. The values 0, 2.5, 0, 1 with default
    // 0 are stored as capacity 4, count 2, then position 1 with 2.5 and position 3 with 1. Count
    // and positions are single bytes, so the capacity must not exceed 255.
    a.CheckPoint(capacity);
    uint8_t count = 0;
    for (int32_t i = 0; i < capacity; ++i)
        count += isDefault(values[i]) ? 0 : 1;
    a.WriteByte(&count);
    for (int32_t i = 0; i < capacity; ++i) {
        if (isDefault(values[i]))
            continue;
        const uint8_t position = static_cast<uint8_t>(i);
        a.WriteByte(&position);
        writeOne(values[i]);
    }
}

template <typename T, typename ReadOne>
void ReadSparse(Archive& a, T* values, int32_t capacity, const T& byDefault, ReadOne readOne)
{
    a.CheckPoint(capacity);
    // The stream names just the entries that differ, so the whole array is set to the default
    // first; otherwise values from before the load would survive in the gaps.
    for (int32_t i = 0; i < capacity; ++i)
        values[i] = byDefault;
    uint8_t count = 0;
    a.ReadByte(&count);
    for (int32_t n = 0; n < count && !a.IsFailed() && !a.IsSkipped(); ++n) {
        uint8_t position = 0;
        a.ReadByte(&position);
        // A position outside the array is never written: the record is
        // damaged, and nothing beyond the array is touched.
        if (!a.IsFailed() && position >= capacity) {
            a.SetError("Loaded object is incorrect");
            return;
        }
        // Reading into a local keeps a half-read value out of the array when the archive fails in
        // the middle.
        T value = byDefault;
        readOne(value);
        if (!a.IsFailed())
            values[position] = value;
    }
}

// A list of at most capacity values that keeps its own count.
template <typename ReadOne>
void ReadBounded(Archive& a, int32_t& count, int32_t capacity, ReadOne readOne)
{
    // In a section the save does not have, the list and its count stay as construction left them.
    if (a.IsSkipped())
        return;
    uint32_t stored = 0;
    a.ReadUInt(&stored);
    if (a.IsFailed())
        return;
    // A list too long is refused, not cut short, since the entries left unread would be taken for
    // the fields after them. Capacity 4 with 6 stored gives "Bad size of fix array. 4 < 6", and
    // the count keeps its old value.
    if (stored > static_cast<uint32_t>(capacity)) {
        char text[1024];
        std::snprintf(text, sizeof(text), "Bad size of fix array. %d < %d", capacity, static_cast<int32_t>(stored));
        a.SetError(text);
        return;
    }
    count = 0;
    for (uint32_t i = 0; i < stored && !a.IsFailed(); ++i) {
        // The running count doubles as the index to fill. It is raised after the read, and a
        // failure sets it back to 0, so a partly read list counts as empty.
        readOne(count);
        ++count;
    }
    if (a.IsFailed())
        count = 0;
}

}  // namespace

// The order of the writes is the format: Load reads the same fields in the same order, so a change
// here needs its twin there. New fields belong in a section of their own at the end, with a higher
// field version, or saves already made would be read out of step.
bool TaskIdle::Save(StreamWriter& writer)
{
    if (!ACTION_TASK::Save(writer))
        return false;
    ConferenceManager* conferences = Conferences();
    Archive a(m_pBrain ? m_pBrain->GetManager() : nullptr);
    a.Open(nullptr, &writer, SAVE_VERSION, 0);
    a.SetFieldVersion(0x1000);
    a.WriteVector(&m_vSpeakPoint);
    a.WriteVector(&m_vSpawnPosition);
    a.WriteVector(&m_vSpawnDirection);
    a.WriteInt(&m_iState);
    a.WriteTimer(&m_DecisionTimer);
    a.WriteTimer(&m_SmokeGestureTimer);
    a.WriteTimer(&m_SmokeStartTimer);
    a.WriteTimer(&m_ConferenceCooldown);
    a.WriteTimer(&m_ConferenceSearchTimer);
    a.WriteFloat(&m_fStateDuration);
    // The sign survives the unsigned byte: -1 is stored as 255, and Load casts it back through
    // int8_t to -1.
    const uint8_t reservedByte = static_cast<uint8_t>(m_iReservedByte);
    a.WriteByte(&reservedByte);
    a.WriteUInt(&m_dwRuntimeFlags);
    a.WriteUInt(&m_dwJobFlags);
    a.WriteInt(&m_iReservedInt);
    a.WriteInt(&m_iReplicIndex);
    a.WriteFloat(&m_fReplicDuration);
    a.WriteTimer(&m_ReservedReplicTimer);
    a.WriteTimer(&m_ReplicTimer);
    a.WriteTimer(&m_ReplicWaitTimer);
    a.WriteTimer(&m_SmokeCooldown);
    a.WriteTimer(&m_PatrolPointCooldown);
    a.WriteTimer(&m_IdleAnimationCooldown);
    a.WriteTimer(&m_UseAnchorCooldown);
    a.WriteTimer(&m_AnchorPathCooldown);
    a.WriteTimer(&m_ReturnCooldown);
    a.WriteTimer(&m_ReservedThinkingTimer);
    WriteSparse(a, m_asPhaseNames, PHASES, [](const String& s) { return s.IsEmpty(); },
                [&a](const String& s) { a.WriteString(&s); });
    WriteSparse(a, m_afPhaseTimes, PHASES, [](float f) { return f == 0.0f; }, [&a](const float& f) { a.WriteFloat(&f); });
    WriteSparse(a, m_aiPhaseSounds, PHASES, [](int32_t i) { return i == 0; },
                [&a](const int32_t& i) { a.WriteInt(&i); });
    // The count and the current phase are signed members but unsigned in the stream. A negative
    // one would come back as a huge number and fail Load's range check.
    const uint32_t phaseCount = static_cast<uint32_t>(m_iPhaseCount);
    a.WriteUInt(&phaseCount);
    a.WriteTimer(&m_ReservedPhaseTimer);
    a.WriteFloat(&m_fReturnNoise);
    const uint32_t currentPhase = static_cast<uint32_t>(m_iCurrentPhase);
    a.WriteUInt(&currentPhase);
    a.WriteTimer(&m_PhaseTimer);
    a.WriteFloat(&m_fReturnLimit);
    a.WriteFloat(&m_fSmokeInterval);
    a.WriteFloat(&m_fIdleAnimationInterval);
    a.WriteFloat(&m_fConferenceInterval);
    a.CheckPoint(CHECK_INTERVALS);
    for (const float& interval : m_afPatrolPointInterval)
        a.WriteFloat(&interval);
    a.WriteFloat(&m_fPatrolPointRadius);
    a.WriteFloat(&m_fPatrolPointBestStep);
    a.WriteFloat(&m_fUseAnchorInterval);
    a.WriteFloat(&m_fFindAnchorRadius);
    WriteWaypointRef(a, m_pReturnWaypoint);
    WriteBrainRef(a, m_pConnectedActor);
    WriteAnchorRef(a, &m_pCurrentAnchor);
    WriteAnchorRef(a, &m_pLastAnchor);
    a.WriteByte(&m_uAnchorIterator);
    a.WriteByte(&m_uAnchorCount);
    WriteSparse(a, m_apAnchorQueue, ANCHORS, [](void* p) { return p == nullptr; },
                [&a](void* const& p) { WriteAnchorRef(a, &p); });
    // A slot is a pointer into the conference manager, so its index is stored. Without a manager
    // or a slot the index is -1 and the single byte 0 is all that is written.
    const int32_t slotIndex = conferences && m_pConferenceSlot ? conferences->GetSlotIndex(m_pConferenceSlot) : -1;
    const uint8_t slotPresent = slotIndex >= 0 ? 1 : 0;
    a.WriteByte(&slotPresent);
    if (slotPresent) {
        const uint8_t slot = static_cast<uint8_t>(slotIndex);
        a.WriteByte(&slot);
    }
    const uint8_t logicPresent = m_pConferenceLogic ? 1 : 0;
    a.WriteByte(&logicPresent);
    if (logicPresent) {
        // Unlike the slot's, the presence byte follows the pointer alone, so the index written
        // after it can be -1 when there is no manager.
        const int32_t logic = conferences ? conferences->FindLogicIndex(m_pConferenceLogic) : -1;
        a.WriteInt(&logic);
    }
    // Tag and id have the same layout as the room references of the perception, though the room is
    // held here as an id, not as a pointer.
    a.WriteInt(&ROOM_TAG);
    a.WriteInt(&m_iStartRoom);
    // Load makes the same call at the same place, after the room and before the later sections;
    // the two have to stay paired.
    a.CheckByteCount();

    a.SetFieldVersion(0x1001);
    a.WriteString(&m_sSoundName);
    a.WriteFloat(&m_fAlarmDelayNoise);
    a.WriteTimer(&m_ThinkingTimer);
    a.SetFieldVersion(0x1002);
    a.WriteFloat(&m_fIdleSoundInterval);
    a.WriteDurationTimer(&m_IdleSoundTimer);
    a.WriteFloat(&m_fIdleSoundProbability);
    // This section has room for the low byte of the voice flags; the full word follows in section
    // 0x1004. Flags of 0x12C are stored as 0x2C here and as 0x12C there.
    const uint8_t legacyVoice = static_cast<uint8_t>(m_dwVoiceFlags & 0xFF);
    a.WriteByte(&legacyVoice);
    a.SetFieldVersion(0x1003);
    a.WriteCount(&m_iHistoryCount);
    for (int32_t i = 0; i < m_iHistoryCount; ++i) {
        const uint32_t phase = static_cast<uint32_t>(m_aiPhaseHistory[i]);
        a.WriteUInt(&phase);
    }
    a.SetFieldVersion(0x1004);
    a.WriteCount(&m_iVoiceCommandCount);
    for (int32_t i = 0; i < m_iVoiceCommandCount; ++i)
        a.WriteString(&m_asVoiceCommands[i]);
    a.WriteUInt(&m_dwVoiceCommandsUsed);
    a.WriteInt(&m_iVoiceCommandIndex);
    a.WriteTimer(&m_ReservedVoiceTimer);
    a.WriteUInt(&m_dwVoiceFlags);
    a.SetFieldVersion(0x1005);
    a.WriteTimer(&m_LookAroundTimer);
    a.SetFieldVersion(0x1006);
    a.WriteUInt(&m_dwConferenceHistory);
    a.SetFieldVersion(0x1007);
    a.WriteDurationTimer(&m_LockTimer);
    a.SetFieldVersion(0x1008);
    WriteAnchorRef(a, &m_pRememberedAnchor);
    return !a.IsFailed();
}

// The base block is read through Task::Serialize and not through the action task's own loading,
// because whether a queue record follows is known just after the next header has been looked at.
bool TaskIdle::Load(StreamReader& reader)
{
    TaskStream base = StreamOf(nullptr, &reader);
    if (!Task::Serialize(base))
        return false;
    AIManager* context = m_pBrain ? m_pBrain->GetManager() : nullptr;
    // The action queue's record comes first; saves made before the idle task
    // carried a queue hold the idle record right after the task's block. The
    // stored version tells them apart: the queue's record is always of the
    // first version, the idle record of those saves of its last.
    int16_t version = 0;
    // Version and mask are taken from the stream by hand, so both archives are opened with
    // OpenRead, which is given them. Once a queue record has been read, the next header replaces
    // these two values and belongs to the idle record.
    int16_t mask = 0;
    if (!reader.ReadInt16(version) || !reader.ReadInt16(mask))
        return false;
    if (static_cast<uint16_t>(version) == ACTION_TASK_VERSION) {
        Archive queue(context);
        if (!queue.OpenRead(&reader, ACTION_TASK_VERSION, ACTION_TASK_VERSION, static_cast<uint16_t>(mask)) ||
            !LoadQueue(queue))
            return false;
        if (!reader.ReadInt16(version) || !reader.ReadInt16(mask))
            return false;
    }
    ConferenceManager* conferences = Conferences();
    Archive a(context);
    a.OpenRead(&reader, SAVE_VERSION, static_cast<uint16_t>(version), static_cast<uint16_t>(mask));
    a.SetFieldVersion(0x1000);
    a.ReadVector(&m_vSpeakPoint);
    a.ReadVector(&m_vSpawnPosition);
    a.ReadVector(&m_vSpawnDirection);
    a.ReadInt(&m_iState);
    // The state may be -1 or an index below STATE_COUNT. Anything else marks the archive as
    // failed, which later checks and the return value see.
    if (!a.IsFailed() && (m_iState < -1 || m_iState >= STATE_COUNT))
        a.SetError("Loaded object is incorrect");
    a.ReadTimer(&m_DecisionTimer);
    a.ReadTimer(&m_SmokeGestureTimer);
    a.ReadTimer(&m_SmokeStartTimer);
    a.ReadTimer(&m_ConferenceCooldown);
    a.ReadTimer(&m_ConferenceSearchTimer);
    a.ReadFloat(&m_fStateDuration);
    uint8_t reservedByte = 0;
    a.ReadByte(&reservedByte);
    m_iReservedByte = static_cast<int8_t>(reservedByte);
    a.ReadUInt(&m_dwRuntimeFlags);
    a.ReadUInt(&m_dwJobFlags);
    a.ReadInt(&m_iReservedInt);
    a.ReadInt(&m_iReplicIndex);
    a.ReadFloat(&m_fReplicDuration);
    a.ReadTimer(&m_ReservedReplicTimer);
    a.ReadTimer(&m_ReplicTimer);
    a.ReadTimer(&m_ReplicWaitTimer);
    a.ReadTimer(&m_SmokeCooldown);
    a.ReadTimer(&m_PatrolPointCooldown);
    a.ReadTimer(&m_IdleAnimationCooldown);
    a.ReadTimer(&m_UseAnchorCooldown);
    a.ReadTimer(&m_AnchorPathCooldown);
    a.ReadTimer(&m_ReturnCooldown);
    a.ReadTimer(&m_ReservedThinkingTimer);
    ReadSparse(a, m_asPhaseNames, PHASES, String(), [&a](String& s) { a.ReadString(&s); });
    ReadSparse(a, m_afPhaseTimes, PHASES, 0.0f, [&a](float& f) { a.ReadFloat(&f); });
    ReadSparse(a, m_aiPhaseSounds, PHASES, 0, [&a](int32_t& i) { a.ReadInt(&i); });
    uint32_t phaseCount = 0;
    a.ReadUInt(&phaseCount);
    a.ReadTimer(&m_ReservedPhaseTimer);
    a.ReadFloat(&m_fReturnNoise);
    uint32_t currentPhase = 0;
    a.ReadUInt(&currentPhase);
    // A count equal to PHASES is a full list and allowed; a current phase equal to PHASES would
    // lie one past the end. Both are checked as unsigned locals, and the members are set just when
    // they pass.
    if (!a.IsFailed() && (phaseCount > static_cast<uint32_t>(PHASES) || currentPhase >= static_cast<uint32_t>(PHASES)))
        a.SetError("Loaded object is incorrect");
    if (!a.IsFailed()) {
        m_iPhaseCount = static_cast<int32_t>(phaseCount);
        m_iCurrentPhase = static_cast<int32_t>(currentPhase);
    }
    a.ReadTimer(&m_PhaseTimer);
    a.ReadFloat(&m_fReturnLimit);
    a.ReadFloat(&m_fSmokeInterval);
    a.ReadFloat(&m_fIdleAnimationInterval);
    a.ReadFloat(&m_fConferenceInterval);
    a.CheckPoint(CHECK_INTERVALS);
    for (float& interval : m_afPatrolPointInterval)
        a.ReadFloat(&interval);
    a.ReadFloat(&m_fPatrolPointRadius);
    a.ReadFloat(&m_fPatrolPointBestStep);
    a.ReadFloat(&m_fUseAnchorInterval);
    a.ReadFloat(&m_fFindAnchorRadius);
    ReadWaypointRef(a, &m_pReturnWaypoint);
    ReadBrainRef(a, &m_pConnectedActor);
    ReadAnchorRef(a, &m_pCurrentAnchor);
    ReadAnchorRef(a, &m_pLastAnchor);
    a.ReadByte(&m_uAnchorIterator);
    a.ReadByte(&m_uAnchorCount);
    // The iterator must point inside the queue, but with an empty queue there is no valid
    // position, so its value is then let through.
    if (!a.IsFailed() && (m_uAnchorCount > ANCHORS || (m_uAnchorCount > 0 && m_uAnchorIterator >= m_uAnchorCount)))
        a.SetError("Loaded object is incorrect");
    ReadSparse(a, m_apAnchorQueue, ANCHORS, static_cast<void*>(nullptr), [&a](void*& p) { ReadAnchorRef(a, &p); });
    // Cleared first, so that a slot from before the load is not kept when the save has none or
    // when no manager can resolve the index.
    m_pConferenceSlot = nullptr;
    uint8_t slotPresent = 0;
    a.ReadByte(&slotPresent);
    if (slotPresent) {
        uint8_t slot = 0;
        a.ReadByte(&slot);
        // The index is checked before GetSlot is asked, since a byte can hold values beyond the
        // last slot.
        if (!a.IsFailed() && slot >= ConferenceManager::SLOT_COUNT)
            a.SetError("Loaded object is incorrect");
        if (!a.IsFailed() && conferences)
            m_pConferenceSlot = conferences->GetSlot(slot);
    }
    m_pConferenceLogic = nullptr;
    uint8_t logicPresent = 0;
    a.ReadByte(&logicPresent);
    if (logicPresent) {
        int32_t logic = -1;
        a.ReadInt(&logic);
        if (!a.IsFailed() && conferences)
            m_pConferenceLogic = conferences->GetLogicAt(logic);
    }
    // The brain keeps the logic too. It is told even when the result is null, so that the two do
    // not differ after a load.
    if (m_pBrain)
        m_pBrain->SetConversationLogic(m_pConferenceLogic);
    int32_t tag = 0;
    int32_t room = -1;
    a.ReadInt(&tag);
    a.ReadInt(&room);
    // The tag shows whether the reading is still in step with the stream. Of the ids, -1 means no
    // room and anything lower is damage.
    if (!a.IsFailed() && (tag != ROOM_TAG || room < -1))
        a.SetError("Custom load error");
    // A stored -1 leaves the start room the task already had.
    if (!a.IsFailed() && room != -1)
        m_iStartRoom = room;
    a.CheckByteCount();

    a.SetFieldVersion(0x1001);
    a.ReadString(&m_sSoundName);
    a.ReadFloat(&m_fAlarmDelayNoise);
    a.ReadTimer(&m_ThinkingTimer);
    a.SetFieldVersion(0x1002);
    a.ReadFloat(&m_fIdleSoundInterval);
    a.ReadDurationTimer(&m_IdleSoundTimer);
    a.ReadFloat(&m_fIdleSoundProbability);
    // Where the section is missing, the flags keep their value. Where it is present, they become
    // the stored byte with the higher bits zero, until the full word of section 0x1004, if the
    // save has it, replaces them below.
    uint8_t legacyVoice = static_cast<uint8_t>(m_dwVoiceFlags);
    a.ReadByte(&legacyVoice);
    if (!a.IsSkipped())
        m_dwVoiceFlags = legacyVoice;
    a.SetFieldVersion(0x1003);
    ReadBounded(a, m_iHistoryCount, PHASES, [&](int32_t at) {
        uint32_t phase = 0;
        a.ReadUInt(&phase);
        m_aiPhaseHistory[at] = static_cast<int32_t>(phase);
    });
    a.SetFieldVersion(0x1004);
    ReadBounded(a, m_iVoiceCommandCount, VOICE_COMMANDS, [&](int32_t at) { a.ReadString(&m_asVoiceCommands[at]); });
    a.ReadUInt(&m_dwVoiceCommandsUsed);
    a.ReadInt(&m_iVoiceCommandIndex);
    a.ReadTimer(&m_ReservedVoiceTimer);
    a.ReadUInt(&m_dwVoiceFlags);
    a.SetFieldVersion(0x1005);
    a.ReadTimer(&m_LookAroundTimer);
    a.SetFieldVersion(0x1006);
    a.ReadUInt(&m_dwConferenceHistory);
    a.SetFieldVersion(0x1007);
    a.ReadDurationTimer(&m_LockTimer);
    a.SetFieldVersion(0x1008);
    ReadAnchorRef(a, &m_pRememberedAnchor);

    // The save holds the flag that a job sound was on, not the sound itself, so it is started
    // again here, once the fields it may depend on are loaded.
    if (!a.IsFailed() && (m_dwRuntimeFlags & IDLE_RT_JOB_SOUND))
        PlayJobSound(true);
    // The door and the voice handle are not in the save, and values from before the load would
    // refer to things of another moment.
    m_pDoor = nullptr;
    m_iVoiceHandle = -1;
    return !a.IsFailed();
}

}  // namespace Vask
