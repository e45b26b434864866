// Values: type names, raw equality, conversions between integers, floats and
// strings, formatted messages and chunk names.
#include "Script/ScriptCore.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace Vask::Script {

const Value g_nilValue(0, TNIL);

const char* const g_typeNames[] = {
    "no value", "nil",      "boolean",  "userdata", "number", "float", "string",
    "table",    "function", "userdata", "thread",   "proto",  "upval", "deadkey",
};

const uint8_t OPCODE_MODES[NUM_OPCODES] = {
    36,  97,  32,  36, 32, 97, 52, 65, 0, 24, 32, 52, 56, 56, 56, 56, 56, 36,
    36,  52,  2,   152, 152, 152, 164, 0, 0, 0, 2, 128, 2, 1, 1, 0, 33,
};

const char* const OPCODE_NAMES[NUM_OPCODES] = {
    "MOVE", "LOADK",   "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL", "SETUPVAL",
    "SETTABLE", "NEWTABLE", "SELF", "ADD", "SUB", "MUL", "DIV", "POW", "UNM", "NOT", "CONCAT", "JMP", "EQ",
    "LT", "LE", "TEST", "CALL", "TAILCALL", "RETURN", "FORLOOP", "TFORLOOP", "TFORPREP", "SETLIST",
    "SETLISTO", "CLOSE", "CLOSURE",
};

// Packs x into three low bits m and an exponent e, standing for m * 2^e, and rounds up so the size
// is never too small. Values below 8 are exact; 100 shrinks to 50, 25, 13 and 7, giving (4 << 3) |
// 7 = 39, which stands for 112.
int IntToFb(unsigned x)
{
    int e = 0;
    while (x >= 8) {
        x = (x + 1) >> 1;
        e++;
    }
    return (e << 3) | int(x);
}

// Tags must match first, so integer 1 and float 1.0 differ here. Strings compare by address, which
// works because NewLString interns them.
bool RawEqual(const Value* a, const Value* b)
{
    if (a->tt != b->tt) return false;
    switch (a->tt) {
    case TNIL: return true;
    case TNUMBER: return a->v.i == b->v.i;
    case TFLOAT: return a->v.f == b->v.f;
    case TBOOLEAN: return a->v.b == b->v.b;
    case TLIGHTUSERDATA: return a->v.p == b->v.p;
    default: return a->v.gc == b->v.gc;
    }
}

// Blanks around the number are accepted, other trailing text is not: "12 " gives 12, "12x" fails.
// Values out of range are clamped, so "3000000000" gives 2147483647. On failure *result is
// untouched.
bool StrToInt(const char* s, int32_t* result)
{
    char* end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (end == s) return false;  // no digit
    while (isspace(static_cast<unsigned char>(*end))) end++;
    if (*end != '\0') return false;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    *result = int32_t(v);
    return true;
}

bool ToInteger(const Value* o, int32_t* result)
{
    if (o->tt == TNUMBER) {
        *result = o->v.i;
        return true;
    }
    if (o->tt == TSTRING) return StrToInt(GetStr(StrValue(o)), result);
    return false;
}

// Keeps five significant digits: 3.14159 becomes "3.1416" and 1234567 becomes "1.2346e+06".
int FormatFloat(char* buffer, float f)
{
    return snprintf(buffer, NUMBER_TEXT_SIZE, "%.5g", double(f));
}

namespace {

constexpr uint32_t POWERS_OF_TEN[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// "00" to "99", two characters each.
constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int DecimalDigits(uint32_t u)
{
    // log10 from log2 (1233 / 4096 is just above log10(2)); 0 counts as 1,
    // and an odd number is below a power of ten above 1 just as u is.
    const uint32_t v = u | 1u;
    // For 1000, v is 1001 with bit width 10, so guess is 3; v is not below 1000 and the result is
    // 4. For 999 the guess is also 3, but 999 is below 1000, which gives 3.
    const int guess = int((unsigned(std::bit_width(v)) * 1233u) >> 12);
    return guess + 1 - int(v < POWERS_OF_TEN[guess]);
}

// Negating as unsigned gives 2147483648 for INT32_MIN, where signed negation would overflow.
uint32_t Magnitude(int32_t i) { return i < 0 ? 0u - uint32_t(i) : uint32_t(i); }

}  // namespace

int IntTextLength(int32_t i)
{
    return (i < 0) + DecimalDigits(Magnitude(i));
}

// Writes from the right end, two digits at a time, and needs up to 12 bytes with the terminator.
// For 123 the loop writes "23" and leaves u at 1 for the single-digit step; for -1234 it writes
// both pairs, so that step is skipped.
int FormatInt(char* buffer, int32_t i)
{
    uint32_t u = Magnitude(i);
    const int length = (i < 0) + DecimalDigits(u);
    char* p = buffer + length;
    *p = '\0';
    while (u >= 10) {
        const uint32_t pair = (u % 100) * 2;
        u /= 100;
        *--p = DIGIT_PAIRS[pair + 1];
        *--p = DIGIT_PAIRS[pair];
    }
    if (p > buffer + (i < 0)) *--p = char('0' + u);
    if (i < 0) buffer[0] = '-';
    return length;
}

int FormatNumber(char* buffer, const Value* o)
{
    return o->tt == TNUMBER ? FormatInt(buffer, o->v.i) : FormatFloat(buffer, o->v.f);
}

bool ToStringInPlace(lua_State* L, Value* o)
{
    if (o->tt != TNUMBER && o->tt != TFLOAT) return false;
    char s[NUMBER_TEXT_SIZE];
    int length = FormatNumber(s, o);
    SetStr(o, NewLString(L, s, size_t(length)));
    return true;
}

static void PushStr(lua_State* L, const char* str)
{
    SetStr(L->top, NewString(L, str));
    IncrTop(L);
}

// Leaves one string on the stack and returns its text, which lives only as long as that string
// does. Each directive adds two pieces, the text before it and its value, to the leading "" and
// the tail: one directive makes n 3, so 4 pieces are joined and 3 slots popped.
const char* PushVFString(lua_State* L, const char* fmt, va_list argp)
{
    int n = 1;
    PushStr(L, "");
    for (;;) {
        const char* e = strchr(fmt, '%');
        if (e == nullptr) break;
        SetStr(L->top, NewLString(L, fmt, size_t(e - fmt)));
        IncrTop(L);
        switch (e[1]) {
        case 's': {
            const char* s = va_arg(argp, const char*);
            PushStr(L, s ? s : "(null)");
            break;
        }
        case 'c': {
            char buff[2];
            buff[0] = char(va_arg(argp, int));
            buff[1] = '\0';
            PushStr(L, buff);
            break;
        }
        case 'd':
            SetInt(L->top, va_arg(argp, int));
            IncrTop(L);
            break;
        case 'f':
            SetInt(L->top, int32_t(va_arg(argp, double)));
            IncrTop(L);
            break;
        case '%': PushStr(L, "%"); break;
        // An unknown directive is copied out as written and consumes no argument.
        default: {
            char buff[3] = {'%', e[1], '\0'};
            PushStr(L, buff);
            break;
        }
        }
        n += 2;
        fmt = e + 2;
    }
    PushStr(L, fmt);
    Concat(L, n + 1, int(L->top - L->base) - 1);
    L->top -= n;
    return GetStr(StrValue(L->top - 1));
}

const char* PushFString(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    const char* msg = PushVFString(L, fmt, argp);
    va_end(argp);
    return msg;
}

// A source starting with '=' is cut at the end, a file name after '@' keeps its tail, and other
// text shows its first line. With bufflen 60, a long path keeps its last 52 characters and a
// string source at most 43. bufflen must exceed 17, or the size arithmetic would wrap.
void ChunkId(char* out, const char* source, int bufflen)
{
    if (*source == '=') {
        strncpy(out, source + 1, size_t(bufflen));
        out[bufflen - 1] = '\0';
        return;
    }
    if (*source == '@') {
        source++;
        size_t l = strlen(source);
        size_t keep = size_t(bufflen - 8);
        out[0] = '\0';
        if (l > keep) {
            source += l - keep;
            strcpy(out, "...");
        }
        strcat(out, source);
        return;
    }
    size_t len = strcspn(source, "\n");
    size_t maxlen = size_t(bufflen - 17);
    bool cut = false;
    if (len > maxlen) {
        len = maxlen;
        cut = true;
    }
    strcpy(out, "[string \"");
    strncat(out, source, len);
    if (cut || source[len] != '\0') strcat(out, "...");
    strcat(out, "\"]");
}

}  // namespace Vask::Script
