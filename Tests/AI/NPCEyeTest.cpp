// The NPC eye: its cone, distances and vertical limits, the mirror, its
// saved view, and sights of characters.
#include "AI/framework/AIManager.h"
#include "AI/framework/Archive.h"
#include "AI/body/NPCEye.h"
#include "AITestSupport.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "ScenarioCharacter.h"
#include "StubBrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vask;

namespace {

// The owner of an eye: a brain at a place, looking along a heading, on a
// manager without a world (its rays meet nothing).
class EyeOwner : public AITest::StubBrain {
public:
    explicit EyeOwner(AIManager* manager) : m_pManager(manager) {}
    Vec3 GetEyePosition() const override { return eye; }
    float GetHeading() const override { return heading; }
    AIManager* GetManager() const override { return m_pManager; }

    Vec3 eye{0.0f, 18.0f, 0.0f};
    float heading = 0.0f;  // looking along -z

private:
    AIManager* m_pManager;
};

class NPCEyeFixture : public ::testing::Test {
protected:
    void SetUp() override { eye.SetOwner(&owner); }

    // A point at the eye's height, distance d ahead, turned by degrees off
    // the heading.
    Vec3 Ahead(float d, float degrees, float height = 0.0f) const
    {
        const float a = degrees * MATH_PI / 180.0f;
        return owner.eye + Vec3{-std::sin(a) * d, height, -std::cos(a) * d};
    }

    AITest::RecordingLevel level;
    AIManager manager{&level};
    EyeOwner owner{&manager};
    NPCEye eye;
};

TEST(NPCEyeBasics, DefaultViewAndClamp)
{
    const NPCEye eye;
    EXPECT_FLOAT_EQ(eye.GetVision().viewDistance, 300.0f);
    EXPECT_FLOAT_EQ(eye.GetVision().baseDistance, 300.0f);
    EXPECT_FLOAT_EQ(eye.GetVision().halfDistance, 150.0f);
    EXPECT_FLOAT_EQ(eye.GetVision().viewAngle, 1.0471976f);
    EXPECT_FLOAT_EQ(eye.GetVision().secondDistance, 0.0f);
    EXPECT_FLOAT_EQ(Clamp01Half(-3.0f), 0.0f);
    EXPECT_FLOAT_EQ(Clamp01Half(0.2f), 0.6f);
    EXPECT_FLOAT_EQ(Clamp01Half(5.0f), 1.0f);
}

TEST_F(NPCEyeFixture, ConeDistanceAndVerticalLimits)
{
    struct Case {
        const char* name;
        Vec3 target;
        int32_t flags;
        float factor;
        bool seen;
        uint32_t bits;
    };
    const Case cases[] = {
        {"299 ahead", Ahead(299.0f, 0.0f), 0, 1.0f, true, 0},
        {"301 ahead", Ahead(301.0f, 0.0f), 0, 1.0f, false, SIGHT_TOO_FAR},
        {"29 degrees off", Ahead(100.0f, 29.0f), 0, 1.0f, true, 0},
        {"31 degrees off", Ahead(100.0f, 31.0f), 0, 1.0f, false, SIGHT_OUTSIDE_CONE},
        {"behind and far", Ahead(400.0f, 180.0f), 0, 1.0f, false, SIGHT_TOO_FAR | SIGHT_OUTSIDE_CONE},
        {"wide cone at 84 degrees", Ahead(100.0f, 84.0f), EYE_WIDE_CONE, 1.0f, true, 0},
        {"wide cone at 86 degrees", Ahead(100.0f, 86.0f), EYE_WIDE_CONE, 1.0f, false, SIGHT_OUTSIDE_CONE},
        {"halved distance", Ahead(160.0f, 0.0f), EYE_HALF_DISTANCE, 1.0f, false, SIGHT_TOO_FAR},
        {"scaled distance", Ahead(160.0f, 0.0f), EYE_SCALE_DISTANCE, 0.5f, false, SIGHT_TOO_FAR},
        {"factor without its flag", Ahead(160.0f, 0.0f), 0, 0.5f, true, 0},
        {"second range unset", Ahead(10.0f, 0.0f), EYE_SECOND_RANGE, 1.0f, false, SIGHT_TOO_FAR | SIGHT_OUTSIDE_CONE},
        // Close by at the eye's height the cone opens to about 115 degrees
        // each side.
        {"2 away at 114 degrees", Ahead(2.0f, 114.0f), EYE_NEAR_WIDENING, 1.0f, true, 0},
        {"2 away at 117 degrees", Ahead(2.0f, 117.0f), EYE_NEAR_WIDENING, 1.0f, false, SIGHT_OUTSIDE_CONE},
        {"2 away at 114 degrees without widening", Ahead(2.0f, 114.0f), 0, 1.0f, false, SIGHT_OUTSIDE_CONE},
        // 100 above: 20 away is too steep, 50 away is not.
        {"100 above, 20 away", Ahead(20.0f, 0.0f, 100.0f), 0, 1.0f, false, SIGHT_VERTICAL},
        {"100 above, 50 away", Ahead(50.0f, 0.0f, 100.0f), 0, 1.0f, true, 0},
        {"60 below, 5 away", Ahead(5.0f, 0.0f, -60.0f), 0, 1.0f, false, SIGHT_VERTICAL},
        {"60 below, 40 away", Ahead(40.0f, 0.0f, -60.0f), 0, 1.0f, true, 0},
    };
    for (const Case& c : cases) {
        SightResult result;
        result.failBits = 0xF0;  // every answer starts from a clear record
        EXPECT_EQ(eye.CanSeePoint(c.target, c.flags, &result, -1, c.factor), c.seen) << c.name;
        EXPECT_EQ(result.failBits, c.bits) << c.name;
        EXPECT_EQ(result.allBits, c.bits) << c.name;
    }
    SightResult far;
    eye.CanSeePoint(Ahead(301.0f, 0.0f), 0, &far, -1, 1.0f);
    EXPECT_NEAR(far.distanceExcess, -1.0f, 1e-3f);
    SightResult aside;
    eye.CanSeePoint(Ahead(100.0f, 40.0f), 0, &aside, -1, 1.0f);
    EXPECT_NEAR(aside.angleExcess, -10.0f * MATH_PI / 180.0f, 1e-4f);
    // Without a result record the answer is the same.
    EXPECT_FALSE(eye.CanSeePoint(Ahead(301.0f, 0.0f), 0, nullptr, -1, 1.0f));
}

TEST_F(NPCEyeFixture, AMirrorShowsWhatLiesBehindLessFar)
{
    // The brain's vision field gives the second range the view's values.
    eye.GetVision().secondDistance = 300.0f;
    eye.GetVision().secondAngle = 1.0471976f;
    const Vec3 mirror = owner.eye + Vec3{0.0f, 0.0f, -40.0f};
    const Vec3 facingBack{0.0f, 0.0f, 1.0f};
    // 250 beyond the mirror along the reflection is behind the NPC: seen
    // only through the mirror, whose 40 come off the view distance.
    const Vec3 near = owner.eye + Vec3{0.0f, 0.0f, 210.0f};
    const Vec3 far = owner.eye + Vec3{0.0f, 0.0f, 230.0f};
    EXPECT_FALSE(eye.CanSeePoint(near, EYE_MIRROR, nullptr, -1, 1.0f));  // no mirror yet
    eye.SetMirror(&mirror, &facingBack);
    EXPECT_FALSE(eye.CanSeePoint(near, 0, nullptr, -1, 1.0f));
    EXPECT_TRUE(eye.CanSeePoint(near, EYE_MIRROR, nullptr, -1, 1.0f));
    SightResult result;
    EXPECT_FALSE(eye.CanSeePoint(far, EYE_MIRROR, &result, -1, 1.0f));
    EXPECT_EQ(result.failBits, SIGHT_TOO_FAR);
    EXPECT_NEAR(result.distanceExcess, -10.0f, 1e-3f);
    // A mirror seen edge on, or more than 100 away, shows nothing.
    const Vec3 sideways{1.0f, 0.0f, 0.0f};
    eye.SetMirror(&mirror, &sideways);
    EXPECT_FALSE(eye.CanSeePoint(near, EYE_MIRROR, nullptr, -1, 1.0f));
    const Vec3 distant = owner.eye + Vec3{0.0f, 0.0f, -120.0f};
    eye.SetMirror(&distant, &facingBack);
    EXPECT_FALSE(eye.CanSeePoint(owner.eye + Vec3{0.0f, 0.0f, 50.0f}, EYE_MIRROR, nullptr, -1, 1.0f));
    eye.SetMirror(nullptr, nullptr);
}

TEST_F(NPCEyeFixture, CharactersAreSeenAtTheirEyeHeight)
{
    ScenarioCharacter target;
    target.position = owner.eye + Vec3{0.0f, -18.0f - 45.0f, -60.0f};
    // Standing, its eye is 45 below the NPC's: seen. Lying 8 away, 58
    // below: too close under the NPC's eye.
    EXPECT_FLOAT_EQ(NPCEye::ActorEyeHeight(target), 18.0f);
    EXPECT_TRUE(eye.CanSeeActor(target, 0, nullptr, 1.0f));
    target.position = owner.eye + Vec3{0.0f, -18.0f - 45.0f, -8.0f};
    target.posture = 3;
    EXPECT_FLOAT_EQ(NPCEye::ActorEyeHeight(target), 5.0f);
    SightResult result;
    EXPECT_FALSE(eye.CanSeeActor(target, 0, &result, 1.0f));
    EXPECT_EQ(result.failBits, SIGHT_VERTICAL);
    const int32_t postures[] = {0, 1, 2, 3};
    const float heights[] = {18.0f, 16.0f, 10.0f, 5.0f};
    for (int i = 0; i < 4; ++i) {
        target.posture = postures[i];
        EXPECT_FLOAT_EQ(NPCEye::ActorEyeHeight(target), heights[i]);
    }
    target.flags = NPC_CHAR_EXCLUDED;
    EXPECT_FLOAT_EQ(NPCEye::ActorEyeHeight(target), 1.0f);
    // A character whose entity is outside any world is not seen.
    SightResult none;
    EXPECT_FALSE(eye.CanSeeEntity(nullptr, 0, &none, 1.0f));
    EXPECT_EQ(none.failBits, SIGHT_BLOCKED);
}

TEST_F(NPCEyeFixture, TheViewIsSavedAsItsThirtyTwoBytes)
{
    eye.GetVision().viewDistance = 123.0f;
    eye.GetVision().bytes[1] = 7;
    MemoryStreamWriter writer;
    Archive out;
    ASSERT_TRUE(out.Open(nullptr, &writer, NPCEye::SAVE_VERSION, 0));
    ASSERT_TRUE(eye.Save(out));
    const std::vector<uint8_t> bytes = writer.GetData();

    NPCEye loaded;
    MemoryStreamReader reader(bytes);
    Archive in;
    ASSERT_TRUE(in.Open(&reader, nullptr, NPCEye::SAVE_VERSION, 0));
    ASSERT_TRUE(loaded.Load(in));
    EXPECT_FLOAT_EQ(loaded.GetVision().viewDistance, 123.0f);
    EXPECT_EQ(loaded.GetVision().bytes[1], 7);

    // A stored block of another length (here 28 bytes) fails the load and
    // leaves the view as it was.
    std::vector<uint8_t> shorter = bytes;
    const size_t lengthAt = shorter.size() - 36;
    shorter[lengthAt] = 28;
    shorter.resize(shorter.size() - 4);
    NPCEye kept(200.0f, 1.0f);
    MemoryStreamReader shortReader(shorter);
    Archive shortIn;
    ASSERT_TRUE(shortIn.Open(&shortReader, nullptr, NPCEye::SAVE_VERSION, 0));
    EXPECT_FALSE(kept.Load(shortIn));
    EXPECT_FLOAT_EQ(kept.GetVision().viewDistance, 200.0f);
}

TEST_F(NPCEyeFixture, RandomOffsetsStayWithinTheirRanges)
{
    for (int i = 0; i < 50; ++i) {
        eye.RandomizeOffsets();
        const Vec3 e = eye.GetEyeOffset();
        const Vec3 t = eye.GetTargetOffset();
        EXPECT_LE(std::fabs(e.x), 1.0f);
        EXPECT_LE(std::fabs(e.y), 2.0f);
        EXPECT_LE(std::fabs(t.x), 3.0f);
        EXPECT_LE(std::fabs(t.y), 2.0f);
        EXPECT_LE(std::fabs(t.z), 3.0f);
    }
}

}  // namespace
