#pragma once
// The file stream behind VFS_OpenFile, over a PhysicsFS file handle.
#include "Platform/Vfs/Vfs.h"

#include <cstdint>
#include <memory>
#include <string>

struct PHYSFS_File;

namespace Vask {

class VfsStream final : public IFileStream {
public:
    // Takes ownership of file. With wholeFile, the first read loads the whole
    // file into memory and every read after it is served from there; without
    // it (streaming), reads go to the file and only GetContent loads it all.
    VfsStream(PHYSFS_File* file, uint32_t size, bool wholeFile, std::string name);
    ~VfsStream() override;
    VfsStream(const VfsStream&) = delete;
    VfsStream& operator=(const VfsStream&) = delete;

    bool Read(void* buffer, uint32_t count) override;
    bool Seek(int64_t position, int origin) override;
    uint32_t Tell() const override { return m_position; }
    uint32_t Size() const override { return m_size; }
    uint8_t ReadU8() override;
    uint16_t ReadU16() override;
    uint32_t ReadU32() override;
    const uint8_t* GetContent() override;

    // Closes the file handle (the library is stopping); content already in
    // memory stays readable, anything else fails from now on.
    void Detach();

private:
    bool LoadContent();
    void ReportReadError();

    PHYSFS_File* m_file;
    uint32_t m_size;
    uint32_t m_position = 0;
    uint64_t m_filePosition = 0;  // where the handle stands; UINT64_MAX when unknown
    bool m_wholeFile;
    bool m_failed = false;
    std::unique_ptr<uint8_t[]> m_content;
    std::string m_name;
};

}  // namespace Vask
