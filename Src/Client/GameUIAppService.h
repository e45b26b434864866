#pragma once
// The application's side of the game interface (GameUI/GameUIAppLink.h):
// the program installs it beside the interface.
namespace Vask {

class GameUIAppLink;

GameUIAppLink* GetAppGameUILink();

}  // namespace Vask
