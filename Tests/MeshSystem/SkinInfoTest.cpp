// Bone palettes: the own split at and above the joint limit, shared
// vertices, refusals, the D3DX conversion keeping the skinned shape, and the
// upload of a palette to the vertex shader constants.
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "MeshSystem/SkinInfo.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTestSupport.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

using namespace Vask;
using VaskTest::LogCapture;

namespace {

// A flat skeleton of n bones, bone b at (b, 0, 0).
Skeleton* LineSkeleton(int32_t n)
{
    // Ownership passes to the caller with the raw pointer; BuildMesh adopts it into the mesh's
    // SharedRef straight away. Every bone has parent -1, so no bone's pose depends on another.
    auto* skeleton = new Skeleton();
    skeleton->AllocateBones(n);
    for (int32_t b = 0; b < n; ++b)
        skeleton->SetBone(b, "bone", -1, Vec3{static_cast<float>(b), 0, 0}, Quaternion{0, 0, 0, 1});
    return skeleton;
}

// A mesh of one group: faces given as corner lists, each corner a vertex
// with up to two (bone, weight) influences.
struct Corner {
    Vec3 position;
    // Both entries reach the skin record even when the second weight is 0, so an unused influence
    // still needs a bone number that exists in the skeleton.
    uint16_t bones[2];
    float weights[2];
};

// Face indices count from the group's first vertex. With the single group made here they are the
// same as mesh-wide indices, which is why the callers can pass plain vertex numbers.
void BuildMesh(MeshGeometry& mesh, const std::vector<Corner>& vertices, const std::vector<uint16_t>& faces,
               int32_t boneCount, int32_t bonesPerVertex)
{
    const int32_t V = static_cast<int32_t>(vertices.size());
    mesh.m_Name = "test mesh";
    mesh.m_pSkeleton = SharedRef<Skeleton>::Adopt(LineSkeleton(boneCount));
    mesh.m_iVertexCount = V;
    // The for_overwrite arrays start uninitialised, so the loop below has to write every element.
    // The skin records are value-initialised instead, because the loop fills two influences and
    // leaves the palette word to the builders.
    mesh.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(V);
    mesh.m_pNormals = std::make_unique_for_overwrite<Vec3[]>(V);
    mesh.m_apChannels[0] = std::make_unique_for_overwrite<float[]>(2 * V);
    mesh.m_iChannelCount = 1;
    mesh.m_pSkin = std::make_unique<SkinRecord[]>(V);
    mesh.m_NumBonesPerVertex = bonesPerVertex;
    for (int32_t v = 0; v < V; ++v) {
        mesh.m_pPositions[v] = vertices[v].position;
        mesh.m_pNormals[v] = Vec3{0, 0, 1};
        mesh.m_apChannels[0][2 * v] = vertices[v].position.x;
        mesh.m_apChannels[0][2 * v + 1] = vertices[v].position.y;
        for (int32_t j = 0; j < 2; ++j) {
            mesh.m_pSkin[v].bones[j] = vertices[v].bones[j];
            mesh.m_pSkin[v].weights[j] = vertices[v].weights[j];
        }
    }
    // Three indices make a face; a list whose length is not a multiple of 3 would lose its last
    // corners in the count.
    mesh.m_iFaceCount = static_cast<int32_t>(faces.size() / 3);
    mesh.m_pFaces = std::make_unique_for_overwrite<uint16_t[]>(faces.size());
    std::copy(faces.begin(), faces.end(), mesh.m_pFaces.get());
    mesh.ResizeGroups(1);
    // Material 3 and centre 7 are markers: a split has to copy them to each new group, and the
    // tests look for them there.
    mesh.m_pGroups[0].material = 3;
    mesh.m_pGroups[0].centre[1] = 7.0f;
    mesh.m_pGroups[0].vertexCount = V;
    mesh.m_pGroups[0].faceCount = mesh.m_iFaceCount;
}

// n separate triangles, triangle j skinned wholly to bone j.
void TriangleFan(MeshGeometry& mesh, int32_t n)
{
    std::vector<Corner> vertices;
    std::vector<uint16_t> faces;
    for (int32_t j = 0; j < n; ++j) {
        // Triangle j brings one new bone, so a palette of k joints takes exactly k triangles. The
        // tests choose their group counts by this: 10 triangles at 4 joints give 4, 4 and 2.
        const uint16_t b = static_cast<uint16_t>(j);
        const float x = static_cast<float>(j);
        vertices.push_back({{x, 0, 0}, {b, 0}, {1, 0}});
        vertices.push_back({{x, 1, 0}, {b, 0}, {1, 0}});
        vertices.push_back({{x + 0.5f, 0, 1}, {b, 0}, {1, 0}});
        for (int32_t c = 0; c < 3; ++c)
            faces.push_back(static_cast<uint16_t>(3 * j + c));
    }
    // One bone per vertex, so the second influence of the corners above (bone 0, weight 0) does
    // not count. The skeleton gets n bones, which keeps every index j valid.
    BuildMesh(mesh, vertices, faces, n, 1);
}

// The palette positions in a packed word.
std::array<uint32_t, 4> Unpack(uint32_t word)
{
    // Influences 0, 1 and 2 sit in the third, second and lowest byte and influence 3 in the top
    // byte, the order in which a D3DCOLOR reaches a shader as x, y, z, w. For example 0x04010203
    // unpacks to {1, 2, 3, 4}.
    return {(word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF, (word >> 24) & 0xFF};
}

// Every face of the mesh as its three skinned corners, sorted: the shape
// the split must keep.
std::vector<std::array<float, 9>> SkinnedFaces(const MeshGeometry& mesh)
{
    SkeletonContext context;
    context.SetSkeleton(mesh.m_pSkeleton.Get());
    context.m_pMesh = &mesh;
    // Each bone gets a pose of its own, a turn of 0.1 * b radians and a shift of b along x. A
    // vertex tied to the wrong bone after a split therefore lands somewhere else and the
    // comparison fails.
    for (int32_t b = 0; b < mesh.m_pSkeleton->GetBoneCount(); ++b) {
        context.m_pBoneMatrices[b].SetRotationZ(0.1f * b);
        context.m_pBoneMatrices[b].m[12] = static_cast<float>(b);
    }
    std::vector<Vec3> positions(static_cast<size_t>(mesh.m_iVertexCount));
    context.SkinPositions(positions.data());
    std::vector<std::array<float, 9>> faces;
    for (int32_t g = 0; g < mesh.m_iGroupCount; ++g) {
        const MeshGroup& group = mesh.m_pGroups[g];
        // Corners are looked up through the group's first vertex, so the result holds positions
        // and no vertex numbers. Copying or reordering vertices leaves it unchanged.
        for (int32_t f = group.firstFace; f < group.firstFace + group.faceCount; ++f) {
            std::array<Vec3, 3> corners;
            for (int32_t c = 0; c < 3; ++c)
                corners[c] = positions[group.firstVertex + mesh.m_pFaces[3 * f + c]];
            // Rotate the corners so the smallest comes first (winding kept).
            int32_t first = 0;
            // Corners are compared by x, then y, then z. With x values 3, 1, 2 the smallest is
            // corner 1, and reading on from there modulo 3 gives 1, 2, 3: the same cycle, hence
            // the same winding.
            for (int32_t c = 1; c < 3; ++c)
                if (std::tie(corners[c].x, corners[c].y, corners[c].z) <
                    std::tie(corners[first].x, corners[first].y, corners[first].z))
                    first = c;
            std::array<float, 9> face;
            for (int32_t c = 0; c < 3; ++c) {
                const Vec3& p = corners[(first + c) % 3];
                face[3 * c] = p.x;
                face[3 * c + 1] = p.y;
                face[3 * c + 2] = p.z;
            }
            faces.push_back(face);
        }
    }
    // A split may also change the order of the faces; sorting both lists lets ExpectSameFaces pair
    // them by index.
    std::sort(faces.begin(), faces.end());
    return faces;
}

// Both lists must come from SkinnedFaces, because entry i is compared with entry i. A failed size
// check leaves this helper but not the calling test.
void ExpectSameFaces(const std::vector<std::array<float, 9>>& a, const std::vector<std::array<float, 9>>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        for (int32_t k = 0; k < 9; ++k)
            EXPECT_NEAR(a[i][k], b[i][k], 1e-4f) << "face " << i;
}

// Every skinned vertex's packed palette positions name its skeleton bones in
// its group's palette.
void ExpectPalettesMatchSkin(const MeshGeometry& mesh, const SkinInfo& skin)
{
    // The skin records keep skeleton bone numbers after a build, and the packed word beside them
    // holds positions in the group's palette. Looking a position up in the palette has to lead
    // back to the bone number.
    ASSERT_EQ(skin.GetPaletteCount(), mesh.m_iGroupCount);
    for (int32_t g = 0; g < mesh.m_iGroupCount; ++g) {
        const MeshGroup& group = mesh.m_pGroups[g];
        const SkinInfo::Palette& palette = skin.GetPalette(g);
        EXPECT_LE(palette.boneCount, skin.GetMaxJoints());
        for (int32_t v = group.firstVertex; v < group.firstVertex + group.vertexCount; ++v) {
            const auto slots = Unpack(mesh.m_pSkin[v].palette);
            for (int32_t j = 0; j < mesh.m_NumBonesPerVertex; ++j) {
                // An influence without weight does not move the vertex, so its palette position is
                // not checked.
                if (mesh.m_pSkin[v].weights[j] <= 0.0f)
                    continue;
                // The range is asserted before the position is used as an index, so that a bad
                // word ends the check instead of reading past the palette.
                ASSERT_LT(slots[j], static_cast<uint32_t>(palette.boneCount)) << "vertex " << v;
                EXPECT_EQ(palette.bones[slots[j]], mesh.m_pSkin[v].bones[j]) << "vertex " << v;
            }
        }
    }
}

// The render server's vertex format table, without a device.
class SkinInfoTest : public ::testing::Test {
protected:
    void SetUp() override { server.CreateVertexFormats(); }
    RenderServer server;
};


TEST_F(SkinInfoTest, OwnSplitAtAndAboveTheJointLimit)
{
    struct Case {
        int32_t triangles;
        int32_t maxJoints;
        std::vector<int32_t> faceCounts;
    };
    const Case cases[] = {
        {69, 69, {69}},      // exactly full: one palette, nothing changes
        {70, 69, {69, 1}},   // one bone more: the overflowing face starts a second group
        {10, 4, {4, 4, 2}},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, or the split message of an earlier case would still be
        // found in a later one.
        LogCapture log;
        MeshGeometry mesh;
        TriangleFan(mesh, c.triangles);
        // Taken before the build, because BuildPalettes rewrites the vertices, faces and groups of
        // the mesh in place.
        const auto before = SkinnedFaces(mesh);
        SkinInfo skin;
        ASSERT_TRUE(skin.BuildPalettes(&mesh, c.maxJoints));
        ASSERT_EQ(mesh.m_iGroupCount, static_cast<int32_t>(c.faceCounts.size())) << c.triangles;
        // The running sum proves that the groups follow one another without gaps: for 69 and 1
        // faces the second group must start at face 69.
        int32_t faces = 0;
        for (int32_t g = 0; g < mesh.m_iGroupCount; ++g) {
            EXPECT_EQ(mesh.m_pGroups[g].faceCount, c.faceCounts[g]);
            EXPECT_EQ(mesh.m_pGroups[g].firstFace, faces);
            EXPECT_EQ(mesh.m_pGroups[g].material, 3);
            EXPECT_EQ(mesh.m_pGroups[g].centre[1], 7.0f);
            faces += mesh.m_pGroups[g].faceCount;
        }
        EXPECT_EQ(mesh.m_iVertexCount, 3 * c.triangles);  // no vertex is shared
        EXPECT_EQ(log.Contains("splited"), c.faceCounts.size() > 1);
        ExpectPalettesMatchSkin(mesh, skin);
        ExpectSameFaces(before, SkinnedFaces(mesh));
    }
}

TEST_F(SkinInfoTest, VertexSharedBySubGroupsIsCopied)
{
    // Two faces sharing vertex 2 (bone 1); at two joints per palette they
    // need two palettes, and bone 1 sits at a different position in each.
    // The second influence of every vertex has weight 0 and still takes a
    // palette position.
    MeshGeometry mesh;
    // Face 0 uses bones 0 and 1, face 1 uses bones 1 and 2. Together that is three bones against a
    // limit of two, so each face gets a group. Vertex 2 is needed in both, which turns 5 vertices
    // into 6.
    BuildMesh(mesh,
              {{{0, 0, 0}, {0, 0}, {1, 0}},
               {{1, 0, 0}, {1, 1}, {1, 0}},
               {{2, 0, 0}, {1, 1}, {1, 0}},
               {{3, 0, 0}, {2, 2}, {1, 0}},
               {{4, 0, 0}, {2, 2}, {1, 0}}},
              {0, 1, 2, 2, 3, 4}, 3, 2);
    SkinInfo skin;
    ASSERT_TRUE(skin.BuildPalettes(&mesh, 2));
    ASSERT_EQ(mesh.m_iGroupCount, 2);
    EXPECT_EQ(mesh.m_iVertexCount, 6);
    // The two copies are found by position, as x = 2 belongs to vertex 2 alone. Their palette
    // words must differ because each counts within its own group's palette.
    std::vector<uint32_t> words;
    for (int32_t v = 0; v < mesh.m_iVertexCount; ++v)
        if (mesh.m_pPositions[v].x == 2.0f)
            words.push_back(mesh.m_pSkin[v].palette);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_NE(words[0], words[1]);
    ExpectPalettesMatchSkin(mesh, skin);
    EXPECT_EQ(skin.GetPalette(0).boneCount, 2);
}

TEST_F(SkinInfoTest, RefusedMeshes)
{
    struct Case {
        const char* name;
        int32_t maxJoints;
        void (*damage)(MeshGeometry&);
        const char* message;
    };
    // The mesh has 33 triangles, so 99 vertices and bones 0 to 32. Case 1 gives the corners of
    // face 0 the bones 0, 1 and 2 for a palette of two. Bone 60 and face index 200 lie past those
    // ranges. At one joint per palette the 33 bones would need 33 palettes. The last case fails on
    // the limit itself, with an undamaged mesh.
    const Case cases[] = {
        {"a face needing more bones than a palette", 2,
         [](MeshGeometry& m) {
             m.m_pSkin[1].bones[0] = 1;
             m.m_pSkin[2].bones[0] = 2;
         },
         "needs 3 bones, a palette holds 2"},
        {"a skin index beyond the skeleton", 8, [](MeshGeometry& m) { m.m_pSkin[4].bones[0] = 60; },
         "uses bone 60"},
        {"a face index beyond its group", 8, [](MeshGeometry& m) { m.m_pFaces[5] = 200; },
         "does not fit its vertices and faces"},
        {"more palettes than a skin holds", 1, [](MeshGeometry&) {}, "needs 33 palettes"},
        {"a palette above 256 joints", 257, [](MeshGeometry&) {}, "outside 1 to 256"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // Each case damages a new mesh, so that one defect at a time reaches the build.
        MeshGeometry mesh;
        TriangleFan(mesh, 33);
        c.damage(mesh);
        SkinInfo skin;
        EXPECT_FALSE(skin.BuildPalettes(&mesh, c.maxJoints)) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name;
    }
    // No bones or no groups: refused without a word.
    MeshGeometry empty;
    TriangleFan(empty, 2);
    // Vertices, faces and skeleton stay; removing the groups is enough for both builders to
    // refuse.
    empty.ResizeGroups(0);
    SkinInfo skin;
    EXPECT_FALSE(skin.BuildPalettes(&empty, 8));
    EXPECT_FALSE(skin.BuildWithD3DX(&empty, 8));
}

TEST_F(SkinInfoTest, D3DXConversionKeepsTheSkinnedShape)
{
    // A strip of quads, each column of vertices between two bones.
    std::vector<Corner> vertices;
    std::vector<uint16_t> faces;
    // The strip has 13 columns of two vertices. Column c uses bones c and c + 1, so the last one
    // uses 12 and 13 and the skeleton needs columns + 2 = 14 bones.
    const int32_t columns = 12;
    for (int32_t c = 0; c <= columns; ++c) {
        const uint16_t b0 = static_cast<uint16_t>(c);
        const uint16_t b1 = static_cast<uint16_t>(c + 1);
        for (int32_t r = 0; r < 2; ++r)
            vertices.push_back({{static_cast<float>(c), static_cast<float>(r), 0}, {b0, b1}, {0.7f, 0.3f}});
    }
    for (int32_t c = 0; c < columns; ++c) {
        // Column c starts at vertex 2c. For c = 0 the quad becomes the triangles 0, 1, 2 and 1, 3,
        // 2. Its two columns use bones 0, 1 and 2, so a quad fits into the smaller limit of 4.
        const uint16_t a = static_cast<uint16_t>(2 * c);
        for (uint16_t i : {a, uint16_t(a + 1), uint16_t(a + 2), uint16_t(a + 1), uint16_t(a + 3), uint16_t(a + 2)})
            faces.push_back(i);
    }
    // 64 joints hold all 14 bones and the mesh keeps its single group. Four joints force a split,
    // and since neighbouring quads share a column, the vertices along a seam have to be copied.
    for (int32_t maxJoints : {64, 4}) {
        LogCapture log;
        MeshGeometry mesh;
        BuildMesh(mesh, vertices, faces, columns + 2, 2);
        const auto before = SkinnedFaces(mesh);
        SkinInfo skin;
        ASSERT_TRUE(skin.BuildWithD3DX(&mesh, maxJoints)) << maxJoints;
        ExpectPalettesMatchSkin(mesh, skin);
        ExpectSameFaces(before, SkinnedFaces(mesh));
        EXPECT_EQ(mesh.m_pGroups[0].centre[1], 7.0f);
        EXPECT_EQ(log.Contains("splited"), maxJoints == 4);
        if (maxJoints == 4) {
            EXPECT_GT(mesh.m_iGroupCount, 1);
            EXPECT_GT(mesh.m_iVertexCount, static_cast<int32_t>(vertices.size()));
        } else {
            EXPECT_EQ(mesh.m_iGroupCount, 1);
            EXPECT_EQ(mesh.m_iVertexCount, static_cast<int32_t>(vertices.size()));
        }
    }
}

// Each bone takes three registers. 24 bones use 72 of 96 and 77 use 231 of 255, leaving 24 both
// times. At 256 the answer is 69 bones, or 207 registers, so a larger constant count does not
// always mean a larger palette.
TEST(SkinInfoJoints, PaletteSizeFromTheDeviceConstants)
{
    EXPECT_EQ(MaxJointsForConstants(256), 69);
    EXPECT_EQ(MaxJointsForConstants(255), 77);
    EXPECT_EQ(MaxJointsForConstants(96), 24);
}

class SkinUploadTest : public RenderTest::FlatDrawingTest {};

TEST_F(SkinUploadTest, PaletteBonesGoToThreeRegistersEach)
{
    MeshGeometry mesh;
    TriangleFan(mesh, 3);
    SkinInfo skin;
    // Two joints per palette split the three bones into {0, 1} and {2}, so palette 1 starts with a
    // bone whose number is not its position.
    ASSERT_TRUE(skin.BuildPalettes(&mesh, 2));
    ASSERT_EQ(skin.GetPaletteCount(), 2);
    SkeletonContext context;
    context.SetSkeleton(mesh.m_pSkeleton.Get());
    // Each element names its origin: 204 is element 4 of bone 2. A wrong bone or a missing
    // transpose shows directly in the registers.
    for (int32_t b = 0; b < 3; ++b)
        for (int32_t i = 0; i < 16; ++i)
            context.m_pBoneMatrices[b].m[i] = 100.0f * b + i;
    skin.SetBoneConstants(10, 1, dev, &context);
    // Palette 1 holds bone 2: columns of its matrix as rows from c10.
    float registers[12] = {};
    ASSERT_EQ(dev->GetVertexShaderConstantF(10, registers, 3), D3D_OK);
    // Elements 3, 7, 11 and 15, the fourth column, are not uploaded; three registers of four
    // floats hold the rest.
    const float expected[12] = {200, 204, 208, 212, 201, 205, 209, 213, 202, 206, 210, 214};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(registers[i], expected[i]) << i;
}

// A skinned node the instance keeps no pose for is drawn in its bind pose:
// identity bones replace what the previous item left in the registers.
TEST_F(SkinUploadTest, WithoutAPoseTheBonesAreIdentity)
{
    MeshGeometry mesh;
    TriangleFan(mesh, 3);
    SkinInfo skin;
    ASSERT_TRUE(skin.BuildPalettes(&mesh, 2));
    // The registers are filled with 9 first, so that the identity read back can only come from the
    // call under test.
    const float stale[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(dev->SetVertexShaderConstantF(10, stale, 3), D3D_OK);
    skin.SetBoneConstants(10, 1, dev, nullptr);
    float registers[12] = {};
    ASSERT_EQ(dev->GetVertexShaderConstantF(10, registers, 3), D3D_OK);
    // Three rows of a 3x4 identity: the ones stand in floats 0, 5 and 10, and the translation in
    // floats 3, 7 and 11 is zero.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(registers[i], identity[i]) << i;
}

}  // namespace
