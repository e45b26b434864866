// Script tasks: jobs written in Lua, their cache of job tables, their
// saved state, and the "Job" table they act through.
#include "AI/tasks/ScriptTask.h"
#include "AI/tasks/AIScriptArgs.h"

#include "AI/framework/AIManager.h"
#include "AI/framework/AIScript.h"
#include "AI/framework/Archive.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/body/NPCPolicy.h"
#include "AI/navigation/Path.h"
#include "AI/framework/ScriptHandles.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/Random.h"
#include "Core/RootServer.h"
#include "Core/Stream.h"
#include "Game/templates/CustomParams.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptBinding.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>

namespace Vask {

namespace {

constexpr uint16_t SCRIPT_TASK_VERSION = 0x1000;
// ReadParams numbers the keys from 1, so it looks for CustomString_1 to CustomString_16, and
// likewise for the float, integer and boolean keys. A key numbered 17 is not looked up.
constexpr int32_t CUSTOM_PARAMS_PER_KIND = 16;
// How long, in seconds, OnFinishMovement holds back further ends of movement once the script has
// heard of one.
constexpr float FINISH_GUARD_SECONDS = 2.0f;
// The largest count of registered names that a saved record may hold. A larger one fails the load
// before the first name is read.
constexpr int32_t MAX_REGISTERED = 4096;

// Runs a job file again each time a task loads it, instead of its kept
// table (for editing jobs while the game runs).
ConVar ai_rebuild_scripts("ai_rebuild_scripts", false);

ConVar& RebuildScripts() { return ai_rebuild_scripts; }

// ---- the job cache ---------------------------------------------------------

struct JobRecord {
    // The path as LoadScriptJob received it. It is both the sort key and the lookup key.
    String file;
    // The global Lua table that holds the job as its file left it. Tasks do not run in this table:
    // LoadScript clones it for them.
    String table;
};

// Remembers which job files have run and under which global name each result is kept. Lookups are
// binary searches, so a new record must go in at the place lower_bound gives, or later searches
// would miss it.
struct JobCache {
    std::vector<JobRecord> records;  // sorted by file name
    // Table names come from a counter that never goes down, so a rebuilt
    // job never takes the name of another file's table.
    int32_t nextTable = 0;
};

JobCache& Jobs()
{
    static JobCache s_Cache;
    return s_Cache;
}

// Task tables are numbered by a counter that never goes down.
int32_t g_iNextTaskTable = 0;

// Compares a record with a bare file name, which lets lower_bound search without building a
// JobRecord. The records must stay in this same strcmp order.
bool FileLess(const JobRecord& record, const char* file) { return std::strcmp(record.file.c_str(), file) < 0; }

// Removes a name from the globals whatever table the host has selected. The earlier selection is
// put back, because callers may be in the middle of working in another table.
void RemoveGlobal(ScriptHost* host, const char* name)
{
    const char* previous = host->GetTable();
    host->SetTable(nullptr);
    host->RemoveName(name);
    host->SetTable(previous);
}

// Tells the brain's body to stand, with the policies a job starts from.
void StandPolicies(NPCBrain* brain)
{
    if (!brain)
        return;
    brain->Stand();
    brain->SetPolicy(POLICY_KIND_STAND, STAND_POLICY_NORMAL);
    brain->SetPolicy(POLICY_KIND_BODY, BODY_POLICY_SIMPLE_STANDING);
    brain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_DEFAULT);
    brain->SetPolicy(POLICY_KIND_FIRE, FIRE_POLICY_IDLE);
    brain->SetPolicy(POLICY_KIND_BODY_PITCH, BODY_PITCH_POLICY_IDLE);
}

}  // namespace

// Returns the name of the global table that holds the job, running the file only when it has no
// record yet or rebuilding is on. The pointer leads into the cached record, so it holds only until
// the cache next changes; a caller that needs the name for longer must copy it. A failed file gets
// no record, so the next request runs it again.
const char* LoadScriptJob(const char* file)
{
    ScriptHost* host = g_opScriptHost;
    if (!host || !file || !*file)
        return nullptr;
    JobCache& cache = Jobs();
    auto at = std::lower_bound(cache.records.begin(), cache.records.end(), file, FileLess);
    if (at != cache.records.end() && at->file == file) {
        if (!RebuildScripts().GetBool())
            return at->table.IsEmpty() ? nullptr : at->table.c_str();
        // Drops the kept table and its record before the file runs again. Tasks already started
        // are not touched, since they use clones under names of their own.
        RemoveGlobal(host, at->table.c_str());
        cache.records.erase(at);
    }
    const char* previous = host->GetTable();
    host->SetTable(nullptr);
    // A job file hands over its result in the global "ScriptJob". Removing what is left of an
    // earlier one first means that a file which defines nothing counts as failed, instead of
    // passing off the previous job as its own.
    host->RemoveName("ScriptJob");
    const bool ran = host->DoFile(file, false, nullptr) && host->HasName("ScriptJob");
    if (!ran) {
        host->SetTable(previous);
        LogMessage("WARNING: Failed to load script task file <%s>", file);
        return nullptr;
    }
    char name[48];
    std::snprintf(name, sizeof(name), "ScriptJob_Table_%d", cache.nextTable++);
    // Moves the result to a name of its own, so that the next job file can use "ScriptJob" again.
    // The first file to load becomes ScriptJob_Table_0, the next ScriptJob_Table_1.
    host->CloneTable(name, "ScriptJob");
    host->RemoveName("ScriptJob");
    host->SetTable(previous);
    // The place is searched for again because the erase above, or a change to the cache while the
    // file ran, leaves the earlier iterator stale.
    at = std::lower_bound(cache.records.begin(), cache.records.end(), file, FileLess);
    at = cache.records.insert(at, JobRecord{String(file), String(name)});
    return at->table.c_str();
}

// Forgets the cached jobs, so the next request for a file runs it afresh. Without a host only the
// records go. The name counter is left as it is, so numbers already given out do not come back.
void ClearScriptJobs()
{
    if (ScriptHost* host = g_opScriptHost)
        for (const JobRecord& record : Jobs().records)
            RemoveGlobal(host, record.table.c_str());
    Jobs().records.clear();
}

int32_t GetScriptJobCount() { return static_cast<int32_t>(Jobs().records.size()); }

// Turns away other task types before the general factory is asked, so this function creates
// nothing but the two script types.
Task* CreateScriptTask(int32_t type, NPCBrain* brain, int32_t taskId)
{
    if (type != TASK_SCRIPT_DEFAULT && type != TASK_SCRIPT_NEUTRAL)
        return nullptr;
    return CreateTask(type, brain, taskId);
}

const char* GetScriptTaskID(const Task* task)
{
    // The cast gives null both for a null task and for a task of another class, so callers may
    // pass any task and must expect null back.
    const auto* script = dynamic_cast<const BaseTaskScript*>(task);
    return script ? script->GetScriptTaskID() : nullptr;
}

// ---- the logic graph ---------------------------------------------------------

bool ScriptLogicGraph::Add(int32_t from, int32_t to, uint32_t required, uint32_t forbidden, float weight)
{
    // Both ends are checked before anything is stored, so a refused transition leaves the graph
    // unchanged. MAX_NODE itself is a valid node.
    if (from < 0 || from > MAX_NODE || to < 0 || to > MAX_NODE)
        return false;
    m_Nodes[from].push_back({to, required, forbidden, weight});
    // Gives the target an entry too, and leaves one it already has as it is. A node without
    // transitions simply stays put in Next.
    m_Nodes.try_emplace(to);
    return true;
}

// Picks the node that follows under the given conditions. A transition is open when all its
// required bits are set and none of its forbidden ones are. The first open one with a weight of
// exactly 1 wins at once, even over lighter ones listed before it; otherwise the weights share a
// random draw. An unknown node, or one with nothing open, returns itself.
int32_t ScriptLogicGraph::Next(int32_t node, uint32_t conditions) const
{
    const auto found = m_Nodes.find(node);
    if (found == m_Nodes.end())
        return node;
    float sum = 0.0f;
    for (const Transition& t : found->second) {
        if ((conditions & t.required) != t.required || (conditions & t.forbidden) != 0)
            continue;
        if (t.weight == 1.0f)
            return t.target;
        sum += t.weight;
    }
    // A sum below 1 is not stretched, so the remainder is the chance to stay. With open weights
    // 0.25 and 0.5, a draw of 0.2 takes the first, 0.6 the second (above 0.25, up to 0.75), and
    // 0.9 stays at the node. A sum above 1 widens the draw instead: weights 1.5 and 0.5 draw over
    // 2.
    const float r = RandomUnit() * std::max(sum, 1.0f);
    float running = 0.0f;
    for (const Transition& t : found->second) {
        // This must be the same test as in the first pass. If the two differed, the running total
        // would no longer match the sum the draw was scaled by.
        if ((conditions & t.required) != t.required || (conditions & t.forbidden) != 0)
            continue;
        if (r > running && r <= running + t.weight)
            return t.target;
        running += t.weight;
    }
    return node;
}

// ---- the task ------------------------------------------------------------------

BaseTaskScript::BaseTaskScript(NPCBrain* brain, int32_t taskId, int32_t typeId) : ACTION_TASK(brain, taskId, typeId) {}

BaseTaskScript::~BaseTaskScript()
{
    // A set pointer means that a callback of this task is still running further up the call stack.
    // Clearing the flag tells CallScriptChecked that the object is gone; the flag lives in that
    // function's frame, so it outlasts the task.
    if (m_pAlive)
        *m_pAlive = false;
    DropTable();
    ScriptHandles::Forget(this);
}

// Removes the task's own table from the Lua globals and forgets its name. An empty name means
// there is no table, so a second call does nothing.
void BaseTaskScript::DropTable()
{
    if (!m_sTableName.IsEmpty())
        if (ScriptHost* host = g_opScriptHost)
            RemoveGlobal(host, m_sTableName.c_str());
    m_sTableName.Clear();
}

const char* BaseTaskScript::GetClassName() const
{
    switch (GetTypeId()) {
    case TASK_SCRIPT_NEUTRAL:
        return "TASK_SCRIPT_NEUTRAL";
    case TASK_SCRIPT_DEFAULT:
        return "TASK_SCRIPT_DEFAULT";
    default:
        return "BaseTaskScript";
    }
}

// Binds the task to a job file: finds or runs the job, clones its table under a fresh name such as
// ScriptTask0, fills in the task's fields, then calls "Initialize". The return value tells whether
// the job was found, not whether "Initialize" exists or succeeded. m_sFile is set even on failure,
// so a save still records the path.
bool BaseTaskScript::LoadScript(const char* file)
{
    ScriptHost* host = g_opScriptHost;
    m_sFile = ResolvePath(file ? file : "");
    m_bHasScript = false;
    const char* job = host ? LoadScriptJob(m_sFile.c_str()) : nullptr;
    if (!job) {
        LogMessage("WARNING: Failed to load script task file <%s>", m_sFile.c_str());
        return false;
    }
    // Copied because the returned pointer belongs to the job cache, which may change later.
    const String jobTable(job);
    m_bHasScript = true;
    DropTable();
    char name[32];
    std::snprintf(name, sizeof(name), "ScriptTask%d", g_iNextTaskTable++);
    m_sTableName = name;
    const char* previous = host->GetTable();
    host->SetTable(nullptr);
    // Clears whatever another script may have left under this global name before the clone takes
    // it.
    host->RemoveName(name);
    host->CloneTable(name, jobTable.c_str());
    host->SetTable(previous);
    // The fields must be in place before "Initialize" runs, since that is the first code of the
    // job that can use them.
    SetTableFields();
    CallScript("Initialize");
    return true;
}

// Writes the task's identity into its table, so the script's methods can reach the job, its NPC
// and its numbers. The Lua stack is put back to its old height at the end, whatever was pushed on
// the way.
void BaseTaskScript::SetTableFields()
{
    ScriptHost* host = g_opScriptHost;
    if (!host || m_sTableName.IsEmpty())
        return;
    lua_State* L = host->GetState();
    const int top = lua_gettop(L);
    lua_pushstring(L, m_sTableName.c_str());
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int table = lua_gettop(L);
        // Expects the value on top of the stack. The key is pushed above it and then moved below,
        // because lua_settable wants key, then value: the stack goes from (value) to (value, key)
        // to (key, value), and both are popped.
        const auto field = [&](const char* key) {
            lua_pushstring(L, key);
            lua_insert(L, -2);
            lua_settable(L, table);
        };
        lua_pushstring(L, m_sTableName.c_str());
        field("Name");
        PushJob(L, this);
        field("Object");
        // Without a brain the field holds a null handle, which is not nil in Lua, so a script
        // cannot find the missing NPC with a plain test for nil.
        if (m_pBrain)
            PushNPC(L, m_pBrain);
        else
            lua_pushlightuserdata(L, nullptr);
        field("NPC");
        // Here a missing entity does give nil, and storing nil in a Lua table leaves the field
        // absent.
        if (m_pBrain && m_pBrain->GetGameEntity())
            lua_pushlightuserdata(L, m_pBrain->GetGameEntity());
        else
            lua_pushnil(L);
        field("BaseActor");
        lua_pushnumber(L, GetTypeId());
        field("Task");
        lua_pushnumber(L, GetTaskId());
        field("ID");
    }
    lua_settop(L, top);
}

// Looks the function up inside the task's own table by selecting that table for the moment. It
// answers false without a host, a loaded job or a table, which is why many callbacks can call
// CallScript without checking first.
bool BaseTaskScript::HasScriptFunction(const char* name) const
{
    ScriptHost* host = g_opScriptHost;
    if (!host || !m_bHasScript || m_sTableName.IsEmpty())
        return false;
    const char* previous = host->GetTable();
    host->SetTable(m_sTableName.c_str());
    const bool has = host->HasFunction(name);
    host->SetTable(previous);
    return has;
}

bool BaseTaskScript::CallScript(const char* name, const ScriptCallValue* args, int count, ScriptCallValue* results,
                                int resultCount)
{
    return CallScriptChecked(name, args, count, results, resultCount, nullptr);
}

// Calls a method of the task's table and reports through gone whether the task was destroyed
// meanwhile. The result is false when the function is missing or the call fails. After gone is
// set, the caller must return without reading or writing any member.
bool BaseTaskScript::CallScriptChecked(const char* name, const ScriptCallValue* args, int count,
                                       ScriptCallValue* results, int resultCount, bool* gone)
{
    if (gone)
        *gone = false;
    if (!HasScriptFunction(name))
        return false;
    ScriptHost* host = g_opScriptHost;
    // A callback may end the task (Job.Stop, Job.Fail): the task is then
    // released before the call returns, and nothing of it is touched after.
    const String table(m_sTableName);
    const char* previous = host->GetTable();
    host->SetTable(nullptr);
    bool alive = true;
    // Calls can nest: a callback may cause another callback of the same task. Each level puts its
    // own flag in m_pAlive and keeps the one before, so the destructor needs to clear only the
    // innermost.
    bool* outer = m_pAlive;
    m_pAlive = &alive;
    ++m_iCallDepth;
    const bool called = host->CallMethod(table.c_str(), name, args, count, results, resultCount);
    host->SetTable(previous);
    // From here only locals may be used if the task was destroyed. The news is passed outward one
    // level at a time: with OnTimer calling into OnRecieveMessage, the destructor clears the inner
    // flag, the inner call clears the outer one, and the outer call then sees it too. Depth and
    // pointer are not restored, as their owner no longer exists.
    if (!alive) {
        if (outer)
            *outer = false;
        if (gone)
            *gone = true;
        return called;
    }
    --m_iCallDepth;
    m_pAlive = outer;
    return called;
}

void BaseTaskScript::StandStill() { StandPolicies(m_pBrain); }

void BaseTaskScript::Start()
{
    // A task whose job did not load has nothing to run, so it ends as failed at once.
    if (!m_bHasScript) {
        FinishWith(FINISH_FAILED);
        return;
    }
    StandStill();
    CallScript("OnStart");
}

void BaseTaskScript::Pause()
{
    if (!m_bHasScript)
        return;
    // Raised before the actions are touched and lowered only after the callback, so that notices
    // caused by the pause itself are not queued for the script.
    m_iScriptFlags |= SCRIPT_FLAG_SELF_CALL;
    if (IsActionDriven()) {
        ACTION_TASK::Pause();
    } else {
        // Outside the action queue, the NPC's current action is kept here for Resume to give back.
        // It must be read before StandStill replaces it.
        if (m_pBrain)
            m_pBrain->GetAction(m_SavedAction);
        StandStill();
    }
    bool gone = false;
    CallScriptChecked("OnPause", nullptr, 0, nullptr, 0, &gone);
    // When the callback ended the task, the flags no longer exist and must not be written.
    if (!gone)
        m_iScriptFlags &= ~SCRIPT_FLAG_SELF_CALL;
}

void BaseTaskScript::Resume()
{
    if (!m_bHasScript)
        return;
    m_iScriptFlags |= SCRIPT_FLAG_SELF_CALL;
    // Mirrors Pause: the action queue resumes by itself, otherwise the saved action goes back to
    // the brain. This comes before the callback, so OnResume can still override it.
    if (IsActionDriven())
        ACTION_TASK::Resume();
    else if (m_pBrain)
        m_pBrain->SetAction(m_SavedAction);
    bool gone = false;
    CallScriptChecked("OnResume", nullptr, 0, nullptr, 0, &gone);
    if (!gone)
        m_iScriptFlags &= ~SCRIPT_FLAG_SELF_CALL;
}

void BaseTaskScript::Stop()
{
    if (!m_bHasScript)
        return;
    // Movement is halted first and the script told afterwards, so OnStop finds the NPC already
    // standing or its queue stopped.
    if (IsActionDriven())
        ACTION_TASK::Stop();
    else
        StandStill();
    CallScript("OnStop");
}

void BaseTaskScript::OnAcceptPath(Path* path)
{
    if (!m_bHasScript)
        return;
    // A walk of the action queue takes the path as its own.
    if (IsActionDriven()) {
        SetActionPath(path, true);
        return;
    }
    ACTION_TASK::OnAcceptPath(path);
    // The script gets the path's number rather than the path, and 0 when there is none.
    const ScriptCallValue id = ScriptCallValue::Integer(path ? path->GetId() : 0);
    CallScript("OnAcceptPath", &id, 1);
}

void BaseTaskScript::OnFinishMovement(int32_t stamp)
{
    if (!m_bHasScript)
        return;
    if (IsActionDriven()) {
        ACTION_TASK::OnFinishMovement(stamp);
        return;
    }
    // After one delivered end of movement, later ones are swallowed. One that comes after more
    // than two seconds is swallowed too, but lowers the guard. With ends at 0, 1, 2.5 and 3
    // seconds, and no timer firing, the script hears those at 0 and 3.
    if (m_bFinishGuard) {
        if (m_FinishGuard.HasRunLongerThan(FINISH_GUARD_SECONDS))
            m_bFinishGuard = false;
        return;
    }
    m_bFinishGuard = true;
    m_FinishGuard.Start();
    CallScript("OnFinishMovement");
}

void BaseTaskScript::OnDie()
{
    // The anchor in use hears of the death first.
    ACTION_TASK::OnDie();
    CallScript("OnDie");
}

void BaseTaskScript::OnPathBlocked() { CallScript("OnPathBlocked"); }

void BaseTaskScript::OnSeeEnemy()
{
    // The head policy is the default reaction, used when the script has no such function or the
    // call fails. A script that handles the event must set the head policy itself if it wants one.
    // OnMissedEnemy works alike.
    if (!CallScript("OnSeeEnemy") && m_pBrain)
        m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
}

void BaseTaskScript::OnMissedEnemy()
{
    if (!CallScript("OnMissedEnemy") && m_pBrain)
        m_pBrain->SetPolicy(POLICY_KIND_HEAD, HEAD_POLICY_FROM_PLAYER);
}

void BaseTaskScript::OnPathDynamicObstacle()
{
    if (!CallScript("OnPathDynamicObstacle"))
        Task::OnPathDynamicObstacle();
}

void BaseTaskScript::OnAlert() { CallScript("OnAlert"); }

// One step of the task: the action queue advances, the notices collected so far go to the script,
// then the expired timers fire in order of index. Both stages stop at once when a callback ends
// the task.
void BaseTaskScript::Update()
{
    if (!m_bHasScript)
        return;
    ACTION_TASK::Update();
    if (!DeliverNotices() || !m_bHasScript)
        return;
    for (int32_t i = 0; i < SCRIPT_TASK_TIMERS; ++i) {
        if (!m_aTimers[i].HasRunLongerThan(m_afDurations[i]))
            continue;
        // Restarted before the callback, so a timer repeats by default while OnTimer can still
        // stop it with Job.KillTimer or change its duration. Restarting afterwards would undo
        // either.
        m_aTimers[i].Start();
        // A firing timer also lifts the guard on ends of movement, so the next one reaches the
        // script without the wait.
        m_bFinishGuard = false;
        const ScriptCallValue index = ScriptCallValue::Integer(i);
        bool gone = false;
        CallScriptChecked("OnTimer", &index, 1, nullptr, 0, &gone);
        if (gone || !m_bHasScript)
            return;
    }
}

void BaseTaskScript::OnActionScheduleOver(int32_t kind, int32_t value, int32_t)
{
    // The task's own pause, resume and reset pass no notice to the script.
    if (!m_bHasScript || (m_iScriptFlags & SCRIPT_FLAG_SELF_CALL))
        return;
    if (kind != ACTION_SCHEDULE_OVER && kind != ACTION_OVER)
        return;
    // Notices are only stored here and passed on by DeliverNotices in the next Update, which keeps
    // the script from running in the middle of the action queue's own work. When the list is full
    // the newest is dropped, with a warning.
    if (m_iNoticeCount == MAX_NOTICES) {
        LogMessage("WARNING: Script task <%s>: action notices beyond %d dropped", m_sTableName.c_str(), MAX_NOTICES);
        return;
    }
    m_aNotices[m_iNoticeCount++] = {kind, value};
}

bool BaseTaskScript::DeliverNotices()
{
    // The notices are copied to the stack and the count reset before any callback runs. What a
    // callback adds is therefore kept for the next Update, and the loop reads no member even if
    // the task is destroyed on the way.
    ScheduleNotice notices[MAX_NOTICES];
    const int32_t count = m_iNoticeCount;
    std::copy(m_aNotices, m_aNotices + count, notices);
    m_iNoticeCount = 0;
    for (int32_t i = 0; i < count; ++i) {
        bool gone = false;
        if (notices[i].kind == ACTION_SCHEDULE_OVER) {
            const ScriptCallValue over = ScriptCallValue::Boolean(notices[i].value != 0);
            CallScriptChecked("OnActionScheduleOver", &over, 1, nullptr, 0, &gone);
        } else {
            const ScriptCallValue action = ScriptCallValue::Integer(notices[i].value);
            CallScriptChecked("OnActionOver", &action, 1, nullptr, 0, &gone);
        }
        if (gone)
            return false;
    }
    return true;
}

void BaseTaskScript::ResetActions()
{
    // Hides the notices that clearing the queue may raise, since the script asked for the reset
    // itself.
    m_iScriptFlags |= SCRIPT_FLAG_SELF_CALL;
    ClearActions();
    m_iScriptFlags &= ~SCRIPT_FLAG_SELF_CALL;
}

bool BaseTaskScript::CanGoAside(void*)
{
    // A job without this function refuses to move. One that has it agrees unless it answers with
    // the boolean false: a failed call or an answer of another type counts as yes.
    if (!HasScriptFunction("CanGoAside"))
        return false;
    ScriptCallValue result = ScriptCallValue::Boolean(true);
    if (!CallScript("CanGoAside", nullptr, 0, &result, 1))
        return true;
    return result.type != ScriptCallValue::BOOLEAN || result.value.b != 0;
}

bool BaseTaskScript::CanBeCovered(int32_t) const { return (m_iScriptFlags & SCRIPT_FLAG_CANT_BE_COVERED) == 0; }

void BaseTaskScript::OnChangedAttention()
{
    const ScriptCallValue attention = ScriptCallValue::Integer(m_pBrain ? m_pBrain->GetAttention() : 0);
    CallScript("OnChangedAttention", &attention, 1);
}

void BaseTaskScript::OnActorMessage(int32_t a, int32_t b, int32_t c, int32_t d)
{
    // The sender comes as the 32-bit word the message carries; none is 0.
    if (a == 0)
        return;
    const ScriptCallValue args[] = {ScriptCallValue::Integer(a), ScriptCallValue::Integer(b),
                                    ScriptCallValue::Integer(c), ScriptCallValue::Integer(d)};
    // The script's handler is looked up under this name, not under the name of the C++ method.
    CallScript("SendActorMessage", args, 4);
}

bool BaseTaskScript::ReadParams(const void* block)
{
    // No block means nothing to read and counts as success, even for a task without a job.
    if (!block)
        return true;
    if (!m_bHasScript)
        return false;
    const auto* params = static_cast<const CustomParams*>(block);
    // Starts the flags from zero, so only what the block says remains set.
    m_iScriptFlags = 0;
    int32_t value = 0;
    if (params->GetInt("CantBeCovered", &value) >= 0) {
        if (value != 0)
            m_iScriptFlags |= SCRIPT_FLAG_CANT_BE_COVERED;
    }
    char key[32];
    // Values are packed as they are found, and gaps are not kept. If the block holds CustomInt_1
    // and CustomInt_3 but no CustomInt_2, the third key's value is read back with GetCustomInt(2).
    for (int32_t n = 1; n <= CUSTOM_PARAMS_PER_KIND; ++n) {
        std::snprintf(key, sizeof(key), "CustomString_%d", n);
        String text;
        if (params->GetStringInto(key, &text) >= 0)
            m_aStrings.push_back(text);
        std::snprintf(key, sizeof(key), "CustomFloat_%d", n);
        float f = 0.0f;
        if (params->GetFloat(key, &f) >= 0)
            m_aFloats.push_back(f);
        std::snprintf(key, sizeof(key), "CustomInt_%d", n);
        int32_t i = 0;
        if (params->GetInt(key, &i) >= 0)
            m_aInts.push_back(i);
        std::snprintf(key, sizeof(key), "CustomBool_%d", n);
        int32_t b = 0;
        if (params->GetInt(key, &b) >= 0)
            m_aBools.push_back(b != 0);
    }
    return true;
}

int32_t BaseTaskScript::GetSize() const
{
    return ACTION_TASK::GetSize() + 524 + static_cast<int32_t>(m_aBools.capacity()) +
           4 * (static_cast<int32_t>(m_aInts.capacity() + m_aFloats.capacity()) +
                10 * static_cast<int32_t>(m_aStrings.capacity() + m_aRegistered.capacity()));
}

void BaseTaskScript::SetCondition(int32_t bit, bool on)
{
    // The bit number is taken modulo 32, because shifting a 32-bit word by 32 or more is undefined
    // in C++. Bit 33 thus means bit 1, and -1 means bit 31. JobCond wraps its arguments the same
    // way, so both agree on what a number stands for.
    const uint32_t mask = 1u << (static_cast<uint32_t>(bit) & 31u);
    m_dwConditions = on ? (m_dwConditions | mask) : (m_dwConditions & ~mask);
}

bool BaseTaskScript::InstallTimer(int32_t index, float seconds)
{
    // A job without OnTimer is refused a timer, as nothing would hear it. Installing one that
    // already runs sets the new duration and starts it over.
    if (index < 0 || index >= SCRIPT_TASK_TIMERS || !HasScriptFunction("OnTimer"))
        return false;
    m_afDurations[index] = seconds;
    m_aTimers[index].Start();
    return true;
}

void BaseTaskScript::KillTimer(int32_t index)
{
    if (index >= 0 && index < SCRIPT_TASK_TIMERS)
        m_aTimers[index].Stop();
}

bool BaseTaskScript::IsTimerRunning(int32_t index) const
{
    return index >= 0 && index < SCRIPT_TASK_TIMERS && m_aTimers[index].IsRunning();
}

const String* BaseTaskScript::GetCustomString(int32_t n) const
{
    // Numbers count from 1, as in the keys of the block. Anything outside the list gives null, and
    // the pointer holds only while the list does not change.
    return n >= 1 && n <= static_cast<int32_t>(m_aStrings.size()) ? &m_aStrings[static_cast<size_t>(n - 1)] : nullptr;
}

const int32_t* BaseTaskScript::GetCustomInt(int32_t n) const
{
    return n >= 1 && n <= static_cast<int32_t>(m_aInts.size()) ? &m_aInts[static_cast<size_t>(n - 1)] : nullptr;
}

const bool* BaseTaskScript::GetCustomBool(int32_t n) const
{
    // std::vector<bool> packs its elements and has no bool to point at, so the answer points to
    // one of two constants that outlive the call.
    static bool s_bTrue = true;
    static bool s_bFalse = false;
    if (n < 1 || n > static_cast<int32_t>(m_aBools.size()))
        return nullptr;
    return m_aBools[static_cast<size_t>(n - 1)] ? &s_bTrue : &s_bFalse;
}

const float* BaseTaskScript::GetCustomFloat(int32_t n) const
{
    return n >= 1 && n <= static_cast<int32_t>(m_aFloats.size()) ? &m_aFloats[static_cast<size_t>(n - 1)] : nullptr;
}

void BaseTaskScript::SetCustomFlag(int32_t mask, bool on) { m_iTaskFlags = on ? (m_iTaskFlags | mask) : (m_iTaskFlags & ~mask); }

// ---- save and load -----------------------------------------------------------------

namespace {

// A value of the job's table as the record keeps it: a boolean, an integer
// number, a float or a text; none for what cannot be kept.
struct ScriptStateValue {
    int type = LUA_TNONE;
    bool b = false;
    int32_t n = 0;
    float f = 0.0f;
    String s;
};

// The table's value under the name; none when the table or the value is
// missing. The Lua stack is left as it was.
ScriptStateValue ReadScriptTableValue(lua_State* L, const String& table, const String& name)
{
    ScriptStateValue value;
    if (!L || table.IsEmpty())
        return value;
    const int top = lua_gettop(L);
    lua_pushstring(L, table.c_str());
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_pushstring(L, name.c_str());
        lua_gettable(L, -2);
        // The type is recorded even for a table or function, whose content is not read. The save
        // then sees that a value exists and fails on it, instead of dropping it silently.
        value.type = lua_type(L, -1);
        if (value.type == LUA_TBOOLEAN)
            value.b = lua_toboolean(L, -1) != 0;
        else if (value.type == LUA_TNUMBER)
            value.n = lua_tonumber(L, -1);
        else if (value.type == LUA_TFLOAT)
            value.f = lua_tofloat(L, -1);
        else if (value.type == LUA_TSTRING)
            value.s = lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return value;
}

// Sets the table's value under the name, but only where the fresh table
// holds a value of the same type.
void WriteScriptTableValue(lua_State* L, const String& table, const String& name, const ScriptStateValue& value)
{
    const int top = lua_gettop(L);
    lua_pushstring(L, table.c_str());
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int at = lua_gettop(L);
        lua_pushstring(L, name.c_str());
        lua_gettable(L, at);
        // If the job file has since turned a number into a text, the fresh value stays and the
        // saved one is dropped. A name the fresh table lacks has type nil and is skipped in the
        // same way.
        if (lua_type(L, -1) == value.type) {
            lua_pushstring(L, name.c_str());
            if (value.type == LUA_TBOOLEAN)
                lua_pushboolean(L, value.b ? 1 : 0);
            else if (value.type == LUA_TNUMBER)
                lua_pushnumber(L, value.n);
            else if (value.type == LUA_TFLOAT)
                lua_pushfloat(L, value.f);
            else
                lua_pushstring(L, value.s.c_str());
            lua_settable(L, at);
        }
    }
    lua_settop(L, top);
}

// A kept value: its letter, then the value. A value of another kind is
// stored as 'u' and fails the save; a reader takes none for it.
void SerializeScriptValue(Archive& a, ScriptStateValue& value)
{
    uint8_t letter = 'u';
    if (a.IsWriting()) {
        if (value.type == LUA_TBOOLEAN)
            letter = 'b';
        else if (value.type == LUA_TNUMBER)
            letter = 'n';
        else if (value.type == LUA_TFLOAT)
            letter = 'f';
        else if (value.type == LUA_TSTRING)
            letter = 's';
    }
    // Writing stores the letter chosen above and reading overwrites it with the stored one, so the
    // same switch serves both directions.
    a.Value(letter);
    switch (letter) {
    case 'b':
        a.Value(value.b);
        value.type = LUA_TBOOLEAN;
        break;
    case 'n':
        a.Value(value.n);
        value.type = LUA_TNUMBER;
        break;
    case 'f':
        a.Value(value.f);
        value.type = LUA_TFLOAT;
        break;
    case 's':
        a.Value(value.s);
        value.type = LUA_TSTRING;
        break;
    case 'u':
        a.Unused(int32_t{0});
        a.SetErrorIfNone(a.IsWriting() ? "Can't store script state value" : "Can't load script state value");
        value.type = LUA_TNONE;
        break;
    // Reached only when reading, since writing picks one of the five letters above.
    default:
        a.SetErrorIfNone("Can't load script job state");
        value.type = LUA_TNONE;
        break;
    }
}

// A list of the job's custom values: the count, then each value.
template <typename T, typename One>
void SerializeScriptList(Archive& a, std::vector<T>& list, int32_t elementSize, One one)
{
    int32_t count = static_cast<int32_t>(list.size());
    a.Count(count, elementSize);
    if (a.IsReading())
        list.clear();
    // Stops at the first failure, so a damaged count cannot keep the loop going past the end of
    // the data.
    for (int32_t i = 0; i < count && !a.IsFailed(); ++i) {
        // The cast makes a plain copy of the element; for a list of booleans the vector hands out
        // a proxy object instead of a bool.
        T value = a.IsWriting() ? T(list[static_cast<size_t>(i)]) : T{};
        one(value);
        if (a.IsReading())
            list.push_back(value);
    }
}

}  // namespace

bool BaseTaskScript::Serialize(ArchiveStream& stream)
{
    return ACTION_TASK::Serialize(stream) && SerializeScriptState(stream);
}

// Writes or reads the script's part of the record with the same code, so the order of the calls is
// the format and must be the same both ways. Reading rebuilds the job from its file first and then
// lays the saved values over the fresh table.
bool BaseTaskScript::SerializeScriptState(ArchiveStream& stream)
{
    Archive a(m_pBrain ? m_pBrain->GetManager() : nullptr);
    stream.OpenSection(a, SCRIPT_TASK_VERSION);
    char hasScript = m_bHasScript ? 1 : 0;
    String file = m_sFile;
    if (a.IsReading()) {
        // The old table and names go first. "Initialize" fills the list of names again during
        // LoadScript, and leftovers would mix with them.
        DropTable();
        m_aRegistered.clear();
        m_bHasScript = false;
    }
    a.Value(hasScript);
    a.Value(file);
    if (a.IsReading()) {
        if (a.IsFailed())
            return false;
        // A task without a job still carries the rest of the record: it is
        // read through, so that the records after it are read in step.
        if (hasScript) {
            // The record written here holds neither the graph nor the conditions. They are emptied
            // so that "Initialize" builds them anew rather than adding to the old ones.
            m_Logic.Clear();
            m_dwConditions = 0;
            if (!LoadScript(file.c_str())) {
                a.SetErrorIfNone("Can't load script job");
                LogMessage("WARNING: The script job <%s> did not load: %s", file.c_str(), a.GetErrorText());
                return false;
            }
        }
    }
    // "Initialize" registered the names again; they are what the table
    // takes back.
    const std::vector<String> initialised = a.IsReading() ? m_aRegistered : std::vector<String>();
    SerializeScriptList(a, m_aStrings, 2, [&a](String& text) { a.Value(text); });
    SerializeScriptList(a, m_aInts, 4, [&a](int32_t& value) { a.ValueAs<uint32_t>(value); });
    SerializeScriptList(a, m_aBools, 1, [&a](bool& value) { a.ValueAs<char>(value); });
    SerializeScriptList(a, m_aFloats, 4, [&a](float& value) { a.Value(value); });
    // The NPC action kept while paused.
    SerializeNPCActionIn(a, m_SavedAction);
    a.CheckPoint(SCRIPT_TASK_TIMERS);
    for (AITimer& timer : m_aTimers)
        a.Value(timer);
    a.CheckPoint(SCRIPT_TASK_TIMERS);
    for (float& duration : m_afDurations)
        a.Value(duration);
    a.Value(m_FinishGuard);
    // The table's values under the registered names.
    uint32_t names = static_cast<uint32_t>(m_aRegistered.size());
    a.Value(names);
    if (a.IsReading() && names > static_cast<uint32_t>(MAX_REGISTERED))
        a.SetErrorIfNone("Can't load script job state");
    ScriptHost* host = g_opScriptHost;
    lua_State* L = host ? host->GetState() : nullptr;
    for (uint32_t i = 0; i < names && !a.IsFailed(); ++i) {
        String name = a.IsWriting() ? m_aRegistered[i] : String();
        a.Value(name);
        ScriptStateValue value = a.IsWriting() ? ReadScriptTableValue(L, m_sTableName, name) : ScriptStateValue();
        // A name whose value is missing is stored with exists as false and nothing more, so it
        // does not fail the save.
        bool exists = value.type != LUA_TNIL && value.type != LUA_TNONE;
        a.Value(exists);
        if (a.IsFailed() || !exists)
            continue;
        a.CheckPoint(100);
        SerializeScriptValue(a, value);
        if (a.IsWriting() || a.IsFailed() || !L || value.type == LUA_TNONE)
            continue;
        // Reached only after the value has been read in full, so skipping one keeps the record in
        // step. If the save holds "count" and "old" but the job now registers only "count", then
        // "old" is read and discarded.
        if (std::find(initialised.begin(), initialised.end(), name) != initialised.end())
            WriteScriptTableValue(L, m_sTableName, name, value);
    }
    a.CheckByteCount();
    a.Value(m_sScriptTaskId);
    a.Value(m_iScriptFlags);
    a.CheckPoint(115);
    if (a.IsReading() && a.IsFailed())
        LogMessage("WARNING: The script job <%s> did not load: %s", file.c_str(), a.GetErrorText());
    return !a.IsFailed();
}

// ---- the "Job" table -------------------------------------------------------------

namespace {

// A job of a script: the first argument of the table's functions.
struct ScriptJob {
    BaseTaskScript* job;
};

// A null handle (not nil): the answer of a job that has no NPC.
struct NullHandle {};

}  // namespace

template <>
struct ScriptArg<ScriptJob> {
    static constexpr int SLOTS = 1;
    static constexpr const char* KIND = "a job";
    static int Read(lua_State* L, int index, ScriptJob& out)
    {
        Task* task = nullptr;
        // The argument is read as a general task and then narrowed. A task that is not a script
        // passes the argument check but leaves job null, which is why the functions below test it.
        const int misfit = ScriptArg<Task*>::Read(L, index, task);
        out.job = dynamic_cast<BaseTaskScript*>(task);
        return misfit;
    }
};

template <>
struct ScriptResult<NullHandle> {
    static int Push(lua_State* L, NullHandle)
    {
        lua_pushlightuserdata(L, nullptr);
        return 1;
    }
};

namespace {

// The bits of the conditions given, in one word.
int32_t JobCond(ScriptArgCount given)
{
    // Makes a mask for Job.AddLogic from bit numbers: Job.Cond(0, 3) gives 1 + 8 = 9, and no
    // arguments give 0, which requires or forbids nothing.
    uint32_t bits = 0;
    for (int i = 1; i <= given.count; ++i)
        bits |= 1u << (given.Get<uint32_t>(i) & 31u);
    return static_cast<int32_t>(bits);
}

void JobPushCond(ScriptJob job, int32_t bit, bool on)
{
    if (job.job)
        job.job->SetCondition(bit, on);
}

void JobResetConds(ScriptJob job)
{
    if (job.job)
        job.job->ResetConditions();
}

void JobAddLogic(ScriptJob job, int32_t from, int32_t to, uint32_t required, uint32_t forbidden, float weight)
{
    if (job.job && !job.job->GetLogic().Add(from, to, required, forbidden, weight))
        LogMessage("Script input error: Job.AddLogic(%d, %d): nodes are 0..%d", from, to, ScriptLogicGraph::MAX_NODE);
}

std::optional<int32_t> JobLogic(ScriptJob job, int32_t node)
{
    if (!job.job)
        return std::nullopt;
    return job.job->GetLogic().Next(node, job.job->GetConditions());
}

void JobInstallTimer(ScriptJob job, int32_t index, float seconds)
{
    // An index out of range is reported here, because InstallTimer only answers false. A job
    // without OnTimer gets no message.
    if (job.job && (index < 0 || index >= SCRIPT_TASK_TIMERS))
        LogMessage("Script input error: Job.InstallTimer: timer %d is not in 0..9", index);
    else if (job.job)
        job.job->InstallTimer(index, seconds);
}

void JobKillTimer(ScriptJob job, int32_t index)
{
    if (job.job)
        job.job->KillTimer(index);
}

std::optional<bool> JobProcessPathBlock(ScriptJob job)
{
    if (!job.job)
        return std::nullopt;
    // The block is noted before the question is asked, so that the answer can take it into
    // account.
    job.job->NotePathBlocked();
    return job.job->HasRepeatedBlocks();
}

void JobAction(ScriptJob job, const char* text)
{
    if (job.job)
        job.job->AddActions(text);
}

void JobResetActions(ScriptJob job)
{
    if (job.job)
        job.job->ResetActions();
}

// (job, anchor) or (job, anchor, action).
bool JobTakeAnchorObj(ScriptJob job, AIAnchorPoint* point, ScriptArgCount given, int32_t action)
{
    // The count of arguments tells a left-out action from a given one; when it was left out, -1 is
    // passed.
    return job.job && point && job.job->TakeAnchor(point, given.count == 3 ? action : -1);
}

std::optional<bool> JobTakeAnchorUID(ScriptJob job, ScriptAnyArg uidArg, ScriptArgCount given, int32_t action)
{
    if (uidArg.Type() == LUA_TNIL)
        return std::nullopt;
    // The text is packed into a four-character code. A code of 0 names no anchor and is answered
    // with false.
    const uint32_t uid = MakeFourCC(uidArg.As<const char*>());
    return job.job && uid != 0 && job.job->TakeAnchorByUID(uid, given.count == 3 ? action : -1);
}

const char* JobGetCustomString(ScriptJob job, int32_t n)
{
    const String* value = job.job ? job.job->GetCustomString(n) : nullptr;
    return value ? value->c_str() : nullptr;
}

// One body serves the integer, boolean and float getters; which one to call is part of the
// template. The value is copied out at once, so the script does not depend on the list.
template <class T, const T* (BaseTaskScript::*GET)(int32_t) const>
std::optional<T> JobGetCustom(ScriptJob job, int32_t n)
{
    const T* value = job.job ? (job.job->*GET)(n) : nullptr;
    return value ? std::optional<T>(*value) : std::nullopt;
}

void JobSetCustomFlag(ScriptJob job, int32_t mask, bool on)
{
    if (job.job)
        job.job->SetCustomFlag(mask, on);
}

void JobRegisterData(ScriptJob job, const char* name)
{
    // Puts the name on the list of table values to save. On loading, only names that "Initialize"
    // registers again get their values back.
    if (job.job && *name)
        job.job->RegisterData(name);
}

// (job, id, values...): the job's OnRecieveMessage answers with a number.
std::optional<int32_t> JobSendMessage(ScriptJob job, int32_t id, ScriptArgCount given)
{
    if (!job.job || !job.job->HasScriptFunction("OnRecieveMessage"))
        return std::nullopt;
    // The limit includes the message id, so at most 15 values follow it and any beyond that are
    // left out.
    constexpr int MAX_VALUES = 16;
    ScriptCallValue args[MAX_VALUES];
    int count = 0;
    args[count++] = ScriptCallValue::Integer(id);
    // The values stay on the stack through the call: their texts with them.
    lua_State* L = given.L;
    // Index 1 is the job and 2 the id, so the values begin at 3. Job.SendMessage(job, 7, true,
    // "x") calls the handler with 7, true and "x".
    for (int i = 3; i <= given.count && count < MAX_VALUES; ++i) {
        switch (lua_type(L, i)) {
        case LUA_TBOOLEAN:
            args[count++] = ScriptCallValue::Boolean(lua_toboolean(L, i) != 0);
            break;
        case LUA_TLIGHTUSERDATA:
            args[count++] = ScriptCallValue::Pointer(lua_touserdata(L, i));
            break;
        case LUA_TNUMBER:
            args[count++] = ScriptCallValue::Integer(lua_tonumber(L, i));
            break;
        case LUA_TFLOAT:
            args[count++] = ScriptCallValue::Float(lua_tofloat(L, i));
            break;
        case LUA_TSTRING:
            args[count++] = ScriptCallValue::String(lua_tostring(L, i));
            break;
        default:
            // Tables, functions and the like pass as nothing.
            args[count++] = ScriptCallValue::Pointer(nullptr);
            break;
        }
    }
    ScriptCallValue result = ScriptCallValue::Integer(0);
    job.job->CallScript("OnRecieveMessage", args, count, &result, 1);
    // An answer that is not an integer counts as 0.
    return result.type == ScriptCallValue::INTEGER ? result.value.i : 0;
}

// Serves Job.Stop and Job.Fail, which differ only in the finish mode. The task may be destroyed
// inside this call while one of its own callbacks is running, so nothing may touch the job
// afterwards; CallScriptChecked learns of it through its flag.
template <int32_t MODE>
void JobFinish(ScriptJob job)
{
    if (job.job && job.job->GetBrain())
        job.job->GetBrain()->GetTasks().FinishTask(job.job, MODE);
}

// Three answers are kept apart: no value when the argument is not a script task, the NPC when
// there is one, and a null handle when the task has no brain.
std::variant<std::monostate, AIActor*, NullHandle> JobGetNPC(ScriptJob job)
{
    if (!job.job)
        return std::monostate{};
    if (job.job->GetBrain())
        return static_cast<AIActor*>(job.job->GetBrain());
    return NullHandle{};
}

void JobSetScriptTaskID(ScriptJob job, const char* id)
{
    if (job.job)
        job.job->SetScriptTaskID(id);
}

// The pair of nulls at the end marks where the list stops and must stay last. The same list is
// used to register the functions and to clear their names.
const luaL_reg JOB_FUNCTIONS[] = {
    ScriptFunction<"Job.Cond", JobCond>(),
    ScriptFunction<"Job.PushCond", JobPushCond>(),
    ScriptFunction<"Job.ResetConds", JobResetConds>(),
    ScriptFunction<"Job.AddLogic", JobAddLogic>(),
    ScriptFunction<"Job.Logic", JobLogic>(),
    ScriptFunction<"Job.InstallTimer", JobInstallTimer>(),
    ScriptFunction<"Job.KillTimer", JobKillTimer>(),
    ScriptFunction<"Job.Action", JobAction>(),
    ScriptFunction<"Job.ResetActions", JobResetActions>(),
    ScriptFunction<"Job.TakeAnchor_Obj", JobTakeAnchorObj>(),
    ScriptFunction<"Job.TakeAnchor_UID", JobTakeAnchorUID>(),
    ScriptFunction<"Job.ProcessPathBlock", JobProcessPathBlock>(),
    ScriptFunction<"Job.GetCustomString", JobGetCustomString>(),
    ScriptFunction<"Job.GetCustomInt", JobGetCustom<int32_t, &BaseTaskScript::GetCustomInt>>(),
    ScriptFunction<"Job.GetCustomBool", JobGetCustom<bool, &BaseTaskScript::GetCustomBool>>(),
    ScriptFunction<"Job.GetCustomFloat", JobGetCustom<float, &BaseTaskScript::GetCustomFloat>>(),
    ScriptFunction<"Job.SetCustomFlag", JobSetCustomFlag>(),
    ScriptFunction<"Job.RegisterData", JobRegisterData>(),
    ScriptFunction<"Job.SendMessage", JobSendMessage>(),
    ScriptFunction<"Job.Stop", JobFinish<FINISH_DONE>>(),
    ScriptFunction<"Job.Fail", JobFinish<FINISH_FAILED>>(),
    ScriptFunction<"Job.GetNPC", JobGetNPC>(),
    ScriptFunction<"Job.SetScriptTaskID", JobSetScriptTaskID>(),
    {nullptr, nullptr},
};

class JobModule final : public ScriptModule {
public:
    const char* GetName() const override { return "Job"; }
    void Register(ScriptHost* host) override
    {
        // The functions go into whatever table is selected, so "Job" is selected for the moment
        // and the previous choice restored.
        const char* previous = host->GetTable();
        host->SetTable("Job");
        host->RegisterFunctions(JOB_FUNCTIONS, nullptr);
        host->SetTable(previous);
    }
    void Unregister(ScriptHost* host) override
    {
        const char* previous = host->GetTable();
        host->SetTable("Job");
        host->ClearNames(JOB_FUNCTIONS);
        host->SetTable(previous);
        // The cached jobs go with the module, so after it is registered again the job files run
        // anew.
        ClearScriptJobs();
    }
};

JobModule g_JobModule;

}  // namespace

// The module is a static object, so callers get a pointer they must not delete.
ScriptModule* GetJobScriptModule() { return &g_JobModule; }

}  // namespace Vask
