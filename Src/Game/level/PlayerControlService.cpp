// The player control's side of the application: the escape handler, the
// camera distance, the invert flag, the player's keys and the equipment
// pack of the next mission, which the equipment screen chooses.
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Game/level/ActorControl.h"
#include "Game/templates/EquipmentPack.h"
#include "Game/level/PlayerControlLink.h"
#include "Input/InputServer.h"

namespace Vask {

EscapeHandlerFunc EscapeHandler = nullptr;
bool PlayerInvertMouse = false;

namespace {

// The lock keys, by their key codes.
constexpr int32_t LOCK_KEY_CAPS = 58;
constexpr int32_t LOCK_KEY_NUM = 69;
constexpr int32_t LOCK_KEY_SCROLL = 70;

class GamePlayerControlLink final : public PlayerControlLink {
public:
    bool HasEscapeHandler() override { return EscapeHandler != nullptr; }
    void CallEscapeHandler() override
    {
        if (EscapeHandler)
            EscapeHandler();
    }
    void ClearEscapeHandler() override { EscapeHandler = nullptr; }

    void SetPlayerCameraDistance(float distance) override { PlayerCameraDistance = distance; }
    void SetInvertMouse(bool invert) override { PlayerInvertMouse = invert; }
    void BindPlayerKeys(uint16_t (*keyOf)(uint32_t code, void* user), void* user) override
    {
        uint16_t keys[ACTOR_ACTION_COUNT] = {};
        for (int32_t i = 0; i < ACTOR_ACTION_COUNT && keyOf; ++i)
            keys[i] = keyOf(MakeFourCC(ACTOR_ACTION_CODES[i]), user);
        BindActorControlContext(GetInputServer(), keys);
    }
    // The system's lock keys cannot be pressed through the input layer: the
    // run state lives in the player's control alone, and the keys' lights
    // stay as the user left them.
    void SetLockKeyState(bool /*on*/, int32_t code) override
    {
        static bool logged = false;
        if (code == LOCK_KEY_CAPS || code == LOCK_KEY_NUM || code == LOCK_KEY_SCROLL)
            LogOnce(logged, "The lock keys of the system are left as they are");
    }

    EquipmentPack* GetCurrentEquipmentPack() override { return Vask::GetCurrentEquipmentPack(); }
    // A pack is copied in; null hands the current one to the level that
    // starts, which plays with it until the next one is handed over.
    void SetCurrentEquipmentPack(EquipmentPack* pack) override
    {
        if (pack) {
            Vask::SetCurrentEquipmentPack(pack);
            return;
        }
        m_pPlayedPack = TakeCurrentEquipmentPack();
    }
    // The copy is made when the pack is set.
    EquipmentPack* CloneEquipmentPack(EquipmentPack* pack) override { return pack; }

private:
    std::unique_ptr<EquipmentPack> m_pPlayedPack;
};

}  // namespace

PlayerControlLink* GetGamePlayerControlLink()
{
    static GamePlayerControlLink link;
    return &link;
}

}  // namespace Vask
