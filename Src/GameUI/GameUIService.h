#pragma once
// The game interface as the application reaches it: the program installs
// it in g_GameUILink (and the HUD, GameUI::GetHud(), in g_HudLink).
namespace Vask {

class GameUILink;

GameUILink* GetGameUILink();

}  // namespace Vask
