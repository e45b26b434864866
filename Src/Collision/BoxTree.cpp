/*
 * Builds a binary tree of axis-aligned boxes top down and refits the boxes later. Build numbers
 * the primitives in one array of ids, and each node refers to a contiguous run of it; a split only
 * reorders that run, giving the front to the first child and the rest to the second. The builders
 * supply the geometry: the box of a run, the split coordinate and the centre compared with it. The
 * BoxTree object is itself the root, and the other nodes lie in its pool or its list of pairs. A
 * refit needs a builder whose primitives are numbered as in Build.
 */
#include "Collision/BoxTree.h"

#include "Base/Log.h"

#include <vector>

namespace Vask {

namespace {

// Coordinates must lie within this bound: if all points of a run are above 1e7, the minimum stays
// at 1e7.
constexpr float BUILD_BOX_START = 1.0e7f;

// Axis of the largest value; ties keep the lower axis.
uint32_t LargestAxis(const float v[3])
{
    uint32_t axis = v[1] > v[0] ? 1u : 0u;
    if (v[2] > v[axis]) {
        axis = 2;
    }
    return axis;
}

void StartBuildBox(TreeBox& box)
{
    for (int i = 0; i < 3; ++i) {
        box.min[i] = BUILD_BOX_START;
        box.max[i] = -BUILD_BOX_START;
    }
}

void GrowBox(TreeBox& box, const float* p)
{
    for (int i = 0; i < 3; ++i) {
        // Two independent tests, because the first point put into the inverted start box has to
        // set both minimum and maximum.
        if (p[i] < box.min[i]) {
            box.min[i] = p[i];
        }
        if (p[i] > box.max[i]) {
            box.max[i] = p[i];
        }
    }
}

// out may be one of the inputs, as in BoxListTreeBuilder::ComputeBox, because each component is
// read before it is written.
void UniteBoxes(TreeBox& out, const TreeBox& a, const TreeBox& b)
{
    for (int i = 0; i < 3; ++i) {
        out.min[i] = a.min[i] < b.min[i] ? a.min[i] : b.min[i];
        out.max[i] = a.max[i] > b.max[i] ? a.max[i] : b.max[i];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Builders

float BoxTreeBuilder::GetSplitValue(const uint16_t*, uint32_t, const TreeBox& box, uint32_t axis) const
{
    return (box.min[axis] + box.max[axis]) * 0.5f;
}

bool BoxTreeBuilder::CanSplit(const uint16_t*, uint32_t count, const TreeBox&) const
{
    return static_cast<int32_t>(count) > m_Limit;
}

bool TriangleTreeBuilder::ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const
{
    if (count == 0) {
        return false;
    }
    StartBuildBox(box);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t* tri = m_Indices + 3u * prims[i];
        GrowBox(box, m_Verts + 3u * tri[0]);
        GrowBox(box, m_Verts + 3u * tri[1]);
        GrowBox(box, m_Verts + 3u * tri[2]);
    }
    return true;
}

float TriangleTreeBuilder::GetSplitValue(const uint16_t* prims, uint32_t count, const TreeBox& box,
                                         uint32_t axis) const
{
    if ((m_Rules & TREE_SPLIT_AT_MEAN) == 0 || count == 0) {
        return BoxTreeBuilder::GetSplitValue(prims, count, box, axis);
    }
    // Averages all 3 * count corners, so a vertex shared by several triangles counts once for each
    // of them.
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t* tri = m_Indices + 3u * prims[i];
        sum += m_Verts[3u * tri[0] + axis];
        sum += m_Verts[3u * tri[1] + axis];
        sum += m_Verts[3u * tri[2] + axis];
    }
    return sum / static_cast<float>(3u * count);
}

float TriangleTreeBuilder::GetPrimCenter(uint32_t index, uint32_t axis) const
{
    const uint16_t* tri = m_Indices + 3u * index;
    return (m_Verts[3u * tri[0] + axis] + m_Verts[3u * tri[1] + axis] + m_Verts[3u * tri[2] + axis]) *
           0.33333334f;
}

bool BoxListTreeBuilder::ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const
{
    if (count == 0) {
        return false;
    }
    box = m_Boxes[prims[0]];
    for (uint32_t i = 1; i < count; ++i) {
        UniteBoxes(box, box, m_Boxes[prims[i]]);
    }
    return true;
}

float BoxListTreeBuilder::GetPrimCenter(uint32_t index, uint32_t axis) const
{
    return (m_Boxes[index].min[axis] + m_Boxes[index].max[axis]) * 0.5f;
}

bool PointTreeBuilder::ComputeBox(const uint16_t* prims, uint32_t count, TreeBox& box) const
{
    if (count == 0) {
        return false;
    }
    StartBuildBox(box);
    for (uint32_t i = 0; i < count; ++i) {
        GrowBox(box, m_Points + 3u * prims[i]);
    }
    return true;
}

float PointTreeBuilder::GetSplitValue(const uint16_t* prims, uint32_t count, const TreeBox& box,
                                      uint32_t axis) const
{
    if ((m_Rules & TREE_SPLIT_AT_MEAN) == 0 || count == 0) {
        return BoxTreeBuilder::GetSplitValue(prims, count, box, axis);
    }
    float sum = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        sum += m_Points[3u * prims[i] + axis];
    }
    return sum / static_cast<float>(count);
}

float PointTreeBuilder::GetPrimCenter(uint32_t index, uint32_t axis) const
{
    return m_Points[3u * index + axis];
}

// ---------------------------------------------------------------------------
// Nodes

void BoxTreeNode::GetBox(TreeBox& box) const
{
    for (int i = 0; i < 3; ++i) {
        box.min[i] = m_Min[i];
        box.max[i] = m_Max[i];
    }
}

void BoxTreeNode::SetBox(const TreeBox& box)
{
    for (int i = 0; i < 3; ++i) {
        m_Min[i] = box.min[i];
        m_Max[i] = box.max[i];
    }
}

uint32_t BoxTreeNode::Split(uint32_t axis, BoxTreeBuilder* builder)
{
    TreeBox box;
    GetBox(box);
    const float split = builder->GetSplitValue(m_Prims, m_NbPrims, box, axis);
    uint32_t moved = 0;
    for (uint32_t i = 0; i < m_NbPrims; ++i) {
        // A centre exactly on the split value stays behind. With centres 1, 5, 3, 7 and a split at
        // 4 the run becomes 5, 1, 3, 7 and then 5, 7, 3, 1, and 2 is returned. The order within
        // the parts is not kept.
        if (builder->GetPrimCenter(m_Prims[i], axis) > split) {
            const uint16_t id = m_Prims[i];
            m_Prims[i] = m_Prims[moved];
            m_Prims[moved] = id;
            ++moved;
        }
    }
    return moved;
}

bool BoxTreeNode::Subdivide(BoxTreeBuilder* builder)
{
    const uint32_t n = m_NbPrims;
    if (n <= 1) {
        return true;
    }
    TreeBox box;
    GetBox(box);
    if (!builder->CanSplit(m_Prims, n, box)) {
        return true;
    }

    const uint32_t rules = builder->m_Rules;
    uint32_t positive = 0;
    // The builder's default rules have every method bit set and so end in this first branch. The
    // node's box must already be set, as Build does.
    if (rules & TREE_SPLIT_WIDEST_AXIS) {
        float extents[3];
        for (int i = 0; i < 3; ++i) {
            extents[i] = (m_Max[i] - m_Min[i]) * 0.5f;
        }
        positive = Split(LargestAxis(extents), builder);
    } else if (rules & TREE_SPLIT_VARIANCE) {
        const float invCount = 1.0f / static_cast<float>(n);
        // n is at least 2 here, so this does not divide by 0.
        const float invCountLessOne = 1.0f / static_cast<float>(n - 1);
        float variance[3];
        for (uint32_t axis = 0; axis < 3; ++axis) {
            float sum = 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                sum += builder->GetPrimCenter(m_Prims[i], axis);
            }
            const float mean = sum * invCount;
            float squares = 0.0f;
            for (uint32_t i = 0; i < n; ++i) {
                const float d = builder->GetPrimCenter(m_Prims[i], axis) - mean;
                squares += d * d;
            }
            variance[axis] = squares * invCountLessOne;
        }
        positive = Split(LargestAxis(variance), builder);
    } else if (rules & TREE_SPLIT_BALANCED) {
        float score[3];
        for (uint32_t axis = 0; axis < 3; ++axis) {
            // Each trial reorders the run, so only its score is kept and the best axis is split
            // again afterwards. The score is the squared distance from an even split: 4 of 8 gives
            // 0, 6 of 8 gives 0.0625, and the smallest wins.
            const float fraction = static_cast<float>(Split(axis, builder)) / static_cast<float>(n);
            score[axis] = (fraction - 0.5f) * (fraction - 0.5f);
        }
        uint32_t best = score[1] < score[0] ? 1u : 0u;
        if (score[2] < score[best]) {
            best = 2;
        }
        positive = Split(best, builder);
    } else if (rules & TREE_SPLIT_SORTED_AXES) {
        float extents[3];
        for (int i = 0; i < 3; ++i) {
            extents[i] = (m_Max[i] - m_Min[i]) * 0.5f;
        }
        uint32_t order[3] = {0, 1, 2};
        for (int pass = 0; pass < 3; ++pass) {
            for (int i = 0; i < 2; ++i) {
                if (extents[order[i + 1]] > extents[order[i]]) {
                    const uint32_t t = order[i];
                    order[i] = order[i + 1];
                    order[i + 1] = t;
                }
            }
        }
        for (uint32_t axis : order) {
            positive = Split(axis, builder);
            // Takes the first axis, widest first, that leaves something on both sides. If none
            // does, positive is 0 or n and is dealt with below.
            if (positive != 0 && positive != n) {
                break;
            }
        }
    } else if (rules & TREE_SPLIT_HALF) {
        positive = n >> 1;
    } else {
        // Build does not look at this result, so a builder without a method bit yields a tree that
        // is just its root.
        return false;
    }

    // A one-sided split makes no progress. With larger leaves allowed the node stays a leaf, even
    // above the limit. A complete tree must go down to single primitives, so the run is halved
    // instead, 5 into 2 and 3.
    if (positive == 0 || positive == n) {
        if (builder->m_Limit != 1) {
            return true;
        }
        ++builder->m_BadSplits;
        positive = n >> 1;
    }

    if (builder->m_Pool) {
        // A complete tree of n primitives has 2n - 1 nodes, all in the pool.
        VASK_DEBUG_ASSERT(builder->m_Count + 1 <= 2 * builder->m_NbPrims - 1);
        // The count includes the root, which is not a pool entry. The first pair therefore takes
        // entries 0 and 1 at a count of 1, the next one 2 and 3 at a count of 3.
        m_Children = builder->m_Pool + (builder->m_Count - 1);
        m_PooledChildren = 1;
    } else if (builder->m_pPairs) {
        // Each pair is its own allocation, so node pointers stay valid when the vector grows.
        m_Children = builder->m_pPairs->emplace_back(std::make_unique<BoxTreeNode[]>(2)).get();
        m_PooledChildren = 0;
    } else {
        // Nothing to keep the children in: the node stays a leaf.
        return true;
    }
    builder->m_Count += 2;

    // The children share the parent's ids: 8 primitives with 3 positive become places 0 to 2 and 3
    // to 7. Their boxes are computed when Build reaches them.
    m_Children[0].m_Prims = m_Prims;
    m_Children[0].m_NbPrims = static_cast<uint16_t>(positive);
    m_Children[1].m_Prims = m_Prims + positive;
    m_Children[1].m_NbPrims = static_cast<uint16_t>(n - positive);
    return true;
}

// ---------------------------------------------------------------------------
// Tree

BoxTree::~BoxTree()
{
    Release();
}

void BoxTree::Release()
{
    // The tree is its own root, so the node fields that point into the freed arrays must be reset
    // along with them. The root's box keeps its old values.
    m_Children = nullptr;
    m_PooledChildren = 0;
    m_Pool.reset();
    m_Pairs.clear();
    m_Permutation.reset();
    m_Prims = nullptr;
    m_NbPrims = 0;
    m_NbNodes = 0;
}

bool BoxTree::Build(BoxTreeBuilder* builder)
{
    const int32_t n = builder->m_NbPrims;
    // Checked before Release, so that a refused build does not lose the old tree.
    if (n <= 0 || n > BOX_TREE_MAX_PRIMS) {
        return false;
    }
    Release();
    builder->m_Count = 1;
    builder->m_BadSplits = 0;

    m_Permutation = std::make_unique_for_overwrite<uint16_t[]>(n);
    for (int32_t i = 0; i < n; ++i) {
        m_Permutation[i] = static_cast<uint16_t>(i);
    }
    m_Prims = m_Permutation.get();
    m_NbPrims = static_cast<uint16_t>(n);

    if (builder->m_Limit == 1) {
        m_Pool = std::make_unique<BoxTreeNode[]>(2 * n - 1);
        builder->m_Pool = m_Pool.get();
    } else {
        builder->m_Pool = nullptr;
        builder->m_pPairs = &m_Pairs;
    }

    // Depth first: a node, then its positive subtree, then its negative one.
    std::vector<BoxTreeNode*> pending;
    // An explicit stack, since uneven splits can make the tree far deeper than log2(n) and
    // recursion would follow that depth.
    pending.push_back(this);
    while (!pending.empty()) {
        BoxTreeNode* node = pending.back();
        pending.pop_back();
        TreeBox box;
        // The box must be set before Subdivide, which takes the extents and the split value from
        // it.
        if (builder->ComputeBox(node->m_Prims, node->m_NbPrims, box)) {
            node->SetBox(box);
        }
        node->Subdivide(builder);
        if (node->m_Children) {
            pending.push_back(node->m_Children + 1);
            pending.push_back(node->m_Children);
        }
    }

    // The builder keeps no pointers into this tree after the build, so it can serve another one.
    builder->m_Pool = nullptr;
    builder->m_pPairs = nullptr;
    m_NbNodes = builder->m_Count;
    return true;
}

bool BoxTree::IsComplete() const
{
    // Every split adds two nodes, so n single-primitive leaves make 2n - 1 nodes: 5 primitives
    // give 9. An empty tree compares 0 with -1 and is not complete.
    return m_NbNodes == 2 * static_cast<int32_t>(m_NbPrims) - 1;
}

int32_t BoxTree::GetUsedBytes() const
{
    int32_t bytes = static_cast<int32_t>(sizeof(BoxTreeNode)) * m_NbNodes;
    if (m_Permutation) {
        bytes += 2 * static_cast<int32_t>(m_NbPrims);
    }
    return bytes;
}

namespace {

void WalkNode(const BoxTreeNode* node, uint32_t depth, uint32_t& maxDepth, BoxTreeVisitor visitor, void* user)
{
    ++depth;
    if (depth > maxDepth) {
        maxDepth = depth;
    }
    // The depth is recorded before the visitor is asked, so a node whose subtree is refused still
    // counts.
    if (visitor && !visitor(node, depth, user)) {
        return;
    }
    if (visitor && node->m_Children) {
        WalkNode(node->GetPos(), depth, maxDepth, visitor, user);
        WalkNode(node->GetNeg(), depth, maxDepth, visitor, user);
    }
}

void RefitNode(BoxTreeNode* node, BoxTreeBuilder* builder)
{
    TreeBox box;
    // Each box comes from the node's own run, so the order of visits does not matter, but a
    // primitive is read again on each level it appears on.
    if (builder->ComputeBox(node->m_Prims, node->m_NbPrims, box)) {
        for (int i = 0; i < 3; ++i) {
            node->m_Min[i] = box.min[i];
            node->m_Max[i] = box.max[i];
        }
    }
    if (node->m_Children) {
        RefitNode(node->m_Children, builder);
        RefitNode(node->m_Children + 1, builder);
    }
}

void RefitFromChildren(BoxTreeNode* node, BoxTreeBuilder* builder)
{
    TreeBox box;
    // Inner nodes only unite their children's boxes, which must therefore be refitted first;
    // primitives are read in the leaves alone.
    if (node->m_Children) {
        TreeBox a;
        TreeBox b;
        node->m_Children[0].GetBox(a);
        node->m_Children[1].GetBox(b);
        UniteBoxes(box, a, b);
    } else if (!builder->ComputeBox(node->m_Prims, node->m_NbPrims, box)) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        node->m_Min[i] = box.min[i];
        node->m_Max[i] = box.max[i];
    }
}

void RefitPostOrder(BoxTreeNode* node, BoxTreeBuilder* builder)
{
    if (node->m_Children) {
        RefitPostOrder(node->m_Children, builder);
        RefitPostOrder(node->m_Children + 1, builder);
    }
    RefitFromChildren(node, builder);
}

}  // namespace

int32_t BoxTree::Walk(BoxTreeVisitor visitor, void* user) const
{
    // Without a visitor only the depth is measured.
    if (!visitor) {
        return ComputeDepth();
    }
    uint32_t maxDepth = 0;
    WalkNode(this, 0, maxDepth, visitor, user);
    return static_cast<int32_t>(maxDepth);
}

int32_t BoxTree::ComputeDepth() const
{
    struct Entry {
        const BoxTreeNode* node;
        int32_t depth;
    };
    std::vector<Entry> pending;
    pending.push_back({this, 1});
    int32_t maxDepth = 0;
    while (!pending.empty()) {
        const Entry e = pending.back();
        pending.pop_back();
        if (e.depth > maxDepth) {
            maxDepth = e.depth;
        }
        if (e.node->m_Children) {
            pending.push_back({e.node->GetNeg(), e.depth + 1});
            pending.push_back({e.node->GetPos(), e.depth + 1});
        }
    }
    return maxDepth;
}

bool BoxTree::Refit(BoxTreeBuilder* builder)
{
    RefitNode(this, builder);
    return true;
}

bool BoxTree::RefitBottomUp(BoxTreeBuilder* builder)
{
    if (!m_Pool) {
        RefitPostOrder(this, builder);
        return true;
    }
    // A pair is taken from the pool after the pair that holds its parent, so counting down meets
    // children before parents. The last entry is never handed out: for 3 primitives 0 to 3 are
    // used, and entry 4 has an empty run, for which ComputeBox returns false. The root lies
    // outside the pool and follows last.
    for (int32_t i = 2 * static_cast<int32_t>(m_NbPrims) - 2; i >= 0; --i) {
        RefitFromChildren(m_Pool.get() + i, builder);
    }
    RefitFromChildren(this, builder);
    return true;
}

bool CountLeavesVisitor(const BoxTreeNode* node, uint32_t, void* user)
{
    if (node->IsLeaf())
        ++*static_cast<int32_t*>(user);
    // Never refuses a subtree, so the walk reaches all the leaves.
    return true;
}

}  // namespace Vask
