/*
 * Writes tagged chunks to a plain file and reads them back through a stream the caller owns. A
 * chunk is a 4-byte tag, a 4-byte payload size and the payload, which may hold further chunks.
 * Writing runs from OpenWrite through BeginChunk, the writes and EndChunk to Close; a size is
 * known only at the end, so EndChunk goes back to fill it in, and inner chunks must be ended
 * before outer ones. Each write goes through Put, whose failure flag lasts until the next
 * OpenWrite and makes Close return false.
 */
#include "Core/ChunkFile.h"

#include "Core/ChunkReader.h"
#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"

#include <cstring>

namespace Vask {

namespace {

constexpr uint32_t STRING_BUFFER_SIZE = 512;

}  // namespace

ChunkFile::~ChunkFile()
{
    Close();
}

bool ChunkFile::OpenWrite(const char* path)
{
    // Close reads the failure flag, so the previous file is closed before the flag is cleared. Its
    // result is dropped here; a caller who needs it calls Close first.
    Close();
    m_bFailed = false;
    m_Path = path;
    if (!path)
        return false;
    m_pFile = std::fopen(path, "wb");
    return m_pFile != nullptr;
}

bool ChunkFile::Close()
{
    if (!m_pFile)
        return false;
    bool ok = !m_bFailed;
    // Buffered bytes may fail to reach the disk only now, after fwrite has reported success. The
    // warning is held back when Put has already given one.
    if (std::fflush(m_pFile) != 0 || std::ferror(m_pFile)) {
        if (!m_bFailed)
            LogMessage("WARNING: Failed to write <%s>", m_Path.c_str());
        ok = false;
    }
    // fclose stands first in the condition so that the file is closed even when ok is already
    // false.
    if (std::fclose(m_pFile) != 0 && ok) {
        LogMessage("WARNING: Failed to write <%s>", m_Path.c_str());
        ok = false;
    }
    m_pFile = nullptr;
    m_Open.Reset();
    return ok;
}

bool ChunkFile::Put(const void* data, size_t n)
{
    if (!m_pFile)
        return false;
    if (n == 0)
        return true;
    if (data && std::fwrite(data, 1, n, m_pFile) == n)
        return true;
    if (!m_bFailed)
        LogMessage("WARNING: Failed to write <%s>", m_Path.c_str());
    m_bFailed = true;
    return false;
}

bool ChunkFile::Write(const void* data, uint32_t n)
{
    return Put(data, n);
}

bool ChunkFile::WriteArray(const void* data, uint32_t count, uint32_t elementSize)
{
    return Put(data, static_cast<size_t>(count) * elementSize);
}

bool ChunkFile::WriteInt32Array(const int32_t* data, uint32_t count) { return WriteArray(data, count, 4); }
bool ChunkFile::WriteInt16Array(const int16_t* data, uint32_t count) { return WriteArray(data, count, 2); }
bool ChunkFile::WriteFloatArray(const float* data, uint32_t count) { return WriteArray(data, count, 4); }
bool ChunkFile::WriteVec3Array(const void* data, uint32_t count) { return WriteArray(data, count, 12); }

bool ChunkFile::WriteString(const String& text)
{
    return Put(text.c_str(), static_cast<size_t>(text.Length()) + 1);
}

bool ChunkFile::WriteCString(const char* text)
{
    if (!text)
        return false;
    return Put(text, std::strlen(text) + 1);
}

int32_t ChunkFile::BeginChunk(uint32_t tag)
{
    if (!m_pFile)
        return -1;
    Put(&tag, 4);
    // Taken after the tag, so it points at the size word that EndChunk patches.
    int64_t position = std::ftell(m_pFile);
    // The tag again, as a placeholder for the size.
    Put(&tag, 4);
    // Slots of ended chunks are used again, so a handle is good only until its EndChunk;
    // afterwards the same number may name another chunk.
    for (int32_t i = 0; i < m_Open.Count(); ++i) {
        if (m_Open[i] == -1) {
            m_Open[i] = position;
            return i;
        }
    }
    m_Open.Add(position);
    return m_Open.Count() - 1;
}

bool ChunkFile::EndChunk(int32_t handle)
{
    if (handle == -1 || !m_pFile)
        return false;
    if (handle < 0 || handle >= m_Open.Count() || m_Open[handle] < 0) {
        LogMessage("WARNING: Chunk handle %d of <%s> is not open", handle, m_Path.c_str());
        return false;
    }
    int64_t sizeWord = m_Open[handle];
    m_Open[handle] = -1;
    int64_t end = std::ftell(m_pFile);
    // Less the 4 bytes of the size word itself: with the tag at 0 and the size word at 4, 20
    // payload bytes end at 28, and 28 - 4 - 4 gives 20. Inner chunks count with their headers.
    int64_t size = end - sizeWord - 4;
    if (size < 0 || size > 0xFFFFFFFFll) {
        if (!m_bFailed)
            LogMessage("WARNING: Failed to write <%s>", m_Path.c_str());
        m_bFailed = true;
        return false;
    }
    uint32_t patch = static_cast<uint32_t>(size);
    std::fseek(m_pFile, static_cast<long>(sizeWord), SEEK_SET);
    bool ok = Put(&patch, 4);
    std::fseek(m_pFile, static_cast<long>(end), SEEK_SET);
    return ok;
}

bool ChunkFile::WriteChunk(const MemoryChunk& chunk)
{
    if (!m_pFile)
        return false;
    uint32_t header[2] = {chunk.GetId(), static_cast<uint32_t>(chunk.GetSize())};
    if (!Put(header, sizeof(header)))
        return false;
    return Put(chunk.GetData(), static_cast<size_t>(chunk.GetSize()));
}

uint32_t ChunkFile::StreamLeft() const
{
    uint32_t size = m_pStream->Size();
    uint32_t position = m_pStream->Tell();
    return position < size ? size - position : 0;
}

void ChunkFile::ReadChunkHeader(uint32_t& tag, uint32_t& size)
{
    if (!m_pStream)
        return;
    tag = 0;
    size = 0;
    uint32_t header[2];
    if (!m_pStream->Read(header, sizeof(header))) {
        LogMessage("WARNING: Chunk header cut short");
        return;
    }
    // The header is already consumed here, so StreamLeft counts only what follows it.
    if (header[1] > StreamLeft()) {
        char text[5];
        LogMessage("WARNING: Chunk <%s> of %u bytes reaches beyond the end of the file",
                   FourCCToString(header[0], text), header[1]);
        return;
    }
    tag = header[0];
    size = header[1];
}

bool ChunkFile::ReadChunk(MemoryChunk& chunk)
{
    if (!m_pStream)
        return false;
    uint32_t header[2];
    if (!m_pStream->Read(header, sizeof(header))) {
        LogMessage("WARNING: Chunk header cut short");
        return false;
    }
    char text[5];
    // MemoryChunk holds its size as int32_t, hence the second limit. Checking before Create also
    // keeps a damaged size from causing a huge allocation.
    if (header[1] > StreamLeft() || header[1] > 0x7FFFFFFFu) {
        LogMessage("WARNING: Chunk <%s> of %u bytes reaches beyond the end of the file",
                   FourCCToString(header[0], text), header[1]);
        return false;
    }
    if (!chunk.Create(header[0], static_cast<int32_t>(header[1]), nullptr))
        return false;
    if (header[1] == 0)
        return true;
    // Create left the payload unset, so after a failed read its contents mean nothing although the
    // chunk exists.
    return m_pStream->Read(chunk.GetData(), header[1]);
}

bool ChunkFile::Read(void* data, uint32_t n)
{
    if (!m_pStream)
        return false;
    if (n == 0)
        return true;
    return data && m_pStream->Read(data, n);
}

bool ChunkFile::ReadArray(void* data, uint32_t count, uint32_t elementSize)
{
    // In 32 bits a count of 0x40000000 times 4 would wrap to 0 and pass as an empty read; in 64
    // bits it is refused.
    uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (!m_pStream || bytes > 0xFFFFFFFFu)
        return false;
    return Read(data, static_cast<uint32_t>(bytes));
}

bool ChunkFile::ReadInt32Array(int32_t* data, uint32_t count) { return ReadArray(data, count, 4); }
bool ChunkFile::ReadInt16Array(int16_t* data, uint32_t count) { return ReadArray(data, count, 2); }
bool ChunkFile::ReadFloatArray(float* data, uint32_t count) { return ReadArray(data, count, 4); }
bool ChunkFile::ReadVec3Array(void* data, uint32_t count) { return ReadArray(data, count, 12); }

bool ChunkFile::ReadCString(char* buffer, uint32_t max)
{
    if (!m_pStream || !buffer || max == 0)
        return false;
    uint32_t stored = 0;
    bool terminated = false;
    while (stored + 1 < max) {
        char c;
        if (!m_pStream->Read(&c, 1))
            break;
        if (c == 0) {
            terminated = true;
            break;
        }
        buffer[stored++] = c;
    }
    buffer[stored] = 0;
    // Leaving the loop with room to spare means the stream ran out. A full buffer counts as
    // success: with max 4, "abcd" gives "abc" and the stream stays at the d.
    if (!terminated && stored + 1 < max) {
        LogMessage("WARNING: String without terminator at the end of the file");
        return false;
    }
    return true;
}

bool ChunkFile::ReadString(String& out)
{
    char buffer[STRING_BUFFER_SIZE];
    if (!ReadCString(buffer, STRING_BUFFER_SIZE))
        return false;
    out = buffer;
    return true;
}

}  // namespace Vask
