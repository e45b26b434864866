#include "Sound/SoundSystem.h"

#include "Sound/SoundManager.h"

namespace Vask {

SoundManager* CreateSoundSystem(void* window, const SoundSettings& settings)
{
    auto* manager = new SoundManager;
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
    delete SoundManager::Get();
}

}  // namespace Vask
