/*
 * Works out the music time from the level's clock, not from the stream, which is driven alongside
 * and may be null. Start and Pause keep m_fStart as the level time at which the track stood at
 * zero. A load takes two steps: Serialize reads the record, then ResumeRestored goes through
 * Start.
 */
#include "Game/level/LevelMusic.h"

#include "Base/Log.h"
#include "Core/RecordArchive.h"
#include "Sound/SoundManager.h"

namespace Vask {

void LevelMusic::Start(int32_t track, float seconds, float levelTime)
{
    Stop();
    if (track < 0 || track >= static_cast<int32_t>(m_aTracks.size()))
        return;
    m_iTrack = track;
    m_bPlaying = true;
    m_bPaused = false;
    // Started 30 seconds in at level time 100, m_fStart is 70, so GetTime answers 30 at once.
    m_fStart = levelTime - seconds;
    SoundManager* sounds = SoundManager::Get();
    SoundServer* server = sounds ? sounds->GetServer() : nullptr;
    if (!server)
        return;
    const MusicTrack& music = m_aTracks[static_cast<size_t>(track)];
    m_pStream = server->CreateStream(music.file.c_str(), 0);
    if (!m_pStream) {
        LogMessage("WARNING: Can't open music <%s>", music.file.c_str());
        return;
    }
    m_pStream->SetVolumeScale(music.volumeScale);
    m_pStream->Play(true, seconds);
}

void LevelMusic::Stop()
{
    m_bPlaying = false;
    if (!m_pStream)
        return;
    m_pStream->Stop();
    SoundManager* sounds = SoundManager::Get();
    if (SoundServer* server = sounds ? sounds->GetServer() : nullptr)
        server->ReleaseStream(m_pStream);
    m_pStream = nullptr;
}

void LevelMusic::Pause(bool pause, float levelTime)
{
    // A second pause in a row would take m_fTime anew from the running clock and lose the held
    // time.
    if (pause == m_bPaused)
        return;
    m_bPaused = pause;
    // The music time stands still while it is paused.
    if (pause)
        m_fTime = levelTime - m_fStart;
    else
        m_fStart = levelTime - m_fTime;
    if (m_pStream) {
        if (pause)
            m_pStream->Pause();
        else
            m_pStream->Resume();
    }
}

float LevelMusic::GetTime(float levelTime) const
{
    if (!m_bPlaying)
        return 0.0f;
    return m_bPaused ? m_fTime : levelTime - m_fStart;
}

void LevelMusic::Serialize(RecordArchive& archive, float levelTime)
{
    const bool writing = archive.IsWriting();
    bool playing = m_bPlaying;
    float time = writing ? GetTime(levelTime) : 0.0f;
    archive.Value(playing);
    archive.Value(m_iTrack);
    archive.Value(time);
    // m_bPlaying stays as it is here, since no stream is open for the restored track yet.
    if (!writing && archive.Ok()) {
        m_bRestoredPlaying = playing;
        m_fTime = time;
    }
}

void LevelMusic::ResumeRestored(float levelTime)
{
    if (m_bRestoredPlaying)
        Start(m_iTrack, m_fTime, levelTime);
}

}  // namespace Vask
