// The level's custom sounds: found by name, switched on and off, played,
// faded, and their record in a save.
#include "Game/level/LevelCustomSounds.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Game/level/Level.h"
#include "Sound/SoundManager.h"

#include <algorithm>

namespace Vask {

const LevelSound* LevelCustomSounds::FindSound(const char* name) const
{
    for (const LevelSound& sound : m_aSounds)
        if (sound.name.EqualsNoCase(name ? name : ""))
            return &sound;
    return nullptr;
}

// Adds an entry only for a name that has none yet, so a sound that is on gets the new volume
// without starting afresh. True means that the level knows the name, not that anything is heard.
bool LevelCustomSounds::SetCustomSoundActive(const char* name, bool on, float volume)
{
    const LevelSound* sound = FindSound(name);
    if (!sound) {
        LogMessage("WARNING: Unknown level sound <%s>", name ? name : "");
        return false;
    }
    for (auto it = m_aActiveSounds.begin(); it != m_aActiveSounds.end(); ++it)
        if (it->name.EqualsNoCase(sound->name.c_str())) {
            if (on) {
                // The volume is kept as given and multiplied by the level file's only for the
                // sound manager: 0.5 with 0.8 plays at 0.4, while 0.5 is what gets saved.
                it->volume = volume;
                if (SoundManager* sounds = SoundManager::Get(); sounds && it->handle != SOUND_NO_EFFECT)
                    sounds->SetVolume(it->handle, volume * sound->volume);
                return true;
            }
            // The handle lives in the entry, so the sound is stopped first; after the erase the
            // iterator is dead and the loop has to be left.
            StopCustomSound(it->handle);
            m_aActiveSounds.erase(it);
            return true;
        }
    if (!on)
        return true;
    ActiveCustomSound active;
    active.name = sound->name;
    active.volume = volume;
    // While a save is read the sound waits for the level's AfterLoad.
    if (!m_level.IsRestoring())
        if (SoundManager* sounds = SoundManager::Get()) {
            const int32_t id = sounds->FindSound(sound->definition.c_str(), SOUND_CHANNEL_COUNT, -1);
            if (id != SOUND_NO_ID) {
                // The options count for the next sound played, so no other sound may be started in
                // between.
                sounds->SetNextPlayOptions(true, volume * sound->volume);
                active.handle = sounds->PlaySound(id, &sound->position);
            }
        }
    // The entry is added even when nothing started: its handle stays -1, and the sound still
    // counts as on and is saved.
    m_aActiveSounds.push_back(active);
    return true;
}

bool LevelCustomSounds::IsCustomSoundActive(const char* name) const
{
    for (const ActiveCustomSound& active : m_aActiveSounds)
        if (active.name.EqualsNoCase(name ? name : ""))
            return true;
    return false;
}

// A sound played here is not entered in m_aActiveSounds, so it is not saved, and stopping it early
// takes the returned handle.
int32_t LevelCustomSounds::PlayCustomSound(const char* name, Node* node)
{
    const LevelSound* sound = FindSound(name);
    SoundManager* sounds = SoundManager::Get();
    if (!sound || !sounds)
        return SOUND_NO_EFFECT;
    const int32_t id = sounds->FindSound(sound->definition.c_str(), SOUND_CHANNEL_COUNT, -1);
    if (id == SOUND_NO_ID)
        return SOUND_NO_EFFECT;
    sounds->SetNextPlayOptions(false, sound->volume);
    return node ? sounds->PlaySoundAtNode(id, node, nullptr) : sounds->PlaySound(id, &sound->position);
}

void LevelCustomSounds::StopCustomSound(int32_t handle)
{
    if (SoundManager* sounds = SoundManager::Get(); sounds && handle != SOUND_NO_EFFECT)
        sounds->StopSound(handle);
}

bool LevelCustomSounds::FadeCustomSound(const char* name, float seconds, bool fadeIn)
{
    SoundManager* sounds = SoundManager::Get();
    const LevelSound* sound = FindSound(name);
    if (!sound) {
        LogMessage("WARNING: Unknown level sound <%s>", name ? name : "");
        return false;
    }
    auto active = std::find_if(m_aActiveSounds.begin(), m_aActiveSounds.end(),
                               [&](const ActiveCustomSound& a) { return a.name.EqualsNoCase(sound->name.c_str()); });
    if (!fadeIn) {
        // Faded out, the sound ends and is no longer on.
        if (active == m_aActiveSounds.end())
            return true;
        if (sounds && active->handle != SOUND_NO_EFFECT)
            sounds->FadeOutSound(active->handle, seconds);
        // The entry goes at once while the sound is still fading; switching it on again in that
        // time starts a new one.
        m_aActiveSounds.erase(active);
        return true;
    }
    if (active == m_aActiveSounds.end()) {
        if (!SetCustomSoundActive(sound->name.c_str(), true, 1.0f))
            return false;
        // Adding the entry may have moved the vector's storage, so the iterator is taken anew; the
        // new entry is the last.
        active = m_aActiveSounds.end() - 1;
    }
    if (sounds && active->handle != SOUND_NO_EFFECT)
        sounds->SetEffectFade(active->handle, seconds, true);
    return true;
}

void LevelCustomSounds::StopAll()
{
    for (const ActiveCustomSound& sound : m_aActiveSounds)
        StopCustomSound(sound.handle);
}

void LevelCustomSounds::SerializeActive(RecordArchive& archive)
{
    archive.List(m_aActiveSounds, 4 + 4, [&archive](ActiveCustomSound& sound) {
        archive.Value(sound.name);
        archive.Value(sound.volume);
    });
}

void LevelCustomSounds::ResumeRestored()
{
    std::vector<ActiveCustomSound> sounds;
    // The list is emptied first: with the entries still in it, SetCustomSoundActive would find
    // each name already on and start nothing. IsRestoring must be false by now, or the handles
    // stay -1. A name the level does not know is logged and dropped.
    sounds.swap(m_aActiveSounds);
    for (const ActiveCustomSound& sound : sounds)
        SetCustomSoundActive(sound.name.c_str(), true, sound.volume);
}

}  // namespace Vask
