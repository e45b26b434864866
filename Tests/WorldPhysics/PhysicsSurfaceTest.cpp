// Physics descriptions of item templates and the surface materials with
// their texture list.
#include "WorldPhysics/PhysicsSurface.h"

#include "Physics/PhysicsLibrary.h"
#include "Physics/PhysicsTestSupport.h"
#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundManager.h"

#include <cmath>
#include <cstring>

namespace {

using namespace Vask;

// ---------------------------------------------------------------------------
// Physics descriptions

class PhysicsDescTest : public ::testing::Test {
protected:
    // The description read from the text of a "Physics" block.
    PhysicsDesc Read(const std::string& block)
    {
        // The block is wrapped in a root node, as the parser is given a whole tree and the
        // description only its Physics child.
        auto tree = files.Load("root { Physics { " + block + " } }");
        PhysicsDesc desc;
        if (tree) {
            const VScriptNode* node = tree->FindChild("Physics");
            if (node)
                desc.Load(*node);
        }
        // Returned by value while the tree goes away here, so the shape must point into the object
        // the caller receives and not into anything local.
        return desc;
    }
    VaskTest::TreeFolder files;
};

TEST_F(PhysicsDescTest, EmptyBlockGivesTheDefaults)
{
    // Load still runs on the empty block, so these are the values it leaves when no key is
    // present, not just those of the constructor.
    const PhysicsDesc desc = Read("");
    EXPECT_EQ(desc.shape, nullptr);
    EXPECT_FLOAT_EQ(desc.mass.mass, 8.0f);  // a 2 x 2 x 2 box at density 1
    EXPECT_EQ(desc.disableSteps, 15);
    EXPECT_FLOAT_EQ(desc.disableVelocity, 0.02f);
    EXPECT_FLOAT_EQ(desc.disableAngularVelocity, 0.02f);
    EXPECT_FLOAT_EQ(desc.contact.friction, 100.0f);
    EXPECT_FLOAT_EQ(desc.contact.softErp, 0.175f);
    EXPECT_FLOAT_EQ(desc.contact.bounce, 0.1f);
    EXPECT_FLOAT_EQ(desc.contact.bounceVelocity, 1.0f);
    // Soft ERP and bounce both default to nonzero values, and each nonzero value sets its own mode
    // bit. ContactValues below zeroes them one at a time.
    EXPECT_EQ(desc.contact.mode, 12u);
    EXPECT_FALSE(desc.sweep.enabled);
    EXPECT_EQ(desc.collisionPlane, 0u);
}

TEST_F(PhysicsDescTest, ContactValues)
{
    struct Case {
        const char* block;
        uint32_t mode;
        bool infiniteFriction;
    };
    // The mode is derived from the values. The first case zeroes both and gets no bits. The second
    // zeroes only bounce and keeps the soft ERP bit, and its negative friction becomes infinite.
    // The third zeroes only erp; its bounce stays at the default 0.1, so the bounce bit remains.
    const Case cases[] = {
        {"contactStatic { erp = 0.0; bounce = 0.0; }", 0, false},
        {"contactStatic { friction = -1.0; bounce = 0.0; }", CONTACT_SOFT_ERP, true},
        {"contactStatic { erp = 0.0; bounceVelocity = 3.0; }", CONTACT_BOUNCE, false},
    };
    for (const Case& c : cases) {
        const PhysicsDesc desc = Read(c.block);
        EXPECT_EQ(desc.contact.mode, c.mode) << c.block;
        EXPECT_EQ(std::isinf(desc.contact.friction), c.infiniteFriction) << c.block;
    }
}

TEST_F(PhysicsDescTest, CollisionShapes)
{
    // No radius is given, so the shape takes the default of 1.
    const PhysicsDesc sphere = Read("collision { class = \"Sphere\"; }");
    ASSERT_EQ(sphere.shape, &sphere.sphere);
    EXPECT_EQ(sphere.sphere.m_Radius, 1.0f);
    // The default mass is built from twice the shape's size at density 1: radius 2 gives 4/3 * pi
    // * 8, about 33.5. The box below follows the same rule.
    EXPECT_NEAR(sphere.mass.mass, 4.0f / 3.0f * 3.14159265f * 8.0f, 1e-3f);  // radius 2

    // With no class key the collision node describes a box.
    const PhysicsDesc box = Read("collision { sides = 1.0, 2.0, 3.0; offset = 0.0, 0.5, 0.0; collisionPlane = true;"
                                 " sweep { enabled = 1; velocity = 10.0; } }");
    ASSERT_EQ(box.shape, &box.box);
    EXPECT_EQ(box.box.m_Sides.z, 3.0f);
    EXPECT_EQ(box.offset.y, 0.5f);
    EXPECT_EQ(box.collisionPlane, 1u);
    EXPECT_TRUE(box.sweep.enabled);
    // The velocity is stored squared: 10 becomes 100. The sweep radius and bounce checked next are
    // not in the block and show their defaults.
    EXPECT_EQ(box.sweep.velocitySquared, 100.0f);
    EXPECT_EQ(box.sweep.radius, 1.0f);
    EXPECT_FLOAT_EQ(box.sweep.bounce, 0.3f);
    EXPECT_FLOAT_EQ(box.mass.mass, 48.0f);  // 2 x 4 x 6

    struct Axis {
        const char* text;
        int32_t axis;
    };
    // Axis letters are read without regard to case, and a letter that names no axis, such as w,
    // gives 2, the z axis.
    for (const Axis& a : {Axis{"\"y\"", 1}, Axis{"\"X\"", 0}, Axis{"\"w\"", 2}}) {
        const PhysicsDesc capsule = Read(std::string("collision { class = \"cylinder\"; axis = ") + a.text +
                                         "; radius = 0.5; }");
        // The class name cylinder selects the capsule member.
        ASSERT_EQ(capsule.shape, &capsule.capsule);
        EXPECT_EQ(capsule.capsule.m_Axis, a.axis) << a.text;
        EXPECT_EQ(capsule.capsule.m_Radius, 0.5f);
        // The length is not given and defaults to 1.
        EXPECT_EQ(capsule.capsule.m_Length, 1.0f);
    }
}

TEST_F(PhysicsDescTest, UnknownClassLeavesTheCollisionNodeAtOnce)
{
    VaskTest::LogCapture log;
    // The offset and the collision plane are written after the class on purpose: Load gives up on
    // the node at the unknown class, so neither may reach the description. The mass stays that of
    // the default 2 x 2 x 2 box.
    const PhysicsDesc desc = Read("collision { class = \"cone\"; offset = 1.0, 1.0, 1.0; collisionPlane = 1; }");
    EXPECT_TRUE(log.Contains("WARNING: Unknown collision classID <cone>"));
    EXPECT_EQ(desc.shape, nullptr);
    EXPECT_EQ(desc.offset.x, 0.0f);
    EXPECT_EQ(desc.collisionPlane, 0u);
    EXPECT_FLOAT_EQ(desc.mass.mass, 8.0f);
}

TEST_F(PhysicsDescTest, MassOperationsAndWeight)
{
    const PhysicsDesc weighed = Read("weight = 50.0;");
    // A weight of 50 becomes a mass of 5, a tenth of it.
    EXPECT_FLOAT_EQ(weighed.mass.mass, 5.0f);
    const PhysicsDesc plain = Read("");
    // The weight rescales the mass already there instead of building a new one, so the inertia
    // shrinks by the same ratio, 5 / 8.
    EXPECT_FLOAT_EQ(weighed.mass.I[0], plain.mass.I[0] * 5.0f / 8.0f);
    // A weight of zero or less is ignored and the default mass of 8 stays.
    EXPECT_FLOAT_EQ(Read("weight = 0.0;").mass.mass, 8.0f);
    EXPECT_FLOAT_EQ(Read("weight = -3.0;").mass.mass, 8.0f);

    // The last of the set operations wins.
    const PhysicsDesc sphere = Read("mass { setBox = 1.0, 1.0, 1.0, 1.0; setSphere = 3.0, 1.0; }");
    // The density comes first, then the radius: 3 * 4/3 * pi * 1 = 4 pi, about 12.57. The box set
    // before it adds nothing.
    EXPECT_NEAR(sphere.mass.mass, 4.0f * 3.14159265f, 1e-4f);
    // A rotation turns the box's inertia, the translation moves the turned mass.
    const PhysicsDesc turned = Read("mass { setBox = 1.0, 1.0, 2.0, 4.0; rotate = 0.0, 0.0, 90.0; }");
    // The box has density 1 and sides 1, 2 and 4, so mass 8. I[0] and I[5] are the x and y
    // diagonal terms: 8/12 * (4 + 16) = 13.33 and 8/12 * (1 + 16) = 11.33. A quarter turn about z
    // swaps them.
    const PhysicsDesc moved =
        Read("mass { setBox = 1.0, 1.0, 2.0, 4.0; rotate = 0.0, 0.0, 90.0; Translate = 0.0, 0.0, 1.0; }");
    const PhysicsDesc box = Read("mass { setBox = 1.0, 1.0, 2.0, 4.0; }");
    EXPECT_NEAR(turned.mass.I[0], box.mass.I[5], 1e-4f);
    EXPECT_NEAR(turned.mass.I[5], box.mass.I[0], 1e-4f);
    // c is the centre of mass, and index 2 is its z component.
    EXPECT_FLOAT_EQ(moved.mass.c[2], 1.0f);
    // About the origin: the parallel-axis term of mass 8 at distance 1.
    EXPECT_NEAR(moved.mass.I[0], turned.mass.I[0] + 8.0f, 1e-4f);
    // The values are density, axis, radius and length; the axis is written as an int. The volume
    // is pi * 1 * 2, a flat-ended cylinder without the round caps a capsule would add.
    const PhysicsDesc cylinder = Read("mass { setCylinder = 1.0, 1, 1.0, 2.0; }");
    EXPECT_NEAR(cylinder.mass.mass, 3.14159265f * 2.0f, 1e-4f);
}

TEST_F(PhysicsDescTest, KeysAreTakenBitForBitWhateverTheirType)
{
    // A float where an int belongs is read as its bit pattern.
    const PhysicsDesc desc = Read("disableSteps = 1.0; disableVelocity = 0.5;");
    // Taken as an int, this pattern is 1065353216, so step counts in the data must be written
    // without a decimal point.
    EXPECT_EQ(desc.disableSteps, 0x3F800000);
    EXPECT_EQ(desc.disableVelocity, 0.5f);
}

TEST_F(PhysicsDescTest, BoxWithoutSidesGetsAUnitMass)
{
    VaskTest::LogCapture log;
    // Without sides the box yields no usable mass. Load then warns and sets a mass of 1, not the 8
    // that an empty block gets.
    const PhysicsDesc desc = Read("collision { class = \"box\"; }");
    EXPECT_TRUE(log.Contains("WARNING: Physics description without a usable mass"));
    EXPECT_EQ(desc.mass.mass, 1.0f);
    EXPECT_TRUE(IsMassUsable(desc.mass));
}

TEST_F(PhysicsDescTest, CopyPointsAtItsOwnShape)
{
    // One block for each shape class, and an empty one for the description without a shape, whose
    // copy must keep a null pointer.
    for (const char* block : {"collision { class = \"box\"; sides = 1.0, 1.0, 1.0; }",
                              "collision { class = \"sphere\"; }", "collision { class = \"cylinder\"; }", ""}) {
        const PhysicsDesc desc = Read(block);
        const PhysicsDesc copy = desc;
        // Assignment is tested apart from copy construction, since each has to aim the shape
        // pointer anew.
        PhysicsDesc assigned;
        assigned = desc;
        // The cast gives both list elements the same pointer type, which the braced list needs to
        // deduce its own.
        for (const PhysicsDesc* d : {&copy, static_cast<const PhysicsDesc*>(&assigned)}) {
            if (!desc.shape) {
                EXPECT_EQ(d->shape, nullptr);
                continue;
            }
            // A plain memberwise copy would fail here: its shape would still point into the source
            // and dangle once the source is gone.
            EXPECT_NE(d->shape, desc.shape) << block;
            EXPECT_TRUE(d->shape == &d->box || d->shape == &d->sphere || d->shape == &d->capsule) << block;
            // The class id shows that the pointer went to the member matching the source's shape,
            // not merely to one of the copy's own.
            EXPECT_EQ(d->shape->m_ClassId, desc.shape->m_ClassId);
        }
    }
}

TEST(PhysicsDescDeathTest, MissingPhysicsBlockEndsTheProgram)
{
    // The call runs in a child process, and the pattern is matched against what that process
    // writes to the error stream. The pattern includes the file and line number, so the message
    // has to keep saying 181 wherever the function stands. The parentheses are escaped because the
    // pattern is a regular expression.
    EXPECT_EXIT(ReportMissingPhysics(), ::testing::ExitedWithCode(255),
                "Assertion failed! \\(0\\) -> File \\( Src/WorldPhysics/PhysicsSurface.cpp \\), Line \\( 181 \\)");
}

// ---------------------------------------------------------------------------
// Surface materials

class SurfaceTest : public ::testing::Test {
protected:
    // Each test starts with no tables loaded and drops its own at the end, so surfaces and table
    // ids never carry over between tests.
    void SetUp() override { InitSurfaces(); }
    void TearDown() override { ShutdownSurfaces(); }

    // Gives the id that UnloadSurfaceTable takes, or -1 when the text does not parse or the loader
    // refuses the tree.
    int32_t LoadTable(const std::string& children)
    {
        auto tree = files.Load("root { " + children + " }");
        return tree ? LoadSurfaceTable(*tree) : -1;
    }
    // A texture list from lines (CR LF).
    bool LoadTextures(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        // The loader takes a path, so the text is first written to a file in the test folder.
        const std::string path = files.Path("TextureSurfaces.vask");
        VaskTest::WriteBytes(path, text);
        return LoadTextureSurfaces(path.c_str());
    }
    VaskTest::TreeFolder files;
};

TEST_F(SurfaceTest, TypesAndTheDefaultSurface)
{
    const int32_t typed = LoadTable("SurfaceMaterial \"ice\" { SurfaceType = \"ICE\"; }"
                                    "SurfaceMaterial \"snow\" { SurfaceType = \"snow\"; }");
    ASSERT_GE(typed, 0);
    EXPECT_EQ(FindSurfaceMaterial("ICE")->surfaceType, 17);
    EXPECT_EQ(FindSurfaceMaterial("Snow")->surfaceType, 17);
    // Ice and snow share type 17, and neither can serve as the default, which needs a surface of
    // type 0.
    EXPECT_EQ(GetDefaultSurfaceMaterial(), nullptr);
    const int32_t plain = LoadTable("SurfaceMaterial \"glass\" { SurfaceType = \"Glass\"; }"
                                    "SurfaceMaterial \"odd\" { SurfaceType = \"Mud\"; }"
                                    "SurfaceMaterial \"bare\" { }");
    EXPECT_NE(plain, typed);
    // An unknown type name reads as type 0. That makes this surface the default, ahead of glass,
    // which comes first in the table but has a type of its own.
    EXPECT_EQ(FindSurfaceMaterial("odd")->surfaceType, 0);
    EXPECT_EQ(GetDefaultSurfaceMaterial(), FindSurfaceMaterial("odd"));
    EXPECT_EQ(FindSurfaceMaterial(nullptr), nullptr);
    // A tree without a single SurfaceMaterial is refused.
    EXPECT_EQ(LoadTable("Other { }"), -1);
    // Unloading chooses the default again from what is left.
    UnloadSurfaceTable(plain);
    EXPECT_EQ(FindSurfaceMaterial("odd"), nullptr);
    // Only ice and snow are left, so there is no default again.
    EXPECT_EQ(GetDefaultSurfaceMaterial(), nullptr);
    // Ids that belong to no table are ignored and the remaining table stays loaded.
    UnloadSurfaceTable(-1);
    UnloadSurfaceTable(12345);
    EXPECT_NE(FindSurfaceMaterial("ice"), nullptr);
}

TEST_F(SurfaceTest, FlagsCamoNamesAndValues)
{
    // Longer than a surface name may be: the stored name is cut to 31 characters, and it is found
    // under that cut name below.
    const std::string longName(40, 'n');
    LoadTable("SurfaceMaterial \"shoot\" { ShootThrough = true; }"
              "SurfaceMaterial \"shootblind\" { ShootThrough = true; VisionThrough = false; }"
              "SurfaceMaterial \"vision\" { VisionThrough = true; VehicleSkip = true; Script = true; }"
              "SurfaceMaterial \"camo\" { camo = 10, 20, 30, 40, 50, 60; PhysicsFriction = 2; PhysicsSlip = 0.25; }"
              "SurfaceMaterial \"" +
              longName + "\" { }");
    struct Case {
        const char* name;
        uint32_t flags;
    };
    // ShootThrough alone also sets the vision bit, giving 0x2 | 0x1 = 0x3, unless VisionThrough is
    // written as false, which leaves 0x2. VisionThrough does not set the shoot bit: vision,
    // vehicle skip and script make 0x1 | 0x4 | 0x8 = 0xD.
    for (const Case& c : {Case{"shoot", 0x3}, Case{"shootblind", 0x2}, Case{"vision", 0xD}, Case{"camo", 0x0}})
        EXPECT_EQ(FindSurfaceMaterial(c.name)->flags, c.flags) << c.name;
    const SurfaceMaterial* camo = FindSurfaceMaterial("camo");
    const uint8_t expected[6] = {10, 20, 30, 40, 50, 60};
    EXPECT_EQ(std::memcmp(camo->camo, expected, 6), 0);
    // A surface without camo values keeps 0xFF in its camo bytes.
    EXPECT_EQ(FindSurfaceMaterial("shoot")->camo[5], 0xFF);
    // Surface tables check the type of a value, unlike physics descriptions, which take the bits
    // as they are.
    EXPECT_FLOAT_EQ(camo->physicsFriction, 0.8f);  // an int keeps the default
    EXPECT_FLOAT_EQ(camo->physicsSlip, 0.25f);
    EXPECT_EQ(camo->penetrationPower, 100000000.0f);
    const SurfaceMaterial* cut = FindSurfaceMaterial(longName.substr(0, 31).c_str());
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::strlen(cut->name), 31u);
    // Without a sound manager every sound stays -1 and the tag empty.
    EXPECT_EQ(camo->stepSounds[4], -1);
    EXPECT_EQ(camo->physicsWoodSound, -1);
    EXPECT_TRUE(camo->physicsSoundTag.IsEmpty());
    // The lookup returns a const surface but GetDecalTexture is not a const method, hence the
    // cast.
    EXPECT_EQ(const_cast<SurfaceMaterial*>(camo)->GetDecalTexture(2), nullptr);
}

TEST_F(SurfaceTest, StepSoundSets)
{
    struct Case {
        const char* name;
        int32_t set;
    };
    // Names are matched without regard to case. An empty name gets the same set as Child, 2, which
    // is also the slot that Male1StepSound fills in the test below.
    for (const Case& c : {Case{"woman1", 4}, Case{"Male2", 3}, Case{"PLAYER", 0}, Case{"Child", 2}, Case{"", 2}})
        EXPECT_EQ(GetStepSoundSet(c.name), c.set) << c.name;
}

TEST_F(SurfaceTest, SoundsAreFoundInTheirChannelFirst)
{
    // The inner scope destroys the sound manager before the loopback audio is switched off at the
    // end.
    ASSERT_TRUE(UseLoopbackAudio(44100));
    {
        SoundManager sounds;
        ASSERT_TRUE(sounds.Initialize(nullptr, 0, 255));
        const int32_t bank = sounds.AddBank("test");
        SoundEffectSettings settings;
        // The same name is registered in two channels, with the wrong one first, so a search that
        // simply took the first match would return this id.
        const int32_t fallElsewhere = sounds.AddEffectDesc("fall", settings, 0, bank);
        const int32_t fallInFive = sounds.AddEffectDesc("fall", settings, 5, bank);
        const int32_t wood = sounds.AddEffectDesc("wood", settings, 2, bank);
        const int32_t step = sounds.AddEffectDesc("step", settings, 1, bank);
        // If both registrations shared one id, the channel check below would prove nothing.
        ASSERT_NE(fallInFive, fallElsewhere);
        // Sound names are turned into ids while the table loads, so the manager and its effects
        // must exist before this call.
        LoadTable("SurfaceMaterial \"floor\" { BodyFallSound = \"FALL\"; PhysicsWoodSound = \"wood\";"
                  " Male1StepSound = \"step\"; KnifeHitSound = \"none\"; PhysicsSoundTag = \"planks\"; }");
        const SurfaceMaterial* floor = FindSurfaceMaterial("floor");
        EXPECT_EQ(floor->bodyFallSound, fallInFive);
        EXPECT_EQ(floor->physicsWoodSound, wood);  // not in channel 4: all channels
        EXPECT_EQ(floor->stepSounds[2], step);
        EXPECT_EQ(floor->stepSounds[0], -1);
        // No effect is called none, so the lookup finds nothing and the id stays -1.
        EXPECT_EQ(floor->knifeHitSound, -1);
        EXPECT_STREQ(floor->physicsSoundTag.c_str(), "planks");
    }
    UseLoopbackAudio(0);
}

TEST_F(SurfaceTest, TextureList)
{
    LoadTable("SurfaceMaterial \"default\" { } SurfaceMaterial \"metal\" { SurfaceType = \"Metal\"; }");
    // The lines cover a plain entry, a surface name that does not exist, an empty line, options
    // with spaces around them and text after the bracket, and a line with too few fields, which
    // must add no entry.
    ASSERT_TRUE(LoadTextures({
        "Textures\\Crate.dds x metal <raypixel=1>",
        "Textures\\Wall.dds x unknown",
        "",
        "Textures\\Grate.dds x metal < raypixel = 3 , other = 2 > trailing",
        "two words",
    }));
    // Starts at a value no entry has, so the checks show that the lookup wrote it.
    int32_t raypixel = -5;
    EXPECT_EQ(FindTextureSurface("textures\\CRATE.dds<mips=none>", &raypixel), FindSurfaceMaterial("metal"));
    EXPECT_EQ(raypixel, 1);
    // An entry with an unknown surface is kept and resolves to the default surface. It has no
    // options, so its raypixel is 0.
    EXPECT_EQ(FindTextureSurface("Textures\\Wall.dds", &raypixel), GetDefaultSurfaceMaterial());
    EXPECT_EQ(raypixel, 0);
    EXPECT_EQ(FindTextureSurface("Textures\\Grate.dds", &raypixel), FindSurfaceMaterial("metal"));
    EXPECT_EQ(raypixel, 3);
    // The two misses differ: a name that is not in the list sets raypixel to 0, while a null name
    // returns without touching it.
    raypixel = 9;
    EXPECT_EQ(FindTextureSurface("two", &raypixel), nullptr);
    EXPECT_EQ(raypixel, 0);
    raypixel = 9;
    EXPECT_EQ(FindTextureSurface(nullptr, &raypixel), nullptr);
    EXPECT_EQ(raypixel, 9);
    // The collision kernel reaches both lookups through its surface look-up.
    EXPECT_EQ(g_SurfaceLookup->FindSurface("METAL"), FindSurfaceMaterial("metal"));
    EXPECT_EQ(g_SurfaceLookup->FindTextureSurface("Textures\\Crate.dds", &raypixel), FindSurfaceMaterial("metal"));
    EXPECT_FALSE(LoadTextureSurfaces(files.Path("missing.vask").c_str()));
}

TEST_F(SurfaceTest, UnloadedTableLeavesNoTextureEntryBehind)
{
    LoadTable("SurfaceMaterial \"base\" { }");
    // A second table with its own id, so it can be unloaded while the base table stays.
    const int32_t level = LoadTable("SurfaceMaterial \"levelmetal\" { SurfaceType = \"Metal\"; }");
    ASSERT_TRUE(LoadTextures({"Textures\\A.dds x levelmetal", "Textures\\B.dds x base"}));
    UnloadSurfaceTable(level);
    int32_t raypixel;
    // The entry is gone and not redirected to the default surface. Had it stayed, it would point
    // at a material that was unloaded with its table.
    EXPECT_EQ(FindTextureSurface("Textures\\A.dds", &raypixel), nullptr);
    // An entry whose surface belongs to the other table is untouched.
    EXPECT_EQ(FindTextureSurface("Textures\\B.dds", &raypixel), FindSurfaceMaterial("base"));
}

}  // namespace
