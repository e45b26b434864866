// The handles of the AI's objects in scripts: serial ids, never addresses.
#include "AI/framework/ScriptHandles.h"

#include "AI/framework/AIActor.h"
#include "Base/Log.h"
#include "Core/Stream.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/entity/BaseEntity.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"

#include <unordered_map>

namespace Vask {

namespace {

struct HandleEntry {
    ScriptHandleKind kind;
    const void* object;
};

// The two maps mirror each other: an id in byId has its object in byObject and the other way
// round. Whatever adds or removes an entry must do so in both.
struct HandleTable {
    std::unordered_map<uint32_t, HandleEntry> byId;
    std::unordered_map<const void*, uint32_t> byObject;
};

// The table is built on first use, so it is ready even for a call made while other static objects
// are being set up.
HandleTable& Table()
{
    static HandleTable s_Table;
    return s_Table;
}

}  // namespace

namespace ScriptHandles {

void* HandleOf(ScriptHandleKind kind, const void* object)
{
    if (!object)
        return nullptr;
    HandleTable& table = Table();
    auto found = table.byObject.find(object);
    if (found != table.byObject.end()) {
        // The same address under another kind is another object: it
        // gets an id of its own.
        if (table.byId[found->second].kind == kind)
            return reinterpret_cast<void*>(static_cast<uintptr_t>(found->second));
        // The id is read through found, so byId has to be cleaned before found is erased. Once
        // both are gone the old handle resolves to null.
        table.byId.erase(found->second);
        table.byObject.erase(found);
    }
    const uint32_t id = NewSerialId();
    table.byId[id] = {kind, object};
    table.byObject[object] = id;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

void* Resolve(ScriptHandleKind kind, const void* handle)
{
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    // Ids have 32 bits. Without this test a value such as 0x100000005 would be cut to 5 and could
    // reach the object with that id.
    if (value == 0 || value > 0xFFFFFFFFu)
        return nullptr;
    const HandleTable& table = Table();
    const auto found = table.byId.find(static_cast<uint32_t>(value));
    if (found == table.byId.end() || found->second.kind != kind)
        return nullptr;
    return const_cast<void*>(found->second.object);
}

// Has to run before the object's memory is given up, or a new object at that address would inherit
// the id. An object that never had a handle is simply not found.
void Forget(const void* object)
{
    if (!object)
        return;
    HandleTable& table = Table();
    const auto found = table.byObject.find(object);
    if (found == table.byObject.end())
        return;
    table.byId.erase(found->second);
    table.byObject.erase(found);
}

int32_t GetCount() { return static_cast<int32_t>(Table().byId.size()); }

}  // namespace ScriptHandles

uint64_t AIActor::s_uMade = 0;

AIActor::~AIActor() { ScriptHandles::Forget(this); }

// A value that is no light userdata gives null without a report; a handle that no longer resolves
// is reported too. The cast back from void* is right because PushNPC stored an AIActor pointer
// under the same kind.
AIActor* NPCArgument(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* value = lua_touserdata(L, index);
    auto* brain = static_cast<AIActor*>(ScriptHandles::Resolve(SCRIPT_HANDLE_NPC, value));
    if (!brain)
        ReportScriptStaleHandle("NPC", value);
    return brain;
}

// Works like NPCArgument, with the job kind keeping an NPC handle from being cast to a Task.
Task* JobArgument(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* value = lua_touserdata(L, index);
    auto* task = static_cast<Task*>(ScriptHandles::Resolve(SCRIPT_HANDLE_JOB, value));
    if (!task)
        ReportScriptStaleHandle("job", value);
    return task;
}

void PushNPC(lua_State* L, const AIActor* brain)
{
    if (brain)
        lua_pushlightuserdata(L, ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, brain));
    else
        lua_pushnil(L);
}

void PushJob(lua_State* L, const Task* task)
{
    if (task)
        lua_pushlightuserdata(L, ScriptHandles::HandleOf(SCRIPT_HANDLE_JOB, task));
    else
        lua_pushnil(L);
}

BaseEntity* EntityArgument(lua_State* L, int index)
{
    return ReadScriptArgAs<BaseEntity*>(L, index);
}

BaseEntity* CombatActorArgument(lua_State* L, int index)
{
    BaseEntity* entity = EntityArgument(L, index);
    return entity && entity->GetClassId() == ACTOR_CLASS_COMBAT ? entity : nullptr;
}

// The class is tested before the cast, so another kind of live entity gives null.
AIAnchorPoint* AnchorPointArgument(lua_State* L, int index)
{
    BaseEntity* entity = EntityArgument(L, index);
    return entity && entity->IsClass(FAMILY_ANCHOR_POINT) ? static_cast<AIAnchorPoint*>(entity) : nullptr;
}

}  // namespace Vask
