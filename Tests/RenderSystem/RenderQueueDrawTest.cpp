// Render queues drawn on a headless device: a small scene through the opaque
// and blended queues read back, the fixed order's alpha states only around
// queues with items, viewports and state lists set only on change, and the
// further light passes of a block that draws once per light, and a project
// effect's transform and colour constants.
#include "RenderTestSupport.h"
#include "ShaderFXTestFixture.h"

#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderGlobals.h"
#include "RenderSystem/Texture.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderServerLink.h"
#include "RenderSystem/VertexFormat.h"
#include "RenderSystem/WorldRenderServices.h"

#include <memory>

using namespace Vask;

namespace RenderTest {
namespace {

class QueueDrawTest : public FlatDrawingTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FlatDrawingTest::SetUp());
        world.SetIdentity();
        manager = std::make_unique<RenderManager>(true);
        manager->Reset();
        manager->SetTransforms(&world, &world, nullptr);
    }

    void TearDown() override
    {
        manager.reset();
        for (RenderableBuffer* buffer : buffers)
            buffer->Release();
        for (ShaderFXRenderPass* pass : passes)
            pass->Release();
        FlatDrawingTest::TearDown();
    }

    // Counts and sorts the opaque queue and renders it in a scene, the
    // device's call counts cleared just before the render.
    void RenderOpaqueCounted()
    {
        manager->CountMesh();
        manager->SortQueues(QUEUE_OPAQUE, SORT_SUBMISSION);
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        *Calls() = {};
        manager->Render(QUEUE_OPAQUE);
        server->EndScene();
    }

    // A pass of one fixed-function block with the given block flags.
    ShaderFXRenderPass* Pass(uint32_t flags = 0)
    {
        auto* block = new RenderStateBlock();
        block->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        block->SetFlags(block->GetFlags() | flags);
        auto* pass = new ShaderFXRenderPass();
        pass->AddTechnique("plain", block);
        passes.push_back(pass);
        return pass;
    }

    // A triangle of one colour; x0..x1 across the screen in clip space.
    RenderableBuffer* Triangle(float x0, float x1, uint32_t colour)
    {
        auto* data = new TriangleData{{x0, -1, 0.5f, x0, 3, 0.5f, x0 + 2 * (x1 - x0), -1, 0.5f},
                                      {colour, colour, colour}};
        triangles.emplace_back(data);
        RenderableBuffer* buffer = NewRenderBuffer(0, 2, 3, 3);
        buffer->SetVertexArray(SOURCE_POSITION, data->positions);
        buffer->SetVertexArray(SOURCE_DIFFUSE, data->colours);
        buffer->SetVertexArray(SOURCE_UV0, data->uvs);
        buffer->SetIndexArray(indices);
        buffer->m_iPrimitiveCount = 1;
        buffers.push_back(buffer);
        return buffer;
    }

    RenderItem* Add(uint32_t queue, ShaderFXRenderPass* pass, RenderableBuffer* buffer, RenderInstance* record)
    {
        RenderItem* item = manager->GetQueue(queue)->NewItem();
        item->pass = pass;
        item->buffer = buffer;
        item->world = &world;
        item->instance = record;
        item->viewport = manager->currentViewport;
        item->stateList = manager->stateList;
        return item;
    }

    struct TriangleData {
        float positions[9];
        uint32_t colours[3];
        float uvs[6] = {};
    };
    uint16_t indices[3] = {0, 1, 2};
    Matrix world;
    std::unique_ptr<RenderManager> manager;
    std::vector<RenderableBuffer*> buffers;
    std::vector<ShaderFXRenderPass*> passes;
    std::vector<std::unique_ptr<TriangleData>> triangles;
};

TEST_F(QueueDrawTest, TheServerMakesItsManagerWithTheDisplayModeAndItHoldsTheDefaultEffect)
{
    RenderManager* own = server->GetRenderManager();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetQueue(QUEUE_OPAQUE)->GetCapacity(), 4096);
    EXPECT_EQ(own->GetQueue(QUEUE_GLOW)->GetCapacity(), 1024);
    ASSERT_NE(own->GetDefaultEffect(), nullptr);
    EXPECT_EQ(own->GetDefaultEffect(), GetDefaultShaderFX());
    // This manager and the fixture's each hold one reference.
    EXPECT_EQ(own->GetDefaultEffect()->GetRefCount(), 2);
}

TEST_F(QueueDrawTest, ASceneDrawsOpaqueThenBlendedAndReadsBack)
{
    ShaderFXRenderPass* pass = Pass();
    // Green over the left half (opaque), then half-transparent red over all.
    Add(QUEUE_OPAQUE, pass, Triangle(-1.0f, 0.0f, 0xFF00FF00), manager->NewInstance());
    Add(QUEUE_ALPHA_BLEND, pass, Triangle(-1.0f, 1.0f, 0x80FF0000), manager->NewInstance());
    manager->CountMesh();
    manager->SortQueues(QUEUE_ALL, SORT_STATE);

    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(server->BeginScene(), D3D_OK);
    // Blended first in the call, still drawn after the opaque queue.
    manager->Render(QUEUE_ALPHA_BLEND | QUEUE_OPAQUE);
    server->EndScene();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    auto near = [](uint32_t pixel, int r, int g, int b) {
        auto close = [](uint32_t c, int e) { return static_cast<int>(c) >= e - 3 && static_cast<int>(c) <= e + 3; };
        return close((pixel >> 16) & 0xFF, r) && close((pixel >> 8) & 0xFF, g) && close(pixel & 0xFF, b);
    };
    const uint32_t left = Pixel(pixels, WIDTH / 4, HEIGHT / 2);
    const uint32_t right = Pixel(pixels, 3 * WIDTH / 4, HEIGHT / 2);
    EXPECT_TRUE(near(left, 128, 127, 0)) << std::hex << left;
    EXPECT_TRUE(near(right, 128, 0, 0)) << std::hex << right;

    // The blended queue leaves z-writing on and blending off behind it.
    DWORD value = 0;
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
    dev->GetRenderState(D3DRS_ZWRITEENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(TRUE));
}

TEST_F(QueueDrawTest, EmptyQueuesAndFramesWithoutMeshesSetNothing)
{
    ShaderFXRenderPass* pass = Pass();
    Add(QUEUE_OPAQUE, pass, Triangle(-1.0f, 1.0f, 0xFFFFFFFF), manager->NewInstance());
    manager->SortQueues(QUEUE_ALL, SORT_SUBMISSION);
    Gfx::DeviceCallCounts* calls = Calls();
    ASSERT_EQ(server->BeginScene(), D3D_OK);
    *calls = {};
    manager->Render(QUEUE_ALL);  // no mesh submitted this frame
    EXPECT_EQ(calls->draws, 0u);
    manager->CountMesh();
    manager->Render(QUEUE_ALPHA_TEST | QUEUE_ALPHA_BLEND | QUEUE_GLOW_ALPHA | QUEUE_ADDITIVE_BLUR);
    EXPECT_EQ(calls->setRenderState, 0u);
    EXPECT_EQ(calls->draws, 0u);
    manager->Render(QUEUE_OPAQUE);
    EXPECT_EQ(calls->draws, 1u);
    server->EndScene();
}

TEST_F(QueueDrawTest, ViewportsAndStateListsAreSetOnlyWhenTheyChange)
{
    ShaderFXRenderPass* pass = Pass();
    manager->viewports.Add(D3DVIEWPORT9{0, 0, 32, 32, 0.0f, 1.0f});
    manager->viewports.Add(D3DVIEWPORT9{32, 32, 32, 32, 0.0f, 1.0f});
    static const uint32_t fill[] = {D3DRS_FILLMODE, D3DFILL_SOLID, D3DRS_DITHERENABLE, FALSE, 0};
    static const uint32_t fog[] = {D3DRS_FOGENABLE, FALSE, 0};
    RenderableBuffer* buffer = Triangle(-1.0f, 1.0f, 0xFFFFFFFF);
    RenderInstance* record = manager->NewInstance();  // kept by Reset's reuse of the table
    // Viewports 0 0 1 1 none 0 and lists fill fill fill fog fog fill; the
    // same frame without lists (after a first frame that records the block)
    // gives the states the block sets itself.
    const uint16_t viewports[] = {0, 0, 1, 1, NO_VIEWPORT, 0};
    const uint32_t* lists[] = {fill, fill, fill, fog, fog, fill};
    uint32_t states[3] = {};
    for (int frame = 0; frame < 3; ++frame) {
        const bool withLists = frame == 2;
        manager->Reset();
        for (int i = 0; i < 6; ++i) {
            manager->currentViewport = viewports[i];
            manager->stateList = withLists ? lists[i] : nullptr;
            Add(QUEUE_OPAQUE, pass, buffer, record);
        }
        Gfx::DeviceCallCounts* calls = Calls();
        ASSERT_NO_FATAL_FAILURE(RenderOpaqueCounted());
        EXPECT_EQ(calls->draws, 6u);
        EXPECT_EQ(calls->setViewport, 3u);  // none keeps the previous viewport
        EXPECT_EQ(calls->setTransform, 6u);  // fixed function: the world of every item
        states[frame] = calls->setRenderState;
    }
    // Three list changes: fill (2 states), fog (1), fill (2).
    EXPECT_EQ(states[2] - states[1], 5u);
}

TEST_F(QueueDrawTest, AMultipleLightsBlockDrawsOncePerLight)
{
    ShaderFXRenderPass* pass = Pass(RSB_LIGHTS | RSB_MULTIPLE_LIGHTS);
    RenderableBuffer* buffer = Triangle(-1.0f, 1.0f, 0xFFFFFFFF);
    RenderLight lights[3];
    const float colours[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float extra[12] = {};
    LightList list;
    for (int i = 0; i < 3; ++i)
        list.lights[i] = &lights[i];
    list.colors = colours;
    list.extra = extra;
    float4 vectors[3] = {};
    struct Case {
        int lights;
        uint32_t draws;
    } cases[] = {{3, 3}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        manager->Reset();
        list.count = c.lights;
        RenderInstance* record = manager->NewInstance();
        record->lights = c.lights ? &list : nullptr;
        record->lightVectors = vectors;
        record->lightColors = reinterpret_cast<const float4*>(colours);
        Add(QUEUE_OPAQUE, pass, buffer, record);
        Gfx::DeviceCallCounts* calls = Calls();
        ASSERT_NO_FATAL_FAILURE(RenderOpaqueCounted());
        EXPECT_EQ(calls->draws, c.draws) << c.lights << " lights";
        EXPECT_EQ(CurrentLightData, nullptr);
    }
}

// A material of the queue's tests: a blend mode, a texture for the diffuse
// slot, and a count of its applications; the cases below give it what its
// application does.
class QueueMaterial : public RenderMaterial {
public:
    explicit QueueMaterial(int32_t mode = MATERIAL_OPAQUE, Texture* texture = nullptr)
        : blendMode(mode), texture(texture)
    {
    }
    uint32_t GetFlags() const override { return 0; }
    int32_t GetBlendMode() const override { return blendMode; }
    uint32_t GetColor() const override { return 0xFFFFFFFF; }
    Texture* GetFirstTexture() const override { return texture; }
    ShaderFX* GetEffect() const override { return nullptr; }
    int32_t GetAlphaRef() const override { return 0; }
    float GetSpecularStrength() const override { return 0.0f; }
    float GetSpecularGloss() const override { return 0.0f; }
    uint32_t GetSpecularKey() const override { return 0; }
    void Apply() override { ++applied; }
    void RefreshParams() override {}
    int32_t blendMode;
    Texture* texture;
    int applied = 0;
};

TEST_F(QueueDrawTest, DestinationBlendFollowsTheMaterialsUnlessOverridden)
{
    ShaderFXRenderPass* pass = Pass();
    RenderableBuffer* buffer = Triangle(-1.0f, 1.0f, 0x80FFFFFF);
    QueueMaterial blendA(MATERIAL_ALPHA_BLEND), additive(MATERIAL_ADDITIVE_BLEND), blendB(MATERIAL_ALPHA_BLEND),
        blendC(MATERIAL_ALPHA_BLEND);
    // Blend, additive, blend set the destination blend twice (ONE, then
    // INVSRCALPHA); alpha blending is believed set at entry. Three blended
    // materials give the baseline; the override makes no call at all.
    struct Case {
        RenderMaterial* materials[3];
        bool override;
        uint32_t extraCalls;
    } cases[] = {
        {{&blendA, &blendB, &blendC}, false, 0},
        {{&blendA, &additive, &blendB}, false, 2},
        {{&blendA, &additive, &blendB}, true, 0},
    };
    uint32_t baseline = 0;
    for (const Case& c : cases) {
        manager->Reset();
        manager->blendOverride = c.override;
        RenderInstance* record = manager->NewInstance();
        for (RenderMaterial* material : c.materials)
            Add(QUEUE_ALPHA_BLEND, pass, buffer, record)->material = material;
        manager->CountMesh();
        manager->SortQueues(QUEUE_ALPHA_BLEND, SORT_SUBMISSION);
        Gfx::DeviceCallCounts* calls = Calls();
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        manager->Render(QUEUE_ALPHA_BLEND);  // records the block
        *calls = {};
        manager->Render(QUEUE_ALPHA_BLEND);
        server->EndScene();
        if (c.extraCalls == 0 && !c.override)
            baseline = calls->setRenderState;
        EXPECT_EQ(calls->setRenderState, baseline + c.extraCalls);
        EXPECT_EQ(calls->draws, 3u);
        DWORD value = 0;
        dev->GetRenderState(D3DRS_DESTBLEND, &value);
        EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    }
    EXPECT_GT(blendA.applied, 0);
}

// A material that puts its texture in the engine-wide diffuse slot, as the
// mesh system's materials do.
class DiffuseMaterial final : public QueueMaterial {
public:
    explicit DiffuseMaterial(Texture* texture) : QueueMaterial(MATERIAL_OPAQUE, texture) {}
    void Apply() override { ShaderServer::GlobalTextures()[0] = texture; }
};

// The default effect's way: the stage's texture from the diffuse slot,
// times the vertex colour. After an item with a red texture, an item
// without a material, or with one that has no diffuse texture, draws in
// its own white, not in the red its predecessor left in the slot (which
// item comes first follows the queue's sort, by addresses, and differs
// from run to run).
TEST_F(QueueDrawTest, AnItemWithoutADiffuseTextureDrawsUntexturedWhateverWasDrawnBefore)
{
    WriteImage("red.dds", 4, 4, 0xFFFF0000);
    Texture* red = server->LoadTexture("test:red.dds");
    ASSERT_NE(red, nullptr);
    auto* block = new RenderStateBlock();
    block->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    block->SetTexture(0, 0, nullptr);
    block->SetColorOperation(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, -1);
    block->SetAlphaOperation(0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, -1);
    auto* pass = new ShaderFXRenderPass();
    pass->AddTechnique("plain", block);
    passes.push_back(pass);
    DiffuseMaterial textured(red);
    QueueMaterial plain(MATERIAL_OPAQUE);
    for (RenderMaterial* after : {static_cast<RenderMaterial*>(nullptr), static_cast<RenderMaterial*>(&plain)}) {
        SCOPED_TRACE(after ? "a material without a diffuse texture" : "no material");
        manager->Reset();
        Add(QUEUE_OPAQUE, pass, Triangle(-1.0f, 0.0f, 0xFFFFFFFF), manager->NewInstance())->material = &textured;
        Add(QUEUE_OPAQUE, pass, Triangle(0.0f, 1.0f, 0xFFFFFFFF), manager->NewInstance())->material = after;
        manager->CountMesh();
        manager->SortQueues(QUEUE_OPAQUE, SORT_SUBMISSION);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        ASSERT_EQ(server->BeginScene(), D3D_OK);
        manager->Render(QUEUE_OPAQUE);
        server->EndScene();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(Pixel(pixels, WIDTH / 4, HEIGHT / 2) & 0xFFFFFF, 0xFF0000u) << std::hex << Pixel(pixels, WIDTH / 4, HEIGHT / 2);
        EXPECT_EQ(Pixel(pixels, 3 * WIDTH / 4, HEIGHT / 2) & 0xFFFFFF, 0xFFFFFFu)
            << std::hex << Pixel(pixels, 3 * WIDTH / 4, HEIGHT / 2);
    }
    ShaderServer::GlobalTextures()[0] = nullptr;
    server->SetTexture(0, nullptr);
    red->Release();
}

// A material that writes an engine-wide colour for its draw, as the mesh
// system's materials write the values they set.
class TintMaterial final : public QueueMaterial {
public:
    explicit TintMaterial(int32_t index) : index(index) {}
    void Apply() override
    {
        GlobalShaderParams.GetColor(index).value[0] = 0.25f;
        GlobalShaderParams.MarkValuesWritten();
    }
    int32_t index;
};

// An item without a material after one whose material wrote a value draws
// with the declared value, not the one left over.
TEST_F(QueueDrawTest, AnItemWithoutAMaterialDrawsWithTheDeclaredValues)
{
    const int32_t index = GlobalShaderParams.AddColor("QueueDrawTestTint", 1.0f, 1.0f, 1.0f, 1.0f);
    ShaderFXRenderPass* pass = Pass();
    TintMaterial tinted(index);
    Add(QUEUE_OPAQUE, pass, Triangle(-1.0f, 0.0f, 0xFFFFFFFF), manager->NewInstance())->material = &tinted;
    Add(QUEUE_OPAQUE, pass, Triangle(0.0f, 1.0f, 0xFFFFFFFF), manager->NewInstance());
    RenderOpaqueCounted();
    EXPECT_EQ(GlobalShaderParams.GetColor(index).value[0], 1.0f);
}

}  // namespace
}  // namespace RenderTest


namespace ShaderFXTest {
namespace {

using namespace Vask;

// Items drawn with a project effect's vertex shader: the transform is
// computed once per node and frame, colours go to the constants scaled.
TEST_F(EffectTest, QueuedItemsSetTheirTransformOncePerFrameAndTheirColour)
{
    UseProjectData();
    ShaderFX* fx = LoadShaderFX("shaders:FX\\LitTextured.sha");
    ASSERT_NE(fx, nullptr);
    ShaderFXRenderPass* sun = fx->GetPass(0x10);
    ASSERT_NE(sun, nullptr);
    ASSERT_NE(sun->GetCurrentTechnique(), nullptr);
    VertexShader* vs = sun->GetCurrentTechnique()->GetPass(0)->GetVertexShader();
    ASSERT_NE(vs, nullptr);
    const uint16_t wvp = vs->GetRegister(VSREG_WORLD_VIEW_PROJECTION);
    const uint16_t ambient = vs->GetRegister(VSREG_AMBIENT_COLOR);
    ASSERT_NE(wvp, SHADER_NO_REGISTER);

    ASSERT_TRUE(server->CreatePools());
    float positions[9] = {-1, -1, 0.5f, -1, 1, 0.5f, 1, -1, 0.5f};
    float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    float uvs[6] = {};
    uint16_t indices[3] = {0, 1, 2};
    RenderableBuffer* buffer = NewRenderBuffer(0, 1, 3, 3);
    ASSERT_NE(buffer, nullptr);
    buffer->SetVertexArray(SOURCE_POSITION, positions);
    buffer->SetVertexArray(SOURCE_NORMAL, normals);
    buffer->SetVertexArray(SOURCE_UV0, uvs);
    buffer->SetIndexArray(indices);
    buffer->m_iPrimitiveCount = 1;

    auto manager = std::make_unique<RenderManager>(true);
    Matrix camera;
    camera.SetIdentity();
    Matrix world;
    world.SetTranslationXYZ(0.25f, 0.0f, 0.0f);
    manager->Reset();
    manager->SetTransforms(&camera, &camera, nullptr);
    RenderInstance* record = manager->NewInstance();
    record->viewProjection = manager->viewProjection;
    for (uint32_t queue : {QUEUE_OPAQUE, QUEUE_ALPHA_BLEND}) {
        RenderItem* item = manager->GetQueue(queue)->NewItem();
        item->pass = sun;
        item->effect = fx;
        item->buffer = buffer;
        item->world = &world;
        item->instance = record;
        item->color = 0xFF336699;
    }
    manager->CountMesh();
    manager->SortQueues(QUEUE_ALL, SORT_SUBMISSION);

    ASSERT_EQ(server->BeginScene(), D3D_OK);
    manager->Render(QUEUE_OPAQUE);
    float constant[16] = {};
    dev->GetVertexShaderConstantF(wvp, constant, 4);
    EXPECT_FLOAT_EQ(constant[3], 0.25f);  // transposed: the translation in column 3
    if (ambient != SHADER_NO_REGISTER) {
        dev->GetVertexShaderConstantF(ambient, constant, 1);
        EXPECT_FLOAT_EQ(constant[0], 0x33 / 255.0f);
        EXPECT_FLOAT_EQ(constant[2], 0x99 / 255.0f);
    }
    // The node's matrix is the frame's: a later queue reuses it.
    world.SetTranslationXYZ(0.75f, 0.0f, 0.0f);
    manager->Render(QUEUE_ALPHA_BLEND);
    dev->GetVertexShaderConstantF(wvp, constant, 4);
    EXPECT_FLOAT_EQ(constant[3], 0.25f);
    // The next frame computes it again.
    manager->Reset();
    record = manager->NewInstance();
    record->viewProjection = manager->viewProjection;
    RenderItem* item = manager->GetQueue(QUEUE_OPAQUE)->NewItem();
    item->pass = sun;
    item->effect = fx;
    item->buffer = buffer;
    item->world = &world;
    item->instance = record;
    manager->CountMesh();
    manager->SortQueues(QUEUE_OPAQUE, SORT_SUBMISSION);
    manager->Render(QUEUE_OPAQUE);
    dev->GetVertexShaderConstantF(wvp, constant, 4);
    EXPECT_FLOAT_EQ(constant[3], 0.75f);
    server->EndScene();

    manager.reset();
    buffer->Release();
    fx->Release();
}

}  // namespace
}  // namespace ShaderFXTest
