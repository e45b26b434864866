#include "Client/App.h"
#include "Script/ScriptHost.h"
#include "Core/Clock.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/SettingsFile.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "Game/LevelLink.h"
#include "GameUI/GameUILink.h"

#include "ScratchHome.h"
#include "TestLogCapture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <SDL.h>

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Stands between the root server and the App: passes every call on, and
// lets the test act after each tick.
class Driver : public Vask::ServerCallback {
public:
    explicit Driver(Vask::App* app) : m_app(app) {}
    void Tick(float seconds) override
    {
        m_app->Tick(seconds);
        ++ticks;
        if (onTick)
            onTick(ticks);
    }
    void OnActivate() override { m_app->OnActivate(); }
    void OnDeactivate() override { m_app->OnDeactivate(); }

    int ticks = 0;
    std::function<void(int)> onTick;

private:
    Vask::App* m_app;
};

class AppTest : public ScratchHome {
protected:
    void TearDown() override
    {
        // The log file lies in the scratch folder, which goes away.
        Vask::GetStaticFileLog().Open(nullptr, false);
        ScratchHome::TearDown();
    }
};

TEST_F(AppTest, StartsRunsUntilQuitAndShutsDownWithItsLog)
{
    CommandLine({"-LOG", "-windowed", "-Console"});
    Vask::App app;
    app.Init();
    app.GetFrameTimer().SetRate(85.0f);

    // The folders under the documents folder, the working directory, the
    // options and the shader cache alias.
    EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "Profiles"));
    EXPECT_EQ(std::string(app.GetGameFolder().c_str()), GameFolder().string());
    EXPECT_EQ(std::string(app.GetProfilesFolder().c_str()), (GameFolder() / "Profiles").string());
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(root / "bin"));
    EXPECT_TRUE(app.IsWindowed());
    EXPECT_TRUE(app.IsConsoleEnabled());
    Vask::RootServer* root = Vask::GetRootServer();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->GetPathAlias("shadercache")), GameFolder().string() + "/");
    ASSERT_NE(app.GetWindow(), nullptr);
    ASSERT_NE(Vask::g_opScriptHost, nullptr);
    EXPECT_NE(Vask::g_opScriptHost->GetState(), nullptr);

    Driver driver(&app);
    root->SetCallback(&driver);
    driver.onTick = [&](int pass) {
        if (pass == 3)
            root->Quit();
    };
    root->Run();
    EXPECT_EQ(driver.ticks, 3);
    EXPECT_TRUE(root->IsStopped());

    app.Shutdown();
    EXPECT_EQ(Vask::GetRootServer(), nullptr);
    EXPECT_EQ(app.GetWindow(), nullptr);
    EXPECT_EQ(Vask::g_opScriptHost, nullptr);

    std::string log = ReadFile(GameFolder() / "korvex.log");
    EXPECT_EQ(log.rfind(std::string(80, '-') + "\n", 0), 0u) << log;
    size_t started = log.find("\nServer started...\n");
    size_t stopped = log.find("\nServer stoped...\n");
    ASSERT_NE(started, std::string::npos) << log;
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(started, stopped);
}

TEST_F(AppTest, WithoutOptionsNoLogFileAndAFullScreenStyleWindow)
{
    // The one full-screen mode the headless adapter offers.
    std::filesystem::create_directories(GameFolder());
    const Vask::SettingsValue mode[] = {Vask::SettingsValue::Int("Video", "ModeWidth", 1024),
                                        Vask::SettingsValue::Int("Video", "ModeHeight", 768)};
    ASSERT_TRUE(Vask::UpdateSettingsFile((GameFolder() / "korvex.vaskvs").c_str(), mode, 2, nullptr, 0, true));
    CommandLine({});
    Vask::App app;
    app.Init();
    EXPECT_FALSE(app.IsWindowed());
    EXPECT_FALSE(app.IsConsoleEnabled());
    EXPECT_TRUE(std::filesystem::is_directory(GameFolder() / "Profiles"));
    SDL_Window* window = Vask::Os::GetSdlWindow(app.GetWindow());
    ASSERT_NE(window, nullptr);
    app.Shutdown();
    EXPECT_FALSE(std::filesystem::exists(GameFolder() / "korvex.log"));
}

// Without the game's subsystems every link answers through its do-nothing
// default: no level can be made, and the frame, the menu key's level check,
// saving and shutdown go on without one.
TEST_F(AppTest, RunsOnTheDoNothingLinksWithoutALevel)
{
    ASSERT_FALSE(Vask::g_LevelLink.IsInstalled());
    ASSERT_FALSE(Vask::g_GameUILink.IsInstalled());
    CommandLine({"-windowed"});
    Vask::App app;
    app.Init();
    VaskTest::LogCapture log;
    app.LoadLevel("gamemenu", Vask::LEVEL_MODE_MENU);
    EXPECT_EQ(app.GetLevel(), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load level gamemenu"));
    app.QuickSave();
    app.Tick(0.0f);
    EXPECT_EQ(app.GetLevel(), nullptr);
    app.Shutdown();
}

// What a second window saw when the loop handed it a message.
struct Sample {
    Vask::App* app = nullptr;
    bool taken = false;
    bool timePaused = false;
    bool deactivated = false;
    bool frameTimerPaused = false;
    float time = 0.0f;
    float timeLater = 0.0f;
};

intptr_t SamplingProc(Vask::Os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    Sample* sample = static_cast<Sample*>(Vask::Os::GetWindowUserData(window));
    if (message == Vask::Os::WM_USER) {
        sample->taken = true;
        sample->timePaused = Vask::IsTimePaused();
        sample->deactivated = sample->app->IsDeactivated();
        sample->frameTimerPaused = sample->app->GetFrameTimer().IsPaused();
        sample->time = Vask::GetTime();
        Vask::Os::Sleep(20);
        sample->timeLater = Vask::GetTime();
    }
    return Vask::Os::DefWindowProc(window, message, wParam, lParam);
}

TEST_F(AppTest, FocusLossFreezesTheClocksUntilFocusReturns)
{
    CommandLine({"-windowed"});
    Vask::App app;
    app.Init();
    app.GetFrameTimer().SetRate(85.0f);
    Vask::RootServer* root = Vask::GetRootServer();
    Driver driver(&app);
    root->SetCallback(&driver);
    Vask::Os::Window* window = app.GetWindow();

    Sample sample;
    sample.app = &app;
    Vask::Os::WindowDesc desc;
    desc.width = desc.height = 16;
    desc.procedure = SamplingProc;
    desc.userData = &sample;
    Vask::Os::Window* sampler = Vask::Os::CreateMainWindow(desc);
    ASSERT_NE(sampler, nullptr);

    std::thread waker;
    driver.onTick = [&](int pass) {
        if (pass == 1) {
            Vask::Os::PostMessage(window, Vask::Os::WM_CLOSE, 0, 0);  // closing does not end the program
            Vask::Os::PostMessage(window, Vask::Os::WM_ACTIVATEAPP, 0, 0);
            waker = std::thread([&] {
                Vask::Os::Sleep(200);
                Vask::Os::PostMessage(sampler, Vask::Os::WM_USER, 0, 0);
                Vask::Os::PostMessage(window, Vask::Os::WM_ACTIVATEAPP, 1, 0);
            });
        }
        if (pass == 2)
            root->Quit();
    };
    root->Run();
    waker.join();
    float afterwards = Vask::GetTime();
    Vask::Os::DestroyWindow(sampler);

    EXPECT_EQ(driver.ticks, 2);  // no pass while inactive
    ASSERT_TRUE(sample.taken);
    EXPECT_TRUE(sample.timePaused);
    EXPECT_TRUE(sample.deactivated);
    EXPECT_TRUE(sample.frameTimerPaused);
    EXPECT_EQ(sample.time, sample.timeLater);
    // After focus returns the game time goes on from where it stood.
    EXPECT_FALSE(app.IsDeactivated());
    EXPECT_FALSE(Vask::IsTimePaused());
    EXPECT_FALSE(app.GetFrameTimer().IsPaused());
    EXPECT_GE(afterwards, sample.time);
    EXPECT_LT(afterwards - sample.time, 0.1f);
    app.Shutdown();
}

TEST(DesktopGamma, ExponentOfARampAndTheRampOfAnExponent)
{
    uint16_t ramp[256];
    Vask::FillGammaRamp(2.2f, ramp);
    EXPECT_EQ(ramp[0], 0);
    EXPECT_EQ(ramp[128], static_cast<uint16_t>(std::pow(0.5, 2.2) * 65536.0));
    EXPECT_NEAR(Vask::ComputeGammaExponent(ramp, ramp, ramp), 2.2f, 2e-3f);  // truncated entries

    uint16_t linear[256], steep[256];
    Vask::FillGammaRamp(1.0f, linear);
    Vask::FillGammaRamp(3.0f, steep);
    EXPECT_EQ(linear[255], 65280);
    EXPECT_NEAR(Vask::ComputeGammaExponent(linear, linear, steep), (1.0f + 1.0f + 3.0f) / 3.0f, 1e-3f);

    // A display that reports an empty ramp counts as linear, not NaN.
    uint16_t empty[256] = {};
    EXPECT_EQ(Vask::ComputeGammaExponent(empty, empty, empty), 1.0f);

    uint16_t clamped[256];
    Vask::FillGammaRamp(0.0f, clamped);  // pow(x, 0) = 1 -> 65536 is clamped
    EXPECT_EQ(clamped[10], 65535);
}

TEST(DesktopGamma, TheRampFoundAtStartIsTheRampWrittenBack)
{
    // A calibrated ramp that no single exponent describes.
    uint16_t red[256], green[256], blue[256];
    for (int i = 0; i < 256; ++i) {
        red[i] = static_cast<uint16_t>(i * 256);
        green[i] = static_cast<uint16_t>(i < 128 ? i * 128 : 16384 + (i - 128) * 384);
        blue[i] = static_cast<uint16_t>(std::min(65535, i * 300));
    }
    Vask::DesktopGammaRamp kept;
    kept.Keep(red, green, blue);
    uint16_t r[256], g[256], b[256];
    kept.GetRampToRestore(r, g, b);
    EXPECT_TRUE(std::equal(r, r + 256, red));
    EXPECT_TRUE(std::equal(g, g + 256, green));
    EXPECT_TRUE(std::equal(b, b + 256, blue));

    // A display that reported no ramp gets the linear one.
    Vask::DesktopGammaRamp none;
    none.GetRampToRestore(r, g, b);
    uint16_t linear[256];
    Vask::FillGammaRamp(1.0f, linear);
    EXPECT_TRUE(std::equal(r, r + 256, linear));
    EXPECT_TRUE(std::equal(b, b + 256, linear));
}

}  // namespace
