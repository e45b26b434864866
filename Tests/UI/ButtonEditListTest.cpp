// Text, Image, Button, Edit and ListBox through injected input: the events
// they send their handler, keyboard focus and Enter, typing with its limits,
// the caret, wrapping and the ring of lines; a few drawn and read back.
#include "ControlTestSupport.h"

#include "UI/Font.h"
#include "UI/ReportList.h"
#include "UI/RichText.h"
#include "UI/Sprite.h"

#include <cstring>
#include <memory>

namespace {

using namespace Vask;
using UITest::ControlTest;
using UITest::SOUND_CLICK;
using UITest::SOUND_FOCUS;
using UITest::SOUND_UNFOCUS;

TEST_F(ControlTest, TemplateMakesOneControlOfEveryClass)
{
    Window* window = CreateControlsWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        int32_t id;
        int classId;
    };
    const Case cases[] = {{10, UI_CLASS_TEXT},        {11, UI_CLASS_IMAGE},     {12, UI_CLASS_BUTTON},
                          {13, UI_CLASS_EDIT},        {14, UI_CLASS_COMBOBOX},  {15, UI_CLASS_PROGRESSBAR},
                          {16, UI_CLASS_LISTBOX},     {17, UI_CLASS_SCROLLBAR}, {18, UI_CLASS_REPORTLIST},
                          {20, UI_CLASS_RICHTEXT}};
    for (const Case& c : cases) {
        Window* child = window->FindChild(c.id);
        ASSERT_NE(child, nullptr) << c.id;
        EXPECT_EQ(child->GetClassId(), c.classId) << c.id;
        EXPECT_EQ(child->GetHandler(), &recorder) << c.id;
    }
    // Keys of the classes survive the clone.
    Button* button = static_cast<Button*>(window->FindChild(12));
    EXPECT_EQ(button->exStyles, BUTTON_HIGHLIGHT_RECT | BUTTON_UNDERLINE);
    ASSERT_NE(button->focusedSprite.Get(), nullptr);
    EXPECT_STREQ(button->focusedSprite->name, "button_hot");
    EXPECT_STREQ(button->GetCaption(), "Apply");
    EXPECT_EQ(static_cast<Edit*>(window->FindChild(13))->maxTextLength, 12);
    EXPECT_TRUE(static_cast<Edit*>(window->FindChild(13))->active);  // clones start active
    ScrollBar* bar = static_cast<ScrollBar*>(window->FindChild(17));
    EXPECT_TRUE(bar->IsHorizontal());
    EXPECT_EQ(bar->thumbWidth, 170);
    EXPECT_EQ(bar->thumbHeight, 40);
    EXPECT_EQ(static_cast<ReportList*>(window->FindChild(18))->scrollId, 19u);
    EXPECT_EQ(static_cast<RichText*>(window->FindChild(20))->linkSelectColor, 0xFFFFD040u);
    ComboBox* combo = static_cast<ComboBox*>(window->FindChild(14));
    EXPECT_NE(combo->normalSprite.Get(), nullptr);
    EXPECT_EQ(combo->buttonPosition[0], 144);  // at the right edge
    // The factory makes the model view by its class id too.
    std::unique_ptr<Window> view(ui->CreateControlById(UI_CLASS_SMFVIEW));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetClassId(), UI_CLASS_SMFVIEW);
}

TEST_F(ControlTest, ButtonClicksOnAReleaseInsideAfterAPressInside)
{
    Button* button = Make<Button>(10, 10, 20, 10);
    button->exStyles = BUTTON_REPORT_STATE;
    struct Step {
        const char* what;
        int32_t x, y;
        uint32_t buttons;
        uint32_t state;
        std::vector<int32_t> codes;
        std::vector<int32_t> sounds;
    };
    const Step steps[] = {
        {"enter", 15, 15, 0, BUTTON_HOT, {1006}, {SOUND_FOCUS}},
        {"press", 15, 15, INPUT_LEFT_PRESSED, BUTTON_HOT | BUTTON_PRESSED, {1006}, {}},
        {"release inside", 16, 15, INPUT_LEFT_RELEASED, BUTTON_HOT, {1001, 1006}, {SOUND_CLICK}},
        {"press again", 15, 15, INPUT_LEFT_PRESSED, BUTTON_HOT | BUTTON_PRESSED, {1006}, {}},
        {"move out", 50, 50, 0, BUTTON_PRESSED, {1006}, {SOUND_UNFOCUS}},
        {"release outside", 50, 50, INPUT_LEFT_RELEASED, 0, {1006}, {}},
    };
    for (const Step& step : steps) {
        recorder.events.clear();
        played.clear();
        Feed(button, At(step.x, step.y, step.buttons));
        EXPECT_EQ(button->state, step.state) << step.what;
        EXPECT_EQ(recorder.Codes(), step.codes) << step.what;
        EXPECT_EQ(played, step.sounds) << step.what;
    }
    EXPECT_EQ(recorder.events.back().a, 0);  // 1006 carries the new state

    // With a drop list open elsewhere the button is not hot and takes no press.
    ComboBox other;
    ui->SetCapturedControl(&other);
    recorder.events.clear();
    Feed(button, At(15, 15, INPUT_LEFT_PRESSED));
    EXPECT_EQ(button->state, 0u);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(button->IsHighlighted(ui));
    ui->SetCapturedControl(nullptr);
}

TEST_F(ControlTest, ArrowKeysFocusButtonsAndEnterClicksTheFocusedOne)
{
    // A top-level window with arrow focus and three buttons; keys come
    // through the server's dispatch, one per frame.
    Window* top = ui->AddTopWindow(std::make_unique<Window>());
    top->SetFlags(WINDOW_ARROW_FOCUS);
    top->SetSize(64, 64);
    Button* buttons[3];
    for (int i = 0; i < 3; ++i) {
        buttons[i] = Make<Button>(2, 2 + 20 * i, 40, 16, top);
        buttons[i]->SetUniqueId(50 + i);
        buttons[i]->SetFlags(buttons[i]->GetFlags() | WINDOW_ENTER_CLICKS);
    }
    input->cursorX = 63;  // the pointer rests outside every button
    input->cursorY = 63;
    auto key = [&](int16_t code) {
        input->pressedKeys.Push(code);
        ui->Update();
        input->EndFrame();
    };
    // No button is hot, so no tab stop: the first down focuses the first.
    key(208);
    EXPECT_EQ(top->GetFocusedChild(), buttons[0]);
    EXPECT_TRUE(buttons[0]->state & BUTTON_HOT);  // focus makes it hot
    key(208);
    key(208);
    EXPECT_EQ(top->GetFocusedChild(), buttons[2]);
    key(200);  // up
    EXPECT_EQ(top->GetFocusedChild(), buttons[1]);
    recorder.events.clear();
    key(28);  // Enter
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].id, 51);
    EXPECT_EQ(recorder.events[0].code, 1001);
    EXPECT_EQ(ui->GetInputEvent().key, 0);  // taken: later windows do not see it

    // Without focus, Enter goes to the hot button only; none hot: the key stays.
    top->SetFocusedChild(nullptr);
    for (Button* b : buttons)
        b->ResetState();
    recorder.events.clear();
    InputEvent e = At(63, 63, 0, 28);
    buttons[0]->ProcessInput(e, ui);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(e.key, 28);
}

TEST_F(ControlTest, ImageReportsPressesDoubleClicksAndTakesItsMessages)
{
    Image* image = Make<Image>(0, 0, 32, 32);
    ASSERT_TRUE(image->SetSpriteByName("icon"));
    struct Case {
        uint32_t exStyles;
        uint32_t buttons;
        std::vector<int32_t> codes;
    };
    const Case cases[] = {
        {IMAGE_REPORT_PRESS | IMAGE_REPORT_DOUBLE_CLICK, INPUT_LEFT_PRESSED | INPUT_DOUBLE_CLICK, {2605}},
        {IMAGE_REPORT_PRESS, INPUT_LEFT_PRESSED | INPUT_DOUBLE_CLICK, {1001}},
        {IMAGE_REPORT_DOUBLE_CLICK, INPUT_LEFT_PRESSED, {}},
        {0, INPUT_LEFT_PRESSED, {}},
    };
    for (const Case& c : cases) {
        recorder.events.clear();
        image->exStyles = c.exStyles;
        Feed(image, At(10, 10, c.buttons));
        EXPECT_EQ(recorder.Codes(), c.codes) << c.exStyles;
    }
    Sprite* icon = image->GetDrawSprite();
    EXPECT_FALSE(image->HandleMessage(IMAGE_MSG_SET_SPRITE, reinterpret_cast<intptr_t>("no such sprite"), 0));
    EXPECT_EQ(image->GetDrawSprite(), icon);
    EXPECT_TRUE(image->HandleMessage(IMAGE_MSG_SET_SPRITE, reinterpret_cast<intptr_t>("STAR"), 0));
    EXPECT_STREQ(image->GetDrawSprite()->name, "star");
    EXPECT_TRUE(image->HandleMessage(IMAGE_MSG_SET_SPRITE, 0, 0));
    EXPECT_EQ(image->GetDrawSprite(), nullptr);
    const float degrees = 90.0f;
    uint32_t bits;
    std::memcpy(&bits, &degrees, sizeof bits);
    image->HandleMessage(IMAGE_MSG_ROTATION, bits, 0);
    EXPECT_NEAR(image->rotation, 1.5707963f, 1e-6f);
}

TEST_F(ControlTest, EditTakesTypingWithinItsLimits)
{
    Edit* edit = Make<Edit>(0, 0, 60, 16);
    edit->SetMaxTextLength(4);
    struct Step {
        const char* what;
        InputEvent event;
        const char* text;
        bool active;
    };
    const Step steps[] = {
        {"typing while inactive", At(70, 70, 0, 0, 'x'), "", false},
        {"click inside", At(5, 5, INPUT_LEFT_PRESSED), "", true},
        {"a", At(5, 5, 0, 0, 'a'), "a", true},
        {"b", At(5, 5, 0, 0, 'b'), "ab", true},
        {"control character", At(5, 5, 0, 0, 7), "ab", true},
        {"beyond one byte", At(5, 5, 0, 0, 0x263A), "ab", true},
        {"Latin-1 letter", At(5, 5, 0, 0, 0xE9), "ab\xE9", true},
        {"Backspace", At(5, 5, 0, 14), "ab", true},
        {"Delete", At(5, 5, 0, 211), "a", true},
        {"character 8", At(5, 5, 0, 0, 8), "", true},
        {"Backspace on empty", At(5, 5, 0, 14), "", true},
        {"1", At(5, 5, 0, 0, '1'), "1", true},
        {"2", At(5, 5, 0, 0, '2'), "12", true},
        {"3", At(5, 5, 0, 0, '3'), "123", true},
        {"4", At(5, 5, 0, 0, '4'), "1234", true},
        {"past the maximum", At(5, 5, 0, 0, '5'), "1234", true},
        {"click outside", At(70, 70, INPUT_LEFT_PRESSED, 0, '6'), "1234", false},
    };
    for (const Step& step : steps) {
        Feed(edit, step.event);
        EXPECT_STREQ(edit->GetText(), step.text) << step.what;
        EXPECT_EQ(edit->active, step.active) << step.what;
    }
    EXPECT_EQ(edit->GetInt(), 1234);

    // A numeric edit ignores letters but takes Backspace.
    edit->numeric = true;
    edit->SetText("");
    edit->active = true;
    for (int16_t c : {int16_t('7'), int16_t('x'), int16_t('8')})
        Feed(edit, At(5, 5, 0, 0, c));
    EXPECT_STREQ(edit->GetText(), "78");
    Feed(edit, At(5, 5, 0, 14));
    EXPECT_STREQ(edit->GetText(), "7");

    // A text set from outside keeps to the length; the caret never writes
    // past the buffer, whatever set the caption.
    edit->SetText("pasted text");
    EXPECT_STREQ(edit->GetText(), "past");
    const std::string full(static_cast<size_t>(edit->GetCaptionCapacity() - 1), 'w');
    edit->SetCaption(full.c_str());
    DrawFrame([&] { edit->Draw(ui); });
    EXPECT_EQ(std::string(edit->GetText()), full);
    EXPECT_GE(edit->GetCaptionCapacity(), static_cast<int32_t>(full.size()) + 2);
}

TEST_F(ControlTest, AnEditTakesWhatWasTypedWithinOneFrameInItsOrder)
{
    // The server hands the active edit of a top-level window one typed
    // character a frame.
    Window* top = ui->AddTopWindow(std::make_unique<Window>());
    top->SetSize(64, 64);
    Edit* edit = Make<Edit>(0, 0, 60, 16, top);
    edit->active = true;
    for (char c : {'0', '0', '7'})
        input->typedChars.Push(c);
    for (int frame = 0; frame < 4; ++frame) {
        ui->Update();
        input->EndFrame();
    }
    EXPECT_STREQ(edit->GetText(), "007");
}

TEST_F(ControlTest, EditCaretBlinksAndTheEndOfALongTextShows)
{
    Edit* edit = Make<Edit>(4, 20, 40, 16);
    edit->SetTextColor(0xFFFFFFFF);
    edit->active = true;
    edit->SetText("");
    // The underscore caret: shown on the first draw, hidden after 0.25 s.
    auto lit = [&](const std::vector<uint32_t>& pixels, int x0, int x1) {
        int n = 0;
        for (int y = 20; y < 36; ++y)
            for (int x = x0; x < x1; ++x)
                n += (Pixel(pixels, x, y) & 0xFF) > 0x80 ? 1 : 0;
        return n;
    };
    EXPECT_GT(lit(DrawFrame([&] { edit->Draw(ui); }), 4, 44), 0);
    EXPECT_TRUE(edit->caretVisible);
    Os::AdvanceTestClock(300000000LL);
    EXPECT_EQ(lit(DrawFrame([&] { edit->Draw(ui); }), 4, 44), 0);
    EXPECT_FALSE(edit->caretVisible);

    // A text wider than the box is drawn ending at the box's right edge.
    edit->active = false;
    edit->SetText("WWWWWWWW");
    const std::vector<uint32_t> pixels = DrawFrame([&] { edit->Draw(ui); });
    EXPECT_GT(lit(pixels, 34, 44), 0);
    EXPECT_EQ(lit(pixels, 44, 64), 0);  // clipped to the box
}

TEST_F(ControlTest, ListBoxRingWrapsAndSitsAtTheBottom)
{
    ListBox* list = Make<ListBox>(0, 0, 60, 50);
    list->formatWin = false;
    list->SetMaxLines(3);
    for (const char* text : {"A", "B", "C", "D"})
        list->AddLine(text, 0xFFFFFFFF, ui);
    ASSERT_EQ(list->LineCount(), 3);
    EXPECT_STREQ(list->DisplayLine(0)->text.c_str(), "B");
    EXPECT_STREQ(list->DisplayLine(1)->text.c_str(), "C");
    EXPECT_STREQ(list->DisplayLine(2)->text.c_str(), "D");

    // Wrapping at the width: the space between the lines is dropped, a word
    // wider than the box stands alone, a null text is one space.
    int size[2];
    ui->MeasureText(0, "alpha", size);
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"alpha beta", size[0] + 4, {"alpha", "beta"}},
        {"alpha", size[0] - 6, {"alpha"}},
        {"a alpha b", size[0] - 6, {"a", "alpha", "b"}},
        {nullptr, 40, {" "}},
    };
    for (const Case& c : cases) {
        ListBox* wrapped = Make<ListBox>(0, 0, c.width, 50);
        wrapped->AddText(c.text, 0xFFFFFFFF, ui);
        std::vector<std::string> lines;
        for (int i = 0; i < wrapped->LineCount(); ++i)
            lines.emplace_back(wrapped->DisplayLine(i)->text.c_str());
        EXPECT_EQ(lines, c.lines) << (c.text ? c.text : "null");
    }

    // ChatLike: two lines in a box of several sit at its bottom; more lines
    // scroll to the bottom as they come.
    ListBox* chat = Make<ListBox>(0, 0, 60, 64);
    chat->chatLike = true;
    chat->SetTextColor(0xFFFFFFFF);
    chat->AddLine("one", 0xFFFF0000, ui);
    chat->AddLine("two", 0xFFFF0000, ui);
    const int line = ui->GetFont(0)->lineHeight;
    std::vector<uint32_t> pixels = DrawFrame([&] { chat->Draw(ui); });
    int top = 64;
    for (int y = 0; y < 64 && top == 64; ++y)
        for (int x = 0; x < 60; ++x)
            if (((Pixel(pixels, x, y) >> 16) & 0xFF) > 0x80) {
                top = y;
                break;
            }
    EXPECT_GE(top, 64 - 2 * line);
    for (int i = 0; i < 10; ++i)
        chat->AddLine("more", 0xFFFFFFFF, ui);
    EXPECT_EQ(chat->scrollOffset, chat->maxScroll);
    EXPECT_EQ(chat->endLine, chat->LineCount());
}

TEST_F(ControlTest, TextAndButtonCaptionsAreCentredAndHighlighted)
{
    Text* text = Make<Text>(0, 0, 64, 20);
    text->SetCaption("ii");
    text->SetTextFormat(TEXT_RIGHT | TEXT_CENTER_X); // centring wins
    text->SetTextColor(0xFFFFFFFF);
    std::vector<uint32_t> pixels = DrawFrame([&] { text->Draw(ui); });
    int left = 64;
    int right = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 64; ++x)
            if ((Pixel(pixels, x, y) & 0xFF) > 0x80) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left);
    EXPECT_NEAR((left + right) / 2.0, 32.0, 3.0);
    text->SetFont(7); // no such font: nothing drawn
    pixels = DrawFrame([&] { text->Draw(ui); });
    EXPECT_EQ(Pixel(pixels, 32, 10) & 0xFFFFFF, 0u);
    int extent[2] = {9, 9};
    text->SetCaption("");
    text->GetTextExtent(extent);
    EXPECT_EQ(extent[0], 0);
    EXPECT_EQ(extent[1], 0);

    // A highlighted button fills its highlight colour over its rectangle.
    Button* button = Make<Button>(0, 30, 64, 20);
    button->exStyles = BUTTON_HIGHLIGHT_RECT;
    button->highlightColor = 0xFF0000FF;
    pixels = DrawFrame([&] { button->Draw(ui); });
    EXPECT_EQ(Pixel(pixels, 32, 40) & 0xFFFFFF, 0u);
    Feed(button, At(32, 40));
    pixels = DrawFrame([&] { button->Draw(ui); });
    EXPECT_EQ(Pixel(pixels, 32, 40) & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
