#pragma once
// A working store of triangles with attribute-rich vertices for preparing
// meshes: transforming, face normals and tangent frames, welding equal
// vertices within per-attribute tolerances, smoothing tangents across
// welded vertices, splitting triangles by a plane, and sorting and grouping
// faces by a group number. The model writer assembles its nodes with it.
#include "Core/BoundingBox.h"
#include "Core/Containers.h"
#include "Core/Math.h"

#include <cstdint>

namespace Vask {

struct Plane;

// Attribute bits of a vertex.
constexpr uint32_t BUILDER_POSITION = 0x1;
constexpr uint32_t BUILDER_NORMAL = 0x2;
constexpr uint32_t BUILDER_TANGENT = 0x4;
constexpr uint32_t BUILDER_BINORMAL = 0x8;
constexpr uint32_t BUILDER_COLOR = 0x10;
constexpr uint32_t BUILDER_UV0 = 0x20;
constexpr uint32_t BUILDER_UV1 = 0x40;
constexpr uint32_t BUILDER_UV2 = 0x80;
constexpr uint32_t BUILDER_UV3 = 0x100;
constexpr uint32_t BUILDER_WEIGHTS = 0x200;
constexpr uint32_t BUILDER_BONES = 0x400;
constexpr int32_t BUILDER_ATTRIBUTES = 11;

// Vertex state.
constexpr uint32_t BUILDER_VERTEX_REMOVED = 0x1;

// Face flags.
constexpr uint32_t BUILDER_FACE_SPLIT = 0x1;
constexpr uint32_t BUILDER_FACE_GROUPED = 0x2;
constexpr uint32_t BUILDER_FACE_NORMAL = 0x4;
constexpr uint32_t BUILDER_FACE_TANGENT = 0x8;
constexpr uint32_t BUILDER_FACE_BINORMAL = 0x10;

struct MeshBuilderVertex {
    float position[3];
    float normal[3];
    float tangent[3];
    float binormal[3];
    float color[4];
    float uv[4][2];
    float weights[4];
    float bones[4];
    uint32_t mask;
    uint32_t state;
};

struct MeshBuilderFace {
    int32_t v[3];
    int32_t group;
    float normal[3];
    float tangent[3];
    float binormal[3];
    uint32_t flags;
};

struct FaceGroupRun {
    int32_t group;
    int32_t firstFace;
    int32_t faceCount;
};

// -1, 0 or 1 as the vertex comparison of the weld: over the attributes
// present in both, in bit order, the first component that differs by more
// than its attribute's tolerance decides (texture coordinates: the smaller
// first; every other attribute: the larger first).
int32_t CompareBuilderVertices(const MeshBuilderVertex& a, const MeshBuilderVertex& b);

class MeshBuilder {
public:
    static constexpr int32_t GROW_STEP = 5000;

    MeshBuilder();

    // A new vertex (all zero, mask and state 0) and its index.
    int32_t AddVertex();
    int32_t AddFace(int32_t a, int32_t b, int32_t c, int32_t group);

    void SetAttributeMask(uint32_t mask);
    void Transform(const Matrix& matrix);
    void ComputeFaceFrames();
    // Welds equal vertices; with lists, list i receives the old indices
    // that went into new vertex i.
    void Weld(GrowArray<GrowArray<int32_t>>* lists = nullptr);
    void SmoothTangents();
    void SplitByPlane(const Plane& plane, int32_t group, int32_t frontGroup, int32_t backGroup);
    void SortFacesByGroup();
    void BuildGroupRuns(GrowArray<FaceGroupRun>& runs) const;
    void ApplyGroupRuns(const GrowArray<FaceGroupRun>& runs);
    int32_t CountGroupFaces(int32_t group, int32_t firstFace) const;
    int32_t FindGroupFace(int32_t group) const;
    bool GroupVertexRange(int32_t group, int32_t& lowest, int32_t& highest) const;
    BoundingBox GroupBounds(int32_t group) const;
    int32_t CountVerticesInBox(const BoundingBox& box) const;
    void BuildVertexFaces(GrowArray<GrowArray<int32_t>>& lists) const;
    void CopyAttributes(const MeshBuilder& source, const GrowArray<GrowArray<int32_t>>& targets, uint32_t mask);
    void Append(const MeshBuilder& other);
    void Assign(const MeshBuilder& other);

    int32_t GetVertexCount() const { return m_Vertices.Count(); }
    int32_t GetFaceCount() const { return m_Faces.Count(); }
    MeshBuilderVertex& GetVertex(int32_t i) { return m_Vertices[i]; }
    const MeshBuilderVertex& GetVertex(int32_t i) const { return m_Vertices[i]; }
    MeshBuilderFace& GetFace(int32_t i) { return m_Faces[i]; }
    const MeshBuilderFace& GetFace(int32_t i) const { return m_Faces[i]; }

private:
    int32_t CountGroupRuns() const;

    GrowArray<MeshBuilderVertex> m_Vertices{GROW_STEP};
    GrowArray<MeshBuilderFace> m_Faces{GROW_STEP};
};

}  // namespace Vask
