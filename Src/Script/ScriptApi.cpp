// The C interface over the interpreter's internals.
#include "Base/Log.h"
#include "Script/ScriptCore.h"

using namespace Vask::Script;

namespace {

// The value at an index, or null for an index above the top or an upvalue
// index beyond the running closure's upvalues.
Value* Index2Adr(lua_State* L, int idx)
{
    // Index 1 is base[0]. With three values on the stack, index 4 lands exactly on the top and
    // yields null rather than a stale slot.
    if (idx > 0) {
        StkId o = L->base + (idx - 1);
        return o >= L->top ? nullptr : o;
    }
    // Ordinary negative indices lie above -10000, so one comparison separates them from the
    // pseudo-indices handled below.
    if (idx > LUA_REGISTRYINDEX) {
        // A negative index counts down from the top, never below the
        // running function's base.
        VASK_DEBUG_ASSERT(idx != 0 && -idx <= L->top - L->base);
        return L->top + idx;
    }
    switch (idx) {
    case LUA_REGISTRYINDEX: return Registry(L);
    case LUA_GLOBALSINDEX: return Gt(L);
    default: {
        Closure* func = CiFunc(L->ci);
        // Upvalue indices run downwards from the globals index: -10002 gives n = 1, which is
        // element 0 of the closure's upvalues.
        int n = LUA_GLOBALSINDEX - idx;
        if (!func->isC || n > func->nupvalues) return nullptr;
        return &CUpvalues(func)[n - 1];
    }
    }
}

Value* Adr(lua_State* L, int idx)
{
    Value* o = Index2Adr(L, idx);
    static Value none;
    if (o == nullptr) {
        SetNil(&none);
        return &none;
    }
    return o;
}

// Unlike the plain SetX and IncrTop pairs further down, this checks the room that lua_checkstack
// reserves by raising the call record's top.
inline void Push(lua_State* L, const Value* v)
{
    VASK_DEBUG_ASSERT(L->top < L->ci->top);  // the C function's checked stack room
    *L->top = *v;
    IncrTop(L);
}

// Carries the arguments of a call through the single void pointer that PCall passes on to FCall.
struct CallS {
    StkId func;
    int nresults;
};

void FCall(lua_State* L, void* ud)
{
    CallS* c = static_cast<CallS*>(ud);
    Call(L, c->func, c->nresults);
}

// The same kind of parcel for lua_cpcall, holding a bare C function and its argument because no
// closure exists yet.
struct CCallS {
    lua_CFunction func;
    void* ud;
};

// Builds the closure inside the protected call, so that an error raised while allocating it is
// caught like an error from the function itself. The function then finds the user pointer as its
// one argument, and its results are dropped.
void FCCall(lua_State* L, void* ud)
{
    CCallS* c = static_cast<CCallS*>(ud);
    Closure* cl = NewCClosure(L, 0);
    cl->f = c->func;
    SetCl(L->top, cl);
    IncrTop(L);
    SetLightUd(L->top, c->ud);
    IncrTop(L);
    Call(L, L->top - 2, 0);
}

// Finds upvalue n, counted from 1, for lua_getupvalue and lua_setupvalue. Success is signalled by
// a non-null name, and the callers test for null alone. On failure *val is left untouched.
const char* AuxUpvalue(lua_State* L, const Value* fi, int n, Value** val)
{
    if (fi == nullptr || fi->tt != TFUNCTION || n < 1) return nullptr;
    Closure* f = ClValue(fi);
    if (f->isC) {
        if (n > f->nupvalues) return nullptr;
        *val = &CUpvalues(f)[n - 1];
        return "";
    }
    Proto* p = f->p;
    // Both limits are needed: the name comes from the prototype's list and the value from the
    // closure's own list.
    if (n > p->sizeupvalues || n > f->nupvalues) return nullptr;
    *val = LUpvalues(f)[n - 1]->v;
    (void)L;
    return GetStr(p->upvalues[n - 1]);
}

}  // namespace

// The handler sits in the global state, which every thread of this interpreter shares. The
// previous one is returned so that a caller can put it back.
lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf)
{
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}

lua_State* lua_newthread(lua_State* L)
{
    // The collector gets its turn before the allocation. Run between NewThread and the push, it
    // could free a thread that nothing refers to yet. The other creating functions here keep the
    // same order.
    CheckGC(L);
    lua_State* L1 = NewThread(L);
    SetThread(L->top, L1);
    IncrTop(L);
    return L1;
}

// ---------------------------------------------------------------------------
// Stack manipulation

int lua_gettop(lua_State* L) { return int(L->top - L->base); }

void lua_settop(lua_State* L, int idx)
{
    // Growing fills the new slots with nil: from 2 values, an index of 4 writes two nils. No room
    // is reserved here, so call lua_checkstack first when growing far.
    if (idx >= 0) {
        while (L->top < L->base + idx) SetNil(L->top++);
        L->top = L->base + idx;
    } else {
        // An index of -1 leaves the top alone, and -3 removes two values, which is what lua_pop(L,
        // 2) passes.
        L->top += idx + 1;
    }
}

// Closes the gap by moving the higher values down one slot. The index has to name a real stack
// slot, as the loop walks from it up to the top.
void lua_remove(lua_State* L, int idx)
{
    StkId p = Adr(L, idx);
    while (++p < L->top) *(p - 1) = *p;
    L->top--;
}

// Uses the free slot at the top as scratch space. For a b c and index 1, the shift leaves a a b c,
// and the c saved at the old top then goes into slot 1, giving c a b. The height does not change.
void lua_insert(lua_State* L, int idx)
{
    StkId p = Adr(L, idx);
    for (StkId q = L->top; q > p; q--) *q = *(q - 1);
    *p = *L->top;
}

// Writes through Adr, so a pseudo-index works as well: with LUA_GLOBALSINDEX this exchanges the
// thread's table of globals.
void lua_replace(lua_State* L, int idx)
{
    *Adr(L, idx) = *(L->top - 1);
    L->top--;
}

void lua_pushvalue(lua_State* L, int idx)
{
    Value v = *Adr(L, idx);
    Push(L, &v);
}

// Returns 0 without changing anything when the running function would hold more than MAX_CSTACK
// values.
int lua_checkstack(lua_State* L, int size)
{
    if ((L->top - L->base) + size > MAX_CSTACK) return 0;
    CheckStack(L, size);
    // Computed after CheckStack, because growing may move the stack and leave older pointers
    // behind. The limit is raised here but not lowered, so repeated calls with smaller sizes do no
    // harm.
    if (L->ci->top < L->top + size) L->ci->top = L->top + size;
    return 1;
}

// Lowers the source's top first and then copies upwards from the slots just released, which keeps
// the order of the values. Both threads should belong to the same global state.
void lua_xmove(lua_State* from, lua_State* to, int n)
{
    if (from == to) return;
    CheckStack(to, n);
    from->top -= n;
    for (int i = 0; i < n; i++) *to->top++ = from->top[i];
}

// ---------------------------------------------------------------------------
// Access functions

int lua_type(lua_State* L, int idx)
{
    // Index2Adr rather than Adr, so that an absent argument stays distinguishable from an explicit
    // nil.
    const Value* o = Index2Adr(L, idx);
    return o == nullptr ? LUA_TNONE : o->tt;
}

const char* lua_typename(lua_State*, int t)
{
    if (t < LUA_TNONE || t > LUA_TTHREAD) return "?";
    return TypeName(t);
}

int lua_iscfunction(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o != nullptr && o->tt == TFUNCTION && ClValue(o)->isC;
}

// Decided by whether the conversion succeeds, not by the type tag. The converted value is
// discarded and the stack slot stays as it was.
int lua_isnumber(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    int32_t n;
    return o != nullptr && ToInteger(o, &n);
}

int lua_isfloat(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o != nullptr && (o->tt == TNUMBER || o->tt == TFLOAT || o->tt == TSTRING);
}

int lua_isstring(lua_State* L, int idx)
{
    return lua_isfloat(L, idx);
}

// Wider than the lua_isboolean macro, since integers pass too.
int lua_isbool(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o != nullptr && (o->tt == TBOOLEAN || o->tt == TNUMBER);
}

int lua_isuserdata(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o != nullptr && (o->tt == TUSERDATA || o->tt == TLIGHTUSERDATA);
}

// An absent value equals nothing, not even another absent value. The same holds in lua_equal,
// which unlike this function may run a metamethod.
int lua_rawequal(lua_State* L, int index1, int index2)
{
    const Value* o1 = Index2Adr(L, index1);
    const Value* o2 = Index2Adr(L, index2);
    return o1 != nullptr && o2 != nullptr && RawEqual(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2)
{
    const Value* o1 = Index2Adr(L, index1);
    const Value* o2 = Index2Adr(L, index2);
    return o1 != nullptr && o2 != nullptr && EqualObj(L, o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2)
{
    const Value* o1 = Index2Adr(L, index1);
    const Value* o2 = Index2Adr(L, index2);
    if (o1 == nullptr || o2 == nullptr) return 0;
    // Local copies keep the operands valid should a metamethod run by the comparison move the
    // stack.
    Value a = *o1;
    Value b = *o2;
    return LessThan(L, &a, &b);
}

// A result of 0 may mean a real zero or a value that does not convert; luaL_checknumber asks
// lua_isnumber to tell them apart.
lua_Number lua_tonumber(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    int32_t n;
    if (o != nullptr && ToInteger(o, &n)) return n;
    return 0;
}

float lua_tofloat(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    if (o == nullptr) return 0.0f;
    if (o->tt == TFLOAT) return o->v.f;
    // Single precision holds integers exactly up to 16777216; 16777217 comes back as 16777216.0f.
    if (o->tt == TNUMBER) return float(o->v.i);
    return 0.0f;
}

int lua_toboolean(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o != nullptr && !IsFalse(o);
}

// Converts in place: a number in the slot becomes a string for good. Do not call it on a key
// during a lua_next traversal, because the next step would look up the changed key. The text lives
// as long as its string stays reachable.
const char* lua_tostring(lua_State* L, int idx)
{
    Value* o = Index2Adr(L, idx);
    if (o == nullptr) return nullptr;
    if (o->tt == TSTRING) return GetStr(StrValue(o));
    if (!ToStringInPlace(L, o)) return nullptr;
    const char* s = GetStr(StrValue(o));
    CheckGC(L);
    return s;
}

size_t lua_strlen(lua_State* L, int idx)
{
    Value* o = Index2Adr(L, idx);
    if (o == nullptr) return 0;
    if (o->tt == TSTRING) return StrValue(o)->len;
    if (!ToStringInPlace(L, o)) return 0;
    // The length is taken before the collector runs, so o is not used afterwards.
    size_t l = StrValue(o)->len;
    CheckGC(L);
    return l;
}

lua_CFunction lua_tocfunction(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o == nullptr || o->tt != TFUNCTION || !ClValue(o)->isC ? nullptr : ClValue(o)->f;
}

// A full userdata yields the address of its block, a light one the pointer it stores.
void* lua_touserdata(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    if (o == nullptr) return nullptr;
    if (o->tt == TUSERDATA) return UdataBlock(UdValue(o));
    if (o->tt == TLIGHTUSERDATA) return o->v.p;
    return nullptr;
}

lua_State* lua_tothread(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    return o == nullptr || o->tt != TTHREAD ? nullptr : ThValue(o);
}

// Meant for identity, such as comparing or printing. Tables, functions and threads give the
// address of their collectable object.
const void* lua_topointer(lua_State* L, int idx)
{
    const Value* o = Index2Adr(L, idx);
    if (o == nullptr) return nullptr;
    switch (o->tt) {
    case TTABLE:
    case TFUNCTION:
    case TTHREAD: return o->v.gc;
    case TUSERDATA:
    case TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Push functions

void lua_pushnil(lua_State* L)
{
    SetNil(L->top);
    IncrTop(L);
}

void lua_pushnumber(lua_State* L, lua_Number n)
{
    SetInt(L->top, n);
    IncrTop(L);
}

void lua_pushfloat(lua_State* L, float f)
{
    SetFloat(L->top, f);
    IncrTop(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t len)
{
    CheckGC(L);
    SetStr(L->top, NewLString(L, s, len));
    IncrTop(L);
}

// Length comes from strlen, so text with embedded zeros needs lua_pushlstring. A null pointer
// pushes nil.
void lua_pushstring(lua_State* L, const char* s)
{
    if (s == nullptr)
        lua_pushnil(L);
    else
        lua_pushlstring(L, s, strlen(s));
}

// The returned text belongs to the string just pushed and should not be kept once that string is
// popped.
const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp)
{
    CheckGC(L);
    return PushVFString(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...)
{
    CheckGC(L);
    va_list argp;
    va_start(argp, fmt);
    const char* ret = PushVFString(L, fmt, argp);
    va_end(argp);
    return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n)
{
    CheckGC(L);
    Closure* cl = NewCClosure(L, n);
    cl->f = fn;
    // The popped values stay intact above the lowered top until the loop has copied them. With n =
    // 2 the value pushed first becomes upvalue 1 and the last one upvalue 2.
    L->top -= n;
    while (n-- > 0) CUpvalues(cl)[n] = L->top[n];
    SetCl(L->top, cl);
    IncrTop(L);
}

void lua_pushboolean(lua_State* L, int b)
{
    SetBool(L->top, b);
    IncrTop(L);
}

void lua_pushlightuserdata(lua_State* L, void* p)
{
    SetLightUd(L->top, p);
    IncrTop(L);
}

// ---------------------------------------------------------------------------
// Get functions

void lua_gettable(lua_State* L, int idx)
{
    const Value* t = Adr(L, idx);
    // Looked up into a local first, since an index metamethod can move the stack; the target slot
    // is computed afresh afterwards. The value takes the place of the key.
    Value v = GetTable(L, t, L->top - 1);
    *(L->top - 1) = v;
}

// Skips metamethods and does not test the type, so the value at the index must be a table.
void lua_rawget(lua_State* L, int idx)
{
    const Value* t = Adr(L, idx);
    *(L->top - 1) = *TableGet(TabValue(t), L->top - 1);
}

void lua_rawgeti(lua_State* L, int idx, int n)
{
    const Value* t = Adr(L, idx);
    Value v = *TableGetInt(TabValue(t), n);
    Push(L, &v);
}

void lua_newtable(lua_State* L)
{
    CheckGC(L);
    SetTab(L->top, NewTable(L, 0, 0));
    IncrTop(L);
}

// Pushes nothing when it returns 0, so callers may pop a metatable only after a 1.
int lua_getmetatable(lua_State* L, int objindex)
{
    const Value* obj = Index2Adr(L, objindex);
    if (obj == nullptr) return 0;
    Table* mt = MetatableOf(L, obj);
    if (mt == nullptr) return 0;
    SetTab(L->top, mt);
    IncrTop(L);
    return 1;
}

// Lua functions carry their own table of globals; C functions and other values report the
// thread's.
void lua_getfenv(lua_State* L, int idx)
{
    const Value* o = Adr(L, idx);
    Value v = (o->tt == TFUNCTION && !ClValue(o)->isC) ? ClValue(o)->g : *Gt(L);
    Push(L, &v);
}

// The block stays valid only while the userdata is reachable, at first through the stack slot
// pushed here.
void* lua_newuserdata(lua_State* L, size_t size)
{
    CheckGC(L);
    Udata* u = NewUdata(L, size);
    SetUd(L->top, u);
    IncrTop(L);
    return UdataBlock(u);
}

// ---------------------------------------------------------------------------
// Set functions

void lua_settable(lua_State* L, int idx)
{
    const Value* t = Adr(L, idx);
    SetTable(L, t, L->top - 2, L->top - 1);
    // Key and value leave the stack after the store, because a metamethod may still need them
    // while SetTable runs.
    L->top -= 2;
}

void lua_rawset(lua_State* L, int idx)
{
    // The index is resolved before the pop, so a relative one counts the key and value too: a
    // table just below them is -3.
    const Value* t = Adr(L, idx);
    *TableSet(L, TabValue(t), L->top - 2) = *(L->top - 1);
    L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n)
{
    const Value* o = Adr(L, idx);
    *TableSetInt(L, TabValue(o), n) = *(L->top - 1);
    L->top--;
}

// Takes a table or nil from the top and pops it even when the object cannot have its own metatable
// and 0 is returned. Nil installs the shared default metatable instead of a null pointer.
int lua_setmetatable(lua_State* L, int objindex)
{
    Value* obj = Adr(L, objindex);
    const Value* mt = L->top - 1;
    Table* h = IsNil(mt) ? TabValue(&G(L)->defaultMeta) : TabValue(mt);
    int res = 1;
    switch (obj->tt) {
    case TTABLE: TabValue(obj)->metatable = h; break;
    case TUSERDATA: UdValue(obj)->metatable = h; break;
    default: res = 0; break;
    }
    L->top--;
    return res;
}

int lua_setfenv(lua_State* L, int idx)
{
    Value* o = Adr(L, idx);
    L->top--;
    if (o->tt != TFUNCTION || ClValue(o)->isC) return 0;
    // Reads the slot just released by the pop; nothing has been pushed over it.
    ClValue(o)->g = *L->top;
    return 1;
}

// ---------------------------------------------------------------------------
// Calls

void lua_call(lua_State* L, int nargs, int nresults)
{
    // The function lies below its arguments: with two arguments on top it is three slots down.
    StkId func = L->top - (nargs + 1);
    Call(L, func, nresults);
}

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc)
{
    // The handler and the function are passed as offsets because the stack may move during the
    // call. Offset 0 stands for no handler.
    ptrdiff_t func = errfunc == 0 ? 0 : SaveStack(L, Adr(L, errfunc));
    CallS c;
    c.func = L->top - (nargs + 1);
    c.nresults = nresults;
    return PCall(L, FCall, &c, SaveStack(L, c.func), func);
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud)
{
    CCallS c;
    c.func = func;
    c.ud = ud;
    return PCall(L, FCCall, &c, SaveStack(L, L->top), 0);
}

// ---------------------------------------------------------------------------
// Garbage collection

int lua_getgcthreshold(lua_State* L) { return int(G(L)->GCthreshold >> 10); }

// Shifting by 10 turns bytes into kilobytes and rounds down, so 2047 bytes report as 1.
int lua_getgccount(lua_State* L) { return int(G(L)->nblocks >> 10); }

void lua_setgcthreshold(lua_State* L, int newthreshold)
{
    // 4194304 KB shifted left by 10 would be 4294967296, one more than 32 bits hold, so it is
    // clamped to the largest value. Negative arguments turn into huge unsigned ones and take this
    // branch as well.
    if (unsigned(newthreshold) >= 4194304u)
        G(L)->GCthreshold = 4294967295u;
    else
        G(L)->GCthreshold = size_t(unsigned(newthreshold)) << 10;
    // Applies the new limit at once, so a threshold of 0 forces a collection.
    CheckGC(L);
}

// ---------------------------------------------------------------------------
// Miscellaneous

const char* lua_version() { return LUA_VERSION; }

// Raises the value on the top as the error and does not return. The int result lets C functions
// write it as a return expression.
int lua_error(lua_State* L)
{
    ErrorMsg(L);
}

int lua_next(lua_State* L, int idx)
{
    const Value* t = Adr(L, idx);
    // The key on the top is replaced by the next key and its value is written one slot above,
    // which IncrTop then covers. At the end the key is popped. Start with a nil key.
    bool more = TableNext(L, TabValue(t), L->top - 1);
    if (more)
        IncrTop(L);
    else
        L->top--;
    return more;
}

void lua_concat(lua_State* L, int n)
{
    if (n >= 2) {
        CheckGC(L);
        // The last operand is given relative to the base. With five values and n = 3 it is 4, and
        // dropping two slots leaves the result as the third value. A single value is already its
        // own result.
        Concat(L, n, int(L->top - L->base) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        SetStr(L->top, NewLString(L, "", 0));
        IncrTop(L);
    }
}

int lua_pushupvalues(lua_State* L)
{
    Closure* func = CiFunc(L->ci);
    int n = func->nupvalues;
    // Leaves the running C function its usual minimum of free slots beyond the copies.
    CheckStack(L, n + LUA_MINSTACK);
    for (int i = 0; i < n; i++) *L->top++ = CUpvalues(func)[i];
    return n;
}

const char* lua_getupvalue(lua_State* L, int funcindex, int n)
{
    Value* val = nullptr;
    const char* name = AuxUpvalue(L, Index2Adr(L, funcindex), n, &val);
    if (name != nullptr) {
        Value v = *val;
        Push(L, &v);
    }
    return name;
}

// Pops the new value only on success; after a null result it is still on the stack for the caller
// to remove.
const char* lua_setupvalue(lua_State* L, int funcindex, int n)
{
    Value* val = nullptr;
    const char* name = AuxUpvalue(L, Index2Adr(L, funcindex), n, &val);
    if (name != nullptr) {
        L->top--;
        *val = *L->top;
    }
    return name;
}
