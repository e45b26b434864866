#include "Client/App.h"

#include "Client/BuiltinCommands.h"
#include "Client/Console.h"
#include "Client/UserFolders.h"
#include "Core/Clock.h"
#include "Core/ExceptionTranslator.h"
#include "Core/Log.h"
#include "Input/InputServer.h"
#include "Platform/Os/Process.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptHost.h"
#include "Script/ScriptModule.h"
#include "UI/Server.h"

#include <cmath>
#include <cstring>

namespace Vask {

App* g_opApp = nullptr;

namespace {

const char* const WINDOW_TITLE = "Stolmark : Halvane - Demo";

intptr_t WindowProc(Os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    App* app = static_cast<App*>(Os::GetWindowUserData(window));
    switch (message) {
    case Os::WM_ACTIVATEAPP:
        if (RootServer* root = GetRootServer()) {
            if (wParam) {
                if (app)
                    app->SetCapsLockSeen(Os::IsCapsLockOn());
                root->SetActive(true);
            } else {
                root->SetActive(false);
            }
        }
        return Os::DefWindowProc(window, message, wParam, lParam);
    case Os::WM_CHAR:
        // Typed characters of the interface (single-byte text).
        if (InputServer* input = GetInputServer(); input && wParam < 256)
            input->AddTypedChar(static_cast<int16_t>(wParam));
        return 0;
    case Os::WM_CLOSE:
    case Os::WM_QUIT:
        // Closing the window does not end the program; the menu or Escape do.
        return 0;
    default:
        return Os::DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

App::App() = default;

App::~App() = default;

void App::Init()
{
    // The working directory becomes the program's folder. This comes before
    // the root server because the file system takes the working directory as
    // the root of loose data files when it starts.
    const char* programPath = Os::GetArgument(0);
    String programFolder;
    if (programPath && std::strlen(programPath) >= 3 && GetFolderOfPath(programPath, &programFolder))
        Os::SetCurrentDirectory(programFolder.c_str());

    // The root server starts the file system and the global clock.
    m_pRootServer = new RootServer();
    // Faults are reported (and the crash callback called) from here on.
    InstallCrashSignalHandlers();

    bool withLog = HasCommandLineOption("-log");
    bool windowedOption = HasCommandLineOption("-windowed");
    if (HasCommandLineOption("-console"))
        m_bConsoleEnabled = true;

    MakeUserFolder(&m_sProfilesFolder, true);
    MakeUserFolder(&m_sGameFolder, false);
    // Plain files under the game folder (settings, shader cache, profiles)
    // are reached through the file system too.
    VFS_AddUserFolder(m_sGameFolder.c_str());

    VFS_SetResourcePrimarySearch(static_cast<uint32_t>(-1));

    if (withLog) {
        String logPath(m_sGameFolder);
        logPath += "/korvex.log";
        m_pRootServer->SetLogFile(logPath.c_str());
    }

    String shaderCache(m_sGameFolder);
    shaderCache += "/";
    m_pRootServer->SetPathAlias("shadercache", shaderCache.c_str());

    BuildResourceSearchTables();

    if (windowedOption)
        m_bWindowed = true;

    if (!CreateMainWindow(m_bWindowed))
        FatalError("Can't initialize video window.");

    // The script host; every script module registers its functions with it.
    new ScriptHost();
    RegisterScriptModules();

    // ---- Console: made right after the UI server and the input server.
    if (GetUIServer() && GetInputServer())
        m_pConsole = CreateAppConsole(m_iDisplayWidth, m_iDisplayHeight);
}

bool App::CreateMainWindow(bool windowed)
{
    Os::WindowDesc desc;
    desc.title = WINDOW_TITLE;
    desc.style = windowed ? Os::WindowStyle::Overlapped : Os::WindowStyle::Popup;
    desc.x = windowed ? Os::WINDOWPOS_CENTERED : Os::WINDOWPOS_DEFAULT;
    desc.y = desc.x;
    desc.width = m_iDisplayWidth;
    desc.height = m_iDisplayHeight;
    desc.procedure = WindowProc;
    desc.userData = this;
    m_pWindow = Os::CreateMainWindow(desc);
    if (!m_pWindow) {
        LogMessage("WARNING: CreateWindow() failed, code(0x%X)", 0u);
        LogMessage("%s", Os::GetLastErrorText());
        return false;
    }
    Os::ShowWindow(m_pWindow);
    SaveDesktopGamma(m_pWindow);
    return true;
}

void App::Shutdown()
{
    ResetMainLogSink();

    // ---- Console: deleted once the log is back on its own sink.
    delete m_pConsole;
    m_pConsole = nullptr;
    FreeBindRecords();

    delete g_opScriptHost;

    if ((m_fGamma != 1.0f || m_fBrightness != 0.0f) && m_bWindowed)
        RestoreDesktopGamma(m_pWindow);

    Os::DestroyWindow(m_pWindow);
    m_pWindow = nullptr;

    if (m_pRootServer) {
        m_pRootServer->SetCrashCallback(nullptr);
        RemoveCrashSignalHandlers();
        delete m_pRootServer;
        m_pRootServer = nullptr;
    }
}

void App::Tick(float)
{
    m_bInFrame = true;

    // Game clock. The frame's services take now, dt and the UI time step as
    // they are added.
    float now = GetTime();
    [[maybe_unused]] float dt = 0.0f;
    if (m_bClockStarted)
        dt = now - m_fPreviousGameTime;
    m_bClockStarted = true;
    [[maybe_unused]] float uiTimeStep = dt;
    if (m_bPaused) {
        dt = 0.0f;
        now = m_fPreviousGameTime;
        uiTimeStep = m_frameTimer.Tick();
    }
    m_fPreviousGameTime = now;

    // ---- Console: its frame update (keys, typed text and layout).
    if (m_pConsole)
        m_pConsole->Update();

    // ---- Console: drawn last in the frame's 2-D pass, after the game interface.
    if (m_pConsole)
        m_pConsole->Draw();

    UpdateFps();

    m_bInFrame = false;
}

void App::UpdateFps()
{
    uint32_t t = Os::GetMilliseconds();
    uint32_t span = t - m_dwFpsPeriodStart;
    if (span > 1000) {
        m_fFps = static_cast<float>(m_dwFpsFrameCount) * 1000.0f / static_cast<float>(span);
        m_dwFpsPeriodStart = t;
        m_dwFpsFrameCount = 0;
    }
    ++m_dwFpsFrameCount;
}

void App::OnDeactivate()
{
    if (!IsTimePaused())
        PauseTime();
    m_frameTimer.Pause();
    m_bDeactivated = true;
}

void App::OnActivate()
{
    if (!m_bDeactivated)
        return;
    m_frameTimer.Resume();
    if (!m_bPaused) {
        ResumeTime();
        m_fPreviousGameTime = GetTime();
    }
    m_bDeactivated = false;
}

void App::SaveDesktopGamma(Os::Window* window)
{
    uint16_t red[256];
    uint16_t green[256];
    uint16_t blue[256];
    if (Os::GetGammaRamp(window, red, green, blue))
        m_fDesktopGamma = ComputeGammaExponent(red, green, blue);
    else
        m_fDesktopGamma = 1.0f;
}

void App::RestoreDesktopGamma(Os::Window* window)
{
    // The exponent kept at start-up is the desktop's own; write it back.
    uint16_t ramp[256];
    FillGammaRamp(m_fDesktopGamma, ramp);
    Os::SetGammaRamp(window, ramp, ramp, ramp);
    m_fDesktopGamma = 1.0f;
}

float ComputeGammaExponent(const uint16_t* red, const uint16_t* green, const uint16_t* blue)
{
    const uint16_t* channels[3] = {red, green, blue};
    double total = 0.0;
    for (const uint16_t* channel : channels) {
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < 256; ++i) {
            if (channel[i] == 0)
                continue;
            sum += std::log(channel[i] / 65536.0) / std::log(i / 256.0);
            ++count;
        }
        total += count > 0 ? sum / count : 1.0;
    }
    return static_cast<float>(total / 3.0);
}

void FillGammaRamp(float exponent, uint16_t* ramp)
{
    for (int i = 0; i < 256; ++i) {
        double value = std::pow(i / 256.0, static_cast<double>(exponent)) * 65536.0;
        if (!(value > 0.0))
            value = 0.0;
        if (value > 65535.0)
            value = 65535.0;
        ramp[i] = static_cast<uint16_t>(value);
    }
}

void BuildResourceSearchTables()
{
    int count = VFS_GetNumResourceFiles();
    for (int i = 0; i < count; ++i) {
        if (IResourceFile* pack = VFS_GetResourceFile(i))
            pack->BuildBinarySearchTable();
    }
}

}  // namespace Vask
