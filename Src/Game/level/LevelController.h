#pragma once
// What drives the level's view and takes its input: the player's control
// ('ACTL'), the key-hole look ('LDOR'), a cut-scene ('CUTS') or the level's
// free camera ('FCAM'). The level runs the active controller's input before
// everything else in its update and its post-physics update after the
// physics step, and draws through its camera.
#include <cstdint>

namespace Vask {

class Camera;

constexpr uint32_t CONTROLLER_PLAYER = 0x4143544C;      // 'ACTL'
constexpr uint32_t CONTROLLER_KEYHOLE = 0x4C444F52;     // 'LDOR'
constexpr uint32_t CONTROLLER_CUT_SCENE = 0x43555453;   // 'CUTS'
constexpr uint32_t CONTROLLER_FREE_CAMERA = 0x4643414D; // 'FCAM'

class LevelController {
public:
    virtual uint32_t GetKind() const = 0;
    virtual Camera* GetCamera() = 0;
    virtual void UpdateInput(float /*dt*/) {}
    virtual void PostPhysicsUpdate(float /*dt*/) {}
    virtual void OnEnterUiMode() {}
    virtual void OnLeaveUiMode() {}
    // Ends it (a cut-scene finishes, the key-hole look closes).
    virtual void Stop() {}
    virtual ~LevelController() = default;
};

}  // namespace Vask
