/*
 * Keeps the set of entities that exist at the moment and the map from saved ids to entities that a
 * load fills. The constructor and destructor maintain the set, so a bare address can be checked
 * before it is used as an entity. Store and Restore handle the same fields in the same order.
 * Restore registers the entity under the id in its record, and FindByPointerID answers from that
 * map until ClearPointerRegistries empties it.
 */
#include "Game/BaseEntity.h"

#include "Core/Stream.h"
#include "Game/EntityScript.h"
#include "World/Node.h"
#include "World/World.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace Vask {

namespace {

std::unordered_set<const void*>& LiveEntities()
{
    // Built on first use, so an entity constructed during static initialisation already finds the
    // set ready.
    static std::unordered_set<const void*> live;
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
    // The address kept is that of the BaseEntity part; with several bases, another part's address
    // may differ and would not be found.
    LiveEntities().insert(this);
}

BaseEntity::~BaseEntity()
{
    LiveEntities().erase(this);
}

bool IsLiveEntity(const void* entity)
{
    return entity && LiveEntities().count(entity) != 0;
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
    // Must come before the delete: here the virtual call still reaches the derived override, which
    // it no longer would from this class's destructor.
    RemoveFromWorld();
    delete this;
}

bool BaseEntity::IsClass(int32_t classId) const
{
    if (classId == m_iClassId)
        return true;
    // An id without bits above the low 16 may also name a family; any other id has to match
    // exactly.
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
    return writer->WriteInt32(m_iClassId) && writer->WriteUInt32(SaveIdOf(this)) &&
           writer->Write(m_szName, ENTITY_NAME_SIZE);
}

bool BaseEntity::Restore(StreamReader* reader)
{
    int32_t classId = 0;
    uint32_t savedId = 0;
    char name[ENTITY_NAME_SIZE];
    // A wrong class id or short data fails here, before the entity's name or the map has changed.
    if (!reader->ReadInt32(classId) || classId != m_iClassId || !reader->ReadUInt32(savedId) ||
        !reader->Read(name, ENTITY_NAME_SIZE))
        return false;
    // SetName measures the buffer with strlen, so it must end in a zero whatever the stream held.
    name[ENTITY_NAME_SIZE - 1] = '\0';
    SetName(name);
    if (savedId != 0)
        RegisterPointerID(savedId, this);
    return true;
}

// The base record itself, never a derived Store: a derived Store begins by
// writing these ids and would otherwise call itself.
bool BaseEntity::StoreEntityIds(StreamWriter* writer)
{
    return BaseEntity::Store(writer) && writer->WriteUInt32(m_dwUniqueId) &&
           writer->WriteUInt32(SaveIdOf(static_cast<EventListener*>(this)));
}

bool BaseEntity::RestoreEntityIds(StreamReader* reader)
{
    uint32_t listenerId = 0;
    if (!BaseEntity::Restore(reader) || !reader->ReadUInt32(m_dwUniqueId) || !reader->ReadUInt32(listenerId))
        return false;
    if (listenerId != 0)
        RegisterLoadedPointer(static_cast<EventListener*>(this), listenerId);
    return true;
}

bool BaseEntity::Setup(Level* level, const CreationParams* params, ObjectTemplate*)
{
    m_pLevel = level;
    if (params)
        m_dwUniqueId = params->uniqueId;
    return true;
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
    // Looking up with find keeps an unknown id from adding an empty entry, as operator[] would.
    return found == PointerIds().end() ? nullptr : found->second;
}

void ClearPointerRegistries()
{
    PointerIds().clear();
    ClearLoadedPointers();
}

}  // namespace Vask
