#pragma once
// The level's controllers: the active one, which takes the input and gives
// the view, the player's control over the level's player, the key-hole look
// through a door, and the level's free camera, which drives the view when no
// other controller does. The level runs the active controller's updates;
// this part says which one is active and makes and ends the player's.
#include "Core/Math.h"
#include "Game/level/LevelController.h"

#include <memory>

namespace Vask {

class ActorControl;
class BaseEntity;
class Camera;
class KeyholeLookAction;
class Level;

class LevelControl {
public:
    // The free camera's controller steers the level's free camera; it is
    // the active controller from the start.
    LevelControl(Level& level, Camera& freeCamera);
    ~LevelControl();
    LevelControl(const LevelControl&) = delete;
    LevelControl& operator=(const LevelControl&) = delete;

    // The active controller; null selects the free camera.
    void SetController(LevelController* controller);
    LevelController* GetController() const { return m_pController; }
    // The level goes: the free camera is the active controller while its
    // objects go.
    void FallBackToFreeCamera() { m_pController = m_pFreeCameraController.get(); }
    LevelController* GetPlayerControl() const { return m_pPlayerControl; }
    void SetPlayerControl(LevelController* control) { m_pPlayerControl = control; }
    LevelController* GetFreeCameraController() { return m_pFreeCameraController.get(); }
    // Whether the active controller is a cut-scene: the HUD follows each
    // change to or from one.
    bool IsCutSceneMode() const { return m_bCutSceneMode; }
    bool IsCutSceneController() const;
    void FinishCutScene();
    bool IsPlayerControlActive() const;
    void EnterPlayerControlUiMode();
    // The active controller's camera; null when it has none.
    Camera* GetControllerCamera() const;

    // The player's control over the level's player: made the player control
    // and the active controller; the player's actor gets its physics for
    // the player (trigger mask 0x1, push strength 0.75). Null without a
    // player.
    void StartPlayerControl();
    // The player's control goes; the free camera takes over when it was
    // the active controller.
    void StopPlayerControl();
    ActorControl* GetActorControl() const { return m_pActorControl.get(); }
    // The key-hole look through a door becomes the active controller (one
    // already running ends first); stopping it gives the control back to
    // the player's control.
    void StartKeyholeLook(const Vec3& point, const Vec3& through);
    void StopKeyholeLook();
    KeyholeLookAction* GetKeyholeLook() const { return m_pKeyholeLook.get(); }

private:
    Level& m_level;
    LevelController* m_pController = nullptr;
    LevelController* m_pPlayerControl = nullptr;
    bool m_bCutSceneMode = false;
    std::unique_ptr<LevelController> m_pFreeCameraController;
    std::unique_ptr<ActorControl> m_pActorControl;
    std::unique_ptr<KeyholeLookAction> m_pKeyholeLook;
};

// The area triggers of those kind bits see the actor (an entity that is no
// actor is left alone).
void SetActorTriggerMask(BaseEntity* actor, uint32_t mask);

}  // namespace Vask
