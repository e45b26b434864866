/*
 * Compiles HLSL into a shader blob that holds GLSL text and register tables. CompileHlsl parses
 * with glslang, reads the explicit registers off the syntax tree, generates SPIR-V, has int and
 * bool constants moved to registers of their own, and hands the rest to Translator. Translator
 * assigns registers and stages first, writes them into the SPIRV-Cross compiler as offsets,
 * bindings and names, and only then asks for GLSL, which it patches as text to use the device's
 * globals. Faults travel as message lines, and the blob is written only when there are none.
 */
#include "Platform/Graphics/D3DX/HlslCompiler.h"

#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Graphics/D3DX/HlslIntConstants.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_set>

namespace Vask::D3DX {

namespace {

// Sizes of the stage file in AssignSamplerStages: pixel shaders can use s0 to s15, vertex shaders
// s0 to s3.
constexpr uint32_t SAMPLER_STAGES_PIXEL = 16;
constexpr uint32_t SAMPLER_STAGES_VERTEX = 4;

// Held by CompileHlsl from before the glslang objects are built until they are destroyed, so
// compiles in one process run one after another.
std::mutex g_compileMutex;

void InitializeGlslang()
{
    // Callers that arrive during the first call wait until InitializeProcess has returned, so
    // CompileHlsl can call this before it takes the compile mutex.
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    // The loop needs no length check: when text is shorter, its terminator differs from the next
    // prefix character and ends the comparison. An empty prefix matches any text. Callers that
    // need a whole match compare the lengths as well.
    for (; *prefix; ++text, ++prefix) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // can hold.
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

// "ERROR: name:12: 'x' : text" -> "name(12): error: 'x' : text"; other lines
// stay as they are. Empty lines are dropped.
std::string FormatMessages(const std::string& log)
{
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // Trimming comes before the empty test so that a line of blanks or a lone carriage return
        // is dropped too.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const char* kind = nullptr;
        size_t rest = 0;
        // compare clips to the length of a short line, so this cannot read past the end.
        if (line.compare(0, 7, "ERROR: ") == 0) {
            kind = "error";
            rest = 7;
        } else if (line.compare(0, 9, "WARNING: ") == 0) {
            kind = "warning";
            rest = 9;
        }
        if (kind != nullptr) {
            // name:line: text, where the name may hold colons itself
            // ("shaders:fog\\common.h:12: ...").
            for (size_t colon = line.find(':', rest); colon != std::string::npos; colon = line.find(':', colon + 1)) {
                // Takes the first colon that is followed by digits and another colon. In "ERROR:
                // shaders:fog.h:12: bad" the colon after "shaders" is followed by 'f' and is
                // passed over; the next one is followed by "12:", which gives "shaders:fog.h(12):
                // error: bad".
                size_t end = colon + 1;
                while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) {
                    ++end;
                }
                // Rejects a colon with no digits after it, and digits that run to the end of the
                // line. The length test must come before line[end] is read. If no colon qualifies,
                // the line keeps its original prefix.
                if (end == colon + 1 || end >= line.size() || line[end] != ':') {
                    continue;
                }
                // The text is copied out before line is rebuilt from its own pieces.
                std::string text = line.substr(end + 1);
                while (!text.empty() && text.front() == ' ') {
                    text.erase(0, 1);
                }
                line = line.substr(rest, colon - rest) + "(" + line.substr(colon + 1, end - colon - 1) + "): " + kind +
                       ": " + text;
                // The colon positions belong to the old line, so the search must not go on after
                // the rewrite.
                break;
            }
        }
        out += line;
        out += '\n';
    }
    return out;
}

// --- includes -------------------------------------------------------------------

class Includer : public glslang::TShader::Includer {
public:
    // The handler may be null; Open then finds no include, and the destructor has nothing to
    // close.
    explicit Includer(HlslIncludeHandler* handler) : m_pHandler(handler) {}

    IncludeResult* includeLocal(const char* headerName, const char* includerName, size_t) override
    {
        // For a quoted include glslang asks here first and falls back to includeSystem with the
        // same name when the result is null. The failed name is kept so that the fallback can be
        // told apart from a real <name> include.
        IncludeResult* r = Open(false, headerName, includerName);
        m_sLocalFailed = r == nullptr ? headerName : "";
        return r;
    }

    IncludeResult* includeSystem(const char* headerName, const char* includerName, size_t) override
    {
        // A quoted name that the handler did not find is not asked again.
        if (!m_sLocalFailed.empty() && m_sLocalFailed == headerName) {
            // Forgotten after one use, so a later include of the same name in angle brackets still
            // reaches the handler.
            m_sLocalFailed.clear();
            return nullptr;
        }
        return Open(true, headerName, includerName);
    }

    void releaseInclude(IncludeResult* result) override
    {
        if (result == nullptr) {
            return;
        }
        // The text stays readable until the compile ends (later includes may
        // name it as their parent); it is closed in the destructor.
        delete result;
    }

    ~Includer() override
    {
        // The list holds one entry for each successful Open, repeats included, so opens and closes
        // balance even when a header is included several times.
        for (const void* data : m_aOpened) {
            m_pHandler->Close(data);
        }
    }

private:
    // Asks the handler for a file and gives glslang a rewritten copy of it. The handler's own
    // pointer is kept as the parent for nested includes and for the later Close.
    IncludeResult* Open(bool system, const char* headerName, const char* includerName)
    {
        if (m_pHandler == nullptr) {
            return nullptr;
        }
        const void* parent = nullptr;
        // The top-level source is not in the map unless a header has the same name, so its
        // includes normally pass a null parent.
        auto it = m_mData.find(includerName ? includerName : "");
        if (it != m_mData.end()) {
            parent = it->second;
        }
        const void* data = nullptr;
        uint32_t bytes = 0;
        // A handler that reports success but gives no data counts as a failed include, and nothing
        // is recorded for closing.
        if (!m_pHandler->Open(system, headerName, parent, &data, &bytes) || data == nullptr) {
            return nullptr;
        }
        m_aOpened.push_back(data);
        // Keyed by the name as the include line wrote it; opening the same name again replaces the
        // pointer, while m_aOpened keeps both.
        m_mData[headerName] = data;
        // glslang holds a pointer into this string. A deque leaves its existing elements in place
        // when it grows, whereas a vector could move them and leave that pointer dangling.
        const std::string& text = m_aTexts.emplace_back(RewriteIntegerRegisters(static_cast<const char*>(data), bytes));
        // The result refers to the text without owning it, so deleting the result in
        // releaseInclude leaves the text intact.
        return new IncludeResult(headerName, text.data(), text.size(), nullptr);
    }

    HlslIncludeHandler* m_pHandler;
    // Header name to the handler's original data, not to the rewritten text.
    std::map<std::string, const void*> m_mData;
    std::vector<const void*> m_aOpened;
    std::deque<std::string> m_aTexts;  // what glslang reads of each file
    std::string m_sLocalFailed;
};

// --- what the syntax tree says of explicit registers ----------------------------

struct ExplicitRegisters {
    // block name -> explicit float register of each member (-1 = none)
    std::map<std::string, std::vector<int>> blocks;
    // Declaration order in the tree; CollectBlockConstants falls back to it by position when a
    // block's name is not found.
    std::vector<std::string> blockOrder;
    // sampler name -> explicit stage
    std::map<std::string, int> samplers;
    // what the int and bool constants need
    HlslBlockFacts facts;
};

// Walks the linker objects, the list of globals that glslang appends to the tree, and notes what
// registers the source asked for. With no tree or no aggregate root, out stays as it was and all
// constants are placed automatically.
void ReadExplicitRegisters(glslang::TIntermediate* intermediate, ExplicitRegisters& out)
{
    if (intermediate == nullptr || intermediate->getTreeRoot() == nullptr) {
        return;
    }
    glslang::TIntermAggregate* root = intermediate->getTreeRoot()->getAsAggregate();
    if (root == nullptr) {
        return;
    }
    for (TIntermNode* node : root->getSequence()) {
        glslang::TIntermAggregate* aggregate = node->getAsAggregate();
        if (aggregate == nullptr || aggregate->getOp() != glslang::EOpLinkerObjects) {
            continue;
        }
        for (TIntermNode* object : aggregate->getSequence()) {
            glslang::TIntermSymbol* symbol = object->getAsSymbolNode();
            if (symbol == nullptr) {
                continue;
            }
            const glslang::TType& type = symbol->getType();
            const glslang::TQualifier& q = type.getQualifier();
            // Inputs, outputs and plain globals are in the same list; only uniforms can carry
            // constant or sampler registers.
            if (q.storage != glslang::EvqUniform) {
                continue;
            }
            if (type.getBasicType() == glslang::EbtBlock && type.isStruct()) {
                std::vector<int> regs;
                std::vector<HlslMemberFacts> members;
                for (const glslang::TTypeLoc& member : *type.getStruct()) {
                    const glslang::TQualifier& mq = member.type->getQualifier();
                    // Registers appear here as byte offsets of 16 each: offset 80 is register 5.
                    // An offset inside a register, such as 20, yields -1, and the member is then
                    // placed automatically.
                    regs.push_back(mq.hasOffset() && mq.layoutOffset % 16 == 0 ? mq.layoutOffset / 16 : -1);
                    // One entry is added for each member in both lists, so a member index is valid
                    // in regs, in members and in the block's type.
                    HlslMemberFacts& f = members.emplace_back();
                    f.binding = mq.hasBinding() ? static_cast<int>(mq.layoutBinding) : -1;
                    // Recorded from the tree because glslang stores a bool in a uniform block as
                    // an unsigned int in SPIR-V, where the difference is lost.
                    f.boolean = member.type->getBasicType() == glslang::EbtBool;
                }
                std::string name = type.getTypeName().c_str();
                out.blockOrder.push_back(name);
                out.blocks[name] = std::move(regs);
                out.facts.blockOrder.push_back(name);
                out.facts.blocks[name] = std::move(members);
            } else if (type.getBasicType() == glslang::EbtSampler) {
                // A sampler without a register is listed with -1, which AssignSamplerStages treats
                // the same as one that is not listed.
                out.samplers[symbol->getName().c_str()] = q.hasBinding() ? static_cast<int>(q.layoutBinding) : -1;
            }
        }
    }
}

// --- register allocation -----------------------------------------------------

class RegisterFile {
public:
    explicit RegisterFile(uint32_t size) : m_aUsed(size, false) {}

    bool Mark(uint32_t first, uint32_t count)
    {
        // A run that passes the end is refused as a whole: in a file of 16, first 15 with count 2
        // reaches 17 and marks nothing. Registers that are already taken are not refused.
        if (first + count > m_aUsed.size()) {
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            m_aUsed[first + i] = true;
        }
        return true;
    }

    // Lowest first register of a free run of count registers, -1 when none.
    int Allocate(uint32_t count)
    {
        const uint32_t size = static_cast<uint32_t>(m_aUsed.size());
        // First fit. With 4 registers and only register 1 taken, a count of 1 returns 0 and a
        // count of 2 returns 2. A count larger than the file never enters the loop.
        for (uint32_t first = 0; first + count <= size; ++first) {
            bool free = true;
            for (uint32_t i = 0; i < count && free; ++i) {
                free = !m_aUsed[first + i];
            }
            if (free) {
                // The loop bound has already ensured that the run fits, so the result of Mark
                // needs no test.
                Mark(first, count);
                return static_cast<int>(first);
            }
        }
        return -1;
    }

    uint32_t Size() const { return static_cast<uint32_t>(m_aUsed.size()); }

private:
    std::vector<bool> m_aUsed;
};

// One row of the constant table, shared by float constants, samplers, ints and bools. The meaning
// of reg depends on desc.registerSet, and a row whose reg is still -1 at the end is left out of
// the blob.
struct ConstantInfo {
    std::string name;
    uint32_t block = 0;     // index in the block list
    uint32_t member = 0;    // member index in the block
    uint32_t registers = 0;
    // From the source, -1 when it names none; reg is the register finally given.
    int explicitRegister = -1;
    int reg = -1;
    bool used = false;
    bool numeric = true;    // float based (int and bool are not supported)
    ShaderBlobConstant desc{};
};

// Replaces the declaration line of a GLSL global: a line at column 0 that
// ends with " name;" or " name[count];". False when there is none.
bool ReplaceDeclaration(std::string& text, const std::string& name, const std::string& replacement)
{
    // Only the first match is replaced. For the name vask_cb0, the line "uniform vec4
    // vask_cb0[12];" leaves "[12];" after the name and matches; for the name vask_cb1, a line
    // ending in " vask_cb10;" leaves "0;" and does not.
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        // Indented lines belong to function bodies or struct members and are passed over, so a
        // local of the same name is not hit.
        if (!line.empty() && line[0] != ' ' && line.back() == ';') {
            const size_t at = line.rfind(" " + name);
            if (at != std::string::npos) {
                const std::string rest = line.substr(at + 1 + name.size());
                if (rest == ";" || (rest.size() > 2 && rest[0] == '[' && rest.compare(rest.size() - 2, 2, "];") == 0)) {
                    // The newline is outside the replaced range, so an empty replacement leaves a
                    // blank line and the following lines stay separate.
                    text.replace(lineStart, lineEnd - lineStart, replacement);
                    return true;
                }
            }
        }
        lineStart = lineEnd + 1;
    }
    return false;
}

// Replaces every whole-word occurrence of name.
void ReplaceWord(std::string& text, const std::string& name, const std::string& replacement)
{
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    size_t pos = 0;
    while ((pos = text.find(name, pos)) != std::string::npos) {
        const size_t end = pos + name.size();
        // A hit with an identifier character on either side is part of a longer name: vask_cb1
        // inside vask_cb10 is left alone.
        if ((pos > 0 && identifier(text[pos - 1])) || (end < text.size() && identifier(text[end]))) {
            pos = end;
            continue;
        }
        text.replace(pos, name.size(), replacement);
        // Continues after the inserted text, so a replacement that contains the name cannot loop
        // for ever.
        pos += replacement.size();
    }
}

std::string ComponentSwizzle(uint32_t components)
{
    static const char* const SWIZZLES[] = {"", ".x", ".xy", ".xyz", ""};
    // Anything of four or more components maps to the last entry and needs no swizzle; the clamp
    // also keeps the index inside the table.
    return SWIZZLES[components > 4 ? 4 : components];
}

// An interpolator narrower than four components. It is declared as a vec4 and tempName becomes a
// macro for part of it, so a float2 expands to the vec4's name followed by ".xy".
struct PaddedVarying {
    std::string tempName;  // the name the translated code uses
    std::string name;      // the declared vec4
    uint32_t components;
    int location;
    bool output;
};

// A variable whose declaration is replaced by a macro that expands to an expression. Pixel colour
// outputs go through this as well as VPOS and VFACE.
struct SpecialInput {
    std::string tempName;
    std::string expression;
};


// What one compile is for.
struct CompileTarget {
    // The two pointers refer to literals or to strings of the request and are not owned, so the
    // request must outlive the target.
    const char* sourceName = "memory";
    const char* entry = "main";
    bool pixel = false;
    uint32_t versionToken = 0;

    EShLanguage Stage() const { return pixel ? EShLangFragment : EShLangVertex; }
};

// A sampler or sampler array; an array takes count stages in a row, starting at stage. A stage of
// -1 means that it has none.
struct SamplerInfo {
    uint32_t id;
    std::string name;
    int stage = -1;
    uint32_t count = 1;
    uint32_t textureType = SAMPLER_TYPE_2D;
    uint32_t parameterType = PTYPE_SAMPLER2D;
    bool used = false;
};

// Turns the SPIR-V of one shader into the device's GLSL and fills the blob's
// tables: float constants, samplers, int and bool constants, the constant
// table, the interface, then the GLSL text. Faults go to errors, one line
// each.
class Translator {
public:
    // Resources and active variables are read once here, before anything is renamed. Error texts
    // that use r.name therefore still show the HLSL names. The referenced arguments must outlive
    // the object.
    Translator(spirv_cross::CompilerGLSL& glsl, std::string& errors, const CompileTarget& target,
               const ExplicitRegisters& explicitRegisters, ShaderBlobWriter& writer)
        : m_glsl(glsl),
          m_errors(errors),
          m_sSourceName(target.sourceName),
          m_target(target),
          m_explicit(explicitRegisters),
          m_writer(writer),
          m_sPrefix(target.pixel ? "vask_P" : "vask_V"),
          m_resources(glsl.get_shader_resources()),
          m_active(glsl.get_active_interface_variables())
    {
    }

    // Runs the stages in order and stops after the first that finds faults.
    // intBlock is the block MoveIntConstants made (skipped here), floatType
    // the float type that unread members of other blocks may take.
    bool Run(const std::vector<HlslIntConstant>& intConstants, uint32_t intBlock, uint32_t floatType,
             std::string& glslText)
    {
        // Registers have to be known before the blocks are flattened, because flattening turns
        // them into byte offsets.
        if (!AssignConstantRegisters(intBlock)) {
            return false;
        }
        FlattenConstantBlocks(intBlock, floatType);
        if (!AssignSamplerStages()) {
            return false;
        }
        // Runs after the float constants have been sorted, so that the samplers, and then the int
        // constants, are appended behind them.
        BindSamplers();
        AddIntConstants(intConstants);
        WriteConstantTable();
        if (!MapInterface()) {
            return false;
        }
        // Has to come last: the names, offsets and decorations set by the earlier stages take
        // effect when the GLSL is generated. It can still report faults, hence the test that
        // follows.
        glslText = WriteGlsl();
        return m_errors.empty();
    }

private:
    // Adds a line instead of stopping, so one stage can report several faults; the stages then
    // return whether m_errors is still empty.
    void Error(const std::string& text) { m_errors += m_sSourceName + ": error: " + text + "\n"; }

    // Registers taken by one value of a type (arrays included).
    uint32_t RegisterCount(const spirv_cross::SPIRType& type, bool columnMajorInHlsl)
    {
        // Array dimensions multiply: a [2][3] array has 6 elements.
        uint32_t elements = 1;
        for (size_t i = 0; i < type.array.size(); ++i) {
            elements *= type.array[i];
        }
        // Scalars and vectors use a whole register per element, so float[3] takes 3 registers.
        uint32_t each = 1;
        if (type.basetype == spirv_cross::SPIRType::Struct) {
            each = 0;
            for (uint32_t i = 0; i < type.member_types.size(); ++i) {
                // Each struct member starts on a new register, so their counts simply add up.
                each += RegisterCount(m_glsl.get_type(type.member_types[i]), MemberColumnMajor(type, i));
            }
        } else if (type.columns > 1) {
            // SPIR-V columns are HLSL rows, the SPIR-V vector size the HLSL columns.
            each = columnMajorInHlsl ? type.vecsize : type.columns;
        }
        return each * elements;
    }

    bool MemberColumnMajor(const spirv_cross::SPIRType& structType, uint32_t i)
    {
        // glslang turns HLSL column_major into SPIR-V RowMajor.
        return m_glsl.has_member_decoration(structType.self, i, spv::DecorationRowMajor);
    }

    // Lays out the members of a nested struct type register by register.
    void LayoutStruct(const spirv_cross::SPIRType& type)
    {
        // Several constants can share a struct type, and the decorations belong to the type, so
        // one pass per type id is enough.
        if (m_setLaidOut.count(type.self)) {
            return;
        }
        m_setLaidOut.insert(type.self);
        uint32_t reg = 0;
        for (uint32_t i = 0; i < type.member_types.size(); ++i) {
            const spirv_cross::SPIRType& mt = m_glsl.get_type(type.member_types[i]);
            LayoutType(type.member_types[i], MemberColumnMajor(type, i));
            // A float followed by a float4 gets offsets 0 and 16: members are not packed into a
            // shared register, which matches the way RegisterCount adds them up.
            m_glsl.set_member_decoration(type.self, i, spv::DecorationOffset, reg * 16);
            reg += RegisterCount(mt, MemberColumnMajor(type, i));
        }
    }

    // typeId: the member's type as its struct names it (array strides are
    // decorations of that id).
    void LayoutType(uint32_t typeId, bool columnMajor)
    {
        const spirv_cross::SPIRType& type = m_glsl.get_type(typeId);
        const spirv_cross::SPIRType* element = &type;
        if (!type.array.empty()) {
            // Each element of an array of structs starts on a register.
            element = &m_glsl.get_type(type.parent_type);
            // Arrays of arrays nest through parent_type; the walk ends at the innermost element
            // type.
            while (!element->array.empty()) {
                element = &m_glsl.get_type(element->parent_type);
            }
            if (element->basetype == spirv_cross::SPIRType::Struct) {
                // Stride in bytes: elements of 3 registers lie 48 bytes apart.
                m_glsl.set_decoration(typeId, spv::DecorationArrayStride,
                                      RegisterCount(*element, columnMajor) * 16);
            }
        }
        if (element->basetype == spirv_cross::SPIRType::Struct) {
            LayoutStruct(*element);
        }
    }

    // Fills c.desc from the type and clears c.numeric when any part is not float. c.registers must
    // be set beforehand, since it is copied into the description. The name and register index are
    // added later by WriteConstantTable.
    void Describe(ConstantInfo& c, const spirv_cross::SPIRType& type, bool columnMajor)
    {
        ShaderBlobConstant& d = c.desc;
        uint32_t elements = 1;
        for (size_t i = 0; i < type.array.size(); ++i) {
            elements *= type.array[i];
        }
        d.elements = elements;
        d.registerSet = REGSET_FLOAT4;
        d.registerCount = c.registers;
        d.structMembers = 0;
        switch (type.basetype) {
        case spirv_cross::SPIRType::Float:
        case spirv_cross::SPIRType::Half:
            d.parameterType = PTYPE_FLOAT;
            break;
        case spirv_cross::SPIRType::Int:
        case spirv_cross::SPIRType::UInt:
            // Signed and unsigned integers are both described as int.
            d.parameterType = PTYPE_INT;
            c.numeric = false;
            break;
        case spirv_cross::SPIRType::Boolean:
            d.parameterType = PTYPE_BOOL;
            c.numeric = false;
            break;
        case spirv_cross::SPIRType::Struct:
            d.parameterType = PTYPE_VOID;
            break;
        default:
            d.parameterType = PTYPE_VOID;
            c.numeric = false;
            break;
        }
        if (type.basetype == spirv_cross::SPIRType::Struct) {
            d.parameterClass = PCLASS_STRUCT;
            d.rows = 1;
            d.columns = 0;
            d.structMembers = static_cast<uint32_t>(type.member_types.size());
            for (uint32_t i = 0; i < type.member_types.size(); ++i) {
                // A scratch entry: a member is described only for its size and its numeric flag,
                // and gets no row of its own.
                ConstantInfo member;
                const spirv_cross::SPIRType& mt = m_glsl.get_type(type.member_types[i]);
                member.registers = RegisterCount(mt, MemberColumnMajor(type, i));
                Describe(member, mt, MemberColumnMajor(type, i));
                // For a struct, columns counts all the scalars inside. A float4x4 and a float2[3]
                // give 16 + 6 = 22, and bytes becomes 88 for a single element.
                d.columns += member.desc.columns * member.desc.rows * member.desc.elements;
                // One int or bool member makes the whole struct non-numeric, at any depth.
                c.numeric = c.numeric && member.numeric;
            }
            d.bytes = d.columns * 4 * elements;
            return;
        }
        if (type.columns > 1) {
            d.parameterClass = columnMajor ? PCLASS_MATRIX_COLUMNS : PCLASS_MATRIX_ROWS;
            // SPIR-V columns are the HLSL rows here too: a float4x3 is described with 4 rows and 3
            // columns in either storage order.
            d.rows = type.columns;
            d.columns = type.vecsize;
        } else if (type.vecsize > 1) {
            d.parameterClass = PCLASS_VECTOR;
            d.rows = 1;
            d.columns = type.vecsize;
        } else {
            d.parameterClass = PCLASS_SCALAR;
            d.rows = 1;
            d.columns = 1;
        }
        // Counts the packed values, not the register space: a float3 is 12 bytes although it takes
        // a full register.
        d.bytes = d.rows * d.columns * 4 * elements;
    }


    // Float constants: every member of every block (but the int block) is
    // described and laid out; those the shader reads get registers, explicit
    // ones first, then the lowest free runs.
    bool AssignConstantRegisters(uint32_t intBlock)
    {
        RegisterFile floatFile(m_target.pixel ? PIXEL_FLOAT_REGISTERS : VERTEX_FLOAT_REGISTERS);
        for (uint32_t b = 0; b < m_resources.uniform_buffers.size(); ++b) {
            const spirv_cross::Resource& ubo = m_resources.uniform_buffers[b];
            // SPIR-V ids start at 1, so an intBlock of 0 excludes no block.
            if (ubo.id != intBlock) {
                CollectBlockConstants(ubo, b);
            }
        }
        for (ConstantInfo& c : m_aConstants) {
            if (!c.used) {
                continue;
            }
            // Only constants that are read can fail here. An unread int gets no register, and
            // FlattenConstantBlocks changes its type.
            if (!c.numeric) {
                Error("constant '" + c.name + "': int and bool constants are supported as scalars, vectors and " +
                      "arrays of them only");
                continue;
            }
            if (c.explicitRegister >= 0) {
                // The whole run is reserved, not just its first register, so automatic constants
                // cannot land inside an explicit array or matrix.
                if (!floatFile.Mark(static_cast<uint32_t>(c.explicitRegister), c.registers)) {
                    Error("constant '" + c.name + "': register c" + std::to_string(c.explicitRegister) +
                          " is out of range");
                    continue;
                }
                c.reg = c.explicitRegister;
            }
        }
        // Needs its own pass after all explicit registers are marked. With a constant a without a
        // register, followed by b at c0, a single pass would give c0 to a; this way b has c0 and a
        // gets c1.
        for (ConstantInfo& c : m_aConstants) {
            if (c.used && c.numeric && c.explicitRegister < 0) {
                c.reg = floatFile.Allocate(c.registers);
                if (c.reg < 0) {
                    Error("constant '" + c.name + "': out of constant registers");
                }
            }
        }
        return m_errors.empty();
    }

    void CollectBlockConstants(const spirv_cross::Resource& ubo, uint32_t b)
    {
        const spirv_cross::SPIRType& type = m_glsl.get_type(ubo.base_type_id);
        std::string blockName = m_glsl.get_name(ubo.base_type_id);
        const std::vector<int>* explicitRegs = nullptr;
        auto it = m_explicit.blocks.find(blockName);
        // When the SPIR-V name is not known from the tree, the block at the same position is tried
        // instead.
        if (it == m_explicit.blocks.end() && b < m_explicit.blockOrder.size()) {
            it = m_explicit.blocks.find(m_explicit.blockOrder[b]);
        }
        // Registers are looked up by member index, so a list of another length is ignored and all
        // members are placed automatically.
        if (it != m_explicit.blocks.end() && it->second.size() == type.member_types.size()) {
            explicitRegs = &it->second;
        }
        std::set<uint32_t> used;
        // Only an active block has its ranges read; in any other block every member counts as
        // unread.
        if (m_active.count(ubo.id)) {
            for (const spirv_cross::BufferRange& r : m_glsl.get_active_buffer_ranges(ubo.id)) {
                used.insert(r.index);
            }
        }
        for (uint32_t i = 0; i < type.member_types.size(); ++i) {
            ConstantInfo c;
            c.name = m_glsl.get_member_name(ubo.base_type_id, i);
            c.block = b;
            c.member = i;
            const spirv_cross::SPIRType& mt = m_glsl.get_type(type.member_types[i]);
            const bool columnMajor = MemberColumnMajor(type, i);
            c.registers = RegisterCount(mt, columnMajor);
            c.explicitRegister = explicitRegs ? (*explicitRegs)[i] : -1;
            c.used = used.count(i) != 0;
            Describe(c, mt, columnMajor);
            LayoutType(type.member_types[i], columnMajor);
            // Unread members are kept too, because flattening needs to set an offset and possibly
            // a type for each of them.
            m_aConstants.push_back(std::move(c));
        }
    }

    // Each block flattens into an array read at the absolute register
    // numbers; the text is rewritten to the device's d3d_c afterwards.
    void FlattenConstantBlocks(uint32_t intBlock, uint32_t floatType)
    {
        // Ends as one past the highest register in use: a matrix of 4 registers at c10 makes it
        // 14.
        uint32_t floatRegisters = 0;
        for (const ConstantInfo& c : m_aConstants) {
            if (c.reg >= 0) {
                floatRegisters = std::max(floatRegisters, static_cast<uint32_t>(c.reg) + c.registers);
            }
        }
        for (uint32_t b = 0; b < m_resources.uniform_buffers.size(); ++b) {
            const spirv_cross::Resource& ubo = m_resources.uniform_buffers[b];
            if (ubo.id == intBlock) {
                continue;
            }
            const spirv_cross::SPIRType& type = m_glsl.get_type(ubo.base_type_id);
            m_aBlockNames.push_back("vask_cb" + std::to_string(b));
            // A member the shader never reads keeps no register; its type is
            // made float so that the block flattens into one vec4 array.
            uint32_t floatMember = floatType ? floatType : UINT32_MAX;
            // A registered member's type is preferred over floatType, since it is known to match
            // what the block really holds. With neither, UINT32_MAX leaves the types alone.
            for (const ConstantInfo& c : m_aConstants) {
                if (c.block == b && c.reg >= 0) {
                    floatMember = type.member_types[c.member];
                    break;
                }
            }
            for (ConstantInfo& c : m_aConstants) {
                if (c.block != b) {
                    continue;
                }
                // The offset is absolute, not relative to the block: register 10 gives byte 160
                // and so index 10 of the flattened array. That is why the arrays of all blocks can
                // be renamed to d3d_c. Unread members share offset 0, as no code reads them.
                const uint32_t offset = c.reg >= 0 ? static_cast<uint32_t>(c.reg) * 16 : 0;
                m_glsl.set_member_decoration(ubo.base_type_id, c.member, spv::DecorationOffset, offset);
                // SPIRV-Cross refuses to flatten a block of mixed basic types, so an unread int or
                // bool would otherwise fail the whole shader.
                if (c.reg < 0 && !c.numeric && floatMember != UINT32_MAX) {
                    // The block's type and the variable's pointer type each
                    // hold the member list.
                    for (uint32_t id : {static_cast<uint32_t>(ubo.base_type_id), static_cast<uint32_t>(ubo.type_id)}) {
                        // get_type returns a const reference to the compiler's own type object;
                        // the change has to reach that object for flattening and GLSL output to
                        // see it.
                        auto& mutableType = const_cast<spirv_cross::SPIRType&>(m_glsl.get_type(id));
                        if (c.member < mutableType.member_types.size()) {
                            mutableType.member_types[c.member] = floatMember;
                        }
                    }
                }
            }
            // Block type and variable share one name, so WriteGlsl can find the declaration and
            // the reads by a single word.
            m_glsl.set_name(ubo.base_type_id, m_aBlockNames.back());
            m_glsl.set_name(ubo.id, m_aBlockNames.back());
            m_glsl.flatten_buffer_block(ubo.id);
        }
        m_writer.SetFloatRegisters(floatRegisters);
        // Must run before samplers and int constants are appended, or their numbers would be mixed
        // in with the float registers. Rows with reg -1 sort to the front and are skipped when the
        // table is written.
        std::stable_sort(m_aConstants.begin(), m_aConstants.end(),
                         [](const ConstantInfo& a, const ConstantInfo& b) { return a.reg < b.reg; });
    }

    // Samplers: explicit stages first, then the lowest free stages in order.
    bool AssignSamplerStages()
    {
        RegisterFile stages(m_target.pixel ? SAMPLER_STAGES_PIXEL : SAMPLER_STAGES_VERTEX);
        for (const spirv_cross::Resource& r : m_resources.sampled_images) {
            SamplerInfo s;
            s.id = r.id;
            // The lookup in m_explicit.samplers relies on the HLSL name, which BindSamplers
            // overwrites later.
            s.name = m_glsl.get_name(r.id);
            s.used = m_active.count(r.id) != 0;
            const spirv_cross::SPIRType& type = m_glsl.get_type(r.type_id);
            for (size_t i = 0; i < type.array.size(); ++i) {
                s.count *= type.array[i];
            }
            switch (type.image.dim) {
            case spv::Dim1D:
                // A 1D sampler is reported as 1D in the constant table but keeps the default 2D
                // texture type.
                s.parameterType = PTYPE_SAMPLER1D;
                break;
            case spv::DimCube:
                s.textureType = SAMPLER_TYPE_CUBE;
                s.parameterType = PTYPE_SAMPLERCUBE;
                break;
            case spv::Dim3D:
                s.textureType = SAMPLER_TYPE_VOLUME;
                s.parameterType = PTYPE_SAMPLER3D;
                break;
            default:
                break;
            }
            auto it = m_explicit.samplers.find(s.name);
            // An explicit register on a sampler that is not read reserves nothing, so its stage
            // stays free for others.
            if (s.used && it != m_explicit.samplers.end() && it->second >= 0) {
                s.stage = it->second;
                // An array must fit as a whole: three samplers from s14 would need s16, which a
                // pixel shader does not have.
                if (!stages.Mark(static_cast<uint32_t>(s.stage), s.count)) {
                    Error("sampler '" + s.name + "': register s" + std::to_string(s.stage) + " is out of range");
                }
            }
            m_aSamplers.push_back(s);
        }
        // Second pass for the same reason as with the constants: all explicit stages must be
        // marked first.
        for (SamplerInfo& s : m_aSamplers) {
            if (s.used && s.stage < 0) {
                s.stage = stages.Allocate(s.count);
                if (s.stage < 0) {
                    Error("sampler '" + s.name + "': out of sampler registers");
                }
            }
        }
        return m_errors.empty();
    }

    // Each sampler with a stage is named and bound after it and recorded in
    // the blob; the others are renamed out of the way.
    void BindSamplers()
    {
        uint32_t unusedSampler = 0;
        for (const SamplerInfo& s : m_aSamplers) {
            m_glsl.unset_decoration(s.id, spv::DecorationLocation);
            if (s.stage < 0) {
                m_glsl.unset_decoration(s.id, spv::DecorationBinding);
                // The counter keeps the names of unread samplers distinct from one another.
                m_glsl.set_name(s.id, m_sPrefix + "unused" + std::to_string(unusedSampler++));
                continue;
            }
            // Stage 3 of a pixel shader becomes vask_PS3 and stage 1 of a vertex shader vask_VS1,
            // so the two kinds never share a name.
            const std::string glslName = m_sPrefix + "S" + std::to_string(s.stage);
            // Vertex samplers are moved up by a fixed base to keep them apart from the pixel
            // samplers, whose binding equals the stage.
            const uint32_t binding =
                (m_target.pixel ? 0 : SHADER_BLOB_VERTEX_SAMPLER_BINDING) + static_cast<uint32_t>(s.stage);
            m_glsl.set_decoration(s.id, spv::DecorationBinding, binding);
            m_glsl.set_name(s.id, glslName);
            ShaderBlobSampler record;
            record.stage = static_cast<uint32_t>(s.stage);
            record.textureType = s.textureType;
            record.binding = binding;
            record.name = m_writer.AddString(glslName);
            m_writer.samplers.push_back(record);

            // The sampler record above carries the GLSL name; this row carries the HLSL name for
            // the constant table.
            ConstantInfo c;
            c.name = s.name;
            c.reg = s.stage;
            c.desc.registerSet = REGSET_SAMPLER;
            c.desc.registerCount = s.count;
            c.desc.parameterClass = PCLASS_OBJECT;
            c.desc.parameterType = s.parameterType;
            c.desc.rows = 1;
            c.desc.columns = 1;
            c.desc.elements = s.count;
            c.desc.bytes = 4 * s.count;
            c.used = true;
            m_aConstants.push_back(c);
        }
    }

    void AddIntConstants(const std::vector<HlslIntConstant>& intConstants)
    {
        // The registers were already chosen by MoveIntConstants and are only copied. They count
        // within the int or bool set, so they may repeat numbers used by float constants.
        for (const HlslIntConstant& i : intConstants) {
            ConstantInfo c;
            c.name = i.name;
            c.reg = static_cast<int>(i.reg);
            c.desc.registerSet = i.boolean ? REGSET_BOOL : REGSET_INT4;
            c.desc.registerCount = i.count;
            c.desc.parameterClass = i.columns > 1 ? PCLASS_VECTOR : PCLASS_SCALAR;
            c.desc.parameterType = i.boolean ? PTYPE_BOOL : PTYPE_INT;
            c.desc.rows = 1;
            c.desc.columns = i.columns;
            c.desc.elements = i.elements;
            c.desc.bytes = 4 * i.columns * i.elements;
            c.used = true;
            m_aConstants.push_back(c);
        }
    }

    // The constant table: float constants by register, then samplers, then
    // int and bool constants.
    void WriteConstantTable()
    {
        for (const ConstantInfo& c : m_aConstants) {
            // Drops the constants that the shader does not read.
            if (c.reg < 0) {
                continue;
            }
            ShaderBlobConstant d = c.desc;
            d.name = m_writer.AddString(c.name);
            d.registerIndex = static_cast<uint32_t>(c.reg);
            m_writer.constants.push_back(d);
        }
    }

    // Interface: inputs, outputs, interpolators by semantic.
    bool MapInterface()
    {
        for (const spirv_cross::Resource& r : m_resources.stage_inputs) {
            MapInterfaceVariable(r, false);
        }
        for (const spirv_cross::Resource& r : m_resources.stage_outputs) {
            MapInterfaceVariable(r, true);
        }
        return m_errors.empty();
    }

    void MapInterfaceVariable(const spirv_cross::Resource& r, bool output)
    {
        const bool pixel = m_target.pixel;
        // Present because ParseHlsl turns on HLSL functionality, which makes glslang keep each
        // semantic as a decoration.
        const std::string semantic = m_glsl.get_decoration_string(r.id, spv::DecorationHlslSemanticGOOGLE);
        const spirv_cross::SPIRType& type = m_glsl.get_type(r.type_id);
        const uint32_t components = type.vecsize;
        const bool isArray = !type.array.empty();
        const uint32_t elements = isArray ? type.array[0] : 1;
        // glslang's own numbering is dropped; the branches below set a fixed location or a
        // built-in where one is needed.
        m_glsl.unset_decoration(r.id, spv::DecorationLocation);
        if (semantic.empty()) {
            Error("'" + r.name + "': missing semantic");
            return;
        }
        // The length test turns the prefix test into a whole match. Like VFACE, VPOS returns
        // before the semantic is parsed and gets no entry in the blob's inputs.
        if (pixel && !output && (StartsWithNoCase(semantic.c_str(), "VPOS") && semantic.size() == 4)) {
            const std::string temp = "vask_t_VPOS";
            m_glsl.set_name(r.id, temp);
            // gl_FragCoord lies at pixel centres, so the first pixel reads 0.5 and must become 0.
            m_aSpecial.push_back({temp, components >= 4 ? "vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 0.0)"
                                        : components == 3 ? "vec3(gl_FragCoord.xy - vec2(0.5), 0.0)"
                                        : "(gl_FragCoord.xy - vec2(0.5))"});
            return;
        }
        if (pixel && !output && StartsWithNoCase(semantic.c_str(), "VFACE") && semantic.size() == 5) {
            const std::string temp = "vask_t_VFACE";
            m_glsl.set_name(r.id, temp);
            // Turns the boolean gl_FrontFacing into a signed float: positive for front faces,
            // negative for back faces.
            m_aSpecial.push_back({temp, "(gl_FrontFacing ? 1.0 : -1.0)"});
            return;
        }
        uint32_t usage = 0;
        uint32_t usageIndex = 0;
        if (!ParseSemantic(semantic.c_str(), usage, usageIndex)) {
            Error("'" + r.name + "': unknown semantic '" + semantic + "'");
            return;
        }
        const std::string canonical = SemanticName(usage, usageIndex);
        // Compares the parsed form, so two spellings of one semantic collide. The prefix allows
        // the same semantic to be both read and written.
        if (!m_setSemantics.insert((output ? "out " : "in ") + canonical).second) {
            Error("'" + r.name + "': semantic '" + semantic + "' is used twice");
            return;
        }
        ShaderBlobSignature sig{usage, usageIndex, SHADER_BLOB_BUILTIN, components};
        if (type.basetype != spirv_cross::SPIRType::Float || type.columns > 1) {
            Error("'" + r.name + "': inputs and outputs must be float vectors");
            return;
        }
        const bool vertexInput = !pixel && !output;
        if (vertexInput) {
            // The device feeds each usage to a fixed attribute location.
            for (uint32_t e = 0; e < elements; ++e) {
                const int location = ShaderBlobAttributeLocation(usage, usageIndex + e);
                // An array is one GLSL variable with one starting location, so its elements must
                // follow each other without gaps. sig.location still holds the previous element's
                // location at this point.
                if (location < 0 || (e > 0 && location != static_cast<int>(sig.location) + 1)) {
                    Error("'" + r.name + "': vertex input '" + semantic + "' has no attribute slot");
                    return;
                }
                sig.usageIndex = usageIndex + e;
                sig.location = static_cast<uint32_t>(location);
                m_writer.inputs.push_back(sig);
            }
            // The loop has just added one record per element, so this index is the record of
            // element 0: with 5 records after an array of 2, it is index 3.
            m_glsl.set_decoration(r.id, spv::DecorationLocation,
                                  m_writer.inputs[m_writer.inputs.size() - elements].location);
            m_glsl.set_name(r.id, "vask_in_" + canonical);
            return;
        }
        if (!pixel && output && usage == USAGE_POSITION && usageIndex == 0) {
            if (components != 4 || isArray) {
                Error("'" + r.name + "': POSITION must be a float4");
                return;
            }
            // As a built-in the variable is written as gl_Position, so it needs neither a location
            // nor a vask_ name.
            m_glsl.set_decoration(r.id, spv::DecorationBuiltIn, spv::BuiltInPosition);
            m_writer.outputs.push_back(sig);
            return;
        }
        if (!pixel && output && usage == USAGE_PSIZE) {
            if (components != 1 || isArray) {
                Error("'" + r.name + "': PSIZE must be a float");
                return;
            }
            m_glsl.set_decoration(r.id, spv::DecorationBuiltIn, spv::BuiltInPointSize);
            m_writer.outputs.push_back(sig);
            return;
        }
        if (pixel && output) {
            if (usage == USAGE_DEPTH && usageIndex == 0 && components == 1 && !isArray) {
                m_glsl.set_decoration(r.id, spv::DecorationBuiltIn, spv::BuiltInFragDepth);
                m_writer.outputs.push_back(sig);
                m_writer.SetFlags(SHADER_CODE_WRITES_DEPTH);
                return;
            }
            // Allows COLOR0 to COLOR3, matching the four globals; arrays are refused at any index.
            if (usage != USAGE_COLOR || usageIndex + elements > 4 || isArray) {
                Error("'" + r.name + "': '" + semantic + "' is not a pixel shader output");
                return;
            }
            // Colours go to the device's globals d3d_oC0 .. d3d_oC3.
            const std::string temp = "vask_t_" + canonical;
            m_glsl.set_name(r.id, temp);
            // A float3 written to COLOR1 becomes a macro for d3d_oC1.xyz.
            m_aSpecial.push_back({temp, "d3d_oC" + std::to_string(usageIndex) + ComponentSwizzle(components)});
            // Tracks the highest index and not the number of outputs: a shader that writes only
            // COLOR2 ends up with 3.
            m_uRenderTargets = std::max(m_uRenderTargets, usageIndex + 1);
            m_writer.outputs.push_back(sig);
            return;
        }
        // An interpolator. FOG is a float; the others are padded to vec4.
        if (usage == USAGE_FOG && (components != 1 || isArray)) {
            Error("'" + r.name + "': FOG must be a float");
            return;
        }
        if (pixel && usage == USAGE_FOG && ShaderVersionMajor(m_target.versionToken) < 3) {
            Error("'" + r.name + "': pixel shaders below ps_3_0 cannot read FOG");
            return;
        }
        const int location = ShaderBlobVaryingLocation(usage, usageIndex);
        const int lastLocation = ShaderBlobVaryingLocation(usage, usageIndex + elements - 1);
        // Checking both ends shows that the array fits: two elements from location 3 must end at
        // 4.
        if (location < 0 || lastLocation != location + static_cast<int>(elements) - 1) {
            Error("'" + r.name + "': semantic '" + semantic + "' cannot be interpolated");
            return;
        }
        m_glsl.set_decoration(r.id, spv::DecorationLocation, static_cast<uint32_t>(location));
        const std::string name = "vask_v_" + canonical;
        // The vertex and pixel shader may declare different widths for one semantic. With both
        // sides a vec4 of the same name and location, the interface still matches.
        if (components < 4 && !isArray && usage != USAGE_FOG) {
            const std::string temp = "vask_t_" + canonical;
            m_glsl.set_name(r.id, temp);
            m_aPadded.push_back({temp, name, components, location, output});
        } else {
            m_glsl.set_name(r.id, name);
        }
        for (uint32_t e = 0; e < elements; ++e) {
            sig.usageIndex = usageIndex + e;
            sig.location = static_cast<uint32_t>(location) + e;
            // A padded interpolator is recorded with the width it is declared with, 4, and not
            // with that of the HLSL type.
            sig.components = isArray || usage != USAGE_FOG ? 4 : 1;
            (output ? m_writer.outputs : m_writer.inputs).push_back(sig);
        }
    }

    // The GLSL text, rewritten onto the device's registers and globals.
    std::string WriteGlsl()
    {
        spirv_cross::CompilerGLSL::Options options;
        options.version = 450;
        options.es = false;
        options.vulkan_semantics = false;
        options.separate_shader_objects = false;
        options.enable_420pack_extension = false;
        m_glsl.set_common_options(options);
        std::string text = m_glsl.compile();

        // The device writes #version and declares the registers.
        if (text.compare(0, 13, "#version 450\n") == 0) {
            // 13 is the length of the version line including its newline.
            text.erase(0, 13);
        }
        // GLSL wants #extension before any declaration, which cannot hold once the device's
        // register declarations stand in front of this text.
        if (text.find("#extension") != std::string::npos) {
            Error("the shader needs an OpenGL extension");
        }
        for (const std::string& name : m_aBlockNames) {
            // The declaration must go first; after the rename it would no longer be found and
            // would clash with the device's own d3d_c. A read of vask_cb0[5] becomes d3d_c[5],
            // which is constant register 5.
            ReplaceDeclaration(text, name, "");
            ReplaceWord(text, name, "d3d_c");
        }
        for (const PaddedVarying& v : m_aPadded) {
            // The macro goes right after the declaration, ahead of the functions that use the
            // name, and every read and write of the short variable then reaches the matching part
            // of the vec4.
            const std::string decl = "layout(location = " + std::to_string(v.location) + ") " +
                                     (v.output ? "out" : "in") + " vec4 " + v.name + ";\n#define " + v.tempName +
                                     " " + v.name + ComponentSwizzle(v.components);
            if (!ReplaceDeclaration(text, v.tempName, decl)) {
                Error("internal: interpolator " + v.name + " not found");
            }
        }
        for (const SpecialInput& s : m_aSpecial) {
            // The result is not tested: a variable with no declaration in the text needs no macro.
            ReplaceDeclaration(text, s.tempName, "#define " + s.tempName + " " + s.expression);
        }
        if (m_target.pixel) {
            // A pixel shader that writes no colour still reports one render target.
            m_writer.SetRenderTargets(std::max(m_uRenderTargets, 1u));
        } else {
            WrapVertexMain(text);
        }
        return text;
    }

    // Unwritten components of padded outputs read as (0, 0, 0, 1); below
    // vs_3_0 the colour and fog outputs are saturated, as the oD and oFog
    // registers are.
    void WrapVertexMain(std::string& text)
    {
        std::string before;
        std::string after;
        for (const PaddedVarying& v : m_aPadded) {
            // Full vec4 outputs are not in this list, so only padded ones get the default value.
            if (v.output) {
                before += "    " + v.name + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
            }
        }
        if (ShaderVersionMajor(m_target.versionToken) < 3) {
            for (const ShaderBlobSignature& o : m_writer.outputs) {
                if (o.usage == USAGE_COLOR || o.usage == USAGE_FOG) {
                    // Has to build the same name that MapInterfaceVariable gave the output. clamp
                    // accepts both the vec4 colours and the float fog.
                    const std::string name = "vask_v_" + SemanticName(o.usage, o.usageIndex);
                    after += "    " + name + " = clamp(" + name + ", 0.0, 1.0);\n";
                }
            }
        }
        const size_t mainAt = text.find("void main()");
        if (mainAt != std::string::npos && (!before.empty() || !after.empty())) {
            // 11 is the length of "void main()". With the shader's code in a function of its own,
            // an early return in it still comes back to the new main, so the clamps always run.
            text.replace(mainAt, 11, "void vask_main()");
            text += "\nvoid main()\n{\n" + before + "    vask_main();\n" + after + "}\n";
        }
    }

    // Declared before m_resources and m_active, whose initialisers query the compiler; members are
    // initialised in this order.
    spirv_cross::CompilerGLSL& m_glsl;
    std::string& m_errors;
    std::string m_sSourceName;
    const CompileTarget& m_target;
    const ExplicitRegisters& m_explicit;
    ShaderBlobWriter& m_writer;
    const std::string m_sPrefix;  // of sampler names
    const spirv_cross::ShaderResources m_resources;
    const std::unordered_set<spirv_cross::VariableID> m_active;
    // Ids of the struct types that LayoutStruct has already handled.
    std::set<uint32_t> m_setLaidOut;
    std::vector<ConstantInfo> m_aConstants;
    std::vector<std::string> m_aBlockNames;
    std::vector<SamplerInfo> m_aSamplers;
    std::vector<PaddedVarying> m_aPadded;
    std::vector<SpecialInput> m_aSpecial;
    std::set<std::string> m_setSemantics;  // "in NAME" / "out NAME" seen
    uint32_t m_uRenderTargets = 0;
};

// The profile names the shader kind and version; a source must be given.
bool ReadTarget(const HlslCompileRequest& request, CompileTarget& target, std::string& messages)
{
    // Set before any check, because the messages below begin with it.
    target.sourceName = request.sourceName ? request.sourceName : "memory";
    if (!ParseShaderProfile(request.profile, target.pixel, target.versionToken)) {
        messages = std::string(target.sourceName) + ": error: invalid target profile '" +
                   (request.profile ? request.profile : "") + "'\n";
        return false;
    }
    if (request.source == nullptr) {
        messages = std::string(target.sourceName) + ": error: no source\n";
        return false;
    }
    // A null or empty entry point both mean "main".
    target.entry = request.entryPoint && *request.entryPoint ? request.entryPoint : "main";
    return true;
}

// Shared by the parse and the link, so that both work under the same rules.
const EShMessages HLSL_RULES = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules);

// HLSL to a syntax tree, with the request's defines and includes; warnings
// gets what glslang said of a good parse.
bool ParseHlsl(const HlslCompileRequest& request, const CompileTarget& target, glslang::TShader& shader,
               Includer& includer, std::string& warnings, std::string& messages)
{
    // glslang keeps only pointers to the source, the names and the preamble. These locals last
    // until parse returns, so the shader must not be parsed again after this function.
    const std::string source = RewriteIntegerRegisters(request.source, request.length);
    const char* strings[] = {source.c_str()};
    const int lengths[] = {static_cast<int>(source.size())};
    const char* names[] = {target.sourceName};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);

    std::string preamble;
    // The preamble is read ahead of the source, so the packing rule covers all its declarations
    // unless the source sets its own.
    if (request.flags & HLSL_FLAG_PACKMATRIX_ROWMAJOR) {
        preamble += "#pragma pack_matrix(row_major)\n";
    }
    for (const auto& d : request.defines) {
        preamble += "#define " + d.first + " " + d.second + "\n";
    }
    shader.setPreamble(preamble.c_str());
    // The source's entry point is renamed to main in the output, so the generated GLSL has a
    // main() whatever the request calls it.
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint(target.entry);
    shader.setEnvInput(glslang::EShSourceHlsl, target.Stage(), glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();

    if (!shader.parse(GetDefaultResources(), 100, false, HLSL_RULES, includer)) {
        messages = FormatMessages(shader.getInfoLog());
        return false;
    }
    warnings = FormatMessages(shader.getInfoLog());
    // A source without the requested function can still parse well, so this needs a check of its
    // own. The parse warnings stay in front of the error.
    if (shader.getIntermediate() == nullptr || shader.getIntermediate()->getNumEntryPoints() == 0) {
        messages = warnings + target.sourceName + ": error: entry point '" + target.entry + "' not found\n";
        return false;
    }
    return true;
}

// Links the parsed shader and writes its SPIR-V; spvMessages gets what the
// SPIR-V writer said.
bool GenerateSpirv(glslang::TShader& shader, const CompileTarget& target, std::vector<uint32_t>& spirv,
                   std::string& spvMessages, std::string& messages)
{
    // The program refers to the shader without owning it. Being local, it is destroyed first, as
    // glslang requires.
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(HLSL_RULES)) {
        messages = FormatMessages(program.getInfoLog());
        return false;
    }
    spv::SpvBuildLogger logger;
    glslang::SpvOptions spvOptions;
    spvOptions.disableOptimizer = false;
    spvOptions.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(target.Stage()), spirv, &logger, &spvOptions);
    spvMessages = logger.getAllMessages();
    if (spirv.empty()) {
        messages = FormatMessages(spvMessages);
        // Makes sure that a failure always comes with a message, even when the SPIR-V writer said
        // nothing.
        if (messages.empty()) {
            messages = std::string(target.sourceName) + ": error: code generation failed\n";
        }
        return false;
    }
    return true;
}

}  // namespace

// Accepts the listed names only, in any letter case. When the profile is null or unknown, pixel
// and versionToken are left unchanged.
bool ParseShaderProfile(const char* profile, bool& pixel, uint32_t& versionToken)
{
    if (profile == nullptr) {
        return false;
    }
    struct Profile {
        const char* name;
        bool pixel;
        uint32_t major, minor;
    };
    // ps_2_a and ps_2_b give the same version, so the token cannot tell them apart.
    static const Profile PROFILES[] = {
        {"vs_1_1", false, 1, 1}, {"vs_2_0", false, 2, 0}, {"vs_2_a", false, 2, 1},
        {"vs_2_sw", false, 2, 0xFF}, {"vs_3_0", false, 3, 0}, {"vs_3_sw", false, 3, 0xFF},
        {"ps_1_1", true, 1, 1}, {"ps_1_2", true, 1, 2}, {"ps_1_3", true, 1, 3},
        {"ps_1_4", true, 1, 4}, {"ps_2_0", true, 2, 0}, {"ps_2_a", true, 2, 1},
        {"ps_2_b", true, 2, 1}, {"ps_2_sw", true, 2, 0xFF}, {"ps_3_0", true, 3, 0},
        {"ps_3_sw", true, 3, 0xFF},
    };
    for (const Profile& p : PROFILES) {
        // Equal lengths make the prefix test a whole match: "VS_2_0" is accepted, "vs_2_0x" is
        // not.
        if (std::strlen(profile) == std::strlen(p.name) && StartsWithNoCase(profile, p.name)) {
            pixel = p.pixel;
            versionToken = ShaderVersionToken(p.pixel, p.major, p.minor);
            return true;
        }
    }
    return false;
}

// Returns true with the finished blob in code. On failure code is empty and messages says why; on
// success messages may still hold warnings. Both are cleared first, so nothing from an earlier
// call remains.
bool CompileHlsl(const HlslCompileRequest& request, std::vector<uint8_t>& code, std::string& messages)
{
    code.clear();
    messages.clear();
    CompileTarget target;
    if (!ReadTarget(request, target, messages)) {
        return false;
    }

    InitializeGlslang();
    // Declared before the shader and the includer, so it is released after both are destroyed; the
    // include handler's Close calls therefore also run under the lock.
    std::lock_guard<std::mutex> lock(g_compileMutex);

    glslang::TShader shader(target.Stage());
    Includer includer(request.include);
    std::string warnings;
    if (!ParseHlsl(request, target, shader, includer, warnings, messages)) {
        return false;
    }
    ExplicitRegisters explicitRegisters;
    // Has to come before the next stages: MoveIntConstants needs the facts and Translator the
    // explicit registers.
    ReadExplicitRegisters(shader.getIntermediate(), explicitRegisters);

    std::vector<uint32_t> spirv;
    std::string spvMessages;
    if (!GenerateSpirv(shader, target, spirv, spvMessages, messages)) {
        return false;
    }

    // Int and bool constants the shader reads go to their own registers.
    std::string errors;
    std::vector<HlslIntConstant> intConstants;
    uint32_t intBlock = 0;
    uint32_t floatType = 0;
    // intBlock and floatType are set here for Translator, which must leave the int block out of
    // the float registers.
    if (!MoveIntConstants(spirv, explicitRegisters.facts,
                          target.pixel ? SHADER_BLOB_PIXEL_INT_BINDING : SHADER_BLOB_VERTEX_INT_BINDING,
                          target.sourceName, intConstants, intBlock, floatType, errors)) {
        messages = errors;
        return false;
    }

    ShaderBlobWriter writer(target.versionToken, SHADER_BLOB_SOURCE_HLSL);
    std::string glslText;
    // SPIRV-Cross reports what it cannot translate by throwing; the handler turns that into an
    // ordinary error line, so it does not reach the caller as an exception.
    try {
        spirv_cross::CompilerGLSL glsl(std::move(spirv));
        // The returned bool is not needed, since every fault that makes Run fail also adds to
        // errors.
        Translator(glsl, errors, target, explicitRegisters, writer).Run(intConstants, intBlock, floatType, glslText);
    } catch (const std::exception& e) {
        errors += std::string(target.sourceName) + ": error: " + e.what() + "\n";
    }
    if (!errors.empty()) {
        // Warnings from the parse are not included when translation fails.
        messages = errors;
        return false;
    }
    writer.SetGlsl(glslText);
    code = writer.Finish();
    messages = warnings + FormatMessages(spvMessages);
    return true;
}

}  // namespace Vask::D3DX
