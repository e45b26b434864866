// The world's rain and snow: following the centre, the step cap, drops and
// their cover, water rings and splashes, the billboard switch, and the
// parameters level scripts set.
#include "EffectWorldFake.h"

#include "Core/FourCC.h"
#include "Core/Random.h"
#include "EffectSystem/ParticleRenderer.h"
#include "Script/ScriptApi.h"
#include "Script/ScriptHost.h"
#include "World/Camera.h"
#include "EffectSystem/RainEffect.h"
#include "EffectSystem/SnowEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// Counts by walking the list, independently of the system's own counter.
int Count(const ParticleSystemInstance& system)
{
    int n = 0;
    for (const Particle* p = system.GetLiveHead(); p; p = p->next)
        ++n;
    return n;
}

class WeatherTest : public ::testing::Test {
protected:
    void SetUp() override { SeedRandom(11); }

    // Registers the effect with the fake world by hand; Release takes it out again. EXPECT is used
    // because the function returns a value.
    RainEffect* MakeRain()
    {
        auto* rain = new RainEffect(&world, nullptr);
        EXPECT_TRUE(rain->Init());
        world.weathers.push_back(rain);
        return rain;
    }

    SnowEffect* MakeSnow()
    {
        auto* snow = new SnowEffect(&world, nullptr);
        EXPECT_TRUE(snow->Init());
        world.weathers.push_back(snow);
        return snow;
    }

    // Calls SetParameter with the key and the values as the script would.
    void Set(SceneObject* weather, const char* key, std::vector<float> values, bool integers = false)
    {
        // The key goes on the stack below its values as well as being passed as an argument. The
        // integers switch chooses between the two number pushes, and the stack has to be empty
        // afterwards so that calls do not affect each other.
        lua_State* L = host.GetState();
        lua_pushstring(L, key);
        for (float v : values) {
            if (integers)
                lua_pushnumber(L, static_cast<lua_Number>(v));
            else
                lua_pushfloat(L, v);
        }
        EXPECT_EQ(weather->SetParameter(key, L), 0);
        EXPECT_EQ(lua_gettop(L), 0);
    }

    Camera LookingAlong(Vec3 direction)
    {
        Camera camera;
        camera.m_vDirection = direction;
        return camera;
    }

    WorldTest::FakeTerrainWorld world;
    ScriptHost host;
};

TEST_F(WeatherTest, CentreIsFollowedAtOnceBlendedOrJumpedByDistance)
{
    struct Case {
        float move;
        std::vector<float> expected;  // the drops' centre x in the steps after the move
    };
    // Of the moves tried, the short one is followed at once and the long one jumps, while 10 is
    // blended. Its blend goes 0.05, 0.15 and so on, so x is 0.5, 1.5, up to 9.5 in the tenth step;
    // the eleventh would be 1.05 and stops at 1, which is the target.
    const Case cases[] = {
        {2.0f, {2.0f, 2.0f}},
        {60.0f, {60.0f, 60.0f}},
        // dt = 0.05: the blend starts at 0.05 and gains 0.1 a step.
        {10.0f, {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.0f, 10.0f}},
    };
    for (const Case& c : cases) {
        RainEffect* rain = MakeRain();
        const Vec3 start{0, 0, 0}, moved{c.move, 0, 0};
        // The first step settles the centre at the origin, so the move is measured from there.
        rain->Step(&start, 0.05f, nullptr);
        std::vector<float> xs;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            rain->Step(&moved, 0.05f, nullptr);
            xs.push_back(rain->GetDrops().m_vCentre.x);
        }
        ASSERT_EQ(xs.size(), c.expected.size());
        for (size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(xs[i], c.expected[i], 1e-4f) << c.move << " step " << i;
        rain->Release();
    }
    // Each case released its rain, and a released effect must have left the world's list.
    EXPECT_TRUE(world.weathers.empty());
}

TEST_F(WeatherTest, LongFramesAreSteppedAsAQuarterSecond)
{
    RainEffect* rain = MakeRain();
    const Vec3 centre{0, 0, 0};
    // A full second is passed in; without the cap it would give 6,000 births.
    rain->Step(&centre, 1.0f, nullptr);
    EXPECT_EQ(rain->GetDrops().GetLiveCount(), 1500);  // 6,000 a second for 0.25 s
    // Drops are born in the ring 100 above the centre.
    for (const Particle* p = rain->GetDrops().GetLiveHead(); p; p = p->next) {
        const float r = std::sqrt(p->position.x * p->position.x + p->position.z * p->position.z);
        ASSERT_GE(r, 19.999f);
        ASSERT_LE(r, 70.001f);
        // Exact equality works because a drop is not moved in the step that creates it.
        ASSERT_EQ(p->position.y, 100.0f);
    }
}

TEST_F(WeatherTest, DropsUnderCoverOrInACancelBoxAreKilled)
{
    struct Case {
        const char* name;
        std::vector<BoundingBox> rooms;
        std::vector<float> cancel;
    };
    const Case cases[] = {
        {"room over the east side", {BoundingBox{{0, -1000, -1000}, {1000, 1000, 1000}}}, {}},
        {"cancel box over the east side", {}, {0, -1000, -1000, 1000, 1000, 1000}},
    };
    for (const Case& c : cases) {
        // Assigned in each case, so the room of the first does not remain for the second, which
        // has to work through the cancel box alone.
        world.rooms = c.rooms;
        RainEffect* rain = MakeRain();
        if (!c.cancel.empty())
            Set(rain, "CancelArea", c.cancel);
        const Vec3 centre{0, 0, 0};
        rain->Step(&centre, 0.05f, nullptr);
        int east = 0, eastKilled = 0, westKilled = 0;
        for (const Particle* p = rain->GetDrops().GetLiveHead(); p; p = p->next) {
            // A killed drop is still in the live list after this step, so it is recognised by its
            // alpha and life both being 0.
            const bool killed = p->colour[3] == 0 && p->life == 0.0f;
            // A drop counts as covered as soon as its size reaches across the edge: one at x =
            // -0.1 with size 0.2 belongs to the east.
            if (p->draw.x + p->size >= 0.0f) {
                ++east;
                eastKilled += killed;
            } else {
                westKilled += killed;
            }
        }
        // Without any drops on the east side the next check would hold for nothing.
        EXPECT_GT(east, 0) << c.name;
        EXPECT_EQ(eastKilled, east) << c.name;
        EXPECT_EQ(westKilled, 0) << c.name;
        rain->Release();
    }
}

TEST_F(WeatherTest, RingsLieOnTheGroundInFrontOfTheCameraAndSplashesOnThem)
{
    world.query.groundY = 3.0f;
    RainEffect* rain = MakeRain();
    // The limit has to be raised first, because by default no rings are made.
    Set(rain, "DropLimit", {5}, true);
    Camera camera = LookingAlong(Vec3{0, 0, 1});
    const Vec3 centre{0, 3, 0};
    for (int i = 0; i < 10; ++i)
        rain->Step(&centre, 0.05f, &camera);
    const RainRings& rings = rain->GetRings();
    ASSERT_GT(rings.GetLiveCount(), 0);
    for (const Particle* ring = rings.GetLiveHead(); ring; ring = ring->next) {
        // The ring floats 0.2 above the ground at 3, clear of the surface.
        EXPECT_FLOAT_EQ(ring->draw.y, 3.2f);
        // Rings are quads that lie across this vector; pointing it straight down makes them lie
        // flat.
        EXPECT_EQ(ring->spawn.y, -1.0f);
        // In front of the camera: within the field of view about +z.
        EXPECT_GE(ring->draw.z, 0.0f);
        EXPECT_LE(std::fabs(std::atan2(ring->draw.x, ring->draw.z)), camera.m_fFov + 1e-4f);
    }
    // The rays ran with the horizontal ranking off, which is back on after.
    ASSERT_FALSE(world.query.rayOptions.empty());
    for (uint32_t options : world.query.rayOptions)
        EXPECT_EQ(options & QUERY_OPTION_HORIZONTAL_RANKING, 0u);
    // All option bits are set again, so later queries on the shared object behave as before.
    EXPECT_EQ(world.query.m_dwOptions, 0xFFFFFFFFu);

    const RainSplashes& splashes = rain->GetSplashes();
    ASSERT_GT(splashes.GetLiveCount(), 0);
    const Particle* ring = rings.GetLiveHead();
    // The two lists run in step from their heads: the nth splash sits on the nth ring, with half
    // its alpha in whole numbers. There may be fewer splashes than rings, but not more.
    for (const Particle* splash = splashes.GetLiveHead(); splash; splash = splash->next, ring = ring->next) {
        ASSERT_NE(ring, nullptr);
        EXPECT_NEAR(splash->draw.y, ring->draw.y, 0.051f);
        EXPECT_EQ(splash->colour[3], ring->colour[3] / 2);
    }

    // Without new rings the splashes beyond the rings go instead of sitting
    // on nothing.
    rain->GetRings().m_fRate = 0.0f;
    // Twelve steps are 0.6 seconds, long enough for the remaining rings to die. The splash count
    // is checked at each step, since it has to shrink along with the rings and not afterwards.
    for (int i = 0; i < 12; ++i) {
        rain->Step(&centre, 0.05f, &camera);
        EXPECT_LE(splashes.GetLiveCount(), rings.GetLiveCount()) << i;
    }
    EXPECT_EQ(rings.GetLiveCount(), 0);

    // No ground below: rings are parked far below the level.
    world.query.groundY = 500.0f;
    // The ground is now far above the centre, so no ray finds any below it. The rate is raised
    // again because the part above ended with no rings: 100 a second for 0.05 s makes 5.
    rain->GetRings().m_fRate = 100.0f;
    rain->Step(&centre, 0.05f, &camera);
    ASSERT_GT(rings.GetLiveCount(), 0);
    EXPECT_EQ(rings.GetLiveHead()->draw.y, -1000000.0f);
}

TEST_F(WeatherTest, DropLimitZeroMakesAndDrawsNoRings)
{
    RainEffect* rain = MakeRain();
    Camera camera = LookingAlong(Vec3{0, 0, 1});
    const Vec3 centre{0, 0, 0};
    for (int i = 0; i < 5; ++i)
        rain->Step(&centre, 0.05f, &camera);
    EXPECT_EQ(rain->GetRings().GetLiveCount(), 0);
    EXPECT_EQ(rain->GetSplashes().GetLiveCount(), 0);
    // No vertex buffer is created, because the test looks at the queue and draws nothing.
    ParticleRenderer renderer;
    renderer.SetCapacity(8);
    rain->Render(&renderer);
    // The drops alone are queued, since neither rings nor splashes were made under the default
    // limit of 0.
    EXPECT_EQ(renderer.GetQueueCount(), 1);
    Set(rain, "DropLimit", {2}, true);
    rain->Step(&centre, 0.05f, &camera);
    renderer.Reset();
    rain->Render(&renderer);
    // Drops, rings and splashes. The queue refuses systems without particles, so one step has to
    // be enough to fill both of the others.
    EXPECT_EQ(renderer.GetQueueCount(), 3);
}

TEST_F(WeatherTest, DropsTurnToCameraQuadsWhenTheViewIsSteep)
{
    RainEffect* rain = MakeRain();
    const Vec3 centre{0, 0, 0};
    struct Case {
        Vec3 direction;
        bool billboard;
    };
    // The directions are unit vectors. The switch lies between a y of 0.6 and 0.8 in size, and
    // looking up counts as steep just as looking down does.
    for (const Case& c : {Case{{0, 0, 1}, true}, Case{{0, -0.6f, 0.8f}, true}, Case{{0, -0.8f, 0.6f}, false},
                          Case{{0, 0.9f, 0.43589f}, false}}) {
        Camera camera = LookingAlong(c.direction);
        // The choice is made in Step from the camera's direction, so it has to run before the flag
        // is read.
        rain->Step(&centre, 0.05f, &camera);
        EXPECT_EQ(rain->GetDrops().IsBillboard(), c.billboard) << c.direction.y;
    }
}

TEST_F(WeatherTest, RainParametersAreMatchedWithCase)
{
    RainEffect* rain = MakeRain();
    Set(rain, "alpha", {200}, true);
    // The lower-case key is accepted without an error but changes nothing, so the default of 128
    // remains.
    EXPECT_EQ(rain->GetDrops().m_byAlpha, 128);
    Set(rain, "Alpha", {200}, true);
    EXPECT_EQ(rain->GetDrops().m_byAlpha, 200);
    Set(rain, "Size", {4});
    // The drop size is added to the ring's outer radius of 70: 70 + 4 = 74.
    EXPECT_FLOAT_EQ(rain->GetDrops().GetOuterRadius(), 74.0f);
    Set(rain, "Velocity", {0, -10, 2});
    EXPECT_EQ(rain->GetDrops().m_vVelocity.z, 2.0f);
    Set(rain, "EmitNumber", {40});
    EXPECT_EQ(rain->GetDrops().m_fRate, 40.0f);
    Set(rain, "CancelArea", {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(rain->GetCancelBoxes().Count(), 1);
    // The six values are the minimum corner followed by the maximum corner, so the last one is the
    // maximum z.
    EXPECT_EQ(rain->GetCancelBoxes()[0].max.z, 6.0f);
    Set(rain, "CancelArea", {1, 2});  // too few values
    // A short list adds no box and leaves the existing one alone.
    EXPECT_EQ(rain->GetCancelBoxes().Count(), 1);
    // Set pushes numbers only, so the boolean goes on the stack by hand, without the key below it.
    lua_pushboolean(host.GetState(), 1);
    rain->SetParameter("UseCamera", host.GetState());
    EXPECT_TRUE(rain->UsesCamera());
    EXPECT_EQ(rain->GetKind(), MakeFourCC("RAIN"));
}

TEST_F(WeatherTest, SnowKeysChooseTheirSystemByTheirFirstLetters)
{
    SnowEffect* snow = MakeSnow();
    EXPECT_FLOAT_EQ(snow->GetSnow().GetOuterRadius(), 70.2f);
    EXPECT_FLOAT_EQ(snow->GetSmoke().GetOuterRadius(), 78.5f);
    EXPECT_EQ(snow->GetSmoke().GetMaterial()->GetFrameCount(), 16);
    struct Case {
        const char* key;
        int snowAlpha, smokeAlpha;
    };
    // The settings carry over from row to row, and the value rises by one each time. A capital S
    // at the start reaches the smoke (3 and 6). The other dotted keys reach the snow, even
    // "smoke." in lower case (2) and "xS." (4). The bare "Alpha" (5) changes neither.
    const Case cases[] = {
        {"snow.Alpha", 1, 64},  {"smoke.Alpha", 2, 64}, {"Smoke.Alpha", 2, 3},
        {"xS.Alpha", 4, 3},     {"Alpha", 4, 3},        {"S.Alpha", 4, 6},
    };
    int value = 1;
    for (const Case& c : cases) {
        Set(snow, c.key, {static_cast<float>(value++)}, true);
        EXPECT_EQ(snow->GetSnow().m_byAlpha, c.snowAlpha) << c.key;
        EXPECT_EQ(snow->GetSmoke().m_byAlpha, c.smokeAlpha) << c.key;
    }
    EXPECT_EQ(snow->GetKind(), MakeFourCC("SNOW"));
}

TEST_F(WeatherTest, SnowAtAlphaZeroFreezesAndCancelBoxesActOneStepLater)
{
    SnowEffect* snow = MakeSnow();
    const Vec3 centre{0, 0, 0};
    // The world's pre-run: 59 steps of 0.05 s without a camera.
    for (int i = 0; i < 59; ++i)
        snow->Step(&centre, 0.05f, nullptr);
    ASSERT_GT(snow->GetSnow().GetLiveCount(), 1000);
    ASSERT_GT(snow->GetSmoke().GetLiveCount(), 100);

    Set(snow, "snow.Alpha", {0}, true);
    const Vec3 before = snow->GetSnow().GetLiveHead()->position;
    const int live = snow->GetSnow().GetLiveCount();
    // At alpha 0 this step must neither move the flakes nor add or remove any.
    snow->Step(&centre, 0.05f, nullptr);
    EXPECT_EQ(snow->GetSnow().GetLiveCount(), live);
    EXPECT_EQ(snow->GetSnow().GetLiveHead()->position.y, before.y);
    ParticleRenderer renderer;
    renderer.SetCapacity(4);
    snow->Render(&renderer);
    // The frozen snow still has particles, so it is its alpha, not an empty list, that keeps it
    // out of the queue.
    EXPECT_EQ(renderer.GetQueueCount(), 1);  // the smoke only
    Set(snow, "snow.Alpha", {64}, true);

    auto killed = [](const ParticleSystemInstance& system) {
        int n = 0;
        for (const Particle* p = system.GetLiveHead(); p; p = p->next)
            n += p->colour[3] == 0;
        return n;
    };
    // The box spans 1,000 to each side of the centre, so it covers every flake.
    Set(snow, "snow.CancelArea", {-1000, -1000, -1000, 1000, 1000, 1000});
    snow->Step(&centre, 0.05f, nullptr);
    // Unlike the rain's drops, which are killed in the first step after the box is set, the flakes
    // pass this step untouched.
    EXPECT_EQ(killed(snow->GetSnow()), 0);
    snow->Step(&centre, 0.05f, nullptr);
    // The whole list is killed, including the flakes born in this same step.
    EXPECT_EQ(killed(snow->GetSnow()), Count(snow->GetSnow()));
}

}  // namespace
