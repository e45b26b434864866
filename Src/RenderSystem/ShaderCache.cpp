/*
 * Keeps compiled shader code and its register table on disk and hands them back only while the
 * files behind them are unchanged. BeginShaderSources empties one program-wide list,
 * NoteShaderSource stamps each file the compile reads, and WriteShaderCache puts those stamps
 * behind the code. On the way back ReadShaderCacheRecord checks the header and the code block,
 * then SourcesUnchanged reads the listed files again. The list names no shader, so a write must
 * follow its own compile before the next one begins.
 */
#include "RenderSystem/ShaderCache.h"

#include "Core/RootServer.h"
#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXIO.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vask {

namespace {

struct SourceStamp {
    std::string path;
    uint32_t size = 0;
    uint32_t hash = 0;
};

// Stays filled after a write; only BeginShaderSources empties it.
std::vector<SourceStamp> g_Sources;

// 32-bit FNV-1a: xor first, then multiply, with overflow wrapping. Cache files store its results,
// so a change here turns existing ones into misses.
uint32_t HashBytes(const uint8_t* data, uint32_t size)
{
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 16777619u;
    }
    return hash;
}

// Letter case and the kind of separator do not change the hash of a path.
uint32_t HashPath(const char* path)
{
    uint32_t hash = 2166136261u;
    for (const char* p = path; *p; ++p) {
        // The cast to unsigned char keeps toupper defined for bytes above 127. "fx/a" and "FX\A"
        // both hash as "FX\A".
        const char c = *p == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Empty while no "shadercache" folder is known: then nothing is cached.
String CachePath(const char* source, const char* keyText)
{
    String path;
    const char* folder = GetPathAlias("shadercache");
    if (!folder || !*folder)
        return path;
    path = folder;
    path += "Cache\\";
    const char* slash = std::strrchr(source, '\\');
    const char* other = std::strrchr(source, '/');
    // The later separator wins, so "fx\sky/dome.hlsl" leaves "dome.hlsl".
    if (other > slash)
        slash = other;
    path += slash ? slash + 1 : source;
    char hash[16];
    std::snprintf(hash, sizeof(hash), ".%08X.", HashPath(source));
    path += hash;
    path += keyText;
    return path;
}

bool SourcesUnchanged(IFileStream* stream)
{
    uint32_t count;
    // A count of 0 is a miss, as such a record could never notice a change. The division takes 12
    // bytes as the least an entry needs: with 30 bytes left at most 2 entries pass, so a damaged
    // count cannot drive a long loop.
    if (!StreamReadU32(stream, count) || count == 0 || count > StreamRemaining(stream) / 12)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        String path;
        uint32_t size;
        uint32_t hash;
        if (!StreamReadString(stream, path) || !StreamReadU32(stream, size) || !StreamReadU32(stream, hash))
            return false;
        IFileStream* source = VFS_OpenFile(path, VFS_MODE_READ);
        if (!source)
            return false;
        const uint8_t* content = source->Size() == size ? source->GetContent() : nullptr;
        const bool same = content && HashBytes(content, size) == hash;
        VFS_CloseFile(source);
        if (!same)
            return false;
    }
    return true;
}

}  // namespace

String PixelShaderCachePath(const char* source, const PixelShaderKey& key)
{
    char text[32];
    std::snprintf(text, sizeof(text), "#%u", key.flags);
    return CachePath(source, text);
}

String VertexShaderCachePath(const char* source, const VertexShaderKey& key)
{
    // The longest text is 46 characters: four '#', two unsigned values of ten digits and two
    // signed ones of eleven.
    char text[64];
    std::snprintf(text, sizeof(text), "#%u#%d#%d#%u", key.flags, key.pointLights, key.directionalLights,
                  key.texCoords);
    return CachePath(source, text);
}

void BeginShaderSources()
{
    g_Sources.clear();
}

// Keeps the size and hash, not the bytes, so data may go after the call. A file noted twice is
// listed and checked twice.
void NoteShaderSource(const char* path, const void* data, uint32_t size)
{
    SourceStamp stamp;
    stamp.path = path;
    stamp.size = size;
    stamp.hash = HashBytes(static_cast<const uint8_t*>(data), size);
    g_Sources.push_back(stamp);
}

bool CreateShaderCacheFolder()
{
    // Opening a file below it makes every missing level.
    const String probe = CachePath("probe", "folder");
    if (probe.IsEmpty())
        return false;
    FILE* file = OpenPlainFileForWriting(probe);
    if (!file)
        return false;
    std::fclose(file);
    // OpenPlainFileForWriting turned the separators into '/', so the probe must be removed under
    // that same spelling.
    std::string plain(probe.c_str());
    for (char& c : plain)
        if (c == '\\')
            c = '/';
    std::remove(plain.c_str());
    return true;
}

bool ReadShaderCache(const char* path, uint32_t magic, uint32_t registerCount, std::vector<uint8_t>& code,
                     uint16_t* registers)
{
    if (!path || !*path)
        return false;
    IFileStream* stream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!stream)
        return false;
    const bool ok = ReadShaderCacheRecord(stream, magic, registerCount, code, registers);
    VFS_CloseFile(stream);
    return ok;
}

bool ReadShaderCacheRecord(IFileStream* stream, uint32_t magic, uint32_t registerCount, std::vector<uint8_t>& code,
                           uint16_t* registers)
{
    uint32_t fileMagic;
    uint32_t version;
    uint32_t count;
    uint32_t size;
    // Each value is read before it is compared, and the first failure stops the chain. The size is
    // held against the bytes left before it sizes the buffer.
    bool ok = StreamReadU32(stream, fileMagic) && StreamReadU32(stream, version) && StreamReadU32(stream, count) &&
              fileMagic == magic && version == SHADER_CACHE_VERSION && count == registerCount &&
              StreamReadU32(stream, size) && size > 0 && size <= StreamRemaining(stream);
    if (ok) {
        code.resize(size);
        ok = stream->Read(code.data(), size);
    }
    // The code block's own sizes must lie inside the code the record holds:
    // the device reads the block by them.
    D3DX::ShaderBlobReader block;
    ok = ok && block.Open(code.data(), code.size()) && block.GetSize() == size;
    // The registers and code may be partly filled when the result is false, so they count only on
    // true.
    for (uint32_t i = 0; ok && i < registerCount; ++i)
        ok = StreamReadU16(stream, registers[i]);
    return ok && SourcesUnchanged(stream);
}

bool WriteShaderCache(const char* path, uint32_t magic, const void* code, uint32_t size, const uint16_t* registers,
                      uint32_t registerCount)
{
    if (!path || !*path)
        return true;  // no cache folder: nothing to write
    FILE* file = OpenPlainFileForWriting(path);
    if (!file && CreateShaderCacheFolder())
        file = OpenPlainFileForWriting(path);
    if (!file)
        return false;
    bool ok = FileWriteU32(file, magic) && FileWriteU32(file, SHADER_CACHE_VERSION) &&
              FileWriteU32(file, registerCount) && FileWriteU32(file, size) && FileWriteBytes(file, code, size);
    for (uint32_t i = 0; i < registerCount; ++i)
        ok = ok && FileWriteU16(file, registers[i]);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(g_Sources.size()));
    for (const SourceStamp& stamp : g_Sources)
        ok = ok && FileWriteString(file, stamp.path.c_str()) && FileWriteU32(file, stamp.size) &&
             FileWriteU32(file, stamp.hash);
    std::fclose(file);
    // A half-written file is deleted rather than left under a name that later reads open.
    if (!ok) {
        std::string plain(path);
        for (char& c : plain)
            if (c == '\\')
                c = '/';
        std::remove(plain.c_str());
    }
    return ok;
}

}  // namespace Vask
