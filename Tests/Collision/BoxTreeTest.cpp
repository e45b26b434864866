// The build-time box tree and the two compact trees made from it.

#include "Collision/BoxTree.h"
#include "Collision/CollisionTree.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace Vask {
namespace {

using TestMeshes::TriangleSoup;

// The builder stays beside its tree because a refit needs it again after the build.
struct BuiltTree {
    TriangleTreeBuilder builder;
    BoxTree tree;
};

void BuildOver(BuiltTree& t, const TriangleSoup& m, int32_t limit, uint32_t rules)
{
    // The data, leaf limit and rules must be set before Build reads them. A failed assertion
    // returns from this helper only, so a caller that must stop as well wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    t.builder.SetData(m.verts.data(), m.indices.data(), m.NbTris());
    t.builder.m_Limit = limit;
    t.builder.m_Rules = rules;
    ASSERT_TRUE(t.tree.Build(&t.builder));
}

// Checks one box tree: runs are the children's runs joined, every box holds
// its triangles and its children exactly, and counts the nodes and leaves.
void CheckNode(const BoxTreeNode* node, const TriangleSoup& m, int& nodes, int& leaves)
{
    ++nodes;
    for (uint32_t i = 0; i < node->m_NbPrims; ++i) {
        for (int k = 0; k < 3; ++k) {
            const float* v = m.TriVertex(node->m_Prims[i], k);
            for (int a = 0; a < 3; ++a) {
                ASSERT_LE(node->m_Min[a], v[a]);
                ASSERT_GE(node->m_Max[a], v[a]);
            }
        }
    }
    // A leaf's triangles were checked above, so nothing remains but to count it.
    if (node->IsLeaf()) {
        ++leaves;
        return;
    }
    const BoxTreeNode* p = node->GetPos();
    const BoxTreeNode* n = node->GetNeg();
    // Children share the parent's index array: the positive run comes first and the negative run
    // follows directly. With 5 primitives split 2 and 3, the runs start at offsets 0 and 2.
    ASSERT_EQ(p->m_Prims, node->m_Prims);
    ASSERT_EQ(n->m_Prims, node->m_Prims + p->m_NbPrims);
    ASSERT_EQ(p->m_NbPrims + n->m_NbPrims, node->m_NbPrims);
    // Neither side may be empty. Each child is then smaller than its parent, which also ends this
    // recursion.
    ASSERT_GT(p->m_NbPrims, 0);
    ASSERT_GT(n->m_NbPrims, 0);
    for (const BoxTreeNode* c : {p, n}) {
        for (int a = 0; a < 3; ++a) {
            ASSERT_LE(node->m_Min[a], c->m_Min[a]);
            ASSERT_GE(node->m_Max[a], c->m_Max[a]);
        }
    }
    // The counters accumulate across the recursion, so the caller must start them at zero.
    CheckNode(p, m, nodes, leaves);
    CheckNode(n, m, nodes, leaves);
}

TEST(BoxTree, CompleteTreesHoldEveryTriangleOnceInExactBoxes)
{
    const struct {
        const char* name;
        TriangleSoup mesh;
        uint32_t rules;
    } cases[] = {
        {"grid, variance at mean", TestMeshes::NoisyGrid(40, 30, 1.0f, 0.3f, 7), TREE_SPLIT_DEFAULT_MESH_RULES},
        {"soup, widest axis", TestMeshes::Soup(3000, 50.0f, 2.0f, 11), TREE_SPLIT_WIDEST_AXIS},
        {"soup, balanced", TestMeshes::Soup(700, 50.0f, 2.0f, 12), TREE_SPLIT_BALANCED},
        {"sphere, sorted axes", TestMeshes::Sphere(12, 16, 5.0f, 0, 0, 0), TREE_SPLIT_SORTED_AXES},
        {"sphere, half", TestMeshes::Sphere(12, 16, 5.0f, 0, 0, 0), TREE_SPLIT_HALF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuiltTree t;
        BuildOver(t, c.mesh, 1, c.rules);
        const int n = c.mesh.NbTris();
        // With one triangle per leaf, n leaves need n - 1 inner nodes, 2n - 1 in all. The
        // 700-triangle soup gives 1399 nodes.
        EXPECT_EQ(t.tree.m_NbNodes, 2 * n - 1);
        EXPECT_TRUE(t.tree.IsComplete());
        int nodes = 0;
        int leaves = 0;
        CheckNode(&t.tree, c.mesh, nodes, leaves);
        EXPECT_EQ(nodes, 2 * n - 1);
        EXPECT_EQ(leaves, n);
        int32_t counted = 0;
        // Counts the leaves a second time through the tree's own walk, independently of the
        // recursion in CheckNode.
        t.tree.Walk(CountLeavesVisitor, &counted);
        EXPECT_EQ(counted, n);
        std::vector<int> seen(n, 0);
        for (int i = 0; i < n; ++i) {
            // The runs index into this permutation, so it must name each triangle exactly once, or
            // leaves would repeat some and lose others.
            ++seen[t.tree.m_Permutation[i]];
        }
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(seen[i], 1) << "triangle " << i;
        }
    }
}

TEST(BoxTree, CoincidentTrianglesStillGiveACompleteTree)
{
    const TriangleSoup m = TestMeshes::UnitTriangles(9);
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    // Nine leaves and eight inner nodes. No plane separates identical triangles, so all eight
    // splits count as bad, yet the limit of 1 still forces them through.
    EXPECT_EQ(t.tree.m_NbNodes, 17);
    EXPECT_EQ(t.builder.m_BadSplits, 8);
}

TEST(BoxTree, LeafLimitSixteenKeepsSmallAndUnsplittableRunsWhole)
{
    const TriangleSoup same = TestMeshes::UnitTriangles(17);
    BuiltTree t;
    // 17 triangles exceed the limit of 16, but none can be separated from the others, so the run
    // stays whole. That differs from a limit of 1, where such a run is divided anyway.
    BuildOver(t, same, 16, TREE_SPLIT_DEFAULT_MESH_RULES);
    EXPECT_EQ(t.tree.m_NbNodes, 1);
    EXPECT_EQ(t.tree.m_NbPrims, 17);
    EXPECT_TRUE(t.tree.IsLeaf());

    const TriangleSoup small = TestMeshes::Soup(16, 10.0f, 1.0f, 3);
    BuiltTree u;
    // Exactly 16 triangles meet the limit, so the root stays a leaf even though these could be
    // separated.
    BuildOver(u, small, 16, TREE_SPLIT_DEFAULT_MESH_RULES);
    EXPECT_EQ(u.tree.m_NbNodes, 1);
}

TEST(BoxTree, PrimitivesAtTheSplitValueGoNegative)
{
    // Centroids at x = 0, 1, 2: the box centre is 1, so only the third moves
    // to the positive side and the middle one stays negative.
    TriangleSoup m;
    for (int i = 0; i < 3; ++i) {
        const float x = static_cast<float>(i);
        // Taken before the insert, so it is the index of the triangle's first vertex: 0, 3, then
        // 6. All three vertices share one x, which makes the centroid's x exact.
        const uint16_t b = static_cast<uint16_t>(m.verts.size() / 3);
        m.verts.insert(m.verts.end(), {x, 0, 0, x, 1, 0, x, 0, 1});
        m.indices.insert(m.indices.end(), {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)});
    }
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_WIDEST_AXIS);
    ASSERT_FALSE(t.tree.IsLeaf());
    // The comparison is strict: 2 > 1 goes positive, while 1 > 1 fails and stays negative along
    // with 0.
    ASSERT_EQ(t.tree.GetPos()->m_NbPrims, 1);
    EXPECT_EQ(t.tree.GetPos()->m_Prims[0], 2);
    EXPECT_EQ(t.tree.GetNeg()->m_NbPrims, 2);
}

TEST(BoxTree, BalancedRulePrefersXOnATie)
{
    // Four points at the corners of a square in x-y: x and y both halve.
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    PointTreeBuilder builder;
    builder.m_Points = points;
    builder.m_NbPrims = 4;
    builder.m_Rules = TREE_SPLIT_BALANCED;
    BoxTree tree;
    ASSERT_TRUE(tree.Build(&builder));
    ASSERT_FALSE(tree.IsLeaf());
    for (uint32_t i = 0; i < tree.GetPos()->m_NbPrims; ++i) {
        // A split on x puts points 1 and 3 on the positive side, both with x = 1. A split on y
        // would put point 2 there, whose x is 0.
        EXPECT_EQ(points[3 * tree.GetPos()->m_Prims[i]], 1.0f);
    }
}

TEST(BoxTree, RulesWithoutAMethodLeaveOneLeaf)
{
    const TriangleSoup m = TestMeshes::Soup(50, 10.0f, 1.0f, 5);
    BuiltTree t;
    // This rule alone doesn't select a way to split, so all 50 triangles stay in the root. Both
    // compact trees need one primitive per leaf and must refuse such a tree.
    BuildOver(t, m, 1, TREE_SPLIT_AT_MEAN);
    EXPECT_EQ(t.tree.m_NbNodes, 1);
    EXPECT_FALSE(t.tree.IsComplete());
    CollisionTree compact;
    EXPECT_FALSE(compact.Build(&t.tree));
    CollisionTreeNoLeaf noLeaf;
    EXPECT_FALSE(noLeaf.Build(&t.tree));
}

TEST(BoxTree, RefusesNoPrimitivesAndMoreThanSixteenBits)
{
    TriangleTreeBuilder builder;
    BoxTree tree;
    // The builder has no mesh data here, so the refusal must come from the count alone, before any
    // primitive is read.
    builder.m_NbPrims = 0;
    EXPECT_FALSE(tree.Build(&builder));
    builder.m_NbPrims = BOX_TREE_MAX_PRIMS + 1;
    EXPECT_FALSE(tree.Build(&builder));
    EXPECT_EQ(tree.m_NbNodes, 0);
}

TEST(BoxTree, WalkVisitsNodeThenPositiveThenNegative)
{
    const TriangleSoup m = TestMeshes::TwoTriangles();
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    std::vector<const BoxTreeNode*> order;
    // The visitor is a plain function pointer, so the lambda can't capture and the list travels
    // through the user pointer. The depth counts the root as level 1.
    const int32_t depth = t.tree.Walk(
        [](const BoxTreeNode* node, uint32_t, void* user) {
            static_cast<std::vector<const BoxTreeNode*>*>(user)->push_back(node);
            return true;
        },
        &order);
    EXPECT_EQ(depth, 2);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], &t.tree);
    EXPECT_EQ(order[1], t.tree.GetPos());
    EXPECT_EQ(order[2], t.tree.GetNeg());
    // Without a visitor, the walk still returns the depth.
    EXPECT_EQ(t.tree.Walk(nullptr, nullptr), 2);
    EXPECT_EQ(t.tree.ComputeDepth(), 2);

    const TriangleSoup one = TestMeshes::UnitTriangles(1);
    BuiltTree single;
    BuildOver(single, one, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    EXPECT_TRUE(single.tree.IsComplete());
    EXPECT_EQ(single.tree.Walk(nullptr, nullptr), 1);
}

// Every node's box, minimum then maximum, in walking order.
std::vector<float> NodeBoxes(const BoxTree& tree)
{
    std::vector<float> boxes;
    tree.Walk(
        [](const BoxTreeNode* node, uint32_t, void* user) {
            auto* out = static_cast<std::vector<float>*>(user);
            // Six floats per node in a fixed order, so two lists from the same tree can be
            // compared element by element.
            out->insert(out->end(), node->m_Min, node->m_Min + 3);
            out->insert(out->end(), node->m_Max, node->m_Max + 3);
            return true;
        },
        &boxes);
    return boxes;
}

TEST(BoxTree, RefitsRestoreTheBuiltBoxes)
{
    TriangleSoup m = TestMeshes::Soup(200, 20.0f, 1.0f, 21);
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    const std::vector<float> before = NodeBoxes(t.tree);
    for (bool bottomUp : {false, true}) {
        // Spoils one bound of the root before each refit, so a refit that did nothing would fail.
        // The comparison is exact because the boxes are minima and maxima of unchanged vertices.
        t.tree.m_Min[0] = 1e9f;
        bottomUp ? t.tree.RefitBottomUp(&t.builder) : t.tree.Refit(&t.builder);
        EXPECT_EQ(before, NodeBoxes(t.tree));
    }
}

// ---------------------------------------------------------------------------
// Compact trees

// Every primitive of the subtree, checking children after parents.
void CollectPrims(const CollisionTreeNode* node, std::vector<int>& seen)
{
    if (node->IsLeaf()) {
        // The bounds-checked access throws on a primitive index outside the mesh instead of
        // writing past the counters.
        ++seen.at(node->GetPrimitive());
        return;
    }
    // Children must lie after their parent in the array. This rules out cycles, so the recursion
    // ends.
    ASSERT_GT(node->GetPos(), node);
    CollectPrims(node->GetPos(), seen);
    CollectPrims(node->GetNeg(), seen);
}

void CollectPrims(const CollisionTreeNoLeafNode* node, std::vector<int>& seen)
{
    // A reference holds either a primitive or a node pointer, told apart by the lowest bit. An odd
    // value is a primitive shifted left by one, so 15 means primitive 7. Node addresses are
    // aligned, which leaves that bit clear for pointers.
    for (uintptr_t ref : {node->m_PosData, node->m_NegData}) {
        if (ref & 1) {
            ++seen.at(ref >> 1);
        } else {
            const auto* child = reinterpret_cast<const CollisionTreeNoLeafNode*>(ref);
            ASSERT_GT(child, node);
            CollectPrims(child, seen);
        }
    }
}

TEST(CollisionTree, BuiltTreesHoldEveryPrimitiveOnce)
{
    const TriangleSoup m = TestMeshes::NoisyGrid(30, 20, 1.0f, 0.5f, 3);
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    const int n = m.NbTris();

    CollisionTree tree;
    ASSERT_TRUE(tree.Build(&t.tree));
    EXPECT_EQ(tree.m_NbNodes, 2 * n - 1);
    std::vector<int> seen(n, 0);
    CollectPrims(tree.m_Nodes.get(), seen);
    EXPECT_EQ(std::vector<int>(n, 1), seen);

    CollisionTreeNoLeaf noLeaf;
    ASSERT_TRUE(noLeaf.Build(&t.tree));
    // Only inner nodes are stored here and leaves live in their parents' references, hence n - 1.
    EXPECT_EQ(noLeaf.m_NbNodes, n - 1);
    std::vector<int> seen2(n, 0);
    CollectPrims(noLeaf.m_Nodes.get(), seen2);
    EXPECT_EQ(std::vector<int>(n, 1), seen2);

    EXPECT_EQ(tree.GetUsedBytes(), static_cast<int32_t>(sizeof(CollisionTreeNode)) * (2 * n - 1));
    EXPECT_EQ(noLeaf.GetUsedBytes(), static_cast<int32_t>(sizeof(CollisionTreeNoLeafNode)) * (n - 1));

    // A rebuild with the same node count keeps the array.
    const CollisionTreeNode* nodes = tree.m_Nodes.get();
    ASSERT_TRUE(tree.Build(&t.tree));
    EXPECT_EQ(tree.m_Nodes.get(), nodes);
}

// Every compact node box holds its children and its triangles, up to the
// rounding of centre and half extents.
void CheckInside(const Vec3& c, const Vec3& e, const float* p)
{
    const float cc[3] = {c.x, c.y, c.z};
    const float ee[3] = {e.x, e.y, e.z};
    for (int a = 0; a < 3; ++a) {
        // The slack grows with the size of the numbers, as rounding does: a centre at 40 with a
        // half extent of 2 allows about 0.00004.
        const float slack = 1e-6f * (std::fabs(cc[a]) + ee[a]);
        ASSERT_LE(cc[a] - ee[a] - slack, p[a]);
        ASSERT_GE(cc[a] + ee[a] + slack, p[a]);
    }
}

// c and e are the box of the node that holds the reference. A primitive has no box of its own in
// this tree, so its vertices are tested against that box.
void CheckReference(uintptr_t ref, const Vec3& c, const Vec3& e, const TriangleSoup& m, int& prims)
{
    if (ref & 1) {
        ++prims;
        for (int k = 0; k < 3; ++k) {
            CheckInside(c, e, m.TriVertex(static_cast<uint32_t>(ref >> 1), k));
        }
        return;
    }
    const auto* child = reinterpret_cast<const CollisionTreeNoLeafNode*>(ref);
    // Two opposite corners are enough, since the axes are tested separately and these two carry
    // the minimum and maximum of each.
    for (float sx : {-1.0f, 1.0f}) {
        const float corner[3] = {child->m_Center.x + sx * child->m_Extents.x,
                                 child->m_Center.y + sx * child->m_Extents.y,
                                 child->m_Center.z + sx * child->m_Extents.z};
        CheckInside(c, e, corner);
    }
    CheckReference(child->m_PosData, child->m_Center, child->m_Extents, m, prims);
    CheckReference(child->m_NegData, child->m_Center, child->m_Extents, m, prims);
}

// Unlike the no-leaf tree, each leaf has its own box here, so a triangle is tested against the
// leaf and the leaf's corners against its parent.
void CheckLeafTree(const CollisionTreeNode* node, const TriangleSoup& m, int& prims)
{
    if (node->IsLeaf()) {
        ++prims;
        for (int k = 0; k < 3; ++k) {
            CheckInside(node->m_Center, node->m_Extents, m.TriVertex(node->GetPrimitive(), k));
        }
        return;
    }
    for (const CollisionTreeNode* child : {node->GetPos(), node->GetNeg()}) {
        for (float sx : {-1.0f, 1.0f}) {
            const float corner[3] = {child->m_Center.x + sx * child->m_Extents.x,
                                     child->m_Center.y + sx * child->m_Extents.y,
                                     child->m_Center.z + sx * child->m_Extents.z};
            CheckInside(node->m_Center, node->m_Extents, corner);
        }
        CheckLeafTree(child, m, prims);
    }
}

// A box tree over the mesh, one triangle a leaf by the default rules, and
// both collision trees made from it.
struct BothTrees {
    BuiltTree built;
    CollisionTree tree;
    CollisionTreeNoLeaf noLeaf;
};

void BuildBothTrees(BothTrees& t, const TriangleSoup& m)
{
    // Carries a failed assertion out of the nested helper, so the trees below aren't made from a
    // build that failed.
    ASSERT_NO_FATAL_FAILURE(BuildOver(t.built, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES));
    ASSERT_TRUE(t.tree.Build(&t.built.tree));
    ASSERT_TRUE(t.noLeaf.Build(&t.built.tree));
}

TEST(CollisionTree, NodeBoxesHoldTheirChildrenAndTriangles)
{
    const TriangleSoup m = TestMeshes::Soup(2000, 40.0f, 2.0f, 4);
    BothTrees t;
    ASSERT_NO_FATAL_FAILURE(BuildBothTrees(t, m));
    int prims = 0;
    CheckLeafTree(t.tree.m_Nodes.get(), m, prims);
    EXPECT_EQ(prims, 2000);
    prims = 0;
    const CollisionTreeNoLeafNode& root = t.noLeaf.m_Nodes[0];
    // No reference points at the root, so the check starts from its two references with the root's
    // own box.
    CheckReference(root.m_PosData, root.m_Center, root.m_Extents, m, prims);
    CheckReference(root.m_NegData, root.m_Center, root.m_Extents, m, prims);
    EXPECT_EQ(prims, 2000);
}

TEST(CollisionTree, TwoTriangles)
{
    const TriangleSoup m = TestMeshes::TwoTriangles();
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES);

    CollisionTree tree;
    ASSERT_TRUE(tree.Build(&t.tree));
    ASSERT_EQ(tree.m_NbNodes, 3);
    // One index serves both children: they sit next to each other, the positive at 1 and the
    // negative at 2.
    EXPECT_EQ(tree.m_Nodes[0].GetPos(), &tree.m_Nodes[1]);
    EXPECT_TRUE(tree.m_Nodes[1].IsLeaf());
    EXPECT_TRUE(tree.m_Nodes[2].IsLeaf());
    EXPECT_EQ(tree.m_Nodes[1].GetPrimitive(), 1u);  // the far triangle is above the mean
    EXPECT_EQ(tree.m_Nodes[2].GetPrimitive(), 0u);
    // The two triangles span x from 0 to 6, which gives centre 3 and half extent 3.
    EXPECT_EQ(tree.m_Nodes[0].m_Center.x, 3.0f);
    EXPECT_EQ(tree.m_Nodes[0].m_Extents.x, 3.0f);

    CollisionTreeNoLeaf noLeaf;
    ASSERT_TRUE(noLeaf.Build(&t.tree));
    ASSERT_EQ(noLeaf.m_NbNodes, 1);
    EXPECT_TRUE(noLeaf.m_Nodes[0].HasPosLeaf());
    EXPECT_TRUE(noLeaf.m_Nodes[0].HasNegLeaf());
    EXPECT_EQ(noLeaf.m_Nodes[0].GetPosPrimitive(), 1u);
    EXPECT_EQ(noLeaf.m_Nodes[0].GetNegPrimitive(), 0u);

    // One primitive: a single leaf, and no no-leaf tree.
    const TriangleSoup one = TestMeshes::UnitTriangles(1);
    BuiltTree single;
    BuildOver(single, one, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    CollisionTreeNoLeaf none;
    // One primitive means 1 - 1 = 0 inner nodes, so there is nothing for this tree to store. The
    // tree with leaves still has 2 * 1 - 1 = 1 node.
    EXPECT_FALSE(none.Build(&single.tree));
    CollisionTree leaf;
    ASSERT_TRUE(leaf.Build(&single.tree));
    EXPECT_EQ(leaf.m_NbNodes, 1);
}

TEST(CollisionTree, WalkVisitsNodesOnly)
{
    const TriangleSoup m = TestMeshes::Soup(40, 10.0f, 1.0f, 8);
    BothTrees t;
    ASSERT_NO_FATAL_FAILURE(BuildBothTrees(t, m));
    int visits = 0;
    const auto count = [](const void*, void* user) {
        ++*static_cast<int*>(user);
        return true;
    };
    EXPECT_TRUE(t.tree.Walk(count, &visits));
    // 40 triangles give 2 * 40 - 1 = 79 nodes with leaves and 40 - 1 = 39 without.
    EXPECT_EQ(visits, 79);
    visits = 0;
    EXPECT_TRUE(t.noLeaf.Walk(count, &visits));
    EXPECT_EQ(visits, 39);
    visits = 0;
    // The count becomes 1, and 1 < 0 is false, so the visitor asks to stop at the root and nothing
    // below it is visited.
    t.noLeaf.Walk([](const void*, void* user) { return ++*static_cast<int*>(user) < 0; }, &visits);
    EXPECT_EQ(visits, 1);
}

TEST(CollisionTree, NoLeafRefitFromVertices)
{
    TriangleSoup m = TestMeshes::Soup(100, 10.0f, 1.0f, 9);
    BuiltTree t;
    BuildOver(t, m, 1, TREE_SPLIT_DEFAULT_MESH_RULES);
    CollisionTreeNoLeaf noLeaf;
    ASSERT_TRUE(noLeaf.Build(&t.tree));
    // Shifts every coordinate by 3. The refit must take its boxes from the new vertices while the
    // tree's structure stays as built.
    for (float& v : m.verts) {
        v += 3.0f;
    }
    ASSERT_TRUE(noLeaf.Refit(m.indices.data(), m.verts.data()));
    // The root box holds every vertex, and touches the extremes.
    const CollisionTreeNoLeafNode& root = noLeaf.m_Nodes[0];
    float lo = 1e9f;
    float hi = -1e9f;
    for (int i = 0; i < m.NbVerts(); ++i) {
        lo = std::min(lo, m.Vertex(i)[0]);
        hi = std::max(hi, m.Vertex(i)[0]);
    }
    EXPECT_FLOAT_EQ(root.m_Center.x - root.m_Extents.x, lo);
    EXPECT_FLOAT_EQ(root.m_Center.x + root.m_Extents.x, hi);
}

// Payload writers for the load tests.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x01020304 is written as 04 03 02 01.
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Writes 24 bytes: the centre on three axes, then the half extents on three axes. The float bits
// are copied unchanged through an integer.
void PutBox(std::vector<uint8_t>& out, float c, float e)
{
    for (int i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &c, 4);
        PutU32(out, bits);
    }
    for (int i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &e, 4);
        PutU32(out, bits);
    }
}

// Tree records: {leaf, value}.
std::vector<uint8_t> TreePayload(std::initializer_list<std::pair<int, uint32_t>> nodes)
{
    std::vector<uint8_t> out;
    PutU32(out, static_cast<uint32_t>(nodes.size()));
    for (const auto& [leaf, value] : nodes) {
        PutBox(out, 0.0f, 1.0f);
        out.push_back(static_cast<uint8_t>(leaf));
        PutU32(out, value);
    }
    return out;
}

// Bit 0 of bits marks pos as a primitive and bit 1 marks neg as one. A clear bit makes the value a
// node index, so 3 means two primitives and 0 means two child nodes.
struct NoLeafRecord {
    int bits;
    uint32_t pos;
    uint32_t neg;
};

std::vector<uint8_t> NoLeafPayload(std::initializer_list<NoLeafRecord> nodes)
{
    std::vector<uint8_t> out;
    PutU32(out, static_cast<uint32_t>(nodes.size()));
    for (const NoLeafRecord& n : nodes) {
        PutBox(out, 0.0f, 1.0f);
        out.push_back(static_cast<uint8_t>(n.bits));
        PutU32(out, n.pos);
        PutU32(out, n.neg);
    }
    return out;
}

TEST(CollisionTree, LoadsWellFormedPayloads)
{
    CollisionTree tree;
    std::vector<uint8_t> p = TreePayload({{0, 1}, {1, 7}, {1, 3}});
    ASSERT_EQ(p.size(), 4u + 3u * 29u);
    ASSERT_TRUE(tree.Load(p.data(), static_cast<uint32_t>(p.size())));
    ASSERT_EQ(tree.m_NbNodes, 3);
    EXPECT_EQ(tree.m_Nodes[0].GetPos(), &tree.m_Nodes[1]);
    EXPECT_EQ(tree.m_Nodes[1].GetPrimitive(), 7u);
    EXPECT_EQ(tree.m_Nodes[2].GetPrimitive(), 3u);

    CollisionTreeNoLeaf noLeaf;
    p = NoLeafPayload({{3, 4, 9}});
    ASSERT_TRUE(noLeaf.Load(p.data(), static_cast<uint32_t>(p.size())));
    ASSERT_EQ(noLeaf.m_NbNodes, 1);
    EXPECT_EQ(noLeaf.m_Nodes[0].GetPosPrimitive(), 4u);
    EXPECT_EQ(noLeaf.m_Nodes[0].GetNegPrimitive(), 9u);

    // Node 0 refers to nodes 1 and 2, and those two hold primitives 0 to 3. Each node is reached
    // once, and after its parent.
    p = NoLeafPayload({{0, 1, 2}, {3, 0, 1}, {3, 2, 3}});
    ASSERT_TRUE(noLeaf.Load(p.data(), static_cast<uint32_t>(p.size())));
    EXPECT_EQ(noLeaf.m_Nodes[0].GetNeg(), &noLeaf.m_Nodes[2]);

    // A count of 0 gives an empty tree.
    p = TreePayload({});
    // Loads over a tree that already holds three nodes, so the old array must be released as well.
    ASSERT_TRUE(tree.Load(p.data(), static_cast<uint32_t>(p.size())));
    EXPECT_EQ(tree.m_NbNodes, 0);
    EXPECT_EQ(tree.m_Nodes, nullptr);
}

TEST(CollisionTree, RefusesDamagedPayloads)
{
    // Each payload has a matching size and breaks one structural rule. In the twice-reached case,
    // nodes 1 and 2 both name the pair 3 and 4. In the last case, the second child's index
    // 0xFFFFFFFF + 1 wraps to 0 in 32 bits, so checking that index alone would accept it.
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
    } trees[] = {
        {"child before its parent", TreePayload({{0, 1}, {0, 0}, {1, 0}})},
        {"child index past the end", TreePayload({{0, 2}, {1, 0}, {1, 1}})},
        {"child pointing at itself", TreePayload({{1, 0}, {0, 1}, {1, 1}})},
        {"node reached twice", TreePayload({{0, 1}, {0, 3}, {0, 3}, {1, 0}, {1, 1}})},
        {"node never reached", TreePayload({{1, 0}, {1, 1}})},
        {"index overflowing the pair", TreePayload({{0, 0xFFFFFFFF}, {1, 0}, {1, 1}})},
    };
    for (const auto& c : trees) {
        SCOPED_TRACE(c.name);
        CollisionTree tree;
        EXPECT_FALSE(tree.Load(c.payload.data(), static_cast<uint32_t>(c.payload.size())));
        // A refused load must leave the tree empty, not partly filled.
        EXPECT_EQ(tree.m_NbNodes, 0);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
    } noLeafs[] = {
        {"child before its parent", NoLeafPayload({{2, 1, 0}, {1, 0, 0}})},
        {"child past the end", NoLeafPayload({{2, 5, 0}, {3, 0, 0}})},
        {"both references to one node", NoLeafPayload({{0, 1, 1}, {3, 0, 0}})},
        {"node never reached", NoLeafPayload({{3, 0, 1}, {3, 0, 0}})},
    };
    for (const auto& c : noLeafs) {
        SCOPED_TRACE(c.name);
        CollisionTreeNoLeaf tree;
        EXPECT_FALSE(tree.Load(c.payload.data(), static_cast<uint32_t>(c.payload.size())));
        EXPECT_EQ(tree.m_NbNodes, 0);
    }

    // Truncated payloads and counts larger than the bytes.
    std::vector<uint8_t> p = TreePayload({{0, 1}, {1, 0}, {1, 1}});
    CollisionTree tree;
    // One byte short of the last record, then too short even for the 4-byte count.
    EXPECT_FALSE(tree.Load(p.data(), static_cast<uint32_t>(p.size() - 1)));
    EXPECT_FALSE(tree.Load(p.data(), 3));
    // Turns the count of 3 into 0xFF0000FF. Multiplied by 29 bytes it no longer fits in 32 bits,
    // so the size check must not wrap.
    p[0] = 0xFF;
    p[3] = 0xFF;
    EXPECT_FALSE(tree.Load(p.data(), static_cast<uint32_t>(p.size())));

    // A chain deeper than the limit.
    std::vector<uint8_t> chain;
    // One inner node more than the limit, each with a leaf as its first child and the rest of the
    // chain as its second. With inner = 3 there would be 7 nodes: 0, 2 and 4 inner, the others
    // leaves. Order and reachability are all correct, so only the depth can cause the refusal.
    const uint32_t inner = COLLISION_TREE_MAX_DEPTH + 1;
    PutU32(chain, 2 * inner + 1);
    // Layout: node 0 inner -> children 1, 2; node 1 leaf; node 2 inner -> 3, 4 ...
    for (uint32_t i = 0; i < 2 * inner + 1; ++i) {
        PutBox(chain, 0.0f, 1.0f);
        const bool innerNode = (i % 2 == 0) && i < 2 * inner;
        chain.push_back(innerNode ? 0 : 1);
        PutU32(chain, innerNode ? i + 1 : i);
    }
    EXPECT_FALSE(tree.Load(chain.data(), static_cast<uint32_t>(chain.size())));
}

}  // namespace
}  // namespace Vask
