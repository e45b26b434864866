// The "SSPS" record of a RenderStateBlock in a compiled effect.
//
// Version 258 differs from 257 in the shader fields only: the pixel shader's
// version word and key and the vertex shader's version word and key follow
// the name even when the name is empty, so a block that unbinds a shader
// ("null") and the pixel shader's key survive the round trip. Version 257
// records are still read (their pixel-shader key is 0).
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderFXIO.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/ShaderServerLink.h"

#include <cstring>
#include <memory>

namespace Vask {

namespace {

// Marks the global tables in two places of the record: the set word of a parameter binding and the
// table word of a stage texture. Write stores 0 for anything else, and Read takes any other value
// as the caller's own params or textures.
constexpr uint32_t GLOBAL_SET = 0xFFFFFFFF;

// Bindings are saved by parameter name because binding.index is only a position in the set's array
// of that kind; ReadBindings looks the name up again and stores the new position. A null set, an
// index past the end of the array or an unknown kind gives an empty name instead of an
// out-of-range access.
const char* BindingName(const ParameterBinding& binding)
{
    const ShaderParams* set = binding.params;
    if (!set)
        return "";
    switch (binding.kind) {
    case BINDING_FLOAT:
        return binding.index < set->GetFloatCount() ? set->GetFloat(binding.index).name.c_str() : "";
    case BINDING_INT:
        return binding.index < set->GetIntCount() ? set->GetInt(binding.index).name.c_str() : "";
    case BINDING_VECTOR:
        return binding.index < set->GetVectorCount() ? set->GetVector(binding.index).name.c_str() : "";
    case BINDING_COLOR:
        return binding.index < set->GetColorCount() ? set->GetColor(binding.index).name.c_str() : "";
    case BINDING_VECTOR4:
        return binding.index < set->GetArrayCount() ? set->GetArray(binding.index).name.c_str() : "";
    default:
        return "";
    }
}

// The reverse of BindingName: finds the position of a name in the array of the binding's kind. The
// set must not be null. An unknown kind gives -1, which ReadBindings handles like a name that was
// not found.
int32_t FindBindingName(const ShaderParams* set, uint8_t kind, const char* name)
{
    switch (kind) {
    case BINDING_FLOAT:
        return set->FindFloat(name);
    case BINDING_INT:
        return set->FindInt(name);
    case BINDING_VECTOR:
        return set->FindVector(name);
    case BINDING_COLOR:
        return set->FindColor(name);
    case BINDING_VECTOR4:
        return set->FindVector4(name);
    default:
        return -1;
    }
}

// Writes the count, then 8 bytes per pair. As in the other list writers here, ok stops further
// output after the first failure although the loop runs on, so the result covers the whole list.
bool WritePairs(FILE* file, const GrowArray<StatePair>& pairs)
{
    bool ok = FileWriteI32(file, pairs.Count());
    for (const StatePair& pair : pairs)
        ok = ok && FileWriteU32(file, pair.state) && FileWriteU32(file, pair.value);
    return ok;
}

// An entry is kind, target, name, a, b and the set word. The index itself is not stored, and a set
// other than GlobalShaderParams is stored as 0, so the reader has to be given the matching set.
bool WriteBindings(FILE* file, const GrowArray<ParameterBinding>& bindings)
{
    bool ok = FileWriteI32(file, bindings.Count());
    for (const ParameterBinding& binding : bindings) {
        ok = ok && FileWriteU8(file, binding.kind) && FileWriteU8(file, binding.target) &&
             FileWriteString(file, binding.kind > BINDING_VECTOR4 ? "" : BindingName(binding)) &&
             FileWriteU16(file, binding.a) && FileWriteU16(file, binding.b) &&
             FileWriteU32(file, binding.params == &GlobalShaderParams ? GLOBAL_SET : 0u);
    }
    return ok;
}

// The four values come before the register, 20 bytes per row; ReadRows relies on both the order
// and the size.
bool WriteRows(FILE* file, const GrowArray<ShaderConstantRow>& rows)
{
    bool ok = FileWriteI32(file, rows.Count());
    for (const ShaderConstantRow& row : rows)
        ok = ok && FileWriteF32(file, row.value[0]) && FileWriteF32(file, row.value[1]) &&
             FileWriteF32(file, row.value[2]) && FileWriteF32(file, row.value[3]) && FileWriteU32(file, row.reg);
    return ok;
}

bool WriteGlobalRefs(FILE* file, const GrowArray<GlobalConstantRef>& refs)
{
    bool ok = FileWriteI32(file, refs.Count());
    for (const GlobalConstantRef& ref : refs)
        ok = ok && FileWriteU8(file, ref.reg) && FileWriteU8(file, ref.count) && FileWriteU16(file, ref.first);
    return ok;
}

// Four single bytes per entry, in the order ReadLightRefs takes them.
bool WriteLightRefs(FILE* file, const GrowArray<LightConstantRef>& refs)
{
    bool ok = FileWriteI32(file, refs.Count());
    for (const LightConstantRef& ref : refs)
        ok = ok && FileWriteU8(file, ref.reg) && FileWriteU8(file, ref.count) && FileWriteU8(file, ref.firstLight) &&
             FileWriteU8(file, ref.kind);
    return ok;
}

bool WriteColor(FILE* file, const D3DCOLORVALUE& c)
{
    return FileWriteF32(file, c.r) && FileWriteF32(file, c.g) && FileWriteF32(file, c.b) && FileWriteF32(file, c.a);
}

bool ReadColor(IFileStream* stream, D3DCOLORVALUE& c)
{
    return StreamReadF32(stream, c.r) && StreamReadF32(stream, c.g) && StreamReadF32(stream, c.b) &&
           StreamReadF32(stream, c.a);
}

// A count that the remaining bytes can hold (entrySize bytes at least per
// entry); a count below 1 reads nothing.
bool ReadCount(IFileStream* stream, uint32_t entrySize, int32_t& count)
{
    if (!StreamReadI32(stream, count))
        return false;
    // A negative count is turned into 0 and accepted, so the list stays empty and reading goes on
    // with the next field.
    if (count < 1) {
        count = 0;
        return true;
    }
    // The product is formed in 64 bits: a count of 0x20000000 with 8-byte entries would wrap to 0
    // in 32 bits and pass. For example, 100 pairs need 800 remaining bytes, so a damaged count is
    // refused before any entry is read.
    return static_cast<uint64_t>(count) * entrySize <= StreamRemaining(stream);
}

// A counted list of entries of at least entrySize bytes, each read by
// readEntry (false for a short read).
template <class T, class ReadEntry>
bool ReadList(IFileStream* stream, uint32_t entrySize, GrowArray<T>& list, ReadEntry readEntry)
{
    int32_t count;
    if (!ReadCount(stream, entrySize, count))
        return false;
    // Entries are appended to what the list already holds, so the caller has to clear it first.
    // When an entry fails, those read before it stay in the list.
    for (int32_t i = 0; i < count; ++i) {
        T entry;
        if (!readEntry(entry))
            return false;
        list.Add(entry);
    }
    return true;
}

bool ReadPairs(IFileStream* stream, GrowArray<StatePair>& pairs)
{
    return ReadList(stream, 8, pairs, [stream](StatePair& pair) {
        return StreamReadU32(stream, pair.state) && StreamReadU32(stream, pair.value);
    });
}

bool ReadBindings(IFileStream* stream, ShaderParams* params, GrowArray<ParameterBinding>& bindings)
{
    int32_t count;
    // The fixed fields take 10 bytes (1 + 1 + 2 + 2 + 4), which leaves 4 of the 14 for the name at
    // its shortest.
    if (!ReadCount(stream, 14, count))
        return false;
    for (int32_t i = 0; i < count; ++i) {
        ParameterBinding binding;
        String name;
        uint32_t setFlag;
        if (!StreamReadU8(stream, binding.kind) || !StreamReadU8(stream, binding.target) ||
            !StreamReadString(stream, name) || !StreamReadU16(stream, binding.a) || !StreamReadU16(stream, binding.b) ||
            !StreamReadU32(stream, setFlag))
            return false;
        // The set is chosen only after the whole entry has been read, so the skips below leave the
        // stream at the start of the next entry.
        ShaderParams* set = setFlag == GLOBAL_SET ? &GlobalShaderParams : params;
        if (!set)
            continue;
        const int32_t index = FindBindingName(set, binding.kind, name);
        // A parameter the set no longer has costs only its binding: the entry is dropped, the load
        // goes on, and the list may end up shorter than the stored count.
        if (index < 0)
            continue;
        binding.index = static_cast<uint16_t>(index);
        binding.params = set;
        bindings.Add(binding);
    }
    return true;
}

bool ReadRows(IFileStream* stream, GrowArray<ShaderConstantRow>& rows)
{
    return ReadList(stream, 20, rows, [stream](ShaderConstantRow& row) {
        return StreamReadF32(stream, row.value[0]) && StreamReadF32(stream, row.value[1]) &&
               StreamReadF32(stream, row.value[2]) && StreamReadF32(stream, row.value[3]) &&
               StreamReadU32(stream, row.reg);
    });
}

bool ReadGlobalRefs(IFileStream* stream, GrowArray<GlobalConstantRef>& refs)
{
    return ReadList(stream, 4, refs, [stream](GlobalConstantRef& ref) {
        return StreamReadU8(stream, ref.reg) && StreamReadU8(stream, ref.count) && StreamReadU16(stream, ref.first);
    });
}

bool ReadLightRefs(IFileStream* stream, GrowArray<LightConstantRef>& refs)
{
    return ReadList(stream, 4, refs, [stream](LightConstantRef& ref) {
        if (!StreamReadU8(stream, ref.reg) || !StreamReadU8(stream, ref.count) ||
            !StreamReadU8(stream, ref.firstLight) || !StreamReadU8(stream, ref.kind))
            return false;
        // Keeps the kind within 0 to 3 whatever the byte holds; a stored 6 becomes 2.
        ref.kind &= 3;
        return true;
    });
}

// Reads a length that leaves out the terminator, then the text with its terminator. A length of 0
// has no text bytes after it, not even a terminator.
bool ReadShaderName(IFileStream* stream, String& name)
{
    uint32_t length;
    // The text takes length + 1 bytes, hence >= and not >: a length of 9 needs 10 bytes and is
    // refused when only 9 remain. The check also bounds the allocation below by the size of the
    // stream.
    if (!StreamReadU32(stream, length) || length >= StreamRemaining(stream))
        return false;
    if (length == 0) {
        name = "";
        return true;
    }
    auto text = std::make_unique_for_overwrite<char[]>(length + 1);
    const bool ok = stream->Read(text.get(), length + 1);
    // Ends the text here whatever the last byte read was, so that assigning the name cannot run
    // past the buffer.
    text[length] = 0;
    if (ok)
        name = text.get();
    return ok;
}

}  // namespace

// Writes the fields in exactly the order Read takes them, always in the 258 layout. The device
// state block and the shader objects are left out, as they are rebuilt from the names, keys and
// lists. After a failure nothing more is written, but the part already written stays in the file.
bool RenderStateBlock::Write(FILE* file) const
{
    bool ok = FileWriteU32(file, STATE_BLOCK_MAGIC) && FileWriteU32(file, STATE_BLOCK_VERSION) &&
              FileWriteU32(file, m_dwFlags) && FileWriteI32(file, m_iStageCount);
    ok = ok && WriteColor(file, m_Material.Diffuse) && WriteColor(file, m_Material.Ambient) &&
         WriteColor(file, m_Material.Specular) && WriteColor(file, m_Material.Emissive) &&
         FileWriteF32(file, m_Material.Power);
    ok = ok && FileWriteU8(file, m_bRestore) && FileWriteI32(file, m_iSkipLights) && WritePairs(file, m_aRenderStates);
    // All eight stages are written whatever m_iStageCount says, so the record needs no stage count
    // to be parsed.
    for (int32_t stage = 0; stage < MAX_STAGES; ++stage) {
        // Only whether the texture comes from the global slots is stored, not which array it
        // belongs to; Read attaches the array its caller passes.
        const StageTextureBinding& texture = m_aTextures[stage];
        ok = ok && WritePairs(file, m_aStageStates[stage]) && WritePairs(file, m_aSamplerStates[stage]) &&
             FileWriteU32(file, texture.global ? GLOBAL_SET : 0u) &&
             FileWriteI32(file, texture.index);
    }
    // For the name "abc" this writes the length 3 and then 4 bytes, the last being the terminator;
    // an empty name writes only the length 0.
    const uint32_t psLength = static_cast<uint32_t>(m_PixelShaderName.Length());
    ok = ok && FileWriteU32(file, psLength);
    if (psLength)
        ok = ok && FileWriteBytes(file, m_PixelShaderName.c_str(), psLength + 1);
    ok = ok && FileWriteU32(file, m_dwPixelShaderVersion) && FileWriteU32(file, m_PixelShaderKey.flags);
    const uint32_t vsLength = static_cast<uint32_t>(m_VertexShaderName.Length());
    ok = ok && FileWriteU32(file, vsLength);
    if (vsLength)
        ok = ok && FileWriteBytes(file, m_VertexShaderName.c_str(), vsLength + 1);
    ok = ok && FileWriteU32(file, m_dwVertexShaderVersion) && WriteKey(file, m_VertexShaderKey);
    ok = ok && WriteBindings(file, m_aDynamicBindings) && WriteBindings(file, m_aStaticBindings);
    ok = ok && WriteRows(file, m_aPSConstants) && WriteRows(file, m_aVSConstants);
    // The vertex shader's list comes first here, while the constant rows and the light references
    // put the pixel shader's first. Read follows the same mixed order, so a swap has to be made on
    // both sides.
    ok = ok && WriteGlobalRefs(file, m_aGlobalVS) && WriteGlobalRefs(file, m_aGlobalPS);
    ok = ok && WriteLightRefs(file, m_aLightPS) && WriteLightRefs(file, m_aLightVS);
    return ok;
}

// Fills the block from a 257 or 258 record. A wrong magic or version returns false with the block
// untouched, whereas a later failure leaves it partly filled. The bindings keep textures and
// params as plain pointers, so both must outlive the block's use of them.
bool RenderStateBlock::Read(IFileStream* stream, TextureArray* textures, ShaderParams* params)
{
    uint32_t magic;
    uint32_t version;
    if (!stream || !StreamReadU32(stream, magic) || !StreamReadU32(stream, version) || magic != STATE_BLOCK_MAGIC ||
        (version != STATE_BLOCK_VERSION && version != STATE_BLOCK_VERSION_NO_KEY))
        return false;
    // Reset leaves the bindings and constants alone, so they are cleared here; the list readers
    // append, and a second Read would otherwise mix old entries with new ones.
    Reset();
    m_aDynamicBindings.Clear();
    m_aStaticBindings.Clear();
    m_aPSConstants.Clear();
    m_aVSConstants.Clear();
    m_aGlobalVS.Clear();
    m_aGlobalPS.Clear();
    m_aLightPS.Clear();
    m_aLightVS.Clear();

    // Held in a local until the whole record has been read, so a failed load does not take over
    // the stored flags.
    uint32_t flags;
    bool ok = StreamReadU32(stream, flags) && StreamReadI32(stream, m_iStageCount);
    ok = ok && ReadColor(stream, m_Material.Diffuse) && ReadColor(stream, m_Material.Ambient) &&
         ReadColor(stream, m_Material.Specular) && ReadColor(stream, m_Material.Emissive) &&
         StreamReadF32(stream, m_Material.Power);
    ok = ok && StreamReadU8(stream, m_bRestore) && StreamReadI32(stream, m_iSkipLights) &&
         ReadPairs(stream, m_aRenderStates);
    if (!ok)
        return false;
    // Limits the count to 0 to 8, the size of the stage arrays: 12 becomes 8 and -3 becomes 0.
    if (m_iStageCount < 0 || m_iStageCount > MAX_STAGES)
        m_iStageCount = m_iStageCount < 0 ? 0 : MAX_STAGES;
    for (int32_t stage = 0; stage < MAX_STAGES; ++stage) {
        uint32_t tableFlag;
        int32_t index;
        if (!ReadPairs(stream, m_aStageStates[stage]) || !ReadPairs(stream, m_aSamplerStates[stage]) ||
            !StreamReadU32(stream, tableFlag) || !StreamReadI32(stream, index))
            return false;
        StageTextureBinding& binding = m_aTextures[stage];
        // Anything below -2 counts as uncontrolled, so -7 becomes -2, while -1 keeps its own
        // meaning of a stage that gets no texture.
        binding.index = index < STAGE_UNCONTROLLED ? STAGE_UNCONTROLLED : index;
        binding.global = binding.index != STAGE_UNCONTROLLED && tableFlag == GLOBAL_SET;
        // An uncontrolled stage ends up with neither the global flag nor an array, and a global
        // one with no array, so at most one source is set.
        binding.array = binding.index != STAGE_UNCONTROLLED && !binding.global ? textures : nullptr;
    }

    ok = ReadShaderName(stream, m_PixelShaderName);
    // In a 257 record an empty name is followed directly by the vertex shader's name. Reading a
    // version word there would swallow that name's length and shift all later fields.
    if (ok && (version == STATE_BLOCK_VERSION || !m_PixelShaderName.IsEmpty()))
        ok = StreamReadU32(stream, m_dwPixelShaderVersion);
    if (ok && version == STATE_BLOCK_VERSION)
        ok = StreamReadU32(stream, m_PixelShaderKey.flags);
    ok = ok && ReadShaderName(stream, m_VertexShaderName);
    // The same rule as for the pixel shader, but here the four key words are present or absent
    // together with the version word in both versions.
    if (ok && (version == STATE_BLOCK_VERSION || !m_VertexShaderName.IsEmpty()))
        ok = StreamReadU32(stream, m_dwVertexShaderVersion) && ReadKey(stream, m_VertexShaderKey);
    // With null params, only bindings to the global set survive; the others are read past and
    // dropped.
    ok = ok && ReadBindings(stream, params, m_aDynamicBindings) && ReadBindings(stream, params, m_aStaticBindings);
    ok = ok && ReadRows(stream, m_aPSConstants) && ReadRows(stream, m_aVSConstants);
    ok = ok && ReadGlobalRefs(stream, m_aGlobalVS) && ReadGlobalRefs(stream, m_aGlobalPS);
    ok = ok && ReadLightRefs(stream, m_aLightPS) && ReadLightRefs(stream, m_aLightVS);
    if (!ok)
        return false;
    // The shaders are made and the state recorded at the first Record.
    m_dwFlags = flags | RSB_DIRTY | RSB_PIXEL_SHADER_CHANGED | RSB_VERTEX_SHADER_CHANGED;
    return true;
}

// ---------------------------------------------------------------------------

bool RenderStateBlock::WriteKey(FILE* file, const VertexShaderKey& key)
{
    // Four 32-bit words, 16 bytes, in the order ReadKey expects. The key carries no version of its
    // own, so a change of layout needs a new version of the record around it.
    return FileWriteU32(file, key.flags) && FileWriteI32(file, key.pointLights) &&
           FileWriteI32(file, key.directionalLights) && FileWriteU32(file, key.texCoords);
}

bool RenderStateBlock::ReadKey(IFileStream* stream, VertexShaderKey& key)
{
    // A short read returns false but may already have replaced the first members of the key.
    return StreamReadU32(stream, key.flags) && StreamReadI32(stream, key.pointLights) &&
           StreamReadI32(stream, key.directionalLights) && StreamReadU32(stream, key.texCoords);
}

}  // namespace Vask
