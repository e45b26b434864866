#pragma once
// What the application uses of the AI framework: its start and end, the
// difficulty, the test modes of "Cheat", and the error stack printed when the program crashes. The AI
// library puts its implementation into g_opAILink when it is part of the
// program.
#include <cstdint>

namespace Vask {

class AILink {
public:
    virtual ~AILink() = default;

    virtual void StartupAI() = 0;
    virtual void ShutdownAI() = 0;
    // 0 easy, 1 normal, 2 hard, 3 expert.
    virtual void SetupAIDifficulty(int32_t difficulty) = 0;
    // The test-mode word: flag toggled when text is null, cleared for an
    // empty text, set for any other.
    virtual void SetCheatFlag(uint32_t flag, const char* text) = 0;
    virtual uint32_t GetCheatFlags() = 0;
    // The entries of the AI's error stack, a text and a number each.
    virtual int32_t GetErrorStackCount() = 0;
    virtual void GetErrorStackEntry(int32_t index, const char** text, int32_t* number) = 0;
};

inline AILink* g_opAILink = nullptr;

}  // namespace Vask
