#pragma once
// The terrain world's creator: worlds named "TerrainWorld". The application
// installs it (as the world server's creator source) before it makes its
// world server, which then registers it first.
namespace Vask {

// The world server's creator of "TerrainWorld", and the reader of the
// model nodes' shadow settings the terrain worlds cast their shadows by.
void InstallTerrainWorldCreator();

}  // namespace Vask
