#pragma once
// The sound device as the engine drives it: a device with a primary format
// and a 3-D listener, secondary buffers (static, duplicated, 3-D, streaming
// rings with notification positions), volumes in millibels, pan, frequency,
// play cursor and status. Built over OpenAL Soft.
//
// Static buffers keep their PCM in one OpenAL buffer that every duplicate's
// source shares. A streaming buffer (CTRLPOSITIONNOTIFY) keeps its ring in
// memory; while it plays, the ring is handed to OpenAL one stretch at a time
// (the stretches end at the notification positions) as queued buffers, and
// DirectSound8::PollNotifications signals a position's event once the play
// cursor has passed it. The stream thread calls the poll between its waits.
//
// 3-D settings given with DS3D_DEFERRED wait for CommitDeferredSettings.
// Distances follow the inverse-distance law clamped to each buffer's minimum
// and maximum distance, with the listener's rolloff factor; a buffer made
// with MUTE3DATMAXDISTANCE is silent beyond its maximum distance.
//
// One device at a time: opening a device makes its OpenAL context the
// current one, through which its buffers are driven.
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

namespace Os {
class Event;
}

using DSResult = int32_t;

constexpr DSResult DS_OK = 0;
constexpr DSResult DSERR_GENERIC = static_cast<DSResult>(0x80004005u);
constexpr DSResult DSERR_INVALIDPARAM = static_cast<DSResult>(0x80070057u);
constexpr DSResult DSERR_OUTOFMEMORY = static_cast<DSResult>(0x8007000Eu);
constexpr DSResult DSERR_UNSUPPORTED = static_cast<DSResult>(0x80004001u);
constexpr DSResult DSERR_CONTROLUNAVAIL = static_cast<DSResult>(0x8878001Eu);
constexpr DSResult DSERR_INVALIDCALL = static_cast<DSResult>(0x88780032u);
constexpr DSResult DSERR_NODRIVER = static_cast<DSResult>(0x88780078u);
constexpr DSResult DSERR_BUFFERLOST = static_cast<DSResult>(0x88780096u);

inline bool DSSucceeded(DSResult result) { return result >= 0; }

// Buffer capabilities.
constexpr uint32_t DSBCAPS_PRIMARYBUFFER = 0x1;
constexpr uint32_t DSBCAPS_STATIC = 0x2;
constexpr uint32_t DSBCAPS_LOCHARDWARE = 0x4;
constexpr uint32_t DSBCAPS_LOCSOFTWARE = 0x8;
constexpr uint32_t DSBCAPS_CTRL3D = 0x10;
constexpr uint32_t DSBCAPS_CTRLFREQUENCY = 0x20;
constexpr uint32_t DSBCAPS_CTRLPAN = 0x40;
constexpr uint32_t DSBCAPS_CTRLVOLUME = 0x80;
constexpr uint32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
constexpr uint32_t DSBCAPS_CTRLFX = 0x200;
constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x10000;
constexpr uint32_t DSBCAPS_MUTE3DATMAXDISTANCE = 0x20000;
constexpr uint32_t DSBCAPS_LOCDEFER = 0x40000;

constexpr uint32_t DSBSTATUS_PLAYING = 0x1;
constexpr uint32_t DSBSTATUS_BUFFERLOST = 0x2;
constexpr uint32_t DSBSTATUS_LOOPING = 0x4;

constexpr uint32_t DSBPLAY_LOOPING = 0x1;
constexpr uint32_t DSBLOCK_FROMWRITECURSOR = 0x1;
constexpr uint32_t DSBLOCK_ENTIREBUFFER = 0x2;

constexpr uint32_t DS3D_IMMEDIATE = 0;
constexpr uint32_t DS3D_DEFERRED = 1;
constexpr uint32_t DS3DMODE_NORMAL = 0;
constexpr uint32_t DS3DMODE_HEADRELATIVE = 1;
constexpr uint32_t DS3DMODE_DISABLE = 2;

constexpr uint32_t DSSCL_NORMAL = 1;
constexpr uint32_t DSSCL_PRIORITY = 2;

constexpr int32_t DSBVOLUME_MIN = -10000;
constexpr int32_t DSBVOLUME_MAX = 0;
constexpr int32_t DSBPAN_LEFT = -10000;
constexpr int32_t DSBPAN_RIGHT = 10000;
constexpr uint32_t DSBFREQUENCY_MIN = 100;
constexpr uint32_t DSBFREQUENCY_MAX = 200000;
constexpr uint32_t DSBSIZE_MIN = 4;
constexpr uint32_t DSBSIZE_MAX = 0x0FFFFFFF;

constexpr uint16_t WAVE_FORMAT_PCM = 1;

// The PCM format of a buffer or a decoder (the classic WAVEFORMATEX fields).
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;
};

// Identifies a 3-D processing algorithm.
struct SoundGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const SoundGuid& other) const;
};

// The platform's default algorithm is the all-zero identifier.
extern const SoundGuid DS3DALG_DEFAULT;
extern const SoundGuid DS3DALG_NO_VIRTUALIZATION;
extern const SoundGuid DS3DALG_HRTF_LIGHT;
extern const SoundGuid DS3DALG_HRTF_FULL;

struct DS3DListenerParams {
    uint32_t size = sizeof(DS3DListenerParams);
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 velocity{0.0f, 0.0f, 0.0f};
    Vec3 orientFront{0.0f, 0.0f, 1.0f};
    Vec3 orientTop{0.0f, 1.0f, 0.0f};
    float distanceFactor = 1.0f;
    float rolloffFactor = 1.0f;
    float dopplerFactor = 1.0f;
};

struct DS3DBufferParams {
    uint32_t size = sizeof(DS3DBufferParams);
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 velocity{0.0f, 0.0f, 0.0f};
    uint32_t insideConeAngle = 360;
    uint32_t outsideConeAngle = 360;
    Vec3 coneOrientation{0.0f, 0.0f, -1.0f};
    int32_t coneOutsideVolume = 0;
    float minDistance = 1.0f;
    float maxDistance = 1000000000.0f;
    uint32_t mode = DS3DMODE_NORMAL;
};

struct DSBufferDesc {
    uint32_t flags = 0;
    uint32_t bufferBytes = 0;
    const WaveFormat* format = nullptr;  // null for the primary buffer
    SoundGuid algorithm3D;
};

struct DSNotifyPosition {
    uint32_t offset = 0;
    Os::Event* event = nullptr;
};

class AudioDevice;
class DirectSoundBuffer8;

class DirectSound3DListener {
public:
    DSResult SetAllParameters(const DS3DListenerParams& params, uint32_t apply);
    DSResult GetAllParameters(DS3DListenerParams& params) const;
    DSResult SetPosition(const Vec3& position, uint32_t apply);
    DSResult CommitDeferredSettings();
    void Release();

private:
    friend class DirectSoundBuffer8;
    explicit DirectSound3DListener(AudioDevice* device) : m_pDevice(device) {}
    AudioDevice* m_pDevice;
};

class DirectSound3DBuffer {
public:
    DSResult SetAllParameters(const DS3DBufferParams& params, uint32_t apply);
    DSResult GetAllParameters(DS3DBufferParams& params) const;
    DSResult SetPosition(const Vec3& position, uint32_t apply);
    DSResult SetVelocity(const Vec3& velocity, uint32_t apply);
    DSResult SetMinDistance(float distance, uint32_t apply);
    DSResult SetMaxDistance(float distance, uint32_t apply);
    void Release();

    // Made and dropped with each play of a positional sound's copy: their
    // memory is kept for the next (see KeptBlocks in the source).
    static void* operator new(size_t size);
    static void operator delete(void* block);

private:
    friend class DirectSoundBuffer8;
    explicit DirectSound3DBuffer(DirectSoundBuffer8* buffer) : m_pBuffer(buffer) {}
    DirectSoundBuffer8* m_pBuffer;
};

class DirectSoundNotify {
public:
    // Offsets must lie inside the buffer, in ascending order.
    DSResult SetNotificationPositions(uint32_t count, const DSNotifyPosition* positions);
    void Release();

private:
    friend class DirectSoundBuffer8;
    explicit DirectSoundNotify(DirectSoundBuffer8* buffer) : m_pBuffer(buffer) {}
    DirectSoundBuffer8* m_pBuffer;
};

struct BufferState;

class DirectSoundBuffer8 {
public:
    DSResult Play(uint32_t reserved, uint32_t priority, uint32_t flags);
    DSResult Stop();
    DSResult GetStatus(uint32_t& status) const;
    DSResult SetCurrentPosition(uint32_t position);
    DSResult GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) const;
    // Volume in millibels (DSBVOLUME_MIN..DSBVOLUME_MAX); needs CTRLVOLUME.
    DSResult SetVolume(int32_t millibels);
    DSResult GetVolume(int32_t& millibels) const;
    DSResult SetPan(int32_t pan);
    DSResult GetPan(int32_t& pan) const;
    DSResult SetFrequency(uint32_t hertz);
    DSResult GetFrequency(uint32_t& hertz) const;
    // Gives up to two regions (the second when the range wraps past the end).
    DSResult Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                  uint32_t* bytes2, uint32_t flags);
    DSResult Unlock(void* part1, uint32_t bytes1, void* part2, uint32_t bytes2);
    DSResult Restore();
    DSResult GetFormat(WaveFormat& format) const;
    // Primary buffer only.
    DSResult SetFormat(const WaveFormat& format);
    DirectSound3DListener* Get3DListener();

    // The interfaces a buffer hands out; null when its capabilities lack them.
    DirectSound3DBuffer* Get3DBuffer();
    DirectSoundNotify* GetNotify();

    void Release();

    // A sound played again while it plays is a copy made and dropped in play:
    // the memory of the copies is kept for the next.
    static void* operator new(size_t size);
    static void operator delete(void* block);

    // Marks the buffer lost (what a device reset would do), for tests.
    void SimulateLoss();

private:
    friend class DirectSound8;
    friend class DirectSound3DBuffer;
    friend class DirectSoundNotify;
    friend class AudioDevice;
    DirectSoundBuffer8(AudioDevice* device, BufferState* state) : m_pDevice(device), m_pState(state) {}
    ~DirectSoundBuffer8();
    void Destroy();

    AudioDevice* m_pDevice;
    BufferState* m_pState;
};

class DirectSound8 {
public:
    DSResult SetCooperativeLevel(void* window, uint32_t level);
    DSResult CreateSoundBuffer(const DSBufferDesc& desc, DirectSoundBuffer8** buffer);
    // A new buffer that shares the original's sound data (static buffers).
    DSResult DuplicateSoundBuffer(DirectSoundBuffer8* original, DirectSoundBuffer8** duplicate);
    DSResult GetSpeakerConfig(uint32_t& config) const;
    DSResult SetSpeakerConfig(uint32_t config);
    DSResult Compact();
    // Signals the events of the notification positions that the play cursors
    // of the streaming buffers have passed, and keeps their queues fed.
    void PollNotifications();
    void Release();

    // For a loopback device: mixes the next frames into out (32-bit float,
    // interleaved stereo). False on a device that plays by itself.
    bool RenderLoopback(float* out, int frames);

private:
    friend DSResult DirectSoundCreate8(const char* deviceName, DirectSound8** device);
    explicit DirectSound8(AudioDevice* device) : m_pDevice(device) {}
    ~DirectSound8();
    AudioDevice* m_pDevice;
};

// Opens the named output device (null: the default one). DSERR_NODRIVER when
// OpenAL cannot open it.
DSResult DirectSoundCreate8(const char* deviceName, DirectSound8** device);

// The open device made last (its context is the current one), or null:
// what other players of the process (videos) play their sound on.
DirectSound8* GetCurrentDirectSound();

// The device that DirectSoundCreate8 opens when its caller names none (the
// settings may pick one); null goes back to the default device.
void SetDefaultAudioDevice(const char* deviceName);
// From now on DirectSoundCreate8 opens a loopback device of that rate that
// mixes only when asked (RenderLoopback); 0 goes back to real devices.
// False when OpenAL lacks the loopback extension.
bool UseLoopbackAudio(int sampleRate);

// Millibels to the linear gain OpenAL takes (-10000 is silence).
float MillibelsToGain(int32_t millibels);

}  // namespace Vask
