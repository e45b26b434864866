#pragma once
// What tasks, jobs and the brain ask of an NPC's body: policy codes (the
// kind in the high half, the value in the low half, one kind per aspect of
// the body), the one-off events of the body's event queue, and the NPC
// action that bundles the codes and targets of one whole body action.
#include "AI/framework/Archive.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

class AIManager;
class NPCCharacter;
class Path;
class StreamReader;
class StreamWriter;

constexpr int32_t POLICY_KINDS = 10;

constexpr int32_t POLICY_KIND_STAND = 1;
constexpr int32_t POLICY_KIND_MOVE = 2;
constexpr int32_t POLICY_KIND_STRAFE = 3;
constexpr int32_t POLICY_KIND_BODY = 4;
constexpr int32_t POLICY_KIND_BODY_PITCH = 5;
constexpr int32_t POLICY_KIND_HEAD = 6;
constexpr int32_t POLICY_KIND_MOVETYPE = 7;
constexpr int32_t POLICY_KIND_FIRE = 8;

constexpr uint32_t MakePolicy(int32_t kind, uint32_t value) { return (static_cast<uint32_t>(kind) << 16) | value; }
// The kind of a code: always its high half, never the slot it came from.
constexpr int32_t PolicyKindOf(uint32_t code) { return static_cast<int32_t>(code >> 16); }
// A kind that has a slot in the ten-slot arrays.
constexpr bool IsPolicyKind(int32_t kind) { return kind >= 0 && kind < POLICY_KINDS; }

constexpr uint32_t STAND_POLICY_IDLE = 0x10001;
constexpr uint32_t STAND_POLICY_NORMAL = 0x10002;
constexpr uint32_t STAND_POLICY_CROUCH = 0x10003;
constexpr uint32_t STAND_POLICY_KNEEL = 0x10004;
constexpr uint32_t STAND_POLICY_PANIC = 0x10005;
constexpr uint32_t STAND_POLICY_LUNGE = 0x10006;

constexpr uint32_t MOVE_POLICY_IDLE = 0x20001;
constexpr uint32_t MOVE_POLICY_WALK = 0x20002;
constexpr uint32_t MOVE_POLICY_RUN = 0x20003;
constexpr uint32_t MOVE_POLICY_CROUCH = 0x20004;
constexpr uint32_t MOVE_POLICY_WALK_BACKWARD = 0x20005;
constexpr uint32_t MOVE_POLICY_STRAFE = 0x20006;
constexpr uint32_t MOVE_POLICY_PATROL = 0x20007;
constexpr uint32_t MOVE_POLICY_WAIT = 0x20008;

constexpr uint32_t STRAFE_POLICY_IDLE = 0x30001;
constexpr uint32_t STRAFE_POLICY_LEFT = 0x30002;
constexpr uint32_t STRAFE_POLICY_RIGHT = 0x30003;

constexpr uint32_t BODY_POLICY_NOTHING = 0x40001;
constexpr uint32_t BODY_POLICY_SIMPLE_MOVEMENT = 0x40002;
constexpr uint32_t BODY_POLICY_SIMPLE_FIRING = 0x40003;
constexpr uint32_t BODY_POLICY_MOVEMENT_FIRING = 0x40004;
constexpr uint32_t BODY_POLICY_SIMPLE_STANDING = 0x40005;
constexpr uint32_t BODY_POLICY_SET_DEFAULT = 0x40006;
constexpr uint32_t BODY_POLICY_POSITION_FIRING = 0x40007;
constexpr uint32_t BODY_POLICY_SIMPLE_ROTATION = 0x40008;
constexpr uint32_t BODY_POLICY_SCRIPT_MOVE = 0x40009;
constexpr uint32_t BODY_POLICY_SCRIPT_STAND = 0x4000A;
constexpr uint32_t BODY_POLICY_TORSO_PLAYER_LOCKED = 0x4000B;

constexpr uint32_t BODY_PITCH_POLICY_IDLE = 0x50001;
constexpr uint32_t BODY_PITCH_POLICY_WATCH_PLAYER = 0x50002;
constexpr uint32_t BODY_PITCH_POLICY_IGNORE_PLAYER = 0x50003;

constexpr uint32_t HEAD_POLICY_DEFAULT = 0x60001;
constexpr uint32_t HEAD_POLICY_FROM_BODY = 0x60002;
constexpr uint32_t HEAD_POLICY_FROM_TARGET = 0x60003;
constexpr uint32_t HEAD_POLICY_FROM_PLAYER = 0x60004;
constexpr uint32_t HEAD_POLICY_FROM_SCRIPT = 0x60005;
constexpr uint32_t HEAD_POLICY_FROM_PLAYER_ALWAYS = 0x60006;
constexpr uint32_t HEAD_POLICY_FROM_ENTITY = 0x60007;

constexpr uint32_t MOVETYPE_POLICY_IDLE = 0x70001;
constexpr uint32_t MOVETYPE_POLICY_PATH = 0x70002;
constexpr uint32_t MOVETYPE_POLICY_FOLLOW = 0x70003;
constexpr uint32_t MOVETYPE_POLICY_ARRIVE = 0x70004;

constexpr uint32_t FIRE_POLICY_IDLE = 0x80001;
constexpr uint32_t FIRE_POLICY_NEUTRAL = 0x80002;
constexpr uint32_t FIRE_POLICY_AGGRESIVE = 0x80003;
constexpr uint32_t FIRE_POLICY_WAIT = 0x80004;
constexpr uint32_t FIRE_POLICY_READY_TO_FIRE = 0x80005;
constexpr uint32_t FIRE_POLICY_ATTENTIVE = 0x80006;

// Turn velocities of the body part (no kind).
constexpr int32_t BODY_VELOCITY_SLOW = 0;
constexpr int32_t BODY_VELOCITY_NORMAL = 1;
constexpr int32_t BODY_VELOCITY_FAST = 2;

// Action kinds.
constexpr int32_t ACTION_KIND_NONE = 0;
constexpr int32_t ACTION_KIND_STAND = 1;
constexpr int32_t ACTION_KIND_MOVE = 2;

// Events of the body's queue; the high byte is the group.
constexpr int32_t EVENT_RAISE_WEAPON = 0x100;
constexpr int32_t EVENT_READY_TO_FIRE = 0x101;
constexpr int32_t EVENT_RELOAD_WEAPON = 0x102;
constexpr int32_t EVENT_HIDE_WEAPON = 0x103;
constexpr int32_t EVENT_CANCEL_READY_TO_FIRE = 0x104;
constexpr int32_t EVENT_IDLE_ANIMATION = 0x200;
constexpr int32_t EVENT_SMOKE_START = 0x201;
constexpr int32_t EVENT_SMOKE_END = 0x202;
constexpr int32_t EVENT_LOOK_GROUND = 0x300;
constexpr int32_t EVENT_CUSTOM_ANIMATION = 0x400;
constexpr int32_t EVENT_STOP_CUSTOM_ANIMATION = 0x401;
constexpr int32_t EVENT_THROW_GRENADE = 0x500;
constexpr int32_t EVENT_SHOW_STOP_MOVE = 0x600;
constexpr int32_t EVENT_PICKUP_ITEM = 0x700;
constexpr int32_t EVENT_DROP_ITEM = 0x701;
constexpr int32_t EVENT_HIT_DEFEND = 0x800;
constexpr int32_t EVENT_LOOK_AROUND = 0x900;

constexpr bool IsWeaponEvent(int32_t code) { return code >= EVENT_RAISE_WEAPON && code <= EVENT_CANCEL_READY_TO_FIRE; }

// Whether queuing the new event removes the queued one: equal codes, or the
// queued code in the new code's row of the conflict table.
bool EventConflicts(int32_t newCode, int32_t queuedCode);

// Seconds a change from the applied move code to the requested one waits
// after the last move change; 0 for pairs without a delay.
float MoveChangeDelay(uint32_t from, uint32_t to);

// The process-wide table from codes to names (policies, body velocities,
// events) for debug output. Filling it again adds nothing; a code without a
// name answers "unknown".
void FillPolicyNames();
const char* GetPolicyName(uint32_t code);
int32_t GetPolicyNameCount();

// Holds path in place with one counted reference, releasing the one held
// before (the new one is counted first, as the old may share it).
void HoldPath(Path*& place, Path* path);

// One complete body action, "STAND" or "MOVE": the ten codes (slot k for
// kind k), the targets and the mask of the slots to apply. The path is
// counted: the action holds one reference while it is set. The follow
// target is a plain pointer, neither counted nor saved.
class NPCAction : public SavedRecord<NPCAction> {
public:
    NPCAction();
    NPCAction(const NPCAction& other);
    NPCAction& operator=(const NPCAction& other)
    {
        Assign(other);
        return *this;
    }
    ~NPCAction();

    void Assign(const NPCAction& other);
    void SetPath(Path* path);
    Path* GetPath() const { return m_pPath; }
    // Stores the code in the kind's slot and marks the slot set; false (and
    // nothing stored) for a kind without a slot.
    bool SetPolicy(int32_t kind, uint32_t code);

    // The record's archive (version 0x1000); false when the archive failed.
    // A loaded code whose kind has no slot fails the load.
    bool Serialize(ArchiveStream& stream);

    int32_t m_iKind = ACTION_KIND_STAND;
    uint32_t m_aPolicies[POLICY_KINDS] = {};
    NPCCharacter* m_pFollowTarget = nullptr;
    Vec3 m_vArrivePoint{0.0f, 0.0f, 0.0f};
    Vec3 m_vFollowOffset{0.0f, 0.0f, 0.0f};
    Vec3 m_vBodyDirection{0.0f, 0.0f, 1.0f};
    uint32_t m_dwSetMask = 0xFFFFFFFFu;

private:
    Path* m_pPath = nullptr;
};

// The action as a nested record of an open archive's stream; a failure
// fails the archive ("Can't save npc action", "Can't load npc action").
void SerializeNPCActionIn(Archive& outer, NPCAction& action);

}  // namespace Vask
