// Skeletons: the "SKEL" reader (hand-made bytes, damaged files), bind
// matrices of hierarchical and flat files, the cache, bone settings, the
// skeleton writer and the demo skeleton.
#include "Animation/Skeleton.h"
#include "AnimationTestSupport.h"
#include "Animation/SkeletonContext.h"
#include "ByteFixture.h"
#include "Core/ChunkReader.h"
#include "Core/DataTestSupport.h"
#include "Core/RootServer.h"
#include "Core/VScriptBuilder.h"
#include "MeshRecordWriters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vask;
using VaskTest::Bytes;
using VaskTest::LogCapture;

namespace {

constexpr float S = 0.70710678f;

// A bone record: name, bind position and rotation, parent, then the keys.
Bytes BoneRecord(const char* name, Vec3 p, Quaternion q, int32_t parent, int32_t positionKeys = 0,
           int32_t rotationKeys = 0)
{
    Bytes b;
    b.Text(name).Floats({p.x, p.y, p.z, q.x, q.y, q.z, q.w}).I32(parent).I32(positionKeys);
    for (int32_t k = 0; k < positionKeys; ++k)
        b.Floats({10.0f * k, 1.0f * k, 2.0f, 3.0f});
    b.I32(rotationKeys);
    for (int32_t k = 0; k < rotationKeys; ++k)
        b.Floats({10.0f * k, 0.0f, 0.0f, 0.0f, 1.0f});
    return b;
}

// Three bones: a root at (0, 1, 0), a child 2 above it turned 90 degrees
// about z (with two position keys and one rotation key), and a grandchild 1
// along x.
Bytes ThreeBones(uint8_t hierarchical)
{
    return Bytes()
        .I32(3)
        .U8(hierarchical)
        .Append(BoneRecord("root", {0, 1, 0}, {0, 0, 0, 1}, -1))
        .Append(BoneRecord("child", {0, 2, 0}, {0, 0, S, S}, 0, 2, 1))
        .Append(BoneRecord("grandchild", {1, 0, 0}, {0, 0, 0, 1}, 1));
}

Vec3 Translation(const Matrix& m)
{
    return Vec3{m.m[12], m.m[13], m.m[14]};
}

void ExpectVec(const Vec3& a, const Vec3& b, const char* what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

void ExpectIdentity(const Matrix& m, const char* what)
{
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-5f) << what << " element " << i;
}

using VaskTest::SkeletonPtr;

SkeletonPtr ParseBones(const Bytes& payload, bool* ok = nullptr)
{
    SkeletonPtr skeleton(new Skeleton());
    MemoryChunk chunk;
    chunk.Create(SKELETON_FILE_TAG, static_cast<int32_t>(payload.Size()), payload.data.data());
    const bool read = skeleton->ReadBones(chunk);
    if (ok)
        *ok = read;
    return skeleton;
}

}  // namespace

TEST(Skeleton, HierarchicalAndFlatBindMatrices)
{
    const SkeletonPtr tree = ParseBones(ThreeBones(1));
    ASSERT_EQ(tree->GetBoneCount(), 3);
    EXPECT_TRUE(tree->IsHierarchical());
    // The child's bind is its local transform after its parent's.
    ExpectVec(Translation(tree->GetBone(1).m_Bind), {0, 3, 0}, "child");
    // The grandchild's offset turns with the child: (1, 0, 0) through the
    // transposed rotation ends at -y.
    ExpectVec(Translation(tree->GetBone(2).m_Bind), {0, 2, 0}, "grandchild");
    EXPECT_EQ(tree->GetBone(2).m_pParent, &tree->GetBone(1));

    const SkeletonPtr flat = ParseBones(ThreeBones(0));
    ExpectVec(Translation(flat->GetBone(1).m_Bind), {0, 2, 0}, "flat child");
    ExpectVec(Translation(flat->GetBone(2).m_Bind), {1, 0, 0}, "flat grandchild");
    EXPECT_EQ(flat->GetBone(2).m_pParent, nullptr);
    EXPECT_EQ(flat->GetBone(2).m_iParent, 1);

    for (const Skeleton* s : {tree.get(), flat.get()}) {
        for (int32_t i = 0; i < 3; ++i) {
            Matrix product;
            s->GetBone(i).m_Bind.Multiply(product, s->GetBone(i).m_InverseBind);
            ExpectIdentity(product, "bind x inverse bind");
            // Reading resets the pose.
            EXPECT_EQ(s->GetBone(i).m_Rotation.w, 1.0f);
        }
    }
    // Keys: positions get a fourth value 1 and linear interpolation,
    // rotations the spherical kind; both hold the last key.
    const Bone& child = tree->GetBone(1);
    ASSERT_NE(child.m_pPositionTrack, nullptr);
    EXPECT_EQ(child.m_pPositionTrack->GetKeyCount(), 2);
    EXPECT_EQ(child.m_pPositionTrack->GetKeys()[1].v[3], 1.0f);
    EXPECT_EQ(child.m_pPositionTrack->m_iInterpolation, BoneKeyTrack::LINEAR);
    EXPECT_EQ(child.m_pRotationTrack->m_iInterpolation, BoneKeyTrack::SPHERICAL);
    EXPECT_EQ(tree->GetBone(0).m_pPositionTrack, nullptr);
    EXPECT_EQ(tree->GetTracksUsed(), 2);
}

TEST(Skeleton, BindPoseGivesIdentityBoneMatrices)
{
    for (uint8_t hierarchical : {1, 0}) {
        const SkeletonPtr skeleton = ParseBones(ThreeBones(hierarchical));
        SkeletonContext context;
        context.SetSkeleton(skeleton.get());
        for (int32_t i = 0; i < 3; ++i) {
            Bone& bone = skeleton->GetBone(i);
            bone.m_Position = bone.m_BindPosition;
            bone.m_Rotation = bone.m_BindRotation;
        }
        context.UpdatePose();
        for (int32_t i = 0; i < 3; ++i)
            ExpectIdentity(context.m_pBoneMatrices[i], hierarchical ? "hierarchical" : "flat");
    }
}

TEST(Skeleton, OddButValidRecords)
{
    // A parent that does not come before its bone is stored but not linked;
    // a long name is cut to 31 characters; key counts of 0 or below take no
    // track.
    const char* longName = "a_bone_name_of_forty_characters_long_xyz";
    const Bytes payload = Bytes()
                              .I32(2)
                              .U8(1)
                              .Append(BoneRecord(longName, {0, 1, 0}, {0, 0, 0, 1}, 1))
                              .Append(BoneRecord("b", {2, 0, 0}, {0, 0, 0, 1}, 1, 0, -3));
    bool ok = false;
    const SkeletonPtr skeleton = ParseBones(payload, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(skeleton->GetBone(0).m_szName), std::string(longName, 31));
    EXPECT_EQ(skeleton->GetBone(0).m_iParent, 1);
    EXPECT_EQ(skeleton->GetBone(0).m_pParent, nullptr);
    EXPECT_EQ(skeleton->GetBone(1).m_pParent, nullptr);
    ExpectVec(Translation(skeleton->GetBone(1).m_Bind), {2, 0, 0}, "self-parented bone");
    EXPECT_EQ(skeleton->GetTracksUsed(), 0);
    EXPECT_EQ(skeleton->FindBone("B"), 1);
    EXPECT_EQ(skeleton->FindBone("c"), -1);

    // A bone count of 0 leaves the skeleton as it was.
    const SkeletonPtr empty = ParseBones(Bytes().I32(0), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(empty->GetBoneCount(), 0);
}

TEST(Skeleton, DamagedFilesAreRefused)
{
    const Bytes good = ThreeBones(1);
    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        {"no bone count", Bytes().U8(1)},
        {"negative bone count", Bytes().I32(-1).U8(1)},
        {"bone count beyond the payload", Bytes().I32(1000000).U8(1).Append(BoneRecord("x", {}, {0, 0, 0, 1}, -1))},
        {"record cut short", good.Cut(good.Size() - 1)},
        {"name without its end", Bytes().I32(1).U8(1).U32(0x41414141).U32(0x41414141)},
        {"parent below -1", Bytes().I32(1).U8(1).Append(BoneRecord("x", {}, {0, 0, 0, 1}, -2))},
        {"parent beyond the bones", Bytes().I32(2).U8(1).Append(BoneRecord("x", {}, {0, 0, 0, 1}, -1)).Append(
                                        BoneRecord("y", {}, {0, 0, 0, 1}, 2))},
        {"key count beyond the payload",
         Bytes().I32(1).U8(1).Text("x").Floats({0, 0, 0, 0, 0, 0, 1}).I32(-1).I32(5000000).I32(0)},
    };
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    for (const Case& c : cases) {
        LogCapture log;
        bool ok = true;
        const SkeletonPtr skeleton = ParseBones(c.payload, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(skeleton->GetBoneCount(), 0) << c.name;
        EXPECT_TRUE(log.Contains("WARNING: Damaged skeleton data")) << c.name;
        const std::string path = folder.Path("damaged.skel");
        VaskTest::WriteBytes(path, Bytes::Chunk("SKEL", c.payload).Str());
        EXPECT_EQ(Skeleton::Load(path.c_str()), nullptr) << c.name;
        EXPECT_TRUE(log.Contains("WARNING: Failed to load skeleton <")) << c.name;
    }
    LogCapture log;
    const std::string wrong = folder.Path("wrong.skel");
    VaskTest::WriteBytes(wrong, Bytes::Chunk("ATRK", good).Str());
    EXPECT_EQ(Skeleton::Load(wrong.c_str()), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: File is not skeleton file <"));
    // A size beyond the file, and a missing file.
    const Bytes file = Bytes::Chunk("SKEL", good);
    VaskTest::WriteBytes(folder.Path("short.skel"), file.Cut(file.Size() - 2).Str());
    EXPECT_EQ(Skeleton::Load(folder.Path("short.skel").c_str()), nullptr);
    EXPECT_EQ(Skeleton::Load(folder.Path("missing.skel").c_str()), nullptr);
    EXPECT_EQ(Skeleton::GetCacheCount(), 0);
}

TEST(Skeleton, CacheByResolvedNameAndBoneSettings)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    RootServer root;
    root.SetPathAlias("anim", (folder.Path("") ).c_str());
    VaskTest::WriteBytes(folder.Path("Agent.skel"), Bytes::Chunk("SKEL", ThreeBones(1)).Str());
    VaskTest::WriteBytes(folder.Path("empty.skel"), Bytes::Chunk("SKEL", Bytes()).Str());

    Skeleton* first = Skeleton::Load(folder.Path("Agent.skel").c_str());
    ASSERT_NE(first, nullptr);
    Skeleton* second = Skeleton::Load("ANIM:agent.SKEL");
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetRefCount(), 1);

    // Levels from the value tree beside the file: the low 8 bits of the
    // attribute's word, whatever its type; unknown names are ignored.
    VScriptBuilderNode settings;
    settings.AddAttribute("CHILD")->AddInt(300);
    settings.AddAttribute("root")->AddFloat(1.0f);
    settings.AddAttribute("nobody")->AddInt(5);
    ASSERT_TRUE(settings.Save(folder.Path("Agent.vaskvs").c_str()));
    EXPECT_TRUE(first->LoadBoneSettings());
    EXPECT_TRUE(first->AreSettingsLoaded());
    EXPECT_EQ(first->GetBone(1).m_byLevel, 44);
    EXPECT_EQ(first->GetBone(0).m_byLevel, 0);  // 1.0f is 0x3F800000
    EXPECT_FALSE(first->LoadBoneSettings("anim:missing.vaskvs"));

    EXPECT_EQ(second->Release(), 0);
    EXPECT_EQ(Skeleton::GetCacheCount(), 1);
    EXPECT_EQ(first->Release(), -1);
    EXPECT_EQ(Skeleton::GetCacheCount(), 0);

    // An empty file is a skeleton without bones.
    Skeleton* empty = Skeleton::Load(folder.Path("empty.skel").c_str());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetBoneCount(), 0);
    empty->Release();
}

TEST(SkeletonWriter, BoneListsAndChainsRoundTrip)
{
    Tools::SkeletonSource source;
    std::string error;
    ASSERT_TRUE(Tools::ParseSkeletonText("hierarchical 1\n"
                                         "bone hips - 0 1 0\n"
                                         "chain spine 3 0.5 hips\n"
                                         "bone arm spine02 0.2 0 0  0 0 0.7071068 0.7071068\n"
                                         "poskey 0 0.2 0 0\n"
                                         "rotkey 5 0 0 0 1   # a comment\n",
                                         source, error))
        << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Tools::WriteSkeletonFile(source, bytes, error)) << error;
    Bytes payload;
    payload.data.assign(bytes.begin() + 8, bytes.end());
    bool ok = false;
    const SkeletonPtr skeleton = ParseBones(payload, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(skeleton->GetBoneCount(), 5);
    EXPECT_STREQ(skeleton->GetBone(3).m_szName, "spine02");
    EXPECT_EQ(skeleton->GetBone(1).m_iParent, 0);
    ExpectVec(Translation(skeleton->GetBone(3).m_Bind), {0, 2.5f, 0}, "chain end");
    EXPECT_EQ(skeleton->GetBone(4).m_pRotationTrack->GetKeys()[0].time, 5.0f);

    // What the reader would refuse is refused.
    Tools::SkeletonSource bad;
    EXPECT_FALSE(Tools::ParseSkeletonText("bone a nobody 0 0 0\n", bad, error));
    EXPECT_FALSE(Tools::ParseSkeletonText("poskey 0 0 0 0\n", bad, error));
    bad.bones.resize(1);
    bad.bones[0].parent = 0;
    EXPECT_FALSE(Tools::WriteSkeletonFile(bad, bytes, error));
    bad.bones[0].parent = -1;
    bad.bones[0].name = std::string(32, 'x');
    EXPECT_FALSE(Tools::WriteSkeletonFile(bad, bytes, error));
}

TEST(SkeletonWriter, DemoSkeletonLoads)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    VFS_AddUserFolder(VASK_TEST_BIN_DIR);
    Skeleton* agent = Skeleton::Load(VASK_TEST_BIN_DIR "/Animation/agent.skel");
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->GetBoneCount(), 20);
    const int32_t head = agent->FindBone("head");
    ASSERT_GE(head, 0);
    EXPECT_NE(agent->GetBone(head).m_pRotationTrack, nullptr);
    // Standing in the bind pose the feet are near the ground.
    const Vec3 foot = Translation(agent->GetBone(agent->FindBone("l_foot")).m_Bind);
    EXPECT_NEAR(foot.y, 0.6f, 1e-3f);
    agent->Release();
}

// Into the vehicle's seat and out of it (frames 530-540 and 565-575) the
// feet keep the rest pose: their keys reach those frames, rather than
// holding the last key of the body lying on its face before them (toes
// pointed).
TEST(SkeletonWriter, TheDemoAgentsFeetRestGettingIntoAndOutOfTheVehicle)
{
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    VFS_AddUserFolder(VASK_TEST_BIN_DIR);
    Skeleton* agent = Skeleton::Load(VASK_TEST_BIN_DIR "/Animation/agent.skel");
    ASSERT_NE(agent, nullptr);
    for (const char* name : {"l_foot", "r_foot"}) {
        SCOPED_TRACE(name);
        const int32_t bone = agent->FindBone(name);
        ASSERT_GE(bone, 0);
        const BoneKeyTrack* track = agent->GetBone(bone).m_pRotationTrack;
        ASSERT_NE(track, nullptr);
        Quaternion rest{};
        track->EvaluateQuat(0.0f, rest, 0);
        for (float frame : {530.0f, 535.0f, 540.0f, 565.0f, 570.0f, 575.0f}) {
            Quaternion q{};
            track->EvaluateQuat(frame, q, 0);
            const float dot = q.x * rest.x + q.y * rest.y + q.z * rest.z + q.w * rest.w;
            EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-4f) << frame;
        }
    }
    agent->Release();
}

