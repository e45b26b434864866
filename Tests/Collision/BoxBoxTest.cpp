/*
 * Checks the box-box contact generator, the yes/no overlap test and their clipping,
 * closest-approach, culling and point-depth helpers. Small cases use results worked out by hand,
 * while thousands of random pairs are compared with a separating-axis test written here in double
 * precision. For those pairs, a box is built with its axes in matrix rows or columns, read back
 * into a double box the same way, measured, and then given to the float code. The build and the
 * reading must use the same convention, or the two sides would measure different boxes.
 */
#include "Collision/BoxBox.h"
#include "CollisionTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace Vask;
using namespace CollisionTest;

// Separation of two boxes along a unit axis (positive: apart).
double Separation(const DBox& a, const DBox& b, const D3& axis)
{
    // The gap is the distance between centres along the axis minus both projected half extents.
    // For half sides 1 and 0.5 with centres 1.4 apart on z, it is 1.4 - 1 - 0.5 = -0.1, an overlap
    // of 0.1.
    double extent = std::fabs(Dot(b.c - a.c, axis));
    for (int i = 0; i < 3; ++i) {
        extent -= Get(a.h, i) * std::fabs(Dot(a.axes.a[i], axis));
        extent -= Get(b.h, i) * std::fabs(Dot(b.axes.a[i], axis));
    }
    return extent;
}

// The largest separation over the 15 axes of the separating-axis test;
// positive exactly when the boxes are apart.
double MaxSeparation(const DBox& a, const DBox& b, double* minFacePenetration = nullptr)
{
    double best = -1e300;
    double minFace = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double sa = Separation(a, b, a.axes.a[i]);
        const double sb = Separation(a, b, b.axes.a[i]);
        best = std::max(best, std::max(sa, sb));
        // Tracks the shallowest overlap over the six face axes alone. The edge axes below don't
        // enter it, so it can be larger than the true minimum penetration, which is -best.
        minFace = std::min(minFace, std::min(-sa, -sb));
        for (int j = 0; j < 3; ++j) {
            const D3 cross = Cross(a.axes.a[i], b.axes.a[j]);
            // Parallel edges have a cross product near zero, which can't be scaled to a unit axis.
            // Skipping them loses nothing, because the face axes already cover that arrangement.
            if (Len(cross) > 1e-6) {
                best = std::max(best, Separation(a, b, Unit(cross)));
            }
        }
    }
    if (minFacePenetration) {
        *minFacePenetration = minFace;
    }
    return best;
}

using Box = Placed<CollisionBox>;

// Half extents are half the sides. The contact tests compare CollideBoxBox with this row reading,
// and the TestBoxBox comparison uses the column reading below.
DBox RowReading(const Box& box) { return DBox{TranslationOf(box.m), RowAxesOf(box.m), ToD(box.shape.m_Sides) * 0.5}; }
DBox ColumnReading(const Box& box)
{
    return DBox{TranslationOf(box.m), ColumnAxesOf(box.m), ToD(box.shape.m_Sides) * 0.5};
}

// Compares without regard to order. Each contact can match one expected point only, so a repeated
// contact can't stand in for a missing one.
bool SameSet(const std::vector<D3>& expected, const CollisionContact* contacts, int count, double tol)
{
    if (static_cast<int>(expected.size()) != count) {
        return false;
    }
    std::vector<bool> used(count, false);
    for (const D3& e : expected) {
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            if (!used[i] && Len(ToD(contacts[i].position) - e) <= tol) {
                used[i] = true;
                found = true;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

TEST(BoxBox, WorkedExamples)
{
    // The big box ends at z = 1 and the small one starts at 1.4 - 0.5 = 0.9, so they overlap by
    // 0.1. The expected points lie on the second box's face: z = 0.9 with the small box second, z
    // = 1.0 with the big one second. The normal points from the second box to the first.
    const Box big(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    const Box small(Translate(0, 0, 1.4), CollisionBox(Vec3{1, 1, 1}));
    struct Case {
        bool bigFirst;
        int32_t maxContacts;
        std::vector<D3> positions;
        D3 normal;
    };
    const Case cases[] = {
        {true, 8, {{0.5, 0.5, 0.9}, {0.5, -0.5, 0.9}, {-0.5, 0.5, 0.9}, {-0.5, -0.5, 0.9}}, {0, 0, -1}},
        {true, 1, {{-0.5, -0.5, 0.9}}, {0, 0, -1}},
        {false, 8, {{0.5, 0.5, 1.0}, {0.5, -0.5, 1.0}, {-0.5, 0.5, 1.0}, {-0.5, -0.5, 1.0}}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Box first = c.bigFirst ? big : small;
        Box second = c.bigFirst ? small : big;
        CollisionContact contacts[8];
        const int32_t n = CollideBoxBox(&first.shape, &second.shape, c.maxContacts, contacts);
        // Stops here on a wrong count, since the loop below trusts n as the number of filled
        // contacts.
        ASSERT_TRUE(SameSet(c.positions, contacts, n, 1e-6)) << "count " << n;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(contacts[i].depth, 0.1, 1e-6);
            ExpectNear3(contacts[i].normal, c.normal.x, c.normal.y, c.normal.z, 0);
            EXPECT_EQ(contacts[i].shapeA, &first.shape);
            EXPECT_EQ(contacts[i].shapeB, &second.shape);
        }

        // The identity reads the same by rows and by columns, so this direct call doesn't depend
        // on the convention.
        float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        Vec3 normal;
        float depth;
        int32_t code = 0;
        BoxBoxContacts(first.m.GetTranslation(), rotation, first.shape.m_Sides, second.m.GetTranslation(), rotation,
                       second.shape.m_Sides, normal, depth, code, 8, contacts);
        // The boxes' z axes coincide, and the code is 3 whichever box comes first. Codes above 6
        // are treated as edge pairs in the random test below.
        EXPECT_EQ(code, 3);
        EXPECT_NEAR(depth, 0.1, 1e-6);
    }

    // With room for one, the first of the four (all equally deep).
    Box first = big;
    Box second = small;
    CollisionContact all[8];
    CollisionContact one[1];
    ASSERT_EQ(CollideBoxBox(&first.shape, &second.shape, 8, all), 4);
    ASSERT_EQ(CollideBoxBox(&first.shape, &second.shape, 1, one), 1);
    // Compared exactly: limiting the room must select an existing contact, not compute a different
    // one.
    EXPECT_EQ(one[0].position.x, all[0].position.x);
    EXPECT_EQ(one[0].position.y, all[0].position.y);
    EXPECT_EQ(one[0].position.z, all[0].position.z);
}

TEST(BoxBox, CrossingEdgesGiveOneContactBetweenThem)
{
    // A's top edge runs along x, B's bottom edge along y; they cross above the
    // origin with an overlap of 0.0142.
    const double h = std::sqrt(0.5);
    Axes aboutX;
    aboutX.a[0] = D3{1, 0, 0};
    aboutX.a[1] = D3{0, h, h};
    aboutX.a[2] = D3{0, -h, h};
    Axes aboutY;
    aboutY.a[0] = D3{h, 0, -h};
    aboutY.a[1] = D3{0, 1, 0};
    aboutY.a[2] = D3{h, 0, h};
    Box a(MakeMatrixRows(aboutX, D3{0, 0, 0}), CollisionBox(Vec3{1, 1, 1}));
    Box b(MakeMatrixRows(aboutY, D3{0, 0, 1.4}), CollisionBox(Vec3{1, 1, 1}));
    for (int32_t maxContacts : {1, 4, 8}) {
        CollisionContact contacts[8];
        ASSERT_EQ(CollideBoxBox(&a.shape, &b.shape, maxContacts, contacts), 1);
        // Midway between the two edges: (0.7071 + 0.6929) / 2 = 0.7.
        ExpectNear3(contacts[0].position, 0, 0, 0.7, 1e-5);
        ExpectNear3(contacts[0].normal, 0, 0, -1, 1e-5);
        EXPECT_NEAR(contacts[0].depth, 2 * h - 1.4, 1e-5);
    }
    float ra[9];
    float rb[9];
    RotationFromRows(a.m, ra);
    RotationFromRows(b.m, rb);
    Vec3 normal;
    float depth;
    int32_t code;
    CollisionContact contact;
    ASSERT_EQ(BoxBoxContacts(a.m.GetTranslation(), ra, a.shape.m_Sides, b.m.GetTranslation(), rb, b.shape.m_Sides,
                             normal, depth, code, 1, &contact),
              1);
    // Codes from 7 up mean that the axis came from a pair of edges.
    EXPECT_GE(code, 7);
}

TEST(BoxBox, BoxesApartGiveNothing)
{
    Box a(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    // The half sides add up to 1.5, so a gap of 0.01 remains. The marker shows that the contact
    // buffer isn't touched on a miss.
    Box b(Translate(0, 0, 1.51), CollisionBox(Vec3{1, 1, 1}));
    CollisionContact contacts[8];
    contacts[0] = Marker();
    EXPECT_EQ(CollideBoxBox(&a.shape, &b.shape, 8, contacts), 0);
    EXPECT_FALSE(TestBoxBox(&a.shape, &b.shape));
    EXPECT_TRUE(IsMarker(contacts[0]));
}

TEST(BoxBox, NoRoomWritesNothing)
{
    Box a(Translate(0, 0, 0), CollisionBox(Vec3{2, 2, 2}));
    Box b(Translate(0, 0, 1.4), CollisionBox(Vec3{1, 1, 1}));
    CollisionContact contact = Marker();
    // The boxes overlap by 0.1, so the result 0 comes from the capacity and not from a miss.
    EXPECT_EQ(CollideBoxBox(&a.shape, &b.shape, 0, &contact), 0);
    EXPECT_TRUE(IsMarker(contact));
}

TEST(BoxBox, ClipQuadByRectangle)
{
    struct Case {
        float quad[8];
        int32_t count;
    };
    const Case cases[] = {
        // Covers the rectangle: its four corners.
        {{-3, -3, -3, 3, 3, 3, 3, -3}, 4},
        // Inside: unchanged.
        {{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f}, 4},
        // A diamond across all four sides: an octagon.
        {{-1.5f, 0, 0, 1.5f, 1.5f, 0, 0, -1.5f}, 8},
        // Wholly outside.
        {{2, 2, 2, 3, 3, 3, 3, 2}, 0},
    };
    for (const Case& c : cases) {
        // Room for eight x, y pairs. Each of the rectangle's four sides can add at most one corner
        // to a convex quad, so 4 + 4 = 8 is the limit, and the diamond reaches it.
        float out[16];
        const int32_t n = ClipQuadByRectangle(1.0f, 1.0f, c.quad, out);
        ASSERT_EQ(n, c.count);
        for (int i = 0; i < n; ++i) {
            // No tolerance: clipped coordinates must land on or inside the sides exactly.
            EXPECT_LE(std::fabs(out[2 * i]), 1.0f);
            EXPECT_LE(std::fabs(out[2 * i + 1]), 1.0f);
        }
    }
    float out[16];
    const float big[8] = {-3, -3, -3, 3, 3, 3, 3, -3};
    // Unequal half extents show that the first belongs to x and the second to y. The corners are
    // sorted before comparing, so their starting point and direction are left open.
    ASSERT_EQ(ClipQuadByRectangle(1.0f, 2.0f, big, out), 4);
    std::vector<std::pair<float, float>> corners;
    for (int i = 0; i < 4; ++i) {
        corners.emplace_back(out[2 * i], out[2 * i + 1]);
    }
    std::sort(corners.begin(), corners.end());
    const std::vector<std::pair<float, float>> expected = {{-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
    EXPECT_EQ(corners, expected);
}

TEST(BoxBox, LineClosestApproach)
{
    float alpha = 5;
    float beta = 5;
    // Parallel lines have no single closest pair. Both parameters must be written as 0, which the
    // starting values of 5 make visible.
    LineClosestApproach(Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{-1, 0, 0}, alpha, beta);
    EXPECT_EQ(alpha, 0.0f);
    EXPECT_EQ(beta, 0.0f);
    // Lines x and y offset along z cross above (2, 3).
    LineClosestApproach(Vec3{0, 3, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 1}, Vec3{0, 1, 0}, alpha, beta);
    EXPECT_FLOAT_EQ(alpha, 2.0f);
    EXPECT_FLOAT_EQ(beta, 3.0f);
}

TEST(BoxBox, CullContactPointsSpreadsByAngle)
{
    // A regular octagon, counter-clockwise from angle 0.
    float points[16];
    for (int i = 0; i < 8; ++i) {
        points[2 * i] = std::cos(i * 0.7853981634f);
        points[2 * i + 1] = std::sin(i * 0.7853981634f);
    }
    int32_t chosen[8];
    // Picks 4 of 8 points starting from index 1. Ideal steps are 90 degrees and the points are 45
    // apart, so every second one is taken.
    CullContactPoints(8, points, 4, 1, chosen);
    EXPECT_EQ(std::vector<int32_t>(chosen, chosen + 4), (std::vector<int32_t>{1, 3, 5, 7}));

    // More wanted than there are: only the points that exist, each once.
    for (int32_t& c : chosen) {
        // Marks the slots, so that a write past the three existing points shows up in chosen[3].
        c = -1;
    }
    CullContactPoints(3, points, 6, 0, chosen);
    std::vector<int32_t> picked(chosen, chosen + 3);
    std::sort(picked.begin(), picked.end());
    EXPECT_EQ(picked, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(chosen[3], -1);

    // Points on one line leave no centroid: still no point is taken twice.
    const float line[8] = {0, 0, 1, 0, 2, 0, 3, 0};
    CullContactPoints(4, line, 3, 2, chosen);
    picked.assign(chosen, chosen + 3);
    EXPECT_EQ(picked[0], 2);
    std::sort(picked.begin(), picked.end());
    EXPECT_TRUE(std::adjacent_find(picked.begin(), picked.end()) == picked.end());
}

TEST(BoxBox, BoxPointDepthAndRotationCopy)
{
    // Column axes: the 3x3 part below has the box's x axis along world y.
    Matrix m = Translate(1, 0, 0);
    // Column 0 becomes (0, 1, 0) and column 1 (-1, 0, 0). Around the centre (1, 0, 0) the box
    // therefore reaches 1 along world x, 2 along y and 3 along z. The depth is the distance to the
    // nearest face: 1 at the centre, 2 - 1.5 = 0.5 for the second point, and 1 - 2 = -1 for the
    // one outside.
    m.m[0] = 0;
    m.m[4] = 1;
    m.m[1] = -1;
    m.m[5] = 0;
    Box box(m, CollisionBox(Vec3{4, 2, 6}));
    EXPECT_FLOAT_EQ(BoxPointDepth(&box.shape, Vec3{1, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(BoxPointDepth(&box.shape, Vec3{1, 1.5f, 0}), 0.5f);
    EXPECT_FLOAT_EQ(BoxPointDepth(&box.shape, Vec3{3, 0, 0}), -1.0f);

    const float source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The tenth element is a guard that must stay 0, as nine values are copied.
    float destination[10] = {};
    EXPECT_EQ(CopyRotation3x3(destination, source), destination);
    EXPECT_EQ(std::vector<float>(destination, destination + 10),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
}

Box RandomBox(TestRandom& rnd, bool rows)
{
    // Axes, centre and sides are drawn in a fixed order, and braces evaluate left to right.
    // Reordering the draws would change the later pairs for a given seed.
    const Axes axes = RandomAxes(rnd);
    const D3 centre = RandomPoint(rnd, 1.2);
    const Matrix m = rows ? MakeMatrixRows(axes, centre) : MakeMatrixColumns(axes, centre);
    return Box(m, CollisionBox(Vec3{rnd.RangeF(0.2f, 2.0f), rnd.RangeF(0.2f, 2.0f), rnd.RangeF(0.2f, 2.0f)}));
}

// Moves b along a random direction until the pair's separation is near the
// given value (the boxes close to touching).
void PlaceNear(TestRandom& rnd, const Box& a, Box& b, double target, bool rows = true)
{
    const D3 dir = RandomDirection(rnd);
    const D3 start = TranslationOf(a.m);
    auto separationAt = [&](double t) {
        DBox moved = rows ? RowReading(b) : ColumnReading(b);
        moved.c = start + dir * t;
        return MaxSeparation(rows ? RowReading(a) : ColumnReading(a), moved);
    };
    // Bisection works because separation never falls as b moves away along the ray. At 0 the
    // centres coincide and the boxes overlap by more than any target used here, while at 8 boxes
    // with sides up to 2 are well apart.
    double lo = 0.0;
    double hi = 8.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (separationAt(mid) < target ? lo : hi) = mid;
    }
    const D3 c = start + dir * lo;
    // Storing as float rounds the position, so callers measure the separation again instead of
    // relying on the target.
    b.m.m[12] = static_cast<float>(c.x);
    b.m.m[13] = static_cast<float>(c.y);
    b.m.m[14] = static_cast<float>(c.z);
}

// Contacts of random pairs against the separating-axis test in double; with
// nearContact, the pairs are placed within 0.05 of touching.
void CheckRandomPairs(uint32_t seed, bool nearContact)
{
    TestRandom rnd(seed);
    // Float and double may disagree on the sign this close to touching, so pairs inside the band
    // aren't judged.
    const double band = 1e-4;
    int touching = 0;
    int edgeAxes = 0;
    int shallowCases = 0;
    for (int i = 0; i < 4000; ++i) {
        Box a = RandomBox(rnd, true);
        Box b = RandomBox(rnd, true);
        if (nearContact) {
            PlaceNear(rnd, a, b, rnd.Range(-0.05, 0.05));
        }
        const DBox da = RowReading(a);
        const DBox db = RowReading(b);
        double minFace;
        const double sep = MaxSeparation(da, db, &minFace);
        const int32_t maxContacts = 1 + rnd.Next() % 8;
        CollisionContact contacts[8];
        const int32_t n = CollideBoxBox(&a.shape, &b.shape, maxContacts, contacts);
        if (std::fabs(sep) < band) {
            continue;
        }
        SCOPED_TRACE(i);
        ASSERT_EQ(n > 0, sep < 0) << "separation " << sep;
        if (n == 0) {
            continue;
        }
        ++touching;
        ASSERT_LE(n, maxContacts);
        // The axis and its depth, as the contact generator reports them.
        float ra[9];
        float rb[9];
        RotationFromRows(a.m, ra);
        RotationFromRows(b.m, rb);
        Vec3 axisNormal;
        float axisDepth;
        int32_t code;
        CollisionContact scratch[8];
        // The same pair goes directly to the generator, because CollideBoxBox doesn't return the
        // axis code or the axis depth. Both calls must give the same count.
        ASSERT_EQ(BoxBoxContacts(a.m.GetTranslation(), ra, a.shape.m_Sides, b.m.GetTranslation(), rb, b.shape.m_Sides,
                                 axisNormal, axisDepth, code, maxContacts, scratch),
                  n);
        const D3 normal = ToD(contacts[0].normal);
        // The contact normal is the exact negation of the generator's axis, which therefore points
        // from A towards B.
        EXPECT_EQ(contacts[0].normal.x, -axisNormal.x);
        EXPECT_EQ(contacts[0].normal.y, -axisNormal.y);
        EXPECT_EQ(contacts[0].normal.z, -axisNormal.z);
        const double depth = axisDepth;
        // The axis depth is the penetration along the normal, no deeper than
        // the shallowest face, no shallower than the true minimum; the
        // normal points from B towards A.
        EXPECT_NEAR(Len(normal), 1.0, 1e-5);
        EXPECT_NEAR(-Separation(da, db, Unit(normal)), depth, 2e-4);
        EXPECT_LE(depth, minFace + 2e-4);
        EXPECT_GE(depth, -sep - 2e-4);
        EXPECT_GE(Dot(normal, da.c - db.c), -1e-5);
        if (code > 6) {
            ++edgeAxes;
            EXPECT_EQ(n, 1);
            EXPECT_EQ(contacts[0].depth, axisDepth);
        }

        // Moving A along the normal by the depth separates the pair.
        DBox moved = da;
        // The extra 1e-3 exceeds the 2e-4 allowed on the depth, so a correct normal must leave a
        // real gap.
        moved.c = da.c + normal * (depth + 1e-3);
        EXPECT_GT(MaxSeparation(moved, db), 0.0);

        for (int k = 0; k < n; ++k) {
            const D3 p = ToD(contacts[k].position);
            EXPECT_EQ(contacts[k].normal.x, contacts[0].normal.x);
            EXPECT_GE(contacts[k].depth, -1e-6);
            EXPECT_LE(contacts[k].depth, depth + 2e-4);
            // Inside both boxes (grown a little); a face contact lies on the
            // incident face, which may pass the far side of a thin reference
            // box only when the pair sinks deeper than that box.
            const double eps = 2e-3 + (n == 1 ? depth : 0.0);
            // Twice the smallest half extent is the thinnest side of either box.
            const bool shallow = depth < 2.0 * std::min({da.h.x, da.h.y, da.h.z, db.h.x, db.h.y, db.h.z});
            if (shallow) {
                shallowCases += k == 0;
                EXPECT_TRUE(da.Contains(p, eps)) << "contact " << k;
                EXPECT_TRUE(db.Contains(p, eps)) << "contact " << k;
            }
        }
        for (int k = 1; k < n; ++k) {
            EXPECT_GT(Len(ToD(contacts[k].position) - ToD(contacts[0].position)), 0.0) << "repeated contact";
        }
    }
    // These floors keep the test from passing on pairs that hardly meet, or that never reach the
    // edge and containment checks.
    EXPECT_GT(touching, 800);
    EXPECT_GT(edgeAxes, 20);
    EXPECT_GT(shallowCases, 400);
}

TEST(BoxBox, RandomPairsAgreeWithSeparatingAxes) { CheckRandomPairs(2024, false); }

TEST(BoxBox, RandomPairsNearContactAgreeWithSeparatingAxes) { CheckRandomPairs(4048, true); }

TEST(BoxBox, RandomTestsAgreeWithSeparatingAxes)
{
    TestRandom rnd(77);
    int apart = 0;
    int overlapping = 0;
    for (int i = 0; i < 4000; ++i) {
        Box a = RandomBox(rnd, false);
        Box b = RandomBox(rnd, false);
        // Odd pairs are moved close to touching, where mistakes are likeliest, and even pairs keep
        // their random centres.
        if (i % 2) {
            PlaceNear(rnd, a, b, rnd.Range(-0.05, 0.05), false);
        }
        const double sep = MaxSeparation(ColumnReading(a), ColumnReading(b));
        if (std::fabs(sep) < 1e-4) {
            continue;
        }
        const bool touching = TestBoxBox(&a.shape, &b.shape);
        ASSERT_EQ(touching, sep < 0) << "case " << i << " separation " << sep;
        (touching ? overlapping : apart)++;
    }
    EXPECT_GT(apart, 500);
    EXPECT_GT(overlapping, 500);
}

}  // namespace
