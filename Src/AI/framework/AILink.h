#pragma once
// What the application uses of the AI framework: its start and end, the
// difficulty, the test modes of "Cheat", and the error stack printed when the
// program crashes. The AI installs its implementation in g_AILink at start-up;
// until then the do-nothing one starts nothing, has no test modes and an
// empty error stack.
#include "Core/ServiceSlot.h"

#include <cstdint>

namespace Vask {

class AILink {
public:
    virtual ~AILink() = default;

    virtual void StartupAI() {}
    virtual void ShutdownAI() {}
    // 0 easy, 1 normal, 2 hard, 3 expert.
    virtual void SetupAIDifficulty(int32_t /*difficulty*/) {}
    // The test-mode word: flag toggled when text is null, cleared for an
    // empty text, set for any other.
    virtual void SetCheatFlag(uint32_t /*flag*/, const char* /*text*/) {}
    virtual uint32_t GetCheatFlags() { return 0; }
    // The entries of the AI's error stack, a text and a number each.
    virtual int32_t GetErrorStackCount() { return 0; }
    virtual void GetErrorStackEntry(int32_t /*index*/, const char** /*text*/, int32_t* /*number*/) {}
};

inline constinit ServiceSlot<AILink> g_AILink;

}  // namespace Vask
