// What level scripts change on a brain directly.
#include "AI/LogicManager.h"
#include "AI/NPCBrain.h"

namespace Vask {

void NPCBrain::ChangeLogic(const AIActorProperties* properties, LogicFSM* logic)
{
    if (m_pLogic && g_LogicManager)
        g_LogicManager->Release(m_pLogic);
    m_pProperties = properties;
    m_pLogic = logic;
}

}  // namespace Vask
