#pragma once
// The dynamite timer: the modal window "timerdyn" in which the player types
// a charge's countdown as M M : S S, and the listener part that armed
// charges report their end to.
#include "Core/EventListener.h"
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

class DynamiteTimerWindow : public WindowHandler, public EventListener {
public:
    bool WantsRawInput() override { return true; }
    bool PreInput(Window* window, const InputEvent& event) override;
    bool OnEvent(const WindowEvent& event) override;
    void DrawText(Server* server, Window* control) override;
    void OnEvent(uint32_t key, intptr_t a, intptr_t b) override;

    void OnCreated(Window* window);
    void Accept();
    void Cancel();

    Window* window = nullptr;
    EventListener* listener = nullptr;
    int32_t cursor = 0;
    int32_t digits[4] = {};
    float lastToggle = 0.0f;
    bool cursorShown = false;
};

DynamiteTimerWindow& GetDynamiteTimerWindow();

}  // namespace Vask
