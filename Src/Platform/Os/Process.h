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

}  // namespace Vask::Os
