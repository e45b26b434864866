// Key tracks: search and interpolation of float, colour and point keys, the
// random spreads, and reading tracks from effect files.
#include "EffectSystem/KeyTrack.h"

#include "Core/VScriptMemoryStream.h"
#include "EffectSystem/EffectSystem.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Vask::KeyTrack;
using Vask::EffectTrackKey;
using Vask::Vec3;

// The spread is stored even when flags is 0, but evaluation uses it only with KEY_SPREAD set; one
// test below relies on that difference.
EffectTrackKey FloatKey(float time, float value, float spread = 0.0f, uint32_t flags = 0)
{
    EffectTrackKey key{};
    key.time = time;
    key.flags = flags;
    key.value[0] = value;
    key.spread[0] = spread;
    return key;
}

// Colours live in their own byte fields, not in value; the flags and the spread stay zero unless a
// test sets them.
EffectTrackKey ColourKey(float time, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    EffectTrackKey key{};
    key.time = time;
    key.colour[0] = r;
    key.colour[1] = g;
    key.colour[2] = b;
    key.colour[3] = a;
    return key;
}

EffectTrackKey PointKey(float time, Vec3 v, Vec3 spread = {0, 0, 0}, uint32_t flags = 0)
{
    EffectTrackKey key{};
    key.time = time;
    key.flags = flags;
    key.value[0] = v.x;
    key.value[1] = v.y;
    key.value[2] = v.z;
    key.spread[0] = spread.x;
    key.spread[1] = spread.y;
    key.spread[2] = spread.z;
    return key;
}

// The count must be set first, as SetKey fills slots that already exist. Filling the same track
// again replaces its keys.
void Fill(KeyTrack& track, const std::vector<EffectTrackKey>& keys)
{
    track.SetKeyCount(static_cast<uint32_t>(keys.size()));
    for (uint32_t i = 0; i < keys.size(); ++i)
        track.SetKey(i, keys[i]);
}

// Outside the keys the nearest end key's value holds, and a track with no keys gives 0. Between
// keys the value is linear: 1.5 lies halfway from 10 to 30, so 20. NaN must give a usable number
// too, here the 0 of the first key.
TEST(KeyTrackTest, FloatTracksInterpolateAndClamp)
{
    struct Case {
        std::vector<EffectTrackKey> keys;
        float x;
        float expected;
    };
    const std::vector<EffectTrackKey> three = {FloatKey(0, 0), FloatKey(1, 10), FloatKey(2, 30)};
    const Case cases[] = {
        {{}, 0.5f, 0.0f},
        {{FloatKey(0.5f, 7)}, -3.0f, 7.0f},
        {{FloatKey(0.5f, 7)}, 9.0f, 7.0f},
        {three, -1.0f, 0.0f},
        {three, 0.0f, 0.0f},
        {three, 1.0f, 10.0f},  // on a key: f = 0
        {three, 1.5f, 20.0f},
        {three, 2.0f, 30.0f},
        {three, 5.0f, 30.0f},
        {three, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases) {
        KeyTrack track;
        Fill(track, c.keys);
        EXPECT_FLOAT_EQ(track.EvalFloat(c.x), c.expected) << c.keys.size() << " keys at " << c.x;
    }
}

TEST(KeyTrackTest, ColoursInterpolateInFixedPoint)
{
    struct Case {
        uint8_t from, to;
        float f;
        uint8_t expected;
    };
    // The fraction becomes a whole number g = f * 255, rounded down, and the change is (to - from)
    // * g >> 8. Rising from 100 to 200 adds 12700 >> 8 = 49, so the halfway points of the rising
    // and falling cases differ by one.
    const Case cases[] = {
        {200, 100, 0.5f, 150},  // g = 127: 200 + (-12700 >> 8), the shift takes the lower integer
        {100, 200, 0.5f, 149},
        {0, 255, 0.3f, 75},  // g = 76: (255 * 76) >> 8
        {50, 50, 0.3f, 50},
    };
    for (const Case& c : cases) {
        KeyTrack track;
        // Red and alpha carry the same values, so the first and last channels are both checked.
        Fill(track, {ColourKey(0, c.from, 0, 0, c.from), ColourKey(1, c.to, 0, 0, c.to)});
        uint8_t out[4];
        track.EvalColor(c.f, out);
        EXPECT_EQ(out[0], c.expected) << int(c.from) << " to " << int(c.to);
        EXPECT_EQ(out[3], c.expected);
    }
    KeyTrack none;
    // Filled with other values first, to show that an empty track writes zeros and does not leave
    // the output alone.
    uint8_t out[4] = {1, 2, 3, 4};
    none.EvalColor(0.5f, out);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

// Smoothing replaces the fraction f by (1 - cos(pi * f)) / 2. At 0.5 that is 0.5 again, the same
// as linear, so only the check at 0.25 tells the two apart: 2.5 without smoothing, about 1.46 with
// it.
TEST(KeyTrackTest, SmoothPointsEaseWithACosine)
{
    KeyTrack track;
    Fill(track, {PointKey(0, {0, 0, 0}), PointKey(1, {10, 20, -10})});
    Vec3 p;
    track.EvalPoint(0.25f, p);
    EXPECT_FLOAT_EQ(p.x, 2.5f);
    track.SetSmooth(true);
    track.EvalPoint(0.5f, p);
    EXPECT_NEAR(p.x, 5.0f, 1e-5f);
    EXPECT_NEAR(p.y, 10.0f, 1e-5f);
    track.EvalPoint(0.25f, p);
    EXPECT_NEAR(p.x, 10.0f * (1.0f - std::cos(3.14159265f / 4.0f)) / 2.0f, 1e-5f);  // 0.146... of the way
    EXPECT_NEAR(p.z, -1.4644661f, 1e-5f);
}

class KeyTrackSpreadTest : public ::testing::Test {
protected:
    // Declared before r, so the effect system is constructed before the random row is fetched.
    Vask::EffectSystem effects{99u};
    const float* r = Vask::GetEffectRandomRow(7);
    // The offsets differ, so a swap of A and B changes the expected results.
    const float A = 0.125f, B = 0.375f;
};

TEST_F(KeyTrackSpreadTest, FloatSpreadUsesOffsetAForTheLowerKeyAndBForTheUpper)
{
    KeyTrack track;
    Fill(track, {FloatKey(0, 1, 2, Vask::KEY_SPREAD), FloatKey(1, 5, 4, Vask::KEY_SPREAD), FloatKey(2, 9)});
    // A spread key becomes value + spread * (offset + entry), where the entry is picked by the
    // key's index: r[0] for key 0, r[1] for key 1. The two results are then interpolated as usual.
    const float lower = 1 + 2 * (A + r[0]);
    const float upper = 5 + 4 * (B + r[1]);
    EXPECT_FLOAT_EQ(track.EvalFloatRandom(0.25f, A, B, 7), lower + (upper - lower) * 0.25f);
    // Key 1 alone (clamped below) takes offset A and its own entry.
    Fill(track, {FloatKey(0, 1), FloatKey(1, 5, 4, Vask::KEY_SPREAD)});
    EXPECT_FLOAT_EQ(track.EvalFloatRandom(3.0f, A, B, 7), 5 + 4 * (A + r[1]));
    // Without the flag the spread is not used.
    Fill(track, {FloatKey(0, 1, 2)});
    EXPECT_FLOAT_EQ(track.EvalFloatRandom(0.0f, A, B, 7), 1.0f);
}

// The addition is cut to a whole number and kept to eight bits without clamping. If A + r[0] were
// 0.2, red would be 250 + 51 = 301, stored as 45. Green has no spread and stays 10.
TEST_F(KeyTrackSpreadTest, ColourSpreadWrapsAsAByte)
{
    KeyTrack track;
    EffectTrackKey key = ColourKey(0, 250, 10, 0, 255);
    key.flags = Vask::KEY_SPREAD;
    key.colourSpread[0] = 255;
    key.colourSpread[3] = 100;
    Fill(track, {key});
    uint8_t out[4];
    track.EvalColorRandom(0.0f, out, A, B, 7);
    EXPECT_EQ(out[0], static_cast<uint8_t>(250 + static_cast<int>(255.0f * (A + r[0]))));
    EXPECT_EQ(out[1], 10);
    EXPECT_EQ(out[3], static_cast<uint8_t>(255 + static_cast<int>(100.0f * (A + r[3]))));
}

// The plain spread adds spread * (A + entry). The symmetric one adds spread times the difference
// of an A sum and a B sum, so it can push either way, and it needs two keys to act.
TEST_F(KeyTrackSpreadTest, SymmetricPointSpreadOnlyActsBetweenKeys)
{
    const Vec3 s{1, 2, 3};
    KeyTrack track;
    // Key 1 has the symmetric flag only, so its plain spread must not show up in any result below.
    Fill(track, {PointKey(0, {0, 0, 0}, s, Vask::KEY_SPREAD | Vask::KEY_SYMMETRIC_SPREAD),
                 PointKey(1, {10, 10, 10}, s, Vask::KEY_SYMMETRIC_SPREAD)});
    Vec3 p;
    track.EvalPointRandom(0.0f, p, A, B, 7);  // on key 0, between keys: both spreads
    // The lower key's symmetric terms take the entries in pairs: 0 and 1 for x, 2 and 3 for y, 4
    // and 5 for z.
    EXPECT_FLOAT_EQ(p.x, 1 * (A + r[0]) + 1 * ((A + r[0]) - (B + r[1])));
    EXPECT_FLOAT_EQ(p.y, 2 * (A + r[1]) + 2 * ((A + r[2]) - (B + r[3])));
    EXPECT_FLOAT_EQ(p.z, 3 * (A + r[2]) + 3 * ((A + r[4]) - (B + r[5])));
    // Still between the keys, but with nearly all weight on the upper one; what is left of the
    // lower key is about 1e-5 and falls within the tolerance. The upper key pairs its entries
    // differently: 5 and 2, 3 and 1, 4 and 6.
    track.EvalPointRandom(0.999999f, p, A, B, 7);  // the upper key's symmetric terms
    EXPECT_NEAR(p.x, 10 + 1 * ((A + r[5]) - (B + r[2])), 1e-4f);
    EXPECT_NEAR(p.y, 10 + 2 * ((A + r[3]) - (B + r[1])), 1e-4f);
    EXPECT_NEAR(p.z, 10 + 3 * ((A + r[4]) - (B + r[6])), 1e-4f);
    // Clamped, key 1 is used alone: only flag 0x1 counts, and it has none.
    track.EvalPointRandom(4.0f, p, A, B, 7);
    EXPECT_FLOAT_EQ(p.x, 10.0f);
    // Clamped at the other end, key 0 is used alone and keeps its plain spread but loses the
    // symmetric part.
    track.EvalPointRandom(-1.0f, p, A, B, 7);
    EXPECT_FLOAT_EQ(p.x, 1 * (A + r[0]));
}

// A track record as an effect file holds it.
std::vector<uint8_t> TrackBytes(uint32_t count, uint32_t smooth, int32_t valueSize, uint32_t keysWritten)
{
    // The record opens with the key count and the smooth flag, four bytes each. The count is
    // written as given, even when it disagrees with the number of keys that follow.
    std::vector<uint8_t> out(8);
    std::memcpy(&out[0], &count, 4);
    std::memcpy(&out[4], &smooth, 4);
    for (uint32_t i = 0; i < keysWritten; ++i) {
        const float time = static_cast<float>(i);
        const uint32_t flags = 0;
        const size_t at = out.size();
        // A key is time, flags, value and a spread as large as the value: 16 bytes for a float, 32
        // for a point. The new bytes are zero, so the spread and the other components stay 0.
        out.resize(at + 8 + 2 * static_cast<size_t>(valueSize));
        std::memcpy(&out[at], &time, 4);
        std::memcpy(&out[at + 4], &flags, 4);
        const float value = 10.0f * time;
        std::memcpy(&out[at + 8], &value, 4);
    }
    return out;
}

TEST(KeyTrackLoadTest, LoadsWhatFitsAndRefusesTheRest)
{
    struct Case {
        uint32_t count;
        int32_t kind;
        uint32_t written;
        bool loads;
    };
    // 256 keys is the most a track accepts. 257 is refused although all its bytes are there, and
    // the huge count must be refused rather than used as a size.
    const Case cases[] = {
        {0, Vask::TRACK_FLOAT, 0, true},
        {1, Vask::TRACK_FLOAT, 1, true},
        {3, Vask::TRACK_POINT, 3, true},
        {256, Vask::TRACK_COLOUR, 256, true},
        {257, Vask::TRACK_FLOAT, 257, false},
        {0xFFFFFFFF, Vask::TRACK_FLOAT, 2, false},
        {4, Vask::TRACK_POINT, 3, false},  // truncated
    };
    for (const Case& c : cases) {
        VaskTest::LogCapture capture;
        // A point has three floats; a float and a four-byte colour both take 4.
        const int32_t size = c.kind == Vask::TRACK_POINT ? 12 : 4;
        const std::vector<uint8_t> bytes = TrackBytes(c.count, 1, size, c.written);
        Vask::VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        KeyTrack track;
        EXPECT_EQ(track.Load(&stream, c.kind), c.loads) << c.count;
        // A failed load leaves no keys, even when the stream ends after three good ones.
        EXPECT_EQ(track.GetKeyCount(), c.loads ? c.count : 0u) << c.count;
        if (c.loads && c.count > 1 && c.kind == Vask::TRACK_FLOAT) {
            EXPECT_TRUE(track.IsSmooth());
            EXPECT_FLOAT_EQ(track.EvalFloat(0.5f), 5.0f);
        }
        // Only a count above the limit gives this warning; the truncated track fails without it.
        EXPECT_EQ(capture.Contains("WARNING: Key track with"), c.count > 256) << c.count;
    }
}

}  // namespace
