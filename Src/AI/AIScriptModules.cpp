// The script modules of single NPCs: the per-NPC functions of the table
// "AI" and the body functions of the table "NPC". Both take an NPC handle
// first; a handle that names no live brain does nothing.
#include "AI/AIManager.h"
#include "AI/AIMath.h"
#include "AI/AIScript.h"
#include "AI/AIScriptArgs.h"
#include "AI/AIScriptModuleParts.h"
#include "AI/Angle.h"
#include "AI/LogicNames.h"
#include "AI/NPCBrain.h"
#include "AI/NPCPolicy.h"
#include "AI/ScriptHandles.h"
#include "AI/ScriptTask.h"
#include "AI/Task.h"
#include "AI/ZoneManager.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/AIAnchorPoint.h"
#include "Game/BaseActor.h"
#include "Game/BaseEntity.h"
#include "Game/CustomParams.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <cmath>
#include <cstring>

namespace Vask {

// Puts two tables in front of Lua: "AI" reads and steers an NPC's knowledge and tasks, "NPC"
// drives its body. A bound function reads its arguments, clears the stack, then pushes its results
// and returns their number; 0 means the script gets no value. The function and constant lists feed
// two static module objects, whose Register selects the table, fills it and puts the host's former
// table back. The form lookups here go through the zone manager and also serve the functions bound
// from elsewhere. They give -1 or null when the manager, the zones or the form is missing.
int32_t FindFormIndex(const AIManager* manager, const char* name)
{
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    return zones && name ? zones->FindForm(name) : -1;
}

// The text belongs to the zone manager's form entry, so it should be used at once and not kept.
// Null covers a missing manager as well as an index without a form.
const char* FormName(const AIManager* manager, int32_t index)
{
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    const FormInfo* form = zones ? zones->GetForm(index) : nullptr;
    return form ? form->name.c_str() : nullptr;
}

namespace {

constexpr float NEAR_DIRECTION = 0.19634955f;

// An actor whose brain is not an NPCBrain becomes null here, so the functions below answer it as
// they answer a dead handle.
NPCBrain* ModBrain(lua_State* L, int i) { return dynamic_cast<NPCBrain*>(NPCArgument(L, i)); }

bool IsScriptType(int32_t type) { return type == TASK_SCRIPT_DEFAULT || type == TASK_SCRIPT_NEUTRAL; }

// Covers the queued entries as well as the stack, so a task counts before it has started and while
// others lie on top of it.
bool HasTaskOfType(const NPCBrain& brain, int32_t type)
{
    for (int32_t i = 0; i < brain.GetQueuedCount(); ++i)
        if (brain.GetQueuedEntry(i).type == type)
            return true;
    for (int32_t i = 0; i < brain.GetStackCount(); ++i)
        if (brain.GetStackEntry(i).type == type)
            return true;
    return false;
}

// ---- "AI": identity and lookup ---------------------------------------------------

int FromActor(lua_State* L)
{
    BaseEntity* actor = EntityArgument(L, 1);
    // Looked at while the argument is still on the stack. It separates a script that passed nil or
    // a null pointer, which is logged, from a handle that simply leads to no brain, which quietly
    // gives no value.
    const bool null = lua_type(L, 1) == LUA_TNIL ||
                      (lua_type(L, 1) == LUA_TLIGHTUSERDATA && lua_touserdata(L, 1) == nullptr);
    lua_settop(L, 0);
    if (null) {
        LogMessage("Script input error: AI.FromActor(NULL)");
        return 0;
    }
    // The cast accepts null and gives null for an entity that is not a BaseActor, so this one step
    // covers both cases.
    auto* combat = dynamic_cast<BaseActor*>(actor);
    AIActor* brain = combat ? combat->GetAIActor() : nullptr;
    if (!brain)
        return 0;
    PushNPC(L, brain);
    return 1;
}

int GetActor(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
    if (!actor)
        return 0;
    // Lua stores just the address and does not keep the actor alive, so a script that holds it may
    // outlast the actor.
    lua_pushlightuserdata(L, actor);
    return 1;
}

int GetUID(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
    if (!actor)
        return 0;
    // Four characters of the id and the closing zero.
    char text[5];
    lua_pushstring(L, FourCCToString(actor->GetUniqueId(), text));
    return 1;
}

int GetRoom(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    return brain ? PushScriptInt(L, brain->GetRoomId()) : 0;
}

int GetAlertGroup(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    return brain ? PushScriptInt(L, brain->GetAlertGroup()) : 0;
}

// The answer rests on whether the NPC was drawn this frame, not on any animation's state. A dead
// handle gives false.
int IsAnimating(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    return PushScriptBool(L, brain && brain->WasDrawnThisFrame());
}

int GetAnchorCustomParam(lua_State* L)
{
    BaseEntity* entity = EntityArgument(L, 1);
    const int32_t index = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    // The class is tested before the cast because static_cast checks nothing itself; another kind
    // of entity would be read as an anchor point.
    auto* point = entity && entity->IsClass(FAMILY_ANCHOR_POINT) ? static_cast<AIAnchorPoint*>(entity) : nullptr;
    // Texts past the seventh do not exist: an index outside 0 to 5 has none.
    if (!point || index < 0 || index > 5)
        return 0;
    // Script index 0 is the anchor's text 2 and index 5 its text 7.
    lua_pushstring(L, point->GetText(index + 2));
    return 1;
}

// A dead handle and a form index without a name both give no value, so the script sees nil in both
// cases.
int GetForm(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    const char* name = brain ? FormName(brain->GetManager(), brain->GetCurrentForm()) : nullptr;
    if (!name)
        return 0;
    lua_pushstring(L, name);
    return 1;
}

// ---- "AI": attention and knowledge -----------------------------------------------

int GetAttention(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    return brain ? PushScriptInt(L, brain->GetAttention()) : 0;
}

// The third argument does not change the level asked for, just the reason handed on with it, which
// the brain gets together with the new attention.
int DirtyChangeAttention(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t attention = ScriptIntArg(L, 2);
    const bool forced = ScriptBoolArg(L, 3);
    lua_settop(L, 0);
    if (brain)
        brain->SetAttention(attention, forced ? ATTENTION_REASON_FORCED : ATTENTION_REASON_SCRIPT);
    return 0;
}

int KnowPlayer(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    return PushScriptBool(L, brain && brain->KnowsPlayer());
}

// A dead handle gives no value here, while KnowPlayer gives false for it; a script that compares
// with false sees a difference.
int KnowPlayerPosition(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    lua_settop(L, 0);
    return brain ? PushScriptBool(L, brain->KnowsPlayerPosition()) : 0;
}

// Changes the bits of the mask and leaves the others. With flags 0x5, mask 0x2 on gives 0x7 and
// mask 0x4 off gives 0x1. The script's mask is used as it comes, so it can reach any brain flag,
// the guard flags of SetGuardState included.
int SetGameFlag(lua_State* L)
{
    AIActor* brain = NPCArgument(L, 1);
    const uint32_t mask = static_cast<uint32_t>(ScriptIntArg(L, 2));
    const bool on = ScriptBoolArg(L, 3);
    lua_settop(L, 0);
    if (brain)
        brain->SetBrainFlags(on ? brain->GetBrainFlags() | mask : brain->GetBrainFlags() & ~mask);
    return 0;
}

// ---- "AI": tasks -----------------------------------------------------------------

int RunTask(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t type = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    // The root jobs need their parameters: they have no run of their own.
    const bool noRun = type == TASK_IDLE || type == TASK_GUARD_POINT || type == TASK_PATROL ||
                       type == TASK_FOLLOW_ACTOR || type == TASK_MOVE_PATH || type < 0 || type >= TASK_TYPE_COUNT;
    if (!brain || noRun)
        return PushScriptInt(L, 0);
    return PushScriptInt(L, brain->StartTaskOfType(type) ? 1 : 0);
}

int RunScriptTask(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    // lua_isstring also accepts a number, which then becomes a name. Nil gives an empty name,
    // refused below. The text is taken before the stack is cleared because Lua promises its memory
    // just while the value is in use.
    const String file(lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
    const int32_t logic = ScriptIntArg(L, 3);
    // A parameter block is a light userdata the level's job reader made;
    // scripts pass nil.
    lua_settop(L, 0);
    // The two logic numbers are those scripts know as LOGIC_DEFAULT and LOGIC_NEUTRAL; any other
    // is refused before the brain sees it.
    if (!brain || file.IsEmpty() || (logic != 0 && logic != 1))
        return PushScriptInt(L, 0);
    return PushScriptInt(L, brain->RunScriptTask(file.c_str(), logic, nullptr) ? 1 : 0);
}

int Idle(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    return PushScriptInt(L, brain && brain->RunIdleTask(nullptr) ? 1 : 0);
}

int MovePath(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    return PushScriptBool(L, brain && brain->RunMovePathTask(point));
}

// The first argument is a job, not an NPC, and the brain is reached through it. It asks for a
// started stack: a brain with nothing but queued entries gets no path. Unlike MovePath it reports
// no result.
int FindPath(lua_State* L)
{
    Task* job = JobArgument(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    NPCBrain* brain = job ? job->GetBrain() : nullptr;
    if (brain && brain->GetStackCount() > 0)
        brain->RunMovePathTask(point);
    return 0;
}

// RunTask gives -1 when it fails, so any other number means the task was taken.
int DynamicObstacle(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    return PushScriptBool(L, brain && brain->RunTask(TASK_DYNAMIC_OBSTACLE) != -1);
}

// Ends the top task as done, where FailTask and FailTaskID remove tasks. A dead handle gives the
// number 0; a live one gives no value, whether or not there was a task to end.
int StopTask(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    if (!brain)
        return PushScriptInt(L, 0);
    if (!brain->IsEmpty())
        brain->FinishTopTask(FINISH_DONE);
    return 0;
}

// Works on a type, so several tasks may go at once. The 1 tells that the NPC exists, not that a
// task of the type was found.
int FailTask(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t type = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    if (!brain)
        return PushScriptInt(L, 0);
    brain->RemoveTasksOfType(type);
    return PushScriptInt(L, 1);
}

// Takes the id that GetTaskId gives, so a script can remove exactly its own task even when others
// lie above it. An id that is gone already is ignored, and the result is still 1.
int FailTaskID(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t id = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    if (!brain)
        return PushScriptInt(L, 0);
    if (TaskEntry* entry = brain->FindEntry(id))
        brain->RemoveTask(*entry);
    return PushScriptInt(L, 1);
}

// Without a top task there is no id to give, and the script gets no value.
int GetTaskId(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    if (!brain || brain->IsEmpty())
        return 0;
    return PushScriptInt(L, brain->GetTop().id);
}

// Has three outcomes: true when the task waits in the queue or lies in the stack, no value when a
// live NPC lacks it, and false for a dead handle. All but the first count as false in a Lua
// condition.
int HasTask(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t type = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    if (!brain)
        return PushScriptBool(L, false);
    return HasTaskOfType(*brain, type) ? PushScriptBool(L, true) : 0;
}

// By default just the top task is asked. Exactly two arguments with the second true widen the
// question to the whole queue and stack, so a script task covered by a short reaction is still
// found.
int IsScriptTask(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const bool deep = lua_gettop(L) == 2 && ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    // Without tasks there is no top task to read: false.
    if (!brain || brain->IsEmpty())
        return PushScriptBool(L, false);
    if (IsScriptType(brain->GetTop().type))
        return PushScriptBool(L, true);
    return PushScriptBool(L, deep && (HasTaskOfType(*brain, TASK_SCRIPT_DEFAULT) ||
                                HasTaskOfType(*brain, TASK_SCRIPT_NEUTRAL)));
}

// Hands three texts to the top task and returns its answer. Missing texts become empty strings, so
// the task gets valid pointers. No value means there was no task to ask, while false is the task's
// own answer.
int TaskCommand(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const String a(lua_isstring(L, 2) ? lua_tostring(L, 2) : "");
    const String b(lua_isstring(L, 3) ? lua_tostring(L, 3) : "");
    const String c(lua_isstring(L, 4) ? lua_tostring(L, 4) : "");
    lua_settop(L, 0);
    Task* task = brain && !brain->IsEmpty() ? brain->GetTopTask() : nullptr;
    if (!task)
        return 0;
    return PushScriptBool(L, task->TaskCommand(a.c_str(), b.c_str(), c.c_str()));
}

// Register and Unregister both work from this list, so a function added or renamed here is covered
// by both. The entries with the AIScriptModule prefix live in the namespace of that name. The null
// pair is the usual end mark of a luaL_reg array and must stay last.
const luaL_reg AI_MODULE_FUNCTIONS[] = {
    {"FromActor", FromActor},
    {"FromNode", AIScriptModule::FromNode},
    {"GetActor", GetActor},
    {"GetUID", GetUID},
    {"GetClass", AIScriptModule::GetClass},
    {"GetRoom", GetRoom},
    {"GetAlertGroup", GetAlertGroup},
    {"GetDistanceToEntity", AIScriptModule::GetDistanceToEntity},
    {"IsAnimating", IsAnimating},
    {"GetAnchorCustomParam", GetAnchorCustomParam},
    {"GetAttention", GetAttention},
    {"DirtyChangeAttention", DirtyChangeAttention},
    {"KnowPlayer", KnowPlayer},
    {"KnowPlayerPosition", KnowPlayerPosition},
    {"DecamouflagePlayer", AIScriptModule::DecamouflagePlayer},
    {"SafeFind", AIScriptModule::SafeFind},
    {"SetupAlert", AIScriptModule::SetupAlert},
    {"ClearMemory", AIScriptModule::ClearMemory},
    {"StoreCustom", AIScriptModule::StoreCustom},
    {"GetStoredCustom", AIScriptModule::GetStoredCustom},
    {"ForgetCustom", AIScriptModule::ForgetCustom},
    {"MarkCustomExecuted", AIScriptModule::MarkCustomExecuted},
    {"SetScriptThreat", AIScriptModule::SetScriptThreat},
    {"GetScriptThreat", AIScriptModule::GetScriptThreat},
    {"ChangeDecamouflageLevel", AIScriptModule::ChangeDecamouflageLevel},
    {"SetDecamouflageTimeCoeff", AIScriptModule::SetDecamouflageTimeCoeff},
    {"SetCustomViewDistanceAddition", AIScriptModule::SetCustomViewDistanceAddition},
    {"SetGameFlag", SetGameFlag},
    {"SetCustomGuarderBox", AIScriptModule::SetCustomGuarderBox},
    {"SetGuardState", AIScriptModule::SetGuardState},
    {"SetAlertAnchor", AIScriptModule::SetAlertAnchor},
    {"GetForm", GetForm},
    {"SetForm", AIScriptModule::SetForm},
    {"HandleVoice", AIScriptModule::HandleVoice},
    {"SetVoiceTemplate", AIScriptModule::SetVoiceTemplate},
    {"SetConfLogic", AIScriptModule::SetConfLogic},
    {"ChangeLogic", AIScriptModule::ChangeLogic},
    {"DoCustomAnimationEx", AIScriptModule::DoCustomAnimationEx},
    {"RunTask", RunTask},
    {"RunScriptTask", RunScriptTask},
    {"Idle", Idle},
    {"Patrol", AIScriptModule::Patrol},
    {"PatrolFollow", AIScriptModule::PatrolFollow},
    {"FollowActor", AIScriptModule::FollowActor},
    {"MovePath", MovePath},
    {"FindPath", FindPath},
    {"DynamicObstacle", DynamicObstacle},
    {"StopTask", StopTask},
    {"FailTask", FailTask},
    {"FailTaskID", FailTaskID},
    {"ActivateFailTimer", AIScriptModule::ActivateFailTimer},
    {"GetTaskId", GetTaskId},
    {"HasTask", HasTask},
    {"IsDefault", AIScriptModule::IsDefault},
    {"IsImportantTask", AIScriptModule::IsImportantTask},
    {"IsUtilTask", AIScriptModule::IsUtilTask},
    {"IsScriptTask", IsScriptTask},
    {"IsUsingAnchor", AIScriptModule::IsUsingAnchor},
    {"TaskCommand", TaskCommand},
    {"EnableFollowActorPause", AIScriptModule::EnableFollowActorPause},
    {"IsFollowActorPause", AIScriptModule::IsFollowActorPause},
    {"IsFollowingActor", AIScriptModule::IsFollowingActor},
    {nullptr, nullptr},
};

// The plain numbers have to agree with the code that reads them: 0 and 1 of the logic pair are
// what RunScriptTask accepts, and 53 is the channel HandleVoice treats apart. The root jobs idle
// and patrol have no names here; RunTask refuses them.
constexpr ScriptConstant AI_MODULE_CONSTANTS[] = {
    {"ATTENTION_RELAX", 0},
    {"ATTENTION_ALARM", 2},
    {"ATTENTION_GUARDED", 1},
    {"TASK_GO_ASIDE", TASK_GO_ASIDE},
    {"TASK_LOOK_AROUND", TASK_LOOK_AROUND},
    {"TASK_FOLLOW_PLAYER", TASK_FOLLOW_PLAYER},
    {"TASK_FIND_PLAYER", TASK_FIND_PLAYER},
    {"TASK_PANIC", TASK_PANIC},
    {"TASK_PROTECTIVE_MANOEUVRE", TASK_PROTECTIVE_MANOEUVRE},
    {"TASK_INVESTIGATE_COMBAT", TASK_INVESTIGATE_COMBAT},
    {"TASK_INVESTIGATE_POINT", TASK_INVESTIGATE_POINT},
    {"TASK_INVESTIGATE_BODY", TASK_INVESTIGATE_BODY},
    {"TASK_SMART_FIGHT", TASK_SMART_FIGHT},
    {"TASK_CALL_ALERT", TASK_CALL_ALERT},
    {"TASK_FOLLOW_ACTOR", TASK_FOLLOW_ACTOR},
    {"TASK_SHOW_STOP_MOVE", TASK_SHOW_STOP_MOVE},
    {"TASK_SCRIPT_DEFAULT", TASK_SCRIPT_DEFAULT},
    {"TASK_SCRIPT_NEUTRAL", TASK_SCRIPT_NEUTRAL},
    {"ACTOR_MESSAGE_PAUSE", 0},
    {"ACTOR_MESSAGE_RESUME", 1},
    {"LOGIC_DEFAULT", 0},
    {"LOGIC_NEUTRAL", 1},
    {"VOICE_STOP_MOVE", 2},
    {"VOICE_STOP_MOVE_OFFICER", 3},
    {"VOICE_CUSTOM", 53},
    {"ROOM_OUTDOOR", -1},
};

// Fills and empties the table "AI". It has the same name as the namespace used in the function
// list, so it must stay below that list: from here on the bare name finds this class first.
class AIScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "AI"; }
    void Register(ScriptHost* host) override
    {
        // The host has one current table, shared by whoever registers. It is remembered and put
        // back so that the next caller does not write into "AI" by mistake.
        const char* previous = host->GetTable();
        host->SetTable("AI");
        host->RegisterFunctions(AI_MODULE_FUNCTIONS, nullptr);
        host->SetNumbers(AI_MODULE_CONSTANTS);
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        // The same save and restore as in Register, since clearing names also works on the current
        // table.
        const char* previous = host->GetTable();
        host->SetTable("AI");
        host->ClearNames(AI_MODULE_FUNCTIONS);
        host->SetTable(previous);
    }
};

// Lives as long as the program; the getter at the end hands out its address, so a caller must not
// delete it.
AIScriptModule g_AIScriptModule;

// ---- "NPC": the body -------------------------------------------------------------

// A policy code of the kind the setter stands for; a code of another kind
// is refused with a line in the log (the body would read it under the
// wrong kind).
int SetPolicyOfKind(lua_State* L, int32_t kind, const char* function)
{
    NPCBrain* brain = ModBrain(L, 1);
    const uint32_t code = static_cast<uint32_t>(ScriptIntArg(L, 2));
    lua_settop(L, 0);
    if (!brain)
        return 0;
    if (PolicyKindOf(code) != kind) {
        LogMessage("Script input error: %s(0x%X): not a policy of its kind", function, code);
        return PushScriptBool(L, false);
    }
    // The last argument is true except for a move policy other than idle or wait. So the strafe
    // code 0x30002 passes true, MOVE_POLICY_WAIT passes true, and the walking move code 0x20002
    // passes false.
    brain->SetPolicy(kind, code, !(kind == POLICY_KIND_MOVE && code != MOVE_POLICY_IDLE && code != MOVE_POLICY_WAIT));
    return PushScriptBool(L, true);
}

int NPCStand(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    brain->Stand();
    return PushScriptBool(L, true);
}
int NPCSetStandPolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_STAND, "NPC.SetStandPolicy"); }
int NPCSetMovePolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_MOVE, "NPC.SetMovePolicy"); }
int NPCSetStrafePolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_STRAFE, "NPC.SetStrafePolicy"); }
int NPCSetBodyPolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_BODY, "NPC.SetBodyPolicy"); }
int NPCSetBodyPitchPolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_BODY_PITCH, "NPC.SetBodyPitchPolicy"); }
int NPCSetHeadPolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_HEAD, "NPC.SetHeadPolicy"); }
int NPCSetFirePolicy(lua_State* L) { return SetPolicyOfKind(L, POLICY_KIND_FIRE, "NPC.SetFirePolicy"); }

// Changes the body's flags, the F_ constants of this table. The brain's game flags are a separate
// set, changed by AI.SetGameFlag.
int NPCSetFlag(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const uint32_t mask = static_cast<uint32_t>(ScriptIntArg(L, 2));
    const bool on = ScriptBoolArg(L, 3);
    lua_settop(L, 0);
    if (brain)
        brain->SetFlags(mask, on);
    return 0;
}

// The number goes to the brain unchecked; the EVENT_ constants are the ones scripts are given for
// it.
int NPCStartEvent(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t event = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->StartEvent(event);
    return 0;
}

// Takes an animation by name or by number. The index has three ranges: -2 means refused, -1
// clears, and 0 or more is an animation to start. The flags count when exactly four arguments are
// given.
int NPCDoCustomAnimation(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int type = lua_type(L, 2);
    const int32_t flags = lua_gettop(L) == 4 ? ScriptIntArg(L, 4) : 0;
    // Starts as refused, so an argument that is neither text nor number falls through to the end
    // and starts nothing.
    int32_t index = -2;
    if (brain && type == LUA_TSTRING) {
        const char* name = lua_tostring(L, 2);
        index = name && *name && brain->GetCharacter() ? brain->GetCharacter()->FindAnimation(name) : -2;
        // A name that is not found must not come out as -1, because that would clear the running
        // animation instead of being ignored.
        if (index < 0)
            index = -2;
    } else if (brain && (type == LUA_TNUMBER || type == LUA_TFLOAT)) {
        index = ScriptIntArg(L, 2);
        // A negative index other than -1 (which clears), and one past the
        // actor's animations, are refused.
        const NPCCharacter* character = brain->GetCharacter();
        // For example -3 is logged and refused, and so is 500 for an actor with fewer animations.
        // With no character there is nothing to check a number against, so 0 and above are refused
        // then, while -1 still passes.
        if (index < -1 || (index >= 0 && (!character || !character->GetAnimationName(index)))) {
            LogMessage("Script input error: NPC.DoCustomAnimation(%d): no such animation", index);
            index = -2;
        }
    }
    // Cleared this late because the name is a pointer into a Lua string, which has to stay on the
    // stack until the lookup is done.
    lua_settop(L, 0);
    if (brain && index >= -1)
        brain->StartCustomAnimationEvent(index, flags);
    return 0;
}

int NPCIsPlayingCustomAnimation(lua_State* L)
{
    lua_settop(L, 0);
    return PushScriptBool(L, false);
}

int NPCGetPosition(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    // The qualified call takes BaseNPC's own GetPosition even if a derived class overrides it.
    // NPCIsNearPosition measures from the same one, so the two agree.
    const Vec3 at = brain->BaseNPC::GetPosition();
    lua_pushfloat(L, at.x);
    lua_pushfloat(L, at.y);
    lua_pushfloat(L, at.z);
    return 3;
}

// Arguments 2 to 4 are the point and 5 is the radius. The comparison is strict: a point exactly at
// the radius is not near, and a radius of 0 gives false even on the spot.
int NPCIsNearPosition(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    const float radius = ScriptFloatArg(L, 5);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    return PushScriptBool(L, LevelDistance(brain->BaseNPC::GetPosition(), point) < radius);
}

// Takes a direction, not a point, and compares its heading with the body's. Argument 3, the height
// part, is skipped because a heading depends on x and z alone. An angle exactly at the limit is
// not near.
int NPCIsNearDirection(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const float dx = ScriptFloatArg(L, 2);
    const float dz = ScriptFloatArg(L, 4);
    lua_settop(L, 0);
    if (!brain)
        return 0;
    const float heading = YawOfDirection(Vec3{dx, 0.0f, dz});
    return PushScriptBool(L, AngleDistance(heading, brain->GetHeading()) < NEAR_DIRECTION);
}

// The chosen code goes back as a plain integer, the form in which NPC.SetStrafePolicy reads its
// argument. A dead handle gives no value, so the script should test for nil before passing it on.
int NPCGetStrafePolicy(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    return brain ? PushScriptInt(L, static_cast<int32_t>(brain->ChooseStrafePolicy(point))) : 0;
}

int NPCGetMovePolicy(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    return brain ? PushScriptInt(L, static_cast<int32_t>(brain->ChooseMovePolicy(point))) : 0;
}

// Gives the head controller its target point; the head policy has its own setter,
// NPC.SetHeadPolicy.
int NPCSetHeadTarget(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const Vec3 point = ScriptPointArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->GetController().head.SetTargetPoint(point);
    return 0;
}

int NPCSetHeadTargetEntity(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    BaseEntity* entity = EntityArgument(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->GetController().head.SetTargetEntity(entity);
    return 0;
}

// The two accepted numbers are the constants HEAD_SCRIPT_LOOKUP_1 and HEAD_SCRIPT_LOOKUP_2.
// Another number is logged and leaves the present curve in place.
int NPCSetHeadScript(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t lookup = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    // Two head lookups exist: 0 and 1.
    if (brain && (lookup == 0 || lookup == 1))
        brain->GetController().head.SetScriptCurve(lookup);
    else if (brain)
        LogMessage("Script input error: NPC.SetHeadScript(%d): lookups are 0 and 1", lookup);
    return 0;
}

int NPCSetBodyScript(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const int32_t lookup = ScriptIntArg(L, 2);
    lua_settop(L, 0);
    // Tested before the cast to eight bits: a number such as 256 would otherwise shrink to 0 and
    // pass as the valid lookup.
    if (brain && lookup == 0)
        brain->GetBody().SetScript(static_cast<uint8_t>(lookup));
    else if (brain)
        LogMessage("Script input error: NPC.SetBodyScript(%d): the lookup is 0", lookup);
    return 0;
}

// Just starts the pick-up. A script learns that it has succeeded by asking NPC.GetPickupItem until
// that returns the item.
int NPCDoPickupItem(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    BaseEntity* item = EntityArgument(L, 2);
    lua_settop(L, 0);
    if (brain && item)
        brain->StartPickUp(item);
    return 0;
}

int NPCGetPickupItem(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    lua_settop(L, 0);
    NPCCharacter* character = brain ? brain->GetCharacter() : nullptr;
    void* item = brain ? brain->GetPickUpItem() : nullptr;
    // The item the NPC went for, once its actor holds it; the item may be
    // gone since.
    if (!character || !item || !IsLiveEntity(item) || character->GetItemHolder(item) != NPC_ITEM_MINE)
        return 0;
    lua_pushlightuserdata(L, item);
    return 1;
}

int NPCDoDropItem(lua_State* L)
{
    NPCBrain* brain = ModBrain(L, 1);
    const bool flag = ScriptBoolArg(L, 2);
    lua_settop(L, 0);
    if (brain)
        brain->StartDrop(flag);
    return 0;
}

// Serves both Register and Unregister of the module below, so the two cannot drift apart. The null
// pair ends the array and must stay last.
const luaL_reg NPC_FUNCTIONS[] = {
    {"Stand", NPCStand},
    {"SetStandPolicy", NPCSetStandPolicy},
    {"SetMovePolicy", NPCSetMovePolicy},
    {"SetStrafePolicy", NPCSetStrafePolicy},
    {"SetBodyPolicy", NPCSetBodyPolicy},
    {"SetBodyPitchPolicy", NPCSetBodyPitchPolicy},
    {"SetHeadPolicy", NPCSetHeadPolicy},
    {"SetFirePolicy", NPCSetFirePolicy},
    {"SetFlag", NPCSetFlag},
    {"StartEvent", NPCStartEvent},
    {"DoCustomAnimation", NPCDoCustomAnimation},
    {"IsPlayingCustomAnimation", NPCIsPlayingCustomAnimation},
    {"GetPosition", NPCGetPosition},
    {"IsNearPosition", NPCIsNearPosition},
    {"IsNearDirection", NPCIsNearDirection},
    {"GetStrafePolicy", NPCGetStrafePolicy},
    {"GetMovePolicy", NPCGetMovePolicy},
    {"SetHeadTarget", NPCSetHeadTarget},
    {"SetHeadTargetEntity", NPCSetHeadTargetEntity},
    {"SetHeadScript", NPCSetHeadScript},
    {"SetBodyScript", NPCSetBodyScript},
    {"DoPickupItem", NPCDoPickupItem},
    {"DoDropItem", NPCDoDropItem},
    {"GetPickupItem", NPCGetPickupItem},
    {nullptr, nullptr},
};

// The policy codes have one upper half for each kind: 0x1 for stand, 0x2 for move, 0x3 strafe, 0x4
// body, 0x5 body pitch, 0x6 head and 0x8 fire. The setters refuse a code whose kind differs from
// their own, so a new code must go under the right half. The F_ values are single bits, so scripts
// can add different ones together into one mask for NPC.SetFlag.
constexpr ScriptConstant NPC_CONSTANTS[] = {
    {"STAND_POLICY_NORMAL", 0x10002},
    {"STAND_POLICY_CROUCH", 0x10003},
    {"STAND_POLICY_KNEEL", 0x10004},
    {"STAND_POLICY_PANIC", 0x10005},
    {"MOVE_POLICY_WALK", 0x20002},
    {"MOVE_POLICY_RUN", 0x20003},
    {"MOVE_POLICY_CROUCH", 0x20004},
    {"MOVE_POLICY_WALK_BACKWARD", 0x20005},
    {"MOVE_POLICY_STRAFE", 0x20006},
    {"MOVE_POLICY_PATROL", 0x20007},
    {"STRAFE_POLICY_LEFT", 0x30002},
    {"STRAFE_POLICY_RIGHT", 0x30003},
    {"BODY_POLICY_SIMPLE_MOVEMENT", 0x40002},
    {"BODY_POLICY_SIMPLE_FIRING", 0x40003},
    {"BODY_POLICY_TORSO_PLAYER_LOCKED", 0x4000b},
    {"BODY_POLICY_MOVEMENT_FIRING", 0x40004},
    {"BODY_POLICY_SIMPLE_STANDING", 0x40005},
    {"BODY_POLICY_SET_DEFAULT", 0x40006},
    {"BODY_POLICY_POSITION_FIRING", 0x40007},
    {"BODY_POLICY_SIMPLE_ROTATION", 0x40008},
    {"BODY_POLICY_SCRIPT_MOVE", 0x40009},
    {"BODY_POLICY_SCRIPT_STAND", 0x4000a},
    {"BODY_PITCH_POLICY_WATCH_PLAYER", 0x50002},
    {"BODY_PITCH_POLICY_IGNORE_PLAYER", 0x50003},
    {"BODY_SCRIPT_LOOKUP_1", 0},
    {"HEAD_POLICY_DEFAULT", 0x60001},
    {"HEAD_POLICY_FROM_BODY", 0x60002},
    {"HEAD_POLICY_FROM_TARGET", 0x60003},
    {"HEAD_POLICY_FROM_PLAYER", 0x60004},
    {"HEAD_POLICY_FROM_SCRIPT", 0x60005},
    {"HEAD_POLICY_FROM_PLAYER_ALWAYS", 0x60006},
    {"HEAD_POLICY_FROM_SCRIPT", 0x60005},
    {"HEAD_POLICY_FROM_ENTITY", 0x60007},
    {"HEAD_SCRIPT_LOOKUP_1", 0},
    {"HEAD_SCRIPT_LOOKUP_2", 1},
    {"FIRE_POLICY_NEUTRAL", 0x80002},
    {"FIRE_POLICY_AGGRESIVE", 0x80003},
    {"FIRE_POLICY_WAIT", 0x80004},
    {"FIRE_POLICY_READY_TO_FIRE", 0x80005},
    {"FIRE_POLICY_ATTENTIVE", 0x80006},
    {"FIRE_POLICY_IDLE", 0x80001},
    {"ANIM_NO_WEAPON", 1},
    {"F_IGNORE_OBSTACLES", 1},
    {"F_LIMITED_FOLLOW", 1024},
    {"F_CANT_OPEN_LOCK_DOOR", 0x4000},
    {"F_SKIP_READYTOFIRE_FIRETEST", 0x8000},
    {"F_CANT_OPEN_DOOR", 0x10000},
    {"F_IGNORE_DYNAMIC_BLOCKS", 512},
    {"F_OLD_STOPMOVE", 0x40000},
    {"EVENT_RAISE_WEAPON", 256},
    {"EVENT_READY_TO_FIRE", 257},
    {"EVENT_RELOAD_WEAPON", 258},
    {"EVENT_HIDE_WEAPON", 259},
    {"EVENT_CANCEL_READY_TO_FIRE", 260},
    {"EVENT_IDLE_ANIMATION", 512},
    {"EVENT_SMOKE_START", 513},
    {"EVENT_SMOKE_END", 514},
    {"EVENT_LOOK_GROUND", 768},
    {"EVENT_CUSTOM_ANIMATION", 1024},
    {"EVENT_STOP_CUSTOM_ANIMATION", 1025},
    {"EVENT_SHOW_STOP_MOVE", 1536},
};

// The counterpart of the "AI" module for the table "NPC", with the same rule: the host's current
// table is saved, switched and put back, both when filling and when clearing.
class NPCScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "NPC"; }
    void Register(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("NPC");
        host->RegisterFunctions(NPC_FUNCTIONS, nullptr);
        host->SetNumbers(NPC_CONSTANTS);
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("NPC");
        host->ClearNames(NPC_FUNCTIONS);
        host->SetTable(previous);
    }
};

NPCScriptModule g_NPCScriptModule;

}  // namespace

// Both getters return the address of a static object, never null, and the caller does not own it.
ScriptModule* GetAIScriptModule() { return &g_AIScriptModule; }
ScriptModule* GetNPCScriptModule() { return &g_NPCScriptModule; }

}  // namespace Vask
