// The AI's kinds of script arguments and results.
#include "AI/tasks/AIScriptArgs.h"

#include "AI/brain/NPCBrain.h"
#include "AI/framework/ScriptHandles.h"

namespace Vask {

int ScriptArg<AIActor*>::Read(lua_State* L, int index, AIActor*& out)
{
    out = NPCArgument(L, index);
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<NPCBrain*>::Read(lua_State* L, int index, NPCBrain*& out)
{
    // The cast gives null both for a null handle and for an NPC whose brain is not an NPCBrain, so
    // out can be null although the handle names an NPC.
    out = dynamic_cast<NPCBrain*>(NPCArgument(L, index));
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<Task*>::Read(lua_State* L, int index, Task*& out)
{
    out = JobArgument(L, index);
    return ScriptHandleMisfit(L, index);
}

int ScriptArg<AIAnchorPoint*>::Read(lua_State* L, int index, AIAnchorPoint*& out)
{
    out = AnchorPointArgument(L, index);
    return ScriptHandleMisfit(L, index);
}

// Takes no slot of the script's arguments: the manager comes from the function's upvalue, so the
// index goes unused.
int ScriptArg<AIManager*>::Read(lua_State* L, int, AIManager*& out)
{
    out = ScriptManagerOf(L);
    return 0;
}

int ScriptResult<AIActor*>::Push(lua_State* L, const AIActor* brain)
{
    // The return value counts the values pushed, so null leaves the stack untouched.
    if (!brain)
        return 0;
    PushNPC(L, brain);
    return 1;
}

int ScriptResult<Task*>::Push(lua_State* L, const Task* job)
{
    if (!job)
        return 0;
    PushJob(L, job);
    return 1;
}

}  // namespace Vask
