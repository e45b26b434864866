// The menu windows' conventions and the message boxes, through the real UI
// server with the project's templates.
#include "Core/FourCC.h"
#include "GameUI/MenuWindows.h"
#include "GameUITestSupport.h"
#include "UI/Controls.h"

#include <gtest/gtest.h>

#include <cmath>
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
    EXPECT_EQ(box->x, static_cast<int32_t>(0.35f * 640.0f));
    EXPECT_EQ(box->width, static_cast<int>(300 * 0.8f));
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
    box->focusedChild = nullptr;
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
        EXPECT_EQ(prompt->x, parent->x + (parent->width - prompt->width) / 2) << c.name;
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

}  // namespace
