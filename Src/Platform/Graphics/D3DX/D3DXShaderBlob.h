#pragma once
// Compiled shader code: the block of DWORDs that D3DXCompileShader and
// D3DXAssembleShader hand out, that the shader cache stores as it is and that
// the device's CreateVertexShader / CreatePixelShader take.
//
// Layout (little-endian 32-bit words). The first part is the device's shader
// code header (ShaderCodeHeader of Platform/Graphics/Graphics.h), read by the
// device; the D3DX section after the text is for D3DX alone (constant table,
// interface) and the device ignores it.
//
//   word 0  magic "VGSL"
//   word 1  header version 1
//   word 2  shader version token: 0xFFFE0000 (vertex) or 0xFFFF0000 (pixel)
//           | major << 8 | minor (vs_2_a, ps_2_a, ps_2_b: minor 1; "_sw": 0xFF)
//   word 3  total size of the block in bytes (a multiple of 4)
//   word 4  bytes of the GLSL text, its NUL included
//   word 5  float registers the text reads: d3d_c[0 .. n-1]
//   word 6  pixel shaders: colour outputs d3d_oC0 .. (1 to 4); 0 for vertex
//   word 7  flags: 0x1 the pixel shader writes gl_FragDepth
//   bytes 32 ..  the GLSL text, NUL, zeros up to a multiple of 4
//   D3DX section:
//     word 0  magic "VXDX"
//     word 1  section version 1
//     word 2  source kind: 1 HLSL, 2 shader assembly
//     words 3-4  constants: offset, count of ShaderBlobConstant records
//     words 5-6  samplers: offset, count of ShaderBlobSampler records
//     words 7-8  inputs: offset, count of ShaderBlobSignature records
//     words 9-10 outputs: offset, count of ShaderBlobSignature records
//     words 11-12 string pool: offset, size
//   Offsets count bytes from the start of the block; records are arrays of
//   32-bit words in the order of their fields; names are string pool offsets.
//
// The GLSL text is the body of one stage, as Graphics.h describes it: no
// #version, `void main()` as usual (the device renames it and adds its own
// stages around it). It reads the float registers `d3d_c[]`, the integer
// registers `d3d_i[]` and the boolean registers `d3d_b[].x`, all declared by
// the device (compiled HLSL reads its int and bool constants through a block
// of its own at the same binding as the device's integer registers, laid over
// them: integer register N at byte 16 N, boolean register N at byte
// 256 + 16 N); declares vertex inputs at the attribute location of their usage
// (ShaderBlobAttributeLocation) and interpolators at the location of their
// semantic (ShaderBlobVaryingLocation), interpolators as vec4 except FOG,
// which is a float; declares samplers with `layout(binding = stage)` (vertex
// texture samplers on units 16 .. 19); writes gl_Position and gl_PointSize,
// and in pixel shaders the colour globals `d3d_oC0` .. `d3d_oC3` (declared by
// the device) and gl_FragDepth.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::D3DX {

inline constexpr uint32_t SHADER_CODE_MAGIC = 0x4C534756u;  // "VGSL"
inline constexpr uint32_t SHADER_CODE_HEADER_VERSION = 1;
inline constexpr uint32_t SHADER_CODE_HEADER_BYTES = 32;
inline constexpr uint32_t SHADER_CODE_WRITES_DEPTH = 0x1;
inline constexpr uint32_t SHADER_D3DX_MAGIC = 0x58445856u;  // "VXDX"
inline constexpr uint32_t SHADER_D3DX_VERSION = 1;
inline constexpr uint32_t SHADER_D3DX_WORDS = 13;
inline constexpr uint32_t SHADER_BLOB_VERTEX_SAMPLER_BINDING = 16;
// Uniform block bindings of the device's integer and boolean registers.
inline constexpr uint32_t SHADER_BLOB_VERTEX_INT_BINDING = 4;
inline constexpr uint32_t SHADER_BLOB_PIXEL_INT_BINDING = 5;

inline constexpr uint32_t SHADER_BLOB_SOURCE_HLSL = 1;
inline constexpr uint32_t SHADER_BLOB_SOURCE_ASSEMBLY = 2;

inline constexpr uint32_t VERTEX_FLOAT_REGISTERS = 256;
inline constexpr uint32_t PIXEL_FLOAT_REGISTERS = 224;
inline constexpr uint32_t INT_REGISTERS = 16;
inline constexpr uint32_t BOOL_REGISTERS = 16;

// Version tokens.
inline constexpr uint32_t ShaderVersionToken(bool pixel, uint32_t major, uint32_t minor)
{
    return (pixel ? 0xFFFF0000u : 0xFFFE0000u) | (major << 8) | minor;
}
inline constexpr bool ShaderVersionIsPixel(uint32_t token) { return (token >> 16) == 0xFFFFu; }
inline constexpr uint32_t ShaderVersionMajor(uint32_t token) { return (token >> 8) & 0xFFu; }
inline constexpr uint32_t ShaderVersionMinor(uint32_t token) { return token & 0xFFu; }

// Register sets, numbered as D3DXREGISTER_SET.
enum : uint32_t {
    REGSET_BOOL = 0,
    REGSET_INT4 = 1,
    REGSET_FLOAT4 = 2,
    REGSET_SAMPLER = 3,
};

// Parameter classes and types, numbered as D3DXPARAMETER_CLASS and
// D3DXPARAMETER_TYPE.
enum : uint32_t {
    PCLASS_SCALAR = 0,
    PCLASS_VECTOR = 1,
    PCLASS_MATRIX_ROWS = 2,
    PCLASS_MATRIX_COLUMNS = 3,
    PCLASS_OBJECT = 4,
    PCLASS_STRUCT = 5,
};
enum : uint32_t {
    PTYPE_VOID = 0,
    PTYPE_BOOL = 1,
    PTYPE_INT = 2,
    PTYPE_FLOAT = 3,
    PTYPE_SAMPLER = 10,
    PTYPE_SAMPLER1D = 11,
    PTYPE_SAMPLER2D = 12,
    PTYPE_SAMPLER3D = 13,
    PTYPE_SAMPLERCUBE = 14,
};

// Declaration usages, numbered as D3DDECLUSAGE.
enum : uint32_t {
    USAGE_POSITION = 0,
    USAGE_BLENDWEIGHT = 1,
    USAGE_BLENDINDICES = 2,
    USAGE_NORMAL = 3,
    USAGE_PSIZE = 4,
    USAGE_TEXCOORD = 5,
    USAGE_TANGENT = 6,
    USAGE_BINORMAL = 7,
    USAGE_TESSFACTOR = 8,
    USAGE_POSITIONT = 9,
    USAGE_COLOR = 10,
    USAGE_FOG = 11,
    USAGE_DEPTH = 12,
    USAGE_SAMPLE = 13,
};

// Sampler texture types, numbered as D3DSAMPLER_TEXTURE_TYPE.
enum : uint32_t {
    SAMPLER_TYPE_2D = 2u << 27,
    SAMPLER_TYPE_CUBE = 3u << 27,
    SAMPLER_TYPE_VOLUME = 4u << 27,
};

// Location of a built-in (gl_Position, gl_PointSize, gl_FragDepth, a colour
// global) in a signature record.
inline constexpr uint32_t SHADER_BLOB_BUILTIN = 0xFFFFFFFFu;

struct ShaderBlobConstant {
    uint32_t name;  // string pool offset
    uint32_t registerSet;
    uint32_t registerIndex;
    uint32_t registerCount;
    uint32_t parameterClass;
    uint32_t parameterType;
    uint32_t rows;
    uint32_t columns;
    uint32_t elements;
    uint32_t structMembers;
    uint32_t bytes;
};

struct ShaderBlobSampler {
    uint32_t stage;        // sampler register
    uint32_t textureType;  // SAMPLER_TYPE_*
    uint32_t binding;      // GLSL binding (texture unit)
    uint32_t name;         // the GLSL uniform
};

struct ShaderBlobSignature {
    uint32_t usage;       // USAGE_*
    uint32_t usageIndex;
    uint32_t location;    // attribute or interpolator location, or SHADER_BLOB_BUILTIN
    uint32_t components;  // 1 to 4
};

// The attribute location of a vertex input of a usage and index, and the
// interpolator location of a vertex output / pixel input; -1 for none. These
// are the device's tables.
int ShaderBlobAttributeLocation(uint32_t usage, uint32_t usageIndex);
int ShaderBlobVaryingLocation(uint32_t usage, uint32_t usageIndex);

// Reads a semantic ("TEXCOORD3", "color", "SV_Position") into a usage and an
// index; false for an unknown name.
bool ParseSemantic(const char* semantic, uint32_t& usage, uint32_t& usageIndex);
// "TEXCOORD3" for (USAGE_TEXCOORD, 3).
std::string SemanticName(uint32_t usage, uint32_t usageIndex);

// Builds a block.
class ShaderBlobWriter {
public:
    ShaderBlobWriter(uint32_t versionToken, uint32_t sourceKind);

    void SetGlsl(const std::string& glsl) { m_glsl = glsl; }
    void SetFloatRegisters(uint32_t count) { m_dwFloatRegisters = count; }
    void SetRenderTargets(uint32_t count) { m_dwRenderTargets = count; }
    void SetFlags(uint32_t flags) { m_dwFlags = flags; }
    // Adds a name to the string pool and returns its offset.
    uint32_t AddString(const std::string& text);

    std::vector<ShaderBlobConstant> constants;
    std::vector<ShaderBlobSampler> samplers;
    std::vector<ShaderBlobSignature> inputs;
    std::vector<ShaderBlobSignature> outputs;

    std::vector<uint8_t> Finish() const;

private:
    uint32_t m_dwVersion;
    uint32_t m_dwSourceKind;
    uint32_t m_dwFloatRegisters = 0;
    uint32_t m_dwRenderTargets = 0;
    uint32_t m_dwFlags = 0;
    std::string m_glsl;
    std::string m_pool;
};

// Reads a block without copying it; the block must stay alive while read.
class ShaderBlobReader {
public:
    // The size in bytes of the block at code, 0 when it is not a valid block.
    static uint32_t GetSize(const void* code);

    // Checks the header and every record against the block's own size (or
    // against maxBytes when that is smaller); false for damaged blocks. A
    // block without a D3DX section opens with empty tables.
    bool Open(const void* code, size_t maxBytes = SIZE_MAX);

    uint32_t GetVersion() const { return Word(2); }
    bool IsPixelShader() const { return ShaderVersionIsPixel(Word(2)); }
    uint32_t GetSize() const { return Word(3); }
    uint32_t GetFloatRegisters() const { return Word(5); }
    uint32_t GetRenderTargets() const { return Word(6); }
    uint32_t GetFlags() const { return Word(7); }
    const char* GetGlsl() const;
    uint32_t GetSourceKind() const { return Section(2); }
    bool HasD3DXSection() const { return m_dwSection != 0; }

    uint32_t GetConstantCount() const { return Section(4); }
    ShaderBlobConstant GetConstant(uint32_t i) const;
    uint32_t GetSamplerCount() const { return Section(6); }
    ShaderBlobSampler GetSampler(uint32_t i) const;
    uint32_t GetInputCount() const { return Section(8); }
    ShaderBlobSignature GetInput(uint32_t i) const;
    uint32_t GetOutputCount() const { return Section(10); }
    ShaderBlobSignature GetOutput(uint32_t i) const;

    // A name from the string pool ("" for an offset outside it).
    const char* GetString(uint32_t offset) const;

private:
    uint32_t Word(uint32_t index) const;
    uint32_t Section(uint32_t index) const;
    void ReadRecord(uint32_t tableWord, uint32_t index, uint32_t words, uint32_t* out) const;

    const uint8_t* m_pData = nullptr;
    uint32_t m_dwSize = 0;
    uint32_t m_dwSection = 0;  // byte offset of the D3DX section, 0 without one
};

}  // namespace Vask::D3DX
