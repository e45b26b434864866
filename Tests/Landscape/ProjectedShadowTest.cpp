// The projected sun shadows on the demo level, drawn headless and read
// back: the yard crate's shadow on the ground beside it, a model node's on
// the ground and on a crate it stands by, the posed agent's on the terrain
// and on the crate; nothing drawn into the frame when
// the atlas has no target; the same picture after a lost device; and the
// receivers a shadow keeps while its caster moves a little.
#include "DataRootTest.h"
#include "LandscapeFixtures.h"
#include "SwdLevelText.h"
#include "SwdWriter.h"

#include "Landscape/LandscapeCreators.h"
#include "Landscape/LandscapeVegetation.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "Platform/Graphics/Graphics.h"
#include "Core/VScriptMemoryStream.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/TextureAtlas.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "World/ModelNode.h"
#include "WorldPhysics/PhysicsSurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;

// A frame of a written level: the game's shader, script and texture folders
// and its surfaces' table.
class WrittenLevelFrame : public LandscapeTest::DataRootTest {
protected:
    void SetUpGameFolders()
    {
        DataRootTest::SetUp();
        root->SetPathAlias("shaders", "Shaders\\");
        root->SetPathAlias("vs", "Shaders\\VS\\");
        root->SetPathAlias("ps", "Shaders\\PS\\");
        root->SetPathAlias("scripts", "Scripts\\");
        root->SetPathAlias("textures", "Textures\\");
        InitSurfaces();
        ASSERT_GE(LoadSurfaceFile("Scripts\\Surfaces.vaskvs"), 0);
    }
};

class ProjectedShadowFrame : public WrittenLevelFrame {
protected:
    // The level text's tenth brush: the crate before the front door, which
    // casts the sun's projected shadow.
    static constexpr int32_t SUN_SHADOW_CRATE = 9;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SetUpGameFolders());
        InstallLandscapeCreators();
        InstallTerrainWorldCreator();
        serverRefsWithoutWorld = GetRenderServer()->GetRefCount();
        world = std::make_unique<TerrainWorld>();
        ASSERT_TRUE(world->Init());
        ASSERT_TRUE(world->LoadLevelFile("Levels\\Demo\\demo.swd", nullptr));
        ASSERT_NE(world->m_projectedShadows.GetShadowAtlas(), nullptr) << "the world draws its shadows";
        crate = &world->m_aBrushes[SUN_SHADOW_CRATE];
        ASSERT_NE(crate->m_pShadow, nullptr) << "the crate casts a projected shadow";
        d = Normalized(world->m_sun.direction);
        // Looking down at the crate from above, north up. The first frame
        // sets up what later ones keep (the wind stands still).
        LandscapeTest::Aim(camera, Vec3{-112, 45, 2}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
        Draw();
    }
    void TearDown() override
    {
        r_shadows.SetInt(1);
        for (auto& node : nodes)
            world->UnregisterNode(node.get());
        nodes.clear();
        world->Clear();
        world.reset();
        SetLandscapeCreators(nullptr, nullptr);
        SetVegetationCreator(nullptr);
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        ShutdownSurfaces();
        DataRootTest::TearDown();
    }

    std::vector<uint32_t> Draw(bool shadows = true)
    {
        r_shadows.SetInt(shadows ? 1 : 0);
        return DrawWorld(*world, camera);
    }
    int Brightness(const std::vector<uint32_t>& pixels, const Vec3& p) const { return BrightnessAt(*world, pixels, p); }
    bool Darkened(const std::vector<uint32_t>& shadowed, const std::vector<uint32_t>& plain, const Vec3& p) const
    {
        return Brightness(shadowed, p) * 10 < Brightness(plain, p) * 8;
    }
    // Where the sun's ray through the point meets the ground (y 0).
    Vec3 OnTheGround(const Vec3& p) const { return p + d * (-p.y / d.y); }

    // A crate (or the model) standing as a model node at the position,
    // casting a shadow of the length.
    ModelNode* AddNode(const Vec3& at, const char* model = "Models\\crate.smf", float shadowLength = 30.0f)
    {
        auto node = std::make_unique<ModelNode>();
        EXPECT_TRUE(node->SetModel(model, 0));
        node->m_Model.RefreshSkins();
        node->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
        node->m_vPosition = at;
        node->BuildLocalMatrix();
        node->m_dwShadowMode = 1;
        node->m_fShadowLength = shadowLength;
        node->m_dwFlags |= NODE_CHANGED;
        node->Update(3);
        world->RegisterNode(node.get());
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }

    // The texels of a square target as they are now.
    std::vector<uint32_t> ReadTarget(RenderTarget* target)
    {
        const int32_t side = target->GetWidth();
        std::vector<uint32_t> texels;
        IDirect3DSurface9* copy = nullptr;
        if (FAILED(dev->CreateOffscreenPlainSurface(side, side, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr)))
            return texels;
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(dev->GetRenderTargetData(target->GetColourSurface(), copy)) &&
            SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
            texels.resize(static_cast<size_t>(side) * side);
            for (int32_t y = 0; y < side; ++y)
                std::memcpy(&texels[static_cast<size_t>(y) * side],
                            static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch, side * 4);
            copy->UnlockRect();
        }
        copy->Release();
        return texels;
    }
    // The node moved by the offset, and the world's places of its nodes
    // brought up to date.
    void MoveNode(ModelNode* node, const Vec3& offset)
    {
        node->m_vPosition = node->m_vPosition + offset;
        node->BuildLocalMatrix();
        node->m_dwFlags |= NODE_CHANGED | NODE_MOVED;
        world->UpdateNode(node, WORLD_NODE_TRANSFORM_CHANGED);
    }

    std::unique_ptr<TerrainWorld> world;
    int32_t serverRefsWithoutWorld = 0;
    std::vector<std::unique_ptr<ModelNode>> nodes;
    Brush* crate = nullptr;
    Vec3 d{0, -1, 0};
    Camera camera;
};

TEST_F(ProjectedShadowFrame, TheCrateDarkensTheGroundBesideItAlongTheSunAndNothingElse)
{
    const std::vector<uint32_t> plain = Draw(false);
    const std::vector<uint32_t> shadowed = Draw();
    ASSERT_GT(world->m_projectedShadows.m_aDrawnShadows.Count(), 0) << "the crate's silhouette is in the atlas";
    // Beyond the crate's far top corner along the sun, on the ground; and
    // the ground on the side the sun comes from.
    const Vec3 shade = OnTheGround(Vec3{-116, 10, 3});
    const Vec3 sunny{-127, 0, -6};
    EXPECT_TRUE(Darkened(shadowed, plain, shade))
        << Brightness(shadowed, shade) << " against " << Brightness(plain, shade);
    EXPECT_NEAR(Brightness(shadowed, sunny), Brightness(plain, sunny), 6);
    // The crate's own top is no receiver of its shadow.
    const Vec3 top{-120, 10, 0};
    EXPECT_NEAR(Brightness(shadowed, top), Brightness(plain, top), 6);
}

// Receivers drawn, the world gone: what it held of the render server (its
// shaders each hold the server) goes with it, or the device outlives the game.
TEST_F(ProjectedShadowFrame, AWorldThatDrewReceiversLetsGoOfTheRenderServer)
{
    Draw();
    ASSERT_GT(world->m_projectedShadows.m_aDrawnShadows.Count(), 0);
    world->Clear();
    world.reset();
    EXPECT_EQ(GetRenderServer()->GetRefCount(), serverRefsWithoutWorld);
    world = std::make_unique<TerrainWorld>();
}

TEST_F(ProjectedShadowFrame, WithoutTheAtlasTargetNoSilhouetteReachesTheFrame)
{
    const std::vector<uint32_t> plain = Draw(false);
    // An atlas whose target could not be made.
    world->m_projectedShadows.m_opShadowAtlas = SharedRef<TextureAtlas>::Adopt(new TextureAtlas);
    const std::vector<uint32_t> untargeted = Draw();
    EXPECT_EQ(world->m_projectedShadows.m_aDrawnShadows.Count(), 0);
    ASSERT_EQ(untargeted.size(), plain.size());
    const auto different = std::mismatch(untargeted.begin(), untargeted.end(), plain.begin());
    EXPECT_EQ(different.first, untargeted.end())
        << "the first pixel that differs: " << different.first - untargeted.begin();
}

TEST_F(ProjectedShadowFrame, TheAtlasIsMadeAgainAfterALostDeviceWithTheSamePicture)
{
    const std::vector<uint32_t> before = Draw();
    LoseAndRestoreDevice();
    const std::vector<uint32_t> after = Draw();
    ASSERT_EQ(after.size(), before.size());
    const auto different = std::mismatch(after.begin(), after.end(), before.begin());
    EXPECT_EQ(different.first, after.end()) << "the first pixel that differs: " << different.first - after.begin();
}

TEST_F(ProjectedShadowFrame, AModelNodeShadowsTheGroundAndTheCrateItStandsBy)
{
    // A node west of the crate, on the side the sun comes from: its shadow
    // falls on the ground north-east of it and on the crate's west face.
    AddNode(Vec3{-131, 0, -1});
    LandscapeTest::Aim(camera, Vec3{-128, 30, 2}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    const std::vector<uint32_t> plain = Draw(false);
    const std::vector<uint32_t> shadowed = Draw();
    ASSERT_EQ(world->m_projectedShadows.m_aDrawnShadows.Count(), 2);
    // The middle of the strip north of it that its north face shades.
    const Vec3 ground{-130, 0, 5.25f};
    EXPECT_TRUE(Darkened(shadowed, plain, ground))
        << Brightness(shadowed, ground) << " against " << Brightness(plain, ground);
    const Vec3 sunny{-142, 0, -12};
    EXPECT_NEAR(Brightness(shadowed, sunny), Brightness(plain, sunny), 6);
}

// The demo agent, posed on the device, casting the sun's projected shadow:
// standing in the open, the ray from his chest along the sun meets the
// terrain in his shadow; standing on the mat by the crate under the yard
// lamp, the ray from his shoulders meets the crate's west face. Points of
// each receiver beside his shadow, which no ray through him reaches but
// his shadow's square of the atlas covers, keep their light.
TEST_F(ProjectedShadowFrame, AnAgentsShadowDarkensTheTerrainAndTheCrateHeStandsBy)
{
    struct Case {
        const char* receiver;
        Vec3 at;        // where he stands
        Vec3 shade;     // on the receiver, on a ray through his body
        Vec3 sunny[2];  // on the receivers, beside his shadow
        Vec3 eye;
    };
    // Along the sun (0.3, -0.8, 0.2) a point drops 1 for every 0.375 east
    // and 0.25 north.
    const Case cases[] = {
        {"the terrain", {-160, 0, -30}, OnTheGround(Vec3{-160, 12, -30}),
         {{-158.25f, 0, -22.85f}, {-161.0f, 0, -18.7f}}, {-150, 40, -60}},
        {"the crate and the mat", {-129, 0, -1}, {-125.0f, 3.33f, 1.67f},
         {{-125.0f, 3.33f, -4.0f}, {-131.0f, 0.01f, -4.0f}}, {-150, 20, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.receiver);
        auto agent = std::make_unique<ModelNode>();
        ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
        agent->m_Model.RefreshSkins();
        agent->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
        agent->m_vPosition = c.at;
        agent->BuildLocalMatrix();
        agent->m_dwFlags |= NODE_CHANGED;
        agent->m_dwShadowMode = 1;
        agent->m_fShadowLength = 30.0f;
        agent->Update(3);
        world->RegisterNode(agent.get());
        const Vec3 eye = c.eye;
        LandscapeTest::Aim(camera, eye, Normalized(c.shade - eye));
        const std::vector<uint32_t> plain = Draw(false);
        const std::vector<uint32_t> shadowed = Draw();
        bool drawn = false;
        for (const ShadowData* record : world->m_projectedShadows.m_aDrawnShadows)
            drawn |= record == world->GetNodeData(agent.get())->m_pShadow;
        EXPECT_TRUE(drawn) << "his silhouette is in the atlas";
        EXPECT_TRUE(Darkened(shadowed, plain, c.shade))
            << Brightness(shadowed, c.shade) << " against " << Brightness(plain, c.shade);
        for (const Vec3& sunny : c.sunny)
            EXPECT_NEAR(Brightness(shadowed, sunny), Brightness(plain, sunny), 6) << sunny.x << " " << sunny.z;
        world->UnregisterNode(agent.get());
    }
}

// The level's draw ahead as it loads passes every model node's shadow
// through the casters' pass (the agent's skinned silhouette among them), so
// that the driver has built what the first shadows in play draw with. Its
// draws are clipped to nothing: the atlas keeps its texels, the shadow its
// state, and the next frame is the picture it would have been.
TEST_F(ProjectedShadowFrame, TheDrawAheadPassesEveryModelNodesSilhouetteAndLeavesTheShadowsAsTheyWere)
{
    ModelNode* agent = AddNode(Vec3{-160, 0, -30}, "Models\\agent.smf");
    AddNode(Vec3{-131, 0, -1});
    LandscapeTest::Aim(camera, Vec3{-150, 40, -60}, Normalized(OnTheGround(Vec3{-160, 12, -30}) - Vec3{-150, 40, -60}));
    Draw();
    const std::vector<uint32_t> picture = Draw();
    const ShadowData* shadow = world->GetNodeData(agent)->m_pShadow;
    ASSERT_NE(shadow, nullptr);
    const ProjectedShadowState state = shadow->m_Projected;
    ASSERT_NE(state.colour, 0u) << "his shadow is drawn in the frame";
    RenderTarget* target = world->m_projectedShadows.GetShadowAtlas()->GetRenderTarget();
    const std::vector<uint32_t> atlas = ReadTarget(target);
    const int32_t drawnShadows = world->m_projectedShadows.m_aDrawnShadows.Count();

    const LandscapeTest::ViewportAndScissor kept(dev);
    // The silhouettes' draws: those with the projected shadows on, less
    // those with them off.
    uint32_t draws[2] = {};
    for (const int shadows : {0, 1}) {
        r_shadows.SetInt(shadows);
        const uint32_t before = Gfx::GetDeviceCallCounts(dev)->draws;
        world->DrawSceneAhead();
        draws[shadows] = Gfx::GetDeviceCallCounts(dev)->draws - before;
    }
    EXPECT_GE(draws[1] - draws[0], nodes.size()) << "one draw at least for each node's silhouette";
    EXPECT_TRUE(ReadTarget(target) == atlas) << "no texel of the atlas changes";
    EXPECT_TRUE(LandscapeTest::ViewportAndScissor(dev) == kept) << "the frame's viewport and scissor rectangle";
    EXPECT_EQ(world->m_projectedShadows.m_aDrawnShadows.Count(), drawnShadows);
    EXPECT_EQ(shadow->m_Projected.colour, state.colour);
    EXPECT_EQ(shadow->m_Projected.intensity, state.intensity);
    EXPECT_EQ(shadow->m_Projected.receivers, state.receivers);
    EXPECT_EQ(std::memcmp(shadow->m_Projected.rect, state.rect, sizeof(state.rect)), 0);
    EXPECT_TRUE(Draw() == picture) << "the next frame is the same picture";
}

// A model node's programs differ with the lights it takes, and a node that
// moves comes to take others: the level's draw ahead passes every model node
// under each lighting the level can give it (the sun, one lamp or two, both),
// with the sun's shadow and without, whatever it stands in as the level
// loads. The agent in the yard takes the sun alone there; his material's
// passes for the lamps are drawn all the same. His own lights and the
// picture stay as they were.
TEST_F(ProjectedShadowFrame, TheDrawAheadPassesAModelNodeUnderEachLightingItCanComeToTake)
{
    ModelNode* agent = AddNode(Vec3{-160, 0, -30}, "Models\\agent.smf");
    LandscapeTest::Aim(camera, Vec3{-150, 40, -60}, Normalized(OnTheGround(Vec3{-160, 12, -30}) - Vec3{-150, 40, -60}));
    Draw();
    const std::vector<uint32_t> picture = Draw();
    NodeData* record = world->GetNodeData(agent);
    const ObjectLights own = record->m_Lights;
    ASSERT_TRUE(own.sunFirst && own.count == 1) << "the sun alone where he stands";
    ASSERT_NE(world->m_sunShadow.m_opShadowBlendTarget.Get(), nullptr) << "the level draws the sun's shadow";

    const RenderModel* model = agent->m_Model.GetModel();
    ASSERT_NE(model, nullptr);
    std::vector<ShaderFX*> effects;
    for (int32_t i = 0; i < model->GetSkinMaterialCount(agent->m_Model.GetSkin()); ++i)
        if (RenderMaterial* material = model->GetSkinMaterial(agent->m_Model.GetSkin(), i))
            if (ShaderFX* effect = material->GetEffect(); effect && std::find(effects.begin(), effects.end(), effect) == effects.end())
                effects.push_back(effect);
    ASSERT_FALSE(effects.empty());

    constexpr uint32_t SUN = 1u << CONDITION_DIRECTIONAL_LIGHTS_SHIFT;
    constexpr uint32_t LAMP = 1u << CONDITION_POINT_LIGHTS_SHIFT;
    constexpr uint32_t LAMPS = 2u << CONDITION_POINT_LIGHTS_SHIFT;
    constexpr uint32_t SUN_SHADOW = CONDITION_DETAIL | 1u << CONDITION_SHADOWS_SHIFT;
    const struct {
        const char* what;
        uint32_t condition;
    } lightings[] = {
        {"the sun", SUN},
        {"a lamp", LAMP},
        {"two lamps", LAMPS},
        {"the sun and a lamp", SUN | LAMP},
        {"the sun and two lamps", SUN | LAMPS},
        {"the sun, shadowed", SUN | SUN_SHADOW},
        {"a lamp, in the sun's shadow", LAMP | SUN_SHADOW},
        {"two lamps, in the sun's shadow", LAMPS | SUN_SHADOW},
        {"the sun and a lamp, shadowed", SUN | LAMP | SUN_SHADOW},
        {"the sun and two lamps, shadowed", SUN | LAMPS | SUN_SHADOW},
    };
    // Each block of those passes as never applied yet: a draw through it
    // records it.
    const auto blocksOf = [](const ShaderFXRenderPass* pass) {
        std::vector<RenderStateBlock*> blocks;
        if (const ShaderFXTechnique* technique = pass->GetCurrentTechnique())
            for (int32_t k = 0; k < technique->GetPassCount(); ++k)
                if (RenderStateBlock* block = technique->GetPass(k))
                    blocks.push_back(block);
        return blocks;
    };
    for (ShaderFX* effect : effects)
        for (const auto& lighting : lightings)
            if (const ShaderFXRenderPass* pass = effect->GetPass(lighting.condition))
                for (RenderStateBlock* block : blocksOf(pass))
                    block->SetFlags(block->GetFlags() | RSB_DIRTY);

    world->DrawSceneAhead();
    for (const auto& lighting : lightings) {
        SCOPED_TRACE(lighting.what);
        for (ShaderFX* effect : effects) {
            const ShaderFXRenderPass* pass = effect->GetPass(lighting.condition);
            ASSERT_NE(pass, nullptr) << "the skinned material lights by its own pass";
            const std::vector<RenderStateBlock*> blocks = blocksOf(pass);
            ASSERT_FALSE(blocks.empty());
            for (const RenderStateBlock* block : blocks)
                EXPECT_FALSE(block->GetFlags() & RSB_DIRTY) << "drawn ahead";
        }
    }
    EXPECT_EQ(record->m_Lights.count, own.count);
    EXPECT_EQ(record->m_Lights.sunFirst, own.sunFirst);
    EXPECT_TRUE(std::equal(own.lights, own.lights + ObjectLights::MAX, record->m_Lights.lights)) << "his own lights";
    EXPECT_TRUE(Draw() == picture) << "the next frame is the same picture";
}

TEST_F(ProjectedShadowFrame, TheDrawAheadPassesAModelNodeUnderEachProjectorsLightWhereverItStands)
{
    // Far from every projector of the level: play draws his projector pass
    // only once he walks into one's light.
    ModelNode* agent = AddNode(Vec3{-160, 0, -30}, "Models\\agent.smf");
    LandscapeTest::Aim(camera, Vec3{-150, 40, -60}, Normalized(OnTheGround(Vec3{-160, 12, -30}) - Vec3{-150, 40, -60}));
    Draw();
    const std::vector<uint32_t> picture = Draw();
    ASSERT_NE(world->m_lProjectors.Head(), nullptr) << "the level has projectors";

    const RenderModel* model = agent->m_Model.GetModel();
    ASSERT_NE(model, nullptr);
    constexpr uint32_t PROJECTOR = CONDITION_LIGHT_PASS | 1u << CONDITION_PROJECTOR_LIGHTS_SHIFT;
    std::vector<RenderStateBlock*> blocks;
    for (int32_t i = 0; i < model->GetSkinMaterialCount(agent->m_Model.GetSkin()); ++i) {
        RenderMaterial* material = model->GetSkinMaterial(agent->m_Model.GetSkin(), i);
        ShaderFX* effect = material ? material->GetEffect() : nullptr;
        const ShaderFXRenderPass* pass = effect ? effect->GetPass(PROJECTOR) : nullptr;
        const ShaderFXTechnique* technique = pass ? pass->GetCurrentTechnique() : nullptr;
        for (int32_t k = 0; technique && k < technique->GetPassCount(); ++k)
            if (RenderStateBlock* block = technique->GetPass(k); block && std::find(blocks.begin(), blocks.end(), block) == blocks.end())
                blocks.push_back(block);
    }
    ASSERT_FALSE(blocks.empty()) << "the skinned materials take a projector's light by a pass of their own";
    // Each as never applied yet: a draw through it records it.
    for (RenderStateBlock* block : blocks)
        block->SetFlags(block->GetFlags() | RSB_DIRTY);

    world->DrawSceneAhead();
    for (const RenderStateBlock* block : blocks)
        EXPECT_FALSE(block->GetFlags() & RSB_DIRTY) << "drawn ahead";
    EXPECT_TRUE(Draw() == picture) << "the next frame is the same picture";
}

TEST_F(ProjectedShadowFrame, AShadowKeepsItsReceiversWhileItsCasterMovesALittle)
{
    ModelNode* node = AddNode(Vec3{-131, 0, -1});
    LandscapeTest::Aim(camera, Vec3{-128, 60, 2}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    Draw();
    ShadowData* record = world->GetNodeData(node)->m_pShadow;
    ASSERT_NE(record, nullptr);
    const ShadowReceiverItem* first = record->m_Projected.receivers;
    ASSERT_NE(first, nullptr) << "the ground and the crate receive it";
    int32_t items = 0;
    for (const ShadowReceiverItem* item = first; item; item = item->next)
        items += item->owner == crate;

    EXPECT_EQ(items, 1) << "the crate is one of them";

    // A step of one unit keeps them; a long way collects them anew.
    MoveNode(node, Vec3{1, 0, 0});
    Draw();
    EXPECT_EQ(record->m_Projected.receivers, first);
    MoveNode(node, Vec3{-40, 0, 0});
    LandscapeTest::Aim(camera, Vec3{-168, 60, 2}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    Draw();
    ASSERT_NE(record->m_Projected.receivers, nullptr) << "the ground receives it there";
    for (const ShadowReceiverItem* item = record->m_Projected.receivers; item; item = item->next)
        EXPECT_NE(item->owner, crate) << "the crate is out of its reach now";
}

// Each receiver is drawn only over the rectangle where its box meets its
// shadow's square stretched along the sun beyond the caster: fewer of its
// fragments, the same picture to the pixel as every receiver drawn whole,
// and the shadow there. The crate's shadow from above; the agent's on the
// crate's west face (a receiver placed by its own matrix); a crate's long
// shadow far over the terrain under a low sun.
TEST_F(ProjectedShadowFrame, ReceiversAreDrawnOnlyWhereTheirShadowsCanFall)
{
    IDirect3DDevice9* device = server->GetDevice();
    if (!Gfx::SetWorkMeter(device, true))
        GTEST_SKIP() << "the driver counts no fragments";
    const Vec3 levelSun = world->m_sun.direction;
    const auto frame = [&](uint64_t& fragments) {
        Draw();
        std::vector<uint32_t> pixels = Draw();
        fragments = LastFrameFragments("shadow receivers");
        return pixels;
    };
    struct Case {
        const char* what;
        const char* model;  // a caster standing at `at`, or none
        Vec3 at;
        Vec3 sun;      // none: the level's
        Vec3 shade;    // a point in the shadow; none: the ground under the caster's top
        Vec3 eye;
        Vec3 look;  // none: at the shade; else north up
    };
    // The level's sun (0.3, -0.8, 0.2); the low one drops 1 for every 2.4
    // across: the crate's shadow reaches some 20 units beyond it.
    const Case cases[] = {
        {"the crate from above", nullptr, {}, {}, OnTheGround(Vec3{-116, 10, 3}), {-112, 45, 2}, {0, -1, 0}},
        {"the agent on the crate", "Models\\agent.smf", {-129, 0, -1}, {}, {-125.0f, 3.33f, 1.67f}, {-150, 20, 12}, {}},
        {"a crate at a low sun", "Models\\crate.smf", {-160, 0, -30}, {0.6f, -0.3f, 0.4f}, {}, {-150, 40, -60}, {}},
    };
    const auto none = [](const Vec3& v) { return v.Length() == 0.0f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world->m_sun.direction = none(c.sun) ? levelSun : c.sun;
        d = Normalized(world->m_sun.direction);
        ModelNode* caster = c.model ? AddNode(c.at, c.model, 60.0f) : nullptr;
        Vec3 shade = c.shade;
        if (none(shade)) {
            const BoundingBox& box = caster->m_Bounds;
            shade = OnTheGround(Vec3{(box.min.x + box.max.x) * 0.5f, box.min.y + (box.max.y - box.min.y) * 0.8f,
                                     (box.min.z + box.max.z) * 0.5f});
        }
        if (none(c.look))
            LandscapeTest::Aim(camera, c.eye, Normalized(shade - c.eye));
        else
            LandscapeTest::Aim(camera, c.eye, c.look, Vec3{0, 0, 1});

        const std::vector<uint32_t> plain = Draw(false);
        world->m_projectedShadows.m_bScissorReceivers = false;
        uint64_t wholeFragments = 0;
        const std::vector<uint32_t> whole = frame(wholeFragments);
        world->m_projectedShadows.m_bScissorReceivers = true;
        uint64_t clippedFragments = 0;
        const std::vector<uint32_t> clipped = frame(clippedFragments);
        EXPECT_TRUE(Darkened(clipped, plain, shade))
            << Brightness(clipped, shade) << " against " << Brightness(plain, shade);
        ASSERT_EQ(clipped.size(), whole.size());
        const auto different = std::mismatch(clipped.begin(), clipped.end(), whole.begin());
        EXPECT_EQ(different.first, clipped.end())
            << "the first pixel that differs: " << different.first - clipped.begin();
        EXPECT_LT(clippedFragments, wholeFragments) << "the receivers are drawn whole";
        if (caster) {
            world->UnregisterNode(caster);
            nodes.pop_back();
        }
    }
    world->m_sun.direction = levelSun;
    Gfx::SetWorkMeter(device, false);
}

}  // namespace

namespace {

// The sun's shadow texture over the yard: the crate east of the house
// (brush 8, half as large again) made a caster of the sun's shadow, seen
// from the west across the house, the square of the texture around it;
// the projected shadows off.
class SunShadowTexture : public ProjectedShadowFrame {
protected:
    static constexpr int32_t YARD_CRATE = 8;

    void SetUp() override
    {
        ProjectedShadowFrame::SetUp();
        r_shadows.SetInt(0);
        yardCrate = &world->m_aBrushes[YARD_CRATE];
        LandscapeTest::Aim(camera, Vec3{-40, 30, -6}, Vec3{1, -0.2f, 0});
    }
    std::vector<uint32_t> DrawSun(bool casts)
    {
        if (casts)
            yardCrate->m_dwFlags |= BRUSH_BOUNDED_SHADOW;
        else
            yardCrate->m_dwFlags &= ~BRUSH_BOUNDED_SHADOW;
        return DrawWorld(*world, camera);
    }

    // The sun shadow texture as it is now.
    std::vector<uint32_t> ReadSunTexture() { return ReadTarget(world->m_sunShadow.m_opShadowBlendTarget.Get()); }
    // The texel the point falls on through the frame's texture matrix.
    uint32_t TexelAt(const std::vector<uint32_t>& texels, const Vec3& p) const
    {
        const int32_t side = world->m_sunShadow.m_opShadowBlendTarget->GetWidth();
        const Vec3 uv = world->m_frame.sunShadowMatrix.TransformPoint(p);
        const int32_t x = std::clamp(static_cast<int32_t>(uv.x * side), 0, side - 1);
        const int32_t y = std::clamp(static_cast<int32_t>(uv.y * side), 0, side - 1);
        return texels[static_cast<size_t>(y) * side + x];
    }

    Brush* yardCrate = nullptr;
};

TEST_F(SunShadowTexture, TheCrateDarkensItsTexelsByTheShadowIntensityOnlyWhenItCasts)
{
    // The trees cast into the texture too, and so do the level's own
    // casters (the look-out floor, the packing crate): without them,
    // nothing does.
    r_veg.SetBool(false);
    for (int32_t i = 0; i < world->m_nBrushes; ++i)
        world->m_aBrushes[i].m_dwFlags &= ~BRUSH_BOUNDED_SHADOW;
    DrawSun(false);
    r_veg.SetBool(true);
    EXPECT_FALSE(world->m_frame.sunShadowDrawn) << "no caster, no texture";
    DrawSun(true);
    ASSERT_TRUE(world->m_frame.sunShadowDrawn);
    // The crate's top seen from the sun through the texture matrix: the
    // grey of the shadow intensity (half); beside it and at the border,
    // white.
    const std::vector<uint32_t> texels = ReadSunTexture();
    const float s = world->m_levelFile.env.shadowFactor;
    ASSERT_FLOAT_EQ(s, 0.5f) << "the demo's sun shadow is half dark";
    EXPECT_NEAR(static_cast<int>(TexelAt(texels, Vec3{100, 15, -10}) >> 16 & 0xFF), 127, 2);
    const auto white = [](uint32_t c) { return (c >> 16 & 0xFF) > 250 && (c >> 8 & 0xFF) > 250 && (c & 0xFF) > 250; };
    EXPECT_TRUE(white(TexelAt(texels, Vec3{100, 0, -40}))) << std::hex << TexelAt(texels, Vec3{100, 0, -40});
    EXPECT_TRUE(white(texels[0])) << std::hex << texels[0];
    EXPECT_EQ(texels[0] >> 24, 0u) << "the border ring fades the alpha out at the edge";
    // Without the pass nothing is drawn.
    r_detshadow.SetBool(false);
    DrawSun(true);
    r_detshadow.SetBool(true);
    EXPECT_FALSE(world->m_frame.sunShadowDrawn);
}

// The trees west of the house cast the sun's shadow on their own (no brush
// casts): their near models darken texels of the texture by the shadow
// intensity, none with the vegetation off.
TEST_F(SunShadowTexture, TheTreesDarkenTheTextureByTheShadowIntensity)
{
    auto* vegetation = static_cast<LandscapeVegetation*>(world->m_opVegetation);
    ASSERT_NE(vegetation, nullptr);
    LandscapeTest::Aim(camera, Vec3{-100, 30, 0}, Vec3{-1, -0.2f, 0});
    auto greyTexels = [](const std::vector<uint32_t>& texels) {
        int32_t n = 0;
        for (uint32_t t : texels)
            n += (t >> 16 & 0xFF) < 200;
        return n;
    };
    r_veg.SetBool(false);
    DrawSun(false);
    r_veg.SetBool(true);
    EXPECT_FALSE(world->m_frame.sunShadowDrawn);

    DrawSun(false);
    ASSERT_TRUE(world->m_frame.sunShadowDrawn) << "the trees alone cast into it";
    EXPECT_GT(vegetation->GetShadowCasterCount(), 0);
    EXPECT_GT(vegetation->GetShadowDrawCalls(), 0);
    const std::vector<uint32_t> texels = ReadSunTexture();
    EXPECT_GE(greyTexels(texels), 50);
    int32_t half = 0;
    for (uint32_t t : texels)
        half += std::abs(static_cast<int>(t >> 16 & 0xFF) - 127) <= 2;
    EXPECT_GE(half, 50) << "the trees' texels take the grey of the shadow intensity";

}

// A model node that receives the sun's shadow (the agent, posed, and a
// crate) stands on the yard crate, between it and the sun: its silhouette
// sets the red channel back to lit over the crate's grey, while green keeps
// the crate's shadow for the ground and the crate's texels beside it stay
// grey. A node that does not receive, or any node with r_shadowrecieve off,
// leaves the texture as the crate made it. A flagged child marks with its
// parent.
TEST_F(SunShadowTexture, AReceiverStandingBeforeACasterMarksTheRedChannelLit)
{
    r_veg.SetBool(false);
    const BoundingBox& box = yardCrate->m_WorldBox;
    const Vec3 foot{(box.min.x + box.max.x) * 0.5f, box.max.y, (box.min.z + box.max.z) * 0.5f};
    const auto red = [](uint32_t c) { return static_cast<int>(c >> 16 & 0xFF); };
    const auto green = [](uint32_t c) { return static_cast<int>(c >> 8 & 0xFF); };
    struct Case {
        const char* model;
        bool receives;
        bool receiveSwitch;
        bool lifted;
    };
    const Case cases[] = {
        {"Models\\agent.smf", true, true, true},
        {"Models\\crate.smf", true, true, true},
        {"Models\\agent.smf", false, true, false},
        {"Models\\agent.smf", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.receives ? " receiving" : " not receiving") +
                     (c.receiveSwitch ? "" : ", r_shadowrecieve off"));
        auto node = std::make_unique<ModelNode>();
        ASSERT_TRUE(node->SetModel(c.model, 0));
        node->m_Model.RefreshSkins();
        node->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
        node->m_vPosition = foot;
        node->BuildLocalMatrix();
        node->m_dwFlags |= NODE_CHANGED;
        node->SetStateFlag01(c.receives);
        node->Update(3);
        world->RegisterNode(node.get());
        // The middle of the node, and where the sun's ray through it meets
        // the crate's top: the same texel.
        const Vec3 middle = (node->m_Bounds.min + node->m_Bounds.max) * 0.5f;
        const Vec3 behind = middle + d * ((box.max.y - middle.y) / d.y);
        ASSERT_TRUE(box.min.x < behind.x && behind.x < box.max.x && box.min.z < behind.z && behind.z < box.max.z);
        // A corner of the crate's top on the side the sun throws nothing on.
        const Vec3 corner{behind.x < foot.x ? box.max.x - 1.0f : box.min.x + 1.0f, box.max.y,
                          behind.z < foot.z ? box.max.z - 1.0f : box.min.z + 1.0f};

        r_shadowrecieve.SetBool(c.receiveSwitch);
        r_shadowrecievebias.SetFloat(0.25f);
        world->m_sunShadow.m_fShadowReceiverBias = 0.7f;
        DrawSun(true);
        r_shadowrecievebias.SetFloat(0.7f);
        r_shadowrecieve.SetBool(true);
        EXPECT_FLOAT_EQ(world->m_sunShadow.m_fShadowReceiverBias, c.receiveSwitch ? 0.25f : 0.7f)
            << "the receivers' bias is taken with the marks";
        ASSERT_TRUE(world->m_frame.sunShadowDrawn);
        const std::vector<uint32_t> texels = ReadSunTexture();
        const uint32_t at = TexelAt(texels, middle);
        EXPECT_EQ(world->m_frame.sunShadowMarks, c.lifted ? 1 : 0);
        EXPECT_NEAR(red(at), c.lifted ? 255 : 127, 2) << std::hex << at;
        EXPECT_NEAR(green(at), 127, 2) << "the ground's shadow is kept, " << std::hex << at;
        EXPECT_NEAR(red(TexelAt(texels, corner)), 127, 2) << std::hex << TexelAt(texels, corner);
        world->UnregisterNode(node.get());
    }

    // A rifle carried by a receiving agent marks with him when flagged.
    auto agent = std::make_unique<ModelNode>();
    auto rifle = std::make_unique<ModelNode>();
    ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
    ASSERT_TRUE(rifle->SetModel("Models\\Items\\rifle.smf", 0));
    agent->m_vPosition = foot;
    agent->BuildLocalMatrix();
    agent->m_dwFlags |= NODE_CHANGED;
    agent->SetStateFlag01(true);
    agent->Attach(MODEL_ATTACH_WHOLE_NODE, rifle.get());
    agent->Update(3);
    world->RegisterNode(agent.get());
    for (const bool flagged : {false, true}) {
        rifle->SetMarksWithParent(flagged);
        DrawSun(true);
        EXPECT_EQ(world->m_frame.sunShadowMarks, flagged ? 2 : 1);
    }
    world->UnregisterNode(agent.get());
    r_veg.SetBool(true);
}

// The lightmapped ground under the yard crate, seen from above: with the
// crate casting, the ground beside it along the sun is darker than without
// (the ground's lightmapped passes take the sun texture), and nothing is
// darkened outside the square from the crate's foot to where the sun
// throws its top; with the pass off nothing is darkened.
TEST_F(SunShadowTexture, TheLightmappedGroundDarkensUnderTheCratesShadow)
{
    ASSERT_NE(world->m_levelFile.env.terrainLightmap, nullptr) << "the demo's ground is lightmapped";
    r_veg.SetBool(false);
    const BoundingBox& box = yardCrate->m_WorldBox;
    const Vec3 centre = (box.min + box.max) * 0.5f;
    LandscapeTest::Aim(camera, Vec3{centre.x, 70, centre.z - 1}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    const std::vector<uint32_t> plain = DrawSun(false);
    const std::vector<uint32_t> shadowed = DrawSun(true);
    ASSERT_TRUE(world->m_frame.sunShadowDrawn);
    r_detshadow.SetBool(false);
    const std::vector<uint32_t> off = DrawSun(true);
    r_detshadow.SetBool(true);
    r_veg.SetBool(true);

    // The screen square of the crate's foot and its top thrown on the
    // ground, a pixel wider all round.
    int x0 = WIDTH, y0 = HEIGHT, x1 = 0, y1 = 0;
    for (int corner = 0; corner < 8; ++corner) {
        Vec3 p{corner & 1 ? box.max.x : box.min.x, 0, corner & 2 ? box.max.z : box.min.z};
        if (corner & 4)
            p = OnTheGround(Vec3{p.x, box.max.y, p.z});
        const int i = LandscapeTest::ScreenPixelIndex(world->m_frame.viewProjection, p, WIDTH, HEIGHT);
        x0 = std::min(x0, i % WIDTH - 1);
        x1 = std::max(x1, i % WIDTH + 1);
        y0 = std::min(y0, i / WIDTH - 1);
        y1 = std::max(y1, i / WIDTH + 1);
    }
    auto brightness = [](uint32_t c) { return static_cast<int>((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)); };
    int32_t darkened = 0, outside = 0, darkenedOff = 0;
    for (int i = 0; i < WIDTH * HEIGHT; ++i) {
        const bool dark = brightness(shadowed[i]) * 10 < brightness(plain[i]) * 9;
        darkened += dark;
        const int x = i % WIDTH, y = i / WIDTH;
        outside += dark && (x < x0 || x > x1 || y < y0 || y > y1);
        darkenedOff += brightness(off[i]) * 10 < brightness(plain[i]) * 9;
    }
    EXPECT_GE(darkened, 8);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(darkenedOff, 0);
}

// The debug marks of r_visusm: a blue frame just inside the white border
// and a small yellow square at the centre, under the casters, whose grey
// still covers them; without the switch the texture is white there.
TEST_F(SunShadowTexture, TheDebugMarksShowUnderTheCastersOnlyWithTheirSwitch)
{
    r_veg.SetBool(false);
    struct Case {
        bool marks;
        uint32_t frame;
        uint32_t centre;
    };
    for (const Case& c : {Case{true, 0x0000FF, 0xFFFF00}, Case{false, 0xFFFFFF, 0xFFFFFF}}) {
        SCOPED_TRACE(c.marks);
        r_visusm.SetBool(c.marks);
        DrawSun(true);
        r_visusm.SetBool(false);
        ASSERT_TRUE(world->m_frame.sunShadowDrawn);
        const std::vector<uint32_t> texels = ReadSunTexture();
        const int32_t side = world->m_sunShadow.m_opShadowBlendTarget->GetWidth();
        ASSERT_EQ(side, 512);
        ASSERT_EQ(texels.size(), static_cast<size_t>(side) * side);
        const auto rgb = [&](int32_t x, int32_t y) { return texels[static_cast<size_t>(y) * side + x] & 0xFFFFFF; };
        for (const int32_t at : {3, 100, 508}) {
            EXPECT_EQ(rgb(at, 3), c.frame) << at;
            EXPECT_EQ(rgb(3, at), c.frame) << at;
        }
        EXPECT_EQ(rgb(255, 255), c.centre);
        EXPECT_EQ(rgb(1, 1), 0xFFFFFFu) << "the border stays white";
        EXPECT_NEAR(static_cast<int>(TexelAt(texels, Vec3{100, 15, -10}) >> 16 & 0xFF), 127, 2)
            << "the crate's grey over the marks";
    }
    r_veg.SetBool(true);
}

TEST_F(SunShadowTexture, ItsTexelsStayPutInTheWorldAsTheCameraMoves)
{
    // The world's origin lies on a texel's corner of the texture, wherever
    // the camera stands.
    const int32_t size = world->m_sunShadow.m_opShadowBlendTarget->GetWidth();
    const float texel = 2.0f / static_cast<float>(size - 2);
    for (const float step : {0.0f, 0.05f, 0.3f, 7.0f}) {
        SCOPED_TRACE(step);
        LandscapeTest::Aim(camera, Vec3{-40 + step, 30, -6 + step}, Vec3{1, -0.2f, 0});
        DrawSun(true);
        ASSERT_TRUE(world->m_frame.sunShadowDrawn);
        Matrix viewProjection;
        world->m_sunShadow.m_SunCamera.m_View.Multiply(viewProjection, world->m_sunShadow.m_SunCamera.m_Projection);
        for (const float clip : {viewProjection.m[12], viewProjection.m[13]}) {
            const float cells = clip / texel;
            EXPECT_NEAR(cells, std::round(cells), 0.01f);
        }
    }
}

TEST_F(SunShadowTexture, ItsTargetIsMadeAgainAfterALostDeviceWithTheSameTexels)
{
    DrawSun(true);
    const std::vector<uint32_t> before = ReadSunTexture();
    RenderTarget* target = world->m_sunShadow.m_opShadowBlendTarget.Get();
    LoseAndRestoreDevice();
    EXPECT_EQ(world->m_sunShadow.m_opShadowBlendTarget.Get(), target);
    DrawSun(true);
    const std::vector<uint32_t> after = ReadSunTexture();
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(after.size(), before.size());
    const auto different = std::mismatch(after.begin(), after.end(), before.begin());
    EXPECT_EQ(different.first, after.end()) << "the first texel that differs: " << different.first - after.begin() << std::hex
                                            << " " << *different.first << " " << before[different.first - after.begin()];
}

TEST_F(SunShadowTexture, TheShadersReadTheLevelsSunAndAWorldTakesItsBiasAlongWhenItGoes)
{
    const auto published = [](const char* name) -> const float* {
        const int32_t index = GlobalShaderParams.FindVector4(name);
        return index >= 0 ? GlobalShaderParams.GetArray(index).data : nullptr;
    };
    DrawSun(true);
    EXPECT_EQ(published("SunDirection"), world->m_levelFile.env.sunVector);
    EXPECT_EQ(published("SunLightColors"), &world->m_levelFile.env.sunDiffuse[0][0]);
    const float* bias = published("ShadowBias");
    ASSERT_NE(bias, nullptr);
    EXPECT_EQ(std::vector<float>(bias, bias + 4), (std::vector<float>{1, 0, 0, 0}));
    {
        // A second world publishes its own bias, and takes it back when it
        // goes: the shaders never read a world that is gone.
        TerrainWorld other;
        ASSERT_TRUE(other.Init());
        EXPECT_NE(published("ShadowBias"), bias);
        EXPECT_NE(published("ShadowBias"), nullptr);
    }
    EXPECT_EQ(published("ShadowBias"), nullptr);
}

// The receivers of the sun's shadow at the yard crate: the crate before the
// front door (brush 9) hangs 25 units over it and casts; the yard crate (or
// an agent standing on it) receives. Seen from straight above, beside the
// hanging crate.
class SunShadowReceivers : public SunShadowTexture {
protected:
    static constexpr int32_t HANGING_CRATE = 9;

    void SetUp() override
    {
        SunShadowTexture::SetUp();
        r_veg.SetBool(false);
        hanging = &world->m_aBrushes[HANGING_CRATE];
        const BoundingBox& box = yardCrate->m_WorldBox;
        Vec3 position;
        Vec3 scale;
        Matrix rotation;
        world->GetBrushTransform(hanging, &position, &scale, &rotation);
        position = position + Vec3{box.min.x, box.max.y + 25.0f, box.min.z} - hanging->m_WorldBox.min;
        world->SetBrushTransform(hanging, &position, nullptr, nullptr);
        hanging->m_dwFlags |= BRUSH_BOUNDED_SHADOW;
        LandscapeTest::Aim(camera, Vec3{112, 70, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    }
    void TearDown() override
    {
        r_veg.SetBool(true);
        r_detshadow.SetBool(true);
        r_shadowrecieve.SetBool(true);
        r_shadowrecievebias.SetFloat(0.7f);
        SunShadowTexture::TearDown();
    }
    // A point of the yard crate's top under the hanging crate's shadow, and
    // one it leaves in the sun.
    static Vec3 Shaded() { return Vec3{105, 15, -5}; }
    static Vec3 Sunny() { return Vec3{95, 15, -3}; }

    Brush* hanging = nullptr;
};

// The yard crate, flagged to take the sun's shadow, is darkened where the
// hanging crate's shadow falls on it, by the shadow intensity, and stays as
// it was in the sun; unflagged, or with the sun's shadow off, it is drawn as
// it always was. The model nodes' marks do not concern it.
TEST_F(SunShadowReceivers, AnOutdoorBrushThatReceivesIsDarkenedUnderACastersShadow)
{
    ASSERT_FLOAT_EQ(hanging->m_WorldBox.min.y, yardCrate->m_WorldBox.max.y + 25.0f);
    // The level makes the yard crate a receiver; drawn as one that is not,
    // it gives the plain look.
    yardCrate->m_dwFlags &= ~BRUSH_DISTANCE_FADE;
    const std::vector<uint32_t> plain = DrawSun(false);
    ASSERT_TRUE(world->m_frame.sunShadowDrawn) << "the hanging crate casts";
    ASSERT_TRUE(BoxesTouch(yardCrate->m_WorldBox, world->m_frame.sunShadowBox));
    const std::vector<uint32_t> texels = ReadSunTexture();
    ASSERT_LT(TexelAt(texels, Shaded()) >> 8 & 0xFF, 200u) << std::hex << TexelAt(texels, Shaded());
    ASSERT_GT(TexelAt(texels, Sunny()) >> 8 & 0xFF, 250u) << std::hex << TexelAt(texels, Sunny());
    ASSERT_GT(Brightness(plain, Shaded()), 60) << "the yard crate's top is lit there";
    struct Case {
        const char* what;
        bool receives;
        bool detshadow;
        bool receiveSwitch;
        bool darkened;
    };
    const Case cases[] = {
        {"receiving", true, true, true, true},
        {"receiving, model-node marks off", true, true, false, true},
        {"not receiving", false, true, true, false},
        {"receiving, sun shadow off", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.receives)
            yardCrate->m_dwFlags |= BRUSH_DISTANCE_FADE;
        else
            yardCrate->m_dwFlags &= ~BRUSH_DISTANCE_FADE;
        r_detshadow.SetBool(c.detshadow);
        r_shadowrecieve.SetBool(c.receiveSwitch);
        const std::vector<uint32_t> drawn = DrawSun(false);
        r_detshadow.SetBool(true);
        r_shadowrecieve.SetBool(true);
        const int before = Brightness(plain, Shaded());
        const int after = Brightness(drawn, Shaded());
        if (c.darkened) {
            // Half the light under the shadow (the demo's intensity).
            EXPECT_NEAR(after * 2, before, before / 8) << before << " " << after;
        } else {
            EXPECT_NEAR(after, before, 3);
        }
        EXPECT_NEAR(Brightness(drawn, Sunny()), Brightness(plain, Sunny()), 3) << "in the sun";
    }
}

// The demo level's yard brushes take the sun's shadow as the level loads
// them; the crates in the house do not. While the sun's shadow is drawn,
// the yard crate goes into the queues with the receiver's condition
// (Shadows = 1) and the sun's shadow texture; without it, with none.
TEST_F(SunShadowReceivers, TheDemoYardsBrushesGoIntoTheQueuesAsReceiversWhileTheSunsShadowIsDrawn)
{
    EXPECT_TRUE(yardCrate->m_dwFlags & BRUSH_DISTANCE_FADE) << "the yard crate receives";
    EXPECT_TRUE(hanging->m_dwFlags & BRUSH_DISTANCE_FADE) << "the crate under the yard lamp receives";
    EXPECT_FALSE(world->m_aBrushes[0].m_dwFlags & BRUSH_DISTANCE_FADE) << "the hall's crate does not";
    const Matrix* nodes = yardCrate->GetNodeMatrices();
    const int32_t nodeCount = yardCrate->GetModel()->GetNodeCount();
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "sun shadow drawn" : "sun shadow off");
        r_detshadow.SetBool(drawn);
        DrawSun(false);
        r_detshadow.SetBool(true);
        ASSERT_EQ(world->m_frame.sunShadowDrawn, drawn);
        // The frame's brushes submitted again, into emptied queues.
        RenderManager& manager = *world->m_opRenderManager;
        manager.Reset();
        world->SubmitBrushes();
        const RenderQueue* queue = manager.GetQueue(QUEUE_OPAQUE);
        ASSERT_NE(queue, nullptr);
        int found = 0;
        for (int32_t i = 0; i < queue->GetCount(); ++i) {
            const RenderItem& item = queue->GetItem(i);
            if (item.world < nodes || item.world >= nodes + nodeCount)
                continue;
            ++found;
            ASSERT_NE(item.effect, nullptr);
            uint32_t condition = ~0u;
            for (const auto& [key, pass] : item.effect->GetPasses())
                if (pass.Get() == item.pass)
                    condition = key;
            ASSERT_NE(condition, ~0u) << "the item's pass is one of its effect's";
            EXPECT_EQ(condition >> CONDITION_SHADOWS_SHIFT & 0xF, drawn ? 1u : 0u) << std::hex << condition;
            EXPECT_TRUE(condition & CONDITION_DETAIL) << std::hex << condition;
            EXPECT_EQ((item.flags & SUBMIT_SHADOW_MAP_1) != 0, drawn);
            EXPECT_EQ(item.psData == &world->m_sunShadow.m_afBrushShadowReceiver, drawn);
        }
        EXPECT_GT(found, 0) << "the yard crate is in the frame";
        manager.Reset();
    }
}

// An agent standing on the yard crate under the hanging one, receiving the
// sun's shadow, is darkened over the shadow by the receivers' bias (light
// 1 - bias x (1 - the texture's red)); not receiving, with a bias of 0, or
// with the marks or the sun's shadow off, he is drawn as he always was.
TEST_F(SunShadowReceivers, AReceivingAgentUnderACasterIsDarkenedByTheReceiversBias)
{
    nodes.push_back(std::make_unique<ModelNode>());
    ModelNode* agent = nodes.back().get();
    ASSERT_TRUE(agent->SetModel("Models\\agent.smf", 0));
    agent->m_Model.RefreshSkins();
    agent->m_Model.SetSkin(0, SKIN_APPLY_TEXTURES);
    agent->m_vPosition = Vec3{106, 15, -6};
    agent->BuildLocalMatrix();
    agent->m_dwFlags |= NODE_CHANGED;
    agent->Update(3);
    world->RegisterNode(agent);
    const auto total = [&](const std::vector<uint32_t>& pixels) {
        const LandscapeTest::ScreenRect r =
            LandscapeTest::ScreenBoxOf(world->m_frame.viewProjection, agent->m_Bounds, WIDTH, HEIGHT);
        int64_t sum = 0;
        for (int y = std::max(r.y0, 0); y <= std::min(r.y1, HEIGHT - 1); ++y)
            for (int x = std::max(r.x0, 0); x <= std::min(r.x1, WIDTH - 1); ++x) {
                const uint32_t c = pixels[static_cast<size_t>(y) * WIDTH + x];
                sum += (c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF);
            }
        return sum;
    };
    struct Case {
        const char* what;
        bool detshadow;
        bool receiveSwitch;
        float bias;
        bool darkened;
    };
    const Case cases[] = {
        {"bias 0.7", true, true, 0.7f, true},
        {"bias 0.35", true, true, 0.35f, true},
        {"bias 0", true, true, 0.0f, false},
        {"marks off", true, false, 0.7f, false},
        {"sun shadow off", false, true, 0.7f, false},
    };
    int64_t darkening[2] = {};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        r_detshadow.SetBool(c.detshadow);
        r_shadowrecieve.SetBool(c.receiveSwitch);
        r_shadowrecievebias.SetFloat(c.bias);
        agent->SetStateFlag01(false);
        const int64_t plain = total(DrawSun(false));
        agent->SetStateFlag01(true);
        const int64_t drawn = total(DrawSun(false));
        ASSERT_EQ(world->m_frame.sunShadowDrawn, c.detshadow);
        if (c.darkened) {
            EXPECT_LT(drawn * 100, plain * 99) << plain << " " << drawn;
            darkening[n++] = plain - drawn;
        } else {
            EXPECT_NEAR(static_cast<double>(drawn), static_cast<double>(plain), plain / 500.0);
        }
    }
    // Half the bias, about half the darkening.
    EXPECT_NEAR(static_cast<double>(darkening[1]) / static_cast<double>(darkening[0]), 0.5, 0.1);
}

// A written level under the sun: outdoors a slab of ground taking the
// sun's shadow, lit by a lamp, with a sun caster hanging 25 units over
// it, and the same
// caster in a shed (a room) over a slab of its own. Seen from straight
// above the outdoor slab.
const char SUN_CASTER_LEVEL[] = R"(area 600 600 -200 200 16
sun 0.3 -0.8 0.2   shadow 0.5
room Shed 100 -110 -40     180 40 40
light Yard 1   -30 60 -30   range 200   intensity 2
brush Models\crate.smf     0 -100 0   scale 10   sunreceiver
brush Models\crate.smf     0 25 0                suncaster
brush Models\crate.smf   140 -100 0   scale 10
brush Models\crate.smf   140 25 0                suncaster
)";

enum SunCasterBrush { OUTDOOR_SLAB, OUTDOOR_CASTER, SHED_SLAB, SHED_CASTER };

class SunCasterLevel : public WrittenLevelFrame {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SetUpGameFolders());
        Tools::SwdLevel level;
        std::istringstream text(SUN_CASTER_LEVEL);
        std::string error;
        ASSERT_TRUE(Tools::ParseLevelText(text, level, error)) << error;
        const std::vector<uint8_t> bytes = Tools::WriteSwd(level);
        VScriptMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        world = std::make_unique<TerrainWorld>();
        ASSERT_TRUE(world->Init());
        ASSERT_TRUE(world->LoadLevelStream(&stream, "levels\\suncaster\\suncaster.swd", nullptr));
        ASSERT_EQ(world->m_nBrushes, 4);
        r_shadows.SetInt(0);
        LandscapeTest::Aim(camera, Vec3{0, 70, 0}, Vec3{0, -1, 0}, Vec3{0, 0, 1});
    }
    void TearDown() override
    {
        r_shadows.SetInt(1);
        world.reset();
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        ShutdownSurfaces();
        DataRootTest::TearDown();
    }
    Brush& BrushAt(SunCasterBrush which) { return world->m_aBrushes[which]; }
    std::vector<uint32_t> Draw() { return DrawWorld(*world, camera); }
    int Brightness(const std::vector<uint32_t>& pixels, const Vec3& p) const { return BrightnessAt(*world, pixels, p); }

    std::unique_ptr<TerrainWorld> world;
    Camera camera;
};

// A sun caster outdoors keeps its flag and darkens the receiving slab under
// it where the sun throws its shadow (along the sun, by the shadow
// intensity), not beside it; the same caster in the shed loses the flag as
// the level loads.
TEST_F(SunCasterLevel, AnOutdoorCasterDarkensTheReceiverUnderItAndOneInARoomCastsNothing)
{
    EXPECT_NE(BrushAt(OUTDOOR_CASTER).m_dwFlags & BRUSH_BOUNDED_SHADOW, 0u);
    EXPECT_EQ(BrushAt(SHED_CASTER).m_dwFlags & BRUSH_BOUNDED_SHADOW, 0u);
    EXPECT_TRUE(BrushAt(SHED_CASTER).IsInArea());
    EXPECT_NE(BrushAt(OUTDOOR_SLAB).m_dwFlags & BRUSH_DISTANCE_FADE, 0u) << "the slab receives";

    // The crate's middle, 30 up, along the sun onto the slab's top; a point
    // of the slab the shadow leaves in the sun.
    const Vec3 sun = Normalized(world->m_sun.direction);
    const Vec3 shaded = Vec3{0, 30, 0} + sun * (-30.0f / sun.y);
    const Vec3 sunny{-25, 0, -25};
    const std::vector<uint32_t> shadowed = Draw();
    ASSERT_TRUE(world->m_frame.sunShadowDrawn);
    ASSERT_EQ(world->m_sunShadow.m_aSunShadowCasters.Count(), 1);
    BrushAt(OUTDOOR_CASTER).m_dwFlags &= ~BRUSH_BOUNDED_SHADOW;
    const std::vector<uint32_t> plain = Draw();
    BrushAt(OUTDOOR_CASTER).m_dwFlags |= BRUSH_BOUNDED_SHADOW;
    EXPECT_FALSE(world->m_frame.sunShadowDrawn);
    ASSERT_GT(Brightness(plain, shaded), 60) << "the slab is lit there";
    EXPECT_NEAR(Brightness(shadowed, shaded) * 2, Brightness(plain, shaded), Brightness(plain, shaded) / 8)
        << "half the light under the shadow";
    EXPECT_NEAR(Brightness(shadowed, sunny), Brightness(plain, sunny), 3) << "in the sun";

}

}  // namespace
