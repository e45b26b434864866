/*
 * Writes and reads nested chunks of tagged, sized binary data, on plain files and on the virtual
 * file system. The writer gathers bytes in memory through Put and fills in a chunk's size word
 * when the chunk is closed, so begins and ends must pair up innermost first. The readers share one
 * base that keeps a stack of open chunks and checks headers and string lengths against the bytes
 * left, on top of the raw read, tell and seek of each derived reader. Two program-wide maps carry
 * object identity: one gives ids to addresses while saving, the other turns saved ids back into
 * objects while loading. The checked reads at the end refuse numbers the caller could not compute
 * with.
 */
#include "Core/Stream.h"

#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <cmath>
#include <cstring>
#include <map>

namespace Vask {

namespace {

// Both the fill level at which the buffer is flushed and the size from which a single write
// bypasses it.
constexpr size_t WRITER_BUFFER_SIZE = 64 * 1024;
// Strings up to this many bytes are read without a heap block.
constexpr int32_t STRING_STACK_BUFFER = 768;

// The stack must not be empty: with a count of 0 the index would be -1. Both EndChunk methods
// check this first.
template <typename T>
void Pop(GrowArray<T>& stack)
{
    stack.RemoveAt(stack.Count() - 1);
}

// The text of a string record of n bytes: up to the first zero byte. False
// when the record holds no terminator.
bool HasTerminator(const char* bytes, int32_t n)
{
    return std::memchr(bytes, 0, static_cast<size_t>(n)) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// FileStreamWriter

FileStreamWriter::~FileStreamWriter()
{
    Close();
}

bool FileStreamWriter::Open(const char* path)
{
    // Finishes the previous file while m_Path and m_bFailed still belong to it, so a failure is
    // logged under the right name. The fields may be reset only after this.
    Close();
    m_bFailed = false;
    m_iFlushed = 0;
    m_Path = path;
    if (!path)
        return false;
    m_pFile = std::fopen(path, "wb");
    if (!m_pFile)
        return false;
    // The writer buffers by itself so that back-patching a size usually
    // happens in memory instead of seeking in the file.
    std::setvbuf(m_pFile, nullptr, _IONBF, 0);
    m_Buffer.reserve(WRITER_BUFFER_SIZE);
    return true;
}

bool FileStreamWriter::Close()
{
    if (!m_pFile)
        return false;
    // Flush comes first so that the buffered bytes are still written out. m_bFailed then brings in
    // earlier failures whose results the caller may have ignored.
    bool ok = Flush() && !m_bFailed;
    // The C library can report a lost write as late as the close. The fclose stands on the left of
    // && so that it runs even when ok is already false.
    if (std::fclose(m_pFile) != 0 && ok) {
        Fail();
        ok = false;
    }
    m_pFile = nullptr;
    // Chunks still open are dropped here without a patch, so their size words stay zero.
    m_Open.Reset();
    m_Buffer.clear();
    return ok;
}

void FileStreamWriter::Fail()
{
    // The flag limits the warning to one for each opened file, however many writes fail
    // afterwards.
    if (!m_bFailed)
        LogMessage("WARNING: Failed to write <%s>", m_Path.c_str());
    m_bFailed = true;
}

bool FileStreamWriter::Flush()
{
    if (m_Buffer.empty())
        return true;
    size_t size = m_Buffer.size();
    bool ok = std::fwrite(m_Buffer.data(), 1, size, m_pFile) == size;
    // Position() is the sum of m_iFlushed and the buffer size, so moving bytes from one to the
    // other leaves it unchanged. Positions saved by BeginChunk therefore stay valid across a
    // flush.
    m_iFlushed += static_cast<int64_t>(size);
    m_Buffer.clear();
    if (!ok)
        Fail();
    return ok;
}

bool FileStreamWriter::Put(const void* data, size_t n)
{
    if (!m_pFile || m_bFailed)
        return false;
    // A large block goes straight to the file, but only after the buffered bytes, which precede it
    // in the stream. With 100 bytes buffered and a block of 70000, the file gets the 100 first,
    // then the 70000.
    if (n >= WRITER_BUFFER_SIZE) {
        if (!Flush())
            return false;
        if (std::fwrite(data, 1, n, m_pFile) != n) {
            Fail();
            return false;
        }
        m_iFlushed += static_cast<int64_t>(n);
        return true;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_Buffer.insert(m_Buffer.end(), bytes, bytes + n);
    if (m_Buffer.size() >= WRITER_BUFFER_SIZE)
        return Flush();
    return true;
}

bool FileStreamWriter::Patch(int64_t position, uint32_t value)
{
    // A size word lying partly in the file and partly in the buffer is first brought wholly into
    // the file. With m_iFlushed at 100 and position at 98, the word covers 98 to 101, so the
    // buffer is flushed and the file branch below handles it.
    if (position < m_iFlushed && position + 4 > m_iFlushed && !Flush())
        return false;
    // The word is still in memory. BeginChunk has put four zero bytes there, so the copy stays
    // inside the buffer.
    if (position >= m_iFlushed) {
        std::memcpy(m_Buffer.data() + (position - m_iFlushed), &value, 4);
        return true;
    }
    bool ok = std::fseek(m_pFile, static_cast<long>(position), SEEK_SET) == 0 &&
              std::fwrite(&value, 1, 4, m_pFile) == 4;
    // Goes back to the end of the written bytes, even after a failed patch. Without this the next
    // flush would overwrite what follows the size word.
    if (std::fseek(m_pFile, static_cast<long>(m_iFlushed), SEEK_SET) != 0)
        ok = false;
    if (!ok)
        Fail();
    return ok;
}

void FileStreamWriter::BeginChunk(uint32_t tag)
{
    if (!m_pFile)
        return;
    Put(&tag, 4);
    // Taken between the tag and the size word, so it is the offset of the size word itself, which
    // is what EndChunk patches.
    int64_t position = Position();
    uint32_t zero = 0;
    Put(&zero, 4);
    m_Open.Add(position);
}

bool FileStreamWriter::EndChunk()
{
    if (!m_pFile || m_Open.Count() == 0)
        return false;
    int64_t sizeWord = m_Open[m_Open.Count() - 1];
    // Popped before the failure check, so that begins and ends stay paired after a failed write.
    Pop(m_Open);
    if (m_bFailed)
        return false;
    // The 4 is the size word itself, which is not payload. With the word at offset 4 and the
    // stream now at 18, the payload is 18 - 4 - 4 = 10 bytes, nested headers included.
    int64_t size = Position() - sizeWord - 4;
    if (size < 0 || size > 0xFFFFFFFFll) {
        Fail();
        return false;
    }
    uint32_t patch = static_cast<uint32_t>(size);
    if (!Patch(sizeWord, patch))
        return false;
    // The size is already patched at this point. False tells the caller that ChunkStreamReader
    // would refuse the chunk, but the writer is not marked as failed and goes on accepting data.
    if (patch > STREAM_MAX_CHUNK_SIZE) {
        LogMessage("WARNING: Chunk of %u bytes in <%s> is above the readable limit of %u", patch,
                   m_Path.c_str(), STREAM_MAX_CHUNK_SIZE);
        return false;
    }
    return true;
}

bool FileStreamWriter::Write(const void* data, int32_t n)
{
    if (!m_pFile || n < 0)
        return false;
    if (n == 0)
        return true;
    if (!data)
        return false;
    return Put(data, static_cast<size_t>(n));
}

bool FileStreamWriter::WriteString(const char* text)
{
    if (!m_pFile || !text)
        return false;
    // The terminator counts: "abc" is stored as length 4 and four bytes, and an empty string as
    // length 1 and a single zero byte. The reader relies on the length never being below 1.
    size_t length = std::strlen(text) + 1;
    if (length > 0x7FFFFFFF)
        return false;
    int32_t stored = static_cast<int32_t>(length);
    if (!Put(&stored, 4))
        return false;
    return Put(text, length);
}

// The typed writes copy the value's bytes as they lie in memory, so the little-endian format
// depends on a little-endian machine.
bool FileStreamWriter::WriteInt32(int32_t value) { return Put(&value, 4); }
bool FileStreamWriter::WriteUInt32(uint32_t value) { return Put(&value, 4); }
bool FileStreamWriter::WriteInt16(int16_t value) { return Put(&value, 2); }
bool FileStreamWriter::WriteFloat(float value) { return Put(&value, 4); }
bool FileStreamWriter::WriteInt8(int8_t value) { return Put(&value, 1); }

bool FileStreamWriter::WriteBool(bool value)
{
    uint8_t byte = value ? 1 : 0;
    return Put(&byte, 1);
}

// ---------------------------------------------------------------------------
// ChunkStreamReader

void ChunkStreamReader::Reset(const char* path, int64_t fileSize)
{
    // The frames hold positions in the previous file and would give wrong bounds in the new one.
    m_Frames.Reset();
    m_iFileSize = fileSize;
    m_Path = path;
}

int64_t ChunkStreamReader::Left()
{
    int64_t end = m_iFileSize;
    if (m_Frames.Count() > 0)
        end = m_Frames[m_Frames.Count() - 1].start + m_Frames[m_Frames.Count() - 1].size;
    if (end > m_iFileSize)
        end = m_iFileSize;
    // The position can lie past the chunk's end, because Read does not stop there; that counts as
    // 0. For a chunk starting at 8 with size 20 and the position at 12, 16 bytes are left.
    int64_t left = end - RawTell();
    return left > 0 ? left : 0;
}

bool ChunkStreamReader::BeginChunk()
{
    if (!IsOpen())
        return false;
    uint32_t header[2];
    // The chunks inside a chunk end where it ends, as the file's end where
    // no chunk is open: nothing beyond is read as one of them.
    int64_t left = Left();
    // A used-up parent has no further child. Returning without moving lets a loop over child
    // chunks stop exactly at the parent's end.
    if (left == 0 && m_Frames.Count() > 0)
        return false;
    // One to seven bytes cannot hold a header. They are skipped so that the next call finds
    // nothing left instead of reporting the same remains again.
    if (left > 0 && left < static_cast<int64_t>(sizeof(header))) {
        LogMessage("WARNING: Chunk header cut short at the end of <%s>", m_Path.c_str());
        RawSeek(RawTell() + left);
        return false;
    }
    if (!RawRead(header, sizeof(header)))
        return false;
    char tag[5];
    if (header[1] > STREAM_MAX_CHUNK_SIZE) {
        LogMessage("WARNING: Chunk <%s> of %u bytes in <%s> is above the limit of %u bytes",
                   FourCCToString(header[0], tag), header[1], m_Path.c_str(), STREAM_MAX_CHUNK_SIZE);
        return false;
    }
    // Measured again because the header has been consumed: with 20 bytes left before it, the
    // payload may take at most 12. This keeps a child inside its parent.
    left = Left();
    if (header[1] > left) {
        LogMessage("WARNING: Chunk <%s> of %u bytes in <%s> is larger than the %lld bytes left",
                   FourCCToString(header[0], tag), header[1], m_Path.c_str(), static_cast<long long>(left));
        return false;
    }
    m_Frames.Add(Frame{header[0], header[1], RawTell()});
    return true;
}

bool ChunkStreamReader::EndChunk()
{
    if (!IsOpen() || m_Frames.Count() == 0)
        return false;
    const Frame& frame = m_Frames[m_Frames.Count() - 1];
    // Works in both directions: unread payload is skipped, and a position past the end is moved
    // back. The frame is a reference into the stack, so the end is computed before Pop.
    int64_t end = frame.start + frame.size;
    if (RawTell() != end)
        RawSeek(end);
    Pop(m_Frames);
    return true;
}

bool ChunkStreamReader::AtChunkEnd()
{
    // Reports the end when no chunk is open, so that a loop reading until the chunk end stops.
    if (!IsOpen() || m_Frames.Count() == 0)
        return true;
    const Frame& frame = m_Frames[m_Frames.Count() - 1];
    return RawTell() >= frame.start + frame.size;
}

uint32_t ChunkStreamReader::ChunkTag()
{
    return m_Frames.Count() == 0 ? 0 : m_Frames[m_Frames.Count() - 1].tag;
}

uint32_t ChunkStreamReader::ChunkSize()
{
    return m_Frames.Count() == 0 ? 0 : m_Frames[m_Frames.Count() - 1].size;
}

bool ChunkStreamReader::Read(void* data, int32_t n)
{
    if (!IsOpen() || n < 0)
        return false;
    if (n == 0)
        return true;
    if (!data)
        return false;
    return RawRead(data, static_cast<size_t>(n));
}

namespace {

template <typename T>
T ReadValue(StreamReader& reader, bool* ok)
{
    T value{};
    bool read = reader.Read(&value, sizeof(T));
    if (ok)
        *ok = read;
    // A failed read may have filled part of the value, so zero is returned instead.
    return read ? value : T{};
}

}  // namespace

// The forms with an out reference read straight into it, so its content counts only when true is
// returned.
bool ChunkStreamReader::ReadInt32(int32_t& out) { return Read(&out, 4); }
int32_t ChunkStreamReader::ReadInt32(bool* ok) { return ReadValue<int32_t>(*this, ok); }
bool ChunkStreamReader::ReadUInt32(uint32_t& out) { return Read(&out, 4); }
uint32_t ChunkStreamReader::ReadUInt32(bool* ok) { return ReadValue<uint32_t>(*this, ok); }
bool ChunkStreamReader::ReadInt16(int16_t& out) { return Read(&out, 2); }
int16_t ChunkStreamReader::ReadInt16(bool* ok) { return ReadValue<int16_t>(*this, ok); }
float ChunkStreamReader::ReadFloat(bool* ok) { return ReadValue<float>(*this, ok); }
bool ChunkStreamReader::ReadFloat(float& out) { return Read(&out, 4); }
int8_t ChunkStreamReader::ReadInt8(bool* ok) { return ReadValue<int8_t>(*this, ok); }
bool ChunkStreamReader::ReadInt8(int8_t& out) { return Read(&out, 1); }

// A bool is read back as the raw byte.
bool ChunkStreamReader::ReadBool(bool* ok)
{
    return ReadValue<uint8_t>(*this, ok) != 0;
}

bool ChunkStreamReader::ReadBool(bool& out)
{
    uint8_t byte;
    if (!Read(&byte, 1))
        return false;
    out = byte != 0;
    return true;
}

int32_t ChunkStreamReader::ReadStringLength()
{
    int32_t n;
    if (!Read(&n, 4))
        return -1;
    // Taken after the length word, so it covers the text alone. With 10 bytes left before the
    // length, the longest string accepted is 6 bytes.
    int64_t left = Left();
    if (n < 1 || n > left) {
        LogMessage("WARNING: Damaged string of length %d in <%s> (%lld bytes left)", n, m_Path.c_str(),
                   static_cast<long long>(left));
        return -1;
    }
    return n;
}

bool ChunkStreamReader::ReadString(String& out)
{
    if (!IsOpen())
        return false;
    int32_t n = ReadStringLength();
    if (n < 0)
        return false;
    char stackBuffer[STRING_STACK_BUFFER];
    std::unique_ptr<char[]> heapBuffer;
    // The length has been checked against the bytes left, so a damaged one cannot ask for a block
    // larger than the rest of the file.
    if (n > STRING_STACK_BUFFER)
        heapBuffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(n) + 1);
    char* bytes = heapBuffer ? heapBuffer.get() : stackBuffer;
    bool ok = RawRead(bytes, static_cast<size_t>(n));
    // The assignment below stops at the first zero byte and would run past the buffer if there
    // were none. Bytes after an earlier zero are read but dropped.
    if (ok && !HasTerminator(bytes, n)) {
        LogMessage("WARNING: String without terminator in <%s>", m_Path.c_str());
        ok = false;
    }
    if (ok)
        out = bytes;
    return ok;
}

String ChunkStreamReader::ReadString(bool* ok)
{
    String text;
    bool read = ReadString(text);
    if (ok)
        *ok = read;
    return text;
}

int32_t ChunkStreamReader::ReadString(char* buffer, int32_t max)
{
    if (!IsOpen())
        return -1;
    int32_t n = ReadStringLength();
    if (n < 0)
        return -1;
    // With max 16 and a stored length of 40, this returns 40 and leaves the stream at the length
    // word. As a length is at least 1, a max of 0 serves to ask for the size, even with a null
    // buffer.
    if (n > max) {
        // Back to the length so that the caller can retry with n bytes.
        RawSeek(RawTell() - 4);
        return n;
    }
    if (!buffer || !RawRead(buffer, static_cast<size_t>(n)))
        return -1;
    // Stricter than the String form: the zero must be the last byte. The buffer is emptied on
    // failure so that the caller is not left with unterminated text.
    if (buffer[n - 1] != 0) {
        LogMessage("WARNING: String without terminator in <%s>", m_Path.c_str());
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// FileStreamReader

FileStreamReader::~FileStreamReader()
{
    Close();
}

bool FileStreamReader::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    m_pFile = std::fopen(path, "rb");
    if (!m_pFile)
        return false;
    // A size that cannot be found counts as 0; strings and chunks with a payload are then refused,
    // as nothing appears to be left.
    int64_t size = 0;
    if (std::fseek(m_pFile, 0, SEEK_END) == 0)
        size = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_SET);
    m_iPosition = 0;
    Reset(path, size > 0 ? size : 0);
    return true;
}

void FileStreamReader::Close()
{
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_iPosition = 0;
    Reset(nullptr, 0);
}

bool FileStreamReader::RawRead(void* data, size_t n)
{
    if (!m_pFile)
        return false;
    size_t got = std::fread(data, 1, n, m_pFile);
    // Advances by the bytes actually obtained, so that the kept position still matches the file
    // after a short read.
    m_iPosition += static_cast<int64_t>(got);
    return got == n;
}

int64_t FileStreamReader::RawTell()
{
    return m_iPosition;
}

bool FileStreamReader::RawSeek(int64_t position)
{
    if (!m_pFile || position < 0 || std::fseek(m_pFile, static_cast<long>(position), SEEK_SET) != 0)
        return false;
    // Updated only after a successful seek; a refused one leaves the kept position as it was.
    m_iPosition = position;
    return true;
}

// ---------------------------------------------------------------------------
// VfsStreamReader

VfsStreamReader::~VfsStreamReader()
{
    Close();
}

bool VfsStreamReader::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    m_pStream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!m_pStream)
        return false;
    Reset(path, m_pStream->Size());
    return true;
}

void VfsStreamReader::Close()
{
    if (m_pStream)
        VFS_CloseFile(m_pStream);
    m_pStream = nullptr;
    Reset(nullptr, 0);
}

bool VfsStreamReader::RawRead(void* data, size_t n)
{
    // The stream's Read takes a 32-bit count, so a larger n is refused rather than cut down by the
    // cast.
    return m_pStream && n <= 0xFFFFFFFFu && m_pStream->Read(data, static_cast<uint32_t>(n));
}

int64_t VfsStreamReader::RawTell()
{
    return m_pStream ? m_pStream->Tell() : 0;
}

bool VfsStreamReader::RawSeek(int64_t position)
{
    return m_pStream && position >= 0 && m_pStream->Seek(position, 0);
}

// ---------------------------------------------------------------------------
// Factories

std::unique_ptr<StreamWriter> CreateStreamWriter(int32_t kind, const char* path)
{
    if (kind != STREAM_KIND_FILE)
        return nullptr;
    // Held by its concrete type because Open is not part of the StreamWriter interface.
    auto writer = std::make_unique<FileStreamWriter>();
    if (!writer->Open(path))
        return nullptr;
    return writer;
}

std::unique_ptr<StreamReader> CreateStreamReader(int32_t kind, const char* path)
{
    if (kind == STREAM_KIND_FILE) {
        auto reader = std::make_unique<FileStreamReader>();
        if (reader->Open(path))
            return reader;
    } else if (kind == STREAM_KIND_VFS) {
        auto reader = std::make_unique<VfsStreamReader>();
        if (reader->Open(path))
            return reader;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Load-pointer map

namespace {

std::map<uint32_t, void*>& LoadedPointers()
{
    // Built on the first call, so it can be used whatever the order in which other static objects
    // are initialised.
    static std::map<uint32_t, void*> map;
    return map;
}

}  // namespace

void RegisterLoadedPointer(void* object, uint32_t savedValue)
{
    // emplace keeps the first object registered under a value and ignores later ones. Entries from
    // an earlier load would therefore win if the map were not cleared before the next.
    LoadedPointers().emplace(savedValue, object);
}

void* FindLoadedPointer(uint32_t savedValue)
{
    auto& map = LoadedPointers();
    auto it = map.find(savedValue);
    return it == map.end() ? nullptr : it->second;
}

void ClearLoadedPointers()
{
    LoadedPointers().clear();
}

uint32_t NewSerialId()
{
    static uint32_t s_dwLast = 0;
    // After 0xFFFFFFFF the counter wraps to 0, which stands for a null reference, so it moves on
    // to 1. Ids are unique until that wrap.
    if (++s_dwLast == 0)
        s_dwLast = 1;
    return s_dwLast;
}

namespace {

std::map<const void*, uint32_t>& SaveIds()
{
    static std::map<const void*, uint32_t> map;
    return map;
}

}  // namespace

uint32_t SaveIdOf(const void* object)
{
    if (!object)
        return 0;
    // One lookup both finds an existing entry and makes a new one; the 0 is only a placeholder
    // until a serial is drawn. Asking for objects A, B and A again on a fresh counter gives 1, 2
    // and 1.
    auto inserted = SaveIds().emplace(object, 0u);
    if (inserted.second)
        inserted.first->second = NewSerialId();
    return inserted.first->second;
}

void ClearSaveIds()
{
    // The keys are addresses, which a different object may occupy by the next save. The serial
    // counter is not reset, so later saves get new numbers.
    SaveIds().clear();
}

// ---------------------------------------------------------------------------
// Checked reads of the numbers the game computes with

void LogNonFiniteNumber()
{
    LogMessage("WARNING: Damaged record: a number that is not finite is refused");
}

bool ReadStreamRecordVersion(StreamReader* reader, uint32_t newest, const char* record, const char* kind,
                             const char* name, uint32_t& version, bool& known)
{
    version = 0;
    known = false;
    if (!reader->ReadUInt32(version))
        return false;
    // With newest at 3, versions 1 to 3 are known, while 0 and 4 are logged. The result is still
    // true for those, so a caller must test known as well, and skip the rest of the record itself.
    known = version >= 1 && version <= newest;
    if (!known)
        LogMessage("WARNING: %s record version %u of %s <%s> not known: left out", record, version, kind, name);
    return true;
}

bool ReadStreamFinite(StreamReader* reader, float* values, int count)
{
    float read[16];
    while (count > 0) {
        // Works in batches of up to 16, each checked before it is copied out: 20 values go as 16
        // and then 4. A count of 0 or less reads nothing and succeeds.
        const int n = count < 16 ? count : 16;
        if (!reader->Read(read, n * 4))
            return false;
        if (!AllFinite(read, n)) {
            LogNonFiniteNumber();
            return false;
        }
        std::memcpy(values, read, static_cast<size_t>(n) * 4);
        values += n;
        count -= n;
    }
    return true;
}

bool ReadStreamVec3(StreamReader* reader, Vec3& v)
{
    float f[3];
    if (!ReadStreamFinite(reader, f, 3))
        return false;
    v = Vec3{f[0], f[1], f[2]};
    return true;
}

bool ReadStreamNumber(StreamReader* reader, float& value)
{
    float read = 0.0f;
    if (!reader->Read(&read, 4))
        return false;
    // Only NaN is refused here; an infinity passes, unlike in ReadStreamFinite.
    if (std::isnan(read)) {
        LogNonFiniteNumber();
        return false;
    }
    value = read;
    return true;
}

bool ReadStreamMatrix(StreamReader* reader, Matrix& m)
{
    Matrix read;
    // Read into a local, so that m keeps its old value on failure; 16 values fit a single batch.
    if (!ReadStreamFinite(reader, read.m, 16))
        return false;
    m = read;
    return true;
}

bool ReadStreamQuaternion(StreamReader* reader, Quaternion& q)
{
    float f[4];
    if (!ReadStreamFinite(reader, f, 4))
        return false;
    const Quaternion read{f[0], f[1], f[2], f[3]};
    // The numbers are finite by now, so this check can only refuse a rotation without usable
    // length. q is assigned after both checks have passed.
    if (!CheckReadRotation(read))
        return false;
    q = read;
    return true;
}

bool CheckReadRotation(const Quaternion& q)
{
    if (IsUsableRotation(q))
        return true;
    // Picks the log line that fits the cause: finite numbers leave the length as the reason for
    // refusal.
    if (IsFinite(q))
        LogMessage("WARNING: Damaged record: a rotation of no length is refused");
    else
        LogNonFiniteNumber();
    return false;
}

}  // namespace Vask
