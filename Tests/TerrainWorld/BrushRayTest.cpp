// Ray tests against brushes on their models: the hit record of a brush (its
// flags, a unit normal on a scaled brush), the brushes a query leaves out,
// and the pass-through filter of the traces.
#include "MeshSystem/InstanceFixtures.h"
#include "MeshSystem/Model.h"
#include "ModelWriter.h"
#include "WorldBuilder.h"

#include <gtest/gtest.h>

namespace {

using namespace Vask;
using TerrainTest::Box;

// The filter the traces take is a plain function pointer, which can carry no state of its own, so
// the calls are counted here.
int g_nPassCalls = 0;

bool EverythingPasses(SurfaceMaterial*)
{
    ++g_nPassCalls;
    return true;
}

// One cube brush of side 10 outdoors, its one node a collision mesh.
class BrushRayTest : public MeshTest::ModelFileTest {
protected:
    // The order matters: the brush pointer is taken from the array that Build fills, the model is
    // loaded into that brush, and Move then places it. With half a side of 5 around (100, 5, 100),
    // the unscaled cube spans 95 to 105 in x and z and 0 to 10 in y.
    void SetUp() override
    {
        MeshTest::ModelFileTest::SetUp();
        const std::string model = TextModel("cube.smf", "node cube\nbox 10 10 10\ncollision\nbbox -5 -5 -5 5 5 5\n");
        TerrainTest::WorldBuilder builder;
        builder.AddBrush(Box(-5, -5, -5, 5, 5, 5));
        builder.Build(world);
        brush = &world.m_aBrushes[0];
        ASSERT_TRUE(brush->Load(model.c_str(), MODEL_LOAD_NO_BUFFERS));
        Move(Vec3{1, 1, 1});
        query = world.GetWorldQuery();
    }

    // Parses the text and writes it as a model file, giving back the name to load it by. A parse
    // error fails the test without ending it, so the write still goes ahead with whatever was
    // parsed.
    std::string TextModel(const std::string& name, const std::string& text)
    {
        Tools::ModelSource source;
        std::string error;
        EXPECT_TRUE(Tools::ParseModelText(text, folder.Path(""), source, error)) << error;
        return WriteModel(name, source);
    }

    void TearDown() override
    {
        // The brushes let go of their models before the models go.
        world.Clear();
        MeshTest::ModelFileTest::TearDown();
    }

    // Changes the scale alone; the position stays fixed and the rotation is the identity, so
    // expected hit points follow from the scale.
    void Move(const Vec3& scale)
    {
        const Vec3 position{100, 5, 100};
        const Quaternion rotation{0, 0, 0, 1};
        world.SetBrushTransform(brush, &position, &scale, &rotation);
    }

    TerrainWorld world;
    // Points into the world's brush array and owns nothing; it is of no use once the world is
    // cleared.
    Brush* brush = nullptr;
    WorldQuery* query = nullptr;
};

TEST_F(BrushRayTest, TheHitRecordOfABrush)
{
    // Set before the rays are cast, since the flags of the hit record are compared with 0x30002,
    // whose upper half equals this state of 3.
    brush->m_byState = 3;
    brush->m_wFlags2 |= BRUSH2_STATIC_PHYSICS;
    struct Case {
        const char* name;
        Vec3 scale;
        Vec3 origin, direction;
        Vec3 position, normal;
    };
    // At scale 3 the half side grows from 5 to 15, so the near face moves from x 95 to 100 - 15 =
    // 85. The normal must keep length 1 there and not pick up the scale.
    const Case cases[] = {
        {"onto the top", {1, 1, 1}, {100, 30, 100}, {0, -1, 0}, {100, 10, 100}, {0, 1, 0}},
        {"onto a side", {1, 1, 1}, {80, 5, 100}, {1, 0, 0}, {95, 5, 100}, {-1, 0, 0}},
        {"onto the side of a scaled brush", {3, 1, 1}, {60, 5, 100}, {1, 0, 0}, {85, 5, 100}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        Move(c.scale);
        Vec3 normal;
        WorldRayHit hit;
        // The record holds only a pointer for the normal, so the caller supplies the storage and
        // must keep it alive through the query.
        hit.normal = &normal;
        ASSERT_TRUE(query->RayTest(&c.origin, &c.direction, 100, 0x3807, &hit)) << c.name;
        EXPECT_EQ(hit.brush, brush) << c.name;
        EXPECT_EQ(hit.node, nullptr) << c.name;
        EXPECT_EQ(hit.brushFlags, 0x30002u) << c.name;
        EXPECT_NEAR(hit.position.x, c.position.x, 1e-3f) << c.name;
        EXPECT_NEAR(hit.position.y, c.position.y, 1e-3f) << c.name;
        EXPECT_NEAR(hit.position.z, c.position.z, 1e-3f) << c.name;
        EXPECT_NEAR(normal.x, c.normal.x, 1e-4f) << c.name;
        EXPECT_NEAR(normal.y, c.normal.y, 1e-4f) << c.name;
        EXPECT_NEAR(normal.z, c.normal.z, 1e-4f) << c.name;
    }
}

TEST_F(BrushRayTest, BrushesTheQueryLeavesOut)
{
    const Vec3 origin{100, 30, 100}, down{0, -1, 0};
    WorldRayHit hit;
    // The same ray hits first, so the misses below can only come from the changed mask, flag or
    // switch.
    ASSERT_TRUE(query->RayTest(&origin, &down, 100, 1, &hit));
    // Level geometry not asked for.
    EXPECT_FALSE(query->RayTest(&origin, &down, 100, 0x2, &hit));
    // The world render's flagged brushes.
    auto* terrain = static_cast<TerrainWorldQuery*>(query);
    // The flag alone leaves the brush in; it drops out only once the query's own switch is set as
    // well, for RayTest and TraceRay alike.
    brush->m_dwFlags |= 0x200000;
    EXPECT_TRUE(query->RayTest(&origin, &down, 100, 1, &hit));
    terrain->m_bSkipFlaggedBrushes = true;
    EXPECT_FALSE(query->RayTest(&origin, &down, 100, 1, &hit));
    EXPECT_FALSE(query->TraceRay(&origin, &down, 100, 1, true, nullptr, nullptr, nullptr));
    terrain->m_bSkipFlaggedBrushes = false;
}

TEST_F(BrushRayTest, ThePassThroughFilterIsAskedOnlyWithASurfaceWanted)
{
    const Vec3 origin{100, 30, 100}, down{0, -1, 0};
    Vec3 point;
    // The counter outlives a single test, so it starts from zero here.
    g_nPassCalls = 0;
    // With a null surface pointer the filter is passed but not called, and the trace stops at the
    // cube's top at y 10.
    EXPECT_TRUE(query->TraceRay(&origin, &down, 100, 1, false, nullptr, &point, EverythingPasses));
    EXPECT_EQ(g_nPassCalls, 0);
    EXPECT_NEAR(point.y, 10.0f, 1e-3f);

    SurfaceMaterial* surface = nullptr;
    // Now the filter is asked and lets everything through, so nothing blocks the ray: the result
    // is false and the surface stays null.
    EXPECT_FALSE(query->TraceRay(&origin, &down, 100, 1, false, &surface, &point, EverythingPasses));
    EXPECT_GT(g_nPassCalls, 0);
    EXPECT_EQ(surface, nullptr);
}

TEST_F(BrushRayTest, EyesSeeThroughAWindowButNotTheWallBehindIt)
{
    // A pane at y 15, 5 above the cube's top, listed first; the pane is
    // glass, the cube stone (the surfaces are only compared, never read).
    ASSERT_TRUE(brush->ReplaceModel(
        TextModel("window.smf", "node pane\nposition 0 10 0\nquad 10 10\ncollision\n"
                                "node cube\nbox 10 10 10\ncollision\nbbox -5 -5 -5 5 10 5\n")
            .c_str()));
    // The brush sits at y 5, so the pane at local y 10 lands at 15 and the cube's top at local y 5
    // lands at 10.
    Move(Vec3{1, 1, 1});
    // Static because the collision meshes keep the address of this table, and the model stays
    // loaded until TearDown, after the test body has returned.
    static SurfaceMaterial* const surfaces[2] = {reinterpret_cast<SurfaceMaterial*>(0x100),
                                                 reinterpret_cast<SurfaceMaterial*>(0x200)};
    SurfaceMaterial* const glass = surfaces[0];
    SurfaceMaterial* const stone = surfaces[1];
    // Every collision level's meshes use a surface table of their own, not
    // their render meshes' materials.
    const Model* model = brush->GetLoadedModel();
    for (int32_t level = 0; level < model->GetCollisionSetCount(); ++level) {
        const ModelCollisionSet& set = model->GetCollisionSet(level);
        ASSERT_EQ(set.count, 2);
        for (int32_t i = 0; i < set.count; ++i) {
            ModelCollisionMesh& mesh = set.meshes[i];
            // Node 0 is the pane, so its meshes get entry 0, the glass; the other node gets the
            // stone.
            const uint8_t index = mesh.m_iNode == 0 ? 0 : 1;
            mesh.m_RenderMesh = nullptr;
            mesh.m_MaterialTable = const_cast<SurfaceMaterial**>(surfaces);
            mesh.m_Material = index;
            // A mesh may also hold an index for each triangle; where it does, these are set too,
            // so that both ways of finding a surface agree.
            for (int32_t t = 0; mesh.m_Materials && t < mesh.m_NbTris; ++t)
                mesh.m_Materials[t] = index;
        }
    }
    // Offsets of 1 and 2 from the centre keep the ray off both diagonals of the square faces,
    // where two triangles could share the hit.
    const Vec3 origin{101, 30, 102}, down{0, -1, 0};
    struct Case {
        const char* name;
        bool wantSurface;
        // A lambda turns into a plain pointer only without captures, which is why the glass filter
        // compares with the literal 0x100 and not with the local variable.
        bool (*passes)(SurfaceMaterial*);
        bool blocked;
        SurfaceMaterial* surface;
        float y;
    };
    // The ray meets the pane at 15, then the cube at 10. Passing only the glass moves the hit on
    // to the stone; passing everything leaves no hit; passing nothing stops at the glass.
    const Case cases[] = {
        {"no surface asked: the pane blocks", false, [](SurfaceMaterial*) { return true; }, true, nullptr, 15},
        {"through the glass onto the stone", true,
         [](SurfaceMaterial* s) { return s == reinterpret_cast<SurfaceMaterial*>(0x100); }, true, stone, 10},
        {"everything passes", true, [](SurfaceMaterial*) { return true; }, false, nullptr, 0},
        {"nothing passes", true, [](SurfaceMaterial*) { return false; }, true, glass, 15},
    };
    for (const Case& c : cases) {
        SurfaceMaterial* surface = nullptr;
        Vec3 point{0, 0, 0};
        EXPECT_EQ(query->TraceRay(&origin, &down, 100, 1, false, c.wantSurface ? &surface : nullptr, &point,
                                  c.passes),
                  c.blocked)
            << c.name;
        EXPECT_EQ(surface, c.wantSurface ? c.surface : nullptr) << c.name;
        // The point is compared only for a blocked trace, as a ray that gets through has no hit
        // point to check.
        if (c.blocked) {
            EXPECT_NEAR(point.y, c.y, 1e-3f) << c.name;
        }
    }
    WorldRayHit hit;
    // RayTest takes no filter, so it reports the nearest surface, the glass, even though a trace
    // could look through it.
    ASSERT_TRUE(query->RayTest(&origin, &down, 100, 1, &hit));
    EXPECT_EQ(hit.surface, glass);
    EXPECT_NEAR(hit.position.y, 15.0f, 1e-3f);
}

}  // namespace
