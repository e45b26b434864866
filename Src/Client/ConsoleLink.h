#pragma once
// What the application uses of the in-game console. The console puts its
// implementation into g_opConsoleLink when it is part of the program;
// without one the script output stays in the log and "-console" opens
// nothing.
#include <cstdint>

namespace Vask {

class LogSink;

class ConsoleLink {
public:
    virtual ~ConsoleLink() = default;

    // The console over the given rectangle, drawn with the UI server's font.
    virtual void Create(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t font) = 0;
    virtual void Destroy() = 0;
    virtual void SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // Where the console's lines go (the script output is sent there).
    virtual LogSink* GetLogSink() = 0;
    virtual void Update() = 0;
    virtual void Draw() = 0;
    virtual bool IsOpen() = 0;
    virtual void Toggle() = 0;
    virtual void Hide() = 0;
    // Runs a command line with the console's output.
    virtual void Execute(const char* line) = 0;
};

inline ConsoleLink* g_opConsoleLink = nullptr;

}  // namespace Vask
