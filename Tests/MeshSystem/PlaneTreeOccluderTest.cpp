// Plane trees and occluders: hand-made "BSPT" and "OCLR" bytes, point
// queries, damaged records (a child pointing back up the tree among them),
// the writers, and the level-file reader on a stream.
#include "ByteFixture.h"
#include "Core/DataTestSupport.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/Occluder.h"
#include "MeshSystem/PlaneTree.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderTestSupport.h"

#include <gtest/gtest.h>

using namespace Vask;
using VaskTest::Bytes;
using VaskTest::LogCapture;

namespace {

// One node: the plane x = 0 with normal +x, box from -1 to 1; in front an
// outside cell, behind solid space; one square polygon.
Bytes HalfSpaceTree(uint16_t back = 0xFFFF, uint16_t front = 0, uint8_t frontIsLeaf = 1, int32_t nodes = 1)
{
    Bytes b;
    b.I32(1).I32(nodes).I32(1).I32(1).I32(4);
    b.Floats({1, 0, 0, 0, 5, 5});  // normal, a point on the plane
    for (int32_t i = 0; i < nodes; ++i)
        b.U16(front).U16(back).U16(0).U8(frontIsLeaf).U8(0).Floats({-1, -1, -1, 1, 1, 1});
    b.U16(0).U16(1).Floats({-1, -1, -1, 1, 1, 1});
    b.Floats({0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1});
    b.U16(0).U16(4).Floats({1, 0, 0});
    return b;
}

bool ReadTree(PlaneTree& tree, const Bytes& bytes)
{
    return tree.Read(bytes.data.data(), bytes.Size());
}

}  // namespace

TEST(PlaneTree, HandMadeTreeAnswersPointQueries)
{
    PlaneTree tree;
    ASSERT_TRUE(ReadTree(tree, HalfSpaceTree()));
    EXPECT_FLOAT_EQ(tree.m_pPlanes[0].d, 0.0f);
    struct Case {
        Vec3 point;
        bool inside;
    };
    const Case cases[] = {
        {{-0.5f, 0, 0}, true},    // behind the root plane, in its box: solid
        {{0.5f, 0, 0}, false},    // in front: the outside cell
        {{0, 0.3f, 0}, false},    // on the plane: the front side
        {{-0.5f, 3, 0}, false},   // outside the box
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree.IsPointInside(c.point), c.inside) << c.point.x << " " << c.point.y;
    EXPECT_FALSE(PlaneTree().IsPointInside(Vec3{0, 0, 0}));

    // The writer's tree of a box answers like the box.
    const Tools::ConvexSource box = Tools::MakeBoxSolid(Vec3{0, 0, 0}, Vec3{2, 1, 1});
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WritePlaneTreeRecord(Tools::MakeConvexPlaneTree(box), bytes, error)) << error;
    PlaneTree boxTree;
    ASSERT_TRUE(boxTree.Read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(boxTree.m_iNodeCount, 6);
    EXPECT_TRUE(boxTree.IsPointInside(Vec3{1.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(boxTree.IsPointInside(Vec3{2.5f, 0.5f, 0.5f}));
    EXPECT_FALSE(boxTree.IsPointInside(Vec3{1.0f, -0.1f, 0.5f}));
}

TEST(PlaneTree, DamagedRecordsAreRefused)
{
    const Bytes good = HalfSpaceTree();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a count of 0", Bytes().I32(1).I32(0).I32(1).I32(1).I32(1)},
        {"header cut", good.Cut(12)},
        {"records cut", good.Cut(good.Size() - 1)},
        {"a child pointing back at its node", HalfSpaceTree(0, 0, 1, 1)},
        {"a child pointing up the tree", HalfSpaceTree(0xFFFF, 0, 0, 2)},
        {"a back child beyond the nodes", HalfSpaceTree(5)},
        {"a front cell beyond the cells", HalfSpaceTree(0xFFFF, 3)},
    };
    for (const Case& c : cases) {
        LogCapture log;
        PlaneTree tree;
        EXPECT_FALSE(ReadTree(tree, c.bytes)) << c.name;
        EXPECT_TRUE(log.Contains("WARNING: Damaged plane tree")) << c.name;
        EXPECT_EQ(tree.m_iNodeCount, 0) << c.name;
        EXPECT_FALSE(tree.IsPointInside(Vec3{-0.5f, 0, 0})) << c.name;
    }
    // The writer refuses the same.
    Tools::PlaneTreeSource loop = Tools::MakeConvexPlaneTree(Tools::MakeBoxSolid(Vec3{0, 0, 0}, Vec3{1, 1, 1}));
    loop.nodes[3].back = 1;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(Tools::WritePlaneTreeRecord(loop, bytes, error));
}

TEST(Occluder, HandMadeRecordAndBox)
{
    // A triangle: three vertices, one face of three corners, three edges.
    const Bytes triangle = Bytes()
                               .I32(3)
                               .I32(1)
                               .I32(3)
                               .I32(3)
                               .Floats({1, 2, 3, 4, 2, 3, 1, 5, 3})
                               .U16(0).U16(1).U16(7).U16(8)
                               .U16(1).U16(2).U16(0).U16(0)
                               .U16(2).U16(0).U16(0).U16(0)
                               .U16(0).U16(1).U16(2)
                               .U16(0).U16(1).U16(2)
                               .U16(3).I32(0).Floats({0, 0, 1});
    Occluder occluder;
    ASSERT_TRUE(occluder.ReadMemory(triangle.data.data(), triangle.Size()));
    EXPECT_EQ(occluder.m_iFaceCount, 1);
    EXPECT_EQ(occluder.m_pEdges[0].extra[1], 8);
    EXPECT_EQ(occluder.m_pFaces[0].corners[2].vertex, 2);
    EXPECT_EQ(occluder.m_pFaces[0].d, -3.0f);
    EXPECT_FLOAT_EQ(occluder.m_Centre.x, 2.0f);
    EXPECT_EQ(occluder.m_Min.y, 2.0f);
    EXPECT_EQ(occluder.m_Max.y, 5.0f);

    // One vertex: its box is the point.
    Occluder point;
    point.m_iVertexCount = 1;
    point.m_pVertices.reset(new Vec3[1]{{1, 2, 3}});
    point.ComputeBox();
    EXPECT_EQ(point.m_Min.x, 1.0f);
    EXPECT_EQ(point.m_Max.z, 3.0f);

    // Zero faces: empty, loaded, no centre or box.
    const Bytes none = Bytes().I32(3).I32(0).I32(3).I32(3);
    Occluder empty;
    EXPECT_TRUE(empty.ReadMemory(none.data.data(), none.Size()));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.m_Max.x, 0.0f);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"cut", triangle.Cut(triangle.Size() - 1)},
        {"header cut", triangle.Cut(6)},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Occluder damaged;
        EXPECT_FALSE(damaged.ReadMemory(c.bytes.data.data(), c.bytes.Size())) << c.name;
        EXPECT_TRUE(damaged.IsEmpty()) << c.name;
        EXPECT_TRUE(log.Contains("WARNING: Damaged occluder")) << c.name;
    }
    // Edge, corner and face references beyond their arrays.
    Bytes badEdge = triangle;
    badEdge.data[16 + 36] = 9;  // first edge's first vertex
    Bytes badCorner = triangle;
    badCorner.data[16 + 36 + 24 + 2] = 9;  // second corner's vertex
    Bytes badFace = triangle;
    badFace.data[badFace.Size() - 16] = 2;  // first corner 2 of 3 corners, 3 of them
    for (const Bytes* bytes : {&badEdge, &badCorner, &badFace}) {
        LogCapture log;
        Occluder damaged;
        EXPECT_FALSE(damaged.ReadMemory(bytes->data.data(), bytes->Size()));
        EXPECT_TRUE(log.Contains("WARNING: Damaged occluder"));
    }
}

TEST(Occluder, WriterAndLevelStream)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WriteOccluderRecord(Tools::MakeBoxSolid(Vec3{-1, 0, -2}, Vec3{1, 3, 2}), bytes, error)) << error;
    // Two records back to back in a level file: the stream moves past each.
    VaskTest::VfsFolder folder;
    ASSERT_TRUE(folder.IsReady());
    std::string file(bytes.begin(), bytes.end());
    VaskTest::WriteBytes(folder.Path("level.bin"), file + file);
    IFileStream* stream = VFS_OpenFile(folder.Path("level.bin").c_str(), VFS_MODE_READ);
    ASSERT_NE(stream, nullptr);
    for (int32_t record = 0; record < 2; ++record) {
        Occluder box;
        ASSERT_TRUE(box.Read(stream, true, record == 0));
        EXPECT_EQ(box.m_iVertexCount, 8);
        EXPECT_EQ(box.m_iEdgeCount, 12);
        EXPECT_EQ(box.m_iCornerCount, 24);
        EXPECT_EQ(box.m_iFaceCount, 6);
        EXPECT_EQ(box.m_Max.y, 3.0f);
        EXPECT_EQ(box.m_Centre.y, record == 0 ? 1.5f : 0.0f);
        // Every face's plane has the box on its inner side.
        for (int32_t f = 0; f < box.m_iFaceCount; ++f) {
            const OccluderFace& face = box.m_pFaces[f];
            EXPECT_LT(face.normal.Dot(Vec3{0, 1.5f, 0}) + face.d, 0.0f);
        }
    }
    EXPECT_EQ(stream->Tell(), stream->Size());
    VFS_CloseFile(stream);
}

class PlaneTreeDrawTest : public RenderTest::FlatDrawingTest {};

TEST_F(PlaneTreeDrawTest, PolygonsAndTheCellAtAPoint)
{
    const Tools::ConvexSource box = Tools::MakeBoxSolid(Vec3{-0.5f, -0.5f, 0.2f}, Vec3{0.5f, 0.5f, 0.8f});
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(Tools::WritePlaneTreeRecord(Tools::MakeConvexPlaneTree(box), bytes, error)) << error;
    PlaneTree tree;
    ASSERT_TRUE(tree.Read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    struct Case {
        const char* name;
        bool drawsAll;
        Vec3 point;
        bool lit;
    };
    const Case cases[] = {
        {"every polygon", true, {0, 0, 0}, true},
        {"the cell in front of a plane", false, {-0.9f, 0, 0.5f}, true},
        {"a point in solid space", false, {0, 0, 0.5f}, false},
    };
    for (const Case& c : cases) {
        server->BeginScene();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        if (c.drawsAll)
            tree.DrawPolygons(0xFF00FF00u);
        else
            tree.DrawCellAtPoint(0xFF00FF00u, c.point);
        server->EndScene();
        const std::vector<uint32_t> pixels = ReadBackBuffer();
        ASSERT_FALSE(pixels.empty());
        EXPECT_EQ(Pixel(pixels, 32, 32), c.lit ? 0xFF00FF00u : 0xFF000000u) << c.name;
        EXPECT_EQ(Pixel(pixels, 4, 4), 0xFF000000u) << c.name;
    }
}
