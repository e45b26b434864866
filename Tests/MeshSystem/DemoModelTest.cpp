// The demo models as the build writes them: loaded through the cache with
// their render buffers, drawn headless through the render manager with the
// project's effects and read back; the crate's collision mesh answering ray
// and box queries; the door's panel swinging by its animation file; the
// agent skinned on the demo skeleton and posed by its walk.
#include "Animation/AnimationFile.h"
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Collision/OBBCollider.h"
#include "Collision/RayCollider.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "MeshSystem/NamedEffects.h"
#include "MeshSystem/Occluder.h"
#include "MeshSystem/ShadowVolume.h"
#include "MeshSystem/SkinInfo.h"
#include "MeshTestSupport.h"
#include "Platform/Graphics/D3DX/D3DX9Math.h"
#include "RenderSystem/RenderManager.h"
#include "RenderSystem/RenderableBuffer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

using namespace Vask;

namespace {

// An object showing a model: its instance with skin 0, placed at the origin.
std::unique_ptr<ModelInstance> ShowModel(const char* name)
{
    auto instance = std::make_unique<ModelInstance>();
    EXPECT_TRUE(instance->Load(name, 0)) << name;
    instance->SetSkin(0, SKIN_APPLY_TEXTURES);
    instance->UpdateNodeMatrices(MATRIX_IDENTITY);
    return instance;
}

class DemoModelTest : public ShaderFXTest::EffectTest {
protected:
    void SetUp() override
    {
        // The file system starts in the folder of the built data: the
        // models name their textures, skeletons and animation files by
        // data names relative to it.
        std::error_code ec;
        const auto previous = std::filesystem::current_path(ec);
        std::filesystem::current_path(VASK_TEST_BIN_DIR, ec);
        EffectTest::SetUp();
        std::filesystem::current_path(previous, ec);
        ASSERT_FALSE(HasFatalFailure());
        UseProjectData();
        ASSERT_TRUE(server->CreatePools());
        for (const auto& [name, file] : {std::pair<const char*, const char*>{"LitTextured", "LitTextured"},
                                         {"LitSkinned", "LitTexturedSkinned"}}) {
            ShaderFX* fx = LoadShaderFX((std::string("shaders:FX\\") + file + ".sha").c_str(), true);
            ASSERT_NE(fx, nullptr) << file;
            effects.push_back(fx);
            RegisterNamedEffect(name, fx);
        }
        SetSkinGeneration(0x44454D4F);
    }

    void TearDown() override
    {
        Model::ReleaseAll();
        for (const char* name : {"LitTextured", "LitSkinned"})
            RegisterNamedEffect(name, nullptr);
        for (ShaderFX* fx : effects)
            fx->Release();
        SetSkinGeneration(0);
        EffectTest::TearDown();
    }

    Model* LoadDemo(const char* name, uint32_t flags = 0)
    {
        Model* model = Model::Load(name, flags);
        EXPECT_NE(model, nullptr) << name;
        if (model) {
            model->RefreshSkins();
            model->GetSkin(0)->BindTextures();
        }
        return model;
    }

    // One frame of the instance seen from eye towards target, lit by a white
    // ambient light, read back.
    std::vector<uint32_t> Draw(const ModelInstance& instance, const Vec3& eye, const Vec3& target)
    {
        D3DXMATRIX view;
        D3DXMATRIX projection;
        const D3DXVECTOR3 from(eye.x, eye.y, eye.z);
        const D3DXVECTOR3 to(target.x, target.y, target.z);
        const D3DXVECTOR3 up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &from, &to, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.0f, 1.0f, 1000.0f);
        RenderManager manager(true);
        manager.Reset();
        manager.SetTransforms(reinterpret_cast<const Matrix*>(&view), reinterpret_cast<const Matrix*>(&projection),
                              nullptr);
        manager.ambient[0] = manager.ambient[1] = manager.ambient[2] = manager.ambient[3] = 1.0f;
        manager.ambientPacked = 0xFFFFFFFF;
        RenderParams params;
        manager.AddMeshPart(&instance, &params, nullptr, 0);
        manager.SortQueues(QUEUE_ALL, SORT_PASS);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
        EXPECT_EQ(server->BeginScene(), D3D_OK);
        manager.Render(QUEUE_ALL);
        server->EndScene();
        return ReadBackBuffer();
    }

    static bool IsBackground(uint32_t pixel) { return (pixel & 0xFFFFFF) == 0x0000FF; }

    std::vector<ShaderFX*> effects;
};

TEST_F(DemoModelTest, CrateDrawsItsPlanksAndItsCollisionMeshAnswers)
{
    Model* crate = LoadDemo("Models\\crate.smf");
    ASSERT_NE(crate, nullptr);
    ASSERT_TRUE(crate->GetFlags() & MODEL_BUFFERS_BUILT);
    const Mesh& node = *crate->GetNode(0, 0);
    ASSERT_NE(node.GetGroup(0).buffer, nullptr);
    EXPECT_NE(node.m_pSharedVertices, nullptr);
    EXPECT_EQ(node.GetGroup(0).buffer->m_iFormatId, 1);
    Material* planks = crate->GetSkin(0)->GetMaterial(0);
    EXPECT_EQ(planks->GetEffect(), effects[0]);
    ASSERT_NE(planks->GetTextures().Get(0), nullptr);

    const std::unique_ptr<ModelInstance> instance = ShowModel("Models\\crate.smf");
    const std::vector<uint32_t> pixels = Draw(*instance, Vec3{8, 16, -18}, Vec3{0, 5, 0});
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(IsBackground(Pixel(pixels, 0, 0))) << std::hex << Pixel(pixels, 0, 0);
    // The middle of the crate shows its wood: more red than green, more
    // green than blue.
    const uint32_t middle = Pixel(pixels, WIDTH / 2, HEIGHT / 2);
    const uint32_t r = (middle >> 16) & 0xFF;
    const uint32_t g = (middle >> 8) & 0xFF;
    const uint32_t b = middle & 0xFF;
    EXPECT_GT(r, g) << std::hex << middle;
    EXPECT_GT(g, b) << std::hex << middle;

    // Its collision mesh: a ray from above meets the lid at y = 10, a box
    // beside it touches nothing, a box through it touches it.
    ASSERT_EQ(crate->GetCollisionSetCount(), 1);
    ASSERT_EQ(crate->GetCollisionSet(0).count, 1);
    ModelCollisionMesh& mesh = crate->GetCollisionSet(0).meshes[0];
    EXPECT_EQ(mesh.m_NbTris, 12);
    ASSERT_NE(mesh.m_MaterialTable, nullptr);
    Matrix world;
    world.SetIdentity();
    mesh.m_World = &world;
    RayHit hit{};
    ASSERT_TRUE(RayTestMesh(Vec3{1, 50, 2}, Vec3{0, -1, 0}, 1000.0f, &mesh, &hit));
    EXPECT_NEAR(hit.m_Distance, 40.0f, 1e-4f);
    EXPECT_FALSE(RayTestMesh(Vec3{20, 50, 0}, Vec3{0, -1, 0}, 1000.0f, &mesh, &hit));
    const Vec3 half{2, 2, 2};
    Matrix box;
    int32_t ids[4];
    box.SetTranslationXYZ(20, 5, 0);
    EXPECT_EQ(CollideOBBMesh(&half, &box, &mesh, ids, 4), 0);
    box.SetTranslationXYZ(5, 5, 0);
    EXPECT_GT(CollideOBBMesh(&half, &box, &mesh, ids, 4), 0);

    // Its other records.
    EXPECT_NE(node.m_pShadowVolume, nullptr);
    EXPECT_NE(node.m_pPlaneTree, nullptr);
    EXPECT_EQ(crate->GetOccluderCount(), 1);
}

TEST_F(DemoModelTest, BuffersComeWithTheFirstLoadThatAsksForThem)
{
    Model* crate = LoadDemo("Models\\crate.smf", MODEL_LOAD_NO_BUFFERS);
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->GetNode(0, 0)->GetGroup(0).buffer, nullptr);
    Model* again = Model::Load("MODELS\\CRATE.smf", MODEL_LOAD_DYNAMIC);
    ASSERT_EQ(again, crate);
    ASSERT_NE(crate->GetNode(0, 0)->GetGroup(0).buffer, nullptr);
    EXPECT_EQ(crate->GetNode(0, 0)->m_pSharedVertices, nullptr);
    crate->ReleaseBuffers();
    EXPECT_EQ(crate->GetNode(0, 0)->GetGroup(0).buffer, nullptr);
    crate->Release();
}

TEST_F(DemoModelTest, DoorPanelSwingsByItsAnimationFile)
{
    Model* door = LoadDemo("Models\\door.smf");
    ASSERT_NE(door, nullptr);
    const int32_t panel = door->FindNode("panel");
    ASSERT_EQ(panel, 1);
    const Mesh& node = *door->GetNode(0, panel);
    ASSERT_NE(node.m_pRotationTrack, nullptr);
    EXPECT_TRUE(node.GetFlags() & MESH_ANIMATED);
    EXPECT_EQ(node.m_pParent, door->GetNode(0, 0));
    EXPECT_EQ(AnimationFile::GetCacheCount(), 1);
    Quaternion q{};
    node.m_pRotationTrack->EvaluateQuat(25.0f, q, -1);
    EXPECT_NEAR(q.y, 0.7071068f, 1e-6f);
    EXPECT_EQ(door->GetNode(0, 2)->m_pParent, &node);
    EXPECT_EQ(door->GetCollisionSet(0).count, 2);
    // The shared tracks go with the model.
    door->Release();
    EXPECT_EQ(AnimationFile::GetCacheCount(), 0);
}

TEST_F(DemoModelTest, AgentIsSkinnedAndItsWalkMovesItsLegs)
{
    Model* agent = LoadDemo("Models\\agent.smf");
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(agent->CountSkinnedNodes(), 1);
    const Mesh& body = *agent->GetNode(0, 0);
    EXPECT_EQ(body.m_pSkeleton->GetBoneCount(), 20);
    EXPECT_EQ(body.m_NumBonesPerVertex, 4);
    ASSERT_NE(body.m_pSkinInfo, nullptr);
    EXPECT_EQ(body.GetGroup(0).buffer->m_iFormatId, 11);
    ASSERT_NE(body.m_pSkeletonCollision, nullptr);
    // A hit box for each body part, carrying its code ('HEAD', 'TORS' ...).
    EXPECT_EQ(body.m_pSkeletonCollision->m_iPartCount, 13);
    EXPECT_EQ(body.m_pSkeletonCollision->FindBoneById(0x48454144), body.m_pSkeleton->FindBone("head"));
    EXPECT_EQ(body.m_pSkeletonCollision->FindBoneById(0x4C484950), body.m_pSkeleton->FindBone("l_thigh"));
    // One skin: the agent's own dress (the other kinds have models of their
    // own on the same body).
    EXPECT_EQ(agent->GetSkinCount(), 1);
    // Its shadow volume comes with the file and carries the body's weights,
    // so that it follows the pose: every corner weighs 1 in all, and the
    // head's pieces ride the head alone.
    const ShadowVolume* volume = body.m_pShadowVolume.get();
    ASSERT_NE(volume, nullptr);
    ASSERT_TRUE(volume->IsSkinned());
    // Its corners are welded where the drawn vertices differ only in normal
    // or texture, so that every piece of the body is closed and only the
    // outline is extruded.
    EXPECT_TRUE(volume->IsClosed());
    EXPECT_EQ(volume->GetBonesPerVertex(), 4);
    const int32_t head = body.m_pSkeleton->FindBone("head");
    int32_t onHead = 0;
    for (int32_t v = 0; v < volume->GetVertexCount(); ++v) {
        const SkinRecord& skin = volume->GetSkin()[v];
        EXPECT_NEAR(skin.weights[0] + skin.weights[1] + skin.weights[2] + skin.weights[3], 1.0f, 1e-5f) << v;
        onHead += skin.bones[0] == head && skin.weights[0] == 1.0f;
    }
    EXPECT_GE(onHead, 8) << "the head's pieces";

    const std::unique_ptr<ModelInstance> instance = ShowModel("Models\\agent.smf");
    ASSERT_EQ(instance->GetContextCount(), 1);
    const Vec3 eye{25, 9, 0};
    const Vec3 target{0, 9, 0};
    // The bind pose (every bone matrix the identity), then frames of the
    // walk and of the idle.
    std::vector<std::vector<uint32_t>> frames;
    frames.push_back(Draw(*instance, eye, target));
    for (float time : {0.0f, 12.0f, 12.0f, 40.0f}) {
        instance->AnimateNodesAt(time);
        frames.push_back(Draw(*instance, eye, target));
        ASSERT_EQ(frames.back().size(), frames[0].size());
    }
    int covered = 0;
    for (uint32_t pixel : frames[0])
        covered += !IsBackground(pixel);
    EXPECT_GT(covered, 100);
    // Seen from the side, the hips at the middle row: at the walk's first
    // frame the legs and the arms have left the bind pose, the head and the
    // neck (the rows above the shoulders) have not; the legs swap between
    // the frames of the walk and stand together in the idle; the same frame
    // draws the same picture.
    // (The matrices of bones at rest are the identity only to rounding, so
    // a few edge pixels may differ.)
    auto changed = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int first, int end) {
        int count = 0;
        for (int i = first * WIDTH; i < end * WIDTH; ++i)
            count += IsBackground(a[i]) != IsBackground(b[i]);
        return count;
    };
    const int hips = HEIGHT / 2 - 3;
    const int shoulders = 12;
    EXPECT_LE(changed(frames[1], frames[0], 0, shoulders), 4);
    EXPECT_GT(changed(frames[1], frames[0], shoulders, hips), 20) << "the arms hang and swing";
    EXPECT_GT(changed(frames[1], frames[0], hips, HEIGHT), 40);
    EXPECT_GT(changed(frames[1], frames[2], hips, HEIGHT), 40);
    EXPECT_EQ(frames[2], frames[3]);
    EXPECT_GT(changed(frames[4], frames[2], hips, HEIGHT), 40);
}

// The agent's skin cut to a weight count: the first influence of every
// vertex gives a share of its weight to each further bone up to the count.
// (Bones past the last wrap to bone 0, which the unused second slot of most
// records already names with no weight: a record naming a bone twice.)
void SpreadWeights(Mesh& body, int32_t weights)
{
    const int32_t bones = body.m_pSkeleton->GetBoneCount();
    for (int32_t v = 0; v < body.m_iVertexCount; ++v) {
        SkinRecord& record = body.m_pSkin[v];
        const float share = 0.15f * record.weights[0];
        for (int32_t k = 2; k < 4; ++k) {
            const bool used = k < weights;
            record.bones[k] = used ? static_cast<uint16_t>((record.bones[0] + k) % bones) : 0;
            record.weights[k] = used ? share : 0.0f;
            record.weights[0] -= used ? share : 0.0f;
        }
    }
    body.m_NumBonesPerVertex = weights;
}

// Every weight count a model may carry draws the same pixels whether the
// device skins the vertices (with the skinned shader of that count) or the
// processor does (a node left without bone palettes).
TEST_F(DemoModelTest, EveryWeightCountDrawsTheSamePixelsSkinnedOnTheDeviceOrTheProcessor)
{
    const Vec3 eye{25, 9, 0};
    const Vec3 target{0, 9, 0};
    struct Case {
        int32_t weights;
        int32_t format;  // on the device
    };
    for (const Case c : {Case{2, 13}, Case{3, 12}, Case{4, 11}}) {
        SCOPED_TRACE(testing::Message() << c.weights << " weights");
        std::vector<uint32_t> frames[2];
        for (const bool processor : {false, true}) {
            Model* agent = LoadDemo("Models\\agent.smf", MODEL_LOAD_NO_BUFFERS);
            ASSERT_NE(agent, nullptr);
            Mesh& body = *agent->GetNode(0, 0);
            SpreadWeights(body, c.weights);
            server->SetNoSkinning(processor);
            std::unique_ptr<ModelInstance> instance = ShowModel("Models\\agent.smf");
            server->SetNoSkinning(false);
            EXPECT_EQ(body.m_pSkinInfo == nullptr, processor);
            EXPECT_EQ(body.GetGroup(0).buffer->m_iFormatId, processor ? 1 : c.format);
            instance->AnimateNodesAt(12.0f);
            frames[processor] = Draw(*instance, eye, target);
            instance.reset();
            agent->Release();
            Model::ReleaseAll();
        }
        ASSERT_EQ(frames[0].size(), frames[1].size());
        int covered = 0;
        int differing = 0;
        for (size_t i = 0; i < frames[0].size(); ++i) {
            covered += !IsBackground(frames[1][i]);
            differing += frames[0][i] != frames[1][i];
        }
        EXPECT_GT(covered, 100);
        // Rounding may move an edge pixel.
        EXPECT_LE(differing, 4) << "of " << covered;
    }
}

}  // namespace
