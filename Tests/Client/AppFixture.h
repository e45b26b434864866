#pragma once
// The application started for real (window, render server headless, input,
// sound on the null device, script host, effect system, UI, surfaces, world
// server) in a scratch home, with the recording links installed.
#include "Client/App.h"
#include "Base/Log.h"
#include "Core/UserFolders.h"
#include "FakeLinks.h"
#include "ScratchHome.h"
#include "TestLogCapture.h"
#include "VideoWriter.h"
#include "../../Tools/Common/DemoDevice.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class AppFixture : public ScratchHome {
protected:
    void SetUp() override
    {
        ScratchHome::SetUp();
        links = std::make_unique<FakeLinks::Installed>();
    }

    void TearDown() override
    {
        StopApp();
        links.reset();
        // The log file lies in the scratch folder, which goes away.
        Vask::GetStaticFileLog().Open(nullptr, false);
        ScratchHome::TearDown();
    }

    void StartApp(std::vector<std::string> args = {"-windowed"})
    {
        CommandLine(std::move(args));
        app = new Vask::App();
        Vask::g_opApp = app;
        app->Init();
    }

    void StopApp()
    {
        if (!app)
            return;
        app->Shutdown();
        delete app;
        app = nullptr;
        Vask::g_opApp = nullptr;
    }

    // The demo's sounds, effects and surfaces as the build lays them out,
    // copied beside the program, with the other entries given.
    void UseDemoData(std::vector<const char*> more = {})
    {
        const std::filesystem::path built = VASK_TEST_BIN_DIR;
        std::vector<const char*> entries = {"Sounds", "Scripts/Effects", "Textures/Effects", "Scripts/Surfaces.vaskvs",
                                            "Scripts/TextureSurfaces.vask"};
        entries.insert(entries.end(), more.begin(), more.end());
        for (const char* entry : entries) {
            const std::filesystem::path target = root / "bin" / entry;
            std::filesystem::create_directories(target.parent_path());
            std::filesystem::copy(built / entry, target,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::overwrite_existing);
        }
    }

    // A file beside the program (the data folder), with CR LF line ends for
    // command files.
    void WriteData(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = root / "bin" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string ReadBytes(const std::filesystem::path& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // A video of one colour beside the program (raw pixels: quick to decode).
    void WriteVideo(const std::string& name, uint8_t r, uint8_t g, uint8_t b, float seconds, int width = 64,
                    int height = 32)
    {
        Vask::Tools::VideoDescription video;
        video.width = width;
        video.height = height;
        video.duration = seconds;
        video.codec = "raw";
        video.fill[0] = r;
        video.fill[1] = g;
        video.fill[2] = b;
        std::string error;
        ASSERT_TRUE(Vask::Tools::WriteVideo(video, (root / "bin" / name).string(), error)) << error;
    }

    // The picture last presented (the front buffer) as A8R8G8B8 pixels, row
    // 0 at the top, and its size.
    std::vector<uint32_t> ReadScreen(int& width, int& height)
    {
        Vask::RenderServer* server = app->GetRenderServer();
        width = server->GetWidth();
        height = server->GetHeight();
        return Vask::Tools::ReadBackFrame(server, width, height, true);
    }

    std::filesystem::path SettingsFile() const { return GameFolder() / "korvex.vaskvs"; }
    std::filesystem::path ProfilesFolder() const { return GameFolder() / "Profiles"; }

    FakeLinks::Level* Level() const { return static_cast<FakeLinks::Level*>(app->GetLevel()); }

    Vask::App* app = nullptr;
    std::unique_ptr<FakeLinks::Installed> links;
};
