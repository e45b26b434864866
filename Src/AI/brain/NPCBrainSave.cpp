// The brain's part of the AI's save, one list of fields run by the writer
// and by the reader: its block "ACTR" on the manager's
// stream. The schedule, the body and the brain's parts write their own
// records; the brain's own fields follow in sections ("ACDT", "DATA",
// "ACEV", "INFO", "LOGC", "IMPL", "ACMM", "PATH", "ASEE", "AAF~"), the
// later fields from the data version that added them.
#include "AI/brain/NPCBrain.h"

#include "AI/perception/AIMemory.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/ConferenceManager.h"
#include "AI/brain/LogicManager.h"
#include "AI/navigation/NavArchive.h"
#include "AI/framework/SoundSystem.h"
#include "AI/navigation/Path.h"
#include "AI/framework/ZoneManager.h"
#include "Base/Log.h"
#include "Core/BoundingBox.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"

#include <algorithm>
#include <cstring>

namespace Vask {

namespace {

constexpr uint16_t BRAIN_SAVE_VERSION = 0x1016;
constexpr uint16_t BRAIN_SECTIONS = 3;
constexpr uint16_t SECTION_CORPSE = 1;
constexpr uint16_t SECTION_VISION_LEVEL = 2;
constexpr int32_t HEARING_RECORD_BYTES = 20;
constexpr uint16_t VOICE_RECORD_VERSION = 4096;


// The held sound as it is stored: where, how far it carried, its type.
struct HearingRecord {
    float position[3];
    float radius;
    int32_t type;
};
static_assert(sizeof(HearingRecord) == HEARING_RECORD_BYTES, "the held sound is stored in 20 bytes");

// A danger record: where the NPC stood, towards where, since when, for how
// long, the danger's source and (in the dangers list) its flag.
template <typename DangerT>
void SerializeDanger(Archive& a, DangerT& danger, bool withFlag)
{
    a.Value(danger.position);
    a.Value(danger.direction);
    a.Value(danger.timer);
    a.Value(danger.lifetime);
    a.Value(danger.source);
    if (withFlag)
        a.Value(danger.flag);
}

// A timer and its interval, stored as one duration timer. A read that
// fails leaves both alone.
void SerializeTimedInterval(Archive& a, AITimer& timer, float& interval)
{
    if (a.IsReading() && a.IsSkipped())
        return;
    AIDurationTimer stored;
    if (a.IsWriting()) {
        stored.Assign(timer);
        stored.m_fDuration = interval;
    }
    a.Value(stored);
    if (a.IsReading() && !a.IsFailed()) {
        timer = stored;
        interval = stored.m_fDuration;
    }
}

// The decision graph: a presence byte, whether it comes from a file, then
// the file's name or the built-in type. A reader takes the graph from the
// logic manager and leaves the place alone when none is stored.
void SerializeLogicRef(Archive& a, LogicFSM*& place)
{
    const bool writing = a.IsWriting();
    bool present = place != nullptr;
    a.Value(present);
    if (a.IsFailed() || !present)
        return;
    LogicReference name;
    if (writing && (!g_LogicManager || !g_LogicManager->FindName(place, name))) {
        a.SetError("Can't save logic data");
        return;
    }
    uint8_t isFile = name.isFile ? 1 : 0;
    a.Value(isFile);
    if (a.IsFailed())
        return;
    if (isFile > 1) {
        a.SetError("Can't find logic");
        return;
    }
    uint8_t type = static_cast<uint8_t>(name.type);
    if (isFile)
        a.Value(name.name);
    else
        a.Value(type);
    if (writing || a.IsFailed())
        return;
    LogicFSM* logic = nullptr;
    if (g_LogicManager)
        logic = isFile ? g_LogicManager->GetLogic(name.name.c_str()) : g_LogicManager->GetBuiltIn(type);
    if (!logic) {
        a.SetError("Can't create logic");
        return;
    }
    if (place && g_LogicManager)
        g_LogicManager->Release(place);
    place = logic;
}

// The voice system's record of the line the NPC says ("SSSS"). Without a
// voice system (a brain of no level) the record says none, and a load
// takes no other.
bool SerializeVoiceRecord(const ArchiveStream& stream, AIActor* brain)
{
    if (SoundSystem* sounds = stream.context ? stream.context->GetSoundSystem() : nullptr)
        return sounds->SerializeActorVoice(stream, brain);
    return stream.Section(VOICE_RECORD_VERSION, [](Archive& a) {
        a.ExpectInt(ArchiveTag("SSSS"));
        char present = 0;
        a.Value(present);
        a.Check(present == 0);
    });
}

// An object of an event or a danger slot: the brain's events and slots
// hold game entities.
const BaseEntity* AsEntity(const void* object) { return static_cast<const BaseEntity*>(object); }

}  // namespace

bool NPCBrain::Serialize(Archive& outer)
{
    const bool writing = outer.IsWriting();
    StreamWriter* writer = outer.GetWriter();
    StreamReader* reader = outer.GetReader();
    AIManager* manager = AIEntity::m_pManager;
    if (!writer && !reader)
        return false;
    Archive a(manager ? manager : outer.GetContext());
    // A failed save is only false; a failed load says why in the outer
    // archive and the log.
    const auto fail = [&](const char* text = nullptr) { return writing ? false : Refuse(outer, a, text); };
    if (!a.Open(reader, writer, BRAIN_SAVE_VERSION, BRAIN_SECTIONS))
        return writing ? false : Refuse(outer, a);
    a.ExpectInt(ArchiveTag("ACTR"));
    // A brain without a game actor (the headless runs') is named by itself.
    AIActor* self = writing ? static_cast<AIActor*>(this) : nullptr;
    if (m_pActor)
        SerializeRef(a, self, WriteAIActorRef, ReadAIActorRef);
    else
        SerializeRef(a, self, WriteBrainRef, ReadBrainRef);
    a.Check(self == static_cast<AIActor*>(this));
    if (a.IsFailed())
        return fail();

    // The parts, each its own record on the stream. The path answers
    // queued before a load hold tasks that are gone.
    if (!writing)
        m_PathAnswers.Clear();
    int8_t entityFlags = static_cast<int8_t>(AIEntity::m_dwFlags & 0xFF);
    ArchiveStream stream{writer, reader, manager};
    const bool parts = m_Tasks.Serialize(stream, &m_Tasks) && stream.Raw(entityFlags) && NPC::Serialize(stream) &&
                       m_pFiringRange->Serialize(a) && m_pEye->Serialize(a) && m_EnemyInfo.Serialize(a) &&
                       m_pThreats->Serialize(stream) && m_pCamouflage->Serialize(a) && m_Tasks.GetHistory().Serialize(stream);
    if (!parts)
        return fail("Can't load actor parts");
    if (!writing)
        AIEntity::m_dwFlags = static_cast<uint8_t>(entityFlags);

    a.ExpectInt(ArchiveTag("ACDT"));
    auto* tacticsService = manager ? manager->GetComponentAs<TacticalService>(AI_TACTICAL_SERVICE) : nullptr;
    const ActorTactics* tactics = tacticsService ? tacticsService->FindTactics(this) : nullptr;
    char hasTactics = tactics ? 1 : 0;
    a.Value(hasTactics);
    if (a.IsFailed())
        return fail();
    if (hasTactics) {
        // A load makes the record the save had; one made for the load alone
        // goes again when it fails.
        if (!tacticsService) {
            a.SetError("Can't load actor tactics");
            return fail();
        }
        ActorTactics& record = writing ? const_cast<ActorTactics&>(*tactics) : tacticsService->TacticsOf(this);
        if (!record.Serialize(stream)) {
            if (!writing && !tactics)
                tacticsService->ForgetActor(static_cast<AIActor*>(this));
            return fail("Can't load actor tactics");
        }
    } else if (!writing && tactics) {
        tacticsService->ForgetActor(static_cast<AIActor*>(this));
    }

    a.ExpectUInt(static_cast<uint32_t>(ArchiveTag("DATA")));
    a.ValueAs<int32_t>(m_dwBrainFlags);
    // The brain keeps the last danger it met: a list of none or one. A load
    // refills it with the newest of its records; an error leaves it empty.
    int32_t dangers = m_Bodies.hasDanger ? 1 : 0;
    a.Count(dangers, 12 + 12 + 2 + 4 + 12 + 4);
    if (!writing)
        m_Bodies.hasDanger = false;
    for (int32_t i = 0; i < dangers && !a.IsFailed(); ++i) {
        SerializeDanger(a, m_Bodies.danger, true);
        m_Bodies.hasDanger = !a.IsFailed();
    }
    a.ValueAs<char>(m_Bodies.hasCorpseDanger);
    a.Value(m_Bodies.corpseTimer);
    SerializeDanger(a, m_Bodies.corpseDanger, false);
    a.Value(m_Bodies.corpsePosition);
    a.SetSectionMask(SECTION_CORPSE, true);
    if (!writing)
        m_Bodies.corpseFlags = 0;
    a.ValueAs<int32_t>(m_Bodies.corpseFlags);
    a.SetSectionMask(SECTION_CORPSE, false);
    // The room the body lies in is where the dead NPC stands.
    if (!writing)
        m_Bodies.corpseRoom = m_Bodies.corpseTimer.IsRunning() ? GetRoomId() : -1;
    a.SetSectionMask(SECTION_VISION_LEVEL, true);
    float visionLevel = writing ? GetVisionLevel() : m_Bodies.visionLevel;
    a.Value(visionLevel);
    if (!writing)
        m_Bodies.visionLevel = visionLevel;
    a.SetSectionMask(SECTION_VISION_LEVEL, false);

    a.ExpectInt(ArchiveTag("ACEV"));
    uint32_t events = static_cast<uint32_t>(m_Perception.Count());
    a.Value(events);
    if (!writing) {
        // Each event takes at least its kind, position, code, two presence
        // bytes and a float: a count the stream cannot hold is refused.
        if (!a.IsFailed() && static_cast<int64_t>(events) * 26 > reader->BytesLeft())
            a.SetError("Incorrect events number");
        m_Perception.Clear();
    }
    for (uint32_t i = 0; i < events && !a.IsFailed(); ++i) {
        PerceptionEvent e = writing ? m_Perception[static_cast<int32_t>(i)] : PerceptionEvent{};
        a.ValueAs<uint8_t>(e.kind);
        a.Value(e.position);
        a.Value(e.code);
        BaseEntity* object = const_cast<BaseEntity*>(AsEntity(e.object));
        SerializeRef(a, object, WriteEntityRef, ReadEntityRef);
        e.object = object;
        // Only the anchor events carry an anchor point in their fifth word.
        const bool anchorEvent = e.kind == SENSE_ANCHOR_NOTICE || e.kind == SENSE_ANCHOR_RELEASED;
        BaseEntity* anchor = writing && anchorEvent ? reinterpret_cast<BaseEntity*>(e.word1) : nullptr;
        SerializeRef(a, anchor, WriteAnchorPointRef, ReadAnchorPointRef);
        float loudness = 0.0f;
        std::memcpy(&loudness, &e.word2, sizeof loudness);
        a.Value(loudness);
        if (!writing) {
            e.word1 = reinterpret_cast<intptr_t>(anchor);
            std::memcpy(&e.word2, &loudness, sizeof loudness);
            if (!a.IsFailed())
                m_Perception.Add(e);
        }
    }

    a.ExpectInt(ArchiveTag("INFO"));
    a.Value(m_WakeTimer);
    a.Value(m_DrawnTimer);
    a.ValueAs<uint32_t>(m_iDisableGroup);
    if (!writing)
        m_Formation.m_aTakenPlaces.Clear();
    a.List(m_Formation.m_aTakenPlaces, 12, [](Archive& archive, Vec3& place) { archive.Value(place); });
    if (!writing && a.IsFailed())
        m_Formation.m_aTakenPlaces.Clear();
    a.Value(m_Senses.watchPoint);
    a.Value(m_Senses.watchTimer);
    a.ValueAs<uint32_t>(m_iAlertGroup);
    a.Value(m_Alarm.m_CallTimer);
    a.Unused(0.0f);
    a.Value(m_Sight.m_fQuickRadiusCoeff);
    a.Unused(1.0f);
    BaseEntity* alertAnchor = static_cast<BaseEntity*>(m_Alarm.m_pAlertAnchor);
    SerializeRef(a, alertAnchor, WriteAnchorPointRef, ReadAnchorPointRef);
    m_Alarm.m_pAlertAnchor = alertAnchor;
    a.Value(m_iIdleAnchorGroup);

    a.ExpectInt(ArchiveTag("LOGC"));
    SerializeLogicRef(a, m_pLogic);
    if (a.IsFailed())
        return fail();
    if (!writing && !m_pLogic) {
        LogMessage("ERROR: Can't load logic");
        a.SetError("Can't load logic");
        return fail();
    }
    bool hasProperties = m_pProperties != nullptr;
    int32_t propertiesAt = manager && m_pProperties ? manager->IndexOfActorProperties(m_pProperties) : -1;
    a.Value(hasProperties);
    a.Value(propertiesAt);
    if (writing && hasProperties && propertiesAt < 0)
        a.SetErrorIfNone("Can't save actor properties");
    if (!writing) {
        if (a.IsFailed())
            return fail();
        if (hasProperties) {
            const AIActorProperties* properties = manager ? manager->GetActorPropertiesAt(propertiesAt) : nullptr;
            if (!properties) {
                LogMessage("ERROR: Can't load actor properties");
                a.SetError("Can't load actor properties");
                return fail();
            }
            m_pProperties = properties;
        }
    }
    a.CheckPoint('c');
    auto* conferences = manager ? manager->GetComponentAs<ConferenceManager>(AI_CONFERENCE_MANAGER) : nullptr;
    int32_t conversationId = writing && conferences && m_pConversationLogic
                                 ? conferences->FindLogicIndex(m_pConversationLogic)
                                 : -1;
    a.ExpectInt(ArchiveTag("CTID"));
    bool hasConversation = conversationId != -1;
    a.Value(hasConversation);
    if (!writing)
        m_pConversationLogic = nullptr;
    if (hasConversation) {
        a.Value(conversationId);
        if (!writing) {
            m_pConversationLogic = conferences ? conferences->GetLogicAt(conversationId) : nullptr;
            if (!a.IsFailed() && !m_pConversationLogic)
                a.SetError("Custom load error");
        }
    }
    a.CheckPoint('r');
    if (!(m_dwBrainFlags & BRAIN_GUARD_OUTDOOR_ZONE))
        a.ExpectInt(static_cast<int32_t>(VIS_AREA_SAVE_TAG));
    a.Value(m_Guard.m_iRoom);
    a.Value(m_Guard.m_fRadius);
    a.Value(m_Guard.m_vCentre);
    a.Value(m_Decamouflage.m_iLevel);
    a.Value(m_Decamouflage.m_iAlertLevel);

    a.ExpectInt(ArchiveTag("IMPL"));
    a.ValueAs<uint8_t>(m_Attention.m_iSource);
    a.Value(m_Attention.m_Timer);
    a.Value(m_Attention.m_SourceTimer);
    a.ValueAs<int32_t>(m_Senses.hearingFlags);
    HearingRecord hearing{{m_Senses.hearingPosition.x, m_Senses.hearingPosition.y, m_Senses.hearingPosition.z}, 0.0f, m_Senses.hearingType};
    a.Buffer(&hearing, HEARING_RECORD_BYTES);
    if (!writing && !a.IsFailed()) {
        m_Senses.hearingPosition = Vec3{hearing.position[0], hearing.position[1], hearing.position[2]};
        m_Senses.hearingType = hearing.type;
    }
    a.ValueAs<char>(m_Senses.seeReacting);
    a.ValueAs<char>(m_Senses.seeDone);
    a.ValueAs<char>(m_Senses.missing);
    a.Value(m_Senses.seeTimer);
    a.Value(m_Senses.seeCredit);
    a.Value(m_Senses.creditTimer);

    a.ExpectInt(ArchiveTag("ACMM"));
    // A body the load no longer finds is left out; the list stays sorted.
    int32_t bodies = m_Senses.ignored.Count();
    a.Count(bodies, 2);
    if (!writing)
        m_Senses.ignored.Clear();
    for (int32_t i = 0; i < bodies && !a.IsFailed(); ++i) {
        BaseEntity* body = writing ? const_cast<BaseEntity*>(AsEntity(m_Senses.ignored[i])) : nullptr;
        SerializeRef(a, body, WriteActorRef, ReadActorRef);
        if (!writing && body)
            m_Senses.ignored.Add(body);
    }
    if (!writing)
        std::sort(m_Senses.ignored.begin(), m_Senses.ignored.end(), std::less<void*>());
    uint8_t slots = RECENT_DANGERS;
    a.Value(slots);
    if (!a.IsFailed() && slots != RECENT_DANGERS)
        a.SetError("Incorrect recent dangers number");
    int32_t recentMask = static_cast<int32_t>(m_Senses.recentMask & ((1u << RECENT_DANGERS) - 1));
    a.Value(recentMask);
    // Only the four slots there are; other bits fail the load.
    if (!a.IsFailed() && (static_cast<uint32_t>(recentMask) & ~((1u << RECENT_DANGERS) - 1)) != 0)
        a.SetError("Incorrect recent dangers mask");
    if (!writing && !a.IsFailed())
        m_Senses.recentMask = static_cast<uint32_t>(recentMask);
    for (int32_t i = 0; i < RECENT_DANGERS && !a.IsFailed(); ++i) {
        if (!(recentMask & (1 << i))) {
            if (!writing) {
                m_Senses.recentObjects[i] = nullptr;
                m_Senses.recentTimers[i].Stop();
            }
            continue;
        }
        BaseEntity* object = writing ? const_cast<BaseEntity*>(AsEntity(m_Senses.recentObjects[i])) : nullptr;
        SerializeRef(a, object, WriteEntityRef, ReadEntityRef);
        m_Senses.recentObjects[i] = object;
        a.Value(m_Senses.recentTimers[i]);
    }

    a.ExpectInt(ArchiveTag("PATH"));
    uint32_t results = static_cast<uint32_t>(m_PathAnswers.Count());
    a.Value(results);
    // The ring holds a hundred answers; a longer list is no save of ours.
    a.Check(results <= static_cast<uint32_t>(PATH_RESULT_RING), "Incorrect path results number");
    for (uint32_t i = 0; i < results && !a.IsFailed(); ++i) {
        PathResult result = writing ? m_PathAnswers.At(static_cast<int32_t>(i)) : PathResult{};
        SerializeRef(a, result.path, WritePathRef, ReadPathRef);
        a.Value(result.taskId);
        if (!writing && !a.IsFailed())
            m_PathAnswers.Append(result.taskId, result.path);
    }
    a.Value(m_ThinkTimer);
    a.Value(m_Alarm.m_FellowFireTimer);
    a.Value(m_Senses.dangerPoint);
    BaseEntity* dangerObject = const_cast<BaseEntity*>(AsEntity(m_Senses.dangerObject));
    SerializeRef(a, dangerObject, WriteEntityRef, ReadEntityRef);
    m_Senses.dangerObject = dangerObject;
    // The byte and timer after the danger object: the held sound's timer.
    a.Unused('\0');
    a.Value(m_Senses.hearingTimer);
    if (a.IsFailed() || !m_pMemory->Serialize(stream))
        return fail("Can't load actor memory");
    a.Unused(AITimer());

    a.ExpectInt(ArchiveTag("ASEE"));
    if (a.IsFailed() || !m_Sight.m_Field.Serialize(stream))
        return fail("Can't load actor vision");
    a.Value(m_Senses.watchCheckTimer);
    a.Value(m_Decamouflage.m_CheckTimer);
    a.Value(m_FiringRangeTimer);
    a.Unused(uint32_t{0});
    int32_t customSeen = m_Senses.customSeen.Count();
    a.Count(customSeen, 2);
    if (!writing)
        m_Senses.customSeen.Reset();
    for (int32_t i = 0; i < customSeen && !a.IsFailed(); ++i) {
        BaseEntity* object = writing ? m_Senses.customSeen[i] : nullptr;
        SerializeRef(a, object, WriteEntityRef, ReadEntityRef);
        if (!writing && !a.IsFailed())
            m_Senses.AddCustomSeen(object);
    }
    if (!writing && a.IsFailed())
        m_Senses.customSeen.Reset();
    a.Unused(static_cast<uint32_t>(customSeen));
    a.ValueAs<char>(m_Guard.m_bStop);
    a.Value(m_Decamouflage.m_fRadius);
    a.Value(m_Decamouflage.m_fPotentialRadius);

    a.ExpectInt(ArchiveTag("AAF~"));
    a.SetFieldVersion(0x1001);
    a.Value(m_iTimedStopTask);
    a.Value(m_TimedStopTimer);
    a.Value(m_fTimedStopDuration);
    a.SetFieldVersion(0x1002);
    // The voice template by its name; a line of the level's own (no owner)
    // keeps no sound id, as no sound id outlives its level. The line the
    // NPC says itself is in the voice system's record below.
    if (!a.IsSkipped()) {
        SerializeRef(a, m_Voice.m_pTemplate, WriteSoundTemplateRef, ReadSoundTemplateRef);
        char noOwner = GetVoiceTag() == 0 ? 1 : 0;
        a.Value(noOwner);
        if (noOwner)
            a.Unused(int32_t{-1});
        if (!writing)
            SetVoice(-1, -1);
    }
    a.SetFieldVersion(0x1003);
    a.Value(m_Voice.m_Timer);
    a.SetFieldVersion(0x1004);
    a.Value(m_uRandomByte);
    a.Value(m_CasualPauseTimer);
    a.SetFieldVersion(0x1005);
    // How far the NPC sees through the disguise, and the value it glides to.
    a.Value(m_Decamouflage.m_fValue);
    a.Value(m_Decamouflage.m_fTarget);
    a.SetFieldVersion(0x1006);
    if (!a.IsSkipped()) {
        a.Value(m_Guard.m_Box);
        a.ValueAs<int32_t>(m_dwModeFlags);
    }
    a.SetFieldVersion(0x1008);
    if (!a.IsSkipped())
        a.ValueAs<uint8_t>(m_Attention.m_iHeldMood);
    a.Value(m_Attention.m_MoodTimer);
    a.Custom(&m_iForm, WriteFormRef, ReadFormRef);
    a.Custom(&m_iBodyForm, WriteFormRef, ReadFormRef);
    a.Value(m_Guard.m_iZoneReaction);
    // Taken again at the next tick; a value outside the reactions reads as
    // the default.
    if (!writing && (m_Guard.m_iZoneReaction < REACTION_DEFAULT || m_Guard.m_iZoneReaction > REACTION_ALERT))
        m_Guard.m_iZoneReaction = REACTION_DEFAULT;
    a.SetFieldVersion(0x1009);
    SerializeTimedInterval(a, m_Senses.defendTimer, m_Senses.defendInterval);
    a.SetFieldVersion(0x1010);
    a.Value(m_iDeadBodyInfo);
    a.SetFieldVersion(0x1011);
    if (!a.IsSkipped()) {
        a.Value(m_Bodies.visionLevelPoint);
        SerializeTimedInterval(a, m_Bodies.visionLevelTimer, m_Bodies.visionLevelInterval);
    }
    a.SetFieldVersion(0x1012);
    a.Value(m_Attention.m_iSource);
    a.SetFieldVersion(0x1013);
    a.Value(m_Decamouflage.m_fTimeCoeff);
    a.SetFieldVersion(0x1014);
    if (!a.IsSkipped()) {
        if (a.IsFailed() || !SerializeVoiceRecord(stream, this))
            return fail("Can't load actor voice");
        a.Value(m_Voice.m_iAnimation);
    }
    a.SetFieldVersion(0x1015);
    a.Value(m_Voice.m_iChannel);
    a.SetFieldVersion(0x1016);
    // The name shown is the level's; the stored one is read past.
    String displayName = m_sName;
    a.Value(displayName);
    return a.IsFailed() ? fail() : true;
}

bool NPCBrain::Refuse(Archive& outer, const Archive& own, const char* text)
{
    if (own.IsFailed())
        own.PassErrorTo(outer);
    else if (text)
        outer.SetErrorIfNone(text);
    if (!outer.IsFailed())
        outer.SetError("Loaded object is incorrect");
    LogMessage("WARNING: The AI of actor <%s> did not load: %s", GetName(), outer.GetErrorText());
    return false;
}

}  // namespace Vask
