/*
 * Plays decoded sound through looping DirectSound rings that one background thread keeps filled.
 * Opening a stream makes its decoder, enters its event in the thread's wait table, starting the
 * thread for the first stream, and sets ring positions that signal the event. Play writes a short
 * silence and a first block, then starts the ring; after that a signal sends the thread into
 * Refill, which decodes, writes and counts the played bytes. The table lock keeps the thread off
 * entries and handles while they change, currentMutex guards the stream in hand and the device,
 * and a stream's m_pLock its decoder and ring.
 */
#include "Sound/SoundStream.h"

#include "Core/Containers.h"
#include "Base/Log.h"
#include "Platform/Audio/DirectSound.h"
#include "Platform/Os/Thread.h"
#include "Sound/SoundDecoder.h"
#include "Sound/SoundServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace Vask {

namespace {

// How often the waiting thread looks at the play cursors of the rings.
constexpr uint32_t POLL_INTERVAL_MS = 5;
// Bounds the tries in RestoreBuffer, so a buffer that stays lost fails the call in the end.
constexpr int RESTORE_ATTEMPTS = 65536;
// Silence ahead of the sound when a play starts: at 44100 Hz and 4 bytes a frame, 13230 frames or
// 52920 bytes.
constexpr float PREROLL_SECONDS = 0.3f;

}  // namespace

// The one stream thread of the program and its wait table.
class SoundStreamThread {
public:
    // Entry i describes handles[i], so the index of a signalled handle tells the thread what to
    // do.
    struct WaitEntry {
        SoundStream* stream = nullptr;
        int kind = 0;  // 0 exit, 1 change, 2 a stream's notification
    };

    static SoundStreamThread& Get()
    {
        static SoundStreamThread instance;
        return instance;
    }

    std::unique_ptr<Os::Thread> thread;
    // True until a thread is started, and again as the last step of Run; atomic because other
    // threads read it without a lock.
    std::atomic<bool> exited{true};
    std::unique_ptr<Os::Event> exitEvent;
    std::unique_ptr<Os::Event> changeEvent;
    // Holds the thread back, after it has given up the table lock, until the table has been
    // changed.
    std::unique_ptr<Os::Event> waitChange;
    std::unique_ptr<Os::CriticalSection> tableLock;
    // Slot 0 is exit, slot 1 change, and the streams follow from slot 2.
    GrowArray<WaitEntry> entries{8};
    GrowArray<Os::Event*> handles{8};

    // The stream being refilled and the device whose rings are polled.
    std::mutex currentMutex;
    std::condition_variable currentReleased;
    // Null between refills; this and device are read and written under currentMutex.
    SoundStream* current = nullptr;
    DirectSound8* device = nullptr;

    bool HasThread() const { return thread != nullptr; }

    // Gets the table lock from a thread that holds it even while it waits. waitChange is reset
    // before changeEvent is set: in the other order the thread could answer the change, find
    // waitChange still set from an earlier hand-over and take the lock back first. EndHandOver
    // must follow, or the thread stays parked.
    void BeginHandOver()
    {
        waitChange->Reset();
        changeEvent->Set();
        tableLock->Enter();
    }

    // changeEvent is reset while the lock is still held, so the thread's next wait does not take
    // this finished change for a new one.
    void EndHandOver()
    {
        changeEvent->Reset();
        tableLock->Leave();
        waitChange->Set();
    }

    int CountStreams() const
    {
        int n = 0;
        for (const WaitEntry& e : entries)
            n += e.kind == 2;
        return n;
    }

    // Drops the same index from both arrays to keep them paired. The caller holds the table lock
    // or knows that no thread is using the table.
    void RemoveEntry(SoundStream* stream)
    {
        for (int i = 0; i < entries.Count(); ++i) {
            if (entries[i].kind == 2 && entries[i].stream == stream) {
                entries.RemoveAt(i);
                handles.RemoveAt(i);
                return;
            }
        }
    }

    // Returns at once unless the thread is refilling this very stream.
    void WaitUntilReleased(SoundStream* stream)
    {
        std::unique_lock<std::mutex> lock(currentMutex);
        currentReleased.wait(lock, [&] { return current != stream; });
    }

    // After the thread has ended: its table and lock go; the three events
    // stay for the next thread.
    void ForgetThread()
    {
        thread.reset();
        tableLock.reset();
        entries.Clear();
        handles.Clear();
    }

    // The thread notices the exit event only at a wait, so a refill under way is finished first.
    // The caller must hold neither the table lock nor a stream's lock, which the thread may need
    // to get that far.
    void Join()
    {
        exitEvent->Set();
        thread->Join();
    }

    static void Run(void* /*argument*/);
};

void SoundStreamThread::Run(void*)
{
    SoundStreamThread& t = Get();
    for (;;) {
        t.tableLock->Enter();
        // Entry i waits on handle i: the exit and change events, then at most
        // the registered streams.
        VASK_DEBUG_ASSERT(t.handles.Count() == t.entries.Count());
        VASK_DEBUG_ASSERT(t.entries.Count() <= SOUND_STREAM_MAX_REGISTERED + 2);
        // The wait runs with the table lock held, so the handles cannot change under it; this is
        // why a change has to be announced through changeEvent.
        const int index = Os::WaitForEvents(t.handles.Data(), t.handles.Count(), POLL_INTERVAL_MS);
        // A timeout, an error or an index outside the table means that no event is due. The rings
        // are then polled with the table lock free, so others can reach the table meanwhile.
        if (index == Os::WAIT_TIMEOUT || index < 0 || index >= t.entries.Count()) {
            t.tableLock->Leave();
            DirectSound8* device;
            {
                std::lock_guard<std::mutex> lock(t.currentMutex);
                device = t.device;
            }
            if (device)
                device->PollNotifications();
            continue;
        }
        // A copy, because the table may be rearranged as soon as its lock is left.
        const SoundStreamThread::WaitEntry entry = t.entries[index];
        // The loop ends with the table lock held; it is left below, before exited is set.
        if (entry.kind == 0)
            break;
        if (entry.kind == 1) {
            t.tableLock->Leave();
            t.waitChange->Wait();
            continue;
        }
        SoundStream* stream = entry.stream;
        {
            std::lock_guard<std::mutex> lock(t.currentMutex);
            // Set before the table lock is left. Close removes the entry under that lock and then
            // waits on current, so it either prevents this refill or sees it; in the other order
            // it could find null here and free the stream just before the refill.
            t.current = stream;
        }
        t.tableLock->Leave();
        if (stream->m_pLock) {
            stream->m_pLock->Enter();
            if (!stream->Refill())
                LogMessage("WARNING: Failed to update stream <%s>", stream->GetName().c_str());
            stream->m_pLock->Leave();
        }
        {
            std::lock_guard<std::mutex> lock(t.currentMutex);
            // Cleared only after m_pLock has been left, since Close may destroy that lock once
            // current no longer names the stream.
            t.current = nullptr;
        }
        t.currentReleased.notify_all();
    }
    t.tableLock->Leave();
    t.exited = true;
}

// --- the stream ---

SoundStream::SoundStream(SoundServer* server) : m_pServer(server) {}

SoundStream::~SoundStream() { Close(); }

// Refuses a stream that already has a decoder. Register comes before CreateBuffer, which puts
// m_pEvent into the notification positions. Whatever a failed call leaves behind is undone by
// Close in the destructor.
bool SoundStream::Open(const char* path, uint32_t flags)
{
    if (m_pDecoder)
        return false;
    m_pDecoder.reset(CreateSoundDecoder(path));
    m_dwFlags = flags;
    if (!m_pDecoder || !m_pDecoder->Open(path))
        return false;
    if (!Register() || !CreateBuffer())
        return false;
    m_Name = path;
    return true;
}

// m_iRefCount counts the holders beyond the first: at 1, the first call returns 0 and keeps the
// stream, and the second has the server erase it. Members must not be touched after ReleaseStream,
// hence the constant result.
int32_t SoundStream::Release()
{
    if (m_iRefCount < 1) {
        m_pServer->ReleaseStream(this);
        return 0;
    }
    return --m_iRefCount;
}

// With a running thread the stream joins the table through a hand-over; the first stream builds
// the table itself and starts the thread once the table is complete.
bool SoundStream::Register()
{
    if (m_dwFlags & SOUND_STREAM_POLLED)
        return false;
    SoundStreamThread& t = SoundStreamThread::Get();
    const bool existed = t.HasThread();
    if (!existed) {
        // ForgetThread keeps the events, so they may be left from an earlier thread; the lock and
        // the table are always made anew here.
        if (!t.exitEvent)
            t.exitEvent = std::make_unique<Os::Event>(false, false);
        if (!t.changeEvent)
            t.changeEvent = std::make_unique<Os::Event>(false, false);
        if (!t.waitChange)
            t.waitChange = std::make_unique<Os::Event>(false, false);
        t.tableLock = std::make_unique<Os::CriticalSection>();
        // Exit and change must take the first two slots: Close looks in slot 2 for the only
        // stream.
        t.entries.Add({nullptr, 0});
        t.handles.Add(t.exitEvent.get());
        t.entries.Add({nullptr, 1});
        t.handles.Add(t.changeEvent.get());
    } else if (t.CountStreams() >= SOUND_STREAM_MAX_REGISTERED) {
        LogMessage("WARNING: Too many streams, <%s> is not played", m_Name.c_str());
        return false;
    }
    if (!m_pLock)
        m_pLock = std::make_unique<Os::CriticalSection>();
    {
        std::lock_guard<std::mutex> lock(t.currentMutex);
        t.device = m_pServer ? m_pServer->GetDevice() : nullptr;
    }
    if (!m_pEvent) {
        m_pEvent = std::make_unique<Os::Event>(false, false);
        if (existed)
            t.BeginHandOver();
        else
            t.tableLock->Enter();
        t.entries.Add({this, 2});
        t.handles.Add(m_pEvent.get());
        if (existed) {
            t.EndHandOver();
            return true;
        }
        t.tableLock->Leave();
    }
    // StopThread is registered once, after Get() has built the thread object. Exit handlers and
    // static destructors run in reverse order, so it comes before that object's destructor.
    if (!existed) {
        // An exit that skips the server's shutdown (a fatal error) stops
        // the thread before the static destructors free what it uses.
        static const bool stopsAtExit = std::atexit(StopThread) == 0;
        (void)stopsAtExit;
        // The thread counts as running from its start, not from its first
        // step, so a close or a shutdown right away still ends it.
        t.exited = false;
        t.thread = std::make_unique<Os::Thread>();
        if (!t.thread->Start(&SoundStreamThread::Run, nullptr)) {
            LogMessage("WARNING: Failed to initialize stream thread");
            // No thread has seen the table, so it is cleared without a hand-over and the next
            // stream starts afresh.
            t.RemoveEntry(this);
            m_pEvent.reset();
            t.ForgetThread();
            t.exited = true;
            return false;
        }
    }
    return true;
}

bool SoundStream::CreateBuffer()
{
    if (m_pBuffer) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    DirectSound8* device = m_pServer ? m_pServer->GetDevice() : nullptr;
    if (!device || !m_pDecoder)
        return false;
    const WaveFormat& format = m_pDecoder->GetFormat();
    const uint32_t align = std::max<uint32_t>(format.blockAlign, 1);
    // A sixteenth of three seconds, cut to whole frames: 44100 Hz with 4-byte frames gives 529200
    // / 16 = 33075, cut to 33072, and a ring of 529152 bytes. The 64-bit product keeps high rates
    // from wrapping at 32 bits.
    uint32_t segment = static_cast<uint32_t>((static_cast<uint64_t>(format.samplesPerSec) * align * 3) / 16);
    segment -= segment % align;
    // A zero segment would make the ring size 0, and the offsets are later reduced modulo that
    // size.
    if (segment == 0)
        return false;
    DSBufferDesc desc;
    desc.flags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
    desc.bufferBytes = segment * SOUND_STREAM_SEGMENTS;
    desc.format = &format;
    if (!DSSucceeded(device->CreateSoundBuffer(desc, &m_pBuffer))) {
        m_pBuffer = nullptr;
        return false;
    }
    DirectSoundNotify* notify = m_pBuffer->GetNotify();
    if (!notify) {
        m_pBuffer->Release();
        m_pBuffer = nullptr;
        return false;
    }
    DSNotifyPosition positions[SOUND_STREAM_SEGMENTS];
    for (int k = 0; k < SOUND_STREAM_SEGMENTS; ++k) {
        // The last byte of each segment: 33071, 66143 and so on for segments of 33072. They share
        // one event, so a signal says that a segment is done, not which one.
        positions[k].offset = static_cast<uint32_t>(k + 1) * segment - 1;
        positions[k].event = m_pEvent.get();
    }
    const DSResult result = notify->SetNotificationPositions(SOUND_STREAM_SEGMENTS, positions);
    notify->Release();
    // On this path the buffer stays in m_pBuffer, and Close releases it.
    if (!DSSucceeded(result)) {
        LogMessage("WARNING: Failed to SetNotificationPositions, code (0x%X)", static_cast<uint32_t>(result));
        return false;
    }
    m_dwSegmentSize = segment;
    m_dwNextWriteSize = segment;
    m_dwBufferSize = desc.bufferBytes;
    return true;
}

// Copes with a stream whose Open failed half-way. It must not run inside one of this stream's
// marker callbacks on the stream thread, where it would wait for itself.
void SoundStream::Close()
{
    SoundStreamThread& t = SoundStreamThread::Get();
    // First out of the wait table, then wait for a refill in progress: after
    // that the thread can no longer reach this stream.
    bool stopped = false;
    if (m_pEvent && t.HasThread()) {
        // Three entries are exit, change and this stream: it is the last one, so the thread ends
        // with it.
        if (t.entries.Count() == 3 && t.entries[2].stream == this && !t.exited) {
            t.Join();
            stopped = true;
        } else {
            t.BeginHandOver();
            t.RemoveEntry(this);
            t.EndHandOver();
        }
    } else if (m_pEvent) {
        t.RemoveEntry(this);
    }
    t.WaitUntilReleased(this);
    // Taken only after the join or the wait above, because the thread may need this lock to finish
    // its refill.
    if (m_pLock)
        m_pLock->Enter();
    if (m_pBuffer) {
        uint32_t status = 0;
        if (DSSucceeded(m_pBuffer->GetStatus(status)) && (status & DSBSTATUS_PLAYING))
            m_pBuffer->Stop();
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    if (m_pDecoder) {
        m_pDecoder->Close();
        m_pDecoder.reset();
    }
    m_dwFlags = 0;
    m_dwSegmentSize = 0;
    m_dwBufferSize = 0;
    m_iDecodeMarker = -1;
    m_iPlayMarker = -1;
    m_iPlayedBytes = 0;
    if (m_pLock) {
        m_pLock->Leave();
        m_pLock.reset();
    }
    m_pEvent.reset();
    if (stopped)
        t.ForgetThread();
}

// May be called again when the thread is already gone; it then only drops the events and the
// device.
void SoundStream::StopThread()
{
    SoundStreamThread& t = SoundStreamThread::Get();
    if (t.HasThread()) {
        t.Join();
        // Streams still in the table lose their events with it.
        for (int i = 0; i < t.entries.Count(); ++i) {
            // Without its event a stream skips the table in Close, so it can still be destroyed
            // after the thread has ended.
            if (t.entries[i].kind == 2)
                t.entries[i].stream->m_pEvent.reset();
        }
        t.ForgetThread();
    }
    t.changeEvent.reset();
    t.waitChange.reset();
    t.exitEvent.reset();
    std::lock_guard<std::mutex> lock(t.currentMutex);
    t.device = nullptr;
}

bool SoundStream::IsThreadRunning()
{
    SoundStreamThread& t = SoundStreamThread::Get();
    return t.HasThread() && !t.exited;
}

int SoundStream::GetRegisteredCount() { return SoundStreamThread::Get().CountStreams(); }

void SoundStream::FillSilence(uint8_t* region, uint32_t bytes) const
{
    // Silence is the middle of the range: 0x80 for unsigned 8-bit samples, 0 for wider signed
    // ones.
    const bool eightBit = m_pDecoder && m_pDecoder->GetFormat().bitsPerSample == 8;
    std::memset(region, eightBit ? 0x80 : 0, bytes);
}

// Reads the decoder into the region until it is full or a read gives
// nothing; returns the bytes read.
uint32_t SoundStream::ReadInto(uint8_t* region, uint32_t bytes)
{
    // A short count is followed by another read. The end of the data and a read error look alike
    // to the caller: both give fewer bytes than asked.
    uint32_t done = 0;
    while (done < bytes) {
        uint32_t count = 0;
        if (!m_pDecoder->Read(region + done, static_cast<int32_t>(bytes - done), count) || count == 0)
            break;
        done += count;
    }
    return done;
}

bool SoundStream::RestoreBuffer()
{
    uint32_t status = 0;
    if (!DSSucceeded(m_pBuffer->GetStatus(status)))
        return false;
    if (!(status & DSBSTATUS_BUFFERLOST))
        return true;
    for (int attempt = 0; attempt < RESTORE_ATTEMPTS; ++attempt) {
        const DSResult result = m_pBuffer->Restore();
        if (result == DS_OK)
            return true;
        if (result == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// On a stream that is already playing this returns true and ignores both arguments. Prepare runs
// before the ring starts, so the cursor first meets silence and new sound.
bool SoundStream::Play(bool looped, float startTime)
{
    if (!m_pBuffer)
        return false;
    Os::ScopedLock lock(*m_pLock);
    if (IsPlaying())
        return true;
    m_bLooped = looped;
    m_fStartTime = startTime;
    if (!RestoreBuffer() || !Prepare())
        return false;
    ApplyVolume(m_pServer->GetStreamVolume());
    m_dwFlags &= ~SOUND_STREAM_PAUSED;
    // The ring itself always loops; whether the sound repeats is decided by m_bLooped in Refill.
    return DSSucceeded(m_pBuffer->Play(0, 0, DSBPLAY_LOOPING));
}

bool SoundStream::Prepare()
{
    const WaveFormat& format = m_pDecoder->GetFormat();
    const uint32_t preroll =
        format.blockAlign * static_cast<uint32_t>(static_cast<float>(format.samplesPerSec) * PREROLL_SECONDS);
    m_dwWriteOffset = preroll % m_dwBufferSize;
    m_bEndReached = false;
    m_dwLastPlayCursor = 0;
    // Negative by the length of the silence, so that 0 is the moment the first sound byte is due;
    // a start time adds its own byte position below.
    m_iPlayedBytes = -static_cast<int32_t>(m_dwWriteOffset);
    m_dwDecodedPosition = 0;
    // A first block of one and a half segments gives the writer its lead: 49608 bytes after 52920
    // of silence put the next write at 102528, while the first signal comes at 33071.
    m_dwNextWriteSize = static_cast<uint32_t>(static_cast<float>(m_dwSegmentSize) * 1.5f);
    m_dwNextWriteSize -= m_dwNextWriteSize % std::max<uint32_t>(format.blockAlign, 1);
    if (m_fStartTime == 0.0f) {
        if (!m_pDecoder->Rewind())
            return false;
    } else {
        if (!m_pDecoder->SeekTime(m_fStartTime))
            return false;
        const uint32_t start =
            format.blockAlign * static_cast<uint32_t>(static_cast<float>(format.samplesPerSec) * m_fStartTime);
        m_iPlayedBytes += static_cast<int32_t>(start);
        m_dwDecodedPosition = start;
    }
    if (!DSSucceeded(m_pBuffer->SetCurrentPosition(0)))
        return false;
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    if (m_dwFlags & SOUND_STREAM_FILL_ALL) {
        if (!DSSucceeded(m_pBuffer->Lock(0, m_dwBufferSize, &part1, &bytes1, &part2, &bytes2, DSBLOCK_ENTIREBUFFER)))
            return false;
        // The lock covers the ring from 0, so the first part is all of it; what the sound does not
        // reach is silenced.
        const uint32_t got = ReadInto(static_cast<uint8_t*>(part1), bytes1);
        FillSilence(static_cast<uint8_t*>(part1) + got, bytes1 - got);
        m_pBuffer->Unlock(part1, bytes1, part2, bytes2);
        m_dwDecodedPosition = got;
        m_dwWriteOffset = 0;
        return true;
    }
    if (m_dwWriteOffset != 0) {
        if (!DSSucceeded(m_pBuffer->Lock(0, m_dwWriteOffset, &part1, &bytes1, &part2, &bytes2, 0)))
            return false;
        FillSilence(static_cast<uint8_t*>(part1), bytes1);
        m_pBuffer->Unlock(part1, bytes1, part2, bytes2);
    }
    return Refill();
}

// The caller holds m_pLock, as Run and Play do.
bool SoundStream::Refill()
{
    if (!m_pBuffer || !m_pDecoder)
        return false;
    if (!RestoreBuffer()) {
        LogMessage("WARNING: Failed to restore lost buffer");
        return false;
    }
    const uint32_t n = m_dwNextWriteSize;
    uint32_t first = n;
    bool split = false;
    // A marker strictly inside this block splits the read. At decoded position 100000, with a
    // block of 33072 and a marker at 110000, 10000 bytes are read, the callback is called, and
    // then the other 23072 are read.
    if (m_iDecodeMarker >= 0 && static_cast<uint32_t>(m_iDecodeMarker) > m_dwDecodedPosition &&
        static_cast<uint32_t>(m_iDecodeMarker) < m_dwDecodedPosition + n) {
        first = static_cast<uint32_t>(m_iDecodeMarker) - m_dwDecodedPosition;
        split = true;
    }
    void* part1 = nullptr;
    void* part2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    const DSResult locked = m_pBuffer->Lock(m_dwWriteOffset, n, &part1, &bytes1, &part2, &bytes2, 0);
    if (!DSSucceeded(locked)) {
        LogMessage("WARNING: Failed to lock sound buffer, result : 0x%X | %d %d", static_cast<uint32_t>(locked),
                   static_cast<int>(m_dwWriteOffset), static_cast<int>(n));
        return false;
    }
    auto* region = static_cast<uint8_t*>(part1);
    // Only the part before the ring's end is filled, and the write offset then wraps to 0. From
    // 102528 twelve blocks of 33072 reach 499392; the next one gets 29760 bytes, and from there on
    // blocks line up with the segments.
    const uint32_t length = bytes1;
    // The ring keeps turning after the last sound byte, so silence has to replace old blocks until
    // the play count allows the stop.
    if (m_bEndReached) {
        FillSilence(region, length);
    } else {
        uint32_t got = ReadInto(region, std::min(first, length));
        if (split && got == first && got < length) {
            if (m_pDecodeMarkerCallback)
                m_pDecodeMarkerCallback(this, m_dwDecodeMarkerValue);
            got += ReadInto(region + got, length - got);
        }
        m_dwDecodedPosition += got;
        if (got < length && m_bLooped && m_pDecoder->GetDataSize() > 0) {
            // Back to the start as often as the room asks (a very short file
            // ends more than once); a pass that reads nothing ends it.
            while (got < length) {
                if (!m_pDecoder->Rewind()) {
                    m_pBuffer->Unlock(part1, bytes1, part2, bytes2);
                    LogMessage("WARING: Failed to reset stream position");
                    return false;
                }
                // Counts within the current pass: a sound of 10000 bytes that fills a block of
                // 33072 from its beginning ends at 3072.
                m_dwDecodedPosition = 0;
                const uint32_t again = ReadInto(region + got, length - got);
                if (again == 0)
                    break;
                got += again;
                m_dwDecodedPosition += again;
            }
        }
        if (got < length) {
            FillSilence(region + got, length - got);
            if (!m_bLooped || m_pDecoder->GetDataSize() == 0)
                m_bEndReached = true;
        }
    }
    m_pBuffer->Unlock(part1, bytes1, part2, bytes2);
    uint32_t cursor = 0;
    if (!DSSucceeded(m_pBuffer->GetCurrentPosition(&cursor, nullptr))) {
        LogMessage("WARNING: GetCurrentPosition for stream failed");
        return false;
    }
    // The cursor may have wrapped since the last refill: from 500000 to 20000 in a ring of 529152
    // is an advance of 49152. This holds for less than one full turn between refills.
    const uint32_t advance =
        cursor >= m_dwLastPlayCursor ? cursor - m_dwLastPlayCursor : cursor + m_dwBufferSize - m_dwLastPlayCursor;
    m_iPlayedBytes += static_cast<int32_t>(advance);
    m_dwLastPlayCursor = cursor;
    const uint32_t dataSize = m_pDecoder->GetDataSize();
    // Decoding runs ahead of playing, so the end of the data alone must not stop the ring. The
    // test comes before the modulo below, which would turn a full length back into 0.
    if (m_bEndReached && static_cast<int64_t>(m_iPlayedBytes) >= static_cast<int64_t>(dataSize))
        m_pBuffer->Stop();
    // A count still inside the leading silence stays negative.
    if (dataSize > 0 && m_iPlayedBytes >= 0)
        m_iPlayedBytes = static_cast<int32_t>(static_cast<uint32_t>(m_iPlayedBytes) % dataSize);
    if (m_pPlayMarkerCallback && m_iPlayedBytes >= m_iPlayMarker)
        m_pPlayMarkerCallback(this, m_dwPlayMarkerValue);
    m_dwNextWriteSize = m_dwSegmentSize;
    m_dwWriteOffset = (m_dwWriteOffset + length) % m_dwBufferSize;
    return true;
}

void SoundStream::Stop()
{
    if (!m_pBuffer)
        return;
    Os::ScopedLock lock(*m_pLock);
    m_pBuffer->Stop();
}

bool SoundStream::Pause()
{
    if (!m_pBuffer)
        return false;
    Os::ScopedLock lock(*m_pLock);
    if (!IsPlaying() || !DSSucceeded(m_pBuffer->Stop()))
        return false;
    m_dwFlags |= SOUND_STREAM_PAUSED;
    return true;
}

// Goes on from where Pause stopped the cursor. Without the paused flag, as on a stream never
// played, it starts nothing.
bool SoundStream::Resume()
{
    if (!m_pBuffer || !(m_dwFlags & SOUND_STREAM_PAUSED))
        return false;
    Os::ScopedLock lock(*m_pLock);
    if (!DSSucceeded(m_pBuffer->Play(0, 0, DSBPLAY_LOOPING)))
        return false;
    m_dwFlags &= ~SOUND_STREAM_PAUSED;
    return true;
}

bool SoundStream::IsPlaying() const
{
    uint32_t status = 0;
    return m_pBuffer && DSSucceeded(m_pBuffer->GetStatus(status)) && (status & DSBSTATUS_PLAYING);
}

// With apply false the value waits for the next ApplyVolume, from Play or from a change of the
// group volume.
void SoundStream::SetVolume(float volume, bool apply)
{
    m_fVolume = volume;
    if (apply && m_pServer)
        ApplyVolume(m_pServer->GetStreamVolume());
}

// Play calls this with m_pLock already held, so the lock must let one thread enter it twice.
void SoundStream::ApplyVolume(float groupVolume)
{
    if (!m_pBuffer)
        return;
    Os::ScopedLock lock(*m_pLock);
    const float v = PercentToLoudness(m_fVolume * groupVolume * m_fVolumeScale);
    m_pBuffer->SetVolume(LoudnessToMillibels(v));
}

// Moves only the decoder; blocks already in the ring are heard first. The decoded position moves
// along because Refill places the decode marker by it.
bool SoundStream::SeekTime(float seconds)
{
    if (!m_pDecoder || !m_pLock)
        return false;
    Os::ScopedLock lock(*m_pLock);
    if (!m_pDecoder->SeekTime(seconds))
        return false;
    const WaveFormat& format = m_pDecoder->GetFormat();
    m_dwDecodedPosition = format.blockAlign * static_cast<uint32_t>(seconds * static_cast<float>(format.samplesPerSec));
    return true;
}

void SoundStream::SetMarker(MarkerCallback callback, uint32_t value, float seconds, int kind)
{
    if (!m_pDecoder || (kind != 1 && kind != 2))
        return;
    const WaveFormat& format = m_pDecoder->GetFormat();
    // Whole frames first, then bytes, so the marker falls on a frame: 0.33335 s at 44100 Hz is
    // 14700 frames, or 58800 bytes at 4 a frame. Without a callback, -1 means no marker.
    const int32_t marker =
        callback ? static_cast<int32_t>(format.blockAlign *
                                        static_cast<uint32_t>(seconds * static_cast<float>(format.samplesPerSec)))
                 : -1;
    if (kind == 1) {
        m_pPlayMarkerCallback = callback;
        m_dwPlayMarkerValue = value;
        m_iPlayMarker = marker;
    } else {
        m_pDecodeMarkerCallback = callback;
        m_dwDecodeMarkerValue = value;
        m_iDecodeMarker = marker;
    }
}

// Kinds other than 1 are answered with the decode marker. The time is -1 when no marker is set or
// the stream has no decoder.
SoundStream::MarkerCallback SoundStream::GetMarker(int kind, uint32_t* value, float* seconds) const
{
    const bool play = kind == 1;
    const int32_t marker = play ? m_iPlayMarker : m_iDecodeMarker;
    if (value)
        *value = play ? m_dwPlayMarkerValue : m_dwDecodeMarkerValue;
    if (seconds) {
        const uint32_t rate = m_pDecoder ? m_pDecoder->GetFormat().avgBytesPerSec : 0;
        *seconds = (marker < 0 || rate == 0) ? -1.0f : static_cast<float>(marker) / static_cast<float>(rate);
    }
    return play ? m_pPlayMarkerCallback : m_pDecodeMarkerCallback;
}

bool SoundStream::IsSignalled() const
{
    return (m_dwFlags & SOUND_STREAM_POLLED) && m_pEvent && m_pEvent->Wait(0);
}

// --- the server's stream operations ---

SoundStream* SoundServer::CreateStream(const char* path, uint32_t flags)
{
    // A null path gives a stream that is not opened yet. If Open fails, the unique_ptr deletes the
    // stream on return and its destructor undoes the partial opening.
    auto stream = std::make_unique<SoundStream>(this);
    if (path && !stream->Open(path, flags))
        return nullptr;
    return m_Streams.PushBack(std::move(stream));
}

void SoundServer::ReleaseStream(SoundStream* stream)
{
    if (stream)
        m_Streams.Erase(stream);
}

void SoundServer::PauseStreams()
{
    // Pause sets no flag on a stream that is not playing, so this call does not mark idle streams
    // for ResumeStreams.
    for (SoundStream* stream = m_Streams.Head(); stream; stream = stream->m_pNext)
        stream->Pause();
}

void SoundServer::ResumeStreams()
{
    for (SoundStream* stream = m_Streams.Head(); stream; stream = stream->m_pNext)
        stream->Resume();
}

void SoundServer::SetStreamVolume(float x)
{
    m_fStreamVolume = std::clamp(x, 0.0f, 1.0f);
    for (SoundStream* stream = m_Streams.Head(); stream; stream = stream->m_pNext)
        stream->ApplyVolume(m_fStreamVolume);
}

}  // namespace Vask
