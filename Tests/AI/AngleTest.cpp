#include "AI/framework/AIMath.h"
#include "AI/framework/Angle.h"
#include "Core/Random.h"
#include "Game/templates/CustomParams.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Vask;

namespace {

TEST(AngleTest, WrapAndDistanceAroundZeroAndPi)
{
    struct Case {
        float x;
        float wrapped;
    };
    const Case wraps[] = {
        {0.0f, 0.0f},          {-0.5f, MATH_TWO_PI - 0.5f}, {4.0f * MATH_PI, 0.0f},       {1e-7f, 0.0f},
        {MATH_PI, MATH_PI},        {-MATH_PI, MATH_PI},           {7.0f, 7.0f - MATH_TWO_PI},   {-1e-7f, 0.0f},
    };
    for (const Case& c : wraps)
        EXPECT_NEAR(WrapAngle(c.x), c.wrapped, 1e-5f) << c.x;

    struct Pair {
        float a, b, distance;
    };
    const Pair pairs[] = {
        {0.1f, 6.2f, 0.1831853f}, {0.0f, MATH_PI, MATH_PI}, {MATH_PI - 0.1f, MATH_PI + 0.1f, 0.2f}, {1.0f, 1.0f, 0.0f}};
    for (const Pair& p : pairs) {
        EXPECT_NEAR(AngleDistance(p.a, p.b), p.distance, 1e-5f) << p.a << " " << p.b;
        EXPECT_NEAR(AngleDifference(p.a - MATH_TWO_PI, p.b + MATH_TWO_PI), p.distance, 1e-4f);
    }
}

// The AI's distance on one floor: the height counts only from 30 apart, in
// either direction; the heading of a direction wraps as an Angle does.
TEST(AngleTest, LevelDistanceAndWrappedHeading)
{
    struct Case {
        float dy;
        float distance;
    };
    const Case cases[] = {
        {0.0f, 5.0f}, {29.99f, 5.0f}, {-29.99f, 5.0f}, {30.0f, std::sqrt(925.0f)}, {-30.0f, std::sqrt(925.0f)},
    };
    const Vec3 a{1.0f, 10.0f, 2.0f};
    for (const Case& c : cases) {
        const Vec3 b{4.0f, 10.0f + c.dy, 6.0f};
        EXPECT_FLOAT_EQ(LevelDistance(a, b), c.distance) << c.dy;
        EXPECT_FLOAT_EQ(LevelDistance(b, a), c.distance) << c.dy;
        EXPECT_FLOAT_EQ(LevelLength(b - a), c.distance) << c.dy;
    }
    // Unlike HeadingOfDirection, a heading a hair below a whole turn is 0.
    EXPECT_EQ(YawOfDirection(Vec3{1e-9f, 0.0f, -1.0f}), 0.0f);
    EXPECT_NEAR(YawOfDirection(Vec3{1.0f, 0.0f, 0.0f}), 1.5f * MATH_PI, 1e-6f);
    EXPECT_EQ(YawOfDirection(Vec3{0.0f, 0.0f, 0.0f}), MATH_PI);
}

TEST(AngleTest, TurnsTakeTheShorterWay)
{
    struct Case {
        float from, to;
        int direction;
        float signedDistance;
    };
    const Case cases[] = {
        {0.1f, 6.2f, 1, 0.1831853f},  // down through 0
        {6.2f, 0.1f, 0, -0.1831853f},  // up through 0
        {1.0f, 2.0f, 0, -1.0f},
        {2.0f, 1.0f, 1, 1.0f},
        {0.5f, 3.5f, 0, -3.0f},        // quadrants 0 and 2, less than pi apart
        {0.2f, 3.5f, 1, 2.9831853f},   // quadrants 0 and 2, more than pi apart
        {3.5f, 0.2f, 0, -2.9831853f},
    };
    for (const Case& c : cases) {
        Angle from(c.from);
        Angle to(c.to);
        EXPECT_EQ(from.GetTurnDirection(to), c.direction) << c.from << " -> " << c.to;
        EXPECT_NEAR(from.SignedDistance(to), c.signedDistance, 1e-5f) << c.from << " -> " << c.to;
    }
}

TEST(AngleTest, RotateTowardsStopsOnTheTarget)
{
    Angle heading(0.1f);
    Angle target(6.2f);
    EXPECT_NEAR(heading.RotateTowards(target, 0.05f), -0.05f, 1e-6f);
    EXPECT_NEAR(heading.m_fAngle, 0.05f, 1e-6f);
    EXPECT_NEAR(heading.RotateTowards(target, 1.0f), -0.1331853f, 1e-5f);
    EXPECT_EQ(heading.m_fAngle, target.m_fAngle);
    EXPECT_EQ(heading.m_uQuadrant, 3);
    EXPECT_EQ(heading.m_bCacheValid, 0);
    const Vec3& direction = heading.GetDirection();
    EXPECT_NEAR(direction.x, -std::sin(6.2f), 1e-6f);
    EXPECT_NEAR(direction.z, -std::cos(6.2f), 1e-6f);

    // A heading just below 2 pi stays in the last quadrant.
    Angle last(MATH_TWO_PI - 1e-6f);
    EXPECT_EQ(last.m_uQuadrant, 3);
}

TEST(AngleTest, WithinArcIsStrict)
{
    Angle heading(1.0f);
    EXPECT_TRUE(heading.IsWithinArc(1.4f, 1.0f));
    EXPECT_FALSE(heading.IsWithinArc(1.5f, 1.0f));
    EXPECT_FALSE(heading.IsWithinArc(1.6f, 1.0f));
    EXPECT_TRUE(heading.IsWithinArc(1.0f + MATH_TWO_PI, 0.1f));
}

// Seeded draws against the shares the weights promise.
TEST(AngleTest, WeightedChoiceFollowsItsWeights)
{
    const float small[] = {0.2f, 0.2f};
    const float large[] = {1.0f, 3.0f};
    struct Case {
        uint32_t mask;
        const float* weights;
        double none, first, second;
    };
    const Case cases[] = {
        {0x3, small, 0.6, 0.2, 0.2},
        {0x1, small, 0.6, 0.4, 0.0},   // the masked entry takes the whole total
        {0x3, large, 0.0, 0.25, 0.75},
        {0x2, large, 0.0, 0.0, 1.0},
    };
    SeedRandom(1234);
    const int draws = 20000;
    for (const Case& c : cases) {
        int counts[3] = {};
        for (int i = 0; i < draws; ++i)
            ++counts[ChooseWeightedIndex(c.mask, 2, c.weights) + 1];
        EXPECT_NEAR(counts[0] / double(draws), c.none, 0.02) << c.mask;
        EXPECT_NEAR(counts[1] / double(draws), c.first, 0.02) << c.mask;
        EXPECT_NEAR(counts[2] / double(draws), c.second, 0.02) << c.mask;
    }
    const float zero[] = {0.0f, 0.0f};
    EXPECT_EQ(ChooseWeightedIndex(0x3, 2, zero), -1);
    EXPECT_EQ(ChooseWeightedIndex(0x0, 2, large), -1);

    // More than 32 entries would shift past the mask's bits: refused.
    float many[40];
    for (float& w : many)
        w = 1.0f;
    VaskTest::LogCapture log;
    EXPECT_EQ(ChooseWeightedIndex(0xFFFFFFFF, 40, many), -1);
    EXPECT_TRUE(log.Contains("at most 32"));
}

TEST(AngleTest, TextHelpers)
{
    struct Case {
        const char* text;
        const char* prefix;
        const char* rest;
    };
    const Case cases[] = {
        {"alarm:3", "alarm", "3"},
        {":3", nullptr, ":3"},
        {"alarm", "alarm", nullptr},
        {"alarm:", "alarm", ""},
    };
    for (const Case& c : cases) {
        SplitText split = SplitAtChar(c.text, ':');
        if (c.prefix)
            EXPECT_STREQ(split.m_szPrefix, c.prefix) << c.text;
        else
            EXPECT_EQ(split.m_szPrefix, nullptr) << c.text;
        if (c.rest)
            EXPECT_STREQ(split.m_szRest, c.rest) << c.text;
        else
            EXPECT_EQ(split.m_szRest, nullptr) << c.text;
    }
    // A prefix longer than the buffer is cut to 79 characters.
    const std::string longText = std::string(120, 'p') + ":tail";
    SplitText split = SplitAtChar(longText.c_str(), ':');
    EXPECT_EQ(std::string(split.m_szPrefix), std::string(79, 'p'));
    EXPECT_STREQ(split.m_szRest, "tail");

    EXPECT_STREQ(FormatBitString(5).c_str(), "101");
    EXPECT_STREQ(FormatBitString(0).c_str(), "");
    EXPECT_STREQ(FormatBitString(0x80000001u).c_str(), ("1" + std::string(30, '0') + "1").c_str());
}

TEST(AngleTest, CurveParameterOfTheNearestPoint)
{
    // A symmetric corner: the nearest point lies halfway.
    const Vec3 p0 = {0.0f, 0.0f, 0.0f};
    const Vec3 p1 = {10.0f, 0.0f, 10.0f};
    const Vec3 p2 = {20.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(SolveCurveParameter(p0, p1, p2), 0.5f);
    EXPECT_NEAR(SolveCurveParameterBracketed(p0, p1, p2), 0.5f, 1e-3f);

    // Lopsided corners, against the nearest point found by a fine scan.
    const Vec3 q0 = {0.0f, 0.0f, 0.0f};
    const Vec3 q2 = {40.0f, 0.0f, 0.0f};
    EXPECT_NEAR(SolveCurveParameter(q0, {30.0f, 0.0f, 30.0f}, q2), 0.53223f, 1e-4f);
    EXPECT_NEAR(SolveCurveParameterBracketed(q0, {10.0f, 0.0f, 10.0f}, q2), 0.42668f, 1e-3f);
}

}  // namespace

// A flag from an actor's int custom parameter: its value decides (0
// clears), an absent one (or no list) leaves the default; the answer is
// the parameter's place or -1.
TEST(AngleTest, CustomParamFlags)
{
    Vask::CustomParams params;
    Vask::AddIntParam(params, "AI_On", 7);
    Vask::AddIntParam(params, "AI_Off", 0);
    const struct Case {
        const Vask::CustomParams* params;
        const char* key;
        uint32_t before;
        bool byDefault;
        uint32_t after;
        bool found;
    } cases[] = {
        {&params, "AI_On", 0x1, false, 0x5, true},    {&params, "AI_Off", 0x5, true, 0x1, true},
        {&params, "AI_None", 0x1, true, 0x5, false},  {&params, "AI_None", 0x5, false, 0x1, false},
        {nullptr, "AI_On", 0x1, true, 0x5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        uint32_t flags = c.before;
        const int32_t at = Vask::ReadCustomParamFlag(c.params, flags, c.key, 0x4, c.byDefault);
        EXPECT_EQ(flags, c.after);
        EXPECT_EQ(at >= 0, c.found);
    }
}

// The error stack the crash report prints: entries pushed and popped in
// order, a pop of the empty stack does nothing, a text is kept as it was
// pushed, and an index outside the stack answers an empty entry.
TEST(AngleTest, ErrorStackPushAndPop)
{
    ASSERT_EQ(Vask::GetErrorStackCount(), 0);
    Vask::PopErrorStack();
    EXPECT_EQ(Vask::GetErrorStackCount(), 0);
    {
        std::string text = "loading guard";
        Vask::PushErrorStack(text.c_str(), 3);
        text = "overwritten";
    }
    Vask::PushErrorStack(nullptr, 5);
    ASSERT_EQ(Vask::GetErrorStackCount(), 2);
    const char* text = nullptr;
    int32_t number = 0;
    EXPECT_TRUE(Vask::GetErrorStackEntry(0, &text, &number));
    EXPECT_STREQ(text, "loading guard");
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(Vask::GetErrorStackEntry(1, &text, &number));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(Vask::GetErrorStackEntry(2, &text, &number));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(number, 0);
    Vask::PopErrorStack();
    EXPECT_EQ(Vask::GetErrorStackCount(), 1);
    Vask::PopErrorStack();
    EXPECT_EQ(Vask::GetErrorStackCount(), 0);
}
