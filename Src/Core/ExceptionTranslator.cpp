/*
 * Turns processor faults into fault codes and reports them in two ways: TranslateException logs
 * and throws a String, while the signal handler writes its report with plain system calls and ends
 * the process. Both obey the same enabled flag, leave the same codes alone and take their wording
 * from one table. Once InstallCrashSignalHandlers has run, a signal is mapped to a code and
 * filtered, then either reported and followed by the crash callback or handed to the default
 * action. g_CrashCallback must be set before either path reports a fault.
 */
#include "Core/ExceptionTranslator.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/String.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

bool g_bTranslatorEnabled = true;

struct CodeText {
    uint32_t code;
    const char* text;
};

// A code without a row is reported as "Unknown: " and its hex value. The codes of IsLeftAlone need
// no row for the two reporting paths, which drop them before looking up a text.
const CodeText CODE_TEXTS[] = {
    {EXCEPTION_DATATYPE_MISALIGNMENT, "Datatype Misalignment"},
    {EXCEPTION_BREAKPOINT, "Breakpoint"},
    {EXCEPTION_SINGLE_STEP, "Single-step"},
    {EXCEPTION_ACCESS_VIOLATION, "Access Violation. "},
    {EXCEPTION_IN_PAGE_ERROR, "In-page Error"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "Illegal Instruction"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "Noncontinuable Exception"},
    {EXCEPTION_INVALID_DISPOSITION, "Invalid Disposition"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "Array Bounds Exceeded"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "Float Denormal Operand"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "Float Divide By Zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "Float Inexact Result"},
    {EXCEPTION_FLT_INVALID_OPERATION, "Float Invalid Operation"},
    {EXCEPTION_FLT_STACK_CHECK, "Float Stack Check"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "Integer Divide By Zero"},
    {EXCEPTION_PRIV_INSTRUCTION, "Private Instruction"},
    {EXCEPTION_STACK_OVERFLOW, "Stack Overflow"},
};

// A fault this far below the stack pointer is taken for a stack overflow.
constexpr uint64_t STACK_OVERFLOW_REACH = 64 * 1024;

const char* FindCodeText(uint32_t code)
{
    for (const CodeText& entry : CODE_TEXTS)
        if (entry.code == code)
            return entry.text;
    return nullptr;
}

bool IsLeftAlone(uint32_t code)
{
    return code == EXCEPTION_FLT_OVERFLOW || code == EXCEPTION_FLT_UNDERFLOW || code == EXCEPTION_INT_OVERFLOW;
}

// ---------------------------------------------------------------------------
// The signal handler's report. Everything below runs inside the handler and
// keeps to async-signal-safe calls: no allocation, no stdio, no locks.

constexpr int HANDLED_SIGNALS[] = {SIGSEGV, SIGFPE, SIGILL};
constexpr size_t ALTERNATE_STACK_SIZE = 64 * 1024;

// Static storage, so that the handler has room even when the normal stack is used up.
alignas(16) char g_AlternateStack[ALTERNATE_STACK_SIZE];
// Filled in the order of HANDLED_SIGNALS, one slot per signal, so its size must follow that list.
struct sigaction g_PreviousActions[3];
bool g_bHandlersInstalled = false;
volatile sig_atomic_t g_iHandling = 0;

// A text built in a fixed buffer.
struct SafeLine {
    char text[160];
    size_t length = 0;

    void Add(const char* s)
    {
        // One byte stays free, so at most 159 characters fit and the rest is cut. No terminator is
        // written; length alone marks the end.
        while (*s && length + 1 < sizeof(text))
            text[length++] = *s++;
    }
    void AddHex(uint64_t value)
    {
        char digits[16];
        int count = 0;
        // Digits are collected lowest first and copied out in reverse: 0x1F yields 'F', '1' and
        // reads "1F". The test at the end lets zero print as "0".
        do {
            const unsigned digit = static_cast<unsigned>(value & 0xF);
            digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
            value >>= 4;
        } while (value != 0 && count < 16);
        while (count > 0 && length + 1 < sizeof(text))
            text[length++] = digits[--count];
    }
};

void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        // write may accept only part of the text, so the loop sends the remainder; an error ends
        // the attempt, as the handler has no other way to report it.
        const ssize_t written = write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// One line to standard error and to the log file (when one is open).
void ReportLine(int logFd, SafeLine& line)
{
    line.Add("\n");
    WriteAll(STDERR_FILENO, line.text, line.length);
    if (logFd >= 0)
        WriteAll(logFd, line.text, line.length);
}

void ReportHexLine(int logFd, const char* label, uint64_t value)
{
    SafeLine line;
    line.Add(label);
    line.Add("0x");
    line.AddHex(value);
    ReportLine(logFd, line);
}

uint64_t InstructionAddress(const void* context)
{
#if defined(__x86_64__)
    if (context)
        return static_cast<uint64_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
#endif
    return 0;
}

// The 0 given without a context or on other processors switches off the stack overflow test in
// ExceptionCodeFromSignal.
uint64_t StackPointer(const void* context)
{
#if defined(__x86_64__)
    if (context)
        return static_cast<uint64_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#else
    (void)context;
#endif
    return 0;
}

// Back to the system's own action for this signal; a signal that was sent
// (rather than raised by the faulting instruction, which runs again) is
// raised once more.
void PassOn(int signalNumber, const siginfo_t* info)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    // Codes of zero or less mark a signal sent by a process. The signal is blocked while its
    // handler runs, so the raised one waits and meets the default action on return.
    if (info->si_code <= 0)
        raise(signalNumber);
}

void CrashSignalHandler(int signalNumber, siginfo_t* info, void* context)
{
    // A fault inside the report ends the process at once.
    if (g_iHandling) {
        _exit(-1);
    }
    g_iHandling = 1;

    const uint64_t faultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
    const uint32_t code = ExceptionCodeFromSignal(signalNumber, info->si_code, faultAddress, StackPointer(context));
    if (ExceptionFilter(code) == 0) {
        // PassOn returns to the interrupted code, so the mark must go, or a later fault of another
        // signal would count as one inside the report.
        g_iHandling = 0;
        PassOn(signalNumber, info);
        return;
    }

    const char* logPath = GetStaticFileLog().GetPath();
    // Opened by path for this report alone: O_APPEND puts the lines after the existing text, and
    // without O_CREAT a missing file is not created.
    const int logFd = logPath ? open(logPath, O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
    const uint64_t address = InstructionAddress(context);
    ReportHexLine(logFd, "SREI: Code   ", code);
    // A signal brings no flags; the zero keeps the same three lines that TranslateException logs.
    ReportHexLine(logFd, "SREI: Flags  ", 0);
    ReportHexLine(logFd, "SREI: Adress ", address ? address : faultAddress);
    SafeLine text;
    if (const char* known = FindCodeText(code)) {
        text.Add(known);
    } else {
        text.Add("Unknown: ");
        text.AddHex(code);
    }
    ReportLine(logFd, text);
    if (logFd >= 0)
        close(logFd);

    // Called last, when the report is already written, so a fault in the callback cannot lose it.
    g_CrashCallback->OnCrash();
    // _exit skips exit handlers and static destructors, which should not run in a process that has
    // just faulted.
    _exit(-1);
}

}  // namespace

int32_t ExceptionFilter(uint32_t code)
{
    if (IsLeftAlone(code))
        return 0;
    return g_bTranslatorEnabled ? 1 : 0;
}

void SetExceptionTranslatorEnabled(bool enabled)
{
    g_bTranslatorEnabled = enabled;
}

bool IsExceptionTranslatorEnabled()
{
    return g_bTranslatorEnabled;
}

const char* GetExceptionText(uint32_t code, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return buffer;
    if (const char* known = FindCodeText(code))
        std::snprintf(buffer, static_cast<size_t>(size), "%s", known);
    else
        std::snprintf(buffer, static_cast<size_t>(size), "Unknown: %x", code);
    return buffer;
}

void TranslateException(uint32_t code, const ExceptionInfo* info)
{
    if (IsLeftAlone(code) || !g_bTranslatorEnabled)
        return;
    if (info) {
        LogMessage("SREI: Code   0x%X", info->code);
        LogMessage("SREI: Flags  0x%X", info->flags);
        LogMessage("SREI: Adress 0x%llX", static_cast<unsigned long long>(info->address));
    }
    g_CrashCallback->OnCrash();
    // The longest table text has 24 characters, so 32 bytes hold any result with its terminator.
    char text[32];
    throw String(GetExceptionText(code, text, sizeof(text)));
}

uint32_t ExceptionCodeFromSignal(int signalNumber, int signalCode, uint64_t faultAddress, uint64_t stackPointer)
{
    switch (signalNumber) {
    case SIGSEGV:
        // With the stack pointer at 0x20000, a fault at 0x1FFF8 is 8 bytes below and counts as
        // overflow; one at 0x8 is 0x1FFF8 below, beyond the reach of 0x10000, and is an access
        // violation.
        if (stackPointer != 0 && faultAddress < stackPointer && stackPointer - faultAddress <= STACK_OVERFLOW_REACH)
            return EXCEPTION_STACK_OVERFLOW;
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGILL:
        if (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG)
            return EXCEPTION_PRIV_INSTRUCTION;
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV:
            return EXCEPTION_FLT_INVALID_OPERATION;
        case FPE_FLTSUB:
            return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        // Takes FPE_INTDIV as well as a SIGFPE that was merely sent.
        default:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        }
    default:
        return 0;
    }
}

bool InstallCrashSignalHandlers()
{
    // A second installation would save our own handler as the previous action, and removal could
    // then never restore the real one.
    if (g_bHandlersInstalled)
        return true;
    stack_t stack;
    std::memset(&stack, 0, sizeof(stack));
    stack.ss_sp = g_AlternateStack;
    stack.ss_size = sizeof(g_AlternateStack);
    // The alternate stack applies to the calling thread alone. It must be in place before the
    // handlers, whose SA_ONSTACK relies on it.
    if (sigaltstack(&stack, nullptr) != 0) {
        LogMessage("WARNING: Can't set the crash handlers' stack");
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof(HANDLED_SIGNALS) / sizeof(HANDLED_SIGNALS[0]); ++i) {
        if (sigaction(HANDLED_SIGNALS[i], &action, &g_PreviousActions[i]) != 0) {
            LogMessage("WARNING: Can't install the handler of signal %d", HANDLED_SIGNALS[i]);
            // Undoes only what was installed: if the third signal fails, i is 2 and slots 1 and 0
            // are restored.
            while (i-- > 0)
                sigaction(HANDLED_SIGNALS[i], &g_PreviousActions[i], nullptr);
            return false;
        }
    }
    g_bHandlersInstalled = true;
    return true;
}

void RemoveCrashSignalHandlers()
{
    if (!g_bHandlersInstalled)
        return;
    for (size_t i = 0; i < sizeof(HANDLED_SIGNALS) / sizeof(HANDLED_SIGNALS[0]); ++i)
        sigaction(HANDLED_SIGNALS[i], &g_PreviousActions[i], nullptr);
    // Allows a new installation, which saves the then current actions afresh.
    g_bHandlersInstalled = false;
}

}  // namespace Vask
