// Vertex and pixel shaders by name and permutation key: HLSL compiled with
// the key as preprocessor defines, assembly, precompiled pixel objects, the
// shader cache (ShaderCache.h), and the tables that share equal requests.
//
// A source that does not compile, lacks its version tag or names an include
// that is missing or empty gives no shader: the fault is logged with the file
// and the effect being loaded falls back to the default effect.
#include "Core/FourCC.h"
#include "Core/Log.h"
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
#include <string>
#include <strings.h>
#include <vector>

namespace Vask {

namespace {

const char* const PIXEL_REGISTER_NAMES[PIXEL_SHADER_REGISTERS] = {"Color0", "Color1", "AmbientColor", "MatSpecular"};

const char* const VERTEX_REGISTER_NAMES[VERTEX_SHADER_REGISTERS] = {
    "TBonesPalette",   "TWorldViewProjection", "TWorldView",     "TWorld",         "TCameraView",
    "TInvCameraView",  "TCameraProj",          "TCameraViewProj", "TClipPlane1",   "TClipPlane2",
    "TClipPlane3",     "TClipPlane4",          "TCameraPosition", "TCameraWorldPos", "FogParameters",
    "TBatchedWorldViewProj", "TDiffuseColor",  "TAmbientColor",  "TProjection",    "TProjection2",
    "TShadowMap_1",    "TShadowMap_2",         "TDeformFactor1", "TAmbientCube",
};

// The path of the source being compiled or assembled; the include handler
// looks for includes beside it.
const char* g_pCurrentSource = nullptr;

class ShaderIncludeHandler final : public ID3DXInclude {
public:
    ~ShaderIncludeHandler() override
    {
        for (uint8_t* buffer : m_buffers)
            delete[] buffer;
    }

    HRESULT Open(D3DXINCLUDE_TYPE, LPCSTR pFileName, LPCVOID, LPCVOID* ppData, UINT* pBytes) override
    {
        String path;
        if (std::strchr(pFileName, ':'))
            ResolvePathString(pFileName, &path);
        else
            path = pFileName;
        IFileStream* stream = VFS_OpenFile(path.c_str(), VFS_MODE_READ);
        if (!stream && g_pCurrentSource) {
            const char* slash = std::strrchr(g_pCurrentSource, '\\');
            const char* forward = std::strrchr(g_pCurrentSource, '/');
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
        auto* buffer = new uint8_t[size];
        const bool read = stream->Read(buffer, size);
        VFS_CloseFile(stream);
        if (!read) {
            delete[] buffer;
            EffectFault("Include file <%s> not found.", pFileName);
            return E_FAIL;
        }
        NoteShaderSource(path.c_str(), buffer, size);
        m_buffers.push_back(buffer);
        *ppData = buffer;
        *pBytes = size;
        return S_OK;
    }

    HRESULT Close(LPCVOID pData) override
    {
        for (size_t i = 0; i < m_buffers.size(); ++i) {
            if (m_buffers[i] == pData) {
                delete[] m_buffers[i];
                m_buffers.erase(m_buffers.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        return S_OK;
    }

private:
    std::vector<uint8_t*> m_buffers;
};

ShaderIncludeHandler g_includeHandler;

// The define list of a key; the texts live in static buffers rebuilt for
// each compile.
struct DefineList {
    D3DXMACRO macros[20];
    char numbers[5][16];
};

const D3DXMACRO* BuildVertexShaderDefines(const VertexShaderKey& key, int32_t maxBones, DefineList* list)
{
    int n = 0;
    int number = 0;
    auto addNumber = [&](const char* name, int32_t value) {
        std::snprintf(list->numbers[number], sizeof(list->numbers[number]), "%d", value);
        list->macros[n++] = D3DXMACRO{name, list->numbers[number++]};
    };
    const int32_t texCoords = static_cast<int32_t>(key.texCoords & 0xFF);
    const int32_t projectors = static_cast<int32_t>((key.texCoords >> 8) & 0xFF);
    if (key.pointLights >= 1)
        addNumber("NUM_POINTLIGHTS", key.pointLights);
    if (key.directionalLights > 0)
        addNumber("NUM_DIRLIGHTS", key.directionalLights);
    if (projectors != 0)
        addNumber("NUM_PROJECTORS", projectors);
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
        const bool set = (key.flags & flag.bit) != 0;
        if (set != flag.whenClear)
            list->macros[n++] = D3DXMACRO{flag.name, ""};
    }
    addNumber("BONES_PALETTE_SIZE", maxBones);
    list->macros[n] = D3DXMACRO{nullptr, nullptr};
    return list->macros;
}

const D3DXMACRO* BuildPixelShaderDefines(const PixelShaderKey& key, DefineList* list)
{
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

const char* ExtensionOf(const char* path)
{
    const char* dot = std::strchr(path, '.');
    return dot ? dot + 1 : "";
}

IDirect3DPixelShader9* CreateDevicePixelShader(IDirect3DDevice9* device, const DWORD* code, const char* path)
{
    IDirect3DPixelShader9* shader = nullptr;
    HRESULT hr = D3DERR_INVALIDCALL;
    if (device) {
        hr = device->CreatePixelShader(code, &shader);
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            device->EvictManagedResources();
            hr = device->CreatePixelShader(code, &shader);
        }
    }
    if (FAILED(hr) || !shader) {
        LogMessage("Failed to create pixel shader <%s>, code(0x%X)", path, static_cast<unsigned>(hr));
        return nullptr;
    }
    return shader;
}

IDirect3DVertexShader9* CreateDeviceVertexShader(IDirect3DDevice9* device, const DWORD* code, const char* path)
{
    IDirect3DVertexShader9* shader = nullptr;
    HRESULT hr = D3DERR_INVALIDCALL;
    if (device) {
        hr = device->CreateVertexShader(code, &shader);
        if (hr == D3DERR_OUTOFVIDEOMEMORY) {
            device->EvictManagedResources();
            hr = device->CreateVertexShader(code, &shader);
        }
    }
    if (FAILED(hr) || !shader) {
        LogMessage("Failed to create vertex shader <%s>, code(0x%X)", path, static_cast<unsigned>(hr));
        return nullptr;
    }
    return shader;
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
    const char* source = reinterpret_cast<const char*>(stream->GetContent());
    const UINT size = stream->Size();
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr;
    g_pCurrentSource = path;
    BeginShaderSources();
    if (source)
        NoteShaderSource(path, source, size);
    if (assemble) {
        hr = D3DXAssembleShader(source, size, nullptr, &g_includeHandler, 0, &code, &errors);
    } else {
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
        if (pixel && (std::strcmp(profile, "ps_1_1") == 0 || std::strcmp(profile, "ps_1_3") == 0 ||
                      std::strcmp(profile, "ps_1_4") == 0))
            StrCopy(profile, "ps_2_0", sizeof(profile));
        hr = D3DXCompileShader(source, size, defines, &g_includeHandler, pixel ? "PS" : "VS", profile, 0, &code,
                               &errors, nullptr);
    }
    g_pCurrentSource = nullptr;
    VFS_CloseFile(stream);
    if (FAILED(hr) || !code) {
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
    if (errors)
        errors->Release();
    return code;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t ShaderNameHash(const char* name)
{
    uint32_t h = 0;
    for (uint32_t position = 1; *name; ++name, ++position)
        h += static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(*name))) * position;
    return static_cast<int32_t>(h % 16u);
}

char* FindKeyword(const char* text, const char* key, char* buffer, uint32_t size)
{
    const size_t keyLength = std::strlen(key);
    const char* p = text;
    while ((p = std::strchr(p, '<')) != nullptr) {
        ++p;
        size_t length = 0;
        while (p[length] && p[length] != '>')
            ++length;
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
    LogMessage("AmbientEnabled      : %d", bit(VSKEY_NO_AMBIENT) ? 0 : 1);
    LogMessage("SphericalHarmonics  : %d", bit(VSKEY_SPHERICAL_HARMONICS));
    LogMessage("AmbientCube         : %d", bit(VSKEY_AMBIENT_CUBE));
}

VertexShader::VertexShader()
{
    for (uint16_t& reg : m_awRegisters)
        reg = SHADER_NO_REGISTER;
}

int32_t PixelShader::Release()
{
    if (m_iRefCount > 0)
        return --m_iRefCount;
    RenderServer* server = m_pServer;
    if (server)
        server->UnlinkShader(this);
    if (m_pShader)
        m_pShader->Release();
    delete this;
    if (server)
        server->Release();
    return -1;
}

int32_t VertexShader::Release()
{
    if (m_iRefCount > 0)
        return --m_iRefCount;
    RenderServer* server = m_pServer;
    if (server)
        server->UnlinkShader(this);
    if (m_pShader)
        m_pShader->Release();
    delete this;
    if (server)
        server->Release();
    return -1;
}

// ---------------------------------------------------------------------------
// Tables

template <typename T>
void RenderServer::InsertShader(ShaderBucket<T>* buckets, T* shader)
{
    const int32_t index = ShaderNameHash(shader->m_sName.c_str());
    ShaderBucket<T>& bucket = buckets[index];
    for (T* head = bucket.first; head; head = head->m_pNext) {
        if (!head->m_sName.EqualsNoCase(shader->m_sName.c_str()))
            continue;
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
    if (shader->m_iBucket < 0)
        return;
    ShaderBucket<T>& bucket = buckets[shader->m_iBucket];
    if (T* head = shader->m_pHead) {
        // A variant leaves its head's chain.
        shader->m_pPrevVariant->m_pNextVariant = shader->m_pNextVariant;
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
            first->m_pLastVariant = shader->m_pLastVariant == first ? nullptr : shader->m_pLastVariant;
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
    shader->m_pNext = shader->m_pPrev = nullptr;
    shader->m_pNextVariant = shader->m_pPrevVariant = shader->m_pLastVariant = shader->m_pHead = nullptr;
    shader->m_iBucket = -1;
}

void RenderServer::UnlinkShader(PixelShader* shader)
{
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

PixelShader* RenderServer::CreatePixelShader(const char* name, const PixelShaderKey* key)
{
    if (!name || m_caps.PixelShaderVersion < D3DPS_VERSION(1, 1))
        return nullptr;
    const PixelShaderKey wanted = key ? *key : PixelShaderKey{};
    String path;
    ResolvePathString(name, &path);
    for (PixelShader* head = m_pixelShaders[ShaderNameHash(path.c_str())].first; head; head = head->m_pNext) {
        if (!head->m_sName.EqualsNoCase(path.c_str()))
            continue;
        for (PixelShader* shader = head; shader; shader = shader->m_pNextVariant) {
            if (shader->m_key == wanted) {
                ++shader->m_iRefCount;
                return shader;
            }
        }
        break;
    }

    PixelShader* shader = nullptr;
    const String cachePath = PixelShaderCachePath(path.c_str(), wanted);
    if (r_shaderusecache.GetBool()) {
        std::vector<uint8_t> cached;
        uint16_t registers[PIXEL_SHADER_REGISTERS];
        if (ReadShaderCache(cachePath.c_str(), PIXEL_SHADER_CACHE_MAGIC, PIXEL_SHADER_REGISTERS, cached, registers)) {
            IDirect3DPixelShader9* object = nullptr;
            const auto* words = reinterpret_cast<const DWORD*>(cached.data());
            HRESULT hr = m_pDevice->CreatePixelShader(words, &object);
            if (hr == D3DERR_OUTOFVIDEOMEMORY) {
                m_pDevice->EvictManagedResources();
                hr = m_pDevice->CreatePixelShader(words, &object);
            }
            if (FAILED(hr) || !object) {
                LogMessage("WARNING: Failed to create pixel cached shader <%s>, code(0x%X)", cachePath.c_str(),
                           static_cast<unsigned>(hr));
            } else {
                shader = new PixelShader();
                shader->m_pShader = object;
                std::memcpy(shader->m_awRegisters, registers, sizeof(registers));
            }
        }
    }
    const char* extension = ExtensionOf(path.c_str());
    if (shader) {
        // Made from the cache.
    } else if (strcasecmp(extension, "pso") == 0) {
        if (IFileStream* stream = OpenSource(path.c_str())) {
            IDirect3DPixelShader9* object =
                CreateDevicePixelShader(m_pDevice, reinterpret_cast<const DWORD*>(stream->GetContent()), path.c_str());
            VFS_CloseFile(stream);
            if (object) {
                shader = new PixelShader();
                shader->m_pShader = object;
            }
        }
    } else {
        const bool assemble = strcasecmp(extension, "psa") == 0;
        DefineList defines;
        ID3DXBuffer* code =
            BuildCode(path.c_str(), true, assemble, assemble ? nullptr : BuildPixelShaderDefines(wanted, &defines),
                      nullptr);
        if (code) {
            const auto* words = static_cast<const DWORD*>(code->GetBufferPointer());
            if (IDirect3DPixelShader9* object = CreateDevicePixelShader(m_pDevice, words, path.c_str())) {
                shader = new PixelShader();
                shader->m_pShader = object;
                if (!assemble) {
                    ID3DXConstantTable* table = nullptr;
                    if (FAILED(D3DXGetShaderConstantTable(words, &table)) || !table) {
                        LogMessage("WARNING: Failed to initialize pixel shader constant table <%s>", path.c_str());
                    } else {
                        for (int slot = 0; slot < PIXEL_SHADER_REGISTERS; ++slot)
                            shader->m_awRegisters[slot] = GetConstantRegister(table, PIXEL_REGISTER_NAMES[slot]);
                        table->Release();
                    }
                    if (r_shadercache.GetBool() &&
                        !WriteShaderCache(cachePath.c_str(), PIXEL_SHADER_CACHE_MAGIC, code->GetBufferPointer(),
                                          code->GetBufferSize(), shader->m_awRegisters, PIXEL_SHADER_REGISTERS))
                        LogMessage("WARNING: Failed to cache pixel shader %s", cachePath.c_str());
                }
            }
            code->Release();
        }
    }
    if (!shader) {
        LogMessage("WARNING: Can't find/compile pixel shader <%s>", name);
        SetEffectLoadFailed(true);
        return nullptr;
    }
    shader->m_sName = path;
    shader->m_key = wanted;
    shader->m_pServer = this;
    InsertShader(m_pixelShaders, shader);
    ++m_iRefCount;
    return shader;
}

VertexShader* RenderServer::CreateVertexShader(const char* name, const VertexShaderKey* key)
{
    if (!name)
        return nullptr;
    const VertexShaderKey wanted = key ? *key : VertexShaderKey{};
    String path;
    ResolvePathString(name, &path);
    for (VertexShader* head = m_vertexShaders[ShaderNameHash(path.c_str())].first; head; head = head->m_pNext) {
        if (!head->m_sName.EqualsNoCase(path.c_str()))
            continue;
        for (VertexShader* shader = head; shader; shader = shader->m_pNextVariant) {
            if (shader->m_key == wanted) {
                ++shader->m_iRefCount;
                return shader;
            }
        }
        break;
    }

    VertexShader* shader = nullptr;
    const String cachePath = VertexShaderCachePath(path.c_str(), wanted);
    if (r_shaderusecache.GetBool() && m_pDevice) {
        std::vector<uint8_t> cached;
        uint16_t registers[VERTEX_SHADER_REGISTERS];
        if (ReadShaderCache(cachePath.c_str(), VERTEX_SHADER_CACHE_MAGIC, VERTEX_SHADER_REGISTERS, cached,
                            registers)) {
            IDirect3DVertexShader9* object = nullptr;
            const auto* words = reinterpret_cast<const DWORD*>(cached.data());
            HRESULT hr = m_pDevice->CreateVertexShader(words, &object);
            if (hr == D3DERR_OUTOFVIDEOMEMORY) {
                m_pDevice->EvictManagedResources();
                hr = m_pDevice->CreateVertexShader(words, &object);
            }
            if (FAILED(hr) || !object) {
                LogMessage("WARNING: Failed to create vertex cached shader <%s>, code(0x%X)", cachePath.c_str(),
                           static_cast<unsigned>(hr));
            } else {
                shader = new VertexShader();
                shader->m_pShader = object;
                std::memcpy(shader->m_awRegisters, registers, sizeof(registers));
            }
        }
    }
    const char* extension = ExtensionOf(path.c_str());
    if (!shader && strcasecmp(extension, "vso") == 0)
        FatalError("CreateVertexShader(%s) -> Binary shaders not implemented!", path.c_str());
    const bool assemble = strcasecmp(extension, "vsa") == 0;
    DefineList defines;
    ID3DXBuffer* code =
        shader ? nullptr
               : BuildCode(path.c_str(), false, assemble,
                           assemble ? nullptr : BuildVertexShaderDefines(wanted, m_iMaxBones, &defines), &wanted);
    if (code) {
        const auto* words = static_cast<const DWORD*>(code->GetBufferPointer());
        if (IDirect3DVertexShader9* object = CreateDeviceVertexShader(m_pDevice, words, path.c_str())) {
            shader = new VertexShader();
            shader->m_pShader = object;
            if (!assemble) {
                ID3DXConstantTable* table = nullptr;
                if (FAILED(D3DXGetShaderConstantTable(words, &table)) || !table) {
                    LogMessage("WARNING: Failed to initialize vertex shader constant table <%s>", path.c_str());
                } else {
                    for (int slot = 0; slot < VERTEX_SHADER_REGISTERS; ++slot)
                        shader->m_awRegisters[slot] = GetConstantRegister(table, VERTEX_REGISTER_NAMES[slot]);
                    table->Release();
                }
                if (shader->m_awRegisters[VSREG_WORLD_VIEW_PROJECTION] == SHADER_NO_REGISTER)
                    shader->m_awRegisters[VSREG_WORLD_VIEW_PROJECTION] = 0;
                if (shader->m_awRegisters[VSREG_BONES_PALETTE] == SHADER_NO_REGISTER)
                    shader->m_awRegisters[VSREG_BONES_PALETTE] = 0;
                if (r_shadercache.GetBool() &&
                    !WriteShaderCache(cachePath.c_str(), VERTEX_SHADER_CACHE_MAGIC, code->GetBufferPointer(),
                                      code->GetBufferSize(), shader->m_awRegisters, VERTEX_SHADER_REGISTERS))
                    LogMessage("WARNING: Failed to cache vertex shader %s", cachePath.c_str());
            }
        }
        code->Release();
    }
    if (!shader) {
        LogMessage("WARNING: Can't find/compile vertex shader <%s>", name);
        SetEffectLoadFailed(true);
        return nullptr;
    }
    shader->m_sName = path;
    shader->m_key = wanted;
    shader->m_pServer = this;
    InsertShader(m_vertexShaders, shader);
    ++m_iRefCount;
    return shader;
}

void RenderServer::ReleaseShaders()
{
    // The effects first: their state blocks hold shaders of the tables.
    ReleaseShaderFXTable();
    SetPixelShader(nullptr);
    SetVertexShader(nullptr);
    for (ShaderBucket<PixelShader>& bucket : m_pixelShaders) {
        PixelShader* head = bucket.first;
        while (head) {
            PixelShader* nextHead = head->m_pNext;
            PixelShader* shader = head;
            while (shader) {
                PixelShader* next = shader->m_pNextVariant;
                if (m_iRefCount > 0)
                    --m_iRefCount;
                if (shader->m_pShader)
                    shader->m_pShader->Release();
                delete shader;
                shader = next;
            }
            head = nextHead;
        }
        bucket.first = bucket.last = nullptr;
    }
    for (ShaderBucket<VertexShader>& bucket : m_vertexShaders) {
        VertexShader* head = bucket.first;
        while (head) {
            VertexShader* nextHead = head->m_pNext;
            VertexShader* shader = head;
            while (shader) {
                VertexShader* next = shader->m_pNextVariant;
                if (m_iRefCount > 0)
                    --m_iRefCount;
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

}  // namespace Vask
