#pragma once
// The base of every object a level places: actors, items, vehicles, doors,
// wires and tag points. An entity has a class id (its family in the low 16
// bits, its class in the high 16 bits), a name, its level, its scene node, a
// unique id (a FourCC, most significant character first) and a controller
// that receives its events; it is itself an event listener.
//
// The virtual operations are kept in their slot order, which the families
// derived from it extend: 0 ClassHash, 1 Query, 2 Release, 3 IsClass,
// 4 Store, 5 Restore, 6 MarkFilterNode, 7 PostLoad, 8 the destructor,
// 9 Setup, 10 RemoveFromWorld, 11 GetTemplate, 12 LoadCustomParams,
// 13 Update, 14 AfterRestore, 20 Reset; after them Serialize, the record
// that Store writes and Restore reads.
#include "Core/EventListener.h"
#include "Core/Math.h"
#include "Game/templates/ObjectTemplate.h"

#include <cstddef>
#include <cstdint>

namespace Vask {

class CustomParams;
class IFileStream;
class Level;
class LevelServices;
class Node;
class RecordArchive;
class StreamReader;
class StreamWriter;

// The family of tag points (the other families: ObjectTemplate.h).
constexpr int32_t FAMILY_TAG_POINT = 16;

inline int32_t ClassFamily(int32_t classId)
{
    return classId & 0xFFFF;
}

// Creation flags of the placement record.
constexpr uint32_t CREATE_NO_SHADOW = 0x40;
constexpr uint32_t CREATE_NO_NEAR_TRACKING = 0x80;
constexpr uint32_t CREATE_PLACE_IN_WORLD = 0x2000000;
constexpr uint32_t CREATE_AI_PROPERTIES = 0x4000000;
constexpr uint32_t CREATE_QUIET_ACTOR = 0x8000000;

// The placement record ("creation parameters") an entity is set up with.
struct CreationParams {
    uint32_t flags = 0;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    float scale = 1.0f;
    int32_t skin = 0;
    uint32_t uniqueId = 0;
    uint32_t code = 0;
    const void* aiProperties = nullptr;
    // The custom parameters of the object's level-file record, or null.
    const CustomParams* customParams = nullptr;
};

constexpr int32_t ENTITY_NAME_SIZE = 24;
// Sight flags of an entity: sight rays pass an object that has this one.
constexpr uint8_t ENTITY_SIGHT_SEE_THROUGH = 0x1;

class BaseEntity : public EventListener {
public:
    explicit BaseEntity(int32_t classId = 0);
    ~BaseEntity() override;
    BaseEntity(const BaseEntity&) = delete;
    BaseEntity& operator=(const BaseEntity&) = delete;

    // 0: the class hash, the class id itself.
    virtual int32_t ClassHash() const { return m_iClassId; }
    // 1: no entity answers a query by default.
    virtual bool Query(uint32_t /*what*/) { return false; }
    // 2: takes the entity out of its world and deletes it.
    virtual void Release();
    // 3: the class id is this entity's, or a family code (low half only)
    // matches its family.
    virtual bool IsClass(int32_t classId) const;
    // 4, 5: the entity's record (Serialize) written or read; false when a
    // value could not be written or read, or was refused.
    virtual bool Store(StreamWriter* writer);
    virtual bool Restore(StreamReader* reader);
    // 6
    virtual void MarkFilterNode() {}
    // 7: after every object of a save was restored.
    virtual void PostLoad() {}
    // 9: the level it lives in (kept as SetLevel keeps it), the placement
    // and the template; takes the placement's unique id. False refuses the
    // entity (the level deletes it).
    virtual bool Setup(LevelServices* level, const CreationParams* params, ObjectTemplate* objectTemplate);
    // 10: the node leaves its world.
    virtual void RemoveFromWorld();
    // 11
    virtual ObjectTemplate* GetTemplate() const { return nullptr; }
    // 12: the entity's own section of its level-file record; reads nothing.
    virtual bool LoadCustomParams(IFileStream* /*stream*/) { return true; }
    // 13: once per level update.
    virtual void Update(float /*dt*/) {}
    // 14: after every object's PostLoad.
    virtual void AfterRestore() {}
    // 20
    virtual void Reset() {}
    // The entity's record, listed once for the save and the load: here the
    // class id, the entity's save id and its name. A reader refuses another
    // class id and registers the saved id for FindByPointerID. A family
    // with a record of its own begins it with SerializeEntityIds.
    virtual void Serialize(RecordArchive& archive);

    // The event-listener part: events for the entity itself.
    void OnEvent(uint32_t /*key*/, intptr_t /*a*/, intptr_t /*b*/) override {}

    // The base record (never a family's own), then the unique id and the
    // event-listener part's save id.
    void SerializeEntityIds(RecordArchive& archive);

    int32_t GetClassId() const { return m_iClassId; }
    const char* GetName() const { return m_szName; }
    // Cut to 23 characters.
    void SetName(const char* name);
    // The level itself, for the level's own code and the layers above it;
    // the objects reach their level through Services().
    Level* GetLevel() const;
    // Whether the entity lives in a level.
    bool InLevel() const { return GetLevel() != nullptr; }
    // The level the entity lives in, given as the services its objects
    // reach (the level is those); null for none.
    void SetLevel(LevelServices* level);
    // What the entity reaches of its level (LevelServices.h); the do-nothing
    // services outside any level, never null.
    LevelServices& Services() const;
    Node* GetNode() const { return m_pNode; }
    void SetNode(Node* node) { m_pNode = node; }
    uint32_t GetUniqueId() const { return m_dwUniqueId; }
    void SetUniqueId(uint32_t id) { m_dwUniqueId = id; }
    EventListener* GetController() const { return m_pController; }
    void SetController(EventListener* controller) { m_pController = controller; }
    // Sight flags: ENTITY_SIGHT_SEE_THROUGH lets the NPCs' sight rays pass.
    uint8_t GetSightFlags() const { return m_uSightFlags; }
    void SetSightFlags(uint8_t flags) { m_uSightFlags = flags; }

protected:
    int32_t m_iClassId;
    char m_szName[ENTITY_NAME_SIZE] = {};
    LevelServices* m_pServices = nullptr;
    Node* m_pNode = nullptr;
    uint32_t m_dwUniqueId = 0;
    EventListener* m_pController = nullptr;
    uint8_t m_uSightFlags = 0;
};

// True while an entity lives at that address (scripts hand entities around
// as plain addresses).
bool IsLiveEntity(const void* entity);
// The live entity whose node is the one given; null for none.
BaseEntity* FindLiveEntityByNode(const void* node);
// Room for that many more live entities than there are, so that making them
// allocates nothing in the registry.
void KeepLiveEntityRoom(size_t more);

// The registry of the objects restored from a save, by the save id each
// wrote: FindByPointerID answers the object (null when unknown).
void RegisterPointerID(uint32_t savedId, BaseEntity* entity);
BaseEntity* FindByPointerID(uint32_t savedId);
// Empties the pointer-id registry and the load-pointer map; after a load.
void ClearPointerRegistries();

// A counted string of the level file: a uint16 length and the characters
// (no terminator); see CustomParams.h.

}  // namespace Vask
