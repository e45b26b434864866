// Precompiled chunks: writing a compiled function out and reading it back.
//
// The reader treats a chunk as untrusted data: every size, count, index and
// instruction is checked before the function can run, and vectors grow only
// as their data arrives, so a damaged or hostile chunk ends in an error.
#include "Script/ScriptCore.h"

namespace Vask::Script {

namespace {

constexpr char SIGNATURE[] = "\033Lua";
constexpr int VERSION = 0x50;
constexpr int32_t TEST_NUMBER = 31415926;
// Each level is one more recursion of LoadFunction, so this bounds the native stack a chunk can
// use.
constexpr int MAX_NESTING = 200;

int NativeOrder()
{
    const uint32_t one = 1;
    return *reinterpret_cast<const uint8_t*>(&one);  // 1 on a little-endian machine
}

// ---------------------------------------------------------------------------
// Writing

struct DumpState {
    lua_State* L;
    lua_Chunkwriter writer;
    void* data;
};

void DumpBlock(DumpState* D, const void* b, size_t size)
{
    D->writer(D->L, b, size, D->data);
}

void DumpByte(DumpState* D, int y)
{
    char x = char(y);
    DumpBlock(D, &x, 1);
}

// Written in the machine's own byte order. The header records which one that is, and the reader
// swaps when its own differs.
void DumpInt(DumpState* D, int32_t x)
{
    DumpBlock(D, &x, sizeof(x));
}

// The count includes the terminator, which frees 0 to mean "no string": "abc" is written as 4 and
// four bytes, an empty string as 1 and a single zero byte.
void DumpString(DumpState* D, const TString* s)
{
    if (s == nullptr) {
        DumpInt(D, 0);
        return;
    }
    DumpInt(D, int32_t(s->len + 1));
    DumpBlock(D, GetStr(s), s->len + 1);
}

// LoadFunction reads the fields in this same order, so the two must change together. A source that
// is the parent's, compared by pointer, is left out and filled in by the reader.
void DumpFunction(DumpState* D, const Proto* f, const TString* parentSource)
{
    DumpString(D, f->source == parentSource ? nullptr : f->source);
    DumpInt(D, f->lineDefined);
    DumpByte(D, f->nups);
    DumpByte(D, f->numparams);
    DumpByte(D, f->isVararg);
    DumpByte(D, f->maxstacksize);
    DumpInt(D, f->sizelineinfo);
    DumpBlock(D, f->lineinfo, sizeof(int) * size_t(f->sizelineinfo));
    DumpInt(D, f->sizelocvars);
    for (int i = 0; i < f->sizelocvars; i++) {
        DumpString(D, f->locvars[i].varname);
        DumpInt(D, f->locvars[i].startpc);
        DumpInt(D, f->locvars[i].endpc);
    }
    DumpInt(D, f->sizeupvalues);
    for (int i = 0; i < f->sizeupvalues; i++) DumpString(D, f->upvalues[i]);
    DumpInt(D, f->sizek);
    for (int i = 0; i < f->sizek; i++) {
        const Value* o = &f->k[i];
        // A nil is its tag alone. Floats have been ruled out by CanDump before the writing starts.
        DumpByte(D, o->tt);
        if (o->tt == TNUMBER)
            DumpInt(D, o->v.i);
        else if (o->tt == TSTRING)
            DumpString(D, StrValue(o));
    }
    DumpInt(D, f->sizep);
    for (int i = 0; i < f->sizep; i++) DumpFunction(D, f->p[i], f->source);
    DumpInt(D, f->sizecode);
    DumpBlock(D, f->code, sizeof(Instruction) * size_t(f->sizecode));
}

// LoadHeader reads these in the same order and refuses a chunk whose sizes differ from its own.
void DumpHeader(DumpState* D)
{
    DumpBlock(D, SIGNATURE, 4);
    DumpByte(D, VERSION);
    DumpByte(D, NativeOrder());
    DumpByte(D, sizeof(int32_t));
    DumpByte(D, 4);  // size_t in the file
    DumpByte(D, sizeof(Instruction));
    DumpByte(D, SIZE_OP);
    DumpByte(D, SIZE_A);
    DumpByte(D, SIZE_B);
    DumpByte(D, SIZE_C);
    DumpByte(D, sizeof(lua_Number));
    DumpInt(D, TEST_NUMBER);
}

// ---------------------------------------------------------------------------
// Reading

struct LoadState {
    lua_State* L;
    ZIO* z;
    // Belongs to the caller, ProtectedParser, which frees it even after an error.
    Mbuffer* b;
    bool swap;
    const char* name;
    int depth;
};

// The error unwinds to the protected call in ProtectedParser, so the readers below need no status
// result.
[[noreturn]] void EndOfFile(LoadState* S)
{
    RunError(S->L, "unexpected end of file in %s", S->name);
}

[[noreturn]] void BadCode(LoadState* S)
{
    RunError(S->L, "bad code in %s", S->name);
}

// Copies n bytes of the chunk; false when it ends first.
bool ReadBlock(ZIO* z, void* b, size_t n)
{
    char* out = static_cast<char*>(b);
    while (n > 0) {
        // A request may span blocks: with 4 bytes left and 10 wanted, 4 are copied, the next block
        // is fetched and 6 more follow.
        if (z->n == 0 && ZLookahead(z) == -1) return false;
        size_t m = n < z->n ? n : z->n;
        memcpy(out, z->p, m);
        z->n -= m;
        z->p += m;
        out += m;
        n -= m;
    }
    return true;
}

int LoadByte(LoadState* S)
{
    int c = ZGetc(S->z);
    if (c == -1) EndOfFile(S);
    return c;
}

// The count is in words of four bytes, each reversed in place: 01 02 03 04 becomes 04 03 02 01.
void SwapWords(LoadState* S, void* b, size_t count)
{
    if (!S->swap) return;
    uint8_t* p = static_cast<uint8_t*>(b);
    for (size_t i = 0; i < count; i++, p += 4) {
        uint8_t t = p[0];
        p[0] = p[3];
        p[3] = t;
        t = p[1];
        p[1] = p[2];
        p[2] = t;
    }
}

int32_t LoadInt(LoadState* S)
{
    int32_t x;
    if (!ReadBlock(S->z, &x, sizeof(x))) EndOfFile(S);
    SwapWords(S, &x, 1);
    return x;
}

// Counts, positions and the line defined may not be negative.
int LoadCount(LoadState* S)
{
    int32_t x = LoadInt(S);
    if (x < 0) RunError(S->L, "bad integer in %s", S->name);
    return x;
}

// The first size bytes of a block whose size the chunk claims: the buffer
// grows with the data, never ahead of it.
char* LoadBytes(LoadState* S, size_t size)
{
    // For 10000 bytes the buffer needs 4096, then 8192, then 10000. The returned pointer is into
    // the shared buffer, so it holds only until the next call.
    size_t got = 0;
    while (got < size) {
        size_t step = got < 4096 ? 4096 : got;
        if (step > size - got) step = size - got;
        if (S->b->size < got + step) ResizeBuffer(S->L, S->b, got + step);
        if (!ReadBlock(S->z, S->b->buffer + got, step)) EndOfFile(S);
        got += step;
    }
    return S->b->buffer;
}

TString* LoadString(LoadState* S)
{
    // Taken as unsigned, so a negative size becomes a huge one and LoadBytes ends in EndOfFile
    // when the data runs out. A size of 1 is an empty string, as the terminator is counted.
    uint32_t size = uint32_t(LoadInt(S));
    if (size == 0) return nullptr;
    const char* s = LoadBytes(S, size);
    return NewLString(S->L, s, size - 1);
}

// For places where an absent string, allowed by LoadString, would leave a null name.
TString* LoadName(LoadState* S)
{
    TString* s = LoadString(S);
    if (s == nullptr) BadCode(S);
    return s;
}

// Grows a vector of a prototype while keeping its recorded size equal to
// what is allocated, so that a failed load frees it correctly.
template <class T>
void GrowTo(lua_State* L, T*& v, int& size, int want, int total)
{
    // With a total of 100 the sizes are 64 and then 100, since 128 is cut to the total. A larger
    // want beats the doubling: from 0, a want of 1024 is met at once.
    if (want <= size) return;
    int n = size < 64 ? 64 : size * 2;
    if (n > total) n = total;
    if (n < want) n = want;
    ReallocVector(L, v, size, n);
    size = n;
}

// Reads count 4-byte words into a vector of the prototype.
template <class T>
void LoadWords(LoadState* S, T*& v, int& size, int count)
{
    static_assert(sizeof(T) == 4, "words of four bytes");
    // 3000 words come in steps of 1024, 1024 and 952. The last GrowTo has want equal to its total,
    // so the vector ends at exactly 3000.
    int done = 0;
    while (done < count) {
        int step = count - done < 1024 ? count - done : 1024;
        GrowTo(S->L, v, size, done + step, count);
        if (!ReadBlock(S->z, v + done, sizeof(T) * size_t(step))) EndOfFile(S);
        SwapWords(S, v + done, size_t(step));
        done += step;
    }
}

Proto* LoadFunction(LoadState* S, TString* parentSource);

void LoadLocals(LoadState* S, Proto* f)
{
    int n = LoadCount(S);
    for (int i = 0; i < n; i++) {
        if (i == f->sizelocvars) {
            int old = f->sizelocvars;
            GrowTo(S->L, f->locvars, f->sizelocvars, i + 1, n);
            // New entries are cleared before any is read, so a load that fails midway leaves no
            // unset name pointers in the prototype.
            for (int j = old; j < f->sizelocvars; j++) f->locvars[j] = LocVar{nullptr, 0, 0};
        }
        f->locvars[i].varname = LoadName(S);
        f->locvars[i].startpc = LoadCount(S);
        f->locvars[i].endpc = LoadCount(S);
    }
    // A vector grown in steps may be longer than its entries.
    ReallocVector(S->L, f->locvars, f->sizelocvars, n);
    f->sizelocvars = n;
}

void LoadUpvalues(LoadState* S, Proto* f)
{
    int n = LoadCount(S);
    // 0 means the chunk carries no names. Otherwise the count must equal nups, a byte, so at most
    // 255 entries are allocated and need not wait for their data.
    if (n != 0 && n != f->nups) RunError(S->L, "bad nupvalues in %s: read %d; expected %d", S->name, n, int(f->nups));
    f->upvalues = NewVector<TString*>(S->L, n);
    f->sizeupvalues = n;
    for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
    for (int i = 0; i < n; i++) f->upvalues[i] = LoadName(S);
}

// Accepts just the tags that DumpFunction can write. As with the locals, fresh entries get a
// defined value before reading goes on.
void LoadConstants(LoadState* S, Proto* f)
{
    int n = LoadCount(S);
    for (int i = 0; i < n; i++) {
        if (i == f->sizek) {
            int old = f->sizek;
            GrowTo(S->L, f->k, f->sizek, i + 1, n);
            for (int j = old; j < f->sizek; j++) SetNil(&f->k[j]);
        }
        Value* o = &f->k[i];
        int t = LoadByte(S);
        switch (t) {
        case TNIL: SetNil(o); break;
        case TNUMBER: SetInt(o, LoadInt(S)); break;
        case TSTRING: SetStr(o, LoadName(S)); break;
        default: RunError(S->L, "bad constant type (%d) in %s", t, S->name);
        }
    }
    ReallocVector(S->L, f->k, f->sizek, n);
    f->sizek = n;
}

// The main function has depth 0, and one at depth 200 is accepted only without nested functions of
// its own. An error leaves depth raised, which does no harm because the LoadState ends with the
// load.
void LoadNested(LoadState* S, Proto* f)
{
    int n = LoadCount(S);
    if (n > 0 && S->depth >= MAX_NESTING) BadCode(S);
    S->depth++;
    for (int i = 0; i < n; i++) {
        if (i == f->sizep) {
            int old = f->sizep;
            GrowTo(S->L, f->p, f->sizep, i + 1, n);
            for (int j = old; j < f->sizep; j++) f->p[j] = nullptr;
        }
        f->p[i] = LoadFunction(S, f->source);
    }
    S->depth--;
    ReallocVector(S->L, f->p, f->sizep, n);
    f->sizep = n;
}

// Each part goes into f as soon as it is read, and nups has to be there before LoadUpvalues
// compares with it. CheckCode comes last, when constants and nested functions are in place; the
// nested ones have passed it by then.
Proto* LoadFunction(LoadState* S, TString* parentSource)
{
    Proto* f = NewProto(S->L);
    f->source = LoadString(S);
    if (f->source == nullptr) f->source = parentSource;
    f->lineDefined = LoadCount(S);
    f->nups = uint8_t(LoadByte(S));
    f->numparams = uint8_t(LoadByte(S));
    f->isVararg = uint8_t(LoadByte(S));
    f->maxstacksize = uint8_t(LoadByte(S));
    int n = LoadCount(S);
    LoadWords(S, f->lineinfo, f->sizelineinfo, n);
    LoadLocals(S, f);
    LoadUpvalues(S, f);
    LoadConstants(S, f);
    LoadNested(S, f);
    n = LoadCount(S);
    LoadWords(S, f->code, f->sizecode, n);
    if (!CheckCode(f)) BadCode(S);
    return f;
}

void CheckSize(LoadState* S, int expected, const char* what)
{
    int read = LoadByte(S);
    if (read != expected)
        RunError(S->L, "virtual machine mismatch in %s: size of %s is %d but read %d", S->name, what, expected, read);
}

void LoadHeader(LoadState* S)
{
    for (int i = 0; i < 4; i++) {
        int c = ZGetc(S->z);
        // The end of input gives -1, which equals no signature byte, so a chunk cut short here
        // also counts as a bad signature.
        if (c != static_cast<unsigned char>(SIGNATURE[i])) RunError(S->L, "bad signature in %s", S->name);
    }
    int version = LoadByte(S);
    // The high four bits are the major version and the low four the minor: 0x50 is 5.0, and 0x51
    // would be refused as 5.1.
    if (version > VERSION)
        RunError(S->L, "%s too new: read version %d.%d; expected at most %d.%d", S->name, version >> 4, version & 15, VERSION >> 4,
                 VERSION & 15);
    if (version < VERSION)
        RunError(S->L, "%s too old: read version %d.%d; expected at least %d.%d", S->name, version >> 4, version & 15, VERSION >> 4,
                 VERSION & 15);
    // Has to be set before the first LoadInt. The test number at the end then shows whether
    // integers come out right.
    S->swap = LoadByte(S) != NativeOrder();
    CheckSize(S, 4, "int");
    CheckSize(S, 4, "size_t");
    CheckSize(S, sizeof(Instruction), "Instruction");
    CheckSize(S, SIZE_OP, "OP");
    CheckSize(S, SIZE_A, "A");
    CheckSize(S, SIZE_B, "B");
    CheckSize(S, SIZE_C, "C");
    CheckSize(S, sizeof(lua_Number), "number");
    if (LoadInt(S) != TEST_NUMBER) RunError(S->L, "unknown number format in %s", S->name);
}

// A single float constant, however deeply nested its function, rules out the whole tree.
bool DumpableTree(const Proto* f)
{
    for (int i = 0; i < f->sizek; i++) {
        if (f->k[i].tt == TFLOAT) return false;
    }
    for (int i = 0; i < f->sizep; i++) {
        if (!DumpableTree(f->p[i])) return false;
    }
    return true;
}

}  // namespace

Proto* Undump(lua_State* L, ZIO* z, Mbuffer* buff)
{
    // This form is for error messages only: a leading '@' or '=' is dropped, and a name starting
    // with the signature byte is taken for binary data and replaced. The prototype's source gets
    // z->name in full.
    const char* name = z->name;
    if (*name == '@' || *name == '=')
        name++;
    else if (*name == SIGNATURE[0])
        name = "binary string";
    LoadState S{L, z, buff, false, name, 0};
    LoadHeader(&S);
    // A main function without a source of its own is named by its chunk.
    Proto* f = LoadFunction(&S, NewString(L, z->name));
    // The main function's closure is made without upvalues.
    if (f->nups != 0) BadCode(&S);
    return f;
}

bool CanDump(const Proto* f)
{
    // Float constants have no form in a chunk, and a loaded main function
    // gets no upvalues.
    return f->nups == 0 && DumpableTree(f);
}

void Dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data)
{
    DumpState D{L, w, data};
    DumpHeader(&D);
    // With no parent source to match, the main function's own source is written out if it has one.
    DumpFunction(&D, f, nullptr);
}

}  // namespace Vask::Script

using namespace Vask::Script;

int lua_dump(lua_State* L, lua_Chunkwriter writer, void* data)
{
    // The function is read but stays on the stack. Refusal comes before the writer is first
    // called, so a result of 0 means nothing was written.
    const Value* o = L->top - 1;
    if (o->tt != TFUNCTION || ClValue(o)->isC || !CanDump(ClValue(o)->p)) return 0;
    Dump(L, ClValue(o)->p, writer, data);
    return 1;
}
