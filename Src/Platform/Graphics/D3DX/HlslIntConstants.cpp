/*
 * Moves the int and bool constants a SPIR-V module reads out of its uniform blocks into one new
 * block laid out like the Direct3D 9 integer and boolean register files. RewriteIntegerRegisters
 * works on the HLSL text and turns register(iN) into a b register offset by
 * HLSL_INT_REGISTER_BINDING; MoveIntConstants recognises that offset in the bindings it is given.
 * It decodes the words, gathers facts, picks the members, assigns registers, builds the block,
 * redirects the access chains and reassembles the module. The facts point into the decoded
 * instruction list, so that list must not grow while they are in use.
 */
#include "Platform/Graphics/D3DX/HlslIntConstants.h"

#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace Vask::D3DX {

namespace {

// SPIR-V opcodes, decorations and storage classes used here.
enum : uint32_t {
    OP_NAME = 5,
    OP_MEMBER_NAME = 6,
    OP_TYPE_INT = 21,
    OP_TYPE_FLOAT = 22,
    OP_TYPE_VECTOR = 23,
    OP_TYPE_ARRAY = 28,
    OP_TYPE_STRUCT = 30,
    OP_TYPE_POINTER = 32,
    OP_CONSTANT = 43,
    OP_FUNCTION = 54,
    OP_VARIABLE = 59,
    OP_ACCESS_CHAIN = 65,
    OP_IN_BOUNDS_ACCESS_CHAIN = 66,
    OP_DECORATE = 71,
    OP_MEMBER_DECORATE = 72,
    OP_DECORATION_GROUP = 73,
    OP_GROUP_DECORATE = 74,
    OP_GROUP_MEMBER_DECORATE = 75,
    DECORATION_BLOCK = 2,
    DECORATION_BINDING = 33,
    DECORATION_OFFSET = 35,
    STORAGE_UNIFORM = 2,
};

// Magic, version, generator, id bound and schema; the bound is word 3, which MoveIntConstants
// reads and Reassemble writes back.
constexpr uint32_t HEADER_WORDS = 5;
// Byte offset of b0 in the new block: the boolean registers follow the whole integer file, 16
// bytes per register, so the two files cannot overlap.
constexpr uint32_t BOOL_OFFSET = INT_REGISTERS * 16;

// One SPIR-V instruction; op repeats the low half of words[0], so code that builds one must set
// both.
struct Instruction {
    uint32_t op;
    std::vector<uint32_t> words;  // the whole instruction, first word included
};

// SPIR-V packs strings four characters to a word, low byte first, and ends them with a zero byte;
// without one the string ends with the instruction.
std::string ReadString(const std::vector<uint32_t>& words, size_t first)
{
    std::string s;
    for (size_t i = first; i < words.size(); ++i) {
        for (int b = 0; b < 4; ++b) {
            const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
            if (c == 0) {
                return s;
            }
            s += c;
        }
    }
    return s;
}

void AppendString(std::vector<uint32_t>& words, const std::string& s)
{
    // The extra word guarantees room for the terminating zero: "vask_ib" (7 characters) takes 2
    // words, and a 4-character name also takes 2, the second all zero.
    const size_t count = s.size() / 4 + 1;
    const size_t first = words.size();
    words.resize(first + count, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        // The cast through uint8_t stops a negative char from being sign-extended, which would set
        // bits of the neighbouring characters in the same word.
        words[first + i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * (i % 4));
    }
}

// Word 0 is a placeholder until the operands are in, since it carries the total word count in its
// high half. An OP_DECORATE with 2 operands has 3 words, so its first word is (3 << 16) | 71 =
// 0x00030047.
Instruction Make(uint32_t op, std::vector<uint32_t> operands)
{
    Instruction in{op, {}};
    in.words.push_back(0);
    in.words.insert(in.words.end(), operands.begin(), operands.end());
    in.words[0] = (static_cast<uint32_t>(in.words.size()) << 16) | op;
    return in;
}

// As Make, for instructions whose last operand is a string; the word count is known only after the
// string is packed.
Instruction MakeNamed(uint32_t op, std::vector<uint32_t> operands, const std::string& name)
{
    Instruction in{op, {0}};
    in.words.insert(in.words.end(), operands.begin(), operands.end());
    AppendString(in.words, name);
    in.words[0] = (static_cast<uint32_t>(in.words.size()) << 16) | op;
    return in;
}

// Reassemble uses this to find the end of the annotation section, where the new decorations must
// go.
bool IsAnnotation(uint32_t op)
{
    return op == OP_DECORATE || op == OP_MEMBER_DECORATE || op == OP_DECORATION_GROUP || op == OP_GROUP_DECORATE ||
           op == OP_GROUP_MEMBER_DECORATE || op == 332 /* OpDecorateId */ || op == 5632 /* OpDecorateString */ ||
           op == 5633 /* OpMemberDecorateString */;
}

// An int or bool member on its way to the new block. The old variable and member index form the
// key by which access chains are redirected; the register in constant is filled in by
// AssignIntRegisters.
struct Moved {
    uint32_t variable;  // the old block
    uint32_t member;    // its member index
    uint32_t type;      // the member's type
    HlslIntConstant constant;
    // -1 when the source names no register; otherwise the plain number, with the integer register
    // offset already removed.
    int explicitRegister;
};

// What the passes need to know of a module.
struct ModuleFacts {
    std::map<uint32_t, std::string> names;
    std::map<std::pair<uint32_t, uint32_t>, std::string> memberNames;
    // Ids of the struct types decorated as Block.
    std::set<uint32_t> blocks;
    // Points into the instruction list given to ReadModuleFacts, as uniformVariables does.
    std::map<uint32_t, const Instruction*> types;
    // Holds every constant with a one-word value, floats included, so a lookup by value has to
    // compare the type as well.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> intConstants;  // id -> (type, value)
    std::vector<const Instruction*> uniformVariables;
    std::set<std::pair<uint32_t, uint32_t>> read;  // (variable, member) reached by an access chain
    uint32_t floatType = 0;                          // the first 32-bit float type

    // Null for an id whose type was not recorded, such as a matrix; the type walks in
    // FindReadIntMembers end on that.
    const Instruction* TypeOf(uint32_t id) const
    {
        auto it = types.find(id);
        return it == types.end() ? nullptr : it->second;
    }
};

// The block that takes the moved members, as instructions to insert.
struct IntBlock {
    uint32_t variable = 0;
    std::vector<Instruction> names;
    std::vector<Instruction> decorations;
    std::vector<Instruction> types;  // the constants, types and variable it needs
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> member;  // (variable, old member) -> new member
};

// The instructions after the header; false when the words are not code this
// pass understands.
bool DecodeInstructions(const std::vector<uint32_t>& spirv, std::vector<Instruction>& code)
{
    for (size_t i = HEADER_WORDS; i < spirv.size();) {
        const uint32_t count = spirv[i] >> 16;
        // A count of zero would never advance the loop, and one past the end would read beyond the
        // module.
        if (count == 0 || i + count > spirv.size()) {
            return false;
        }
        code.push_back({spirv[i] & 0xFFFF, std::vector<uint32_t>(spirv.begin() + i, spirv.begin() + i + count)});
        i += count;
    }
    return true;
}

void ReadModuleFacts(const std::vector<Instruction>& code, ModuleFacts& module)
{
    // A single pass is enough because SPIR-V places names, decorations, types and constants before
    // the functions, so intConstants is complete when the first access chain is met.
    for (const Instruction& in : code) {
        const std::vector<uint32_t>& w = in.words;
        switch (in.op) {
        case OP_NAME:
            module.names[w[1]] = ReadString(w, 2);
            break;
        case OP_MEMBER_NAME:
            module.memberNames[{w[1], w[2]}] = ReadString(w, 3);
            break;
        case OP_DECORATE:
            if (w.size() >= 3 && w[2] == DECORATION_BLOCK) {
                module.blocks.insert(w[1]);
            }
            break;
        case OP_TYPE_FLOAT:
            if (w.size() >= 3 && w[2] == 32 && module.floatType == 0) {
                module.floatType = w[1];
            }
            module.types[w[1]] = &in;
            break;
        case OP_TYPE_INT:
        case OP_TYPE_VECTOR:
        case OP_TYPE_ARRAY:
        case OP_TYPE_STRUCT:
        case OP_TYPE_POINTER:
            module.types[w[1]] = &in;
            break;
        case OP_CONSTANT:
            // Four words mean a value of one word; 64-bit constants are longer and are left out.
            if (w.size() == 4) {
                module.intConstants[w[2]] = {w[1], w[3]};
            }
            break;
        case OP_VARIABLE:
            if (w.size() >= 4 && w[3] == STORAGE_UNIFORM) {
                module.uniformVariables.push_back(&in);
            }
            break;
        case OP_ACCESS_CHAIN:
        case OP_IN_BOUNDS_ACCESS_CHAIN:
            // Word 3 is the base variable and word 4 the first index, which selects the member
            // when the base is a block. Chains on other variables are recorded too, but are never
            // looked up.
            if (w.size() >= 5 && module.intConstants.count(w[4])) {
                module.read.insert({w[3], module.intConstants[w[4]].second});
            }
            break;
        default:
            break;
        }
    }
}

// The int members of uniform blocks that the code reads, with their explicit
// registers; a bool vector or a register of the wrong file is an error.
void FindReadIntMembers(ModuleFacts& module, const HlslBlockFacts& facts, const std::string& sourceName,
                        std::vector<Moved>& moved, std::string& errors)
{
    uint32_t blockIndex = 0;
    for (const Instruction* variable : module.uniformVariables) {
        const Instruction* pointer = module.TypeOf(variable->words[1]);
        const Instruction* block =
            pointer && pointer->op == OP_TYPE_POINTER ? module.TypeOf(pointer->words[3]) : nullptr;
        if (block == nullptr || block->op != OP_TYPE_STRUCT || !module.blocks.count(block->words[1])) {
            continue;
        }
        const uint32_t structId = block->words[1];
        const std::vector<HlslMemberFacts>* memberFacts = nullptr;
        auto it = facts.blocks.find(module.names[structId]);
        // When the struct's name is unknown to the facts, the block is matched by its position
        // among the uniform blocks, which is why blockIndex advances only past real blocks.
        if (it == facts.blocks.end() && blockIndex < facts.blockOrder.size()) {
            it = facts.blocks.find(facts.blockOrder[blockIndex]);
        }
        ++blockIndex;
        // The first two words are the opcode word and the struct id, then comes one word per
        // member: 5 words mean 3 members.
        const uint32_t memberCount = static_cast<uint32_t>(block->words.size() - 2);
        // Facts with another member count cannot be matched by index. Without them the members
        // count as int with no explicit register.
        if (it != facts.blocks.end() && it->second.size() == memberCount) {
            memberFacts = &it->second;
        }
        for (uint32_t m = 0; m < memberCount; ++m) {
            if (!module.read.count({variable->words[2], m})) {
                continue;
            }
            const uint32_t memberType = block->words[2 + m];
            uint32_t elements = 1;
            const Instruction* t = module.TypeOf(memberType);
            // Nested arrays are flattened to a number of elements: an int a[2][3] gives 2 * 3 = 6,
            // hence 6 registers.
            while (t && t->op == OP_TYPE_ARRAY && module.intConstants.count(t->words[3])) {
                elements *= module.intConstants[t->words[3]].second;
                t = module.TypeOf(t->words[2]);
            }
            uint32_t columns = 1;
            if (t && t->op == OP_TYPE_VECTOR) {
                columns = t->words[3];
                t = module.TypeOf(t->words[2]);
            }
            // Float, matrix and struct members stay in the old block.
            if (t == nullptr || t->op != OP_TYPE_INT) {
                continue;
            }
            Moved mv{variable->words[2], m, memberType, {}, -1};
            mv.constant.name = module.memberNames[{structId, m}];
            // A bool member has an integer type in the module too, so only the facts tell it from
            // an int.
            mv.constant.boolean = memberFacts && (*memberFacts)[m].boolean;
            mv.constant.count = elements;
            mv.constant.columns = columns;
            mv.constant.elements = elements;
            const int explicitBinding = memberFacts ? (*memberFacts)[m].binding : -1;
            const std::string what = "constant '" + mv.constant.name + "': ";
            if (mv.constant.boolean && columns > 1) {
                errors += sourceName + ": error: " + what + "bool vectors are not supported\n";
                continue;
            }
            if (explicitBinding >= 0) {
                const bool intRegister = explicitBinding >= HLSL_INT_REGISTER_BINDING;
                // True in both wrong cases: a bool bound to an i register, and an int bound to a b
                // register.
                if (intRegister == mv.constant.boolean) {
                    errors += sourceName + ": error: " + what +
                              (mv.constant.boolean ? "a bool constant needs a b register\n"
                                                   : "an int constant needs an i register\n");
                    continue;
                }
                mv.explicitRegister = explicitBinding - (intRegister ? HLSL_INT_REGISTER_BINDING : 0);
            }
            moved.push_back(mv);
        }
    }
}

// Registers: explicit ones first, then the lowest free, in order. False with
// errors when one is out of range or a file is full.
bool AssignIntRegisters(std::vector<Moved>& moved, const std::string& sourceName, std::string& errors)
{
    std::vector<bool> usedInt(INT_REGISTERS, false);
    std::vector<bool> usedBool(BOOL_REGISTERS, false);
    auto take = [](std::vector<bool>& file, uint32_t first, uint32_t count) {
        if (first + count > file.size()) {
            return false;
        }
        std::fill(file.begin() + first, file.begin() + first + count, true);
        return true;
    };
    // Explicit registers are marked before any is handed out, so a constant without one cannot get
    // a register that a later declaration claims.
    for (Moved& mv : moved) {
        if (mv.explicitRegister >= 0) {
            mv.constant.reg = static_cast<uint32_t>(mv.explicitRegister);
            if (!take(mv.constant.boolean ? usedBool : usedInt, mv.constant.reg, mv.constant.count)) {
                errors += sourceName + ": error: constant '" + mv.constant.name + "': register " +
                          (mv.constant.boolean ? "b" : "i") + std::to_string(mv.constant.reg) + " is out of range\n";
            }
        }
    }
    for (Moved& mv : moved) {
        if (mv.explicitRegister >= 0) {
            continue;
        }
        std::vector<bool>& file = mv.constant.boolean ? usedBool : usedInt;
        bool found = false;
        // First fit over a run of count free registers. With i1 explicit, an int[2] fails at 0 and
        // 1 and gets i2 and i3; a scalar after it still gets i0.
        for (uint32_t first = 0; !found && first + mv.constant.count <= file.size(); ++first) {
            if (std::find(file.begin() + first, file.begin() + first + mv.constant.count, true) ==
                file.begin() + first + mv.constant.count) {
                take(file, first, mv.constant.count);
                mv.constant.reg = first;
                found = true;
            }
        }
        if (!found) {
            errors += sourceName + ": error: constant '" + mv.constant.name + "': out of " +
                      (mv.constant.boolean ? "boolean" : "integer") + " registers\n";
        }
    }
    // Errors already logged by FindReadIntMembers also make this false, so the module is not
    // changed after any error; errors has to be empty when the pass starts.
    return errors.empty();
}

// Needs the register to be assigned: i2 is at 2 * 16 = 32, b3 at BOOL_OFFSET + 48.
uint32_t IntBlockOffset(const Moved& mv) { return (mv.constant.boolean ? BOOL_OFFSET : 0) + mv.constant.reg * 16; }

// The new block "VaskIntBool" (variable "vask_ib") at the binding, its members
// by register offset; new ids are taken from bound. The moved constants go to
// constants in that order.
void BuildIntBlock(std::vector<Moved>& moved, uint32_t binding, uint32_t& bound, IntBlock& block,
                   std::vector<HlslIntConstant>& constants)
{
    // From here on the position in moved is the new member index, shared by the struct operands,
    // names, offsets and constants.
    std::stable_sort(moved.begin(), moved.end(),
                     [](const Moved& a, const Moved& b) { return IntBlockOffset(a) < IntBlockOffset(b); });
    // The bound in the header is greater than every id in use, so taking it and counting up gives
    // fresh ids.
    const uint32_t structId = bound++;
    const uint32_t pointerId = bound++;
    block.variable = bound++;
    std::vector<uint32_t> structOperands{structId};
    block.names.push_back(MakeNamed(OP_NAME, {structId}, "VaskIntBool"));
    block.names.push_back(MakeNamed(OP_NAME, {block.variable}, "vask_ib"));
    block.decorations.push_back(Make(OP_DECORATE, {structId, DECORATION_BLOCK}));
    block.decorations.push_back(Make(OP_DECORATE, {block.variable, DECORATION_BINDING, binding}));
    for (uint32_t k = 0; k < moved.size(); ++k) {
        const Moved& mv = moved[k];
        // The old type id is reused, so an array keeps its decorations and pointers to the member
        // keep their type.
        structOperands.push_back(mv.type);
        block.names.push_back(MakeNamed(OP_MEMBER_NAME, {structId, k}, mv.constant.name));
        block.decorations.push_back(Make(OP_MEMBER_DECORATE, {structId, k, DECORATION_OFFSET, IntBlockOffset(mv)}));
        block.member[{mv.variable, mv.member}] = k;
        constants.push_back(mv.constant);
    }
    // SPIR-V wants definitions before uses, hence struct, pointer, variable. Type instructions
    // start with their own id, while a variable has its type first and its id second.
    block.types.push_back(Make(OP_TYPE_STRUCT, structOperands));
    block.types.push_back(Make(OP_TYPE_POINTER, {pointerId, STORAGE_UNIFORM, structId}));
    block.types.push_back(Make(OP_VARIABLE, {pointerId, block.variable, STORAGE_UNIFORM}));
}

// Access chains into the old blocks now start at the new one; an index
// constant it lacks is added to the block's types.
void RedirectAccessChains(std::vector<Instruction>& code, ModuleFacts& module, IntBlock& block, uint32_t& bound)
{
    // Finds or makes an index constant of the same integer type as the one it replaces. A new one
    // goes to the front of the inserted types; its integer type is declared earlier in the module.
    auto constantFor = [&](uint32_t type, uint32_t value) {
        for (const auto& [id, c] : module.intConstants) {
            if (c.first == type && c.second == value) {
                return id;
            }
        }
        const uint32_t id = bound++;
        // Recorded so that later chains needing the same index reuse this id.
        module.intConstants[id] = {type, value};
        block.types.insert(block.types.begin(), Make(OP_CONSTANT, {type, id, value}));
        return id;
    };
    for (Instruction& in : code) {
        if ((in.op != OP_ACCESS_CHAIN && in.op != OP_IN_BOUNDS_ACCESS_CHAIN) || in.words.size() < 5 ||
            !module.intConstants.count(in.words[4])) {
            continue;
        }
        const std::pair<uint32_t, uint32_t> index = module.intConstants[in.words[4]];
        auto it = block.member.find({in.words[3], index.second});
        if (it != block.member.end()) {
            // Only the base and the member index change. Further indices and the result type stay
            // valid, because the member's type and the storage class are the same as before. If
            // old member 4 became member 0, the chain now uses the constant 0.
            in.words[3] = block.variable;
            in.words[4] = constantFor(index.first, it->second);
        }
    }
}

// The module again with the block inserted: names after the last name (code
// without names gets none), decorations after the last decoration (there is
// one: the old block's), types and the variable before the first function.
void Reassemble(std::vector<uint32_t>& spirv, const std::vector<Instruction>& code, uint32_t bound,
                const IntBlock& block)
{
    // SPIR-V fixes the order of a module's sections, so each group of new instructions is inserted
    // at the end of its own section.
    size_t lastName = 0, lastAnnotation = 0, firstFunction = code.size();
    bool haveName = false;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i].op == OP_NAME || code[i].op == OP_MEMBER_NAME) {
            lastName = i;
            haveName = true;
        } else if (IsAnnotation(code[i].op)) {
            lastAnnotation = i;
        } else if (code[i].op == OP_FUNCTION && firstFunction == code.size()) {
            firstFunction = i;
        }
    }
    std::vector<uint32_t> out(spirv.begin(), spirv.begin() + HEADER_WORDS);
    // Has to cover the ids handed out by BuildIntBlock and RedirectAccessChains.
    out[3] = bound;
    auto emit = [&](const std::vector<Instruction>& list) {
        for (const Instruction& in : list) {
            out.insert(out.end(), in.words.begin(), in.words.end());
        }
    };
    for (size_t i = 0; i < code.size(); ++i) {
        if (i == firstFunction) {
            emit(block.types);
        }
        out.insert(out.end(), code[i].words.begin(), code[i].words.end());
        // haveName is needed because lastName is 0 both when no name was found and when the first
        // instruction is one.
        if (haveName && i == lastName) {
            emit(block.names);
        }
        if (i == lastAnnotation) {
            emit(block.decorations);
        }
    }
    // With no function in the module the types go at the very end.
    if (firstFunction == code.size()) {
        emit(block.types);
    }
    spirv.swap(out);
}

}  // namespace

// Rewrites register(iN) in HLSL text as register(bM) with M = N + HLSL_INT_REGISTER_BINDING and
// leaves other register forms as they are. For example, register(i3) gets the b number 3 +
// HLSL_INT_REGISTER_BINDING, from which FindReadIntMembers recovers i3.
std::string RewriteIntegerRegisters(const char* text, size_t length)
{
    std::string s(text, length);
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    const std::string word = "register";
    for (size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + 1)) {
        // Skips names that merely end in the word, such as myregister.
        if (at > 0 && identifier(s[at - 1])) {
            continue;
        }
        size_t i = at + word.size();
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        }
        if (i >= s.size() || s[i] != '(') {
            continue;
        }
        ++i;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) {
            ++i;
        }
        if (i >= s.size() || (s[i] != 'i' && s[i] != 'I')) {
            continue;
        }
        const size_t letter = i++;
        const size_t digits = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        // At least one digit is required, and at most four keep std::stoi within int (9999 at
        // most).
        if (i == digits || i - digits > 4) {
            continue;
        }
        size_t close = i;
        while (close < s.size() && (s[close] == ' ' || s[close] == '\t')) {
            ++close;
        }
        // Anything but blanks between the number and the closing bracket leaves the text
        // unchanged.
        if (close >= s.size() || s[close] != ')') {
            continue;
        }
        const int n = std::stoi(s.substr(digits, i - digits));
        // The replaced text lies after at, so the search can go on from at + 1 although the length
        // of the string changes.
        s.replace(letter, i - letter, "b" + std::to_string(n + HLSL_INT_REGISTER_BINDING));
    }
    return s;
}

// Returns false only with errors set, and then spirv is unchanged and constants is empty. On
// success newBlock is the id of the new variable, or 0 when nothing was moved; floatType is set in
// both cases, if the module has a 32-bit float type.
bool MoveIntConstants(std::vector<uint32_t>& spirv, const HlslBlockFacts& facts, uint32_t binding,
                      const std::string& sourceName, std::vector<HlslIntConstant>& constants, uint32_t& newBlock,
                      uint32_t& floatType, std::string& errors)
{
    constants.clear();
    newBlock = 0;
    floatType = 0;
    std::vector<Instruction> code;
    if (spirv.size() < HEADER_WORDS || !DecodeInstructions(spirv, code)) {
        return true;  // not code this pass understands: leave it alone
    }
    ModuleFacts module;
    ReadModuleFacts(code, module);
    floatType = module.floatType;

    std::vector<Moved> moved;
    FindReadIntMembers(module, facts, sourceName, moved, errors);
    // Nothing to move: the module stays as it is, and the result depends on whether a member was
    // rejected.
    if (moved.empty()) {
        return errors.empty();
    }
    if (!AssignIntRegisters(moved, sourceName, errors)) {
        return false;
    }
    // The steps below cannot fail, so output is produced only once all registers are settled. The
    // block comes first because the redirection needs its member map, and reassembly comes last
    // because redirection may still add constants and raise bound.
    uint32_t bound = spirv[3];
    IntBlock block;
    BuildIntBlock(moved, binding, bound, block, constants);
    RedirectAccessChains(code, module, block, bound);
    Reassemble(spirv, code, bound, block);
    newBlock = block.variable;
    return true;
}

}  // namespace Vask::D3DX
