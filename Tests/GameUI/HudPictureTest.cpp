#include "Game/level/ActorControl.h"
#include "GameUI/Hud.h"
#include "GameUI/HudState.h"
#include "HudInPlay.h"
#include "GameUITestSupport.h"
#include "UI/Sprite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using GameUITest::GameUIFixture;
using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;
namespace GameUI = Vask::GameUI;

class HudPictureTest : public GameUIFixture {
protected:
    void SetUpPlay()
    {
        InitializeProjectInterface();
        GameUITest::SetUpHudInPlay(5.0f, 4.0f);
    }
};

TEST_F(HudPictureTest, TheHudOfALevelInPlay)
{
    SetUpPlay();
    const std::vector<uint32_t> frame = DrawHudFrame(0.01f);
    ASSERT_EQ(frame.size(), static_cast<size_t>(SCREEN_W * SCREEN_H));
    const int panelY = SCREEN_H - 180 - 10;
    // Weapon panel: the scene through its clear top, light grey from its
    // name box down, with the dark "07/21" in its ammunition box.
    EXPECT_EQ(At(frame, 60, panelY + 20) & 0xFFFFFF, 0u);
    const uint32_t panel = At(frame, 206, panelY + 140);
    EXPECT_NEAR(Red(panel), 200, 3);
    int dark = 0;
    for (int y = panelY + 158; y < panelY + 178; ++y)
        for (int x = 26 + 117; x < 26 + 185; ++x)
            dark += Red(At(frame, x, y)) < 90;
    EXPECT_GT(dark, 20) << "the ammunition text";
    // Weapon icon: the pistol's dark slide inside the icon box, in the
    // middle of its picture.
    EXPECT_LT(Red(At(frame, 29 + 29 + 47, panelY + 130 + 5 + 10)), 120);
    // Health: the bar's lower half in dark red, the empty upper part grey.
    const uint32_t health = At(frame, 13, SCREEN_H - 64 + 40);
    EXPECT_NEAR(Red(health), 0x37, 3);
    EXPECT_EQ(Green(health), 0);
    EXPECT_NEAR(Red(At(frame, 13, SCREEN_H - 64 - 10 + 3)), 90, 3);
    // Detection meter: the bar to half its length, then the white frame's
    // background; the icon "icon_rup" (orange) right of the centre, under the
    // large message's band, which halves it.
    const uint32_t meter = At(frame, 250, 40);
    EXPECT_NEAR(Red(meter), 0x37, 3);
    EXPECT_EQ(Blue(meter), 0);
    EXPECT_GT(Red(At(frame, 400, 40)), 190);
    const uint32_t icon = At(frame, 326, 53);
    EXPECT_NEAR(Red(icon), 230 / 2, 8);
    EXPECT_NEAR(Green(icon), 120 / 2, 8);
    EXPECT_GT(BrightPixels(frame, 300, 47, 320, 58, 100), 20) << "the eye";
    // Choice list foot, right of the panel.
    EXPECT_GT(Red(At(frame, 222, 394)), 150);
    // Small messages and the large message: light text on the dark scene.
    EXPECT_GT(BrightPixels(frame, 20, 240, 200, 262, 200), 10);
    EXPECT_GT(BrightPixels(frame, 200, 58, 440, 84, 200), 30);
}

// With nothing in the agent's hands the panel slides 77 pixels down and
// leaves the screen whole: no strip of it stays cut by the bottom edge,
// the scene shows through where it stood.
TEST_F(HudPictureTest, TheSlidDownPanelLeavesTheSceneClear)
{
    SetUpPlay();
    GameUI::GetHud().ShowWeaponPanel(false);
    GameUI::GetHud().SetChoiceList(nullptr, 0);
    const std::vector<uint32_t> frame = DrawHudFrame(0.01f, 0xFF102030);
    const auto panelGrey = [](uint32_t c) {
        return Red(c) > 190 && Red(c) < 210 && Red(c) == Green(c) && Green(c) == Blue(c);
    };
    int grey = 0;
    for (int y = SCREEN_H - 117; y < SCREEN_H; ++y)
        for (int x = 26; x < 26 + 192; ++x)
            grey += panelGrey(At(frame, x, y));
    EXPECT_EQ(grey, 0);
    EXPECT_EQ(At(frame, 120, SCREEN_H - 100) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(At(frame, 120, SCREEN_H - 2) & 0xFFFFFF, 0x102030u);
}

// The HUD at the four screen sizes the game is played at: the weapon panel
// stands whole 10 pixels above the bottom edge, the health tube beside it,
// the detection meter at the top and the choice list over the panel, all on
// the screen; the small messages show inside it; slid down, the panel
// leaves no strip of itself at the bottom edge.
TEST_F(HudPictureTest, TheHudFitsTheScreenAtEverySize)
{
    SetUpPlay();
    Vask::HudState* hud = GameUI::GetHudState();
    for (const GameUITest::ScreenSize& size : GameUITest::PLAYED_SCREEN_SIZES) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const int W = size.width, H = size.height;
        Resize(W, H);
        GameUI::GetHud().ShowWeaponPanel(true);
        std::vector<uint32_t> frame = DrawHudFrame(0.01f);
        ASSERT_EQ(frame.size(), static_cast<size_t>(W * H));
        const auto pixel = [&](int x, int y) { return frame[static_cast<size_t>(y) * W + x]; };
        const Vask::Sprite* panel = hud->GetWeaponPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(hud->GetPanelY() + static_cast<int>(panel->height), H - 10) << "the whole panel";
        EXPECT_NEAR(Red(pixel(26 + 100, H - 10 - 2)), 200, 3) << "its grey foot";
        const Vask::Sprite* health = hud->GetHealthSprite();
        ASSERT_NE(health, nullptr);
        EXPECT_GE(26 - static_cast<int>(health->width) - 4, 0);
        EXPECT_LE(static_cast<int>(0.7f * W) + 4, W) << "the meter";
        // The choice list's head: two lines over the foot, on the screen.
        const int foot = std::min(H - 14, hud->GetPanelY() + 101);
        EXPECT_GE(foot - 14 * 2 - 36, 0);
        // The two small messages above the panel's top.
        const int top = H - 220 - 2 * (H == 600 ? 17 : static_cast<int>(std::ceil(H * 19.0f / 1152.0f)));
        EXPECT_GE(top, 0);
        int bright = 0;
        for (int y = std::max(0, top - 4); y < H - 200; ++y)
            for (int x = 0; x < W / 3; ++x)
                bright += Red(pixel(x, y)) > 200 && Green(pixel(x, y)) > 200 && Blue(pixel(x, y)) > 200;
        EXPECT_GT(bright, 20) << "the small messages";

        GameUI::GetHud().ShowWeaponPanel(false);
        frame = DrawHudFrame(0.01f, 0xFF102030);
        int grey = 0;
        for (int y = H - 117; y < H; ++y)
            for (int x = 26; x < 26 + 192; ++x)
                grey += Red(pixel(x, y)) > 190 && Red(pixel(x, y)) < 210 && Red(pixel(x, y)) == Blue(pixel(x, y));
        EXPECT_EQ(grey, 0) << "the slid-down panel is off the screen";
    }
}

// The player control's entry on the action list: each of its icons is on
// the HUD's sheet; the one selected entry is drawn in its slot on the third
// row (y 350), left of the panel, its icon in the slot's middle; two
// entries before it are drawn above, faint; an empty list draws nothing
// there.
TEST_F(HudPictureTest, TheActionListShowsThePlayersUseInItsSlot)
{
    InitializeProjectInterface();
    for (int32_t use = ACTOR_USE_OPEN_DOOR; use < ACTOR_USE_COUNT; ++use) {
        GameUI::GetHud().ClearActions();
        GameUI::GetHud().AddAction(Vask::ACTOR_USE_ICONS[use], use);
        EXPECT_EQ(GameUI::GetHud().GetActionCount(), 1) << Vask::ACTOR_USE_ICONS[use];
    }
    const auto litPixels = [](const std::vector<uint32_t>& frame, int y0) {
        int lit = 0;
        for (int y = y0; y < y0 + 40; ++y)
            for (int x = 10; x < 74; ++x)
                lit += (At(frame, x, y) & 0xFFFFFF) != 0x102030u;
        return lit;
    };
    GameUI::GetHud().ClearActions();
    std::vector<uint32_t> frame = DrawHudFrame(0.0f, 0xFF102030);
    EXPECT_EQ(litPixels(frame, 260) + litPixels(frame, 305) + litPixels(frame, 350), 0);

    GameUI::GetHud().AddAction(Vask::ACTOR_USE_ICONS[Vask::ACTOR_USE_KEYHOLE], Vask::ACTOR_USE_KEYHOLE);
    GameUI::GetHud().SetSelectedAction(0);
    frame = DrawHudFrame(0.0f, 0xFF102030);
    EXPECT_EQ(litPixels(frame, 260) + litPixels(frame, 305), 0);
    EXPECT_GT(litPixels(frame, 350), 64 * 40 * 9 / 10) << "the slot";
    // The slot's white edge, and the key hole's light plate and dark hole
    // in its middle (the icon 32 x 32 centred in the 67 x 40 box).
    EXPECT_GT(Red(At(frame, 10, 360)), 240);
    EXPECT_GT(Red(At(frame, 10 + 17 + 10, 350 + 4 + 28)), 200);
    EXPECT_LT(Red(At(frame, 10 + 17 + 15, 350 + 4 + 11)), 60);

    GameUI::GetHud().ClearActions();
    GameUI::GetHud().AddAction(Vask::ACTOR_USE_ICONS[Vask::ACTOR_USE_OPEN_DOOR], Vask::ACTOR_USE_OPEN_DOOR);
    GameUI::GetHud().AddAction(Vask::ACTOR_USE_ICONS[Vask::ACTOR_USE_PICK_UP], Vask::ACTOR_USE_PICK_UP);
    GameUI::GetHud().AddAction(Vask::ACTOR_USE_ICONS[Vask::ACTOR_USE_KEYHOLE], Vask::ACTOR_USE_KEYHOLE);
    GameUI::GetHud().SetSelectedAction(2);
    frame = DrawHudFrame(0.0f, 0xFF102030);
    EXPECT_EQ(litPixels(frame, 350), 0);
    EXPECT_GT(litPixels(frame, 305), 64 * 40 * 9 / 10) << "the selected entry on the second row";
    EXPECT_GT(litPixels(frame, 260), 0) << "the one before it";
    EXPECT_LT(Red(At(frame, 10 + 32, 260 + 3)), 200) << "faint";
}

TEST_F(HudPictureTest, NoHudWithRHudOff)
{
    SetUpPlay();
    Vask::SetConVarBool("r_hud", false);
    const std::vector<uint32_t> frame = DrawHudFrame(1.0f, 0xFF102030);
    for (uint32_t pixel : frame)
        ASSERT_EQ(pixel & 0xFFFFFF, 0x102030u);
    // Nothing ran: the messages did not age.
    EXPECT_FLOAT_EQ(GameUI::GetSmallMessages()->At(0).timeLeft, 5.0f);
}

// A fade covers the whole HUD; the noise multiplies the frame darker but not
// to black.
TEST_F(HudPictureTest, FadeAndNoiseOverTheHud)
{
    SetUpPlay();
    // The mean red of a patch of the weapon panel.
    auto panelRed = [](const std::vector<uint32_t>& frame) {
        int sum = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 40; ++x)
                sum += Red(At(frame, 160 + x, SCREEN_H - 194 + 140 + y));
        return sum / 400;
    };
    const int plain = panelRed(DrawHudFrame(0.0f));

    GameUI::GetHud().SetScreenEffect(0, true);
    const int noisy = panelRed(DrawHudFrame(0.0f));
    EXPECT_LT(noisy, plain - 10);
    EXPECT_GT(noisy, plain / 2);
    GameUI::ClearScreenEffects();

    GameUI::GetHud().SetFadeColour(255, 0, 0);
    GameUI::GetHud().StartFadeOut(true, 1.0f, 0.0f);
    const std::vector<uint32_t> covered = DrawHudFrame(2.0f);
    for (int x : {5, 60, 320, 600})
        for (int y : {5, 240, 470}) {
            const uint32_t c = At(covered, x, y);
            EXPECT_EQ(Red(c), 255);
            EXPECT_EQ(Green(c), 0);
        }
}

// The equipment skin: a flat background at 64/255 and borders at 133/255 of
// the colour's alpha; 1 pixel thick at 640 x 480.
TEST_F(HudPictureTest, EquipSkinRectangle)
{
    InitializeProjectInterface();
    Vask::WindowSkin* skin = ui->FindSkin("equip");
    ASSERT_NE(skin, nullptr);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    dev->BeginScene();
    ui->BeginDraw();
    skin->DrawRect(ui, 100, 100, 50, 40, 0xFF000000, 0);
    ui->EndDraw();
    dev->EndScene();
    const std::vector<uint32_t> frame = ReadScreen();
    auto blend = [](int over, int a, int under) { return (over * a + under * (255 - a)) / 255; };
    const int background = blend(0x37, 64, 255);
    const int border = blend(0x5A, 133, background);
    EXPECT_NEAR(Red(At(frame, 120, 120)), background, 2);
    EXPECT_NEAR(Red(At(frame, 120, 100)), border, 3);
    EXPECT_NEAR(Red(At(frame, 120, 101)), background, 2);
    EXPECT_NEAR(Red(At(frame, 100, 120)), border, 3);
    EXPECT_NEAR(Red(At(frame, 101, 120)), background, 2);
}

// In a vehicle the HUD shows its speedometer in the screen's lower left
// corner, its dial 0.6 of an 800-pixel screen's 200 pixels wide, drawn from
// the interface's sprite file.
TEST_F(HudPictureTest, TheSpeedometerStandsInTheLowerLeftCornerWhileDriving)
{
    struct Runabout : Vask::HudVehicle {
        float GetSpeedKmh() override { return 40.0f; }
        bool IsEngineRunning() override { return true; }
        float GetOdometer() override { return 12.5f; }
        float GetGauge() override { return 0.5f; }
    } runabout;
    InitializeProjectInterface();
    const std::vector<uint32_t> walking = DrawHudFrame(0.01f);
    GameUI::GetHud().SetSpeedometer(&runabout);
    const std::vector<uint32_t> driving = DrawHudFrame(0.01f);
    GameUI::GetHud().SetSpeedometer(nullptr);
    ASSERT_EQ(driving.size(), walking.size());
    const int side = 200 * SCREEN_W * 6 / 8000;
    int shown = 0;
    int elsewhere = 0;
    for (int y = 0; y < SCREEN_H; ++y)
        for (int x = 0; x < SCREEN_W; ++x) {
            const bool changed = At(driving, x, y) != At(walking, x, y);
            if (x >= 40 && x < 40 + side && y >= SCREEN_H - 10 - side && y < SCREEN_H - 10)
                shown += changed;
            else if (x >= SCREEN_W / 2 || y < SCREEN_H / 2)
                elsewhere += changed;
        }
    EXPECT_GT(shown, side * side / 3) << "no speedometer in the corner";
    EXPECT_EQ(elsewhere, 0) << "the speedometer changed the screen outside its corner";
}

}  // namespace
