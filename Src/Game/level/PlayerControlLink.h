#pragma once
// What the application uses of the player control, weapons and items
// subsystem: the escape handler, the current equipment pack, the player
// camera's distance and the lock keys. That subsystem's implementation is
// installed in g_PlayerControlLink when it is part of the program; the
// do-nothing one has no escape handler and no equipment pack.
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

// An equipment pack of that subsystem; the application only hands it on.
class EquipmentPack;

class PlayerControlLink {
public:
    virtual ~PlayerControlLink() = default;

    // The handler the player control installs while the player plays a
    // special animation; Escape calls it instead of opening the menu.
    virtual bool HasEscapeHandler() { return false; }
    virtual void CallEscapeHandler() {}
    virtual void ClearEscapeHandler() {}

    virtual EquipmentPack* GetCurrentEquipmentPack() { return nullptr; }
    virtual void SetCurrentEquipmentPack(EquipmentPack* /*pack*/) {}
    virtual EquipmentPack* CloneEquipmentPack(EquipmentPack* /*pack*/) { return nullptr; }

    virtual void SetPlayerCameraDistance(float /*distance*/) {}
    // The options' invert flag: the vertical mouse look turned the other way.
    virtual void SetInvertMouse(bool /*invert*/) {}
    // The keys of the player's actions, by the codes of the options' table
    // ("MFRD" ...): keyOf answers the key of a code (0 for none). The
    // input context "actorcontrol" is made or bound again from them.
    virtual void BindPlayerKeys(uint16_t (*/*keyOf*/)(uint32_t code, void* user), void* /*user*/) {}
    // For Caps Lock (58), Num Lock (69) and Scroll Lock (70): presses and
    // releases the key when its toggle state differs from on.
    virtual void SetLockKeyState(bool /*on*/, int32_t /*code*/) {}
};

inline constinit ServiceSlot<PlayerControlLink> g_PlayerControlLink;

}  // namespace Vask
