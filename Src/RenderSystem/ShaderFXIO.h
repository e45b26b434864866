#pragma once
// Little helpers for the compiled effect files: plain files written with
// stdio ("wb") and records read back from virtual-file-system streams. All
// numbers are little-endian; a string is a u32 count that includes the
// terminating zero, then the text and the zero.
#include "Core/String.h"
#include "Core/TextScript.h"

#include <cstdint>
#include <cstdio>

namespace Vask {

// The size of a file name's buffer in effect files and their readers.
constexpr uint32_t FILE_NAME_SIZE = 256;

class IFileStream;

bool FileWriteU8(FILE* file, uint8_t value);
bool FileWriteU16(FILE* file, uint16_t value);
bool FileWriteU32(FILE* file, uint32_t value);
bool FileWriteI32(FILE* file, int32_t value);
bool FileWriteF32(FILE* file, float value);
bool FileWriteBytes(FILE* file, const void* data, size_t size);
// u32 length + 1, the text and its zero (null writes the empty text).
bool FileWriteString(FILE* file, const char* text);

// Reads a string record. False when the count runs past the stream's end;
// a count of 0 gives the empty text.
bool StreamReadString(IFileStream* stream, String& out);
bool StreamReadF32(IFileStream* stream, float& out);
bool StreamReadI32(IFileStream* stream, int32_t& out);
bool StreamReadU32(IFileStream* stream, uint32_t& out);
bool StreamReadU16(IFileStream* stream, uint16_t& out);
bool StreamReadU8(IFileStream* stream, uint8_t& out);
// Bytes left after the read position.
uint32_t StreamRemaining(IFileStream* stream);

// Reports a malformed line of an effect script: the message (given a
// "WARNING: " prefix when it has none) and the file and line number go to the
// log, and the effect load under way is marked as failed (see
// EffectLoadFailed). line is the 0-based line index, -1 when unknown.
void EffectScriptError(const TextScript* script, int32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for faults that are not tied to a line (a shader that does not
// compile, a damaged compiled file).
void EffectFault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The failure mark of the effect load under way. A loader saves it, clears
// it, loads, reads it and puts the saved value back, so that a failed
// sub-effect (which falls back on its own) does not fail its parent.
bool EffectLoadFailed();
void SetEffectLoadFailed(bool failed);

// Calls fn(found) for every key line named name in range (null: the whole
// script), outside blocks; found is false for a key line with nothing after
// its word. fn returns false to stop; the result is false then. The key range
// is kept.
template <typename Fn>
bool ForEachKeyLine(TextScript& script, const LineRange* range, const char* name, Fn fn)
{
    LineRange saved;
    script.GetKeyRange(saved);
    script.SetKeyRange(range);
    bool ok = true;
    for (;;) {
        LineRange before;
        script.GetKeyRange(before);
        const bool found = script.FindNextKey(name);
        LineRange after;
        script.GetKeyRange(after);
        if (!found && after.first == before.first)
            break;
        LineRange keys = after;
        const bool go = fn(found);
        script.SetKeyRange(&keys);
        if (!go) {
            ok = false;
            break;
        }
    }
    script.SetKeyRange(&saved);
    return ok;
}

// Whether the script has a key line of that name outside blocks, with or
// without tokens after it.
bool HasKey(TextScript& script, const char* name);

// Script lines that the effect loader and the effect compiler read alike;
// path names the effect in the messages. Each returns false after the script
// error when its line is malformed.
//
// The flags set by the "UseEnvSamples" and "UseRefractTexture" keys are added
// to flags.
bool ReadEffectFlags(TextScript& script, const char* path, uint32_t& flags);
// The word of the "defaultrenderpass" key (empty without one).
void ReadDefaultPassName(TextScript& script, char* name, uint32_t size);
// The quoted file of the "use" key of a pass block, the key just found.
bool ReadUsedPassFile(TextScript& script, const char* path, char* file, uint32_t size);
// A "condition" key line (found as ForEachKeyLine gives it): [flags] and a
// quoted file. A flag that is not a render flag is a warning and gives the
// mask 0xFFFFFFFF.
bool ReadConditionLine(TextScript& script, bool found, const char* path, uint32_t& mask, char* file, uint32_t size);
// A "definelod" key line: the quoted file after the key.
bool ReadLodLine(TextScript& script, bool found, const char* path, char* file, uint32_t size);

// Case-insensitive prefix and equality tests on plain texts.
bool TextEqualsNoCase(const char* a, const char* b);

}  // namespace Vask
