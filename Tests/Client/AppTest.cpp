#include "Client/App.h"
#include "Script/ScriptHost.h"
#include "Core/Clock.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/SettingsFile.h"
#include "Platform/Os/Timer.h"
#include "Platform/Os/Window.h"
#include "Game/level/LevelLink.h"
#include "GameUI/GameUILink.h"

#include "ScratchHome.h"
#include "TestLogCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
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

// A windowed App started and run by the root server through a Driver.
struct DrivenApp {
    DrivenApp() : driver(&app)
    {
        app.Init();
        app.GetFrameTimer().SetRate(85.0f);
        Vask::GetRootServer()->SetCallback(&driver);
    }
    Vask::App app;
    Driver driver;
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
    DrivenApp driven;
    Vask::App& app = driven.app;
    Driver& driver = driven.driver;
    Vask::RootServer* root = Vask::GetRootServer();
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

// The window's close button (or the desktop's close key, which SDL reports
// the same way) ends the program as the menu's quit does, and also while
// the window lacks the focus and the loop only waits for messages.
TEST_F(AppTest, ClosingTheWindowEndsTheProgramWithOrWithoutTheFocus)
{
    CommandLine({"-windowed"});
    DrivenApp driven;
    Vask::App& app = driven.app;
    Driver& driver = driven.driver;
    Vask::RootServer* root = Vask::GetRootServer();
    const uint32_t windowId = SDL_GetWindowID(Vask::Os::GetSdlWindow(app.GetWindow()));

    for (bool focused : {true, false}) {
        driver.ticks = 0;
        driver.onTick = [&](int pass) {
            if (pass == 1) {
                if (!focused)
                    Vask::Os::PostMessage(app.GetWindow(), Vask::Os::WM_ACTIVATEAPP, 0, 0);
                SDL_Event close{};
                close.type = SDL_WINDOWEVENT;
                close.window.event = SDL_WINDOWEVENT_CLOSE;
                close.window.windowID = windowId;
                SDL_PushEvent(&close);
            }
            // A close that was missed: the loop is ended here, and the
            // count of passes tells.
            if (pass == 50)
                root->Quit();
        };
        // A loop that waits for a message after a missed close gets one
        // after a while; one that ended at once does not need it.
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        std::thread waker([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!ended.wait_for(hold, std::chrono::seconds(10), [&] { return done; }))
                Vask::Os::PostMessage(app.GetWindow(), Vask::Os::WM_USER, 0, 0);
        });
        root->SetActive(true);
        const auto start = std::chrono::steady_clock::now();
        root->Run();
        const auto took = std::chrono::steady_clock::now() - start;
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        ended.notify_one();
        waker.join();
        const char* how = focused ? "with the focus" : "without the focus";
        EXPECT_EQ(driver.ticks, 1) << how;
        EXPECT_LT(took, std::chrono::seconds(8)) << how;
        Vask::Os::Message message;
        while (Vask::Os::PeekMessage(&message))
            Vask::Os::DispatchMessage(message);
    }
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
