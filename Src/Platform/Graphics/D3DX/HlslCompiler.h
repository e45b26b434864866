#pragma once
// HLSL (Direct3D 9 style: sampler2D, tex2D, register(cN), COLOR/TEXCOORD
// semantics) compiled to the shader code block of D3DXShaderBlob.h: glslang's
// HLSL front end makes SPIR-V, our own register allocation gives every
// constant its Direct3D 9 register, and SPIRV-Cross writes GLSL 4.50 that
// reads those registers.
//
// Constant registers follow the Direct3D 9 compiler: an explicit register(cN)
// is kept; every other constant the shader uses gets the lowest free registers,
// in declaration order; constants the shader does not use get none and are not
// listed. Every constant starts on a register of its own; an array element
// takes whole registers; a matrix takes one register per column when
// column_major (the default) and one per row when row_major. Int constants
// (scalars, vectors and arrays of them) take integer registers, one per
// element, and bool scalars and arrays boolean registers, explicit
// register(iN) and register(bN) kept, the others the lowest free. Samplers get
// their register(sN) or the lowest free stage. Below vs_3_0 the COLOR and FOG
// outputs are saturated, as Direct3D 9 clamps those registers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vask::D3DX {

// The include interface (ID3DXInclude) as the compiler calls it.
class HlslIncludeHandler {
public:
    virtual ~HlslIncludeHandler() = default;
    // system: the name was written in <>; parentData: the content of the file
    // that includes (null for the main source). True with data and size set
    // when the file was found.
    virtual bool Open(bool system, const char* name, const void* parentData, const void** data,
                      uint32_t* bytes) = 0;
    virtual void Close(const void* data) = 0;
};

// D3DXSHADER_* flags the compiler honours.
inline constexpr uint32_t HLSL_FLAG_PACKMATRIX_ROWMAJOR = 1u << 3;
inline constexpr uint32_t HLSL_FLAG_PACKMATRIX_COLUMNMAJOR = 1u << 4;

struct HlslCompileRequest {
    const char* source = nullptr;
    size_t length = 0;
    const char* sourceName = "memory";  // the name in error messages
    std::vector<std::pair<std::string, std::string>> defines;
    HlslIncludeHandler* include = nullptr;
    const char* entryPoint = "main";
    const char* profile = nullptr;
    uint32_t flags = 0;
};

// Reads a profile ("vs_2_0", "ps_2_b", "vs_3_sw", ...) into its stage and
// version token; false for a name that is not a Direct3D 9 profile.
bool ParseShaderProfile(const char* profile, bool& pixel, uint32_t& versionToken);

// Compiles; on success code holds the block and messages the warnings, on
// failure messages holds the errors, one per line as "name(line): error: text".
bool CompileHlsl(const HlslCompileRequest& request, std::vector<uint8_t>& code, std::string& messages);

}  // namespace Vask::D3DX
