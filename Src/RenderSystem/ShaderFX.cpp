/*
 * Keeps the program-wide tables of effects and shared passes and builds effects from text scripts
 * or their binary form. LoadShaderFX returns a known effect with one more reference or loads a new
 * one, and that load calls LoadShaderFX again for the common parent, conditions and LODs, with a
 * stack of names to catch circles. An effect reads its own content first and inherits last, so its
 * own entries win. Compile, Invalidate and the device calls walk the same graph, and a flag or
 * generation number stops repeated visits.
 */
#include "RenderSystem/ShaderFX.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFXIO.h"
#include "RenderSystem/ShaderFXRenderPass.h"
#include "RenderSystem/ShaderGlobals.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <memory>
#include <strings.h>

namespace Vask {

ConVar r_shadercache("r_shadercache", true);
ConVar r_shaderusecache("r_shaderusecache", true);
// When set, LoadShaderFX and LoadSharedPass try the binary form first and fall back to the text if
// it is missing or does not load.
ConVar r_shfxusecache("r_shfxusecache", false);
ConVar r_shader_print_notfound("r_shader_print_notfound", false);

// The index here is the slot in m_apSpecialPasses, so "DepthAlpha" goes to slot 6. Script headers
// must match these spellings, letter case aside.
const char* const g_SpecialPassNames[SPECIAL_PASS_COUNT] = {
    "ShadowColorBuffer", "ShadowMask", "ShadowDepthBuffer",     "DepthAmbient",
    "ShadowRecieve",     "ShadowColorBufferBias", "DepthAlpha", "ProjectWithClip",
};

namespace {


struct ShaderSwitch {
    String name;
    int32_t value = 0;
};

// The nodes point at effects without owning them: clearing a bucket deletes no effect.
ShaderFXTableDetail::Bucket g_Table[16];
ShaderFX* g_pDefaultShaderFX = nullptr;
ShaderFXRenderPass* g_pDefaultRenderPass = nullptr;
ShaderFX* g_pCommonShader = nullptr;  // the last common effect loaded; no reference of its own
// Names of the effects whose nested loads are running, the innermost last.
StringArray g_LoadStack{8};
// Takes no reference, so a pass must leave the list through ReleaseSharedPass before it is
// deleted.
GrowArray<ShaderFXRenderPass*> g_SharedPasses{16};
GrowArray<ShaderSwitch> g_Switches{8};
bool g_bTearingDown = false;  // the table is being destroyed as a whole

struct RenderFlagName {
    const char* name;
    uint32_t bit;
};

const RenderFlagName g_RenderFlags[] = {
    {"fog", RENDER_FLAG_FOG},
    {"batched", RENDER_FLAG_BATCHED},
    {"lightmaped", RENDER_FLAG_LIGHTMAPED},
    {"vegetation", RENDER_FLAG_VEGETATION},
    {"lightmap2x", RENDER_FLAG_LIGHTMAP2X},
    {"bumplightmap", RENDER_FLAG_BUMPLIGHTMAP},
    {"rimlight", RENDER_FLAG_RIMLIGHT},
};

// Sums the upper-case letters, each times its position counted from 1: "ab" gives 65 + 132 = 197,
// bucket 5, and "ba" gives 66 + 130 = 196, bucket 4. Ignoring case is required, since lookups
// compare names without it and must land in the same bucket.
uint32_t TableBucket(const char* name)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; name[i]; ++i)
        sum += static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(name[i]))) * (i + 1);
    return sum % 16;
}

// Does not look for an entry of the same name; callers search the table first.
void InsertIntoTable(ShaderFX* fx, const char* name)
{
    auto node = std::make_unique<ShaderFXTableDetail::Node>();
    node->fx = fx;
    node->name = name;
    g_Table[TableBucket(name)].PushBack(std::move(node));
}

// Moves the caller's pointer past leading blanks and writes zeros over trailing ones, so the text
// must be writable.
void Trim(char*& text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    size_t length = std::strlen(text);
    while (length && (text[length - 1] == ' ' || text[length - 1] == '\t'))
        text[--length] = 0;
}

}  // namespace

ShaderFXTableDetail::Bucket* ShaderFXTableDetail::Buckets()
{
    return g_Table;
}

// ---------------------------------------------------------------------------
// Names

uint32_t RenderFlagOfName(const char* name)
{
    for (const RenderFlagName& flag : g_RenderFlags)
        if (TextEqualsNoCase(name, flag.name))
            return flag.bit;
    return 0;
}

// Joins the bits of names separated by '|', cutting the text up in place. "fog | batched" becomes
// "fog" and "batched" and gives both bits. One unknown name spoils the whole mask, and so does an
// empty one, as in "fog|" or an empty text; the result is then 0xFFFFFFFF.
uint32_t ParseRenderFlags(char* text)
{
    uint32_t mask = 0;
    char* p = text;
    for (;;) {
        char* bar = std::strchr(p, '|');
        if (bar)
            *bar = 0;
        char* name = p;
        Trim(name);
        const uint32_t bit = RenderFlagOfName(name);
        if (!bit)
            return 0xFFFFFFFF;
        mask |= bit;
        if (!bar)
            return mask;
        p = bar + 1;
    }
}

int32_t SpecialPassOfName(const char* name)
{
    for (int32_t i = 0; i < SPECIAL_PASS_COUNT; ++i)
        if (TextEqualsNoCase(name, g_SpecialPassNames[i]))
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Switches and global parameters

void SetShaderSwitch(const char* name, int32_t value)
{
    for (ShaderSwitch& entry : g_Switches) {
        if (entry.name.EqualsNoCase(name)) {
            entry.value = value;
            return;
        }
    }
    ShaderSwitch entry;
    entry.name = name;
    entry.value = value;
    g_Switches.Add(entry);
}

// A switch that was never set reads the same as one set to 0.
bool GetShaderSwitch(const char* name)
{
    for (const ShaderSwitch& entry : g_Switches)
        if (entry.name.EqualsNoCase(name))
            return entry.value != 0;
    return false;
}

void ClearShaderSwitches()
{
    g_Switches.Clear();
}

void RegisterStandardTextureParams()
{
    // The check below looks only for the first of these names and takes it as the sign that the
    // set was added before.
    static const char* const names[] = {"diffuse",    "lightmap",   "normalmap", "atten1D",  "ldirectmap",
                                        "reflectmap", "refractmap", "envmap",    "envmap2D", "shadowbuffer"};
    // Once per set: a second render server of the same run finds them there.
    if (GlobalShaderParams.FindTexture(names[0]) >= 0)
        return;
    for (const char* name : names)
        GlobalShaderParams.AddTexture(name, nullptr);
}

// ---------------------------------------------------------------------------
// Paths

String ShaderFXBinaryPath(const char* resolved)
{
    String path;
    const char* folder = GetPathAlias("shadercache");
    if (folder && *folder) {
        path = folder;
        // The same relative name under the cache folder.
        const char* rest = resolved;
        // The letter test comes first and fails on an empty string, so rest[1] is read only when
        // it exists.
        if (std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':')
            rest += 2;
        while (*rest == '\\' || *rest == '/')
            ++rest;
        // No separator is added, so the folder text has to bring its own. With the folder
        // "cache/", "C:\fx\sky.fx" becomes "cache/fx\sky.fxbin".
        path += rest;
    } else {
        path = resolved;
    }
    path += "bin";
    return path;
}

FILE* OpenPlainFileForWriting(const char* path)
{
    if (!path || !*path)
        return nullptr;
    std::string plain(path);
    for (char& c : plain)
        if (c == '\\')
            c = '/';
    const std::filesystem::path parent = std::filesystem::path(plain).parent_path();
    if (!parent.empty()) {
        // With an error_code the call reports failure without throwing; a folder that could not be
        // made then shows up as a null result from fopen.
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
    }
    return std::fopen(plain.c_str(), "wb");
}

// ---------------------------------------------------------------------------
// The table

void SetDefaultShaderFX(ShaderFX* fx)
{
    g_pDefaultShaderFX = fx;
}

ShaderFX* GetDefaultShaderFX()
{
    return g_pDefaultShaderFX;
}

void SetDefaultRenderPass(ShaderFXRenderPass* pass)
{
    g_pDefaultRenderPass = pass;
}

ShaderFXRenderPass* GetDefaultRenderPass()
{
    return g_pDefaultRenderPass;
}

void PushShaderFXLoad(const char* name)
{
    g_LoadStack.Add(String(name));
}

void PopShaderFXLoad()
{
    if (g_LoadStack.Count() > 0)
        g_LoadStack.RemoveAt(g_LoadStack.Count() - 1);
}

bool IsShaderFXLoading(const char* name)
{
    for (const String& entry : g_LoadStack)
        if (entry.EqualsNoCase(name))
            return true;
    return false;
}

// The pointer belongs to the top entry of the stack and is good only until the next push or pop.
const char* LastShaderFXLoad()
{
    return g_LoadStack.Count() > 0 ? g_LoadStack[g_LoadStack.Count() - 1].c_str() : "";
}

ShaderFX* GetCommonShaderFX()
{
    return g_pCommonShader;
}

void SetCommonShaderFX(ShaderFX* fx)
{
    g_pCommonShader = fx;
}

// Adds no reference: a caller that keeps the effect must count it itself, as LoadShaderFX does.
ShaderFX* FindShaderFX(const char* name)
{
    if (!name)
        return nullptr;
    for (ShaderFXTableDetail::Node* node = g_Table[TableBucket(name)].Head(); node; node = node->next)
        if (node->name.EqualsNoCase(name))
            return node->fx;
    return nullptr;
}

// Finds the bucket through the effect's present name, so that name must still be the one it was
// inserted under. An effect that is not in the table is left alone.
void RemoveShaderFX(ShaderFX* fx)
{
    if (!fx || g_bTearingDown)
        return;
    ShaderFXTableDetail::Bucket& bucket = g_Table[TableBucket(fx->GetName())];
    for (ShaderFXTableDetail::Node* node = bucket.Head(); node; node = node->next) {
        if (node->fx == fx) {
            bucket.Erase(node);
            // The node is gone after Erase, so the loop must not step on to node->next.
            return;
        }
    }
}

int32_t CountShaderFX()
{
    int32_t count = 0;
    ForEachShaderFX([&count](ShaderFX*) { ++count; });
    return count;
}

// Uses the name as given, without resolving it, and treats a name already taken as fatal.
ShaderFX* CreateEmptyShaderFX(const char* name)
{
    if (FindShaderFX(name))
        FatalError("CreateEmptyShaderFX: ShaderFX <%s> already exist.", name);
    ShaderFX* fx = new ShaderFX(name);
    InsertIntoTable(fx, name);
    return fx;
}

// Gives the caller one reference to release. The result is the effect itself, the default effect
// if the script or its compile reported an error, or null if the load returned false without such
// an error or no default effect is set.
ShaderFX* LoadShaderFX(const char* name, bool compile)
{
    String resolved;
    ResolvePathString(name, &resolved);
    if (ShaderFX* found = FindShaderFX(resolved)) {
        ++found->m_iRefCount;
        return found;
    }

    // The failure flag is global and this call may run inside the load of a parent. Saving,
    // clearing and restoring it keeps an error in a condition or LOD effect from failing the
    // parent too.
    const bool outerFailed = EffectLoadFailed();
    SetEffectLoadFailed(false);
    // Not in the table until it loaded: a failed effect goes without leaving it.
    std::unique_ptr<ShaderFX> fx;
    if (r_shfxusecache.GetBool()) {
        const String binary = ShaderFXBinaryPath(resolved);
        if (IFileStream* stream = VFS_OpenFile(binary, VFS_MODE_READ)) {
            fx = std::make_unique<ShaderFX>(resolved);
            if (!fx->LoadBinary(stream, binary)) {
                LogMessage("WARNING: Failed to load binary shaderfx <%s>", binary.c_str());
                fx.reset();
                // The text gets a fresh start, so errors left by the binary attempt must not count
                // against it.
                SetEffectLoadFailed(false);
            }
            VFS_CloseFile(stream);
        }
    }
    bool loaded = true;
    if (!fx) {
        fx = std::make_unique<ShaderFX>(resolved);
        loaded = fx->Load(resolved);
    }
    if (loaded && compile && !EffectLoadFailed())
        fx->Compile(false);
    // Read after Compile, because a compile error can raise the flag as well and then also leads
    // to the default effect.
    const bool failed = EffectLoadFailed();
    SetEffectLoadFailed(outerFailed);

    // Nested loads take this path too: a malformed condition effect is stored under its mask as
    // the default effect, while one that only returned false comes back null and is skipped.
    if (failed) {
        fx.reset();
        ShaderFX* fallback = g_pDefaultShaderFX;
        LogMessage("WARNING: ShaderFX <%s> falls back to the default effect", resolved.c_str());
        if (fallback)
            ++fallback->m_iRefCount;
        return fallback;
    }
    if (!loaded)
        return nullptr;
    InsertIntoTable(fx.get(), fx->GetName());
    // The table now points at the effect without owning it. It goes when Release is called at
    // count zero or when ReleaseShaderFXTable runs.
    return fx.release();
}

ShaderFX* RenderServer::LoadShaderFX(const char* name, bool compile)
{
    return Vask::LoadShaderFX(name, compile);
}

void RenderServer::RecompileShaderFX()
{
    Vask::RecompileShaderFX();
}

// Two full rounds are needed. If each effect were invalidated and compiled in turn, a later one
// could reset passes or conditions it shares with an effect just compiled.
void RecompileShaderFX()
{
    ForEachShaderFX([](ShaderFX* fx) { fx->Invalidate(); });
    ForEachShaderFX([](ShaderFX* fx) { fx->Compile(false); });
}

void LostDeviceShaderFX(int32_t generation)
{
    ForEachShaderFX([generation](ShaderFX* fx) { fx->OnLostDevice(generation); });
}

void ResetDeviceShaderFX(int32_t generation)
{
    ForEachShaderFX([generation](ShaderFX* fx) { fx->OnResetDevice(generation); });
}

void ReleaseShaderFXTable()
{
    // Effects hold one another (parents, conditions, LODs): first every one
    // lets go of what it holds while none can be deleted, then all go.
    GrowArray<ShaderFX*> all{16};
    ForEachShaderFX([&all](ShaderFX* fx) { all.Add(fx); });
    for (auto& bucket : g_Table)
        bucket.Clear();
    // While this is set, Release at count zero deletes nothing and RemoveShaderFX returns at once.
    // Clearing one effect therefore cannot free another that the list still holds.
    g_bTearingDown = true;
    for (ShaderFX* fx : all)
        fx->Clear();
    for (ShaderFX* fx : all)
        delete fx;
    g_bTearingDown = false;
    // The default pass went with the default effect.
    g_pDefaultRenderPass = nullptr;
}

ShaderFX* BuildDefaultShaderFX()
{
    RegisterStandardTextureParams();
    RenderStateBlock* block = new RenderStateBlock();
    block->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    block->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
    block->SetPixelShader("", 0, nullptr);
    block->SetVertexShader("", 0, nullptr);
    block->SetTexture(0, 0, nullptr);
    // Stage 0 multiplies the texture by the current colour, which in the first stage is the
    // diffuse colour.
    block->SetColorOperation(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, -1);
    block->SetAlphaOperation(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, -1);
    // A disabled colour operation ends the stage chain, so nothing left over in stage 1 or above
    // takes part.
    block->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    block->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);

    SharedRef<ShaderFXRenderPass> pass = SharedRef<ShaderFXRenderPass>::Adopt(new ShaderFXRenderPass());
    pass->SetName("default");
    pass->AddTechnique("default", block);
    // Fatal if "_defaultShader" is still in the table, so the table must be released before the
    // default effect is built a second time.
    ShaderFX* fx = CreateEmptyShaderFX("_defaultShader");
    fx->AddPass(pass);
    fx->SetDefaultPass(pass.Get());
    fx->Compile(false);
    // A plain pointer without a reference: the pass lives on because the effect holds it.
    SetDefaultRenderPass(pass.Get());
    SetDefaultShaderFX(fx);
    return fx;
}

// ---------------------------------------------------------------------------
// Shared passes

ShaderFXRenderPass* LoadSharedPass(const char* path)
{
    // Shared passes are known by their path, kept as the pass name. A hit costs one more reference
    // and reads no file.
    for (ShaderFXRenderPass* pass : g_SharedPasses) {
        if (pass->GetName().EqualsNoCase(path)) {
            ++pass->m_iRefCount;
            return pass;
        }
    }
    const bool outerFailed = EffectLoadFailed();
    SetEffectLoadFailed(false);
    std::unique_ptr<ShaderFXRenderPass> pass;
    if (r_shfxusecache.GetBool()) {
        const String binary = ShaderFXBinaryPath(path);
        if (IFileStream* stream = VFS_OpenFile(binary, VFS_MODE_READ)) {
            pass = std::make_unique<ShaderFXRenderPass>();
            if (pass->LoadBinary(stream, path)) {
                // Later calls compare this name with their path; without it the pass would be
                // loaded again for each effect.
                pass->SetName(path);
            } else {
                LogMessage("WARNING: Failed to load binary ShaderFxRenderPass <%s>", binary.c_str());
                pass.reset();
                SetEffectLoadFailed(false);
            }
            VFS_CloseFile(stream);
        }
    }
    if (!pass) {
        pass = std::make_unique<ShaderFXRenderPass>();
        if (!pass->LoadText(path))
            pass.reset();
    }
    // A malformed pass file fails every effect that uses it.
    const bool failed = EffectLoadFailed();
    // Unlike in LoadShaderFX, a failure here is added to the outer flag instead of being dropped.
    SetEffectLoadFailed(outerFailed || failed);
    if (!pass || failed)
        return nullptr;
    pass->SetShared(true);
    g_SharedPasses.Add(pass.get());
    return pass.release();
}

// Only takes the pass off the list; it neither deletes it nor changes its count. A pass that is
// not listed changes nothing.
void ReleaseSharedPass(ShaderFXRenderPass* pass)
{
    for (int32_t i = 0; i < g_SharedPasses.Count(); ++i) {
        if (g_SharedPasses[i] == pass) {
            g_SharedPasses.RemoveAt(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// ShaderFX

ShaderFX::ShaderFX(const char* name) : m_Name(name)
{
    m_Textures.SetOwnsReferences(false);
}

// The two globals hold no reference, so they must forget this effect before it goes. Clear may
// already have run during teardown, and a second run finds nothing to do.
ShaderFX::~ShaderFX()
{
    if (g_pCommonShader == this)
        g_pCommonShader = nullptr;
    if (g_pDefaultShaderFX == this)
        g_pDefaultShaderFX = nullptr;
    Clear();
    m_Textures.Clear();
}

// The count holds the references beyond the first, so zero still means one holder. From a count of
// 1, the first call returns 0 with the effect alive and the second deletes it and returns 0 again:
// the result does not tell whether the effect still exists.
int32_t ShaderFX::Release()
{
    if (m_iRefCount > 0)
        return --m_iRefCount;
    if (g_bTearingDown)
        return 0;
    // Must come before the delete, since the table entry is found through the effect's name.
    RemoveShaderFX(this);
    delete this;
    return 0;
}

void ShaderFX::Clear()
{
    m_Params.Clear();
    m_pDefaultPass.Reset();
    m_Passes.clear();
    for (SharedRef<ShaderFXRenderPass>& pass : m_apSpecialPasses)
        pass.Reset();
    m_Conditions.clear();
    for (int32_t i = 0; i < m_iLodCount; ++i)
        m_apLods[i].Reset();
    m_iLodCount = 0;
    m_pCommon.Reset();
}

// The pass condition is the key, and the first pass to claim it stays. A null pass or a condition
// already taken gives false.
bool ShaderFX::AddPass(SharedRef<ShaderFXRenderPass> pass)
{
    if (!pass)
        return false;
    // Read ahead of the insertion, because pass is moved from there.
    const uint32_t condition = pass->GetCondition();
    return m_Passes.try_emplace(condition, std::move(pass)).second;
}

// Held apart from m_Passes, since the default may belong to the parent or be the global default
// pass.
void ShaderFX::SetDefaultPass(ShaderFXRenderPass* pass)
{
    m_pDefaultPass = SharedRef<ShaderFXRenderPass>::Share(pass);
}

// Looks at rendering passes only, not at special ones.
ShaderFXRenderPass* ShaderFX::FindPass(const char* name) const
{
    for (const auto& entry : m_Passes)
        if (entry.second->GetName().EqualsNoCase(name))
            return entry.second.Get();
    return nullptr;
}

ShaderFXRenderPass* ShaderFX::GetPass(uint32_t condition) const
{
    const auto it = m_Passes.find(condition);
    return it != m_Passes.end() ? it->second.Get() : nullptr;
}

// The mask must match exactly: an effect stored under fog and batched together is not found by fog
// alone.
ShaderFX* ShaderFX::GetCondition(uint32_t renderFlags) const
{
    const auto it = m_Conditions.find(renderFlags);
    return it != m_Conditions.end() ? it->second.Get() : nullptr;
}

void ShaderFX::ReportMissingCondition(uint32_t condition) const
{
    if (!r_shader_print_notfound.GetBool())
        return;
    LogMessage("WARNING: Render condition not found for shaderfx <%s>", m_Name.c_str());
    PrintShaderFXCondition(condition);
}

void ShaderFX::Dump() const
{
    LogMessage("ShaderFX <%s> :", m_Name.c_str());
    for (const auto& entry : m_Passes) {
        LogMessage("RenderPass <%s> : ", entry.second->GetName().c_str());
        PrintShaderFXCondition(entry.first);
    }
}

// Reads the script in a fixed order: common parent, public parameters, conditions, LODs, private
// parameters, flags, passes, special passes, and inheritance last. Malformed blocks return false,
// while a nested file that will not load mostly costs a warning. After an early return the effect
// is half filled, and LoadShaderFX throws it away.
bool ShaderFX::Load(const char* path)
{
    LogMessage("Parse ShaderFX <%s>....", path);
    TextScript script;
    if (!script.Load(path)) {
        LogMessage("WARNING: Can't start parse ShaderFX <%s>", path);
        return false;
    }
    // An effect enters the table only once it is loaded, so a circle is not caught there. If A has
    // condition B and B has condition A, the second load of A gets here and finds A still on the
    // stack.
    if (IsShaderFXLoading(path))
        FatalError("ShaderFX: Circular shader loading detected <%s>, parent <%s>", path, LastShaderFXLoad());

    // The common parent.
    if (script.FindKey("include_common", nullptr)) {
        char file[FILE_NAME_SIZE];
        if (!script.GetQuoted(0, file, sizeof(file))) {
            LogMessage("WARNING: Invalid token specified for <include_common> key (%s)", path);
        } else if (file[0]) {
            String resolved;
            ResolvePathString(file, &resolved);
            // Effects loaded in a row often share one parent, and this comparison then saves the
            // table search and the stack work. An empty file name means no parent and gives no
            // warning.
            if (g_pCommonShader && g_pCommonShader->GetName().EqualsNoCase(resolved)) {
                m_pCommon = SharedRef<ShaderFX>::Share(g_pCommonShader);
            } else {
                PushShaderFXLoad(path);
                m_pCommon = SharedRef<ShaderFX>::Adopt(LoadShaderFX(file));
                PopShaderFXLoad();
                if (m_pCommon)
                    g_pCommonShader = m_pCommon.Get();
                else
                    LogMessage("WARNING: Failed to load common shader <%s>", file);
            }
        }
    }
    // Read here but used only at the end, when the parent's content is merged in.
    const bool inheritConditions = HasKey(script, "inheritance_conditions");

    LineRange body;
    if (script.FindBlock("public", body, nullptr, nullptr, 1) && !GlobalShaderParams.LoadText(script, &body, true))
        return false;

    // Condition effects.
    if (script.FindBlock("conditions", body, nullptr, nullptr, 1)) {
        PushShaderFXLoad(path);
        const bool ok = ForEachKeyLine(script, &body, "condition", [&](bool found) {
            const int32_t line = script.GetTokenLine();
            char file[FILE_NAME_SIZE];
            uint32_t mask = 0;
            if (!ReadConditionLine(script, found, path, mask, file, sizeof(file)))
                return false;
            // The value ParseRenderFlags gives for an unknown flag name; the line is skipped
            // without failing the effect.
            if (mask == 0xFFFFFFFF)
                return true;
            // Checked before the load, so a repeated mask costs no nested load. Only effects that
            // loaded are stored, so a mask whose first file failed may be used again.
            if (m_Conditions.count(mask)) {
                EffectScriptError(&script, line, "ShaderFX: Duplicate condition shaderfx <%s> found, Fx <%s>", file,
                                  path);
                return false;
            }
            SharedRef<ShaderFX> effect = SharedRef<ShaderFX>::Adopt(LoadShaderFX(file));
            if (effect)
                m_Conditions[mask] = std::move(effect);
            else
                LogMessage("WARNING: ShaderFX -> Failed to load condition shaderfx <%s>, Fx <%s>", file, path);
            return true;
        });
        // Popped before ok is tested, so the stack stays balanced on the failing path as well.
        PopShaderFXLoad();
        if (!ok)
            return false;
    }

    // Levels of detail.
    if (script.FindBlock("lods", body, nullptr, nullptr, 1)) {
        PushShaderFXLoad(path);
        const bool ok = ForEachKeyLine(script, &body, "definelod", [&](bool found) {
            char file[FILE_NAME_SIZE];
            if (!ReadLodLine(script, found, path, file, sizeof(file)))
                return false;
            // Too many levels are not an error: each extra one is named in the log and dropped.
            if (m_iLodCount >= MAX_SHADERFX_LODS) {
                LogMessage("WARNING: ShaderFX -> more than %d lods, <%s> is ignored, Fx <%s>", MAX_SHADERFX_LODS, file,
                           path);
                return true;
            }
            SharedRef<ShaderFX> effect = SharedRef<ShaderFX>::Adopt(LoadShaderFX(file));
            // Counts only the levels that loaded, which leaves no gaps. If the second of three
            // fails, slots 0 and 1 hold the first and third, and loops up to m_iLodCount need no
            // null test.
            if (effect)
                m_apLods[m_iLodCount++] = std::move(effect);
            else
                LogMessage("WARNING: ShaderFX -> Failed to load lod shaderfx <%s>, Fx <%s>", file, path);
            return true;
        });
        PopShaderFXLoad();
        if (!ok)
            return false;
    }

    // Own parameters.
    if (script.FindBlock("private", body, nullptr, nullptr, 1)) {
        if (!m_Params.LoadText(script, &body, true))
            return false;
        // Sized before the passes are parsed, because each parse below is handed m_Textures along
        // with m_Params.
        if (m_Params.GetTextureCount() > 0)
            m_Textures.Resize(m_Params.GetTextureCount());
    }

    // Effect flags.
    if (!ReadEffectFlags(script, path, m_dwEffectFlags))
        return false;

    if (!LoadPasses(script))
        return false;

    // Special passes.
    const int32_t specials = script.CountBlocks("SpecialPass", nullptr);
    for (int32_t n = 1; n <= specials; ++n) {
        char header[FILE_NAME_SIZE];
        if (!script.FindBlock("SpecialPass", body, header, nullptr, n, sizeof(header)))
            break;
        const int32_t slot = SpecialPassOfName(header);
        if (slot < 0) {
            LogMessage("WARNING: ShaderFX -> Unrecognized render pass <%s>", header);
            // Only this block is passed over. The same goes for a pass that does not load or
            // parse: its slot stays empty and the parent may still fill it.
            continue;
        }
        SharedRef<ShaderFXRenderPass> pass;
        if (script.FindKey("use", &body)) {
            char file[FILE_NAME_SIZE];
            if (!ReadUsedPassFile(script, path, file, sizeof(file)))
                return false;
            String resolved;
            ResolvePathString(file, &resolved);
            pass = SharedRef<ShaderFXRenderPass>::Adopt(LoadSharedPass(resolved));
            if (!pass) {
                LogMessage("WARNING: ShaderFX, can't load renderpass <%s>, fx <%s>", file, path);
                continue;
            }
            pass->SetShared(true);
        } else {
            pass = SharedRef<ShaderFXRenderPass>::Adopt(new ShaderFXRenderPass());
            pass->SetName(header);
            if (!pass->Parse(script, body, &m_Textures, &m_Params)) {
                LogMessage("WARNING: Can't load RenderingPass <%s>, in ShaderFX <%s>", header, path);
                continue;
            }
        }
        // A later block with the same header replaces the earlier one, while among rendering
        // passes the first to claim a condition stays.
        m_apSpecialPasses[slot] = std::move(pass);
    }

    // Must follow all of the effect's own blocks: Inherit fills only what is still empty, so a
    // parent merged earlier would take places meant for this effect.
    if (m_pCommon)
        Inherit(m_pCommon.Get(), inheritConditions);

    // Reached when neither the script nor the parent named a default. The first entry of m_Passes
    // then serves, and the global default pass if there is none.
    if (!m_pDefaultPass) {
        LogMessage("WARNING: ShaderFX DefaultRenderPass not defined for <%s>", m_Name.c_str());
        SetDefaultPass(!m_Passes.empty() ? m_Passes.begin()->second.Get() : g_pDefaultRenderPass);
    }
    return true;
}

// A refused pass is logged and the result is false, but LoadPasses does not act on it, so a clash
// of conditions does not fail the effect.
bool ShaderFX::InsertPass(SharedRef<ShaderFXRenderPass> pass, const char* blockName, const char* defaultName,
                          bool shared, const char* file)
{
    // AddPass takes its own copy of the reference, so pass can still be asked for its condition
    // below.
    if (!AddPass(pass)) {
        if (shared)
            LogMessage("WARNING: ShaderFX failed to insert renderpass <%s>, fx<%s>", file, m_Name.c_str());
        else
            LogMessage("WARNING: ShaderFX failed to insert renderpass<%s>, fx<%s>", blockName, m_Name.c_str());
        PrintShaderFXCondition(pass->GetCondition());
        Dump();
        return false;
    }
    // The block header decides, not the name of the pass, so a shared pass can be the default
    // under the header this effect gives it. The first match stays.
    if (!m_pDefaultPass && TextEqualsNoCase(blockName, defaultName))
        SetDefaultPass(pass.Get());
    return true;
}

// Returns false only when the file of a "use" line cannot be read. A pass that does not load or
// parse is logged and skipped, and the others still count.
bool ShaderFX::LoadPasses(TextScript& script)
{
    char defaultName[FILE_NAME_SIZE];
    // Needed before the loop, as InsertPass compares each block header with it.
    ReadDefaultPassName(script, defaultName, sizeof(defaultName));

    const int32_t blocks = script.CountBlocks("renderingpass", nullptr);
    // FindBlock counts matching blocks from 1, hence the range.
    for (int32_t n = 1; n <= blocks; ++n) {
        LineRange body;
        char header[FILE_NAME_SIZE];
        if (!script.FindBlock("renderingpass", body, header, nullptr, n, sizeof(header)))
            break;
        if (script.FindKey("use", &body)) {
            char file[FILE_NAME_SIZE];
            if (!ReadUsedPassFile(script, m_Name.c_str(), file, sizeof(file)))
                return false;
            String resolved;
            ResolvePathString(file, &resolved);
            SharedRef<ShaderFXRenderPass> pass = SharedRef<ShaderFXRenderPass>::Adopt(LoadSharedPass(resolved));
            if (!pass) {
                LogMessage("WARNING: ShaderFX, can't load renderpass <%s>, fx <%s>", file, m_Name.c_str());
                continue;
            }
            pass->SetShared(true);
            InsertPass(std::move(pass), header, defaultName, true, file);
            continue;
        }
        SharedRef<ShaderFXRenderPass> pass = SharedRef<ShaderFXRenderPass>::Adopt(new ShaderFXRenderPass());
        pass->SetName(header);
        if (!pass->Parse(script, body, &m_Textures, &m_Params)) {
            LogMessage("WARNING: Can't load RenderingPass <%s>, in ShaderFX <%s>", header, m_Name.c_str());
            continue;
        }
        InsertPass(std::move(pass), header, defaultName, false, nullptr);
    }
    return true;
}

// Copies references, not passes, so parent and child share the same pass objects. Entries this
// effect already has are kept.
void ShaderFX::Inherit(ShaderFX* parent, bool withConditions)
{
    if (!parent)
        return;
    if (m_pCommon.Get() != parent)
        m_pCommon = SharedRef<ShaderFX>::Share(parent);
    for (int32_t slot = 0; slot < SPECIAL_PASS_COUNT; ++slot) {
        if (!m_apSpecialPasses[slot] && parent->m_apSpecialPasses[slot])
            m_apSpecialPasses[slot] = parent->m_apSpecialPasses[slot];
    }
    for (const auto& [condition, pass] : parent->m_Passes) {
        // A parent pass whose name starts with '@' is not passed on. A condition held here is
        // skipped first, so an overridden pass does not raise the warning below.
        if (pass->GetName().c_str()[0] == '@' || m_Passes.count(condition))
            continue;
        if (!AddPass(pass)) {
            LogMessage("WARNING: ShaderFX failed to insert from inheritance renderpass <%s>, fx<%s>",
                       pass->GetName().c_str(), m_Name.c_str());
            PrintShaderFXCondition(pass->GetCondition());
            Dump();
        }
    }
    if (!m_pDefaultPass && parent->m_pDefaultPass)
        SetDefaultPass(parent->m_pDefaultPass.Get());
    if (withConditions) {
        for (const auto& [mask, effect] : parent->m_Conditions)
            m_Conditions.try_emplace(mask, effect);
    }
}

// force applies to this effect's own passes only; conditions and LODs are called with false and
// skip themselves if already compiled.
void ShaderFX::Compile(bool force)
{
    if (m_bCompiled && !force)
        return;
    for (const auto& entry : m_Passes)
        entry.second->Compile(m_Name);
    for (const SharedRef<ShaderFXRenderPass>& pass : m_apSpecialPasses)
        if (pass)
            pass->Compile(m_Name);
    // The default pass may come from outside m_Passes, so it gets its own call. If it is also in
    // the map it is called twice.
    if (m_pDefaultPass)
        m_pDefaultPass->Compile(m_Name);
    // Set before going into conditions and LODs, so a path that leads back to this effect stops at
    // the test above.
    m_bCompiled = true;
    for (const auto& entry : m_Conditions)
        entry.second->Compile(false);
    for (int32_t i = 0; i < m_iLodCount; ++i)
        m_apLods[i]->Compile(false);
}

// Counterpart of Compile over the same passes and effects. An effect not marked compiled returns
// at once, without passing the call on to its conditions or LODs.
void ShaderFX::Invalidate()
{
    if (!m_bCompiled)
        return;
    // Cleared before the walk, for the same reason that Compile sets it early.
    m_bCompiled = false;
    for (const auto& entry : m_Passes)
        entry.second->ResetTechnique();
    for (const SharedRef<ShaderFXRenderPass>& pass : m_apSpecialPasses)
        if (pass)
            pass->ResetTechnique();
    if (m_pDefaultPass)
        m_pDefaultPass->ResetTechnique();
    for (const auto& entry : m_Conditions)
        entry.second->Invalidate();
    for (int32_t i = 0; i < m_iLodCount; ++i)
        m_apLods[i]->Invalidate();
}

// The same effect can be reached from the table and again as a condition or LOD; the generation
// number makes the second visit return.
void ShaderFX::OnLostDevice(int32_t generation)
{
    if (generation == m_iGeneration)
        return;
    m_iGeneration = generation;
    for (const auto& entry : m_Passes)
        entry.second->ReleaseStateBlocks(generation);
    for (const SharedRef<ShaderFXRenderPass>& pass : m_apSpecialPasses)
        if (pass)
            pass->ReleaseStateBlocks(generation);
    if (m_pDefaultPass)
        m_pDefaultPass->ReleaseStateBlocks(generation);
    for (const auto& entry : m_Conditions)
        entry.second->OnLostDevice(generation);
    for (int32_t i = 0; i < m_iLodCount; ++i)
        m_apLods[i]->OnLostDevice(generation);
}

// Shares m_iGeneration with OnLostDevice, so a reset needs a number other than that of the loss
// before it. After a loss with 5, a reset with 5 would return here and record nothing, while 6
// goes through.
void ShaderFX::OnResetDevice(int32_t generation)
{
    if (generation == m_iGeneration)
        return;
    // Stored before the walk, so effects that lead back here end at the test above.
    m_iGeneration = generation;
    for (const auto& entry : m_Passes)
        entry.second->RecordStateBlocks(generation);
    for (const SharedRef<ShaderFXRenderPass>& pass : m_apSpecialPasses)
        if (pass)
            pass->RecordStateBlocks(generation);
    if (m_pDefaultPass)
        m_pDefaultPass->RecordStateBlocks(generation);
    for (const auto& entry : m_Conditions)
        entry.second->OnResetDevice(generation);
    for (int32_t i = 0; i < m_iLodCount; ++i)
        m_apLods[i]->OnResetDevice(generation);
}

}  // namespace Vask
