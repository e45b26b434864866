/*
 * Loads, compiles and selects among rendering passes: a pass holds techniques, a technique holds
 * render state blocks, and a pass can carry one blend variant per blend kind, itself a pass.
 * Script text goes through LoadText and Parse, or through CompileFile and WriteFromText into a
 * binary record that LoadBinary and Read take back, so writer and reader must keep the same field
 * order. A private block replaces the textures and parameters handed to what is nested in the
 * pass. The pass-load stack catches files that load themselves. After loading, Compile picks a
 * technique, and stamps steer the release and re-recording of state blocks.
 */
#include "RenderSystem/ShaderFXRenderPass.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXIO.h"
#include "RenderSystem/ShaderServerLink.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

constexpr uint32_t WORD_SIZE = 128;

// Names of the passes whose blend variants are being loaded from other files, outermost first.
// Each push around LoadSharedPass needs its pop on every way out, or a later load of the same file
// would be taken for a circle.
StringArray g_PassLoadStack{8};

// The index in this table is the blend kind, and compiled records store that number. Reordering
// the names would change the meaning of records already written.
const char* const g_BlendNames[BLEND_KIND_COUNT] = {"AlphaTestEnabled", "AlphaBlendEnabled", "AlphaAdditiveEnabled"};

}  // namespace

// ---------------------------------------------------------------------------
// Pass-load stack

void PushPassLoad(const char* name)
{
    g_PassLoadStack.Add(String(name));
}

void PopPassLoad()
{
    // Popping an empty stack does nothing.
    if (g_PassLoadStack.Count() > 0)
        g_PassLoadStack.RemoveAt(g_PassLoadStack.Count() - 1);
}

// Searches from the newest entry to the oldest, ignoring case. The result points into the stack's
// own entry, so it must not be kept past the pop of that entry.
const char* FindPassLoad(const char* name)
{
    for (int32_t i = g_PassLoadStack.Count() - 1; i >= 0; --i)
        if (g_PassLoadStack[i].EqualsNoCase(name))
            return g_PassLoadStack[i].c_str();
    return nullptr;
}

const char* LastPassLoad()
{
    // The empty text instead of null lets the result go straight into a "%s" of the
    // circular-loading message.
    return g_PassLoadStack.Count() > 0 ? g_PassLoadStack[g_PassLoadStack.Count() - 1].c_str() : "";
}

// ---------------------------------------------------------------------------
// Conditions

uint32_t ShaderFXCondition::Parse(TextScript& script, const LineRange& range)
{
    // One row per key: the same loop handles light counts, which take four bits each, and
    // switches, which take a mask of their own. A new key needs a row here and a line in
    // PrintShaderFXCondition.
    struct Field {
        const char* key;
        bool count;
        uint32_t bit;  // shift for counts, mask for booleans
        const char* message;
    };
    static const Field fields[] = {
        {"PointLights", true, CONDITION_POINT_LIGHTS_SHIFT,
         "WARNING: ShaderFXCondition->PointLights incorrect arguments, Fx<%s>"},
        {"DirectionalLights", true, CONDITION_DIRECTIONAL_LIGHTS_SHIFT,
         "WARNING: ShaderFXCondition->DirectionalLights incorrect arguments, Fx<%s>"},
        {"ProjectorLights", true, CONDITION_PROJECTOR_LIGHTS_SHIFT,
         "WARNING: ShaderFXCondition->ProjectorLights incorrect arguments, Fx<%s>"},
        {"Shadows", true, CONDITION_SHADOWS_SHIFT, "WARNING: ShaderFXCondition->Shadows incorrect arguments, Fx<%s>"},
        {"Detail", false, CONDITION_DETAIL, "WARNING: ShaderFXCondition->Detail incorrect arguments, Fx<%s>"},
        {"Specular", false, CONDITION_SPECULAR, "WARNING: ShaderFXCondition->Specular incorrect arguments, Fx<%s>"},
        {"SphericalHarmonics", false, CONDITION_SPHERICAL_HARMONICS,
         "WARNING: ShaderFXCondition->SH Incorrect arguments, Fx<%s>"},
        {"MultipleLights", false, CONDITION_MULTIPLE_LIGHTS,
         "WARNING: ShaderFXCondition->MultipleLights incorrect arguments, Fx<%s>"},
        {"AmbientCube", false, CONDITION_AMBIENT_CUBE,
         "WARNING: ShaderFXCondition->AmbientCube incorrect arguments, Fx<%s>"},
        {"LightPass", false, CONDITION_LIGHT_PASS,
         "WARNING: ShaderFXCondition->LightPass incorrect arguments, Fx <%s>"},
    };
    uint32_t mask = 0;
    for (const Field& field : fields) {
        if (!script.FindKey(field.key, &range))
            continue;
        // A malformed line is only logged and its bits stay 0. As LogMessage is used and not
        // EffectScriptError, it does not mark the effect load as failed.
        if (script.GetTokenCount() != 2) {
            LogMessage(field.message, script.GetFileName());
            continue;
        }
        // Counts are cut to four bits, not clamped: 15 is the highest that survives, 17 becomes 1
        // and -1 becomes 15.
        if (field.count)
            mask |= (static_cast<uint32_t>(script.GetInt(1)) & 15u) << field.bit;
        else if (script.GetBool(1))
            mask |= field.bit;
    }
    return mask;
}

bool ShaderFXCondition::Write(FILE* file, uint32_t mask)
{
    return FileWriteU32(file, mask);
}

bool ShaderFXCondition::Read(IFileStream* stream, uint32_t& mask)
{
    return StreamReadU32(stream, mask);
}

// Unpacks the mask with literal shifts, which have to stay in step with the shift constants used
// by ShaderFXCondition::Parse. A mask of 0x12, for example, prints 2 point lights (0x12 & 15) and
// 1 directional light (0x12 >> 4).
void PrintShaderFXCondition(uint32_t mask)
{
    LogMessage(" PointLights       : %d", static_cast<int>(mask & 15));
    LogMessage(" DirectLights      : %d", static_cast<int>((mask >> 4) & 15));
    LogMessage(" ProjectLights     : %d", static_cast<int>((mask >> 8) & 15));
    LogMessage(" Shadows           : %d", static_cast<int>((mask >> 12) & 15));
    LogMessage(" SpecularEnabled   : %d", (mask & CONDITION_SPECULAR) ? 1 : 0);
    LogMessage(" DetailEnabled     : %d", (mask & CONDITION_DETAIL) ? 1 : 0);
    LogMessage(" SphericalHarmonics: %d", (mask & CONDITION_SPHERICAL_HARMONICS) ? 1 : 0);
    LogMessage(" MultipleLights    : %d", (mask & CONDITION_MULTIPLE_LIGHTS) ? 1 : 0);
    LogMessage(" AmbientCube       : %d", (mask & CONDITION_AMBIENT_CUBE) ? 1 : 0);
    LogMessage(" LightPass         : %d", (mask & CONDITION_LIGHT_PASS) ? 1 : 0);
}

// Gives the index in g_BlendNames, compared without regard to case, or -1 for an unknown or null
// name. Callers must test for the -1 before they use the result as an array index.
int32_t BlendKindOfName(const char* name)
{
    for (int32_t i = 0; i < BLEND_KIND_COUNT; ++i)
        if (TextEqualsNoCase(name, g_BlendNames[i]))
            return i;
    return -1;
}

namespace {

// Calls fn(kind, header, body, used) for each "Blendcondition" block of a
// known blend kind in range (an unknown one is a warning); used is the file
// of its "use" key, or null when the pass is written in the block. A "use"
// key without a file is a script error. fn returns false to stop; the result
// is false then.
template <typename Fn>
bool ForEachBlendBlock(TextScript& script, const LineRange& range, Fn fn)
{
    const int32_t blocks = script.CountBlocks("Blendcondition", &range);
    // Block numbers start at 1, and only blocks within range are counted.
    for (int32_t n = 1; n <= blocks; ++n) {
        LineRange body;
        char header[FILE_NAME_SIZE];
        if (!script.FindBlock("Blendcondition", body, header, &range, n, sizeof(header)))
            break;
        const int32_t kind = BlendKindOfName(header);
        if (kind < 0) {
            LogMessage("WARNING: ShaderFXRenderPass -> Unknown blend pass <%s>", header);
            // An unknown kind is skipped without reaching fn, so the number of calls can be
            // smaller than the number of blocks. WriteFromText counts its entries in the callback
            // for that reason.
            continue;
        }
        char used[FILE_NAME_SIZE];
        const bool uses = script.FindKey("use", &body);
        if (uses && !script.GetQuoted(0, used, sizeof(used))) {
            EffectScriptError(&script, script.GetTokenLine(),
                              "ShaderFXRenderPass Invalid <use> blend render pass parameter, fx <%s>",
                              script.GetFileName());
            return false;
        }
        // header and used are buffers of this loop turn; fn has to copy what it wants to keep.
        // Without a "use" key the buffer is never filled, hence the null.
        if (!fn(kind, header, body, uses ? used : nullptr))
            return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Techniques

ShaderFXTechnique::~ShaderFXTechnique()
{
    DeletePasses();
}

// Leaves an empty technique that can be filled again. The name, the skinning mode and the validate
// list are not touched, so Parse and Read reset those themselves.
void ShaderFXTechnique::DeletePasses()
{
    for (int32_t i = 0; i < m_iPassCount; ++i)
        m_apPasses[i].reset();
    m_iPassCount = 0;
    m_pRestorePass.reset();
}

// Takes ownership of block in every case: when the technique is full the block is deleted and null
// comes back. A null block asks for a fresh one, which is how Parse and Read use it. The returned
// pointer is borrowed and ends with DeletePasses.
RenderStateBlock* ShaderFXTechnique::AddPass(RenderStateBlock* block)
{
    std::unique_ptr<RenderStateBlock> owned(block);
    if (m_iPassCount >= MAX_TECHNIQUE_PASSES)
        return nullptr;
    if (!owned)
        owned = std::make_unique<RenderStateBlock>();
    m_apPasses[m_iPassCount++] = std::move(owned);
    return m_apPasses[m_iPassCount - 1].get();
}

// Fills the technique from its script block: skinning mode, validate names, passes and the
// optional restore pass. A false result can leave it half filled, so callers discard it. Missing
// or surplus passes are plain warnings, while syntax errors in the key lines also mark the effect
// load as failed through EffectScriptError.
bool ShaderFXTechnique::Parse(TextScript& script, const LineRange& range, const char* name, TextureArray* textures,
                              ShaderParams* params)
{
    m_Name = name ? name : "";
    const char* fxName = script.GetFileName();
    LineRange body;
    // Tested before anything is cleared, so a block without a pass leaves the former passes in
    // place, though the name has already changed.
    if (!script.FindBlock("Pass", body, nullptr, &range, 1)) {
        LogMessage("WARNING: Can't load shader technique <%s>, at least one pass must be defined. ShaderFX <%s>",
                   m_Name.c_str(), fxName);
        return false;
    }
    DeletePasses();
    m_aValidate.Clear();
    m_iSkinning = SKINNING_ANY;

    // "Skinning = Software" or "= Hardware".
    LineRange saved;
    script.GetKeyRange(saved);
    script.SetKeyRange(&range);
    // The range start is noted because FindNextKey gives false both for no key and for a key
    // without a value; only in the second case does the start move.
    LineRange before;
    script.GetKeyRange(before);
    const bool skinning = script.FindNextKey("Skinning");
    LineRange after;
    script.GetKeyRange(after);
    script.SetKeyRange(&saved);
    // Reached for a key line with or without a value; the missing value is then reported as a
    // syntax error and not taken for "any".
    if (skinning || after.first != before.first) {
        char word[WORD_SIZE];
        if (!skinning || !script.GetWord(1, word, sizeof(word))) {
            EffectScriptError(&script, script.GetTokenLine(), "Syntax error in Skinning tag, shaderFX <%s>", fxName);
            return false;
        }
        RemoveTrailingSemicolon(word);
        // Another word than these two is accepted silently and leaves SKINNING_ANY.
        if (strcasecmp(word, "Software") == 0)
            m_iSkinning = SKINNING_SOFTWARE;
        else if (strcasecmp(word, "Hardware") == 0)
            m_iSkinning = SKINNING_HARDWARE;
    }

    // Collects one name per "validate" line. IsValid later wants the shader switch of each of them
    // to be on, so several lines combine as "and". A line without a name stops the walk and fails
    // the technique.
    const bool validates = ForEachKeyLine(script, &range, "validate", [&](bool found) {
        char word[WORD_SIZE];
        if (!found || !script.GetWord(0, word, sizeof(word))) {
            EffectScriptError(&script, script.GetTokenLine(),
                              "Syntax error in technique <%s,%s> -> validate name not specified", m_Name.c_str(),
                              fxName);
            return false;
        }
        RemoveTrailingSemicolon(word);
        m_aValidate.Add(String(word));
        return true;
    });
    if (!validates)
        return false;

    const int32_t passes = script.CountBlocks("Pass", &range);
    for (int32_t n = 1; n <= passes; ++n) {
        if (!script.FindBlock("Pass", body, nullptr, &range, n))
            break;
        // Checked before AddPass, which would return null here when full; block can therefore be
        // used below without a test. The passes kept so far still make a usable technique.
        if (m_iPassCount >= MAX_TECHNIQUE_PASSES) {
            LogMessage("WARNING: Technique <%s> holds more than %d passes, the rest is ignored. ShaderFX <%s>",
                       m_Name.c_str(), MAX_TECHNIQUE_PASSES, fxName);
            break;
        }
        RenderStateBlock* block = AddPass();
        if (!block->Parse(script, body, textures, params))
            return false;
    }
    if (script.FindBlock("RestorePass", body, nullptr, &range, 1)) {
        m_pRestorePass = std::make_unique<RenderStateBlock>();
        // Set before parsing, so the block is already marked as a restore pass while its lines are
        // read.
        m_pRestorePass->SetRestorePass(true);
        if (!m_pRestorePass->Parse(script, body, textures, params))
            return false;
    }
    return true;
}

// Tells whether the technique can be used under the present settings. The skinning mode must agree
// with the server: Software needs skinning switched off, Hardware needs it on, and SKINNING_ANY
// goes with both. Then every validate switch must be on and every pass supported. The answer
// follows global settings, so it can change between calls.
bool ShaderFXTechnique::IsValid() const
{
    if (m_iSkinning == SKINNING_SOFTWARE && !ShaderServer::IsSkinningOff())
        return false;
    if (m_iSkinning == SKINNING_HARDWARE && ShaderServer::IsSkinningOff())
        return false;
    for (const String& name : m_aValidate)
        if (!GetShaderSwitch(name))
            return false;
    for (int32_t i = 0; i < m_iPassCount; ++i)
        if (!m_apPasses[i]->IsSupported())
            return false;
    return true;
}

// Records the state block of each pass and then works out whether the technique is fixed-function.
// The first pass that fails ends the work, with the earlier ones already recorded.
bool ShaderFXTechnique::Compile()
{
    m_bFixedFunction = true;
    for (int32_t i = 0; i < m_iPassCount; ++i)
        if (!m_apPasses[i]->Record())
            return false;
    // The result is not looked at: a restore pass that cannot be recorded does not make the
    // technique fail.
    if (m_pRestorePass)
        m_pRestorePass->Record();
    // Asked only after recording has succeeded. One pass with a vertex or pixel shader is enough
    // to make the whole technique count as programmable.
    for (int32_t i = 0; i < m_iPassCount; ++i)
        if (m_apPasses[i]->GetPixelShader() || m_apPasses[i]->GetVertexShader())
            m_bFixedFunction = false;
    return true;
}

// Drops the recorded blocks but keeps the passes themselves, so RecordStateBlocks can build them
// again without reloading the effect.
void ShaderFXTechnique::ReleaseStateBlocks()
{
    for (int32_t i = 0; i < m_iPassCount; ++i)
        m_apPasses[i]->ReleaseStateBlock();
    if (m_pRestorePass)
        m_pRestorePass->ReleaseStateBlock();
}

void ShaderFXTechnique::RecordStateBlocks()
{
    for (int32_t i = 0; i < m_iPassCount; ++i)
        m_apPasses[i]->Record();
    if (m_pRestorePass)
        m_pRestorePass->Record();
}

// Looks at the ordinary passes only; the restore pass is left out of the answer.
bool ShaderFXTechnique::UsesGlobalTexture(int32_t slot) const
{
    for (int32_t i = 0; i < m_iPassCount; ++i)
        if (m_apPasses[i]->UsesGlobalTexture(slot))
            return true;
    return false;
}

// Writes the record that Read takes back: magic, version, name, pass count and passes, a restore
// flag with its pass, the skinning mode, then the validate names. After a failure the && chain
// skips every later write. A changed field order has to be matched in Read and calls for a new
// TECHNIQUE_VERSION.
bool ShaderFXTechnique::Write(FILE* file) const
{
    bool ok = FileWriteU32(file, TECHNIQUE_MAGIC) && FileWriteU32(file, TECHNIQUE_VERSION) &&
              FileWriteString(file, m_Name) && FileWriteI32(file, m_iPassCount);
    for (int32_t i = 0; i < m_iPassCount; ++i)
        ok = ok && m_apPasses[i]->Write(file);
    ok = ok && FileWriteU8(file, m_pRestorePass ? 1 : 0);
    if (m_pRestorePass)
        ok = ok && m_pRestorePass->Write(file);
    ok = ok && FileWriteU32(file, static_cast<uint32_t>(m_iSkinning)) && FileWriteI32(file, m_aValidate.Count());
    for (const String& name : m_aValidate)
        ok = ok && FileWriteString(file, name);
    return ok;
}

bool ShaderFXTechnique::Read(IFileStream* stream, TextureArray* textures, ShaderParams* params, const char* fxName)
{
    uint32_t magic;
    uint32_t version;
    // The header is checked before anything is cleared, so a foreign or outdated record leaves the
    // technique as it was.
    if (!StreamReadU32(stream, magic) || !StreamReadU32(stream, version) || magic != TECHNIQUE_MAGIC ||
        version != TECHNIQUE_VERSION)
        return false;
    DeletePasses();
    m_aValidate.Clear();
    int32_t count;
    if (!StreamReadString(stream, m_Name) || !StreamReadI32(stream, count))
        return false;
    // With the count held to the limit and the old passes deleted above, AddPass cannot return
    // null in the loop below.
    if (count < 0 || count > MAX_TECHNIQUE_PASSES) {
        LogMessage("WARNING: Can't load pass %d, technique <%s>, ShaderFX <%s>", count, m_Name.c_str(), fxName);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        RenderStateBlock* block = AddPass();
        // Records carry no length, so there is no way to step over a damaged pass; the whole
        // technique is given up.
        if (!block->Read(stream, textures, params)) {
            LogMessage("WARNING: Can't load pass %d, technique <%s>, ShaderFX <%s>", i, m_Name.c_str(), fxName);
            return false;
        }
    }
    uint8_t restore;
    if (!StreamReadU8(stream, restore))
        return false;
    if (restore) {
        m_pRestorePass = std::make_unique<RenderStateBlock>();
        if (!m_pRestorePass->Read(stream, textures, params)) {
            LogMessage("WARNING: Can't load restore pass, technique <%s>, ShaderFX <%s>", m_Name.c_str(), fxName);
            return false;
        }
        m_pRestorePass->SetRestorePass(true);
    }
    uint32_t skinning;
    int32_t names;
    if (!StreamReadU32(stream, skinning) || !StreamReadI32(stream, names))
        return false;
    // An unknown stored mode falls back to SKINNING_ANY and does not reject the record.
    m_iSkinning = skinning <= SKINNING_HARDWARE ? static_cast<int32_t>(skinning) : SKINNING_ANY;
    // Each name takes at least the 4 bytes of its count, which bounds a damaged number before the
    // loop starts: with 40 bytes left, more than 10 names cannot be real.
    if (names < 0 || static_cast<uint32_t>(names) > StreamRemaining(stream) / 4)
        return false;
    for (int32_t i = 0; i < names; ++i) {
        String name;
        if (!StreamReadString(stream, name))
            return false;
        m_aValidate.Add(name);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rendering passes

ShaderFXRenderPass::ShaderFXRenderPass() = default;

ShaderFXRenderPass::~ShaderFXRenderPass()
{
    // Reported first, while the pass and its name are still whole. Only passes marked by SetShared
    // take this way; inline blend variants were never shared.
    if (m_bShared)
        ReleaseSharedPass(this);
    // The techniques were loaded against the private textures and parameters, so they go before
    // that block is cleared.
    for (int32_t i = 0; i < m_iTechniqueCount; ++i)
        m_apTechniques[i].reset();
    m_iTechniqueCount = 0;
    if (m_pPrivate) {
        m_pPrivate->params.Clear();
        m_pPrivate->textures.Clear();
        m_pPrivate.reset();
    }
    for (SharedRef<ShaderFXRenderPass>& blend : m_apBlend)
        blend.Reset();
}

void ShaderFXRenderPass::SetBlendPass(int32_t kind, ShaderFXRenderPass* pass)
{
    // The caller's reference is taken over before kind is tested, so a pass given with a bad kind
    // is released and not leaked. A pass already in the slot is replaced, which means the last
    // block of a kind wins.
    SharedRef<ShaderFXRenderPass> held = SharedRef<ShaderFXRenderPass>::Adopt(pass);
    if (kind >= 0 && kind < BLEND_KIND_COUNT)
        m_apBlend[kind] = std::move(held);
}

// Attaches a variant for each blend block, either a shared pass loaded from the "use" file or one
// parsed on the spot. A variant that cannot be loaded is only a warning and the callback goes on;
// false comes back just for a "use" key without a file.
bool ShaderFXRenderPass::ParseBlendPasses(ShaderFXRenderPass* pass, TextScript& script, const LineRange& range,
                                          TextureArray* textures, ShaderParams* params)
{
    return ForEachBlendBlock(script, range, [&](int32_t kind, const char* header, const LineRange& body,
                                                const char* file) {
        if (file) {
            // The parent's name has to be on the stack while the file loads, as LoadText and
            // LoadBinary look there for circles.
            PushPassLoad(pass->m_Name);
            String resolved;
            ResolvePathString(file, &resolved);
            ShaderFXRenderPass* shared = LoadSharedPass(resolved);
            if (shared) {
                // The mark makes the destructor report the pass through ReleaseSharedPass.
                shared->SetShared(true);
                pass->SetBlendPass(kind, shared);
            } else {
                LogMessage("WARNING: ShaderFXRenderPass, can't load renderpass <%s>, fx <%s>", file,
                           script.GetFileName());
            }
            PopPassLoad();
            return true;
        }
        auto blend = std::make_unique<ShaderFXRenderPass>();
        // The variant inherits the parent's textures and parameters unless it has a private block
        // of its own.
        if (!blend->Parse(script, body, textures, params)) {
            LogMessage("WARNING: Can't load blend RenderingPass <%s>, in ShaderFX <%s>", header, script.GetFileName());
            return true;
        }
        pass->SetBlendPass(kind, blend.release());
        return true;
    });
}

// Builds the pass in a fixed order: condition, private parameters, blend variants, techniques. The
// private block has to come before the last two, since it decides which textures and parameters
// they are parsed against. One bad technique is skipped with a warning; the pass fails when none
// is left.
bool ShaderFXRenderPass::Parse(TextScript& script, const LineRange& range, TextureArray* textures,
                               ShaderParams* params)
{
    LineRange body;
    m_dwCondition = 0;
    if (script.FindBlock("condition", body, nullptr, &range, 1))
        m_dwCondition = ShaderFXCondition::Parse(script, body);

    if (script.FindBlock("private", body, nullptr, &range, 1)) {
        m_pPrivate = std::make_unique<ShaderFXPrivateParams>();
        if (!m_pPrivate->params.LoadText(script, &body, true))
            return false;
        m_pPrivate->textures.SetOwnsReferences(false);
        // Gives the private array as many slots as the parameters count textures, before any state
        // block is parsed against it.
        m_pPrivate->textures.Resize(m_pPrivate->params.GetTextureCount());
        // From here on the local pointers lead to the pass's own data; the caller's arrays are no
        // longer used for anything nested in this pass.
        textures = &m_pPrivate->textures;
        params = &m_pPrivate->params;
    }

    // Tested before the blend variants, so no other files are loaded for a pass that would be
    // refused anyway.
    if (script.CountBlocks("Technique", &range) == 0) {
        LogMessage("WARNING: Can't load RenderingPass, no techniques defined.");
        return false;
    }
    if (!ParseBlendPasses(this, script, range, textures, params))
        return false;

    const int32_t blocks = script.CountBlocks("Technique", &range);
    for (int32_t n = 1; n <= blocks; ++n) {
        char header[FILE_NAME_SIZE];
        if (!script.FindBlock("Technique", body, header, &range, n, sizeof(header)))
            break;
        auto technique = std::make_unique<ShaderFXTechnique>();
        if (!technique->Parse(script, body, header, textures, params)) {
            LogMessage("WARNING: Can't load technique <%s>, in ShaderFX <%s>", header, script.GetFileName());
            continue;
        }
        // Tested after parsing, so a surplus technique that does not parse is merely skipped,
        // while one that does parse fails the pass.
        if (m_iTechniqueCount >= MAX_PASS_TECHNIQUES) {
            LogMessage("WARNING: Max number of allowed techinques exceed.");
            return false;
        }
        m_apTechniques[m_iTechniqueCount++] = std::move(technique);
    }
    if (m_iTechniqueCount == 0) {
        LogMessage("WARNING: No techniques loaded for ShaderFXRenderPass");
        return false;
    }
    return true;
}

bool ShaderFXRenderPass::LoadText(const char* file)
{
    TextScript script;
    if (!script.Load(file)) {
        LogMessage("WARNING: Can't start parse ShaderFXRenderPass <%s>", file);
        return false;
    }
    // Must be set before Parse, because ParseBlendPasses pushes this name when it loads other
    // files.
    m_Name = file;
    // Finding the file on the stack means it is being loaded by one of its own variants: if A uses
    // B and B uses A, the second load of A finds A there. Without the test the loads would nest
    // without end.
    if (FindPassLoad(file))
        FatalError("ShaderFXRenderPass: Circular loading detected <%s>, parent <%s>", file, LastPassLoad());
    const LineRange whole{0, script.GetLineCount()};
    // A pass file of its own has no parent effect, so without a private block its techniques are
    // parsed with null textures and parameters.
    return Parse(script, whole, nullptr, nullptr);
}

bool ShaderFXRenderPass::LoadBinary(IFileStream* stream, const char* file)
{
    // The same circle test as in LoadText, made before any of the record is read.
    if (FindPassLoad(file))
        FatalError("ShaderFXRenderPass: Circular loading detected <%s>, parent <%s>", file, LastPassLoad());
    return Read(stream, nullptr, nullptr, file);
}

// Takes back what WriteFromText wrote, field by field: header, name, condition, private
// parameters, techniques, blend variants. Called on a fresh pass, directly for an inline variant
// or through LoadBinary for a file. A false result can leave it partly filled.
bool ShaderFXRenderPass::Read(IFileStream* stream, TextureArray* textures, ShaderParams* params, const char* file)
{
    uint32_t magic;
    uint32_t version;
    if (!stream || !StreamReadU32(stream, magic) || !StreamReadU32(stream, version) || magic != RENDER_PASS_MAGIC ||
        version != RENDER_PASS_VERSION)
        return false;
    uint8_t hasPrivate;
    if (!StreamReadString(stream, m_Name) || !ShaderFXCondition::Read(stream, m_dwCondition) ||
        !StreamReadU8(stream, hasPrivate))
        return false;
    // As in Parse, this comes before the techniques and variants so that they are read against the
    // private data.
    if (hasPrivate) {
        m_pPrivate = std::make_unique<ShaderFXPrivateParams>();
        if (!m_pPrivate->params.LoadBinary(stream, false))
            return false;
        m_pPrivate->textures.SetOwnsReferences(false);
        m_pPrivate->textures.Resize(m_pPrivate->params.GetTextureCount());
        textures = &m_pPrivate->textures;
        params = &m_pPrivate->params;
    }
    int32_t count;
    if (!StreamReadI32(stream, count) || count < 0)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        auto technique = std::make_unique<ShaderFXTechnique>();
        if (!technique->Read(stream, textures, params, file)) {
            // The record cannot be followed past a damaged technique.
            LogMessage("WARNING: Can't load technique <%d>, in ShaderFX <%s>", i, file);
            return false;
        }
        // A surplus technique has been read in full by now and is then dropped. Reading it was
        // necessary to bring the stream to the next record.
        if (m_iTechniqueCount >= MAX_PASS_TECHNIQUES) {
            LogMessage("WARNING: Max number of allowed techinques exceed.");
            continue;
        }
        m_apTechniques[m_iTechniqueCount++] = std::move(technique);
    }
    if (m_iTechniqueCount == 0) {
        LogMessage("WARNING: No techniques loaded for ShaderFXRenderPass");
        return false;
    }
    int32_t blends;
    if (!StreamReadI32(stream, blends))
        return false;
    for (int32_t i = 0; i < blends; ++i) {
        uint32_t kind;
        uint8_t use;
        // kind is unsigned, so this single comparison also rejects what was a negative number.
        if (!StreamReadU32(stream, kind) || !StreamReadU8(stream, use) || kind >= BLEND_KIND_COUNT)
            return false;
        if (use) {
            String name;
            if (!StreamReadString(stream, name))
                return false;
            // The stored name is the one from the script; it is resolved here, at load time, with
            // this file on the stack for the circle test.
            PushPassLoad(file);
            String resolved;
            ResolvePathString(name, &resolved);
            ShaderFXRenderPass* shared = LoadSharedPass(resolved);
            // Popped before the result is tested, so that both ways out leave the stack balanced.
            PopPassLoad();
            if (!shared) {
                LogMessage("WARNING: ShaderFXRenderPass, can't load renderpass <%s>, fx <%s>", name.c_str(), file);
                // The entry consists only of kind, flag and name, all read already, so the loop
                // can go on without this variant.
                continue;
            }
            shared->SetShared(true);
            SetBlendPass(static_cast<int32_t>(kind), shared);
            continue;
        }
        auto blend = std::make_unique<ShaderFXRenderPass>();
        // In contrast to the script path, a bad inline variant ends the load: the position of the
        // next entry is unknown.
        if (!blend->Read(stream, textures, params, file)) {
            LogMessage("WARNING: Can't load blend Blendcondition RenderingPass <%d>, in ShaderFX <%s>", i, file);
            return false;
        }
        SetBlendPass(static_cast<int32_t>(kind), blend.release());
    }
    return true;
}

// Translates a pass from script to its binary record without building a ShaderFXRenderPass; each
// technique is parsed into a temporary and written at once. Inline blend variants are handled by
// calling itself on their block. False leaves an incomplete record in the file.
bool ShaderFXRenderPass::WriteFromText(TextScript& script, const LineRange& range, TextureArray* textures,
                                       ShaderParams* params, const char* name, FILE* file)
{
    bool ok = FileWriteU32(file, RENDER_PASS_MAGIC) && FileWriteU32(file, RENDER_PASS_VERSION) &&
              FileWriteString(file, name);
    LineRange body;
    uint32_t condition = 0;
    if (script.FindBlock("condition", body, nullptr, &range, 1))
        condition = ShaderFXCondition::Parse(script, body);
    ok = ok && ShaderFXCondition::Write(file, condition);

    // Lives until the function returns, because the techniques and inline variants below work
    // through pointers to it.
    ShaderFXPrivateParams own;
    if (script.FindBlock("private", body, nullptr, &range, 1)) {
        // This return comes before the flag byte is written, so the record ends after the
        // condition.
        if (!own.params.LoadText(script, &body, true))
            return false;
        own.textures.SetOwnsReferences(false);
        own.textures.Resize(own.params.GetTextureCount());
        textures = &own.textures;
        params = &own.params;
        ok = ok && FileWriteU8(file, 1) && own.params.SaveBinary(file);
    } else {
        ok = ok && FileWriteU8(file, 0);
    }
    if (!ok)
        return false;

    const int32_t count = script.CountBlocks("Technique", &range);
    if (!FileWriteI32(file, count))
        return false;
    int32_t written = 0;
    for (int32_t n = 1; n <= count; ++n) {
        char header[FILE_NAME_SIZE];
        if (!script.FindBlock("Technique", body, header, &range, n, sizeof(header)))
            break;
        ShaderFXTechnique technique;
        // Parse may skip a bad technique, but here it ends the compilation: the count is already
        // in the file and has to match the records after it.
        if (!technique.Parse(script, body, header, textures, params)) {
            LogMessage("WARNING: Can't load technique <%s>, in ShaderFX <%s>", header, script.GetFileName());
            return false;
        }
        if (!technique.Write(file)) {
            LogMessage("WARNING: Can't save technique <%s>, in ShaderFX <%s>", header, script.GetFileName());
            return false;
        }
        ++written;
    }
    if (written < count)
        return false;

    // Blend variants: the count is written back once known.
    const long countPosition = std::ftell(file);
    // Holds the place of the count. It cannot be taken from CountBlocks, since ForEachBlendBlock
    // leaves out unknown kinds: three blocks with one unknown name make two entries.
    if (!FileWriteI32(file, 0))
        return false;
    int32_t entries = 0;
    const bool good = ForEachBlendBlock(script, range, [&](int32_t kind, const char* header,
                                                           const LineRange& blendBody, const char* used) {
        if (used) {
            if (!FileWriteU32(file, static_cast<uint32_t>(kind)) || !FileWriteU8(file, 1) ||
                !FileWriteString(file, used))
                return false;
            // The used file gets a compiled version of its own; this record stores just its name.
            // The outcome does not affect this pass.
            CompileSharedPass(used);
        } else {
            if (!FileWriteU32(file, static_cast<uint32_t>(kind)) || !FileWriteU8(file, 0))
                return false;
            // textures and params are the private ones when this pass has a private block, so the
            // nested variant sees the same data as it will in Read.
            if (!WriteFromText(script, blendBody, textures, params, "Blend", file)) {
                EffectScriptError(&script, static_cast<int32_t>(blendBody.first),
                                  "WARNING: Can't compile blend RenderingPass <%s>, in ShaderFX <%s>", header,
                                  script.GetFileName());
                return false;
            }
        }
        ++entries;
        return true;
    });
    if (!good)
        return false;
    // With no entries the 0 already written is right.
    if (entries > 0) {
        const long end = std::ftell(file);
        // After the patch the position returns to the end. This matters for a nested variant,
        // whose parent goes on writing behind it and would otherwise overwrite its entries.
        if (std::fseek(file, countPosition, SEEK_SET) != 0 || !FileWriteI32(file, entries) ||
            std::fseek(file, end, SEEK_SET) != 0)
            return false;
    }
    return true;
}

// Compiles one pass file. The output is opened before the script is loaded, so after a false
// result it can be empty or hold part of a record; callers must go by the result and not by the
// file's presence.
bool ShaderFXRenderPass::CompileFile(const char* textFile, const char* outputFile)
{
    FILE* file = OpenPlainFileForWriting(outputFile);
    if (!file)
        return false;
    TextScript script;
    if (!script.Load(textFile)) {
        LogMessage("WARNING: Can't start parse ShaderFXRenderPass <%s>", textFile);
        std::fclose(file);
        return false;
    }
    const LineRange whole{0, script.GetLineCount()};
    const bool ok = WriteFromText(script, whole, nullptr, nullptr, textFile, file);
    std::fclose(file);
    return ok;
}

// ---------------------------------------------------------------------------
// Techniques of a pass

void ShaderFXRenderPass::MakeCurrent(int32_t index)
{
    m_pCurrentTechnique = m_apTechniques[index].get();
    m_pRestorePass = m_pCurrentTechnique->GetRestorePass();
    m_bFixedFunction = m_pCurrentTechnique->IsFixedFunction();
}

bool ShaderFXRenderPass::SelectFirstValidTechnique()
{
    // The order in the effect is the order of preference. When nothing is valid the former
    // selection stays as it was.
    for (int32_t i = 0; i < m_iTechniqueCount; ++i) {
        if (m_apTechniques[i]->IsValid()) {
            MakeCurrent(i);
            return true;
        }
    }
    return false;
}

bool ShaderFXRenderPass::SelectNextValidTechnique()
{
    // Stays 0 when no technique is current, so the search then covers the whole list.
    int32_t start = 0;
    for (int32_t i = 0; i < m_iTechniqueCount; ++i)
        if (m_apTechniques[i].get() == m_pCurrentTechnique)
            start = i;
    for (int32_t i = start; i < m_iTechniqueCount; ++i) {
        if (m_apTechniques[i]->IsValid()) {
            MakeCurrent(i);
            return true;
        }
    }
    return false;
}

// Selects by position without asking IsValid, so the caller answers for the technique being
// usable. A bad index changes nothing.
bool ShaderFXRenderPass::SelectTechnique(int32_t index)
{
    if (index < 0 || index >= m_iTechniqueCount)
        return false;
    MakeCurrent(index);
    return true;
}

// The first technique of that name wins, compared without regard to case. Like SelectTechnique it
// does not ask IsValid.
bool ShaderFXRenderPass::SelectTechniqueByName(const char* name)
{
    for (int32_t i = 0; i < m_iTechniqueCount; ++i) {
        if (m_apTechniques[i]->GetName().EqualsNoCase(name)) {
            MakeCurrent(i);
            return true;
        }
    }
    return false;
}

// Only looks; the selection is not changed. The pointer is borrowed and the pass remains the
// owner.
ShaderFXTechnique* ShaderFXRenderPass::FindTechnique(const char* name) const
{
    for (int32_t i = 0; i < m_iTechniqueCount; ++i)
        if (m_apTechniques[i]->GetName().EqualsNoCase(name))
            return m_apTechniques[i].get();
    return nullptr;
}

// Clears the selection so that the next Compile chooses again; with a technique still set, Compile
// would return at once. The blend variants keep their own selection.
void ShaderFXRenderPass::ResetTechnique()
{
    m_pCurrentTechnique = nullptr;
    m_pRestorePass = nullptr;
    m_pCurrentPass = nullptr;
    m_bFixedFunction = true;
}

// Adds a technique with a single pass built in code. The pass owns block from the first line on,
// so it is deleted when there is no room for another technique.
void ShaderFXRenderPass::AddTechnique(const char* name, RenderStateBlock* block)
{
    std::unique_ptr<RenderStateBlock> owned(block);
    ShaderFXTechnique* technique = AddTechnique(name);
    if (!technique)
        return;
    technique->AddPass(owned.release());
    // The first technique added this way becomes current without an IsValid test, and with it set
    // Compile has nothing left to choose. The new technique is the last one, hence count - 1.
    if (!m_pCurrentTechnique)
        MakeCurrent(m_iTechniqueCount - 1);
}

// Returns null when the pass is full. Otherwise the new technique has a name but no passes yet,
// and the pass owns it.
ShaderFXTechnique* ShaderFXRenderPass::AddTechnique(const char* name)
{
    if (m_iTechniqueCount >= MAX_PASS_TECHNIQUES)
        return nullptr;
    m_apTechniques[m_iTechniqueCount] = std::make_unique<ShaderFXTechnique>();
    ShaderFXTechnique* technique = m_apTechniques[m_iTechniqueCount++].get();
    technique->SetName(name);
    return technique;
}

void ShaderFXRenderPass::Compile(const char* effectName)
{
    // Makes repeated calls harmless, for instance when several effects compile the same shared
    // pass.
    if (m_pCurrentTechnique)
        return;
    // A failure is only logged, and the blend variants below are compiled all the same.
    if (!SelectFirstValidTechnique() || !m_pCurrentTechnique->Compile()) {
        LogMessage("WARNING: Failed to compile rendering pass <%s>, no valid technique found. ShaderFX (%s)",
                   m_Name.c_str(), effectName ? effectName : "");
    } else {
        // Selecting copied the flag before the technique had been compiled, and Compile is what
        // works it out, so it is fetched again.
        m_bFixedFunction = m_pCurrentTechnique->IsFixedFunction();
    }
    for (const SharedRef<ShaderFXRenderPass>& blend : m_apBlend)
        if (blend)
            blend->Compile(effectName);
}

// Releases the state blocks of all techniques, not just the current one, and then those of the
// variants. The stamp names one sweep: a shared pass reached from several parents is handled on
// the first visit and skipped on later ones.
void ShaderFXRenderPass::ReleaseStateBlocks(int32_t stamp)
{
    if (stamp == m_iStamp)
        return;
    m_iStamp = stamp;
    for (int32_t i = 0; i < m_iTechniqueCount; ++i)
        m_apTechniques[i]->ReleaseStateBlocks();
    for (const SharedRef<ShaderFXRenderPass>& blend : m_apBlend)
        if (blend)
            blend->ReleaseStateBlocks(stamp);
}

// Records only the current technique again. It shares m_iStamp with ReleaseStateBlocks, so the two
// sweeps need different stamps: after a release with 7, recording with 7 would return at once,
// while 8 does the work.
void ShaderFXRenderPass::RecordStateBlocks(int32_t stamp)
{
    if (stamp == m_iStamp)
        return;
    // Set before the variants are visited, so a pass met again in the same sweep is left alone.
    m_iStamp = stamp;
    if (m_pCurrentTechnique)
        m_pCurrentTechnique->RecordStateBlocks();
    for (const SharedRef<ShaderFXRenderPass>& blend : m_apBlend)
        if (blend)
            blend->RecordStateBlocks(stamp);
}

}  // namespace Vask
