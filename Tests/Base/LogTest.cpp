/*
 * Checks what logging calls write to a capture and, for calls that end the process, the exit
 * status and error text of a child process.
 */
#include "Base/Log.h"

#include "TestLogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(Log, LogLineKeepsPercentSignsWhileLogMessageFormats)
{
    VaskTest::LogCapture log(VaskTest::LogCapture::Boxes::Capture);
    // No argument goes with this %d; used as a format, it would read a value never passed.
    Vask::LogLine("value %d");
    Vask::LogMessage("value %d", 7);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "value %d");
    EXPECT_EQ(log.lines[1], "value 7");
}

TEST(Log, WarningWritesBannerThenTextThenSecondary)
{
    VaskTest::LogCapture log(VaskTest::LogCapture::Boxes::Capture);
    Vask::LogWarning("disk %s", "full");
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "*** WARNING **************************************************:");
    EXPECT_EQ(log.lines[1], "disk full");
    // The box gets the text alone, without the banner.
    ASSERT_EQ(log.boxes.lines.size(), 1u);
    EXPECT_EQ(log.boxes.lines[0], "disk full");
    EXPECT_STREQ(Vask::GetStaticMessageBoxLog().GetCaption(), "Error:");
    EXPECT_EQ(Vask::GetStaticMessageBoxLog().GetFlags(), 48u);
}

TEST(LogDeathTest, FatalErrorAndAssertionEndWithMinusOne)
{
    // The status keeps only the low 8 bits, so -1 arrives as 255.
    EXPECT_EXIT(Vask::FatalError("broken %d", 3), testing::ExitedWithCode(255), "broken 3");
    EXPECT_EXIT(VASK_ASSERT(1 + 1 == 3), testing::ExitedWithCode(255),
                "Assertion failed! \\(1 \\+ 1 == 3\\) -> File \\( .*LogTest.cpp \\), Line \\( [0-9]+ \\)");
}

TEST(LogDeathTest, DebugAssertionIsFatalOnlyWithoutNdebug)
{
    int evaluated = 0;
    // The increment shows whether the condition runs: with NDEBUG it stays 0, otherwise one
    // evaluation gives 1 == 1 and passes.
    VASK_DEBUG_ASSERT(++evaluated == 1);
#ifdef NDEBUG
    EXPECT_EQ(evaluated, 0);
#else
    EXPECT_EQ(evaluated, 1);
    EXPECT_EXIT(VASK_DEBUG_ASSERT(evaluated == 2), testing::ExitedWithCode(255),
                "Assertion failed! \\(evaluated == 2\\)");
#endif
}

}  // namespace
