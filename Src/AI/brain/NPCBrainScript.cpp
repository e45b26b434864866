// What level scripts change on a brain directly.
#include "AI/brain/LogicManager.h"
#include "AI/framework/LogicNames.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/Path.h"
#include "AI/navigation/PathManager.h"
#include "AI/brain/TaskKinds.h"
#include "AI/brain/Task.h"
#include "Base/Log.h"

namespace Vask {

// The brain gives its hold on the old graph back to the logic manager before the pointer is
// overwritten; afterwards nothing here could release it. The new graph is stored as given, with no
// hold taken here.
void NPCBrain::ChangeLogic(const AIActorProperties* properties, LogicFSM* logic)
{
    if (m_pLogic && g_LogicManager)
        g_LogicManager->Release(m_pLogic);
    m_pProperties = properties;
    m_pLogic = logic;
}

bool NPCBrain::RunPatrolFollow(const char* pathName, NPCBrain* leader, const Vec3& offset, CustomParams* params)
{
    auto* paths = AIEntity::m_pManager ? AIEntity::m_pManager->GetComponentAs<PathManager>(AI_PATH_MANAGER) : nullptr;
    Path* path = paths && pathName && leader ? paths->MakeStaticPath(pathName) : nullptr;
    if (!path) {
        LogMessage("Error: Can't create path <%s> for actor %s", pathName ? pathName : "", GetName());
        return false;
    }
    // From here until SetupPatrol gets it, the path belongs to this method.
    Task* task = CreateTaskOfType(TASK_PATROL, -1);
    auto* patrol = dynamic_cast<PatrolSetup*>(task);
    if (!patrol || !patrol->SetupPatrol(path, leader, offset)) {
        LogMessage("Error: Can't initialize patrol task for actor %s", GetName());
        // Once a patrol has been given the path, releasing the task is the only cleanup; the path
        // is released directly only when no patrol setup exists to take it.
        if (patrol)
            task->Release();
        else
            Path::Release(path);
        return false;
    }
    // Registered only after setup succeeded, so the manager never lists a path that a failed setup
    // gave up.
    paths->RegisterPath(path);
    if (params)
        task->ReadParams(params);
    leader->m_Formation.TakePlace(offset);
    return m_Tasks.PushTask(TASK_PATROL, task) != -1;
}

}  // namespace Vask
