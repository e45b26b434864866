#pragma once
// Chunks with explicit handles: written to a plain file, read from a file of
// the virtual file system. Used by the model files.
#include "Core/Containers.h"
#include "Core/String.h"

#include <cstdint>
#include <cstdio>

namespace Vask {

class IFileStream;
class MemoryChunk;

class ChunkFile {
public:
    ChunkFile() = default;
    ~ChunkFile();
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;

    // Writing. Creates (or truncates) the plain file.
    bool OpenWrite(const char* path);
    // Flushes and closes the written file. False when it or any earlier write
    // failed.
    bool Close();
    bool IsWriting() const { return m_pFile != nullptr; }

    // Each write returns false (and does nothing) when no file is open, and
    // false when the bytes could not be written.
    bool Write(const void* data, uint32_t n);
    bool WriteInt32Array(const int32_t* data, uint32_t count);
    bool WriteInt16Array(const int16_t* data, uint32_t count);
    bool WriteFloatArray(const float* data, uint32_t count);
    // 12 bytes (three floats) per element.
    bool WriteVec3Array(const void* data, uint32_t count);
    // The characters and the terminating zero, without a length.
    bool WriteString(const String& text);
    bool WriteCString(const char* text);
    // Writes the tag and a placeholder size; returns the handle for EndChunk,
    // -1 when no file is open.
    int32_t BeginChunk(uint32_t tag);
    // Back-patches the size of the chunk; -1 is ignored. False for an unknown
    // or already closed handle and when the size could not be written.
    bool EndChunk(int32_t handle);
    // One whole chunk with the memory chunk's id and payload.
    bool WriteChunk(const MemoryChunk& chunk);

    // Reading from a stream the caller opened and closes.
    void SetStream(IFileStream* stream) { m_pStream = stream; }
    IFileStream* GetStream() const { return m_pStream; }

    // Reads a chunk into an owned memory chunk. False when no stream is set,
    // the header is cut short or the payload reaches beyond the file.
    bool ReadChunk(MemoryChunk& chunk);
    // Tag and size of the next chunk; both 0 when the header is cut short or
    // the payload would reach beyond the file (unchanged without a stream).
    void ReadChunkHeader(uint32_t& tag, uint32_t& size);
    bool Read(void* data, uint32_t n);
    bool ReadInt32Array(int32_t* data, uint32_t count);
    bool ReadInt16Array(int16_t* data, uint32_t count);
    bool ReadFloatArray(float* data, uint32_t count);
    bool ReadVec3Array(void* data, uint32_t count);
    // Reads bytes up to a zero byte or until max - 1 are stored, and always
    // terminates. False when no stream is set or the file ends before the
    // terminator.
    bool ReadCString(char* buffer, uint32_t max);
    // The same into a String (at most 511 characters).
    bool ReadString(String& out);

private:
    bool Put(const void* data, size_t n);
    bool WriteArray(const void* data, uint32_t count, uint32_t elementSize);
    bool ReadArray(void* data, uint32_t count, uint32_t elementSize);
    // Bytes from the stream's position to the end of the file.
    uint32_t StreamLeft() const;

    FILE* m_pFile = nullptr;
    IFileStream* m_pStream = nullptr;
    GrowArray<int64_t> m_Open;  // size-word positions, -1 for a free slot
    bool m_bFailed = false;
    String m_Path;
};

}  // namespace Vask
