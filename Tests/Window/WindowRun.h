#pragma once
// The game as a person meets it on a desktop: the program a player runs, a
// child process with a window on an X server of its own (Xvfb), keys and
// the pointer sent through the X server's test extension as a keyboard's
// and a mouse's arrive, and the window's picture read back from the server.
// Nothing here links the game's libraries: what the game did is read from
// its pictures, its log and its exit code.
//
// KORVEX_GAME names the program to play (default: the build's
// bin/KorvexAddon; e.g. build/sanitized/bin/KorvexAddon for the sanitized
// game, which has the build's data linked in beside it). With
// VASK_WINDOW_SHOTS=<folder> every picture a step looked at is
// saved there (PPM); a failed step saves its picture there too, or else
// in the build's test folder (build/Tests), and prints where.
// VASK_WINDOW_DISPLAY=<n> puts the X server on display :<n> instead of the
// first free one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace WindowRun {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Polls the condition every 50 ms until it holds or the time runs out.
bool WaitUntil(const std::function<bool()>& condition, double seconds);
void Pause(double seconds);
// A slower build of the game (the sanitized one) is given more time: every
// pause and wait, and so every key held, lasts VASK_WINDOW_TIME_SCALE times
// as long (at least 1).
double TimeScale();

// One picture of the game window, 0xRRGGBB per pixel, row 0 at the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    bool Empty() const { return pixels.empty(); }
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Pixels of the rectangle [x0, x1) x [y0, y1) for which the test holds.
    int Count(int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test) const;
    // Pixels of the rectangle whose colour differs from the other picture's
    // by more than the tolerance in the sum of the three channels.
    int Differing(const Picture& other, int x0, int y0, int x1, int y1, int tolerance) const;
    // Mean brightness (0 to 255) of the rectangle.
    double Brightness(int x0, int y0, int x1, int y1) const;
    // The sum of the squared steps of the grey level between neighbouring
    // blocks of pixels of the rectangle: a blurred picture has few and small
    // ones.
    double Sharpness(int x0, int y0, int x1, int y1) const;
    bool SavePpm(const std::string& path) const;
};

inline int Red(uint32_t c) { return (c >> 16) & 0xFF; }
inline int Green(uint32_t c) { return (c >> 8) & 0xFF; }
inline int Blue(uint32_t c) { return c & 0xFF; }

// An X server for the tests: Xvfb on a display number that it picks itself
// among the free ones, ended with this object (and with the test program,
// should that die first).
class XServer {
public:
    XServer() = default;
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // False, with the reason in Error(), when Xvfb cannot be started.
    bool Start(int width, int height);
    const std::string& Name() const { return m_sName; }
    const std::string& Error() const { return m_sError; }
    Display* Connection() const { return m_pDisplay; }

private:
    pid_t m_Pid = -1;
    std::string m_sName;
    std::string m_sError;
    Display* m_pDisplay = nullptr;
};

// The game as a child process in a scratch home on the X server.
class GameProcess {
public:
    explicit GameProcess(const XServer& server);
    ~GameProcess();
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;

    static std::string Program();
    // The folder the game runs in, which holds its data.
    static std::filesystem::path WorkingFolder();
    // False while the game runs: a start after it ended plays again in the
    // same home.
    bool Start(const std::vector<std::string>& arguments);
    bool Running();
    // Waits for the end; the exit code, or -1 when it did not end in time
    // (or ended by a signal, then Ended() tells which).
    int WaitForExit(double seconds);
    std::string Ended() const { return m_sEnded; }
    void Kill();

    std::filesystem::path GameFolder() const { return m_Home / "Documents" / "My Games" / "Korvex_HV"; }
    std::filesystem::path LogPath() const { return GameFolder() / "korvex.log"; }
    std::string LogText() const;
    // What the program wrote to its standard output and error.
    std::string OutputText() const;
    // How often the text stands in the log.
    int LogCount(const std::string& text) const;
    // Waits until the text stands in the log more than `already` times.
    bool WaitForLog(const std::string& text, double seconds, int already = 0);
    // The log's fatal errors and the warnings that none of the allowed
    // parts match, one a line.
    std::string UnexpectedLogLines(const std::vector<std::string>& allowed) const;

    // The game's window once it is shown (None before).
    Window FindWindow();
    Window GameWindow() const { return m_Window; }

private:
    const XServer& m_Server;
    std::filesystem::path m_Home;
    pid_t m_Pid = -1;
    int m_iExitCode = -1;
    std::string m_sEnded;
    Window m_Window = 0;
};

// Keys and the pointer sent as a person's arrive, and the window's picture.
class Player {
public:
    Player(Display* display, Window window);

    // Keys by X key symbol. A tap goes down and up at once, as a quick
    // keystroke often does within one frame; a hold stays down a while.
    void Tap(unsigned long keysym);
    void Hold(unsigned long keysym, double seconds);
    // A key put down, or let go, until the next call says otherwise.
    void Down(unsigned long keysym);
    void Up(unsigned long keysym);
    // Text typed a key at a time, the shift key held for capitals.
    void Type(const std::string& text, double secondsBetweenKeys = 0.08);

    // The pointer moved as a mouse moves it (relative steps): first far up
    // and left into the window's corner, then to the point of the window.
    void MoveTo(int x, int y);
    // A click at the point: the button down and up at once.
    void Click(int x, int y);
    // The mouse moved by so much, as a hand moves it: in the level the
    // game turns the agent by the motion, wherever the pointer is.
    void Move(int dx, int dy);
    // The left button put down, or let go, where the pointer is.
    void Button(bool down);

    Picture Look() const;
    bool Focused() const;

private:
    void Key(unsigned int keycode, bool down);

    Display* m_pDisplay;
    Window m_Window;
};

// The game's console as a player uses it: its key opens it over the top of
// the window, a line typed into it runs with Return. The game takes one
// typed character and one key a frame and keeps 32 of each waiting: a line
// is typed in parts well within those queues (the shift presses count as
// keys), each part once the console shows all of the one before (on a busy
// machine's few frames a second that takes a while).
// The console opened, its input line empty; false when none shows within
// the time or its line cannot be cleared.
bool OpenConsole(Player& player);
// The line typed into the open console; false when `stop`, asked after each
// part, answers true (the rest is not typed).
bool TypeConsoleLine(Player& player, const std::string& line, const std::function<bool()>& stop = {});
// Return: true once the console has run the line (its input line emptied).
bool RunConsoleLine(Player& player);
// The console's key again: true once the console has gone.
bool CloseConsole(Player& player);

}  // namespace WindowRun
