#pragma once
// The game interface over a real device of 640 x 480 (headless), with the
// UI and input servers and the interface data the build wrote (bin/UI), and
// a stand-in application that names the key of every action "E".
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "Game/entity/HudLink.h"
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

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace GameUITest {

constexpr int SCREEN_W = 640;
constexpr int SCREEN_H = 480;

// The screen sizes the game is played at: the smallest, the first start's,
// a square one and a wide one.
struct ScreenSize {
    int width;
    int height;
};
constexpr ScreenSize PLAYED_SCREEN_SIZES[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}};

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
    // Walking forward and back on W and S unless a test binds them elsewhere.
    uint16_t GetActionKeyCode(int32_t index) override { return index >= 0 && index < 2 ? walkKeys[index] : 0; }
    uint16_t walkKeys[2] = {17, 31};

    // Profiles kept in memory, by the application's rules for their names.
    const char* GetCurrentProfile() override { return currentProfile.c_str(); }
    void ListProfiles(Vask::StringArray& out) override
    {
        for (const std::string& name : profiles)
            out.Add(Vask::String(name.c_str()));
    }
    bool CreateProfile(const char* name) override
    {
        if (!name || !*name || std::string(name) == "." || std::string(name) == ".." || refuseCreation)
            return false;
        profiles.push_back(name);
        return true;
    }
    bool SetCurrentProfile(const char* name) override
    {
        for (const std::string& profile : profiles)
            if (Vask::String(profile.c_str()).EqualsNoCase(name)) {
                currentProfile = profile;
                return true;
            }
        return false;
    }
    bool DeleteProfile(const char* name) override
    {
        for (size_t i = 0; i < profiles.size(); ++i)
            if (profiles[i] == name) {
                profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(i));
                if (currentProfile == name)
                    currentProfile = profiles.empty() ? std::string() : profiles[0];
                return true;
            }
        return false;
    }
    // The missions: "demo" (open, with a difficulty), "demo_night" (closed)
    // and "empty" (open, no difficulty).
    struct Mission {
        const char* title;
        const char* name;
        bool opened;
        bool difficulty;
    };
    static constexpr Mission MISSIONS[3] = {{"Demo: The Depot", "demo", true, true},
                                            {"Demo: The Depot by Night", "demo_night", false, true},
                                            {"Empty", "empty", true, false}};
    int32_t GetLevelDescCount() override { return 3; }
    const char* GetLevelDescTitle(int32_t index) override { return MISSIONS[index].title; }
    const char* GetLevelDescName(int32_t index) override { return MISSIONS[index].name; }
    bool IsLevelDescOpened(int32_t index) override { return MISSIONS[index].opened; }
    bool LevelDescOffersDifficulty(int32_t index) override { return MISSIONS[index].difficulty; }
    void SetDifficulty(int32_t value) override { difficulty = value; }
    void StartLevel(int32_t index, int32_t value) override
    {
        started.push_back(std::string(MISSIONS[index].name) + "/" + std::to_string(value));
    }
    void StartLevelByName(const char* name, int32_t value, int32_t mode) override
    {
        started.push_back(std::string(name) + "/" + std::to_string(value) + "/" + std::to_string(mode));
    }
    void Quit() override { ++quits; }
    void LoadMenuLevel() override { ++menuLoads; }
    // Four actions of the key configuration.
    int32_t GetKeyBindings(int32_t* textIds, uint16_t* out, int32_t max) override
    {
        const char* const ids[4] = {"KKMF", "KKMB", "KKML", "KKRN"};
        const int32_t count = max < 4 ? max : 4;
        for (int32_t i = 0; i < count; ++i) {
            textIds[i] = static_cast<int32_t>(Vask::MakeFourCC(ids[i]));
            out[i] = keys[i];
        }
        return count;
    }
    void GetDefaultKeys(uint16_t* out, int32_t count) override
    {
        for (int32_t i = 0; i < count && i < 4; ++i)
            out[i] = defaultKeys[i];
    }
    bool CommitKeys(const uint16_t* in, int32_t count) override
    {
        bool changed = false;
        for (int32_t i = 0; i < count && i < 4; ++i) {
            changed = changed || keys[i] != in[i];
            keys[i] = in[i];
        }
        return changed;
    }
    float GetMouseSensitivity() override { return sensitivity; }
    bool IsMouseInverted() override { return inverted; }
    void SetMouse(float value, bool invert) override
    {
        sensitivity = value;
        inverted = invert;
    }
    Vask::MenuSoundValues GetSoundOptions() override { return sound; }
    void ApplySoundOptions(const Vask::MenuSoundValues& values) override { playing = values; }
    void StoreSoundOptions(const Vask::MenuSoundValues& values) override { sound = playing = values; }
    Vask::MenuRenderValues GetRenderOptions() override { return render; }
    void ApplyRenderOptions(const Vask::MenuRenderValues& values) override { rendering = values; }
    void StoreRenderOptions(const Vask::MenuRenderValues& values) override { render = rendering = values; }
    Vask::MenuGameplayValues GetGameplayOptions() override { return gameplay; }
    void StoreGameplayOptions(const Vask::MenuGameplayValues& values) override { gameplay = values; }
    void SetLiveCameraDistance(float distance) override { liveCameraDistance = distance; }
    Vask::MenuDisplayValues GetDisplayOptions() override { return displayValues; }
    void ApplyDisplayOptions(const Vask::MenuDisplayValues& values) override { shownDisplay = values; }
    void StoreDisplayOptions(const Vask::MenuDisplayValues& values) override { displayValues = shownDisplay = values; }
    int32_t GetDisplayModes(Vask::MenuDisplayMode* out, int32_t max) override
    {
        int32_t count = 0;
        for (const Vask::MenuDisplayMode& mode : adapterModes)
            if (count < max)
                out[count++] = mode;
        return count;
    }
    Vask::MenuDisplayState GetDisplayState() override { return display; }
    void SetTextureQuality(int32_t quality) override
    {
        display.textureQuality = quality;
        ++levelReloads;
    }
    bool SetDisplayMode(int32_t width, int32_t height, int32_t samples, bool vsync, bool triple) override
    {
        modeRequests.push_back(std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(samples) +
                               (vsync ? "/vsync" : "") + (triple ? "/triple" : ""));
        return acceptModes;
    }
    bool SaveVideoSettings() override
    {
        ++videoSettingsSaved;
        return true;
    }
    bool SaveProfileSettings() override
    {
        ++settingsSaved;
        return true;
    }

    bool consoleOpen = false;
    int consoleHides = 0;
    int32_t difficulty = 0;
    std::vector<std::string> profiles;
    std::string currentProfile;
    bool refuseCreation = false;
    std::vector<std::string> started;
    int quits = 0;
    int menuLoads = 0;
    uint16_t keys[4] = {17, 31, 30, 42};
    uint16_t defaultKeys[4] = {17, 31, 30, 42};
    int settingsSaved = 0;
    float sensitivity = 1.0f;
    bool inverted = false;
    // The stored sound values and those the sound system plays with.
    Vask::MenuSoundValues sound;
    Vask::MenuSoundValues playing;
    Vask::MenuGameplayValues gameplay{2, 1.25f, true, false, 40.0f};
    // The stored render values and those the renderer draws with.
    Vask::MenuRenderValues render;
    Vask::MenuRenderValues rendering;
    float liveCameraDistance = 40.0f;
    // The video window's side: the stored display values, those the display
    // shows, the adapter's modes and the display as it is.
    Vask::MenuDisplayValues displayValues;
    Vask::MenuDisplayValues shownDisplay;
    std::vector<Vask::MenuDisplayMode> adapterModes;
    Vask::MenuDisplayState display{1024, 768, 2, false, 2, true, false};
    std::vector<std::string> modeRequests;
    bool acceptModes = true;
    int levelReloads = 0;
    int videoSettingsSaved = 0;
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
        input->keys = std::make_unique<uint8_t[]>(Vask::INPUT_KEY_COUNT);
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
    // The interface with the UI texts of the menus, loaded first as the
    // game loads them: the templates take their captions from them.
    void InitializeMenus()
    {
        ui->LoadLocalStrings("UI\\Strings.vaskvs");
        InitializeProjectInterface();
    }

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

    // One frame of the whole interface as the game draws it: the input
    // handed to the windows, the windows (after the draw hook), the HUD with
    // its overlay; then the frame's input entries are handed out.
    std::vector<uint32_t> DrawInterfaceFrame(float dt, bool readBack = false)
    {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0);
        dev->BeginScene();
        ui->BeginDraw();
        ui->Update();
        ui->Draw(dt);
        Vask::GameUI::DrawHud(dt);
        ui->EndDraw();
        dev->EndScene();
        input->EndFrame();
        return readBack ? ReadScreen() : std::vector<uint32_t>();
    }

    // A key pressed for one frame.
    void PressKey(int16_t key, float dt = 0.02f)
    {
        input->pressedKeys.Push(key);
        DrawInterfaceFrame(dt);
    }

    // Frames until the window with the id has gone (its close animation
    // ended); false when it stays.
    bool WaitUntilGone(int32_t id)
    {
        for (int i = 0; i < 20 && ui->FindWindow(id); ++i)
            DrawInterfaceFrame(0.25f);
        return ui->FindWindow(id) == nullptr;
    }

    // The pointer over the middle of the control, and a click of a mouse
    // button (0 left, 1 right) there.
    void PointAt(Vask::Window* control)
    {
        ASSERT_NE(control, nullptr);
        input->cursorX = control->GetAbsX() + control->GetWidth() / 2;
        input->cursorY = control->GetAbsY() + control->GetHeight() / 2;
    }
    void ClickMouse(int button)
    {
        input->keys[Vask::INPUT_MOUSE_BUTTON_FIRST + button] = 1;
        DrawInterfaceFrame(0.02f);
        input->keys[Vask::INPUT_MOUSE_BUTTON_FIRST + button] = 0;
        DrawInterfaceFrame(0.02f);
    }
    void Click(Vask::Window* control)
    {
        PointAt(control);
        DrawInterfaceFrame(0.02f);
        ClickMouse(0);
    }

    // The back buffer, of the size the device has now, row after row.
    std::vector<uint32_t> ReadScreen()
    {
        const int width = server->GetWidth(), height = server->GetHeight();
        std::vector<uint32_t> pixels;
        IDirect3DSurface9* copy = nullptr;
        if (FAILED(dev->CreateOffscreenPlainSurface(width, height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                    nullptr)))
            return pixels;
        if (SUCCEEDED(dev->GetRenderTargetData(server->GetBackBuffer(), copy))) {
            D3DLOCKED_RECT locked{};
            if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
                pixels.resize(static_cast<size_t>(width) * height);
                for (int y = 0; y < height; ++y)
                    std::memcpy(&pixels[static_cast<size_t>(y) * width],
                                static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch,
                                static_cast<size_t>(width) * 4);
                copy->UnlockRect();
            }
        }
        copy->Release();
        return pixels;
    }

    // The device's back buffer, the pointer's room and the interface's
    // screen at another size, as a change of the display mode makes them.
    void Resize(int width, int height)
    {
        ASSERT_TRUE(server->ChangeResolution(width, height, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF));
        ASSERT_EQ(server->GetWidth(), width);
        ASSERT_EQ(server->GetHeight(), height);
        dev = server->GetDevice();
        input->clipRect = {0, 0, width, height};
        Vask::GameUI::SetScreenSize(width, height);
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
