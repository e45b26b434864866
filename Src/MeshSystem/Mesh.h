#pragma once
// One node of a model at one level of detail: a mesh node with geometry
// (the arrays of MeshGeometry: positions, optional normals, tangents and up
// to four texture channels, 16-bit faces split into material groups, skin
// records bound to a skeleton) or a helper node without. Both kinds carry a
// parent, a rest transform with its local matrix, optional node animation
// tracks and an optional link to a bone of a skinned node.
//
// The mesh turns its arrays into one render buffer per material group, in
// the vertex format that what it carries asks for; skinned nodes get their
// bone palettes (SkinInfo) first unless the render server skins on the
// processor.
#include "Animation/MeshGeometry.h"
#include "Core/Math.h"
#include "RenderSystem/MeshServices.h"

#include <cstdint>
#include <memory>

namespace Vask {

class AnimationTrack;
class PlaneTree;
class RenderableBuffer;
class ShadowVolume;
class SkeletonCollision;
class SkinInfo;
class VertexBuffer;

// Mesh flag bits (MESH_SCALED, 0x100, is in MeshServices.h).
constexpr uint32_t MESH_MODEL_SPACE = 0x1;
constexpr uint32_t MESH_ANIMATED = 0x2;
constexpr uint32_t MESH_STATIC_VERTICES = 0x8;
constexpr uint32_t MESH_DYNAMIC_VERTICES = 0x10;
constexpr uint32_t MESH_STATIC_INDICES = 0x20;
constexpr uint32_t MESH_DYNAMIC_INDICES = 0x40;
constexpr uint32_t MESH_BUMP = 0x80;
constexpr uint32_t MESH_FILE_FLAG = 0x200;
constexpr uint32_t MESH_STATE_FLAG = 0x400;

constexpr int32_t MAX_VERTEX_WEIGHTS = 4;
// The material byte of a face that no group covers.
constexpr uint8_t MESH_NO_MATERIAL = 255;

class Mesh : public MeshGeometry, public RenderMesh {
public:
    Mesh();
    ~Mesh() override;

    // Frees everything and returns to the state of a new node.
    void Clear();
    // Derived state after the reader filled the node: the animated flag,
    // the local matrix and the scaled flag.
    void FinishLoad();
    // A node's local matrix from a pose: the rotation with column j of its
    // 3x3 part scaled by scale component j, the position as translation.
    static void ComposeLocal(const Vec3& position, const Vec3& scale, const Quaternion& rotation, Matrix& out);

    void SetModelSpace(bool on) { SetFlag(MESH_MODEL_SPACE, on); }
    void SetBump(bool on) { SetFlag(MESH_BUMP, on); }
    void SetBufferUsage(bool staticVertices, bool staticIndices);
    void SetStateFlag100(bool on) { SetFlag(MESH_SCALED, on); }
    void SetStateFlag400(bool on) { SetFlag(MESH_STATE_FLAG, on); }

    // The vertex format id for what the node carries; an unsupported layout
    // is fatal.
    int32_t GetVertexFormat() const;
    // One render buffer per group. False without a render server, a format,
    // a vertex range or a buffer (the buffers made so far stay).
    bool CreateBuffers();
    void ReleaseBuffers();
    // The bone palettes of a skinned node; nothing while the render server
    // skins on the processor. Logs and goes on without them on failure.
    void CreateSkinInfo();
    // A shadow volume built from the node's triangles (replacing one held).
    void CreateShadowVolume();
    // One byte per face: its group's material index, 255 where no group
    // covers it.
    void BuildMaterialMap();
    void DrawGroups();
    // Copies for collision meshes, which must not follow the node's arrays
    // (the bone-palette split reallocates them): the faces of the groups
    // with indices made absolute (their count into triangles), and the
    // positions as 3 floats each. Null when there are none, and the faces
    // when an index would pass 65535.
    std::unique_ptr<uint16_t[]> CopyAbsoluteFaces(int32_t& triangles) const;
    std::unique_ptr<float[]> CopyPositions() const;

    // RenderMesh
    int32_t GetGroupCount() const override { return m_iGroupCount; }
    const MeshGroup& GetGroup(int32_t i) const override { return m_pGroups[i]; }
    bool IsSkinned() const override { return m_pSkeleton != nullptr; }
    RenderSkinInfo* GetSkinInfo() const override;
    const float* GetScale() const override { return &m_Scale.x; }
    uint32_t GetFlags() const override { return m_dwFlags; }

    // Fields the model reader, the model and the animation code fill.
    PlaneTree* m_pPlaneTree = nullptr;  // borrowed from the model's trees
    // Written by the pose blend, cleared by the model instance.
    float m_fBlendWeight = 0.0f;
    SharedRef<AnimationTrack> m_pRotationTrack;
    SharedRef<AnimationTrack> m_pPositionTrack;
    SharedRef<AnimationTrack> m_pScaleTrack;
    // Key search hints of the pose blend: position, rotation, scale.
    int32_t m_iPositionHint = -1;
    int32_t m_iRotationHint = -1;
    int32_t m_iScaleHint = -1;
    Vec3 m_Position = {0.0f, 0.0f, 0.0f};
    Vec3 m_Scale = {1.0f, 1.0f, 1.0f};
    Quaternion m_Rotation = {0.0f, 0.0f, 0.0f, 1.0f};
    Matrix m_Local;
    std::unique_ptr<RenderableBuffer[]> m_pBuffers;  // one per group
    std::unique_ptr<SkinInfo> m_pSkinInfo;
    std::unique_ptr<SkeletonCollision> m_pSkeletonCollision;
    std::unique_ptr<char[]> m_szLink;  // "<mesh node>:<bone>", null when none
    // The ordinal of a skinned node among the model's skinned nodes in the
    // low 16 bits, a bone of its skeleton in the high 16; -1 for none.
    int32_t m_iBoneLink = -1;
    int32_t m_iParent = -1;
    Mesh* m_pParent = nullptr;
    int32_t m_iIndex = 0;
    std::unique_ptr<uint8_t[]> m_pMaterialMap;
    VertexBuffer* m_pSharedVertices = nullptr;
    uint32_t m_dwFlags = MESH_MODEL_SPACE;
    std::unique_ptr<ShadowVolume> m_pShadowVolume;

private:
    void SetFlag(uint32_t bit, bool on) { m_dwFlags = on ? (m_dwFlags | bit) : (m_dwFlags & ~bit); }
    void ReturnSharedVertices();
    void ReleaseTracks();

    // The shadow volume borrows the node's arrays (built, not read).
    bool m_bShadowBorrowsArrays = false;
};

// Geometry comparisons of the mesh builder: the first component (x, y, z
// and w in that order) whose difference |b - a| exceeds the tolerance
// decides: 1 when b's is the larger, else -1; 0 when all are within it.
int32_t CompareVec3(const float* a, const float* b, float tolerance);
int32_t CompareVec4(const float* a, const float* b, float tolerance);

}  // namespace Vask
