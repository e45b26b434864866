// Models and their cache: one model per resolved name in any letter case,
// buckets, failed loads, collision built from the render geometry, bone
// links, animated boxes and skin refreshes by generation.
#include "Animation/Skeleton.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/NamedEffects.h"
#include "ModelFixtures.h"
#include "ModelWriter.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

using namespace Vask;
using MeshTest::Bytes;
using MeshTest::ModelPtr;

namespace {

// Writes small model files into the fixture's folder, loads them through Model::Load and checks
// what the cache and the model's own methods answer. Pointer identity, reference counts and
// captured log lines show whether a load came from the cache or from the file. Tests that hold raw
// pointers pair each successful Load with a Release, while those that hold a ModelPtr make no such
// call. The cache outlives a single test, so the teardown empties it.
class ModelCacheTest : public MeshTest::LoaderTest {
protected:
    void TearDown() override
    {
        // Also drops models left behind when an ASSERT ends a test early. It must come before the
        // count below, because nodes hold references to their skeletons and would keep them
        // cached.
        Model::ReleaseAll();
        EXPECT_EQ(Skeleton::GetCacheCount(), 0);
    }

    std::string Triangle(const std::string& name)
    {
        return Write(name, MeshTest::TriangleWith(MeshTest::TriangleChunks(202)));
    }
};

TEST_F(ModelCacheTest, OneModelPerNameInAnyCaseOrAlias)
{
    const std::string path = Triangle("Crate.smf");
    VaskTest::LogCapture log;
    Model* first = Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS);
    ASSERT_NE(first, nullptr);
    Model* second = Model::Load("DATA:crate.SMF", MODEL_LOAD_NO_BUFFERS);
    EXPECT_EQ(second, first);
    // The count starts at 0 for the first holder, so two loads give 1, not 2.
    EXPECT_EQ(first->GetRefCount(), 1);
    // Past the last returned model, through its bucket.
    Model* other = Model::Load(Triangle("other.smf").c_str(), MODEL_LOAD_NO_BUFFERS);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS), first);
    EXPECT_EQ(first->GetRefCount(), 2);
    EXPECT_EQ(first->GetCacheBucket(), Model::BucketOf(path.c_str()));
    EXPECT_EQ(log.lines.size(), 2u);  // "Loading SMF" twice
    // Three loads brought the count to 2. The releases take it to 1, 0 and then -1, and the last
    // one removes the model.
    for (int i = 0; i < 3; ++i)
        first->Release();
    other->Release();

    // Gone from the cache: read again.
    ModelPtr again(Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS));
    ASSERT_NE(again, nullptr);
    // A third line means the file was opened again, where a cache hit would have left the count at
    // 2.
    EXPECT_EQ(log.lines.size(), 3u);
}

TEST_F(ModelCacheTest, NamesOfOneBucketAreBothFound)
{
    // Two file names whose resolved paths share a bucket.
    const std::string base = folder.Path("");
    std::string names[2];
    int found = 0;
    for (int i = 0; i < 64 && found < 2; ++i) {
        const std::string name = "m" + std::to_string(i) + ".smf";
        // The first candidate is taken unconditionally, and the short circuit keeps the still
        // empty names[0] out of the comparison. Later ones count only if they land in the bucket
        // of the first.
        if (found == 0 || Model::BucketOf((base + name).c_str()) == Model::BucketOf((base + names[0]).c_str()))
            names[found++] = name;
    }
    ASSERT_EQ(found, 2);
    Model* head = Model::Load(Triangle(names[0]).c_str(), MODEL_LOAD_NO_BUFFERS);
    Model* tail = Model::Load(Triangle(names[1]).c_str(), MODEL_LOAD_NO_BUFFERS);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(tail, nullptr);
    ASSERT_NE(head, tail);
    // A result of -1 means the last holder is gone. Unlinking this model must leave the other one
    // of the bucket reachable, which the next load checks.
    EXPECT_EQ(head->Release(), -1);
    EXPECT_EQ(Model::Load((base + names[1]).c_str(), MODEL_LOAD_NO_BUFFERS), tail);
    EXPECT_EQ(tail->GetRefCount(), 1);
    tail->Release();
    tail->Release();
}

TEST_F(ModelCacheTest, FailedLoadIsNotRemembered)
{
    const std::string path = folder.Path("late.smf");
    VaskTest::LogCapture log;
    // Nothing has been written at this path yet. The same path is loaded again once the file
    // exists, so a cached failure would show up as a second null.
    EXPECT_EQ(Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load model file <"));
    Triangle("late.smf");
    ModelPtr model(Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS));
    EXPECT_NE(model, nullptr);
}

TEST_F(ModelCacheTest, CollisionFromTheRenderGeometryOffsetsGroups)
{
    Tools::ModelSource source;
    Tools::NodeSource node;
    node.name = "slab";
    // The y values alternate between 0 and 1, so no triangle below collapses to a line.
    for (int32_t v = 0; v < 10; ++v)
        node.positions.push_back(Vec3{static_cast<float>(v), static_cast<float>(v % 2), 0});
    // Indices count from the start of their own group. The first six belong to group 0 with 4
    // vertices, the last six to group 1 with 6 vertices.
    node.faces = {0, 1, 2, 1, 3, 2, 0, 1, 2, 3, 4, 5};
    node.groups = {{0, 4, 2, {}}, {1, 6, 2, {}}};
    Tools::NodeSource empty;
    empty.name = "mark";
    empty.helper = true;
    source.nodes = {node, empty};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WriteModelFile(source, bytes, error)) << error;
    ModelPtr model(Model::Load(Write("slab.smf", bytes).c_str(), MODEL_LOAD_NO_BUFFERS));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetCollisionSetCount(), 0);
    model->InitCollision(1);
    EXPECT_EQ(model->GetCollisionSetCount(), 2);
    // The helper has no triangles, so only the slab gives a mesh to this set.
    ASSERT_EQ(model->GetCollisionSet(1).count, 1);
    const ModelCollisionMesh& mesh = model->GetCollisionSet(1).meshes[0];
    EXPECT_EQ(mesh.m_iNode, 0);
    ASSERT_EQ(mesh.m_NbTris, 4);
    // Index 6 is the first of group 1: its relative 0 plus the 4 vertices of group 0 gives 4.
    // Likewise the last one becomes 5 + 4 = 9, the last vertex of the node.
    EXPECT_EQ(mesh.m_Indices[6], 4);
    EXPECT_EQ(mesh.m_Indices[11], 9);
    EXPECT_NE(mesh.m_FaceNormals, nullptr);
    // Collision keeps vertices at an address of its own instead of pointing into the render
    // positions.
    EXPECT_NE(static_cast<const void*>(mesh.m_Verts), static_cast<const void*>(model->GetNode(0, 0)->m_pPositions.get()));
    model->BuildMaterialMaps();
    // The map has one entry per face. Face 3 is the second face of group 1, whose material is 1.
    EXPECT_EQ(model->GetNode(0, 0)->m_pMaterialMap[3], 1);
    EXPECT_EQ(model->GetNode(0, 1)->m_pMaterialMap, nullptr);
}

TEST_F(ModelCacheTest, BoneLinksNameASkinnedNodeAndItsBone)
{
    Tools::SkeletonSource skeleton;
    for (const char* name : {"hip", "arm"}) {
        Tools::SkeletonBoneSource bone;
        bone.name = name;
        skeleton.bones.push_back(bone);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WriteSkeletonFile(skeleton, bytes, error));
    const std::string skeletonPath = Write("two.skel", bytes);
    auto skinned = [&](const char* name) {
        Tools::NodeSource node;
        node.name = name;
        node.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        node.faces = {0, 1, 2};
        node.groups = {{0, 3, 1, {}}};
        node.skeleton = skeletonPath;
        node.bonesPerVertex = 1;
        node.bones = {0, 1, 1};
        node.weights = {1, 1, 1};
        return node;
    };
    Tools::ModelSource source;
    Tools::NodeSource plain = skinned("plain");
    // Keeps its bones and weights but names no skeleton, so it must not count as skinned.
    plain.skeleton.clear();
    source.nodes = {skinned("first"), plain, skinned("second")};
    // Only the first link can be resolved. The others name a node without a skeleton, a bone that
    // the skeleton lacks, and no bone at all.
    for (const char* link : {"second:arm", "plain:arm", "second:leg", "nocolon"}) {
        Tools::NodeSource helper;
        helper.name = link;
        helper.helper = true;
        helper.link = link;
        source.nodes.push_back(helper);
    }
    ASSERT_TRUE(Tools::WriteModelFile(source, bytes, error)) << error;
    ModelPtr model(Model::Load(Write("links.smf", bytes).c_str(), MODEL_LOAD_NO_BUFFERS));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->CountSkinnedNodes(), 2);
    // The argument counts skinned nodes only: 0 is "first" and 1 is "second", which is node 2. So
    // 2 is already past the end, although a node 2 exists.
    EXPECT_EQ(model->GetSkinnedNodeSkeleton(1), model->GetNode(0, 2)->m_pSkeleton.Get());
    EXPECT_EQ(model->GetSkinnedNodeSkeleton(2), nullptr);
    // One 16-bit half holds the place among the skinned nodes, the other the bone index. "second"
    // is skinned node 1 and "arm" is bone 1, giving 65537; using the node index would put a 2 in
    // one half.
    EXPECT_EQ(model->GetNode(0, 3)->m_iBoneLink, 1 | (1 << 16));
    EXPECT_FALSE(model->GetNode(0, 3)->GetFlags() & MESH_MODEL_SPACE);
    // A link that cannot be resolved does not fail the load. The node stays unlinked at -1 and is
    // flagged as being in model space.
    for (int32_t i : {4, 5, 6}) {
        EXPECT_EQ(model->GetNode(0, i)->m_iBoneLink, -1) << i;
        EXPECT_TRUE(model->GetNode(0, i)->GetFlags() & MESH_MODEL_SPACE) << i;
    }
    EXPECT_EQ(model->FindNode("SECOND"), 2);
    EXPECT_EQ(model->FindNode("third"), -1);
}

TEST_F(ModelCacheTest, AnimatedBoxFollowsItsTracksFromTheHints)
{
    // Each key is a time followed by a point. The first track drives the minimum corner, the
    // second the maximum.
    const Bytes tracks = MeshTest::PointTrack({{0, 0, 0, 0}, {10, -10, -10, -10}})
                             .Append(MeshTest::PointTrack({{0, 1, 1, 1}, {10, 11, 11, 11}}));
    const Bytes payload =
        MeshTest::ModelPayload(202, 1, 0,
                               Bytes::Chunk("BLOD", MeshTest::NodeRecord("HLPR", MeshTest::NodeHeader(), Bytes()))
                                   .Append(Bytes::Chunk("BBAM", tracks)));
    ModelPtr model(Model::Load(Write("box.smf", MeshTest::SmfFile(payload)).c_str(), MODEL_LOAD_NO_BUFFERS));
    ASSERT_NE(model, nullptr);
    BoundingBox box{};
    int32_t hints[2] = {-1, -1};
    // Time 5 is halfway between the keys at 0 and 10: the minimum goes from 0 to -10 and gives -5,
    // the maximum from 1 to 11 and gives 6. Both hints come back as 0, the key that starts this
    // span.
    model->GetBoundingBox(5.0f, box, hints);
    EXPECT_FLOAT_EQ(box.min.x, -5.0f);
    EXPECT_FLOAT_EQ(box.max.y, 6.0f);
    EXPECT_EQ(hints[0], 0);
    EXPECT_EQ(hints[1], 0);
}

TEST_F(ModelCacheTest, SkinsRefreshOnceAndAgainAtANewGenerationOrANewEffectName)
{
    const std::vector<uint8_t> tree = MeshTest::TreeBytes("root { skin { material \"a\" { } } }");
    Bytes trailer = Bytes().Tag("VKVS").U32(0);
    trailer.data.insert(trailer.data.end(), tree.begin(), tree.end());
    ModelPtr model(Model::Load(Write("refresh.smf", MeshTest::SmfFile(MeshTest::TriangleModel(202), trailer)).c_str(),
                               MODEL_LOAD_NO_BUFFERS));
    ASSERT_NE(model, nullptr);
    Skin* skin = model->GetSkin(0);
    SetSkinGeneration(41);
    model->RefreshSkins();
    EXPECT_TRUE(skin->GetFlags() & SKIN_GROUPS_STALE);
    // Building the groups clears the stale flag. Without this step the flag left from the first
    // refresh would hide whether the second one set it again.
    skin->BuildGroups();
    model->RefreshSkins();
    EXPECT_FALSE(skin->GetFlags() & SKIN_GROUPS_STALE);
    SetSkinGeneration(42);
    model->RefreshSkins();
    EXPECT_TRUE(skin->GetFlags() & SKIN_GROUPS_STALE);
    EXPECT_EQ(model->GetSkinGenerationSeen(), 42u);

    // A second world installs the same generation: the names it registers
    // are new to the skins all the same. (The effect is never used here.)
    skin->BuildGroups();
    // A made-up address that only has to differ from null; it must never be dereferenced.
    auto* installed = reinterpret_cast<ShaderFX*>(0x10);
    RegisterNamedEffect("ModelTestSet", installed);
    model->RefreshSkins();
    EXPECT_TRUE(skin->GetFlags() & SKIN_GROUPS_STALE) << "a name came at the same generation";
    skin->BuildGroups();
    RegisterNamedEffect("ModelTestSet", installed);
    model->RefreshSkins();
    EXPECT_FALSE(skin->GetFlags() & SKIN_GROUPS_STALE) << "the same name and effect again change nothing";
    // Registering null takes the name out, which counts as a change too and leaves no made-up
    // pointer behind for later tests.
    RegisterNamedEffect("ModelTestSet", nullptr);
    model->RefreshSkins();
    EXPECT_TRUE(skin->GetFlags() & SKIN_GROUPS_STALE) << "a name went";
    // The generation is global, not part of the model, so it is put back for the tests that
    // follow.
    SetSkinGeneration(0);
}

}  // namespace
