// The demo agent run by its state machine: the actor templates of the demo
// are loaded, the "Player" template is bound to the agent's model in the 3-D
// model view, and an animator over the template's state machine takes the
// agent from idle to walk, to a jump (locked until it lands) and back to
// idle, logging each state. With a display it runs until the window closes or
// Escape, repeating the round; headless (or with --frames N) it draws N
// frames, reads one back in each state and checks that the agent is drawn,
// that walking and jumping change the picture and that the jump lifts the
// agent, and that the states came in their order.
//
//   actordemo [--frames N] [--shot file.bmp]   (--shot: the last frame as a picture)
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Game/templates/ActorTemplate.h"
#include "Game/templates/Animator.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "../Common/DemoDevice.h"
#include "../Common/ModelViewScreen.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace Vask;

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr float FRAME_TIME = 1.0f / 30.0f;
// One round, in frames: idle, walk from WALK_FRAME, the jump at JUMP_FRAME,
// idle again from IDLE_FRAME.
constexpr int WALK_FRAME = 30;
constexpr int JUMP_FRAME = 60;
constexpr int IDLE_FRAME = 100;
constexpr int ROUND_FRAMES = 130;
// Headless: the frames read back, one in each state (the jump's in the air).
constexpr int SHOT_FRAMES[] = {25, 55, 72, 129};
const char* const SHOT_NAMES[] = {"idle", "walking", "jumping", "idle again"};

// The log on standard error, with the state lines kept for the check.
class DemoLog : public LogSink {
public:
    DemoLog()
    {
        SetMainLogSink(this);
        SetSecondaryLogSink(nullptr);
    }
    ~DemoLog() override
    {
        ResetMainLogSink();
        ResetSecondaryLogSink();
    }
    void Write(const char* text) override
    {
        std::fprintf(stderr, "%s\n", text);
        const std::string line = text;
        if (line.rfind("StateGroup(", 0) == 0)
            states.push_back(line);
        warnings += line.rfind("WARNING", 0) == 0 ? 1 : 0;
    }
    std::vector<std::string> states;
    int warnings = 0;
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

// What a frame shows of the agent inside the view: its pixels and its
// highest row.
struct Shot {
    int pixels = 0;
    int top = HEIGHT;
};

Shot Measure(const std::vector<uint32_t>& frame, const SmfView& view)
{
    Shot shot;
    const uint32_t background = frame[static_cast<size_t>(view.GetAbsY() + 1) * WIDTH + view.GetAbsX() + 1];
    for (int y = view.GetAbsY(); y < view.GetAbsY() + view.GetHeight(); ++y)
        for (int x = view.GetAbsX(); x < view.GetAbsX() + view.GetWidth(); ++x)
            if (ChannelDistance(frame[static_cast<size_t>(y) * WIDTH + x], background) > 24) {
                ++shot.pixels;
                shot.top = y < shot.top ? y : shot.top;
            }
    return shot;
}

int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += ChannelDistance(a[i], b[i]) > 24 ? 1 : 0;
    return count;
}

int Check(const std::vector<std::vector<uint32_t>>& frames, const SmfView& view, const DemoLog& log,
          int templateWarnings)
{
    for (const auto& frame : frames)
        if (frame.empty()) {
            std::fprintf(stderr, "actordemo: the frames could not be read back\n");
            return 1;
        }
    Shot shots[4];
    for (int i = 0; i < 4; ++i) {
        shots[i] = Measure(frames[static_cast<size_t>(i)], view);
        std::printf("actordemo: %s: agent pixels %d, top row %d\n", SHOT_NAMES[i], shots[i].pixels, shots[i].top);
    }
    const int walked = Differing(frames[0], frames[1]);
    const int jumped = Differing(frames[1], frames[2]);
    std::printf("actordemo: walking changed %d pixels, jumping %d\n", walked, jumped);
    const std::vector<std::string> expected = {
        "StateGroup(Stand), State(Idle), Condition(default), EventLock(none)",
        "StateGroup(Stand), State(Walk), Condition(default), EventLock(none)",
        "StateGroup(Stand), State(Walk), Condition(default), EventLock(Jump)",
        "StateGroup(Stand), State(Walk), Condition(default), EventLock(none)",
        "StateGroup(Stand), State(Idle), Condition(default), EventLock(none)",
    };
    bool drawn = true;
    for (const Shot& shot : shots)
        drawn = drawn && shot.pixels > 800;
    if (!drawn || walked < 200 || jumped < 200 || shots[2].top >= shots[1].top - 4 || log.states != expected ||
        templateWarnings != 0) {
        std::fprintf(stderr, "actordemo: the agent did not go through idle, walk, jump and idle as drawn\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const Tools::DemoOptions options = Tools::ReadDemoOptions(argc, argv);
    int frames = options.frames;
    Tools::EnterDemoFolder("actordemo");
    DemoLog log;
    RootServer* root = new RootServer();
    root->SetPathAlias("ui", "UI\\");
    Tools::UseDemoShaders(root);

    Tools::DemoDevice screen;
    if (!Tools::OpenDemoDevice("actordemo", WIDTH, HEIGHT, screen))
        return 1;
    RenderServer* render = screen.render;
    const bool headless = screen.headless;
    if (headless && frames < 0)
        frames = ROUND_FRAMES;

    Tools::ModelViewScreen modelView;
    if (!modelView.Open("actordemo", screen, WIDTH, HEIGHT))
        return 1;
    InputServer* input = modelView.input;
    SmfView* view = modelView.view;

    // The demo's actor kinds, and the player's bound to the agent's model,
    // without a warning (the view's model may warn of its surfaces, which
    // this demo does not load).
    const int warningsBefore = log.warnings;
    if (!LoadTemplateFile(TEMPLATE_FILE_BASE, "Scripts\\Templates\\Actors.vaskvs"))
        std::fprintf(stderr, "actordemo: the actor templates did not load\n");
    MarkPlayerTemplates();
    int templateWarnings = log.warnings - warningsBefore;
    ActorTemplate* player = GetActorTemplateManager().Find("Player");
    if (player)
        view->SetModel(player->m_sModel.c_str(), 0);
    if (!player || !view->GetModel() || !player->m_StateMachine.IsLoaded()) {
        std::fprintf(stderr, "actordemo: the player's template, model or state machine is missing\n");
        return 1;
    }
    const int warningsBeforeBinding = log.warnings;
    player->BindModel(*view->GetModel());
    templateWarnings += log.warnings - warningsBeforeBinding;
    Animator animator;
    player->m_StateMachine.InitAnimator(animator, true);
    view->SetAnimationController(&animator, 1.0f);
    view->turnSpeed = headless ? 0.0f : 0.5f;
    view->mouseTurn = true;
    view->SetRotation(0.5f);
    view->SetLightDirection(Vec3{-0.4f, 0.6f, -1.0f});
    view->SetAmbientColor(0.35f, 0.35f, 0.35f);

    std::vector<std::vector<uint32_t>> shots(4);
    bool quit = false;
    bool jumping = false;
    for (int frame = 0; !quit && (frames < 0 || frame < frames); ++frame) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                quit = true;
        // The round: idle, walk, the jump, idle; with a display it repeats.
        switch (frame % ROUND_FRAMES) {
        case 0:
            animator.Reset(-1, -1, false);
            animator.SetStateGroup(player->m_byStandGroup, player->m_iIdleState);
            animator.PrintState();
            break;
        case WALK_FRAME:
            animator.SetState(player->m_iWalkState);
            animator.PrintState();
            break;
        case JUMP_FRAME:
            jumping = animator.SendEvent(player->m_byJumpEvent, true, false, 0, true);
            animator.PrintState();
            break;
        case IDLE_FRAME:
            animator.SetState(player->m_iIdleState);
            animator.PrintState();
            break;
        default:
            break;
        }
        if (jumping && animator.GetEventLock() == -1) {
            jumping = false;
            LogMessage("The jump landed");
            animator.PrintState();
        }
        input->Update(FRAME_TIME);

        modelView.Draw(render, FRAME_TIME);
        for (int i = 0; i < 4; ++i)
            if (headless && frame == SHOT_FRAMES[i])
                shots[static_cast<size_t>(i)] = Tools::ReadBackFrame(render, WIDTH, HEIGHT);
        const bool lastFrame = frames >= 0 && frame == frames - 1;
        Tools::PresentFrame(render, lastFrame ? options.shot : nullptr, "actordemo");
        input->EndFrame();
    }

    const int result = headless ? Check(shots, *view, log, templateWarnings) : 0;
    view->SetAnimationController(nullptr, 1.0f);
    animator.Clear();
    ObjectTemplateManager::UnloadAllManagers();
    modelView.Close();
    Model::ReleaseAll();
    Tools::CloseDemoDevice(screen);
    delete root;
    return result;
}
