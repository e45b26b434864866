#pragma once
// The game's own objects that the application reaches through its links:
// the program installs them before it makes the application and takes them
// back after the application has gone.
namespace Vask {

void InstallGameLinks();
void RemoveGameLinks();

}  // namespace Vask
