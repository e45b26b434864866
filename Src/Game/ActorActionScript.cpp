// The table "ActorAction" through which a level script
// plays a scene with a combat actor, the player's agent included: the
// actions a player starts from the keys or the action list (a reload, a
// close kill, a body lifted, a grenade thrown, a uniform taken, a trap
// set), a walk ahead, an aim, and the actor found by its name. "Script"
// takes the player's actor from its control while the scene plays (the
// camera still follows it) and gives it back.
#include "Game/ActorScript.h"

#include "Game/ActorControl.h"
#include "Game/BaseCombatActor.h"
#include "Game/Items.h"
#include "Game/Level.h"
#include "Game/LevelScriptArgs.h"
#include "Script/ScriptApi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

BaseCombatActor* LiveCombatActor(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* p = lua_touserdata(L, index);
    if (!IsLiveEntity(p) || static_cast<BaseEntity*>(p)->GetClassId() != ACTOR_CLASS_COMBAT)
        return nullptr;
    return static_cast<BaseCombatActor*>(p);
}

// A live door, actor or item at the stack index; null for anything else.
BaseEntity* LiveEntity(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void* p = lua_touserdata(L, index);
    return IsLiveEntity(p) ? static_cast<BaseEntity*>(p) : nullptr;
}

float Number(lua_State* L, int index, float fallback)
{
    return lua_isnumber(L, index) || lua_isfloat(L, index) ? lua_tofloat(L, index) : fallback;
}

int Flag(lua_State* L, bool on)
{
    lua_pushboolean(L, on ? 1 : 0);
    return 1;
}

// Find (name) -> the combat actor of that name in the running level, or nil.
int Find(lua_State* L)
{
    const char* name = lua_isstring(L, 1) ? lua_tostring(L, 1) : nullptr;
    lua_settop(L, 0);
    Level* level = ScriptLevelOf(L);
    if (name && level)
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            BaseEntity* object = level->GetObject(i);
            if (object->GetClassId() == ACTOR_CLASS_COMBAT && std::strcmp(object->GetName(), name) == 0) {
                lua_pushlightuserdata(L, object);
                return 1;
            }
        }
    lua_pushnil(L);
    return 1;
}

// Script (actor, on): the player's control lets the actor go (true) or
// takes it back (false). Answers whether the actor has a player's control.
int Script(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    Level* level = actor ? actor->GetLevel() : nullptr;
    ActorControl* control = level ? level->GetActorControl() : nullptr;
    if (!control || control->GetActor() != actor)
        return Flag(L, false);
    control->SetScripted(on);
    if (!on)
        actor->SetRequestedMoveMode(MOVE_IDLE);
    return Flag(L, true);
}

// Walk (actor, on): walks ahead, or stands.
int Walk(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    const bool on = lua_toboolean(L, 2) != 0;
    lua_settop(L, 0);
    if (actor)
        actor->SetRequestedMoveMode(on ? MOVE_FORWARD : MOVE_IDLE);
    return 0;
}

// Behind (actor, victim, distance): the actor is put the distance behind
// the victim, facing the way the victim faces.
int Behind(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    BaseCombatActor* victim = LiveCombatActor(L, 2);
    const float distance = Number(L, 3, 8.0f);
    lua_settop(L, 0);
    if (!actor || !victim || actor == victim)
        return Flag(L, false);
    const Matrix& facing = victim->GetModelNode().GetWorldMatrix();
    Vec3 back{facing.m[8], 0.0f, facing.m[10]};
    if (back.Length() < 1e-4f)
        return Flag(L, false);
    back.Normalize();
    const float yaw = victim->GetYaw();
    actor->SetPosition(victim->GetModelNode().GetWorldPosition() + back * distance, &yaw);
    return Flag(L, true);
}

// AimAt (actor, x, y, z): the weapon in hands raised, aimed from the
// actor's head at the point.
int AimAt(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    const Vec3 at{Number(L, 2, 0.0f), Number(L, 3, 0.0f), Number(L, 4, 0.0f)};
    lua_settop(L, 0);
    Vec3 eye;
    if (!actor || !actor->GetHeadPosition(eye))
        return Flag(L, false);
    const Vec3 direction = at - eye;
    if (direction.Length() < 1e-4f)
        return Flag(L, false);
    if (actor->GetWeaponInHands())
        actor->SetWeaponRaised(true);
    actor->SetAimPoint(&eye);
    actor->SetAimDirection(direction);
    // Turned towards it, so that what the actor does next faces it too.
    const float yaw = std::atan2(-direction.x, -direction.z);
    actor->SetYaw(yaw);
    return Flag(L, true);
}

// Reload (actor) -> whether the weapon in hands took a pouch's magazine.
int Reload(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    lua_settop(L, 0);
    return Flag(L, actor && actor->ReloadFromPouch(false) == 255);
}

// GetAmmo (actor) -> the rounds of the weapon in hands, -1 without one.
int GetAmmo(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    lua_settop(L, 0);
    const BaseCombatWeapon* weapon = actor ? actor->GetWeaponInHands() : nullptr;
    lua_pushnumber(L, weapon ? weapon->GetAmmo() : -1);
    return 1;
}

int CloseKill(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    BaseCombatActor* victim = LiveCombatActor(L, 2);
    lua_settop(L, 0);
    return Flag(L, actor && victim && actor != victim && actor->CloseKill(victim));
}

int PickupBody(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    BaseCombatActor* body = LiveCombatActor(L, 2);
    lua_settop(L, 0);
    return Flag(L, actor && body && actor != body && actor->PickupBody(body));
}

// Throw (actor, strength): the first grenade of the pouches along the aim.
int Throw(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    const float strength = Number(L, 2, 1.0f);
    lua_settop(L, 0);
    const int32_t slot = actor ? actor->FindGrenadeSlot() : -1;
    return Flag(L, slot >= 0 && actor->ThrowFromSlot(slot, strength));
}

// TakeClothes (actor, body): the first call undresses the body, the second
// (once the animation has played) dresses the actor.
int TakeClothes(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    BaseCombatActor* body = LiveCombatActor(L, 2);
    lua_settop(L, 0);
    return Flag(L, actor && body && actor != body && actor->TakeClothes(body));
}

// SetBoobyTrap (actor, target): a pouch grenade fixed to a door or a body.
int SetBoobyTrap(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    BaseEntity* target = LiveEntity(L, 2);
    lua_settop(L, 0);
    return Flag(L, actor && target && target != actor && actor->SetBoobyTrap(target));
}

// IsOnStairs (actor): on a stair or ladder.
int IsOnStairs(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    lua_settop(L, 0);
    return Flag(L, actor && (actor->GetStateFlags() & ACTOR_ON_STAIRS));
}

// IsBusy (actor): an action, a move or a posture change still runs; on a
// stair or ladder only a move onto or off it.
int IsBusy(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    lua_settop(L, 0);
    if (!actor)
        return Flag(L, false);
    const uint32_t flags = actor->GetStateFlags();
    const uint32_t marks = (flags & ACTOR_ON_STAIRS) ? (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)
                                                      : (ACTOR_BUSY | ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED);
    return Flag(L, (flags & marks) != 0);
}

// Queue (actor, x, y, z, speed): the point added to the path the actor
// walks (at the share of its walking speed, 1 by default), and the actor
// set walking. Answers whether the actor took it.
int Queue(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    const Vec3 at{Number(L, 2, 0.0f), Number(L, 3, 0.0f), Number(L, 4, 0.0f)};
    const float speed = Number(L, 5, 1.0f);
    lua_settop(L, 0);
    if (!actor || (actor->GetStateFlags() & ACTOR_KILLED) || !(speed > 0.0f) || !std::isfinite(at.x) ||
        !std::isfinite(at.y) || !std::isfinite(at.z))
        return Flag(L, false);
    const int32_t before = actor->GetQueuedWaypoints();
    actor->QueueWaypoint(at, 0.0f, std::min(speed, 1.0f));
    if (actor->GetQueuedWaypoints() == before)
        return Flag(L, false);
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    return Flag(L, true);
}

// PathLeft (actor) -> the points of its path still to walk (0 at the end).
int PathLeft(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    lua_settop(L, 0);
    lua_pushnumber(L, actor ? actor->GetQueuedWaypoints() : 0);
    return 1;
}

// SetPosture (actor, posture): 0 stands, 1 sneaks, 2 crouches, 3 lies down
// (as Actor.GetStandType answers). Answers false for another number.
int SetPosture(lua_State* L)
{
    BaseCombatActor* actor = LiveCombatActor(L, 1);
    const bool given = lua_isnumber(L, 2) != 0;
    const int32_t posture = given ? static_cast<int32_t>(lua_tonumber(L, 2)) : -1;
    lua_settop(L, 0);
    if (!actor || (actor->GetStateFlags() & ACTOR_KILLED) || posture < POSTURE_STAND || posture > POSTURE_PRONE)
        return Flag(L, false);
    actor->SetStandType(posture);
    return Flag(L, true);
}

const luaL_reg ACTION_FUNCTIONS[] = {
    {"Find", Find},
    {"Script", Script},
    {"Walk", Walk},
    {"Behind", Behind},
    {"AimAt", AimAt},
    {"Reload", Reload},
    {"GetAmmo", GetAmmo},
    {"CloseKill", CloseKill},
    {"PickupBody", PickupBody},
    {"Throw", Throw},
    {"TakeClothes", TakeClothes},
    {"SetBoobyTrap", SetBoobyTrap},
    {"IsOnStairs", IsOnStairs},
    {"IsBusy", IsBusy},
    {"Queue", Queue},
    {"PathLeft", PathLeft},
    {"SetPosture", SetPosture},
    {nullptr, nullptr},
};

}  // namespace

const luaL_reg* GetActorActionFunctions()
{
    return ACTION_FUNCTIONS;
}

}  // namespace Vask
