/*
 * Checks how the kernel picks a function for a pair of shape classes, what it does when the shapes
 * come in the mirrored order, and what it answers where no function exists. The expected tables
 * are written out here, and ExpectTablesAsRegistered compares them with the kernel's cell by cell.
 * Tables, surface look-up and level flag are shared by all tests, so the fixture runs Init before
 * each one and puts all three back afterwards. Other tests send shapes through Collision's entry
 * points, with Marker contacts showing whether anything was written.
 */
#include "Collision/BoxBox.h"
#include "Collision/CapsulePairs.h"
#include "Collision/Collision.h"
#include "Collision/Compound.h"
#include "Collision/MeshPairs.h"
#include "Collision/PrimitivePairs.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Vask;
using namespace CollisionTest;

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { Collision::Init(); }
    // Init refills the tables but leaves the look-up and the level flag as they are, so both are
    // put back by hand. Otherwise a later test could reach a look-up object that no longer exists.
    void TearDown() override
    {
        g_SurfaceLookup.Install(nullptr);
        Collision::SetLevelCollisionEnabled(true);
        Collision::Init();
    }
};

constexpr int32_t S = SHAPE_SPHERE, B = SHAPE_BOX, R = SHAPE_RAY, P = SHAPE_PLANE, M = SHAPE_MESH,
                  C = SHAPE_CAPSULE, K = SHAPE_COMPOUND;

// With swap set, the kernel calls the function with the two shapes exchanged and turns the
// contacts back afterwards. Sphere against ray, for example, runs CollideRaySphere, which takes
// the ray first.
struct CollideEntry {
    int32_t a, b;
    CollideFunction function;
    bool swap;
};

// The collide table as the kernel must hold it after Init.
const std::vector<CollideEntry>& ExpectedCollideTable()
{
    // Two mirrored cells share one function, and just one of them has swap set. Pairs left out
    // must stay empty: ray with ray, plane with plane, mesh with mesh, and plane with mesh in
    // either order.
    static const std::vector<CollideEntry> table = {
        {S, S, CollideSphereSphere, false},     {S, B, CollideSphereBox, false},
        {S, R, CollideRaySphere, true},         {S, P, CollideSpherePlane, false},
        {S, M, CollideSphereMeshContacts, false}, {S, C, CollideCapsuleSphere, true},
        {S, K, CollideCompoundShape, true},     {B, S, CollideSphereBox, true},
        {B, B, CollideBoxBox, false},           {B, R, CollideRayBox, true},
        {B, P, CollideBoxPlane, false},         {B, M, CollideMeshBox, true},
        {B, C, CollideCapsuleBox, true},        {B, K, CollideCompoundShape, true},
        {R, S, CollideRaySphere, false},        {R, B, CollideRayBox, false},
        {R, P, CollideRayPlane, false},         {R, M, CollideRayMesh, false},
        {R, C, CollideRayCapsule, false},       {R, K, CollideCompoundShape, true},
        {P, S, CollideSpherePlane, true},       {P, B, CollideBoxPlane, true},
        {P, R, CollideRayPlane, true},          {P, C, CollideCapsulePlane, true},
        {P, K, CollideCompoundShape, true},     {M, S, CollideSphereMeshContacts, true},
        {M, B, CollideMeshBox, false},          {M, R, CollideRayMesh, true},
        {M, C, CollideMeshCapsule, false},      {M, K, CollideCompoundShape, true},
        {C, S, CollideCapsuleSphere, false},    {C, B, CollideCapsuleBox, false},
        {C, R, CollideRayCapsule, true},        {C, P, CollideCapsulePlane, false},
        {C, M, CollideMeshCapsule, true},       {C, C, CollideCapsuleCapsule, false},
        {C, K, CollideCompoundShape, true},     {K, S, CollideCompoundShape, false},
        {K, B, CollideCompoundShape, false},    {K, R, CollideCompoundShape, false},
        {K, P, CollideCompoundShape, false},    {K, M, CollideCompoundShape, false},
        {K, C, CollideCompoundShape, false},    {K, K, CollideCompoundCompound, false},
    };
    return table;
}

// A test answers only yes or no, so its swap exchanges the arguments and leaves no contacts to
// turn round.
struct TestEntry {
    int32_t a, b;
    TestFunction function;
    bool swap;
};

// TestNever cells are symmetric: their swap flag does not matter.
const std::vector<TestEntry>& ExpectedTestTable()
{
    // Fewer pairs than for contacts: sphere with mesh is left out, and a capsule has a cell only
    // with a compound, where TestNever answers.
    static const std::vector<TestEntry> table = {
        {S, S, TestSphereSphere, false}, {S, B, TestSphereBox, false},  {S, R, TestRaySphere, true},
        {S, P, TestSpherePlane, false},  {S, K, TestNever, false},      {B, S, TestSphereBox, true},
        {B, B, TestBoxBox, false},       {B, R, TestRayBox, true},      {B, P, TestBoxPlane, false},
        {B, M, TestBoxMesh, false},      {B, K, TestNever, false},      {R, S, TestRaySphere, false},
        {R, B, TestRayBox, false},       {R, P, TestRayPlane, false},   {R, M, TestRayMesh, false},
        {R, K, TestNever, false},        {P, S, TestSpherePlane, true}, {P, B, TestBoxPlane, true},
        {P, R, TestRayPlane, true},      {P, K, TestNever, false},      {M, B, TestBoxMesh, true},
        {M, R, TestRayMesh, true},       {M, K, TestNever, false},      {C, K, TestNever, false},
        {K, S, TestNever, false},        {K, B, TestNever, false},      {K, R, TestNever, false},
        {K, P, TestNever, false},        {K, M, TestNever, false},      {K, C, TestNever, false},
        {K, K, TestCompoundCompound, false},
    };
    return table;
}

void ExpectTablesAsRegistered()
{
    for (int32_t a = 0; a < COLLISION_CLASS_COUNT; ++a) {
        for (int32_t b = 0; b < COLLISION_CLASS_COUNT; ++b) {
            SCOPED_TRACE("cell " + std::to_string(a) + ", " + std::to_string(b));
            const Collision::CollideCell collide = Collision::GetCollideCell(a, b);
            const CollideEntry* ce = nullptr;
            for (const CollideEntry& e : ExpectedCollideTable()) {
                if (e.a == a && e.b == b) {
                    ce = &e;
                }
            }
            if (ce) {
                EXPECT_EQ(collide.function, ce->function);
                EXPECT_EQ(collide.swap, ce->swap);
            } else {
                // A cell the table leaves out must be empty, so a function registered for one pair
                // too many is caught as well.
                EXPECT_EQ(collide.function, nullptr);
            }

            const Collision::TestCell test = Collision::GetTestCell(a, b);
            const TestEntry* te = nullptr;
            for (const TestEntry& e : ExpectedTestTable()) {
                if (e.a == a && e.b == b) {
                    te = &e;
                }
            }
            if (te) {
                EXPECT_EQ(test.function, te->function);
                if (te->function != TestNever) {
                    EXPECT_EQ(test.swap, te->swap);
                }
            } else {
                EXPECT_EQ(test.function, nullptr);
            }

            // Touched normals exist for box and ray against a mesh, in both orders. The box
            // function takes the box first while CollideMeshBox takes the mesh first, so the same
            // cell has opposite swap flags in the two tables.
            const Collision::NormalsCell normals = Collision::GetNormalsCell(a, b);
            if (a == B && b == M) {
                EXPECT_EQ(normals.function, TouchedNormalsBoxMesh);
                EXPECT_FALSE(normals.swap);
            } else if (a == M && b == B) {
                EXPECT_EQ(normals.function, TouchedNormalsBoxMesh);
                // The cell is filled, yet calling through it ends the program, as
                // NormalsWithTheMeshFirstEndTheProgram shows.
                EXPECT_TRUE(normals.swap);
            } else if (a == R && b == M) {
                EXPECT_EQ(normals.function, TouchedNormalsRayMesh);
                EXPECT_FALSE(normals.swap);
            } else if (a == M && b == R) {
                EXPECT_EQ(normals.function, TouchedNormalsRayMesh);
                EXPECT_TRUE(normals.swap);
            } else {
                EXPECT_EQ(normals.function, nullptr);
            }
        }
    }
}

TEST_F(KernelTest, TablesHoldEveryPairFunctionWithItsSwapFlag) { ExpectTablesAsRegistered(); }

TEST_F(KernelTest, RepeatedInitClearsAndRefillsTheSameTables)
{
    // A cell changed by hand is put back by the next Init.
    Collision::SetCollideFunction(0, SHAPE_SPHERE, CollideSphereSphere);
    // Class 0 has no entry in the expected table, so this cell was free and took the function.
    // Init has to empty it again, not just register its own pairs.
    EXPECT_EQ(Collision::GetCollideCell(0, SHAPE_SPHERE).function, CollideSphereSphere);
    Collision::Init();
    // This call meets tables that are already full. As a filled cell keeps its first function,
    // refilling only works after clearing.
    Collision::Init();
    ExpectTablesAsRegistered();
}

TEST_F(KernelTest, FirstRegistrationOfACellWins)
{
    // Init has filled both cells already, so these two calls change neither the cell they name nor
    // its mirror.
    Collision::SetCollideFunction(SHAPE_SPHERE, SHAPE_SPHERE, CollideBoxBox);
    Collision::SetTestFunction(SHAPE_SPHERE, SHAPE_BOX, TestNever);
    EXPECT_EQ(Collision::GetCollideCell(S, S).function, CollideSphereSphere);
    EXPECT_EQ(Collision::GetTestCell(S, B).function, TestSphereBox);
    EXPECT_EQ(Collision::GetTestCell(B, S).function, TestSphereBox);

    // A same-class registration fills its one cell without the swap flag.
    Collision::SetCollideFunction(8, 8, CollideSphereSphere);
    // No function is registered for class 8 by Init, so the cell was free.
    EXPECT_EQ(Collision::GetCollideCell(8, 8).function, CollideSphereSphere);
    EXPECT_FALSE(Collision::GetCollideCell(8, 8).swap);
}

TEST_F(KernelTest, MirroredCellNegatesNormalsAndSwapsShapes)
{
    const Matrix at = Translate(0, 0, 0);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &at;
    CollisionPlane plane(Vec3{0, 0, 1}, 0.5f);

    CollisionContact contact = Marker();
    ASSERT_EQ(Collision::Collide(&sphere, &plane, 4, &contact), 1);
    ExpectNear3(contact.normal, 0, 0, 1, 0);
    EXPECT_EQ(contact.shapeA, &sphere);
    EXPECT_EQ(contact.shapeB, &plane);
    const Vec3 position = contact.position;
    const float depth = contact.depth;

    contact = Marker();
    ASSERT_EQ(Collision::Collide(&plane, &sphere, 4, &contact), 1);
    // The same function ran as for the sphere first; the kernel then turned the normal and
    // exchanged the shapes. Position and depth do not depend on the order, so they are compared
    // exactly.
    ExpectNear3(contact.normal, 0, 0, -1, 0);
    EXPECT_EQ(contact.shapeA, &plane);
    EXPECT_EQ(contact.shapeB, &sphere);
    EXPECT_EQ(contact.position.z, position.z);
    EXPECT_EQ(contact.depth, depth);
}

TEST_F(KernelTest, NoRoomOrNoCellGivesNothing)
{
    const Matrix at = Translate(0, 0, 0);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &at;
    CollisionSphere other(1.0f);
    other.m_World = &at;
    CollisionRay ray(5.0f);
    ray.m_World = &at;
    CollisionPlane plane;
    // A bare CollisionShape with the mesh class is enough, since no function runs that would look
    // for triangles.
    CollisionShape meshA(SHAPE_MESH);
    CollisionShape meshB(SHAPE_MESH);

    CollisionContact contact = Marker();
    // The two spheres coincide, so only the lack of room explains the 0.
    EXPECT_EQ(Collision::Collide(&sphere, &other, 0, &contact), 0);
    EXPECT_EQ(Collision::Collide(&sphere, &other, -3, &contact), 0);
    EXPECT_TRUE(IsMarker(contact));

    struct Pair {
        CollisionShape* a;
        CollisionShape* b;
    };
    // Class numbers for which Init registers nothing. They must be answered like an empty cell,
    // even -1, which cannot index a table.
    CollisionShape classZero(0);
    CollisionShape classEight(8);
    CollisionShape classNine(9);
    CollisionShape classNegative(-1);
    const Pair empty[] = {{&ray, &ray},        {&plane, &plane},       {&meshA, &meshB},
                          {&plane, &meshA},    {&classZero, &sphere},  {&sphere, &classEight},
                          {&classNine, &sphere}, {&sphere, &classNegative}};
    for (const Pair& pair : empty) {
        EXPECT_EQ(Collision::Collide(pair.a, pair.b, 4, &contact), 0);
        EXPECT_FALSE(Collision::Test(pair.a, pair.b));
        Vec3 normal;
        EXPECT_EQ(Collision::CollectTouchedNormals(pair.a, pair.b, 4, &normal), 0);
    }
    EXPECT_TRUE(IsMarker(contact));
}

TEST_F(KernelTest, TestAnswersTheSameInBothOrders)
{
    TestRandom rnd(11);
    // No expected answer is worked out; the two orders only have to agree. Both end in
    // TestRaySphere, the second through the swap, so a ray and sphere passed the wrong way round
    // would show.
    for (int i = 0; i < 200; ++i) {
        const Matrix sphereAt = Translate(rnd.Range(-2, 2), rnd.Range(-2, 2), rnd.Range(-2, 2));
        CollisionSphere sphere(rnd.RangeF(0.1f, 1.5f));
        sphere.m_World = &sphereAt;
        const Matrix rayAt = RayMatrix(RandomPoint(rnd, 3.0), RandomDirection(rnd));
        CollisionRay ray(rnd.RangeF(0.5f, 6.0f));
        ray.m_World = &rayAt;
        EXPECT_EQ(Collision::Test(&ray, &sphere), Collision::Test(&sphere, &ray));
    }
}

TEST_F(KernelTest, CapsulesAndSphereMeshHaveNoTest)
{
    const Matrix at = Translate(0, 0, 0);
    CollisionCapsule capsule(1.0f, 4.0f, 1);
    capsule.m_World = &at;
    CollisionSphere sphere(1.0f);
    sphere.m_World = &at;
    CollisionBox box(Vec3{1, 1, 1});
    box.m_World = &at;
    CollisionCapsule other(1.0f, 4.0f, 0);
    other.m_World = &at;
    CollisionPlane plane(Vec3{0, 1, 0}, 0.0f);
    CollisionShape mesh(SHAPE_MESH);
    // Each of these shapes overlaps the capsule at the origin, so false means that there is no
    // test function, not that they miss.
    for (CollisionShape* shape : std::vector<CollisionShape*>{&sphere, &box, &other, &plane}) {
        EXPECT_FALSE(Collision::Test(&capsule, shape));
        EXPECT_FALSE(Collision::Test(shape, &capsule));
    }
    EXPECT_FALSE(Collision::Test(&sphere, &mesh));
    // The contacts exist all the same.
    CollisionContact contact;
    EXPECT_EQ(Collision::Collide(&capsule, &sphere, 1, &contact), 1);
}

TEST(KernelDeathTest, NormalsWithTheMeshFirstEndTheProgram)
{
    // This test has no fixture, so it fills the tables itself.
    Collision::Init();
    CollisionShape mesh(SHAPE_MESH);
    CollisionBox box(Vec3{1, 1, 1});
    Vec3 normals[4];
    // The call runs in a child process, so the test program lives on; the exit code and the
    // child's error output are what is matched.
    EXPECT_EXIT(Collision::CollectTouchedNormals(&mesh, &box, 4, normals), ::testing::ExitedWithCode(255),
                "Assertion failed! \\(0\\)");
    // With no room the kernel returns before it reaches the function that asserts, so even this
    // order gives a plain 0.
    EXPECT_EQ(Collision::CollectTouchedNormals(&mesh, &box, 0, normals), 0);
}

// The surface records belong to the physics layer; a token address stands
// for one here.
int g_StoneToken;
// Good for comparing only: what lies at this address is an int.
SurfaceMaterial* const g_Stone = reinterpret_cast<SurfaceMaterial*>(&g_StoneToken);

class StoneSurfaces : public SurfaceLookup {
public:
    SurfaceMaterial* FindSurface(const char* name) override
    {
        // A std::string must not be made from a null pointer, so null is recorded as text.
        lastName = name ? name : "(null)";
        return g_Stone;
    }
    SurfaceMaterial* FindTextureSurface(const char* texture, int32_t* flag) override
    {
        lastName = texture;
        *flag = 3;
        return g_Stone;
    }
    std::string lastName;
};

TEST_F(KernelTest, SurfaceLookupAnswersOnlyOnceInstalled)
{
    // Must differ from the 3 that StoneSurfaces writes, so the flag shows which look-up answered.
    int32_t flag = 7;
    EXPECT_EQ(g_SurfaceLookup->FindSurface("stone"), nullptr);
    EXPECT_EQ(g_SurfaceLookup->FindTextureSurface("textures\\stone.dds", &flag), nullptr);
    EXPECT_EQ(flag, 7);

    // The look-up is shared but this object is local, so null has to be installed before anything
    // asks again after the test.
    StoneSurfaces stones;
    g_SurfaceLookup.Install(&stones);
    EXPECT_EQ(g_SurfaceLookup->FindSurface("stone"), g_Stone);
    EXPECT_EQ(stones.lastName, "stone");
    EXPECT_EQ(g_SurfaceLookup->FindTextureSurface("textures\\stone.dds", &flag), g_Stone);
    EXPECT_EQ(stones.lastName, "textures\\stone.dds");
    EXPECT_EQ(flag, 3);

    // Init leaves the look-up alone; null puts the do-nothing one back.
    Collision::Init();
    EXPECT_EQ(g_SurfaceLookup->FindSurface("stone"), g_Stone);
    g_SurfaceLookup.Install(nullptr);
    EXPECT_EQ(g_SurfaceLookup->FindSurface("stone"), nullptr);
}

TEST_F(KernelTest, LevelCollisionFlagStartsSet)
{
    // The Init in SetUp does not touch the flag, so this sees its starting value or the true that
    // TearDown puts back after each test.
    EXPECT_TRUE(Collision::IsLevelCollisionEnabled());
    Collision::SetLevelCollisionEnabled(false);
    EXPECT_FALSE(Collision::IsLevelCollisionEnabled());
    Collision::Init();
    EXPECT_FALSE(Collision::IsLevelCollisionEnabled());
    Collision::SetLevelCollisionEnabled(true);
    EXPECT_TRUE(Collision::IsLevelCollisionEnabled());
}

TEST(TouchedTriangles, KeepsTheFirstFour)
{
    TouchedTriangleList list;
    list.Clear();
    // Ids 10 to 15 are two more than the list holds: 14 and 15 are dropped, and the count stays at
    // 4.
    for (int32_t id = 10; id < 16; ++id) {
        list.Append(id);
    }
    EXPECT_EQ(list.m_Count, 4);
    EXPECT_EQ(list.m_Ids[0], 10);
    EXPECT_EQ(list.m_Ids[3], 13);
    list.Clear();
    EXPECT_EQ(list.m_Count, 0);
}

}  // namespace
