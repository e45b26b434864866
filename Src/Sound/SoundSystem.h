#pragma once
// The application's sound start-up and shutdown: the sound manager made and
// set up from the settings, with the base sound bank loaded.
#include <cstdint>

namespace Vask {

class SoundManager;

constexpr const char* BASE_SOUND_BANK = "Sounds\\basesoundsfx.vaskvs";

struct SoundSettings {
    int32_t algorithm = 0;        // 3-D algorithm 0..3; -1 turns sound off
    int32_t speakerConfig = 255;  // 255 leaves the speakers as they are
    float soundVolume = 1.0f;     // fractions of 100 percent
    float musicVolume = 0.7f;
};

// Makes the sound manager (the global one from then on) and keeps it until
// DestroySoundSystem. Without a device the manager still exists and the game
// runs silent.
SoundManager* CreateSoundSystem(void* window, const SoundSettings& settings);
// Shuts sound down and deletes the manager.
void DestroySoundSystem();

}  // namespace Vask
