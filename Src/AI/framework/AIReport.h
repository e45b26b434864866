#pragma once
// A switchable trace of AI decisions for the log. Nothing is written while
// the console variable ai_report_ai is 0.
namespace Vask {

// An AI object that logs its reports itself.
class AIReportTarget {
public:
    virtual void Report(const char* tag, const char* text) = 0;

protected:
    ~AIReportTarget() = default;
};

// To the object, or as the line ";<AI clock>;<tag>;<text>;" to the log.
void AIReport(AIReportTarget* object, const char* tag, const char* text);
// The function's name with "BEGIN" or "END", with ai_fnlog set as well.
void AIFunctionLog(AIReportTarget* object, const char* function, bool begin);
bool IsAIReportEnabled();
int GetFunctionLogLevel();

}  // namespace Vask
