#pragma once
// Processor faults as engine errors. TranslateException turns a fault code
// into a thrown String naming it, after logging the fault and calling the
// crash callback (g_CrashCallback, Core/RootServer.h). On this platform faults
// arrive as signals: InstallCrashSignalHandlers catches SIGSEGV, SIGFPE and
// SIGILL, reports the fault in the same words, calls the crash callback and
// ends the process with exit code -1, like every fatal path. No exception
// can leave a signal handler, so nothing is thrown there.
//
// The handler runs on an alternate stack (a stack overflow is reported too)
// and uses only what is safe inside a signal handler: the report is written
// with write(2) to standard error and appended to the log file. The crash
// callback runs inside the handler as well and must keep to such calls.
#include <cstdint>

namespace Vask {

// Fault codes.
constexpr uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003;
constexpr uint32_t EXCEPTION_SINGLE_STEP = 0x80000004;
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr uint32_t EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
constexpr uint32_t EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
constexpr uint32_t EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
constexpr uint32_t EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr uint32_t EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
constexpr uint32_t EXCEPTION_STACK_OVERFLOW = 0xC00000FD;

// What is known of a fault: its code, flags and the address of the
// instruction that raised it.
struct ExceptionInfo {
    uint32_t code;
    uint32_t flags;
    uint64_t address;
};

// 0 for float overflow, float underflow and integer overflow (left to the
// next handler); otherwise 1 while the translator is enabled, else 0.
int32_t ExceptionFilter(uint32_t code);
void SetExceptionTranslatorEnabled(bool enabled);
bool IsExceptionTranslatorEnabled();

// The name of a fault code ("Access Violation. ", "Unknown: c0000123") into
// buffer; returns buffer.
const char* GetExceptionText(uint32_t code, char* buffer, int size);

// Returns at once for the three codes ExceptionFilter leaves alone or while
// the translator is disabled. Otherwise logs "SREI: ..." lines when info is
// given, calls the crash callback and throws a String with the code's text.
void TranslateException(uint32_t code, const ExceptionInfo* info);

// The fault code of a signal: its number and si_code; a SIGSEGV whose
// address lies just below the stack pointer is a stack overflow.
uint32_t ExceptionCodeFromSignal(int signalNumber, int signalCode, uint64_t faultAddress, uint64_t stackPointer);

// Installs (removes) the handlers of SIGSEGV, SIGFPE and SIGILL. A fault the
// filter leaves alone goes on to the system's default action.
bool InstallCrashSignalHandlers();
void RemoveCrashSignalHandlers();

}  // namespace Vask
