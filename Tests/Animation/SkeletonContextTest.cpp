// Skeleton contexts: the pose update, a skeleton's own keys, software
// skinning against a hand computation (through a real render buffer), and
// the skeleton collision's ray and box queries.
#include "Animation/Skeleton.h"
#include "AnimationTestSupport.h"
#include "Animation/SkeletonContext.h"
#include "Collision/Collision.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/RenderTestSupport.h"  // the shared render test fixture

#include <gtest/gtest.h>

#include <cstring>

using namespace Vask;

namespace {

using VaskTest::SkeletonPtr;

// root at (0, 1, 0); child 2 above it (with keys); loose bone 5 along x
// whose parent comes after it (no link).
SkeletonPtr ChainSkeleton()
{
    SkeletonPtr s(new Skeleton());
    s->SetHierarchical(true);
    s->AllocateBones(3);
    s->SetBone(0, "root", -1, Vec3{0, 1, 0}, Quaternion{0, 0, 0, 1});
    s->SetBone(1, "child", 0, Vec3{0, 2, 0}, Quaternion{0, 0, 0, 1});
    s->SetBone(2, "loose", -1, Vec3{5, 0, 0}, Quaternion{0, 0, 0, 1});
    return s;
}

Matrix Translate(float x, float y, float z)
{
    Matrix m;
    m.SetTranslationXYZ(x, y, z);
    return m;
}

void ExpectMatrix(const Matrix& a, const Matrix& b, const char* what)
{
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << " element " << i;
}

}  // namespace

TEST(SkeletonContext, PoseUpdatesAndOwnKeys)
{
    SkeletonPtr skeleton = ChainSkeleton();
    SkeletonContext context;
    context.SetSkeleton(skeleton.get());
    Bone* bones = skeleton->GetBones();
    bones[0].m_Position = Vec3{0, 1, 0};
    bones[1].m_Position = Vec3{0, 3, 0};  // one further up than bound
    bones[2].m_Position = Vec3{5, 0, 0};
    bones[1].m_fBlendWeight = 0.5f;

    // The selective update skips bones whose animated flag is 0.
    for (int32_t i = 0; i < 3; ++i)
        bones[i].m_iAnimated = 0;
    context.UpdateAnimatedPose();
    ExpectMatrix(context.m_pBoneMatrices[1], Translate(0, 0, 0), "skipped");
    bones[0].m_iAnimated = 1;
    bones[1].m_iAnimated = 1;
    context.UpdateAnimatedPose();
    ExpectMatrix(context.m_pBoneMatrices[1], Translate(0, 1, 0), "animated child");
    ExpectMatrix(bones[2].m_Current, Translate(0, 0, 0), "skipped bone's current");
    context.UpdatePose();
    ExpectMatrix(bones[1].m_Current, Translate(0, 4, 0), "current");
    context.ResetBlendWeights();
    EXPECT_EQ(bones[1].m_fBlendWeight, 0.0f);

    // Own keys: the child moves from its bind position by 0 to 2 up over
    // frames 0 to 10; a bone without tracks keeps its current transform and
    // gets inverse bind x parent's current (a root: the inverse bind).
    BoneKeyTrack* track = skeleton->GetBone(1).m_pPositionTrack = new BoneKeyTrack();
    track->Resize(2);
    track->SetKey(0, 0.0f, 0, 2, 0, 1);
    track->SetKey(1, 10.0f, 0, 4, 0, 1);
    bones[0].m_Current = Translate(0, 7, 0);
    context.EvaluateKeys(5.0f);
    ExpectMatrix(bones[0].m_Current, Translate(0, 7, 0), "root current unchanged");
    ExpectMatrix(context.m_pBoneMatrices[0], bones[0].m_InverseBind, "root without tracks");
    ExpectMatrix(context.m_pBoneMatrices[1], Translate(0, 7, 0), "child at 3 above a root at 7, bound at 3");
    ExpectMatrix(context.m_pBoneMatrices[2], bones[2].m_InverseBind, "loose bone");

    // Caller-kept hints: one per existing track, written back.
    uint16_t hints[2] = {0, 77};
    context.EvaluateKeysWithHints(20.0f, hints);
    EXPECT_EQ(hints[0], 0);  // the clamped result: n - 2
    EXPECT_EQ(hints[1], 77);
    ExpectMatrix(bones[1].m_Current, Translate(0, 11, 0), "past the last key");
    delete track;
    skeleton->GetBone(1).m_pPositionTrack = nullptr;
}

class SkinningTest : public RenderTest::FlatDrawingTest {};

TEST_F(SkinningTest, GroupSkinnedOnTheProcessorMatchesAHandComputation)
{
    SkeletonPtr skeleton(new Skeleton());
    skeleton->AllocateBones(2);
    skeleton->SetBone(0, "a", -1, Vec3{0, 0, 0}, Quaternion{0, 0, 0, 1});
    skeleton->SetBone(1, "b", -1, Vec3{0, 0, 0}, Quaternion{0, 0, 0, 1});
    MeshGeometry mesh;
    mesh.m_iVertexCount = 4;
    mesh.m_pPositions.reset(new Vec3[4]{{9, 9, 9}, {1, 2, 3}, {4, 4, 4}, {1, 0, 0}});
    mesh.m_pNormals.reset(new Vec3[4]{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}});
    mesh.m_apChannels[0].reset(new float[8]{0, 0, 0.25f, 0.75f, 0.5f, 0.5f, 1, 1});
    mesh.m_iChannelCount = 1;
    mesh.m_NumBonesPerVertex = 2;
    mesh.m_pSkin = std::make_unique<SkinRecord[]>(4);
    mesh.m_pSkin[1] = SkinRecord{{0.25f, 0.75f, 0, 0}, {0, 1, 0, 0}, 0};
    mesh.m_pSkin[2] = SkinRecord{{0.0f, -1.0f, 0, 0}, {0, 1, 0, 0}, 0};  // no positive weight
    mesh.m_pSkin[3] = SkinRecord{{1.0f, 1.0f, 0, 0}, {0, 40, 0, 0}, 0};  // a bone the skeleton lacks
    mesh.ResizeGroups(2);
    mesh.m_pGroups[1].firstVertex = 1;
    mesh.m_pGroups[1].vertexCount = 3;

    SkeletonContext context;
    context.SetSkeleton(skeleton.get());
    context.m_pMesh = &mesh;
    // Bone a moves by (10, 0, 0); bone b turns x into y and moves by (0, 0, 5).
    context.m_pBoneMatrices[0] = Translate(10, 0, 0);
    Matrix turn;
    turn.SetIdentity();
    turn.m[0] = 0;
    turn.m[1] = 1;
    turn.m[4] = -1;
    turn.m[5] = 0;
    turn.m[14] = 5;
    context.m_pBoneMatrices[1] = turn;

    // Static vertices, so that a second lock reads back what was written.
    RenderableBuffer* buffer = NewRenderBuffer(0x1 | 0x4, 1, 3, 3);
    ASSERT_NE(buffer, nullptr);
    context.SkinGroup(buffer, 1);
    // Read the skinned vertices back through the range.
    struct Out {
        float p[3], n[3], uv[2];
    };
    auto* out = static_cast<Out*>(buffer->LockVertices(3));
    ASSERT_NE(out, nullptr);
    // 0.25 x (11, 2, 3) + 0.75 x (-2, 1, 8); normal (0, 0, 1) times 5.5.
    const float expected[3][8] = {{1.25f, 1.25f, 6.75f, 0, 0, 5.5f, 0.25f, 0.75f},
                                  {0, 0, 0, 0, 0, 0, 0.5f, 0.5f},
                                  {11, 0, 0, 0, 5.5f, 0, 1, 1}};
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t k = 0; k < 8; ++k)
            EXPECT_NEAR((&out[v].p[0])[k], expected[v][k], 1e-5f) << "vertex " << v << " value " << k;
    buffer->UnlockVertices();
    buffer->Release();

    Vec3 positions[4];
    context.SkinPositions(positions);
    EXPECT_NEAR(positions[1].z, 6.75f, 1e-5f);
    EXPECT_NEAR(positions[0].x, 0.0f, 1e-5f);

    // A buffer of another vertex format is a fatal assertion.
    RenderableBuffer* other = NewRenderBuffer(0, 2, 3, 3);
    ASSERT_NE(other, nullptr);
    EXPECT_EXIT(context.SkinGroup(other, 1), ::testing::ExitedWithCode(255), "");
    other->Release();
}

TEST(SkeletonCollision, RayAndBoxQueriesFollowTheBones)
{
    SkeletonPtr skeleton(new Skeleton());
    skeleton->AllocateBones(2);
    skeleton->SetBone(0, "a", -1, Vec3{0, 0, 0}, Quaternion{0, 0, 0, 1});
    skeleton->SetBone(1, "b", -1, Vec3{0, 0, 0}, Quaternion{0, 0, 0, 1});
    SkeletonContext context;
    context.SetSkeleton(skeleton.get());
    // Part k: a unit square in the plane z = 0 facing -z, following bone k.
    static const float square[] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    static const uint16_t faces[] = {0, 1, 2, 0, 2, 3};
    SkeletonCollision collision;
    collision.m_pSkeleton = skeleton.get();
    collision.AllocateParts(2);
    for (int32_t k = 0; k < 2; ++k) {
        SkeletonCollisionPart& part = collision.m_pParts[k];
        part.m_iBone = k;
        part.m_iId = 100 + k;
        ASSERT_TRUE(part.m_Mesh.Build(2, faces, 4, square, false, false, 0));
    }
    // Bone a places its part at z = 10, bone b at z = 4.
    context.m_pBoneMatrices[0] = Translate(0, 0, 10);
    context.m_pBoneMatrices[1] = Translate(0, 0, 4);
    Matrix world = Translate(0, 0, 0);
    collision.m_pContext = &context;
    collision.m_pWorld = &world;

    const Vec3 origin{0.5f, 0.25f, 0};
    const Vec3 direction{0, 0, 1};
    SkeletonHit hit{{0, 0, 0}, 0};
    // First part in order: bone a's square at z = 10.
    ASSERT_TRUE(collision.RayTest(origin, direction, 100, &hit, 0));
    EXPECT_EQ(hit.id, 100);
    EXPECT_NEAR(hit.point.z, 10.0f, 1e-5f);
    EXPECT_NEAR(hit.point.y, 0.25f, 1e-5f);
    // The nearest part, whatever the order.
    ASSERT_TRUE(collision.RayTest(origin, direction, 100, &hit, SKELETON_RAY_NEAREST));
    EXPECT_EQ(hit.id, 101);
    EXPECT_NEAR(hit.point.z, 4.0f, 1e-5f);
    EXPECT_TRUE(collision.RayTest(origin, direction, 100, nullptr, SKELETON_RAY_ANY));
    EXPECT_FALSE(collision.RayTest(origin, direction, 3, &hit, SKELETON_RAY_NEAREST));
    EXPECT_EQ(hit.id, -1);
    // The world matrix moves every part.
    world = Translate(5, 0, 0);
    EXPECT_FALSE(collision.RayTest(origin, direction, 100, &hit, 0));
    world = Translate(0, 0, 0);

    const Vec3 half{0.1f, 0.1f, 0.1f};
    const Matrix box = Translate(0.5f, 0.5f, 4.05f);
    int32_t id = 0;
    EXPECT_TRUE(collision.BoxTest(&half, &box, &id));
    EXPECT_EQ(id, 101);
    const Matrix away = Translate(0.5f, 0.5f, 7.0f);
    EXPECT_FALSE(collision.BoxTest(&half, &away, &id));

    EXPECT_EQ(collision.FindBoneById(101), 1);
    EXPECT_EQ(collision.FindBoneById(7), -1);
    collision.m_pParts[1].m_iId = 100;
    EXPECT_EQ(collision.FindBoneById(100), 0);
}

TEST_F(SkinningTest, BonesAreDrawnAsLinesToTheirParents)
{
    SkeletonPtr skeleton(new Skeleton());
    skeleton->AllocateBones(2);
    skeleton->SetBone(0, "root", -1, Vec3{-0.5f, 0, 0.5f}, Quaternion{0, 0, 0, 1});
    skeleton->SetBone(1, "tip", 0, Vec3{0.5f, 0, 0.5f}, Quaternion{0, 0, 0, 1});
    SkeletonContext context;
    context.SetSkeleton(skeleton.get());
    Matrix world;
    world.SetIdentity();
    server->BeginScene();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    skeleton->DrawBones(context, world);
    server->EndScene();
    const std::vector<uint32_t> pixels = ReadBackBuffer();
    ASSERT_FALSE(pixels.empty());
    // A line across the middle row from x = 16 (red, the parent) to x = 48
    // (yellow, the bone): green rises towards the bone's end.
    auto lit = [&](int x) {
        for (int y = 30; y <= 33; ++y)
            if (Pixel(pixels, x, y) != 0xFF000000u)
                return Pixel(pixels, x, y);
        return 0xFF000000u;
    };
    const uint32_t nearParent = lit(18);
    const uint32_t nearBone = lit(46);
    EXPECT_GT((nearParent >> 16) & 0xFF, 0xC0u);
    EXPECT_GT((nearBone >> 8) & 0xFF, 0xC0u);
    EXPECT_LT((nearParent >> 8) & 0xFF, (nearBone >> 8) & 0xFF);
    EXPECT_EQ(lit(58), 0xFF000000u);
    EXPECT_EQ(Pixel(pixels, 32, 5), 0xFF000000u);
}
