#pragma once
// The game as a player meets it: the real application with the game's own
// links, started in the build's folder on the demo data it lays out, with a
// scratch home for the game folder. Keys, typed text and the mouse reach it
// as SDL events through the platform layer's input path, frames run as the
// root server runs them (a frame, then the window messages), and the frame
// last presented is read back from the device.
//
// With VASK_GAME_GRABS=<folder> set, Grab saves the picture last presented
// there.
//
// With VASK_PLAYED_WINDOW set, the game draws into a real window on the
// display that DISPLAY names (a measure of the frame rate a player sees:
// scripts/window-frame-rate.sh), else through SDL's offscreen driver.
//
// On a fixed clock (UseFixedClock before Start) the platform's clock moves
// by exactly one frame step a frame and frames follow one another at once:
// the game sees the same times whatever the machine's speed, so a run of
// input plays the same way each time.
#include "AI/framework/AIManager.h"
#include "Client/App.h"
#include "Client/Console.h"
#include "Client/GameLinks.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/SettingsFile.h"
#include "Core/UserFolders.h"
#include "Platform/Os/Process.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "RenderSystem/RenderServer.h"
#include "UI/ReportList.h"
#include "UI/Server.h"
#include "UI/Window.h"
#include "ScratchHome.h"
#include "../../../Tools/Common/DemoDevice.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace PlayedGameTest {

constexpr int SCREEN_W = 640;
constexpr int SCREEN_H = 480;
// The time between frames: 25 frames a second.
constexpr int FRAME_MILLISECONDS = 40;

inline int32_t Code(const char* text)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(text[3])));
}

class PlayedGame {
public:
    // A scratch home whose game folder holds a windowed 640 x 480 display
    // (or the size given) without multisampling (which the software
    // rasteriser pays for in every pixel of every frame) or with the samples
    // given (the settings file's own default is four), and a silent sound
    // device as CTest's own runs have it.
    explicit PlayedGame(int width = SCREEN_W, int height = SCREEN_H, int antialiasing = 0)
    {
        root = std::filesystem::temp_directory_path() / ("vask-played-" + std::to_string(getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(GameFolder());
        m_Environment.Keep("HOME", (root / "home").c_str());
        m_Environment.Keep("XDG_DOCUMENTS_DIR", nullptr);
        if (!std::getenv("VASK_PLAYED_WINDOW"))
            m_Environment.Keep("SDL_VIDEODRIVER", "offscreen");
        m_Environment.Keep("SDL_AUDIODRIVER", "dummy");
        m_Environment.Keep("ALSOFT_DRIVERS", "null");
        char folder[4096];
        if (getcwd(folder, sizeof(folder)))
            m_sWorkingDirectory = folder;
        const Vask::SettingsValue display[] = {
            Vask::SettingsValue::Int(Vask::SETTINGS_VIDEO, Vask::SETTINGS_MODE_WIDTH, width),
            Vask::SettingsValue::Int(Vask::SETTINGS_VIDEO, Vask::SETTINGS_MODE_HEIGHT, height),
            Vask::SettingsValue::Bool(Vask::SETTINGS_VIDEO, Vask::SETTINGS_MODE_WINDOWED, true),
            Vask::SettingsValue::Int(Vask::SETTINGS_VIDEO, Vask::SETTINGS_ANTIALIASING, antialiasing),
        };
        Vask::UpdateSettingsFile(SettingsFile().c_str(), display, 4, display, 4, true);
    }
    ~PlayedGame()
    {
        Stop();
        if (m_bFixedClock)
            Vask::Os::ClearTestClock();
        Vask::GetStaticFileLog().Open(nullptr, false);
        if (!m_sWorkingDirectory.empty())
            std::filesystem::current_path(m_sWorkingDirectory);
        Vask::Os::SetCommandLine(0, nullptr);
        m_Environment.Restore();
        std::filesystem::remove_all(root);
    }

    // The clock the game reads from now on: the platform's clock at a fixed
    // place, moved one frame step a frame.
    void UseFixedClock()
    {
        m_bFixedClock = true;
        Vask::Os::SetTestClock(1000000000);
    }
    bool HasFixedClock() const { return m_bFixedClock; }
    // A game started on the fixed clock, for the cases of a suite to share.
    static PlayedGame* StartOnFixedClock()
    {
        auto* game = new PlayedGame();
        game->UseFixedClock();
        game->Start();
        return game;
    }

    // The program in the build's folder (or another laid out as it is), as
    // a player starts it, with its console and its log file.
    void Start(const std::string& folder = VASK_TEST_BIN_DIR)
    {
        m_sProgram = folder + "/KorvexAddon";
        const char* argv[] = {m_sProgram.c_str(), "-windowed", "-console", "-log"};
        Vask::Os::SetCommandLine(4, argv);
        Vask::InstallGameLinks();
        app = new Vask::App();
        Vask::g_opApp = app;
        app->Init();
        if (std::getenv("VASK_PLAYED_WINDOW"))
            TakeInputFocus();
        m_LastFrame = std::chrono::steady_clock::now();
    }

    // In a real window the keyboard and the mouse reach the game only while
    // its window has the input focus; on an X server without a window manager
    // a new window may come up without it. The window is given the focus, as
    // a player's click would, and its messages wait for the game's first
    // frame (at most 5 s of the wall clock).
    void TakeInputFocus()
    {
        SDL_Window* window = Vask::Os::GetSdlWindow(app->GetWindow());
        if (!window)
            return;
        SDL_RaiseWindow(window);
        SDL_SetWindowInputFocus(window);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) && std::chrono::steady_clock::now() < end) {
            SDL_PumpEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void Stop()
    {
        if (!app)
            return;
        app->Shutdown();
        delete app;
        app = nullptr;
        Vask::g_opApp = nullptr;
        Vask::RemoveGameLinks();
        // The AI's test modes ("Cheat") are the process's: the next game
        // starts, as a new program does, without them.
        Vask::AIManager::SetDebugFlag(Vask::AIManager::GetDebugFlags(), false);
    }

    // One frame as the root server runs it: the frame, then the window
    // messages. Frames are at least 40 ms apart, so that the game's clock
    // moves as a player's does without drawing more frames than needed.
    void Frame()
    {
        if (m_bFixedClock) {
            Vask::Os::AdvanceTestClock(int64_t{FRAME_MILLISECONDS} * 1000000);
        } else {
            const auto due = m_LastFrame + std::chrono::milliseconds(FRAME_MILLISECONDS);
            std::this_thread::sleep_until(due);
            m_LastFrame = std::chrono::steady_clock::now();
        }
        ++m_iFrames;
        if (beforeFrame)
            beforeFrame();
        app->Tick(0.0f);
        Vask::Os::Message message;
        while (Vask::Os::PeekMessage(&message))
            Vask::Os::DispatchMessage(message);
        if (afterFrame)
            afterFrame();
    }
    // Called around every frame (a benchmark's measurements).
    std::function<void()> beforeFrame;
    std::function<void()> afterFrame;

    // Frames until the condition holds, for at most the seconds given (of
    // the fixed clock when there is one); false when it never did.
    bool FramesUntil(const std::function<bool()>& condition, float seconds)
    {
        if (m_bFixedClock) {
            const int64_t frames = static_cast<int64_t>(seconds * 1000.0f / FRAME_MILLISECONDS + 0.5f);
            for (int64_t i = 0; !condition(); ++i) {
                if (i >= frames)
                    return false;
                Frame();
            }
            return true;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Frame();
        }
        return true;
    }
    int64_t FrameCount() const { return m_iFrames; }
    void FramesFor(float seconds)
    {
        FramesUntil([] { return false; }, seconds);
    }

    // ---- input, as SDL events ------------------------------------------
    uint32_t WindowId() const { return SDL_GetWindowID(Vask::Os::GetSdlWindow(app->GetWindow())); }

    // A key pressed in one frame and let go in the next.
    void PressKey(SDL_Scancode scancode, SDL_Keycode key = SDLK_UNKNOWN)
    {
        SendKey(SDL_KEYDOWN, scancode, key);
        Frame();
        SendKey(SDL_KEYUP, scancode, key);
        Frame();
    }
    // A key held down from now, and let go.
    void HoldKey(SDL_Scancode scancode, SDL_Keycode key) { SendKey(SDL_KEYDOWN, scancode, key); }
    void ReleaseKey(SDL_Scancode scancode, SDL_Keycode key) { SendKey(SDL_KEYUP, scancode, key); }
    // Text typed a character a frame, as a player types.
    void Type(const char* text)
    {
        for (const char* c = text; *c; ++c) {
            SDL_Event event{};
            event.type = SDL_TEXTINPUT;
            event.text.windowID = WindowId();
            event.text.text[0] = *c;
            SDL_PushEvent(&event);
            Frame();
        }
    }
    // A line typed into the console, opened and closed by its key.
    void ConsoleCommand(const char* line)
    {
        PressKey(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
        EXPECT_TRUE(app->GetConsole() && app->GetConsole()->IsVisible()) << "the console opens";
        Type(line);
        PressKey(SDL_SCANCODE_RETURN, SDLK_RETURN);
        PressKey(SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE);
    }
    // The pointer moved to a point of the window.
    void MoveMouse(int x, int y) { MoveMouse(x, y, x - m_iMouseX, y - m_iMouseY); }
    // The pointer moved to a point of the window by a motion of its own (a
    // turn in play, which reads the motion, the same on any screen).
    void MoveMouse(int x, int y, int xrel, int yrel)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = WindowId();
        event.motion.x = x;
        event.motion.y = y;
        event.motion.xrel = xrel != 0 ? xrel : 1;
        event.motion.yrel = yrel;
        m_iMouseX = x;
        m_iMouseY = y;
        SDL_PushEvent(&event);
        Frame();
    }
    // The wheel turned by the notches (forward above 0) in one frame.
    void TurnWheel(int notches)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = WindowId();
        event.wheel.y = notches;
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        SDL_PushEvent(&event);
        Frame();
        Frame();
    }
    // The left button pressed in one frame and let go in the next, where the
    // pointer is.
    void ClickMouse()
    {
        SendButton(SDL_MOUSEBUTTONDOWN);
        Frame();
        SendButton(SDL_MOUSEBUTTONUP);
        Frame();
    }
    // The left button pressed at one point, the pointer moved to another in
    // a few steps and the button let go there. The pointer rests at the
    // start a moment first, as a player's does: a press within 0.4 s of the
    // one before is a double click, which does its own thing (a weapon slot
    // of the inventory swaps its weapon at once).
    void Drag(int fromX, int fromY, int toX, int toY)
    {
        MoveMouse(fromX, fromY);
        FramesFor(0.45f);
        SendButton(SDL_MOUSEBUTTONDOWN);
        Frame();
        MoveMouse(fromX + 5, fromY);
        for (int step = 1; step <= 4; ++step)
            MoveMouse(fromX + (toX - fromX) * step / 4, fromY + (toY - fromY) * step / 4);
        SendButton(SDL_MOUSEBUTTONUP);
        Frame();
        Frame();
    }
    // The pointer over the middle of the window's control, and a click there.
    void Click(Vask::Window* control)
    {
        ASSERT_NE(control, nullptr);
        MoveMouse(control->GetAbsX() + control->GetWidth() / 2, control->GetAbsY() + control->GetHeight() / 2);
        ClickMouse();
    }

    // ---- what is shown -------------------------------------------------
    static Vask::Window* FindWindow(const char* code)
    {
        Vask::Server* ui = Vask::GetUIServer();
        return ui ? ui->FindWindow(Code(code)) : nullptr;
    }
    static Vask::Window* Child(const char* window, const char* control)
    {
        Vask::Window* w = FindWindow(window);
        return w ? w->FindChild(Code(control)) : nullptr;
    }
    bool WaitForWindow(const char* code, float seconds = 5.0f)
    {
        return FramesUntil([code] { return FindWindow(code) != nullptr; }, seconds);
    }
    bool WaitUntilGone(const char* code, float seconds = 5.0f)
    {
        return FramesUntil([code] { return FindWindow(code) == nullptr; }, seconds);
    }
    // A window open and past its fade-in, which takes no clicks.
    bool WindowReady(const char* code)
    {
        if (!WaitForWindow(code))
            return false;
        FramesFor(0.5f);
        return true;
    }
    // From the open "new game" window: the first mission at normal
    // difficulty, through its briefing and equipment screens, until the demo
    // level runs.
    bool NewGameOfTheDemo()
    {
        auto* missions = static_cast<Vask::ReportList*>(Child("NEWG", "RPLS"));
        if (!missions)
            return false;
        MoveMouse(missions->GetAbsX() + 8, missions->GetAbsY() + missions->rowHeight / 2);
        ClickMouse();
        Click(Child("NEWG", "STRT"));
        Click(Child("NEWG", "NORM"));
        if (!WindowReady("TBRF"))
            return false;
        Click(Child("TBRF", "CBUT"));
        if (!WindowReady("EQP2"))
            return false;
        Click(Child("EQP1", "CBUT"));
        return FramesUntil(
            [this] {
                Vask::GameLevel* level = app->GetLevel();
                return level && std::string(level->GetName()) == "demo";
            },
            20.0f);
    }

    // The picture last presented, A8R8G8B8, row 0 at the top.
    std::vector<uint32_t> ReadScreen()
    {
        Vask::RenderServer* server = app->GetRenderServer();
        return Vask::Tools::ReadBackFrame(server, server->GetWidth(), server->GetHeight(), true);
    }
    // Saves the picture last presented as "<name>.bmp" in the folder that
    // VASK_GAME_GRABS names.
    void Grab(const char* name)
    {
        const char* folder = std::getenv("VASK_GAME_GRABS");
        if (!folder)
            return;
        const std::string path = std::string(folder) + "/" + name + ".bmp";
        EXPECT_TRUE(app->GetRenderServer()->SaveScreenshot(path.c_str())) << path;
    }

    std::filesystem::path GameFolder() const { return root / "home" / "Documents" / "My Games" / "Korvex_HV"; }
    std::string SettingsFile() const { return (GameFolder() / Vask::SETTINGS_FILE_NAME).string(); }
    // The files of the game folder, one a line.
    std::string GameFiles() const
    {
        std::string out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(GameFolder()))
            out += std::filesystem::relative(entry.path(), GameFolder()).string() + "\n";
        return out;
    }
    std::string LogText() const
    {
        std::string text;
        if (FILE* file = std::fopen((GameFolder() / "korvex.log").c_str(), "rb")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
                text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    }

    Vask::App* app = nullptr;
    std::filesystem::path root;

private:
    void SendKey(uint32_t type, SDL_Scancode scancode, SDL_Keycode key)
    {
        SDL_Event event{};
        event.type = type;
        event.key.windowID = WindowId();
        event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = key;
        SDL_PushEvent(&event);
    }
    void SendButton(uint32_t type)
    {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = WindowId();
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = m_iMouseX;
        event.button.y = m_iMouseY;
        SDL_PushEvent(&event);
    }

    std::string m_sProgram;
    std::string m_sWorkingDirectory;
    KeptEnvironment m_Environment;
    std::chrono::steady_clock::time_point m_LastFrame;
    int m_iMouseX = 0;
    int m_iMouseY = 0;
    bool m_bFixedClock = false;
    int64_t m_iFrames = 0;
};

}  // namespace PlayedGameTest
