// The kernel's mesh pair functions: sphere, box, capsule and ray against a
// collision mesh, through Collision::Collide and directly.

#include "Collision/BoxMeshContacts.h"
#include "Collision/CapsuleMeshContacts.h"
#include "Collision/Collision.h"
#include "Collision/MeshPairs.h"
#include "Collision/RayCollider.h"
#include "Collision/SphereCollider.h"
#include "CollisionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Vask {
namespace {

using CollisionMeshTest::BuildMesh;
using CollisionMeshTest::MESH_KINDS;
using TestMeshes::TriangleSoup;

class MeshContactTest : public ::testing::Test {
protected:
    void SetUp() override { Collision::Init(); }

    // A large triangle in the plane y = 0 facing +y.
    static TriangleSoup Floor()
    {
        TriangleSoup m;
        m.verts = {-10, 0, -10, 0, 0, 20, 20, 0, -10};
        m.indices = {0, 1, 2};
        return m;
    }

    // Two triangles making the square [-5, 5] x [-5, 5] at y = 0, facing +y.
    static TriangleSoup Square()
    {
        TriangleSoup m;
        m.verts = {-5, 0, -5, -5, 0, 5, 5, 0, -5, 5, 0, 5};
        m.indices = {0, 1, 2, 2, 1, 3};
        return m;
    }

    static Matrix At(float x, float y, float z)
    {
        Matrix m;
        m.SetTranslationXYZ(x, y, z);
        return m;
    }
};

// ---------------------------------------------------------------------------
// Sphere

TEST_F(MeshContactTest, SphereRestingOnTwoTrianglesGivesOneMergedContact)
{
    const TriangleSoup square = Square();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, square, MESH_KINDS[1]));
    const Matrix at = At(0, 0.5f, 0);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &at;
    CollisionContact contacts[4];
    ASSERT_EQ(Collision::Collide(&sphere, &mesh, 4, contacts), 1);
    EXPECT_NEAR(contacts[0].depth, 0.5f * 2.0f / std::sqrt(2.0f), 1e-5f);
    EXPECT_NEAR(contacts[0].normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(contacts[0].position.y, 0.0f, 1e-6f);
    EXPECT_EQ(contacts[0].shapeA, &sphere);
    EXPECT_EQ(contacts[0].shapeB, &mesh);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 2);

    // Mesh first: the kernel mirrors the contact.
    ASSERT_EQ(Collision::Collide(&mesh, &sphere, 4, contacts), 1);
    EXPECT_NEAR(contacts[0].normal.y, -1.0f, 1e-6f);
    EXPECT_EQ(contacts[0].shapeA, &mesh);

    // Below the mesh: the triangles are touched, but no contact is made.
    const Matrix below = At(0, -0.5f, 0);
    sphere.m_World = &below;
    int32_t ids[4];
    EXPECT_EQ(CollideSphereMesh(Vec3{0, -0.5f, 0}, &mesh, 1.0f, ids, 4), 2);
    EXPECT_EQ(Collision::Collide(&sphere, &mesh, 4, contacts), 0);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 0);
}

// A sphere that touches two triangles barely (depths of a millionth or
// less, as a grenade rolling over a terrain's edge gets them) or is pressed
// equally from two facing walls merges them into a contact that still has a
// unit normal: a contact without one made the dynamics solver's system
// singular and the bodies' numbers went to NaN inside its step.
TEST_F(MeshContactTest, MergedSphereContactsKeepAUnitNormal)
{
    // A tilted quad of two triangles sharing the edge from vertex 1 to 2;
    // the sphere's centre on the edge's normal, at its radius from the
    // edge and up to 40 float steps nearer.
    struct Tilted {
        float ox, oy, oz, sx, sz, t, r;
    };
    const Tilted tilted[] = {
        {4.30738258f, 0.605212569f, 11.3327427f, 0.00596484542f, -0.0594149679f, 0.681340992f, 1.1759727f},
        {8.87661362f, -0.753959775f, -0.988189697f, -0.0396572724f, 0.100404382f, 0.513611257f, 0.3350963f},
        {-12.402112f, -0.643299699f, -6.56208992f, 0.148553431f, -0.0127674192f, 0.178005308f, 1.29801631f},
    };
    for (const Tilted& q : tilted) {
        const auto y = [&q](float x, float z) { return q.oy + q.sx * x + q.sz * z; };
        TriangleSoup soup;
        soup.verts = {q.ox - 5, y(q.ox - 5, q.oz - 5), q.oz - 5, q.ox - 5, y(q.ox - 5, q.oz + 5), q.oz + 5,
                      q.ox + 5, y(q.ox + 5, q.oz - 5), q.oz - 5, q.ox + 5, y(q.ox + 5, q.oz + 5), q.oz + 5};
        soup.indices = {0, 1, 2, 2, 1, 3};
        CollisionMesh mesh;
        ASSERT_TRUE(BuildMesh(mesh, soup, MESH_KINDS[1]));
        Vec3 up{-q.sx, 1.0f, -q.sz};
        up.Normalize();
        const float ex = q.ox - 5 + 10 * q.t;
        const float ez = q.oz + 5 - 10 * q.t;
        const Vec3 foot{ex, y(ex, ez), ez};
        int32_t merged = 0;
        for (int32_t step = -40; step <= 0; ++step) {
            const Vec3 c = foot + up * (q.r + static_cast<float>(step) * q.r * 1e-7f);
            const Matrix at = At(c.x, c.y, c.z);
            CollisionSphere sphere(q.r);
            sphere.m_World = &at;
            CollisionContact contact;
            if (Collision::Collide(&sphere, &mesh, 4, &contact) != 1)
                continue;
            merged += Collision::TouchedTriangles.m_Count == 2 ? 1 : 0;
            EXPECT_NEAR(contact.normal.Length(), 1.0f, 1e-5f) << "radius " << q.r << ", step " << step;
            EXPECT_GT(contact.normal.Dot(up), 0.99f);
        }
        EXPECT_GT(merged, 0) << "the sphere touched both triangles";
    }

    // Two walls facing each other 1 apart, a sphere of radius 1 between
    // them: equal depths from opposite sides.
    TriangleSoup walls;
    walls.verts = {-0.5f, -5, -5, -0.5f, 5, -5, -0.5f, -5, 5, 0.5f, -5, -5, 0.5f, -5, 5, 0.5f, 5, -5};
    walls.indices = {0, 1, 2, 3, 4, 5};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, walls, MESH_KINDS[1]));
    const Matrix at = At(0, 0, 0);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &at;
    CollisionContact contact;
    ASSERT_EQ(Collision::Collide(&sphere, &mesh, 4, &contact), 1);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 2);
    EXPECT_NEAR(std::fabs(contact.normal.x), 1.0f, 1e-6f) << "one wall's normal";
    EXPECT_NEAR(contact.depth, 0.0f, 1e-6f);
}

TEST_F(MeshContactTest, TouchedTrianglesKeepsTheFirstFour)
{
    // Six triangles meeting around the point below the sphere.
    TriangleSoup fan;
    fan.verts.insert(fan.verts.end(), {0, 0, 0});
    for (int i = 0; i < 6; ++i) {
        const float a = static_cast<float>(i) * 6.2831853f / 6.0f;
        fan.verts.insert(fan.verts.end(), {3.0f * std::cos(a), 0.0f, 3.0f * std::sin(a)});
    }
    for (int i = 0; i < 6; ++i) {
        const uint16_t b = static_cast<uint16_t>(1 + i);
        const uint16_t c = static_cast<uint16_t>(1 + (i + 1) % 6);
        fan.indices.insert(fan.indices.end(), {0, c, b});
    }
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, fan, MESH_KINDS[1]));
    const Matrix at = At(0, 0.8f, 0);
    CollisionSphere sphere(1.0f);
    sphere.m_World = &at;
    CollisionContact contact;
    ASSERT_EQ(Collision::Collide(&sphere, &mesh, 8, &contact), 1);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 4);
    EXPECT_NEAR(contact.normal.y, 1.0f, 1e-5f);
}

// ---------------------------------------------------------------------------
// Box

TEST_F(MeshContactTest, BoxSunkIntoATriangleGivesItsFourBottomCorners)
{
    const TriangleSoup floor = Floor();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, floor, MESH_KINDS[1]));
    const float sink = 0.1f;
    const Matrix at = At(0, 1.0f - sink, 0);
    CollisionBox box(Vec3{2, 2, 2});
    box.m_World = &at;
    CollisionContact contacts[8];
    const int32_t count = CollideMeshBox(&mesh, &box, 8, contacts);
    ASSERT_EQ(count, 4);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_NEAR(contacts[i].depth, sink, 1e-5f);
        EXPECT_NEAR(contacts[i].normal.y, -1.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(contacts[i].position.x), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(contacts[i].position.z), 1.0f, 1e-5f);
        EXPECT_NEAR(contacts[i].position.y, -sink, 1e-5f);
        EXPECT_EQ(contacts[i].shapeA, &mesh);
        EXPECT_EQ(contacts[i].shapeB, &box);
    }
    // The normal axis won over the equally deep box face.
    EXPECT_EQ(GetBoxMeshScratch().m_BestAxis, 1);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 1);

    // Box first: normals turned up, shapes exchanged.
    ASSERT_EQ(Collision::Collide(&box, &mesh, 8, contacts), 4);
    EXPECT_NEAR(contacts[0].normal.y, 1.0f, 1e-6f);
    EXPECT_EQ(contacts[0].shapeA, &box);
    EXPECT_TRUE(Collision::Test(&box, &mesh));
    Vec3 normals[4];
    ASSERT_EQ(Collision::CollectTouchedNormals(&box, &mesh, 4, normals), 1);
    EXPECT_NEAR(normals[0].y, 1.0f, 1e-6f);

    // Lifted clear of the triangle: nothing.
    const Matrix above = At(0, 1.5f, 0);
    box.m_World = &above;
    EXPECT_EQ(Collision::Collide(&box, &mesh, 8, contacts), 0);
    EXPECT_FALSE(Collision::Test(&box, &mesh));
}

TEST_F(MeshContactTest, SmallTriangleUnderABoxFaceTakesTheFaceAxis)
{
    // A small triangle 0.1 below the top face of a box of side 2 at the
    // origin, facing up.
    TriangleSoup m;
    m.verts = {0, 0.9f, 0, 0, 0.9f, 0.2f, 0.2f, 0.9f, 0};
    m.indices = {0, 1, 2};
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, m, MESH_KINDS[1]));
    CollisionBox box(Vec3{2, 2, 2});
    CollisionContact contacts[8];
    const int32_t count = CollideMeshBox(&mesh, &box, 8, contacts);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(GetBoxMeshScratch().m_BestAxis, 3);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_NEAR(contacts[i].depth, 0.1f, 1e-5f);
        EXPECT_EQ(contacts[i].normal.y, 1.0f);
        EXPECT_NEAR(contacts[i].position.y, 0.9f, 1e-6f);
    }
}

TEST_F(MeshContactTest, EdgeAxisNeedsToBeClearlyShallower)
{
    BoxMeshScratch& s = GetBoxMeshScratch();
    const struct {
        float faceDepth;
        bool edgeWins;
    } cases[] = {{0.14f, false}, {0.16f, true}};
    for (const auto& c : cases) {
        s.m_BestDepth = 3.4028235e38f;
        s.m_BestAxis = 0;
        Vec3 face{0, 1, 0};
        ASSERT_TRUE(TestFaceAxis(face, -c.faceDepth + 1.0f, 5.0f, 5.0f, 1.0f, 3));
        EXPECT_NEAR(s.m_BestDepth, c.faceDepth, 1e-6f);
        Vec3 edge{0, 0, 2};  // depth 0.2 along an axis of length 2: 0.1
        ASSERT_TRUE(TestEdgeAxis(edge, -0.2f + 1.0f, 5.0f, 1.0f, 7));
        EXPECT_EQ(s.m_BestAxis, c.edgeWins ? 7 : 3);
    }
}

TEST_F(MeshContactTest, BoxContactsStopAtTheirCapacity)
{
    // The box straddles both triangles of a square; with room for one
    // triangle only its contacts are made.
    const TriangleSoup square = Square();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, square, MESH_KINDS[1]));
    const Matrix at = At(0, 0.9f, 0);
    CollisionBox box(Vec3{2, 2, 2});
    box.m_World = &at;
    CollisionContact contacts[40];
    const int32_t all = CollideMeshBox(&mesh, &box, 40, contacts);
    EXPECT_GT(all, 1);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 2);
    EXPECT_EQ(CollideMeshBox(&mesh, &box, 1, contacts), 1);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 1);
    for (int32_t i = 0; i < all; ++i) {
        EXPECT_GE(contacts[i].depth, 0.0f);
    }
}

TEST_F(MeshContactTest, LargeRequestsStayWithinTheLocalLists)
{
    // A box over a dense grid touches far more than 32 triangles; requests
    // above the local lists' room are cut to it.
    const TriangleSoup grid = TestMeshes::NoisyGrid(20, 20, 0.25f, 0.0f, 3);
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, grid, MESH_KINDS[1]));
    const Matrix at = At(2.5f, 0.4f, 2.5f);
    CollisionBox box(Vec3{3, 1, 3});
    box.m_World = &at;
    CollisionContact contacts[100];
    const int32_t count = Collision::Collide(&box, &mesh, 100, contacts);
    EXPECT_GT(count, 0);
    EXPECT_LE(count, 32);
    Vec3 normals[100];
    EXPECT_EQ(Collision::CollectTouchedNormals(&box, &mesh, 100, normals), 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_NEAR(normals[i].y, 1.0f, 1e-6f);
    }

    CollisionSphere sphere(2.0f);
    sphere.m_World = &at;
    EXPECT_EQ(Collision::Collide(&sphere, &mesh, 100, contacts), 1);

    Matrix rayMatrix;
    rayMatrix.SetRotationX(-1.5707964f);
    rayMatrix.m[12] = 2.6f;
    rayMatrix.m[13] = 3.0f;
    rayMatrix.m[14] = 2.6f;
    CollisionRay ray(10.0f, 0);
    ray.m_World = &rayMatrix;
    EXPECT_EQ(Collision::Collide(&ray, &mesh, 100, contacts), 1);
}

// ---------------------------------------------------------------------------
// Capsule

TEST_F(MeshContactTest, CapsuleLyingOnATriangleGivesTwoContacts)
{
    const TriangleSoup floor = Floor();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, floor, MESH_KINDS[1]));
    const float sink = 0.1f;
    const Matrix at = At(0, 0.5f - sink, 0);
    CollisionCapsule capsule(0.5f, 3.0f, 0);
    capsule.m_World = &at;
    CollisionContact contacts[16];
    const int32_t count = CollideMeshCapsule(&mesh, &capsule, 16, contacts);
    ASSERT_EQ(count, 2);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_NEAR(contacts[i].depth, sink, 1e-5f);
        EXPECT_NEAR(contacts[i].normal.y, -1.0f, 1e-6f);
        EXPECT_NEAR(std::fabs(contacts[i].position.x), 1.0f, 1e-5f);
        EXPECT_EQ(contacts[i].shapeA, &mesh);
    }
    EXPECT_EQ(GetCapsuleMeshScratch().m_BestAxis, 1);

    // Capsule first through the kernel.
    ASSERT_EQ(Collision::Collide(&capsule, &mesh, 16, contacts), 2);
    EXPECT_NEAR(contacts[0].normal.y, 1.0f, 1e-6f);
    EXPECT_EQ(contacts[0].shapeA, &capsule);

    // The centre behind the plane: no contact, however deep.
    const Matrix behind = At(0, -0.1f, 0);
    capsule.m_World = &behind;
    EXPECT_EQ(CollideMeshCapsule(&mesh, &capsule, 16, contacts), 0);

    // The averaged contact of the same resting capsule.
    capsule.m_World = &at;
    ASSERT_EQ(CollideMeshCapsuleAveraged(&mesh, &capsule, 16, contacts), 1);
    EXPECT_NEAR(contacts[0].depth, sink, 1e-5f);
    EXPECT_NEAR(contacts[0].normal.y, -1.0f, 1e-6f);
}

TEST_F(MeshContactTest, CapsuleContactsMergeAndStopAtSixteen)
{
    // The same triangle twice: its contacts coincide and only one of each
    // pair stays.
    TriangleSoup twice = Floor();
    twice.indices.insert(twice.indices.end(), {0, 1, 2});
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, twice, MESH_KINDS[1]));
    const Matrix at = At(0, 0.4f, 0);
    CollisionCapsule capsule(0.5f, 3.0f, 0);
    capsule.m_World = &at;
    CollisionContact contacts[20];
    EXPECT_EQ(CollideMeshCapsule(&mesh, &capsule, 16, contacts), 2);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 2);

    // Ten separate triangles under a long capsule, two contacts each: never
    // more than 16.
    TriangleSoup row;
    for (int i = 0; i < 10; ++i) {
        const float x0 = 2.0f * static_cast<float>(i) + 0.2f;
        const uint16_t b = static_cast<uint16_t>(row.verts.size() / 3);
        row.verts.insert(row.verts.end(), {x0, 0, -1, x0, 0, 1, x0 + 1.5f, 0, -1});
        row.indices.insert(row.indices.end(), {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)});
    }
    CollisionMesh many;
    ASSERT_TRUE(BuildMesh(many, row, MESH_KINDS[1]));
    const Matrix mid = At(10, 0.4f, 0);
    CollisionCapsule longCapsule(0.5f, 21.0f, 0);
    longCapsule.m_World = &mid;
    EXPECT_EQ(CollideMeshCapsule(&many, &longCapsule, 20, contacts), 16);
    EXPECT_EQ(Collision::TouchedTriangles.m_Count, 4);
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_NEAR(contacts[i].depth, 0.1f, 1e-5f);
    }
    EXPECT_EQ(CollideMeshCapsule(&many, &longCapsule, 1, contacts), 1);
}

// ---------------------------------------------------------------------------
// Ray

TEST_F(MeshContactTest, RayContactsDepthAndNormal)
{
    const TriangleSoup floor = Floor();
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, floor, MESH_KINDS[1]));
    // A ray of length 10, 4 above the triangle, straight down: its direction
    // is the third column of its matrix.
    Matrix rayMatrix;
    rayMatrix.SetRotationX(-1.5707964f);
    rayMatrix.m[12] = 1.0f;
    rayMatrix.m[13] = 4.0f;
    rayMatrix.m[14] = 1.0f;
    ASSERT_NEAR(rayMatrix.m[6], -1.0f, 1e-6f);
    CollisionRay ray(10.0f, RAY_FLAG_CULL);
    ray.m_World = &rayMatrix;
    CollisionContact contacts[4];
    ASSERT_EQ(Collision::Collide(&ray, &mesh, 4, contacts), 1);
    EXPECT_NEAR(contacts[0].depth, 6.0f, 1e-5f);
    EXPECT_NEAR(contacts[0].normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(contacts[0].position.y, 0.0f, 1e-6f);
    EXPECT_EQ(contacts[0].shapeA, &ray);
    EXPECT_TRUE(Collision::Test(&ray, &mesh));

    // With a world matrix, positions and normals are in the world.
    Matrix lifted = At(0, 2, 0);
    mesh.m_World = &lifted;
    ASSERT_EQ(Collision::Collide(&ray, &mesh, 4, contacts), 1);
    EXPECT_NEAR(contacts[0].position.y, 2.0f, 1e-6f);
    EXPECT_NEAR(contacts[0].depth, 8.0f, 1e-5f);
    mesh.m_World = nullptr;

    // From below: culled with the flag, hit without it, the normal then
    // pointing along the ray.
    rayMatrix.SetRotationX(1.5707964f);
    rayMatrix.m[12] = 1.0f;
    rayMatrix.m[13] = -4.0f;
    rayMatrix.m[14] = 1.0f;
    EXPECT_EQ(Collision::Collide(&ray, &mesh, 4, contacts), 0);
    ray.m_RayFlags = 0;
    ASSERT_EQ(Collision::Collide(&ray, &mesh, 4, contacts), 1);
    EXPECT_GT(contacts[0].normal.y * rayMatrix.m[6], 0.0f);
}

TEST_F(MeshContactTest, KernelRayFunctionsDoNotInheritTheHitMode)
{
    // A stack of three upward triangles: the ray crosses all of them.
    TriangleSoup stack;
    for (int level = 0; level < 3; ++level) {
        const float y = static_cast<float>(level);
        const uint16_t b = static_cast<uint16_t>(stack.verts.size() / 3);
        stack.verts.insert(stack.verts.end(), {-5, y, -5, -5, y, 5, 5, y, -5});
        stack.indices.insert(stack.indices.end(), {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)});
    }
    CollisionMesh mesh;
    ASSERT_TRUE(BuildMesh(mesh, stack, MESH_KINDS[1]));
    Matrix rayMatrix;
    rayMatrix.SetRotationX(-1.5707964f);
    rayMatrix.m[12] = -1.0f;
    rayMatrix.m[13] = 5.0f;
    rayMatrix.m[14] = -1.0f;
    CollisionRay ray(100.0f, RAY_FLAG_CULL);
    ray.m_World = &rayMatrix;

    CollisionContact contacts[4];
    Vec3 normals[4];
    RayHit hits[4];
    const Vec3 origin{-1, 5, -1};
    const Vec3 down{0, -1, 0};
    for (int previous = 0; previous < 2; ++previous) {
        if (previous == 0) {
            RayTestMesh(origin, down, RAY_INFINITE, &mesh, hits);  // leaves the closest mode
        } else {
            RayCastMesh(origin, down, RAY_INFINITE, &mesh, hits, 4);  // leaves the all-hits mode
        }
        ASSERT_EQ(Collision::Collide(&ray, &mesh, 4, contacts), 1);
        EXPECT_NEAR(contacts[0].position.y, 2.0f, 1e-6f);  // the nearest surface
        EXPECT_EQ(Collision::CollectTouchedNormals(&ray, &mesh, 4, normals), 1);
        EXPECT_TRUE(Collision::Test(&ray, &mesh));
    }
}

}  // namespace
}  // namespace Vask
