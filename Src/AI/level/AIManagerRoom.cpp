// The room the AI's lists need, made when the level's AI comes up: what the
// level's NPCs, waypoints and zones can put in them is known then, and a
// list that grew in play would stall the frame that grew it.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/AIMemory.h"
#include "AI/perception/AIPlayer.h"
#include "AI/brain/NPCBrain.h"
#include "AI/navigation/WaypointNetwork.h"
#include "AI/framework/WearFormManager.h"
#include "AI/framework/ZoneManager.h"
#include "Core/Stream.h"
#include "Game/level/Level.h"

#include <vector>

namespace Vask {

AIRoomFigures AIManager::GetRoomFigures() const
{
    AIRoomFigures figures;
    figures.brains = GetBrainCount();
    figures.actors = figures.brains + 1;
    figures.waypoints = m_pWaypoints ? m_pWaypoints->GetWaypointCount() : 0;
    const auto* zones = GetComponentAs<ZoneManager>(AI_ZONE_MANAGER);
    figures.zones = zones ? zones->GetZoneCount() : 0;
    const auto* forms = GetComponentAs<WearFormManager>(AI_WEAR_FORM_MANAGER);
    figures.forms = (forms ? forms->GetCount() : 0) + 1;
    return figures;
}

void AIManager::MakeBrainRoom(AIActor* brain, const AIRoomFigures& figures)
{
    if (AIMemory* memory = brain->GetMemory())
        memory->MakeRoom(figures.actors);
    if (auto* npc = dynamic_cast<NPCBrain*>(brain))
        npc->GetEnemyInformation().MakeRoom(figures.forms);
    // The identity under which memories and tactics name the brain's body.
    if (BaseEntity* entity = brain->GetGameEntity())
        SaveIdOf(entity);
}

void AIManager::MakeRoom()
{
    m_bRoomMade = true;
    const AIRoomFigures figures = GetRoomFigures();
    for (const std::unique_ptr<AIComponent>& component : m_apComponents)
        if (component)
            component->MakeRoom(figures);
    for (void* brain : m_aBrains)
        MakeBrainRoom(static_cast<AIActor*>(brain), figures);
    // A noise of each actor.
    const auto actors = static_cast<size_t>(figures.actors);
    m_Noise.MakeRoom(actors);
    // Every actor can end up a body that the level's NPCs know of.
    if (m_LevelInfo.bodies.capacity() < actors)
        m_LevelInfo.bodies.reserve(actors);
    if (auto* player = dynamic_cast<AIPlayer*>(m_pPlayerModel))
        player->GetZoneVisitor().MakeRoom(figures.zones);
    m_Doorways.List(m_pWaypoints.get(), m_pOwner ? m_pOwner->GetLevel() : nullptr);
    // The player as the NPCs look at him.
    GetPlayerCharacter();
    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    if (BaseEntity* player = level ? level->GetPlayer() : nullptr)
        SaveIdOf(player);
}

}  // namespace Vask
