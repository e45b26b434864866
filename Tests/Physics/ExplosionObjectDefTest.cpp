// Explosion object definitions: the reader, its defaults and the cache.
#include "Physics/ExplosionObjectDef.h"

#include "Physics/PhysicsBody.h"
#include "Physics/PhysicsLibrary.h"
#include "PhysicsTestSupport.h"

#include <cmath>

namespace {

using namespace Vask;

// Writes small definition files into a temporary folder, loads them through the shared cache and
// checks the fields read, the defaults and the life of the cache. The cache counts its users:
// definitions are loaded between an acquire and its release, and the last release drops them all
// and raises the generation. The fixture holds one such use for the length of a test, while the
// cache's own test counts by hand. The last two tests need no cache and work on a definition and a
// part directly.
class ExplosionTest : public ::testing::Test {
protected:
    // Being the only user, each fixture test starts with an empty cache, and pointers to its
    // definitions must not be kept past TearDown.
    void SetUp() override { ExplosionObjectDef::AcquireCache(); }
    void TearDown() override { ExplosionObjectDef::ReleaseCache(); }
    VaskTest::TreeFolder files;
};

TEST_F(ExplosionTest, PartsAndTheirDefaults)
{
    // The values sit on both sides of the reader's rules: an offset of 0.001 counts and 0.000001
    // does not, a friction of 300000 becomes infinite and 255000 stays finite, and Mass is an int
    // where Density is a float.
    const std::string path = files.Put(
        "crate.vaskvs", "root { ExplosionObject { ExplodeForce = 40; Glass = 2; UniqueId = 7; EFlags = 4;\n"
                        "  Part { }\n"
                        "  Part { Model = \"crate_a\"; Type = 2; size = 0.5, 3.0, 9.0; PhysicsEnabled = false;\n"
                        "         Friction = 300000.0; Offset = 0.0, 0.0, 0.001; Sweep = true; CastShadow = true;\n"
                        "         Mass = 4; Density = 2.5; Rotation = 0.0, 1.0, 0.0, 0.0; }\n"
                        "  Part { Type = 5; Friction = 255000.0; Offset = 0.0, 0.0, 0.000001; Axis = 1; }\n"
                        "  Part { Type = 1; size = 0.75, 1.0, 1.0; CanbeForced = true; }\n"
                        "} }");
    ExplosionObjectDef* def = ExplosionObjectDef::FindOrLoad(path.c_str());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->m_iExplodeForce, 40);
    EXPECT_EQ(def->m_iGlass, 2);
    EXPECT_EQ(def->m_dwUniqueId, 7u);
    EXPECT_EQ(def->m_dwFlags, 4u);
    // Fatal on failure, because the parts are indexed up to 3 below.
    ASSERT_EQ(def->m_nParts, 4);

    const ExplosionPart& plain = def->m_pParts[0];
    EXPECT_EQ(plain.flags, EXPLOSION_PART_PHYSICS);
    // The shape pointer leads into the part itself, to whichever of its records the type selects;
    // without a type that is the box.
    ASSERT_EQ(plain.shape, &plain.box);
    EXPECT_EQ(plain.box.m_Sides.x, 0.0f);
    EXPECT_EQ(plain.mass, 1.0f);
    EXPECT_EQ(plain.friction, 300.0f);
    EXPECT_EQ(plain.rotation.w, 1.0f);
    EXPECT_EQ(plain.destroyForce, 65535);
    EXPECT_EQ(plain.minPushForce, 10000);
    EXPECT_EQ(plain.pushForce, 2000.0f);

    const ExplosionPart& capsule = def->m_pParts[1];
    EXPECT_STREQ(capsule.model.c_str(), "crate_a");
    // PhysicsEnabled = false takes away the flag that the plain part has by default.
    EXPECT_EQ(capsule.flags, EXPLOSION_PART_OFFSET | EXPLOSION_PART_SWEEP | EXPLOSION_PART_CAST_SHADOW);
    ASSERT_EQ(capsule.shape, &capsule.capsule);
    EXPECT_EQ(capsule.capsule.m_Axis, 0);
    // A capsule takes its radius and length from the first two sizes; the 9.0 is not used.
    EXPECT_EQ(capsule.capsule.m_Radius, 0.5f);
    EXPECT_EQ(capsule.capsule.m_Length, 3.0f);
    EXPECT_TRUE(std::isinf(capsule.friction));
    EXPECT_EQ(capsule.mass, 1.0f);  // an int "Mass" keeps the default
    EXPECT_EQ(capsule.density, 2.5f);
    EXPECT_EQ(capsule.rotation.y, 1.0f);

    const ExplosionPart& none = def->m_pParts[2];
    // Type 5 selects no shape, so users of a part must expect a null pointer.
    EXPECT_EQ(none.shape, nullptr);
    EXPECT_EQ(none.friction, 255000.0f);
    EXPECT_EQ(none.flags, EXPLOSION_PART_PHYSICS);

    const ExplosionPart& sphere = def->m_pParts[3];
    ASSERT_EQ(sphere.shape, &sphere.sphere);
    EXPECT_EQ(sphere.sphere.m_Radius, 0.75f);
    EXPECT_EQ(sphere.flags, EXPLOSION_PART_PHYSICS | EXPLOSION_PART_CAN_BE_FORCED);

    // A copy of a part points at its own shape record.
    ExplosionPart copy = sphere;
    EXPECT_EQ(copy.shape, &copy.sphere);
    // Assignment has to re-aim the pointer just as construction does; a memberwise copy would
    // still point into the source part.
    copy = capsule;
    EXPECT_EQ(copy.shape, &copy.capsule);
    copy = none;
    EXPECT_EQ(copy.shape, nullptr);

    // Names differing in case find the same definition.
    EXPECT_EQ(ExplosionObjectDef::FindOrLoad(files.Path("CRATE.Vaskvs").c_str()), def);
}

TEST_F(ExplosionTest, DefinitionWithoutPartsAndFailedLoads)
{
    // The lower-case key is accepted, and a definition without parts is a valid result, unlike the
    // null of a failed load.
    const std::string empty = files.Put("empty.vaskvs", "root { explosionobject { } }");
    ExplosionObjectDef* def = ExplosionObjectDef::FindOrLoad(empty.c_str());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->m_nParts, 0);
    EXPECT_EQ(def->m_iExplodeForce, 16);
    EXPECT_EQ(def->m_dwUniqueId, 0xFFFFFFFFu);

    const std::string later = files.Path("later.vaskvs");
    EXPECT_EQ(ExplosionObjectDef::FindOrLoad(later.c_str()), nullptr);
    // This file reads well but holds no ExplosionObject, which also counts as a failure.
    EXPECT_EQ(ExplosionObjectDef::FindOrLoad(files.Put("other.vaskvs", "root { Other { } }").c_str()), nullptr);
    // A failed name is not remembered: the file is read when it exists.
    files.Put("later.vaskvs", "root { ExplosionObject { Glass = 1; } }");
    ExplosionObjectDef* found = ExplosionObjectDef::FindOrLoad(later.c_str());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_iGlass, 1);
}

TEST_F(ExplosionTest, TheTwentyFifthDefinitionTakesASecondBlock)
{
    // The pool takes no memory until the first load. It then grows in blocks of 24, so 25
    // different names need two blocks, 48 records.
    const int32_t before = ExplosionObjectDef::GetCachePoolSize();
    for (int i = 0; i < 25; ++i) {
        const std::string path = files.Put("d" + std::to_string(i) + ".vaskvs", "root { ExplosionObject { } }");
        ASSERT_NE(ExplosionObjectDef::FindOrLoad(path.c_str()), nullptr);
    }
    EXPECT_EQ(before, 0);
    EXPECT_EQ(ExplosionObjectDef::GetCachePoolSize(), 48);
}

TEST(ExplosionCacheTest, LastReleaseFlushesTheCache)
{
    // No fixture here: its own use of the cache would keep the count above zero and the flush
    // would never come.
    VaskTest::TreeFolder files;
    const std::string path = files.Put("a.vaskvs", "root { ExplosionObject { Glass = 3; } }");
    ExplosionObjectDef::AcquireCache();
    ExplosionObjectDef::AcquireCache();
    const int32_t generation = ExplosionObjectDef::GetGeneration();
    ASSERT_NE(ExplosionObjectDef::FindOrLoad(path.c_str()), nullptr);
    ExplosionObjectDef::ReleaseCache();
    EXPECT_EQ(ExplosionObjectDef::GetGeneration(), generation);
    EXPECT_GT(ExplosionObjectDef::GetCachePoolSize(), 0);
    ExplosionObjectDef::ReleaseCache();
    EXPECT_EQ(ExplosionObjectDef::GetGeneration(), generation + 1);
    EXPECT_EQ(ExplosionObjectDef::GetCachePoolSize(), 0);
    // A release too many does not leave the count below zero: the next
    // user's cache survives until that user releases it.
    ExplosionObjectDef::ReleaseCache();
    ExplosionObjectDef::AcquireCache();
    ASSERT_NE(ExplosionObjectDef::FindOrLoad(path.c_str()), nullptr);
    const int32_t held = ExplosionObjectDef::GetGeneration();
    // Had the extra release left the count at -1, the two acquires would bring it to 1 and this
    // release to 0, flushing a cache still in use.
    ExplosionObjectDef::AcquireCache();
    ExplosionObjectDef::ReleaseCache();
    EXPECT_EQ(ExplosionObjectDef::GetGeneration(), held);
    ExplosionObjectDef::ReleaseCache();
}

TEST(ExplosionInlineTest, InlineValuesAndClear)
{
    ExplosionObjectDef def;
    def.SetInline(30, 1, 99, true, 5);
    EXPECT_EQ(def.m_dwFlags, EXPLOSION_DEF_INLINE);
    EXPECT_EQ(def.m_iExtra, 5);
    // The fourth argument alone switches the inline flag, and a second call replaces the flags
    // instead of adding to them.
    def.SetInline(30, 1, 99, false, 5);
    EXPECT_EQ(def.m_dwFlags, 0u);
    def.Clear();
    EXPECT_EQ(def.m_iExplodeForce, 16);
    EXPECT_EQ(def.m_iGlass, -1);
    EXPECT_EQ(def.m_iExtra, 0);
}

TEST(ExplosionPartMassTest, PartWithoutKeysGivesABodyAUsableMass)
{
    // A broken piece's body takes a box of the part's density and sides,
    // adjusted to mass 1: a part without keys has no sides.
    const ExplosionPart part;
    // Zero sides give zero mass, which cannot be scaled to 1, so the adjusting does not help and
    // the body has to fall back to a unit mass.
    PhysicsMass mass;
    MassSetBox(mass, part.density, part.box.m_Sides.x, part.box.m_Sides.y, part.box.m_Sides.z);
    MassAdjust(mass, 1.0f);
    PhysicsWorld world;
    PhysicsBody body;
    body.Register(&world);
    // The capture must exist before SetMass, which writes the warning.
    VaskTest::LogCapture log;
    body.SetMass(mass);
    EXPECT_TRUE(log.Contains("WARNING: Unusable body mass"));
    EXPECT_EQ(body.GetMass().mass, 1.0f);
}

}  // namespace
