#pragma once
// The landscape's makers of a level's terrain, sky box and vegetation, and
// its water sectors for the level's brushes. The application
// installs them before it makes its world server, as it installs the
// terrain world's creator (a static registration here could be dropped by
// the linker).
namespace Vask {

void InstallLandscapeCreators();

}  // namespace Vask
