// One frame of interface drawing: 200 sprites of one sheet in runs that
// alternate with a font's texture every 20, and 40 lines of text, through
// the UI server's batch on a real device (headless where there is no
// display). The data is the build's own (bin/UI).
#include "../RenderSystem/BenchDevice.h"
#include "Input/InputServer.h"
#include "Platform/Vfs/Vfs.h"
#include "UI/Server.h"
#include "UI/Sprite.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_UIFrame(benchmark::State& state)
{
    RenderBench::Device device;
    if (!device.Open()) {
        state.SkipWithError("no device");
        return;
    }
    const std::string data = std::string(VASK_DATA_BIN_DIR);
    Vask::VFS_AddUserFolder(data.c_str());
    device.root->SetPathAlias("ui", (data + "/UI/").c_str());
    Vask::InputServer* input = new Vask::InputServer();
    Vask::Server* ui = new Vask::Server();
    ui->Initialize();
    if (!ui->LoadFont((data + "/UI/Fonts/Sans14.sfnt").c_str(), "ui:Fonts/Sans14.dds") ||
        !ui->LoadSpriteSet(1, (data + "/UI/Sprites.vaskvs").c_str())) {
        state.SkipWithError("interface data missing");
        return;
    }
    Vask::Sprite* icon = ui->FindSprite("icon");
    IDirect3DDevice9* dev = device.server->GetDevice();
    for (auto _ : state) {
        dev->BeginScene();
        ui->BeginDraw();
        for (int run = 0; run < 10; ++run) {
            for (int i = 0; i < 20; ++i)
                ui->DrawSprite(icon, static_cast<float>(i * 3), static_cast<float>(run * 6), 0xFFFFFFFF);
            for (int line = 0; line < 4; ++line)
                ui->DrawText(0, 2.0f, static_cast<float>(line * 16), 0xFFFFFFFF, "Score 1234 - Health 100%");
        }
        ui->EndDraw();
        dev->EndScene();
    }
    state.SetItemsProcessed(state.iterations() * 240);
    delete ui;
    delete input;
    device.Close();
}
BENCHMARK(BM_UIFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
