// The level's side of the head-up display: the health bar and the weapon in
// the player's hands with its rounds, set from the player's actor each
// frame; the small messages; the screen effects.
#include "Game/level/LevelHud.h"

#include "Core/RecordArchive.h"
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"

namespace Vask {

namespace {

// The small messages of the interface's texts.
constexpr uint32_t HUD_TEXT_COLOUR = 0xFFFFFF;
constexpr float HUD_TEXT_SECONDS = 5.0f;
constexpr int32_t SCREEN_EFFECT_KINDS = 32;

}  // namespace

void LevelHud::UpdatePlayerHud(const BaseEntity* player)
{
    // A player of another actor class (a stand-in) shows nothing.
    const auto* actor = dynamic_cast<const BaseCombatActor*>(player);
    if (!actor)
        return;
    HudLink& hud = g_HudLink.Get();
    // An actor's full health is 255.
    hud.SetHealthBar(static_cast<float>(actor->GetHealth()) / 255.0f);

    const BaseCombatWeapon* weapon = actor->GetWeaponInHands();
    if (!m_bHudWeaponSet || weapon != m_pHudWeapon) {
        // The panel's pictures and name change with the weapon only.
        m_pHudWeapon = weapon;
        m_bHudWeaponSet = true;
        const auto* shown = weapon ? static_cast<const WeaponTemplate*>(weapon->GetTemplate()) : nullptr;
        hud.ShowWeaponPanel(shown != nullptr);
        hud.SetWeaponMode(shown != nullptr);
        if (shown) {
            hud.SetWeaponIcon(shown->m_sIcon.IsEmpty() ? nullptr : shown->m_sIcon.c_str(), true);
            hud.SetWeaponName(shown->m_sInventoryName.c_str());
        }
        hud.ShowAmmoCounter(shown && shown->m_iClipSize > 0);
    }
    if (!weapon || !weapon->GetTemplate())
        return;
    const auto* shown = static_cast<const WeaponTemplate*>(weapon->GetTemplate());
    if (shown->m_iClipSize > 0)
        hud.SetAmmoCounter(weapon->GetAmmo(), shown->m_iClipSize, actor->Inventory().CountRounds(shown->m_iMagazineKind));
}

void LevelHud::ShowHudText(int32_t index)
{
    HudLink& hud = g_HudLink.Get();
    hud.AddSmallMessage(hud.GetHudText(index), HUD_TEXT_COLOUR, HUD_TEXT_SECONDS);
}


void LevelHud::ShowUiText(const char* code)
{
    HudLink& hud = g_HudLink.Get();
    hud.AddSmallMessage(hud.GetUiText(code), HUD_TEXT_COLOUR, HUD_TEXT_SECONDS);
}


void LevelHud::SetScreenEffect(int32_t kind, bool on)
{
    if (kind < 0 || kind >= SCREEN_EFFECT_KINDS)
        return;
    if (on)
        m_dwScreenEffects |= 1u << kind;
    else
        m_dwScreenEffects &= ~(1u << kind);
    g_HudLink->SetScreenEffect(kind, on);
}

void LevelHud::ReapplyScreenEffects()
{
    for (int32_t kind = 0; kind < 32; ++kind)
        if (m_dwScreenEffects & (1u << kind))
            g_HudLink->SetScreenEffect(kind, true);
}

void LevelHud::SerializeScreenEffects(RecordArchive& archive)
{
    archive.Value(m_dwScreenEffects);
}

}  // namespace Vask
