/*
 * Holds one creator function for the whole program; CreateAIManager calls it for a level and gives
 * null while none is set.
 */
#include "Game/AIManagerBase.h"

namespace Vask {

namespace {

AIManagerCreator g_pAIManagerCreator = nullptr;

}  // namespace

void SetAIManagerCreator(AIManagerCreator creator)
{
    g_pAIManagerCreator = creator;
}

AIManagerCreator GetAIManagerCreator()
{
    return g_pAIManagerCreator;
}

AIManagerBase* CreateAIManager(Level* level)
{
    return g_pAIManagerCreator ? g_pAIManagerCreator(level) : nullptr;
}

}  // namespace Vask
