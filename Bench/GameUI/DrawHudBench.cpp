// One head-up display frame of a level in play (the weapon panel with its
// ammunition, the health bar, the detection meter with the eye and an alert
// icon, a choice list, two small messages, one naming an action's key, and a
// large message), drawn over a real 640 x 480 device (headless where there
// is no display) from the interface data the build wrote (bin/UI). The frame
// loop allocates nothing once the first frame has laid its texts out: the
// memory tracker counts every allocation of the timed frames, and one fails
// the run.
#include "Core/FourCC.h"
#include "Core/MemoryTracker.h"
#include "Core/RootServer.h"
#include "Game/HudLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/GameUIAppLink.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/Os/Process.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Server.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Freed memory stays for reuse from the program's start, as in the game.
const bool g_bHudBenchFreedMemoryKept = (Vask::Os::KeepFreedMemoryForReuse(), true);

// Names the key of every action "E", as a bound key would.
class HudBenchApp : public Vask::GameUIAppLink {
public:
    int32_t FindAction(uint32_t code) override { return code == Vask::MakeFourCC("ACTN") ? 3 : -1; }
    const char* GetActionKeyName(int32_t index) override { return index == 3 ? "E" : "?"; }
};

struct HudBenchDevice {
    Vask::RootServer* root = nullptr;
    Vask::RenderServer* server = nullptr;
    SDL_Window* window = nullptr;
    Vask::InputServer* input = nullptr;
    Vask::Server* ui = nullptr;
    HudBenchApp app;
    std::filesystem::path previousFolder;

    bool Open()
    {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
            setenv("SDL_VIDEODRIVER", "offscreen", 0);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        // Data names are looked up below the working directory, as the game
        // finds them below its own folder.
        previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(VASK_DATA_BIN_DIR);
        root = new Vask::RootServer();
        server = new Vask::RenderServer();
        if (!server->Initialize(nullptr))
            return false;
        window = Vask::Gfx::CreateDeviceWindow("hud benchmark", 640, 480, true);
        Vask::DisplayMode mode;
        mode.width = 640;
        mode.height = 480;
        mode.bitsPerPixel = 32;
        if (!window || !server->SetDisplayMode(&mode, window, 0, Vask::DISPLAY_WINDOWED | Vask::DISPLAY_VSYNC_OFF) ||
            !server->CreatePools())
            return false;
        root->SetPathAlias("ui", (std::string(VASK_DATA_BIN_DIR) + "/UI/").c_str());
        input = new Vask::InputServer();
        input->keys = new uint8_t[Vask::INPUT_KEY_COUNT]();
        input->clipRect = {0, 0, 640, 480};
        input->CreateControl("ActorControl", 0)->enabled = true;
        ui = new Vask::Server();
        ui->Initialize();
        Vask::g_GameUIAppLink.Install(&app);
        return Vask::GameUI::Initialize("ui\\ui.vaskvs");
    }

    void Close()
    {
        Vask::GameUI::Shutdown();
        Vask::g_GameUIAppLink.Install(nullptr);
        Vask::g_fRiskValue = 0.0f;
        delete ui;
        delete input;
        if (server) {
            server->m_iRefCount = 0;
            server->Release();
        }
        if (window)
            SDL_DestroyWindow(window);
        delete root;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::filesystem::current_path(previousFolder);
    }
};

void SetUpHudInPlay()
{
    namespace GameUI = Vask::GameUI;
    // Long enough that nothing times out while the benchmark runs.
    constexpr float STAYS = 1.0e6f;
    GameUI::EnableWindowAnimation(false);
    GameUI::ShowWeaponPanel(true);
    GameUI::SetWeaponIcon("pistol", true);
    GameUI::SetWeaponName("Pistol");
    GameUI::SetAmmoCounter(7, 30, 21);
    GameUI::SetHealthBar(0.5f);
    Vask::g_fRiskValue = 0.5f;
    GameUI::SetEyeIndicator(true, 1.0f);
    GameUI::SetAlertIcon(5, 1.0f);
    const char* choices[] = {"OPEN DOOR", "LOOK"};
    GameUI::SetChoiceList(choices, 2);
    GameUI::ShowCrosshair(true);
    GameUI::AddSmallMessage("#.ACTN.Press %s to open", 0xFFFFFF, STAYS);
    GameUI::AddSmallMessage("!Enemy near", 0xFFFFFF, STAYS);
    GameUI::SetLargeMessage("MISSION COMPLETE", 0xFFFFFF, STAYS);
}

void BM_DrawHud(benchmark::State& state)
{
    HudBenchDevice device;
    if (!device.Open()) {
        device.Close();
        state.SkipWithError("no device or no interface data");
        return;
    }
    SetUpHudInPlay();
    IDirect3DDevice9* dev = device.server->GetDevice();
    auto frame = [&] {
        dev->BeginScene();
        device.ui->BeginDraw();
        Vask::GameUI::DrawHud(1.0f / 60.0f);
        device.ui->EndDraw();
        dev->EndScene();
    };
    // The first frame lays out the messages and fills the batches.
    frame();
    const uint64_t before = Vask::GetMemoryStats().accumulatedCount;
    for (auto _ : state)
        frame();
    const uint64_t allocations = Vask::GetMemoryStats().accumulatedCount - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
    device.Close();
    if (allocations != 0)
        state.SkipWithError("a HUD frame allocated");
}
BENCHMARK(BM_DrawHud)->Unit(benchmark::kMicrosecond);

}  // namespace
