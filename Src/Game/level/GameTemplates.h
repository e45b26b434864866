#pragma once
// The game's object templates behind the templates link: the program
// installs it in g_TemplatesLink before the application starts, so that the
// start-up loads the template files of "Scripts\Templates", marks the
// player's templates, and shutdown empties every manager.
namespace Vask {

class TemplatesLink;

// The link over the game library's template managers (one for the program).
TemplatesLink* GetGameTemplatesLink();

}  // namespace Vask
