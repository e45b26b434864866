/*
 * Keeps two process-wide registries beside the entities themselves: a sorted list of the addresses
 * of living ones, and a map from the ids in a save to the objects restored from it. The
 * constructor and destructor keep the list in step, so a bare address can be tested before it is
 * used. Serialize fills the map while reading. An entity's death does not take it out of the map,
 * so ids are looked up during a load and the map is emptied after it.
 */
#include "Game/entity/BaseEntity.h"

#include "Core/RecordArchive.h"
#include "Game/entity/EntityScript.h"
#include "Game/entity/LevelServices.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace Vask {

namespace {

// The live entities' addresses, sorted: a level keeps room in it for the
// objects its frames can make (KeepLiveEntityRoom).
std::vector<const void*>& LiveEntities()
{
    // Built on first use, so an entity constructed during static initialisation in another source
    // file still finds a working list.
    static std::vector<const void*> live;
    return live;
}

std::unordered_map<uint32_t, BaseEntity*>& PointerIds()
{
    static std::unordered_map<uint32_t, BaseEntity*> registry;
    return registry;
}

}  // namespace

BaseEntity::BaseEntity(int32_t classId) : m_iClassId(classId)
{
    std::vector<const void*>& live = LiveEntities();
    // Inserting at the lower bound keeps the order that the binary searches rely on: with 0x100
    // and 0x300 listed, 0x200 goes between them.
    live.insert(std::lower_bound(live.begin(), live.end(), static_cast<const void*>(this)), this);
}

BaseEntity::~BaseEntity()
{
    std::vector<const void*>& live = LiveEntities();
    const auto found = std::lower_bound(live.begin(), live.end(), static_cast<const void*>(this));
    if (found != live.end() && *found == this)
        live.erase(found);
}

bool IsLiveEntity(const void* entity)
{
    // The address is only compared, never followed, so a stale pointer may be asked about; a new
    // entity at the same address also answers true.
    return entity && std::binary_search(LiveEntities().begin(), LiveEntities().end(), entity);
}

void KeepLiveEntityRoom(size_t more)
{
    std::vector<const void*>& live = LiveEntities();
    live.reserve(live.size() + more);
}

BaseEntity* FindLiveEntityByNode(const void* node)
{
    if (!node)
        return nullptr;
    for (const void* live : LiveEntities()) {
        auto* entity = static_cast<BaseEntity*>(const_cast<void*>(live));
        if (entity->GetNode() == node)
            return entity;
    }
    return nullptr;
}

// The "Entity" table of the scripts.
BaseEntityModule g_BaseEntityModule;

void BaseEntity::Release()
{
    // Done here, not in the destructor, because a virtual call from there would no longer reach a
    // derived class's override.
    RemoveFromWorld();
    // Entities are made by their templates and go only through here.
    delete this;
}

bool BaseEntity::IsClass(int32_t classId) const
{
    if (classId == m_iClassId)
        return true;
    // Class 0x00030002 answers to family 2, but not to 0x00040002, whose high bits rule out a
    // family match.
    return (classId & ~0xFFFF) == 0 && classId == ClassFamily(m_iClassId);
}

void BaseEntity::SetName(const char* name)
{
    const size_t length = name ? std::min(std::strlen(name), sizeof(m_szName) - 1) : 0;
    if (length > 0)
        std::memcpy(m_szName, name, length);
    m_szName[length] = '\0';
}

bool BaseEntity::Store(StreamWriter* writer)
{
    RecordArchive archive(writer);
    Serialize(archive);
    return archive.Ok();
}

bool BaseEntity::Restore(StreamReader* reader)
{
    RecordArchive archive(reader);
    Serialize(archive);
    return archive.Ok();
}

void BaseEntity::Serialize(RecordArchive& archive)
{
    const int32_t classId = archive.Computed(m_iClassId);
    if (!archive.Check(classId == m_iClassId))
        return;
    uint32_t savedId = 0;
    archive.SaveId(this, savedId);
    char name[ENTITY_NAME_SIZE];
    std::memcpy(name, m_szName, ENTITY_NAME_SIZE);
    archive.Bytes(name, ENTITY_NAME_SIZE);
    if (!archive.IsReading() || !archive.Ok())
        return;
    // The saved bytes may lack a terminator, and SetName measures the text with strlen.
    name[ENTITY_NAME_SIZE - 1] = '\0';
    SetName(name);
    if (savedId != 0)
        RegisterPointerID(savedId, this);
}

void BaseEntity::SerializeEntityIds(RecordArchive& archive)
{
    // The qualified call bypasses virtual dispatch; a derived Serialize that begins with this
    // method would otherwise call itself without end.
    BaseEntity::Serialize(archive);
    archive.Value(m_dwUniqueId);
    const uint32_t listenerId = archive.SaveId(static_cast<EventListener*>(this));
    if (archive.IsReading() && archive.Ok() && listenerId != 0)
        RegisterLoadedPointer(static_cast<EventListener*>(this), listenerId);
}

bool BaseEntity::Setup(LevelServices* level, const CreationParams* params, ObjectTemplate*)
{
    SetLevel(level);
    if (params)
        m_dwUniqueId = params->uniqueId;
    return true;
}

void BaseEntity::SetLevel(LevelServices* level)
{
    m_pServices = level;
}

Level* BaseEntity::GetLevel() const
{
    return Services().GetLevel();
}

LevelServices& BaseEntity::Services() const
{
    return m_pServices ? *m_pServices : NoLevelServices::Get();
}

void BaseEntity::RemoveFromWorld()
{
    if (m_pNode && m_pNode->GetWorld())
        m_pNode->GetWorld()->UnregisterNode(m_pNode);
}

void RegisterPointerID(uint32_t savedId, BaseEntity* entity)
{
    PointerIds()[savedId] = entity;
}

BaseEntity* FindByPointerID(uint32_t savedId)
{
    const auto found = PointerIds().find(savedId);
    return found == PointerIds().end() ? nullptr : found->second;
}

void ClearPointerRegistries()
{
    PointerIds().clear();
    ClearLoadedPointers();
}

}  // namespace Vask
