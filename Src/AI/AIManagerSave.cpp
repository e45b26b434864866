// The AI of a level in a save game: one archive inside the level's 'AIMR'
// chunk, and the timer steps around a load.
#include "AI/AIActor.h"
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/AIPlayer.h"
#include "AI/Archive.h"
#include "AI/ArchiveRefs.h"
#include "AI/NavArchive.h"
#include "AI/NavigateService.h"
#include "AI/PathManager.h"
#include "AI/SenseMachine.h"
#include "AI/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Stream.h"
#include "Game/BaseEntity.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace Vask {

// Whether a loaded game brings back the AI's debug switches it was saved
// with; without it the switches of the running game stay.
ConVar ai_save_cheats("ai_save_cheats", false);

namespace {

// The highest number that SetFieldVersion is given in this code. A field added to the archive goes
// at its end under a new version, in Save and LoadState alike, and this constant rises with it.
// The base part opens its own archive with the version below, so the two can grow apart.
constexpr uint16_t AI_SAVE_VERSION = 4102;
constexpr uint16_t AI_BASE_SAVE_VERSION = 4096;
// The size of a noise record in the stream, whatever the struct's size in memory. Only the smaller
// of the two is copied, so a shorter struct is padded with zeros and a longer one loses its tail.
// The bytes are raw, which makes the struct's field order part of the save format.
constexpr int32_t NOISE_EVENT_BYTES = 20;
constexpr int32_t TYPED_NOISE_BYTES = 28;
// Written as one byte, so 255 is the most it can be. The loader refuses a save with another value.
// GetComponent answers null for an id beyond the manager's own table, and such an id is stored as
// absent.
constexpr int32_t COMPONENT_TABLE_SIZE = 255;

int32_t Tag(const char text[5])
{
    // The tag's letters stand in the stream in text order.
    int32_t value = 0;
    // Copies the four letters without the closing zero. On a little-endian machine "AIMG" becomes
    // 0x474D4941, whose bytes in memory read A, I, M, G again.
    std::memcpy(&value, text, 4);
    return value;
}

// The count of a list read back, bounded by what one element needs; a
// negative count fails the archive.
int32_t ReadBoundedCount(Archive& a, int32_t elementSize)
{
    int32_t n = 0;
    a.ReadCount(&n, elementSize);
    // Zero makes the caller's loop run no times, so callers need no check of their own here; they
    // meet the failure at their next IsFailed test.
    return a.IsFailed() || n < 0 ? 0 : n;
}

// Written and read as one raw block, so the order of these fields is the save format. The
// assertion below catches a change of size but not two fields that swap places.
struct RiskBlock {
    int32_t icon;
    uint32_t extra;
    float level;
    float eye;
    float value;
    int32_t mood;
};
static_assert(sizeof(RiskBlock) == 24);

// The brains of a list in the order of their actors' save ids: the lists
// are kept in the order the brains were made, which a loaded game need not
// share with the game it saved, and the loader takes them in any order;
// saves of the same state come out the same.
std::vector<AIActor*> InSaveOrder(const PtrArray& brains)
{
    std::vector<AIActor*> ordered;
    ordered.reserve(static_cast<size_t>(brains.Count()));
    for (void* brain : brains)
        ordered.push_back(static_cast<AIActor*>(brain));
    // Sorts a copy: the manager's own list has to stay in BrainBefore order for the binary search.
    // The sort is stable, so brains with equal ids keep their order in the list.
    std::stable_sort(ordered.begin(), ordered.end(), [](const AIActor* a, const AIActor* b) {
        return SaveIdOf(a->GetGameEntity()) < SaveIdOf(b->GetGameEntity());
    });
    return ordered;
}

// Holds only for a list sorted by BrainBefore. LoadState uses it on the list of all brains; the
// active list is unsorted while it is being filled and is searched linearly there.
bool SavedListHas(const PtrArray& sorted, void* item)
{
    return std::binary_search(sorted.begin(), sorted.end(), item, BrainBefore);
}

}  // namespace

// Opens a second archive on the writer that Save is already using, so these bytes land right after
// the "AIMG" tag. LoadBase has to read the same fields in the same order.
bool AIManager::SaveBase(StreamWriter* writer)
{
    Archive a(this);
    a.Open(nullptr, writer, AI_BASE_SAVE_VERSION, 0);
    // The switches are stored whatever ai_save_cheats says; the variable is consulted only in
    // LoadBase.
    const int32_t debugFlags = static_cast<int32_t>(GetDebugFlags());
    a.WriteInt(&debugFlags);
    int32_t count = static_cast<int32_t>(m_aNoise.size());
    a.WriteCount(&count);
    for (const NoiseEvent& noise : m_aNoise) {
        uint8_t bytes[NOISE_EVENT_BYTES] = {};
        std::memcpy(bytes, &noise, std::min<size_t>(sizeof(noise), sizeof(bytes)));
        a.WriteBuffer(bytes, NOISE_EVENT_BYTES);
    }
    a.WriteInt(&m_iGlobalInfo);
    // Holds a place in the layout: LoadBase reads this float and drops it.
    const float spare = 0.0f;
    a.WriteFloat(&spare);
    const RiskBlock risk{m_iRiskIcon, m_dwRiskExtra, m_fRiskLevel, m_fEyeLevel, m_fRiskValue, m_iMood};
    a.WriteBuffer(&risk, sizeof(risk));
    return !a.IsFailed();
}

bool AIManager::LoadBase(StreamReader* reader)
{
    Archive a(this);
    a.Open(reader, nullptr, AI_BASE_SAVE_VERSION, 0);
    int32_t debugFlags = 0;
    a.ReadInt(&debugFlags);
    // Each event counts as 24 bytes here, the 20 of its record and 4 more, when the count is held
    // against the data.
    const int32_t count = ReadBoundedCount(a, NOISE_EVENT_BYTES + 4);
    m_aNoise.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        uint8_t bytes[NOISE_EVENT_BYTES] = {};
        a.ReadBufferExact(bytes, NOISE_EVENT_BYTES);
        NoiseEvent noise;
        std::memcpy(&noise, bytes, std::min<size_t>(sizeof(noise), sizeof(bytes)));
        m_aNoise.push_back(noise);
    }
    a.ReadInt(&m_iGlobalInfo);
    float spare = 0.0f;
    a.ReadFloat(&spare);
    // The risk values and the debug switches wait in locals until the whole base part has been
    // read, so a failed read leaves those members as they were.
    RiskBlock risk{};
    a.ReadBufferExact(&risk, sizeof(risk));
    if (a.IsFailed()) {
        m_aNoise.clear();
        return false;
    }
    if (ai_save_cheats.GetBool()) {
        // All switches go off before the saved ones come on, otherwise a switch set only in the
        // running game would survive. With 0x4 set now and 0 in the save, the result is 0.
        SetDebugFlag(~0u, false);
        SetDebugFlag(static_cast<uint32_t>(debugFlags), true);
    }
    m_iRiskIcon = risk.icon;
    m_dwRiskExtra = risk.extra;
    m_fRiskLevel = risk.level;
    m_fEyeLevel = risk.eye;
    m_fRiskValue = risk.value;
    m_iMood = risk.mood;
    return true;
}

// Writes through the archive and, for the parts that save themselves, straight to the same writer,
// so the order of the calls is the file format and LoadState has to repeat it step by step. A
// false result can come after some bytes were already written.
bool AIManager::Save(StreamWriter* writer)
{
    if (!writer)
        return false;
    // Between a load and the first tick the state is half restored, and the
    // loaded timers wait for their rebase: the save is refused before it
    // touches them.
    if (m_dwFlags & AI_FLAG_JUST_LOADED) {
        LogMessage("WARNING: The AI is saved only after its first tick after a load");
        return false;
    }
    AITimer::ClearLoadedTimers();
    AILevelInfo& info = m_LevelInfo;
    Archive a(this);
    a.Open(nullptr, writer, AI_SAVE_VERSION, 0);
    a.ExpectInt(Tag("AIMG"));
    // A part that does not exist writes nothing and leaves no mark of its absence. The loading
    // manager must therefore have the same optional parts as the saving one, or its reads fall out
    // of step; this goes for the waypoints, path manager, sense machine, navigation and AI player.
    if (!SaveBase(writer) || (m_pWaypoints && !m_pWaypoints->Save(*writer)))
        return false;

    int32_t count = static_cast<int32_t>(info.items.size());
    a.WriteCount(&count);
    for (const AIKnownItem& item : info.items) {
        WriteEntityRef(a, static_cast<const BaseEntity*>(item.object));
        a.WriteInt(&item.kind);
    }
    count = static_cast<int32_t>(info.bodies.size());
    a.WriteCount(&count);
    for (const BaseEntity* body : info.bodies)
        WriteActorRef(a, body);
    // Each check point has a partner in LoadState with the same number at the same place. Moving,
    // adding or dropping one means doing the same on the other side.
    a.CheckPoint(112);
    auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER);
    // The archive is tested before the raw writer is handed on, so that no part appends its data
    // after a failed write.
    if (a.IsFailed() || (paths && !paths->Save(*writer)))
        return false;
    a.CheckPoint(112);
    count = static_cast<int32_t>(info.metPairs.size());
    a.WriteCount(&count);
    for (const MetPair& pair : info.metPairs) {
        WriteAIActorRef(a, pair.a);
        WriteAIActorRef(a, pair.b);
        a.WriteTimer(&pair.since);
    }
    count = static_cast<int32_t>(info.killQueue.size());
    a.WriteCount(&count);
    for (const ScheduledKill& kill : info.killQueue) {
        const int32_t flags = static_cast<int32_t>(kill.flags);
        a.WriteInt(&flags);
        a.WriteVector(&kill.position);
        a.WriteVector(&kill.direction);
        a.WriteFloat(&kill.damage);
        WriteAIActorRef(a, kill.brain);
        a.WriteTimer(&kill.timer);
        a.WriteFloat(&kill.delay);
    }

    a.ExpectInt(Tag("LVIN"));
    a.WriteFloat(&info.riskLevelState);
    a.WriteFloat(&info.spareFloat);
    a.WriteTimer(&info.moodHoldTimer);
    // Three timers that were not started fill places in the layout; LoadState reads them into a
    // scratch timer.
    const AITimer unset[3];
    for (const AITimer& timer : unset)
        a.WriteTimer(&timer);
    // Goes out as a 4-byte buffer and not through WriteInt, and LoadState reads it back with the
    // matching buffer call.
    a.WriteBuffer(&info.frameMood, 4);
    a.WriteTimerArray(info.eventTimers, AI_EVENT_TIMERS);
    a.WriteTimer(&info.alertReportTimer);
    a.WriteTimer(&info.bodyReportTimer);
    a.WriteTimer(&info.thirdReportTimer);
    a.WriteTimer(&info.alertCheckTimer);
    a.WriteTimerArray(info.typedSoundTimers, AI_TYPED_SOUND_TIMERS);

    a.ExpectInt(Tag("LAIN"));
    // Only running group timers are stored, and their number has to stand before them, hence two
    // passes with the same test. With groups 3 and 7 running, the byte 2 is followed by the
    // records of 3 and 7. All 255 groups running still fits the byte.
    uint8_t running = 0;
    for (int32_t group = 0; group < AI_ALERT_GROUPS; ++group)
        if (info.groupAlertTimers[group].IsRunning())
            ++running;
    a.WriteByte(&running);
    for (int32_t group = 0; group < AI_ALERT_GROUPS; ++group) {
        if (!info.groupAlertTimers[group].IsRunning())
            continue;
        a.CheckPoint(46);
        const uint8_t byte = static_cast<uint8_t>(group);
        a.WriteByte(&byte);
        a.WriteTimer(&info.groupAlertTimers[group]);
        a.WriteFloat(&info.groupAlertDurations[group]);
    }
    a.CheckPoint(126);

    a.ExpectInt(Tag("CMPN"));
    const uint8_t tableSize = COMPONENT_TABLE_SIZE;
    a.WriteByte(&tableSize);
    // An entry is a presence flag, then for a present component a flag telling whether it is saved
    // elsewhere, then its data if it is not. The id is not stored: it follows from the position,
    // so absent entries need their flag too.
    for (int32_t id = 0; id < COMPONENT_TABLE_SIZE && !a.IsFailed(); ++id) {
        AIComponent* component = GetComponent(id);
        const bool present = component != nullptr;
        a.WriteBool(&present);
        if (!present)
            continue;
        const bool separately = component->IsSavedSeparately();
        a.WriteBool(&separately);
        if (!separately && !component->Save(*writer))
            return false;
    }
    if (a.IsFailed())
        return false;
    a.ExpectInt(Tag("SNMS"));
    if (m_pSenseMachine && !m_pSenseMachine->Save(*writer))
        return false;
    a.ExpectInt(Tag("NVSR"));
    if (m_pNavigation && !m_pNavigation->Save(*writer))
        return false;

    a.ExpectInt(Tag("INFO"));
    // The total of all brains is only a check value for the loader; the references that follow
    // belong to the active brains counted next.
    count = m_aBrains.Count();
    a.WriteCount(&count);
    count = m_aActiveBrains.Count();
    a.WriteCount(&count);
    for (AIActor* brain : InSaveOrder(m_aActiveBrains))
        WriteAIActorRef(a, brain);
    a.CheckPoint(126);
    const int32_t flags = static_cast<int32_t>(m_dwFlags);
    a.WriteInt(&flags);
    const int32_t kinds = m_iActorKinds;
    a.WriteInt(&kinds);
    a.CheckPoint(255);
    a.WriteBuffer(m_abLocalAlert, AI_ALERT_GROUPS);
    a.CheckPoint(255);
    a.WriteBuffer(m_abAlertCall, AI_ALERT_GROUPS);
    const int32_t noiseMask = static_cast<int32_t>(m_dwTypedNoiseMask);
    a.WriteInt(&noiseMask);
    // The number written includes list 0, though the loop starts at 1 and list 0 is not stored.
    // LoadState compares the number with its own constant and skips list 0 in the same way.
    const uint32_t lists = AI_NOISE_LISTS;
    a.WriteUInt(&lists);
    for (int32_t type = 1; type < AI_NOISE_LISTS; ++type) {
        count = static_cast<int32_t>(m_aTypedNoise[type].size());
        a.WriteCount(&count);
        for (const TypedNoiseEvent& noise : m_aTypedNoise[type]) {
            uint8_t bytes[TYPED_NOISE_BYTES] = {};
            std::memcpy(bytes, &noise, std::min<size_t>(sizeof(noise), sizeof(bytes)));
            a.WriteBuffer(bytes, TYPED_NOISE_BYTES);
        }
    }

    a.ExpectInt(Tag("PLYR"));
    if (a.IsFailed() || (m_pAIPlayer && !m_pAIPlayer->SaveTo(*writer)))
        return false;
    a.CheckPoint(126);

    a.ExpectInt(Tag("ACTR"));
    const uint32_t brains = static_cast<uint32_t>(m_aBrains.Count());
    a.WriteUInt(&brains);
    // The brains write into this archive itself, not into a nested one, so their fields share its
    // version and its error state. The reference comes first because the loader must find the
    // brain before it can hand the state over.
    for (AIActor* brain : InSaveOrder(m_aBrains)) {
        WriteAIActorRef(a, brain);
        if (a.IsFailed() || !brain->SaveState(a))
            return false;
        a.CheckPoint(37);
    }
    a.CheckPoint(126);
    count = static_cast<int32_t>(m_aMarkedAnchors.size());
    a.WriteCount(&count);
    for (const BaseEntity* point : m_aMarkedAnchors)
        WriteAnchorPointRef(a, point);
    a.CheckByteCount();
    const uint32_t claims = static_cast<uint32_t>(m_aClaims.size());
    a.WriteUInt(&claims);
    for (const DestinationClaim& claim : m_aClaims) {
        WriteAIActorRef(a, claim.brain);
        a.WriteVector(&claim.point);
    }
    a.WriteFloat(&m_fDangerBodyCoefficient);
    // These two fields exist in the stream only when the flag is set. The loader decides by the
    // flags word stored earlier under "INFO", so that word has to come before this point.
    if (m_dwFlags & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED) {
        a.WriteTimer(&info.soundSuppressionTimer);
        a.WriteFloat(&info.suppressionDuration);
    }
    // From here on fields are grouped by the version that brought them, in rising order. A value
    // missing from an older save has to get its default before the read, as LoadState does for the
    // two timers of 4102.
    a.SetFieldVersion(4097);
    a.CheckPoint(16);
    for (uint32_t mask : m_auSampleMasks) {
        const int32_t value = static_cast<int32_t>(mask);
        a.WriteInt(&value);
    }
    a.CheckPoint(32);
    for (uint32_t limit : m_auTaskLimits)
        a.WriteUInt(&limit);
    a.SetFieldVersion(4098);
    count = static_cast<int32_t>(info.fireQueue.size());
    a.WriteCount(&count);
    for (const BaseEntity* actor : info.fireQueue)
        WriteCombatActorRef(a, actor);
    a.SetFieldVersion(4099);
    a.WriteTimer(&m_CombatActionTimer);
    a.SetFieldVersion(4100);
    a.CheckPoint(16);
    for (int32_t value : info.statistics) {
        const uint32_t counter = static_cast<uint32_t>(value);
        a.WriteUInt(&counter);
    }
    count = static_cast<int32_t>(info.visitedBodies.size());
    a.WriteCount(&count);
    for (const BaseEntity* body : info.visitedBodies)
        WriteActorRef(a, body);
    a.SetFieldVersion(4101);
    // A zero that holds a place in the layout; the loader reads and ignores it.
    const uint32_t reserved = 0;
    a.WriteUInt(&reserved);
    a.WriteTimer(&info.alertCallTimer);
    a.WriteInt(&info.alertCallGroup);
    // The patrols' look for anchors near them keeps its beat through a
    // load, and the level's last casual pause of a fight its time: a loaded
    // guard takes the anchor his round passes when the saved game's did.
    a.SetFieldVersion(4102);
    a.WriteTimer(&info.anchorCheckTimer);
    a.WriteTimer(&info.casualPauseTimer);
    return !a.IsFailed();
}

// Brackets LoadState with the components' loading mark. Because the reading is a function of its
// own, its many early returns still lead back here and the mark is cleared on failure too.
bool AIManager::Load(StreamReader* reader)
{
    if (!reader)
        return false;
    for (AIComponent* component : m_apComponents)
        if (component)
            component->SetLoading(true);
    Archive a(this);
    a.Open(reader, nullptr, AI_SAVE_VERSION, 0);
    const bool loaded = LoadState(reader, a);
    for (AIComponent* component : m_apComponents)
        if (component)
            component->SetLoading(false);
    // The archive's text is empty when a part's own load returned false without setting an error
    // on this archive; the log then gives the general reason.
    if (!loaded)
        LogMessage("WARNING: Can't load the AI of the level: %s", *a.GetErrorText() ? a.GetErrorText() : "a part failed");
    return loaded;
}

// Needs the level's brains to exist already: it looks them up and fills them but makes none. The
// state is replaced while it is read, so false leaves a mixture of old and loaded values, and the
// manager's flags keep their former value because they are set last.
bool AIManager::LoadState(StreamReader* reader, Archive& a)
{
    AILevelInfo& info = m_LevelInfo;
    a.ExpectInt(Tag("AIMG"));
    if (a.IsFailed() || !LoadBase(reader) || (m_pWaypoints && !m_pWaypoints->Load(*reader)))
        return false;

    int32_t count = ReadBoundedCount(a, 10);
    info.items.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        BaseEntity* object = nullptr;
        int32_t kind = 0;
        ReadEntityRef(a, &object);
        a.ReadInt(&kind);
        // An object that is no longer found is left out, but only after its kind has been read, so
        // the next item starts at the right place. The other lists of references work the same
        // way.
        if (object)
            info.items.push_back({object, kind});
    }
    count = ReadBoundedCount(a, 2);
    info.bodies.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        BaseEntity* body = nullptr;
        ReadActorRef(a, &body);
        if (body)
            info.bodies.push_back(body);
    }
    a.CheckPoint(112);
    auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER);
    if (a.IsFailed() || (paths && !paths->Load(*reader)))
        return false;
    a.CheckPoint(112);

    count = ReadBoundedCount(a, 6);
    info.metPairs.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        MetPair pair;
        ReadAIActorRef(a, &pair.a);
        ReadAIActorRef(a, &pair.b);
        a.ReadTimer(&pair.since);
        // A pair whose brain is gone is dropped.
        if (pair.a && pair.b)
            info.metPairs.push_back(pair);
    }
    count = ReadBoundedCount(a, 40);
    info.killQueue.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        ScheduledKill kill;
        int32_t flags = 0;
        a.ReadInt(&flags);
        kill.flags = static_cast<uint32_t>(flags);
        a.ReadVector(&kill.position);
        a.ReadVector(&kill.direction);
        a.ReadFloat(&kill.damage);
        ReadAIActorRef(a, &kill.brain);
        a.ReadTimer(&kill.timer);
        a.ReadFloat(&kill.delay);
        if (kill.brain)
            info.killQueue.push_back(kill);
    }
    // An entry whose fields broke off halfway can already have been added by the loops above, so
    // both lists are emptied before giving up.
    if (a.IsFailed()) {
        info.metPairs.clear();
        info.killQueue.clear();
        return false;
    }

    a.ExpectInt(Tag("LVIN"));
    a.ReadFloat(&info.riskLevelState);
    a.ReadFloat(&info.spareFloat);
    a.ReadTimer(&info.moodHoldTimer);
    for (int i = 0; i < 3; ++i) {
        AITimer scratch;
        a.ReadTimer(&scratch);
    }
    a.ReadBufferExact(&info.frameMood, 4);
    a.ReadTimerArray(info.eventTimers, AI_EVENT_TIMERS);
    a.ReadTimer(&info.alertReportTimer);
    a.ReadTimer(&info.bodyReportTimer);
    a.ReadTimer(&info.thirdReportTimer);
    a.ReadTimer(&info.alertCheckTimer);
    a.ReadTimerArray(info.typedSoundTimers, AI_TYPED_SOUND_TIMERS);

    a.ExpectInt(Tag("LAIN"));
    // The save names only the groups whose timer ran. Without this stop, a group alert running
    // before the load would go on although the save does not have it.
    for (AITimer& timer : info.groupAlertTimers)
        timer.Stop();
    uint8_t running = 0;
    a.ReadByte(&running);
    for (int32_t i = 0; i < running && !a.IsFailed(); ++i) {
        a.CheckPoint(46);
        uint8_t group = 0;
        a.ReadByte(&group);
        // 255 names no group: the record is refused.
        if (!a.IsFailed() && group >= AI_ALERT_GROUPS)
            a.SetError("Loaded object is incorrect");
        // Has to come before the two reads below, which use the group as an index into arrays of
        // 255 elements.
        if (a.IsFailed())
            break;
        a.ReadTimer(&info.groupAlertTimers[group]);
        a.ReadFloat(&info.groupAlertDurations[group]);
    }
    a.CheckPoint(126);

    a.ExpectInt(Tag("CMPN"));
    uint8_t tableSize = 0;
    a.ReadByte(&tableSize);
    if (!a.IsFailed() && tableSize != COMPONENT_TABLE_SIZE)
        a.SetError("Loaded object is incorrect");
    // Saves made before a component kept a record of its own (the anchor
    // manager, the voice system) hold nothing after its entry: the two
    // bytes there are the next entries' flags, handed back to this loop.
    // Such a record starts with its version, which no pair of flag bytes
    // reads as.
    uint8_t carried[2] = {};
    // For example, an old save has no record for component 5, and the two bytes after its entry
    // are 1 and 0. As a version they make 1, which is too low, so they are carried: component 6
    // takes 1 as present and 0 as not saved separately, and its data follows in the stream. The
    // bytes 0 and 0 would instead mark 6 and 7 as absent.
    int32_t carriedCount = 0;
    int32_t carriedAt = 0;
    auto readByte = [&]() -> uint8_t {
        if (carriedAt < carriedCount) {
            // The carried bytes were taken directly from the reader, past the archive. They are
            // counted when they are handed out, as if the archive had read them itself.
            a.CountBytesRead(1);
            return carried[carriedAt++];
        }
        uint8_t byte = 0;
        a.ReadByte(&byte);
        return byte;
    };
    auto readFlag = [&](bool* flag) { *flag = readByte() != 0; };
    for (int32_t id = 0; id < COMPONENT_TABLE_SIZE && !a.IsFailed(); ++id) {
        AIComponent* component = GetComponent(id);
        bool present = false;
        readFlag(&present);
        if (a.IsFailed())
            break;
        // A component that the save does not have keeps the state it has now. This is logged but
        // does not fail the load.
        if (!present) {
            if (component)
                LogMessage("Error: Component <%d> is not stored", id);
            continue;
        }
        // The reverse case is fatal: without the component nothing here knows how long its data
        // is, so the next entry could not be found.
        if (!component) {
            a.SetErrorIfNone("Manager error - has no needs component");
            break;
        }
        bool separately = false;
        readFlag(&separately);
        // The flag decides whether data follows, so the save and the component have to agree on
        // it.
        if (!a.IsFailed() && separately != component->IsSavedSeparately())
            a.SetError("Loaded object is incorrect");
        if (a.IsFailed())
            break;
        if (!separately && component->HasLateRecord()) {
            // The record's version is its own, not the manager archive's.
            int8_t bytes[2] = {};
            // Reading straight from the stream is right only once the carried bytes are used up.
            // This entry has already taken two flags, which is as many as are ever carried.
            if (carriedAt < carriedCount || !reader->ReadInt8(bytes[0]) || !reader->ReadInt8(bytes[1])) {
                a.SetErrorIfNone("Loaded object is incorrect");
                break;
            }
            const auto low = static_cast<uint8_t>(bytes[0]);
            const auto high = static_cast<uint8_t>(bytes[1]);
            // The low byte comes first: 0x06 and 0x10 make 0x1006, which is 4102. Two flag bytes
            // give 257 at most.
            const uint16_t version = static_cast<uint16_t>(low | (high << 8));
            if (version < AI_LATE_RECORD_VERSION_MIN) {
                carried[0] = low;
                carried[1] = high;
                carriedCount = 2;
                // Starts the carry afresh, so that several components without a record can follow
                // one another in one save.
                carriedAt = 0;
                continue;
            }
            // The version is passed along because its two bytes are already gone from the stream.
            if (!component->LoadLateRecord(*reader, version))
                return false;
            continue;
        }
        if (!separately && !component->Load(*reader))
            return false;
    }
    if (a.IsFailed())
        return false;
    a.ExpectInt(Tag("SNMS"));
    if (a.IsFailed() || (m_pSenseMachine && !m_pSenseMachine->Load(*reader)))
        return false;
    a.ExpectInt(Tag("NVSR"));
    if (a.IsFailed() || (m_pNavigation && !m_pNavigation->Load(*reader)))
        return false;
    // The old claims go here; the saved ones return through ClaimDestination once the brains have
    // their state.
    m_aClaims.clear();

    a.ExpectInt(Tag("INFO"));
    // Read as a plain number and not as a bounded count, since no elements of this list follow. A
    // level with a different number of brains cannot take this save.
    int32_t all = 0;
    a.ReadInt(&all);
    if (!a.IsFailed() && all != m_aBrains.Count())
        a.SetError("Loaded object is incorrect");
    count = ReadBoundedCount(a, 2);
    m_aActiveBrains.Clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        AIActor* brain = nullptr;
        ReadAIActorRef(a, &brain);
        // A brain that is not found, not this manager's or already listed is skipped without an
        // error, because only its reference was stored and nothing after it depends on it.
        if (brain && SavedListHas(m_aBrains, brain) && std::find(m_aActiveBrains.begin(), m_aActiveBrains.end(), brain) == m_aActiveBrains.end())
            m_aActiveBrains.Add(brain);
    }
    if (a.IsFailed()) {
        m_aActiveBrains.Clear();
        return false;
    }
    a.CheckPoint(126);
    // Kept in a local until the end: the suppression fields further down depend on it, while the
    // manager's own flags change only when the whole load succeeds.
    int32_t flags = 0;
    a.ReadInt(&flags);
    a.ReadInt(&m_iActorKinds);
    a.CheckPoint(255);
    a.ReadBufferExact(m_abLocalAlert, AI_ALERT_GROUPS);
    a.CheckPoint(255);
    a.ReadBufferExact(m_abAlertCall, AI_ALERT_GROUPS);
    int32_t noiseMask = 0;
    a.ReadInt(&noiseMask);
    m_dwTypedNoiseMask = static_cast<uint32_t>(noiseMask);
    uint32_t lists = 0;
    a.ReadUInt(&lists);
    if (!a.IsFailed() && lists != AI_NOISE_LISTS)
        a.SetError("Loaded object is incorrect");
    for (int32_t type = 1; type < AI_NOISE_LISTS && !a.IsFailed(); ++type) {
        count = ReadBoundedCount(a, TYPED_NOISE_BYTES + 4);
        m_aTypedNoise[type].clear();
        for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
            uint8_t bytes[TYPED_NOISE_BYTES] = {};
            a.ReadBufferExact(bytes, TYPED_NOISE_BYTES);
            TypedNoiseEvent noise;
            std::memcpy(&noise, bytes, std::min<size_t>(sizeof(noise), sizeof(bytes)));
            m_aTypedNoise[type].push_back(noise);
        }
    }

    a.ExpectInt(Tag("PLYR"));
    if (a.IsFailed() || (m_pAIPlayer && !m_pAIPlayer->LoadFrom(*reader)))
        return false;
    a.CheckPoint(126);

    a.ExpectInt(Tag("ACTR"));
    uint32_t brains = 0;
    a.ReadUInt(&brains);
    if (!a.IsFailed() && brains != static_cast<uint32_t>(m_aBrains.Count()))
        a.SetError("Loaded object is incorrect");
    std::vector<AIActor*> seen;
    for (uint32_t i = 0; i < brains && !a.IsFailed(); ++i) {
        AIActor* brain = nullptr;
        ReadAIActorRef(a, &brain);
        if (a.IsFailed())
            break;
        // Unlike in the lists above, a missing brain ends the load: its state follows in the
        // stream and only the brain itself can read it.
        if (!brain) {
            a.SetErrorIfNone("Can't find actor");
            break;
        }
        // The count equals the manager's, each brain must belong to it and none may come twice, so
        // a finished loop has loaded every brain exactly once. With three brains, a save naming A,
        // B and A fails at the third.
        if (!SavedListHas(m_aBrains, brain) || std::find(seen.begin(), seen.end(), brain) != seen.end()) {
            a.SetErrorIfNone("Incorrect actor");
            break;
        }
        seen.push_back(brain);
        if (!brain->LoadState(a))
            return false;
        a.CheckPoint(37);
    }
    a.CheckPoint(126);
    count = ReadBoundedCount(a, 2);
    m_aMarkedAnchors.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        BaseEntity* point = nullptr;
        ReadAnchorPointRef(a, &point);
        // Goes through the marking call and does not push into the list directly, so a loaded
        // point is marked the way a point is during play.
        if (point)
            MarkAnchorPoint(point, true);
    }
    a.CheckByteCount();
    uint32_t claims = 0;
    a.ReadUInt(&claims);
    // This count has no bound of its own; the loop stops when the archive runs out of data and
    // fails.
    for (uint32_t i = 0; i < claims && !a.IsFailed(); ++i) {
        AIActor* brain = nullptr;
        Vec3 point{0.0f, 0.0f, 0.0f};
        ReadAIActorRef(a, &brain);
        a.ReadVector(&point);
        if (!a.IsFailed() && brain)
            ClaimDestination(brain, point);
    }
    a.ReadFloat(&m_fDangerBodyCoefficient);
    if (static_cast<uint32_t>(flags) & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED) {
        a.ReadTimer(&info.soundSuppressionTimer);
        a.ReadFloat(&info.suppressionDuration);
    }
    // The references came in the order of save ids, while the list is kept in BrainBefore order,
    // so it is sorted again once it is complete.
    std::sort(m_aActiveBrains.begin(), m_aActiveBrains.end(), BrainBefore);
    a.SetFieldVersion(4097);
    a.CheckPoint(16);
    for (uint32_t& mask : m_auSampleMasks) {
        int32_t value = 0;
        a.ReadInt(&value);
        mask = static_cast<uint32_t>(value);
    }
    a.CheckPoint(32);
    for (uint32_t& limit : m_auTaskLimits)
        a.ReadUInt(&limit);
    a.SetFieldVersion(4098);
    count = ReadBoundedCount(a, 2);
    info.fireQueue.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        BaseEntity* actor = nullptr;
        ReadCombatActorRef(a, &actor);
        if (actor)
            info.fireQueue.push_back(actor);
    }
    a.SetFieldVersion(4099);
    a.ReadTimer(&m_CombatActionTimer);
    a.SetFieldVersion(4100);
    a.CheckPoint(16);
    for (int32_t& value : info.statistics) {
        uint32_t counter = 0;
        a.ReadUInt(&counter);
        value = static_cast<int32_t>(counter);
    }
    count = ReadBoundedCount(a, 2);
    info.visitedBodies.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        BaseEntity* body = nullptr;
        ReadActorRef(a, &body);
        if (body)
            info.visitedBodies.push_back(body);
    }
    // The bodies' addresses differ from those of the saved game, so the stored order means nothing
    // here and the list is sorted anew. std::less gives a total order even for unrelated pointers.
    std::sort(info.visitedBodies.begin(), info.visitedBodies.end(), std::less<BaseEntity*>());
    a.SetFieldVersion(4101);
    uint32_t reserved = 0;
    a.ReadUInt(&reserved);
    a.ReadTimer(&info.alertCallTimer);
    a.ReadInt(&info.alertCallGroup);
    // An older save has neither: the look for anchors starts at the first
    // tick, the casual pauses as a new level's.
    info.anchorCheckTimer.Stop();
    info.casualPauseTimer.Stop();
    a.SetFieldVersion(4102);
    a.ReadTimer(&info.anchorCheckTimer);
    a.ReadTimer(&info.casualPauseTimer);
    if (a.IsFailed())
        return false;
    // The saved flags replace the manager's as a whole. The added bit makes Save refuse until it
    // is cleared; no save holds it already, since Save does not write while it is set.
    m_dwFlags = static_cast<uint32_t>(flags) | AI_FLAG_JUST_LOADED;
    return true;
}

void AIManager::ClearLoadedTimers() { AITimer::ClearLoadedTimers(); }

// Sets the AI clock to the level's time before the timers are rebased, so they are rebased with
// the new clock in place. Without an owner the clock stays as it is. The step is zeroed, so no
// time counts as passed since the load.
void AIManager::RebaseLoadedTimers()
{
    g_fAITime = m_pOwner ? m_pOwner->GetGameTime() : g_fAITime;
    g_fAIStep = 0.0f;
    AITimer::RebaseLoadedTimers();
}

// A step of its own, not part of Load: the caller tells the components in id order once loading is
// over, and empty places in the table are skipped.
void AIManager::NotifyLoaded()
{
    for (AIComponent* component : m_apComponents)
        if (component)
            component->OnLoaded();
}

}  // namespace Vask
