// Internal structures of the script interpreter: values, collectable objects,
// threads and the global state, and the routines the modules share.
#pragma once

#include "Script/ScriptApi.h"

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vask::Script {

// ---------------------------------------------------------------------------
// Values

enum : int {
    TNONE = -1,
    TNIL = 0,
    TBOOLEAN = 1,
    TLIGHTUSERDATA = 2,
    TNUMBER = 3,  // 32-bit signed integer
    TFLOAT = 4,   // single-precision float
    TSTRING = 5,
    TTABLE = 6,
    TFUNCTION = 7,
    TUSERDATA = 8,
    TTHREAD = 9,
    TPROTO = 10,
    TUPVAL = 11,
    TDEADKEY = 12,  // key of a weak-table entry whose object was collected
};

// Mark bits of collectable objects.
enum : uint8_t {
    MARK_MARKED = 1,
    MARK_WEAKKEY = 2,
    MARK_WEAKVALUE = 4,
    MARK_FINALIZED = 8,
    MARK_FIXED = 16,
};

struct GCObject {
    GCObject* next;
    uint8_t tt;
    uint8_t marked;
};

struct Value {
    union {
        GCObject* gc;
        void* p;
        int32_t i;
        float f;
        int32_t b;
        uint64_t bits;  // the whole word: 32-bit values are stored zero-extended in one write
    } v;
    int32_t tt;

    Value() = default;
    constexpr Value(uint64_t bits, int32_t type) : v{.bits = bits}, tt(type) {}
    // A value is written as its word and its tag, and copied the same way:
    // the processor then forwards a value stored a moment ago straight to
    // the copy (one 16-byte read of two recent stores would wait for them).
    Value(const Value& o) : tt(o.tt) { v.bits = o.v.bits; }
    Value& operator=(const Value& o)
    {
        v.bits = o.v.bits;
        tt = o.tt;
        return *this;
    }
};

typedef Value* StkId;
typedef uint32_t Instruction;

struct TString;
struct Table;
struct Udata;
struct Closure;
struct Proto;
struct UpVal;
struct GlobalState;

struct TString : GCObject {
    uint8_t reserved;  // reserved-word index (1..21), 0 for other strings
    uint32_t hash;
    uint32_t len;
};
inline char* GetStr(TString* s) { return reinterpret_cast<char*>(s + 1); }
inline const char* GetStr(const TString* s) { return reinterpret_cast<const char*>(s + 1); }

struct Udata : GCObject {
    Table* metatable;
    size_t len;
    size_t pad;  // keeps the block 16-byte aligned
};
inline void* UdataBlock(Udata* u) { return u + 1; }

struct LocVar {
    TString* varname;
    int startpc;
    int endpc;
};

struct Proto : GCObject {
    Value* k;
    Instruction* code;
    Proto** p;
    int* lineinfo;
    LocVar* locvars;
    TString** upvalues;
    TString* source;
    int sizeupvalues;
    int sizek;
    int sizecode;
    int sizelineinfo;
    int sizep;
    int sizelocvars;
    int lineDefined;
    GCObject* gclist;
    uint8_t nups;
    uint8_t numparams;
    uint8_t isVararg;
    uint8_t maxstacksize;
};

struct UpVal : GCObject {
    Value* v;     // the stack slot while open, &value once closed
    Value value;
};

struct Closure : GCObject {
    uint8_t isC;
    uint8_t nupvalues;
    GCObject* gclist;
    lua_CFunction f;  // native closures
    Proto* p;         // script closures
    Value g;          // globals table of a script closure
};
// A native closure is followed by its upvalue values, a script closure by
// pointers to its upvalue objects.
inline Value* CUpvalues(Closure* c) { return reinterpret_cast<Value*>(c + 1); }
inline UpVal** LUpvalues(Closure* c) { return reinterpret_cast<UpVal**>(c + 1); }

struct Node {
    Value key;
    Value val;
    Node* next;
};

struct Table : GCObject {
    uint8_t flags;      // bit e set: the metatable lacks event e
    uint8_t lsizenode;  // log2 of the node count
    Table* metatable;
    Value* array;
    Node* node;
    Node* firstfree;
    GCObject* gclist;
    int sizearray;
};

// Value accessors.
inline bool IsNil(const Value* o) { return o->tt == TNIL; }
inline bool IsFalse(const Value* o) { return o->tt == TNIL || (o->tt == TBOOLEAN && o->v.b == 0); }
inline bool IsCollectable(const Value* o) { return o->tt >= TSTRING; }
inline TString* StrValue(const Value* o) { return static_cast<TString*>(o->v.gc); }
inline Table* TabValue(const Value* o) { return static_cast<Table*>(o->v.gc); }
inline Closure* ClValue(const Value* o) { return static_cast<Closure*>(o->v.gc); }
inline Udata* UdValue(const Value* o) { return static_cast<Udata*>(o->v.gc); }
inline lua_State* ThValue(const Value* o) { return reinterpret_cast<lua_State*>(o->v.gc); }

inline void SetNil(Value* o) { o->tt = TNIL; o->v.gc = nullptr; }
inline void SetInt(Value* o, int32_t i) { o->v.bits = uint32_t(i); o->tt = TNUMBER; }
inline void SetFloat(Value* o, float f) { o->v.bits = std::bit_cast<uint32_t>(f); o->tt = TFLOAT; }
inline void SetBool(Value* o, int b) { o->v.bits = b != 0; o->tt = TBOOLEAN; }
inline void SetLightUd(Value* o, void* p) { o->v.p = p; o->tt = TLIGHTUSERDATA; }
inline void SetGc(Value* o, GCObject* g, int tt) { o->v.gc = g; o->tt = tt; }
inline void SetStr(Value* o, TString* s) { SetGc(o, s, TSTRING); }
inline void SetTab(Value* o, Table* t) { SetGc(o, t, TTABLE); }
inline void SetCl(Value* o, Closure* c) { SetGc(o, c, TFUNCTION); }
inline void SetUd(Value* o, Udata* u) { SetGc(o, u, TUSERDATA); }
void SetThread(Value* o, lua_State* th);

extern const Value g_nilValue;
extern const char* const g_typeNames[];
inline const char* TypeName(int tt) { return g_typeNames[tt + 1]; }

bool RawEqual(const Value* a, const Value* b);
// Decimal string to integer; false when the text is not a whole integer.
bool StrToInt(const char* s, int32_t* result);
// Integer or integer-convertible string; false otherwise.
bool ToInteger(const Value* o, int32_t* result);
// Converts an integer or float in place into a string; false for other types.
bool ToStringInPlace(lua_State* L, Value* o);
// Number texts ("%d" for integers, "%.5g" for floats) written to a buffer
// of at least 32 bytes; the length is returned.
int FormatFloat(char* buffer, float f);
int FormatInt(char* buffer, int32_t i);
int IntTextLength(int32_t i);
int FormatNumber(char* buffer, const Value* o);  // an integer or a float
constexpr int NUMBER_TEXT_SIZE = 32;
const char* PushVFString(lua_State* L, const char* fmt, va_list argp);
const char* PushFString(lua_State* L, const char* fmt, ...);
void ChunkId(char* out, const char* source, int bufflen);
// Smallest l with 2^l >= x (32 for 0).
inline int CeilLog2(uint32_t x) { return int(std::bit_width(x - 1u)); }

// ---------------------------------------------------------------------------
// Threads and the global state

enum : int {
    CI_C = 1,
    CI_HASFRAME = 2,
    CI_CALLING = 4,
    CI_SAVEDPC = 8,
    CI_YIELD = 16,
    CI_TRACESKIP = 32,  // resumed after a hook yielded: the instruction is not traced again
};

struct CallInfo {
    StkId base;
    StkId top;
    int state;
    const Instruction* savedpc;
    int tailcalls;
    const Instruction* linepc;  // the last instruction seen by the line hook
};

enum TagMethod : int {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_EQ,
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_DIV,
    TM_POW,
    TM_UNM,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_N
};

struct StringTable {
    GCObject** hash;
    uint32_t nuse;
    int size;
};

struct Mbuffer {
    char* buffer;
    size_t size;
};

struct ErrorJump;

struct GlobalState {
    StringTable strt;
    Mbuffer buff;
    size_t GCthreshold;
    size_t nblocks;
    GCObject* rootgc;
    GCObject* rootudata;
    GCObject* tmudata;
    Value defaultMeta;
    Value registry;
    lua_CFunction panic;
    lua_State* mainthread;
    Node dummynode;
    TString* tmname[TM_N];
    TString* memErrMsg;
    lua_State* running;  // the thread whose code runs now
};

}  // namespace Vask::Script

struct lua_State : Vask::Script::GCObject {
    Vask::Script::StkId top;
    Vask::Script::StkId base;
    Vask::Script::GlobalState* l_G;
    Vask::Script::CallInfo* ci;
    Vask::Script::StkId stack_last;  // last usable slot (5 spare slots follow)
    Vask::Script::StkId stack;
    int stacksize;
    Vask::Script::CallInfo* end_ci;
    Vask::Script::CallInfo* base_ci;
    int size_ci;
    int nCcalls;
    int baseCcalls;  // native calls of the resumers below this coroutine
    uint8_t allowhook;
    uint8_t resuming;  // a resume of this thread is in progress
    uint8_t hookmask;
    uint8_t hookinit;  // the line hook has seen the frames that were active when it was set
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    Vask::Script::Value l_gt;
    Vask::Script::GCObject* openupval;
    Vask::Script::GCObject* gclist;
    Vask::Script::ErrorJump* errorJmp;
    ptrdiff_t errfunc;
};

namespace Vask::Script {

inline void SetThread(Value* o, lua_State* th) { SetGc(o, th, TTHREAD); }

// Limits.
constexpr int BASIC_STACK_SIZE = 40;
constexpr int EXTRA_STACK = 5;
constexpr int BASIC_CI_SIZE = 8;
constexpr int MAX_CALLS = 4096;
constexpr int MAX_CCALLS = 200;
constexpr int MAX_CSTACK = 2048;
constexpr int MAX_TAG_LOOP = 100;
constexpr int MAX_BITS_ARRAY = 24;
constexpr size_t MAX_BLOCK = 4294967293u;
constexpr size_t MAX_STRING_TOTAL = 4294967294u;
constexpr int MINSTRTABSIZE = 32;
constexpr int MINBUFFER = 32;

inline GlobalState* G(lua_State* L) { return L->l_G; }
inline Value* Gt(lua_State* L) { return &L->l_gt; }
inline Value* Registry(lua_State* L) { return &L->l_G->registry; }

inline ptrdiff_t SaveStack(lua_State* L, const Value* p) { return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(L->stack); }
inline StkId RestoreStack(lua_State* L, ptrdiff_t n) { return reinterpret_cast<StkId>(reinterpret_cast<char*>(L->stack) + n); }

// ---------------------------------------------------------------------------
// Memory (ScriptMemory.cpp)

void* Realloc(lua_State* L, void* block, size_t oldsize, size_t size);
inline void FreeMem(lua_State* L, void* block, size_t size) { Realloc(L, block, size, 0); }
template <class T>
T* NewVector(lua_State* L, int n) { return static_cast<T*>(Realloc(L, nullptr, 0, sizeof(T) * size_t(n))); }
template <class T>
void ReallocVector(lua_State* L, T*& v, int oldn, int n) { v = static_cast<T*>(Realloc(L, v, sizeof(T) * size_t(oldn), sizeof(T) * size_t(n))); }
template <class T>
void FreeVector(lua_State* L, T* v, int n) { Realloc(L, v, sizeof(T) * size_t(n), 0); }
void* GrowAux(lua_State* L, void* block, int* size, size_t elemSize, int limit, const char* errormsg);
template <class T>
void GrowVector(lua_State* L, T*& v, int nelems, int& size, int limit, const char* e)
{
    if (nelems + 1 > size) v = static_cast<T*>(GrowAux(L, v, &size, sizeof(T), limit, e));
}

char* OpenSpace(lua_State* L, Mbuffer* buff, size_t n);
inline void InitBuffer(Mbuffer* b) { b->buffer = nullptr; b->size = 0; }
inline void FreeBuffer(lua_State* L, Mbuffer* b) { FreeMem(L, b->buffer, b->size); InitBuffer(b); }
inline void ResizeBuffer(lua_State* L, Mbuffer* b, size_t size) { b->buffer = static_cast<char*>(Realloc(L, b->buffer, b->size, size)); b->size = size; }

// Strings.
TString* NewLString(lua_State* L, const char* s, size_t l);
inline TString* NewString(lua_State* L, const char* s) { return NewLString(L, s, strlen(s)); }
void ResizeStringTable(lua_State* L, int newsize);
void FreeString(lua_State* L, TString* s);

// Userdata.
Udata* NewUdata(lua_State* L, size_t s);

// Closures, prototypes and upvalues.
Closure* NewCClosure(lua_State* L, int nelems);
Closure* NewLClosure(lua_State* L, int nelems, const Value* e);
size_t ClosureSize(const Closure* c);
Proto* NewProto(lua_State* L);
void FreeProto(lua_State* L, Proto* f);
UpVal* FindUpval(lua_State* L, StkId level);
void CloseUpvals(lua_State* L, StkId level);
const char* GetLocalName(const Proto* f, int localNumber, int pc);

// Threads.
lua_State* NewThread(lua_State* L);
void FreeThread(lua_State* L, lua_State* L1);

// ---------------------------------------------------------------------------
// Collector (ScriptGc.cpp)

void CollectGarbage(lua_State* L);
void CallAllGcTm(lua_State* L);
void SeparateAllUdata(lua_State* L);
void FreeAllObjects(lua_State* L);
inline void CheckGC(lua_State* L)
{
    if (G(L)->nblocks >= G(L)->GCthreshold) CollectGarbage(L);
}
void LinkObject(lua_State* L, GCObject* o, uint8_t tt);

// ---------------------------------------------------------------------------
// Tables and metamethods (ScriptTable.cpp)

Table* NewTable(lua_State* L, int narray, int lnhash);
void FreeTable(lua_State* L, Table* t);
// Look-ups give &g_nilValue for a key the table lacks.
const Value* TableGetIntHash(Table* t, int32_t key);  // the hash part only
inline const Value* TableGetInt(Table* t, int32_t key)
{
    if (uint32_t(key) - 1u < uint32_t(t->sizearray)) return &t->array[key - 1];
    return TableGetIntHash(t, key);
}
inline const Value* TableGetStr(Table* t, TString* key)
{
    for (const Node* n = &t->node[key->hash & ((1u << t->lsizenode) - 1)]; n != nullptr; n = n->next) {
        if (n->key.v.gc == key && n->key.tt == TSTRING) return &n->val;
    }
    return &g_nilValue;
}
const Value* TableGetOther(Table* t, const Value* key);  // neither integer nor string
inline const Value* TableGet(Table* t, const Value* key)
{
    if (key->tt == TNUMBER) return TableGetInt(t, key->v.i);
    if (key->tt == TSTRING) return TableGetStr(t, StrValue(key));
    return TableGetOther(t, key);
}
// The slot of a key just looked up (found: what TableGet gave for it); a
// key the table lacks gets a new slot.
Value* TableSlotFor(lua_State* L, Table* t, const Value* key, const Value* found);
inline Value* TableSet(lua_State* L, Table* t, const Value* key) { return TableSlotFor(L, t, key, TableGet(t, key)); }
Value* TableSetInt(lua_State* L, Table* t, int32_t key);
Value* TableSetStr(lua_State* L, Table* t, TString* key);
bool TableNext(lua_State* L, Table* t, StkId key);
int TableNodeCount(const Table* t);

void InitTagMethods(lua_State* L);
const Value* GetTm(Table* events, TagMethod event, TString* ename);
inline const Value* FastTm(lua_State* L, Table* et, TagMethod e)
{
    return (et->flags & (1u << e)) ? nullptr : GetTm(et, e, G(L)->tmname[e]);
}
const Value* GetTmByObj(lua_State* L, const Value* o, TagMethod event);
Table* MetatableOf(lua_State* L, const Value* o);  // null for none

// ---------------------------------------------------------------------------
// Calls, stack and errors (ScriptDo.cpp)

struct ErrorJump {
    ErrorJump* previous;
    volatile int status;
};

struct ScriptUnwind {
    ErrorJump* target;
};

typedef void (*ProtectedFn)(lua_State* L, void* ud);

[[noreturn]] void Throw(lua_State* L, int errcode);
int RunProtected(lua_State* L, ProtectedFn f, void* ud);
int PCall(lua_State* L, ProtectedFn func, void* u, ptrdiff_t oldtop, ptrdiff_t ef);
void SetErrorObj(lua_State* L, int errcode, StkId oldtop);

void ReallocStack(lua_State* L, int newsize);
void GrowStack(lua_State* L, int n);
inline void CheckStack(lua_State* L, int n)
{
    if ((reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top)) <= ptrdiff_t(n) * ptrdiff_t(sizeof(Value)))
        GrowStack(L, n);
}
inline void IncrTop(lua_State* L)
{
    CheckStack(L, 1);
    L->top++;
}
void ReallocCI(lua_State* L, int newsize);

// Result of PreCall.
enum class CallKind { Script, NativeDone, Yield };
CallKind PreCall(lua_State* L, StkId func, StkId* firstResult);
void PostCall(lua_State* L, int wanted, StkId firstResult);
void Call(lua_State* L, StkId func, int nResults);

struct ZIO;
int ProtectedParser(lua_State* L, ZIO* z, bool bin);
void RestoreStackLimit(lua_State* L);

// Buffered chunk input.
struct ZIO {
    lua_State* L;
    size_t n;
    const char* p;
    lua_Chunkreader reader;
    void* data;
    const char* name;
};
int ZioFill(ZIO* z);
inline int ZGetc(ZIO* z) { return (z->n--) > 0 ? static_cast<unsigned char>(*z->p++) : ZioFill(z); }
int ZLookahead(ZIO* z);

// ---------------------------------------------------------------------------
// Errors with positions (ScriptDebug.cpp)

[[noreturn]] void RunError(lua_State* L, const char* fmt, ...);
[[noreturn]] void ErrorMsg(lua_State* L);
[[noreturn]] void TypeError(lua_State* L, const Value* o, const char* opname);
[[noreturn]] void ConcatError(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void ArithError(lua_State* L, const Value* p1, const Value* p2);
[[noreturn]] void OrderError(lua_State* L, const Value* p1, const Value* p2);
int CurrentLine(lua_State* L, CallInfo* ci);
// Kind ("global", "local", "field", "method") and name of the running
// function as its caller named it; null when unknown.
const char* CalledFunctionName(lua_State* L, const char** name);
// Chunk id and current line of the script function at a call level
// (0 running, 1 its caller); false for native functions.
bool FramePosition(lua_State* L, int level, char* source, int size, int* line);
int CurrentPc(CallInfo* ci);
bool IsScriptFrame(CallInfo* ci);

// Hooks.
void CallHook(lua_State* L, int event, int line);
void TraceExec(lua_State* L, const Instruction* pc);
inline void ResetHookCount(lua_State* L) { L->hookcount = L->basehookcount; }
// Checks the code of a loaded prototype before it may run.
bool CheckCode(const Proto* p);

// Precompiled chunks (ScriptDump.cpp, ScriptUndump.cpp).
Proto* Undump(lua_State* L, ZIO* z, Mbuffer* buff);
void Dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data);
bool CanDump(const Proto* f);
inline Closure* CiFunc(CallInfo* ci) { return ClValue(ci->base - 1); }

// ---------------------------------------------------------------------------
// Virtual machine (ScriptVm.cpp)

StkId Execute(lua_State* L);
Value GetTable(lua_State* L, const Value* t, const Value* key);
void SetTable(lua_State* L, const Value* t, const Value* key, const Value* val);
bool LessThan(lua_State* L, const Value* l, const Value* r);
bool EqualVal(lua_State* L, const Value* t1, const Value* t2);
inline bool EqualObj(lua_State* L, const Value* a, const Value* b)
{
    return a->tt == b->tt && EqualVal(L, a, b);
}
void Concat(lua_State* L, int total, int last);

// ---------------------------------------------------------------------------
// Compiler entry (ScriptParser.cpp)

Proto* ParseChunk(lua_State* L, ZIO* z, Mbuffer* buff);
void InitReservedWords(lua_State* L);

// Instruction layout.
constexpr int SIZE_OP = 6;
constexpr int SIZE_C = 9;
constexpr int SIZE_B = 9;
constexpr int SIZE_A = 8;
constexpr int SIZE_BX = SIZE_C + SIZE_B;
constexpr int POS_C = SIZE_OP;
constexpr int POS_B = POS_C + SIZE_C;
constexpr int POS_BX = POS_C;
constexpr int POS_A = POS_B + SIZE_B;
constexpr int MAXARG_BX = (1 << SIZE_BX) - 1;
constexpr int MAXARG_SBX = MAXARG_BX >> 1;
constexpr int MAXARG_A = (1 << SIZE_A) - 1;
constexpr int MAXARG_B = (1 << SIZE_B) - 1;
constexpr int MAXARG_C = (1 << SIZE_C) - 1;
constexpr int MAXSTACK = 250;
constexpr int NO_REG = MAXARG_A;
constexpr int NO_JUMP = -1;
constexpr int LFIELDS_PER_FLUSH = 32;

enum OpCode : int {
    OP_MOVE,
    OP_LOADK,
    OP_LOADBOOL,
    OP_LOADNIL,
    OP_GETUPVAL,
    OP_GETGLOBAL,
    OP_GETTABLE,
    OP_SETGLOBAL,
    OP_SETUPVAL,
    OP_SETTABLE,
    OP_NEWTABLE,
    OP_SELF,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_POW,
    OP_UNM,
    OP_NOT,
    OP_CONCAT,
    OP_JMP,
    OP_EQ,
    OP_LT,
    OP_LE,
    OP_TEST,
    OP_CALL,
    OP_TAILCALL,
    OP_RETURN,
    OP_FORLOOP,
    OP_TFORLOOP,
    OP_TFORPREP,
    OP_SETLIST,
    OP_SETLISTO,
    OP_CLOSE,
    OP_CLOSURE,
    NUM_OPCODES
};

// Flags byte of every opcode: bits 0-1 format, 2 B is a register, 3 B is
// register or constant, 4 C is register or constant, 5 sets A, 6 Bx is a
// constant, 7 test.
enum : uint8_t { FMT_ABC = 0, FMT_ABX = 1, FMT_ASBX = 2 };
extern const uint8_t OPCODE_MODES[NUM_OPCODES];
extern const char* const OPCODE_NAMES[NUM_OPCODES];
inline int OpFormat(OpCode op) { return OPCODE_MODES[op] & 3; }
inline bool OpSetsA(OpCode op) { return (OPCODE_MODES[op] & 32) != 0; }
inline bool OpIsTest(OpCode op) { return (OPCODE_MODES[op] & 128) != 0; }

inline OpCode GetOpcode(Instruction i) { return static_cast<OpCode>(i & ((1u << SIZE_OP) - 1)); }
inline int GetArgA(Instruction i) { return int(i >> POS_A); }
inline int GetArgB(Instruction i) { return int((i >> POS_B) & MAXARG_B); }
inline int GetArgC(Instruction i) { return int((i >> POS_C) & MAXARG_C); }
inline int GetArgBx(Instruction i) { return int((i >> POS_BX) & MAXARG_BX); }
inline int GetArgSBx(Instruction i) { return GetArgBx(i) - MAXARG_SBX; }
inline void SetOpcode(Instruction& i, OpCode op) { i = (i & ~Instruction((1u << SIZE_OP) - 1)) | Instruction(op); }
inline void SetArgA(Instruction& i, int a) { i = (i & ~(Instruction(MAXARG_A) << POS_A)) | (Instruction(a) << POS_A); }
inline void SetArgB(Instruction& i, int b) { i = (i & ~(Instruction(MAXARG_B) << POS_B)) | (Instruction(b) << POS_B); }
inline void SetArgC(Instruction& i, int c) { i = (i & ~(Instruction(MAXARG_C) << POS_C)) | (Instruction(c) << POS_C); }
inline void SetArgBx(Instruction& i, int bx) { i = (i & ~(Instruction(MAXARG_BX) << POS_BX)) | (Instruction(bx) << POS_BX); }
inline void SetArgSBx(Instruction& i, int sbx) { SetArgBx(i, sbx + MAXARG_SBX); }
inline Instruction CreateABC(OpCode o, int a, int b, int c)
{
    return Instruction(o) | (Instruction(a) << POS_A) | (Instruction(b) << POS_B) | (Instruction(c) << POS_C);
}
inline Instruction CreateABx(OpCode o, int a, int bx) { return Instruction(o) | (Instruction(a) << POS_A) | (Instruction(bx) << POS_BX); }
inline bool IsK(int x) { return x >= MAXSTACK; }

// Decodes the array-size hint byte of OP_NEWTABLE.
inline int FbToInt(int x) { return (x & 7) << (x >> 3); }
int IntToFb(unsigned x);

}  // namespace Vask::Script
