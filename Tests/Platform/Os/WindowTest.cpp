/*
 * Drives a window through its message queue and checks what reaches the window procedure. Tests
 * push SDL events or post messages; Drain takes them off the queue and dispatches them, and
 * RecordingProc appends each call to the fixture's vector, found through the window's user data.
 * Checks can thus compare what was taken with what was delivered.
 */
#include "Platform/Os/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Received {
    Vask::Os::Window* window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

intptr_t RecordingProc(Vask::Os::Window* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    auto* received = static_cast<std::vector<Received>*>(Vask::Os::GetWindowUserData(window));
    received->push_back({window, message, wParam, lParam});
    // An arbitrary value that a test looks for as the result of DispatchMessage.
    return 7;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The final 0 keeps a driver already chosen in the environment. This has to come before
        // SDL's video starts, as the driver is picked then.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        Vask::Os::WindowDesc desc;
        desc.title = "Stolmark : Halvane - Demo";
        desc.x = desc.y = Vask::Os::WINDOWPOS_CENTERED;
        desc.width = 320;
        desc.height = 240;
        desc.procedure = RecordingProc;
        desc.userData = &received;
        window = Vask::Os::CreateMainWindow(desc);
        ASSERT_NE(window, nullptr) << Vask::Os::GetLastErrorText();
        // Takes whatever creation queued, so that later calls return the test's own messages.
        Drain();
    }
    void TearDown() override { Vask::Os::DestroyWindow(window); }

    // Dispatches everything queued; returns the messages taken.
    std::vector<Vask::Os::Message> Drain()
    {
        std::vector<Vask::Os::Message> taken;
        Vask::Os::Message message;
        // PeekMessage removes what it returns, so the loop ends once the queue is empty.
        while (Vask::Os::PeekMessage(&message)) {
            taken.push_back(message);
            Vask::Os::DispatchMessage(message);
        }
        return taken;
    }

    void PushWindowEvent(Uint8 kind)
    {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        // SDL events name their window by id, not by pointer; the id is what ties this one to the
        // fixture's window.
        event.window.windowID = SDL_GetWindowID(Vask::Os::GetSdlWindow(window));
        event.window.event = kind;
        // SDL returns 0 for an event dropped by a filter and a negative value for an error, so
        // only 1 means it was queued. It copies the event, so the local may go out of scope.
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }

    std::vector<Received> received;
    Vask::Os::Window* window = nullptr;
};

TEST_F(WindowTest, CreatesAnOpenGlWindowOfTheClientSize)
{
    SDL_Window* sdlWindow = Vask::Os::GetSdlWindow(window);
    ASSERT_NE(sdlWindow, nullptr);
    int width = 0, height = 0;
    SDL_GetWindowSize(sdlWindow, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_STREQ(SDL_GetWindowTitle(sdlWindow), "Stolmark : Halvane - Demo");
    EXPECT_TRUE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_OPENGL);
    EXPECT_FALSE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_RESIZABLE);
    Vask::Os::ShowWindow(window);
    EXPECT_TRUE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_SHOWN);
    EXPECT_TRUE(Vask::Os::SetWindowPos(window, Vask::Os::WINDOWPOS_CENTERED, Vask::Os::WINDOWPOS_CENTERED, 640, 480));
    SDL_GetWindowSize(sdlWindow, &width, &height);
    EXPECT_EQ(width, 640);
    // A width of zero is refused even though the height is valid.
    EXPECT_FALSE(Vask::Os::SetWindowPos(window, 0, 0, 0, 480));
}

TEST_F(WindowTest, FocusCloseAndTextBecomeWindowMessages)
{
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    PushWindowEvent(SDL_WINDOWEVENT_MOVED);  // nothing the engine handles
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(Vask::Os::GetSdlWindow(window));
    SDL_strlcpy(text.text.text, "a\xC3\xA9\xE2\x82\xAC", sizeof(text.text.text));  // a, e acute, euro
    ASSERT_EQ(SDL_PushEvent(&text), 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);

    std::vector<Vask::Os::Message> taken = Drain();
    // The move yields nothing, so the four window events give three messages; the text gives three
    // characters and the quit one message: 3 + 3 + 1 = 7. The procedure sees six of them.
    ASSERT_EQ(taken.size(), 7u);
    EXPECT_EQ(taken.back().message, Vask::Os::WM_QUIT);
    EXPECT_EQ(taken.back().window, nullptr);  // a message of the thread: no procedure gets it
    ASSERT_EQ(received.size(), 6u);
    const uint32_t messages[] = {Vask::Os::WM_ACTIVATEAPP, Vask::Os::WM_ACTIVATEAPP, Vask::Os::WM_CLOSE,
                                 Vask::Os::WM_CHAR,        Vask::Os::WM_CHAR,        Vask::Os::WM_CHAR};
    // Losing focus gives 0 and gaining it gives 1. Text arrives as code points, not bytes: C3 A9
    // gives (3 << 6) | 0x29 = 0xE9, and E2 82 AC gives 0x20AC.
    const uintptr_t params[] = {0, 1, 0, 'a', 0xE9, 0x20AC};
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].window, window);
        EXPECT_EQ(received[i].message, messages[i]) << i;
        EXPECT_EQ(received[i].wParam, params[i]) << i;
    }
}

// Text events of several characters, the second long enough to outgrow the
// queue while it has wrapped round: every character comes out once, in the
// order typed.
TEST_F(WindowTest, LongTextComesOutInOrderWhenTheQueueWrapsAndGrows)
{
    const auto pushText = [this](const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(Vask::Os::GetSdlWindow(window));
        SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    };
    const std::string first = "abcde";
    // These 25 characters and the terminator still fit SDL's fixed text array; a string too long
    // for it would be cut by SDL_strlcpy and fail the comparison.
    const std::string second = "fghijklmnopqrstuvwxyz0123";
    // Each round starts with the queue as the last one left it, while the record is cleared so
    // that typed holds this round's text alone.
    for (int round = 0; round < 3; ++round) {
        received.clear();
        pushText(first.c_str());
        pushText(second.c_str());
        Drain();
        std::string typed;
        for (const Received& r : received)
            if (r.message == Vask::Os::WM_CHAR)
                typed += static_cast<char>(r.wParam);
        EXPECT_EQ(typed, first + second) << "round " << round;
    }
}

TEST_F(WindowTest, PostedMessagesKeepTheirWordsAndWakeTheWait)
{
    // Posted before WaitMessage, which would otherwise have nothing to return for. The negative
    // lParam checks that the sign survives the queue.
    ASSERT_TRUE(Vask::Os::PostMessage(window, Vask::Os::WM_USER + 5, 0x1234, -9));
    Vask::Os::WaitMessage();  // returns at once: something is queued
    Vask::Os::Message message;
    ASSERT_TRUE(Vask::Os::PeekMessage(&message));
    EXPECT_EQ(Vask::Os::DispatchMessage(message), 7);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, Vask::Os::WM_USER + 5);
    EXPECT_EQ(received[0].wParam, 0x1234u);
    EXPECT_EQ(received[0].lParam, -9);
    EXPECT_FALSE(Vask::Os::PeekMessage(&message));
}

TEST_F(WindowTest, MessagesForADestroyedWindowAreDropped)
{
    Vask::Os::WindowDesc desc;
    desc.width = desc.height = 16;
    desc.procedure = RecordingProc;
    desc.userData = &received;
    // Records into the same vector as the fixture's window, so a message delivered for either one
    // shows up in the count; wParam 1 or 2 tells them apart.
    Vask::Os::Window* other = Vask::Os::CreateMainWindow(desc);
    ASSERT_NE(other, nullptr);
    Vask::Os::PostMessage(other, Vask::Os::WM_USER, 1, 0);
    Vask::Os::PostMessage(window, Vask::Os::WM_USER, 2, 0);
    // Both messages are still queued at this point, so the destroy has to affect one already
    // posted without losing its neighbour.
    Vask::Os::DestroyWindow(other);
    Drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, 2u);
}

// A second destroy of the same window (a shutdown path run twice) leaves the
// live window alone instead of freeing the gone one again.
TEST_F(WindowTest, DestroyingAWindowTwiceIsHarmless)
{
    Vask::Os::WindowDesc desc;
    desc.width = desc.height = 16;
    Vask::Os::Window* other = Vask::Os::CreateMainWindow(desc);
    ASSERT_NE(other, nullptr);
    Vask::Os::DestroyWindow(other);
    // The pointer now refers to a window that is gone, so it can serve as a value to look up but
    // must not be followed.
    Vask::Os::DestroyWindow(other);
    // Shows that the live window still takes and delivers messages after the repeated destroy.
    Vask::Os::PostMessage(window, Vask::Os::WM_USER, 3, 0);
    Drain();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wParam, 3u);
    EXPECT_NE(Vask::Os::GetSdlWindow(window), nullptr);
}

}  // namespace
