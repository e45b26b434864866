#include "Base/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecordingSink : public Vask::LogSink {
public:
    void Write(const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

struct SinkScope {
    RecordingSink main, secondary;
    SinkScope()
    {
        Vask::SetMainLogSink(&main);
        Vask::SetSecondaryLogSink(&secondary);
    }
    ~SinkScope()
    {
        Vask::ResetMainLogSink();
        Vask::ResetSecondaryLogSink();
    }
};

TEST(Log, LogLineKeepsPercentSignsWhileLogMessageFormats)
{
    SinkScope scope;
    Vask::LogLine("value %d");
    Vask::LogMessage("value %d", 7);
    ASSERT_EQ(scope.main.lines.size(), 2u);
    EXPECT_EQ(scope.main.lines[0], "value %d");
    EXPECT_EQ(scope.main.lines[1], "value 7");
}

TEST(Log, WarningWritesBannerThenTextThenSecondary)
{
    SinkScope scope;
    Vask::LogWarning("disk %s", "full");
    ASSERT_EQ(scope.main.lines.size(), 2u);
    EXPECT_EQ(scope.main.lines[0], "*** WARNING **************************************************:");
    EXPECT_EQ(scope.main.lines[1], "disk full");
    ASSERT_EQ(scope.secondary.lines.size(), 1u);
    EXPECT_EQ(scope.secondary.lines[0], "disk full");
    EXPECT_STREQ(Vask::GetStaticMessageBoxLog().GetCaption(), "Error:");
    EXPECT_EQ(Vask::GetStaticMessageBoxLog().GetFlags(), 48u);
}

TEST(LogDeathTest, FatalErrorAndAssertionEndWithMinusOne)
{
    EXPECT_EXIT(Vask::FatalError("broken %d", 3), testing::ExitedWithCode(255), "broken 3");
    EXPECT_EXIT(VASK_ASSERT(1 + 1 == 3), testing::ExitedWithCode(255),
                "Assertion failed! \\(1 \\+ 1 == 3\\) -> File \\( .*LogTest.cpp \\), Line \\( [0-9]+ \\)");
}

}  // namespace
