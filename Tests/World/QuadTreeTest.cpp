// The quad tree: cells, insertion, box and point queries with their stamps,
// refused grids and the camera cull.
#include "World/Camera.h"
#include "World/QuadTree.h"

#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

namespace {

using Vask::BoundingBox;
using Vask::QuadTree;
using Vask::QuadTreeObject;
using Vask::Vec3;

BoundingBox GroundBox(float x0, float z0, float x1, float z1, float y0 = 0.0f, float y1 = 1.0f)
{
    return BoundingBox{{x0, y0, z0}, {x1, y1, z1}};
}

// Objects with their boxes, kept where the tree can point at them.
struct Objects {
    QuadTreeObject* Add(const BoundingBox& box, uint32_t mask = 1, int32_t kind = 1)
    {
        boxes.push_back(box);
        objects.emplace_back();
        QuadTreeObject* object = &objects.back();
        object->m_pBounds = &boxes.back();
        object->m_dwCategoryMask = mask;
        object->m_iKind = kind;
        object->m_dwTypeMask = 2;
        return object;
    }
    std::deque<BoundingBox> boxes;
    std::deque<QuadTreeObject> objects;
};

// 1024 x 1024 units, 4 x 4 cells of 256, heights 0 to 100.
class QuadTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VaskTest::LogCapture capture;
        ASSERT_TRUE(tree.CreateTree(1024.0f, 1024.0f, 0.0f, 100.0f, 4));
        EXPECT_TRUE(capture.Contains("QuadTreeSize: "));
    }

    std::vector<QuadTreeObject*> Query(const BoundingBox& box, int32_t level = 0, int32_t max = 64)
    {
        std::vector<QuadTreeObject*> out(64);
        out.resize(tree.QueryBox(box, out.data(), max, level));
        return out;
    }

    QuadTree tree;
    Objects objects;
};

TEST_F(QuadTreeTest, GridLayout)
{
    EXPECT_EQ(tree.m_iSize, 4);
    EXPECT_EQ(tree.m_iHalfSize, 2);
    EXPECT_EQ(tree.m_fScaleX, 1.0f / 256.0f);
    EXPECT_EQ(tree.m_nNodes, 5);
    EXPECT_EQ(tree.m_pRoot->m_pParent, nullptr);
    EXPECT_EQ(tree.m_pRoot->m_Bounds.min.x, -512.0f);
    EXPECT_EQ(tree.m_pRoot->m_Bounds.max.z, 512.0f);
    EXPECT_EQ(tree.m_pRoot->m_wChildrenAreCells, 0);
    // The first lowest node holds cells (0, 0), (1, 0), (1, 1), (0, 1).
    const Vask::QuadTreeNode* lowest = static_cast<Vask::QuadTreeNode*>(tree.m_pRoot->m_apChildren[0]);
    EXPECT_EQ(lowest->m_wChildrenAreCells, 1);
    EXPECT_EQ(lowest->m_apChildren[2], tree.GetCell(1, 1));
    EXPECT_EQ(lowest->m_pParent, tree.m_pRoot);
    EXPECT_EQ(tree.GetCell(3, 0)->m_Bounds.min.x, 256.0f);
    EXPECT_EQ(tree.GetCell(0, 3)->m_Bounds.max.z, 512.0f);
    EXPECT_EQ(tree.GetCell(0, 0)->m_Bounds.max.y, 100.0f);
}

TEST_F(QuadTreeTest, CellIndicesAtTheGridEdges)
{
    struct Case {
        float x;
        int32_t cell;
    };
    for (const Case& c : {Case{-512.0f, 0}, Case{-0.001f, 1}, Case{0.0f, 2}, Case{511.9f, 3}, Case{512.0f, 4},
                          Case{-512.5f, -1}, Case{1e30f, 1000000000 + 2 - 100000},
                          Case{std::numeric_limits<float>::quiet_NaN(), -1000000000 + 2 - 100000}}) {
        EXPECT_EQ(tree.CellX(c.x), c.cell) << c.x;
        EXPECT_EQ(tree.CellZ(c.x), c.cell) << c.x;
    }

    // x = 512 is clamped into the last cell in a box range, but lies
    // outside the grid for a point.
    QuadTreeObject* edge = objects.Add(GroundBox(500, 0, 512, 10));
    ASSERT_TRUE(tree.Insert(edge, 0));
    EXPECT_EQ(edge->m_iXMax, 3);
    EXPECT_EQ(Query(GroundBox(510, 0, 600, 10)), std::vector<QuadTreeObject*>{edge});
    EXPECT_TRUE(Query(GroundBox(512, 0, 600, 10)).empty());  // starts at cell 4: outside
    QuadTreeObject* out[4];
    EXPECT_EQ(tree.QueryPoint(Vec3{512, 0.5f, 5}, out, 4, 0, 0xFFFFFFFF), 0);
    EXPECT_FALSE(tree.IsPointInAnyBox(Vec3{512, 0.5f, 5}, 0));
    EXPECT_EQ(tree.QueryPoint(Vec3{511.9f, 0.5f, 5}, out, 4, 0, 0xFFFFFFFF), 1);
    EXPECT_TRUE(tree.IsPointInAnyBox(Vec3{511.9f, 0.5f, 5}, 0));
}

TEST_F(QuadTreeTest, InsertOnlyInsideTheArea)
{
    QuadTreeObject* inside = objects.Add(GroundBox(-300, -300, 300, -200));
    ASSERT_TRUE(tree.Insert(inside, 2));
    EXPECT_EQ(inside->m_pTree, &tree);
    EXPECT_EQ(inside->m_iLevel, 2);
    EXPECT_EQ(inside->m_iXMin, 0);
    EXPECT_EQ(inside->m_iXMax, 3);
    EXPECT_EQ(inside->m_iZMin, 0);
    EXPECT_EQ(inside->m_iZMax, 1);  // z = -200 lies in the cell from -256 to 0

    for (const BoundingBox& box : {GroundBox(600, 0, 700, 10), GroundBox(-10, -10, 10, 10, 150, 160), GroundBox(-700, 0, -600, 10)})
        EXPECT_FALSE(tree.Insert(objects.Add(box), 0));
    QuadTree empty;
    EXPECT_FALSE(empty.Insert(objects.Add(GroundBox(0, 0, 1, 1)), 0));
}

TEST_F(QuadTreeTest, EachObjectIsReportedOnceAndLimitsAreKept)
{
    QuadTreeObject* wide = objects.Add(GroundBox(-300, -10, 300, 10));  // 4 x 2 cells
    QuadTreeObject* small = objects.Add(GroundBox(10, 10, 20, 20));
    QuadTreeObject* farAway = objects.Add(GroundBox(400, 400, 410, 410));
    for (QuadTreeObject* o : {wide, small, farAway})
        ASSERT_TRUE(tree.Insert(o, 0));

    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 3u);
    EXPECT_EQ(Query(GroundBox(-50, -50, 50, 50)), (std::vector<QuadTreeObject*>{wide, small}));
    EXPECT_TRUE(Query(GroundBox(-50, -50, 50, 50), 1).empty());  // another level
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512), 0, 1).size(), 1u);

    // Touching boxes overlap.
    EXPECT_EQ(Query(GroundBox(20, 20, 30, 30)), std::vector<QuadTreeObject*>{small});
    QuadTreeObject* out[4];
    EXPECT_EQ(tree.QueryBox(GroundBox(-10, -10, 10, 10), out, 0, 0), 0);
}

TEST_F(QuadTreeTest, ContinuedQueriesSkipWhatTheLastOneReported)
{
    QuadTreeObject* a = objects.Add(GroundBox(-300, -10, 300, 10));
    QuadTreeObject* b = objects.Add(GroundBox(10, 10, 20, 20));
    QuadTreeObject* c = objects.Add(GroundBox(-20, -20, -10, -10));
    for (QuadTreeObject* o : {a, b, c})
        ASSERT_TRUE(tree.Insert(o, 0));

    QuadTreeObject* out[8];
    ASSERT_EQ(tree.QueryBox(GroundBox(-50, -50, 50, 50), out, 1, 0), 1);
    QuadTreeObject* first = out[0];
    // The object that filled the array is not reported again.
    const int32_t more = tree.QueryBoxContinue(GroundBox(-50, -50, 50, 50), out, 8, 0);
    EXPECT_EQ(more, 2);
    EXPECT_EQ(std::count(out, out + more, first), 0);
    EXPECT_EQ(tree.QueryBoxContinue(GroundBox(-512, -512, 512, 512), out, 8, 0), 0);

    // A masked query skips the others without stamping them.
    a->m_dwCategoryMask = 4;
    ASSERT_EQ(tree.QueryBoxMasked(GroundBox(-50, -50, 50, 50), out, 8, 0, 4), 1);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(tree.QueryBoxContinue(GroundBox(-50, -50, 50, 50), out, 8, 0), 2);
    EXPECT_EQ(tree.QueryBoxMaskedContinue(GroundBox(-50, -50, 50, 50), out, 8, 0, 0xFF), 0);
}

TEST_F(QuadTreeTest, FilteredQueries)
{
    QuadTreeObject* node = objects.Add(GroundBox(0, 0, 10, 10), 0x1, 1);
    QuadTreeObject* area = objects.Add(GroundBox(5, 5, 30, 30), 0x2, 7);
    QuadTreeObject* trigger = objects.Add(GroundBox(0, 0, 20, 20), 0x40000000, 0);
    ASSERT_TRUE(tree.Insert(node, 0));
    ASSERT_TRUE(tree.Insert(area, 3));
    ASSERT_TRUE(tree.Insert(trigger, 4));

    QuadTreeObject* out[8];
    const BoundingBox all = GroundBox(-100, -100, 100, 100);
    ASSERT_EQ(tree.QueryBoxByKind(all, out, 8, 3, 7), 1);
    EXPECT_EQ(out[0], area);
    EXPECT_EQ(tree.QueryBoxByKind(all, out, 8, 3, 1), 0);
    ASSERT_EQ(tree.QueryBoxMaskedTwoLevels(all, out, 8, 4, 0, 0x40000001), 2);
    EXPECT_EQ(out[0], trigger);
    EXPECT_EQ(out[1], node);
    EXPECT_TRUE(tree.AnyInBox(GroundBox(25, 25, 26, 26), 3));
    EXPECT_FALSE(tree.AnyInBox(GroundBox(25, 25, 26, 26), 0));

    // Points: closed boxes, masks, levels.
    EXPECT_EQ(tree.QueryPoint(Vec3{10, 1, 10}, out, 8, 0, 0xFFFFFFFF), 1);
    EXPECT_EQ(tree.QueryPoint(Vec3{10, 1, 10}, out, 8, 0, 0x2), 0);
    EXPECT_EQ(tree.QueryPoint(Vec3{10, 1.5f, 10}, out, 8, 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(tree.QueryPoint(Vec3{10, 1, 10}, out, 0, 0, 0xFFFFFFFF), 0);
    EXPECT_TRUE(tree.IsPointInAnyBox(Vec3{30, 0, 30}, 3));
}

TEST_F(QuadTreeTest, UpdateMovesObjectsBetweenCellsAndOutOfTheGrid)
{
    QuadTreeObject* moving = objects.Add(GroundBox(10, 10, 20, 20));
    QuadTreeObject* other = objects.Add(GroundBox(30, 30, 40, 40));
    ASSERT_TRUE(tree.Insert(moving, 0));
    ASSERT_TRUE(tree.Insert(other, 0));
    const Vask::QuadTreeList& list = tree.GetCell(2, 2)->m_aLists[0];

    // Within its cells: no list is touched (the order stays).
    objects.boxes[0] = GroundBox(11, 11, 21, 21);
    tree.Update(moving);
    ASSERT_EQ(list.m_nCount, 2);
    EXPECT_EQ(list.m_ppObjects[0], moving);

    objects.boxes[0] = GroundBox(-300, 10, -290, 20);
    tree.Update(moving);
    EXPECT_EQ(list.m_nCount, 1);
    EXPECT_EQ(list.m_ppObjects[0], other);
    EXPECT_EQ(moving->m_iXMin, 0);
    EXPECT_EQ(Query(GroundBox(-300, 0, -200, 100)), std::vector<QuadTreeObject*>{moving});

    // Out of the grid: in no tree, found by nothing, until it comes back.
    objects.boxes[0] = GroundBox(-900, 10, -800, 20);
    tree.Update(moving);
    EXPECT_EQ(moving->m_pTree, nullptr);
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)), std::vector<QuadTreeObject*>{other});
    objects.boxes[0] = GroundBox(10, 10, 20, 20);
    tree.Update(moving);
    EXPECT_EQ(moving->m_pTree, &tree);
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 2u);

    tree.Remove(moving);
    EXPECT_EQ(moving->m_pTree, nullptr);
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)), std::vector<QuadTreeObject*>{other});

    // A destroyed grid lets go of its objects; a new, smaller one starts empty.
    tree.Destroy();
    EXPECT_EQ(other->m_pTree, nullptr);
    tree.Remove(other);
    tree.Update(other);
    ASSERT_TRUE(tree.CreateTree(64.0f, 64.0f, 0.0f, 100.0f, 2));
    EXPECT_EQ(Query(GroundBox(-32, -32, 32, 32)).size(), 0u);
}

// Room made ahead: every list of the level holds what it holds and the
// movers that are elsewhere, each mover counted once however many cells it
// covers; so movers crossing the grid, all into one crowded cell, make
// nothing. A list that still fills grows as ever.
bool MovesAbout(const QuadTreeObject& object) { return (object.m_dwCategoryMask & 2) != 0; }

TEST_F(QuadTreeTest, RoomMadeAheadTakesMoversWithoutGrowing)
{
    // 32 still objects fill cell (3, 3) to its first block; one mover lies
    // in cell (0, 0), one across the four middle cells.
    for (int i = 0; i < Vask::QUADTREE_LIST_STEP; ++i)
        ASSERT_TRUE(tree.Insert(objects.Add(GroundBox(300, 300, 310, 310)), 0));
    QuadTreeObject* corner = objects.Add(GroundBox(-500, -500, -490, -490), 2);
    QuadTreeObject* middle = objects.Add(GroundBox(-10, -10, 10, 10), 2);
    ASSERT_TRUE(tree.Insert(corner, 0));
    ASSERT_TRUE(tree.Insert(middle, 0));
    ASSERT_TRUE(tree.ReserveRoom(0, MovesAbout));
    EXPECT_EQ(tree.GetCell(3, 3)->m_aLists[0].m_nCapacity, Vask::QUADTREE_LIST_STEP + 2) << "its own and the movers";
    EXPECT_EQ(tree.GetCell(3, 0)->m_aLists[0].m_nCapacity, 2) << "an empty cell: the two movers";
    EXPECT_EQ(tree.GetCell(1, 1)->m_aLists[0].m_nCapacity, Vask::QUADTREE_LIST_STEP) << "room enough already";
    EXPECT_EQ(tree.GetCapacity(1), 0) << "only the level asked for";
    const int64_t places = tree.GetCapacity(0);
    for (float x = -500.0f; x < 500.0f; x += 37.0f) {
        objects.boxes[Vask::QUADTREE_LIST_STEP] = GroundBox(x, x, x + 10, x + 10);
        objects.boxes[Vask::QUADTREE_LIST_STEP + 1] = GroundBox(-x, x, 10 - x, x + 10);
        tree.Update(corner);
        tree.Update(middle);
    }
    objects.boxes[Vask::QUADTREE_LIST_STEP] = GroundBox(320, 320, 330, 330);
    objects.boxes[Vask::QUADTREE_LIST_STEP + 1] = GroundBox(400, 400, 410, 410);
    tree.Update(corner);
    tree.Update(middle);
    EXPECT_EQ(tree.GetCell(3, 3)->m_aLists[0].m_nCount, Vask::QUADTREE_LIST_STEP + 2);
    EXPECT_EQ(tree.GetCapacity(0), places);
    ASSERT_TRUE(tree.Insert(objects.Add(GroundBox(350, 350, 360, 360), 2), 0));
    EXPECT_EQ(tree.GetCell(3, 3)->m_aLists[0].m_nCapacity, 2 * Vask::QUADTREE_LIST_STEP + 2) << "grown past the room";
    EXPECT_TRUE(tree.ReserveRoom(2, MovesAbout)) << "a level without movers needs no room";
    EXPECT_EQ(tree.GetCapacity(2), 0);
    EXPECT_FALSE(tree.ReserveRoom(Vask::QUADTREE_LEVELS, MovesAbout));
    EXPECT_FALSE(tree.ReserveRoom(0, nullptr));
}

// Room past the bound is not made: 35,000 movers in one cell would need
// more than 4 MB in the other fifteen.
TEST_F(QuadTreeTest, RoomPastTheBoundIsNotMade)
{
    constexpr int movers = 35000;
    for (int i = 0; i < movers; ++i)
        ASSERT_TRUE(tree.Insert(objects.Add(GroundBox(300, 300, 310, 310), 2), 1));
    const int64_t places = tree.GetCapacity(1);
    EXPECT_FALSE(tree.ReserveRoom(1, MovesAbout));
    EXPECT_EQ(tree.GetCapacity(1), places);
}

TEST_F(QuadTreeTest, StampsAdvanceOnlyForQueriesInsideTheGridAndWrapSafely)
{
    QuadTreeObject* a = objects.Add(GroundBox(-300, -10, 300, 10));
    QuadTreeObject* b = objects.Add(GroundBox(10, 10, 20, 20));
    ASSERT_TRUE(tree.Insert(a, 0));
    ASSERT_TRUE(tree.Insert(b, 0));

    const uint32_t before = tree.m_dwStamp;
    EXPECT_TRUE(Query(GroundBox(600, 600, 700, 700)).empty());
    EXPECT_TRUE(Query(GroundBox(-700, -700, -600, -600)).empty());
    EXPECT_EQ(tree.m_dwStamp, before);

    tree.m_dwStamp = 0xFFFFFFFCu;
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 2u);  // stamp 0xFFFFFFFD
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 2u);  // 0xFFFFFFFE
    EXPECT_EQ(a->m_dwQueryStamp, 0xFFFFFFFEu);
    // The next stamp would be 0xFFFFFFFF: everything is cleared, the stamp
    // starts at 1 again, and nothing is skipped.
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 2u);
    EXPECT_EQ(tree.m_dwStamp, 1u);
    EXPECT_EQ(a->m_dwQueryStamp, 1u);
    QuadTreeObject* out[4];
    EXPECT_EQ(tree.QueryBoxContinue(GroundBox(-512, -512, 512, 512), out, 4, 0), 0);
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 2u);

    // An object out of the tree at the reset keeps an old stamp; inserted
    // again it is found.
    tree.Remove(b);
    b->m_dwQueryStamp = 3;
    tree.m_dwStamp = 2;
    ASSERT_TRUE(tree.Insert(b, 0));
    EXPECT_EQ(Query(GroundBox(-512, -512, 512, 512)).size(), 2u);
}

TEST(QuadTreeRefusalTest, BadGridsAreRefusedWithAWarning)
{
    struct Case {
        float width, length;
        int32_t size;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Case& c : {Case{1024, 1024, 3}, Case{1024, 1024, 0}, Case{1024, 1024, 1}, Case{1024, 1024, -4},
                          Case{1024, 1024, 65536}, Case{0, 1024, 4}, Case{1024, 0, 4}, Case{-1024, 1024, 4},
                          Case{nan, 1024, 4}}) {
        VaskTest::LogCapture capture;
        QuadTree tree;
        EXPECT_FALSE(tree.CreateTree(c.width, c.length, 0.0f, 10.0f, c.size)) << c.width << " " << c.size;
        EXPECT_TRUE(capture.Contains("WARNING: QuadTree::CreateTree()"));
        EXPECT_EQ(tree.m_pRoot, nullptr);
        EXPECT_EQ(tree.m_pCells, nullptr);
    }

    // A refused size leaves a grid made before as it was.
    QuadTree tree;
    ASSERT_TRUE(tree.CreateTree(64, 64, 0, 10, 2));
    EXPECT_EQ(tree.m_nNodes, 1);
    VaskTest::LogCapture capture;
    EXPECT_FALSE(tree.CreateTree(64, 64, 0, 10, 6));
    EXPECT_EQ(tree.m_iSize, 2);
    EXPECT_NE(tree.m_pRoot, nullptr);
}

TEST_F(QuadTreeTest, CollectVisibleSortsWhatTheCameraSeesByKind)
{
    // The camera at the area's south edge looking north (+z).
    Vask::Camera camera;
    camera.m_vPosition = Vec3{0.0f, 50.0f, -500.0f};
    camera.m_fNear = 1.0f;
    camera.m_fAspect = 1.0f;

    QuadTreeObject* ahead = objects.Add(GroundBox(-5, 0, 5, 10), 1, 1);
    QuadTreeObject* ahead2 = objects.Add(GroundBox(20, 0, 30, 10), 1, 3);
    QuadTreeObject* behind = objects.Add(GroundBox(-5, -512, 5, -505), 1, 1);
    QuadTreeObject* otherType = objects.Add(GroundBox(40, 0, 50, 10), 1, 1);
    otherType->m_dwTypeMask = 4;
    QuadTreeObject* shadow = objects.Add(GroundBox(-400, 0, -390, 10), 1, 5);  // far off to the side
    shadow->m_dwTypeMask = 4 | 2;
    ahead->m_pLinked = shadow;
    QuadTreeObject* badKind = objects.Add(GroundBox(60, 0, 70, 10), 1, 16);
    QuadTreeObject* wrongLevel = objects.Add(GroundBox(0, 0, 5, 10), 1, 1);
    for (QuadTreeObject* o : {ahead, ahead2, behind, otherType, badKind})
        ASSERT_TRUE(tree.Insert(o, 0));
    ASSERT_TRUE(tree.Insert(wrongLevel, 4));

    Vask::KindBuckets buckets;
    buckets.Reserve(8);
    tree.AdvanceStamp();
    EXPECT_EQ(tree.CollectVisible(camera, buckets, 2, 77, 0, 4), 2);
    ASSERT_EQ(buckets.m_anCounts[1], 1);
    EXPECT_EQ(buckets.m_apObjects[1][0], ahead);
    ASSERT_EQ(buckets.m_anCounts[3], 1);
    EXPECT_EQ(buckets.m_apObjects[3][0], ahead2);
    // The linked entry comes with its object, untested by the camera.
    ASSERT_EQ(buckets.m_anCounts[5], 1);
    EXPECT_EQ(buckets.m_apObjects[5][0], shadow);
    EXPECT_EQ(shadow->m_iVisibleValue, 77);
    EXPECT_EQ(ahead->m_iVisibleValue, 77);
    EXPECT_EQ(behind->m_iVisibleValue, 0);
    EXPECT_EQ(tree.GetCell(2, 2)->m_dwCullStamp, tree.m_dwStamp);
    EXPECT_NE(tree.GetCell(3, 0)->m_dwCullStamp, tree.m_dwStamp);
    // The walk leaves every node idle.
    for (int32_t i = 0; i < tree.m_nNodes; ++i)
        EXPECT_EQ(tree.m_pNodes[i].m_wWalkPosition, 0xFFFF);

    // A full bucket is never written past.
    Vask::KindBuckets small;
    small.Reserve(1);
    ahead2->m_iKind = 1;
    tree.AdvanceStamp();
    EXPECT_EQ(tree.CollectVisible(camera, small, 2, 1, 0, 4), 1);
    EXPECT_EQ(small.m_anCounts[1], 1);
}

}  // namespace
