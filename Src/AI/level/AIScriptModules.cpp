// The script modules of single NPCs: the per-NPC functions of the table
// "AI" and the body functions of the table "NPC". Both take an NPC handle
// first; a handle that names no live brain does nothing.
#include "AI/framework/AIManager.h"
#include "AI/framework/AIMath.h"
#include "AI/framework/AIScript.h"
#include "AI/tasks/AIScriptArgs.h"
#include "AI/level/AIScriptModuleParts.h"
#include "AI/framework/Angle.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCPolicy.h"
#include "AI/framework/ScriptHandles.h"
#include "AI/tasks/ScriptTask.h"
#include "AI/brain/Task.h"
#include "AI/framework/ZoneManager.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/fixtures/AIAnchorPoint.h"
#include "Game/actors/BaseActor.h"
#include "Game/entity/BaseEntity.h"
#include "Game/templates/CustomParams.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <cmath>
#include <cstring>

namespace Vask {

// Looks a form name up in the zone manager component. Without a manager, a zone manager or a name
// the answer is -1, so a caller can pass its manager on without testing it first.
int32_t FindFormIndex(const AIManager* manager, const char* name)
{
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    return zones && name ? zones->FindForm(name) : -1;
}

// The way back from an index to its form's name; null when there is no zone manager or no form at
// that index. The text belongs to the FormInfo: it must not be freed, and it is good only while
// that form's name stays unchanged.
const char* FormName(const AIManager* manager, int32_t index)
{
    const auto* zones = manager ? manager->GetComponentAs<ZoneManager>(AI_ZONE_MANAGER) : nullptr;
    const FormInfo* form = zones ? zones->GetForm(index) : nullptr;
    return form ? form->name.c_str() : nullptr;
}

namespace {

// The tolerance of NPC.IsNearDirection in radians: pi / 16, which is 11.25 degrees to either side.
constexpr float NEAR_DIRECTION = 0.19634955f;

// The two types a script's own task can have; IsScriptTask tests the top task with it.
bool IsScriptType(int32_t type) { return type == TASK_SCRIPT_DEFAULT || type == TASK_SCRIPT_NEUTRAL; }

// ---- "AI": identity and lookup ---------------------------------------------------

// The actor argument of AI.FromActor: nil (or a null pointer) is a wrong
// call of its own.
struct ActorOrNull {
    // The entity as the plain BaseEntity reader left it; FromActor looks at it only after null has
    // been ruled out.
    BaseEntity* actor;
    // Set for nil and for a null light userdata, so that FromActor can tell an empty argument from
    // an entity that is no actor.
    bool null;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses its template, which an unnamed one
// does not. That is why the unnamed namespace closes above and opens again below.
template <>
struct ScriptArg<ActorOrNull> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "an entity";
    static int Read(lua_State* L, int index, ActorOrNull& out)
    {
        // The emptiness is noted first, then the common entity reader does the reading and its
        // result is returned unchanged. A wrong type is thus judged just as for other entity
        // arguments.
        out.null = lua_type(L, index) == LUA_TNIL ||
                   (lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == nullptr);
        return ScriptArg<BaseEntity*>::Read(L, index, out.actor);
    }
};

namespace {

// Turns a game entity into the AI handle the other functions take. An empty argument is logged; an
// entity that is not a BaseActor gives null without a line in the log.
AIActor* FromActor(ActorOrNull given)
{
    if (given.null) {
        LogMessage("Script input error: AI.FromActor(NULL)");
        return nullptr;
    }
    // The cast tests the real class, so a plain entity such as an item ends as null here instead
    // of being read as an actor.
    auto* combat = dynamic_cast<BaseActor*>(given.actor);
    return combat ? combat->GetAIActor() : nullptr;
}

BaseEntity* GetActor(AIActor* brain) { return brain ? brain->GetGameEntity() : nullptr; }

// The unique id of the brain's game entity, not of the brain. A brain without an entity has no id
// to give and yields no value, the same as a dead handle.
std::optional<ScriptFourCC> GetUID(AIActor* brain)
{
    BaseEntity* actor = brain ? brain->GetGameEntity() : nullptr;
    if (!actor)
        return std::nullopt;
    return ScriptFourCC{actor->GetUniqueId()};
}

// The answer rests on whether the NPC was drawn this frame: one that was not drawn counts as not
// animating, whatever its body is doing.
bool IsAnimating(AIActor* brain) { return brain && brain->WasDrawnThisFrame(); }

const char* GetAnchorCustomParam(BaseEntity* entity, int32_t index)
{
    // The class test has to come before the static_cast, which checks nothing itself; an entity of
    // another family ends as null.
    auto* point = entity && entity->IsClass(FAMILY_ANCHOR_POINT) ? static_cast<AIAnchorPoint*>(entity) : nullptr;
    // Texts past the seventh do not exist: an index outside 0 to 5 has none.
    if (!point || index < 0 || index > 5)
        return nullptr;
    // The scripts count from 0 while the custom texts begin at text 2: index 0 reads text 2 and
    // index 5 reads text 7.
    return point->GetText(index + 2);
}

// Goes from the brain to its manager and current form index, then through FormName, so a form the
// zone manager does not know also gives null.
const char* GetForm(AIActor* brain) { return brain ? FormName(brain->GetManager(), brain->GetCurrentForm()) : nullptr; }

// ---- "AI": attention and knowledge -----------------------------------------------

void DirtyChangeAttention(NPCBrain* brain, int32_t attention, bool forced)
{
    // The forced argument changes only the reason given to SetAttention; the attention value
    // itself goes through as the script wrote it, without a range test.
    if (brain)
        brain->SetAttention(attention, forced ? ATTENTION_REASON_FORCED : ATTENTION_REASON_SCRIPT);
}

bool KnowPlayer(AIActor* brain) { return brain && brain->KnowsPlayer(); }

void SetGameFlag(AIActor* brain, uint32_t mask, bool on)
{
    // Reads the whole flag word, changes the bits of the mask and writes the word back, so the
    // other bits keep their state. With flags 0x5 and mask 0x4, off leaves 0x1 and on leaves 0x5.
    // A mask may hold several bits.
    if (brain)
        brain->SetBrainFlags(on ? brain->GetBrainFlags() | mask : brain->GetBrainFlags() & ~mask);
}

// ---- "AI": tasks -----------------------------------------------------------------

int32_t RunTask(NPCBrain* brain, int32_t type)
{
    // The root jobs need their parameters: they have no run of their own.
    const bool noRun = type == TASK_IDLE || type == TASK_GUARD_POINT || type == TASK_PATROL ||
                       type == TASK_FOLLOW_ACTOR || type == TASK_MOVE_PATH || type < 0 || type >= TASK_TYPE_COUNT;
    // Types below 0 or from TASK_TYPE_COUNT up come straight from a script's number; they are
    // refused here so that StartTaskOfType gets only a known type.
    if (!brain || noRun)
        return 0;
    return brain->GetTasks().StartTaskOfType(type) ? 1 : 0;
}

// A parameter block is a light userdata the level's job reader made;
// scripts pass nil.
int32_t RunScriptTask(NPCBrain* brain, const char* file, int32_t logic, void*)
{
    // An empty file name is refused, and logic must be 0 or 1, the values scripts know as
    // LOGIC_DEFAULT and LOGIC_NEUTRAL.
    if (!brain || !*file || (logic != 0 && logic != 1))
        return 0;
    return brain->RunScriptTask(file, logic, nullptr) ? 1 : 0;
}

// The && binds tighter than the ?:, so a dead handle and a refused idle task both give 0.
int32_t Idle(NPCBrain* brain) { return brain && brain->RunIdleTask(nullptr) ? 1 : 0; }

bool MovePath(NPCBrain* brain, Vec3 point) { return brain && brain->RunMovePathTask(point); }

// Differs from MovePath in what it starts from: a job handle instead of an NPC. The brain is
// reached through the job, and no result goes back to the script.
void FindPath(Task* job, Vec3 point)
{
    NPCBrain* brain = job ? job->GetBrain() : nullptr;
    // With an empty task stack nothing is started: this serves a job that is already part of the
    // brain's tasks.
    if (brain && brain->GetTasks().GetStackCount() > 0)
        brain->RunMovePathTask(point);
}

// RunTask answers -1 when no task came of it; any other answer counts as started.
bool DynamicObstacle(NPCBrain* brain) { return brain && brain->GetTasks().RunTask(TASK_DYNAMIC_OBSTACLE) != -1; }

std::optional<int32_t> StopTask(NPCBrain* brain)
{
    // A dead handle gives 0 and a live NPC gives no value, whether or not a task was finished. In
    // Lua 0 counts as true, so a script has to compare with 0 and not just test the result.
    if (!brain)
        return 0;
    // FinishTopTask needs a top task, hence the test. The task ends with FINISH_DONE, unlike the
    // Fail functions below, which remove tasks.
    if (!brain->GetTasks().IsEmpty())
        brain->GetTasks().FinishTopTask(FINISH_DONE);
    return std::nullopt;
}

// Removes the NPC's tasks of one type. The 1 says only that the NPC exists: it comes back as well
// when no task of that type was there.
int32_t FailTask(NPCBrain* brain, int32_t type)
{
    if (!brain)
        return 0;
    brain->GetTasks().RemoveTasksOfType(type);
    return 1;
}

int32_t FailTaskID(NPCBrain* brain, int32_t id)
{
    if (!brain)
        return 0;
    // An id that is no longer on the stack is passed over, so a script may fail a task that has
    // ended by itself; the answer is still 1.
    if (TaskEntry* entry = brain->GetTasks().FindEntry(id))
        brain->GetTasks().RemoveTask(*entry);
    return 1;
}

// The id of the top task, in the form FailTaskID takes. The empty stack is tested first because
// GetTop has no entry to read then.
std::optional<int32_t> GetTaskId(NPCBrain* brain)
{
    if (!brain || brain->GetTasks().IsEmpty())
        return std::nullopt;
    return brain->GetTasks().GetTop().id;
}

// Three answers: false for a dead handle, true when a task of the type is anywhere in the NPC's
// tasks, and no value when there is none. A script condition therefore passes only on true.
std::optional<bool> HasTask(NPCBrain* brain, int32_t type)
{
    if (!brain)
        return false;
    return brain->GetTasks().HasTaskOfType(type) ? std::optional<bool>(true) : std::nullopt;
}

// (npc [, deep]): deep looks under the top task too.
bool IsScriptTask(NPCBrain* brain, ScriptArgCount given, bool deepArg)
{
    // The flag counts only when the script passed exactly two arguments; with one, deepArg holds
    // nothing the script wrote.
    const bool deep = given.count == 2 && deepArg;
    // Without tasks there is no top task to read: false.
    if (!brain || brain->GetTasks().IsEmpty())
        return false;
    if (IsScriptType(brain->GetTasks().GetTop().type))
        return true;
    const BrainTaskSchedule& tasks = brain->GetTasks();
    // Reached only when the top task is not a script task. With a script job waiting under a look
    // round, the plain call gives false and the deep one true.
    return deep && (tasks.HasTaskOfType(TASK_SCRIPT_DEFAULT) || tasks.HasTaskOfType(TASK_SCRIPT_NEUTRAL));
}

std::optional<bool> TaskCommand(NPCBrain* brain, const char* a, const char* b, const char* c)
{
    // The empty stack is tested before the top task is fetched. No task gives no value, so a
    // script can tell that from a task that answered false.
    Task* task = brain && !brain->GetTasks().IsEmpty() ? brain->GetTopTask() : nullptr;
    if (!task)
        return std::nullopt;
    return task->TaskCommand(a, b, c);
}

// The names and their functions; the same array serves Register and Unregister, so a row added
// here is also cleared. The row of nulls marks the end and must stay last. ScriptMethod rows bind
// a member function directly, ScriptFunction rows a free one.
const luaL_reg AI_MODULE_FUNCTIONS[] = {
    ScriptFunction<"AI.FromActor", FromActor>(),
    ScriptFunction<"AI.FromNode", AIScriptModule::FromNode>(),
    ScriptFunction<"AI.GetActor", GetActor>(),
    ScriptFunction<"AI.GetUID", GetUID>(),
    ScriptFunction<"AI.GetClass", AIScriptModule::GetClass>(),
    ScriptMethod<"AI.GetRoom", &AIActor::GetRoomId>(),
    ScriptMethod<"AI.GetAlertGroup", &AIActor::GetAlertGroup>(),
    ScriptFunction<"AI.GetDistanceToEntity", AIScriptModule::GetDistanceToEntity>(),
    ScriptFunction<"AI.IsAnimating", IsAnimating>(),
    ScriptFunction<"AI.GetAnchorCustomParam", GetAnchorCustomParam>(),
    ScriptMethod<"AI.GetAttention", &NPCBrain::GetAttention>(),
    ScriptFunction<"AI.DirtyChangeAttention", DirtyChangeAttention>(),
    ScriptFunction<"AI.KnowPlayer", KnowPlayer>(),
    ScriptMethod<"AI.KnowPlayerPosition", &AIActor::KnowsPlayerPosition>(),
    ScriptFunction<"AI.DecamouflagePlayer", AIScriptModule::DecamouflagePlayer>(),
    ScriptFunction<"AI.SafeFind", AIScriptModule::SafeFind>(),
    ScriptFunction<"AI.SetupAlert", AIScriptModule::SetupAlert>(),
    ScriptFunction<"AI.ClearMemory", AIScriptModule::ClearMemory>(),
    ScriptFunction<"AI.StoreCustom", AIScriptModule::StoreCustom>(),
    ScriptFunction<"AI.GetStoredCustom", AIScriptModule::GetStoredCustom>(),
    ScriptFunction<"AI.ForgetCustom", AIScriptModule::ForgetCustom>(),
    ScriptFunction<"AI.MarkCustomExecuted", AIScriptModule::MarkCustomExecuted>(),
    ScriptFunction<"AI.SetScriptThreat", AIScriptModule::SetScriptThreat>(),
    ScriptFunction<"AI.GetScriptThreat", AIScriptModule::GetScriptThreat>(),
    ScriptFunction<"AI.ChangeDecamouflageLevel", AIScriptModule::ChangeDecamouflageLevel>(),
    ScriptFunction<"AI.SetDecamouflageTimeCoeff", AIScriptModule::SetDecamouflageTimeCoeff>(),
    ScriptFunction<"AI.SetCustomViewDistanceAddition", AIScriptModule::SetCustomViewDistanceAddition>(),
    ScriptFunction<"AI.SetGameFlag", SetGameFlag>(),
    ScriptFunction<"AI.SetCustomGuarderBox", AIScriptModule::SetCustomGuarderBox>(),
    ScriptFunction<"AI.SetGuardState", AIScriptModule::SetGuardState>(),
    ScriptFunction<"AI.SetAlertAnchor", AIScriptModule::SetAlertAnchor>(),
    ScriptFunction<"AI.GetForm", GetForm>(),
    ScriptFunction<"AI.SetForm", AIScriptModule::SetForm>(),
    ScriptFunction<"AI.HandleVoice", AIScriptModule::HandleVoice>(),
    ScriptFunction<"AI.SetVoiceTemplate", AIScriptModule::SetVoiceTemplate>(),
    ScriptFunction<"AI.SetConfLogic", AIScriptModule::SetConfLogic>(),
    ScriptFunction<"AI.ChangeLogic", AIScriptModule::ChangeLogic>(),
    ScriptFunction<"AI.DoCustomAnimationEx", AIScriptModule::DoCustomAnimationEx>(),
    ScriptFunction<"AI.RunTask", RunTask>(),
    ScriptFunction<"AI.RunScriptTask", RunScriptTask>(),
    ScriptFunction<"AI.Idle", Idle>(),
    ScriptFunction<"AI.Patrol", AIScriptModule::Patrol>(),
    ScriptFunction<"AI.PatrolFollow", AIScriptModule::PatrolFollow>(),
    ScriptFunction<"AI.FollowActor", AIScriptModule::FollowActor>(),
    ScriptFunction<"AI.MovePath", MovePath>(),
    ScriptFunction<"AI.FindPath", FindPath>(),
    ScriptFunction<"AI.DynamicObstacle", DynamicObstacle>(),
    ScriptFunction<"AI.StopTask", StopTask>(),
    ScriptFunction<"AI.FailTask", FailTask>(),
    ScriptFunction<"AI.FailTaskID", FailTaskID>(),
    ScriptFunction<"AI.ActivateFailTimer", AIScriptModule::ActivateFailTimer>(),
    ScriptFunction<"AI.GetTaskId", GetTaskId>(),
    ScriptFunction<"AI.HasTask", HasTask>(),
    ScriptFunction<"AI.IsDefault", AIScriptModule::IsDefault>(),
    ScriptFunction<"AI.IsImportantTask", AIScriptModule::IsImportantTask>(),
    ScriptFunction<"AI.IsUtilTask", AIScriptModule::IsUtilTask>(),
    ScriptFunction<"AI.IsScriptTask", IsScriptTask>(),
    ScriptFunction<"AI.IsUsingAnchor", AIScriptModule::IsUsingAnchor>(),
    ScriptFunction<"AI.TaskCommand", TaskCommand>(),
    ScriptFunction<"AI.EnableFollowActorPause", AIScriptModule::EnableFollowActorPause>(),
    ScriptFunction<"AI.IsFollowActorPause", AIScriptModule::IsFollowActorPause>(),
    ScriptFunction<"AI.IsFollowingActor", AIScriptModule::IsFollowingActor>(),
    {nullptr, nullptr},
};

// Rows written as plain numbers are not tied to the C++ enums: if an enum changes, they must be
// changed by hand. Unlike the function table, this array has no closing row.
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

// Puts the per-NPC functions into the table "AI". From here on, this class hides the outer
// AIScriptModule inside the unnamed namespace; the function table names that one's parts and
// therefore has to stay above.
class AIScriptModule final : public ScriptModule {
public:
    const char* GetName() const override { return "AI"; }
    void Register(ScriptHost* host) override
    {
        // The host has one current table for whoever registers, so the previous one is kept and
        // put back at the end; otherwise later registrations would land in "AI".
        const char* previous = host->GetTable();
        host->SetTable("AI");
        // No owner is passed: these functions find their NPC through the handle. The AI manager
        // registers its own functions into the same table with itself as owner.
        host->RegisterFunctions(AI_MODULE_FUNCTIONS, nullptr);
        host->SetNumbers(AI_MODULE_CONSTANTS);
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("AI");
        // Names are cleared one by one because the table is shared: the manager's functions in
        // "AI" are not in this array and stay. The constants are not cleared here.
        host->ClearNames(AI_MODULE_FUNCTIONS);
        host->SetTable(previous);
    }
};

AIScriptModule g_AIScriptModule;

// ---- "NPC": the body -------------------------------------------------------------

// A policy code of the kind the setter stands for; a code of another kind
// is refused with a line in the log (the body would read it under the
// wrong kind).
template <int32_t KIND, ScriptName NAME>
std::optional<bool> SetPolicyOfKind(NPCBrain* brain, uint32_t code)
{
    if (!brain)
        return std::nullopt;
    // The kind is fixed by the template, so a BODY_POLICY code given to NPC.SetMovePolicy is
    // logged under that name and answered with false. A dead handle was answered with no value
    // before this.
    if (PolicyKindOf(code) != KIND) {
        LogMessage("Script input error: %s(0x%X): not a policy of its kind", NAME.text, code);
        return false;
    }
    // The third argument is false only for a move code other than MOVE_POLICY_IDLE and
    // MOVE_POLICY_WAIT. Those two, and the codes of the other kinds, pass true.
    brain->SetPolicy(KIND, code, !(KIND == POLICY_KIND_MOVE && code != MOVE_POLICY_IDLE && code != MOVE_POLICY_WAIT));
    return true;
}

// The setter of one kind of policy, under its name.
template <ScriptName NAME, int32_t KIND>
constexpr luaL_reg PolicySetter()
{
    // The name is given once and used twice: as the name in the script table and as the name in
    // the log line of a refused code.
    return ScriptFunction<NAME, SetPolicyOfKind<KIND, NAME>>();
}

std::optional<bool> NPCStand(NPCBrain* brain)
{
    if (!brain)
        return std::nullopt;
    brain->Stand();
    return true;
}

// The mask goes to the body's flags, for which the F_ constants of the table "NPC" are meant;
// AI.SetGameFlag changes the brain's flags instead. The same bit means different things there:
// 0x8000 is F_SKIP_READYTOFIRE_FIRETEST here and F_CAN_GO_ASIDE in "AI".
void NPCSetFlag(NPCBrain* brain, uint32_t mask, bool on)
{
    if (brain)
        brain->SetFlags(mask, on);
}

void NPCStartEvent(NPCBrain* brain, int32_t event)
{
    if (brain)
        brain->StartEvent(event);
}

// (npc, name or index [, ?, flags]).
void NPCDoCustomAnimation(NPCBrain* brain, ScriptAnyArg animation, ScriptArgCount given, ScriptAnyArg, int32_t flagsArg)
{
    // Flags count only in the form with four arguments; with three, the last one is ignored and
    // flags stay 0.
    const int32_t flags = given.count == 4 ? flagsArg : 0;
    // -2 stands for "start nothing" and has to differ from -1, which is a real request to clear. A
    // dead handle leaves it at -2.
    int32_t index = -2;
    // The type is tested for text first, so a text like "12" is taken as an animation's name and
    // not as index 12.
    if (brain && animation.Type() == LUA_TSTRING) {
        const char* name = animation.As<const char*>();
        // A name that is not found becomes -2 whatever negative number the search gave; a misspelt
        // name can so never be taken for the -1 that clears. No line is logged for it.
        index = *name && brain->GetCharacter() ? brain->GetCharacter()->FindAnimation(name) : -2;
        if (index < 0)
            index = -2;
    } else if (brain && animation.IsNumber()) {
        index = animation.As<int32_t>();
        // A negative index other than -1 (which clears), and one past the
        // actor's animations, are refused.
        const NPCCharacter* character = brain->GetCharacter();
        // Numbers from 0 up must name an existing animation, which needs the character. -1 passes
        // without one, since clearing looks nothing up.
        if (index < -1 || (index >= 0 && (!character || !character->GetAnimationName(index)))) {
            LogMessage("Script input error: NPC.DoCustomAnimation(%d): no such animation", index);
            index = -2;
        }
    }
    // Only -1 and proven indices get here, together with a live brain.
    if (brain && index >= -1)
        brain->StartCustomAnimationEvent(index, flags);
}

bool NPCIsPlayingCustomAnimation(ScriptArgCount) { return false; }

std::optional<Vec3> NPCGetPosition(NPCBrain* brain)
{
    if (!brain)
        return std::nullopt;
    // The call is qualified because AIActor has a GetPosition too; this one asks the body part for
    // its position.
    return brain->BaseNPC::GetPosition();
}

std::optional<bool> NPCIsNearPosition(NPCBrain* brain, Vec3 point, float radius)
{
    if (!brain)
        return std::nullopt;
    // Uses the measure that scripts know as balance_distance. The comparison is strict: a point
    // exactly at the radius is not near, and a radius of 0 gives false.
    return LevelDistance(brain->BaseNPC::GetPosition(), point) < radius;
}

std::optional<bool> NPCIsNearDirection(NPCBrain* brain, float dx, float, float dz)
{
    if (!brain)
        return std::nullopt;
    // The height of the direction is dropped, so an NPC on a slope is judged by its heading alone.
    // A difference of 10 degrees (0.1745) is near, one of 12 degrees (0.2094) is not.
    const float heading = YawOfDirection(Vec3{dx, 0.0f, dz});
    return AngleDistance(heading, brain->GetHeading()) < NEAR_DIRECTION;
}

std::optional<int32_t> NPCGetStrafePolicy(NPCBrain* brain, Vec3 point)
{
    if (!brain)
        return std::nullopt;
    // Only reports the body's choice for the point; the script has to pass the code on to
    // NPC.SetStrafePolicy itself.
    return static_cast<int32_t>(brain->ChooseStrafePolicy(point));
}

std::optional<int32_t> NPCGetMovePolicy(NPCBrain* brain, Vec3 point)
{
    if (!brain)
        return std::nullopt;
    return static_cast<int32_t>(brain->ChooseMovePolicy(point));
}

void NPCSetHeadTarget(NPCBrain* brain, Vec3 point)
{
    if (brain)
        brain->GetController().head.SetTargetPoint(point);
}

void NPCSetHeadTargetEntity(NPCBrain* brain, BaseEntity* entity)
{
    // The entity goes on as it is, null included; only the brain is tested.
    if (brain)
        brain->GetController().head.SetTargetEntity(entity);
}

// The values are one below the names the scripts use: HEAD_SCRIPT_LOOKUP_1 is 0 and
// HEAD_SCRIPT_LOOKUP_2 is 1. Another value is logged and leaves the head as it was.
void NPCSetHeadScript(NPCBrain* brain, int32_t lookup)
{
    // Two head lookups exist: 0 and 1.
    if (brain && (lookup == 0 || lookup == 1))
        brain->GetController().head.SetScriptCurve(lookup);
    else if (brain)
        LogMessage("Script input error: NPC.SetHeadScript(%d): lookups are 0 and 1", lookup);
}

void NPCSetBodyScript(NPCBrain* brain, int32_t lookup)
{
    // The narrowing to eight bits loses nothing, as only 0, BODY_SCRIPT_LOOKUP_1, gets through. A
    // dead handle is passed over without a log line.
    if (brain && lookup == 0)
        brain->GetBody().SetScript(static_cast<uint8_t>(lookup));
    else if (brain)
        LogMessage("Script input error: NPC.SetBodyScript(%d): the lookup is 0", lookup);
}

void NPCDoPickupItem(NPCBrain* brain, BaseEntity* item)
{
    if (brain && item)
        brain->StartPickUp(item);
}

void* NPCGetPickupItem(NPCBrain* brain)
{
    NPCCharacter* character = brain ? brain->GetCharacter() : nullptr;
    // The item is kept as a bare pointer and must not be read before IsLiveEntity has confirmed
    // it; that is why this test stands before GetItemHolder in the condition below.
    void* item = brain ? brain->GetPickUpItem() : nullptr;
    // The item the NPC went for, once its actor holds it; the item may be
    // gone since.
    if (!character || !item || !IsLiveEntity(item) || character->GetItemHolder(item) != NPC_ITEM_MINE)
        return nullptr;
    return item;
}

void NPCDoDropItem(NPCBrain* brain, bool flag)
{
    if (brain)
        brain->StartDrop(flag);
}

// The policy setters differ only in the kind they accept. The row of nulls ends the table;
// Register and Unregister both walk this array.
const luaL_reg NPC_FUNCTIONS[] = {
    ScriptFunction<"NPC.Stand", NPCStand>(),
    PolicySetter<"NPC.SetStandPolicy", POLICY_KIND_STAND>(),
    PolicySetter<"NPC.SetMovePolicy", POLICY_KIND_MOVE>(),
    PolicySetter<"NPC.SetStrafePolicy", POLICY_KIND_STRAFE>(),
    PolicySetter<"NPC.SetBodyPolicy", POLICY_KIND_BODY>(),
    PolicySetter<"NPC.SetBodyPitchPolicy", POLICY_KIND_BODY_PITCH>(),
    PolicySetter<"NPC.SetHeadPolicy", POLICY_KIND_HEAD>(),
    PolicySetter<"NPC.SetFirePolicy", POLICY_KIND_FIRE>(),
    ScriptFunction<"NPC.SetFlag", NPCSetFlag>(),
    ScriptFunction<"NPC.StartEvent", NPCStartEvent>(),
    ScriptFunction<"NPC.DoCustomAnimation", NPCDoCustomAnimation>(),
    ScriptFunction<"NPC.IsPlayingCustomAnimation", NPCIsPlayingCustomAnimation>(),
    ScriptFunction<"NPC.GetPosition", NPCGetPosition>(),
    ScriptFunction<"NPC.IsNearPosition", NPCIsNearPosition>(),
    ScriptFunction<"NPC.IsNearDirection", NPCIsNearDirection>(),
    ScriptFunction<"NPC.GetStrafePolicy", NPCGetStrafePolicy>(),
    ScriptFunction<"NPC.GetMovePolicy", NPCGetMovePolicy>(),
    ScriptFunction<"NPC.SetHeadTarget", NPCSetHeadTarget>(),
    ScriptFunction<"NPC.SetHeadTargetEntity", NPCSetHeadTargetEntity>(),
    ScriptFunction<"NPC.SetHeadScript", NPCSetHeadScript>(),
    ScriptFunction<"NPC.SetBodyScript", NPCSetBodyScript>(),
    ScriptFunction<"NPC.DoPickupItem", NPCDoPickupItem>(),
    ScriptFunction<"NPC.DoDropItem", NPCDoDropItem>(),
    ScriptFunction<"NPC.GetPickupItem", NPCGetPickupItem>(),
    {nullptr, nullptr},
};

// Policy codes carry the same leading digit within one kind, such as 0x2.... for moves, and the
// setters refuse a code of another kind. The F_ values are single bits and may be combined; the
// EVENT_ values are numbers for NPC.StartEvent and may not.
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

// The same frame as AIScriptModule for the table "NPC": the current table is saved, switched and
// put back both when registering and when clearing.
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

// Hands out the one static module; the caller must not delete it.
ScriptModule* GetAIScriptModule() { return &g_AIScriptModule; }
ScriptModule* GetNPCScriptModule() { return &g_NPCScriptModule; }

}  // namespace Vask
