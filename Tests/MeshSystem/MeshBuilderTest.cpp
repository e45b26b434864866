// The mesh builder: welding within each attribute's tolerance, smoothing
// tangents across welded vertices, splitting by a plane, and face groups.
#include "MeshSystem/MeshBuilder.h"
#include "MeshSystem/Plane.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vask;

namespace {

// A vertex of the given attributes.
int32_t Vertex(MeshBuilder& builder, uint32_t mask, const Vec3& p, float u = 0.0f, float bone = 0.0f)
{
    const int32_t i = builder.AddVertex();
    MeshBuilderVertex& v = builder.GetVertex(i);
    // The texture coordinate and bone are stored whatever the mask says; the mask tells the
    // builder which attributes the vertex has.
    v.mask = mask;
    v.position[0] = p.x;
    v.position[1] = p.y;
    v.position[2] = p.z;
    v.uv[0][0] = u;
    v.bones[0] = bone;
    return i;
}

// A unit cube of 24 vertices, four per side, each with its side's normal.
void Cube(MeshBuilder& builder)
{
    const float normals[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int32_t side = 0; side < 6; ++side) {
        // Sides come in pairs along x, y and z, so half the side number is the axis and the
        // normal's entry there is the sign.
        const int axis = side / 2;
        const float s = normals[side][axis];
        int32_t corners[4];
        for (int32_t k = 0; k < 4; ++k) {
            float p[3];
            p[axis] = s;
            // The two bits of k choose the signs along the other two axes, with corners at -1 and
            // 1. For side 2, which faces +y, k = 1 gives (-1, 1, 1).
            p[(axis + 1) % 3] = (k & 1) ? 1.0f : -1.0f;
            p[(axis + 2) % 3] = (k & 2) ? 1.0f : -1.0f;
            corners[k] = Vertex(builder, BUILDER_POSITION | BUILDER_NORMAL, Vec3{p[0], p[1], p[2]});
            std::copy(normals[side], normals[side] + 3, builder.GetVertex(corners[k]).normal);
        }
        // The two triangles share the diagonal from corner 0 to corner 3, and the side number
        // becomes their group.
        builder.AddFace(corners[0], corners[1], corners[3], side);
        builder.AddFace(corners[0], corners[3], corners[2], side);
    }
}

TEST(MeshBuilder, WeldKeepsApartWhatDiffersBeyondItsTolerance)
{
    struct Case {
        const char* name;
        uint32_t mask;
        Vec3 second;
        float secondU;
        float firstBone;
        float secondBone;
        // This counts what remains of the first two vertices; the third lies far away and is added
        // separately in the checks.
        int32_t vertices;
    };
    // The pairs bracket each tolerance: between 0.0005 and 0.002 for positions, and between
    // 0.0000005 and 0.00001 for texture coordinates. Bones compare as whole indices, so 2.4 still
    // counts as 2 while 2.6 counts as 3.
    const uint32_t P = BUILDER_POSITION;
    const Case cases[] = {
        {"positions 0.0005 apart", P, {0.0005f, 0, 0}, 0, 0, 0, 1},
        {"positions 0.002 apart", P, {0.002f, 0, 0}, 0, 0, 0, 2},
        {"texture coordinates 0.00001 apart", P | BUILDER_UV0, {0.0005f, 0, 0}, 0.00001f, 0, 0, 2},
        {"texture coordinates 0.0000005 apart", P | BUILDER_UV0, {0, 0, 0}, 0.0000005f, 0, 0, 1},
        {"bones 2.0 and 2.4", P | BUILDER_BONES, {0, 0, 0}, 0, 2.0f, 2.4f, 1},
        {"bones 2.0 and 2.6", P | BUILDER_BONES, {0, 0, 0}, 0, 2.0f, 2.6f, 2},
    };
    for (const Case& c : cases) {
        MeshBuilder builder;
        Vertex(builder, c.mask, Vec3{0, 0, 0}, 0.0f, c.firstBone);
        Vertex(builder, c.mask, c.second, c.secondU, c.secondBone);
        // The distant vertex completes the face and shows the renumbering: it moves from 2 to 1
        // when the first two weld and stays 2 when they do not.
        const int32_t other = Vertex(builder, c.mask, Vec3{5, 0, 0});
        builder.AddFace(0, 1, other, 0);
        GrowArray<GrowArray<int32_t>> lists(4);
        builder.Weld(&lists);
        EXPECT_EQ(builder.GetVertexCount(), c.vertices + 1) << c.name;
        ASSERT_EQ(lists.Count(), c.vertices + 1) << c.name;
        // Each list holds the old vertices that went into one kept vertex, so the first has two
        // entries after a weld.
        EXPECT_EQ(lists[0].Count(), c.vertices == 1 ? 2 : 1) << c.name;
        // Faces follow their vertices to the new numbers.
        EXPECT_EQ(builder.GetFace(0).v[1], c.vertices == 1 ? 0 : 1) << c.name;
        EXPECT_EQ(builder.GetFace(0).v[2], c.vertices) << c.name;
    }
}

TEST(MeshBuilder, CubeWeldsToEightCornersOnlyWithoutItsNormals)
{
    MeshBuilder builder;
    Cube(builder);
    builder.Weld();
    // The three vertices at a corner have different normals, so nothing welds. Once the normals
    // are dropped below they are equal, and 24 / 3 = 8 remain.
    EXPECT_EQ(builder.GetVertexCount(), 24);
    builder.SetAttributeMask(BUILDER_POSITION);
    EXPECT_EQ(builder.GetVertex(5).mask, BUILDER_POSITION);
    builder.Weld();
    EXPECT_EQ(builder.GetVertexCount(), 8);
    // No face may still refer to a vertex number from before the weld.
    for (int32_t f = 0; f < builder.GetFaceCount(); ++f)
        for (int32_t v : builder.GetFace(f).v)
            EXPECT_LT(v, 8);
    // Adding an attribute zeroes it on every vertex.
    builder.SetAttributeMask(BUILDER_POSITION | BUILDER_COLOR);
    EXPECT_EQ(builder.GetVertex(3).mask, BUILDER_POSITION | BUILDER_COLOR);
    EXPECT_EQ(builder.GetVertex(3).color[2], 0.0f);
}

TEST(MeshBuilder, ManyVerticesInOneToleranceRunWeldTheSame)
{
    // Positions each 0.0004 from the next: a chain whose ends are beyond the
    // tolerance. Every vertex welds to the first kept one within it, however
    // the order of the input.
    for (bool reversed : {false, true}) {
        MeshBuilder builder;
        for (int32_t i = 0; i < 8; ++i) {
            const int32_t k = reversed ? 7 - i : i;
            Vertex(builder, BUILDER_POSITION, Vec3{0.0004f * static_cast<float>(k), 0, 0});
        }
        builder.Weld();
        // Counting up, vertices 0, 3 and 6 are kept: 2 steps (0.0008) are within the tolerance and
        // 3 steps (0.0012) are not. In reverse the kept ones are 7, 4 and 1, again three. Welding
        // to the nearest neighbour instead of a kept vertex would join the whole chain into one.
        EXPECT_EQ(builder.GetVertexCount(), 3) << reversed;
    }
}

TEST(MeshBuilder, SmoothTangentsAcrossSharedPositionsAndNormals)
{
    // Two triangles sharing an edge through separate vertices (different
    // texture coordinates), facing the same way.
    MeshBuilder builder;
    const uint32_t mask = BUILDER_POSITION | BUILDER_NORMAL | BUILDER_UV0;
    const Vec3 points[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Vertices 1 and 3 lie at the same point with u of 1 and 0.5, as do 2 and 5 with 0 and 0.5. A
    // weld would keep them apart, so smoothing must match by position and normal only.
    const float us[6] = {0, 1, 0, 0.5f, 1, 0.5f};
    for (int32_t i = 0; i < 6; ++i) {
        const int32_t v = Vertex(builder, mask, points[i], us[i]);
        builder.GetVertex(v).normal[2] = 1.0f;
        builder.GetVertex(v).uv[0][1] = points[i].y;
    }
    builder.AddFace(0, 1, 2, 0);
    builder.AddFace(3, 4, 5, 0);
    // The face frames come first because smoothing builds the vertex tangents from them.
    builder.ComputeFaceFrames();
    EXPECT_TRUE(builder.GetFace(0).flags & BUILDER_FACE_TANGENT);
    EXPECT_FLOAT_EQ(builder.GetFace(0).normal[2], 1.0f);
    builder.SmoothTangents();
    // Vertex 1 and vertex 3 share a position: the same smoothed frame.
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_FLOAT_EQ(builder.GetVertex(1).tangent[c], builder.GetVertex(3).tangent[c]);
        EXPECT_FLOAT_EQ(builder.GetVertex(1).binormal[c], builder.GetVertex(3).binormal[c]);
    }
    // Smoothing adds the tangent to the vertex mask, which did not have it, and merges no
    // vertices.
    EXPECT_TRUE(builder.GetVertex(1).mask & BUILDER_TANGENT);
    EXPECT_EQ(builder.GetVertexCount(), 6);
    const float* t = builder.GetVertex(0).tangent;
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
}

TEST(MeshBuilder, SplitByPlane)
{
    MeshBuilder builder;
    const uint32_t mask = BUILDER_POSITION | BUILDER_UV0;
    // Triangle 0 lies on the plane x = 0; triangle 1 crosses it.
    Vertex(builder, mask, Vec3{0, 0, 0});
    Vertex(builder, mask, Vec3{0, 1, 0});
    Vertex(builder, mask, Vec3{0, 0, 1});
    Vertex(builder, mask, Vec3{-1, 0, 0}, 0.0f);
    Vertex(builder, mask, Vec3{1, 0, 0}, 1.0f);
    Vertex(builder, mask, Vec3{1, 2, 0}, 1.0f);
    builder.AddFace(0, 1, 2, 7);
    builder.AddFace(3, 4, 5, 7);
    builder.AddFace(0, 1, 2, 9);
    Plane plane;
    plane.normal = Vec3{1, 0, 0};
    plane.d = 0.0f;
    // Only faces of group 7 are handled; those in front of the plane go to group 1 and those
    // behind to group 2. Triangle 0 lies on the plane, so it counts as front and is not cut. The
    // third face has the same corners but stays in group 9.
    builder.SplitByPlane(plane, 7, 1, 2);
    EXPECT_EQ(builder.GetFace(0).group, 1);
    EXPECT_EQ(builder.GetFace(0).flags, BUILDER_FACE_GROUPED);
    EXPECT_EQ(builder.GetFace(2).group, 9);
    // One back corner and two in front: a quad in front (two triangles), one
    // triangle behind, over two new vertices.
    ASSERT_EQ(builder.GetFaceCount(), 5);
    ASSERT_EQ(builder.GetVertexCount(), 8);
    int32_t front = 0;
    int32_t back = 0;
    // The first piece takes the place of the cut face, number 1, and the other two are added at
    // the end as 3 and 4.
    for (int32_t f : {1, 3, 4}) {
        const MeshBuilderFace& face = builder.GetFace(f);
        EXPECT_EQ(face.flags, BUILDER_FACE_SPLIT | BUILDER_FACE_GROUPED) << f;
        front += face.group == 1;
        back += face.group == 2;
    }
    EXPECT_EQ(front, 2);
    EXPECT_EQ(back, 1);
    // The cut on edge 3-4 lies on the plane with its texture coordinate
    // interpolated.
    const MeshBuilderVertex& cut = builder.GetVertex(6);
    // The edge runs from x = -1 to x = 1 and meets the plane halfway, so u is halfway between 0
    // and 1.
    EXPECT_FLOAT_EQ(cut.position[0], 0.0f);
    EXPECT_FLOAT_EQ(cut.uv[0][0], 0.5f);
}

TEST(MeshBuilder, GroupsRunsRangesAndBoxes)
{
    MeshBuilder builder;
    for (int32_t i = 0; i < 6; ++i)
        Vertex(builder, BUILDER_POSITION, Vec3{static_cast<float>(i), static_cast<float>(-i), 0});
    builder.AddFace(3, 4, 5, 2);
    builder.AddFace(0, 1, 2, 1);
    builder.AddFace(1, 2, 3, 2);
    // Runs are stretches of neighbouring faces with one group, so the faces are sorted first. The
    // face of group 1 moves to the front and the two of group 2 follow it.
    builder.SortFacesByGroup();
    GrowArray<FaceGroupRun> runs(4);
    builder.BuildGroupRuns(runs);
    ASSERT_EQ(runs.Count(), 2);
    EXPECT_EQ(runs[1].group, 2);
    EXPECT_EQ(runs[1].firstFace, 1);
    EXPECT_EQ(runs[1].faceCount, 2);
    EXPECT_EQ(builder.CountGroupFaces(2, 1), 2);
    EXPECT_EQ(builder.FindGroupFace(2), 1);
    EXPECT_EQ(builder.FindGroupFace(5), -1);
    int32_t low = -1;
    int32_t high = -1;
    EXPECT_TRUE(builder.GroupVertexRange(2, low, high));
    // Group 2 uses vertices 3, 4, 5 and 1, 2, 3, so its range is 1 to 5.
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 5);
    EXPECT_FALSE(builder.GroupVertexRange(5, low, high));
    // A missing group returns false and also overwrites both outputs with 0. Since 0 is a valid
    // vertex number, callers have to check the result.
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    const BoundingBox box = builder.GroupBounds(2);
    EXPECT_EQ(box.min.y, -5.0f);
    EXPECT_EQ(box.max.x, 5.0f);
    // Vertices 1, 2 and 3 are counted although 1 and 3 lie on the border of the box, so the border
    // belongs to it.
    EXPECT_EQ(builder.CountVerticesInBox(BoundingBox{{1, -3, 0}, {3, 0, 0}}), 3);
    runs[0].group = 8;
    // Changing a run's group and applying the runs renames the group on the faces it covers, here
    // face 0.
    builder.ApplyGroupRuns(runs);
    EXPECT_EQ(builder.GetFace(0).group, 8);
    EXPECT_TRUE(builder.GetFace(0).flags & BUILDER_FACE_GROUPED);
    GrowArray<GrowArray<int32_t>> uses(4);
    builder.BuildVertexFaces(uses);
    // Vertex 3 is the only one used by both faces of group 2, so two faces are listed for it.
    EXPECT_EQ(uses[3].Count(), 2);

    // Appending offsets the other's vertices and its groups by this one's
    // two runs.
    MeshBuilder other;
    other.Assign(builder);
    builder.Append(other);
    EXPECT_EQ(builder.GetVertexCount(), 12);
    // Face 3 is the copy of face 0. Its vertex 0 becomes 0 + 6 and its group 8 becomes 8 + 2 = 10.
    // The group offset is the number of runs, not the highest group number.
    EXPECT_EQ(builder.GetFace(3).v[0], 6);
    EXPECT_EQ(builder.GetFace(3).group, 10);
}

TEST(MeshBuilder, TransformNormalisesTheRotationRows)
{
    MeshBuilder builder;
    const int32_t v = Vertex(builder, BUILDER_POSITION | BUILDER_NORMAL, Vec3{1, 0, 0});
    builder.GetVertex(v).normal[0] = 1.0f;
    Matrix m;
    m.SetScale(2, 2, 2);
    m.m[12] = 5.0f;
    builder.Transform(m);
    // The position takes scale and translation: 1 x 2 + 5 = 7. The normal takes neither, as it is
    // turned by rows brought to unit length and stays 1 instead of growing to 2.
    EXPECT_FLOAT_EQ(builder.GetVertex(v).position[0], 7.0f);
    EXPECT_FLOAT_EQ(builder.GetVertex(v).normal[0], 1.0f);
}

}  // namespace
