#pragma once
// What the AI of a level needs of the game: the level that owns it and the
// AI's model of the player. The level and the perception side implement
// these; the AI manager reaches the game through nothing else.
#include "Core/Math.h"

#include <cmath>
#include <cstdint>

namespace Vask {

class BaseEntity;
class Level;
class NPCDoorQuery;
struct AISoundEvent;
struct ScriptCallValue;

// How the player moves, as the NPCs' view reads it.
constexpr int32_t PLAYER_STILL = 0;
constexpr int32_t PLAYER_WALKS = 1;
constexpr int32_t PLAYER_RUNS = 2;

// Keys of the AI's notifications to its level.
constexpr uint32_t AI_NOTIFY_ALERT_CALL = 0xAE000004;
constexpr uint32_t AI_NOTIFY_INVESTIGATE_BODY = 0xAE000005;
constexpr uint32_t AI_NOTIFY_STOP_MOVE = 0xAE000006;
constexpr uint32_t AI_NOTIFY_SEE_PLAYER = 0xAE000007;
constexpr uint32_t AI_NOTIFY_BODY_INFO = 0xAE000008;
constexpr uint32_t AI_NOTIFY_DISGUISE_SEEN = 0xAE000009;
constexpr uint32_t AI_NOTIFY_FOLLOW_WAIT = 0xAE000011;
constexpr uint32_t AI_NOTIFY_SEE_CUSTOM_OBJECT = 0xAE000012;

// Kinds of the level's action handlers the AI fires.
constexpr int32_t AI_ACTION_RAISE_ALERT = 2;
constexpr int32_t AI_ACTION_FINISH_ALERT = 3;

class AILevelHost {
public:
    // Seconds of game time; the AI clock follows it.
    virtual float GetGameTime() const = 0;
    // The game time of the frame before this one (the time a loaded game was
    // saved at, on its first step); the default takes the step off now.
    virtual float GetPreviousGameTime(float dt) const { return GetGameTime() - dt; }
    // A keyed AI event to the level's event listener.
    virtual void NotifyAI(uint32_t key, intptr_t a, intptr_t b) = 0;
    // The level script's action handlers of a kind for an alert group.
    virtual void FireActionHandlers(int32_t kind, int32_t group) = 0;
    // The level's world has a vis area of that id.
    virtual bool HasVisArea(int32_t id) const = 0;
    // The game's level behind the host, for the world queries, the actors
    // and the level's name; null where there is none (unit tests).
    virtual Level* GetLevel() const { return nullptr; }
    // Calls the level script's function of the "Level" table with the
    // arguments; false when the level has none of that name. The default
    // asks the game's level.
    virtual bool CallLevelFunction(const char* function, const ScriptCallValue* args, int32_t count);
    // Whether something stops a ray between the two points where the level
    // has no world to ask (a run without geometry); the default: nothing.
    virtual bool BlocksRayWithoutWorld(const Vec3& /*from*/, const Vec3& /*to*/) const { return false; }
    // The level's doors as the NPCs' door checks see them; null for none.
    virtual NPCDoorQuery* GetDoorQuery() { return nullptr; }

protected:
    ~AILevelHost() = default;
};

// The AI's model of the player as the manager's tick uses it.
class AIPlayerModel {
public:
    // The player is known to the AI (placed and updated once).
    virtual bool IsReady() const = 0;
    virtual bool IsDisabled() const = 0;
    virtual Vec3 GetPosition() const = 0;
    // The unit horizontal direction the player looks in (body and head).
    virtual Vec3 GetLookDirection() const { return Vec3{0.0f, 0.0f, -1.0f}; }
    virtual void Update() = 0;

    // The game's events about the player; each does nothing here.
    virtual void OnFormChangeBegin() {}
    virtual void OnFormChangeEnd() {}
    virtual void OnHitActor(BaseEntity* /*struck*/) {}
    // The player attacked someone (a blow, a close kill, a knife thrown):
    // for a few seconds an NPC who sees him sees a hostile act.
    virtual void NoteHostileAct() {}
    virtual bool IsInHostileAct() const { return false; }
    virtual void AddNoiseRecord(const AISoundEvent& /*record*/) {}
    virtual void RemoveNoiseRecords(int32_t /*kind*/) {}
    // The player's actor became a body: not ready and disabled.
    virtual void MarkDead() {}
    virtual void SetVehicle(BaseEntity* /*vehicle*/) {}
    virtual void OnVehicleHitActor(BaseEntity* /*actor*/) {}
    virtual bool IsCamouflaged() const { return false; }
    // How fast the player moves, the uniform form he wears (0 none), and
    // his room as the AI numbers it (the index of the room's area
    // waypoint; 0 or -1 for none).
    virtual Vec3 GetVelocity() const { return Vec3{0.0f, 0.0f, 0.0f}; }
    virtual uint32_t GetFormId() const { return 0; }
    virtual int32_t GetRoomWaypoint() const { return -1; }
    // The player's posture (0 upright, 1 sneaking, 2 crouched, 3 lying), and
    // how visible the light and the grass where he is leave him (0 to 1).
    virtual int32_t GetPosture() const { return 0; }
    // Whether the player stands still, walks or runs (PLAYER_*): here from
    // his speed, still below 1 unit a second and running above 30.
    virtual int32_t GetMovement() const
    {
        const Vec3 v = GetVelocity();
        const float speed = std::sqrt(v.x * v.x + v.z * v.z);
        return speed < 1.0f ? PLAYER_STILL : speed > 30.0f ? PLAYER_RUNS : PLAYER_WALKS;
    }
    virtual float GetLightVisionLevel() const { return 1.0f; }
    virtual float GetGrassVisionLevel() const { return 1.0f; }
    // The player's form in the zone manager's table (-1 none), whether the
    // script made the player invisible, and the vehicle the player sits in.
    virtual int32_t GetFormIndex() const { return -1; }
    virtual bool IsInvisible() const { return false; }
    virtual BaseEntity* GetVehicle() const { return nullptr; }
    // An object leaves the level: the model lets go of it.
    virtual void ForgetActor(void* /*object*/) {}

protected:
    ~AIPlayerModel() = default;
};

}  // namespace Vask
