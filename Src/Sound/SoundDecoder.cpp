/*
 * Delivers PCM bytes from Ogg Vorbis and RIFF WAVE files through one decoder interface.
 * CreateSoundDecoder picks the class, and until Open has taken a stream, Rewind, SeekTime and Read
 * fail. The Ogg decoder hands its stream to libvorbisfile through four callbacks and checks the
 * file's links before it reports a size. The WAVE decoder parses the header itself, then reads and
 * seeks relative to the data chunk it found.
 */
#include "Sound/SoundDecoder.h"

#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Platform/Vfs/Vfs.h"
#include "Sound/VorbisSetup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

namespace Vask {

namespace {

// Returns a count of bytes, where fread counts items; the two agree because libvorbisfile reads
// with size 1.
size_t VfsVorbisRead(void* buffer, size_t size, size_t count, void* source)
{
    auto* stream = static_cast<IFileStream*>(source);
    const size_t bytes = size * count;
    if (bytes == 0 || !stream)
        return 0;
    // The min keeps the unsigned subtraction from wrapping if the position is past the end. With
    // 100 bytes left, a request for 2048 reads 100, and the next one returns 0.
    const size_t remaining = stream->Size() - std::min(stream->Tell(), stream->Size());
    const size_t n = std::min(bytes, remaining);
    if (n == 0)
        return 0;
    // A failed read gives 0, the same value as the end of the stream.
    return stream->Read(buffer, static_cast<uint32_t>(n)) ? n : 0;
}

// Follows fseek: 0 on success, -1 on failure. If the library's first seek fails, it treats the
// file as unseekable, and CheckLinks then refuses it.
int VfsVorbisSeek(void* source, ogg_int64_t offset, int origin)
{
    auto* stream = static_cast<IFileStream*>(source);
    if (!stream)
        return -1;
    return stream->Seek(static_cast<int32_t>(offset), origin) ? 0 : -1;
}

int VfsVorbisClose(void* source)
{
    VFS_CloseFile(static_cast<IFileStream*>(source));
    return 0;
}

long VfsVorbisTell(void* source)
{
    return static_cast<long>(static_cast<IFileStream*>(source)->Tell());
}

}  // namespace

const ov_callbacks VFS_VORBIS_CALLBACKS = {VfsVorbisRead, VfsVorbisSeek, VfsVorbisClose, VfsVorbisTell};

SoundDecoder* CreateSoundDecoder(const char* path)
{
    // The last dot counts, so "a.b.OGG" is Ogg. A null path or a name without a dot gets the WAVE
    // decoder. The caller owns the result.
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (dot && strcasecmp(dot + 1, "ogg") == 0)
        return new OggSoundDecoder;
    return new WaveSoundDecoder;
}

// --- Ogg Vorbis ---

bool OggSoundDecoder::Open(const char* path)
{
    Close();
    IFileStream* stream = VFS_OpenFile(path, VFS_MODE_STREAM);
    if (!stream)
        return false;
    if (ov_open_callbacks(stream, &m_File, nullptr, 0, VFS_VORBIS_CALLBACKS) < 0) {
        // When opening fails, libvorbisfile leaves the source to its caller, so the close callback
        // has not run.
        VFS_CloseFile(stream);
        return false;
    }
    // Set only once m_File is open, because Close takes a non-null stream as the sign that
    // ov_clear is due.
    m_pStream = stream;
    ogg_int64_t frames = 0;
    if (!CheckLinks(path, frames)) {
        Close();
        return false;
    }
    const vorbis_info* info = ov_info(&m_File, -1);
    const uint16_t channels = info ? static_cast<uint16_t>(info->channels) : 0;
    const uint32_t rate = info ? static_cast<uint32_t>(info->rate) : 0;
    m_Format.formatTag = WAVE_FORMAT_PCM;
    m_Format.channels = channels;
    m_Format.samplesPerSec = rate;
    m_Format.bitsPerSample = 16;
    m_Format.blockAlign = static_cast<uint16_t>(2 * channels);
    m_Format.avgBytesPerSec = 2u * channels * rate;
    m_Format.extraSize = 0;
    // Computed in 64 bits, as the product can pass what m_dwDataSize holds. 44100 stereo frames of
    // 4 bytes give 176400.
    const int64_t bytes = frames * m_Format.blockAlign;
    if (bytes > int64_t{UINT32_MAX}) {
        LogMessage("WARNING: Sound <%s> holds %lld bytes of samples, beyond 32 bits; not loaded", path,
                   static_cast<long long>(bytes));
        Close();
        return false;
    }
    m_dwDataSize = static_cast<uint32_t>(bytes);
    return true;
}

// Every link of the file (a chained file has several, each with its own
// setup) is checked before anything is decoded: its setup header, and the
// samples its granule positions claim against what its bytes can hold (a
// packet of one byte gives at most half a long block). frames is the sum.
bool OggSoundDecoder::CheckLinks(const char* path, ogg_int64_t& frames)
{
    if (!ov_seekable(&m_File)) {
        LogMessage("WARNING: Sound <%s> cannot be measured; not loaded", path);
        return false;
    }
    // CheckVorbisSetup gets the same stream the library reads from, so the position is saved here
    // and restored at the end.
    const uint32_t position = m_pStream->Tell();
    uint64_t offset = 0;
    bool ok = true;
    for (long link = 0; ok && link < ov_streams(&m_File); ++link) {
        const ogg_int64_t linkFrames = ov_pcm_total(&m_File, static_cast<int>(link));
        const ogg_int64_t linkBytes = ov_raw_total(&m_File, static_cast<int>(link));
        vorbis_info* info = ov_info(&m_File, static_cast<int>(link));
        // With long blocks of 2048 samples this is 1024, so a link of 1000 bytes may claim at most
        // 1024000 samples. Missing info gives 0, which is refused below.
        const ogg_int64_t perByte = info ? vorbis_info_blocksize(info, 1) / 2 : 0;
        std::string reason;
        if (linkFrames < 0 || linkBytes < 0 || perByte <= 0 || linkFrames > linkBytes * perByte) {
            LogMessage("WARNING: Sound <%s> claims %lld samples in %lld bytes; not loaded", path,
                       static_cast<long long>(linkFrames), static_cast<long long>(linkBytes));
            ok = false;
        } else if (!CheckVorbisSetup(m_pStream, offset, ov_serialnumber(&m_File, static_cast<int>(link)), &reason)) {
            LogMessage("WARNING: Sound <%s> is damaged (%s); not loaded", path, reason.c_str());
            ok = false;
        }
        frames += linkFrames;
        // Links lie back to back, so the sum of the sizes so far is where the next one starts.
        offset += static_cast<uint64_t>(linkBytes);
    }
    // The seek stands first so that it runs even after a failed check.
    return m_pStream->Seek(position, 0) && ok;
}

void OggSoundDecoder::Close()
{
    if (m_pStream) {
        ov_clear(&m_File);  // closes the stream through the close callback
        m_pStream = nullptr;
    }
    m_iBitstream = 0;
}

bool OggSoundDecoder::Rewind()
{
    return m_pStream && ov_raw_seek(&m_File, 0) == 0;
}

bool OggSoundDecoder::SeekTime(float seconds)
{
    return m_pStream && ov_time_seek(&m_File, static_cast<double>(seconds)) == 0;
}

bool OggSoundDecoder::Read(void* buffer, int32_t bytes, uint32_t& count)
{
    if (!m_pStream)
        return false;
    count = 0;
    if (bytes <= 0)
        return true;
    // Asks for little-endian, 16-bit, signed samples, matching m_Format. One call may return less
    // than asked before the end, so only a count of 0 marks the end.
    const long result = ov_read(&m_File, static_cast<char*>(buffer), bytes, 0, 2, 1, &m_iBitstream);
    if (result < 0)
        return false;
    count = static_cast<uint32_t>(result);
    return true;
}

// --- RIFF WAVE ---

bool WaveSoundDecoder::Open(const char* path)
{
    Close();
    m_pStream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!m_pStream)
        return false;
    return ReadHeader();
}

bool WaveSoundDecoder::ReadHeader()
{
    IFileStream* s = m_pStream;
    const uint32_t fileSize = s->Size();
    uint32_t words[3];
    if (!s->Read(words, sizeof(words)) || words[0] != FileTag("RIFF") || words[2] != FileTag("WAVE"))
        return false;
    uint32_t chunk[2];
    // The size limit also keeps the read below within the 18 bytes of format.
    if (!s->Read(chunk, sizeof(chunk)) || chunk[0] != FileTag("fmt ") || chunk[1] < 16 || chunk[1] > 18)
        return false;
    uint8_t format[18] = {};
    if (!s->Read(format, chunk[1]))
        return false;
    std::memcpy(&m_Format.formatTag, format + 0, 2);
    std::memcpy(&m_Format.channels, format + 2, 2);
    std::memcpy(&m_Format.samplesPerSec, format + 4, 4);
    std::memcpy(&m_Format.avgBytesPerSec, format + 8, 4);
    std::memcpy(&m_Format.blockAlign, format + 12, 2);
    std::memcpy(&m_Format.bitsPerSample, format + 14, 2);
    m_Format.extraSize = 0;
    if (m_Format.formatTag != WAVE_FORMAT_PCM || m_Format.channels > 2)
        return false;
    // A format that describes no sample at all cannot be played or timed.
    if (m_Format.channels == 0 || m_Format.samplesPerSec == 0 || m_Format.blockAlign == 0)
        return false;
    // Chunks of odd size are followed by a pad byte.
    if ((chunk[1] & 1) && !s->Seek(1, 1))
        return false;
    for (;;) {
        if (!s->Read(chunk, sizeof(chunk)))
            return false;
        // Added in 64 bits so that a huge chunk size cannot wrap round and pass the check.
        const uint64_t end = static_cast<uint64_t>(s->Tell()) + chunk[1];
        if (end > fileSize)
            return false;  // the chunk claims more bytes than the file holds
        if (chunk[0] == FileTag("data")) {
            m_dwDataOffset = s->Tell();
            m_dwDataSize = chunk[1];
            return true;
        }
        // A chunk of 5 bytes is skipped as 6, its pad byte included.
        const uint32_t skip = chunk[1] + (chunk[1] & 1);
        if (end + (chunk[1] & 1) > fileSize || !s->Seek(skip, 1))
            return false;
    }
}

void WaveSoundDecoder::Close()
{
    if (m_pStream) {
        VFS_CloseFile(m_pStream);
        m_pStream = nullptr;
    }
}

bool WaveSoundDecoder::Rewind()
{
    return m_pStream && m_pStream->Seek(m_dwDataOffset, 0);
}

bool WaveSoundDecoder::SeekTime(float seconds)
{
    if (!m_pStream)
        return false;
    const int64_t samples = static_cast<int64_t>(seconds * static_cast<float>(m_Format.samplesPerSec));
    // Whole blocks keep the channels aligned: 2 seconds at 22050 Hz with 4-byte blocks is byte
    // 176400. The exact end is allowed, and Read then gives 0.
    const int64_t position = static_cast<int64_t>(m_Format.blockAlign) * samples;
    if (position < 0 || position > m_dwDataSize)
        return false;
    return m_pStream->Seek(m_dwDataOffset + position, 0);
}

bool WaveSoundDecoder::Read(void* buffer, int32_t bytes, uint32_t& count)
{
    if (!m_pStream)
        return false;
    count = 0;
    if (bytes <= 0)
        return true;
    // Bounded by the data chunk, so chunks that follow it are not read as samples.
    const int64_t remaining =
        static_cast<int64_t>(m_dwDataOffset) + m_dwDataSize - static_cast<int64_t>(m_pStream->Tell());
    if (remaining < 0)
        return false;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(remaining, bytes));
    if (n > 0 && !m_pStream->Read(buffer, n))
        return false;
    count = n;
    return true;
}

}  // namespace Vask
