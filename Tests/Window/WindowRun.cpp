#include "WindowRun.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace WindowRun {

namespace {

// The game's window title.
const char* const GAME_WINDOW_TITLE = "Stolmark : Halvane - Demo";

// The game's scheduling priority (nice value) under the test: a little
// below the tests run in process beside it.
constexpr int GAME_NICENESS = 5;

// The window layer's calls on a window that has just gone (the game ended
// between two looks) fail; that is no reason to end the test program.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

// Ends a child that is still running: asked first, then forced.
int EndChild(pid_t pid, double graceSeconds)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        return status;
    kill(pid, SIGTERM);
    const auto end = Clock::now() + Seconds(graceSeconds);
    while (Clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

Window FindTitledWindow(Display* display, Window parent, const char* title)
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::strcmp(name, title) == 0)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = FindTitledWindow(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

int MaskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

double TimeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("VASK_WINDOW_TIME_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

bool WaitUntil(const std::function<bool()>& condition, double seconds)
{
    const auto end = Clock::now() + Seconds(seconds * TimeScale());
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void Pause(double seconds) { std::this_thread::sleep_for(Seconds(seconds * TimeScale())); }

// ---- pictures ------------------------------------------------------------

int Picture::Count(int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test) const
{
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
            count += test(At(x, y)) ? 1 : 0;
    return count;
}

int Picture::Differing(const Picture& other, int x0, int y0, int x1, int y1, int tolerance) const
{
    if (other.width != width || other.height != height)
        return (x1 - x0) * (y1 - y0);
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
            const uint32_t a = At(x, y);
            const uint32_t b = other.At(x, y);
            const int d = std::abs(Red(a) - Red(b)) + std::abs(Green(a) - Green(b)) + std::abs(Blue(a) - Blue(b));
            count += d > tolerance ? 1 : 0;
        }
    return count;
}

double Picture::Brightness(int x0, int y0, int x1, int y1) const
{
    double sum = 0.0;
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
            const uint32_t c = At(x, y);
            sum += (Red(c) + Green(c) + Blue(c)) / 3.0;
            ++count;
        }
    return count ? sum / count : 0.0;
}

double Picture::Sharpness(int x0, int y0, int x1, int y1) const
{
    // Blocks of 4 x 4 pixels: the old film's grain over a paused level,
    // finer than that, counts little.
    constexpr int BLOCK = 4;
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    const int columns = (std::min(width, x1) - x0) / BLOCK, rows = (std::min(height, y1) - y0) / BLOCK;
    if (columns < 2 || rows < 2)
        return 0.0;
    std::vector<double> grey(static_cast<size_t>(columns) * rows, 0.0);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            double& sum = grey[static_cast<size_t>(row) * columns + column];
            for (int y = 0; y < BLOCK; ++y)
                for (int x = 0; x < BLOCK; ++x) {
                    const uint32_t c = At(x0 + column * BLOCK + x, y0 + row * BLOCK + y);
                    sum += Red(c) + Green(c) + Blue(c);
                }
            sum /= BLOCK * BLOCK;
        }
    double steps = 0.0;
    for (int row = 0; row + 1 < rows; ++row)
        for (int column = 0; column + 1 < columns; ++column) {
            const double here = grey[static_cast<size_t>(row) * columns + column];
            const double right = here - grey[static_cast<size_t>(row) * columns + column + 1];
            const double down = here - grey[static_cast<size_t>(row + 1) * columns + column];
            steps += right * right + down * down;
        }
    return steps;
}

bool Picture::SavePpm(const std::string& path) const
{
    std::ofstream file(path, std::ios::binary);
    if (!file)
        return false;
    file << "P6\n" << width << " " << height << "\n255\n";
    std::vector<char> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = At(x, y);
            row[x * 3] = static_cast<char>(Red(c));
            row[x * 3 + 1] = static_cast<char>(Green(c));
            row[x * 3 + 2] = static_cast<char>(Blue(c));
        }
        file.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(file);
}

// ---- the X server ---------------------------------------------------------

XServer::~XServer()
{
    if (m_pDisplay)
        XCloseDisplay(m_pDisplay);
    if (m_Pid > 0)
        EndChild(m_Pid, 5.0);
}

bool XServer::Start(int width, int height)
{
    int channel[2];
    if (pipe(channel) != 0) {
        m_sError = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(channel[1]);
    // VASK_WINDOW_DISPLAY=<n> runs the server on that display number (where
    // several runs share a machine, each on its own); it still says through
    // the pipe when it accepts connections.
    const char* chosen = std::getenv("VASK_WINDOW_DISPLAY");
    const std::string display = chosen && *chosen ? std::string(":") + chosen : std::string();
    // -displayfd: the server takes the first free display number (or the one
    // it is given) and writes it to the pipe once it accepts connections.
    // The arguments are made before the fork: the child only runs them.
    std::vector<const char*> arguments{"Xvfb"};
    if (!display.empty())
        arguments.push_back(display.c_str());
    for (const char* argument :
         {"-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset"})
        arguments.push_back(argument);
    arguments.push_back(nullptr);
    const pid_t parent = getpid();
    m_Pid = fork();
    if (m_Pid < 0) {
        m_sError = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (m_Pid == 0) {
        // The server goes with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        close(channel[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execvp("Xvfb", const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    close(channel[1]);
    std::string number;
    const auto end = Clock::now() + Seconds(60.0);
    pollfd reading{channel[0], POLLIN, 0};
    while (Clock::now() < end) {
        if (poll(&reading, 1, 100) <= 0)
            continue;
        char c = 0;
        const ssize_t n = read(channel[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(channel[0]);
    if (number.empty()) {
        int status = 0;
        const bool ended = waitpid(m_Pid, &status, WNOHANG) == m_Pid;
        m_sError = ended && WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "Xvfb cannot be run (install it: bash scripts/install-deps.sh)"
                       : "Xvfb did not say which display it took";
        if (ended)
            m_Pid = -1;
        return false;
    }
    m_sName = ":" + number;
    XSetErrorHandler(IgnoreXErrors);
    m_pDisplay = XOpenDisplay(m_sName.c_str());
    if (!m_pDisplay) {
        m_sError = "cannot connect to " + m_sName;
        return false;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(m_pDisplay, &event, &error, &major, &minor)) {
        m_sError = "the X server has no XTEST extension";
        return false;
    }
    // A key is down as long as the test holds it: a busy machine may keep
    // the test from letting go for longer than the keyboard's repeat delay,
    // and a repeated key would type its character again.
    XAutoRepeatOff(m_pDisplay);
    XSync(m_pDisplay, False);
    return true;
}

// ---- the game ---------------------------------------------------------------

GameProcess::GameProcess(const XServer& server) : m_Server(server)
{
    m_Home = std::filesystem::temp_directory_path() / ("vask-window-" + std::to_string(getpid()));
    std::filesystem::remove_all(m_Home);
    std::filesystem::create_directories(m_Home);
}

GameProcess::~GameProcess()
{
    Kill();
    std::filesystem::remove_all(m_Home);
}

std::string GameProcess::Program()
{
    const char* chosen = std::getenv("KORVEX_GAME");
    return chosen && *chosen ? std::filesystem::absolute(chosen).string() : std::string(VASK_TEST_BIN_DIR) + "/KorvexAddon";
}

std::filesystem::path GameProcess::WorkingFolder()
{
    // The game reads its data from its working folder: the program's own,
    // or for a program built elsewhere without it (the sanitized game) the
    // build's.
    const std::filesystem::path folder = std::filesystem::path(Program()).parent_path();
    return std::filesystem::exists(folder / "engine.vaskvs") ? folder : std::filesystem::path(VASK_TEST_BIN_DIR);
}

bool GameProcess::Start(const std::vector<std::string>& arguments)
{
    const std::string program = Program();
    if (access(program.c_str(), X_OK) != 0 || Running())
        return false;
    // A start after the game ended plays again in the same home, with what
    // the last run left there, in a new window.
    m_Window = 0;
    m_iExitCode = -1;
    m_sEnded.clear();
    const std::string folder = WorkingFolder().string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const pid_t parent = getpid();
    m_Pid = fork();
    if (m_Pid < 0)
        return false;
    if (m_Pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // As a player starts it: in its folder, on the display, with its
        // own home; a silent sound device, as the other tests have it.
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        setenv("HOME", m_Home.c_str(), 1);
        setenv("DISPLAY", m_Server.Name().c_str(), 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("XDG_DOCUMENTS_DIR");
        const std::string out = (m_Home / "output.txt").string();
        const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            dup2(file, STDOUT_FILENO);
            dup2(file, STDERR_FILENO);
        }
        // Below the other tests' priority: the game draws as fast as it
        // can all the while the run waits on the wall clock, and would take
        // from the tests beside it what they need to end sooner; it gets
        // what they leave, which is plenty for a run paced by the clock.
        // (`make test` runs one test more than there are processors for it.)
        setpriority(PRIO_PROCESS, 0, GAME_NICENESS);
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return true;
}

bool GameProcess::Running()
{
    if (m_Pid <= 0)
        return false;
    int status = 0;
    if (waitpid(m_Pid, &status, WNOHANG) != m_Pid)
        return true;
    m_Pid = -1;
    if (WIFEXITED(status)) {
        m_iExitCode = WEXITSTATUS(status);
        m_sEnded = "exit code " + std::to_string(m_iExitCode);
    } else {
        m_iExitCode = -1;
        m_sEnded = "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    return false;
}

int GameProcess::WaitForExit(double seconds)
{
    if (!WaitUntil([this] { return !Running(); }, seconds))
        return -1;
    return m_iExitCode;
}

void GameProcess::Kill()
{
    if (m_Pid > 0) {
        EndChild(m_Pid, 3.0);
        m_Pid = -1;
    }
}

std::string GameProcess::OutputText() const
{
    std::ifstream file(m_Home / "output.txt", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string GameProcess::LogText() const
{
    std::ifstream file(LogPath(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int GameProcess::LogCount(const std::string& text) const
{
    const std::string log = LogText();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

bool GameProcess::WaitForLog(const std::string& text, double seconds, int already)
{
    return WaitUntil([&] { return LogCount(text) > already; }, seconds);
}

std::string GameProcess::UnexpectedLogLines(const std::vector<std::string>& allowed) const
{
    std::istringstream log(LogText());
    std::string out;
    std::string line;
    bool inFatal = false;
    while (std::getline(log, line)) {
        // A fatal error's text stands on the lines after its mark.
        const bool fatal = line.find("*** ERROR") != std::string::npos;
        const bool warning = line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos;
        bool known = false;
        for (const std::string& part : allowed)
            known = known || line.find(part) != std::string::npos;
        if (fatal || inFatal || (warning && !known))
            out += line + "\n";
        inFatal = fatal || (inFatal && !line.empty() && line.find("----") == std::string::npos);
    }
    return out;
}

Window GameProcess::FindWindow()
{
    Display* display = m_Server.Connection();
    if (!m_Window) {
        const Window found = FindTitledWindow(display, DefaultRootWindow(display), GAME_WINDOW_TITLE);
        XWindowAttributes attributes{};
        if (found && XGetWindowAttributes(display, found, &attributes) && attributes.map_state == IsViewable)
            m_Window = found;
    }
    return m_Window;
}

// ---- the player ---------------------------------------------------------------

Player::Player(Display* display, Window window) : m_pDisplay(display), m_Window(window) {}

void Player::Key(unsigned int keycode, bool down)
{
    XTestFakeKeyEvent(m_pDisplay, keycode, down ? True : False, CurrentTime);
    XFlush(m_pDisplay);
}

void Player::Tap(unsigned long keysym)
{
    const unsigned int keycode = XKeysymToKeycode(m_pDisplay, keysym);
    Key(keycode, true);
    Key(keycode, false);
}

void Player::Hold(unsigned long keysym, double seconds)
{
    const unsigned int keycode = XKeysymToKeycode(m_pDisplay, keysym);
    Key(keycode, true);
    Pause(seconds);
    Key(keycode, false);
}

void Player::Down(unsigned long keysym) { Key(XKeysymToKeycode(m_pDisplay, keysym), true); }

void Player::Up(unsigned long keysym) { Key(XKeysymToKeycode(m_pDisplay, keysym), false); }

// The X key symbol of a character of typed text (NoSymbol when unknown).
static KeySym SymbolOf(char c)
{
    static const struct {
        char c;
        const char* name;
    } PUNCTUATION[] = {{' ', "space"},     {'$', "dollar"},     {'(', "parenleft"}, {')', "parenright"},
                       {'"', "quotedbl"},  {'\'', "apostrophe"}, {',', "comma"},     {'.', "period"},
                       {'_', "underscore"}, {'-', "minus"},     {'=', "equal"},     {':', "colon"},
                       {'/', "slash"},     {'!', "exclam"},     {'@', "at"},        {'%', "percent"}};
    for (const auto& p : PUNCTUATION)
        if (p.c == c)
            return XStringToKeysym(p.name);
    const char name[2] = {c, 0};
    return XStringToKeysym(name);
}

void Player::Type(const std::string& text, double secondsBetweenKeys)
{
    const unsigned int shift = XKeysymToKeycode(m_pDisplay, XK_Shift_L);
    for (char c : text) {
        const KeySym symbol = SymbolOf(c);
        const unsigned int keycode = XKeysymToKeycode(m_pDisplay, symbol);
        if (symbol == NoSymbol || keycode == 0)
            continue;
        // Capitals and the symbols above the digits and marks need the shift.
        const bool shifted = XkbKeycodeToKeysym(m_pDisplay, static_cast<KeyCode>(keycode), 0, 0) != symbol;
        if (shifted)
            Key(shift, true);
        Key(keycode, true);
        Pause(0.02);
        Key(keycode, false);
        if (shifted)
            Key(shift, false);
        Pause(secondsBetweenKeys);
    }
}

void Player::MoveTo(int x, int y)
{
    // The game follows the mouse's movement in its window; a long way up
    // and to the left ends in the window's corner whatever the start.
    XTestFakeRelativeMotionEvent(m_pDisplay, -4000, -4000, CurrentTime);
    XFlush(m_pDisplay);
    Pause(0.15);
    XTestFakeRelativeMotionEvent(m_pDisplay, x, y, CurrentTime);
    XFlush(m_pDisplay);
    Pause(0.25);
}

void Player::Click(int x, int y)
{
    MoveTo(x, y);
    XTestFakeButtonEvent(m_pDisplay, 1, True, CurrentTime);
    XTestFakeButtonEvent(m_pDisplay, 1, False, CurrentTime);
    XFlush(m_pDisplay);
}

void Player::Move(int dx, int dy)
{
    XTestFakeRelativeMotionEvent(m_pDisplay, dx, dy, CurrentTime);
    XFlush(m_pDisplay);
}

void Player::Button(bool down)
{
    XTestFakeButtonEvent(m_pDisplay, 1, down ? True : False, CurrentTime);
    XFlush(m_pDisplay);
}

Picture Player::Look() const
{
    Picture picture;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_pDisplay, m_Window, &attributes) || attributes.map_state != IsViewable)
        return picture;
    XImage* image = XGetImage(m_pDisplay, m_Window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
    const int redShift = MaskShift(image->red_mask);
    const int greenShift = MaskShift(image->green_mask);
    const int blueShift = MaskShift(image->blue_mask);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            const uint32_t r = static_cast<uint32_t>((p & image->red_mask) >> redShift) & 0xFF;
            const uint32_t g = static_cast<uint32_t>((p & image->green_mask) >> greenShift) & 0xFF;
            const uint32_t b = static_cast<uint32_t>((p & image->blue_mask) >> blueShift) & 0xFF;
            picture.pixels[static_cast<size_t>(y) * picture.width + x] = (r << 16) | (g << 8) | b;
        }
    XDestroyImage(image);
    return picture;
}

bool Player::Focused() const
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_pDisplay, &focus, &revert);
    return focus == m_Window;
}

// ---- the console -------------------------------------------------------------

namespace {

bool ConsoleWhite(uint32_t c) { return Red(c) > 180 && Green(c) > 180 && Blue(c) > 180; }
// The white pixels of the console's input line, right of its prompt, above
// the blinking caret (an underscore) and the few rows the letters reach
// down to beside it.
int TypedPixels(const Picture& p) { return p.Count(40, 216, 780, 234, ConsoleWhite); }
// The white pixels of the console's prompt.
int PromptPixels(const Picture& p) { return p.Count(20, 216, 34, 238, ConsoleWhite); }

// The console's key: the console's dark sheet comes over the top of the
// window, or goes and shows what lies behind it; an opened one shows its
// prompt.
bool ToggleConsole(Player& player, bool opening)
{
    const Picture before = player.Look();
    player.Tap(XK_grave);
    return WaitUntil(
        [&] {
            const Picture p = player.Look();
            return !p.Empty() && (!opening || PromptPixels(p) > 10) &&
                   p.Differing(before, 0, 0, p.width, 200, 30) > 20000;
        },
        20.0);
}

}  // namespace

bool OpenConsole(Player& player)
{
    if (!ToggleConsole(player, true))
        return false;
    // The console keeps its input line while it is closed: a line left
    // half typed before (the agent shot dead meanwhile) is cleared first,
    // as a player does, by the history's keys (up to the last line run,
    // down again to an empty line) or, with no history, the back key.
    if (TypedPixels(player.Look()) == 0)
        return true;
    player.Tap(XK_Up);
    player.Tap(XK_Down);
    if (WaitUntil([&] { return TypedPixels(player.Look()) == 0; }, 10.0))
        return true;
    for (int part = 0; part < 8; ++part) {
        for (int key = 0; key < 28; ++key)
            player.Tap(XK_BackSpace);
        if (WaitUntil([&] { return TypedPixels(player.Look()) == 0; }, 10.0))
            return true;
    }
    return false;
}

bool CloseConsole(Player& player) { return ToggleConsole(player, false); }

bool TypeConsoleLine(Player& player, const std::string& line, const std::function<bool()>& stop)
{
    // Only the pace: whether the console ran the whole line is for its
    // caller to check.
    const auto caughtUp = [&player] {
        int typed = -1;
        int stillLooks = 0;
        return WaitUntil(
            [&] {
                const int now = TypedPixels(player.Look());
                stillLooks = now == typed && now > 0 ? stillLooks + 1 : 0;
                typed = now;
                Pause(0.4);
                return stillLooks >= 3;
            },
            30.0);
    };
    // A part is as long as the queues take: a key a character, and the
    // shift's press for a capital or a mark above a digit.
    constexpr int PART_KEYS = 28;
    const auto keys = [](char c) {
        return std::isupper(static_cast<unsigned char>(c)) || std::strchr("~!@#$%^&*()_+{}|:\"<>?", c) ? 2 : 1;
    };
    for (size_t at = 0; at < line.size();) {
        size_t end = at;
        for (int used = 0; end < line.size() && used + keys(line[end]) <= PART_KEYS; ++end)
            used += keys(line[end]);
        player.Type(line.substr(at, end - at), 0.02);
        at = end;
        caughtUp();
        if (stop && stop())
            return false;
    }
    return true;
}

bool RunConsoleLine(Player& player)
{
    player.Tap(XK_Return);
    return WaitUntil([&] { return TypedPixels(player.Look()) == 0; }, 20.0);
}

}  // namespace WindowRun
