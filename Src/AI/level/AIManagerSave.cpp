// The AI of a level in a save game: one archive inside the level's 'AIMR'
// chunk, and the timer steps around a load.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/NavigateService.h"
#include "AI/navigation/PathManager.h"
#include "AI/perception/SenseMachine.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/Stream.h"
#include "Game/entity/BaseEntity.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace Vask {

// Whether a loaded game brings back the AI's debug switches it was saved
// with; without it the switches of the running game stay.
ConVar ai_save_cheats("ai_save_cheats", false);

namespace {

constexpr uint16_t AI_SAVE_VERSION = 4102;
constexpr uint16_t AI_BASE_SAVE_VERSION = 4096;
constexpr int32_t NOISE_EVENT_BYTES = 20;
constexpr int32_t TYPED_NOISE_BYTES = 28;
constexpr int32_t COMPONENT_TABLE_SIZE = 255;

// A counted list kept in a std::vector: a writer writes each element as
// `fields` lists it; a reader checks the count against the bytes left
// (elementSize at least an element), empties the list and keeps each element
// read that `keep` takes.
template <typename Items, typename Fields, typename Keep>
void SerializeVector(Archive& a, Items& list, int32_t elementSize, Fields&& fields, Keep&& keep)
{
    int32_t count = static_cast<int32_t>(list.size());
    a.Count(count, elementSize);
    if (a.IsWriting()) {
        for (auto& item : list)
            fields(item);
        return;
    }
    list.clear();
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        typename Items::value_type item{};
        fields(item);
        if (!a.IsFailed() && keep(item))
            list.push_back(item);
    }
}

// A record stored as its first n bytes: a reader fills those of a fresh
// record.
template <int32_t N, typename T>
void SerializeBytes(Archive& a, T& value)
{
    uint8_t bytes[N] = {};
    std::memcpy(bytes, &value, std::min<size_t>(sizeof(value), N));
    a.Buffer(bytes, N);
    if (a.IsReading())
        std::memcpy(&value, bytes, std::min<size_t>(sizeof(value), N));
}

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
    std::stable_sort(ordered.begin(), ordered.end(), [](const AIActor* a, const AIActor* b) {
        return SaveIdOf(a->GetGameEntity()) < SaveIdOf(b->GetGameEntity());
    });
    return ordered;
}

bool SavedListHas(const PtrArray& sorted, void* item)
{
    return std::binary_search(sorted.begin(), sorted.end(), item, BrainBefore);
}

}  // namespace

bool AIManager::SerializeBase(ArchiveStream& stream)
{
    int32_t debugFlags = static_cast<int32_t>(GetDebugFlags());
    RiskBlock risk{m_Risk.m_iIcon,     m_Risk.m_dwExtra, m_Risk.m_fLevel,
                   m_Risk.m_fEyeLevel, m_Risk.m_fValue,  m_iMood};
    const bool done = stream.Section(AI_BASE_SAVE_VERSION, [&](Archive& a) {
        a.Value(debugFlags);
        SerializeVector(
            a, m_Noise.m_aNoise, NOISE_EVENT_BYTES + 4,
            [&](NoiseEvent& noise) { SerializeBytes<NOISE_EVENT_BYTES>(a, noise); },
            [](const NoiseEvent&) { return true; });
        a.Value(m_iGlobalInfo);
        a.Unused(0.0f);
        a.Buffer(&risk, sizeof(risk));
    });
    if (stream.IsWriting())
        return done;
    if (!done) {
        m_Noise.m_aNoise.clear();
        return false;
    }
    if (ai_save_cheats.GetBool()) {
        SetDebugFlag(~0u, false);
        SetDebugFlag(static_cast<uint32_t>(debugFlags), true);
    }
    m_Risk.m_iIcon = risk.icon;
    m_Risk.m_dwExtra = risk.extra;
    m_Risk.m_fLevel = risk.level;
    m_Risk.m_fEyeLevel = risk.eye;
    m_Risk.m_fValue = risk.value;
    m_iMood = risk.mood;
    return true;
}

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
    ArchiveStream stream = ArchiveStream::Writing(*writer, this);
    return Serialize(stream);
}

bool AIManager::Load(StreamReader* reader)
{
    if (!reader)
        return false;
    for (const std::unique_ptr<AIComponent>& component : m_apComponents)
        if (component)
            component->SetLoading(true);
    ArchiveStream stream = ArchiveStream::Reading(*reader, this);
    const bool loaded = Serialize(stream);
    for (const std::unique_ptr<AIComponent>& component : m_apComponents)
        if (component)
            component->SetLoading(false);
    return loaded;
}

bool AIManager::Serialize(ArchiveStream& stream)
{
    uint32_t flags = m_dwFlags;
    const bool done = stream.Section(AI_SAVE_VERSION, [&](Archive& a) {
        SerializeState(a, stream, flags);
        if (a.IsReading() && a.IsFailed())
            LogMessage("WARNING: Can't load the AI of the level: %s", *a.GetErrorText() ? a.GetErrorText() : "a part failed");
    });
    if (done && stream.IsReading())
        m_dwFlags = flags | AI_FLAG_JUST_LOADED;
    return done;
}

// The manager's record after its header: its base, the waypoints, the
// level's lists and timers, the components, the perception, navigation, the
// active brains and the flags, the player, every brain's record and what
// came later, each from the version it exists in. A part that fails fails
// the archive.
void AIManager::SerializeState(Archive& a, ArchiveStream& stream, uint32_t& flags)
{
    AILevelInfo& info = m_LevelInfo;
    auto part = [&a](bool ok) {
        if (!ok)
            a.SetErrorIfNone("");
        return !a.IsFailed();
    };
    a.ExpectInt(ArchiveTag("AIMG"));
    if (a.IsFailed() || !part(SerializeBase(stream)) || (m_pWaypoints && !part(m_pWaypoints->Serialize(stream))))
        return;

    SerializeVector(
        a, info.items, 10,
        [&](AIKnownItem& item) {
            auto* object = static_cast<BaseEntity*>(item.object);
            SerializeRef<BaseEntity>(a, object, WriteEntityRef, ReadEntityRef);
            item.object = object;
            a.Value(item.kind);
        },
        [](const AIKnownItem& item) { return item.object != nullptr; });
    SerializeVector(
        a, info.bodies, 2, [&](BaseEntity*& body) { SerializeRef<BaseEntity>(a, body, WriteActorRef, ReadActorRef); },
        [](const BaseEntity* body) { return body != nullptr; });
    a.CheckPoint(112);
    auto* paths = GetComponentAs<PathManager>(AI_PATH_MANAGER);
    if (a.IsFailed() || (paths && !part(paths->Serialize(stream))))
        return;
    a.CheckPoint(112);
    // A pair or a kill whose brain is gone is dropped.
    SerializeVector(
        a, info.metPairs, 6,
        [&](MetPair& pair) {
            SerializeRef<AIActor>(a, pair.a, WriteAIActorRef, ReadAIActorRef);
            SerializeRef<AIActor>(a, pair.b, WriteAIActorRef, ReadAIActorRef);
            a.Value(pair.since);
        },
        [](const MetPair& pair) { return pair.a && pair.b; });
    SerializeVector(
        a, info.killQueue, 40,
        [&](ScheduledKill& kill) {
            a.ValueAs<int32_t>(kill.flags);
            a.Value(kill.position);
            a.Value(kill.direction);
            a.Value(kill.damage);
            SerializeRef<AIActor>(a, kill.brain, WriteAIActorRef, ReadAIActorRef);
            a.Value(kill.timer);
            a.Value(kill.delay);
        },
        [](const ScheduledKill& kill) { return kill.brain != nullptr; });
    if (a.IsFailed()) {
        info.metPairs.clear();
        info.killQueue.clear();
        return;
    }

    a.ExpectInt(ArchiveTag("LVIN"));
    a.Value(info.riskLevelState);
    a.Value(info.spareFloat);
    a.Value(info.moodHoldTimer);
    for (int i = 0; i < 3; ++i) {
        AITimer unset;
        a.Value(unset);
    }
    a.Buffer(&info.frameMood, 4);
    a.TimerArray(info.eventTimers, AI_EVENT_TIMERS);
    a.Value(info.alertReportTimer);
    a.Value(info.bodyReportTimer);
    a.Value(info.thirdReportTimer);
    a.Value(info.alertCheckTimer);
    a.TimerArray(info.typedSoundTimers, AI_TYPED_SOUND_TIMERS);

    // The alert groups whose timers run, each by its number.
    a.ExpectInt(ArchiveTag("LAIN"));
    uint8_t running = 0;
    for (AITimer& timer : info.groupAlertTimers) {
        if (timer.IsRunning())
            ++running;
        if (a.IsReading())
            timer.Stop();
    }
    a.Value(running);
    int32_t next = 0;
    for (int32_t i = 0; i < running && !a.IsFailed(); ++i) {
        while (a.IsWriting() && !info.groupAlertTimers[next].IsRunning())
            ++next;
        a.CheckPoint(46);
        uint8_t group = static_cast<uint8_t>(next++);
        a.Value(group);
        // 255 names no group: the record is refused.
        a.Check(group < AI_ALERT_GROUPS);
        if (a.IsFailed())
            break;
        a.Value(info.groupAlertTimers[group]);
        a.Value(info.groupAlertDurations[group]);
    }
    a.CheckPoint(126);

    a.ExpectInt(ArchiveTag("CMPN"));
    if (!SerializeComponents(a, stream))
        return;
    a.ExpectInt(ArchiveTag("SNMS"));
    if (a.IsFailed() || (m_pSenseMachine && !part(m_pSenseMachine->Serialize(stream))))
        return;
    a.ExpectInt(ArchiveTag("NVSR"));
    if (a.IsFailed() || (m_pNavigation && !part(m_pNavigation->Serialize(stream))))
        return;
    if (a.IsReading())
        m_aClaims.clear();

    a.ExpectInt(ArchiveTag("INFO"));
    int32_t all = m_aBrains.Count();
    a.Value(all);
    a.Check(all == m_aBrains.Count());
    // The active brains; a reader keeps each of the level's brains once.
    int32_t count = m_aActiveBrains.Count();
    a.Count(count, 2);
    if (a.IsWriting()) {
        for (AIActor* brain : InSaveOrder(m_aActiveBrains))
            WriteAIActorRef(a, brain);
    } else {
        m_aActiveBrains.Clear();
        for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
            AIActor* brain = nullptr;
            ReadAIActorRef(a, &brain);
            if (brain && SavedListHas(m_aBrains, brain) &&
                std::find(m_aActiveBrains.begin(), m_aActiveBrains.end(), brain) == m_aActiveBrains.end())
                m_aActiveBrains.Add(brain);
        }
        if (a.IsFailed()) {
            m_aActiveBrains.Clear();
            return;
        }
    }
    a.CheckPoint(126);
    a.ValueAs<int32_t>(flags);
    a.Value(m_iActorKinds);
    a.CheckPoint(255);
    a.Buffer(m_abLocalAlert, AI_ALERT_GROUPS);
    a.CheckPoint(255);
    a.Buffer(m_abAlertCall, AI_ALERT_GROUPS);
    a.ValueAs<int32_t>(m_Noise.m_dwTypedMask);
    uint32_t lists = AI_NOISE_LISTS;
    a.Value(lists);
    a.Check(lists == AI_NOISE_LISTS);
    for (int32_t type = 1; type < AI_NOISE_LISTS && !a.IsFailed(); ++type) {
        SerializeVector(
            a, m_Noise.m_aTypedNoise[type], TYPED_NOISE_BYTES + 4,
            [&](TypedNoiseEvent& noise) { SerializeBytes<TYPED_NOISE_BYTES>(a, noise); },
            [](const TypedNoiseEvent&) { return true; });
    }

    a.ExpectInt(ArchiveTag("PLYR"));
    if (a.IsFailed() || (m_pAIPlayer && !part(m_pAIPlayer->Serialize(stream))))
        return;
    a.CheckPoint(126);

    a.ExpectInt(ArchiveTag("ACTR"));
    if (!SerializeBrains(a))
        return;
    a.CheckPoint(126);
    // The marked anchor points; a reader marks each again.
    count = static_cast<int32_t>(m_aMarkedAnchors.size());
    a.Count(count, 2);
    if (a.IsWriting()) {
        for (const BaseEntity* point : m_aMarkedAnchors)
            WriteAnchorPointRef(a, point);
    } else {
        m_aMarkedAnchors.clear();
        for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
            BaseEntity* point = nullptr;
            ReadAnchorPointRef(a, &point);
            if (point)
                MarkAnchorPoint(point, true);
        }
    }
    a.CheckByteCount();
    // The destinations claimed; a reader claims each again.
    uint32_t claims = static_cast<uint32_t>(m_aClaims.size());
    a.Value(claims);
    if (a.IsWriting()) {
        for (DestinationClaim& claim : m_aClaims) {
            WriteAIActorRef(a, claim.brain);
            a.Value(claim.point);
        }
    } else {
        for (uint32_t i = 0; i < claims && !a.IsFailed(); ++i) {
            DestinationClaim claim;
            ReadAIActorRef(a, &claim.brain);
            a.Value(claim.point);
            if (!a.IsFailed() && claim.brain)
                ClaimDestination(claim.brain, claim.point);
        }
    }
    a.Value(m_fDangerBodyCoefficient);
    if (flags & AI_FLAG_COMBAT_SOUNDS_SUPPRESSED) {
        a.Value(info.soundSuppressionTimer);
        a.Value(info.suppressionDuration);
    }
    if (a.IsReading())
        std::sort(m_aActiveBrains.begin(), m_aActiveBrains.end(), BrainBefore);
    a.SetFieldVersion(4097);
    a.CheckPoint(16);
    for (uint32_t& mask : m_Samples.m_auMasks)
        a.ValueAs<int32_t>(mask);
    a.CheckPoint(32);
    for (uint32_t& limit : m_auTaskLimits)
        a.Value(limit);
    a.SetFieldVersion(4098);
    SerializeVector(
        a, info.fireQueue, 2,
        [&](BaseEntity*& actor) { SerializeRef<BaseEntity>(a, actor, WriteCombatActorRef, ReadCombatActorRef); },
        [](const BaseEntity* actor) { return actor != nullptr; });
    a.SetFieldVersion(4099);
    a.Value(m_CombatActionTimer);
    a.SetFieldVersion(4100);
    a.CheckPoint(16);
    for (int32_t& value : info.statistics)
        a.ValueAs<uint32_t>(value);
    SerializeVector(
        a, info.visitedBodies, 2, [&](BaseEntity*& body) { SerializeRef<BaseEntity>(a, body, WriteActorRef, ReadActorRef); },
        [](const BaseEntity* body) { return body != nullptr; });
    if (a.IsReading())
        std::sort(info.visitedBodies.begin(), info.visitedBodies.end(), std::less<BaseEntity*>());
    a.SetFieldVersion(4101);
    a.Unused(0u);
    a.Value(info.alertCallTimer);
    a.Value(info.alertCallGroup);
    // The patrols' look for anchors near them keeps its beat through a
    // load, and the level's last casual pause of a fight its time: a loaded
    // guard takes the anchor his round passes when the saved game's did. An
    // older save has neither: the look for anchors starts at the first
    // tick, the casual pauses as a new level's.
    if (a.IsReading()) {
        info.anchorCheckTimer.Stop();
        info.casualPauseTimer.Stop();
    }
    a.SetFieldVersion(4102);
    a.Value(info.anchorCheckTimer);
    a.Value(info.casualPauseTimer);
}

// The table of components: for each id whether it is there and whether it
// is saved elsewhere, then its own record.
bool AIManager::SerializeComponents(Archive& a, ArchiveStream& stream)
{
    uint8_t tableSize = COMPONENT_TABLE_SIZE;
    a.Value(tableSize);
    a.Check(tableSize == COMPONENT_TABLE_SIZE);
    // Saves made before a component kept a record of its own (the anchor
    // manager, the voice system) hold nothing after its entry: the two
    // bytes there are the next entries' flags, handed back to this loop.
    // Such a record starts with its version, which no pair of flag bytes
    // reads as.
    uint8_t carried[2] = {};
    int32_t carriedCount = 0;
    int32_t carriedAt = 0;
    auto flag = [&](bool& value) {
        if (a.IsWriting() || carriedAt >= carriedCount) {
            a.Value(value);
            return;
        }
        a.CountBytesRead(1);
        value = carried[carriedAt++] != 0;
    };
    for (int32_t id = 0; id < COMPONENT_TABLE_SIZE && !a.IsFailed(); ++id) {
        AIComponent* component = GetComponent(id);
        bool present = component != nullptr;
        flag(present);
        if (a.IsFailed())
            break;
        if (!present) {
            if (component)
                LogMessage("Error: Component <%d> is not stored", id);
            continue;
        }
        if (!component) {
            a.SetErrorIfNone("Manager error - has no needs component");
            break;
        }
        bool separately = component->IsSavedSeparately();
        flag(separately);
        a.Check(separately == component->IsSavedSeparately());
        if (a.IsFailed())
            break;
        if (separately)
            continue;
        if (a.IsReading() && component->HasLateRecord()) {
            // The record's version is its own, not the manager archive's.
            int8_t bytes[2] = {};
            if (carriedAt < carriedCount || !stream.Raw(bytes[0]) || !stream.Raw(bytes[1])) {
                a.SetErrorIfNone("Loaded object is incorrect");
                break;
            }
            const auto low = static_cast<uint8_t>(bytes[0]);
            const auto high = static_cast<uint8_t>(bytes[1]);
            const uint16_t version = static_cast<uint16_t>(low | (high << 8));
            if (version < AI_LATE_RECORD_VERSION_MIN) {
                carried[0] = low;
                carried[1] = high;
                carriedCount = 2;
                carriedAt = 0;
                continue;
            }
            if (!component->LoadLateRecord(*stream.reader, version)) {
                a.SetErrorIfNone("");
                return false;
            }
            continue;
        }
        if (!component->Serialize(stream)) {
            a.SetErrorIfNone("");
            return false;
        }
    }
    return !a.IsFailed();
}

// Every brain of the level by its actor, then its own record. A reader takes
// each of the level's brains once.
bool AIManager::SerializeBrains(Archive& a)
{
    uint32_t brains = static_cast<uint32_t>(m_aBrains.Count());
    a.Value(brains);
    a.Check(brains == static_cast<uint32_t>(m_aBrains.Count()));
    std::vector<AIActor*> ordered;
    if (a.IsWriting())
        ordered = InSaveOrder(m_aBrains);
    for (uint32_t i = 0; i < brains && !a.IsFailed(); ++i) {
        AIActor* brain = a.IsWriting() ? ordered[i] : nullptr;
        SerializeRef<AIActor>(a, brain, WriteAIActorRef, ReadAIActorRef);
        if (a.IsFailed())
            break;
        if (!brain) {
            a.SetErrorIfNone("Can't find actor");
            break;
        }
        if (a.IsReading()) {
            if (!SavedListHas(m_aBrains, brain) || std::find(ordered.begin(), ordered.end(), brain) != ordered.end()) {
                a.SetErrorIfNone("Incorrect actor");
                break;
            }
            ordered.push_back(brain);
        }
        if (!brain->SerializeState(a)) {
            a.SetErrorIfNone("");
            return false;
        }
        a.CheckPoint(37);
    }
    return !a.IsFailed();
}

void AIManager::ClearLoadedTimers() { AITimer::ClearLoadedTimers(); }

void AIManager::RebaseLoadedTimers()
{
    g_fAITime = m_pOwner ? m_pOwner->GetGameTime() : g_fAITime;
    g_fAIStep = 0.0f;
    AITimer::RebaseLoadedTimers();
}

void AIManager::NotifyLoaded()
{
    for (const std::unique_ptr<AIComponent>& component : m_apComponents)
        if (component)
            component->OnLoaded();
}

}  // namespace Vask
