// The table "ActorAction" through which a level script
// plays a scene with a combat actor, the player's agent included: the
// actions a player starts from the keys or the action list (a reload, a
// close kill, a body lifted, a grenade thrown, a uniform taken, a trap
// set), a walk ahead, an aim, and the actor found by its name. "Script"
// takes the player's actor from its control while the scene plays (the
// camera still follows it) and gives it back.
#include "Game/actors/ActorScript.h"

#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"
#include "Game/entity/LevelScriptArgs.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace Vask {

namespace {

// Find (name) -> the combat actor of that name in the running level, or nil.
ScriptPointerOrNil Find(std::optional<const char*> name, Level* level)
{
    if (name && level)
        for (int32_t i = 0; i < level->GetObjectCount(); ++i) {
            BaseEntity* object = level->GetObject(i);
            if (object->GetClassId() == ACTOR_CLASS_COMBAT && std::strcmp(object->GetName(), *name) == 0)
                return {object};
        }
    return {nullptr};
}

// Script (actor, on): the player's control lets the actor go (true) or
// takes it back (false). Answers whether the actor has a player's control.
bool Script(BaseCombatActor* actor, bool on)
{
    Level* level = actor ? actor->GetLevel() : nullptr;
    ActorControl* control = level ? level->GetActorControl() : nullptr;
    if (!control || control->GetActor() != actor)
        return false;
    control->SetScripted(on);
    if (!on)
        actor->SetRequestedMoveMode(MOVE_IDLE);
    return true;
}

// Walk (actor, on): walks ahead, or stands.
void Walk(BaseCombatActor* actor, bool on)
{
    if (actor)
        actor->SetRequestedMoveMode(on ? MOVE_FORWARD : MOVE_IDLE);
}

// Behind (actor, victim, distance): the actor is put the distance (8 when
// left out) behind the victim, facing the way the victim faces.
bool Behind(BaseCombatActor* actor, BaseCombatActor* victim, std::optional<float> distance)
{
    if (!actor || !victim || actor == victim)
        return false;
    const Matrix& facing = victim->GetModelNode().GetWorldMatrix();
    Vec3 back{facing.m[8], 0.0f, facing.m[10]};
    if (back.Length() < 1e-4f)
        return false;
    back.Normalize();
    const float yaw = victim->GetYaw();
    actor->SetPosition(victim->GetModelNode().GetWorldPosition() + back * distance.value_or(8.0f), &yaw);
    return true;
}

// AimAt (actor, x, y, z): the weapon in hands raised, aimed from the
// actor's head at the point.
bool AimAt(BaseCombatActor* actor, Vec3 at)
{
    Vec3 eye;
    if (!actor || !actor->GetHeadPosition(eye))
        return false;
    const Vec3 direction = at - eye;
    if (direction.Length() < 1e-4f)
        return false;
    if (actor->GetWeaponInHands())
        actor->SetWeaponRaised(true);
    actor->SetAimPoint(&eye);
    actor->SetAimDirection(direction);
    // Turned towards it, so that what the actor does next faces it too.
    const float yaw = std::atan2(-direction.x, -direction.z);
    actor->SetYaw(yaw);
    return true;
}

// Reload (actor) -> whether the weapon in hands took a pouch's magazine.
bool Reload(BaseCombatActor* actor)
{
    return actor && actor->ReloadFromPouch(false) == 255;
}

// GetAmmo (actor) -> the rounds of the weapon in hands, -1 without one.
int32_t GetAmmo(BaseCombatActor* actor)
{
    const BaseCombatWeapon* weapon = actor ? actor->GetWeaponInHands() : nullptr;
    return weapon ? weapon->GetAmmo() : -1;
}

bool CloseKill(BaseCombatActor* actor, BaseCombatActor* victim)
{
    return actor && victim && actor != victim && actor->CloseKill(victim);
}

bool PickupBody(BaseCombatActor* actor, BaseCombatActor* body)
{
    return actor && body && actor != body && actor->PickupBody(body);
}

// Throw (actor, strength): the first grenade of the pouches along the aim;
// the strength is 1 when left out.
bool Throw(BaseCombatActor* actor, std::optional<float> strength)
{
    const int32_t slot = actor ? actor->Inventory().FindGrenadeSlot() : -1;
    return slot >= 0 && actor->HandWork().ThrowFromSlot(slot, strength.value_or(1.0f));
}

// TakeClothes (actor, body): the first call undresses the body, the second
// (once the animation has played) dresses the actor.
bool TakeClothes(BaseCombatActor* actor, BaseCombatActor* body)
{
    return actor && body && actor != body && actor->Clothes().TakeClothes(body);
}

// SetBoobyTrap (actor, target): a pouch grenade fixed to a door or a body.
bool SetBoobyTrap(BaseCombatActor* actor, BaseEntity* target)
{
    return actor && target && target != actor && actor->HandWork().SetBoobyTrap(target);
}

// IsOnStairs (actor): on a stair or ladder.
bool IsOnStairs(BaseCombatActor* actor)
{
    return actor && (actor->GetStateFlags() & ACTOR_ON_STAIRS);
}

// IsBusy (actor): an action, a move or a posture change still runs; on a
// stair or ladder only a move onto or off it.
bool IsBusy(BaseCombatActor* actor)
{
    if (!actor)
        return false;
    const uint32_t flags = actor->GetStateFlags();
    const uint32_t marks = (flags & ACTOR_ON_STAIRS) ? (ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED)
                                                      : (ACTOR_BUSY | ACTOR_MOVING_TO | ACTOR_INPUT_LOCKED);
    return (flags & marks) != 0;
}

// Queue (actor, x, y, z, speed): the point added to the path the actor
// walks (at the share of its walking speed, 1 by default), and the actor
// set walking. Answers whether the actor took it.
bool Queue(BaseCombatActor* actor, Vec3 at, std::optional<float> given)
{
    const float speed = given.value_or(1.0f);
    if (!actor || (actor->GetStateFlags() & ACTOR_KILLED) || !(speed > 0.0f) || !std::isfinite(at.x) ||
        !std::isfinite(at.y) || !std::isfinite(at.z))
        return false;
    const int32_t before = actor->Movement().GetQueuedWaypoints();
    actor->Movement().QueueWaypoint(at, 0.0f, std::min(speed, 1.0f));
    if (actor->Movement().GetQueuedWaypoints() == before)
        return false;
    actor->SetRequestedMoveMode(MOVE_FORWARD);
    return true;
}

// PathLeft (actor) -> the points of its path still to walk (0 at the end).
int32_t PathLeft(BaseCombatActor* actor)
{
    return actor ? actor->Movement().GetQueuedWaypoints() : 0;
}

// SetPosture (actor, posture): 0 stands, 1 sneaks, 2 crouches, 3 lies down
// (as Actor.GetStandType answers). Answers false for another number or none.
bool SetPosture(BaseCombatActor* actor, std::optional<int32_t> given)
{
    const int32_t posture = given.value_or(-1);
    if (!actor || (actor->GetStateFlags() & ACTOR_KILLED) || posture < POSTURE_STAND || posture > POSTURE_PRONE)
        return false;
    actor->SetStandType(posture);
    return true;
}

const luaL_reg ACTION_FUNCTIONS[] = {
    ScriptFunction<"ActorAction.Find", Find>(),
    ScriptFunction<"ActorAction.Script", Script>(),
    ScriptFunction<"ActorAction.Walk", Walk>(),
    ScriptFunction<"ActorAction.Behind", Behind>(),
    ScriptFunction<"ActorAction.AimAt", AimAt>(),
    ScriptFunction<"ActorAction.Reload", Reload>(),
    ScriptFunction<"ActorAction.GetAmmo", GetAmmo>(),
    ScriptFunction<"ActorAction.CloseKill", CloseKill>(),
    ScriptFunction<"ActorAction.PickupBody", PickupBody>(),
    ScriptFunction<"ActorAction.Throw", Throw>(),
    ScriptFunction<"ActorAction.TakeClothes", TakeClothes>(),
    ScriptFunction<"ActorAction.SetBoobyTrap", SetBoobyTrap>(),
    ScriptFunction<"ActorAction.IsOnStairs", IsOnStairs>(),
    ScriptFunction<"ActorAction.IsBusy", IsBusy>(),
    ScriptFunction<"ActorAction.Queue", Queue>(),
    ScriptFunction<"ActorAction.PathLeft", PathLeft>(),
    ScriptFunction<"ActorAction.SetPosture", SetPosture>(),
    {nullptr, nullptr},
};

}  // namespace

const luaL_reg* GetActorActionFunctions()
{
    return ACTION_FUNCTIONS;
}

}  // namespace Vask
