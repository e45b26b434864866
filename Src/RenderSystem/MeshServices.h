#pragma once
// What the render manager uses of the meshes, skeletons and animation
// subsystem. That subsystem's materials, mesh nodes, models and model
// instances derive from these interfaces; the render manager reads them only
// through them.
#include "Platform/Graphics/D3D9Fwd.h"

#include <cstdint>

namespace Vask {

class RenderableBuffer;
class ShaderFX;
class Texture;

// Blend modes of a material.
constexpr int32_t MATERIAL_OPAQUE = 0;
constexpr int32_t MATERIAL_ALPHA_TEST = 1;
constexpr int32_t MATERIAL_ALPHA_BLEND = 2;
constexpr int32_t MATERIAL_ADDITIVE_BLEND = 3;
constexpr int32_t MATERIAL_ADDITIVE_BLUR = 4;

// Material flag bits.
constexpr uint32_t MATERIAL_REFRESH_BINDINGS = 0x4;
constexpr uint32_t MATERIAL_GLOW_USED = 0x10;
constexpr uint32_t MATERIAL_USE_ENV_SAMPLES = 0x40;
constexpr uint32_t MATERIAL_USE_REFRACT_TEXTURE = 0x80;

class RenderMaterial {
public:
    virtual ~RenderMaterial() = default;
    virtual uint32_t GetFlags() const = 0;
    virtual int32_t GetBlendMode() const = 0;
    // ARGB; only the alpha byte is meaningful here.
    virtual uint32_t GetColor() const = 0;
    // The first texture of its texture array; null when the array is empty.
    virtual Texture* GetFirstTexture() const = 0;
    virtual ShaderFX* GetEffect() const = 0;
    virtual int32_t GetAlphaRef() const = 0;
    virtual float GetSpecularStrength() const = 0;
    virtual float GetSpecularGloss() const = 0;
    // A word derived from strength and gloss.
    virtual uint32_t GetSpecularKey() const = 0;
    // Copies its parameter values into its effect's parameter slots.
    virtual void Apply() = 0;
    // Rebuilds its texture bindings from its effect; clears the refresh flag.
    virtual void RefreshParams() = 0;
};

// What the render manager uses of the skinning record of one node of a model
// instance (the animation system's SkeletonContext).
class RenderSkeletonContext {
public:
    virtual ~RenderSkeletonContext() = default;
    // Blends the group's vertices with the bone matrices into the buffer
    // (vertex format 1).
    virtual void SkinGroup(RenderableBuffer* buffer, int32_t group) = 0;
};

// What the render manager uses of the hardware bone palettes of a mesh (the
// mesh system's SkinInfo).
class RenderSkinInfo {
public:
    virtual ~RenderSkinInfo() = default;
    // Uploads the palette's bone matrices, three transposed rows each, from
    // the register on.
    virtual void SetBoneConstants(uint32_t reg, int32_t palette, IDirect3DDevice9* device,
                                  RenderSkeletonContext* context) = 0;
};

// Mesh flag bits.
constexpr uint32_t MESH_SCALED = 0x100;

// One group of a mesh node: its material index into the skin, its centre in
// node space, the node's vertices and faces it covers (face indices count
// from its first vertex) and its render buffer (null: nothing to draw).
struct MeshGroup {
    int32_t material = 0;
    float centre[3] = {};
    int32_t firstVertex = 0;
    int32_t vertexCount = 0;
    int32_t firstFace = 0;
    int32_t faceCount = 0;
    RenderableBuffer* buffer = nullptr;
};

// One node of a model at one level of detail.
class RenderMesh {
public:
    virtual ~RenderMesh() = default;
    virtual int32_t GetGroupCount() const = 0;
    virtual const MeshGroup& GetGroup(int32_t i) const = 0;
    virtual bool IsSkinned() const = 0;
    // Null when the node is skinned on the processor.
    virtual RenderSkinInfo* GetSkinInfo() const = 0;
    virtual const float* GetScale() const = 0;
    virtual uint32_t GetFlags() const = 0;
};

class RenderModel {
public:
    virtual ~RenderModel() = default;
    virtual int32_t GetLodCount() const = 0;
    virtual int32_t GetNodeCount() const = 0;
    virtual RenderMesh* GetMesh(int32_t lod, int32_t node) const = 0;
    virtual int32_t GetSkinCount() const = 0;
    virtual int32_t GetSkinMaterialCount(int32_t skin) const = 0;
    virtual RenderMaterial* GetSkinMaterial(int32_t skin, int32_t i) const = 0;
};

struct Matrix;

class RenderModelInstance {
public:
    virtual ~RenderModelInstance() = default;
    virtual const RenderModel* GetModel() const = 0;
    // One matrix per node.
    virtual const Matrix* GetNodeMatrices() const = 0;
    // Negative: draw nothing.
    virtual int32_t GetSkin() const = 0;
    // Node i is enabled when bit i mod 32 is set.
    virtual uint32_t GetEnabledNodes() const = 0;
    // The skinning record of the skinned node whose ordinal among the
    // model's skinned (level-0) nodes is i; null when the instance keeps
    // none for it (the node is drawn in its bind pose).
    virtual RenderSkeletonContext* GetSkinBinding(int32_t i) const = 0;
};

}  // namespace Vask
