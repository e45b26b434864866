// The interpreter's memory: the allocation routine, interned strings,
// userdata, closures, prototypes, upvalues, threads and whole states.
#include "Script/ScriptCore.h"

#include <cstdlib>
#include <new>

namespace Vask::Script {

// A zero size frees, a null block allocates, anything else resizes. oldsize must be the block's
// exact current size, since nblocks is adjusted by the difference. With a state given, failure
// raises a script error; a failed request returns null only when L is null, so those callers must
// test for it.
void* Realloc(lua_State* L, void* block, size_t oldsize, size_t size)
{
    if (size == 0) {
        if (block != nullptr) free(block);
        block = nullptr;
    } else if (size >= MAX_BLOCK) {
        if (L != nullptr) RunError(L, "memory allocation error: block too big");
        return nullptr;
    } else {
        void* n = block != nullptr ? realloc(block, size) : malloc(size);
        if (n == nullptr) {
            if (L != nullptr) Throw(L, LUA_ERRMEM);
            return nullptr;
        }
        block = n;
    }
    // l_G is null until OpenState sets it, so earlier blocks are not counted here; OpenState adds
    // them itself. Growing from 64 to 128 bytes raises nblocks by 64.
    if (L != nullptr && L->l_G != nullptr) {
        G(L)->nblocks -= oldsize;
        G(L)->nblocks += size;
    }
    return block;
}

// Doubles the capacity with a floor of 4 and jumps to limit once half of it is reached. With a
// limit of 100 the sizes run 4, 8, 16, 32, 64, 100, and the next call raises errormsg. New
// elements are left unset for the caller to clear, and *size changes only after Realloc has
// succeeded.
void* GrowAux(lua_State* L, void* block, int* size, size_t elemSize, int limit, const char* errormsg)
{
    int newsize;
    if (*size >= limit / 2) {
        if (*size >= limit - 4) RunError(L, "%s", errormsg);
        newsize = limit;
    } else {
        newsize = *size * 2;
        if (newsize < 4) newsize = 4;
    }
    void* n = Realloc(L, block, size_t(*size) * elemSize, size_t(newsize) * elemSize);
    *size = newsize;
    return n;
}

char* OpenSpace(lua_State* L, Mbuffer* buff, size_t n)
{
    if (n > buff->size) {
        if (n < size_t(MINBUFFER)) n = MINBUFFER;
        ResizeBuffer(L, buff, n);
    }
    return buff->buffer;
}

// ---------------------------------------------------------------------------
// Strings

static uint32_t HashString(const char* str, size_t l)
{
    uint32_t h = uint32_t(l);
    // Strings shorter than 32 bytes are hashed whole; longer ones are sampled from the end. A
    // length of 100 gives a step of 4, so 25 bytes are read.
    size_t step = (l >> 5) + 1;
    for (size_t l1 = l; l1 >= step; l1 -= step)
        h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(str[l1 - 1]));
    return h;
}

// Relinks the existing nodes into new buckets, so TString pointers stay valid. newsize must be a
// power of two because buckets are chosen by masking. The new array is allocated first: if that
// raises, the old table is still whole.
void ResizeStringTable(lua_State* L, int newsize)
{
    GCObject** newhash = NewVector<GCObject*>(L, newsize);
    StringTable* tb = &G(L)->strt;
    for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
    for (int i = 0; i < tb->size; i++) {
        GCObject* p = tb->hash[i];
        while (p != nullptr) {
            GCObject* next = p->next;
            uint32_t h = static_cast<TString*>(p)->hash;
            int h1 = int(h & uint32_t(newsize - 1));
            p->next = newhash[h1];
            newhash[h1] = p;
            p = next;
        }
    }
    FreeVector(L, tb->hash, tb->size);
    tb->size = newsize;
    tb->hash = newhash;
}

// Equal text yields the same TString, which is why other code may compare strings by address.
// Length and bytes are compared, so text with embedded zeros works too.
TString* NewLString(lua_State* L, const char* str, size_t l)
{
    uint32_t h = HashString(str, l);
    StringTable* tb = &G(L)->strt;
    for (GCObject* o = tb->hash[h & uint32_t(tb->size - 1)]; o != nullptr; o = o->next) {
        TString* ts = static_cast<TString*>(o);
        if (ts->len == l && memcmp(str, GetStr(ts), l) == 0) return ts;
    }
    if (l > MAX_STRING_TOTAL) RunError(L, "string size overflow");
    TString* ts = static_cast<TString*>(Realloc(L, nullptr, 0, sizeof(TString) + l + 1));
    ts->tt = TSTRING;
    ts->marked = 0;
    ts->reserved = 0;
    ts->hash = h;
    ts->len = uint32_t(l);
    memcpy(GetStr(ts), str, l);
    GetStr(ts)[l] = '\0';
    uint32_t bucket = h & uint32_t(tb->size - 1);
    ts->next = tb->hash[bucket];
    tb->hash[bucket] = ts;
    tb->nuse++;
    // More strings than buckets doubles the table. The size test keeps the doubling inside int:
    // with powers of two, the last step goes from 536870912 to 1073741824.
    if (tb->nuse > uint32_t(tb->size) && tb->size <= 1073741822) ResizeStringTable(L, tb->size * 2);
    return ts;
}

// Neither unlinks the string nor lowers nuse, so the caller must read s->next first and deal with
// both.
void FreeString(lua_State* L, TString* s)
{
    FreeMem(L, s, sizeof(TString) + s->len + 1);
}

// ---------------------------------------------------------------------------
// Userdata

Udata* NewUdata(lua_State* L, size_t s)
{
    if (s > MAX_BLOCK) RunError(L, "memory allocation error: block too big");
    Udata* u = static_cast<Udata*>(Realloc(L, nullptr, 0, sizeof(Udata) + s));
    u->tt = TUSERDATA;
    u->marked = 0;
    u->len = s;
    u->pad = 0;
    u->metatable = TabValue(&G(L)->defaultMeta);
    u->next = G(L)->rootudata;
    G(L)->rootudata = u;
    return u;
}

// ---------------------------------------------------------------------------
// Closures, prototypes and upvalues

size_t ClosureSize(const Closure* c)
{
    // Upvalues lie directly behind the header: whole Values in a C closure, UpVal pointers
    // otherwise. The result has to match what the two constructors below request, or freeing by it
    // would upset nblocks.
    return sizeof(Closure) + (c->isC ? sizeof(Value) : sizeof(UpVal*)) * c->nupvalues;
}

Closure* NewCClosure(lua_State* L, int nelems)
{
    Closure* c = static_cast<Closure*>(Realloc(L, nullptr, 0, sizeof(Closure) + sizeof(Value) * size_t(nelems)));
    LinkObject(L, c, TFUNCTION);
    c->isC = 1;
    c->nupvalues = uint8_t(nelems);
    c->gclist = nullptr;
    c->f = nullptr;
    c->p = nullptr;
    SetNil(&c->g);
    for (int i = 0; i < nelems; i++) SetNil(&CUpvalues(c)[i]);
    return c;
}

Closure* NewLClosure(lua_State* L, int nelems, const Value* e)
{
    Closure* c = static_cast<Closure*>(Realloc(L, nullptr, 0, sizeof(Closure) + sizeof(UpVal*) * size_t(nelems)));
    LinkObject(L, c, TFUNCTION);
    c->isC = 0;
    c->nupvalues = uint8_t(nelems);
    c->gclist = nullptr;
    c->f = nullptr;
    c->p = nullptr;
    c->g = *e;
    for (int i = 0; i < nelems; i++) LUpvalues(c)[i] = nullptr;
    return c;
}

// Null arrays with zero sizes keep a half-built prototype valid for FreeProto, also when parsing
// stops with an error.
Proto* NewProto(lua_State* L)
{
    Proto* f = static_cast<Proto*>(Realloc(L, nullptr, 0, sizeof(Proto)));
    LinkObject(L, f, TPROTO);
    f->k = nullptr;
    f->sizek = 0;
    f->p = nullptr;
    f->sizep = 0;
    f->code = nullptr;
    f->sizecode = 0;
    f->sizelineinfo = 0;
    f->sizeupvalues = 0;
    f->nups = 0;
    f->upvalues = nullptr;
    f->numparams = 0;
    f->isVararg = 0;
    f->maxstacksize = 0;
    f->lineinfo = nullptr;
    f->sizelocvars = 0;
    f->locvars = nullptr;
    f->lineDefined = 0;
    f->source = nullptr;
    f->gclist = nullptr;
    return f;
}

// Each size field must hold the allocated capacity, not the used count. Nested prototypes and name
// strings stay, because only the arrays pointing to them belong to f.
void FreeProto(lua_State* L, Proto* f)
{
    FreeVector(L, f->code, f->sizecode);
    FreeVector(L, f->p, f->sizep);
    FreeVector(L, f->k, f->sizek);
    FreeVector(L, f->lineinfo, f->sizelineinfo);
    FreeVector(L, f->locvars, f->sizelocvars);
    FreeVector(L, f->upvalues, f->sizeupvalues);
    FreeMem(L, f, sizeof(Proto));
}

// The open list is sorted from the highest stack slot down, with one entry per slot, so closures
// capturing the same slot share it. With slots 9, 6 and 3 open, a request for 5 stops at 3 and
// inserts before it.
UpVal* FindUpval(lua_State* L, StkId level)
{
    GCObject** pp = &L->openupval;
    while (*pp != nullptr) {
        UpVal* p = static_cast<UpVal*>(*pp);
        if (p->v < level) break;
        if (p->v == level) return p;
        pp = &p->next;
    }
    UpVal* v = static_cast<UpVal*>(Realloc(L, nullptr, 0, sizeof(UpVal)));
    v->tt = TUPVAL;
    v->marked = 0;
    v->v = level;
    SetNil(&v->value);
    v->next = *pp;
    *pp = v;
    return v;
}

// Closes the entries at or above level; the sorted list lets it stop at the first lower one. The
// value moves into the UpVal and v is pointed at it, so closures reading through v see no change.
void CloseUpvals(lua_State* L, StkId level)
{
    while (L->openupval != nullptr) {
        UpVal* p = static_cast<UpVal*>(L->openupval);
        if (p->v < level) break;
        p->value = *p->v;
        p->v = &p->value;
        L->openupval = p->next;
        // Keeps its mark: a collection sweeping a dead thread may close
        // upvalues that live closures still hold.
        p->next = G(L)->rootgc;
        G(L)->rootgc = p;
    }
}

// localNumber counts from 1 among the variables live at pc. With ranges [0,10) and [2,5), number 2
// at pc 3 is the second variable, while at pc 6 it gives null.
const char* GetLocalName(const Proto* f, int localNumber, int pc)
{
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            localNumber--;
            if (localNumber == 0) return GetStr(f->locvars[i].varname);
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Threads and states

static void StackInit(lua_State* L1, lua_State* L)
{
    L1->stack = NewVector<Value>(L, BASIC_STACK_SIZE + EXTRA_STACK);
    L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
    for (int i = 0; i < L1->stacksize; i++) SetNil(L1->stack + i);
    L1->top = L1->stack;
    L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
    L1->base_ci = NewVector<CallInfo>(L, BASIC_CI_SIZE);
    L1->ci = L1->base_ci;
    L1->ci->state = CI_C;
    L1->ci->savedpc = nullptr;
    L1->ci->tailcalls = 0;
    L1->ci->linepc = nullptr;
    SetNil(L1->top++);  // the "function" of the base level
    L1->base = L1->ci->base = L1->top;
    L1->ci->top = L1->top + LUA_MINSTACK;
    L1->size_ci = BASIC_CI_SIZE;
    L1->end_ci = L1->base_ci + L1->size_ci;
}

static void FreeStack(lua_State* L, lua_State* L1)
{
    FreeVector(L, L1->base_ci, L1->size_ci);
    FreeVector(L, L1->stack, L1->stacksize);
}

// Allocates nothing and so cannot fail. The null pointers and zero sizes let CloseState run on a
// state whose opening stopped halfway.
static void PreInitState(lua_State* L)
{
    L->next = nullptr;
    L->tt = TTHREAD;
    L->marked = 0;
    L->stack = nullptr;
    L->stacksize = 0;
    L->errorJmp = nullptr;
    L->allowhook = 1;
    L->resuming = 0;
    L->hookmask = 0;
    L->hookinit = 0;
    L->basehookcount = 0;
    L->hookcount = 0;
    L->hook = nullptr;
    L->openupval = nullptr;
    L->size_ci = 0;
    L->nCcalls = 0;
    L->baseCcalls = 0;
    L->base_ci = L->ci = nullptr;
    L->end_ci = nullptr;
    L->top = L->base = L->stack_last = nullptr;
    L->errfunc = 0;
    L->gclist = nullptr;
    L->l_G = nullptr;
    SetNil(&L->l_gt);
}

lua_State* NewThread(lua_State* L)
{
    lua_State* L1 = static_cast<lua_State*>(Realloc(L, nullptr, 0, sizeof(lua_State)));
    PreInitState(L1);
    // Comes after PreInitState, which clears the link fields, and before StackInit, which may
    // raise: the collector then already owns the thread.
    LinkObject(L, L1, TTHREAD);
    L1->l_G = L->l_G;
    StackInit(L1, L);
    L1->l_gt = L->l_gt;
    // A new thread runs under the hook of the thread that made it.
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    ResetHookCount(L1);
    return L1;
}

void FreeThread(lua_State* L, lua_State* L1)
{
    // Open upvalues point into the stack, so they must take their values out before it is freed.
    CloseUpvals(L1, L1->stack);
    FreeStack(L, L1);
    FreeMem(L, L1, sizeof(lua_State));
}

static void OpenState(lua_State* L, void*)
{
    GlobalState* g = static_cast<GlobalState*>(Realloc(nullptr, nullptr, 0, sizeof(GlobalState)));
    if (g == nullptr) Throw(L, LUA_ERRMEM);
    L->l_G = g;
    g->mainthread = L;
    g->GCthreshold = 0;
    g->strt.size = 0;
    g->strt.nuse = 0;
    g->strt.hash = nullptr;
    SetNil(&g->defaultMeta);
    SetNil(&g->registry);
    InitBuffer(&g->buff);
    g->panic = nullptr;
    g->rootgc = nullptr;
    g->rootudata = nullptr;
    g->tmudata = nullptr;
    SetNil(&g->dummynode.key);
    SetNil(&g->dummynode.val);
    g->dummynode.next = nullptr;
    for (int i = 0; i < TM_N; i++) g->tmname[i] = nullptr;
    g->memErrMsg = nullptr;
    g->running = L;
    g->nblocks = sizeof(lua_State) + sizeof(GlobalState);
    StackInit(L, L);
    // The default metatable stands for "no metatable"; it is its own.
    Table* dm = NewTable(L, 0, 0);
    SetTab(&g->defaultMeta, dm);
    dm->metatable = dm;
    SetTab(&L->l_gt, NewTable(L, 0, 4));
    SetTab(&g->registry, NewTable(L, 4, 4));
    // NewLString indexes the bucket array without testing for an empty table, so this has to
    // precede the first string.
    ResizeStringTable(L, MINSTRTABSIZE);
    InitTagMethods(L);
    InitReservedWords(L);
    // Made in advance because no string could be allocated once memory has run out; the fixed mark
    // keeps it from being collected.
    g->memErrMsg = NewString(L, "not enough memory");
    g->memErrMsg->marked |= MARK_FIXED;
    g->GCthreshold = 4 * g->nblocks;
}

static void CloseState(lua_State* L)
{
    GlobalState* g = G(L);
    if (g != nullptr) {
        FreeAllObjects(L);
        for (int i = 0; i < g->strt.size; i++) {
            GCObject* o = g->strt.hash[i];
            while (o != nullptr) {
                GCObject* next = o->next;
                FreeString(L, static_cast<TString*>(o));
                o = next;
            }
        }
        FreeVector(L, g->strt.hash, g->strt.size);
        FreeBuffer(L, &g->buff);
    }
    FreeStack(L, L);
    // Plain free, because Realloc would update nblocks inside the block it had just released.
    if (g != nullptr) free(g);
    free(L);
}

static void CallAllGcTmProtected(lua_State* L, void*)
{
    CallAllGcTm(L);
}

}  // namespace Vask::Script

using namespace Vask::Script;

lua_State* lua_open()
{
    lua_State* L = static_cast<lua_State*>(Realloc(nullptr, nullptr, 0, sizeof(lua_State)));
    if (L == nullptr) return nullptr;
    PreInitState(L);
    if (RunProtected(L, OpenState, nullptr) != 0) {
        CloseState(L);
        return nullptr;
    }
    return L;
}

// Any thread of the state may be passed; the work moves to the main thread. An error in a
// finaliser ends that protected run, so each new run starts from a reset call stack until one
// finishes without error.
void lua_close(lua_State* L)
{
    L = G(L)->mainthread;
    CloseUpvals(L, L->stack);
    SeparateAllUdata(L);
    L->errfunc = 0;
    do {
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->nCcalls = 0;
    } while (RunProtected(L, CallAllGcTmProtected, nullptr) != 0);
    CloseState(L);
}
