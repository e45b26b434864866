#pragma once
// The HUD of a level in play, for the HUD's picture test and its frame
// benchmark: a weapon with 7 of 30 rounds and 21 spare, half the health,
// suspicion at 0.5 with the eye and an icon, two choices, two small
// messages (one naming the key of an action) and a large message, each
// message shown for the given seconds.
#include "Game/entity/HudLink.h"
#include "GameUI/GameUI.h"

namespace GameUITest {

inline void SetUpHudInPlay(float messageSeconds, float largeMessageSeconds)
{
    namespace GameUI = Vask::GameUI;
    GameUI::EnableWindowAnimation(false);
    GameUI::ShowWeaponPanel(true);
    GameUI::SetWeaponIcon("pistol", true);
    GameUI::SetWeaponName("Pistol");
    GameUI::SetAmmoCounter(7, 30, 21);
    GameUI::SetHealthBar(0.5f);
    Vask::g_fRiskValue = 0.5f;
    GameUI::SetEyeIndicator(true, 1.0f);
    GameUI::SetAlertIcon(5, 1.0f);
    const char* choices[] = {"OPEN DOOR", "LOOK"};
    GameUI::SetChoiceList(choices, 2);
    GameUI::AddSmallMessage("#.ACTN.Press %s to open", 0xFFFFFF, messageSeconds);
    GameUI::AddSmallMessage("!Enemy near", 0xFFFFFF, messageSeconds);
    GameUI::SetLargeMessage("MISSION COMPLETE", 0xFFFFFF, largeMessageSeconds);
}

}  // namespace GameUITest
