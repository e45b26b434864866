// Calls, the value stack and call records, protected calls and error
// propagation, chunk loading and coroutines.
//
// Errors unwind with a C++ exception (ScriptUnwind) that the innermost
// protected call catches, so native functions may hold objects with
// destructors across interpreter calls.
#include "Script/ScriptCore.h"

#include <cstdlib>

namespace Vask::Script {

// ---------------------------------------------------------------------------
// Errors

void Throw(lua_State* L, int errcode)
{
    // The code travels in the ErrorJump; the exception only names the record it is meant for,
    // which RunProtected compares.
    if (L->errorJmp != nullptr) {
        L->errorJmp->status = errcode;
        throw ScriptUnwind{L->errorJmp};
    }
    if (G(L)->panic != nullptr) G(L)->panic(L);
    exit(EXIT_FAILURE);
}

// Links a record on the native stack into the state's chain for the time f runs. The result is 0
// when f came back normally, or the code that Throw stored.
int RunProtected(lua_State* L, ProtectedFn f, void* ud)
{
    ErrorJump lj;
    lj.status = 0;
    lj.previous = L->errorJmp;
    L->errorJmp = &lj;
    try {
        f(L, ud);
    } catch (const ScriptUnwind& u) {
        // Each state has its own chain, so the innermost catch block on the native stack may
        // belong to another one. The exception is passed on until it reaches its target.
        if (u.target != &lj) {
            L->errorJmp = lj.previous;
            throw;
        }
    }
    L->errorJmp = lj.previous;
    return lj.status;
}

// The message on top is copied down before the top is lowered. A memory error uses a ready-made
// string, because building one could fail again.
void SetErrorObj(lua_State* L, int errcode, StkId oldtop)
{
    switch (errcode) {
    case LUA_ERRMEM: SetStr(oldtop, G(L)->memErrMsg); break;
    case LUA_ERRERR: SetStr(oldtop, NewString(L, "error in error handling")); break;
    case LUA_ERRSYNTAX:
    case LUA_ERRRUN: *oldtop = *(L->top - 1); break;
    default: SetNil(oldtop); break;
    }
    L->top = oldtop + 1;
}

// After an overflow the record array stays larger than MAX_CALLS, and GrowCI would treat the next
// overflow as an error in error handling. Shrinking it makes that an ordinary "stack overflow"
// again.
void RestoreStackLimit(lua_State* L)
{
    if (L->size_ci > MAX_CALLS) {
        int inuse = int(L->ci - L->base_ci);
        if (inuse + 1 < MAX_CALLS) ReallocCI(L, MAX_CALLS);
    }
}

// The stack top is passed as an offset and the call record kept as an index, because both arrays
// may move while func runs. An error skips the normal way out through PostCall and Call, so the
// state they would have unwound is put back here.
int PCall(lua_State* L, ProtectedFn func, void* u, ptrdiff_t oldtop, ptrdiff_t ef)
{
    int oldnCcalls = L->nCcalls;
    ptrdiff_t oldci = L->ci - L->base_ci;
    uint8_t oldAllowHook = L->allowhook;
    ptrdiff_t oldErrfunc = L->errfunc;
    L->errfunc = ef;
    int status = RunProtected(L, func, u);
    if (status != 0) {
        StkId top = RestoreStack(L, oldtop);
        // Open upvalues point into the stack, so they are closed before SetErrorObj overwrites the
        // slot at top.
        CloseUpvals(L, top);
        SetErrorObj(L, status, top);
        L->nCcalls = oldnCcalls;
        L->ci = L->base_ci + oldci;
        L->base = L->ci->base;
        L->allowhook = oldAllowHook;
        RestoreStackLimit(L);
    }
    L->errfunc = oldErrfunc;
    return status;
}

// ---------------------------------------------------------------------------
// Stack and call records

static void CorrectStack(lua_State* L, Value* oldstack)
{
    // A pointer that was 7 slots into the old block ends 7 slots into the new one. Any further
    // pointer into the stack kept in the state has to be moved here too.
    auto move = [&](StkId p) { return L->stack + (p - oldstack); };
    L->top = move(L->top);
    for (GCObject* up = L->openupval; up != nullptr; up = up->next) {
        UpVal* uv = static_cast<UpVal*>(up);
        uv->v = move(uv->v);
    }
    for (CallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = move(ci->top);
        ci->base = move(ci->base);
    }
    L->base = move(L->base);
}

void ReallocStack(lua_State* L, int newsize)
{
    Value* oldstack = L->stack;
    // Realloc may move the block: keep the old address only as a number.
    Value* newstack = static_cast<Value*>(Realloc(L, L->stack, sizeof(Value) * size_t(L->stacksize), sizeof(Value) * size_t(newsize)));
    for (int i = L->stacksize; i < newsize; i++) SetNil(newstack + i);
    L->stack = newstack;
    L->stacksize = newsize;
    L->stack_last = L->stack + newsize - EXTRA_STACK - 1;
    CorrectStack(L, oldstack);
}

void GrowStack(lua_State* L, int n)
{
    // Doubling adds stacksize slots, enough whenever n is no larger: 40 slots and n = 10 give 80.
    // With n = 100 the size becomes 140 + EXTRA_STACK.
    if (n <= L->stacksize)
        ReallocStack(L, 2 * L->stacksize);
    else
        ReallocStack(L, L->stacksize + n + EXTRA_STACK);
}

void ReallocCI(lua_State* L, int newsize)
{
    ptrdiff_t ciIndex = L->ci - L->base_ci;
    ReallocVector(L, L->base_ci, L->size_ci, newsize);
    L->size_ci = newsize;
    L->ci = L->base_ci + ciIndex;
    L->end_ci = L->base_ci + L->size_ci;
}

static void GrowCI(lua_State* L)
{
    if (L->size_ci > MAX_CALLS) Throw(L, LUA_ERRERR);  // overflow while handling overflow
    ReallocCI(L, 2 * L->size_ci);
    // The array is already enlarged when this is raised, which leaves an error handler some
    // records to run in.
    if (L->size_ci > MAX_CALLS) RunError(L, "stack overflow");
}

// ---------------------------------------------------------------------------
// Calls

static void AdjustVarargs(lua_State* L, int nfixargs, ptrdiff_t baseOffset)
{
    // With 2 fixed parameters and 5 arguments, the 3 extras go to indexes 1 to 3, "n" is 3, and
    // the table takes the third argument's slot. With 1 argument, a nil fills the second slot and
    // "n" is 0.
    int actual = int(L->top - RestoreStack(L, baseOffset));
    if (actual < nfixargs) {
        CheckStack(L, nfixargs - actual);
        for (; actual < nfixargs; ++actual) SetNil(L->top++);
    }
    actual -= nfixargs;
    Table* htab = NewTable(L, actual, 1);
    for (int i = 0; i < actual; i++) *TableSetInt(L, htab, i + 1) = *(L->top - actual + i);
    SetInt(TableSetStr(L, htab, NewString(L, "n")), actual);
    L->top -= actual;
    SetTab(L->top, htab);
    IncrTop(L);
}

static StkId TryFuncTm(lua_State* L, StkId func)
{
    // Turns obj, a, b on the stack into handler, obj, a, b, so the handler gets the called object
    // as its first argument.
    const Value* tm = GetTmByObj(L, func, TM_CALL);
    if (tm == nullptr || tm->tt != TFUNCTION) TypeError(L, func, "call");
    Value f = *tm;
    ptrdiff_t funcr = SaveStack(L, func);
    CheckStack(L, 1);
    func = RestoreStack(L, funcr);
    for (StkId p = L->top; p > func; p--) *p = *(p - 1);
    L->top++;
    *func = f;
    return func;
}

// A script function only gets its frame here and the caller must go on to Execute; a native one is
// run at once. firstResult is set for NativeDone alone. The stack may move on the way, so the
// function's slot is worked out again from funcr.
CallKind PreCall(lua_State* L, StkId func, StkId* firstResult)
{
    ptrdiff_t funcr = SaveStack(L, func);
    if (func->tt != TFUNCTION) func = TryFuncTm(L, func);
    if (L->ci + 1 == L->end_ci) GrowCI(L);
    Closure* cl = ClValue(RestoreStack(L, funcr));
    if (!cl->isC) {
        Proto* p = cl->p;
        if (p->isVararg) AdjustVarargs(L, p->numparams, funcr + ptrdiff_t(sizeof(Value)));
        CheckStack(L, p->maxstacksize);
        CallInfo* ci = ++L->ci;
        L->base = ci->base = RestoreStack(L, funcr) + 1;
        ci->top = L->base + p->maxstacksize;
        ci->savedpc = p->code;
        ci->tailcalls = 0;
        ci->linepc = nullptr;
        ci->state = CI_SAVEDPC;
        while (L->top < ci->top) SetNil(L->top++);
        // Lowers the top when more arguments came than the frame has slots.
        L->top = ci->top;
        if (L->hookmask & LUA_MASKCALL) CallHook(L, LUA_HOOKCALL, -1);
        return CallKind::Script;
    }
    CheckStack(L, LUA_MINSTACK);
    CallInfo* ci = ++L->ci;
    L->base = ci->base = RestoreStack(L, funcr) + 1;
    ci->top = L->top + LUA_MINSTACK;
    ci->state = CI_C;
    ci->savedpc = nullptr;
    ci->tailcalls = 0;
    ci->linepc = nullptr;
    if (L->hookmask & LUA_MASKCALL) CallHook(L, LUA_HOOKCALL, -1);
    int n = cl->f(L);
    // lua_yield returns -1, and the native function hands it on as its own result.
    if (n < 0) return CallKind::Yield;
    *firstResult = L->top - n;
    return CallKind::NativeDone;
}

static StkId CallReturnHooks(lua_State* L, StkId firstResult)
{
    ptrdiff_t fr = SaveStack(L, firstResult);
    CallHook(L, LUA_HOOKRET, -1);
    if (!(L->ci->state & CI_C)) {
        // One event for each call the record stood for.
        while (L->ci->tailcalls-- > 0) CallHook(L, LUA_HOOKTAILRET, -1);
    }
    return RestoreStack(L, fr);
}

// Copies results down over the function's slot. With 3 wanted and 1 given, two nils follow.
// LUA_MULTRET is -1 and counts away from 0, so every result is copied and no nil is added.
void PostCall(lua_State* L, int wanted, StkId firstResult)
{
    if (L->hookmask & LUA_MASKRET) firstResult = CallReturnHooks(L, firstResult);
    StkId res = L->base - 1;
    L->ci--;
    L->base = L->ci->base;
    while (wanted != 0 && firstResult < L->top) {
        *res++ = *firstResult++;
        wanted--;
    }
    while (wanted-- > 0) SetNil(res++);
    L->top = res;
}

void Call(lua_State* L, StkId func, int nResults)
{
    // The ordinary error is raised exactly at the limit. Calls made beyond it, as by an error
    // handler, get another eighth of the limit before the harder LUA_ERRERR.
    if (++L->nCcalls >= MAX_CCALLS) {
        if (L->nCcalls == MAX_CCALLS)
            RunError(L, "C stack overflow");
        else if (L->nCcalls >= MAX_CCALLS + (MAX_CCALLS >> 3))
            Throw(L, LUA_ERRERR);
    }
    StkId firstResult = nullptr;
    CallKind kind = PreCall(L, func, &firstResult);
    if (kind == CallKind::Script)
        firstResult = Execute(L);
    else if (kind == CallKind::Yield)
        RunError(L, "attempt to yield across metamethod/C-call boundary");
    PostCall(L, nResults, firstResult);
    // An error skips this step; PCall then puts the old count back.
    L->nCcalls--;
    CheckGC(L);
}

// ---------------------------------------------------------------------------
// Loading

int ZioFill(ZIO* z)
{
    size_t size = 0;
    const char* buff = z->reader(z->L, z->data, &size);
    if (buff == nullptr || size == 0) return -1;
    // The first byte is handed out at once, hence size - 1. It is returned unsigned, so 0xFF comes
    // back as 255 and not as the end mark -1.
    z->n = size - 1;
    z->p = buff;
    return static_cast<unsigned char>(*(z->p++));
}

int ZLookahead(ZIO* z)
{
    if (z->n == 0) {
        int c = ZioFill(z);
        if (c == -1) return -1;
        // Undoes the read: for a block of 10 bytes ZioFill leaves n at 9, and this makes it 10
        // with p on the first byte.
        z->n++;
        z->p--;
    }
    return static_cast<unsigned char>(*z->p);
}

namespace {

struct SParser {
    ZIO* z;
    Mbuffer buff;
    bool bin;
};

void FParser(lua_State* L, void* ud)
{
    SParser* p = static_cast<SParser*>(ud);
    // The collector gets its turn first, because the new prototype is held only by a native local
    // until its closure is on the stack.
    CheckGC(L);
    Proto* tf = p->bin ? Undump(L, p->z, &p->buff) : ParseChunk(L, p->z, &p->buff);
    Closure* cl = NewLClosure(L, 0, Gt(L));
    cl->p = tf;
    SetCl(L->top, cl);
    IncrTop(L);
}

}  // namespace

int ProtectedParser(lua_State* L, ZIO* z, bool bin)
{
    SParser p;
    p.z = z;
    p.bin = bin;
    InitBuffer(&p.buff);
    // Errors stop here, so the buffer is freed either way. One value is left on the stack, the
    // closure or the error message.
    int status = PCall(L, FParser, &p, SaveStack(L, L->top), L->errfunc);
    FreeBuffer(L, &p.buff);
    return status;
}

// ---------------------------------------------------------------------------
// Coroutines

static void Resume(lua_State* L, void* ud)
{
    int nargs = *static_cast<int*>(ud);
    CallInfo* ci = L->ci;
    StkId firstResult = nullptr;
    if (ci == L->base_ci) {
        CallKind kind = PreCall(L, L->top - (nargs + 1), &firstResult);
        if (kind == CallKind::NativeDone) {
            PostCall(L, LUA_MULTRET, firstResult);
            return;
        }
        if (kind == CallKind::Yield) return;
    } else if (!(ci->state & CI_C)) {
        // A hook yielded: the instruction it stopped before runs now.
        ci->state |= CI_TRACESKIP;
        L->top = ci->top;
    } else {
        // Finish the call that yielded.
        CallInfo* caller = ci - 1;
        if (caller->state & CI_C) {
            PostCall(L, LUA_MULTRET, L->top - nargs);
            return;
        }
        // The instruction before savedpc is the call that yielded, and its C operand is the wanted
        // count plus one: 3 means two values, 0 means LUA_MULTRET. In the open case the top must
        // stay where it marks the end of the results.
        int nresults = GetArgC(caller->savedpc[-1]) - 1;
        PostCall(L, nresults, L->top - nargs);
        if (nresults >= 0) L->top = L->ci->top;
    }
    firstResult = Execute(L);
    // Execute returns null when the coroutine yielded again; its records then stay for the next
    // resume.
    if (firstResult != nullptr) PostCall(L, LUA_MULTRET, firstResult);
}

static int ResumeError(lua_State* L, const char* msg)
{
    CheckStack(L, 1);
    SetStr(L->top, NewString(L, msg));
    L->top++;
    return LUA_ERRRUN;
}

}  // namespace Vask::Script

using namespace Vask::Script;

int lua_resume(lua_State* L, int nargs)
{
    if (L->ci == L->base_ci) {
        // At the base record a coroutine is either new or finished. A new one has its function
        // below the arguments, so 2 arguments make 3 values; just 2 values mean there is nothing
        // to run.
        if (nargs >= L->top - L->base) return ResumeError(L, "cannot resume dead coroutine");
    } else if (!(L->ci->state & CI_YIELD)) {
        return ResumeError(L, "cannot resume non-suspended coroutine");
    }
    // Native calls count across nested resumes, so that coroutines resuming
    // one another cannot exhaust the native stack.
    lua_State* from = G(L)->running;
    int depth = (from != nullptr && from != L ? from->nCcalls : 0) + 1;
    if (depth >= MAX_CCALLS) return ResumeError(L, "C stack overflow");
    uint8_t oldAllowHook = L->allowhook;
    L->resuming = 1;
    // Both counts start equal, so lua_yield can tell from a higher nCcalls that a native call has
    // begun since.
    L->nCcalls = L->baseCcalls = depth;
    G(L)->running = L;
    if (L->ci != L->base_ci) L->ci->state &= ~CI_YIELD;
    int status = RunProtected(L, Resume, &nargs);
    G(L)->running = from;
    L->resuming = 0;
    L->nCcalls = L->baseCcalls = 0;
    if (status != 0) {
        // An error ends the whole coroutine: PCall goes back to the record it started from, this
        // goes down to the base record.
        L->ci = L->base_ci;
        L->base = L->ci->base;
        CloseUpvals(L, L->base);
        SetErrorObj(L, status, L->base);
        L->allowhook = oldAllowHook;
        RestoreStackLimit(L);
    }
    return status;
}

int lua_yield(lua_State* L, int nresults)
{
    CallInfo* ci = L->ci;
    // A Call is then in progress, and its frame on the native stack cannot be set aside.
    if (L->nCcalls > L->baseCcalls) RunError(L, "attempt to yield across metamethod/C-call boundary");
    if (ci->state & CI_C) {
        if ((ci - 1)->state & CI_C) RunError(L, "cannot yield a C function");
        // Moves the yielded values to the start of the frame: with a, b, c there and nresults 1, c
        // lands at base and the top is one past it.
        if (L->top - nresults > L->base) {
            for (int i = 0; i < nresults; i++) L->base[i] = *(L->top - nresults + i);
            L->top = L->base + nresults;
        }
    }
    ci->state |= CI_YIELD;
    return -1;
}

int lua_load(lua_State* L, lua_Chunkreader reader, void* data, const char* chunkname)
{
    if (chunkname == nullptr) chunkname = "?";
    ZIO z;
    z.L = L;
    z.reader = reader;
    z.data = data;
    z.name = chunkname;
    z.n = 0;
    z.p = nullptr;
    // Peeking leaves the first byte for the parser. 27 is '\033', which opens a precompiled chunk;
    // empty input gives -1 and goes to the text parser.
    int c = ZLookahead(&z);
    return ProtectedParser(L, &z, c == 27);
}
