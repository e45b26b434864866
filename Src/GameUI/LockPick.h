#pragma once
// Lock picking: the modal window "lockpick" ('LPCK') in which the player
// turns the pick round the lock to the mark, pushes it in and so sets one
// pin after the other; the last pin unlocks the door.
#include "UI/Window.h"

#include <cstdint>

namespace Vask {

class BaseCombatActor;
class Door;

constexpr int32_t LOCK_PICK_POSITIONS = 18;
constexpr int32_t LOCK_PICK_MAX_PINS = 5;
// How fast the pick goes in and out, and a pin rises, per second.
constexpr float LOCK_PICK_SPEED = 1.5f;

class LockPickWindow : public WindowHandler {
public:
    bool WantsRawInput() override { return true; }
    bool PreInput(Window* window, const InputEvent& event) override;
    bool OnEvent(const WindowEvent& event) override;

    // The controls of one frame: dt the UI server's frame time; the push
    // control held (the frame's key, wheel and mouse buttons as the input
    // server reports them).
    bool OnInput(const InputEvent& event, float dt, bool pushHeld);
    void Setup(Window* created);
    void SetPick(int32_t position);
    void SetTarget(int32_t position);
    void SetDepth(float x);
    void TurnLeft();
    void TurnRight();
    void AnimatePin(float t);
    void AdvancePin();
    void RestoreCylinder(float scale);
    void LoadSounds();
    void PlaySound(int32_t id);
    // The lock-open step alone.
    void Finish();

    int32_t sounds[5] = {-1, -1, -1, -1, -1};
    Door* door = nullptr;
    Window* window = nullptr;
    BaseCombatActor* actor = nullptr;
    int32_t target = 0;
    int32_t pick = 0;
    int32_t pickBaseX = 0;
    float depth = 0.0f;
    bool pushing = false;
    bool mustRelease = false;
    Window* pins[LOCK_PICK_MAX_PINS] = {};
    float pinAngles[LOCK_PICK_MAX_PINS] = {};
    int32_t pinCount = 0;
    float riseTime = 0.0f;
    bool rising = false;
    int32_t currentPin = 0;
    int32_t cylinderWidth = 0;
    int32_t cylinderHeight = 0;
    int32_t cylinderX = 0;
    int32_t cylinderY = 0;
    float depthMark = 1.0f;
    // A level map was switched to the corner for the window.
    bool miniMapForced = false;
    // Sounds played, by their number 1..5 (for a look at what the player
    // heard).
    int32_t played[6] = {};

private:
    void Turn(int32_t step);
    void RotateImage(int32_t id, float degrees);
};

LockPickWindow& GetLockPickWindow();

}  // namespace Vask
