#pragma once
// Inside the assembler: the preprocessor, the parsed program and the
// GLSL writer.

#include "Platform/Graphics/D3DX/ShaderAsm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vask::D3DX::Asm {

// One line of preprocessed source with where it came from.
struct SourceLine {
    std::string text;
    std::string file;
    int line = 0;
};

// Runs the preprocessor; false with errors appended on failure.
bool Preprocess(const ShaderAsmRequest& request, std::vector<SourceLine>& out, std::string& errors);

enum class RegType {
    Temp,        // r#
    Input,       // v#
    Const,       // c#
    Address,     // a0
    Texture,     // t#
    ConstInt,    // i#
    ConstBool,   // b#
    Sampler,     // s#
    Loop,        // aL
    Predicate,   // p0
    Position,    // oPos
    Fog,         // oFog
    PointSize,   // oPts
    ColorOut,    // oD# (vertex)
    TexCoordOut, // oT#
    Output,      // o# (vs_3_0)
    PixelColor,  // oC#
    Depth,       // oDepth
    PixelPos,    // vPos
    Face,        // vFace
    Label,       // l#
};

struct Register {
    RegType type = RegType::Temp;
    int index = 0;
    // Relative addressing: [a0.x + index] or [aL + index].
    bool relative = false;
    RegType relType = RegType::Address;
    int relComponent = 0;
};

enum class SrcMod {
    None,
    Negate,
    Bias,
    BiasNegate,
    Sign,         // _bx2
    SignNegate,
    Complement,   // 1-x
    X2,
    X2Negate,
    DivideZ,      // _dz / _db
    DivideW,      // _dw / _da
    Abs,
    AbsNegate,
    Not,          // !p0
};

struct Source {
    Register reg;
    uint8_t swizzle[4] = {0, 1, 2, 3};
    SrcMod mod = SrcMod::None;
};

struct Dest {
    Register reg;
    uint8_t mask = 0xF;  // bit 0 x .. bit 3 w
};

enum class Compare { None, Gt, Lt, Ge, Le, Eq, Ne };

struct Instruction {
    std::string op;  // base opcode in lower case ("mov", "texld", "dcl", "if" ...)
    int lineIndex = 0;  // into the preprocessed lines
    bool saturate = false;
    bool partial = false;
    bool centroid = false;
    int shift = 0;  // ps_1_x result shift: 1 = _x2, -1 = _d2 ...
    bool predicated = false;
    Source predicate;
    bool hasDest = false;
    Dest dest;
    std::vector<Source> sources;
    Compare compare = Compare::None;
    // dcl
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
    bool hasUsage = false;
    uint32_t samplerType = 0;  // SAMPLER_TYPE_* for dcl_2d / dcl_cube / dcl_volume
    // def / defi / defb
    float values[4] = {0, 0, 0, 0};
    int intValues[4] = {0, 0, 0, 0};
};

struct Program {
    bool pixel = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t versionToken = 0;
    std::vector<Instruction> instructions;
};

// Parses the preprocessed lines; false with errors appended on failure.
bool Parse(const std::vector<SourceLine>& lines, Program& program, std::string& errors);

// Writes the GLSL and the block's tables; false with errors appended.
bool WriteGlsl(const Program& program, const std::vector<SourceLine>& lines, std::vector<uint8_t>& code,
               std::string& errors);

std::string ErrorAt(const SourceLine& line, const std::string& text);

}  // namespace Vask::D3DX::Asm
