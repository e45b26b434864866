#pragma once
// One complete set of materials of a model: material index k of every mesh
// group draws with the skin's material k. Besides the materials a skin keeps
// summary flags that renderers read to choose passes without looking at each
// material, and up to three shadow-receiver groups: the distinct shadow
// reception passes of its shadow-receiving materials.
#include "MeshSystem/Material.h"

#include <cstdint>
#include <memory>

namespace Vask {

class ShaderFXRenderPass;
struct VScriptNode;

// Skin flags.
constexpr int32_t SKIN_TEXTURES_BOUND = 0x1;
constexpr int32_t SKIN_GROUPS_STALE = 0x2;
constexpr int32_t SKIN_EFFECT_LODS = 0x4;
constexpr int32_t SKIN_RAY_PIXEL = 0x8;
constexpr int32_t SKIN_BLENDED = 0x10;
constexpr int32_t SKIN_OPAQUE = 0x20;
constexpr int32_t SKIN_ENV_SAMPLES_READ = 0x40;
constexpr int32_t SKIN_ENV_SAMPLES = 0x80;
constexpr int32_t SKIN_ALL_REFRACT = 0x100;

constexpr int32_t SKIN_MAX_SHADOW_GROUPS = 3;

// A shadow-receiver group: its pass, the material whose texture it needs
// (null when none) with that material's blend mode, and two values of the
// world's own.
struct SkinShadowGroup {
    ShaderFXRenderPass* pass = nullptr;
    Material* material = nullptr;
    int32_t blendMode = 0;
    uint32_t user[2] = {};
};

class Skin {
public:
    Skin() = default;
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    // Reads the node's "material" children (replacing any materials held);
    // always true.
    bool Load(const VScriptNode* node);
    // Resolves every material's effect again and recomputes the effect
    // flags; the groups become stale.
    void Refresh();
    void BindTextures();
    void ResetTextures();
    // Rebuilds the shadow-receiver groups when they are stale.
    void BuildGroups();
    // The first material of that name (any case), -1 when none.
    int32_t FindMaterial(const char* name) const;
    bool HasPassObjects() const;
    void Free();

    int32_t GetMaterialCount() const { return m_iMaterialCount; }
    Material* GetMaterial(int32_t i) const { return i >= 0 && i < m_iMaterialCount ? &m_pMaterials[i] : nullptr; }
    int32_t GetFlags() const { return m_iFlags; }
    int32_t GetGroupCount() const { return m_iGroupCount; }
    const SkinShadowGroup& GetGroup(int32_t i) const { return m_aGroups[i]; }
    SkinShadowGroup& GetGroup(int32_t i) { return m_aGroups[i]; }

private:
    std::unique_ptr<Material[]> m_pMaterials;
    int32_t m_iMaterialCount = 0;
    int32_t m_iFlags = 0;
    int32_t m_iGroupCount = 0;
    SkinShadowGroup m_aGroups[SKIN_MAX_SHADOW_GROUPS];
};

}  // namespace Vask
