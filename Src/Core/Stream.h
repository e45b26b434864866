#pragma once
// Chunked binary streams. A file is a sequence of chunks: u32 tag, u32 size
// (the payload bytes that follow, nested chunks included), payload. All
// integers are little-endian. Strings are an int32 length that counts the
// terminating zero, followed by the text and its terminator.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/String.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Vask {

class IFileStream;

// The largest chunk payload a reader accepts.
constexpr uint32_t STREAM_MAX_CHUNK_SIZE = 512000000;

class StreamWriter {
public:
    // Writes the tag and a zero size word that EndChunk back-patches.
    virtual void BeginChunk(uint32_t tag) = 0;
    // Back-patches the size of the innermost open chunk. False when no chunk
    // is open or the size could not be written.
    virtual bool EndChunk() = 0;
    virtual bool Write(const void* data, int32_t n) = 0;
    virtual bool WriteString(const char* text) = 0;
    virtual bool WriteInt32(int32_t value) = 0;
    virtual bool WriteUInt32(uint32_t value) = 0;
    virtual bool WriteInt16(int16_t value) = 0;
    virtual bool WriteFloat(float value) = 0;
    virtual bool WriteInt8(int8_t value) = 0;
    virtual bool WriteBool(bool value) = 0;
    virtual ~StreamWriter() = default;
};

class StreamReader {
public:
    // Reads a chunk header and opens the chunk. False at the end of the data
    // and for a damaged header (a size above STREAM_MAX_CHUNK_SIZE or beyond
    // what is left of the file or the enclosing chunk): the 8 header bytes
    // stay consumed and nothing is opened.
    virtual bool BeginChunk() = 0;
    // Moves to the end of the innermost open chunk and closes it.
    virtual bool EndChunk() = 0;
    virtual bool AtChunkEnd() = 0;
    virtual uint32_t ChunkTag() = 0;
    virtual uint32_t ChunkSize() = 0;
    virtual bool Read(void* data, int32_t n) = 0;
    virtual bool ReadInt32(int32_t& out) = 0;
    virtual int32_t ReadInt32(bool* ok = nullptr) = 0;
    virtual bool ReadUInt32(uint32_t& out) = 0;
    virtual uint32_t ReadUInt32(bool* ok = nullptr) = 0;
    virtual bool ReadInt16(int16_t& out) = 0;
    virtual int16_t ReadInt16(bool* ok = nullptr) = 0;
    virtual float ReadFloat(bool* ok = nullptr) = 0;
    virtual bool ReadFloat(float& out) = 0;
    virtual int8_t ReadInt8(bool* ok = nullptr) = 0;
    virtual bool ReadInt8(int8_t& out) = 0;
    virtual bool ReadBool(bool* ok = nullptr) = 0;
    virtual bool ReadBool(bool& out) = 0;
    // False, leaving out unchanged, when the string cannot be read or is
    // damaged (a length below 1 or beyond the data, no terminator).
    virtual bool ReadString(String& out) = 0;
    virtual String ReadString(bool* ok = nullptr) = 0;
    // 0 when the string was read into buffer; the stored length (and the
    // stream back at the length field) when it needs more than max bytes;
    // -1 when nothing is open or the string cannot be read or is damaged.
    virtual int32_t ReadString(char* buffer, int32_t max) = 0;
    // Bytes that can still be read: to the end of the innermost open chunk,
    // or of the data with none open. Readers of counts bound them by it.
    virtual int64_t BytesLeft() = 0;
    virtual ~StreamReader() = default;
};

// The writer on a plain file.
class FileStreamWriter final : public StreamWriter {
public:
    FileStreamWriter() = default;
    ~FileStreamWriter() override;
    FileStreamWriter(const FileStreamWriter&) = delete;
    FileStreamWriter& operator=(const FileStreamWriter&) = delete;

    // Creates (or truncates) the file; true on success.
    bool Open(const char* path);
    // Flushes and closes the file. False when it or any earlier write of this
    // file failed, so that a caller learns of a lost write. After a failed
    // write every further write of the file fails too.
    bool Close();
    bool IsOpen() const { return m_pFile != nullptr; }

    void BeginChunk(uint32_t tag) override;
    bool EndChunk() override;
    bool Write(const void* data, int32_t n) override;
    bool WriteString(const char* text) override;
    bool WriteInt32(int32_t value) override;
    bool WriteUInt32(uint32_t value) override;
    bool WriteInt16(int16_t value) override;
    bool WriteFloat(float value) override;
    bool WriteInt8(int8_t value) override;
    bool WriteBool(bool value) override;

private:
    bool Put(const void* data, size_t n);
    bool Flush();
    // Writes a size word that may lie in the buffer or already in the file.
    bool Patch(int64_t position, uint32_t value);
    void Fail();
    int64_t Position() const { return m_iFlushed + static_cast<int64_t>(m_Buffer.size()); }

    FILE* m_pFile = nullptr;
    GrowArray<int64_t> m_Open{32};  // positions of the open chunks' size words
    std::vector<uint8_t> m_Buffer;  // bytes not yet in the file
    int64_t m_iFlushed = 0;         // bytes already in the file
    bool m_bFailed = false;
    String m_Path;
};

// What the two readers share: the chunk stack and the typed reads, on top of
// the raw byte access that each reader provides.
class ChunkStreamReader : public StreamReader {
public:
    bool BeginChunk() override;
    bool EndChunk() override;
    bool AtChunkEnd() override;
    uint32_t ChunkTag() override;
    uint32_t ChunkSize() override;
    bool Read(void* data, int32_t n) override;
    bool ReadInt32(int32_t& out) override;
    int32_t ReadInt32(bool* ok = nullptr) override;
    bool ReadUInt32(uint32_t& out) override;
    uint32_t ReadUInt32(bool* ok = nullptr) override;
    bool ReadInt16(int16_t& out) override;
    int16_t ReadInt16(bool* ok = nullptr) override;
    float ReadFloat(bool* ok = nullptr) override;
    bool ReadFloat(float& out) override;
    int8_t ReadInt8(bool* ok = nullptr) override;
    bool ReadInt8(int8_t& out) override;
    bool ReadBool(bool* ok = nullptr) override;
    bool ReadBool(bool& out) override;
    bool ReadString(String& out) override;
    String ReadString(bool* ok = nullptr) override;
    int32_t ReadString(char* buffer, int32_t max) override;
    int64_t BytesLeft() override { return Left(); }

    const char* GetPath() const { return m_Path.c_str(); }

protected:
    struct Frame {
        uint32_t tag;
        uint32_t size;
        int64_t start;  // position of the first payload byte
    };

    virtual bool IsOpen() const = 0;
    virtual bool RawRead(void* data, size_t n) = 0;
    virtual int64_t RawTell() = 0;
    virtual bool RawSeek(int64_t position) = 0;
    // The file's size in bytes, as found when it was opened.
    int64_t FileSize() const { return m_iFileSize; }
    // Forgets the open chunks (a new file).
    void Reset(const char* path, int64_t fileSize);

private:
    // Bytes from the position to the end of the innermost open chunk, or to
    // the end of the file with none open (0 when already beyond).
    int64_t Left();
    // Reads a string length and checks it; -1 with a log line when damaged.
    int32_t ReadStringLength();

    GrowArray<Frame> m_Frames{64};
    int64_t m_iFileSize = 0;
    String m_Path;
};

// The reader on a plain file.
class FileStreamReader final : public ChunkStreamReader {
public:
    FileStreamReader() = default;
    ~FileStreamReader() override;
    FileStreamReader(const FileStreamReader&) = delete;
    FileStreamReader& operator=(const FileStreamReader&) = delete;

    bool Open(const char* path);
    void Close();

protected:
    bool IsOpen() const override { return m_pFile != nullptr; }
    bool RawRead(void* data, size_t n) override;
    int64_t RawTell() override;
    bool RawSeek(int64_t position) override;

private:
    FILE* m_pFile = nullptr;
    int64_t m_iPosition = 0;  // kept here: asking the file costs a system call
};

// The reader on a file of the virtual file system.
class VfsStreamReader final : public ChunkStreamReader {
public:
    VfsStreamReader() = default;
    ~VfsStreamReader() override;
    VfsStreamReader(const VfsStreamReader&) = delete;
    VfsStreamReader& operator=(const VfsStreamReader&) = delete;

    bool Open(const char* path);
    void Close();

protected:
    bool IsOpen() const override { return m_pStream != nullptr; }
    bool RawRead(void* data, size_t n) override;
    int64_t RawTell() override;
    bool RawSeek(int64_t position) override;

private:
    IFileStream* m_pStream = nullptr;
};

constexpr int32_t STREAM_KIND_FILE = 0;
constexpr int32_t STREAM_KIND_VFS = 1;

// Kind 0: a writer on the plain file path. Null for another kind or when the
// file cannot be created. The caller owns the writer.
std::unique_ptr<StreamWriter> CreateStreamWriter(int32_t kind, const char* path);
// Kind 0: a reader on the plain file path; kind 1: on the virtual file
// system. Null for another kind or when the file cannot be opened.
std::unique_ptr<StreamReader> CreateStreamReader(int32_t kind, const char* path);

// The load-pointer map: while a save is read back, the identity value that a
// saved object wrote stands for the object that replaced it.
void RegisterLoadedPointer(void* object, uint32_t savedValue);
void* FindLoadedPointer(uint32_t savedValue);
// Empties the map; called at the start of every game load.
void ClearLoadedPointers();
// A new identity value for an object that saves itself: serial, never 0,
// unique among all objects of the program (so among those of one save), so
// that saved references do not depend on addresses.
uint32_t NewSerialId();
// The identity value under which a saved record names an object it refers
// to (a listener, a filter): a serial id given on the first request and kept
// until ClearSaveIds; 0 for null. The object registers itself under the same
// value when it is loaded (RegisterLoadedPointer).
uint32_t SaveIdOf(const void* object);
// Forgets every id SaveIdOf gave; called at the start of every game save.
void ClearSaveIds();

// A vector as three floats, x, y, z.
inline bool WriteStreamVec3(StreamWriter* writer, const Vec3& v)
{
    return writer->WriteFloat(v.x) && writer->WriteFloat(v.y) && writer->WriteFloat(v.z);
}

// The numbers of a record that the game computes with: positions,
// directions, rotations, matrices, sizes and times. A damaged save or level
// can hold a NaN or an infinity there, which the physics library's checks,
// the conversions to integers and the AI's angles cannot take: these reads
// refuse it, with a log line, and leave the value as it was. Each is false
// when the numbers cannot be read either.
bool ReadStreamFinite(StreamReader* reader, float* values, int count);
inline bool ReadStreamFinite(StreamReader* reader, float& value) { return ReadStreamFinite(reader, &value, 1); }
bool ReadStreamVec3(StreamReader* reader, Vec3& v);
// A number that may stand for "without limit" (a distance, a progress) and
// so be infinite, but is never NaN.
bool ReadStreamNumber(StreamReader* reader, float& value);
bool ReadStreamMatrix(StreamReader* reader, Matrix& m);
// Also refuses a quaternion too short to be a rotation.
bool ReadStreamQuaternion(StreamReader* reader, Quaternion& q);
// The version word that starts a record a later game may extend: false when
// it cannot be read. A version outside 1..newest is a newer game's record:
// "WARNING: <record> record version <v> of <kind> <<name>> not known: left
// out" is logged and `known` is false, so that the caller passes the record
// and the load goes on without it.
bool ReadStreamRecordVersion(StreamReader* reader, uint32_t newest, const char* record, const char* kind,
                             const char* name, uint32_t& version, bool& known);
// The log line of a refused number, for the readers of other sources.
void LogNonFiniteNumber();
// Whether a rotation read (in whatever order its file keeps it) can be one;
// false, with a log line, for one that is not finite or has no length.
bool CheckReadRotation(const Quaternion& q);

}  // namespace Vask
