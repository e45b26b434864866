/*
 * Keeps the application's one sound manager in a file-local pointer and runs its start in order:
 * construction, optional initialization, volumes, base bank.
 */
#include "Sound/SoundSystem.h"

#include "Sound/SoundManager.h"

#include <memory>

namespace Vask {

namespace {

std::unique_ptr<SoundManager> g_opSoundSystem;

}  // namespace

SoundManager* CreateSoundSystem(void* window, const SoundSettings& settings)
{
    // A second start replaces the first manager.
    g_opSoundSystem.reset();
    // With the old manager already deleted above, two never exist at once; assignment alone would
    // build the new one first.
    g_opSoundSystem = std::make_unique<SoundManager>();
    SoundManager* manager = g_opSoundSystem.get();
    if (settings.algorithm != -1)
        manager->Initialize(window, settings.algorithm, settings.speakerConfig);
    if (SoundServer* server = manager->GetServer()) {
        server->SetSoundVolume(settings.soundVolume);
        server->SetStreamVolume(settings.musicVolume);
    }
    manager->SetMasterVolume(settings.soundVolume);
    manager->LoadBank(BASE_SOUND_BANK);
    return manager;
}

void DestroySoundSystem()
{
    g_opSoundSystem.reset();
}

}  // namespace Vask
