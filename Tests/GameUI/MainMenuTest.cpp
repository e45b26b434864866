// The main menu over a grey stand-in for the menu level's view, the profile
// list, the first profile's text entry and the new-game window, through the
// real UI server with the project's interface data.
#include "Core/FourCC.h"
#include "GameUI/GameUIInternal.h"
#include "GameUI/Hud.h"
#include "GameUI/MenuWindows.h"
#include "GameUITestSupport.h"
#include "UI/Controls.h"
#include "UI/ReportList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GameUITest::GameUIFixture;
using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;
namespace GameUI = Vask::GameUI;

int32_t MenuCode(const char* code) { return static_cast<int32_t>(Vask::MakeFourCC(code)); }

class MainMenuTest : public GameUIFixture {
protected:
    void SetUp() override
    {
        GameUIFixture::SetUp();
        InitializeMenus();
        // The cursor rests outside the items.
        input->cursorX = SCREEN_W - 4;
        input->cursorY = SCREEN_H - 4;
    }
    void TearDown() override
    {
        GameUI::GetHud().SetOverlay(0, nullptr);
        GameUIFixture::TearDown();
    }

    void OpenMenuWithProfile()
    {
        app.profiles = {"Agent"};
        app.currentProfile = "Agent";
        GameUI::GetHud().SetOverlay(1, nullptr);
        ASSERT_EQ(GameUI::GetOverlayKind(), 1);
    }

    Vask::Window* Child(const char* window, const char* control)
    {
        Vask::Window* w = ui->FindWindow(MenuCode(window));
        return w ? w->FindChild(MenuCode(control)) : nullptr;
    }

    Vask::ReportList* List(const char* window)
    {
        return static_cast<Vask::ReportList*>(Child(window, "RPLS"));
    }
};

// The menu's picture: the layers darken the view towards the edges and in
// the column on the left, the six items stand in light text at 0.149 of
// the width from 180/600 of the height on, the first under the added bar.
TEST_F(MainMenuTest, TheMainMenuDrawsItsLayersItemsAndBar)
{
    OpenMenuWithProfile();
    EXPECT_TRUE(GameUI::IsUiMode());
    EXPECT_EQ(ui->FindWindow(MenuCode("PFMN")), nullptr) << "a current profile opens no window";
    DrawInterfaceFrame(0.02f);
    const std::vector<uint32_t> frame = DrawInterfaceFrame(0.02f, true);
    ASSERT_EQ(frame.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    const int centre = Red(At(frame, SCREEN_W * 3 / 4, SCREEN_H / 2));
    EXPECT_LT(Red(At(frame, SCREEN_W - 2, SCREEN_H - 2)), centre - 20) << "the corners are darker";
    EXPECT_LT(Red(At(frame, 4, SCREEN_H / 2)), centre) << "the column";
    EXPECT_LT(Blue(At(frame, SCREEN_W * 3 / 4, SCREEN_H / 2)), 0x81) << "a multiplied view";
    const int itemsX = static_cast<int>(0.149375f * SCREEN_W);
    for (int i = 1; i < 6; ++i) {
        const int y = static_cast<int>((180.0f + 30.0f * i) / 600.0f * SCREEN_H);
        EXPECT_GT(BrightPixels(frame, itemsX, y, itemsX + 120, y + 16, 150), 10) << "item " << i;
    }
    // The bar adds orange round the first item's text.
    const int barY = static_cast<int>(180.0f / 600.0f * SCREEN_H) - 3;
    const uint32_t bar = At(frame, 60, barY + 6);
    EXPECT_GT(Red(bar), Blue(bar) + 30);
    EXPECT_GT(BrightPixels(frame, itemsX, barY, itemsX + 120, barY + 18, 220), 10) << "the highlighted item";
}

// Keys move over the items, skipping separators and wrapping; Enter opens a
// page, Escape goes back to the item it was opened from; Escape on the top
// page asks to quit, and a yes runs the quit sequence to the program's end.
TEST_F(MainMenuTest, KeysWalkThePagesAndQuitEndsTheProgram)
{
    OpenMenuWithProfile();
    DrawInterfaceFrame(0.02f);
    struct Step {
        int16_t key;
        int32_t selected;
        int32_t depth;
    };
    const Step steps[] = {
        {Vask::MENU_KEY_DOWN, 1, 0},   {Vask::MENU_KEY_UP, 0, 0},     {Vask::MENU_KEY_UP, 5, 0},
        {Vask::MENU_KEY_RIGHT, 0, 0},  {Vask::MENU_KEY_DOWN, 1, 0},   {Vask::MENU_KEY_DOWN, 2, 0},
        {Vask::MENU_KEY_DOWN, 3, 0},   {Vask::MENU_KEY_ENTER, 0, 1},  {Vask::MENU_KEY_UP, 5, 1},
        {Vask::MENU_KEY_UP, 3, 1},     {Vask::MENU_KEY_DOWN, 5, 1},   {Vask::MENU_KEY_DOWN, 0, 1},
        {Vask::MENU_KEY_ENTER, 0, 2},  {Vask::MENU_KEY_ESCAPE, 0, 1}, {Vask::MENU_KEY_DOWN, 1, 1},
        {Vask::MENU_KEY_ESCAPE, 3, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        PressKey(step.key);
        EXPECT_EQ(GameUI::GetMainMenuSelection(), step.selected) << "step " << n;
        EXPECT_EQ(GameUI::GetMainMenuPageDepth(), step.depth) << "step " << n;
        ++n;
    }

    PressKey(Vask::MENU_KEY_ESCAPE);
    ASSERT_NE(ui->FindWindow(MenuCode("MESG")), nullptr);
    EXPECT_FALSE(GameUI::AreMainMenuItemsShown());
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_TRUE(WaitUntilGone(MenuCode("MESG")));
    EXPECT_TRUE(GameUI::AreMainMenuItemsShown());
    EXPECT_EQ(app.quits, 0);

    PressKey(Vask::MENU_KEY_ESCAPE);
    Click(Child("MESG", "BTOK"));
    EXPECT_FALSE(GameUI::IsUiMode());
    const std::vector<uint32_t> black = DrawInterfaceFrame(0.02f, true);
    EXPECT_EQ(Red(At(black, 4, 4)), 0);
    EXPECT_GT(BrightPixels(black, 0, SCREEN_H / 2 - 20, SCREEN_W, SCREEN_H / 2 + 20, 150), 20) << "the closing text";
    for (int i = 0; i < 10; ++i)
        DrawInterfaceFrame(0.25f);
    EXPECT_EQ(app.quits, 0) << "three seconds of black first";
    for (int i = 0; i < 4; ++i)
        DrawInterfaceFrame(0.25f);
    EXPECT_EQ(app.quits, 1);
}

// The names a player types become folder names that stay inside the
// profiles folder.
TEST_F(MainMenuTest, ProfileNamesAreMadeSafe)
{
    struct Case {
        const char* typed;
        bool accepted;
        const char* made;
    };
    const Case cases[] = {
        {"Agent", true, "Agent"},
        {"a/b:c", true, "a_b_c"},
        {"x\\y*z?|<>\"", true, "x_y_z_____"},
        {"..a", true, "..a"},
        {"", false, ""},
        {".", false, ""},
        {"..", false, ""},
        {" . . ", false, ""},
        {"tab\there", false, ""},
    };
    for (const Case& c : cases) {
        char out[256];
        EXPECT_EQ(GameUI::MakeSafeFileName(c.typed, out, sizeof(out)), c.accepted) << c.typed;
        EXPECT_STREQ(out, c.made) << c.typed;
    }
    const std::string longName(300, 'n');
    char out[256];
    ASSERT_TRUE(GameUI::MakeSafeFileName(longName.c_str(), out, sizeof(out)));
    EXPECT_EQ(std::string(out), std::string(255, 'n'));
}

// Without profiles the menu asks for the first one: Escape does nothing,
// a refused name keeps the entry open, a typed name becomes the profile,
// and cancelling asks to quit.
TEST_F(MainMenuTest, AFirstStartAsksForTheFirstProfile)
{
    GameUI::GetHud().SetOverlay(1, nullptr);
    Vask::Window* entry = ui->FindWindow(MenuCode("CPRF"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GameUI::GetMainMenuSelection(), 2) << "the profiles item";
    EXPECT_FALSE(GameUI::AreMainMenuItemsShown());
    EXPECT_STREQ(Child("CPRF", "BTCL")->GetCaption(), GameUI::GetHud().GetHudText(52));
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_EQ(ui->FindWindow(MenuCode("CPRF")), entry);

    auto* edit = static_cast<Vask::Edit*>(Child("CPRF", "EDIT"));
    ASSERT_NE(edit, nullptr);
    edit->SetText("..");
    Click(Child("CPRF", "BTOK"));
    EXPECT_TRUE(app.profiles.empty());
    EXPECT_EQ(ui->FindWindow(MenuCode("CPRF")), entry) << "a refused name keeps the entry";

    edit->SetText("a/b:c");
    Click(Child("CPRF", "BTOK"));
    EXPECT_EQ(app.profiles, std::vector<std::string>{"a_b_c"});
    EXPECT_EQ(app.currentProfile, "a_b_c");
    EXPECT_TRUE(WaitUntilGone(MenuCode("CPRF")));
    EXPECT_TRUE(GameUI::AreMainMenuItemsShown());

    // Again without profiles: Cancel asks to quit, and yes ends at once.
    GameUI::GetHud().SetOverlay(0, nullptr);
    app.profiles.clear();
    app.currentProfile.clear();
    GameUI::GetHud().SetOverlay(1, nullptr);
    Click(Child("CPRF", "BTCL"));
    ASSERT_NE(ui->FindWindow(MenuCode("MESG")), nullptr);
    Click(Child("MESG", "BTOK"));
    EXPECT_EQ(app.quits, 1);
}

// The profile list: the current profile selected, deletion asked with the
// name and refused for the last profile, a typed name in another case
// selecting the existing profile.
TEST_F(MainMenuTest, TheProfileListSelectsCreatesAndDeletes)
{
    app.profiles = {"Agent", "Bob"};
    app.currentProfile = "Bob";
    GameUI::GetHud().SetOverlay(1, nullptr);
    ASSERT_TRUE(GameUI::ShowProfileMenu(true));
    Vask::ReportList* list = List("PFMN");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRowCount(), 2);
    EXPECT_EQ(list->selectedRow, 1);
    EXPECT_FALSE(Child("PFMN", "DELT")->IsDisabled());

    Click(Child("PFMN", "DELT"));
    Vask::Window* question = ui->FindWindow(MenuCode("MESG"));
    ASSERT_NE(question, nullptr);
    auto* text = static_cast<Vask::ListBox*>(question->FindChild(MenuCode("MESG")));
    ASSERT_GT(text->LineCount(), 0);
    EXPECT_STREQ(text->DisplayLine(0)->text.c_str(), "Delete the profile Bob?");
    Click(question->FindChild(MenuCode("BTOK")));
    EXPECT_EQ(app.profiles, std::vector<std::string>{"Agent"});
    EXPECT_EQ(list->GetRowCount(), 1);
    EXPECT_TRUE(Child("PFMN", "DELT")->IsDisabled()) << "the last profile stays";
    ASSERT_TRUE(WaitUntilGone(MenuCode("MESG")));

    Click(Child("PFMN", "LOAD"));
    auto* edit = static_cast<Vask::Edit*>(Child("CPRF", "EDIT"));
    ASSERT_NE(edit, nullptr);
    edit->SetText("aGENT");
    Click(Child("CPRF", "BTOK"));
    EXPECT_EQ(app.profiles, std::vector<std::string>{"Agent"}) << "no second Agent";
    ASSERT_TRUE(WaitUntilGone(MenuCode("CPRF")));
    Click(Child("PFMN", "LOAD"));
    static_cast<Vask::Edit*>(Child("CPRF", "EDIT"))->SetText("Carol");
    Click(Child("CPRF", "BTOK"));
    EXPECT_EQ(app.profiles, (std::vector<std::string>{"Agent", "Carol"}));
    EXPECT_EQ(app.currentProfile, "Carol");
    EXPECT_EQ(list->GetRowCount(), 2);
    ASSERT_TRUE(WaitUntilGone(MenuCode("CPRF")));

    Click(Child("PFMN", "BACK"));
    EXPECT_TRUE(WaitUntilGone(MenuCode("PFMN")));
    EXPECT_TRUE(GameUI::IsUiMode()) << "the main menu keeps the UI mode";
}

// A new game lists the opened missions; one without a difficulty starts at
// normal at once, another asks for the difficulty first.
TEST_F(MainMenuTest, ANewGameStartsTheChosenMission)
{
    OpenMenuWithProfile();
    DrawInterfaceFrame(0.02f);
    PressKey(Vask::MENU_KEY_ENTER);
    Vask::ReportList* list = List("NEWG");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRowCount(), 2);
    EXPECT_STREQ(list->GetCellText(0, 0), "Demo: The Depot");
    EXPECT_STREQ(list->GetCellText(1, 0), "Empty");
    EXPECT_STREQ(Child("NEWG", "TEXT")->GetCaption(), "SELECT MISSION");
    EXPECT_TRUE(Child("NEWG", "STRT")->IsDisabled());
    EXPECT_TRUE(Child("NEWG", "HARD")->IsHidden());

    list->SelectRow(1);
    list->Notify(Vask::REPORT_EVENT_SELECTED, 1, 0);
    EXPECT_FALSE(Child("NEWG", "STRT")->IsDisabled());
    Click(Child("NEWG", "STRT"));
    EXPECT_EQ(app.started, std::vector<std::string>{"empty/1"});
    DrawInterfaceFrame(0.02f);
    EXPECT_EQ(ui->FindWindow(MenuCode("NEWG")), nullptr) << "closed at once for the level load";

    app.started.clear();
    ASSERT_TRUE(GameUI::ShowNewGame(true, nullptr));
    list = List("NEWG");
    list->SelectRow(0);
    list->Notify(Vask::REPORT_EVENT_SELECTED, 0, 0);
    Click(Child("NEWG", "STRT"));
    EXPECT_TRUE(app.started.empty());
    EXPECT_STREQ(Child("NEWG", "TEXT")->GetCaption(), "SELECT DIFFICULTY");
    EXPECT_FALSE(Child("NEWG", "HARD")->IsHidden());
    EXPECT_TRUE(list->IsHidden());
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_FALSE(list->IsHidden()) << "Escape goes back to the list";
    Click(Child("NEWG", "STRT"));
    Click(Child("NEWG", "HARD"));
    // The demo has a briefing: it opens over the equipment screen's
    // background at the chosen difficulty instead of the level.
    EXPECT_TRUE(app.started.empty());
    EXPECT_EQ(app.difficulty, 2);
    EXPECT_NE(ui->FindWindow(MenuCode("TBRF")), nullptr);
    EXPECT_TRUE(GameUI::IsBriefingFromNewGame());
    DrawInterfaceFrame(0.02f);
    EXPECT_EQ(GameUI::GetOverlayKind(), 2);
    EXPECT_TRUE(GameUI::IsUiMode());
}

// A key chosen for an action leaves the action that had it; the keys are
// stored and the settings written on OK, with a notice for an action left
// without a key; the defaults wait for OK too.
TEST_F(MainMenuTest, AReboundKeyMovesTheAction)
{
    OpenMenuWithProfile();
    ASSERT_TRUE(GameUI::ShowKeyConfig(true));
    Vask::ReportList* list = List("KEYC");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRowCount(), 4);
    EXPECT_STREQ(list->GetCellText(3, 0), "Run");

    // A click selects the row, one more on it asks for the key.
    const auto clickRow = [&](int32_t row) {
        input->cursorX = list->GetAbsX() + 8;
        input->cursorY = list->GetAbsY() + (row - list->firstRow) * list->rowHeight + list->rowHeight / 2;
        DrawInterfaceFrame(0.02f);
        ClickMouse(0);
    };
    clickRow(3);
    EXPECT_EQ(list->selectedRow, 3);
    EXPECT_EQ(ui->FindWindow(MenuCode("ENTR")), nullptr);
    clickRow(3);
    Vask::Window* prompt = ui->FindWindow(MenuCode("ENTR"));
    ASSERT_NE(prompt, nullptr);
    auto* text = static_cast<Vask::ListBox*>(prompt->FindChild(MenuCode("MESG")));
    ASSERT_GT(text->LineCount(), 0);
    EXPECT_STREQ(text->DisplayLine(0)->text.c_str(), "Press the key for Run");
    PressKey(59);
    EXPECT_EQ(GameUI::GetKeyConfigKey(3), 42) << "F1 leaves the binding";
    ASSERT_TRUE(WaitUntilGone(MenuCode("ENTR")));

    clickRow(3);
    PressKey(17);
    EXPECT_EQ(GameUI::GetKeyConfigKey(3), 17);
    EXPECT_EQ(GameUI::GetKeyConfigKey(0), 0) << "the key left the first action";
    EXPECT_STREQ(list->GetCellText(0, 1), " : ");
    EXPECT_EQ(app.keys[0], 17) << "nothing is stored before OK";
    ASSERT_TRUE(WaitUntilGone(MenuCode("ENTR")));

    Click(Child("KEYC", "ACPT"));
    EXPECT_EQ(app.keys[0], 0);
    EXPECT_EQ(app.keys[3], 17);
    EXPECT_EQ(app.settingsSaved, 1);
    EXPECT_NE(ui->FindWindow(MenuCode("ENTR")), nullptr) << "the notice of an action without a key";
    EXPECT_TRUE(WaitUntilGone(MenuCode("KEYC")));

    // Defaults answered yes, then Cancel: nothing changes.
    PressKey(Vask::MENU_KEY_ESCAPE);
    ASSERT_TRUE(WaitUntilGone(MenuCode("ENTR")));
    ASSERT_TRUE(GameUI::ShowKeyConfig(true));
    Click(Child("KEYC", "DEFT"));
    Click(Child("MESG", "BTOK"));
    EXPECT_EQ(GameUI::GetKeyConfigKey(0), 17);
    ASSERT_TRUE(WaitUntilGone(MenuCode("MESG")));
    Click(Child("KEYC", "BTCL"));
    EXPECT_EQ(app.keys[0], 0);
    EXPECT_EQ(app.settingsSaved, 1);
}

// The mouse window opens on the stored sensitivity (1.0 is 17 of 100) and
// stores the slider's end (4.5) and the toggled look on OK only.
TEST_F(MainMenuTest, TheMouseWindowStoresOnOk)
{
    OpenMenuWithProfile();
    ASSERT_TRUE(GameUI::ShowMouseConfig(true));
    EXPECT_EQ(GameUI::GetMouseConfigSlider(), 17);
    EXPECT_STREQ(Child("MSEC", "TXT1")->GetCaption(), "YES");
    Click(Child("MSEC", "TXT1"));
    EXPECT_STREQ(Child("MSEC", "TXT1")->GetCaption(), "NO");
    auto* slider = static_cast<Vask::ScrollBar*>(Child("MSEC", "MSEN"));
    Vask::ScrollInfo end;
    end.mask = Vask::SCROLLINFO_POS;
    end.position = 100;
    slider->SetScrollInfo(end);
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_FALSE(app.inverted);
    EXPECT_EQ(app.settingsSaved, 0);
    ASSERT_TRUE(WaitUntilGone(MenuCode("MSEC")));

    ASSERT_TRUE(GameUI::ShowMouseConfig(true));
    Click(Child("MSEC", "TXT1"));
    slider = static_cast<Vask::ScrollBar*>(Child("MSEC", "MSEN"));
    slider->SetScrollInfo(end);
    Click(Child("MSEC", "BTOK"));
    EXPECT_TRUE(app.inverted);
    EXPECT_FLOAT_EQ(app.sensitivity, 4.5f);
    EXPECT_EQ(app.settingsSaved, 1);
}

// A notch of the wheel over a slider of an options window moves that slider
// alone, one step, at any screen height; over the rest of the window it
// moves none.
TEST_F(MainMenuTest, TheWheelMovesOnlyTheSliderUnderThePointer)
{
    struct Shown {
        const char* window;
        bool (*show)(bool open);
        const char* title;
        const char* pointed;
        std::vector<const char*> sliders;
    };
    const Shown windows[] = {
        {"SNDC", GameUI::ShowSoundConfig, "TXT3", "MVOL", {"MVOL", "AVOL", "MSEN"}},
        {"RNDC", GameUI::ShowRenderConfig, "TEXT", "SHDQ", {"SHDQ", "VIWD", "GRDT", "GRDS"}},
        {"VIDC", [](bool open) { return GameUI::ShowVideoConfig(open, false); }, "TEXT", "RESL",
         {"RESL", "GAMA", "CTRS", "ALAS", "TQLE", "TEXF"}},
        {"GOPT", GameUI::ShowGameOptions, "TEXT", "CAMD", {"CAMD", "PRIC", "PSIZ"}},
        {"MSEC", GameUI::ShowMouseConfig, "TXT3", "MSEN", {"MSEN"}},
    };
    OpenMenuWithProfile();
    app.adapterModes = {{800, 600, 32}, {1024, 768, 32}};
    // At 720 pixels of height a list's scroll bar moves 2 x 720 / 600 = 2.4
    // steps a notch.
    for (const GameUITest::ScreenSize size : {GameUITest::ScreenSize{SCREEN_W, SCREEN_H}, {1280, 720}}) {
        Resize(size.width, size.height);
        app.display.width = size.width;
        app.display.height = size.height;
        for (const Shown& shown : windows) {
            SCOPED_TRACE(testing::Message() << shown.window << " at " << size.width << "x" << size.height);
            ASSERT_TRUE(shown.show(true));
            DrawInterfaceFrame(1.0f);
            const auto positions = [&] {
                std::vector<int32_t> now;
                for (const char* code : shown.sliders) {
                    auto* bar = static_cast<Vask::ScrollBar*>(Child(shown.window, code));
                    now.push_back(bar ? bar->position : -1000);
                }
                return now;
            };
            const auto notch = [&](int32_t wheel) {
                input->wheel = wheel;
                DrawInterfaceFrame(0.02f);
                input->wheel = 0;
                DrawInterfaceFrame(0.02f);
            };
            const std::vector<int32_t> before = positions();
            auto* pointed = static_cast<Vask::ScrollBar*>(Child(shown.window, shown.pointed));
            ASSERT_NE(pointed, nullptr);
            // Towards the player the position grows, away it shrinks: away
            // from the slider's end.
            const int32_t wheel = pointed->position == pointed->maximum ? 1 : -1;
            PointAt(Child(shown.window, shown.title));
            notch(wheel);
            EXPECT_EQ(positions(), before) << "a notch over the title";
            PointAt(pointed);
            notch(wheel);
            std::vector<int32_t> expected = before;
            expected[0] -= wheel;
            EXPECT_EQ(positions(), expected);
            if (shown.window == std::string("VIDC")) {
                EXPECT_STREQ(Child("VIDC", "ANS5")->GetCaption(), size.width == SCREEN_W ? "800x600" : "1024x768")
                    << "the label follows the notch";
            }
            PressKey(Vask::MENU_KEY_ESCAPE);
            ASSERT_TRUE(WaitUntilGone(MenuCode(shown.window)));
        }
    }
}

// The volumes are heard while the sliders move; music at 5 or below is
// switched off; Cancel plays the stored values again, OK stores them.
TEST_F(MainMenuTest, TheSoundWindowPreviewsAndStores)
{
    OpenMenuWithProfile();
    ASSERT_TRUE(GameUI::ShowSoundConfig(true));
    auto* music = static_cast<Vask::ScrollBar*>(Child("SNDC", "MVOL"));
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music->position, 100);
    EXPECT_STREQ(Child("SNDC", "VOIC")->GetCaption(), "Local");
    Vask::ScrollInfo low;
    low.mask = Vask::SCROLLINFO_POS;
    low.position = 5;
    music->SetScrollInfo(low);
    music->NotifyPosition();
    EXPECT_FALSE(app.playing.musicEnabled);
    EXPECT_FLOAT_EQ(app.playing.music, 0.05f);
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_TRUE(app.playing.musicEnabled) << "the stored values play again";
    EXPECT_FLOAT_EQ(app.playing.music, 1.0f);
    ASSERT_TRUE(WaitUntilGone(MenuCode("SNDC")));

    ASSERT_TRUE(GameUI::ShowSoundConfig(true));
    music = static_cast<Vask::ScrollBar*>(Child("SNDC", "MVOL"));
    music->SetScrollInfo(low);
    music->NotifyPosition();
    Click(Child("SNDC", "VOIC"));
    EXPECT_STREQ(Child("SNDC", "VOIC")->GetCaption(), "Original");
    Click(Child("SNDC", "BTOK"));
    EXPECT_FALSE(app.sound.musicEnabled);
    EXPECT_EQ(app.sound.voice, 0);
    EXPECT_EQ(app.settingsSaved, 1);
}

// The camera follows the distance slider while the window is open; the
// defaults put it at 45 (position 75) and OK stores them.
TEST_F(MainMenuTest, TheGameOptionsFollowAndStore)
{
    OpenMenuWithProfile();
    ASSERT_TRUE(GameUI::ShowGameOptions(true));
    auto* distance = static_cast<Vask::ScrollBar*>(Child("GOPT", "CAMD"));
    ASSERT_NE(distance, nullptr);
    EXPECT_EQ(distance->position, 50);
    EXPECT_STREQ(Child("GOPT", "FORC")->GetCaption(), "ON");
    // The picture shows the HUD's crosshair of the stored style, 2.
    auto* picture = static_cast<Vask::Image*>(Child("GOPT", "PIMG"));
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(GameUI::GetCrosshairSprite(2), nullptr);
    EXPECT_EQ(picture->GetDrawSprite(), GameUI::GetCrosshairSprite(2));
    Vask::ScrollInfo far;
    far.mask = Vask::SCROLLINFO_POS;
    far.position = 100;
    distance->SetScrollInfo(far);
    distance->NotifyPosition();
    EXPECT_FLOAT_EQ(app.liveCameraDistance, 50.0f);
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_FLOAT_EQ(app.liveCameraDistance, 40.0f) << "Cancel puts the stored distance back";
    ASSERT_TRUE(WaitUntilGone(MenuCode("GOPT")));

    ASSERT_TRUE(GameUI::ShowGameOptions(true));
    Click(Child("GOPT", "DEFT"));
    Click(Child("MESG", "BTOK"));
    EXPECT_EQ(static_cast<Vask::ScrollBar*>(Child("GOPT", "CAMD"))->position, 75);
    EXPECT_STREQ(Child("GOPT", "FORC")->GetCaption(), "OFF");
    ASSERT_TRUE(WaitUntilGone(MenuCode("MESG")));
    Click(Child("GOPT", "BTOK"));
    EXPECT_FLOAT_EQ(app.gameplay.cameraDistance, 45.0f);
    EXPECT_EQ(app.gameplay.crosshair, 0);
    EXPECT_FALSE(app.gameplay.forceThrow);
    EXPECT_EQ(app.settingsSaved, 1);
}

// The render window shows each slider's level, previews what moves or
// flips, puts the stored values back on Cancel and stores them on OK.
TEST_F(MainMenuTest, TheRenderWindowPreviewsAndStores)
{
    OpenMenuWithProfile();
    ASSERT_TRUE(GameUI::ShowRenderConfig(true));
    EXPECT_STREQ(Child("RNDC", "ANS2")->GetCaption(), "HIGH") << "shadows at 3";
    EXPECT_STREQ(Child("RNDC", "ANS1")->GetCaption(), "HIGH") << "view distance at 2";
    EXPECT_STREQ(Child("RNDC", "SOFS")->GetCaption(), "ON");
    Vask::ScrollInfo left;
    left.mask = Vask::SCROLLINFO_POS;
    left.position = 0;
    for (const char* code : {"SHDQ", "VIWD"}) {
        auto* bar = static_cast<Vask::ScrollBar*>(Child("RNDC", code));
        ASSERT_NE(bar, nullptr) << code;
        bar->SetScrollInfo(left);
        bar->NotifyPosition();
    }
    EXPECT_STREQ(Child("RNDC", "ANS2")->GetCaption(), "NONE");
    EXPECT_STREQ(Child("RNDC", "ANS1")->GetCaption(), "LOW");
    EXPECT_EQ(app.rendering.shadowQuality, 0) << "previewed";
    Click(Child("RNDC", "SOFS"));
    EXPECT_FALSE(app.rendering.softShadows);
    EXPECT_STREQ(Child("RNDC", "SOFS")->GetCaption(), "OFF");
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_EQ(app.rendering.shadowQuality, 3) << "Cancel draws with the stored values again";
    EXPECT_TRUE(app.rendering.softShadows);
    ASSERT_TRUE(WaitUntilGone(MenuCode("RNDC")));

    ASSERT_TRUE(GameUI::ShowRenderConfig(true));
    auto* grass = static_cast<Vask::ScrollBar*>(Child("RNDC", "GRDS"));
    grass->SetScrollInfo(left);
    grass->NotifyPosition();
    Click(Child("RNDC", "POST"));
    Click(Child("RNDC", "BTOK"));
    EXPECT_EQ(app.render.grassDistance, 0);
    EXPECT_FALSE(app.render.postEffects);
    EXPECT_EQ(app.render.shadowQuality, 3);
    EXPECT_EQ(app.settingsSaved, 1);
}

// The video window lists the adapter's modes of 32 bits among the offered
// sizes once each, previews gamma and brightness and takes them back on
// Cancel, and locks what cannot change in a running game.
TEST_F(MainMenuTest, TheVideoWindowListsModesPreviewsAndLocks)
{
    OpenMenuWithProfile();
    app.adapterModes = {{640, 480, 32},  {800, 600, 16},   {800, 600, 32},  {1024, 768, 32},
                        {1024, 768, 32}, {1152, 864, 32},  {1920, 1080, 32}};
    auto bar = [&](const char* code) { return static_cast<Vask::ScrollBar*>(Child("VIDC", code)); };
    auto moveTo = [&](const char* code, int32_t position) {
        Vask::ScrollInfo info;
        info.mask = Vask::SCROLLINFO_POS;
        info.position = position;
        bar(code)->SetScrollInfo(info);
        bar(code)->NotifyPosition();
    };

    ASSERT_TRUE(GameUI::ShowVideoConfig(true, false));
    ASSERT_NE(bar("RESL"), nullptr);
    EXPECT_EQ(bar("RESL")->maximum, 2) << "800x600, 1024x768 and 1920x1080";
    EXPECT_EQ(bar("RESL")->position, 1);
    EXPECT_STREQ(Child("VIDC", "ANS5")->GetCaption(), "1024x768");
    EXPECT_EQ(bar("ALAS")->maximum, 2) << "no six samples on this device";
    EXPECT_STREQ(Child("VIDC", "ANS3")->GetCaption(), "2x");
    EXPECT_STREQ(Child("VIDC", "ANS4")->GetCaption(), "HIGH");
    EXPECT_STREQ(Child("VIDC", "ANS6")->GetCaption(), "TRILINEAR");
    EXPECT_STREQ(Child("VIDC", "ANS1")->GetCaption(), "1.00");
    EXPECT_STREQ(Child("VIDC", "ANS2")->GetCaption(), "1.00") << "brightness -0.15 shows as 1.00";
    moveTo("GAMA", 96);
    EXPECT_FLOAT_EQ(app.shownDisplay.gamma, 2.0f) << "previewed at once";
    EXPECT_STREQ(Child("VIDC", "ANS1")->GetCaption(), "2.00");
    PressKey(Vask::MENU_KEY_ESCAPE);
    EXPECT_FLOAT_EQ(app.shownDisplay.gamma, 1.0f) << "Cancel shows the stored gamma again";
    EXPECT_EQ(app.settingsSaved, 0);
    ASSERT_TRUE(WaitUntilGone(MenuCode("VIDC")));

    // A size the adapter lacks (a window's): the slider shows it among the
    // others, as the one the game has now.
    app.display.width = 640;
    app.display.height = 480;
    app.display.sixSamples = true;
    ASSERT_TRUE(GameUI::ShowVideoConfig(true, true));
    EXPECT_EQ(bar("RESL")->maximum, 3);
    EXPECT_EQ(bar("RESL")->position, 0);
    EXPECT_STREQ(Child("VIDC", "ANS5")->GetCaption(), "640x480");
    EXPECT_EQ(bar("ALAS")->maximum, 3);
    for (const char* code : {"RESL", "ALAS", "TQLE", "VSYN", "TBUF"})
        EXPECT_TRUE(Child("VIDC", code)->IsDisabled()) << code << " locked in a running game";
    for (const char* code : {"GAMA", "CTRS", "TEXF"})
        EXPECT_FALSE(Child("VIDC", code)->IsDisabled()) << code;
    moveTo("TEXF", 2);
    Click(Child("VIDC", "BTOK"));
    EXPECT_EQ(app.displayValues.textureFilter, 2);
    EXPECT_EQ(app.settingsSaved, 1);
    EXPECT_TRUE(app.modeRequests.empty()) << "the resolution is locked";
}

// OK: a new texture quality reloads the level and writes the video
// settings, unless a new mode is asked for as well, which writes them itself.
TEST_F(MainMenuTest, TheVideoWindowAsksForTheModeOrWritesTheSettings)
{
    struct Case {
        int32_t quality;     // TQLE on OK
        int32_t resolution;  // RESL on OK
        bool vsync;          // after clicking VSYN or not
        const char* request;
        int reloads;
        int writes;
    };
    const Case cases[] = {
        {2, 1, true, "", 0, 0},
        {0, 1, true, "", 1, 1},
        {0, 0, true, "800x600/2/vsync", 1, 0},
        {2, 1, false, "1024x768/2", 0, 0},
    };
    OpenMenuWithProfile();
    app.adapterModes = {{800, 600, 32}, {1024, 768, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " resolution " << c.resolution);
        app.display = {1024, 768, 2, false, 2, true, false};
        app.modeRequests.clear();
        app.levelReloads = app.videoSettingsSaved = 0;
        ASSERT_TRUE(GameUI::ShowVideoConfig(true, false));
        for (auto [code, position] : {std::pair<const char*, int32_t>{"TQLE", c.quality}, {"RESL", c.resolution}}) {
            auto* slider = static_cast<Vask::ScrollBar*>(Child("VIDC", code));
            Vask::ScrollInfo info;
            info.mask = Vask::SCROLLINFO_POS;
            info.position = position;
            slider->SetScrollInfo(info);
            slider->NotifyPosition();
        }
        if (!c.vsync)
            Click(Child("VIDC", "VSYN"));
        Click(Child("VIDC", "BTOK"));
        EXPECT_EQ(app.modeRequests.empty() ? std::string() : app.modeRequests[0], c.request);
        EXPECT_EQ(app.levelReloads, c.reloads);
        EXPECT_EQ(app.videoSettingsSaved, c.writes);
        ASSERT_TRUE(WaitUntilGone(MenuCode("VIDC")));
    }
}

}  // namespace
