#pragma once
// The compiled device state of one "Pass" of an effect technique: render,
// texture-stage and sampler states of eight stages, the stage textures, a
// fixed-function material, a pixel and a vertex shader, literal shader
// constants, and bindings that feed states, material parts and constants
// from named effect parameters at draw time. The lists are recorded into one
// Direct3D state block when they changed and that block is applied on every
// use; textures and shaders are bound around it, skipping device calls for
// what the render server already has bound.
#include "Core/Containers.h"
#include "Core/String.h"
#include "Platform/Graphics/D3D9.h"
#include "RenderSystem/Shader.h"

#include <cstdint>
#include <cstdio>

namespace Vask {

class IFileStream;
class PixelShader;
class ShaderParams;
class TextScript;
class Texture;
class TextureArray;
class VertexShader;
struct LineRange;

// Sets stage 0 to draw its texture times the vertex colour (and alpha),
// and stage 1 off: the state of unlit, vertex-coloured textured quads.
void SetStageTextureTimesDiffuse(IDirect3DDevice9* device);

// Flags of a block.
constexpr uint32_t RSB_DIRTY = 0x1;
constexpr uint32_t RSB_MATERIAL = 0x2;
constexpr uint32_t RSB_PIXEL_SHADER_CHANGED = 0x8;
constexpr uint32_t RSB_VERTEX_SHADER_CHANGED = 0x10;
constexpr uint32_t RSB_GLOBAL_VS_CONSTANTS = 0x20;
constexpr uint32_t RSB_GLOBAL_PS_CONSTANTS = 0x80;
constexpr uint32_t RSB_LIGHT_POSITIONS = 0x200;
constexpr uint32_t RSB_LIGHT_DIFFUSE = 0x400;
constexpr uint32_t RSB_LIGHT_SPECULAR = 0x800;
constexpr uint32_t RSB_LIGHT_ATTENUATION = 0x1000;
constexpr uint32_t RSB_LIGHTS = 0x2000;
constexpr uint32_t RSB_MULTIPLE_LIGHTS = 0x4000;
constexpr uint32_t RSB_NO_MULTIPLE_LIGHT_STATES = 0x8000;

constexpr uint32_t SHADER_VERSION_NONE = 0xFFFFFFFF;  // the block does not control the shader
constexpr int32_t STAGE_UNCONTROLLED = -2;
constexpr int32_t STAGE_NO_TEXTURE = -1;
constexpr int32_t MAX_STAGES = 8;

constexpr uint32_t STATE_BLOCK_MAGIC = 0x53505353;  // "SSPS"
// 257 holds no pixel-shader key; 258 adds it after the pixel shader's version.
constexpr uint32_t STATE_BLOCK_VERSION_NO_KEY = 257;
constexpr uint32_t STATE_BLOCK_VERSION = 258;

struct StatePair {
    uint32_t state = 0;
    uint32_t value = 0;
};

// Kinds and targets of a parameter binding.
enum BindingKind : uint8_t {
    BINDING_FLOAT = 0,
    BINDING_INT = 1,
    BINDING_VECTOR = 2,
    BINDING_COLOR = 3,
    BINDING_VECTOR4 = 4,
};
enum BindingTarget : uint8_t {
    TARGET_RENDER_STATE = 0,
    TARGET_SAMPLER_STATE = 1,
    TARGET_STAGE_STATE = 2,
    TARGET_MATERIAL_DIFFUSE = 3,
    TARGET_MATERIAL_AMBIENT = 4,
    TARGET_MATERIAL_SPECULAR = 5,
    TARGET_MATERIAL_EMISSIVE = 6,
    TARGET_MATERIAL_POWER = 7,
    TARGET_PS_CONSTANT = 8,
    TARGET_VS_CONSTANT = 9,
};

struct ParameterBinding {
    uint8_t kind = 0;
    uint8_t target = 0;
    uint16_t index = 0;  // in the parameter set's array of the kind
    uint16_t a = 0;      // render state, stage, or first register
    uint16_t b = 0;      // stage state, or the register count of an array
    ShaderParams* params = nullptr;
};

struct ShaderConstantRow {
    float value[4] = {};
    uint32_t reg = 0;
};

struct GlobalConstantRef {
    uint8_t reg = 0;
    uint8_t count = 0;
    uint16_t first = 0;
};

struct LightConstantRef {
    uint8_t reg = 0;
    uint8_t count = 0;
    uint8_t firstLight = 0;
    uint8_t kind = 0;  // LightDataKind
};

// A stage's texture: an entry of the global texture slots or of a texture
// array (an effect's or a pass's own textures).
struct StageTextureBinding {
    bool global = false;
    TextureArray* array = nullptr;
    int32_t index = STAGE_UNCONTROLLED;  // STAGE_NO_TEXTURE: the stage gets none

    Texture* GetTexture() const;
};

class RenderStateBlock {
public:
    RenderStateBlock();
    ~RenderStateBlock();
    RenderStateBlock(const RenderStateBlock&) = delete;
    RenderStateBlock& operator=(const RenderStateBlock&) = delete;

    // Setters: replace the value of a listed state or append it and mark the
    // block dirty. Stage 0-7.
    void SetRenderState(uint32_t state, uint32_t value);
    void SetTextureStageState(int32_t stage, uint32_t state, uint32_t value);
    void SetSamplerState(int32_t stage, uint32_t state, uint32_t value);
    void SetTextureFilter(int32_t stage, int32_t level);
    void SetColorOperation(int32_t stage, uint32_t op, uint32_t arg1, uint32_t arg2, int32_t arg0);
    void SetAlphaOperation(int32_t stage, uint32_t op, uint32_t arg1, uint32_t arg2, int32_t arg0);
    void SetMaterial(const D3DMATERIAL9& material);
    // Null array: the global texture slots.
    void SetTexture(int32_t stage, int32_t index, TextureArray* array);
    void SetPixelShader(const char* name, uint32_t version, const PixelShaderKey* key);
    void SetVertexShader(const char* name, uint32_t version, const VertexShaderKey* key);
    void AddPixelShaderConstant(uint32_t reg, float x, float y, float z, float w);
    void AddVertexShaderConstant(uint32_t reg, float x, float y, float z, float w);

    // Fills the block from the statements of a "Pass" block (the lines after
    // its opening brace up to and including its closing one). Names refer to
    // the global parameters first, then to params and textures (either may
    // be null). A malformed statement is logged with its file and line, marks
    // the effect load as failed and returns false.
    bool Parse(TextScript& script, const LineRange& range, TextureArray* textures, ShaderParams* params);

    bool IsSupported() const;
    // Creates changed shaders and records the lists into a device state
    // block; false without a device or when recording fails.
    bool Record();
    // Device loss: the state block goes, the block becomes dirty.
    void ReleaseStateBlock();
    void Apply();
    void BindTextures(bool applyBindings);
    void SetGlobalVSConstants();
    void SetGlobalPSConstants();
    void SetLightVSConstants(uint32_t mask);
    void SetLightPSConstants(uint32_t mask);
    // Releases the state block and the shaders and clears the state lists;
    // the material, stage count, bindings and constants stay.
    void Reset();

    // The "SSPS" record.
    bool Write(FILE* file) const;
    bool Read(IFileStream* stream, TextureArray* textures, ShaderParams* params);
    // The four words of a vertex shader key as little-endian u32s.
    static bool WriteKey(FILE* file, const VertexShaderKey& key);
    static bool ReadKey(IFileStream* stream, VertexShaderKey& key);

    // Fields read by the techniques and the render queue.
    uint32_t GetFlags() const { return m_dwFlags; }
    void SetFlags(uint32_t flags) { m_dwFlags = flags; }
    int32_t GetStageCount() const { return m_iStageCount; }
    bool IsRestorePass() const { return m_bRestore != 0; }
    void SetRestorePass(bool restore) { m_bRestore = restore ? 1 : 0; }
    int32_t GetSkipLights() const { return m_iSkipLights; }
    const D3DMATERIAL9& GetMaterial() const { return m_Material; }
    PixelShader* GetPixelShader() const { return m_pPixelShader; }
    VertexShader* GetVertexShader() const { return m_pVertexShader; }
    // The vertex shader for vertices that carry that many blend weights: for
    // a shader that skins, the member of its family for that count (0, 2, 3
    // or 4; see WithSkinningWeights), made on first use and kept. Any other
    // shader or count, or a member that cannot be made, is the block's own.
    VertexShader* GetVertexShaderFor(int32_t weights);
    const char* GetPixelShaderName() const { return m_PixelShaderName.c_str(); }
    const char* GetVertexShaderName() const { return m_VertexShaderName.c_str(); }
    uint32_t GetPixelShaderVersion() const { return m_dwPixelShaderVersion; }
    uint32_t GetVertexShaderVersion() const { return m_dwVertexShaderVersion; }
    const PixelShaderKey& GetPixelShaderKey() const { return m_PixelShaderKey; }
    const VertexShaderKey& GetVertexShaderKey() const { return m_VertexShaderKey; }
    IDirect3DStateBlock9* GetStateBlock() const { return m_pStateBlock; }
    const StageTextureBinding& GetStageTexture(int32_t stage) const { return m_aTextures[stage]; }
    const GrowArray<StatePair>& GetRenderStates() const { return m_aRenderStates; }
    const GrowArray<StatePair>& GetTextureStageStates(int32_t stage) const { return m_aStageStates[stage]; }
    const GrowArray<StatePair>& GetSamplerStates(int32_t stage) const { return m_aSamplerStates[stage]; }
    const GrowArray<ParameterBinding>& GetDynamicBindings() const { return m_aDynamicBindings; }
    const GrowArray<ParameterBinding>& GetStaticBindings() const { return m_aStaticBindings; }
    const GrowArray<ShaderConstantRow>& GetPixelShaderConstants() const { return m_aPSConstants; }
    const GrowArray<ShaderConstantRow>& GetVertexShaderConstants() const { return m_aVSConstants; }
    const GrowArray<GlobalConstantRef>& GetGlobalVSRefs() const { return m_aGlobalVS; }
    const GrowArray<GlobalConstantRef>& GetGlobalPSRefs() const { return m_aGlobalPS; }
    const GrowArray<LightConstantRef>& GetLightPSRefs() const { return m_aLightPS; }
    const GrowArray<LightConstantRef>& GetLightVSRefs() const { return m_aLightVS; }
    // True when a stage binds that entry of the global texture slots.
    bool UsesGlobalTexture(int32_t slot) const;

private:
    friend class RenderStateBlockParser;

    void ReleaseShaders();
    void ReleaseSkinningMembers();
    void SetConstantsFromBinding(const ParameterBinding& binding);
    void DeriveFlags();

    int32_t m_iStageCount = 0;
    D3DMATERIAL9 m_Material{};
    uint8_t m_bRestore = 0;
    uint32_t m_dwFlags = 0;
    GrowArray<StatePair> m_aRenderStates{8};
    GrowArray<StatePair> m_aStageStates[MAX_STAGES];
    GrowArray<StatePair> m_aSamplerStates[MAX_STAGES];
    StageTextureBinding m_aTextures[MAX_STAGES];
    IDirect3DStateBlock9* m_pStateBlock = nullptr;
    PixelShader* m_pPixelShader = nullptr;
    String m_PixelShaderName;
    uint32_t m_dwPixelShaderVersion = SHADER_VERSION_NONE;
    PixelShaderKey m_PixelShaderKey;
    VertexShader* m_pVertexShader = nullptr;
    // The members of a skinning shader's family by weight count (0, 2 to 4;
    // the block's own count stays empty), and the counts already tried.
    VertexShader* m_apSkinningMembers[MAX_SKINNING_WEIGHTS + 1] = {};
    uint32_t m_dwMembersTried = 0;
    String m_VertexShaderName;
    uint32_t m_dwVertexShaderVersion = SHADER_VERSION_NONE;
    VertexShaderKey m_VertexShaderKey;
    GrowArray<ParameterBinding> m_aDynamicBindings{8};
    GrowArray<ParameterBinding> m_aStaticBindings{32};
    GrowArray<ShaderConstantRow> m_aPSConstants{8};
    GrowArray<ShaderConstantRow> m_aVSConstants{8};
    GrowArray<GlobalConstantRef> m_aGlobalVS{4};
    GrowArray<GlobalConstantRef> m_aGlobalPS{4};
    GrowArray<LightConstantRef> m_aLightPS{4};
    GrowArray<LightConstantRef> m_aLightVS{4};
    int32_t m_iSkipLights = 0;
};

}  // namespace Vask
