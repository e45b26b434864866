#pragma once
// Compiled shader code: the byte block that D3DXCompileShader and
// D3DXAssembleShader hand out, that the shader cache stores as it is and that
// the device's CreateVertexShader / CreatePixelShader turn into OpenGL shaders.
//
// Layout. Every field is a little-endian 32-bit word; every offset counts bytes
// from the first byte of the block; the block's size is a multiple of 4.
//
//   word  0  magic 0x48535856 ("VXSH")
//   word  1  format version, SHADER_BLOB_FORMAT (1)
//   word  2  total size of the block in bytes (a reader needs only the start)
//   word  3  shader version token as Direct3D 9 writes it: 0xFFFE0000 for a
//            vertex shader or 0xFFFF0000 for a pixel shader, | major << 8 | minor
//            (vs_2_a / ps_2_a / ps_2_b give minor 1, "_sw" profiles minor 0xFF)
//   word  4  source kind: 1 HLSL, 2 shader assembly
//   word  5  flags, SHADER_BLOB_FLAG_*
//   word  6  GLSL source: offset of its text (NUL-terminated, "#version 450")
//   words 7-8   constants: offset, count of ShaderBlobConstant records
//   words 9-10  register ranges: offset, count of ShaderBlobRange records
//   words 11-12 samplers: offset, count of ShaderBlobSampler records
//   words 13-14 inputs: offset, count of ShaderBlobSignature records
//   words 15-16 outputs: offset, count of ShaderBlobSignature records
//   words 17-18 string pool: offset, size in bytes
// Records are arrays of 32-bit words in the order of their fields. Names are
// offsets into the string pool, each name NUL-terminated.
//
// What the GLSL expects of the device:
// - Constant registers. Each register range names a GLSL array ("uniform vec4
//   name[count]" for float registers, "uniform ivec4" for integer registers,
//   "uniform int" for boolean registers) that receives the registers first ..
//   first + count - 1 of its register file. Set*ShaderConstantF/I/B write the
//   register files; before a draw the device uploads each range of the bound
//   shaders (glUniform4fv / glUniform4iv / glUniform1iv on the array).
// - Samplers. A sampler of stage n is declared with "layout(binding = b)", b = n
//   for pixel shaders and b = SHADER_BLOB_VERTEX_SAMPLER_BINDING + n for the
//   vertex texture samplers (D3DVERTEXTEXTURESAMPLER0 + n). The device binds the
//   texture of the stage to texture unit b.
// - Vertex inputs. Each input record gives the declaration usage and usage
//   index and the attribute location; the device feeds the vertex element of
//   that usage to that location.
// - Interpolators. Vertex outputs and pixel inputs carry their location from
//   ShaderBlobVaryingLocation (by usage and index, the same in both stages), all
//   declared as vec4, so any vertex shader links with any pixel shader whose
//   inputs it writes. The clip position is gl_Position; PSIZE is gl_PointSize.
// - Pixel outputs: COLORn at location n; DEPTH is gl_FragDepth.
// - Half-pixel offset: a vertex shader with SHADER_BLOB_FLAG_POSITION_FIXUP
//   declares "uniform vec4 vask_PosFixup" and ends with gl_Position.xy +=
//   vask_PosFixup.xy * gl_Position.w. The device sets it to (-1 / width,
//   1 / height, 0, 0) (the sign of y following its own y convention) to place
//   pixel centres where Direct3D 9 puts them; left at 0 it changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vask::D3DX {

inline constexpr uint32_t SHADER_BLOB_MAGIC = 0x48535856u;  // "VXSH"
inline constexpr uint32_t SHADER_BLOB_FORMAT = 1;
inline constexpr uint32_t SHADER_BLOB_HEADER_WORDS = 19;
inline constexpr uint32_t SHADER_BLOB_VERTEX_SAMPLER_BINDING = 16;

inline constexpr uint32_t SHADER_BLOB_SOURCE_HLSL = 1;
inline constexpr uint32_t SHADER_BLOB_SOURCE_ASSEMBLY = 2;

inline constexpr uint32_t SHADER_BLOB_FLAG_POSITION_FIXUP = 0x1;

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

// Location of a built-in (gl_Position, gl_PointSize, gl_FragDepth, ...) in a
// signature record.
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

struct ShaderBlobRange {
    uint32_t registerSet;  // REGSET_FLOAT4, REGSET_INT4 or REGSET_BOOL
    uint32_t first;
    uint32_t count;
    uint32_t name;  // the GLSL array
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

// The interpolator location of a vertex output / pixel input of a usage and
// index; -1 for one that cannot be interpolated.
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

    void SetFlags(uint32_t flags) { m_dwFlags = flags; }
    void SetGlsl(const std::string& glsl) { m_glsl = glsl; }
    // Adds a name to the string pool and returns its offset.
    uint32_t AddString(const std::string& text);

    std::vector<ShaderBlobConstant> constants;
    std::vector<ShaderBlobRange> ranges;
    std::vector<ShaderBlobSampler> samplers;
    std::vector<ShaderBlobSignature> inputs;
    std::vector<ShaderBlobSignature> outputs;

    std::vector<uint8_t> Finish() const;

private:
    uint32_t m_dwVersion;
    uint32_t m_dwSourceKind;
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
    // against maxBytes when that is smaller); false for damaged blocks.
    bool Open(const void* code, size_t maxBytes = SIZE_MAX);

    uint32_t GetVersion() const { return Word(3); }
    bool IsPixelShader() const { return ShaderVersionIsPixel(Word(3)); }
    uint32_t GetSourceKind() const { return Word(4); }
    uint32_t GetFlags() const { return Word(5); }
    uint32_t GetSize() const { return Word(2); }
    const char* GetGlsl() const { return String(Word(6)); }

    uint32_t GetConstantCount() const { return Word(8); }
    ShaderBlobConstant GetConstant(uint32_t i) const;
    uint32_t GetRangeCount() const { return Word(10); }
    ShaderBlobRange GetRange(uint32_t i) const;
    uint32_t GetSamplerCount() const { return Word(12); }
    ShaderBlobSampler GetSampler(uint32_t i) const;
    uint32_t GetInputCount() const { return Word(14); }
    ShaderBlobSignature GetInput(uint32_t i) const;
    uint32_t GetOutputCount() const { return Word(16); }
    ShaderBlobSignature GetOutput(uint32_t i) const;

    // A name from the string pool ("" for an offset outside it).
    const char* GetString(uint32_t offset) const;

private:
    uint32_t Word(uint32_t index) const;
    uint32_t WordAt(uint32_t byteOffset) const;
    const char* String(uint32_t byteOffset) const;
    void ReadRecord(uint32_t tableWord, uint32_t index, uint32_t words, uint32_t* out) const;

    const uint8_t* m_pData = nullptr;
    uint32_t m_dwSize = 0;
};

}  // namespace Vask::D3DX
