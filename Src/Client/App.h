#pragma once
// The application object: builds the engine's and the game's services at
// start-up in a fixed order, drives one frame per pass of the root server's
// loop, keeps the settings, the profile, the level list and the running
// level, runs the requests made during a frame after it, and takes the
// services down again at shutdown.
//
// The game's subsystems are reached through their links
// (Game/templates/TemplatesLink.h, Game/level/PlayerControlLink.h,
// Game/level/LevelLink.h, GameUI/GameUILink.h, AI/framework/AILink.h); a
// subsystem that is not part of the program yet answers through the
// do-nothing link installed from the start.
#include "Client/GameOptions.h"
#include "Client/LoadingScreen.h"
#include "Core/Containers.h"
#include "Core/DebugOverlay.h"
#include "Core/EventListener.h"
#include "Core/FrameTimer.h"
#include "Core/RootServer.h"
#include "Core/String.h"
#include "RenderSystem/VideoInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vask {

namespace Os {
class Window;
}
class CommandArgs;
class ConCommand;
class Console;
class EffectSystem;
class GameLevel;
struct InputBinding;
class InputControl;
class InputServer;
class LogSink;
class RenderServer;
class ScriptHost;
class Server;
class SoundManager;
class IVideoPlayer;
class StreamReader;
class WorldServer;

// One mission of the level list.
struct LevelDescription {
    String levelName;
    String title;
    int16_t opened = 0;
    int16_t chooseDifficulty = 0;
    int16_t defaultOpened = 0;
    uint32_t titleCode = 0;
};

// The adapter filter of the application: at least 24 depth and 8 stencil
// bits; every adapter is accepted.
class AppVideoFilter : public VideoFilter {
public:
    AppVideoFilter() { SetDepthStencilBits(24, 8); }
    bool CheckCaps(IDirect3D9*, const D3DCAPS9&) override { return true; }
};

// The desktop's gamma ramp as the program found it, written back at
// shutdown. Where the display reports no ramp, the linear ramp of the
// exponent 1.0 stands for it.
struct DesktopGammaRamp {
    uint16_t red[256] = {};
    uint16_t green[256] = {};
    uint16_t blue[256] = {};
    bool kept = false;
    float exponent = 1.0f;  // the mean exponent of the kept ramp

    void Keep(const uint16_t* r, const uint16_t* g, const uint16_t* b);
    void GetRampToRestore(uint16_t* r, uint16_t* g, uint16_t* b) const;
};

// Pending display width codes.
constexpr int32_t DISPLAY_REQUEST_NONE = -1;
constexpr int32_t DISPLAY_REQUEST_VSYNC = -2;

// Level load modes: a mission of the level list, the menu level.
constexpr int32_t LEVEL_MODE_MISSION = 0;
constexpr int32_t LEVEL_MODE_MENU = 1;

// The save-game chunk the application writes after the level's state.
constexpr uint32_t SAVE_HUD_CHUNK = 0x48554444u;  // 'HUDD'
constexpr uint32_t CONFIG_KEYS_CHANGED = 0x4346474Bu;  // 'CFGK'

class App : public ServerCallback, public EventListener {
public:
    App();
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- start-up and shutdown (App.cpp) -------------------------------
    // A step that cannot go on ends the program through FatalError.
    void Init();
    void Shutdown();
    bool CreateMainWindow(bool windowed);
    void SetupDeviceStates();
    void InitUI();

    // ---- frame, window, activation (AppFrame.cpp) ------------------------
    void Tick(float dt) override;
    void OnActivate() override;
    void OnDeactivate() override;
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;
    void SetPaused(bool pause, bool pausedByMenu, bool withSound, int32_t reason);
    bool ChangeDisplayMode(int32_t width, int32_t height, int32_t antialiasing, bool vsync, bool tripleBuffering);
    // Plays the comma-separated video files in turn, then runs finishCommand;
    // null goes on with the rest of the list after a video ends.
    void PlayVideo(const char* videoList, const char* finishCommand);
    void DrawVideo(float dt);
    void TakeScreenshot();
    void ShowHelp();
    void DrawStatistics();
    // The AI's debug page the console's "d_ai" selects, over the game.
    void DrawAIDebugPage();
    void UpdateFps();
    void SaveDesktopGamma(Os::Window* window);
    void RestoreDesktopGamma(Os::Window* window);
    void CreateDefaultInputContext();
    // The input context "actorcontrol" bound to the options' keys.
    void BindPlayerKeys();
    void HideConsole();
    // The default input context's handler.
    void OnDefaultInput(InputBinding* binding);
    // The window's close button (or the desktop's close key): the game ends
    // as the menu's quit ends it, unless a mission is in play; then the game
    // menu comes up over it, where quitting asks first.
    void OnCloseRequest();

    // ---- settings files (AppSettings.cpp) -------------------------------
    void ReadEngineConfig(const char* path);
    // False when the file is missing or damaged; the defaults then stand.
    bool ReadMainSettings(const char* path);
    bool WriteMainSettings(const char* path, int32_t width, int32_t height, int32_t antialiasing, bool vsync,
                           bool tripleBuffering, int32_t textureQuality);
    bool SaveVideoSettings();
    void LoadTemplates();
    void LoadEffects();
    int32_t GetAntialiasing() const { return m_iAntialiasing; }
    void GetPresentOptions(bool& vsync, bool& tripleBuffering) const;
    int32_t GetTextureQuality() const { return m_iTextureQuality; }
    void ApplyTextureQuality(int32_t quality);

    // ---- profiles and the level list (Profiles.cpp) ----------------------
    bool SetProfile(const char* name);
    void DeleteProfile(const char* name);
    bool SaveProfileSettings();
    void CompleteMission(bool callScript);
    void AddLevelDescription(const char* levelName, const char* code, bool chooseDifficulty, bool opened);
    GrowArray<LevelDescription>& GetLevelDescriptions() { return m_LevelDescriptions; }
    const char* GetCurrentProfileName() const { return m_sCurrentProfile.c_str(); }

    // ---- levels and save games (LevelLoad.cpp) ----------------------------
    void LoadLevel(const char* name, int32_t mode);
    void LoadMenuLevel();
    void SetTextureQuality(int32_t quality);
    bool CreateState(const char* path);
    void SaveGameToFile(const char* fileName, bool showMessage);
    bool IsSavingAllowed();
    void QuickSave();
    void QuickLoad();
    bool RequestLoadGame(const char* path);
    void LoadSaveGame(const char* fileName, bool reopenMenu, bool immediate);
    bool LoadGame(const char* path, std::unique_ptr<StreamReader> reader);

    // ---- console commands of the application (AppCommands.cpp) ------------
    void AddCommand(const char* name, void (*handler)(CommandArgs*, LogSink*, void*), const char* description);
    void RegisterCommands();
    void RemoveCommands();
    // The display's gamma or brightness, kept in the options without
    // applying them again.
    void SetGamma(float gamma);
    void SetBrightness(float brightness);

    // ---- accessors -------------------------------------------------------
    GameLevel* GetLevel() const { return m_pLevel.get(); }
    GameOptions& GetOptions() { return m_Options; }
    FrameTimer& GetFrameTimer() { return m_frameTimer; }
    RootServer* GetRootServerObject() const { return m_pRootServer.get(); }
    RenderServer* GetRenderServer() const { return m_pRenderServer; }
    Os::Window* GetWindow() const { return m_pWindow; }
    const String& GetGameFolder() const { return m_sGameFolder; }
    const String& GetProfilesFolder() const { return m_sProfilesFolder; }
    const String& GetLocalStringsFile() const { return m_sLocalStringsFile; }
    const String& GetCurrentLevelName() const { return m_sCurrentLevelName; }
    int32_t GetCurrentLevelMode() const { return m_iCurrentLevelMode; }
    const String& GetPendingRequest() const { return m_sPendingRequest; }
    bool HasPendingLoad() const { return m_pPendingLoad != nullptr; }
    const String& GetVideoChain() const { return m_sVideoChain; }
    IVideoPlayer* GetVideoPlayer() const { return m_pVideoPlayer.get(); }
    const LoadingScreen& GetLoadingScreen() const { return m_LoadingScreen; }
    Console* GetConsole() const { return m_pConsole.get(); }
    int32_t GetPendingDisplayWidth() const { return m_iPendingDisplayWidth; }
    int32_t GetDisplayWidth() const { return m_iDisplayWidth; }
    int32_t GetDisplayHeight() const { return m_iDisplayHeight; }
    int32_t GetBitsPerPixel() const { return m_iBitsPerPixel; }
    int32_t GetAdapter() const { return m_iAdapter; }
    int32_t GetRefreshRate() const { return m_iRefreshRate; }
    uint32_t GetDisplayFlags() const { return m_dwDisplayFlags; }
    float GetGamma() const { return m_fGamma; }
    float GetBrightness() const { return m_fBrightness; }
    bool GetReceiveShadows() const { return m_bReceiveShadows; }
    void SetReceiveShadows(bool on) { m_bReceiveShadows = on; }
    bool GetSoftShadows() const { return m_bSoftShadows; }
    int32_t GetSoundQuality() const { return m_iSoundQuality; }
    uint32_t GetSoundType() const { return m_dwSoundType; }
    uint8_t GetSoundVolume() const { return m_bySoundVolume; }
    uint8_t GetMusicVolume() const { return m_byMusicVolume; }
    bool IsMusicEnabled() const { return m_bMusicEnabled; }
    SoundManager* GetSoundManager() const { return m_pSoundManager; }
    EffectSystem* GetEffectSystem() const { return m_pEffectSystem.get(); }
    WorldServer* GetWorldServer() const { return m_pWorldServer.get(); }
    float GetFarClipBase() const { return m_fFarClipBase; }
    bool IsWindowed() const { return m_bWindowed; }
    bool IsConsoleEnabled() const { return m_bConsoleEnabled; }
    bool IsDeactivated() const { return m_bDeactivated; }
    bool IsPaused() const { return m_bPaused; }
    bool IsPausedByMenu() const { return m_bPausedByMenu; }
    bool IsLoading() const { return m_bLoading; }
    bool IsInFrame() const { return m_bInFrame; }
    bool IsStatisticsShown() const { return m_bStatisticsShown; }
    // The lines of the AI's debug page drawn last frame.
    const DebugOverlay& GetAIDebugPage() const { return m_AIDebugPage; }
    bool IsCapsLockSeen() const { return m_bCapsLock; }
    void SetCapsLockSeen(bool on) { m_bCapsLock = on; }
    float GetDesktopGamma() const { return m_fDesktopGamma; }
    float GetFps() const { return m_fFps; }
    float GetPreviousGameTime() const { return m_fPreviousGameTime; }
    int32_t GetScreenshotCounter() const { return m_iScreenshotCounter; }
    void SetPlayerStartPoint(const char* name) { m_sPlayerStartPoint = name; }
    const std::vector<std::unique_ptr<ConCommand>>& GetOwnCommands() const { return m_OwnCommands; }

private:
    void RunPendingRequests();
    // Drops a save game opened for a load that has not run.
    void DropPendingLoad();
    void CloseGameWindows();
    void RestoreVSync();
    void RunFinishCommand(const char* line);

    int32_t m_iDisplayWidth = 800;
    int32_t m_iDisplayHeight = 600;
    int32_t m_iBitsPerPixel = 32;
    int32_t m_iAdapter = 0;
    int32_t m_iRefreshRate = 0;
    uint32_t m_dwDisplayFlags = 0x410;
    int32_t m_iAntialiasing = 4;
    uint32_t m_dwBehaviourFlags = 64;
    bool m_bWindowed = false;
    float m_fGamma = 1.0f;
    float m_fBrightness = 0.0f;
    bool m_bReceiveShadows = true;
    bool m_bSoftShadows = true;
    int32_t m_iTextureQuality = 2;
    bool m_bPaused = false;
    bool m_bPausedByMenu = false;
    String m_sPlayerStartPoint;
    String m_sProfilesFolder;
    String m_sCurrentProfile;
    String m_sGameFolder;
    String m_sLocalStringsFile;
    bool m_bClockStarted = false;
    float m_fPreviousGameTime = 0.0f;
    // The same in the clock's ticks (1/10,000 s): the time step is their
    // difference, exact however long the game has run.
    int64_t m_iPreviousGameTicks = 0;
    AppVideoFilter m_VideoFilter;
    int32_t m_iSoundQuality = 0;
    uint32_t m_dwSoundType = 255;
    uint8_t m_bySoundVolume = 100;
    uint8_t m_byMusicVolume = 70;
    bool m_bMusicEnabled = true;
    bool m_bDeactivated = false;
    SoundManager* m_pSoundManager = nullptr;
    Os::Window* m_pWindow = nullptr;
    RenderServer* m_pRenderServer = nullptr;
    std::unique_ptr<RootServer> m_pRootServer;
    std::unique_ptr<InputServer> m_pInputServer;
    // The program's script host (it registers itself as such while it lives).
    std::unique_ptr<ScriptHost> m_pScriptHost;
    std::unique_ptr<Server> m_pUIServer;
    std::unique_ptr<Console> m_pConsole;
    bool m_bConsoleEnabled = false;
    std::unique_ptr<WorldServer> m_pWorldServer;
    bool m_bStatisticsShown = false;
    DebugOverlay m_AIDebugPage;
    uint32_t m_dwFpsPeriodStart = 0;
    uint32_t m_dwFpsFrameCount = 0;
    float m_fFps = 0.0f;
    int32_t m_iScreenshotCounter = 0;
    float m_fDesktopGamma = 1.0f;
    DesktopGammaRamp m_DesktopRamp;
    String m_sCurrentLevelName;
    int32_t m_iCurrentLevelMode = 0;
    std::unique_ptr<GameLevel> m_pLevel;
    float m_fFarClipBase = 4000.0f;
    GameOptions m_Options;
    int32_t m_iTextureMemoryAtStart = 0;
    std::unique_ptr<EffectSystem> m_pEffectSystem;
    std::vector<std::unique_ptr<ConCommand>> m_OwnCommands;
    bool m_bInFrame = false;
    String m_sPendingRequest;
    int32_t m_iPendingLevelMode = 0;
    std::unique_ptr<StreamReader> m_pPendingLoad;
    int32_t m_iPendingDisplayWidth = DISPLAY_REQUEST_NONE;
    int32_t m_iPendingDisplayHeight = DISPLAY_REQUEST_NONE;
    int32_t m_iPendingAntialiasing = 0;
    bool m_bPendingVSync = false;
    bool m_bPendingTripleBuffering = false;
    bool m_bRestoreUiMode = false;
    bool m_bLoading = false;
    bool m_bCapsLock = false;
    bool m_bReopenMenu = false;
    FrameTimer m_frameTimer;
    GrowArray<LevelDescription> m_LevelDescriptions{12};
    std::unique_ptr<IVideoPlayer> m_pVideoPlayer;
    // The level's picture and progress bar while it loads.
    LoadingScreen m_LoadingScreen;
    String m_sVideoChain;
    bool m_bSkipKeyDown = false;
};

// The application, set by the program's entry.
extern App* g_opApp;
inline App* GetApp() { return g_opApp; }

// The main window's procedure.
intptr_t AppWindowProc(Os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The mean exponent of a gamma ramp (three channels of 256 entries): for
// each channel the mean of log(v / 65536) / log(i / 256) over its entries
// other than 0; 1.0 when a ramp has no usable entry.
float ComputeGammaExponent(const uint16_t* red, const uint16_t* green, const uint16_t* blue);
// The ramp value of entry i for the exponent: pow(i / 256, e) x 65536,
// clamped to 0..65535.
void FillGammaRamp(float exponent, uint16_t* ramp);

// Every resource pack builds its search table.
void BuildResourceSearchTables();

// ---- on the application singleton ---------------------------------------
bool ChangeDisplayMode(int32_t width, int32_t height, int32_t antialiasing, bool vsync, bool tripleBuffering);
bool SaveVideoSettings();

// Profiles and the level list (Profiles.cpp). Names of profiles come from
// the menus: a name that is empty, "." or "..", or holds a separator, is
// refused.
const char* GetCurrentProfile();
void GetProfileFolder(String* out);
bool CreateProfile(const char* name);
bool SetCurrentProfile(const char* name);
bool DeleteProfile(const char* name);
void ListProfiles(StringArray& out);
bool LoadProfileSettings();
bool LoadProfileLevels();
void SaveProfileLevels();
int32_t GetLevelCount();
const char* GetLevelName(int32_t index);
const char* GetLevelTitle(int32_t index);
bool IsLevelOpened(int32_t index);
bool IsDifficultySelectable(int32_t index);
void CompleteMission();
void SetDifficulty(int32_t difficulty);
int32_t GetDifficulty();
const char* GetLocalString(uint32_t code);

// Levels and save games (LevelLoad.cpp). Save names come from the console,
// scripts and menus: a name that would leave the profile's folder is
// refused.
constexpr const char* SAVE_EXTENSION = ".demossv";
const char* GetSaveExtension();
// The folder of the save games: the profile's, or the working folder
// without a profile; the file of a named save in it.
void GetSaveFolder(String* out);
bool GetSaveGamePath(const char* name, String* out);
void StartLevel(const char* name, int32_t difficulty, int32_t mode);
void StartLevelByIndex(int32_t index, int32_t difficulty);
void RestartLevel();
void SetTextureQuality(int32_t quality);
void ResetLevelConVars();
bool SaveGame(const char* name);
bool RequestLoadGame(const char* name);

}  // namespace Vask
