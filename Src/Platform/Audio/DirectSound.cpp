/*
 * DirectSound's device, buffer, notification and 3-D interfaces are carried out on OpenAL, with
 * one OpenAL source for each secondary buffer. A static buffer is filled through Lock, handed to
 * OpenAL by Unlock and only then playable; its duplicates share that data. A buffer made with
 * position notification is instead a ring, cut into stretches that are queued on its source, and
 * it keeps going only while PollNotifications is called. The shared AudioDevice holds the lock,
 * the listener and the list of secondary buffers. It outlives the DirectSound8 object until the
 * last buffer is dropped, and by then the buffers make no more OpenAL calls.
 */
#include "Platform/Audio/DirectSound.h"

#include "Platform/Os/Thread.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vask {

bool SoundGuid::operator==(const SoundGuid& other) const
{
    return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
           std::memcmp(data4, other.data4, sizeof(data4)) == 0;
}

// Our own identifiers; only their being distinct matters.
const SoundGuid DS3DALG_DEFAULT = {};
const SoundGuid DS3DALG_NO_VIRTUALIZATION = {0x56534B01u, 0x0001, 0x0001, {'V', 'A', 'S', 'K', 'N', 'O', 'V', 'R'}};
const SoundGuid DS3DALG_HRTF_LIGHT = {0x56534B02u, 0x0001, 0x0001, {'V', 'A', 'S', 'K', 'H', 'R', 'L', 'T'}};
const SoundGuid DS3DALG_HRTF_FULL = {0x56534B03u, 0x0001, 0x0001, {'V', 'A', 'S', 'K', 'H', 'R', 'F', 'L'}};

namespace {

constexpr uint32_t DSSPEAKER_STEREO = 4;
// Stretches of a streaming ring queued ahead of the play cursor. Two keep the
// queue behind what a refill of the ring has already written.
constexpr size_t STREAM_QUEUE_DEPTH = 2;

std::string g_DefaultDevice;
bool g_HasDefaultDevice = false;
// Above zero, devices opened from then on render into memory at this rate instead of playing.
int g_LoopbackRate = 0;
// The device whose context was made current last, while it is open.
DirectSound8* g_pCurrentDevice = nullptr;

// DirectSound's space is left-handed (z ahead), OpenAL's right-handed.
void SetVector(ALuint source, ALenum param, const Vec3& v)
{
    alSource3f(source, param, v.x, v.y, -v.z);
}

// Expects a format that IsSupportedFormat accepted: whatever is not mono counts as stereo, and
// whatever is not 8-bit as 16-bit.
ALenum AlFormatOf(const WaveFormat& format)
{
    if (format.channels == 1)
        return format.bitsPerSample == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    return format.bitsPerSample == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

// Accepts 8- or 16-bit PCM in mono or stereo with a matching block size, such as 2 * 16 / 8 = 4
// bytes for 16-bit stereo. Later code divides by the block size and the sample rate, so neither
// may be zero. A null format is refused.
bool IsSupportedFormat(const WaveFormat* format)
{
    return format && format->formatTag == WAVE_FORMAT_PCM && (format->channels == 1 || format->channels == 2) &&
           (format->bitsPerSample == 8 || format->bitsPerSample == 16) && format->samplesPerSec > 0 &&
           format->blockAlign == format->channels * format->bitsPerSample / 8;
}

}  // namespace

// The PCM of a static buffer, shared by its duplicates.
struct SharedSound {
    // The copy that Lock hands out. It must not change size, as callers write through pointers
    // into it after Lock has returned.
    std::vector<uint8_t> bytes;
    // 0 until the first Unlock, and again once the device has closed.
    ALuint alBuffer = 0;

    // Runs when the last buffer sharing the data goes. The device's destructor sets the name to 0,
    // so a sound that outlives the device makes no OpenAL call here.
    ~SharedSound()
    {
        if (alBuffer)
            alDeleteBuffers(1, &alBuffer);
    }
};

// A piece of the ring as OpenAL holds it. The start lets StreamCursor turn OpenAL's offset within
// the queue back into a ring offset.
struct QueuedStretch {
    ALuint buffer;
    uint32_t start;
    uint32_t length;
};

// The stretches queued on a streaming source, oldest first, in a fixed ring:
// feeding a playing stream takes no memory.
class StretchQueue {
public:
    size_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    bool full() const { return m_Count == STREAM_QUEUE_DEPTH; }
    // Meaningful only while the queue is not empty.
    const QueuedStretch& front() const { return m_Items[m_Head]; }
    const QueuedStretch& operator[](size_t i) const { return m_Items[(m_Head + i) % STREAM_QUEUE_DEPTH]; }

    // The queue must not be full, or the oldest entry would be overwritten. With the head at 1 and
    // one entry, the new one goes into slot (1 + 1) % 2 = 0.
    void push_back(const QueuedStretch& stretch)
    {
        m_Items[(m_Head + m_Count) % STREAM_QUEUE_DEPTH] = stretch;
        ++m_Count;
    }

    void pop_front()
    {
        m_Head = (m_Head + 1) % STREAM_QUEUE_DEPTH;
        --m_Count;
    }

    void clear()
    {
        m_Head = 0;
        m_Count = 0;
    }

    // Hands every queued stretch's buffer to the spares and empties the queue.
    void MoveBuffersTo(std::vector<ALuint>& spare)
    {
        // The spares get their capacity when the buffer is made, enough for a full queue, so this
        // does not allocate.
        for (size_t i = 0; i < m_Count; ++i)
            spare.push_back((*this)[i].buffer);
        clear();
    }

private:
    QueuedStretch m_Items[STREAM_QUEUE_DEPTH] = {};
    size_t m_Head = 0;
    size_t m_Count = 0;
};

// The blocks that buffers, their states and their positional parts take,
// each kind kept on a list of its own, threaded through the blocks dropped:
// copies of a playing sound are made and dropped while the game plays. A
// device makes as many of each kind as it has sources (every buffer holds
// one) when it opens, so that a copy takes no memory from the heap however
// many play at once. The blocks stay with the program.
namespace {

// A list of free blocks for one type, with its own lock because several devices draw on the same
// list. Blocks hold raw memory only; constructors and destructors run outside.
template <class Kept>
class KeptBlocks {
public:
    static void* Take()
    {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            if (void* block = Head()) {
                Head() = *static_cast<void**>(block);
                return block;
            }
            // Blocks taken straight from the heap count as well, so a later Reserve makes that
            // many fewer. The allocation itself waits until the lock is released.
            ++Made();
        }
        return ::operator new(Size());
    }

    // Blocks made up to `count` in all, the new ones kept for taking.
    static void Reserve(size_t count)
    {
        // The count covers blocks in use as well as free ones: after a device with 256 sources, a
        // second one with 256 adds nothing.
        std::lock_guard<std::mutex> lock(Mutex());
        for (; Made() < count; ++Made()) {
            void* block = ::operator new(Size());
            *static_cast<void**>(block) = Head();
            Head() = block;
        }
    }

    static void Give(void* block)
    {
        if (!block)
            return;
        std::lock_guard<std::mutex> lock(Mutex());
        *static_cast<void**>(block) = Head();
        Head() = block;
    }

private:
    // A kept block holds the link to the next.
    static constexpr size_t Size() { return std::max(sizeof(Kept), sizeof(void*)); }
    // Statics inside functions are made at first use, so the list works whatever the order in
    // which the program's globals are set up. Each type that uses the template gets its own set.
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static void*& Head()
    {
        static void* head = nullptr;
        return head;
    }
    static size_t& Made()
    {
        static size_t made = 0;
        return made;
    }
};

}  // namespace

// What stands behind one buffer object, which owns it; the device's list holds a plain pointer to
// secondary ones. Static buffers use `sound`, streaming ones the ring fields, and a primary buffer
// neither.
struct BufferState {
    static void* operator new(size_t size);
    static void operator delete(void* block) { KeptBlocks<BufferState>::Give(block); }

    uint32_t flags = 0;
    WaveFormat format;
    bool primary = false;
    // Set only by SimulateLoss. Play and Lock refuse while it is on.
    bool lost = false;
    ALuint source = 0;
    std::shared_ptr<SharedSound> sound;  // static buffers
    int32_t volume = 0;
    int32_t pan = 0;
    uint32_t frequency = 0;  // 0: the data's own rate
    bool looping = false;
    bool muted = false;  // beyond the maximum distance with MUTE3DATMAXDISTANCE
    DS3DBufferParams params;
    // Deferred settings, valid only while hasPending is set; CommitDeferredSettings moves them to
    // `params`.
    DS3DBufferParams pending;
    bool hasPending = false;
    std::unique_ptr<DirectSound3DBuffer> buffer3D;
    std::unique_ptr<DirectSoundNotify> notify;
    std::unique_ptr<DirectSound3DListener> listener;

    // Streaming rings.
    bool streaming = false;
    std::vector<uint8_t> ring;
    std::vector<DSNotifyPosition> positions;
    bool playing = false;
    uint32_t cursor = 0;      // the play cursor while stopped
    uint32_t queueEnd = 0;    // ring offset after the last queued stretch
    uint32_t lastCursor = 0;  // the cursor at the previous poll
    StretchQueue queue;
    std::vector<ALuint> spare;  // the stream's buffers not on the queue; with those on it, at most its depth
};

// The kept blocks fit exactly this type, so any other size goes to the general heap.
void* BufferState::operator new(size_t size)
{
    return size == sizeof(BufferState) ? KeptBlocks<BufferState>::Take() : ::operator new(size);
}

// Shared by the DirectSound8 object and its buffers. The methods that touch sources take no lock
// of their own: the caller holds the mutex, except during creation, when nobody else knows the
// device yet.
class AudioDevice {
public:
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool loopback = false;
    std::recursive_mutex mutex;
    DS3DListenerParams listener;
    DS3DListenerParams pendingListener;
    bool listenerPending = false;
    uint32_t speakerConfig = DSSPEAKER_STEREO;
    WaveFormat primaryFormat;
    std::vector<BufferState*> buffers;  // every secondary buffer
    int holders = 1;                    // the device object and every buffer object
    bool closed = false;                // OpenAL device closed, buffers left over

    // Call this after the mutex has been released, because the last holder destroys the mutex
    // along with the device.
    void Drop()
    {
        if (--holders == 0)
            delete this;
    }

    void ApplyListener()
    {
        const DS3DListenerParams& l = listener;
        alListener3f(AL_POSITION, l.position.x, l.position.y, -l.position.z);
        alListener3f(AL_VELOCITY, l.velocity.x, l.velocity.y, -l.velocity.z);
        const ALfloat orientation[6] = {l.orientFront.x, l.orientFront.y, -l.orientFront.z,
                                        l.orientTop.x,   l.orientTop.y,   -l.orientTop.z};
        alListenerfv(AL_ORIENTATION, orientation);
        alDopplerFactor(std::max(0.0f, l.dopplerFactor));
        const float metersPerUnit = l.distanceFactor > 0.0f ? l.distanceFactor : 1.0f;
        // OpenAL wants the speed of sound in world units. The distance factor is metres per unit,
        // so with 0.01 the 343.3 m/s become 34330 units a second. A factor of zero or below is
        // taken as 1.
        alSpeedOfSound(343.3f / metersPerUnit);
        // Rolloff and muting by distance depend on the listener, so a change to it has to reach
        // the 3-D buffers as well.
        for (BufferState* state : buffers)
            if (state->flags & DSBCAPS_CTRL3D)
                Apply3D(state);
    }

    // Muting by distance overrides the volume without losing it, so the sound returns at its old
    // level when it comes back into range.
    void ApplyGain(BufferState* state)
    {
        const float gain = state->muted ? 0.0f : MillibelsToGain(state->volume);
        alSourcef(state->source, AL_GAIN, gain);
    }

    // Pans by placing the source on a half circle of radius 1 in front of the listener: a pan of
    // 6000 gives x = 0.6 and a depth of 0.8, so the distance stays 1. The rolloff of 0 keeps
    // distance from affecting loudness.
    void ApplyPan(BufferState* state)
    {
        const float x = static_cast<float>(state->pan) / 10000.0f;
        alSourcei(state->source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(state->source, AL_POSITION, x, 0.0f, -std::sqrt(std::max(0.0f, 1.0f - x * x)));
        alSourcef(state->source, AL_ROLLOFF_FACTOR, 0.0f);
    }

    // Writes the current parameters to the source in full. It uses the listener's rolloff and
    // position, so the listener must be up to date first.
    void Apply3D(BufferState* state)
    {
        const DS3DBufferParams& p = state->params;
        const ALuint s = state->source;
        // Both the head-relative and the disabled mode count positions from the listener; only the
        // normal mode uses world space.
        const bool relative = p.mode != DS3DMODE_NORMAL;
        alSourcei(s, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
        if (p.mode == DS3DMODE_DISABLE) {
            // With 3-D processing disabled, the sound sits on the listener itself with no falloff,
            // so neither movement nor distance changes its loudness.
            alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSourcef(s, AL_ROLLOFF_FACTOR, 0.0f);
        } else {
            SetVector(s, AL_POSITION, p.position);
            alSourcef(s, AL_ROLLOFF_FACTOR, std::max(0.0f, listener.rolloffFactor));
        }
        SetVector(s, AL_VELOCITY, p.velocity);
        alSourcef(s, AL_REFERENCE_DISTANCE, std::max(p.minDistance, 0.0f));
        // Keeps the maximum from falling below the minimum, which would turn the clamping range
        // inside out.
        alSourcef(s, AL_MAX_DISTANCE, std::max(p.maxDistance, p.minDistance));
        alSourcef(s, AL_CONE_INNER_ANGLE, static_cast<float>(p.insideConeAngle));
        alSourcef(s, AL_CONE_OUTER_ANGLE, static_cast<float>(p.outsideConeAngle));
        alSourcef(s, AL_CONE_OUTER_GAIN, MillibelsToGain(p.coneOutsideVolume));
        SetVector(s, AL_DIRECTION, p.coneOrientation);
        bool muted = false;
        // The distance model stops lowering the gain at the maximum distance but does not silence
        // the sound, so buffers with this flag are muted by hand.
        if ((state->flags & DSBCAPS_MUTE3DATMAXDISTANCE) && p.mode != DS3DMODE_DISABLE) {
            Vec3 d = p.position;
            if (!relative)
                d = Vec3{d.x - listener.position.x, d.y - listener.position.y, d.z - listener.position.z};
            // Squares are compared to save a root: an offset of (3, 4, 0) gives 25, which is over
            // 16 for a maximum of 4, so the sound is muted.
            muted = d.x * d.x + d.y * d.y + d.z * d.z > p.maxDistance * p.maxDistance;
        }
        // The gain is written only when the sound crosses the border, not at every move.
        if (muted != state->muted) {
            state->muted = muted;
            ApplyGain(state);
        }
    }

    // Queues stretches of a playing ring until the queue is deep enough. Once
    // the queue's buffers exist this takes no memory of ours; OpenAL 1.19 still
    // takes a small list entry from the C heap for each buffer it queues.
    void FeedStream(BufferState* state)
    {
        const uint32_t size = static_cast<uint32_t>(state->ring.size());
        while (!state->queue.full()) {
            // A stretch ends just after the next notification position, or at the ring's end. With
            // 8000 bytes and positions 3999 and 7999, the first runs from 0 to 4000 and the second
            // from 4000 to 8000; the end then wraps to 0.
            uint32_t end = size;
            for (const DSNotifyPosition& p : state->positions)
                if (p.offset + 1 > state->queueEnd && p.offset + 1 < end)
                    end = p.offset + 1;
            // Without positions a stretch is a sixteenth of the ring, 1000 bytes of 16000, but at
            // least one block, so that each pass moves on.
            if (state->positions.empty())
                end = std::min(size, state->queueEnd + std::max<uint32_t>(size / 16, state->format.blockAlign));
            ALuint buffer;
            if (!state->spare.empty()) {
                buffer = state->spare.back();
                state->spare.pop_back();
            } else {
                alGenBuffers(1, &buffer);
                // When OpenAL has no buffer to give, what is queued keeps playing and the next
                // poll tries again.
                if (alGetError() != AL_NO_ERROR)
                    return;
            }
            const uint32_t length = end - state->queueEnd;
            // OpenAL copies the bytes here. Later writes to this part of the ring are heard only
            // on the next round, which is why the queue is kept short.
            alBufferData(buffer, AlFormatOf(state->format), state->ring.data() + state->queueEnd,
                         static_cast<ALsizei>(length), static_cast<ALsizei>(state->format.samplesPerSec));
            alSourceQueueBuffers(state->source, 1, &buffer);
            // This record has to mirror OpenAL's own queue entry by entry, as UnqueueProcessed and
            // StreamCursor rely on both having the same front.
            state->queue.push_back({buffer, state->queueEnd, length});
            state->queueEnd = end % size;
        }
    }

    // OpenAL finishes buffers in the order they were queued, so the processed ones are those at
    // the front of our queue. Their names go to the spares for FeedStream to use again.
    void UnqueueProcessed(BufferState* state)
    {
        ALint processed = 0;
        alGetSourcei(state->source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0 && !state->queue.empty()) {
            ALuint buffer = state->queue.front().buffer;
            alSourceUnqueueBuffers(state->source, 1, &buffer);
            state->spare.push_back(buffer);
            state->queue.pop_front();
        }
    }

    // OpenAL's byte offset counts from the first buffer still queued, so the front stretch's start
    // is added. With a front at 7000, an offset of 1500 and a ring of 8000, the cursor is 500. A
    // stopped stream answers with the stored cursor.
    uint32_t StreamCursor(const BufferState* state) const
    {
        if (!state->playing || state->queue.empty())
            return state->cursor;
        ALint offset = 0;
        alGetSourcei(state->source, AL_BYTE_OFFSET, &offset);
        const uint32_t size = static_cast<uint32_t>(state->ring.size());
        return static_cast<uint32_t>((state->queue.front().start + static_cast<uint64_t>(std::max(offset, 0))) % size);
    }

    // Takes every stretch off the source; the cursor stays where it was.
    void DrainStream(BufferState* state)
    {
        // Read first: once the source is stopped and the queue emptied, the position could no
        // longer be worked out.
        state->cursor = StreamCursor(state);
        alSourceStop(state->source);
        // Setting no buffer takes the whole queue off a stopped source, played or not, so the
        // buffers can be filled again.
        alSourcei(state->source, AL_BUFFER, 0);
        state->queue.MoveBuffersTo(state->spare);
        // The data that was queued but not heard will be queued again from here.
        state->queueEnd = state->cursor;
        state->lastCursor = state->cursor;
    }

    // Begins at the stored cursor with an empty queue, so a playing stream must go through
    // DrainStream first. The queue is filled before the source is started, as there would be
    // nothing to play otherwise.
    void StartStream(BufferState* state)
    {
        state->queueEnd = state->cursor;
        state->lastCursor = state->cursor;
        FeedStream(state);
        alSourcePlay(state->source);
    }

    // One round of upkeep for a playing ring: signal the positions passed since the last round,
    // take back finished buffers, queue new stretches and restart a source that stopped.
    void PollStream(BufferState* state)
    {
        if (!state->playing)
            return;
        const uint32_t cursor = StreamCursor(state);
        const uint32_t last = state->lastCursor;
        if (cursor != last) {
            for (const DSNotifyPosition& p : state->positions) {
                // The range includes the last cursor but not the new one, so a position is not
                // signalled twice in a row. After a wrap from 7000 to 500 it covers offsets from
                // 7000 up and those below 500.
                const bool passed =
                    cursor > last ? (p.offset >= last && p.offset < cursor) : (p.offset >= last || p.offset < cursor);
                if (passed && p.event)
                    p.event->Set();
            }
            state->lastCursor = cursor;
        }
        // Finished buffers go first, as they free both the places and the buffers that FeedStream
        // needs.
        UnqueueProcessed(state);
        FeedStream(state);
        ALint sourceState = AL_STOPPED;
        alGetSourcei(state->source, AL_SOURCE_STATE, &sourceState);
        if (sourceState != AL_PLAYING)  // ran dry: go on with what is queued
            alSourcePlay(state->source);
    }
};

// Hundredths of a decibel to a linear factor: -2000 gives 0.1 and -600 about 0.5. The lowest
// volume is true silence rather than a tiny gain, and values above 0 do not amplify.
float MillibelsToGain(int32_t millibels)
{
    if (millibels <= DSBVOLUME_MIN)
        return 0.0f;
    if (millibels >= 0)
        return 1.0f;
    return std::pow(10.0f, static_cast<float>(millibels) / 2000.0f);
}

// The name is copied and used by later DirectSoundCreate8 calls that pass no name; devices already
// open are not affected. Null goes back to the system's choice.
void SetDefaultAudioDevice(const char* deviceName)
{
    g_HasDefaultDevice = deviceName != nullptr;
    g_DefaultDevice = deviceName ? deviceName : "";
}

// A rate of zero or below switches loopback off. If OpenAL lacks the extension, the earlier
// setting stays and the result is false. Only devices created afterwards are affected.
bool UseLoopbackAudio(int sampleRate)
{
    if (sampleRate <= 0) {
        g_LoopbackRate = 0;
        return true;
    }
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
        return false;
    g_LoopbackRate = sampleRate;
    return true;
}

DSResult DirectSoundCreate8(const char* deviceName, DirectSound8** out)
{
    if (!out)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    // Owned here until the very end, so a failed step frees the record by itself. The OpenAL
    // device and context are not covered by that and are closed by hand below.
    auto device = std::make_unique<AudioDevice>();
    if (g_LoopbackRate > 0) {
        device->device = alcLoopbackOpenDeviceSOFT(nullptr);
        device->loopback = true;
    } else {
        if (!deviceName && g_HasDefaultDevice)
            deviceName = g_DefaultDevice.c_str();
        device->device = alcOpenDevice(deviceName);
    }
    if (!device->device)
        return DSERR_NODRIVER;
    if (device->loopback) {
        // RenderLoopback delivers this layout: stereo floats at the chosen rate, with head-related
        // filtering switched off.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY,            g_LoopbackRate,  ALC_HRTF_SOFT,        ALC_FALSE,
                                     0};
        device->context = alcCreateContext(device->device, attributes);
    } else {
        device->context = alcCreateContext(device->device, nullptr);
    }
    if (!device->context || !alcMakeContextCurrent(device->context)) {
        if (device->context)
            alcDestroyContext(device->context);
        alcCloseDevice(device->device);
        return DSERR_NODRIVER;
    }
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    // Gives OpenAL the default listener; there are no buffers yet to apply it to.
    device->ApplyListener();
    // Every secondary buffer holds one of the device's sources: room for as
    // many as it has, so that buffers made in play (copies of a playing
    // sound) do not grow the list or take memory.
    ALCint mono = 0, stereo = 0;
    alcGetIntegerv(device->device, ALC_MONO_SOURCES, 1, &mono);
    alcGetIntegerv(device->device, ALC_STEREO_SOURCES, 1, &stereo);
    // 255 mono and 1 stereo source make room for 256 buffers. The bounds keep an odd answer from
    // the driver from reserving nothing sensible or far too much.
    const auto sources = static_cast<size_t>(std::clamp(mono + stereo, 0, 4096));
    device->buffers.reserve(sources);
    KeptBlocks<BufferState>::Reserve(sources);
    KeptBlocks<DirectSoundBuffer8>::Reserve(sources);
    KeptBlocks<DirectSound3DBuffer>::Reserve(sources);
    *out = new DirectSound8(device.release());
    g_pCurrentDevice = *out;
    return DS_OK;
}

DirectSound8* GetCurrentDirectSound()
{
    return g_pCurrentDevice;
}

// Closes OpenAL at once even if buffers are still held. They keep their state and the shared
// device record, which goes when the last of them is released.
DirectSound8::~DirectSound8()
{
    if (g_pCurrentDevice == this)
        g_pCurrentDevice = nullptr;
    AudioDevice* device = m_pDevice;
    {
        std::lock_guard<std::recursive_mutex> lock(device->mutex);
        // Buffers still held keep their records but lose their sound.
        for (BufferState* state : device->buffers) {
            alSourceStop(state->source);
            // A buffer cannot be deleted while a source uses it, so each source is emptied and
            // deleted before the buffers are.
            alSourcei(state->source, AL_BUFFER, 0);
            alDeleteSources(1, &state->source);
            state->source = 0;
            state->queue.MoveBuffersTo(state->spare);
            state->playing = false;
            if (!state->spare.empty())
                alDeleteBuffers(static_cast<ALsizei>(state->spare.size()), state->spare.data());
            state->spare.clear();
            // Duplicates share one OpenAL buffer; setting the name to 0 makes the next of them
            // skip it.
            if (state->sound && state->sound->alBuffer) {
                alDeleteBuffers(1, &state->sound->alBuffer);
                state->sound->alBuffer = 0;
            }
        }
        // A context has to be given up before it can be destroyed.
        if (alcGetCurrentContext() == device->context)
            alcMakeContextCurrent(nullptr);
        alcDestroyContext(device->context);
        alcCloseDevice(device->device);
        // From here on a buffer's Destroy only frees memory, since its OpenAL names went with the
        // context.
        device->closed = true;
    }
    // Outside the lock's scope, because this may delete the device together with its mutex.
    device->Drop();
}

void DirectSound8::Release() { delete this; }

// The level is only checked; nothing is stored and no sound changes.
DSResult DirectSound8::SetCooperativeLevel(void* /*window*/, uint32_t level)
{
    return (level == DSSCL_NORMAL || level == DSSCL_PRIORITY || level == 3) ? DS_OK : DSERR_INVALIDPARAM;
}

DSResult DirectSound8::GetSpeakerConfig(uint32_t& config) const
{
    config = m_pDevice->speakerConfig;
    return DS_OK;
}

DSResult DirectSound8::SetSpeakerConfig(uint32_t config)
{
    m_pDevice->speakerConfig = config;
    return DS_OK;
}

DSResult DirectSound8::Compact() { return DS_OK; }

// Makes one of three kinds: a primary buffer, which has no source and gives access to the format
// and the listener; a streaming ring, if position notification is asked for; or a static buffer.
DSResult DirectSound8::CreateSoundBuffer(const DSBufferDesc& desc, DirectSoundBuffer8** out)
{
    if (!out)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    auto state = std::make_unique<BufferState>();
    state->flags = desc.flags;
    if (m_pDevice->closed)
        return DSERR_NODRIVER;
    if (desc.flags & DSBCAPS_PRIMARYBUFFER) {
        state->primary = true;
        state->format = m_pDevice->primaryFormat;
        // Each buffer object counts as a holder, so the device record stays until that buffer is
        // gone. The primary one does not enter the list of buffers, as it has no source to update.
        ++m_pDevice->holders;
        *out = new DirectSoundBuffer8(m_pDevice, state.release());
        return DS_OK;
    }
    // The size must be a whole number of sample blocks; 1002 bytes of 16-bit stereo are refused,
    // 1000 are taken.
    if (!IsSupportedFormat(desc.format) || desc.bufferBytes < DSBSIZE_MIN || desc.bufferBytes > DSBSIZE_MAX ||
        desc.bufferBytes % desc.format->blockAlign != 0)
        return DSERR_INVALIDPARAM;
    if ((desc.flags & DSBCAPS_CTRL3D) && desc.format->channels != 1)
        return DSERR_INVALIDPARAM;  // positional sound needs mono data
    state->format = *desc.format;
    // Clears an older error, so that the test below speaks only of the new source. Running out of
    // sources is an ordinary failure here.
    alGetError();
    alGenSources(1, &state->source);
    if (alGetError() != AL_NO_ERROR)
        return DSERR_OUTOFMEMORY;
    if (desc.flags & DSBCAPS_CTRLPOSITIONNOTIFY) {
        state->streaming = true;
        state->ring.assign(desc.bufferBytes, 0);
        // Room for every buffer a full queue can return, so that recycling them in play takes no
        // memory.
        state->spare.reserve(STREAM_QUEUE_DEPTH);
    } else {
        state->sound = std::make_shared<SharedSound>();
        state->sound->bytes.assign(desc.bufferBytes, 0);
    }
    BufferState* raw = state.release();
    m_pDevice->buffers.push_back(raw);
    // Exactly one of the two places the source, as both write its position, its relative flag and
    // its rolloff.
    if (desc.flags & DSBCAPS_CTRL3D)
        m_pDevice->Apply3D(raw);
    else
        m_pDevice->ApplyPan(raw);
    m_pDevice->ApplyGain(raw);
    ++m_pDevice->holders;
    *out = new DirectSoundBuffer8(m_pDevice, raw);
    return DS_OK;
}

// Gives another source for the same data, so a sound can overlap itself without a second copy of
// its bytes. Volume, pan and frequency are taken over from the original.
DSResult DirectSound8::DuplicateSoundBuffer(DirectSoundBuffer8* original, DirectSoundBuffer8** out)
{
    // Only static buffers have a shared sound, so this refuses streaming and primary buffers too.
    if (!original || !out || !original->m_pState->sound)
        return DSERR_INVALIDPARAM;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    if (m_pDevice->closed)
        return DSERR_NODRIVER;
    const BufferState* from = original->m_pState;
    if (from->flags & DSBCAPS_CTRLFX)
        return DSERR_INVALIDCALL;
    auto state = std::make_unique<BufferState>();
    state->flags = from->flags;
    state->format = from->format;
    state->volume = from->volume;
    state->pan = from->pan;
    state->frequency = from->frequency;
    state->sound = from->sound;
    alGetError();
    alGenSources(1, &state->source);
    if (alGetError() != AL_NO_ERROR)
        return DSERR_OUTOFMEMORY;
    // If the original has not been unlocked yet there is nothing to attach; the first Unlock
    // reaches this copy along with the others.
    if (state->sound->alBuffer)
        alSourcei(state->source, AL_BUFFER, static_cast<ALint>(state->sound->alBuffer));
    BufferState* raw = state.release();
    m_pDevice->buffers.push_back(raw);
    if (raw->flags & DSBCAPS_CTRL3D)
        m_pDevice->Apply3D(raw);
    else
        m_pDevice->ApplyPan(raw);
    m_pDevice->ApplyGain(raw);
    // A new source plays at pitch 1, so a changed rate has to be set again: 11025 on data of 22050
    // gives 0.5.
    if (raw->frequency)
        alSourcef(raw->source, AL_PITCH, static_cast<float>(raw->frequency) / raw->format.samplesPerSec);
    ++m_pDevice->holders;
    *out = new DirectSoundBuffer8(m_pDevice, raw);
    return DS_OK;
}

// Has to be called regularly while a stream plays: both the notification events and the refilling
// of the queues happen only in here.
void DirectSound8::PollNotifications()
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    for (BufferState* state : m_pDevice->buffers)
        if (state->streaming)
            m_pDevice->PollStream(state);
}

// Writes `frames` stereo frames, so `out` needs room for twice as many floats. It returns false
// for a device that plays normally and for a count of zero or below.
bool DirectSound8::RenderLoopback(float* out, int frames)
{
    if (!m_pDevice->loopback || frames <= 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    alcRenderSamplesSOFT(m_pDevice->device, out, frames);
    return true;
}

// --- buffers ---

DirectSoundBuffer8::~DirectSoundBuffer8()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
        Destroy();
    }
    // The lock has ended by now, as dropping the last hold deletes the device and its mutex.
    m_pDevice->Drop();
}

// The caller holds the lock. The state leaves the device's list first, so that no later walk over
// the list meets a dead pointer.
void DirectSoundBuffer8::Destroy()
{
    BufferState* state = m_pState;
    auto& list = m_pDevice->buffers;
    list.erase(std::remove(list.begin(), list.end(), state), list.end());
    if (m_pDevice->closed) {
        delete state;
        return;
    }
    // A primary buffer has no source. For the others the order matters: stop, detach, delete the
    // source, and only then the buffers it used.
    if (state->source) {
        alSourceStop(state->source);
        alSourcei(state->source, AL_BUFFER, 0);
        alDeleteSources(1, &state->source);
    }
    state->queue.MoveBuffersTo(state->spare);
    if (!state->spare.empty())
        alDeleteBuffers(static_cast<ALsizei>(state->spare.size()), state->spare.data());
    // May drop the last share of a static sound, which deletes its OpenAL buffer; that works
    // because the source above is already gone.
    delete state;
}

void DirectSoundBuffer8::Release() { delete this; }

void* DirectSoundBuffer8::operator new(size_t size)
{
    return size == sizeof(DirectSoundBuffer8) ? KeptBlocks<DirectSoundBuffer8>::Take() : ::operator new(size);
}

void DirectSoundBuffer8::operator delete(void* block) { KeptBlocks<DirectSoundBuffer8>::Give(block); }

// Makes Play and Lock answer as if the buffer's memory had been taken away, until Restore is
// called. The data itself is untouched.
void DirectSoundBuffer8::SimulateLoss()
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    m_pState->lost = true;
}

DSResult DirectSoundBuffer8::Restore()
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    m_pState->lost = false;
    return DS_OK;
}

DSResult DirectSoundBuffer8::Play(uint32_t /*reserved*/, uint32_t /*priority*/, uint32_t flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    BufferState* state = m_pState;
    if (state->primary)
        return DS_OK;
    if (state->lost)
        return DSERR_BUFFERLOST;
    state->looping = (flags & DSBPLAY_LOOPING) != 0;
    if (state->streaming) {
        // Playing a running stream again does not restart it. The flag goes on before StartStream,
        // so that the stream counts as playing once it is fed.
        if (!state->playing) {
            state->playing = true;
            m_pDevice->StartStream(state);
        }
        return DS_OK;
    }
    // Nothing has been unlocked yet, so there is no sound to play.
    if (!state->sound->alBuffer)
        return DSERR_INVALIDCALL;
    alSourcei(state->source, AL_LOOPING, state->looping ? AL_TRUE : AL_FALSE);
    ALint sourceState = AL_STOPPED;
    alGetSourcei(state->source, AL_SOURCE_STATE, &sourceState);
    // Playing a source that already plays would start it over from the beginning. A paused one
    // goes on from where Stop left it.
    if (sourceState != AL_PLAYING)
        alSourcePlay(state->source);
    return alGetError() == AL_NO_ERROR ? DS_OK : DSERR_GENERIC;
}

DSResult DirectSoundBuffer8::Stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    BufferState* state = m_pState;
    if (state->primary)
        return DS_OK;
    if (state->streaming) {
        if (state->playing) {
            // Must come before the flag is cleared, because StreamCursor asks the source only
            // while the stream counts as playing; otherwise the old cursor would be kept.
            m_pDevice->DrainStream(state);
            state->playing = false;
        }
        return DS_OK;
    }
    ALint sourceState = AL_STOPPED;
    alGetSourcei(state->source, AL_SOURCE_STATE, &sourceState);
    if (sourceState == AL_PLAYING)
        alSourcePause(state->source);  // keeps the position, as a stop does here
    return DS_OK;
}

DSResult DirectSoundBuffer8::GetStatus(uint32_t& status) const
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    const BufferState* state = m_pState;
    status = 0;
    if (state->lost)
        status |= DSBSTATUS_BUFFERLOST;
    if (state->primary)
        return DS_OK;
    // A stream goes by its own flag, as its source may have run dry between two polls while the
    // stream is still meant to play. For static buffers the source is asked, since they end by
    // themselves.
    bool playing = state->playing;
    if (!state->streaming) {
        ALint sourceState = AL_STOPPED;
        alGetSourcei(state->source, AL_SOURCE_STATE, &sourceState);
        playing = sourceState == AL_PLAYING;
    }
    // A ring goes round until stopped, so it reports looping whatever flags Play was given.
    if (playing)
        status |= DSBSTATUS_PLAYING | (state->looping || state->streaming ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
}

DSResult DirectSoundBuffer8::SetCurrentPosition(uint32_t position)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    BufferState* state = m_pState;
    if (state->primary)
        return DSERR_INVALIDCALL;
    const uint32_t size =
        static_cast<uint32_t>(state->streaming ? state->ring.size() : state->sound->bytes.size());
    if (position >= size)
        return DSERR_INVALIDPARAM;
    // Rounds down to the start of a sample block: 1003 with blocks of 4 becomes 1000. Starting
    // within a block would mix up bytes and channels.
    position -= position % state->format.blockAlign;
    if (state->streaming) {
        if (state->playing) {
            // Draining stores the old position in the cursor, so the new one is set after it and
            // before the restart.
            m_pDevice->DrainStream(state);
            state->cursor = position;
            m_pDevice->StartStream(state);
        } else {
            state->cursor = position;
        }
        return DS_OK;
    }
    if (!state->sound->alBuffer)
        return DS_OK;
    // On a source that is not playing the offset applies at its next play.
    alSourcei(state->source, AL_BYTE_OFFSET, static_cast<ALint>(position));
    return alGetError() == AL_NO_ERROR ? DS_OK : DSERR_GENERIC;
}

// Play and write cursor get the same value, and either pointer may be null. A static buffer that
// has not been unlocked yet reports 0.
DSResult DirectSoundBuffer8::GetCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) const
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    const BufferState* state = m_pState;
    if (state->primary)
        return DSERR_INVALIDCALL;
    uint32_t cursor = 0;
    if (state->streaming) {
        cursor = m_pDevice->StreamCursor(state);
    } else if (state->sound->alBuffer) {
        ALint offset = 0;
        alGetSourcei(state->source, AL_BYTE_OFFSET, &offset);
        cursor = static_cast<uint32_t>(std::max(offset, 0));
    }
    if (playCursor)
        *playCursor = cursor;
    if (writeCursor)
        *writeCursor = cursor;
    return DS_OK;
}

DSResult DirectSoundBuffer8::SetVolume(int32_t millibels)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    // Needs the volume flag from creation. An out-of-range value is refused below rather than
    // clamped, and the old volume stays.
    if (!(m_pState->flags & DSBCAPS_CTRLVOLUME) || m_pState->primary)
        return DSERR_CONTROLUNAVAIL;
    if (millibels < DSBVOLUME_MIN || millibels > DSBVOLUME_MAX)
        return DSERR_INVALIDPARAM;
    m_pState->volume = millibels;
    m_pDevice->ApplyGain(m_pState);
    return DS_OK;
}

DSResult DirectSoundBuffer8::GetVolume(int32_t& millibels) const
{
    if (!(m_pState->flags & DSBCAPS_CTRLVOLUME))
        return DSERR_CONTROLUNAVAIL;
    millibels = m_pState->volume;
    return DS_OK;
}

DSResult DirectSoundBuffer8::SetPan(int32_t pan)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    // A 3-D buffer cannot be panned, because panning works by moving the source and would
    // overwrite its position.
    if (!(m_pState->flags & DSBCAPS_CTRLPAN) || (m_pState->flags & DSBCAPS_CTRL3D) || m_pState->primary)
        return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
        return DSERR_INVALIDPARAM;
    m_pState->pan = pan;
    m_pDevice->ApplyPan(m_pState);
    return DS_OK;
}

DSResult DirectSoundBuffer8::GetPan(int32_t& pan) const
{
    if (!(m_pState->flags & DSBCAPS_CTRLPAN))
        return DSERR_CONTROLUNAVAIL;
    pan = m_pState->pan;
    return DS_OK;
}

// Changes speed and pitch together through the ratio to the data's own rate: 44100 on data of
// 22050 plays twice as fast. A value of 0 returns to the data's rate.
DSResult DirectSoundBuffer8::SetFrequency(uint32_t hertz)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    if (!(m_pState->flags & DSBCAPS_CTRLFREQUENCY) || m_pState->primary)
        return DSERR_CONTROLUNAVAIL;
    if (hertz != 0 && (hertz < DSBFREQUENCY_MIN || hertz > DSBFREQUENCY_MAX))
        return DSERR_INVALIDPARAM;
    m_pState->frequency = hertz;
    const float pitch = hertz ? static_cast<float>(hertz) / m_pState->format.samplesPerSec : 1.0f;
    alSourcef(m_pState->source, AL_PITCH, pitch);
    return DS_OK;
}

DSResult DirectSoundBuffer8::GetFrequency(uint32_t& hertz) const
{
    if (!(m_pState->flags & DSBCAPS_CTRLFREQUENCY))
        return DSERR_CONTROLUNAVAIL;
    hertz = m_pState->frequency ? m_pState->frequency : m_pState->format.samplesPerSec;
    return DS_OK;
}

// Hands out pointers into the buffer's bytes, in two parts when the range runs over the end. The
// mutex is held only during this call, not until Unlock, so it does not keep others from the data.
DSResult DirectSoundBuffer8::Lock(uint32_t offset, uint32_t bytes, void** part1, uint32_t* bytes1, void** part2,
                                  uint32_t* bytes2, uint32_t flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    BufferState* state = m_pState;
    if (state->primary || !part1 || !bytes1)
        return DSERR_INVALIDCALL;
    if (state->lost)
        return DSERR_BUFFERLOST;
    std::vector<uint8_t>& data = state->streaming ? state->ring : state->sound->bytes;
    const uint32_t size = static_cast<uint32_t>(data.size());
    if (flags & DSBLOCK_ENTIREBUFFER) {
        offset = 0;
        bytes = size;
    }
    if (offset >= size || bytes == 0 || bytes > size)
        return DSERR_INVALIDPARAM;
    // With 1000 bytes, offset 900 and a length of 300, the first part is the last 100 bytes and
    // the second the first 200. Without a wrap the second part is null with length 0.
    const uint32_t first = std::min(bytes, size - offset);
    *part1 = data.data() + offset;
    *bytes1 = first;
    if (part2)
        *part2 = first < bytes ? data.data() : nullptr;
    if (bytes2)
        *bytes2 = bytes - first;
    return DS_OK;
}

// The parts passed in are ignored: a static sound is handed over whole, however little was
// changed.
DSResult DirectSoundBuffer8::Unlock(void* /*part1*/, uint32_t /*bytes1*/, void* /*part2*/, uint32_t /*bytes2*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    BufferState* state = m_pState;
    if (state->streaming || state->primary)
        return DS_OK;  // a ring reaches OpenAL when its stretches are queued
    // The data changed: hand it to OpenAL again, detaching every source that
    // shares it while the buffer is refilled.
    SharedSound& sound = *state->sound;
    // The copies of a sound share its data: the device's buffers that play
    // it are found among all of them (a refill is rare; a list per sound
    // would grow in play as copies of it are made).
    const auto forEachSharer = [&](auto&& onSource) {
        for (const BufferState* other : m_pDevice->buffers)
            if (other->sound.get() == &sound && other->source)
                onSource(other->source);
    };
    alGetError();
    // OpenAL refuses new data for a buffer that a source still uses, so the copies playing it are
    // stopped too. They are attached again below but not restarted.
    forEachSharer([](ALuint source) {
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
    });
    // Made at the first Unlock, which is what makes the sound playable; later ones fill the same
    // buffer.
    if (!sound.alBuffer)
        alGenBuffers(1, &sound.alBuffer);
    alBufferData(sound.alBuffer, AlFormatOf(state->format), sound.bytes.data(),
                 static_cast<ALsizei>(sound.bytes.size()), static_cast<ALsizei>(state->format.samplesPerSec));
    forEachSharer([&](ALuint source) { alSourcei(source, AL_BUFFER, static_cast<ALint>(sound.alBuffer)); });
    return alGetError() == AL_NO_ERROR ? DS_OK : DSERR_GENERIC;
}

DSResult DirectSoundBuffer8::GetFormat(WaveFormat& format) const
{
    format = m_pState->primary ? m_pDevice->primaryFormat : m_pState->format;
    return DS_OK;
}

DSResult DirectSoundBuffer8::SetFormat(const WaveFormat& format)
{
    if (!m_pState->primary)
        return DSERR_INVALIDCALL;
    if (!IsSupportedFormat(&format))
        return DSERR_INVALIDPARAM;
    // OpenAL mixes at the device's own rate; the format is kept for queries.
    m_pDevice->primaryFormat = format;
    m_pState->format = format;
    return DS_OK;
}

// Only a primary buffer made with 3-D control gives a listener. Each call makes a new object for
// the caller to release, but they act on the same listener settings.
DirectSound3DListener* DirectSoundBuffer8::Get3DListener()
{
    if (!m_pState->primary || !(m_pState->flags & DSBCAPS_CTRL3D))
        return nullptr;
    // The listener belongs to the device; the primary buffer only hands it out.
    return new DirectSound3DListener(m_pDevice);
}

// Each call makes a new object, which works through this buffer and so must not be used after the
// buffer is gone.
DirectSound3DBuffer* DirectSoundBuffer8::Get3DBuffer()
{
    if (m_pState->primary || !(m_pState->flags & DSBCAPS_CTRL3D))
        return nullptr;
    return new DirectSound3DBuffer(this);
}

DirectSoundNotify* DirectSoundBuffer8::GetNotify()
{
    if (!m_pState->streaming)
        return nullptr;
    return new DirectSoundNotify(this);
}

// --- notifications ---

DSResult DirectSoundNotify::SetNotificationPositions(uint32_t count, const DSNotifyPosition* positions)
{
    AudioDevice* device = m_pBuffer->m_pDevice;
    std::lock_guard<std::recursive_mutex> lock(device->mutex);
    BufferState* state = m_pBuffer->m_pState;
    // The positions decide where stretches are cut and what PollStream signals, so they may change
    // only while the stream is stopped.
    if (state->playing)
        return DSERR_INVALIDCALL;
    if (count > 0 && !positions)
        return DSERR_INVALIDPARAM;
    // Offsets must lie inside the ring and rise strictly; one wrong entry refuses the whole list
    // and keeps the old one. A count of 0 clears the positions.
    for (uint32_t i = 0; i < count; ++i)
        if (positions[i].offset >= state->ring.size() || (i > 0 && positions[i].offset <= positions[i - 1].offset))
            return DSERR_INVALIDPARAM;
    state->positions.assign(positions, positions + count);
    return DS_OK;
}

void DirectSoundNotify::Release() { delete this; }

// --- 3-D buffers and the listener ---

DSResult DirectSound3DBuffer::SetAllParameters(const DS3DBufferParams& params, uint32_t apply)
{
    AudioDevice* device = m_pBuffer->m_pDevice;
    std::lock_guard<std::recursive_mutex> lock(device->mutex);
    BufferState* state = m_pBuffer->m_pState;
    if (apply == DS3D_DEFERRED) {
        state->pending = params;
        state->hasPending = true;
    } else {
        // A full set applied at once replaces everything, so deferred changes still waiting are
        // dropped rather than laid over it at the next commit.
        state->params = params;
        state->hasPending = false;
        device->Apply3D(state);
    }
    return DS_OK;
}

DSResult DirectSound3DBuffer::GetAllParameters(DS3DBufferParams& params) const
{
    params = m_pBuffer->m_pState->params;
    return DS_OK;
}

namespace {

// Changes one setting of a buffer's 3-D parameters, now or at the commit.
template <typename Change>
DSResult Change3D(AudioDevice* device, BufferState* state, uint32_t apply, Change change)
{
    std::lock_guard<std::recursive_mutex> lock(device->mutex);
    if (apply == DS3D_DEFERRED) {
        // The first deferred change starts from the current values, so settings that are not
        // changed survive the commit. Further ones add to the same set.
        if (!state->hasPending) {
            state->pending = state->params;
            state->hasPending = true;
        }
        change(state->pending);
        return DS_OK;
    }
    change(state->params);
    // An immediate change goes into the waiting set too. If a position is deferred and the
    // velocity is then set at once, the commit would otherwise bring the old velocity back.
    if (state->hasPending)
        change(state->pending);
    device->Apply3D(state);
    return DS_OK;
}

}  // namespace

DSResult DirectSound3DBuffer::SetPosition(const Vec3& position, uint32_t apply)
{
    return Change3D(m_pBuffer->m_pDevice, m_pBuffer->m_pState, apply,
                    [&](DS3DBufferParams& p) { p.position = position; });
}

DSResult DirectSound3DBuffer::SetVelocity(const Vec3& velocity, uint32_t apply)
{
    return Change3D(m_pBuffer->m_pDevice, m_pBuffer->m_pState, apply,
                    [&](DS3DBufferParams& p) { p.velocity = velocity; });
}

DSResult DirectSound3DBuffer::SetMinDistance(float distance, uint32_t apply)
{
    return Change3D(m_pBuffer->m_pDevice, m_pBuffer->m_pState, apply,
                    [&](DS3DBufferParams& p) { p.minDistance = distance; });
}

DSResult DirectSound3DBuffer::SetMaxDistance(float distance, uint32_t apply)
{
    return Change3D(m_pBuffer->m_pDevice, m_pBuffer->m_pState, apply,
                    [&](DS3DBufferParams& p) { p.maxDistance = distance; });
}

void DirectSound3DBuffer::Release() { delete this; }

void* DirectSound3DBuffer::operator new(size_t size)
{
    return size == sizeof(DirectSound3DBuffer) ? KeptBlocks<DirectSound3DBuffer>::Take()
                                               : ::operator new(size);
}

void DirectSound3DBuffer::operator delete(void* block) { KeptBlocks<DirectSound3DBuffer>::Give(block); }

DSResult DirectSound3DListener::SetAllParameters(const DS3DListenerParams& params, uint32_t apply)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    if (apply == DS3D_DEFERRED) {
        m_pDevice->pendingListener = params;
        m_pDevice->listenerPending = true;
    } else {
        m_pDevice->listener = params;
        m_pDevice->listenerPending = false;
        m_pDevice->ApplyListener();
    }
    return DS_OK;
}

DSResult DirectSound3DListener::GetAllParameters(DS3DListenerParams& params) const
{
    params = m_pDevice->listener;
    return DS_OK;
}

DSResult DirectSound3DListener::SetPosition(const Vec3& position, uint32_t apply)
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    if (apply == DS3D_DEFERRED) {
        // As with the buffers, the first deferred change copies the current listener, so that the
        // commit moves only what was set.
        if (!m_pDevice->listenerPending) {
            m_pDevice->pendingListener = m_pDevice->listener;
            m_pDevice->listenerPending = true;
        }
        m_pDevice->pendingListener.position = position;
    } else {
        m_pDevice->listener.position = position;
        m_pDevice->ApplyListener();
    }
    return DS_OK;
}

// Makes the deferred changes heard together. The listener goes first, because each buffer's
// rolloff and muting are worked out against it; buffers with nothing waiting keep their
// parameters.
DSResult DirectSound3DListener::CommitDeferredSettings()
{
    std::lock_guard<std::recursive_mutex> lock(m_pDevice->mutex);
    if (m_pDevice->listenerPending) {
        m_pDevice->listener = m_pDevice->pendingListener;
        m_pDevice->listenerPending = false;
        m_pDevice->ApplyListener();  // also re-checks every 3-D buffer
    }
    for (BufferState* state : m_pDevice->buffers) {
        if (state->hasPending) {
            state->params = state->pending;
            state->hasPending = false;
            m_pDevice->Apply3D(state);
        }
    }
    return DS_OK;
}

void DirectSound3DListener::Release() { delete this; }

}  // namespace Vask
