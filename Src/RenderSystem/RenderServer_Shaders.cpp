// Vertex and pixel shaders by name and permutation key: HLSL compiled with
// the key as preprocessor defines, assembly, precompiled pixel objects, the
// shader cache (ShaderCache.h), and the tables that share equal requests.
//
// A source that does not compile, lacks its version tag or names an include
// that is missing or empty gives no shader: the fault is logged with the file
// and the effect being loaded falls back to the default effect.
#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Platform/Graphics/D3DX/D3DX9Shader.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/ShaderCache.h"
#include "RenderSystem/ShaderFX.h"
#include "RenderSystem/ShaderFXIO.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

namespace Vask {

namespace {

// The position of a name is its slot in m_awRegisters, and cache files store registers by slot.
// Changing the order would make existing cache files assign registers to the wrong constants.
const char* const PIXEL_REGISTER_NAMES[PIXEL_SHADER_REGISTERS] = {"Color0", "Color1", "AmbientColor", "MatSpecular"};

// Ordered by slot like the pixel names, and read through the VSREG_ indices, such as
// VSREG_BONES_PALETTE. A change here has to be made there too.
const char* const VERTEX_REGISTER_NAMES[VERTEX_SHADER_REGISTERS] = {
    "TBonesPalette",   "TWorldViewProjection", "TWorldView",     "TWorld",         "TCameraView",
    "TInvCameraView",  "TCameraProj",          "TCameraViewProj", "TClipPlane1",   "TClipPlane2",
    "TClipPlane3",     "TClipPlane4",          "TCameraPosition", "TCameraWorldPos", "FogParameters",
    "TBatchedWorldViewProj", "TDiffuseColor",  "TAmbientColor",  "TProjection",    "TProjection2",
    "TShadowMap_1",    "TShadowMap_2",         "TDeformFactor1", "TAmbientCube",   "DetailParameters",
};

// The path of the source being compiled or assembled; the include handler
// looks for includes beside it.
const char* g_pCurrentSource = nullptr;

// Serves D3DX's include requests from the virtual file system and owns each text from Open to
// Close. The one shared instance and g_pCurrentSource serve a single compile at a time.
class ShaderIncludeHandler final : public ID3DXInclude {
public:
    ~ShaderIncludeHandler() override = default;

    HRESULT Open(D3DXINCLUDE_TYPE, LPCSTR pFileName, LPCVOID, LPCVOID* ppData, UINT* pBytes) override
    {
        String path;
        // A colon marks a path with a prefix that has to be resolved; other names are tried as
        // they stand.
        if (std::strchr(pFileName, ':'))
            ResolvePathString(pFileName, &path);
        else
            path = pFileName;
        IFileStream* stream = VFS_OpenFile(path.c_str(), VFS_MODE_READ);
        // Second try, in the folder of the source. For "shaders\water\lit.vsh" including
        // "fog.inc", the name alone is tried first and then "shaders\water\fog.inc".
        if (!stream && g_pCurrentSource) {
            const char* slash = std::strrchr(g_pCurrentSource, '\\');
            const char* forward = std::strrchr(g_pCurrentSource, '/');
            // Paths may mix both separators, so the one further right ends the folder.
            if (forward && (!slash || forward > slash))
                slash = forward;
            if (slash && slash != g_pCurrentSource) {
                String beside;
                std::string folder(g_pCurrentSource, static_cast<size_t>(slash - g_pCurrentSource));
                beside = folder.c_str();
                beside += "\\";
                beside += pFileName;
                stream = VFS_OpenFile(beside.c_str(), VFS_MODE_READ);
                if (stream)
                    path = beside;
            }
        }
        if (!stream) {
            EffectFault("Include file <%s> not found.", pFileName);
            return E_FAIL;
        }
        const uint32_t size = stream->Size();
        if (size == 0) {
            VFS_CloseFile(stream);
            EffectFault("Include file <%s> zero sized.", pFileName);
            return E_FAIL;
        }
        auto owned = std::make_unique_for_overwrite<uint8_t[]>(size);
        uint8_t* buffer = owned.get();
        const bool read = stream->Read(buffer, size);
        VFS_CloseFile(stream);
        if (!read) {
            EffectFault("Include file <%s> not found.", pFileName);
            return E_FAIL;
        }
        // Notes the text under the path where it was found, which may be the one beside the
        // source. BuildCode begins the list with BeginShaderSources and notes the main source
        // first.
        NoteShaderSource(path.c_str(), buffer, size);
        // Moving the owner keeps the heap block where it is, so buffer stays valid for the
        // compiler even when the vector grows.
        m_buffers.push_back(std::move(owned));
        *ppData = buffer;
        *pBytes = size;
        return S_OK;
    }

    HRESULT Close(LPCVOID pData) override
    {
        // Finds the text by the address that Open handed out; an address it does not know is
        // ignored.
        for (size_t i = 0; i < m_buffers.size(); ++i) {
            if (m_buffers[i].get() == pData) {
                m_buffers.erase(m_buffers.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        return S_OK;
    }

private:
    std::vector<std::unique_ptr<uint8_t[]>> m_buffers;
};

ShaderIncludeHandler g_includeHandler;

// The define list of a key; the texts live in static buffers rebuilt for
// each compile.
struct DefineList {
    // Room for the largest vertex key: 5 numbers, 13 flags and the closing null entry make 19. A
    // new flag or number has to be checked against both array sizes.
    D3DXMACRO macros[20];
    char numbers[5][16];
};

// Fills the list with the number defines and one empty define per active flag. The macros point
// into list->numbers, so the list has to outlive the compile.
const D3DXMACRO* BuildVertexShaderDefines(const VertexShaderKey& key, int32_t maxBones, DefineList* list)
{
    int n = 0;
    int number = 0;
    auto addNumber = [&](const char* name, int32_t value) {
        std::snprintf(list->numbers[number], sizeof(list->numbers[number]), "%d", value);
        list->macros[n++] = D3DXMACRO{name, list->numbers[number++]};
    };
    // Two counts share one field: 0x0102 means 2 texture coordinate sets in the low byte and 1
    // projector in the next.
    const int32_t texCoords = static_cast<int32_t>(key.texCoords & 0xFF);
    const int32_t projectors = static_cast<int32_t>((key.texCoords >> 8) & 0xFF);
    if (key.pointLights >= 1)
        addNumber("NUM_POINTLIGHTS", key.pointLights);
    if (key.directionalLights > 0)
        addNumber("NUM_DIRLIGHTS", key.directionalLights);
    if (projectors != 0)
        addNumber("NUM_PROJECTORS", projectors);
    // Defined even when it is 0, unlike the light and projector counts, whose defines are absent
    // at 0.
    addNumber("NUM_TEXCOORDS", texCoords);
    struct Flag {
        uint32_t bit;
        const char* name;
        bool whenClear;
    };
    static const Flag flags[] = {
        {VSKEY_FOG, "FOG_ENABLED", false},
        {VSKEY_LIGHTING, "LIGHTING_ENABLED", false},
        {VSKEY_BATCHING, "BATCHING_ENABLED", false},
        {VSKEY_VERTEX_COLORS, "VERTEX_COLORS_ENABLED", false},
        {VSKEY_INTENSITY, "INTENSITY_ENABLED", false},
        {VSKEY_NO_AMBIENT, "AMBIENT_ENABLED", true},
        {VSKEY_SPECULAR, "SPECULAR_ENABLED", false},
        {VSKEY_AMBIENT_CUBE, "AMBIENT_CUBE", false},
        {VSKEY_SPHERICAL_HARMONICS, "SPHERICAL_HARMONICS", false},
        {VSKEY_SKINNED_2, "SKINNED_2", false},
        {VSKEY_SKINNED_3, "SKINNED_3", false},
        {VSKEY_SKINNED_4, "SKINNED_4", false},
        {VSKEY_DEFORM, "DEFORM_ENABLED", false},
    };
    for (const Flag& flag : flags) {
        // whenClear turns the test round. VSKEY_NO_AMBIENT is such a bit: clear, it defines
        // AMBIENT_ENABLED; set, it defines nothing. A key without flags therefore still compiles
        // with ambient light.
        const bool set = (key.flags & flag.bit) != 0;
        if (set != flag.whenClear)
            list->macros[n++] = D3DXMACRO{flag.name, ""};
    }
    addNumber("BONES_PALETTE_SIZE", maxBones);
    // D3DX finds the end of the list by this null entry.
    list->macros[n] = D3DXMACRO{nullptr, nullptr};
    return list->macros;
}

const D3DXMACRO* BuildPixelShaderDefines(const PixelShaderKey& key, DefineList* list)
{
    // A null list means no defines to D3DX, so the buffer is left untouched here.
    if (key.flags == 0)
        return nullptr;
    int n = 0;
    if (key.flags & 0x1)
        list->macros[n++] = D3DXMACRO{"SPECULARMASK_ENABLED", ""};
    list->macros[n] = D3DXMACRO{nullptr, nullptr};
    return list->macros;
}

// Register of a named constant: 0xFFFF when the table has none of that name,
// 0 when its description cannot be read.
uint16_t GetConstantRegister(ID3DXConstantTable* table, const char* name)
{
    D3DXHANDLE handle = table->GetConstantByName(nullptr, name);
    if (!handle)
        return SHADER_NO_REGISTER;
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    if (FAILED(table->GetConstantDesc(handle, &desc, &count)))
        return 0;
    return static_cast<uint16_t>(desc.RegisterIndex);
}

// The text after the first dot of the file name (not of a folder name).
const char* ExtensionOf(const char* path)
{
    // The first dot counts, not the last: "fx/water.psa" gives "psa", but "fx/water.v2.psa" gives
    // "v2.psa" and is not taken for assembly. Without a dot the result is an empty text, not null.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':')
            name = p + 1;
    const char* dot = std::strchr(name, '.');
    return dot ? dot + 1 : "";
}

// What the two kinds of shader differ in.
template <class T>
struct ShaderKind;

// Names, slot count, cache tag and device call for pixel shaders; the templates below reach
// whatever depends on the kind through this.
template <>
struct ShaderKind<PixelShader> {
    using Object = IDirect3DPixelShader9;
    static constexpr const char* NAME = "pixel";
    static constexpr int REGISTERS = PIXEL_SHADER_REGISTERS;
    static constexpr uint32_t CACHE_MAGIC = PIXEL_SHADER_CACHE_MAGIC;
    static const char* RegisterName(int slot) { return PIXEL_REGISTER_NAMES[slot]; }
    static HRESULT Create(IDirect3DDevice9* device, const DWORD* code, Object** object)
    {
        return device->CreatePixelShader(code, object);
    }
};

template <>
struct ShaderKind<VertexShader> {
    using Object = IDirect3DVertexShader9;
    static constexpr const char* NAME = "vertex";
    static constexpr int REGISTERS = VERTEX_SHADER_REGISTERS;
    static constexpr uint32_t CACHE_MAGIC = VERTEX_SHADER_CACHE_MAGIC;
    static const char* RegisterName(int slot) { return VERTEX_REGISTER_NAMES[slot]; }
    static HRESULT Create(IDirect3DDevice9* device, const DWORD* code, Object** object)
    {
        return device->CreateVertexShader(code, object);
    }
};

// The device object of shader code, once more after evicting managed
// resources when video memory ran out.
template <class T>
HRESULT CreateShaderObject(IDirect3DDevice9* device, const DWORD* code, typename ShaderKind<T>::Object** object)
{
    // The second attempt is limited to the one error that eviction can cure; other failures go
    // straight to the caller.
    HRESULT hr = ShaderKind<T>::Create(device, code, object);
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        device->EvictManagedResources();
        hr = ShaderKind<T>::Create(device, code, object);
    }
    return hr;
}

template <class T>
typename ShaderKind<T>::Object* CreateDeviceShader(IDirect3DDevice9* device, const DWORD* code, const char* path)
{
    // Without a device the call takes the same path as a failure: it is logged and null comes
    // back. On success the caller owns the one reference.
    typename ShaderKind<T>::Object* shader = nullptr;
    HRESULT hr = D3DERR_INVALIDCALL;
    if (device)
        hr = CreateShaderObject<T>(device, code, &shader);
    if (FAILED(hr) || !shader) {
        LogMessage("Failed to create %s shader <%s>, code(0x%X)", ShaderKind<T>::NAME, path,
                   static_cast<unsigned>(hr));
        return nullptr;
    }
    return shader;
}

// The shader of a cache file, or null when there is none or its code does
// not make a device shader.
template <class T>
T* ShaderFromCache(IDirect3DDevice9* device, const String& cachePath)
{
    using Kind = ShaderKind<T>;
    // The code must live until the device object is made, which keeps its own copy. The registers
    // come from the file, so a cached shader needs no constant table.
    std::vector<uint8_t> cached;
    uint16_t registers[Kind::REGISTERS];
    if (!ReadShaderCache(cachePath.c_str(), Kind::CACHE_MAGIC, Kind::REGISTERS, cached, registers))
        return nullptr;
    typename Kind::Object* object = nullptr;
    const HRESULT hr = CreateShaderObject<T>(device, reinterpret_cast<const DWORD*>(cached.data()), &object);
    if (FAILED(hr) || !object) {
        LogMessage("WARNING: Failed to create %s cached shader <%s>, code(0x%X)", Kind::NAME, cachePath.c_str(),
                   static_cast<unsigned>(hr));
        return nullptr;
    }
    // The new shader takes over the device object's reference. Name, key and server are filled in
    // later by AddShader.
    T* shader = new T();
    shader->m_pShader = object;
    std::memcpy(shader->m_awRegisters, registers, sizeof(registers));
    return shader;
}

// The registers of the named constants, from the constant table of compiled
// code.
template <class T>
void ReadShaderRegisters(T* shader, const DWORD* words, const char* path)
{
    // If the table cannot be read, the shader is still usable as an object and its registers keep
    // the values from its constructor.
    ID3DXConstantTable* table = nullptr;
    if (FAILED(D3DXGetShaderConstantTable(words, &table)) || !table) {
        LogMessage("WARNING: Failed to initialize %s shader constant table <%s>", ShaderKind<T>::NAME, path);
        return;
    }
    for (int slot = 0; slot < ShaderKind<T>::REGISTERS; ++slot)
        shader->m_awRegisters[slot] = GetConstantRegister(table, ShaderKind<T>::RegisterName(slot));
    table->Release();
}

// Writes compiled code and its registers to the cache when caching is on.
template <class T>
void CacheShader(const T* shader, const String& cachePath, ID3DXBuffer* code)
{
    // r_shadercache governs writing and r_shaderusecache reading, independently of each other. A
    // failed write is logged and the shader stays in use.
    if (r_shadercache.GetBool() &&
        !WriteShaderCache(cachePath.c_str(), ShaderKind<T>::CACHE_MAGIC, code->GetBufferPointer(),
                          code->GetBufferSize(), shader->m_awRegisters, ShaderKind<T>::REGISTERS))
        LogMessage("WARNING: Failed to cache %s shader %s", ShaderKind<T>::NAME, cachePath.c_str());
}

// The variant of a name and key already in a table, with one more holder.
template <class T, class Bucket, class Key>
T* ShareShader(Bucket* buckets, const String& path, const Key& wanted)
{
    // The bucket list links one head per name, and shaders of that name with other keys hang from
    // the head. So the search finds the name first and then walks the variants, the head included.
    for (T* head = buckets[ShaderNameHash(path.c_str())].first; head; head = head->m_pNext) {
        if (!head->m_sName.EqualsNoCase(path.c_str()))
            continue;
        for (T* shader = head; shader; shader = shader->m_pNextVariant) {
            if (shader->m_key == wanted) {
                ++shader->m_iRefCount;
                return shader;
            }
        }
        // A name has a single head, so no later entry of the bucket can match.
        break;
    }
    return nullptr;
}

// Destroys every shader of a table, whatever its holders; each one drops the
// server's own count by one (not below 0).
template <class Bucket, size_t N>
void DeleteShaderTable(Bucket (&buckets)[N], int32_t& serverRefs)
{
    // Unlinking and the server's Release are left out because the whole table goes. A pointer kept
    // by a holder is dangling afterwards and must not be released again.
    for (Bucket& bucket : buckets) {
        auto* head = bucket.first;
        while (head) {
            auto* nextHead = head->m_pNext;
            auto* shader = head;
            while (shader) {
                // The links have to be read before the object that holds them is deleted.
                auto* next = shader->m_pNextVariant;
                if (serverRefs > 0)
                    --serverRefs;
                if (shader->m_pShader)
                    shader->m_pShader->Release();
                delete shader;
                shader = next;
            }
            head = nextHead;
        }
        bucket.first = bucket.last = nullptr;
    }
}

// A holder lets go of a shader (see PixelShader::Release).
template <class T>
int32_t ReleaseShader(T* shader)
{
    // The count stands for holders beyond the first, and a request met by ShareShader adds one. At
    // 1 the first call returns 0 and the shader lives on; the next finds 0, destroys it and
    // returns -1.
    if (shader->m_iRefCount > 0)
        return --shader->m_iRefCount;
    // Read before the delete, as the pointer is still needed after it. The table and the current
    // shader are cleared first, so neither refers to a deleted object.
    RenderServer* server = shader->m_pServer;
    if (server)
        server->UnlinkShader(shader);
    if (shader->m_pShader)
        shader->m_pShader->Release();
    delete shader;
    // Gives back the reference that AddShader took on the server. It comes last because it may be
    // the server's final one.
    if (server)
        server->Release();
    return -1;
}

// The whole source in memory; null (with the warning) when it is missing.
IFileStream* OpenSource(const char* path)
{
    IFileStream* stream = VFS_OpenFile(path, VFS_MODE_READ);
    if (!stream)
        LogMessage("WARNING: File <%s> not found.", path);
    return stream;
}

void CompileFailed(const char* path, HRESULT hr, ID3DXBuffer* errors)
{
    // The compiler's own text names line and cause, so it is preferred to the bare error code.
    if (errors && errors->GetBufferSize() > 0)
        EffectFault("Failed to compile (%s) -> line %s", path, static_cast<const char*>(errors->GetBufferPointer()));
    else
        EffectFault("Failed to compile (%s), code(0x%X)", path, static_cast<unsigned>(hr));
}

// Compiles or assembles a source into code; the caller releases it.
ID3DXBuffer* BuildCode(const char* path, bool pixel, bool assemble, const D3DXMACRO* defines,
                       const VertexShaderKey* vertexKey)
{
    IFileStream* stream = OpenSource(path);
    if (!stream)
        return nullptr;
    // Points into the stream's memory, so the stream has to stay open until the compiler has
    // finished.
    const char* source = reinterpret_cast<const char*>(stream->GetContent());
    const UINT size = stream->Size();
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr;
    // Set for the include handler during the compile and cleared on each way out, since path
    // belongs to the caller.
    g_pCurrentSource = path;
    BeginShaderSources();
    if (source)
        NoteShaderSource(path, source, size);
    // Assembly sources get no defines, so a key does not change their code.
    if (assemble) {
        hr = D3DXAssembleShader(source, size, nullptr, &g_includeHandler, 0, &code, &errors);
    } else {
        // The version tag is looked for in the first 384 bytes; the extra byte holds the
        // terminator. A tag that starts later in the file is not found, and the shader is refused.
        char head[385];
        const UINT headSize = size < 384 ? size : 384;
        std::memcpy(head, source ? source : "", source ? headSize : 0);
        head[source ? headSize : 0] = 0;
        char profile[32];
        if (!FindKeyword(head, "version", profile, sizeof(profile))) {
            g_pCurrentSource = nullptr;
            VFS_CloseFile(stream);
            EffectFault(pixel ? "Target version not specified for pixel shader %s"
                              : "Target version not specified for vertex shader %s",
                        path);
            return nullptr;
        }
        // Sources that ask for one of these three older profiles are compiled as ps_2_0 instead.
        if (pixel && (std::strcmp(profile, "ps_1_1") == 0 || std::strcmp(profile, "ps_1_3") == 0 ||
                      std::strcmp(profile, "ps_1_4") == 0))
            StrCopy(profile, "ps_2_0", sizeof(profile));
        hr = D3DXCompileShader(source, size, defines, &g_includeHandler, pixel ? "PS" : "VS", profile, 0, &code,
                               &errors, nullptr);
    }
    g_pCurrentSource = nullptr;
    VFS_CloseFile(stream);
    if (FAILED(hr) || !code) {
        // The key is printed because one source gives many permutations, and the fault may show up
        // in just this one.
        if (vertexKey) {
            LogMessage("Shader: %s", path);
            PrintVertexShaderKey(*vertexKey);
        }
        CompileFailed(path, hr, errors);
        if (errors)
            errors->Release();
        if (code)
            code->Release();
        return nullptr;
    }
    // D3DX may return messages, such as warnings, even when it succeeds, so the buffer is released
    // here as well.
    if (errors)
        errors->Release();
    return code;
}

}  // namespace

// ---------------------------------------------------------------------------

ID3DXBuffer* CompileShaderSource(const char* path, bool pixel, const VertexShaderKey* vertexKey,
                                 const PixelShaderKey* pixelKey, int32_t maxBones)
{
    // The extension alone decides between assembler and compiler: "psa" for pixel and "vsa" for
    // vertex sources, in either case of letters. A missing key counts as a default one.
    const char* extension = ExtensionOf(path);
    const bool assemble = strcasecmp(extension, pixel ? "psa" : "vsa") == 0;
    // Has to live on this frame, since the macros handed to BuildCode point into it.
    DefineList defines;
    const D3DXMACRO* macros = nullptr;
    if (!assemble && pixel)
        macros = BuildPixelShaderDefines(pixelKey ? *pixelKey : PixelShaderKey(), &defines);
    else if (!assemble)
        macros = BuildVertexShaderDefines(vertexKey ? *vertexKey : VertexShaderKey(), maxBones, &defines);
    return BuildCode(path, pixel, assemble, macros, pixel ? nullptr : vertexKey);
}

int32_t ShaderNameHash(const char* name)
{
    // Weights each capitalised letter by its position, so the order of letters counts: "ab" gives
    // 65 * 1 + 66 * 2 = 197 and bucket 5, "ba" gives 196 and bucket 4. Capitals are needed because
    // the tables compare names without regard to case. The unsigned sum keeps the result within 0
    // to 15.
    uint32_t h = 0;
    for (uint32_t position = 1; *name; ++name, ++position)
        h += static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(*name))) * position;
    return static_cast<int32_t>(h % 16u);
}

// Looks for a tag of the form <key:value> and copies its value into buffer. With key "version",
// "<version: ps_2_0>" yields "ps_2_0": the colon is at 7, the length of the key, and the blank
// after it is skipped. Returns buffer, or null when there is no such tag or its value is empty.
char* FindKeyword(const char* text, const char* key, char* buffer, uint32_t size)
{
    const size_t keyLength = std::strlen(key);
    const char* p = text;
    while ((p = std::strchr(p, '<')) != nullptr) {
        ++p;
        size_t length = 0;
        while (p[length] && p[length] != '>')
            ++length;
        // Leaves one byte of tag for the terminator. An overlong tag ends the whole search, even
        // if a good one follows.
        if (length >= 256) {
            LogMessage("WARNING: FindKeyword() -> Keyword broken or too long (>256)");
            return nullptr;
        }
        char tag[256];
        std::memcpy(tag, p, length);
        tag[length] = 0;
        p += length;
        char* colon = std::strchr(tag, ':');
        if (!colon)
            continue;
        // Comparing the length as well keeps a longer or shorter word from matching; letter case
        // has to agree.
        if (static_cast<size_t>(colon - tag) != keyLength || std::strncmp(tag, key, keyLength) != 0)
            continue;
        const char* value = colon + 1;
        while (*value == ' ' || *value == '\t')
            ++value;
        if (!*value)
            return nullptr;
        StrCopy(buffer, value, size);
        return buffer;
    }
    return nullptr;
}

void PrintVertexShaderKey(const VertexShaderKey& key)
{
    auto bit = [&](uint32_t flag) { return (key.flags & flag) ? 1 : 0; };
    LogMessage("NumDirectionalLights: %d", key.directionalLights);
    LogMessage("NumPointLights      : %d", key.pointLights);
    LogMessage("NumTexCoords        : %d", static_cast<int>(key.texCoords & 0xFF));
    LogMessage("NumProjectors       : %d", static_cast<int>((key.texCoords >> 8) & 0xFF));
    LogMessage("FogEnabled          : %d", bit(VSKEY_FOG));
    LogMessage("LightingEnabled     : %d", bit(VSKEY_LIGHTING));
    LogMessage("SpecularEnabled     : %d", bit(VSKEY_SPECULAR));
    LogMessage("Batched             : %d", bit(VSKEY_BATCHING));
    LogMessage("Skinned_2           : %d", bit(VSKEY_SKINNED_2));
    LogMessage("Skinned_3           : %d", bit(VSKEY_SKINNED_3));
    LogMessage("Skinned_4           : %d", bit(VSKEY_SKINNED_4));
    LogMessage("Deform              : %d", bit(VSKEY_DEFORM));
    LogMessage("Intensity           : %d", bit(VSKEY_INTENSITY));
    // The bit says that ambient light is off, so it is printed the other way round.
    LogMessage("AmbientEnabled      : %d", bit(VSKEY_NO_AMBIENT) ? 0 : 1);
    LogMessage("SphericalHarmonics  : %d", bit(VSKEY_SPHERICAL_HARMONICS));
    LogMessage("AmbientCube         : %d", bit(VSKEY_AMBIENT_CUBE));
}

VertexShader::VertexShader()
{
    // Marks the constants as absent, so a shader whose constant table is not read does not appear
    // to use register 0.
    for (uint16_t& reg : m_awRegisters)
        reg = SHADER_NO_REGISTER;
}

int32_t PixelShader::Release()
{
    return ReleaseShader(this);
}

int32_t VertexShader::Release()
{
    return ReleaseShader(this);
}

// ---------------------------------------------------------------------------
// Tables

template <typename T>
void RenderServer::InsertShader(ShaderBucket<T>* buckets, T* shader)
{
    // Files a shader under its name. A new name goes to the end of the bucket list; a known one is
    // appended to the variants of its head and stays out of the bucket list itself. The name must
    // be set before this call.
    const int32_t index = ShaderNameHash(shader->m_sName.c_str());
    ShaderBucket<T>& bucket = buckets[index];
    for (T* head = bucket.first; head; head = head->m_pNext) {
        if (!head->m_sName.EqualsNoCase(shader->m_sName.c_str()))
            continue;
        // m_pLastVariant is null while the head stands alone, and then the head itself is the link
        // to append to.
        T* last = head->m_pLastVariant ? head->m_pLastVariant : head;
        last->m_pNextVariant = shader;
        shader->m_pPrevVariant = last;
        shader->m_pHead = head;
        shader->m_iBucket = index;
        head->m_pLastVariant = shader;
        return;
    }
    shader->m_iBucket = index;
    shader->m_pPrev = bucket.last;
    if (bucket.last)
        bucket.last->m_pNext = shader;
    else
        bucket.first = shader;
    bucket.last = shader;
}

template <typename T>
void RenderServer::UnlinkFromTable(ShaderBucket<T>* buckets, T* shader)
{
    // A bucket of -1 marks a shader that is in no table, so a second call does nothing.
    if (shader->m_iBucket < 0)
        return;
    ShaderBucket<T>& bucket = buckets[shader->m_iBucket];
    // m_pHead is set for variants and null for heads, which tells the two ways of unlinking apart.
    if (T* head = shader->m_pHead) {
        // A variant leaves its head's chain.
        shader->m_pPrevVariant->m_pNextVariant = shader->m_pNextVariant;
        // If the last variant leaves, the one before it becomes the last. If that is the head
        // itself, m_pLastVariant goes back to null, the form InsertShader expects of a head
        // without variants.
        if (shader->m_pNextVariant)
            shader->m_pNextVariant->m_pPrevVariant = shader->m_pPrevVariant;
        else
            head->m_pLastVariant = shader->m_pPrevVariant == head ? nullptr : shader->m_pPrevVariant;
    } else {
        if (shader->m_pPrev)
            shader->m_pPrev->m_pNext = shader->m_pNext;
        else
            bucket.first = shader->m_pNext;
        if (shader->m_pNext)
            shader->m_pNext->m_pPrev = shader->m_pPrev;
        else
            bucket.last = shader->m_pPrev;
        if (T* first = shader->m_pNextVariant) {
            // The first variant becomes the head of the others, at the end
            // of the bucket list.
            first->m_pHead = nullptr;
            first->m_pPrevVariant = nullptr;
            // With variants B and C under head A, removing A makes B the head with C as its last
            // variant. With B alone the field pointed to B itself and has to become null.
            first->m_pLastVariant = shader->m_pLastVariant == first ? nullptr : shader->m_pLastVariant;
            // The remaining variants must point to the new head, or their own unlinking would
            // write to the removed one.
            for (T* v = first->m_pNextVariant; v; v = v->m_pNextVariant)
                v->m_pHead = first;
            first->m_pNext = nullptr;
            first->m_pPrev = bucket.last;
            if (bucket.last)
                bucket.last->m_pNext = first;
            else
                bucket.first = first;
            bucket.last = first;
        }
    }
    // The links are cleared so that the shader holds no pointers into the table it has left.
    shader->m_pNext = shader->m_pPrev = nullptr;
    shader->m_pNextVariant = shader->m_pPrevVariant = shader->m_pLastVariant = shader->m_pHead = nullptr;
    shader->m_iBucket = -1;
}

void RenderServer::UnlinkShader(PixelShader* shader)
{
    // The shader is about to be destroyed, so it must not stay set as the current one.
    if (m_pCurrentPixelShader == shader)
        SetPixelShader(nullptr);
    UnlinkFromTable(m_pixelShaders, shader);
}

void RenderServer::UnlinkShader(VertexShader* shader)
{
    if (m_pCurrentVertexShader == shader)
        SetVertexShader(nullptr);
    UnlinkFromTable(m_vertexShaders, shader);
}

template <typename T, typename Key>
T* RenderServer::AddShader(ShaderBucket<T>* buckets, T* shader, const char* name, const String& path, const Key& key)
{
    // Failures of both kinds of shader end here: the effect being loaded is marked as failed and
    // nothing enters the table, so a later request tries again.
    if (!shader) {
        LogMessage("WARNING: Can't find/compile %s shader <%s>", ShaderKind<T>::NAME, name);
        SetEffectLoadFailed(true);
        return nullptr;
    }
    shader->m_sName = path;
    shader->m_key = key;
    shader->m_pServer = this;
    InsertShader(buckets, shader);
    // The shader counts as a holder of the server. ReleaseShader gives this up through
    // RenderServer::Release, DeleteShaderTable by lowering the count itself.
    ++m_iRefCount;
    return shader;
}

PixelShader* RenderServer::CreatePixelShader(const char* name, const PixelShaderKey* key)
{
    // Hardware below pixel shader 1.1 gets null without a message and without marking the effect
    // as failed.
    if (!name || m_caps.PixelShaderVersion < D3DPS_VERSION(1, 1))
        return nullptr;
    const PixelShaderKey wanted = key ? *key : PixelShaderKey{};
    String path;
    // The resolved path is the name in the table, so different spellings that resolve alike share
    // one shader.
    ResolvePathString(name, &path);
    if (PixelShader* shared = ShareShader<PixelShader>(m_pixelShaders, path, wanted))
        return shared;

    PixelShader* shader = nullptr;
    const String cachePath = PixelShaderCachePath(path.c_str(), wanted);
    // The cache is asked before the kind of source is looked at; if it has the shader, the source
    // is not opened here.
    if (r_shaderusecache.GetBool())
        shader = ShaderFromCache<PixelShader>(m_pDevice, cachePath);
    const char* extension = ExtensionOf(path.c_str());
    if (shader) {
        // Made from the cache.
    } else if (strcasecmp(extension, "pso") == 0) {
        // Precompiled code goes to the device as it is. Its registers are not read from a constant
        // table and it is not written to the cache.
        if (IFileStream* stream = OpenSource(path.c_str())) {
            IDirect3DPixelShader9* object = CreateDeviceShader<PixelShader>(
                m_pDevice, reinterpret_cast<const DWORD*>(stream->GetContent()), path.c_str());
            VFS_CloseFile(stream);
            if (object) {
                shader = new PixelShader();
                shader->m_pShader = object;
            }
        }
    } else {
        const bool assemble = strcasecmp(extension, "psa") == 0;
        ID3DXBuffer* code = CompileShaderSource(path.c_str(), true, nullptr, &wanted, m_iMaxBones);
        if (code) {
            const auto* words = static_cast<const DWORD*>(code->GetBufferPointer());
            if (IDirect3DPixelShader9* object = CreateDeviceShader<PixelShader>(m_pDevice, words, path.c_str())) {
                shader = new PixelShader();
                shader->m_pShader = object;
                // Assembled code gets neither register lookup nor a cache file; both are for
                // compiled HLSL.
                if (!assemble) {
                    ReadShaderRegisters(shader, words, path.c_str());
                    CacheShader(shader, cachePath, code);
                }
            }
            code->Release();
        }
    }
    return AddShader(m_pixelShaders, shader, name, path, wanted);
}

VertexShader* RenderServer::CreateVertexShader(const char* name, const VertexShaderKey* key)
{
    if (!name)
        return nullptr;
    const VertexShaderKey wanted = key ? *key : VertexShaderKey{};
    String path;
    ResolvePathString(name, &path);
    if (VertexShader* shared = ShareShader<VertexShader>(m_vertexShaders, path, wanted))
        return shared;

    VertexShader* shader = nullptr;
    const String cachePath = VertexShaderCachePath(path.c_str(), wanted);
    // Without a device the cache is passed over, since its code could not be made into an object.
    if (r_shaderusecache.GetBool() && m_pDevice)
        shader = ShaderFromCache<VertexShader>(m_pDevice, cachePath);
    const char* extension = ExtensionOf(path.c_str());
    if (!shader && strcasecmp(extension, "vso") == 0)
        FatalError("CreateVertexShader(%s) -> Binary shaders not implemented!", path.c_str());
    const bool assemble = strcasecmp(extension, "vsa") == 0;
    // Null when the cache has supplied the shader, which skips the compile and leads straight to
    // AddShader.
    ID3DXBuffer* code = shader ? nullptr : CompileShaderSource(path.c_str(), false, &wanted, nullptr, m_iMaxBones);
    if (code) {
        const auto* words = static_cast<const DWORD*>(code->GetBufferPointer());
        if (IDirect3DVertexShader9* object = CreateDeviceShader<VertexShader>(m_pDevice, words, path.c_str())) {
            shader = new VertexShader();
            shader->m_pShader = object;
            if (!assemble) {
                ReadShaderRegisters(shader, words, path.c_str());
                // These two constants fall back to register 0 when the table does not name them.
                // That happens before CacheShader, so a shader from the cache has the same
                // registers as a freshly compiled one.
                if (shader->m_awRegisters[VSREG_WORLD_VIEW_PROJECTION] == SHADER_NO_REGISTER)
                    shader->m_awRegisters[VSREG_WORLD_VIEW_PROJECTION] = 0;
                if (shader->m_awRegisters[VSREG_BONES_PALETTE] == SHADER_NO_REGISTER)
                    shader->m_awRegisters[VSREG_BONES_PALETTE] = 0;
                CacheShader(shader, cachePath, code);
            }
        }
        // The code buffer is needed up to the cache write and is released whether or not the
        // device accepted the shader.
        code->Release();
    }
    return AddShader(m_vertexShaders, shader, name, path, wanted);
}

void RenderServer::ReleaseShaders()
{
    // The effects first: their state blocks hold shaders of the tables.
    ReleaseShaderFXTable();
    // The device must let go of its current shaders before the tables destroy them.
    SetPixelShader(nullptr);
    SetVertexShader(nullptr);
    DeleteShaderTable(m_pixelShaders, m_iRefCount);
    DeleteShaderTable(m_vertexShaders, m_iRefCount);
}

}  // namespace Vask
