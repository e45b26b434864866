/*
 * Keeps a list of remembered events for each type, with a checksum that lets two memories see
 * cheaply that their findings differ. The flags in MEMORY_TYPES steer the handling: whether a
 * record overwrites one of the same object, whether it expires and whether its list has a
 * checksum. The checksum has to be recomputed when records join, leave or change their object,
 * because ExchangeInformation skips a type whose checksums agree. PassRecord gives the receiver a
 * fresh record instead of a plain copy, and Serialize fills the lists and recomputes the checksums
 * on loading.
 */
#include "AI/perception/AIMemory.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AISettings.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/navigation/NavArchive.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/Stream.h"

#include <cmath>

namespace Vask {

namespace {

constexpr uint16_t AI_MEMORY_VERSION = 0x1000;
constexpr uint8_t AI_MEMORY_MARK = 15;
constexpr float MEMORY_PASS_AGE_LIMIT = 60.0f;
// A finding 100 units away must be older than 5 before it passes. Together with the age limit of
// 60 this also bounds the range: at 1200 units the wait is already 60, so nothing passes from
// there on.
constexpr float MEMORY_TRAVEL_TIME_PER_UNIT = 0.05f;
// A stored record takes at least this many bytes: a count that the bytes
// left cannot hold is damage.
constexpr int32_t MEMORY_RECORD_BYTES = 40;

struct MemoryTypeInfo {
    const char* name;
    uint32_t flags;
};

// Indexed by AIMemoryType, so the rows must stay in the order of the enum. The number adds up the
// type flags: 11 for bodies is 1 + 2 + 8, that is a lifetime, keyed by object and a checksum.
constexpr MemoryTypeInfo MEMORY_TYPES[AI_MEMORY_TYPES] = {
    {"TYPE_INFO_GRENADE", 3},          {"TYPE_INFO_KNIFE", 3},        {"TYPE_INFO_BODY", 11},
    {"TYPE_INFO_INVESTIGATED_BODY", 10}, {"TYPE_INFO_RECIEVE_DEMAGE", 5}, {"TYPE_INFO_SOUND", 5},
    {"TYPE_DYNAMIC_ALERT", 1},         {"TYPE_ALERT", 0},             {"TYPE_INFO_BULLET_EFFECT", 5},
    {"TYPE_INFO_SMOKE", 3},            {"TYPE_INFO_ITEM_COLLIDE", 1}, {"TYPE_INFO_WATCH_ACTOR", 3},
    {"TYPE_INFO_STRANGE_OBJECT", 5},   {"TYPE_INFO_CUSTOM_ENTITY", 6}, {"TYPE_INFO_CUSTOM_DATA", 0},
};

// The relation runs one way: the speaker's masks decide who hears it, so A may hear B while B does
// not hear A.
bool ActorHearsOther(const MemoryExchangeSide& listener, const MemoryExchangeSide& speaker)
{
    return (speaker.synchInfoMask & 8) && (listener.mask & speaker.synchronizeMask);
}

// Passing is the default. It is refused when the giver has bit 0x80, its synchronize mask meets
// the receiver's mask and its current task type is 9, all three together.
bool ActorPassesBodies(const MemoryExchangeSide& receiver, const MemoryExchangeSide& giver)
{
    return !((giver.synchInfoMask & 0x80) && (receiver.mask & giver.synchronizeMask) && giver.currentTaskType == 9);
}

}  // namespace

const char* GetMemoryTypeName(int32_t type)
{
    return type >= 0 && type < AI_MEMORY_TYPES ? MEMORY_TYPES[type].name : nullptr;
}

uint32_t GetMemoryTypeFlags(int32_t type)
{
    return type >= 0 && type < AI_MEMORY_TYPES ? MEMORY_TYPES[type].flags : 0;
}

// A type outside the table gets flags 0. The lifetime stays at -1 until the caller sets one, which
// matters for types that expire.
AIMemoryRecord::AIMemoryRecord(int32_t recordType)
    : type(recordType), typeFlags(GetMemoryTypeFlags(recordType)), state(MEMORY_NEW)
{
    stored.Start();
}

// Null counts as 0, so a record without an object still takes part in the checksum.
uint32_t AIMemory::ObjectIdentity(const BaseEntity* object)
{
    return object ? SaveIdOf(object) : 0;
}

int32_t AIMemory::GetSize() const
{
    // Counts reserved slots, not records: with 32 slots in each list this is 16 x 15 + 52 x 32 x
    // 15 = 25200.
    int32_t size = 16 * AI_MEMORY_TYPES;
    for (const GrowArray<AIMemoryRecord>& list : m_aLists)
        size += 52 * list.Capacity();
    return size;
}

void AIMemory::ClearList(int32_t type)
{
    m_aLists[type].Reset();
    UpdateChecksum(type);
}

void AIMemory::Clear()
{
    for (int32_t type = 0; type < AI_MEMORY_TYPES; ++type)
        ClearList(type);
}

void AIMemory::MakeRoom(int32_t records)
{
    for (GrowArray<AIMemoryRecord>& list : m_aLists)
        if (list.Capacity() < records)
            list.Reserve(records);
}

void AIMemory::Append(int32_t type, const AIMemoryRecord& record)
{
    m_aLists[type].Add(record);
    UpdateChecksum(type);
}

// Removing A from [A, B, C, D] gives [D, B, C]. Loops that call this run from the end, so the
// record moved into place i has already been looked at. The checksum is left to the caller, which
// can then recompute it once after several removals.
void AIMemory::SwapRemove(int32_t type, int32_t i)
{
    GrowArray<AIMemoryRecord>& list = m_aLists[type];
    const int32_t last = list.Count() - 1;
    if (i != last)
        list[i] = list[last];
    list.RemoveAt(last);
}

void AIMemory::UpdateChecksum(int32_t type)
{
    const GrowArray<AIMemoryRecord>& list = m_aLists[type];
    if (!(GetMemoryTypeFlags(type) & MEMORY_CHECKSUM) || list.Count() == 0) {
        m_auChecksums[type] = 0;
        return;
    }
    uint32_t lowest = UINT32_MAX;
    uint32_t highest = 0;
    for (const AIMemoryRecord& record : list) {
        const uint32_t key = ObjectIdentity(record.object);
        lowest = key < lowest ? key : lowest;
        highest = key > highest ? key : highest;
    }
    // With identities 5 and 7 the spread is 3 and the sum is 2 + (3 + 5) + (6 + 7) = 23. The order
    // of the records does not matter, since 7 before 5 gives 23 too, so two memories that hold the
    // same objects in a different order agree. Overflow wraps, as the arithmetic is unsigned.
    const uint32_t spread = highest - lowest + 1u;
    uint32_t sum = static_cast<uint32_t>(list.Count());
    for (int32_t i = 0; i < list.Count(); ++i)
        sum += static_cast<uint32_t>(i + 1) * spread + ObjectIdentity(list[i].object);
    m_auChecksums[type] = sum;
}

// data is compared but not written into the record. The caller must set record.data to the same
// value, or the next Store with that key will not find this record to replace it.
void AIMemory::Store(int32_t type, int32_t data, const AIMemoryRecord& record)
{
    if (!IsType(type))
        return;
    RemoveWhere(type, [data](const AIMemoryRecord& held) { return held.data == data; });
    Append(type, record);
}

// The list is emptied before the record is added, so record must not refer to an element of that
// same list.
void AIMemory::Replace(int32_t type, const AIMemoryRecord& record)
{
    if (!IsType(type))
        return;
    m_aLists[type].Reset();
    Append(type, record);
}

void AIMemory::StoreOrUpdate(const AIMemoryRecord& record)
{
    const int32_t type = record.type;
    if (!IsType(type)) {
        LogMessage("Warning: a memory record of type %d is not stored", type);
        return;
    }
    // An object-keyed type holds one record per object when filled through here, and the
    // overwritten record keeps its place in the list. Records without an object match each other
    // and share one place as well. Other types append each time.
    if (GetMemoryTypeFlags(type) & MEMORY_BY_OBJECT) {
        for (AIMemoryRecord& held : m_aLists[type]) {
            if (held.object == record.object) {
                held = record;
                UpdateChecksum(type);
                return;
            }
        }
    }
    Append(type, record);
}

// A null object matches records that have none.
bool AIMemory::Contains(int32_t type, const BaseEntity* object, bool onlyUnexecuted) const
{
    if (!IsType(type))
        return false;
    for (const AIMemoryRecord& record : m_aLists[type])
        if (record.object == object && (!onlyUnexecuted || !record.IsExecuted()))
            return true;
    return false;
}

// The pointer leads into the list itself, so it must not be kept across a call that adds or
// removes records of this type.
const AIMemoryRecord* AIMemory::GetLast(int32_t type) const
{
    return IsType(type) && m_aLists[type].Count() > 0 ? &m_aLists[type][m_aLists[type].Count() - 1] : nullptr;
}

AIMemoryRecord* AIMemory::GetLast(int32_t type)
{
    return IsType(type) && m_aLists[type].Count() > 0 ? &m_aLists[type][m_aLists[type].Count() - 1] : nullptr;
}

// Looks at the last record alone: if that one is executed the answer is false, even with an
// unexecuted one before it. out is written on success only and must not be null.
bool AIMemory::GetLastDamage(AIMemoryRecord* out) const
{
    const AIMemoryRecord* last = GetLast(TYPE_INFO_RECIEVE_DEMAGE);
    if (!last || last->IsExecuted())
        return false;
    *out = *last;
    return true;
}

bool AIMemory::GetLastBulletEffect(AIMemoryRecord* out) const
{
    const AIMemoryRecord* last = GetLast(TYPE_INFO_BULLET_EFFECT);
    if (!last || last->IsExecuted())
        return false;
    *out = *last;
    return true;
}

// Unlike the damage and bullet effect getters, this one also returns a sound that is already
// executed.
bool AIMemory::GetLastSound(AIMemoryRecord* out) const
{
    const AIMemoryRecord* last = GetLast(TYPE_INFO_SOUND);
    if (!last)
        return false;
    *out = *last;
    return true;
}

bool AIMemory::GetCombatSound(AIMemoryRecord* out) const
{
    const ActorSettings* actor = g_opAISettings ? g_opAISettings->GetActor() : nullptr;
    // The low 16 bits of data select the sound's settings; the upper bits are masked off. Without
    // settings no sound counts as combat and the result is false.
    for (const AIMemoryRecord& record : m_aLists[TYPE_INFO_SOUND]) {
        const SoundAttentionCondition* sound = actor ? actor->GetSound(record.data & 0xFFFF) : nullptr;
        if (sound && sound->combat) {
            *out = record;
            return true;
        }
    }
    return false;
}

BaseEntity* AIMemory::GetLastInvestigatedBody(float* age) const
{
    const AIMemoryRecord* last = GetLast(TYPE_INFO_INVESTIGATED_BODY);
    if (!last)
        return nullptr;
    if (age)
        *age = last->GetAge();
    return last->object;
}

// Searches from the end of the list for a body with no record among the investigated ones,
// executed or not. When there is none, age is left as it was.
BaseEntity* AIMemory::GetUninvestigatedBody(float* age) const
{
    const GrowArray<AIMemoryRecord>& bodies = m_aLists[TYPE_INFO_BODY];
    for (int32_t i = bodies.Count() - 1; i >= 0; --i) {
        if (!Contains(TYPE_INFO_INVESTIGATED_BODY, bodies[i].object, false)) {
            if (age)
                *age = bodies[i].GetAge();
            return bodies[i].object;
        }
    }
    return nullptr;
}

int32_t AIMemory::GetAlertFlags() const
{
    const AIMemoryRecord* last = GetLast(TYPE_ALERT);
    return last ? last->extra : 0;
}

void AIMemory::SetAlert(int32_t bits)
{
    AIMemoryRecord record(TYPE_ALERT);
    // Bits add up over calls: 1 and then 4 leaves 5, until the alert list is cleared. The old
    // flags must be read before Replace empties the list.
    record.extra = bits | GetAlertFlags();
    Replace(TYPE_ALERT, record);
}

// Each call replaces the former alert and starts a new timer, so a short lifetime also cuts off a
// longer one still running.
void AIMemory::SetDynamicAlert(float lifetime)
{
    AIMemoryRecord record(TYPE_DYNAMIC_ALERT);
    record.lifetime = lifetime;
    record.typeFlags = MEMORY_HAS_LIFETIME;
    Replace(TYPE_DYNAMIC_ALERT, record);
}

bool AIMemory::HasUnexecuted(int32_t type) const
{
    if (!IsType(type))
        return false;
    for (const AIMemoryRecord& record : m_aLists[type])
        if (!record.IsExecuted())
            return true;
    return false;
}

void AIMemory::MarkAllExecuted(int32_t type)
{
    if (!IsType(type))
        return;
    // The executed bit is no part of the checksum, so none is recomputed here.
    for (AIMemoryRecord& record : m_aLists[type])
        record.SetExecuted(true);
}

void AIMemory::ForgetObject(const void* object)
{
    // Without this return, null would match the records that have no object, and object-keyed
    // lists would lose them.
    if (!object)
        return;
    for (int32_t type = 0; type < AI_MEMORY_TYPES; ++type) {
        GrowArray<AIMemoryRecord>& list = m_aLists[type];
        const bool byObject = (GetMemoryTypeFlags(type) & MEMORY_BY_OBJECT) != 0;
        for (int32_t i = list.Count() - 1; i >= 0; --i) {
            if (list[i].object != object)
                continue;
            // A list not keyed by objects keeps its record, without the
            // object that is gone.
            if (byObject)
                SwapRemove(type, i);
            else
                list[i].object = nullptr;
        }
        // Needed on both paths, since SwapRemove and clearing the object leave the checksum alone.
        // It runs after the loop, when no record of this list points to the object any more.
        UpdateChecksum(type);
    }
}

void AIMemory::ExpireAll()
{
    for (int32_t type = 0; type < AI_MEMORY_TYPES; ++type) {
        if (!(GetMemoryTypeFlags(type) & MEMORY_HAS_LIFETIME))
            continue;
        // A record whose age equals its lifetime is kept. The default lifetime of -1 is below an
        // age of 0, so a record of an expiring type stored without a lifetime goes at the first
        // call.
        RemoveWhere(type,
                    [](const AIMemoryRecord& held) { return g_fAITime - held.stored.GetStamp() > held.lifetime; });
    }
}

void AIMemory::RemoveByObject(int32_t type, const BaseEntity* object)
{
    if (IsType(type))
        RemoveWhere(type, [object](const AIMemoryRecord& held) { return held.object == object; });
}

void AIMemory::RemoveByData(int32_t type, int32_t data)
{
    if (IsType(type))
        RemoveWhere(type, [data](const AIMemoryRecord& held) { return held.data == data; });
}

// Returns the first match in list order. A caller that changes the object through this pointer
// leaves the checksum as it was.
AIMemoryRecord* AIMemory::FindByData(int32_t type, int32_t data)
{
    if (!IsType(type))
        return nullptr;
    for (AIMemoryRecord& record : m_aLists[type])
        if (record.data == data)
            return &record;
    return nullptr;
}

bool AIMemory::PassRecord(const AIMemoryRecord& record, AIMemory& receiver, float distance)
{
    if (record.GetAge() <= MEMORY_TRAVEL_TIME_PER_UNIT * distance)
        return false;
    // The copy starts its own timer, so its age counts from the moment of passing. Only what is
    // set below comes over from the giver; data, extra and position keep their defaults.
    AIMemoryRecord copy(record.type);
    copy.object = record.object;
    // A finding heard from another is not new, and ExchangeInformation offers new ones only, so it
    // is not handed on from the receiver to a third.
    copy.state &= ~MEMORY_NEW;
    // A receiver that already holds an alert record gets the finding as executed, even if the
    // giver has not handled it.
    copy.SetExecuted(receiver.Count(TYPE_ALERT) > 0 || record.IsExecuted());
    // The timer starts again, so the copy gets what is left of the lifetime: 30 at age 10 passes
    // on as 20. Investigated bodies do not expire and need no lifetime.
    if (record.type == TYPE_INFO_BODY)
        copy.lifetime = record.lifetime - record.GetAge();
    receiver.StoreOrUpdate(copy);
    return true;
}

bool AIMemory::ExchangeInformation(AIMemory& a, AIMemory& b, const MemoryExchangeSide& sideA,
                                   const MemoryExchangeSide& sideB, AIActor* brainA, AIActor* brainB,
                                   AIManager* manager)
{
    const bool aHearsB = ActorHearsOther(sideA, sideB);
    const bool bHearsA = ActorHearsOther(sideB, sideA);
    const bool bPassesBodies = ActorPassesBodies(sideA, sideB);
    const bool aPassesBodies = ActorPassesBodies(sideB, sideA);
    const float distance = LevelDistance(sideA.position, sideB.position);
    bool passed = false;

    // A fresh finding one side holds and the other lacks goes over, once it
    // had time to travel the distance between them.
    auto offered = [](const AIMemoryRecord* r, const AIMemory& receiver, int32_t type) {
        // Contains is asked about executed records too, so a finding the receiver has already
        // handled is not offered again.
        return r && r->object && r->IsNew() && !receiver.Contains(type, r->object, false) &&
               r->GetAge() < MEMORY_PASS_AGE_LIMIT;
    };
    auto notify = [manager](AIActor* receiver, const AIMemoryRecord* r) {
        if (manager)
            manager->NotifyLevel(receiver ? receiver->GetGameEntity() : nullptr, reinterpret_cast<intptr_t>(r->object));
    };

    // Equal checksums end the comparison early, without a look at the lists. Past that, just the
    // last record of each side is considered, and at most one goes over per call, with b's finding
    // tried first.
    if ((aHearsB || bHearsA) && a.GetChecksum(TYPE_INFO_INVESTIGATED_BODY) != b.GetChecksum(TYPE_INFO_INVESTIGATED_BODY)) {
        const AIMemoryRecord* ra = a.GetLast(TYPE_INFO_INVESTIGATED_BODY);
        const AIMemoryRecord* rb = b.GetLast(TYPE_INFO_INVESTIGATED_BODY);
        if ((ra ? ra->object : nullptr) != (rb ? rb->object : nullptr)) {
            if (aHearsB && offered(rb, a, TYPE_INFO_INVESTIGATED_BODY)) {
                if (PassRecord(*rb, a, distance)) {
                    // The record still belongs to the giver, whose list PassRecord did not touch,
                    // so the pointer is valid here. The body goes to the manager as an integer
                    // made from its pointer.
                    notify(brainA, rb);
                    passed = true;
                }
            } else if (bHearsA && offered(ra, b, TYPE_INFO_INVESTIGATED_BODY)) {
                if (PassRecord(*ra, b, distance)) {
                    notify(brainB, ra);
                    passed = true;
                }
            }
        }
    }
    if ((aPassesBodies || bPassesBodies) && a.GetChecksum(TYPE_INFO_BODY) != b.GetChecksum(TYPE_INFO_BODY)) {
        const AIMemoryRecord* ra = a.GetLast(TYPE_INFO_BODY);
        const AIMemoryRecord* rb = b.GetLast(TYPE_INFO_BODY);
        if ((ra ? ra->object : nullptr) != (rb ? rb->object : nullptr)) {
            // PassRecord stands before "|| passed" so that it runs even when an investigated body
            // has already gone over; the other way round the short circuit would skip it. Bodies
            // passed here are not reported to the manager.
            if (bPassesBodies && offered(rb, a, TYPE_INFO_BODY))
                passed = PassRecord(*rb, a, distance) || passed;
            else if (aPassesBodies && offered(ra, b, TYPE_INFO_BODY))
                passed = PassRecord(*ra, b, distance) || passed;
        }
    }
    return passed;
}

bool AIMemory::Serialize(ArchiveStream& stream)
{
    Archive archive(stream.context);
    if (!stream.OpenSection(archive, AI_MEMORY_VERSION))
        return false;
    uint8_t marker = AI_MEMORY_MARK;
    archive.Value(marker);
    // A wrong marker fails the archive before any list is read.
    archive.Check(marker == AI_MEMORY_MARK);
    for (int32_t type = 0; type < AI_MEMORY_TYPES; ++type) {
        GrowArray<AIMemoryRecord>& list = m_aLists[type];
        int32_t count = list.Count();
        archive.Count(count, MEMORY_RECORD_BYTES);
        if (archive.IsReading())
            list.Clear();
        // Records are appended as they are read: a stored count never sizes
        // memory.
        for (int32_t i = 0; i < count && !archive.IsFailed(); ++i) {
            AIMemoryRecord read;
            // One sequence of calls serves both directions, so the order of the fields is the
            // stored format. Writing takes the values straight from the list, while reading fills
            // a local record that joins the list only once it is complete.
            AIMemoryRecord& record = archive.IsWriting() ? list[i] : read;
            archive.Value(record.data);
            archive.Value(record.position);
            archive.Value(record.lifetime);
            SerializeRef(archive, record.object, WriteEntityRef, ReadEntityRef);
            archive.Value(record.type);
            archive.Value(record.stored);
            archive.ValueAs<int32_t>(record.typeFlags);
            archive.ValueAs<int32_t>(record.state);
            archive.Value(record.extra);
            if (archive.IsWriting())
                continue;
            if (archive.IsFailed())
                break;
            // The list decides what a record is: a stored type or flags that
            // disagree with it are set from the list.
            record.type = type;
            record.typeFlags = GetMemoryTypeFlags(type);
            list.Add(record);
        }
        if (archive.IsReading()) {
            // The records read before a failure are dropped as well, so a list is not left half
            // loaded. The checksum is not stored and has to be computed from what was read.
            if (archive.IsFailed())
                list.Clear();
            UpdateChecksum(type);
        }
    }
    return !archive.IsFailed();
}

}  // namespace Vask
