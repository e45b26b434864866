// The input server over the platform's DirectInput, fed through SDL's event
// queue in a hidden window (headless with the offscreen driver).
#include "Input/InputControl.h"
#include "Input/InputServer.h"
#include "Platform/Input/DInput.h"
#include "Platform/Os/Window.h"
#include "AllocationWatch.h"
#include "TestLogCapture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Vask::InputControl;
using Vask::InputServer;

class InputServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        window = SDL_CreateWindow("input tests", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
        server = new InputServer();
        ASSERT_TRUE(server->Initialize(nullptr, window, false, true));
        server->systemCursor = false;
        server->clipRect = {0, 0, 319, 239};
    }
    void TearDown() override
    {
        Vask::Input::SetAcquireRefused(false);
        delete server;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void Key(SDL_Scancode scancode, bool down)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = SDL_GetWindowID(window);
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        SDL_PushEvent(&event);
    }
    void Button(int button, bool down)
    {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = static_cast<Uint8>(button);
        SDL_PushEvent(&event);
    }
    void Motion(int x, int y, int dx, int dy)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = SDL_GetWindowID(window);
        event.motion.x = x;
        event.motion.y = y;
        event.motion.xrel = dx;
        event.motion.yrel = dy;
        SDL_PushEvent(&event);
    }
    void Wheel(int notches)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = SDL_GetWindowID(window);
        event.wheel.y = notches;
        event.wheel.preciseY = static_cast<float>(notches);
        SDL_PushEvent(&event);
    }
    // One frame as the application runs it.
    void Frame()
    {
        server->Update(0.0f);
        server->EndFrame();
    }

    SDL_Window* window = nullptr;
    InputServer* server = nullptr;
};

TEST_F(InputServerTest, KeyPressesReachTheTableAndTheQueueOnlyWhenTheyGoDown)
{
    Key(SDL_SCANCODE_A, true);
    server->Update(0.0f);
    EXPECT_TRUE(server->IsKeyDown(DIK_A));
    EXPECT_EQ(server->pressedKeys.count, 1);
    EXPECT_EQ(server->pressedKeys.Current(), DIK_A);
    server->EndFrame();

    // Held: no new entry. A repeat from the keyboard is not a press either.
    SDL_Event repeat{};
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&repeat);
    server->Update(0.0f);
    EXPECT_TRUE(server->IsKeyDown(DIK_A));
    EXPECT_EQ(server->pressedKeys.count, 0);
    server->EndFrame();

    Key(SDL_SCANCODE_A, false);
    server->Update(0.0f);
    EXPECT_FALSE(server->IsKeyDown(DIK_A));
    EXPECT_EQ(server->pressedKeys.count, 0);
}

TEST_F(InputServerTest, KeysOfOneFrameReachReadersOneAFrameInTheOrderPressed)
{
    for (SDL_Scancode key : {SDL_SCANCODE_0, SDL_SCANCODE_0, SDL_SCANCODE_7})
        for (bool down : {true, false})
            Key(key, down);
    Key(SDL_SCANCODE_A, true);
    Key(SDL_SCANCODE_S, true);
    constexpr int16_t KEY_7 = 0x08;  // DirectInput's code of the 7 key
    std::vector<int16_t> seen;
    for (int frame = 0; frame < 6; ++frame) {
        server->Update(0.0f);
        seen.push_back(server->pressedKeys.Current());
        server->EndFrame();
    }
    EXPECT_EQ(seen, (std::vector<int16_t>{DIK_0, DIK_0, KEY_7, DIK_A, DIK_S, 0}));
}

TEST(InputQueueTest, HandsOutOldestFirstAndKeepsThe32Newest)
{
    Vask::InputQueue queue;
    for (int16_t i = 1; i <= 40; ++i)
        queue.Push(i);
    ASSERT_EQ(queue.count, 32);
    EXPECT_EQ(queue.Current(), 9);  // the 8 oldest were dropped
    std::vector<int16_t> handed;
    while (queue.Current() != 0) {
        handed.push_back(queue.Current());
        queue.HandOut();
    }
    ASSERT_EQ(handed.size(), 32u);
    EXPECT_EQ(handed.front(), 9);
    EXPECT_EQ(handed.back(), 40);
    EXPECT_EQ(queue.count, 0);

    // A reader that takes the frame's entry hides it from the readers after
    // it; the end of the frame hands out that entry only.
    for (int16_t c : {int16_t('a'), int16_t('b')})
        queue.Push(c);
    queue.Take();
    EXPECT_EQ(queue.Current(), 0);
    queue.HandOut();
    EXPECT_EQ(queue.Current(), 'b');
    queue.HandOut();
    queue.Take();  // nothing to take
    queue.Push('c');
    EXPECT_EQ(queue.Current(), 'c');
}

TEST_F(InputServerTest, TypedCharactersArriveThroughTheWindowProcedure)
{
    // A window of the OS layer whose procedure does what the application's
    // does with each character message.
    SDL_DestroyWindow(window);
    Vask::Os::WindowDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.procedure = [](Vask::Os::Window*, uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
        if (message == Vask::Os::WM_CHAR && wParam < 256)
            Vask::GetInputServer()->AddTypedChar(static_cast<int16_t>(wParam));
        return 0;
    };
    Vask::Os::Window* osWindow = Vask::Os::CreateMainWindow(desc);
    ASSERT_NE(osWindow, nullptr);
    window = nullptr;

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(Vask::Os::GetSdlWindow(osWindow));
    SDL_strlcpy(text.text.text, "hi", sizeof(text.text.text));
    SDL_PushEvent(&text);
    SDL_Event back{};
    back.type = SDL_KEYDOWN;
    back.key.windowID = text.text.windowID;
    back.key.keysym.sym = SDLK_BACKSPACE;
    back.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    SDL_PushEvent(&back);
    Vask::Os::Message message;
    while (Vask::Os::PeekMessage(&message))
        Vask::Os::DispatchMessage(message);

    ASSERT_EQ(server->typedChars.count, 3);
    EXPECT_EQ(server->typedChars.entries[0], 'h');
    EXPECT_EQ(server->typedChars.entries[1], 'i');
    EXPECT_EQ(server->typedChars.entries[2], 8);
    EXPECT_EQ(server->typedChars.Current(), 'h');
    Vask::Os::DestroyWindow(osWindow);
    SDL_InitSubSystem(SDL_INIT_VIDEO);  // DestroyWindow released the window's reference
}

TEST_F(InputServerTest, MouseMovementTimesSensitivityWithinTheClipRectangle)
{
    struct Case {
        int startX, startY, dx, dy, wantX, wantY;
    };
    const Case cases[] = {
        {100, 100, 3, -2, 107, 95},  // 3 x 2.5 = 7.5 truncates to 7
        {10, 10, -40, -40, 0, 0},    // clamped at the left and top edges
        {300, 200, 40, 40, 319, 239},  // and at the right and bottom ones (edges included)
    };
    server->sensitivity = 2.5f;
    for (const Case& c : cases) {
        server->SetCursorPosition(c.startX, c.startY);
        Motion(0, 0, c.dx, c.dy);
        Frame();
        EXPECT_FLOAT_EQ(server->mouseDeltaX, 2.5f * c.dx);
        EXPECT_FLOAT_EQ(server->mouseDeltaY, 2.5f * c.dy);
        EXPECT_EQ(server->cursorX, c.wantX);
        EXPECT_EQ(server->cursorY, c.wantY);
    }
    Frame();  // no movement: no delta, the cursor stays
    EXPECT_EQ(server->mouseDeltaX, 0.0f);
    EXPECT_EQ(server->cursorX, 319);
}

TEST_F(InputServerTest, SystemCursorIsFollowedOnlyInFramesWithMovement)
{
    server->systemCursor = true;
    Motion(40, 50, 1, 1);
    Frame();
    EXPECT_EQ(server->cursorX, 40);
    EXPECT_EQ(server->cursorY, 50);
    // A motion event without relative movement moves the system cursor only.
    Motion(60, 70, 0, 0);
    Frame();
    EXPECT_EQ(server->cursorX, 40);
    Motion(80, 90, 2, 0);
    Frame();
    EXPECT_EQ(server->cursorX, 80);
    EXPECT_EQ(server->cursorY, 90);
}

TEST_F(InputServerTest, WheelCountsNotchesOfTheFrame)
{
    Wheel(2);
    Wheel(-5);
    Frame();
    EXPECT_EQ(server->wheel, -3);
    Frame();
    EXPECT_EQ(server->wheel, 0);
}

TEST_F(InputServerTest, MouseButtonsAreKeys257To260)
{
    Button(SDL_BUTTON_LEFT, true);
    Button(SDL_BUTTON_X1, true);
    Frame();
    EXPECT_TRUE(server->IsKeyDown(257));
    EXPECT_FALSE(server->IsKeyDown(258));
    EXPECT_TRUE(server->IsKeyDown(260));
    Button(SDL_BUTTON_LEFT, false);
    Frame();
    EXPECT_FALSE(server->IsKeyDown(257));
}

TEST_F(InputServerTest, ControlsAreEnabledByGroupAndMode)
{
    const int32_t groups[] = {0, 4, 5, 6, -1};
    for (int32_t group : groups)
        server->CreateControl("c", group);
    struct Case {
        int32_t group, mode;
        bool want[5];  // for the groups above, starting from all enabled
    };
    const Case cases[] = {
        {5, 0, {false, false, false, false, false}},  // mode 0: every control
        {5, 1, {false, false, false, true, true}},    // up to and including the group
        {5, 2, {false, false, true, true, true}},     // only below it
        {-1, 2, {false, false, false, false, true}},  // -1 is the largest unsigned group
        {0, 2, {true, true, true, true, true}},       // nothing is below group 0
    };
    for (const Case& c : cases) {
        server->EnableControls(0, 0, true);
        server->EnableControls(c.group, c.mode, false);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(server->controls[i]->enabled, c.want[i]) << "group " << c.group << " mode " << c.mode << " control " << i;
    }
}

struct CallbackLog {
    std::vector<int> states;
};

void RecordCallback(InputControl*, Vask::InputBinding* binding, void* user)
{
    static_cast<CallbackLog*>(user)->states.push_back(binding->state);
}

TEST_F(InputServerTest, BindingsFollowTheirKeysAndRaiseCallbacks)
{
    CallbackLog log;
    InputControl* control = server->CreateControl("default", -1);
    control->callback = RecordCallback;
    control->user = &log;
    control->AddBinding(1, DIK_S, DIK_LCONTROL, Vask::BINDING_BOTH_KEYS | Vask::BINDING_SWALLOW_KEYS | Vask::BINDING_NOTIFY, 0);
    control->AddBinding(2, DIK_D, 0, 0, 0);
    control->AddBinding(3, 257, 0, 0, 0);

    Key(SDL_SCANCODE_LCTRL, true);
    Key(SDL_SCANCODE_D, true);
    Button(SDL_BUTTON_LEFT, true);
    Frame();
    EXPECT_EQ(control->bindings[0].state, 0);  // one key of the pair is not enough
    EXPECT_EQ(control->bindings[1].state, 1);  // key2 = 0 follows key1 alone
    EXPECT_EQ(control->bindings[2].state, 1);  // the left button like a key
    EXPECT_TRUE(log.states.empty());

    Key(SDL_SCANCODE_S, true);
    Frame();
    EXPECT_EQ(log.states, std::vector<int>({1}));
    // The pair swallowed its keys: the binding goes off in the next frame
    // while both stay held, and stays off.
    Frame();
    EXPECT_EQ(log.states, std::vector<int>({1, 0}));
    Frame();
    EXPECT_EQ(log.states.size(), 2u);

    Key(SDL_SCANCODE_D, false);
    Button(SDL_BUTTON_LEFT, false);
    Frame();
    EXPECT_EQ(control->bindings[1].state, 0);
    EXPECT_EQ(control->bindings[1].previousState, 1);
    EXPECT_EQ(control->bindings[2].state, 0);

    // A disabled control is not evaluated.
    control->enabled = false;
    Key(SDL_SCANCODE_D, true);
    Frame();
    EXPECT_EQ(control->bindings[1].state, 0);
}

// A quick keystroke or click often goes down and up between two frames: the
// frame it went down in sees it held, and the next one sees it let go, so
// that bindings and the interface, which look at the key table once a frame,
// do not miss it.
TEST_F(InputServerTest, AKeyOrButtonTappedWithinOneFrameIsHeldForThatFrame)
{
    struct Case {
        const char* what;
        int code;
        std::function<void(bool)> send;
    };
    const Case cases[] = {
        {"F5", DIK_F5, [this](bool down) { Key(SDL_SCANCODE_F5, down); }},
        {"the left button", 257, [this](bool down) { Button(SDL_BUTTON_LEFT, down); }},
    };
    for (const Case& c : cases) {
        CallbackLog log;
        InputControl* control = server->CreateControl("taps", -1);
        control->callback = RecordCallback;
        control->user = &log;
        control->AddBinding(1, static_cast<int16_t>(c.code), 0, Vask::BINDING_NOTIFY, 0);

        c.send(true);
        c.send(false);
        server->Update(0.0f);
        EXPECT_TRUE(server->IsKeyDown(c.code)) << c.what;
        EXPECT_EQ(log.states, std::vector<int>({1})) << c.what;
        EXPECT_EQ(server->pressedKeys.Current(), c.code < 256 ? c.code : 0) << c.what;
        server->EndFrame();
        Frame();
        EXPECT_FALSE(server->IsKeyDown(c.code)) << c.what;
        EXPECT_EQ(log.states, std::vector<int>({1, 0})) << c.what;

        // Two taps within one frame are two presses for the queue; the key
        // is let go once.
        c.send(true);
        c.send(false);
        c.send(true);
        c.send(false);
        server->Update(0.0f);
        EXPECT_TRUE(server->IsKeyDown(c.code)) << c.what;
        EXPECT_EQ(server->pressedKeys.count, c.code < 256 ? 2 : 0) << c.what;
        server->EndFrame();
        Frame();
        EXPECT_FALSE(server->IsKeyDown(c.code)) << c.what;
        // Down in one frame and held on: still held after the next.
        c.send(true);
        Frame();
        Frame();
        EXPECT_TRUE(server->IsKeyDown(c.code)) << c.what;
        c.send(false);
        Frame();
        EXPECT_FALSE(server->IsKeyDown(c.code)) << c.what;
        while (server->pressedKeys.count > 0)
            server->EndFrame();
        server->DestroyControl("taps");
    }
}

TEST_F(InputServerTest, ControlStateStackRestoresEnabledFlags)
{
    VaskTest::LogCapture capture;
    InputControl* a = server->CreateControl("a", 0);
    InputControl* b = server->CreateControl("b", 1);
    server->PushCtrlState();
    a->enabled = false;
    server->PushCtrlState();
    b->enabled = false;
    server->PopCtrlState();
    EXPECT_FALSE(a->enabled);
    EXPECT_TRUE(b->enabled);
    server->PopCtrlState();
    EXPECT_TRUE(a->enabled);
    EXPECT_TRUE(b->enabled);

    // An empty stack is refused; the flags stay.
    a->enabled = false;
    server->PopCtrlState();
    EXPECT_FALSE(a->enabled);
    EXPECT_TRUE(capture.Contains("WARNING: InputServer::PopCtrlState() -> Stack is empty."));
    EXPECT_EQ(server->stateDepth, 0);
}

TEST_F(InputServerTest, PushingA33rdControlStateIsFatal)
{
    EXPECT_EXIT(
        {
            for (int i = 0; i < 33; ++i)
                server->PushCtrlState();
        },
        ::testing::ExitedWithCode(255), "InputServer::PushCtrlState\\(\\) -> Stack overflow.");
}

TEST_F(InputServerTest, ControlsAreFoundDestroyedAndRemovedByName)
{
    InputControl* a = server->CreateControl("Default", -1);
    server->AddControl(a);  // a second entry for the same control
    InputControl* b = server->CreateControl("actorcontrol", 0);
    EXPECT_EQ(server->FindControl("DEFAULT"), a);
    server->DestroyControl("default");
    ASSERT_EQ(server->controls.Count(), 1);
    EXPECT_EQ(server->controls[0], b);
    // The server's own control comes back to the caller; one it never made
    // stays the caller's.
    std::unique_ptr<InputControl> taken = server->RemoveControl(b);
    EXPECT_EQ(taken.get(), b);
    EXPECT_EQ(server->controls.Count(), 0);
    InputControl lent("lent", server, 0);
    server->AddControl(&lent);
    EXPECT_EQ(server->RemoveControl(&lent), nullptr);
}

TEST_F(InputServerTest, AControlListedTwiceGoesOnceWithTheServer)
{
    // A control of the server's listed a second time (a state word counts
    // it twice) and a control the caller keeps, both still listed when the
    // server goes: the server frees its own once and leaves the caller's,
    // bindings and all.
    InputControl* twice = server->CreateControl("twice", 0);
    server->AddControl(twice);
    auto lent = std::make_unique<InputControl>("lent", server, 0);
    lent->AddBinding(7, DIK_A, 0, 0, 0);
    server->AddControl(lent.get());
    ASSERT_EQ(server->controls.Count(), 3);
    AllocationWatch::Watch watch;
    watch.Follow(twice);
    watch.Follow(lent.get());
    delete server;
    server = nullptr;
    EXPECT_EQ(watch.Frees(twice), 1u) << "the server's own control";
    EXPECT_EQ(watch.Frees(lent.get()), 0u) << "the caller's control";
    if (watch.Frees(lent.get()) != 0) {
        (void)lent.release();
        return;
    }
    EXPECT_STREQ(lent->name, "lent");
    ASSERT_EQ(lent->FindBinding(7), 0);
    EXPECT_EQ(lent->bindings[0].key1, DIK_A);
}

TEST_F(InputServerTest, KeyNames)
{
    server->SetMouseButtonName(0, "Left button");
    struct Case {
        int code;
        const char* want;  // null: no name
    };
    const Case cases[] = {
        {2, "1"}, {11, "0"}, {257, "Left button"}, {258, "Mouse button 2"}, {300, "Mouse button 44"},
        {DIK_A, "A"}, {DIK_UP, "Up"}, {0, nullptr},
    };
    VaskTest::LogCapture capture;
    for (const Case& c : cases) {
        char name[64] = "unchanged";
        EXPECT_EQ(server->GetKeyName(c.code, name, sizeof(name)), c.want != nullptr) << c.code;
        if (c.want) {
            EXPECT_STREQ(name, c.want) << c.code;
        }
    }
    EXPECT_TRUE(capture.Contains("WARNING: Failed m_opDeviceKeyboard->GetObjectInfo() -> 0x80070002"));
}

TEST_F(InputServerTest, BindingTextNamesTheKeys)
{
    InputControl* control = server->CreateControl("default", -1);
    control->AddBinding(1, 0, 0, 0, 0);
    control->AddBinding(2, DIK_S, DIK_LCONTROL, Vask::BINDING_BOTH_KEYS, 0);
    control->AddBinding(3, DIK_A, 257, 0, 0);
    control->AddBinding(4, 0, DIK_D, 0, 0);
    char buffer[128];
    int length = 100;
    EXPECT_EQ(control->GetBindingText(1, buffer, &length), nullptr);
    EXPECT_EQ(length, 128);
    EXPECT_STREQ(control->GetBindingText(1, buffer, &length), "Not assigned");
    EXPECT_STREQ(control->GetBindingText(2, buffer, &length), "S + Left Ctrl");
    EXPECT_STREQ(control->GetBindingText(3, buffer, &length), "A or Mouse button 1");
    EXPECT_STREQ(control->GetBindingText(4, buffer, &length), "D");
    EXPECT_EQ(control->GetBindingText(9, buffer, &length), nullptr);
}

TEST_F(InputServerTest, DeviceThatCannotBeAcquiredIsRetriedQuietlyEveryFrame)
{
    VaskTest::LogCapture capture;
    Vask::Input::SetAcquireRefused(true);
    // The window loses the focus: both foreground devices lose acquisition.
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    focus.window.windowID = SDL_GetWindowID(window);
    SDL_PushEvent(&focus);
    // More frames than the failures after which a person would be asked;
    // headless nobody is, and nothing waits.
    for (int i = 0; i < 600; ++i)
        Frame();
    EXPECT_FALSE(server->mouseAcquired);
    EXPECT_FALSE(server->keyboardAcquired);
    int warnings = 0;
    for (const std::string& line : capture.lines)
        warnings += line.find("can't acquire the keyboard") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);

    Vask::Input::SetAcquireRefused(false);
    Frame();
    EXPECT_TRUE(server->keyboardAcquired);
    Key(SDL_SCANCODE_W, true);
    Frame();
    EXPECT_TRUE(server->IsKeyDown(DIK_W));
}

// A new window on a desktop gets the focus a moment after it is shown: the
// server starts without its devices and takes them at the first frame it can.
TEST_F(InputServerTest, DevicesThatCannotBeAcquiredAtStartAreTakenAtALaterFrame)
{
    InputServer late;
    Vask::Input::SetAcquireRefused(true);
    ASSERT_TRUE(late.Initialize(nullptr, window, false, true));
    EXPECT_FALSE(late.mouseAcquired);
    EXPECT_FALSE(late.keyboardAcquired);
    late.Update(0.0f);
    EXPECT_FALSE(late.keyboardAcquired);

    Vask::Input::SetAcquireRefused(false);
    late.Update(0.0f);
    EXPECT_TRUE(late.mouseAcquired);
    EXPECT_TRUE(late.keyboardAcquired);
    Key(SDL_SCANCODE_W, true);
    late.Update(0.0f);
    EXPECT_TRUE(late.IsKeyDown(DIK_W));
}

TEST_F(InputServerTest, ResetBindingStatesClearsKeysAndHidesTheFramesQueueEntries)
{
    InputControl* control = server->CreateControl("default", -1);
    control->AddBinding(1, DIK_A, 0, 0, 0);
    Key(SDL_SCANCODE_A, true);
    Key(SDL_SCANCODE_B, true);
    server->Update(0.0f);
    server->AddTypedChar('a');
    server->ResetBindingStates();
    EXPECT_FALSE(server->IsKeyDown(DIK_A));
    EXPECT_EQ(server->pressedKeys.Current(), 0);
    EXPECT_EQ(server->typedChars.Current(), 0);
    EXPECT_EQ(control->bindings[0].state, 0);
    EXPECT_EQ(control->bindings[0].previousState, 0);
    server->EndFrame();
    EXPECT_EQ(server->pressedKeys.Current(), 0x30);  // B
    EXPECT_EQ(server->typedChars.count, 0);
}

}  // namespace
