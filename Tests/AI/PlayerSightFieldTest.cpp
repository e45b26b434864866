// The danger of being in the player's view: the field ahead of the player,
// its edges, and the sums along segments.
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "AI/perception/PlayerSightField.h"
#include "AITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vask;

namespace {

// A player at a fixed place looking along -z.
class StandingPlayer final : public AIPlayerModel {
public:
    bool IsReady() const override { return true; }
    bool IsDisabled() const override { return false; }
    Vec3 GetPosition() const override { return position; }
    Vec3 GetLookDirection() const override { return look; }
    void Update() override {}

    Vec3 position{100.0f, 0.0f, 100.0f};
    Vec3 look{0.0f, 0.0f, -1.0f};
};

class SightFieldTest : public ::testing::Test {
protected:
    void SetUp() override { manager.SetPlayerModel(&player); }
    void TearDown() override { manager.SetPlayerModel(nullptr); }

    AITest::RecordingLevel level;
    AIManager manager{&level};
    StandingPlayer player;
    PlayerSightField field{PlayerSightField::DEFAULT_SCALE, &manager};
};

TEST_F(SightFieldTest, DangerOfPointsAroundThePlayer)
{
    const Vec3 p = player.position;
    struct Case {
        const char* what;
        Vec3 point;
        float danger;
    };
    const Case cases[] = {
        {"at the player", p, 0.99f},
        {"150 ahead", p + Vec3{0.0f, 40.0f, -150.0f}, 0.99f * std::exp(-0.75f)},
        {"just behind", p + Vec3{0.0f, 0.0f, 1.0f}, 0.0f},
        {"far behind", p + Vec3{0.0f, 0.0f, 400.0f}, 0.0f},
        {"beyond 450 ahead", p + Vec3{0.0f, 0.0f, -460.0f}, 0.0f},
        {"300 to the side", p + Vec3{300.0f, 0.0f, -10.0f}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(field.GetDanger(c.point), c.danger, 1e-4f);
    }
    // Off the view line the danger falls.
    EXPECT_LT(field.GetDanger(p + Vec3{40.0f, 0.0f, -150.0f}), field.GetDanger(p + Vec3{0.0f, 0.0f, -150.0f}));
    // The frame turns with the look.
    player.look = Vec3{1.0f, 0.0f, 0.0f};
    EXPECT_NEAR(field.GetDanger(p + Vec3{150.0f, 0.0f, 0.0f}), 0.99f * std::exp(-0.75f), 1e-4f);
    EXPECT_EQ(field.GetDanger(p + Vec3{0.0f, 0.0f, -150.0f}), 0.0f);
}

TEST_F(SightFieldTest, SegmentDangerSamplesEveryTenUnitsAndWeighsItsEnds)
{
    const Vec3 p = player.position;
    // Length 0: the end terms have no direction.
    EXPECT_EQ(field.GetSegmentDanger(p + Vec3{0.0f, 0.0f, -50.0f}, p + Vec3{0.0f, 0.0f, -50.0f}), 0.0f);
    // Behind the player, across the view: no samples count, the ends are
    // perpendicular to their offsets from the player only in part.
    const Vec3 a = p + Vec3{-5.0f, 0.0f, 200.0f};
    const Vec3 b = p + Vec3{5.0f, 0.0f, 200.0f};
    float ends = 0.0f;
    for (const Vec3& end : {a, b}) {
        Vec3 w = end - p;
        const float distance = w.Length();
        w = w * (1.0f / distance);
        const float dot = w.x;  // the segment runs along +x
        if (dot >= -0.1f)
            ends += (30.0f / distance) * std::fabs(dot) * 10.0f / 80.0f;
    }
    EXPECT_NEAR(field.GetSegmentDanger(a, b), ends, 1e-6f);
    // A segment shorter than 10 units takes its one sample at its start; an
    // end nearer than 10 units counts with k = 1, one at exactly 10 with 3.
    const Vec3 start = p + Vec3{0.0f, 0.0f, -1.0f};
    const Vec3 end = p + Vec3{0.0f, 0.0f, -10.0f};
    const float expected = field.GetDanger(start) + 1.0f * 1.0f * 9.0f / 80.0f + 3.0f * 1.0f * 9.0f / 80.0f;
    EXPECT_NEAR(field.GetSegmentDanger(start, end), expected, 1e-5f);
}

// A segment whose length a step of 10 units no longer changes in single
// precision still ends.
TEST_F(SightFieldTest, AHugeSegmentEnds)
{
    const float danger = field.GetSegmentDanger(Vec3{0.0f, 0.0f, 1.0e9f}, Vec3{0.0f, 0.0f, 2.0e9f});
    EXPECT_TRUE(std::isfinite(danger));
}

}  // namespace
