// The compiled form of ShaderFX scripts and shared pass files: the "XFSS"
// file with its pass, technique, state block and parameter records, its
// reader and the compiler that writes it from the scripts.
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/TextScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXIO.h"
#include "RenderSystem/ShaderFXRenderPass.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

namespace Vask {

namespace {

// Longest resolved path that CompileShaderFX hands to ShaderFXBinaryPath; a longer one is cut to
// this length. Only the output name is affected, as the script itself is loaded by its full path.
constexpr size_t MAX_RESOLVED_LENGTH = 763;

// Resolved names of the scripts compiled in this run, including those still being written. A
// script that fails is taken out again, so a later reference tries it once more.
StringArray g_CompiledEffects{16};
// Resolved pass files, entered only after they compiled, so a failed one is tried again at its
// next reference.
StringArray g_CompiledPasses{16};

// Linear search that ignores case, so two spellings of a path that differ only in case count as
// one file.
bool InList(const StringArray& list, const char* name)
{
    for (const String& entry : list)
        if (entry.EqualsNoCase(name))
            return true;
    return false;
}

// Writes a placeholder count and, once the entries are written, the count
// over it.
class CountPatch {
public:
    // The position is taken here, not in Begin, so the object must be created exactly where the
    // count belongs, with nothing written in between.
    explicit CountPatch(FILE* file) : m_pFile(file), m_lPosition(std::ftell(file)) {}
    bool Begin() { return FileWriteU32(m_pFile, 0); }
    bool End(uint32_t count)
    {
        // The placeholder from Begin is already the right value for an empty list.
        if (count == 0)
            return true;
        // The end is kept so that writing can go on behind the entries. With the count at offset
        // 40 and entries up to 100, the four bytes at 40 are overwritten and the next record still
        // starts at 100.
        const long end = std::ftell(m_pFile);
        return std::fseek(m_pFile, m_lPosition, SEEK_SET) == 0 && FileWriteU32(m_pFile, count) &&
               std::fseek(m_pFile, end, SEEK_SET) == 0;
    }

private:
    FILE* m_pFile;
    long m_lPosition;
};

// The entries of the key lines of a block (none without the block) after
// their count: fn(found, written) writes the entry of one line, counting it
// in written, and returns false on failure.
template <typename Fn>
bool WriteKeyLineEntries(TextScript& script, FILE* file, const char* block, const char* key, Fn fn)
{
    // The count can't be known up front, because fn may accept a line without writing an entry for
    // it. Only what fn adds to written is recorded, and the reader loops exactly that often.
    CountPatch patch(file);
    uint32_t written = 0;
    if (!patch.Begin())
        return false;
    // Without the block no line is visited and End leaves the count at zero, so the reader still
    // finds its count field.
    LineRange body;
    if (script.FindBlock(block, body, nullptr, nullptr, 1) &&
        !ForEachKeyLine(script, &body, key, [&](bool found) { return fn(found, written); }))
        return false;
    return patch.End(written);
}

// Deletes a failed output. Backslashes become slashes first, since std::remove takes the path as
// it stands; its result is ignored, so a file that isn't there is no error.
void RemovePlainFile(const char* path)
{
    std::string plain(path);
    for (char& c : plain)
        if (c == '\\')
            c = '/';
    std::remove(plain.c_str());
}

// Writes all sections in the order ReadShaderFXBinary takes them: magic and version, common
// parent, inherit byte, public and private parameters, conditions, levels of detail, flags and
// default name, passes, special passes. The records carry no section marks, so a change here needs
// the same change in the reader and a new SHADERFX_VERSION.
bool WriteScript(TextScript& script, const char* path, FILE* file);
// The pass blocks of one kind after their count: a special pass starts with
// its slot (an unknown name is skipped), a rendering pass with its block name
// when it uses a shared pass file; then 1 and the used file, or 0 and the
// pass itself.
bool WritePassBlocks(TextScript& script, const char* path, FILE* file, bool special, TextureArray* textures,
                     ShaderParams* params);

}  // namespace

// After this call each script and pass file is compiled again when next asked for.
void ResetCompiledShaderFXLists()
{
    g_CompiledEffects.Clear();
    g_CompiledPasses.Clear();
}

// ---------------------------------------------------------------------------
// Reading

bool ShaderFX::LoadBinary(IFileStream* stream, const char* path)
{
    return ReadShaderFXBinary(this, stream, path);
}

// Fills the effect section by section as the stream is read. On false it keeps what was read up to
// then, as nothing is undone here. Effects and shared passes that can't be loaded only cost a
// warning, while a damaged record ends the load.
bool ReadShaderFXBinary(ShaderFX* fx, IFileStream* stream, const char* path)
{
    // Paths are pushed around the nested loads below. Meeting the same path here means that a
    // parent, condition or level of detail leads back to an effect still loading, which would
    // recurse without end.
    if (IsShaderFXLoading(path))
        FatalError("ShaderFX: Circular shader loading detected <%s>, parent <%s>", path, LastShaderFXLoad());

    uint32_t magic;
    uint32_t version;
    // The version must match exactly; a file of any other version is refused, not converted.
    if (!StreamReadU32(stream, magic) || !StreamReadU32(stream, version) || magic != SHADERFX_MAGIC ||
        version != SHADERFX_VERSION)
        return false;

    // The common parent.
    uint32_t length;
    // The length is checked against the bytes left before it sizes the buffer, so a damaged length
    // can't ask for a huge allocation.
    if (!StreamReadU32(stream, length) || length > StreamRemaining(stream))
        return false;
    if (length > 0) {
        String common;
        auto text = std::make_unique_for_overwrite<char[]>(length + 1);
        const bool read = stream->Read(text.get(), length);
        text[length] = 0;
        common = text.get();
        if (!read)
            return false;
        if (!common.IsEmpty()) {
            String resolved;
            ResolvePathString(common, &resolved);
            ShaderFX* slot = GetCommonShaderFX();
            // The last common effect is reused when the name matches. The slot holds no reference
            // of its own, so Share takes a new one, whereas Adopt below takes over the one
            // LoadShaderFX returns to its caller.
            if (slot && slot->GetName().EqualsNoCase(resolved)) {
                fx->m_pCommon = SharedRef<ShaderFX>::Share(slot);
            } else {
                // The push lets a parent that refers back to this path be caught by the check at
                // the top.
                PushShaderFXLoad(path);
                fx->m_pCommon = SharedRef<ShaderFX>::Adopt(LoadShaderFX(common));
                PopShaderFXLoad();
                // A parent that fails to load isn't fatal: the effect goes on without one and the
                // slot keeps its former value.
                if (fx->m_pCommon)
                    SetCommonShaderFX(fx->m_pCommon.Get());
                else
                    LogMessage("WARNING: Failed to load common shader <%s>", common.c_str());
            }
        }
    }

    uint8_t inheritConditions;
    uint8_t hasPublic;
    if (!StreamReadU8(stream, inheritConditions) || !StreamReadU8(stream, hasPublic))
        return false;
    // Public parameters go into GlobalShaderParams, shared by all effects, while the private ones
    // below stay with this effect.
    if (hasPublic && !GlobalShaderParams.LoadBinary(stream, true))
        return false;
    uint8_t hasPrivate;
    if (!StreamReadU8(stream, hasPrivate))
        return false;
    if (hasPrivate) {
        if (!fx->m_Params.LoadBinary(stream, false))
            return false;
        // The texture array gets one entry per texture parameter before any pass is read, because
        // each pass's Read is given both the array and the parameters.
        if (fx->m_Params.GetTextureCount() > 0)
            fx->m_Textures.Resize(fx->m_Params.GetTextureCount());
    }

    // Condition effects and levels of detail.
    uint32_t count;
    // An entry takes at least 8 bytes, 4 for the mask and 4 for the string length, so 80 remaining
    // bytes allow a count of 10 at most. This keeps a damaged count from driving the loop.
    if (!StreamReadU32(stream, count) || count > StreamRemaining(stream) / 8)
        return false;
    // One push covers both loops. Until the matching pop, errors must go through ok and break; a
    // return in between would leave the path marked as loading and make its next load look
    // circular.
    PushShaderFXLoad(path);
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        uint32_t mask;
        String name;
        if (!StreamReadU32(stream, mask) || !StreamReadString(stream, name)) {
            ok = false;
            break;
        }
        // A mask may occur only once. A repeat fails the whole load instead of replacing the first
        // effect.
        if (fx->m_Conditions.count(mask)) {
            LogMessage("WARNING: ShaderFX: Duplicate condition shaderfx <%s> found, Fx <%s>", name.c_str(), path);
            ok = false;
            break;
        }
        // A condition effect that can't be loaded is left out of the map, so the map gets no null
        // entry from here.
        SharedRef<ShaderFX> effect = SharedRef<ShaderFX>::Adopt(LoadShaderFX(name));
        if (effect)
            fx->m_Conditions[mask] = std::move(effect);
        else
            LogMessage("WARNING: ShaderFX -> Failed to load condition shaderfx <%s>, Fx <%s>", name.c_str(), path);
    }
    // When ok is already false the count isn't read and keeps its old value, which does no harm
    // because the next loop tests ok too.
    if (ok && (!StreamReadU32(stream, count) || count > StreamRemaining(stream) / 4))
        ok = false;
    for (uint32_t i = 0; i < count && ok; ++i) {
        String name;
        if (!StreamReadString(stream, name)) {
            ok = false;
            break;
        }
        // The name has already been read, so skipping a surplus entry leaves the stream at the
        // next one.
        if (fx->m_iLodCount >= MAX_SHADERFX_LODS) {
            LogMessage("WARNING: ShaderFX -> more than %d lods, <%s> is ignored, Fx <%s>", MAX_SHADERFX_LODS,
                       name.c_str(), path);
            continue;
        }
        SharedRef<ShaderFX> effect = SharedRef<ShaderFX>::Adopt(LoadShaderFX(name));
        if (effect)
            fx->m_apLods[fx->m_iLodCount++] = std::move(effect);
        else
            LogMessage("WARNING: ShaderFX -> Failed to load lod shaderfx <%s>, Fx <%s>", name.c_str(), path);
    }
    PopShaderFXLoad();
    if (!ok)
        return false;

    String defaultName;
    if (!StreamReadU32(stream, fx->m_dwEffectFlags) || !StreamReadString(stream, defaultName))
        return false;

    // Passes.
    if (!StreamReadU32(stream, count) || count > StreamRemaining(stream))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t shared;
        if (!StreamReadU8(stream, shared))
            return false;
        // A shared pass is stored as block name and file. The name belongs to this effect's
        // script, not to the pass file, and is used below to find the default pass.
        if (shared) {
            String name;
            String file;
            if (!StreamReadString(stream, name) || !StreamReadString(stream, file))
                return false;
            String resolved;
            ResolvePathString(file, &resolved);
            SharedRef<ShaderFXRenderPass> pass = SharedRef<ShaderFXRenderPass>::Adopt(LoadSharedPass(resolved));
            if (!pass) {
                LogMessage("WARNING: ShaderFX, can't load renderpass <%s>, fx <%s>", file.c_str(), path);
                continue;
            }
            pass->SetShared(true);
            // The reference is copied into AddPass, so pass is still valid for the message when
            // its condition word is taken.
            if (!fx->AddPass(pass)) {
                LogMessage("WARNING: ShaderFX failed to insert renderpass <%s>, fx<%s>", file.c_str(), path);
                PrintShaderFXCondition(pass->GetCondition());
                fx->Dump();
                continue;
            }
            if (!fx->m_pDefaultPass && name.EqualsNoCase(defaultName))
                fx->SetDefaultPass(pass.Get());
            continue;
        }
        SharedRef<ShaderFXRenderPass> pass = SharedRef<ShaderFXRenderPass>::Adopt(new ShaderFXRenderPass());
        if (!pass->Read(stream, &fx->m_Textures, &fx->m_Params, path)) {
            // The file cannot be followed past a damaged pass.
            LogMessage("WARNING: Can't load RenderingPass <%d>, in ShaderFX <%s>", static_cast<int>(i), path);
            return false;
        }
        if (!fx->AddPass(pass)) {
            LogMessage("WARNING: ShaderFX failed to insert renderpass<%s>, fx<%s>", pass->GetName().c_str(), path);
            PrintShaderFXCondition(pass->GetCondition());
            fx->Dump();
            continue;
        }
        // The first inserted pass with the default name wins; later ones of that name don't
        // replace it.
        if (!fx->m_pDefaultPass && pass->GetName().EqualsNoCase(defaultName))
            fx->SetDefaultPass(pass.Get());
    }

    // Special passes.
    if (!StreamReadU32(stream, count) || count > StreamRemaining(stream))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot;
        uint8_t shared;
        // The slot indexes m_apSpecialPasses, so only 0 to 7 are accepted.
        if (!StreamReadU32(stream, slot) || !StreamReadU8(stream, shared) || slot >= SPECIAL_PASS_COUNT)
            return false;
        SharedRef<ShaderFXRenderPass> pass;
        if (shared) {
            String file;
            if (!StreamReadString(stream, file))
                return false;
            String resolved;
            ResolvePathString(file, &resolved);
            pass = SharedRef<ShaderFXRenderPass>::Adopt(LoadSharedPass(resolved));
            if (!pass) {
                LogMessage("WARNING: ShaderFX, can't load renderpass <%s>, fx <%s>", file.c_str(), path);
                continue;
            }
            pass->SetShared(true);
        } else {
            pass = SharedRef<ShaderFXRenderPass>::Adopt(new ShaderFXRenderPass());
            if (!pass->Read(stream, &fx->m_Textures, &fx->m_Params, path)) {
                LogMessage("WARNING: Can't load RenderingPass in specialpass<%d>, in ShaderFX <%s>",
                           static_cast<int>(i), path);
                return false;
            }
        }
        // A second record for the same slot replaces the first.
        fx->m_apSpecialPasses[slot] = std::move(pass);
    }

    // Inheritance comes after the effect's own passes and special passes, so Inherit finds them in
    // place. The inherit byte decides whether the parent's conditions are included.
    if (fx->m_pCommon)
        fx->Inherit(fx->m_pCommon.Get(), inheritConditions == 1);
    // The last resort for a default pass: the map is ordered by condition word, so begin() is the
    // lowest one, 0x1 when passes sit under 0x4 and 0x1. With no passes the global default pass is
    // used.
    if (!fx->m_pDefaultPass) {
        LogMessage("WARNING: ShaderFX DefaultRenderPass not defined for <%s>", path);
        fx->SetDefaultPass(!fx->m_Passes.empty() ? fx->m_Passes.begin()->second.Get() : GetDefaultRenderPass());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writing

bool CompileShaderFX(const char* name, const char* output)
{
    String resolved;
    ResolvePathString(name, &resolved);
    // This is true also for a script still being written further up the call chain, which is how
    // two scripts that refer to each other come to an end.
    if (InList(g_CompiledEffects, resolved))
        return true;
    String target;
    if (output) {
        target = output;
    } else {
        std::string cut(resolved.c_str());
        if (cut.size() > MAX_RESOLVED_LENGTH)
            cut.resize(MAX_RESOLVED_LENGTH);
        target = ShaderFXBinaryPath(cut.c_str());
    }
    if (!WriteShaderFXBinary(resolved, target)) {
        LogMessage("WARNING: Failed to compile shaderfx <%s>", name);
        return false;
    }
    return true;
}

// The form used for names found inside a script. The writers ignore its result, so a broken
// reference is logged but doesn't fail the file that names it.
bool CompileReferencedShaderFX(const char* name)
{
    return CompileShaderFX(name, nullptr);
}

bool CompileSharedPass(const char* file)
{
    String resolved;
    ResolvePathString(file, &resolved);
    if (InList(g_CompiledPasses, resolved))
        return true;
    const String target = ShaderFXBinaryPath(resolved);
    if (!ShaderFXRenderPass::CompileFile(resolved, target)) {
        // CompileFile may have left part of the target behind; it is removed so that no partial
        // file remains to be loaded.
        RemovePlainFile(target);
        LogMessage("WARNING: Failed to compile ShaderFxRenderPass <%s>", resolved.c_str());
        return false;
    }
    g_CompiledPasses.Add(resolved);
    return true;
}

bool WriteShaderFXBinary(const char* scriptPath, const char* output)
{
    // The script is loaded before the output is opened, so an unreadable script leaves an existing
    // output file as it was.
    TextScript script;
    if (!script.Load(scriptPath)) {
        LogMessage("WARNING: Can't start parse ShaderFX <%s>", scriptPath);
        return false;
    }
    FILE* file = OpenPlainFileForWriting(output);
    if (!file)
        return false;
    // The name is entered first so that a reference back to this script
    // does not compile it again.
    String resolved;
    ResolvePathString(scriptPath, &resolved);
    g_CompiledEffects.Add(resolved);
    const bool ok = WriteScript(script, resolved, file);
    // The file is closed before it may be removed below, as some platforms refuse to delete an
    // open file.
    std::fclose(file);
    if (!ok) {
        // Nested compiles may have added names behind this one, so it is searched for rather than
        // taken as the last. If A compiled B and then failed, A is removed and B stays.
        for (int32_t i = g_CompiledEffects.Count() - 1; i >= 0; --i) {
            if (g_CompiledEffects[i].EqualsNoCase(resolved)) {
                g_CompiledEffects.RemoveAt(i);
                break;
            }
        }
        RemovePlainFile(output);
    }
    return ok;
}

namespace {

// Up to the parameters, failures gather in ok, whose short circuit stops further writing; later
// sections return at once. On false the caller deletes the output.
bool WriteScript(TextScript& script, const char* path, FILE* file)
{
    bool ok = FileWriteU32(file, SHADERFX_MAGIC) && FileWriteU32(file, SHADERFX_VERSION);

    // Common parent.
    if (script.FindKey("include_common", nullptr)) {
        char common[FILE_NAME_SIZE];
        // Reads from the line FindKey has just found, so no other search may come between the two.
        if (!script.GetQuoted(0, common, sizeof(common))) {
            LogMessage("WARNING: Invalid token specified for <include_common> key (%s)", path);
            common[0] = 0;
        }
        ok = ok && FileWriteString(file, common);
        // The name is in the file before the parent is compiled, and a failure there doesn't fail
        // this script.
        if (ok && common[0])
            CompileReferencedShaderFX(common);
    } else {
        // A bare zero is the length of an empty name, which the reader takes as no parent.
        ok = ok && FileWriteU32(file, 0);
    }

    // Inherit byte: whether the script has the key, with or without tokens.
    ok = ok && FileWriteU8(file, HasKey(script, "inheritance_conditions") ? 1 : 0);

    LineRange body;
    if (script.FindBlock("public", body, nullptr, nullptr, 1)) {
        ShaderParams publicParams;
        // The block is read twice: publicParams holds only this script's parameters, which are
        // what gets saved, while GlobalShaderParams also receives them and outlives this call.
        if (!publicParams.LoadText(script, &body, true) || !GlobalShaderParams.LoadText(script, &body, true))
            return false;
        ok = ok && FileWriteU8(file, 1) && publicParams.SaveBinary(file);
    } else {
        ok = ok && FileWriteU8(file, 0);
    }
    ShaderParams privateParams;
    TextureArray privateTextures;
    // Set before the array is sized or passed on, so that this compile-time array never counts as
    // a holder of textures.
    privateTextures.SetOwnsReferences(false);
    if (script.FindBlock("private", body, nullptr, nullptr, 1)) {
        if (!privateParams.LoadText(script, &body, true))
            return false;
        // Sized as the reader sizes its own array, one entry per texture parameter, before the
        // passes are written with it.
        privateTextures.Resize(privateParams.GetTextureCount());
        ok = ok && FileWriteU8(file, 1) && privateParams.SaveBinary(file);
    } else {
        ok = ok && FileWriteU8(file, 0);
    }
    if (!ok)
        return false;

    // Conditions.
    const bool conditions =
        WriteKeyLineEntries(script, file, "conditions", "condition", [&](bool found, uint32_t& written) {
            char name[FILE_NAME_SIZE];
            uint32_t mask = 0;
            // A mask joins render flags: fog and rim light give 0x1 | 0x40 = 0x41.
            if (!ReadConditionLine(script, found, path, mask, name, sizeof(name)))
                return false;
            // All bits set is what ParseRenderFlags gives for an unknown flag name. Such a line is
            // passed over without an entry or a count, and the file still succeeds.
            if (mask == 0xFFFFFFFF)
                return true;
            if (!FileWriteU32(file, mask) || !FileWriteString(file, name))
                return false;
            ++written;
            CompileReferencedShaderFX(name);
            return true;
        });
    if (!conditions)
        return false;

    // Levels of detail.
    const bool lods = WriteKeyLineEntries(script, file, "lods", "definelod", [&](bool found, uint32_t& written) {
        char name[FILE_NAME_SIZE];
        if (!ReadLodLine(script, found, path, name, sizeof(name)))
            return false;
        // With four definelod lines the first three are written, the fourth is only logged, and
        // the patched count is 3.
        if (written >= MAX_SHADERFX_LODS) {
            LogMessage("WARNING: ShaderFX -> more than %d lods, <%s> is ignored, Fx <%s>", MAX_SHADERFX_LODS, name,
                       path);
            return true;
        }
        if (!FileWriteString(file, name))
            return false;
        ++written;
        CompileReferencedShaderFX(name);
        return true;
    });
    if (!lods)
        return false;

    // Effect flags and the default pass.
    uint32_t effectFlags = 0;
    if (!ReadEffectFlags(script, path, effectFlags))
        return false;
    char defaultName[FILE_NAME_SIZE];
    // The name goes in front of the passes because the reader compares it with each pass as that
    // pass arrives.
    ReadDefaultPassName(script, defaultName, sizeof(defaultName));
    if (!FileWriteU32(file, effectFlags) || !FileWriteString(file, defaultName))
        return false;

    // Passes, then special passes.
    return WritePassBlocks(script, path, file, false, &privateTextures, &privateParams) &&
           WritePassBlocks(script, path, file, true, &privateTextures, &privateParams);
}

bool WritePassBlocks(TextScript& script, const char* path, FILE* file, bool special, TextureArray* textures,
                     ShaderParams* params)
{
    // Both kinds share this routine and differ in the block name, the leading slot and whether the
    // block name is stored with a used file.
    const char* blockName = special ? "SpecialPass" : "renderingpass";
    CountPatch patch(file);
    uint32_t written = 0;
    if (!patch.Begin())
        return false;
    const int32_t blocks = script.CountBlocks(blockName, nullptr);
    // FindBlock counts from 1, so the last block has the number blocks itself.
    for (int32_t n = 1; n <= blocks; ++n) {
        LineRange body;
        char header[FILE_NAME_SIZE];
        if (!script.FindBlock(blockName, body, header, nullptr, n, sizeof(header)))
            break;
        if (special) {
            // The slot is looked up before anything of the record is written, so an unknown name
            // can be skipped without leaving stray bytes.
            const int32_t slot = SpecialPassOfName(header);
            if (slot < 0) {
                LogMessage("WARNING: ShaderFX -> Unrecognized render pass <%s>", header);
                continue;
            }
            if (!FileWriteU32(file, static_cast<uint32_t>(slot)))
                return false;
        }
        if (script.FindKey("use", &body)) {
            char used[FILE_NAME_SIZE];
            if (!ReadUsedPassFile(script, path, used, sizeof(used)))
                return false;
            // A special pass needs no name, since its slot identifies it; a rendering pass keeps
            // its header for the default pass match.
            if (!FileWriteU8(file, 1) || (!special && !FileWriteString(file, header)) || !FileWriteString(file, used))
                return false;
            // The result is ignored: the record only names the file, and the reader warns and goes
            // on if that pass can't be loaded.
            CompileSharedPass(used);
        } else {
            if (!FileWriteU8(file, 0))
                return false;
            // A pass that can't be written fails the whole effect, as its record may be incomplete
            // and nothing in the file would let a reader skip it.
            if (!ShaderFXRenderPass::WriteFromText(script, body, textures, params, header, file)) {
                EffectScriptError(&script, static_cast<int32_t>(body.first),
                                  "Can't compile RenderingPass <%s>, in ShaderFX <%s>", header, path);
                return false;
            }
        }
        // Reached only when a full record is in the file, so skipped blocks don't count: three
        // blocks with one unknown name give 2.
        ++written;
    }
    return patch.End(written);
}

}  // namespace

}  // namespace Vask
