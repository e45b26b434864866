// Triangle gathering: the sources in their order, the 512-triangle limit,
// which brushes each gatherer takes, shape nodes and model nodes, scaled
// brushes, vegetation placed by a computed inverse, and triangle normals.
#include "PhysicsLevel.h"

#include <cmath>

namespace {

using namespace PhysicsTest;

// A flat grid of quads x0..x0 + n, z0..z0 + m at height y, facing up.
std::unique_ptr<TestMesh> Grid(float y, float x0, float z0, int n, int m)
{
    auto mesh = std::make_unique<TestMesh>();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < m; ++j) {
            const float x = x0 + static_cast<float>(i), z = z0 + static_cast<float>(j);
            mesh->Quad(Vec3{x, y, z}, Vec3{x, y, z + 1.0f}, Vec3{x + 1.0f, y, z + 1.0f}, Vec3{x + 1.0f, y, z});
        }
    return mesh;
}

class TriangleGatheringTest : public PhysicsLevel {
protected:
    EllipsoidCollider& Collider() { return physics.m_ellipsoidCollider; }

    // A fresh gathering of the box's candidates (mask 1 | 0x20).
    void Candidates(const BoundingBox& box, uint32_t mask = 0x21)
    {
        physics.GatherCandidatesInBox(box, mask, false);
        Collider().m_nTriangles = 0;
        physics.m_nShapeNodes = 0;
    }

    std::unique_ptr<TestMesh> terrainLeaf;
};

TEST_F(TriangleGatheringTest, SourcesComeInOrderAndGatheringsAppend)
{
    terrainLeaf = Grid(0.0f, -1.0f, -1.0f, 2, 1);  // 4 triangles
    ASSERT_TRUE(terrainLeaf->Build());
    terrain.push_back(terrainLeaf.get());
    SurfaceMaterial* const stone = reinterpret_cast<SurfaceMaterial*>(0x5700);
    terrainSurface = stone;
    AddFloor(1.0f, -1.0f, -1.0f, 1.0f, 1.0f);  // 2 triangles at y = 1
    const BoundingBox box{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}};

    Candidates(box);
    ASSERT_TRUE(physics.GatherTrianglesInSphere(Vec3{0.0f, 0.5f, 0.0f}, 2.0f, false));
    EXPECT_EQ(Collider().m_nTriangles, 6);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Collider().m_aTriangles[i].vertex[0].y, 0.0f);
        EXPECT_EQ(Collider().m_aTriangles[i].surface, stone);
    }
    for (int i = 4; i < 6; ++i)
        EXPECT_EQ(Collider().m_aTriangles[i].vertex[0].y, 1.0f);

    // Without resetting the count the next gathering appends.
    ASSERT_TRUE(physics.GatherTrianglesInBox(box));
    EXPECT_EQ(Collider().m_nTriangles, 12);

    // A gathering that finds nothing is false and leaves the count at 0.
    Candidates(BoundingBox{{100.0f, 100.0f, 100.0f}, {101.0f, 101.0f, 101.0f}});
    terrain.clear();
    EXPECT_FALSE(physics.GatherTrianglesInSphere(Vec3{100.5f, 100.5f, 100.5f}, 0.5f, false));
    EXPECT_EQ(Collider().m_nTriangles, 0);
}

TEST_F(TriangleGatheringTest, AtMost512TrianglesAndLaterSourcesOnlyListNodes)
{
    terrainLeaf = Grid(0.0f, -15.0f, -10.0f, 30, 10);  // 600 triangles
    ASSERT_TRUE(terrainLeaf->Build());
    terrain.push_back(terrainLeaf.get());
    auto plantMesh = Grid(0.5f, -1.0f, -1.0f, 2, 2);
    ASSERT_TRUE(plantMesh->Build());
    auto plant = std::make_unique<TestPlant>();
    plant->mesh = plantMesh.get();
    plant->world.SetIdentity();
    plants.push_back(std::move(plant));
    const Box crate = AddBox(Vec3{0.0f, 2.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});

    Candidates(BoundingBox{{-40.0f, -5.0f, -40.0f}, {40.0f, 5.0f, 40.0f}});
    ASSERT_TRUE(physics.GatherTrianglesInSphere(Vec3{0.0f, 0.0f, 0.0f}, 30.0f, false));
    EXPECT_EQ(Collider().m_nTriangles, 512);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(Collider().m_aTriangles[i].vertex[0].y, 0.0f) << i;
    // The entries' first candidate still lists its node.
    ASSERT_EQ(physics.m_nQueryResults, 1);
    ASSERT_EQ(physics.m_nShapeNodes, 1);
    EXPECT_EQ(physics.m_apShapeNodes[0], crate.node);
}

TEST_F(TriangleGatheringTest, WhichBrushesEachGathererTakes)
{
    TestBrush& blocker = AddStep(-1.0f, -1.0f, 1.0f, 1.0f, 1.0f);
    blocker.staticRef = true;
    TestBrush& plain = AddFloor(-1.0f, -2.0f, -2.0f, 2.0f, 2.0f);
    const BoundingBox box{{-3.0f, -3.0f, -3.0f}, {3.0f, 3.0f, 3.0f}};
    const int blockerTriangles = 10;  // its top and four sides
    struct Case {
        const char* name;
        uint32_t templateWord;
        uint32_t flags2;
        uint32_t flags3;
        uint32_t registerFlags;
        int sphere;          // triangles of the blocker in the sphere gathering
        int sphereBlockers;  // ... asking for actor blockers
        int box;             // ... in the box gathering
        int filtered;        // ... in the filtered gathering with entries only
    } const cases[] = {
        {"physics brush without ActorBlock", 0, 0, 0, 0, 0, 0, blockerTriangles, blockerTriangles},
        {"physics brush with ActorBlock", PHYSICS_TEMPLATE_ACTOR_BLOCK, 0, 0, 0, 0, blockerTriangles,
         blockerTriangles, blockerTriangles},
        {"left out of boxes", 0, BRUSH2_SKIP_IN_BOXES, 0, 0, 0, 0, 0, 0},
        {"left out of boxes but probing", 0, BRUSH2_SKIP_IN_BOXES, 0, WORLD_ACTOR_PROBE, 0, 0, blockerTriangles,
         blockerTriangles},
        {"flagged for the filter", 0, 0, BRUSH3_FILTERED, 0, 0, 0, blockerTriangles, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocker.templateWord = c.templateWord;
        blocker.hasTemplate = true;
        blocker.flags2 = c.flags2;
        blocker.flags3 = c.flags3;
        registerFlags = c.registerFlags;
        const int plainTriangles = 2;
        Candidates(box);
        physics.GatherTrianglesInSphere(Vec3{0.0f, 0.0f, 0.0f}, 2.5f, false);
        EXPECT_EQ(Collider().m_nTriangles, c.sphere + plainTriangles);
        Candidates(box);
        physics.GatherTrianglesInSphere(Vec3{0.0f, 0.0f, 0.0f}, 2.5f, true);
        EXPECT_EQ(Collider().m_nTriangles, c.sphereBlockers + plainTriangles);
        Candidates(box);
        physics.GatherTrianglesInBox(box);
        EXPECT_EQ(Collider().m_nTriangles, c.box + plainTriangles);
        Candidates(box);
        physics.GatherTrianglesInBoxFiltered(box, TRIANGLES_ENTRIES);
        EXPECT_EQ(Collider().m_nTriangles, c.filtered + plainTriangles);
    }
    (void)plain;
    // The ignored brush is never taken.
    physics.m_opIgnoredBrush = AsBrush(&plain);
    Candidates(box);
    blocker.flags2 = 0;
    blocker.flags3 = 0;
    physics.GatherTrianglesInBox(box);
    EXPECT_EQ(Collider().m_nTriangles, blockerTriangles);
    physics.m_opIgnoredBrush = nullptr;
}

TEST_F(TriangleGatheringTest, ScaledBrushIsQueriedWithAScaledRadius)
{
    // A floor at mesh height 0 placed by a scale of 2 and raised to y = 1;
    // the sphere's centre at y = 3 lies 1 unit above it in mesh space.
    TestBrush& floor = AddFloor(0.0f, -2.0f, -2.0f, 2.0f, 2.0f);
    floor.world.SetScale(2.0f, 2.0f, 2.0f);
    floor.world.m[13] = 1.0f;
    floor.world.GetInverseAffine(floor.inverse);
    floor.scaleX = 2.0f;
    floor.box = BoundingBox{{-4.0f, 1.0f, -4.0f}, {4.0f, 1.0f, 4.0f}};
    tree.Update(&floor.entry);
    struct Case {
        bool scaledFlag;
        float scale;
        float radius;
        bool touches;
    } const cases[] = {
        {true, 2.0f, 2.5f, true},    // 1.25 in mesh space reaches 1
        {true, 2.0f, 1.5f, false},   // 0.75 does not
        {false, 2.0f, 1.5f, true},   // taken unscaled
        // A brush that claims a scale of 0 is queried unscaled, not with
        // an endless sphere.
        {true, 0.0f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        floor.flags = c.scaledFlag ? BRUSH_SCALED : 0;
        floor.scaleX = c.scale;
        Candidates(BoundingBox{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}});
        EXPECT_EQ(physics.GatherTrianglesInSphere(Vec3{0.0f, 3.0f, 0.0f}, c.radius, false), c.touches);
        if (c.touches) {
            EXPECT_FLOAT_EQ(Collider().m_aTriangles[0].vertex[0].y, 1.0f);  // in world space
        }
    }
}

TEST_F(TriangleGatheringTest, ShapeNodesAreListedAndModelNodesGiveTriangles)
{
    const Box crate = AddBox(Vec3{0.0f, 1.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    const Box statue = AddBox(Vec3{2.0f, 1.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    // The statue collides by its model's triangles: one mesh on a node
    // moved to x = 2.
    auto model = Grid(0.0f, -0.5f, -0.5f, 1, 1);
    ASSERT_TRUE(model->Build());
    Matrix nodeMatrix;
    nodeMatrix.SetTranslationXYZ(2.0f, 0.5f, 0.0f);
    boneShapes[statue.node] = {BoneShape{&model->mesh, &nodeMatrix, nullptr, 0}};
    SurfaceMaterial* const marble = reinterpret_cast<SurfaceMaterial*>(0x3a00);
    boneSurface = marble;

    Candidates(BoundingBox{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}});
    ASSERT_TRUE(physics.GatherTrianglesInSphere(Vec3{1.0f, 1.0f, 0.0f}, 3.0f, false));
    EXPECT_EQ(Collider().m_nTriangles, 2);
    EXPECT_FLOAT_EQ(Collider().m_aTriangles[0].vertex[0].x, 1.5f);
    EXPECT_FLOAT_EQ(Collider().m_aTriangles[0].vertex[0].y, 0.5f);
    EXPECT_EQ(Collider().m_aTriangles[0].surface, marble);
    ASSERT_EQ(physics.m_nShapeNodes, 1);
    EXPECT_EQ(physics.m_apShapeNodes[0], crate.node);
}

// A model node of three collision meshes that each touch 300 triangles:
// the first 512 are kept, in mesh order, and the third mesh is not asked.
TEST_F(TriangleGatheringTest, AModelNodeGivesAtMost512TrianglesAndStopsAskingItsMeshes)
{
    const Box statue = AddBox(Vec3{0.0f, 1.0f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    std::vector<std::unique_ptr<TestMesh>> meshes;
    for (int i = 0; i < 3; ++i) {
        meshes.push_back(Grid(static_cast<float>(i), -5.0f, -15.0f, 10, 15));  // 300 triangles
        ASSERT_TRUE(meshes.back()->Build());
    }
    const Matrix nodeMatrix = MATRIX_IDENTITY;
    for (const auto& mesh : meshes)
        boneShapes[statue.node].push_back(BoneShape{&mesh->mesh, &nodeMatrix, nullptr, 0});

    int32_t count = 0;
    std::vector<int32_t> indices(512);
    std::vector<CollisionTriangle> triangles(512);
    physics.CollectModelTrianglesInSphere(statue.node, Vec3{0.0f, 1.0f, 0.0f}, 100.0f, &count, indices.data(),
                                          triangles.data());
    ASSERT_EQ(count, 512);
    EXPECT_EQ(triangles[299].vertex[0].y, 0.0f);
    EXPECT_EQ(triangles[300].vertex[0].y, 1.0f);
    EXPECT_EQ(triangles[511].vertex[0].y, 1.0f);
    EXPECT_EQ(meshes[2]->mesh.m_World, nullptr) << "the third mesh was not queried";

    // A call that finds the buffer full adds nothing.
    physics.CollectModelTrianglesInSphere(statue.node, Vec3{0.0f, 1.0f, 0.0f}, 100.0f, &count, indices.data(),
                                          triangles.data());
    EXPECT_EQ(count, 512);
}

TEST_F(TriangleGatheringTest, VegetationIsPlacedAndKeepsNoTemporaryInverse)
{
    auto mesh = Grid(0.0f, -0.5f, -0.5f, 1, 1);
    ASSERT_TRUE(mesh->Build());
    SurfaceMaterial* const bark = reinterpret_cast<SurfaceMaterial*>(0xba00);
    SurfaceMaterial* table[1] = {bark};
    mesh->mesh.m_MaterialTable = table;
    for (const bool stores : {false, true}) {
        auto plant = std::make_unique<TestPlant>();
        plant->mesh = mesh.get();
        plant->world.SetScale(2.0f, 1.0f, 2.0f);
        plant->world.m[12] = static_cast<float>(stores) * 3.0f;
        plant->world.GetInverseAffine(plant->inverse);
        plant->storesInverse = stores;
        plants.push_back(std::move(plant));
    }
    Candidates(BoundingBox{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}});
    ASSERT_TRUE(physics.GatherTrianglesInBoxFiltered(BoundingBox{{-5.0f, -1.0f, -5.0f}, {5.0f, 1.0f, 5.0f}}, 0));
    ASSERT_EQ(Collider().m_nTriangles, 4);
    EXPECT_FLOAT_EQ(Collider().m_aTriangles[0].vertex[0].x, -1.0f);  // scaled by 2
    EXPECT_FLOAT_EQ(Collider().m_aTriangles[2].vertex[0].x, 2.0f);   // moved by 3
    EXPECT_EQ(Collider().m_aTriangles[0].surface, bark);
    // The shared mesh points at no inverse the gathering made for itself.
    EXPECT_EQ(mesh->mesh.m_InverseWorld, &plants[1]->inverse);
    plants.pop_back();
    Candidates(BoundingBox{{-5.0f, -5.0f, -5.0f}, {5.0f, 5.0f, 5.0f}});
    ASSERT_TRUE(physics.GatherTrianglesInSphere(Vec3{0.0f, 0.0f, 0.0f}, 1.0f, false));
    EXPECT_EQ(mesh->mesh.m_InverseWorld, nullptr);
}

TEST(TriangleNormalTest, StoredAndComputedNormals)
{
    TestMesh mesh;
    mesh.Quad(Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f}, Vec3{1.0f, 0.0f, 1.0f}, Vec3{1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(mesh.Build());
    Matrix turn;
    turn.SetRotationZ(MATH_PI * 0.5f);  // up becomes -x
    Vec3 stored[2] = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    struct Case {
        const Matrix* world;
        Vec3* normals;
        Vec3 expected;
    } const cases[] = {
        {nullptr, nullptr, {0.0f, 1.0f, 0.0f}},
        {&turn, nullptr, {-1.0f, 0.0f, 0.0f}},
        {&turn, stored, {-1.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        mesh.mesh.m_World = c.world;
        mesh.mesh.m_FaceNormals = c.normals;
        Vec3 n;
        TriangleWorldNormal(&mesh.mesh, 1, n);
        EXPECT_NEAR(n.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(n.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(n.z, c.expected.z, 1e-6f);
    }
    mesh.mesh.m_FaceNormals = nullptr;
}

}  // namespace
