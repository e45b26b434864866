// The player's side of the head-up display: the health bar, and the weapon
// in the player's hands with its rounds, set from the player's actor each
// frame.
#include "Game/actors/BaseCombatActor.h"
#include "Game/entity/HudLink.h"
#include "Game/templates/ItemTemplates.h"
#include "Game/items/Items.h"
#include "Game/level/Level.h"

namespace Vask {

void Level::UpdatePlayerHud()
{
    // A player of another actor class (a stand-in) shows nothing.
    const auto* actor = dynamic_cast<const BaseCombatActor*>(m_pPlayer);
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

}  // namespace Vask
