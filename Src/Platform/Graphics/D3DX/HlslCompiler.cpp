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

namespace Vask::D3DX {

namespace {

constexpr uint32_t SAMPLER_STAGES_PIXEL = 16;
constexpr uint32_t SAMPLER_STAGES_VERTEX = 4;

std::mutex g_compileMutex;

void InitializeGlslang()
{
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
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
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const char* kind = nullptr;
        size_t rest = 0;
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
                size_t end = colon + 1;
                while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) {
                    ++end;
                }
                if (end == colon + 1 || end >= line.size() || line[end] != ':') {
                    continue;
                }
                std::string text = line.substr(end + 1);
                while (!text.empty() && text.front() == ' ') {
                    text.erase(0, 1);
                }
                line = line.substr(rest, colon - rest) + "(" + line.substr(colon + 1, end - colon - 1) + "): " + kind +
                       ": " + text;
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
    explicit Includer(HlslIncludeHandler* handler) : m_pHandler(handler) {}

    IncludeResult* includeLocal(const char* headerName, const char* includerName, size_t) override
    {
        IncludeResult* r = Open(false, headerName, includerName);
        m_sLocalFailed = r == nullptr ? headerName : "";
        return r;
    }

    IncludeResult* includeSystem(const char* headerName, const char* includerName, size_t) override
    {
        // A quoted name that the handler did not find is not asked again.
        if (!m_sLocalFailed.empty() && m_sLocalFailed == headerName) {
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
        for (const void* data : m_aOpened) {
            m_pHandler->Close(data);
        }
    }

private:
    IncludeResult* Open(bool system, const char* headerName, const char* includerName)
    {
        if (m_pHandler == nullptr) {
            return nullptr;
        }
        const void* parent = nullptr;
        auto it = m_mData.find(includerName ? includerName : "");
        if (it != m_mData.end()) {
            parent = it->second;
        }
        const void* data = nullptr;
        uint32_t bytes = 0;
        if (!m_pHandler->Open(system, headerName, parent, &data, &bytes) || data == nullptr) {
            return nullptr;
        }
        m_aOpened.push_back(data);
        m_mData[headerName] = data;
        const std::string& text = m_aTexts.emplace_back(RewriteIntegerRegisters(static_cast<const char*>(data), bytes));
        return new IncludeResult(headerName, text.data(), text.size(), nullptr);
    }

    HlslIncludeHandler* m_pHandler;
    std::map<std::string, const void*> m_mData;
    std::vector<const void*> m_aOpened;
    std::deque<std::string> m_aTexts;  // what glslang reads of each file
    std::string m_sLocalFailed;
};

// --- what the syntax tree says of explicit registers ----------------------------

struct ExplicitRegisters {
    // block name -> explicit float register of each member (-1 = none)
    std::map<std::string, std::vector<int>> blocks;
    std::vector<std::string> blockOrder;
    // sampler name -> explicit stage
    std::map<std::string, int> samplers;
    // what the int and bool constants need
    HlslBlockFacts facts;
};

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
            if (q.storage != glslang::EvqUniform) {
                continue;
            }
            if (type.getBasicType() == glslang::EbtBlock && type.isStruct()) {
                std::vector<int> regs;
                std::vector<HlslMemberFacts> members;
                for (const glslang::TTypeLoc& member : *type.getStruct()) {
                    const glslang::TQualifier& mq = member.type->getQualifier();
                    regs.push_back(mq.hasOffset() && mq.layoutOffset % 16 == 0 ? mq.layoutOffset / 16 : -1);
                    HlslMemberFacts& f = members.emplace_back();
                    f.binding = mq.hasBinding() ? static_cast<int>(mq.layoutBinding) : -1;
                    f.boolean = member.type->getBasicType() == glslang::EbtBool;
                }
                std::string name = type.getTypeName().c_str();
                out.blockOrder.push_back(name);
                out.blocks[name] = std::move(regs);
                out.facts.blockOrder.push_back(name);
                out.facts.blocks[name] = std::move(members);
            } else if (type.getBasicType() == glslang::EbtSampler) {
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
        for (uint32_t first = 0; first + count <= size; ++first) {
            bool free = true;
            for (uint32_t i = 0; i < count && free; ++i) {
                free = !m_aUsed[first + i];
            }
            if (free) {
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

struct ConstantInfo {
    std::string name;
    uint32_t block = 0;     // index in the block list
    uint32_t member = 0;    // member index in the block
    uint32_t registers = 0;
    int explicitRegister = -1;
    int reg = -1;
    bool used = false;
    bool numeric = true;    // float based (int and bool are not supported)
    ShaderBlobConstant desc{};
};

class Translator {
public:
    Translator(spirv_cross::CompilerGLSL& glsl, std::string& errors, const char* sourceName)
        : m_glsl(glsl), m_errors(errors), m_sSourceName(sourceName)
    {
    }

    void Error(const std::string& text) { m_errors += m_sSourceName + ": error: " + text + "\n"; }

    // Registers taken by one value of a type (arrays included).
    uint32_t RegisterCount(const spirv_cross::SPIRType& type, bool columnMajorInHlsl)
    {
        uint32_t elements = 1;
        for (size_t i = 0; i < type.array.size(); ++i) {
            elements *= type.array[i];
        }
        uint32_t each = 1;
        if (type.basetype == spirv_cross::SPIRType::Struct) {
            each = 0;
            for (uint32_t i = 0; i < type.member_types.size(); ++i) {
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
        if (m_setLaidOut.count(type.self)) {
            return;
        }
        m_setLaidOut.insert(type.self);
        uint32_t reg = 0;
        for (uint32_t i = 0; i < type.member_types.size(); ++i) {
            const spirv_cross::SPIRType& mt = m_glsl.get_type(type.member_types[i]);
            LayoutType(type.member_types[i], MemberColumnMajor(type, i));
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
            while (!element->array.empty()) {
                element = &m_glsl.get_type(element->parent_type);
            }
            if (element->basetype == spirv_cross::SPIRType::Struct) {
                m_glsl.set_decoration(typeId, spv::DecorationArrayStride,
                                      RegisterCount(*element, columnMajor) * 16);
            }
        }
        if (element->basetype == spirv_cross::SPIRType::Struct) {
            LayoutStruct(*element);
        }
    }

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
                ConstantInfo member;
                const spirv_cross::SPIRType& mt = m_glsl.get_type(type.member_types[i]);
                member.registers = RegisterCount(mt, MemberColumnMajor(type, i));
                Describe(member, mt, MemberColumnMajor(type, i));
                d.columns += member.desc.columns * member.desc.rows * member.desc.elements;
                c.numeric = c.numeric && member.numeric;
            }
            d.bytes = d.columns * 4 * elements;
            return;
        }
        if (type.columns > 1) {
            d.parameterClass = columnMajor ? PCLASS_MATRIX_COLUMNS : PCLASS_MATRIX_ROWS;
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
        d.bytes = d.rows * d.columns * 4 * elements;
    }

    spirv_cross::CompilerGLSL& m_glsl;
    std::string& m_errors;
    std::string m_sSourceName;
    std::set<uint32_t> m_setLaidOut;
};

// Replaces the declaration line of a GLSL global: a line at column 0 that
// ends with " name;" or " name[count];". False when there is none.
bool ReplaceDeclaration(std::string& text, const std::string& name, const std::string& replacement)
{
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) {
            lineEnd = text.size();
        }
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line[0] != ' ' && line.back() == ';') {
            const size_t at = line.rfind(" " + name);
            if (at != std::string::npos) {
                const std::string rest = line.substr(at + 1 + name.size());
                if (rest == ";" || (rest.size() > 2 && rest[0] == '[' && rest.compare(rest.size() - 2, 2, "];") == 0)) {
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
        if ((pos > 0 && identifier(text[pos - 1])) || (end < text.size() && identifier(text[end]))) {
            pos = end;
            continue;
        }
        text.replace(pos, name.size(), replacement);
        pos += replacement.size();
    }
}

std::string ComponentSwizzle(uint32_t components)
{
    static const char* const SWIZZLES[] = {"", ".x", ".xy", ".xyz", ""};
    return SWIZZLES[components > 4 ? 4 : components];
}

struct PaddedVarying {
    std::string tempName;  // the name the translated code uses
    std::string name;      // the declared vec4
    uint32_t components;
    int location;
    bool output;
};

struct SpecialInput {
    std::string tempName;
    std::string expression;
};

}  // namespace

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
    static const Profile PROFILES[] = {
        {"vs_1_1", false, 1, 1}, {"vs_2_0", false, 2, 0}, {"vs_2_a", false, 2, 1},
        {"vs_2_sw", false, 2, 0xFF}, {"vs_3_0", false, 3, 0}, {"vs_3_sw", false, 3, 0xFF},
        {"ps_1_1", true, 1, 1}, {"ps_1_2", true, 1, 2}, {"ps_1_3", true, 1, 3},
        {"ps_1_4", true, 1, 4}, {"ps_2_0", true, 2, 0}, {"ps_2_a", true, 2, 1},
        {"ps_2_b", true, 2, 1}, {"ps_2_sw", true, 2, 0xFF}, {"ps_3_0", true, 3, 0},
        {"ps_3_sw", true, 3, 0xFF},
    };
    for (const Profile& p : PROFILES) {
        if (std::strlen(profile) == std::strlen(p.name) && StartsWithNoCase(profile, p.name)) {
            pixel = p.pixel;
            versionToken = ShaderVersionToken(p.pixel, p.major, p.minor);
            return true;
        }
    }
    return false;
}

bool CompileHlsl(const HlslCompileRequest& request, std::vector<uint8_t>& code, std::string& messages)
{
    code.clear();
    messages.clear();
    const char* sourceName = request.sourceName ? request.sourceName : "memory";
    bool pixel = false;
    uint32_t versionToken = 0;
    if (!ParseShaderProfile(request.profile, pixel, versionToken)) {
        messages = std::string(sourceName) + ": error: invalid target profile '" +
                   (request.profile ? request.profile : "") + "'\n";
        return false;
    }
    if (request.source == nullptr) {
        messages = std::string(sourceName) + ": error: no source\n";
        return false;
    }
    const char* entry = request.entryPoint && *request.entryPoint ? request.entryPoint : "main";

    InitializeGlslang();
    std::lock_guard<std::mutex> lock(g_compileMutex);

    const EShLanguage stage = pixel ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(stage);
    const std::string source = RewriteIntegerRegisters(request.source, request.length);
    const char* strings[] = {source.c_str()};
    const int lengths[] = {static_cast<int>(source.size())};
    const char* names[] = {sourceName};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);

    std::string preamble;
    if (request.flags & HLSL_FLAG_PACKMATRIX_ROWMAJOR) {
        preamble += "#pragma pack_matrix(row_major)\n";
    }
    for (const auto& d : request.defines) {
        preamble += "#define " + d.first + " " + d.second + "\n";
    }
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint("main");
    shader.setSourceEntryPoint(entry);
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
    shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();

    const EShMessages rules = static_cast<EShMessages>(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules);
    Includer includer(request.include);
    if (!shader.parse(GetDefaultResources(), 100, false, rules, includer)) {
        messages = FormatMessages(shader.getInfoLog());
        return false;
    }
    std::string warnings = FormatMessages(shader.getInfoLog());
    if (shader.getIntermediate() == nullptr || shader.getIntermediate()->getNumEntryPoints() == 0) {
        messages = warnings + sourceName + ": error: entry point '" + entry + "' not found\n";
        return false;
    }

    ExplicitRegisters explicitRegisters;
    ReadExplicitRegisters(shader.getIntermediate(), explicitRegisters);

    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(rules)) {
        messages = FormatMessages(program.getInfoLog());
        return false;
    }
    std::vector<uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions spvOptions;
    spvOptions.disableOptimizer = false;
    spvOptions.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &spvOptions);
    const std::string spvMessages = logger.getAllMessages();
    if (spirv.empty()) {
        messages = FormatMessages(spvMessages);
        if (messages.empty()) {
            messages = std::string(sourceName) + ": error: code generation failed\n";
        }
        return false;
    }

    std::string errors;
    // Int and bool constants the shader reads go to their own registers.
    std::vector<HlslIntConstant> intConstants;
    uint32_t intBlock = 0;
    uint32_t floatType = 0;
    if (!MoveIntConstants(spirv, explicitRegisters.facts,
                          pixel ? SHADER_BLOB_PIXEL_INT_BINDING : SHADER_BLOB_VERTEX_INT_BINDING, sourceName,
                          intConstants, intBlock, floatType, errors)) {
        messages = errors;
        return false;
    }
    std::string glslText;
    ShaderBlobWriter writer(versionToken, SHADER_BLOB_SOURCE_HLSL);
    try {
        spirv_cross::CompilerGLSL glsl(std::move(spirv));
        Translator tr(glsl, errors, sourceName);
        const std::string prefix = pixel ? "vask_P" : "vask_V";

        spirv_cross::ShaderResources all = glsl.get_shader_resources();
        const auto active = glsl.get_active_interface_variables();

        // Constants: collect, allocate registers, lay out the blocks.
        std::vector<ConstantInfo> constants;
        RegisterFile floatFile(pixel ? PIXEL_FLOAT_REGISTERS : VERTEX_FLOAT_REGISTERS);
        for (uint32_t b = 0; b < all.uniform_buffers.size(); ++b) {
            const spirv_cross::Resource& ubo = all.uniform_buffers[b];
            if (ubo.id == intBlock) {
                continue;
            }
            const spirv_cross::SPIRType& type = glsl.get_type(ubo.base_type_id);
            std::string blockName = glsl.get_name(ubo.base_type_id);
            const std::vector<int>* explicitRegs = nullptr;
            auto it = explicitRegisters.blocks.find(blockName);
            if (it == explicitRegisters.blocks.end() && b < explicitRegisters.blockOrder.size()) {
                it = explicitRegisters.blocks.find(explicitRegisters.blockOrder[b]);
            }
            if (it != explicitRegisters.blocks.end() && it->second.size() == type.member_types.size()) {
                explicitRegs = &it->second;
            }
            std::set<uint32_t> used;
            if (active.count(ubo.id)) {
                for (const spirv_cross::BufferRange& r : glsl.get_active_buffer_ranges(ubo.id)) {
                    used.insert(r.index);
                }
            }
            for (uint32_t i = 0; i < type.member_types.size(); ++i) {
                ConstantInfo c;
                c.name = glsl.get_member_name(ubo.base_type_id, i);
                c.block = b;
                c.member = i;
                const spirv_cross::SPIRType& mt = glsl.get_type(type.member_types[i]);
                const bool columnMajor = tr.MemberColumnMajor(type, i);
                c.registers = tr.RegisterCount(mt, columnMajor);
                c.explicitRegister = explicitRegs ? (*explicitRegs)[i] : -1;
                c.used = used.count(i) != 0;
                tr.Describe(c, mt, columnMajor);
                tr.LayoutType(type.member_types[i], columnMajor);
                constants.push_back(std::move(c));
            }
        }
        for (ConstantInfo& c : constants) {
            if (!c.used) {
                continue;
            }
            if (!c.numeric) {
                tr.Error("constant '" + c.name + "': int and bool constants are supported as scalars, vectors and " +
                         "arrays of them only");
                continue;
            }
            if (c.explicitRegister >= 0) {
                if (!floatFile.Mark(static_cast<uint32_t>(c.explicitRegister), c.registers)) {
                    tr.Error("constant '" + c.name + "': register c" + std::to_string(c.explicitRegister) +
                             " is out of range");
                    continue;
                }
                c.reg = c.explicitRegister;
            }
        }
        for (ConstantInfo& c : constants) {
            if (c.used && c.numeric && c.explicitRegister < 0) {
                c.reg = floatFile.Allocate(c.registers);
                if (c.reg < 0) {
                    tr.Error("constant '" + c.name + "': out of constant registers");
                }
            }
        }
        if (!errors.empty()) {
            messages = errors;
            return false;
        }

        // Each block flattens into an array read at the absolute register
        // numbers; the text is rewritten to the device's d3d_c afterwards.
        uint32_t floatRegisters = 0;
        for (const ConstantInfo& c : constants) {
            if (c.reg >= 0) {
                floatRegisters = std::max(floatRegisters, static_cast<uint32_t>(c.reg) + c.registers);
            }
        }
        std::vector<std::string> blockNames;
        for (uint32_t b = 0; b < all.uniform_buffers.size(); ++b) {
            const spirv_cross::Resource& ubo = all.uniform_buffers[b];
            if (ubo.id == intBlock) {
                continue;
            }
            const spirv_cross::SPIRType& type = glsl.get_type(ubo.base_type_id);
            blockNames.push_back("vask_cb" + std::to_string(b));
            // A member the shader never reads keeps no register; its type is
            // made float so that the block flattens into one vec4 array.
            uint32_t floatMember = floatType ? floatType : UINT32_MAX;
            for (const ConstantInfo& c : constants) {
                if (c.block == b && c.reg >= 0) {
                    floatMember = type.member_types[c.member];
                    break;
                }
            }
            for (ConstantInfo& c : constants) {
                if (c.block != b) {
                    continue;
                }
                const uint32_t offset = c.reg >= 0 ? static_cast<uint32_t>(c.reg) * 16 : 0;
                glsl.set_member_decoration(ubo.base_type_id, c.member, spv::DecorationOffset, offset);
                if (c.reg < 0 && !c.numeric && floatMember != UINT32_MAX) {
                    // The block's type and the variable's pointer type each
                    // hold the member list.
                    for (uint32_t id : {static_cast<uint32_t>(ubo.base_type_id), static_cast<uint32_t>(ubo.type_id)}) {
                        auto& mutableType = const_cast<spirv_cross::SPIRType&>(glsl.get_type(id));
                        if (c.member < mutableType.member_types.size()) {
                            mutableType.member_types[c.member] = floatMember;
                        }
                    }
                }
            }
            glsl.set_name(ubo.base_type_id, blockNames.back());
            glsl.set_name(ubo.id, blockNames.back());
            glsl.flatten_buffer_block(ubo.id);
        }
        writer.SetFloatRegisters(floatRegisters);
        std::stable_sort(constants.begin(), constants.end(), [](const ConstantInfo& a, const ConstantInfo& b) {
            return a.reg < b.reg;
        });

        // Samplers: explicit stages first, then the lowest free stages in order.
        struct SamplerInfo {
            uint32_t id;
            std::string name;
            int stage = -1;
            uint32_t count = 1;
            uint32_t textureType = SAMPLER_TYPE_2D;
            uint32_t parameterType = PTYPE_SAMPLER2D;
            bool used = false;
        };
        std::vector<SamplerInfo> samplers;
        RegisterFile stages(pixel ? SAMPLER_STAGES_PIXEL : SAMPLER_STAGES_VERTEX);
        for (const spirv_cross::Resource& r : all.sampled_images) {
            SamplerInfo s;
            s.id = r.id;
            s.name = glsl.get_name(r.id);
            s.used = active.count(r.id) != 0;
            const spirv_cross::SPIRType& type = glsl.get_type(r.type_id);
            for (size_t i = 0; i < type.array.size(); ++i) {
                s.count *= type.array[i];
            }
            switch (type.image.dim) {
            case spv::Dim1D:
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
            auto it = explicitRegisters.samplers.find(s.name);
            if (s.used && it != explicitRegisters.samplers.end() && it->second >= 0) {
                s.stage = it->second;
                if (!stages.Mark(static_cast<uint32_t>(s.stage), s.count)) {
                    tr.Error("sampler '" + s.name + "': register s" + std::to_string(s.stage) + " is out of range");
                }
            }
            samplers.push_back(s);
        }
        for (SamplerInfo& s : samplers) {
            if (s.used && s.stage < 0) {
                s.stage = stages.Allocate(s.count);
                if (s.stage < 0) {
                    tr.Error("sampler '" + s.name + "': out of sampler registers");
                }
            }
        }
        if (!errors.empty()) {
            messages = errors;
            return false;
        }
        uint32_t unusedSampler = 0;
        for (const SamplerInfo& s : samplers) {
            glsl.unset_decoration(s.id, spv::DecorationLocation);
            if (s.stage < 0) {
                glsl.unset_decoration(s.id, spv::DecorationBinding);
                glsl.set_name(s.id, prefix + "unused" + std::to_string(unusedSampler++));
                continue;
            }
            const std::string glslName = prefix + "S" + std::to_string(s.stage);
            const uint32_t binding = (pixel ? 0 : SHADER_BLOB_VERTEX_SAMPLER_BINDING) + static_cast<uint32_t>(s.stage);
            glsl.set_decoration(s.id, spv::DecorationBinding, binding);
            glsl.set_name(s.id, glslName);
            ShaderBlobSampler record;
            record.stage = static_cast<uint32_t>(s.stage);
            record.textureType = s.textureType;
            record.binding = binding;
            record.name = writer.AddString(glslName);
            writer.samplers.push_back(record);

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
            constants.push_back(c);
        }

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
            constants.push_back(c);
        }

        // The constant table: float constants by register, then samplers,
        // then int and bool constants.
        for (const ConstantInfo& c : constants) {
            if (c.reg < 0) {
                continue;
            }
            ShaderBlobConstant d = c.desc;
            d.name = writer.AddString(c.name);
            d.registerIndex = static_cast<uint32_t>(c.reg);
            writer.constants.push_back(d);
        }

        // Interface: inputs, outputs, interpolators by semantic.
        uint32_t renderTargets = 0;
        std::vector<PaddedVarying> padded;
        std::vector<SpecialInput> special;
        std::set<std::string> seen;
        auto handleInterface = [&](const spirv_cross::Resource& r, bool output) {
            const std::string semantic = glsl.get_decoration_string(r.id, spv::DecorationHlslSemanticGOOGLE);
            const spirv_cross::SPIRType& type = glsl.get_type(r.type_id);
            const uint32_t components = type.vecsize;
            const bool isArray = !type.array.empty();
            const uint32_t elements = isArray ? type.array[0] : 1;
            glsl.unset_decoration(r.id, spv::DecorationLocation);
            if (semantic.empty()) {
                tr.Error("'" + r.name + "': missing semantic");
                return;
            }
            if (pixel && !output && (StartsWithNoCase(semantic.c_str(), "VPOS") && semantic.size() == 4)) {
                const std::string temp = "vask_t_VPOS";
                glsl.set_name(r.id, temp);
                special.push_back({temp, components >= 4 ? "vec4(gl_FragCoord.xy - vec2(0.5), 0.0, 0.0)"
                                         : components == 3 ? "vec3(gl_FragCoord.xy - vec2(0.5), 0.0)"
                                         : "(gl_FragCoord.xy - vec2(0.5))"});
                return;
            }
            if (pixel && !output && StartsWithNoCase(semantic.c_str(), "VFACE") && semantic.size() == 5) {
                const std::string temp = "vask_t_VFACE";
                glsl.set_name(r.id, temp);
                special.push_back({temp, "(gl_FrontFacing ? 1.0 : -1.0)"});
                return;
            }
            uint32_t usage = 0;
            uint32_t usageIndex = 0;
            if (!ParseSemantic(semantic.c_str(), usage, usageIndex)) {
                tr.Error("'" + r.name + "': unknown semantic '" + semantic + "'");
                return;
            }
            const std::string canonical = SemanticName(usage, usageIndex);
            if (!seen.insert((output ? "out " : "in ") + canonical).second) {
                tr.Error("'" + r.name + "': semantic '" + semantic + "' is used twice");
                return;
            }
            ShaderBlobSignature sig{usage, usageIndex, SHADER_BLOB_BUILTIN, components};
            if (type.basetype != spirv_cross::SPIRType::Float || type.columns > 1) {
                tr.Error("'" + r.name + "': inputs and outputs must be float vectors");
                return;
            }
            const bool vertexInput = !pixel && !output;
            if (vertexInput) {
                // The device feeds each usage to a fixed attribute location.
                for (uint32_t e = 0; e < elements; ++e) {
                    const int location = ShaderBlobAttributeLocation(usage, usageIndex + e);
                    if (location < 0 || (e > 0 && location != static_cast<int>(sig.location) + 1)) {
                        tr.Error("'" + r.name + "': vertex input '" + semantic + "' has no attribute slot");
                        return;
                    }
                    sig.usageIndex = usageIndex + e;
                    sig.location = static_cast<uint32_t>(location);
                    writer.inputs.push_back(sig);
                }
                glsl.set_decoration(r.id, spv::DecorationLocation, writer.inputs[writer.inputs.size() - elements].location);
                glsl.set_name(r.id, "vask_in_" + canonical);
                return;
            }
            if (!pixel && output && usage == USAGE_POSITION && usageIndex == 0) {
                if (components != 4 || isArray) {
                    tr.Error("'" + r.name + "': POSITION must be a float4");
                    return;
                }
                glsl.set_decoration(r.id, spv::DecorationBuiltIn, spv::BuiltInPosition);
                writer.outputs.push_back(sig);
                return;
            }
            if (!pixel && output && usage == USAGE_PSIZE) {
                if (components != 1 || isArray) {
                    tr.Error("'" + r.name + "': PSIZE must be a float");
                    return;
                }
                glsl.set_decoration(r.id, spv::DecorationBuiltIn, spv::BuiltInPointSize);
                writer.outputs.push_back(sig);
                return;
            }
            if (pixel && output) {
                if (usage == USAGE_DEPTH && usageIndex == 0 && components == 1 && !isArray) {
                    glsl.set_decoration(r.id, spv::DecorationBuiltIn, spv::BuiltInFragDepth);
                    writer.outputs.push_back(sig);
                    writer.SetFlags(SHADER_CODE_WRITES_DEPTH);
                    return;
                }
                if (usage != USAGE_COLOR || usageIndex + elements > 4 || isArray) {
                    tr.Error("'" + r.name + "': '" + semantic + "' is not a pixel shader output");
                    return;
                }
                // Colours go to the device's globals d3d_oC0 .. d3d_oC3.
                const std::string temp = "vask_t_" + canonical;
                glsl.set_name(r.id, temp);
                special.push_back({temp, "d3d_oC" + std::to_string(usageIndex) + ComponentSwizzle(components)});
                renderTargets = std::max(renderTargets, usageIndex + 1);
                writer.outputs.push_back(sig);
                return;
            }
            // An interpolator. FOG is a float; the others are padded to vec4.
            if (usage == USAGE_FOG && (components != 1 || isArray)) {
                tr.Error("'" + r.name + "': FOG must be a float");
                return;
            }
            if (pixel && usage == USAGE_FOG && ShaderVersionMajor(versionToken) < 3) {
                tr.Error("'" + r.name + "': pixel shaders below ps_3_0 cannot read FOG");
                return;
            }
            const int location = ShaderBlobVaryingLocation(usage, usageIndex);
            const int lastLocation = ShaderBlobVaryingLocation(usage, usageIndex + elements - 1);
            if (location < 0 || lastLocation != location + static_cast<int>(elements) - 1) {
                tr.Error("'" + r.name + "': semantic '" + semantic + "' cannot be interpolated");
                return;
            }
            glsl.set_decoration(r.id, spv::DecorationLocation, static_cast<uint32_t>(location));
            const std::string name = "vask_v_" + canonical;
            if (components < 4 && !isArray && usage != USAGE_FOG) {
                const std::string temp = "vask_t_" + canonical;
                glsl.set_name(r.id, temp);
                padded.push_back({temp, name, components, location, output});
            } else {
                glsl.set_name(r.id, name);
            }
            for (uint32_t e = 0; e < elements; ++e) {
                sig.usageIndex = usageIndex + e;
                sig.location = static_cast<uint32_t>(location) + e;
                sig.components = isArray || usage != USAGE_FOG ? 4 : 1;
                (output ? writer.outputs : writer.inputs).push_back(sig);
            }
        };
        for (const spirv_cross::Resource& r : all.stage_inputs) {
            handleInterface(r, false);
        }
        for (const spirv_cross::Resource& r : all.stage_outputs) {
            handleInterface(r, true);
        }
        if (!errors.empty()) {
            messages = errors;
            return false;
        }

        spirv_cross::CompilerGLSL::Options options;
        options.version = 450;
        options.es = false;
        options.vulkan_semantics = false;
        options.separate_shader_objects = false;
        options.enable_420pack_extension = false;
        glsl.set_common_options(options);
        glslText = glsl.compile();

        // The device writes #version and declares the registers.
        if (glslText.compare(0, 13, "#version 450\n") == 0) {
            glslText.erase(0, 13);
        }
        if (glslText.find("#extension") != std::string::npos) {
            tr.Error("the shader needs an OpenGL extension");
        }
        for (const std::string& name : blockNames) {
            ReplaceDeclaration(glslText, name, "");
            ReplaceWord(glslText, name, "d3d_c");
        }
        for (const PaddedVarying& v : padded) {
            const std::string decl = "layout(location = " + std::to_string(v.location) + ") " +
                                     (v.output ? "out" : "in") + " vec4 " + v.name + ";\n#define " + v.tempName +
                                     " " + v.name + ComponentSwizzle(v.components);
            if (!ReplaceDeclaration(glslText, v.tempName, decl)) {
                tr.Error("internal: interpolator " + v.name + " not found");
            }
        }
        for (const SpecialInput& s : special) {
            ReplaceDeclaration(glslText, s.tempName, "#define " + s.tempName + " " + s.expression);
        }
        if (!pixel) {
            // Unwritten components of padded outputs read as (0, 0, 0, 1);
            // below vs_3_0 the colour and fog outputs are saturated, as the
            // oD and oFog registers are.
            std::string before;
            std::string after;
            for (const PaddedVarying& v : padded) {
                if (v.output) {
                    before += "    " + v.name + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
                }
            }
            if (ShaderVersionMajor(versionToken) < 3) {
                for (const ShaderBlobSignature& o : writer.outputs) {
                    if (o.usage == USAGE_COLOR || o.usage == USAGE_FOG) {
                        const std::string name = "vask_v_" + SemanticName(o.usage, o.usageIndex);
                        after += "    " + name + " = clamp(" + name + ", 0.0, 1.0);\n";
                    }
                }
            }
            const size_t mainAt = glslText.find("void main()");
            if (mainAt != std::string::npos && (!before.empty() || !after.empty())) {
                glslText.replace(mainAt, 11, "void vask_main()");
                glslText += "\nvoid main()\n{\n" + before + "    vask_main();\n" + after + "}\n";
            }
        } else {
            writer.SetRenderTargets(std::max(renderTargets, 1u));
        }
    } catch (const std::exception& e) {
        errors += std::string(sourceName) + ": error: " + e.what() + "\n";
    }
    if (!errors.empty()) {
        messages = errors;
        return false;
    }
    writer.SetGlsl(glslText);
    code = writer.Finish();
    messages = warnings + FormatMessages(spvMessages);
    return true;
}

}  // namespace Vask::D3DX
