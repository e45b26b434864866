// The screen post effects of the demo level's main view, each read back
// against the same view drawn without it: the glow brightens the bright
// parts, depth of field blurs the far (or the near) part and leaves the
// other, motion blur mixes in the frame before, the colour filter tints and
// fades, the table filter maps every colour through its table and fades
// between two tables. One level load serves every case of a test.
#include "DataRootTest.h"
#include "LandscapeFixtures.h"

#include "Core/Random.h"
#include "Landscape/LandscapeCreators.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Texture.h"
#include "TerrainWorld/TerrainWorld.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Vask;

int PostChannel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

int PostBrightness(uint32_t pixel) { return PostChannel(pixel, 16) + PostChannel(pixel, 8) + PostChannel(pixel, 0); }

// The largest difference of one channel between two frames over the rows.
int LargestChannelChange(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width, int firstRow,
                         int lastRow)
{
    int largest = 0;
    for (int y = firstRow; y <= lastRow; ++y)
        for (int x = 0; x < width; ++x)
            for (int shift : {0, 8, 16})
                largest = std::max(largest, std::abs(PostChannel(a[y * width + x], shift) -
                                                     PostChannel(b[y * width + x], shift)));
    return largest;
}

class ScreenPostEffects : public LandscapeTest::DataRootTest {
protected:
    static constexpr float POST_DT = 0.02f;
    static constexpr Vec3 YARD_AHEAD{1.0f, -0.3f, 0.0f};

    void SetUp() override
    {
        DataRootTest::SetUp();
        // What the world draws at random starts from the generator's first
        // state, whatever ran before: the cases compare frames with a frame
        // drawn before.
        SeedRandom(1);
        for (const auto& [alias, path] : {std::pair{"shaders", "Shaders\\"}, std::pair{"vs", "Shaders\\VS\\"},
                                          std::pair{"ps", "Shaders\\PS\\"}, std::pair{"scripts", "Scripts\\"},
                                          std::pair{"textures", "Textures\\"}})
            root->SetPathAlias(alias, path);
        InitSurfaces();
        ASSERT_GE(LoadSurfaceFile("Scripts\\Surfaces.vaskvs"), 0);
        InstallLandscapeCreators();
        // The blur the game's start-up makes.
        server->CreateBlurPostProcess();
        world = std::make_unique<TerrainWorld>();
        ASSERT_TRUE(world->Init());
        ASSERT_TRUE(world->LoadLevelFile("Levels\\Demo\\demo.swd", nullptr));
        // The level's filters switch the glow on; each case switches on
        // what it looks at.
        r_glow.SetBool(false);
        r_glow_b.SetInt(255);
        r_glowstrength.SetFloat(1.0f);
        // The yard's look down at the front yard crate, the hills and the
        // sky beyond.
        LandscapeTest::Aim(camera, Vec3{-150, 30, 0}, YARD_AHEAD);
    }

    void TearDown() override
    {
        r_glow.SetBool(false);
        r_motionblur.SetFloat(0.0f);
        r_dof.SetBool(true);
        r_motionblurenabled.SetBool(true);
        if (world)
            world->Clear();
        world.reset();
        SetLandscapeCreators(nullptr, nullptr);
        SetVegetationCreator(nullptr);
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        ShutdownSurfaces();
        DataRootTest::TearDown();
    }

    std::vector<uint32_t> Draw(float dt = POST_DT)
    {
        server->BeginScene();
        world->Render(0.0f, dt, &camera, 0);
        server->EndScene();
        std::vector<uint32_t> pixels = ReadBackBuffer();
        server->Present(nullptr);
        return pixels;
    }

    // The depth-of-field setting of the world: mode, focus distance, focus
    // range and strength, at once.
    void SetDepthOfField(float mode, float focus, float range)
    {
        const float values[4] = {mode, focus, range, 1.0f};
        world->SetPostEffect(9, values);
    }

    std::unique_ptr<TerrainWorld> world;
    Camera camera;
};

TEST_F(ScreenPostEffects, GlowDepthOfFieldAndMotionBlurChangeTheFrameTheirWay)
{
    const std::vector<uint32_t> plain = Draw();
    ASSERT_EQ(plain.size(), static_cast<size_t>(WIDTH * HEIGHT));
    const int top = 0, middle = HEIGHT / 2, bottom = HEIGHT - 1;

    // Glow: a linear luminance with a gain adds light, never takes any.
    r_glow.SetBool(true);
    r_glow_r.SetFloat(1.0f);
    r_glow_g.SetFloat(2.0f);
    r_glowstrength.SetFloat(1.0f);
    const std::vector<uint32_t> glowing = Draw();
    r_glow.SetBool(false);
    int64_t added = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_GE(PostBrightness(glowing[i]) + 3, PostBrightness(plain[i])) << i;
        added += PostBrightness(glowing[i]) - PostBrightness(plain[i]);
    }
    EXPECT_GT(added, static_cast<int64_t>(WIDTH * HEIGHT) * 30) << "the sky and the lit ground glow";
    EXPECT_EQ(LargestChannelChange(Draw(), plain, WIDTH, top, bottom), 0) << "glow off: the frame as before";

    // Depth of field: in focus up to 60 units, blurred by 200. Far (the
    // hills and the trees on the horizon) or near (the ground at the
    // bottom) changes; the near ground, or the sky, keeps its pixels.
    struct DofCase {
        const char* what;
        float mode;
        bool farBlurred;
    };
    const int farTop = middle - 10, farBottom = middle + 4, nearTop = bottom - 6;
    for (const DofCase& c : {DofCase{"simple", 1.0f, true}, DofCase{"simple inverted", 2.0f, false},
                             DofCase{"full", 3.0f, true}}) {
        SCOPED_TRACE(c.what);
        SetDepthOfField(c.mode, 60.0f, 200.0f);
        const std::vector<uint32_t> focused = Draw();
        const int farChange = LargestChannelChange(focused, plain, WIDTH, farTop, farBottom);
        const int nearChange = LargestChannelChange(focused, plain, WIDTH, nearTop, bottom);
        if (c.farBlurred) {
            EXPECT_GT(farChange, 20) << "the hills against the sky";
            EXPECT_LE(nearChange, 6);
        } else {
            EXPECT_GT(nearChange, 6);
            EXPECT_LE(LargestChannelChange(focused, plain, WIDTH, top, farTop - 4), 6) << "the sky stays";
        }
    }
    SetDepthOfField(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(LargestChannelChange(Draw(), plain, WIDTH, top, bottom), 0) << "mode 0: no depth of field";

    // While a render target is bound the back buffer is left alone.
    server->BeginScene();
    world->Render(0.0f, POST_DT, &camera, 0);
    RenderTarget* bound = world->m_post.ScratchTarget();
    ASSERT_NE(bound, nullptr);
    server->SetRenderTarget(bound, false);
    world->m_post.ApplyDepthOfField(false, 1);
    server->SetRenderTarget(nullptr, false);
    server->EndScene();
    EXPECT_EQ(LargestChannelChange(ReadBackBuffer(), plain, WIDTH, top, bottom), 0);
    server->Present(nullptr);

    // Motion blur at 15 a second over 0.02 s: 0.3 of the frame before, the
    // camera turned away from the pond (whose frames move on).
    const Vec3 eye = camera.m_vPosition;
    const float fifteen = 15.0f;
    world->SetPostEffect(13, &fifteen);
    const std::vector<uint32_t> before = Draw();
    EXPECT_LE(LargestChannelChange(before, plain, WIDTH, top, bottom), 2) << "no history yet: nothing blended";
    LandscapeTest::Aim(camera, eye, Vec3{0.8f, -0.3f, -0.6f});
    const std::vector<uint32_t> smeared = Draw();
    r_motionblur.SetFloat(0.0f);
    const std::vector<uint32_t> turned = Draw();
    int checked = 0;
    for (size_t i = 0; i < turned.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int now = PostChannel(turned[i], shift), old = PostChannel(before[i], shift);
            if (std::abs(now - old) < 40)
                continue;
            ++checked;
            EXPECT_NEAR(PostChannel(smeared[i], shift), now + 0.3f * static_cast<float>(old - now), 4.0f) << i;
        }
    EXPECT_GT(checked, 20) << "the turn changes the picture";
}

TEST_F(ScreenPostEffects, MotionBlurCapturesByTheFrameTimeAndStartsAgainAfterAResize)
{
    const float fifteen = 15.0f;
    struct Case {
        float dt;
        int interval;
    };
    for (const Case& c : {Case{0.01f, 3}, Case{0.02f, 2}, Case{0.05f, 1}}) {
        SCOPED_TRACE(c.dt);
        world->SetPostEffect(13, &fifteen);  // a change of the setting drops the history
        std::vector<int32_t> captured;
        for (int frame = 0; frame < 7; ++frame) {
            Draw(c.dt);
            captured.push_back(world->m_post.m_settings.motionBlurState);
        }
        for (size_t i = 1; i < captured.size(); ++i) {
            const int32_t step = captured[i] - captured[i - 1];
            EXPECT_TRUE(step == 0 || step == c.interval) << i << ": " << step;
        }
        EXPECT_EQ(captured.back() - captured.front(), 6);
    }

    // After a resize the history is made anew at the new size: nothing to
    // blend, captured at once.
    ASSERT_TRUE(server->ResizeWindowedBackBuffer(WIDTH, HEIGHT / 2));
    server->BeginScene();
    world->Render(0.0f, POST_DT, &camera, 0);
    server->EndScene();
    server->Present(nullptr);
    EXPECT_EQ(world->m_post.m_state.history->GetHeight(), HEIGHT / 2);
    EXPECT_EQ(static_cast<uint32_t>(world->m_post.m_settings.motionBlurState), world->m_post.m_state.postFrame);
}

TEST_F(ScreenPostEffects, TheColourFilterTintsAndFadesOut)
{
    const std::vector<uint32_t> plain = Draw();
    const int32_t on = 1;
    // Switched on every frame (as the HUD's heartbeat does) while its shader
    // cannot be had: asked for and reported once, and off. (The level made
    // it as it loaded: it goes first.)
    world->m_post.ReleaseLevelFilters();
    root->SetPathAlias("ps", "Shaders\\Missing\\");
    for (int frame = 0; frame < 3; ++frame)
        world->SetPostEffect(3, &on);
    EXPECT_FALSE(world->m_post.m_settings.cutSceneOn);
    EXPECT_EQ(capture->log.Count("WARNING: Failed to initialize color post effect pixel shader"), 1);
    EXPECT_EQ(capture->log.Count("PostCutScene.psh> not found"), 1) << capture->log.Text();
    root->SetPathAlias("ps", "Shaders\\PS\\");
    world->m_post.m_settings.cutSceneShaderMissing = false;  // as a new world would

    world->SetPostEffect(3, &on);
    ASSERT_TRUE(world->m_post.m_settings.cutSceneOn) << capture->log.Text();
    // Red at full strength, at once: every pixel is its grey in red.
    const float red[5] = {1.0f, 0.0f, 0.0f, 1.0f, 2000.0f};
    world->SetPostEffect(4, red);
    const std::vector<uint32_t> tinted = Draw();
    for (size_t i = 0; i < plain.size(); i += 7) {
        const uint32_t p = plain[i];
        const float grey = 0.299f * static_cast<float>(PostChannel(p, 16)) +
                           0.587f * static_cast<float>(PostChannel(p, 8)) + 0.114f * static_cast<float>(PostChannel(p, 0));
        EXPECT_NEAR(PostChannel(tinted[i], 16), grey, 3.0f) << i;
        EXPECT_LE(PostChannel(tinted[i], 8), 1) << i;
        EXPECT_LE(PostChannel(tinted[i], 0), 1) << i;
    }

    // Off at 2 a second: 0.04 a frame of 0.02 s, never below the target,
    // and once below 0.001 nothing is drawn.
    const float gone[5] = {1.0f, 0.0f, 0.0f, 0.0f, 2.0f};
    world->SetPostEffect(4, gone);
    Draw();
    EXPECT_NEAR(world->m_post.m_settings.startColour[3], 0.96f, 1e-5f);
    EXPECT_NEAR(world->m_post.m_settings.startColour[1], 0.0f, 1e-6f) << "green stays on its target";
    for (int frame = 0; frame < 30; ++frame)
        Draw();
    EXPECT_EQ(world->m_post.m_settings.startColour[3], 0.0f);
    const std::vector<uint32_t> faded = Draw();
    world->SetPostEffect(3, nullptr);
    EXPECT_LE(LargestChannelChange(Draw(), faded, WIDTH, 0, HEIGHT - 1), 1) << "the trees sway";
    world->SetPostEffect(3, &on);

}

TEST_F(ScreenPostEffects, TheTableFilterMapsTheFrameAndFadesBetweenTables)
{
    const std::vector<uint32_t> plain = Draw();
    Texture* dark = LoadVolumeTexture(WriteVolumeImage("dark.dds", 4, 0x40).c_str());
    Texture* light = LoadVolumeTexture(WriteVolumeImage("light.dds", 4, 0xC0).c_str());
    ASSERT_NE(dark, nullptr) << capture->log.Text();
    ASSERT_NE(light, nullptr);
    const int32_t on = 1;
    world->SetPostEffect(5, &on);
    ASSERT_TRUE(world->m_post.m_settings.filterOn) << capture->log.Text();
    world->m_levelFile.env.tableFactor[0] = 1.0f;
    world->m_post.m_state.tableStrength = 1.0f;

    // The value the middle pixel shows for each frame of 0.25 s (a fade at
    // 2 a second: two frames).
    auto middle = [&](Texture* table) {
        world->SetPostEffect(6, table);
        const std::vector<uint32_t> pixels = Draw(0.25f);
        return PostChannel(Pixel(pixels, WIDTH / 2, HEIGHT / 2), 8);
    };
    // The first table fades in from none over the strength; at full
    // strength it replaces the frame.
    const int before = PostChannel(Pixel(plain, WIDTH / 2, HEIGHT / 2), 8);
    EXPECT_NEAR(middle(dark), before, 1);
    EXPECT_NEAR(middle(dark), (before + 0x40) / 2, 2);
    EXPECT_NEAR(middle(dark), 0x40, 1);
    EXPECT_NEAR(middle(dark), 0x40, 1);
    EXPECT_FALSE(world->m_post.m_state.tableFading);
    EXPECT_EQ(world->m_post.m_state.tableCurrent, dark);

    struct Step {
        Texture* table;
        float blend;  // of the fade left after the frame
        int shown;
    };
    // Dark to light, turned back half-way: the fade runs back from where it
    // stands.
    const Step steps[] = {
        {light, 1.0f, 0x40}, {light, 0.5f, 0x80}, {dark, 1.0f, 0xC0},
        {dark, 0.5f, 0x80},  {dark, 0.0f, 0x40},  {dark, 0.0f, 0x40},
    };
    for (const Step& s : steps) {
        const int shown = middle(s.table);
        EXPECT_NEAR(world->m_post.m_state.tableBlend, s.blend, 1e-5f);
        EXPECT_NEAR(shown, s.shown, 2);
    }
    EXPECT_FALSE(world->m_post.m_state.tableFading);
    EXPECT_EQ(world->m_post.m_state.tableCurrent, dark);
    world->SetPostEffect(6, nullptr);
    dark->Release();
    light->Release();
}

// The alpha-blended layer blurred over the scene: with nothing in it the
// frame stays; when the copy of the layer fails after the clear, the scene
// comes back for the normal draw.
TEST_F(ScreenPostEffects, AnEmptyOrFailedAdditiveBlurKeepsTheScene)
{
    const std::vector<uint32_t> plain = Draw();
    RenderTarget* scratch = world->m_post.ScratchTarget();
    ASSERT_NE(scratch, nullptr);
    for (bool failCopy : {false, true}) {
        SCOPED_TRACE(failCopy ? "the layer's copy refused" : "an empty layer");
        server->BeginScene();
        world->Render(0.0f, POST_DT, &camera, 0);
        if (failCopy)
            scratch->ReleaseSurfaces();
        EXPECT_EQ(world->m_post.ApplyAdditiveBlur(), !failCopy);
        server->EndScene();
        EXPECT_LE(LargestChannelChange(ReadBackBuffer(), plain, WIDTH, 0, HEIGHT - 1), 2);
        server->Present(nullptr);
        if (failCopy) {
            ASSERT_EQ(scratch->CreateSurfaces(), D3D_OK);
        }
    }
}

}  // namespace
