/*
 * Gathers Direct3D 9 states, a material, shader names and constants, and turns the fixed part into
 * a device state block that can be replayed in one call. The setters touch no device: they fill
 * lists and raise flags, and Record, run by Apply when a flag is pending, creates the shaders and
 * records the block. Apply then binds shaders, replays the block and uploads static bindings.
 * Textures and values that change between draws stay outside the block and go through
 * BindTextures, while the global and light constants have upload methods of their own. Shaders and
 * the block are held by reference and let go in Reset, which the destructor also runs.
 */
#include "RenderSystem/RenderStateBlock.h"

#include "Base/Log.h"
#include "RenderSystem/Shader.h"
#include "RenderSystem/ShaderGlobals.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderServerLink.h"
#include "RenderSystem/Texture.h"

#include <algorithm>
#include <cstring>

namespace Vask {

// Sets fixed-function stage 0 to multiply texture by diffuse, for colour and alpha alike.
void SetStageTextureTimesDiffuse(IDirect3DDevice9* device)
{
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // A disabled colour operation ends the stage cascade, so whatever later stages still hold has
    // no effect.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

namespace {

// Same encoding as the caps fields: the high word tells pixel (FFFF) from vertex (FFFE) shaders
// and the low bytes are major and minor version, so versions of one kind compare as plain numbers.
constexpr uint32_t PS_1_1 = 0xFFFF0101;
constexpr uint32_t VS_1_0 = 0xFFFE0100;

// Keeps one pair per state: a state already listed gets its new value in place. The list stays in
// the order in which states were first set, and Record replays it in that order.
void SetPair(GrowArray<StatePair>& list, uint32_t state, uint32_t value, uint32_t& flags)
{
    for (StatePair& pair : list) {
        if (pair.state == state) {
            pair.value = value;
            return;
        }
    }
    StatePair pair;
    pair.state = state;
    pair.value = value;
    list.Add(pair);
    flags |= RSB_DIRTY;
}

// The cull mode that culls the same faces once the winding is mirrored.
uint32_t MirroredCullMode(uint32_t mode)
{
    if (mode == D3DCULL_CW)
        return D3DCULL_CCW;
    if (mode == D3DCULL_CCW)
        return D3DCULL_CW;
    // D3DCULL_NONE has no facing and passes through unchanged.
    return mode;
}

// Guards the arrays of MAX_STAGES entries; the setters silently ignore a stage outside them.
bool ValidStage(int32_t stage)
{
    return stage >= 0 && stage < MAX_STAGES;
}

// Rows are appended without looking for the same register. Record uploads them in order, so the
// later of two rows for one register wins.
void AddConstantRow(GrowArray<ShaderConstantRow>& rows, uint32_t reg, float x, float y, float z, float w)
{
    ShaderConstantRow row;
    row.reg = reg;
    row.value[0] = x;
    row.value[1] = y;
    row.value[2] = z;
    row.value[3] = w;
    rows.Add(row);
}

// Lets go of a held shader or state block.
template <class T>
void ReleaseHeld(T*& object)
{
    // Clearing the pointer makes a second call do nothing, which lets Reset, Record and the
    // destructor release without tracking what is held.
    if (object) {
        object->Release();
        object = nullptr;
    }
}

}  // namespace

// Resolves the texture at bind time, so a slot that was given another texture since SetTexture is
// picked up. A negative index, a missing table or a global index past its end gives null.
Texture* StageTextureBinding::GetTexture() const
{
    if (index < 0)
        return nullptr;
    if (global) {
        Texture** slots = ShaderServer::GlobalTextures();
        return slots && index < ShaderServer::GLOBAL_TEXTURE_COUNT ? slots[index] : nullptr;
    }
    return array ? array->Get(index) : nullptr;
}

// ---------------------------------------------------------------------------
// Construction and setters

RenderStateBlock::RenderStateBlock()
{
    for (int32_t i = 0; i < MAX_STAGES; ++i)
        m_aSamplerStates[i] = GrowArray<StatePair>(4);
}

RenderStateBlock::~RenderStateBlock()
{
    Reset();
}

void RenderStateBlock::SetRenderState(uint32_t state, uint32_t value)
{
    SetPair(m_aRenderStates, state, value, m_dwFlags);
}

void RenderStateBlock::SetTextureStageState(int32_t stage, uint32_t state, uint32_t value)
{
    if (ValidStage(stage))
        SetPair(m_aStageStates[stage], state, value, m_dwFlags);
}

void RenderStateBlock::SetSamplerState(int32_t stage, uint32_t state, uint32_t value)
{
    if (ValidStage(stage))
        SetPair(m_aSamplerStates[stage], state, value, m_dwFlags);
}

// Each row holds the mag, min and mip filter in D3DTEXTUREFILTERTYPE values (0 none, 1 point, 2
// linear, 3 anisotropic). Level 1, for example, is linear within a mip level and picks the nearest
// level, while level 2 also blends between levels. Other levels change nothing.
void RenderStateBlock::SetTextureFilter(int32_t stage, int32_t level)
{
    static const uint32_t filters[4][3] = {{1, 1, 0}, {2, 2, 1}, {2, 2, 2}, {3, 3, 2}};
    if (level < 0 || level > 3)
        return;
    SetSamplerState(stage, D3DSAMP_MAGFILTER, filters[level][0]);
    SetSamplerState(stage, D3DSAMP_MINFILTER, filters[level][1]);
    SetSamplerState(stage, D3DSAMP_MIPFILTER, filters[level][2]);
}

// An arg0 of -1 leaves the third argument out of the list; only three-operand operations such as
// D3DTOP_MULTIPLYADD and D3DTOP_LERP read it.
void RenderStateBlock::SetColorOperation(int32_t stage, uint32_t op, uint32_t arg1, uint32_t arg2, int32_t arg0)
{
    SetTextureStageState(stage, D3DTSS_COLOROP, op);
    SetTextureStageState(stage, D3DTSS_COLORARG1, arg1);
    SetTextureStageState(stage, D3DTSS_COLORARG2, arg2);
    if (arg0 != -1)
        SetTextureStageState(stage, D3DTSS_COLORARG0, static_cast<uint32_t>(arg0));
}

// The alpha counterpart of SetColorOperation, with the same meaning of -1 for arg0.
void RenderStateBlock::SetAlphaOperation(int32_t stage, uint32_t op, uint32_t arg1, uint32_t arg2, int32_t arg0)
{
    SetTextureStageState(stage, D3DTSS_ALPHAOP, op);
    SetTextureStageState(stage, D3DTSS_ALPHAARG1, arg1);
    SetTextureStageState(stage, D3DTSS_ALPHAARG2, arg2);
    if (arg0 != -1)
        SetTextureStageState(stage, D3DTSS_ALPHAARG0, static_cast<uint32_t>(arg0));
}

// RSB_MATERIAL makes Record put the material into the state block; DeriveFlags takes it out again
// when dynamic bindings drive it.
void RenderStateBlock::SetMaterial(const D3DMATERIAL9& material)
{
    m_Material = material;
    m_dwFlags |= RSB_MATERIAL | RSB_DIRTY;
}

// Without an array the index refers to the server's global textures. No dirty flag is raised
// because textures are not recorded: BindTextures sets them.
void RenderStateBlock::SetTexture(int32_t stage, int32_t index, TextureArray* array)
{
    if (!ValidStage(stage))
        return;
    m_aTextures[stage].global = array == nullptr;
    m_aTextures[stage].array = array;
    m_aTextures[stage].index = index;
    // The count is the highest stage set plus one, so setting only stage 2 gives 3 and stages 0
    // and 1 are walked with whatever binding they hold.
    m_iStageCount = std::max(m_iStageCount, stage + 1);
}

// Only notes the request; the shader held so far stays until Record replaces it. The version also
// decides whether Apply binds a pixel shader at all: SHADER_VERSION_NONE leaves the current one
// alone. A null key means a default key.
void RenderStateBlock::SetPixelShader(const char* name, uint32_t version, const PixelShaderKey* key)
{
    m_PixelShaderName = name ? name : "";
    m_dwPixelShaderVersion = version;
    m_PixelShaderKey = key ? *key : PixelShaderKey();
    m_dwFlags |= RSB_PIXEL_SHADER_CHANGED;
}

// Works like SetPixelShader; in addition, Record then drops the skinning variants built from the
// former name and key.
void RenderStateBlock::SetVertexShader(const char* name, uint32_t version, const VertexShaderKey* key)
{
    m_VertexShaderName = name ? name : "";
    m_dwVertexShaderVersion = version;
    m_VertexShaderKey = key ? *key : VertexShaderKey();
    m_dwFlags |= RSB_VERTEX_SHADER_CHANGED;
}

void RenderStateBlock::AddPixelShaderConstant(uint32_t reg, float x, float y, float z, float w)
{
    AddConstantRow(m_aPSConstants, reg, x, y, z, w);
    m_dwFlags |= RSB_DIRTY;
}

void RenderStateBlock::AddVertexShaderConstant(uint32_t reg, float x, float y, float z, float w)
{
    AddConstantRow(m_aVSConstants, reg, x, y, z, w);
    m_dwFlags |= RSB_DIRTY;
}

// Both the global mark and the index must match, so a stage using the same index in a texture
// array does not count.
bool RenderStateBlock::UsesGlobalTexture(int32_t slot) const
{
    for (int32_t stage = 0; stage < m_iStageCount; ++stage)
        if (m_aTextures[stage].global && m_aTextures[stage].index == slot)
            return true;
    return false;
}

// Rebuilds the flags that follow from the binding and constant lists, so it has to run after those
// lists change.
void RenderStateBlock::DeriveFlags()
{
    // A material driven by such a binding is left out of the block, since BindTextures fills in
    // the bound members and sets it itself. Clearing the flag does not start a new recording, so
    // this must come before Record to have an effect.
    for (const ParameterBinding& binding : m_aDynamicBindings)
        if (binding.target >= TARGET_MATERIAL_AMBIENT && binding.target <= TARGET_MATERIAL_POWER)
            m_dwFlags &= ~RSB_MATERIAL;
    // Cleared first, so that a flag whose list has become empty does not linger.
    m_dwFlags &= ~(RSB_GLOBAL_VS_CONSTANTS | RSB_GLOBAL_PS_CONSTANTS | RSB_LIGHT_POSITIONS | RSB_LIGHT_DIFFUSE |
                   RSB_LIGHT_SPECULAR | RSB_LIGHT_ATTENUATION | RSB_LIGHTS);
    if (m_aGlobalVS.Count() > 0)
        m_dwFlags |= RSB_GLOBAL_VS_CONSTANTS;
    if (m_aGlobalPS.Count() > 0)
        m_dwFlags |= RSB_GLOBAL_PS_CONSTANTS;
    // Indexed by the light kind, in the order the light constant methods use for CurrentLightData;
    // the mask below keeps the index within the four entries.
    static const uint32_t kindFlags[4] = {RSB_LIGHT_DIFFUSE, RSB_LIGHT_POSITIONS, RSB_LIGHT_ATTENUATION,
                                          RSB_LIGHT_SPECULAR};
    for (const GrowArray<LightConstantRef>* list : {&m_aLightPS, &m_aLightVS})
        for (const LightConstantRef& ref : *list)
            m_dwFlags |= kindFlags[ref.kind & 3];
    // A summary flag: one test tells whether any kind of light constant is needed.
    if (m_dwFlags & (RSB_LIGHT_POSITIONS | RSB_LIGHT_DIFFUSE | RSB_LIGHT_SPECULAR | RSB_LIGHT_ATTENUATION))
        m_dwFlags |= RSB_LIGHTS;
}

// ---------------------------------------------------------------------------
// Device side

bool RenderStateBlock::IsSupported() const
{
    const D3DCAPS9& caps = ShaderServer::Caps();
    if (m_dwVertexShaderVersion != SHADER_VERSION_NONE && m_dwVertexShaderVersion > caps.VertexShaderVersion)
        return false;
    if (m_dwPixelShaderVersion != SHADER_VERSION_NONE && m_dwPixelShaderVersion > caps.PixelShaderVersion)
        return false;
    // Both are the highest used stage plus one, not a number of used stages: textures on stages 0
    // and 3 alone need a device that takes 4.
    int32_t textures = 0;
    int32_t blendStages = 0;
    for (int32_t stage = 0; stage < MAX_STAGES; ++stage) {
        if (stage < m_iStageCount && m_aTextures[stage].index >= 0)
            textures = stage + 1;
        if (m_aStageStates[stage].Count() > 0)
            blendStages = stage + 1;
    }
    if (static_cast<uint32_t>(textures) > caps.MaxSimultaneousTextures)
        return false;
    return static_cast<uint32_t>(blendStages) <= caps.MaxTextureBlendStages;
}

void RenderStateBlock::ReleaseShaders()
{
    ReleaseHeld(m_pPixelShader);
    ReleaseHeld(m_pVertexShader);
    ReleaseSkinningMembers();
}

// Also forgets which variants were tried, so GetVertexShaderFor may create them anew.
void RenderStateBlock::ReleaseSkinningMembers()
{
    for (VertexShader*& member : m_apSkinningMembers)
        ReleaseHeld(member);
    m_dwMembersTried = 0;
}

// Picks the variant of the skinned shader for a number of weights, creating it on first use.
// Anything that needs no variant, including a weight count out of range or exactly 1, gets the
// base shader. The block keeps its reference to the result.
VertexShader* RenderStateBlock::GetVertexShaderFor(int32_t weights)
{
    if (!(m_VertexShaderKey.flags & VSKEY_SKINNED) || !m_pVertexShader || weights < 0 ||
        weights > MAX_SKINNING_WEIGHTS || weights == 1)
        return m_pVertexShader;
    const VertexShaderKey key = WithSkinningWeights(m_VertexShaderKey, weights);
    // The base shader was already built for this number of weights, so a second copy would be the
    // same.
    if (key == m_VertexShaderKey)
        return m_pVertexShader;
    VertexShader*& member = m_apSkinningMembers[weights];
    // One bit per weight count, for example 4 for two weights. It is set before creation, so a
    // variant that fails is tried once and then replaced by the base shader instead of being
    // compiled again at each request.
    const uint32_t bit = 1u << weights;
    if (!member && !(m_dwMembersTried & bit)) {
        m_dwMembersTried |= bit;
        member = ShaderServer::CreateVertexShader(m_VertexShaderName, &key);
    }
    return member ? member : m_pVertexShader;
}

// Brings shaders and state block up to date with the setters. A state the device refuses is logged
// and skipped; only a missing device or a failed begin or end gives false.
bool RenderStateBlock::Record()
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (!device)
        return false;

    // The flag goes down before creation, so a shader that fails is not retried by each Apply but
    // only after the next SetPixelShader.
    if (m_dwFlags & RSB_PIXEL_SHADER_CHANGED) {
        m_dwFlags &= ~RSB_PIXEL_SHADER_CHANGED;
        ReleaseHeld(m_pPixelShader);
        if (!m_PixelShaderName.IsEmpty())
            m_pPixelShader = ShaderServer::CreatePixelShader(m_PixelShaderName, &m_PixelShaderKey);
    }
    if (m_dwFlags & RSB_VERTEX_SHADER_CHANGED) {
        m_dwFlags &= ~RSB_VERTEX_SHADER_CHANGED;
        ReleaseHeld(m_pVertexShader);
        // The variants come from the old name and key and must go together with the base shader.
        ReleaseSkinningMembers();
        if (!m_VertexShaderName.IsEmpty())
            m_pVertexShader = ShaderServer::CreateVertexShader(m_VertexShaderName, &m_VertexShaderKey);
    }
    // Shaders are bound by Apply and are not in the block, so a shader change alone needs no new
    // recording.
    if (!(m_dwFlags & RSB_DIRTY))
        return true;

    ReleaseHeld(m_pStateBlock);
    // Lowered ahead of the calls that may fail, so a failure is not repeated by each Apply; it
    // waits until the flag is raised again.
    m_dwFlags &= ~RSB_DIRTY;
    // From here to EndStateBlock the Set calls are captured in the block rather than applied to
    // the device. The paths in between therefore log errors and go on, so that the recording is
    // always closed.
    HRESULT hr = device->BeginStateBlock();
    if (FAILED(hr)) {
        LogMessage("WARNING: Failed to begin recording state block, code(0x%X)", static_cast<unsigned>(hr));
        return false;
    }
    for (const StatePair& pair : m_aRenderStates) {
        hr = device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(pair.state), pair.value);
        if (FAILED(hr))
            LogMessage("WARNING: Failed to set render state %d, value(%d), code(0x%X)", static_cast<int>(pair.state),
                       static_cast<int>(pair.value), static_cast<unsigned>(hr));
    }
    if (m_dwFlags & RSB_MATERIAL) {
        hr = device->SetMaterial(&m_Material);
        if (FAILED(hr))
            LogMessage("WARNING: Failed to set material, code(0x%X)", static_cast<unsigned>(hr));
    }
    // Constants are recorded only where the device has shaders of that kind at all.
    const D3DCAPS9& caps = ShaderServer::Caps();
    if (caps.PixelShaderVersion >= PS_1_1) {
        for (const ShaderConstantRow& row : m_aPSConstants) {
            hr = device->SetPixelShaderConstantF(row.reg, row.value, 1);
            if (FAILED(hr))
                LogMessage("WARNING: Failed to set pixel shader constant, code(0x%X)", static_cast<unsigned>(hr));
        }
    }
    if (caps.VertexShaderVersion >= VS_1_0) {
        for (const ShaderConstantRow& row : m_aVSConstants) {
            hr = device->SetVertexShaderConstantF(row.reg, row.value, 1);
            if (FAILED(hr))
                LogMessage("WARNING: Failed to set vertex shader constant, code(0x%X)", static_cast<unsigned>(hr));
        }
    }
    // Pairs for stages beyond what the device offers stay in the lists but are not recorded.
    const int32_t stages = std::min<int32_t>(MAX_STAGES, static_cast<int32_t>(caps.MaxTextureBlendStages));
    for (int32_t stage = 0; stage < stages; ++stage) {
        for (const StatePair& pair : m_aSamplerStates[stage]) {
            hr = device->SetSamplerState(static_cast<DWORD>(stage), static_cast<D3DSAMPLERSTATETYPE>(pair.state),
                                         pair.value);
            if (FAILED(hr))
                LogMessage("WARNING: Failed to set sampler state, stage(%d), state(%d), value(%d), code(0x%X)", stage,
                           static_cast<int>(pair.state), static_cast<int>(pair.value), static_cast<unsigned>(hr));
        }
        for (const StatePair& pair : m_aStageStates[stage]) {
            hr = device->SetTextureStageState(static_cast<DWORD>(stage),
                                              static_cast<D3DTEXTURESTAGESTATETYPE>(pair.state), pair.value);
            if (FAILED(hr))
                LogMessage("WARNING: Failed to set texture stage state, stage(%d), state(%d),valud(%d),code(0x%X)",
                           stage, static_cast<int>(pair.state), static_cast<int>(pair.value),
                           static_cast<unsigned>(hr));
        }
    }
    hr = device->EndStateBlock(&m_pStateBlock);
    if (FAILED(hr)) {
        LogMessage("WARNING: Failed to end recording state block, code(0x%X)", static_cast<unsigned>(hr));
        // Apply tests this pointer, so after a failure it simply replays nothing.
        m_pStateBlock = nullptr;
        return false;
    }
    return true;
}

// Keeps the lists, so the next Apply can record the block again. Direct3D 9 requires state blocks
// to be released before a device reset.
void RenderStateBlock::ReleaseStateBlock()
{
    ReleaseHeld(m_pStateBlock);
    m_dwFlags |= RSB_DIRTY;
}

// Uploads one binding's current parameter value as float registers starting at binding.a. An index
// past the end of its parameter list uploads nothing.
void RenderStateBlock::SetConstantsFromBinding(const ParameterBinding& binding)
{
    IDirect3DDevice9* device = ShaderServer::Device();
    ShaderParams* params = binding.params;
    if (!device || !params)
        return;
    // Every target but TARGET_PS_CONSTANT goes to the vertex shader, so callers must pass only the
    // two constant targets.
    const bool pixel = binding.target == TARGET_PS_CONSTANT;
    auto upload = [&](const float* data, uint32_t rows) {
        if (pixel)
            device->SetPixelShaderConstantF(binding.a, data, rows);
        else
            device->SetVertexShaderConstantF(binding.a, data, rows);
    };
    switch (binding.kind) {
    // Here binding.b is the number of four-float rows, and the array has to hold that many: b = 3
    // reads 12 floats.
    case BINDING_VECTOR4:
        if (binding.index < params->GetArrayCount()) {
            const ShaderArrayParam& array = params->GetArray(binding.index);
            if (array.data && binding.b > 0)
                upload(array.data, binding.b);
        }
        break;
    case BINDING_COLOR:
        if (binding.index < params->GetColorCount())
            upload(params->GetColor(binding.index).value, 1);
        break;
    case BINDING_VECTOR:
        // Registers have four components, so a three-component vector is padded with w = 0.
        if (binding.index < params->GetVectorCount()) {
            const float* v = params->GetVector(binding.index).value;
            const float row[4] = {v[0], v[1], v[2], 0.0f};
            upload(row, 1);
        }
        break;
    // The scalar fills all four components, so the shader can read it through any swizzle.
    case BINDING_FLOAT:
        if (binding.index < params->GetFloatCount()) {
            const float f = params->GetFloat(binding.index).value;
            const float row[4] = {f, f, f, f};
            upload(row, 1);
        }
        break;
    // Integers go to float registers too and are converted by value: 3 becomes 3.0 in all four
    // components.
    default:
        if (binding.index < params->GetIntCount()) {
            const float f = static_cast<float>(params->GetInt(binding.index).value);
            const float row[4] = {f, f, f, f};
            upload(row, 1);
        }
        break;
    }
}

// Makes the block current on the device. The order matters: the state block comes before the cull
// mode and the static bindings, which override what it replays.
void RenderStateBlock::Apply()
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (m_dwFlags & (RSB_DIRTY | RSB_PIXEL_SHADER_CHANGED | RSB_VERTEX_SHADER_CHANGED))
        Record();
    if (!device)
        return;
    // A block without a version does not control the shader and leaves the one already bound.
    if (m_dwPixelShaderVersion != SHADER_VERSION_NONE)
        ShaderServer::BindPixelShader(m_pPixelShader);
    if (m_dwVertexShaderVersion != SHADER_VERSION_NONE)
        ShaderServer::BindVertexShader(m_pVertexShader);
    if (m_pStateBlock)
        m_pStateBlock->Apply();
    // The block holds the unmirrored cull mode, so the correction has to follow the replay; before
    // it, it would be overwritten.
    if (ShaderServer::IsWindingMirrored())
        for (const StatePair& pair : m_aRenderStates)
            if (pair.state == D3DRS_CULLMODE)
                device->SetRenderState(D3DRS_CULLMODE, MirroredCullMode(pair.value));
    // Static bindings with other targets are passed over here.
    for (const ParameterBinding& binding : m_aStaticBindings)
        if (binding.target == TARGET_PS_CONSTANT || binding.target == TARGET_VS_CONSTANT)
            SetConstantsFromBinding(binding);
}

// Sets the stage textures and, if asked, the dynamic bindings, whose values are read from the
// parameters on each call and so need no new recording.
void RenderStateBlock::BindTextures(bool applyBindings)
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (!device)
        return;
    for (int32_t stage = 0; stage < m_iStageCount; ++stage) {
        // An uncontrolled stage keeps whatever is bound; any other binding is applied even if it
        // resolves to null.
        const StageTextureBinding& binding = m_aTextures[stage];
        if (binding.index == STAGE_UNCONTROLLED)
            continue;
        ShaderServer::BindTexture(stage, binding.GetTexture());
    }
    if (!applyBindings)
        return;

    // Several bindings may each change one member of the material; the flag gathers them into one
    // SetMaterial call after the loop.
    bool material = false;
    for (const ParameterBinding& binding : m_aDynamicBindings) {
        ShaderParams* params = binding.params;
        if (!params)
            continue;
        // Device states take 32-bit values, and those that are floats expect the bit pattern, not
        // a rounded number: 1.0f is passed as 0x3F800000. Hence the memcpy for floats and the
        // plain cast for integers.
        uint32_t value = 0;
        switch (binding.kind) {
        case BINDING_FLOAT:
            if (binding.index < params->GetFloatCount())
                std::memcpy(&value, &params->GetFloat(binding.index).value, 4);
            break;
        case BINDING_INT:
            if (binding.index < params->GetIntCount())
                value = static_cast<uint32_t>(params->GetInt(binding.index).value);
            break;
        default:
            break;
        }
        switch (binding.target) {
        case TARGET_RENDER_STATE:
            // The same correction as in Apply, needed again because this value replaces the one
            // set there.
            if (binding.a == D3DRS_CULLMODE && ShaderServer::IsWindingMirrored())
                value = MirroredCullMode(value);
            device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(binding.a), value);
            break;
        case TARGET_SAMPLER_STATE:
            device->SetSamplerState(binding.a, static_cast<D3DSAMPLERSTATETYPE>(binding.b), value);
            break;
        case TARGET_STAGE_STATE:
            device->SetTextureStageState(binding.a, static_cast<D3DTEXTURESTAGESTATETYPE>(binding.b), value);
            break;
        case TARGET_MATERIAL_DIFFUSE:
        case TARGET_MATERIAL_AMBIENT:
        case TARGET_MATERIAL_SPECULAR:
        case TARGET_MATERIAL_EMISSIVE: {
            if (binding.kind != BINDING_COLOR || binding.index >= params->GetColorCount())
                break;
            const float* c = params->GetColor(binding.index).value;
            // The table is indexed by distance from TARGET_MATERIAL_DIFFUSE, so the enum must keep
            // the order diffuse, ambient, specular, emissive.
            D3DCOLORVALUE* colors[4] = {&m_Material.Diffuse, &m_Material.Ambient, &m_Material.Specular,
                                        &m_Material.Emissive};
            D3DCOLORVALUE* out = colors[binding.target - TARGET_MATERIAL_DIFFUSE];
            out->r = c[0];
            out->g = c[1];
            out->b = c[2];
            out->a = c[3];
            material = true;
            break;
        }
        case TARGET_MATERIAL_POWER:
            if (binding.kind == BINDING_FLOAT && binding.index < params->GetFloatCount()) {
                m_Material.Power = params->GetFloat(binding.index).value;
                material = true;
            }
            break;
        case TARGET_PS_CONSTANT:
        case TARGET_VS_CONSTANT:
            SetConstantsFromBinding(binding);
            break;
        default:
            break;
        }
    }
    // The values were written into m_Material itself, so members without a binding keep what
    // SetMaterial gave them.
    if (material)
        device->SetMaterial(&m_Material);
}

void RenderStateBlock::SetGlobalVSConstants()
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (!device || !GlobalVSConstants.data)
        return;
    // Offsets and counts are in rows of four floats: first = 3 starts at float 12 of the shared
    // table.
    for (const GlobalConstantRef& ref : m_aGlobalVS)
        device->SetVertexShaderConstantF(ref.reg, GlobalVSConstants.data + ref.first * 4u, ref.count);
}

// The pixel shader counterpart, reading from its own shared table.
void RenderStateBlock::SetGlobalPSConstants()
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (!device || !GlobalPSConstants.data)
        return;
    for (const GlobalConstantRef& ref : m_aGlobalPS)
        device->SetPixelShaderConstantF(ref.reg, GlobalPSConstants.data + ref.first * 4u, ref.count);
}

// Uploads light data for the kinds in the mask, one bit per kind, with 15 standing for all four.
// Each light takes one row of four floats in the array of its kind, and a kind without an array is
// skipped.
void RenderStateBlock::SetLightVSConstants(uint32_t mask)
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (!device || !CurrentLightData)
        return;
    for (const LightConstantRef& ref : m_aLightVS) {
        const float* data = CurrentLightData[ref.kind & 3];
        if (!data)
            continue;
        int32_t rows = ref.count;
        // With all kinds asked for, the rows are cut to the lights present: count 4 from light 2
        // with 5 lights gives min(4, 5 - 2) = 3, and a range starting past the last light is
        // skipped. A narrower mask uploads the full count.
        if (mask == 15) {
            rows = std::min(rows, CurrentLightCount - ref.firstLight);
            if (rows < 1)
                continue;
        } else if (!(mask & (1u << ref.kind))) {
            continue;
        }
        device->SetVertexShaderConstantF(ref.reg, data + ref.firstLight * 4u, static_cast<UINT>(rows));
    }
}

// Selects by kind as the vertex version does, but uploads the full count for any mask, so the
// arrays must hold firstLight + count rows.
void RenderStateBlock::SetLightPSConstants(uint32_t mask)
{
    IDirect3DDevice9* device = ShaderServer::Device();
    if (!device || !CurrentLightData)
        return;
    for (const LightConstantRef& ref : m_aLightPS) {
        const float* data = CurrentLightData[ref.kind & 3];
        if (!data || (mask != 15 && !(mask & (1u << ref.kind))))
            continue;
        device->SetPixelShaderConstantF(ref.reg, data + ref.firstLight * 4u, ref.count);
    }
}

void RenderStateBlock::Reset()
{
    ReleaseHeld(m_pStateBlock);
    ReleaseShaders();
    m_aRenderStates.Clear();
    for (int32_t stage = 0; stage < MAX_STAGES; ++stage) {
        m_aStageStates[stage].Clear();
        m_aSamplerStates[stage].Clear();
        m_aTextures[stage] = StageTextureBinding();
    }
    m_PixelShaderName = "";
    m_VertexShaderName = "";
    // Without versions Apply leaves the device's shaders alone.
    m_dwPixelShaderVersion = SHADER_VERSION_NONE;
    m_dwVertexShaderVersion = SHADER_VERSION_NONE;
    // With no flag pending, Apply does not record until a setter raises one again.
    m_dwFlags = 0;
}

}  // namespace Vask
