// The brain's part of the AI's save: its block "ACTR" on the manager's
// stream. The schedule, the body and the brain's parts write their own
// records; the brain's own fields follow in sections ("ACDT", "DATA",
// "ACEV", "INFO", "LOGC", "IMPL", "ACMM", "PATH", "ASEE", "AAF~"), the
// later fields from the data version that added them.
#include "AI/NPCBrain.h"

#include "AI/AIMemory.h"
#include "AI/Archive.h"
#include "AI/ArchiveRefs.h"
#include "AI/ConferenceManager.h"
#include "AI/LogicManager.h"
#include "AI/NavArchive.h"
#include "AI/SenseArchive.h"
#include "AI/SoundSystem.h"
#include "AI/Path.h"
#include "AI/ZoneManager.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"
#include "Game/AIAnchorPoint.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

// Equal to the highest field version used in Save and Load. A field added at the end needs the
// next number in both of them and here, or records with and without it could not be told apart.
constexpr uint16_t BRAIN_SAVE_VERSION = 0x1016;
// The mask of the two optional sections below, 1 | 2 = 3. A further section would need a bit of
// its own in it.
constexpr uint16_t BRAIN_SECTIONS = 3;
constexpr uint16_t SECTION_CORPSE = 1;
constexpr uint16_t SECTION_VISION_LEVEL = 2;
constexpr int32_t HEARING_RECORD_BYTES = 20;
constexpr uint16_t VOICE_RECORD_VERSION = 4096;

// The parameter is a reference to five characters, so a tag of other than four letters and the
// closing zero does not compile.
constexpr int32_t Tag(const char (&text)[5]) { return static_cast<int32_t>(FileTag(text)); }

// The held sound as it is stored: where, how far it carried, its type.
struct HearingRecord {
    // Three plain floats instead of a Vec3; with the radius and the type they make 12 + 4 + 4 = 20
    // bytes, written as one block.
    float position[3];
    float radius;
    int32_t type;
};
static_assert(sizeof(HearingRecord) == HEARING_RECORD_BYTES, "the held sound is stored in 20 bytes");

// A danger record: where the NPC stood, towards where, since when, for how
// long, the danger's source and (in the dangers list) its flag.
template <typename DangerT>
void WriteDanger(Archive& a, const DangerT& danger, bool withFlag)
{
    a.WriteVector(&danger.position);
    a.WriteVector(&danger.direction);
    a.WriteTimer(&danger.timer);
    a.WriteFloat(&danger.lifetime);
    a.WriteVector(&danger.source);
    if (withFlag)
        a.WriteInt(&danger.flag);
}

template <typename DangerT>
void ReadDanger(Archive& a, DangerT& danger, bool withFlag)
{
    // Fills the danger in place, field by field in the order of WriteDanger. A failure halfway
    // leaves a mixed record, so the caller has to decide whether it counts as held.
    a.ReadVector(&danger.position);
    a.ReadVector(&danger.direction);
    a.ReadTimer(&danger.timer);
    a.ReadFloat(&danger.lifetime);
    a.ReadVector(&danger.source);
    if (withFlag)
        a.ReadInt(&danger.flag);
}

// The decision graph: a presence byte, whether it comes from a file, then
// the file's name or the built-in type.
void SaveLogicRef(Archive& a, const LogicFSM* logic)
{
    // A missing graph takes the presence byte and nothing more.
    const bool present = logic != nullptr;
    a.WriteBool(&present);
    if (!present)
        return;
    LogicReference name;
    // Graphs are saved by reference, not by content, so one the logic manager cannot name cannot
    // be saved.
    if (!g_LogicManager || !g_LogicManager->FindName(logic, name)) {
        a.SetError("Can't save logic data");
        return;
    }
    const uint8_t isFile = name.isFile ? 1 : 0;
    a.WriteByte(&isFile);
    if (name.isFile) {
        a.WriteString(&name.name);
    } else {
        const uint8_t type = static_cast<uint8_t>(name.type);
        a.WriteByte(&type);
    }
}

void LoadLogicRef(Archive& a, LogicFSM** place)
{
    // When the record says none, the place keeps the graph it had; the caller decides whether that
    // is enough.
    bool present = false;
    a.ReadBool(&present);
    if (a.IsFailed() || !present)
        return;
    uint8_t isFile = 0;
    a.ReadByte(&isFile);
    LogicFSM* logic = nullptr;
    // Just 1 and 0 are known sources. Another value fails, as it does not tell whether a string or
    // a type byte follows.
    if (isFile == 1) {
        String name;
        a.ReadString(&name);
        if (a.IsFailed())
            return;
        // Without a logic manager the result is null and ends in the "Can't create logic" error
        // below, after the name has been read.
        logic = g_LogicManager ? g_LogicManager->GetLogic(name.c_str()) : nullptr;
    } else if (isFile == 0) {
        uint8_t type = 0;
        a.ReadByte(&type);
        if (a.IsFailed())
            return;
        logic = g_LogicManager ? g_LogicManager->GetBuiltIn(type) : nullptr;
    } else {
        a.SetError("Can't find logic");
        return;
    }
    if (!logic) {
        a.SetError("Can't create logic");
        return;
    }
    // The old graph is given back only once the new one has been found, so the failures above
    // leave the brain with the graph it had.
    if (*place && g_LogicManager)
        g_LogicManager->Release(*place);
    *place = logic;
}

// The voice system's record of the line the NPC says ("SSSS"). Without a
// voice system (a brain of no level) the record says none.
bool SaveVoiceRecord(StreamWriter& writer, AIManager* context, const AIActor* brain)
{
    // With a sound system the record is written by that system straight to the stream; the lines
    // below write the same tag with a zero presence byte.
    if (SoundSystem* sounds = context ? context->GetSoundSystem() : nullptr)
        return sounds->SaveActorVoice(writer, brain);
    Archive a(context);
    if (!a.Open(nullptr, &writer, VOICE_RECORD_VERSION, 0))
        return false;
    a.ExpectInt(Tag("SSSS"));
    const char none = 0;
    a.WriteChar(&none);
    return !a.IsFailed();
}

bool LoadVoiceRecord(StreamReader& reader, AIManager* context, AIActor* brain)
{
    if (SoundSystem* sounds = context ? context->GetSoundSystem() : nullptr)
        return sounds->LoadActorVoice(reader, brain);
    Archive a(context);
    if (!a.Open(&reader, nullptr, VOICE_RECORD_VERSION, 0))
        return false;
    // Must match the tag of the empty record in SaveVoiceRecord.
    a.ExpectInt(Tag("SSSS"));
    char present = 0;
    a.ReadChar(&present);
    // A record that does hold a line fails here, since its remaining fields can be read only by
    // the sound system.
    return !a.IsFailed() && !present;
}

// An object of an event or a danger slot: the brain's events and slots
// hold game entities.
const BaseEntity* AsEntity(const void* object) { return static_cast<const BaseEntity*>(object); }

}  // namespace

// Writes the block through an archive of its own on the outer one's stream, which gives it its own
// version and sections. Load reads in exactly this order. On false the stream may already hold
// part of the block, so the caller cannot go on writing after it.
bool NPCBrain::Save(Archive& outer)
{
    StreamWriter* writer = outer.GetWriter();
    AIManager* manager = AIEntity::m_pManager;
    if (!writer)
        return false;
    // The brain's own manager is preferred as the context for resolving references; the outer
    // archive's is the fallback for a brain without one.
    Archive a(manager ? manager : outer.GetContext());
    if (!a.Open(nullptr, writer, BRAIN_SAVE_VERSION, BRAIN_SECTIONS))
        return false;
    // Save and Load both call ExpectInt with the section tags, so a tag changed on one side has to
    // be changed on the other.
    a.ExpectInt(Tag("ACTR"));
    // A brain without a game actor (the headless runs') is named by itself.
    if (m_pActor)
        WriteAIActorRef(a, this);
    else
        WriteBrainRef(a, this);
    // Checked before the parts, because several of them write directly to the stream and would not
    // see an error held in this archive.
    if (a.IsFailed())
        return false;

    // The parts, each its own record on the stream.
    if (!TaskSchedule::Save(*writer) || !writer->WriteInt8(static_cast<int8_t>(AIEntity::m_dwFlags & 0xFF)) ||
        !NPC::Save(*writer, manager) || !m_pFiringRange->Save(a) || !m_pEye->Save(a) || !m_EnemyInfo.Save(a) ||
        !m_pThreats->Save(*writer) || !m_pCamouflage->Save(a) || !m_TaskHistory.Save(*writer))
        return false;

    a.ExpectInt(Tag("ACDT"));
    auto* tacticsService = manager ? manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE) : nullptr;
    // FindTactics looks without creating, so saving does not give tactics to an actor that had
    // none.
    const ActorTactics* tactics = tacticsService ? tacticsService->FindTactics(this) : nullptr;
    const char hasTactics = tactics ? 1 : 0;
    a.WriteChar(&hasTactics);
    if (a.IsFailed() || (tactics && !tactics->Save(*writer, manager)))
        return false;

    a.ExpectUInt(static_cast<uint32_t>(Tag("DATA")));
    // The flags come early in the record because the form of the guard room further down depends
    // on one of them.
    const int32_t brainFlags = static_cast<int32_t>(m_dwBrainFlags);
    a.WriteInt(&brainFlags);
    // The brain keeps the last danger it met: a list of none or one.
    const int32_t dangers = m_bHasDanger ? 1 : 0;
    a.WriteCount(&dangers);
    if (m_bHasDanger)
        WriteDanger(a, m_Danger, true);
    // The corpse danger itself is written whatever this byte says, so the layout does not vary
    // with it.
    const char hasCorpseDanger = m_bHasCorpseDanger ? 1 : 0;
    a.WriteChar(&hasCorpseDanger);
    a.WriteTimer(&m_CorpseTimer);
    WriteDanger(a, m_CorpseDanger, false);
    a.WriteVector(&m_vCorpsePosition);
    // Puts the next field into an optional section. The section has to be closed again right after
    // it, or the fields that follow would count as part of it as well.
    a.SetSectionMask(SECTION_CORPSE, true);
    const int32_t corpseFlags = static_cast<int32_t>(m_dwCorpseFlags);
    a.WriteInt(&corpseFlags);
    a.SetSectionMask(SECTION_CORPSE, false);
    // A timer that is not running, written later in a place whose value Load drops.
    const AITimer stopped;
    a.SetSectionMask(SECTION_VISION_LEVEL, true);
    // Taken from the getter, while Load puts it straight into the member.
    const float visionLevel = GetVisionLevel();
    a.WriteFloat(&visionLevel);
    a.SetSectionMask(SECTION_VISION_LEVEL, false);

    a.ExpectInt(Tag("ACEV"));
    const uint32_t events = static_cast<uint32_t>(m_aEvents.Count());
    a.WriteUInt(&events);
    for (const PerceptionEvent& e : m_aEvents) {
        // Narrowed to one byte, so event kinds must fit in 0 to 255 to come back unchanged.
        const uint8_t kindByte = static_cast<uint8_t>(e.kind);
        a.WriteByte(&kindByte);
        a.WriteVector(&e.position);
        a.WriteInt(&e.code);
        WriteEntityRef(a, AsEntity(e.object));
        // Only the anchor events carry an anchor point in their fifth word.
        const bool anchor = e.kind == SENSE_ANCHOR_NOTICE || e.kind == SENSE_ANCHOR_RELEASED;
        // For the other kinds the word is not a pointer to an anchor point, so none is written and
        // Load gives them a zero word.
        WriteAnchorPointRef(a, anchor ? reinterpret_cast<const BaseEntity*>(e.word1) : nullptr);
        float loudness = 0.0f;
        // The word carries the bytes of a float. Copying them keeps the value, where a cast would
        // turn the number itself into a float: a word with the bytes of 1.0f is written as 1.0.
        std::memcpy(&loudness, &e.word2, sizeof loudness);
        a.WriteFloat(&loudness);
    }

    a.ExpectInt(Tag("INFO"));
    a.WriteTimer(&m_WakeTimer);
    a.WriteTimer(&m_DrawnTimer);
    // The cast keeps the bits, so -1 goes out as 0xFFFFFFFF and Load's cast back gives -1 again.
    const uint32_t disableGroup = static_cast<uint32_t>(m_iDisableGroup);
    a.WriteUInt(&disableGroup);
    const int32_t places = m_aTakenPlaces.Count();
    a.WriteCount(&places);
    for (const Vec3& place : m_aTakenPlaces)
        a.WriteVector(&place);
    a.WriteVector(&m_vWatchPoint);
    a.WriteTimer(&m_WatchTimer);
    const uint32_t alertGroup = static_cast<uint32_t>(m_iAlertGroup);
    a.WriteUInt(&alertGroup);
    a.WriteTimer(&m_AlertTimer);
    // A constant that holds its place in the record, as does the view ratio of 1 below; Load reads
    // both into a dropped local.
    const float nothing = 0.0f;
    a.WriteFloat(&nothing);
    a.WriteFloat(&m_fQuickRadiusCoeff);
    const float viewRatio = 1.0f;
    a.WriteFloat(&viewRatio);
    WriteAnchorPointRef(a, static_cast<const BaseEntity*>(m_pAlertAnchor));
    a.WriteInt(&m_iIdleAnchorGroup);

    a.ExpectInt(Tag("LOGC"));
    SaveLogicRef(a, m_pLogic);
    const bool hasProperties = m_pProperties != nullptr;
    // Properties are saved as an index in the manager's list, so a load gets the same ones only if
    // the list is in the same order. Properties outside the list fail the save.
    const int32_t propertiesAt = manager && m_pProperties ? manager->IndexOfActorProperties(m_pProperties) : -1;
    a.WriteBool(&hasProperties);
    a.WriteInt(&propertiesAt);
    if (hasProperties && propertiesAt < 0)
        a.SetErrorIfNone("Can't save actor properties");
    // The letters mark places within the section and must be matched by the same check points in
    // Load.
    a.CheckPoint('c');
    auto* conferences = manager ? manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER) : nullptr;
    const int32_t conversationId =
        conferences && m_pConversationLogic ? conferences->FindLogicIndex(m_pConversationLogic) : -1;
    a.ExpectInt(Tag("CTID"));
    // The id follows only when there is one; -1 is not written.
    const bool hasConversation = conversationId != -1;
    a.WriteBool(&hasConversation);
    if (hasConversation)
        a.WriteInt(&conversationId);
    a.CheckPoint('r');
    // An outdoor zone is written as a bare number, another room with a tag before it. Load chooses
    // by the same flag, which it has read by then.
    if (m_dwBrainFlags & BRAIN_GUARD_OUTDOOR_ZONE) {
        a.WriteInt(&m_iGuardRoom);
    } else {
        a.ExpectInt(static_cast<int32_t>(VIS_AREA_SAVE_TAG));
        a.WriteInt(&m_iGuardRoom);
    }
    a.WriteFloat(&m_fGuardRadius);
    a.WriteVector(&m_vGuardCentre);
    a.WriteInt(&m_iDecamouflageLevel);
    a.WriteInt(&m_iAlertDecamouflageLevel);

    a.ExpectInt(Tag("IMPL"));
    const uint8_t source = static_cast<uint8_t>(m_iAttentionSource);
    a.WriteByte(&source);
    a.WriteTimer(&m_AttentionTimer);
    a.WriteTimer(&m_SourceTimer);
    const int32_t hearingFlags = static_cast<int32_t>(m_dwHearingFlags);
    a.WriteInt(&hearingFlags);
    // The radius is written as zero, since the brain keeps just the position and the type of the
    // held sound.
    const HearingRecord hearing{{m_vHearingPosition.x, m_vHearingPosition.y, m_vHearingPosition.z}, 0.0f, m_iHearingType};
    a.WriteBuffer(&hearing, HEARING_RECORD_BYTES);
    const char seeReacting = m_bSeeReacting ? 1 : 0, seeDone = m_bSeeDone ? 1 : 0, missing = m_bMissing ? 1 : 0;
    a.WriteChar(&seeReacting);
    a.WriteChar(&seeDone);
    a.WriteChar(&missing);
    a.WriteTimer(&m_SeeTimer);
    a.WriteFloat(&m_fSeeCredit);
    a.WriteTimer(&m_CreditTimer);

    a.ExpectInt(Tag("ACMM"));
    const int32_t bodies = m_aIgnored.Count();
    a.WriteCount(&bodies);
    for (const void* body : m_aIgnored)
        WriteActorRef(a, AsEntity(body));
    // The number of slots is stored so that Load can refuse a record made with another
    // RECENT_DANGERS instead of misreading the mask.
    const uint8_t slots = RECENT_DANGERS;
    a.WriteByte(&slots);
    // Keeps the bits of real slots: with four slots the mask is 15, and Load fails on a higher
    // bit.
    const int32_t recentMask = static_cast<int32_t>(m_dwRecentMask & ((1u << RECENT_DANGERS) - 1));
    a.WriteInt(&recentMask);
    for (int32_t i = 0; i < RECENT_DANGERS; ++i) {
        // Empty slots write nothing, so the mask alone tells which entries follow. A mask of 5 is
        // followed by the entries of slots 0 and 2.
        if (!(recentMask & (1 << i)))
            continue;
        WriteEntityRef(a, AsEntity(m_apRecentObjects[i]));
        a.WriteTimer(&m_aRecentTimers[i]);
    }

    a.ExpectInt(Tag("PATH"));
    const uint32_t results = static_cast<uint32_t>(m_iPathCount);
    a.WriteUInt(&results);
    for (int32_t i = 0; i < m_iPathCount; ++i) {
        // Walks the ring from the oldest answer. With 100 places, a head of 98 and four answers,
        // it takes 98, 99, 0 and 1, so the stored list is in order of arrival and free of the
        // ring's layout.
        const PathResult& result = m_aPathRing[(m_iPathHead + i) % PATH_RESULT_RING];
        WritePathRef(a, result.path);
        a.WriteInt(&result.taskId);
    }
    a.WriteTimer(&m_ThinkTimer);
    a.WriteTimer(&m_FellowFireTimer);
    a.WriteVector(&m_vDangerPoint);
    WriteEntityRef(a, AsEntity(m_pDangerObject));
    // The byte and timer after the danger object: the held sound's timer.
    const char noByte = 0;
    a.WriteChar(&noByte);
    a.WriteTimer(&m_HearingTimer);
    // The memory writes to the stream by itself, so an earlier error in this archive has to stop
    // the save before it starts.
    if (a.IsFailed() || !m_pMemory->Save(*writer, manager))
        return false;
    a.WriteTimer(&stopped);

    a.ExpectInt(Tag("ASEE"));
    if (a.IsFailed() || !m_VisionField.Save(*writer, manager))
        return false;
    a.WriteTimer(&m_WatchCheckTimer);
    a.WriteTimer(&m_DecamouflageTimer);
    a.WriteTimer(&m_FiringRangeTimer);
    const uint32_t noWord = 0;
    a.WriteUInt(&noWord);
    const int32_t customSeen = m_aCustomSeen.Count();
    a.WriteCount(&customSeen);
    for (BaseEntity* object : m_aCustomSeen)
        WriteEntityRef(a, object);
    // The count goes out a second time after the list; Load reads it and drops it.
    const uint32_t customSeenAgain = static_cast<uint32_t>(customSeen);
    a.WriteUInt(&customSeenAgain);
    const char guardStop = m_bGuardStop ? 1 : 0;
    a.WriteChar(&guardStop);
    a.WriteFloat(&m_fDecamouflageRadius);
    a.WriteFloat(&m_fDecamouflagePotentialRadius);

    a.ExpectInt(Tag("AAF~"));
    a.SetFieldVersion(0x1001);
    a.WriteInt(&m_iTimedStopTask);
    a.WriteTimer(&m_TimedStopTimer);
    a.WriteFloat(&m_fTimedStopDuration);
    a.SetFieldVersion(0x1002);
    // The voice template by its name; a line of the level's own (no owner)
    // keeps no sound id, as no sound id outlives its level. The line the
    // NPC says itself is in the voice system's record below.
    WriteSoundTemplateRef(a, m_pVoiceTemplate);
    const char noOwner = GetVoiceTag() == 0 ? 1 : 0;
    a.WriteChar(&noOwner);
    if (noOwner) {
        const int32_t noSound = -1;
        a.WriteInt(&noSound);
    }
    a.SetFieldVersion(0x1003);
    a.WriteTimer(&m_VoiceTimer);
    a.SetFieldVersion(0x1004);
    a.WriteByte(&m_uRandomByte);
    a.WriteTimer(&m_CasualPauseTimer);
    a.SetFieldVersion(0x1005);
    // The value stands twice in the record and Load drops both, as the threats restore themselves
    // from their own record.
    const float decamouflageValue = m_pThreats->GetValue(THREAT_DECAMOUFLAGE);
    a.WriteFloat(&decamouflageValue);
    a.WriteFloat(&decamouflageValue);
    a.SetFieldVersion(0x1006);
    a.WriteBoundingBox(&m_GuardBox);
    const int32_t modeFlags = static_cast<int32_t>(m_dwModeFlags);
    a.WriteInt(&modeFlags);
    a.SetFieldVersion(0x1008);
    const uint8_t heldMood = static_cast<uint8_t>(m_iHeldMood);
    a.WriteByte(&heldMood);
    a.WriteTimer(&m_MoodTimer);
    a.WriteCustom(&m_iForm, WriteFormRef);
    a.WriteCustom(&m_iBodyForm, WriteFormRef);
    a.WriteInt(&m_iZoneReaction);
    a.SetFieldVersion(0x1009);
    // The brain keeps the stamp and its interval in two members, while the record holds them as
    // one duration timer, so they are joined for writing.
    AIDurationTimer defend;
    defend.Assign(m_DefendTimer);
    defend.m_fDuration = m_fDefendInterval;
    a.WriteDurationTimer(&defend);
    a.SetFieldVersion(0x1010);
    a.WriteInt(&m_iDeadBodyInfo);
    a.SetFieldVersion(0x1011);
    a.WriteVector(&m_vVisionLevelPoint);
    AIDurationTimer visionLevelTimer;
    visionLevelTimer.Assign(m_VisionLevelTimer);
    visionLevelTimer.m_fDuration = m_fVisionLevelInterval;
    a.WriteDurationTimer(&visionLevelTimer);
    a.SetFieldVersion(0x1012);
    // The IMPL section holds this value as a byte; here it is whole. A source of -1 reads back
    // from the byte as 255, and this field then restores -1.
    a.WriteInt(&m_iAttentionSource);
    a.SetFieldVersion(0x1013);
    a.WriteFloat(&m_fDecamouflageTimeCoeff);
    a.SetFieldVersion(0x1014);
    // The voice record goes directly to the stream between two fields of this archive, so its
    // place in the order matters as much as theirs.
    if (a.IsFailed() || !SaveVoiceRecord(*writer, manager, this))
        return false;
    a.WriteInt(&m_iVoiceAnimation);
    a.SetFieldVersion(0x1015);
    a.WriteInt(&m_iVoiceChannel);
    a.SetFieldVersion(0x1016);
    a.WriteString(&m_sName);
    return !a.IsFailed();
}

// Reads the block in the order of Save, mostly straight into the members, so a false result leaves
// the brain partly loaded. Once the archive is made, failures leave through Refuse, which hands
// the reason to the outer archive.
bool NPCBrain::Load(Archive& outer)
{
    StreamReader* reader = outer.GetReader();
    AIManager* manager = AIEntity::m_pManager;
    if (!reader)
        return false;
    Archive a(manager ? manager : outer.GetContext());
    if (!a.Open(reader, nullptr, BRAIN_SAVE_VERSION, BRAIN_SECTIONS))
        return Refuse(outer, a);
    a.ExpectInt(Tag("ACTR"));
    AIActor* self = nullptr;
    if (m_pActor)
        ReadAIActorRef(a, &self);
    else
        ReadBrainRef(a, &self);
    // The reference has to lead back to this very brain. The brain must therefore be attached to
    // its actor before the load, and a record of another actor is refused before it changes
    // anything.
    if (!a.IsFailed() && self != static_cast<AIActor*>(this))
        a.SetError("Loaded object is incorrect");
    if (a.IsFailed())
        return Refuse(outer, a);

    // The path answers queued before the load hold tasks that are gone.
    ClearPathResults();
    int8_t entityFlags = 0;
    if (!TaskSchedule::Load(*reader, *this) || !reader->ReadInt8(entityFlags) || !NPC::Load(*reader, manager) ||
        !m_pFiringRange->Load(a) || !m_pEye->Load(a) || !m_EnemyInfo.Load(a) || !m_pThreats->Load(*reader) ||
        !m_pCamouflage->Load(a) || !m_TaskHistory.Load(*reader))
        return Refuse(outer, a, "Can't load actor parts");
    // Saved as a signed byte, so it is made unsigned first: 0x80 would otherwise widen to
    // 0xFFFFFF80 and set flags that were not saved.
    AIEntity::m_dwFlags = static_cast<uint8_t>(entityFlags);

    a.ExpectInt(Tag("ACDT"));
    char hasTactics = 0;
    a.ReadChar(&hasTactics);
    // Checked before the byte is acted on, so a failed read does not make the code below forget
    // existing tactics.
    if (a.IsFailed())
        return Refuse(outer, a);
    auto* tacticsService = manager ? manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE) : nullptr;
    if (hasTactics) {
        // The record cannot be passed over without the service that reads it, so the load fails
        // instead of going on at the wrong place in the stream.
        if (!tacticsService) {
            a.SetError("Can't load actor tactics");
            return Refuse(outer, a);
        }
        // Remembers whether the tactics are new. If their load fails, those made here are removed
        // again, while tactics the actor already had stay registered.
        const bool made = tacticsService->FindTactics(this) == nullptr;
        if (!tacticsService->TacticsOf(this).Load(*reader, manager)) {
            if (made)
                tacticsService->ForgetActor(static_cast<AIActor*>(this));
            return Refuse(outer, a, "Can't load actor tactics");
        }
    } else if (tacticsService && tacticsService->FindTactics(this)) {
        // The save had no tactics for this actor, so those it gained since are dropped.
        tacticsService->ForgetActor(static_cast<AIActor*>(this));
    }

    a.ExpectUInt(static_cast<uint32_t>(Tag("DATA")));
    int32_t brainFlags = 0;
    a.ReadInt(&brainFlags);
    // The new flags must be in place before the guard room is read, which depends on them.
    if (!a.IsFailed())
        m_dwBrainFlags = static_cast<uint32_t>(brainFlags);
    // The list is refilled with the newest of its records (the brain keeps
    // one); an archive error leaves it empty.
    int32_t dangers = 0;
    // The second argument is the size of one danger: two vectors, a timer counted as 2 bytes, the
    // lifetime, the source and the flag, 46 bytes in all.
    a.ReadCount(&dangers, 12 + 12 + 2 + 4 + 12 + 4);
    m_bHasDanger = false;
    for (int32_t i = 0; i < dangers && !a.IsFailed(); ++i) {
        // A further record overwrites the one before, so the last in the list remains.
        ReadDanger(a, m_Danger, true);
        m_bHasDanger = !a.IsFailed();
    }
    char hasCorpseDanger = 0;
    a.ReadChar(&hasCorpseDanger);
    m_bHasCorpseDanger = hasCorpseDanger != 0;
    a.ReadTimer(&m_CorpseTimer);
    ReadDanger(a, m_CorpseDanger, false);
    a.ReadVector(&m_vCorpsePosition);
    a.SetSectionMask(SECTION_CORPSE, true);
    // Starts at zero, so a record without this section clears the corpse flags instead of keeping
    // the old ones.
    int32_t corpseFlags = 0;
    a.ReadInt(&corpseFlags);
    m_dwCorpseFlags = static_cast<uint32_t>(corpseFlags);
    a.SetSectionMask(SECTION_CORPSE, false);
    // The room the body lies in is where the dead NPC stands.
    m_iCorpseRoom = m_CorpseTimer.IsRunning() ? GetRoomId() : -1;
    // This and the float below take the fields that hold a place in the record but have no member
    // to go to.
    AITimer dropped;
    a.SetSectionMask(SECTION_VISION_LEVEL, true);
    a.ReadFloat(&m_fVisionLevel);
    a.SetSectionMask(SECTION_VISION_LEVEL, false);
    float droppedFloat = 0.0f;

    a.ExpectInt(Tag("ACEV"));
    uint32_t events = 0;
    // The check that follows multiplies in 64 bits, as the count is an unchecked 32-bit number:
    // 200,000,000 events times 26 is 5,200,000,000, which does not fit in 32 bits.
    a.ReadUInt(&events);
    // Each event takes at least its kind, position, code, two presence
    // bytes and a float: a count the stream cannot hold is refused.
    if (!a.IsFailed() && static_cast<int64_t>(events) * 26 > reader->BytesLeft())
        a.SetError("Incorrect events number");
    m_aEvents.Reset();
    for (uint32_t i = 0; i < events && !a.IsFailed(); ++i) {
        PerceptionEvent e;
        uint8_t kind = 0;
        a.ReadByte(&kind);
        e.kind = kind;
        a.ReadVector(&e.position);
        a.ReadInt(&e.code);
        BaseEntity* object = nullptr;
        ReadEntityRef(a, &object);
        e.object = object;
        BaseEntity* anchor = nullptr;
        ReadAnchorPointRef(a, &anchor);
        // A null anchor gives a zero word. Events other than the anchor ones thus come back
        // without the word they had.
        e.word1 = reinterpret_cast<intptr_t>(anchor);
        float loudness = 0.0f;
        a.ReadFloat(&loudness);
        std::memcpy(&e.word2, &loudness, sizeof loudness);
        // An event is kept once it has been read whole; one cut short by an error is left out.
        if (!a.IsFailed())
            KeepPerception(e);
    }

    a.ExpectInt(Tag("INFO"));
    a.ReadTimer(&m_WakeTimer);
    a.ReadTimer(&m_DrawnTimer);
    uint32_t disableGroup = 0;
    a.ReadUInt(&disableGroup);
    m_iDisableGroup = static_cast<int32_t>(disableGroup);
    int32_t places = 0;
    // Twelve bytes is the size of one place, three floats.
    a.ReadCount(&places, 12);
    m_aTakenPlaces.Clear();
    for (int32_t i = 0; i < places && !a.IsFailed(); ++i) {
        Vec3 place{0.0f, 0.0f, 0.0f};
        a.ReadVector(&place);
        m_aTakenPlaces.Add(place);
    }
    // The places are kept in full or not at all.
    if (a.IsFailed())
        m_aTakenPlaces.Clear();
    a.ReadVector(&m_vWatchPoint);
    a.ReadTimer(&m_WatchTimer);
    uint32_t alertGroup = 0;
    a.ReadUInt(&alertGroup);
    m_iAlertGroup = static_cast<int32_t>(alertGroup);
    a.ReadTimer(&m_AlertTimer);
    a.ReadFloat(&droppedFloat);
    a.ReadFloat(&m_fQuickRadiusCoeff);
    a.ReadFloat(&droppedFloat);
    BaseEntity* alertAnchor = nullptr;
    ReadAnchorPointRef(a, &alertAnchor);
    m_pAlertAnchor = alertAnchor;
    a.ReadInt(&m_iIdleAnchorGroup);

    a.ExpectInt(Tag("LOGC"));
    LoadLogicRef(a, &m_pLogic);
    if (a.IsFailed())
        return Refuse(outer, a);
    // An absent graph in the record is accepted as long as the brain already has one; with
    // neither, the load fails.
    if (!m_pLogic) {
        LogMessage("ERROR: Can't load logic");
        a.SetError("Can't load logic");
        return Refuse(outer, a);
    }
    bool hasProperties = false;
    int32_t propertiesAt = -1;
    a.ReadBool(&hasProperties);
    a.ReadInt(&propertiesAt);
    if (a.IsFailed())
        return Refuse(outer, a);
    if (hasProperties) {
        // The index is looked up in the manager's present list. An index the manager has nothing
        // for, or a brain without a manager, fails the load.
        const AIActorProperties* properties = manager ? manager->GetActorPropertiesAt(propertiesAt) : nullptr;
        if (!properties) {
            LogMessage("ERROR: Can't load actor properties");
            a.SetError("Can't load actor properties");
            return Refuse(outer, a);
        }
        // A record without properties does not reach this line, so the brain keeps the ones it
        // has.
        m_pProperties = properties;
    }
    a.CheckPoint('c');
    a.ExpectInt(Tag("CTID"));
    bool hasConversation = false;
    a.ReadBool(&hasConversation);
    // Cleared first, so a brain saved without a conversation does not keep an old one.
    m_pConversationLogic = nullptr;
    if (hasConversation) {
        int32_t conversationId = -1;
        a.ReadInt(&conversationId);
        auto* conferences = manager ? manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER) : nullptr;
        m_pConversationLogic = conferences ? conferences->GetLogicAt(conversationId) : nullptr;
        if (!a.IsFailed() && !m_pConversationLogic)
            a.SetError("Custom load error");
    }
    a.CheckPoint('r');
    // Uses the flags read in the DATA section. With the wrong ones the tag would be taken as the
    // room number, or the number as the tag.
    if (!(m_dwBrainFlags & BRAIN_GUARD_OUTDOOR_ZONE))
        a.ExpectInt(static_cast<int32_t>(VIS_AREA_SAVE_TAG));
    a.ReadInt(&m_iGuardRoom);
    a.ReadFloat(&m_fGuardRadius);
    a.ReadVector(&m_vGuardCentre);
    a.ReadInt(&m_iDecamouflageLevel);
    a.ReadInt(&m_iAlertDecamouflageLevel);

    a.ExpectInt(Tag("IMPL"));
    uint8_t source = 0;
    a.ReadByte(&source);
    // A first value from the byte. Records from version 0x1012 replace it below with the full
    // integer.
    m_iAttentionSource = source;
    a.ReadTimer(&m_AttentionTimer);
    a.ReadTimer(&m_SourceTimer);
    int32_t hearingFlags = 0;
    a.ReadInt(&hearingFlags);
    m_dwHearingFlags = static_cast<uint32_t>(hearingFlags);
    HearingRecord hearing{};
    a.ReadBufferExact(&hearing, HEARING_RECORD_BYTES);
    // Taken only after a full read, so an error keeps the old sound. The stored radius has no
    // member to go to.
    if (!a.IsFailed()) {
        m_vHearingPosition = Vec3{hearing.position[0], hearing.position[1], hearing.position[2]};
        m_iHearingType = hearing.type;
    }
    char seeReacting = 0, seeDone = 0, missing = 0;
    a.ReadChar(&seeReacting);
    a.ReadChar(&seeDone);
    a.ReadChar(&missing);
    m_bSeeReacting = seeReacting != 0;
    m_bSeeDone = seeDone != 0;
    m_bMissing = missing != 0;
    a.ReadTimer(&m_SeeTimer);
    a.ReadFloat(&m_fSeeCredit);
    a.ReadTimer(&m_CreditTimer);

    a.ExpectInt(Tag("ACMM"));
    int32_t bodies = 0;
    a.ReadCount(&bodies, 2);
    m_aIgnored.Clear();
    for (int32_t i = 0; i < bodies && !a.IsFailed(); ++i) {
        BaseEntity* body = nullptr;
        ReadActorRef(a, &body);
        // A body that resolves to none is left out, so the list holds no null pointers and may be
        // shorter than the saved count.
        if (body)
            m_aIgnored.Add(body);
    }
    // The list is ordered by address, and the objects of this run lie elsewhere than when it was
    // saved, so the stored order cannot be relied on.
    std::sort(m_aIgnored.begin(), m_aIgnored.end(), std::less<void*>());
    uint8_t slots = 0;
    a.ReadByte(&slots);
    if (!a.IsFailed() && slots != RECENT_DANGERS)
        a.SetError("Incorrect recent dangers number");
    int32_t recentMask = 0;
    a.ReadInt(&recentMask);
    // Only the four slots there are; other bits fail the load.
    if (!a.IsFailed() && (static_cast<uint32_t>(recentMask) & ~((1u << RECENT_DANGERS) - 1)) != 0)
        a.SetError("Incorrect recent dangers mask");
    if (!a.IsFailed())
        m_dwRecentMask = static_cast<uint32_t>(recentMask);
    for (int32_t i = 0; i < RECENT_DANGERS && !a.IsFailed(); ++i) {
        m_apRecentObjects[i] = nullptr;
        if (!(m_dwRecentMask & (1u << i))) {
            // An empty slot has no entry in the stream; its object and timer are cleared here so
            // that nothing from before the load remains in it.
            m_aRecentTimers[i].Stop();
            continue;
        }
        BaseEntity* object = nullptr;
        ReadEntityRef(a, &object);
        m_apRecentObjects[i] = object;
        a.ReadTimer(&m_aRecentTimers[i]);
    }

    a.ExpectInt(Tag("PATH"));
    uint32_t results = 0;
    a.ReadUInt(&results);
    // The ring holds a hundred answers; a longer list is no save of ours.
    if (!a.IsFailed() && results > static_cast<uint32_t>(PATH_RESULT_RING))
        a.SetError("Incorrect path results number");
    for (uint32_t i = 0; i < results && !a.IsFailed(); ++i) {
        Path* path = nullptr;
        int32_t taskId = -1;
        ReadPathRef(a, &path);
        a.ReadInt(&taskId);
        // Leaves before the reference is taken, so a half-read answer neither enters the ring nor
        // holds its path.
        if (a.IsFailed())
            break;
        // The ring holds a reference of its own on a path. An answer without a path is kept as
        // well, with its task.
        if (path)
            path->AddRef();
        // Appends behind the answers already there. The ring was emptied earlier and the count is
        // at most its size, so an entry is not overwritten.
        m_aPathRing[(m_iPathHead + m_iPathCount) % PATH_RESULT_RING] = PathResult{path, taskId};
        ++m_iPathCount;
    }
    a.ReadTimer(&m_ThinkTimer);
    a.ReadTimer(&m_FellowFireTimer);
    a.ReadVector(&m_vDangerPoint);
    BaseEntity* dangerObject = nullptr;
    ReadEntityRef(a, &dangerObject);
    m_pDangerObject = dangerObject;
    char droppedChar = 0;
    a.ReadChar(&droppedChar);
    a.ReadTimer(&m_HearingTimer);
    // The archive is checked first, since the memory reads directly from the stream and would
    // otherwise start at the wrong place.
    if (a.IsFailed() || !m_pMemory->Load(*reader, manager))
        return Refuse(outer, a, "Can't load actor memory");
    a.ReadTimer(&dropped);

    a.ExpectInt(Tag("ASEE"));
    if (a.IsFailed() || !m_VisionField.Load(*reader, manager))
        return Refuse(outer, a, "Can't load actor vision");
    a.ReadTimer(&m_WatchCheckTimer);
    a.ReadTimer(&m_DecamouflageTimer);
    a.ReadTimer(&m_FiringRangeTimer);
    uint32_t droppedWord = 0;
    a.ReadUInt(&droppedWord);
    int32_t customSeen = 0;
    a.ReadCount(&customSeen, 2);
    m_aCustomSeen.Reset();
    for (int32_t i = 0; i < customSeen && !a.IsFailed(); ++i) {
        BaseEntity* object = nullptr;
        ReadEntityRef(a, &object);
        // Goes through AddCustomSeen instead of filling the list directly, so loaded objects are
        // entered in the same way as newly seen ones.
        if (!a.IsFailed())
            AddCustomSeen(object);
    }
    // After an error no part of the list is kept.
    if (a.IsFailed())
        m_aCustomSeen.Reset();
    a.ReadUInt(&droppedWord);
    char guardStop = 0;
    a.ReadChar(&guardStop);
    if (!a.IsFailed())
        m_bGuardStop = guardStop != 0;
    a.ReadFloat(&m_fDecamouflageRadius);
    a.ReadFloat(&m_fDecamouflagePotentialRadius);

    a.ExpectInt(Tag("AAF~"));
    a.SetFieldVersion(0x1001);
    a.ReadInt(&m_iTimedStopTask);
    a.ReadTimer(&m_TimedStopTimer);
    a.ReadFloat(&m_fTimedStopDuration);
    a.SetFieldVersion(0x1002);
    // The whole step is passed over for an older record, including SetVoice, which would otherwise
    // clear the brain's voice for a field that is not there.
    if (!a.IsSkipped()) {
        ReadSoundTemplateRef(a, &m_pVoiceTemplate);
        char noOwner = 0;
        a.ReadChar(&noOwner);
        if (noOwner) {
            // Read because it is in the stream, then dropped: a sound id means nothing in another
            // run of the level.
            int32_t soundId = -1;
            a.ReadInt(&soundId);
        }
        // Clears the old voice here, before the voice record further down is read, so that a line
        // restored from it is not wiped again.
        SetVoice(-1, -1);
    }
    a.SetFieldVersion(0x1003);
    a.ReadTimer(&m_VoiceTimer);
    a.SetFieldVersion(0x1004);
    a.ReadByte(&m_uRandomByte);
    a.ReadTimer(&m_CasualPauseTimer);
    a.SetFieldVersion(0x1005);
    a.ReadFloat(&droppedFloat);
    a.ReadFloat(&droppedFloat);
    a.SetFieldVersion(0x1006);
    BoundingBox box{};
    a.ReadBoundingBox(&box);
    // Without this test an older record would set the guard box to the empty local and the mode
    // flags to zero.
    if (!a.IsSkipped()) {
        if (!a.IsFailed())
            m_GuardBox = box;
        int32_t modeFlags = 0;
        a.ReadInt(&modeFlags);
        if (!a.IsFailed())
            m_dwModeFlags = static_cast<uint32_t>(modeFlags);
    }
    a.SetFieldVersion(0x1008);
    // The mood passes through a zeroed local, so it needs the test; the fields after it are read
    // straight into their members.
    if (!a.IsSkipped()) {
        uint8_t heldMood = 0;
        a.ReadByte(&heldMood);
        m_iHeldMood = heldMood;
    }
    a.ReadTimer(&m_MoodTimer);
    a.ReadCustom(&m_iForm, ReadFormRef);
    a.ReadCustom(&m_iBodyForm, ReadFormRef);
    a.ReadInt(&m_iZoneReaction);
    // Taken again at the next tick; a value outside the reactions reads as
    // the default.
    if (m_iZoneReaction < REACTION_DEFAULT || m_iZoneReaction > REACTION_ALERT)
        m_iZoneReaction = REACTION_DEFAULT;
    a.SetFieldVersion(0x1009);
    if (!a.IsSkipped()) {
        // Read whole into a local and then split into the stamp and the interval, so that the two
        // members change together or not at all.
        AIDurationTimer defend;
        a.ReadDurationTimer(&defend);
        if (!a.IsFailed()) {
            m_DefendTimer = defend;
            m_fDefendInterval = defend.m_fDuration;
        }
    }
    a.SetFieldVersion(0x1010);
    a.ReadInt(&m_iDeadBodyInfo);
    a.SetFieldVersion(0x1011);
    if (!a.IsSkipped()) {
        a.ReadVector(&m_vVisionLevelPoint);
        AIDurationTimer visionLevelTimer;
        a.ReadDurationTimer(&visionLevelTimer);
        if (!a.IsFailed()) {
            m_VisionLevelTimer = visionLevelTimer;
            m_fVisionLevelInterval = visionLevelTimer.m_fDuration;
        }
    }
    a.SetFieldVersion(0x1012);
    // Overwrites the byte-sized value from the IMPL section with the full one, when the record is
    // new enough to have it.
    a.ReadInt(&m_iAttentionSource);
    a.SetFieldVersion(0x1013);
    a.ReadFloat(&m_fDecamouflageTimeCoeff);
    a.SetFieldVersion(0x1014);
    if (!a.IsSkipped()) {
        // The voice record is read from the stream directly and takes no notice of skipped fields,
        // so it must stay inside this test. In an older record it would consume bytes that belong
        // to something else.
        if (a.IsFailed() || !LoadVoiceRecord(*reader, manager, this))
            return Refuse(outer, a, "Can't load actor voice");
        a.ReadInt(&m_iVoiceAnimation);
    }
    a.SetFieldVersion(0x1015);
    a.ReadInt(&m_iVoiceChannel);
    a.SetFieldVersion(0x1016);
    String displayName = m_sName;
    a.ReadString(&displayName);
    if (a.IsFailed())
        return Refuse(outer, a);
    return true;
}

// Settles one reason for the failure: the error of the brain's own archive first, then the given
// text unless the outer archive has an error already, and a general message if there is still
// none. A memory that fails by itself is thus reported as "Can't load actor memory".
bool NPCBrain::Refuse(Archive& outer, const Archive& own, const char* text)
{
    if (own.IsFailed())
        own.PassErrorTo(outer);
    else if (text)
        outer.SetErrorIfNone(text);
    // Makes sure the outer archive is failed on return, so its other readers stop too even when no
    // reason was given.
    if (!outer.IsFailed())
        outer.SetError("Loaded object is incorrect");
    // Logged last, when the text is final. The result is false in every case, which lets callers
    // return the call itself.
    LogMessage("WARNING: The AI of actor <%s> did not load: %s", GetName(), outer.GetErrorText());
    return false;
}

}  // namespace Vask
