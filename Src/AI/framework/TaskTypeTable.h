#pragma once
// The parameters of the 23 task types: how a task of each type treats the
// NPC's attention, covering, sleeping, reaction time and life time. Filled
// with defaults when the AI starts; a "TASK" parameter block may change
// them.
#include "AI/framework/LogicNames.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

class VScriptBuilderNode;
struct VScriptNode;

struct TaskTypeRecord {
    int32_t defaultAttention = -1;
    bool canBeDisabled = false;
    bool onlyActual = false;
    float reactionCoeff = 1.0f;
    int32_t coverPriority = 0;
    float taskLiveTime = -1.0f;  // seconds; -1 unlimited
    const char* name = "";
    bool impossibleCover = false;
    bool manualFire = false;
    bool manualHead = false;
    bool manualBodyPitch = false;
    bool goAsideAllowed = false;
    float disableCoeff = 0.95f;
    String script;
    bool hasStarter = false;  // the brain starts a task of this type on request
};

class TaskTypeTable {
public:
    // The default records; the instance counters at 0.
    void Init();
    // Each child "TASK" of the node, in order, sets the attributes it holds
    // on the next record. The key "CanDisable" and the written
    // "CanBeDisabled" are both read. Nodes past the 23rd are ignored with a
    // warning. Returns false, as nothing checks it.
    bool ReadParams(const VScriptNode& node);
    // One child "TASK" per record, in id order.
    bool WriteParams(VScriptBuilderNode& node) const;

    // Null outside 0 to 22.
    const TaskTypeRecord* Get(int32_t type) const
    {
        return type >= 0 && type < TASK_TYPE_COUNT ? &m_aRecords[type] : nullptr;
    }
    int32_t GetCounter(int32_t type) const { return type >= 0 && type < TASK_TYPE_COUNT ? m_aiCounters[type] : 0; }

private:
    TaskTypeRecord m_aRecords[TASK_TYPE_COUNT];
    int32_t m_aiCounters[TASK_TYPE_COUNT] = {};
};

// The program's table, from the AI's start to its end.
extern TaskTypeTable* g_opTaskTypeTable;

// The program's record of the type; null without a table or for a type
// outside it.
inline const TaskTypeRecord* TaskRecordOf(int32_t type)
{
    return g_opTaskTypeTable ? g_opTaskTypeTable->Get(type) : nullptr;
}

}  // namespace Vask
