// Model files ("SMF1"): hand-made files of both versions, the writer's files
// read back with every kind of chunk, damaged and borderline chunks, and the
// fatal cases.
#include "Animation/AnimationFile.h"
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "CollisionMeshWriter.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/Occluder.h"
#include "MeshSystem/PlaneTree.h"
#include "MeshSystem/ShadowVolume.h"
#include "ModelFixtures.h"
#include "ModelWriter.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace Vask;
using MeshTest::Bytes;
using MeshTest::ModelPayload;
using MeshTest::ModelPtr;
using MeshTest::NodeHeader;
using MeshTest::NodeRecord;
using MeshTest::SmfFile;
using MeshTest::TriangleChunks;
using MeshTest::TriangleModel;
using MeshTest::TriangleWith;

namespace {

class SmfTest : public MeshTest::LoaderTest {
protected:
    // This runs after the test body, when its local ModelPtr objects are gone. Models hold
    // references to their skeletons and animation files, so once the models are released both
    // caches must be empty; a count above 0 means that a reference leaked.
    void TearDown() override
    {
        Model::ReleaseAll();
        EXPECT_EQ(AnimationFile::GetCacheCount(), 0);
        EXPECT_EQ(Skeleton::GetCacheCount(), 0);
    }

    // Writes the bytes into the test folder and loads them from there without graphics buffers.
    // The result is null when the file is refused, which the tests for damaged files rely on.
    ModelPtr Load(const std::string& name, const Bytes& file)
    {
        return ModelPtr(Model::Load(Write(name, file).c_str(), MODEL_LOAD_NO_BUFFERS));
    }

    // A skeleton file of three bones in the folder.
    std::string SkeletonFile()
    {
        // The bones form a chain. The parent is the number of bones already stored minus 1, giving
        // -1 for "root", 0 for "arm" and 1 for "hand". Other tests depend on these numbers, for
        // example on "hand" being bone 2, the last valid index.
        Tools::SkeletonSource source;
        for (const char* name : {"root", "arm", "hand"}) {
            Tools::SkeletonBoneSource bone;
            bone.name = name;
            bone.parent = static_cast<int32_t>(source.bones.size()) - 1;
            bone.position = Vec3{0, 1, 0};
            source.bones.push_back(bone);
        }
        std::vector<uint8_t> bytes;
        std::string error;
        // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(Tools::WriteSkeletonFile(source, bytes, error)) << error;
        return Write("three.skel", bytes);
    }

    MeshTest::TestSurfaces surfaces;
};

TEST_F(SmfTest, HandMadeFilesOfBothVersions)
{
    // The version is part of the file name, so the two rounds do not load the same path.
    for (uint32_t version : {201u, 202u}) {
        const std::string name = "tri" + std::to_string(version) + ".smf";
        ModelPtr model = Load(name, SmfFile(TriangleModel(version)));
        ASSERT_NE(model, nullptr) << version;
        ASSERT_EQ(model->GetNodeCount(), 1);
        EXPECT_EQ(model->GetLodCount(), 1);
        const Mesh& node = *model->GetNode(0, 0);
        EXPECT_STREQ(node.m_Name.c_str(), "tri");
        EXPECT_EQ(node.m_iVertexCount, 3);
        EXPECT_EQ(node.m_pPositions[1].x, 1.0f);
        EXPECT_EQ(node.m_pNormals[2].z, -1.0f);
        EXPECT_EQ(node.m_apChannels[0][5], 1.0f);
        // The face is stored as 0, 2, 1, so the second index is 2 and a loader that sorted or
        // reversed the corners would fail here.
        EXPECT_EQ(node.m_pFaces[1], 2);
        EXPECT_TRUE(node.GetFlags() & MESH_MODEL_SPACE);
        EXPECT_EQ(node.m_Local.m[13], 2.0f);
        ASSERT_EQ(node.GetGroupCount(), 1);
        const MeshGroup& group = node.GetGroup(0);
        EXPECT_EQ(group.material, 2);
        EXPECT_EQ(group.vertexCount, 3);
        EXPECT_EQ(group.faceCount, 1);
        // Version 201 groups have no centre.
        EXPECT_EQ(group.centre[1], version == 202 ? 0.5f : 0.0f);
        BoundingBox box{};
        model->GetBoundingBox(0.0f, box, nullptr);
        EXPECT_EQ(box.max.z, 6.0f);
        // No trailing value tree: one empty skin.
        EXPECT_EQ(model->GetSkinCount(), 1);
        EXPECT_EQ(model->GetSkinMaterialCount(0), 0);
    }
}

TEST_F(SmfTest, TrailingValueTreeGivesTheSkins)
{
    const std::vector<uint8_t> tree = MeshTest::TreeBytes(
        "root { skin { material \"a\" { Blendmode = \"AlphaTest\"; } material \"b\" { } } "
        "skin { material \"c\" { } } }");
    // The tree follows the model payload under a tag of its own: "VKVS", one 32-bit value, then
    // the tree bytes. It lies outside the payload's size, which is why its contents cannot fail
    // the model.
    Bytes withTree = Bytes().Tag("VKVS").U32(0);
    withTree.data.insert(withTree.data.end(), tree.begin(), tree.end());
    ModelPtr skinned = Load("skins.smf", SmfFile(TriangleModel(202), withTree));
    ASSERT_NE(skinned, nullptr);
    ASSERT_EQ(skinned->GetSkinCount(), 2);
    EXPECT_EQ(skinned->GetSkinMaterialCount(0), 2);
    // The expected name is a std::string, so the comparison is by text and not by pointer.
    EXPECT_EQ(skinned->GetSkin(1)->GetMaterial(0)->GetName(), std::string("c"));
    EXPECT_EQ(skinned->GetSkinMaterial(0, 0)->GetBlendMode(), MATERIAL_ALPHA_TEST);

    // One capture covers both loads below, and the last check relies on it: neither of them may
    // report the model as failed.
    VaskTest::LogCapture log;
    // Another magic after the payload: no skins, no message.
    ModelPtr other = Load("other.smf", SmfFile(TriangleModel(202), Bytes().Tag("JUNK").U32(0).U32(1)));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetSkinCount(), 1);
    // A damaged tree: a warning, and the model still loads.
    ModelPtr damaged = Load("damaged.smf", SmfFile(TriangleModel(202), Bytes().Tag("VKVS").U32(0).U32(7)));
    ASSERT_NE(damaged, nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load VScript in SMF <"));
    EXPECT_FALSE(log.Contains("Failed to load model file"));
}

TEST_F(SmfTest, HelperFlagsTracksAndLinkedAnimation)
{
    // Interpolation 3 is stored in the track but must not survive loading; the check on the track
    // below expects it to be replaced.
    const Bytes rotation = MeshTest::QuatTrack(3, {{0, 0, 0, 0, 1}, {10, 0, 1, 0, 0}});
    // The linked file holds a single scale track, wrapped in the same ANIM chunk that a node can
    // carry itself.
    const std::string fnas =
        Write("spin.fnas", Bytes().Tag("FNAS").U32(256).Append(
                               Bytes::Chunk("ANIM", Bytes::Chunk("ASCL", MeshTest::PointTrack({{0, 1, 1, 1}})))));
    NodeHeader root;
    root.name = "root";
    NodeHeader child;
    child.name = "child";
    child.parent = 0;
    NodeHeader animated;
    animated.name = "animated";
    NodeHeader linked;
    linked.name = "linked";
    // The length in front of the name counts the terminating zero, hence size + 1.
    Bytes lanm = Bytes().U32(static_cast<uint32_t>(fnas.size() + 1)).Text(fnas.c_str());
    // The root helper carries a FACE chunk of 4 bytes, less than the 6 that one triangle needs,
    // and the model must load all the same. The remaining helpers cover a parent, a track of their
    // own and a track from a file.
    const Bytes nodes = NodeRecord("HLPR", root, Bytes::Chunk("FACE", Bytes().U32(1)))
                            .Append(NodeRecord("HLPR", child, Bytes()))
                            .Append(NodeRecord("HLPR", animated, Bytes::Chunk("ANIM", Bytes::Chunk("AROT", rotation))))
                            .Append(NodeRecord("HLPR", linked, Bytes::Chunk("LANM", lanm)));
    ModelPtr model = Load("helpers.smf", SmfFile(ModelPayload(202, 4, 0, Bytes::Chunk("BLOD", nodes))));
    ASSERT_NE(model, nullptr);
    // The model space flag is for nodes that stay where they are: the root has neither parent nor
    // tracks and gets it, the child loses it through its parent and the animated helper through
    // its rotation track.
    EXPECT_TRUE(model->GetNode(0, 0)->GetFlags() & MESH_MODEL_SPACE);
    EXPECT_FALSE(model->GetNode(0, 1)->GetFlags() & MESH_MODEL_SPACE);
    EXPECT_EQ(model->GetNode(0, 1)->m_pParent, model->GetNode(0, 0));
    const Mesh& withTrack = *model->GetNode(0, 2);
    EXPECT_FALSE(withTrack.GetFlags() & MESH_MODEL_SPACE);
    EXPECT_TRUE(withTrack.GetFlags() & MESH_ANIMATED);
    ASSERT_NE(withTrack.m_pRotationTrack, nullptr);
    // A stored cubic track is read as linear.
    EXPECT_EQ(withTrack.m_pRotationTrack->GetInterpolation(), TrackInterpolation::LINEAR);
    const Mesh& withFile = *model->GetNode(0, 3);
    ASSERT_NE(withFile.m_pScaleTrack, nullptr);
    // The scaled flag has to follow from the track of the linked file, since the node itself
    // stores none.
    EXPECT_TRUE(withFile.GetFlags() & MESH_SCALED);
    // The model keeps a reference to the linked file, so it is still cached here; TearDown checks
    // that it goes away with the model.
    EXPECT_EQ(AnimationFile::GetCacheCount(), 1);
}

// A model of every chunk kind written by the model writer, read back.
TEST_F(SmfTest, WriterFilesOfBothVersionsReadBack)
{
    const std::string skeleton = SkeletonFile();
    // "Unknown" is left out on purpose. Its entry in the material table must come back as null,
    // with a warning.
    surfaces.Add("Stone");
    for (uint32_t version : {201u, 202u}) {
        Tools::ModelSource source;
        source.version = version;
        // One extra level means that the node list below holds two levels of equal size, one after
        // the other.
        source.extraLevels = 1;
        Tools::NodeSource base;
        base.name = "base";
        base.position = Vec3{0, 0, 5};
        // Two groups of 4 and 6 vertices: quads in the plane y = 0.
        for (int32_t v = 0; v < 10; ++v) {
            // Integer division and remainder walk along the strip in pairs: vertex 4 is at (2, 0,
            // 0) and vertex 5 at (2, 0, 1).
            base.positions.push_back(Vec3{static_cast<float>(v / 2), 0, static_cast<float>(v % 2)});
            base.normals.push_back(Vec3{0, 1, 0});
        }
        base.channels.assign(1, std::vector<float>(20, 0.5f));
        // Indices count from the start of their group. The first two triangles use 0 to 3 of the
        // group of 4 vertices, the other four use 0 to 5 of the group of 6.
        base.faces = {0, 1, 2, 1, 3, 2, 0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4};
        // Each entry gives material, vertex count, face count and centre. The counts must add up
        // to the node's 10 vertices and 6 faces.
        base.groups = {{1, 4, 2, {1, 2, 3}}, {0, 6, 4, {}}};
        base.skeleton = skeleton;
        base.bonesPerVertex = 2;
        for (int32_t v = 0; v < 10; ++v) {
            // Vertex v hangs on bone v % 3 with weight 0.75 and on bone 0 with 0.25, so vertex 5
            // should read back with bone 2 first. That is checked below.
            base.bones.insert(base.bones.end(), {static_cast<uint16_t>(v % 3), 0});
            base.weights.insert(base.weights.end(), {0.75f, 0.25f});
        }
        Tools::NodeSource hook;
        hook.name = "hook";
        hook.helper = true;
        hook.parent = 0;
        // The link names a node and one of its bones, separated by a colon; loading turns it into
        // a pair of numbers.
        hook.link = "base:hand";
        std::vector<Tools::NodeSource> level{base, hook};
        source.nodes = level;
        // The second level's node is renamed after the first level has been stored. Its parent
        // indices stay as they are, because a parent counts within its own level.
        level[0].name = "base lod";
        source.nodes.insert(source.nodes.end(), level.begin(), level.end());
        source.collisionMaterials = {"Stone", "Unknown"};
        Tools::CollisionShapeSource shape;
        shape.node = "base";
        std::vector<float> vertices;
        for (const Vec3& p : base.positions)
            vertices.insert(vertices.end(), {p.x, p.y, p.z});
        // The same six triangles as in base.faces, but with mesh-wide indices: those of the second
        // group are raised by 4, the size of the first. The face 2, 3, 4 becomes 6, 7, 8.
        const std::vector<uint16_t> absolute = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6, 6, 7, 8, 7, 9, 8};
        Tools::CollisionMeshRecordOptions options;
        // With neither vertices nor indices in the record, the loader has to take them from the
        // render node. The record was built from the same triangles in the same order, which that
        // needs.
        options.writeVertices = false;
        options.writeIndices = false;
        std::string error;
        ASSERT_TRUE(Tools::BuildCollisionMeshRecord(vertices, absolute, false, false, 0, options, shape.record, error));
        // Sets of different sizes, one shape and two, so that a mixed-up set shows in its count.
        source.collisionSets = {{shape}, {shape, shape}};
        Tools::SkeletonCollisionSource hits;
        hits.node = "base";
        // The part has the id 7 and names its bone as text. The bone must resolve to index 1, and
        // a search for id 7 must give that index, not the 7.
        hits.parts.push_back({7, "arm", {}});
        ASSERT_TRUE(Tools::BuildCollisionMeshRecord({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false, false, 0,
                                                    Tools::CollisionMeshRecordOptions(), hits.parts[0].record, error));
        source.skeletonCollisions.push_back(hits);
        source.occluders.resize(1);
        ASSERT_TRUE(
            Tools::WriteOccluderRecord(Tools::MakeBoxSolid(Vec3{0, 0, 0}, Vec3{1, 1, 1}), source.occluders[0], error));
        source.planeTrees.resize(1);
        // The node number runs on through the levels. With two nodes in each level, 2 is the first
        // node of level 1, where the pointer is checked below.
        source.planeTrees[0].node = 2;
        ASSERT_TRUE(
            Tools::WritePlaneTreeRecord(Tools::MakeConvexPlaneTree(Tools::MakeBoxSolid(Vec3{0, 0, 0}, Vec3{1, 1, 1})),
                                        source.planeTrees[0].payload, error));
        source.hasBox = true;
        source.box = BoundingBox{{0, 0, 0}, {4, 1, 1}};
        source.skins = MeshTest::TreeBytes("root { skin { material \"stone\" { } material \"moss\" { } } }");

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(Tools::WriteModelFile(source, bytes, error)) << error;
        VaskTest::LogCapture log;
        ModelPtr model(Model::Load(Write("written.smf", bytes).c_str(), MODEL_LOAD_NO_BUFFERS));
        ASSERT_NE(model, nullptr) << version;
        ASSERT_EQ(model->GetNodeCount(), 2);
        ASSERT_EQ(model->GetLodCount(), 2);
        EXPECT_STREQ(model->GetNode(1, 0)->m_Name.c_str(), "base lod");
        const Mesh& node = *model->GetNode(0, 0);
        ASSERT_EQ(node.GetGroupCount(), 2);
        // The first vertex and face of a group are not in the source; they follow from the counts
        // of the groups before it, here 4 vertices and 2 faces.
        EXPECT_EQ(node.GetGroup(1).firstVertex, 4);
        EXPECT_EQ(node.GetGroup(1).firstFace, 2);
        // Centres are stored from version 202 on, so an older file must give 0 rather than bytes
        // of the next field.
        EXPECT_EQ(node.GetGroup(0).centre[2], version == 202 ? 3.0f : 0.0f);
        ASSERT_NE(node.m_pSkeleton, nullptr);
        EXPECT_EQ(node.m_NumBonesPerVertex, 2);
        EXPECT_EQ(node.m_pSkin[5].bones[0], 2);
        EXPECT_EQ(node.m_pSkin[5].weights[1], 0.25f);
        // A skeleton alone does not make a node animated; the flag belongs to tracks.
        EXPECT_FALSE(node.GetFlags() & MESH_ANIMATED);
        // The helper's link: the first skinned node, bone "hand" (2).
        EXPECT_EQ(model->GetNode(0, 1)->m_iBoneLink, 0 | (2 << 16));
        EXPECT_FALSE(model->GetNode(0, 1)->GetFlags() & MESH_MODEL_SPACE);

        ASSERT_EQ(model->GetCollisionMaterialCount(), 2);
        EXPECT_EQ(model->GetCollisionMaterials()[0], surfaces.Of("Stone"));
        EXPECT_EQ(model->GetCollisionMaterials()[1], nullptr);
        EXPECT_TRUE(log.Contains("WARNING: Collision material not found (Unknown) in model ("));
        ASSERT_EQ(model->GetCollisionSetCount(), 2);
        ASSERT_EQ(model->GetCollisionSet(1).count, 2);
        const ModelCollisionMesh& mesh = model->GetCollisionSet(0).meshes[0];
        EXPECT_EQ(mesh.m_iNode, 0);
        EXPECT_EQ(mesh.m_RenderMesh, &node);
        EXPECT_EQ(mesh.m_MaterialTable, model->GetCollisionMaterials());
        ASSERT_EQ(mesh.m_NbTris, 6);
        // The node's faces with the second group's indices offset by 4, in
        // copies of their own.
        EXPECT_EQ(mesh.m_Indices[6], 4);
        EXPECT_NE(static_cast<const void*>(mesh.m_Verts), static_cast<const void*>(node.m_pPositions.get()));
        // Since the arrays are copies, the collision mesh has to be marked as their owner.
        EXPECT_TRUE(mesh.m_Flags & MESH_OWNS_INDICES);
        EXPECT_TRUE(mesh.m_Flags & MESH_OWNS_VERTICES);

        ASSERT_NE(node.m_pSkeletonCollision, nullptr);
        ASSERT_EQ(node.m_pSkeletonCollision->m_iPartCount, 1);
        EXPECT_EQ(node.m_pSkeletonCollision->m_pParts[0].m_iBone, 1);
        EXPECT_EQ(node.m_pSkeletonCollision->FindBoneById(7), 1);
        ASSERT_EQ(model->GetOccluderCount(), 1);
        EXPECT_FALSE(model->GetOccluders()[0].IsEmpty());
        ASSERT_EQ(model->GetPlaneTreeCount(), 1);
        // The node points into the model's own array of plane trees, so the pointer is valid as
        // long as the model lives.
        EXPECT_EQ(model->GetNode(1, 0)->m_pPlaneTree, &model->GetPlaneTrees()[0]);
        EXPECT_TRUE(model->GetPlaneTrees()[0].IsPointInside(Vec3{0.5f, 0.5f, 0.5f}));
        EXPECT_EQ(model->GetSkinMaterialCount(0), 2);
    }
}

// --- Damaged and borderline files -------------------------------------------------

Bytes WithoutMaterialGroups()
{
    // A triangle without an MGRP chunk, so that a case can add a damaged one and it is the first
    // group list the loader meets.
    Bytes b;
    b.Append(Bytes::Chunk("VRTS", Bytes().Floats({0, 0, 0, 1, 0, 0, 0, 1, 0})));
    b.Append(Bytes::Chunk("FACE", Bytes().U16(0).U16(2).U16(1)));
    return b;
}

TEST_F(SmfTest, DamagedFilesAreRefused)
{
    // -1 stands for no parent and other values are indices. Parent 1 does not exist in a model of
    // one node, and -2 lies below the permitted range.
    NodeHeader farParent;
    farParent.parent = 1;
    NodeHeader belowRoot;
    belowRoot.parent = -2;
    // A parent must come before its node within the node's level.
    NodeHeader firstNode;
    NodeHeader secondNode;
    secondNode.parent = 0;
    // Used on node 0, this names the node itself, which is in range but not an earlier node.
    NodeHeader ownParent;
    ownParent.parent = 0;
    NodeHeader laterParent;
    laterParent.parent = 1;
    // Builds levels of two nodes each. The extra level count is headers / 2 - 1, so two headers
    // give 0 and four give 1; the number of headers must be even.
    const auto twoNodeLevels = [&](const std::vector<NodeHeader>& headers) {
        Bytes records;
        for (const NodeHeader& header : headers)
            records.Append(NodeRecord("MESH", header, TriangleChunks(202)));
        return SmfFile(ModelPayload(202, 2, static_cast<int32_t>(headers.size()) / 2 - 1, Bytes::Chunk("BLOD", records)));
    };
    NodeHeader longLink;
    longLink.link = std::string(256, 'x');
    NodeHeader channels;
    channels.channels = 5;
    NodeHeader huge;
    // Neither count can be true: a million vertices do not fit into the bytes of this small
    // record, and a count cannot be negative.
    huge.vertices = 1000000;
    NodeHeader negative;
    negative.faces = -1;
    const Bytes tri = TriangleChunks(202);
    Bytes cutPayload = TriangleModel(202);
    // The last three bytes are dropped before the file is wrapped. The outer size is then correct
    // again and the damage is left to an inner chunk that ends too early.
    cutPayload = cutPayload.Cut(cutPayload.Size() - 3);
    Bytes longFile = SmfFile(TriangleModel(202));
    // Byte 4 is the low byte of the little-endian size that follows the four-character tag. Adding
    // 1 makes the chunk claim one byte more than there is, provided that byte is not 0xFF.
    longFile.data[4] += 1;  // the payload one byte past the file
    // The same change on the inner chunk: the file's own size stays right, and the BLOD chunk
    // reaches one byte past the payload.
    Bytes overrunning = Bytes::Chunk("BLOD", NodeRecord("MESH", NodeHeader(), tri));
    overrunning.data[4] += 1;
    const Bytes twoNodes = NodeRecord("MESH", NodeHeader(), tri).Append(NodeRecord("MESH", NodeHeader(), tri));

    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The cases go from the file's outer chunk through the model header to node chunks and box
    // tracks. Most miss a limit narrowly: 8 floats where three positions need 9, a group of 4
    // vertices out of 3, two groups of one face each for a single face, face index 2 in a group of
    // 2 vertices, a name of 385 bytes where 384 still loads. 1000 nodes on 1001 levels would need
    // 1001000 records.
    const Case cases[] = {
        {"tag", Bytes::Chunk("SMF2", TriangleModel(202)), "SmfLoader:: Unknown data chunk <"},
        {"zero", Bytes().Tag("SMF1").U32(0), "SmfLoader:: Data chunk is zero sized <"},
        {"beyond", longFile, "SmfLoader:: Unknown data chunk <"},
        {"version", SmfFile(ModelPayload(203, 1, 0, Bytes())), "WARNING: Unknown file version 203"},
        {"header", SmfFile(Bytes().U32(202).U32(0).U32(1)), "WARNING: Failed to load model file <"},
        {"no nodes", SmfFile(ModelPayload(202, 0, 0, Bytes())), "WARNING: No nodes found in model"},
        {"levels", SmfFile(ModelPayload(202, 1, -1, Bytes())), "WARNING: Damaged model <"},
        {"too many records", SmfFile(ModelPayload(202, 1000, 1000, Bytes())), "WARNING: Damaged model <"},
        {"chunk past the payload", SmfFile(ModelPayload(202, 1, 0, overrunning)),
         "WARNING: Failed to load model file <"},
        {"cut", SmfFile(cutPayload), "WARNING: Failed to load model file <"},
        {"more nodes than records", SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BLOD", twoNodes))),
         "holds more than its 1 node records"},
        {"node type", SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BLOD", Bytes::Chunk("NODE", Bytes().Tag("MSH1"))))),
         "WARNING: Failed to load model file <"},
        {"short node", SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BLOD", Bytes::Chunk("NODE", Bytes().U16(1))))),
         "WARNING: Failed to load model file <"},
        {"parent", TriangleWith(tri, farParent), "parent index outside the model"},
        {"parent below -1", TriangleWith(tri, belowRoot), "parent index outside the model"},
        {"own parent", TriangleWith(tri, ownParent), "parent is not an earlier node"},
        {"later parent", twoNodeLevels({laterParent, firstNode}), "parent is not an earlier node"},
        {"later parent on the second level", twoNodeLevels({firstNode, secondNode, laterParent, firstNode}),
         "parent is not an earlier node"},
        {"link", TriangleWith(tri, longLink), "link text"},
        {"channels", TriangleWith(tri, channels), "texture channel count"},
        {"vertex count", TriangleWith(tri, huge), "vertex or face count beyond the record"},
        {"face count", TriangleWith(tri, negative), "vertex or face count beyond the record"},
        {"positions", TriangleWith(Bytes::Chunk("VRTS", Bytes().Floats({0, 0, 0, 1, 0, 0, 0, 1}))), "positions"},
        {"faces", TriangleWith(Bytes::Chunk("FACE", Bytes().U16(0).U16(1))), "faces"},
        {"channel index", TriangleWith(Bytes::Chunk("TCNL", Bytes().U32(1).Floats({0, 0, 1, 0, 0, 1}))),
         "texture channel"},
        {"channel data", TriangleWith(Bytes::Chunk("TCNL", Bytes().U32(0).Floats({0, 0, 1, 0, 0}))), "texture channel"},
        {"no groups", TriangleWith(Bytes::Chunk("MGRP", Bytes().U32(0))), "material groups"},
        {"groups cut", TriangleWith(Bytes::Chunk("MGRP", Bytes().U32(2).U16(0).I32(3).I32(1).Floats({0, 0, 0}))),
         "material groups"},
        {"group vertices",
         TriangleWith(Bytes(WithoutMaterialGroups())
                          .Append(Bytes::Chunk("MGRP", Bytes().U32(1).U16(0).I32(4).I32(1).Floats({0, 0, 0})))),
         "material group beyond the vertices or faces"},
        {"group faces",
         TriangleWith(Bytes(WithoutMaterialGroups())
                          .Append(Bytes::Chunk(
                              "MGRP", Bytes().U32(2).U16(0).I32(1).I32(1).Floats({0, 0, 0}).U16(0).I32(2).I32(1).Floats(
                                          {0, 0, 0})))),
         "material group beyond the vertices or faces"},
        {"face index",
         TriangleWith(Bytes(WithoutMaterialGroups())
                          .Append(Bytes::Chunk(
                              "MGRP", Bytes().U32(2).U16(0).I32(2).I32(1).Floats({0, 0, 0}).U16(0).I32(1).I32(0).Floats(
                                          {0, 0, 0})))),
         "face index outside its material group"},
        {"sub-chunk past the node", TriangleWith(Bytes::Chunk("VRTS", Bytes().Floats({0, 0, 0})).Cut(11)),
         "WARNING: Failed to load model file <"},
        {"animation", TriangleWith(Bytes::Chunk("ANIM", Bytes::Chunk("AROT", Bytes().U8(1).U8(3).U16(1)))),
         "animation tracks"},
        {"animation kind",
         TriangleWith(Bytes::Chunk("ANIM", Bytes::Chunk("APOS", MeshTest::QuatTrack(1, {{0, 0, 0, 0, 1}})))),
         "animation tracks"},
        {"animation name",
         TriangleWith(Bytes::Chunk("LANM", Bytes().U32(385).Append(Bytes().Text(std::string(384, 'a').c_str())))),
         "animation file name"},
        {"box", SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BBOX", Bytes().Floats({1, 2, 3})))),
         "WARNING: Failed to load model file <"},
        // A damaged second box track fails the model like the first.
        {"second box track",
         SmfFile(ModelPayload(
             202, 1, 0, Bytes::Chunk("BBAM", MeshTest::PointTrack({{0, 0, 0, 0}}).Append(Bytes().U8(1).U8(2).U16(1))))),
         "WARNING: Failed to read the box tracks of <"},
        {"first box track", SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BBAM", Bytes().U8(9)))),
         "WARNING: Failed to read the box tracks of <"},
    };
    // A case passes when the result is null, its own message appears and the general failure
    // message follows. Checking the specific text keeps a case from passing because the file broke
    // somewhere else.
    for (const Case& c : cases) {
        VaskTest::LogCapture log;
        EXPECT_EQ(Load(std::string(c.name) + ".smf", c.file), nullptr) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
        EXPECT_TRUE(log.Contains("WARNING: Failed to load model file <")) << c.name;
    }
    // A file that does not exist gives null as well. Load would create it, so the loader is called
    // directly.
    EXPECT_EQ(Model::Load(folder.Path("missing.smf").c_str(), MODEL_LOAD_NO_BUFFERS), nullptr);
}

TEST_F(SmfTest, SkinWeightsAgainstTheirSkeleton)
{
    const std::string skeleton = SkeletonFile();
    // Writes a VSKN chunk: skeleton name, influences per vertex, then for each of the three
    // vertices a 16-bit bone and a float weight per influence. The first influence has weight 1
    // and the others 0, and all of them name the same bone.
    auto weights = [&](const char* name, uint32_t bones, uint16_t bone) {
        Bytes vskn = Bytes().Text(name).U32(bones);
        for (int v = 0; v < 3; ++v)
            for (uint32_t j = 0; j < bones; ++j)
                vskn.U16(bone).F32(j == 0 ? 1.0f : 0.0f);
        return Bytes(TriangleChunks(202)).Append(Bytes::Chunk("VSKN", vskn));
    };
    // Bone 2 is the last of the skeleton's three and must be accepted; the load of bone.smf below
    // goes one further.
    ModelPtr good = Load("good.smf", TriangleWith(weights(skeleton.c_str(), 2, 2)));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->CountSkinnedNodes(), 1);
    EXPECT_EQ(good->GetSkinnedNodeSkeleton(0)->GetBoneCount(), 3);
    // Asking past the last skinned node gives null.
    EXPECT_EQ(good->GetSkinnedNodeSkeleton(1), nullptr);

    VaskTest::LogCapture log;
    EXPECT_EQ(Load("bone.smf", TriangleWith(weights(skeleton.c_str(), 2, 3))), nullptr);
    EXPECT_TRUE(log.Contains("bone index outside the skeleton"));
    // A chunk that promises zero influences per vertex is refused, not read as a mesh without a
    // skin.
    EXPECT_EQ(Load("zero.smf", TriangleWith(weights(skeleton.c_str(), 0, 0))), nullptr);
    // A skeleton that cannot be loaded leaves an ordinary mesh.
    ModelPtr plain = Load("plain.smf", TriangleWith(weights("no such.skel", 2, 7)));
    ASSERT_NE(plain, nullptr);
    // Bone 7 would be out of range for the usual skeleton, but without a skeleton the weights are
    // dropped along with it, so the index does not fail the model.
    EXPECT_EQ(plain->GetNode(0, 0)->m_pSkeleton, nullptr);
    EXPECT_EQ(plain->GetNode(0, 0)->m_pSkin, nullptr);
}

TEST_F(SmfTest, BorderlineChunksLoad)
{
    const Bytes tri = TriangleChunks(202);
    // Each added chunk comes after a complete triangle, so the node is usable whatever becomes of
    // them. The animation name takes 384 bytes with its terminator, the longest that is accepted;
    // no such file exists, which costs a warning and not the model.
    const Bytes node = NodeRecord(
        "MESH", NodeHeader(),
        Bytes(tri)
            .Append(Bytes::Chunk("BINL", Bytes().U32(1).U32(2)))
            .Append(Bytes::Chunk("ZZZZ", Bytes().U8(1)))
            .Append(Bytes::Chunk("LANM", Bytes().U32(384).Append(Bytes().Text(std::string(383, 'a').c_str())))));
    // The material list carries version 255 where 256 is expected. It is skipped as a whole, so
    // the material count stays 0 although the chunk announces one.
    const Bytes chunks = Bytes::Chunk("BLOD", node)
                             .Append(Bytes::Chunk("SHDR", Bytes().U32(5).U32(6).U8(1)))
                             .Append(Bytes::Chunk("QQQQ", Bytes().U32(0)))
                             .Append(Bytes::Chunk("CLMS", Bytes().U32(255).U32(1)));
    VaskTest::LogCapture log;
    ModelPtr model = Load("borderline.smf", SmfFile(ModelPayload(202, 1, 0, chunks)));
    ASSERT_NE(model, nullptr);
    // Unknown chunks are reported by tag and size: "ZZZZ" holds 1 byte and "QQQQ" 4.
    EXPECT_TRUE(log.Contains("Unknown mesh chunk 0x5A5A5A5A 1"));
    EXPECT_TRUE(log.Contains("WARNING: Unknown chunk 0x51515151 4"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to load collision materials, wrong version"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to load animation file <aaaa"));
    EXPECT_EQ(model->GetCollisionMaterialCount(), 0);
}

TEST_F(SmfTest, CollisionShapesSetsAndTheirMaterials)
{
    surfaces.Add("Stone");
    // A node of two groups (3 and 3 vertices), triangles of its own.
    Bytes sub;
    sub.Append(Bytes::Chunk("VRTS", Bytes().Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0})));
    // Both faces are stored as 0, 2, 1 within their groups. As mesh-wide indices the second one is
    // 3, 5, 4, which is what the collision record further down is built from.
    sub.Append(Bytes::Chunk("FACE", Bytes().U16(0).U16(2).U16(1).U16(0).U16(2).U16(1)));
    sub.Append(Bytes::Chunk(
        "MGRP", Bytes().U32(2).U16(0).I32(3).I32(1).Floats({0, 0, 0}).U16(0).I32(3).I32(1).Floats({0, 0, 0})));
    NodeHeader header;
    header.vertices = 6;
    header.faces = 2;
    // The node has no TCNL chunk, so it must announce no texture channels.
    header.channels = 0;
    header.name = "wall";
    std::vector<uint8_t> record;
    std::string error;
    Tools::CollisionMeshRecordOptions bare;
    // The record stores no geometry, so the shape depends on the render node it names. The
    // material index 5 is chosen larger than any table used in this test.
    bare.writeVertices = false;
    bare.writeIndices = false;
    bare.materials = Tools::CollisionMeshRecordOptions::Materials::Single;
    bare.material = 5;
    ASSERT_TRUE(Tools::BuildCollisionMeshRecord({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 0, 0, 6, 0, 0, 5, 1, 0},
                                                {0, 2, 1, 3, 5, 4}, false, false, 0, bare, record, error));
    // Wraps the shared record in a shape chunk: name length with terminator, name, shape type,
    // record. The tests below use 3 for a type that loads and 2 for one that does not.
    auto shape = [&](const char* node, uint32_t type) {
        Bytes b = Bytes().U32(static_cast<uint32_t>(std::strlen(node) + 1)).Text(node).U32(type);
        b.data.insert(b.data.end(), record.begin(), record.end());
        return Bytes::Chunk("CSHP", b);
    };
    const Bytes goodShape = shape("wall", 3);
    const Bytes blod = Bytes::Chunk("BLOD", NodeRecord("MESH", header, sub));
    // Version 256 with one material. The 6 is the length of "Stone" with its terminator.
    const Bytes clms =
        Bytes::Chunk("CLMS", Bytes().U32(256).U32(1).Append(Bytes::Chunk("CMAT", Bytes().U16(6).Text("Stone"))));

    // Materials first: the shape's index 5 is held within the table of 1.
    const Bytes cols = Bytes::Chunk("COLS", Bytes().U32(1).Append(goodShape));
    // The order of the chunks matters: the shape refers to a node by name and to the material
    // table by index, so the BLOD and CLMS chunks come before COLS.
    ModelPtr model = Load("shapes.smf", SmfFile(ModelPayload(202, 1, 0, Bytes(clms).Append(blod).Append(cols))));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->GetCollisionSet(0).count, 1);
    const ModelCollisionMesh& mesh = model->GetCollisionSet(0).meshes[0];
    // Index 5 with a table of one entry is brought down to the last valid index, 0.
    EXPECT_EQ(mesh.m_Material, 0);
    EXPECT_EQ(mesh.m_MaterialTable, model->GetCollisionMaterials());
    // The second group's face indices offset by the first group's 3.
    EXPECT_EQ(mesh.m_Indices[3], 3);
    // Stored index 2 of the second group plus 3 gives 5.
    EXPECT_EQ(mesh.m_Indices[4], 5);

    // Without a table, the material index is refused: no table to index.
    ModelPtr bareModel = Load("bare.smf", SmfFile(ModelPayload(202, 1, 0, Bytes(blod).Append(cols))));
    ASSERT_NE(bareModel, nullptr);
    EXPECT_EQ(bareModel->GetCollisionSet(0).meshes[0].m_MaterialTable, nullptr);
    // Here 0 goes with a null table, so the index must not be used for a lookup.
    EXPECT_EQ(bareModel->GetCollisionSet(0).meshes[0].m_Material, 0);

    // Shapes that fail are dropped; the set and the model stay.
    VaskTest::LogCapture log;
    // Four shapes are announced and four follow, with an unknown chunk among them. That chunk must
    // neither stop the reading nor take the place of a shape, or the last good shape would be
    // missing from the expected two.
    const Bytes failing = Bytes()
                              .U32(4)
                              .Append(shape("nobody", 3))
                              .Append(shape("wall", 2))
                              .Append(Bytes::Chunk("JUNK", Bytes()))
                              .Append(shape("wall", 3))
                              .Append(shape("wall", 3));
    ModelPtr dropped =
        Load("dropped.smf", SmfFile(ModelPayload(202, 1, 0, Bytes(blod).Append(Bytes::Chunk("COLS", failing)))));
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->GetCollisionSet(0).count, 2);
    EXPECT_EQ(dropped->GetCollisionSetCount(), 1);
    EXPECT_TRUE(log.Contains("WARNING: Failed to locate collision reference mesh <nobody>"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to load collision shape 0"));
    // The number is the tag "JUNK" read as a little-endian word: 'J' is 0x4A and ends up in the
    // lowest byte.
    EXPECT_TRUE(log.Contains("WARNING: Unknown collision chunk 0x4B4E554A 0"));

    // Four sets in "CSET": the first three are kept.
    Bytes sets = Bytes().U32(4);
    for (int i = 0; i < 4; ++i)
        sets.Append(Bytes::Chunk("COLS", Bytes().U32(1).Append(goodShape)));
    ModelPtr three = Load("sets.smf", SmfFile(ModelPayload(202, 1, 0, Bytes(blod).Append(Bytes::Chunk("CSET", sets)))));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->GetCollisionSetCount(), 3);
    EXPECT_EQ(three->GetCollisionSet(2).count, 1);
}

TEST_F(SmfTest, ShadowVolumesPlaneTreesAndSkeletonCollisionMessages)
{
    // This mesh exists only to produce the volume bytes. It needs positions and faces, and its one
    // face is the count expected back from the loaded volume.
    Mesh geometry;
    geometry.m_iVertexCount = 3;
    geometry.m_pPositions.reset(new Vec3[3]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    geometry.m_iFaceCount = 1;
    geometry.m_pFaces.reset(new uint16_t[3]{0, 2, 1});
    std::vector<uint8_t> volume;
    std::string error;
    ASSERT_TRUE(Tools::WriteShadowVolumeRecord(geometry, volume, error)) << error;
    // The volume names its node by number, unlike collision shapes, which use the node's name.
    auto svol = [&](uint32_t node) {
        Bytes b = Bytes().U32(node);
        b.data.insert(b.data.end(), volume.begin(), volume.end());
        return Bytes::Chunk("SVOL", b);
    };
    const Bytes blod = Bytes::Chunk("BLOD", NodeRecord("MESH", NodeHeader(), TriangleChunks(202)));
    VaskTest::LogCapture log;
    // Node 0 is given two volumes and must end up with a usable one; node 4 does not exist in a
    // model of one node. The plane tree list holds one tree that cannot be read and one unknown
    // chunk, so no tree may be counted at the end.
    ModelPtr model =
        Load("volumes.smf",
             SmfFile(ModelPayload(
                 202, 1, 0,
                 Bytes(blod)
                     .Append(Bytes::Chunk("SVLS", Bytes().U32(3).Append(svol(0)).Append(svol(0)).Append(svol(4))))
                     .Append(Bytes::Chunk("BSPS", Bytes()
                                                      .U32(2)
                                                      .Append(Bytes::Chunk("BSPT", Bytes().U32(0).U32(0)))
                                                      .Append(Bytes::Chunk("XXXX", Bytes())))))));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->GetNode(0, 0)->m_pShadowVolume, nullptr);
    EXPECT_EQ(model->GetNode(0, 0)->m_pShadowVolume->GetFaceCount(), 1);
    EXPECT_TRUE(log.Contains("WARNING: Failed to load shadow volume for mesh <4>"));
    EXPECT_TRUE(log.Contains("WARNING: Failed to load bsptree 0"));
    EXPECT_TRUE(log.Contains("WARNING: Unknown bsptree chunk 0x58585858 0"));
    EXPECT_EQ(model->GetPlaneTreeCount(), 0);

    // Skeleton collision: messages that leave the model as it is.
    auto clsk = [](const char* node, const Bytes& parts, uint32_t count) {
        return Bytes::Chunk(
            "CLSK", Bytes().U32(static_cast<uint32_t>(std::strlen(node) + 1)).Text(node).U32(count).Append(parts));
    };
    std::vector<uint8_t> record;
    ASSERT_TRUE(Tools::BuildCollisionMeshRecord({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, false, false, 0,
                                                Tools::CollisionMeshRecordOptions(), record, error));
    // A part is its id, the bone name with its length, the shape type and the record; the id 3 is
    // the same for both parts.
    auto part = [&](const char* bone, uint32_t type) {
        Bytes b = Bytes().I32(3).U32(static_cast<uint32_t>(std::strlen(bone) + 1)).Text(bone).U32(type);
        b.data.insert(b.data.end(), record.begin(), record.end());
        return Bytes::Chunk("CSHP", b);
    };
    // Neither part gets as far as its bone or type being judged: the first chunk names a node that
    // does not exist, and the node "tri" has no skeleton.
    const Bytes parts = part("nobone", 3).Append(part("arm", 1));
    ModelPtr plain = Load(
        "clsk.smf",
        SmfFile(ModelPayload(202, 1, 0, Bytes(blod).Append(clsk("nobody", parts, 2)).Append(clsk("tri", parts, 2)))));
    ASSERT_NE(plain, nullptr);
    // The capture opened before the first model is still active and also collects these messages.
    EXPECT_TRUE(log.Contains("WARNING: Failed to find mesh <nobody> for skeleton collision node"));
    EXPECT_TRUE(log.Contains("WARNING: Skeleton not found for skeleton collision node <tri>"));
    EXPECT_EQ(plain->GetNode(0, 0)->m_pSkeletonCollision, nullptr);
}

// Both loads end the process, so EXPECT_EXIT runs each in a child process and compares its exit
// code and error output. The folder and the root server are made inside the statement, because the
// child has to have them. The number in the first pattern is "MESH" as a little-endian word,
// followed by the chunk's size of 4.
TEST(SmfDeathTest, ForeignChunkInBaseLodAndTooManyWeightsAreFatal)
{
    EXPECT_EXIT(
        {
            VaskTest::VfsFolder folder;
            RootServer root;
            const std::string path = folder.Path("foreign.smf");
            VaskTest::WriteBytes(
                path,
                SmfFile(ModelPayload(202, 1, 0, Bytes::Chunk("BLOD", Bytes::Chunk("MESH", Bytes().U32(5))))).Str());
            Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS);
        },
        ::testing::ExitedWithCode(255), "Unknown chunk 0x4853454D 4 in BaseLod");
    // Five influences per vertex exceed the limit. The chunk ends right after that number, so the
    // assertion has to fire before any weight is read. The brackets in the pattern are escaped
    // because it is a regular expression.
    EXPECT_EXIT(
        {
            VaskTest::VfsFolder folder;
            RootServer root;
            const std::string path = folder.Path("weights.smf");
            VaskTest::WriteBytes(
                path,
                TriangleWith(Bytes(TriangleChunks(202)).Append(Bytes::Chunk("VSKN", Bytes().Text("a.skel").U32(5))))
                    .Str());
            Model::Load(path.c_str(), MODEL_LOAD_NO_BUFFERS);
        },
        ::testing::ExitedWithCode(255), "Assertion failed! \\(pDest->m_NumBonesPerVertex <= MAX_VERTEX_WEIGHTS\\)");
}

}  // namespace
