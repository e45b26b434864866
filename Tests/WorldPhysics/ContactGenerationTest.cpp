// Contact generation against the gathered candidates: limits, template
// bits, brush contacts, surfaces, filters and the waking of candidates.
#include "PhysicsLevel.h"

#include "Physics/NodeFilter.h"
#include "TestLogCapture.h"

namespace {

using namespace PhysicsTest;

// A grid of cells x cells quads of one unit at height y around the origin.
std::unique_ptr<TestMesh> Grid(int cells, float y, float x0 = 0.0f)
{
    auto mesh = std::make_unique<TestMesh>();
    const float h = cells * 0.5f;
    for (int i = 0; i < cells; ++i)
        for (int k = 0; k < cells; ++k) {
            const float x = x0 - h + i, z = -h + k;
            mesh->Quad(Vec3{x, y, z}, Vec3{x, y, z + 1}, Vec3{x + 1, y, z + 1}, Vec3{x + 1, y, z});
        }
    return mesh;
}

class CountingFilter : public NodeFilter {
public:
    bool Accept(Node*) override
    {
        ++asked;
        return accept;
    }
    bool TestSweep(Node*, float, const Vec3&, const Vec3&, bool*) override { return true; }
    bool accept = true;
    int asked = 0;
};

class ContactTest : public PhysicsLevel {
protected:
    // A box shape placed at a point, not registered.
    CollisionBox& Probe(const Vec3& at, const Vec3& sides)
    {
        probeMatrix.SetIdentity();
        probeMatrix.m[12] = at.x;
        probeMatrix.m[13] = at.y;
        probeMatrix.m[14] = at.z;
        probe = CollisionBox(sides);
        probe.m_World = &probeMatrix;
        return probe;
    }
    int32_t Generate(CollisionShape& shape, int32_t max, uint32_t flags = 0, NodeFilter* filter = nullptr,
                     bool points = false)
    {
        physics.GatherShapeCandidates(&shape, 0xFFFFFFFF, false, nullptr);
        return physics.GenerateContacts(&shape, contacts, max, 1, points, filter, nodesOut, flags, nullptr);
    }
    Matrix probeMatrix;
    CollisionBox probe;
    CollisionContact contacts[128];
    Node* nodesOut[128];
};

TEST_F(ContactTest, TheFirstLeafCanFillTheWholeList)
{
    TestMesh* leaf = Grid(1, 0.0f).release();
    for (float& v : leaf->verts)
        v *= 20.0f;
    leaf->Build();
    terrain.push_back(leaf);
    Box other = AddBox(Vec3{0.0f, 0.5f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    CountingFilter filter;
    CollisionBox& box = Probe(Vec3{0.0f, 0.9f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    // The leaf alone gives the four corners of the box: a limit of two is
    // reached there and nothing after it is looked at.
    EXPECT_EQ(Generate(box, 2, 0, &filter), 2);
    EXPECT_EQ(filter.asked, 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(nodesOut[i], nullptr);
    // With room the node is collided too, and its contacts name it.
    const int32_t all = Generate(box, 128, 0, &filter);
    EXPECT_GT(all, 4);
    EXPECT_EQ(filter.asked, 1);
    EXPECT_EQ(nodesOut[all - 1], other.node);
    // A filter that refuses every node leaves the other contacts.
    filter.accept = false;
    const int32_t filtered = Generate(box, 128, 0, &filter);
    EXPECT_LT(filtered, all);
    for (int i = 0; i < filtered; ++i)
        EXPECT_EQ(nodesOut[i], nullptr);
    delete leaf;
    terrain.clear();
}

TEST_F(ContactTest, TemplateBitsAndTheBrushContactList)
{
    SurfaceMaterial* marker = reinterpret_cast<SurfaceMaterial*>(0x5151);
    std::vector<TestBrush*> physicsBrushes;
    for (int i = 0; i < 24; ++i) {
        TestBrush& brush = AddBrush(Grid(1, 0.0f, -18.0f + 1.5f * i));
        brush.staticRef = true;
        brush.hasTemplate = true;
        brush.templateWord = 0xFE;  // no ActorDynamics
        brush.surface = marker;
        physicsBrushes.push_back(&brush);
    }
    CollisionBox& box = Probe(Vec3{0.0f, 0.9f, 0.0f}, Vec3{40.0f, 2.0f, 6.0f});
    // The low bits ask for ActorDynamics: nothing is kept, yet the contacts
    // with physics brushes are recorded, at most 64 of them.
    EXPECT_EQ(Generate(box, 128, PHYSICS_TEMPLATE_ACTOR_DYNAMICS | CONTACTS_RECORD_BRUSHES), 0);
    EXPECT_EQ(physics.m_nBrushContacts, WorldPhysics::MAX_BRUSH_CONTACTS);
    EXPECT_EQ(physics.m_aBrushContacts[0].brush, AsBrush(physicsBrushes[0]));
    // The surface of the first collided part is recorded even so.
    EXPECT_EQ(physics.m_nContactSurfaces, 1);
    EXPECT_EQ(physics.m_apContactSurfaces[0], marker);
    // Without the low bits they count; without 0x20000 none is recorded.
    const int32_t kept = Generate(box, 128, 0);
    EXPECT_GT(kept, 0);
    EXPECT_EQ(physics.m_nBrushContacts, 0);
    for (TestBrush* brush : physicsBrushes)
        brush->templateWord = 0xFF;
    EXPECT_EQ(Generate(box, 128, PHYSICS_TEMPLATE_ACTOR_DYNAMICS), kept);
}

TEST_F(ContactTest, SurfacesAndTheirPoints)
{
    SurfaceMaterial* stone = reinterpret_cast<SurfaceMaterial*>(0x1000);
    SurfaceMaterial* grass = reinterpret_cast<SurfaceMaterial*>(0x2000);
    TestBrush& floor = AddFloor(0.0f, -5.0f, -5.0f, 5.0f, 5.0f);
    floor.surface = stone;
    TestMesh* leaf = Grid(2, 0.0f).release();
    leaf->Build();
    terrain.push_back(leaf);
    terrainSurface = grass;
    CollisionBox& box = Probe(Vec3{0.0f, 0.9f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    // Terrain first: its surface is the one recorded.
    ASSERT_GT(Generate(box, 32, 0, nullptr, true), 0);
    ASSERT_EQ(physics.m_nContactSurfaces, 1);
    EXPECT_EQ(physics.m_apContactSurfaces[0], grass);
    EXPECT_EQ(physics.m_avContactSurfacePoints[0].y, 0.0f);
    delete leaf;
    terrain.clear();
    ASSERT_GT(Generate(box, 32), 0);
    EXPECT_EQ(physics.m_apContactSurfaces[0], stone);
    // A plain node records none.
    tree.Destroy();
    brushes.clear();
    tree.CreateTree(1024.0f, 1024.0f, -500.0f, 500.0f, 32);
    Box other = AddBox(Vec3{0.0f, 0.0f, 0.0f}, Vec3{4.0f, 0.2f, 4.0f});
    EXPECT_GT(Generate(box, 32), 0);
    EXPECT_EQ(physics.m_nContactSurfaces, 0);
    (void)other;
}

TEST_F(ContactTest, EntriesOfUnknownKindAreLoggedAndSkipped)
{
    AddFloor(0.0f, -5.0f, -5.0f, 5.0f, 5.0f);
    CollisionBox& box = Probe(Vec3{0.0f, 0.9f, 0.0f}, Vec3{2.0f, 2.0f, 2.0f});
    physics.GatherShapeCandidates(&box, 0xFFFFFFFF, false, nullptr);
    QuadTreeObject odd;
    odd.m_iKind = 9;
    odd.m_iLevel = 0;
    physics.m_apQueryResults[physics.m_nQueryResults++] = &odd;
    VaskTest::LogCapture log;
    EXPECT_GT(physics.GenerateContacts(&box, contacts, 32, 1, false, nullptr, nodesOut, 0, nullptr), 0);
    EXPECT_TRUE(log.Contains("Fatal error: 0x9, 0x0, 0x"));
}

TEST_F(ContactTest, WakingWhatABodyReaches)
{
    Box sleeper = AddBox(Vec3{0.0f, 0.5f, 0.0f}, Vec3{1.0f, 1.0f, 1.0f});
    sleeper.object->m_Body.SetDisabled(true);
    auto quiet = std::make_unique<Node>();
    quiet->m_dwFlags |= NODE_IMPULSE_AWARE;
    quiet->m_dwCategoryMask = 0x20;
    quiet->m_Bounds = BoundingBox{{-1.0f, 0.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
    RegisterNode(quiet.get());
    TestBrush& crate = AddFloor(0.0f, -1.0f, -1.0f, 1.0f, 1.0f);
    crate.staticRef = true;
    crate.templateWord = 0xFF;
    crate.movable = true;
    TestBrush& fixed = AddFloor(0.0f, -2.0f, -2.0f, 2.0f, 2.0f);
    fixed.staticRef = true;
    fixed.templateWord = 0xF7;  // no ExplosionDynamics
    fixed.movable = true;
    physics.GatherCandidatesInBox(BoundingBox{{-3.0f, -1.0f, -3.0f}, {3.0f, 3.0f, 3.0f}}, 0xFFFFFFFF, false);
    physics.WakeCandidates(PHYSICS_TEMPLATE_EXPLOSION_DYNAMICS);
    EXPECT_FALSE(sleeper.object->m_Body.IsDisabled());
    EXPECT_EQ(worldEvents.Count(EVENT_IMPULSE_NODE), 1);
    EXPECT_NE(crate.body, nullptr);
    EXPECT_EQ(fixed.body, nullptr);
    EXPECT_EQ(physics.m_lWorldBodies.Head(), &crate.body->link);
    UnregisterNode(quiet.get());
}

}  // namespace
