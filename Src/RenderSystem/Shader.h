#pragma once
// Vertex and pixel shaders made by the render server from shader sources
// (HLSL or assembly) and shared by name and permutation key.
#include "Core/String.h"
#include "Platform/Graphics/D3D9Fwd.h"

#include <cstdint>

class ID3DXBuffer;

namespace Vask {

class LogSink;
class RenderServer;

struct PixelShaderKey {
    uint32_t flags = 0;  // bit 0: specular mask
    bool operator==(const PixelShaderKey& other) const { return flags == other.flags; }
};

// Feature flags of a vertex shader key (word 0).
constexpr uint32_t VSKEY_FOG = 0x1;
constexpr uint32_t VSKEY_LIGHTING = 0x2;
constexpr uint32_t VSKEY_VERTEX_COLORS = 0x4;
constexpr uint32_t VSKEY_SPECULAR = 0x8;
constexpr uint32_t VSKEY_BATCHING = 0x10;
constexpr uint32_t VSKEY_SKINNED_2 = 0x20;
constexpr uint32_t VSKEY_SKINNED_3 = 0x40;
constexpr uint32_t VSKEY_SKINNED_4 = 0x80;
constexpr uint32_t VSKEY_SKINNED = VSKEY_SKINNED_2 | VSKEY_SKINNED_3 | VSKEY_SKINNED_4;
constexpr uint32_t VSKEY_DEFORM = 0x100;
constexpr uint32_t VSKEY_INTENSITY = 0x200;
constexpr uint32_t VSKEY_NO_AMBIENT = 0x400;
constexpr uint32_t VSKEY_AMBIENT_CUBE = 0x800;
constexpr uint32_t VSKEY_SPHERICAL_HARMONICS = 0x1000;

struct VertexShaderKey {
    uint32_t flags = 0;
    int32_t pointLights = 0;
    int32_t directionalLights = 0;
    uint32_t texCoords = 1;  // byte 0: texture coordinate sets; byte 1: projectors

    bool operator==(const VertexShaderKey& other) const
    {
        return flags == other.flags && pointLights == other.pointLights &&
               directionalLights == other.directionalLights && texCoords == other.texCoords;
    }
};

// A key that skins names a family of shaders, one per count of blend weights
// a vertex carries: the key with the skinning flag of that count (2, 3 or 4),
// or with none for vertices without weights (skinned on the processor).
constexpr int32_t MAX_SKINNING_WEIGHTS = 4;
inline VertexShaderKey WithSkinningWeights(const VertexShaderKey& key, int32_t weights)
{
    VertexShaderKey member = key;
    member.flags = (key.flags & ~VSKEY_SKINNED) | (weights == 2   ? VSKEY_SKINNED_2
                                                   : weights == 3 ? VSKEY_SKINNED_3
                                                   : weights == 4 ? VSKEY_SKINNED_4
                                                                  : 0u);
    return member;
}

constexpr uint16_t SHADER_NO_REGISTER = 0xFFFF;
// The bone palette of a skinned vertex shader unless the server is told otherwise.
constexpr int32_t DEFAULT_MAX_BONES = 24;
constexpr int PIXEL_SHADER_REGISTERS = 4;
constexpr int VERTEX_SHADER_REGISTERS = 25;

// Register slots of a vertex shader.
enum VertexShaderRegister {
    VSREG_BONES_PALETTE,
    VSREG_WORLD_VIEW_PROJECTION,
    VSREG_WORLD_VIEW,
    VSREG_WORLD,
    VSREG_CAMERA_VIEW,
    VSREG_INV_CAMERA_VIEW,
    VSREG_CAMERA_PROJ,
    VSREG_CAMERA_VIEW_PROJ,
    VSREG_CLIP_PLANE1,
    VSREG_CLIP_PLANE2,
    VSREG_CLIP_PLANE3,
    VSREG_CLIP_PLANE4,
    VSREG_CAMERA_POSITION,
    VSREG_CAMERA_WORLD_POS,
    VSREG_FOG_PARAMETERS,
    VSREG_BATCHED_WORLD_VIEW_PROJ,
    VSREG_DIFFUSE_COLOR,
    VSREG_AMBIENT_COLOR,
    VSREG_PROJECTION,
    VSREG_PROJECTION2,
    VSREG_SHADOW_MAP_1,
    VSREG_SHADOW_MAP_2,
    VSREG_DEFORM_FACTOR1,
    VSREG_AMBIENT_CUBE,
    VSREG_DETAIL_PARAMETERS,
};

class PixelShader {
public:
    PixelShader() = default;
    PixelShader(const PixelShader&) = delete;
    PixelShader& operator=(const PixelShader&) = delete;

    // A count above 0 drops by one and is returned; at 0 the shader leaves its
    // server's table and is destroyed (-1).
    int32_t Release();

    IDirect3DPixelShader9* GetShader() const { return m_pShader; }
    const String& GetName() const { return m_sName; }
    const PixelShaderKey& GetKey() const { return m_key; }
    uint16_t GetRegister(int slot) const { return m_awRegisters[slot]; }

    int32_t m_iRefCount = 0;
    IDirect3DPixelShader9* m_pShader = nullptr;
    String m_sName;
    RenderServer* m_pServer = nullptr;
    PixelShaderKey m_key;
    uint16_t m_awRegisters[PIXEL_SHADER_REGISTERS] = {SHADER_NO_REGISTER, SHADER_NO_REGISTER, SHADER_NO_REGISTER,
                                                      SHADER_NO_REGISTER};
    PixelShader* m_pNext = nullptr;  // bucket list (heads only)
    PixelShader* m_pPrev = nullptr;
    int32_t m_iBucket = -1;
    PixelShader* m_pNextVariant = nullptr;
    PixelShader* m_pPrevVariant = nullptr;
    PixelShader* m_pLastVariant = nullptr;
    PixelShader* m_pHead = nullptr;
};

class VertexShader {
public:
    VertexShader();
    VertexShader(const VertexShader&) = delete;
    VertexShader& operator=(const VertexShader&) = delete;

    int32_t Release();

    IDirect3DVertexShader9* GetShader() const { return m_pShader; }
    const String& GetName() const { return m_sName; }
    const VertexShaderKey& GetKey() const { return m_key; }
    uint16_t GetRegister(int slot) const { return m_awRegisters[slot]; }

    String m_sName;
    int32_t m_iRefCount = 0;
    IDirect3DVertexShader9* m_pShader = nullptr;
    RenderServer* m_pServer = nullptr;
    uint16_t m_awRegisters[VERTEX_SHADER_REGISTERS];
    VertexShaderKey m_key;
    VertexShader* m_pNext = nullptr;
    VertexShader* m_pPrev = nullptr;
    int32_t m_iBucket = -1;
    VertexShader* m_pNextVariant = nullptr;
    VertexShader* m_pPrevVariant = nullptr;
    VertexShader* m_pLastVariant = nullptr;
    VertexShader* m_pHead = nullptr;
};

// Bucket of a shader name: the sum of its upper-cased characters times their
// positions (from 1), modulo 16.
int32_t ShaderNameHash(const char* name);

// Finds the tag "<key: value>" in text and copies its value into buffer;
// null when there is none.
char* FindKeyword(const char* text, const char* key, char* buffer, uint32_t size);

void PrintVertexShaderKey(const VertexShaderKey& key);

// Compiles (HLSL) or assembles (".vsa", ".psa") the shader source of a
// resolved path with the defines of a key, as the render server does before
// it creates the shader; null, with the fault logged, when that fails. The
// caller releases the code.
ID3DXBuffer* CompileShaderSource(const char* path, bool pixel, const VertexShaderKey* vertexKey,
                                 const PixelShaderKey* pixelKey, int32_t maxBones = DEFAULT_MAX_BONES);

}  // namespace Vask
