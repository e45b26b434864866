// The lexer: characters of a chunk to tokens. A numeral with a decimal point
// is a float literal, any other numeral an integer literal.
#include "Script/ScriptCompiler.h"

#include <cctype>
#include <cstdio>

namespace Vask::Script {

namespace {

// Produces tokens on demand: SetLexerInput prepares a chunk, and a ScanToken call returns one
// token kind and puts the value of a name, string or numeral in its argument. One character,
// ls->current, is read ahead; on return it is the first that does not belong to the token. Names
// and literals are gathered in a shared buffer that the next one overwrites. InitReservedWords has
// to run first, or keywords would come back as names. The order of the names here must match that
// of the token kinds.
const char* const g_tokenNames[] = {
    "and",  "break", "do",    "else",  "elseif", "end",     "false",   "for",   "function", "if",    "in",
    "local", "nil",  "not",   "or",    "repeat", "return",  "then",    "true",  "until",    "while", "*name",
    "..",   "...",   "==",    ">=",    "<=",     "!=",      "*number", "*string", "<eof>",  "*float",
};

inline void Next(Lexer* ls) { ls->current = ZGetc(ls->input); }

inline char* Buffer(Lexer* ls) { return ls->buffer->buffer; }

// Grows the buffer to l + 32 when fewer than five places are free: at size 32 and l = 28, 33 > 32
// gives a new size of 60. The caller's l moves on by one.
void Save(Lexer* ls, int c, size_t& l)
{
    Mbuffer* b = ls->buffer;
    if (l + 5 > b->size) {
        size_t newsize = l + 32;
        if (newsize < 32) newsize = 32;
        ResizeBuffer(ls->state, b, newsize);
    }
    b->buffer[l++] = char(c);
}

inline void SaveAndNext(Lexer* ls, size_t& l)
{
    Save(ls, ls->current, l);
    Next(ls);
}

void IncrementLine(Lexer* ls)
{
    Next(ls);
    ++ls->line;
    // The limit lies two below the largest int, so the error comes before the counter can
    // overflow.
    CheckLimit(ls, ls->line, 2147483645, "lines in a chunk");
}

// ScanToken has already consumed a leading point, so it is put back into the text: .5 becomes a
// float, while 42 becomes an integer.
int ReadNumeral(Lexer* ls, bool leadingPoint, TokenValue* v)
{
    size_t l = 0;
    if (leadingPoint) Save(ls, '.', l);
    while (isdigit(ls->current)) SaveAndNext(ls, l);
    if (ls->current == '.') {
        SaveAndNext(ls, l);
        // 1..2 could also mean two numerals joined by the concatenation operator, so it is
        // refused; 1 .. 2 with spaces is clear.
        if (ls->current == '.') {
            SaveAndNext(ls, l);
            Save(ls, '\0', l);
            LexicalError(ls, "ambiguous syntax (decimal point x string concatenation)", TOKEN_NUMBER);
        }
    }
    while (isdigit(ls->current)) SaveAndNext(ls, l);
    if (ls->current == 'e' || ls->current == 'E') {
        SaveAndNext(ls, l);
        if (ls->current == '+' || ls->current == '-') SaveAndNext(ls, l);
        while (isdigit(ls->current)) SaveAndNext(ls, l);
    }
    Save(ls, '\0', l);
    if (strchr(Buffer(ls), '.') != nullptr) {
        float f = 0.0f;
        if (sscanf(Buffer(ls), "%f", &f) != 1) LexicalError(ls, "malformed number", TOKEN_FLOAT);
        v->f = f;
        return TOKEN_FLOAT;
    }
    int32_t n = 0;
    if (!StrToInt(Buffer(ls), &n)) LexicalError(ls, "malformed number", TOKEN_NUMBER);
    v->i = n;
    return TOKEN_NUMBER;
}

// Entered with the second opening bracket as the current character.
void ReadLongString(Lexer* ls, TokenValue* v)
{
    // Counts inner bracket pairs: in [[a[[b]]c]] the first ]] takes the level from 1 to 0 and the
    // second ends the string.
    int level = 0;
    size_t l = 0;
    Save(ls, '[', l);
    SaveAndNext(ls, l);
    if (ls->current == '\n') IncrementLine(ls);
    for (;;) {
        switch (ls->current) {
        case END_OF_STREAM:
            Save(ls, '\0', l);
            LexicalError(ls, v != nullptr ? "unfinished long string" : "unfinished long comment", TOKEN_EOS);
        case '[':
            SaveAndNext(ls, l);
            if (ls->current == '[') {
                level++;
                SaveAndNext(ls, l);
            }
            continue;
        case ']':
            SaveAndNext(ls, l);
            if (ls->current == ']') {
                if (level == 0) goto done;
                level--;
                SaveAndNext(ls, l);
            }
            continue;
        case '\n':
            Save(ls, '\n', l);
            IncrementLine(ls);
            if (v == nullptr) l = 0;  // comments keep no text
            continue;
        default: SaveAndNext(ls, l); break;
        }
    }
done:
    SaveAndNext(ls, l);  // the second closing bracket
    Save(ls, '\0', l);
    // Leaves out the brackets at both ends and the closing zero: [[ab]] fills 7 places, so 7 - 5 =
    // 2 characters are copied from offset 2.
    if (v != nullptr) v->s = NewLString(ls->state, Buffer(ls) + 2, l - 5);
}

void ReadString(Lexer* ls, int delimiter, TokenValue* v)
{
    size_t l = 0;
    SaveAndNext(ls, l);
    while (ls->current != delimiter) {
        switch (ls->current) {
        case END_OF_STREAM:
            Save(ls, '\0', l);
            LexicalError(ls, "unfinished string", TOKEN_EOS);
        case '\n':
            Save(ls, '\0', l);
            LexicalError(ls, "unfinished string", TOKEN_STRING);
        case '\\': {
            Next(ls);
            switch (ls->current) {
            case 'a': Save(ls, '\a', l); Next(ls); break;
            case 'b': Save(ls, '\b', l); Next(ls); break;
            case 'f': Save(ls, '\f', l); Next(ls); break;
            case 'n': Save(ls, '\n', l); Next(ls); break;
            case 'r': Save(ls, '\r', l); Next(ls); break;
            case 't': Save(ls, '\t', l); Next(ls); break;
            case 'v': Save(ls, '\v', l); Next(ls); break;
            case '\n':
                Save(ls, '\n', l);
                IncrementLine(ls);
                break;
            case END_OF_STREAM: break;  // reported as an unfinished string
            default:
                if (!isdigit(ls->current)) {
                    // Another escaped character stands for itself. Taking it here keeps an escaped
                    // delimiter from ending the loop.
                    SaveAndNext(ls, l);
                } else {
                    int c = 0;
                    int i = 0;
                    // Takes at most three decimal digits: \0651 gives character 65 and then the
                    // digit 1, while \300 is refused below.
                    do {
                        c = 10 * c + (ls->current - '0');
                        Next(ls);
                    } while (++i < 3 && isdigit(ls->current));
                    if (c > 255) {
                        Save(ls, '\0', l);
                        LexicalError(ls, "escape sequence too large", TOKEN_STRING);
                    }
                    Save(ls, c, l);
                }
                break;
            }
            break;
        }
        default: SaveAndNext(ls, l); break;
        }
    }
    SaveAndNext(ls, l);  // the closing delimiter
    Save(ls, '\0', l);
    // Leaves out both delimiters and the closing zero: "ab" fills 5 places, so 5 - 3 = 2
    // characters are copied from offset 1.
    v->s = NewLString(ls->state, Buffer(ls) + 1, l - 3);
}

}  // namespace

void InitReservedWords(lua_State* L)
{
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString* ts = NewString(L, g_tokenNames[i]);
        // The string must survive garbage collection, or its reserved mark would be lost with it.
        ts->marked |= MARK_FIXED;
        // Stored one higher than the index, so that 0 can mean an ordinary name. "break" at index
        // 1 gets 2, which ScanToken turns into FIRST_RESERVED + 1.
        ts->reserved = uint8_t(i + 1);
    }
}

const char* TokenText(Lexer* ls, int kind)
{
    if (kind < FIRST_RESERVED) return PushFString(ls->state, "%c", kind);
    return g_tokenNames[kind - FIRST_RESERVED];
}

void LexErrorAt(Lexer* ls, const char* msg, const char* near, int line)
{
    char buff[80];
    ChunkId(buff, GetStr(ls->source), 80);
    PushFString(ls->state, "%s:%d: %s near `%s'", buff, line, msg, near);
    // The scanning code relies on this not returning: its error cases have no break and would run
    // into the next case.
    Throw(ls->state, LUA_ERRSYNTAX);
}

void LexError(Lexer* ls, const char* msg, const char* near)
{
    LexErrorAt(ls, msg, near, ls->line);
}

// Shows the text gathered so far, so callers save a closing zero first. At the end of the stream
// the end token is named instead.
void LexicalError(Lexer* ls, const char* msg, int kind)
{
    if (kind == TOKEN_EOS) LexError(ls, msg, TokenText(ls, kind));
    LexError(ls, msg, Buffer(ls));
}

void SyntaxError(Lexer* ls, const char* msg)
{
    const char* near;
    switch (ls->token.kind) {
    case TOKEN_NAME: near = GetStr(ls->token.value.s); break;
    case TOKEN_STRING:
    case TOKEN_NUMBER:
    case TOKEN_FLOAT: near = Buffer(ls); break;
    default: near = TokenText(ls, ls->token.kind); break;
    }
    LexError(ls, msg, near);
}

void CheckLimit(Lexer* ls, int value, int limit, const char* what)
{
    if (value > limit) {
        const char* msg = PushFString(ls->state, "too many %s (limit=%d)", what, limit);
        SyntaxError(ls, msg);
    }
}

void SetLexerInput(lua_State* L, Lexer* ls, ZIO* z, TString* source)
{
    ls->state = L;
    ls->lookahead.kind = TOKEN_EOS;
    ls->input = z;
    ls->compileState = nullptr;
    ls->line = 1;
    ls->lastLine = 1;
    ls->source = source;
    ls->nestLevel = 0;
    // ScanToken expects a character to be waiting, so the first is loaded here, after the input is
    // set.
    Next(ls);
    // The line end is left for ScanToken to count, so the following line is numbered 2.
    if (ls->current == '#') {
        // An interpreter line at the start of the chunk.
        while (ls->current != '\n' && ls->current != END_OF_STREAM) Next(ls);
    }
}

int ScanToken(Lexer* ls, TokenValue* v)
{
    for (;;) {
        switch (ls->current) {
        case '\n': IncrementLine(ls); continue;
        case '!':
            Next(ls);
            if (ls->current != '=') return '!';
            Next(ls);
            return TOKEN_NE;
        case '"':
        case '\'': ReadString(ls, ls->current, v); return TOKEN_STRING;
        case '-':
            Next(ls);
            if (ls->current != '-') return '-';
            Next(ls);
            // Two brackets open a comment that may span lines. With one or none, the rest of the
            // line is skipped and its line end stays to be counted.
            if (ls->current == '[') {
                Next(ls);
                if (ls->current == '[') {
                    ReadLongString(ls, nullptr);
                    continue;
                }
            }
            while (ls->current != '\n' && ls->current != END_OF_STREAM) Next(ls);
            continue;
        case '.':
            Next(ls);
            if (ls->current == '.') {
                Next(ls);
                if (ls->current == '.') {
                    Next(ls);
                    return TOKEN_DOTS;
                }
                return TOKEN_CONCAT;
            }
            if (!isdigit(ls->current)) return '.';
            return ReadNumeral(ls, true, v);
        case '<':
            Next(ls);
            if (ls->current != '=') return '<';
            Next(ls);
            return TOKEN_LE;
        case '>':
            Next(ls);
            if (ls->current != '=') return '>';
            Next(ls);
            return TOKEN_GE;
        case '=':
            Next(ls);
            if (ls->current != '=') return '=';
            Next(ls);
            return TOKEN_EQ;
        case '[':
            Next(ls);
            if (ls->current != '[') return '[';
            ReadLongString(ls, v);
            return TOKEN_STRING;
        // The end is not consumed, so further calls give the same token.
        case END_OF_STREAM: return TOKEN_EOS;
        default: {
            int c = ls->current;
            // Line ends were taken above, where they are counted; a carriage return is plain space
            // here.
            if (isspace(c)) {
                Next(ls);
                continue;
            }
            if (isdigit(c)) return ReadNumeral(ls, false, v);
            if (isalpha(c) || c == '_') {
                size_t l = 0;
                do {
                    SaveAndNext(ls, l);
                } while (isalnum(ls->current) || ls->current == '_');
                Save(ls, '\0', l);
                // Equal text yields the same string object that InitReservedWords marked, so the
                // mark tells a keyword from a name.
                TString* ts = NewLString(ls->state, Buffer(ls), l - 1);
                if (ts->reserved > 0) return ts->reserved - 1 + FIRST_RESERVED;
                v->s = ts;
                return TOKEN_NAME;
            }
            // White space is already gone. The code is shown as a number because such a character
            // may not be printable.
            if (iscntrl(c)) {
                char buff[20];
                snprintf(buff, sizeof(buff), "char(%d)", c);
                LexError(ls, "invalid control char", buff);
            }
            Next(ls);
            return c;
        }
        }
    }
}

}  // namespace Vask::Script
