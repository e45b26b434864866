/*
 * Packs numbers and texts into little-endian records for stdio files, unpacks them again from
 * virtual-file-system streams, and reads the key lines that effect scripts have in common. The
 * number writers all end in FileWriteBytes and the 32-bit readers go through StreamReadU32, so
 * byte order is decided in few places. Readers with a bool result answer malformed input with
 * false, and the script line readers log it through EffectScriptError first. That function and
 * EffectFault set one process-wide failure mark, which stays set until SetEffectLoadFailed clears
 * it.
 */
#include "RenderSystem/ShaderFXIO.h"

#include "Base/Log.h"
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/ShaderFX.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <strings.h>

namespace Vask {

namespace {

// Sticky: the two error reporters only raise it, so one fault marks the load however many lines
// parse well afterwards.
bool g_bEffectLoadFailed = false;

void LogWithPrefix(const char* text, const char* suffix)
{
    // Eight characters cover the word and its colon, so a message that already brings the prefix
    // does not get a second one.
    const bool hasPrefix = std::strncmp(text, "WARNING:", 8) == 0;
    LogMessage("%s%s%s", hasPrefix ? "" : "WARNING: ", text, suffix);
}

}  // namespace

bool FileWriteBytes(FILE* file, const void* data, size_t size)
{
    if (!file)
        return false;
    // An empty block succeeds without calling fwrite; a short write gives false.
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

bool FileWriteU8(FILE* file, uint8_t value)
{
    return FileWriteBytes(file, &value, 1);
}

bool FileWriteU16(FILE* file, uint16_t value)
{
    // Splitting by shifts keeps the file independent of the host's byte order: 0x1234 is stored as
    // 34 12.
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return FileWriteBytes(file, bytes, 2);
}

bool FileWriteU32(FILE* file, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return FileWriteBytes(file, bytes, 4);
}

bool FileWriteI32(FILE* file, int32_t value)
{
    return FileWriteU32(file, static_cast<uint32_t>(value));
}

bool FileWriteF32(FILE* file, float value)
{
    uint32_t bits;
    // Copying the bits avoids reading a float through an integer pointer, which the aliasing rules
    // forbid.
    std::memcpy(&bits, &value, 4);
    return FileWriteU32(file, bits);
}

bool FileWriteString(FILE* file, const char* text)
{
    if (!text)
        text = "";
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    // "abc" becomes the count 4 and then four bytes, the last of them the zero.
    return FileWriteU32(file, length + 1) && FileWriteBytes(file, text, length + 1);
}

uint32_t StreamRemaining(IFileStream* stream)
{
    const uint32_t size = stream->Size();
    const uint32_t position = stream->Tell();
    // A position at or past the end gives 0; a plain subtraction would wrap to a huge unsigned
    // number and defeat the count checks built on it.
    return position < size ? size - position : 0;
}

bool StreamReadU32(IFileStream* stream, uint32_t& out)
{
    uint8_t bytes[4];
    if (!stream->Read(bytes, 4))
        return false;
    // The top byte needs the cast: shifted as an int, a value of 128 or more would run into the
    // sign bit.
    out = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
}

bool StreamReadI32(IFileStream* stream, int32_t& out)
{
    uint32_t value;
    if (!StreamReadU32(stream, value))
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool StreamReadF32(IFileStream* stream, float& out)
{
    uint32_t value;
    if (!StreamReadU32(stream, value))
        return false;
    std::memcpy(&out, &value, 4);
    return true;
}

bool StreamReadU16(IFileStream* stream, uint16_t& out)
{
    uint8_t bytes[2];
    if (!stream->Read(bytes, 2))
        return false;
    out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
}

bool StreamReadU8(IFileStream* stream, uint8_t& out)
{
    return stream->Read(&out, 1);
}

bool StreamReadString(IFileStream* stream, String& out)
{
    uint32_t count;
    // The count is compared with the bytes that follow it before a buffer is sized, so a damaged
    // count cannot ask for a huge allocation.
    if (!StreamReadU32(stream, count) || count > StreamRemaining(stream))
        return false;
    if (count == 0) {
        out = "";
        return true;
    }
    // Short texts through the stack, longer ones through the heap.
    char local[512];
    std::unique_ptr<char[]> heap;
    // Room is kept for one zero more than the record holds, so the text ends even if its stored
    // terminator is damaged. A count of 511 still fits the stack buffer; 512 goes to the heap.
    if (count >= sizeof(local))
        heap = std::make_unique_for_overwrite<char[]>(count + 1);
    char* text = heap ? heap.get() : local;
    const bool read = stream->Read(text, count);
    // On a failed read out keeps its old value.
    if (read) {
        text[count] = 0;
        out = text;
    }
    return read;
}

void EffectScriptError(const TextScript* script, int32_t line, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    char where[600];
    // Lines are counted from 0 here and from 1 in the log, so index 41 appears as (42).
    if (script && line >= 0)
        std::snprintf(where, sizeof(where), " [%s(%d)]", script->GetFileName(), line + 1);
    else if (script)
        std::snprintf(where, sizeof(where), " [%s]", script->GetFileName());
    else
        where[0] = 0;
    LogWithPrefix(text, where);
    g_bEffectLoadFailed = true;
}

void EffectFault(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LogWithPrefix(text, "");
    g_bEffectLoadFailed = true;
}

bool EffectLoadFailed()
{
    return g_bEffectLoadFailed;
}

void SetEffectLoadFailed(bool failed)
{
    g_bEffectLoadFailed = failed;
}

// FindNextKey also gives false for a key line with nothing after its word, but the start of the
// key range has moved by then. Comparing the start before and after tells such a line from no line
// at all. The caller's key range is put back before returning.
bool HasKey(TextScript& script, const char* name)
{
    LineRange saved;
    script.GetKeyRange(saved);
    script.SetKeyRange(nullptr);
    LineRange before;
    script.GetKeyRange(before);
    const bool found = script.FindNextKey(name);
    LineRange after;
    script.GetKeyRange(after);
    script.SetKeyRange(&saved);
    return found || after.first != before.first;
}

bool ReadEffectFlags(TextScript& script, const char* path, uint32_t& flags)
{
    static const struct {
        const char* key;
        uint32_t flag;
        const char* message;
    } keys[] = {
        {"UseEnvSamples", SHADERFX_USE_ENV_SAMPLES, "Invalid arguments for UseEnvSamples in ShaderFX <%s>"},
        {"UseRefractTexture", SHADERFX_USE_REFRACT_TEXTURE, "Invalid arguments for UseRefractTexture in ShaderFX <%s>"},
    };
    for (const auto& key : keys) {
        if (!script.FindKey(key.key, nullptr))
            continue;
        char word[256];
        if (!script.GetWord(1, word, sizeof(word))) {
            EffectScriptError(&script, script.GetTokenLine(), key.message, path);
            return false;
        }
        RemoveTrailingSemicolon(word);
        // Just the first character is compared with the digit, so "10" counts as on too. Any other
        // word leaves the bit as the caller had it, since nothing here clears flags.
        if (word[0] == '1' || strcasecmp(word, "true") == 0)
            flags |= key.flag;
    }
    return true;
}

void ReadDefaultPassName(TextScript& script, char* name, uint32_t size)
{
    // Emptied first so that RemoveTrailingSemicolon gets a terminated text when the key is absent;
    // size must be at least 1.
    name[0] = 0;
    if (script.FindKey("defaultrenderpass", nullptr) && !script.GetWord(1, name, size))
        name[0] = 0;
    RemoveTrailingSemicolon(name);
}

bool ReadUsedPassFile(TextScript& script, const char* path, char* file, uint32_t size)
{
    if (script.GetQuoted(0, file, size))
        return true;
    EffectScriptError(&script, script.GetTokenLine(), "ShaderFX Invalid <use> render pass parameter, fx <%s>", path);
    return false;
}

bool ReadConditionLine(TextScript& script, bool found, const char* path, uint32_t& mask, char* file, uint32_t size)
{
    const int32_t line = script.GetTokenLine();
    char flags[128];
    if (!found || script.GetTokenCount() < 3) {
        EffectScriptError(&script, line, "ShaderFX: Invalid condition parameters, fx<%s>", path);
        return false;
    }
    if (!script.GetBracketed(0, flags, sizeof(flags))) {
        EffectScriptError(&script, line, "ShaderFX: Invalid condition parametres, fx<%s>", path);
        return false;
    }
    if (!script.GetQuoted(2, file, size)) {
        EffectScriptError(&script, line, "ShaderFX: Invalid condition <%s> filename, fx <%s>", flags, path);
        return false;
    }
    mask = ParseRenderFlags(flags);
    // An unrecognized flag does not fail the line: file is already filled, and the caller has to
    // deal with the all-ones mask.
    if (mask == 0xFFFFFFFF)
        LogMessage("WARNING: ShaderFX unrecognized condition found for shaderFX <%s>, Fx<%s>", file, path);
    return true;
}

bool ReadLodLine(TextScript& script, bool found, const char* path, char* file, uint32_t size)
{
    const int32_t line = script.GetTokenLine();
    if (!found || script.GetTokenCount() < 2) {
        EffectScriptError(&script, line, "ShaderFX: Invalid lod parameters, fx<%s>", path);
        return false;
    }
    if (!script.GetQuoted(1, file, size)) {
        EffectScriptError(&script, line, "ShaderFX: Invalid lod filename, fx <%s>", path);
        return false;
    }
    return true;
}

bool TextEqualsNoCase(const char* a, const char* b)
{
    // A null on either side compares unequal, even to another null.
    return a && b && strcasecmp(a, b) == 0;
}

}  // namespace Vask
