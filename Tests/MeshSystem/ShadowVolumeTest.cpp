// Shadow volumes: silhouettes of a closed cube and an open quad, the fill,
// the stored "SVOL" payload (hand-made bytes, damaged records, the writer),
// the frame pool, skinned instances and instances drawing from pooled
// ranges.
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "ByteFixture.h"
#include "Core/ChunkReader.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/ShadowVolume.h"
#include "RenderSystem/IndexPool.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTestSupport.h"
#include "RenderSystem/VertexPool.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vask;
using VaskTest::Bytes;
using VaskTest::LogCapture;

namespace {

// A mesh of one group over positions and triangles.
void MakeMesh(MeshGeometry& mesh, const std::vector<Vec3>& positions, const std::vector<uint16_t>& faces)
{
    mesh.m_iVertexCount = static_cast<int32_t>(positions.size());
    mesh.m_pPositions = std::make_unique_for_overwrite<Vec3[]>(positions.size());
    std::copy(positions.begin(), positions.end(), mesh.m_pPositions.get());
    mesh.m_iFaceCount = static_cast<int32_t>(faces.size() / 3);
    mesh.m_pFaces = std::make_unique_for_overwrite<uint16_t[]>(faces.size());
    std::copy(faces.begin(), faces.end(), mesh.m_pFaces.get());
    mesh.ResizeGroups(1);
    mesh.m_pGroups[0].vertexCount = mesh.m_iVertexCount;
    mesh.m_pGroups[0].faceCount = mesh.m_iFaceCount;
}

// The cube from -1 to 1, twelve outward triangles.
void MakeCube(MeshGeometry& mesh)
{
    const Tools::ConvexSource box = Tools::MakeBoxSolid(Vec3{-1, -1, -1}, Vec3{1, 1, 1});
    std::vector<uint16_t> faces;
    for (const auto& quad : box.faces)
        for (uint16_t i : {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]})
            faces.push_back(i);
    MakeMesh(mesh, box.vertices, faces);
}

// Two triangles facing +z, four outer edges and a shared diagonal.
void MakeQuad(MeshGeometry& mesh)
{
    MakeMesh(mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
}

struct Silhouette {
    int32_t sideVertices = 0;
    int32_t sideIndices = 0;
    int32_t darkFaces = 0;
};

Silhouette Compute(ShadowVolume& volume, const Vec3& light, float extrusion = 10.0f)
{
    Silhouette s;
    volume.ComputeSilhouette(light, extrusion, &s.sideVertices, &s.sideIndices, &s.darkFaces);
    return s;
}

}  // namespace

TEST(ShadowVolume, CubeSilhouettes)
{
    MeshGeometry mesh;
    MakeCube(mesh);
    ShadowVolume volume;
    ASSERT_TRUE(volume.BuildFromMesh(mesh));
    EXPECT_TRUE(volume.IsClosed());
    EXPECT_EQ(volume.GetEdgeCount(), 18);
    struct Case {
        Vec3 light;
        int32_t edges;
        int32_t dark;
    };
    const Case cases[] = {
        {{5, 0, 0}, 4, 10},   // one side lit
        {{5, 5, 0}, 6, 8},    // two sides
        {{5, 5, 5}, 6, 6},    // three sides
        {{-5, 0.3f, 0.2f}, 4, 10},
    };
    for (const Case& c : cases) {
        const Silhouette s = Compute(volume, c.light);
        EXPECT_EQ(volume.GetSilhouetteCount(), c.edges);
        EXPECT_EQ(s.sideVertices, 4 * c.edges);
        EXPECT_EQ(s.sideIndices, 6 * c.edges);
        EXPECT_EQ(s.darkFaces, c.dark);
        // A silhouette edge lies between a lit and a dark face, so never on
        // a side's diagonal.
        for (int32_t k = 0; k < volume.GetSilhouetteCount(); ++k) {
            const ShadowVolumeEdge& edge = volume.GetEdge(volume.GetEdgeList()[k]);
            EXPECT_NE(volume.IsDark(static_cast<int32_t>(edge.face[0])),
                      volume.IsDark(static_cast<int32_t>(edge.face[1])));
        }
    }

    // Fill: sides then far and near caps; every face once with parts 8.
    Compute(volume, Vec3{5, 0, 0}, 10.0f);
    std::vector<float> vertices(3 * 200);
    std::vector<uint16_t> indices(300);
    EXPECT_EQ(volume.Fill(vertices.data(), indices.data(), SHADOW_SIDES | SHADOW_NEAR_CAP | SHADOW_FAR_CAP),
              16 + 36);
    EXPECT_EQ(volume.Fill(vertices.data(), indices.data(), SHADOW_SIDES | SHADOW_BOTH_CAPS), 16 + 36);
    EXPECT_EQ(volume.Fill(vertices.data(), indices.data(), SHADOW_SIDES), 16);
    // The first quad: n, n+1, n+2, n, n+2, n+3; its extruded corners lie 10
    // from the unextruded ones, away from the light.
    const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(indices[i], quad[i]);
    const Vec3 start{vertices[0], vertices[1], vertices[2]};
    const Vec3 pulled{vertices[9], vertices[10], vertices[11]};
    Vec3 d;
    EXPECT_NEAR(pulled.Subtract(d, start).Length(), 10.0f, 1e-4f);
    Vec3 away;
    start.Subtract(away, Vec3{5, 0, 0});
    EXPECT_GT(d.Dot(away), 0.0f);
}

TEST(ShadowVolume, OpenQuadCountsCrossings)
{
    MeshGeometry mesh;
    MakeQuad(mesh);
    ShadowVolume volume;
    ASSERT_TRUE(volume.BuildFromMesh(mesh));
    EXPECT_FALSE(volume.IsClosed());
    ASSERT_EQ(volume.GetEdgeCount(), 5);
    Silhouette s = Compute(volume, Vec3{0.5f, 0.5f, 5});
    int32_t outer = 0;
    for (int32_t e = 0; e < 5; ++e) {
        const ShadowVolumeEdge& edge = volume.GetEdge(e);
        const bool diagonal = (edge.start == 0 && edge.end == 2) || (edge.start == 2 && edge.end == 0);
        EXPECT_EQ(volume.GetEdgeList()[e], diagonal ? 0 : 1) << e;
        outer += diagonal ? 0 : 1;
    }
    EXPECT_EQ(outer, 4);
    EXPECT_EQ(s.sideVertices, 16);
    std::vector<float> vertices(3 * 64);
    std::vector<uint16_t> indices(96);
    EXPECT_EQ(volume.Fill(vertices.data(), indices.data(), SHADOW_SIDES | SHADOW_BOTH_CAPS), 16 + 6);

    // From behind: both faces dark, no crossing, no sides.
    s = Compute(volume, Vec3{0.5f, 0.5f, -5});
    for (int32_t e = 0; e < 5; ++e)
        EXPECT_EQ(volume.GetEdgeList()[e], 0);
    EXPECT_EQ(s.sideVertices, 0);
    EXPECT_EQ(s.darkFaces, 2);
    // Exactly edge-on: a dot product of 0 faces the light.
    s = Compute(volume, Vec3{3, 0.5f, 0});
    EXPECT_EQ(s.darkFaces, 0);
}

TEST(ShadowVolume, EdgeOfThreeFacesAndVertexAtTheLight)
{
    MeshGeometry fin;
    MakeMesh(fin, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}}, {0, 1, 2, 1, 0, 3, 0, 1, 4});
    ShadowVolume volume;
    ASSERT_TRUE(volume.BuildFromMesh(fin));
    EXPECT_FALSE(volume.IsClosed());

    MeshGeometry quad;
    MakeQuad(quad);
    ShadowVolume flat;
    ASSERT_TRUE(flat.BuildFromMesh(quad));
    Compute(flat, Vec3{1, 1, 0}, 25.0f);
    const Vec3& stays = flat.GetWorkVertices()[2];
    EXPECT_EQ(stays.x, 1.0f);
    EXPECT_EQ(stays.y, 1.0f);
    EXPECT_EQ(stays.z, 0.0f);

    // Group-relative faces of a second group are made absolute.
    MeshGeometry twoGroups;
    MakeMesh(twoGroups, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 2});
    twoGroups.ResizeGroups(2);
    twoGroups.m_pGroups[0] = MeshGroup{0, {}, 0, 3, 0, 1, nullptr};
    twoGroups.m_pGroups[1] = MeshGroup{0, {}, 1, 3, 1, 1, nullptr};
    ShadowVolume rebased;
    ASSERT_TRUE(rebased.BuildFromMesh(twoGroups));
    EXPECT_EQ(rebased.GetFaces()[3], 1);
    EXPECT_EQ(rebased.GetFaces()[5], 3);

    // Empty or oversized meshes give no volume.
    MeshGeometry empty;
    EXPECT_FALSE(ShadowVolume().BuildFromMesh(empty));
}

TEST(ShadowVolume, StoredPayloads)
{
    // Hand-made: the open quad, its edges with 0xFFFF for a missing face,
    // one bone per vertex.
    const Bytes quad = Bytes()
                           .U32(4)
                           .Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})
                           .U32(2)
                           .U16(0).U16(1).U16(2).U16(0).U16(2).U16(3)
                           .U32(5)
                           .U16(0).U16(0xFFFF).U16(0).U16(1)
                           .U16(0).U16(0xFFFF).U16(1).U16(2)
                           .U16(0).U16(1).U16(2).U16(0)
                           .U16(1).U16(0xFFFF).U16(2).U16(3)
                           .U16(1).U16(0xFFFF).U16(3).U16(0)
                           .U32(2)
                           .Floats({0, 0, 1, 0, 0, 1})
                           .U32(1)
                           .U16(0).F32(1).U16(0).F32(1).U16(1).F32(0.5f).U16(0).F32(1);
    auto read = [](ShadowVolume& volume, const Bytes& payload) {
        MemoryChunk chunk;
        chunk.Create(0x4C4F5653, static_cast<int32_t>(payload.Size()), payload.data.data());
        return volume.Read(chunk);
    };
    ShadowVolume volume;
    ASSERT_TRUE(read(volume, quad));
    EXPECT_FALSE(volume.IsClosed());
    EXPECT_EQ(volume.GetEdge(2).face[1], 1u);
    EXPECT_EQ(volume.GetEdge(0).face[1], SHADOW_NO_FACE);
    EXPECT_EQ(volume.GetSkin()[2].bones[0], 1);
    EXPECT_EQ(volume.GetSkin()[2].weights[0], 0.5f);
    EXPECT_EQ(Compute(volume, Vec3{0.5f, 0.5f, 5}).sideVertices, 16);

    struct Case {
        const char* name;
        Bytes payload;
    };
    const Case cases[] = {
        {"no vertices", Bytes().U32(0)},
        {"vertices beyond the payload", Bytes().U32(100).Floats({0, 0, 0})},
        {"cut at the faces", quad.Cut(4 + 48 + 6)},
        {"face index beyond the vertices", Bytes().U32(1).Floats({0, 0, 0}).U32(1).U16(0).U16(0).U16(1)},
        {"edge face beyond the faces",
         Bytes().U32(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U32(1).U16(0).U16(1).U16(2).U32(1).U16(0).U16(4).U16(0).U16(1)},
        {"fewer normals than faces", quad.Cut(quad.Size() - 4 - 24 - 4 - 24).Append(Bytes().U32(1).Floats({0, 0, 1}))},
        {"five bones per vertex", quad.Cut(quad.Size() - 24 - 4).Append(Bytes().U32(5))},
        {"skin cut short", quad.Cut(quad.Size() - 3)},
    };
    for (const Case& c : cases) {
        LogCapture log;
        ShadowVolume damaged;
        EXPECT_FALSE(read(damaged, c.payload)) << c.name;
        EXPECT_TRUE(log.Contains("WARNING: Damaged shadow volume")) << c.name;
        ShadowVolumeInstance instance;
        EXPECT_FALSE(damaged.InitInstance(instance, false, false, false)) << c.name;
    }

    // The writer's record of a cube reads back as the same closed volume.
    MeshGeometry cube;
    MakeCube(cube);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WriteShadowVolumeRecord(cube, bytes, error)) << error;
    Bytes record;
    record.data = bytes;
    ShadowVolume loaded;
    ASSERT_TRUE(read(loaded, record));
    EXPECT_TRUE(loaded.IsClosed());
    EXPECT_EQ(loaded.GetEdgeCount(), 18);
    EXPECT_EQ(Compute(loaded, Vec3{5, 5, 0}).sideVertices, 24);
}

TEST(ShadowVolume, FramePoolGrowsToTheFramesDemand)
{
    AddShadowPoolUser();
    ResetShadowSkinPool();
    // A request above a block gets a block of its own size.
    Vec3* big = TakeShadowPoolEntries(40000);
    ASSERT_NE(big, nullptr);
    EXPECT_GE(GetShadowPoolBlockSize(), 40000);
    big[39999] = Vec3{1, 2, 3};
    Vec3* more = TakeShadowPoolEntries(20000);
    more[19999] = Vec3{4, 5, 6};
    // The next frame needs one block of the total.
    ResetShadowSkinPool();
    const int32_t total = GetShadowPoolBlockSize();
    EXPECT_GE(total, 60000);
    Vec3* a = TakeShadowPoolEntries(40000);
    Vec3* b = TakeShadowPoolEntries(20000);
    EXPECT_EQ(b, a + 40000);
    EXPECT_EQ(GetShadowPoolBlockSize(), total);
    RemoveShadowPoolUser();
    EXPECT_FALSE(HasShadowSkinPool());
}

TEST(ShadowVolume, SkinnedInstanceFollowsItsBones)
{
    MeshGeometry mesh;
    MakeCube(mesh);
    mesh.m_pSkin = std::make_unique<SkinRecord[]>(8);
    mesh.m_NumBonesPerVertex = 1;
    for (int32_t v = 0; v < 8; ++v)
        mesh.m_pSkin[v].weights[0] = 1.0f;
    auto* skeleton = new Skeleton();
    skeleton->AllocateBones(1);
    skeleton->SetBone(0, "root", -1, Vec3{0, 0, 0}, Quaternion{0, 0, 0, 1});
    mesh.m_pSkeleton = SharedRef<Skeleton>::Adopt(skeleton);
    SkeletonContext context;
    context.SetSkeleton(skeleton);
    context.m_pBoneMatrices[0].SetTranslationXYZ(10, 0, 0);

    ShadowVolume volume;
    ASSERT_TRUE(volume.BuildFromMesh(mesh));
    AddShadowPoolUser();
    ShadowVolumeInstance instance;
    ASSERT_TRUE(volume.InitInstance(instance, false, false, false));
    EXPECT_EQ(instance.m_iFlags, 24);
    instance.m_pContext = &context;
    SetShadowFrame(1);
    ResetShadowSkinPool();
    // The cube moved to x = 10: a light at x = 15 sees only its +x side.
    instance.Update(Vec3{15, 0, 0}, 5.0f);
    EXPECT_EQ(instance.m_iSideVertices, 16);
    EXPECT_EQ(instance.m_iDarkFaces, 10);
    ASSERT_NE(instance.m_pSkinnedPositions, nullptr);
    EXPECT_EQ(instance.m_pSkinnedPositions[7].x, 11.0f);
    // Within one frame the skinned data is computed once.
    Vec3* first = instance.m_pSkinnedPositions;
    instance.Update(Vec3{15, 0, 0}, 5.0f);
    EXPECT_EQ(instance.m_pSkinnedPositions, first);

    // With arrays of its own, the same silhouette lands in them.
    ShadowVolumeInstance own;
    ASSERT_TRUE(volume.InitInstance(own, true, true, false));
    own.SetUseOwnData(true);
    EXPECT_EQ(own.m_iFlags, 24 | SHADOW_INSTANCE_OWN_ARRAYS | SHADOW_INSTANCE_USE_OWN);
    own.m_pContext = &context;
    own.Update(Vec3{15, 0, 0}, 5.0f);
    EXPECT_EQ(own.m_iSideVertices, 16);
    // Vertex 7 at (11, 1, 1) pulled 5 away from the light.
    EXPECT_NEAR(own.m_pExtruded[7].x, 11.0f - 5.0f * 4.0f / std::sqrt(18.0f), 1e-5f);
    RemoveShadowPoolUser();
}

class ShadowDrawTest : public RenderTest::FlatDrawingTest {};

TEST_F(ShadowDrawTest, StaticAndPerFrameRanges)
{
    MeshGeometry mesh;
    MakeCube(mesh);
    ShadowVolume volume;
    ASSERT_TRUE(volume.BuildFromMesh(mesh));

    ShadowVolumeInstance fixed;
    ASSERT_TRUE(volume.InitInstance(fixed, false, false, true));
    EXPECT_EQ(fixed.m_iFlags, 25);
    ASSERT_TRUE(fixed.BuildStatic(Vec3{5, 0, 0}, 10.0f));
    int32_t vertices = 0;
    EXPECT_EQ(fixed.GetDrawCounts(&vertices, false, false), 8);
    EXPECT_EQ(vertices, 16);
    EXPECT_EQ(fixed.GetDrawCounts(&vertices, false, true), 8 + 2);
    EXPECT_EQ(fixed.GetDrawCounts(&vertices, true, true), 8 + 12);
    EXPECT_EQ(vertices, 16 + 36);
    // The static ranges hold sides, far cap and near cap: their first index
    // runs the first side quad.
    uint16_t* indices = fixed.m_pStaticIndices->m_pPool->Lock(fixed.m_pStaticIndices);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices[5], 3);
    fixed.m_pStaticIndices->m_pPool->Unlock(fixed.m_pStaticIndices);

    // Per frame: dynamic ranges sized by the fill, shared or own arrays.
    for (bool own : {false, true}) {
        ShadowVolumeInstance instance;
        ASSERT_TRUE(volume.InitInstance(instance, own, false, false));
        instance.SetUseOwnData(own);
        instance.Update(Vec3{5, 5, 0}, 10.0f);
        VertexBuffer* vertexRange = server->AllocVertices(VertexRequest{POOL_DYNAMIC, 12, 64});
        IndexBuffer* indexRange = server->AllocIndices(IndexRequest{POOL_DYNAMIC, 96});
        ASSERT_NE(vertexRange, nullptr);
        ASSERT_NE(indexRange, nullptr);
        int32_t written = 0;
        EXPECT_EQ(instance.Fill(vertexRange, indexRange, &written, true, true, true), 12 + 12) << own;
        EXPECT_EQ(written, 24 + 36) << own;
        EXPECT_EQ(instance.Fill(vertexRange, indexRange, &written, true, false, false), 12) << own;
        vertexRange->Release();
        indexRange->Release();
    }
    // A static range too small for the fill is refused, not overrun.
    ShadowVolumeInstance instance;
    ASSERT_TRUE(volume.InitInstance(instance, false, false, false));
    instance.Update(Vec3{5, 5, 0}, 10.0f);
    VertexBuffer* small = server->AllocVertices(VertexRequest{POOL_STATIC, 12, 8});
    IndexBuffer* smallIndices = server->AllocIndices(IndexRequest{POOL_STATIC, 8});
    int32_t written = 0;
    EXPECT_EQ(instance.Fill(small, smallIndices, &written, true, true, true), 0);
    small->Release();
    smallIndices->Release();
}

TEST(ShadowVolume, FillBeyondSixteenBitIndicesIsRefused)
{
    // A grid of 150 x 150 quads: 45,000 faces, whose caps alone need more
    // vertices than 16-bit indices address.
    const int32_t n = 150;
    std::vector<Vec3> positions;
    std::vector<uint16_t> faces;
    for (int32_t y = 0; y <= n; ++y)
        for (int32_t x = 0; x <= n; ++x)
            positions.push_back(Vec3{static_cast<float>(x), static_cast<float>(y), 0});
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const auto a = static_cast<uint16_t>(y * (n + 1) + x);
            const auto b = static_cast<uint16_t>(a + n + 1);
            for (uint16_t i : {a, uint16_t(a + 1), uint16_t(b + 1), a, uint16_t(b + 1), b})
                faces.push_back(i);
        }
    MeshGeometry mesh;
    MakeMesh(mesh, positions, faces);
    ShadowVolume volume;
    ASSERT_TRUE(volume.BuildFromMesh(mesh));
    Compute(volume, Vec3{75, 75, 50});
    LogCapture log;
    std::vector<float> vertices(3 * 200000);
    std::vector<uint16_t> indices(200000);
    EXPECT_EQ(volume.Fill(vertices.data(), indices.data(), SHADOW_SIDES | SHADOW_BOTH_CAPS), 0);
    EXPECT_TRUE(log.Contains("beyond 16-bit indices"));
    // The sides alone fit.
    EXPECT_EQ(volume.Fill(vertices.data(), indices.data(), SHADOW_SIDES), 4 * 4 * n);
}
