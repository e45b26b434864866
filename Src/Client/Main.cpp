#include "AI/AIGameLink.h"
#include "AI/AILink.h"
#include "Client/App.h"
#include "Client/GameTemplates.h"
#include "Client/TemplatesLink.h"
#include "Game/Level.h"
#include "Core/RootServer.h"
#include "Platform/Os/Process.h"

int main(int argc, char** argv)
{
    Vask::Os::KeepFreedMemoryForReuse();
    Vask::Os::SetCommandLine(argc, argv);

    // The game's own objects that the application reaches through its links.
    Vask::g_opTemplatesLink = Vask::GetGameTemplatesLink();
    Vask::g_opLevelLink = Vask::GetGameLevelLink();
    Vask::g_opAILink = Vask::GetGameAILink();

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
    return 0;
}
