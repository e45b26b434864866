// Brushes on their models: the transform against brute-force corners and the
// scale flag, inverse node matrices as models change, collision shapes and
// their switch, occluder boxes, shadow volumes, model replacement and
// explosion parts, and the world's operations that go through the model.
#include "MeshSystem/InstanceFixtures.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ShadowVolume.h"
#include "ModelWriter.h"
#include "Physics/ExplosionObjectDef.h"
#include "TestLogCapture.h"
#include "TextModelTest.h"
#include "World/ModelNodeFixtures.h"
#include "WorldBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace Vask;
using TerrainTest::Box;

constexpr float PI = 3.14159265f;

Quaternion Turn(float degrees, const Vec3& axis)
{
    Quaternion q;
    q.FromAxisAngle(degrees * PI / 180.0f, axis);
    return q;
}

// Flattens both boxes so that the number in a failure message names the side: 0 to 2 are min x, y,
// z and 3 to 5 are max x, y, z. EXPECT keeps going, so one run reports each side that differs.
void ExpectBoxNear(const BoundingBox& actual, const BoundingBox& expected, const char* what)
{
    const float a[6] = {actual.min.x, actual.min.y, actual.min.z, actual.max.x, actual.max.y, actual.max.z};
    const float e[6] = {expected.min.x, expected.min.y, expected.min.z, expected.max.x, expected.max.y, expected.max.z};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(a[i], e[i], 1e-4f) << what << ", value " << i;
}

// The box around the eight corners of a box under a matrix.
BoundingBox CornerBox(const BoundingBox& box, const Matrix& m)
{
    // Starts inside out, so the first corner replaces both bounds. Starting from zeros would
    // wrongly pull the origin into the box.
    BoundingBox out{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
    for (int i = 0; i < 8; ++i) {
        // The three low bits of i pick min or max per axis: i = 5 (binary 101) gives max x, min y,
        // max z.
        const Vec3 corner{(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                          (i & 4) ? box.max.z : box.min.z};
        // All eight corners go through the matrix because a turn can make any of them the
        // outermost. Transforming only min and max would give too small a box for most angles.
        const Vec3 p = m.TransformPoint(corner);
        out.min = Vec3{std::min(out.min.x, p.x), std::min(out.min.y, p.y), std::min(out.min.z, p.z)};
        out.max = Vec3{std::max(out.max.x, p.x), std::max(out.max.y, p.y), std::max(out.max.z, p.z)};
    }
    return out;
}

class BrushTest : public TerrainTest::TextModelTest {
protected:
    // The one brush of a world of no rooms, with the model loaded.
    static Brush& LoneBrush(TerrainWorld& world, const std::string& model)
    {
        // The returned reference points into the world's own brush array, so the world has to
        // outlive it and must not be rebuilt while it is in use.
        TerrainTest::WorldBuilder builder;
        builder.AddBrush(Box(-1, -1, -1, 1, 1, 1));
        builder.Build(world);
        Brush& brush = world.m_aBrushes[0];
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed load is only
        // recorded here and the brush is still returned. That is why the callers check
        // GetLoadedModel() before they go on.
        EXPECT_TRUE(brush.Load(model.c_str(), MODEL_LOAD_NO_BUFFERS));
        return brush;
    }

    // One box node, box (-1, 0, -2) to (1, 3, 2).
    std::string OneNode()
    {
        // Sides 2 x 3 x 4 centred at (0, 1.5, 0) span -1 to 1, 0 to 3 and -2 to 2, which is just
        // what the bbox line says.
        return TextModel("one.smf", "node body\nbox 2 3 4 0 1.5 0\nbbox -1 0 -2 1 3 2\n");
    }

    // Three box nodes, the second one 5 along x, the third 5 up.
    std::string ThreeNodes()
    {
        // The declared box reaches 6, a little past the node boxes, which end at 5.5. Tests that
        // use it compare with the model's own box, so they must not assume a tight fit.
        return TextModel("three.smf", "node a\nbox 1 1 1\n"
                                      "node b\nposition 5 0 0\nbox 1 1 1\n"
                                      "node c\nposition 0 5 0\nbox 1 1 1\n"
                                      "bbox -1 -1 -1 6 6 1\n");
    }

    // Five nodes, each with a collision shape; two occluders.
    std::string FiveShapes()
    {
        // Node i stands at x = 2 * i, so the five sit at 0, 2, 4, 6 and 8. Five shapes are more
        // than the three a brush binds, and two occluders are more than its one inline box.
        std::string text;
        for (int i = 0; i < 5; ++i)
            text += "node n" + std::to_string(i) + "\nposition " + std::to_string(2 * i) +
                    " 0 0\nbox 1 1 1\ncollision\n";
        text += "occluder -1 -1 -1 1 1 1\noccluder 2 0 0 3 1 1\nbbox -1 -1 -1 9 1 1\n";
        return TextModel("five.smf", text);
    }
};

// ---------------------------------------------------------------------------
// Transform

TEST_F(BrushTest, WorldBoxMatchesTheTransformedCornersAndInversesUndoTheNodes)
{
    struct Case {
        const char* what;
        Vec3 position;
        Vec3 scale;
        Quaternion rotation;
    };
    // The quaternions are written x, y, z, w, so {0, 0, 0, 1} is no turn. The last case joins an
    // uneven scale with a turn, where applying the two in the wrong order would show.
    const Case cases[] = {
        {"identity", {0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}},
        {"moved", {10, -3, 7}, {1, 1, 1}, {0, 0, 0, 1}},
        {"turned about y", {1, 2, 3}, {1, 1, 1}, Turn(30.0f, Vec3{0, 1, 0})},
        {"turned about a slant axis", {0, 0, 0}, {1, 1, 1}, Turn(125.0f, Vec3{0.6f, 0.0f, 0.8f})},
        {"scaled and turned", {4, 0, -4}, {2, 0.5f, 3}, Turn(-70.0f, Vec3{0, 0, 1})},
    };
    // One brush serves all the cases, so SetTransform has to replace the earlier transform whole;
    // a leftover turn or scale would fail the next case.
    Brush brush;
    ASSERT_TRUE(brush.Load(ThreeNodes().c_str(), MODEL_LOAD_NO_BUFFERS));
    const BoundingBox modelBox = brush.GetLoadedModel()->m_Box;
    for (const Case& c : cases) {
        brush.SetTransform(c.position, c.scale, c.rotation);
        // The expected box comes from the brush's own matrix, so this checks that box and matrix
        // agree. The matrix itself is tested by the column length and the inverses below.
        const BoundingBox expected = CornerBox(modelBox, brush.m_World);
        ExpectBoxNear(brush.m_WorldBox, expected, c.what);
        EXPECT_NEAR(brush.m_vCentre.y, (expected.min.y + expected.max.y) * 0.5f, 1e-4f) << c.what;
        // The radius is half the diagonal of the world box. In the moved case the sides are 7, 7
        // and 2, so it is the length of (3.5, 3.5, 1), about 5.05.
        const Vec3 half{(expected.max.x - expected.min.x) * 0.5f, (expected.max.y - expected.min.y) * 0.5f,
                        (expected.max.z - expected.min.z) * 0.5f};
        EXPECT_NEAR(brush.m_fRadius, half.Length(), 1e-4f) << c.what;
        // Column c carries scale c: the scaled rotation's columns have the
        // scale's lengths.
        EXPECT_NEAR(brush.m_World.GetColumn(1).Length(), c.scale.y, 1e-5f) << c.what;
        // A node's world matrix times its inverse must give the identity in all 16 elements. In
        // the scaled case the inverse has to undo the scale too, not only turn and move back.
        for (int32_t i = 0; i < 3; ++i) {
            Matrix product;
            brush.GetWorldMatrices()[i].Multiply(product, brush.m_pInverseNodes[i]);
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(product.m[k], MATRIX_IDENTITY.m[k], 1e-4f) << c.what << ", node " << i;
        }
    }
}

TEST_F(BrushTest, ScaleFlagFollowsTheScaleBothWays)
{
    struct Step {
        Vec3 scale;
        bool flagged;
        Vec3 stored;
    };
    // A scale within a small tolerance of one counts as one: 0.00005 off is not flagged and is
    // stored as exactly 1, 0.001 off is flagged and kept. The steps run in order on one brush, so
    // the last one shows that the flag is also cleared.
    const Step steps[] = {
        {{1, 1.00005f, 1}, false, {1, 1, 1}},
        {{1, 1.001f, 1}, true, {1, 1.001f, 1}},
        {{2, 2, 2}, true, {2, 2, 2}},
        {{1, 1, 1}, false, {1, 1, 1}},  // back to unit scale
    };
    TerrainWorld world;
    Brush& brush = LoneBrush(world, OneNode());
    ASSERT_NE(brush.GetLoadedModel(), nullptr);
    const Quaternion q = Turn(40.0f, Vec3{0, 1, 0});
    for (const Step& step : steps) {
        world.SetBrushTransform(&brush, nullptr, &step.scale, &q);
        EXPECT_EQ((brush.m_dwFlags & BRUSH_SCALED) != 0, step.flagged) << step.scale.y;
        Vec3 scale;
        Matrix rotation;
        world.GetBrushTransform(&brush, nullptr, &scale, &rotation);
        // The tolerance of 1e-6 is far below the 0.00005 of the first step, so a scale that was
        // stored without being snapped to 1 would fail here.
        EXPECT_NEAR(scale.x, step.stored.x, 1e-6f);
        EXPECT_NEAR(scale.y, step.stored.y, 1e-6f);
        // The rotation comes back without the scale.
        Quaternion back;
        back.FromMatrix(rotation);
        // q and -q are the same rotation and FromMatrix may return either, hence the absolute
        // values. For 40 degrees w is cos(20), about 0.94; a scale of 2 left in the matrix would
        // spoil it.
        EXPECT_NEAR(std::fabs(back.w), std::fabs(q.w), 1e-3f) << step.scale.y;
    }
}

TEST_F(BrushTest, SetBrushTransformKeepsWhatItIsNotGivenAndReplacesTheBrush)
{
    TerrainWorld world;
    TerrainTest::WorldBuilder builder;
    builder.AddRoom(Box(0, 0, 0, 50, 20, 50));
    builder.AddRoom(Box(100, 0, 0, 150, 20, 50));
    builder.AddBrush(Box(9, 1, 9, 11, 3, 11));
    builder.Build(world);
    Brush& brush = world.m_aBrushes[0];
    // The brush has to start in the first room, or the later check that it changed areas would
    // prove nothing.
    ASSERT_EQ(brush.GetArea(), &world.m_aVisAreas[0]);
    ASSERT_TRUE(brush.Load(OneNode().c_str(), MODEL_LOAD_NO_BUFFERS));
    const Vec3 scale{2, 2, 2};
    const Quaternion q = Turn(90.0f, Vec3{0, 1, 0});
    // This scale and this turn are what the next call, which is given only a position, must leave
    // as they are.
    brush.SetTransform(Vec3{10, 1, 10}, scale, q);

    const Vec3 there{120, 1, 20};
    // x = 120 lies in the second room, 100 to 150, so the brush must be taken out of the first
    // area and put into the second. Null arguments mean that the scale and the turn are kept.
    world.SetBrushTransform(&brush, &there, nullptr, nullptr);
    EXPECT_EQ(brush.GetArea(), &world.m_aVisAreas[1]);
    Vec3 position;
    Vec3 kept;
    Matrix rotation;
    world.GetBrushTransform(&brush, &position, &kept, &rotation);
    EXPECT_NEAR(position.x, 120.0f, 1e-5f);
    EXPECT_NEAR(kept.x, 2.0f, 1e-5f);
    Matrix expected;
    q.ToMatrix(expected);
    // A turn about y changes only the x and z entries of the first and third axes, which are these
    // four. At 90 degrees two of them are 1 or -1 and two are 0; a scale left in would make them 2
    // or -2.
    for (int i : {0, 2, 8, 10})
        EXPECT_NEAR(rotation.m[i], expected.m[i], 1e-5f);
    EXPECT_TRUE(brush.m_wFlags2 & BRUSH2_MOVED);

    // A whole matrix, as a saved state gives it.
    Matrix m = brush.m_World;
    // Element 12 is the x of the translation. Moving it from 120 to 10 brings the brush back into
    // the first room, with the scale and turn in the rest of the matrix untouched.
    m.m[12] = 10.0f;
    world.SetBrushTransformRecord(&brush, &m);
    EXPECT_EQ(brush.GetArea(), &world.m_aVisAreas[0]);
    // Uses m and not the brush's matrix, so a record that was taken over only in part would show.
    ExpectBoxNear(brush.m_WorldBox, CornerBox(brush.GetLoadedModel()->m_Box, m), "record");
}

// ---------------------------------------------------------------------------
// Inverse matrices, collision shapes and occluders

TEST_F(BrushTest, InverseMatricesAreInlineForOneNodeAndOwnedForMore)
{
    Brush brush;
    ASSERT_TRUE(brush.Load(OneNode().c_str(), MODEL_LOAD_NO_BUFFERS));
    brush.SetTransform(Vec3{1, 2, 3}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    EXPECT_EQ(brush.m_pInverseNodes, &brush.m_InverseMatrix);
    // The inverse of a plain move by (1, 2, 3) is a move by (-1, -2, -3).
    EXPECT_NEAR(brush.m_InverseMatrix.m[12], -1.0f, 1e-6f);

    const std::string three = ThreeNodes();
    const std::string one = OneNode();
    // No SetTransform follows, so the replacement itself has to make room for three inverses and
    // fill them from the transform the brush already had. For node b that is -(1 + 5) = -6 in x.
    ASSERT_TRUE(brush.ReplaceModel(three.c_str()));
    ASSERT_NE(brush.m_pOwnedInverses, nullptr);
    EXPECT_EQ(brush.m_pInverseNodes, brush.m_pOwnedInverses.get());
    // Node b sits 5 along x inside the brush at (1, 2, 3).
    EXPECT_NEAR(brush.m_pInverseNodes[1].m[12], -6.0f, 1e-5f);

    // Going back to one node must drop the array and turn the pointer back to the inline matrix,
    // or it would point into freed memory.
    ASSERT_TRUE(brush.ReplaceModel(one.c_str()));
    EXPECT_EQ(brush.m_pOwnedInverses, nullptr);
    EXPECT_EQ(brush.m_pInverseNodes, &brush.m_InverseMatrix);
}

TEST_F(BrushTest, AtMostThreeCollisionShapesFollowTheCollisionSwitch)
{
    TerrainWorld world;
    Brush brush;
    ASSERT_TRUE(brush.Load(FiveShapes().c_str(), MODEL_LOAD_NO_BUFFERS));
    // Assigned, not added, so flags set while loading do not take part in the test.
    brush.m_dwFlags = BRUSH_SIMPLE_COLLISION;
    brush.SetTransform(Vec3{0, 10, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    brush.BindCollisionShapes();
    EXPECT_TRUE(brush.m_dwFlags3 & BRUSH3_SIMPLE_COLLISION);
    ASSERT_EQ(brush.m_nShapes, 3);
    for (int32_t i = 0; i < 3; ++i) {
        // The shapes point at the brush's matrices and hold no copies. Whatever gives the brush
        // new matrix arrays therefore has to bind the shapes again.
        EXPECT_EQ(brush.m_aShapes[i].world, &brush.GetWorldMatrices()[i]);
        EXPECT_EQ(brush.m_aShapes[i].inverse, &brush.m_pInverseNodes[i]);
    }
    // The model had one collision set: its second one is built.
    EXPECT_EQ(brush.GetLoadedModel()->GetCollisionSetCount(), 2);

    // State 0 takes the shapes away and state 1 brings them back, with no call to
    // BindCollisionShapes from the test.
    world.SetBrushState(&brush, 0);
    EXPECT_EQ(brush.m_nShapes, 0);
    world.SetBrushState(&brush, 1);
    EXPECT_EQ(brush.m_nShapes, 3);

    // A fog volume has none, even when switched on.
    brush.m_dwFlags |= BRUSH_FOG_VOLUME;
    brush.BindCollisionShapes();
    EXPECT_EQ(brush.m_nShapes, 0);
    brush.EnableCollision(true);
    EXPECT_EQ(brush.m_nShapes, 0);
}

TEST_F(BrushTest, OccluderBoxesAreInlineForOneAndTransformed)
{
    Brush brush;
    ASSERT_TRUE(brush.Load(FiveShapes().c_str(), MODEL_LOAD_NO_BUFFERS));
    // A quarter turn keeps the boxes aligned with the axes: the second occluder's 2 to 3 along x
    // ends up along z, and its height becomes 10 to 11.
    brush.SetTransform(Vec3{0, 10, 0}, Vec3{1, 1, 1}, Turn(90.0f, Vec3{0, 1, 0}));
    brush.UpdateOccluders();
    ASSERT_EQ(brush.GetOccluderCount(), 2);
    EXPECT_EQ(brush.m_pOccluderBoxes, brush.m_pOwnedOccluderBoxes.get());
    const BoundingBox second{{2, 0, 0}, {3, 1, 1}};
    ExpectBoxNear(brush.m_pOccluderBoxes[1], CornerBox(second, brush.m_World), "second occluder");

    // UpdateOccluders is not called again, so the replacement must bring the count and the storage
    // up to date by itself: from an owned array of two to the inline box.
    ASSERT_TRUE(brush.ReplaceModel(TextModel("occ1.smf", "node a\nbox 1 1 1\noccluder 0 0 0 1 1 1\n").c_str()));
    ASSERT_EQ(brush.GetOccluderCount(), 1);
    EXPECT_EQ(brush.m_pOccluderBoxes, &brush.m_OccluderBox);
    EXPECT_EQ(brush.m_pOwnedOccluderBoxes, nullptr);
}

// ---------------------------------------------------------------------------
// Model replacement and explosion parts

TEST_F(BrushTest, AFailedReplacementLeavesABrushWithoutModelOrShapes)
{
    TerrainWorld world;
    Brush& brush = LoneBrush(world, FiveShapes());
    ASSERT_NE(brush.GetLoadedModel(), nullptr);
    // The brush is given shapes, occluders and shadow volumes first, so the failed replacement has
    // something of each kind to drop.
    brush.m_dwFlags |= BRUSH_SHADOW_VOLUMES;
    brush.SetTransform(Vec3{0, 0, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    brush.BindCollisionShapes();
    brush.UpdateOccluders();
    ASSERT_TRUE(brush.InitShadowVolumes(1));
    ASSERT_EQ(brush.m_nShapes, 3);

    {
        // The capture lives only in this block, around the one call that is meant to warn. No
        // model of this name was written, so the load has to fail.
        VaskTest::LogCapture log;
        EXPECT_FALSE(brush.ReplaceModel("missing.smf"));
        EXPECT_TRUE(log.Contains("WARNING: Failed to replace model <missing.smf>"));
    }
    EXPECT_EQ(brush.GetLoadedModel(), nullptr);
    EXPECT_EQ(brush.m_nShapes, 0);
    // The slots are emptied along with the count, so none keeps a mesh of the model that is gone.
    for (const BrushShape& shape : brush.m_aShapes)
        EXPECT_EQ(shape.mesh, nullptr);
    EXPECT_EQ(brush.GetOccluderCount(), 0);
    EXPECT_EQ(brush.m_pShadowVolumes, nullptr);
    // The flag must go with the array, or later code would expect volumes that are not there.
    EXPECT_FALSE(brush.m_dwFlags & BRUSH_SHADOW_VOLUMES);

    // What the world asks of it answers safely.
    brush.EnableCollision(true);
    EXPECT_EQ(brush.m_nShapes, 0);
    // This call and AnimateBrush give no result to compare; the test is that they return with no
    // model, nodes or volumes to work on.
    brush.UpdateShadowVolumes(Vec3{0, 10, 0}, 50.0f, nullptr);
    EXPECT_FALSE(brush.InitShadowVolumes(1));
    world.AnimateBrush(&brush, 1.0f, nullptr, nullptr);
    // Filled with other values first, so the zeros checked below must have been written by the
    // call.
    BoundingBox local{{5, 5, 5}, {6, 6, 6}};
    world.GetBrushBox(&brush, &local, false);
    ExpectBoxNear(local, BoundingBox{{0, 0, 0}, {0, 0, 0}}, "local box without a model");
}

TEST_F(BrushTest, AnExplosionPartIsPlacedInsideTheOldTransform)
{
    Brush brush;
    ASSERT_TRUE(brush.Load(ThreeNodes().c_str(), MODEL_LOAD_NO_BUFFERS));
    const Quaternion turn = Turn(90.0f, Vec3{0, 1, 0});
    brush.SetTransform(Vec3{10, 0, 0}, Vec3{1, 1, 1}, turn);

    // A part without a model is not a failure: the call returns true and the brush stays where it
    // was.
    ExplosionPart empty;
    const Matrix before = brush.m_World;
    EXPECT_TRUE(brush.ApplyExplosionPart(empty));
    EXPECT_EQ(brush.m_World.m[12], before.m[12]);

    ExplosionPart part;
    part.model = OneNode().c_str();
    part.position = Vec3{0, 0, 2};
    ASSERT_TRUE(brush.ApplyExplosionPart(part));
    // Down from three nodes to one, which shows that the part's model took the place of the old
    // one.
    EXPECT_EQ(brush.GetNodeCount(), 1);
    // (0, 0, 2) turned a quarter about y, then moved to (10, 0, 0).
    Matrix turned;
    // The part's position is given in the old brush's space. The quarter turn swings its 2 along z
    // onto the x axis, so the new x is 2 away from 10 and the new z is about 0.
    const Vec3 expected = turn.ToMatrix(turned).TransformPoint(Vec3{0, 0, 2});
    EXPECT_NEAR(brush.m_World.m[12], 10.0f + expected.x, 1e-5f);
    EXPECT_NEAR(brush.m_World.m[14], expected.z, 1e-5f);
    ExpectBoxNear(brush.m_WorldBox, CornerBox(brush.GetLoadedModel()->m_Box, brush.m_World), "part box");

    ExplosionPart broken;
    broken.model = "nowhere.smf";
    VaskTest::LogCapture log;
    EXPECT_FALSE(brush.ApplyExplosionPart(broken));
    EXPECT_TRUE(log.Contains("WARNING: Failed to initialize explosion part <nowhere.smf>"));
    // Like a failed replacement, a failed part leaves the brush with no model at all and not with
    // the old one.
    EXPECT_EQ(brush.GetLoadedModel(), nullptr);
}

TEST_F(BrushTest, ExplosionIdWithAndWithoutAModel)
{
    TerrainWorld world;
    ExplosionObjectDef definition;
    definition.m_dwUniqueId = 77;
    ExplosionObjectDef unnamed;
    unnamed.m_dwUniqueId = 0;
    struct Case {
        const char* what;
        bool model;
        ExplosionObjectDef* definition;
        int32_t part;
        uint16_t flags2;
        int32_t expected;
    };
    // With a model, a part number other than -1 gives the definition's id, and a whole brush gives
    // 1 if it breaks and 0 if not. Without a model the definition's id counts, and 1 stands in
    // when the id is 0 or there is no definition.
    const Case cases[] = {
        {"model, part of a definition", true, &definition, 2, 0, 77},
        {"model, whole brush that breaks", true, &definition, -1, BRUSH2_BREAKS, 1},
        {"model, whole brush", true, &definition, -1, 0, 0},
        {"model, no definition", true, nullptr, -1, 0, 0},
        {"no model, definition", false, &definition, -1, 0, 77},
        {"no model, definition without id", false, &unnamed, -1, 0, 1},
        {"no model, no definition", false, nullptr, -1, BRUSH2_BREAKS, 1},
    };
    const std::string model = OneNode();
    for (const Case& c : cases) {
        Brush brush;
        if (c.model) {
            ASSERT_TRUE(brush.Load(model.c_str(), MODEL_LOAD_NO_BUFFERS));
        }
        brush.m_pExplosion = c.definition;
        brush.m_iExplosionPart = c.part;
        brush.m_wFlags2 = c.flags2;
        EXPECT_EQ(world.GetBrushExplosionId(&brush), c.expected) << c.what;
        // The definition belongs to the test, so the pointer is taken back before the brush is
        // destroyed at the end of the round.
        brush.m_pExplosion = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Shadow volumes and the animated pose

TEST_F(BrushTest, ShadowVolumesAreMadeForCastingNodesAndSwitchedByTheWorld)
{
    TerrainWorld world;
    Brush brush;
    ASSERT_TRUE(brush.Load(TextModel("cast.smf", "node lit\nbox 2 2 2\nnode tag helper\n").c_str(),
                           MODEL_LOAD_NO_BUFFERS));
    brush.SetTransform(Vec3{0, 0, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});
    {
        VaskTest::LogCapture log;
        // The model carries no shadow volume for the node with the box, which brings a warning but
        // no failure: the volume is made all the same, as the checks below show.
        world.SetBrushShadowVolume(&brush, true);
        EXPECT_TRUE(log.Contains("WARNING: Shadow volume not defined for <"));
        EXPECT_TRUE(log.Contains(",lit>"));
    }
    EXPECT_TRUE(brush.m_dwFlags & BRUSH_SHADOW_VOLUMES);
    EXPECT_TRUE(brush.m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    EXPECT_TRUE(brush.m_wFlags2 & BRUSH2_REDRAW);
    ASSERT_NE(brush.m_pShadowVolumes, nullptr);
    // The array has an entry for each node under the node's own index, so the helper node keeps
    // its place with a null volume.
    EXPECT_NE(brush.m_pShadowVolumes[0].m_pVolume, nullptr);
    EXPECT_EQ(brush.m_pShadowVolumes[1].m_pVolume, nullptr);

    // Without an extrusion: (range - half the distance) x the scale.
    brush.m_fShadowExtrusion = 2.0f;
    // The light is 10 above the brush at the origin, so half the distance is 5 and the result is
    // (30 - 5) x 2 = 50. With no turn or move on the brush, the light keeps its position in the
    // node's space.
    brush.UpdateShadowVolumes(Vec3{0, 10, 0}, 30.0f, nullptr);
    EXPECT_NEAR(brush.m_pShadowVolumes[0].m_fExtrusion, (30.0f - 5.0f) * 2.0f, 1e-4f);
    EXPECT_NEAR(brush.m_pShadowVolumes[0].m_Light.y, 10.0f, 1e-5f);

    // Cleared by hand, so that a mark set by the repeated call would be seen.
    brush.m_dwFlags &= ~BRUSH_RENDER_OUT_OF_DATE;
    world.SetBrushShadowVolume(&brush, true);  // no change, no marks
    EXPECT_FALSE(brush.m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    world.SetBrushShadowVolume(&brush, false);
    EXPECT_EQ(brush.m_pShadowVolumes, nullptr);
    EXPECT_FALSE(brush.m_dwFlags & BRUSH_SHADOW_VOLUMES);

    brush.m_dwFlags |= BRUSH_FOG_VOLUME;
    EXPECT_FALSE(brush.InitShadowVolumes(1));
}

TEST_F(BrushTest, AnimatedBrushFollowsItsTrackThroughTheWorldUpdate)
{
    Tools::ModelSource source;
    Tools::NodeSource door = WorldTest::BoxNode("door", Vec3{-1, -1, -1}, Vec3{1, 1, 1});
    // Keys are time, x, y, z: from x = 0 at time 0 to x = 4 at time 10, so 0.4 for each unit of
    // track time.
    door.positionTrack = MeshTest::TrackBytes(MeshTest::PointTrack({{0, 0, 0, 0}, {10, 4, 0, 0}}));
    source.nodes = {door};
    source.hasBox = true;
    source.box = BoundingBox{{-1, -1, -1}, {1, 1, 1}};
    const std::string name = WriteModel("door.smf", source);

    TerrainWorld world;
    Brush& brush = LoneBrush(world, name);
    ASSERT_NE(brush.GetLoadedModel(), nullptr);
    brush.SetTransform(Vec3{100, 0, 0}, Vec3{1, 1, 1}, Quaternion{0, 0, 0, 1});

    // Played by the update from 0 to 10 at 4 per second, held at the end.
    world.SetBrushAnimation(&brush, true, 0.0f, 10.0f, 4.0f, false, -1.0f, false);
    ASSERT_NE(brush.m_pAnimation, nullptr);
    // One second at 4 per second reaches track time 4, so x = 4 x 0.4 = 1.6 on top of the brush's
    // 100. The inverse has to follow the animated pose and not only the brush's transform.
    world.Update(1.0f, 1.0f, WORLD_UPDATE_EFFECTS);
    EXPECT_NEAR(brush.GetWorldMatrices()[0].m[12], 101.6f, 1e-4f);
    EXPECT_NEAR(brush.m_pInverseNodes[0].m[12], -101.6f, 1e-4f);
    // Five more seconds would lead to track time 24. The animation stops at 10 instead, where x is
    // 4, hence 104.
    world.Update(2.0f, 5.0f, WORLD_UPDATE_EFFECTS);
    EXPECT_EQ(brush.m_pAnimation, nullptr);  // finished: posed at its end, then dropped
    EXPECT_NEAR(brush.GetWorldMatrices()[0].m[12], 104.0f, 1e-4f);
    EXPECT_TRUE(brush.m_wFlags2 & BRUSH2_MOVED);
}

TEST_F(BrushTest, ManyTracksGetAnOwnedHintBufferThatFollowsAReplacement)
{
    Tools::ModelSource source;
    source.nodes = {MeshTest::SkinnedNode("body", ChainSkeleton("long.skel", "b", 10))};
    const std::string many = WriteModel("many.smf", source);
    Brush brush;
    ASSERT_TRUE(brush.Load(many.c_str(), MODEL_LOAD_NO_BUFFERS));
    // The test needs more tracks than fit inline; with fewer, the owned buffer below would not be
    // used.
    ASSERT_GT(brush.CountAnimationTracks(), BrushAnimation::INLINE_TRACKS);
    BrushAnimation animation;
    animation.SetBrush(&brush);
    EXPECT_EQ(animation.m_pTracks, animation.m_pOwnedTracks.get());
    // ReplaceModel reaches the animation through this pointer and fits its track buffer to the new
    // model, here back to the inline one.
    brush.m_pAnimation = &animation;
    ASSERT_TRUE(brush.ReplaceModel(OneNode().c_str()));
    EXPECT_EQ(animation.m_pTracks, animation.m_awInlineTracks);
    // The animation is declared after the brush and is destroyed first, so the brush must not go
    // on pointing at it.
    brush.m_pAnimation = nullptr;
}

}  // namespace
