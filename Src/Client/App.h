#pragma once
// The application object: builds the engine's services at start-up, drives
// one frame per pass of the root server's loop and takes the services down
// again at shutdown.
#include "Core/FrameTimer.h"
#include "Core/RootServer.h"
#include "Core/String.h"

#include <cstdint>

namespace Vask {

namespace Os {
class Window;
}
class Console;

class App : public ServerCallback {
public:
    App();
    virtual ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up; a step that cannot go on ends the program through FatalError.
    void Init();
    void Shutdown();

    void Tick(float dt) override;
    void OnActivate() override;
    void OnDeactivate() override;

    bool CreateMainWindow(bool windowed);
    void SaveDesktopGamma(Os::Window* window);
    void RestoreDesktopGamma(Os::Window* window);
    void UpdateFps();

    FrameTimer& GetFrameTimer() { return m_frameTimer; }
    RootServer* GetRootServerObject() const { return m_pRootServer; }
    Os::Window* GetWindow() const { return m_pWindow; }
    const String& GetGameFolder() const { return m_sGameFolder; }
    const String& GetProfilesFolder() const { return m_sProfilesFolder; }
    bool IsWindowed() const { return m_bWindowed; }
    bool IsConsoleEnabled() const { return m_bConsoleEnabled; }
    bool IsDeactivated() const { return m_bDeactivated; }
    bool IsCapsLockSeen() const { return m_bCapsLock; }
    void SetCapsLockSeen(bool on) { m_bCapsLock = on; }
    float GetDesktopGamma() const { return m_fDesktopGamma; }
    float GetFps() const { return m_fFps; }

private:
    int32_t m_iDisplayWidth = 800;
    int32_t m_iDisplayHeight = 600;
    bool m_bWindowed = false;
    float m_fGamma = 1.0f;
    float m_fBrightness = 0.0f;
    bool m_bPaused = false;
    String m_sProfilesFolder;
    String m_sGameFolder;
    bool m_bClockStarted = false;
    float m_fPreviousGameTime = 0.0f;
    bool m_bDeactivated = false;
    Os::Window* m_pWindow = nullptr;
    RootServer* m_pRootServer = nullptr;
    bool m_bConsoleEnabled = false;
    Console* m_pConsole = nullptr;  // made after the UI server
    uint32_t m_dwFpsPeriodStart = 0;
    uint32_t m_dwFpsFrameCount = 0;
    float m_fFps = 0.0f;
    float m_fDesktopGamma = 1.0f;
    bool m_bInFrame = false;
    bool m_bCapsLock = false;
    FrameTimer m_frameTimer;
};

// The application, set by the program's entry.
extern App* g_opApp;

// The mean exponent of a gamma ramp (three channels of 256 entries): for
// each channel the mean of log(v / 65536) / log(i / 256) over its entries
// other than 0; 1.0 when a ramp has no usable entry.
float ComputeGammaExponent(const uint16_t* red, const uint16_t* green, const uint16_t* blue);
// The ramp value of entry i for the exponent: pow(i / 256, e) x 65536,
// clamped to 0..65535.
void FillGammaRamp(float exponent, uint16_t* ramp);

// Every resource pack builds its search table.
void BuildResourceSearchTables();

}  // namespace Vask
