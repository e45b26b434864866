// The "string" library: lengths, substrings, case, repetition, bytes,
// formatting, pattern matching and substitution, and dumping functions.
// Positions, counts and byte values are integers; the float conversions of
// "format" take floats or integers.
#include "Script/ScriptAux.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Turns a script position into a 1-based one: negatives count back from the end, so -1 in a
// 5-character string gives 5 + -1 + 1 = 5. The result can still lie outside the string (-7 gives
// -1), so every caller must clamp or reject it.
int32_t RelativePos(int32_t pos, size_t len)
{
    return pos >= 0 ? pos : int32_t(len) + pos + 1;
}

int Len(lua_State* L)
{
    size_t l;
    luaL_checklstring(L, 1, &l);
    lua_pushnumber(L, lua_Number(l));
    return 1;
}

// Both ends are inclusive. For "hello", 2, -2 the end becomes 4 and the copy starts at s + 1 with
// length 4 - 2 + 1 = 3, giving "ell".
int Sub(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    int32_t start = RelativePos(luaL_checknumber(L, 2), l);
    int32_t end = RelativePos(luaL_optnumber(L, 3, -1), l);
    // Clamping comes before the comparison below, so a range wholly outside the string ends up
    // with start > end and yields the empty string.
    if (start < 1) start = 1;
    if (end > int32_t(l)) end = int32_t(l);
    if (start <= end)
        lua_pushlstring(L, s + start - 1, size_t(end - start) + 1);
    else
        lua_pushliteral(L, "");
    return 1;
}

int MapCase(lua_State* L, int (*map)(int))
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The cast matters: tolower and toupper are undefined for negative values, which a plain char
    // above 127 may be.
    for (size_t i = 0; i < l; i++) luaL_putchar(&b, map(static_cast<unsigned char>(s[i])));
    luaL_pushresult(&b);
    return 1;
}

int Lower(lua_State* L) { return MapCase(L, tolower); }
int Upper(lua_State* L) { return MapCase(L, toupper); }

int Rep(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    int32_t n = luaL_checknumber(L, 2);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // An empty string skips the loop, since a large n would otherwise spin without adding
    // anything. A zero or negative n also gives the empty string.
    if (l > 0) {
        for (; n > 0; n--) luaL_addlstring(&b, s, l);
    }
    luaL_pushresult(&b);
    return 1;
}

int Byte(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    // The position defaults to 1, so on an empty string the range test below fails and the call
    // returns nothing.
    int32_t pos = RelativePos(luaL_optnumber(L, 2, 1), l);
    if (pos <= 0 || size_t(pos) > l) return 0;  // no result at all
    lua_pushnumber(L, static_cast<unsigned char>(s[pos - 1]));
    return 1;
}

int Char(lua_State* L)
{
    // The count is taken before the buffer exists, because a luaL_Buffer may keep partial pieces
    // on the Lua stack and change its top.
    int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; i++) {
        int32_t c = luaL_checknumber(L, i);
        luaL_argcheck(L, c >= 0 && c <= 255, i, "invalid value");
        luaL_putchar(&b, c);
    }
    luaL_pushresult(&b);
    return 1;
}

// Called by lua_dump for each piece of the function; data is the buffer that Dump owns on its
// native stack, so pieces join in the order they arrive.
int DumpWriter(lua_State*, const void* p, size_t size, void* data)
{
    luaL_addlstring(static_cast<luaL_Buffer*>(data), static_cast<const char*>(p), size);
    return 1;
}

int Dump(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // lua_dump works on the function at the top of the stack, so extra arguments have to go first.
    lua_settop(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (!lua_dump(L, DumpWriter, &b)) luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------------------
// Patterns

constexpr int MAX_CAPTURES = 32;
// Stored in a capture's len in place of a length. Real lengths are never negative, so these two
// values can't collide with one.
constexpr int CAP_UNFINISHED = -1;
constexpr int CAP_POSITION = -2;
constexpr char ESC = '%';
// Find treats a pattern with none of these as plain text. A lone ')' isn't listed, so a search for
// "a)" never reaches the matcher.
constexpr char SPECIALS[] = "^$*+?.([%-";
// Every pattern item that needs backtracking nests one call; a hostile
// pattern must not exhaust the native stack.
constexpr int MAX_MATCH_DEPTH = 200;

// State of one search. The subject is bounded by srcEnd and may hold zero bytes, while the pattern
// is read up to its first zero byte. The captures form a stack: entries below level are in use,
// and a failed branch has to restore what it changed before its caller tries another one. The
// searching functions reset level before each starting position.
struct MatchState {
    const char* srcInit;
    const char* srcEnd;
    lua_State* L;
    int level;
    int depth;  // nested match calls left
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[MAX_CAPTURES];
};

// Takes the digit character, not its value: '1' becomes index 0, and '0' becomes -1 and is
// refused. A capture that is still open is refused too, as its length isn't known yet.
int CheckCapture(MatchState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == CAP_UNFINISHED) return luaL_error(ms->L, "invalid capture index");
    return l;
}

// Searches downwards, so a ')' closes the innermost open capture. In "((a)b)" the first ')' closes
// index 1 and the second, finding that one closed, closes index 0.
int CaptureToClose(MatchState* ms)
{
    for (int level = ms->level - 1; level >= 0; level--) {
        if (ms->capture[level].len == CAP_UNFINISHED) return level;
    }
    return luaL_error(ms->L, "invalid pattern capture");
}

// The end of the single-character class that starts at p.
const char* ClassEnd(MatchState* ms, const char* p)
{
    switch (*p++) {
    case ESC:
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with `%%')");
        return p + 1;
    case '[':
        if (*p == '^') p++;
        // The body runs before the test for ']', so a ']' right after '[' or "[^" is an ordinary
        // member: "[]a]" is a set of ']' and 'a'.
        do {
            if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing `]')");
            if (*(p++) == ESC && *p != '\0') p++;  // an escaped character, "%]" too
        } while (*p != ']');
        return p + 1;
    default: return p;
    }
}

// cl is the letter after '%'. An upper-case letter negates its class, so 'D' against '7' finds
// isdigit true and returns false. Characters that name no class stand for themselves, which is how
// "%." matches a dot.
bool MatchClass(int c, int cl)
{
    bool res;
    switch (tolower(cl)) {
    case 'a': res = isalpha(c); break;
    case 'c': res = iscntrl(c); break;
    case 'd': res = isdigit(c); break;
    case 'l': res = islower(c); break;
    case 'p': res = ispunct(c); break;
    case 's': res = isspace(c); break;
    case 'u': res = isupper(c); break;
    case 'w': res = isalnum(c); break;
    case 'x': res = isxdigit(c); break;
    case 'z': res = c == 0; break;
    default: return cl == c;
    }
    return isupper(cl) ? !res : res;
}

// p points at the '[' of a set, ec at its ']'.
bool MatchBracketClass(int c, const char* p, const char* ec)
{
    // The value to return when a member matches; a leading '^' flips it, so one scan serves both
    // kinds of set.
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == ESC) {
            p++;
            if (MatchClass(c, static_cast<unsigned char>(*p))) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (static_cast<unsigned char>(*(p - 2)) <= c && c <= static_cast<unsigned char>(*p)) return sig;
        } else if (static_cast<unsigned char>(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one character against the item p..ep and ignores any quantifier at ep. The caller must
// check that there is a character to read. ep is one past the ']' of a set, hence the ep - 1.
bool SingleMatch(int c, const char* p, const char* ep)
{
    switch (*p) {
    case '.': return true;
    case ESC: return MatchClass(c, static_cast<unsigned char>(*(p + 1)));
    case '[': return MatchBracketClass(c, p, ep - 1);
    default: return static_cast<unsigned char>(*p) == c;
    }
}

// Declared early because the helpers below recurse into it through Match. They must call Match and
// not DoMatch, or the nesting wouldn't be counted.
const char* DoMatch(MatchState* ms, const char* s, const char* p);

const char* Match(MatchState* ms, const char* s, const char* p)
{
    // With a budget of 200, the 200th nested call takes the counter from 1 to 0 and the 201st
    // raises the error.
    if (ms->depth-- == 0) luaL_error(ms->L, "pattern too complex");
    const char* res = DoMatch(ms, s, p);
    // Given back on success and failure alike, so the limit is on nesting and not on the total
    // number of calls. After an error it doesn't matter, because luaL_error doesn't return.
    ms->depth++;
    return res;
}

// p points at the two delimiters after "%b". For "()" on "(a(b)c)d" the counter goes 1, 2, 1, 0
// and the result is just past the second ')', at offset 7.
const char* MatchBalance(MatchState* ms, const char* s, const char* p)
{
    if (*p == '\0' || *(p + 1) == '\0') luaL_error(ms->L, "unbalanced pattern");
    if (s >= ms->srcEnd || *s != *p) return nullptr;
    int b = *p;
    int e = *(p + 1);
    int cont = 1;
    while (++s < ms->srcEnd) {
        // The closing character is tested first, so with equal delimiters, as in "%b''", the next
        // quote closes the match instead of nesting.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (s + i < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*(s + i)), p, ep)) i++;
    // Try the longest run first, then give back one character at a time.
    for (; i >= 0; i--) {
        // ep + 1 skips the quantifier. For "a*ab" on "aaab" the run is 3, the rest "ab" fails at
        // offset 3, then fits at offset 2, and the match ends at 4.
        const char* res = Match(ms, s + i, ep + 1);
        if (res != nullptr) return res;
    }
    return nullptr;
}

// The opposite order to MaxExpand: the rest of the pattern is tried first, and one more character
// is taken only when that fails.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        const char* res = Match(ms, s, ep + 1);
        if (res != nullptr) return res;
        if (s < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep))
            s++;
        else
            return nullptr;
    }
}

// what is the marker stored as the length: CAP_UNFINISHED until a ')' is met, or CAP_POSITION for
// "()", which needs no closing.
const char* StartCapture(MatchState* ms, const char* s, const char* p, int what)
{
    if (ms->level >= MAX_CAPTURES) luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = Match(ms, s, p);
    // Frees the slot for the next alternative. On success the level stays raised, so the captures
    // are still there when PushCaptures runs.
    if (res == nullptr) ms->level--;
    return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p)
{
    int l = CaptureToClose(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = Match(ms, s, p);
    // Reopens the capture, so that another try by an outer call can close it at a different place.
    if (res == nullptr) ms->capture[l].len = CAP_UNFINISHED;
    return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l)
{
    l = CheckCapture(ms, l);
    // A position capture has a negative length, which becomes a huge size_t here; the size test
    // then fails, so a back reference to "()" never matches.
    size_t len = size_t(ms->capture[l].len);
    if (size_t(ms->srcEnd - s) >= len && memcmp(ms->capture[l].init, s, len) == 0) return s + len;
    return nullptr;
}

// Returns the end of the match, or null. Plain items advance s and p in the loop without using up
// depth; captures and quantifiers hand the rest of the pattern to Match, so they can undo or retry
// when it fails.
const char* DoMatch(MatchState* ms, const char* s, const char* p)
{
    for (;;) {
        switch (*p) {
        case '(':
            if (*(p + 1) == ')') return StartCapture(ms, s, p + 2, CAP_POSITION);
            return StartCapture(ms, s, p + 1, CAP_UNFINISHED);
        case ')': return EndCapture(ms, s, p + 1);
        case '\0': return s;  // the whole pattern matched
        case ESC:
            if (*(p + 1) == 'b') {
                s = MatchBalance(ms, s, p + 2);
                if (s == nullptr) return nullptr;
                // Skips '%', 'b' and the two delimiters, which MatchBalance has already checked
                // are present.
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[') luaL_error(ms->L, "missing `[' after `%%f' in pattern");
                const char* ep = ClassEnd(ms, p);
                // The frontier matches between two characters without consuming any: the one
                // before must be outside the set and the current one inside. Both edges of the
                // subject count as character 0. With "%f[%a]" on "(quick)", '(' is outside and 'q'
                // inside, so it holds at offset 1.
                int previous = s == ms->srcInit ? 0 : static_cast<unsigned char>(*(s - 1));
                int current = s < ms->srcEnd ? static_cast<unsigned char>(*s) : 0;
                if (MatchBracketClass(previous, p, ep - 1) || !MatchBracketClass(current, p, ep - 1)) return nullptr;
                p = ep;
                continue;
            }
            if (isdigit(static_cast<unsigned char>(*(p + 1)))) {
                s = MatchCapture(ms, s, static_cast<unsigned char>(*(p + 1)));
                if (s == nullptr) return nullptr;
                p += 2;
                continue;
            }
            break;
        case '$':
            // '$' is an anchor only as the last pattern character; elsewhere it matches itself.
            if (*(p + 1) == '\0') return s == ms->srcEnd ? s : nullptr;
            break;
        default: break;
        }
        // A single-character class, perhaps with a quantifier.
        const char* ep = ClassEnd(ms, p);
        bool m = s < ms->srcEnd && SingleMatch(static_cast<unsigned char>(*s), p, ep);
        switch (*ep) {
        case '?': {
            const char* res;
            // Tries with the character first. If the rest then fails, the loop goes on without it,
            // so the second choice needs no nested call.
            if (m && (res = Match(ms, s + 1, ep + 1)) != nullptr) return res;
            p = ep + 1;
            continue;
        }
        case '*': return MaxExpand(ms, s, p, ep);
        // One occurrence is required and already tested by m, so the rest is handled as '*' from
        // the next character.
        case '+': return m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
        case '-': return MinExpand(ms, s, p, ep);
        default:
            if (!m) return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
}

void InitMatch(MatchState* ms, lua_State* L, const char* s, size_t l)
{
    ms->L = L;
    ms->srcInit = s;
    ms->srcEnd = s + l;
    ms->level = 0;
    ms->depth = MAX_MATCH_DEPTH;
}

void PushOneCapture(MatchState* ms, int i)
{
    ptrdiff_t l = ms->capture[i].len;
    // Reached when the pattern ended with a capture still open, as in "(a".
    if (l == CAP_UNFINISHED) luaL_error(ms->L, "unfinished capture");
    if (l == CAP_POSITION)
        lua_pushnumber(ms->L, lua_Number(ms->capture[i].init - ms->srcInit + 1));
    else
        lua_pushlstring(ms->L, ms->capture[i].init, size_t(l));
}

// Pushes the captures, or the whole match s..e when there are none (and s
// is given); returns their number.
int PushCaptures(MatchState* ms, const char* s, const char* e)
{
    luaL_checkstack(ms->L, ms->level, "too many captures");
    if (ms->level == 0 && s != nullptr) {
        lua_pushlstring(ms->L, s, size_t(e - s));
        return 1;
    }
    for (int i = 0; i < ms->level; i++) PushOneCapture(ms, i);
    return ms->level;
}

const char* FindPlain(const char* s1, size_t l1, const char* s2, size_t l2)
{
    if (l2 == 0) return s1;
    if (l2 > l1) return nullptr;
    // Every candidate start leaves room for all of s2, which keeps the memcmp below inside s1. For
    // "ab" in "aab" there are 2 places: offset 0 fails on the second character, then offset 1
    // matches.
    l1 = l1 - l2 + 1;  // places where a match can start
    while (l1 > 0) {
        const char* init = static_cast<const char*>(memchr(s1, *s2, l1));
        if (init == nullptr) return nullptr;
        if (memcmp(init + 1, s2 + 1, l2 - 1) == 0) return init;
        init++;
        l1 -= size_t(init - s1);
        s1 = init;
    }
    return nullptr;
}

int Find(lua_State* L)
{
    size_t l1;
    size_t l2;
    const char* s = luaL_checklstring(L, 1, &l1);
    const char* p = luaL_checklstring(L, 2, &l2);
    // Now a 0-based offset, clamped below to 0..l1. Starting at l1 is allowed, so an empty match
    // at the very end can be found.
    int32_t init = RelativePos(luaL_optnumber(L, 3, 1), l1) - 1;
    if (init < 0)
        init = 0;
    else if (size_t(init) > l1)
        init = int32_t(l1);
    if (lua_toboolean(L, 4) || strpbrk(p, SPECIALS) == nullptr) {
        const char* s2 = FindPlain(s + init, l1 - size_t(init), p, l2);
        if (s2 != nullptr) {
            lua_pushnumber(L, lua_Number(s2 - s + 1));
            lua_pushnumber(L, lua_Number(s2 - s + ptrdiff_t(l2)));
            return 2;
        }
    } else {
        MatchState ms;
        InitMatch(&ms, L, s, l1);
        // The '^' ties the match to init, not to the start of the subject, since the loop below
        // runs just once.
        bool anchor = *p == '^';
        if (anchor) p++;
        const char* s1 = s + init;
        do {
            ms.level = 0;
            const char* res = Match(&ms, s1, p);
            if (res != nullptr) {
                lua_pushnumber(L, lua_Number(s1 - s + 1));
                lua_pushnumber(L, lua_Number(res - s));
                // The null start keeps PushCaptures from adding the whole match when there are no
                // captures; the script already has both positions.
                return PushCaptures(&ms, nullptr, nullptr) + 2;
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

// The iterator of gfind: upvalues subject, pattern and the next position.
int GFindStep(lua_State* L)
{
    const char* s = lua_tostring(L, lua_upvalueindex(1));
    size_t ls = lua_strlen(L, lua_upvalueindex(1));
    const char* p = lua_tostring(L, lua_upvalueindex(2));
    MatchState ms;
    InitMatch(&ms, L, s, ls);
    // When the stored position is past the end the loop doesn't run, and returning no values ends
    // the script's for loop.
    for (const char* src = s + lua_tonumber(L, lua_upvalueindex(3)); src <= ms.srcEnd; src++) {
        ms.level = 0;
        const char* e = Match(&ms, src, p);
        if (e != nullptr) {
            lua_Number next = lua_Number(e - s);
            // Without this step the same empty match would come back forever. On "ab" with "x*"
            // the stored positions are 1, 2 and 3, and 3 is past the end.
            if (e == src) next++;  // an empty match moves on by one
            lua_pushnumber(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return PushCaptures(&ms, src, e);
        }
    }
    return 0;
}

int GFind(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    // Leaves exactly subject and pattern, so that with the 0 pushed next they become upvalues 1, 2
    // and 3 in the order GFindStep expects.
    lua_settop(L, 2);
    lua_pushnumber(L, 0);
    lua_pushcclosure(L, GFindStep, 3);
    return 1;
}

// Appends the replacement for the match s..e. A string is copied with "%1" to "%9" replaced by
// captures and '%' before another character giving that character. A function is called with the
// captures, or with the whole match when there are none.
void AddReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    if (lua_isstring(L, 3)) {
        const char* news = lua_tostring(L, 3);
        size_t l = lua_strlen(L, 3);
        for (size_t i = 0; i < l; i++) {
            if (news[i] != ESC) {
                luaL_putchar(b, news[i]);
                continue;
            }
            i++;  // the character after the escape (the terminator at the end)
            if (!isdigit(static_cast<unsigned char>(news[i]))) {
                luaL_putchar(b, news[i]);
            } else {
                int level = CheckCapture(ms, static_cast<unsigned char>(news[i]));
                PushOneCapture(ms, level);
                luaL_addvalue(b);
            }
        }
        return;
    }
    lua_pushvalue(L, 3);
    int n = PushCaptures(ms, s, e);
    lua_call(L, n, 1);
    // A string or number result is added; with any other result nothing is added, so the matched
    // text disappears from the output.
    if (lua_isstring(L, -1))
        luaL_addvalue(b);
    else
        lua_pop(L, 1);
}

int GSub(lua_State* L)
{
    size_t srcl;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checkstring(L, 2);
    // There is at most one match per starting position, the end included, so srcl + 1 means no
    // limit.
    int32_t maxN = luaL_optnumber(L, 4, lua_Number(srcl + 1));
    bool anchor = *p == '^';
    if (anchor) p++;
    luaL_argcheck(L, lua_gettop(L) >= 3 && (lua_isstring(L, 3) || lua_isfunction(L, 3)), 3, "string or function expected");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    MatchState ms;
    InitMatch(&ms, L, src, srcl);
    int32_t n = 0;
    while (n < maxN) {
        ms.level = 0;
        const char* e = Match(&ms, src, p);
        if (e != nullptr) {
            n++;
            AddReplacement(&ms, &b, src, e);
        }
        // A non-empty match is skipped as a whole. After an empty match or a failure one character
        // is copied, which guarantees progress. On "abc" with "x*" and "-" this gives "-a-b-c-"
        // and a count of 4.
        if (e != nullptr && e > src)
            src = e;
        else if (src < ms.srcEnd)
            luaL_putchar(&b, *src++);
        else
            break;
        if (anchor) break;
    }
    // Copies what is left when the count limit or the anchor stopped the loop early; otherwise the
    // rest is empty.
    luaL_addlstring(&b, src, size_t(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushnumber(L, n);
    return 2;
}

// ---------------------------------------------------------------------------
// format

constexpr int MAX_ITEM = 512;
constexpr int MAX_FORMAT = 20;
constexpr char FORMAT_FLAGS[] = "-+ #0";

// Writes the text as a quoted Lua literal. A newline becomes a backslash followed by the newline,
// and a zero byte becomes three digits so that a digit after it isn't read as part of the escape.
void AddQuoted(lua_State* L, luaL_Buffer* b, int arg)
{
    size_t l;
    const char* s = luaL_checklstring(L, arg, &l);
    luaL_putchar(b, '"');
    for (; l > 0; l--, s++) {
        switch (*s) {
        case '"':
        case '\\':
        case '\n':
            luaL_putchar(b, '\\');
            luaL_putchar(b, *s);
            break;
        case '\0': luaL_addlstring(b, "\\000", 4); break;
        default: luaL_putchar(b, *s); break;
        }
    }
    luaL_putchar(b, '"');
}

// Copies the conversion directive after a '%' into form (with the '%' and the
// conversion letter) and returns the position of the letter.
const char* ScanFormat(lua_State* L, const char* strfrmt, char* form, bool* hasPrecision)
{
    // The loop needs its own test for the terminator, because strchr also finds the '\0' that ends
    // FORMAT_FLAGS.
    const char* p = strfrmt;
    while (*p != '\0' && strchr(FORMAT_FLAGS, *p) != nullptr) p++;
    if (isdigit(static_cast<unsigned char>(*p))) p++;
    if (isdigit(static_cast<unsigned char>(*p))) p++;  // two digits of width at most
    if (*p == '.') {
        p++;
        *hasPrecision = true;
        if (isdigit(static_cast<unsigned char>(*p))) p++;
        if (isdigit(static_cast<unsigned char>(*p))) p++;
    }
    if (isdigit(static_cast<unsigned char>(*p))) luaL_error(L, "invalid format (width or precision too long)");
    // Only repeated flags can make a directive this long. The limit keeps form[n + 1] at index 20
    // or below, the last slot of the caller's array.
    if (p - strfrmt + 2 > MAX_FORMAT) luaL_error(L, "invalid format (too long)");
    form[0] = '%';
    // Counts the conversion letter too. For "5.2f" p has moved 3, n is 4, and form becomes "%5.2f"
    // with its terminator at index 5.
    size_t n = size_t(p - strfrmt) + 1;
    memcpy(form + 1, strfrmt, n);
    form[n + 1] = '\0';
    return p;
}

int Format(lua_State* L)
{
    int arg = 1;
    size_t sfl;
    const char* strfrmt = luaL_checklstring(L, arg, &sfl);
    const char* strfrmtEnd = strfrmt + sfl;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (strfrmt < strfrmtEnd) {
        if (*strfrmt != '%') {
            luaL_putchar(&b, *strfrmt++);
            continue;
        }
        if (*++strfrmt == '%') {
            luaL_putchar(&b, *strfrmt++);
            continue;
        }
        char form[MAX_FORMAT + 1];
        // Width and precision have at most two digits, so the longest number is about "%.99f" of
        // the largest double: a sign, 309 digits, a point and 99 decimals, 410 characters in all.
        char buff[MAX_ITEM];
        bool hasPrecision = false;
        if (isdigit(static_cast<unsigned char>(*strfrmt)) && *(strfrmt + 1) == '$')
            return luaL_error(L, "obsolete option (d$) to `format'");
        // Argument 1 is the format itself, so the first directive reads argument 2. "%%" was
        // handled above and uses up no argument.
        arg++;
        strfrmt = ScanFormat(L, strfrmt, form, &hasPrecision);
        switch (*strfrmt++) {
        case 'c':
        case 'd':
        case 'i': snprintf(buff, sizeof(buff), form, int(luaL_checknumber(L, arg))); break;
        case 'o':
        case 'u':
        case 'x':
        case 'X': snprintf(buff, sizeof(buff), form, unsigned(luaL_checknumber(L, arg))); break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G': snprintf(buff, sizeof(buff), form, double(luaL_checkfloat(L, arg))); break;
        // The quoted text can be of any length, so it goes straight to the result and bypasses
        // buff; width and flags have no effect on it.
        case 'q': AddQuoted(L, &b, arg); continue;
        case 's': {
            size_t l;
            const char* s = luaL_checklstring(L, arg, &l);
            // No width can exceed 99, so padding never applies to a string of 100 or more
            // characters and copying it whole gives the same text. With a precision at most 99
            // characters are printed, which fits buff.
            if (!hasPrecision && l >= 100) {
                // Too long to format: the text goes in whole.
                lua_pushvalue(L, arg);
                luaL_addvalue(&b);
                continue;
            }
            snprintf(buff, sizeof(buff), form, s);
            break;
        }
        // A '%' at the very end of the format also lands here, with the terminator as its letter.
        default: return luaL_error(L, "invalid option to `format'");
        }
        luaL_addlstring(&b, buff, strlen(buff));
    }
    luaL_pushresult(&b);
    return 1;
}

// Script names and their functions; the null pair marks the end of the list for luaL_openlib.
const luaL_reg g_stringFunctions[] = {
    {"len", Len},   {"sub", Sub},       {"lower", Lower}, {"upper", Upper}, {"char", Char}, {"rep", Rep},
    {"byte", Byte}, {"format", Format}, {"dump", Dump},   {"find", Find},   {"gfind", GFind}, {"gsub", GSub},
    {nullptr, nullptr},
};

}  // namespace

// Registers the functions without shared upvalues; luaL_openlib leaves the library table on the
// stack, and that is the one value returned.
int luaopen_string(lua_State* L)
{
    luaL_openlib(L, "string", g_stringFunctions, 0);
    return 1;
}
