#pragma once
// Streamed sounds: a ring buffer of 16 segments (about three seconds) that
// the stream thread refills from a decoder, one segment each time the play
// cursor passes a segment's end.
//
// Every operation takes the stream's lock, as the thread does for a whole
// refill, so the two threads never use one decoder or ring at once. Closing
// a stream first takes it out of the thread's wait table and then waits
// until the thread has let go of it.
#include "Core/String.h"

#include <cstdint>
#include <memory>

namespace Vask {

class DirectSoundBuffer8;
class SoundDecoder;
class SoundServer;

namespace Os {
class CriticalSection;
class Event;
}  // namespace Os

constexpr uint32_t SOUND_STREAM_POLLED = 0x2;
constexpr uint32_t SOUND_STREAM_FILL_ALL = 0x8;
constexpr uint32_t SOUND_STREAM_PAUSED = 0x10000;

constexpr int SOUND_STREAM_SEGMENTS = 16;
// The wait table holds the exit and change events besides the streams.
constexpr int SOUND_STREAM_MAX_REGISTERED = 62;

class SoundStream {
public:
    using MarkerCallback = void (*)(SoundStream* stream, uint32_t value);

    explicit SoundStream(SoundServer* server);
    ~SoundStream();
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    bool Open(const char* path, uint32_t flags);
    int32_t Release();
    bool Play(bool looped, float startTime);
    void Stop();
    bool Pause();
    bool Resume();
    bool IsPlaying() const;
    void SetVolume(float volume, bool apply);
    void ApplyVolume(float groupVolume);
    void SetVolumeScale(float scale) { m_fVolumeScale = scale; }
    bool SeekTime(float seconds);
    void SetMarker(MarkerCallback callback, uint32_t value, float seconds, int kind);
    MarkerCallback GetMarker(int kind, uint32_t* value, float* seconds) const;
    bool IsSignalled() const;

    // Run by the stream thread at every notification.
    bool Refill();

    // Ends the thread (the server's shutdown).
    static void StopThread();
    // Whether the stream thread runs, and how many streams it serves.
    static bool IsThreadRunning();
    static int GetRegisteredCount();

    const String& GetName() const { return m_Name; }
    uint32_t GetFlags() const { return m_dwFlags; }
    uint32_t GetSegmentSize() const { return m_dwSegmentSize; }
    uint32_t GetBufferSize() const { return m_dwBufferSize; }
    int32_t GetPlayedBytes() const { return m_iPlayedBytes; }
    bool IsEndReached() const { return m_bEndReached; }
    float GetVolume() const { return m_fVolume; }
    DirectSoundBuffer8* GetBuffer() const { return m_pBuffer; }
    SoundDecoder* GetDecoder() const { return m_pDecoder.get(); }

    int32_t m_iRefCount = 0;
    SoundStream* m_pNext = nullptr;
    SoundStream* m_pPrev = nullptr;

private:
    friend class SoundStreamThread;

    bool Register();
    bool CreateBuffer();
    bool Prepare();
    bool RestoreBuffer();
    void Close();
    void FillSilence(uint8_t* region, uint32_t bytes) const;
    uint32_t ReadInto(uint8_t* region, uint32_t bytes);

    DirectSoundBuffer8* m_pBuffer = nullptr;
    std::unique_ptr<SoundDecoder> m_pDecoder;
    // Also in the stream thread's wait table while the stream is registered.
    std::unique_ptr<Os::Event> m_pEvent;
    uint32_t m_dwBufferSize = 0;
    uint32_t m_dwSegmentSize = 0;
    uint32_t m_dwNextWriteSize = 0;
    uint32_t m_dwWriteOffset = 0;
    uint32_t m_dwFlags = 0;
    uint32_t m_dwDecodedPosition = 0;
    uint32_t m_dwLastPlayCursor = 0;
    int32_t m_iPlayedBytes = 0;
    float m_fStartTime = 0.0f;
    int32_t m_iDecodeMarker = -1;
    int32_t m_iPlayMarker = -1;
    uint32_t m_dwDecodeMarkerValue = 0;
    uint32_t m_dwPlayMarkerValue = 0;
    MarkerCallback m_pDecodeMarkerCallback = nullptr;
    MarkerCallback m_pPlayMarkerCallback = nullptr;
    SoundServer* m_pServer;
    bool m_bEndReached = false;
    bool m_bLooped = false;
    float m_fVolume = 1.0f;
    float m_fVolumeScale = 1.0f;
    String m_Name;
    std::unique_ptr<Os::CriticalSection> m_pLock;
};

}  // namespace Vask
