// Mesh submission: the queue, blend pass, colour and depth chosen for each
// kind of material, the pass chosen by condition word and forced slot, light
// vectors in object space, disabled nodes and levels of detail.
#include "RenderTestSupport.h"

#include "RenderSystem/MeshServices.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/WorldRenderServices.h"

#include <memory>
#include <vector>

using namespace Vask;

namespace RenderTest {
namespace {

// Stands in for a material by answering from plain public fields, so a test picks blend mode,
// flags and colour directly. Textures and specular values are fixed at null and zero.
class TestMaterial final : public RenderMaterial {
public:
    uint32_t GetFlags() const override { return flags; }
    int32_t GetBlendMode() const override { return blendMode; }
    uint32_t GetColor() const override { return color; }
    Texture* GetFirstTexture() const override { return nullptr; }
    ShaderFX* GetEffect() const override { return effect; }
    int32_t GetAlphaRef() const override { return 0; }
    float GetSpecularStrength() const override { return 0.0f; }
    float GetSpecularGloss() const override { return 0.0f; }
    uint32_t GetSpecularKey() const override { return 0; }
    void Apply() override {}
    // Clears the refresh bit as it counts the call, so a later submission of the same material
    // finds nothing left to refresh, and a test can check that one submission refreshed it exactly
    // once.
    void RefreshParams() override
    {
        flags &= ~MATERIAL_REFRESH_BINDINGS;
        ++refreshed;
    }

    uint32_t flags = 0;
    int32_t blendMode = MATERIAL_OPAQUE;
    uint32_t color = 0xFFFFFFFF;
    ShaderFX* effect = nullptr;
    int refreshed = 0;
};

class TestMesh final : public RenderMesh {
public:
    int32_t GetGroupCount() const override { return static_cast<int32_t>(groups.size()); }
    const MeshGroup& GetGroup(int32_t i) const override { return groups[i]; }
    bool IsSkinned() const override { return skinned; }
    RenderSkinInfo* GetSkinInfo() const override { return nullptr; }
    const float* GetScale() const override { return scale; }
    uint32_t GetFlags() const override { return flags; }

    std::vector<MeshGroup> groups;
    bool skinned = false;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    uint32_t flags = 0;
};

// Meshes are stored as levels[lod][node]. The node count comes from level 0 alone, so each coarser
// level must hold at least as many nodes. The skin number is ignored when materials are looked up:
// whatever skin is asked for, the same list answers.
class TestModel final : public RenderModel {
public:
    int32_t GetLodCount() const override { return static_cast<int32_t>(levels.size()); }
    int32_t GetNodeCount() const override { return levels.empty() ? 0 : static_cast<int32_t>(levels[0].size()); }
    RenderMesh* GetMesh(int32_t lod, int32_t node) const override { return levels[lod][node]; }
    int32_t GetSkinCount() const override { return 1; }
    int32_t GetSkinMaterialCount(int32_t) const override { return static_cast<int32_t>(materials.size()); }
    RenderMaterial* GetSkinMaterial(int32_t, int32_t i) const override { return materials[i]; }

    std::vector<std::vector<RenderMesh*>> levels;
    std::vector<RenderMaterial*> materials;
};

// Points at a model it does not own. The matrices need one entry per node, in node order, and bit
// n of the enabled word stands for node n, so 0x2 leaves only node 1 drawn.
class TestInstance final : public RenderModelInstance {
public:
    const RenderModel* GetModel() const override { return model; }
    const Matrix* GetNodeMatrices() const override { return matrices.data(); }
    int32_t GetSkin() const override { return skin; }
    uint32_t GetEnabledNodes() const override { return enabled; }
    // An ordinal past the end gives null, which lets tests without skinned nodes leave the list
    // empty.
    RenderSkeletonContext* GetSkinBinding(int32_t i) const override
    {
        return i < static_cast<int32_t>(bindings.size()) ? bindings[i] : nullptr;
    }

    const RenderModel* model = nullptr;
    std::vector<RenderSkeletonContext*> bindings;
    std::vector<Matrix> matrices;
    int32_t skin = 0;
    uint32_t enabled = 0xFFFFFFFF;
};

// A buffer pointer the submission stores but never follows.
RenderableBuffer* FakeBuffer(int i) { return reinterpret_cast<RenderableBuffer*>(static_cast<uintptr_t>(0x1000 + 16 * i)); }

class SubmitTest : public ::testing::Test {
protected:
    // Builds one effect with two passes: passes[0] for condition 0, which is also the default, and
    // passes[1] for condition 0x14000000. The tests tell which pass was chosen by comparing
    // pointers with these.
    void SetUp() override
    {
        fx = new ShaderFX("submit");
        for (uint32_t condition : {0u, 0x14000000u}) {
            auto* pass = new ShaderFXRenderPass();
            pass->SetCondition(condition);
            // A separate pass object for each blend kind makes every choice a different pointer,
            // so a wrong kind cannot compare equal by accident.
            for (int kind = 0; kind < BLEND_KIND_COUNT; ++kind)
                pass->SetBlendPass(kind, new ShaderFXRenderPass());
            fx->AddPass(SharedRef<ShaderFXRenderPass>::Adopt(pass));
            passes.push_back(pass);
        }
        // The effect now holds this pass twice, in its list and as its default, so the second
        // holding is counted by hand before the raw pointer is handed over.
        ++passes[0]->m_iRefCount;
        fx->SetDefaultPass(passes[0]);
        view.SetIdentity();
        manager = std::make_unique<RenderManager>(true);
        manager->Reset();
        // Both matrices are the identity, so a node's depth in view space equals its world z and
        // the expected depths can be read straight from the translations.
        manager->SetTransforms(&view, &view, nullptr);
    }

    void TearDown() override
    {
        // The manager goes first because its queued items still point at the effect and its
        // passes.
        manager.reset();
        fx->Release();
    }

    // One node of one group per material, at z = 10 + index.
    void OneNodePerMaterial(std::vector<TestMaterial>& materials)
    {
        // The model keeps the address of each material, so the caller's vector must not grow after
        // this. The loop appends to the fixture's lists and is meant to run once per test.
        for (size_t i = 0; i < materials.size(); ++i) {
            materials[i].effect = fx;
            model.materials.push_back(&materials[i]);
            auto mesh = std::make_unique<TestMesh>();
            MeshGroup group;
            group.material = static_cast<int32_t>(i);
            // The buffer made from the index serves as the node's identity: FindItem looks for it
            // to learn where that node ended up.
            group.buffer = FakeBuffer(static_cast<int>(i));
            mesh->groups.push_back(group);
            nodes.push_back(mesh.get());
            meshes.push_back(std::move(mesh));
            Matrix world;
            world.SetTranslationXYZ(0.0f, 0.0f, 10.0f + static_cast<float>(i));
            instance.matrices.push_back(world);
        }
        // The level receives a copy of the node list, so the fixture's own list stays available
        // for adding the same nodes again as a further level.
        model.levels.push_back(nodes);
        instance.model = &model;
    }

    // Searches the queues from the lowest bit upwards and returns the first item with this buffer.
    // When there is none it returns null and leaves *queueOut as it was, so the queue value means
    // something only after a hit.
    RenderItem* FindItem(RenderableBuffer* buffer, uint32_t* queueOut)
    {
        for (int q = 0; q < QUEUE_COUNT; ++q) {
            RenderQueue* queue = manager->GetQueue(1u << q);
            for (int i = 0; i < queue->GetCount(); ++i)
                if (queue->GetItem(i).buffer == buffer) {
                    *queueOut = 1u << q;
                    return &queue->GetItem(i);
                }
        }
        return nullptr;
    }

    ShaderFX* fx = nullptr;
    // Borrowed pointers in the order SetUp adds them; the effect keeps the passes alive until
    // TearDown releases it.
    std::vector<ShaderFXRenderPass*> passes;
    Matrix view;
    std::unique_ptr<RenderManager> manager;
    TestModel model;
    TestInstance instance;
    std::vector<std::unique_ptr<TestMesh>> meshes;
    // Raw pointers to the meshes owned by the list above, in the form the model's levels take.
    std::vector<RenderMesh*> nodes;
};

// Submits all the rows in one call, one node per row, then looks each node up by its buffer. Row i
// becomes material i, buffer i and a node at z = 10 + i.
TEST_F(SubmitTest, EachKindOfMaterialGoesToItsQueueWithItsBlendPassColourAndDepth)
{
    struct Case {
        int32_t mode;
        uint32_t flags;
        uint32_t queue;
        int32_t blend;  // -1: the plain pass
        // True when the item must be sorted by the node's own depth, false when it keeps the depth
        // given in the parameters.
        bool depth;
    } cases[] = {
        {MATERIAL_OPAQUE, 0, QUEUE_OPAQUE, -1, false},
        {MATERIAL_ALPHA_TEST, 0, QUEUE_ALPHA_TEST, BLEND_ALPHA_TEST, false},
        {MATERIAL_ALPHA_BLEND, 0, QUEUE_ALPHA_BLEND, BLEND_ALPHA_BLEND, true},
        {MATERIAL_ADDITIVE_BLEND, 0, QUEUE_ALPHA_BLEND, BLEND_ALPHA_ADDITIVE, true},
        {MATERIAL_ADDITIVE_BLUR, 0, QUEUE_ADDITIVE_BLUR, BLEND_ALPHA_ADDITIVE, false},
        {MATERIAL_OPAQUE, MATERIAL_USE_REFRACT_TEXTURE, QUEUE_REFRACT, -1, false},
        {MATERIAL_ALPHA_BLEND, MATERIAL_GLOW_USED, QUEUE_GLOW_ALPHA, BLEND_ALPHA_TEST, false},
        {MATERIAL_OPAQUE, MATERIAL_GLOW_USED | MATERIAL_REFRESH_BINDINGS, QUEUE_GLOW, -1, false},
    };
    std::vector<TestMaterial> materials(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        materials[i].blendMode = cases[i].mode;
        materials[i].flags = cases[i].flags;
        materials[i].color = 0x40FFFFFF;
    }
    OneNodePerMaterial(materials);
    // With the split on, glowing materials go to the two glow queues; the next test leaves it
    // alone and finds a glowing blended material in the ordinary blend queue.
    manager->glowSplit = true;
    manager->ambient[3] = 0.5f;  // modulated alpha 127
    manager->ambientPacked = 0x80204060;
    RenderParams params;
    params.colorModulation = 0xFF808081;  // not neutral: the colour is computed
    // A value no node can have, so an item that kept the given depth is easily told from one whose
    // depth was worked out.
    params.depth = -5.0f;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    // The count goes up once per submission, not once per node or group: eight nodes, one mesh.
    EXPECT_EQ(manager->GetMeshCount(), 1);
    // Only the last row carries the refresh flag.
    EXPECT_EQ(materials.back().refreshed, 1);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        uint32_t queue = 0;
        RenderItem* item = FindItem(FakeBuffer(static_cast<int>(i)), &queue);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(queue, cases[i].queue);
        EXPECT_EQ(item->effect, fx);
        EXPECT_EQ(item->pass, cases[i].blend < 0 ? passes[0] : passes[0]->GetBlendPass(cases[i].blend));
        // The two rows in the blend queue are numbers 2 and 3, so they expect depths 12 and 13;
        // the others expect -5.
        EXPECT_EQ(item->depth, cases[i].depth ? 10.0f + static_cast<float>(i) : -5.0f);
        EXPECT_EQ(item->material, &materials[i]);
        EXPECT_EQ(item->group, 0);
    }
    // Blended items: material alpha 0x40 scaled by the ambient alpha 127.
    uint32_t queue = 0;
    // 0x40 is 64, and 64 * 127 = 8128, which divided by 256 gives 31 with the fraction dropped.
    // The opaque item checked next keeps its 0x40 unscaled.
    EXPECT_EQ(FindItem(FakeBuffer(2), &queue)->color >> 24, (0x40u * 127u) / 256u);
    EXPECT_EQ(FindItem(FakeBuffer(0), &queue)->color >> 24, 0x40u);
}

// The first material shows glow without the split together with a fixed depth; the second shows an
// opaque material moved to the blend queue by a submission flag.
TEST_F(SubmitTest, GlowGoesToTheOrdinaryQueuesWithoutTheSplitAndBlendFlagForcesBlending)
{
    std::vector<TestMaterial> materials(2);
    materials[0].blendMode = MATERIAL_ALPHA_BLEND;
    materials[0].flags = MATERIAL_GLOW_USED;
    materials[1].blendMode = MATERIAL_OPAQUE;
    OneNodePerMaterial(materials);
    RenderParams params;
    // Without this flag the blended node would take its own z, 10, in place of the 3 given here.
    params.flags = SUBMIT_FIXED_DEPTH;
    params.depth = 3.0f;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    uint32_t queue = 0;
    EXPECT_NE(FindItem(FakeBuffer(0), &queue), nullptr);
    EXPECT_EQ(queue, QUEUE_ALPHA_BLEND);
    EXPECT_EQ(FindItem(FakeBuffer(0), &queue)->depth, 3.0f);  // fixed depth kept
    EXPECT_EQ(FindItem(FakeBuffer(0), &queue)->color >> 24, 0xFFu);  // ambient alpha 255: material alpha

    // Empties the queues, so the search below cannot find items left from the first submission.
    manager->Reset();
    params.flags = SUBMIT_ALL_BLENDED;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    FindItem(FakeBuffer(1), &queue);
    EXPECT_EQ(queue, QUEUE_ALPHA_BLEND);
}

// Runs one opaque node through four choices of pass, resetting in between so that item 0 is always
// the newest submission.
TEST_F(SubmitTest, PassesByConditionWordAndForcedSlot)
{
    std::vector<TestMaterial> materials(1);
    OneNodePerMaterial(materials);
    RenderParams params;
    // A light pass with one point light, absent, is retried with the
    // multiple-lights bit: 0x4000001 -> 0x14000000.
    params.condition = 0x4000001;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    // The retry drops the point-light count, 1, and adds 0x10000000, which gives exactly the
    // condition of passes[1].
    EXPECT_EQ(manager->GetQueue(QUEUE_OPAQUE)->GetItem(0).pass, passes[1]);
    // No point lights: no retry, the default pass.
    manager->Reset();
    // This word lacks the 0x4000000 bit that the light passes here carry, so falling back to the
    // default pass is allowed.
    params.condition = 0x10;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    EXPECT_EQ(manager->GetQueue(QUEUE_OPAQUE)->GetItem(0).pass, passes[0]);
    // A light pass the effect has no pass for (a projector's) draws
    // nothing: the default pass would paint over the lit scene.
    manager->Reset();
    params.condition = 0x4000100;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    // The item is still queued; it is the null pass that marks it as not to be drawn.
    EXPECT_EQ(manager->GetQueue(QUEUE_OPAQUE)->GetItem(0).pass, nullptr);
    // A forced slot the effect leaves empty gives the global default pass.
    manager->Reset();
    // The condition is still the unmatched light word from the step before, so getting a pass at
    // all shows that the forced slot overrides the condition.
    manager->SetForcedPass(3);
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    EXPECT_EQ(manager->GetQueue(QUEUE_OPAQUE)->GetItem(0).pass, GetDefaultRenderPass());
    manager->SetForcedPass(-1);
}

TEST_F(SubmitTest, NodesLevelsAndLightVectors)
{
    std::vector<TestMaterial> materials(2);
    OneNodePerMaterial(materials);
    // A second, coarser level with one node of each.
    model.levels.push_back(nodes);
    RenderParams params;

    instance.enabled = 0;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    EXPECT_FALSE(manager->HasItems(QUEUE_ALL));
    EXPECT_EQ(manager->GetMeshCount(), 1);  // still a submission
    // A negative skin ends the submission before it is counted, unlike the disabled nodes above,
    // so the count stays at 1.
    instance.skin = -1;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    EXPECT_EQ(manager->GetMeshCount(), 1);
    instance.skin = 0;
    instance.enabled = 0x2;
    manager->AddMeshPart(&instance, &params, nullptr, 3);  // beyond the last level: the last
    EXPECT_EQ(manager->GetQueue(QUEUE_OPAQUE)->GetCount(), 1);
    EXPECT_EQ(manager->GetQueue(QUEUE_OPAQUE)->GetItem(0).buffer, FakeBuffer(1));

    // A directional light keeps its direction under a translation; a point
    // light lands at its offset from the node.
    manager->Reset();
    RenderLight sun;
    sun.kind = LIGHT_DIRECTIONAL;
    sun.vector[0] = 1.0f;
    RenderLight lamp;
    lamp.kind = LIGHT_POINT;
    lamp.vector[2] = 14.0f;
    // Four floats per light, in the order of the list.
    const float colours[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    LightList list;
    list.lights[0] = &sun;
    list.lights[1] = &lamp;
    list.count = 2;
    list.colors = colours;
    manager->lights = &list;
    // Both nodes must be enabled: items follow node order, so item 1 is the second node, whose
    // translation the expected vectors depend on.
    instance.enabled = 0x3;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    const RenderInstance* record = manager->GetQueue(QUEUE_OPAQUE)->GetItem(1).instance;  // the node at z 11
    ASSERT_NE(record->lightVectors, nullptr);
    EXPECT_FLOAT_EQ(record->lightVectors[0].x, 1.0f);
    EXPECT_FLOAT_EQ(record->lightVectors[0].z, 0.0f);
    // The lamp at z 14 seen from the node at z 11 gives 3, while the sun's z stays 0 because the
    // translation does not touch a direction.
    EXPECT_FLOAT_EQ(record->lightVectors[1].z, 3.0f);
    EXPECT_FLOAT_EQ(record->lightVectors[1].w, 1.0f);
    // The record points at the caller's own array, not at a scaled copy, so the colours must
    // outlive the queued item.
    EXPECT_EQ(record->lightColors, reinterpret_cast<const float4*>(colours));  // neutral modulation
    // The list is a local variable, so the manager must let go of it before the test returns.
    manager->lights = nullptr;
}

// A skinned node draws with the binding of its own ordinal among the model's
// skinned nodes: a disabled skinned node before it does not shift it.
TEST_F(SubmitTest, SkinnedNodesKeepTheBindingOfTheirOrdinal)
{
    std::vector<TestMaterial> materials(4);
    OneNodePerMaterial(materials);
    // Node 0 stays rigid, so nodes 1, 2 and 3 have the ordinals 0, 1 and 2.
    for (int i = 1; i < 4; ++i)
        static_cast<TestMesh*>(nodes[i])->skinned = true;
    // Only the addresses of these bindings are compared, so skinning has nothing to do.
    struct Binding final : RenderSkeletonContext {
        void SkinGroup(RenderableBuffer*, int32_t) override {}
    } bindings[3];
    instance.bindings = {&bindings[0], &bindings[1], &bindings[2]};
    // Turns off node 1, the first skinned one, and leaves the rest on.
    instance.enabled = ~0x2u;
    RenderParams params;
    manager->AddMeshPart(&instance, &params, nullptr, 0);
    uint32_t queue = 0;
    EXPECT_EQ(FindItem(FakeBuffer(0), &queue)->skinBinding, nullptr);
    EXPECT_EQ(FindItem(FakeBuffer(1), &queue), nullptr);
    // Node 2 keeps ordinal 1. Counting only the enabled skinned nodes would have given it
    // bindings[0].
    EXPECT_EQ(FindItem(FakeBuffer(2), &queue)->skinBinding, &bindings[1]);
    EXPECT_EQ(FindItem(FakeBuffer(3), &queue)->skinBinding, &bindings[2]);
}

}  // namespace
}  // namespace RenderTest
