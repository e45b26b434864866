/*
 * Sends AI trace lines to the given object, or to the common log under the AI clock when there is
 * none, with console variables read on each call so that tracing can be switched while the game
 * runs.
 */
#include "AI/framework/AIReport.h"

#include "AI/framework/AITimer.h"
#include "Base/Log.h"
#include "Core/ConVar.h"

namespace Vask {

namespace {

ConVar g_ReportAI("ai_report_ai", false);
ConVar g_FunctionLog("ai_fnlog", false);
ConVar g_FunctionLogLevel("ai_fnlog_level", 2);

}  // namespace

void AIReport(AIReportTarget* object, const char* tag, const char* text)
{
    if (!g_ReportAI.GetBool())
        return;
    if (object) {
        // The object's own Report replaces the log line; tag and text reach it as given, nulls
        // included.
        object->Report(tag, text);
        return;
    }
    // The log formats into a bounded buffer of its own.
    LogMessage(";%f;%s;%s;", static_cast<double>(g_fAITime), tag ? tag : "", text ? text : "");
}

void AIFunctionLog(AIReportTarget* object, const char* function, bool begin)
{
    if (!g_ReportAI.GetBool() || !g_FunctionLog.GetBool())
        return;
    const char* text = begin ? "BEGIN" : "END";
    if (object)
        object->Report(function, text);
    else
        AIReport(nullptr, function, text);
}

bool IsAIReportEnabled()
{
    return g_ReportAI.GetBool();
}

int GetFunctionLogLevel()
{
    return g_FunctionLogLevel.GetInt();
}

}  // namespace Vask
