// Brain, actor and anchor point references of the AI's saves.
#include "AI/framework/ArchiveRefs.h"

#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/Anchor.h"
#include "AI/framework/Archive.h"
#include "AI/framework/NPCCharacter.h"
#include "AI/framework/SoundSystem.h"
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/Level.h"
#include "World/World.h"

#include <cstdio>

namespace Vask {

namespace {

// Holds the longest text built here: the anchor data error has 45 fixed characters, up to 8 hex
// digits and the ending zero, 54 bytes in all. snprintf cuts anything longer.
constexpr int32_t REF_MESSAGE_LENGTH = 80;

// Carries the result, the caller's options and a failure text through the single pointer a read
// callback receives. The message stays empty until a step has a specific text to report;
// ReadSavedRef passes it on once the callback is done.
struct SavedRefPlace {
    SavedRef* ref;
    const SavedRefReading* how;
    char message[REF_MESSAGE_LENGTH];
};

// With a marker of 0 the first block is skipped and ref.marked keeps its default of true, so the
// presence byte is read straight away. With 'a', the bytes 'a', 1, id give a marked reference; if
// olderUnmarked is set, 1, id gives the same id with marked false.
bool ReadSavedRefBytes(StreamReader& r, char marker, SavedRefPlace& at)
{
    SavedRef& ref = *at.ref;
    int8_t present = 0;
    if (marker) {
        int8_t first = 0;
        if (!r.ReadInt8(first))
            return false;
        ref.marked = first == marker;
        if (!ref.marked) {
            // The refused marker sets its text without returning: marked is false, so the presence
            // read below is skipped and the message check ends the function. Where older saves are
            // allowed, the byte just read is itself the presence byte, and a value other than 0 or
            // 1 fails without a text.
            if (!at.how->olderUnmarked)
                std::snprintf(at.message, REF_MESSAGE_LENGTH, "Incorrect format");
            else if (first == 0 || first == 1)
                present = first;
            else
                return false;
        }
    }
    // An unmarked reference already has its presence byte. Reading another here would eat the
    // first byte of its id.
    if (ref.marked && !r.ReadInt8(present)) {
        std::snprintf(at.message, REF_MESSAGE_LENGTH, "%s", at.how->noPresence);
        return false;
    }
    if (at.message[0])
        return false;
    ref.present = present != 0;
    if (!ref.present)
        return true;
    // A presence byte such as 2 got past the none case above and is refused here, before any id is
    // read.
    if (present != 1 || !r.ReadUInt32(ref.id)) {
        std::snprintf(at.message, REF_MESSAGE_LENGTH, "%s", at.how->noId);
        return false;
    }
    return true;
}

// A combat actor by its save id; the brain and the actor kinds share it.
BaseEntity* ReadSavedActor(Archive& archive, char marker)
{
    SavedRef ref;
    // Null comes back both for a stored none and for a failed or skipped read. The archive's error
    // state is what tells them apart.
    if (!ReadSavedRef(archive, marker, ref, {.noPresence = "Can't load entity", .noId = "Can't load actor"}) ||
        !ref.present)
        return nullptr;
    BaseEntity* entity = FindByPointerID(ref.id);
    // The class check is also what allows ReadAIActorRef to cast the result to BaseActor.
    if (!entity || entity->GetClassId() != ACTOR_CLASS_COMBAT) {
        archive.SetErrorIfNone("Can't find actor by save UID");
        return nullptr;
    }
    return entity;
}

AIActor* LoadedBrain(const SavedRef& ref)
{
    // An entity found under the id settles the answer, even if it has no brain; the registered
    // brains are tried only when no entity has the id.
    if (BaseEntity* entity = FindByPointerID(ref.id))
        return AIManager::BrainOf(reinterpret_cast<intptr_t>(entity));
    // Only a marked reference names a brain that saved itself.
    return ref.marked ? static_cast<AIActor*>(FindLoadedPointer(ref.id)) : nullptr;
}

// The two forms hold different ids. A marked reference is looked up among the level's markers, and
// failing to find it is an error; an unmarked one is looked up as an entity's save id and quietly
// gives null if that is missing or not an anchor point.
AIAnchorPoint* ReadSavedAnchorPoint(Archive& archive, bool olderUnmarked)
{
    SavedRef ref;
    if (!ReadSavedRef(archive, 'h', ref, {.olderUnmarked = olderUnmarked}) || !ref.present)
        return nullptr;
    if (!ref.marked)
        return dynamic_cast<AIAnchorPoint*>(FindByPointerID(ref.id));
    AIManager* context = archive.GetContext();
    Level* level = context && context->GetOwner() ? context->GetOwner()->GetLevel() : nullptr;
    AIAnchorPoint* point = level ? level->Markers().FindAnchorPointById(ref.id) : nullptr;
    if (!point)
        archive.SetErrorIfNone("Can't find anchor point");
    return point;
}

}  // namespace

void WriteSavedRef(Archive& archive, char marker, bool present, uint32_t id)
{
    // The id goes into the stream only when present is true, so callers may pass any value for a
    // reference to nothing.
    const SavedRef ref{present, id, true};
    archive.WriteMarked(marker, 4, &ref, [](StreamWriter& w, const void* value, AIManager*) {
        const auto& at = *static_cast<const SavedRef*>(value);
        if (!w.WriteInt8(at.present ? 1 : 0))
            return false;
        return !at.present || w.WriteUInt32(at.id);
    });
}

bool ReadSavedRef(Archive& archive, char marker, SavedRef& ref, const SavedRefReading& how)
{
    // Clears what an earlier read left in the caller's struct, since the byte reader sets only the
    // fields it reaches.
    ref = SavedRef();
    SavedRefPlace place{&ref, &how, {}};
    // Stays false if the archive skips the value and does not run the callback, so a skipped value
    // returns false just as a failed one does.
    bool read = false;
    // The callback captures nothing, so all it needs travels through this struct.
    struct Reading {
        SavedRefPlace* place;
        char marker;
        bool* read;
    } reading{&place, marker, &read};
    // The marker is checked here, so that an older save's first byte can
    // stand where it belongs.
    archive.ReadMarked(0, 4, &reading, [](StreamReader& r, void* value, AIManager*) {
        auto& at = *static_cast<Reading*>(value);
        *at.read = ReadSavedRefBytes(r, at.marker, *at.place);
        return *at.read;
    });
    if (!read) {
        // A text is set only when the archive has really failed and there is one to give;
        // otherwise the archive's own error stands.
        if (archive.IsFailed() && place.message[0])
            archive.SetError(place.message);
        return false;
    }
    return true;
}

void WriteBrainRef(Archive& archive, const AIActor* brain)
{
    const BaseEntity* entity = brain ? brain->GetGameEntity() : nullptr;
    // Presence follows the brain, not its entity: a brain without a game actor is still written as
    // present, under its own save id.
    WriteSavedRef(archive, 'a', brain != nullptr, !brain ? 0 : entity ? SaveIdOf(entity) : SaveIdOf(brain));
}

void ReadBrainRef(Archive& archive, AIActor** place)
{
    SavedRef ref;
    // The place is written only after a successful read. A stored none clears it, while a failed
    // or skipped read keeps the old pointer.
    if (ReadSavedRef(archive, 'a', ref))
        *place = ref.present ? LoadedBrain(ref) : nullptr;
}

// Unlike ReadBrainRef, this clears the place first, so a skipped or failed read leaves null
// instead of the previous pointer.
void ReadBrainRefOrOlder(Archive& archive, AIActor** place)
{
    *place = nullptr;
    SavedRef ref;
    if (ReadSavedRef(archive, 'a', ref, {.olderUnmarked = true}) && ref.present)
        *place = LoadedBrain(ref);
}

void WriteAIActorRef(Archive& archive, const AIActor* brain)
{
    const BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
    // Presence follows the game actor here, so a brain without one is saved as none, where
    // WriteBrainRef would save the brain's own id.
    WriteSavedRef(archive, 'a', actor != nullptr, SaveIdOf(actor));
    if (archive.IsFailed())
        archive.SetErrorIfNone("Can't save actor");
}

void ReadAIActorRef(Archive& archive, AIActor** place)
{
    *place = nullptr;
    BaseEntity* entity = ReadSavedActor(archive, 'a');
    if (!entity)
        return;
    AIActor* brain = static_cast<BaseActor*>(entity)->GetAIActor();
    if (!brain) {
        archive.SetErrorIfNone("Can't load actor");
        return;
    }
    *place = brain;
}

void WriteActorRef(Archive& archive, const BaseEntity* actor)
{
    WriteSavedRef(archive, 'b', actor != nullptr, SaveIdOf(actor));
    if (archive.IsFailed())
        archive.SetErrorIfNone("Can't save entity");
}

void ReadActorRef(Archive& archive, BaseEntity** place)
{
    *place = ReadSavedActor(archive, 'b');
}

void WriteAnchorPointRef(Archive& archive, const BaseEntity* point)
{
    // The cast is unchecked, so the caller must pass an AIAnchorPoint. The id is the point's own,
    // the one FindAnchorPointById takes, and not its save id.
    WriteSavedRef(archive, 'h', point != nullptr, point ? static_cast<const AIAnchorPoint*>(point)->GetId() : 0);
}

void ReadAnchorPointRef(Archive& archive, BaseEntity** place)
{
    *place = ReadSavedAnchorPoint(archive, false);
}

void ReadAnchorPointRefOrOlder(Archive& archive, AIAnchorPoint** place)
{
    *place = ReadSavedAnchorPoint(archive, true);
}

void SerializeAnchorPointRefOrOlder(Archive& archive, AIAnchorPoint*& place)
{
    // Writing always uses the marked form, so a reference loaded from an older save gets its
    // marker the next time it is saved.
    if (archive.IsWriting())
        WriteAnchorPointRef(archive, place);
    else
        ReadAnchorPointRefOrOlder(archive, &place);
}

// ---- property records, anchor data, voice templates -------------------------

namespace {

// Counts the ending zero, so the longest name has 1023 characters.
constexpr int32_t MAX_REF_NAME = 1024;

struct NamePlace {
    bool present = false;
    String name;
};

}  // namespace

bool ReadSavedRefName(StreamReader& r, String& out)
{
    int32_t length = 0;
    // The length comes from the save and must be checked before it sizes the read into the fixed
    // buffer. A name "Idle" is stored with length 5.
    if (!r.ReadInt32(length) || length < 1 || length > MAX_REF_NAME)
        return false;
    char buffer[MAX_REF_NAME];
    // The assignment below copies up to the first zero, so the last byte read must be one, or it
    // would run on into unset bytes.
    if (!r.Read(buffer, length) || buffer[length - 1] != 0)
        return false;
    out = buffer;
    return true;
}

void WriteActorPropertiesRef(Archive& archive, const AIActorProperties* properties)
{
    const AIManager* manager = archive.GetContext();
    int32_t index = -1;
    if (properties) {
        // The record is matched by address, not content, and the last match wins. Without a
        // manager the list is null, the loop does not run and a given record ends in the error
        // below.
        const ActorPropertiesList* list = manager ? &manager->GetActorPropertiesList() : nullptr;
        for (int32_t i = 0; list && i < list->Count(); ++i)
            if (list->Get(i) == properties)
                index = i;
        if (index < 0) {
            archive.SetErrorIfNone("Can't save actor properties");
            return;
        }
    }
    // A null value is how the callback learns that there is no record; the index is then not
    // written.
    archive.WriteMarked('p', 4, properties ? &index : nullptr, [](StreamWriter& w, const void* value, AIManager*) {
        if (!w.WriteInt8(value ? 1 : 0))
            return false;
        return !value || w.WriteInt32(*static_cast<const int32_t*>(value));
    });
}

void ReadActorPropertiesRef(Archive& archive, const AIActorProperties** place)
{
    *place = nullptr;
    // The refused flag lets the code after the read tell an index that cannot be used from a
    // stream that ended early, so only the first gets the specific text.
    struct PropertiesPlace {
        const AIActorProperties* properties = nullptr;
        bool refused = false;
    } ref;
    archive.ReadMarked('p', 4, &ref, [](StreamReader& r, void* value, AIManager* context) {
        auto& at = *static_cast<PropertiesPlace*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        if (present == 0)
            return true;
        int32_t index = 0;
        if (!r.ReadInt32(index))
            return false;
        if (index == -1 || !context) {
            at.refused = true;
            return false;
        }
        const ActorPropertiesList& list = context->GetActorPropertiesList();
        // An index out of range is not an error: with 12 records, 12 or -5 loads as null.
        at.properties = index >= 0 && index < list.Count() ? list.Get(index) : nullptr;
        return true;
    });
    if (archive.IsFailed()) {
        if (ref.refused)
            archive.SetError("Can't find actor properties");
        return;
    }
    *place = ref.properties;
}

void WriteAnchorDataRef(Archive& archive, bool present, int32_t classId, int32_t value)
{
    const int32_t record[2] = {classId, value};
    // The class goes before the value, so the reader can refuse an unknown class before it reads
    // further.
    archive.WriteMarked('d', 4, present ? record : nullptr, [](StreamWriter& w, const void* data, AIManager*) {
        if (!w.WriteInt8(data ? 1 : 0))
            return false;
        const auto* fields = static_cast<const int32_t*>(data);
        return !data || (w.WriteInt32(fields[0]) && w.WriteInt32(fields[1]));
    });
}

void ReadAnchorDataRef(Archive& archive, bool* present, int32_t* value)
{
    *present = false;
    *value = 0;
    struct DataPlace {
        bool present = false;
        int32_t classId = 0;
        int32_t value = 0;
        bool unknownClass = false;
    } ref;
    archive.ReadMarked('d', 4, &ref, [](StreamReader& r, void* data, AIManager*) {
        auto& at = *static_cast<DataPlace*>(data);
        int8_t flag = 0;
        if (!r.ReadInt8(flag))
            return false;
        if (flag == 0)
            return true;
        if (!r.ReadInt32(at.classId))
            return false;
        if (at.classId < ANCHOR_TYPE_ALERT || at.classId > ANCHOR_TYPE_ANIMATION) {
            at.unknownClass = true;
            return false;
        }
        // Set before the value is read; if that read fails, the failure check below returns before
        // anything reaches the caller.
        at.present = true;
        return r.ReadInt32(at.value);
    });
    if (archive.IsFailed()) {
        if (ref.unknownClass) {
            char text[REF_MESSAGE_LENGTH];
            // The class is printed as unsigned, so a stored -1 shows as 0xFFFFFFFF.
            std::snprintf(text, sizeof(text), "Can't create anchor dynamic data: classId: 0x%X",
                          static_cast<uint32_t>(ref.classId));
            LogMessage("%s", text);
            archive.SetError(text);
        }
        return;
    }
    *present = ref.present;
    *value = ref.value;
}

void WriteSoundTemplateRef(Archive& archive, const VoiceTemplate* voiceTemplate)
{
    archive.WriteMarked('s', 4, voiceTemplate, [](StreamWriter& w, const void* value, AIManager*) {
        if (!w.WriteInt8(value ? 1 : 0))
            return false;
        return !value || w.WriteString(static_cast<const VoiceTemplate*>(value)->name.c_str());
    });
}

void ReadSoundTemplateRef(Archive& archive, const VoiceTemplate** place)
{
    *place = nullptr;
    NamePlace ref;
    archive.ReadMarked('s', 4, &ref, [](StreamReader& r, void* value, AIManager*) {
        auto& at = *static_cast<NamePlace*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        at.present = present != 0;
        return !at.present || ReadSavedRefName(r, at.name);
    });
    // The lookup runs after the read and does not fail the archive: an unknown name, or no sound
    // system, is logged and leaves null.
    if (archive.IsFailed() || !ref.present)
        return;
    AIManager* manager = archive.GetContext();
    SoundSystem* sounds = manager ? manager->GetSoundSystem() : nullptr;
    const VoiceTemplate* found = sounds ? sounds->GetTemplate(ref.name.c_str()) : nullptr;
    if (!found)
        LogMessage("Warning! Can't load sound template <%s>", ref.name.c_str());
    *place = found;
}

namespace {

constexpr uint32_t ANIMATION_REF_TAG = 0x44494E41;  // the bytes "ANID"

// Shared by both directions: index points at the writer's own parameter when saving and at the
// caller's place when loading.
struct AnimationRefPlace {
    const NPCCharacter* character;
    int32_t* index;
};

}  // namespace

void WriteAnimationRef(Archive& archive, const NPCCharacter* character, int32_t index)
{
    AnimationRefPlace ref{character, &index};
    archive.WriteCustom(&ref, [](StreamWriter& w, const void* value, AIManager*) {
        const auto& at = *static_cast<const AnimationRefPlace*>(value);
        const int32_t animation = *at.index;
        const char* name = animation != -1 && at.character ? at.character->GetAnimationName(animation) : nullptr;
        // Separates a real none (-1) from an index that has no name or no character to ask. The
        // latter fails before any byte is written.
        if (animation != -1 && !name)
            return false;
        if (!w.WriteUInt32(ANIMATION_REF_TAG) || !w.WriteInt8(name ? 1 : 0))
            return false;
        return !name || w.WriteString(name);
    });
}

void ReadAnimationRef(Archive& archive, const NPCCharacter* character, int32_t* place)
{
    AnimationRefPlace ref{character, place};
    archive.ReadCustom(&ref, [](StreamReader& r, void* value, AIManager*) {
        auto& at = *static_cast<AnimationRefPlace*>(value);
        uint32_t tag = 0;
        int8_t present = 0;
        if (!r.ReadUInt32(tag) || tag != ANIMATION_REF_TAG || !r.ReadInt8(present))
            return false;
        if (!present) {
            *at.index = -1;
            return true;
        }
        String name;
        if (!ReadSavedRefName(r, name))
            return false;
        // The place is set only once the name is found, so a failed load keeps the caller's old
        // index.
        const int32_t found = at.character ? at.character->FindAnimation(name.c_str()) : -1;
        if (found < 0)
            return false;
        *at.index = found;
        return true;
    });
}

// ---- rooms ------------------------------------------------------------------

namespace {

World* RoomWorldOf(AIManager* context)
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
        if (room != NoVisArea()) {
            World* world = RoomWorldOf(context);
            id = world ? world->GetVisAreaId(room) : -1;
            // -1 also stands for no room in the save, so writing it for a room the world cannot
            // name would load back as none without an error.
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
        // No room needs no world to resolve, so it is handled before the lookup. After that, a
        // NoVisArea result can only mean a failed lookup, and the place is left alone.
        if (id == -1) {
            *to = NoVisArea();
            return true;
        }
        World* world = RoomWorldOf(context);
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
