/*
 * Serves reads of one file from a logical position, either straight from a PhysicsFS handle or
 * from a copy of the whole file in memory. Seek only moves m_position; Read brings the handle into
 * line through m_filePosition, so the handle is sought just when the two differ. Both keep
 * m_position at or below m_size. The first read error sets m_failed, which ends access to the
 * handle for good, while content already loaded stays readable.
 */
#include "Platform/Vfs/VfsStream.h"

#include "Base/Log.h"

#include <physfs.h>

#include <cstring>
#include <utility>

namespace Vask {

namespace {
constexpr uint64_t UNKNOWN_POSITION = UINT64_MAX;
}

VfsStream::VfsStream(PHYSFS_File* file, uint32_t size, bool wholeFile, std::string name)
    : m_file(file), m_size(size), m_wholeFile(wholeFile), m_name(std::move(name))
{
}

VfsStream::~VfsStream()
{
    Detach();
}

void VfsStream::Detach()
{
    if (m_file)
        PHYSFS_close(m_file);
    m_file = nullptr;
}

void VfsStream::ReportReadError()
{
    m_filePosition = UNKNOWN_POSITION;
    if (m_failed)
        return;
    m_failed = true;
    LogMessage("WARNING: Failed to read file <%s>", m_name.c_str());
}

bool VfsStream::LoadContent()
{
    if (m_content)
        return true;
    if (!m_file || m_failed)
        return false;
    // One spare zero byte after the data keeps text parsers that look for an
    // end mark inside the buffer.
    std::unique_ptr<uint8_t[]> content(new (std::nothrow) uint8_t[uint64_t(m_size) + 1]);
    if (!content) {
        LogMessage("WARNING: Not enough memory to load file <%s>", m_name.c_str());
        return false;
    }
    if (m_size > 0) {
        if (m_filePosition != 0 && !PHYSFS_seek(m_file, 0)) {
            ReportReadError();
            return false;
        }
        if (PHYSFS_readBytes(m_file, content.get(), m_size) != PHYSFS_sint64(m_size)) {
            ReportReadError();
            return false;
        }
    }
    content[m_size] = 0;
    m_content = std::move(content);
    // Loading leaves the handle at the end of the file but does not touch m_position, so
    // GetContent can be called halfway through reading.
    m_filePosition = m_size;
    return true;
}

bool VfsStream::Read(void* buffer, uint32_t count)
{
    // m_position never exceeds m_size, so the subtraction cannot wrap. A count past the end fails
    // as a whole: nothing is read and the position stays.
    if (count > m_size - m_position)
        return false;
    if (count == 0)
        return true;
    // The result is ignored on purpose: when only memory was short, m_failed stays clear and the
    // read goes to the handle below.
    if (m_wholeFile)
        LoadContent();
    if (m_content) {
        std::memcpy(buffer, m_content.get() + m_position, count);
        m_position += count;
        return true;
    }
    if (!m_file || m_failed)
        return false;
    if (m_filePosition != m_position) {
        if (!PHYSFS_seek(m_file, m_position)) {
            ReportReadError();
            return false;
        }
        m_filePosition = m_position;
    }
    if (PHYSFS_readBytes(m_file, buffer, count) != PHYSFS_sint64(count)) {
        ReportReadError();
        return false;
    }
    m_position += count;
    m_filePosition = m_position;
    return true;
}

bool VfsStream::Seek(int64_t position, int origin)
{
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_position; break;
    case 2: base = m_size; break;
    default: return false;
    }
    // Both terms stay far from the int64 limits after this test.
    if (position < -int64_t(UINT32_MAX) || position > int64_t(UINT32_MAX))
        return false;
    // With a size of 100, position -10 from origin 2 gives 90. A target of 100, the end itself, is
    // still allowed.
    const int64_t target = base + position;
    if (target < 0 || target > int64_t(m_size))
        return false;
    m_position = uint32_t(target);
    return true;
}

uint8_t VfsStream::ReadU8()
{
    uint8_t value;
    return Read(&value, 1) ? value : 0;
}

uint16_t VfsStream::ReadU16()
{
    uint8_t bytes[2];
    if (!Read(bytes, 2))
        return 0;
    // Low byte first: 0x34 0x12 gives 0x1234.
    return uint16_t(bytes[0] | (bytes[1] << 8));
}

uint32_t VfsStream::ReadU32()
{
    uint8_t bytes[4];
    if (!Read(bytes, 4))
        return 0;
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

const uint8_t* VfsStream::GetContent()
{
    return LoadContent() ? m_content.get() : nullptr;
}

}  // namespace Vask
