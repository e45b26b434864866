/*
 * Tests how fault codes become exceptions and how signals become fault codes. The first tests call
 * the translator directly and catch the Vask::String it throws. The death tests install the real
 * signal handlers in a child process, cause a fault there, and match the child's standard error
 * and exit status. The crash callback, the main log sink and the enabled switch are global, so a
 * test that changes one in the parent process puts it back before it ends.
 */
#include "Core/ExceptionTranslator.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/String.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Counts its calls, so the test can tell that the callback ran once for each translated code.
class CountingCrashCallback : public Vask::CrashCallback {
public:
    void OnCrash() override { ++calls; }
    int calls = 0;
};

// A crash callback that keeps to what a signal handler may do.
class WritingCrashCallback : public Vask::CrashCallback {
public:
    void OnCrash() override
    {
        // The size less one leaves out the closing zero byte. write is used because it may be
        // called from a signal handler, which buffered output may not.
        const char text[] = "crash callback ran\n";
        [[maybe_unused]] ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
    }
};

struct Translation {
    uint32_t code;
    const char* text;
};

TEST(ExceptionTranslator, ThrowsTheCodesTextAfterTheCrashCallback)
{
    const Translation cases[] = {
        {Vask::EXCEPTION_ACCESS_VIOLATION, "Access Violation. "},
        {Vask::EXCEPTION_INT_DIVIDE_BY_ZERO, "Integer Divide By Zero"},
        {Vask::EXCEPTION_STACK_OVERFLOW, "Stack Overflow"},
        {Vask::EXCEPTION_SINGLE_STEP, "Single-step"},
        {0xC0000123u, "Unknown: c0000123"},
    };
    Vask::RootServer server;
    CountingCrashCallback counting;
    Vask::g_CrashCallback.Install(&counting);
    for (const Translation& c : cases) {
        try {
            Vask::TranslateException(c.code, nullptr);
            // Reached only if the call above returned instead of throwing.
            ADD_FAILURE() << "no exception for " << std::hex << c.code;
        } catch (const Vask::String& text) {
            EXPECT_STREQ(text.c_str(), c.text);
        }
    }
    EXPECT_EQ(counting.calls, 5);
    // The callback is a local object, so the global pointer has to be cleared before the function
    // returns.
    Vask::g_CrashCallback.Install(nullptr);
}

TEST(ExceptionTranslator, LeavesOverflowsAloneAndDoesNothingWhileDisabled)
{
    for (uint32_t code : {Vask::EXCEPTION_FLT_OVERFLOW, Vask::EXCEPTION_FLT_UNDERFLOW, Vask::EXCEPTION_INT_OVERFLOW}) {
        EXPECT_EQ(Vask::ExceptionFilter(code), 0);
        EXPECT_NO_THROW(Vask::TranslateException(code, nullptr));
    }
    EXPECT_EQ(Vask::ExceptionFilter(Vask::EXCEPTION_ACCESS_VIOLATION), 1);
    Vask::SetExceptionTranslatorEnabled(false);
    EXPECT_EQ(Vask::ExceptionFilter(Vask::EXCEPTION_ACCESS_VIOLATION), 0);
    EXPECT_NO_THROW(Vask::TranslateException(Vask::EXCEPTION_ACCESS_VIOLATION, nullptr));
    // The switch is global; left off, it would silence the translator for later tests in the same
    // process.
    Vask::SetExceptionTranslatorEnabled(true);
}

TEST(ExceptionTranslator, LogsTheFaultWhenItsDetailsAreGiven)
{
    struct Capture : Vask::LogSink {
        void Write(const char* text) override { lines.emplace_back(text); }
        std::vector<std::string> lines;
    } capture;
    Vask::SetMainLogSink(&capture);
    const Vask::ExceptionInfo info{Vask::EXCEPTION_ACCESS_VIOLATION, 0, 0x401000};
    EXPECT_THROW(Vask::TranslateException(info.code, &info), Vask::String);
    // Put back before the ASSERT below, which returns on failure and would otherwise leave the
    // global sink pointing at a dead local.
    Vask::ResetMainLogSink();
    ASSERT_EQ(capture.lines.size(), 3u);
    EXPECT_EQ(capture.lines[0], "SREI: Code   0xC0000005");
    EXPECT_EQ(capture.lines[1], "SREI: Flags  0x0");
    EXPECT_EQ(capture.lines[2], "SREI: Adress 0x401000");
}

TEST(ExceptionTranslator, SignalsMapToFaultCodes)
{
    // The address 0x10 is far from the last argument, while 0x7ffefff8 in the next check is 8
    // bytes below it and counts as a stack overflow.
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGSEGV, SEGV_MAPERR, 0x10, 0x7fff0000), Vask::EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGSEGV, SEGV_ACCERR, 0x7ffefff8, 0x7fff0000),
              Vask::EXCEPTION_STACK_OVERFLOW);
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGFPE, FPE_INTDIV, 0, 0), Vask::EXCEPTION_INT_DIVIDE_BY_ZERO);
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGFPE, FPE_FLTINV, 0, 0), Vask::EXCEPTION_FLT_INVALID_OPERATION);
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGFPE, FPE_FLTOVF, 0, 0), Vask::EXCEPTION_FLT_OVERFLOW);
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGILL, ILL_ILLOPC, 0, 0), Vask::EXCEPTION_ILLEGAL_INSTRUCTION);
    EXPECT_EQ(Vask::ExceptionCodeFromSignal(SIGILL, ILL_PRVOPC, 0, 0), Vask::EXCEPTION_PRIV_INSTRUCTION);
}

// ---------------------------------------------------------------------------
// The handlers in a child process: each fault is reported, the crash
// callback runs, and the process ends with exit code -1.

int g_iZero = 0;

// Meant to run only in a death test's child, as each kind ends in a fault: 0 writes through null,
// 1 divides by zero, anything else traps. The server and the callback are locals that are still
// alive when the fault strikes.
void FaultWithHandlers(int kind)
{
    Vask::RootServer server;
    WritingCrashCallback writing;
    Vask::g_CrashCallback.Install(&writing);
    ASSERT_TRUE(Vask::InstallCrashSignalHandlers());
    switch (kind) {
    case 0: {
        // volatile keeps the compiler from dropping the store, without which there would be no
        // fault.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case 1: {
        // Read from a global through a volatile, so the division cannot be worked out or removed
        // at compile time.
        volatile int zero = g_iZero;
        volatile int result = 7 / zero;
        (void)result;
        break;
    }
    default:
        __builtin_trap();
    }
}

using ExceptionTranslatorDeathTest = testing::Test;

TEST_F(ExceptionTranslatorDeathTest, FaultsAreReportedAndEndTheProgram)
{
    // This style starts the test program afresh for the child instead of only forking.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // An exit code of -1 is seen as 255, since only its low eight bits reach the parent.
    EXPECT_EXIT(FaultWithHandlers(0), testing::ExitedWithCode(255),
                "SREI: Code   0xC0000005\nSREI: Flags  0x0\nSREI: Adress 0x[0-9A-F]+\nAccess Violation. "
                "\ncrash callback ran");
    EXPECT_EXIT(FaultWithHandlers(1), testing::ExitedWithCode(255), "0xC0000094(.|\n)*Integer Divide By Zero");
    EXPECT_EXIT(FaultWithHandlers(2), testing::ExitedWithCode(255), "0xC000001D(.|\n)*Illegal Instruction");
}

TEST_F(ExceptionTranslatorDeathTest, ADisabledTranslatorLeavesTheFaultToTheSystem)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The switch is turned off inside the statement, so only the child is affected. The handlers
    // are installed all the same, yet the process must die of SIGSEGV itself.
    EXPECT_EXIT(
        {
            Vask::SetExceptionTranslatorEnabled(false);
            FaultWithHandlers(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
