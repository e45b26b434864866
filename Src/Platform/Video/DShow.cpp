/*
 * Plays a video file behind DirectShow-style interfaces, with FFmpeg reading and decoding it.
 * CoCreateInstance makes a FilterGraph; the caller adds a source and a renderer, joins them with
 * Connect or Render, and only then can Run or Pause start the decoding thread. That thread reads
 * packets, pushes sound into SoundOutput's queue and hands each picture to the renderer once the
 * graph's clock reaches its time. SoundOutput moves its queue into a looping sound buffer on a
 * second thread. Control calls only change the clock, the state or the seek target under the
 * graph's mutex, and the decoding thread picks them up on its next pass.
 */
#include "Platform/Video/DShow.h"

#include "Platform/Audio/DirectSound.h"
#include "Platform/Os/Thread.h"
#include "Platform/Vfs/Vfs.h"
#include "Platform/Video/FFmpegLibrary.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const GUID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID IID_IMediaPosition = {0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
const GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

// Describes a 24-bit picture whose rows are padded to four bytes: a width of 5 takes 15 bytes of
// pixels and 16 of row. The type does not own its format block; pbFormat points at the caller's
// info, so info must live as long as the type is in use.
void MakeRGB24MediaType(LONG width, LONG height, REFERENCE_TIME frameTime, VIDEOINFOHEADER* info, CMediaType* type)
{
    *info = {};
    info->AvgTimePerFrame = frameTime;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
    *type = {};
    type->majortype = MEDIATYPE_Video;
    type->subtype = MEDIASUBTYPE_RGB24;
    type->bFixedSizeSamples = 1;
    type->lSampleSize = info->bmiHeader.biSizeImage;
    type->formattype = FORMAT_VideoInfo;
    type->cbFormat = sizeof(*info);
    type->pbFormat = reinterpret_cast<BYTE*>(info);
}

// ---------------------------------------------------------------------------
// Pins and filters

IPin::IPin(IBaseFilter* filter, const char16_t* id, PIN_DIRECTION direction)
    : m_pFilter(filter), m_szId{}, m_Direction(direction)
{
    // The copy stops one short of the array, and m_szId starts zeroed, so the id is ended by a
    // zero even when a long one is cut.
    for (size_t i = 0; id[i] && i + 1 < sizeof(m_szId) / sizeof(m_szId[0]); ++i)
        m_szId[i] = id[i];
}

// A pin has no count of its own. A reference to a pin is a reference to its filter, which keeps
// both alive, and the pin is deleted only by the filter's destructor.
ULONG IPin::AddRef() { return m_pFilter->AddRef(); }
ULONG IPin::Release() { return m_pFilter->Release(); }

HRESULT IPin::QueryDirection(PIN_DIRECTION* direction) const
{
    if (!direction)
        return E_POINTER;
    *direction = m_Direction;
    return S_OK;
}

namespace {

bool SameId(const char16_t* a, const char16_t* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    // The loop stops at the first difference or at the end of a. The characters there are equal
    // only if both ids ended together: "In" against "Input" compares the zero with 'p' and fails.
    return *a == *b;
}

}  // namespace

// Walks the pins of one filter by index. It holds a reference to the filter so that the pin array
// outlives it, and it keeps no count of itself: the first Release deletes it, so it has a single
// owner.
class PinEnumerator final : public IEnumPins {
public:
    explicit PinEnumerator(IBaseFilter* filter) : m_pFilter(filter) { m_pFilter->AddRef(); }
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override
    {
        if (!pins)
            return E_POINTER;
        ULONG n = 0;
        while (n < count && m_iNext < m_pFilter->m_iPinCount) {
            pins[n] = m_pFilter->m_apPins[m_iNext++];
            pins[n]->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        // Asking for 4 pins of a filter with one gives one pin, a fetched count of 1 and S_FALSE.
        // Each pin handed out carries a reference that the caller must release.
        return n == count ? S_OK : S_FALSE;
    }
    ULONG Release() override
    {
        delete this;
        return 0;
    }

private:
    ~PinEnumerator() override { m_pFilter->Release(); }
    IBaseFilter* m_pFilter;
    int m_iNext = 0;
};

IBaseFilter::~IBaseFilter()
{
    for (int i = 0; i < m_iPinCount; ++i)
        delete m_apPins[i];
}

ULONG IBaseFilter::AddRef() { return ++m_iRefs; }

ULONG IBaseFilter::Release()
{
    const ULONG refs = --m_iRefs;
    if (refs == 0)
        delete this;
    return refs;
}

void IBaseFilter::AddPin(const char16_t* id, PIN_DIRECTION direction)
{
    // A pin beyond the room of m_apPins is not added, and the caller is not told.
    if (m_iPinCount < static_cast<int>(sizeof(m_apPins) / sizeof(m_apPins[0])))
        m_apPins[m_iPinCount++] = new IPin(this, id, direction);
}

HRESULT IBaseFilter::FindPin(const char16_t* id, IPin** pin)
{
    if (!id || !pin)
        return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < m_iPinCount; ++i) {
        if (SameId(m_apPins[i]->GetId(), id)) {
            *pin = m_apPins[i];
            // This is the reference for the returned pin, since pins are counted through their
            // filter. The caller gives it back with the pin's Release.
            AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT IBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    *pins = new PinEnumerator(this);
    return S_OK;
}

CBaseVideoRenderer::CBaseVideoRenderer() { AddPin(u"In", PINDIR_INPUT); }

namespace {

using Clock = std::chrono::steady_clock;

// FFmpeg, loaded by the first graph made; every graph comes after it.
const FFmpegLibrary* g_pFFmpeg = nullptr;

constexpr int IO_BUFFER_SIZE = 32 * 1024;
// Sound decoded this far ahead of the clock before the video waits: more
// than the sound ring holds ahead of its cursor.
constexpr double AUDIO_READ_AHEAD = 1.0;
// Video packets held while the sound is read ahead.
constexpr size_t MAX_QUEUED_VIDEO_PACKETS = 256;
// The longest sleep of the decoding thread between two passes. A change between running and paused
// does not end that sleep early, so this also bounds how late the thread notices one.
constexpr auto IDLE_WAIT = std::chrono::milliseconds(5);

std::atomic<DWORD> g_dwFrameDecodeDelay{0};

// ---------------------------------------------------------------------------
// The file, read through the engine's file system.

int ReadFile(void* opaque, uint8_t* buffer, int size)
{
    Vask::IFileStream* file = static_cast<Vask::IFileStream*>(opaque);
    const uint32_t left = file->Size() - file->Tell();
    // The stream's Read refuses a count that goes past the end instead of reading less, so the
    // request is cut first. With 100 bytes left and a 32768 byte buffer, 100 are read.
    const uint32_t count = std::min<uint32_t>(left, static_cast<uint32_t>(size));
    // FFmpeg expects its end-of-file code here and not a count of zero.
    if (count == 0)
        return AVERROR_EOF;
    return file->Read(buffer, count) ? static_cast<int>(count) : AVERROR(EIO);
}

int64_t SeekFile(void* opaque, int64_t offset, int whence)
{
    Vask::IFileStream* file = static_cast<Vask::IFileStream*>(opaque);
    // FFmpeg asks for the file's size through the seek callback; that request must answer without
    // moving the position. AVSEEK_FORCE is only a hint and is masked off below, or the comparison
    // with SEEK_CUR and SEEK_END would miss.
    if (whence & AVSEEK_SIZE)
        return file->Size();
    whence &= ~AVSEEK_FORCE;
    const int origin = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
    if (!file->Seek(offset, origin))
        return -1;
    return file->Tell();
}

class SourceFilter final : public IBaseFilter {
public:
    SourceFilter() { AddPin(u"Output", PINDIR_OUTPUT); }

    // Opens the file and lets FFmpeg detect its format and streams. On failure the members are
    // left as far as they were built, and the destructor, reached through the caller's Release,
    // frees them.
    HRESULT Open(const std::string& path)
    {
        m_pFile = Vask::VFS_OpenFile(path.c_str(), Vask::VFS_MODE_STREAM);
        if (!m_pFile)
            return VFW_E_NOT_FOUND;
        uint8_t* buffer = static_cast<uint8_t*>(g_pFFmpeg->av_malloc(IO_BUFFER_SIZE));
        m_pIO = g_pFFmpeg->avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, m_pFile, ReadFile, nullptr, SeekFile);
        m_pFormat = g_pFFmpeg->avformat_alloc_context();
        if (!m_pIO || !m_pFormat)
            return E_OUTOFMEMORY;
        m_pFormat->pb = m_pIO;
        // Tells FFmpeg that the I/O context belongs to the caller, so closing the input leaves
        // m_pIO alone and the destructor frees it.
        m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (g_pFFmpeg->avformat_open_input(&m_pFormat, path.c_str(), nullptr, nullptr) < 0) {
            m_pFormat = nullptr;  // freed by the failed open
            return VFW_E_INVALID_FILE_FORMAT;
        }
        if (g_pFFmpeg->avformat_find_stream_info(m_pFormat, nullptr) < 0)
            return VFW_E_INVALID_FILE_FORMAT;
        return S_OK;
    }

    AVFormatContext* GetFormat() const { return m_pFormat; }

private:
    ~SourceFilter() override
    {
        // The order matters: the format context reads through m_pIO, and m_pIO reads through
        // m_pFile, so each is freed before what it depends on.
        g_pFFmpeg->avformat_close_input(&m_pFormat);
        if (m_pIO) {
            // The buffer is taken from the context and not from the pointer allocated in Open,
            // because FFmpeg may have replaced it in the meantime.
            g_pFFmpeg->av_freep(&m_pIO->buffer);
            g_pFFmpeg->avio_context_free(&m_pIO);
        }
        if (m_pFile)
            Vask::VFS_CloseFile(m_pFile);
    }

    Vask::IFileStream* m_pFile = nullptr;
    AVIOContext* m_pIO = nullptr;
    AVFormatContext* m_pFormat = nullptr;
};

// ---------------------------------------------------------------------------
// The sound of a video: 16-bit PCM in a streaming ring of the sound device.
// The decoding thread decodes the sound ahead of the clock into a queue; a
// thread of the sound's own moves it from there into the ring, up to three
// quarters of a second ahead of the play cursor, and keeps the device's
// queue of the ring fed, every few milliseconds, whatever the decoding
// thread is doing: a frame that is late to decode delays no sound. What the
// cursor has played is cleared at once, so the ring beyond the sound is
// silence. Only when the queue runs dry for longer than the sound ahead does
// the cursor pass the sound's end; the sound of the time that passed is then
// dropped, so that the sound keeps to the clock.

class SoundOutput {
public:
    // The ring holds about one second of sound, split into this many equal stretches.
    static constexpr int STRETCHES = 8;
    // Stretches of sound written ahead of the play cursor, at most; the ring
    // starts playing once half of them are there (or the sound has ended).
    static constexpr int STRETCHES_AHEAD = 6;

    ~SoundOutput()
    {
        // The feeding thread uses the buffer and the device, so it must have ended before either
        // is released. It exists only if Open got through to its last step.
        if (m_Thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_bQuit = true;
            }
            m_Wake.notify_all();
            m_Thread.join();
        }
        if (m_pBuffer) {
            m_pBuffer->Stop();
            m_pBuffer->Release();
        }
        if (m_bOwnDevice && m_pDevice)
            m_pDevice->Release();
    }

    bool Open(int rate, int channels)
    {
        // A device already in use by the program is borrowed. Only one created here sets
        // m_bOwnDevice and is released by the destructor.
        m_pDevice = Vask::GetCurrentDirectSound();
        if (!m_pDevice) {
            if (Vask::DirectSoundCreate8(nullptr, &m_pDevice) != Vask::DS_OK)
                return false;
            m_bOwnDevice = true;
        }
        Vask::WaveFormat format;
        format.formatTag = Vask::WAVE_FORMAT_PCM;
        format.channels = static_cast<uint16_t>(channels);
        format.samplesPerSec = static_cast<uint32_t>(rate);
        format.bitsPerSample = 16;
        format.blockAlign = static_cast<uint16_t>(channels * 2);
        format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
        m_dwBlock = format.blockAlign;
        // A stretch is an eighth of a second cut down to whole blocks, so that a sample pair is
        // never split at its edge. For 44100 Hz stereo, 176400 / 8 = 22050 becomes 22048, and the
        // ring is 176384 bytes.
        m_dwStretch = std::max<uint32_t>(m_dwBlock, format.avgBytesPerSec / STRETCHES / m_dwBlock * m_dwBlock);
        m_dwSize = m_dwStretch * STRETCHES;
        Vask::DSBufferDesc desc;
        desc.flags = Vask::DSBCAPS_CTRLPOSITIONNOTIFY | Vask::DSBCAPS_GETCURRENTPOSITION2 | Vask::DSBCAPS_CTRLVOLUME;
        desc.bufferBytes = m_dwSize;
        desc.format = &format;
        if (m_pDevice->CreateSoundBuffer(desc, &m_pBuffer) != Vask::DS_OK) {
            m_pBuffer = nullptr;
            return false;
        }
        Vask::DSNotifyPosition positions[STRETCHES];
        // Each event marks the last byte of its stretch, so for a stretch of 22048 bytes the first
        // stands at 22047. The buffer is given pointers into m_Events, which outlive it because
        // the destructor releases the buffer first.
        for (int i = 0; i < STRETCHES; ++i)
            positions[i] = {m_dwStretch * static_cast<uint32_t>(i + 1) - 1, &m_Events[i]};
        if (Vask::DirectSoundNotify* notify = m_pBuffer->GetNotify()) {
            notify->SetNotificationPositions(STRETCHES, positions);
            notify->Release();
        }
        // Started last, since Feed uses the buffer and the sizes without checking that they are
        // set.
        m_Thread = std::thread(&SoundOutput::Feed, this);
        return true;
    }

    // ---- the decoding thread ---------------------------------------------

    void Push(const int16_t* samples, size_t count)
    {
        // The samples are interleaved, and count covers all channels together. The feeding thread
        // is not woken for them; it finds them on its next round, a few milliseconds later at
        // most.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending.insert(m_Pending.end(), samples, samples + count);
    }

    void Flush()
    {
        // Used after a seek. Queue, ring and counters go back to the empty state together under
        // one lock, so Service never sees a mixture of old and new. With m_bStarted cleared, the
        // ring stays stopped until enough new sound has been written.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pBuffer->Stop();
        m_pBuffer->SetCurrentPosition(0);
        m_Pending.clear();
        Fill(0, m_dwSize, false);
        m_dwWrite = 0;
        m_dwAhead = 0;
        m_dwLastCursor = 0;
        m_bStarted = false;
    }

    // Whether the graph runs (the ring plays only then) and whether the
    // whole sound is decoded; the ring follows at once.
    void SetState(bool running, bool ended)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The decoding thread calls this on every pass, so a call that changes nothing returns
        // before it touches the device.
        if (running == m_bRunning && ended == m_bEnded)
            return;
        m_bRunning = running;
        m_bEnded = ended;
        Service();
    }

    // The sound written to the ring has been played.
    bool IsDrained()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The queue alone is not enough: its last samples have only moved to the ring. m_dwAhead
        // counts those, and it goes down only when Service reads the cursor.
        return m_Pending.empty() && m_dwAhead == 0;
    }

private:
    // ---- the sound's own thread, and Service under the lock --------------

    void Feed()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_bQuit) {
            Service();
            // The wait releases the mutex, which is when Push, Flush and SetState get in. m_bQuit
            // is set under the same mutex, so the request to quit cannot slip by between the check
            // and the wait.
            m_Wake.wait_for(lock, FEED_WAIT, [this] { return m_bQuit; });
        }
    }

    // Keeps the ring fed while the graph runs; stops it otherwise.
    void Service()
    {
        // One round of feeding, called with m_Mutex held. It measures what was played since the
        // last round, tops up the ring from the queue and starts the ring when enough is there.
        // Between rounds, m_dwWrite stays m_dwAhead bytes past m_dwLastCursor, around the ring.
        uint32_t status = 0;
        m_pBuffer->GetStatus(status);
        const bool playing = (status & Vask::DSBSTATUS_PLAYING) != 0;
        if (!m_bRunning) {
            if (playing)
                m_pBuffer->Stop();
            return;
        }
        uint32_t cursor = 0;
        m_pBuffer->GetCurrentPosition(&cursor, nullptr);
        if (m_bStarted) {
            // Adding the size keeps the difference positive when the cursor has wrapped. In a ring
            // of 176384 bytes, going from 176000 to 100 gives 484 bytes played. More than one full
            // turn between two rounds would be counted short.
            const uint32_t played = (cursor + m_dwSize - m_dwLastCursor) % m_dwSize;
            // What was played becomes silence.
            Fill(m_dwLastCursor, played, false);
            if (played > m_dwAhead) {
                // The cursor passed the sound's end: the sound goes on where
                // the cursor is, without what belonged to the time between.
                const uint32_t late = played - m_dwAhead;
                // With 1000 bytes ahead and 1400 played, the sound is 400 bytes late: the write
                // position moves on by 400 to the cursor, and 200 samples of two bytes leave the
                // queue.
                m_dwWrite = (m_dwWrite + late) % m_dwSize;
                const size_t dropped = std::min<size_t>(late / 2, m_Pending.size());
                m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(dropped));
                m_dwAhead = 0;
            } else {
                m_dwAhead -= played;
            }
        }
        m_dwLastCursor = cursor;

        const uint32_t most = m_dwStretch * STRETCHES_AHEAD;
        if (m_dwAhead < most) {
            // Takes what fits below the limit or what is queued, whichever is less, in whole
            // blocks. Because it never exceeds the queue, Fill can take samples without checking
            // for an empty queue.
            uint32_t bytes = std::min<uint32_t>(most - m_dwAhead, static_cast<uint32_t>(m_Pending.size() * 2));
            bytes -= bytes % m_dwBlock;
            Fill(m_dwWrite, bytes, true);
            m_dwWrite = (m_dwWrite + bytes) % m_dwSize;
            m_dwAhead += bytes;
        }
        // For 44100 Hz stereo the ring starts with 66144 bytes, about three eighths of a second,
        // in hand. A sound shorter than that would never get there, so the end of decoding also
        // starts it.
        if (!m_bStarted && (m_dwAhead >= most / 2 || (m_bEnded && m_dwAhead > 0))) {
            m_bStarted = true;
            m_dwLastCursor = cursor;
        }
        // This also brings the ring back after a pause, when m_bStarted is still set but the
        // buffer was stopped.
        if (m_bStarted && !playing)
            m_pBuffer->Play(0, 0, Vask::DSBPLAY_LOOPING);
        m_pDevice->PollNotifications();
    }

    // Writes bytes at offset of the ring (wrapping at its end): the oldest
    // pending sound, which then leaves the queue, or silence.
    void Fill(uint32_t offset, uint32_t bytes, bool sound)
    {
        if (bytes == 0)
            return;
        void* parts[2] = {};
        uint32_t sizes[2] = {};
        // A range that crosses the end of the ring comes back in two parts: 1000 bytes from offset
        // 176000 of 176384 give 384 at the end and 616 at the start. Without a crossing the second
        // part is null.
        if (m_pBuffer->Lock(offset, bytes, &parts[0], &sizes[0], &parts[1], &sizes[1], 0) != Vask::DS_OK)
            return;
        for (int p = 0; p < 2; ++p) {
            if (!parts[p])
                continue;
            if (!sound) {
                std::memset(parts[p], 0, sizes[p]);
                continue;
            }
            uint8_t* out = static_cast<uint8_t*>(parts[p]);
            for (uint32_t i = 0; i < sizes[p] / 2; ++i) {
                const int16_t sample = m_Pending.front();
                m_Pending.pop_front();
                std::memcpy(out + 2 * i, &sample, 2);
            }
        }
        m_pBuffer->Unlock(parts[0], sizes[0], parts[1], sizes[1]);
    }

    static constexpr auto FEED_WAIT = std::chrono::milliseconds(5);

    Vask::DirectSound8* m_pDevice = nullptr;
    bool m_bOwnDevice = false;
    Vask::DirectSoundBuffer8* m_pBuffer = nullptr;
    Vask::Os::Event m_Events[STRETCHES];
    uint32_t m_dwBlock = 4;
    uint32_t m_dwStretch = 0;
    uint32_t m_dwSize = 0;
    std::thread m_Thread;

    // Shared by both threads, under the mutex.
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_bQuit = false;
    bool m_bRunning = false;
    bool m_bEnded = false;
    uint32_t m_dwWrite = 0;       // the end of the sound written
    uint32_t m_dwAhead = 0;       // bytes of sound written and not yet played
    // Where the cursor stood in the last round; the next round measures the bytes played from
    // here.
    uint32_t m_dwLastCursor = 0;
    bool m_bStarted = false;
    // Interleaved samples not yet in the ring. Nothing here limits the length; ReadAhead does, by
    // pausing once the sound is far enough ahead.
    std::deque<int16_t> m_Pending;
};

int16_t ToS16(float value)
{
    const float scaled = value * 32767.0f;
    // Clamped before the conversion, because converting a float outside the range of the integer
    // type is undefined. A value of 1.5 scales to about 49150 and becomes 32767.
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// One sample of channel c at index i of a decoded frame as 16-bit PCM.
int16_t SampleAt(const AVFrame* frame, int channel, int index)
{
    // Planar formats keep one array per channel, packed ones interleave the channels in a single
    // array: channel 1 at index 10 of a stereo frame is element 21. Mapping the format to its
    // packed form below lets one case serve both layouts. Formats not handled give silence.
    const int channels = frame->ch_layout.nb_channels;
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = g_pFFmpeg->av_sample_fmt_is_planar(format);
    const uint8_t* base = planar ? frame->extended_data[channel] : frame->extended_data[0];
    const int at = planar ? index : index * channels + channel;
    switch (g_pFFmpeg->av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
        // Unsigned 8-bit sound has its middle at 128, so 0 becomes -32768 and 255 becomes 32512.
        return static_cast<int16_t>((static_cast<int>(base[at]) - 128) << 8);
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(base)[at];
    case AV_SAMPLE_FMT_S32:
        return static_cast<int16_t>(reinterpret_cast<const int32_t*>(base)[at] >> 16);
    case AV_SAMPLE_FMT_FLT:
        return ToS16(reinterpret_cast<const float*>(base)[at]);
    case AV_SAMPLE_FMT_DBL:
        return ToS16(static_cast<float>(reinterpret_cast<const double*>(base)[at]));
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// A frame handed to the renderer.

class FrameSample final : public IMediaSample {
public:
    HRESULT GetPointer(BYTE** buffer) override
    {
        if (!buffer)
            return E_POINTER;
        *buffer = data;
        return S_OK;
    }
    LONG GetActualDataLength() override { return length; }
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        if (start)
            *start = startTime;
        if (end)
            *end = endTime;
        return S_OK;
    }

    // Not owned: Present points it at the graph's image, which the next decoded frame overwrites.
    // A renderer that needs the picture later has to copy it during the call.
    BYTE* data = nullptr;
    LONG length = 0;
    REFERENCE_TIME startTime = 0;
    REFERENCE_TIME endTime = 0;
};

// Returns a decoder ready for packets, or null if FFmpeg has none for the stream or cannot open
// it. The caller owns the result and frees it with avcodec_free_context.
AVCodecContext* OpenDecoder(AVFormatContext* format, int streamIndex)
{
    const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
    const AVCodec* codec = g_pFFmpeg->avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext* context = g_pFFmpeg->avcodec_alloc_context3(codec);
    if (!context)
        return nullptr;
    if (g_pFFmpeg->avcodec_parameters_to_context(context, parameters) < 0 || g_pFFmpeg->avcodec_open2(context, codec, nullptr) < 0) {
        g_pFFmpeg->avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

// ---------------------------------------------------------------------------
// The filter graph: the file, its video going to the renderer and its sound
// to the sound device, the clock, the decoding thread and the events.

class FilterGraph final : public IGraphBuilder, public IMediaControl, public IMediaEventEx, public IMediaPosition {
public:
    FilterGraph() { m_pFrame = g_pFFmpeg->av_frame_alloc(); }

    ULONG AddRef() override { return ++m_iRefs; }
    ULONG Release() override
    {
        const ULONG refs = --m_iRefs;
        if (refs == 0)
            delete this;
        return refs;
    }

    HRESULT QueryInterface(const GUID& iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Each interface is a separate base with its own address inside the object, so the casts
        // must name the exact one. They all share one reference count, and releasing through any
        // of them is equal.
        if (IsEqualGUID(iid, IID_IGraphBuilder))
            *out = static_cast<IGraphBuilder*>(this);
        else if (IsEqualGUID(iid, IID_IMediaControl))
            *out = static_cast<IMediaControl*>(this);
        else if (IsEqualGUID(iid, IID_IMediaEventEx))
            *out = static_cast<IMediaEventEx*>(this);
        else if (IsEqualGUID(iid, IID_IMediaPosition))
            *out = static_cast<IMediaPosition*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    HRESULT AddFilter(IBaseFilter* filter, const char16_t*) override
    {
        if (!filter)
            return E_POINTER;
        // The graph keeps this reference until its destructor.
        filter->AddRef();
        m_Filters.push_back(filter);
        return S_OK;
    }

    HRESULT AddSourceFilter(const char16_t* path, const char16_t* name, IBaseFilter** filter) override
    {
        if (!path || !filter)
            return E_POINTER;
        *filter = nullptr;
        std::string narrow;
        // Only the low byte of each character is kept, so the path must consist of characters up
        // to 0xFF.
        for (const char16_t* c = path; *c; ++c)
            narrow += static_cast<char>(*c & 0xFF);
        SourceFilter* source = new SourceFilter();
        const HRESULT result = source->Open(narrow);
        if (FAILED(result)) {
            source->Release();
            return result;
        }
        // AddFilter takes the graph's own reference, which also keeps the plain pointer m_pSource
        // valid. The reference from creating the filter passes to the caller.
        AddFilter(source, name);
        m_pSource = source;
        *filter = source;
        return S_OK;
    }

    HRESULT Connect(IPin* output, IPin* input) override
    {
        if (!output || !input)
            return E_POINTER;
        // There are no filters in between, so only a pin of this graph's source can be joined, and
        // only to a video renderer. Connect deals with the picture alone; the sound is set up by
        // Render.
        if (output->GetFilter() != m_pSource)
            return VFW_E_CANNOT_CONNECT;
        CBaseVideoRenderer* renderer = dynamic_cast<CBaseVideoRenderer*>(input->GetFilter());
        if (!renderer)
            return VFW_E_CANNOT_CONNECT;
        return ConnectVideo(renderer);
    }

    HRESULT Render(IPin* output) override
    {
        if (!output)
            return E_POINTER;
        if (output->GetFilter() != m_pSource)
            return VFW_E_CANNOT_RENDER;
        HRESULT result = VFW_E_CANNOT_RENDER;
        // Uses the first video renderer added, so AddFilter must come before Render. If Connect
        // has already joined a renderer, ConnectVideo refuses and the result is
        // VFW_E_CANNOT_RENDER.
        for (IBaseFilter* filter : m_Filters) {
            if (CBaseVideoRenderer* renderer = dynamic_cast<CBaseVideoRenderer*>(filter)) {
                result = ConnectVideo(renderer);
                break;
            }
        }
        if (result == VFW_E_CANNOT_CONNECT)
            return VFW_E_CANNOT_RENDER;
        if (FAILED(result))
            return result;
        // A file without sound counts as fully rendered. Sound that is there but cannot be decoded
        // or played gives the partial result, and the picture still runs.
        return ConnectSound() ? S_OK : VFW_S_PARTIAL_RENDER;
    }

    HRESULT Run() override { return ChangeState(RUNNING); }
    HRESULT Pause() override { return ChangeState(PAUSED); }
    // Waits for the decoding thread to end, so the renderer gets no further picture after this
    // returns. It must not be called from DoRenderSample, which runs on that very thread. The
    // clock keeps its time, and a later Run goes on from there.
    HRESULT Stop() override
    {
        if (!m_pRenderer)
            return S_OK;
        StopThread();
        return S_OK;
    }

    HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long timeout) override
    {
        if (!code)
            return E_POINTER;
        std::unique_lock<std::mutex> lock(m_Mutex);
        // A timeout of zero or less does not wait; with no event queued the call returns E_ABORT
        // at once.
        if (m_Events.empty() && timeout > 0)
            m_EventPosted.wait_for(lock, std::chrono::milliseconds(timeout), [this] { return !m_Events.empty(); });
        if (m_Events.empty())
            return E_ABORT;
        *code = m_Events.front();
        m_Events.pop_front();
        if (param1)
            *param1 = 0;
        if (param2)
            *param2 = 0;
        return S_OK;
    }

    HRESULT FreeEventParams(long, LONG_PTR, LONG_PTR) override { return S_OK; }

    HRESULT get_Duration(double* seconds) override
    {
        if (!seconds)
            return E_POINTER;
        *seconds = 0.0;
        if (!m_pSource)
            return E_UNEXPECTED;
        const AVFormatContext* format = m_pSource->GetFormat();
        // The container's duration is in units of AV_TIME_BASE, a millionth of a second, so
        // 2500000 gives 2.5. If neither the container nor a connected video stream is there to
        // ask, the result is 0.0 with S_OK.
        if (format->duration != AV_NOPTS_VALUE)
            *seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
        else if (m_iVideoStream >= 0)
            *seconds = StreamSeconds(m_iVideoStream, format->streams[m_iVideoStream]->duration);
        return S_OK;
    }

    HRESULT put_CurrentPosition(double seconds) override
    {
        if (!m_pRenderer)
            return VFW_E_NOT_CONNECTED;
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Negative times become 0, which keeps -1.0 free as the mark for no request. The clock
        // moves at once, so get_CurrentPosition reports the new time before the decoding thread
        // has carried out the seek. Of several requests made between two passes, the last one
        // wins.
        m_dSeekTarget = std::max(0.0, seconds);
        m_dClockBase = m_dSeekTarget;
        m_ClockStart = Clock::now();
        m_Wake.notify_all();
        return S_OK;
    }

    HRESULT get_CurrentPosition(double* seconds) override
    {
        if (!seconds)
            return E_POINTER;
        if (!m_pRenderer) {
            *seconds = 0.0;
            return VFW_E_NOT_CONNECTED;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        double duration = 0.0;
        // Safe to call with the mutex held, since get_Duration does not lock. The clock runs on
        // after the last frame, so the reported position is held at the duration when that is
        // known.
        get_Duration(&duration);
        *seconds = std::min(ClockLocked(), duration > 0.0 ? duration : ClockLocked());
        return S_OK;
    }

private:
    enum State { STOPPED, PAUSED, RUNNING };

    ~FilterGraph() override
    {
        // The decoding thread uses everything freed below, so it goes first, followed by the sound
        // with its own thread. The filters go last because the source owns the format context that
        // the decoders were set up from.
        StopThread();
        m_pSound.reset();
        ClearVideoPackets();
        g_pFFmpeg->av_frame_free(&m_pFrame);
        g_pFFmpeg->av_packet_free(&m_pPacket);
        g_pFFmpeg->sws_freeContext(m_pScaler);
        g_pFFmpeg->avcodec_free_context(&m_pVideoCodec);
        g_pFFmpeg->avcodec_free_context(&m_pAudioCodec);
        for (IBaseFilter* filter : m_Filters)
            filter->Release();
    }

    double StreamSeconds(int stream, int64_t value) const
    {
        const AVStream* s = m_pSource->GetFormat()->streams[stream];
        if (value == AV_NOPTS_VALUE)
            return 0.0;
        // Times count from the stream's own start. With a start of 900 and a time base of 1/90000,
        // the value 180900 gives 2.0 seconds.
        const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        return static_cast<double>(value - start) * av_q2d(s->time_base);
    }

    // Sets up decoder, converter and picture buffer for the best video stream. The members are set
    // only after the renderer has accepted the format, so a failure on the way leaves the graph
    // unconnected and free for another try. A graph takes one renderer only.
    HRESULT ConnectVideo(CBaseVideoRenderer* renderer)
    {
        if (m_pRenderer)
            return VFW_E_CANNOT_CONNECT;
        AVFormatContext* format = m_pSource->GetFormat();
        const int stream = g_pFFmpeg->av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0)
            return VFW_E_CANNOT_CONNECT;
        AVCodecContext* codec = OpenDecoder(format, stream);
        if (!codec)
            return VFW_E_CANNOT_CONNECT;
        const int width = codec->width;
        const int height = codec->height;
        SwsContext* scaler = width > 0 && height > 0 && codec->pix_fmt != AV_PIX_FMT_NONE
                                 ? g_pFFmpeg->sws_getContext(width, height, codec->pix_fmt, width, height, AV_PIX_FMT_BGR24,
                                                  SWS_POINT, nullptr, nullptr, nullptr)
                                 : nullptr;
        if (!scaler) {
            g_pFFmpeg->avcodec_free_context(&codec);
            return VFW_E_CANNOT_CONNECT;
        }
        const AVRational rate = format->streams[stream]->avg_frame_rate;
        // In units of 100 nanoseconds: a rate of 25/1 gives 400000. A rate the file does not state
        // gives 0, and 0.04 seconds is used further down.
        const REFERENCE_TIME frameTime =
            rate.num > 0 && rate.den > 0 ? static_cast<REFERENCE_TIME>(10000000.0 * rate.den / rate.num) : 0;
        // Both are locals, and the type points into info, so the format block is valid only during
        // the two renderer calls.
        VIDEOINFOHEADER info;
        CMediaType type;
        MakeRGB24MediaType(width, height, frameTime, &info, &type);
        // Must match the row size that MakeRGB24MediaType promised to the renderer.
        m_iPitch = (width * 3 + 3) & ~3;
        HRESULT result = renderer->CheckMediaType(&type);
        if (SUCCEEDED(result))
            result = renderer->SetMediaType(&type);
        if (FAILED(result)) {
            g_pFFmpeg->sws_freeContext(scaler);
            g_pFFmpeg->avcodec_free_context(&codec);
            return result == E_FAIL ? VFW_E_TYPE_NOT_ACCEPTED : result;
        }
        m_pRenderer = renderer;
        m_iVideoStream = stream;
        m_pVideoCodec = codec;
        m_pScaler = scaler;
        m_iWidth = width;
        m_iHeight = height;
        m_dFrameDuration = info.AvgTimePerFrame > 0 ? info.AvgTimePerFrame / 10000000.0 : 0.04;
        m_Image.assign(static_cast<size_t>(m_iPitch) * height, 0);
        m_pPacket = g_pFFmpeg->av_packet_alloc();
        return S_OK;
    }

    bool ConnectSound()
    {
        AVFormatContext* format = m_pSource->GetFormat();
        const int stream = g_pFFmpeg->av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // No sound stream is a success. m_iAudioStream then stays -1, and ReadAhead passes over
        // any packet that is not video.
        if (stream < 0)
            return true;  // nothing to render
        AVCodecContext* codec = OpenDecoder(format, stream);
        if (!codec)
            return false;
        // At most two channels are played. Of a source with more, the first two are taken and the
        // others are left out, not mixed in.
        const int channels = std::min(codec->ch_layout.nb_channels, 2);
        auto sound = channels > 0 && codec->sample_rate > 0 ? std::make_unique<SoundOutput>() : nullptr;
        if (!sound || !sound->Open(codec->sample_rate, channels)) {
            g_pFFmpeg->avcodec_free_context(&codec);
            return false;
        }
        m_iAudioStream = stream;
        m_pAudioCodec = codec;
        m_iAudioChannels = channels;
        m_pSound = std::move(sound);
        return true;
    }

    // ---- control (caller's thread) --------------------------------------

    double ClockLocked() const
    {
        // Call with m_Mutex held. The base is the time at the last change of state or position;
        // only while running is the time since then added.
        if (m_State != RUNNING)
            return m_dClockBase;
        return m_dClockBase + std::chrono::duration<double>(Clock::now() - m_ClockStart).count();
    }

    HRESULT ChangeState(State state)
    {
        if (!m_pRenderer)
            return VFW_E_NOT_CONNECTED;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_State == state)
                return S_OK;
            // The clock must be read before m_State changes. After a pause of 10 seconds at 3.0,
            // the old state gives 3.0; reading it as RUNNING would add the time since the pause
            // and give 13.0.
            m_dClockBase = ClockLocked();
            m_ClockStart = Clock::now();
            m_State = state;
            m_Wake.notify_all();
        }
        // Pausing a stopped graph starts the thread too, so the picture due at the current time is
        // decoded and shown without the clock running.
        if (!m_Thread.joinable())
            m_Thread = std::thread(&FilterGraph::Decode, this);
        return S_OK;
    }

    void StopThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_dClockBase = ClockLocked();
            m_State = STOPPED;
            m_bQuit = true;
            m_Wake.notify_all();
        }
        if (m_Thread.joinable())
            m_Thread.join();
        // Cleared only after the join, when no thread can see it, so that the next Run or Pause
        // can start a new one.
        m_bQuit = false;
        if (m_pSound)
            m_pSound->SetState(false, false);
    }

    void Post(long code)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(code);
        m_EventPosted.notify_all();
    }

    // ---- the decoding thread ---------------------------------------------

    void ClearVideoPackets()
    {
        // Runs on the decoding thread during a seek and in the destructor after that thread has
        // ended, so the queue needs no lock.
        for (AVPacket* packet : m_VideoPackets)
            g_pFFmpeg->av_packet_free(&packet);
        m_VideoPackets.clear();
    }

    void Seek(double target)
    {
        AVFormatContext* format = m_pSource->GetFormat();
        // With stream -1 FFmpeg takes the time in AV_TIME_BASE units, counted from the container's
        // start. The backward flag lands at or before the target, since decoding has to begin at a
        // key frame.
        const int64_t timestamp = static_cast<int64_t>(target * AV_TIME_BASE) +
                                  (format->start_time != AV_NOPTS_VALUE ? format->start_time : 0);
        g_pFFmpeg->av_seek_frame(format, -1, timestamp, AVSEEK_FLAG_BACKWARD);
        // Decoders, sound ring and packet queue all hold data from the old position, so each is
        // emptied before new packets arrive.
        g_pFFmpeg->avcodec_flush_buffers(m_pVideoCodec);
        if (m_pAudioCodec)
            g_pFFmpeg->avcodec_flush_buffers(m_pAudioCodec);
        if (m_pSound)
            m_pSound->Flush();
        ClearVideoPackets();
        m_bHaveFrame = false;
        m_bEndOfFile = false;
        m_bVideoDrained = false;
        m_dAudioEnd = target;
        // Frames between the key frame and the target are decoded but not used. For a target of
        // 10.0 and frames of 0.04 seconds the limit is 9.98: a frame at 9.96 is dropped, one at
        // 10.0 is kept. The half frame allows for rounded times.
        m_dDropBefore = target - m_dFrameDuration * 0.5;
    }

    void DecodeSound(const AVPacket* packet)
    {
        // A null packet tells the decoder that the input has ended, and the loop below then
        // collects the frames it still held back.
        if (g_pFFmpeg->avcodec_send_packet(m_pAudioCodec, packet) < 0)
            return;
        while (g_pFFmpeg->avcodec_receive_frame(m_pAudioCodec, m_pFrame) >= 0) {
            const double start = StreamSeconds(m_iAudioStream, m_pFrame->best_effort_timestamp);
            const int samples = m_pFrame->nb_samples;
            const int sourceChannels = m_pFrame->ch_layout.nb_channels;
            if (start + 1e-6 >= m_dDropBefore && sourceChannels > 0) {
                // Converted into interleaved samples of the output's channel count. If a frame has
                // fewer channels than the output, its last one is repeated.
                m_Samples.resize(static_cast<size_t>(samples) * m_iAudioChannels);
                for (int i = 0; i < samples; ++i)
                    for (int c = 0; c < m_iAudioChannels; ++c)
                        m_Samples[static_cast<size_t>(i) * m_iAudioChannels + c] =
                            SampleAt(m_pFrame, std::min(c, sourceChannels - 1), i);
                m_pSound->Push(m_Samples.data(), m_Samples.size());
            }
            // Also moves on for frames dropped before a seek target, so ReadAhead and the check
            // for the end see how far decoding has come.
            m_dAudioEnd = std::max(m_dAudioEnd, start + static_cast<double>(samples) / m_pAudioCodec->sample_rate);
            g_pFFmpeg->av_frame_unref(m_pFrame);
        }
    }

    // Reads packets until the sound is far enough ahead of the clock and a
    // video packet waits (or the file ends).
    void ReadAhead(double clock)
    {
        while (!m_bEndOfFile) {
            const bool soundAhead = !m_pSound || m_dAudioEnd >= clock + AUDIO_READ_AHEAD;
            // The limit on queued packets wins even if the sound is still short, which bounds the
            // memory used by a file whose sound lies far behind its picture.
            if ((soundAhead && !m_VideoPackets.empty()) || m_VideoPackets.size() >= MAX_QUEUED_VIDEO_PACKETS)
                return;
            const int result = g_pFFmpeg->av_read_frame(m_pSource->GetFormat(), m_pPacket);
            if (result < 0) {
                // A read error ends the file as its real end does, so what is already decoded
                // still plays. m_bDamaged makes Decode post an error event before the completion.
                m_bEndOfFile = true;
                if (result != AVERROR_EOF)
                    m_bDamaged = true;
                return;
            }
            if (m_pPacket->stream_index == m_iVideoStream) {
                // The queue gets a reference of its own, because m_pPacket is cleared below and
                // used again for the next read.
                m_VideoPackets.push_back(g_pFFmpeg->av_packet_clone(m_pPacket));
            } else if (m_pPacket->stream_index == m_iAudioStream && m_pSound) {
                DecodeSound(m_pPacket);
            }
            g_pFFmpeg->av_packet_unref(m_pPacket);
        }
        // Reached on the call after the one that found the end, when the loop is skipped. The flag
        // keeps the decoder from being drained twice.
        if (m_pSound && !m_bSoundFlushed) {
            m_bSoundFlushed = true;
            DecodeSound(nullptr);
        }
    }

    // The next frame of the video into the image; false when none is left
    // for now.
    bool NextFrame()
    {
        for (;;) {
            // Frames are collected before new input is sent, because one packet may yield none or
            // several. Each turn of the loop takes a frame, sends one packet, or starts the
            // draining; with nothing left to send it returns false and waits for ReadAhead.
            const int received = g_pFFmpeg->avcodec_receive_frame(m_pVideoCodec, m_pFrame);
            if (received >= 0) {
                const double time = StreamSeconds(m_iVideoStream, m_pFrame->best_effort_timestamp);
                if (time + 1e-6 < m_dDropBefore) {
                    g_pFFmpeg->av_frame_unref(m_pFrame);
                    continue;
                }
                // The picture is stored bottom row first, as the media type says. Writing starts
                // at the last row and steps upwards with a negative stride.
                uint8_t* destination[1] = {m_Image.data() + static_cast<size_t>(m_iPitch) * (m_iHeight - 1)};
                const int strides[1] = {-m_iPitch};
                // The converter was made for one size. A frame of another size is not converted,
                // and the image keeps the previous picture.
                if (m_pFrame->width == m_iWidth && m_pFrame->height == m_iHeight)
                    g_pFFmpeg->sws_scale(m_pScaler, m_pFrame->data, m_pFrame->linesize, 0, m_iHeight, destination, strides);
                m_dFrameTime = time;
                g_pFFmpeg->av_frame_unref(m_pFrame);
                if (const DWORD delay = g_dwFrameDecodeDelay.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                return true;
            }
            if (received == AVERROR_EOF) {
                m_bVideoDrained = true;
                return false;
            }
            // The decoder wants input.
            if (!m_VideoPackets.empty()) {
                AVPacket* packet = m_VideoPackets.front();
                m_VideoPackets.pop_front();
                g_pFFmpeg->avcodec_send_packet(m_pVideoCodec, packet);  // a damaged packet is skipped
                g_pFFmpeg->av_packet_free(&packet);
                continue;
            }
            if (m_bEndOfFile && !m_bVideoFlushed) {
                // At the end of the file a single null packet starts the draining. The frames
                // still inside the decoder then come out, followed by AVERROR_EOF, which sets
                // m_bVideoDrained.
                m_bVideoFlushed = true;
                g_pFFmpeg->avcodec_send_packet(m_pVideoCodec, nullptr);
                continue;
            }
            return false;
        }
    }

    void Present()
    {
        FrameSample sample;
        sample.data = m_Image.data();
        sample.length = static_cast<LONG>(m_Image.size());
        sample.startTime = static_cast<REFERENCE_TIME>(m_dFrameTime * 10000000.0);
        sample.endTime = sample.startTime + static_cast<REFERENCE_TIME>(m_dFrameDuration * 10000000.0);
        // Called on the decoding thread without the mutex held, so the renderer may ask the graph
        // for its position. The sample lives on the stack and is gone after the call.
        m_pRenderer->DoRenderSample(&sample);
        m_dVideoEnd = m_dFrameTime + m_dFrameDuration;
    }

    void Decode()
    {
        for (;;) {
            double clock;
            double seekTarget;
            State state;
            {
                // Takes one consistent view of clock, state and seek request, then works without
                // the lock so that control calls never wait for decoding. Writing -1.0 back marks
                // the request as taken.
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_bQuit)
                    return;
                clock = ClockLocked();
                seekTarget = m_dSeekTarget;
                m_dSeekTarget = -1.0;
                state = m_State;
            }
            if (seekTarget >= 0.0) {
                Seek(seekTarget);
                // After a seek the end of the file can be reached again, so the decoders must be
                // drained again and completion posted once more.
                m_bFinishPosted = false;
                m_bSoundFlushed = false;
                m_bVideoFlushed = false;
            }

            ReadAhead(clock);
            if (m_pSound)
                m_pSound->SetState(state == RUNNING, m_bEndOfFile && m_bSoundFlushed);
            if (!m_bHaveFrame && !m_bVideoDrained)
                m_bHaveFrame = NextFrame();
            // Goes straight to the next pass without sleeping. When decoding has fallen behind,
            // late frames are shown one after another until the clock is caught up; none is
            // skipped.
            if (m_bHaveFrame && m_dFrameTime <= clock) {
                Present();
                m_bHaveFrame = false;
                continue;
            }
            const bool videoDone = m_bVideoDrained && !m_bHaveFrame;
            // Completion needs the last picture to have had its full time and the sound to be
            // played out. The half second is a way out for a ring that never reports itself empty,
            // so the event still comes.
            if (videoDone && !m_bFinishPosted && clock >= std::max(m_dVideoEnd, m_dAudioEnd) &&
                (!m_pSound || m_pSound->IsDrained() || clock >= m_dAudioEnd + 0.5)) {
                m_bFinishPosted = true;
                if (m_bDamaged)
                    Post(EC_ERRORABORT);
                Post(EC_COMPLETE);
            }

            std::unique_lock<std::mutex> lock(m_Mutex);
            auto wait = IDLE_WAIT;
            if (m_bHaveFrame && m_State == RUNNING) {
                const double until = m_dFrameTime - ClockLocked();
                // Sleeps until the next frame is due, but no longer than IDLE_WAIT: a frame at
                // 2.000 with the clock at 1.997 waits 3 ms, and less than 1 ms rounds down to no
                // wait.
                wait = std::min(wait, std::chrono::milliseconds(static_cast<int>(std::max(0.0, until * 1000.0))));
            }
            // Only quitting or a new seek ends the wait early; any other notification goes back to
            // sleep for the rest of the time.
            m_Wake.wait_for(lock, wait, [this] { return m_bQuit || m_dSeekTarget >= 0.0; });
        }
    }

    ULONG m_iRefs = 1;
    std::vector<IBaseFilter*> m_Filters;
    SourceFilter* m_pSource = nullptr;
    // Like m_pSource, a plain pointer without a reference of its own. The renderer must have been
    // passed to AddFilter to be kept alive by the graph.
    CBaseVideoRenderer* m_pRenderer = nullptr;

    int m_iVideoStream = -1;
    AVCodecContext* m_pVideoCodec = nullptr;
    SwsContext* m_pScaler = nullptr;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iPitch = 0;
    double m_dFrameDuration = 0.04;
    // The latest converted picture, bottom row first. It is written by NextFrame and lent to the
    // renderer by Present.
    std::vector<uint8_t> m_Image;

    int m_iAudioStream = -1;
    AVCodecContext* m_pAudioCodec = nullptr;
    int m_iAudioChannels = 0;
    std::unique_ptr<SoundOutput> m_pSound;
    std::vector<int16_t> m_Samples;

    // The decoding thread's own state.
    AVPacket* m_pPacket = nullptr;
    // Shared by the picture and the sound decoder. That works because both run on the decoding
    // thread and each clears the frame before the other uses it.
    AVFrame* m_pFrame = nullptr;
    std::deque<AVPacket*> m_VideoPackets;
    bool m_bHaveFrame = false;
    double m_dFrameTime = 0.0;
    double m_dVideoEnd = 0.0;
    double m_dAudioEnd = 0.0;
    // Frames that start before this time are thrown away. The initial -1.0 lets everything from
    // time 0 through.
    double m_dDropBefore = -1.0;
    bool m_bEndOfFile = false;
    bool m_bVideoFlushed = false;
    bool m_bSoundFlushed = false;
    bool m_bVideoDrained = false;
    // Not reset by a seek, so the error event is posted again at the next end.
    bool m_bDamaged = false;
    bool m_bFinishPosted = false;

    // Shared with the decoding thread, under the mutex.
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::condition_variable m_EventPosted;
    State m_State = STOPPED;
    bool m_bQuit = false;
    // A time of 0 or more is a request for the decoding thread; -1.0 means none.
    double m_dSeekTarget = -1.0;
    double m_dClockBase = 0.0;
    Clock::time_point m_ClockStart = Clock::now();
    std::deque<long> m_Events;
    std::thread m_Thread;
};

}  // namespace

void SetVideoFrameDecodeDelayForTests(DWORD milliseconds) { g_dwFrameDecodeDelay = milliseconds; }

void BeginLoadingFilterGraphs()
{
    // The load ends before the program does: the thread is joined when the
    // program's statics are destroyed.
    struct Loader {
        std::thread thread;
        ~Loader()
        {
            if (thread.joinable())
                thread.join();
        }
    };
    static Loader loader;
    // A started thread stays joinable until it is joined at exit, so later calls do nothing.
    if (!loader.thread.joinable())
        loader.thread = std::thread([] { LoadFFmpegLibrary(); });
}

HRESULT CoCreateInstance(const GUID& clsid, void* outer, DWORD, const GUID& iid, void** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Being part of an outer object is not supported. The graph is handed out as IGraphBuilder
    // only; the other interfaces come from its QueryInterface.
    if (outer || !IsEqualGUID(clsid, CLSID_FilterGraph))
        return REGDB_E_CLASSNOTREG;
    if (!IsEqualGUID(iid, IID_IGraphBuilder))
        return E_NOINTERFACE;
    if (!g_pFFmpeg) {
        // Without FFmpeg there is no filter graph, as on a system without one.
        g_pFFmpeg = LoadFFmpegLibrary();
        // The pointer stays null after a failed load, so the next call tries again.
        if (!g_pFFmpeg)
            return REGDB_E_CLASSNOTREG;
        g_pFFmpeg->av_log_set_level(AV_LOG_ERROR);
    }
    *out = static_cast<IGraphBuilder*>(new FilterGraph());
    return S_OK;
}
