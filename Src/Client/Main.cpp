#include "AI/AIGameLink.h"
#include "AI/AILink.h"
#include "Client/App.h"
#include "Client/GameUIAppService.h"
#include "Core/RootServer.h"
#include "Game/ActorCombatLink.h"
#include "Game/BaseCombatActor.h"
#include "Game/GameTemplates.h"
#include "Game/HudLink.h"
#include "Game/Level.h"
#include "Game/LevelLink.h"
#include "Game/TemplatesLink.h"
#include "GameUI/GameUIAppLink.h"
#include "GameUI/GameUILink.h"
#include "GameUI/GameUIService.h"
#include "Platform/Os/Process.h"

int main(int argc, char** argv)
{
    Vask::Os::KeepFreedMemoryForReuse();
    Vask::Os::SetCommandLine(argc, argv);

    // The game's own objects that the application reaches through its links.
    Vask::g_TemplatesLink.Install(Vask::GetGameTemplatesLink());
    Vask::g_LevelLink.Install(Vask::GetGameLevelLink());
    Vask::g_AILink.Install(Vask::GetGameAILink());
    Vask::g_GameUILink.Install(Vask::GetGameUILink());
    Vask::g_HudLink.Install(Vask::GetGameHudLink());
    Vask::g_ActorCombatLink.Install(Vask::GetCombatActorLink());
    Vask::g_GameUIAppLink.Install(Vask::GetAppGameUILink());

    Vask::App* app = new Vask::App();
    Vask::g_opApp = app;
    app->Init();
    app->GetFrameTimer().SetRate(85.0f);

    Vask::RootServer* root = Vask::GetRootServer();
    root->SetCallback(app);
    root->Run();

    app->Shutdown();
    delete app;
    Vask::g_opApp = nullptr;
    Vask::g_GameUIAppLink.Install(nullptr);
    Vask::g_HudLink.Install(nullptr);
    Vask::g_GameUILink.Install(nullptr);
    Vask::g_AILink.Install(nullptr);
    Vask::g_LevelLink.Install(nullptr);
    Vask::g_TemplatesLink.Install(nullptr);
    return 0;
}
