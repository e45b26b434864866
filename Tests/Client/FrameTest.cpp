// The frame: the game clock and its pause rules, the requests made during a
// frame and run after it, focus loss and return, the default input context
// and videos.
#include "AppFixture.h"

#include "Core/Clock.h"
#include "Core/CommandArgs.h"
#include "Core/ConCommand.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/SettingsFile.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "RenderSystem/RenderServer.h"
#include "Sound/SoundStream.h"
#include "UI/Server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using FakeLinks::Calls;
using FakeLinks::Count;
using FakeLinks::IndexOf;
using FakeLinks::Journal;

class FrameTest : public AppFixture {
protected:
    void StartWithLevel(const char* name = "demo")
    {
        StartApp();
        app->LoadLevel(name, Vask::LEVEL_MODE_MISSION);
        ASSERT_NE(app->GetLevel(), nullptr);
        Journal().clear();
    }

    void Frame() { app->Tick(0.0f); }

    void Press(int16_t action, uint8_t state = 1)
    {
        Vask::InputBinding binding;
        binding.action = action;
        binding.state = state;
        app->OnDefaultInput(&binding);
    }
};

TEST_F(FrameTest, FixedStepsAndPauseKeepTheGameClockWhileTheInterfaceKeepsRealTime)
{
    StartWithLevel();
    FakeLinks::Level* level = Level();
    Vask::ConVar* fixed = Vask::FindConVar("cl_pause");
    ASSERT_NE(fixed, nullptr);

    // "cl_pause": every frame advances the game clock by exactly 0.002 s.
    Frame();
    fixed->SetBool(true);
    for (int i = 0; i < 3; ++i) {
        Vask::Os::Sleep(5);
        Frame();
    }
    fixed->SetBool(false);
    ASSERT_EQ(level->updates.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(level->updates[i].second, 0.002f);
        EXPECT_EQ(level->updates[i].first, level->updates[i - 1].first + 0.002f);
    }

    // Paused: the level and the HUD get dt 0 at a standing clock, the
    // interface the real time step.
    app->SetPaused(true, true, true, 0);
    EXPECT_TRUE(Vask::IsTimePaused());
    level->updates.clear();
    links->ui.hudSteps.clear();
    for (int i = 0; i < 2; ++i) {
        Vask::Os::Sleep(10);
        Frame();
        EXPECT_GT(Vask::GetUIServer()->GetFrameTime(), 0.005f);
    }
    ASSERT_EQ(level->updates.size(), 2u);
    EXPECT_EQ(level->updates[0].second, 0.0f);
    EXPECT_EQ(level->updates[1].second, 0.0f);
    EXPECT_EQ(level->updates[0].first, level->updates[1].first);
    EXPECT_EQ(links->ui.hudSteps, (std::vector<float>{0.0f, 0.0f}));

    // After the pause the clock goes on from where it stood.
    const float stood = level->updates[1].first;
    app->SetPaused(false, false, true, 0);
    Frame();
    EXPECT_FALSE(Vask::IsTimePaused());
    EXPECT_GE(level->updates.back().first, stood);
    EXPECT_LT(level->updates.back().second, 0.05f);
}

// Time steps written to the last bit (0.04f is 0.0399999991).
std::string ToTheLastBit(const std::vector<float>& steps)
{
    std::string text;
    for (float step : steps) {
        char number[32];
        std::snprintf(number, sizeof number, "%s%.9g", text.empty() ? "" : " ", step);
        text += number;
    }
    return text;
}

// The time step stays exact however long the game has run: 40 ms frames give
// the level steps of exactly 0.04 s on a young clock and on one that has run
// for hours, around a pause and a focus loss too.
TEST_F(FrameTest, TheTimeStepIsTheSameAfterHoursOfPlay)
{
    constexpr int64_t MS = 1000000;  // nanoseconds
    struct ClockOnTest {
        ClockOnTest() { Vask::Os::SetTestClock(1000 * MS); }
        ~ClockOnTest() { Vask::Os::ClearTestClock(); }
    } clock;
    StartWithLevel();
    FakeLinks::Level* level = Level();

    struct Case {
        const char* name;
        int64_t start;  // milliseconds on the game clock
    };
    const Case cases[] = {
        {"a second", 1000},
        {"five hours", int64_t{5} * 3600 * 1000},
        {"thirty hours", int64_t{30} * 3600 * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vask::Os::AdvanceTestClock(c.start * MS - Vask::GetTimeTicks() * 100000);
        ASSERT_EQ(Vask::GetTimeTicks(), c.start * 10);
        Frame();
        level->updates.clear();
        const auto frames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                Vask::Os::AdvanceTestClock(40 * MS);
                Frame();
                EXPECT_EQ(level->updates.back().first, Vask::GetTime());
            }
        };
        frames(5);
        // A pause and a focus loss: the game's clock stands meanwhile, and
        // the next step is one frame's again.
        app->SetPaused(true, true, true, 0);
        Vask::Os::AdvanceTestClock(40 * MS);
        Frame();
        Vask::Os::AdvanceTestClock(3000 * MS);
        app->SetPaused(false, false, true, 0);
        frames(3);
        app->OnDeactivate();
        Vask::Os::AdvanceTestClock(3000 * MS);
        app->OnActivate();
        frames(3);
        std::vector<float> steps;
        for (const auto& update : level->updates)
            steps.push_back(update.second);
        std::vector<float> expected(12, 0.04f);
        expected[5] = 0.0f;  // the paused frame
        EXPECT_EQ(ToTheLastBit(steps), ToTheLastBit(expected));
    }
}

TEST_F(FrameTest, PauseAndResumeTellTheLevelAndTheSoundOnce)
{
    UseDemoData();
    StartApp();
    Vask::SoundManager* sound = app->GetSoundManager();
    app->SetPaused(true, false, true, 0);  // without a level nothing happens
    EXPECT_FALSE(app->IsPaused());
    EXPECT_FALSE(sound->IsPaused());
    app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);

    // A sound effect playing when the game pauses is stopped, and plays on
    // when it resumes.
    const Vask::Vec3 here{0.0f, 0.0f, 0.0f};
    const Vask::SoundHandle door = sound->PlaySound(sound->FindSound("door_open", Vask::SOUND_CHANNEL_ANY, -1), &here);
    ASSERT_NE(sound->GetEffect(door), nullptr);
    ASSERT_TRUE(sound->GetEffect(door)->sound->IsPlaying());

    struct Step {
        bool pause;
        bool withSound;
        std::vector<std::string> calls;
        bool soundPaused;
    };
    const Step steps[] = {
        {true, false, {"level1.SetScreenBlur 1", "level1.SetPaused", "level1.PauseMusic 1"}, false},
        {false, true, {"level1.ClearPaused", "level1.SetScreenBlur 0", "level1.PauseMusic 0"}, false},
        {true, true, {"level1.SetScreenBlur 1", "level1.SetPaused", "level1.PauseMusic 1"}, true},
        {true, true, {"level1.SetScreenBlur 1", "level1.SetPaused"}, true},
        {false, true, {"level1.ClearPaused", "level1.SetScreenBlur 0", "level1.PauseMusic 0"}, false},
        {false, true, {"level1.ClearPaused", "level1.SetScreenBlur 0"}, false},
    };
    for (const Step& step : steps) {
        Journal().clear();
        app->SetPaused(step.pause, true, step.withSound, 1);
        EXPECT_EQ(Calls(), step.calls);
        EXPECT_EQ(app->IsPaused(), step.pause);
        EXPECT_EQ(Vask::IsTimePaused(), step.pause);
        EXPECT_EQ(sound->IsPaused(), step.soundPaused);
        EXPECT_EQ(sound->GetEffect(door)->sound->IsPlaying(), !step.soundPaused);
    }
}

// A test command that records its argument in the journal.
void RecordCommand(Vask::CommandArgs* args, Vask::LogSink*, void*)
{
    FakeLinks::Record(std::string("command ") + args->GetArg(1));
}
Vask::ConCommand t_record("t_record", RecordCommand);

TEST_F(FrameTest, RequestsOfAFrameRunAfterItOneSlotPerKind)
{
    StartWithLevel("first");
    VaskTest::LogCapture log;

    // Two loads asked for by console commands during the frame: the later
    // one runs, once, after the frame was drawn.
    Level()->onUpdate = [] {
        Vask::ExecuteCommand("L_LoadLevel \"second\"");
        Vask::ExecuteCommand("L_LoadLevel \"third\" 0");
    };
    Frame();
    EXPECT_EQ(Count("level2.Load third mission"), 1);
    EXPECT_EQ(IndexOf("level2.Load second mission"), -1);
    EXPECT_LT(IndexOf("ui.DrawHud"), IndexOf("level1.Delete"));
    EXPECT_STREQ(app->GetCurrentLevelName().c_str(), "third");
    EXPECT_TRUE(app->GetPendingRequest().IsEmpty());

    // Two save games to load.
    ASSERT_TRUE(Vask::SaveGame("slotA"));
    app->LoadLevel("fourth", Vask::LEVEL_MODE_MISSION);
    ASSERT_TRUE(Vask::SaveGame("slotB"));

    struct Case {
        std::function<void()> requests;
        const char* loaded;  // the running level afterwards
        bool gameLoaded;
    };
    const Case cases[] = {
        // A level asked for after a save game replaces it; the opened save is
        // closed, not kept for a later request.
        {[this] {
             app->RequestLoadGame("slotA.demossv");
             app->LoadLevel("fifth", 0);
         },
         "fifth", false},
        {[this] {
             app->LoadLevel("sixth", 0);
             app->RequestLoadGame("slotA.demossv");
         },
         "third", true},
        // A second save game replaces the first.
        {[this] {
             app->RequestLoadGame("slotA.demossv");
             app->RequestLoadGame("slotB.demossv");
         },
         "fourth", true},
    };
    for (const Case& c : cases) {
        log.lines.clear();
        Level()->onUpdate = c.requests;
        Frame();
        EXPECT_STREQ(app->GetLevel()->GetName(), c.loaded);
        EXPECT_EQ(log.Contains("Load game:"), c.gameLoaded);
        EXPECT_FALSE(app->HasPendingLoad());
        EXPECT_TRUE(app->GetPendingRequest().IsEmpty());
    }

    // A display-mode change waits for the frame's end too, and is stored.
    Level()->onUpdate = [] { EXPECT_TRUE(Vask::ChangeDisplayMode(320, 240, 0, true, false)); };
    Frame();
    EXPECT_EQ(app->GetDisplayWidth(), 320);
    EXPECT_EQ(app->GetPendingDisplayWidth(), Vask::DISPLAY_REQUEST_NONE);
    Vask::VScript stored;
    ASSERT_TRUE(Vask::LoadSettingsFile(SettingsFile().string().c_str(), &stored));
    const Vask::VScriptNode* video = stored.FindChild("Video");
    ASSERT_NE(video, nullptr);
    int32_t width = 0, height = 0;
    bool vsync = false;
    EXPECT_TRUE(video->GetInt("ModeWidth", width) && video->GetInt("ModeHeight", height));
    EXPECT_TRUE(video->GetBool("VSync", vsync));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_TRUE(vsync);
}

TEST_F(FrameTest, EscapeDependsOnWhatRuns)
{
    StartApp();
    Vask::RootServer* root = Vask::GetRootServer();

    // Released, or in the interface's UI mode: nothing.
    Press(1, 0);
    links->ui.uiMode = true;
    Press(1);
    links->ui.uiMode = false;
    EXPECT_FALSE(root->IsQuitRequested());
    // No level and no video: the program ends.
    Press(1);
    EXPECT_TRUE(root->IsQuitRequested());

    app->LoadLevel("demo", 0);
    struct Case {
        bool cutScene;
        bool cutSceneController;
        bool escapeHandler;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false, false, false, {"ui.OpenGameMenu 1"}},
        {false, false, true, {"player.EscapeHandler"}},
        {true, true, false, {"level1.FinishCutScene"}},
        {true, false, false, {}},
    };
    for (const Case& c : cases) {
        Level()->cutScene = c.cutScene;
        Level()->cutSceneController = c.cutSceneController;
        links->player.escapeHandler = c.escapeHandler;
        Journal().clear();
        Press(1);
        EXPECT_EQ(Calls(), c.calls);
    }
}

// The window's close button: the program ends where nothing is in play;
// a mission in play gets its game menu instead (whose QUIT asks), or, where
// the menu cannot come now, nothing at all.
TEST_F(FrameTest, ClosingTheWindowEndsTheProgramUnlessAMissionIsInPlay)
{
    StartApp();
    Vask::RootServer* root = Vask::GetRootServer();
    const auto close = [this] {
        Journal().clear();
        Vask::Os::PostMessage(app->GetWindow(), Vask::Os::WM_CLOSE, 0, 0);
        Vask::Os::Message message;
        while (Vask::Os::PeekMessage(&message))
            Vask::Os::DispatchMessage(message);
    };
    app->LoadLevel("demo", Vask::LEVEL_MODE_MISSION);
    ASSERT_NE(app->GetLevel(), nullptr);
    struct Case {
        const char* what;
        bool player;
        bool cutScene;
        bool uiMode;
        bool quits;
        std::vector<std::string> calls;
    };
    // The quitting case last: nothing in the loop clears the quit flag.
    const Case cases[] = {
        {"a mission in play", true, false, false, false, {"ui.OpenGameMenu 1"}},
        {"the opening shot", true, true, false, false, {}},
        {"a window of play open", true, false, true, false, {}},
        {"a level without a player (the menus)", false, false, false, true, {}},
    };
    for (const Case& c : cases) {
        Level()->player = c.player;
        Level()->cutScene = c.cutScene;
        links->ui.uiMode = c.uiMode;
        close();
        EXPECT_EQ(root->IsQuitRequested(), c.quits) << c.what;
        EXPECT_EQ(Calls(), c.calls) << c.what;
    }
}

TEST_F(FrameTest, ScreenshotsGoToTheGameFolderNumbered)
{
    StartApp();
    VaskTest::LogCapture log;
    Frame();
    Press(2);
    Press(2);
    EXPECT_EQ(app->GetScreenshotCounter(), 2);
    int shots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(GameFolder())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vask_", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) != "_000.bmp") {
            EXPECT_EQ(name.substr(name.size() - 8), "_001.bmp");
            EXPECT_GT(entry.file_size(), 54u);
        }
        shots += name.rfind("vask_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(shots, 2);
    EXPECT_TRUE(log.Contains("Screen shot vask_"));
}

TEST_F(FrameTest, VideosPlayInTurnFullScreenThenTheFinishCommandRunsOnce)
{
    WriteVideo("red.avi", 255, 0, 0, 2.0f);
    WriteVideo("blue.avi", 0, 0, 255, 0.2f);
    StartApp();
    Vask::RenderServer* server = app->GetRenderServer();
    ASSERT_NE(server->GetDisplayFlags() & Vask::DISPLAY_VSYNC_OFF, 0u);
    VaskTest::LogCapture log;
    Journal().clear();
    app->PlayVideo("red.avi,missing.avi,blue.avi", "t_record done");
    ASSERT_NE(app->GetVideoPlayer(), nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"ui.EnableHud 0"}));
    // Videos are shown in step with the screen, without a device reset.
    EXPECT_EQ(server->GetPresentParameters().PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);

    // The video into its texture, drawn over the whole width of the 4:3
    // back buffer (2:1, so with black bars above and below).
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    for (int i = 0; i < 50 && app->GetVideoPlayer(); ++i) {
        Frame();
        pixels = ReadScreen(width, height);
        if (!pixels.empty() && (pixels[static_cast<size_t>(height / 2 * width + width / 2)] & 0xFFFFFF) == 0xFF0000)
            break;
    }
    ASSERT_FALSE(pixels.empty());
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y * width + x)] & 0xFFFFFF; };
    EXPECT_EQ(at(400, 300), 0xFF0000u);
    EXPECT_EQ(at(2, 102), 0xFF0000u);
    EXPECT_EQ(at(797, 497), 0xFF0000u);
    EXPECT_EQ(at(400, 50), 0u);
    EXPECT_EQ(at(400, 550), 0u);

    // Escape skips to the next video; an unreadable one is skipped.
    Press(1);
    EXPECT_TRUE(log.Contains("Failed to play avi file <missing.avi>")) << log.Text();
    ASSERT_NE(app->GetVideoPlayer(), nullptr);
    EXPECT_EQ(Count("command done"), 0);

    // The last one ends by itself: its finish command runs, once.
    for (int i = 0; i < 200 && app->GetVideoPlayer(); ++i) {
        Frame();
        Vask::Os::Sleep(10);
    }
    for (int i = 0; i < 3; ++i)
        Frame();
    EXPECT_EQ(Count("command done"), 1);
    EXPECT_EQ(app->GetVideoPlayer(), nullptr);
    EXPECT_TRUE(app->GetVideoChain().IsEmpty());
    // The settings' free-running presentation is back, still without a reset.
    EXPECT_EQ(server->GetPresentParameters().PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_FALSE(log.Contains("Reseting video device.")) << log.Text();
}

// Where the effect of the focus test is to be, as a fraction of its length.
float g_fWantedPosition = 0.0f;
float WantedPosition(Vask::SoundHandle, uintptr_t)
{
    return g_fWantedPosition;
}

TEST_F(FrameTest, FocusLossPausesTheStreamsUnlessTheGameIsPaused)
{
    UseDemoData();
    StartWithLevel();
    Level()->player = true;
    Level()->playerFlags = 0x2;  // running

    // Music streaming, and an effect whose play position follows a callback.
    Vask::SoundManager* sound = app->GetSoundManager();
    Vask::SoundStream* music = sound->GetServer()->CreateStream("Sounds\\Music\\theme.ogg", 0);
    ASSERT_NE(music, nullptr);
    ASSERT_TRUE(music->Play(true, 0.0f));
    const Vask::Vec3 here{0.0f, 0.0f, 0.0f};
    g_fWantedPosition = 0.0f;
    const Vask::SoundHandle door =
        sound->PlaySound(sound->FindSound("door_open", Vask::SOUND_CHANNEL_ANY, -1), &here, {WantedPosition});
    ASSERT_NE(sound->GetEffect(door), nullptr);
    const float length = sound->GetDuration(door);
    ASSERT_GT(length, 0.5f);

    app->OnDeactivate();
    EXPECT_TRUE(app->IsDeactivated());
    EXPECT_TRUE(Vask::IsTimePaused());
    EXPECT_TRUE(app->GetFrameTimer().IsPaused());
    EXPECT_FALSE(music->IsPlaying());
    // On return the streams play on and the effect jumps to where its
    // callback says it is now.
    g_fWantedPosition = 0.5f;
    app->OnActivate();
    EXPECT_FALSE(Vask::IsTimePaused());
    EXPECT_TRUE(music->IsPlaying());
    EXPECT_NEAR(sound->GetPlayPosition(door), 0.5f * length, 0.1f);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"player.SetLockKeyState 1 58"}));

    // Paused: the streams stay as the pause left them, and so does the clock.
    app->SetPaused(true, true, false, 0);
    app->OnDeactivate();
    EXPECT_TRUE(music->IsPlaying());
    app->OnActivate();
    EXPECT_TRUE(music->IsPlaying());
    EXPECT_TRUE(Vask::IsTimePaused());
    Journal().clear();
    app->OnActivate();  // a return without a loss does nothing
    EXPECT_TRUE(Calls().empty());
    music->Release();
}

TEST_F(FrameTest, ChangedKeysReachTheQuickSaveAndLoadBindings)
{
    StartApp();
    Vask::GameOptions& options = app->GetOptions();
    Vask::GrowArray<Vask::ActionKey> keys;
    options.BuildKeyList(keys);
    for (Vask::ActionKey& key : keys) {
        key.code = *key.key;
        if (key.item == static_cast<int32_t>(Vask::MakeFourCC("KKQS")))
            key.code = 64;  // F6
        if (key.item == static_cast<int32_t>(Vask::MakeFourCC("KKQL")))
            key.code = 67;  // F9
    }
    EXPECT_TRUE(options.SetKeys(keys));
    Vask::InputControl* control = Vask::GetInputServer()->FindControl("default");
    EXPECT_EQ(control->bindings[control->FindBinding(9)].key1, 64);
    EXPECT_EQ(control->bindings[control->FindBinding(10)].key2, 67);
    EXPECT_FALSE(options.SetKeys(keys));  // nothing changed: nobody is told
}

}  // namespace
