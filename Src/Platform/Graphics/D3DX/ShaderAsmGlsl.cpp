// GLSL for a parsed assembly shader; see ShaderAsm.h for the register model.

#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Graphics/D3DX/ShaderAsmInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace Vask::D3DX::Asm {

namespace {

// Temporaries r0 to r31 are accepted, and CollectRegister rejects r32 and above.
constexpr int MAX_TEMPS = 32;
// Signed copies of the register counts, so that the signed register indices are compared without
// mixing signedness.
constexpr int INT_LIMIT = static_cast<int>(INT_REGISTERS);
constexpr int BOOL_LIMIT = static_cast<int>(BOOL_REGISTERS);

// Indexed by component number 0 to 3. Write masks, swizzles and the a0 component of a relative
// address share it.
const char COMPONENTS[] = "xyzw";

// Nine significant digits are enough to bring a 32-bit float back exactly. The result is a GLSL
// float expression for every input, including those that have no literal form.
std::string FloatLiteral(float v)
{
    // GLSL has no literal for NaN or infinity, so these are built from their bit patterns. Every
    // NaN becomes the same quiet NaN, so its payload and sign are lost.
    if (std::isnan(v)) {
        return "uintBitsToFloat(0x7FC00000u)";
    }
    if (std::isinf(v)) {
        return v > 0 ? "uintBitsToFloat(0x7F800000u)" : "uintBitsToFloat(0xFF800000u)";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(v));
    std::string s = buffer;
    // %.9g prints 2.0 as "2", which GLSL would read as an int, so it becomes "2.0". Text such as
    // "0.5" or "1e+20" is already a float literal and stays as it is.
    if (s.find_first_of(".eE") == std::string::npos) {
        s += ".0";
    }
    return s;
}

std::string Vec4Literal(const std::array<float, 4>& v)
{
    return "vec4(" + FloatLiteral(v[0]) + ", " + FloatLiteral(v[1]) + ", " + FloatLiteral(v[2]) + ", " +
           FloatLiteral(v[3]) + ")";
}

// Bit 0 stands for x and bit 3 for w. The letters come out in ascending order, so mask 0xB gives
// "xyw".
std::string MaskText(uint8_t mask)
{
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (mask & (1 << i)) {
            s.push_back(COMPONENTS[i]);
        }
    }
    return s;
}

bool IdentitySwizzle(const Source& s)
{
    return s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3;
}

// The identity swizzle adds no text. Any other gives four letters, for example ".yyyy" for a
// replicated y, so the operand keeps four components either way.
std::string SwizzleText(const Source& s)
{
    if (IdentitySwizzle(s)) {
        return "";
    }
    std::string t = ".";
    for (int i = 0; i < 4; ++i) {
        t.push_back(COMPONENTS[s.swizzle[i]]);
    }
    return t;
}

// The semantic of a v# or o# register as its dcl gives it, or as CollectRegister derives it for v#
// below ps_3_0. Run turns it into a location and a signature entry.
struct Declared {
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
    bool hasUsage = false;
    bool centroid = false;
};

// Builds the GLSL in three steps that must run in this order. Collect checks every register use
// and records what the shader touches, Emit turns the instructions into function bodies, and Run
// wraps them with declarations and a main() that loads the registers, calls the body and stores
// the outputs. Emission depends on the def, sampler and label records made by Collect. The object
// accumulates state, so one instance serves one shader.
class Writer {
public:
    // The program, the source lines and the error text are held by reference and must outlive the
    // writer.
    Writer(const Program& program, const std::vector<SourceLine>& lines, std::string& errors)
        : m_program(program), m_lines(lines), m_errors(errors), m_blob(program.versionToken, SHADER_BLOB_SOURCE_ASSEMBLY)
    {
        m_bPixel = program.pixel;
        m_bVs3 = !m_bPixel && program.major >= 3;
        m_bPs3 = m_bPixel && program.major >= 3;
        m_bPs1 = m_bPixel && program.major == 1;
        // ps_1_4 sets both m_bPs1 and m_bPs14, so a test for ps_1_1 to ps_1_3 has to be m_bPs1 &&
        // !m_bPs14.
        m_bPs14 = m_bPs1 && program.minor >= 4;
        m_sPrefix = m_bPixel ? "vask_P" : "vask_V";
        m_iFloatRegisters = static_cast<int>(m_bPixel ? PIXEL_FLOAT_REGISTERS : VERTEX_FLOAT_REGISTERS);
    }

    bool Run(std::vector<uint8_t>& code);

private:
    // Returns false in every case, so a caller can return it directly or assign it to ok. Errors
    // are appended, so one run can report several. The functions that return text ignore the
    // result, and their failures are noticed through the growth of m_errors.
    bool Fail(const Instruction& ins, const std::string& text)
    {
        m_errors += ErrorAt(m_lines[static_cast<size_t>(ins.lineIndex)], text);
        return false;
    }

    bool Collect();
    bool CollectRegister(const Instruction& ins, const Register& r, bool write);
    bool Emit();
    bool EmitInstruction(const Instruction& ins);

    // offset is added to the register index. The matrix instructions use it to reach the rows that
    // follow the named register.
    std::string Read(const Instruction& ins, const Source& s, int offset = 0);
    std::string ReadRegister(const Instruction& ins, const Register& r, int offset);
    std::string Scalar(const Instruction& ins, const Source& s);
    std::string IntRegister(const Register& r);
    std::string BoolSource(const Instruction& ins, const Source& s);
    std::string Condition(const Instruction& ins);
    std::string DestName(const Register& r);
    std::string Relative(const Register& r);
    void Write(const Instruction& ins, const std::string& value);
    bool Texture(const Instruction& ins, std::string& value);
    std::string SamplerCoords(uint32_t type, const std::string& coords);

    void Line(const std::string& text) { m_body += std::string(static_cast<size_t>(4 * m_iIndent), ' ') + text + "\n"; }

    const Program& m_program;
    const std::vector<SourceLine>& m_lines;
    std::string& m_errors;
    ShaderBlobWriter m_blob;

    bool m_bPixel = false;
    bool m_bVs3 = false;
    bool m_bPs3 = false;
    bool m_bPs1 = false;
    bool m_bPs14 = false;
    std::string m_sPrefix;
    int m_iFloatRegisters = 0;

    // What the shader touches.
    int m_iMaxTemp = -1;
    int m_iMaxConst = -1;
    // Holds every constant index that is read, including those replaced by a def. Run leaves the
    // defined ones out when it sizes the device array.
    std::set<int> m_setConstUsed;
    // A relative index is known only when the shader runs, so this flag makes Run ask for the
    // whole float register file.
    bool m_bRelativeConst = false;
    int m_iMaxInt = -1;
    int m_iMaxBool = -1;
    bool m_bAddress = false;
    bool m_bPredicate = false;
    bool m_bPixelPos = false;
    bool m_bFace = false;
    // Literals keyed by register index. A direct read becomes the literal itself, while a relative
    // read goes through the vask_c copy that Run sets up.
    std::map<int, std::array<float, 4>> m_mDefs;
    std::map<int, std::array<int, 4>> m_mIntDefs;
    std::map<int, int> m_mBoolDefs;
    std::map<int, Declared> m_mInputs;      // v#
    std::map<int, Declared> m_mOutputs;     // o# (vs_3_0)
    std::set<int> m_setTextures;            // t#
    std::map<int, uint32_t> m_mSamplers;    // stage -> type
    std::set<int> m_setColorOut;            // oD#
    std::set<int> m_setTexCoordOut;         // oT#
    std::set<int> m_setPixelColor;          // oC#
    bool m_bPosition = false;
    bool m_bFog = false;
    bool m_bPointSize = false;
    bool m_bDepth = false;
    // Filled from the label instructions and from the calls, so Run can both write the prototypes
    // and find a call whose label does not exist.
    std::set<int> m_setLabels;

    // Emission state.
    std::string m_body;
    // Starts at 1 because every line is written inside a function body.
    int m_iIndent = 1;
    // Counts the open loop blocks only, not rep. It numbers the aL variables, so the outer loop
    // has aL1 and the one nested in it aL2.
    int m_iLoopDepth = 0;
    std::vector<int> m_aLoopIsAl;  // per open loop: 1 for loop aL, 0 for rep
    std::vector<char> m_aBlocks;   // 'i' if, 'r' rep, 'l' loop
    // Only ever goes up, so each counter vask_n1, vask_n2 and so on has its own name and a nested
    // rep cannot hide the counter of the outer one.
    int m_iLoopCounter = 0;
};

// Checks one register use against the shader model and records it. Declarations must be in the
// maps already, since undeclared vertex inputs, ps_3_0 inputs, outputs and samplers are errors
// here. It returns false after adding the error text.
bool Writer::CollectRegister(const Instruction& ins, const Register& r, bool write)
{
    if (r.relative) {
        if (r.type != RegType::Const) {
            return Fail(ins, "relative addressing is supported on constant registers only");
        }
        // An index through aL needs no such flag, because the for statement of the loop declares
        // aL itself.
        if (r.relType == RegType::Address) {
            m_bAddress = true;
        }
        m_bRelativeConst = true;
    }
    switch (r.type) {
    case RegType::Temp:
        if (r.index >= MAX_TEMPS) {
            return Fail(ins, "temporary register r" + std::to_string(r.index) + " out of range");
        }
        m_iMaxTemp = std::max(m_iMaxTemp, r.index);
        break;
    case RegType::Const:
        if (write) {
            return Fail(ins, "constant registers cannot be written");
        }
        // For a relative access r.index is only the base that the run-time index is added to, so
        // it is not checked here. ReadRegister clamps the final index instead.
        if (!r.relative && (r.index < 0 || r.index >= m_iFloatRegisters)) {
            return Fail(ins, "constant register c" + std::to_string(r.index) + " out of range");
        }
        m_iMaxConst = std::max(m_iMaxConst, r.index);
        m_setConstUsed.insert(r.index);
        break;
    case RegType::ConstInt:
        if (r.index >= INT_LIMIT || write) {
            return Fail(ins, "bad use of integer register i" + std::to_string(r.index));
        }
        m_iMaxInt = std::max(m_iMaxInt, r.index);
        break;
    case RegType::ConstBool:
        if (r.index >= BOOL_LIMIT || write) {
            return Fail(ins, "bad use of boolean register b" + std::to_string(r.index));
        }
        m_iMaxBool = std::max(m_iMaxBool, r.index);
        break;
    case RegType::Address:
        if (m_bPixel) {
            return Fail(ins, "a0 is not a pixel shader register");
        }
        m_bAddress = true;
        break;
    case RegType::Predicate:
        m_bPredicate = true;
        break;
    case RegType::Input:
        // Only ps_1_x may write v#. Run copies the inputs into plain globals, which is what makes
        // such a write possible in GLSL.
        if (write && !m_bPs1) {
            return Fail(ins, "input registers cannot be written");
        }
        // The limits are v0 to v9 in ps_3_0, v0 and v1 in the lower pixel models and v0 to v15 in
        // vertex shaders.
        if (r.index >= (m_bPixel ? (m_bPs3 ? 10 : 2) : 16)) {
            return Fail(ins, "input register v" + std::to_string(r.index) + " out of range");
        }
        // Below ps_3_0 a pixel input needs no dcl, as v1 is simply COLOR1. The entry is updated in
        // place, so a centroid flag from an earlier dcl survives.
        if (m_bPixel && !m_bPs3) {
            Declared& d = m_mInputs[r.index];
            d.usage = USAGE_COLOR;
            d.usageIndex = static_cast<uint32_t>(r.index);
            d.hasUsage = true;
        } else if (!m_mInputs.count(r.index)) {
            return Fail(ins, "input register v" + std::to_string(r.index) + " is not declared");
        }
        break;
    case RegType::Texture:
        if (!m_bPixel || m_bPs3 || r.index >= 8) {
            return Fail(ins, "bad texture register t" + std::to_string(r.index));
        }
        m_setTextures.insert(r.index);
        break;
    case RegType::Sampler:
        // The tex and ps_1_4 texld instructions name no sampler register. Collect adds their
        // samplers itself.
        if (!m_mSamplers.count(r.index)) {
            return Fail(ins, "sampler s" + std::to_string(r.index) + " is not declared");
        }
        break;
    case RegType::Position:
    case RegType::Fog:
    case RegType::PointSize:
    case RegType::ColorOut:
    case RegType::TexCoordOut:
        // These named outputs exist in vertex shaders below 3.0. vs_3_0 writes o# registers whose
        // meaning comes from their dcl.
        if (m_bPixel || m_bVs3) {
            return Fail(ins, "register not available in this shader model");
        }
        if (r.type == RegType::Position) {
            m_bPosition = true;
        } else if (r.type == RegType::Fog) {
            m_bFog = true;
        } else if (r.type == RegType::PointSize) {
            m_bPointSize = true;
        } else if (r.type == RegType::ColorOut) {
            if (r.index >= 2) {
                return Fail(ins, "oD" + std::to_string(r.index) + " out of range");
            }
            m_setColorOut.insert(r.index);
        } else {
            if (r.index >= 8) {
                return Fail(ins, "oT" + std::to_string(r.index) + " out of range");
            }
            m_setTexCoordOut.insert(r.index);
        }
        break;
    case RegType::Output:
        if (!m_bVs3) {
            return Fail(ins, "o# registers belong to vs_3_0");
        }
        if (!m_mOutputs.count(r.index)) {
            return Fail(ins, "output register o" + std::to_string(r.index) + " is not declared");
        }
        break;
    case RegType::PixelColor:
        if (!m_bPixel || m_bPs1 || r.index >= 4) {
            return Fail(ins, "bad colour output oC" + std::to_string(r.index));
        }
        m_setPixelColor.insert(r.index);
        break;
    case RegType::Depth:
        if (!m_bPixel || m_bPs1) {
            return Fail(ins, "oDepth is not available in this shader model");
        }
        m_bDepth = true;
        break;
    case RegType::PixelPos:
    case RegType::Face:
        if (!m_bPs3) {
            return Fail(ins, "vPos and vFace belong to ps_3_0");
        }
        if (write) {
            return Fail(ins, "vPos and vFace cannot be written");
        }
        (r.type == RegType::PixelPos ? m_bPixelPos : m_bFace) = true;
        break;
    case RegType::Loop:
        break;
    case RegType::Label:
        // Reached for a label and for a call alike, so an entry here does not prove that the label
        // is defined. Run checks that.
        m_setLabels.insert(r.index);
        break;
    }
    return true;
}

// Goes over the instructions twice, first for dcl and the def family and then for the register
// uses, which are checked against the first pass. In each pass the check is called before ok is
// tested, so one bad instruction does not hide errors in later ones.
bool Writer::Collect()
{
    bool ok = true;
    // Declarations and definitions first: they hold for the whole shader.
    for (const Instruction& ins : m_program.instructions) {
        if (ins.op == "def") {
            m_mDefs[ins.dest.reg.index] = {ins.values[0], ins.values[1], ins.values[2], ins.values[3]};
            if (ins.dest.reg.index >= m_iFloatRegisters) {
                ok = Fail(ins, "def of a register out of range");
            }
        } else if (ins.op == "defi") {
            if (ins.dest.reg.index >= INT_LIMIT) {
                ok = Fail(ins, "defi of a register out of range");
            }
            m_mIntDefs[ins.dest.reg.index] = {ins.intValues[0], ins.intValues[1], ins.intValues[2], ins.intValues[3]};
        } else if (ins.op == "defb") {
            if (ins.dest.reg.index >= BOOL_LIMIT) {
                ok = Fail(ins, "defb of a register out of range");
            }
            m_mBoolDefs[ins.dest.reg.index] = ins.intValues[0];
        } else if (ins.op == "dcl") {
            const Register& r = ins.dest.reg;
            Declared d;
            d.usage = ins.usage;
            d.usageIndex = ins.usageIndex;
            d.hasUsage = ins.hasUsage;
            d.centroid = ins.centroid;
            if (r.type == RegType::Sampler) {
                const int limit = m_bPixel ? 16 : 4;
                // Vertex samplers exist in vs_3_0 only, as s0 to s3. ps_1_x declares none, because
                // there the destination register of the instruction chooses the stage.
                if (r.index >= limit || (!m_bPixel && !m_bVs3) || m_bPs1) {
                    ok = Fail(ins, "bad sampler declaration");
                }
                // A dcl without a texture type counts as 2D.
                m_mSamplers[r.index] = ins.samplerType ? ins.samplerType : SAMPLER_TYPE_2D;
            } else if (r.type == RegType::Input) {
                if (!m_bPixel && !ins.hasUsage) {
                    ok = Fail(ins, "vertex inputs need a usage (dcl_position ...)");
                } else if (m_bPs3 && !ins.hasUsage) {
                    ok = Fail(ins, "ps_3_0 inputs need a usage (dcl_texcoord0 ...)");
                } else if (m_bPixel && !m_bPs3) {
                    // Whatever usage the dcl states, v# below ps_3_0 carries COLOR#.
                    d.usage = USAGE_COLOR;
                    d.usageIndex = static_cast<uint32_t>(r.index);
                    d.hasUsage = true;
                }
                m_mInputs[r.index] = d;
            } else if (r.type == RegType::Output) {
                if (!m_bVs3 || !ins.hasUsage) {
                    ok = Fail(ins, "bad output declaration");
                }
                m_mOutputs[r.index] = d;
            } else if (r.type == RegType::Texture) {
                if (!m_bPixel || m_bPs3) {
                    ok = Fail(ins, "bad texture register declaration");
                }
                // A declared t# becomes an input of the shader even if no instruction reads it.
                m_setTextures.insert(r.index);
            } else if (r.type == RegType::PixelPos || r.type == RegType::Face) {
                ok = CollectRegister(ins, r, false) && ok;
            } else {
                ok = Fail(ins, "bad declaration");
            }
        }
    }
    // Stops before the second pass, as a failed declaration would only cause follow-on errors
    // there.
    if (!ok) {
        return false;
    }
    for (const Instruction& ins : m_program.instructions) {
        if (ins.op == "dcl" || ins.op == "def" || ins.op == "defi" || ins.op == "defb") {
            continue;
        }
        if (ins.hasDest) {
            ok = CollectRegister(ins, ins.dest.reg, true) && ok;
        }
        for (const Source& s : ins.sources) {
            ok = CollectRegister(ins, s.reg, false) && ok;
            if (ins.op == "m4x4" || ins.op == "m4x3" || ins.op == "m3x4" || ins.op == "m3x3" ||
                ins.op == "m3x2") {
                // A matrix operand names its first row, and the instruction goes on to read the
                // registers after it. For m4x4 with c4 the last row is c7, for m4x3 c6 and for
                // m3x2 c5. Checking the last row catches a directly addressed block that runs past
                // the end of the register file.
                if (&s == &ins.sources[1]) {
                    Register last = s.reg;
                    last.index += ins.op == "m4x3" || ins.op == "m3x3" ? 2 : ins.op == "m3x2" ? 1 : 3;
                    ok = CollectRegister(ins, last, false) && ok;
                }
            }
        }
        // A predicated instruction needs p0 declared even when no operand names it.
        if (ins.predicated) {
            m_bPredicate = true;
        }
        // In ps_1_x the destination number is also the stage, so "tex t1" samples stage 1. The
        // instruction itself stands in for the sampler declaration, with type 2D. texcoord samples
        // nothing and adds none.
        if (m_bPs1 && (ins.op == "tex" || ins.op == "texcoord")) {
            if (ins.dest.reg.type != RegType::Texture) {
                ok = Fail(ins, ins.op + " writes a texture register");
            } else if (ins.op == "tex") {
                m_mSamplers[ins.dest.reg.index] = SAMPLER_TYPE_2D;
            }
        }
        // ps_1_4 takes the stage from the temporary register, so "texld r2, t0" uses sampler 2
        // with the coordinates in t0.
        if (m_bPs14 && ins.op == "texld") {
            if (ins.dest.reg.type != RegType::Temp) {
                ok = Fail(ins, "texld writes a temporary register");
            }
            m_mSamplers[ins.dest.reg.index] = SAMPLER_TYPE_2D;
        }
    }
    if (!m_bPixel && !m_bPosition) {
        for (const auto& o : m_mOutputs) {
            if (o.second.usage == USAGE_POSITION && o.second.usageIndex == 0) {
                m_bPosition = true;
            }
        }
    }
    return ok;
}

// Gives the integer index expression, either the aL of the innermost open loop or one component of
// a0.
std::string Writer::Relative(const Register& r)
{
    if (r.relType == RegType::Loop) {
        return "aL" + std::to_string(m_iLoopDepth);
    }
    return std::string("a0.") + COMPONENTS[r.relComponent];
}

// Gives the register as a four-component expression, without swizzle or modifier. Integer
// registers such as a0 and aL are converted to float vectors so that the arithmetic around them
// stays in vec4.
std::string Writer::ReadRegister(const Instruction& ins, const Register& r, int offset)
{
    const int index = r.index + offset;
    switch (r.type) {
    case RegType::Temp:
        return "r" + std::to_string(index);
    case RegType::Input:
        return "v" + std::to_string(index);
    case RegType::Texture:
        return "t" + std::to_string(index);
    case RegType::Const:
        if (r.relative) {
            // A def must also be seen through a relative index, so with any def present the read
            // goes to vask_c, the copy that main() patches. The clamp keeps the index inside the
            // array: with a0.x = -20 and base 10 the sum is -10 and register 0 is read.
            const std::string array = m_mDefs.empty() ? "d3d_c" : "vask_c";
            return array + "[clamp(" + Relative(r) + " + " + std::to_string(index) + ", 0, " +
                   std::to_string(m_iFloatRegisters - 1) + ")]";
        }
        // Tested before the ps_1_x case, so a value from a def is used as written and is not
        // clamped to [-1, 1].
        if (m_mDefs.count(index)) {
            return Vec4Literal(m_mDefs[index]);
        }
        if (m_bPs1) {
            // ps_1_x reads its constants clamped to [-1, 1].
            return "clamp(d3d_c[" + std::to_string(index) + "], -1.0, 1.0)";
        }
        return "d3d_c[" + std::to_string(index) + "]";
    case RegType::Loop:
        return "vec4(float(aL" + std::to_string(m_iLoopDepth) + "))";
    case RegType::Address:
        return "vec4(a0)";
    case RegType::Position:
        return "oPos";
    case RegType::Fog:
        return "oFog";
    case RegType::PointSize:
        return "oPts";
    case RegType::ColorOut:
        return "oD" + std::to_string(index);
    case RegType::TexCoordOut:
        return "oT" + std::to_string(index);
    case RegType::Output:
        return "o" + std::to_string(index);
    case RegType::PixelColor:
        return "d3d_oC" + std::to_string(index);
    case RegType::Depth:
        return "oDepth";
    case RegType::PixelPos:
        return "vPos";
    case RegType::Face:
        return "vFace";
    default:
        // The placeholder lets the caller finish building its text. Emit sees the added error and
        // fails the shader.
        Fail(ins, "register cannot be read here");
        return "vec4(0.0)";
    }
}

// Applies the swizzle first and the modifier after it. Modified results are wrapped in parentheses
// or a call, so they can stand inside a larger expression: a negated c3.x gives
// "(-d3d_c[3].xxxx)".
std::string Writer::Read(const Instruction& ins, const Source& s, int offset)
{
    std::string v = ReadRegister(ins, s.reg, offset) + SwizzleText(s);
    switch (s.mod) {
    case SrcMod::None:
        return v;
    case SrcMod::Negate:
        return "(-" + v + ")";
    case SrcMod::Bias:
        return "(" + v + " - 0.5)";
    case SrcMod::BiasNegate:
        return "(0.5 - " + v + ")";
    case SrcMod::Sign:
        return "(2.0 * " + v + " - 1.0)";
    case SrcMod::SignNegate:
        return "(1.0 - 2.0 * " + v + ")";
    case SrcMod::Complement:
        return "(1.0 - " + v + ")";
    case SrcMod::X2:
        return "(2.0 * " + v + ")";
    case SrcMod::X2Negate:
        return "(-2.0 * " + v + ")";
    case SrcMod::DivideZ:
        // The divisor is taken after the swizzle. For t0 with swizzle xyww the third component is
        // w, so this form would divide by w.
        return "(" + v + " / " + v + ".z)";
    case SrcMod::DivideW:
        return "(" + v + " / " + v + ".w)";
    case SrcMod::Abs:
        return "abs(" + v + ")";
    case SrcMod::AbsNegate:
        return "(-abs(" + v + "))";
    case SrcMod::Not:
        Fail(ins, "'!' applies to predicates and booleans only");
        return v;
    }
    return v;
}

// A scalar operand: its replicated component, or w when no swizzle is given.
std::string Writer::Scalar(const Instruction& ins, const Source& s)
{
    // A replicated swizzle such as .y arrives as yyyy, so x already holds the wanted component.
    // The modifier is inside the parentheses and is applied before the component is picked.
    return "(" + Read(ins, s) + (IdentitySwizzle(s) ? ").w" : ").x");
}

// Both forms are ivec4 expressions, so callers can append .x, .y or .z to a literal as well as to
// a device register.
std::string Writer::IntRegister(const Register& r)
{
    if (m_mIntDefs.count(r.index)) {
        const auto& v = m_mIntDefs[r.index];
        return "ivec4(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
               std::to_string(v[3]) + ")";
    }
    return "d3d_i[" + std::to_string(r.index) + "]";
}

// Gives a scalar bool for if, breakp and callnz. A defb value takes the place of the device
// register, and for p0 the first swizzle component decides, which is x when none is written.
std::string Writer::BoolSource(const Instruction& ins, const Source& s)
{
    std::string v;
    if (s.reg.type == RegType::ConstBool) {
        if (m_mBoolDefs.count(s.reg.index)) {
            v = m_mBoolDefs[s.reg.index] ? "true" : "false";
        } else {
            // The parentheses matter, because a "!" may be put in front and must negate the whole
            // comparison.
            v = "(d3d_b[" + std::to_string(s.reg.index) + "].x != 0)";
        }
    } else if (s.reg.type == RegType::Predicate) {
        v = std::string("p0.") + COMPONENTS[s.swizzle[0]];
    } else {
        Fail(ins, "a boolean or predicate register is needed");
        return "false";
    }
    return s.mod == SrcMod::Not ? "!" + v : v;
}

// Compares the first swizzled component of each operand, since a GLSL if needs one scalar bool.
// Callers handle Compare::None beforehand.
std::string Writer::Condition(const Instruction& ins)
{
    const std::string a = "(" + Read(ins, ins.sources[0]) + ").x";
    const std::string b = "(" + Read(ins, ins.sources[1]) + ").x";
    // Indexed by the value of ins.compare, so the order must match the Compare enum. FUNCS in the
    // setp case depends on the same order.
    static const char* const OPS[] = {"", ">", "<", ">=", "<=", "==", "!="};
    return a + " " + OPS[static_cast<int>(ins.compare)] + " " + b;
}

// Returns empty text for a register that cannot be assigned this way, which Write reports as an
// error. a0 and p0 are not listed because Write and setp handle them separately.
std::string Writer::DestName(const Register& r)
{
    switch (r.type) {
    case RegType::Temp:
        return "r" + std::to_string(r.index);
    case RegType::Texture:
        return "t" + std::to_string(r.index);
    case RegType::Input:
        return "v" + std::to_string(r.index);
    case RegType::Position:
        return "oPos";
    case RegType::Fog:
        return "oFog";
    case RegType::PointSize:
        return "oPts";
    case RegType::ColorOut:
        return "oD" + std::to_string(r.index);
    case RegType::TexCoordOut:
        return "oT" + std::to_string(r.index);
    case RegType::Output:
        return "o" + std::to_string(r.index);
    case RegType::PixelColor:
        return "d3d_oC" + std::to_string(r.index);
    case RegType::Depth:
        return "oDepth";
    default:
        return "";
    }
}

// Expects a four-component expression and stores the masked components of it. The steps run in the
// order shift, saturate, predicate and mask, and changing that order changes results.
void Writer::Write(const Instruction& ins, const std::string& value)
{
    const Dest& d = ins.dest;
    std::string v = value;
    // A shift of 1 multiplies by 2.0, 2 by 4.0, and -1 divides by 2.0. It comes before the clamp,
    // so 0.75 with shift 1 and saturate gives 1.0 and not 1.5.
    if (ins.shift > 0) {
        v = "(" + v + " * " + std::to_string(1 << ins.shift) + ".0)";
    } else if (ins.shift < 0) {
        v = "(" + v + " / " + std::to_string(1 << -ins.shift) + ".0)";
    }
    if (ins.saturate) {
        v = "clamp(" + v + ", 0.0, 1.0)";
    }
    if (d.reg.type == RegType::Address) {
        // mova rounds to the nearest integer and the other instructions round down. For 1.6 mova
        // stores 2 and mov stores 1, and for -1.2 they store -1 and -2.
        const bool round = ins.op == "mova";
        v = round ? "ivec4(floor(" + v + " + 0.5))" : "ivec4(floor(" + v + "))";
        const std::string mask = MaskText(d.mask);
        Line(d.mask == 0xF ? "a0 = " + v + ";" : "a0." + mask + " = (" + v + ")." + mask + ";");
        return;
    }
    const std::string name = DestName(d.reg);
    if (name.empty()) {
        Fail(ins, "register cannot be written");
        return;
    }
    if (ins.predicated) {
        std::string p = "p0" + SwizzleText(ins.predicate);
        // GLSL applies "!" to a scalar bool only, so the vector form needs not().
        if (ins.predicate.mod == SrcMod::Not) {
            p = "not(" + p + ")";
        }
        // mix with a bvec4 selects per component: where the predicate is false the old value is
        // written back, so that component keeps its content.
        v = "mix(" + name + ", " + v + ", " + p + ")";
    }
    if (d.mask == 0xF) {
        Line(name + " = " + v + ";");
    } else {
        // The same letters appear on both sides, so each component takes its own counterpart: mask
        // xz gives "r0.xz = (value).xz". The right side is evaluated in full first, so the
        // destination may also be a source.
        const std::string mask = MaskText(d.mask);
        Line(name + "." + mask + " = (" + v + ")." + mask + ";");
    }
}

// GLSL wants vec2 coordinates for a 2D sampler and vec3 for cube and volume samplers. It also
// trims the derivatives of texldd, which must have the size of the coordinates.
std::string Writer::SamplerCoords(uint32_t type, const std::string& coords)
{
    return type == SAMPLER_TYPE_2D ? "(" + coords + ").xy" : "(" + coords + ").xyz";
}

// Builds the sampling expression into value and leaves the store to the caller. The shader version
// decides where the stage and the coordinates come from, and the op decides how the fourth
// coordinate is used.
bool Writer::Texture(const Instruction& ins, std::string& value)
{
    int stage = 0;
    std::string coords;
    if (m_bPs1 && ins.op == "tex") {
        // The register is both the coordinates and the destination, so "tex t2" samples stage 2 at
        // t2 and then overwrites t2 with the colour.
        stage = ins.dest.reg.index;
        coords = "t" + std::to_string(stage);
    } else if (m_bPs14 && ins.op == "texld") {
        stage = ins.dest.reg.index;
        if (ins.sources.size() != 1) {
            return Fail(ins, "ps_1_4 texld takes one source");
        }
        coords = Read(ins, ins.sources[0]);
    } else {
        if (ins.sources.size() < 2 || ins.sources[1].reg.type != RegType::Sampler) {
            return Fail(ins, ins.op + " needs a sampler as its second source");
        }
        stage = ins.sources[1].reg.index;
        coords = Read(ins, ins.sources[0]);
    }
    if (!m_mSamplers.count(stage)) {
        return Fail(ins, "sampler s" + std::to_string(stage) + " is not declared");
    }
    const uint32_t type = m_mSamplers[stage];
    const std::string sampler = m_sPrefix + "S" + std::to_string(stage);
    if (ins.op == "texldp") {
        // textureProj has no cube overload, so the division by w is written out. For 2D and volume
        // textures textureProj divides by the fourth component itself.
        value = type == SAMPLER_TYPE_CUBE ? "texture(" + sampler + ", (" + coords + ").xyz / (" + coords + ").w)"
                                          : "textureProj(" + sampler + ", " + coords + ")";
    } else if (ins.op == "texldb") {
        // Here w is a bias added to the level the hardware picks, while texldl below passes w as
        // the level itself.
        value = "texture(" + sampler + ", " + SamplerCoords(type, coords) + ", (" + coords + ").w)";
    } else if (ins.op == "texldl") {
        value = "textureLod(" + sampler + ", " + SamplerCoords(type, coords) + ", (" + coords + ").w)";
    } else if (ins.op == "texldd") {
        const std::string dx = Read(ins, ins.sources[2]);
        const std::string dy = Read(ins, ins.sources[3]);
        value = "textureGrad(" + sampler + ", " + SamplerCoords(type, coords) + ", " + SamplerCoords(type, dx) +
                ", " + SamplerCoords(type, dy) + ")";
    } else {
        value = "texture(" + sampler + ", " + SamplerCoords(type, coords) + ")";
    }
    return true;
}

// Appends the GLSL of one instruction to m_body. It returns false for errors it finds itself,
// while an unreadable operand only adds to m_errors, so Emit checks both. The open blocks are
// tracked in m_aBlocks, so instructions must come in program order.
bool Writer::EmitInstruction(const Instruction& ins)
{
    const std::string& op = ins.op;
    const auto& s = ins.sources;
    auto src = [&](size_t i) { return Read(ins, s[i]); };
    auto scalar = [&](size_t i) { return Scalar(ins, s[i]); };
    // The dcl and def family took effect in Collect and produce no statement here.
    if (op == "nop" || op == "phase" || op == "dcl" || op == "def" || op == "defi" || op == "defb") {
        return true;
    }
    if (op == "mov" || op == "mova") {
        Write(ins, src(0));
    } else if (op == "add") {
        Write(ins, "(" + src(0) + " + " + src(1) + ")");
    } else if (op == "sub") {
        Write(ins, "(" + src(0) + " - " + src(1) + ")");
    } else if (op == "mul") {
        Write(ins, "(" + src(0) + " * " + src(1) + ")");
    } else if (op == "mad") {
        Write(ins, "(" + src(0) + " * " + src(1) + " + " + src(2) + ")");
    } else if (op == "dp3") {
        // The dot product is copied to all four components so that any write mask finds it.
        Write(ins, "vec4(dot((" + src(0) + ").xyz, (" + src(1) + ").xyz))");
    } else if (op == "dp4") {
        Write(ins, "vec4(dot(" + src(0) + ", " + src(1) + "))");
    } else if (op == "dp2add") {
        Write(ins, "vec4(dot((" + src(0) + ").xy, (" + src(1) + ").xy) + " + scalar(2) + ")");
    } else if (op == "rcp") {
        Write(ins, "vec4(1.0 / " + scalar(0) + ")");
    } else if (op == "rsq") {
        // The sign of the operand is ignored, so -4.0 gives 0.5.
        Write(ins, "vec4(inversesqrt(abs(" + scalar(0) + ")))");
    } else if (op == "min") {
        Write(ins, "min(" + src(0) + ", " + src(1) + ")");
    } else if (op == "max") {
        Write(ins, "max(" + src(0) + ", " + src(1) + ")");
    } else if (op == "slt") {
        // Converting a bvec4 to vec4 turns true into 1.0 and false into 0.0, which is the result
        // slt and sge store.
        Write(ins, "vec4(lessThan(" + src(0) + ", " + src(1) + "))");
    } else if (op == "sge") {
        Write(ins, "vec4(greaterThanEqual(" + src(0) + ", " + src(1) + "))");
    } else if (op == "sgn") {
        Write(ins, "sign(" + src(0) + ")");
    } else if (op == "exp") {
        Write(ins, "vec4(exp2(" + scalar(0) + "))");
    } else if (op == "expp") {
        // Version 1 shaders get a different value in each component. For 2.5 these are 4.0, 0.5,
        // about 5.657 and 1.0, where later versions replicate the full result.
        if (m_program.major == 1) {
            const std::string a = scalar(0);
            Write(ins, "vec4(exp2(floor(" + a + ")), fract(" + a + "), exp2(" + a + "), 1.0)");
        } else {
            Write(ins, "vec4(exp2(" + scalar(0) + "))");
        }
    } else if (op == "log") {
        Write(ins, "vec4(log2(abs(" + scalar(0) + ")))");
    } else if (op == "logp") {
        if (m_program.major == 1) {
            const std::string a = "abs(" + scalar(0) + ")";
            // For 10.0 this gives the exponent 3.0, the mantissa 10 / 8 = 1.25, the full logarithm
            // of about 3.322 and 1.0.
            Write(ins, "vec4(floor(log2(" + a + ")), " + a + " / exp2(floor(log2(" + a + "))), log2(" + a +
                           "), 1.0)");
        } else {
            Write(ins, "vec4(log2(abs(" + scalar(0) + ")))");
        }
    } else if (op == "lit") {
        const std::string a = src(0);
        // The operand holds the diffuse term in x, the specular base in y and the power in w. The
        // specular result is 0.0 unless x and y are both positive, which also keeps pow away from
        // a zero or negative base. An input with x = 0.5, y = 0.5 and w = 2.0 gives (1.0, 0.5,
        // 0.25, 1.0).
        Write(ins, "vec4(1.0, max((" + a + ").x, 0.0), ((" + a + ").x > 0.0 && (" + a + ").y > 0.0) ? pow((" + a +
                       ").y, clamp((" + a + ").w, -128.0, 128.0)) : 0.0, 1.0)");
    } else if (op == "dst") {
        Write(ins, "vec4(1.0, (" + src(0) + ").y * (" + src(1) + ").y, (" + src(0) + ").z, (" + src(1) + ").w)");
    } else if (op == "lrp") {
        // The first source is the weight of the second: 0.25, 8.0 and 4.0 give 0.25 * 4.0 + 4.0 =
        // 5.0.
        Write(ins, "(" + src(0) + " * (" + src(1) + " - " + src(2) + ") + " + src(2) + ")");
    } else if (op == "frc") {
        Write(ins, "fract(" + src(0) + ")");
    } else if (op == "m4x4" || op == "m4x3" || op == "m3x4" || op == "m3x3" || op == "m3x2") {
        // The sizes are read from the name. In "m4x3" the 4 selects four-component dot products
        // and the 3 is the number of rows. Components without a row are 0.0 and reach the
        // destination only if the mask includes them.
        const bool four = op[1] == '4';
        const int rows = op[3] - '0';
        std::string v = "vec4(";
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                v += ", ";
            }
            if (i >= rows) {
                v += "0.0";
                continue;
            }
            const std::string row = Read(ins, s[1], i);
            v += four ? "dot(" + src(0) + ", " + row + ")" : "dot((" + src(0) + ").xyz, (" + row + ").xyz)";
        }
        Write(ins, v + ")");
    } else if (op == "crs") {
        Write(ins, "vec4(cross((" + src(0) + ").xyz, (" + src(1) + ").xyz), 0.0)");
    } else if (op == "nrm") {
        const std::string a = src(0);
        // The length comes from xyz, but all four components are scaled. (3, 4, 0, 10) becomes
        // (0.6, 0.8, 0, 2).
        Write(ins, "(" + a + " * inversesqrt(dot((" + a + ").xyz, (" + a + ").xyz)))");
    } else if (op == "pow") {
        Write(ins, "vec4(pow(abs(" + scalar(0) + "), " + scalar(1) + "))");
    } else if (op == "abs") {
        Write(ins, "abs(" + src(0) + ")");
    } else if (op == "sincos") {
        const std::string a = scalar(0);
        // Cosine goes to x and sine to y. Only the first source is used.
        Write(ins, "vec4(cos(" + a + "), sin(" + a + "), 0.0, 0.0)");
    } else if (op == "cmp") {
        // Chooses per component, with the second source where the first is at least 0.0 and the
        // third elsewhere. cnd below works the same way but needs a value strictly above 0.5.
        Write(ins, "mix(" + src(2) + ", " + src(1) + ", greaterThanEqual(" + src(0) + ", vec4(0.0)))");
    } else if (op == "cnd") {
        Write(ins, "mix(" + src(2) + ", " + src(1) + ", greaterThan(" + src(0) + ", vec4(0.5)))");
    } else if (op == "dsx") {
        Write(ins, "dFdx(" + src(0) + ")");
    } else if (op == "dsy") {
        Write(ins, "dFdy(" + src(0) + ")");
    } else if (op == "tex" || op == "texld" || op == "texldp" || op == "texldb" || op == "texldl" ||
               op == "texldd") {
        if (op == "tex" && !m_bPs1) {
            return Fail(ins, "tex belongs to ps_1_1 .. ps_1_3");
        }
        // texldl states its mip level. The other forms derive one from screen-space derivatives,
        // which a vertex shader does not have.
        if (!m_bPixel && op != "texldl") {
            return Fail(ins, "vertex shaders sample with texldl only");
        }
        std::string value;
        if (!Texture(ins, value)) {
            return false;
        }
        Write(ins, value);
    } else if (op == "texcoord") {
        if (!m_bPs1 || m_bPs14) {
            return Fail(ins, "texcoord belongs to ps_1_1 .. ps_1_3");
        }
        // Reads the t register with the destination's own number, limits xyz to [0, 1] and sets w
        // to 1.0. texcrd below reads its source operand and does not clamp.
        Write(ins, "vec4(clamp((t" + std::to_string(ins.dest.reg.index) + ").xyz, 0.0, 1.0), 1.0)");
    } else if (op == "texcrd") {
        Write(ins, "vec4((" + src(0) + ").xyz, 1.0)");
    } else if (op == "texkill") {
        const std::string a = src(0);
        // ps_1_x tests only the first three components, later models all four. One negative
        // component is enough to drop the pixel.
        if (m_bPs1) {
            Line("if (any(lessThan((" + a + ").xyz, vec3(0.0)))) discard;");
        } else {
            Line("if (any(lessThan(" + a + ", vec4(0.0)))) discard;");
        }
    } else if (op == "setp") {
        // The function forms compare per component and give the bvec4 that p0 needs. The order
        // follows the Compare enum, and the empty first entry stands for no comparison.
        static const char* const FUNCS[] = {"", "greaterThan", "lessThan", "greaterThanEqual", "lessThanEqual",
                                            "equal", "notEqual"};
        const std::string v = std::string(FUNCS[static_cast<int>(ins.compare)]) + "(" + src(0) + ", " + src(1) + ")";
        if (ins.dest.reg.type != RegType::Predicate) {
            return Fail(ins, "setp writes p0");
        }
        const std::string mask = MaskText(ins.dest.mask);
        Line(ins.dest.mask == 0xF ? "p0 = " + v + ";" : "p0." + mask + " = (" + v + ")." + mask + ";");
    } else if (op == "if") {
        if (ins.compare == Compare::None) {
            Line("if (" + BoolSource(ins, s[0]) + ")");
        } else {
            Line("if (" + Condition(ins) + ")");
        }
        Line("{");
        m_iIndent++;
        m_aBlocks.push_back('i');
    } else if (op == "else") {
        // The 'i' entry stays on the stack, because the endif still has to match it. Only the
        // braces are closed and opened again.
        if (m_aBlocks.empty() || m_aBlocks.back() != 'i') {
            return Fail(ins, "else without if");
        }
        m_iIndent--;
        Line("}");
        Line("else");
        Line("{");
        m_iIndent++;
    } else if (op == "endif" || op == "endrep" || op == "endloop") {
        // The closing instruction must match the innermost open block, so an endif directly inside
        // an open rep is an error.
        const char want = op == "endif" ? 'i' : op == "endrep" ? 'r' : 'l';
        if (m_aBlocks.empty() || m_aBlocks.back() != want) {
            return Fail(ins, op + " without its opening instruction");
        }
        m_aBlocks.pop_back();
        m_iIndent--;
        Line("}");
        // The aL of the enclosing loop becomes current again. endrep leaves the depth alone
        // because rep has no aL.
        if (want == 'l') {
            m_iLoopDepth--;
        }
    } else if (op == "rep") {
        if (s[0].reg.type != RegType::ConstInt) {
            return Fail(ins, "rep needs an integer register");
        }
        const std::string n = "vask_n" + std::to_string(++m_iLoopCounter);
        // The x component is the number of passes, and zero or less skips the body.
        Line("for (int " + n + " = 0; " + n + " < " + IntRegister(s[0].reg) + ".x; ++" + n + ")");
        Line("{");
        m_iIndent++;
        m_aBlocks.push_back('r');
    } else if (op == "loop") {
        if (s[0].reg.type != RegType::Loop || s[1].reg.type != RegType::ConstInt) {
            return Fail(ins, "loop needs aL and an integer register");
        }
        const std::string n = "vask_n" + std::to_string(++m_iLoopCounter);
        const std::string i = IntRegister(s[1].reg);
        m_iLoopDepth++;
        const std::string al = "aL" + std::to_string(m_iLoopDepth);
        // x is the number of passes, y the first value of aL and z the step. With (3, 10, 2) the
        // body runs with aL at 10, 12 and 14. The variable lives in the for statement and ends
        // with the loop.
        Line("for (int " + n + " = 0, " + al + " = " + i + ".y; " + n + " < " + i + ".x; ++" + n + ", " + al +
             " += " + i + ".z)");
        Line("{");
        m_iIndent++;
        m_aBlocks.push_back('l');
    } else if (op == "break" || op == "breakp") {
        bool inLoop = false;
        // Looks through all open blocks and not just the innermost, since a break usually stands
        // inside an if within the loop.
        for (char b : m_aBlocks) {
            inLoop = inLoop || b != 'i';
        }
        if (!inLoop) {
            return Fail(ins, "break outside a loop");
        }
        if (op == "breakp") {
            Line("if (" + BoolSource(ins, s[0]) + ") break;");
        } else if (ins.compare == Compare::None) {
            Line("break;");
        } else {
            Line("if (" + Condition(ins) + ") break;");
        }
    } else if (op == "call") {
        // The called function may be written further down, as Run puts a prototype for every label
        // before the bodies.
        Line("vask_l" + std::to_string(s[0].reg.index) + "();");
    } else if (op == "callnz") {
        Line("if (" + BoolSource(ins, s[1]) + ") vask_l" + std::to_string(s[0].reg.index) + "();");
    } else if (op == "ret") {
        // Leaves only the current GLSL function. In the main part that is vask_body, so main()
        // goes on and still stores the outputs.
        Line("return;");
    } else {
        return Fail(ins, "unsupported instruction '" + op + "'");
    }
    return true;
}

// Cuts the instruction stream at the labels. Everything before the first label becomes
// vask_body(), and each label starts a function vask_l#. It keeps going after an error, so that
// later instructions are checked too.
bool Writer::Emit()
{
    bool ok = true;
    std::string functions;
    std::string current = "void vask_body()\n{\n";
    for (const Instruction& ins : m_program.instructions) {
        if (ins.op == "label") {
            if (!m_aBlocks.empty()) {
                ok = Fail(ins, "label inside a block");
                // Forgets the blocks left open, so that their error is not reported a second time
                // at the end.
                m_aBlocks.clear();
            }
            functions += current + m_body + "}\n\n";
            m_body.clear();
            m_iIndent = 1;
            current = "void vask_l" + std::to_string(ins.sources[0].reg.index) + "()\n{\n";
            continue;
        }
        // Read, Write and the other text builders cannot return a failure, so any growth of the
        // error text counts as one.
        const size_t before = m_errors.size();
        ok = EmitInstruction(ins) && ok;
        ok = ok && m_errors.size() == before;
    }
    if (!m_aBlocks.empty()) {
        m_errors += ErrorAt(m_lines.empty() ? SourceLine{"", "memory", 1} : m_lines.back(),
                            "missing endif, endrep or endloop");
        ok = false;
    }
    functions += current + m_body + "}\n\n";
    // From here m_body holds the complete functions and no longer the lines of one body, so Line
    // must not be called after this.
    m_body = functions;
    return ok;
}

// code is assigned only at the very end, so a failed run leaves it as it was.
bool Writer::Run(std::vector<uint8_t>& code)
{
    if (!Collect() || !Emit()) {
        return false;
    }
    // A label that is called but never defined would leave a prototype without a body, so it is
    // reported here as an assembly error.
    for (int label : m_setLabels) {
        bool defined = false;
        for (const Instruction& ins : m_program.instructions) {
            defined = defined || (ins.op == "label" && ins.sources[0].reg.index == label);
        }
        if (!defined) {
            m_errors += ErrorAt(m_lines.back(), "label l" + std::to_string(label) + " is not defined");
            return false;
        }
    }

    std::string g;  // declarations
    // init collects the statements main() runs before the body and finish those it runs after it.
    // Both grow together with the declarations below.
    std::string init;
    std::string finish;
    // Register files: the device declares d3d_c, d3d_i and d3d_b.
    bool readsDevice = m_bRelativeConst;
    int maxUsed = -1;
    for (int i : m_setConstUsed) {
        // A constant with a def is read as a literal and needs no space in the device array.
        if (!m_mDefs.count(i)) {
            readsDevice = true;
            maxUsed = std::max(maxUsed, i);
        }
    }
    if (readsDevice) {
        // The array must reach the highest register read: with c0 and c7 the count is 8, though
        // only two are used. A relative index may reach any register, so then the count is the
        // full file.
        const int count = m_bRelativeConst ? m_iFloatRegisters : maxUsed + 1;
        m_blob.SetFloatRegisters(static_cast<uint32_t>(count));
        if (m_bRelativeConst && !m_mDefs.empty()) {
            g += "vec4 vask_c[" + std::to_string(count) + "];\n";
            // The copy comes first and the defs overwrite it, as the other order would lose them.
            // Whole arrays can be assigned only at equal size, and with relative addressing the
            // count is the full file.
            init += "    vask_c = d3d_c;\n";
            for (const auto& d : m_mDefs) {
                init += "    vask_c[" + std::to_string(d.first) + "] = " + Vec4Literal(d.second) + ";\n";
            }
        }
    }
    for (const auto& sm : m_mSamplers) {
        const char* type = sm.second == SAMPLER_TYPE_CUBE     ? "samplerCube"
                           : sm.second == SAMPLER_TYPE_VOLUME ? "sampler3D"
                                                              : "sampler2D";
        // Vertex samplers are shifted by a fixed base so that they do not share bindings with the
        // pixel stages. Pixel sampler s3 keeps binding 3.
        const uint32_t binding = (m_bPixel ? 0 : SHADER_BLOB_VERTEX_SAMPLER_BINDING) + static_cast<uint32_t>(sm.first);
        const std::string name = m_sPrefix + "S" + std::to_string(sm.first);
        g += "layout(binding = " + std::to_string(binding) + ") uniform " + type + " " + name + ";\n";
        m_blob.samplers.push_back({static_cast<uint32_t>(sm.first), sm.second, binding, m_blob.AddString(name)});
    }

    // Interface.
    auto varying = [&](bool output, uint32_t usage, uint32_t index, const std::string& reg, bool centroid,
                       bool saturate) {
        // The location depends only on the semantic, so a vertex output and a pixel input of the
        // same semantic meet without either shader knowing the other. A negative result means
        // there is no slot for it.
        const int location = ShaderBlobVaryingLocation(usage, index);
        if (location < 0) {
            m_errors += ErrorAt(m_lines.back(), "semantic " + SemanticName(usage, index) + " cannot be interpolated");
            return;
        }
        // Fog crosses the interface as a single float while the register stays a vec4, so x is
        // taken on the way out and the vector is filled up on the way in.
        const bool fog = usage == USAGE_FOG;
        const std::string name = "vask_v_" + SemanticName(usage, index);
        g += "layout(location = " + std::to_string(location) + ") " + (centroid ? "centroid " : "") +
             (output ? "out " : "in ") + (fog ? "float " : "vec4 ") + name + ";\n";
        ShaderBlobSignature sig{usage, index, static_cast<uint32_t>(location), fog ? 1u : 4u};
        if (output) {
            m_blob.outputs.push_back(sig);
            const std::string value = reg + (fog ? ".x" : "");
            finish += "    " + name + " = " + (saturate ? "clamp(" + value + ", 0.0, 1.0)" : value) + ";\n";
        } else {
            m_blob.inputs.push_back(sig);
            init += "    " + reg + " = " + (fog ? "vec4(" + name + ", 0.0, 0.0, 1.0)" : name) + ";\n";
        }
    };

    std::string globals;
    if (m_iMaxTemp >= 0) {
        globals += "vec4 ";
        // Declares every register up to the highest one used, gaps included. They are set to zero
        // because a GLSL global has no defined value before it is assigned.
        for (int i = 0; i <= m_iMaxTemp; ++i) {
            globals += (i ? ", r" : "r") + std::to_string(i);
            init += "    r" + std::to_string(i) + " = vec4(0.0);\n";
        }
        globals += ";\n";
    }
    if (m_bAddress) {
        globals += "ivec4 a0;\n";
        init += "    a0 = ivec4(0);\n";
    }
    if (m_bPredicate) {
        globals += "bvec4 p0;\n";
        init += "    p0 = bvec4(false);\n";
    }
    if (!m_bPixel) {
        for (const auto& in : m_mInputs) {
            const std::string reg = "v" + std::to_string(in.first);
            const std::string name = "vask_in_" + SemanticName(in.second.usage, in.second.usageIndex);
            // The attribute slot follows from the declared usage and index, not from the number of
            // the v register.
            const int location = ShaderBlobAttributeLocation(in.second.usage, in.second.usageIndex);
            if (location < 0) {
                m_errors += ErrorAt(m_lines.back(), "vertex input " +
                                                        SemanticName(in.second.usage, in.second.usageIndex) +
                                                        " has no attribute slot");
                // Goes on with the next input so that all unusable ones are reported. The error
                // check near the end stops the shader.
                continue;
            }
            g += "layout(location = " + std::to_string(location) + ") in vec4 " + name + ";\n";
            globals += "vec4 " + reg + ";\n";
            init += "    " + reg + " = " + name + ";\n";
            m_blob.inputs.push_back({in.second.usage, in.second.usageIndex, static_cast<uint32_t>(location), 4});
        }
        if (m_bVs3) {
            for (const auto& out : m_mOutputs) {
                const std::string reg = "o" + std::to_string(out.first);
                globals += "vec4 " + reg + ";\n";
                // Components the shader never writes keep these values, so an output with only xy
                // written ends with z = 0.0 and w = 1.0.
                init += "    " + reg + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
                const Declared& d = out.second;
                // Position 0 and the point size go to GLSL built-ins and take no location. Any
                // other usage, including a position with a higher index, has to find a place as a
                // varying.
                if (d.usage == USAGE_POSITION && d.usageIndex == 0) {
                    finish += "    gl_Position = " + reg + ";\n";
                    m_blob.outputs.push_back({USAGE_POSITION, 0, SHADER_BLOB_BUILTIN, 4});
                } else if (d.usage == USAGE_PSIZE) {
                    finish += "    gl_PointSize = " + reg + ".x;\n";
                    m_blob.outputs.push_back({USAGE_PSIZE, 0, SHADER_BLOB_BUILTIN, 1});
                } else {
                    varying(true, d.usage, d.usageIndex, reg, false, false);
                }
            }
        } else {
            if (m_bPosition) {
                globals += "vec4 oPos;\n";
                init += "    oPos = vec4(0.0, 0.0, 0.0, 1.0);\n";
                finish += "    gl_Position = oPos;\n";
                m_blob.outputs.push_back({USAGE_POSITION, 0, SHADER_BLOB_BUILTIN, 4});
            }
            if (m_bPointSize) {
                globals += "vec4 oPts;\n";
                init += "    oPts = vec4(1.0);\n";
                finish += "    gl_PointSize = oPts.x;\n";
                m_blob.outputs.push_back({USAGE_PSIZE, 0, SHADER_BLOB_BUILTIN, 1});
            }
            for (int i : m_setColorOut) {
                const std::string reg = "oD" + std::to_string(i);
                globals += "vec4 " + reg + ";\n";
                init += "    " + reg + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
                // The colour outputs below vs_3_0 are clamped to [0, 1] before interpolation. The
                // texture coordinates that follow and the o# registers of vs_3_0 are passed on
                // unclamped.
                varying(true, USAGE_COLOR, static_cast<uint32_t>(i), reg, false, true);
            }
            for (int i : m_setTexCoordOut) {
                const std::string reg = "oT" + std::to_string(i);
                globals += "vec4 " + reg + ";\n";
                init += "    " + reg + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
                varying(true, USAGE_TEXCOORD, static_cast<uint32_t>(i), reg, false, false);
            }
            if (m_bFog) {
                globals += "vec4 oFog;\n";
                // A fog factor of 1.0 means no fog.
                init += "    oFog = vec4(1.0);\n";
                varying(true, USAGE_FOG, 0, "oFog", false, true);
            }
        }
    } else {
        for (const auto& in : m_mInputs) {
            const std::string reg = "v" + std::to_string(in.first);
            globals += "vec4 " + reg + ";\n";
            if (in.second.usage == USAGE_FOG && !m_bPs3) {
                m_errors += ErrorAt(m_lines.back(), "pixel shaders below ps_3_0 cannot read FOG");
                continue;
            }
            // The input is copied into a global of the register's name. ps_1_x may write v# and
            // t#, and a GLSL input variable is read-only.
            varying(false, in.second.usage, in.second.usageIndex, reg, in.second.centroid, false);
        }
        for (int t : m_setTextures) {
            const std::string reg = "t" + std::to_string(t);
            globals += "vec4 " + reg + ";\n";
            varying(false, USAGE_TEXCOORD, static_cast<uint32_t>(t), reg, false, false);
        }
        if (m_bPixelPos) {
            globals += "vec4 vPos;\n";
            // gl_FragCoord lies at pixel centres, so the pixel in column 10 reads 10.5, and taking
            // off 0.5 gives the whole number 10.
            init += "    vPos = vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 0.0);\n";
        }
        if (m_bFace) {
            globals += "vec4 vFace;\n";
            init += "    vFace = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
        }
        // Colours go to the device's globals d3d_oC0 .. d3d_oC3; ps_1_x
        // leaves its colour in r0.
        if (m_bPs1) {
            m_setPixelColor.insert(0);
            // If any temporary was used, the loop above has already declared r0, whatever its
            // number. Otherwise r0 has to be added here, since the output below reads it.
            if (m_iMaxTemp < 0) {
                globals += "vec4 r0;\n";
                init += "    r0 = vec4(0.0);\n";
            }
            finish += "    d3d_oC0 = r0;\n";
        }
        uint32_t targets = 1;
        for (int c : m_setPixelColor) {
            m_blob.outputs.push_back({USAGE_COLOR, static_cast<uint32_t>(c), SHADER_BLOB_BUILTIN, 4});
            // Counts up to the highest output written, so a shader that writes oC0 and oC2 reports
            // three targets. The count is never below one.
            targets = std::max(targets, static_cast<uint32_t>(c) + 1);
        }
        m_blob.SetRenderTargets(targets);
        if (m_bDepth) {
            globals += "vec4 oDepth;\n";
            // Once a shader assigns gl_FragDepth it has to do so on every path. Starting with the
            // rasterised depth keeps the normal value for pixels where the shader does not write
            // oDepth.
            init += "    oDepth = vec4(gl_FragCoord.z);\n";
            finish += "    gl_FragDepth = oDepth.x;\n";
            m_blob.outputs.push_back({USAGE_DEPTH, 0, SHADER_BLOB_BUILTIN, 1});
            m_blob.SetFlags(SHADER_CODE_WRITES_DEPTH);
        }
    }
    // varying and the input loop can only add text, so this check catches their errors. It also
    // means the error string must be empty when the writer starts, or the shader fails here.
    if (!m_errors.empty()) {
        return false;
    }
    // The order follows the GLSL rule that names are declared before use: interface and samplers
    // first, then register globals, prototypes, function bodies and main().
    g += "\n" + globals + "\n";
    for (int label : m_setLabels) {
        g += "void vask_l" + std::to_string(label) + "();\n";
    }
    g += "\n" + m_body;
    // The body is a function of its own so that a ret inside it cannot skip the output statements
    // in finish.
    g += "void main()\n{\n" + init + "    vask_body();\n" + finish + "}\n";
    m_blob.SetGlsl(g);
    code = m_blob.Finish();
    return true;
}

}  // namespace

// Uses a fresh Writer for each call, since its records must start empty. On failure it returns
// false, with the messages appended to errors and code unchanged.
bool WriteGlsl(const Program& program, const std::vector<SourceLine>& lines, std::vector<uint8_t>& code,
               std::string& errors)
{
    Writer writer(program, lines, errors);
    return writer.Run(code);
}

}  // namespace Vask::D3DX::Asm
