#pragma once
// What the application uses of the sound system: the sound manager and the
// sound server it opens on the sound device. The sound library puts its
// implementation into g_opSoundLink when it is part of the program; without
// one the game starts as it does without a sound device, silent and with
// subtitles on.
#include <cstdint>

namespace Vask {

namespace Os {
class Window;
}

class SoundLink {
public:
    virtual ~SoundLink() = default;

    // The sound manager; a quality other than -1 opens the sound device
    // (the sound server) with the quality and the speaker type.
    virtual void CreateManager(Os::Window* window, int32_t quality, uint32_t type) = 0;
    virtual void DestroyManager() = 0;
    // The sound server exists (a device was opened).
    virtual bool HasServer() = 0;

    // Sound server: the volume of every sound buffer and of the streams
    // (music), clamped to 0..1; pausing the playing streams.
    virtual void SetSoundVolume(float volume) = 0;
    virtual void SetStreamVolume(float volume) = 0;
    virtual float GetStreamVolume() = 0;
    virtual void PauseStreams() = 0;
    virtual void ResumeStreams() = 0;

    // Sound manager: its two volume groups (nothing when unchanged), banks,
    // the frame, pausing every active effect once and resuming those paused.
    virtual void SetFirstVolume(float volume) = 0;
    virtual float GetFirstVolume() = 0;
    virtual void SetSecondVolume(float volume) = 0;
    virtual float GetSecondVolume() = 0;
    virtual int32_t LoadBank(const char* path) = 0;
    virtual void Update(float dt) = 0;
    virtual void PauseAll() = 0;
    virtual void ResumeAll() = 0;
    virtual void RefreshVolumes() = 0;
    virtual void StopCachedSounds() = 0;

    // For the statistics overlay: the manager's two counters and the number
    // of sound effects started and not yet stopped.
    virtual void GetStatistics(int32_t* first, int32_t* second, int32_t* activeEffects) = 0;
};

inline SoundLink* g_opSoundLink = nullptr;

}  // namespace Vask
