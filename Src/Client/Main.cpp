#include "Client/App.h"
#include "Client/GameLinks.h"
#include "Core/RootServer.h"
#include "Platform/Os/Process.h"

int main(int argc, char** argv)
{
    Vask::Os::KeepFreedMemoryForReuse();
    Vask::Os::SetCommandLine(argc, argv);

    Vask::InstallGameLinks();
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
    Vask::RemoveGameLinks();
    return 0;
}
