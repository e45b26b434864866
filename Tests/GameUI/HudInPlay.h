#pragma once
// The HUD of a level in play, for the HUD's picture test and its frame
// benchmark: a weapon with 7 of 30 rounds and 21 spare, half the health,
// suspicion at 0.5 with the eye and an icon, two choices, two small
// messages (one naming the key of an action) and a large message, each
// message shown for the given seconds.
#include "Game/entity/HudLink.h"
#include "GameUI/GameUI.h"
#include "GameUI/Hud.h"

namespace GameUITest {

inline void SetUpHudInPlay(float messageSeconds, float largeMessageSeconds)
{
    namespace GameUI = Vask::GameUI;
    GameUI::EnableWindowAnimation(false);
    GameUI::GetHud().ShowWeaponPanel(true);
    GameUI::GetHud().SetWeaponIcon("pistol", true);
    GameUI::GetHud().SetWeaponName("Pistol");
    GameUI::GetHud().SetAmmoCounter(7, 30, 21);
    GameUI::GetHud().SetHealthBar(0.5f);
    Vask::g_fRiskValue = 0.5f;
    GameUI::GetHud().SetEyeIndicator(true, 1.0f);
    GameUI::GetHud().SetAlertIcon(5, 1.0f);
    const char* choices[] = {"OPEN DOOR", "LOOK"};
    GameUI::GetHud().SetChoiceList(choices, 2);
    GameUI::GetHud().AddSmallMessage("#.ACTN.Press %s to open", 0xFFFFFF, messageSeconds);
    GameUI::GetHud().AddSmallMessage("!Enemy near", 0xFFFFFF, messageSeconds);
    GameUI::GetHud().SetLargeMessage("MISSION COMPLETE", 0xFFFFFF, largeMessageSeconds);
}

}  // namespace GameUITest
