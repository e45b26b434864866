#pragma once
// The terrain world's creator: worlds named "TerrainWorld". The application
// installs it (as the world server's creator source) before it makes its
// world server, which then registers it first.
namespace Vask {

void InstallTerrainWorldCreator();

}  // namespace Vask
