/*
 * Drives the HUD through the calls the game makes on GetHud() and checks the state they leave
 * behind, read from the message ring, the HudState, the choice list, the large message's lines and
 * the screen effects. Each test sets up the project's interface first, since the HUD objects are
 * fetched after it. Time passes only through the seconds handed to a draw, so sliding, blinking
 * and running out are tested by drawing a frame of a chosen length. The state is shared by the
 * steps of a test, which is why cases in a loop clear or overwrite what the case before them left.
 */
#include "Game/entity/HudLink.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "GameUITestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using GameUITest::GameUIFixture;
namespace GameUI = Vask::GameUI;

using HudStateTest = GameUIFixture;

TEST_F(HudStateTest, TheSmallMessageRingKeepsTheLast32AndTheirOrderOfLeaving)
{
    InitializeProjectInterface();
    Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
    // One message more than the ring holds: "0" falls out, index 0 is then the oldest message left
    // and index 31 the newest.
    for (int i = 0; i < 33; ++i)
        GameUI::GetHud().AddSmallMessage(std::to_string(i).c_str(), 0xFFFFFF, 1.0f);
    EXPECT_EQ(ring->count, 32);
    EXPECT_STREQ(ring->At(0).text.c_str(), "1");
    EXPECT_STREQ(ring->At(31).text.c_str(), "32");

    // A new message never leaves before the oldest one.
    struct Case {
        float oldest;
        float seconds;
        float stored;
    };
    // A message of 3.0 seconds behind one of 5.0 is raised to 5.1, just after the oldest; behind
    // one of 2.0 it keeps its 3.0. The message of 9.0 between them shows that only the oldest
    // counts, as the result would otherwise lie above 9.
    for (const Case& c : {Case{5.0f, 3.0f, 5.1f}, Case{2.0f, 3.0f, 3.0f}}) {
        GameUI::ClearSmallMessages();
        GameUI::GetHud().AddSmallMessage("old", 0xFFFFFF, c.oldest);
        GameUI::GetHud().AddSmallMessage("newer", 0xFFFFFF, 9.0f);
        GameUI::GetHud().AddSmallMessage("new", 0xFFFFFF, c.seconds);
        EXPECT_FLOAT_EQ(ring->At(2).timeLeft, c.stored) << c.oldest;
    }
}

TEST_F(HudStateTest, SmallMessageTextsKeysAndColours)
{
    InitializeProjectInterface();
    struct Case {
        const char* text;
        uint32_t colour;
        const char* stored;
        int32_t action;
        uint32_t storedColour;
    };
    // A prefix of seven characters, "#.", four letters and a dot, is cut off even when its code is
    // unknown, which gives action -1. A leading '!' stays in the text and turns white into
    // 0xFF9600, with or without the alpha byte; a colour chosen by the caller, such as green, is
    // kept.
    const Case cases[] = {
        {"#.ACTN.Press %s", 0xFFFFFF, "Press %s", 3, 0xFFFFFF},
        {"#.XXXX.Unknown key", 0xFFFFFF, "Unknown key", -1, 0xFFFFFF},
        // Too short for an action code: kept whole, nothing read past it.
        {"#.AC", 0xFFFFFF, "#.AC", -1, 0xFFFFFF},
        {"!Alarm", 0xFFFFFF, "!Alarm", -1, 0xFF9600},
        {"!Alarm", 0xFFFFFFFF, "!Alarm", -1, 0xFF9600},
        {"!Alarm", 0x00FF00, "!Alarm", -1, 0x00FF00},
        {"plain", 0x123456, "plain", -1, 0x123456},
    };
    Vask::SmallMessageRing* ring = GameUI::GetSmallMessages();
    for (const Case& c : cases) {
        GameUI::ClearSmallMessages();
        GameUI::GetHud().AddSmallMessage(c.text, c.colour, 2.0f);
        EXPECT_STREQ(ring->At(0).text.c_str(), c.stored) << c.text;
        EXPECT_EQ(ring->At(0).actionIndex, c.action) << c.text;
        EXPECT_EQ(ring->At(0).colour, c.storedColour) << c.text;
    }
    // A message naming a key takes one text; any other conversion in it is
    // shown as it stands, never read from missing values.
    GameUI::ClearSmallMessages();
    GameUI::GetHud().AddSmallMessage("#.ACTN.%s then %s %n", 0xFFFFFF, 2.0f);
    // The key's name is put in when the text is drawn, as the stored text still holds its %s, so a
    // frame is needed before the log can show the warning.
    DrawHudFrame(0.1f);
    EXPECT_TRUE(capture->log.Contains("WARNING: Text <%s then %s %n> does not take the values it is given"));
}

TEST_F(HudStateTest, AlertIconsByKind)
{
    InitializeProjectInterface();
    Vask::HudState* hud = GameUI::GetHudState();
    struct Case {
        int32_t kind;
        int32_t icon;
        bool blinks;
    };
    // Kinds 3 and 4 share icon 6 and are the two here that blink. The level is a byte: 0.5 * 255 =
    // 127.5 is cut to 127 for each of them.
    const Case cases[] = {{1, 0, false}, {2, 2, false}, {3, 6, true}, {4, 6, true}, {5, 5, false}, {7, 7, false}};
    for (const Case& c : cases) {
        GameUI::GetHud().SetAlertIcon(c.kind, 0.5f);
        EXPECT_EQ(hud->GetAlertIcon(), c.icon) << c.kind;
        EXPECT_EQ(hud->IsIconBlinking(), c.blinks) << c.kind;
        EXPECT_EQ(hud->GetAlertLevel(), 127) << c.kind;
    }
    // A blinking icon hidden by the blink shows again with a plain kind.
    GameUI::GetHud().SetAlertIcon(3, 1.0f);
    // The risk value is a global that the HUD reads while drawing, so it is raised for this one
    // frame and put back to 0 at once.
    Vask::g_fRiskValue = 0.5f;
    DrawHudFrame(0.25f);
    Vask::g_fRiskValue = 0.0f;
    ASSERT_FALSE(hud->IsIconVisible()) << "the blink hid it";
    // A plain kind has no blink to bring the icon back, so setting it must also make the icon
    // visible; otherwise it would stay hidden.
    GameUI::GetHud().SetAlertIcon(5, 1.0f);
    EXPECT_TRUE(hud->IsIconVisible());
    // Kinds outside the table change nothing.
    GameUI::GetHud().SetAlertIcon(9, 0.0f);
    // The level of 0 passed along with a bad kind is ignored too: the icon stays 5 and the level
    // 255, from the 1.0 set before.
    GameUI::GetHud().SetAlertIcon(-1, 0.0f);
    EXPECT_EQ(hud->GetAlertIcon(), 5);
    EXPECT_EQ(hud->GetAlertLevel(), 255);
}

TEST_F(HudStateTest, PanelActionsAndAmmunition)
{
    InitializeProjectInterface();
    Vask::HudState* hud = GameUI::GetHudState();
    // One slide per change; without window animations the panel jumps.
    GameUI::GetHud().ShowWeaponPanel(true);
    // The call only sets the target. The panel is still at 77, its hidden place, and the frame of
    // 0.1 seconds then moves it by 20 to 57.
    EXPECT_FLOAT_EQ(hud->GetPanelOffsetTarget(), 0.0f);
    EXPECT_FLOAT_EQ(hud->GetPanelOffset(), 77.0f);
    DrawHudFrame(0.1f);
    EXPECT_FLOAT_EQ(hud->GetPanelOffset(), 57.0f);
    // Asking for the state the panel is already sliding to must not start the slide again from 77.
    GameUI::GetHud().ShowWeaponPanel(true);
    EXPECT_FLOAT_EQ(hud->GetPanelOffset(), 57.0f);
    GameUI::EnableWindowAnimation(false);
    GameUI::GetHud().ShowWeaponPanel(false);
    EXPECT_FLOAT_EQ(hud->GetPanelOffset(), 77.0f);
    // The switch is not part of one panel's state, so it is turned on again for whatever follows.
    GameUI::EnableWindowAnimation(true);

    GameUI::GetHud().AddAction("hud_slot", 11);
    GameUI::GetHud().AddAction("no_such_sprite", 12);
    // The action with the unknown sprite takes no slot, so this one lands at index 1. An index
    // outside the list, 2 or -1 here, reads as action 0.
    GameUI::GetHud().AddAction("icon_man", 13);
    EXPECT_EQ(GameUI::GetHud().GetActionCount(), 2);
    EXPECT_EQ(GameUI::GetHud().GetAction(1), 13);
    EXPECT_EQ(GameUI::GetHud().GetAction(2), 0);
    EXPECT_EQ(GameUI::GetHud().GetAction(-1), 0);

    GameUI::GetHud().SetAmmoCounter(7, 30, 21);
    // The first value is padded to two digits and the third stands behind the slash; the 30 in the
    // middle does not appear in the text.
    EXPECT_STREQ(hud->GetAmmoText(), "07/21");
    // Out of the weapon mode the count stands alone, once the values change.
    GameUI::GetHud().SetWeaponMode(false);
    GameUI::GetHud().SetAmmoCounter(7, 30, 21);
    EXPECT_STREQ(hud->GetAmmoText(), "07/21") << "the same values do not lay the text out again";
    GameUI::GetHud().SetAmmoCounter(3, 0, 0);
    EXPECT_STREQ(hud->GetAmmoText(), "3");
    GameUI::GetHud().SetAmmoCounter(-1, -1, -1);
    GameUI::GetHud().SetAmmoKind(-1);
    EXPECT_STREQ(hud->GetAmmoText(), "");

    // A name too wide for its box starts at its left edge.
    GameUI::GetHud().SetWeaponName("A name far wider than the one hundred and fifty four pixels");
    EXPECT_EQ(hud->GetWeaponNameX(), 3);
    GameUI::GetHud().SetHealthBar(0.5f);
    EXPECT_EQ(hud->GetHealthBar(), 28);
}

TEST_F(HudStateTest, ChoiceListScrollsThroughItsWindow)
{
    InitializeProjectInterface();
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i)
        texts.push_back("Item " + std::to_string(i));
    // The pointers are collected only once all texts are in place, because a growing vector moves
    // its strings and would leave earlier pointers dangling.
    std::vector<const char*> items;
    for (const std::string& text : texts)
        items.push_back(text.c_str());
    // The call returns the count of the list it replaces: 0 here, then 20 and 3 further down.
    EXPECT_EQ(GameUI::GetHud().SetChoiceList(items.data(), 20), 0);
    EXPECT_EQ(GameUI::GetHud().GetChoiceCount(), 20);
    // The list keeps its own copies of the texts.
    texts[0] = "Changed";
    EXPECT_STREQ(GameUI::GetChoiceList().GetLine(0), "Item 0");

    Vask::HudChoiceList& list = GameUI::GetChoiceList();
    GameUI::GetHud().SelectChoice(0);
    // The window covers 17 rows, from first up to but not including end. Row -1 lies above the
    // first item and can be selected as well.
    EXPECT_EQ(list.first, -1);
    EXPECT_EQ(list.end, 16);
    for (int i = 0; i < 15; ++i)
        GameUI::GetHud().SelectNextChoice();
    // Item 15 is the last row inside the window, so nothing has scrolled yet; the next step to 16
    // moves both ends by one.
    EXPECT_EQ(GameUI::GetHud().GetSelectedChoice(), 15);
    EXPECT_EQ(list.first, -1);
    GameUI::GetHud().SelectNextChoice();
    EXPECT_EQ(GameUI::GetHud().GetSelectedChoice(), 16);
    EXPECT_EQ(list.first, 0);
    EXPECT_EQ(list.end, 17);
    // Three of these ten steps reach item 19 and the others stay there: the selection stops at the
    // end and does not wrap round. Going back it stops at -1 in the same way.
    for (int i = 0; i < 10; ++i)
        GameUI::GetHud().SelectNextChoice();
    EXPECT_EQ(GameUI::GetHud().GetSelectedChoice(), 19);
    EXPECT_EQ(list.end, 20);
    for (int i = 0; i < 30; ++i)
        GameUI::GetHud().SelectPreviousChoice();
    EXPECT_EQ(GameUI::GetHud().GetSelectedChoice(), -1);
    EXPECT_EQ(list.first, -1);

    // A new count while scrolling keeps the selection where it can.
    GameUI::GetHud().SelectChoice(5);
    EXPECT_EQ(GameUI::GetHud().SetChoiceList(items.data(), 3), 20);
    // Item 5 is gone from a list of three, so the selection falls back to the last one, index 2.
    EXPECT_EQ(GameUI::GetHud().GetSelectedChoice(), 2);
    EXPECT_EQ(GameUI::GetHud().SetChoiceList(nullptr, 0), 3);
    EXPECT_EQ(GameUI::GetHud().GetChoiceCount(), 0);
}

TEST_F(HudStateTest, LargeMessagesWrapAndEnd)
{
    InitializeProjectInterface();
    GameUI::SetScreenSize(GameUITest::SCREEN_W, GameUITest::SCREEN_H);
    GameUI::GetHud().SetLargeMessage(
        "A long message that surely needs more than one line on a screen of six hundred and forty "
        "pixels, with a few more words to be sure",
        0xFF20FF20, 4.0f);
    // The reference stays bound to the HUD's own array, so it shows the lines of each later
    // message too.
    const auto& lines = GameUI::GetLargeMessageLines();
    ASSERT_GT(lines.Count(), 1);
    for (int32_t i = 0; i < lines.Count(); ++i) {
        int32_t size[2];
        ui->MeasureText(3, lines[i].c_str(), size);
        // The lines have to fit the screen's width less 200 pixels, which is 640 - 200 = 440 here.
        EXPECT_LE(size[0], GameUITest::SCREEN_W - 200) << lines[i].c_str();
    }
    GameUI::GetHud().AddLargeMessage("One more", 0xFFFFFF, 2.0f);
    // The added line joins the message on the screen, and its shorter 2.0 seconds do not cut the
    // 4.0 that are left.
    EXPECT_FLOAT_EQ(GameUI::GetLargeMessageTimeLeft(), 4.0f);
    // A word longer than the whole width stands alone on its line.
    GameUI::GetHud().SetLargeMessage("Wordwordwordwordwordwordwordwordwordwordwordwordwordwordwordwordwordword next",
                                     0xFFFFFF, 1.0f);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_STREQ(lines[1].c_str(), "next");
    // A message of no length ends at its first draw.
    GameUI::GetHud().SetLargeMessage("Gone", 0xFFFFFF, 0.0f);
    // Even a draw of 0 seconds ends it, since no time is left when the draw begins.
    GameUI::DrawLargeMessages(ui, 0.0f, 300);
    EXPECT_EQ(lines.Count(), 0);
    // Lines placed by themselves: a short one is an ordinary line.
    GameUI::GetHud().SetLargeMessage("$12", 0xFFFFFF, 1.0f);
    GameUI::DrawLargeMessages(ui, 0.1f, 300);
    EXPECT_EQ(lines.Count(), 1);
}

TEST_F(HudStateTest, ScreenEffectsByKind)
{
    InitializeProjectInterface();
    GameUI::GetHud().SetScreenEffect(0, true);
    GameUI::GetHud().SetScreenEffect(0, true);
    GameUI::GetHud().SetScreenEffect(2, true);
    GameUI::GetHud().SetScreenEffect(1, true);
    GameUI::GetHud().SetScreenEffect(5, true);
    // The same kind can be on twice, so the list is 0, 0, 2, 1; kind 5 is not accepted.
    EXPECT_EQ(GameUI::GetScreenEffectCount(), 4);
    GameUI::GetHud().SetScreenEffect(0, false);
    GameUI::GetHud().SetScreenEffect(7, false);
    // Turning a kind off removes one entry and not all of its kind, and the others keep their
    // order: 0, 2, 1. Turning off kind 7, which is not there, does nothing.
    ASSERT_EQ(GameUI::GetScreenEffectCount(), 3);
    EXPECT_EQ(GameUI::GetScreenEffect(0)->GetKind(), 0);
    EXPECT_EQ(GameUI::GetScreenEffect(1)->GetKind(), 2);
    EXPECT_EQ(GameUI::GetScreenEffect(2)->GetKind(), 1);
    GameUI::GetHud().SetScreenEffect(2, false);
    GameUI::GetHud().SetScreenEffect(0, false);
    ASSERT_EQ(GameUI::GetScreenEffectCount(), 1);
    EXPECT_EQ(GameUI::GetScreenEffect(0)->GetKind(), 1);
    GameUI::ClearScreenEffects();
    EXPECT_EQ(GameUI::GetScreenEffectCount(), 0);
}

}  // namespace
