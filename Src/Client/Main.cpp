/*
 * Starts the game, runs it and takes it down in reverse order: the links are installed before the
 * application is created and removed after it is destroyed, and g_opApp covers its whole working
 * life.
 */
#include "Client/App.h"
#include "Client/GameLinks.h"
#include "Core/RootServer.h"
#include "Platform/Os/Process.h"

#include <memory>

int main(int argc, char** argv)
{
    Vask::Os::KeepFreedMemoryForReuse();
    Vask::Os::SetCommandLine(argc, argv);

    Vask::InstallGameLinks();
    auto owned = std::make_unique<Vask::App>();
    Vask::App* app = owned.get();
    Vask::g_opApp = app;
    app->Init();
    app->GetFrameTimer().SetRate(85.0f);

    Vask::RootServer* root = Vask::GetRootServer();
    root->SetCallback(app);
    root->Run();

    app->Shutdown();
    owned.reset();
    Vask::g_opApp = nullptr;
    Vask::RemoveGameLinks();
    return 0;
}
