/*
 * Keeps a copy of the command line, wraps the working directory calls and tunes the C library's
 * heap. SetCommandLine fills one process-wide list that the argument getters read without a lock.
 * Until it has run, the count is 0 and every index gives null.
 */
#include "Platform/Os/Process.h"

#include <cerrno>
#include <malloc.h>
#include <unistd.h>
#include <vector>

namespace Vask::Os {

namespace {

std::vector<std::string>& Arguments()
{
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv)
{
    std::vector<std::string>& arguments = Arguments();
    arguments.clear();
    for (int i = 0; argv && i < argc; ++i)
        arguments.emplace_back(argv[i] ? argv[i] : "");
}

int GetArgumentCount()
{
    return static_cast<int>(Arguments().size());
}

// The pointer belongs to the stored list and goes stale when SetCommandLine runs again.
const char* GetArgument(int index)
{
    if (index < 0 || index >= GetArgumentCount())
        return nullptr;
    return Arguments()[index].c_str();
}

bool GetCurrentDirectory(std::string* path)
{
    std::vector<char> buffer(1024);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size())) {
            if (path)
                *path = buffer.data();
            return true;
        }
        if (errno != ERANGE)
            return false;
        // ERANGE means the path did not fit, so the buffer doubles, 1024 to 2048 and so on;
        // another error ends the loop.
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDirectory(const char* path)
{
    return path && *path && chdir(path) == 0;
}

void KeepFreedMemoryForReuse()
{
    // Freed memory is kept up to 512 MB; blocks up to 32 MB (the largest
    // the library allows) come from the heap.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

void UseDefaultMemoryTrimming()
{
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

}  // namespace Vask::Os
