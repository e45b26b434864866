/*
 * Keeps one parameter record per task type, addressed by the type's id. Init writes the built-in
 * defaults, ReadParams lays a parameter block over them, and WriteParams puts the records out
 * again as such a block. Init has to run before ReadParams, because a block changes just the
 * attributes it holds and the rest must already have their values. Blocks are matched to types by
 * their position and not by their name.
 */
#include "AI/framework/TaskTypeTable.h"

#include "Base/Log.h"
#include "Core/VScript.h"
#include "Core/VScriptBuilder.h"

#include <strings.h>

namespace Vask {

// TaskRecordOf tests this pointer, so a lookup without a table gives null.
TaskTypeTable* g_opTaskTypeTable = nullptr;

namespace {

// DA CBD OA RC CP TLT IC MF MH MBP GA DC starter, by type id.
struct DefaultRecord {
    // The short names follow the columns of DEFAULTS, and Init copies each into its full-named
    // field.
    int32_t da;
    bool cbd, oa;
    float rc;
    int32_t cp;
    float tlt;
    bool ic, mf, mh, mbp, ga;
    float dc;
    bool starter;
};

// The row number is the type id, so rows must stay in the order of the ids. Row 3, for example,
// gives attention 2, reaction coefficient 0.7, cover priority 3 and a life of 250 seconds. A row
// too few would still compile and leave the last type with zeros, that is a life time of 0 instead
// of the unlimited -1.
constexpr DefaultRecord DEFAULTS[TASK_TYPE_COUNT] = {
    {-1, true, false, 1.0f, 4, -1.0f, true, false, true, false, true, 1.0f, false},
    {-1, false, true, 1.0f, 0, 5.0f, false, true, false, false, false, 0.95f, true},
    {-1, true, true, 1.0f, 0, 15.0f, false, false, true, false, true, 0.95f, true},
    {2, false, false, 0.7f, 3, 250.0f, false, true, true, false, true, 0.95f, true},
    {-1, false, false, 0.75f, 3, 150.0f, false, true, true, false, true, 0.95f, true},
    {-1, true, true, 1.1f, 1, 15.0f, false, false, true, false, true, 0.95f, true},
    {-1, false, true, 1.0f, 2, 10.0f, false, true, true, false, true, 0.95f, true},
    {-1, false, false, 0.85f, 2, 50.0f, false, true, true, false, true, 0.95f, true},
    {-1, true, false, 0.9f, 1, 50.0f, false, false, true, false, true, 0.95f, true},
    {1, false, false, 0.9f, 1, 50.0f, false, true, true, true, true, 0.95f, true},
    {2, false, false, 0.7f, 3, -1.0f, false, true, true, false, true, 0.95f, true},
    {-1, false, false, 1.0f, 4, -1.0f, true, true, true, true, false, 0.95f, true},
    {-1, false, false, 1.0f, 4, -1.0f, true, true, true, true, true, 0.95f, true},
    {1, true, false, 1.0f, 4, -1.0f, true, true, true, true, false, 0.95f, false},
    {1, true, false, 0.95f, 4, -1.0f, true, true, true, false, true, 0.8f, false},
    {-1, false, false, 1.0f, 3, 300.0f, false, true, false, false, false, 0.95f, true},
    {-1, false, true, 1.0f, 0, -1.0f, false, true, false, false, true, 0.95f, true},
    {-1, false, true, 1.0f, 3, -1.0f, false, false, false, false, false, 0.95f, true},
    {-1, false, false, 1.0f, 4, -1.0f, true, true, true, false, true, 0.95f, false},
    {-1, false, false, 1.0f, 1, -1.0f, false, false, false, false, true, 0.95f, false},
    {-1, false, false, 0.95f, 3, -1.0f, false, true, true, false, true, 0.95f, true},
    {-1, true, true, 1.0f, 0, 15.0f, false, false, true, false, false, 0.95f, true},
    {-1, true, true, 1.0f, 0, 0.825f, false, true, false, false, true, 0.95f, true},
};

}  // namespace

void TaskTypeTable::Init()
{
    for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type) {
        const DefaultRecord& d = DEFAULTS[type];
        TaskTypeRecord& r = m_aRecords[type];
        // Starting from a fresh record also empties the script, which has no column in the
        // defaults. A second Init thus undoes whatever ReadParams had changed.
        r = TaskTypeRecord();
        r.defaultAttention = d.da;
        r.canBeDisabled = d.cbd;
        r.onlyActual = d.oa;
        r.reactionCoeff = d.rc;
        r.coverPriority = d.cp;
        r.taskLiveTime = d.tlt;
        // Only the pointer is kept, so the name must live as long as the table.
        r.name = TASK_TYPE_NAMES[type];
        r.impossibleCover = d.ic;
        r.manualFire = d.mf;
        r.manualHead = d.mh;
        r.manualBodyPitch = d.mbp;
        r.goAsideAllowed = d.ga;
        r.disableCoeff = d.dc;
        r.hasStarter = d.starter;
        m_aiCounters[type] = 0;
    }
}

// The n-th TASK child sets record n, whatever name it carries: the third one changes type 2. A
// block that leaves out a task in the middle therefore shifts the later ones onto the wrong types.
bool TaskTypeTable::ReadParams(const VScriptNode& node)
{
    int32_t next = 0;
    for (int32_t i = 0; i < node.childCount; ++i) {
        const VScriptNode& task = node.children[i];
        // Other children are passed over without using up a record, and the case of the name does
        // not matter.
        if (strcasecmp(task.name.c_str(), "TASK") != 0)
            continue;
        if (next >= TASK_TYPE_COUNT) {
            // The loop goes on after the warning, so each surplus block is reported by name.
            LogMessage("WARNING: TASK <%s> past the %d task types is ignored", task.value.c_str(), TASK_TYPE_COUNT);
            continue;
        }
        // The name, goAsideAllowed and hasStarter have no key below and keep what Init gave them.
        TaskTypeRecord& r = m_aRecords[next++];
        // The block as it is written names the switch "CanBeDisabled"; older
        // blocks name it "CanDisable". Both are read, the written name last.
        task.GetBool("CanDisable", r.canBeDisabled);
        task.GetBool("CanBeDisabled", r.canBeDisabled);
        task.GetBool("OnlyActual", r.onlyActual);
        task.GetFloat("ReactionCoeff", r.reactionCoeff);
        task.GetInt("CoverPriority", r.coverPriority);
        task.GetFloat("TaskLiveTime", r.taskLiveTime);
        task.GetBool("ImpossibleCover", r.impossibleCover);
        task.GetBool("ManualFire", r.manualFire);
        task.GetBool("ManualHead", r.manualHead);
        task.GetBool("ManualBodyPitch", r.manualBodyPitch);
        task.GetInt("DefaultAttention", r.defaultAttention);
        task.GetFloat("DisableCoeff", r.disableCoeff);
        task.GetString("Script", r.script);
    }
    return false;
}

bool TaskTypeTable::WriteParams(VScriptBuilderNode& node) const
{
    // The order of the ids must be kept, since ReadParams finds the type by counting. The type's
    // name goes along as the block's value, which ReadParams uses only in its warning.
    for (int32_t type = 0; type < TASK_TYPE_COUNT; ++type) {
        const TaskTypeRecord& r = m_aRecords[type];
        VScriptBuilderNode* task = node.AddChild("TASK", TASK_TYPE_NAMES[type]);
        task->AddAttribute("CanBeDisabled")->AddBool(r.canBeDisabled);
        task->AddAttribute("OnlyActual")->AddBool(r.onlyActual);
        task->AddAttribute("ReactionCoeff")->AddFloat(r.reactionCoeff);
        task->AddAttribute("CoverPriority")->AddInt(r.coverPriority);
        task->AddAttribute("TaskLiveTime")->AddFloat(r.taskLiveTime);
        task->AddAttribute("ImpossibleCover")->AddBool(r.impossibleCover);
        task->AddAttribute("ManualFire")->AddBool(r.manualFire);
        task->AddAttribute("ManualHead")->AddBool(r.manualHead);
        task->AddAttribute("ManualBodyPitch")->AddBool(r.manualBodyPitch);
        task->AddAttribute("DefaultAttention")->AddInt(r.defaultAttention);
        task->AddAttribute("DisableCoeff")->AddFloat(r.disableCoeff);
        task->AddAttribute("Script")->AddString("");
        task->AddAttribute("InternalTask")->AddInt(type);
        // RootJob is the reverse of hasStarter: a type the brain can start on request writes 0.
        // ReadParams reads neither this key nor InternalTask.
        task->AddAttribute("RootJob")->AddInt(r.hasStarter ? 0 : 1);
    }
    return true;
}

}  // namespace Vask
