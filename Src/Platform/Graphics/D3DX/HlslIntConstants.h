#pragma once
// Integer and boolean constants of HLSL shaders. Direct3D 9 keeps them in
// register files of their own (i0..i15, int4 each; b0..b15), set with
// Set*ShaderConstantI and Set*ShaderConstantB. glslang leaves them in the
// block of the shader's globals; MoveIntConstants moves those the shader
// reads into a block of their own that overlays the device's integer and
// boolean registers (`ivec4 d3d_i[16]; ivec4 d3d_b[16]`): integer register N
// at byte 16 N, boolean register N at byte 256 + 16 N.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Vask::D3DX {

// glslang keeps no register(iN); the source is rewritten to register(bM)
// with M = N + this, which glslang keeps as the binding.
inline constexpr int HLSL_INT_REGISTER_BINDING = 64;

// The text with every register(iN) written as register(b(N + 64)); lines
// stay where they are.
std::string RewriteIntegerRegisters(const char* text, size_t length);

// What the syntax tree says of a member of a uniform block.
struct HlslMemberFacts {
    int binding = -1;      // register(bN) (or a rewritten register(iN)), -1 for none
    bool boolean = false;  // declared bool (the block holds it as uint)
};

struct HlslBlockFacts {
    // block type name -> facts of each member; blockOrder lists the names in
    // declaration order.
    std::map<std::string, std::vector<HlslMemberFacts>> blocks;
    std::vector<std::string> blockOrder;
};

struct HlslIntConstant {
    std::string name;
    bool boolean = false;
    uint32_t reg = 0;       // first register
    uint32_t count = 0;     // registers taken (array elements)
    uint32_t columns = 1;   // vector size
    uint32_t elements = 1;  // array elements (1 for none)
};

// Moves the int and bool members of uniform blocks that the code reads into a
// new block at the given binding and gives them registers: explicit ones
// first, then the lowest free, in declaration order. newBlock gets the new
// block variable's id (0 when nothing moved), floatType the id of the 32-bit
// float type (0 for none), which the members left behind may take so that a
// block flattens. False with errors (one per line, "sourceName: error: text")
// for a bool vector, a register out of range or a register of the wrong file.
bool MoveIntConstants(std::vector<uint32_t>& spirv, const HlslBlockFacts& facts, uint32_t binding,
                      const std::string& sourceName, std::vector<HlslIntConstant>& constants, uint32_t& newBlock,
                      uint32_t& floatType, std::string& errors);

}  // namespace Vask::D3DX
