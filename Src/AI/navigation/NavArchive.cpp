/*
 * Saves and restores the pointers of the navigation, which mean nothing in another run, as ids
 * that can be looked up again. A pointer is written behind a marker with a byte for null, then as
 * whatever finds the object: hash, id and guid for a waypoint, an id for a path, a save id for
 * actors and entities. Each reader mirrors its writer field by field, so the two must change
 * together. The objects have to exist before references to them are read.
 */
#include "AI/navigation/NavArchive.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "AI/framework/AIActor.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/entity/BaseEntity.h"

#include <cstdio>

namespace Vask {

namespace {

// Written in place of a waypoint's hash to say that a position follows and no id.
constexpr int32_t FREE_POINT_HASH = -1;
constexpr int32_t VEHICLE_FAMILY = 0x5648;
constexpr int32_t MESSAGE_LENGTH = 80;

// What a reference's reader works on: the place and room for its message.
template <typename T>
struct RefPlace {
    // The caller's own pointer variable, which the callback fills in.
    T** place;
    // Starts empty, and Fail looks at its first character, so a callback that leaves it alone
    // reports no reason of its own.
    char message[MESSAGE_LENGTH];
};

// The callbacks get a stream and the context but not the archive. They leave their text in the
// reference, and this is called after them to pass it on.
template <typename T>
void Fail(Archive& archive, const RefPlace<T>& ref)
{
    // The archive has failed with an empty text; give it the reason.
    if (archive.IsFailed() && ref.message[0])
        archive.SetError(ref.message);
}

PathManager* PathsOf(AIManager* context)
{
    return context ? context->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
}

// The brains as path receivers in a save, where the game names no resolver
// of its own: a brain by the save id of its game actor, or of itself when it
// has none.
class BrainPathReceivers final : public PathReceiverResolver {
public:
    // A receiver that is no AIActor gives -1. The writer takes any negative id as no id and stores
    // a 0 byte instead.
    int32_t GetSaveId(const PathReceiver* receiver) override
    {
        const auto* brain = dynamic_cast<const AIActor*>(receiver);
        if (!brain)
            return -1;
        const BaseEntity* entity = brain->GetGameEntity();
        return static_cast<int32_t>(entity ? SaveIdOf(entity) : SaveIdOf(brain));
    }
    PathReceiver* FindBySaveId(int32_t id) override
    {
        const uint32_t saved = static_cast<uint32_t>(id);
        AIActor* actor = nullptr;
        // Mirrors GetSaveId: the id is first tried as that of a game entity, whose brain is then
        // taken, and after that as that of a brain saved by itself.
        if (BaseEntity* entity = FindByPointerID(saved))
            actor = AIManager::BrainOf(reinterpret_cast<intptr_t>(entity));
        else
            actor = static_cast<AIActor*>(FindLoadedPointer(saved));
        // A cast of null gives null, so an unknown id and an entity without a brain both come out
        // as not found.
        return dynamic_cast<PathReceiver*>(actor);
    }
};

// The path manager's own resolver goes first. The fallback is one static object without state, so
// it can serve every context, a null one included.
PathReceiverResolver* ResolverOf(AIManager* context)
{
    static BrainPathReceivers brains;
    PathManager* paths = PathsOf(context);
    PathReceiverResolver* resolver = paths ? paths->GetResolver() : nullptr;
    return resolver ? resolver : &brains;
}

}  // namespace

// A check value for a waypoint's place and flags, not a key. The whole parts of the coordinates
// are added as unsigned numbers, so a sum that overflows wraps in a defined way; the low 16 bits
// are kept and the flags laid over them from bit 15 up. For (10, -3, 100) and flags 2 this gives
// 107 | 65536 = 65643.
int32_t WaypointHash(const Waypoint& waypoint)
{
    const uint32_t sum = static_cast<uint32_t>(TruncateToInt32(waypoint.position.x)) +
                         static_cast<uint32_t>(TruncateToInt32(waypoint.position.y)) +
                         static_cast<uint32_t>(TruncateToInt32(waypoint.position.z));
    return static_cast<int32_t>((sum & 0xFFFF) | (static_cast<uint32_t>(waypoint.flags) << 15));
}

void WriteWaypointRef(Archive& archive, const Waypoint* waypoint)
{
    // The marker and the number after it must be the same as in ReadWaypointRef.
    archive.WriteMarked('w', 4, waypoint, [](StreamWriter& w, const void* value, AIManager*) {
        const Waypoint* at = static_cast<const Waypoint*>(value);
        if (!w.WriteInt8(at ? 1 : 0))
            return false;
        if (!at)
            return true;
        // A free point belongs to no network, so its 12 bytes of position are saved and the reader
        // makes a new point from them.
        if (at->IsFreePoint())
            return w.WriteInt32(FREE_POINT_HASH) && w.Write(&at->position, 12);
        return w.WriteInt32(WaypointHash(*at)) && w.WriteInt32(at->id) && w.WriteInt32(at->guid);
    });
}

void ReadWaypointRef(Archive& archive, Waypoint** place)
{
    RefPlace<Waypoint> ref{place, {}};
    archive.ReadMarked('w', 4, &ref, [](StreamReader& r, void* value, AIManager* context) {
        RefPlace<Waypoint>& at = *static_cast<RefPlace<Waypoint>*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        if (!present) {
            *at.place = nullptr;
            return true;
        }
        int32_t hash = 0;
        if (!r.ReadInt32(hash))
            return false;
        if (hash == FREE_POINT_HASH) {
            Vec3 position{};
            if (!r.Read(&position, 12))
                return false;
            *at.place = MakeFreePoint(position);
            return true;
        }
        int32_t id = 0, guid = 0;
        if (!r.ReadInt32(id) || !r.ReadInt32(guid))
            return false;
        const WaypointNetwork* network = context ? context->GetWaypointNetwork() : nullptr;
        Waypoint* found = nullptr;
        // The guid goes first; with -1 or 0 there is none and the id is used. A guid that is set
        // but not found does not fall back to the id.
        if (network)
            found = guid != -1 && guid != 0 ? network->FindByGuid(guid) : network->GetById(id);
        if (!found) {
            std::snprintf(at.message, MESSAGE_LENGTH, "Can't load waypoint id: 0x%X guid: 0x%X", static_cast<uint32_t>(id),
                          static_cast<uint32_t>(guid));
            return false;
        }
        // Free points are saved by position in the other branch, so one that turns up through an
        // id or a guid does not fit the save and fails the load.
        if (found->IsFreePoint()) {
            std::snprintf(at.message, MESSAGE_LENGTH, "Load waypoint strange error");
            return false;
        }
        *at.place = found;
        const int32_t now = WaypointHash(*found);
        // A waypoint that was moved or has other flags since the save is still used; the
        // difference is merely logged.
        if (now != hash)
            LogMessage("Load warning: Waypoint id: 0x%X guid: 0x%X... hash code is not correct 0x%X <> 0x%X",
                       static_cast<uint32_t>(id), static_cast<uint32_t>(guid), static_cast<uint32_t>(now),
                       static_cast<uint32_t>(hash));
        return true;
    });
    Fail(archive, ref);
}

void WritePathRef(Archive& archive, const Path* path)
{
    // The path is wrapped so that the callback has room for a message; the const is cast away
    // below to write that text, not to change the path.
    RefPlace<const Path> ref{&path, {}};
    archive.WriteMarked('p', 4, &ref, [](StreamWriter& w, const void* value, AIManager* context) {
        RefPlace<const Path>& at = *static_cast<RefPlace<const Path>*>(const_cast<void*>(value));
        const Path* path = *at.place;
        if (!w.WriteInt8(path ? 1 : 0))
            return false;
        if (!path)
            return true;
        PathManager* paths = PathsOf(context);
        // The path found under the id must be this very object. Otherwise the reader would find
        // another path or none under the same id, so the save fails here.
        if (!paths || paths->FindPathById(path->GetId()) != path) {
            std::snprintf(at.message, MESSAGE_LENGTH, "Can't find path <0x%X> at path manager",
                          static_cast<uint32_t>(path->GetId()));
            return false;
        }
        return w.WriteInt32(path->GetId());
    });
    Fail(archive, ref);
}

void ReadPathRef(Archive& archive, Path** place)
{
    RefPlace<Path> ref{place, {}};
    archive.ReadMarked('p', 4, &ref, [](StreamReader& r, void* value, AIManager* context) {
        RefPlace<Path>& at = *static_cast<RefPlace<Path>*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        // The caller's variable must hold null or a path it may release. That path is released
        // before anything else is stored, even if the save holds no path, and the variable is null
        // if the lookup then fails.
        if (*at.place) {
            Path::Release(*at.place);
            *at.place = nullptr;
        }
        if (!present)
            return true;
        int32_t id = 0;
        if (!r.ReadInt32(id))
            return false;
        PathManager* paths = PathsOf(context);
        Path* found = paths ? paths->FindPathById(id) : nullptr;
        if (!found) {
            std::snprintf(at.message, MESSAGE_LENGTH, "Can't find path <0x%X> at path manager", static_cast<uint32_t>(id));
            return false;
        }
        *at.place = found;
        return true;
    });
    Fail(archive, ref);
}

void WritePathReceiverRef(Archive& archive, const PathReceiver* receiver)
{
    archive.WriteMarked('r', 4, receiver, [](StreamWriter& w, const void* value, AIManager* context) {
        const PathReceiver* at = static_cast<const PathReceiver*>(value);
        if (!w.WriteInt8(at ? 1 : 0))
            return false;
        if (!at)
            return true;
        const int32_t type = at->GetTypeId();
        if (!w.WriteInt32(type))
            return false;
        // The type is already written at this point, and a receiver of another kind ends with it.
        // The reader stops after the type in the same way and leaves null, so the save stays
        // readable.
        if (type != PATH_RECEIVER_ACTOR) {
            LogMessage("Can't save path receiver with type id: %d", type);
            return true;
        }
        const int32_t id = ResolverOf(context)->GetSaveId(at);
        // One byte says whether an id follows. A receiver without one is saved as a 0 byte and
        // comes back as null without an error.
        return w.WriteInt8(id >= 0 ? 1 : 0) && (id < 0 || w.WriteInt32(id));
    });
}

void ReadPathReceiverRef(Archive& archive, PathReceiver** place)
{
    RefPlace<PathReceiver> ref{place, {}};
    archive.ReadMarked('r', 4, &ref, [](StreamReader& r, void* value, AIManager* context) {
        RefPlace<PathReceiver>& at = *static_cast<RefPlace<PathReceiver>*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        *at.place = nullptr;
        if (!present)
            return true;
        int32_t type = -1;
        if (!r.ReadInt32(type))
            type = -1;
        if (type != PATH_RECEIVER_ACTOR) {
            LogMessage("Can't save path receiver with type id: %d", type);
            return true;
        }
        int8_t has = 0;
        if (!r.ReadInt8(has))
            return false;
        if (!has)
            return true;
        int32_t id = 0;
        if (!r.ReadInt32(id))
            return false;
        *at.place = ResolverOf(context)->FindBySaveId(id);
        // An id that was saved but finds no receiver fails the load, unlike the cases above, where
        // the save itself holds no id.
        if (!*at.place) {
            std::snprintf(at.message, MESSAGE_LENGTH, "Can't find actor by save UID");
            return false;
        }
        return true;
    });
    Fail(archive, ref);
}

// Runs in both directions: when writing, count is the list's size, when reading, the archive
// replaces it. The 12 is the size in bytes of one point.
void SerializeVec3List(Archive& archive, GrowArray<Vec3>& points)
{
    const bool reading = archive.IsReading();
    int32_t count = points.Count();
    archive.Count(count, 12);
    if (reading)
        points.Clear();
    for (int32_t i = 0; i < count && !archive.IsFailed(); ++i) {
        // Each point goes through a local copy, so a value that could not be read is not added.
        Vec3 p = reading ? Vec3{} : points[i];
        archive.Value(p);
        if (reading && !archive.IsFailed())
            points.Add(p);
    }
    // A failed read leaves an empty list and not the part read so far.
    if (reading && archive.IsFailed())
        points.Clear();
}

// The same scheme as SerializeVec3List with 4 bytes for each id, including the empty list after a
// failure.
void SerializeIdList(Archive& archive, std::vector<int32_t>& ids)
{
    const bool reading = archive.IsReading();
    int32_t count = static_cast<int32_t>(ids.size());
    archive.Count(count, 4);
    if (reading)
        ids.clear();
    for (int32_t i = 0; i < count && !archive.IsFailed(); ++i) {
        int32_t id = reading ? 0 : ids[static_cast<size_t>(i)];
        archive.Value(id);
        if (reading && !archive.IsFailed())
            ids.push_back(id);
    }
    if (reading && archive.IsFailed())
        ids.clear();
}

namespace {

// An entity by its save id behind the marker; reading refuses an entity of
// another family than the one asked for (-1 any) with the text given.
void WriteSavedEntity(Archive& archive, char marker, const BaseEntity* entity)
{
    WriteSavedRef(archive, marker, entity != nullptr, SaveIdOf(entity));
}

void ReadSavedEntity(Archive& archive, char marker, BaseEntity** place, int32_t family, const char* missing)
{
    SavedRef ref;
    // If the reference itself cannot be read, the caller's variable keeps its old value.
    if (!ReadSavedRef(archive, marker, ref))
        return;
    BaseEntity* entity = ref.present ? FindByPointerID(ref.id) : nullptr;
    const bool missingFails = (archive.GetValueFlags() & ARCHIVE_MISSING_OBJECT_IS_ERROR) != 0;
    // An entity of the wrong family is an error in any case; one that is not found is an error
    // just when the archive's flags ask for it. Without that flag a lost entity is loaded as null
    // and the archive goes on.
    if (ref.present && ((entity && family != -1 && !entity->IsClass(family)) || (!entity && missingFails))) {
        *place = nullptr;
        // An error that the archive already has is kept, since the earlier one is nearer to the
        // cause.
        archive.SetErrorIfNone(missing);
        return;
    }
    *place = entity;
}

}  // namespace

void WriteVehicleRef(Archive& archive, const void* vehicle)
{
    // The pointer must have been a BaseEntity pointer before it became void, as ReadVehicleRef
    // makes it; the cast cannot adjust a pointer to another type.
    WriteSavedEntity(archive, 'v', static_cast<const BaseEntity*>(vehicle));
}

void ReadVehicleRef(Archive& archive, void** place)
{
    // Read into a typed local first, because the family check needs an entity. It starts as null,
    // so a failed read sets the caller's variable to null, which ReadEntityRef does not do.
    BaseEntity* vehicle = nullptr;
    ReadSavedEntity(archive, 'v', &vehicle, VEHICLE_FAMILY, "Can't find vehicle by save UID");
    *place = vehicle;
}

void WriteEntityRef(Archive& archive, const BaseEntity* entity) { WriteSavedEntity(archive, 0, entity); }

void ReadEntityRef(Archive& archive, BaseEntity** place)
{
    // The -1 accepts an entity of any family, and the marker 0 matches the one WriteEntityRef
    // uses.
    ReadSavedEntity(archive, 0, place, -1, "Can't find object by save UID");
}

}  // namespace Vask
