#pragma once
// Writes the collision-mesh record that model files carry (read back by
// CollisionMesh::Load), from a mesh built with the engine's own tree builders.

#include "Collision/CollisionMesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::Tools {

struct CollisionMeshRecordOptions {
    // Carry the vertex and index arrays in the record (flags 0x40 and 0x20);
    // without them the model's own geometry is used when loading.
    bool writeVertices = true;
    bool writeIndices = true;
    // Materials chunk: none, one id for the whole mesh, or one per triangle.
    enum class Materials { None, Single, PerTriangle } materials = Materials::None;
    uint8_t material = 0;
    std::vector<uint8_t> triangleMaterials;  // m_NbTris ids for PerTriangle
};

// Appends the record of a built (or loaded) mesh to out. False when the mesh
// has no usable data (no triangles, or a tree the record cannot express).
bool WriteCollisionMeshRecord(const CollisionMesh& mesh, const CollisionMeshRecordOptions& options,
                              std::vector<uint8_t>& out, std::string& error);

// Builds a mesh over the triangles (CollisionMesh::Build with the given tree
// kind and rules, 0 for the default) and writes its record.
bool BuildCollisionMeshRecord(const std::vector<float>& verts, const std::vector<uint16_t>& indices,
                              bool leafLists, bool noLeafTree, uint32_t rules,
                              const CollisionMeshRecordOptions& options, std::vector<uint8_t>& out,
                              std::string& error);

// Reads the tool's text form: "v x y z" vertex lines and "f a b c [material]"
// triangle lines (0-based vertex numbers); "#" starts a comment. A triangle
// with a material makes the record carry one id per triangle.
bool ParseCollisionMeshText(const std::string& text, std::vector<float>& verts, std::vector<uint16_t>& indices,
                            std::vector<uint8_t>& materials, std::string& error);

}  // namespace Vask::Tools
