// Decal projection: the clipper against the decal square, the facing filter,
// projection onto a brush's collision mesh, the pools with their roll-back
// and expiry, and the release callbacks.
#include "Core/Clock.h"
#include "Core/Stream.h"
#include "MeshSystem/Model.h"
#include "TestLogCapture.h"
#include "TextModelTest.h"
#include "RenderSystem/Texture.h"
#include "World/ModelNode.h"
#include "WorldBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace Vask;
using TerrainTest::Box;

// Sums the cross products of neighbouring corners, the last joined to the first by the modulo, and
// halves the result. Either winding will do, y is ignored, and n = 0 gives 0 without reading v.
// For (0, 0), (1, 0), (0, 1) the sum is 1 and the area 0.5.
float PolygonAreaXZ(const DecalClipVertex* v, int32_t n)
{
    float twice = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const DecalClipVertex& a = v[i];
        const DecalClipVertex& b = v[(i + 1) % n];
        twice += a.x * b.z - b.x * a.z;
    }
    return std::fabs(twice) * 0.5f;
}

// ---------------------------------------------------------------------------
// Clipper

TEST(DecalClipTest, TrianglesInsideAroundAndCutFromTheSquare)
{
    // A square of 10 x 10 on the ground around the origin: u runs along -x,
    // v along z.
    DecalProjector projector;
    // A scale of 0.1 is one over the side of 10, so u and v run from 0 to 1 while x and z run from
    // -5 to 5. SetOrigin comes second because the offsets that put the origin at 0.5 depend on the
    // axes set here.
    projector.SetProjection(Vec3{0, 1, 0}, 0.1f, 0.1f);
    projector.SetOrigin(Vec3{0, 0, 0});

    struct Case {
        const char* what;
        Vec3 a, b, c;
        int32_t count;
        float area;
    };
    // The corner case leaves the quarter from 0 to 5 in x and z, 25 in area. In the edge case the
    // cut at z = 5 leaves a trapezoid with parallel sides 4 and 8/3 and a height of 2: (4 + 8/3) /
    // 2 x 2 = 20/3.
    const Case cases[] = {
        {"inside", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 3, 0.5f},
        {"around the whole square", {-100, 0, -100}, {100, 0, -100}, {0, 0, 100}, 4, 100.0f},
        {"one corner of the square", {0, 0, 0}, {20, 0, 0}, {0, 0, 20}, 4, 25.0f},
        {"across one edge", {-2, 0, 3}, {2, 0, 3}, {0, 0, 9}, 4, 20.0f / 3.0f},
        {"outside", {20, 0, 20}, {30, 0, 20}, {20, 0, 30}, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const DecalClipVertex* out = nullptr;
        const int32_t n = projector.ClipTriangle(c.a, c.b, c.c, nullptr, &out);
        // Stops here on a wrong count, since the loops below read n vertices through out.
        ASSERT_EQ(n, c.count) << c.what;
        EXPECT_NEAR(PolygonAreaXZ(out, n), c.area, 1e-3f) << c.what;
        for (int32_t i = 0; i < n; ++i) {
            // The small margins allow for rounding at vertices that lie on a cut, where u or v
            // should be just 0 or 1.
            EXPECT_GE(out[i].u, -1e-5f) << c.what;
            EXPECT_LE(out[i].u, 1.0f + 1e-5f) << c.what;
            EXPECT_GE(out[i].v, -1e-5f) << c.what;
            EXPECT_LE(out[i].v, 1.0f + 1e-5f) << c.what;
            // The texture coordinate follows the position.
            EXPECT_NEAR(out[i].u, -out[i].x * 0.1f + 0.5f, 1e-5f) << c.what;
            EXPECT_NEAR(out[i].v, out[i].z * 0.1f + 0.5f, 1e-5f) << c.what;
        }
    }

    // The inside triangle comes out as its own three vertices.
    const DecalClipVertex* out = nullptr;
    ASSERT_EQ(projector.ClipTriangle({0, 0, 0}, {1, 0, 0}, {0, 0, 1}, nullptr, &out), 3);
    // The clipper may start its polygon at any corner, so each one is searched for. The comparison
    // is exact because nothing is cut and the coordinates have to pass through unchanged.
    const Vec3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        bool found = false;
        for (int k = 0; k < 3; ++k)
            found |= out[k].x == corners[i].x && out[k].y == corners[i].y && out[k].z == corners[i].z;
        EXPECT_TRUE(found) << "corner " << i;
    }
}

TEST(DecalClipTest, AttributesAreInterpolatedAtTheCrossings)
{
    DecalProjector projector;
    projector.SetProjection(Vec3{0, 1, 0}, 0.1f, 0.1f);
    projector.SetOrigin(Vec3{0, 0, 0});
    // The first attribute is the vertex's x, the second its z.
    const Vec3 a{0, 0, 0}, b{20, 0, 0}, c{0, 0, 20};
    // Two floats per vertex, in the order a, b, c. As each attribute equals a coordinate,
    // interpolating it rightly must give the coordinate back: the cut at x = 5 lies a quarter of
    // the way from a to b, so its first attribute is 0 + 20 / 4 = 5.
    const float attributes[6] = {a.x, a.z, b.x, b.z, c.x, c.z};
    const DecalClipVertex* out = nullptr;
    const int32_t n = projector.ClipTriangle(a, b, c, attributes, &out);
    ASSERT_EQ(n, 4);
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(out[i].a0, out[i].x, 1e-4f);
        EXPECT_NEAR(out[i].a1, out[i].z, 1e-4f);
    }
}

TEST(DecalClipTest, ProjectionFrameForSteepAndFlatNormals)
{
    DecalProjector projector;
    // A wall facing +x: U = Y x n, V = n x U.
    projector.SetProjection(Vec3{1, 0, 0}, 0.5f, 0.25f);
    // Y x n is (0, 0, -1) and n x U is (0, 1, 0) before scaling; the second argument scales U by
    // 0.5 and the third scales V by 0.25.
    EXPECT_NEAR(projector.m_vU.z, -0.5f, 1e-6f);
    EXPECT_NEAR(projector.m_vV.y, 0.25f, 1e-6f);
    projector.SetOrigin(Vec3{3, 4, 5});
    // The centre maps to (0.5, 0.5).
    const Vec3 centre{3, 4, 5};
    // Here the centre gives 5 x -0.5 = -2.5 along U, so the offset must be -3. Along V it gives 4
    // x 0.25 = 1, so the offset must be 0.5.
    EXPECT_NEAR(centre.Dot(projector.m_vU) - projector.m_fOffsetU, 0.5f, 1e-6f);
    EXPECT_NEAR(centre.Dot(projector.m_vV) - projector.m_fOffsetV, 0.5f, 1e-6f);
}

// ---------------------------------------------------------------------------
// Facing filter

TEST(DecalFacingTest, NormalEstablishedBentAndDropped)
{
    struct Step {
        Vec3 n;
        bool kept;
    };
    struct Case {
        const char* what;
        uint32_t flags;
        Vec3 direction;
        float threshold;
        std::vector<Step> steps;
        Vec3 finalNormal;
    };
    // Bending takes the plain mean of the two normals: (0, 1, 0) and (1, 0, 0) give (0.5, 0.5, 0),
    // not made unit length again. The downward face then has a dot product of -0.5 with it and is
    // dropped. With a threshold of 0.5, a face at 0 is dropped and one at 0.8 is kept. Without the
    // bend flag a directional decal keeps its direction.
    const Case cases[] = {
        {"floor sets the normal, a wall bends it, a ceiling is dropped",
         0,
         {0, 0, 0},
         0.0f,
         {{{0, 1, 0}, true}, {{1, 0, 0}, true}, {{0, -1, 0}, false}},
         {0.5f, 0.5f, 0}},
        {"facing threshold before the normal is set",
         DECAL_FACING_THRESHOLD,
         {0, 1, 0},
         0.5f,
         {{{1, 0, 0}, false}, {{0, 1, 0}, true}},
         {0, 1, 0}},
        {"directional keeps everything",
         DECAL_DIRECTIONAL,
         {0, 1, 0},
         0.0f,
         {{{0, -1, 0}, true}, {{1, 0, 0}, true}},
         {0, 1, 0}},
        {"directional with threshold",
         DECAL_DIRECTIONAL | DECAL_FACING_THRESHOLD,
         {0, 1, 0},
         0.5f,
         {{{0, -1, 0}, false}, {{0.6f, 0.8f, 0}, true}},
         {0, 1, 0}},
        {"directional bending round a corner",
         DECAL_DIRECTIONAL | DECAL_BEND,
         {0, 1, 0},
         0.0f,
         {{{1, 0, 0}, true}, {{0, -1, 0}, false}},
         {0.5f, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        DecalDesc desc;
        desc.flags = c.flags;
        desc.direction = c.direction;
        desc.threshold = c.threshold;
        DecalNormalState state;
        // Each case starts from its own direction, which is zero in the first case so that the
        // first face can set the normal. The state then carries over from step to step, so the
        // order of the steps matters.
        state.current = state.reference = c.direction;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(FilterDecalFacing(c.steps[i].n, desc, state), c.steps[i].kept) << c.what << ", step " << i;
        // Compared after the last step, so a dropped face that still bent the normal would show as
        // well.
        EXPECT_NEAR(state.current.x, c.finalNormal.x, 1e-6f) << c.what;
        EXPECT_NEAR(state.current.y, c.finalNormal.y, 1e-6f) << c.what;
        EXPECT_NEAR(state.current.z, c.finalNormal.z, 1e-6f) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Projection onto brushes, pools and expiry

class DecalWorldTest : public TerrainTest::TextModelTest {
protected:
    void SetUp() override
    {
        TerrainTest::TextModelTest::SetUp();
        // With the clock standing still, an end time can be compared with GetTime() plus the
        // lifetime, however long the test takes.
        PauseTime();
    }
    void TearDown() override
    {
        // The brushes let their models go before the model cache is emptied.
        world.Clear();
        // The pause is not tied to the fixture object, so it has to be lifted here or the clock
        // would stand still for later tests.
        ResumeTime();
        TerrainTest::TextModelTest::TearDown();
    }

    // Brushes of the model at the positions, in a world of no rooms.
    void Build(const std::string& model, std::initializer_list<Vec3> positions, uint16_t flags2 = 0)
    {
        TerrainTest::WorldBuilder builder;
        for (const Vec3& p : positions)
            builder.AddBrush(Box(p.x - 20, p.y - 1, p.z - 20, p.x + 20, p.y + 1, p.z + 20), 0, flags2);
        builder.Build(world);
        int32_t i = 0;
        for (const Vec3& p : positions) {
            // Brushes are numbered in the order they were added, so the same walk over the
            // positions finds each one again.
            Brush& brush = world.m_aBrushes[i++];
            ASSERT_TRUE(brush.Load(model.c_str(), MODEL_LOAD_NO_BUFFERS));
            // The transform is set before PlaceBrush, so the brush is placed where it will stand.
            brush.SetTransform(p, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
            world.PlaceBrush(&brush, true);
        }
    }

    // Projects straight down with a square of the given size. A negative lifetime gives an end
    // time that has already passed.
    static DecalDesc Desc(const Vec3& at, float size, uint32_t flags, float lifetime = 10.0f)
    {
        DecalDesc desc;
        desc.position = at;
        desc.direction = Vec3{0, -1, 0};
        desc.width = desc.height = size;
        desc.flags = flags;
        desc.lifetime = lifetime;
        // Only the address counts: it tells one texture from another and must not be read as a
        // texture. Tests that need a texture's name use a real Texture2D.
        desc.texture = reinterpret_cast<Texture*>(&textureA);
        return desc;
    }

    // A brush has one manager for each texture on it, so this also counts the textures of its
    // decals.
    static int32_t CountManagers(Brush& brush)
    {
        int32_t n = 0;
        for (DecalManager* m = brush.GetDecalManagers().GetFirst(); m; m = m->Next)
            ++n;
        return n;
    }

    static inline int textureA = 0;
    static inline int textureB = 0;
    TerrainWorld world;
};

TEST_F(DecalWorldTest, DecalOnABrushLiesInItsNodeSpaceInsideTheSquare)
{
    // The brush stands at (100, 0, 50), so a decal at (103, 0.5, 52) lies at (3, 0.5, 2) in its
    // own space. With a size of 4 the square covers x from 1 to 5 and z from 0 to 4.
    Build(Floor(), {{100, 0, 50}});
    Brush& brush = world.m_aBrushes[0];
    const DecalDesc desc = Desc({103, 0.5f, 52}, 4.0f, DECAL_TIMED | DECAL_RECORDED);
    ASSERT_EQ(world.ProjectDecal(&desc, nullptr), 1);

    DecalManager* manager = brush.GetDecalManagers().GetFirst();
    ASSERT_NE(manager, nullptr);
    // The manager points at the node's matrix and the vertices stay in node space, so the decal
    // goes along when the brush moves.
    EXPECT_EQ(manager->Transform, &brush.GetWorldMatrices()[0]);
    EXPECT_EQ(manager->texture, desc.texture);
    EXPECT_EQ(manager->ownerKind, DECAL_GROUP_BRUSH);
    auto* decal = static_cast<StaticDecal*>(manager->StartDecal);
    ASSERT_NE(decal, nullptr);
    // The floor's diagonal x = z cuts the square around (3, 2) into a
    // pentagon and a triangle.
    EXPECT_EQ(decal->faceCount, 4);
    // The pentagon has 5 vertices and 3 faces, the triangle 3 and 1: 8 vertices and 4 faces. The
    // two share no vertices along the diagonal.
    EXPECT_EQ(decal->vertexCount, 8);
    EXPECT_EQ(decal->flags, desc.flags);
    // The two halves of the square: its whole area, in the brush's space
    // around (3, 2).
    float area = 0.0f;
    for (int32_t f = 0; f < decal->faceCount; ++f) {
        // Three indices to a face. Half the length of the cross product of two edges is the face's
        // area; the triangle gives 4.5 and the pentagon 11.5, together the 16 of the whole square.
        const uint16_t* t = decal->buffer.indices + 3 * f;
        const DecalVertex* v = decal->buffer.vertices;
        const Vec3 a{v[t[0]].x, v[t[0]].y, v[t[0]].z}, b{v[t[1]].x, v[t[1]].y, v[t[1]].z},
            c{v[t[2]].x, v[t[2]].y, v[t[2]].z};
        area += (b - a).Cross(c - a).Length() * 0.5f;
    }
    EXPECT_NEAR(area, 16.0f, 1e-3f);
    for (int32_t i = 0; i < decal->vertexCount; ++i) {
        const DecalVertex& v = decal->buffer.vertices[i];
        // The tolerance serves as a range: 3 with a margin of 2 means x from 1 to 5, and 0.5 with
        // a margin of 0.5 below means u from 0 to 1.
        EXPECT_NEAR(v.x, 3.0f, 2.0f + 1e-4f);
        EXPECT_NEAR(v.z, 2.0f, 2.0f + 1e-4f);
        EXPECT_NEAR(v.u, 0.5f, 0.5f + 1e-5f);
        EXPECT_NEAR(v.v, 0.5f, 0.5f + 1e-5f);
    }
    ASSERT_EQ(world.m_decals.m_aTimedDecals.Count(), 1);
    EXPECT_FLOAT_EQ(world.m_decals.m_aTimedDecals[0].endTime, GetTime() + 10.0f);

    // A second decal of the texture joins the manager; another texture
    // gets a manager of its own.
    DecalDesc other = Desc({95, 0.5f, 45}, 2.0f, 0);
    EXPECT_EQ(world.ProjectDecal(&other, nullptr), 1);
    EXPECT_EQ(CountManagers(brush), 1);
    other.texture = reinterpret_cast<Texture*>(&textureB);
    EXPECT_EQ(world.ProjectDecal(&other, nullptr), 1);
    EXPECT_EQ(CountManagers(brush), 2);
}

TEST_F(DecalWorldTest, NothingTouchedOrRefusedGivesNoDecalAndRecordsNothing)
{
    struct Case {
        const char* what;
        uint16_t flags2;
        Vec3 at;
    };
    const Case cases[] = {
        {"box touches no geometry", 0, {0, 50, 0}},
        {"brush that takes no decals", BRUSH2_SIMPLE, {0, 0.5f, 0}},
    };
    for (const Case& c : cases) {
        // The world is emptied and built again for each case, because the second case needs
        // another flag on the brush.
        world.Clear();
        Build(Floor(), {{0, 0, 0}}, c.flags2);
        // Asks for a timed, recorded decal, so a record wrongly kept after a refusal would show in
        // the timed list.
        const DecalDesc desc = Desc(c.at, 4.0f, DECAL_TIMED | DECAL_RECORDED);
        EXPECT_EQ(world.ProjectDecal(&desc, nullptr), -1) << c.what;
        EXPECT_EQ(world.m_decals.m_aTimedDecals.Count(), 0) << c.what;
        // No manager may be left on the brush without a decal in it.
        EXPECT_EQ(CountManagers(world.m_aBrushes[0]), 0) << c.what;
    }
}

TEST_F(DecalWorldTest, ProjectionOutOfRecordsRollsBackWhatItTook)
{
    Build(Floor(), {{0, 0, 0}});
    Brush& brush = world.m_aBrushes[0];
    const DecalDesc plain = Desc({0, 0.5f, 0}, 2.0f, 0);
    const int32_t capacity = DECAL_MAX_BLOCKS * DECAL_BLOCK_RECORDS;
    // Uses up each static record there is. All of these decals share one texture, so they take
    // only one manager between them.
    for (int32_t i = 0; i < capacity; ++i)
        ASSERT_EQ(world.ProjectDecal(&plain, nullptr), 1) << i;
    EXPECT_EQ(world.m_decals.TakeStaticDecal(), nullptr);

    // Another texture takes a manager, then finds no record: the manager
    // goes back and the timed record with it.
    DecalDesc last = Desc({0, 0.5f, 0}, 2.0f, DECAL_TIMED | DECAL_RECORDED);
    last.texture = reinterpret_cast<Texture*>(&textureB);
    EXPECT_EQ(world.ProjectDecal(&last, nullptr), -1);
    EXPECT_EQ(world.m_decals.m_aTimedDecals.Count(), 0);
    EXPECT_EQ(CountManagers(brush), 1);
    // One manager is still in use, that of the first texture. The one taken for the failed call
    // must be free again.
    EXPECT_EQ(world.m_decals.m_decalRecords.freeCount, DECAL_MANAGER_RECORDS - 1);

    // The same call with the timed budget spent: the expiry it runs first
    // shortens the timed list, and the failed call still leaves no record.
    world.m_decals.m_aTimedDecals.Add(TimedDecal{last, -1.0f});
    // With no budget left, the call runs the expiry first and drops the entry that ended at -1.
    // The list is then shorter than it was when the call began, so the roll-back must not rely on
    // the length from before.
    world.m_decals.m_iDecalBudget = 0;
    EXPECT_EQ(world.ProjectDecal(&last, nullptr), -1);
    EXPECT_EQ(world.m_decals.m_aTimedDecals.Count(), 0);
}

TEST_F(DecalWorldTest, OnlyRecordsInUseExpireAndNoneIsReleasedTwice)
{
    Build(Floor(), {{0, 0, 0}});
    Brush& brush = world.m_aBrushes[0];
    // A lifetime of -1 puts the end before the present, so both decals made from this are due at
    // once.
    const DecalDesc expired = Desc({0, 0.5f, 0}, 2.0f, DECAL_TIMED, -1.0f);
    // Away from the floor's diagonal: two faces each.
    const DecalDesc living = Desc({6, 0.5f, -6}, 2.0f, DECAL_TIMED, 100.0f);
    // Its end has passed too, but without the timed flag it has to stay.
    const DecalDesc lasting = Desc({-6, 0.5f, 6}, 2.0f, 0, -1.0f);
    for (const DecalDesc* d : {&expired, &expired, &living, &lasting})
        ASSERT_EQ(world.ProjectDecal(d, nullptr), 1);
    DecalBlock* block = world.m_decals.m_aDecalBlocks[0].get();
    // Read after all four projections, so the difference below comes from the expiry alone.
    const int32_t freeBefore = block->freeCount;

    EXPECT_EQ(world.m_decals.ExpireStaticDecals(-1), 2);
    EXPECT_EQ(block->freeCount, freeBefore + 2);
    // The released records still hold their old times: a second pass finds
    // nothing to expire.
    EXPECT_EQ(world.m_decals.ExpireStaticDecals(-1), 0);
    EXPECT_EQ(block->freeCount, freeBefore + 2);
    ASSERT_EQ(CountManagers(brush), 1);
    // The manager stays because two decals of the texture are left, with two faces each; the faces
    // of the expired ones are taken off its count.
    EXPECT_EQ(brush.GetDecalManagers().GetFirst()->NumFaces, 4);

    // A record given back twice stays once on the free stack.
    StaticDecal* record = world.m_decals.TakeStaticDecal();
    ASSERT_NE(record, nullptr);
    DecalPass::ReleaseStaticDecal(record, &world.m_decals);
    // The capture starts after the first release, which is a proper one, so the warning can only
    // come from the second. Were the record put on the free stack twice, it could later be handed
    // to two decals at once.
    VaskTest::LogCapture log;
    DecalPass::ReleaseStaticDecal(record, &world.m_decals);
    EXPECT_TRUE(log.Contains("WARNING: Decal record released twice"));
    EXPECT_EQ(block->freeCount, freeBefore + 2);

    // Clearing the level gives every manager back.
    world.Clear();
    // All the manager records are free, so neither the decals that lived on nor those that expired
    // still hold one.
    EXPECT_EQ(world.m_decals.m_decalRecords.freeCount, DECAL_MANAGER_RECORDS);
}

TEST_F(DecalWorldTest, TimedDecalsExpireAfterTheirEndAndTheBudgetStartsAgain)
{
    const float now = GetTime();
    DecalDesc timed;
    timed.flags = DECAL_TIMED;
    DecalDesc untimed;
    // Only the first entry is dropped. The second is past its end but not timed, the third ends at
    // this very moment and so is not yet over, and the fourth has 5 seconds to go. Those that stay
    // keep their order.
    world.m_decals.m_aTimedDecals.Add(TimedDecal{timed, now - 1.0f});
    world.m_decals.m_aTimedDecals.Add(TimedDecal{untimed, now - 1.0f});
    world.m_decals.m_aTimedDecals.Add(TimedDecal{timed, now});
    world.m_decals.m_aTimedDecals.Add(TimedDecal{timed, now + 5.0f});
    // Stands for a spent budget; the expiry must set it back to the full amount.
    world.m_decals.m_iDecalBudget = -1;
    world.m_decals.ExpireTimedDecals();
    ASSERT_EQ(world.m_decals.m_aTimedDecals.Count(), 3);
    EXPECT_FALSE(world.m_decals.m_aTimedDecals[0].desc.flags & DECAL_TIMED);
    EXPECT_EQ(world.m_decals.m_aTimedDecals[1].endTime, now);
    EXPECT_EQ(world.m_decals.m_iDecalBudget, DECAL_TIMED_BUDGET);
}

TEST_F(DecalWorldTest, SkinnedDecalHandlesAreSerialIds)
{
    SkinnedDecal* a = world.m_decals.TakeSkinnedDecal();
    SkinnedDecal* b = world.m_decals.TakeSkinnedDecal();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->handle, 0u);
    EXPECT_NE(a->handle, b->handle);
    // The lookup goes through the list of linked decals. That is why b, which was taken from the
    // pool but not linked, is not found by its handle.
    world.m_decals.m_lSkinnedDecals.PushBack(a);
    a->linked = true;
    EXPECT_EQ(world.m_decals.FindSkinnedDecal(a->handle), a);
    EXPECT_EQ(world.m_decals.FindSkinnedDecal(b->handle), nullptr);
    // A skinned decal is given back through the manager it contains, which must also take it off
    // the list so that the old handle finds nothing.
    a->manager.Release();
    EXPECT_EQ(world.m_decals.FindSkinnedDecal(a->handle), nullptr);
    // Was not linked, so its release has no list entry to take away.
    b->manager.Release();
}

// ---------------------------------------------------------------------------
// Skinned decals

class SkinnedDecalTest : public DecalWorldTest {
protected:
    void SetUp() override
    {
        DecalWorldTest::SetUp();
        // Two triangles on bone 0: one at the origin, one far off.
        Tools::NodeSource body = MeshTest::SkinnedNode("body", ChainSkeleton("chain.skel", "b", 2));
        // The second triangle stands about 10 away in x and y, out of reach of a decal of size 2
        // at the first one. A decal near the origin should therefore take one face of the two.
        body.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {10, 10, 0}, {11, 10, 0}, {10, 11, 0}};
        body.faces = {0, 1, 2, 3, 4, 5};
        body.groups = {{0, 6, 2, {}}};
        // Each of the six vertices hangs wholly on bone 0, so a decal needs a single palette
        // entry.
        body.bones.assign(6, 0);
        body.weights.assign(6, 1.0f);
        Tools::ModelSource source;
        source.nodes = {body};
        ASSERT_TRUE(node.m_Model.Load(WriteModel("body.smf", source).c_str(), MODEL_LOAD_NO_BUFFERS));
        ASSERT_EQ(node.m_Model.GetContextCount(), 1);
        Matrix identity;
        identity.SetIdentity();
        // With an identity transform the mesh lies in the world at its own coordinates, so the
        // tests can aim at the positions above.
        node.m_Model.UpdateNodeMatrices(identity);
        // No render device here: the world counts its decal shaders as made.
        world.m_decals.m_bDecalShadersReady = true;
    }
    void TearDown() override
    {
        // Has to come first: the world's skinned decals hang in the list of the node's model,
        // which is unloaded next. The base class clears the world once more, by then already
        // empty.
        world.Clear();
        node.m_Model.Unload();
        DecalWorldTest::TearDown();
    }

    // Towards the triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) from +z.
    static DecalDesc OnTheTriangle()
    {
        // (0.3, 0.3) is close to the middle of the triangle, which is at one third in x and y.
        DecalDesc desc = Desc({0.3f, 0.3f, 0.0f}, 2.0f, DECAL_RECORDED, 10.0f);
        desc.direction = Vec3{0, 0, -1};
        return desc;
    }

    ModelNode node;
};

TEST_F(SkinnedDecalTest, FacesOfTheSkinnedMeshBecomeOneDecalPerTexture)
{
    const DecalDesc desc = OnTheTriangle();
    // For a node the result is the decal's handle, by which it can be found again; for the brushes
    // above it was 1.
    const int32_t handle = world.ProjectDecal(&desc, &node);
    ASSERT_GT(handle, 0);
    SkinnedDecal* decal = world.m_decals.FindSkinnedDecal(static_cast<uint32_t>(handle));
    ASSERT_NE(decal, nullptr);
    EXPECT_EQ(decal->faceCount, 1);
    EXPECT_EQ(decal->vertexCount, 3);
    // The palette lists only the bones that the decal's faces use, not the whole skeleton.
    EXPECT_EQ(decal->boneCount, 1);
    EXPECT_EQ(decal->bones[0], 0);
    EXPECT_EQ(world.m_decals.m_nSkinnedDecalVertices, 3);
    EXPECT_EQ(decal->manager.ownerKind, SKINNED_DECAL_TAG);
    EXPECT_EQ(node.m_Model.GetDecalManagers().GetFirst(), &decal->manager);
    EXPECT_NE(decal->check, -1);
    // The mesh's own positions; the texture centred on the decal.
    EXPECT_EQ(decal->vertices[1].x, 1.0f);
    float u = 0.0f, v = 0.0f;
    for (int32_t i = 0; i < 3; ++i) {
        // The mean over the three vertices is the texture coordinate at the middle of the
        // triangle, 0.033 from the decal's centre in x and in y.
        u += decal->vertices[i].u / 3.0f;
        v += decal->vertices[i].v / 3.0f;
        EXPECT_EQ(decal->vertices[i].weights[0], 1.0f);
        EXPECT_EQ(decal->vertices[i].packed & 0x00FFFF00u, 0u) << "palette entry 0";
    }
    // Comes to about 1.456, so the mean may stray by about 0.137 from 0.5. That is enough to show
    // that the texture is centred without fixing how it is turned.
    const float span = 2.0f * std::tan(0.34906584f) * 2.0f;
    EXPECT_NEAR(u, 0.5f, 0.2f / span + 1e-4f);
    EXPECT_NEAR(v, 0.5f, 0.2f / span + 1e-4f);

    // The same texture again: the faces join the decal, numbered after its
    // vertices, until it would hold twice the mesh's vertices.
    EXPECT_EQ(world.ProjectDecal(&desc, &node), handle);
    EXPECT_EQ(decal->faceCount, 2);
    // The second face's first index is 3, not 0: the new vertices follow the first three, so their
    // indices are moved up by that number.
    EXPECT_EQ(decal->faces[3], 3);
    EXPECT_EQ(decal->manager.NumFaces, 2);
    EXPECT_EQ(world.ProjectDecal(&desc, &node), handle);
    // The mesh has 6 vertices, so the limit is 12. The third call brings the decal to 9; a fourth
    // would reach 12 and is refused, leaving the decal as it was.
    EXPECT_EQ(world.ProjectDecal(&desc, &node), -1);
    EXPECT_EQ(decal->vertexCount, 9);
    EXPECT_EQ(world.m_decals.m_nSkinnedDecalVertices, 9);
    // Another texture: a decal of its own.
    DecalDesc other = desc;
    other.texture = reinterpret_cast<Texture*>(&textureB);
    const int32_t second = world.ProjectDecal(&other, &node);
    ASSERT_GT(second, 0);
    EXPECT_NE(second, handle);
    // The total covers all the skinned decals: 9 of the first and 3 of the new one.
    EXPECT_EQ(world.m_decals.m_nSkinnedDecalVertices, 12);
    world.m_decals.FindSkinnedDecal(static_cast<uint32_t>(second))->manager.Release();

    // Releasing it takes its vertices off the world's total.
    decal->manager.Release();
    EXPECT_EQ(world.m_decals.m_nSkinnedDecalVertices, 0);
    EXPECT_TRUE(node.m_Model.GetDecalManagers().IsEmpty());
}

TEST_F(SkinnedDecalTest, SavedDecalIsBoundToItsNodeAgainOnlyWhenItsMeshMatches)
{
    // A real texture is needed here, because the save stores its name and the load looks for a
    // texture by that name.
    Texture2D blood;
    blood.SetName("Blood.dds");
    DecalDesc desc = OnTheTriangle();
    desc.texture = &blood;
    const int32_t handle = world.ProjectDecal(&desc, &node);
    ASSERT_GT(handle, 0);
    // Forgets ids given out before, so the one read after the save belongs to this save.
    ClearSaveIds();
    const std::string path = folder.Path("skinned.sav");
    {
        FileStreamWriter writer;
        ASSERT_TRUE(writer.Open(path.c_str()));
        ASSERT_TRUE(world.Save(&writer));
        ASSERT_TRUE(writer.Close());
    }
    // Read after the save. It is the number under which the file refers to the node.
    const uint32_t id = SaveIdOf(&node);
    // The first load finds the node with its mesh; the second finds a mesh
    // whose check no longer matches.
    for (bool matches : {true, false}) {
        TerrainWorld restored;
        restored.m_decals.m_bDecalShadersReady = true;
        auto* known = new Texture2D;
        // Written in other letters than the saved name on purpose: the match must not depend on
        // upper or lower case.
        known->SetName("BLOOD.dds");
        restored.m_decals.m_aDecalTextures.Add(known);
        FileStreamReader reader;
        ASSERT_TRUE(reader.Open(path.c_str()));
        ASSERT_TRUE(restored.Load(&reader));
        // Loading alone brings the decals into the list; they are bound to their nodes, or
        // dropped, only in PostLoad.
        ASSERT_FALSE(restored.m_decals.m_lSkinnedDecals.IsEmpty());
        // Flipping one bit makes the stored check differ from the mesh's, whatever its value is.
        if (!matches)
            restored.m_decals.m_lSkinnedDecals.Head()->check ^= 1;
        // The node must be registered under its saved id between Load and PostLoad, since PostLoad
        // turns ids into pointers. Entries of the round before are cleared first.
        ClearLoadedPointers();
        RegisterLoadedPointer(&node, id);
        restored.PostLoad();
        EXPECT_EQ(restored.m_decals.m_lSkinnedDecals.IsEmpty(), !matches);
        // The vertices count towards the total only for a decal that was bound, so a dropped one
        // must leave 0.
        EXPECT_EQ(restored.m_decals.m_nSkinnedDecalVertices, matches ? 3 : 0);
        // The bound decal lies on the same mesh matrix as the one it was saved from.
        int32_t skinned = 0;
        const Matrix* original = handle > 0 ? node.m_Model.GetDecalManagers().GetFirst()->Transform : nullptr;
        for (DecalManager* m = node.m_Model.GetDecalManagers().GetFirst(); m; m = m->Next)
            if (m->ownerKind == SKINNED_DECAL_TAG) {
                ++skinned;
                EXPECT_NE(m->Transform, nullptr);
                EXPECT_EQ(m->Transform, original);
            }
        // The original world's decal is still on the same node, which makes 2 with the restored
        // one and 1 without it.
        EXPECT_EQ(skinned, matches ? 2 : 1);
        // Takes the restored decal off the shared node, so the next round again starts with just
        // the original.
        restored.Clear();
    }
    ClearLoadedPointers();
    // The decal uses the texture declared in this test, so it is dropped here, before that texture
    // goes out of scope; TearDown would be too late.
    world.Clear();
}

TEST_F(SkinnedDecalTest, FullPaletteRollsBackWhatTheCallTook)
{
    const DecalDesc desc = OnTheTriangle();
    const int32_t handle = world.ProjectDecal(&desc, &node);
    ASSERT_GT(handle, 0);
    SkinnedDecal* decal = world.m_decals.FindSkinnedDecal(static_cast<uint32_t>(handle));
    // Fill the palette with bones the mesh does not use.
    for (int32_t i = 0; i < SKINNED_DECAL_MAX_BONES; ++i)
        decal->bones[i] = static_cast<uint8_t>(i + 1);
    // The palette now holds bones from 1 up and is full. The triangle needs bone 0, which is not
    // in it and can no longer be added.
    decal->boneCount = SKINNED_DECAL_MAX_BONES;
    EXPECT_EQ(world.ProjectDecal(&desc, &node), -1);
    // All the counts are as before the call: a face that cannot be finished must leave no vertices
    // or indices behind.
    EXPECT_EQ(decal->faceCount, 1);
    EXPECT_EQ(decal->vertexCount, 3);
    EXPECT_EQ(decal->boneCount, SKINNED_DECAL_MAX_BONES);
    EXPECT_EQ(decal->manager.NumFaces, 1);
    EXPECT_EQ(world.m_decals.m_nSkinnedDecalVertices, 3);
}

TEST_F(SkinnedDecalTest, RefusedWithoutShadersBudgetOrTouchedFaces)
{
    struct Case {
        const char* what;
        int32_t maxFaces;
        bool shadersMissing;
        Vec3 at;
    };
    // Each case spoils one condition and leaves the others good, so a refusal can be traced to its
    // cause.
    const Case cases[] = {
        {"no skinned decal faces allowed", 0, false, {0.3f, 0.3f, 0}},
        {"shaders missing", 2048, true, {0.3f, 0.3f, 0}},
        {"no face in the box", 2048, false, {50, 50, 0}},
    };
    for (const Case& c : cases) {
        r_maxdecalskinnedfaces.SetInt(c.maxFaces);
        // SetUp marked the shaders as ready; the missing mark has to win over that.
        world.m_decals.m_bDecalShadersMissing = c.shadersMissing;
        DecalDesc desc = OnTheTriangle();
        desc.position = c.at;
        EXPECT_EQ(world.ProjectDecal(&desc, &node), -1) << c.what;
        EXPECT_TRUE(world.m_decals.m_lSkinnedDecals.IsEmpty()) << c.what;
    }
    // The setting is global and outlives the test, so it is put back to 2048. The loop uses only
    // EXPECT checks, so a failed case does not skip this line.
    r_maxdecalskinnedfaces.SetInt(2048);
}

}  // namespace
