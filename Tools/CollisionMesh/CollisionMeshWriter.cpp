/*
 * Builds the binary record of a collision mesh as a growing byte vector, with numbers stored low
 * byte first. ParseCollisionMeshText reads vertices, triangles and material ids from text,
 * BuildCollisionMeshRecord checks such arrays and builds the mesh with its tree, and
 * WriteCollisionMeshRecord serialises it. The record holds a flag word and zero-filled header,
 * then optional vertices and indices, the tagged tree, leaf lists if flagged, and optional
 * materials. Its flags tell which of the optional vertex, index and leaf list parts follow, so
 * flags and parts must be kept in step.
 */
#include "CollisionMeshWriter.h"

#include "Collision/BoxTree.h"

#include <cstring>
#include <sstream>

namespace Vask::Tools {

namespace {

void PutU8(std::vector<uint8_t>& out, uint8_t v)
{
    out.push_back(v);
}

// Shifting instead of copying memory makes the bytes independent of the host's order: 0x1234
// becomes 34 12.
void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// The float's bit pattern is copied unchanged, so no precision is lost: 1.0f is 0x3F800000 and is
// stored as 00 00 80 3F.
void PutF32(std::vector<uint8_t>& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(out, bits);
}

void PutBox(std::vector<uint8_t>& out, const Vec3& center, const Vec3& extents)
{
    PutF32(out, center.x);
    PutF32(out, center.y);
    PutF32(out, center.z);
    PutF32(out, extents.x);
    PutF32(out, extents.y);
    PutF32(out, extents.z);
}

// Writes a node count and then the nodes in array order. Pointers between nodes mean nothing in a
// file, so a child is stored as its index from the first node.
void WriteTreePayload(const CollisionMesh& mesh, std::vector<uint8_t>& payload)
{
    // A mesh without nodes still gets a payload, four bytes holding the count 0.
    if (!mesh.HasTreeNodes()) {
        PutU32(payload, 0);
        return;
    }
    // The flag decides which type m_Tree is cast to, so it must match the tree that was really
    // built.
    if (mesh.m_Flags & MESH_NO_LEAF_TREE) {
        const auto* tree = static_cast<const CollisionTreeNoLeaf*>(mesh.m_Tree.get());
        const CollisionTreeNoLeafNode* base = tree->m_Nodes.get();
        PutU32(payload, static_cast<uint32_t>(tree->m_NbNodes));
        for (int32_t i = 0; i < tree->m_NbNodes; ++i) {
            const CollisionTreeNoLeafNode& node = base[i];
            PutBox(payload, node.m_Center, node.m_Extents);
            // Bit 0 marks the positive side as a primitive, bit 1 the negative side. A node with a
            // primitive only on its negative side stores 2, and the two words after it are then a
            // node index and a primitive number. Each node takes 24 + 1 + 4 + 4 = 33 bytes.
            PutU8(payload, static_cast<uint8_t>((node.HasPosLeaf() ? 1 : 0) | (node.HasNegLeaf() ? 2 : 0)));
            PutU32(payload, node.HasPosLeaf() ? node.GetPosPrimitive()
                                              : static_cast<uint32_t>(node.GetPos() - base));
            PutU32(payload, node.HasNegLeaf() ? node.GetNegPrimitive()
                                              : static_cast<uint32_t>(node.GetNeg() - base));
        }
        return;
    }
    const auto* tree = static_cast<const CollisionTree*>(mesh.m_Tree.get());
    const CollisionTreeNode* base = tree->m_Nodes.get();
    PutU32(payload, static_cast<uint32_t>(tree->m_NbNodes));
    for (int32_t i = 0; i < tree->m_NbNodes; ++i) {
        const CollisionTreeNode& node = base[i];
        PutBox(payload, node.m_Center, node.m_Extents);
        PutU8(payload, node.IsLeaf() ? 1 : 0);
        // One word serves both cases, and the byte before it tells which: a primitive number for a
        // leaf, the positive child's index for an inner node. A node takes 24 + 1 + 4 = 29 bytes.
        PutU32(payload, node.IsLeaf() ? node.GetPrimitive() : static_cast<uint32_t>(node.GetPos() - base));
    }
}

}  // namespace

// Appends to out without clearing it. The checks come first, so a refused mesh or material list
// adds nothing.
bool WriteCollisionMeshRecord(const CollisionMesh& mesh, const CollisionMeshRecordOptions& options,
                              std::vector<uint8_t>& out, std::string& error)
{
    if (mesh.m_NbTris <= 0 || !mesh.m_Indices || !mesh.m_Verts) {
        error = "the collision mesh has no triangles";
        return false;
    }
    // A null tree is accepted only when the mesh is flagged as having none.
    if (!(mesh.m_Flags & MESH_NO_TREE) && !mesh.m_Tree) {
        error = "the collision mesh has no tree";
        return false;
    }
    if (options.materials == CollisionMeshRecordOptions::Materials::PerTriangle &&
        options.triangleMaterials.size() != static_cast<size_t>(mesh.m_NbTris)) {
        error = "the material list does not hold one id per triangle";
        return false;
    }

    // Only the flags about the tree's shape are taken from the mesh. The ownership bits follow the
    // options instead, because they must state what this record contains and not how the mesh in
    // memory holds its arrays.
    uint32_t flags = mesh.m_Flags & (MESH_LEAF_LISTS | MESH_NO_LEAF_TREE | MESH_NO_TREE);
    if (options.writeVertices) {
        flags |= MESH_OWNS_VERTICES;
    }
    if (options.writeIndices) {
        flags |= MESH_OWNS_INDICES;
    }
    PutU32(out, flags);
    // The flag word is the first four bytes of the header, so the zeros fill up the rest of
    // COLLISION_MESH_HEADER_SIZE.
    out.insert(out.end(), COLLISION_MESH_HEADER_SIZE - 4, 0);

    if (options.writeVertices) {
        PutU32(out, static_cast<uint32_t>(mesh.m_NbVerts));
        // m_Verts is a flat float array with three entries per vertex, so 8 vertices give 24
        // floats.
        for (int32_t i = 0; i < 3 * mesh.m_NbVerts; ++i) {
            PutF32(out, mesh.m_Verts[i]);
        }
    }
    if (options.writeIndices) {
        PutU32(out, static_cast<uint32_t>(mesh.m_NbTris));
        for (int32_t i = 0; i < 3 * mesh.m_NbTris; ++i) {
            PutU16(out, mesh.m_Indices[i]);
        }
    }

    // The tree goes into its own buffer because its byte size has to stand before it.
    std::vector<uint8_t> tree;
    WriteTreePayload(mesh, tree);
    PutU32(out, COLLISION_MESH_TREE_TAG);
    PutU32(out, static_cast<uint32_t>(tree.size()));
    out.insert(out.end(), tree.begin(), tree.end());

    if (flags & MESH_LEAF_LISTS) {
        // A missing array is written with the count 0, so both counts are present whenever the
        // flag is set and the loops below add nothing for it.
        const uint32_t lists = mesh.m_LeafDescs ? static_cast<uint32_t>(mesh.m_NbLeaves) : 0;
        const uint32_t ids = mesh.m_LeafIds ? static_cast<uint32_t>(mesh.m_NbLeafIds) : 0;
        PutU32(out, lists);
        PutU32(out, ids);
        for (uint32_t i = 0; i < lists; ++i) {
            PutU32(out, mesh.m_LeafDescs[i]);
        }
        for (uint32_t i = 0; i < ids; ++i) {
            PutU16(out, mesh.m_LeafIds[i]);
        }
    }

    if (options.materials != CollisionMeshRecordOptions::Materials::None) {
        const bool single = options.materials == CollisionMeshRecordOptions::Materials::Single;
        PutU32(out, COLLISION_MESH_MATERIALS_TAG);
        // The size counts the zero word (4), the single-id byte (1) and the ids: 6 for a single
        // material, 17 for 12 triangles with one id each.
        PutU32(out, 5u + (single ? 1u : static_cast<uint32_t>(mesh.m_NbTris)));
        PutU32(out, 0);
        PutU8(out, single ? 1 : 0);
        if (single) {
            PutU8(out, options.material);
        } else {
            out.insert(out.end(), options.triangleMaterials.begin(), options.triangleMaterials.end());
        }
    }
    return true;
}

// Checks the raw arrays before Build sees them, then writes the finished mesh while verts and
// indices are still alive.
bool BuildCollisionMeshRecord(const std::vector<float>& verts, const std::vector<uint16_t>& indices,
                              bool leafLists, bool noLeafTree, uint32_t rules,
                              const CollisionMeshRecordOptions& options, std::vector<uint8_t>& out,
                              std::string& error)
{
    const size_t nbVerts = verts.size() / 3;
    const size_t nbTris = indices.size() / 3;
    // The divisions above round down, so leftovers are caught by the remainder: 10 floats would
    // pass as 3 vertices with one float over.
    if (verts.size() % 3 != 0 || indices.size() % 3 != 0 || nbTris == 0 || nbVerts == 0) {
        error = "no triangles";
        return false;
    }
    if (nbTris > static_cast<size_t>(BOX_TREE_MAX_PRIMS)) {
        error = "more than 65535 triangles";
        return false;
    }
    // Vertex numbers count from zero, so 3 vertices allow 0 to 2. A larger one would read past the
    // end of the vertex array.
    for (uint16_t index : indices) {
        if (index >= nbVerts) {
            error = "a triangle names a vertex that does not exist";
            return false;
        }
    }
    CollisionMesh mesh;
    if (!mesh.Build(static_cast<int32_t>(nbTris), indices.data(), static_cast<int32_t>(nbVerts), verts.data(),
                    leafLists, noLeafTree, rules)) {
        error = "the collision tree could not be built";
        return false;
    }
    return WriteCollisionMeshRecord(mesh, options, out, error);
}

// Reads one item per line: "v x y z" for a vertex, "f a b c [material]" for a triangle. verts and
// indices are appended to and keep what was read before a failing line, while materials is
// replaced at the end on success.
bool ParseCollisionMeshText(const std::string& text, std::vector<float>& verts, std::vector<uint16_t>& indices,
                            std::vector<uint8_t>& materials, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    bool anyMaterial = false;
    std::vector<int> faceMaterials;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // real place in the text.
        ++lineNumber;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind)) {
            continue;
        }
        if (kind == "v") {
            float x;
            float y;
            float z;
            if (!(words >> x >> y >> z)) {
                error = "line " + std::to_string(lineNumber) + ": a vertex needs three numbers";
                return false;
            }
            verts.insert(verts.end(), {x, y, z});
        } else if (kind == "f") {
            long a;
            long b;
            long c;
            // The numbers are read as long so that a negative or too large one is refused here
            // instead of wrapping when cast to 16 bits. Whether the vertex exists is not checked
            // at this point, since a triangle may stand before its vertices.
            if (!(words >> a >> b >> c) || a < 0 || b < 0 || c < 0 || a > 65535 || b > 65535 || c > 65535) {
                error = "line " + std::to_string(lineNumber) + ": a triangle needs three vertex numbers";
                return false;
            }
            indices.insert(indices.end(),
                           {static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c)});
            // -1 marks a triangle without an id, which keeps faceMaterials in step with the
            // triangles.
            int material = -1;
            long m;
            if (words >> m) {
                if (m < 0 || m > 255) {
                    error = "line " + std::to_string(lineNumber) + ": a material id is 0 to 255";
                    return false;
                }
                material = static_cast<int>(m);
                anyMaterial = true;
            }
            faceMaterials.push_back(material);
        } else {
            error = "line " + std::to_string(lineNumber) + ": unknown line \"" + kind + "\"";
            return false;
        }
    }
    materials.clear();
    // Without any id the list stays empty. With at least one, the triangles that lack an id get 0,
    // so the list has one entry per triangle: ids 7, none, 3 become 7, 0, 3.
    if (anyMaterial) {
        for (int m : faceMaterials) {
            materials.push_back(static_cast<uint8_t>(m < 0 ? 0 : m));
        }
    }
    return true;
}

}  // namespace Vask::Tools
