#include "Setup/KorvexSetupApp.h"
#include "Setup/SetupUi.h"
#include "Platform/Os/Process.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    Vask::Os::SetCommandLine(argc, argv);
    QApplication application(argc, argv);
    Vask::Setup::PrepareNumericLocale();
    // Without a screen the graphics layer's adapters come from SDL's
    // offscreen driver as well.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
    Vask::Setup::CKorvexSetupApp setup;
    setup.InitInstance();
    return setup.GetExitCode();
}
