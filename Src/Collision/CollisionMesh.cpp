/*
 * Builds, loads, refits and frees a triangle mesh together with its compact box tree. Building
 * makes a temporary BoxTree and packs it into m_Tree, with either one triangle or one list of up
 * to 16 triangles per leaf. Loading copies the stored blocks in a fixed order, then checks the ids
 * that the tree, lists and indices refer to. If the record leaves out indices or vertices, the
 * counts it needs wait in the pending fields until SetIndices or SetVertices supplies an array.
 * m_Flags ties this together: it tells the class of m_Tree, whether leaves are lists, and which
 * arrays the mesh owns.
 */
#include "Collision/CollisionMesh.h"

#include "Collision/BoxTree.h"
#include "Collision/CollisionTreeCheck.h"
#include "Collision/RecordReader.h"
#include "Base/Log.h"

#include <bit>
#include <cstring>
#include <vector>

namespace Vask {

// Load copies stored words into arrays with memcpy and no byte swapping, so the host must share
// the record's byte order.
static_assert(std::endian::native == std::endian::little, "stored collision records are little-endian");

CollisionMesh::CollisionMesh() : CollisionShape(SHAPE_MESH) {}

CollisionMesh::~CollisionMesh()
{
    Release();
}

// The ownership flags decide which raw pointers are cleared, so they are read before m_Flags
// becomes 0. Borrowed vertices, indices and materials keep their pointers, which lets a caller set
// them before Load.
void CollisionMesh::Release()
{
    m_Tree.reset();
    if (m_Flags & MESH_OWNS_VERTICES)
        m_Verts = nullptr;
    if (m_Flags & MESH_OWNS_INDICES)
        m_Indices = nullptr;
    if (m_Flags & MESH_OWNS_MATERIALS)
        m_Materials = nullptr;
    m_pOwnedVerts.reset();
    m_pOwnedIndices.reset();
    m_pOwnedMaterials.reset();
    m_LeafIds.reset();
    m_LeafDescs.reset();
    // Face normals have no ownership flag; comparing the pointers tells owned normals from lent
    // ones, and lent ones stay in place.
    if (m_FaceNormals == m_pOwnedFaceNormals.get())
        m_FaceNormals = nullptr;
    m_pOwnedFaceNormals.reset();
    m_Flags = 0;
    m_PendingTris = 0;
    m_PendingVerts = 0;
}

// ---------------------------------------------------------------------------
// Building

bool CollisionMesh::Build(int32_t nbTris, const uint16_t* indices, int32_t nbVerts, const float* verts,
                          bool leafLists, bool noLeafTree, uint32_t rules)
{
    if (nbTris <= 0 || nbVerts <= 0) {
        return false;
    }
    // Also a mesh without a tree: its flags and owned arrays must not survive.
    Release();
    // The arrays are borrowed and must outlive the mesh's use of them. They must not be arrays
    // this mesh owns, because Release has just freed those.
    m_Indices = indices;
    m_Verts = verts;
    m_NbTris = nbTris;
    m_NbVerts = nbVerts;
    if (rules == 0) {
        rules = TREE_SPLIT_DEFAULT_MESH_RULES;
    }
    // A single triangle has nothing to split, so m_Tree stays null and the flag sends queries
    // straight to triangle 0.
    if (nbTris == 1) {
        m_Flags |= MESH_NO_TREE;
        return true;
    }
    if (!leafLists) {
        return BuildPlainTree(indices, verts, nbTris, noLeafTree, rules);
    }
    m_Flags |= MESH_LEAF_LISTS;
    return BuildListTree(indices, verts, nbTris, noLeafTree, rules);
}

namespace {

// Picks the tree class and sets MESH_NO_LEAF_TREE to match. The two must agree, because the node
// getters, Refit and PrimitiveEnd static_cast m_Tree without a further check of its type.
std::unique_ptr<CollisionTreeBase> NewCompactTree(bool noLeafTree, uint32_t& flags)
{
    if (noLeafTree) {
        flags |= MESH_NO_LEAF_TREE;
        return std::make_unique<CollisionTreeNoLeaf>();
    }
    flags &= ~MESH_NO_LEAF_TREE;
    return std::make_unique<CollisionTree>();
}

}  // namespace

bool CollisionMesh::BuildPlainTree(const uint16_t* indices, const float* verts, int32_t nbTris, bool noLeafTree,
                                   uint32_t rules)
{
    auto boxTree = std::make_unique<BoxTree>();
    TriangleTreeBuilder builder;
    builder.SetData(verts, indices, nbTris);
    // The compact tree keeps one primitive number per leaf, so the source tree has to be split
    // down to single triangles.
    builder.m_Limit = 1;
    builder.m_Rules = rules;
    if (!boxTree->Build(&builder)) {
        return false;
    }
    m_Tree = NewCompactTree(noLeafTree, m_Flags);
    return m_Tree->Build(boxTree.get());
}

namespace {

// Gathers the lists of a list mesh from the leaves of the first box tree, in
// walk order. A leaf that could not be split below the list size is cut into
// consecutive lists so that none of its triangles is lost.
struct ListGatherer {
    const uint16_t* permutation;
    const TriangleTreeBuilder* builder;
    std::vector<TreeBox> boxes;
    std::vector<uint32_t> descs;

    static bool Visit(const BoxTreeNode* node, uint32_t, void* user)
    {
        auto* self = static_cast<ListGatherer*>(user);
        if (!node->IsLeaf()) {
            return true;
        }
        // Leaves point into the shared permutation array, so the pointer difference is the
        // position of the leaf's first triangle in it, and later in m_LeafIds.
        const uint32_t first = static_cast<uint32_t>(node->m_Prims - self->permutation);
        const uint32_t count = node->m_NbPrims;
        for (uint32_t done = 0; done < count; done += COLLISION_MESH_LIST_SIZE) {
            uint32_t length = count - done;
            if (length > COLLISION_MESH_LIST_SIZE) {
                length = COLLISION_MESH_LIST_SIZE;
            }
            TreeBox box;
            // A leaf that fits in one list reuses its own box; a cut leaf needs a tighter box for
            // each piece.
            if (length == count) {
                node->GetBox(box);
            } else {
                self->builder->ComputeBox(node->m_Prims + done, length, box);
            }
            self->boxes.push_back(box);
            // Packs the offset above a 4-bit length stored minus one, so 1 to 16 fits in 0 to 15.
            // A leaf of 40 triangles at position 100 becomes lists of 16, 16 and 8 with
            // descriptors 1615, 1871 and 2119; GetListOffset and GetListLength undo this.
            self->descs.push_back(((first + done) << 4) | ((length - 1) & 0xF));
        }
        return true;
    }
};

}  // namespace

// Works in two passes: the first box tree groups triangles into lists, the second is built over
// the boxes of those lists. The leaf primitives of the final tree are therefore list numbers, not
// triangle numbers.
bool CollisionMesh::BuildListTree(const uint16_t* indices, const float* verts, int32_t nbTris, bool noLeafTree,
                                  uint32_t rules)
{
    BoxTree triangles;
    TriangleTreeBuilder builder;
    builder.SetData(verts, indices, nbTris);
    builder.m_Limit = COLLISION_MESH_LIST_SIZE;
    builder.m_Rules = rules;
    if (!triangles.Build(&builder)) {
        return false;
    }

    int32_t leaves = 0;
    triangles.Walk(CountLeavesVisitor, &leaves);
    m_NbLeaves = leaves;
    if (leaves == 1) {
        // All triangles in one list: queries test them directly.
        m_Flags |= MESH_NO_TREE;
        return true;
    }

    ListGatherer lists;
    lists.permutation = triangles.m_Permutation.get();
    lists.builder = &builder;
    triangles.Walk(ListGatherer::Visit, &lists);
    // Replaces the leaf count from above, since a leaf cut into several lists makes more lists
    // than leaves.
    m_NbLeaves = static_cast<int32_t>(lists.descs.size());
    m_LeafDescs = std::make_unique_for_overwrite<uint32_t[]>(lists.descs.size());
    std::memcpy(m_LeafDescs.get(), lists.descs.data(), lists.descs.size() * sizeof(uint32_t));
    m_NbLeafIds = nbTris;
    // The permutation belongs to the local box tree, so the ids are copied to outlive it. The
    // order must stay as it is, because the descriptors hold positions in it.
    m_LeafIds = std::make_unique_for_overwrite<uint16_t[]>(nbTris);
    std::memcpy(m_LeafIds.get(), triangles.m_Permutation.get(), static_cast<size_t>(nbTris) * sizeof(uint16_t));

    BoxTree listTree;
    BoxListTreeBuilder listBuilder;
    listBuilder.m_Boxes = lists.boxes.data();
    listBuilder.m_NbPrims = m_NbLeaves;
    listBuilder.m_Limit = 1;
    listBuilder.m_Rules = rules;
    if (!listTree.Build(&listBuilder)) {
        return false;
    }
    m_Tree = NewCompactTree(noLeafTree, m_Flags);
    return m_Tree->Build(&listTree);
}

// ---------------------------------------------------------------------------
// Loading

bool CollisionMesh::Load(const uint8_t* data, uint32_t size)
{
    if (size == 0 || data == nullptr) {
        return false;
    }
    Release();
    // LoadRecord names the damaged part here. It stays null for a wrong tree tag, which LoadRecord
    // logs itself.
    const char* damage = nullptr;
    if (LoadRecord(data, size, damage)) {
        return true;
    }
    if (damage) {
        LogMessage("WARNING: Failed to load collision mesh. Damaged record (%s)", damage);
        Release();
    }
    return false;
}

namespace {

// A stored array of triples (u32 count, then count x 3 values) copied into a
// new array; null when the record does not hold it whole or the count is
// beyond what a mesh can hold.
template <class T>
std::unique_ptr<T[]> ReadTriples(RecordReader& in, uint32_t& count)
{
    constexpr uint32_t TRIPLE_BYTES = 3 * sizeof(T);
    if (!in.Has(4)) {
        return nullptr;
    }
    count = in.U32();
    // The count limit keeps the byte size within 31 bits, so the 32-bit product given to Skip
    // cannot wrap: for floats at most 178956970 triples. Has then confirms that the bytes are
    // there before anything is allocated.
    if (count > 0x7FFFFFFFu / TRIPLE_BYTES || !in.Has(static_cast<uint64_t>(TRIPLE_BYTES) * count)) {
        return nullptr;
    }
    // A count of 0 still gives a non-null pointer, so callers can take null to mean failure.
    auto values = std::make_unique_for_overwrite<T[]>(3ull * count);
    std::memcpy(values.get(), in.Here(), static_cast<uint64_t>(TRIPLE_BYTES) * count);
    in.Skip(TRIPLE_BYTES * count);
    return values;
}

}  // namespace

// Reads the blocks in stored order: header, optional vertices, optional indices, tagged tree,
// optional lists, optional materials. Each size is checked before its bytes are read, and a block
// that is read becomes owned by the mesh.
bool CollisionMesh::LoadRecord(const uint8_t* data, uint32_t size, const char*& damage)
{
    RecordReader in(data, size);
    if (!in.Has(COLLISION_MESH_HEADER_SIZE)) {
        damage = "header";
        return false;
    }
    const uint32_t stored = in.U32();
    in.Skip(COLLISION_MESH_HEADER_SIZE - 4);
    // Ownership bits are taken over only for arrays that are actually read.
    m_Flags = stored & ~(MESH_OWNS_VERTICES | MESH_OWNS_INDICES | MESH_OWNS_MATERIALS);

    if (stored & MESH_OWNS_VERTICES) {
        uint32_t count = 0;
        std::unique_ptr<float[]> verts = ReadTriples<float>(in, count);
        if (!verts) {
            damage = "vertices";
            return false;
        }
        m_pOwnedVerts = std::move(verts);
        m_Verts = m_pOwnedVerts.get();
        m_NbVerts = static_cast<int32_t>(count);
        m_Flags |= MESH_OWNS_VERTICES;
    }
    if (stored & MESH_OWNS_INDICES) {
        uint32_t count = 0;
        std::unique_ptr<uint16_t[]> indices = ReadTriples<uint16_t>(in, count);
        if (!indices) {
            damage = "indices";
            return false;
        }
        m_pOwnedIndices = std::move(indices);
        m_Indices = m_pOwnedIndices.get();
        m_NbTris = static_cast<int32_t>(count);
        m_Flags |= MESH_OWNS_INDICES;
    }

    // The class has to be chosen before the tree block is read, because each class parses its own
    // node format. The block is expected even when MESH_NO_TREE is set.
    if (stored & MESH_NO_LEAF_TREE) {
        m_Tree = std::make_unique<CollisionTreeNoLeaf>();
    } else {
        m_Tree = std::make_unique<CollisionTree>();
    }
    if (!in.Has(4)) {
        damage = "tree";
        return false;
    }
    const uint32_t tag = in.U32();
    if (tag != COLLISION_MESH_TREE_TAG) {
        LogMessage("WARNING: Failed to load collision mesh. Invalid chunkID(0x%X)", tag);
        return false;
    }
    if (!in.Has(4)) {
        damage = "tree";
        return false;
    }
    const uint32_t treeSize = in.U32();
    if (!in.Has(treeSize) || !m_Tree->Load(in.Here(), treeSize)) {
        damage = "tree";
        return false;
    }
    in.Skip(treeSize);

    if (stored & MESH_LEAF_LISTS) {
        if (!in.Has(8)) {
            damage = "lists";
            return false;
        }
        const uint32_t lists = in.U32();
        const uint32_t ids = in.U32();
        // Both counts must fit the signed members, and the sum is taken in 64 bits: 0x40000000
        // lists need 2^32 bytes, which would wrap to 0 in 32 bits.
        if (lists > 0x7FFFFFFFu || ids > 0x7FFFFFFFu || !in.Has(4ull * lists + 2ull * ids)) {
            damage = "lists";
            return false;
        }
        m_NbLeaves = static_cast<int32_t>(lists);
        m_NbLeafIds = static_cast<int32_t>(ids);
        if (lists > 0) {
            m_LeafDescs = std::make_unique_for_overwrite<uint32_t[]>(lists);
            std::memcpy(m_LeafDescs.get(), in.Here(), 4ull * lists);
            in.Skip(4u * lists);
        }
        if (ids > 0) {
            m_LeafIds = std::make_unique_for_overwrite<uint16_t[]>(ids);
            std::memcpy(m_LeafIds.get(), in.Here(), 2ull * ids);
            in.Skip(2u * ids);
        }
    }

    // Runs once indices, tree and lists are all in place, since it compares them with each other.
    if (!CheckLoadedReferences(damage)) {
        return false;
    }

    // The optional materials chunk.
    if (in.Remaining() < 8) {
        return true;
    }
    if (in.U32() != COLLISION_MESH_MATERIALS_TAG) {
        return true;
    }
    const uint32_t chunkSize = in.U32();
    // A chunk that claims more bytes than remain is treated as absent, and the mesh loads without
    // it.
    if (!in.Has(chunkSize)) {
        return true;
    }
    if (chunkSize < 5) {
        damage = "materials";
        return false;
    }
    in.Skip(4);
    const uint8_t mode = in.U8();
    // Mode 1 stores one material byte for the whole mesh; any other mode stores one byte per
    // triangle.
    if (mode == 1) {
        if (chunkSize < 6) {
            damage = "materials";
            return false;
        }
        m_Material = in.U8();
        return true;
    }
    // Five bytes precede the per-triangle ids, so 12 triangles need a chunk of at least 17 bytes.
    if (static_cast<uint64_t>(chunkSize) < 5ull + static_cast<uint32_t>(m_NbTris)) {
        damage = "materials";
        return false;
    }
    // Allocates by m_NbTris and sets the ownership flag, so it must come before the copy. With no
    // triangles it allocates nothing, hence the test around memcpy.
    AllocMaterials();
    if (m_NbTris > 0) {
        std::memcpy(m_Materials, in.Here(), static_cast<size_t>(m_NbTris));
    }
    return true;
}

namespace {

// One past the largest primitive at a leaf of the tree (0 without leaves),
// counted in 64 bits so that id 0xFFFFFFFF cannot wrap to 0.
uint64_t PrimitiveEnd(const CollisionTreeBase* tree, bool noLeaf)
{
    uint64_t end = 0;
    const auto take = [&end](uint32_t prim) {
        if (static_cast<uint64_t>(prim) + 1 > end) {
            end = static_cast<uint64_t>(prim) + 1;
        }
    };
    if (noLeaf) {
        const auto* t = static_cast<const CollisionTreeNoLeaf*>(tree);
        for (int32_t i = 0; i < t->m_NbNodes; ++i) {
            if (t->m_Nodes[i].HasPosLeaf()) {
                take(t->m_Nodes[i].GetPosPrimitive());
            }
            if (t->m_Nodes[i].HasNegLeaf()) {
                take(t->m_Nodes[i].GetNegPrimitive());
            }
        }
    } else {
        const auto* t = static_cast<const CollisionTree*>(tree);
        for (int32_t i = 0; i < t->m_NbNodes; ++i) {
            if (t->m_Nodes[i].IsLeaf()) {
                take(t->m_Nodes[i].GetPrimitive());
            }
        }
    }
    return end;
}

}  // namespace

// Finds the highest triangle and vertex the record refers to and compares them with the arrays at
// hand. What cannot be compared yet is stored as a pending count. Returns false with damage set
// when a reference is out of range.
bool CollisionMesh::CheckLoadedReferences(const char*& damage)
{
    // Triangles the record refers to: one past the largest id.
    uint64_t needTris = 0;
    const auto need = [&needTris](uint64_t end) {
        if (end > needTris) {
            needTris = end;
        }
    };
    if (m_Flags & MESH_NO_TREE) {
        if (!(m_Flags & MESH_LEAF_LISTS)) {
            need(1);  // the queries test triangle 0
        }
    } else if (m_Flags & MESH_LEAF_LISTS) {
        // Leaves of a list mesh hold list numbers: with 10 lists the largest may be 9, which gives
        // an end of 10.
        if (PrimitiveEnd(m_Tree.get(), (m_Flags & MESH_NO_LEAF_TREE) != 0) > static_cast<uint64_t>(m_NbLeaves)) {
            damage = "list numbers";
            return false;
        }
        for (int32_t k = 0; k < m_NbLeaves; ++k) {
            // Summed in 64 bits. Descriptor 1615 gives offset 100 and length 16, so the end is 116
            // and the id array must hold at least 116 entries.
            const uint64_t end = static_cast<uint64_t>(GetListOffset(k)) + GetListLength(k);
            if (m_NbLeafIds > 0) {
                if (end > static_cast<uint64_t>(m_NbLeafIds)) {
                    damage = "list descriptors";
                    return false;
                }
            } else {
                // Without an id array the list positions are themselves triangle numbers.
                need(end);
            }
        }
        for (int32_t i = 0; i < m_NbLeafIds; ++i) {
            need(static_cast<uint64_t>(m_LeafIds[i]) + 1);
        }
    } else {
        need(PrimitiveEnd(m_Tree.get(), (m_Flags & MESH_NO_LEAF_TREE) != 0));
    }

    if (m_Indices) {
        if (needTris > static_cast<uint64_t>(m_NbTris)) {
            damage = "triangle ids";
            return false;
        }
    } else {
        // Clamped to the signed range; a leaf id of 0xFFFFFFFF gives an end of 2^32, which becomes
        // 0x7FFFFFFF.
        m_PendingTris = static_cast<int32_t>(needTris > 0x7FFFFFFF ? 0x7FFFFFFF : needTris);
    }

    if (m_Flags & MESH_OWNS_INDICES) {
        int32_t needVerts = 0;
        for (int64_t i = 0; i < 3ll * m_NbTris; ++i) {
            // The 16-bit index is promoted to int before the addition, so index 65535 gives 65536
            // rather than 0.
            if (m_Indices[i] + 1 > needVerts) {
                needVerts = m_Indices[i] + 1;
            }
        }
        if (m_Verts) {
            if (needVerts > m_NbVerts) {
                damage = "vertex indices";
                return false;
            }
        } else {
            m_PendingVerts = needVerts;
        }
    }
    return true;
}

// Turns the mesh into an empty one when a supplied array is too short for the record. MESH_NO_TREE
// is cleared as well, because with it set queries would test triangles directly instead of finding
// no tree.
void CollisionMesh::DropLoadedTree(const char* what, int32_t needed, int32_t given)
{
    LogMessage("WARNING: Collision mesh needs %d %s, only %d given; it will touch nothing", needed, what, given);
    m_Tree.reset();
    m_Flags &= ~MESH_NO_TREE;
    m_NbTris = 0;
}

// The count is in vertices of three floats each. Any owned array is freed first, so verts must not
// point into it.
void CollisionMesh::SetVertices(const float* verts, int32_t count)
{
    m_pOwnedVerts.reset();
    m_Flags &= ~MESH_OWNS_VERTICES;
    m_Verts = verts;
    m_NbVerts = count;
    if (m_PendingVerts > count) {
        DropLoadedTree("vertices", m_PendingVerts, count);
    }
}

// The count is in triangles of three indices each, and it is compared with the largest triangle id
// the loaded tree or lists need.
void CollisionMesh::SetIndices(const uint16_t* indices, int32_t count)
{
    m_pOwnedIndices.reset();
    m_Flags &= ~MESH_OWNS_INDICES;
    m_Indices = indices;
    m_NbTris = count;
    if (m_PendingTris > count) {
        DropLoadedTree("triangles", m_PendingTris, count);
    }
}

void CollisionMesh::AdoptVertices(std::unique_ptr<float[]> verts, int32_t count)
{
    // SetVertices frees the old owned array and clears the flag, so ownership is taken only
    // afterwards; in the other order it would free the new array.
    SetVertices(verts.get(), count);
    m_pOwnedVerts = std::move(verts);
    if (m_pOwnedVerts) {
        m_Flags |= MESH_OWNS_VERTICES;
    }
}

void CollisionMesh::AdoptIndices(std::unique_ptr<uint16_t[]> indices, int32_t count)
{
    // The same order as in AdoptVertices: the raw pointer is set first, then ownership moves in
    // and the flag is set again.
    SetIndices(indices.get(), count);
    m_pOwnedIndices = std::move(indices);
    if (m_pOwnedIndices) {
        m_Flags |= MESH_OWNS_INDICES;
    }
}

// ---------------------------------------------------------------------------
// Per-triangle data

void CollisionMesh::BuildFaceNormals()
{
    if (!m_Indices || !m_Verts) {
        return;
    }
    m_pOwnedFaceNormals.reset();
    m_FaceNormals = nullptr;
    if (m_NbTris <= 0) {
        return;
    }
    m_pOwnedFaceNormals = std::make_unique_for_overwrite<Vec3[]>(m_NbTris);
    m_FaceNormals = m_pOwnedFaceNormals.get();
    for (int32_t t = 0; t < m_NbTris; ++t) {
        const uint16_t* tri = m_Indices + 3 * t;
        const float* a = m_Verts + 3u * tri[0];
        const float* b = m_Verts + 3u * tri[1];
        const float* c = m_Verts + 3u * tri[2];
        const Vec3 ab{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Vec3 ac{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Vec3 n = ab.Cross(ac);
        n.Normalize();
        m_FaceNormals[t] = n;
    }
}

// The new array is left uninitialised, so the caller must fill one byte per triangle before it is
// read. A borrowed array is merely replaced, not freed.
void CollisionMesh::AllocMaterials()
{
    if (m_Flags & MESH_OWNS_MATERIALS) {
        m_pOwnedMaterials.reset();
        m_Materials = nullptr;
        m_Flags &= ~MESH_OWNS_MATERIALS;
    }
    if (m_NbTris > 0) {
        m_pOwnedMaterials = std::make_unique_for_overwrite<uint8_t[]>(m_NbTris);
        m_Materials = m_pOwnedMaterials.get();
        m_Flags |= MESH_OWNS_MATERIALS;
    }
}

void CollisionMesh::FreeMaterials()
{
    m_pOwnedMaterials.reset();
    m_Flags &= ~MESH_OWNS_MATERIALS;
    m_Materials = nullptr;
}

// Counts vertices, indices and materials only when the mesh owns them, but face normals also when
// they are lent.
int32_t CollisionMesh::GetUsedBytes() const
{
    int32_t bytes = static_cast<int32_t>(sizeof(CollisionMesh));
    if (m_Tree) {
        bytes += m_Tree->GetUsedBytes();
    }
    if (m_LeafDescs) {
        bytes += 4 * m_NbLeaves;
    }
    if (m_LeafIds) {
        bytes += 2 * m_NbLeafIds;
    }
    if (m_Flags & MESH_OWNS_VERTICES) {
        bytes += 12 * m_NbVerts;
    }
    if (m_Flags & MESH_OWNS_INDICES) {
        bytes += 6 * m_NbTris;
    }
    if (m_Flags & MESH_OWNS_MATERIALS) {
        bytes += m_NbTris;
    }
    if (m_FaceNormals) {
        bytes += 12 * m_NbTris;
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Refit

bool CollisionMesh::Refit()
{
    if (!m_Tree || !(m_Flags & MESH_NO_LEAF_TREE)) {
        return false;
    }
    auto* tree = static_cast<CollisionTreeNoLeaf*>(m_Tree.get());
    if (!(m_Flags & MESH_LEAF_LISTS)) {
        return tree->Refit(m_Indices, m_Verts);
    }
    // A leaf primitive is a list number here, so its box is grown over each triangle of that list,
    // with ids resolved as in ForEachListTriangle.
    RefitNoLeafNodes(tree->m_Nodes.get(), tree->m_NbNodes, [this](TreeBox& box, uint32_t list) {
        const uint32_t offset = GetListOffset(list);
        const uint32_t length = GetListLength(list);
        for (uint32_t k = 0; k < length; ++k) {
            GrowByTriangle(box, m_Indices, m_Verts, m_LeafIds ? m_LeafIds[offset + k] : offset + k);
        }
    });
    return true;
}

}  // namespace Vask
