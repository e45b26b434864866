#include "Core/ServiceSlot.h"

#include <gtest/gtest.h>

namespace {

class Counter {
public:
    virtual ~Counter() = default;
    virtual int Next() { return 0; }
};

class Counting : public Counter {
public:
    int Next() override { return ++count; }
    int count = 0;
};

constinit Vask::ServiceSlot<Counter> g_Counter;

// A call while the program's statics are made: the do-nothing default is
// there before any of them.
const int g_iAtStart = g_Counter->Next();

TEST(ServiceSlot, AnswersThroughTheDefaultUntilInstalledAndAfterwards)
{
    EXPECT_EQ(g_iAtStart, 0);
    EXPECT_FALSE(g_Counter.IsInstalled());

    Counting counting;
    g_Counter.Install(&counting);
    EXPECT_TRUE(g_Counter.IsInstalled());
    EXPECT_EQ(g_Counter->Next(), 1);
    EXPECT_EQ(&g_Counter.Get(), &counting);

    g_Counter.Install(nullptr);
    EXPECT_FALSE(g_Counter.IsInstalled());
    EXPECT_EQ(g_Counter->Next(), 0);
    EXPECT_EQ(counting.count, 1);
}

}  // namespace
