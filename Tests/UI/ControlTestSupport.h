#pragma once
// The controls' fixture: the UI server over the headless device with the
// build's font, sprite set, strings and the window of every control class,
// a handler that records every event, a sound set that records every sound,
// and helpers that inject input.
#include "UITestSupport.h"

#include "Platform/Os/Timer.h"
#include "UI/Controls.h"

#include <vector>

namespace UITest {

struct EventRecord {
    int32_t id;
    int32_t code;
    intptr_t a;
    intptr_t b;
};

struct EventRecorder : Vask::WindowHandler {
    bool OnEvent(const Vask::WindowEvent& e) override
    {
        events.push_back({e.id, e.code, e.a, e.b});
        return true;
    }
    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> codes;
        for (const EventRecord& e : events)
            codes.push_back(e.code);
        return codes;
    }
    std::vector<EventRecord> events;
};

class ControlTest : public UIServerTest {
protected:
    void SetUp() override
    {
        UIServerTest::SetUp();
        ASSERT_TRUE(LoadFont());
        ASSERT_TRUE(ui->LoadSpriteSet(1, DataFile("UI/Sprites.vaskvs").c_str()));
        ui->LoadLocalStrings(DataFile("UI/Strings.vaskvs").c_str());
        ASSERT_TRUE(ui->LoadWindowTemplate("controls", DataFile("UI/ControlsWindow.vaskvs").c_str()));
        Vask::Os::SetTestClock(1000000000000LL);
        sounds.play = [](int32_t id, void* user) { static_cast<std::vector<int32_t>*>(user)->push_back(id); };
        sounds.user = &played;
        for (int i = 0; i < 16; ++i)
            sounds.sounds[i] = 100 + i;
    }
    void TearDown() override
    {
        // The controls hold sprites of the server's sets: they go first.
        parent.DeleteChildren();
        ui->DestroyAllWindows();
        Vask::Os::ClearTestClock();
        UIServerTest::TearDown();
    }

    // A control of class T, a child of a plain parent placed at the origin,
    // with the recorder and the sound set.
    template <class T>
    T* Make(int32_t x, int32_t y, int w, int h, Vask::Window* owner = nullptr)
    {
        auto owned = std::make_unique<T>();
        T* control = owned.get();
        control->SetPosition(x, y);
        control->SetSize(w, h);
        control->SetUniqueId(1);
        (owner ? owner : &parent)->AddChild(std::move(owned));
        control->SetHandler(&recorder);
        control->SetUISounds(&sounds, false);
        return control;
    }

    static Vask::InputEvent At(int32_t x, int32_t y, uint32_t buttons = 0, int16_t key = 0, int16_t character = 0)
    {
        Vask::InputEvent e{};
        e.x = x;
        e.y = y;
        e.buttons = buttons;
        e.key = key;
        e.character = character;
        return e;
    }

    // Feeds one event to a control; the left button is down in the input
    // server while the event says pressed, up after a release.
    void Feed(Vask::Window* control, Vask::InputEvent e)
    {
        if (e.buttons & Vask::INPUT_LEFT_PRESSED)
            input->keys[257] = 1;
        if (e.buttons & Vask::INPUT_LEFT_RELEASED)
            input->keys[257] = 0;
        input->cursorX = e.x;
        input->cursorY = e.y;
        control->ProcessInput(e, ui);
        last = e;
    }

    // The window of every control class, from its template.
    Vask::Window* CreateControlsWindow()
    {
        Vask::Window* window = ui->CreateWindow("controls", 2, 0, &recorder, nullptr);
        if (window) {
            window->StopAnimation();
            window->SetAlpha(255);
        }
        return window;
    }

    Vask::Window parent;
    EventRecorder recorder;
    Vask::UISoundSet sounds;
    std::vector<int32_t> played;
    Vask::InputEvent last{};
};

// The sound ids of the set: focus, unfocus, click.
constexpr int32_t SOUND_FOCUS = 100;
constexpr int32_t SOUND_UNFOCUS = 101;
constexpr int32_t SOUND_CLICK = 102;

}  // namespace UITest
