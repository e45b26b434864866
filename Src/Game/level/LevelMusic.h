#pragma once
// The level's music: the tracks its file lists, the one playing with its
// stream, and the music time, which runs with the level's time and stands
// still while the music is paused. The level hands in its time.
#include "Core/String.h"

#include <cstdint>
#include <vector>

namespace Vask {

class RecordArchive;
class SoundStream;

struct MusicTrack {
    String file;
    float volumeScale = 1.0f;
};

class LevelMusic {
public:
    LevelMusic() = default;
    LevelMusic(const LevelMusic&) = delete;
    LevelMusic& operator=(const LevelMusic&) = delete;

    void SetTracks(std::vector<MusicTrack> tracks) { m_aTracks = std::move(tracks); }
    const std::vector<MusicTrack>& GetTracks() const { return m_aTracks; }

    // The track from the time given (what plays stops first); a track the
    // level does not list leaves the music off. Without a sound server the
    // music counts its time all the same.
    void Start(int32_t track, float seconds, float levelTime);
    void Stop();
    void Pause(bool pause, float levelTime);
    bool IsPlaying() const { return m_bPlaying; }
    int32_t GetTrack() const { return m_iTrack; }
    // 0 while no music plays.
    float GetTime(float levelTime) const;
    // The level's clock starts again at now: the music time goes on from
    // where it stood.
    void RebaseTime(float now) { m_fStart = now - m_fTime; }

    // The save's record: playing, track, time. A load keeps what the save
    // said until ResumeRestored starts it again.
    void Serialize(RecordArchive& archive, float levelTime);
    void ResumeRestored(float levelTime);

private:
    std::vector<MusicTrack> m_aTracks;
    bool m_bPlaying = false;
    bool m_bPaused = false;
    int32_t m_iTrack = 0;
    // The music time where it stood (while paused, and as a save read it),
    // and the level time it started at.
    float m_fTime = 0.0f;
    float m_fStart = 0.0f;
    bool m_bRestoredPlaying = false;
    SoundStream* m_pStream = nullptr;
};

}  // namespace Vask
