#pragma once
// The virtual file system: resource packs (ZIP archives) and loose files,
// reached by data names such as "Scripts\\Templates\\ac.vaskvs". Names are
// matched without regard to case, with "\" or "/" as separator.
//
// Relative names are looked up below the loose-file root, the working
// directory at VFS_Init, and in the packs (VFS_SetResourceFirstSearch decides
// which comes first; among packs the one added first wins). A name never
// leaves its folder: ".." and absolute names are refused with a warning,
// except absolute names inside the loose-file root or inside a folder
// registered with VFS_AddUserFolder (the game's folder of plain files).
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
    // Calls back with the data name ("Scripts\\Templates\\ac.vaskvs", the
    // pack's own letter case) of every file of folder in this pack; the files
    // of its sub-folders are not listed. nodeHeader points to the entry's
    // VfsPackNode.
    using ScanCallback = void (*)(const void* nodeHeader, const char* path, void* user);
    virtual void ScanDir(const char* folder, ScanCallback callback, void* user) = 0;
};

// What a pack scan reports besides the path.
struct VfsPackNode {
    uint32_t size;
};

// What a directory scan of loose files reports for each entry.
struct VfsFindData {
    const char* fileName;  // the entry's name inside the folder
    bool isDirectory;
    uint64_t size;
};
using VfsScanCallback = void (*)(const VfsFindData* data, void* user);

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
// Calls back for every loose entry (files and sub-folders) of the folder, in
// name order, handing the callback the user value.
void VFS_ScanDirectory(const char* folder, VfsScanCallback callback, int flags, void* user);
// Deletes a folder of plain files with everything in it.
bool VFS_RemoveDirectory(const char* folder);
// Lets absolute names reach the folder path (and what lies below it): the
// game's folder under the user's documents, where the settings, profiles and
// the shader cache live. The folder need not exist yet.
bool VFS_AddUserFolder(const char* path);

}  // namespace Vask
