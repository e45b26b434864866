/*
 * Runs the setup program from start to finish and turns its failures into an exit code; the
 * settings and adapters live on InitInstance's stack for the whole run.
 */
#include "Setup/KorvexSetupApp.h"

#include "Setup/KorvexSetupDlg.h"
#include "Setup/SetupSettings.h"
#include "Setup/SetupStrings.h"
#include "Core/String.h"
#include "Core/UserFolders.h"

#include <string>

namespace Vask::Setup {

CKorvexSetupApp::CKorvexSetupApp() : m_pCreateDirect3D(Direct3DCreate9), m_pReportError(ShowErrorBox) {}

bool CKorvexSetupApp::InitInstance()
{
    VideoFilter filter;
    filter.SetDepthStencilBits(24, 0);
    AdapterList adapters;
    if (!adapters.Enumerate(&filter, m_pCreateDirect3D, m_pReportError)) {
        m_iExitCode = 1;
        return false;
    }

    SetupSettings settings;
    settings.SetDefaults();
    String path;
    GetMainSettingsPath(&path);
    settings.Load(path.c_str());

    // Declared after the settings and adapters so that it is destroyed before them.
    CKorvexSetupDlg dialog(settings, adapters);
    // After Cancel the && skips Save, so the file stays untouched and the exit code remains 0.
    if (dialog.exec() == QDialog::Accepted && !settings.Save(path.c_str())) {
        const std::string text = std::string("Failed to save settings <") + path.c_str() + ">";
        m_pReportError(text.c_str());
        m_iExitCode = 1;
    }
    return false;
}

}  // namespace Vask::Setup
