#pragma once
// The game interface as the application and the game's objects reach it:
// the program installs these in g_GameUILink and g_HudLink.
namespace Vask {

class GameUILink;
class HudLink;

GameUILink* GetGameUILink();
HudLink* GetGameHudLink();

}  // namespace Vask
