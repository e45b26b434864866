#pragma once
// The level's side of the head-up display: the player's health and the
// weapon in his hands with its rounds, set each frame; the small messages
// of the interface's texts; and the screen effects the script switches on,
// kept for a save and shown again after a load.
#include <cstdint>

namespace Vask {

class BaseCombatWeapon;
class BaseEntity;
class RecordArchive;

class LevelHud {
public:
    // The player's health and the weapon in its hands with its rounds on
    // the HUD; the level's update calls it every frame.
    void UpdatePlayerHud(const BaseEntity* player);
    // One of the interface's numbered texts as a small message.
    void ShowHudText(int32_t index);
    // The interface's text of a four-letter code as a small message.
    void ShowUiText(const char* code);
    // "SetHudEffect": kinds 0 "Noise", 1 "Lines", 2 "Noise_Small".
    void SetScreenEffect(int32_t kind, bool on);
    uint32_t GetScreenEffects() const { return m_dwScreenEffects; }
    // The effects that are on, shown again (a loaded game).
    void ReapplyScreenEffects();
    void SerializeScreenEffects(RecordArchive& archive);

private:
    // The weapon the HUD's panel shows.
    const BaseCombatWeapon* m_pHudWeapon = nullptr;
    bool m_bHudWeaponSet = false;
    uint32_t m_dwScreenEffects = 0;
};

}  // namespace Vask
