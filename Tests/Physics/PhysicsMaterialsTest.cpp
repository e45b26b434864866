// The static physics table: materials, dynamics templates and model
// parameters from "StaticPhysics.vaskvs".
#include "Physics/PhysicsMaterials.h"

#include "PhysicsTestSupport.h"

namespace {

using namespace Vask;

// Builds a static physics table from small value trees written inline and compares what comes out
// with fixed expectations. LoadText compiles and loads a text through files and hands the tree to
// table; the tests then read entries by index, look models up by name, or ask for a reference made
// of a material and a template index. gtest makes a new fixture object for each test, so table
// starts empty. The last test needs no table and runs the key type check directly on tree nodes.
class StaticPhysicsTest : public ::testing::Test {
protected:
    // Loads a table from the text of a tree.
    void LoadText(const std::string& text)
    {
        // A fatal gtest assertion leaves by a plain return, so this helper has to return void.
        auto tree = files.Load(text);
        ASSERT_NE(tree, nullptr);
        table.LoadFromTree(*tree);
    }
    VaskTest::TreeFolder files;
    StaticPhysicsTable table;
};

TEST_F(StaticPhysicsTest, TemplateKeysMissingCountAsTrue)
{
    LoadText("root { Templates {\n"
             "  Template { }\n"
             "  Template { ActorDynamics = false; }\n"
             "  Template { StdCollide = false; }\n"
             "  Template { ActorBlock = 0; VehicleSlip = false; }\n"
             "} }");
    ASSERT_EQ(table.GetTemplateCount(), 4);
    // A template starts from 0xFF with a bit per key, and an explicit false clears that bit:
    // ActorDynamics is bit 0 (0xFE), StdCollide is bit 7 (0x7F) and VehicleSlip is bit 4 (0xEF).
    EXPECT_EQ(table.GetTemplate(0), 0xFFu);
    EXPECT_EQ(table.GetTemplate(1), 0xFEu);
    EXPECT_EQ(table.GetTemplate(2), 0x7Fu);
    // An int is not a bool: "ActorBlock" stays true.
    EXPECT_EQ(table.GetTemplate(3), 0xEFu);
}

TEST_F(StaticPhysicsTest, MaterialKeysOfTheWrongTypeKeepTheirDefaults)
{
    std::string text = "root { Materials {\n"
                       "  Material { Density = 3; Friction = 0.9; SweepTest = true; AutoDisableSteps = 4;\n"
                       "             Bounce = 0.5, 0.6; SurfaceId = 7; Aero = 0.25; }\n"
                       "  Material { SweepTestVelocity = 2.0; }\n";
    // With the two above this makes 18 materials against a limit of 16. Entry i lands at index i +
    // 2, so index 15 holds SurfaceId 100 + 13 = 113.
    for (int i = 0; i < 16; ++i)
        text += "  Material { SurfaceId = " + std::to_string(100 + i) + "; }\n";
    text += "} }";
    LoadText(text);
    ASSERT_EQ(table.GetMaterialCount(), 16);
    const PhysicsMaterial& a = table.GetMaterial(0);
    EXPECT_FLOAT_EQ(a.density, 0.1f);  // written as an int
    EXPECT_FLOAT_EQ(a.friction, 0.9f);
    EXPECT_FLOAT_EQ(a.bounce, 0.3f);  // two values
    EXPECT_EQ(a.autoDisableSteps, 4);
    EXPECT_EQ(a.surfaceId, 7);
    EXPECT_FLOAT_EQ(a.aero, 0.25f);
    EXPECT_EQ(a.flags, PHYSICS_MATERIAL_SWEEP_TEST);
    const PhysicsMaterial& b = table.GetMaterial(1);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_FLOAT_EQ(b.sweepTestVelocity, 2.0f);
    EXPECT_FLOAT_EQ(b.softErp, 1.0f);
    EXPECT_FLOAT_EQ(b.autoDisableThreshold, 10.0f);
    // The 17th and 18th are ignored.
    EXPECT_EQ(table.GetMaterial(15).surfaceId, 113);
}

TEST_F(StaticPhysicsTest, ModelsAreFoundByNameInAnyCase)
{
    LoadText("root { ExParameters {\n"
             "  Model \"Props\\\\Chair\" { ChairGeometryPlane = 0.4; ChairGeometryNormal = 0.0, 0.0, 2.0; }\n"
             "  Model \"crate\" { ImpactTag = \"wood\"; SweepTest = true; ChairGeometryNormal = 0.0, 0.0, 0.0; }\n"
             "  Model \"Barrel\" { SweepTest = false; ChairGeometryNormal = 1.0; }\n"
             "  Model \"CRATE\" { }\n"
             "} }");
    ASSERT_EQ(table.GetModelCount(), 4);
    const ModelExParameters* chair = table.FindModel("props\\CHAIR");
    ASSERT_NE(chair, nullptr);
    EXPECT_FLOAT_EQ(chair->chairGeometryPlane, 0.4f);
    // The normal is brought to unit length on loading: (0, 0, 2) becomes (0, 0, 1).
    EXPECT_FLOAT_EQ(chair->chairGeometryNormal.z, 1.0f);
    EXPECT_EQ(chair->flags, 0u);
    const ModelExParameters* crate = table.FindModel("Crate");
    ASSERT_NE(crate, nullptr);
    // Two entries share this key and either may be returned, so the name is compared without case
    // and nothing else is checked.
    EXPECT_STRCASEEQ(crate->name.c_str(), "crate");
    const ModelExParameters* barrel = table.FindModel("BARREL");
    ASSERT_NE(barrel, nullptr);
    EXPECT_FLOAT_EQ(barrel->chairGeometryNormal.z, -1.0f);  // one value: ignored
    EXPECT_EQ(table.FindModel("crate2"), nullptr);
    EXPECT_EQ(table.FindModel(nullptr), nullptr);
    // Either spelling of "crate" is one key; the tagged one keeps its tag.
    for (int i = 0; i < table.GetModelCount(); ++i) {
        const ModelExParameters& m = table.GetModel(i);
        if (m.impactTag == "wood") {
            EXPECT_EQ(m.flags, MODEL_EX_IMPACT_TAG | MODEL_EX_SWEEP_TEST);
            // A zero normal has no length to divide by and stays zero, unlike the one-value normal
            // of Barrel, which keeps the default -1.
            EXPECT_EQ(m.chairGeometryNormal.z, 0.0f);
        }
    }
}

TEST_F(StaticPhysicsTest, EmptyTableAndMissingFile)
{
    EXPECT_EQ(table.FindModel("crate"), nullptr);
    EXPECT_FALSE(table.Load(files.Path("missing.vaskvs").c_str()));
    EXPECT_EQ(table.GetMaterialCount(), 0);
    EXPECT_TRUE(table.Load(files.Put("empty.vaskvs", "root { }").c_str()));
    EXPECT_EQ(table.GetModelCount(), 0);
}

TEST_F(StaticPhysicsTest, ReferencesOutsideTheTablesAreRefused)
{
    LoadText("root { Templates { Template { } } Materials { Material { } Material { Density = 2.0; } } }");
    StaticPhysicsRef ref;
    EXPECT_TRUE(table.MakeRef(1, 3, 0, ref));
    EXPECT_FLOAT_EQ(ref.material->density, 2.0f);
    EXPECT_EQ(*ref.physicsTemplate, 0xFFu);
    EXPECT_EQ(ref.shapeKind, 3);
    struct Case {
        uint8_t material, physicsTemplate;
    };
    // With two materials and one template, 2 and 1 are the first indices past the end; 255 is the
    // largest a uint8_t holds.
    for (const Case& c : {Case{2, 0}, Case{0, 1}, Case{255, 255}}) {
        VaskTest::LogCapture log;
        EXPECT_FALSE(table.MakeRef(c.material, 0, c.physicsTemplate, ref));
        EXPECT_TRUE(log.Contains("WARNING: Static physics reference out of range"));
        // ref still holds the pointers from the successful call, so the nulls show that a refusal
        // clears both, even when one index was valid, as material 0 is in {0, 1}.
        EXPECT_EQ(ref.material, nullptr);
        EXPECT_EQ(ref.physicsTemplate, nullptr);
    }
}

}  // namespace

namespace {

TEST(ValueKeyCheckTest, KeysOfTheWrongTypeAreReported)
{
    using namespace Vask;
    VaskTest::TreeFolder files;
    auto tree = files.Load("root { Material { density = 3; Friction = 0.5; SweepTest = 1; Other = 1; } "
                           "collision { collisionPlane = 1; offset = 1.0, 2.0; } }");
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> reported;
    auto report = [](void* context, const char* key, const char*) {
        static_cast<std::vector<std::string>*>(context)->push_back(key);
    };
    // Names match without regard to case; keys the table does not name are
    // not looked at.
    EXPECT_EQ(CheckValueKeys(*tree->FindChild("Material"), PHYSICS_MATERIAL_KEYS, report, &reported), 2);
    // The report carries the table's spelling: the tree's density comes back as Density.
    EXPECT_EQ(reported, (std::vector<std::string>{"Density", "SweepTest"}));
    reported.clear();
    static constexpr ValueKeySpec keys[] = {{"collisionPlane", "i|b"}, {"offset", "fff"}};
    // The int satisfies "i|b"; offset has two values where "fff" wants three, so it alone is
    // reported.
    EXPECT_EQ(CheckValueKeys(*tree->FindChild("collision"), MakeKeyTable("collision", keys), report, &reported), 1);
    EXPECT_EQ(reported, (std::vector<std::string>{"offset"}));
}

}  // namespace
