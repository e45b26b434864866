/*
 * Builds the built-in decision graphs from constant tables and shares them, and graphs read from
 * files, by reference count. A table lists transition rows once, and each source node names the
 * rows it holds as text, which BuiltInLogic::InitNodes turns into transitions. LogicManager
 * creates a graph on its first request, adds a holder on each later one and forgets it when
 * Release reports the last holder gone. WriteLogicRef saves a graph as a type number or a file
 * name, and ReadLogicRef gets it back through the global manager, which must exist by then.
 */
#include "AI/brain/LogicManager.h"

#include "AI/framework/Archive.h"
#include "AI/framework/ArchiveRefs.h"
#include "Base/Log.h"
#include "Core/Stream.h"

#include <cstdlib>
#include <initializer_list>

namespace Vask {

// Set by the constructor and cleared by the destructor of LogicManager; it owns nothing. The save
// functions below test it for null before use.
LogicManager* g_LogicManager = nullptr;

namespace {

// One transition of a built-in graph: its target and its four masks.
struct Row {
    // A task type or LOGIC_STOP; AddRows treats the two differently.
    int32_t to;
    // The tables fill these by position: conditions the actor must have, those it must not have,
    // then the same pair for the player. A 0 leaves that test out.
    uint32_t set, clear, playerSet, playerClear;
};

// The rows a source node holds, in order: "1-4,7,9-10" (row numbers from 1).
struct NodeRows {
    // Each node in the list receives the same rows. An initializer_list does not own its elements;
    // they last here because the tables are namespace constants.
    std::initializer_list<int32_t> nodes;
    // The order in the text becomes the evaluation order, so "6-7,3,8" tries row 3 after row 7.
    // Inserting a row in the middle of a graph shifts the numbers used here.
    const char* rows;
};

// These bits belong in the two player columns. Actor and player masks number their bits
// separately, so a bit in the wrong column tests another condition. Names such as
// PLAYER_DECAMOUFLAGE and PLAYER_MOVEMENT are used in the actor columns in spite of their prefix.
constexpr uint32_t IN_FORM = PLAYER_IN_FORM;
constexpr uint32_t DIED = PLAYER_DIED;
constexpr uint32_t AT_VEHICLE = PLAYER_AT_VEHICLE;
constexpr uint32_t EASY_LEVEL = PLAYER_EASY_LEVEL;

// The soldier's graph.
const Row GRAPH_1[] = {
    /* 1 */ {TASK_SMART_FIGHT, SEE_ENEMY | CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION, MISSED_ENEMY, 0,
             IN_FORM | DIED},
    /* 2 */ {TASK_FIND_PLAYER, MISSED_ENEMY, SEE_ENEMY | KNOW_ENEMY_POSITION, 0, IN_FORM | DIED},
    /* 3 */ {TASK_SMART_FIGHT, CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION,
             PLAYER_ISNT_INTERESTING | CAN_CALL_ALERT, 0, IN_FORM | DIED},
    /* 4 */ {TASK_FOLLOW_PLAYER, CAN_SHOOT | KNOW_ENEMY_POSITION,
             ON_SHOOT_DISTANCE | PLAYER_ISNT_INTERESTING | CAN_CALL_ALERT, 0, IN_FORM | DIED},
    /* 5 */ {TASK_FOLLOW_PLAYER, CAN_SHOOT | KNOW_ENEMY_POSITION, ON_SHOOT_DISTANCE | AT_FIRE_POINT, 0, IN_FORM | DIED},
    /* 6 */ {TASK_FOLLOW_PLAYER, CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION,
             SEE_ENEMY | MISSED_ENEMY | STRANGE_SOUND | AT_FIRE_POINT, 0, IN_FORM | DIED},
    /* 7 */ {TASK_SMART_FIGHT, SEE_ENEMY | CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE,
             MISSED_ENEMY, IN_FORM, DIED},
    /* 8 */ {TASK_FIND_PLAYER, MISSED_ENEMY | PLAYER_DECAMOUFLAGE, SEE_ENEMY | KNOW_ENEMY_POSITION, IN_FORM, DIED},
    /* 9 */ {TASK_SMART_FIGHT, CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE,
             PLAYER_ISNT_INTERESTING | CAN_CALL_ALERT, IN_FORM, DIED},
    /* 10 */ {TASK_FOLLOW_PLAYER, CAN_SHOOT | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE,
              ON_SHOOT_DISTANCE | PLAYER_ISNT_INTERESTING | CAN_CALL_ALERT, IN_FORM, DIED},
    /* 11 */ {TASK_FOLLOW_PLAYER, CAN_SHOOT | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE,
              ON_SHOOT_DISTANCE | AT_FIRE_POINT, IN_FORM, DIED},
    /* 12 */ {TASK_FOLLOW_PLAYER, CAN_SHOOT | ON_SHOOT_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE,
              SEE_ENEMY | MISSED_ENEMY | STRANGE_SOUND | AT_FIRE_POINT, IN_FORM, DIED},
    /* 13 */ {TASK_SHOW_STOP_MOVE,
              SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | MUST_BLOCK_PATH,
              SEE_BODY | PLAYER_DECAMOUFLAGE | HAS_UNINVESTIGATED_BODY, IN_FORM, DIED},
    /* 14 */ {TASK_INVESTIGATE_BODY, SEE_BODY, KNOW_ENEMY_POSITION | DANGEROUS_SOUND | DYNAMIC_ALERT | BODY_IS_DANGEROUS,
              0, 0},
    /* 15 */ {TASK_INVESTIGATE_BODY, SEE_BODY | KNOW_ENEMY_POSITION,
              PLAYER_DECAMOUFLAGE | DANGEROUS_SOUND | DYNAMIC_ALERT | BODY_IS_DANGEROUS, 0, DIED},
    /* 16 */ {TASK_INVESTIGATE_BODY, SEE_BODY | KNOW_ENEMY_POSITION,
              PLAYER_DECAMOUFLAGE | DANGEROUS_SOUND | DYNAMIC_ALERT | BODY_IS_DANGEROUS, 0, 0},
    /* 17 */ {TASK_INVESTIGATE_BODY, HAS_UNINVESTIGATED_BODY,
              KNOW_ENEMY_POSITION | DANGEROUS_SOUND | DYNAMIC_ALERT | BODY_IS_DANGEROUS, 0, 0},
    /* 18 */ {TASK_INVESTIGATE_BODY, KNOW_ENEMY_POSITION | HAS_UNINVESTIGATED_BODY,
              PLAYER_DECAMOUFLAGE | DANGEROUS_SOUND | DYNAMIC_ALERT | BODY_IS_DANGEROUS, 0, 0},
    /* 19 */ {TASK_FIND_PLAYER, SEE_BODY | CAN_SHOOT | BODY_IS_DANGEROUS,
              KNOW_ENEMY_POSITION | DANGEROUS_SOUND | DYNAMIC_ALERT | ATTENTION_RELAXED, 0, 0},
    /* 20 */ {TASK_FIND_PLAYER, SEE_BODY | CAN_SHOOT | KNOW_ENEMY_POSITION | BODY_IS_DANGEROUS,
              PLAYER_DECAMOUFLAGE | DANGEROUS_SOUND | DYNAMIC_ALERT | CAN_CALL_ALERT | ATTENTION_RELAXED, 0, DIED},
    /* 21 */ {TASK_PROTECTIVE_MANOEUVRE, SEE_BODY | CAN_SHOOT | BODY_IS_DANGEROUS | ATTENTION_RELAXED,
              KNOW_ENEMY_POSITION | DANGEROUS_SOUND | DYNAMIC_ALERT, 0, 0},
    /* 22 */ {TASK_PROTECTIVE_MANOEUVRE, SEE_BODY | CAN_SHOOT | KNOW_ENEMY_POSITION | BODY_IS_DANGEROUS | ATTENTION_RELAXED,
              PLAYER_DECAMOUFLAGE | DANGEROUS_SOUND | DYNAMIC_ALERT | CAN_CALL_ALERT, 0, DIED},
    /* 23 */ {TASK_LOOK_AROUND, STRANGE_SOUND, SEE_ENEMY, 0, DIED},
    /* 24 */ {TASK_INVESTIGATE_POINT, SEE_SOMETHING_STRANGE,
              SEE_ENEMY | STRANGE_SOUND | KNOW_ENEMY_POSITION | DANGEROUS_PLACE | DYNAMIC_ALERT | HAS_UNINVESTIGATED_BODY,
              0, DIED},
    /* 25 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_MOVEMENT,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE, 0,
              IN_FORM | DIED | AT_VEHICLE},
    /* 26 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_MOVEMENT,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SOUND_SOURCE_RAYTRACED |
                  SEE_SOUND_SOURCE,
              IN_FORM, DIED | AT_VEHICLE},
    /* 27 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_DECAMOUFLAGE | PLAYER_MOVEMENT,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE, IN_FORM, DIED | AT_VEHICLE},
    /* 28 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SEE_SOUND_SOURCE, 0, IN_FORM | DIED | AT_VEHICLE},
    /* 29 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SEE_SOUND_SOURCE, IN_FORM,
              DIED | AT_VEHICLE},
    /* 30 */ {TASK_LOOK_AROUND, MISSED_ENEMY | STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT | MISSED_INFO,
              SEE_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SEE_SOUND_SOURCE, IN_FORM,
              DIED | AT_VEHICLE | EASY_LEVEL},
    /* 31 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_MOVEMENT,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE | AT_INDOOR, AT_VEHICLE,
              IN_FORM | DIED},
    /* 32 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_MOVEMENT,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SOUND_SOURCE_RAYTRACED |
                  SEE_SOUND_SOURCE | AT_INDOOR,
              IN_FORM | AT_VEHICLE, DIED},
    /* 33 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_DECAMOUFLAGE | PLAYER_MOVEMENT,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE, IN_FORM | AT_VEHICLE, DIED},
    /* 34 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SEE_SOUND_SOURCE | AT_INDOOR, AT_VEHICLE, IN_FORM | DIED},
    /* 35 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SEE_SOUND_SOURCE | AT_INDOOR,
              IN_FORM | AT_VEHICLE, DIED},
    /* 36 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE | PLAYER_MOVEMENT |
                  SOUND_ISNT_INTERESTING,
              0, IN_FORM | DIED},
    /* 37 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND,
              SEE_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE |
                  PLAYER_MOVEMENT | SOUND_ISNT_INTERESTING,
              IN_FORM, DIED},
    /* 38 */ {TASK_INVESTIGATE_POINT, STRANGE_SOUND | PLAYER_DECAMOUFLAGE,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE |
                  PLAYER_MOVEMENT | SOUND_ISNT_INTERESTING,
              IN_FORM, DIED},
    /* 39 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_ISNT_INTERESTING,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE | PLAYER_MOVEMENT, 0,
              IN_FORM | DIED},
    /* 40 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_ISNT_INTERESTING,
              SEE_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE |
                  PLAYER_MOVEMENT,
              IN_FORM, DIED},
    /* 41 */ {TASK_LOOK_AROUND, STRANGE_SOUND | PLAYER_DECAMOUFLAGE | SOUND_ISNT_INTERESTING,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | SOUND_SOURCE_RAYTRACED | SEE_SOUND_SOURCE |
                  PLAYER_MOVEMENT,
              IN_FORM, DIED},
    /* 42 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED,
              SEE_ENEMY | KNOW_ENEMY_POSITION | SEE_SOUND_SOURCE | PLAYER_MOVEMENT, 0, IN_FORM | DIED},
    /* 43 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED,
              SEE_ENEMY | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | SEE_SOUND_SOURCE | PLAYER_MOVEMENT, IN_FORM, DIED},
    /* 44 */ {TASK_INVESTIGATE_COMBAT, DANGEROUS_SOUND, DYNAMIC_ALERT | CAN_CALL_ALERT | SOUND_ISNT_INTERESTING, 0, 0},
    /* 45 */ {TASK_INVESTIGATE_COMBAT, MISSED_ENEMY | DANGEROUS_PLACE,
              DYNAMIC_ALERT | CAN_CALL_ALERT | SOUND_ISNT_INTERESTING, 0, DIED},
    /* 46 */ {TASK_LOOK_AROUND, MISSED_ENEMY | DANGEROUS_PLACE, DYNAMIC_ALERT | CAN_CALL_ALERT | SOUND_ISNT_INTERESTING,
              0, DIED},
    /* 47 */ {TASK_LOOK_AROUND, DANGEROUS_SOUND | SOUND_ISNT_INTERESTING, DYNAMIC_ALERT | CAN_CALL_ALERT, 0, 0},
    /* 48 */ {TASK_LOOK_AROUND, MISSED_ENEMY | DANGEROUS_PLACE | SOUND_ISNT_INTERESTING, DYNAMIC_ALERT | CAN_CALL_ALERT,
              0, DIED},
    /* 49 */ {TASK_INVESTIGATE_COMBAT, DANGEROUS_SOUND, 0, 0, 0},
    /* 50 */ {LOGIC_STOP, SEE_BODY | BODY_IS_DANGEROUS, SEE_ENEMY | KNOW_ENEMY_POSITION, 0, DIED},
    /* 51 */ {TASK_PROTECTIVE_MANOEUVRE, DYNAMIC_ALERT, 0, 0, 0},
    /* 52 */ {TASK_PROTECTIVE_MANOEUVRE, DANGEROUS_PLACE, MISSED_ENEMY | KNOW_ENEMY_POSITION | DYNAMIC_ALERT, 0, 0},
    /* 53 */ {TASK_PROTECTIVE_MANOEUVRE, MISSED_ENEMY | DANGEROUS_PLACE,
              ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | DYNAMIC_ALERT, 0, 0},
    /* 54 */ {TASK_PROTECTIVE_MANOEUVRE, SEE_BODY | BODY_IS_DANGEROUS,
              SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | DYNAMIC_ALERT, 0, 0},
    /* 55 */ {TASK_CALL_ALERT, SEE_ENEMY | CAN_CALL_ALERT, ON_DESTRUCTIVE_DISTANCE | DYNAMIC_ALERT, 0, IN_FORM},
    /* 56 */ {TASK_CALL_ALERT, SEE_ENEMY | CAN_CALL_ALERT, ON_DESTRUCTIVE_DISTANCE | PLAYER_DECAMOUFLAGE | DYNAMIC_ALERT,
              IN_FORM, 0},
    /* 57 */ {TASK_CALL_ALERT, CAN_CALL_ALERT, KNOW_ENEMY_POSITION | DYNAMIC_ALERT, 0, 0},
    /* 58 */ {TASK_CALL_ALERT, KNOW_ENEMY_POSITION | CAN_CALL_ALERT, SEE_ENEMY | DYNAMIC_ALERT, 0, 0},
    /* 59 */ {LOGIC_STOP, SEE_ENEMY, PLAYER_DECAMOUFLAGE, IN_FORM, DIED},
};

// The row numbers refer to GRAPH_1. TASK_SMART_FIGHT, for example, tries rows 5 and 6, which need
// IN_FORM off, then 11 and 12, which need it on, and at last row 51 for a dynamic alert. The list
// of TASK_FIND_PLAYER leaves out rows 2, 8, 19 and 20, because they lead to that same task and
// AddTransition refuses such a transition. A task without an entry, such as
// TASK_PROTECTIVE_MANOEUVRE, gets no transitions, so NextNode answers with the task itself.
const NodeRows GRAPH_1_NODES[] = {
    {{TASK_IDLE, TASK_PATROL}, "1-4,7-10,13-15,17-22,24-48,51-58"},
    {{TASK_FOLLOW_PLAYER}, "1,7,28-29,34-35,42-43,51"},
    {{TASK_FIND_PLAYER}, "1,3-4,7,9-10,14-15,17-18,21-22,24-48,51-54"},
    {{TASK_LOOK_AROUND}, "1,3-4,7,9-10,13-14,16,24,49,51-59"},
    {{TASK_INVESTIGATE_POINT}, "1,3-4,7,9-10,13-15,17-22,49,51-58"},
    {{TASK_INVESTIGATE_BODY}, "1,3-4,7,9-10,25-49,51-54"},
    {{TASK_INVESTIGATE_COMBAT}, "1,3-4,7,9-10,25-43,46-48,50-54"},
    {{TASK_SCRIPT_DEFAULT}, "1-4,7-10,13-15,17-22,24-48,51,55-58"},
    {{TASK_DYNAMIC_OBSTACLE}, "1,7"},
    {{TASK_CALL_ALERT}, "1,7,51-54"},
    {{TASK_MOVE_PATH, TASK_FOLLOW_ACTOR}, "1-4,7-10,14-15,17-22,24-48,51-58"},
    {{TASK_SHOW_STOP_MOVE}, "1-4,7-10,51-58"},
    {{TASK_SMART_FIGHT}, "5-6,11-12,51"},
    {{TASK_GUARD_POINT}, "13,23"},
    {{TASK_GO_ASIDE, TASK_PANIC}, "51-54"},
    {{TASK_SCRIPT_NEUTRAL}, "51"},
};

// The civilian's graph.
const Row GRAPH_2[] = {
    /* 1 */ {TASK_PROTECTIVE_MANOEUVRE, DYNAMIC_ALERT, 0, 0, 0},
    /* 2 */ {TASK_PANIC, DANGEROUS_SOUND, DYNAMIC_ALERT, 0, 0},
    /* 3 */ {TASK_PANIC, DANGEROUS_PLACE, DYNAMIC_ALERT, 0, 0},
    /* 4 */ {TASK_PANIC, SEE_BODY | BODY_IS_DANGEROUS, DYNAMIC_ALERT, 0, 0},
    /* 5 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED,
             DANGEROUS_PLACE | DANGEROUS_SOUND | DYNAMIC_ALERT | SEE_SOUND_SOURCE | PLAYER_MOVEMENT |
                 SOUND_ISNT_INTERESTING,
             0, 0},
    /* 6 */ {TASK_LOOK_AROUND, STRANGE_SOUND | SOUND_SOURCE_RAYTRACED | PLAYER_MOVEMENT | ATTENTION_RELAXED,
             SEE_ENEMY | MISSED_ENEMY | KNOW_ENEMY_POSITION | DANGEROUS_PLACE | DANGEROUS_SOUND | DYNAMIC_ALERT |
                 SEE_SOUND_SOURCE | SOUND_ISNT_INTERESTING,
             0, 0},
};

// Rows 2 to 6 need DYNAMIC_ALERT off and row 1 needs it on, so row 1 never competes with the
// others. Rows 5 and 6 lead to TASK_LOOK_AROUND and are therefore missing from that task's own
// list. TASK_GO_ASIDE and TASK_PANIC react to the alert alone.
const NodeRows GRAPH_2_NODES[] = {
    {{TASK_IDLE, TASK_PATROL, TASK_SCRIPT_DEFAULT}, "1-6"},
    {{TASK_LOOK_AROUND}, "1-4"},
    {{TASK_GO_ASIDE, TASK_PANIC}, "1"},
};

// Rows 4 to 7 lead to a fight and come in pairs by the player's form: 4 and 7 need IN_FORM off, 5
// and 6 need it on together with PLAYER_DECAMOUFLAGE. Rows 4 and 5 also ask for AT_INDOOR and
// IN_PLAYERS_ROOM, which 6 and 7 leave open. All four need DYNAMIC_ALERT off, so they cannot match
// at the same time as row 3.
const Row GRAPH_3[] = {
    /* 1 */ {TASK_LOOK_AROUND, STRANGE_SOUND, SEE_ENEMY | SEE_SOUND_SOURCE, 0, 0},
    /* 2 */ {TASK_LOOK_AROUND, DANGEROUS_SOUND, SEE_ENEMY | SEE_SOUND_SOURCE, 0, 0},
    /* 3 */ {TASK_PROTECTIVE_MANOEUVRE, DYNAMIC_ALERT, 0, 0, 0},
    /* 4 */ {TASK_SMART_FIGHT, SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION | AT_INDOOR | IN_PLAYERS_ROOM,
             MISSED_ENEMY | DYNAMIC_ALERT, 0, IN_FORM | DIED},
    /* 5 */ {TASK_SMART_FIGHT,
             SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | AT_INDOOR |
                 IN_PLAYERS_ROOM,
             MISSED_ENEMY | DYNAMIC_ALERT, IN_FORM, DIED},
    /* 6 */ {TASK_SMART_FIGHT,
             SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE, DYNAMIC_ALERT,
             IN_FORM, DIED},
    /* 7 */ {TASK_SMART_FIGHT, SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION, DYNAMIC_ALERT, 0,
             IN_FORM | DIED},
    /* 8 */ {LOGIC_STOP, SEE_ENEMY, 0, 0, 0},
};

// TASK_GUARD_POINT stops at row 5 and so fights only on the indoor rows. In the list of
// TASK_LOOK_AROUND row 8 has to stay last: it asks for nothing but SEE_ENEMY, and placed earlier
// it would stop the task before rows 6 and 7 could start a fight.
const NodeRows GRAPH_3_NODES[] = {
    {{TASK_GUARD_POINT}, "1-5"},
    {{TASK_IDLE, TASK_PATROL, TASK_SCRIPT_DEFAULT}, "1-7"},
    {{TASK_LOOK_AROUND}, "6-7,3,8"},
};

// Rows 6 to 13 split on CAN_SHOOT: with it the task is TASK_SMART_FIGHT, without it
// TASK_PROTECTIVE_MANOEUVRE. Rows 6 to 9 need AT_INDOOR and IN_PLAYERS_ROOM, rows 10 to 13 need
// AT_INDOOR off. Row 15 has empty actor masks, so the player's DIED bit alone decides it.
const Row GRAPH_4[] = {
    /* 1 */ {TASK_LOOK_AROUND, STRANGE_SOUND, SEE_ENEMY | SEE_SOUND_SOURCE, 0, 0},
    /* 2 */ {TASK_LOOK_AROUND, DANGEROUS_SOUND, SEE_ENEMY | SEE_SOUND_SOURCE, 0, 0},
    /* 3 */ {TASK_PROTECTIVE_MANOEUVRE, DYNAMIC_ALERT, 0, 0, 0},
    /* 4 */ {TASK_PROTECTIVE_MANOEUVRE, DANGEROUS_SOUND, 0, 0, 0},
    /* 5 */ {TASK_PROTECTIVE_MANOEUVRE, DANGEROUS_PLACE, 0, 0, 0},
    /* 6 */ {TASK_SMART_FIGHT, SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION | AT_INDOOR | IN_PLAYERS_ROOM,
             MISSED_ENEMY | DYNAMIC_ALERT, 0, IN_FORM | DIED},
    /* 7 */ {TASK_SMART_FIGHT,
             SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | AT_INDOOR |
                 IN_PLAYERS_ROOM,
             MISSED_ENEMY | DYNAMIC_ALERT, IN_FORM, DIED},
    /* 8 */ {TASK_PROTECTIVE_MANOEUVRE, SEE_ENEMY | AT_INDOOR | IN_PLAYERS_ROOM, MISSED_ENEMY | CAN_SHOOT | DYNAMIC_ALERT,
             0, IN_FORM | DIED},
    /* 9 */ {TASK_PROTECTIVE_MANOEUVRE,
             SEE_ENEMY | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE | AT_INDOOR | IN_PLAYERS_ROOM,
             MISSED_ENEMY | CAN_SHOOT | DYNAMIC_ALERT, IN_FORM, DIED},
    /* 10 */ {TASK_SMART_FIGHT, SEE_ENEMY | CAN_SHOOT | KNOW_ENEMY_POSITION, DYNAMIC_ALERT | AT_INDOOR, 0,
              IN_FORM | DIED},
    /* 11 */ {TASK_SMART_FIGHT,
              SEE_ENEMY | CAN_SHOOT | ON_DESTRUCTIVE_DISTANCE | KNOW_ENEMY_POSITION | PLAYER_DECAMOUFLAGE,
              DYNAMIC_ALERT | AT_INDOOR, IN_FORM, DIED},
    /* 12 */ {TASK_PROTECTIVE_MANOEUVRE, SEE_ENEMY | ON_DESTRUCTIVE_DISTANCE, CAN_SHOOT | DYNAMIC_ALERT | AT_INDOOR, 0,
              IN_FORM | DIED},
    /* 13 */ {TASK_PROTECTIVE_MANOEUVRE, SEE_ENEMY | ON_DESTRUCTIVE_DISTANCE | PLAYER_DECAMOUFLAGE,
              CAN_SHOOT | DYNAMIC_ALERT | AT_INDOOR, IN_FORM, DIED},
    /* 14 */ {LOGIC_STOP, SEE_ENEMY, 0, 0, 0},
    /* 15 */ {LOGIC_STOP, 0, 0, DIED, 0},
};

// Rows 14 and 15 are stops and are listed just for the tasks they should end. TASK_SMART_FIGHT and
// TASK_FOLLOW_PLAYER hold row 15 alone, so this graph leaves them only once the player has DIED.
const NodeRows GRAPH_4_NODES[] = {
    {{TASK_GUARD_POINT, TASK_IDLE, TASK_PATROL, TASK_SCRIPT_DEFAULT}, "1-13"},
    {{TASK_LOOK_AROUND}, "3,14"},
    {{TASK_SMART_FIGHT, TASK_FOLLOW_PLAYER}, "15"},
};

// Borrowed pointers into the constant arrays above with their lengths, so that graphs of different
// sizes fit in one array.
struct GraphTable {
    const Row* rows;
    int32_t rowCount;
    const NodeRows* nodes;
    int32_t nodeCount;
};

// The lengths are deduced from the array types, so an added row is counted without further edits.
// For GRAPH_2 this gives a rowCount of 6 and a nodeCount of 3.
template <size_t R, size_t N>
constexpr GraphTable Table(const Row (&rows)[R], const NodeRows (&nodes)[N])
{
    return {rows, static_cast<int32_t>(R), nodes, static_cast<int32_t>(N)};
}

// The entry for type t stands at index t - 1. The type number is also what WriteLogicRef stores,
// so reordering the entries would make existing saves load a different graph.
const GraphTable BUILT_IN_TABLES[LOGIC_BUILT_IN_TYPES] = {
    Table(GRAPH_1, GRAPH_1_NODES),
    Table(GRAPH_2, GRAPH_2_NODES),
    Table(GRAPH_3, GRAPH_3_NODES),
    Table(GRAPH_4, GRAPH_4_NODES),
};

// A built-in graph: the nodes, then the transitions of its table.
class BuiltInLogic final : public LogicFSM {
public:
    // The type must lie in 1 to LOGIC_BUILT_IN_TYPES, which CreateBuiltInLogic checks. The graph
    // has no nodes until InitNodes is called.
    explicit BuiltInLogic(int32_t type) : m_iType(type) {}

    bool InitNodes() override
    {
        // The base version makes the nodes and has to come first, since AddTransition finds its
        // source and target among them.
        LogicFSM::InitNodes();
        const GraphTable& table = BUILT_IN_TABLES[m_iType - 1];
        for (int32_t n = 0; n < table.nodeCount; ++n) {
            const NodeRows& entry = table.nodes[n];
            for (int32_t node : entry.nodes)
                AddRows(table, node, entry.rows);
        }
        return true;
    }

private:
    // For "1-4,7" strtol reads 1 and stops at the dash, a second call reads 4, and rows 1 to 4 are
    // added. The comma is skipped, 7 is read with first and last equal, and the terminator ends
    // the loop. The text may hold only row numbers, dashes and commas, as p moves forward over
    // nothing else.
    void AddRows(const GraphTable& table, int32_t node, const char* rows)
    {
        const char* p = rows;
        while (*p) {
            char* end = nullptr;
            const long first = std::strtol(p, &end, 10);
            long last = first;
            if (*end == '-')
                last = std::strtol(end + 1, &end, 10);
            // Row numbers start at 1, hence the r - 1 below. A number outside the table adds
            // nothing, and a range running past the end stops at the last row.
            for (long r = first; r <= last && r >= 1 && r <= table.rowCount; ++r) {
                const Row& row = table.rows[r - 1];
                // Stop has no node, so the index form of AddTransition would refuse it;
                // AddStopTransition passes the null target instead.
                if (row.to == LOGIC_STOP)
                    AddStopTransition(node, row.set, row.clear, row.playerSet, row.playerClear);
                else
                    AddTransition(node, row.to, row.set, row.clear, row.playerSet, row.playerClear);
            }
            p = *end == ',' ? end + 1 : end;
        }
    }

    int32_t m_iType;
};

}  // namespace

// The graph comes back without nodes and with a count of 0. The caller has to run InitNodes and
// see to the holders; a type out of range gives null.
LogicFSM* CreateBuiltInLogic(int32_t type)
{
    return type >= 1 && type <= LOGIC_BUILT_IN_TYPES ? new BuiltInLogic(type) : nullptr;
}

LogicFSM* CreateLogic(int32_t type)
{
    LogicFSM* logic = CreateBuiltInLogic(type);
    // For an unknown type the graph is left without nodes, so NextNode answers each node with
    // itself until InitNodes is called. Graphs made here are not entered in the manager's tables,
    // and FindName cannot name them for a save.
    if (!logic)
        return new LogicFSM;
    logic->InitNodes();
    return logic;
}

LogicManager::LogicManager()
{
    // The manager created last becomes the global one.
    g_LogicManager = this;
}

LogicManager::~LogicManager()
{
    // Each graph is released until it reports -1, whoever still holds it: a count of 3 gives 2,
    // then 1, then -1. Pointers handed out earlier must not be used after this.
    for (LogicFSM*& logic : m_apBuiltIn)
        while (logic && logic->Release() != -1) {
        }
    for (auto& [name, logic] : m_mFiles)
        while (logic->Release() != -1) {
        }
    m_mFiles.clear();
    // Another manager may have taken the global place meanwhile, and its pointer has to stay.
    if (g_LogicManager == this)
        g_LogicManager = nullptr;
}

LogicFSM* LogicManager::GetLogic(const std::string& file)
{
    // The key is the name exactly as passed, before Load resolves it, so two spellings of one path
    // give two graphs. Each successful call adds one holder, to be given back through Release.
    if (auto found = m_mFiles.find(file); found != m_mFiles.end()) {
        found->second->AddRef();
        return found->second;
    }
    auto* logic = new LogicFSM;
    // Needed before Load, because the readers attach transitions to existing nodes and
    // AddTransition fails without them.
    logic->InitNodes();
    if (!logic->Load(file)) {
        // The message belongs to the graph, so it has to be logged before the graph is released.
        LogMessage("WARNING: %s", logic->GetLastError().c_str());
        // The count is still 0 here, so this single release takes it to -1 and deletes the graph.
        logic->Release();
        return nullptr;
    }
    LogMessage("Loaded logic: %s", file.c_str());
    // The one holder is the caller. The map takes no count of its own, which lets the caller's
    // Release free the graph.
    logic->m_iRefCount = 1;
    m_mFiles.emplace(file, logic);
    return logic;
}

LogicFSM* LogicManager::GetBuiltIn(int32_t type)
{
    if (type < 1 || type > LOGIC_BUILT_IN_TYPES)
        return nullptr;
    // A reference to the slot, so a graph created below is stored for the next request. The slot
    // is the type itself, while BUILT_IN_TABLES is indexed by type - 1.
    LogicFSM*& logic = m_apBuiltIn[type];
    if (!logic) {
        logic = CreateBuiltInLogic(type);
        logic->InitNodes();
    }
    // A new graph starts at 0 and reaches 1 here; one already in use gains a further holder.
    logic->AddRef();
    return logic;
}

// Looks the graph up by pointer, so that the table entry goes together with the last holder. A
// null pointer or a graph found in neither table is left alone.
void LogicManager::Release(LogicFSM* logic)
{
    if (!logic)
        return;
    for (int32_t type = 1; type <= LOGIC_BUILT_IN_TYPES; ++type) {
        if (m_apBuiltIn[type] == logic) {
            if (logic->Release() == -1)
                m_apBuiltIn[type] = nullptr;
            return;
        }
    }
    for (auto it = m_mFiles.begin(); it != m_mFiles.end();) {
        // The comparison comes first, so that other graphs never lose a holder. erase returns the
        // next iterator, since the erased one is no longer valid.
        if (it->second == logic && logic->Release() == -1)
            it = m_mFiles.erase(it);
        else
            ++it;
    }
}

bool LogicManager::FindName(const LogicFSM* logic, LogicReference& out) const
{
    for (int32_t type = 0; type <= LOGIC_BUILT_IN_TYPES; ++type) {
        // The test for an empty slot keeps a null logic from being taken for a built-in graph that
        // has not been created yet.
        if (m_apBuiltIn[type] && m_apBuiltIn[type] == logic) {
            out.type = type;
            out.isFile = false;
            return true;
        }
    }
    for (const auto& [name, held] : m_mFiles) {
        if (held == logic) {
            out.isFile = true;
            // The name is the key given to GetLogic, so a load asks for the file under the same
            // spelling.
            out.name = name.c_str();
            return true;
        }
    }
    return false;
}

// ---- the graphs in saves -------------------------------------------------------

namespace {

// Both values are written into saves and must keep their numbers.
constexpr uint8_t LOGIC_KIND_BUILT_IN = 0;
constexpr uint8_t LOGIC_KIND_FILE = 1;

// Carries the result out of the reading callback, which captures nothing and gets only a void
// pointer. The error points to a string literal, so nobody has to free it. A logic set here
// already has a holder counted for it.
struct LogicPlace {
    LogicFSM* logic = nullptr;
    const char* error = nullptr;
};

}  // namespace

void WriteLogicRef(Archive& archive, const LogicFSM* logic)
{
    LogicReference name;
    // No graph at all is valid and is written as absent. A graph the manager cannot name could not
    // be found again on loading, so it sets an error and nothing is written.
    if (logic && (!g_LogicManager || !g_LogicManager->FindName(logic, name))) {
        archive.SetErrorIfNone("Can't save logic data");
        return;
    }
    archive.WriteMarked('l', 4, logic ? &name : nullptr, [](StreamWriter& w, const void* value, AIManager*) {
        // The first byte says whether a graph follows, the second gives its kind, then comes the
        // type or the name. Built-in graph 2 is stored as 1, 0, 2; no graph is a single 0.
        if (!w.WriteInt8(value ? 1 : 0))
            return false;
        if (!value)
            return true;
        const auto& ref = *static_cast<const LogicReference*>(value);
        if (!ref.isFile)
            return w.WriteInt8(static_cast<int8_t>(LOGIC_KIND_BUILT_IN)) && w.WriteInt8(static_cast<int8_t>(ref.type));
        return w.WriteInt8(static_cast<int8_t>(LOGIC_KIND_FILE)) && w.WriteString(ref.name.c_str());
    });
}

void ReadLogicRef(Archive& archive, LogicFSM** place)
{
    LogicPlace ref;
    // Reads in the order in which WriteLogicRef writes; a change to one side needs the same change
    // on the other.
    archive.ReadMarked('l', 4, &ref, [](StreamReader& r, void* value, AIManager*) {
        auto& at = *static_cast<LogicPlace*>(value);
        int8_t present = 0;
        if (!r.ReadInt8(present))
            return false;
        // An absent graph is a success with logic left null, so the caller's pointer ends up null
        // without an error.
        if (present == 0)
            return true;
        int8_t kind = 0;
        if (!r.ReadInt8(kind))
            return false;
        if (kind == LOGIC_KIND_BUILT_IN) {
            int8_t type = 0;
            if (!r.ReadInt8(type))
                return false;
            // GetBuiltIn checks the range, so a bad type byte yields null and is reported below as
            // "Can't create logic".
            at.logic = g_LogicManager ? g_LogicManager->GetBuiltIn(type) : nullptr;
        } else if (kind == LOGIC_KIND_FILE) {
            String name;
            if (!ReadSavedRefName(r, name))
                return false;
            // This loads the file if no one holds the graph yet. An empty name is not tried and
            // counts as a failure.
            at.logic = g_LogicManager && !name.IsEmpty() ? g_LogicManager->GetLogic(name.c_str()) : nullptr;
        } else {
            at.error = "Can't find logic";
            return false;
        }
        if (!at.logic) {
            at.error = "Can't create logic";
            return false;
        }
        return true;
    });
    // The graph held before goes; a failed reference leaves none.
    if (*place && g_LogicManager)
        g_LogicManager->Release(*place);
    *place = nullptr;
    // A failed archive must not leave a counted holder behind. If the graph had been obtained
    // before the failure, it is given back here and the place stays null.
    if (archive.IsFailed()) {
        if (ref.error)
            archive.SetError(ref.error);
        if (ref.logic && g_LogicManager)
            g_LogicManager->Release(ref.logic);
        return;
    }
    *place = ref.logic;
}

}  // namespace Vask
