/*
 * Fills the global link slots with the game's implementations and empties them again. Removal runs
 * in exactly the reverse order of installation, so a link added to one function belongs at the
 * mirrored place in the other.
 */
#include "Client/GameLinks.h"

#include "AI/level/AIGameLink.h"
#include "AI/framework/AILink.h"
#include "Client/App.h"
#include "Client/GameUIAppService.h"
#include "Game/entity/ActorCombatLink.h"
#include "Game/level/ActorControl.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/level/GameTemplates.h"
#include "Game/entity/HudLink.h"
#include "Game/level/Level.h"
#include "Game/level/LevelLink.h"
#include "Game/level/PlayerControlLink.h"
#include "Game/templates/TemplatesLink.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUILink.h"
#include "GameUI/GameUIService.h"
#include "GameUI/Hud.h"

namespace Vask {

namespace {

// Carries a level's mission end to the application's free function.
class AppLevelLink final : public LevelAppLink {
public:
    // The Vask:: qualifier is needed: without it the name would find this method and call itself
    // without end.
    void CompleteMission() override { Vask::CompleteMission(); }
};

// Static, so the pointer stored in the link slot stays valid between installing and removing.
AppLevelLink s_AppLevelLink;

}  // namespace

void InstallGameLinks()
{
    g_TemplatesLink.Install(GetGameTemplatesLink());
    g_LevelLink.Install(GetGameLevelLink());
    g_LevelAppLink.Install(&s_AppLevelLink);
    g_AILink.Install(GetGameAILink());
    g_GameUILink.Install(GetGameUILink());
    g_HudLink.Install(&GameUI::GetHud());
    g_ActorCombatLink.Install(GetCombatActorLink());
    g_GameUIAppLink.Install(GetAppGameUILink());
    g_PlayerControlLink.Install(GetGamePlayerControlLink());
}

void RemoveGameLinks()
{
    g_PlayerControlLink.Install(nullptr);
    g_GameUIAppLink.Install(nullptr);
    g_ActorCombatLink.Install(nullptr);
    g_HudLink.Install(nullptr);
    g_GameUILink.Install(nullptr);
    g_AILink.Install(nullptr);
    g_LevelAppLink.Install(nullptr);
    g_LevelLink.Install(nullptr);
    g_TemplatesLink.Install(nullptr);
}

}  // namespace Vask
