#pragma once
// Reading the numbers of value-tree attributes for sprites and window
// templates. An attribute with fewer values than its key needs, or with a
// value that is no number, is refused with a warning and leaves the target
// as it was.
#include "Core/VScript.h"

#include <cstdint>

namespace Vask {

// The first n values of the attribute as 32-bit integers (floats truncated,
// booleans as 0 or 1). False when absent (silently) or refused (warning),
// also for a float beyond the 32-bit integers.
bool ReadAttributeInts(const VScriptAttribute* attribute, int32_t* out, int n);
bool ReadAttributeFloats(const VScriptAttribute* attribute, float* out, int n);

inline bool ReadInts(const VScriptNode& node, const char* key, int32_t* out, int n)
{
    return ReadAttributeInts(node.GetAttribute(key), out, n);
}

inline bool ReadFloats(const VScriptNode& node, const char* key, float* out, int n)
{
    return ReadAttributeFloats(node.GetAttribute(key), out, n);
}

// The text of a string attribute's first value; null when absent or not a text.
const char* ReadText(const VScriptNode& node, const char* key);

}  // namespace Vask
