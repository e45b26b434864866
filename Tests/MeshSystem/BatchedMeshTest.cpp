// Batched meshes: the copy limit that keeps every copy's indices in 16 bits,
// the repeated arrays and group records of a part and its buffers, the
// cache and its release at exit, the layouts refused, and the batches of a
// set with their storage.
#include "Animation/Skeleton.h"
#include "InstanceFixtures.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"
#include "RenderSystem/RenderTestSupport.h"
#include "RenderSystem/RenderableBuffer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vask;

namespace {

// A model whose nodes (of every level) have one group each of these vertex
// counts, level-major.
void GroupSizes(Model& model, int32_t nodes, const std::vector<int32_t>& sizes)
{
    // Level count comes from the list's length, so its size must be a multiple of nodes: two sizes
    // with one node make two levels, while two sizes with two nodes make one.
    model.AllocateNodes(nodes, static_cast<int32_t>(sizes.size()) / nodes);
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The flat record index runs through every node of level 0 before level 1, which matches
        // the order of the sizes.
        Mesh& node = *model.GetRecord(static_cast<int32_t>(i));
        node.ResizeGroups(1);
        node.m_pGroups[0].vertexCount = sizes[i];
    }
}

// Only vertex counts matter here, so the models carry no geometry. Two bounds meet in each
// expected value: the indices of all copies of a group must fit in 16 bits, and the copy number
// must fit in a byte.
TEST(BatchedMeshCopies, EveryGroupOfEveryLevelKeepsItsIndicesIn16BitsAndItsCopyNumbersInAByte)
{
    struct Case {
        int32_t nodes;
        std::vector<int32_t> sizes;
        int32_t asked;
        int32_t copies;
    };
    // The smallest quotient over all groups wins, rounded down. 700 vertices allow 93 copies, as
    // 93 * 700 = 65100 fits and 94 * 700 = 65800 does not. The edge lies at 65530 vertices, which
    // still pass once; 65531 give 0, meaning the model cannot be batched at all.
    const Case cases[] = {
        {1, {700}, 100, 93},
        {1, {700}, 90, 90},
        {1, {65530}, 4, 1},
        {1, {65531}, 4, 0},
        // Each group tests the copies the groups before it left.
        {2, {100, 1000}, 1000, 65},
        // A larger group on the second level of detail bounds the copies too.
        {1, {10, 5000}, 100, 13},
        {1, {0}, 100, 100},
        // The copy number is one byte of the vertices.
        {1, {4}, 1000, 256},
        {1, {4}, 256, 256},
        {1, {300}, 1000, 218},
    };
    for (const Case& c : cases) {
        Model model;
        GroupSizes(model, c.nodes, c.sizes);
        EXPECT_EQ(BatchedMesh::LimitCopies(model, c.asked), c.copies) << c.sizes[0] << " asked " << c.asked;
    }
}

// Two groups, a triangle (vertices 0-2) and a quad (3-6), with positions
// numbered by vertex, normals and one texture channel.
void TwoGroups(Mesh& node, int32_t channels = 1)
{
    node.m_Name = "two";
    node.m_iVertexCount = 7;
    node.m_iFaceCount = 3;
    // These two arrays start uninitialised, so the loop below has to fill all seven entries.
    node.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(7);
    node.m_pNormals = std::make_unique_for_overwrite<Vec3[]>(7);
    node.m_iChannelCount = channels;
    // The channels are zero-filled, two floats a vertex; only the first component of channel 0 is
    // numbered below, so a misplaced copy shows up in its value.
    for (int32_t c = 0; c < channels; ++c)
        node.m_apChannels[c] = std::make_unique<float[]>(14);
    for (int32_t v = 0; v < 7; ++v) {
        node.m_pPositions[v] = Vec3{static_cast<float>(v), 0, 0};
        node.m_pNormals[v] = Vec3{0, 0, -1};
        node.m_apChannels[0][2 * v] = static_cast<float>(v);
    }
    // Indices count from the first vertex of their own group: the quad uses 0 to 3 although its
    // vertices are 3 to 6 of the mesh.
    node.m_pFaces.reset(new uint16_t[9]{0, 1, 2, 0, 1, 2, 0, 2, 3});
    node.ResizeGroups(2);
    node.m_pGroups[0] = MeshGroup{5, {}, 0, 3, 0, 1, nullptr};
    // The quad starts at vertex 3 with four vertices and at face 1 with two faces, ending exactly
    // at the mesh's 7 vertices and 3 faces.
    node.m_pGroups[1] = MeshGroup{6, {}, 3, 4, 1, 2, nullptr};
}

class BatchedMeshTest : public RenderTest::FlatDrawingTest {
protected:
    void TearDown() override
    {
        // Batched meshes go first because each holds a reference to its model; the base fixture is
        // torn down last, when both caches are empty.
        BatchedMesh::ReleaseAll();
        Model::ReleaseAll();
        FlatDrawingTest::TearDown();
    }

    // A model file in the scratch folder; its data name.
    std::string WriteModel(const char* name, const Tools::ModelSource& source)
    {
        // The file is built in memory and then written out. A failure is reported with EXPECT,
        // since GoogleTest's ASSERT macros cannot be used in a function that returns a value.
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(Tools::WriteModelFile(source, bytes, error)) << error;
        VaskTest::WriteBytes(scratch->File(name), std::string(bytes.begin(), bytes.end()));
        return std::string("test:") + name;
    }

    Tools::ModelSource QuadModel()
    {
        // The triangle gets a fourth corner and a second face to become a quad of 4 vertices in
        // one group. The helper node after it gives the tests a node with nothing to batch.
        Tools::NodeSource quad = MeshTest::TriangleNode("quad");
        quad.positions.push_back({1, 1, 0});
        quad.faces = {0, 1, 2, 2, 1, 3};
        quad.normals.assign(4, {0, 0, -1});
        quad.channels = {{0, 0, 1, 0, 0, 1, 1, 1}};
        quad.groups = {{0, 4, 2, {}}};
        Tools::ModelSource source;
        source.nodes = {quad, MeshTest::HelperNode("helper")};
        return source;
    }
};

// Vertex numbers serve as positions and texture coordinates, so each repeated array shows which
// source vertex every entry came from.
TEST_F(BatchedMeshTest, PartRepeatsEachGroupWithItsCopyNumbers)
{
    Mesh node;
    TwoGroups(node);
    BatchedMeshPart part;
    ASSERT_TRUE(part.Init(&node, 3, 0));
    ASSERT_EQ(part.GetGroupCount(), 2);
    struct Expected {
        int32_t firstVertex, vertexCount, firstFace, faceCount;
    };
    // Starts are scaled by the three copies, counts stay those of one copy: the quad's first
    // vertex 3 becomes 9 and its first face 1 becomes 3.
    const Expected groups[] = {{0, 3, 0, 1}, {9, 4, 3, 2}};
    for (int32_t g = 0; g < 2; ++g) {
        const MeshGroup& group = part.GetGroup(g);
        EXPECT_EQ(group.material, node.m_pGroups[g].material);
        EXPECT_EQ(group.firstVertex, groups[g].firstVertex) << g;
        EXPECT_EQ(group.vertexCount, groups[g].vertexCount) << g;
        EXPECT_EQ(group.firstFace, groups[g].firstFace) << g;
        EXPECT_EQ(group.faceCount, groups[g].faceCount) << g;
        const RenderableBuffer* buffer = group.buffer;
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->m_iFormatId, 14);
        EXPECT_EQ(buffer->m_iPrimitiveCount, groups[g].faceCount);
        // The buffer covers all copies: the quad draws 3 * 4 = 12 vertices with 3 copies * 2 faces
        // * 3 = 18 indices.
        EXPECT_EQ(buffer->m_iDrawVertexCount, 3 * groups[g].vertexCount);
        EXPECT_EQ(buffer->m_iIndexCount, 9 * groups[g].faceCount);
        // The copy numbers travel in the bone stream, which must start at the group's own first
        // vertex to stay in step with its positions.
        EXPECT_EQ(buffer->GetVertexArray(SOURCE_BONE), part.GetCopyIndices() + groups[g].firstVertex);
    }
    // Indices move on by one copy's vertices, relative to the group.
    const std::vector<uint16_t> indices(part.GetIndices(), part.GetIndices() + 27);
    // The quad's second copy adds 4 to each index, turning 0, 2, 3 into 4, 6, 7. The numbering
    // restarts at 0 for each group, so the 16-bit limit applies to a group and not to the whole
    // part.
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8,                     //
                                              0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11}));
    const std::vector<uint32_t> numbers(part.GetCopyIndices(), part.GetCopyIndices() + 21);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
    std::vector<float> xs;
    for (int32_t v = 0; v < 21; ++v)
        xs.push_back(part.GetPositions()[v].x);
    // All copies of one group lie together before the next group begins, so a group can be drawn
    // as one range.
    EXPECT_EQ(xs, (std::vector<float>{0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 4, 5, 6, 3, 4, 5, 6, 3, 4, 5, 6}));
    // Vertex 20 is the last corner of the last copy, source vertex 6; two floats a vertex put its
    // first component at 40.
    EXPECT_EQ(part.GetChannel(0)[2 * 20], 6.0f);

    // Static storage lets go of the client arrays after the upload.
    ASSERT_TRUE(part.CreateBuffers(BATCH_STATIC_VERTICES | BATCH_STATIC_INDICES));
    EXPECT_EQ(part.GetIndices(), nullptr);
    EXPECT_EQ(part.GetPositions(), nullptr);
    EXPECT_EQ(part.GetCopyIndices(), nullptr);
    EXPECT_NE(part.GetGroup(1).buffer, nullptr);
}

TEST_F(BatchedMeshTest, PartsRefuseWhatTheyCannotBatch)
{
    // A null warning means that the log is not checked for that case, not that it must be empty.
    struct Case {
        const char* what;
        void (*make)(Mesh&);
        bool built;
        const char* warning;
    };
    // An untouched mesh succeeds as an empty part, whereas one with vertices and groups but no
    // faces is refused.
    const Case cases[] = {
        {"helper", [](Mesh&) {}, true, nullptr},
        {"no faces",
         [](Mesh& n) {
             TwoGroups(n);
             n.m_iFaceCount = 0;
         },
         false, nullptr},
        {"skinned",
         [](Mesh& n) {
             TwoGroups(n);
             n.m_pSkeleton = SharedRef<Skeleton>::Adopt(new Skeleton());
         },
         false, "WARNING: BatchedMesh doesn't support skinned meshes"},
        {"group past the faces",
         [](Mesh& n) {
             TwoGroups(n);
             // The group starts at face 1, so three faces would end at 4 in a mesh of 3.
             n.m_pGroups[1].faceCount = 3;
         },
         false, "WARNING: BatchedMesh: group 1 of <two> lies outside its mesh"},
    };
    for (const Case& c : cases) {
        Mesh node;
        c.make(node);
        // All cases share one log; without clearing it a warning from an earlier case could
        // satisfy a later one.
        capture->log.lines.clear();
        BatchedMeshPart part;
        EXPECT_EQ(part.Init(&node, 2, 0), c.built) << c.what;
        if (c.warning) {
            EXPECT_TRUE(capture->log.Contains(c.warning)) << c.what;
        }
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each statement runs in a
// child process, so the fatal exit ends the child and the test goes on.
TEST(BatchedMeshDeathTest, ALayoutWithoutItsFormatIsFatal)
{
    EXPECT_EXIT(
        {
            Mesh node;
            TwoGroups(node, 3);
            BatchedMeshPart part;
            part.Init(&node, 2, 0);
        },
        ::testing::ExitedWithCode(255), "BatchedMesh: Approciate vertex format not found");
    // Two channels without normals have no format either, even for a single copy.
    Mesh flat;
    TwoGroups(flat, 2);
    flat.m_pNormals.reset();
    BatchedMeshPart part;
    EXPECT_EXIT(part.Init(&flat, 1, 0), ::testing::ExitedWithCode(255), "Approciate");
}

TEST_F(BatchedMeshTest, CacheSharesByNameAndReleasesEverythingAtExit)
{
    const std::string name = WriteModel("quad.smf", QuadModel());
    // A copy count of 0 only looks in the cache. The tests below use it to ask whether a mesh is
    // cached without loading it again.
    EXPECT_EQ(BatchedMesh::Get(name.c_str(), 0, MODEL_LOAD_NO_BUFFERS), nullptr) << "copies 0 loads nothing";
    BatchedMesh* mesh = BatchedMesh::Get(name.c_str(), 10, MODEL_LOAD_NO_BUFFERS);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetCopies(), 10);
    EXPECT_EQ(mesh->GetPart(0, 1)->GetGroupCount(), 0) << "the helper's part is empty";
    ASSERT_NE(mesh->GetPart(0, 0)->GetGroup(0).buffer, nullptr);
    EXPECT_EQ(mesh->GetPart(0, 0)->GetGroup(0).buffer->m_iDrawVertexCount, 40);
    // Another copy count, another case, copies 0: the same batched mesh.
    EXPECT_EQ(BatchedMesh::Get("TEST:QUAD.SMF", 3, MODEL_LOAD_NO_BUFFERS), mesh);
    EXPECT_EQ(BatchedMesh::Get(name.c_str(), 0, MODEL_LOAD_NO_BUFFERS), mesh);
    // The count is the number of holders less one: three successful calls give 2, the lookup with
    // 0 copies included.
    EXPECT_EQ(mesh->GetRefCount(), 2);
    // The first call fixes the copy count; the later request for 3 does not rebuild the mesh.
    EXPECT_EQ(mesh->GetCopies(), 10);

    // A model it cannot batch is refused and stays out of the cache.
    Tools::ModelSource skinned;
    Tools::SkeletonSource bones;
    Tools::AddBoneChain(bones, "b", 1, 1.0f);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WriteSkeletonFile(bones, bytes, error)) << error;
    VaskTest::WriteBytes(scratch->File("b.skel"), std::string(bytes.begin(), bytes.end()));
    skinned.nodes = {MeshTest::SkinnedNode("body", "test:b.skel")};
    const std::string skinnedName = WriteModel("skinned.smf", skinned);
    EXPECT_EQ(BatchedMesh::Get(skinnedName.c_str(), 4, MODEL_LOAD_NO_BUFFERS), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to create batch render buffers for <"));
    // A null answer to a pure lookup shows that the refused mesh was not left behind in the cache.
    EXPECT_EQ(BatchedMesh::Get(skinnedName.c_str(), 0, MODEL_LOAD_NO_BUFFERS), nullptr);

    // More copies than a copy number tells apart are cut to what it can.
    BatchedMesh* many = BatchedMesh::Get(WriteModel("many.smf", QuadModel()).c_str(), 1000, MODEL_LOAD_NO_BUFFERS);
    ASSERT_NE(many, nullptr);
    // Four vertices would allow 16382 copies by their indices, so the byte-sized copy number is
    // what cuts 1000 to 256.
    EXPECT_EQ(many->GetCopies(), BATCH_MAX_COPIES);
    EXPECT_EQ(many->GetPart(0, 0)->GetGroup(0).buffer->m_iDrawVertexCount, 4 * BATCH_MAX_COPIES);

    // Three holders: released three times and destroyed, letting go of its
    // model.
    Model* model = Model::Load(name.c_str(), MODEL_LOAD_NO_BUFFERS);
    ASSERT_EQ(model, mesh->GetModel());
    // Two holders, the batched mesh and this test. The test's own reference is what keeps the
    // model valid to read after ReleaseAll.
    EXPECT_EQ(model->GetRefCount(), 1);
    BatchedMesh::ReleaseAll();
    EXPECT_EQ(BatchedMesh::Get(name.c_str(), 0, MODEL_LOAD_NO_BUFFERS), nullptr);
    EXPECT_EQ(model->GetRefCount(), 0);
    model->Release();
}

TEST_F(BatchedMeshTest, AMeshLeavingItsBucketKeepsTheOthersCached)
{
    // Three names that share a bucket.
    std::vector<std::string> names;
    // Files are written only for names that fall in bucket 5; 200 tries bound the search. The
    // bucket is taken from the resolved path, not from the data name.
    for (int i = 0; names.size() < 3 && i < 200; ++i) {
        const std::string file = "m" + std::to_string(i) + ".smf";
        String resolved;
        ResolvePathString(("test:" + file).c_str(), &resolved);
        if (Model::BucketOf(resolved.c_str()) == 5)
            names.push_back(WriteModel(file.c_str(), QuadModel()));
    }
    // Stops here if the search fell short, since the code below indexes all three.
    ASSERT_EQ(names.size(), 3u);
    std::vector<BatchedMesh*> meshes;
    for (const std::string& name : names)
        meshes.push_back(BatchedMesh::Get(name.c_str(), 2, MODEL_LOAD_NO_BUFFERS));
    for (BatchedMesh* mesh : meshes) {
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetCacheBucket(), 5);
    }
    // The middle one let go by its holder leaves the others linked.
    meshes[1]->Release();
    // Looking up with 0 copies matters: a real count would load the file again and hide whether
    // the mesh had left the cache.
    EXPECT_EQ(BatchedMesh::Get(names[1].c_str(), 0, MODEL_LOAD_NO_BUFFERS), nullptr);
    EXPECT_EQ(BatchedMesh::Get(names[2].c_str(), 0, MODEL_LOAD_NO_BUFFERS), meshes[2]);
    BatchedMesh::ReleaseAll();
    for (const std::string& name : names)
        EXPECT_EQ(BatchedMesh::Get(name.c_str(), 0, MODEL_LOAD_NO_BUFFERS), nullptr);
}

TEST_F(BatchedMeshTest, SetsGrowByEightBatchesAndFoldTheirStorageOnReset)
{
    const std::string name = WriteModel("quad.smf", QuadModel());
    BatchedMeshSet set;
    // Five copies make batches of five values; a new set already has one empty batch and room for
    // eight.
    ASSERT_TRUE(set.Init(name.c_str(), 5, MODEL_LOAD_NO_BUFFERS));
    EXPECT_EQ(set.GetBatchCount(), 1);
    EXPECT_EQ(set.GetCapacity(), 8);
    // 41 values fill eight batches and put one in a ninth, which exceeds the capacity and adds a
    // second block of eight.
    for (uint32_t v = 0; v < 5 * 8 + 1; ++v)
        set.Add(v);
    EXPECT_EQ(set.GetBatchCount(), 9);
    EXPECT_EQ(set.GetCapacity(), 16);
    EXPECT_EQ(set.GetExtraBlockCount(), 1);
    for (int32_t b = 0; b < set.GetBatchCount(); ++b) {
        const BatchedMeshBatch& batch = set.GetBatch(b);
        EXPECT_EQ(batch.count, b < 8 ? 5 : 1) << b;
        // Values were added in counting order, so batch 8 must hold just 40; this also shows that
        // growing left the earlier batches intact.
        for (int32_t i = 0; i < batch.count; ++i)
            EXPECT_EQ(batch.values[i], static_cast<uint32_t>(5 * b + i));
    }
    set.Reset();
    EXPECT_EQ(set.GetBatchCount(), 1);
    EXPECT_EQ(set.GetBatch(0).count, 0);
    EXPECT_EQ(set.GetExtraBlockCount(), 0);
    // The first block now holds 80 values, the whole capacity reached before the reset, so a set
    // that refills to the same size needs no further block.
    EXPECT_EQ(set.GetFirstBlockSize(), 5 * 16);
    // Sixteen batches now fit the one block.
    for (uint32_t v = 0; v < 5 * 16; ++v)
        set.Add(v);
    // Exactly 80 values give 16 batches and not 17: a full batch is followed by a new one only
    // when another value arrives.
    EXPECT_EQ(set.GetBatchCount(), 16);
    EXPECT_EQ(set.GetExtraBlockCount(), 0);
    EXPECT_EQ(set.GetBatch(15).values[4], 79u);

    // A queue holds a set once; resetting it takes the sets out.
    BatchedMeshSet other;
    ASSERT_TRUE(other.Init(name.c_str(), 0, MODEL_LOAD_NO_BUFFERS)) << "the cached batched mesh";
    BatchedMeshSetQueue queue;
    queue.Append(&set);
    queue.Append(&other);
    queue.Append(&set);
    EXPECT_EQ(queue.head, &set);
    // Appending the first set again changed nothing; moving it to the end would have made it the
    // tail.
    EXPECT_EQ(queue.tail, &other);
    ResetBatchedMeshSets(queue);
    EXPECT_EQ(queue.head, nullptr);
    // Resetting the queue also resets the sets in it: this one had 16 batches.
    EXPECT_EQ(set.GetBatchCount(), 1);
    queue.Append(&other);
    // The other set can be queued again and stands alone, so the reset cleared its membership and
    // its old links.
    EXPECT_EQ(queue.head, &other);
    EXPECT_EQ(queue.tail, &other);
}

}  // namespace
