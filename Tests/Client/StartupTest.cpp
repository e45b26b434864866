// The start-up in its order, the shutdown in its order, and the fatal exits
// of the start-up.
#include "AppFixture.h"

#include "Core/ConVar.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Script/ScriptHost.h"
#include "UI/Server.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using FakeLinks::Calls;
using FakeLinks::Find;
using FakeLinks::IndexOf;

void WriteTree(const std::filesystem::path& path, const char* text)
{
    Vask::VScriptBuilderNode root;
    std::string error;
    ASSERT_TRUE(Vask::Tools::ParseValueTreeText(text, std::strlen(text), root, error)) << error;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(root.Save(path.string().c_str()));
}

using StartupTest = AppFixture;

TEST_F(StartupTest, ServicesComeUpInTheirOrderAndTheStartupFileRunsLast)
{
    links->templates.variants = {"PlayerSuit"};
    WriteData("Scripts/Effects/smoke.sef", "effect");
    WriteData("Scripts/Effects/readme.txt", "not an effect");
    WriteData("Scripts/Templates/actors.vaskvs", "templates");
    WriteData("Scripts/startup.vask", "; the demo's levels\r\nAddLevelDesc \"demo\" \"LVL1\" 0 1\r\n"
                                      "L_LoadLevel \"gamemenu\" 1\r\n");
    StartApp();

    // Each subsystem is reached once the real services it uses exist.
    const std::vector<std::string> expected = {
        "surfaces.Init",
        "sound.CreateManager 0 255",
        "sound.SetSoundVolume 1.000000",
        "sound.SetStreamVolume 0.700000",
        "sound.SetFirstVolume 1.000000",
        "sound.LoadBank Sounds\\basesoundsfx.vaskvs",
        "effects.Create",
        "effects.Load Scripts\\Effects\\smoke.sef",
        "ui.Initialize ui\\ui.vaskvs",
        "templates.Load Scripts\\Templates\\actors.vaskvs",
        "templates.PlayerMark Actor Player",
        "templates.PlayerMark Actor PlayerSuit",
        "surfaces.Load Scripts\\Surfaces.vaskvs",
        "surfaces.LoadTexture Scripts\\TextureSurfaces.vask",
        "world.Create",
        "ai.Startup",
    };
    std::vector<std::string> startup;
    for (const std::string& call : Calls())
        if (call.rfind("level", 0) != 0)
            startup.push_back(call);
    startup.resize(std::min(startup.size(), expected.size()));
    EXPECT_EQ(startup, expected);

    struct Moment {
        const char* call;
        const char* services;
    };
    const Moment moments[] = {
        {"surfaces.Init", ""},
        {"sound.CreateManager 0 255", "render input"},
        {"effects.Create", "render input script"},
        {"ui.Initialize ui\\ui.vaskvs", "render input script ui"},
        {"ai.Startup", "render input script ui"},
    };
    for (const Moment& moment : moments) {
        const FakeLinks::Entry* entry = Find(moment.call);
        ASSERT_NE(entry, nullptr) << moment.call;
        EXPECT_EQ(entry->services, moment.services) << moment.call;
    }

    // The start-up file ran after everything else: the level list holds its
    // level, and its menu level was loaded.
    ASSERT_EQ(Vask::GetLevelCount(), 1);
    EXPECT_STREQ(Vask::GetLevelName(0), "demo");
    EXPECT_FALSE(Vask::IsDifficultySelectable(0));
    EXPECT_TRUE(Vask::IsLevelOpened(0));
    EXPECT_GT(IndexOf("level1.Load gamemenu"), IndexOf("ai.Startup"));
    ASSERT_NE(app->GetLevel(), nullptr);
    EXPECT_EQ(app->GetCurrentLevelMode(), Vask::LEVEL_MODE_MENU);

    // The default input context with its eleven bindings; the options know
    // the application as a listener.
    Vask::InputControl* control = Vask::GetInputServer()->FindControl("default");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->bindings.Count(), 11);
    EXPECT_EQ(Vask::GetInputServer()->sensitivity, 2.5f);
    EXPECT_EQ(app->GetOptions().GetListenerCount(), 1);
    // A first start leaves a settings file with the defaults.
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
}

TEST_F(StartupTest, ShutdownTakesTheServicesDownInItsOrder)
{
    StartApp();
    app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);
    FakeLinks::Journal().clear();
    StopApp();

    const std::vector<std::string> expected = {
        "ui.ShowGameBriefing 0", "ui.StopHudSounds",   "level1.Delete",     "ui.Shutdown",
        "ai.Shutdown",           "world.Destroy",      "templates.UnloadAll", "surfaces.Free",
        "effects.Destroy",       "sound.DestroyManager", "levels.DestroyObjectClassRegistry",
    };
    EXPECT_EQ(Calls(), expected);
    // The UI server goes before the effects and sound; input and the script
    // host before the object registry; the render server after it.
    EXPECT_EQ(Find("effects.Destroy")->services, "render input script");
    EXPECT_EQ(Find("levels.DestroyObjectClassRegistry")->services, "render");
    EXPECT_EQ(Vask::GetRenderServer(), nullptr);
    EXPECT_EQ(Vask::GetRootServer(), nullptr);
}

TEST_F(StartupTest, WithoutASoundDeviceStartupGoesOnWithSubtitles)
{
    struct Case {
        const char* sound;  // the "Sound" block of the settings file
        const char* created;
    };
    const Case cases[] = {
        {"SndQuality = -1;", "sound.CreateManager -1 255"},
        {"SndQuality = 1; SndType = 0;", "sound.CreateManager -1 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        Vask::SetConVarBool("cl_subtitles", false);
        WriteTree(SettingsFile(), (std::string("root { Sound { ") + c.sound + " } }").c_str());
        FakeLinks::Journal().clear();
        StartApp();
        EXPECT_NE(Find(c.created), nullptr);
        EXPECT_EQ(Find("sound.SetSoundVolume 1.000000"), nullptr);
        EXPECT_TRUE(Vask::GetConVarBool("cl_subtitles", false));
        EXPECT_NE(Find("sound.LoadBank Sounds\\basesoundsfx.vaskvs"), nullptr);
        StopApp();
    }
}

// The fatal exits run in a child process: exit code -1 and the message.
class StartupDeathTest : public AppFixture {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        AppFixture::SetUp();
    }
};

TEST_F(StartupDeathTest, NoVideoWindow)
{
    WriteTree(SettingsFile(), "root { Video { ModeWidth = 40000; ModeHeight = 30000; } }");
    EXPECT_EXIT(StartApp(), testing::ExitedWithCode(255), "Can't initialize video window\\.");
}

TEST_F(StartupDeathTest, NoVideoModeInFullScreen)
{
    WriteTree(SettingsFile(), "root { Video { ModeWidth = 1000; ModeHeight = 700; ModeWindowed = false; } }");
    EXPECT_EXIT(StartApp({}), testing::ExitedWithCode(255), "WARNING: Can't initialize video mode\\.");
}

TEST_F(StartupDeathTest, HudThatFailsToLoad)
{
    links->ui.initializes = false;
    EXPECT_EXIT(StartApp(), testing::ExitedWithCode(255), "Failed to initialize HUD <ui\\\\ui\\.vaskvs>");
}

}  // namespace
