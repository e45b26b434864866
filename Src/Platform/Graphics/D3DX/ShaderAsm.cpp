/*
 * Turns Direct3D shader assembly text into a parsed Program and hands it to WriteGlsl together
 * with the buffer for the output code. AssembleShader runs the passes in order and stops at the
 * first that fails. The first pass strips comments, follows #include and #if and expands macros,
 * giving a flat list of lines that keep their file name and line number. The second takes the
 * first non-blank line as the shader version and parses the later ones into instructions, which
 * refer back to the list by index. Both passes append their errors to one shared message string.
 */
#include "Platform/Graphics/D3DX/ShaderAsm.h"

#include "Platform/Graphics/D3DX/D3DXShaderBlob.h"
#include "Platform/Graphics/D3DX/ShaderAsmInternal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace Vask::D3DX {

namespace Asm {

// Gives "file(12): error: text" with a closing newline, so that messages can simply be appended
// one after another.
std::string ErrorAt(const SourceLine& line, const std::string& text)
{
    return line.file + "(" + std::to_string(line.line) + "): error: " + text + "\n";
}

namespace {

// The main source is depth 0 and an include adds 1, so a file at depth 16 is still read but may
// not include another.
constexpr int MAX_INCLUDE_DEPTH = 16;
// Macros that expand into macros are expanded again, at most this many times;
// an expanded line and the whole preprocessed source have size limits, so
// that a few bytes of self-multiplying macros cannot run away.
constexpr int MAX_EXPANSION_DEPTH = 16;
constexpr size_t MAX_EXPANDED_LINE = 64 * 1024;
constexpr size_t MAX_PREPROCESSED_BYTES = 4 * 1024 * 1024;

// Text of nothing but white space gives an empty string. The casts to unsigned char here and below
// are needed because the <cctype> functions are undefined for negative char values.
std::string Trim(const std::string& s)
{
    size_t a = 0;
    size_t b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) {
        ++a;
    }
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) {
        --b;
    }
    return s.substr(a, b - a);
}

std::string Lower(std::string s)
{
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool IsIdentStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// --- preprocessor ----------------------------------------------------------

class Preprocessor {
public:
    // The request's defines act like #define lines ahead of the source; a name given twice keeps
    // its last value. The request, the line list and the error string are held by reference and
    // must outlive this object.
    Preprocessor(const ShaderAsmRequest& request, std::vector<SourceLine>& out, std::string& errors)
        : m_request(request), m_out(out), m_errors(errors)
    {
        for (const auto& d : request.defines) {
            m_macros[d.first] = d.second;
        }
    }

    // Includes are closed here and not when their File call ends, so one place covers every early
    // error return as well.
    ~Preprocessor()
    {
        for (const void* data : m_opened) {
            m_request.include->Close(data);
        }
    }

    // The source must not be null, since a std::string is built from it; AssembleShader checks
    // that beforehand. A null name becomes "memory" in messages.
    bool Run()
    {
        const std::string name = m_request.sourceName ? m_request.sourceName : "memory";
        return File(std::string(m_request.source, m_request.length), name, nullptr, 0);
    }

private:
    // One entry for each #if, #ifdef or #ifndef still open, innermost last.
    struct Condition {
        bool active;       // lines are kept
        bool taken;        // some branch was taken
        // Saved when the block opens, so that #elif and #else cannot switch lines on inside an
        // outer block that is being skipped.
        bool parentActive;
    };

    // Looking at the innermost entry is enough, because its active flag already includes the state
    // of the blocks around it.
    bool Active() const { return m_conditions.empty() || m_conditions.back().active; }

    // Handles one file line by line and calls itself through Directive for #include, so included
    // lines land in m_out at the place of the directive. data is the include's own pointer, null
    // for the main source, and is passed to Open as the parent of nested includes. Stops at the
    // first error.
    bool File(const std::string& text, const std::string& name, const void* data, int depth)
    {
        // Conditions share one stack across files. The size on entry is compared again at the end,
        // so a file cannot leave a block open for the file that included it.
        const size_t conditionDepth = m_conditions.size();
        bool inComment = false;
        int lineNumber = 0;
        size_t at = 0;
        bool ok = true;
        while (at <= text.size() && ok) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string raw = text.substr(at, end - at);
            at = end + 1;
            ++lineNumber;
            // Files with \r\n line ends would otherwise keep the \r at the end of each line.
            if (!raw.empty() && raw.back() == '\r') {
                raw.pop_back();
            }
            const SourceLine where{"", name, lineNumber};
            // Block comments first, then line comments.
            std::string line;
            for (size_t i = 0; i < raw.size(); ++i) {
                if (inComment) {
                    if (raw.compare(i, 2, "*/") == 0) {
                        inComment = false;
                        ++i;
                    }
                    continue;
                }
                if (raw.compare(i, 2, "/*") == 0) {
                    inComment = true;
                    ++i;
                    line.push_back(' ');
                    continue;
                }
                if (raw.compare(i, 2, "//") == 0) {
                    break;
                }
                line.push_back(raw[i]);
            }
            std::string trimmed = Trim(line);
            // Directives are handled even while lines are being skipped, since the matching #else
            // or #endif has to be found. Directive itself ignores the other kinds there.
            if (!trimmed.empty() && trimmed[0] == '#') {
                ok = Directive(trimmed.substr(1), where, data, depth);
                continue;
            }
            // A ';' starts a comment that runs to the end of the line, as usual in this assembly
            // language.
            const size_t semicolon = trimmed.find(';');
            if (semicolon != std::string::npos) {
                trimmed = Trim(trimmed.substr(0, semicolon));
            }
            // Has to come before Expand: skipped text must neither raise macro errors nor count
            // towards the size limit.
            if (!Active()) {
                continue;
            }
            std::string expanded;
            if (!Expand(trimmed, where, expanded)) {
                ok = false;
                break;
            }
            // The total runs over the main source and all its includes, because the counter is a
            // member and not local to this call.
            m_outBytes += expanded.size();
            if (m_outBytes > MAX_PREPROCESSED_BYTES) {
                m_errors += ErrorAt(where, "preprocessed source larger than " +
                                               std::to_string(MAX_PREPROCESSED_BYTES) + " bytes");
                ok = false;
                break;
            }
            // Blank lines are stored too and Parse passes over them. The name and number are those
            // of the file being read, so later errors point into the include and not at the
            // #include line.
            m_out.push_back({std::move(expanded), name, lineNumber});
            if (end == text.size()) {
                break;
            }
        }
        // The test on ok keeps an earlier failure, which may well leave blocks open, from adding a
        // second, misleading message.
        if (ok && m_conditions.size() != conditionDepth) {
            m_errors += ErrorAt({"", name, lineNumber}, "#if without #endif");
            ok = false;
        }
        return ok;
    }

    // Replaces defined names, again and again until nothing changes; false
    // (with an error at where) when that nests too deeply or grows too long.
    bool Expand(const std::string& text, const SourceLine& where, std::string& result)
    {
        // With no macros defined the loop body never runs and the text is returned as it came.
        result = text;
        for (int depth = 0; !m_macros.empty(); ++depth) {
            std::string out;
            size_t i = 0;
            bool changed = false;
            while (i < result.size()) {
                // A word starts only where the character before it cannot belong to a name, so the
                // "x2" in "4x2" is left alone. '_' and digits count as part of a word: a macro
                // named "mul" does not touch "mul_sat".
                if (IsIdentStart(result[i]) && (i == 0 || !IsIdentChar(result[i - 1]))) {
                    size_t j = i;
                    while (j < result.size() && IsIdentChar(result[j])) {
                        ++j;
                    }
                    const std::string word = result.substr(i, j - i);
                    auto it = m_macros.find(word);
                    // A macro defined as its own name counts as no change; otherwise "#define X X"
                    // would loop until the depth limit and fail.
                    if (it != m_macros.end() && it->second != word) {
                        out += it->second;
                        changed = true;
                    } else {
                        out += word;
                    }
                    i = j;
                } else {
                    out.push_back(result[i++]);
                }
                // Tested after each piece and not once per pass, so out stays close to the limit.
                // With "#define A A A" a lone A grows to 3, 7, 15 and so on, 65535 characters
                // after 15 passes; the 16th crosses 65536 and stops here, before the depth check
                // applies.
                if (out.size() > MAX_EXPANDED_LINE) {
                    m_errors += ErrorAt(where, "macro expansion longer than " + std::to_string(MAX_EXPANDED_LINE) +
                                                   " characters");
                    return false;
                }
            }
            // A pass without a replacement is the way to succeed, so a chain of n macros takes n +
            // 1 passes.
            if (!changed) {
                return true;
            }
            // Passes 0 to 15 may replace something, but pass 16 must find nothing left. This ends
            // cycles such as A to B and B to A, which never grow and so never reach the length
            // limit.
            if (depth == MAX_EXPANSION_DEPTH) {
                m_errors += ErrorAt(where, "macros nested deeper than " + std::to_string(MAX_EXPANSION_DEPTH) +
                                               " levels");
                return false;
            }
            result = std::move(out);
        }
        return true;
    }

    // Understands just two forms, each with any number of leading '!': "defined NAME" or
    // "defined(NAME)", and a text that expands to a single integer. There are no comparisons, &&
    // or ||; such text returns false and the caller reports it.
    bool Evaluate(const std::string& expression, const SourceLine& where, bool& value)
    {
        std::string e = Trim(expression);
        bool negate = false;
        while (!e.empty() && e[0] == '!') {
            negate = !negate;
            e = Trim(e.substr(1));
        }
        // Has to be tested before Expand, which would replace the name by its value and leave
        // nothing to look up.
        if (e.compare(0, 7, "defined") == 0) {
            std::string name = Trim(e.substr(7));
            if (!name.empty() && name.front() == '(' && name.back() == ')') {
                name = Trim(name.substr(1, name.size() - 2));
            }
            // Comparing with != flips the result when negate is set: for "!defined(X)" with X
            // defined, true != true gives false.
            value = (m_macros.count(name) != 0) != negate;
            return true;
        }
        std::string expanded;
        if (!Expand(e, where, expanded)) {
            return false;
        }
        e = Trim(expanded);
        char* end = nullptr;
        // Base 0 lets strtol take 0x10 and 010 as well as 16. The whole text must be used up; the
        // test for empty is separate because an empty string also leaves end at the terminator.
        const long number = std::strtol(e.c_str(), &end, 0);
        if (e.empty() || *end != '\0') {
            return false;
        }
        value = (number != 0) != negate;
        return true;
    }

    // text is the line after '#'. Returns false on an error that ends preprocessing, with the
    // message already appended. The conditional directives come before the Active() test because
    // they must be tracked inside skipped blocks too.
    bool Directive(const std::string& text, const SourceLine& where, const void* data, int depth)
    {
        std::string t = Trim(text);
        size_t nameEnd = 0;
        while (nameEnd < t.size() && IsIdentChar(t[nameEnd])) {
            ++nameEnd;
        }
        const std::string name = t.substr(0, nameEnd);
        const std::string rest = Trim(t.substr(nameEnd));

        if (name == "ifdef" || name == "ifndef" || name == "if") {
            const bool parent = Active();
            bool value = false;
            if (name == "if") {
                // In a skipped block the expression is not looked at, so one that cannot be
                // evaluated does no harm there. The block is still pushed, to pair with its
                // #endif.
                if (parent && !Evaluate(rest, where, value)) {
                    m_errors += ErrorAt(where, "cannot evaluate #if " + rest);
                    return false;
                }
            } else {
                // For #ifndef the right side is false, so the result is true exactly when the name
                // is not defined.
                value = (m_macros.count(rest) != 0) == (name == "ifdef");
            }
            m_conditions.push_back({parent && value, value, parent});
            return true;
        }
        if (name == "elif" || name == "else" || name == "endif") {
            if (m_conditions.empty()) {
                m_errors += ErrorAt(where, "#" + name + " without #if");
                return false;
            }
            Condition& c = m_conditions.back();
            if (name == "endif") {
                m_conditions.pop_back();
            } else if (name == "else") {
                c.active = c.parentActive && !c.taken;
                // Marks the block as used up, so a later #elif stays off.
                c.taken = true;
            } else {
                bool value = false;
                // Once a branch was taken, later expressions are not evaluated. For #if 0, #elif
                // 1, #elif 1, #else, the first #elif becomes active and sets taken; the second and
                // the #else then stay off.
                if (c.parentActive && !c.taken && !Evaluate(rest, where, value)) {
                    m_errors += ErrorAt(where, "cannot evaluate #elif " + rest);
                    return false;
                }
                c.active = c.parentActive && !c.taken && value;
                c.taken = c.taken || value;
            }
            return true;
        }
        // From here on, directives have effects or can fail, so a skipped block ignores them,
        // unknown ones included.
        if (!Active()) {
            return true;
        }
        if (name == "define") {
            size_t e = 0;
            while (e < rest.size() && IsIdentChar(rest[e])) {
                ++e;
            }
            // A '(' directly after the name would mean a macro with parameters, which is refused.
            // "#define N (3)" has a space there and defines N as "(3)".
            if (e == 0 || (e < rest.size() && rest[e] == '(')) {
                m_errors += ErrorAt(where, "unsupported #define " + rest);
                return false;
            }
            // Replaces an earlier value without complaint. With no text after the name the value
            // is empty: #ifdef finds the name, and Expand removes it from the line.
            m_macros[rest.substr(0, e)] = Trim(rest.substr(e));
            return true;
        }
        if (name == "undef") {
            m_macros.erase(rest);
            return true;
        }
        if (name == "include") {
            // The size test matters for a lone quote, which is both first and last character and
            // would pass the other test.
            if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') ||
                                     (rest.front() == '<' && rest.back() == '>'))) {
                m_errors += ErrorAt(where, "bad #include " + rest);
                return false;
            }
            const std::string file = rest.substr(1, rest.size() - 2);
            const void* included = nullptr;
            uint32_t bytes = 0;
            // The first argument tells Open whether the name stood in <> or in quotes; data
            // identifies the including file. Without an include handler in the request, every
            // #include fails here.
            if (m_request.include == nullptr ||
                !m_request.include->Open(rest.front() == '<', file.c_str(), data, &included, &bytes) ||
                included == nullptr) {
                m_errors += ErrorAt(where, "cannot open include file '" + file + "'");
                return false;
            }
            // Recorded before the depth check, so that a file refused for depth is closed as well.
            m_opened.push_back(included);
            if (depth >= MAX_INCLUDE_DEPTH) {
                m_errors += ErrorAt(where, "includes nested too deeply");
                return false;
            }
            // The bytes are copied into a string with an explicit length, so the include needs no
            // terminating zero.
            return File(std::string(static_cast<const char*>(included), bytes), file, included, depth + 1);
        }
        if (name == "error") {
            m_errors += ErrorAt(where, "#error " + rest);
            return false;
        }
        // Accepted without effect; the empty name is a line with just '#'.
        if (name == "pragma" || name == "line" || name.empty()) {
            return true;
        }
        m_errors += ErrorAt(where, "unknown directive #" + name);
        return false;
    }

    const ShaderAsmRequest& m_request;
    std::vector<SourceLine>& m_out;
    std::string& m_errors;
    // Shared by all files, so a macro defined in an include stays defined in the file that
    // included it.
    std::map<std::string, std::string> m_macros;
    std::vector<Condition> m_conditions;
    // Pointers from Open that are still owed a Close. They stay open for the whole run because a
    // nested Open is given its parent's pointer.
    std::vector<const void*> m_opened;
    size_t m_outBytes = 0;
};

// --- parser -------------------------------------------------------------------

struct OpcodeInfo {
    // The name without modifiers: ParseInstruction cuts "mul_x2_sat" at each '_' and looks up
    // "mul".
    const char* name;
    // 0 or 1. With 0 the first operand is parsed as a source, as for texkill, call and label.
    int dests;
    int minSources;
    int maxSources;
};

// The counts leave out the destination. For def, defi and defb the zero sources are not used,
// since ParseInstruction reads their values on a path of its own; for if and break it narrows the
// range by whether there is a comparison.
const OpcodeInfo OPCODES[] = {
    {"mov", 1, 1, 1}, {"mova", 1, 1, 1}, {"add", 1, 2, 2}, {"sub", 1, 2, 2}, {"mul", 1, 2, 2},
    {"mad", 1, 3, 3}, {"dp3", 1, 2, 2}, {"dp4", 1, 2, 2}, {"dp2add", 1, 3, 3}, {"rcp", 1, 1, 1},
    {"rsq", 1, 1, 1}, {"min", 1, 2, 2}, {"max", 1, 2, 2}, {"slt", 1, 2, 2}, {"sge", 1, 2, 2},
    {"sgn", 1, 3, 3}, {"exp", 1, 1, 1}, {"expp", 1, 1, 1}, {"log", 1, 1, 1}, {"logp", 1, 1, 1},
    {"lit", 1, 1, 1}, {"dst", 1, 2, 2}, {"lrp", 1, 3, 3}, {"frc", 1, 1, 1}, {"m4x4", 1, 2, 2},
    {"m4x3", 1, 2, 2}, {"m3x4", 1, 2, 2}, {"m3x3", 1, 2, 2}, {"m3x2", 1, 2, 2}, {"crs", 1, 2, 2},
    {"nrm", 1, 1, 1}, {"pow", 1, 2, 2}, {"abs", 1, 1, 1}, {"sincos", 1, 1, 3}, {"cmp", 1, 3, 3},
    {"cnd", 1, 3, 3}, {"dsx", 1, 1, 1}, {"dsy", 1, 1, 1}, {"texld", 1, 1, 2}, {"texldp", 1, 2, 2},
    {"texldb", 1, 2, 2}, {"texldl", 1, 2, 2}, {"texldd", 1, 4, 4}, {"tex", 1, 0, 0},
    {"texcoord", 1, 0, 0}, {"texcrd", 1, 1, 1}, {"texkill", 0, 1, 1}, {"nop", 0, 0, 0},
    {"phase", 0, 0, 0}, {"dcl", 1, 0, 0}, {"def", 1, 0, 0}, {"defi", 1, 0, 0}, {"defb", 1, 0, 0},
    {"if", 0, 1, 2}, {"else", 0, 0, 0}, {"endif", 0, 0, 0}, {"rep", 0, 1, 1}, {"endrep", 0, 0, 0},
    {"loop", 0, 2, 2}, {"endloop", 0, 0, 0}, {"break", 0, 0, 2}, {"breakp", 0, 1, 1},
    {"call", 0, 1, 1}, {"callnz", 0, 2, 2}, {"label", 0, 1, 1}, {"ret", 0, 0, 0}, {"setp", 1, 2, 2},
};

// Compares case exactly, so the name must already be lower case. Returns null for an unknown one.
const OpcodeInfo* FindOpcode(const std::string& name)
{
    for (const OpcodeInfo& op : OPCODES) {
        if (name == op.name) {
            return &op;
        }
    }
    return nullptr;
}

// Maps xyzw and rgba, in either case, to 0 to 3, and anything else to -1, which callers use to
// detect bad letters.
int ComponentIndex(char c)
{
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'x':
    case 'r':
        return 0;
    case 'y':
    case 'g':
        return 1;
    case 'z':
    case 'b':
        return 2;
    case 'w':
    case 'a':
        return 3;
    default:
        return -1;
    }
}

// Parses the text of one line. Methods return false on failure, with the message already appended,
// except ParseNumber, which leaves the message to its caller.
class LineParser {
public:
    LineParser(const SourceLine& line, std::string& errors) : m_line(line), m_errors(errors) {}

    // Returns false so that callers can write "return Fail(...)". An outer method may add its own
    // message to an inner one, as the predicate check does.
    bool Fail(const std::string& text)
    {
        m_errors += ErrorAt(m_line, text);
        return false;
    }

    // Silent on failure because ParseRelative uses it to try out whether a term is a number. The
    // whole text must be decimal, so "12a" is refused.
    bool ParseNumber(const std::string& text, int& value)
    {
        const std::string t = Trim(text);
        char* end = nullptr;
        const long v = std::strtol(t.c_str(), &end, 10);
        if (t.empty() || *end != '\0') {
            return false;
        }
        value = static_cast<int>(v);
        return true;
    }

    // "r0", "c[a0.x + 3]", "c3[aL]", "oPos", "vFace" ...; on return pos is past
    // the register (and its brackets).
    bool ParseRegister(const std::string& s, size_t& pos, Register& reg)
    {
        size_t start = pos;
        while (pos < s.size() && std::isalpha(static_cast<unsigned char>(s[pos]))) {
            ++pos;
        }
        const std::string letters = Lower(s.substr(start, pos - start));
        size_t digitsStart = pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            ++pos;
        }
        const std::string digits = s.substr(digitsStart, pos - digitsStart);
        // -1 stands for no digits, which keeps "r" apart from "r0".
        int index = digits.empty() ? -1 : std::atoi(digits.c_str());

        struct Named {
            const char* name;
            RegType type;
            bool numbered;
        };
        // The whole run of letters must match, so the short names "o" and "a" cannot catch "oPos"
        // or "aL", and the order of entries does not matter.
        static const Named NAMES[] = {
            {"opos", RegType::Position, false}, {"ofog", RegType::Fog, false},
            {"opts", RegType::PointSize, false}, {"odepth", RegType::Depth, false},
            {"vpos", RegType::PixelPos, false}, {"vface", RegType::Face, false},
            {"al", RegType::Loop, false}, {"od", RegType::ColorOut, true},
            {"ot", RegType::TexCoordOut, true}, {"oc", RegType::PixelColor, true},
            {"o", RegType::Output, true}, {"r", RegType::Temp, true}, {"v", RegType::Input, true},
            {"c", RegType::Const, true}, {"a", RegType::Address, true}, {"t", RegType::Texture, true},
            {"i", RegType::ConstInt, true}, {"b", RegType::ConstBool, true},
            {"s", RegType::Sampler, true}, {"p", RegType::Predicate, true}, {"l", RegType::Label, true},
        };
        const Named* found = nullptr;
        for (const Named& n : NAMES) {
            if (letters == n.name) {
                found = &n;
                break;
            }
        }
        if (found == nullptr) {
            return Fail("unknown register '" + s.substr(start, pos - start) + "'");
        }
        reg.type = found->type;
        reg.index = found->numbered ? index : 0;
        // Names such as oPos stand for a single register, so "oPos1" is an error and not a second
        // one.
        if (!found->numbered && index >= 0) {
            return Fail("unknown register '" + s.substr(start, pos - start) + "'");
        }
        if (pos < s.size() && s[pos] == '[') {
            const size_t close = s.find(']', pos);
            if (close == std::string::npos) {
                return Fail("missing ']'");
            }
            if (!ParseRelative(s.substr(pos + 1, close - pos - 1), reg)) {
                return false;
            }
            if (index < 0) {
                index = 0;
            }
            // ParseRelative has put the bracket offset in reg.index, and the local index still
            // holds the number before the bracket. "c3[a0.x + 2]" gives 3 + 2 = 5, and "c[a0.x +
            // 3]" gives 0 + 3.
            reg.index = index + reg.index;
            pos = close + 1;
        } else if (found->numbered && index < 0) {
            return Fail("register '" + letters + "' needs a number");
        }
        // There is just one address and one predicate register, a0 and p0.
        if ((reg.type == RegType::Address || reg.type == RegType::Predicate) && reg.index != 0) {
            return Fail("unknown register '" + s.substr(start, pos - start) + "'");
        }
        return true;
    }

    // The text between brackets: "a0.x + 3", "aL", "5", "3 + a0.y".
    bool ParseRelative(const std::string& text, Register& reg)
    {
        int offset = 0;
        size_t at = 0;
        // The added '+' ends the last term like the others. It also turns empty brackets into one
        // empty term, which is reported below.
        const std::string t = text + "+";
        bool haveRegister = false;
        while (at < t.size()) {
            const size_t plus = t.find('+', at);
            const std::string term = Trim(t.substr(at, plus - at));
            at = plus + 1;
            if (term.empty()) {
                return Fail("bad relative address [" + text + "]");
            }
            int number = 0;
            if (ParseNumber(term, number)) {
                offset += number;
                continue;
            }
            const std::string lower = Lower(term);
            if (lower == "al") {
                reg.relType = RegType::Loop;
                reg.relComponent = 0;
            } else if (lower.compare(0, 2, "a0") == 0) {
                // A bare "a0" means its x component; anything longer must be exactly a dot and one
                // component letter.
                reg.relType = RegType::Address;
                reg.relComponent = 0;
                if (lower.size() > 2) {
                    if (lower.size() != 4 || lower[2] != '.' || ComponentIndex(lower[3]) < 0) {
                        return Fail("bad relative address [" + text + "]");
                    }
                    reg.relComponent = ComponentIndex(lower[3]);
                }
            } else {
                return Fail("bad relative address [" + text + "]");
            }
            if (haveRegister) {
                return Fail("bad relative address [" + text + "]");
            }
            haveRegister = true;
        }
        reg.relative = haveRegister;
        reg.index = offset;
        return true;
    }

    // Reads the prefixes '-', '!' and "1-" first, then the register, then a swizzle and a modifier
    // in either order, and last folds sign and modifier into one SrcMod. Without a swizzle
    // src.swizzle keeps the value it came with.
    bool ParseSource(const std::string& text, Source& src)
    {
        std::string s = Trim(text);
        bool negate = false;
        bool complement = false;
        bool logicalNot = false;
        if (!s.empty() && s[0] == '-') {
            negate = true;
            s = Trim(s.substr(1));
        }
        if (!s.empty() && s[0] == '!') {
            logicalNot = true;
            s = Trim(s.substr(1));
        }
        // '1' counts as a prefix only with a '-' after it, as in "1-r0" or "1 - r0". Otherwise s
        // is left alone and ParseRegister rejects it, as no register starts with a digit.
        if (s.size() > 1 && s[0] == '1') {
            std::string rest = Trim(s.substr(1));
            if (!rest.empty() && rest[0] == '-') {
                complement = true;
                s = Trim(rest.substr(1));
            }
        }
        size_t pos = 0;
        if (!ParseRegister(s, pos, src.reg)) {
            return false;
        }
        std::string modifier;
        bool haveSwizzle = false;
        while (pos < s.size()) {
            if (s[pos] == '_') {
                size_t e = pos + 1;
                while (e < s.size() && IsIdentChar(s[e]) && s[e] != '_') {
                    ++e;
                }
                modifier = Lower(s.substr(pos + 1, e - pos - 1));
                pos = e;
            } else if (s[pos] == '.' && !haveSwizzle) {
                size_t e = pos + 1;
                while (e < s.size() && std::isalpha(static_cast<unsigned char>(s[e]))) {
                    ++e;
                }
                const std::string sw = s.substr(pos + 1, e - pos - 1);
                if (sw.empty() || sw.size() > 4) {
                    return Fail("bad swizzle '." + sw + "'");
                }
                for (size_t i = 0; i < 4; ++i) {
                    // A short swizzle repeats its last letter: ".xy" is stored as x, y, y, y and
                    // ".w" as w four times.
                    const int c = ComponentIndex(sw[i < sw.size() ? i : sw.size() - 1]);
                    if (c < 0) {
                        return Fail("bad swizzle '." + sw + "'");
                    }
                    src.swizzle[i] = static_cast<uint8_t>(c);
                }
                haveSwizzle = true;
                pos = e;
            } else {
                return Fail("unexpected '" + s.substr(pos) + "' in operand");
            }
        }
        if (logicalNot) {
            src.mod = SrcMod::Not;
            // '!' and "1-" each fill the single mod field, so they cannot be combined with a sign
            // or a suffix.
            return negate || complement || !modifier.empty() ? Fail("bad modifier on '!'") : true;
        }
        if (complement) {
            src.mod = SrcMod::Complement;
            return negate || !modifier.empty() ? Fail("bad source modifier") : true;
        }
        if (modifier.empty()) {
            src.mod = negate ? SrcMod::Negate : SrcMod::None;
        } else if (modifier == "bias") {
            src.mod = negate ? SrcMod::BiasNegate : SrcMod::Bias;
        } else if (modifier == "bx2") {
            src.mod = negate ? SrcMod::SignNegate : SrcMod::Sign;
        } else if (modifier == "x2") {
            src.mod = negate ? SrcMod::X2Negate : SrcMod::X2;
        } else if (modifier == "abs") {
            src.mod = negate ? SrcMod::AbsNegate : SrcMod::Abs;
        } else if ((modifier == "dz" || modifier == "db") && !negate) {
            src.mod = SrcMod::DivideZ;
        } else if ((modifier == "dw" || modifier == "da") && !negate) {
            src.mod = SrcMod::DivideW;
        } else {
            return Fail("unknown source modifier '_" + modifier + "'");
        }
        return true;
    }

    // Bit i of the mask stands for component i: ".xz" gives 1 + 4 = 5. Without a mask all four are
    // written.
    bool ParseDest(const std::string& text, Dest& dst)
    {
        const std::string s = Trim(text);
        size_t pos = 0;
        if (!ParseRegister(s, pos, dst.reg)) {
            return false;
        }
        dst.mask = 0xF;
        if (pos < s.size()) {
            if (s[pos] != '.') {
                return Fail("unexpected '" + s.substr(pos) + "' in destination");
            }
            const std::string m = s.substr(pos + 1);
            dst.mask = 0;
            int last = -1;
            for (char c : m) {
                const int i = ComponentIndex(c);
                // Demanding rising order rejects repeated and swapped letters. It catches letters
                // that are no component too, because their -1 is never above last, which starts at
                // -1.
                if (i <= last) {
                    return Fail("bad write mask '." + m + "'");
                }
                dst.mask |= static_cast<uint8_t>(1 << i);
                last = i;
            }
            if (dst.mask == 0) {
                return Fail("bad write mask '." + m + "'");
            }
        }
        return true;
    }

    // Takes what strtof takes, as long as nothing is left over, so "1e3" passes and "1.0f" does
    // not.
    bool ParseFloat(const std::string& text, float& value)
    {
        const std::string t = Trim(text);
        char* end = nullptr;
        value = std::strtof(t.c_str(), &end);
        if (t.empty() || *end != '\0') {
            return Fail("bad number '" + t + "'");
        }
        return true;
    }

    // Works from left to right: optional '+', optional predicate in parentheses, opcode with its
    // '_' modifiers, then operands split at commas. ins must be fresh, because fields the line
    // does not mention are left as they are.
    bool ParseInstruction(const std::string& text, Instruction& ins)
    {
        std::string s = Trim(text);
        // In Direct3D pixel shader assembly a leading '+' pairs the instruction with the one
        // before. The sign is dropped here and not recorded in ins.
        if (!s.empty() && s[0] == '+') {
            s = Trim(s.substr(1));
        }
        if (!s.empty() && s[0] == '(') {
            const size_t close = s.find(')');
            if (close == std::string::npos) {
                return Fail("missing ')'");
            }
            if (!ParseSource(s.substr(1, close - 1), ins.predicate) ||
                ins.predicate.reg.type != RegType::Predicate) {
                return Fail("bad predicate");
            }
            ins.predicated = true;
            s = Trim(s.substr(close + 1));
        }
        size_t e = 0;
        while (e < s.size() && IsIdentChar(s[e])) {
            ++e;
        }
        const std::string opcode = Lower(s.substr(0, e));
        const std::string operands = Trim(s.substr(e));
        std::vector<std::string> parts;
        {
            size_t at = 0;
            while (true) {
                // "mul_x2_sat" becomes mul, x2 and sat. There is at least one part; for a line
                // that does not begin with a name it is empty, and FindOpcode then rejects it.
                const size_t u = opcode.find('_', at);
                parts.push_back(opcode.substr(at, u == std::string::npos ? std::string::npos : u - at));
                if (u == std::string::npos) {
                    break;
                }
                at = u + 1;
            }
        }
        ins.op = parts[0];
        const OpcodeInfo* info = FindOpcode(ins.op);
        if (info == nullptr) {
            return Fail("unknown or unsupported instruction '" + opcode + "'");
        }
        for (size_t i = 1; i < parts.size(); ++i) {
            const std::string& p = parts[i];
            if (ins.op == "dcl") {
                if (p == "2d") {
                    ins.samplerType = SAMPLER_TYPE_2D;
                } else if (p == "cube") {
                    ins.samplerType = SAMPLER_TYPE_CUBE;
                } else if (p == "volume") {
                    ins.samplerType = SAMPLER_TYPE_VOLUME;
                } else if (p == "pp") {
                    ins.partial = true;
                } else if (p == "centroid") {
                    // Tried last, after the sampler types and flags, so those words never reach
                    // ParseSemantic.
                    ins.centroid = true;
                } else if (ParseSemantic(p.c_str(), ins.usage, ins.usageIndex)) {
                    ins.hasUsage = true;
                } else {
                    return Fail("unknown declaration '" + opcode + "'");
                }
                continue;
            }
            // For these three the first part must be a comparison, so "if_sat" is an error. Plain
            // "if" and "break" have no parts and keep Compare::None, which later sets their
            // operand count.
            if ((ins.op == "if" || ins.op == "break" || ins.op == "setp") && i == 1) {
                static const std::pair<const char*, Compare> COMPARES[] = {
                    {"gt", Compare::Gt}, {"lt", Compare::Lt}, {"ge", Compare::Ge},
                    {"le", Compare::Le}, {"eq", Compare::Eq}, {"ne", Compare::Ne},
                };
                for (const auto& c : COMPARES) {
                    if (p == c.first) {
                        ins.compare = c.second;
                    }
                }
                if (ins.compare == Compare::None) {
                    return Fail("unknown comparison '" + opcode + "'");
                }
                continue;
            }
            if (p == "sat") {
                ins.saturate = true;
            } else if (p == "pp") {
                ins.partial = true;
            } else if (p == "centroid") {
                ins.centroid = true;
            } else if (p == "x2" || p == "x4" || p == "x8") {
                // Stored as a power of two: _x8 is 3 for times 8, and _d4 is -2 for a quarter.
                ins.shift = p == "x2" ? 1 : p == "x4" ? 2 : 3;
            } else if (p == "d2" || p == "d4" || p == "d8") {
                ins.shift = p == "d2" ? -1 : p == "d4" ? -2 : -3;
            } else {
                return Fail("unknown instruction modifier '_" + p + "'");
            }
        }
        if (ins.op == "setp" && ins.compare == Compare::None) {
            return Fail("setp needs a comparison");
        }

        std::vector<std::string> operandList;
        // With no operand text the list must stay empty. Splitting "" would give one empty
        // operand, and "else" or "ret" would fail as missing one.
        if (!operands.empty()) {
            size_t at = 0;
            while (true) {
                const size_t comma = operands.find(',', at);
                operandList.push_back(Trim(operands.substr(at, comma == std::string::npos ? comma : comma - at)));
                if (comma == std::string::npos) {
                    break;
                }
                at = comma + 1;
            }
        }
        // Catches "mul r0,,r1" and a comma at the end of the line.
        for (const std::string& o : operandList) {
            if (o.empty()) {
                return Fail("missing operand");
            }
        }

        if (ins.op == "def" || ins.op == "defi" || ins.op == "defb") {
            // Counts the register too: four values for def and defi, one for defb. The message
            // therefore subtracts 1.
            const size_t wanted = ins.op == "defb" ? 2 : 5;
            if (operandList.size() != wanted) {
                return Fail(ins.op + " needs " + std::to_string(wanted - 1) + " values");
            }
            if (!ParseDest(operandList[0], ins.dest)) {
                return false;
            }
            ins.hasDest = true;
            const RegType expected = ins.op == "def"    ? RegType::Const
                                     : ins.op == "defi" ? RegType::ConstInt
                                                        : RegType::ConstBool;
            // A constant is defined as a whole, so brackets with an address register and partial
            // write masks are refused.
            if (ins.dest.reg.type != expected || ins.dest.reg.relative || ins.dest.mask != 0xF) {
                return Fail(ins.op + " of a wrong register");
            }
            for (size_t i = 1; i < operandList.size(); ++i) {
                if (ins.op == "def") {
                    if (!ParseFloat(operandList[i], ins.values[i - 1])) {
                        return false;
                    }
                } else if (ins.op == "defi") {
                    if (!ParseNumber(operandList[i], ins.intValues[i - 1])) {
                        return Fail("bad integer '" + operandList[i] + "'");
                    }
                } else {
                    const std::string v = Lower(operandList[i]);
                    if (v != "true" && v != "false") {
                        return Fail("bad boolean '" + operandList[i] + "'");
                    }
                    ins.intValues[0] = v == "true" ? 1 : 0;
                }
            }
            // Returns before the general count check, which would reject the values because the
            // table lists no sources for these opcodes.
            return true;
        }

        // if with a comparison and break with one take two sources, plain
        // "if" one and plain "break" none.
        int minSources = info->minSources;
        int maxSources = info->maxSources;
        if (ins.op == "if") {
            minSources = maxSources = ins.compare == Compare::None ? 1 : 2;
        } else if (ins.op == "break") {
            minSources = maxSources = ins.compare == Compare::None ? 0 : 2;
        }
        const int count = static_cast<int>(operandList.size());
        // For "sincos r0.xy, r1.w" the count is 2, inside the allowed 1 + 1 to 1 + 3. A forgotten
        // comma, as in "mov r0 r1", gives one operand and fails here.
        if (count < info->dests + minSources || count > info->dests + maxSources) {
            return Fail("wrong number of operands for '" + ins.op + "'");
        }
        size_t next = 0;
        if (info->dests) {
            if (!ParseDest(operandList[next++], ins.dest)) {
                return false;
            }
            ins.hasDest = true;
        }
        for (; next < operandList.size(); ++next) {
            Source src;
            if (!ParseSource(operandList[next], src)) {
                return false;
            }
            ins.sources.push_back(src);
        }
        return true;
    }

private:
    const SourceLine& m_line;
    std::string& m_errors;
};

// Accepts "vs_2_0" and "vs.2.0" in either case, with nothing after the minor version. program is
// filled in even when the version turns out not to be valid, so it must not be used after false.
bool ParseVersion(const std::string& text, Program& program)
{
    const std::string t = Lower(Trim(text));
    if (t.size() < 6 || (t.compare(0, 2, "vs") != 0 && t.compare(0, 2, "ps") != 0) ||
        (t[2] != '.' && t[2] != '_') || !std::isdigit(static_cast<unsigned char>(t[3])) ||
        (t[4] != '.' && t[4] != '_')) {
        return false;
    }
    program.pixel = t[0] == 'p';
    program.major = static_cast<uint32_t>(t[3] - '0');
    const std::string minor = t.substr(5);
    // "2_x" is stored as minor 1 and is therefore the same as "2_1". "sw" is stored as 0xFF, which
    // no single digit can produce.
    if (minor == "x") {
        program.minor = 1;
    } else if (minor == "sw") {
        program.minor = 0xFF;
    } else if (minor.size() == 1 && std::isdigit(static_cast<unsigned char>(minor[0]))) {
        program.minor = static_cast<uint32_t>(minor[0] - '0');
    } else {
        return false;
    }
    static const uint32_t VALID_VS[][2] = {{1, 1}, {2, 0}, {2, 1}, {2, 0xFF}, {3, 0}, {3, 0xFF}};
    static const uint32_t VALID_PS[][2] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 0}, {2, 1}, {2, 0xFF}, {3, 0}, {3, 0xFF}};
    bool valid = false;
    if (program.pixel) {
        for (const auto& v : VALID_PS) {
            valid = valid || (v[0] == program.major && v[1] == program.minor);
        }
    } else {
        for (const auto& v : VALID_VS) {
            valid = valid || (v[0] == program.major && v[1] == program.minor);
        }
    }
    program.versionToken = ShaderVersionToken(program.pixel, program.major, program.minor);
    return valid;
}

}  // namespace

// The includes are closed when pp goes out of scope on return, whether or not Run succeeded.
bool Preprocess(const ShaderAsmRequest& request, std::vector<SourceLine>& out, std::string& errors)
{
    Preprocessor pp(request, out, errors);
    return pp.Run();
}

// A bad version line ends the parse at once. After a bad instruction it goes on and returns false
// at the end, so one run reports all faulty lines, while preprocessing stops at its first error.
bool Parse(const std::vector<SourceLine>& lines, Program& program, std::string& errors)
{
    bool haveVersion = false;
    bool ok = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const SourceLine& line = lines[i];
        if (Trim(line.text).empty()) {
            continue;
        }
        if (!haveVersion) {
            if (!ParseVersion(line.text, program)) {
                errors += ErrorAt(line, "shader version expected (vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0)");
                return false;
            }
            haveVersion = true;
            continue;
        }
        Instruction ins;
        // An index into lines with blank lines counted. AssembleShader passes the same vector on
        // with the program, so lines must not be changed or reordered in between.
        ins.lineIndex = static_cast<int>(i);
        LineParser parser(line, errors);
        if (parser.ParseInstruction(line.text, ins)) {
            program.instructions.push_back(std::move(ins));
        } else {
            ok = false;
        }
    }
    if (!haveVersion) {
        // Reached when every line was blank or there were none; an empty list has no line to point
        // at, so memory(1) is used.
        errors += ErrorAt(lines.empty() ? SourceLine{"", "memory", 1} : lines.back(), "shader version expected");
        return false;
    }
    return ok;
}

}  // namespace Asm

// Both outputs are cleared first, so nothing from an earlier call remains. When preprocessing or
// parsing fails, code stays empty and messages holds the errors.
bool AssembleShader(const ShaderAsmRequest& request, std::vector<uint8_t>& code, std::string& messages)
{
    code.clear();
    messages.clear();
    // Checked before Preprocess, because building a std::string from a null pointer is undefined.
    if (request.source == nullptr) {
        messages = std::string(request.sourceName ? request.sourceName : "memory") + ": error: no source\n";
        return false;
    }
    std::vector<Asm::SourceLine> lines;
    if (!Asm::Preprocess(request, lines, messages)) {
        return false;
    }
    Asm::Program program;
    if (!Asm::Parse(lines, program, messages)) {
        return false;
    }
    return Asm::WriteGlsl(program, lines, code, messages);
}

}  // namespace Vask::D3DX
