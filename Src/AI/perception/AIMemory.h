#pragma once
// What one NPC remembers: fifteen typed lists of perceived events (grenades,
// bodies, damage, sounds, alerts, script records...), newest last. The brain
// stores what it perceives, its tasks ask what is still to be handled and
// mark records executed, two NPCs that meet pass each other their newest
// body findings, and the memory is saved with its NPC.
#include "AI/framework/AITimer.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIManager;
class BaseEntity;
class StreamReader;
class StreamWriter;

enum AIMemoryType : int32_t {
    TYPE_INFO_GRENADE = 0,
    TYPE_INFO_KNIFE = 1,
    TYPE_INFO_BODY = 2,
    TYPE_INFO_INVESTIGATED_BODY = 3,
    TYPE_INFO_RECIEVE_DEMAGE = 4,
    TYPE_INFO_SOUND = 5,
    TYPE_DYNAMIC_ALERT = 6,
    TYPE_ALERT = 7,
    TYPE_INFO_BULLET_EFFECT = 8,
    TYPE_INFO_SMOKE = 9,
    TYPE_INFO_ITEM_COLLIDE = 10,
    TYPE_INFO_WATCH_ACTOR = 11,
    TYPE_INFO_STRANGE_OBJECT = 12,
    TYPE_INFO_CUSTOM_ENTITY = 13,
    TYPE_INFO_CUSTOM_DATA = 14,
    AI_MEMORY_TYPES = 15,
};

// Type flags.
constexpr uint32_t MEMORY_HAS_LIFETIME = 0x1;
constexpr uint32_t MEMORY_BY_OBJECT = 0x2;
constexpr uint32_t MEMORY_HAS_POSITION = 0x4;
constexpr uint32_t MEMORY_CHECKSUM = 0x8;

// Record state bits.
constexpr uint32_t MEMORY_EXECUTED = 0x1;
constexpr uint32_t MEMORY_NEW = 0x2;

// The name as printed and the flags of a type; null and 0 outside 0 to 14.
const char* GetMemoryTypeName(int32_t type);
uint32_t GetMemoryTypeFlags(int32_t type);

struct AIMemoryRecord {
    AIMemoryRecord() = default;
    // A new record of the type: flags of the type, new, its timer started.
    explicit AIMemoryRecord(int32_t recordType);

    int32_t data = 0;
    int32_t extra = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float lifetime = -1.0f;
    BaseEntity* object = nullptr;
    int32_t type = AI_MEMORY_TYPES;
    AITimer stored;
    uint32_t typeFlags = 0;
    uint32_t state = 0;

    bool IsExecuted() const { return (state & MEMORY_EXECUTED) != 0; }
    bool IsNew() const { return (state & MEMORY_NEW) != 0; }
    void SetExecuted(bool on) { state = on ? (state | MEMORY_EXECUTED) : (state & ~MEMORY_EXECUTED); }
    float GetAge() const { return g_fAITime - stored.GetStamp(); }
};

// What two NPCs that meet need to know of each other to pass findings.
struct MemoryExchangeSide {
    uint32_t mask = 0;             // "Mask"
    uint32_t synchronizeMask = 0;  // "SynchronizeMask"
    uint32_t synchInfoMask = 0;    // "SynchInfoMask"
    int32_t currentTaskType = -1;
    Vec3 position{0.0f, 0.0f, 0.0f};
};

class AIMemory : public SavedRecord<AIMemory> {
public:
    AIMemory() = default;
    AIMemory(const AIMemory&) = delete;
    AIMemory& operator=(const AIMemory&) = delete;
    virtual ~AIMemory() = default;

    // The lists in one archive; a load that fails leaves the failed list
    // and those after it empty.
    virtual bool Serialize(ArchiveStream& stream);
    // 16 per list and 52 per record slot held.
    virtual int32_t GetSize() const;

    // Empties every list; the lists keep their room.
    void Clear();
    // Room in every list for records more than it holds now at least (the
    // level's actors: what a list keyed by object holds at most).
    void MakeRoom(int32_t records);
    // Removes the type's records with that data word, then appends.
    void Store(int32_t type, int32_t data, const AIMemoryRecord& record);
    // The type's list then holds only the record.
    void Replace(int32_t type, const AIMemoryRecord& record);
    // A record of an object-keyed type overwrites that of the same object.
    void StoreOrUpdate(const AIMemoryRecord& record);
    bool Contains(int32_t type, const BaseEntity* object, bool onlyUnexecuted) const;
    const AIMemoryRecord* GetLast(int32_t type) const;
    AIMemoryRecord* GetLast(int32_t type);
    bool GetLastDamage(AIMemoryRecord* out) const;
    bool GetLastBulletEffect(AIMemoryRecord* out) const;
    bool GetLastSound(AIMemoryRecord* out) const;
    // The oldest heard sound of a type whose settings call it combat.
    bool GetCombatSound(AIMemoryRecord* out) const;
    BaseEntity* GetLastInvestigatedBody(float* age) const;
    BaseEntity* GetUninvestigatedBody(float* age) const;
    int32_t GetAlertFlags() const;
    void SetAlert(int32_t bits);
    void SetDynamicAlert(float lifetime);
    void ClearDynamicAlerts() { ClearList(TYPE_DYNAMIC_ALERT); }
    void ClearAlert() { ClearList(TYPE_ALERT); }
    bool HasUnexecuted(int32_t type) const;
    void MarkAllExecuted(int32_t type);
    // Object-keyed lists drop the object's records; the other lists keep
    // theirs without the object.
    void ForgetObject(const void* object);
    void ExpireAll();
    void RemoveByObject(int32_t type, const BaseEntity* object);
    void RemoveByData(int32_t type, int32_t data);
    AIMemoryRecord* FindByData(int32_t type, int32_t data);

    // Passes body findings between two NPCs; true when one was passed.
    // manager, when given, hears of a passed investigated body.
    static bool ExchangeInformation(AIMemory& a, AIMemory& b, const MemoryExchangeSide& sideA,
                                    const MemoryExchangeSide& sideB, AIActor* brainA, AIActor* brainB,
                                    AIManager* manager);

    int32_t Count(int32_t type) const { return IsType(type) ? m_aLists[type].Count() : 0; }
    const AIMemoryRecord& At(int32_t type, int32_t i) const { return m_aLists[type][i]; }
    AIMemoryRecord& At(int32_t type, int32_t i) { return m_aLists[type][i]; }
    uint32_t GetChecksum(int32_t type) const { return IsType(type) ? m_auChecksums[type] : 0; }

    // The identity of an object in every memory's checksums.
    static uint32_t ObjectIdentity(const BaseEntity* object);

private:
    static bool IsType(int32_t type) { return type >= 0 && type < AI_MEMORY_TYPES; }
    void ClearList(int32_t type);
    void Append(int32_t type, const AIMemoryRecord& record);
    // Removes at i by moving the list's last record into its place.
    void SwapRemove(int32_t type, int32_t i);
    // Removes, from the last record to the first, every record the test
    // picks, and recomputes the list's checksum.
    template <typename Test>
    void RemoveWhere(int32_t type, Test test)
    {
        GrowArray<AIMemoryRecord>& list = m_aLists[type];
        for (int32_t i = list.Count() - 1; i >= 0; --i)
            if (test(list[i]))
                SwapRemove(type, i);
        UpdateChecksum(type);
    }
    void UpdateChecksum(int32_t type);
    static bool PassRecord(const AIMemoryRecord& record, AIMemory& receiver, float distance);

    GrowArray<AIMemoryRecord> m_aLists[AI_MEMORY_TYPES] = {
        GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32),
        GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32),
        GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32),
        GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32),
        GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32), GrowArray<AIMemoryRecord>(32)};
    uint32_t m_auChecksums[AI_MEMORY_TYPES] = {};
};

}  // namespace Vask
