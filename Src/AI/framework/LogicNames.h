#pragma once
// The names the decision graphs and the actor property templates share: the
// 23 task types (the nodes of a graph), the actor and player conditions that
// guard its transitions and the named fuzzy value.
#include <cstdint>

namespace Vask {

enum TaskType : int32_t {
    TASK_IDLE = 0,
    TASK_GO_ASIDE = 1,
    TASK_LOOK_AROUND = 2,
    TASK_FOLLOW_PLAYER = 3,
    TASK_FIND_PLAYER = 4,
    TASK_PANIC = 5,
    TASK_PROTECTIVE_MANOEUVRE = 6,
    TASK_INVESTIGATE_COMBAT = 7,
    TASK_INVESTIGATE_POINT = 8,
    TASK_INVESTIGATE_BODY = 9,
    TASK_SMART_FIGHT = 10,
    TASK_SCRIPT_NEUTRAL = 11,
    TASK_SCRIPT_DEFAULT = 12,
    TASK_GUARD_POINT = 13,
    TASK_PATROL = 14,
    TASK_CALL_ALERT = 15,
    TASK_DYNAMIC_OBSTACLE = 16,
    TASK_DISABLE = 17,
    TASK_FOLLOW_ACTOR = 18,
    TASK_MOVE_PATH = 19,
    TASK_SHOW_STOP_MOVE = 20,
    TASK_LOOK_PLAYER = 21,
    TASK_HIT_DEFEND = 22,
};

constexpr int32_t TASK_TYPE_COUNT = 23;
// The answer of a decision graph that ends the current task; no node.
constexpr int32_t LOGIC_STOP = 23;

// Actor condition bits: bit n is the condition of ACTOR_CONDITION_NAMES[n].
enum ActorCondition : uint32_t {
    SEE_ENEMY = 1u << 0,
    SEE_BODY = 1u << 1,
    MISSED_ENEMY = 1u << 2,
    CAN_SHOOT = 1u << 3,
    STRANGE_SOUND = 1u << 4,
    ON_SHOOT_DISTANCE = 1u << 5,
    ON_DESTRUCTIVE_DISTANCE = 1u << 6,
    KNOW_ENEMY_POSITION = 1u << 7,
    PLAYER_DECAMOUFLAGE = 1u << 8,
    DANGEROUS_PLACE = 1u << 9,
    DANGEROUS_SOUND = 1u << 10,
    DYNAMIC_ALERT = 1u << 11,
    AT_FIRE_POINT = 1u << 12,
    PLAYER_ISNT_INTERESTING = 1u << 13,
    BODY_IS_DANGEROUS = 1u << 14,
    CAN_CALL_ALERT = 1u << 15,
    SOUND_SOURCE_RAYTRACED = 1u << 16,
    SEE_SOUND_SOURCE = 1u << 17,
    PLAYER_MOVEMENT = 1u << 18,
    SOUND_ISNT_INTERESTING = 1u << 19,
    AT_INDOOR = 1u << 20,
    IN_PLAYERS_ROOM = 1u << 21,
    HAS_UNINVESTIGATED_BODY = 1u << 22,
    ATTENTION_RELAXED = 1u << 23,
    SEE_SOMETHING_STRANGE = 1u << 24,
    MUST_BLOCK_PATH = 1u << 25,
    ATTENTION_ALARMED = 1u << 26,  // "ATTENTION_ALARM"
    MISSED_INFO = 1u << 27,
    WAS_AT_GUARD_ZONE = 1u << 28,
    CLOSE_TO_PLAYER = 1u << 29,
    HIGH_PRIORITY_SOUND = 1u << 30,
};

// Player condition bits.
enum PlayerCondition : uint32_t {
    PLAYER_FIRING = 1u << 0,
    PLAYER_WEAPON_AT_HANDS = 1u << 1,
    PLAYER_IN_FORM = 1u << 2,
    PLAYER_DIED = 1u << 3,
    PLAYER_RUNNING = 1u << 4,
    PLAYER_IN_OFFICER_FORM = 1u << 5,
    PLAYER_AT_VEHICLE = 1u << 6,
    PLAYER_EASY_LEVEL = 1u << 7,
};

constexpr int32_t ACTOR_CONDITION_COUNT = 31;
constexpr int32_t PLAYER_CONDITION_COUNT = 8;
constexpr int32_t FUZZY_CONDITION_COUNT = 1;  // named slots; a second slot has no name
constexpr int32_t FUZZY_SLOTS = 2;

extern const char* const TASK_TYPE_NAMES[TASK_TYPE_COUNT];
extern const char* const ACTOR_CONDITION_NAMES[ACTOR_CONDITION_COUNT];
extern const char* const PLAYER_CONDITION_NAMES[PLAYER_CONDITION_COUNT];
extern const char* const FUZZY_CONDITION_NAMES[FUZZY_CONDITION_COUNT];

// The task name of a node index 0 to 22, "Stop" for 23; null otherwise.
const char* NodeName(int32_t index);
// 0 to 22 for a task name, 23 for "Stop" (both without regard to case, over
// at most 80 characters), -1 for anything else.
int32_t NodeIndexByName(const char* name);
// 1 << the position of the actor condition of exactly that name; all bits
// for a name that is none.
uint32_t ActorConditionBit(const char* name);
// The position of a condition in a table (exactly, with case); -1 for none.
int32_t ActorConditionIndex(const char* name);
int32_t PlayerConditionIndex(const char* name);
int32_t FuzzyConditionIndex(const char* name);

}  // namespace Vask
