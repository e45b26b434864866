#pragma once
// What the AI's script tables share: the target kinds of the manager-wide
// functions, the form lookups by name, and the script modules "AI", "NPC"
// and "Job" that register at start-up.
#include <cstdint>

struct luaL_reg;

namespace Vask {

class AIManager;
class ScriptModule;
class Task;

enum AITargetKind : int32_t {
    AI_TARGET_ALL = 0,
    AI_TARGET_ALERT_GROUP = 1,
    AI_TARGET_UID = 2,
    AI_TARGET_FORM = 3,
};

// Reasons of an attention change the scripts ask for.
constexpr uint32_t ATTENTION_REASON_SCRIPT = 9;
constexpr uint32_t ATTENTION_REASON_FORCED = 0x3000a;
// Game flags of a brain that the "AI" table reads.
constexpr uint32_t AI_GAME_FLAG_CALL_GLOBAL_ALERT = 0x2;

// The index of the form of that name in the manager's zone manager; -1 for
// none.
int32_t FindFormIndex(const AIManager* manager, const char* name);
// The name of the form of that index; null for none.
const char* FormName(const AIManager* manager, int32_t index);
// The text a script task was given by Job.SetScriptTaskID; null for a task
// that is no script task.
const char* GetScriptTaskID(const Task* task);

// The manager-wide functions of "AI", in registration order.
const luaL_reg* GetAIManagerScriptFunctions();
// The modules of the AI's tables.
ScriptModule* GetAIScriptModule();
ScriptModule* GetNPCScriptModule();
ScriptModule* GetJobScriptModule();

}  // namespace Vask
