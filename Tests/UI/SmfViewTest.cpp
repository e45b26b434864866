// The 3-D model view: loading a model (or failing to), its skin, centre and
// camera placement, the settings a clone from its template gets, turning by
// time and by dragging, models riding on its nodes, the demo agent walking on
// two blenders through the view's controller, and the view's light lighting
// it through the project's lit effect.
#include "Animation/Skeleton.h"
#include "MeshSystem/AnimationController.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "MeshSystem/NamedEffects.h"
#include "RenderSystem/ShaderFX.h"
#include "UI/Controls.h"
#include "UI/SmfView.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace Vask;

namespace {

class SmfViewTest : public UITest::UIServerTest {
protected:
    void SetUp() override
    {
        // The file system starts in the folder of the built data: the
        // models name their textures, skeletons and animations by data
        // names relative to it.
        std::error_code ec;
        const auto previous = std::filesystem::current_path(ec);
        std::filesystem::current_path(VASK_DATA_BIN_DIR, ec);
        UIServerTest::SetUp();
        std::filesystem::current_path(previous, ec);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ui->LoadWindowTemplate("modelview", UITest::DataFile("UI/ModelViewWindow.vaskvs").c_str()));
        window = ui->CreateWindow("modelview", 1, 0, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        view = static_cast<SmfView*>(window->FindChild(30));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->GetClassId(), UI_CLASS_SMFVIEW);
    }
    void TearDown() override
    {
        if (view)
            view->SetAnimationController(nullptr, 1.0f);
        ui->DestroyAllWindows();
        Model::ReleaseAll();
        if (effect) {
            RegisterNamedEffect("LitSkinned", nullptr);
            effect->Release();
        }
        ConVar* caches[] = {&r_shadercache, &r_shaderusecache, &r_shfxusecache};
        for (size_t i = 0; i < savedCaches.size(); ++i)
            caches[i]->SetBool(savedCaches[i]);
        UIServerTest::TearDown();
    }

    // One frame of the view alone with this frame time, read back; as in the
    // application's interface frame, the view clears the depth of the last.
    std::vector<uint32_t> DrawView(float frameTime, uint32_t clearColour = 0xFF000000)
    {
        ui->SetFrameTime(frameTime);
        ui->MarkSceneDepth();
        return DrawFrame([&] { view->Draw(ui); }, clearColour);
    }

    // The project's lit effect of skinned meshes under the name the demo
    // agent's skins give it, the shaders compiled each time.
    ShaderFX* UseLitSkinnedEffect()
    {
        const std::string shaders = std::string(VASK_DATA_BIN_DIR) + "/Shaders/";
        root->SetPathAlias("shaders", shaders.c_str());
        root->SetPathAlias("vs", (shaders + "VS/").c_str());
        root->SetPathAlias("ps", (shaders + "PS/").c_str());
        for (ConVar* cache : {&r_shadercache, &r_shaderusecache, &r_shfxusecache}) {
            savedCaches.push_back(cache->GetBool());
            cache->SetBool(false);
        }
        effect = LoadShaderFX("shaders:FX\\LitTexturedSkinned.sha", true);
        if (effect)
            RegisterNamedEffect("LitSkinned", effect);
        return effect;
    }

    // The radius of the agent's box (half extents 8, 9, 2).
    static float AgentRadius() { return std::sqrt(8.0f * 8.0f + 9.0f * 9.0f + 2.0f * 2.0f); }

    Window* window = nullptr;
    SmfView* view = nullptr;

    // Puts the view's corner at a point of the screen.
    void PlaceView(int32_t screenX, int32_t screenY)
    {
        view->SetPosition(screenX - window->GetAbsX(), screenY - window->GetAbsY());
        view->UpdatePosition();
    }
    ShaderFX* effect = nullptr;
    std::vector<bool> savedCaches;
};

TEST_F(SmfViewTest, ModelsLoadCentredWithTheCameraAtTheirSize)
{
    // The clone from the template set the view's camera.
    Camera& camera = view->GetCamera();
    EXPECT_EQ(camera.m_fNear, 1.0f);
    EXPECT_EQ(camera.m_fFar, 2000.0f);
    EXPECT_EQ(camera.m_fFov, 0.5235988f);
    EXPECT_EQ(camera.m_fAspect, 266.0f / 220.0f);
    EXPECT_EQ(view->GetLights().list.count, 1);
    EXPECT_EQ(view->GetLights().list.colors, view->GetLights().colour);

    // A zoom before any model keeps the distance; the camera goes to +z.
    view->SetZoom(2.0f);
    EXPECT_EQ(view->GetCameraDistance(), 10.0f);
    EXPECT_EQ(camera.m_vPosition.z, 10.0f);

    view->SetModel("Models\\missing.smf", 0);
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to load model <Models\\missing.smf>"));
    EXPECT_EQ(view->GetModel(), nullptr);
    DrawView(0.1f);

    // A skin past the model's last selects the last (the agent has one).
    view->SetModel("Models\\agent.smf", 7);
    ASSERT_NE(view->GetModel(), nullptr);
    EXPECT_EQ(view->GetModel()->GetSkin(), 0);
    const float distance = AgentRadius() * 2.0f * 1.35f;
    EXPECT_FLOAT_EQ(view->GetCameraDistance(), distance);
    EXPECT_FLOAT_EQ(camera.m_vPosition.z, -distance);
    EXPECT_FLOAT_EQ(camera.m_vDirection.z, 1.0f);
    EXPECT_FLOAT_EQ(view->GetCentre().y, 9.0f);
    const Matrix& world = view->GetModel()->GetWorldMatrices()[0];
    EXPECT_FLOAT_EQ(world.m[13], -9.0f);
    EXPECT_EQ(world.m[0], 1.0f);

    // Without a name the view shows nothing.
    view->SetModel(nullptr, 0);
    EXPECT_EQ(view->GetModel(), nullptr);
}

TEST_F(SmfViewTest, TheModelTurnsByTimeAndByDragging)
{
    view->SetModel("Models\\agent.smf", 0);
    ASSERT_NE(view->GetModel(), nullptr);
    const Matrix* world = view->GetModel()->GetWorldMatrices();

    // Turn speed 0 and no controller: nothing moves between frames.
    view->turnSpeed = 0.0f;
    DrawView(0.5f);
    const Matrix before = world[0];
    DrawView(0.5f);
    EXPECT_EQ(std::memcmp(&before, &world[0], sizeof(Matrix)), 0);
    view->turnSpeed = 1.0f;
    DrawView(0.5f);
    EXPECT_FLOAT_EQ(view->GetAngle(), 0.5f);

    // Dragging turns one radian per 100 pixels to the left, a few pixels a
    // little, and only while the owner allows it.
    const int32_t x = view->GetAbsX() + 150;
    const int32_t y = view->GetAbsY() + 100;
    input->cursorX = x;
    input->cursorY = y;
    InputEvent press{x, y, 0, 0, 0, INPUT_LEFT_PRESSED};
    view->ProcessInput(press, ui);
    InputEvent move{x - 100, y, 0, 0, 0, 0};
    view->ProcessInput(move, ui);
    EXPECT_FLOAT_EQ(view->GetAngle(), 0.5f) << "no turning without mouse turn";
    view->mouseTurn = true;
    struct Step {
        int32_t x;
        uint32_t buttons;
        float angle;
    };
    const Step steps[] = {
        {x, INPUT_LEFT_PRESSED, 0.5f},
        {x - 100, 0, 1.5f},
        {x - 97, 0, 1.47f},
        {x - 40, INPUT_LEFT_RELEASED, 1.47f},
        {x - 200, 0, 1.47f},
    };
    for (const Step& step : steps) {
        InputEvent e{step.x, y, 0, 0, 0, step.buttons};
        view->ProcessInput(e, ui);
        EXPECT_NEAR(view->GetAngle(), step.angle, 1e-5f) << step.x - x;
    }
    // A press outside the view starts nothing.
    InputEvent outside{view->GetAbsX() - 5, y, 0, 0, 0, INPUT_LEFT_PRESSED};
    view->ProcessInput(outside, ui);
    InputEvent drag{view->GetAbsX() + 50, y, 0, 0, 0, 0};
    view->ProcessInput(drag, ui);
    EXPECT_NEAR(view->GetAngle(), 1.47f, 1e-5f);
}

// The view is larger than this screen of 64 x 64: only a part of it is on
// the screen, drawn into that part alone. Moved by a few pixels, the view
// shows the same picture of the model moved with it, so the model stands
// where the whole view puts it.
TEST_F(SmfViewTest, APartOfTheViewOnTheScreenShowsTheModelWhereTheWholeViewPutsIt)
{
    ASSERT_NE(UseLitSkinnedEffect(), nullptr);
    view->SetModel("Models\\agent.smf", 0);
    ASSERT_NE(view->GetModel(), nullptr);
    view->turnSpeed = 0.0f;
    // The view's middle over the screen, its edges beyond the screen's.
    constexpr uint32_t CLEAR = 0xFF0000FF;
    PlaceView(-80, -100);
    const std::vector<uint32_t> still = DrawView(0.0f, CLEAR);
    struct Case {
        int32_t dx, dy;
    };
    const Case cases[] = {{6, 0}, {0, 5}, {-7, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        PlaceView(-80 + c.dx, -100 + c.dy);
        const std::vector<uint32_t> moved = DrawView(0.0f, CLEAR);
        int model = 0, same = 0;
        for (int y = std::max(0, -c.dy); y < HEIGHT - std::max(0, c.dy); ++y)
            for (int x = std::max(0, -c.dx); x < WIDTH - std::max(0, c.dx); ++x) {
                const uint32_t before = still[y * WIDTH + x];
                if (before == CLEAR)
                    continue;
                ++model;
                same += moved[(y + c.dy) * WIDTH + x + c.dx] == before;
            }
        EXPECT_GT(model, 200) << "the model fills the middle of the view";
        EXPECT_GE(same * 100, model * 99) << same << " of " << model << " pixels of the model moved with the view";
    }
}

TEST_F(SmfViewTest, AttachedModelsRideTheirNode)
{
    view->SetModel("Models\\agent.smf", 0);
    ASSERT_NE(view->GetModel(), nullptr);
    ModelInstance crate;
    ASSERT_TRUE(crate.Load("Models\\crate.smf", 0));
    crate.SetSkin(0, SKIN_APPLY_TEXTURES);
    view->AttachModel(&crate, "nothing");
    EXPECT_EQ(view->GetAttachmentCount(), 0);
    view->GetModel()->EnableNode(0, false);
    view->AttachModel(&crate, "BODY");
    EXPECT_EQ(view->GetAttachmentCount(), 1);
    EXPECT_TRUE(view->GetModel()->IsNodeEnabled(0));
    view->turnSpeed = 0.0f;
    DrawView(0.1f);
    EXPECT_EQ(std::memcmp(&crate.GetWorldMatrices()[0], &view->GetModel()->GetWorldMatrices()[0], sizeof(Matrix)), 0);
    view->DetachModel(&crate);
    EXPECT_EQ(view->GetAttachmentCount(), 0);
    EXPECT_FALSE(view->GetModel()->IsNodeEnabled(0));
}

// The view's light lights the model through its effect: without ambient
// light the agent shows where the light falls and is black where it does
// not, also when the model is turned (the light stays with the view).
TEST_F(SmfViewTest, TheLightBlockLightsTheModel)
{
    ASSERT_NE(UseLitSkinnedEffect(), nullptr);
    PlaceView(0, 0);
    view->SetSize(RenderTest::RenderServerTest::WIDTH, RenderTest::RenderServerTest::HEIGHT);
    view->ResetCamera();
    view->SetModel("Models\\agent.smf", 0);
    ASSERT_NE(view->GetModel(), nullptr);
    view->turnSpeed = 0.0f;
    struct Case {
        const char* name;
        float angle;
        Vec3 light;  // towards the light
        bool lit;
    };
    const Case cases[] = {
        {"from the camera", 0.0f, {0.0f, 0.0f, -1.0f}, true},
        {"from behind", 0.0f, {0.0f, 0.0f, 1.0f}, false},
        {"from the camera, turned", 1.5707964f, {0.0f, 0.0f, -1.0f}, true},
        {"from behind, turned", 1.5707964f, {0.0f, 0.0f, 1.0f}, false},
    };
    constexpr uint32_t CLEAR = 0xFF0000FF;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->SetRotation(c.angle);
        view->SetLightDirection(c.light);
        const std::vector<uint32_t> pixels = DrawView(0.0f, CLEAR);
        int agent = 0;
        int litPixels = 0;
        uint32_t brightest = 0;
        for (uint32_t pixel : pixels) {
            if ((pixel & 0xFFFFFF) == (CLEAR & 0xFFFFFF))
                continue;
            ++agent;
            uint32_t most = 0;
            for (int shift = 0; shift < 24; shift += 8)
                most = std::max(most, (pixel >> shift) & 0xFF);
            brightest = std::max(brightest, most);
            litPixels += most >= 8;
        }
        EXPECT_GT(agent, 50);
        // From behind, only the rims of his rounded parts catch the light.
        if (c.lit)
            EXPECT_GT(brightest, 40u);
        else
            EXPECT_LT(litPixels * 10, agent) << litPixels << " of " << agent << " pixels lit";
    }
}

// The demo agent's animation configuration: the legs walk, the upper body
// joins their phase, and the view poses the agent from the controller.
TEST_F(SmfViewTest, TheAgentWalksOnTwoBlendersThroughTheView)
{
    view->SetModel("Models\\agent.smf", 0);
    ASSERT_NE(view->GetModel(), nullptr);
    AnimationConfig config;
    ASSERT_TRUE(config.LoadFile("Models\\agent.animator.vaskvs"));
    config.Bind(*view->GetModel()->GetLoadedModel());
    ASSERT_EQ(config.GetBlenderCount(), 2);
    EXPECT_EQ(config.GetBlender(0).CountBones(), 7);
    EXPECT_EQ(config.GetBlender(1).CountBones(), 13);
    EXPECT_EQ(config.GetBlender(1).GetSynchronizer(), 0);
    AnimationController controller;
    config.InitController(controller, true);
    const int32_t legs = controller.FindBlender("legs");
    const int32_t upper = controller.FindBlender("upper");
    const int32_t walk = controller.FindAnimation("walk");
    ASSERT_TRUE(controller.IsAnimationLooping(walk));
    view->SetAnimationController(&controller, 1.0f);
    view->turnSpeed = 0.0f;

    ASSERT_TRUE(controller.Play(legs, walk, 0.0f, 0, 1.0f));
    // Six frames at 25 per second: the pelvis is at its lowest.
    DrawView(0.24f);
    Skeleton* skeleton = view->GetModel()->GetContext(0).m_pSkeleton;
    const int32_t pelvis = skeleton->FindBone("pelvis");
    EXPECT_NEAR(skeleton->GetBone(pelvis).m_Position.y, 9.2f, 1e-3f);
    EXPECT_NEAR(view->GetModel()->GetContext(0).m_pBoneMatrices[pelvis].m[13], -0.3f, 1e-3f);

    // The upper body joins the walk at the legs' frame.
    ASSERT_TRUE(controller.Play(upper, walk, 0.2f, PLAY_SYNCHRONIZE, 1.0f));
    EXPECT_EQ(controller.GetAnimationFrame(upper), controller.GetAnimationFrame(legs));
    for (int i = 0; i < 10; ++i)
        DrawView(0.1f);
    EXPECT_EQ(controller.GetAnimationFrame(upper), controller.GetAnimationFrame(legs));
    EXPECT_TRUE(controller.IsPlayingFully(upper, walk));
}

}  // namespace
