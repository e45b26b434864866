#pragma once
// The level's custom sounds: the named sounds of the level file, and those
// the script has switched on (looped at their place, with their volume),
// played once or faded.
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <vector>

namespace Vask {

class Level;
class Node;
class RecordArchive;

// A named sound of the level file ('SNDS').
struct LevelSound {
    String name;
    String definition;
    Vec3 position{0.0f, 0.0f, 0.0f};
    float volume = 1.0f;
    uint32_t flags = 0;
};

// A custom sound of the level that is on, with its volume.
struct ActiveCustomSound {
    String name;
    float volume = 1.0f;
    int32_t handle = -1;
};

class LevelCustomSounds {
public:
    explicit LevelCustomSounds(Level& level) : m_level(level) {}
    LevelCustomSounds(const LevelCustomSounds&) = delete;
    LevelCustomSounds& operator=(const LevelCustomSounds&) = delete;

    // The named sounds of the level file, in its order.
    void AddSounds(const std::vector<LevelSound>& sounds) { m_aSounds.insert(m_aSounds.end(), sounds.begin(), sounds.end()); }
    const std::vector<LevelSound>& GetSounds() const { return m_aSounds; }
    const LevelSound* FindSound(const char* name) const;
    // A custom sound of the level on or off; false for a name the level
    // does not know.
    bool SetCustomSoundActive(const char* name, bool on, float volume);
    bool IsCustomSoundActive(const char* name) const;
    // Plays the level sound once at the node; its handle, or -1.
    int32_t PlayCustomSound(const char* name, Node* node);
    void StopCustomSound(int32_t handle);
    // A level sound faded in (started when it is off) or out (to its end).
    bool FadeCustomSound(const char* name, float seconds, bool fadeIn);
    // The level goes: what plays stops.
    void StopAll();

    // The save's record of the sounds that are on (name, volume); after a
    // load ResumeRestored starts them again.
    void SerializeActive(RecordArchive& archive);
    void ResumeRestored();

private:
    Level& m_level;
    std::vector<LevelSound> m_aSounds;
    // The custom sounds of the level that are on.
    std::vector<ActiveCustomSound> m_aActiveSounds;
};

}  // namespace Vask
