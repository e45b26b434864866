// Windows from templates, hit tests, focus, alpha, closing, the modal
// stack, input dispatch with double clicks, drag and drop, and removals
// during dispatch and drawing.
#include "UITestSupport.h"

#include "Core/Clock.h"
#include "Platform/Os/Timer.h"
#include "UI/Sprite.h"

#include <cstdlib>
#include <fstream>

namespace {

using UITest::UIServerTest;
using Vask::Window;

// Records every event; optional actions run on chosen codes.
struct Recorder : Vask::WindowHandler {
    // Event 123 comes while CreateWindow is still running, so looking the id up from inside the
    // handler shows whether the server already lists the window.
    bool OnEvent(const Vask::WindowEvent& e) override
    {
        codes.push_back(e.code);
        ids.push_back(e.id);
        if (e.code == 123)
            listedAtCreation = Vask::GetUIServer()->FindWindow(e.id) != nullptr;
        return true;
    }
    std::vector<int> codes;
    std::vector<int> ids;
    // Starts as true so that a test expecting false also fails when event 123 never arrives.
    bool listedAtCreation = true;
};

// Removes a window from inside its input handling, and records the events.
struct Remover : Window {
    // The event is copied before the removal is requested. removeOnInput stays set, so every
    // further input requests the same removal again.
    void ProcessInput(Vask::InputEvent& e, Vask::Server* s) override
    {
        seen.push_back(e);
        if (removeOnInput)
            s->RemoveWindow(removeOnInput);
    }
    std::vector<Vask::InputEvent> seen;
    Window* removeOnInput = nullptr;
};

// Stands for a tab stop; a plain Window among the children is passed over when the arrow keys move
// the focus.
struct Focusable : Window {
    bool CanFocus() override { return true; }
};

class WindowsTest : public UIServerTest {
protected:
    // The base set-up must come first, since it creates the server that the font, the strings and
    // the template are loaded into. The clock is then fixed at 1000 s, counted in nanoseconds, so
    // time between clicks passes only when a test advances it.
    void SetUp() override
    {
        UIServerTest::SetUp();
        ASSERT_TRUE(LoadFont());
        ui->LoadLocalStrings(UITest::DataFile("UI/Strings.vaskvs").c_str());
        ASSERT_TRUE(ui->LoadWindowTemplate("demo", UITest::DataFile("UI/DemoWindow.vaskvs").c_str()));
        Vask::Os::SetTestClock(1000000000000LL);
    }
    void TearDown() override
    {
        // Hands timing back to the real clock, so the fixed time does not reach the tests that run
        // afterwards.
        Vask::Os::ClearTestClock();
        UIServerTest::TearDown();
    }
    // Key 257 is the left mouse button. Update compares it with its previous state, so a click
    // takes two calls: one with the key down and one with it up.
    void Press(bool down)
    {
        input->keys[257] = down ? 1 : 0;
        ui->Update();
    }
    // Outlives the windows: the server destroys them after the test body.
    Recorder recorder;

    // The id is set before the window is handed over, so the server can find it by id from the
    // start. The server owns the window; the returned pointer is good only until the window is
    // removed.
    template <class T>
    T* AddTop(int32_t id)
    {
        auto owned = std::make_unique<T>();
        owned->SetUniqueId(id);
        return static_cast<T*>(ui->AddTopWindow(std::move(owned)));
    }
};

TEST_F(WindowsTest, TemplateBuildsAWindowThatFadesInAndAnnouncesItself)
{
    // The template was loaded as "demo", so this also checks that template names are matched
    // without regard to case.
    Window* window = ui->CreateWindow("DEMO", 7, 0, &recorder, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(recorder.codes, std::vector<int>({123}));
    EXPECT_FALSE(recorder.listedAtCreation);
    EXPECT_EQ(ui->FindWindow(7), window);
    EXPECT_STREQ(window->GetCaption(), "Korvex");  // "$TITL"
    EXPECT_EQ(window->GetWidth(), 200);
    EXPECT_EQ(window->GetBaseAlpha(), 220);
    EXPECT_EQ(window->GetFlags(), Vask::WINDOW_FRAMED);
    ASSERT_NE(window->GetChild(1), nullptr);
    EXPECT_EQ(window->GetChild(1)->GetAbsX(), 32); // 20 + 12
    EXPECT_NE(window->GetChild(1)->GetDrawSprite(), nullptr);
    EXPECT_EQ(window->GetChild(1)->GetHandler(), &recorder);
    EXPECT_EQ(window->GetAnimationType(), Vask::ANIM_FADE_IN);
    // The animation holds a speed rather than a duration: 1 / 0.2 s = 5 per second.
    EXPECT_FLOAT_EQ(window->GetAnimationTarget(), 5.0f);  // 0.2 s
    EXPECT_EQ(ui->CreateWindow("nothing", 1, 0, nullptr, nullptr), nullptr);

    // A clone shares the template's sprites and rectangles; deleting it
    // leaves them to the template.
    Window* source = ui->GetTemplateWindow(0);
    EXPECT_EQ(window->GetSprites(), source->GetSprites());
    EXPECT_EQ(window->GetChild(2)->GetDirtyRects(), source->GetChild(2)->GetDirtyRects());
    EXPECT_NE(window->GetChild(1), source->GetChild(1));
    // Outside dispatch and drawing the removal happens at once, with event 100 as the last one the
    // handler hears. The second clone then proves that the shared sprites outlived the first.
    ui->RemoveWindow(window);
    EXPECT_EQ(recorder.codes.back(), 100);
    Window* again = ui->CreateWindow("demo", 8, 0, nullptr, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->GetChild(1)->GetDrawSprite()->name, "badge");
}

TEST_F(WindowsTest, TemplateKeysWithTooFewValuesOrFloatsBeyondTheIntegersAreRefused)
{
    // Through a template file written from text: "size" with one value,
    // "textColor" with three; integer keys written as floats that no 32-bit
    // integer holds (their conversion was undefined) and one that fits.
    const std::string text = scratch->File("bad.vaskvs.txt");
    const std::string bin = scratch->File("bad.vaskvs");
    {
        std::ofstream out(text);
        // 3e9 lies above 2147483647, -3e9 lies below -2147483648, and the bits 0x7FC00000 are a
        // NaN. Only 2.9 can be converted.
        out << "root { window { size = 5; textColor = 1, 2, 3; position = 4, 6; caption = \"$NONE\";\n"
               "  groupID = 3e9; UniqueID = float 0x7FC00000; windowColor = 1, 2, 3, -3e9; textFormat = 2.9; } }\n";
    }
    const std::string command = std::string(VASK_TOOLS_DIR) + "/vaskvs compile " + text + " " + bin;
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(ui->LoadWindowTemplate("bad", bin.c_str()));
    Window* created = ui->CreateWindow("bad", 1, 0, nullptr, nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetWidth(), 300); // default kept
    EXPECT_EQ(created->GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(created->GetX(), 4);
    EXPECT_STREQ(created->GetCaption(), "");  // no such local string
    EXPECT_TRUE(capture->log.Contains("WARNING: Key 'size' needs 2 values, has 1"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Key 'textColor' needs 4 values, has 3"));
    // A fresh window supplies the expected defaults, so this test need not change when they do.
    const Window defaults;
    EXPECT_EQ(created->GetGroupId(), defaults.GetGroupId());
    // One bad value refuses the whole key: the three good colour values before it are not applied
    // either.
    EXPECT_EQ(created->GetWindowColor(), defaults.GetWindowColor());
    // The fraction is cut off, not rounded: 2.9 becomes 2.
    EXPECT_EQ(created->GetTextFormat(), 2);
    EXPECT_TRUE(capture->log.Contains("WARNING: Key 'groupID' value 1 (3e+09) is no 32-bit integer"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Key 'UniqueID' value 1 (nan) is no 32-bit integer"));
    EXPECT_TRUE(capture->log.Contains("WARNING: Key 'windowColor' value 4 (-3e+09) is no 32-bit integer"));
}

TEST_F(WindowsTest, HitTestAndDirtyRectangles)
{
    Window window;
    window.SetPosition(10, 10);
    window.UpdatePosition();
    window.SetSize(20, 20);
    struct Case {
        int x, y;
        bool inside;
    };
    // The left and top edges are outside, the right and bottom edges inside. With position 10 and
    // size 20, x from 11 to 30 hits, so 10 and 31 miss.
    const Case edges[] = {{10, 15, false}, {15, 10, false}, {30, 15, true}, {15, 30, true}, {31, 15, false}};
    for (const Case& c : edges)
        EXPECT_EQ(window.Contains(c.x, c.y), c.inside) << c.x << "," << c.y;
    // Dirty rectangles are relative to the window and replace its full area in the hit test. (12,
    // 12) is (2, 2) in the first, (20, 20) is (10, 10) and in neither, and (30, 30) is (20, 20),
    // the inclusive far corner of the second.
    window.SetDirtyRects(std::shared_ptr<Vask::WindowRect[]>(new Vask::WindowRect[2]{{0, 0, 5, 5}, {15, 15, 20, 20}}),
                         2);
    EXPECT_TRUE(window.Contains(12, 12));
    EXPECT_FALSE(window.Contains(20, 20));  // between the rectangles
    EXPECT_TRUE(window.Contains(30, 30));
}

TEST_F(WindowsTest, AlphaFollowsTheFadeAndTheBaseAlpha)
{
    Window parent;
    // The base alpha scales the fade: the window colour carries 128, yet GetAlpha still reports
    // 255, the fade at its full value. The text ignores the base until WINDOW_TEXT_ALPHA_FOLLOWS
    // is set.
    parent.SetBaseAlpha(128);
    EXPECT_EQ(parent.GetWindowColor() >> 24, 128u);
    EXPECT_EQ(parent.GetTextColor() >> 24, 255u);
    EXPECT_EQ(parent.GetAlpha(), 255);
    parent.SetFlags(parent.GetFlags() | Vask::WINDOW_TEXT_ALPHA_FOLLOWS);
    parent.SetAlpha(255);
    EXPECT_EQ(parent.GetTextColor() >> 24, 128u);
    parent.SetBaseAlpha(0);  // a transparent template: no division by zero
    EXPECT_EQ(parent.GetAlpha(), 0);
}

TEST_F(WindowsTest, ArrowKeysMoveTheFocus)
{
    Window parent;
    parent.SetFlags(Vask::WINDOW_ARROW_FOCUS);
    Window* a = parent.AddChild(std::make_unique<Focusable>());
    parent.AddChild(std::make_unique<Window>());
    Window* b = parent.AddChild(std::make_unique<Focusable>());
    // The hidden tab stop comes last, so wrapping in either direction has to step over it.
    Window* hidden = parent.AddChild(std::make_unique<Focusable>());
    hidden->SetFlags(Vask::WINDOW_HIDDEN);
    Vask::InputEvent e{};
    e.key = 208;  // down: the first tab stop, then at once the next
    parent.ProcessInput(e, ui);
    EXPECT_EQ(parent.GetFocusedChild(), b);
    parent.ProcessInput(e, ui);
    EXPECT_EQ(parent.GetFocusedChild(), a); // wraps
    // Key 200 is up: from the first tab stop the focus wraps backwards, past the hidden child, to
    // b.
    e.key = 200;
    parent.ProcessInput(e, ui);
    EXPECT_EQ(parent.GetFocusedChild(), b);
    EXPECT_TRUE(parent.HandleMessage(9999, 0, 0));
}

TEST_F(WindowsTest, CloseFadesOutThenRemoves)
{
    Window* window = ui->CreateWindow("demo", 5, 0, &recorder, nullptr);
    window->SetFlags(window->GetFlags() | Vask::WINDOW_NOTIFY_DESTROYED);
    // Ends the fade-in that the template started, so the frames below run the fade-out alone.
    window->StopAnimation();
    window->Close(Vask::ANIM_FADE_OUT, 1.0f);
    window->Close(Vask::ANIM_FADE_OUT, 1.0f);  // nothing while closing
    EXPECT_EQ(recorder.codes, std::vector<int>({123, 126}));
    for (int i = 0; i < 3; ++i)
        DrawFrame([&] { ui->Draw(0.1f); });
    // The first 126 comes from Close itself, the second when the fade has run out. Then 100
    // reports the removal, and 127 follows only because WINDOW_NOTIFY_DESTROYED was set above.
    EXPECT_EQ(recorder.codes, std::vector<int>({123, 126, 126, 100, 127}));
    EXPECT_EQ(recorder.ids.back(), 5);
    EXPECT_EQ(ui->FindWindow(5), nullptr);

    // A close with type 0 does nothing to a child.
    Window* top = ui->CreateWindow("demo", 6, 0, nullptr, nullptr);
    Window* child = top->GetChild(1);
    child->Close(Vask::ANIM_NONE, 1.0f);
    EXPECT_EQ(top->GetChild(1), child);
}

TEST_F(WindowsTest, DoubleClicksAreTimedOnTheRealClockEvenWhileTheGameIsPaused)
{
    Remover* window = AddTop<Remover>(1);
    window->SetSize(64, 64);
    struct Step {
        int64_t advanceMs;
        bool doubleClick;
    };
    // The limit between two presses lies between 390 and 410 ms. A third press 390 ms after a
    // double click counts as another one, because each press is measured from the press before it.
    const Step steps[] = {{0, false}, {390, true}, {390, true}, {410, false}, {5000, false}};
    // Pausing stops the game's time only; the clock that times the clicks is advanced by hand
    // below.
    Vask::PauseTime();
    for (const Step& step : steps) {
        Vask::Os::AdvanceTestClock(step.advanceMs * 1000000LL);
        Press(true);
        ASSERT_FALSE(window->seen.empty());
        EXPECT_TRUE(window->seen.back().buttons & Vask::INPUT_LEFT_PRESSED);
        EXPECT_EQ((window->seen.back().buttons & Vask::INPUT_DOUBLE_CLICK) != 0, step.doubleClick) << step.advanceMs;
        Press(false);
        // Exact equality shows that the pressed and double-click bits last for one update and do
        // not linger into the release.
        EXPECT_EQ(window->seen.back().buttons, Vask::INPUT_LEFT_RELEASED);
    }
    Vask::ResumeTime();
}

TEST_F(WindowsTest, ModalWindowHearsFirstAndOthersGetABlankedEvent)
{
    Remover* a = AddTop<Remover>(1);
    Remover* b = AddTop<Remover>(2);
    ui->PushModal(b);
    input->cursorX = 12;
    input->pressedKeys.Push(30);
    Press(true);
    ASSERT_EQ(b->seen.size(), 1u);
    EXPECT_EQ(b->seen[0].x, 12);
    EXPECT_EQ(b->seen[0].key, 30);
    ASSERT_EQ(a->seen.size(), 1u);
    // A window behind the modal one still hears of the button, but with the cursor at -1 and no
    // key, so it cannot take the click as its own.
    EXPECT_EQ(a->seen[0].x, -1);
    EXPECT_EQ(a->seen[0].key, 0);
    EXPECT_EQ(a->seen[0].buttons, Vask::INPUT_LEFT_PRESSED);

    // Modal stack: the most recent one not popped comes back.
    ui->PushModal(a);
    ui->PopModal(a);
    EXPECT_EQ(ui->GetModalWindow(), b);
    ui->PopModal(b);
    EXPECT_EQ(ui->GetModalWindow(), nullptr);
}

TEST_F(WindowsTest, RemovalsDuringDispatchWaitAndGoInRequestOrder)
{
    Remover* a = AddTop<Remover>(1);
    Remover* b = AddTop<Remover>(2);
    Remover* c = AddTop<Remover>(3);
    for (Window* w : {static_cast<Window*>(a), static_cast<Window*>(b), static_cast<Window*>(c)})
        w->SetHandler(&recorder);
    // Removing at once would change the window list while Update walks it, so requests made during
    // dispatch are queued and carried out before Update returns. The handler's ids show their
    // order: 1, then 3.
    a->removeOnInput = a;  // itself
    b->removeOnInput = c;  // a later window: it still gets this frame's input
    ui->Update();
    EXPECT_EQ(recorder.ids, std::vector<int>({1, 3}));
    // Head and tail being the same window means that b alone is left in the list.
    EXPECT_EQ(ui->GetTopWindows().Head(), b);
    EXPECT_EQ(ui->GetTopWindows().Tail(), b);
}

TEST_F(WindowsTest, RemovedModalWindowLeavesNoDanglingPointer)
{
    Remover* a = AddTop<Remover>(1);
    Remover* b = AddTop<Remover>(2);
    ui->PushModal(a);
    ui->PushModal(b);
    ui->SetHintWindow(b);
    // Removing the current modal window brings back the one below it, and the hint pointer to the
    // removed window is cleared as well.
    ui->RemoveWindow(b);
    EXPECT_EQ(ui->GetModalWindow(), a);
    EXPECT_EQ(ui->GetHintWindow(), nullptr);
    ui->PushModal(b = AddTop<Remover>(3));
    b->removeOnInput = b;  // removes itself while modal, during dispatch
    // Update passes input to the windows even when no key or cursor position has changed, which is
    // enough to trigger the removal.
    ui->Update();
    EXPECT_EQ(ui->GetModalWindow(), a);
    // The depth counts the windows waiting below the current modal one, so it is 0 while a is
    // modal.
    EXPECT_EQ(ui->GetModalStackDepth(), 0);
    ui->DestroyAllWindows();
    EXPECT_EQ(ui->GetModalWindow(), nullptr);
}

TEST_F(WindowsTest, DragFindsDropTargetsAndEndsOnRelease)
{
    Window* window = ui->CreateWindow("demo", 1, 0, &recorder, nullptr);
    Window* source = window->GetChild(1);   // the badge at (32, 50), 16 x 16
    Window* target = window->GetChild(2);   // the drop target at (140, 90), 64 x 32
    ui->Update();
    Vask::InputEvent e{};
    e.x = 40;
    e.y = 58;
    e.buttons = Vask::INPUT_LEFT_PRESSED;
    // A press alone only marks the drag as pending. It begins once the cursor has moved far
    // enough, here 5 pixels from x = 40 to 45, so a plain click does not start one.
    source->DetectDrag(e, ui);
    EXPECT_TRUE(source->GetFlags() & Vask::WINDOW_DRAG_PENDING);
    e.buttons = 0;
    e.x = 45;  // more than 3 pixels away
    // DetectDrag is called directly with its own event, so the input server's cursor has to be set
    // to the same point by hand.
    input->cursorX = 45;
    input->cursorY = 58;
    source->DetectDrag(e, ui);
    EXPECT_EQ(ui->GetDragWindow(), source);
    EXPECT_EQ(ui->GetCursorAttachmentCount(), 1);  // the badge follows the cursor

    // Drops the events of creation and of the drag's start, leaving those of the drop target.
    recorder.codes.clear();
    input->cursorX = 150;
    input->cursorY = 100;
    ui->Update();
    EXPECT_EQ(ui->GetDropTarget(), target);
    input->cursorX = 5;
    ui->Update();
    EXPECT_EQ(ui->GetDropTarget(), nullptr);
    input->cursorX = 150;
    // The button goes down for one update first, because a release is noticed only as a change
    // from held to up.
    input->keys[257] = 1;
    ui->Update();
    input->keys[257] = 0;
    ui->Update();
    // 110 reports the cursor coming over the target, 111 its leaving, 110 its return, and 125 the
    // drop on release.
    EXPECT_EQ(recorder.codes, std::vector<int>({110, 111, 110, 125}));
    EXPECT_EQ(ui->GetDragWindow(), nullptr);
    EXPECT_EQ(ui->GetCursorAttachmentCount(), 0);
}

TEST_F(WindowsTest, WindowFromTemplateDrawsTextAndSpritesOverTheFrame)
{
    // Without stopping the fade-in and setting full alpha, the first frame would show the window
    // still partly transparent.
    ui->CreateWindow("demo", 1, 0, nullptr, nullptr)->StopAnimation();
    ui->FindWindow(1)->SetAlpha(255);
    const std::vector<uint32_t> pixels = DrawFrame([&] { ui->Draw(0.016f); }, 0xFF202020);
    // The caption bar (orange) from (21, 21); the badge (green) at (32, 50).
    EXPECT_GT((Pixel(pixels, 22, 22) >> 16) & 0xFF, 0xC0u);
    EXPECT_GT((Pixel(pixels, 40, 58) >> 8) & 0xFF, 0x80u);
    // This point lies outside the window, which starts at (20, 20), so the clear colour must be
    // untouched there.
    EXPECT_EQ(Pixel(pixels, 5, 5), 0xFF202020u);
}

}  // namespace
