/*
 * Logs wrong script calls and stale handles, each reporter keeping its last refusal in static
 * variables to suppress an immediate repeat.
 */
#include "Script/ScriptBinding.h"

#include "Base/Log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace Vask {

void ReportScriptCallError(const char* function, int argument, const char* format, ...)
{
    static const char* s_szLastFunction = nullptr;
    static int s_iLastArgument = 0;
    // The name is compared by address and the problem text not at all, so a different problem with
    // the same function and argument is also dropped until another report comes between.
    if (function == s_szLastFunction && argument == s_iLastArgument)
        return;
    s_szLastFunction = function;
    s_iLastArgument = argument;
    char problem[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(problem, sizeof(problem), format, args);
    va_end(args);
    LogMessage("Script input error: %s: %s", function, problem);
}

void ReportScriptArgumentKind(lua_State* L, const char* function, int index, const char* expected)
{
    ReportScriptCallError(function, index, "argument %d: %s expected, got %s", index, expected,
                          lua_typename(L, lua_type(L, index)));
}

void ReportScriptStaleHandle(const char* what, const void* value)
{
    static const void* s_pLastRefused = nullptr;
    // Null is passed over silently and does not replace the remembered value.
    if (!value || value == s_pLastRefused)
        return;
    s_pLastRefused = value;
    LogMessage("Script input error: 0x%llX names no live %s",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)), what);
}

}  // namespace Vask
