#pragma once
// The words an actor and its parts share: the bits of its two state words,
// its postures and movement modes, the hit types and body-part tags of
// ReceiveHit, the events of its listener and controller, and a held
// animation lock as a save keeps it.
#include "Core/Math.h"
#include "Game/templates/ActorTemplate.h"

#include <cstdint>

namespace Vask {

// stateFlags.
constexpr uint32_t ACTOR_RUNNING = 0x1;
constexpr uint32_t ACTOR_NO_RUN = 0x2;
constexpr uint32_t ACTOR_TORSO_TWIST = 0x4;
constexpr uint32_t ACTOR_BODY_LOCKED = 0x8;
constexpr uint32_t ACTOR_MUTE_STEPS = 0x10;
constexpr uint32_t ACTOR_INPUT_LOCKED = 0x20;
constexpr uint32_t ACTOR_CROUCHED = 0x40;
constexpr uint32_t ACTOR_BUSY = 0x80;
constexpr uint32_t ACTOR_RAGDOLL_BLEND = 0x100;
constexpr uint32_t ACTOR_APPROACH_BODY = 0x200;
constexpr uint32_t ACTOR_REPORT_EVENT_END = 0x400;
constexpr uint32_t ACTOR_IN_ACTION = 0x800;
constexpr uint32_t ACTOR_RAGDOLL_BLEND_IN = 0x1000;
constexpr uint32_t ACTOR_QUICK_DROP = 0x2000;
constexpr uint32_t ACTOR_AIRBORNE = 0x4000;
constexpr uint32_t ACTOR_KEEP_IDLE_MODE = 0x8000;
constexpr uint32_t ACTOR_MOVING_TO = 0x10000;
constexpr uint32_t ACTOR_DOWN = 0x20000;
constexpr uint32_t ACTOR_JUMP_ANIM = 0x40000;
constexpr uint32_t ACTOR_ON_STAIRS = 0x80000;
constexpr uint32_t ACTOR_IN_STAIR_AREA = 0x100000;
constexpr uint32_t ACTOR_PATROL_WALK = 0x800000;
constexpr uint32_t ACTOR_HEAD_LOOK = 0x1000000;
constexpr uint32_t ACTOR_CUSTOM_ANIM = 0x2000000;
constexpr uint32_t ACTOR_KILLED = 0x4000000;
constexpr uint32_t ACTOR_FALLING = 0x8000000;
constexpr uint32_t ACTOR_HEAD_HIT = 0x10000000;
constexpr uint32_t ACTOR_KNOCKED_OUT = 0x20000000;
constexpr uint32_t ACTOR_LANDING = 0x40000000;
constexpr uint32_t ACTOR_STAIR_FROM_TOP = 0x200000;
constexpr uint32_t ACTOR_LEFT_STAIRS_TOP = 0x400000;
constexpr uint32_t ACTOR_EXTRA_TWIST_YAW = 0x80000000;

// stateFlags2.
constexpr uint32_t ACTOR2_SUSPENDED = 0x1;
constexpr uint32_t ACTOR2_POSTURE_CHANGE = 0x2;
constexpr uint32_t ACTOR2_GETTING_UP = 0x4;
constexpr uint32_t ACTOR2_IN_VEHICLE = 0x8;
// The head bone is left to the AI's head control (the animation's own head
// motion gives way to the head rotation).
constexpr uint32_t ACTOR2_HEAD_CONTROL = 0x40;
constexpr uint32_t ACTOR2_CLOSE_ACTION = 0x80;
// Script switches: marked as a target, hit face, hidden on the level map,
// marked as a friend, picking up bodies disabled.
constexpr uint32_t ACTOR2_TARGET_MARK = 0x20;
constexpr uint32_t ACTOR2_HIT_FACE = 0x400;
constexpr uint32_t ACTOR2_MAP_HIDDEN = 0x8000;
constexpr uint32_t ACTOR2_FRIEND_MARK = 0x80000;
// Marked by the player on the level map (its marked filter shows these).
constexpr uint32_t ACTOR2_MAP_MARK = 0x10;
constexpr uint32_t ACTOR2_NO_BODY_PICKUP = 0x80000000;
// The custom animation does not loop: it stops near its end.
constexpr uint32_t ACTOR2_CUSTOM_ANIM_ONCE = 0x800;
// The model bounds come from the custom animation.
constexpr uint32_t ACTOR2_CUSTOM_ANIM_BOUNDS = 0x1000000;
// The custom animation's props stay hidden until it has faded in.
constexpr uint32_t ACTOR2_CUSTOM_PROPS_HIDDEN = 0x4000000;
// The custom animation's sound waits for its loop.
constexpr uint32_t ACTOR2_CUSTOM_SOUND_WAITS = 0x20000000;
// The custom animation's marks cleared with it.
constexpr uint32_t ACTOR2_CUSTOM_ANIM_MARKS = 0x24000800;
// Set in a save record while the actor's node was in no world.
constexpr uint32_t ACTOR2_OUT_OF_WORLD = 0x200;
constexpr uint32_t ACTOR2_KILLED_BY_FALL = 0x100;
constexpr uint32_t ACTOR2_NO_RUN_NO_SHADOW = 0x1000;
constexpr uint32_t ACTOR2_CARRIED = 0x2000;
constexpr uint32_t ACTOR2_DOWNED_BY_PLAYER = 0x20000;
constexpr uint32_t ACTOR2_NO_SHADOW = 0x100000;
constexpr uint32_t ACTOR2_NO_NEAR_TRACKING = 0x200000;
constexpr uint32_t ACTOR2_STAIRS_WAIT_HANDS = 0x800000;
constexpr uint32_t ACTOR2_LEAVING_VEHICLE = 0x400000;
constexpr uint32_t ACTOR2_MOVE_TO_ABSOLUTE = 0x2000000;
constexpr uint32_t ACTOR2_HEAD_CLOTH_OFF = 0x8000000;
// A wound on the bare head is kept in the head bone's space, to be laid on
// the body again when its model changes.
constexpr uint32_t ACTOR2_WOUND_MARK = 0x10000000;
constexpr uint32_t ACTOR2_HIT_LEAN = 0x40000000;

// Postures.
constexpr int32_t POSTURE_STAND = 0;
constexpr int32_t POSTURE_SNEAK = 1;
constexpr int32_t POSTURE_CROUCH = 2;
constexpr int32_t POSTURE_PRONE = 3;

// The template's capsule record of a posture.
inline int32_t PostureShape(int32_t posture)
{
    switch (posture) {
    case POSTURE_SNEAK:
        return ACTOR_POSTURE_SNEAK;
    case POSTURE_CROUCH:
        return ACTOR_POSTURE_CROUCHED;
    case POSTURE_PRONE:
        return ACTOR_POSTURE_LAY;
    default:
        return ACTOR_POSTURE_DEFAULT;
    }
}

// Movement mode bits.
constexpr int32_t MOVE_NONE = 0;
constexpr int32_t MOVE_IDLE = 1;
constexpr int32_t MOVE_FORWARD = 2;
constexpr int32_t MOVE_BACKWARD = 4;
constexpr int32_t MOVE_STRAFE_RIGHT = 8;
constexpr int32_t MOVE_STRAFE_LEFT = 0x10;

// Hit types and flags of ReceiveHit.
constexpr uint32_t HIT_PLAIN = 0;
constexpr uint32_t HIT_KNOCK_OUT = 1;
constexpr uint32_t HIT_BULLET = 2;
constexpr uint32_t HIT_EXPLOSION = 3;
constexpr uint32_t HIT_THROWN_KNIFE = 4;
constexpr uint32_t HIT_IMPACT = 5;
constexpr uint32_t HIT_KILL_ORDER = 6;
constexpr uint32_t HIT_VEHICLE = 7;
constexpr uint32_t HIT_FIST = 8;
constexpr int32_t HIT_NO_BLOOD_EFFECT = 0x1;
constexpr int32_t HIT_NO_BLOOD_DECALS = 0x2;
constexpr int32_t HIT_NO_SOUNDS = 0x4;
constexpr int32_t HIT_SNIPER = 0x8;
constexpr int32_t HIT_BY_PLAYER = 0x10;
constexpr int32_t HIT_NO_BODY_BLOOD = 0x20;
constexpr int32_t HIT_EXPLOSION_NPC = 0x40;

// Body-part tags.
constexpr uint32_t TAG_HEAD = 0x48454144;
constexpr uint32_t TAG_NECK = 0x4E45434B;
constexpr uint32_t TAG_TORSO = 0x544F5253;
constexpr uint32_t TAG_LEFT_UPPER_ARM = 0x4C554152;
constexpr uint32_t TAG_RIGHT_UPPER_ARM = 0x52554152;
constexpr uint32_t TAG_LEFT_FORE_ARM = 0x4C464152;
constexpr uint32_t TAG_RIGHT_FORE_ARM = 0x52464152;
constexpr uint32_t TAG_LEFT_HAND = 0x4C484E44;
constexpr uint32_t TAG_RIGHT_HAND = 0x52484E44;
constexpr uint32_t TAG_LEFT_THIGH = 0x4C484950;
constexpr uint32_t TAG_RIGHT_THIGH = 0x52484950;
constexpr uint32_t TAG_LEFT_CALF = 0x4C434C46;
constexpr uint32_t TAG_RIGHT_CALF = 0x52434C46;
constexpr uint32_t TAG_LEFT_FOOT = 0x4C464F54;
constexpr uint32_t TAG_RIGHT_FOOT = 0x52464F54;

// Events of the actor's own listener, and of its controller.
constexpr uint32_t EVENT_TASK_COLLISION_ASK = 0x54415453;   // 'TATS'
constexpr uint32_t EVENT_WORLD_OBJECT_IMPACT = 0x57435048;  // 'WCPH'
constexpr uint32_t ACTOR_OWNER_TAG = 0x42414354;            // 'BACT'
constexpr uint32_t CONTROLLER_LOOK_FREEZE = 0x3000;
constexpr uint32_t CONTROLLER_LANDED = 0x3001;
// The body lifted is on the shoulder (the pickup's event is over).
constexpr uint32_t CONTROLLER_BODY_SHOULDERED = 0x3002;
// The body carried was let go where it lies now, and the one lifted is up
// (the body).
constexpr uint32_t CONTROLLER_BODY_DROPPED = 0x3003;
constexpr uint32_t CONTROLLER_BODY_LIFTED = 0x3004;
constexpr uint32_t CONTROLLER_LEFT_VEHICLE = 0x3005;
constexpr uint32_t CONTROLLER_POSITION_SET = 0x3006;
// A dynamite charge the actor laid is down (the charge).
constexpr uint32_t CONTROLLER_DYNAMITE_PLACED = 0x1004;
constexpr uint32_t CONTROLLER_AI_MESSAGE = 0x2000;

// Node attachment kind of the pose link.
constexpr int32_t ATTACHMENT_ACTOR_POSE = 5;

// The default model bounds of an actor.
constexpr BoundingBox ACTOR_DEFAULT_BOUNDS = {{-4.8f, 0.0f, -4.8f}, {4.8f, 18.5f, 4.8f}};

// A held Animator lock as a save keeps it: the event and the animation
// (on its blender) whose end releases it, -1 for none; that animation's
// frame, direction and, when it fades out already, the seconds its fade
// has left (-1 while it plays on).
struct SavedEventLock {
    int32_t event = -1;
    int32_t blender = -1;
    int32_t animation = -1;
    float frame = 0.0f;
    bool reversed = false;
    float fadeLeft = -1.0f;
};

}  // namespace Vask
