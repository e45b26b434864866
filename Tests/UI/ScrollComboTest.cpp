// ScrollBar, ComboBox and ProgressBar through injected input: the wheel,
// the thumb drag and the held track of a bar, its range and messages; a
// drop-down list opened, chosen from and closed by mouse and Escape; the
// progress fraction and its fill.
#include "ControlTestSupport.h"

#include "Core/Clock.h"
#include "UI/Font.h"

namespace {

using namespace Vask;
using UITest::ControlTest;
using UITest::EventRecord;

// The parent of a bar: records the position messages it gets.
struct BarTarget : Window {
    bool HandleMessage(int code, intptr_t a, intptr_t b) override
    {
        if (code == SCROLL_MSG_HORIZONTAL || code == SCROLL_MSG_VERTICAL)
            positions.push_back({code, static_cast<int32_t>(a)});
        return Window::HandleMessage(code, a, b);
    }
    std::vector<std::pair<int32_t, int32_t>> positions;
};

class ScrollTest : public ControlTest {
protected:
    // A vertical bar 10 x 50 at (20, 10) over the given range, thumb 10 x 10.
    ScrollBar* MakeBar(int32_t minimum, int32_t maximum)
    {
        ScrollBar* bar = Make<ScrollBar>(20, 10, 10, 50, &target);
        bar->SetThumbSize(10, 10, false);
        ScrollInfo info;
        info.mask = SCROLLINFO_RANGE | SCROLLINFO_POS;
        info.minimum = minimum;
        info.maximum = maximum;
        info.position = minimum;
        bar->SetScrollInfo(info);
        return bar;
    }
    void TearDown() override
    {
        target.DeleteChildren();
        ControlTest::TearDown();
    }
    BarTarget target;
};

TEST_F(ScrollTest, RangeMessagesKeepThePositionInsideAndReportOnlyMoves)
{
    ScrollBar* bar = MakeBar(10, 20);
    EXPECT_EQ(bar->position, 10);
    EXPECT_FLOAT_EQ(bar->fraction, 0.0f);  // counted from the minimum
    EXPECT_EQ(bar->thumbY, 0);
    struct Step {
        const char* what;
        int code;
        intptr_t a;
        intptr_t b;
        int32_t position;
        bool reported;
    };
    const Step steps[] = {
        {"set below the minimum", SCROLL_MSG_SET_POS, 3, 0, 10, false},
        {"set above the maximum", SCROLL_MSG_SET_POS, 99, 0, 20, false},
        {"line down at the maximum", SCROLL_MSG_LINE_DOWN, 0, 0, 20, false},
        {"line up", SCROLL_MSG_LINE_UP, 0, 0, 19, true},
        {"line down", SCROLL_MSG_LINE_DOWN, 0, 0, 20, true},
        {"new range", SCROLL_MSG_SET_RANGE, 5, 8, 5, false},
        {"line up at the minimum", SCROLL_MSG_LINE_UP, 0, 0, 5, false},
    };
    for (const Step& step : steps) {
        target.positions.clear();
        recorder.events.clear();
        bar->HandleMessage(step.code, step.a, step.b);
        EXPECT_EQ(bar->position, step.position) << step.what;
        EXPECT_EQ(!target.positions.empty(), step.reported) << step.what;
        EXPECT_EQ(!recorder.events.empty(), step.reported) << step.what;
    }
    bar->HandleMessage(SCROLL_MSG_SET_POS, 8, 0);
    EXPECT_FLOAT_EQ(bar->fraction, 1.0f);
    EXPECT_EQ(bar->thumbY, 40);

    // An empty range disables the bar and draws no thumb.
    ScrollInfo info;
    info.mask = SCROLLINFO_RANGE;
    info.minimum = 4;
    info.maximum = 4;
    bar->SetScrollInfo(info);
    EXPECT_TRUE(bar->IsDisabled());
    EXPECT_FALSE(bar->HasRange());
    EXPECT_EQ(bar->position, 4);
    bar->SetWindowColor(0xFFFFFFFF);
    EXPECT_EQ(Pixel(DrawFrame([&] { bar->Draw(ui); }), 25, 15) & 0xFFFFFF, 0u);
    info.maximum = 9;
    bar->SetScrollInfo(info);
    EXPECT_FALSE(bar->IsDisabled());
    EXPECT_EQ(Pixel(DrawFrame([&] { bar->Draw(ui); }), 25, 15) & 0xFFFFFF, 0xFFFFFFu);
    int32_t low = 0;
    int32_t high = 0;
    bar->HandleMessage(SCROLL_MSG_GET_RANGE, reinterpret_cast<intptr_t>(&low), reinterpret_cast<intptr_t>(&high));
    EXPECT_EQ(low, 4);
    EXPECT_EQ(high, 9);
}

TEST_F(ScrollTest, WheelMovesByWholeNotchesOverItsArea)
{
    ScrollBar* bar = MakeBar(0, 100);
    bar->step = 30;
    target.SetSize(64, 64);
    // One notch on a 64-pixel-high screen: 2 x 64 / 600 x 30 = 6.4, so 6;
    // towards the user (negative) moves forward.
    struct Step {
        const char* what;
        int32_t x, y, wheel;
        int32_t position;
    };
    const Step steps[] = {
        {"one notch towards the user", 5, 5, -1, 6},
        {"two notches away", 5, 5, 2, 0},
        {"clamped at the minimum", 5, 5, 1, 0},
        {"outside the parent", 70, 70, -1, 0},
        {"twenty notches: clamped at the maximum", 5, 5, -20, 100},
    };
    for (const Step& step : steps) {
        InputEvent e = At(step.x, step.y);
        e.wheel = step.wheel;
        Feed(bar, e);
        EXPECT_EQ(bar->position, step.position) << step.what;
    }
    // A slider takes the wheel over itself only, and moves one step a
    // notch whatever the screen's height.
    bar->SetWheelTargetSelf(true);
    InputEvent e = At(5, 5);
    e.wheel = 1;
    Feed(bar, e);
    EXPECT_EQ(bar->position, 100);
    e.x = 25;
    e.y = 30;
    Feed(bar, e);
    EXPECT_EQ(bar->position, 70);
    e.wheel = -2;
    Feed(bar, e);
    EXPECT_EQ(bar->position, 100);
}

TEST_F(ScrollTest, DraggingTheThumbFollowsThePointerAndReports)
{
    ScrollBar* bar = MakeBar(100, 200);
    // Press on the thumb (its top-left corner counts), drag half-way down.
    Feed(bar, At(20, 10, INPUT_LEFT_PRESSED));
    EXPECT_TRUE(bar->exStyle & SCROLL_THUMB_DRAG);
    target.positions.clear();
    Feed(bar, At(21, 35));
    EXPECT_EQ(bar->position, 150);
    EXPECT_EQ(target.positions, (std::vector<std::pair<int32_t, int32_t>>{{SCROLL_MSG_VERTICAL, 150}}));
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().code, SCROLL_MSG_VERTICAL);
    EXPECT_EQ(recorder.events.back().a, 150);
    // Past the end: the maximum; the same place again reports nothing.
    Feed(bar, At(21, 90));
    EXPECT_EQ(bar->position, 200);
    target.positions.clear();
    Feed(bar, At(21, 95));
    EXPECT_TRUE(target.positions.empty());
    // The button comes up: the drag ends.
    Feed(bar, At(21, 40, INPUT_LEFT_RELEASED));
    EXPECT_FALSE(bar->exStyle & SCROLL_THUMB_DRAG);
    Feed(bar, At(21, 55));
    EXPECT_EQ(bar->position, 200);

    // Along a vertical bar the position is the nearest one; an exact half
    // goes down (7 x 25 / 50 = 3.5).
    ScrollBar* fine = MakeBar(0, 7);
    Feed(fine, At(20, 10, INPUT_LEFT_PRESSED));
    struct Case {
        int32_t offset;
        int32_t position;
    };
    const Case cases[] = {{25, 3}, {26, 4}, {3, 0}, {4, 1}};
    for (const Case& c : cases) {
        Feed(fine, At(21, 10 + c.offset));
        EXPECT_EQ(fine->position, c.position) << c.offset;
    }
}


// A slider (a horizontal bar) aims at the value whose knob would stand
// centred nearest the pointer: a click on the track beyond the knob of a
// slider of two values takes the second, and the knob dragged within the bar
// reaches every value.
TEST_F(ScrollTest, ASliderAimsAtTheValueWhoseKnobIsNearestThePointer)
{
    InitTime();
    Os::AdvanceTestClock(1000000000LL);
    // 120 x 15 at (20, 10), a knob 15 wide: its middle travels from 27 to
    // 132.
    const auto slider = [&](int32_t maximum) {
        ScrollBar* bar = Make<ScrollBar>(20, 10, 120, 15, &target);
        bar->exStyle |= SCROLL_HORIZONTAL;
        bar->SetThumbSize(15, 15, false);
        ScrollInfo info;
        info.mask = SCROLLINFO_RANGE | SCROLLINFO_POS;
        info.maximum = maximum;
        bar->SetScrollInfo(info);
        return bar;
    };
    ScrollBar* two = slider(1);
    Feed(two, At(120, 15, INPUT_LEFT_PRESSED));
    EXPECT_EQ(two->position, 1) << "a click on the track beyond the knob";
    Feed(two, At(120, 15, INPUT_LEFT_RELEASED));
    Os::AdvanceTestClock(200000000LL);
    Feed(two, At(30, 15, INPUT_LEFT_PRESSED));
    EXPECT_EQ(two->position, 0) << "and before it";
    Feed(two, At(30, 15, INPUT_LEFT_RELEASED));

    ScrollBar* three = slider(2);
    Feed(three, At(27, 15, INPUT_LEFT_PRESSED));
    ASSERT_TRUE(three->exStyle & SCROLL_THUMB_DRAG);
    struct Case {
        int32_t x;
        int32_t position;
    };
    // The knob's middles of 0, 1 and 2, a hair either side of half-way
    // between two of them, the bar's ends and past them.
    const Case cases[] = {{79, 1}, {132, 2}, {106, 2}, {105, 1}, {53, 0}, {54, 1}, {20, 0}, {139, 2}, {300, 2}, {0, 0}};
    for (const Case& c : cases) {
        Feed(three, At(c.x, 15));
        EXPECT_EQ(three->position, c.position) << c.x;
    }
}

TEST_F(ScrollTest, HoldingTheTrackPagesEveryTenthOfASecondUpToThePointer)
{
    InitTime();  // game time on the test clock, one second in
    Os::AdvanceTestClock(1000000000LL);
    ScrollBar* bar = MakeBar(0, 100);
    bar->page = 20;
    // Held below the thumb at 80 % of the bar: the press pages at once.
    Feed(bar, At(25, 10 + 40, INPUT_LEFT_PRESSED));
    EXPECT_TRUE(bar->exStyle & SCROLL_TRACK_HELD);
    EXPECT_EQ(bar->position, 20);
    std::vector<int32_t> positions;
    for (int frame = 0; frame < 10; ++frame) {
        Os::AdvanceTestClock(60000000LL);  // 0.06 s
        Feed(bar, At(25, 10 + 40));
        positions.push_back(bar->position);
    }
    // A page every other frame; the thumb stops where the pointer aims.
    EXPECT_EQ(positions, std::vector<int32_t>({20, 40, 40, 60, 60, 80, 80, 80, 80, 80}));

    // A range smaller than the page: one press goes to the pointer, never
    // past the maximum.
    ScrollBar* small = MakeBar(0, 6);
    small->page = 20;
    Feed(small, At(25, 10 + 45, INPUT_LEFT_PRESSED));
    Os::AdvanceTestClock(200000000LL);
    Feed(small, At(25, 10 + 45));
    EXPECT_EQ(small->position, 5);
}

// ---------------------------------------------------------------------------

class ComboTest : public ControlTest {
protected:
    // A drop-down list 60 x 16 at (0, 0) with three items; the list opens
    // below it at y = 16 + the margin.
    ComboBox* MakeCombo(int items)
    {
        ComboBox* combo = Make<ComboBox>(0, 0, 60, 16);
        for (int i = 0; i < items; ++i)
            combo->AddItem(i == 0 ? "one" : i == 1 ? "two" : "three", 10 + i);
        return combo;
    }
    int32_t ItemY(const ComboBox* combo, int index) const
    {
        return 16 + combo->listMargin + index * (combo->lineHeight + 2 * combo->itemSpacing) + 2;
    }
    void Click(ComboBox* combo, int32_t x, int32_t y)
    {
        ui->ReleaseClick();
        Feed(combo, At(x, y, INPUT_LEFT_PRESSED));
        ui->ReleaseClick();
        Feed(combo, At(x, y, INPUT_LEFT_RELEASED));
    }
};

TEST_F(ComboTest, ClickOpensAPressChoosesAndTheListClosesAgain)
{
    ComboBox* empty = MakeCombo(0);
    Click(empty, 10, 8);
    EXPECT_FALSE(empty->open);
    EXPECT_TRUE(recorder.events.empty());

    ComboBox* combo = MakeCombo(3);
    Click(combo, 10, 8);
    ASSERT_TRUE(combo->open);
    EXPECT_EQ(ui->GetCapturedControl(), combo);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].code, 3901);
    EXPECT_EQ(recorder.events[0].a, 1);

    // The pointer over the second item makes it hot; a press chooses it.
    played.clear();
    Feed(combo, At(10, ItemY(combo, 1)));
    EXPECT_EQ(combo->hotItem, 1);
    EXPECT_EQ(played, std::vector<int32_t>({UITest::SOUND_FOCUS}));
    recorder.events.clear();
    ui->ReleaseClick();
    Feed(combo, At(10, ItemY(combo, 1), INPUT_LEFT_PRESSED));
    EXPECT_FALSE(combo->open);
    EXPECT_EQ(combo->selectedItem, 1);
    EXPECT_EQ(ui->GetCapturedControl(), nullptr);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].code, 3900);
    EXPECT_EQ(recorder.events[0].a, 1);
    EXPECT_EQ(recorder.events[1].code, 3901);
    EXPECT_EQ(recorder.events[1].a, 0);
    EXPECT_STREQ(combo->GetItem(combo->selectedItem), "two");
    EXPECT_EQ(combo->GetItemData(1), 11);

    // Choosing the selected item again only closes the list.
    Click(combo, 10, 8);
    ASSERT_TRUE(combo->open);
    recorder.events.clear();
    ui->ReleaseClick();
    Feed(combo, At(10, ItemY(combo, 1), INPUT_LEFT_PRESSED));
    EXPECT_FALSE(combo->open);
    EXPECT_EQ(recorder.Codes(), std::vector<int32_t>({3901}));

    // A press elsewhere closes it too.
    Click(combo, 10, 8);
    ui->ReleaseClick();
    Feed(combo, At(63, 63, INPUT_LEFT_PRESSED));
    EXPECT_FALSE(combo->open);
}

TEST_F(ComboTest, EscapeClosesTheOpenListAndNoOtherWindowSeesIt)
{
    // Two top-level windows: the first holds the drop-down list, the second
    // a window that records the keys it gets.
    struct KeyWatcher : Window {
        void ProcessInput(InputEvent& e, Server* s) override
        {
            keys.push_back(e.key);
            Window::ProcessInput(e, s);
        }
        std::vector<int16_t> keys;
    };
    Window* first = ui->AddTopWindow(std::make_unique<Window>());
    first->SetSize(64, 64);
    first->SetFlags(WINDOW_ARROW_FOCUS);
    auto* second = static_cast<KeyWatcher*>(ui->AddTopWindow(std::make_unique<KeyWatcher>()));
    second->SetFlags(WINDOW_ARROW_FOCUS);
    Button* button = Make<Button>(0, 40, 30, 10, second);
    ComboBox* combo = Make<ComboBox>(0, 0, 60, 16, first);
    combo->AddItem("one", 0);
    combo->AddItem("two", 0);

    auto frame = [&](int16_t key, bool left) {
        if (key)
            input->pressedKeys.Push(key);
        input->keys[257] = left ? 1 : 0;
        ui->Update();
        input->EndFrame();
    };
    input->cursorX = 10;
    input->cursorY = 8;
    frame(0, true);
    frame(0, false);
    ASSERT_TRUE(combo->open);
    // While the list is open the arrow keys move no focus elsewhere.
    frame(208, false);
    EXPECT_EQ(second->GetFocusedChild(), nullptr);
    EXPECT_EQ(button->state & BUTTON_HOT, 0u);
    second->keys.clear();
    frame(1, false);  // Escape
    EXPECT_FALSE(combo->open);
    EXPECT_EQ(ui->GetCapturedControl(), nullptr);
    EXPECT_EQ(second->keys, std::vector<int16_t>({0}));
    frame(208, false);
    EXPECT_EQ(second->GetFocusedChild(), button);
}

TEST_F(ComboTest, ItemIndicesOutsideTheListAreRefused)
{
    ComboBox* combo = MakeCombo(2);
    struct Case {
        int32_t index;
        bool valid;
    };
    const Case cases[] = {{-1, false}, {0, true}, {1, true}, {2, false}, {1000000, false}};
    for (const Case& c : cases) {
        combo->SetItemData(c.index, 77);
        EXPECT_EQ(combo->GetItemData(c.index), c.valid ? 77 : 0) << c.index;
        EXPECT_STREQ(combo->GetItem(c.index), c.valid ? (c.index == 0 ? "one" : "two") : "") << c.index;
    }
    EXPECT_TRUE(capture->log.Contains("WARNING: ComboBox::GetItem() -> item 2 of 2 refused"));
    combo->RemoveItem(5);
    combo->RemoveItem(-1);
    EXPECT_EQ(combo->GetItemCount(), 2);
    combo->SetSelection(9);
    EXPECT_EQ(combo->selectedItem, -1);
    combo->SetSelection(1);
    EXPECT_EQ(combo->selectedItem, 1);
    combo->RemoveItem(1);
    EXPECT_EQ(combo->selectedItem, -1);  // the selection does not outlive its item
}

TEST_F(ComboTest, OpenListDrawsOverEveryOtherWindow)
{
    Window* top = ui->CreateFrameWindow({0, 0, 64, 64});
    ComboBox* combo = Make<ComboBox>(2, 2, 60, 14, top);
    combo->SetWindowColor(0xFF0000FF);
    combo->SetTextColor(0xFFFFFFFF);
    combo->AddItem("a", 0);
    // A later window covers the area where the list opens.
    ui->CreateFrameWindow({0, 20, 64, 64})->SetWindowColor(0xFF00FF00);
    ui->ReleaseClick();
    Feed(combo, At(10, 8, INPUT_LEFT_PRESSED));
    ASSERT_TRUE(combo->open);
    const std::vector<uint32_t> pixels = DrawFrame([&] { ui->Draw(0.016f); });
    EXPECT_EQ(Pixel(pixels, 50, 22) & 0xFFFFFF, 0x0000FFu);  // the list, above the green window
    EXPECT_EQ(Pixel(pixels, 50, 60) & 0xFFFFFF, 0x00FF00u);  // below the list
    EXPECT_FALSE(combo->GetFlags() & WINDOW_ON_TOP_QUEUED);
}

// ---------------------------------------------------------------------------

TEST_F(ControlTest, ProgressBarRangeValueAndFill)
{
    ProgressBar* bar = Make<ProgressBar>(0, 0, 40, 10);
    bar->SetRange(10.0f, 0.0f);
    EXPECT_FLOAT_EQ(bar->minimum, 0.0f);
    EXPECT_FLOAT_EQ(bar->maximum, 10.0f);
    bar->SetValue(20.0f);
    EXPECT_FLOAT_EQ(bar->value, 10.0f);
    EXPECT_FLOAT_EQ(bar->fraction, 1.0f);
    bar->SetFraction(0.25f);
    EXPECT_FLOAT_EQ(bar->value, 2.5f);

    // An empty range: no division by zero, nothing filled.
    bar->SetRange(5.0f, 5.0f);
    bar->SetValue(7.0f);
    EXPECT_FLOAT_EQ(bar->value, 5.0f);
    EXPECT_FLOAT_EQ(bar->fraction, 0.0f);

    bar->SetWindowColor(0xFF00FF00);
    bar->backgroundColor = 0xFF800000;
    struct Case {
        float fraction;
        int lastGreen;  // the last filled column, -1 for none
    };
    const Case cases[] = {{0.0f, -1}, {0.5f, 19}, {1.0f, 39}};
    for (const Case& c : cases) {
        bar->SetRange(0.0f, 1.0f);
        bar->SetFraction(c.fraction);
        const std::vector<uint32_t> pixels = DrawFrame([&] { bar->Draw(ui); });
        for (int x = 0; x < 40; ++x) {
            const uint32_t expected = x <= c.lastGreen ? 0x00FF00u : 0x800000u;
            EXPECT_EQ(Pixel(pixels, x, 5) & 0xFFFFFF, expected) << c.fraction << " at " << x;
        }
    }
}

}  // namespace
