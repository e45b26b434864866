// The tactical service's neighbour lists, shared-task cooldowns, actor
// events and saved state; the cost field and the searches are in
// TacticalCostField.cpp and TacticalSearch.cpp.
#include "AI/tactics/TacticalService.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/ActorProperties.h"
#include "AI/framework/Archive.h"
#include "AI/perception/RoomAnalyzer.h"
#include "AI/framework/TacticalWorld.h"
#include "Core/DebugOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Vask {

namespace {

constexpr uint16_t TACTICAL_SERVICE_VERSION = 0x1000;
constexpr uint16_t ACTOR_TACTICS_VERSION = 0x1001;
constexpr float TACTICS_SYNC_INTERVAL = 1.5f;
constexpr float TACTICS_EVENT_INTERVAL = 0.5f;
constexpr float TACTICS_MAX_GATHER_RADIUS = 200.0f;
// This is both the size of the result array on the stack in UpdateNeighbours and the limit handed
// to FindObjectsNear, so the two cannot drift apart.
constexpr int32_t TACTICS_GATHER_MAX = 128;
constexpr int32_t TACTICS_MAX_NEIGHBOURS = 10;
constexpr int32_t TACTICS_EVENTS_PER_TICK = 2;
constexpr float TACTICS_SOUND_LIMIT = 200.0f;
constexpr uint32_t TACTICS_GATHER_FLAGS = AI_FIND_SKIP_DISABLED | AI_FIND_SKIP_ASLEEP | AI_FIND_THROUGH_PORTALS;

// These are the task types CanTakeSharedTask looks for in the neighbours' task lists. They are
// separate from the SHARED_TASK_ kinds, which index the cooldown slots.
constexpr int32_t TACTICS_INVESTIGATE_POINT = 8;
constexpr int32_t TACTICS_INVESTIGATE_BODY = 9;
constexpr int32_t TACTICS_CALL_ALERT = 15;

const TacticalSettings* TacticsSettings()
{
    // Null until the AI settings exist, so callers test the result and bring their own default.
    return g_opAISettings ? g_opAISettings->GetTactical() : nullptr;
}

float TacticsPortalClosedFactor()
{
    const TacticalSettings* s = TacticsSettings();
    return s ? s->portalClosedFactor : 0.1f;
}

uint32_t TacticsMaskOf(const AIActor* brain)
{
    // A brain without properties gets mask 1 here and group mask 3 below. As 3 & 1 is not zero,
    // two such brains still accept each other as dynamic neighbours.
    const AIActorProperties* p = brain->GetProperties();
    return p ? p->mask : 1u;
}
uint32_t TacticsGroupMaskOf(const AIActor* brain)
{
    const AIActorProperties* p = brain->GetProperties();
    return p ? p->tacticalGroupMask : 3u;
}
uint32_t TacticsSyncMaskOf(const AIActor* brain)
{
    const AIActorProperties* p = brain->GetProperties();
    return p ? p->synchronizeMask : 1u;
}
uint32_t TacticsSyncInfoMaskOf(const AIActor* brain)
{
    const AIActorProperties* p = brain->GetProperties();
    return p ? p->synchInfoMask : 0xFFFFFFFFu;
}

// A brain's identity that does not hang on where it lies in memory: its
// actor's, else one made from its name.
uint32_t TacticsBrainIdentity(const AIActor* brain)
{
    // The signature of a neighbour list is summed from these identities, so the entity's is
    // preferred and the name is the fallback.
    if (const BaseEntity* entity = brain->GetGameEntity())
        return AIMemory::ObjectIdentity(entity);
    // FNV-1a over the bytes of the name. A null or empty name leaves the start value, so brains
    // with neither entity nor name share one identity.
    uint32_t hash = 2166136261u;
    for (const char* c = brain->GetName(); c && *c; ++c)
        hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
    return hash;
}

bool TacticsInactive(const AIActor* brain)
{
    return brain->IsAsleep();
}

}  // namespace

bool TacticalPortalCallback(const Vec3* from, const Vec3* to, bool closed, float* remaining)
{
    // The callback has no context argument, so the closed-portal factor is fetched from the
    // settings at each step. Both points are dereferenced and must not be null.
    return SpendPortalStep(*from, *to, closed, TacticsPortalClosedFactor(), remaining);
}

// ---- ActorTactics -----------------------------------------------------------

ActorTactics::ActorTactics() = default;

ActorTactics::ActorTactics(AIActor* owner) : m_pOwner(owner) {}

// Ids are not checked for duplicates: adding the same id twice fills both places.
void ActorTactics::AddGroup(int32_t id)
{
    // Room for two ids: a third is not kept.
    if (id == -1 || m_iGroupCount >= 2)
        return;
    m_aiGroups[m_iGroupCount++] = id;
    // The id is folded into 32 bits, so ids 1 and 33 set the same bit. The mask can therefore hint
    // at a common group but not prove it, which is why SharesGroup compares the ids themselves.
    m_uGroupMask |= 1u << (static_cast<uint32_t>(id) & 31u);
}

// A brain with no groups shares none, not even with another brain that has none, and so gets no
// static neighbours.
bool ActorTactics::SharesGroup(const ActorTactics& other) const
{
    for (int32_t i = 0; i < m_iGroupCount; ++i)
        for (int32_t j = 0; j < other.m_iGroupCount; ++j)
            if (m_aiGroups[i] == other.m_aiGroups[j])
                return true;
    return false;
}

// Clears what was gathered but keeps the owner, the radius and the groups. With the static list
// marked invalid, the next UpdateNeighbours that finds the owner awake rebuilds it.
void ActorTactics::Reset()
{
    m_aDynamic.Reset();
    m_aStatic.Reset();
    m_aNeighbours.Reset();
    m_aDynamicValues.Reset();
    m_iSignature = 0;
    m_bStaticValid = false;
    m_uFlags = 0;
}

// A static neighbour must pass two tests: the properties' group masks overlap, and the two records
// have a group id in common. The other brain needs a record for the second test, which is why
// UpdateNeighbours calls MakeRecords first. The result stands until it is invalidated, reset or
// rebuilt by force, so a brain asleep at this moment stays out until then.
void ActorTactics::RebuildStatic(const AIManager& manager,
                                 const ActorTactics* (*tacticsOf)(const void*, const AIActor*), const void* context)
{
    m_aStatic.Reset();
    for (int32_t i = 0; i < manager.GetBrainCount(); ++i) {
        AIActor* b = manager.GetBrain(i);
        if (TacticsInactive(b) || b == m_pOwner || !m_pOwner || (TacticsGroupMaskOf(m_pOwner) & TacticsGroupMaskOf(b)) == 0)
            continue;
        const ActorTactics* other = tacticsOf(context, b);
        if (other && other->SharesGroup(*this))
            m_aStatic.Add(b);
    }
    // Set even when there is no owner or nobody matched: an empty list is a valid result and is
    // not searched for again at each gathering.
    m_bStaticValid = true;
}

// A brain already in the static list is skipped, which keeps the two lists disjoint and the merged
// list free of doubles. The static list must therefore be up to date before the first call.
// Doubles among the dynamic brains themselves are not looked for.
void ActorTactics::AddDynamic(AIActor* brain, float value)
{
    for (void* s : m_aStatic)
        if (s == brain)
            return;
    m_aDynamic.Add(brain);
    // Values and brains are matched by index, so each change to one array has to be made to the
    // other.
    m_aDynamicValues.Add(value);
}

float ActorTactics::GetDynamicValue(const AIActor* brain) const
{
    for (int32_t i = 0; i < m_aDynamic.Count(); ++i)
        if (m_aDynamic[i] == brain)
            return m_aDynamicValues[i];
    // UpdateNeighbours also stores -1 for the brains it gathers, so this result means that no
    // distance is known, not that the brain is missing from the list.
    return -1.0f;
}

void ActorTactics::ClearDynamic()
{
    m_aDynamic.Reset();
    m_aDynamicValues.Reset();
}

// The merged list is a copy, static brains first, and does not follow its sources: call this after
// either of them changes.
void ActorTactics::RebuildNeighbours()
{
    m_aNeighbours.Reset();
    for (void* b : m_aStatic)
        m_aNeighbours.Add(b);
    for (void* b : m_aDynamic)
        m_aNeighbours.Add(b);
}

// Each list can hold at most all brains of the level, the merged one too because its two sources
// are disjoint. Lists that are large enough already are left alone.
void ActorTactics::MakeRoom(int32_t brains)
{
    for (PtrArray* list : {&m_aDynamic, &m_aStatic, &m_aNeighbours})
        if (list->Capacity() < brains)
            list->Reserve(brains);
    if (m_aDynamicValues.Capacity() < brains)
        m_aDynamicValues.Reserve(brains);
}

// The brain is compared by address and not dereferenced. The loops run backwards so that removing
// an entry does not make them step over the one that moves into its place. The stored signature is
// left alone, so that HasChanged can notice the loss.
void ActorTactics::Remove(const AIActor* brain)
{
    for (int32_t i = m_aDynamic.Count() - 1; i >= 0; --i) {
        if (m_aDynamic[i] == brain) {
            m_aDynamic.RemoveAt(i);
            m_aDynamicValues.RemoveAt(i);
        }
    }
    for (int32_t i = m_aStatic.Count() - 1; i >= 0; --i)
        if (m_aStatic[i] == brain)
            m_aStatic.RemoveAt(i);
    RebuildNeighbours();
}

// A sum does not depend on the order of the lists. Each neighbour counts twice, once in the merged
// list and once in its source list: a single static neighbour with identity 5 gives 1 + 1 + 0 for
// the counts and 5 + 5 for the identities, 12 in all. The same brain moved to the dynamic list
// gives 12 again, so such a move does not show.
int32_t ActorTactics::ComputeSignature() const
{
    // Built from the members' serial numbers, so that it does not hang on
    // where they lie in memory.
    uint32_t sum = static_cast<uint32_t>(m_aNeighbours.Count() + m_aStatic.Count() + m_aDynamic.Count());
    auto add = [&sum](const PtrArray& list) {
        for (void* b : list)
            sum += TacticsBrainIdentity(static_cast<const AIActor*>(b)) & 0xFFFFFFu;
    };
    add(m_aNeighbours);
    add(m_aStatic);
    add(m_aDynamic);
    return static_cast<int32_t>(sum);
}

// Asking also stores the new signature, so a second call with the same lists returns false.
bool ActorTactics::HasChanged()
{
    const int32_t signature = ComputeSignature();
    const bool changed = signature != m_iSignature;
    m_iSignature = signature;
    return changed;
}

// Bit 0 says that some neighbour the owner synchronizes with knows of the player; one is enough,
// so the search stops there. It walks the merged list, which must be rebuilt first.
void ActorTactics::UpdateFlags()
{
    m_uFlags = 0;
    if (!m_pOwner)
        return;
    const uint32_t sync = TacticsSyncMaskOf(m_pOwner);
    for (void* item : m_aNeighbours) {
        const auto* n = static_cast<AIActor*>(item);
        if ((sync & TacticsMaskOf(n)) != 0 && n->KnowsPlayer()) {
            m_uFlags |= 1;
            return;
        }
    }
}

int32_t ActorTactics::GetSize() const
{
    // An estimate: a fixed part plus four bytes for each reserved slot, used or not. Four lists of
    // 32 slots give 100 + 4 * 128 = 612.
    return 100 + 4 * (m_aDynamic.Capacity() + m_aStatic.Capacity() + m_aNeighbours.Capacity() +
                      m_aDynamicValues.Capacity());
}

void ActorTactics::DumpNeighbours(DebugOverlay& overlay) const
{
    const std::string group = m_pOwner ? m_pOwner->GetName() : "";
    char text[64];
    std::snprintf(text, sizeof(text), "static neighborers: %d", m_aStatic.Count());
    overlay.AddText(group, text, 0xFF000000u);
    std::snprintf(text, sizeof(text), "dynamic neighborers: %d", m_aDynamic.Count());
    overlay.AddText(group, text, 0xFF000000u);
    std::snprintf(text, sizeof(text), "neighborers: %d", m_aNeighbours.Count());
    overlay.AddText(group, text, 0xFF000000u);
}

bool ActorTactics::Serialize(ArchiveStream& stream)
{
    Archive a(stream.context);
    if (!stream.OpenSection(a, ACTOR_TACTICS_VERSION))
        return false;
    a.SetFieldVersion(ACTOR_TACTICS_VERSION);
    // Reading starts from empty lists, so no neighbour from before the load survives into the
    // restored state.
    if (a.IsReading())
        Reset();
    a.Value(m_fRadius);
    a.Value(m_uGroupMask);
    a.CheckPoint(2);
    a.ValueAs<uint32_t>(m_aiGroups[0]);
    a.ValueAs<uint32_t>(m_aiGroups[1]);
    // Carried as unsigned so that a negative stored count turns into a huge one and is cut to two
    // as well.
    uint32_t groups = static_cast<uint32_t>(m_iGroupCount);
    a.Value(groups);
    // The ids array holds two: a larger stored count is two.
    if (a.IsReading())
        m_iGroupCount = static_cast<int32_t>(std::min(groups, 2u));
    // The neighbour lists (ids, distances, ids) are empty in the record: the
    // AI archive has no brain references, and the next gathering finds
    // them again. What a record holds of them is read and dropped.
    for (int32_t list = 0; list < 3; ++list) {
        int32_t count = 0;
        a.Count(count, 4);
        // Writing has a count of zero and skips this loop. When reading, the failure test ends it
        // early if the stored count promises more than the stream holds.
        for (int32_t i = 0; i < count && !a.IsFailed(); ++i)
            a.Unused(int32_t{0});
    }
    a.Unused(char{0});
    a.CheckByteCount();
    bool flags = m_uFlags != 0;
    a.Value(flags);
    // Writing ends here; what follows changes the record and belongs to reading.
    if (a.IsWriting())
        return !a.IsFailed();
    m_uFlags = flags ? 1 : 0;
    if (a.IsFailed()) {
        Reset();
        return false;
    }
    // The lists are empty at this point, so the merged list is empty and the signature zero, in
    // step with each other until the next gathering.
    RebuildNeighbours();
    m_iSignature = ComputeSignature();
    return true;
}

// ---- TacticalService ----------------------------------------------------------

TacticalService::TacticalService(AIManager* manager) : m_pManager(manager)
{
    m_PlayerFeature = TacticalAxis{};
    m_EnemyTrack = TacticalAxis{};
    m_VehicleLane = TacticalAxis{};
    m_NeighbourLine = TacticalAxis{};
}

TacticalService::~TacticalService() = default;

const ActorTactics* TacticalService::TacticsLookup(const void* self, const AIActor* brain)
{
    // RebuildStatic takes a plain function pointer and a context, so the service passes itself as
    // the context and is cast back here.
    return static_cast<const TacticalService*>(self)->FindTactics(brain);
}

// The record lives in its own allocation, so the reference stays good while the map grows. It ends
// when ForgetActor drops the brain.
ActorTactics& TacticalService::TacticsOf(AIActor* brain)
{
    TacticsRecord& record = m_mTactics[brain];
    if (!record.tactics)
        record.tactics = std::make_unique<ActorTactics>(brain);
    return *record.tactics;
}

// Unlike TacticsOf this does not create a record; an unknown brain gives null.
const ActorTactics* TacticalService::FindTactics(const AIActor* brain) const
{
    const auto found = m_mTactics.find(brain);
    return found == m_mTactics.end() ? nullptr : found->second.tactics.get();
}

void TacticalService::UpdatePerception()
{
    UpdateNeighbours(true);
}

void TacticalService::MakeRecords()
{
    // Every brain gets its record as soon as the service sees it, asleep
    // or not, so that a brain that wakes later costs the tick no memory;
    // and the queue has room for an event of each kind from every brain.
    const int32_t brains = m_pManager->GetBrainCount();
    // Comparing the counts is enough as long as ForgetActor takes out each brain that leaves;
    // otherwise a departed brain could hide a new one.
    if (static_cast<int32_t>(m_mTactics.size()) != brains)
        for (int32_t i = 0; i < brains; ++i)
            TacticsOf(m_pManager->GetBrain(i));
    if (m_aEvents.Capacity() < 2 * brains)
        m_aEvents.Reserve(2 * brains);
}

void TacticalService::ForgetActor(void* object)
{
    // A brain that leaves is dropped from every list and every queued
    // event, so that nothing keeps it after it is gone.
    const auto* brain = static_cast<const AIActor*>(object);
    const auto own = m_mTactics.find(brain);
    if (own == m_mTactics.end())
        return;
    // The brain's own record goes first, so that the loop below visits the records of the others
    // alone.
    m_mTactics.erase(own);
    for (auto& [key, record] : m_mTactics) {
        (void)key;
        const int32_t before = record.tactics->GetStatic().Count();
        record.tactics->Remove(brain);
        // Invalidated just for the brains that had the leaving one as a static neighbour; the
        // others keep their list and are spared the rebuild.
        if (record.tactics->GetStatic().Count() != before)
            record.tactics->InvalidateStatic();
    }
    for (int32_t i = m_aEvents.Count() - 1; i >= 0; --i)
        if (m_aEvents[i].actor == brain)
            m_aEvents.RemoveAt(i);
    for (int32_t i = m_aBrainLines.Count() - 1; i >= 0; --i)
        if (m_aBrainLines[i].brain == brain)
            m_aBrainLines.RemoveAt(i);
    for (int32_t i = m_aNearActors.Count() - 1; i >= 0; --i)
        if (m_aNearActors[i].brain == brain)
            m_aNearActors.RemoveAt(i);
}

void TacticalService::SetState(int32_t index, float duration)
{
    // Scripts pass any number: one outside the slots changes nothing.
    if (index < 0 || index >= TACTICAL_STATE_SLOTS)
        return;
    TacticalStateSlot& slot = m_aStates[index];
    // A duration below this, zero and negative ones included, ends the cooldown instead of
    // starting one. The counter is set back on a start and left as it is on an end.
    if (duration >= 1e-6f) {
        slot.counter = 0;
        slot.timer.Start();
        slot.duration = duration;
    } else {
        slot.timer.SetStamp(0.0f);
        slot.timer.Stop();
        slot.duration = 0.0f;
    }
}

const TacticalStateSlot* TacticalService::GetState(int32_t index) const
{
    return index >= 0 && index < TACTICAL_STATE_SLOTS ? &m_aStates[index] : nullptr;
}

// First the level-wide cooldown of this kind is tested, then whether a neighbour is already on the
// same job. A yes does not start the cooldown: that takes a call of SetState.
bool TacticalService::CanTakeSharedTask(AIActor* brain, int32_t kind)
{
    if (kind < 0 || kind >= TACTICAL_STATE_SLOTS || !brain)
        return false;
    TacticalStateSlot& slot = m_aStates[kind];
    if (slot.timer.IsRunning()) {
        // The end of the duration still refuses: a slot stamped at 100 with a duration of 5 says
        // no at 105 and is cleared by the first question after that.
        if (g_fAITime - slot.timer.GetStamp() <= slot.duration)
            return false;
        slot.timer.SetStamp(0.0f);
        slot.timer.Stop();
    }
    const ActorTactics* own = FindTactics(brain);
    // Kinds above the four named ones have no task to look for, so the cooldown alone decides. A
    // brain without a record has no known neighbours to ask.
    if (!own || kind > SHARED_TASK_INVESTIGATE_POINT)
        return true;
    for (void* item : own->GetNeighbours()) {
        const auto* n = static_cast<const AIActor*>(item);
        if (n == brain || !n->HasTasks())
            continue;
        switch (kind) {
        case SHARED_TASK_BODY_ALARM:
            if (n->HasTaskOfType(TACTICS_INVESTIGATE_BODY, 0x2, false))
                return false;
            break;
        case SHARED_TASK_INVESTIGATE_BODY:
            if (n->HasTaskOfType(TACTICS_INVESTIGATE_BODY, 0, true))
                return false;
            break;
        case SHARED_TASK_CALL_ALERT:
            if (n->HasTaskOfType(TACTICS_CALL_ALERT, 0, true))
                return false;
            break;
        // The test before the loop lets no higher kind through, so this branch stands for
        // SHARED_TASK_INVESTIGATE_POINT.
        default:
            if (n->HasTaskOfType(TACTICS_INVESTIGATE_POINT, 0x8, false))
                return false;
            break;
        }
    }
    return true;
}

void TacticalService::QueueActorEvent(AIActor* brain, int32_t kind, int32_t value)
{
    // Without a manager nothing would ever handle it.
    if (!m_pManager || !brain)
        return;
    m_aEvents.Add(TacticalEvent{brain, kind, value});
}

// A positive value stored by either brain for the other is used before anything is measured.
// Otherwise the distance is measured along the sound path through the portals, or in a straight
// line without a manager. Both brains must exist, as their positions are read.
float TacticalService::GetNeighbourDistance(AIActor* a, AIActor* b)
{
    if (const ActorTactics* ta = FindTactics(a); ta && ta->GetDynamicValue(b) > 0.0f)
        return ta->GetDynamicValue(b);
    if (const ActorTactics* tb = FindTactics(b); tb && tb->GetDynamicValue(a) > 0.0f)
        return tb->GetDynamicValue(a);
    return m_pManager ? m_pManager->GetSoundDistance(a->GetPosition(), b->GetPosition(), TACTICS_SOUND_LIMIT,
                                                     TacticalPortalCallback)
                      : Distance(a->GetPosition(), b->GetPosition());
}

// The order within each brain matters: static list, dynamic list, merged list, then signature and
// flags, each built from the ones before. Sleeping brains are passed over and keep the lists they
// had.
void TacticalService::UpdateNeighbours(bool forced)
{
    if (!m_pManager)
        return;
    MakeRecords();
    const TacticalSettings* s = TacticsSettings();
    const float addition = s ? s->tacticalRadiusAddition : 0.0f;
    AIActor* found[TACTICS_GATHER_MAX];
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i) {
        AIActor* b = m_pManager->GetBrain(i);
        if (TacticsInactive(b))
            continue;
        ActorTactics& t = TacticsOf(b);
        const Vec3 centre = b->GetPosition() + Vec3{0.0f, 2.0f, 0.0f};
        if (forced || !t.IsStaticValid())
            t.RebuildStatic(*m_pManager, TacticsLookup, this);
        // The record's own radius is widened by the settings and then capped: 80 + 20 gathers
        // within 100, while 180 + 40 is cut to 200.
        const float r = std::min(addition + t.GetRadius(), TACTICS_MAX_GATHER_RADIUS);
        const int32_t before = t.GetNeighbours().Count();
        t.ClearDynamic();
        const int32_t n =
            m_pManager->FindObjectsNear(centre, r, r, found, TACTICS_GATHER_MAX, TACTICS_GATHER_FLAGS, nullptr,
                                        TacticalPortalCallback, nullptr);
        for (int32_t k = 0; k < n; ++k) {
            AIActor* other = found[k];
            // The test goes one way, from this brain's group mask to the other's mask, so one
            // brain can have the other as a neighbour without the reverse. The value -1 marks the
            // distance as not known.
            if (other != b && (TacticsGroupMaskOf(b) & TacticsMaskOf(other)) != 0 && before < TACTICS_MAX_NEIGHBOURS)
                t.AddDynamic(other, -1.0f);
        }
        t.RebuildNeighbours();
        t.SetSignature(t.ComputeSignature());
        t.UpdateFlags();
    }
}

// Null stands for all brains. The neighbour lists are used as they are, so they should be gathered
// first; a brain without a record is skipped.
void TacticalService::SynchronizeNeighbours(AIActor* only)
{
    if (!m_pManager)
        return;
    auto* rooms = m_pManager->GetComponentAs<RoomAnalyzer>(AI_ROOM_ANALYZER);
    auto one = [&](AIActor* r) {
        const ActorTactics* t = FindTactics(r);
        if (!t)
            return;
        const int32_t a = r->GetTargetRoom();
        // Places left in the room the brain is heading for, counted down by the neighbours found
        // there. Without a target room the count is not used.
        int32_t b = a == -1 || !rooms ? ROOM_CAPACITY_OUTDOORS : rooms->GetRoomCapacity(a);
        for (void* item : t->GetNeighbours()) {
            auto* n = static_cast<AIActor*>(item);
            // A neighbour skipped here neither shares knowledge nor takes a place in the room
            // count below.
            if (n->IsDisabled() || (TacticsSyncMaskOf(n) & TacticsSyncMaskOf(r)) == 0)
                continue;
            AIMemory* mn = n->GetMemory();
            AIMemory* mr = r->GetMemory();
            // The brains' own exchange has the first word. The general one between the two
            // memories runs when that returns false and both memories exist.
            if (!n->ExchangeKnowledgeWith(*r) && mn && mr) {
                MemoryExchangeSide sn{TacticsMaskOf(n), TacticsSyncMaskOf(n), TacticsSyncInfoMaskOf(n), n->GetCurrentTaskType(),
                                      n->GetPosition()};
                MemoryExchangeSide sr{TacticsMaskOf(r), TacticsSyncMaskOf(r), TacticsSyncInfoMaskOf(r), r->GetCurrentTaskType(),
                                      r->GetPosition()};
                AIMemory::ExchangeInformation(*mn, *mr, sn, sr, n, r, m_pManager);
            }
            if (a != -1 && b > 0 && TacticalPlaceInRoom(m_pManager, a, n->GetPosition())) {
                --b;
                // The notice goes out once, when the last place is taken: with a capacity of 2 the
                // second neighbour in the room triggers it, and a third finds the count at zero
                // and is not counted. A capacity of zero sends nothing.
                if (b == 0) {
                    AIMessage message;
                    message.position = Vec3{0.0f, 0.0f, 0.0f};
                    message.value = a;
                    r->QueueAIMessage(AI_MESSAGE_AREA_NOTICE, message);
                }
            }
        }
    };
    if (only) {
        one(only);
        return;
    }
    for (int32_t i = 0; i < m_pManager->GetBrainCount(); ++i)
        one(m_pManager->GetBrain(i));
}

void TacticalService::ProcessEvents()
{
    int32_t handled = 0;
    for (int32_t i = 0; i < m_aEvents.Count() && handled < TACTICS_EVENTS_PER_TICK; ++i) {
        const TacticalEvent& e = m_aEvents[i];
        if (e.kind == TACTICAL_EVENT_PERCEPTION) {
            // A perception event inside the interval is passed over without using up the tick's
            // allowance. With perception, perception and tick queued and the timer idle, the first
            // is handled and starts the timer, the second is passed over, and the tick event is
            // the second one handled.
            if (m_EventTimer.IsRunning() && g_fAITime - m_EventTimer.GetStamp() <= TACTICS_EVENT_INTERVAL)
                continue;
            SynchronizeNeighbours(e.actor);
            m_EventTimer.Start();
            ++handled;
        } else if (e.kind == TACTICAL_EVENT_TICK) {
            SynchronizeNeighbours(e.actor);
            ++handled;
        }
    }
    // Events beyond the allowance are dropped, not carried over to the next tick.
    m_aEvents.Reset();
}

void TacticalService::PeriodicUpdate()
{
    // Forgets which cost features are built, so those kept during the last tick are prepared again
    // from the current state.
    m_uComputed = 0;
    const TacticalSettings* s = TacticsSettings();
    const float gather = s ? s->gatherActorsInterval : 0.5f;
    if (!m_GatherTimer.IsRunning() || g_fAITime - m_GatherTimer.GetStamp() > gather) {
        UpdateNeighbours(false);
        m_GatherTimer.Start();
        // Tested inside the gathering branch, so the full exchange works on lists just refreshed.
        // It therefore waits for the first gathering after its own interval has passed.
        if (!m_SyncTimer.IsRunning() || g_fAITime - m_SyncTimer.GetStamp() > TACTICS_SYNC_INTERVAL) {
            SynchronizeNeighbours(nullptr);
            m_SyncTimer.Start();
        }
    }
    // Comes last, so that queued events are answered with the neighbours gathered above.
    ProcessEvents();
}

// The points are copied and replace the earlier ones; the caller's array is not needed afterwards.
// A count of zero clears them.
void TacticalService::SetAvoidPoints(const Vec3* points, int32_t count, float scale, float weight)
{
    m_aAvoidPoints.Reset();
    for (int32_t i = 0; i < count; ++i)
        m_aAvoidPoints.Add(points[i]);
    m_fAvoidScale = scale;
    m_fAvoidWeight = weight;
}

// One routine both reads and writes, so the order of these calls is the layout of the saved
// section and cannot change without breaking existing saves.
bool TacticalService::Serialize(ArchiveStream& stream)
{
    return stream.With(m_pManager).Section(TACTICAL_SERVICE_VERSION, [&](Archive& a) {
        a.SetFieldVersion(TACTICAL_SERVICE_VERSION);
        a.Value(m_vTargetPoint);
        a.Value(m_fTargetScale);
        a.Value(m_fTargetWeight);
        a.Value(m_SyncTimer);
        a.Value(m_GatherTimer);
        a.Value(m_EventTimer);
        a.List(m_aAvoidPoints, 12, [](Archive& archive, Vec3& p) { archive.Value(p); });
        a.Value(m_fAvoidScale);
        a.Value(m_fAvoidWeight);
        // Stands for the 32 slots.
        a.Unused(true);
        for (TacticalStateSlot& slot : m_aStates) {
            a.Value(slot.counter);
            a.Value(slot.duration);
            a.Value(slot.timer);
        }
        if (a.IsReading()) {
            // Queued events hold pointers to brains from before the load, and the built features
            // describe the old state, so neither is kept.
            m_aEvents.Reset();
            m_uComputed = 0;
        }
    });
}

}  // namespace Vask
