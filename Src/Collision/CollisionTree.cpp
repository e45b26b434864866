#include "Collision/CollisionTree.h"

#include "Collision/BoxTree.h"
#include "Collision/CollisionTreeCheck.h"
#include "Collision/RecordReader.h"
#include "Core/Log.h"

namespace Vask {

bool CollisionTreeBase::Build(const BoxTree*)
{
    return false;
}

bool CollisionTreeBase::Walk(CollisionTreeVisitor, void*) const
{
    return false;
}

int32_t CollisionTreeBase::GetUsedBytes() const
{
    return 0;
}

bool CollisionTreeBase::Load(const uint8_t*, uint32_t)
{
    return false;
}

// ---------------------------------------------------------------------------
// Shape checks of loaded trees

bool TreeShapeCheck::Begin(uint32_t nbNodes)
{
    m_Parents.assign(nbNodes, 0);
    m_Depth.assign(nbNodes, 0);
    if (nbNodes > 0) {
        m_Depth[0] = 1;
    }
    return true;
}

bool TreeShapeCheck::AddChild(uint32_t parent, uint32_t child)
{
    const uint32_t count = static_cast<uint32_t>(m_Parents.size());
    if (child <= parent || child >= count || child == 0 || m_Parents[child] != 0) {
        return false;
    }
    m_Parents[child] = 1;
    m_Depth[child] = m_Depth[parent] + 1;
    return m_Depth[child] <= COLLISION_TREE_MAX_DEPTH;
}

bool TreeShapeCheck::End() const
{
    // Every node but the root has exactly one parent.
    for (size_t i = 1; i < m_Parents.size(); ++i) {
        if (m_Parents[i] == 0) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// CollisionTree

namespace {

void FillNode(CollisionTreeNode* linear, uint32_t boxID, const BoxTreeNode* b, uint32_t& next)
{
    b->GetCenterExtents(linear[boxID].m_Center, linear[boxID].m_Extents);
    if (b->m_Children) {
        const uint32_t k = next;
        next += 2;
        linear[boxID].m_Data = reinterpret_cast<uintptr_t>(&linear[k]);
        VASK_ASSERT((linear[boxID].m_Data & 1) == 0);
        FillNode(linear, k, b->GetPos(), next);
        FillNode(linear, k + 1, b->GetNeg(), next);
    } else {
        linear[boxID].m_Data = (static_cast<uintptr_t>(b->m_Prims[0]) << 1) | 1;
    }
}

void WalkNode(const CollisionTreeNode* node, CollisionTreeVisitor visitor, void* user)
{
    for (;;) {
        if (!visitor(node, user) || node->IsLeaf()) {
            return;
        }
        WalkNode(node->GetPos(), visitor, user);
        node = node->GetNeg();
    }
}

void ReadBox(RecordReader& in, Vec3& center, Vec3& extents)
{
    center.x = in.F32();
    center.y = in.F32();
    center.z = in.F32();
    extents.x = in.F32();
    extents.y = in.F32();
    extents.z = in.F32();
}

}  // namespace

CollisionTree::~CollisionTree()
{
    delete[] m_Nodes;
}

bool CollisionTree::Build(const BoxTree* tree)
{
    if (!tree->IsComplete()) {
        return false;
    }
    if (tree->m_NbNodes != m_NbNodes) {
        delete[] m_Nodes;
        m_NbNodes = tree->m_NbNodes;
        m_Nodes = new CollisionTreeNode[m_NbNodes]();
    }
    uint32_t next = 1;
    FillNode(m_Nodes, 0, tree, next);
    return true;
}

bool CollisionTree::Walk(CollisionTreeVisitor visitor, void* user) const
{
    if (m_NbNodes > 0 && visitor) {
        WalkNode(m_Nodes, visitor, user);
    }
    return true;
}

int32_t CollisionTree::GetUsedBytes() const
{
    return static_cast<int32_t>(sizeof(CollisionTreeNode)) * m_NbNodes;
}

bool CollisionTree::Load(const uint8_t* payload, uint32_t size)
{
    delete[] m_Nodes;
    m_Nodes = nullptr;
    m_NbNodes = 0;

    RecordReader in(payload, size);
    if (!in.Has(4)) {
        return false;
    }
    const uint32_t count = in.U32();
    if (count == 0) {
        return true;
    }
    if (!in.Has(static_cast<uint64_t>(count) * COLLISION_TREE_RECORD_SIZE)) {
        return false;
    }

    TreeShapeCheck shape;
    shape.Begin(count);
    CollisionTreeNode* linear = new CollisionTreeNode[count]();
    for (uint32_t boxID = 0; boxID < count; ++boxID) {
        CollisionTreeNode* node = &linear[boxID];
        ReadBox(in, node->m_Center, node->m_Extents);
        const uint8_t leaf = in.U8();
        const uint32_t value = in.U32();
        if (leaf) {
            node->m_Data = (static_cast<uintptr_t>(value) << 1) | 1;
            continue;
        }
        if (value >= count - 1 || !shape.AddChild(boxID, value) || !shape.AddChild(boxID, value + 1)) {
            delete[] linear;
            return false;
        }
        node->m_Data = reinterpret_cast<uintptr_t>(&linear[value]);
        VASK_ASSERT((node->m_Data & 1) == 0);
    }
    if (!shape.End()) {
        delete[] linear;
        return false;
    }
    m_Nodes = linear;
    m_NbNodes = static_cast<int32_t>(count);
    return true;
}

}  // namespace Vask
