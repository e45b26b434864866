#pragma once
// What the application uses of the player control, weapons and items
// subsystem: the escape handler, the current equipment pack, the player
// camera's distance and the lock keys. That subsystem puts its
// implementation into g_opPlayerControlLink when it is part of the program.
#include <cstdint>

namespace Vask {

// An equipment pack of that subsystem; the application only hands it on.
class EquipmentPack;

class PlayerControlLink {
public:
    virtual ~PlayerControlLink() = default;

    // The handler the player control installs while the player plays a
    // special animation; Escape calls it instead of opening the menu.
    virtual bool HasEscapeHandler() = 0;
    virtual void CallEscapeHandler() = 0;
    virtual void ClearEscapeHandler() = 0;

    virtual EquipmentPack* GetCurrentEquipmentPack() = 0;
    virtual void SetCurrentEquipmentPack(EquipmentPack* pack) = 0;
    virtual EquipmentPack* CloneEquipmentPack(EquipmentPack* pack) = 0;

    virtual void SetPlayerCameraDistance(float distance) = 0;
    // For Caps Lock (58), Num Lock (69) and Scroll Lock (70): presses and
    // releases the key when its toggle state differs from on.
    virtual void SetLockKeyState(bool on, int32_t code) = 0;
};

inline PlayerControlLink* g_opPlayerControlLink = nullptr;

}  // namespace Vask
