/*
 * Stores pointers held by the perception as ids and turns them back into pointers on loading. Each
 * pair of functions hands the archive a callback, and the reading callback takes the bytes in the
 * order the writing one put them. A callback that returns false reports the reference as failed.
 */
#include "AI/SenseArchive.h"

#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/Archive.h"
#include "Core/Stream.h"
#include "Game/BaseEntity.h"
#include "Game/Level.h"
#include "World/World.h"

namespace Vask {

namespace {

constexpr int32_t ENTITY_MISSING_IS_AN_ERROR = 0x2;

World* SenseSaveWorldOf(AIManager* context)
{
    AILevelHost* host = context ? context->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

// The callbacks capture nothing, so the target and the failure rule travel together through the
// one value pointer.
struct SenseEntityPlace {
    BaseEntity** place;
    bool missingFails;
};

}  // namespace

void WriteEntityRef(Archive& archive, const BaseEntity* entity)
{
    archive.WriteCustom(entity, [](StreamWriter& w, const void* value, AIManager*) {
        if (!w.WriteInt8(value ? 1 : 0))
            return false;
        // No entity takes the single byte 0; an entity takes the byte 1 and four bytes of id.
        return !value || w.WriteUInt32(SaveIdOf(value));
    });
}

void ReadEntityRef(Archive& archive, BaseEntity** place)
{
    SenseEntityPlace at{place, (archive.GetValueFlags() & ENTITY_MISSING_IS_AN_ERROR) != 0};
    archive.ReadCustom(&at, [](StreamReader& r, void* value, AIManager*) {
        SenseEntityPlace& to = *static_cast<SenseEntityPlace*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        *to.place = nullptr;
        if (present == 0)
            return true;
        uint32_t id = 0;
        // A presence byte other than 0 or 1 is damage, not another way to say present.
        if (present != 1 || !r.ReadUInt32(id))
            return false;
        *to.place = FindByPointerID(id);
        return *to.place || !to.missingFails;
    });
}

void WriteVisAreaRef(Archive& archive, VisArea* area)
{
    archive.WriteCustom(area, [](StreamWriter& w, const void* value, AIManager* context) {
        VisArea* room = static_cast<VisArea*>(const_cast<void*>(value));
        int32_t id = -1;
        if (room != NoVisArea()) {
            World* world = SenseSaveWorldOf(context);
            id = world ? world->GetVisAreaId(room) : -1;
            // The id -1 already stands for no room, so a real room without an id must fail here or
            // it would load as none.
            if (id == -1)
                return false;
        }
        return w.WriteUInt32(VIS_AREA_SAVE_TAG) && w.WriteInt32(id);
    });
}

void ReadVisAreaRef(Archive& archive, VisArea** place)
{
    archive.ReadCustom(place, [](StreamReader& r, void* value, AIManager* context) {
        VisArea** to = static_cast<VisArea**>(value);
        uint32_t tag = 0;
        int32_t id = -1;
        if (!r.ReadUInt32(tag) || tag != VIS_AREA_SAVE_TAG || !r.ReadInt32(id))
            return false;
        if (id == -1) {
            *to = NoVisArea();
            return true;
        }
        World* world = SenseSaveWorldOf(context);
        VisArea* room = world ? world->FindVisAreaById(id) : NoVisArea();
        // The target is left as it was when the id finds no room.
        if (room == NoVisArea())
            return false;
        *to = room;
        return true;
    });
}

}  // namespace Vask
