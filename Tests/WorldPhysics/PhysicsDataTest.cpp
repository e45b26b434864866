// The demo's physics data as the build lays it out: surfaces, the texture
// list, the static physics table, the props' physics blocks and their
// explosion definitions all load with the values they were written with.
#include "WorldPhysics/PhysicsSurface.h"

#include "Core/DataTestSupport.h"
#include "Core/VScript.h"
#include "Physics/ExplosionObjectDef.h"
#include "Physics/PhysicsMaterials.h"

#include <gtest/gtest.h>


namespace {

using namespace Vask;

// Mounts the built data for each test and unmounts it afterwards. A failed assertion in SetUp
// skips the test body, while TearDown still runs.
class DemoPhysicsData : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(VaskTest::StartBinVfs()); }
    void TearDown() override { VFS_Shutdown(); }
};

TEST_F(DemoPhysicsData, SurfacesAndTheTextureList)
{
    // Captures from before the first load, so a warning from either loader fails the check at the
    // end.
    VaskTest::LogCapture log;
    InitSurfaces();
    // The surfaces go in before the texture list, because the list names surfaces and a name it
    // cannot find falls back to the default surface.
    ASSERT_GE(LoadSurfaceFile("Scripts\\Surfaces.vaskvs"), 0);
    ASSERT_TRUE(LoadTextureSurfaces("Scripts\\TextureSurfaces.vask"));
    EXPECT_EQ(GetDefaultSurfaceMaterial(), FindSurfaceMaterial("default"));
    EXPECT_EQ(FindSurfaceMaterial("concrete")->surfaceType, 7);
    EXPECT_FLOAT_EQ(FindSurfaceMaterial("concrete")->penetrationPower, 400.0f);
    EXPECT_EQ(FindSurfaceMaterial("grate")->flags, SURFACE_SHOOT_THROUGH | SURFACE_VISION_THROUGH);
    EXPECT_EQ(FindSurfaceMaterial("water")->flags, SURFACE_SHOOT_THROUGH | SURFACE_VEHICLE_SKIP | SURFACE_SCRIPT);
    int32_t raypixel = 0;
    // The lookup ignores letter case and the options in angle brackets after the file name.
    EXPECT_EQ(FindTextureSurface("textures\\window.dds<mips=none>", &raypixel), FindSurfaceMaterial("glass"));
    EXPECT_EQ(raypixel, 1);
    EXPECT_EQ(FindTextureSurface("Textures\\Crate.dds", &raypixel), FindSurfaceMaterial("wood"));
    EXPECT_TRUE(log.lines.empty());
    ShutdownSurfaces();
}

TEST_F(DemoPhysicsData, StaticPhysicsTable)
{
    StaticPhysicsTable table;
    ASSERT_TRUE(table.Load("Scripts\\StaticPhysics.vaskvs"));
    EXPECT_EQ(table.GetTemplateCount(), 3);
    EXPECT_EQ(table.GetTemplate(0), PHYSICS_TEMPLATE_ACTOR_BLOCK | PHYSICS_TEMPLATE_VEHICLE_BLOCK |
                                        PHYSICS_TEMPLATE_STD_COLLIDE);
    // 0xFF sets all eight low bits of the mask.
    EXPECT_EQ(table.GetTemplate(1), 0xFFu);
    EXPECT_EQ(table.GetMaterialCount(), 4);
    EXPECT_FLOAT_EQ(table.GetMaterial(2).density, 7.8f);
    EXPECT_EQ(table.GetMaterial(2).flags, PHYSICS_MATERIAL_SWEEP_TEST);
    EXPECT_FLOAT_EQ(table.GetMaterial(3).aero, 0.4f);
    const ModelExParameters* crate = table.FindModel("models\\props\\crate.smf");
    ASSERT_NE(crate, nullptr);
    EXPECT_STREQ(crate->impactTag.c_str(), "crate");
}

TEST_F(DemoPhysicsData, PropsPhysicsAndExplosions)
{
    VScript templates;
    ASSERT_TRUE(templates.Load("Scripts\\Templates\\Props.vaskvs"));
    VScriptIterator it;
    int props = 0;
    // The iterator holds the state of this walk, so looking up a child of the prop inside the loop
    // does not disturb it.
    for (const VScriptNode* prop = templates.FindFirstChild("Container", it); prop; prop = templates.FindNextChild(it)) {
        const VScriptNode* block = prop->FindChild("Physics");
        ASSERT_NE(block, nullptr);
        PhysicsDesc desc;
        // A fresh capture for each prop lets a failure name the prop that caused it.
        VaskTest::LogCapture log;
        desc.Load(*block);
        EXPECT_TRUE(log.lines.empty()) << prop->value.c_str();
        EXPECT_NE(desc.shape, nullptr);
        // This alone would not catch a bad mass: Load replaces an unusable one with a unit mass
        // and logs a warning, which the empty log above rules out.
        EXPECT_TRUE(IsMassUsable(desc.mass));
        ++props;
    }
    // Guards against a walk that finds no props and so checks nothing.
    EXPECT_EQ(props, 3);

    // The definitions are looked up and read between AcquireCache and ReleaseCache, so no use of
    // the pointers may move past the release.
    ExplosionObjectDef::AcquireCache();
    const ExplosionObjectDef* crate = ExplosionObjectDef::FindOrLoad("Models\\Props\\Crate.vaskvs");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->m_iExplodeForce, 3);
    EXPECT_EQ(crate->m_nParts, 5);
    // Index 4 is the last of the five parts.
    EXPECT_EQ(crate->m_pParts[4].flags, EXPLOSION_PART_PHYSICS | EXPLOSION_PART_OFFSET | EXPLOSION_PART_SWEEP |
                                            EXPLOSION_PART_CAN_BE_FORCED);
    const ExplosionObjectDef* barrel = ExplosionObjectDef::FindOrLoad("Models\\Props\\Barrel.vaskvs");
    ASSERT_NE(barrel, nullptr);
    // A part's shape points into the part itself, at the member that matches its class.
    EXPECT_EQ(barrel->m_pParts[0].shape, &barrel->m_pParts[0].capsule);
    // Axis 1 is y, the same numbering as in the physics descriptions.
    EXPECT_EQ(barrel->m_pParts[0].capsule.m_Axis, 1);
    EXPECT_FLOAT_EQ(barrel->m_pParts[1].sphere.m_Radius, 6.0f);
    ExplosionObjectDef::ReleaseCache();
}

}  // namespace
