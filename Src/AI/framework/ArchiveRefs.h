#pragma once
// Saved AI state that points at the level's actors and anchor points keeps
// them by identifiers the loaded level resolves again: a brain and an actor
// by the save id of the game actor, an anchor point by its unique id.
// Each is a marker byte, a presence byte (0 none, 1 present) and the id.
#include "AI/framework/Archive.h"

#include <cstdint>

namespace Vask {

class AIActor;
class AIAnchorPoint;
class BaseEntity;
class NPCCharacter;
class StreamReader;
class String;
class VisArea;
struct AIActorProperties;
struct VoiceTemplate;

// The bytes every reference by id shares: the marker (none for 0), a
// presence byte (0 none, 1 present) and the id. The kinds below resolve the
// id each in their own way; what they read and write is this.
struct SavedRef {
    bool present = false;
    uint32_t id = 0;
    // False for a reference of a save written before the marker was: its
    // first byte was the presence byte.
    bool marked = true;
};
struct SavedRefReading {
    // A first byte of 0 or 1 where the marker belongs is an older save's
    // reference without one.
    bool olderUnmarked = false;
    // Failure texts: a reference that ends after its marker, and one whose
    // presence byte is not 0 or 1 or whose id is cut short.
    const char* noPresence = "";
    const char* noId = "";
};
void WriteSavedRef(Archive& archive, char marker, bool present, uint32_t id);
// True when a reference was read; false when the archive skips the value or
// the read failed it (a marker that differs fails with "Incorrect format").
bool ReadSavedRef(Archive& archive, char marker, SavedRef& ref, const SavedRefReading& how = {});

// 'a': an NPC brain: the save id of the brain's game actor (of the brain
// itself for a brain without one). Reading resolves the id to the brain of
// the loaded actor, or to a brain that registered itself under the id
// (RegisterLoadedPointer); a brain that is gone loads as none, and a skipped
// value leaves the place alone. The older-save reader also takes a
// reference written before the marker, a plain reference to the game actor.
void WriteBrainRef(Archive& archive, const AIActor* brain);
void ReadBrainRef(Archive& archive, AIActor** place);
void ReadBrainRefOrOlder(Archive& archive, AIActor** place);

// 'a': the brain of a combat actor. Reading fails with "Can't find actor
// by save UID" for a missing object or one of another class, and with
// "Can't load actor" for an actor without a brain.
void WriteAIActorRef(Archive& archive, const AIActor* brain);
void ReadAIActorRef(Archive& archive, AIActor** place);
// 'b': a combat actor, with the same checks (the second kind shares them).
void WriteActorRef(Archive& archive, const BaseEntity* actor);
void ReadActorRef(Archive& archive, BaseEntity** place);
inline void WriteCombatActorRef(Archive& archive, const BaseEntity* actor) { WriteActorRef(archive, actor); }
inline void ReadCombatActorRef(Archive& archive, BaseEntity** place) { ReadActorRef(archive, place); }
// 'h': an anchor point of the level by its unique id; an id the level does
// not know fails.
void WriteAnchorPointRef(Archive& archive, const BaseEntity* point);
void ReadAnchorPointRef(Archive& archive, BaseEntity** place);
// The same, also taking a reference written before the marker: a presence
// byte and the point's save id, which a loaded level never knew again (the
// point loads as none unless an entity of that id is still there).
void ReadAnchorPointRefOrOlder(Archive& archive, AIAnchorPoint** place);
// Both directions of the reference above.
void SerializeAnchorPointRefOrOlder(Archive& archive, AIAnchorPoint*& place);

// 'p': an actor property record by its index in the manager's list. A
// record outside the list fails the save; a stored -1 fails the load, an
// index past the list loads as none.
void WriteActorPropertiesRef(Archive& archive, const AIActorProperties* properties);
void ReadActorPropertiesRef(Archive& archive, const AIActorProperties** place);
// 'd': an anchor's per-use data: its anchor class (the anchor type) and
// its value. A class no anchor has fails ("Can't create anchor dynamic
// data: classId: 0x%X").
void WriteAnchorDataRef(Archive& archive, bool present, int32_t classId, int32_t value);
void ReadAnchorDataRef(Archive& archive, bool* present, int32_t* value);
// 's': a voice template by its name; a name the sound system cannot load
// is logged ("Warning! Can't load sound template <%s>") and loads as none.
void WriteSoundTemplateRef(Archive& archive, const VoiceTemplate* voiceTemplate);
void ReadSoundTemplateRef(Archive& archive, const VoiceTemplate** place);
// The name a reference by name stores: a 32-bit length of 1 to 1024 with
// the ending zero, then the text; false for any other.
bool ReadSavedRefName(StreamReader& stream, String& out);

// "TWVA": a room by the id of the archive's manager's world (-1 for none).
// A room the world cannot name sets "Custom save error", an id it does not
// have "Custom load error".
constexpr uint32_t VIS_AREA_SAVE_TAG = 0x41565754;  // the bytes "TWVA"
void WriteVisAreaRef(Archive& archive, VisArea* area);
void ReadVisAreaRef(Archive& archive, VisArea** place);
// Both directions of the room reference.
void SerializeVisAreaRef(Archive& archive, VisArea*& place);

// "ANID": an animation of the NPC's own actor by its name, so that a save
// still finds it when the actor's animation list has changed: the tag, a
// presence byte (none for -1) and the name as a stream string; the name is
// found again without regard to case. An index the character has no name
// for fails the save ("Custom save error"), a name it does not know fails
// the load ("Custom load error").
void WriteAnimationRef(Archive& archive, const NPCCharacter* character, int32_t index);
void ReadAnimationRef(Archive& archive, const NPCCharacter* character, int32_t* place);
inline void SerializeAnimationRef(Archive& archive, const NPCCharacter* character, int32_t& index)
{
    if (archive.IsWriting())
        WriteAnimationRef(archive, character, index);
    else
        ReadAnimationRef(archive, character, &index);
}


}  // namespace Vask
