#include "Client/App.h"
#include "Core/RootServer.h"
#include "Game/GameTemplates.h"
#include "Game/TemplatesLink.h"
#include "Platform/Os/Process.h"

int main(int argc, char** argv)
{
    Vask::Os::KeepFreedMemoryForReuse();
    Vask::Os::SetCommandLine(argc, argv);

    // The game's own objects that the application reaches through its links.
    Vask::g_TemplatesLink.Install(Vask::GetGameTemplatesLink());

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
    Vask::g_TemplatesLink.Install(nullptr);
    return 0;
}
