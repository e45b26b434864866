/*
 * Has the caller fill a sibling file named path plus ".new", then renames it over path in one
 * step.
 */
#include "Core/FileReplace.h"

#include <cstdio>

namespace Vask {

void GetReplacementPath(const char* path, String* out)
{
    *out = path;
    *out += ".new";
}

bool ReplaceFile(const char* path, const std::function<bool(const char* temporaryPath)>& write)
{
    if (!path || !*path)
        return false;
    String temporary;
    GetReplacementPath(path, &temporary);
    // Rename is tried only after a successful write; both failures share the cleanup.
    if (!write(temporary.c_str()) || std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace Vask
