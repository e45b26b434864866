// The start-up in its order, the shutdown in its order, and the fatal exits
// of the start-up.
#include "AppFixture.h"

#include "Client/BuiltinCommands.h"
#include "Core/ConCommand.h"

#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/level/GameTemplates.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptHost.h"
#include "Sound/SoundSystem.h"
#include "TerrainWorld/TerrainWorld.h"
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

class StartupTest : public AppFixture {
protected:
    // The demo's templates beside the program, with the state machine,
    // animations and textures they name and the shaders that the start-up
    // compiles (reached through their aliases); the game's own templates
    // link takes the place of the recording one.
    void UseDemoTemplates()
    {
        UseDemoData({"Scripts/Templates", "Models", "Animation", "Shaders"});
        WriteTree(root / "bin" / "engine.vaskvs", "root { locations { location = \"vs\", \"Shaders\\\\VS\\\\\"; "
                                                  "location = \"ps\", \"Shaders\\\\PS\\\\\"; } }");
        Vask::g_TemplatesLink.Install(Vask::GetGameTemplatesLink());
    }
};

TEST_F(StartupTest, ServicesComeUpInTheirOrderAndTheStartupFileRunsLast)
{
    UseDemoData();
    links->templates.variants = {"PlayerSuit"};
    WriteData("Scripts/Templates/actors.vaskvs", "templates");
    WriteData("Scripts/startup.vask", "; the demo's levels\r\nAddLevelDesc \"demo\" \"LVL1\" 0 1\r\n"
                                      "L_LoadLevel \"gamemenu\" 1\r\n");
    VaskTest::LogCapture log;
    StartApp();

    const std::vector<std::string> expected = {
        "ui.Initialize ui\\ui.vaskvs",
        "templates.Load Scripts\\Templates\\actors.vaskvs",
        "templates.PlayerMark Actor Player",
        "templates.PlayerMark Actor PlayerSuit",
        "ai.Startup",
    };
    std::vector<std::string> startup;
    for (const std::string& call : Calls())
        if (call.rfind("level", 0) != 0)
            startup.push_back(call);
    startup.resize(std::min(startup.size(), expected.size()));
    EXPECT_EQ(startup, expected);

    // Each subsystem is reached once the services it uses exist; the
    // surfaces come after the templates, the world server after them.
    struct Moment {
        const char* call;
        const char* services;
    };
    const Moment moments[] = {
        {"ui.Initialize ui\\ui.vaskvs", "render input sound script effects ui"},
        {"templates.Load Scripts\\Templates\\actors.vaskvs", "render input sound script effects ui"},
        {"ai.Startup", "render input sound script effects ui surfaces world"},
    };
    for (const Moment& moment : moments) {
        const FakeLinks::Entry* entry = Find(moment.call);
        ASSERT_NE(entry, nullptr) << moment.call;
        EXPECT_EQ(entry->services, moment.services) << moment.call;
    }

    // Sound on the null device with the base bank, the demo's effects, and
    // surfaces that found their sounds and bullet-hit effects.
    Vask::SoundManager* sound = app->GetSoundManager();
    ASSERT_EQ(sound, Vask::SoundManager::Get());
    ASSERT_NE(sound->GetServer(), nullptr);
    EXPECT_EQ(sound->FindBank(Vask::BASE_SOUND_BANK), 0);
    EXPECT_FALSE(Vask::GetConVarBool("cl_subtitles", true));
    Vask::EffectSystem* effects = app->GetEffectSystem();
    ASSERT_EQ(effects, Vask::GetEffectSystem());
    EXPECT_EQ(effects->GetEffectCount(), 5);
    const Vask::SurfaceMaterial* metal = Vask::FindSurfaceMaterial("metal");
    ASSERT_NE(metal, nullptr);
    EXPECT_EQ(metal->bulletHitEffect, effects->FindEffect(Vask::MakeFourCC("SPRK")));
    EXPECT_NE(metal->bulletHitEffect, nullptr);
    EXPECT_EQ(Vask::FindSurfaceMaterial("default")->stepSounds[0], sound->FindSound("footstep", Vask::SOUND_CHANNEL_ANY, -1));
    EXPECT_NE(Vask::FindSurfaceMaterial("default")->stepSounds[0], Vask::SOUND_NO_ID);
    int32_t raypixel = 0;
    EXPECT_EQ(Vask::FindTextureSurface("Textures\\Crate.dds", &raypixel), Vask::FindSurfaceMaterial("wood"));
    EXPECT_EQ(app->GetWorldServer(), Vask::g_opWorldServer);
    // A level gets its terrain world by name.
    Vask::World* world = Vask::g_opWorldServer->CreateWorld("TerrainWorld");
    ASSERT_NE(world, nullptr);
    EXPECT_NE(dynamic_cast<Vask::TerrainWorld*>(world), nullptr);
    delete world;
    for (const char* part : {"sound", "effect", "surface"})
        EXPECT_FALSE(log.Contains(part)) << log.Text();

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

TEST_F(StartupTest, TheGameStartsOnTheDemoDataAsTheBuildLaysItOut)
{
    // The program in the build's own folder: its engine configuration, the
    // scripts pack searched first, the sounds, effects and shaders.
    const std::string program = std::string(VASK_TEST_BIN_DIR) + "/KorvexAddon";
    const char* argv[] = {program.c_str(), "-windowed"};
    Vask::Os::SetCommandLine(2, argv);
    VaskTest::LogCapture log;
    app = new Vask::App();
    Vask::g_opApp = app;
    app->Init();

    // The effects, templates and start-up file come from the pack.
    ASSERT_NE(Vask::VFS_GetResourceFile("scripts.vfs"), nullptr);
    EXPECT_EQ(app->GetEffectSystem()->GetEffectCount(), 5);
    EXPECT_NE(FakeLinks::IndexOf("templates.Load Scripts\\Templates\\Props.vaskvs"), -1);
    EXPECT_EQ(Vask::GetLevelCount(), 1);
    ASSERT_NE(app->GetSoundManager()->GetServer(), nullptr);
    EXPECT_EQ(app->GetSoundManager()->FindBank(Vask::BASE_SOUND_BANK), 0);
    EXPECT_NE(Vask::FindSurfaceMaterial("glass")->bulletHitEffect, nullptr);

    // The demo video plays first; the menu level follows it.
    ASSERT_NE(app->GetVideoPlayer(), nullptr);
    EXPECT_STREQ(app->GetVideoChain().c_str(), "L_LoadLevel \"gamemenu\" 1");
    EXPECT_EQ(FakeLinks::IndexOf("level1.Load gamemenu"), -1);

    // Frames are drawn until the program is told to quit; Escape skips the
    // video.
    for (int i = 0; i < 3; ++i)
        app->Tick(0.0f);
    EXPECT_GT(app->GetSoundManager()->GetFrameStamp(), 0);
    Vask::InputBinding escape;
    escape.action = 1;
    escape.state = 1;
    app->OnDefaultInput(&escape);
    EXPECT_EQ(app->GetVideoPlayer(), nullptr);
    EXPECT_NE(FakeLinks::IndexOf("level1.Load gamemenu"), -1);
    EXPECT_EQ(log.Count("WARNING"), 0) << log.Text();
}

TEST_F(StartupTest, TheDemoTemplatesLoadIntoTheGameAndGoAtShutdown)
{
    UseDemoTemplates();
    VaskTest::LogCapture log;
    StartApp();
    EXPECT_EQ(log.Count("WARNING"), 0) << log.Text();

    Vask::ObjectTemplateManagerOf<Vask::ActorTemplate>& actors = Vask::GetActorTemplateManager();
    const Vask::ActorTemplate* player = actors.Find("Player");
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->m_bPlayerSkin);
    EXPECT_TRUE(actors.Find("GermanSoldier")->m_bPlayerSkin);
    EXPECT_FALSE(actors.Find("Villager")->m_bPlayerSkin);
    EXPECT_TRUE(player->m_StateMachine.IsLoaded());
    EXPECT_EQ(player->m_Blood.count, 1);
    EXPECT_NE(player->m_Sounds.run, Vask::SOUND_NO_ID);
    // The props' and the vehicle's families take their files too.
    int32_t family = 0;
    Vask::ObjectTemplateManager* containers = Vask::ObjectTemplateManager::FindByFamilyName("Container", &family);
    ASSERT_NE(containers, nullptr);
    EXPECT_NE(containers->FindTemplate(family, "crate"), nullptr);
    Vask::ObjectTemplateManager* vehicles = Vask::ObjectTemplateManager::FindByFamilyName("Vehicle", &family);
    ASSERT_NE(vehicles, nullptr);
    EXPECT_NE(vehicles->FindTemplate(family, "runabout"), nullptr);

    StopApp();
    EXPECT_EQ(actors.Find("Player"), nullptr);
    EXPECT_EQ(containers->GetFileCount(), 0);
}

TEST_F(StartupTest, ADamagedTemplateFileIsLoggedAndTheOthersLoad)
{
    // Beside the demo's templates: a file that is no value tree, and one
    // whose family no manager has.
    UseDemoTemplates();
    WriteData("Scripts/Templates/Broken.vaskvs", "Actor Player { Render { model \"Models\\agent\" } ");
    WriteTree(root / "bin" / "Scripts/Templates/Gadgets.vaskvs", "root { templateClass = \"Gadget\"; Gadget \"lamp\" { } }\n");
    VaskTest::LogCapture log;
    StartApp();

    EXPECT_EQ(log.Count("WARNING"), 3) << log.Text();
    EXPECT_TRUE(log.Contains("WARNING: Not a vscript file <Scripts\\Templates\\Broken.vaskvs>")) << log.Text();
    EXPECT_TRUE(log.Contains("WARNING: Failed to load templates <Scripts\\Templates\\Broken.vaskvs>")) << log.Text();
    EXPECT_TRUE(log.Contains("WARNING: Failed to load templates <Scripts\\Templates\\Gadgets.vaskvs>")) << log.Text();
    const Vask::ActorTemplate* player = Vask::GetActorTemplateManager().Find("Player");
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->m_bPlayerSkin);
    EXPECT_NE(Vask::GetActorTemplateManager().Find("Villager"), nullptr);
}

TEST_F(StartupTest, ShutdownTakesTheServicesDownInItsOrder)
{
    UseDemoData();
    StartApp();
    app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);
    Vask::ExecuteCommand("bind keyboard:F5 command \"getv d_fps\"", nullptr);
    ASSERT_EQ(Vask::GetBindRecordCount(), 1);
    FakeLinks::Journal().clear();
    StopApp();
    EXPECT_EQ(Vask::GetBindRecordCount(), 0);

    const std::vector<std::string> expected = {
        "ui.ShowGameBriefing 0", "ui.StopHudSounds", "level1.Delete",      "ui.Shutdown",
        "ai.Shutdown",           "templates.UnloadAll", "levels.DestroyObjectClassRegistry",
    };
    EXPECT_EQ(Calls(), expected);
    // The world server goes before the templates, the surfaces after them;
    // the UI server before the effects and sound; input and the script host
    // before the object registry; the render server after it.
    EXPECT_EQ(Find("ai.Shutdown")->services, "render input sound script effects ui surfaces world");
    EXPECT_EQ(Find("templates.UnloadAll")->services, "render input sound script effects ui surfaces");
    EXPECT_EQ(Find("levels.DestroyObjectClassRegistry")->services, "render");
    EXPECT_EQ(Vask::GetRenderServer(), nullptr);
    EXPECT_EQ(Vask::GetRootServer(), nullptr);
}

TEST_F(StartupTest, SoundStartsFromTheSettingsOrStaysSilentWithSubtitles)
{
    struct Case {
        const char* sound;  // the "Sound" block of the settings file
        bool demoData;
        bool device;
        float soundVolume, musicVolume, masterVolume;
        const char* warning;
    };
    const Case cases[] = {
        {"SndVolume = 10; MusicVolume = 40;", true, true, 0.1f, 0.4f, 0.5f, nullptr},
        {"SndQuality = -1;", true, false, 0, 0, 0, nullptr},
        {"SndQuality = 1; SndType = 0;", true, false, 0, 0, 0, nullptr},
        {"", false, true, 1.0f, 0.7f, 1.0f, "WARNING: Failed to load sound bank <Sounds\\basesoundsfx.vaskvs>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound);
        Vask::SetConVarBool("cl_subtitles", false);
        std::filesystem::remove_all(root / "bin" / "Sounds");
        if (c.demoData)
            UseDemoData();
        WriteTree(SettingsFile(), (std::string("root { Sound { ") + c.sound + " } }").c_str());
        VaskTest::LogCapture log;
        StartApp();
        Vask::SoundManager* sound = app->GetSoundManager();
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(Vask::GetConVarBool("cl_subtitles", false), !c.device);
        if (c.device) {
            ASSERT_NE(sound->GetServer(), nullptr);
            EXPECT_FLOAT_EQ(sound->GetServer()->GetSoundVolume(), c.soundVolume);
            EXPECT_FLOAT_EQ(sound->GetServer()->GetStreamVolume(), c.musicVolume);
            EXPECT_NEAR(sound->GetMasterVolume(), c.masterVolume, 1e-4f);
            EXPECT_EQ(sound->GetBankCount(), c.demoData ? 1 : 0);
            // The options screen sets the music and both volume groups.
            Vask::SoundOptions options = app->GetOptions().sound;
            options.musicVolume = 0.2f;
            options.firstVolume = 0.01f;
            options.secondVolume = 1.0f;
            app->GetOptions().SetSoundOptions(options);
            EXPECT_FLOAT_EQ(sound->GetServer()->GetStreamVolume(), 0.2f);
            EXPECT_EQ(sound->GetMasterVolume(), 0.0f);
            EXPECT_EQ(sound->GetAmbienceVolume(), 1.0f);
        } else {
            EXPECT_EQ(sound->GetServer(), nullptr);
            EXPECT_EQ(sound->GetBankCount(), 0);
        }
        if (c.warning)
            EXPECT_TRUE(log.Contains(c.warning));
        else
            EXPECT_FALSE(log.Contains("WARNING: Failed to load sound bank"));
        StopApp();
        EXPECT_EQ(Vask::SoundManager::Get(), nullptr);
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
