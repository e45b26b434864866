// The collision mesh: builds, the stored record (hand-made fixtures and the
// writer's round trip), damaged records, per-triangle data.

#include "Collision/BoxTree.h"
#include "Collision/Collider.h"
#include "Collision/CollisionMesh.h"
#include "CollisionMeshWriter.h"
#include "CollisionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace Vask {
namespace {

using CollisionMeshTest::BuildMesh;
using CollisionMeshTest::LogCapture;
using CollisionMeshTest::MESH_KINDS;
using TestMeshes::TriangleSoup;
using TestMeshes::TwoTriangles;
using TestMeshes::UnitTriangles;
using Tools::CollisionMeshRecordOptions;

// ---------------------------------------------------------------------------
// Hand-made records

// Two triangles with their vertices and indices, a tree with leaf nodes, and
// one material id for the whole mesh.
const uint8_t RECORD_TREE[] = {
    0x60, 0x00, 0x00, 0x00,  // flags: owns indices and vertices
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x06, 0x00, 0x00, 0x00,  // 6 vertices
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0 0 0
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 1 0 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // 0 0 1
    0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 5 0 0
    0x00, 0x00, 0xC0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 6 0 0
    0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // 5 0 1
    0x02, 0x00, 0x00, 0x00,  // 2 triangles
    0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00,
    'C', 'T', 'R', 'E', 0x5B, 0x00, 0x00, 0x00,  // tree chunk of 91 bytes
    0x03, 0x00, 0x00, 0x00,                      // 3 nodes
    // root: centre (3, 0, 0.5), extents (3, 0, 0.5), inner, positive child 1
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x01, 0x00, 0x00, 0x00,
    // leaf of triangle 1: centre (5.5, 0, 0.5), extents (0.5, 0, 0.5)
    0x00, 0x00, 0xB0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x01, 0x00, 0x00, 0x00,
    // leaf of triangle 0: centre (0.5, 0, 0.5), extents (0.5, 0, 0.5)
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00,
    'C', 'M', 'I', 'D', 0x06, 0x00, 0x00, 0x00,  // materials, 6 bytes
    0x00, 0x00, 0x00, 0x00, 0x01, 0x07,          // mode 1: id 7 for all
};

// The same two triangles without vertices, a no-leaf tree and one material
// id per triangle.
const uint8_t RECORD_NO_LEAF[] = {
    0x28, 0x00, 0x00, 0x00,  // flags: no-leaf tree, owns indices
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00,
    'C', 'T', 'R', 'E', 0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // both leaves: triangles 1 and 0
    'C', 'M', 'I', 'D', 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x09,
};

// Three triangles in two lists (list 0: triangle 2; list 1: triangles 0, 1);
// the geometry comes from the owner.
const uint8_t RECORD_LISTS[] = {
    0x04, 0x00, 0x00, 0x00,  // flags: leaf lists
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    'C', 'T', 'R', 'E', 0x5B, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0xB0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,  // 2 lists, 3 ids
    0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00,  // descriptors: (0, 1), (1, 2)
    0x02, 0x00, 0x00, 0x00, 0x01, 0x00,              // ids 2, 0, 1
};

TEST(CollisionMeshRecord, HandMadeRecordsLoad)
{
    CollisionMesh tree;
    ASSERT_TRUE(tree.Load(RECORD_TREE, sizeof(RECORD_TREE)));
    // The loaded flags are compared whole, so a bit that the record does not call for would fail
    // here as well.
    EXPECT_EQ(tree.m_Flags, MESH_OWNS_INDICES | MESH_OWNS_VERTICES);
    EXPECT_EQ(tree.m_NbVerts, 6);
    EXPECT_EQ(tree.m_NbTris, 2);
    // Vertices are stored as three floats each, so entry 12 is the x of vertex 4, which is 6 in
    // the record.
    EXPECT_EQ(tree.m_Verts[12], 6.0f);
    EXPECT_EQ(tree.m_Indices[5], 5);
    // A single id for the whole mesh goes into m_Material and no array is made, so the flag for
    // owned materials stays clear.
    EXPECT_EQ(tree.m_Material, 7);
    EXPECT_EQ(tree.m_Materials, nullptr);
    const CollisionTreeNode* nodes = tree.GetTreeNodes();
    ASSERT_EQ(tree.m_Tree->m_NbNodes, 3);
    // The record stores the root's child as the number 1, and after loading GetPos gives the
    // address of node 1. The other child is the node right after it, here node 2 with triangle 0.
    EXPECT_EQ(nodes[0].GetPos(), &nodes[1]);
    EXPECT_EQ(nodes[1].GetPrimitive(), 1u);
    EXPECT_EQ(nodes[2].m_Center.x, 0.5f);

    CollisionMesh noLeaf;
    ASSERT_TRUE(noLeaf.Load(RECORD_NO_LEAF, sizeof(RECORD_NO_LEAF)));
    // The stored flags don't mention materials. Loading adds the ownership bit itself when the
    // materials chunk brings one id per triangle, because the mesh then has an array to free.
    EXPECT_EQ(noLeaf.m_Flags, MESH_NO_LEAF_TREE | MESH_OWNS_INDICES | MESH_OWNS_MATERIALS);
    EXPECT_EQ(noLeaf.m_Verts, nullptr);
    ASSERT_NE(noLeaf.m_Materials, nullptr);
    EXPECT_EQ(noLeaf.m_Materials[0], 4);
    EXPECT_EQ(noLeaf.m_Materials[1], 9);
    // A leaf is packed with its triangle number above the lowest bit: the stored 3 is triangle 1
    // with the leaf bit set, and the stored 1 is triangle 0.
    EXPECT_EQ(noLeaf.GetNoLeafNodes()[0].GetPosPrimitive(), 1u);

    CollisionMesh lists;
    ASSERT_TRUE(lists.Load(RECORD_LISTS, sizeof(RECORD_LISTS)));
    EXPECT_EQ(lists.m_Flags, MESH_LEAF_LISTS);
    ASSERT_EQ(lists.m_NbLeaves, 2);
    ASSERT_EQ(lists.m_NbLeafIds, 3);
    // A descriptor keeps the offset above its low four bits and the length less one in them. So
    // 0x11 means offset 1 and length 2, and a list can hold 16 ids at most.
    EXPECT_EQ(lists.GetListOffset(1), 1u);
    EXPECT_EQ(lists.GetListLength(1), 2u);
    EXPECT_EQ(lists.m_LeafIds[0], 2);
}

TEST(CollisionMeshRecord, WriterReproducesTheHandMadeRecords)
{
    // This compares the writer with bytes made by hand, which a round trip can't do: a mistake
    // shared by writer and loader would cancel out there. The builder must also split the
    // triangles as the fixture does, with triangle 1 on the root's positive side.
    const TriangleSoup m = TwoTriangles();
    std::string error;

    CollisionMeshRecordOptions single;
    single.materials = CollisionMeshRecordOptions::Materials::Single;
    single.material = 7;
    std::vector<uint8_t> out;
    ASSERT_TRUE(Tools::BuildCollisionMeshRecord(m.verts, m.indices, false, false, 0, single, out, error)) << error;
    EXPECT_EQ(out, std::vector<uint8_t>(RECORD_TREE, RECORD_TREE + sizeof(RECORD_TREE)));

    CollisionMeshRecordOptions perTriangle;
    // Leaving out the vertices drops both the vertex block and its ownership flag, so the loaded
    // mesh has to get its vertices from its owner.
    perTriangle.writeVertices = false;
    perTriangle.materials = CollisionMeshRecordOptions::Materials::PerTriangle;
    perTriangle.triangleMaterials = {4, 9};
    out.clear();
    ASSERT_TRUE(Tools::BuildCollisionMeshRecord(m.verts, m.indices, false, true, 0, perTriangle, out, error))
        << error;
    EXPECT_EQ(out, std::vector<uint8_t>(RECORD_NO_LEAF, RECORD_NO_LEAF + sizeof(RECORD_NO_LEAF)));
}

// Writes the mesh, loads the bytes, writes the loaded mesh again.
void RoundTrip(const CollisionMesh& built, const CollisionMeshRecordOptions& options)
{
    // The options must write vertices and indices, as the arrays of the loaded mesh are compared
    // directly with those of the built one.
    std::string error;
    std::vector<uint8_t> first;
    ASSERT_TRUE(Tools::WriteCollisionMeshRecord(built, options, first, error)) << error;
    CollisionMesh loaded;
    ASSERT_TRUE(loaded.Load(first.data(), static_cast<uint32_t>(first.size())));
    EXPECT_EQ(loaded.m_NbTris, built.m_NbTris);
    EXPECT_EQ(loaded.m_NbVerts, built.m_NbVerts);
    // A vertex takes 12 bytes as three floats and a triangle 6 bytes as three 16-bit indices.
    EXPECT_EQ(0, std::memcmp(loaded.m_Verts, built.m_Verts, 12u * built.m_NbVerts));
    EXPECT_EQ(0, std::memcmp(loaded.m_Indices, built.m_Indices, 6u * built.m_NbTris));
    // The built mesh borrows the soup's arrays, while the loaded one owns what it read. The
    // ownership bits are therefore masked out, and all other flags must match.
    EXPECT_EQ(loaded.m_Flags & ~(MESH_OWNS_INDICES | MESH_OWNS_VERTICES | MESH_OWNS_MATERIALS), built.m_Flags);
    // A mesh without an id array has nothing to store, so its loaded copy must have a count of 0,
    // whatever the built mesh says.
    EXPECT_EQ(loaded.m_NbLeafIds, built.m_LeafIds ? built.m_NbLeafIds : 0);
    if (built.m_Tree) {
        ASSERT_NE(loaded.m_Tree, nullptr);
        EXPECT_EQ(loaded.m_Tree->m_NbNodes, built.m_Tree->m_NbNodes);
    }
    // Writing the loaded mesh again shows what the field checks above leave out: a node, list or
    // material that changed on loading would give different bytes.
    std::vector<uint8_t> second;
    ASSERT_TRUE(Tools::WriteCollisionMeshRecord(loaded, options, second, error)) << error;
    EXPECT_EQ(first, second);
}

TEST(CollisionMeshRecord, RoundTripIsByteExactForEveryKind)
{
    const TriangleSoup grid = TestMeshes::NoisyGrid(24, 20, 1.0f, 0.4f, 31);
    const TriangleSoup soup = TestMeshes::Soup(300, 20.0f, 1.5f, 32);
    // Ten triangles are too few for a tree when built into lists, and a single triangle gets none
    // at all, so these two soups cover records without a tree.
    const TriangleSoup tiny = TestMeshes::Soup(10, 5.0f, 1.0f, 33);
    const TriangleSoup one = UnitTriangles(1);
    CollisionMeshRecordOptions perTriangle;
    perTriangle.materials = CollisionMeshRecordOptions::Materials::PerTriangle;
    for (const TriangleSoup* m : std::initializer_list<const TriangleSoup*>{&grid, &soup, &tiny, &one}) {
        perTriangle.triangleMaterials.assign(m->NbTris(), 0);
        for (int i = 0; i < m->NbTris(); ++i) {
            // The ids wrap at 256, so triangle 37 gets 259 - 256 = 3. The ids thus run over the
            // whole range of a byte on the larger meshes.
            perTriangle.triangleMaterials[i] = static_cast<uint8_t>(i * 7);
        }
        for (const auto& kind : MESH_KINDS) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(m->NbTris()) + " triangles");
            CollisionMesh built;
            ASSERT_TRUE(BuildMesh(built, *m, kind));
            RoundTrip(built, CollisionMeshRecordOptions{});
            RoundTrip(built, perTriangle);
        }
    }
}

TEST(CollisionMeshRecord, TheToolWritesARecordFromText)
{
    std::vector<float> verts;
    std::vector<uint16_t> indices;
    std::vector<uint8_t> materials;
    std::string error;
    // The fourth number on an f line is the triangle's material, and the text numbers vertices
    // from 0. A line starting with # is passed over.
    ASSERT_TRUE(Tools::ParseCollisionMeshText("# two triangles\nv 0 0 0\nv 1 0 0\nv 0 0 1\n"
                                              "v 5 0 0\nv 6 0 0\nv 5 0 1\nf 0 1 2 4\nf 3 4 5 9\n",
                                              verts, indices, materials, error))
        << error;
    EXPECT_EQ(verts, TwoTriangles().verts);
    EXPECT_EQ(indices, TwoTriangles().indices);
    EXPECT_EQ(materials, (std::vector<uint8_t>{4, 9}));
    // A vertex with two coordinates and a negative index are both refused while parsing.
    EXPECT_FALSE(Tools::ParseCollisionMeshText("v 0 0\n", verts, indices, materials, error));
    EXPECT_FALSE(Tools::ParseCollisionMeshText("f 0 1 -2\n", verts, indices, materials, error));

    // A triangle naming a missing vertex is refused before building.
    std::vector<uint8_t> out;
    // Two vertices are given but the triangle names index 2, the third. Building would read past
    // the end of the vertex array, so the check has to come first.
    EXPECT_FALSE(Tools::BuildCollisionMeshRecord({0, 0, 0, 1, 0, 0}, {0, 1, 2}, false, true, 0,
                                                 CollisionMeshRecordOptions{}, out, error));
}

// ---------------------------------------------------------------------------
// Loading: stored values and damaged records

TEST(CollisionMeshRecord, BadTreeTagIsReportedInHex)
{
    std::vector<uint8_t> record(RECORD_TREE, RECORD_TREE + sizeof(RECORD_TREE));
    // The offset adds up the parts before the tree chunk: 32 bytes of flags and header, the vertex
    // count, 6 vertices of 12 bytes, the triangle count and 6 indices of 2 bytes, 124 in all. The
    // assertion after it catches a fixture whose layout has changed.
    const size_t tag = 32 + 4 + 72 + 4 + 12;
    ASSERT_EQ(record[tag], 'C');
    record[tag] = 'X';
    LogCapture log;
    CollisionMesh mesh;
    EXPECT_FALSE(mesh.Load(record.data(), static_cast<uint32_t>(record.size())));
    // The tag is read as a little-endian number, so the bytes X, T, R, E (58, 54, 52, 45 in hex)
    // are printed in reverse as 0x45525458.
    EXPECT_TRUE(log.Contains("WARNING: Failed to load collision mesh. Invalid chunkID(0x45525458)"));
    // A wrong tag leaves a tree object with no nodes, unlike a damaged value, after which m_Tree
    // is null. Code that looks at a mesh after a failed load has to cope with both.
    ASSERT_NE(mesh.m_Tree, nullptr);
    EXPECT_EQ(mesh.m_Tree->m_NbNodes, 0);
}

TEST(CollisionMeshRecord, MaterialsChunkVariants)
{
    // A chunk that runs past the record is ignored.
    CollisionMesh mesh;
    // The chunk announces 6 bytes but only 5 are left. The record still loads, with material 0 as
    // if the chunk were not there.
    EXPECT_TRUE(mesh.Load(RECORD_TREE, sizeof(RECORD_TREE) - 1));
    EXPECT_EQ(mesh.m_Material, 0);
    EXPECT_EQ(mesh.m_Flags & MESH_OWNS_MATERIALS, 0u);

    // A missing chunk is no error either.
    EXPECT_TRUE(mesh.Load(RECORD_TREE, sizeof(RECORD_TREE) - 14));

    // Per-triangle ids: exactly m_NbTris bytes.
    EXPECT_TRUE(mesh.Load(RECORD_NO_LEAF, sizeof(RECORD_NO_LEAF)));
    // What the mesh owns is counted: the object, one tree node, six indices of 2 bytes and two
    // material ids. The record has no vertices, so they add nothing.
    EXPECT_EQ(mesh.GetUsedBytes(),
              static_cast<int32_t>(sizeof(CollisionMesh) + sizeof(CollisionTreeNoLeafNode) + 6 * 2 + 2));

    // Per-triangle ids fewer than the triangles: a damaged record.
    std::vector<uint8_t> shortIds(RECORD_NO_LEAF, RECORD_NO_LEAF + sizeof(RECORD_NO_LEAF) - 1);
    // With its last byte gone the record ends in 14 bytes of materials chunk, and the tenth from
    // the end is the low byte of the chunk size. A size of 6 holds four bytes, the mode and one
    // id. The chunk now fits the record but not the two triangles, so it is refused instead of
    // ignored.
    shortIds[shortIds.size() - 10] = 6;  // chunk size 6: room for one id only
    LogCapture log;
    EXPECT_FALSE(mesh.Load(shortIds.data(), static_cast<uint32_t>(shortIds.size())));
    EXPECT_TRUE(log.Contains("Damaged record"));
    EXPECT_EQ(mesh.m_Tree, nullptr);
}

TEST(CollisionMeshRecord, EveryTruncationIsRefusedOrHarmless)
{
    // A record cut anywhere before its materials chunk is refused; a record
    // cut inside the materials chunk loads without materials.
    const size_t materials = sizeof(RECORD_TREE) - 14;
    LogCapture log;
    for (size_t size = 1; size < sizeof(RECORD_TREE); ++size) {
        CollisionMesh mesh;
        const bool loaded = mesh.Load(RECORD_TREE, static_cast<uint32_t>(size));
        // The tree chunk ends 14 bytes before the end of the record, so with sizeof(RECORD_TREE) =
        // 237 the lengths 1 to 222 must fail and 223 to 236 must load.
        EXPECT_EQ(loaded, size >= materials) << size;
        if (!loaded) {
            // After a refusal there must be no nodes left to walk, whichever of the two forms the
            // failed load leaves behind.
            EXPECT_TRUE(mesh.m_Tree == nullptr || mesh.m_Tree->m_NbNodes == 0) << size;
        }
    }
}

TEST(CollisionMeshRecord, DamagedValuesAreRefusedWithAWarning)
{
    const size_t vertexCount = 32;
    const size_t indices = 32 + 4 + 72 + 4;
    // The steps run past the 12 index bytes, the chunk header, the node count, the root's centre
    // and extents and its leaf byte, to the number it stores. A node takes 29 bytes, so the same
    // number in node 1 lies 29 further on.
    const size_t node0Value = indices + 12 + 8 + 4 + 24 + 1;
    const size_t node1Value = node0Value + 29;
    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
        size_t bytes;  // how many bytes from offset take the value
    } cases[] = {
        {"vertex count larger than the record", vertexCount, 0x60, 1},
        {"vertex count overflowing", vertexCount + 3, 0xF0, 1},
        {"vertex index past the vertices", indices + 4, 6, 1},
        {"tree child past the nodes", node0Value, 2, 1},
        {"triangle id past the triangles", node1Value, 2, 1},
        {"triangle id 0xFFFFFFFF (one past it wraps to 0)", node1Value, 0xFF, 4},
        {"tree size larger than the record", indices + 12 + 4, 0xFF, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record(RECORD_TREE, RECORD_TREE + sizeof(RECORD_TREE));
        std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(c.offset), c.bytes, c.value);
        LogCapture log;
        CollisionMesh mesh;
        EXPECT_FALSE(mesh.Load(record.data(), static_cast<uint32_t>(record.size())));
        EXPECT_TRUE(log.Contains("WARNING: Failed to load collision mesh. Damaged record")) << log.lines.size();
        // A damaged record leaves the mesh with no tree and no flags, so nothing read before the
        // bad value stays in use or counts as owned.
        EXPECT_EQ(mesh.m_Tree, nullptr);
        EXPECT_EQ(mesh.m_Flags, 0u);
    }

    // The last 22 bytes are the two counts, two descriptors of 4 bytes and three ids of 2 bytes.
    // The offset is that of the list count, and lists + 8 + 4 is the second descriptor.
    const size_t lists = sizeof(RECORD_LISTS) - 22;
    const size_t listNumber = 32 + 8 + 4 + 29 + 24 + 1;
    const struct {
        const char* name;
        size_t offset;
        uint8_t value;
        size_t bytes;
    } listCases[] = {
        {"list number past the lists", listNumber, 2, 1},
        {"list number 0xFFFFFFFF", listNumber, 0xFF, 4},
        {"list past the ids", lists + 8 + 4, 0x21, 1},
        {"list count larger than the record", lists, 9, 1},
    };
    for (const auto& c : listCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> record(RECORD_LISTS, RECORD_LISTS + sizeof(RECORD_LISTS));
        std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(c.offset), c.bytes, c.value);
        LogCapture log;
        CollisionMesh mesh;
        EXPECT_FALSE(mesh.Load(record.data(), static_cast<uint32_t>(record.size())));
        EXPECT_TRUE(log.Contains("Damaged record"));
    }
}

TEST(CollisionMeshRecord, OwnerArraysAreCheckedAgainstTheRecord)
{
    // The list record refers to triangles 0..2 of the owner's arrays.
    const TriangleSoup soup = TestMeshes::Soup(3, 5.0f, 1.0f, 40);
    {
        CollisionMesh mesh;
        // The record loads without any geometry, since the largest triangle number it uses can
        // only be compared with the owner's count once the arrays are set.
        ASSERT_TRUE(mesh.Load(RECORD_LISTS, sizeof(RECORD_LISTS)));
        mesh.SetVertices(soup.verts.data(), soup.NbVerts());
        mesh.SetIndices(soup.indices.data(), soup.NbTris());
        EXPECT_NE(mesh.m_Tree, nullptr);
        EXPECT_EQ(mesh.m_NbTris, 3);
    }
    {
        LogCapture log;
        CollisionMesh mesh;
        ASSERT_TRUE(mesh.Load(RECORD_LISTS, sizeof(RECORD_LISTS)));
        mesh.SetVertices(soup.verts.data(), soup.NbVerts());
        // The lists name triangle 2, so three triangles are needed. Given two, the mesh drops its
        // tree, because walking it would read indices past the end of the owner's array.
        mesh.SetIndices(soup.indices.data(), 2);
        EXPECT_TRUE(log.Contains("WARNING: Collision mesh needs 3 triangles, only 2 given"));
        EXPECT_EQ(mesh.m_Tree, nullptr);
        // Such a mesh touches nothing.
        int32_t ids[8];
        const BoundingBox everything{{-100, -100, -100}, {100, 100, 100}};
        EXPECT_EQ(CollideAABBMesh(everything, &mesh, ids, 8), 0);
    }
    {
        // Indices carried, vertices from the owner: 6 vertices needed.
        LogCapture log;
        CollisionMesh mesh;
        ASSERT_TRUE(mesh.Load(RECORD_NO_LEAF, sizeof(RECORD_NO_LEAF)));
        // The highest index in the record is 5, so six vertices are needed, and five are refused
        // in the same way.
        mesh.SetVertices(soup.verts.data(), 5);
        EXPECT_TRUE(log.Contains("needs 6 vertices, only 5 given"));
        EXPECT_EQ(mesh.m_Tree, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Building

// Every triangle of a list mesh sits in exactly one list, inside its box.
void CheckLists(const CollisionMesh& mesh, const TriangleSoup& m)
{
    // Counts how often each triangle is listed. Comparing with all ones finds a lost triangle (0)
    // and a doubled one (2) in the same step.
    std::vector<int> seen(m.NbTris(), 0);
    for (int32_t list = 0; list < mesh.m_NbLeaves; ++list) {
        const uint32_t offset = mesh.GetListOffset(list);
        const uint32_t length = mesh.GetListLength(list);
        // This has to be an assertion: the loop below reads m_LeafIds up to offset + length.
        ASSERT_LE(offset + length, static_cast<uint32_t>(mesh.m_NbLeafIds));
        for (uint32_t k = 0; k < length; ++k) {
            ++seen[mesh.m_LeafIds[offset + k]];
        }
    }
    EXPECT_EQ(seen, std::vector<int>(m.NbTris(), 1));
}

TEST(CollisionMeshBuild, FlagsAndTreesByKind)
{
    const TriangleSoup soup = TestMeshes::Soup(400, 30.0f, 1.0f, 44);
    for (const auto& kind : MESH_KINDS) {
        SCOPED_TRACE(kind.name);
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, soup, kind));
        EXPECT_EQ((mesh.m_Flags & MESH_LEAF_LISTS) != 0, kind.leafLists);
        EXPECT_EQ((mesh.m_Flags & MESH_NO_LEAF_TREE) != 0, kind.noLeafTree);
        // Build borrows the caller's arrays, so no ownership bit may be set, and 400 triangles are
        // enough for a tree of every kind.
        EXPECT_EQ(mesh.m_Flags & (MESH_NO_TREE | MESH_OWNS_INDICES | MESH_OWNS_VERTICES), 0u);
        ASSERT_NE(mesh.m_Tree, nullptr);
        if (kind.leafLists) {
            CheckLists(mesh, soup);
            // A binary tree with n leaves has n - 1 inner nodes and 2n - 1 nodes in all, and a
            // no-leaf tree stores the inner ones only. With lists the leaves are the lists;
            // without them they are the 400 triangles, which gives 399 or 799.
            EXPECT_EQ(mesh.m_Tree->m_NbNodes, kind.noLeafTree ? mesh.m_NbLeaves - 1 : 2 * mesh.m_NbLeaves - 1);
        } else {
            EXPECT_EQ(mesh.m_Tree->m_NbNodes, kind.noLeafTree ? 399 : 799);
        }
    }
}

TEST(CollisionMeshBuild, SmallAndDegenerateBuilds)
{
    const TriangleSoup one = UnitTriangles(1);
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, one, MESH_KINDS[1]));
    // With a single triangle there is nothing to split, so even the plain build returns true
    // without a tree and marks the mesh with MESH_NO_TREE.
    EXPECT_EQ(mesh.m_Flags, MESH_NO_TREE);
    EXPECT_EQ(mesh.m_Tree, nullptr);

    // Sixteen triangles or fewer make one list and no tree.
    const TriangleSoup sixteen = TestMeshes::Soup(16, 20.0f, 1.0f, 45);
    ASSERT_TRUE(BuildMesh(mesh, sixteen, MESH_KINDS[3]));
    EXPECT_EQ(mesh.m_Flags, MESH_NO_TREE | MESH_LEAF_LISTS);
    EXPECT_EQ(mesh.m_Tree, nullptr);

    // Rules without a method: the plain build fails, the list build is one list.
    const TriangleSoup soup = TestMeshes::Soup(40, 20.0f, 1.0f, 46);
    // The two kinds differ here because a list mesh can do without a tree, while a plain one with
    // 40 triangles needs it.
    EXPECT_FALSE(BuildMesh(mesh, soup, MESH_KINDS[1], TREE_SPLIT_AT_MEAN));
    ASSERT_TRUE(BuildMesh(mesh, soup, MESH_KINDS[2], TREE_SPLIT_AT_MEAN));
    EXPECT_EQ(mesh.m_Flags, MESH_NO_TREE | MESH_LEAF_LISTS);

    // Rules 0 are the default 34.
    CollisionMesh byDefault;
    CollisionMesh explicitRules;
    ASSERT_TRUE(BuildMesh(byDefault, soup, MESH_KINDS[1], 0));
    ASSERT_TRUE(BuildMesh(explicitRules, soup, MESH_KINDS[1], 34));
    const auto* a = byDefault.GetNoLeafNodes();
    const auto* b = explicitRules.GetNoLeafNodes();
    // Forty triangles give 39 inner nodes. Only the low bit of m_PosData, the leaf mark, is
    // compared here, not the rest of the value.
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(a[i].m_Center.x, b[i].m_Center.x);
        EXPECT_EQ(a[i].m_PosData & 1, b[i].m_PosData & 1);
    }

    // No triangles or no vertices: false and nothing changes.
    EXPECT_FALSE(mesh.Build(0, soup.indices.data(), soup.NbVerts(), soup.verts.data(), false, true, 0));
    EXPECT_FALSE(mesh.Build(soup.NbTris(), soup.indices.data(), 0, soup.verts.data(), false, true, 0));
    // The flags are still those of the list build above, so a refused build has not released the
    // mesh it was called on.
    EXPECT_EQ(mesh.m_Flags, MESH_NO_TREE | MESH_LEAF_LISTS);
}

TEST(CollisionMeshBuild, OversizedLeavesAreCutIntoLists)
{
    // Twenty copies of one triangle cannot be split: the leaf holding them is
    // cut into lists of 16 and 4 so that no copy is lost.
    TriangleSoup m = TestMeshes::Soup(30, 20.0f, 1.0f, 47);
    // The copies repeat the indices and add no vertices, so their boxes are identical and no plane
    // can part them.
    for (int i = 0; i < 20; ++i) {
        m.indices.insert(m.indices.end(), {0, 1, 2});
    }
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, m, MESH_KINDS[3]));
    // The two checks differ: this one shows that each copy is in a list, the query below that each
    // list can be reached through the tree. The buffer of 64 has room for all 50 triangles.
    CheckLists(mesh, m);
    int32_t ids[64];
    const BoundingBox everything{{-100, -100, -100}, {100, 100, 100}};
    EXPECT_EQ(CollideAABBMesh(everything, &mesh, ids, 64), m.NbTris());
}

TEST(CollisionMeshBuild, ReleaseAndUsedBytes)
{
    CollisionMesh mesh;
    EXPECT_EQ(mesh.GetUsedBytes(), static_cast<int32_t>(sizeof(CollisionMesh)));
    const TriangleSoup soup = TestMeshes::Soup(50, 20.0f, 1.0f, 48);
    ASSERT_TRUE(BuildMesh(mesh, soup, MESH_KINDS[1]));
    mesh.BuildFaceNormals();
    // Fifty triangles give 49 no-leaf nodes and fifty normals of 12 bytes. The soup's vertices and
    // indices are borrowed and not counted.
    EXPECT_EQ(mesh.GetUsedBytes(),
              static_cast<int32_t>(sizeof(CollisionMesh) + 49 * sizeof(CollisionTreeNoLeafNode) + 12 * 50));
    mesh.Release();
    // A second release must do no harm, so the first has to clear the pointers it frees.
    mesh.Release();
    EXPECT_EQ(mesh.m_Flags, 0u);
    EXPECT_EQ(mesh.m_Tree, nullptr);
    EXPECT_EQ(mesh.m_FaceNormals, nullptr);
    EXPECT_EQ(mesh.m_NbTris, 50);  // counts stay
}

TEST(CollisionMeshBuild, FaceNormalsAndMaterials)
{
    TriangleSoup m;
    m.verts = {0, 0, 0, 2, 0, 0, 0, 0, 2, 1, 1, 1};
    m.indices = {0, 2, 1, 0, 0, 3};  // the second is degenerate
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, m, MESH_KINDS[1]));
    mesh.BuildFaceNormals();
    ASSERT_NE(mesh.m_FaceNormals, nullptr);
    // The edges from corner 0 are (0, 0, 2) and (2, 0, 0), and their cross product (0, 4, 0)
    // scales to (0, 1, 0). The order 0, 1, 2 would point the normal down.
    EXPECT_EQ(mesh.m_FaceNormals[0].y, 1.0f);
    // The repeated corner gives a cross product of zero. The normal must then stay zero, as
    // dividing by its length would store NaN.
    EXPECT_EQ(mesh.m_FaceNormals[1].LengthSquared(), 0.0f);

    mesh.AllocMaterials();
    ASSERT_NE(mesh.m_Materials, nullptr);
    EXPECT_TRUE(mesh.m_Flags & MESH_OWNS_MATERIALS);
    mesh.FreeMaterials();
    EXPECT_EQ(mesh.m_Materials, nullptr);
    EXPECT_FALSE(mesh.m_Flags & MESH_OWNS_MATERIALS);

    CollisionMesh empty;
    // A mesh without triangles has no ids to hold, so no array is made.
    empty.AllocMaterials();
    EXPECT_EQ(empty.m_Materials, nullptr);
}

TEST(CollisionMeshBuild, RefitFollowsMovedVertices)
{
    TriangleSoup soup = TestMeshes::Soup(200, 20.0f, 1.0f, 49);
    for (bool lists : {false, true}) {
        SCOPED_TRACE(lists ? "lists" : "plain");
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, soup, lists ? MESH_KINDS[3] : MESH_KINDS[1]));
        TriangleSoup moved = soup;
        for (size_t i = 0; i < moved.verts.size(); i += 3) {
            moved.verts[i] += 50.0f;
        }
        // Swapping the vertices leaves the tree's boxes where they were, and queries would look in
        // the old place until Refit works the boxes out again. The triangles and their order in
        // the tree stay the same.
        mesh.SetVertices(moved.verts.data(), moved.NbVerts());
        ASSERT_TRUE(mesh.Refit());
        // Every triangle is found again by a box around its new place.
        int32_t ids[256];
        // The vertices moved by 50 along x only, so the box reaches from 45 to 75 there and from
        // -5 to 25 on the other two axes. All 200 triangles must be found, which boxes left at the
        // old place would prevent.
        const BoundingBox movedBox{{45, -5, -5}, {75, 25, 25}};
        EXPECT_EQ(CollideAABBMesh(movedBox, &mesh, ids, 256), 200);
    }
    CollisionMesh leafTree;
    ASSERT_TRUE(BuildMesh(leafTree, soup, MESH_KINDS[0]));
    // Refit works for the kinds 1 and 3 used above. For kind 0, whose tree has leaf nodes, it
    // returns false, so a caller has to check the result and build such a mesh anew.
    EXPECT_FALSE(leafTree.Refit());
}

}  // namespace
}  // namespace Vask
