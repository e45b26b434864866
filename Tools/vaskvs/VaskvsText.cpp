/*
 * Converts value trees between a text syntax and the binary file format. To compile, the text is
 * read whole and a recursive-descent parser, one token ahead, fills a builder tree that then saves
 * itself. To dump, the file's tag is checked, the rest is loaded as a VScript, and the Append
 * functions print it in the syntax the parser reads. A change to one side of the syntax therefore
 * needs its match on the other. Faults travel up as false with a message in error.
 */
#include "VaskvsText.h"

#include "Core/VScriptMemoryStream.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Vask::Tools {

namespace {

// ---------------------------------------------------------------------------
// Tokens

// Deeper nesting is refused (a reader refuses it too).
constexpr int MAX_TEXT_DEPTH = 1024;

// Bare names, numbers and keywords are all Word; the parser decides by position what a word means.
enum class Tok { End, Word, String, OpenBrace, CloseBrace, Equals, Semicolon, Comma };

struct Token {
    Tok kind = Tok::End;
    std::string text;  // the word, or the string with its escapes resolved
    int line = 1;
};

// These characters end a bare word. NeedsQuotes uses the same set, so a printed name reads back as
// one token.
bool IsDelimiter(char c)
{
    return c == '{' || c == '}' || c == '=' || c == ';' || c == ',' || c == '"' || c == '#';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Gives -1 for a character that is no hexadecimal digit.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Each Parse method below ParseFile starts on a token that has already been read and, on success,
// leaves the token after its construct in m_Token. The first fault ends the whole parse. The text
// is not copied, so it must outlive the parser.
class Parser {
public:
    Parser(const char* text, size_t length, std::string& error) : m_pText(text), m_pEnd(text + length), m_Error(error)
    {
    }

    // Exactly one root node is accepted; blank or comment-only text is a fault, and so is anything
    // after the closing brace.
    bool ParseFile(VScriptBuilderNode& root)
    {
        if (!Next())
            return false;
        if (m_Token.kind == Tok::End)
            return Fail("the file holds no node");
        if (!IsName())
            return Fail("a node name is expected");
        root.SetName(m_Token.text.c_str());
        if (!Next() || !ParseNodeBody(root, 0))
            return false;
        if (m_Token.kind != Tok::End)
            return Fail("text after the root node");
        return true;
    }

private:
    bool Fail(const std::string& what)
    {
        m_Error = "line " + std::to_string(m_Token.line) + ": " + what;
        return false;
    }

    // For faults best shown at an earlier token, such as an open brace whose partner is missing at
    // the end of the file.
    bool FailAt(int line, const std::string& what)
    {
        m_Error = "line " + std::to_string(line) + ": " + what;
        return false;
    }

    // Reads the next token into m_Token.
    bool Next()
    {
        // Blanks and comments can alternate, so both are skipped until neither is found. A comment
        // stops before its newline, which leaves the newline to the blank loop for counting.
        for (;;) {
            while (m_pText < m_pEnd && IsBlank(*m_pText)) {
                if (*m_pText == '\n')
                    ++m_iLine;
                ++m_pText;
            }
            if (m_pText < m_pEnd && *m_pText == '#') {
                while (m_pText < m_pEnd && *m_pText != '\n')
                    ++m_pText;
                continue;
            }
            break;
        }
        m_Token = Token{};
        m_Token.line = m_iLine;
        // The end of the text is an ordinary End token, not a fault. Next fails only on a
        // malformed string.
        if (m_pText >= m_pEnd)
            return true;
        char c = *m_pText;
        switch (c) {
        case '{': m_Token.kind = Tok::OpenBrace; ++m_pText; return true;
        case '}': m_Token.kind = Tok::CloseBrace; ++m_pText; return true;
        case '=': m_Token.kind = Tok::Equals; ++m_pText; return true;
        case ';': m_Token.kind = Tok::Semicolon; ++m_pText; return true;
        case ',': m_Token.kind = Tok::Comma; ++m_pText; return true;
        case '"': return ReadString();
        default: break;
        }
        m_Token.kind = Tok::Word;
        // Anything but a blank or delimiter belongs to the word, so -1.5e3 is one token.
        while (m_pText < m_pEnd && !IsBlank(*m_pText) && !IsDelimiter(*m_pText))
            m_Token.text += *m_pText++;
        return true;
    }

    bool ReadString()
    {
        m_Token.kind = Tok::String;
        ++m_pText;  // opening quote
        for (;;) {
            // A string cannot span lines, so a forgotten quote is reported on the line where it
            // happened; a newline inside a string is written \n.
            if (m_pText >= m_pEnd || *m_pText == '\n')
                return Fail("string without its closing quote");
            char c = *m_pText++;
            if (c == '"')
                break;
            if (c == '\\') {
                if (m_pText >= m_pEnd)
                    return Fail("string without its closing quote");
                char e = *m_pText++;
                switch (e) {
                case '\\': c = '\\'; break;
                case '"': c = '"'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'x': {
                    // Both digits are checked against the end of the text before they are read.
                    // For \x41 hi is 4 and lo is 1, giving 4 * 16 + 1 = 65, the letter A.
                    int hi = m_pText < m_pEnd ? HexDigit(m_pText[0]) : -1;
                    int lo = m_pText + 1 < m_pEnd ? HexDigit(m_pText[1]) : -1;
                    if (hi < 0 || lo < 0)
                        return Fail("\\x needs two hexadecimal digits");
                    m_pText += 2;
                    c = char(hi * 16 + lo);
                    break;
                }
                default: return Fail(std::string("unknown escape \\") + e);
                }
            }
            // Strings are handed on as zero-terminated text, so a zero byte, raw or written \x00,
            // would cut them short.
            if (c == 0)
                return Fail("a string cannot hold a zero byte");
            m_Token.text += c;
        }
        // The limit counts bytes after escapes are resolved: \x41 counts as one.
        if (m_Token.text.size() > size_t(VSCRIPT_MAX_STRING))
            return Fail("string longer than " + std::to_string(VSCRIPT_MAX_STRING) + " bytes");
        return true;
    }

    bool IsName() const { return m_Token.kind == Tok::Word || m_Token.kind == Tok::String; }

    // The rest of a node after its name: [value] { items }.
    bool ParseNodeBody(VScriptBuilderNode& node, int depth)
    {
        // The root has depth 0 and each child level adds 1. The limit also bounds the recursion
        // between ParseNodeBody and ParseItem.
        if (depth > MAX_TEXT_DEPTH)
            return Fail("nodes nested too deep");
        if (m_Token.kind == Tok::String) {
            node.SetValue(m_Token.text.c_str());
            if (!Next())
                return false;
        }
        if (m_Token.kind != Tok::OpenBrace)
            return Fail("\"{\" is expected after the node name");
        int openLine = m_Token.line;
        if (!Next())
            return false;
        for (;;) {
            // Stepping past the brace leaves the parent's next item current, or End after the
            // root.
            if (m_Token.kind == Tok::CloseBrace)
                return Next();
            if (m_Token.kind == Tok::End)
                return FailAt(openLine, "\"{\" without its \"}\"");
            if (!ParseItem(node, depth))
                return false;
        }
    }

    // One attribute or child node; the current token is its name.
    bool ParseItem(VScriptBuilderNode& node, int depth)
    {
        if (!IsName())
            return Fail("an attribute or node name is expected");
        // The name is copied because the next token overwrites m_Token, and only that token tells
        // an attribute from a child node.
        std::string name = m_Token.text;
        int nameLine = m_Token.line;
        if (!Next())
            return false;
        if (m_Token.kind == Tok::Equals)
            return ParseAttribute(*node.AddAttribute(name.c_str()));
        if (m_Token.kind == Tok::String || m_Token.kind == Tok::OpenBrace)
            return ParseNodeBody(*node.AddChild(name.c_str(), ""), depth + 1);
        return FailAt(nameLine, "\"=\" (attribute) or \"{\" (node) is expected after \"" + name + "\"");
    }

    // name = [value {, value}] ; -- the current token is "=".
    bool ParseAttribute(VScriptBuilderAttribute& attribute)
    {
        if (!Next())
            return false;
        // "name = ;" is valid and gives an attribute without values.
        if (m_Token.kind == Tok::Semicolon)
            return Next();
        for (;;) {
            VScriptValue value;
            if (!ParseValue(value))
                return false;
            attribute.AddValue(value);
            if (m_Token.kind == Tok::Semicolon)
                return Next();
            if (m_Token.kind != Tok::Comma)
                return Fail("\",\" or \";\" is expected after a value");
            // A comma must be followed by a value: "a = 1, ;" fails in ParseValue on the
            // semicolon.
            if (!Next())
                return false;
        }
    }

    // One value; leaves the token after it current.
    bool ParseValue(VScriptValue& value)
    {
        if (m_Token.kind == Tok::String) {
            value.type = VSCRIPT_STRING;
            value.text = m_Token.text.c_str();
            return Next();
        }
        if (m_Token.kind != Tok::Word)
            return Fail("a value is expected");
        std::string word = m_Token.text;
        // Quoted strings were handled above, so "true" in quotes stays a string and only the bare
        // word becomes a bool.
        if (word == "true" || word == "false") {
            value.type = VSCRIPT_BOOL;
            value.word = word == "true" ? 1 : 0;
            return Next();
        }
        if (word == "text") {
            if (!Next())
                return false;
            if (m_Token.kind != Tok::String)
                return Fail("a quoted string is expected after \"text\"");
            value.type = VSCRIPT_TEXT;
            value.text = m_Token.text.c_str();
            return Next();
        }
        // Raw forms for what plain notation cannot express: "float 0x7F800000" is infinity, "bool
        // 0x2" keeps a word other than 0 or 1, and "type 7" gives a type number alone.
        if (word == "float" || word == "bool" || word == "type") {
            if (!Next())
                return false;
            uint32_t n;
            bool hex = m_Token.text.compare(0, 2, "0x") == 0 || m_Token.text.compare(0, 2, "0X") == 0;
            if (word == "float" && !hex)
                return Fail("\"float\" takes the 32 bits in hexadecimal (0x...)");
            if (m_Token.kind != Tok::Word || !ParseWord32(m_Token.text, n, true))
                return Fail("a number is expected after \"" + word + "\"");
            if (word == "float") {
                value.type = VSCRIPT_FLOAT;
                value.word = n;
            } else if (word == "bool") {
                value.type = VSCRIPT_BOOL;
                value.word = n;
            } else {
                // Types up to VSCRIPT_BOOL have their own notation. The comparison is unsigned, so
                // a negative type, printed as 4294967295 for -1, passes and is restored by the
                // cast.
                if (n <= uint32_t(VSCRIPT_BOOL))
                    return Fail("\"type\" is for types 5 and above; write the value itself");
                value.type = int32_t(n);
            }
            return Next();
        }
        uint32_t n;
        // Integers are tried before floats, so 10 is an int while 10.0 and 1e1 are floats.
        if (ParseWord32(word, n)) {
            value.type = VSCRIPT_INT;
            value.word = n;
            return Next();
        }
        float f;
        if (ParseFloat(word, f)) {
            value.type = VSCRIPT_FLOAT;
            std::memcpy(&value.word, &f, sizeof f);
            return Next();
        }
        return Fail("\"" + word + "\" is not a value");
    }

    // A decimal integer in the int32 range (or, for raw words, the uint32
    // range), or 0x followed by up to eight hexadecimal digits.
    static bool ParseWord32(const std::string& word, uint32_t& out, bool rawWord = false)
    {
        const char* s = word.c_str();
        // A bare "0x" falls through and fails the decimal digit check. Ten characters at most
        // means eight digits, so n cannot overflow.
        if (word.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            if (word.size() > 10)
                return false;
            uint32_t n = 0;
            for (size_t i = 2; i < word.size(); ++i) {
                int d = HexDigit(s[i]);
                if (d < 0)
                    return false;
                n = n * 16 + uint32_t(d);
            }
            out = n;
            return true;
        }
        // A lone "-" has no digits and is refused. The digit check also rules out a leading "+",
        // which strtoll would accept.
        size_t i = (s[0] == '-') ? 1 : 0;
        if (i >= word.size())
            return false;
        for (size_t k = i; k < word.size(); ++k)
            if (s[k] < '0' || s[k] > '9')
                return false;
        // strtoll reports overflow through errno but does not clear it, so an old value would look
        // like a failure.
        errno = 0;
        char* end;
        long long n = std::strtoll(s, &end, 10);
        if (errno || *end || n < INT32_MIN || n > (rawWord ? int64_t(UINT32_MAX) : int64_t(INT32_MAX)))
            return false;
        out = uint32_t(n);
        return true;
    }

    // A finite decimal number with a "." or an exponent.
    static bool ParseFloat(const std::string& word, float& out)
    {
        // An integer too large for int32, such as 99999999999, is refused here instead of turning
        // into a rounded float.
        if (word.find_first_of(".eE") == std::string::npos)
            return false;
        // strtof also accepts inf, nan and hexadecimal floats; this filter keeps them out.
        for (char c : word)
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
                return false;
        errno = 0;
        char* end;
        float f = std::strtof(word.c_str(), &end);
        // Leftover characters refuse "1.2.3", and the finite check refuses "1e99", which overflows
        // to infinity.
        if (*end || end == word.c_str() || !std::isfinite(f))
            return false;
        out = f;
        return true;
    }

    const char* m_pText;
    const char* m_pEnd;
    std::string& m_Error;
    Token m_Token;
    int m_iLine = 1;
};

// ---------------------------------------------------------------------------
// Printing

bool NeedsQuotes(const String& name)
{
    // An empty name must be printed as "" or it would vanish from the output.
    if (name.IsEmpty())
        return true;
    for (const char* p = name.c_str(); *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c >= 0x7F || IsDelimiter(char(c)) || c == '\\')
            return true;
    }
    return false;
}

// The reverse of ReadString. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
void AppendQuoted(std::string& out, const char* text)
{
    out += '"';
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                // Two digits in every case, as ReadString takes exactly two: byte 1 followed by
                // the character 4 prints as \x014 and reads back as both.
                std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

void AppendName(std::string& out, const String& name)
{
    if (NeedsQuotes(name))
        AppendQuoted(out, name.c_str());
    else
        out += name.c_str();
}

void AppendFloat(std::string& out, uint32_t word)
{
    float f;
    std::memcpy(&f, &word, sizeof f);
    char buffer[48];
    // Infinity and NaN have no decimal form in this syntax, so their bits are printed.
    if (!std::isfinite(f)) {
        std::snprintf(buffer, sizeof buffer, "float 0x%08X", word);
        out += buffer;
        return;
    }
    // The shortest form that reads back to the same bits.
    for (int precision = 1; precision <= 9; ++precision) {
        // Nine significant digits identify every finite float, so the loop ends with a match. 0.1f
        // stops at precision 1 with "0.1". Comparing bits instead of values keeps the sign of -0.
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, double(f));
        float back = std::strtof(buffer, nullptr);
        uint32_t backWord;
        std::memcpy(&backWord, &back, sizeof back);
        if (backWord == word)
            break;
    }
    // Without a point or exponent the parser would read an int: 2 becomes "2.0", while 100 is
    // already "1e+02".
    if (!std::strpbrk(buffer, ".e"))
        std::strcat(buffer, ".0");
    out += buffer;
}

void AppendValue(std::string& out, const VScriptValue& value)
{
    char buffer[48];
    switch (value.type) {
    case VSCRIPT_STRING: AppendQuoted(out, value.text.c_str()); break;
    case VSCRIPT_TEXT:
        out += "text ";
        AppendQuoted(out, value.text.c_str());
        break;
    case VSCRIPT_FLOAT: AppendFloat(out, value.word); break;
    case VSCRIPT_INT:
        // Printed as signed, so the word 0xFFFFFFFF appears as -1 and ParseWord32 turns it back
        // into the same bits.
        std::snprintf(buffer, sizeof buffer, "%d", int32_t(value.word));
        out += buffer;
        break;
    case VSCRIPT_BOOL:
        if (value.word <= 1) {
            out += value.word ? "true" : "false";
        } else {
            std::snprintf(buffer, sizeof buffer, "bool 0x%X", value.word);
            out += buffer;
        }
        break;
    default:
        // Only the type number is written, which is also all that the parser's "type" form sets.
        std::snprintf(buffer, sizeof buffer, "type %u", uint32_t(value.type));
        out += buffer;
        break;
    }
}

// Attributes are printed before child nodes, even if a source text mixed them. depth serves only
// the indentation, four spaces a level.
void AppendNode(std::string& out, const VScriptNode& node, int depth)
{
    std::string indent(size_t(depth) * 4, ' ');
    out += indent;
    AppendName(out, node.name);
    if (!node.value.IsEmpty()) {
        out += ' ';
        AppendQuoted(out, node.value.c_str());
    }
    if (node.attributeCount == 0 && node.childCount == 0) {
        out += " { }\n";
        return;
    }
    out += " {\n";
    for (int a = 0; a < node.attributeCount; ++a) {
        const VScriptAttribute& attribute = node.attributes[a];
        out += indent;
        out += "    ";
        AppendName(out, attribute.name);
        out += " =";
        for (int v = 0; v < attribute.valueCount; ++v) {
            out += v ? ", " : " ";
            AppendValue(out, attribute.values[v]);
        }
        // An attribute without values prints as "name = ;", the form ParseAttribute accepts.
        out += attribute.valueCount ? ";\n" : " ;\n";
    }
    for (int c = 0; c < node.childCount; ++c)
        AppendNode(out, node.children[c], depth + 1);
    out += indent;
    out += "}\n";
}

// Appends to bytes, so callers pass an empty vector. Binary mode keeps the bytes as they are on
// disk.
bool ReadWholeFile(const char* path, std::vector<char>& bytes, std::string& error)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = std::string("cannot open ") + path;
        return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on a fault; ferror tells them apart, and must be asked
    // before the file is closed.
    bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok)
        error = std::string("cannot read ") + path;
    return ok;
}

}  // namespace

bool ParseValueTreeText(const char* text, size_t length, VScriptBuilderNode& root, std::string& error)
{
    root.Reset();
    // ParseNodeBody sets a value only when the text gives one, so the root starts with an empty
    // one.
    root.SetValue("");
    Parser parser(text, length, error);
    return parser.ParseFile(root);
}

std::string PrintValueTree(const VScriptNode& root)
{
    std::string out;
    AppendNode(out, root, 0);
    return out;
}

bool CompileValueTreeFile(const char* textPath, const char* outputPath, std::string& error)
{
    std::vector<char> bytes;
    if (!ReadWholeFile(textPath, bytes, error))
        return false;
    VScriptBuilderNode root;
    std::string parseError;
    if (!ParseValueTreeText(bytes.data(), bytes.size(), root, parseError)) {
        error = std::string(textPath) + ": " + parseError;
        return false;
    }
    if (!root.Save(outputPath)) {
        error = std::string("cannot write ") + outputPath;
        return false;
    }
    return true;
}

bool DumpValueTreeFile(const char* binaryPath, std::string& text, std::string& error)
{
    std::vector<char> bytes;
    if (!ReadWholeFile(binaryPath, bytes, error))
        return false;
    // The size is tested first so that memcmp does not read past a shorter file.
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "VKVS", 4) != 0) {
        error = std::string(binaryPath) + ": not a value-tree file";
        return false;
    }
    VScriptMemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    // The four tag bytes were checked above, so reading starts behind them.
    stream.Seek(4, 0);
    VScript doc;
    if (!doc.Read(&stream, binaryPath)) {
        error = std::string(binaryPath) + ": damaged or unsupported value-tree file";
        return false;
    }
    text = PrintValueTree(doc);
    return true;
}

}  // namespace Vask::Tools
