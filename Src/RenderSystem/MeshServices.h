#pragma once
// What the render manager uses of the meshes, skeletons and animation
// subsystem. That subsystem's material derives from this interface; the
// render manager reads a material only through it.
#include "Platform/Graphics/D3D9.h"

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

class Material {
public:
    virtual ~Material() = default;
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
};

// The skinning record of one node of a model instance.
class SkeletonContext {
public:
    virtual ~SkeletonContext() = default;
    // Blends the group's vertices with the bone matrices into the buffer
    // (vertex format 1).
    virtual void SkinGroup(RenderableBuffer* buffer, int32_t group) = 0;
};

// The hardware bone palettes of a mesh.
class SkinInfo {
public:
    virtual ~SkinInfo() = default;
    // Uploads the palette's bone matrices, three transposed rows each, from
    // the register on.
    virtual void SetBoneConstants(uint32_t reg, int32_t palette, IDirect3DDevice9* device,
                                  SkeletonContext* context) = 0;
};

}  // namespace Vask
