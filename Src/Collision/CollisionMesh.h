#pragma once
// The triangle-mesh shape (class 5): vertices, 16-bit triangle indices,
// optional face normals and material ids, and one compact bounding-box tree
// over the triangles, built at run time or read from a stored record.

#include "Base/Log.h"
#include "Collision/Collision.h"
#include "Collision/CollisionTree.h"

#include <cstdint>
#include <memory>

namespace Vask {

enum : uint32_t {
    MESH_LEAF_LISTS = 0x4,      // the tree's leaves are triangle lists
    MESH_NO_LEAF_TREE = 0x8,    // m_Tree is a CollisionTreeNoLeaf
    MESH_NO_TREE = 0x10,        // no tree: queries test the triangles directly
    MESH_OWNS_INDICES = 0x20,
    MESH_OWNS_VERTICES = 0x40,
    MESH_OWNS_MATERIALS = 0x80,
};

// Tags of the stored record's chunks, as little-endian words of the bytes
// "CTRE" and "CMID".
inline constexpr uint32_t COLLISION_MESH_TREE_TAG = 0x45525443;
inline constexpr uint32_t COLLISION_MESH_MATERIALS_TAG = 0x44494D43;
// Bytes of the stored record before the vertex block (flag word and header).
inline constexpr uint32_t COLLISION_MESH_HEADER_SIZE = 32;
// Triangles per list of a list mesh.
inline constexpr int32_t COLLISION_MESH_LIST_SIZE = 16;

struct CollisionMesh : CollisionShape {
    CollisionMesh();
    ~CollisionMesh();
    CollisionMesh(const CollisionMesh&) = delete;
    CollisionMesh& operator=(const CollisionMesh&) = delete;

    // Frees the tree, the lists, the face normals and the arrays the mesh
    // owns; clears the flags. Harmless when repeated.
    void Release();
    // Builds the mesh over caller-owned arrays (nbTris x 3 indices, nbVerts x
    // 3 floats). rules 0 means TREE_SPLIT_DEFAULT_MESH_RULES.
    bool Build(int32_t nbTris, const uint16_t* indices, int32_t nbVerts, const float* verts, bool leafLists,
               bool noLeafTree, uint32_t rules);
    // Reads a stored collision-mesh record of size bytes.
    bool Load(const uint8_t* data, uint32_t size);
    // Borrowed arrays (the caller keeps them alive), or owned ones (the mesh
    // frees them; their ownership flag is set).
    void SetVertices(const float* verts, int32_t count);
    void SetIndices(const uint16_t* indices, int32_t count);
    void AdoptVertices(std::unique_ptr<float[]> verts, int32_t count);
    void AdoptIndices(std::unique_ptr<uint16_t[]> indices, int32_t count);
    void BuildFaceNormals();
    void AllocMaterials();
    void FreeMaterials();
    int32_t GetUsedBytes() const;
    bool Refit();

    // The list of a list mesh: its first id and length (ids are
    // m_LeafIds[offset + k], or offset + k without an id array).
    uint32_t GetListOffset(uint32_t list) const
    {
        VASK_DEBUG_ASSERT(list < static_cast<uint32_t>(m_NbLeaves));
        return m_LeafDescs[list] >> 4;
    }
    uint32_t GetListLength(uint32_t list) const
    {
        VASK_DEBUG_ASSERT(list < static_cast<uint32_t>(m_NbLeaves));
        return (m_LeafDescs[list] & 0xF) + 1;
    }

    const CollisionTreeNode* GetTreeNodes() const
    {
        return m_Tree ? static_cast<const CollisionTree*>(m_Tree.get())->m_Nodes.get() : nullptr;
    }
    const CollisionTreeNoLeafNode* GetNoLeafNodes() const
    {
        return m_Tree ? static_cast<const CollisionTreeNoLeaf*>(m_Tree.get())->m_Nodes.get() : nullptr;
    }
    // Whether the tree has a node to descend from.
    bool HasTreeNodes() const { return m_Tree && m_Tree->m_NbNodes > 0; }

    int32_t m_NbVerts = 0;
    int32_t m_NbTris = 0;
    std::unique_ptr<CollisionTreeBase> m_Tree;
    int32_t m_NbLeaves = 0;
    int32_t m_NbLeafIds = 0;
    std::unique_ptr<uint16_t[]> m_LeafIds;
    std::unique_ptr<uint32_t[]> m_LeafDescs;
    Vec3* m_FaceNormals = nullptr;  // m_pOwnedFaceNormals, unless the caller lends some
    uint8_t* m_Materials = nullptr;  // m_pOwnedMaterials when MESH_OWNS_MATERIALS
    int32_t m_Material = 0;
    void* m_RenderMesh = nullptr;
    void* m_MaterialTable = nullptr;
    const uint8_t* m_RayMask = nullptr;  // byte 0: the triangle takes no part in ray queries
    uint32_t m_Flags = 0;
    // m_pOwnedVerts and m_pOwnedIndices when the flags say the mesh owns them.
    const float* m_Verts = nullptr;
    const uint16_t* m_Indices = nullptr;

private:
    std::unique_ptr<float[]> m_pOwnedVerts;
    std::unique_ptr<uint16_t[]> m_pOwnedIndices;
    std::unique_ptr<uint8_t[]> m_pOwnedMaterials;
    std::unique_ptr<Vec3[]> m_pOwnedFaceNormals;

    bool BuildPlainTree(const uint16_t* indices, const float* verts, int32_t nbTris, bool noLeafTree,
                        uint32_t rules);
    bool BuildListTree(const uint16_t* indices, const float* verts, int32_t nbTris, bool noLeafTree,
                       uint32_t rules);
    bool LoadRecord(const uint8_t* data, uint32_t size, const char*& damage);
    bool CheckLoadedReferences(const char*& damage);
    void DropLoadedTree(const char* what, int32_t needed, int32_t given);

    // Counts a loaded record relies on but could not check because the owner
    // supplies the arrays afterwards (0: nothing pending).
    int32_t m_PendingTris = 0;
    int32_t m_PendingVerts = 0;
};

// Calls visit(tri) for the triangles of one list of a list mesh (its
// m_LeafDescs and m_LeafIds) in order, until visit returns false.
template <class Visit>
void ForEachListTriangle(const uint32_t* leafDescs, const uint16_t* leafIds, uint32_t list, Visit&& visit)
{
    const uint32_t desc = leafDescs[list];
    const uint32_t offset = desc >> 4;
    const uint32_t length = (desc & 0xF) + 1;
    for (uint32_t k = 0; k < length; ++k) {
        if (!visit(leafIds ? leafIds[offset + k] : offset + k)) {
            return;
        }
    }
}

}  // namespace Vask
