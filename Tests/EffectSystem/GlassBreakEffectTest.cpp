// Broken glass: cutting a pane into shards, their fall, spin and stop, the
// spin window, the fade, and drawing the shards headless.
#include "EffectWorldFake.h"

#include "Core/Random.h"
#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/ParticleRenderer.h"
#include "RenderSystem/RenderTestSupport.h"
#include "TestLogCapture.h"
#include "World/Camera.h"
#include "EffectSystem/GlassBreakEffect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace Vask;

// A pane of n triangles in the x-y plane of its space, 1 unit apart.
struct PaneData {
    // Triangles share no vertices, so corner k of triangle t is simply 3 * t + k. The largest pane
    // used here, 4,001 triangles, ends at index 12,002, which fits 16 bits.
    explicit PaneData(int triangles)
    {
        for (int t = 0; t < triangles; ++t) {
            const float x = static_cast<float>(t);
            vertices.push_back(GlassVertex{{x, 0, 0}, 0, 1});
            vertices.push_back(GlassVertex{{x + 1, 0, 0}, 1, 1});
            vertices.push_back(GlassVertex{{x, 1, 0}, 0, 0});
            for (int k = 0; k < 3; ++k)
                indices.push_back(static_cast<uint16_t>(3 * t + k));
        }
    }
    // The pane only points into the two vectors, so it is valid no longer than this object and
    // must not be kept after they change.
    GlassPane Pane() const
    {
        return GlassPane{vertices.data(), static_cast<int32_t>(vertices.size()), indices.data(),
                         static_cast<int32_t>(indices.size() / 3)};
    }
    std::vector<GlassVertex> vertices;
    std::vector<uint16_t> indices;
};

class GlassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed gives the shards the same random values on every run.
        SeedRandom(21);
        identity.SetIdentity();
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the world that each effect was given still
        // exists here.
        for (GlassBreakEffect* glass : made)
            glass->Release();
    }

    // The pane's arrays die when this returns, so the effect may read them only during Init. The
    // effect itself is released in TearDown; callers must not release it.
    GlassBreakEffect* Break(int triangles, int subdivisions, uint32_t colour = 0xFFFFFFFF)
    {
        PaneData data(triangles);
        auto* glass = new GlassBreakEffect();
        made.push_back(glass);
        EXPECT_TRUE(glass->Init(data.Pane(), identity, nullptr, &world, subdivisions, colour));
        return glass;
    }

    WorldTest::FakeTerrainWorld world;
    Matrix identity;
    std::vector<GlassBreakEffect*> made;
};

TEST_F(GlassTest, SubdivisionsMultiplyShardsByFourWithinTheBuffer)
{
    // Each cut turns one triangle into four: 2 * 4^2 = 32.
    EXPECT_EQ(Break(2, 2)->GetShards().GetShardCount(), 32);
    VaskTest::LogCapture capture;
    // 2 x 4^8 would overflow the 4,000 shards the renderer's buffer holds.
    EXPECT_EQ(Break(2, 8)->GetShards().GetShardCount(), 2048);
    // Five cuts give 2 * 4^5 = 2,048 shards; a sixth would give 8,192 and pass the limit.
    EXPECT_TRUE(capture.Contains("cut 5 times instead of 8"));
    // Without any cut the pane's own 4,001 triangles are already too many, and the count is held
    // at the limit.
    EXPECT_EQ(Break(4001, 0)->GetShards().GetShardCount(), GLASS_MAX_SHARDS);

    // Cutting keeps each shard inside its triangle, texture coordinates along.
    const GlassShards& shards = made[0]->GetShards();
    for (int32_t i = 0; i < shards.GetShardCount(); ++i) {
        for (const GlassVertex& v : shards.GetShard(i).corner) {
            EXPECT_GE(v.position.y, 0.0f);
            // In the uncut pane v runs from 1 at y = 0 to 0 at y = 1, so v = 1 - y must hold for
            // new corners as well: one cut in at y = 0.5 has v = 0.5.
            EXPECT_NEAR(v.v, 1.0f - v.position.y, 1e-5f);
            EXPECT_GE(v.u, 0.0f);
            EXPECT_LE(v.u, 1.0f);
        }
    }

    GlassBreakEffect empty;
    // A pane without triangles is refused. Break cannot be used for this, as it expects Init to
    // succeed.
    EXPECT_FALSE(empty.Init(GlassPane{}, identity, nullptr, &world, 1, 0));
}

TEST_F(GlassTest, ShardsFallFadeAndFinishAfterFiveSeconds)
{
    // The pane starts at y = 0, level with the default ground; far lower ground lets the shards
    // fall freely for the whole test.
    world.query.groundY = -1000.0f;
    GlassBreakEffect* glass = Break(2, 1);
    glass->Update(10.0f);
    EXPECT_EQ(glass->GetStep(), 0.0f);  // the first update only starts the clock
    glass->Animate();
    glass->Update(10.1f);
    const float y = glass->GetShards().GetShard(0).corner[0].position.y;
    glass->Animate();
    EXPECT_NE(glass->GetShards().GetShard(0).corner[0].position.y, y);
    // The casts ran with the brushes of physics objects left out.
    ASSERT_FALSE(world.query.rayOptions.empty());
    EXPECT_EQ(world.query.rayOptions[0] & QUERY_OPTION_PHYSICS_BRUSHES, 0u);
    // The option mask is narrowed for the casts only and must be back to all bits afterwards,
    // since other users share the query.
    EXPECT_EQ(world.query.m_dwOptions, 0xFFFFFFFFu);

    float time = 10.1f;
    int frames = 0;
    // The frame limit ends the loop if the finished flag is never set.
    while (!(glass->m_dwFlags & SCENE_FINISHED) && frames < 1000) {
        time += 0.1f;
        glass->Update(time);
        glass->Animate();
        ++frames;
    }
    // Life counts from the first update at 10.0. With steps of 0.1 the end can be noticed up to
    // one step late, hence the tolerance.
    EXPECT_NEAR(time - 10.0f, 5.0f, 0.11f);
}

TEST_F(GlassTest, StoppedShardNeitherMovesNorSpinsButFades)
{
    world.query.blockEverything = true;
    GlassBreakEffect* glass = Break(20, 0);
    // The first update starts the clock without casting; the eight casts counted below come from
    // the second.
    glass->Update(1.0f);
    glass->Update(1.1f);
    glass->Animate();
    // At most eight casts an update: the first eight shards stopped.
    const GlassShards& shards = glass->GetShards();
    EXPECT_EQ(world.query.rayOptions.size(), 8u);
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(shards.GetShard(i).gravity == 0.0f, i < 8) << i;
    // A copy, because the shard in the list goes on being updated in the frames that follow.
    const Shard stopped = shards.GetShard(0);
    for (float t : {1.2f, 1.3f, 1.4f}) {
        glass->Update(t);
        glass->Animate();
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(shards.GetShard(0).corner[k].position.x, stopped.corner[k].position.x);
    EXPECT_EQ(shards.GetShard(0).angle, 0.0f);
    // At 1.4 the effect has used 0.4 of its 5 seconds; an even fade leaves 1 - 0.08 = 0.92.
    EXPECT_LT(shards.m_fAlphaScale, 0.93f);
}

TEST_F(GlassTest, SpinWindowWalksOverTheShards32AtATime)
{
    GlassBreakEffect* glass = Break(100, 0);
    std::vector<int32_t> starts;
    for (int i = 0; i < 5; ++i) {
        starts.push_back(glass->GetShards().GetRotateStart());
        glass->Update(1.0f + 0.01f * static_cast<float>(i));
        glass->Animate();
    }
    // The start is read before each update, so the first entry is the initial value. After 96 the
    // window would start at 128, which wraps at 100 shards to 28.
    EXPECT_EQ(starts, (std::vector<int32_t>{0, 32, 64, 96, 28}));
}

class GlassDrawTest : public RenderTest::FlatDrawingTest {};

TEST_F(GlassDrawTest, ShardsDrawWithTheirPaneColourAndFade)
{
    EffectSystem effects(3u);
    WorldTest::FakeTerrainWorld world;
    world.query.blockEverything = true;  // the shards stop at once and stay in view
    Camera camera;
    camera.m_fNear = 1.0f;
    camera.m_fFar = 100.0f;
    camera.m_fAspect = 1.0f;
    camera.m_bProjectionDirty = camera.m_bViewDirty = 1;
    camera.Update();
    server->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&camera.m_Projection));
    ParticleRenderer renderer;
    renderer.SetCapacity(8);
    ASSERT_TRUE(renderer.CreateBuffer());

    // A pane of two triangles filling a square 8 units wide, 10 ahead.
    const std::vector<GlassVertex> vertices = {
        {{-4, -4, 0}, 0, 1}, {{4, -4, 0}, 1, 1}, {{4, 4, 0}, 1, 0}, {{-4, 4, 0}, 0, 0}};
    // The two triangles share corners 0 and 2, so the pane has four vertices for six indices.
    const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
    Matrix placement;
    placement.SetTranslationXYZ(0, 0, 10);
    GlassBreakEffect glass;
    ASSERT_TRUE(glass.Init(GlassPane{vertices.data(), 4, indices.data(), 2}, placement, nullptr, &world, 0,
                           0x80FF4000));
    struct Case {
        float time;
        int red;
    };
    // The pane's alpha is 0x80 and its red 0xFF, so unfaded red over black is 128. The first
    // update, at 1.0, starts the clock; at 3.5 half of the five seconds are gone and red halves to
    // 64.
    for (const Case& c : {Case{1.0f, 128}, Case{3.5f, 64}}) {
        glass.Update(c.time);
        glass.Animate();
        // Black must be restored for each case, or the second would blend over the first one's
        // picture.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        // Order matters: Reset empties the renderer, the glass then hands over its shards, and
        // only renderer.Render draws them with the camera.
        renderer.Reset();
        glass.Render(&renderer);
        renderer.Render(&camera);
        server->EndScene();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        ASSERT_FALSE(pixels.empty());
        // Alpha blended over black: the pane's colour times its alpha.
        const uint32_t centre = Pixel(pixels, WIDTH / 2, HEIGHT / 2);
        EXPECT_NEAR(static_cast<int>((centre >> 16) & 0xFF), c.red, 3) << c.time;
        // Green is 0x40, about a quarter of red's 0xFF, and is scaled by the same alpha.
        EXPECT_NEAR(static_cast<int>((centre >> 8) & 0xFF), c.red / 4, 3) << c.time;
    }
}

}  // namespace
