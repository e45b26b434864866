#pragma once
// The key-hole look ('LDOR'): the player, crouched at a shut door, looks
// through its key hole. The level makes it the active controller; its
// camera stands 5 units beyond the door's plane and looks on through it.
// Escape (through the escape handler it installs) or the action key ends
// it, and the player's control takes over again. The AI hears of the look
// (a stimulus of the look's kind) while it lasts.
#include "Core/Math.h"
#include "Game/level/LevelController.h"
#include "World/Camera.h"

namespace Vask {

class Level;

// How far beyond the door's plane the look's camera stands.
constexpr float KEYHOLE_LOOK_DEPTH = 5.0f;

class KeyholeLookAction final : public LevelController {
public:
    // point: the key hole on the door's plane; through: the way the look
    // goes, from the player's side of the door to the other.
    KeyholeLookAction(Level* level, const Vec3& point, const Vec3& through);
    ~KeyholeLookAction() override;
    KeyholeLookAction(const KeyholeLookAction&) = delete;
    KeyholeLookAction& operator=(const KeyholeLookAction&) = delete;

    uint32_t GetKind() const override { return CONTROLLER_KEYHOLE; }
    Camera* GetCamera() override { return &m_Camera; }
    // The level's player control takes over; the look is deleted.
    void Stop() override;

private:
    static void OnEscape();

    Level* m_pLevel;
    Camera m_Camera;
};

}  // namespace Vask
