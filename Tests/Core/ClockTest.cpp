/*
 * Checks the global clock functions and FrameTimer against a test clock that stands still until a
 * test moves it, so expected spans are plain numbers and nothing has to sleep. The fixture
 * installs that clock before a test body and takes it away afterwards. A second fixture builds on
 * it and runs the same timer tests on the high resolution counter and on the millisecond fallback,
 * choosing the counter before SetRate. One test at the end leaves the fixtures out and reads the
 * real counter.
 */
#include "Core/Clock.h"
#include "Core/FrameTimer.h"
#include "Platform/Os/Timer.h"
#include "TestLogCapture.h"
#include "ClockTestSupport.h"

#include <gtest/gtest.h>

namespace {

using ClockTest::MS;


// Every reading comes from a clock the test moves by hand.
class TestClock : public testing::Test {
protected:
    // Starting at five seconds instead of zero makes a clock that returns its raw reading, not the
    // span since InitTime, fail.
    void SetUp() override { Vask::Os::SetTestClock(5000 * MS); }
    void TearDown() override
    {
        Vask::Os::ClearTestClock();
        // This switch outlives a test; left off, it would put later timers on the fallback.
        Vask::Os::SetHighResolutionCounterAvailable(true);
    }
    static void Advance(int64_t ms) { Vask::Os::AdvanceTestClock(ms * MS); }
};

TEST_F(TestClock, GlobalClockStartsAtZeroAndStandsStillWhilePaused)
{
    Vask::InitTime();
    EXPECT_EQ(Vask::GetTime(), 0.0f);
    Advance(1500);
    EXPECT_EQ(Vask::GetTimeTicks(), 15000);
    EXPECT_FLOAT_EQ(Vask::GetTime(), 1.5f);

    Vask::PauseTime();
    EXPECT_TRUE(Vask::IsTimePaused());
    Advance(700);
    EXPECT_FLOAT_EQ(Vask::GetTime(), 1.5f);
    // A second pause must not lose the span between the two.
    Vask::PauseTime();
    // The pause lasts 700 + 300 ms. If the second PauseTime restarted it, the first 700 ms would
    // count and GetTime would read 2.2 after the resume.
    Advance(300);
    Vask::ResumeTime();
    EXPECT_FALSE(Vask::IsTimePaused());
    EXPECT_FLOAT_EQ(Vask::GetTime(), 1.5f);
    Advance(250);
    EXPECT_FLOAT_EQ(Vask::GetTime(), 1.75f);
    // A resume without a pause changes nothing.
    Vask::ResumeTime();
    EXPECT_FLOAT_EQ(Vask::GetTime(), 1.75f);
}

TEST_F(TestClock, GlobalClockCountsTenThousandthsOfASecond)
{
    Vask::InitTime();
    // A tick is 100,000 ns, so this is 1234.56789 ticks, cut down to 1234 and not rounded up.
    Vask::Os::AdvanceTestClock(123456789);  // 0.123456789 s
    EXPECT_EQ(Vask::GetTimeTicks(), 1234);
}

struct TimerBranch {
    const char* name;
    bool highResolution;
};

class FrameTimerBranches : public TestClock, public testing::WithParamInterface<TimerBranch> {
protected:
    void SetUp() override
    {
        TestClock::SetUp();
        Vask::Os::SetHighResolutionCounterAvailable(GetParam().highResolution);
        timer.SetRate(85.0f);
    }
    // Members are built before SetUp runs, so the capture is in place when SetRate is called.
    VaskTest::LogCapture sink;
    Vask::FrameTimer timer;
};

TEST_P(FrameTimerBranches, SelectsItsCounterAndSaysSo)
{
    EXPECT_EQ(timer.IsHighResolution(), GetParam().highResolution);
    EXPECT_FLOAT_EQ(timer.GetPeriod(), 1.0f / 85.0f);
    if (GetParam().highResolution) {
        EXPECT_TRUE(sink.lines.empty());
    } else {
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], "WARNING: High resoulution timer not supported!");
    }
}

TEST_P(FrameTimerBranches, TickMeasuresTheSpanSinceThePreviousTick)
{
    Advance(20);
    EXPECT_NEAR(timer.Tick(), 0.020f, 1e-6f);
    EXPECT_EQ(timer.Tick(), 0.0f);
    Advance(5);
    EXPECT_NEAR(timer.Tick(), 0.005f, 1e-6f);
}

TEST_P(FrameTimerBranches, PausedSpanNeverReachesATick)
{
    Advance(10);
    timer.Pause();
    EXPECT_TRUE(timer.IsPaused());
    Advance(400);
    // The 10 ms before the pause appear in no tick: this one gives 0 and the next only 30 ms.
    // Elapsed still counts them, 10 + 30 = 40 ms.
    EXPECT_EQ(timer.Tick(), 0.0f);
    timer.Resume();
    Advance(30);
    EXPECT_NEAR(timer.Tick(), 0.030f, 1e-6f);
    // Elapsed time since SetRate leaves out the pause as well.
    EXPECT_NEAR(timer.Elapsed(), 0.040f, 1e-6f);
}

TEST_P(FrameTimerBranches, TickRatioIsAMultipleOfThePeriod)
{
    Advance(40);  // 3.4 periods of 1/85 s
    float seconds = 0.0f;
    EXPECT_NEAR(timer.TickRatio(&seconds), 3.4f, 1e-3f);
    EXPECT_NEAR(seconds, 0.040f, 1e-6f);
    // 85 / 3.4 = 25, the rate at which one period would last the measured 40 ms.
    EXPECT_NEAR(timer.GetScaledRate(), 25.0f, 1e-2f);
    // No time since the previous tick: a ratio of 0 counts as 1.
    EXPECT_EQ(timer.TickRatio(nullptr), 1.0f);
    timer.Pause();
    EXPECT_EQ(timer.TickRatio(&seconds), 1.0f);
    EXPECT_EQ(seconds, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Counter, FrameTimerBranches,
                         testing::Values(TimerBranch{"HighResolution", true}, TimerBranch{"Milliseconds", false}),
                         [](const testing::TestParamInfo<TimerBranch>& info) { return info.param.name; });

TEST_F(TestClock, MillisecondFallbackSurvivesTheCounterWrap)
{
    Vask::Os::SetHighResolutionCounterAvailable(false);
    VaskTest::LogCapture quiet;
    // 6 ms before the 32-bit millisecond counter wraps.
    Vask::Os::SetTestClock((int64_t{1} << 32) * MS - 6 * MS);
    Vask::FrameTimer timer;
    timer.SetRate(85.0f);
    ASSERT_GT(Vask::Os::GetMilliseconds(), 0xFFFFFFF0u);
    // The counter runs from 0xFFFFFFFA over the wrap to 4. Only a difference taken modulo 2^32
    // gives 10.
    Advance(10);
    ASSERT_LT(Vask::Os::GetMilliseconds(), 10u);
    EXPECT_NEAR(timer.Tick(), 0.010f, 1e-6f);

    timer.Pause();
    Advance(10);
    Vask::Os::SetTestClock((int64_t{1} << 33) * MS + 3 * MS);  // another wrap while paused
    timer.Resume();
    Advance(2);
    EXPECT_NEAR(timer.Tick(), 0.002f, 1e-6f);
}

TEST(FrameTimer, RealCounterTicksForward)
{
    Vask::FrameTimer timer;
    timer.SetRate(85.0f);
    float first = timer.Tick();
    float second = timer.Tick();
    EXPECT_GE(first, 0.0f);
    EXPECT_GE(second, 0.0f);
    // Real time cannot be predicted, so the bound is wide enough for a slow machine.
    EXPECT_LT(second, 0.5f);
}

}  // namespace
