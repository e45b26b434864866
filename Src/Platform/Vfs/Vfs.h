#pragma once
// The virtual file system: resource packs (ZIP archives) and loose files,
// reached by data names such as "Scripts\\Templates\\ac.vaskvs". Names are
// matched without regard to case, with "\" or "/" as separator.
#include <cstdint>

namespace Vask {

// An open file. Reads past the end fail (a short read is a failure).
class IFileStream {
public:
    virtual ~IFileStream() = default;
    // Reads exactly count bytes; false (and nothing consumed beyond the end)
    // when fewer remain.
    virtual bool Read(void* buffer, uint32_t count) = 0;
    // origin 0 = from the start, 1 = from the current position, 2 = from the end.
    virtual bool Seek(int64_t position, int origin) = 0;
    virtual uint32_t Tell() const = 0;
    virtual uint32_t Size() const = 0;
    // Little-endian integer reads; 0 when the bytes are not there.
    virtual uint8_t ReadU8() = 0;
    virtual uint16_t ReadU16() = 0;
    virtual uint32_t ReadU32() = 0;
    // The whole file in memory, valid until the stream is closed.
    virtual const uint8_t* GetContent() = 0;
};

// One resource pack.
class IResourceFile {
public:
    virtual ~IResourceFile() = default;
    virtual const char* GetName() const = 0;
    virtual bool BuildBinarySearchTable() = 0;
    // Calls back with the data name of every file below folder in this pack.
    using ScanCallback = void (*)(const void* nodeHeader, const char* path, void* user);
    virtual void ScanDir(const char* folder, ScanCallback callback, void* user) = 0;
};

// What a directory scan of loose files reports for each entry.
struct VfsFindData {
    const char* fileName;  // the entry's name inside the folder
    bool isDirectory;
    uint64_t size;
};
using VfsScanCallback = void (*)(const VfsFindData* data);

constexpr uint32_t VFS_MODE_READ = 1;
constexpr uint32_t VFS_MODE_STREAM = 5;

bool VFS_Init();
void VFS_Shutdown();
void VFS_SetLog(const char* path);
IFileStream* VFS_OpenFile(const char* path, uint32_t mode);
void VFS_CloseFile(IFileStream* stream);
void VFS_SetResourcePrimarySearch(uint32_t value);
void VFS_SetResourceFirstSearch(bool packsFirst);
// Adds a pack; returns 0 on failure.
int VFS_AddResourceFile(const char* packName, int flags, uint32_t code);
void VFS_SetResourceFastSearch(int value);
int VFS_GetNumResourceFiles();
IResourceFile* VFS_GetResourceFile(int index);
IResourceFile* VFS_GetResourceFile(const char* packName);
// Calls back for every loose file of the folder.
void VFS_ScanDirectory(const char* folder, VfsScanCallback callback, int flags);
bool VFS_RemoveDirectory(const char* folder);

}  // namespace Vask
