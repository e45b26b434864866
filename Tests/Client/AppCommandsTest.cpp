// The application's console commands, from the command line and from a
// script through "System.ConsoleCommand", and the "System" table's save and
// load requests.
#include "AppFixture.h"

#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Script/ScriptHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using FakeLinks::Calls;
using FakeLinks::Journal;
using Strings = std::vector<std::string>;

// The log is captured from before the start, so that the console, which
// hands every line on to the sink in force when it was made, hands them to
// the capture.
class AppCommands : public AppFixture {
protected:
    void Start()
    {
        log = std::make_unique<VaskTest::LogCapture>();
        StartApp();
    }
    void StartWithLevel()
    {
        Start();
        app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);
        ASSERT_NE(Level(), nullptr);
        Level()->aiManager = true;
        Level()->controller = true;
        Journal().clear();
    }
    void TearDown() override
    {
        StopApp();
        log.reset();
        AppFixture::TearDown();
    }

    struct Result {
        Strings output;
        Strings log;
    };
    // A line from the command line: what its output sink and the log got.
    Result Line(const std::string& line)
    {
        VaskTest::RecordingSink output;
        const size_t before = log->lines.size();
        Vask::ExecuteCommand(line.c_str(), &output);
        return {output.lines, Strings(log->lines.begin() + static_cast<std::ptrdiff_t>(before), log->lines.end())};
    }
    // A line from a script: it runs through the console, whose output and
    // log lines both reach the log.
    Strings Script(const std::string& line)
    {
        const size_t before = log->lines.size();
        Vask::g_opScriptHost->DoString(("System:ConsoleCommand([[" + line + "]])").c_str());
        return Strings(log->lines.begin() + static_cast<std::ptrdiff_t>(before), log->lines.end());
    }
    // An integer global of the script.
    int32_t Global(const char* name)
    {
        Vask::g_opScriptHost->DoString((std::string("function t_get() return ") + name + " end").c_str());
        Vask::ScriptCallValue value{};
        value.type = Vask::ScriptCallValue::INTEGER;
        EXPECT_TRUE(Vask::g_opScriptHost->CallFunction("t_get", nullptr, 0, &value, 1)) << name;
        return value.value.i;
    }

    static void Place(Vask::Node& node, const Vask::Vec3& position)
    {
        node.m_vPosition = position;
        node.BuildLocalMatrix();
    }

    std::unique_ptr<VaskTest::LogCapture> log;
};

struct LineCase {
    const char* line;
    Strings output;
    Strings log;
};

TEST_F(AppCommands, BadArgumentsAnswerAlikeFromTheCommandLineAndFromScripts)
{
    Start();
    ASSERT_EQ(app->GetLevel(), nullptr);
    const LineCase withoutLevel[] = {
        {"PL_SavePos", {"No active level found"}, {}},
        {"PL_RestorePos spot", {"No active level found"}, {}},
        {"PL_ShowPos", {"No active level found"}, {}},
        {"L_CreateItem Weapon.Pistol", {}, {}},
        {"PL_Respawn", {}, {}},
        {"SaveState slot", {}, {}},
        {"Cheat \"invisible\"", {}, {}},
        {"Cheat \"?\"", {}, {}},
    };
    const LineCase withLevel[] = {
        {"L_LoadLevel", {"Level not specified"}, {}},
        {"L_LoadLevel demo", {"Invalid arguments"}, {}},
        {"L_CreateItem", {"Item not specified <class.template>"}, {}},
        {"L_CreateItem Weapon", {"Item class not specified"}, {}},
        {"L_CreateItem Weapon.missing", {"Failed to create item <Weapon,missing>"}, {}},
        {"AddLevelDesc \"x\"", {"Invalid arguments : <level> <level_name>"}, {}},
        {"AddLevelDesc x \"LVL1\"", {"Invalid first argument"}, {}},
        {"AddLevelDesc \"x\" LVL1", {"Invalid second argument"}, {}},
        {"PlayAVI \"a.avi\"", {"Invalid arguments : <avi> <finish_command>"}, {}},
        {"PlayAVI a.avi \"OpenLevels\"", {"Invalid first argument"}, {}},
        {"PlayAVI \"a.avi\" OpenLevels", {"Invalid second argument"}, {}},
        {"PL_SavePos ../up", {"WARNING: Invalid position name <../up>"}, {}},
        {"PL_RestorePos nowhere", {"Failed to open position <nowhere.pos>"}, {}},
        {"SetGamma", {"Gamma not specified"}, {}},
        {"SetBrightness", {"Brightness not specified"}, {}},
        {"SaveState", {"Name must be specified"}, {}},
        {"SaveState ../up", {}, {"WARNING: Invalid save name <../up>"}},
        {"LoadState", {"Name must be specified"}, {}},
        {"LoadState nothing", {"Failed to load state <nothing>"}, {"WARNING: Failed top open state <nothing.demossv>"}},
        {"Cheat", {}, {}},
        {"Cheat invisible", {}, {}},
        {"Cheat \"Invisible\"", {}, {}},
    };
    const int32_t levels = app->GetLevelDescriptions().Count();
    auto check = [&](const LineCase& c) {
        SCOPED_TRACE(c.line);
        const Result fromLine = Line(c.line);
        EXPECT_EQ(fromLine.output, c.output);
        EXPECT_EQ(fromLine.log, c.log);
        Strings both = c.log;
        both.insert(both.end(), c.output.begin(), c.output.end());
        EXPECT_EQ(Script(c.line), both);
    };
    for (const LineCase& c : withoutLevel)
        check(c);

    app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);
    Level()->aiManager = true;
    Level()->controller = true;
    Journal().clear();
    for (const LineCase& c : withLevel)
        check(c);

    // Nothing else changed: the same level runs, no level was listed, no
    // test mode was switched, no video runs and no file was written.
    EXPECT_EQ(Calls("level2"), Strings{});
    EXPECT_EQ(Calls("level1.CreateItem"), (Strings{"level1.CreateItem Weapon missing 0",
                                                   "level1.CreateItem Weapon missing 0"}));
    EXPECT_EQ(app->GetLevelDescriptions().Count(), levels);
    EXPECT_EQ(links->ai.cheatFlags, 0u);
    EXPECT_EQ(app->GetVideoPlayer(), nullptr);
    EXPECT_EQ(app->GetGamma(), 1.0f);
    for (const auto& entry : std::filesystem::directory_iterator(root / "bin"))
        EXPECT_NE(entry.path().extension(), ".pos") << entry.path();
    EXPECT_FALSE(std::filesystem::exists(root / "up.demossv"));
}

TEST_F(AppCommands, LevelsListVideosAndItemsWithGoodArguments)
{
    StartWithLevel();
    Vask::Camera* camera = Level()->GetControllerCamera();
    camera->m_vPosition = Vask::Vec3{4.0f, 5.0f, 6.0f};

    // An item at the controller's camera, with a code of up to three letters.
    EXPECT_EQ(Line("L_CreateItem Weapon.Pistol PST").output, Strings{});
    EXPECT_EQ(Level()->lastPlacement.flags, Vask::ITEM_PLACEMENT_CONSOLE);
    EXPECT_EQ(Level()->lastPlacement.position.y, 5.0f);
    EXPECT_EQ(Level()->lastPlacement.code, Vask::MakeFourCC("PST"));
    Script("L_CreateItem Weapon.Pistol CODE");
    EXPECT_EQ(Level()->lastPlacement.code, 0u);
    Level()->controller = false;
    Line("L_CreateItem Weapon.Pistol");
    EXPECT_EQ(Calls("level1.CreateItem"), (Strings{"level1.CreateItem Weapon Pistol " +
                                                       std::to_string(Vask::MakeFourCC("PST")),
                                                   "level1.CreateItem Weapon Pistol 0"}));

    // Three arguments: the difficulty is chosen, the level is not open.
    Script("AddLevelDesc \"next\" \"LVL2\"");
    const Vask::LevelDescription& added = app->GetLevelDescriptions()[app->GetLevelDescriptions().Count() - 1];
    EXPECT_STREQ(added.levelName.c_str(), "next");
    EXPECT_EQ(added.chooseDifficulty, 1);
    EXPECT_EQ(added.opened, 0);
    EXPECT_EQ(Script("OpenLevels"), Strings{"Levels opened.."});
    EXPECT_EQ(added.opened, 1);

    // A level with a mode and one more argument loads as a mission.
    Line("L_LoadLevel \"other\" 1 7");
    EXPECT_EQ(app->GetCurrentLevelMode(), Vask::LEVEL_MODE_MISSION);
    Script("L_LoadLevel \"menu\" 1");
    EXPECT_STREQ(app->GetCurrentLevelName().c_str(), "menu");
    EXPECT_EQ(app->GetCurrentLevelMode(), Vask::LEVEL_MODE_MENU);

    // A video that cannot be played runs its finish command at once.
    const Strings played = Script("PlayAVI \"missing.avi\" \"OpenLevels\"");
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(played.back(), "Levels opened..");
    EXPECT_TRUE(log->Contains("WARNING: Failed to play avi file <missing.avi>")) << log->Text();
    EXPECT_EQ(app->GetVideoPlayer(), nullptr);
}

TEST_F(AppCommands, PositionsOfThePlayerOrTheFreeCamera)
{
    StartWithLevel();
    Vask::Node& player = Level()->playerNode;
    Place(player, Vask::Vec3{1.0f, 2.0f, 3.0f});

    EXPECT_EQ(Line("PL_SavePos").output, Strings{"Position <_default.pos> saved..."});
    EXPECT_EQ(Script("PL_SavePos spot"), Strings{"Position <spot.pos> saved..."});
    const std::string bytes = ReadBytes(root / "bin" / "spot.pos");
    ASSERT_EQ(bytes.size(), 12u);
    float stored[3];
    std::memcpy(stored, bytes.data(), sizeof stored);
    EXPECT_EQ(stored[0], 1.0f);
    EXPECT_EQ(stored[2], 3.0f);
    EXPECT_EQ(ReadBytes(root / "bin" / "_default.pos"), bytes);

    // The player takes a restored position and is marked for its world.
    Place(player, Vask::Vec3{0.0f, 0.0f, 0.0f});
    player.m_dwFlags = 0;
    EXPECT_EQ(Line("PL_RestorePos spot").output, Strings{});
    EXPECT_EQ(player.m_vPosition.y, 2.0f);
    EXPECT_EQ(player.GetWorldMatrix().m[14], 3.0f);
    EXPECT_NE(player.m_dwFlags & Vask::NODE_CHANGED, 0u);
    EXPECT_EQ(Script("PL_ShowPos"), Strings{"Player position is ( 1.000000, 2.000000, 3.000000 )"});

    // Without "cl_camplayer" the free camera moves and keeps looking at its
    // target; the player's position is still the one saved.
    Vask::SetConVarBool("cl_camplayer", false);
    Vask::Camera& camera = *Level()->GetFreeCamera();
    camera.m_iAxisMode = 0;
    camera.m_vTarget = Vask::Vec3{1.0f, 2.0f, 7.0f};
    camera.m_bViewDirty = 0;
    EXPECT_EQ(Line("PL_ShowPos").output, Strings{"Camera position is ( 0.000000, 0.000000, 0.000000 )"});
    Line("PL_RestorePos spot");
    EXPECT_EQ(camera.m_vPosition.x, 1.0f);
    EXPECT_EQ(camera.m_fTargetDistance, 4.0f);
    EXPECT_EQ(camera.m_vDirection.z, 1.0f);
    EXPECT_EQ(camera.m_bViewDirty, 1);
    EXPECT_EQ(Line("PL_ShowPos").output, Strings{"Camera position is ( 1.000000, 2.000000, 3.000000 )"});
    Vask::SetConVarBool("cl_camplayer", true);

    // No player: positions are saved from the free camera; the player's
    // position can be neither restored nor shown.
    Level()->player = false;
    camera.m_vPosition = Vask::Vec3{9.0f, 8.0f, 7.0f};
    Line("PL_SavePos cam");
    std::memcpy(stored, ReadBytes(root / "bin" / "cam.pos").data(), sizeof stored);
    EXPECT_EQ(stored[0], 9.0f);
    EXPECT_EQ(Line("PL_RestorePos cam").output, Strings{"No active player found"});
    EXPECT_EQ(Script("PL_ShowPos"), Strings{"No active player found"});
}

TEST_F(AppCommands, RespawnGammaBrightnessAndScriptLines)
{
    StartWithLevel();

    // A respawn once the player's state allows it.
    Line("PL_Respawn");
    EXPECT_EQ(Calls("level1.Respawn"), Strings{});
    Level()->playerFlags = 0x20000;
    Script("PL_Respawn");
    EXPECT_EQ(Calls("level1.Respawn"), Strings{"level1.RespawnPlayer"});

    // Gamma and brightness go to the display and the options, which are not
    // applied again; a value that is no number is 0.
    struct Case {
        const char* line;
        float gamma;
        float brightness;
        float optionsBrightness;  // the options' own until set
    };
    const Case cases[] = {
        {"SetGamma 1.5", 1.5f, 0.0f, -0.15f},
        {"SetBrightness 0.25", 1.5f, 0.25f, 0.25f},
        {"SetGamma bright", 0.0f, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        Script(c.line);
        EXPECT_EQ(app->GetGamma(), c.gamma) << c.line;
        EXPECT_EQ(app->GetOptions().gamma.gamma, c.gamma) << c.line;
        EXPECT_EQ(app->GetBrightness(), c.brightness) << c.line;
        EXPECT_EQ(app->GetOptions().gamma.brightness, c.optionsBrightness) << c.line;
    }

    // "$" joins its arguments, each with a blank, into one line of script.
    Line("$ t_sum = 40 + 2");
    EXPECT_EQ(Global("t_sum"), 42);
    Script("$ t_quoted = 'a b' t_len = string.len(t_quoted)");
    EXPECT_EQ(Global("t_len"), 3);
    // The line holds 511 characters: of twenty 30-character statements after
    // the first, sixteen fit.
    std::string line = "$ t_n=0";
    for (int i = 0; i < 20; ++i)
        line += " t_n=t_n+1+0*000000000000000000";
    Line(line);
    EXPECT_EQ(Global("t_n"), 16);
    const Result error = Line("$ this is no script");
    ASSERT_EQ(error.log.size(), 1u);
    EXPECT_EQ(error.log[0].rfind("ScriptError: ", 0), 0u) << error.log[0];
}

TEST_F(AppCommands, CheatTogglesTheTestModesAndReportsThem)
{
    StartWithLevel();
    app->AddLevelDescription("demo", "LVL1", true, true);
    app->AddLevelDescription("next", "LVL2", true, false);

    struct Case {
        const char* line;
        Strings log;
        uint32_t flags;
    };
    const Case cases[] = {
        {"Cheat \"?\"", {}, 0x00},
        {"Cheat \"invisible\"", {"Cheat invisible is turned on"}, 0x01},
        {"Cheat \"disable ai\"", {"Cheat disableai is turned on"}, 0x05},
        {"Cheat \"rovuzozod\"", {"Cheat rovuzozod is turned on"}, 0x25},
        {"Cheat \"camouflage\"", {"Cheat camouflage is turned on"}, 0x27},
        {"Cheat \"?\"",
         {"cheat camouflage", "cheat invisible", "cheat disable ai", "cheat rovuzozod"},
         0x27},
        {"Cheat \"invisible\"", {"Cheat invisible is turned off"}, 0x26},
        {"Cheat 'silence'", {"Cheat silence is turned on"}, 0x2E},
        {"Cheat \"general\"", {"Cheat general is turned on"}, 0x3E},
    };
    for (const Case& c : cases) {
        const Result result = Line(c.line);
        EXPECT_EQ(result.output, Strings{}) << c.line;
        EXPECT_EQ(result.log, c.log) << c.line;
        EXPECT_EQ(links->ai.cheatFlags, c.flags) << c.line;
    }

    // The further test mode is reported when its variable is set.
    links->ai.cheatFlags = 0;
    Vask::SetConVarBool("cl_vadudava", true);
    EXPECT_EQ(Script("Cheat \"?\""), Strings{"cheat vadudava"});
    Vask::SetConVarBool("cl_vadudava", false);

    // "complete" finishes the mission and opens its end screen.
    Script("Cheat \"complete\"");
    EXPECT_EQ(Calls("ui.ShowMissionScore"), Strings{"ui.ShowMissionScore 1 1"});
    EXPECT_TRUE(Vask::IsLevelOpened(1));

    // Without an AI manager nothing happens.
    Level()->aiManager = false;
    EXPECT_EQ(Line("Cheat \"invisible\"").log, Strings{});
    EXPECT_EQ(links->ai.cheatFlags, 0u);
}

TEST_F(AppCommands, SaveAndLoadStatesFromTheCommandLine)
{
    StartWithLevel();
    EXPECT_EQ(Line("SaveState slot").output, Strings{"State <slot> saved..."});
    EXPECT_TRUE(std::filesystem::exists(root / "bin" / "slot.demossv"));
    // The command saves whatever the level allows.
    Level()->savingEnabled = false;
    EXPECT_EQ(Script("SaveState other"), (Strings{"Save game: other.demossv", "State <other> saved..."}));

    // A load waits for the frame's end.
    EXPECT_EQ(Line("LoadState slot").output, Strings{});
    EXPECT_TRUE(app->HasPendingLoad());
    app->Tick(0.0f);
    EXPECT_FALSE(app->HasPendingLoad());
    EXPECT_NE(FakeLinks::IndexOf("level2.LoadState"), -1);
    EXPECT_STREQ(app->GetLevel()->GetName(), "demo");
}

TEST_F(AppCommands, SystemTableSavesAndLoadsThroughTheApplication)
{
    StartWithLevel();
    Vask::ScriptHost* host = Vask::g_opScriptHost;

    // A name without "." gets the save extension; one with it is the file.
    host->DoString("System:SaveGame('slot1', true) System:SaveGame('my.sav', false)");
    EXPECT_TRUE(std::filesystem::exists(root / "bin" / "slot1.demossv"));
    EXPECT_TRUE(std::filesystem::exists(root / "bin" / "my.sav"));
    EXPECT_EQ(Calls("ui.AddSmallMessage").size(), 1u);
    // Only where the game allows saving, and never outside the folder.
    Level()->savingEnabled = false;
    host->DoString("System:SaveGame('slot2', true)");
    Level()->savingEnabled = true;
    host->DoString("System:SaveGame('../up.sav', true) System:SaveGame()");
    EXPECT_FALSE(std::filesystem::exists(root / "bin" / "slot2.demossv"));
    EXPECT_FALSE(std::filesystem::exists(root / "up.sav"));

    // A load is requested for the end of the frame.
    host->DoString("System:LoadGame('slot1', false)");
    EXPECT_TRUE(app->HasPendingLoad());
    EXPECT_STREQ(app->GetPendingRequest().c_str(), "slot1.demossv");
    app->Tick(0.0f);
    EXPECT_NE(FakeLinks::IndexOf("level2.LoadState"), -1);
    EXPECT_EQ(app->GetLevel(), static_cast<Vask::GameLevel*>(links->levels.last));

    // A save that cannot be opened reopens the game menu when asked to.
    Journal().clear();
    host->DoString("System:LoadGame('absent', true)");
    EXPECT_FALSE(app->HasPendingLoad());
    EXPECT_EQ(Calls("ui.OpenGameMenu"), Strings{"ui.OpenGameMenu 1"});
    host->DoString("System:LoadGame('absent', false)");
    EXPECT_EQ(Calls("ui.OpenGameMenu").size(), 1u);
}

}  // namespace
