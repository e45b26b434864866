// The level script's random samples: every value of a slot's range once
// before any again, slots apart from each other, bad requests refused.
#include "AI/framework/AIRandomSamples.h"
#include "Core/Random.h"

#include <gtest/gtest.h>

using namespace Vask;

TEST(AIRandomSamplesTest, ASlotGivesEveryValueOnceBeforeAnyAgain)
{
    // The generator's state is shared by the whole program, so it is kept here and put back at the
    // end. The fixed seed makes each run draw the same values.
    const uint32_t state = GetRandomState();
    SeedRandom(7);
    // 1 and 32 are the ends of the accepted range; 33 is refused in the test below.
    for (int32_t count : {1, 5, 32}) {
        AIRandomSamples samples;
        // Values start at 1, so a full range of 32 needs bit 32, which does not fit in 32 bits.
        uint64_t seen = 0;
        for (int32_t i = 0; i < count; ++i) {
            const std::optional<int32_t> value = samples.Draw(count, 16, false);
            ASSERT_TRUE(value.has_value()) << count;
            ASSERT_GE(*value, 1);
            ASSERT_LE(*value, count);
            EXPECT_FALSE(seen & (1ull << *value)) << "value " << *value << " of " << count << " twice";
            seen |= 1ull << *value;
        }
        EXPECT_FALSE(samples.Draw(count, 16, false).has_value()) << count << ": all drawn, no reset";
        EXPECT_TRUE(samples.Draw(count, 16, true).has_value()) << count << ": reset starts over";
        EXPECT_EQ(samples.GetMask(15), 0u) << "the other slots are untouched";
    }
    SeedRandom(state);
}

TEST(AIRandomSamplesTest, BadRequestsDrawNothing)
{
    struct Case {
        int32_t count;
        int32_t slot;
    };
    const Case cases[] = {{0, 1}, {-1, 1}, {33, 1}, {4, 0}, {4, 17}};
    AIRandomSamples samples;
    for (const Case& c : cases) {
        // The reset flag is set, and still a refused request must not clear or mark any slot.
        // Counts outside 1 to 32 and slots outside 1 to 16 are refused.
        EXPECT_FALSE(samples.Draw(c.count, c.slot, true).has_value()) << c.count << ", " << c.slot;
        for (int32_t slot = 1; slot <= AI_SAMPLE_SLOTS; ++slot)
            EXPECT_EQ(samples.GetMask(slot), 0u) << c.count << ", " << c.slot;
    }
}
