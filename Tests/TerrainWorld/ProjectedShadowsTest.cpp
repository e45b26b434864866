// The projected shadows' arithmetic: how far shadows reach and fade, the
// grey of a silhouette, the slot a caster earns, the width of a box seen
// along the sun, a caster's camera, the casters' order, the channels, and
// the pools of receiver index arrays.
#include "TerrainWorld/ProjectedShadows.h"

#include "Platform/Graphics/D3D9.h"
#include "World/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Vask;

// The fade functions take the distance squared, and the fade is linear in that square, not in the
// distance itself. It is 1 where the fade starts and 0 at the full reach. The start is the reach
// less 100, held at 0 when the reach is shorter.
TEST(ProjectedShadows, ShadowsEndAtTheirDistanceAndFadeOverTheLastHundredUnitsWhateverTheFactors)
{
    struct Case {
        const char* what;
        float shadowDist;
        float lodFactor;
        float maxDist;
        float fadeStart;
    };
    // The expected reach is ten times shadowDist divided by the detail factor: 50 with a factor of
    // 2 gives 250, and the fade starts at 150. Factors of 0 and below are replaced by 1, or the
    // division would give an infinite or negative reach.
    const Case cases[] = {
        {"the defaults", 50, 1, 500, 400},
        {"a lower detail halves the reach", 50, 2, 250, 150},
        {"a factor of 0 counts as 1", 50, 0, 500, 400},
        {"a negative factor counts as 1", 50, -2, 500, 400},
        {"a reach under 100 units fades from the camera", 5, 1, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ShadowReach reach = ComputeShadowReach(c.shadowDist, c.lodFactor, 0.5f, 2.0f);
        EXPECT_FLOAT_EQ(reach.maxDist, c.maxDist);
        EXPECT_FLOAT_EQ(reach.fadeStart, c.fadeStart);
        // The last two arguments multiply into the darkness: 0.5 times 2.0 is 1.
        EXPECT_FLOAT_EQ(reach.darkness, 1.0f);
        EXPECT_FLOAT_EQ(ShadowFadeOver(reach.fadeStart * reach.fadeStart, reach.fadeStart, reach.maxDist), 1.0f);
        const float middle = 0.5f * (reach.fadeStart + reach.maxDist);
        const float fade = ShadowFadeOver(middle * middle, reach.fadeStart, reach.maxDist);
        // Both bounds are strict, so a fade that jumps from full to nothing somewhere between the
        // two distances fails here.
        EXPECT_GT(fade, 0.0f);
        EXPECT_LT(fade, 1.0f);
        EXPECT_EQ(ShadowFadeOver(c.maxDist * c.maxDist, reach.fadeStart, reach.maxDist), 0.0f);
    }
    // 450 units of the defaults' 400 to 500.
    EXPECT_NEAR(ShadowFadeOver(450.0f * 450.0f, 400.0f, 500.0f), (250000.0f - 202500.0f) / 90000.0f, 1e-6f);

    // A caster's own reach: its factor of the whole, faded over its last 100
    // units, or from the camera when it is shorter than that.
    struct Own {
        float factor;
        float distance;
        float fade;
    };
    // At 25 units a factor of 0.1 leaves a reach of 50 out of 500, faded from the camera: (2500 -
    // 625) / 2500 = 0.75. At 80 units the same formula would go negative, so the result has to
    // stop at 0.
    const Own own[] = {{1.0f, 400.0f, 1.0f}, {1.0f, 500.0f, 0.0f},   {0.1f, 0.0f, 1.0f},
                       {0.1f, 25.0f, 0.75f}, {0.1f, 50.0f, 0.0f},    {0.1f, 80.0f, 0.0f},
                       {0.0f, 0.0f, 0.0f},   {-1.0f, 10.0f, 0.0f}};
    for (const Own& o : own) {
        SCOPED_TRACE(::testing::Message() << "factor " << o.factor << " at " << o.distance);
        const float fade = ShadowOwnFade(o.distance * o.distance, o.factor, 500.0f);
        // A factor of 0 makes both the reach and the fade's start 0, where a plain division would
        // be 0 / 0. The result must be a plain 0, not NaN.
        EXPECT_TRUE(std::isfinite(fade));
        EXPECT_NEAR(fade, o.fade, 1e-6f);
    }
}

TEST(ProjectedShadows, ASilhouettesGreyIsItsStrengthOffWhiteInEveryByte)
{
    struct Case {
        float fade;
        float darkness;
        uint32_t colour;
    };
    // The fade is clamped to 1 before the darkness is applied: 3 times 0.5 would otherwise exceed
    // full strength and give black instead of 0x80. The product is limited as well, so a darkness
    // of 2 gives black and -1 gives white. The exact bytes pin the rounding: a strength of 0.25
    // must give 0xC0, while 0.75 of 255 rounds to 0xBF.
    const Case cases[] = {{1.0f, 0.5f, 0x80808080}, {0.5f, 0.5f, 0xC0C0C0C0}, {3.0f, 0.5f, 0x80808080},
                          {1.0f, 0.0f, 0xFFFFFFFF}, {1.0f, 2.0f, 0x00000000}, {1.0f, -1.0f, 0xFFFFFFFF}};
    for (const Case& c : cases)
        EXPECT_EQ(ShadowColour(c.fade, c.darkness), c.colour) << c.fade << " " << c.darkness;
}

TEST(ProjectedShadows, ACasterEarnsASlotBySizeHalvedForEveryTwoHundredUnits)
{
    struct Case {
        float extent;
        int32_t level;
    };
    // Doubling the extent adds a level, starting from 4 at one unit, and sizes in between round
    // up: 4 gives 6 but 4.1 already gives 7. Results stay within 4 to 9, and a zero, negative or
    // NaN extent takes the lowest level instead of reaching the logarithm's undefined range.
    const Case bySize[] = {{1.0f, 4},  {2.0f, 5},        {4.0f, 6},      {4.1f, 7},    {32.0f, 9},
                           {1e30f, 9}, {0.0f, 4},        {-5.0f, 4},     {NAN, 4},     {INFINITY, 9}};
    for (const Case& c : bySize)
        EXPECT_EQ(ShadowBaseLevel(c.extent), c.level) << c.extent;
    struct Far {
        int32_t base;
        float distance;
        int32_t level;
    };
    // One level is lost per full 200 units, so 199 still keeps 9 and 1000 gives 9 - 5 = 4. The
    // floor is 4: base 5 at 400 units would be 3. NaN and negative distances leave the base level
    // alone, and 1e30 must not overflow the integer step count.
    const Far byDistance[] = {{9, 0.0f, 9},  {9, 199.0f, 9}, {9, 200.0f, 8},  {9, 1000.0f, 4},
                              {5, 400.0f, 4}, {9, 1e30f, 4},  {9, NAN, 9},     {9, -300.0f, 9}};
    for (const Far& f : byDistance)
        EXPECT_EQ(ShadowLevelAt(f.base, f.distance), f.level) << f.base << " at " << f.distance;
}

TEST(ProjectedShadows, ABoxSeenAlongTheSunIsAsWideAsItsLargerSpanAcrossIt)
{
    const Vec3 aligned[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float s = std::sqrt(0.5f);
    const Vec3 turned[3] = {{s, 0, s}, {0, 1, 0}, {-s, 0, s}};  // 45 degrees about y
    struct Case {
        const char* what;
        const Vec3* axes;
        Vec3 d;
        float width;
    };
    // The width is the larger of two spans across the direction, each adding the parts of all
    // three box axes. In the slanted case the y and z sizes both contribute, 4 * 0.7071 + 6 *
    // 0.7071 = 7.07, which beats the x span of 2. In the turned case the box's own 6 is expected;
    // spans along the world axes would give only 8 * 0.7071 = 5.66.
    const Case cases[] = {
        {"from above", aligned, {0, -1, 0}, 6.0f},
        {"from the side along x", aligned, {1, 0, 0}, 6.0f},
        {"from the side along z", aligned, {0, 0, 1}, 4.0f},
        {"turned, from above: its own spans", turned, {0, -1, 0}, 6.0f},
        {"from above at a slant", aligned, Normalized(Vec3{0, -1, 1}), 6.0f * s + 4.0f * s},
    };
    const Vec3 size{2, 4, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(ShadowProjectedWidth(c.axes, c.d, size), c.width, 1e-4f);
    }

    struct Axis {
        Vec3 v;
        int32_t a, b, c;
    };
    // The component of largest magnitude is chosen whatever its sign, and the other two follow in
    // cyclic order: -5 at index 1 gives 1, 2, 0. Keeping that order preserves the handedness of
    // anything built from the three indices.
    const Axis axes[] = {{{3, -1, 2}, 0, 1, 2}, {{0, -5, 2}, 1, 2, 0}, {{1, 1, -4}, 2, 0, 1}};
    for (const Axis& x : axes) {
        int32_t a = -1, b = -1, c = -1;
        DominantAxis(x.v, a, b, c);
        EXPECT_EQ(a, x.a);
        EXPECT_EQ(b, x.b);
        EXPECT_EQ(c, x.c);
    }
}

Vec3 ThroughMatrix(const Matrix& m, const Vec3& p, float& w)
{
    // Points are row vectors, so the translation sits in elements 12 to 14 and w comes from the
    // fourth column. The point must not give a w of 0, since the result is divided by it.
    w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    return Vec3{(p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12]) / w,
                (p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13]) / w,
                (p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]) / w};
}

TEST(ProjectedShadows, ACastersCameraFramesItsShadowInTheSlotAndTurnsItsUpUnderAHighSun)
{
    // Two of the three suns, straight down and (0.1, -1, 0) with a normalised y of about -0.995,
    // are steep enough for the other up vector. The first, at about -0.91, takes the ordinary
    // path.
    for (const Vec3& d : {Normalized(Vec3{0.3f, -0.8f, 0.2f}), Vec3{0.0f, -1.0f, 0.0f},
                          Normalized(Vec3{0.1f, -1.0f, 0.0f})}) {
        SCOPED_TRACE(::testing::Message() << "sun " << d.x << " " << d.y << " " << d.z);
        ShadowCamera camera;
        const Vec3 reference{100, 20, -40};
        const float width = 30.0f;
        ComputeShadowCamera(d, reference, width, camera);
        EXPECT_NEAR(camera.side.Dot(d), 0.0f, 1e-5f);
        EXPECT_NEAR(camera.up.Dot(d), 0.0f, 1e-5f);
        EXPECT_NEAR(camera.side.Length(), 1.0f, 1e-5f);
        EXPECT_NEAR(camera.up.Length(), 1.0f, 1e-5f);
        // With the sun almost vertical, a vertical up vector would be nearly parallel to it and
        // their cross product would vanish, leaving no usable side vector. That is why the
        // reference changes to the z axis.
        if (std::fabs(d.y) >= 0.99f) {
            EXPECT_GT(std::fabs(camera.up.z), 0.9f) << "the up vector is (0, 0, 1) then";
        }
        float w = 0.0f;
        const Vec3 centre = ThroughMatrix(camera.texture, reference, w);
        EXPECT_NEAR(centre.x, 0.5f, 1e-4f);
        EXPECT_NEAR(centre.y, 0.5f, 1e-4f);
        EXPECT_NEAR(centre.z, 0.9375f, 1e-4f) << "24000 of the camera's 25600 units deep";
        // Half the width sideways must land exactly on the slot's edge, so the box fills the slot
        // without being cut. The same step along up lands on 0, not 1, because texture v runs
        // downwards.
        const Vec3 right = ThroughMatrix(camera.texture, reference + camera.side * (width * 0.5f), w);
        EXPECT_NEAR(right.x, 1.0f, 1e-4f);
        const Vec3 top = ThroughMatrix(camera.texture, reference + camera.up * (width * 0.5f), w);
        EXPECT_NEAR(top.y, 0.0f, 1e-4f);
        const Vec3 along = ThroughMatrix(camera.texture, reference + d * 500.0f, w);
        EXPECT_NEAR(along.x, 0.5f, 1e-4f) << "the shadow falls along the camera's axis";
    }
}

TEST(ProjectedShadows, CastersAreOrderedByKeyInSixteenBitIndicesWithTheFirst65535Sorted)
{
    // Equal keys keep their order, so index 1 comes before index 3. NaN goes last: it compares
    // false with everything, and a plain less-than would break the ordering the sort relies on.
    const float keys[] = {3.0f, 1.0f, 2.0f, 1.0f, NAN, -4.0f};
    uint16_t indices[] = {0, 1, 2, 3, 4, 5};
    SortByKey(keys, indices, 6);
    const uint16_t expected[] = {5, 1, 3, 2, 0, 4};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], expected[i]) << i;

    // More casters than the indices can tell apart: the first 65,535 are
    // sorted, the rest keep their places.
    const int32_t count = 70000;
    // Keys fall as the index rises, so sorting has to reverse the sorted part completely: index
    // 65534 comes first and index 0 last.
    std::vector<float> many(count);
    std::vector<uint16_t> order(count);
    for (int32_t i = 0; i < count; ++i) {
        many[i] = static_cast<float>(count - i);
        order[i] = static_cast<uint16_t>(i);
    }
    SortByKey(many.data(), order.data(), count);
    EXPECT_EQ(order[0], SHADOW_MAX_CASTERS - 1);
    EXPECT_EQ(order[SHADOW_MAX_CASTERS - 1], 0);
    EXPECT_EQ(order[SHADOW_MAX_CASTERS], static_cast<uint16_t>(SHADOW_MAX_CASTERS));
    // Beyond 65535 the stored indices wrap: 69999 becomes 4463. A sort that included these entries
    // would look up the wrong keys.
    EXPECT_EQ(order[count - 1], static_cast<uint16_t>(count - 1));
}

TEST(ProjectedShadows, ASilhouetteWritesAndIsReadThroughItsChannelOnly)
{
    struct Case {
        int32_t channel;
        uint32_t writes;
        float weights[4];
    };
    // Channel 0 stands for all three colours together. Alpha is neither written nor read in any of
    // the cases.
    const Case cases[] = {{1, D3DCOLORWRITEENABLE_RED, {1, 0, 0, 0}},
                          {2, D3DCOLORWRITEENABLE_GREEN, {0, 1, 0, 0}},
                          {3, D3DCOLORWRITEENABLE_BLUE, {0, 0, 1, 0}},
                          {0, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE,
                           {1, 1, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const uint32_t* list = ShadowChannelWrites(c.channel);
        // The list is a state and value pair closed by a 0, so whoever walks it stops there.
        EXPECT_EQ(list[0], static_cast<uint32_t>(D3DRS_COLORWRITEENABLE));
        EXPECT_EQ(list[1], c.writes);
        EXPECT_EQ(list[2], 0u);
        float weights[4];
        ShadowChannelWeights(c.channel, weights);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(weights[i], c.weights[i]) << i;
    }
}

TEST(ProjectedShadows, ReceiverIndexArraysGoBackToTheClassTheyCameFrom)
{
    struct Case {
        int32_t touched;
        int32_t sizeClass;
    };
    // Class c holds 256 << c triangles, and the bounds are inclusive: 256 still fits class 0, and
    // 257 needs class 1.
    const Case cases[] = {{1, 0}, {256, 0}, {257, 1}, {512, 1}, {513, 2}, {1024, 2}, {1025, 3}, {2048, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ShadowIndexPools::ClassFor(c.touched), c.sizeClass) << c.touched;

    // A part touching 1,500 triangles, of which 100 face the sun: its array
    // comes from the largest class and goes back there, however few it
    // holds, so that the pools stay balanced over many collections.
    ShadowIndexPools pools;
    for (int cycle = 0; cycle < 100; ++cycle) {
        const int32_t sizeClass = ShadowIndexPools::ClassFor(1500);
        uint16_t* array = pools.Take(sizeClass);
        ASSERT_NE(array, nullptr);
        array[3 * 2048 - 1] = 7;  // the whole array is the class's size
        pools.Give(array, sizeClass);
    }
    // One block suffices because each cycle returns its array before the next take. Returning it
    // by the 100 triangles it holds would put it into class 0, and 100 takes from class 3 at 16
    // arrays a block would then need 7 blocks.
    EXPECT_EQ(pools.Pool(3).GetBlockCount(), 1);
    EXPECT_EQ(pools.Pool(3).GetFreeCount(), TriangleIndexPool::ARRAYS_PER_BLOCK);
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(pools.Pool(c).GetBlockCount(), 0);

    // Seventeen arrays at once take a second block; clearing frees both.
    std::vector<uint16_t*> taken;
    for (int i = 0; i < 17; ++i)
        taken.push_back(pools.Take(0));
    EXPECT_EQ(pools.Pool(0).GetBlockCount(), 2);
    for (uint16_t* array : taken)
        pools.Give(array, 0);
    EXPECT_EQ(pools.Pool(0).GetFreeCount(), 32);
    // The pointers in taken dangle after this call.
    pools.Clear();
    for (int32_t c = 0; c < ShadowIndexPools::CLASS_COUNT; ++c) {
        EXPECT_EQ(pools.Pool(c).GetBlockCount(), 0);
        EXPECT_EQ(pools.Pool(c).GetFreeCount(), 0);
    }
}

}  // namespace
