// The level's screen blur (the paused game behind the game menu) over the
// demo level's frame: the level's world draws its main view on a headless
// device and the level blurs it at the end, while the blur is on.
#include "HeadlessLevelDevice.h"
#include "LevelFolderTest.h"

#include "RenderSystem/RenderServer.h"
#include "Game/level/Level.h"
#include "World/Camera.h"
#include "World/World.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Vask;

constexpr int BLUR_VIEW_WIDTH = 320;
constexpr int BLUR_VIEW_HEIGHT = 240;

int Channel(uint32_t pixel, int shift) { return static_cast<int>(pixel >> shift & 0xFF); }

// The sum over the frame of the squared channel differences between each
// pixel and its right and lower neighbours: the frame's sharpness. (A blur
// spreads an edge's step over more pixels; the plain differences of a
// spread step add up to the step again, their squares do not.)
int64_t Sharpness(const std::vector<uint32_t>& pixels)
{
    int64_t sum = 0;
    for (int y = 0; y + 1 < BLUR_VIEW_HEIGHT; ++y)
        for (int x = 0; x + 1 < BLUR_VIEW_WIDTH; ++x) {
            const uint32_t at = pixels[y * BLUR_VIEW_WIDTH + x];
            for (const uint32_t next : {pixels[y * BLUR_VIEW_WIDTH + x + 1], pixels[(y + 1) * BLUR_VIEW_WIDTH + x]})
                for (const int shift : {0, 8, 16}) {
                    const int difference = Channel(at, shift) - Channel(next, shift);
                    sum += difference * difference;
                }
        }
    return sum;
}

// The mean of red + green + blue over the frame.
double MeanBrightness(const std::vector<uint32_t>& pixels)
{
    int64_t sum = 0;
    for (const uint32_t pixel : pixels)
        sum += Channel(pixel, 0) + Channel(pixel, 8) + Channel(pixel, 16);
    return static_cast<double>(sum) / static_cast<double>(pixels.size());
}

class LevelScreenBlur : public GameTest::LevelFolderTest {
protected:
    void SetUp() override
    {
        LevelFolderTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The device and the blur as the game's start-up makes them, before
        // the level's world takes its targets.
        ASSERT_NO_FATAL_FAILURE(device.Open(data.root, "screen blur", BLUR_VIEW_WIDTH, BLUR_VIEW_HEIGHT));
        render = device.render;
        render->CreateBlurPostProcess();
        ASSERT_NE(render->FindPostProcess(MakeCode("BLUR")), nullptr);

        levels->SetString("Levels\\");
        level = std::make_unique<Level>();
        ASSERT_TRUE(level->Load("Demo", true));
        ASSERT_NE(level->GetWorld(), nullptr);
    }
    void TearDown() override
    {
        level.reset();
        device.Close();
        LevelFolderTest::TearDown();
    }

    // One frame of the level's world from the camera, read back.
    std::vector<uint32_t> Draw(Camera& camera)
    {
        render->GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000u, 1.0f, 0);
        render->BeginScene();
        level->GetWorld()->Render(&camera);
        render->EndScene();
        std::vector<uint32_t> pixels = device.ReadBackBuffer();
        render->Present(nullptr);
        return pixels;
    }

    // One frame of the level as the game draws it (its own camera, with the
    // time step), over a target cleared to white, read back; then a corner
    // of the screen drawn with point sampling, as the interface leaves the
    // device.
    std::vector<uint32_t> DrawLevel(float dt)
    {
        IDirect3DDevice9* d3d = render->GetDevice();
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
        render->BeginScene();
        level->Render(10.0f, dt);
        const D3DVIEWPORT9 corner{0, 0, BLUR_VIEW_WIDTH / 4, BLUR_VIEW_HEIGHT / 4, 0.0f, 1.0f};
        render->SetViewport(&corner);
        for (DWORD stage = 0; stage < 4; ++stage) {
            d3d->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            d3d->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        }
        render->EndScene();
        std::vector<uint32_t> pixels = device.ReadBackBuffer();
        render->Present(nullptr);
        return pixels;
    }

    static void LookOverTheYard(Camera& camera, float height = 30.0f)
    {
        camera.m_vPosition = Vec3{-150.0f, height, 0.0f};
        Vec3 ahead{1.0f, -0.3f, 0.0f};
        ahead.Normalize();
        camera.SetViewAxes(ahead, Vec3{0.0f, 1.0f, 0.0f});
    }

    GameTest::HeadlessLevelDevice device;
    RenderServer* render = nullptr;
};

// Paused, the frame drawn so far is blurred in place: much less sharp, as
// bright; resumed, the next frame is the sharp one again. Without the blur
// post process the paused frame is drawn sharp.
TEST_F(LevelScreenBlur, ThePausedFrameIsBlurredAndTheResumedOneSharpAgain)
{
    Camera camera;
    camera.m_vPosition = Vec3{-150.0f, 30.0f, 0.0f};
    camera.m_fNear = 1.0f;
    camera.m_fFar = 4000.0f;
    camera.m_fAspect = static_cast<float>(BLUR_VIEW_HEIGHT) / BLUR_VIEW_WIDTH;
    camera.m_fFov = 1.5f;
    camera.m_bProjectionDirty = 1;
    Vec3 ahead{1.0f, -0.3f, 0.0f};
    ahead.Normalize();
    camera.SetViewAxes(ahead, Vec3{0.0f, 1.0f, 0.0f});

    const std::vector<uint32_t> sharp = Draw(camera);
    level->SetScreenBlur(1.0f, 0);
    const std::vector<uint32_t> blurred = Draw(camera);
    level->SetScreenBlur(0.0f, 0);
    const std::vector<uint32_t> resumed = Draw(camera);

    const int64_t sharpness = Sharpness(sharp);
    ASSERT_GT(sharpness, int64_t{BLUR_VIEW_WIDTH} * BLUR_VIEW_HEIGHT) << "the view shows the level's edges";
    EXPECT_LT(Sharpness(blurred), sharpness / 4);
    EXPECT_NEAR(MeanBrightness(blurred), MeanBrightness(sharp), MeanBrightness(sharp) * 0.02);
    EXPECT_EQ(resumed, sharp);

    // Without the render server's blur the paused frame stays sharp.
    render->RegisterPostProcess(MakeCode("BLUR"), nullptr);
    level->SetScreenBlur(1.0f, 0);
    EXPECT_EQ(Draw(camera), sharp);
}

// The paused level under the full blur draws its world once: the frames
// after that, still, draw the kept blur again, the same picture over
// whatever the target held and whatever viewport and sampling the interface
// left. A time step, a moved camera, a weaker blur, the
// end of the pause or a reset of the device each draw the world again.
TEST_F(LevelScreenBlur, TheStillPausedFrameIsDrawnAgainFromTheKeptBlur)
{
    level->Control().SetController(nullptr);
    ASSERT_EQ(level->GetControllerCamera(), level->GetFreeCamera());
    Camera& camera = *level->GetFreeCamera();
    LookOverTheYard(camera);
    const std::vector<uint32_t> sharp = DrawLevel(0.0f);
    ASSERT_FALSE(level->DrewKeptBlurFrame());
    level->SetPaused(true);
    level->SetScreenBlur(1.0f, 0);
    const std::vector<uint32_t> blurred = DrawLevel(0.0f);
    ASSERT_FALSE(level->DrewKeptBlurFrame()) << "the first paused frame draws the world";
    ASSERT_LT(Sharpness(blurred), Sharpness(sharp) / 4);
    EXPECT_EQ(DrawLevel(0.0f), blurred);
    EXPECT_TRUE(level->DrewKeptBlurFrame());

    struct Change {
        const char* what;
        std::function<void()> apply;
        std::function<void()> undo;
        float dt;
    };
    const Change changes[] = {
        {"a time step", [] {}, [] {}, 0.02f},
        {"the camera moved", [&] { LookOverTheYard(camera, 35.0f); }, [&] { LookOverTheYard(camera); }, 0.0f},
        {"a weaker blur", [&] { level->SetScreenBlur(0.5f, 0); }, [&] { level->SetScreenBlur(1.0f, 0); }, 0.0f},
        {"the pause ended", [&] { level->SetPaused(false); }, [&] { level->SetPaused(true); }, 0.0f},
        {"a reset of the device", [&] { ASSERT_TRUE(SUCCEEDED(render->Reset())); }, [] {}, 0.0f},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply();
        DrawLevel(change.dt);
        EXPECT_FALSE(level->DrewKeptBlurFrame());
        change.undo();
        // Kept again by the next whole frame.
        DrawLevel(0.0f);
        EXPECT_EQ(DrawLevel(0.0f), blurred);
        EXPECT_TRUE(level->DrewKeptBlurFrame());
    }
}

}  // namespace
