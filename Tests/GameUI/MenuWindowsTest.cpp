// The menu windows' conventions and the message boxes, through the real UI
// server with the project's templates.
#include "Core/FourCC.h"
#include "GameUI/MenuWindows.h"
#include "GameUITestSupport.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using GameUITest::GameUIFixture;
namespace GameUI = Vask::GameUI;

int32_t WindowCode(const char* code) { return static_cast<int32_t>(Vask::MakeFourCC(code)); }

// Records the answers a window would get (their codes are the askers'
// four-letter ids; the window's own events are left out).
class AnswerRecorder : public Vask::WindowHandler {
public:
    bool OnEvent(const Vask::WindowEvent& event) override
    {
        if (event.code < 0x01000000)
            return false;
        answers.push_back({event.code, event.a});
        return true;
    }
    struct Answer {
        int32_t code;
        intptr_t value;
    };
    std::vector<Answer> answers;
};

class MenuWindowsTest : public GameUIFixture {
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        InitializeMenus();
    }

    // Outlives the windows the server still holds at the test's end.
    AnswerRecorder recorder;
};

TEST_F(MenuWindowsTest, ScaleAndRowHeightFollowTheBackBuffer)
{
    struct ScaleCase {
        int32_t width, height;
        bool scaled;
        float sx, sy;
    };
    const ScaleCase scales[] = {
        {800, 600, false, 1.0f, 1.0f},
        {1280, 1024, true, 1.6f, 1024.0f / 600.0f},
        {1280, 720, true, 1.6f, 1.6f},
        {1024, 768, true, 1.28f, 1.28f},
        {640, 480, true, 0.8f, 0.8f},
    };
    for (const ScaleCase& c : scales) {
        const Vask::MenuScale scale = Vask::ComputeMenuScale(c.width, c.height);
        EXPECT_EQ(scale.scaled, c.scaled) << c.width << "x" << c.height;
        EXPECT_NEAR(scale.sx, c.sx, 1e-4f) << c.width << "x" << c.height;
        EXPECT_NEAR(scale.sy, c.sy, 1e-4f) << c.width << "x" << c.height;
    }
    struct RowCase {
        float scale;
        int32_t base;
        int32_t height;
    };
    const RowCase rows[] = {{1.125f, 20, 24}, {1.0f, 24, 24}, {1.6f, 20, 32}, {1.28f, 24, 32}, {0.8f, 20, 16}};
    for (const RowCase& c : rows)
        EXPECT_EQ(Vask::EvenRowHeight(c.scale, c.base), c.height) << c.scale << " x " << c.base;
}

// A yes/no box answers its asker once: Escape is no, Enter over OK is yes;
// a second box while one is open is refused; the closing Escape is not seen
// again.
TEST_F(MenuWindowsTest, TheMessageBoxAnswersItsAsker)
{
    AnswerRecorder& asker = recorder;
    ASSERT_TRUE(GameUI::ShowMessageBox("Quit the game?", nullptr, WindowCode("QUIT"), &asker, false));
    EXPECT_TRUE(GameUI::IsUiMode());
    EXPECT_FALSE(GameUI::ShowMessageBox("Another?", nullptr, WindowCode("QUIT"), &asker, false));
    Vask::Window* box = ui->FindWindow(WindowCode("MESG"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui->GetModalWindow(), box);
    // Placed at 0.35 of the width, centred in height, scaled from 800 x 600.
    EXPECT_EQ(box->GetX(), static_cast<int32_t>(0.35f * 640.0f));
    EXPECT_EQ(box->GetWidth(), static_cast<int>(300 * 0.8f));
    auto* text = static_cast<Vask::ListBox*>(box->FindChild(WindowCode("MESG")));
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->LineCount(), 0);
    EXPECT_STREQ(text->DisplayLine(0)->text.c_str(), "Quit the game?");

    PressKey(Vask::MENU_KEY_ESCAPE);
    ASSERT_EQ(asker.answers.size(), 1u);
    EXPECT_EQ(asker.answers[0].code, WindowCode("QUIT"));
    EXPECT_EQ(asker.answers[0].value, 0);
    EXPECT_EQ(input->pressedKeys.Current(), 0) << "the Escape that closed the box is taken";
    ASSERT_TRUE(WaitUntilGone(WindowCode("MESG")));

    ASSERT_TRUE(GameUI::ShowMessageBox("Quit the game?", nullptr, WindowCode("QUIT"), &asker, true));
    box = ui->FindWindow(WindowCode("MESG"));
    PointAt(box->FindChild(WindowCode("BTOK")));
    box->SetFocusedChild(nullptr);
    PressKey(Vask::MENU_KEY_ENTER);
    ASSERT_EQ(asker.answers.size(), 2u);
    EXPECT_EQ(asker.answers[1].value, 1);
    // Closed at once on yes.
    DrawInterfaceFrame(0.01f);
    EXPECT_EQ(ui->FindWindow(WindowCode("MESG")), nullptr);
}

// The key prompt reports the key or the mouse button it waits for; Escape,
// F1, F11 and SysRq close it without an answer. Its notice mode closes on
// Escape and tells only when asked to.
TEST_F(MenuWindowsTest, TheKeyPromptCapturesOneKeyOrButton)
{
    AnswerRecorder& asker = recorder;
    Vask::Window* parent = ui->CreateFrameWindow({100, 100, 500, 400});
    ASSERT_NE(parent, nullptr);
    parent->SetHandler(&asker);
    struct Case {
        const char* name;
        int16_t key;
        int button;
        std::vector<intptr_t> told;
    };
    const Case cases[] = {
        {"a letter", 30, -1, {30}},
        {"F1 cancels", 59, -1, {}},
        {"Escape cancels", 1, -1, {}},
        {"F11 cancels", 87, -1, {}},
        {"the right button", 0, 1, {258}},
        {"the left button", 0, 0, {257}},
    };
    for (const Case& c : cases) {
        asker.answers.clear();
        ASSERT_TRUE(GameUI::ShowKeyPrompt("Press a key", parent, WindowCode("ENKY"), false)) << c.name;
        Vask::Window* prompt = ui->FindWindow(WindowCode("ENTR"));
        ASSERT_NE(prompt, nullptr);
        EXPECT_TRUE(prompt->FindChild(WindowCode("BTOK"))->IsHidden());
        // Centred over the parent.
        EXPECT_EQ(prompt->GetX(), parent->GetX() + (parent->GetWidth() - prompt->GetWidth()) / 2) << c.name;
        if (c.button >= 0)
            ClickMouse(c.button);
        else
            PressKey(c.key);
        std::vector<intptr_t> told;
        for (const AnswerRecorder::Answer& answer : asker.answers) {
            EXPECT_EQ(answer.code, WindowCode("ENKY"));
            told.push_back(answer.value);
        }
        EXPECT_EQ(told, c.told) << c.name;
        ASSERT_TRUE(WaitUntilGone(WindowCode("ENTR"))) << c.name;
    }

    asker.answers.clear();
    ASSERT_TRUE(GameUI::ShowKeyPrompt("Game saved", parent, WindowCode("FSSC"), true));
    EXPECT_FALSE(ui->FindWindow(WindowCode("ENTR"))->FindChild(WindowCode("BTOK"))->IsHidden());
    GameUI::SetNoticeNotifyOnClose(true);
    PressKey(30);
    EXPECT_NE(ui->FindWindow(WindowCode("ENTR")), nullptr) << "a notice waits for OK or Escape";
    PressKey(Vask::MENU_KEY_ESCAPE);
    ASSERT_EQ(asker.answers.size(), 1u);
    EXPECT_EQ(asker.answers[0].code, WindowCode("FSSC"));
    EXPECT_EQ(asker.answers[0].value, 0);
    EXPECT_TRUE(WaitUntilGone(WindowCode("ENTR")));
}

// A control's rectangle on the screen, and what of it is seen: the bar
// and its knob for a slider, the aligned caption (within the control) for a
// text or a button, the whole control for the others.
struct ScreenBox {
    int left, top, right, bottom;
    bool Empty() const { return right <= left || bottom <= top; }
    bool Overlaps(const ScreenBox& o) const
    {
        return !Empty() && !o.Empty() && left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
    // The box grown by the margin on every side.
    ScreenBox Grown(int margin) const
    {
        return Empty() ? *this : ScreenBox{left - margin, top - margin, right + margin, bottom + margin};
    }
    bool Inside(const ScreenBox& o) const
    {
        return left >= o.left && top >= o.top && right <= o.right && bottom <= o.bottom;
    }
};

// A control's four letters.
std::string IdText(int32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
    return text;
}

ScreenBox BoxOf(const Vask::Window* w)
{
    return {w->GetAbsX(), w->GetAbsY(), w->GetAbsX() + w->GetWidth(), w->GetAbsY() + w->GetHeight()};
}

ScreenBox SeenBox(Vask::Window* w)
{
    ScreenBox box = BoxOf(w);
    const int kind = w->GetClassId();
    if (kind == Vask::UI_CLASS_SCROLLBAR) {
        const auto* bar = static_cast<const Vask::ScrollBar*>(w);
        if (bar->maximum > bar->minimum) {
            box.left = std::min(box.left, w->GetAbsX() + bar->thumbX);
            box.top = std::min(box.top, w->GetAbsY() + bar->thumbY);
            box.right = std::max(box.right, w->GetAbsX() + bar->thumbX + bar->thumbWidth);
            box.bottom = std::max(box.bottom, w->GetAbsY() + bar->thumbY + bar->thumbHeight);
        }
        return box;
    }
    if (kind != Vask::UI_CLASS_TEXT && kind != Vask::UI_CLASS_BUTTON)
        return box;
    if (!*w->GetCaption())
        return {0, 0, 0, 0};
    int size[2], dx = 0, dy = 0;
    w->GetTextExtent(size);
    w->GetCaptionOffset(&dx, &dy);
    return {w->GetAbsX() + dx, w->GetAbsY() + dy, std::min(box.right, w->GetAbsX() + dx + size[0]),
            std::min(box.bottom, w->GetAbsY() + dy + size[1])};
}

// The menu windows at the screen sizes the game is played at: each lies
// on the screen with its controls inside it; no control covers another's
// text, bar or knob; every text fits its control and is at least a
// sixtieth of the screen high (10 pixels at 800 x 600), the labels of a
// window all of one size; the sliders have knobs 15 (scaled) wide inside
// their bars; the resolution names the size the game shows, the keys' list
// shows whole rows and the message box a mission's score whole.
TEST_F(MenuWindowsTest, TheMenuWindowsFitTheScreenAndReadAtEverySize)
{
    struct Shown {
        const char* id;
        std::function<bool(bool)> show;
        const char* title;  // the title, sized apart from the labels; null: no labels compared
    };
    const Shown windows[] = {
        {"SNDC", [](bool open) { return GameUI::ShowSoundConfig(open); }, "TXT3"},
        {"RNDC", [](bool open) { return GameUI::ShowRenderConfig(open); }, "TEXT"},
        {"VIDC", [](bool open) { return GameUI::ShowVideoConfig(open, false); }, "TEXT"},
        {"GOPT", [](bool open) { return GameUI::ShowGameOptions(open); }, "TEXT"},
        {"MSEC", [](bool open) { return GameUI::ShowMouseConfig(open); }, nullptr},
        {"KEYC", [](bool open) { return GameUI::ShowKeyConfig(open); }, nullptr},
        {"PFMN", [](bool open) { return GameUI::ShowProfileMenu(open); }, nullptr},
        {"NEWG", [&](bool open) { return GameUI::ShowNewGame(open, nullptr); }, nullptr},
        {"MESG",
         [&](bool open) {
             if (!open)
                 return GameUI::ShowMessageBox(nullptr, nullptr, WindowCode("SIZE"), nullptr, false);
             return GameUI::ShowMessageBox(GameUI::MissionScoreText(nullptr).c_str(), nullptr, WindowCode("SIZE"),
                                           &recorder, false);
         },
         nullptr},
    };
    app.profiles = {"Agent"};
    app.currentProfile = "Agent";
    app.adapterModes = {{800, 600, 32}, {1024, 768, 32}, {1280, 1024, 32}};
    // The video window's longest value text, "ANISOTROPIC".
    app.displayValues.textureFilter = 2;
    std::vector<GameUITest::ScreenSize> sizes(std::begin(GameUITest::PLAYED_SCREEN_SIZES),
                                              std::end(GameUITest::PLAYED_SCREEN_SIZES));
    sizes.push_back({1280, 800});
    for (const GameUITest::ScreenSize& size : sizes) {
        Resize(size.width, size.height);
        app.display.width = size.width;
        app.display.height = size.height;
        const ScreenBox screen{0, 0, size.width, size.height};
        const float sy = Vask::ComputeMenuScale(size.width, size.height).sy;
        for (const Shown& shown : windows) {
            SCOPED_TRACE(testing::Message() << shown.id << " at " << size.width << "x" << size.height);
            ASSERT_TRUE(shown.show(true));
            DrawInterfaceFrame(0.02f);
            Vask::Window* window = ui->FindWindow(WindowCode(shown.id));
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(BoxOf(window).Inside(screen));
            std::vector<Vask::Window*> seen;
            std::vector<int> labelHeights;
            for (Vask::Window* child = window->GetFirstChild(); child; child = child->GetNext()) {
                if (child->IsHidden())
                    continue;
                const std::string id = IdText(child->GetUniqueId());
                EXPECT_TRUE(BoxOf(child).Inside(BoxOf(window))) << id;
                seen.push_back(child);
                const int kind = child->GetClassId();
                if ((kind == Vask::UI_CLASS_TEXT || kind == Vask::UI_CLASS_BUTTON) && *child->GetCaption()) {
                    int text[2];
                    child->GetTextExtent(text);
                    EXPECT_GE(text[1], size.height / 60) << id << " \"" << child->GetCaption() << "\" is too small to read";
                    EXPECT_LE(text[0], child->GetWidth()) << id << " \"" << child->GetCaption() << "\" is cut";
                    if (shown.title && kind == Vask::UI_CLASS_TEXT && id != shown.title)
                        labelHeights.push_back(text[1]);
                }
                if (kind == Vask::UI_CLASS_SCROLLBAR) {
                    const auto* bar = static_cast<const Vask::ScrollBar*>(child);
                    if (bar->IsHorizontal() && bar->maximum > bar->minimum) {
                        EXPECT_EQ(bar->thumbWidth, static_cast<int32_t>(15.0f * sy)) << id << " has a knob";
                        EXPECT_TRUE(SeenBox(child).Inside(BoxOf(child))) << id << "'s knob stays in its bar";
                    }
                }
            }
            // Two (scaled) pixels at least between what two controls show:
            // a label does not run into its bar. The mouse window's switch
            // goes on its label's line where the label's text ends.
            const int margin = std::max(1, static_cast<int>(2.0f * sy));
            for (size_t i = 0; i < seen.size(); ++i)
                for (size_t j = i + 1; j < seen.size(); ++j) {
                    const std::string a = IdText(seen[i]->GetUniqueId()), b = IdText(seen[j]->GetUniqueId());
                    const bool runsOn = std::string(shown.id) == "MSEC" && a == "TXT2" && b == "TXT1";
                    EXPECT_FALSE(SeenBox(seen[i]).Grown(runsOn ? 0 : margin).Overlaps(SeenBox(seen[j])))
                        << a << " covers or touches " << b;
                }
            if (!labelHeights.empty()) {
                EXPECT_EQ(*std::min_element(labelHeights.begin(), labelHeights.end()),
                          *std::max_element(labelHeights.begin(), labelHeights.end()))
                    << "the labels are of one size";
            }
            if (std::string(shown.id) == "VIDC") {
                EXPECT_STREQ(window->FindChild(WindowCode("ANS5"))->GetCaption(),
                             (std::to_string(size.width) + "x" + std::to_string(size.height)).c_str());
            }
            if (std::string(shown.id) == "MESG") {
                auto* text = static_cast<Vask::ListBox*>(window->FindChild(WindowCode("MESG")));
                EXPECT_EQ(text->maxScroll, 0) << "a mission's score is seen whole";
            }
            if (std::string(shown.id) == "KEYC") {
                auto* keys = static_cast<Vask::ReportList*>(window->FindChild(WindowCode("RPLS")));
                EXPECT_EQ(keys->GetHeight() % keys->rowHeight, 0) << "whole rows";
            }
            ASSERT_TRUE(shown.show(false));
            ASSERT_TRUE(WaitUntilGone(WindowCode(shown.id)));
        }
    }
}

// The windows that open over the game menu (the save and load window beside
// its middle, by the menus' placement rule; the questions, the notice that
// the game was saved and the save's name over it) hide what lies under
// their sheets, so the menu's items do not show through. Drawn over a black
// screen and over a white one, each looks the same.
TEST_F(MenuWindowsTest, TheWindowsOverTheGameMenuHideWhatLiesUnderThem)
{
    app.profiles = {"Agent"};
    app.currentProfile = "Agent";
    struct Shown {
        const char* what;
        const char* id;
        std::function<bool(bool)> show;
    };
    const Shown windows[] = {
        {"load", "LOAD", [](bool open) { return GameUI::ShowSaveLoadWindow(open, true); }},
        {"save", "LOAD", [](bool open) { return GameUI::ShowSaveLoadWindow(open, false); }},
        {"question", "MESG",
         [&](bool open) {
             return GameUI::ShowMessageBox(open ? "Restart the mission?" : nullptr, nullptr, WindowCode("RSTR"),
                                           open ? &recorder : nullptr, false);
         }},
        {"save's name", "CPRF",
         [](bool open) { return GameUI::ShowTextEntry(open, nullptr, WindowCode("SAVE"), false, "Name"); }},
    };
    for (const Shown& shown : windows) {
        SCOPED_TRACE(shown.what);
        ASSERT_TRUE(shown.show(true));
        // Its opening fade over.
        for (int i = 0; i < 8; ++i)
            DrawInterfaceFrame(0.25f);
        Vask::Window* window = ui->FindWindow(WindowCode(shown.id));
        ASSERT_NE(window, nullptr);
        const ScreenBox box = BoxOf(window);
        std::vector<uint32_t> seen[2];
        for (int i = 0; i < 2; ++i) {
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, i == 0 ? 0xFF000000 : 0xFFFFFFFF, 1.0f, 0);
            dev->BeginScene();
            ui->BeginDraw();
            ui->Draw(0.0f);
            ui->EndDraw();
            dev->EndScene();
            seen[i] = ReadScreen();
        }
        int through = 0;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const size_t at = static_cast<size_t>(y) * static_cast<size_t>(server->GetWidth()) + static_cast<size_t>(x);
                through += seen[0][at] != seen[1][at] ? 1 : 0;
            }
        EXPECT_EQ(through, 0) << "pixels of the window show what lies under it";
        ASSERT_TRUE(shown.show(false));
        ASSERT_TRUE(WaitUntilGone(WindowCode(shown.id)));
    }
}

}  // namespace
