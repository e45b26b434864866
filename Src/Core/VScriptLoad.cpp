// Loading a value tree through the virtual file system (kept apart from the
// reader so that build tools can read trees without the file system).
#include "Base/Log.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"

#include <cstring>

namespace Vask {

bool VScript::Load(const char* path)
{
    IFileStream* stream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!stream)
        return false;
    stream->GetContent();
    uint8_t magic[4];
    bool ok;
    if (!stream->Read(magic, 4) || std::memcmp(magic, "VKVS", 4) != 0) {
        LogMessage("WARNING: Not a vscript file <%s>", path);
        ok = false;
    } else {
        ok = Read(stream, path);
    }
    VFS_CloseFile(stream);
    return ok;
}

}  // namespace Vask
