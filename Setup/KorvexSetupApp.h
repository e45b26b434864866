#pragma once
// The configurator's run: the adapters, the settings, the dialog, and the
// save after OK.
#include "Setup/AdapterList.h"

namespace Vask::Setup {

class CKorvexSetupApp {
public:
    CKorvexSetupApp();

    // The whole run: find the usable adapters (a failure has shown its error
    // and ends the run), load the settings over the defaults, run the dialog
    // and, after OK only, save. A save that fails is shown to the user.
    // Always false: the program ends after it.
    bool InitInstance();

    // The program's exit code after the run: 0, or 1 when it could not
    // start or its save failed.
    int GetExitCode() const { return m_iExitCode; }

    // Where the run gets its Direct3D object and shows its errors.
    Direct3DCreator m_pCreateDirect3D;
    ErrorReporter m_pReportError;

private:
    int m_iExitCode = 0;
};

}  // namespace Vask::Setup
