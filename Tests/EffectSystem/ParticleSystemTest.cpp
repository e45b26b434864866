// Particle systems: emission, capacity, lifetime, the alpha freeze, the
// emitter shapes, frames, and the settings that would divide by zero.
#include "EffectSystem/ParticleSystem.h"

#include "Core/Random.h"
#include "Core/VScriptMemoryStream.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/KeyTrack.h"
#include "EffectWriter.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Builds a track whose keys use the first value component; the others stay zero. The count is set
// first because SetKey then fills the keys by index. The caller receives a raw pointer from new.
KeyTrack* FloatTrack(std::initializer_list<std::pair<float, float>> keys)
{
    auto* track = new KeyTrack();
    track->SetKeyCount(static_cast<uint32_t>(keys.size()));
    uint32_t i = 0;
    for (auto [time, value] : keys) {
        EffectTrackKey key{};
        key.time = time;
        key.value[0] = value;
        track->SetKey(i++, key);
    }
    return track;
}

class ParticleSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed makes the random shapes repeat from run to run.
        SeedRandom(7);
        identity.SetIdentity();
        // The base settings the tests vary: room for 64, one birth per unit of time, and a
        // lifetime long enough that nothing dies unless a test shortens it.
        def.m_iDefaultCapacity = 64;
        def.m_fRate = 1.0f;
        def.m_fLifetime = 1000.0f;
        def.m_iShape = 0;
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the instances go while the
        // definition they were made from still exists.
        for (ParticleSystemInstance* instance : instances)
            instance->Release();
    }

    // With capacity 0 the instance takes the definition's default of 64. TearDown releases what is
    // made here, so a test must not release it as well. The cast holds because def is a
    // ParticleSystemStd. Settings are changed on def before the call.
    ParticleSystemStdInstance* Make(int32_t capacity = 0)
    {
        auto* instance = static_cast<ParticleSystemStdInstance*>(def.CreateInstance(capacity));
        instances.push_back(instance);
        return instance;
    }

    // Follows the live list from its head. Births join at the tail, so the oldest particle comes
    // first and back() is the newest.
    std::vector<Vec3> Positions(const ParticleSystemInstance* instance)
    {
        std::vector<Vec3> out;
        for (const Particle* p = instance->GetLiveHead(); p; p = p->next)
            out.push_back(p->position);
        return out;
    }

    EffectSystem effects{5u};
    ParticleSystemStd def;
    Matrix identity;
    std::vector<ParticleSystemInstance*> instances;
};

TEST_F(ParticleSystemTest, BirthsFollowTheRateWithTheFractionCarried)
{
    struct Case {
        float rate;
        std::vector<int> births;
    };
    // At rate 0.25 the sum reaches 1 in the fourth update, so that one gives the birth. At 2.5 the
    // first update gives 2 and carries 0.5, and the next reaches 3.0 and gives 3. Both rates are
    // exact in binary, so no rounding shifts a birth.
    const Case cases[] = {
        {0.25f, {0, 0, 0, 1, 0, 0, 0, 1}},
        {2.5f, {2, 3, 2, 3}},
        {0.0f, {0, 0}},
    };
    for (const Case& c : cases) {
        def.m_fRate = c.rate;
        ParticleSystemStdInstance* instance = Make();
        std::vector<int> births;
        int before = 0;
        for (size_t i = 0; i < c.births.size(); ++i) {
            instance->Update(&identity, static_cast<float>(i), 1.0f);
            // The change in the live count equals the births because no particle dies within these
            // few updates.
            births.push_back(instance->GetLiveCount() - before);
            before = instance->GetLiveCount();
        }
        EXPECT_EQ(births, c.births) << c.rate;
    }
}

TEST_F(ParticleSystemTest, OnePlaceAlwaysStaysFree)
{
    def.m_fRate = 100.0f;
    ParticleSystemStdInstance* instance = Make(10);
    instance->Update(&identity, 0.0f, 1.0f);
    // A second update with 100 more births due must not take the last place either.
    instance->Update(&identity, 0.1f, 1.0f);
    EXPECT_EQ(instance->GetLiveCount(), 9);
    EXPECT_EQ(instance->GetCapacity(), 10);
}

TEST_F(ParticleSystemTest, ParticleDiesInTheUpdateItsLifeFallsBelowZero)
{
    def.m_fLifetime = 30.0f;
    // Capacity 2 leaves room for a single particle, so the list head is the one under test.
    ParticleSystemStdInstance* instance = Make(2);
    instance->Update(&identity, 0.0f, 1.0f);
    ASSERT_EQ(instance->GetLiveCount(), 1);
    Particle* first = instance->GetLiveHead();
    // A newborn is not aged in the update that creates it. It starts at 30, and thirty steps of 1
    // bring it to exactly 0, which still counts as alive.
    for (int i = 0; i < 30; ++i)
        instance->Update(&identity, 0.0f, 1.0f);
    EXPECT_EQ(instance->GetLiveHead(), first);
    EXPECT_EQ(first->life, 0.0f);
    instance->Update(&identity, 0.0f, 1.0f);  // the 31st step: it dies, a new one is born
    ASSERT_EQ(instance->GetLiveCount(), 1);
    // The dead are removed before births, or the single place would still be taken and the list
    // empty afterwards. The full life identifies the newborn, since the pool may hand out the same
    // address again.
    EXPECT_EQ(instance->GetLiveHead()->life, 30.0f);
}

TEST_F(ParticleSystemTest, AlphaTrackAtZeroFreezesTheSystem)
{
    // The alpha falls from 1 to 0 at time 1 and rises again to 1 at time 2. The test passes the
    // time by hand, so it can stay on the zero.
    def.m_pAlphaTrack = FloatTrack({{0, 1}, {1, 0}, {2, 1}});
    def.m_pVelocityTrack = new KeyTrack();
    // One key is enough for a constant velocity of 1 along y, which makes movement visible in the
    // positions.
    def.m_pVelocityTrack->SetKeyCount(1);
    EffectTrackKey up{};
    up.value[1] = 1.0f;
    def.m_pVelocityTrack->SetKey(0, up);
    ParticleSystemStdInstance* instance = Make();
    instance->Update(&identity, 0.0f, 1.0f);
    instance->Update(&identity, 0.5f, 1.0f);
    const int live = instance->GetLiveCount();
    const std::vector<Vec3> frozen = Positions(instance);
    const float life = instance->GetLiveHead()->life;
    // The step is still 1.0 while the time stays at 1, so births, ageing and movement would show
    // up if the zero alpha did not stop them.
    for (int i = 0; i < 3; ++i)
        instance->Update(&identity, 1.0f, 1.0f);
    EXPECT_EQ(instance->GetLiveCount(), live);
    EXPECT_EQ(instance->GetLiveHead()->life, life);
    EXPECT_EQ(Positions(instance)[0].y, frozen[0].y);
    instance->Update(&identity, 1.5f, 1.0f);  // rising again: it moves and emits
    EXPECT_GT(instance->GetLiveCount(), live);
    EXPECT_GT(Positions(instance)[0].y, frozen[0].y);
    // Time 1.5 lies halfway between the keys 0 and 1, which gives 0.5.
    EXPECT_FLOAT_EQ(instance->m_fAlphaScale, 0.5f);
}

TEST_F(ParticleSystemTest, ShapesPlaceBirthsOnTheirSurfaces)
{
    // The three different sizes show which component a shape reads. The box spans half of each
    // extent to either side: 1.5 in x, 2 in z and 1 in y. The annulus runs from 3 to 3 + 2 = 5.
    def.m_vShapeSize = Vec3{2.0f, 3.0f, 4.0f};  // radius, extent x, extent z
    def.m_vLine = Vec3{0.0f, 0.0f, 5.0f};
    struct Case {
        int32_t shape;
        const char* name;
        std::function<bool(const Vec3&)> on;
    };
    auto near = [](float a, float b) { return std::fabs(a - b) < 1e-4f; };
    auto flat = [](const Vec3& p) { return std::sqrt(p.x * p.x + p.z * p.z); };
    const Case cases[] = {
        {SHAPE_LINE, "line", [&](const Vec3& p) { return p.x == 0 && p.y == 0 && p.z >= 0 && p.z <= 5; }},
        {SHAPE_DISC, "disc", [&](const Vec3& p) { return p.y == 0 && flat(p) <= 2.0001f; }},
        {SHAPE_SPHERE, "sphere", [&](const Vec3& p) { return near(p.Length(), 2.0f); }},
        {SHAPE_BOX, "box",
         [&](const Vec3& p) { return std::fabs(p.x) <= 1.5f && std::fabs(p.z) <= 2.0f && std::fabs(p.y) <= 1.0f; }},
        {SHAPE_CYLINDER, "cylinder", [&](const Vec3& p) { return flat(p) <= 2.0001f && std::fabs(p.y) <= 2.0f; }},
        {SHAPE_RING, "ring", [&](const Vec3& p) { return near(flat(p), 2.0f) && p.y >= 0 && p.y <= 4.0f; }},
        {SHAPE_ANNULUS, "annulus", [&](const Vec3& p) { return flat(p) >= 2.9999f && flat(p) <= 5.0001f; }},
        {0, "none", [&](const Vec3& p) { return p.x == 0 && p.y == 0 && p.z == 0; }},
    };
    // Forty births in one update fit into the default capacity of 64. The positions are random, so
    // the cases test bounds and not exact values.
    def.m_fRate = 40.0f;
    for (const Case& c : cases) {
        def.m_iShape = c.shape;
        ParticleSystemStdInstance* instance = Make();
        instance->Update(&identity, 0.0f, 1.0f);
        const std::vector<Vec3> positions = Positions(instance);
        // Must come before the loop, since an empty list would pass it without testing anything.
        ASSERT_EQ(positions.size(), 40u) << c.name;
        for (const Vec3& p : positions)
            EXPECT_TRUE(c.on(p)) << c.name << " " << p.x << " " << p.y << " " << p.z;
    }
}

TEST_F(ParticleSystemTest, PointsShapeCyclesThroughItsPointsInOrder)
{
    def.m_iShape = SHAPE_POINTS;
    for (int32_t count : {2, 3}) {
        // Replaces the array of the previous round. The earlier instance is still alive but is not
        // updated again, so it does not read the new points.
        def.m_pPoints = std::make_unique<Vec3[]>(count);
        for (int32_t i = 0; i < count; ++i)
            def.m_pPoints[i] = Vec3{static_cast<float>(i + 1), 0, 0};
        def.m_nPoints = count;
        ParticleSystemStdInstance* instance = Make();
        std::vector<float> xs;
        // One birth per update, and x is the point's index plus one. Seven births go round more
        // than twice, so the wrap is seen for both counts.
        for (int i = 0; i < 7; ++i) {
            instance->Update(&identity, 0.0f, 1.0f);
            xs.push_back(Positions(instance).back().x);
        }
        EXPECT_EQ(xs, count == 2 ? (std::vector<float>{1, 2, 1, 2, 1, 2, 1})
                                 : (std::vector<float>{1, 2, 3, 1, 2, 3, 1}));
    }
}

TEST_F(ParticleSystemTest, SeededShapesRepeatAndTheGeneratorGoesOn)
{
    def.m_iShape = SHAPE_DISC;
    def.m_vShapeSize = Vec3{5, 0, 0};
    def.m_iSeed = 17;
    def.m_iSeedStep = 3;
    def.m_fRate = 4.0f;
    ParticleSystemStdInstance* a = Make();
    a->Update(&identity, 0.0f, 1.0f);
    // By now the first instance has drawn from the shared generator. Equal positions therefore
    // have to come from the seed settings, not from the generator's state at the start.
    ParticleSystemStdInstance* b = Make();
    b->Update(&identity, 0.0f, 1.0f);
    const std::vector<Vec3> pa = Positions(a), pb = Positions(b);
    ASSERT_EQ(pa.size(), 4u);
    for (size_t i = 0; i < pa.size(); ++i)
        EXPECT_EQ(pa[i].x, pb[i].x) << i;
    // The seed step gives successive births different seeds; without it they would land on the
    // same spot.
    EXPECT_NE(pa[0].x, pa[1].x);
    // The generator is not left on the last seed (17 + 3 x 4 live, then the
    // disc's two draws).
    const int next = Random();
    // Replays what the generator would hold had the last birth left it seeded: seed 29, two draws
    // for the disc, and then the third, which must differ from the value taken above.
    SeedRandom(17 + 3 * 4);
    Random();
    Random();
    EXPECT_NE(Random(), next);
}

TEST_F(ParticleSystemTest, FramesStickAtTheLastOrWrapWithLoop)
{
    SpriteFrame frames[3] = {};
    def.m_Material.SetFrames(frames, 3);
    def.m_Material.m_fAnimSpeed = 1.0f;
    for (bool loop : {false, true}) {
        def.m_Material.m_bLoop = loop;
        // A single place and the long lifetime keep the same particle at the head, so the indices
        // follow one particle through its frames.
        ParticleSystemStdInstance* instance = Make(2);
        std::vector<int32_t> indices;
        for (int i = 0; i < 5; ++i) {
            instance->Update(&identity, 0.0f, 1.0f);
            // The newborn shows frame 0 and a speed of 1 moves it on by one frame per update. The
            // fourth update is the first past the last frame, where the two modes part.
            indices.push_back(instance->GetLiveHead()->frameIndex);
        }
        EXPECT_EQ(indices, loop ? (std::vector<int32_t>{0, 1, 2, 0, 1}) : (std::vector<int32_t>{0, 1, 2, 2, 2}));
    }
    // A material without frames still reports one, and an index past it gets a usable frame.
    SpriteMaterial plain;
    EXPECT_EQ(plain.GetFrameCount(), 1);
    EXPECT_EQ(plain.GetFrame(5).uv[4], 1.0f);
}

TEST_F(ParticleSystemTest, ParticlesFollowTheEmitterUnlessInWorldSpace)
{
    Matrix moved;
    moved.SetTranslationXYZ(10, 0, 0);
    for (uint32_t flags : {0u, PS_WORLD_SPACE}) {
        def.m_dwFlags = flags;
        def.m_fRate = 1.0f;
        ParticleSystemStdInstance* instance = Make(2);
        instance->Update(&identity, 0.0f, 1.0f);
        // The one particle was born at the origin, and with capacity 2 there is no second birth.
        // Moving the emitter by 10 therefore shifts its drawn x to 10, unless world space keeps it
        // at 0.
        instance->Update(&moved, 0.0f, 1.0f);
        EXPECT_EQ(instance->GetLiveHead()->draw.x, flags ? 0.0f : 10.0f) << flags;
    }
}

TEST_F(ParticleSystemTest, SettingsThatWouldDivideByZeroAreHarmless)
{
    // No room at all: nothing is taken from an empty free list.
    ParticleSystemStd empty;
    empty.m_fRate = 5.0f;
    // Made without Make, because it belongs to the local definition. It is released by hand before
    // that definition goes out of scope.
    auto* bare = static_cast<ParticleSystemStdInstance*>(empty.CreateInstance(0));
    bare->Update(&identity, 0.0f, 1.0f);
    EXPECT_EQ(bare->GetLiveCount(), 0);
    bare->Release();
    // A lifetime of 0 on ageless particles gives finite track times.
    def.m_fLifetime = 0.0f;
    def.m_dwFlags = PS_AGELESS;
    def.m_pSizeTrack = FloatTrack({{0, 1}, {1, 3}});
    ParticleSystemStdInstance* instance = Make(4);
    instance->Update(&identity, 0.0f, 1.0f);
    instance->Update(&identity, 0.0f, 1.0f);
    ASSERT_NE(instance->GetLiveHead(), nullptr);
    // The size is the track's value at time 1: with a lifetime of 0 the particle is read as being
    // at the end of its track.
    EXPECT_EQ(instance->GetLiveHead()->size, 3.0f);
    // The points shape without points emits at the centre.
    def.m_iShape = SHAPE_POINTS;
    // The fixture is new for this test and no points were set, so the list is empty here.
    ParticleSystemStdInstance* pointless = Make(4);
    pointless->Update(&identity, 0.0f, 1.0f);
    EXPECT_EQ(Positions(pointless)[0].x, 0.0f);
}

TEST(ParticleSystemLoadTest, ReaderClampsWhatWouldDivideByZero)
{
    std::vector<uint8_t> file;
    std::string error;
    // Has to stop the test on failure, since the payload below is cut at a fixed offset that a
    // short file would not reach.
    ASSERT_TRUE(Vask::Tools::CompileEffectText(
        "effect T\nduration 1\nsystem s\ncapacity 4\nlifetime 10\nshape points\npoint 1 2 3\nend\n", file, error))
        << error;
    // The payload of system "s" follows the 88 bytes of headers; its base
    // part and track mask take 46 bytes, the lifetime comes next, and the
    // point list (count and one point) ends it.
    const std::vector<uint8_t> payload(file.begin() + 88, file.end());
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* warning;
        std::function<bool(const ParticleSystemStd&)> clamped;
    };
    const Case cases[] = {
        {"lifetime 0", [](std::vector<uint8_t>& b) { std::memset(&b[46], 0, 4); }, "has a lifetime of 0",
         [](const ParticleSystemStd& s) { return s.m_fLifetime == 1.0f; }},
        {"no points",
         [](std::vector<uint8_t>& b) {
             // The 16 bytes are the 4-byte count and one point of three 4-byte floats. Four zero
             // bytes go back on as a count of 0, so the payload still ends cleanly after the list.
             b.resize(b.size() - 16);
             b.resize(b.size() + 4, 0);
         },
         "emits from points but has none", [](const ParticleSystemStd& s) { return s.m_iShape == 0; }},
    };
    for (const Case& c : cases) {
        // Works on a copy, so the damage of one case does not reach the next.
        std::vector<uint8_t> bytes = payload;
        c.damage(bytes);
        VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Has to exist before Load, which writes the warning it looks for.
        VaskTest::LogCapture capture;
        ParticleSystemStd system;
        // The bad value is replaced and reported, and the load still succeeds: a lifetime of 0
        // becomes 1, and a points shape without points becomes shape 0.
        ASSERT_TRUE(system.Load(&stream)) << c.name;
        EXPECT_TRUE(capture.Contains(c.warning)) << c.name;
        EXPECT_TRUE(c.clamped(system)) << c.name;
    }
}

}  // namespace
