// The level scripts' table "AI": the manager-wide functions that a level's
// AI manager registers while the level lives, their constants, and the
// global helpers (random numbers, conversions, distances, assert).
#include "AI/AIActor.h"
#include "AI/AIManager.h"
#include "AI/AIMath.h"
#include "AI/AIPlayer.h"
#include "AI/AIScript.h"
#include "AI/AIScriptArgs.h"
#include "AI/AIScriptModuleParts.h"
#include "AI/AIScriptTableParts.h"
#include "AI/AITimer.h"
#include "AI/AnchorManager.h"
#include "AI/Angle.h"
#include "AI/LogicNames.h"
#include "AI/NPCBrain.h"
#include "AI/NavigateService.h"
#include "AI/ScriptHandles.h"
#include "AI/Task.h"
#include "AI/ZoneManager.h"
#include "Core/BoundingBox.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "Game/AIAnchorPoint.h"
#include "Game/BaseEntity.h"
#include "Game/ItemTemplateFamilies.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <strings.h>

namespace Vask {

namespace {

// Script calls arrive here as C functions that read their arguments from the Lua stack, empty it,
// call the manager, an NPC's brain or a service, and return how many results they pushed. The
// manager travels as upvalue 1 of the table's functions, while the global helpers get none and
// work on their arguments alone. Calls that address a set of NPCs share one selection step and one
// static buffer, filled before the stack is emptied. RegisterScriptAPI binds the function arrays
// to the manager, and UnregisterScriptAPI takes the table's names away again, unless a later
// manager has replaced it.
constexpr int32_t MAX_SELECTED_NPCS = 1000;
// CheckPoint and IsSimpleWay both pass this value, so a script's test of a point and its test of a
// straight way go by the same rules.
constexpr int32_t NAVIGATION_SCRIPT_FLAGS = 61;
constexpr float RANDOM_YAW_RADIUS = 40.0f;

// The manager that owns the table's functions now: a manager that goes
// clears the names only while they are its own.
AIManager* g_pScriptManager = nullptr;

// The manager sits in an upvalue, which is reached through a pseudo-index and not a stack slot, so
// this still works after lua_settop(L, 0) has dropped the arguments.
AIManager* ManagerOf(lua_State* L) { return ScriptManagerOf(L); }

// Gives null for a null pointer and for an actor whose brain is of another class. Callers that
// need NPCBrain methods test the result and pass such actors over.
NPCBrain* AsNPCBrain(AIActor* brain) { return dynamic_cast<NPCBrain*>(brain); }


// The upper bound is exclusive, so AI_ALERT_GROUPS itself is refused. The "any" value -1 fails
// here too, which is why functions that accept it handle it before they call CheckGroup.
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
int32_t SelectTargetNPCs(AIManager* manager, int32_t kind, lua_State* L, int valueIndex, AIActor** out)
{
    // The kind decides how the value argument is read. It is read straight from the stack, so
    // callers must run this before they clear the arguments. An unknown kind selects nobody, and
    // the caller's loop then does nothing.
    switch (kind) {
    case AI_TARGET_ALL:
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, -1, 0xFFFFFFFFu, 0, -1);
    case AI_TARGET_ALERT_GROUP: {
        // The value is taken as text and converted, so a script may hand over the group as "12"
        // and get group 12.
        const int32_t group = std::atoi(ScriptTextArg(L, valueIndex));
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, group, 0xFFFFFFFFu, 0, -1);
    }
    case AI_TARGET_UID: {
        const uint32_t uid = MakeFourCC(ScriptTextArg(L, valueIndex));
        // Zero is what the other cases pass in the uid place when no uid is wanted. Letting it
        // through would ask for NPCs without a uid filter instead of for none.
        if (uid == 0)
            return 0;
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, -1, 0xFFFFFFFFu, uid, -1);
    }
    case AI_TARGET_FORM: {
        const int32_t form = FindFormIndex(manager, ScriptTextArg(L, valueIndex));
        // The extra AI_COLLECT_FORM flag goes with the form index in the last argument. The other
        // cases leave that flag out and pass -1 there.
        return manager->CollectBrains(out, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED | AI_COLLECT_FORM, -1, -1,
                                      0xFFFFFFFFu, 0, form);
    }
    default:
        return 0;
    }
}

AIActor** SelectionBuffer()
{
    // One static array serves all callers, which keeps a thousand pointers off the C stack. A
    // second selection overwrites the first, so finish with one result before anything can select
    // again, and keep no pointer to it between calls.
    static AIActor* s_apSelected[MAX_SELECTED_NPCS];
    return s_apSelected;
}

// ---- alerts --------------------------------------------------------------

int SetGlobalAlert(lua_State* L)
{
    // A truthful argument becomes 1 and anything else 0, and the event receives that same number
    // in both of its values.
    AIManager* manager = ManagerOf(L);
    const intptr_t on = ScriptBoolArg(L, 1) ? 1 : 0;
    lua_settop(L, 0);
    manager->HandleEvent(AI_SCRIPT_EVENT_GLOBAL_ALERT, on, on);
    return 0;
}

int IsGlobalAlert(lua_State* L)
{
    lua_settop(L, 0);
    return PushScriptBool(L, ManagerOf(L)->IsGlobalAlert());
}

int SetLocalAlert(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int32_t group = ScriptIntArg(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    // The duration counts only when exactly three arguments are passed. With two it is 0, and so
    // is any value up to 0.1: a script's 0.05 becomes 0, while 5 stays 5.
    float duration = lua_gettop(L) == 3 ? ScriptFloatArg(L, 3) : 0.0f;
    if (duration <= 0.1f)
        duration = 0.0f;
    lua_settop(L, 0);
    if (CheckGroup("AI.SetLocalAlert", group))
        manager->SetLocalAlert(group, on, duration);
    return 0;
}

int IsLocalAlert(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int32_t group = ScriptIntArg(L, 1);
    lua_settop(L, 0);
    // Group -1 asks whether at least one group is on alert and stops at the first that is. It must
    // be handled before CheckGroup, which would log it as an input error.
    if (group == -1) {
        for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g)
            if (manager->IsLocalAlert(g))
                return PushScriptBool(L, true);
        return PushScriptBool(L, false);
    }
    // The check comes first in the condition, so a bad group is logged and answered with false
    // without the manager being asked about it.
    return PushScriptBool(L, CheckGroup("AI.IsLocalAlert", group) && manager->IsLocalAlert(group));
}

int IsGoingAlert(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int32_t group = ScriptIntArg(L, 1);
    lua_settop(L, 0);
    // Works like IsLocalAlert, with -1 for any group, but asks about groups that are still calling
    // an alert and not those already on one.
    if (group == -1) {
        for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g)
            if (manager->IsGroupCallingAlert(g))
                return PushScriptBool(L, true);
        return PushScriptBool(L, false);
    }
    return PushScriptBool(L, CheckGroup("AI.IsGoingAlert", group) && manager->IsGroupCallingAlert(group));
}

int CallAlert(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int32_t group = ScriptIntArg(L, 1);
    lua_settop(L, 0);
    // A group already on alert is not called again. The script gets false for that and for a bad
    // group, and true only when the call was really made. The range check has to stay first, since
    // IsLocalAlert takes the group number unchecked.
    if (!CheckGroup("AI.CallAlert", group) || manager->IsLocalAlert(group))
        return PushScriptBool(L, false);
    manager->CallAlert(group, 0);
    return PushScriptBool(L, true);
}

int DisableAlert(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const bool off = ScriptBoolArg(L, 1);
    lua_settop(L, 0);
    manager->DisableAlert(off);
    return 0;
}

int SetAlertStatus(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor** selected = SelectionBuffer();
    // The selection reads arguments 1 and 2, so it must run before the stack is emptied. The same
    // holds for the other functions that choose NPCs by kind and value.
    const int32_t count = SelectTargetNPCs(manager, ScriptIntArg(L, 1), L, 2, selected);
    const bool on = ScriptBoolArg(L, 3);
    lua_settop(L, 0);
    // One message is filled in once and queued to each chosen NPC. Its position is set to zero
    // because this order concerns a state, on or off, and names no place.
    AIMessage message;
    message.position = {0.0f, 0.0f, 0.0f};
    message.value = on ? 1 : 0;
    for (int32_t i = 0; i < count; ++i)
        selected[i]->QueueAIMessage(AI_MESSAGE_ALERT, message);
    return 0;
}

int AddAlertValue(lua_State* L)
{
    const int32_t n = ScriptIntArg(L, 1);
    lua_settop(L, 0);
    ManagerOf(L)->AddStatistic(AI_STAT_ALERTS, n);
    return 0;
}

int AddFormChangedValue(lua_State* L)
{
    lua_settop(L, 0);
    ManagerOf(L)->AddStatistic(AI_STAT_CHANGE_FORM, 1);
    return 0;
}

int IsSilence(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    lua_settop(L, 0);
    // Silence needs two things: no group on alert or calling one, and no single NPC that is
    // alarmed and able to raise the global alert. The first exception found ends the search with
    // false.
    for (int32_t g = 0; g < AI_ALERT_GROUPS; ++g)
        if (manager->IsLocalAlert(g) || manager->IsGroupCallingAlert(g))
            return PushScriptBool(L, false);
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        AIActor* brain = manager->GetActiveBrain(i);
        const uint32_t flags = brain->GetBrainFlags();
        // An alarmed NPC breaks the silence only if it carries the global alert flag and neither
        // of the bits 0x1000000 and 0x2000000. One of those two bits is enough to leave it out of
        // the test.
        if ((flags & AI_GAME_FLAG_CALL_GLOBAL_ALERT) && !(flags & 0x3000000u) && brain->IsAlarmed())
            return PushScriptBool(L, false);
    }
    return PushScriptBool(L, true);
}

// ---- chosen NPCs -----------------------------------------------------------

int SetAttention(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, ScriptIntArg(L, 1), L, 2, selected);
    const int32_t attention = ScriptIntArg(L, 3);
    // The fourth argument changes only the reason handed to the brain, forced or script. The
    // attention value itself is the same in both cases.
    const bool forced = ScriptBoolArg(L, 4);
    lua_settop(L, 0);
    for (int32_t i = 0; i < count; ++i)
        if (NPCBrain* brain = AsNPCBrain(selected[i]))
            brain->SetAttention(attention, forced ? ATTENTION_REASON_FORCED : ATTENTION_REASON_SCRIPT);
    return 0;
}

int SetActorGameFlag(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, ScriptIntArg(L, 1), L, 2, selected);
    const uint32_t mask = static_cast<uint32_t>(ScriptIntArg(L, 3));
    const bool on = ScriptBoolArg(L, 4);
    lua_settop(L, 0);
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t flags = selected[i]->GetBrainFlags();
        // Bits outside the mask keep their state. With flags 0x5 and mask 0x4, switching off
        // leaves 0x1; with mask 0x2, switching on gives 0x7. A mask of several bits changes them
        // together.
        selected[i]->SetBrainFlags(on ? flags | mask : flags & ~mask);
    }
    return 0;
}

int SetDecamouflageLevel(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, ScriptIntArg(L, 1), L, 2, selected);
    const int32_t level = ScriptIntArg(L, 3);
    lua_settop(L, 0);
    for (int32_t i = 0; i < count; ++i)
        if (NPCBrain* brain = AsNPCBrain(selected[i]))
            brain->SetDecamouflageLevel(level);
    return 0;
}

int StartFinding(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor** selected = SelectionBuffer();
    const int32_t count = SelectTargetNPCs(manager, ScriptIntArg(L, 1), L, 2, selected);
    lua_settop(L, 0);
    for (int32_t i = 0; i < count; ++i) {
        NPCBrain* brain = AsNPCBrain(selected[i]);
        if (!brain)
            continue;
        // An NPC that is in a smart fight or follows the player already deals with the player, so
        // a search is not started on top of that task. The others start one whatever they are
        // doing.
        const int32_t top = brain->GetCurrentTaskType();
        if (top != TASK_SMART_FIGHT && top != TASK_FOLLOW_PLAYER)
            brain->StartTaskOfType(TASK_FIND_PLAYER);
    }
    return 0;
}

// ---- single NPCs -------------------------------------------------------------

int FindNPC(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const uint32_t uid = MakeFourCC(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    // A single pointer serves as the output buffer, which is why the limit passed to CollectBrains
    // is 1. With an unknown uid nothing is pushed, and the script sees nil.
    AIActor* found = nullptr;
    if (uid != 0 && manager->CollectBrains(&found, 1, AI_COLLECT_SKIP_DISABLED, -1, -1, 0xFFFFFFFFu, uid, -1) == 1) {
        PushNPC(L, found);
        return 1;
    }
    return 0;
}

int FindNearestNpc(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int32_t task = ScriptIntArg(L, 1);
    Vec3 point{0.0f, 0.0f, 0.0f};
    // The search starts from arguments 3 to 5 only when exactly five are passed. Otherwise it
    // starts from the player's position, or from the origin while there is no player model.
    if (lua_gettop(L) == 5)
        point = ScriptPointArg(L, 3);
    else if (manager->GetPlayerModel())
        point = manager->GetPlayerModel()->GetPosition();
    lua_settop(L, 0);
    AIActor* best = nullptr;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        AIActor* brain = manager->GetActiveBrain(i);
        // Task -1 accepts an NPC with any current task. Another number must equal the type of the
        // task the NPC is on now.
        if (task != -1 && brain->GetCurrentTaskType() != task)
            continue;
        const float distance = LevelDistance(brain->GetPosition(), point);
        // The comparison is strict, so of two NPCs at the same distance the one earlier in the
        // active list wins. Starting from infinity lets the first candidate in at any finite
        // distance.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = brain;
        }
    }
    if (!best)
        return 0;
    PushNPC(L, best);
    return 1;
}

int ForEachNpc(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    // The name and the form are copied into Strings because the text behind a Lua argument is only
    // sure to live while the argument is on the stack, and the stack is cleared next.
    const String function(ScriptTextArg(L, 1));
    const bool byForm = strcasecmp(ScriptTextArg(L, 2), "form") == 0;
    const String form(ScriptTextArg(L, 3));
    lua_settop(L, 0);
    ScriptHost* host = g_opScriptHost;
    if (!host || function.IsEmpty())
        return 0;
    // A called function may add or remove NPCs: the walk takes the list as
    // it stood.
    std::vector<void*> handles;
    for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
        AIActor* brain = manager->GetBrain(i);
        if (byForm) {
            const char* name = FormName(manager, brain->GetCurrentForm());
            // The word "form" is matched without regard to case, but the form's name must match
            // exactly. A brain whose form has no name is left out.
            if (!name || std::strcmp(name, form.c_str()) != 0)
                continue;
        }
        handles.push_back(ScriptHandles::HandleOf(SCRIPT_HANDLE_NPC, brain));
    }
    // CallFunction needs the right table set, so the level's own table is selected for the walk
    // and the former one put back after it. Both early returns come before this point, so the
    // table is not left switched.
    const char* previous = host->GetTable();
    host->SetTable("Level");
    for (void* handle : handles) {
        // An earlier call in this loop may have removed the NPC behind a later handle. Resolving
        // the handle just before its use skips such an NPC instead of passing a dead one to the
        // script.
        if (!ScriptHandles::Resolve(SCRIPT_HANDLE_NPC, handle))
            continue;
        const ScriptCallValue argument = ScriptCallValue::Pointer(handle);
        host->CallFunction(function.c_str(), &argument, 1, nullptr, 0);
    }
    host->SetTable(previous);
    return 0;
}

int KillNPC(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor* brain = NPCArgument(L, 1);
    const float delay = ScriptFloatArg(L, 2);
    // The number of arguments decides what follows the delay: five mean a direction in arguments 3
    // to 5, three mean flags in argument 3, and any other number means neither. It must be taken
    // before the stack is cleared.
    const int n = lua_gettop(L);
    Vec3 direction{0.0f, 0.0f, 0.0f};
    bool hasDirection = false;
    uint32_t flags = 0;
    if (n == 5) {
        direction = ScriptPointArg(L, 3);
        const float length = direction.Length();
        // A zero direction is none, not a direction of NaNs.
        if (length > 1e-6f) {
            // The direction is scaled to length 1, so a script may give any length. For example
            // (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
            direction = {direction.x / length, direction.y / length, direction.z / length};
            hasDirection = true;
        }
    } else if (n == 3) {
        flags = static_cast<uint32_t>(ScriptIntArg(L, 3));
    }
    lua_settop(L, 0);
    if (brain)
        manager->ScheduleKill(brain, 1.0f, nullptr, hasDirection ? &direction : nullptr, delay, flags);
    return 0;
}

int DirtyMove(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor* brain = NPCArgument(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        manager->ClaimDestination(brain, point);
    return 0;
}

int SetJob(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    // The type of the first argument chooses between two uses: a text is a command word for many
    // NPCs, anything else is read as one NPC. lua_type is strict here, so a number does not count
    // as text.
    const bool all = lua_type(L, 1) == LUA_TSTRING;
    const String what(all ? ScriptTextArg(L, 1) : "");
    AIActor* brain = all ? nullptr : NPCArgument(L, 1);
    const String job(ScriptTextArg(L, 2));
    lua_settop(L, 0);
    if (!all) {
        BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
        // For one NPC the script learns whether the job was loaded. An NPC that could not be
        // found, or one without a game entity, gives false and LoadJobs is not called.
        return PushScriptBool(L, actor && manager->LoadJobs(actor, job.c_str()));
    }
    // "alive", in any case, is the one command word known. Another word is logged and returns
    // nothing, which a script can tell from the true given below.
    if (strcasecmp(what.c_str(), "alive") != 0) {
        LogMessage("Can't execute %s command", what.c_str());
        return 0;
    }
    AIActor** selected = SelectionBuffer();
    const int32_t count = manager->CollectBrains(selected, MAX_SELECTED_NPCS, AI_COLLECT_SKIP_DISABLED, -1, -1,
                                                 0xFFFFFFFFu, 0, -1);
    for (int32_t i = 0; i < count; ++i)
        if (BaseEntity* actor = selected[i]->GetGameEntity())
            manager->LoadJobs(actor, job.c_str());
    // The answer says that the command was carried out. The results for the single actors are not
    // gathered, so it is true even when nobody was selected.
    return PushScriptBool(L, true);
}

// A job is found while it runs and while it waits paused under other
// tasks (an alarm, a look round): the script's handle to it stays good.
int GetScriptJob(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int type = lua_type(L, 1);
    // With an NPC handle the name is null, which asks that brain for its script job whatever it is
    // called.
    if (type == LUA_TLIGHTUSERDATA) {
        NPCBrain* brain = AsNPCBrain(NPCArgument(L, 1));
        lua_settop(L, 0);
        Task* job = brain ? brain->FindScriptJob(nullptr) : nullptr;
        if (!job)
            return 0;
        PushJob(L, job);
        return 1;
    }
    // A number is let through because Lua can turn it into text, so a job whose name is all digits
    // is found as well. Other types end here with no result.
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        lua_settop(L, 0);
        return 0;
    }
    const String name(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    // The name is searched for among the active brains only, and the first brain that has such a
    // job settles it. If several NPCs run jobs of one name, the order of the active list decides.
    for (int32_t i = 0; i < manager->GetActiveCount(); ++i) {
        NPCBrain* brain = AsNPCBrain(manager->GetActiveBrain(i));
        if (Task* job = brain ? brain->FindScriptJob(name.c_str()) : nullptr) {
            PushJob(L, job);
            return 1;
        }
    }
    return 0;
}

int CheckNeedStop(lua_State* L)
{
    lua_settop(L, 0);
    ManagerOf(L)->CheckNeedStop();
    return 0;
}

int SetTaskLimit(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const int32_t type = ScriptIntArg(L, 1);
    const int32_t limit = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    if (type < 0 || type >= AI_TASK_TYPES) {
        LogMessage("Script input error: AI.SetTaskLimit: task type %d is not in 0..22", type);
        return 0;
    }
    // The limit becomes unsigned here, so a script's -1 turns into 4294967295, which in effect
    // means no limit.
    manager->SetTaskLimit(type, static_cast<uint32_t>(limit));
    return 0;
}

int Debug(lua_State* L)
{
    // Does nothing with its arguments. The name still has to exist in the table, because calling a
    // nil field raises an error in Lua.
    lua_settop(L, 0);
    return 0;
}

// ---- manager switches ----------------------------------------------------

struct ManagerSwitch {
    // One row links a script's word to a bit of the manager's flags. setMeansOn gives the sense of
    // the bit: when false, a set bit means the feature is off, so enabling it clears the bit.
    // exactCase asks for a comparison that respects upper and lower case.
    const char* name;
    uint32_t flag;
    bool setMeansOn;
    bool exactCase;
};

// Enable("grenades") clears 0x10 and Disable("grenades") sets it, since that row has setMeansOn
// false; "simple_fight" works the other way round. Four of these bits are also set by functions
// with names of their own further down, so a changed bit or sense must be changed in both places.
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
    // A second spelling, with underscores for the spaces, or null where the name has no spaces to
    // replace.
    const char* alias;
    uint32_t bit;
    bool setMeansOn;
};

// Disable(npc, "surrender") sets 0x2000, and Enable clears it. These bits belong to one brain's
// mode word and are not the manager's flags, although some of the names appear in both tables.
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
// The value is 0x400, 0x800 and 0x1000 together. The first two are the bits of "npc_fire" and
// "simple_fight" above, so switching the pacific fight on or off also overwrites what those two
// names had set for an NPC.
constexpr uint32_t MODE_PACIFIC_FIGHT = 0x1c00;

void SwitchNPC(NPCBrain* brain, const char* name, bool on)
{
    // Sleep is set through a method of its own and is no bit of the mode word, so it is handled
    // before the table is searched.
    if (strcasecmp(name, "sleeping") == 0) {
        brain->SetSleeping(on);
        return;
    }
    for (const NPCSwitch& entry : NPC_SWITCHES) {
        if (strcasecmp(name, entry.name) != 0 && !(entry.alias && strcasecmp(name, entry.alias) == 0))
            continue;
        // Turns the script's wish into the state of the bit. For "body alert", on becomes a
        // cleared 0x8; for "notify attention change", on becomes a set 0x200. Only the bit of the
        // matching row changes, and a name without a row changes nothing and is not logged.
        const bool set = entry.setMeansOn ? on : !on;
        const uint32_t flags = brain->GetModeFlags();
        brain->SetModeFlags(set ? flags | entry.bit : flags & ~entry.bit);
        return;
    }
}

void SwitchManager(AIManager* manager, const char* name, bool on)
{
    // The table of plain flags is tried first. The words after it need more than one flag: a call
    // on the player, the alert's switch or a walk over the NPCs.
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
        // DisableAlert takes the opposite sense, so the wish is turned round: Enable("alert")
        // passes false.
        manager->DisableAlert(!on);
    } else if (strcasecmp(name, "pacific_fight") == 0) {
        // Walks the full brain list and not just the active one, so NPCs that are inactive at the
        // moment get the mode as well. Disabled ones are passed over and keep their bits.
        for (int32_t i = 0; i < manager->GetBrainCount(); ++i) {
            NPCBrain* brain = AsNPCBrain(manager->GetBrain(i));
            if (!brain || brain->IsDisabled())
                continue;
            const uint32_t flags = brain->GetModeFlags();
            brain->SetModeFlags(on ? flags | MODE_PACIFIC_FIGHT : flags & ~MODE_PACIFIC_FIGHT);
        }
    } else if (strcasecmp(name, "brenk") == 0) {
        // The on value plays no part here: Enable and Disable with this word do the same thing.
        manager->KillActorUnderAim();
    } else {
        LogMessage("Error: Can't identify command: %s ", name);
    }
}

int Switch(lua_State* L, bool on)
{
    AIManager* manager = ManagerOf(L);
    const int first = lua_type(L, 1);
    // A nil first argument takes the NPC's path too. A script that passes on a failed FindNPC then
    // changes nothing, where otherwise the nil would be read as the name of a manager switch.
    if (first == LUA_TLIGHTUSERDATA || first == LUA_TNIL) {
        NPCBrain* brain = AsNPCBrain(NPCArgument(L, 1));
        const String name(ScriptTextArg(L, 2));
        lua_settop(L, 0);
        if (brain)
            SwitchNPC(brain, name.c_str(), on);
        return 0;
    }
    const String name(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    SwitchManager(manager, name.c_str(), on);
    return 0;
}

int Enable(lua_State* L) { return Switch(L, true); }
int Disable(lua_State* L) { return Switch(L, false); }

int FlagSwitch(lua_State* L, uint32_t flag, bool setMeansOn)
{
    const bool on = ScriptBoolArg(L, 1);
    lua_settop(L, 0);
    // Uses the same two senses as the switch tables. EnableGrenades(true) has setMeansOn false and
    // so clears 0x10, while EnableFloorRiskTest(true) sets 0x8.
    ManagerOf(L)->SetFlags(flag, setMeansOn ? on : !on);
    return 0;
}
int EnableDecamouflageWatchActor(lua_State* L) { return FlagSwitch(L, 0x4, true); }
int DecamouflageWeaponAlways(lua_State* L) { return FlagSwitch(L, 0x40, true); }
int EnableFloorRiskTest(lua_State* L) { return FlagSwitch(L, 0x8, true); }
int EnableGrenades(lua_State* L) { return FlagSwitch(L, 0x10, false); }

int IsStateLoading(lua_State* L)
{
    // The comparison with 0 reduces the flag word to a plain true or false before it is pushed.
    lua_settop(L, 0);
    return PushScriptBool(L, (ManagerOf(L)->GetFlags() & AI_FLAG_JUST_LOADED) != 0);
}

// ---- the player --------------------------------------------------------------

int GetPlayerPosition(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    lua_settop(L, 0);
    const AIPlayerModel* player = manager->GetPlayerModel();
    // Without a player model the script gets the origin and not nil, so it can read coordinates
    // from the result in either case.
    return PushScriptPoint(L, player ? player->GetPosition() : Vec3{0.0f, 0.0f, 0.0f});
}

int SetPlayerInvisible(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const bool on = ScriptBoolArg(L, 1);
    lua_settop(L, 0);
    if (AIPlayer* player = manager->GetAIPlayer())
        player->SetInvisible(on);
    return 0;
}

// ---- anchors -----------------------------------------------------------------

AIAnchorPoint* AnchorArgument(lua_State* L, int index) { return AnchorPointArgument(L, index); }

int FindAnchor(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    const uint32_t id = MakeFourCC(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    // Needs both an anchor manager and a nonzero id. An empty answer is nothing at all, which the
    // script sees as nil.
    AnchorManager* anchors = manager->GetAnchorManager();
    AIAnchorPoint* point = anchors && id != 0 ? anchors->FindAnchor(id) : nullptr;
    if (!point)
        return 0;
    // Light userdata is a bare pointer that Lua does not own or collect. Scripts pass it back, and
    // AnchorPointArgument reads it again in the functions below.
    lua_pushlightuserdata(L, point);
    return 1;
}

int GetAnchorPosition(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    lua_settop(L, 0);
    return point ? PushScriptPoint(L, point->GetPosition()) : 0;
}

int GetAnchorDirection(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    lua_settop(L, 0);
    return point ? PushScriptPoint(L, point->GetFacing()) : 0;
}

int GetAnchorUniqueId(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    lua_settop(L, 0);
    if (!point || !point->HasId())
        return 0;
    // Four characters and the closing zero. lua_pushstring makes its own copy, so the buffer may
    // end with this function.
    char text[5];
    lua_pushstring(L, FourCCToString(point->GetId(), text));
    return 1;
}

int IsNearAnchor(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    AIAnchorPoint* point = AnchorArgument(L, 2);
    const float radius = ScriptFloatArg(L, 3);
    lua_settop(L, 0);
    // The comparison is strict: an NPC at exactly the radius is not near. A missing NPC or anchor
    // gives false before a position is read.
    return PushScriptBool(L, brain && point && LevelDistance(brain->GetPosition(), point->GetPosition()) < radius);
}

int MarkAnchor(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    // The mark goes into the manager's own list through MarkAnchorPoint, and IsAnchorMarked reads
    // that same list.
    if (point)
        ManagerOf(L)->MarkAnchorPoint(point, on);
    return 0;
}

int IsAnchorMarked(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    lua_settop(L, 0);
    return PushScriptBool(L, point && ManagerOf(L)->IsAnchorPointMarked(point));
}

int IsAnchorBinded(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    lua_settop(L, 0);
    AnchorManager* anchors = ManagerOf(L)->GetAnchorManager();
    // A missing anchor or anchor manager returns nothing instead of false. Lua treats both as
    // untrue in a condition, but a script that compares with false will see a difference.
    if (!point || !anchors)
        return 0;
    // Both questions go to the anchor manager. This is a different call from the script's
    // IsAnchorMarked above, which asks the AI manager, so the two functions can answer differently
    // for one anchor.
    return PushScriptBool(L, anchors->IsAnchorMarked(point) || anchors->IsAnchorBound(point));
}

int AnchorBindProtect(lua_State* L)
{
    AIAnchorPoint* point = AnchorArgument(L, 1);
    const bool on = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    if (AnchorManager* anchors = ManagerOf(L)->GetAnchorManager(); anchors && point)
        anchors->BindAnchor(point, on);
    return 0;
}

// ---- navigation and tactics ------------------------------------------------

int CheckPoint(lua_State* L)
{
    NavigateService* navigation = ManagerOf(L)->GetNavigateService();
    const Vec3 point = ScriptPointArg(L, 1);
    lua_settop(L, 0);
    // Without a navigation service the answer is false, so the point counts as one that cannot be
    // used.
    return PushScriptBool(L, navigation && navigation->CheckPoint(point, NAVIGATION_SCRIPT_FLAGS, nullptr));
}

int GetReachablePoint(lua_State* L)
{
    NavigateService* navigation = ManagerOf(L)->GetNavigateService();
    const Vec3 point = ScriptPointArg(L, 1);
    lua_settop(L, 0);
    Vec3 reached = point;
    // A failed search returns no values rather than the point that was passed in, so the script
    // can tell failure from a point that was already reachable.
    if (!navigation || !navigation->GetReachablePoint(&reached, point, false))
        return 0;
    return PushScriptPoint(L, reached);
}

int IsSimpleWay(lua_State* L)
{
    NavigateService* navigation = ManagerOf(L)->GetNavigateService();
    const Vec3 from = ScriptPointArg(L, 1);
    // The two points lie one after the other: arguments 1 to 3 are the start and 4 to 6 the end.
    const Vec3 to = ScriptPointArg(L, 4);
    lua_settop(L, 0);
    return PushScriptBool(L, navigation && navigation->IsSimpleWay(from, to, NAVIGATION_SCRIPT_FLAGS, nullptr));
}

int GetRandomYaw(lua_State* L)
{
    NavigateService* navigation = ManagerOf(L)->GetNavigateService();
    const Vec3 point = ScriptPointArg(L, 1);
    lua_settop(L, 0);
    Vec3 offset{0.0f, 0.0f, 0.0f};
    if (navigation)
        navigation->GetRandomPoint(point, &offset, RANDOM_YAW_RADIUS);
    // GetRandomPoint fills in an offset and not a place, so it is added to the point: from (10, 0,
    // 5) an offset of (3, 0, -4) gives (13, 0, 1). With no navigation service the offset stays
    // zero and the script gets its own point back.
    return PushScriptPoint(L, {point.x + offset.x, point.y + offset.y, point.z + offset.z});
}

int GetAroundAdvice(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    AIActor* brain = NPCArgument(L, 1);
    const float radius = ScriptFloatArg(L, 2);
    const Vec3 point = ScriptPointArg(L, 3);
    const uint32_t flags = static_cast<uint32_t>(ScriptIntArg(L, 6));
    lua_settop(L, 0);
    // The component is fetched by number and its class checked by the cast. If it is missing or of
    // another class, the script gets no advice.
    auto* tactics = dynamic_cast<TacticalService*>(manager->GetComponent(AI_TACTICAL_SERVICE));
    if (!tactics)
        return 0;
    Vec3 advice = point;
    tactics->GetAroundAdvice(&advice, brain, point, radius, flags, 1);
    // The advice starts as a copy of the point, so an unchanged value means that nothing was
    // found. The comparison is by bytes and exact: even the smallest shift counts as advice.
    if (std::memcmp(&advice, &point, sizeof(Vec3)) == 0)
        return 0;
    return PushScriptPoint(L, advice);
}

// Reads six arguments in a row, the low corner and then the high one. With first = 2 these are
// arguments 2 to 4 and 5 to 7. The corners are taken as given and not put in order.
BoundingBox BoxArg(lua_State* L, int first)
{
    BoundingBox box;
    box.min = ScriptPointArg(L, first);
    box.max = ScriptPointArg(L, first + 3);
    return box;
}

int AddScriptDynamicObstacle(lua_State* L)
{
    NavigateService* navigation = ManagerOf(L)->GetNavigateService();
    const String id(ScriptTextArg(L, 1));
    const BoundingBox box = BoxArg(L, 2);
    lua_settop(L, 0);
    // The id is the key by which RemoveScriptDynamicObstacle finds the box again, so an obstacle
    // with an empty id is not added.
    if (navigation && !id.IsEmpty())
        navigation->AddScriptObstacle(id.c_str(), box);
    return 0;
}

int RemoveScriptDynamicObstacle(lua_State* L)
{
    NavigateService* navigation = ManagerOf(L)->GetNavigateService();
    const String id(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    if (navigation && !id.IsEmpty())
        navigation->RemoveScriptObstacle(id.c_str());
    return 0;
}

int RegisterClosedDoor(lua_State* L)
{
    BaseEntity* door = EntityArgument(L, 1);
    const bool closed = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    if (door)
        ManagerOf(L)->RegisterClosedDoor(door, closed);
    return 0;
}

// ---- sound -------------------------------------------------------------------

int AddSound(lua_State* L)
{
    const int32_t type = ScriptIntArg(L, 1);
    const float radius = ScriptFloatArg(L, 2);
    const Vec3 point = ScriptPointArg(L, 3);
    lua_settop(L, 0);
    ManagerOf(L)->AddSound(point, radius, type);
    return 0;
}

int EnableCombatSounds(lua_State* L)
{
    const bool on = ScriptBoolArg(L, 1);
    const float duration = ScriptFloatArg(L, 2);
    lua_settop(L, 0);
    // The manager's call suppresses, so the script's "enable" is turned round. The duration goes
    // by address and is passed along for both on and off.
    ManagerOf(L)->SuppressCombatSounds(!on, &duration);
    return 0;
}

// ---- scripts and utilities ---------------------------------------------------

int DoFile(lua_State* L)
{
    const String path(ScriptTextArg(L, 1));
    const bool once = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    ScriptHost* host = g_opScriptHost;
    // The file is run only if there is a host and a path. In the other cases, as when DoFile
    // itself fails, the script gets false.
    return PushScriptBool(L, host && !path.IsEmpty() && host->DoFile(ResolvePath(path.c_str()), once, nullptr));
}

int ToNumber(lua_State* L)
{
    // Lets through only what Lua can read as a number; anything else returns nothing. The
    // conversion below drops the fraction towards zero, so 3.7 gives 3 and -3.7 gives -3.
    if (!lua_isfloat(L, 1)) {
        lua_settop(L, 0);
        return 0;
    }
    // A text reads as 0.0: the scripts' own tonumber converts texts.
    const float value = lua_type(L, 1) == LUA_TSTRING ? 0.0f : lua_tofloat(L, 1);
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<int32_t>(value));
    return 1;
}

int CalculateFunction(lua_State* L)
{
    const String name(ScriptTextArg(L, 1));
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    lua_pushfloat(L, ManagerOf(L)->CalculateFunction(name.c_str(), point));
    return 1;
}

int RandomSample(lua_State* L)
{
    AIManager* manager = ManagerOf(L);
    // Draws numbers from 1 to count without repeats. Each slot holds a 32-bit mask in the manager
    // in which bit v marks v + 1 as already drawn, so calls with the same slot continue one
    // sample. A count of 0 quietly returns nothing.
    const int32_t count = ScriptIntArg(L, 1);
    const int32_t slot = ScriptIntArg(L, 2);
    const bool reset = ScriptBoolArg(L, 3);
    lua_settop(L, 0);
    if (count == 0)
        return 0;
    // The mask has 32 bits, and left has 32 places, so a larger count would shift out of the mask
    // and write past the array. Slots are counted from 1.
    if (count < 0 || count > 32 || slot < 1 || slot > AI_SAMPLE_SLOTS) {
        LogMessage("Script input error: AI.RandomSample(%d, %d): counts 1..32, slots 1..16", count, slot);
        return 0;
    }
    uint32_t mask = manager->GetSampleMask(slot);
    int32_t left[32];
    int32_t n = 0;
    // Gathers the values still free. With count 5 and mask 01011 in binary, bits 0, 1 and 3 are
    // taken, so left holds 2 and 4 and n is 2.
    for (int32_t v = 0; v < count; ++v)
        if (!(mask & (1u << v)))
            left[n++] = v;
    if (n == 0) {
        // When all values are drawn, the third argument decides: without it the script gets
        // nothing and the slot stays full, with it a new round begins.
        if (!reset)
            return 0;
        // The old bits must go before the new pick is stored, or the mask would stay full and the
        // next call would start over again. A new round may begin with the value that ended the
        // last one.
        mask = 0;
        for (int32_t v = 0; v < count; ++v)
            left[n++] = v;
    }
    // The factor 0.999 keeps the index below n even for a draw of 1. In the example above a draw
    // of 0.7 gives 0.7 * 0.999 * 2 = 1.3986, index 1, value 4; the mask grows from 11 to 27 and
    // the script receives 5.
    const int32_t pick = left[static_cast<int32_t>(RandomUnit() * 0.999f * static_cast<float>(n))];
    manager->SetSampleMask(slot, mask | (1u << pick));
    lua_pushnumber(L, pick + 1);
    return 1;
}

// ---- global helpers -------------------------------------------------------------

int GlobalRandom(lua_State* L)
{
    const int n = lua_gettop(L);
    // The count of arguments chooses the form: none gives the random fraction itself, one gives a
    // whole number, and more give nothing. It is saved in n because the stack is empty by the time
    // it is tested.
    const int32_t range = n == 1 ? ScriptIntArg(L, 1) : 0;
    lua_settop(L, 0);
    if (n == 0) {
        lua_pushfloat(L, RandomUnit());
        return 1;
    }
    if (n != 1)
        return 0;
    // The result runs from 0 and stays below the range: for 6, a draw of 0.5 gives 2.9997 and so
    // 2, and a draw of 1 would give 5.9994 and so 5.
    lua_pushnumber(L, static_cast<int32_t>(RandomUnit() * static_cast<float>(range) * 0.9999f));
    return 1;
}

int GlobalToFloat(lua_State* L)
{
    // atof stops at the first character it cannot use, so "2.5m" gives 2.5 and a text with no
    // number in front gives 0.
    const float value = static_cast<float>(std::atof(ScriptTextArg(L, 1)));
    lua_settop(L, 0);
    lua_pushfloat(L, value);
    return 1;
}

int GlobalFloatToInt(lua_State* L)
{
    const float value = ScriptFloatArg(L, 1);
    lua_settop(L, 0);
    // The cast cuts the fraction off towards zero and does not round: 2.9 gives 2 and -2.9 gives
    // -2.
    lua_pushnumber(L, static_cast<int32_t>(value));
    return 1;
}

int GlobalToVector(lua_State* L)
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // All three numbers must be read, with a comma straight after the first and the second. "1, 2,
    // 3.5" and "1,2,3.5" both work, while "1 2 3.5" stops after one number and fails.
    const bool read = std::sscanf(ScriptTextArg(L, 1), "%f, %f, %f", &x, &y, &z) == 3;
    lua_settop(L, 0);
    if (!read) {
        // Three nils keep the number of results the same as for a good vector, so values that
        // follow in a script's list do not move up.
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushnil(L);
        return 3;
    }
    return PushScriptPoint(L, {x, y, z});
}

int GlobalSqrt(lua_State* L)
{
    const float value = ScriptFloatArg(L, 1);
    lua_settop(L, 0);
    lua_pushfloat(L, std::sqrt(value));
    return 1;
}

int GlobalAbs(lua_State* L)
{
    const float value = ScriptFloatArg(L, 1);
    lua_settop(L, 0);
    lua_pushfloat(L, std::fabs(value));
    return 1;
}

int GlobalDistance(lua_State* L)
{
    const Vec3 a = ScriptPointArg(L, 1);
    const Vec3 b = ScriptPointArg(L, 4);
    lua_settop(L, 0);
    lua_pushfloat(L, Distance(a, b));
    return 1;
}

int GlobalBalanceDistance(lua_State* L)
{
    const Vec3 a = ScriptPointArg(L, 1);
    const Vec3 b = ScriptPointArg(L, 4);
    lua_settop(L, 0);
    lua_pushfloat(L, LevelDistance(a, b));
    return 1;
}

int GlobalCombine(lua_State* L)
{
    // Joins flags with a bitwise or, so a repeated flag does no harm: combine(2, 2, 16) gives 18,
    // where a sum would give 20. Without arguments the result is 0.
    uint32_t bits = 0;
    for (int i = 1; i <= lua_gettop(L); ++i)
        bits |= static_cast<uint32_t>(ScriptIntArg(L, i));
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<int32_t>(bits));
    return 1;
}

int GlobalInt2FourCC(lua_State* L)
{
    const uint32_t code = static_cast<uint32_t>(ScriptIntArg(L, 1));
    lua_settop(L, 0);
    char text[5];
    lua_pushstring(L, FourCCToString(code, text));
    return 1;
}

int GlobalFourCC2Int(lua_State* L)
{
    const uint32_t code = MakeFourCC(ScriptTextArg(L, 1));
    lua_settop(L, 0);
    // A code with its top bit set becomes a negative number in the script. int2fourCC casts it
    // back to unsigned, so the same bits return.
    lua_pushnumber(L, static_cast<int32_t>(code));
    return 1;
}

int GlobalAssert(lua_State* L)
{
    const int type = lua_type(L, 1);
    // As usual in Lua, only nil and false count as failure; 0 and an empty text pass. A passed
    // assert returns no values, so a script cannot use it around an expression to get the value
    // through.
    if (type != LUA_TNIL && !(type == LUA_TBOOLEAN && !lua_toboolean(L, 1))) {
        lua_settop(L, 0);
        return 0;
    }
    // The message is read only when exactly two arguments are given; with any other number the
    // report has an empty one.
    const String message(lua_gettop(L) == 2 ? ScriptTextArg(L, 2) : "");
    lua_Debug where{};
    const char* source = "";
    int line = 0;
    if (lua_getstack(L, 1, &where) && lua_getinfo(L, "Sl", &where)) {
        source = where.short_src;
        line = where.currentline;
    }
    FatalError("ScriptError: Lua code reached assert %s, source <%s,%d>", message.c_str(), source, line);
    return 0;
}

int GlobalDir2Angle(lua_State* L)
{
    // Reads the x and z parts of a direction and leaves out argument 2, the height, because a yaw
    // depends on the level plane alone. The factor turns radians into degrees, so about 1.5708
    // becomes 90.
    const float dx = ScriptFloatArg(L, 1);
    const float dz = ScriptFloatArg(L, 3);
    lua_settop(L, 0);
    lua_pushfloat(L, YawOfDirection(Vec3{dx, 0.0f, dz}) * 57.295776f);
    return 1;
}

int GlobalSaturate(lua_State* L)
{
    const float value = ScriptFloatArg(L, 1);
    lua_settop(L, 0);
    // Limits the value to the range 0 to 1, ends included: 1.5 gives 1, -2 gives 0, and 0.3 stays
    // as it is.
    lua_pushfloat(L, std::clamp(value, 0.0f, 1.0f));
    return 1;
}

// The same array is used to register the names and to clear them, so a new row is enough for a
// function to appear and to go with its manager. The null pair marks the end and must stay last.
// Each function here may rely on the manager in its upvalue.
const luaL_reg AI_FUNCTIONS[] = {
    {"SetGlobalAlert", SetGlobalAlert},
    {"SetAttention", SetAttention},
    {"SetAlertStatus", SetAlertStatus},
    {"SetActorGameFlag", SetActorGameFlag},
    {"StartFinding", StartFinding},
    {"SetLocalAlert", SetLocalAlert},
    {"SetDecamouflageLevel", SetDecamouflageLevel},
    {"AddSound", AddSound},
    {"DisableAlert", DisableAlert},
    {"CallAlert", CallAlert},
    {"CheckPoint", CheckPoint},
    {"GetReachablePoint", GetReachablePoint},
    {"IsSimpleWay", IsSimpleWay},
    {"GetRandomYaw", GetRandomYaw},
    {"GetAroundAdvice", GetAroundAdvice},
    {"FindNPC", FindNPC},
    {"IsLocalAlert", IsLocalAlert},
    {"IsGlobalAlert", IsGlobalAlert},
    {"IsGoingAlert", IsGoingAlert},
    {"DirtyMove", DirtyMove},
    {"Debug", Debug},
    {"KillNPC", KillNPC},
    {"StartDecamouflage", AIScriptTable::StartDecamouflage},
    {"StopDecamouflage", AIScriptTable::StopDecamouflage},
    {"GetScriptJob", GetScriptJob},
    {"DoFile", DoFile},
    {"MarkAnchor", MarkAnchor},
    {"IsAnchorMarked", IsAnchorMarked},
    {"GetPlayerRoom", AIScriptTable::GetPlayerRoom},
    {"GetPlayerPrevRoom", AIScriptTable::GetPlayerPrevRoom},
    {"GetPlayerPosition", GetPlayerPosition},
    {"SetWatchActor", AIScriptTable::SetWatchActor},
    {"EnableDecamouflageWatchActor", EnableDecamouflageWatchActor},
    {"CheckNeedStop", CheckNeedStop},
    {"EnableCustomGrenadePosition", AIScriptTable::EnableCustomGrenadePosition},
    {"DisableDecamouflageMethod", AIScriptTable::DisableDecamouflageMethod},
    {"EnableDecamouflageMethod", AIScriptTable::EnableDecamouflageMethod},
    {"RebuildPlayerForm", AIScriptTable::RebuildPlayerForm},
    {"EnableFloorRiskTest", EnableFloorRiskTest},
    {"EnableGrenades", EnableGrenades},
    {"IsSilence", IsSilence},
    {"SetPlayerOutdoorZone", AIScriptTable::SetPlayerOutdoorZone},
    {"GetPlayerOutdoorZone", AIScriptTable::GetPlayerOutdoorZone},
    {"FindAnchor", FindAnchor},
    {"EnableCombatSounds", EnableCombatSounds},
    {"DecamouflageWeaponAlways", DecamouflageWeaponAlways},
    {"RandomSample", RandomSample},
    {"SetTaskLimit", SetTaskLimit},
    {"SetCustomNearOfficerRadius", AIScriptTable::SetCustomNearOfficerRadius},
    {"AddAlertValue", AddAlertValue},
    {"AddHideBodyBox", AIScriptTable::AddHideBodyBox},
    {"RemoveHideBodyBox", AIScriptTable::RemoveHideBodyBox},
    {"AddBlockVisionBox", AIScriptTable::AddBlockVisionBox},
    {"RemoveBlockVisionBox", AIScriptTable::RemoveBlockVisionBox},
    {"AddCustomVisionZone", AIScriptTable::AddCustomVisionZone},
    {"RemoveCustomVisionZone", AIScriptTable::RemoveCustomVisionZone},
    {"AddFormChangedValue", AddFormChangedValue},
    {"RegisterClosedDoor", RegisterClosedDoor},
    {"IsNearAnchor", IsNearAnchor},
    {"SetPlayerCamouflageState", AIScriptTable::SetPlayerCamouflageState},
    {"DisappearBody", AIScriptTable::DisappearBody},
    {"SetPlayerInvisible", SetPlayerInvisible},
    {"TransformAlertTime", AIScriptTable::TransformAlertTime},
    {"SetJob", SetJob},
    {"OnPlayerEnterZone", AIScriptTable::OnPlayerEnterZone},
    {"OnPlayerLeaveZone", AIScriptTable::OnPlayerLeaveZone},
    {"ToNumber", ToNumber},
    {"SetPlayerForm", AIScriptTable::SetPlayerForm},
    {"GetPlayerForm", AIScriptTable::GetPlayerForm},
    {"GetFormToolTipId", AIScriptTable::GetFormToolTipId},
    {"SetPlayerDefaultForm", AIScriptTable::SetPlayerDefaultForm},
    {"EnableZone", AIScriptTable::EnableZone},
    {"GetPrimaryPlayerZone", AIScriptTable::GetPrimaryPlayerZone},
    {"CalculateFunction", CalculateFunction},
    {"AddCustomObject", AIScriptTable::AddCustomObject},
    {"RemoveCustomObject", AIScriptTable::RemoveCustomObject},
    {"IsAnchorBinded", IsAnchorBinded},
    {"AnchorBindProtect", AnchorBindProtect},
    {"SetState", AIScriptTable::SetState},
    {"FindNearestNpc", FindNearestNpc},
    {"GetAnchorPosition", GetAnchorPosition},
    {"GetAnchorDirection", GetAnchorDirection},
    {"GetAnchorUniqueId", GetAnchorUniqueId},
    {"IsZoneEnabled", AIScriptTable::IsZoneEnabled},
    {"AddMirror", AIScriptTable::AddMirror},
    {"RemoveMirror", AIScriptTable::RemoveMirror},
    {"SoundDistance", AIScriptTable::SoundDistance},
    {"Enable", Enable},
    {"Disable", Disable},
    {"AddScriptDynamicObstacle", AddScriptDynamicObstacle},
    {"RemoveScriptDynamicObstacle", RemoveScriptDynamicObstacle},
    {"AddSoundFader", AIScriptTable::AddSoundFader},
    {"RemoveSoundFader", AIScriptTable::RemoveSoundFader},
    {"Asc", AIScriptTable::Asc},
    {"GetDeadBodyInfo", AIScriptTable::GetDeadBodyInfo},
    {"HasPlayerInfo", AIScriptTable::HasPlayerInfo},
    {"IsStateLoading", IsStateLoading},
    {"GetFollowingPlayer", AIScriptTable::GetFollowingPlayer},
    {"RegisterWearForm", AIScriptTable::RegisterWearForm},
    {"SetPlayerSoundRoomFriend", AIScriptTable::SetPlayerSoundRoomFriend},
    {"EnableRandomIdleAnchor", AIScriptTable::EnableRandomIdleAnchor},
    {"ForEachNpc", ForEachNpc},
    {"SetSoundSystemFadeFactor", AIScriptTable::SetSoundSystemFadeFactor},
    {nullptr, nullptr},
};

// The target kinds are taken from the C++ constants that SelectTargetNPCs switches on, so scripts
// and code cannot drift apart there. The array has no closing null pair, unlike the function
// arrays.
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

// These are registered with a null manager, so a helper added here must not call ManagerOf and use
// the result. "Random" and "random" are two names for one function.
const luaL_reg GLOBAL_HELPERS[] = {
    {"Random", GlobalRandom},
    {"random", GlobalRandom},
    {"tofloat", GlobalToFloat},
    {"floatToInt", GlobalFloatToInt},
    {"tovector", GlobalToVector},
    {"sqrt", GlobalSqrt},
    {"abs", GlobalAbs},
    {"distance", GlobalDistance},
    {"balance_distance", GlobalBalanceDistance},
    {"combine", GlobalCombine},
    {"int2fourCC", GlobalInt2FourCC},
    {"fourCC2int", GlobalFourCC2Int},
    {"assert", GlobalAssert},
    {"dir2angle", GlobalDir2Angle},
    {"saturate", GlobalSaturate},
    {nullptr, nullptr},
};

}  // namespace

// Null while no manager has its functions registered. It gives the latest one to register, which
// serves code that has no Lua call at hand to take the manager from.
AIManager* GetScriptAIManager() { return g_pScriptManager; }

// Upvalue 1 holds the pointer given to RegisterFunctions. Functions registered with null, as the
// global helpers are, get null here.
AIManager* ScriptManagerOf(lua_State* L) { return static_cast<AIManager*>(lua_touserdata(L, lua_upvalueindex(1))); }

void AIManager::SetTaskLimit(int32_t type, uint32_t limit)
{
    // The range is tested here as well as in the script function, because the array would be
    // written out of bounds by other C++ callers with a bad type. A wrong type is ignored without
    // a line in the log.
    if (type >= 0 && type < AI_TASK_TYPES)
        m_auTaskLimits[type] = limit;
}

void AIManager::MarkAnchorPoint(BaseEntity* point, bool on)
{
    if (!point)
        return;
    // The list holds each point at most once: marking a marked point adds nothing, so a single
    // erase is enough to unmark it, however often it was marked. Points are compared by address
    // and not owned by the list.
    const auto at = std::find(m_aMarkedAnchors.begin(), m_aMarkedAnchors.end(), point);
    if (on && at == m_aMarkedAnchors.end())
        m_aMarkedAnchors.push_back(point);
    else if (!on && at != m_aMarkedAnchors.end())
        m_aMarkedAnchors.erase(at);
}

bool AIManager::IsAnchorPointMarked(const BaseEntity* point) const
{
    return std::find(m_aMarkedAnchors.begin(), m_aMarkedAnchors.end(), point) != m_aMarkedAnchors.end();
}

void AIManager::RegisterScriptAPI()
{
    ScriptHost* host = g_opScriptHost;
    // Without a script host nothing is registered and the flag stays unset, so a later
    // UnregisterScriptAPI has nothing to undo.
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("AI");
    host->RegisterFunctions(AI_FUNCTIONS, this);
    host->SetNumbers(AI_CONSTANTS);
    // A null table name selects the globals, where the helpers go. The caller's table is put back
    // afterwards, so registering in the middle of other script work does not redirect it.
    host->SetTable(nullptr);
    host->RegisterFunctions(GLOBAL_HELPERS, nullptr);
    host->SetTable(previous);
    // The newest manager becomes the owner, even if an older one is still registered. When the
    // older one later unregisters, it finds another owner here and leaves the names to the new
    // one.
    g_pScriptManager = this;
    m_bScriptRegistered = true;
}

void AIManager::UnregisterScriptAPI()
{
    // The names may be cleared only by a manager that registered them and still owns them. The
    // answer is worked out before the flag is reset, and a second call then finds the flag false
    // and does nothing.
    const bool mine = m_bScriptRegistered && g_pScriptManager == this;
    m_bScriptRegistered = false;
    if (!mine)
        return;
    // The owner is cleared before the host is looked at, so GetScriptAIManager does not go on
    // returning this manager when the host has already gone.
    g_pScriptManager = nullptr;
    ScriptHost* host = g_opScriptHost;
    if (!host)
        return;
    const char* previous = host->GetTable();
    host->SetTable("AI");
    // Takes away the functions, which carry a pointer to this manager. The constants and the
    // global helpers hold no such pointer and are left in place.
    host->ClearNames(AI_FUNCTIONS);
    host->SetTable(previous);
}

const luaL_reg* GetAIManagerScriptFunctions() { return AI_FUNCTIONS; }

}  // namespace Vask
