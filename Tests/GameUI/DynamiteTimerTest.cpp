/*
 * Exercises the window in which a dynamite countdown is typed, and the column of armed charges the
 * HUD draws. ResultListener records the seconds the window reports, while TestCharge gives the HUD
 * a level time, countdown and arm time chosen by the test. The first test opens the window through
 * the HUD and feeds keys straight to PreInput; the second registers charges, draws one HUD frame
 * and reads single pixels from it. Window and HUD are reached through global getters, so each test
 * ends with the window closed or the charge list emptied.
 */
#include "Core/EventListener.h"
#include "Core/FourCC.h"
#include "GameUI/DynamiteTimer.h"
#include "GameUI/Hud.h"
#include "GameUITestSupport.h"
#include "UI/Sprite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GameUITest::GameUIFixture;
using GameUITest::SCREEN_H;
using GameUITest::SCREEN_W;
namespace GameUI = Vask::GameUI;

class ResultListener : public Vask::EventListener {
public:
    void OnEvent(uint32_t key, intptr_t a, intptr_t) override
    {
        // Other events are dropped. An empty list therefore means that no time was sent, which is
        // not the same as a time of zero.
        if (key == Vask::DYNAMITE_TIMER_EVENT)
            seconds.push_back(static_cast<int>(a));
    }
    std::vector<int> seconds;
};

class TestCharge : public Vask::DynamiteCharge {
public:
    TestCharge(float countdown, float armTime) : m_countdown(countdown), m_armTime(armTime) {}
    float GetLevelTime() override { return s_now; }
    float GetCountdown() override { return m_countdown; }
    float GetArmTime() override { return m_armTime; }
    // The parameter hides the member of the same name, hence this->. The tests read the member to
    // see who listens to the charge.
    void SetEventListener(Vask::EventListener* listener) override { this->listener = listener; }

    Vask::EventListener* listener = nullptr;
    // One level time for all charges. It keeps its value between tests, so a test sets it before
    // it adds charges.
    static inline float s_now = 0.0f;

private:
    float m_countdown;
    float m_armTime;
};

using DynamiteTimerTest = GameUIFixture;

// Digits are passed as a character with key 0, editing keys as a key code with no character.
Vask::InputEvent Key(int16_t key, int16_t character = 0)
{
    Vask::InputEvent event{};
    event.key = key;
    event.character = character;
    return event;
}

// The window opens on 00:30; the typed digits give the seconds told to the
// listener, and the window closes.
TEST_F(DynamiteTimerTest, TheTimerCountsDownFromWhatIsTyped)
{
    InitializeProjectInterface();
    Vask::DynamiteTimerWindow& timer = Vask::GetDynamiteTimerWindow();
    struct Case {
        const char* name;
        std::vector<Vask::InputEvent> keys;
        std::vector<int> told;
    };
    // The window starts at 00:30. Typing 1234 and then 5 gives 12:35, or 755 seconds. 0990 is 9 *
    // 60 + 90 = 630, as seconds above 59 are not cut. After key 207 the 5 lands on the last digit
    // and after 199 the 0 on the first, which leaves 00:35.
    const Case cases[] = {
        {"as opened", {Key(28)}, {30}},
        {"five digits: the last overwrites the fourth",
         {Key(0, '1'), Key(0, '2'), Key(0, '3'), Key(0, '4'), Key(0, '5'), Key(28)},
         {12 * 60 + 35}},
        {"taken as typed", {Key(0, '0'), Key(0, '9'), Key(0, '9'), Key(0, '0'), Key(28)}, {630}},
        {"backspace at the first digit", {Key(14), Key(14), Key(28)}, {30}},
        {"left, home and end", {Key(203), Key(0, '1'), Key(207), Key(0, '5'), Key(199), Key(0, '0'), Key(28)}, {35}},
        {"all zero sends nothing", {Key(207), Key(203), Key(0, '0'), Key(28)}, {}},
        {"escape", {Key(1)}, {}},
    };
    for (const Case& c : cases) {
        ResultListener listener;
        ASSERT_TRUE(GameUI::GetHud().ShowDynamiteTimer(&listener)) << c.name;
        EXPECT_TRUE(GameUI::IsUiMode());
        EXPECT_FALSE(GameUI::GetHud().ShowDynamiteTimer(&listener)) << "opened twice";
        ASSERT_NE(timer.window, nullptr);
        EXPECT_EQ(timer.window->GetX(), (SCREEN_W - timer.window->GetWidth()) >> 1);
        for (const Vask::InputEvent& key : c.keys)
            EXPECT_TRUE(timer.PreInput(timer.window, key)) << c.name;
        EXPECT_EQ(listener.seconds, c.told) << c.name;
        // The listener lives for one pass of the loop, so the window must not keep its address
        // after closing.
        EXPECT_EQ(timer.listener, nullptr) << c.name;
        EXPECT_FALSE(GameUI::IsUiMode()) << c.name;
    }
    // A null listener asks the window to close: false when none is open, true below, where one is.
    EXPECT_FALSE(GameUI::GetHud().ShowDynamiteTimer(nullptr));
    ResultListener listener;
    ASSERT_TRUE(GameUI::GetHud().ShowDynamiteTimer(&listener));
    EXPECT_FALSE(timer.PreInput(timer.window, Key(57))) << "a key the timer does not use";
    EXPECT_STREQ(timer.window->FindChild(static_cast<int32_t>(Vask::MakeFourCC("OKBT")))->GetCaption(), "OK");
    EXPECT_TRUE(GameUI::GetHud().ShowDynamiteTimer(nullptr));
    EXPECT_FALSE(GameUI::IsUiMode());
}

// Up to four charges stand at the right edge, each with a bar while its
// countdown runs; a charge that ends leaves the list.
TEST_F(DynamiteTimerTest, ArmedChargesAtTheRightEdge)
{
    InitializeProjectInterface();
    GameUI::SetMiniMapMode(false);
    TestCharge::s_now = 10.0f;
    // Countdown and arm time, seen at level time 10. Charge 0 has run (10 - 5) / 20 = 0.25 of its
    // time; charge 1 arms only at 15; charge 2 has no countdown; charge 3 ended at 2 + 4 = 6.
    // Charge 4 equals charge 0 but is one too many to get an icon.
    TestCharge charges[5] = {{20.0f, 5.0f}, {20.0f, 15.0f}, {0.0f, 5.0f}, {4.0f, 2.0f}, {20.0f, 5.0f}};
    for (TestCharge& charge : charges)
        GameUI::GetHud().AddDynamiteCharge(&charge);
    EXPECT_EQ(charges[0].listener, &Vask::GetDynamiteTimerWindow());
    const std::vector<uint32_t> frame = DrawHudFrame(0.0f);
    // The sprite is 64 x 48; icons from the bottom, 58 apart.
    const int x = SCREEN_W - 64;
    auto iconTop = [](int i) { return SCREEN_H - 48 - 10 - 58 * i; };
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(Red(At(frame, x + 10, iconTop(i) + 20)), 100) << "icon " << i;
    EXPECT_LT(Red(At(frame, x + 10, iconTop(4) + 20)), 20) << "a fifth icon";
    // Charge 0 is a quarter through: dark red from x + 3 + 15.25 on; the
    // others show the sprite's light strip there.
    EXPECT_LT(Red(At(frame, x + 40, iconTop(0) + 43)), 100);
    EXPECT_GT(Red(At(frame, x + 40, iconTop(1) + 43)), 200) << "not started";
    EXPECT_GT(Red(At(frame, x + 40, iconTop(2) + 43)), 200) << "no countdown";
    EXPECT_GT(Red(At(frame, x + 40, iconTop(3) + 43)), 200) << "run out";

    // The ending charge is named by its address in the first argument. The count drops from 5 to
    // 4, so the fifth charge was held although it was not drawn.
    charges[1].listener->OnEvent(0xAE000001u, reinterpret_cast<intptr_t>(&charges[1]), 0);
    EXPECT_EQ(GameUI::GetDynamiteChargeCount(), 4);
    EXPECT_EQ(charges[1].listener, nullptr);
    // The list holds pointers to this test's local charges, so it must be empty before they go out
    // of scope.
    GameUI::GetHud().ResetDynamiteTimer();
    EXPECT_EQ(GameUI::GetDynamiteChargeCount(), 0);
}

}  // namespace
