/*
 * Saves a room pointer as a tag and the world's id for it, and turns the id back into a pointer on
 * load, since an address means nothing in the next session. Both directions reach the world
 * through the archive's manager, so a real room needs a manager whose level has a world.
 */
#include "AI/perception/SenseArchive.h"

#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "Core/Stream.h"
#include "Game/BaseEntity.h"
#include "Game/Level.h"
#include "World/World.h"

namespace Vask {

namespace {

World* SenseSaveWorldOf(AIManager* context)
{
    AILevelHost* host = context ? context->GetOwner() : nullptr;
    Level* level = host ? host->GetLevel() : nullptr;
    return level ? level->GetWorld() : nullptr;
}

}  // namespace

void WriteVisAreaRef(Archive& archive, VisArea* area)
{
    archive.WriteCustom(area, [](StreamWriter& w, const void* value, AIManager* context) {
        VisArea* room = static_cast<VisArea*>(const_cast<void*>(value));
        int32_t id = -1;
        // No room is written as id -1 without asking for a world, so a -1 for a real room can only
        // mean that it has no name, and the write fails.
        if (room != NoVisArea()) {
            World* world = SenseSaveWorldOf(context);
            id = world ? world->GetVisAreaId(room) : -1;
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
        // The tag is checked before the id is read; on any failure *to keeps the value it had.
        if (!r.ReadUInt32(tag) || tag != VIS_AREA_SAVE_TAG || !r.ReadInt32(id))
            return false;
        if (id == -1) {
            *to = NoVisArea();
            return true;
        }
        World* world = SenseSaveWorldOf(context);
        VisArea* room = world ? world->FindVisAreaById(id) : NoVisArea();
        if (room == NoVisArea())
            return false;
        *to = room;
        return true;
    });
}

void SerializeVisAreaRef(Archive& archive, VisArea*& place)
{
    if (archive.IsWriting())
        WriteVisAreaRef(archive, place);
    else
        ReadVisAreaRef(archive, &place);
}

}  // namespace Vask
