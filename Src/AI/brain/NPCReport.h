#pragma once
// What a brain tells of itself: its line of the AI function log (name, AI
// clock, tag, text or the top task's type, attention, condition and enemy
// letters, the enemy timers' ages) and its page of the debug overlay.
#include <cstdint>

namespace Vask {

class DebugOverlay;
class NPCBrain;

class NPCReport {
public:
    explicit NPCReport(const NPCBrain& brain) : m_Brain(brain) {}
    NPCReport(const NPCReport&) = delete;
    NPCReport& operator=(const NPCReport&) = delete;

    // The brain's line of the AI function log (with "ai_report_ai" on).
    void LogFunction(const char* tag, const char* text) const;
    void LogFunctionLine(const char* tag, const char* text) const;
    // The line itself.
    void FormatFunctionLine(char* line, int32_t size, const char* tag, const char* text) const;
    // The brain's debug page, one line per fact under its name.
    void DrawDebugInfo(DebugOverlay& overlay) const;

private:
    const NPCBrain& m_Brain;
};

}  // namespace Vask
