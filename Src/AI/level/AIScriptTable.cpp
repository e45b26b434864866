// The level scripts' table "AI": the manager-wide functions that a level's
// AI manager registers while the level lives, their constants, and the
// global helpers (random numbers, conversions, distances, assert).
#include "AI/framework/AIActor.h"
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/perception/AIPlayer.h"
#include "AI/framework/AIScript.h"
#include "AI/tasks/AIScriptArgs.h"
#include "AI/level/AIScriptModuleParts.h"
#include "AI/level/AIScriptTableParts.h"
#include "AI/framework/AITimer.h"
#include "AI/framework/AnchorManager.h"
#include "AI/framework/Angle.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/NavigateService.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/brain/Task.h"
#include "AI/framework/ZoneManager.h"
#include "Core/BoundingBox.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Math.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/entity/BaseEntity.h"
#include "Game/level/ItemTemplateFamilies.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>
#include <strings.h>

namespace Vask {

namespace {

// Size of the selection buffer and also the limit given to CollectBrains; the two have to stay
// equal, or a selection could write past the buffer.
constexpr int32_t MAX_SELECTED_NPCS = 1000;
// One set of flags for both AI.CheckPoint and AI.IsSimpleWay, so that a point and a way to it are
// judged by the same rules.
constexpr int32_t NAVIGATION_SCRIPT_FLAGS = 61;
// The radius handed to GetRandomPoint when GetRandomYaw asks for an offset.
constexpr float RANDOM_YAW_RADIUS = 40.0f;

// The manager that owns the table's functions now: a manager that goes
// clears the names only while they are its own.
AIManager* g_pScriptManager = nullptr;

// Brains are listed as AIActor, but attention, tasks and mode flags belong to NPCBrain. Other
// kinds of brain, and null, give null and are skipped by the callers.
NPCBrain* AsNPCBrain(AIActor* brain) { return dynamic_cast<NPCBrain*>(brain); }


// Valid groups run from 0 to AI_ALERT_GROUPS - 1. -1 is not a group, so functions that take it as
// "any" must handle it before this test.
bool IsAlertGroup(int32_t group) { return group >= 0 && group < AI_ALERT_GROUPS; }

// A group outside 0 to 254 (other than the "any" -1 where the function
// takes it) is refused with a line in the log.
bool CheckGroup(const char* function, int32_t group)
{
    if (IsAlertGroup(group))
        return true;
    LogMessage("Script input error: %s: alert group %d is not in 0..254", function, group);
    return false;
}

// The NPCs a pair (kind, value) names; at most MAX_SELECTED_NPCS.
int32_t SelectTargetNPCs(AIManager* manager, int32_t kind, const char* value, AIActor** out)
{
    // Each kind reads the text in its own way: not at all, as a number, as a four-character id or
    // as a form name. An unknown kind selects nobody. Each case leaves out disabled NPCs.
    switch (kind) {
    case AI_TARGET_ALL:
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, -1, 0xFFFFFFFFu, 0, -1);
    case AI_TARGET_ALERT_GROUP: {
        // atoi gives 0 for a text that does not start with a number, and 0 is a real group: "7"
        // selects group 7, "abc" selects group 0.
        const int32_t group = std::atoi(value);
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, group, 0xFFFFFFFFu, 0, -1);
    }
    case AI_TARGET_UID: {
        const uint32_t uid = MakeFourCC(value);
        // An id of 0 is what the other cases pass when they do not filter by id. A text without an
        // id must therefore stop here, or it would select everybody.
        if (uid == 0)
            return 0;
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, -1, 0xFFFFFFFFu, uid, -1);
    }
    case AI_TARGET_FORM: {
        const int32_t form = FindFormIndex(manager, value);
        // The form index counts together with AI_COLLECT_FORM; the other cases pass -1 without
        // that flag. The index is passed on as FindFormIndex gave it, -1 for an unknown name
        // included.
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED | AI_COLLECT_FORM, -1, -1,
                                      0xFFFFFFFFu, 0, form);
    }
    default:
        return 0;
    }
}

AIActor** SelectionBuffer()
{
    // One buffer for every selection in this file: the next one overwrites it. A caller has to
    // finish its loop before anything selects again, and must not keep the pointer for later.
    static AIActor* s_apSelected[MAX_SELECTED_NPCS];
    return s_apSelected;
}

// ---- alerts --------------------------------------------------------------

void SetGlobalAlert(AIManager* manager, bool alert)
{
    // The event carries the state in both of its arguments.
    const intptr_t on = alert ? 1 : 0;
    manager->HandleEvent(AI_EVENT_GLOBAL_ALERT, on, on);
}

bool IsGlobalAlert(AIManager* manager) { return manager->IsGlobalAlert(); }

void SetLocalAlert(AIManager* manager, int32_t group, bool on, ScriptArgCount given, float duration)
{
    // The time counts only when the script gave all three arguments and it is above 0.1; otherwise
    // it becomes 0. So (5, true, 0.05) and (5, true) reach the manager alike, while (5, true, 20)
    // keeps its 20.
    if (given.count != 3 || duration <= 0.1f)
        duration = 0.0f;
    if (CheckGroup("AI.SetLocalAlert", group))
        manager->SetLocalAlert(group, on, duration);
}

bool IsLocalAlert(AIManager* manager, int32_t group)
{
    // -1 asks whether at least one group is on alert and stops at the first one found. It has to
    // be handled before CheckGroup, which would refuse and log it.
    if (group == -1) {
        for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g)
            if (manager->IsLocalAlert(g))
                return true;
        return false;
    }
    return CheckGroup("AI.IsLocalAlert", group) && manager->IsLocalAlert(group);
}

// Built like IsLocalAlert, but asks whether a group is still calling an alert; IsSilence needs
// both to be false for each group.
bool IsGoingAlert(AIManager* manager, int32_t group)
{
    if (group == -1) {
        for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g)
            if (manager->IsGroupCallingAlert(g))
                return true;
        return false;
    }
    return CheckGroup("AI.IsGoingAlert", group) && manager->IsGroupCallingAlert(group);
}

bool CallAlert(AIManager* manager, int32_t group)
{
    // The group is checked first, since IsLocalAlert must not be asked about one out of range. A
    // group already on alert is not called again, and the script sees false.
    if (!CheckGroup("AI.CallAlert", group) || manager->IsLocalAlert(group))
        return false;
    manager->CallAlert(group, 0);
    return true;
}

void DisableAlert(AIManager* manager, bool off) { manager->DisableAlert(off); }

void SetAlertStatus(AIManager* manager, int32_t kind, const char* value, bool on)
{
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, kind, value, selected);
    // One message is filled once and queued for each chosen NPC; the state travels in value as 1
    // or 0 and the position is left at the origin.
    AIMessage message;
    message.position = {0.0f, 0.0f, 0.0f};
    message.value = on ? 1 : 0;
    for (int32_t i = 0; i < count; ++i)
        selected[i]->QueueAIMessage(AI_MESSAGE_ALERT, message);
}

void AddAlertValue(AIManager* manager, int32_t n) { manager->AddStatistic(AI_STAT_ALERTS, n); }

// Counts one change per call, whereas AddAlertValue adds the number the script gives.
void AddFormChangedValue(AIManager* manager) { manager->AddStatistic(AI_STAT_CHANGE_FORM, 1); }

bool IsSilence(AIManager* manager)
{
    // The first pass looks at the groups: one that is on alert or still calling is enough to end
    // the silence.
    for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g)
        if (manager->IsLocalAlert(g) || manager->IsGroupCallingAlert(g))
            return false;
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        AIActor* brain = manager->GetActiveBrain(i);
        const uint32_t flags = brain->GetBrainFlags();
        // The second pass finds a single NPC that breaks the silence without its group: it must
        // have the flag for calling a global alert, be alarmed and have neither bit of 0x3000000
        // set. One condition missing, and the NPC is passed over.
        if ((flags & AI_GAME_FLAG_CALL_GLOBAL_ALERT) && !(flags & 0x3000000u) && brain->IsAlarmed())
            return false;
    }
    return true;
}

// ---- chosen NPCs -----------------------------------------------------------

void SetAttention(AIManager* manager, int32_t kind, const char* value, int32_t attention, bool forced)
{
    // The pattern of the functions in this section: select into the shared buffer, then act on
    // each entry. A selection of nobody gives a count of 0 and the call has no effect.
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, kind, value, selected);
    for (int32_t i = 0; i < count; ++i)
        if (NPCBrain* brain = AsNPCBrain(selected[i]))
            brain->SetAttention(attention, forced ? ATTENTION_REASON_FORCED : ATTENTION_REASON_SCRIPT);
}

void SetActorGameFlag(AIManager* manager, int32_t kind, const char* value, uint32_t mask, bool on)
{
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, kind, value, selected);
    for (int32_t i = 0; i < count; ++i) {
        // The word is read anew for each NPC, so the bits outside the mask keep each NPC's own
        // state. No NPCBrain is needed, as the flags belong to AIActor.
        const uint32_t flags = selected[i]->GetBrainFlags();
        selected[i]->SetBrainFlags(on ? flags | mask : flags & ~mask);
    }
}

void SetDecamouflageLevel(AIManager* manager, int32_t kind, const char* value, int32_t level)
{
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, kind, value, selected);
    for (int32_t i = 0; i < count; ++i)
        if (NPCBrain* brain = AsNPCBrain(selected[i]))
            brain->Decamouflage().SetLevel(level);
}

void StartFinding(AIManager* manager, int32_t kind, const char* value)
{
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, kind, value, selected);
    for (int32_t i = 0; i < count; ++i) {
        NPCBrain* brain = AsNPCBrain(selected[i]);
        if (!brain)
            continue;
        const int32_t top = brain->GetCurrentTaskType();
        // An NPC already fighting or following the player is left at it: a search started on top
        // would interrupt a stronger reaction.
        if (top != TASK_SMART_FIGHT && top != TASK_FOLLOW_PLAYER)
            brain->GetTasks().StartTaskOfType(TASK_FIND_PLAYER);
    }
}

// ---- single NPCs -------------------------------------------------------------

AIActor* FindNPC(AIManager* manager, const char* uidText)
{
    const uint32_t uid = MakeFourCC(uidText);
    AIActor* found = nullptr;
    // The output array is the single pointer, so the limit must be 1. An id of 0 would mean "no
    // filter" and return some NPC, hence the test before the call. Disabled NPCs are not found.
    if (uid != 0 && manager->CollectBrains(&found, 1, AI_COLLECT_SKIP_DISABLED, -1, -1, 0xFFFFFFFFu, uid, -1) == 1)
        return found;
    return nullptr;
}

// The second argument is the scripts' own and unused; the point counts
// only when all five are given (else the player's position).
AIActor* FindNearestNpc(AIManager* manager, int32_t task, ScriptArgCount given, ScriptAnyArg, Vec3 point)
{
    // The five are the task, the unused value and the three coordinates of the point. Without them
    // the player's position serves, or the origin when there is no player model.
    if (given.count != 5)
        point = manager->GetPlayerModel() ? manager->GetPlayerModel()->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
    AIActor* best = nullptr;
    // Starting from infinity lets the first matching NPC win; if none matches, best stays null.
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        AIActor* brain = manager->GetActiveBrain(i);
        // A task of -1 takes any NPC. Otherwise only the current task counts, not one that waits
        // under it.
        if (task != -1 && brain->GetCurrentTaskType() != task)
            continue;
        const float distance = LevelDistance(brain->GetPosition(), point);
        // The strict comparison keeps the first of two equally near NPCs in the order of the
        // active list.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = brain;
        }
    }
    return best;
}

void ForEachNpc(AIManager* manager, const char* function, const char* by, const char* form)
{
    // Only "form" filters, in any case of letters. With another word in by, the function is called
    // for every listed NPC and the form argument is ignored.
    const bool byForm = strcasecmp(by, "form") == 0;
    ScriptHost* host = g_opScriptHost;
    if (!host || !*function)
        return;
    // A called function may add or remove NPCs: the walk takes the list as
    // it stood.
    std::vector<void*> handles;
    for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
        AIActor* brain = manager->GetBrain(i);
        if (byForm) {
            // The form's name is compared with exact case, unlike the keyword. An NPC whose form
            // has no name is left out.
            const char* name = FormName(manager, brain->GetCurrentForm());
            if (!name || std::strcmp(name, form) != 0)
                continue;
        }
        // Handles are kept instead of brain pointers because a handle can be tested later, while a
        // pointer to a removed brain cannot.
        handles.push_back(ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, brain));
    }
    const char* previous = host->GetTable();
    // The function is looked up in the table "Level"; the table that was current is put back after
    // the walk.
    host->SetTable("Level");
    for (void* handle : handles) {
        // An earlier call in this walk may have removed this NPC; its handle no longer resolves
        // and it is skipped. An NPC added meanwhile is not in the list and gets no call.
        if (!ScriptHandles::Resolve(SCRIPT_HANDLE_NPC, handle))
            continue;
        const ScriptCallValue argument = ScriptCallValue::Pointer(handle);
        host->CallFunction(function, &argument, 1, nullptr, 0);
    }
    host->SetTable(previous);
}

// (npc, delay), (npc, delay, flags) or (npc, delay, x, y, z) with the
// direction of the blow.
void KillNPC(AIManager* manager, AIActor* brain, float delay, ScriptArgCount given, ScriptAnyArg third, float y, float z)
{
    Vec3 direction{0.0f, 0.0f, 0.0f};
    bool hasDirection = false;
    uint32_t flags = 0;
    // The number of arguments decides what the third one is: the x of a direction with five, the
    // flags with three. With two or four it is not read, and the kill has neither.
    if (given.count == 5) {
        direction = {third.As<float>(), y, z};
        const float length = direction.Length();
        // A zero direction is none, not a direction of NaNs.
        if (length > 1e-6f) {
            // Scaled to length 1, so only the direction of the blow counts: (3, 0, 4) has length 5
            // and becomes (0.6, 0, 0.8).
            direction = {direction.x / length, direction.y / length, direction.z / length};
            hasDirection = true;
        }
    } else if (given.count == 3) {
        flags = third.As<uint32_t>();
    }
    // A direction that was not given, or was zero, goes on as a null pointer. Otherwise the
    // pointer is to a local variable and is good only during this call.
    if (brain)
        manager->ScheduleKill(brain, 1.0f, nullptr, hasDirection ? &direction : nullptr, delay, flags);
}

void DirtyMove(AIManager* manager, AIActor* brain, Vec3 point)
{
    if (brain)
        manager->ClaimDestination(brain, point);
}

// One NPC's jobs, or "alive": every live NPC's.
std::optional<bool> SetJob(AIManager* manager, ScriptAnyArg who, const char* job)
{
    // Anything but a text is read as an NPC handle. The jobs are loaded for the NPC's game entity,
    // so a brain without one gives false, as does a failed load.
    if (who.Type() != LUA_TSTRING) {
        AIActor* brain = who.As<AIActor*>();
        BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
        return actor && manager->LoadJobs(actor, job);
    }
    const char* what = who.As<const char*>();
    // "alive" is the one text accepted, in any case of letters; another is logged and gives no
    // value.
    if (strcasecmp(what, "alive") != 0) {
        LogMessage("Can't execute %s command", what);
        return std::nullopt;
    }
    AIActor** selected = SelectionBuffer();
    const int32_t count = manager->CollectBrains(selected, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, -1,
                                                 0xFFFFFFFFu, 0, -1);
    // The result of each single load is not gathered: with "alive" the script gets true even when
    // an NPC could not take the job.
    for (int32_t i = 0; i < count; ++i)
        if (BaseEntity* actor = selected[i]->GetGameEntity())
            manager->LoadJobs(actor, job);
    return true;
}

// A job is found while it runs and while it waits paused under other
// tasks (an alarm, a look round): the script's handle to it stays good.
Task* GetScriptJob(AIManager* manager, ScriptAnyArg which)
{
    const int type = which.Type();
    // A handle asks for that NPC's script job under any name, so no name is passed down.
    if (type == LUA_TLIGHTUSERDATA) {
        NPCBrain* brain = which.As<NPCBrain*>();
        return brain ? brain->GetTasks().FindScriptJob(nullptr) : nullptr;
    }
    // A number is let through beside a text because Lua can read it as one, so a job named 12 is
    // found by either form.
    if (type != LUA_TSTRING && type != LUA_TNUMBER)
        return nullptr;
    const char* name = which.As<const char*>();
    // Goes through the active NPCs in list order and returns the first job of that name; when
    // several NPCs run it, the others are not reported.
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        NPCBrain* brain = AsNPCBrain(manager->GetActiveBrain(i));
        if (Task* job = brain ? brain->GetTasks().FindScriptJob(name) : nullptr)
            return job;
    }
    return nullptr;
}

void CheckNeedStop(AIManager* manager) { manager->CheckNeedStop(); }

void SetTaskLimit(AIManager* manager, int32_t type, int32_t limit)
{
    // The type comes from a script and later indexes an array of AI_TASK_TYPES entries, so a wrong
    // one is logged here. AIManager::SetTaskLimit tests again, but without a message.
    if (type < 0 || type >= AI_TASK_TYPES) {
        LogMessage("Script input error: AI.SetTaskLimit: task type %d is not in 0..22", type);
        return;
    }
    // The limit becomes unsigned: a negative one turns into a very large number, -1 into
    // 4294967295, and so hardly limits anything.
    manager->SetTaskLimit(type, static_cast<uint32_t>(limit));
}

void Debug(ScriptArgCount) {}

// ---- manager switches ----------------------------------------------------

struct ManagerSwitch {
    const char* name;
    // The bit in the manager's flags that holds the switch.
    uint32_t flag;
    // False for bits that forbid something: switching the behaviour on then clears the bit.
    bool setMeansOn;
    // True when the name must match letter for letter; false lets a script write it in any case.
    bool exactCase;
};

// The names AI.Enable and AI.Disable know for the manager. Enable("grenades") clears 0x10 and
// Disable("grenades") sets it. The FlagSwitch rows in AI_FUNCTIONS use some of the same bits, and
// their sense has to agree with this table.
constexpr ManagerSwitch MANAGER_SWITCHES[] = {
    {"decamouflage_watch_actor", 0x4, true, true},
    {"investigated_body_alert", 0x80, false, true},
    {"notify_visited_body", 0x100, true, false},
    {"decamouflage_weapon_always", 0x40, true, false},
    {"grenades", 0x10, false, false},
    {"floor_risk_test", 0x8, true, false},
    {"subordinate", 0x200, true, false},
    {"notify_see_custom_actor", 0x400, true, false},
    {"notify_see_body", 0x800, true, false},
    {"investigate_accident_body", 0x1000, false, false},
    {"npc_fire", 0x2000, false, false},
    {"surrender", 0x4000, false, false},
    {"simple_fight", 0x8000, true, false},
    {"synchronize_accident_body_attention", 0x10000, false, false},
};

// One NPC's behaviours by name: bits of its mode word (for most a set bit
// switches the behaviour off), and its sleep.
struct NPCSwitch {
    const char* name;
    // A second spelling with underscores for names that have spaces; null when there is none,
    // which the search has to test before comparing.
    const char* alias;
    // The bit in the NPC's mode word, which is separate from the manager's flags: "surrender" is
    // 0x2000 here and 0x4000 in the manager's table.
    uint32_t bit;
    bool setMeansOn;
};

constexpr NPCSwitch NPC_SWITCHES[] = {
    {"body alert", "body_alert", 0x8, false},
    {"stone reaction", "stone_reaction", 0x4000, false},
    {"can see custom object", "can_see_custom_object", 0x20, false},
    {"surrender", nullptr, 0x2000, false},
    {"part see change attention", "part_see_change_attention", 0x80, false},
    {"stone change attention", "stone_change_attention", 0x100, false},
    {"notify attention change", "notify_attention_change", 0x200, true},
    {"npc_fire", nullptr, 0x400, false},
    {"simple_fight", nullptr, 0x800, true},
    {"threat_as_know_player", nullptr, 0x8000, true},
};
// Three bits at once, 0x400, 0x800 and 0x1000. The first two are "npc_fire" and "simple_fight" of
// the table above, so switching it on stops an NPC's fire and turns the simple fight on.
constexpr uint32_t MODE_PACIFIC_FIGHT = 0x1c00;

void SwitchNPC(NPCBrain* brain, const char* name, bool on)
{
    // Sleep is not a bit of the mode word and so is handled before the table.
    if (strcasecmp(name, "sleeping") == 0) {
        brain->SetSleeping(on);
        return;
    }
    for (const NPCSwitch& entry : NPC_SWITCHES) {
        if (strcasecmp(name, entry.name) != 0 && !(entry.alias && strcasecmp(name, entry.alias) == 0))
            continue;
        // Turns "behaviour on" into "bit set". Disabling "surrender" gives set = true and raises
        // 0x2000; disabling "simple_fight" gives false and clears 0x800. A name that is not in the
        // table changes nothing and is not logged.
        const bool set = entry.setMeansOn ? on : !on;
        const uint32_t flags = brain->GetModeFlags();
        brain->SetModeFlags(set ? flags | entry.bit : flags & ~entry.bit);
        return;
    }
}

void SwitchManager(AIManager* manager, const char* name, bool on)
{
    // The plain flags are tried first; the names after the loop need more than one flag of the
    // manager.
    for (const ManagerSwitch& entry : MANAGER_SWITCHES) {
        const bool same = entry.exactCase ? std::strcmp(name, entry.name) == 0 : strcasecmp(name, entry.name) == 0;
        if (same) {
            manager->SetFlags(entry.flag, entry.setMeansOn ? on : !on);
            return;
        }
    }
    if (strcasecmp(name, "player_invisible") == 0) {
        if (AIPlayer* player = manager->GetAIPlayer())
            player->SetInvisible(on);
    } else if (strcasecmp(name, "alert") == 0) {
        // The manager knows only "disabled", so the sense is turned round here.
        manager->DisableAlert(!on);
    } else if (strcasecmp(name, "pacific_fight") == 0) {
        // Goes through the full list of brains, not only the active ones, and skips the disabled.
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
            NPCBrain* brain = AsNPCBrain(manager->GetBrain(i));
            if (!brain || brain->IsDisabled())
                continue;
            const uint32_t flags = brain->GetModeFlags();
            // Switching off clears the three bits together. An NPC whose fire had been disabled
            // singly before can therefore fire again afterwards.
            brain->SetModeFlags(on ? flags | MODE_PACIFIC_FIGHT : flags & ~MODE_PACIFIC_FIGHT);
        }
    } else if (strcasecmp(name, "brenk") == 0) {
        // Runs once per call and does not look at the on argument, so Enable and Disable do the
        // same.
        manager->KillActorUnderAim();
    } else {
        LogMessage("Error: Can't identify command: %s ", name);
    }
}

// (npc or nil, name): one NPC's behaviour; (name): the manager's.
void Switch(AIManager* manager, ScriptAnyArg first, const char* second, bool on)
{
    const int type = first.Type();
    // nil belongs to the form with an NPC: a script whose NPC is gone then does nothing, instead
    // of switching the whole manager.
    if (type == LUA_TLIGHTUSERDATA || type == LUA_TNIL) {
        if (NPCBrain* brain = first.As<NPCBrain*>())
            SwitchNPC(brain, second, on);
        return;
    }
    SwitchManager(manager, first.As<const char*>(), on);
}

void Enable(AIManager* manager, ScriptAnyArg first, const char* second) { Switch(manager, first, second, true); }
void Disable(AIManager* manager, ScriptAnyArg first, const char* second) { Switch(manager, first, second, false); }

// Makes one script function per flag, with the bit and its sense fixed when the program is built.
// EnableGrenades, for example, is <0x10, false>: true clears the bit.
template <uint32_t FLAG, bool SET_MEANS_ON>
void FlagSwitch(AIManager* manager, bool on)
{
    manager->SetFlags(FLAG, SET_MEANS_ON ? on : !on);
}

bool IsStateLoading(AIManager* manager) { return (manager->GetFlags() & AI_FLAG_JUST_LOADED) != 0; }

// ---- the player --------------------------------------------------------------

Vec3 GetPlayerPosition(AIManager* manager)
{
    // Without a player model the answer is the origin, which a script cannot tell from a real
    // position there.
    const AIPlayerModel* player = manager->GetPlayerModel();
    return player ? player->GetPosition() : Vec3{0.0f, 0.0f, 0.0f};
}

void SetPlayerInvisible(AIManager* manager, bool on)
{
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetInvisible(on);
}

// ---- anchors -----------------------------------------------------------------

AIAnchorPoint* FindAnchor(AIManager* manager, const char* idText)
{
    const uint32_t id = MakeFourCC(idText);
    AnchorManager* anchors = manager->GetAnchorManager();
    // An id of 0 means the text held none, so the anchor manager is not asked.
    return anchors && id != 0 ? anchors->FindAnchor(id) : nullptr;
}

std::optional<Vec3> GetAnchorPosition(AIAnchorPoint* point)
{
    return point ? std::optional<Vec3>(point->GetPosition()) : std::nullopt;
}

std::optional<Vec3> GetAnchorDirection(AIAnchorPoint* point)
{
    return point ? std::optional<Vec3>(point->GetFacing()) : std::nullopt;
}

std::optional<ScriptFourCC> GetAnchorUniqueId(AIAnchorPoint* point)
{
    // An anchor without an id of its own gives no value, instead of a code that could be mistaken
    // for one.
    if (!point || !point->HasId())
        return std::nullopt;
    return ScriptFourCC{point->GetId()};
}

bool IsNearAnchor(AIActor* brain, AIAnchorPoint* point, float radius)
{
    // Strictly nearer than the radius, by the same measure as NPC.IsNearPosition. A missing NPC or
    // anchor counts as not near.
    return brain && point && LevelDistance(brain->GetPosition(), point->GetPosition()) < radius;
}

void MarkAnchor(AIManager* manager, AIAnchorPoint* point, bool on)
{
    if (point)
        manager->MarkAnchorPoint(point, on);
}

// Reads the list that AI.MarkAnchor fills in the AIManager.
bool IsAnchorMarked(AIManager* manager, AIAnchorPoint* point) { return point && manager->IsAnchorPointMarked(point); }

std::optional<bool> IsAnchorBinded(AIManager* manager, AIAnchorPoint* point)
{
    AnchorManager* anchors = manager->GetAnchorManager();
    if (!point || !anchors)
        return std::nullopt;
    // Here the AnchorManager is asked for its marks and bindings, not the AIManager whose list
    // AI.IsAnchorMarked reads. The two answers can differ for the same anchor.
    return anchors->IsAnchorMarked(point) || anchors->IsAnchorBound(point);
}

void AnchorBindProtect(AIManager* manager, AIAnchorPoint* point, bool on)
{
    if (AnchorManager* anchors = manager->GetAnchorManager(); anchors && point)
        anchors->BindAnchor(point, on);
}

// ---- navigation and tactics ------------------------------------------------

bool CheckPoint(AIManager* manager, Vec3 point)
{
    NavigateService* navigation = manager->GetNavigateService();
    return navigation && navigation->CheckPoint(point, NAVIGATION_SCRIPT_FLAGS, nullptr);
}

std::optional<Vec3> GetReachablePoint(AIManager* manager, Vec3 point)
{
    NavigateService* navigation = manager->GetNavigateService();
    Vec3 reached = point;
    // A refusal leaves no value for the script; the point that was asked for is not passed off as
    // reachable.
    if (!navigation || !navigation->GetReachablePoint(&reached, point, false))
        return std::nullopt;
    return reached;
}

bool IsSimpleWay(AIManager* manager, Vec3 from, Vec3 to)
{
    NavigateService* navigation = manager->GetNavigateService();
    return navigation && navigation->IsSimpleWay(from, to, NAVIGATION_SCRIPT_FLAGS, nullptr);
}

// Despite the name, the result is a position and not an angle: the given point plus a random
// offset. For (10, 0, 5) and an offset of (3, 0, -4) it is (13, 0, 1). Without a navigation
// service the offset stays zero and the point comes back as it was.
Vec3 GetRandomYaw(AIManager* manager, Vec3 point)
{
    NavigateService* navigation = manager->GetNavigateService();
    Vec3 offset{0.0f, 0.0f, 0.0f};
    if (navigation)
        navigation->GetRandomPoint(point, &offset, RANDOM_YAW_RADIUS);
    return {point.x + offset.x, point.y + offset.y, point.z + offset.z};
}

std::optional<Vec3> GetAroundAdvice(AIManager* manager, AIActor* brain, float radius, Vec3 point, uint32_t flags)
{
    // The service may be missing, and the cast then gives null; the script gets no value in both
    // cases.
    auto* tactics = dynamic_cast<TacticalService*>(manager->GetComponent(AI_TACTICAL_SERVICE));
    if (!tactics)
        return std::nullopt;
    Vec3 advice = point;
    tactics->GetAroundAdvice(&advice, brain, point, radius, flags, 1);
    // The answer starts as the asked point, and one still equal to it byte for byte counts as "no
    // advice". Presetting it is therefore needed, and advice to stay exactly at the point cannot
    // be told from none.
    if (std::memcmp(&advice, &point, sizeof(Vec3)) == 0)
        return std::nullopt;
    return advice;
}

// The obstacle is kept under its id, which the script needs again to remove it; an empty id is
// ignored. The corners are stored as given and not sorted, so min has to hold the lower values.
void AddScriptDynamicObstacle(AIManager* manager, const char* id, Vec3 min, Vec3 max)
{
    NavigateService* navigation = manager->GetNavigateService();
    BoundingBox box;
    box.min = min;
    box.max = max;
    if (navigation && *id)
        navigation->AddScriptObstacle(id, box);
}

void RemoveScriptDynamicObstacle(AIManager* manager, const char* id)
{
    NavigateService* navigation = manager->GetNavigateService();
    if (navigation && *id)
        navigation->RemoveScriptObstacle(id);
}

void RegisterClosedDoor(AIManager* manager, BaseEntity* door, bool closed)
{
    if (door)
        manager->RegisterClosedDoor(door, closed);
}

// ---- sound -------------------------------------------------------------------

void AddSound(AIManager* manager, int32_t type, float radius, Vec3 point) { manager->AddSound(point, radius, type); }

// The manager's call suppresses, so the sense is turned round: true from the script lifts the
// suppression. The duration is passed by address and lives only during this call.
void EnableCombatSounds(AIManager* manager, bool on, float duration) { manager->SuppressCombatSounds(!on, &duration); }

// ---- scripts and utilities ---------------------------------------------------

bool DoFile(const char* path, bool once)
{
    ScriptHost* host = g_opScriptHost;
    // The path goes through ResolvePath first. A missing host, an empty path and a failed run all
    // give false.
    return host && *path && host->DoFile(ResolvePath(path), once, nullptr);
}

std::optional<int32_t> ToNumber(ScriptAnyArg value)
{
    // What does not pass as a number gives no value, which keeps it apart from a real 0.
    if (!lua_isfloat(value.L, value.index))
        return std::nullopt;
    // A text reads as 0: the scripts' own tonumber converts texts.
    return value.Type() == LUA_TSTRING ? 0 : TruncateToInt32(value.As<float>());
}

float CalculateFunction(AIManager* manager, const char* name, Vec3 point)
{
    return manager->CalculateFunction(name, point);
}

std::optional<int32_t> RandomSample(AIManager* manager, int32_t count, int32_t slot, bool reset)
{
    return manager->Samples().Draw(count, slot, reset);
}

// ---- global helpers -------------------------------------------------------------

// random(): a float in [0, 1); random(n): an integer in [0, n).
std::variant<std::monostate, float, int32_t> GlobalRandom(ScriptArgCount given, int32_t range)
{
    // The result's type depends on the number of arguments, hence the variant; with two or more
    // the script gets nothing.
    if (given.count == 0)
        return RandomUnit();
    if (given.count != 1)
        return std::monostate{};
    // The factor just below 1 keeps rounding from lifting the product to range itself. With range
    // 10, a draw of 0.95 gives 9.499 and so 9. A range of 0 gives 0.
    return static_cast<int32_t>(RandomUnit() * static_cast<float>(range) * 0.9999f);
}

// atof gives 0 for a text without a number, so "abc" and "0" read alike.
float GlobalToFloat(const char* text) { return static_cast<float>(std::atof(text)); }

// Cuts the fraction off towards zero: 2.7 becomes 2 and -2.7 becomes -2.
int32_t GlobalFloatToInt(float value) { return static_cast<int32_t>(value); }

std::variant<ScriptNils, Vec3> GlobalToVector(const char* text)
{
    Vec3 point{0.0f, 0.0f, 0.0f};
    // All three numbers have to be read: "1, 2, 3" and "1,2,3" pass, since a blank in the format
    // also matches no space, while "1, 2" stops after two. A failure gives three nils, one for
    // each coordinate the caller expects.
    if (std::sscanf(text, "%f, %f, %f", &point.x, &point.y, &point.z) != 3)
        return ScriptNils{3};
    return point;
}

float GlobalSqrt(float value) { return std::sqrt(value); }

float GlobalAbs(float value) { return std::fabs(value); }

float GlobalDistance(Vec3 a, Vec3 b) { return Distance(a, b); }

float GlobalBalanceDistance(Vec3 a, Vec3 b) { return LevelDistance(a, b); }

int32_t GlobalCombine(ScriptArgCount given)
{
    // Joins its arguments as bits rather than adding them: combine(1, 4, 4) is 5, not 9. Without
    // arguments the result is 0. Lua counts arguments from 1, and so does the loop.
    uint32_t bits = 0;
    for (int i = 1; i <= given.count; ++i)
        bits |= given.Get<uint32_t>(i);
    return static_cast<int32_t>(bits);
}

ScriptFourCC GlobalInt2FourCC(uint32_t code) { return {code}; }

// The way back from GlobalInt2FourCC: the code of a text as a plain number.
int32_t GlobalFourCC2Int(const char* text) { return static_cast<int32_t>(MakeFourCC(text)); }

void GlobalAssert(ScriptAnyArg condition, ScriptArgCount given, const char* text)
{
    const int type = condition.Type();
    // Only nil and false fail, as Lua itself judges conditions; 0 and an empty text pass.
    if (type != LUA_TNIL && !(type == LUA_TBOOLEAN && !condition.As<bool>()))
        return;
    const char* message = given.count == 2 ? text : "";
    // Has to live until the FatalError call: short_src is an array inside it, and source points
    // there.
    lua_Debug where{};
    const char* source = "";
    int line = 0;
    if (lua_getstack(condition.L, 1, &where) && lua_getinfo(condition.L, "Sl", &where)) {
        source = where.short_src;
        line = where.currentline;
    }
    FatalError("ScriptError: Lua code reached assert %s, source <%s,%d>", message, source, line);
}

// The yaw of (x, y, z) in degrees; y does not count.
float GlobalDir2Angle(float dx, float, float dz) { return YawOfDirection(Vec3{dx, 0.0f, dz}) * 57.295776f; }

// 1.5 becomes 1, -0.2 becomes 0, and values between stay as they are.
float GlobalSaturate(float value) { return std::clamp(value, 0.0f, 1.0f); }

// The manager-wide half of the table "AI". Its names must differ from those in
// AI_MODULE_FUNCTIONS: a shared name would be overwritten by whichever registers later and cleared
// by whichever leaves first. The row of nulls has to stay last.
const luaL_reg AI_FUNCTIONS[] = {
    ScriptFunction<"AI.SetGlobalAlert", SetGlobalAlert>(),
    ScriptFunction<"AI.SetAttention", SetAttention>(),
    ScriptFunction<"AI.SetAlertStatus", SetAlertStatus>(),
    ScriptFunction<"AI.SetActorGameFlag", SetActorGameFlag>(),
    ScriptFunction<"AI.StartFinding", StartFinding>(),
    ScriptFunction<"AI.SetLocalAlert", SetLocalAlert>(),
    ScriptFunction<"AI.SetDecamouflageLevel", SetDecamouflageLevel>(),
    ScriptFunction<"AI.AddSound", AddSound>(),
    ScriptFunction<"AI.DisableAlert", DisableAlert>(),
    ScriptFunction<"AI.CallAlert", CallAlert>(),
    ScriptFunction<"AI.CheckPoint", CheckPoint>(),
    ScriptFunction<"AI.GetReachablePoint", GetReachablePoint>(),
    ScriptFunction<"AI.IsSimpleWay", IsSimpleWay>(),
    ScriptFunction<"AI.GetRandomYaw", GetRandomYaw>(),
    ScriptFunction<"AI.GetAroundAdvice", GetAroundAdvice>(),
    ScriptFunction<"AI.FindNPC", FindNPC>(),
    ScriptFunction<"AI.IsLocalAlert", IsLocalAlert>(),
    ScriptFunction<"AI.IsGlobalAlert", IsGlobalAlert>(),
    ScriptFunction<"AI.IsGoingAlert", IsGoingAlert>(),
    ScriptFunction<"AI.DirtyMove", DirtyMove>(),
    ScriptFunction<"AI.Debug", Debug>(),
    ScriptFunction<"AI.KillNPC", KillNPC>(),
    ScriptFunction<"AI.StartDecamouflage", AIScriptTable::StartDecamouflage>(),
    ScriptFunction<"AI.StopDecamouflage", AIScriptTable::StopDecamouflage>(),
    ScriptFunction<"AI.GetScriptJob", GetScriptJob>(),
    ScriptFunction<"AI.DoFile", DoFile>(),
    ScriptFunction<"AI.MarkAnchor", MarkAnchor>(),
    ScriptFunction<"AI.IsAnchorMarked", IsAnchorMarked>(),
    ScriptFunction<"AI.GetPlayerRoom", AIScriptTable::GetPlayerRoom>(),
    ScriptFunction<"AI.GetPlayerPrevRoom", AIScriptTable::GetPlayerPrevRoom>(),
    ScriptFunction<"AI.GetPlayerPosition", GetPlayerPosition>(),
    ScriptFunction<"AI.SetWatchActor", AIScriptTable::SetWatchActor>(),
    ScriptFunction<"AI.EnableDecamouflageWatchActor", FlagSwitch<0x4, true>>(),
    ScriptFunction<"AI.CheckNeedStop", CheckNeedStop>(),
    ScriptFunction<"AI.EnableCustomGrenadePosition", AIScriptTable::EnableCustomGrenadePosition>(),
    ScriptFunction<"AI.DisableDecamouflageMethod", AIScriptTable::DisableDecamouflageMethod>(),
    ScriptFunction<"AI.EnableDecamouflageMethod", AIScriptTable::EnableDecamouflageMethod>(),
    ScriptFunction<"AI.RebuildPlayerForm", AIScriptTable::RebuildPlayerForm>(),
    ScriptFunction<"AI.EnableFloorRiskTest", FlagSwitch<0x8, true>>(),
    ScriptFunction<"AI.EnableGrenades", FlagSwitch<0x10, false>>(),
    ScriptFunction<"AI.IsSilence", IsSilence>(),
    ScriptFunction<"AI.SetPlayerOutdoorZone", AIScriptTable::SetPlayerOutdoorZone>(),
    ScriptFunction<"AI.GetPlayerOutdoorZone", AIScriptTable::GetPlayerOutdoorZone>(),
    ScriptFunction<"AI.FindAnchor", FindAnchor>(),
    ScriptFunction<"AI.EnableCombatSounds", EnableCombatSounds>(),
    ScriptFunction<"AI.DecamouflageWeaponAlways", FlagSwitch<0x40, true>>(),
    ScriptFunction<"AI.RandomSample", RandomSample>(),
    ScriptFunction<"AI.SetTaskLimit", SetTaskLimit>(),
    ScriptFunction<"AI.SetCustomNearOfficerRadius", AIScriptTable::SetCustomNearOfficerRadius>(),
    ScriptFunction<"AI.AddAlertValue", AddAlertValue>(),
    ScriptFunction<"AI.AddHideBodyBox", AIScriptTable::AddHideBodyBox>(),
    ScriptFunction<"AI.RemoveHideBodyBox", AIScriptTable::RemoveHideBodyBox>(),
    ScriptFunction<"AI.AddBlockVisionBox", AIScriptTable::AddBlockVisionBox>(),
    ScriptFunction<"AI.RemoveBlockVisionBox", AIScriptTable::RemoveBlockVisionBox>(),
    ScriptFunction<"AI.AddCustomVisionZone", AIScriptTable::AddCustomVisionZone>(),
    ScriptFunction<"AI.RemoveCustomVisionZone", AIScriptTable::RemoveCustomVisionZone>(),
    ScriptFunction<"AI.AddFormChangedValue", AddFormChangedValue>(),
    ScriptFunction<"AI.RegisterClosedDoor", RegisterClosedDoor>(),
    ScriptFunction<"AI.IsNearAnchor", IsNearAnchor>(),
    ScriptFunction<"AI.SetPlayerCamouflageState", AIScriptTable::SetPlayerCamouflageState>(),
    ScriptFunction<"AI.DisappearBody", AIScriptTable::DisappearBody>(),
    ScriptFunction<"AI.SetPlayerInvisible", SetPlayerInvisible>(),
    ScriptFunction<"AI.TransformAlertTime", AIScriptTable::TransformAlertTime>(),
    ScriptFunction<"AI.SetJob", SetJob>(),
    ScriptFunction<"AI.OnPlayerEnterZone", AIScriptTable::OnPlayerEnterZone>(),
    ScriptFunction<"AI.OnPlayerLeaveZone", AIScriptTable::OnPlayerLeaveZone>(),
    ScriptFunction<"AI.ToNumber", ToNumber>(),
    ScriptFunction<"AI.SetPlayerForm", AIScriptTable::SetPlayerForm>(),
    ScriptFunction<"AI.GetPlayerForm", AIScriptTable::GetPlayerForm>(),
    ScriptFunction<"AI.GetFormToolTipId", AIScriptTable::GetFormToolTipId>(),
    ScriptFunction<"AI.SetPlayerDefaultForm", AIScriptTable::SetPlayerDefaultForm>(),
    ScriptFunction<"AI.EnableZone", AIScriptTable::EnableZone>(),
    ScriptFunction<"AI.GetPrimaryPlayerZone", AIScriptTable::GetPrimaryPlayerZone>(),
    ScriptFunction<"AI.CalculateFunction", CalculateFunction>(),
    ScriptFunction<"AI.AddCustomObject", AIScriptTable::AddCustomObject>(),
    ScriptFunction<"AI.RemoveCustomObject", AIScriptTable::RemoveCustomObject>(),
    ScriptFunction<"AI.IsAnchorBinded", IsAnchorBinded>(),
    ScriptFunction<"AI.AnchorBindProtect", AnchorBindProtect>(),
    ScriptFunction<"AI.SetState", AIScriptTable::SetState>(),
    ScriptFunction<"AI.FindNearestNpc", FindNearestNpc>(),
    ScriptFunction<"AI.GetAnchorPosition", GetAnchorPosition>(),
    ScriptFunction<"AI.GetAnchorDirection", GetAnchorDirection>(),
    ScriptFunction<"AI.GetAnchorUniqueId", GetAnchorUniqueId>(),
    ScriptFunction<"AI.IsZoneEnabled", AIScriptTable::IsZoneEnabled>(),
    ScriptFunction<"AI.AddMirror", AIScriptTable::AddMirror>(),
    ScriptFunction<"AI.RemoveMirror", AIScriptTable::RemoveMirror>(),
    ScriptFunction<"AI.SoundDistance", AIScriptTable::SoundDistance>(),
    ScriptFunction<"AI.Enable", Enable>(),
    ScriptFunction<"AI.Disable", Disable>(),
    ScriptFunction<"AI.AddScriptDynamicObstacle", AddScriptDynamicObstacle>(),
    ScriptFunction<"AI.RemoveScriptDynamicObstacle", RemoveScriptDynamicObstacle>(),
    ScriptFunction<"AI.AddSoundFader", AIScriptTable::AddSoundFader>(),
    ScriptFunction<"AI.RemoveSoundFader", AIScriptTable::RemoveSoundFader>(),
    ScriptFunction<"AI.Asc", AIScriptTable::Asc>(),
    ScriptFunction<"AI.GetDeadBodyInfo", AIScriptTable::GetDeadBodyInfo>(),
    ScriptFunction<"AI.HasPlayerInfo", AIScriptTable::HasPlayerInfo>(),
    ScriptFunction<"AI.IsStateLoading", IsStateLoading>(),
    ScriptFunction<"AI.GetFollowingPlayer", AIScriptTable::GetFollowingPlayer>(),
    ScriptFunction<"AI.RegisterWearForm", AIScriptTable::RegisterWearForm>(),
    ScriptFunction<"AI.SetPlayerSoundRoomFriend", AIScriptTable::SetPlayerSoundRoomFriend>(),
    ScriptFunction<"AI.EnableRandomIdleAnchor", AIScriptTable::EnableRandomIdleAnchor>(),
    ScriptFunction<"AI.ForEachNpc", ForEachNpc>(),
    ScriptFunction<"AI.SetSoundSystemFadeFactor", AIScriptTable::SetSoundSystemFadeFactor>(),
    {nullptr, nullptr},
};

// Most groups are meant for one parameter: AI_TARGET_ values for the kind of a selection,
// SOUND_TYPE_ values for AI.AddSound. The INCLUDE_ values are single bits and can be joined with
// combine: INCLUDE_PLAYER_SAFETY and INCLUDE_LAST_PLAYER_POSITION give 65.
constexpr ScriptConstant AI_CONSTANTS[] = {
    {"F_ENABLE_ALWAYS", 16},
    {"F_CALL_GLOBAL_ALERT", 2},
    {"F_TELEPATHIC_ALERT", 1},
    {"F_ACCIDENT_BODY", 0x4000},
    {"F_CAN_GO_ASIDE", 0x8000},
    {"F_PRISONER_DECAMOUFLAGE", 0x80000},
    {"F_GUARDER_MOOD", 0x100000},
    {"F_IS_SLEEPING", 0x8000000},
    {"F_IGNORE_BODY", 0x400000},
    {"F_KNOW_ENEMY_POSITION_ALWAYS", 0x40000},
    {"AI_TARGET_ALL", AI_TARGET_ALL},
    {"AI_TARGET_ALERT_GROUP", AI_TARGET_ALERT_GROUP},
    {"AI_TARGET_UID", AI_TARGET_UID},
    {"AI_TARGET_FORM", AI_TARGET_FORM},
    {"INCLUDE_PLAYER_SAFETY", 1},
    {"INCLUDE_COMBAT_ACTORS_POSITION", 2},
    {"INCLUDE_DYNAMICS_ITEMS", 4},
    {"INCLUDE_WELL", 8},
    {"INCLUDE_FIRE_POINTS", 16},
    {"INCLUDE_LAST_PLAYER_POSITION", 64},
    {"INCLUDE_ALL_NEAR_ACTORS", 128},
    {"INCLUDE_INVESTIGATED_POINTS", 256},
    {"INCLUDE_RANDOM_FIELD", 512},
    {"INCLUDE_DISTANCE", 0x4000},
    {"USE_PLAYER_RAYTRACER", 0x10000},
    {"USE_ANTIPLAYER_RAYTRACER", 0x20000},
    {"USE_BRUSH_ANALIZER", 0x40000},
    {"USE_SIMPLE_WAY_TEST", 0x80000},
    {"SOUND_TYPE_EXPLOSION", 6},
    {"SOUND_TYPE_VEHICLE", 7},
    {"SOUND_TYPE_ITEM", 8},
    {"SOUND_TYPE_SHOOTING", 5},
    {"SOUND_TYPE_DEFAULT", 9},
    {"OPTIMAL_POINT", 1},
    {"OPTIMAL_DIRECTION", 2},
    {"METHOD_CHANGING_COMBAT_SUIT", 5},
    {"METHOD_MOVE_WITH_OPPOSITE_WEAPON", 2},
    {"METHOD_BACKPACK", 19},
    {"METHOD_RUNNING", 25},
    {"METHOD_STUPID_ACTIONS", 14},
    {"METHOD_COMBAT_SOUND", 9},
    {"METHOD_USE_MEDKIT", 17},
    {"ZONE_INVALID", -1},
    {"HIT_DAMAGE", 4},
};

// These go outside any table, so scripts call them without a prefix, and a name here replaces a
// global of the same name, such as Lua's own assert. Both spellings of random lead to one
// function.
const luaL_reg GLOBAL_HELPERS[] = {
    ScriptFunction<"Random", GlobalRandom>(),
    ScriptFunction<"random", GlobalRandom>(),
    ScriptFunction<"tofloat", GlobalToFloat>(),
    ScriptFunction<"floatToInt", GlobalFloatToInt>(),
    ScriptFunction<"tovector", GlobalToVector>(),
    ScriptFunction<"sqrt", GlobalSqrt>(),
    ScriptFunction<"abs", GlobalAbs>(),
    ScriptFunction<"distance", GlobalDistance>(),
    ScriptFunction<"balance_distance", GlobalBalanceDistance>(),
    ScriptFunction<"combine", GlobalCombine>(),
    ScriptFunction<"int2fourCC", GlobalInt2FourCC>(),
    ScriptFunction<"fourCC2int", GlobalFourCC2Int>(),
    ScriptFunction<"assert", GlobalAssert>(),
    ScriptFunction<"dir2angle", GlobalDir2Angle>(),
    ScriptFunction<"saturate", GlobalSaturate>(),
    {nullptr, nullptr},
};

}  // namespace

// The manager whose functions the scripts call now; null before the first registration and after
// that manager has left.
AIManager* GetScriptAIManager() { return g_pScriptManager; }

void AIManager::SetTaskLimit(int32_t type, uint32_t limit)
{
    // Guards the array for callers that do not come through the script function; a type out of
    // range is dropped silently.
    if (type >= 0 && type < AI_TASK_TYPES)
        m_auTaskLimits[type] = limit;
}

void AIManager::MarkAnchorPoint(BaseEntity* point, bool on)
{
    if (!point)
        return;
    // Searching first keeps each anchor in the list at most once, so one call with off is enough
    // to unmark it however often it was marked. Unmarking an anchor that is not listed does
    // nothing.
    const auto at = std::find(m_aMarkedAnchors.begin(), m_aMarkedAnchors.end(), point);
    if (on && at == m_aMarkedAnchors.end())
        m_aMarkedAnchors.push_back(point);
    else if (!on && at != m_aMarkedAnchors.end())
        m_aMarkedAnchors.erase(at);
}

bool AIManager::IsAnchorPointMarked(const BaseEntity* point) const
{
    // Compares addresses only and does not read the anchor.
    return std::find(m_aMarkedAnchors.begin(), m_aMarkedAnchors.end(), point) != m_aMarkedAnchors.end();
}

void AIManager::RegisterScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("AI");
    // Passing this manager as owner is what gives the functions their first AIManager argument;
    // scripts do not pass it.
    host->RegisterFunctions(AI_FUNCTIONS, this);
    host->SetNumbers(AI_CONSTANTS);
    // With no table set, the helpers become globals. They get no owner, as none of them needs a
    // manager, and so they do not depend on this one's life.
    host->SetTable(nullptr);
    host->RegisterFunctions(GLOBAL_HELPERS, nullptr);
    // Puts back the caller's table, which was changed twice on the way.
    host->SetTable(previous);
    // The latest manager to register takes the names over. An earlier one that is still alive
    // keeps its flag but is no longer the owner, which UnregisterScriptAPI checks.
    g_pScriptManager = this;
    m_bScriptRegistered = true;
}

void AIManager::UnregisterScriptAPI()
{
    // Both parts are needed. If A registers, then B, and A goes, the names now lead to B and must
    // stay: A finds B as the owner and clears nothing.
    const bool mine = m_bScriptRegistered && g_pScriptManager == this;
    // Cleared before the early return, so a second call does nothing.
    m_bScriptRegistered = false;
    if (!mine)
        return;
    // Done before the host is looked at, so GetScriptAIManager stops handing out this manager even
    // when the script host is already gone.
    g_pScriptManager = nullptr;
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("AI");
    // Removes only the functions, which would otherwise still lead to a manager that is gone.
    // Constants and global helpers stay, since they hold no manager, and so do the per-NPC
    // functions in the same table.
    host->ClearNames(AI_FUNCTIONS);
    host->SetTable(previous);
}

// Gives the static array itself; a reader walks it up to the row of nulls and must not free it.
const luaL_reg* GetAIManagerScriptFunctions() { return AI_FUNCTIONS; }

}  // namespace Vask
