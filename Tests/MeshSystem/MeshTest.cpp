// Mesh nodes: the vertex format a node's arrays ask for, the derived flags
// and local matrix of a loaded node, render buffers with shared or own
// vertex storage, skinned nodes with and without bone palettes, and the
// per-face material map.
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "MeshSystem/Mesh.h"
#include "MeshSystem/Plane.h"
#include "MeshSystem/ShadowVolume.h"
#include "MeshSystem/SkinInfo.h"
#include "RenderSystem/RenderTestSupport.h"
#include "RenderSystem/RenderableBuffer.h"
#include "RenderSystem/VertexPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vask;

namespace {

// A node of quads in a row, quad q made of vertices 4q..4q+3 (positions in
// the xy plane), and one group per entry of quadsPerGroup.
void BuildQuads(Mesh& mesh, const std::vector<int32_t>& quadsPerGroup, bool normals = true, int32_t channels = 1)
{
    // Totals come first because the arrays are allocated once for the whole node; {1, 0, 2} gives
    // 3 quads, so 12 vertices, 6 faces and 18 indices.
    int32_t quads = 0;
    for (int32_t n : quadsPerGroup)
        quads += n;
    mesh.m_Name = "quads";
    mesh.m_iVertexCount = 4 * quads;
    mesh.m_iFaceCount = 2 * quads;
    // Left uninitialised because the loop below writes every element, as it does for normals and
    // faces. The channels use make_unique instead: nothing here writes texture coordinates, so
    // they stay zero.
    mesh.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(mesh.m_iVertexCount);
    if (normals)
        mesh.m_pNormals = std::make_unique_for_overwrite<Vec3[]>(mesh.m_iVertexCount);
    mesh.m_iChannelCount = channels;
    for (int32_t c = 0; c < channels; ++c)
        mesh.m_apChannels[c] = std::make_unique<float[]>(2 * mesh.m_iVertexCount);
    mesh.m_pFaces = std::make_unique_for_overwrite<uint16_t[]>(3 * mesh.m_iFaceCount);
    mesh.ResizeGroups(static_cast<int32_t>(quadsPerGroup.size()));
    int32_t quad = 0;
    for (size_t g = 0; g < quadsPerGroup.size(); ++g) {
        MeshGroup& group = mesh.m_pGroups[g];
        // Materials count from 1, so the first group's faces can be told apart from zeroed memory
        // in the material map.
        group.material = static_cast<int32_t>(g) + 1;
        group.firstVertex = 4 * quad;
        group.vertexCount = 4 * quadsPerGroup[g];
        group.firstFace = 2 * quad;
        group.faceCount = 2 * quadsPerGroup[g];
        for (int32_t q = 0; q < quadsPerGroup[g]; ++q, ++quad) {
            const float x = static_cast<float>(quad);
            const Vec3 corners[4] = {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}};
            for (int32_t k = 0; k < 4; ++k) {
                mesh.m_pPositions[4 * quad + k] = corners[k];
                if (normals)
                    mesh.m_pNormals[4 * quad + k] = Vec3{0, 0, -1};
            }
            // Indices are relative to the group's first vertex, hence q and not quad. With {1, 2}
            // the second group starts at vertex 4, yet its first face still begins with index 0.
            const uint16_t base = static_cast<uint16_t>(4 * q);
            // Corners run 0, 2, 1 and 0, 3, 2; the cross product of the first two edges, (1,1,0) x
            // (1,0,0), points along -z like the normals above.
            const uint16_t faces[6] = {base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 1),
                                       base, static_cast<uint16_t>(base + 3), static_cast<uint16_t>(base + 2)};
            std::copy(faces, faces + 6, mesh.m_pFaces.get() + 6 * quad);
        }
    }
}

// Skin records for every vertex (bones per vertex b), all on bone 0, and a
// skeleton of one bone.
void AddSkinRecords(Mesh& mesh, int32_t bonesPerVertex, int32_t boneCount = 1)
{
    auto* skeleton = new Skeleton();
    skeleton->AllocateBones(boneCount);
    // With a boneCount of 0 this loop does nothing and the skeleton stays without bones, which the
    // failed-palette test relies on.
    for (int32_t b = 0; b < boneCount; ++b)
        skeleton->SetBone(b, "bone", -1, Vec3{0, 0, 0}, Quaternion{0, 0, 0, 1});
    mesh.m_pSkeleton = SharedRef<Skeleton>::Adopt(skeleton);
    mesh.m_NumBonesPerVertex = bonesPerVertex;
    // Sized by m_iVertexCount, so BuildQuads has to run first. The records are value-initialised,
    // and only the first weight is then raised to 1.
    mesh.m_pSkin = std::make_unique<SkinRecord[]>(mesh.m_iVertexCount);
    for (int32_t v = 0; v < mesh.m_iVertexCount; ++v)
        mesh.m_pSkin[v].weights[0] = 1.0f;
}

TEST(Mesh, VertexFormatFromWhatTheNodeCarries)
{
    struct Case {
        int32_t channels;
        bool normals;
        bool tangents;
        bool bump;
        int32_t bones;  // 0: no skin
        int32_t format;
    };
    // Tangents and bump count only together: one channel gives 17 with both and 1 with either
    // alone. Without that pair, skinned rows go down as bones go up, 13, 12 and 11 for 2, 3 and 4
    // bones; with it, 2 and 3 bones give 19 and 21.
    const Case cases[] = {
        {0, true, false, false, 0, 10}, {1, false, false, false, 0, 2}, {1, true, true, true, 0, 17},
        {1, true, true, false, 0, 1},   {1, true, false, true, 0, 1},   {1, true, true, true, 2, 19},
        {1, true, true, true, 3, 21},   {1, true, false, true, 2, 13},  {1, true, true, false, 3, 12},
        {1, true, false, false, 4, 11}, {2, false, false, false, 0, 5}, {2, true, true, true, 0, 18},
        {2, true, false, false, 0, 3},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        BuildQuads(mesh, {1}, c.normals, c.channels);
        if (c.tangents)
            mesh.m_pTangents = std::make_unique<float[]>(4 * mesh.m_iVertexCount);
        mesh.SetBump(c.bump);
        if (c.bones > 0) {
            // No skeleton or weights are set here: the expected format rests on the presence of
            // records and the bone count per vertex.
            mesh.m_pSkin = std::make_unique<SkinRecord[]>(mesh.m_iVertexCount);
            mesh.m_NumBonesPerVertex = c.bones;
        }
        EXPECT_EQ(mesh.GetVertexFormat(), c.format)
            << c.channels << " channels, bones " << c.bones << ", bump " << c.bump << ", tangents " << c.tangents;
    }
}

TEST(MeshDeathTest, LayoutsWithoutAFormatAreFatal)
{
    struct Case {
        int32_t channels;
        int32_t bones;
        bool bump;
    };
    // Each row breaks a different limit: three channels, two channels with a skin, one bone per
    // vertex, and four bones with bump and tangents. Four bones without that pair do have a
    // format, 11. The same message is expected for all of them.
    const Case cases[] = {{3, 0, false}, {2, 2, false}, {1, 1, false}, {1, 4, true}};
    for (const Case& c : cases) {
        // The statement runs in a child process that must end with code 255, so the mesh is built
        // inside it and the loop goes on afterwards.
        EXPECT_EXIT(
            {
                Mesh mesh;
                BuildQuads(mesh, {1}, true, c.channels);
                mesh.m_pTangents = std::make_unique<float[]>(4 * mesh.m_iVertexCount);
                mesh.SetBump(c.bump);
                if (c.bones > 0) {
                    mesh.m_pSkin = std::make_unique<SkinRecord[]>(mesh.m_iVertexCount);
                    mesh.m_NumBonesPerVertex = c.bones;
                }
                mesh.GetVertexFormat();
            },
            ::testing::ExitedWithCode(255),
            "Mesh::GetVertexFormat\\(\\) -> Too many texture channels - NOT IMPLEMENTED")
            << c.channels << " channels, " << c.bones << " bones";
    }
}

TEST(Mesh, FinishingANodeGivesItsMatrixAndFlags)
{
    struct Case {
        Vec3 scale;
        bool scaleTrack;
        bool scaled;
    };
    // The rows bracket the tolerance: a deviation of 0.00005 from 1 is still unscaled, while
    // 0.0002 either way sets the flag. A scale track sets it even at scale 1, since the scale may
    // change during play.
    const Case cases[] = {
        {{1.00005f, 1, 1}, false, false},
        {{1.0002f, 1, 1}, false, true},
        {{1, 0.9998f, 1}, false, true},
        {{1, 1, 1}, true, true},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        mesh.m_Scale = c.scale;
        if (c.scaleTrack)
            mesh.m_pScaleTrack = SharedRef<AnimationTrack>::Adopt(new AnimationTrack());
        mesh.FinishLoad();
        EXPECT_EQ((mesh.GetFlags() & MESH_SCALED) != 0, c.scaled) << c.scale.x << " " << c.scale.y;
    }

    // A quarter turn about z, scaled (2, 3, 4), at (5, 6, 7): column j of
    // the rotation takes scale j.
    Mesh mesh;
    // Half the angle goes into the quaternion: sin 45° and cos 45° are both 0.7071068, which makes
    // a turn of 90°.
    mesh.m_Rotation = Quaternion{0, 0, 0.7071068f, 0.7071068f};
    mesh.m_Scale = Vec3{2, 3, 4};
    mesh.m_Position = Vec3{5, 6, 7};
    mesh.FinishLoad();
    Matrix rotation;
    mesh.m_Rotation.ToMatrix(rotation);
    // Elements sit at 4 * row + column, so column 1 is compared with the rotation's column 1 times
    // 3, the y scale. The translation lies in elements 12 to 14.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            EXPECT_NEAR(mesh.m_Local.m[4 * row + column], rotation.m[4 * row + column] * (&mesh.m_Scale.x)[column],
                        1e-6f);
    EXPECT_EQ(mesh.m_Local.m[12], 5.0f);
    EXPECT_EQ(mesh.m_Local.m[14], 7.0f);

    // Animated: a track, own transform, no skeleton.
    mesh.m_pRotationTrack = SharedRef<AnimationTrack>::Adopt(new AnimationTrack());
    mesh.SetModelSpace(false);
    mesh.FinishLoad();
    EXPECT_TRUE(mesh.GetFlags() & MESH_ANIMATED);
    // The track is still there, so only the switch to model space can clear the flag; FinishLoad
    // must run again because it derives the flags.
    mesh.SetModelSpace(true);
    mesh.FinishLoad();
    EXPECT_FALSE(mesh.GetFlags() & MESH_ANIMATED);
}

TEST(Mesh, MaterialMapMarksFacesOutsideEveryGroup)
{
    Mesh mesh;
    BuildQuads(mesh, {1, 2});
    // The map keeps one byte per face, so only the low byte of 0x1203 survives and the group's
    // faces read 3.
    mesh.m_pGroups[1].material = 0x1203;
    mesh.m_pGroups[1].faceCount = 2;  // the last quad belongs to no group
    mesh.BuildMaterialMap();
    ASSERT_NE(mesh.m_pMaterialMap, nullptr);
    // Group 0 covers faces 0 and 1, the shortened group 1 covers 2 and 3, and faces 4 and 5 keep
    // the marker 255.
    const uint8_t expected[6] = {1, 1, 3, 3, 255, 255};
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(mesh.m_pMaterialMap[f], expected[f]) << f;

    Mesh bare;
    BuildQuads(bare, {1});
    // Faces remain but no group does; no map is made at all, rather than one filled with 255.
    bare.ResizeGroups(0);
    bare.BuildMaterialMap();
    EXPECT_EQ(bare.m_pMaterialMap, nullptr);
}

TEST(Mesh, CollisionCopiesMakeGroupIndicesAbsoluteAndNeverWrap)
{
    Mesh mesh;
    BuildQuads(mesh, {1, 2});
    int32_t triangles = 0;
    std::unique_ptr<uint16_t[]> faces = mesh.CopyAbsoluteFaces(triangles);
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(triangles, 6);
    EXPECT_EQ(faces[6], 4);  // the second group's first corner
    // The last of the 18 indices: the group's second quad has base 4, its last corner is 4 + 2 =
    // 6, and the group's start of 4 makes it 10.
    EXPECT_EQ(faces[17], 10);

    // A group starting at vertex 65534 whose faces reach 65536 and more.
    mesh.m_pGroups[1].vertexCount = 65534;
    // This count is what pushes the second group's start to 65534, as its firstVertex is still 4.
    // Local index 2 would then become 65536, which no longer fits in uint16_t.
    mesh.m_pGroups[0].vertexCount = 65534;
    EXPECT_EQ(mesh.CopyAbsoluteFaces(triangles), nullptr);
    // The earlier call left 6 here, so this shows that a refused copy resets the count too.
    EXPECT_EQ(triangles, 0);
}

TEST(Geometry, ComparisonsAndSegmentCrossing)
{
    const float a[4] = {1, 2, 3, 4};
    const float near[4] = {1.0005f, 2, 3, 4};
    // The first component outside the tolerance decides: y is larger here, so the result is 1
    // although z is smaller. The fourth value matters only to CompareVec4.
    const float bigger[4] = {1, 2.5f, 0, 4};
    const float smaller[4] = {1, 2, 3, 3};
    EXPECT_EQ(CompareVec3(a, near, 0.001f), 0);
    EXPECT_EQ(CompareVec3(a, bigger, 0.001f), 1);
    EXPECT_EQ(CompareVec3(bigger, a, 0.001f), -1);
    EXPECT_EQ(CompareVec3(a, smaller, 0.001f), 0);
    EXPECT_EQ(CompareVec4(a, smaller, 0.001f), -1);

    Plane plane;
    plane.normal = Vec3{0, 1, 0};
    // Normal (0, 1, 0) with d = -1 is the plane y = 1. A segment from y = 0 to y = 4 meets it at t
    // = 1/4; the second one is almost parallel and ends far below it.
    plane.d = -1.0f;
    float t = 0.0f;
    ASSERT_TRUE(plane.IntersectSegment(Vec3{0, 0, 0}, Vec3{0, 4, 0}, t));
    EXPECT_FLOAT_EQ(t, 0.25f);
    EXPECT_FALSE(plane.IntersectSegment(Vec3{0, 0, 0}, Vec3{5, 0.00005f, 0}, t));
}

class MeshBufferTest : public RenderTest::FlatDrawingTest {};

TEST_F(MeshBufferTest, VertexStorageFollowsTheFlagsAndTheSkinning)
{
    struct Case {
        uint32_t flags;
        bool skinned;
        bool shared;
    };
    // Dynamic vertices alone give each buffer its own storage; the static flag wins when both are
    // set, and a skin with palettes changes neither result.
    const Case cases[] = {
        {0, false, true},
        {MESH_DYNAMIC_VERTICES, false, false},
        {MESH_DYNAMIC_VERTICES | MESH_STATIC_VERTICES, false, true},
        {0, true, true},
        {MESH_DYNAMIC_VERTICES, true, false},
    };
    for (const Case& c : cases) {
        Mesh mesh;
        BuildQuads(mesh, {1, 0, 2});
        mesh.m_dwFlags |= c.flags;
        if (c.skinned)
            AddSkinRecords(mesh, 4);
        ASSERT_TRUE(mesh.CreateBuffers());
        EXPECT_EQ(mesh.m_pSharedVertices != nullptr, c.shared) << c.flags << " " << c.skinned;
        EXPECT_EQ(mesh.m_pSkinInfo != nullptr, c.skinned);
        // An empty group keeps no buffer (the palette split drops it).
        EXPECT_EQ(mesh.GetGroupCount(), c.skinned ? 2 : 3);
        // The count is read after CreateBuffers, since the palette split leaves two groups of the
        // three for a skinned node.
        for (int32_t g = 0; g < mesh.GetGroupCount(); ++g) {
            const RenderableBuffer* buffer = mesh.GetGroup(g).buffer;
            if (mesh.GetGroup(g).faceCount == 0) {
                EXPECT_EQ(buffer, nullptr);
                continue;
            }
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(buffer->m_iFormatId, c.skinned ? 11 : 1);
            EXPECT_EQ(buffer->m_iPrimitiveCount, mesh.GetGroup(g).faceCount);
            EXPECT_EQ(buffer->m_iDrawVertexCount, mesh.GetGroup(g).vertexCount);
            EXPECT_EQ(buffer->m_pSharedVertices != nullptr, c.shared);
            // The buffer points into the node's own face array instead of a copy, three indices
            // per face, so that array has to outlive the buffer.
            EXPECT_EQ(buffer->GetIndexArray(), mesh.m_pFaces.get() + 3 * mesh.GetGroup(g).firstFace);
        }
        mesh.ReleaseBuffers();
        EXPECT_EQ(mesh.GetGroup(0).buffer, nullptr);
        EXPECT_EQ(mesh.m_pSharedVertices, nullptr);
    }
}

TEST_F(MeshBufferTest, SkinnedNodeWithoutPalettesGetsProcessorSkinnedBuffers)
{
    // Skinning switched off: no palettes, format 1.
    server->SetNoSkinning(true);
    Mesh off;
    BuildQuads(off, {2});
    AddSkinRecords(off, 2);
    ASSERT_TRUE(off.CreateBuffers());
    EXPECT_EQ(off.m_pSkinInfo, nullptr);
    EXPECT_EQ(off.GetGroup(0).buffer->m_iFormatId, 1);
    // No flags are set, which elsewhere means shared storage; a node skinned on the processor gets
    // its own vertices instead.
    EXPECT_EQ(off.m_pSharedVertices, nullptr);
    // Switched back on before the second half, so that the missing palettes there come from the
    // empty skeleton and not from this setting.
    server->SetNoSkinning(false);

    // Palettes that cannot be made (a skeleton without bones): logged, and
    // the node still gets buffers of format 1.
    Mesh failed;
    BuildQuads(failed, {2});
    AddSkinRecords(failed, 3, 0);
    ASSERT_TRUE(failed.CreateBuffers());
    EXPECT_EQ(failed.m_pSkinInfo, nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to create SkinInfo for <quads>"));
    ASSERT_NE(failed.GetGroup(0).buffer, nullptr);
    EXPECT_EQ(failed.GetGroup(0).buffer->m_iFormatId, 1);
}

TEST_F(MeshBufferTest, ShadowVolumeFollowsThePaletteSplit)
{
    Mesh mesh;
    BuildQuads(mesh, {2});
    AddSkinRecords(mesh, 2, 2);
    // Made before CreateBuffers, so that a volume already exists when the palette split rearranges
    // the vertex arrays and has to follow them.
    mesh.CreateShadowVolume();
    ASSERT_NE(mesh.m_pShadowVolume, nullptr);
    ASSERT_TRUE(mesh.CreateBuffers());
    ASSERT_NE(mesh.m_pSkinInfo, nullptr);
    // Built again over the arrays the split left.
    EXPECT_EQ(mesh.m_pShadowVolume->GetPositions(), mesh.m_pPositions.get());
    // Compared with the node's current count and not a fixed 8, because the split may leave a
    // different number of vertices.
    EXPECT_EQ(mesh.m_pShadowVolume->GetVertexCount(), mesh.m_iVertexCount);
}

}  // namespace
