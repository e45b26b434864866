// The game played in a real window: the program a player runs, on an X
// server of the test's own, driven by keys and the mouse through the X
// server and judged by its pictures, its log and its exit code. One run
// plays a first start to the level, its keys and menus, and wins the
// restarted mission as a recorded run wins it (RecordedRun.h; with
// VASK_WINDOW_MISSION=0 the mission is left out); a second start is ended by
// closing its window.
#include "RecordedRun.h"
#include "WindowRun.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace WindowRun;

// The recording whose mission the window run plays: the quiet one, whose
// way is fixed by where the agent and the guards stand, not by the random
// generator's draws (the loud one's hits are, and the window's game is not
// seeded as the played run's is).
const std::string RECORDING = std::string(VASK_SOURCE_DIR) + "/Tests/Client/Game/Playthrough/demo.play";

// A first start opens an 800 x 600 window; the places below are the
// window's pixels at that size.
constexpr int WINDOW_W = 800;
constexpr int WINDOW_H = 600;
// A menu window fades in for half a second, taking no clicks until then.
constexpr double WINDOW_OPENING = 1.0;

// What the log may hold besides the game's plain lines: the warning that a
// server without a screen brings about.
const std::vector<std::string> EXPECTED_LOG_WARNINGS = {
    // Xvfb's OpenGL has no swap interval to set.
    "WARNING: Graphics: the swap interval cannot be changed",
};

// The light beige of the menu windows and message boxes.
bool MenuBeige(uint32_t c) { return Red(c) > 195 && Green(c) > 190 && Blue(c) > 170 && Red(c) >= Blue(c); }
// The light grey text of the main menu's items (the blue behind them is no
// grey).
bool MenuText(uint32_t c)
{
    const int high = std::max(Red(c), std::max(Green(c), Blue(c)));
    const int low = std::min(Red(c), std::min(Green(c), Blue(c)));
    return low > 150 && high - low < 30;
}
// Dark text on a window.
bool DarkText(uint32_t c) { return Red(c) < 90 && Green(c) < 90 && Blue(c) < 90; }
// The pure colours of the intro video's bars.
bool VideoBar(uint32_t c)
{
    const int high = std::max(Red(c), std::max(Green(c), Blue(c)));
    const int low = std::min(Red(c), std::min(Green(c), Blue(c)));
    return high - low > 150;
}

class WindowRunTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new XServer();
        serverStarted = server->Start(1024, 768);
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(serverStarted) << server->Error();
        game = std::make_unique<GameProcess>(*server);
    }
    void TearDown() override
    {
        // No game when the X server did not start: nothing to look at.
        if (HasFailure() && game) {
            // The window as the run failed, beside the kept pictures when
            // there are any, else among the build's test output.
            if (player) {
                const char* shots = std::getenv("VASK_WINDOW_SHOTS");
                const std::string path = std::string(shots && *shots ? shots : VASK_TEST_OUTPUT_DIR) +
                                         "/window-run-failed-" + step + ".ppm";
                if (player->Look().SavePpm(path))
                    std::printf("The window as the run failed: %s\n", path.c_str());
                else
                    std::printf("The window as the run failed could not be saved as %s\n", path.c_str());
            }
            const std::string log = game->LogText();
            const std::string output = game->OutputText();
            std::printf("--- the game's log ends ---\n%s\n--- its output ends ---\n%s\n",
                        log.substr(log.size() > 3000 ? log.size() - 3000 : 0).c_str(),
                        output.substr(output.size() > 3000 ? output.size() - 3000 : 0).c_str());
        }
        player.reset();
        game.reset();
        if (!keysFile.empty())
            std::filesystem::remove(keysFile);
    }

    // The game started as a player starts it, until its window is shown
    // and has the keyboard.
    void StartGame()
    {
        ASSERT_TRUE(game->Start({"-log", "-windowed", "-console"}))
            << "cannot run " << GameProcess::Program() << " (build it, or name it in KORVEX_GAME)";
        Window window = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                window = game->FindWindow();
                return window != 0 || !game->Running();
            },
            90.0))
            << "no window in 90 s";
        ASSERT_NE(window, 0u) << "the game ended before it showed its window: " << game->Ended() << "\n"
                              << game->UnexpectedLogLines({});
        player = std::make_unique<Player>(server->Connection(), window);
        // Without a window manager, the window takes the focus itself.
        ASSERT_TRUE(WaitUntil([&] { return player->Focused(); }, 20.0)) << "the window never got the focus";
        const Picture first = player->Look();
        ASSERT_EQ(first.width, WINDOW_W);
        ASSERT_EQ(first.height, WINDOW_H);
    }

    // The window's close button, or the desktop's close key: the window
    // manager asks the window to close.
    void AskTheWindowToClose()
    {
        Display* display = server->Connection();
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = game->GameWindow();
        close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, game->GameWindow(), False, NoEventMask, &close);
        XFlush(display);
    }

    // From the main menu a new game of the demo mission at normal
    // difficulty, through the briefing and the equipment, until the
    // level's opening shot is over.
    void NewGameToTheLevel()
    {
        // One quick click on the item opens the mission list.
        step = "newgame";
        const int shots = game->LogCount("demo: the opening shot is over");
        player->Click(170, 192);
        const auto showsMissions = [](const Picture& p) { return Share(p, 370, 240, 670, 380, MenuBeige) > 0.8; };
        ASSERT_TRUE(LookUntil("missions", showsMissions, 30.0)) << "the first click on NEW GAME did nothing";
        Pause(WINDOW_OPENING);
        const int difficulties = game->LogCount("Setup normal difficult level");
        // The demo's row, then START: each click is taken once the one
        // before has shown (a busy machine's frame may come seconds apart,
        // and the game reads the pointer where a frame's moves have left
        // it).
        const Picture listed = player->Look();
        player->Click(520, 229);
        EXPECT_TRUE(LookUntil(
            "missionchosen", [&listed](const Picture& p) { return p.Differing(listed, 370, 220, 670, 240, 20) > 1500; },
            30.0))
            << "the demo's row shows no choice";
        player->Click(444, 391);
        // The difficulties' names stand in rows that the mission list leaves
        // empty.
        ASSERT_TRUE(LookUntil(
            "difficulty",
            [](const Picture& p) {
                return p.Count(410, 260, 450, 272, DarkText) > 15 && p.Count(410, 292, 450, 304, DarkText) > 10;
            },
            30.0))
            << "no difficulty is offered";
        Pause(WINDOW_OPENING);
        player->Click(430, 266);  // NORMAL
        ASSERT_TRUE(game->WaitForLog("Setup normal difficult level", 30.0, difficulties));

        // The briefing, and on from it to the equipment, whose totals stand
        // in dark text at its foot, where the briefing shows its map.
        step = "briefing";
        const auto showsBriefing = [](const Picture& p) {
            return p.Count(610, 500, 730, 522, DarkText) > 40 && p.Count(460, 500, 520, 522, DarkText) > 20;
        };
        ASSERT_TRUE(LookUntil("briefing", showsBriefing, 30.0)) << "no briefing";
        Pause(WINDOW_OPENING);
        player->Click(669, 511);  // CONTINUE
        step = "equipment";
        ASSERT_TRUE(LookUntil(
            "equipment", [](const Picture& p) { return p.Count(150, 440, 340, 458, DarkText) > 40; }, 30.0))
            << "no equipment screen";
        Pause(WINDOW_OPENING);
        player->Click(647, 519);  // CONTINUE
        ASSERT_TRUE(game->WaitForLog("demo: the opening shot is over", 90.0, shots)) << "the level does not start";
    }

    // A first start: the intro video skipped, a first profile named, until
    // the main menu shows its items.
    void FirstStartToTheMainMenu()
    {
        StartGame();
        ASSERT_FALSE(HasFatalFailure());

        // The intro video first; a quick Escape skips it to the menu level. The
        // video runs on the clock: on a busy machine it may be over before the
        // window shows a frame of it, and then there is nothing to skip.
        step = "intro";
        const auto showsVideo = [](const Picture& p) { return Share(p, 0, 0, WINDOW_W, WINDOW_H, VideoBar) > 0.2; };
        bool sawVideo = false;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const Picture picture = player->Look();
                sawVideo = !picture.Empty() && showsVideo(picture);
                if (sawVideo)
                    Keep(picture, "intro");
                return sawVideo || game->LogCount("the menu level is loaded") > 0;
            },
            60.0))
            << "neither the intro video nor the menu level";
        if (sawVideo && game->LogCount("the menu level is loaded") == 0) {
            player->Tap(XK_Escape);
            EXPECT_TRUE(WaitUntil([&] { return !showsVideo(player->Look()); }, 3.0)) << "Escape did not end the video";
        } else {
            std::printf("The intro video was over before the window showed it: no skip to try.\n");
        }
        ASSERT_TRUE(game->WaitForLog("the menu level is loaded", 60.0));

        // No profile yet: the menu asks for a name. Typed, and Return takes it.
        step = "profile";
        const auto showsBox = [](const Picture& p) { return Share(p, 380, 250, 660, 320, MenuBeige) > 0.8; };
        ASSERT_TRUE(LookUntil("profile", showsBox, 30.0)) << "no name is asked for";
        Pause(WINDOW_OPENING);
        player->Type("Agent");
        player->Tap(XK_Return);
        ASSERT_TRUE(game->WaitForLog("Profiles/Agent/settings.scg", 30.0)) << "Return did not confirm the name";
        // The box goes, and the main menu's six items stand in light text.
        ASSERT_TRUE(LookUntil("mainmenu", [&](const Picture& p) { return !showsBox(p); }, 30.0));
        Pause(1.0);
        const Picture menu = Look("mainmenu");
        for (int item = 0; item < 6; ++item) {
            const int y = 180 + 30 * item;
            EXPECT_GT(menu.Count(120, y, 230, y + 20, MenuText), 30) << "item " << item;
        }
    }

    // Lines typed into the console and run; the console closed again.
    bool ConsoleLines(const std::vector<std::string>& lines)
    {
        bool ran = OpenConsole(*player);
        EXPECT_TRUE(ran) << "the console's key opened no console";
        for (const std::string& line : lines) {
            ran = ran && TypeConsoleLine(*player, line) && RunConsoleLine(*player);
            EXPECT_TRUE(ran) << "the console did not run: " << line;
        }
        EXPECT_TRUE(CloseConsole(*player)) << "the console's key left the console open";
        return ran;
    }

    // The keys the replay reads the game with (RecordedRun.h) and the key
    // that kills the agent, bound by a command file that the console runs:
    // one short line typed instead of the bindings themselves, which a busy
    // machine takes minutes to type (and whose keys it may drop: a line
    // typed in the level at a few frames a second lost some).
    // The console takes a file name without blanks, found in the game's own
    // folder (the game's folder among the documents has a blank in its
    // name): the file is written there for the run, and removed after it.
    void BindTheReadingKeys()
    {
        step = "bind";
        const std::string name = "reading-" + std::to_string(getpid()) + ".keys";
        keysFile = GameProcess::WorkingFolder() / name;
        {
            std::ofstream out(keysFile, std::ios::binary);
            for (const std::string& line : RecordedRun::BindLines(PlayedGameTest::ReadPlaythrough(RECORDING)))
                out << line << "\r\n";
            out << "bind " << DEATH_KEY_NAME << " command \"" << DEATH_LINE << "\"\r\n";
            out << "$ print('" << BOUND << "')\r\n";
            ASSERT_TRUE(out.good()) << keysFile;
        }
        const int refused = game->LogCount("Bind: ");
        const int cut = game->LogCount("Command file <");
        const int bound = game->LogCount(BOUND);
        ASSERT_TRUE(ConsoleLines({"parsefile " + name}));
        ASSERT_TRUE(game->WaitForLog(BOUND, 30.0, bound)) << "the console did not run " << keysFile;
        EXPECT_EQ(game->LogCount("Bind: "), refused) << "a binding was refused";
        EXPECT_EQ(game->LogCount("Command file <"), cut) << "the bindings' file was not run whole";
    }

    // The key that prints what the agent carries, bound by a command file
    // of its own: "@K", the first empty pouch, the grenades in the pouches
    // and the backpack, and the backpack's item count (-1 without one).
    void BindThePackKey()
    {
        step = "packkey";
        const std::string name = "pack-" + std::to_string(getpid()) + ".keys";
        const std::filesystem::path file = GameProcess::WorkingFolder() / name;
        {
            std::ofstream out(file, std::ios::binary);
            out << "$ function K_n(p) local b=Actor.GetBackPack(p) return b and ItemPack.GetCount(b) or -1 end\r\n";
            out << "$ function K_p() local p=ActorAction.Find('Player') print('@K '..Actor.GetEmptyPouch(p)..' '.."
                   "Actor.GetNumWeaponOfClass(p,7,true)..' '..K_n(p)) end\r\n";
            out << "bind " << PACK_KEY_NAME << " command \"$ K_p()\"\r\n";
            out << "$ print('" << PACK_BOUND << "')\r\n";
            ASSERT_TRUE(out.good()) << file;
        }
        const int bound = game->LogCount(PACK_BOUND);
        const bool ran = ConsoleLines({"parsefile " + name});
        const bool printed = ran && game->WaitForLog(PACK_BOUND, 30.0, bound);
        std::filesystem::remove(file);
        ASSERT_TRUE(printed) << "the console did not run " << file;
    }
    // What the pack key prints now: the last "@K" line of the log.
    std::string CarriedPack()
    {
        const int before = game->LogCount("@K ");
        player->Tap(PACK_KEY);
        if (!game->WaitForLog("@K ", 30.0, before))
            return "the pack key printed nothing";
        const std::string log = game->LogText();
        const size_t at = log.rfind("@K ");
        std::string line = log.substr(at, log.find('\n', at) - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }

    // The restarted mission played to its end as the recording plays it,
    // and back to the main menu from its score; the run reads the log from
    // before the restart on.
    void WinTheMissionAsRecorded(RecordedRun& run)
    {
        const std::vector<PlayedGameTest::PlaythroughStep> steps = PlayedGameTest::ReadPlaythrough(RECORDING);
        // The recording's own way through the menus is the played game's
        // (its controls found by their codes); the window's is the one
        // above. Its mission starts once its level runs and ends with its
        // result.
        const auto loaded = std::find_if(steps.begin(), steps.end(), [](const PlayedGameTest::PlaythroughStep& s) {
            return s.verb == "until" && s.words.size() > 1 && s.words[0] == "level" && s.words[1] == "demo";
        });
        const auto result = std::find_if(loaded, steps.end(),
                                         [](const PlayedGameTest::PlaythroughStep& s) { return s.verb == "result"; });
        ASSERT_NE(loaded, steps.end()) << RECORDING;
        ASSERT_NE(result, steps.end()) << RECORDING;
        // Its mouse moves from where the recording's last move left the
        // pointer before the mission.
        for (auto s = steps.begin(); s != loaded; ++s)
            if (s->verb == "mouse" && s->words.size() >= 2)
                run.PointerAt(std::atoi(s->words[0].c_str()), std::atoi(s->words[1].c_str()));
        run.grab = [this](const std::string& name) { Keep(player->Look(), "mission-" + name); };
        run.console = [this](const std::string& line) { return ConsoleLines({line}); };
        step = "mission";
        ASSERT_TRUE(run.Play(std::vector<PlayedGameTest::PlaythroughStep>(loaded + 1, result + 1)));

        // The score, over the level: its OK leads back to the main menu.
        step = "score";
        const int menus = game->LogCount("the menu level is loaded");
        ASSERT_TRUE(LookUntil("mission-score", [](const Picture& p) { return Share(p, 290, 245, 570, 330, MenuBeige) > 0.8; },
                              30.0))
            << "no score";
        Pause(WINDOW_OPENING);
        player->Click(400, 375);  // OK
        ASSERT_TRUE(game->WaitForLog("the menu level is loaded", 60.0, menus)) << "the score's OK led nowhere";
    }

    // The main menu's QUIT and its question's OK: the program ends with
    // code 0, its log without a warning.
    void QuitFromTheMainMenu()
    {
        step = "quit";
        ASSERT_TRUE(LookUntil("mainmenu-quit", [](const Picture& p) { return p.Count(120, 330, 175, 352, MenuText) > 30; },
                              20.0));
        Pause(1.0);
        player->Click(145, 342);  // QUIT
        ASSERT_TRUE(LookUntil(
            "quitgame", [](const Picture& p) { return Share(p, 290, 245, 570, 330, MenuBeige) > 0.8; }, 30.0))
            << "the main menu's QUIT asked nothing";
        Pause(WINDOW_OPENING);
        player->Click(365, 375);  // OK
        EXPECT_EQ(game->WaitForExit(60.0), 0) << game->Ended();
        EXPECT_EQ(game->LogCount("Server stoped..."), 1);
        EXPECT_EQ(game->UnexpectedLogLines(EXPECTED_LOG_WARNINGS), "");
    }

    // A picture of the window; saved when VASK_WINDOW_SHOTS names a folder.
    static void Keep(const Picture& picture, const std::string& name)
    {
        if (const char* folder = std::getenv("VASK_WINDOW_SHOTS"); folder && !picture.Empty())
            picture.SavePpm(std::string(folder) + "/" + name + ".ppm");
    }
    Picture Look(const char* name)
    {
        Picture picture = player->Look();
        Keep(picture, name);
        return picture;
    }
    // Looks until the picture shows what the test asks, for at most the
    // seconds given. When it never does, the last picture looked at is kept
    // as "<name>-failed".
    bool LookUntil(const char* name, const std::function<bool(const Picture&)>& test, double seconds)
    {
        Picture last;
        const bool shown = WaitUntil(
            [&] {
                last = player->Look();
                return !last.Empty() && test(last);
            },
            seconds);
        Keep(last, shown ? std::string(name) : std::string(name) + "-failed");
        return shown;
    }
    // The mean of each channel (red, green, blue) over the rectangle.
    static std::array<double, 3> MeanColour(const Picture& p, int x0, int y0, int x1, int y1)
    {
        std::array<double, 3> sum{};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t c = p.At(x, y);
                sum[0] += Red(c);
                sum[1] += Green(c);
                sum[2] += Blue(c);
            }
        for (double& s : sum)
            s /= static_cast<double>((x1 - x0) * (y1 - y0));
        return sum;
    }
    // The share of the rectangle's pixels for which the test holds.
    static double Share(const Picture& p, int x0, int y0, int x1, int y1, const std::function<bool(uint32_t)>& test)
    {
        return static_cast<double>(p.Count(x0, y0, x1, y1, test)) / ((x1 - x0) * (y1 - y0));
    }

    // The last line of the bindings' file prints this.
    static constexpr const char* BOUND = "the reading keys are bound";
    // The key bound to the script line that kills the agent (no key of the
    // game's own).
    static constexpr unsigned long DEATH_KEY = XK_End;
    static constexpr const char* DEATH_KEY_NAME = "End";
    static constexpr const char* DEATH_LINE = "$ Actor.RecieveDamage(ActorAction.Find('Player'), 1000)";
    // The key bound to the line that prints what the agent carries, and
    // what its file prints once it ran.
    static constexpr unsigned long PACK_KEY = XK_Delete;
    static constexpr const char* PACK_KEY_NAME = "Delete";
    static constexpr const char* PACK_BOUND = "the pack key is bound";

    static XServer* server;
    static bool serverStarted;
    std::unique_ptr<GameProcess> game;
    std::unique_ptr<Player> player;
    const char* step = "start";
    // The command file that binds the reading keys, while it is there.
    std::filesystem::path keysFile;
};

XServer* WindowRunTest::server = nullptr;
bool WindowRunTest::serverStarted = false;

// A first start, a new game from the main menu, the level's keys and menus,
// the agent's death and the mission restarted; out through the game menu's
// QUIT and the main menu's. The restarted mission is won as the quiet
// recording wins it instead, its score leading back to the main menu
// (VASK_WINDOW_MISSION=0 leaves it out, as the sanitized build's run does:
// its frames are too slow for a round walked on the wall clock).
TEST_F(WindowRunTest, AFirstStartPlayedToTheLevelAndOutThroughTheMenus)
{
    const char* missionOption = std::getenv("VASK_WINDOW_MISSION");
    const bool mission = !missionOption || std::string(missionOption) != "0";
    FirstStartToTheMainMenu();
    ASSERT_FALSE(HasFatalFailure());
    BindTheReadingKeys();
    ASSERT_FALSE(HasFatalFailure());
    BindThePackKey();
    ASSERT_FALSE(HasFatalFailure());

    NewGameToTheLevel();
    ASSERT_FALSE(HasFatalFailure());

    // The level: sky above, the yard below; a few steps forward change it.
    // The view comes up from black after the opening shot.
    step = "level";
    const auto showsLevel = [](const Picture& p) {
        return p.Brightness(0, 0, WINDOW_W, WINDOW_H) > 60.0 &&
               Share(p, 0, 0, WINDOW_W, 120, [](uint32_t c) { return Blue(c) > Red(c) + 30; }) > 0.6;
    };
    ASSERT_TRUE(LookUntil("level", showsLevel, 30.0)) << "no sky over the yard";
    // The recommended pack: four pouches filled, the grenade among them,
    // the backpack empty.
    const std::string pack = CarriedPack();
    EXPECT_EQ(pack, "@K 4 1 0");
    Pause(1.5);
    const Picture standing = Look("level");
    Pause(0.5);
    const Picture still = player->Look();
    // W held for a second and a half, and on while the view has not yet
    // moved on: a slow machine's few long frames cover the ground later.
    player->Down(XK_w);
    Pause(1.5);
    WaitUntil([&] { return player->Look().Differing(standing, 0, 360, WINDOW_W, WINDOW_H, 60) > 20000; }, 15.0);
    player->Up(XK_w);
    Pause(0.3);
    const Picture walked = Look("walked");
    const int idle = still.Differing(standing, 0, 360, WINDOW_W, WINDOW_H, 60);
    const int moved = walked.Differing(standing, 0, 360, WINDOW_W, WINDOW_H, 60);
    EXPECT_GT(moved, 20000) << "the picture hardly changed as he walked";
    EXPECT_GT(moved, 3 * idle) << "the walk changed no more than standing still";

    // A quick F5 saves, a quick F8 loads what it saved.
    step = "quicksave";
    player->Tap(XK_F5);
    ASSERT_TRUE(game->WaitForLog("Save game: ", 30.0)) << "F5 saved nothing";
    // The line stands in the log before the file is written.
    const std::filesystem::path quickSave = game->GameFolder() / "Profiles" / "Agent" / "quicksave.demossv";
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(quickSave); }, 30.0)) << quickSave;
    Pause(1.0);
    const int levelStarts = game->LogCount("Setup normal difficult level");
    player->Tap(XK_F8);
    ASSERT_TRUE(game->WaitForLog("Load game: ", 30.0)) << "F8 loaded nothing";
    ASSERT_TRUE(game->WaitForLog("Setup normal difficult level", 60.0, levelStarts)) << "the save does not play on";
    EXPECT_EQ(game->LogCount("Failed to load"), 0);
    Pause(2.0);

    // Another window takes the focus: the game stands still and takes no
    // keys; the focus back, the keys work again.
    step = "focus";
    Display* display = server->Connection();
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 60, 60, 0, 0, 0);
    XMapWindow(display, other);
    XSync(display, False);
    Pause(0.3);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    // The game stops within a frame or two; on a busy machine a frame takes
    // a while (a second and more), so the test waits for the picture to
    // stand still over three looks half a second apart.
    Picture away = player->Look();
    int stillLooks = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            Pause(0.5);
            const Picture now = player->Look();
            stillLooks = now.Differing(away, 0, 0, WINDOW_W, WINDOW_H, 30) < 200 ? stillLooks + 1 : 0;
            away = now;
            return stillLooks >= 3;
        },
        15.0))
        << "the game went on without the focus";
    Keep(away, "away");
    const int saves = game->LogCount("Save game: ");
    player->Hold(XK_F5, 0.3);
    Pause(1.5);
    EXPECT_EQ(game->LogCount("Save game: "), saves) << "a key reached the game without the focus";
    EXPECT_LT(player->Look().Differing(away, 0, 0, WINDOW_W, WINDOW_H, 30), 200) << "the game went on without the focus";
    EXPECT_TRUE(game->Running());
    XSetInputFocus(display, game->GameWindow(), RevertToParent, CurrentTime);
    XDestroyWindow(display, other);
    XSync(display, False);
    ASSERT_TRUE(WaitUntil([&] { return player->Focused(); }, 5.0));
    // The game takes keys again from its first frame after the focus came
    // back, when it has its keyboard again; a key pressed before that frame
    // is not seen, as a player's would not be (one pressed at once comes
    // with the focus and is lost). On a busy machine that frame may come
    // late: F5 again every two seconds until one is taken.
    Pause(0.5);
    const bool savedOnceBack = WaitUntil(
        [&] {
            player->Tap(XK_F5);
            return game->WaitForLog("Save game: ", 2.0, saves);
        },
        30.0);
    if (!savedOnceBack) {
        // The game refuses a save without a word (the agent dead, the
        // mission failed): whether it took the keys at all, the console's
        // key tells.
        const bool keys = OpenConsole(*player) && CloseConsole(*player);
        ADD_FAILURE() << (keys ? "F5 saved nothing once the focus came back, though the game takes keys (the "
                                 "console's key opened the console): the game refused the save"
                               : "no keys once the focus came back");
    }
    Pause(1.0);

    // Escape: the game menu over the paused, greyed level.
    step = "gamemenu";
    player->Tap(XK_Escape);
    // The menu's light beige window stands in the middle of the paused
    // level, which is grey through and through on either side of it.
    const auto showsGameMenu = [](const Picture& p) {
        const auto neutral = [&p](int x0, int x1) {
            const auto c = MeanColour(p, x0, 0, x1, WINDOW_H);
            return std::abs(c[0] - c[1]) < 3.0 && std::abs(c[1] - c[2]) < 3.0;
        };
        const auto box = MeanColour(p, 280, 200, 520, 420);
        return neutral(0, 250) && neutral(550, WINDOW_W) && box[0] - box[2] > 5.0 && box[0] - box[2] < 30.0 &&
               (box[0] + box[1] + box[2]) / 3.0 > 115.0;
    };
    ASSERT_TRUE(LookUntil("gamemenu", showsGameMenu, 30.0)) << "Escape did not open the game menu";
    Pause(WINDOW_OPENING);
    // The window's close button in play does not end the mission: the game
    // menu comes up instead (Escape closed, the button asks again).
    step = "closebutton";
    player->Tap(XK_Escape);
    ASSERT_TRUE(LookUntil("closebutton-play", showsLevel, 30.0)) << "Escape did not close the game menu";
    Pause(1.0);
    AskTheWindowToClose();
    ASSERT_TRUE(LookUntil("closebutton", showsGameMenu, 30.0)) << "the close button in play did not open the game menu";
    EXPECT_TRUE(game->Running()) << "the close button in play ended the game";
    Pause(WINDOW_OPENING);
    step = "gamemenu";
    // The paused level is blurred, and the menu's captions are dark on its
    // sheet.
    const Picture menuShown = Look("gamemenu");
    EXPECT_GT(menuShown.Count(360, 250, 440, 270, DarkText), 40) << "RESTART";
    EXPECT_GT(menuShown.Count(370, 386, 430, 406, DarkText), 30) << "QUIT";

    // Back in the game, the agent dies (a script line bound to a key does
    // it):
    // the game menu opens by itself a few seconds later, and Escape does
    // not take the dead agent back to the game.
    step = "death";
    player->Tap(XK_Escape);
    ASSERT_TRUE(LookUntil("backtogame", showsLevel, 30.0)) << "Escape did not close the game menu";
    // The blur goes as the game's time runs again: a busy machine's few
    // frames take a while to bring the level back sharp.
    const double blurred = menuShown.Sharpness(0, 0, 250, WINDOW_H);
    EXPECT_TRUE(LookUntil(
        "backtogame", [blurred](const Picture& p) { return blurred < p.Sharpness(0, 0, 250, WINDOW_H) / 3; }, 30.0))
        << "the level beside the menu is not blurred";
    // The key bound to the script line goes down until the level greys
    // (the agent dead; on a machine slow enough the guards' round may find
    // him and shoot him first, which leads to the menu all the same).
    const auto dead = [](const Picture& p) {
        const auto grey = [&p](int x0, int x1) {
            const auto c = MeanColour(p, x0, 300, x1, WINDOW_H);
            return std::abs(c[0] - c[1]) < 3.0 && std::abs(c[1] - c[2]) < 3.0;
        };
        return grey(0, 250) && grey(550, WINDOW_W);
    };
    player->Down(DEATH_KEY);
    EXPECT_TRUE(LookUntil("dead", dead, 30.0)) << "the key bound to the agent's death did not kill him";
    player->Up(DEATH_KEY);
    // The menu comes three seconds of game time after the death; a busy
    // machine's few frames may stretch them far.
    ASSERT_TRUE(LookUntil("deathmenu", showsGameMenu, 90.0)) << "no menu after the death";
    Pause(WINDOW_OPENING);
    player->Tap(XK_Escape);
    Pause(1.0);
    EXPECT_TRUE(showsGameMenu(Look("deathmenu-escape"))) << "Escape left the dead agent's menu";

    // RESTART and its question's OK: the mission afresh, which saves.
    step = "restart";
    const int starts = game->LogCount("the opening shot is over");
    player->Click(400, 260);  // RESTART
    Pause(WINDOW_OPENING);
    // The mission's replay reads the restarted mission's log.
    RecordedRun run(*game, *player);
    run.LogFromHere();
    player->Click(335, 375);  // OK
    ASSERT_TRUE(game->WaitForLog("the opening shot is over", 90.0, starts)) << "RESTART started nothing";
    ASSERT_TRUE(LookUntil("restarted", showsLevel, 30.0)) << "the restarted mission never came up";
    // The restart, after the quick load above, gives him the pack he began
    // the mission with.
    EXPECT_EQ(CarriedPack(), pack) << "the pack after RESTART";
    std::filesystem::remove(quickSave);
    const int savesBefore = game->LogCount("Save game: ");
    player->Tap(XK_F5);
    ASSERT_TRUE(game->WaitForLog("Save game: ", 30.0, savesBefore)) << "the restarted mission saved nothing";
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(quickSave); }, 30.0)) << quickSave;
    Pause(1.0);
    if (mission) {
        WinTheMissionAsRecorded(run);
        ASSERT_FALSE(HasFatalFailure());
        QuitFromTheMainMenu();
        return;
    }
    player->Tap(XK_Escape);
    ASSERT_TRUE(LookUntil("gamemenu2", showsGameMenu, 30.0)) << "Escape did not open the restarted game's menu";
    Pause(WINDOW_OPENING);

    // Out through the menus: the game menu's QUIT and its question, the
    // main menu's QUIT and its question; the program ends with code 0.
    step = "quit";
    const int menus = game->LogCount("the menu level is loaded");
    player->Click(400, 396);  // QUIT
    ASSERT_TRUE(LookUntil(
        "quitmission",
        // The question's beige box is wider than the menu: beige stands
        // where the grey level showed beside it.
        [](const Picture& p) {
            const auto beige = [](uint32_t c) { return Red(c) > 140 && Red(c) - Blue(c) > 8; };
            return Share(p, 253, 245, 268, 355, beige) > 0.8 && Share(p, 532, 245, 545, 355, beige) > 0.8;
        },
        30.0))
        << "the game menu's QUIT asked nothing";
    Pause(WINDOW_OPENING);
    player->Click(335, 375);  // OK
    ASSERT_TRUE(game->WaitForLog("the menu level is loaded", 60.0, menus)) << "no way back to the main menu";
    QuitFromTheMainMenu();
}

// The window's close button, or the desktop's close key: the window
// manager asks the window to close, and the game ends as its menu ends it.
TEST_F(WindowRunTest, ClosingTheWindowEndsTheGame)
{
    StartGame();
    ASSERT_FALSE(HasFatalFailure());
    step = "close";
    ASSERT_TRUE(game->WaitForLog("Server started...", 60.0));
    ASSERT_TRUE(LookUntil("close", [](const Picture& p) { return p.Brightness(0, 0, WINDOW_W, WINDOW_H) > 20.0; },
                          60.0));
    AskTheWindowToClose();
    EXPECT_EQ(game->WaitForExit(30.0), 0) << "the game did not end: " << game->Ended();
    EXPECT_EQ(game->LogCount("Server stoped..."), 1);
    EXPECT_EQ(game->UnexpectedLogLines(EXPECTED_LOG_WARNINGS), "");
}

// ---- the options' sliders, clicked, held, dragged and turned by the wheel --

// The sliders' run: its own X server, wide enough for a window of 1280 x 720
// beside the first start's 800 x 600.
class WindowRunSliders : public WindowRunTest {
protected:
    static void SetUpTestSuite()
    {
        server = new XServer();
        serverStarted = server->Start(1280, 800);
    }

    // A control of a menu window in the game's window: its place in the
    // window's template (x, y, width, height) of the template's height,
    // scaled and placed as the menus are (at 0.45 of the width, centred in
    // height).
    struct Place {
        int left, top, width, height;
        int X(double share) const { return left + static_cast<int>(share * width); }
        int Y() const { return top + height / 2; }
    };
    struct Screen {
        int width, height;
        double sx, sy;
        Place Of(int templateHeight, int x, int y, int w, int h) const
        {
            const int windowHeight = static_cast<int>(templateHeight * sy);
            const int left = static_cast<int>(0.45 * width);
            const int top = (height - windowHeight) / 2;
            return {left + static_cast<int>(x * sx), top + static_cast<int>(y * sy), static_cast<int>(w * sx),
                    static_cast<int>(h * sy)};
        }
        int Thumb() const { return static_cast<int>(15 * sy); }
    };
    static Screen ScreenOf(int width, int height)
    {
        if (width == 800 && height == 600)
            return {width, height, 1.0, 1.0};
        const double sx = width / 800.0;
        const double aspect = static_cast<double>(height) / width;
        return {width, height, sx, aspect >= 0.74 && aspect <= 0.81 ? height / 600.0 : sx};
    }

    // The knob's middle along a slider: the mean place of the pixels of the
    // bar's warm grey clearly darker than its track (the pointer's black and
    // white are neither); -1 when no knob shows.
    static int KnobX(const Picture& p, const Place& bar)
    {
        const auto warm = [](uint32_t c) {
            return Red(c) - Blue(c) >= 8 && Red(c) - Blue(c) <= 45 && Red(c) >= Green(c) && Green(c) >= Blue(c);
        };
        const auto level = [](uint32_t c) { return (Red(c) + Green(c) + Blue(c)) / 3; };
        int track = 0;
        for (int y = bar.top; y < bar.top + bar.height; ++y)
            for (int x = bar.left; x < bar.left + bar.width; ++x)
                if (warm(p.At(x, y)))
                    track = std::max(track, level(p.At(x, y)));
        long sum = 0;
        int count = 0;
        for (int y = bar.top; y < bar.top + bar.height; ++y)
            for (int x = bar.left; x < bar.left + bar.width; ++x) {
                const uint32_t c = p.At(x, y);
                if (warm(c) && level(c) > 50 && level(c) < track - 20) {
                    sum += x;
                    ++count;
                }
            }
        return count > bar.height * 3 ? static_cast<int>(sum / count) : -1;
    }

    // The knob's middle once it has moved off `from` and stands still over
    // two looks a third of a second apart: the mouse's effect shows a few
    // frames later, and a busy machine's frames come late. A knob that has
    // not moved in 20 s is read where it stands (for the check to
    // fail on). The picture read is kept under `name`, and given in `seen`.
    int KnobMovedFrom(const std::string& name, const Place& bar, int from, Picture* seen = nullptr)
    {
        Picture picture;
        int x = from;
        WaitUntil(
            [&] {
                picture = player->Look();
                x = KnobX(picture, bar);
                return x >= 0 && std::abs(x - from) > 2;
            },
            20.0);
        for (int still = 0, looks = 0; still < 2 && looks < 30; ++looks) {
            Pause(0.3);
            Picture next = player->Look();
            const int nextX = KnobX(next, bar);
            still = nextX == x ? still + 1 : 0;
            x = nextX;
            picture = std::move(next);
        }
        Keep(picture, name);
        if (seen)
            *seen = std::move(picture);
        return x;
    }

    void Wheel(bool awayFromThePlayer)
    {
        Display* display = server->Connection();
        const unsigned int button = awayFromThePlayer ? 4 : 5;
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XFlush(display);
    }

    // The game started in a window of the size its settings name, until the
    // window has the keyboard.
    void StartInAWindowOf(int width, int height)
    {
        ASSERT_TRUE(game->Start({"-log", "-windowed", "-console"})) << GameProcess::Program();
        Window window = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                window = game->FindWindow();
                return window != 0 || !game->Running();
            },
            90.0))
            << "no window in 90 s";
        ASSERT_NE(window, 0u) << game->Ended();
        player = std::make_unique<Player>(server->Connection(), window);
        ASSERT_TRUE(WaitUntil([&] { return player->Focused(); }, 20.0));
        const Picture first = player->Look();
        ASSERT_EQ(first.width, width);
        ASSERT_EQ(first.height, height);
    }

    // A menu window of the options opened through the main menu's pages:
    // each item clicked (the menu's items stand 30 rows apart from row 192 at
    // 800 x 600, scaled with the screen's width and height) once the page
    // before has shown; true once the window's beige stands where it is
    // placed.
    bool OpenOptionsWindow(const Screen& screen, const std::vector<int>& items, const Place& window)
    {
        for (int item : items) {
            Pause(1.5);
            player->Click(static_cast<int>(150 * screen.width / 800.0),
                          static_cast<int>((192 + 30 * item) * screen.height / 600.0));
        }
        const bool shown = LookUntil(
            "sliders-window",
            [&](const Picture& p) {
                return Share(p, window.left + 4, window.top + 4, window.left + window.width - 4,
                             window.top + window.height / 8, MenuBeige) > 0.8;
            },
            30.0);
        Pause(WINDOW_OPENING);
        return shown;
    }

    // The sound window's music slider clicked on its track, held there,
    // dragged by its knob in one move and in small steps; the video
    // window's resolution slider clicked, and a notch of the wheel over its
    // texture filter, which moves that slider alone, one step.
    void SlidersFollowTheMouse(int width, int height)
    {
        const Screen screen = ScreenOf(width, height);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const int thumb = screen.Thumb();

        step = "sliders-sound";
        const Place sound = screen.Of(188, 0, 0, 320, 188);
        // OPTIONS is the fourth item of the main menu, SOUND the second of
        // its page.
        ASSERT_TRUE(OpenOptionsWindow(screen, {3, 1}, sound))
            << "no sound window at " << size;
        const Place music = screen.Of(188, 136, 38, 170, 15);
        const int start = KnobX(Look(("sliders-" + size + "-music").c_str()), music);
        ASSERT_GT(start, music.X(0.5)) << "the music's knob, loud";
        // A click on the track before the knob: a page (a fifth) towards the
        // pointer.
        player->Click(music.X(0.1), music.Y());
        const int clicked = KnobMovedFrom("sliders-" + size + "-clicked", music, start);
        EXPECT_LT(clicked, start - thumb) << "a click on the track at " << size;
        EXPECT_GT(clicked, music.X(0.1) + thumb) << "a click moves a page, not to the pointer, at " << size;
        // Held on the track: page after page, up to the pointer (held on a
        // while a busy machine's few frames have not brought it there).
        player->MoveTo(music.X(0.1), music.Y());
        player->Button(true);
        Pause(2.0);
        WaitUntil([&] { return std::abs(KnobX(player->Look(), music) - music.X(0.1)) <= thumb; }, 20.0);
        player->Button(false);
        const int held = KnobMovedFrom("sliders-" + size + "-held", music, clicked);
        EXPECT_NEAR(held, music.X(0.1), thumb) << "held on the track at " << size;
        // The knob taken and dragged in one move.
        const int far = music.width / 2;
        player->MoveTo(held, music.Y());
        player->Button(true);
        Pause(0.3);
        player->Move(far, 0);
        Pause(0.5);
        player->Button(false);
        const int dragged = KnobMovedFrom("sliders-" + size + "-dragged", music, held);
        EXPECT_NEAR(dragged, held + far, thumb) << "the knob dragged in one move at " << size;
        // And back in small steps.
        const int stepLength = std::max(2, music.width / 40);
        player->MoveTo(dragged, music.Y());
        player->Button(true);
        Pause(0.3);
        for (int i = 0; i < 10; ++i) {
            player->Move(-stepLength, 0);
            Pause(0.15);
        }
        Pause(0.3);
        player->Button(false);
        const int stepped = KnobMovedFrom("sliders-" + size + "-stepped", music, dragged);
        EXPECT_NEAR(stepped, dragged - 10 * stepLength, thumb) << "the knob dragged in small steps at " << size;
        // Escape: the window goes, its volumes with it.
        player->Tap(XK_Escape);
        ASSERT_TRUE(LookUntil(
            "sliders-sound-closed",
            [&](const Picture& p) { return Share(p, sound.left + 4, sound.top + 4, sound.X(0.98), sound.top + 20,
                                                 MenuBeige) < 0.3; },
            30.0));

        step = "sliders-video";
        const Place video = screen.Of(276, 0, 0, 360, 276);
        // GRAPHICS on the same page, and VIDEO first on its own.
        ASSERT_TRUE(OpenOptionsWindow(screen, {0, 0}, video)) << "no video window at " << size;
        const Place resolution = screen.Of(276, 134, 36, 120, 15);
        const Place filter = screen.Of(276, 134, 166, 120, 15);
        const Picture opened = Look(("sliders-" + size + "-video").c_str());
        const int firstMode = KnobX(opened, resolution);
        ASSERT_GE(firstMode, 0) << "the resolution's knob: the window's size and the screen's are offered";
        player->Click(resolution.X(0.95), resolution.Y());
        EXPECT_GT(KnobMovedFrom("sliders-" + size + "-resolution", resolution, firstMode),
                  firstMode + resolution.width / 2)
            << "a click on the resolution's track at " << size;
        // A notch away from the player over the texture filter: one step
        // down (trilinear to bilinear), and no other slider moves.
        player->MoveTo(filter.X(0.5), filter.Y());
        Pause(0.5);
        const Picture before = player->Look();
        const int filterBefore = KnobX(before, filter);
        Wheel(true);
        Picture after;
        EXPECT_NEAR(KnobMovedFrom("sliders-" + size + "-wheel", filter, filterBefore, &after),
                    filterBefore - (filter.width - thumb) / 2, 3)
            << "one notch over the texture filter at " << size;
        for (int row = 0; row < 5; ++row) {
            const Place other = screen.Of(276, 134, 36 + 26 * row, 120, 15);
            EXPECT_LT(after.Differing(before, other.left, other.top, other.left + other.width, other.top + other.height,
                                      30),
                      3)
                << "the slider of row " << row << " moved with the wheel at " << size;
        }
        // Cancelled: the display stays as it is.
        player->Tap(XK_Escape);
        ASSERT_TRUE(LookUntil(
            "sliders-video-closed",
            [&](const Picture& p) { return Share(p, video.left + 4, video.top + 4, video.X(0.98), video.top + 20,
                                                 MenuBeige) < 0.3; },
            30.0));
        // Back to the main menu's first page.
        player->Tap(XK_Escape);
        Pause(0.6);
        player->Tap(XK_Escape);
        Pause(0.6);
    }
};

// The options' sliders follow the mouse in the first start's 800 x 600
// window and, started again with a 1280 x 720 window in the settings, in
// that one: clicked on the track, held, dragged by the knob in one move and
// in small steps, and turned by the wheel.
TEST_F(WindowRunSliders, TheOptionsSlidersFollowTheMouseAtTwoWindowSizes)
{
    FirstStartToTheMainMenu();
    ASSERT_FALSE(HasFatalFailure());
    SlidersFollowTheMouse(WINDOW_W, WINDOW_H);
    ASSERT_FALSE(HasFatalFailure());
    QuitFromTheMainMenu();
    ASSERT_FALSE(HasFatalFailure());

    // The settings file names a 1280 x 720 window.
    step = "wide";
    const std::filesystem::path text = game->GameFolder() / "wide.vaskvs.txt";
    std::ofstream(text) << "root {\n    Video {\n        Adapter = 0;\n        ModeWidth = 1280;\n"
                           "        ModeHeight = 720;\n        ModeBpp = 32;\n        ModeRefreshRate = 0;\n"
                           "        Antialiasing = 4;\n        VSync = false;\n        TrippleBuffering = false;\n"
                           "        ModeWindowed = true;\n        Gamma = 1.0;\n    }\n}\n";
    const std::string compile = std::string("\"") + VASK_VALUE_TREE_TOOL + "\" compile \"" + text.string() + "\" \"" +
                                (game->GameFolder() / "korvex.vaskvs").string() + "\" > /dev/null";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
    StartInAWindowOf(1280, 720);
    ASSERT_FALSE(HasFatalFailure());
    // The intro again, which Escape skips (the log is the new run's); the
    // profile list, whose SELECT takes the profile of the first start.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (game->LogCount("the menu level is loaded") > 0)
                return true;
            const Picture p = player->Look();
            if (!p.Empty() && Share(p, 0, 0, p.width, p.height, VideoBar) > 0.2) {
                player->Tap(XK_Escape);
                Pause(1.0);
            }
            return false;
        },
        90.0))
        << "no menu level";
    const Screen wide = ScreenOf(1280, 720);
    const Place profiles = wide.Of(228, 0, 0, 300, 228);
    ASSERT_TRUE(LookUntil(
        "wide-profiles",
        [&](const Picture& p) {
            return Share(p, profiles.left + 4, profiles.top + 4, profiles.X(0.98), profiles.top + 20, MenuBeige) > 0.8;
        },
        30.0))
        << "no profile list";
    Pause(WINDOW_OPENING);
    const Place select = wide.Of(228, 202, 192, 90, 26);
    player->Click(select.X(0.5), select.Y());
    ASSERT_TRUE(LookUntil(
        "wide-mainmenu",
        [&](const Picture& p) {
            return Share(p, profiles.left + 4, profiles.top + 4, profiles.X(0.98), profiles.top + 20, MenuBeige) < 0.3;
        },
        30.0))
        << "SELECT took no profile";
    Pause(1.0);
    SlidersFollowTheMouse(1280, 720);
    EXPECT_EQ(game->UnexpectedLogLines(EXPECTED_LOG_WARNINGS), "");
}

}  // namespace
