// The input and interface services together: the render server draws a
// frame (a spinning triangle), the UI server shows a window built from the
// demo template with its caption text and sprites over it, and the "default"
// bindings (bin/Input/default.bindings) drive it: the arrow keys move the
// round icon, Space toggles the help line, Escape ends. The mouse moves the
// arrow cursor. With a display it runs in a window until Escape; headless
// (or with --frames N) it injects its own key and mouse events through SDL's
// queue, draws N frames, reads the last one back and checks its pixels.
//
//   uidemo [--frames N]
#include "Core/RootServer.h"
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/RenderServer.h"
#include "UI/Font.h"
#include "UI/Server.h"
#include "UI/Sprite.h"
#include "../Common/DemoDevice.h"
#include "../Common/StderrLog.h"

#include <SDL.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

enum Action : int16_t { ACTION_QUIT = 1, ACTION_LEFT = 10, ACTION_RIGHT, ACTION_UP, ACTION_DOWN, ACTION_HELP };

struct DemoState {
    bool quit = false;
    bool help = true;
    bool held[4] = {};
    float iconX = 300.0f;
    float iconY = 300.0f;
};

void OnAction(InputControl*, InputBinding* binding, void* user)
{
    DemoState* state = static_cast<DemoState*>(user);
    if (binding->action == ACTION_QUIT && binding->state)
        state->quit = true;
    else if (binding->action >= ACTION_LEFT && binding->action <= ACTION_DOWN)
        state->held[binding->action - ACTION_LEFT] = binding->state != 0;
    else if (binding->action == ACTION_HELP && binding->state)
        state->help = !state->help;
}

void PushKey(SDL_Scancode scancode, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
}

void PushMotion(int x, int y, int dx, int dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    SDL_PushEvent(&event);
}

// What a headless run does in each frame.
void Script(int frame)
{
    switch (frame) {
    case 3: PushKey(SDL_SCANCODE_RIGHT, true); break;
    case 13: PushKey(SDL_SCANCODE_RIGHT, false); break;
    case 15: PushKey(SDL_SCANCODE_SPACE, true); break;
    case 16: PushKey(SDL_SCANCODE_SPACE, false); break;
    case 20: PushMotion(420, 120, 40, 20); break;
    default: break;
    }
}

// The 3-D frame: a triangle turning in clip space through the fixed pipeline.
void DrawScene(RenderServer* render, float angle)
{
    IDirect3DDevice9* device = render->GetDevice();
    render->SetLighting(false);
    render->SetZEnable(false);
    render->SetTransform(D3DTS_WORLD, nullptr);
    render->SetTransform(D3DTS_VIEW, nullptr);
    render->SetTransform(D3DTS_PROJECTION, nullptr);
    render->SetTexture(0, nullptr);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    render->BeginPrimitive(D3DPT_TRIANGLELIST, 3);
    const uint32_t colours[3] = {0xFFE04040, 0xFF40E040, 0xFF4040E0};
    for (int i = 0; i < 3; ++i) {
        const float a = angle + static_cast<float>(i) * 2.0943951f;
        render->AddVertex(0.8f * std::cos(a), 0.8f * std::sin(a), 0.5f, colours[i], 0.0f, 0.0f);
    }
    render->EndPrimitive(-1);
}

// The checks of a headless run on its last frame.
int Check(const std::vector<uint32_t>& pixels, const DemoState& state, const InputServer& input)
{
    if (pixels.empty()) {
        std::fprintf(stderr, "uidemo: the frame could not be read back\n");
        return 1;
    }
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * WIDTH + x]; };
    int textPixels = 0;
    for (int y = 21; y < 38; ++y)
        for (int x = 21; x < 219; ++x)
            textPixels += (at(x, y) & 0xFF) < 0x20 ? 1 : 0;  // dark caption text on the orange bar
    uint64_t sum = 0;
    for (uint32_t pixel : pixels)
        sum = sum * 31 + pixel;
    const int iconX = static_cast<int>(state.iconX) + 16;
    const int iconY = static_cast<int>(state.iconY) + 16;
    const bool moved = state.iconX > 300.0f;
    const bool iconShown = ((at(iconX, iconY) >> 8) & 0xFF) > 0xA0;
    const bool caption = ((at(22, 22) >> 16) & 0xFF) > 0xC0 && textPixels > 10;
    const bool cursor = input.cursorX == 420 && input.cursorY == 120 && (at(421, 125) & 0xFFFFFF) == 0xFFFFFF;
    std::printf("uidemo: icon at %.0f,%.0f (%s), caption text pixels %d, help %s, cursor %d,%d, checksum %016llx\n",
                state.iconX, state.iconY, iconShown ? "drawn" : "missing", textPixels, state.help ? "on" : "off",
                input.cursorX, input.cursorY, static_cast<unsigned long long>(sum));
    if (!moved || !iconShown || !caption || state.help || !cursor) {
        std::fprintf(stderr, "uidemo: the frame is not what the keys and mouse asked for\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::atoi(argv[i + 1]);
    Tools::EnterDemoFolder("uidemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("ui", "UI\\");

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("uidemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    SDL_Window* window = screen.window;
    const bool headless = screen.headless;
    if (headless && frames < 0)
        frames = 40;

    DemoState state;
    InputServer* input = new InputServer();
    input->ShowSystemCursor(false);
    if (!input->Initialize(nullptr, window, false, false)) {
        std::fprintf(stderr, "uidemo: Can't initialize input devices\n");
        return 1;
    }
    input->sensitivity = 2.5f;
    input->systemCursor = true;
    input->clipRect = {0, 0, WIDTH, HEIGHT};
    InputControl* control = input->CreateControl("default", -1);
    if (!control->Load("Input\\default.bindings"))
        std::fprintf(stderr, "uidemo: no default bindings\n");
    control->callback = OnAction;
    control->user = &state;

    Server* ui = new Server();
    ui->Initialize();
    // Captions of the templates name local strings: these come first.
    ui->LoadLocalStrings("UI\\Strings.vaskvs");
    const bool fontLoaded = ui->LoadFont("UI\\Fonts\\Sans14.sfnt", "ui:Fonts\\Sans14.dds");
    const bool spritesLoaded = ui->LoadSpriteSet(1, "ui:Sprites.vaskvs");
    const bool templateLoaded = ui->LoadWindowTemplate("demo", "UI\\DemoWindow.vaskvs");
    if (!fontLoaded || !spritesLoaded || !templateLoaded)
        std::fprintf(stderr, "uidemo: font %d, sprites %d, template %d\n", fontLoaded, spritesLoaded, templateLoaded);
    const bool loaded = fontLoaded && spritesLoaded && templateLoaded;
    Window* demo = loaded ? ui->CreateWindow("demo", 1, 0, nullptr, nullptr) : nullptr;
    if (!demo) {
        std::fprintf(stderr, "uidemo: the interface data is missing\n");
        return 1;
    }
    Sprite* icon = ui->FindSprite("icon");
    Sprite* arrow = ui->FindSprite("arrow");

    std::vector<uint32_t> pixels;
    float angle = 0.0f;
    for (int frame = 0; !state.quit && (frames < 0 || frame < frames); ++frame) {
        if (headless)
            Script(frame);
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                state.quit = true;
            else if (event.type == SDL_TEXTINPUT && static_cast<unsigned char>(event.text.text[0]) < 128)
                input->AddTypedChar(event.text.text[0]);
        }
        const float dt = 1.0f / 60.0f;
        input->Update(dt);
        const float step = 4.0f;
        state.iconX += (state.held[1] ? step : 0.0f) - (state.held[0] ? step : 0.0f);
        state.iconY += (state.held[3] ? step : 0.0f) - (state.held[2] ? step : 0.0f);
        angle += dt;

        render->BeginScene();
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF182030, 1.0f, 0);
        DrawScene(render, angle);
        ui->depthCleared = false;
        ui->BeginDraw();
        ui->Update();
        ui->Draw(dt);
        ui->DrawSprite(icon, state.iconX, state.iconY, 0xFFFFFFFF);
        if (state.help)
            ui->DrawText(0, 20.0f, 440.0f, 0xFFFFFFFF, ui->GetLocalString(static_cast<int32_t>(0x48454C50)));  // "HELP"
        ui->DrawSprite(arrow, static_cast<float>(input->cursorX), static_cast<float>(input->cursorY), 0xFFFFFFFF);
        ui->EndDraw();
        render->EndScene();
        if (headless && frames >= 0 && frame == frames - 1)
            pixels = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        render->Present(nullptr);
        input->EndFrame();
    }

    const int result = headless ? Check(pixels, state, *input) : 0;
    delete ui;
    delete input;
    render->m_iRefCount = 0;
    render->Release();
    SDL_DestroyWindow(window);
    delete root;
    return result;
}
