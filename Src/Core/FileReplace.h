#pragma once
// Plain files written whole: the new content goes to a temporary file beside
// the old one and replaces it only when it was written completely, so that a
// write that fails half-way never destroys what the file held before.
#include "Core/String.h"

#include <functional>

namespace Vask {

// The temporary name used while path is rewritten.
void GetReplacementPath(const char* path, String* out);

// write receives the temporary path and returns whether it wrote the whole
// content there. On success the temporary file takes the place of path; on
// failure it is removed and path stays as it was. False when the write or the
// replacement failed.
bool ReplaceFile(const char* path, const std::function<bool(const char* temporaryPath)>& write);

}  // namespace Vask
