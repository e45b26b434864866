// Reading the terrain mesh from hand-made "SLND" records: the tree, the
// level records (triangles reversed), textures and materials, the versions
// and the level limit, and damaged records refused.
#include "LandscapeFixtures.h"
#include "MeshSystem/MeshTestSupport.h"
#include "TestLogCapture.h"

#include "Collision/CollisionMesh.h"
#include "Landscape/QuadTreeMesh.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace Vask;
using namespace LandscapeTest;

// Turns a MeshShape into record bytes with MeshPayload, loads them into a QuadTreeMesh and checks
// the outcome through the mesh's getters. A test changes the shape or the bytes before the load,
// so the return value and the logged message can be traced to that one change. Surfaces have to be
// registered before the load, which looks them up by name: grass is registered and dirt is not, so
// one mesh shows both outcomes. Collision comes last, as it is built from loaded leaves.
class TerrainMeshLoad : public ::testing::Test {
protected:
    // Members are constructed in this order: the capture stands before the others and outlives
    // them, and surfaces must exist before grassSurface is initialised from it.
    VaskTest::LogCapture log;
    MeshTest::TestSurfaces surfaces;
    SurfaceMaterial* grassSurface = surfaces.Add("grass");
    QuadTreeMesh mesh;
};

TEST_F(TerrainMeshLoad, ReadsTheTreeItsLevelsAndItsMaterials)
{
    ASSERT_TRUE(LoadMesh(mesh, MeshPayload(MeshShape())));
    // One root and its four leaf children make 5; the nodes used equal the node count when the
    // record declares just what its tree needs.
    EXPECT_EQ(mesh.GetNodeCount(), 5);
    EXPECT_EQ(mesh.GetNodesUsed(), 5);
    EXPECT_EQ(mesh.GetLeafCount(), 4);
    EXPECT_EQ(mesh.GetLevelCount(), 2);
    EXPECT_EQ(mesh.GetVertexFormat(), 7);
    EXPECT_EQ(mesh.GetVertexStride(), 36);

    QuadTreeMeshNode* root = mesh.GetRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->IsLeaf());
    EXPECT_EQ(root->box.max.x, 2.0f);
    for (int32_t i = 0; i < 4; ++i) {
        QuadTreeMeshNode* leaf = root->children[i];
        ASSERT_NE(leaf, nullptr);
        EXPECT_TRUE(leaf->IsLeaf());
        EXPECT_EQ(leaf->parent, root);
        ASSERT_NE(leaf->levels[0], nullptr);
        ASSERT_NE(leaf->levels[1], nullptr);
        // The levels in their order: the test's level k stands at y = k.
        EXPECT_EQ(leaf->levels[1]->positions[0].y, 1.0f);
        // -1 is the idle value of a node that no walk is passing through.
        EXPECT_EQ(leaf->iterator, -1);
    }

    // The file's triangles (2, 1, 0) and (3, 1, 2), kept reversed.
    const QuadTreeLeafMesh* record = root->children[0]->levels[0];
    // Two triangles of three indices. Reversing (2, 1, 0) gives 0, 1, 2 and (3, 1, 2) gives 2, 1,
    // 3: the winding flips, but the triangles keep their order, which the groups' first-triangle
    // numbers rely on.
    const std::vector<uint16_t> indices(record->indices, record->indices + 6);
    EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(record->vertexCount, 4);
    EXPECT_FLOAT_EQ(record->texCoords[0][2], -2.0f);
    EXPECT_FLOAT_EQ(record->texCoords[0][3], 0.0f);
    // Totals over the four leaves: 4 x 2 triangles, and 4 x 4 vertices.
    EXPECT_EQ(mesh.GetLevelTriangles(0), 8);
    EXPECT_EQ(mesh.GetLevelVertices(1), 16);

    // Material 0 has a detail value: flag bit 1, and the records that use it
    // are marked; material 1 keeps its flags and has no surface.
    const TerrainMaterial* grass = mesh.GetMaterial(0);
    const TerrainMaterial* dirt = mesh.GetMaterial(1);
    EXPECT_EQ(grass->flags, TERRAIN_MATERIAL_DETAIL);
    EXPECT_FLOAT_EQ(grass->detail, 0.5f);
    EXPECT_EQ(grass->surface, grassSurface);
    EXPECT_EQ(dirt->flags, TERRAIN_MATERIAL_NO_PROJECTION);
    EXPECT_EQ(dirt->surface, nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Surface material <dirt> for terrain not found."));
    // One group with a detailed material is enough for the mark: leaf 1 mixes grass and dirt and
    // has it, leaf 2 uses no grass and does not.
    EXPECT_EQ(root->children[0]->levels[0]->special, 1);
    EXPECT_EQ(root->children[1]->levels[0]->special, 1);
    EXPECT_EQ(root->children[2]->levels[0]->special, 0);
    const QuadTreeLeafMesh* mixed = root->children[1]->levels[0];
    // Must hold before groups[1] is read. The leaf's triangle 0 is grass, so the dirt group starts
    // at triangle 1.
    ASSERT_EQ(mixed->groupCount, 2);
    EXPECT_EQ(mixed->groups[1].firstTriangle, 1);
    EXPECT_EQ(mixed->groups[1].material, dirt);
}

TEST_F(TerrainMeshLoad, AnOlderVersionHasNoDetailValuesAndALimitReadsTheFinestLevelsOnly)
{
    MeshShape old;
    // Without a stored detail value grass stays at 0, and the rest follows from that: no detail
    // flag on the material, hence no mark on the leaf that uses it.
    old.version = 0x205;
    ASSERT_TRUE(LoadMesh(mesh, MeshPayload(old)));
    EXPECT_EQ(mesh.GetMaterial(0)->detail, 0.0f);
    EXPECT_EQ(mesh.GetMaterial(0)->flags, 0);
    EXPECT_EQ(mesh.GetRoot()->children[0]->levels[0]->special, 0);

    QuadTreeMesh finest;
    // The last argument limits the levels: with 1 of 2 asked for, level 0 is read and the slot of
    // level 1 stays null. A limit of 0 is refused.
    ASSERT_TRUE(LoadMesh(finest, MeshPayload(MeshShape()), 1));
    EXPECT_EQ(finest.GetLevelCount(), 1);
    EXPECT_NE(finest.GetRoot()->children[3]->levels[0], nullptr);
    EXPECT_EQ(finest.GetRoot()->children[3]->levels[1], nullptr);

    EXPECT_FALSE(LoadMesh(finest, MeshPayload(MeshShape()), 0));
}

TEST_F(TerrainMeshLoad, RefusesDamagedRecords)
{
    struct Case {
        const char* what;
        std::function<void(MeshShape&)> damage;
        const char* message;
    };
    // Several values lie just past their limit, where an off-by-one check would let them through:
    // 3 leaves declared for a tree of 4, material 2 where 0 and 1 exist, vertex 4 in a leaf with
    // vertices 0 to 3.
    const Case cases[] = {
        {"an unknown version", [](MeshShape& s) { s.version = 0x207; }, "WARNING: Unknown QuadTreeMesh file version: 0x207"},
        {"more nodes than the file holds", [](MeshShape& s) { s.nodes = 100000; }, "more nodes than the file holds"},
        {"more leaves than nodes", [](MeshShape& s) { s.leaves = 6; }, "more leaves than the file holds"},
        {"fewer nodes than the tree", [](MeshShape& s) { s.nodes = 4; }, "more nodes than declared"},
        {"fewer leaves than the tree", [](MeshShape& s) { s.leaves = 3; }, "more leaves than declared"},
        {"no levels", [](MeshShape& s) { s.levels = 0; }, "no levels of detail"},
        {"a vertex type without a format", [](MeshShape& s) { s.vertexType = 4; },
         "WARNING: QuadTreeMesh: Vertex format not found"},
        {"a texture that does not exist", [](MeshShape& s) { s.materials[0].slots[1] = 1; },
         "material names a texture that does not exist"},
        {"a group of a material that does not exist", [](MeshShape& s) { s.leafShapes[2].materials = {2}; },
         "group names a material that does not exist"},
        {"a group beyond its triangles", [](MeshShape& s) { s.leafShapes[3].firstGroupTriangles = 3; },
         "group beyond its triangles"},
        {"a triangle of a vertex that does not exist", [](MeshShape& s) { s.leafShapes[0].cornerIndex = 4; },
         "triangle names a vertex that does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshShape shape;
        c.damage(shape);
        // A new capture for each case, so that a message from an earlier one cannot satisfy this
        // check.
        VaskTest::LogCapture capture;
        QuadTreeMesh damaged;
        EXPECT_FALSE(LoadMesh(damaged, MeshPayload(shape)));
        EXPECT_TRUE(capture.Contains(c.message)) << capture.Text();
    }

    // A texture name longer than the file, and every record cut short.
    Bytes name;
    name.I32(0x206).I32(5).I32(4).I32(2).I32(0).I32(1).I32(1).I32(1000).Text("grass.dds");
    // The name claims 1000 bytes, more than its text and these 400 together. The padding leaves
    // room for the declared nodes and leaves, so the load gets as far as the name.
    name.data.resize(name.data.size() + 400);
    VaskTest::LogCapture capture;
    EXPECT_FALSE(LoadMesh(mesh, name));
    EXPECT_TRUE(capture.Contains("texture name cut short"));
    const Bytes whole = MeshPayload(MeshShape());
    // The longest cut lacks a single byte and is still refused, so the reader needs the record to
    // its very end.
    for (size_t n = 0; n < whole.data.size(); ++n) {
        Bytes cut;
        cut.data.assign(whole.data.begin(), whole.data.begin() + static_cast<std::ptrdiff_t>(n));
        QuadTreeMesh shorter;
        ASSERT_FALSE(LoadMesh(shorter, cut)) << n << " bytes";
    }
}

TEST_F(TerrainMeshLoad, BuildsACollisionMeshPerLeafWithItsMaterials)
{
    ASSERT_TRUE(LoadMesh(mesh, MeshPayload(MeshShape())));
    mesh.BuildGrid(4, 4, 8, 8);
    const BoundingBox all{{-10, -10, -10}, {10, 10, 10}};
    CollisionMesh* meshes[8];
    // The grid already knows the leaves, but this query returns collision meshes, and a leaf
    // without one is not counted.
    EXPECT_EQ(mesh.CollectLeavesInBox(all, 8, meshes), 0) << "no collision data yet";

    // The result is the size of what this call built, which is why a second call gives 0.
    const int32_t bytes = mesh.BuildCollision();
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(mesh.BuildCollision(), 0) << "built once";
    const QuadTreeMeshNode* mixed = mesh.GetRoot()->children[1];
    ASSERT_NE(mixed->collision, nullptr);
    // The link back to the node lets a caller get from a collision mesh to its leaf.
    EXPECT_EQ(mixed->collision->m_Spare, mixed);
    // Material indices per triangle: the mixed leaf's triangle 0 is grass (0), its triangle 1 dirt
    // (1).
    EXPECT_EQ(mixed->collision->m_Materials[0], 0);
    EXPECT_EQ(mixed->collision->m_Materials[1], 1);
    EXPECT_EQ(mesh.CollectLeavesInBox(all, 8, meshes), 4);
}

}  // namespace
