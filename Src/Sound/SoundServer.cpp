/*
 * Drives DirectSound for sounds held whole in memory: the server opens the device, takes the 3-D
 * listener from the primary buffer and lists the buffers it creates. CreateSound duplicates a
 * listed buffer of the same name where it can, and otherwise decodes the file into a new one.
 * Parameters of 3-D buffers and of the active listener record are sent deferred and wait until
 * Commit applies them together. Initialize must succeed before sounds or listener records can be
 * made.
 */
#include "Sound/SoundServer.h"

#include "Base/Log.h"
#include "Sound/SoundDecoder.h"
#include "Sound/SoundStream.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Vask {

int32_t LoudnessToMillibels(float x)
{
    // Written as a negated test so that NaN also ends up silent. Loudness 0.5 gives -2500, while
    // values just above 0 give about -5000, so silence is a separate step down.
    if (!(x > 0.0f))
        return DSBVOLUME_MIN;
    return static_cast<int32_t>((1.0f - x) * -5000.0f);
}

float PercentToLoudness(float x)
{
    // For x = 0.25 the logarithm of 25 is about 1.398, so the loudness is about 0.699, which
    // LoudnessToMillibels turns into -1505.
    const float v = 0.5f * std::log10(100.0f * x);
    if (!(v > 0.0f))
        return 0.0f;  // also for x <= 0, where the logarithm is -inf or NaN
    return std::min(v, 1.0f);
}

bool ListenerRecord::Apply(bool deferred)
{
    if (!active || !listener)
        return false;
    return DSSucceeded(listener->SetAllParameters(params, deferred ? DS3D_DEFERRED : DS3D_IMMEDIATE));
}

// --- SoundBuffer ---

SoundBuffer::~SoundBuffer() { ReleaseInterfaces(); }

void SoundBuffer::Reset3DParams()
{
    m_3DParams = DS3DBufferParams();
    m_bParamsChanged = true;
}

void SoundBuffer::ReleaseInterfaces()
{
    // The pointers are cleared so that a second call does nothing: Shutdown empties listed buffers
    // this way and their destructor comes here again later.
    if (m_p3DBuffer) {
        m_p3DBuffer->Release();
        m_p3DBuffer = nullptr;
    }
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
}

// May destroy this buffer through the server's list, so the caller must not touch it afterwards. A
// buffer bound to no server ignores the call.
void SoundBuffer::Release()
{
    if (m_pServer)
        m_pServer->ReleaseSound(this);
}

namespace {

uint32_t CapabilitiesOf(uint32_t flags)
{
    if (flags == 0)
        return DSBCAPS_LOCDEFER | DSBCAPS_CTRLVOLUME;
    uint32_t caps = 0;
    if (flags & SOUND_BUFFER_3D)
        caps |= DSBCAPS_CTRL3D;
    if (flags & SOUND_BUFFER_FREQUENCY)
        caps |= DSBCAPS_CTRLFREQUENCY;
    // DirectSound refuses a buffer with both pan and 3-D control, so 3-D wins.
    if ((flags & SOUND_BUFFER_PAN) && !(flags & SOUND_BUFFER_3D))
        caps |= DSBCAPS_CTRLPAN;
    if (flags & SOUND_BUFFER_VOLUME)
        caps |= DSBCAPS_CTRLVOLUME;
    if (flags & SOUND_BUFFER_FX)
        caps |= DSBCAPS_CTRLFX;
    if (flags & SOUND_BUFFER_MUTE_AT_MAX)
        caps |= DSBCAPS_MUTE3DATMAXDISTANCE;
    caps |= (flags & SOUND_BUFFER_SOFTWARE) ? DSBCAPS_LOCSOFTWARE : DSBCAPS_LOCDEFER;
    if ((flags & SOUND_BUFFER_STATIC) && !(flags & (SOUND_BUFFER_SOFTWARE | SOUND_BUFFER_FX)))
        caps |= DSBCAPS_STATIC;
    return caps;
}

// Reads the decoder into one locked region until it is full or a read
// gives nothing.
bool FillRegion(SoundDecoder& decoder, uint8_t* region, uint32_t size)
{
    uint32_t done = 0;
    while (done < size) {
        uint32_t count = 0;
        // A read may deliver less than asked for, so each one continues where the last stopped.
        if (!decoder.Read(region + done, static_cast<int32_t>(size - done), count))
            return false;
        if (count == 0)
            break;
        done += count;
    }
    return true;
}

}  // namespace

bool SoundBuffer::Load(const char* name, uint32_t flags)
{
    // The old sound goes first, so it is lost even if the new load fails.
    if (m_pBuffer || m_p3DBuffer)
        ReleaseInterfaces();
    DirectSound8* device = m_pServer ? m_pServer->GetDevice() : nullptr;
    std::unique_ptr<SoundDecoder> decoder(CreateSoundDecoder(name));
    if (!device || !decoder || !decoder->Open(name))
        return false;
    const uint32_t size = decoder->GetDataSize();
    if (size < DSBSIZE_MIN || size > DSBSIZE_MAX || ((flags & SOUND_BUFFER_FX) && size < SOUND_FX_MIN_BYTES))
        return false;
    DSBufferDesc desc;
    desc.flags = CapabilitiesOf(flags);
    desc.bufferBytes = size;
    // The description only points at the decoder's format, so the decoder must live until the
    // buffer is created.
    desc.format = &decoder->GetFormat();
    if (flags & SOUND_BUFFER_3D)
        desc.algorithm3D = m_pServer->GetAlgorithmGuid();
    // If a later step fails, the new interfaces stay in the members; the destructor or the next
    // Load releases them.
    if (!DSSucceeded(device->CreateSoundBuffer(desc, &m_pBuffer)))
        return false;
    if (flags & SOUND_BUFFER_3D) {
        m_p3DBuffer = m_pBuffer->Get3DBuffer();
        if (!m_p3DBuffer)
            return false;
        Reset3DParams();
    }
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (!DSSucceeded(m_pBuffer->Lock(0, size, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER)))
        return false;
    // DirectSound hands out a second part only when the locked range wraps around the end, so
    // part2 may be null.
    if (!FillRegion(*decoder, static_cast<uint8_t*>(part1), bytes1) ||
        (part2 && !FillRegion(*decoder, static_cast<uint8_t*>(part2), bytes2))) {
        m_pBuffer->Unlock(part1, bytes1, part2, bytes2);
        return false;
    }
    if (!DSSucceeded(m_pBuffer->Unlock(part1, bytes1, part2, bytes2)))
        return false;
    // A rate of 0 becomes 1 to keep the divisions here and in GetPlayPosition valid. As an
    // example, 88200 bytes at 44100 bytes per second last 2 seconds.
    const uint32_t rate = decoder->GetFormat().avgBytesPerSec;
    m_fBytesPerSecond = rate ? static_cast<float>(rate) : 1.0f;
    m_fDuration = static_cast<float>(size) / m_fBytesPerSecond;
    m_Name = name;
    m_dwFlags = flags;
    return true;
}

// Target must not be linked in a list, because its links are cleared here. FX buffers are refused
// since DirectSound cannot duplicate them.
bool SoundBuffer::DuplicateInto(SoundBuffer& target)
{
    if (!m_pBuffer || (m_dwFlags & SOUND_BUFFER_FX) || !m_pServer || !m_pServer->GetDevice())
        return false;
    DirectSoundBuffer8* copy = nullptr;
    if (!DSSucceeded(m_pServer->GetDevice()->DuplicateSoundBuffer(m_pBuffer, &copy)))
        return false;
    DirectSound3DBuffer* copy3D = nullptr;
    if (m_dwFlags & SOUND_BUFFER_3D) {
        copy3D = copy->Get3DBuffer();
        if (!copy3D) {
            copy->Release();
            return false;
        }
    }
    // Target is changed only once the copy and its 3-D interface exist, so a failed duplication
    // leaves it as it was.
    target.ReleaseInterfaces();
    target.m_pBuffer = copy;
    target.m_p3DBuffer = copy3D;
    target.m_pServer = m_pServer;
    target.m_fBytesPerSecond = m_fBytesPerSecond;
    target.m_fDuration = m_fDuration;
    target.m_dwFlags = m_dwFlags;
    target.m_fVolume = m_fVolume;
    target.m_Name = m_Name;
    target.m_pNext = target.m_pPrev = nullptr;
    target.m_iExtraRefs = 0;
    target.Reset3DParams();
    return true;
}

std::unique_ptr<SoundBuffer> SoundBuffer::Duplicate()
{
    auto copy = std::make_unique<SoundBuffer>();
    if (!DuplicateInto(*copy))
        return nullptr;
    return copy;
}

bool SoundBuffer::Play(bool looped)
{
    if (!m_pBuffer)
        return false;
    return DSSucceeded(m_pBuffer->Play(0, 0, looped ? DSBPLAY_LOOPING : 0));
}

void SoundBuffer::Stop()
{
    if (m_pBuffer)
        m_pBuffer->Stop();
}

bool SoundBuffer::Rewind()
{
    return m_pBuffer && DSSucceeded(m_pBuffer->SetCurrentPosition(0));
}

bool SoundBuffer::IsPlaying() const
{
    uint32_t status = 0;
    return m_pBuffer && DSSucceeded(m_pBuffer->GetStatus(status)) && (status & DSBSTATUS_PLAYING);
}

bool SoundBuffer::SetPlayPosition(float seconds)
{
    if (!m_pBuffer)
        return false;
    // With a duration of 2 seconds, 5 wraps to 1 second. Negative times end up at byte 0 below.
    if (seconds > m_fDuration && m_fDuration > 0.0f)
        seconds = std::fmod(seconds, m_fDuration);
    const float bytes = seconds * m_fBytesPerSecond;
    return DSSucceeded(m_pBuffer->SetCurrentPosition(bytes > 0.0f ? static_cast<uint32_t>(bytes) : 0));
}

float SoundBuffer::GetPlayPosition() const
{
    uint32_t cursor = 0;
    if (!m_pBuffer || !DSSucceeded(m_pBuffer->GetCurrentPosition(&cursor, nullptr)))
        return 0.0f;
    return static_cast<float>(cursor) / m_fBytesPerSecond;
}

bool SoundBuffer::SetVolume(float x)
{
    if (!m_pBuffer || !(m_dwFlags & SOUND_BUFFER_VOLUME))
        return false;
    if (!DSSucceeded(m_pBuffer->SetVolume(LoudnessToMillibels(x))))
        return false;
    // Remembered only when the device took the value, so GetBaseVolume returns the last loudness
    // accepted.
    m_fVolume = x;
    return true;
}

float SoundBuffer::GetVolume() const
{
    int32_t millibels = 0;
    if (!m_pBuffer || !(m_dwFlags & SOUND_BUFFER_VOLUME) || !DSSucceeded(m_pBuffer->GetVolume(millibels)))
        return 0.0f;
    // Reverses LoudnessToMillibels: -2500 gives 0.5, and the silent -10000 gives 2, which the
    // clamp turns into loudness 0.
    return 1.0f - std::clamp(static_cast<float>(millibels) / -5000.0f, 0.0f, 1.0f);
}

bool SoundBuffer::SetFrequency(uint32_t hertz)
{
    return m_pBuffer && DSSucceeded(m_pBuffer->SetFrequency(hertz));
}

uint32_t SoundBuffer::GetFrequency() const
{
    uint32_t hertz = 0;
    if (!m_pBuffer || !DSSucceeded(m_pBuffer->GetFrequency(hertz)))
        return 0;
    return hertz;
}

bool SoundBuffer::SetPan(float x)
{
    // DirectSound pans from -10000 (left) to 10000 (right), so -0.5 becomes -5000. The value is
    // not clamped here.
    return m_pBuffer && DSSucceeded(m_pBuffer->SetPan(static_cast<int32_t>(x * 10000.0f)));
}

float SoundBuffer::GetPan() const
{
    int32_t pan = 0;
    if (!m_pBuffer || !DSSucceeded(m_pBuffer->GetPan(pan)))
        return 0.0f;
    return static_cast<float>(pan) / 10000.0f;
}

bool SoundBuffer::Send3DParameters()
{
    if (!m_p3DBuffer)
        return false;
    m_bParamsChanged = false;
    return DSSucceeded(m_p3DBuffer->SetAllParameters(m_3DParams, DS3D_DEFERRED));
}

// --- SoundServer ---

SoundServer::~SoundServer() { Shutdown(); }

bool SoundServer::Initialize(void* window, uint32_t sampleRate, int32_t speakerConfig, int32_t /*reserved*/,
                             uint32_t formatFlags)
{
    // A repeated call starts over with a new device.
    if (m_pDevice)
        Shutdown();
    const DSResult created = DirectSoundCreate8(nullptr, &m_pDevice);
    if (!DSSucceeded(created) || !m_pDevice) {
        m_pDevice = nullptr;
        LogMessage("Failed to create sound device, code(0x%X)", static_cast<uint32_t>(created));
        return false;
    }
    // DirectSound lets the primary format be changed only at priority level or above, so this
    // comes before SetFormat.
    DSResult result = m_pDevice->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (!DSSucceeded(result)) {
        LogMessage("Failed to set cooperative level for sound device, code(0x%X)", static_cast<uint32_t>(result));
        Shutdown();
        return false;
    }
    DSBufferDesc desc;
    desc.flags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE;
    DirectSoundBuffer8* primary = nullptr;
    result = m_pDevice->CreateSoundBuffer(desc, &primary);
    if (DSSucceeded(result)) {
        WaveFormat format;
        format.formatTag = WAVE_FORMAT_PCM;
        // Bit 0x2 selects mono and bit 0x4 selects 8 bits. With neither set, 44100 Hz gives 2
        // channels of 16 bits, a block of 4 bytes and 176400 bytes per second.
        format.channels = (formatFlags & 0x2) ? 1 : 2;
        format.bitsPerSample = (formatFlags & 0x4) ? 8 : 16;
        format.samplesPerSec = sampleRate;
        format.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
        format.avgBytesPerSec = sampleRate * format.blockAlign;
        result = primary->SetFormat(format);
        if (DSSucceeded(result)) {
            m_pListener = primary->Get3DListener();
            // A missing listener is turned into an error code so that it takes the same failure
            // path as a refused format.
            if (!m_pListener)
                result = DSERR_GENERIC;
        }
        // The listener interface holds its own reference, so the primary buffer can be let go
        // here.
        primary->Release();
    }
    if (!DSSucceeded(result)) {
        LogMessage("Failed to set primary format, code(0x%X)", static_cast<uint32_t>(result));
        Shutdown();
        return false;
    }
    // 255 leaves the speaker setup alone, and the saved -1 tells Shutdown that there is nothing to
    // restore. Otherwise the current setup is saved before it is replaced, and a failure only logs
    // a warning.
    if (speakerConfig == 255) {
        m_iSavedSpeakerConfig = -1;
    } else {
        uint32_t current = 0;
        if (DSSucceeded(m_pDevice->GetSpeakerConfig(current)))
            m_iSavedSpeakerConfig = static_cast<int32_t>(current);
        else
            LogMessage("WARNING: Failed to get speaker config");
        if (!DSSucceeded(m_pDevice->SetSpeakerConfig(static_cast<uint32_t>(speakerConfig))))
            LogMessage("WARNING: Failed to setup speaker config <%d>", speakerConfig);
    }
    return true;
}

void SoundServer::Shutdown()
{
    m_pActiveRecord = nullptr;
    // The stream thread polls the device: it stops before the device goes.
    // Streams and buffers still listed let go of their device buffers first.
    m_Streams.Clear();
    SoundStream::StopThread();
    // Only the device interfaces go. The buffer objects stay listed, so pointers held by callers
    // remain valid and calls such as Play return false.
    for (SoundBuffer* sound = m_Sounds.Head(); sound; sound = sound->m_pNext)
        sound->ReleaseInterfaces();
    if (m_pListener) {
        m_pListener->Release();
        m_pListener = nullptr;
    }
    if (m_pDevice) {
        if (m_iSavedSpeakerConfig != -1)
            m_pDevice->SetSpeakerConfig(static_cast<uint32_t>(m_iSavedSpeakerConfig));
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
}

// Load reads the choice when it creates a 3-D buffer, so existing buffers keep theirs. An unknown
// code changes nothing.
void SoundServer::Set3DAlgorithm(int32_t code)
{
    switch (code) {
    case 0: m_Algorithm = DS3DALG_DEFAULT; break;
    case 1: m_Algorithm = DS3DALG_NO_VIRTUALIZATION; break;
    case 2: m_Algorithm = DS3DALG_HRTF_LIGHT; break;
    case 3: m_Algorithm = DS3DALG_HRTF_FULL; break;
    default: break;
    }
}

int32_t SoundServer::Get3DAlgorithm() const
{
    if (m_Algorithm == DS3DALG_NO_VIRTUALIZATION)
        return 1;
    if (m_Algorithm == DS3DALG_HRTF_LIGHT)
        return 2;
    if (m_Algorithm == DS3DALG_HRTF_FULL)
        return 3;
    return 0;
}

std::unique_ptr<ListenerRecord> SoundServer::CreateListenerRecord()
{
    if (!m_pListener)
        return nullptr;
    auto record = std::make_unique<ListenerRecord>();
    // The record borrows the listener without adding a reference, so it is usable only until
    // Shutdown. The caller owns the record.
    record->listener = m_pListener;
    return record;
}

// The server keeps a plain pointer, so a record must be replaced or unset with null before it is
// destroyed. Marking it changed makes the next Commit send it.
void SoundServer::SetListenerRecord(ListenerRecord* record)
{
    if (record == m_pActiveRecord)
        return;
    if (m_pActiveRecord)
        m_pActiveRecord->active = false;
    m_pActiveRecord = record;
    if (record) {
        record->active = true;
        record->changed = true;
    }
}

void SoundServer::Commit()
{
    ListenerRecord* record = m_pActiveRecord;
    if (record && (record->params.distanceFactor != m_fDistanceFactor || record->changed)) {
        // These three factors belong to the server and overwrite whatever the record holds.
        record->params.distanceFactor = m_fDistanceFactor;
        record->params.dopplerFactor = 1.0f;
        record->params.rolloffFactor = 0.1f;
        record->Apply(true);
    }
    // Runs even when no record was sent, because 3-D buffers may have deferred parameters waiting.
    if (m_pListener)
        m_pListener->CommitDeferredSettings();
}

bool SoundServer::Compact()
{
    return m_pDevice && DSSucceeded(m_pDevice->Compact());
}

SoundBuffer* SoundServer::CreateSound(const char* name, uint32_t flags)
{
    std::unique_ptr<SoundBuffer> result;
    // The search goes on past a same-named buffer that cannot be duplicated, such as an FX one,
    // and falls back to loading. A duplicate keeps its source's flags; the flags argument counts
    // only for a load.
    for (SoundBuffer* sound = m_Sounds.Head(); sound && !result; sound = sound->m_pNext)
        if (sound->GetName().EqualsNoCase(name))
            result = sound->Duplicate();
    if (!result) {
        result = std::make_unique<SoundBuffer>();
        result->Bind(this);
        if (!result->Load(name, flags))
            return nullptr;
    }
    result->SetVolume(m_fSoundVolume);
    // The list owns the buffer; the caller gets a borrowed pointer to give back through
    // ReleaseSound.
    return m_Sounds.PushBack(std::move(result));
}

void SoundServer::ReleaseSound(SoundBuffer* buffer)
{
    if (!buffer)
        return;
    // Each extra reference absorbs one release: with a count of 2, the third call removes the
    // buffer.
    if (buffer->m_iExtraRefs > 0) {
        --buffer->m_iExtraRefs;
        return;
    }
    for (SoundBuffer* sound = m_Sounds.Head(); sound; sound = sound->m_pNext) {
        if (sound == buffer) {
            m_Sounds.Erase(buffer);
            // The loop must end here, since stepping on would read the link of the erased buffer.
            return;
        }
    }
    // A buffer of no list (a duplicate made by hand, a cached record) is not
    // this server's to free.
    LogMessage("WARNING: Sound buffer <%s> released to a server that does not list it", buffer->GetName().c_str());
}

void SoundServer::SetSoundVolume(float x)
{
    m_fSoundVolume = std::clamp(x, 0.0f, 1.0f);
    // Replaces the volume of each listed buffer, including one set on its own through SetVolume.
    // Buffers without volume control ignore it.
    for (SoundBuffer* sound = m_Sounds.Head(); sound; sound = sound->m_pNext)
        sound->SetVolume(m_fSoundVolume);
}

}  // namespace Vask
