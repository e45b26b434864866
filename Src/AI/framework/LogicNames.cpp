/*
 * Maps positions to names and names back to positions for the decision graphs' tasks and
 * conditions. The string tables hold the names, and their order is the data: a name's position is
 * its enum value or its bit number in LogicNames.h. Condition lookups share one exact search,
 * while node names are matched without case and have the extra answer LOGIC_STOP, which is kept
 * out of the table.
 */
#include "AI/framework/LogicNames.h"

#include <cstring>
#include <strings.h>

namespace Vask {

const char* const TASK_TYPE_NAMES[TASK_TYPE_COUNT] = {
    "TASK_IDLE",           "TASK_GO_ASIDE",         "TASK_LOOK_AROUND",      "TASK_FOLLOW_PLAYER",
    "TASK_FIND_PLAYER",    "TASK_PANIC",            "TASK_PROTECTIVE_MANOEUVRE", "TASK_INVESTIGATE_COMBAT",
    "TASK_INVESTIGATE_POINT", "TASK_INVESTIGATE_BODY", "TASK_SMART_FIGHT",    "TASK_SCRIPT_NEUTRAL",
    "TASK_SCRIPT_DEFAULT", "TASK_GUARD_POINT",      "TASK_PATROL",           "TASK_CALL_ALERT",
    "TASK_DYNAMIC_OBSTACLE", "TASK_DISABLE",        "TASK_FOLLOW_ACTOR",     "TASK_MOVE_PATH",
    "TASK_SHOW_STOP_MOVE", "TASK_LOOK_PLAYER",      "TASK_HIT_DEFEND",
};

// Position n must stay in step with bit n of ActorCondition. A count raised without a name here
// would leave a null pointer at the end, which the strcmp in IndexIn would read.
const char* const ACTOR_CONDITION_NAMES[ACTOR_CONDITION_COUNT] = {
    "SEE_ENEMY",         "SEE_BODY",           "MISSED_ENEMY",           "CAN_SHOOT",
    "STRANGE_SOUND",     "ON_SHOOT_DISTANCE",  "ON_DESTRUCTIVE_DISTANCE", "KNOW_ENEMY_POSITION",
    "PLAYER_DECAMOUFLAGE", "DANGEROUS_PLACE",  "DANGEROUS_SOUND",        "DYNAMIC_ALERT",
    "AT_FIRE_POINT",     "PLAYER_ISNT_INTERESTING", "BODY_IS_DANGEROUS", "CAN_CALL_ALERT",
    "SOUND_SOURCE_RAYTRACED", "SEE_SOUND_SOURCE", "PLAYER_MOVEMENT",     "SOUND_ISNT_INTERESTING",
    "AT_INDOOR",         "IN_PLAYERS_ROOM",    "HAS_UNINVESTIGATED_BODY", "ATTENTION_RELAXED",
    "SEE_SOMETHING_STRANGE", "MUST_BLOCK_PATH", "ATTENTION_ALARM",       "MISSED_INFO",
    "WAS_AT_GUARD_ZONE", "CLOSE_TO_PLAYER",    "HIGH_PRIORITY_SOUND",
};

const char* const PLAYER_CONDITION_NAMES[PLAYER_CONDITION_COUNT] = {
    "FIRING", "WEAPON_AT_HANDS", "IN_FORM", "DIED", "RUNNING", "IN_OFFICER_FORM", "AT_VEHICLE", "EASY_LEVEL",
};

const char* const FUZZY_CONDITION_NAMES[FUZZY_CONDITION_COUNT] = {"TASK_TIME"};

namespace {

constexpr size_t NODE_NAME_LIMIT = 80;

int32_t IndexIn(const char* const* table, int32_t count, const char* name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(table[i], name) == 0)
            return i;
    return -1;
}

}  // namespace

const char* NodeName(int32_t index)
{
    if (index >= 0 && index < TASK_TYPE_COUNT)
        return TASK_TYPE_NAMES[index];
    // LOGIC_STOP equals TASK_TYPE_COUNT, so the range check above has already kept it away from
    // the table.
    return index == LOGIC_STOP ? "Stop" : nullptr;
}

int32_t NodeIndexByName(const char* name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < TASK_TYPE_COUNT; ++i)
        if (strncasecmp(TASK_TYPE_NAMES[i], name, NODE_NAME_LIMIT) == 0)
            return i;
    return strncasecmp("Stop", name, NODE_NAME_LIMIT) == 0 ? LOGIC_STOP : -1;
}

int32_t ActorConditionIndex(const char* name)
{
    return IndexIn(ACTOR_CONDITION_NAMES, ACTOR_CONDITION_COUNT, name);
}

int32_t PlayerConditionIndex(const char* name)
{
    return IndexIn(PLAYER_CONDITION_NAMES, PLAYER_CONDITION_COUNT, name);
}

int32_t FuzzyConditionIndex(const char* name)
{
    return IndexIn(FUZZY_CONDITION_NAMES, FUZZY_CONDITION_COUNT, name);
}

// A known condition has a position from 0 to 30, so it gives a single bit that can't be mistaken
// for the all-ones answer: CAN_SHOOT is at position 3 and gives 1 << 3 = 8.
uint32_t ActorConditionBit(const char* name)
{
    const int32_t index = ActorConditionIndex(name);
    return index < 0 ? 0xFFFFFFFFu : 1u << index;
}

}  // namespace Vask
