/*
 * Drives the interface state behind the HUD through its public calls and checks what can be seen
 * from outside: UI mode, screen fades, the overlay and the background picture. The fixture
 * supplies the application, input and UI objects that the calls act on. Fades are stepped either
 * directly with AdvanceFade or by whole HUD frames, and the frames also notify the listener and
 * carry out overlay changes. Recording classes stand in for the listener and the overlays, so that
 * the tests can count calls and deletions.
 */
#include "Core/EventListener.h"
#include "GameUI/Hud.h"
#include "GameUITestSupport.h"
#include "UI/Sprite.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using GameUITest::GameUIFixture;
namespace GameUI = Vask::GameUI;

using UiModeTest = GameUIFixture;

// UI mode is a two-state switch: the first entry saves the "actorcontrol"
// flag and the first exit gives it back, whatever came between.
TEST_F(UiModeTest, TransitionsOfTheUiMode)
{
    InitializeProjectInterface();
    // One SetUiMode call, given by its first two fields, and the state expected right after it.
    struct Step {
        bool enter;
        bool tag;
        bool uiMode;
        bool taggedAfter;
        bool actorControl;
        int32_t cursor;
    };
    struct Case {
        const char* name;
        bool controlBefore;
        std::vector<Step> steps;
    };
    // In the second case the repeated entry passes tag false, yet the tag stays true. It also
    // finds the control already disabled: saving the flag again there would store false, and the
    // single exit could not bring back true.
    const Case cases[] = {
        {"enter and leave", true, {{true, true, true, true, false, 0}, {false, false, false, false, true, -1}}},
        {"entered twice, left once",
         true,
         {{true, true, true, true, false, 0}, {true, false, true, true, false, 0}, {false, false, false, false, true, -1}}},
        {"leave in game mode", true, {{false, false, false, false, true, -1}}},
        {"a disabled control stays disabled", false, {{true, false, true, false, false, 0}, {false, false, false, false, false, -1}}},
    };
    for (const Case& c : cases) {
        // This is the value the first entry saves, so it has to be set before the steps run.
        actorControl->enabled = c.controlBefore;
        ui->SetCursor(-1);
        for (const Step& step : c.steps) {
            GameUI::SetUiMode(step.enter, step.tag);
            EXPECT_EQ(GameUI::IsUiMode(), step.uiMode) << c.name;
            EXPECT_EQ(GameUI::GetUiModeTag(), step.taggedAfter) << c.name;
            EXPECT_EQ(actorControl->enabled, step.actorControl) << c.name;
            EXPECT_EQ(ui->GetCursor(), step.cursor) << c.name;
        }
    }
    // Entering puts the pointer at the screen's centre and closes the console;
    // leaving game mode that is already on leaves the console alone.
    app.consoleOpen = true;
    // The mode is already off here, so this call must change nothing; a real exit is not what is
    // being tested.
    GameUI::SetUiMode(false, false);
    EXPECT_TRUE(app.consoleOpen);
    GameUI::SetUiMode(true, true);
    EXPECT_FALSE(app.consoleOpen);
    EXPECT_EQ(input->cursorX, GameUITest::SCREEN_W / 2);
    EXPECT_EQ(input->cursorY, GameUITest::SCREEN_H / 2);
    GameUI::SetUiMode(false, false);
}

// Keeps the events in order of arrival, so a test can check both how many came and what each one
// carried.
class RecordingListener : public Vask::EventListener {
public:
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override { events.push_back({key, a, b}); }
    struct Event {
        uint32_t key;
        intptr_t a;
        intptr_t b;
    };
    std::vector<Event> events;
};

// The fade clock: a fade-out waits for its delay, covers in its time and
// then ends unless held; a fade of no length ends at once.
TEST_F(UiModeTest, FadesRunOnTheFrameTime)
{
    struct Case {
        const char* name;
        bool out;
        bool hold;
        float seconds;
        float delay;
        std::vector<float> steps;
        std::vector<uint32_t> alphas;
        bool activeAfter;
    };
    // Alpha is 255 times the covered share, with the fraction cut off. The first fade-out spends
    // 0.25 + 0.25 on its delay, then 0.5 of 1 second gives 127.5, so 127. The fade-in runs the
    // other way: after 0.5 of 2 seconds 75% is still covered, 191.25, so 191. Steps past the end
    // stay at 255 or 0.
    const Case cases[] = {
        {"fade-out after its delay", true, false, 1.0f, 0.5f, {0.25f, 0.25f, 0.5f, 0.5f, 0.1f}, {0, 0, 127, 255, 255}, false},
        {"held fade-out", true, true, 1.0f, 0.0f, {0.5f, 0.6f, 5.0f}, {127, 255, 255}, true},
        {"fade-in", false, false, 2.0f, 0.0f, {0.5f, 1.0f, 1.0f}, {191, 63, 0}, false},
        {"fade-in of no length", false, false, 0.0f, 0.0f, {0.1f}, {0}, false},
        {"fade-out of no length", true, false, 0.0f, 0.0f, {0.1f}, {255}, false},
    };
    for (const Case& c : cases) {
        if (c.out)
            GameUI::GetHud().StartFadeOut(c.hold, c.seconds, c.delay);
        else
            GameUI::GetHud().StartFadeIn(c.seconds);
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(GameUI::AdvanceFade(c.steps[i]).alpha, c.alphas[i]) << c.name << " step " << i;
        EXPECT_EQ(GameUI::IsFadeActive(), c.activeAfter) << c.name;
        // The held case ends with its fade still active, so the clock is cleared before the next
        // case starts.
        GameUI::ResetFade();
    }
}

// The HUD frame tells the listener set after the start once; one set before
// the start is forgotten by it.
TEST_F(UiModeTest, TheFadeListenerIsToldOnceAtTheEnd)
{
    InitializeProjectInterface();
    RecordingListener before, after;
    GameUI::GetHud().SetFadeListener(&before);
    GameUI::GetHud().StartFadeIn(0.5f);
    // The listener has to be set after StartFadeIn, since the start drops the one set earlier.
    GameUI::GetHud().SetFadeListener(&after);
    // The fade lasts 0.5 seconds: 0.3 is short of it, 0.6 passes it and sends the event, and the
    // third frame shows that it is not sent again.
    DrawHudFrame(0.3f);
    EXPECT_TRUE(after.events.empty());
    DrawHudFrame(0.3f);
    DrawHudFrame(0.3f);
    ASSERT_EQ(after.events.size(), 1u);
    EXPECT_EQ(after.events[0].key, Vask::FADE_END_EVENT);
    // The first event argument tells the direction: 1 for a fade-in, 0 for the fade-out further
    // down.
    EXPECT_EQ(after.events[0].a, 1);
    EXPECT_TRUE(before.events.empty());

    GameUI::GetHud().StartFadeOut(false, 0.0f, 0.0f);
    // The new start has dropped the listener again, so it is set once more; the fade has no length
    // and ends in the next frame.
    GameUI::GetHud().SetFadeListener(&after);
    DrawHudFrame(0.1f);
    ASSERT_EQ(after.events.size(), 2u);
    EXPECT_EQ(after.events[1].a, 0);
}

// The counters are static because the overlays are made by the registered makers and deleted by
// the HUD, and the counts must still be readable after an instance is gone.
class TestOverlay : public Vask::GameOverlay {
public:
    explicit TestOverlay(int32_t kind) : m_kind(kind) {}
    ~TestOverlay() override { ++s_deleted; }
    int32_t GetKind() override { return m_kind; }
    bool Open(const char* argument) override
    {
        ++s_opened;
        s_argument = argument ? argument : "";
        // The argument "refuse" makes opening fail, which lets a test take the path where a new
        // overlay turns itself down.
        return s_argument != "refuse";
    }
    void Draw(float) override
    {
        ++s_drawn;
        // Asks for another overlay from inside this one's own Draw. Deleting this object at that
        // moment would destroy it while its method is still running.
        if (s_switchTo)
            GameUI::GetHud().SetOverlay(s_switchTo, nullptr);
    }

    static inline int s_opened = 0;
    static inline int s_deleted = 0;
    static inline int s_drawn = 0;
    static inline int32_t s_switchTo = 0;
    static inline std::string s_argument;

private:
    int32_t m_kind;
};

TEST_F(UiModeTest, OneOverlayAtATimeChangedAfterItsOwnDraw)
{
    InitializeProjectInterface();
    GameUI::RegisterOverlay(1, [] { return static_cast<Vask::GameOverlay*>(new TestOverlay(1)); });
    GameUI::RegisterOverlay(2, [] { return static_cast<Vask::GameOverlay*>(new TestOverlay(2)); });
    // Static counters keep their values between tests in one process, so they start from zero
    // here.
    TestOverlay::s_opened = TestOverlay::s_deleted = TestOverlay::s_drawn = 0;
    TestOverlay::s_switchTo = 0;

    GameUI::GetHud().SetOverlay(1, "from_credits");
    Vask::GameOverlay* menu = GameUI::GetOverlay();
    EXPECT_EQ(TestOverlay::s_argument, "from_credits");
    // Asking for the kind that is already open keeps the same instance and does not call Open a
    // second time.
    GameUI::GetHud().SetOverlay(1, nullptr);
    EXPECT_EQ(GameUI::GetOverlay(), menu);
    EXPECT_EQ(TestOverlay::s_opened, 1);

    // While it draws, the request waits; the frame applies it after the draw.
    TestOverlay::s_switchTo = 2;
    DrawHudFrame(0.1f);
    TestOverlay::s_switchTo = 0;
    EXPECT_EQ(GameUI::GetOverlayKind(), 2);
    // One deletion after a single frame shows that overlay 1 was removed in the frame that drew
    // it, not in a later one.
    EXPECT_EQ(TestOverlay::s_deleted, 1);

    // Overlay 2 is closed although its successor refuses to open, so no overlay is left.
    GameUI::GetHud().SetOverlay(1, "refuse");
    EXPECT_EQ(GameUI::GetOverlay(), nullptr);
    // A kind without a maker opens nothing.
    GameUI::RegisterOverlay(3, nullptr);
    GameUI::GetHud().SetOverlay(3, nullptr);
    EXPECT_EQ(GameUI::GetOverlayKind(), 0);
    // Takes out the test's makers, so that kinds 1 and 2 no longer produce test overlays, before
    // the credits overlay is registered.
    GameUI::RegisterOverlay(1, nullptr);
    GameUI::RegisterOverlay(2, nullptr);
    GameUI::RegisterCreditsOverlay();
}

// Background pictures come from the interface folder by a plain name.
TEST_F(UiModeTest, BackgroundPictures)
{
    InitializeProjectInterface();
    ASSERT_TRUE(GameUI::GetHud().SetBackgroundPicture("Cursor"));
    Vask::Sprite* picture = GameUI::GetBackgroundPicture();
    ASSERT_NE(picture, nullptr);
    // An empty name, or one that carries a path, is refused up front and the current picture
    // stays.
    EXPECT_FALSE(GameUI::GetHud().SetBackgroundPicture(""));
    EXPECT_EQ(GameUI::GetBackgroundPicture(), picture);
    EXPECT_FALSE(GameUI::GetHud().SetBackgroundPicture("..\\..\\secret"));
    EXPECT_FALSE(GameUI::GetHud().SetBackgroundPicture("/etc/picture"));
    EXPECT_EQ(GameUI::GetBackgroundPicture(), picture);
    // A plain name passes the name check but finds no picture. The call fails as well, yet by then
    // the old picture is gone, unlike with the refused names above.
    EXPECT_FALSE(GameUI::GetHud().SetBackgroundPicture("no_such_picture"));
    EXPECT_EQ(GameUI::GetBackgroundPicture(), nullptr);
    EXPECT_TRUE(GameUI::GetHud().SetBackgroundPicture("Cursor"));
    // Null is the way to clear the picture and counts as success, whereas an empty string is an
    // error.
    EXPECT_TRUE(GameUI::GetHud().SetBackgroundPicture(nullptr));
    EXPECT_EQ(GameUI::GetBackgroundPicture(), nullptr);
}

}  // namespace
