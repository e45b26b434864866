#pragma once
// Bounded reads of the effect files' little-endian fields: every read checks
// what the stream still holds, so a truncated or damaged file is refused
// instead of read past its end or trusted with an allocation.
#include "Platform/Vfs/Vfs.h"

#include <cstdint>
#include <cstring>

namespace Vask {

template <typename T>
inline bool ReadValue(IFileStream* stream, T& out)
{
    return stream->Read(&out, sizeof(T));
}

// Whether count records of size bytes are left to read.
inline bool StreamHolds(IFileStream* stream, uint64_t count, uint64_t size)
{
    const uint32_t total = stream->Size(), at = stream->Tell();
    return at <= total && (size == 0 || count <= (total - at) / size);
}

// A u8 length n and n bytes that end with the terminating zero (0: an empty
// text). At most outSize - 1 characters are kept; out is always terminated.
inline bool ReadShortText(IFileStream* stream, char* out, size_t outSize)
{
    uint8_t length = 0;
    char text[256];
    if (!ReadValue(stream, length) || (length > 0 && !stream->Read(text, length)))
        return false;
    const size_t kept = length > 0 ? strnlen(text, length) : 0;
    const size_t n = kept < outSize - 1 ? kept : outSize - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
    return true;
}

}  // namespace Vask
