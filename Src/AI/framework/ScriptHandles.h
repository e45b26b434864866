#pragma once
// The handles that scripts hold for the AI's objects. A script never sees
// the address of a brain or of a task: it gets a light userdata whose value
// is the object's serial 32-bit id, given on the first request and dropped
// when the object goes. A handle whose object is gone, or one of another
// kind, or a value no object ever had, resolves to null, so a script that
// keeps a handle past its object's life is refused instead of reaching
// freed memory or the object that took its place.
//
// Game entities (actors, items, doors, anchor points) travel as the
// "Actor" and "Entity" tables give them: their address, checked against the
// level's live entities (EntityArgument).
#include <cstdint>

struct lua_State;

namespace Vask {

class AIActor;
class AIAnchorPoint;
class BaseEntity;
class Task;

enum ScriptHandleKind : int32_t {
    SCRIPT_HANDLE_NPC = 1,
    SCRIPT_HANDLE_JOB = 2,
};

namespace ScriptHandles {

// The handle of the object as a script value (null for null); the first
// request gives the object its id.
void* HandleOf(ScriptHandleKind kind, const void* object);
// The object of a handle of that kind; null for a handle that names no
// live object of the kind.
void* Resolve(ScriptHandleKind kind, const void* handle);
// The object leaves: its handle resolves to null from now on.
void Forget(const void* object);
// Live handles (for the tests).
int32_t GetCount();

}  // namespace ScriptHandles

// Stack helpers of the AI's script tables.
AIActor* NPCArgument(lua_State* L, int index);
Task* JobArgument(lua_State* L, int index);
void PushNPC(lua_State* L, const AIActor* brain);
void PushJob(lua_State* L, const Task* task);
// A light userdata that is a live game entity; null for anything else.
BaseEntity* EntityArgument(lua_State* L, int index);
// A live entity of the combat actor class.
BaseEntity* CombatActorArgument(lua_State* L, int index);
// A live level anchor point.
AIAnchorPoint* AnchorPointArgument(lua_State* L, int index);

}  // namespace Vask
