#pragma once
// A job written in script: a task on an NPC's schedule that hands its
// events to the functions of a Lua table and acts through the "Job" table.
// A job file defines the global table "ScriptJob"; the file runs once and
// its table is kept as ScriptJob_Table_<n>; every task that runs the job
// gets its own copy ScriptTask<k>, so each NPC's job keeps its own state.
#include "AI/brain/TaskKinds.h"
#include "AI/framework/AITimer.h"
#include "AI/tasks/ActionTask.h"
#include "AI/body/NPCPolicy.h"
#include "AI/brain/Task.h"
#include "Core/String.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Vask {

class CustomParams;
struct ScriptCallValue;

constexpr int32_t SCRIPT_TASK_TIMERS = 10;
constexpr int32_t SCRIPT_FLAG_SELF_CALL = 0x1;
constexpr int32_t SCRIPT_FLAG_CANT_BE_COVERED = 0x2;

// The weighted choice of a job: numbered nodes, each with transitions that
// are open under a conditions mask.
class ScriptLogicGraph {
public:
    struct Transition {
        int32_t target;
        uint32_t required;
        uint32_t forbidden;
        float weight;
    };
    // Node ids run from 0 to MAX_NODE; others are refused.
    static constexpr int32_t MAX_NODE = 0xFFFF;

    bool Add(int32_t from, int32_t to, uint32_t required, uint32_t forbidden, float weight);
    // The next node from node under the mask; the node itself when none is
    // taken (an unknown node, no open transition, a draw beyond the sum).
    int32_t Next(int32_t node, uint32_t conditions) const;
    void Clear() { m_Nodes.clear(); }
    bool IsEmpty() const { return m_Nodes.empty(); }

private:
    std::map<int32_t, std::vector<Transition>> m_Nodes;
};

class BaseTaskScript final : public ACTION_TASK, public ScriptJobTask {
public:
    BaseTaskScript(NPCBrain* brain, int32_t taskId, int32_t typeId);
    ~BaseTaskScript() override;

    // Loads the job file for the task: its table is made and "Initialize"
    // runs. False (logged) when the file cannot run.
    bool LoadScript(const char* file) override;
    bool HasScript() const { return m_bHasScript; }
    const char* GetTableName() const { return m_sTableName.c_str(); }
    const char* GetJobFile() const { return m_sFile.c_str(); }

    void Start() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    bool Serialize(ArchiveStream& stream) override;
    int32_t GetSize() const override;
    void OnAcceptPath(Path* path) override;
    void OnFinishMovement(int32_t stamp) override;
    void OnDie() override;
    void OnPathBlocked() override;
    void OnSeeEnemy() override;
    void OnMissedEnemy() override;
    void OnPathDynamicObstacle() override;
    void OnAlert() override;
    void Update() override;
    bool CanGoAside(void* actor) override;
    bool CanBeCovered(int32_t newType) const override;
    void OnChangedAttention() override;
    void OnActorMessage(int32_t a, int32_t b, int32_t c, int32_t d) override;
    bool ReadParams(const void* params) override;
    void OnActionScheduleOver(int32_t kind, int32_t value, int32_t reserved) override;
    const char* GetClassName() const;
    const char* GetScriptTaskID() const { return m_sScriptTaskId.c_str(); }

    // ---- what the "Job" table does -----------------------------------------
    uint32_t GetConditions() const { return m_dwConditions; }
    void SetCondition(int32_t bit, bool on);
    void ResetConditions() { m_dwConditions = 0; }
    ScriptLogicGraph& GetLogic() { return m_Logic; }
    // Timer index 0 to 9 for the seconds; only for a table with "OnTimer".
    bool InstallTimer(int32_t index, float seconds);
    void KillTimer(int32_t index);
    bool IsTimerRunning(int32_t index) const;
    const String* GetCustomString(int32_t n) const;
    const int32_t* GetCustomInt(int32_t n) const;
    const bool* GetCustomBool(int32_t n) const;
    const float* GetCustomFloat(int32_t n) const;
    void SetCustomFlag(int32_t mask, bool on);
    void RegisterData(const char* name) { m_aRegistered.emplace_back(name); }
    void SetScriptTaskID(const char* text) { m_sScriptTaskId = text ? text : ""; }
    // The action queue as the "Job" table drives it: a parsed action string,
    // the queue emptied (no action-over callback reaches the script then),
    // an anchor point taken (its walk and its use; action a move policy or
    // -1).
    int32_t AddActions(const char* text) { return AddActionString(text); }
    void ResetActions();
    bool TakeAnchor(AIAnchorPoint* point, int32_t action) { return AddAnchorActions(point, action); }
    bool TakeAnchorByUID(uint32_t uid, int32_t action) { return AddAnchorActionsByName(uid, action); }
    // The action queue is in charge of the NPC (an active or waiting action,
    // the schedule not frozen).
    bool IsActionDriven() const { return IsScheduleRunning(); }
    // Calls table:name(args) when the table has the function; false
    // otherwise.
    bool CallScript(const char* name, const ScriptCallValue* args = nullptr, int count = 0,
                    ScriptCallValue* results = nullptr, int resultCount = 0);
    // The same; gone, when given, tells whether the call ended the task
    // (it is released then: nothing of it may be touched).
    bool CallScriptChecked(const char* name, const ScriptCallValue* args, int count, ScriptCallValue* results,
                           int resultCount, bool* gone);
    bool HasScriptFunction(const char* name) const;

private:
    void StandStill();
    void SetTableFields();
    void DropTable();
    // The job's own record after the action task's: its file, custom
    // values, timers and the values of its table.
    bool SerializeScriptState(ArchiveStream& stream);

    String m_sTableName;
    AITimer m_aTimers[SCRIPT_TASK_TIMERS];
    float m_afDurations[SCRIPT_TASK_TIMERS] = {};
    AITimer m_FinishGuard;
    bool m_bFinishGuard = false;
    bool m_bHasScript = false;
    std::vector<String> m_aStrings;
    std::vector<int32_t> m_aInts;
    std::vector<bool> m_aBools;
    std::vector<float> m_aFloats;
    ScriptLogicGraph m_Logic;
    uint32_t m_dwConditions = 0;
    std::vector<String> m_aRegistered;
    String m_sFile;
    int32_t m_iScriptFlags = 0;
    String m_sScriptTaskId;
    // Set while a callback runs: the destructor clears what it points at.
    bool* m_pAlive = nullptr;
    // The NPC's action kept while the task is paused.
    NPCAction m_SavedAction;
    // The action queue's notices, handed to the script after the queue's
    // own step is done (a callback may end the task; the queue must not be
    // inside its step then).
    struct ScheduleNotice {
        int32_t kind;
        int32_t value;
    };
    static constexpr int32_t MAX_NOTICES = 8;
    ScheduleNotice m_aNotices[MAX_NOTICES] = {};
    int32_t m_iNoticeCount = 0;
    bool DeliverNotices();
};

// The job file's table, run once per file (again each time while
// "ai_rebuild_scripts" is set); null (logged) when the file cannot run.
const char* LoadScriptJob(const char* file);
// Drops every kept job table (the script modules are unbound).
void ClearScriptJobs();
int32_t GetScriptJobCount();

// A new script task of the kind (11 neutral, 12 default) from its pool.
Task* CreateScriptTask(int32_t type, NPCBrain* brain, int32_t taskId);

}  // namespace Vask
