// Level loads and save games: written, listed and read back; a save that
// fails half-way; save games that are refused; when saving is allowed.
#include "AppFixture.h"

#include "Collision/Collision.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/Stream.h"

#include <gtest/gtest.h>

namespace {

using FakeLinks::Calls;
using FakeLinks::Journal;

// Loads and saves levels through the application while fake links write the calls they receive
// into a journal, so the tests check the order of steps as well as their results. Saves go to the
// folder of the selected profile, which is why the tests that save begin with StartInProfile: it
// starts the application, creates and selects "P" and loads m1. SavePath and ProfileFiles then
// look at that folder from outside. The level returned by Level() has switches for failing and for
// being in states that forbid saving.
class SaveGameTest : public AppFixture {
protected:
    void StartInProfile()
    {
        StartApp();
        ASSERT_TRUE(Vask::CreateProfile("P"));
        ASSERT_TRUE(Vask::SetCurrentProfile("P"));
        app->LoadLevel("m1", Vask::LEVEL_MODE_MISSION);
        ASSERT_NE(app->GetLevel(), nullptr);
    }

    std::filesystem::path SavePath(const char* file) const { return ProfilesFolder() / "P" / file; }

    std::vector<std::string> ProfileFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ProfilesFolder() / "P"))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order; sorting makes the result comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SaveGameTest, LevelsLoadByModeAndCloseWhatTheOldLevelLeftOpen)
{
    UseDemoData();
    StartApp();
    struct Case {
        const char* name;
        int32_t mode;
        bool collisionTrees;
        bool player;
        int32_t clipsLeft;  // a level that is replaced takes the clip boxes with it
    };
    // The order matters. The menu level is loaded while there is no level, so the clip box added
    // before it stays; m1 then replaces the menu level and no box is left.
    const Case cases[] = {
        {"gamemenu", Vask::LEVEL_MODE_MENU, false, false, 1},
        {"m1", Vask::LEVEL_MODE_MISSION, true, true, 0},
    };
    Vask::EffectSystem* effects = app->GetEffectSystem();
    Vask::SoundManager* sound = app->GetSoundManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal().clear();
        const Vask::BoundingBox box{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
        // The box and the playing sound are left open before each load for the load to deal with.
        effects->AddParticleClip(1, Vask::MakeFourCC("CLIP"), &box);
        ASSERT_TRUE(sound->PlaySimpleSound("Sounds\\click.wav"));
        app->LoadLevel(c.name, c.mode);
        EXPECT_FALSE(sound->FirstCachedSound()->IsPlaying());
        FakeLinks::Level* level = Level();
        ASSERT_NE(level, nullptr);
        // The trees are off only while the menu level loads; by the next check collision is on
        // again in both modes.
        EXPECT_EQ(level->collisionTreesWhileLoading, c.collisionTrees);
        EXPECT_TRUE(Vask::Collision::IsLevelCollisionEnabled());
        EXPECT_EQ(level->HasPlayer(), c.player);
        EXPECT_TRUE(level->music);
        EXPECT_EQ(app->GetCurrentLevelMode(), c.mode);
        EXPECT_FALSE(app->IsLoading());
        EXPECT_EQ(effects->GetParticleClips().Count(), c.clipsLeft);
    }
    // The second load closed the first level's windows before deleting it.
    const std::vector<std::string> calls = Calls();
    // Gives the place of a call in the journal, which was cleared before the second load and so
    // holds that load alone. A call that was not made counts as last, so the left side of each
    // check below must really have happened.
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("level1.UnregisterScriptAPI"), at("ui.ShowLockPick 0"));
    EXPECT_LT(at("ui.ClearScreenEffects"), at("level1.Delete"));
    EXPECT_LT(at("level2.Load m1 mission"), at("level2.CreatePlayer default"));

    // A level that fails to load leaves none running.
    VaskTest::LogCapture log;
    // The hook sets up each level as it is made; here it makes loading fail. The menu mode is used
    // below because it turns collision off for the load, and the failure must not leave it off.
    links->levels.configure = [](FakeLinks::Level& level) { level.loads = false; };
    app->LoadLevel("broken", Vask::LEVEL_MODE_MENU);
    EXPECT_EQ(app->GetLevel(), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load level broken"));
    EXPECT_TRUE(Vask::Collision::IsLevelCollisionEnabled());
}

TEST_F(SaveGameTest, SavesAreWrittenListedAndReadBack)
{
    StartInProfile();
    // The mission time and the difficulty are set to values that can be recognised after the load.
    Level()->missionTime = 12.5f;
    Vask::SetDifficulty(2);
    // SaveGame takes a bare name and adds the extension, while SaveGameToFile takes the whole file
    // name.
    ASSERT_TRUE(Vask::SaveGame("slot1"));
    app->SaveGameToFile("named.demossv", true);
    app->QuickSave();
    EXPECT_EQ(ProfileFiles(),
              (std::vector<std::string>{"named.demossv", "quicksave.demossv", "settings.scg", "slot1.demossv"}));
    // Three saves were made, but only two of them show a message.
    EXPECT_EQ(FakeLinks::Count("ui.AddSmallMessage "), 2);

    // The level's chunk, then 'HUDD' with the HUD's state and the difficulty.
    const std::string bytes = ReadBytes(SavePath("slot1.demossv"));
    // The last chunk takes 16 bytes: a four-byte tag, a four-byte size of 8, the HUD's word and
    // the difficulty.
    const size_t hud = bytes.size() - 16;
    EXPECT_EQ(bytes.substr(0, 4), "LVEL");
    // The tag is a number stored low byte first, so 'HUDD' reads backwards in the file. The
    // lengths are given because the strings contain zero bytes.
    EXPECT_EQ(bytes.substr(hud, 8), std::string("DDUH\x08\0\0\0", 8));
    EXPECT_EQ(bytes.substr(hud + 8), std::string("\x34\x12\0\0\x02\0\0\0", 8));

    // Changed after saving, so the 2 found later must come from the file.
    Vask::SetDifficulty(0);
    Journal().clear();
    app->LoadSaveGame("slot1.demossv", false, true);
    // The new level is created and reads its state while the old one still exists; the old one is
    // deleted only after that. This order lets a refused save game go back to the running level.
    // AfterLoad, the HUD's state and the difficulty follow once the old level is gone.
    const std::vector<std::string> expected = {
        "level2.New",          "level2.ResetCamera",       "level1.UnregisterScriptAPI", "level1.StopMusic",
        "level2.RegisterScriptAPI", "level2.LoadState",    "level1.Delete",              "level2.AfterLoad",
        "ui.LoadHudState",     "ai.SetupDifficulty 2",     "levels.ClearPointerRegistries",
        "level2.ReapplyScreenEffects", "level2.RestartTimers",
    };
    std::vector<std::string> calls;
    // Keeps the level, HUD state and difficulty calls; rfind at position 0 tests for a prefix, so
    // "levels." calls are kept as well.
    for (const std::string& call : Calls())
        if (call.rfind("level", 0) == 0 || call == "ui.LoadHudState" || call.rfind("ai.", 0) == 0)
            calls.push_back(call);
    EXPECT_EQ(calls, expected);
    // The sounds were paused while the state loaded, and play on after it.
    EXPECT_TRUE(Level()->soundPausedWhileLoading);
    EXPECT_FALSE(app->GetSoundManager()->IsPaused());
    EXPECT_STREQ(app->GetLevel()->GetName(), "m1");
    EXPECT_EQ(Level()->missionTime, 12.5f);
    EXPECT_EQ(Vask::GetDifficulty(), 2);
    EXPECT_EQ(links->ui.loadedHudWord, 0x1234u);
    EXPECT_STREQ(app->GetCurrentLevelName().c_str(), "m1");
    EXPECT_FALSE(app->IsLoading());
}

TEST_F(SaveGameTest, ASaveThatFailsHalfWayLeavesTheOldOne)
{
    StartInProfile();
    ASSERT_TRUE(Vask::SaveGame("slot"));
    const std::string before = ReadBytes(SavePath("slot.demossv"));
    VaskTest::LogCapture log;

    // The level cannot write its state.
    Level()->missionTime = 99.0f;
    // With the mission time changed to 99, anything written over the old file would differ from
    // the bytes kept in before.
    Level()->saves = false;
    EXPECT_FALSE(Vask::SaveGame("slot"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to create state"));
    // The file cannot be written at all.
    Level()->saves = true;
    // A folder under the name of the temporary file keeps that file from being opened, so the save
    // fails before it can replace the old one.
    std::filesystem::create_directory(SavePath("slot.demossv.new"));
    EXPECT_FALSE(Vask::SaveGame("slot"));
    std::filesystem::remove(SavePath("slot.demossv.new"));

    EXPECT_EQ(ReadBytes(SavePath("slot.demossv")), before);
    // Neither failure leaves a ".new" file behind.
    EXPECT_EQ(ProfileFiles(), (std::vector<std::string>{"settings.scg", "slot.demossv"}));
}

TEST_F(SaveGameTest, ARefusedSaveGameLeavesTheRunningLevel)
{
    StartInProfile();
    FakeLinks::Level* running = Level();
    // A file with the level's state but no HUD chunk after it, and one whose
    // level state is damaged.
    {
        // The running level writes its own state, so the level chunk is good and the file ends
        // just where the HUD chunk should begin.
        Vask::FileStreamWriter writer;
        ASSERT_TRUE(writer.Open(SavePath("nohud.demossv").c_str()));
        running->SaveState(&writer);
        ASSERT_TRUE(writer.Close());
        // The chunk announces 0x40 = 64 bytes and only two follow.
        std::ofstream(SavePath("damaged.demossv"), std::ios::binary) << std::string("LVEL\x40\0\0\0xx", 10);
    }
    struct Case {
        const char* file;
        const char* message;
    };
    // One file for each stage at which loading can stop: the HUD chunk, the level's state and
    // opening the file.
    const Case cases[] = {
        {"nohud.demossv", "WARNING: Failed to load hud state"},
        {"damaged.demossv", "WARNING: Failed to load level state"},
        {"missing.demossv", "WARNING: Failed to open state"},
    };
    Vask::ConVar* viewDistance = Vask::FindConVar("cl_viewdist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        VaskTest::LogCapture log;
        // Set anew for each file; a refused load must leave the variable at this value.
        viewDistance->SetFloat(5.0f);
        Journal().clear();
        app->LoadSaveGame(c.file, true, true);
        EXPECT_TRUE(log.Contains(c.message));
        // Compares the pointer: the very same level goes on, not a new one of that name.
        EXPECT_EQ(app->GetLevel(), running);
        EXPECT_EQ(viewDistance->GetFloat(), 5.0f);
        EXPECT_EQ(FakeLinks::Count("ui.OpenGameMenu 1"), 1);
        EXPECT_FALSE(app->IsLoading());
        EXPECT_FALSE(app->GetSoundManager()->IsPaused());
        // Once a file is open, the load has gone far enough that the running level must restore
        // its world. A missing file is refused before that point.
        EXPECT_EQ(FakeLinks::Count("level1.RestoreWorld"), std::string(c.file) != "missing.demossv" ? 1 : 0);
    }
    // The old level still runs its frames.
    app->Tick(0.0f);
    EXPECT_FALSE(running->updates.empty());
}

TEST_F(SaveGameTest, TheSameLevelLoadedAgainKeepsTheLargerMissionTime)
{
    StartInProfile();
    Level()->missionTime = 10.0f;
    ASSERT_TRUE(Vask::SaveGame("early"));
    Level()->missionTime = 50.0f;
    // The file holds 10 and the running m1 has 50; the larger one is kept.
    app->LoadSaveGame("early.demossv", false, true);
    EXPECT_EQ(Level()->missionTime, 50.0f);

    // Another level's time does not count.
    app->LoadLevel("m2", Vask::LEVEL_MODE_MISSION);
    // The 100 belongs to m2, so loading m1 gives the 10 from the file.
    Level()->missionTime = 100.0f;
    app->LoadSaveGame("early.demossv", false, true);
    EXPECT_EQ(Level()->missionTime, 10.0f);
}

TEST_F(SaveGameTest, SavingIsAllowedOnlyWhileThePlayerCanSave)
{
    StartInProfile();
    struct Case {
        const char* name;
        std::function<void(FakeLinks::Level&)> set;
        bool allowed;
    };
    // Each entry changes one thing in a fresh level. The two pauses differ only in the second
    // argument of SetPaused: a pause by the menu allows saving, any other forbids it.
    const Case cases[] = {
        {"playing", [](FakeLinks::Level&) {}, true},
        {"cut-scene", [](FakeLinks::Level& l) { l.cutScene = true; }, false},
        {"player dead", [](FakeLinks::Level& l) { l.playerHealth = 0; }, false},
        {"mission failed", [](FakeLinks::Level& l) { l.missionFailed = true; }, false},
        {"saving off", [](FakeLinks::Level& l) { l.savingEnabled = false; }, false},
        {"paused by the menu", [this](FakeLinks::Level&) { app->SetPaused(true, true, false, 0); }, true},
        {"paused otherwise", [this](FakeLinks::Level&) { app->SetPaused(true, false, false, 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new level for each case, so that a dead player or a failed mission does not carry
        // over.
        app->LoadLevel("m1", Vask::LEVEL_MODE_MISSION);
        c.set(*Level());
        // Both files are removed first, so their presence afterwards speaks for this case alone.
        std::filesystem::remove(SavePath("script.demossv"));
        std::filesystem::remove(SavePath("console.demossv"));
        app->SaveGameToFile("script.demossv", false);
        EXPECT_EQ(std::filesystem::exists(SavePath("script.demossv")), c.allowed);
        // The console's save does not ask.
        EXPECT_TRUE(Vask::SaveGame("console"));
        // The pause is set on the application and not on the level, so it is lifted here before
        // the next case.
        app->SetPaused(false, false, false, 0);
    }

    // The quick load works without a level, and not while saving is off.
    app->LoadLevel("m1", Vask::LEVEL_MODE_MISSION);
    app->QuickSave();
    ASSERT_TRUE(std::filesystem::exists(SavePath("quicksave.demossv")));
    Level()->savingEnabled = false;
    app->QuickLoad();
    EXPECT_STREQ(app->GetLevel()->GetName(), "m1");
    links->levels.configure = [](FakeLinks::Level& level) { level.loads = false; };
    app->LoadLevel("none", Vask::LEVEL_MODE_MISSION);
    // The hook is taken off again, or the level made by the quick load would be set to fail too.
    links->levels.configure = nullptr;
    ASSERT_EQ(app->GetLevel(), nullptr);
    app->QuickLoad();
    ASSERT_NE(app->GetLevel(), nullptr);
    EXPECT_STREQ(app->GetLevel()->GetName(), "m1");
}

}  // namespace
