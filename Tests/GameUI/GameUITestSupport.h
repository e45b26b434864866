#pragma once
// The game interface over a real device of 640 x 480 (headless), with the
// UI and input servers and the interface data the build wrote (bin/UI), and
// a stand-in application that names the key of every action "E".
#include "Core/ConVar.h"
#include "Core/VScript.h"
#include "Game/HudLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RefObject.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTestSupport.h"
#include "UI/Server.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace GameUITest {

constexpr int SCREEN_W = 640;
constexpr int SCREEN_H = 480;

class FakeApp : public Vask::GameUIAppLink {
public:
    bool IsConsoleOpen() override { return consoleOpen; }
    void HideConsole() override
    {
        consoleOpen = false;
        ++consoleHides;
    }
    int32_t GetDifficulty() override { return difficulty; }
    int32_t FindAction(uint32_t code) override { return code == Vask::MakeCode("ACTN") ? 3 : -1; }
    const char* GetActionKeyName(int32_t index) override { return index == 3 ? "E" : "?"; }

    bool consoleOpen = false;
    int consoleHides = 0;
    int32_t difficulty = 0;
};

class GameUIFixture : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        // Data names are looked up below the working directory, as the game
        // finds them below its own folder.
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(VASK_DATA_BIN_DIR);
        RenderServerTest::SetUp();
        Vask::DisplayMode mode;
        mode.width = SCREEN_W;
        mode.height = SCREEN_H;
        mode.bitsPerPixel = 32;
        ASSERT_TRUE(OpenDevice(nullptr, mode, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF));
        ASSERT_TRUE(server->CreatePools());
        Vask::VFS_AddUserFolder(scratch->Path().c_str());
        root->SetPathAlias("ui", (std::string(VASK_DATA_BIN_DIR) + "/UI/").c_str());
        input = new Vask::InputServer();
        input->keys = new uint8_t[Vask::INPUT_KEY_COUNT]();
        input->clipRect = {0, 0, SCREEN_W, SCREEN_H};
        actorControl = input->CreateControl("ActorControl", 0);
        actorControl->enabled = true;
        ui = new Vask::Server();
        ui->Initialize();
        Vask::g_GameUIAppLink.Install(&app);
        Vask::g_fRiskValue = 0.0f;
    }
    void TearDown() override
    {
        Vask::GameUI::Shutdown();
        Vask::g_GameUIAppLink.Install(nullptr);
        Vask::SetConVarBool("r_hud", true);
        Vask::g_fRiskValue = 0.0f;
        delete ui;
        delete input;
        RenderServerTest::TearDown();
        std::filesystem::current_path(m_previousFolder);
    }

    void InitializeProjectInterface() { ASSERT_TRUE(Vask::GameUI::Initialize("ui\\ui.vaskvs")); }

    // A value tree written from its text form into the scratch folder; its
    // path.
    std::string WriteTree(const char* name, const std::string& text)
    {
        const std::string textPath = scratch->File((std::string(name) + ".txt").c_str());
        std::ofstream(textPath) << text;
        std::string error;
        EXPECT_TRUE(Vask::Tools::CompileValueTreeFile(textPath.c_str(), scratch->File(name).c_str(), error)) << error;
        return scratch->File(name);
    }

    // One HUD frame of dt seconds over a clear colour, read back.
    std::vector<uint32_t> DrawHudFrame(float dt, uint32_t clearColour = 0xFF000000)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, clearColour, 1.0f, 0);
        dev->BeginScene();
        ui->BeginDraw();
        Vask::GameUI::DrawHud(dt);
        ui->EndDraw();
        dev->EndScene();
        return ReadScreen();
    }

    std::vector<uint32_t> ReadScreen()
    {
        std::vector<uint32_t> pixels;
        IDirect3DSurface9* copy = nullptr;
        if (FAILED(dev->CreateOffscreenPlainSurface(SCREEN_W, SCREEN_H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)))
            return pixels;
        if (SUCCEEDED(dev->GetRenderTargetData(server->GetBackBuffer(), copy))) {
            D3DLOCKED_RECT locked{};
            if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                pixels.resize(static_cast<size_t>(SCREEN_W) * SCREEN_H);
                for (int y = 0; y < SCREEN_H; ++y)
                    std::memcpy(&pixels[static_cast<size_t>(y) * SCREEN_W],
                                static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                                SCREEN_W * 4);
                copy->UnlockRect();
            }
        }
        copy->Release();
        return pixels;
    }

    static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y)
    {
        return pixels[static_cast<size_t>(y) * SCREEN_W + x];
    }
    static int Red(uint32_t c) { return (c >> 16) & 0xFF; }
    static int Green(uint32_t c) { return (c >> 8) & 0xFF; }
    static int Blue(uint32_t c) { return c & 0xFF; }
    // Pixels of a rectangle brighter than a level in every channel.
    static int BrightPixels(const std::vector<uint32_t>& pixels, int x0, int y0, int x1, int y1, int level)
    {
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t c = At(pixels, x, y);
                count += Red(c) > level && Green(c) > level && Blue(c) > level;
            }
        return count;
    }

    Vask::InputServer* input = nullptr;
    Vask::InputControl* actorControl = nullptr;
    Vask::Server* ui = nullptr;
    FakeApp app;

private:
    std::filesystem::path m_previousFolder;
};

}  // namespace GameUITest
