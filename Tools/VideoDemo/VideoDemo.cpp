// The demo video played into a texture and drawn full screen, letterboxed,
// with its sound on the sound device; the grave-accent key opens the in-game
// console over it (its frame and prompt; it takes typed lines once the UI
// has its Edit and ListBox controls), Space or Escape ends the demo. With a
// display it runs in a window until the video ends; headless (or with
// --frames N) it opens the console itself, reads the last frame back and
// checks the picture and the console frame.
//
//   vaskvideodemo [--frames N] [--shot file.bmp] [video]
//
// --shot saves the last frame shown as a picture.
#include "Client/Console.h"
#include "Core/RootServer.h"
#include "Input/InputServer.h"
#include "Platform/Audio/DirectSound.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/VideoPlayer.h"
#include "UI/Server.h"
#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// The largest rectangle of the video's shape that fits the screen, centred.
UIRect Letterbox(int videoWidth, int videoHeight)
{
    const float scale = std::min(static_cast<float>(WIDTH) / static_cast<float>(videoWidth),
                                 static_cast<float>(HEIGHT) / static_cast<float>(videoHeight));
    const float w = static_cast<float>(videoWidth) * scale;
    const float h = static_cast<float>(videoHeight) * scale;
    const float left = (static_cast<float>(WIDTH) - w) * 0.5f;
    const float top = (static_cast<float>(HEIGHT) - h) * 0.5f;
    return {left, top, left + w, top + h};
}

// The checks of a headless run on its last frame: the video's colours fill
// the picture (its bars are saturated), and the console's white frame runs
// along its top edge.
int Check(const std::vector<uint32_t>& pixels, int bottom)
{
    if (pixels.empty()) {
        std::fprintf(stderr, "vaskvideodemo: the frame could not be read back\n");
        return 1;
    }
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * WIDTH + x]; };
    int coloured = 0;
    for (int y = bottom + 4; y < HEIGHT - 80; y += 4)
        for (int x = 0; x < WIDTH; x += 4) {
            const uint32_t p = at(x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            coloured += (std::max({r, g, b}) - std::min({r, g, b})) > 100 ? 1 : 0;
        }
    int frame = 0;
    for (int x = 20; x < WIDTH - 20; ++x)
        frame += (at(x, 10) & 0xFFFFFF) == 0xFFFFFF ? 1 : 0;
    std::printf("vaskvideodemo: %d saturated samples of the video, console frame %d pixels long\n", coloured, frame);
    if (coloured < 200 || frame < WIDTH - 60) {
        std::fprintf(stderr, "vaskvideodemo: the frame does not show the video under the console\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = -1;
    const char* video = "Videos\\intro.avi";
    const char* shot = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = argv[++i];
        else
            video = argv[i];
    }
    Tools::StderrLog log;
    Tools::EnterDemoFolder("vaskvideodemo");
    RootServer* root = new RootServer();
    root->SetPathAlias("ui", "UI\\");
    Tools::DemoDevice device;
    if (!Tools::OpenDemoDevice("vaskvideodemo", WIDTH, HEIGHT, device))
        return 1;
    RenderServer* render = device.render;
    const bool headless = device.headless;
    if (headless && frames < 0)
        frames = 45;
    SDL_Window* window = device.window;
    InputServer* input = new InputServer();
    if (!input->Initialize(nullptr, window, false, false)) {
        std::fprintf(stderr, "vaskvideodemo: Can't initialize input devices\n");
        return 1;
    }
    Server* ui = new Server();
    ui->Initialize();
    if (!ui->LoadFont("UI\\Fonts\\Sans14.sfnt", "ui:Fonts\\Sans14.dds"))
        std::fprintf(stderr, "vaskvideodemo: no font\n");
    Console* console = CreateAppConsole(WIDTH, HEIGHT);

    // The game's sound device; the video's sound plays on it.
    DirectSound8* sound = nullptr;
    if (DirectSoundCreate8(nullptr, &sound) != DS_OK)
        std::fprintf(stderr, "vaskvideodemo: no sound device, the video plays silent\n");

    IVideoPlayer* player = CreateVideoPlayer();
    if (!player || !player->Open(ResolvePath(video), sound != nullptr) || !player->Play()) {
        std::fprintf(stderr, "vaskvideodemo: the video %s cannot be played\n", video);
        return 1;
    }
    LogMessage("Playing %s: %d x %d, %.2f s", video, player->GetWidth(), player->GetHeight(),
               static_cast<double>(player->GetDuration()));

    std::vector<uint32_t> pixels;
    bool quit = false;
    bool finished = false;
    UIRect box = Letterbox(player->GetWidth(), player->GetHeight());
    for (int frame = 0; !quit && !finished && (frames < 0 || frame < frames); ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                quit = true;
            else if (event.type == SDL_TEXTINPUT && static_cast<unsigned char>(event.text.text[0]) < 128)
                input->AddTypedChar(event.text.text[0]);
        }
        input->Update(1.0f);
        const int16_t key = input->pressedKeys.Current();
        if (key == DIK_GRAVE || (headless && frame == frames / 2))
            console->Toggle();
        else if (!console->IsVisible() && (key == DIK_SPACE || key == DIK_ESCAPE))
            quit = true;
        console->Update();
        player->UpdateTexture();

        render->BeginScene();
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        ui->BeginDraw();
        Texture* texture = player->GetTexture();
        if (texture) {
            const float u = static_cast<float>(player->GetWidth()) / static_cast<float>(texture->GetWidth());
            const float v = static_cast<float>(player->GetHeight()) / static_cast<float>(texture->GetHeight());
            ui->DrawTexturedRectUV(box, {0.0f, 0.0f, u, v}, 0xFFFFFFFF, texture);
        }
        console->Draw();
        ui->EndDraw();
        render->EndScene();
        if (headless && frame == frames - 1)
            pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        finished = player->IsFinished();
        Tools::PresentFrame(render, finished || quit || frame == frames - 1 ? shot : nullptr, "vaskvideodemo");
        input->EndFrame();
        if (headless)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const int result = headless ? Check(pixels, static_cast<int>(HEIGHT * 0.4f)) : 0;
    delete player;
    if (sound)
        sound->Release();
    delete console;
    delete ui;
    delete input;
    Tools::CloseDemoDevice(device);
    delete root;
    return result;
}
