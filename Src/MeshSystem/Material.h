#pragma once
// How one material group of a model node is drawn: the ShaderFX effect found
// by name in the registry of named effects (the render server's default
// effect when none is registered), the material's own shader parameters and
// textures, a blend mode, an alpha reference, shadow and glow options,
// specular values, a colour word whose top byte is the alpha or glow value,
// and the surface material of collisions and impacts.
//
// Materials are read from the "material" nodes of a model's skins. Binding
// matches each parameter by name with the engine-wide parameter set first,
// then with the effect's own parameters; Apply copies the bound values and
// textures into those sets by index before an item is drawn.
#include "Core/Containers.h"
#include "Core/Math.h"
#include "Core/SharedRef.h"
#include "RenderSystem/MeshServices.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/Texture.h"

#include <cstdint>
#include <memory>

namespace Vask {

class RefObject;
class ShaderFXRenderPass;
struct SkinShadowGroup;
struct SurfaceMaterial;
struct VScriptNode;

// Flag bits besides those the render manager reads (MeshServices.h).
constexpr uint32_t MATERIAL_BINDINGS_STALE = 0x1;
constexpr uint32_t MATERIAL_TEXTURES_BOUND = 0x2;
constexpr uint32_t MATERIAL_RECEIVE_SHADOWS = 0x8;
constexpr uint32_t MATERIAL_RAY_PIXEL = 0x20;

constexpr int32_t MATERIAL_EFFECT_NAME_SIZE = 16;
constexpr int32_t MATERIAL_NAME_SIZE = 32;
constexpr int32_t MATERIAL_MAX_TEXTURE_BINDINGS = TextureArray::MAX_TEXTURES;

// Value-binding kinds.
constexpr uint8_t MATERIAL_VALUE_FLOAT = 1;
constexpr uint8_t MATERIAL_VALUE_VECTOR = 2;
constexpr uint8_t MATERIAL_VALUE_COLOR = 3;
constexpr uint8_t MATERIAL_VALUE_INT = 4;

// A texture parameter bound to a slot of the global texture slots (array
// null) or of an effect's texture array.
struct MaterialTextureBinding {
    uint16_t target = 0;
    uint16_t param = 0;
    TextureArray* array = nullptr;
};

// A value parameter bound to an entry of a parameter set.
struct MaterialValueBinding {
    uint16_t target = 0;
    uint16_t param = 0;
    uint8_t kind = 0;
    ShaderParams* set = nullptr;
};

// "AlphaTest" 1, "AlphaBlend" 2, "AdditiveBlend" 3, "AdditiveBlur" 4 (any
// case); 0 for anything else.
int32_t GetBlendMode(const char* text);

class Material : public RenderMaterial {
public:
    Material();
    ~Material() override;
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    // Reads a "material" node; always true.
    bool Load(const VScriptNode* node);
    // The registered effect of the material's effect name, else the render
    // server's default effect.
    void ResolveEffect();
    // Takes a reference to the effect (null: none) and binds the parameters.
    void SetEffect(ShaderFX* effect);
    void BindParameters();
    void BindTextures();
    void ResetTextures();
    void CopyEffectTextures();
    bool HasEffectLods() const;
    void ReleaseEffect();

    void SetFloatParam(const char* name, float value);
    void SetIntParam(const char* name, int32_t value);
    void SetVectorParam(const char* name, float x, float y, float z);
    void SetColorParam(const char* name, float r, float g, float b, float a);
    // Null stores the empty text.
    void SetTextureParam(const char* name, const char* file);
    float GetFloatParam(const char* name) const;
    int32_t GetIntParam(const char* name) const;
    Vec3 GetVectorParam(const char* name) const;
    void GetColorParam(const char* name, float out[4]) const;
    const char* GetTextureParam(const char* name) const;

    void SetBindingsStale(bool stale);
    void SetGlow(bool on);
    // Releases the pass objects and makes count empty slots.
    void SetPassObjectCount(int32_t count);

    // RenderMaterial
    uint32_t GetFlags() const override { return m_dwFlags; }
    int32_t GetBlendMode() const override { return m_iBlendMode; }
    uint32_t GetColor() const override { return m_dwColor; }
    Texture* GetFirstTexture() const override { return m_Textures.Get(0); }
    ShaderFX* GetEffect() const override { return m_pEffect.Get(); }
    int32_t GetAlphaRef() const override { return m_iAlphaRef; }
    float GetSpecularStrength() const override { return m_fSpecularStrength; }
    float GetSpecularGloss() const override { return m_fSpecularGloss; }
    uint32_t GetSpecularKey() const override { return m_dwSpecular; }
    // Copies the bound textures and values into their targets, binding
    // first when the bindings are stale.
    void Apply() override;
    // The effect's default textures are copied again.
    void RefreshParams() override { CopyEffectTextures(); }

    const char* GetName() const { return m_szName; }
    const char* GetEffectName() const { return m_szEffectName; }
    ShaderParams& GetParams() { return m_Params; }
    const ShaderParams& GetParams() const { return m_Params; }
    TextureArray& GetTextures() { return m_Textures; }
    const TextureArray& GetEffectTextures() const { return m_EffectTextures; }
    int32_t GetDiffuseIndex() const { return m_iDiffuseIndex; }
    SurfaceMaterial* GetSurface() const { return m_pSurface; }
    ShaderFXRenderPass* GetShadowPass() const { return m_pShadowPass; }
    SkinShadowGroup* GetShadowGroup() const { return m_pShadowGroup; }
    void SetShadowGroup(SkinShadowGroup* group) { m_pShadowGroup = group; }
    int32_t GetTextureBindingCount() const { return m_iTextureBindingCount; }
    const MaterialTextureBinding& GetTextureBinding(int32_t i) const { return m_aTextureBindings[i]; }
    int32_t GetValueBindingCount() const { return m_iValueBindingCount; }
    const MaterialValueBinding& GetValueBinding(int32_t i) const
    {
        VASK_DEBUG_ASSERT(i >= 0 && i < m_iValueBindingCount);
        return m_pValueBindings[i];
    }
    int32_t GetPassObjectCount() const { return m_iPassObjectCount; }
    SharedRef<RefObject>* GetPassObjects() const { return m_ppPassObjects.get(); }

private:
    friend class MaterialInstance;

    void AddTextureBinding(int32_t param);
    // Copies the bound textures of a list laid out like the material's own.
    void PushTextures(const TextureArray& textures) const;
    void AddValueBindings(uint8_t kind);
    void FreePassObjects();
    // The slots (global, or of the effect's textures) that still point at
    // one of the material's textures are cleared: its textures are about to
    // go, and those slots do not hold them.
    void ForgetBoundTextures() const;

    uint32_t m_dwFlags = MATERIAL_RECEIVE_SHADOWS;
    TextureArray m_Textures;
    ShaderParams m_Params;
    char m_szEffectName[MATERIAL_EFFECT_NAME_SIZE] = "default";
    char m_szName[MATERIAL_NAME_SIZE] = {};
    float m_fSpecularStrength = 0.0f;
    float m_fSpecularGloss = 10.0f;
    uint32_t m_dwSpecular = 10;
    std::unique_ptr<SharedRef<RefObject>[]> m_ppPassObjects;
    int32_t m_iPassObjectCount = 0;
    uint32_t m_dwColor = 0xFFFFFFFF;
    SharedRef<ShaderFX> m_pEffect;
    ShaderFXRenderPass* m_pShadowPass = nullptr;
    SkinShadowGroup* m_pShadowGroup = nullptr;
    MaterialTextureBinding m_aTextureBindings[MATERIAL_MAX_TEXTURE_BINDINGS];
    int32_t m_iTextureBindingCount = 0;
    std::unique_ptr<MaterialValueBinding[]> m_pValueBindings;
    int32_t m_iValueBindingCount = 0;
    int32_t m_iValueBindingCapacity = 0;
    TextureArray m_EffectTextures;
    int32_t m_iBlendMode = MATERIAL_OPAQUE;
    int32_t m_iAlphaRef = 128;
    int32_t m_iDiffuseIndex = -1;
    SurfaceMaterial* m_pSurface = nullptr;
};

// A per-object copy of a material's values (and optionally of its texture
// list), pushed through the base material's bindings.
class MaterialInstance {
public:
    static constexpr int32_t INLINE_VALUES = 12;

    MaterialInstance() = default;
    ~MaterialInstance();
    MaterialInstance(const MaterialInstance&) = delete;
    MaterialInstance& operator=(const MaterialInstance&) = delete;

    void Reset();
    void Init(Material* base, bool copyValues, bool copyTextures);
    void CopyBaseTextures();
    void ApplyTextures();
    void Apply();

    // The copies (null while the base's values are used): floats, vectors
    // of 3 and colours of 4 floats, and the ints' 32-bit words.
    float* GetFloats() const { return m_pFloats; }
    int32_t GetInt(int32_t i) const;
    float* GetVectors() const { return m_pVectors; }
    float* GetColors() const { return m_pColors; }
    bool UsesBaseValues() const { return m_bUseBase != 0; }
    const TextureArray* GetTextures() const { return m_pTextures; }

private:
    // The copy of one binding's parameter.
    const void* CopyOf(const MaterialValueBinding& binding) const;

    TextureArray m_OwnTextures;
    const TextureArray* m_pTextures = nullptr;
    Material* m_pBase = nullptr;
    float* m_pFloats = nullptr;
    float* m_pInts = nullptr;  // the ints' words
    float* m_pVectors = nullptr;
    float* m_pColors = nullptr;
    std::unique_ptr<float[]> m_pBlock;  // when more than the inline block is needed
    float m_afInline[INLINE_VALUES] = {};
    uint8_t m_bUseBase = 1;
};

}  // namespace Vask
