#pragma once
// Direct3D 9 shader assembly (vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0) translated to
// GLSL 4.50 with the register semantics of Direct3D 9, packed in the shader
// code block of D3DXShaderBlob.h.
//
// Every register is a GLSL global of the same name (r0, v0, t0, a0, aL, p0,
// oPos, oD0, oT0, o0, oC0, oDepth ...). Constants come from the register
// arrays of the block (c, i and b registers, see D3DXShaderBlob.h); a "def"
// replaces its register for the whole shader. The interpolated inputs and
// outputs take the locations of their semantics: oD# and v# (ps below 3.0)
// are COLOR#, oT# and t# are TEXCOORD#, oFog is FOG; vs_3_0 and ps_3_0 name
// theirs with dcl_<usage>. Vertex input v# is attribute location #.
//
// Preprocessing: comments (";", "//", "/* */"), #define / #undef of simple
// names, #ifdef / #ifndef / #if <number> / #else / #endif and #include
// through the include handler.

#include "Platform/Graphics/D3DX/HlslCompiler.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Vask::D3DX {

struct ShaderAsmRequest {
    const char* source = nullptr;
    size_t length = 0;
    const char* sourceName = "memory";
    std::vector<std::pair<std::string, std::string>> defines;
    HlslIncludeHandler* include = nullptr;
    uint32_t flags = 0;
};

// Assembles; on failure messages holds the errors as "name(line): error: text".
bool AssembleShader(const ShaderAsmRequest& request, std::vector<uint8_t>& code, std::string& messages);

}  // namespace Vask::D3DX
