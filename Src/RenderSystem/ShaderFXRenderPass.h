#pragma once
// The rendering passes of a ShaderFX effect: a ShaderFXRenderPass is one way
// of drawing with the effect under one lighting situation (its condition
// mask); it holds up to eight techniques in order of preference, of which the
// first one that the device and the settings support becomes current when
// the effect is compiled; a technique is a sequence of up to eight state
// blocks and an optional restore block. A pass may carry private parameters
// and up to three blend variants (alpha-tested, alpha-blended, additive).
#include "Core/Containers.h"
#include "Core/SharedRef.h"
#include "Core/String.h"
#include "RenderSystem/RefObject.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/Texture.h"

#include <cstdint>
#include <memory>
#include <cstdio>

namespace Vask {

class IFileStream;
class RenderStateBlock;
class TextScript;
struct LineRange;

// The condition mask of a pass.
constexpr uint32_t CONDITION_POINT_LIGHTS_SHIFT = 0;        // bits 0-3
constexpr uint32_t CONDITION_DIRECTIONAL_LIGHTS_SHIFT = 4;  // bits 4-7
constexpr uint32_t CONDITION_PROJECTOR_LIGHTS_SHIFT = 8;    // bits 8-11
constexpr uint32_t CONDITION_SHADOWS_SHIFT = 12;            // bits 12-15
constexpr uint32_t CONDITION_LIGHT_PASS = 1u << 26;
constexpr uint32_t CONDITION_AMBIENT_CUBE = 1u << 27;
constexpr uint32_t CONDITION_MULTIPLE_LIGHTS = 1u << 28;
constexpr uint32_t CONDITION_SPHERICAL_HARMONICS = 1u << 29;
constexpr uint32_t CONDITION_DETAIL = 1u << 30;
constexpr uint32_t CONDITION_SPECULAR = 1u << 31;

class ShaderFXCondition {
public:
    // The mask from the KEY = VALUE lines of a "condition" block.
    static uint32_t Parse(TextScript& script, const LineRange& range);
    static bool Write(FILE* file, uint32_t mask);
    static bool Read(IFileStream* stream, uint32_t& mask);
};

// Logs a condition mask, one line per field.
void PrintShaderFXCondition(uint32_t mask);

// Blend kinds of the blend variants.
constexpr int32_t BLEND_ALPHA_TEST = 0;
constexpr int32_t BLEND_ALPHA_BLEND = 1;
constexpr int32_t BLEND_ALPHA_ADDITIVE = 2;
constexpr int32_t BLEND_KIND_COUNT = 3;
// "AlphaTestEnabled" 0, "AlphaBlendEnabled" 1, "AlphaAdditiveEnabled" 2 (any
// case); -1 for other names.
int32_t BlendKindOfName(const char* name);

// Technique skinning requirements.
constexpr int32_t SKINNING_ANY = 0;
constexpr int32_t SKINNING_SOFTWARE = 1;
constexpr int32_t SKINNING_HARDWARE = 2;

constexpr int32_t MAX_TECHNIQUE_PASSES = 8;
constexpr int32_t MAX_PASS_TECHNIQUES = 8;

constexpr uint32_t TECHNIQUE_MAGIC = 0x53544543;  // "CETS"
constexpr uint32_t TECHNIQUE_VERSION = 256;
constexpr uint32_t RENDER_PASS_MAGIC = 0x53525053;  // "SPRS"
constexpr uint32_t RENDER_PASS_VERSION = 256;

class ShaderFXTechnique {
public:
    ShaderFXTechnique() = default;
    ~ShaderFXTechnique();
    ShaderFXTechnique(const ShaderFXTechnique&) = delete;
    ShaderFXTechnique& operator=(const ShaderFXTechnique&) = delete;

    // A "Technique" block. fxName names the effect in messages.
    bool Parse(TextScript& script, const LineRange& range, const char* name, TextureArray* textures,
               ShaderParams* params);
    bool Read(IFileStream* stream, TextureArray* textures, ShaderParams* params, const char* fxName);
    bool Write(FILE* file) const;

    bool IsValid() const;
    // Records every block; false at the first one that fails.
    bool Compile();
    // Appends a new empty block (or the given one, which the technique then
    // owns); null when the technique is full.
    RenderStateBlock* AddPass(RenderStateBlock* block = nullptr);
    void ReleaseStateBlocks();
    void RecordStateBlocks();
    bool UsesGlobalTexture(int32_t slot) const;

    int32_t GetPassCount() const { return m_iPassCount; }
    RenderStateBlock* GetPass(int32_t i) const { return i >= 0 && i < m_iPassCount ? m_apPasses[i].get() : nullptr; }
    RenderStateBlock* GetRestorePass() const { return m_pRestorePass.get(); }
    const String& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }
    bool IsFixedFunction() const { return m_bFixedFunction; }
    int32_t GetSkinning() const { return m_iSkinning; }
    void SetSkinning(int32_t skinning) { m_iSkinning = skinning; }
    const StringArray& GetValidateNames() const { return m_aValidate; }
    void AddValidateName(const char* name) { m_aValidate.Add(String(name)); }

private:
    void DeletePasses();

    std::unique_ptr<RenderStateBlock> m_apPasses[MAX_TECHNIQUE_PASSES];
    int32_t m_iPassCount = 0;
    String m_Name;
    std::unique_ptr<RenderStateBlock> m_pRestorePass;
    bool m_bFixedFunction = true;
    int32_t m_iSkinning = SKINNING_ANY;
    StringArray m_aValidate{4};
};

// The own parameters and textures of a pass's "private" block.
struct ShaderFXPrivateParams {
    TextureArray textures;
    ShaderParams params;
};

class ShaderFXRenderPass : public RefObject {
public:
    ShaderFXRenderPass();
    ~ShaderFXRenderPass() override;

    // A rendering pass body: a "renderingpass", "SpecialPass" or blend block,
    // or a whole pass file. textures and params are the effect's.
    bool Parse(TextScript& script, const LineRange& range, TextureArray* textures, ShaderParams* params);
    // An "SPRS" record; file names the stream in messages and on the
    // pass-load stack.
    bool Read(IFileStream* stream, TextureArray* textures, ShaderParams* params, const char* file);
    // Compiles a rendering pass body straight into an "SPRS" record.
    static bool WriteFromText(TextScript& script, const LineRange& range, TextureArray* textures,
                              ShaderParams* params, const char* name, FILE* file);
    // A standalone pass file in text or compiled form (path resolved).
    bool LoadText(const char* file);
    bool LoadBinary(IFileStream* stream, const char* file);
    static bool CompileFile(const char* textFile, const char* outputFile);

    // Selects the first valid technique and records it; then the blend
    // variants. Nothing when a technique is current.
    void Compile(const char* effectName);
    bool SelectFirstValidTechnique();
    bool SelectNextValidTechnique();
    bool SelectTechnique(int32_t index);
    bool SelectTechniqueByName(const char* name);
    ShaderFXTechnique* FindTechnique(const char* name) const;
    void ResetTechnique();
    // Appends a technique holding the block; the first one becomes current.
    void AddTechnique(const char* name, RenderStateBlock* block);
    // Appends an empty technique, not current; null when full.
    ShaderFXTechnique* AddTechnique(const char* name);

    // Device events, once per stamp.
    void ReleaseStateBlocks(int32_t stamp);
    void RecordStateBlocks(int32_t stamp);

    const String& GetName() const { return m_Name; }
    void SetName(const char* name) { m_Name = name; }
    uint32_t GetCondition() const { return m_dwCondition; }
    void SetCondition(uint32_t condition) { m_dwCondition = condition; }
    bool IsShared() const { return m_bShared; }
    void SetShared(bool shared) { m_bShared = shared; }
    bool IsFixedFunction() const { return m_bFixedFunction; }
    int32_t GetTechniqueCount() const { return m_iTechniqueCount; }
    ShaderFXTechnique* GetTechnique(int32_t i) const
    {
        return i >= 0 && i < m_iTechniqueCount ? m_apTechniques[i].get() : nullptr;
    }
    ShaderFXTechnique* GetCurrentTechnique() const { return m_pCurrentTechnique; }
    RenderStateBlock* GetRestorePass() const { return m_pRestorePass; }
    RenderStateBlock* GetCurrentPass() const { return m_pCurrentPass; }
    void SetCurrentPass(RenderStateBlock* block) { m_pCurrentPass = block; }
    ShaderFXRenderPass* GetBlendPass(int32_t kind) const
    {
        return kind >= 0 && kind < BLEND_KIND_COUNT ? m_apBlend[kind].Get() : nullptr;
    }
    // Takes over the caller's reference; an earlier variant is released.
    void SetBlendPass(int32_t kind, ShaderFXRenderPass* pass);
    ShaderFXPrivateParams* GetPrivateParams() const { return m_pPrivate.get(); }
    int32_t GetStamp() const { return m_iStamp; }

private:
    void MakeCurrent(int32_t index);
    static bool ParseBlendPasses(ShaderFXRenderPass* pass, TextScript& script, const LineRange& range,
                                 TextureArray* textures, ShaderParams* params);

    RenderStateBlock* m_pRestorePass = nullptr;
    uint32_t m_dwCondition = 0;
    bool m_bFixedFunction = false;
    bool m_bShared = false;
    std::unique_ptr<ShaderFXPrivateParams> m_pPrivate;
    String m_Name;
    std::unique_ptr<ShaderFXTechnique> m_apTechniques[MAX_PASS_TECHNIQUES];
    int32_t m_iTechniqueCount = 0;
    ShaderFXTechnique* m_pCurrentTechnique = nullptr;
    RenderStateBlock* m_pCurrentPass = nullptr;
    int32_t m_iStamp = 0;
    SharedRef<ShaderFXRenderPass> m_apBlend[BLEND_KIND_COUNT];
};

// The names of the standalone pass files being loaded, innermost last.
void PushPassLoad(const char* name);
void PopPassLoad();
// The innermost entry that equals name (no case), or null.
const char* FindPassLoad(const char* name);
const char* LastPassLoad();

}  // namespace Vask
