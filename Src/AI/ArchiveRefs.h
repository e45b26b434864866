#pragma once
// Saved AI state that points at the level's actors and anchor points keeps
// them by identifiers the loaded level resolves again: a brain and an actor
// by the save id of the game actor, an anchor point by its unique id.
// Each is a marker byte, a presence byte (0 none, 1 present) and the id.
#include <cstdint>

namespace Vask {

class AIActor;
class Archive;
class BaseEntity;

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

}  // namespace Vask
