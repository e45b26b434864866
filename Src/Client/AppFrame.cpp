// The application's frame, its window, focus loss and return, the default
// input context, display-mode changes, videos and the desktop gamma.
#include "Client/App.h"

#include "Base/Log.h"
#include "Client/Console.h"
#include "Core/Clock.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/DebugOverlay.h"
#include "Core/FourCC.h"
#include "Core/UserFolders.h"
#include "Game/entity/HudLink.h"
#include "Game/level/LevelLink.h"
#include "Game/level/PlayerControlLink.h"
#include "GameUI/GameUILink.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VideoPlayer.h"
#include "Sound/SoundManager.h"
#include "UI/Server.h"
#include "WorldPhysics/WorldPhysics.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace Vask {

extern ConVar cl_pause;
extern ConVar d_wf;
extern ConVar d_fps;
extern ConVar d_ai;

namespace {

// Key codes of the default input context.
constexpr int16_t KEY_ESCAPE = 1;
constexpr int16_t KEY_GRAVE = 41;
constexpr int16_t KEY_S = 31;
constexpr int16_t KEY_L = 38;
constexpr int16_t KEY_LEFT_CTRL = 29;
constexpr int16_t KEY_RIGHT_CTRL = 157;
constexpr int16_t KEY_F1 = 59;
constexpr int16_t KEY_F5 = 63;
constexpr int16_t KEY_F8 = 66;
constexpr int16_t KEY_F11 = 87;
constexpr int16_t KEY_F12 = 88;
constexpr int KEY_SPACE = 57;
constexpr int32_t KEY_CAPS_LOCK = 58;

// Actions of the default input context.
enum DefaultAction : int16_t {
    ACTION_ESCAPE = 1,
    ACTION_SCREENSHOT = 2,
    ACTION_CONSOLE = 3,
    ACTION_STATISTICS = 4,
    ACTION_QUICK_SAVE = 7,
    ACTION_QUICK_LOAD = 8,
    ACTION_QUICK_SAVE_KEY = 9,
    ACTION_QUICK_LOAD_KEY = 10,
    ACTION_HELP = 11,
};

// One row of the table below, handed field by field to AddBinding. In the rows with a single key,
// key2 is 0.
struct DefaultBinding {
    int16_t action;
    int16_t key1;
    int16_t key2;
    int32_t flags;
};

// Ctrl+S and Ctrl+L take two rows each, one for the left and one for the right Ctrl, and both rows
// raise the same action. The F5 row has an action of its own although it also ends in QuickSave:
// OnEvent looks bindings up by action, so it can give that row another key while the Ctrl+S rows
// stay as they are.
const DefaultBinding DEFAULT_BINDINGS[] = {
    {ACTION_ESCAPE, KEY_ESCAPE, 0, BINDING_NOTIFY},
    {ACTION_SCREENSHOT, KEY_F11, 0, BINDING_NOTIFY},
    {ACTION_CONSOLE, KEY_GRAVE, 0, BINDING_NOTIFY},
    {ACTION_STATISTICS, KEY_F12, 0, BINDING_NOTIFY},
    {ACTION_QUICK_SAVE, KEY_S, KEY_LEFT_CTRL, BINDING_BOTH_KEYS | BINDING_SWALLOW_KEYS | BINDING_NOTIFY},
    {ACTION_QUICK_SAVE, KEY_S, KEY_RIGHT_CTRL, BINDING_BOTH_KEYS | BINDING_SWALLOW_KEYS | BINDING_NOTIFY},
    {ACTION_QUICK_LOAD, KEY_L, KEY_LEFT_CTRL, BINDING_BOTH_KEYS | BINDING_NOTIFY},
    {ACTION_QUICK_LOAD, KEY_L, KEY_RIGHT_CTRL, BINDING_BOTH_KEYS | BINDING_NOTIFY},
    {ACTION_QUICK_SAVE_KEY, KEY_F5, 0, BINDING_NOTIFY},
    {ACTION_QUICK_LOAD_KEY, KEY_F8, 0, BINDING_NOTIFY},
    {ACTION_HELP, KEY_F1, 0, BINDING_NOTIFY},
};

// The user pointer must be the App that CreateDefaultInputContext stored in the control, as the
// cast does not check it.
void DefaultInputHandler(InputControl*, InputBinding* binding, void* user)
{
    static_cast<App*>(user)->OnDefaultInput(binding);
}

}  // namespace

// The App comes from the window's user data and may be null here, so each branch that uses it
// tests it first. Activation and closing then still reach the root server without an App.
intptr_t AppWindowProc(Os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    App* app = static_cast<App*>(Os::GetWindowUserData(window));
    switch (message) {
    case Os::WM_ACTIVATEAPP:
        if (RootServer* root = GetRootServer()) {
            if (wParam) {
                // The Caps Lock state is read before the root server is told of the activation, so
                // that work done in SetActive cannot alter what is recorded. The deactivation
                // branch hands this recorded state back once SetActive(false) has returned.
                if (app)
                    app->SetCapsLockSeen(Os::IsCapsLockOn());
                root->SetActive(true);
            } else {
                root->SetActive(false);
                if (app)
                    g_PlayerControlLink->SetLockKeyState(app->IsCapsLockSeen(), KEY_CAPS_LOCK);
            }
        }
        return Os::DefWindowProc(window, message, wParam, lParam);
    case Os::WM_CHAR:
        // Typed characters of the interface (single-byte text).
        if (InputServer* input = GetInputServer(); input && wParam < 256)
            input->AddTypedChar(static_cast<int16_t>(wParam));
        return 0;
    // The message is answered here and not passed to DefWindowProc, whose default answer to
    // WM_CLOSE is to destroy the window. Whether the application ends is thus decided by
    // OnCloseRequest, or by Quit when there is no App.
    case Os::WM_CLOSE:
        if (app)
            app->OnCloseRequest();
        else if (RootServer* root = GetRootServer())
            root->Quit();
        return 0;
    case Os::WM_QUIT:
        return 0;
    default:
        return Os::DefWindowProc(window, message, wParam, lParam);
    }
}

// Runs one frame: input, clock, level or video, interface, present, then the requests that were
// put off. The float argument is ignored, as the step is measured from the game clock. While
// m_bInFrame is set, PlayVideo, ChangeDisplayMode and RestoreVSync only note down what they are
// asked for, because the scene is still being drawn with the present device and objects.
void App::Tick(float)
{
    m_bInFrame = true;
    if (m_pInputServer)
        m_pInputServer->Update(1.0f);

    // The game clock, and the interface's time step. The step is taken from
    // the clock's integer ticks: a difference of two float readings would
    // round to coarser steps the longer the game runs (1/512 s after five
    // hours).
    int64_t nowTicks = GetTimeTicks();
    float now = static_cast<float>(nowTicks) / 10000.0f;  // GetTime of this reading
    float dt = 0.0f;
    // The first frame has no earlier reading to subtract, so its step stays 0.
    if (m_bClockStarted)
        dt = static_cast<float>(nowTicks - m_iPreviousGameTicks) / 10000.0f;
    m_bClockStarted = true;
    float uiTimeStep = dt;
    // With cl_pause set, the clock creeps on by a fixed 0.002 s a frame whatever the real time.
    // The seconds and the ticks must move together: 20 ticks at 10000 a second are the same 0.002
    // s.
    if (cl_pause.GetBool()) {
        dt = 0.002f;
        now = m_fPreviousGameTime + 0.002f;
        nowTicks = m_iPreviousGameTicks + 20;
    }
    // Tested after cl_pause, so a real pause wins and game time stands still. The interface still
    // has to move, for instance in a menu, and so takes its step from m_frameTimer, which
    // SetPaused leaves running.
    if (m_bPaused) {
        dt = 0.0f;
        now = m_fPreviousGameTime;
        nowTicks = m_iPreviousGameTicks;
        uiTimeStep = m_frameTimer.Tick();
    }
    // Stores the adjusted values, not the raw reading, so the next frame measures from the time
    // the level was given.
    m_fPreviousGameTime = now;
    m_iPreviousGameTicks = nowTicks;

    if (m_pConsole)
        m_pConsole->Update();
    if (m_pVideoPlayer)
        m_pVideoPlayer->UpdateTexture();

    IDirect3DDevice9* device = m_pRenderServer->GetDevice();
    m_pRenderServer->BeginScene();
    const bool wireframe = d_wf.GetBool();
    // Wireframe covers the level or the video only. It is set back to solid before the interface
    // is drawn, which would otherwise appear as outlines too.
    if (wireframe)
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    if (m_pSoundManager)
        m_pSoundManager->Update(dt);
    // A level takes precedence: a video is drawn only when no level exists. With neither, the
    // targets are cleared to black so that the interface is not drawn over the last frame's
    // picture.
    if (m_pLevel) {
        m_pLevel->Update(now, dt);
        m_pLevel->Render(now, dt);
    } else if (m_pVideoPlayer) {
        DrawVideo(dt);
    } else {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 1);
    }
    if (wireframe)
        device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);

    // The interface; its end also hands out the input queues' entries.
    Gfx::MarkPass(device, "interface");
    BeginUIFrame(uiTimeStep);
    g_GameUILink->DrawHud(dt);
    if (m_bStatisticsShown)
        DrawStatistics();
    if (m_pConsole)
        m_pConsole->Draw();
    EndUIFrame();
    // Its own 2-D pass, over the interface.
    DrawAIDebugPage();

    m_pRenderServer->EndScene();
    m_pRenderServer->Present(nullptr);
    UpdateFps();
    // Must be cleared before RunPendingRequests. With the flag still set, PlayVideo and
    // ChangeDisplayMode would queue the request again instead of carrying it out.
    m_bInFrame = false;

    RunPendingRequests();
}

// Carries out what was asked for during the frame. The single request string has three readings: a
// leading '?' marks a video list, otherwise a waiting reader in m_pPendingLoad makes it a saved
// game, and failing both it names a level to be loaded with m_iPendingLevelMode. A display request
// has its own slot and runs last.
void App::RunPendingRequests()
{
    if (!m_sPendingRequest.IsEmpty()) {
        // The slot is copied and emptied first, so that a new request made by the call below is
        // kept and not wiped afterwards.
        const String request(m_sPendingRequest);
        m_sPendingRequest.Clear();
        if (request.c_str()[0] == '?') {
            // PlayVideo rewrites m_sVideoChain while it still reads its finish command, so it has
            // to be given a copy.
            const String chain(m_sVideoChain);
            PlayVideo(request.c_str() + 1, chain.c_str());
        } else if (m_pPendingLoad) {
            // The load takes the reader over, whatever its outcome.
            if (!LoadGame(request.c_str(), std::move(m_pPendingLoad)))
                LogMessage("WARNING: Failed to load game %s", request.c_str());
        } else {
            LoadLevel(request.c_str(), m_iPendingLevelMode);
        }
    }
    // The width doubles as the request's kind: DISPLAY_REQUEST_NONE means nothing waits,
    // DISPLAY_REQUEST_VSYNC means only the vertical sync is to be set again from the display
    // flags, and other values are a real width. The slot is freed before acting, as in the request
    // above.
    if (m_iPendingDisplayWidth != DISPLAY_REQUEST_NONE) {
        const int32_t width = m_iPendingDisplayWidth;
        m_iPendingDisplayWidth = DISPLAY_REQUEST_NONE;
        if (width == DISPLAY_REQUEST_VSYNC)
            m_pRenderServer->SetVSync((m_dwDisplayFlags & DISPLAY_VSYNC_OFF) == 0);
        else
            ChangeDisplayMode(width, m_iPendingDisplayHeight, m_iPendingAntialiasing, m_bPendingVSync,
                              m_bPendingTripleBuffering);
    }
}

void App::UpdateFps()
{
    uint32_t t = Os::GetMilliseconds();
    // Unsigned subtraction gives the right span even when the millisecond counter wraps round to 0
    // between the two readings.
    uint32_t span = t - m_dwFpsPeriodStart;
    if (span > 1000) {
        // Scaled by the real span, which is a little over a second: 60 frames in 1010 ms give 60 *
        // 1000 / 1010 = 59.4. The figure then stands until the next period ends.
        m_fFps = static_cast<float>(m_dwFpsFrameCount) * 1000.0f / static_cast<float>(span);
        m_dwFpsPeriodStart = t;
        m_dwFpsFrameCount = 0;
    }
    // Counted after the reset, so the frame that closes one period is the first of the next.
    ++m_dwFpsFrameCount;
}

void App::DrawAIDebugPage()
{
    // Cleared before the level is looked for, so no text of a level that has gone stays on the
    // page.
    m_AIDebugPage.Clear();
    if (!m_pLevel)
        return;
    const int32_t page = d_ai.GetInt();
    // Page 0 leaves out the AI text only; the world's debug lines below are added whatever the
    // page.
    if (page != 0)
        m_pLevel->DrawAIDebugPage(m_AIDebugPage, page);
    // The world's debug lines (its physics view) in the same block.
    if (const DebugOverlay* world = m_pLevel->GetWorldDebugText())
        for (const DebugLine& line : world->GetLines())
            m_AIDebugPage.AddText(line.group, line.text, line.colour);
    m_AIDebugPage.Draw();
}

void App::DrawStatistics()
{
    // Two switches must both be on: m_bStatisticsShown, tested by Tick and flipped by its key, and
    // d_fps here. The dark panel is drawn before the font test, so without a font it appears
    // empty.
    Server* ui = GetUIServer();
    if (!d_fps.GetBool() || !ui)
        return;
    ui->DrawTexturedRect({10.0f, 10.0f, 200.0f, 200.0f}, 0x80000000, nullptr);
    if (ui->GetFontCount() == 0)
        return;
    const FrameStats* stats = m_pRenderServer->GetFrameStats();
    // The sound manager's counts of its last cache pass: sounds playing and
    // sounds kept.
    int32_t soundPlaying = 0, soundKept = 0, soundEffects = 0;
    if (m_pSoundManager) {
        soundPlaying = m_pSoundManager->GetPlayingCount();
        soundKept = m_pSoundManager->GetKeptCount();
        soundEffects = m_pSoundManager->GetActiveEffectCount();
    }
    // Memory in use is the amount free at the start less the amount free now: 500000000 at the
    // start and 480000000 now show as 20000000 bytes.
    const int32_t memory =
        m_iTextureMemoryAtStart - static_cast<int32_t>(m_pRenderServer->GetDevice()->GetAvailableTextureMem());

    char lines[9][128];
    std::snprintf(lines[0], sizeof lines[0], "fps: %6.3f", m_fFps);
    std::snprintf(lines[1], sizeof lines[1], "Shaders: p(%d) v(%d)", stats->pixelShaders, stats->vertexShaders);
    std::snprintf(lines[2], sizeof lines[2], "Buffers: vb(%d), ib(%d)", stats->vertexBuffers, stats->indexBuffers);
    std::snprintf(lines[3], sizeof lines[3], "Textures: %d", stats->textures);
    std::snprintf(lines[4], sizeof lines[4], "VideoMemory: %d bytes", memory);
    std::snprintf(lines[5], sizeof lines[5], "UserInt: %d %d (%d) %d | Snd %d %d %d", g_aiDebugCounters[0],
                  g_aiDebugCounters[1], g_aiDebugCounters[2], g_aiDebugCounters[3], soundPlaying,
                  soundKept, soundEffects);
    std::snprintf(lines[6], sizeof lines[6], "Batches: %d | Physics b(%d),r(%d)", stats->batches, g_nPhysicsBodies,
                  g_nPhysicsRagdolls);
    std::snprintf(lines[7], sizeof lines[7], "Vertices: %d", stats->vertices);
    // The second number is faces per second: 50000 faces at 60 frames a second show as 3000000.
    std::snprintf(lines[8], sizeof lines[8], "Faces: %d  | %d", stats->faces,
                  static_cast<int32_t>(static_cast<float>(stats->faces) * m_fFps));
    // Rows are 20 units apart from 15 down to 175, which keeps the nine lines inside the panel's
    // lower edge at 200. The first line, the frame rate, is yellow and the others white.
    for (int i = 0; i < 9; ++i)
        ui->DrawText(0, 18.0f, 15.0f + 20.0f * static_cast<float>(i), i == 0 ? 0xFFFFFF00 : 0xFFFFFFFF, lines[i]);
}

void App::TakeScreenshot()
{
    const std::time_t clock = std::time(nullptr);
    std::tm local{};
    localtime_r(&clock, &local);
    char name[64];
    // tm_mon counts from 0 and tm_year from 1900, hence the additions. The time is only exact to
    // the second, so the counter keeps two shots taken within one second from sharing a name.
    std::snprintf(name, sizeof name, "vask_%02d_%02d_%02d_%02d-%02d-%02d_%03d.bmp", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, m_iScreenshotCounter);
    // Advances even when the save below fails, so a number is not used twice in a run.
    ++m_iScreenshotCounter;
    String path(m_sGameFolder);
    path += "/";
    path += name;
    if (m_pRenderServer && m_pRenderServer->SaveScreenshot(path.c_str()))
        LogMessage("Screen shot %s saved...", name);
}

void App::ShowHelp()
{
    if (m_bPaused || !m_pLevel || m_pLevel->IsCutSceneMode())
        return;
    g_HudLink->ShowHelp("game:UI\\Help\\index.txt");
}

// Stops sound streams, game time, the frame timer and a playing video when focus is lost.
// m_bDeactivated records that this was done, and OnActivate undoes it only when the flag is set.
void App::OnDeactivate()
{
    if (SoundServer* server = m_pSoundManager ? m_pSoundManager->GetServer() : nullptr; server && !m_bPaused)
        server->PauseStreams();
    // SetPaused may have stopped the time already, and it is not stopped a second time. OnActivate
    // matches this by leaving the time stopped while m_bPaused holds.
    if (!IsTimePaused())
        PauseTime();
    m_frameTimer.Pause();
    m_bDeactivated = true;
    if (m_pVideoPlayer)
        m_pVideoPlayer->Pause();
}

void App::OnActivate()
{
    if (!m_bDeactivated)
        return;
    if (m_pSoundManager) {
        if (SoundServer* server = m_pSoundManager->GetServer(); server && !m_bPaused)
            server->ResumeStreams();
        // Sounds whose play position follows a callback jump to where it
        // says they are now.
        m_pSoundManager->ResyncPlayPositions();
    }
    // Resumed even when the game is paused, since the interface of a paused game runs on this
    // timer.
    m_frameTimer.Resume();
    if (!m_bPaused) {
        ResumeTime();
        // The clock is read anew so that the next Tick measures its step from this moment and not
        // from the last frame before focus was lost.
        m_iPreviousGameTicks = GetTimeTicks();
        m_fPreviousGameTime = static_cast<float>(m_iPreviousGameTicks) / 10000.0f;
    }
    // A key held down when focus was lost may have been released in another window; without this
    // it would still count as pressed.
    if (m_pInputServer)
        m_pInputServer->ClearKeyStates();
    if (m_pLevel && m_pLevel->HasPlayer()) {
        // The lock keys may have changed while the window was away, and AppWindowProc itself sets
        // Caps Lock on deactivation. The key bound to RUNS is therefore set to agree with the
        // player's state flag again.
        const bool running = (m_pLevel->GetPlayerStateFlags() & 0x2) != 0;
        g_PlayerControlLink->SetLockKeyState(running, m_Options.GetActionKey(MakeFourCC("RUNS")));
    }
    m_bDeactivated = false;
    if (m_pVideoPlayer)
        m_pVideoPlayer->Play();
}

// Can be called again while already paused: the level's blur and pause are applied each time, but
// sound, music and time are stopped only on the first call. A later call can still change
// m_bPausedByMenu. Without a level nothing happens.
void App::SetPaused(bool pause, bool pausedByMenu, bool withSound, int32_t reason)
{
    if (!m_pLevel)
        return;
    if (pause) {
        m_pLevel->SetScreenBlur(1.0f, 0);
        m_pLevel->SetPaused(true);
        if (!m_bPaused) {
            m_bPaused = true;
            if (withSound && m_pSoundManager)
                m_pSoundManager->PauseAll();
            m_pLevel->PauseMusic(true, reason != 0);
            // The result is dropped on purpose. This call uses up the time since the timer was
            // last read, so the first paused frame's interface step does not contain the play time
            // before the pause.
            m_frameTimer.Tick();
            PauseTime();
        }
        m_bPausedByMenu = pausedByMenu;
        return;
    }
    m_pLevel->ClearPaused();
    m_pLevel->SetScreenBlur(0.0f, 0);
    if (m_bPaused) {
        m_bPaused = false;
        // During a load, sound and music stay silent although the pause ends; game time resumes
        // either way.
        if (!m_bLoading) {
            if (m_pSoundManager)
                m_pSoundManager->ResumeAll();
            m_pLevel->PauseMusic(false, reason != 0);
        }
        ResumeTime();
        // As in OnActivate, the next step is measured from here, so the length of the pause does
        // not reach the level as one large dt.
        m_iPreviousGameTicks = GetTimeTicks();
        m_fPreviousGameTime = static_cast<float>(m_iPreviousGameTicks) / 10000.0f;
    }
    m_bPausedByMenu = false;
}

void App::OnEvent(uint32_t key, intptr_t, intptr_t)
{
    // Answers only to a change of the key settings; other events are ignored.
    if (key != CONFIG_KEYS_CHANGED || !m_pInputServer)
        return;
    BindPlayerKeys();
    InputControl* control = m_pInputServer->FindControl("default");
    if (!control)
        return;
    // FindBinding gives a negative index when the action is not bound, so the index is tested
    // before use.
    const int save = control->FindBinding(ACTION_QUICK_SAVE_KEY);
    if (save >= 0)
        control->bindings[save].key1 = static_cast<int16_t>(m_Options.GetActionKey(MakeFourCC("SAVE")));
    const int load = control->FindBinding(ACTION_QUICK_LOAD_KEY);
    if (load >= 0)
        control->bindings[load].key2 = static_cast<int16_t>(m_Options.GetActionKey(MakeFourCC("LOAD")));
}

// Needs m_pInputServer to exist already. A control named "default" is reused if there is one, and
// its callback and user pointer are set together because DefaultInputHandler casts the one it
// receives to App.
void App::CreateDefaultInputContext()
{
    m_pInputServer->sensitivity = 2.5f;
    InputControl* control = m_pInputServer->FindControl("default");
    if (!control)
        control = m_pInputServer->CreateControl("default", -1);
    control->callback = DefaultInputHandler;
    control->user = this;
    for (const DefaultBinding& binding : DEFAULT_BINDINGS)
        control->AddBinding(binding.action, binding.key1, binding.key2, binding.flags, 0);
}

void App::OnCloseRequest()
{
    // A mission in play is not thrown away by a click on the window's
    // corner: the game menu opens (its QUIT asks), or, where it cannot open
    // now (a cut-scene, the help, the loading), the close is ignored.
    if (m_pLevel && m_pLevel->HasPlayer()) {
        if (!m_bLoading && !m_pLevel->IsCutSceneMode() && !g_GameUILink->IsUiMode()) {
            // Keys and characters still waiting in the queues are thrown away before the menu
            // opens, so that it does not act on input typed for the game. Escape does the same
            // below.
            m_pInputServer->pressedKeys.Take();
            m_pInputServer->typedChars.Take();
            g_GameUILink->OpenGameMenu(1);
        }
        return;
    }
    // The menus, the intro, no level: whatever was saved stays saved.
    if (RootServer* root = GetRootServer())
        root->Quit();
}

void App::OnDefaultInput(InputBinding* binding)
{
    // Only a binding whose state is 1 is acted on, and none is while a level is loading.
    if (m_bLoading || binding->state != 1)
        return;
    switch (binding->action) {
    // The order of the tests decides what Escape means: an open interface screen is left to deal
    // with the key itself, then come the cut-scene, the video, the level and, with none of these,
    // quitting.
    case ACTION_ESCAPE:
        if (g_GameUILink->IsUiMode())
            return;
        if (m_pLevel && m_pLevel->IsCutSceneMode()) {
            // In a cut-scene without a controller the key does nothing, and it does not fall
            // through to the game menu either.
            if (m_pLevel->IsCutSceneController())
                m_pLevel->FinishCutScene();
        } else if (m_pVideoPlayer) {
            // A null list ends only the video now playing. With "a,b" under way, Escape during a
            // goes on to b and the finish command still waits.
            PlayVideo(nullptr, nullptr);
        } else if (m_pLevel) {
            // A registered handler replaces the game menu for this key.
            if (g_PlayerControlLink->HasEscapeHandler()) {
                g_PlayerControlLink->CallEscapeHandler();
            } else {
                m_pInputServer->pressedKeys.Take();
                m_pInputServer->typedChars.Take();
                g_GameUILink->OpenGameMenu(1);
            }
        } else if (RootServer* root = GetRootServer()) {
            root->Quit();
        }
        break;
    case ACTION_SCREENSHOT:
        TakeScreenshot();
        break;
    case ACTION_CONSOLE:
        if (m_bConsoleEnabled && m_pConsole)
            m_pConsole->Toggle();
        break;
    case ACTION_STATISTICS:
        if (m_bConsoleEnabled)
            m_bStatisticsShown = !m_bStatisticsShown;
        break;
    case ACTION_QUICK_SAVE:
    case ACTION_QUICK_SAVE_KEY:
        QuickSave();
        break;
    case ACTION_QUICK_LOAD:
    case ACTION_QUICK_LOAD_KEY:
        QuickLoad();
        break;
    case ACTION_HELP:
        ShowHelp();
        break;
    default:
        break;
    }
}

void App::HideConsole()
{
    if (m_pConsole && m_pConsole->IsVisible())
        m_pConsole->Hide();
}

// Resizes the window, then the render device, and records and saves the new settings only when
// both succeed. Inside a frame it just stores the request and returns true, which then means
// accepted and not yet done; RunPendingRequests calls it again at the frame's end.
bool App::ChangeDisplayMode(int32_t width, int32_t height, int32_t antialiasing, bool vsync, bool tripleBuffering)
{
    if (!m_pWindow)
        return false;
    if (m_bInFrame) {
        m_iPendingDisplayWidth = width;
        m_iPendingDisplayHeight = height;
        m_iPendingAntialiasing = antialiasing;
        m_bPendingVSync = vsync;
        m_bPendingTripleBuffering = tripleBuffering;
        return true;
    }
    const int32_t oldWidth = m_iDisplayWidth;
    const int32_t oldHeight = m_iDisplayHeight;
    const bool windowed = (m_pRenderServer->GetDisplayFlags() & DISPLAY_WINDOWED) != 0;
    const int position = windowed ? Os::WINDOWPOS_CENTERED : Os::WINDOWPOS_DEFAULT;
    m_iDisplayWidth = width;
    m_iDisplayHeight = height;
    if (!Os::SetWindowPos(m_pWindow, position, position, width, height)) {
        m_iDisplayWidth = oldWidth;
        m_iDisplayHeight = oldHeight;
        return false;
    }

    // Works on a copy, so a failed change leaves m_dwDisplayFlags describing the mode still in
    // use.
    uint32_t flags = m_dwDisplayFlags;
    if (vsync)
        flags &= ~DISPLAY_VSYNC_OFF;
    else
        flags |= DISPLAY_VSYNC_OFF;
    if (tripleBuffering)
        flags |= DISPLAY_TRIPLE_BUFFER;
    else
        flags &= ~DISPLAY_TRIPLE_BUFFER;
    // The old level has to go before a new one is set, or two could be on at once. A value other
    // than 2, 4 or 6 sets none of the three.
    flags &= ~(DISPLAY_MULTISAMPLE_2 | DISPLAY_MULTISAMPLE_4 | DISPLAY_MULTISAMPLE_6);
    if (antialiasing == 2)
        flags |= DISPLAY_MULTISAMPLE_2;
    else if (antialiasing == 4)
        flags |= DISPLAY_MULTISAMPLE_4;
    else if (antialiasing == 6)
        flags |= DISPLAY_MULTISAMPLE_6 | DISPLAY_MULTISAMPLE_QUALITY;

    if (!m_pRenderServer->ChangeResolution(width, height, flags)) {
        m_iDisplayWidth = oldWidth;
        m_iDisplayHeight = oldHeight;
        LogMessage("WARNING: Failed to change resolution <%d,%d>", width, height);
        return false;
    }
    m_dwDisplayFlags = flags;
    // Records what the render server reports, which need not be the level that was asked for.
    m_iAntialiasing = m_pRenderServer->GetMultiSampleType();
    // The console covers the top 40 percent of the new size: at 1024 by 768 its rectangle ends at
    // 1014 and 307.
    if (m_pConsole)
        m_pConsole->SetRect(10, 10, width - 10, static_cast<int32_t>(static_cast<float>(height) * 0.4f));
    if (m_pInputServer) {
        int screenWidth = 0, screenHeight = 0;
        Os::GetScreenSize(m_pWindow, &screenWidth, &screenHeight);
        m_pInputServer->clipRect = {0, 0, screenWidth, screenHeight};
    }
    SaveVideoSettings();
    return true;
}

bool ChangeDisplayMode(int32_t width, int32_t height, int32_t antialiasing, bool vsync, bool tripleBuffering)
{
    return g_opApp && g_opApp->ChangeDisplayMode(width, height, antialiasing, vsync, tripleBuffering);
}

// Undoes the vertical sync that PlayVideo forces on for a video, going back to the setting in the
// display flags. During a frame it waits in the display request slot.
void App::RestoreVSync()
{
    if (m_bInFrame)
        m_iPendingDisplayWidth = DISPLAY_REQUEST_VSYNC;
    else if (m_pRenderServer)
        m_pRenderServer->SetVSync((m_dwDisplayFlags & DISPLAY_VSYNC_OFF) == 0);
}

void App::RunFinishCommand(const char* line)
{
    if (!line || !*line)
        return;
    if (m_pConsole)
        m_pConsole->Execute(line);
    else
        ExecuteCommand(line, nullptr);
}

// Plays a comma-separated list of videos and then runs the finish command; a null list means the
// current video is over. m_sVideoChain holds what follows the current one: for "a,b,c" with
// command "cmd" it is "&b,c&cmd" during a, "&c&cmd" during b and plain "cmd" during c. The finish
// command must not point into m_sVideoChain, which is overwritten here.
void App::PlayVideo(const char* videoList, const char* finishCommand)
{
    m_bSkipKeyDown = false;
    if (m_pVideoPlayer) {
        m_pVideoPlayer->Stop();
        m_pVideoPlayer.reset();
    }

    if (!videoList) {
        // A video ended or was skipped: the chain goes on.
        const String chain(m_sVideoChain);
        m_sVideoChain.Clear();
        if (chain.c_str()[0] == '&') {
            // "&" the videos still to play "&" the finish command.
            const char* rest = chain.c_str() + 1;
            // The first '&' splits the chain: "b,c&cmd" gives the list "b,c" and the command
            // "cmd". Both are read from the local copy, since the nested call writes m_sVideoChain
            // afresh.
            const char* separator = std::strchr(rest, '&');
            if (!separator) {
                PlayVideo(rest, nullptr);
                return;
            }
            const std::string next(rest, static_cast<size_t>(separator - rest));
            PlayVideo(next.c_str(), separator + 1);
            return;
        }
        RestoreVSync();
        RunFinishCommand(chain.c_str());
        return;
    }

    if (m_bInFrame) {
        // One request slot: a video replaces a waiting level or save game.
        DropPendingLoad();
        // The '?' tells RunPendingRequests that this is a video list and not a level or a saved
        // game.
        m_sPendingRequest = "?";
        m_sPendingRequest += videoList;
        m_sVideoChain = finishCommand ? finishCommand : "";
        return;
    }

    // "first,rest": the first video now, the others after it.
    String file(videoList);
    String rest;
    if (const char* comma = std::strchr(videoList, ',')) {
        file = std::string(videoList, static_cast<size_t>(comma - videoList)).c_str();
        rest = comma + 1;
    }
    String resolved;
    ResolvePathString(file.c_str(), &resolved);
    m_pVideoPlayer.reset(CreateVideoPlayer());
    if (m_pVideoPlayer && m_pVideoPlayer->Open(resolved.c_str(), m_iSoundQuality != -1)) {
        if (!rest.IsEmpty()) {
            m_sVideoChain = "&";
            m_sVideoChain += rest;
            m_sVideoChain += "&";
            m_sVideoChain += finishCommand ? finishCommand : "";
        } else {
            m_sVideoChain = finishCommand ? finishCommand : "";
        }
        // Vertical sync is turned on for the video only if the settings have it off. The display
        // flags are left alone, so RestoreVSync can find the player's choice in them.
        if ((m_dwDisplayFlags & DISPLAY_VSYNC_OFF) && m_pRenderServer)
            m_pRenderServer->SetVSync(true);
        m_pVideoPlayer->Play();
        g_GameUILink->EnableHud(false);
        return;
    }

    LogMessage("WARNING: Failed to play avi file <%s>", resolved.c_str());
    m_pVideoPlayer.reset();
    m_sVideoChain.Clear();
    // A file that will not open does not break the list: the remaining names are tried, one fewer
    // on each nested call, and the finish command runs even if none could be played.
    const String finish(finishCommand ? finishCommand : "");
    if (!rest.IsEmpty()) {
        PlayVideo(rest.c_str(), finish.c_str());
        return;
    }
    RestoreVSync();
    RunFinishCommand(finish.c_str());
}

void App::DrawVideo(float)
{
    IDirect3DDevice9* device = m_pRenderServer->GetDevice();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 1);
    bool ended = m_pVideoPlayer->IsFinished();
    Server* ui = GetUIServer();
    if (!ended && ui) {
        // The cursor is hidden while the video is drawn and put back afterwards.
        const int32_t cursor = ui->GetCursor();
        ui->SetCursor(-1);
        ui->BeginDraw();
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        // Through the render server, whose record of the bound texture the
        // interface's batches rely on.
        m_pRenderServer->SetTexture(0, nullptr);
        const float screenWidth = static_cast<float>(m_pRenderServer->GetWidth());
        const float screenHeight = static_cast<float>(m_pRenderServer->GetHeight());
        const float videoWidth = static_cast<float>(m_pVideoPlayer->GetWidth());
        const float videoHeight = static_cast<float>(m_pVideoPlayer->GetHeight());
        // No texture before the first frame has come.
        Texture* texture = m_pVideoPlayer->GetTexture();
        // Guards the divisions below, which need sizes above zero.
        if (videoWidth > 0.0f && videoHeight > 0.0f && texture && texture->GetWidth() > 0 &&
            texture->GetHeight() > 0) {
            // The largest rectangle of the video's aspect that fits, centred.
            float width = screenWidth;
            // Fits the width first. A 640 by 360 video on a 1024 by 768 screen becomes 1024 by 576
            // with 96 units above and below. A 640 by 480 video at 1920 by 1080 would be 1440
            // high, so the height is held at 1080, the width becomes 1440 and 240 remain at each
            // side.
            float height = screenWidth * videoHeight / videoWidth;
            if (height > screenHeight) {
                height = screenHeight;
                width = screenHeight * videoWidth / videoHeight;
            }
            const float left = (screenWidth - width) * 0.5f;
            const float top = (screenHeight - height) * 0.5f;
            // The texture can be larger than the picture in it: 640 by 480 inside 1024 by 512 uses
            // only 0.625 of the width and 0.9375 of the height.
            const UIRect uv = {0.0f, 0.0f, videoWidth / static_cast<float>(texture->GetWidth()),
                               videoHeight / static_cast<float>(texture->GetHeight())};
            ui->DrawTexturedRectUV({left, top, left + width, top + height}, uv, 0xFFFFFFFF, texture);
        }
        ui->EndDraw();
        ui->SetCursor(cursor);
        const bool spaceDown = m_pInputServer && m_pInputServer->IsKeyDown(KEY_SPACE);
        // Space skips on release, not on press: one frame notes the key as down and a later one
        // ends the video when it is up. Holding the key therefore does not run through several
        // videos.
        if (spaceDown)
            m_bSkipKeyDown = true;
        else if (m_bSkipKeyDown)
            ended = true;
    }
    // Left until last because PlayVideo destroys the player, and with it what was fetched from it
    // above.
    if (ended)
        PlayVideo(nullptr, nullptr);
}

void App::SaveDesktopGamma(Os::Window* window)
{
    uint16_t red[256], green[256], blue[256];
    if (Os::GetGammaRamp(window, red, green, blue))
        m_DesktopRamp.Keep(red, green, blue);
    else
        m_DesktopRamp = DesktopGammaRamp();
    m_fDesktopGamma = m_DesktopRamp.exponent;
}

void App::RestoreDesktopGamma(Os::Window* window)
{
    uint16_t red[256], green[256], blue[256];
    m_DesktopRamp.GetRampToRestore(red, green, blue);
    Os::SetGammaRamp(window, red, green, blue);
    m_fDesktopGamma = 1.0f;
}

// Keeps the exact tables as well as the one exponent that approximates them. Each pointer must
// give as many entries as the member arrays hold.
void DesktopGammaRamp::Keep(const uint16_t* r, const uint16_t* g, const uint16_t* b)
{
    std::memcpy(red, r, sizeof red);
    std::memcpy(green, g, sizeof green);
    std::memcpy(blue, b, sizeof blue);
    kept = true;
    exponent = ComputeGammaExponent(r, g, b);
}

void DesktopGammaRamp::GetRampToRestore(uint16_t* r, uint16_t* g, uint16_t* b) const
{
    // The kept tables are preferred because the exponent is only an average and would lose
    // differences between the channels. Without them a single curve is computed and used for the
    // three colours.
    if (kept) {
        std::memcpy(r, red, sizeof red);
        std::memcpy(g, green, sizeof green);
        std::memcpy(b, blue, sizeof blue);
        return;
    }
    FillGammaRamp(exponent, r);
    std::memcpy(g, r, 256 * sizeof(uint16_t));
    std::memcpy(b, r, 256 * sizeof(uint16_t));
}

// The inverse of FillGammaRamp. An entry there is (i / 256)^e * 65536, so dividing the two
// logarithms gives e back: entry 64 holding 32768 gives log(0.5) / log(0.25) = 0.5. The result
// averages the entries of a channel and then the three channels.
float ComputeGammaExponent(const uint16_t* red, const uint16_t* green, const uint16_t* blue)
{
    const uint16_t* channels[3] = {red, green, blue};
    double total = 0.0;
    for (const uint16_t* channel : channels) {
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < 256; ++i) {
            // A zero entry has no finite logarithm and is left out. A channel of nothing but zeros
            // counts as exponent 1.0, which also avoids dividing by a count of 0.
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
        // With exponent 1, entry 128 becomes 32768; with exponent 2 it becomes 16384.
        double value = std::pow(i / 256.0, static_cast<double>(exponent)) * 65536.0;
        // Written as a negated test so that a NaN, which fails the comparison, also becomes 0.
        if (!(value > 0.0))
            value = 0.0;
        // An exponent of 0 gives 65536 throughout, one more than 16 bits hold, and converting a
        // value out of range is undefined in C++.
        if (value > 65535.0)
            value = 65535.0;
        ramp[i] = static_cast<uint16_t>(value);
    }
}

}  // namespace Vask
