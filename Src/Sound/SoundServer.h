#pragma once
// The sound device of the program: its primary format, 3-D listener, the
// static sound buffers made from whole sound files and the streamed sounds.
#include "Core/Containers.h"
#include "Core/String.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundStream.h"

#include <cstdint>
#include <memory>

namespace Vask {

class SoundServer;

// Creation flags of a SoundBuffer.
constexpr uint32_t SOUND_BUFFER_3D = 0x1;
constexpr uint32_t SOUND_BUFFER_FREQUENCY = 0x2;
constexpr uint32_t SOUND_BUFFER_PAN = 0x4;
constexpr uint32_t SOUND_BUFFER_VOLUME = 0x8;
constexpr uint32_t SOUND_BUFFER_FX = 0x10;
constexpr uint32_t SOUND_BUFFER_MUTE_AT_MAX = 0x20;
constexpr uint32_t SOUND_BUFFER_SOFTWARE = 0x40;
constexpr uint32_t SOUND_BUFFER_STATIC = 0x80;

// The smallest data of an FX buffer.
constexpr uint32_t SOUND_FX_MIN_BYTES = 150;

// A linear loudness 0..1 in millibels: -10000 at 0 or less, else
// (1 - x) * -5000 truncated toward zero.
int32_t LoudnessToMillibels(float x);
// A volume given as a fraction of 100 percent mapped to loudness 0..1:
// 0.5 * log10(100 * x), clamped (1 gives 1, 0.1 gives 0.5, 0.01 or less 0).
float PercentToLoudness(float x);

// The listener's parameters, written by the game every frame.
struct ListenerRecord {
    bool active = false;
    bool changed = true;
    DS3DListenerParams params;
    DirectSound3DListener* listener = nullptr;
    intptr_t region = -1;  // the listener's region (a SoundRegion)

    // Sends the parameters (deferred or at once); false while not active.
    bool Apply(bool deferred);
};

class SoundBuffer {
public:
    SoundBuffer() = default;
    virtual ~SoundBuffer();
    SoundBuffer(const SoundBuffer&) = delete;
    SoundBuffer& operator=(const SoundBuffer&) = delete;

    // Reads the whole file into a new static buffer of the bound server.
    bool Load(const char* name, uint32_t flags);
    // A new buffer sharing this one's sound data, or null.
    std::unique_ptr<SoundBuffer> Duplicate();
    // Duplicates this buffer into target (a fresh record of the same server).
    bool DuplicateInto(SoundBuffer& target);
    void ReleaseInterfaces();
    void Release();

    bool Play(bool looped);
    void Stop();
    bool Rewind();
    bool IsPlaying() const;
    bool SetPlayPosition(float seconds);
    float GetPlayPosition() const;
    bool SetVolume(float x);
    float GetVolume() const;
    bool SetFrequency(uint32_t hertz);
    uint32_t GetFrequency() const;
    bool SetPan(float x);
    float GetPan() const;
    // Sends the 3-D parameters (deferred); false without a 3-D buffer.
    bool Send3DParameters();

    void Bind(SoundServer* server) { m_pServer = server; }
    SoundServer* GetServer() const { return m_pServer; }
    DirectSoundBuffer8* GetBuffer() const { return m_pBuffer; }
    DirectSound3DBuffer* Get3DBuffer() const { return m_p3DBuffer; }
    DS3DBufferParams& Get3DParams() { return m_3DParams; }
    uint32_t GetFlags() const { return m_dwFlags; }
    float GetDuration() const { return m_fDuration; }
    float GetBytesPerSecond() const { return m_fBytesPerSecond; }
    float GetBaseVolume() const { return m_fVolume; }
    const String& GetName() const { return m_Name; }

    int32_t m_iExtraRefs = 0;
    SoundBuffer* m_pNext = nullptr;
    SoundBuffer* m_pPrev = nullptr;

protected:
    void Reset3DParams();

    DirectSoundBuffer8* m_pBuffer = nullptr;
    DirectSound3DBuffer* m_p3DBuffer = nullptr;
    DS3DBufferParams m_3DParams;
    uint32_t m_dwFlags = 0;
    SoundServer* m_pServer = nullptr;
    float m_fDuration = 0.0f;
    float m_fBytesPerSecond = 1.0f;
    float m_fVolume = 1.0f;
    bool m_bParamsChanged = false;
    String m_Name;
};

class SoundServer {
public:
    SoundServer() = default;
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool Initialize(void* window, uint32_t sampleRate, int32_t speakerConfig, int32_t reserved, uint32_t formatFlags);
    void Shutdown();
    void Set3DAlgorithm(int32_t code);
    int32_t Get3DAlgorithm() const;
    std::unique_ptr<ListenerRecord> CreateListenerRecord();
    void SetListenerRecord(ListenerRecord* record);
    void Commit();
    bool Compact();

    SoundBuffer* CreateSound(const char* name, uint32_t flags);
    void ReleaseSound(SoundBuffer* buffer);
    void SetSoundVolume(float x);
    void SetStreamVolume(float x);

    // Streams (SoundStream.cpp).
    SoundStream* CreateStream(const char* path, uint32_t flags);
    void ReleaseStream(SoundStream* stream);
    void PauseStreams();
    void ResumeStreams();

    DirectSound8* GetDevice() const { return m_pDevice; }
    float GetDistanceFactor() const { return m_fDistanceFactor; }
    void SetDistanceFactor(float factor) { m_fDistanceFactor = factor; }
    float GetStreamVolume() const { return m_fStreamVolume; }
    float GetSoundVolume() const { return m_fSoundVolume; }
    const SoundGuid& GetAlgorithmGuid() const { return m_Algorithm; }
    int32_t GetSavedSpeakerConfig() const { return m_iSavedSpeakerConfig; }
    ListenerRecord* GetListenerRecord() const { return m_pActiveRecord; }
    SoundStream* FirstStream() const { return m_Streams.Head(); }
    SoundBuffer* FirstSound() const { return m_Sounds.Head(); }

private:
    DirectSound8* m_pDevice = nullptr;
    DirectSound3DListener* m_pListener = nullptr;
    float m_fDistanceFactor = 1.0f;
    ListenerRecord* m_pActiveRecord = nullptr;
    // Owned; Shutdown frees the streams and lets the buffers go of their
    // device interfaces before the device goes, the buffers themselves go
    // with the server.
    OwningList<SoundStream> m_Streams;
    OwningList<SoundBuffer> m_Sounds;
    float m_fStreamVolume = 1.0f;
    float m_fSoundVolume = 1.0f;
    SoundGuid m_Algorithm;
    int32_t m_iSavedSpeakerConfig = -1;
};

}  // namespace Vask
