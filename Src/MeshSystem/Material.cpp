/*
 * Reads a material's settings, shader parameters and texture files from a script node, matches the
 * parameters by name to slots in the engine-wide and effect sets, and writes the values into those
 * slots when the material is applied. Names are looked up only while binding; applying walks the
 * resulting tables by index, after both target sets have gone back to their declared values. Stale
 * bindings are rebuilt on the next apply. A material instance has no bindings of its own: it sends
 * its copied values and chosen texture list through its base material's tables, so the base must
 * outlive it.
 */
#include "MeshSystem/Material.h"

#include "Collision/Collision.h"
#include "Core/FourCC.h"
#include "Core/Math.h"
#include "Base/Log.h"
#include "Core/VScript.h"
#include "MeshSystem/NamedEffects.h"
#include "RenderSystem/RefObject.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderServerLink.h"

#include <cmath>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// Packs both values into one word that can be compared as a key: strength scaled by 255 in the
// upper half, gloss in the lower half, fractions dropped. Strength 0.5 and gloss 20 give 127 and
// 20, so 0x007F0014; the member defaults 0 and 10 give 10, the initial m_dwSpecular.
uint32_t PackSpecular(float strength, float gloss)
{
    const uint32_t s = static_cast<uint32_t>(TruncateToInt32(strength * 255.0f)) & 0xFFFFu;
    const uint32_t g = static_cast<uint32_t>(TruncateToInt32(gloss)) & 0xFFFFu;
    return s << 16 | g;
}

// The blend kind of a pass's blend variant for a blend mode; -1 for none.
int32_t BlendKindOfMode(int32_t mode)
{
    switch (mode) {
    case MATERIAL_ALPHA_TEST:
        return BLEND_ALPHA_TEST;
    case MATERIAL_ALPHA_BLEND:
        return BLEND_ALPHA_BLEND;
    // Both additive modes share one pass variant, so turning additive blend into additive blur in
    // Load does not change which shadow pass SetEffect picks.
    case MATERIAL_ADDITIVE_BLEND:
    case MATERIAL_ADDITIVE_BLUR:
        return BLEND_ALPHA_ADDITIVE;
    default:
        return -1;
    }
}

// Upper limit for the value-binding table, since each value parameter gets at most one binding.
// Textures are left out because they have a fixed table of their own.
int32_t CountValueParams(const ShaderParams& params)
{
    return params.GetColorCount() + params.GetFloatCount() + params.GetVectorCount() + params.GetIntCount();
}

// The value of a binding's parameter in a material's own set.
const void* ValueOf(const ShaderParams& params, const MaterialValueBinding& binding)
{
    switch (binding.kind) {
    case MATERIAL_VALUE_FLOAT:
        return &params.GetFloat(binding.param).value;
    case MATERIAL_VALUE_VECTOR:
        return params.GetVector(binding.param).value;
    case MATERIAL_VALUE_COLOR:
        return params.GetColor(binding.param).value;
    default:
        return &params.GetInt(binding.param).value;
    }
}

// Copies one value (1, 3 or 4 floats, or an int) into the binding's target;
// nothing when the target set no longer holds the entry.
void WriteValue(const MaterialValueBinding& binding, const void* value)
{
    ShaderParams& set = *binding.set;
    // The set is marked even when the bounds check below then skips the copy.
    set.MarkValuesWritten();
    switch (binding.kind) {
    case MATERIAL_VALUE_FLOAT:
        if (binding.target < set.GetFloatCount())
            std::memcpy(&set.GetFloat(binding.target).value, value, sizeof(float));
        break;
    case MATERIAL_VALUE_VECTOR:
        if (binding.target < set.GetVectorCount())
            std::memcpy(set.GetVector(binding.target).value, value, 3 * sizeof(float));
        break;
    case MATERIAL_VALUE_COLOR:
        if (binding.target < set.GetColorCount())
            std::memcpy(set.GetColor(binding.target).value, value, 4 * sizeof(float));
        break;
    default:
        if (binding.target < set.GetIntCount())
            std::memcpy(&set.GetInt(binding.target).value, value, sizeof(int32_t));
        break;
    }
}

// What the material drawn before wrote goes back to the declared values, so
// a value this material does not set is the effect's, whatever drew first.
void RestoreDeclaredValues(ShaderFX* effect)
{
    // A value binding can point into either set, so both are restored. This has to run before the
    // material's own values are written, or it would undo them.
    GlobalShaderParams.RestoreDeclaredValues();
    if (effect)
        effect->GetParams().RestoreDeclaredValues();
}

}  // namespace

int32_t GetBlendMode(const char* text)
{
    static const char* const names[] = {"AlphaTest", "AlphaBlend", "AdditiveBlend", "AdditiveBlur"};
    if (!text)
        return MATERIAL_OPAQUE;
    // The result is the table position plus one, so the order of the names must follow the
    // numbering of the blend modes: "additiveblend" matches at i = 2 and gives 3.
    for (int32_t i = 0; i < 4; ++i)
        if (strcasecmp(text, names[i]) == 0)
            return i + 1;
    return MATERIAL_OPAQUE;
}

// ---------------------------------------------------------------------------
// Construction and loading

Material::Material()
{
    m_EffectTextures.SetOwnsReferences(true);
}

Material::~Material()
{
    FreePassObjects();
    m_pValueBindings.reset();
    m_pEffect.Reset();
    ForgetBoundTextures();
    m_EffectTextures.Clear();
    m_Params.Clear();
    m_Textures.Clear();
}

// Fills the parameters and settings only; no texture is loaded and no effect is looked up here.
// BindTextures and ResolveEffect do that afterwards. A null node empties the parameters and leaves
// the other fields as they were.
bool Material::Load(const VScriptNode* node)
{
    m_Params.Clear();
    if (!node)
        return true;
    m_Params.LoadValueTree(node);
    StrCopy(m_szName, node->value.c_str(), sizeof(m_szName));
    const char* effect = node->GetText("ShaderFX");
    StrCopy(m_szEffectName, effect ? effect : "default", sizeof(m_szEffectName));

    m_iBlendMode = Vask::GetBlendMode(node->GetText("Blendmode"));
    // Blended materials drop shadow receiving by default. The "ShadowRecieve" attribute is read
    // further down so that it can switch it back on.
    if (m_iBlendMode != MATERIAL_OPAQUE)
        m_dwFlags &= ~MATERIAL_RECEIVE_SHADOWS;
    m_dwColor = 0xFF000000u;
    // A blended material takes its top byte from the fourth value of "DiffuseColor", if there is
    // one. The shift keeps only the low eight bits of the word: 128 becomes 0x80000000. Opaque
    // materials stay at 0xFF000000.
    if (m_iBlendMode != MATERIAL_OPAQUE) {
        const VScriptAttribute* diffuse = node->GetAttribute("DiffuseColor");
        if (const VScriptValue* alpha = diffuse ? diffuse->GetValue(3) : nullptr)
            m_dwColor = alpha->word << 24;
    }
    node->GetInt("AlphaRef", m_iAlphaRef);
    bool on = false;
    if (node->GetBool("ShadowRecieve", on))
        m_dwFlags = on ? (m_dwFlags | MATERIAL_RECEIVE_SHADOWS) : (m_dwFlags & ~MATERIAL_RECEIVE_SHADOWS);
    if (node->GetBool("GlowUsed", on))
        SetGlow(on);
    // A glow factor replaces the whole colour word, including an alpha taken from "DiffuseColor"
    // above, so it must be read after it. A factor of 0.5 gives 127 and the word 0x7F000000.
    float glow = 0.0f;
    if (node->GetFloat("GlowFactor", glow))
        m_dwColor = (static_cast<uint32_t>(TruncateToInt32(glow * 255.0f)) & 0xFFu) << 24;
    // Additive blend combined with glow becomes a blend mode of its own, and the glow bit is
    // cleared because the mode now expresses it. This needs both the blend mode and "GlowUsed" to
    // have been read.
    if (m_iBlendMode == MATERIAL_ADDITIVE_BLEND && (m_dwFlags & MATERIAL_GLOW_USED)) {
        m_iBlendMode = MATERIAL_ADDITIVE_BLUR;
        m_dwFlags &= ~MATERIAL_GLOW_USED;
    }

    node->GetFloat("SpecularStrength", m_fSpecularStrength);
    node->GetFloat("SpecularGloss", m_fSpecularGloss);
    // The packed key is a separate copy, so it has to be rebuilt once both values are read.
    m_dwSpecular = PackSpecular(m_fSpecularStrength, m_fSpecularGloss);

    if (const char* surface = node->GetText("SurfaceType")) {
        m_pSurface = g_SurfaceLookup->FindSurface(surface);
        if (!m_pSurface)
            LogMessage("WARNING: Failed to find surface material <%s>", surface);
    } else {
        // With no surface named, it is looked up from the file of the "diffuse" texture parameter.
        // The same lookup reports the ray pixel value, so a material that names its surface does
        // not get MATERIAL_RAY_PIXEL here.
        const int32_t diffuse = m_Params.FindTexture("diffuse");
        if (diffuse >= 0) {
            int32_t rayPixel = 0;
            m_pSurface = g_SurfaceLookup->FindTextureSurface(m_Params.GetTexture(diffuse).file.c_str(), &rayPixel);
            if (rayPixel >= 1)
                m_dwFlags |= MATERIAL_RAY_PIXEL;
        }
    }
    if (m_iBlendMode == MATERIAL_ALPHA_TEST)
        m_dwFlags |= MATERIAL_USE_ENV_SAMPLES;
    // The "animator" children carry nothing a material keeps.
    return true;
}

// ---------------------------------------------------------------------------
// The effect and the bindings

void Material::ResolveEffect()
{
    ShaderFX* effect = FindNamedEffect(m_szEffectName);
    if (!effect)
        effect = GetDefaultShaderFX();
    // Skipping an unchanged effect avoids rebuilding the bindings. It also means that calling this
    // again does not pick up parameters added since the last bind.
    if (effect != m_pEffect.Get())
        SetEffect(effect);
}

// Swaps the effect and derives everything that depends on it: the bindings, the copied effect
// textures, the shadow pass and two flag bits. Null is allowed; parameters can then bind only to
// the engine-wide set, and there is no shadow pass.
void Material::SetEffect(ShaderFX* effect)
{
    // The new reference first: the effect may be the one held.
    m_pEffect = SharedRef<ShaderFX>::Share(effect);
    // Both bits are cleared again before BindParameters returns: the stale bit by itself, the
    // refresh bit through CopyEffectTextures.
    m_dwFlags |= MATERIAL_BINDINGS_STALE | MATERIAL_REFRESH_BINDINGS;
    m_iTextureBindingCount = 0;
    m_iValueBindingCount = 0;
    BindParameters();

    m_pShadowPass = effect ? effect->GetSpecialPass(SPECIAL_SHADOW_RECIEVE) : nullptr;
    // A blended material prefers the variant of the shadow pass made for its blend kind. Opaque
    // materials give -1 and keep the plain pass, as do blended ones whose pass has no such
    // variant.
    const int32_t kind = BlendKindOfMode(m_iBlendMode);
    if (m_pShadowPass && kind >= 0)
        if (ShaderFXRenderPass* variant = m_pShadowPass->GetBlendPass(kind))
            m_pShadowPass = variant;
    m_pShadowGroup = nullptr;
    const uint32_t effectFlags = effect ? effect->GetEffectFlags() : 0;
    // Both bits mirror the effect and are cleared when there is none. This also replaces the env
    // samples bit that Load sets for alpha-tested materials.
    m_dwFlags = (effectFlags & SHADERFX_USE_ENV_SAMPLES) ? (m_dwFlags | MATERIAL_USE_ENV_SAMPLES)
                                                         : (m_dwFlags & ~MATERIAL_USE_ENV_SAMPLES);
    m_dwFlags = (effectFlags & SHADERFX_USE_REFRACT_TEXTURE) ? (m_dwFlags | MATERIAL_USE_REFRACT_TEXTURE)
                                                             : (m_dwFlags & ~MATERIAL_USE_REFRACT_TEXTURE);
}

void Material::AddTextureBinding(int32_t param)
{
    const char* name = m_Params.GetTexture(param).name.c_str();
    // Only the first sixteen texture parameters have a slot in the texture
    // array; the binding table has room for sixteen.
    if (param >= TextureArray::MAX_TEXTURES || m_iTextureBindingCount >= MATERIAL_MAX_TEXTURE_BINDINGS) {
        LogMessage("WARNING: Material <%s> has more than %d textures, <%s> is not bound", m_szName,
                   TextureArray::MAX_TEXTURES, name);
        return;
    }
    // The global slots win over the effect's textures when both know the name. An index past the
    // global slot count is treated as not found, and a name that neither side can hold is left
    // unbound without a warning.
    int32_t index = GlobalShaderParams.FindTexture(name);
    TextureArray* array = nullptr;
    if (index < 0 || index >= ShaderServer::GLOBAL_TEXTURE_COUNT) {
        index = m_pEffect ? m_pEffect->GetParams().FindTexture(name) : -1;
        if (index < 0 || index >= TextureArray::MAX_TEXTURES)
            return;
        array = &m_pEffect->GetTextures();
    }
    MaterialTextureBinding& binding = m_aTextureBindings[m_iTextureBindingCount++];
    binding.target = static_cast<uint16_t>(index);
    binding.param = static_cast<uint16_t>(param);
    binding.array = array;
}

// Binds all parameters of one kind. The two lambdas choose the lookup and the name for that kind,
// so the search order is written once: the engine-wide set first, then the effect's. A name found
// in the engine-wide set leaves an effect parameter of the same name untouched.
void Material::AddValueBindings(uint8_t kind)
{
    auto find = [kind](const ShaderParams& set, const char* name) {
        switch (kind) {
        case MATERIAL_VALUE_FLOAT:
            return set.FindFloat(name);
        case MATERIAL_VALUE_VECTOR:
            return set.FindVector(name);
        case MATERIAL_VALUE_COLOR:
            return set.FindColor(name);
        default:
            return set.FindInt(name);
        }
    };
    auto nameOf = [this, kind](int32_t i) -> const char* {
        switch (kind) {
        case MATERIAL_VALUE_FLOAT:
            return m_Params.GetFloat(i).name.c_str();
        case MATERIAL_VALUE_VECTOR:
            return m_Params.GetVector(i).name.c_str();
        case MATERIAL_VALUE_COLOR:
            return m_Params.GetColor(i).name.c_str();
        default:
            return m_Params.GetInt(i).name.c_str();
        }
    };
    const int32_t count = kind == MATERIAL_VALUE_FLOAT    ? m_Params.GetFloatCount()
                          : kind == MATERIAL_VALUE_VECTOR ? m_Params.GetVectorCount()
                          : kind == MATERIAL_VALUE_COLOR  ? m_Params.GetColorCount()
                                                          : m_Params.GetIntCount();
    // Bindings store both indices in 16 bits, so parameters beyond 65535 cannot be expressed and
    // the loop stops there. Targets are limited the same way below.
    for (int32_t i = 0; i < count && i <= UINT16_MAX; ++i) {
        const char* name = nameOf(i);
        ShaderParams* set = &GlobalShaderParams;
        int32_t index = find(*set, name);
        if (index < 0 && m_pEffect) {
            set = &m_pEffect->GetParams();
            index = find(*set, name);
        }
        if (index < 0 || index > UINT16_MAX || m_iValueBindingCount >= m_iValueBindingCapacity)
            continue;
        MaterialValueBinding& binding = m_pValueBindings[m_iValueBindingCount++];
        binding.target = static_cast<uint16_t>(index);
        binding.param = static_cast<uint16_t>(i);
        binding.kind = kind;
        binding.set = set;
    }
}

// Rebuilds both binding tables from the current parameters and effect. Bindings hold indices and
// pointers rather than names, so this must run again whenever parameters are added or the effect
// changes.
void Material::BindParameters()
{
    m_dwFlags &= ~MATERIAL_BINDINGS_STALE;
    m_iTextureBindingCount = 0;
    for (int32_t i = 0; i < m_Params.GetTextureCount(); ++i)
        AddTextureBinding(i);
    m_iDiffuseIndex = m_Params.FindTexture("diffuse");
    CopyEffectTextures();

    const int32_t total = CountValueParams(m_Params);
    // The table only grows. Its old contents can be dropped because every value binding is made
    // anew below; with enough capacity the array is reused. It must be sized first, as
    // AddValueBindings skips whatever does not fit.
    if (total > m_iValueBindingCapacity) {
        m_pValueBindings = std::make_unique<MaterialValueBinding[]>(total);
        m_iValueBindingCapacity = total;
    }
    m_iValueBindingCount = 0;
    AddValueBindings(MATERIAL_VALUE_COLOR);
    AddValueBindings(MATERIAL_VALUE_FLOAT);
    AddValueBindings(MATERIAL_VALUE_VECTOR);
    AddValueBindings(MATERIAL_VALUE_INT);
}

// Takes the list as an argument so that an instance can send its own textures through these
// bindings. Entries are picked by parameter index, so the list must be ordered like the texture
// parameters. An empty entry writes null and so clears what an earlier material left in the slot.
void Material::PushTextures(const TextureArray& textures) const
{
    Texture** slots = ShaderServer::GlobalTextures();
    for (int32_t i = 0; i < m_iTextureBindingCount; ++i) {
        const MaterialTextureBinding& binding = m_aTextureBindings[i];
        Texture* texture = textures.Get(binding.param);
        if (binding.array)
            binding.array->Put(binding.target, texture);
        else if (slots)
            slots[binding.target] = texture;
    }
}

// Values are read from m_Params on each call, so changing an existing parameter shows at the next
// Apply without binding again. The declared values are restored between binding and writing so
// that nothing from the previous material remains in the sets.
void Material::Apply()
{
    if (m_dwFlags & MATERIAL_BINDINGS_STALE)
        BindParameters();
    PushTextures(m_Textures);
    RestoreDeclaredValues(m_pEffect.Get());
    for (int32_t i = 0; i < m_iValueBindingCount; ++i)
        WriteValue(m_pValueBindings[i], ValueOf(m_Params, m_pValueBindings[i]));
}

void Material::CopyEffectTextures()
{
    m_EffectTextures.Clear();
    if (m_pEffect)
        m_EffectTextures.CopyFrom(m_pEffect->GetTextures());
    m_dwFlags &= ~MATERIAL_REFRESH_BINDINGS;
}

bool Material::HasEffectLods() const
{
    return m_pEffect && m_pEffect->GetLodCount() > 0;
}

// Value and texture bindings may point into the effect's sets, so they are dropped along with the
// reference. Until parameters are bound again, Apply only restores the declared values.
void Material::ReleaseEffect()
{
    m_pEffect.Reset();
    m_pShadowPass = nullptr;
    m_pShadowGroup = nullptr;
    m_iTextureBindingCount = 0;
    m_iValueBindingCount = 0;
}

// ---------------------------------------------------------------------------
// Textures

void Material::BindTextures()
{
    // Repeated calls do nothing once the list is filled. To load a changed texture file,
    // ResetTextures must clear this bit first.
    if (m_dwFlags & MATERIAL_TEXTURES_BOUND)
        return;
    m_Textures.Clear();
    const int32_t count = m_Params.GetTextureCount();
    m_Textures.Resize(count);
    // A parameter without a file keeps an empty entry instead of being skipped, so that list
    // positions stay equal to parameter indices, which the texture bindings rely on.
    for (int32_t i = 0; i < m_Textures.GetCount(); ++i) {
        const String& file = m_Params.GetTexture(i).file;
        if (!file.IsEmpty())
            m_Textures.Set(i, file.c_str());
    }
    m_dwFlags |= MATERIAL_TEXTURES_BOUND | MATERIAL_REFRESH_BINDINGS;
}

void Material::ResetTextures()
{
    // Must come before the lists are cleared, because the slots are compared with the textures
    // still in m_Textures.
    ForgetBoundTextures();
    m_Textures.Clear();
    m_EffectTextures.Clear();
    m_dwFlags = (m_dwFlags & ~MATERIAL_TEXTURES_BOUND) | MATERIAL_REFRESH_BINDINGS;
}

// Clears a slot only if it still holds this material's texture. Another material may have written
// to the same slot since, and its texture has to stay.
void Material::ForgetBoundTextures() const
{
    Texture** slots = ShaderServer::GlobalTextures();
    for (int32_t i = 0; i < m_iTextureBindingCount; ++i) {
        const MaterialTextureBinding& binding = m_aTextureBindings[i];
        Texture* texture = m_Textures.Get(binding.param);
        if (!texture)
            continue;
        if (binding.array) {
            if (binding.array->Get(binding.target) == texture)
                binding.array->Put(binding.target, nullptr);
        } else if (slots && slots[binding.target] == texture) {
            slots[binding.target] = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Parameters by name

void Material::SetFloatParam(const char* name, float value)
{
    // Here and in the setters below, a parameter that is added rather than changed has no binding
    // yet. SetBindingsStale(true) makes the next Apply bind it.
    if (m_Params.FindFloat(name) < 0)
        m_Params.AddFloat(name, value);
    else
        m_Params.SetFloat(name, value);
}

void Material::SetIntParam(const char* name, int32_t value)
{
    if (m_Params.FindInt(name) < 0)
        m_Params.AddInt(name, value);
    else
        m_Params.SetInt(name, value);
}

void Material::SetVectorParam(const char* name, float x, float y, float z)
{
    if (m_Params.FindVector(name) < 0)
        m_Params.AddVector(name, x, y, z);
    else
        m_Params.SetVector(name, x, y, z);
}

void Material::SetColorParam(const char* name, float r, float g, float b, float a)
{
    if (m_Params.FindColor(name) < 0)
        m_Params.AddColor(name, r, g, b, a);
    else
        m_Params.SetColor(name, r, g, b, a);
}

// Changes only the stored file name. The texture already in the list stays in use until
// ResetTextures and BindTextures run.
void Material::SetTextureParam(const char* name, const char* file)
{
    if (m_Params.FindTexture(name) < 0)
        m_Params.AddTexture(name, file ? file : "");
    else
        m_Params.SetTextureFile(name, file);
}

float Material::GetFloatParam(const char* name) const
{
    const int32_t i = m_Params.FindFloat(name);
    return i >= 0 ? m_Params.GetFloat(i).value : 0.0f;
}

int32_t Material::GetIntParam(const char* name) const
{
    const int32_t i = m_Params.FindInt(name);
    // A missing parameter gives -1, unlike the 0 of the float, vector and colour getters, so a
    // stored -1 looks the same as a missing one.
    return i >= 0 ? m_Params.GetInt(i).value : -1;
}

Vec3 Material::GetVectorParam(const char* name) const
{
    const int32_t i = m_Params.FindVector(name);
    if (i < 0)
        return Vec3{0.0f, 0.0f, 0.0f};
    const float* v = m_Params.GetVector(i).value;
    return Vec3{v[0], v[1], v[2]};
}

void Material::GetColorParam(const char* name, float out[4]) const
{
    const int32_t i = m_Params.FindColor(name);
    for (int32_t k = 0; k < 4; ++k)
        out[k] = i >= 0 ? m_Params.GetColor(i).value[k] : 0.0f;
}

const char* Material::GetTextureParam(const char* name) const
{
    const int32_t i = m_Params.FindTexture(name);
    return i >= 0 ? m_Params.GetTexture(i).file.c_str() : nullptr;
}

// ---------------------------------------------------------------------------
// Flags and pass objects

void Material::SetBindingsStale(bool stale)
{
    m_dwFlags = stale ? (m_dwFlags | MATERIAL_BINDINGS_STALE) : (m_dwFlags & ~MATERIAL_BINDINGS_STALE);
}

// Only Load turns additive blend with glow into additive blur; calling this later changes the flag
// and leaves the blend mode alone.
void Material::SetGlow(bool on)
{
    m_dwFlags = on ? (m_dwFlags | MATERIAL_GLOW_USED) : (m_dwFlags & ~MATERIAL_GLOW_USED);
}

void Material::FreePassObjects()
{
    m_ppPassObjects.reset();
    m_iPassObjectCount = 0;
}

// Old objects are released even when the count stays the same, and a count of zero or less leaves
// no array at all.
void Material::SetPassObjectCount(int32_t count)
{
    FreePassObjects();
    if (count > 0) {
        m_ppPassObjects = std::make_unique<SharedRef<RefObject>[]>(count);
        m_iPassObjectCount = count;
    }
}

// ---------------------------------------------------------------------------
// MaterialInstance

MaterialInstance::~MaterialInstance()
{
    Reset();
}

// Returns to the state without a base. The value pointers may point into the block being freed, so
// they are nulled with it, and the instance counts as using base values again.
void MaterialInstance::Reset()
{
    m_pBlock.reset();
    m_OwnTextures.Clear();
    m_pTextures = nullptr;
    m_pBase = nullptr;
    m_pFloats = nullptr;
    m_pInts = nullptr;
    m_pVectors = nullptr;
    m_pColors = nullptr;
    m_bUseBase = 1;
}

// Keeps a plain pointer to the base and takes no reference. Without copyValues the instance
// follows the base's current values; without copyTextures it follows the base's texture list. A
// copied list is a snapshot, so it misses textures the base binds later.
void MaterialInstance::Init(Material* base, bool copyValues, bool copyTextures)
{
    Reset();
    m_pBase = base;
    if (!base)
        return;
    if (copyTextures) {
        m_OwnTextures.CopyFrom(base->m_Textures);
        m_pTextures = &m_OwnTextures;
    } else {
        m_pTextures = &base->m_Textures;
    }
    if (!copyValues)
        return;
    const ShaderParams& params = base->m_Params;
    const int32_t floats = params.GetFloatCount();
    const int32_t ints = params.GetIntCount();
    const int32_t vectors = params.GetVectorCount();
    const int32_t colors = params.GetColorCount();
    // All copies share one block in the order floats, ints, vectors, colours. Two floats, one int,
    // one vector and one colour need 2 + 1 + 3 + 4 = 10 entries and fit the 12 inline ones, with
    // the vector at 3 and the colour at 6. A second vector makes 13 and moves the block to the
    // heap.
    const int32_t total = floats + ints + 3 * vectors + 4 * colors;
    float* block = m_afInline;
    if (total > INLINE_VALUES) {
        m_pBlock = std::make_unique_for_overwrite<float[]>(total);
        block = m_pBlock.get();
    }
    m_pFloats = block;
    for (int32_t i = 0; i < floats; ++i)
        m_pFloats[i] = params.GetFloat(i).value;
    m_pInts = block + floats;
    // Ints are stored as raw bits in float storage. Copying them as bytes avoids a conversion to
    // float, which would change the bits and lose large values.
    for (int32_t i = 0; i < ints; ++i)
        std::memcpy(m_pInts + i, &params.GetInt(i).value, sizeof(int32_t));
    m_pVectors = block + floats + ints;
    for (int32_t i = 0; i < vectors; ++i)
        std::memcpy(m_pVectors + 3 * i, params.GetVector(i).value, 3 * sizeof(float));
    m_pColors = m_pVectors + 3 * vectors;
    for (int32_t i = 0; i < colors; ++i)
        std::memcpy(m_pColors + 4 * i, params.GetColor(i).value, 4 * sizeof(float));
    m_bUseBase = 0;
}

// Refreshes the base's copy of the effect textures; the instance's own texture list is not
// touched.
void MaterialInstance::CopyBaseTextures()
{
    if (m_pBase)
        m_pBase->CopyEffectTextures();
}

// Separate from Apply, which writes values only, so drawing with the instance's textures takes
// both calls. Stale bindings are not rebuilt here; the base's table is used as it stands.
void MaterialInstance::ApplyTextures()
{
    if (m_pBase && m_pTextures)
        m_pBase->PushTextures(*m_pTextures);
}

// Valid only after Init has copied values. The binding's parameter index is applied directly to
// the copies, so the base must keep the parameter counts and order it had at Init. Vectors step by
// 3 floats and colours by 4.
const void* MaterialInstance::CopyOf(const MaterialValueBinding& binding) const
{
    switch (binding.kind) {
    case MATERIAL_VALUE_FLOAT:
        return m_pFloats + binding.param;
    case MATERIAL_VALUE_VECTOR:
        return m_pVectors + 3 * binding.param;
    case MATERIAL_VALUE_COLOR:
        return m_pColors + 4 * binding.param;
    default:
        return m_pInts + binding.param;
    }
}

// Copies the bits back out of the float storage. Gives 0 while the base's values are in use;
// otherwise the index must be below the number of ints copied by Init.
int32_t MaterialInstance::GetInt(int32_t i) const
{
    int32_t value = 0;
    if (m_pInts)
        std::memcpy(&value, m_pInts + i, sizeof(value));
    return value;
}

void MaterialInstance::Apply()
{
    if (!m_pBase)
        return;
    // The bindings belong to the base, so rebuilding them here also serves the base and its other
    // instances.
    if (m_pBase->m_dwFlags & MATERIAL_BINDINGS_STALE)
        m_pBase->BindParameters();
    RestoreDeclaredValues(m_pBase->m_pEffect.Get());
    for (int32_t i = 0; i < m_pBase->m_iValueBindingCount; ++i) {
        const MaterialValueBinding& binding = m_pBase->m_pValueBindings[i];
        WriteValue(binding, m_bUseBase ? ValueOf(m_pBase->m_Params, binding) : CopyOf(binding));
    }
}

}  // namespace Vask
