// The 3-D model view in a window of the interface: the demo agent, lit by
// the view's own light and drawn with the world's shader set, turns about
// its vertical axis while its animation controller walks it on two blenders
// (legs, and the upper body keeping step with them) and then lets it idle.
// The left mouse button drags it round. With a display it runs until the
// window closes or Escape; headless (or with --frames N) it draws N frames,
// reads two of them back and checks that the agent is drawn inside the view
// only, that it moved between them, and that the controller walked and then
// idled with both halves in step. With --model it shows another model of
// the demo data instead (one on the agent's skeleton walks and idles too),
// to look at; the headless checks are the agent's.
//
//   modelviewdemo [--frames N] [--shot file.bmp] [--model <data name>]
//                 (--shot: the last frame as a picture)
#include "Core/RootServer.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "Platform/Graphics/Graphics.h"
#include "RenderSystem/ShaderFX.h"
#include "../Common/DemoDevice.h"
#include "../Common/ModelViewScreen.h"
#include "../Common/StderrLog.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr float FRAME_TIME = 1.0f / 30.0f;
// Headless: the agent walks until this frame, then idles.
constexpr int IDLE_FRAME = 45;
// Headless: the walking frame read back besides the last one.
constexpr int WALK_SHOT_FRAME = 30;

// The agent's two blenders and its animations.
struct Walker {
    AnimationConfig config;
    AnimationController controller;
    int32_t legs = -1;
    int32_t upper = -1;
    int32_t walk = -1;
    int32_t idle = -1;

    bool Create(const Model& model)
    {
        if (!config.LoadFile("Models\\agent.animator.vaskvs"))
            return false;
        config.Bind(model);
        config.InitController(controller, true);
        legs = controller.FindBlender("legs");
        upper = controller.FindBlender("upper");
        walk = controller.FindAnimation("walk");
        idle = controller.FindAnimation("idle");
        return legs >= 0 && upper >= 0 && walk >= 0 && idle >= 0;
    }

    // The upper body joins the phase of what the legs play.
    void Start(int32_t animation, float fade)
    {
        controller.FadeOutBlender(legs, fade, true);
        controller.FadeOutBlender(upper, fade, true);
        controller.Play(legs, animation, fade, 0, 1.0f);
        controller.Play(upper, animation, fade, PLAY_SYNCHRONIZE, 1.0f);
    }
};

int ChannelDistance(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        most = d > most ? d : most;
    }
    return most;
}

// The checks of a headless run on a walking frame and the last one.
int Check(const std::vector<uint32_t>& walking, const std::vector<uint32_t>& last, const SmfView& view,
          const Walker& walker)
{
    if (walking.empty() || last.empty()) {
        std::fprintf(stderr, "modelviewdemo: the frames could not be read back\n");
        return 1;
    }
    const int left = view.GetAbsX();
    const int top = view.GetAbsY();
    const int right = view.GetAbsX() + view.GetWidth();
    const int bottom = view.GetAbsY() + view.GetHeight();
    // The view's own background, from its top-left corner.
    const uint32_t background = last[static_cast<size_t>(top + 1) * WIDTH + left + 1];
    int agentPixels = 0;
    int moved = 0;
    int changedOutside = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            const size_t i = static_cast<size_t>(y) * WIDTH + x;
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            if (inside) {
                agentPixels += ChannelDistance(last[i], background) > 24 ? 1 : 0;
                moved += ChannelDistance(last[i], walking[i]) > 24 ? 1 : 0;
            } else {
                changedOutside += (last[i] & 0xFFFFFF) != (walking[i] & 0xFFFFFF) ? 1 : 0;
            }
        }
    const AnimationController& c = walker.controller;
    const bool idling = c.GetCurrentAnimation(walker.legs) == walker.idle &&
                        c.GetCurrentAnimation(walker.upper) == walker.idle &&
                        c.GetAnimationFrame(walker.legs) == c.GetAnimationFrame(walker.upper);
    std::printf("modelviewdemo: agent pixels %d, moved %d, changed outside the view %d, angle %.2f, "
                "legs at frame %.2f, upper at frame %.2f (%s)\n",
                agentPixels, moved, changedOutside, view.GetAngle(), c.GetAnimationFrame(walker.legs),
                c.GetAnimationFrame(walker.upper), idling ? "idle, in step" : "not idling in step");
    if (agentPixels < 800 || moved < 200 || changedOutside != 0 || !idling) {
        std::fprintf(stderr, "modelviewdemo: the view does not show the agent turning and animated\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    const char* modelName = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--model"))
            modelName = argv[i + 1];
    int frames = options.frames;
    const char* shot = options.shot;
    Tools::EnterDemoFolder("modelviewdemo");
    Tools::StderrLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("ui", "UI\\");
    Tools::UseDemoShaders(root);

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("modelviewdemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    const bool headless = screen.headless;
    if (headless && frames < 0)
        frames = 90;

    Tools::ModelViewScreen modelView;
    if (!modelView.Open("modelviewdemo", screen, WIDTH, HEIGHT))
        return 1;
    InputServer* input = modelView.input;
    SmfView* view = modelView.view;
    view->SetModel(modelName ? modelName : "Models\\agent.smf", 0);
    Walker walker;
    const bool animated = view->GetModel() && walker.Create(*view->GetModel()->GetLoadedModel());
    if (!view->GetModel() || (!animated && !modelName)) {
        std::fprintf(stderr, "modelviewdemo: the agent or its animations are missing\n");
        return 1;
    }
    if (animated)
        view->SetAnimationController(&walker.controller, 1.0f);
    view->turnSpeed = 1.0f;
    view->mouseTurn = true;
    // Lit from the front, above and to the left of the viewer, with some
    // ambient light on the sides the light does not reach.
    view->SetLightDirection(Vec3{-0.4f, 0.6f, -1.0f});
    view->SetAmbientColor(0.35f, 0.35f, 0.35f);
    if (animated)
        walker.Start(walker.walk, 0.0f);

    std::vector<uint32_t> walking;
    std::vector<uint32_t> last;
    bool quit = false;
    bool idling = false;
    for (int frame = 0; !quit && (frames < 0 || frame < frames); ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                quit = true;
        // Headless runs switch at a fixed frame; with a display the agent
        // walks and idles by turns, three seconds each.
        const bool idleNow = headless ? frame >= IDLE_FRAME : (frame / 90) % 2 == 1;
        if (animated && idleNow != idling) {
            idling = idleNow;
            walker.Start(idling ? walker.idle : walker.walk, 0.3f);
        }
        input->Update(FRAME_TIME);

        modelView.Draw(render, FRAME_TIME);
        if (headless && frame == WALK_SHOT_FRAME)
            walking = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        const bool lastFrame = frames >= 0 && frame == frames - 1;
        if (lastFrame && headless)
            last = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        Tools::PresentFrame(render, lastFrame ? shot : nullptr, "modelviewdemo");
        input->EndFrame();
    }

    const int result = headless && !modelName ? Check(walking, last, *view, walker) : 0;
    modelView.Close();
    Model::ReleaseAll();
    Tools::CloseDemoDevice(screen);
    delete root;
    return result;
}
