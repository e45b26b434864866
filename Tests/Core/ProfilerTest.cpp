/*
 * Exercises the frame profiler on a hand-moved clock, and a small test runner through the report
 * file it writes. Each Frame call times two nested scopes and makes a report, whose rows land in
 * the fixture's recording output, where the tests look them up by name. The clock and the
 * profiler's table are global, so SetUp puts both into a known state and TearDown undoes it. The
 * runner test compares the whole text of its report file after each run.
 */
#include "Core/Clock.h"
#include "Core/Profiler.h"
#include "Core/TestRunner.h"
#include "Platform/Os/Timer.h"
#include "ClockTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ClockTest::MS;


struct Row {
    float minimum, average, maximum, self;
    int32_t calls;
    std::string name;
    int32_t depth;
};

// Holds the rows of the latest report only, since BeginReport drops the earlier ones. A pointer
// from Find goes into rows and is void once the next report begins.
class RecordingOutput : public Vask::ProfilerOutput {
public:
    void BeginReport(float frameSeconds) override
    {
        frame = frameSeconds;
        rows.clear();
    }
    void ReportRow(float minimum, float average, float maximum, float self, int32_t calls, const char* name,
                   int32_t depth) override
    {
        rows.push_back({minimum, average, maximum, self, calls, name, depth});
    }
    void EndReport() override { ++reports; }

    const Row* Find(const std::string& name) const
    {
        for (const Row& row : rows)
            if (row.name == name)
                return &row;
        return nullptr;
    }

    float frame = 0.0f;
    int reports = 0;
    std::vector<Row> rows;
};

// Scopes timed on a clock the test moves by hand.
class Profiler : public testing::Test {
protected:
    void SetUp() override
    {
        Vask::Os::SetTestClock(1000 * MS);
        Vask::InitTime();
        Vask::ProfilerClear();
        Vask::ProfilerSetOutput(&output);
    }
    void TearDown() override
    {
        // The output is a member of this fixture and dies with it, so the profiler must let go of
        // the pointer here.
        Vask::ProfilerSetOutput(nullptr);
        Vask::ProfilerClear();
        Vask::Os::ClearTestClock();
    }
    static void Advance(int64_t ms) { Vask::Os::AdvanceTestClock(ms * MS); }

    // One frame: a top scope of frameMs holding a nested scope of childMs.
    void Frame(int64_t frameMs, int64_t childMs)
    {
        // Frame(100, 30) moves the clock by 30 ms inside the child and by 70 after it, so the
        // parent lasts 100 ms. childMs must not exceed frameMs, or the clock would be moved
        // backwards.
        Vask::ProfileScope top;
        top.Begin("Frame");
        Vask::ProfileScope child;
        child.Begin("Child");
        Advance(childMs);
        child.End();
        Advance(frameMs - childMs);
        top.End();
        Vask::ProfilerReport();
    }

    RecordingOutput output;
};

TEST_F(Profiler, NestedTimeCountsForTheChildAndNotForTheParentsSelfTime)
{
    Frame(100, 30);
    ASSERT_EQ(output.reports, 1);
    // The frame and the self times are in seconds, while average is a percentage of the frame: 70
    // ms of 100 give 0.07 and 70.
    EXPECT_NEAR(output.frame, 0.1f, 1e-4f);
    const Row* top = output.Find("Frame");
    const Row* child = output.Find("Child");
    ASSERT_TRUE(top && child);
    EXPECT_NEAR(top->self, 0.07f, 1e-4f);
    EXPECT_NEAR(top->average, 70.0f, 0.01f);
    EXPECT_EQ(top->depth, 0);
    EXPECT_NEAR(child->self, 0.03f, 1e-4f);
    EXPECT_NEAR(child->average, 30.0f, 0.01f);
    EXPECT_EQ(child->depth, 1);
    EXPECT_EQ(child->calls, 1);
}

TEST_F(Profiler, NamesDifferingInCaseUseTwoRows)
{
    Vask::ProfileScope a;
    a.Begin("Draw");
    Advance(10);
    a.End();
    Vask::ProfileScope b;
    b.Begin("draw");
    Advance(10);
    b.End();
    int used = 0;
    for (int i = 0; i < Vask::PROFILER_ROWS; ++i)
        used += Vask::ProfilerGetRows()[i].used ? 1 : 0;
    EXPECT_EQ(used, 2);
}

TEST_F(Profiler, AverageRestartsOnlyAfterSeventeenReportsOffTheAverage)
{
    // Steady frames keep the average; the child's share then jumps from 30 %
    // to 60 % and stays there.
    for (int i = 0; i < 20; ++i)
        Frame(100, 30);
    EXPECT_NEAR(output.Find("Child")->average, 30.0f, 0.01f);
    EXPECT_NEAR(output.Find("Child")->minimum, output.Find("Child")->maximum, 0.01f);

    for (int i = 0; i < 16; ++i)
        Frame(100, 60);
    // Sixteen reports at 60 leave the average between the old share and the new one, so it is
    // still blended and not yet restarted.
    const float blended = output.Find("Child")->average;
    EXPECT_GT(blended, 30.5f);
    EXPECT_LT(blended, 59.0f);
    Frame(100, 60);  // the seventeenth report in a row off the average
    EXPECT_NEAR(output.Find("Child")->average, 60.0f, 0.01f);
    EXPECT_NEAR(output.Find("Child")->minimum, 30.0f, 0.01f);
    EXPECT_NEAR(output.Find("Child")->maximum, 60.0f, 0.01f);

    Vask::ProfilerResetByName("Child");
    // Row 1 is the child because Frame begins its scope second on a cleared table. A minimum of -1
    // means no sample yet.
    EXPECT_EQ(Vask::ProfilerGetRows()[1].samples, 0u);
    EXPECT_EQ(Vask::ProfilerGetRows()[1].minimum, -1.0f);
    EXPECT_NE(Vask::ProfilerGetRows()[0].minimum, -1.0f);
}

TEST_F(Profiler, AFullTableLeavesNewNamesUntimed)
{
    char name[16];
    // The loop makes one name more than the table has rows. All names share one buffer, so rows
    // must be told apart by text, not by pointer.
    for (int i = 0; i <= Vask::PROFILER_ROWS; ++i) {
        std::snprintf(name, sizeof(name), "scope%d", i);
        Vask::ProfileScope scope;
        scope.Begin(name);
        scope.End();
    }
    Vask::ProfileScope top;
    top.Begin("frame");
    Advance(5);
    top.End();
    Vask::ProfilerReport();
    EXPECT_EQ(output.rows.size(), static_cast<size_t>(Vask::PROFILER_ROWS));
    EXPECT_EQ(output.Find("scope50"), nullptr);
}

// ---------------------------------------------------------------------------
// Test runner

class NamedTest : public Vask::TestCase {
public:
    // Constructing the object is enough to register it with the runner. The name is kept as a
    // pointer and must outlive the object.
    NamedTest(const char* name, bool passes) : m_szName(name), m_bPasses(passes) {}
    bool Run() override
    {
        ++runs;
        return m_bPasses;
    }
    const char* GetName() override { return m_szName; }
    int runs = 0;

private:
    const char* m_szName;
    bool m_bPasses;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TestRunner, WritesTheHeaderAndEveryFailureInRegistrationOrder)
{
    const std::string path = testing::TempDir() + "vask_tests.txt";
    const std::string header = "Tiny test system...\nVersion 0.1...\n\n";

    EXPECT_TRUE(Vask::RunAllTests(path.c_str()));
    EXPECT_EQ(ReadFile(path), header + "Testing clear\n");

    {
        NamedTest first("first", false);
        NamedTest second("second", true);
        NamedTest third("third", false);
        EXPECT_FALSE(Vask::RunAllTests(path.c_str()));
        EXPECT_EQ(ReadFile(path), header + "Error in test: [first]\nError in test: [third]\n");
        EXPECT_EQ(second.runs, 1);
    }
    // The tests above are gone with their scope.
    EXPECT_TRUE(Vask::RunAllTests(path.c_str()));
    // A report file that cannot be created fails the run, even with no test registered.
    EXPECT_FALSE(Vask::RunAllTests((testing::TempDir() + "no/such/folder/x.txt").c_str()));
    std::remove(path.c_str());
}

}  // namespace
