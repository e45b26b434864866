#pragma once
// The process's command line and working directory.
#include <string>

namespace Vask::Os {

// Keeps the argument vector the program was started with (argument 0 is the
// program's path). The program's entry calls this first.
void SetCommandLine(int argc, const char* const* argv);
int GetArgumentCount();
// Argument index, or null outside 0 .. count - 1.
const char* GetArgument(int index);

// The working directory; false when it cannot be read or changed.
bool GetCurrentDirectory(std::string* path);
bool SetCurrentDirectory(const char* path);

// The C library's heap hands freed memory back to the system as soon as the
// free space at its top passes 128 KB, and serves blocks from 128 KB up with
// mappings of their own; a frame that allocates and frees such blocks (the
// software rasteriser does, for every change of pixel state) then pays page
// faults for them again every time. This raises both thresholds so that
// freed memory stays for reuse. Programs that draw call it at their start.
void KeepFreedMemoryForReuse();
// The library's trimming of the start again: freed memory at the top of the
// heap goes back to the system past 128 KB (for measurements; blocks keep
// coming from the heap as KeepFreedMemoryForReuse set).
void UseDefaultMemoryTrimming();

}  // namespace Vask::Os
