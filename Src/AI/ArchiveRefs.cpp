// Brain, actor and anchor point references of the AI's saves.
#include "AI/ArchiveRefs.h"

#include "AI/AIActor.h"
#include "AI/AIHost.h"
#include "AI/AIManager.h"
#include "AI/Archive.h"
#include "Core/Stream.h"
#include "Game/AIAnchorPoint.h"
#include "Game/ActorTemplate.h"
#include "Game/BaseActor.h"
#include "Game/BaseEntity.h"
#include "Game/Level.h"

#include <cstdio>

namespace Vask {

namespace {

constexpr int32_t REF_MESSAGE_LENGTH = 80;

// Carries the result out of the read callback. A null entity with an empty message is a valid
// reference to nothing.
struct ActorRefPlace {
    BaseEntity* entity = nullptr;
    char message[REF_MESSAGE_LENGTH] = {};
};

// Writes a presence byte and, for an actor, its save id. An error the archive already holds is
// kept.
void WriteSavedActor(Archive& archive, char marker, const BaseEntity* actor, const char* failure)
{
    archive.WriteMarked(marker, 4, actor, [](StreamWriter& w, const void* value, AIManager*) {
        if (!w.WriteInt8(value ? 1 : 0))
            return false;
        return !value || w.WriteUInt32(SaveIdOf(value));
    });
    if (archive.IsFailed())
        archive.SetErrorIfNone(failure);
}

// The combat actor behind a reference; the message says why none was
// found when the reference fails.
void ReadSavedActor(Archive& archive, char marker, ActorRefPlace& ref)
{
    archive.ReadMarked(marker, 4, &ref, [](StreamReader& r, void* value, AIManager*) {
        auto& at = *static_cast<ActorRefPlace*>(value);
        at.entity = nullptr;
        int8_t present = 0;
        if (!r.ReadInt8(present)) {
            std::snprintf(at.message, REF_MESSAGE_LENGTH, "Can't load entity");
            return false;
        }
        // A zero byte is a saved null and counts as success.
        if (present == 0)
            return true;
        uint32_t id = 0;
        // Only 0 and 1 are valid presence bytes; with any other value the id is not read.
        if (present != 1 || !r.ReadUInt32(id)) {
            std::snprintf(at.message, REF_MESSAGE_LENGTH, "Can't load actor");
            return false;
        }
        BaseEntity* entity = FindByPointerID(id);
        // The class test is what allows ReadAIActorRef to cast the entity to BaseActor without a
        // check.
        if (!entity || entity->GetClassId() != ACTOR_CLASS_COMBAT) {
            std::snprintf(at.message, REF_MESSAGE_LENGTH, "Can't find actor by save UID");
            return false;
        }
        at.entity = entity;
        return true;
    });
    // The message is empty if the failure arose outside the callback; the archive's own error then
    // stands.
    if (archive.IsFailed() && ref.message[0])
        archive.SetError(ref.message);
}

}  // namespace

void WriteAIActorRef(Archive& archive, const AIActor* brain)
{
    // A brain is saved through its actor's id, and the reader gets it back from that actor.
    WriteSavedActor(archive, 'a', brain ? brain->GetGameEntity() : nullptr, "Can't save actor");
}

void ReadAIActorRef(Archive& archive, AIActor** place)
{
    *place = nullptr;
    ActorRefPlace ref;
    ReadSavedActor(archive, 'a', ref);
    if (archive.IsFailed() || !ref.entity)
        return;
    AIActor* brain = static_cast<BaseActor*>(ref.entity)->GetAIActor();
    // An actor found without a brain is an error, unlike a saved null, which returned above.
    if (!brain) {
        archive.SetErrorIfNone("Can't load actor");
        return;
    }
    *place = brain;
}

void WriteActorRef(Archive& archive, const BaseEntity* actor) { WriteSavedActor(archive, 'b', actor, "Can't save entity"); }

// The place is null after a failure as well as after a saved null; only the archive's state tells
// them apart.
void ReadActorRef(Archive& archive, BaseEntity** place)
{
    *place = nullptr;
    ActorRefPlace ref;
    ReadSavedActor(archive, 'b', ref);
    if (!archive.IsFailed())
        *place = ref.entity;
}

void WriteAnchorPointRef(Archive& archive, const BaseEntity* point)
{
    archive.WriteMarked('h', 4, point, [](StreamWriter& w, const void* value, AIManager*) {
        if (!w.WriteInt8(value ? 1 : 0))
            return false;
        return !value || w.WriteUInt32(static_cast<const AIAnchorPoint*>(value)->GetId());
    });
}

void ReadAnchorPointRef(Archive& archive, BaseEntity** place)
{
    *place = nullptr;
    struct AnchorPlace {
        BaseEntity* point = nullptr;
        // Separates an id that was read but matches no point from a plain read failure.
        bool missing = false;
    } ref;
    archive.ReadMarked('h', 4, &ref, [](StreamReader& r, void* value, AIManager* context) {
        auto& at = *static_cast<AnchorPlace*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        if (present == 0)
            return true;
        uint32_t id = 0;
        if (!r.ReadUInt32(id))
            return false;
        // Without a manager, owner or level no id can be resolved, so the point counts as missing
        // and the read fails.
        Level* level = context && context->GetOwner() ? context->GetOwner()->GetLevel() : nullptr;
        at.point = level ? level->FindAnchorPointById(id) : nullptr;
        at.missing = at.point == nullptr;
        return !at.missing;
    });
    if (archive.IsFailed()) {
        // Only a missing point gets this message; for other failures the archive's error is left
        // as it is.
        if (ref.missing)
            archive.SetError("Can't find anchor point");
        return;
    }
    *place = ref.point;
}

}  // namespace Vask
