// The virtual machine: executes the register instructions of script
// functions, with integer and float arithmetic kept apart.
#include "Script/ScriptCore.h"

#include <cmath>
#include <clocale>

namespace Vask::Script {

namespace {

Value CallTmRes(lua_State* L, const Value& f, const Value& p1, const Value& p2)
{
    CheckStack(L, 3);
    L->top[0] = f;
    L->top[1] = p1;
    L->top[2] = p2;
    L->top += 3;
    Call(L, L->top - 3, 1);
    L->top--;
    return *L->top;
}

void CallTm(lua_State* L, const Value& f, const Value& p1, const Value& p2, const Value& p3)
{
    CheckStack(L, 4);
    L->top[0] = f;
    L->top[1] = p1;
    L->top[2] = p2;
    L->top[3] = p3;
    L->top += 4;
    Call(L, L->top - 4, 0);
}

bool IsNumeric(const Value* o) { return o->tt == TNUMBER || o->tt == TFLOAT; }

float ToFloat(const Value* o) { return o->tt == TFLOAT ? o->v.f : float(o->v.i); }

// The signed jump of an instruction as an address offset. Bx is taken
// unsigned and widened before the bias comes off, so that the bias folds
// into the address arithmetic: a jump costs two operations less on the
// path from one instruction's address to the next.
inline ptrdiff_t JumpOffset(Instruction i) { return ptrdiff_t(size_t((i >> POS_BX) & MAXARG_BX)) - MAXARG_SBX; }

int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }

int32_t IntDiv(lua_State* L, int32_t a, int32_t b)
{
    if (b == 0) RunError(L, "attempt to divide by zero");
    if (a == INT32_MIN && b == -1) RunError(L, "integer division overflow");
    return a / b;
}

// Arithmetic outside the fast paths: strings, mixed types, __pow and
// metamethods. The result goes to the register at offset raOff.
void Arith(lua_State* L, ptrdiff_t raOff, const Value* rb, const Value* rc, TagMethod op)
{
    int32_t b;
    int32_t c;
    if (ToInteger(rb, &b) && ToInteger(rc, &c)) {
        int32_t r = 0;
        switch (op) {
        case TM_ADD: r = WrapAdd(b, c); break;
        case TM_SUB: r = WrapSub(b, c); break;
        case TM_MUL: r = WrapMul(b, c); break;
        case TM_DIV: r = IntDiv(L, b, c); break;
        default: {
            // Integer powers are left to the script: the global function __pow.
            const Value* f = TableGetStr(TabValue(Gt(L)), G(L)->tmname[TM_POW]);
            if (f->tt != TFUNCTION) RunError(L, "`__pow' (`^' operator) is not a function");
            Value res = CallTmRes(L, *f, *rb, *rc);
            *RestoreStack(L, raOff) = res;
            return;
        }
        }
        SetInt(RestoreStack(L, raOff), r);
        return;
    }
    if (IsNumeric(rb) && IsNumeric(rc)) {
        float fb = ToFloat(rb);
        float fc = ToFloat(rc);
        float r = 0.0f;
        switch (op) {
        case TM_ADD: r = fb + fc; break;
        case TM_SUB: r = fb - fc; break;
        case TM_MUL: r = fb * fc; break;
        case TM_DIV: r = fb / fc; break;
        default: r = float(pow(double(fb), double(fc))); break;
        }
        SetFloat(RestoreStack(L, raOff), r);
        return;
    }
    const Value* tm = GetTmByObj(L, rb, op);
    if (tm == nullptr) tm = GetTmByObj(L, rc, op);
    if (tm == nullptr) ArithError(L, rb, rc);
    Value res = CallTmRes(L, *tm, *rb, *rc);
    *RestoreStack(L, raOff) = res;
}

void Unm(lua_State* L, ptrdiff_t raOff, const Value* rb)
{
    int32_t v;
    if (ToInteger(rb, &v)) {
        SetInt(RestoreStack(L, raOff), WrapSub(0, v));
        return;
    }
    Value nil;
    SetNil(&nil);
    const Value* tm = GetTmByObj(L, rb, TM_UNM);
    if (tm == nullptr) ArithError(L, rb, &nil);
    Value res = CallTmRes(L, *tm, *rb, nil);
    *RestoreStack(L, raOff) = res;
}

int StrCmp(const TString* ls, const TString* rs)
{
    const char* l = GetStr(ls);
    size_t ll = ls->len;
    const char* r = GetStr(rs);
    size_t lr = rs->len;
    for (;;) {
        int temp = strcoll(l, r);
        if (temp != 0) return temp;
        // Equal up to a zero byte: compare the pieces after it.
        size_t len = strlen(l);
        if (len == lr) return len == ll ? 0 : 1;
        if (len == ll) return -1;
        len++;
        l += len;
        ll -= len;
        r += len;
        lr -= len;
    }
}

// -1 when the two operands do not share the order metamethod.
int CallOrderTm(lua_State* L, const Value* p1, const Value* p2, TagMethod event)
{
    const Value* tm1 = GetTmByObj(L, p1, event);
    if (tm1 == nullptr) return -1;
    const Value* tm2 = GetTmByObj(L, p2, event);
    if (tm2 == nullptr || !RawEqual(tm1, tm2)) return -1;
    Value res = CallTmRes(L, *tm1, *p1, *p2);
    return !IsFalse(&res);
}

bool LessEqual(lua_State* L, const Value* l, const Value* r)
{
    if (l->tt != r->tt) OrderError(L, l, r);
    switch (l->tt) {
    case TNUMBER: return l->v.i <= r->v.i;
    case TFLOAT: return l->v.f <= r->v.f;
    case TSTRING: return StrCmp(StrValue(l), StrValue(r)) <= 0;
    default: break;
    }
    int res = CallOrderTm(L, l, r, TM_LE);
    if (res != -1) return res != 0;
    res = CallOrderTm(L, r, l, TM_LT);
    if (res != -1) return res == 0;
    OrderError(L, l, r);
}

const Value* GetEqualTm(lua_State* L, Table* mt1, Table* mt2)
{
    const Value* tm1 = FastTm(L, mt1, TM_EQ);
    if (tm1 == nullptr) return nullptr;
    if (mt1 == mt2) return tm1;
    const Value* tm2 = FastTm(L, mt2, TM_EQ);
    if (tm2 == nullptr) return nullptr;
    return RawEqual(tm1, tm2) ? tm1 : nullptr;
}

}  // namespace

Value GetTable(lua_State* L, const Value* t, const Value* key)
{
    Value tv = *t;
    Value kv = *key;
    const Value* named = t;  // the operand named in a type error
    for (int loop = 0; loop < MAX_TAG_LOOP; loop++) {
        const Value* tm;
        if (tv.tt == TTABLE) {
            Table* h = TabValue(&tv);
            const Value* res = TableGet(h, &kv);
            if (!IsNil(res) || (tm = FastTm(L, h->metatable, TM_INDEX)) == nullptr) return *res;
        } else if ((tm = GetTmByObj(L, &tv, TM_INDEX)) == nullptr) {
            TypeError(L, named, "index");
        }
        if (tm->tt == TFUNCTION) return CallTmRes(L, *tm, tv, kv);
        tv = *tm;
        named = &tv;
    }
    RunError(L, "loop in gettable");
}

void SetTable(lua_State* L, const Value* t, const Value* key, const Value* val)
{
    Value tv = *t;
    Value kv = *key;
    Value vv = *val;
    const Value* named = t;
    for (int loop = 0; loop < MAX_TAG_LOOP; loop++) {
        const Value* tm;
        if (tv.tt == TTABLE) {
            Table* h = TabValue(&tv);
            const Value* oldval = TableGet(h, &kv);
            if (!IsNil(oldval)) {
                *const_cast<Value*>(oldval) = vv;
                return;
            }
            if ((tm = FastTm(L, h->metatable, TM_NEWINDEX)) == nullptr) {
                *TableSet(L, h, &kv) = vv;
                return;
            }
        } else if ((tm = GetTmByObj(L, &tv, TM_NEWINDEX)) == nullptr) {
            TypeError(L, named, "index");
        }
        if (tm->tt == TFUNCTION) {
            CallTm(L, *tm, tv, kv, vv);
            return;
        }
        tv = *tm;
        named = &tv;
    }
    RunError(L, "loop in settable");
}

bool LessThan(lua_State* L, const Value* l, const Value* r)
{
    if (l->tt != r->tt) OrderError(L, l, r);
    switch (l->tt) {
    case TNUMBER: return l->v.i < r->v.i;
    case TFLOAT: return l->v.f < r->v.f;
    case TSTRING: return StrCmp(StrValue(l), StrValue(r)) < 0;
    default: break;
    }
    int res = CallOrderTm(L, l, r, TM_LT);
    if (res == -1) OrderError(L, l, r);
    return res != 0;
}

bool EqualVal(lua_State* L, const Value* t1, const Value* t2)
{
    const Value* tm = nullptr;
    switch (t1->tt) {
    case TNIL: return true;
    case TNUMBER: return t1->v.i == t2->v.i;
    case TFLOAT: return t1->v.f == t2->v.f;
    case TBOOLEAN: return t1->v.b == t2->v.b;
    case TLIGHTUSERDATA: return t1->v.p == t2->v.p;
    case TUSERDATA:
        if (t1->v.gc == t2->v.gc) return true;
        tm = GetEqualTm(L, UdValue(t1)->metatable, UdValue(t2)->metatable);
        break;
    case TTABLE:
        if (t1->v.gc == t2->v.gc) return true;
        tm = GetEqualTm(L, TabValue(t1)->metatable, TabValue(t2)->metatable);
        break;
    default: return t1->v.gc == t2->v.gc;
    }
    if (tm == nullptr) return false;
    Value res = CallTmRes(L, *tm, *t1, *t2);
    return !IsFalse(&res);
}

static bool ToStr(lua_State* L, Value* o)
{
    return o->tt == TSTRING || ToStringInPlace(L, o);
}

static bool IsStringOrNumber(const Value* o)
{
    return o->tt == TSTRING || o->tt == TNUMBER || o->tt == TFLOAT;
}

// Numbers are written straight into the joined text: no string is made for
// them.
void Concat(lua_State* L, int total, int last)
{
    do {
        StkId top = L->base + last + 1;
        int n = 2;  // values joined in this pass
        if (!IsStringOrNumber(top - 2) || !IsStringOrNumber(top - 1)) {
            // As the operands reach the metamethod: converted where they can be.
            if (ToStr(L, top - 2)) ToStr(L, top - 1);
            const Value* tm = GetTmByObj(L, top - 2, TM_CONCAT);
            if (tm == nullptr) tm = GetTmByObj(L, top - 1, TM_CONCAT);
            if (tm == nullptr) ConcatError(L, top - 2, top - 1);
            Value res = CallTmRes(L, *tm, top[-2], top[-1]);
            top = L->base + last + 1;
            top[-2] = res;
        } else if (top[-1].tt == TSTRING && StrValue(top - 1)->len == 0) {
            ToStr(L, top - 2);  // the result is the other operand, as a string
        } else {
            auto length = [](const Value* o) {
                if (o->tt == TSTRING) return size_t(StrValue(o)->len);
                if (o->tt == TNUMBER) return size_t(IntTextLength(o->v.i));
                char number[NUMBER_TEXT_SIZE];
                return size_t(FormatFloat(number, o->v.f));
            };
            size_t tl = length(top - 1) + length(top - 2);
            while (n < total && IsStringOrNumber(top - n - 1)) {
                tl += length(top - n - 1);
                n++;
            }
            if (tl >= MAX_STRING_TOTAL) RunError(L, "string size overflow");
            char* buffer = OpenSpace(L, &G(L)->buff, tl + 1);  // a number's text ends in a zero
            tl = 0;
            for (int i = n; i > 0; i--) {
                const Value* o = top - i;
                if (o->tt == TSTRING) {
                    size_t l = StrValue(o)->len;
                    memcpy(buffer + tl, GetStr(StrValue(o)), l);
                    tl += l;
                } else {
                    tl += size_t(FormatNumber(buffer + tl, o));
                }
            }
            SetStr(top - n, NewLString(L, buffer, tl));
        }
        total -= n - 1;
        last -= n - 1;
    } while (total > 1);
}

// ---------------------------------------------------------------------------

namespace {

// The rest of an __index chain of tables, from the handler of a table that
// lacks the key: the value, or null when the general path must decide.
[[gnu::noinline]] const Value* IndexThroughTables(lua_State* L, const Value* tm, const Value* key)
{
    for (int loop = 1; loop < MAX_TAG_LOOP && tm->tt == TTABLE; loop++) {
        Table* h = TabValue(tm);
        const Value* res = TableGet(h, key);
        if (!IsNil(res)) return res;
        tm = FastTm(L, h->metatable, TM_INDEX);
        if (tm == nullptr) return res;
    }
    return nullptr;
}

// t[key] when raw look-ups settle it: t is a table that holds the key, or
// whose __index chain of tables leads to one that holds it or has no
// __index. Null when the general path must decide (t is no table, an
// __index is a function or no table, or the chain is too long).
inline const Value* RawIndex(lua_State* L, const Value* t, const Value* key)
{
    if (t->tt != TTABLE) return nullptr;
    Table* h = TabValue(t);
    const Value* res = TableGet(h, key);
    if (!IsNil(res)) return res;
    const Value* tm = FastTm(L, h->metatable, TM_INDEX);
    return tm == nullptr ? res : IndexThroughTables(L, tm, key);
}

// The loop values of a numeric for that are not all integers: strings are
// converted and written back; anything else is an error.
void ForLoopValues(lua_State* L, StkId ra, int32_t* limit, int32_t* step)
{
    if (ra->tt != TNUMBER) RunError(L, "`for' initial value must be a number");
    if (!ToInteger(ra + 1, limit)) RunError(L, "`for' limit must be a number");
    SetInt(ra + 1, *limit);
    if (!ToInteger(ra + 2, step)) RunError(L, "`for' step must be a number");
    SetInt(ra + 2, *step);
}

}  // namespace

// Instructions are dispatched through a table of label addresses. While a
// line or count hook is set, the table in use sends every instruction to the
// hook first. The current instruction's position (ci->savedpc) is stored
// only before an instruction can raise an error, call out or collect; the
// table, the frame and the stack base are reloaded after any call out,
// which may set a hook or move the stack.
StkId Execute(lua_State* L)
{
#define X8(x) x, x, x, x, x, x, x, x
    static_assert(NUM_OPCODES == 35 && SIZE_OP == 6, "one label for each of the 64 opcode values");
    static const void* const s_ops[64] = {
        &&op_MOVE,     &&op_LOADK,    &&op_LOADBOOL, &&op_LOADNIL,  &&op_GETUPVAL, &&op_GETGLOBAL, &&op_GETTABLE,
        &&op_SETGLOBAL, &&op_SETUPVAL, &&op_SETTABLE, &&op_NEWTABLE, &&op_SELF,     &&op_ADD,       &&op_SUB,
        &&op_MUL,      &&op_DIV,      &&op_POW,      &&op_UNM,      &&op_NOT,      &&op_CONCAT,    &&op_JMP,
        &&op_EQ,       &&op_LT,       &&op_LE,       &&op_TEST,     &&op_CALL,     &&op_TAILCALL,  &&op_RETURN,
        &&op_FORLOOP,  &&op_TFORLOOP, &&op_TFORPREP, &&op_SETLIST,  &&op_SETLISTO, &&op_CLOSE,     &&op_CLOSURE,
        X8(&&op_invalid), X8(&&op_invalid), X8(&&op_invalid), &&op_invalid, &&op_invalid, &&op_invalid,
        &&op_invalid, &&op_invalid,
    };
    static const void* const s_hooked[64] = {X8(X8(&&hook))};
#undef X8

    CallInfo* ci;
    Closure* cl;
    uintptr_t kb;  // address of the constants less MAXSTACK values: operand x >= MAXSTACK is at kb + x
    StkId base;
    const Instruction* pc;
    const void* const* disp;
    Instruction i;
    StkId ra;

#define RB() (base + GetArgB(i))
#define KBASE(p) (reinterpret_cast<uintptr_t>((p)->k) - MAXSTACK * sizeof(Value))
#define KST(x) reinterpret_cast<const Value*>(kb + (uintptr_t(x) + MAXSTACK) * sizeof(Value))
#define RK(x) reinterpret_cast<const Value*>((IsK(x) ? kb : reinterpret_cast<uintptr_t>(base)) + uintptr_t(x) * sizeof(Value))
#define RKB() RK(GetArgB(i))
#define RKC() RK(GetArgC(i))
#define DISPATCH()                \
    do {                          \
        i = *pc++;                \
        ra = base + GetArgA(i);   \
        goto* disp[GetOpcode(i)]; \
    } while (0)
#define SAVEPC() (ci->savedpc = pc)
// Everything the loop keeps is taken again from the thread: nothing needs
// to live across the call in a saved register.
#define RELOAD()                                                  \
    do {                                                          \
        ci = L->ci;                                               \
        base = L->base;                                           \
        cl = CiFunc(ci);                                          \
        kb = KBASE(cl->p);                                        \
        disp = L->hookmask >= LUA_MASKLINE ? s_hooked : s_ops;    \
    } while (0)
// Runs x, which may raise an error or call out; ra is stale afterwards.
#define PROTECT(x) \
    do {           \
        SAVEPC();  \
        x;         \
        RELOAD();  \
    } while (0)
// + - * / in place on two integers or two floats (rb and rc, the operands);
// strings, mixed types and metamethods go to Arith.
#define ARITH_OP(intResult, floatResult, event)                 \
    do {                                                        \
        const Value* rb = RKB();                                \
        const Value* rc = RKC();                                \
        if (rb->tt == TNUMBER && rc->tt == TNUMBER) [[likely]] { \
            SetInt(ra, intResult);                              \
            DISPATCH();                                         \
        }                                                       \
        if (rb->tt == TFLOAT && rc->tt == TFLOAT) {             \
            SetFloat(ra, floatResult);                          \
            DISPATCH();                                         \
        }                                                       \
        PROTECT(Arith(L, SaveStack(L, ra), rb, rc, event));     \
        DISPATCH();                                             \
    } while (0)
// A comparison is followed by a jump, skipped when the result differs from
// A; each way has its own dispatch.
#define COMPARE_JUMP(result)              \
    do {                                  \
        if (int(result) != GetArgA(i)) {  \
            pc++;                         \
            DISPATCH();                   \
        }                                 \
        pc += JumpOffset(*pc) + 1;        \
        DISPATCH();                       \
    } while (0)
// < and <= on two integers or two floats in place; the rest in compare.
#define ORDER_OP(op, compare)                                   \
    do {                                                        \
        const Value* rb = RKB();                                \
        const Value* rc = RKC();                                \
        if (rb->tt == TNUMBER && rc->tt == TNUMBER) [[likely]]  \
            COMPARE_JUMP(rb->v.i op rc->v.i);                   \
        if (rb->tt == TFLOAT && rc->tt == TFLOAT)               \
            COMPARE_JUMP(rb->v.f op rc->v.f);                   \
        bool res;                                               \
        PROTECT(res = compare(L, rb, rc));                      \
        COMPARE_JUMP(res);                                      \
    } while (0)

reentry:
    L->ci->state |= CI_HASFRAME;
    pc = L->ci->savedpc;
    RELOAD();
    DISPATCH();

hook:
    SAVEPC();
    if (ci->state & CI_TRACESKIP) {
        ci->state &= ~CI_TRACESKIP;
    } else {
        TraceExec(L, pc - 1);
        RELOAD();
        if (ci->state & CI_YIELD) {
            // The hook yielded: this instruction runs on resume.
            ci->savedpc = pc - 1;
            return nullptr;
        }
        ra = base + GetArgA(i);
    }
    goto* s_ops[GetOpcode(i)];

op_MOVE:
    *ra = *RB();
    DISPATCH();
op_LOADK:
    *ra = *KST(GetArgBx(i));
    DISPATCH();
op_LOADBOOL:
    SetBool(ra, GetArgB(i));
    if (GetArgC(i)) pc++;
    DISPATCH();
op_LOADNIL: {
    StkId rb = RB();
    do {
        SetNil(rb--);
    } while (rb >= ra);
    DISPATCH();
}
op_GETUPVAL:
    *ra = *LUpvalues(cl)[GetArgB(i)]->v;
    DISPATCH();
op_GETGLOBAL: {
    const Value* key = KST(GetArgBx(i));
    if (const Value* res = RawIndex(L, &cl->g, key)) {
        *ra = *res;
        DISPATCH();
    }
    Value v;
    PROTECT(v = GetTable(L, &cl->g, key));
    base[GetArgA(i)] = v;
    DISPATCH();
}
op_GETTABLE: {
    StkId rb = RB();
    const Value* rc = RKC();
    if (const Value* res = RawIndex(L, rb, rc)) {
        *ra = *res;
        DISPATCH();
    }
    Value v;
    PROTECT(v = GetTable(L, rb, rc));
    base[GetArgA(i)] = v;
    DISPATCH();
}
op_SETGLOBAL: {
    const Value* key = KST(GetArgBx(i));
    if (cl->g.tt == TTABLE) {
        Value* slot = const_cast<Value*>(TableGetStr(TabValue(&cl->g), StrValue(key)));
        if (!IsNil(slot)) {
            *slot = *ra;
            DISPATCH();
        }
    }
    PROTECT(SetTable(L, &cl->g, key, ra));
    DISPATCH();
}
op_SETUPVAL:
    *LUpvalues(cl)[GetArgB(i)]->v = *ra;
    DISPATCH();
op_SETTABLE: {
    const Value* rb = RKB();
    const Value* rc = RKC();
    if (ra->tt == TTABLE) {
        // An existing field takes the value without metamethods.
        Table* h = TabValue(ra);
        const Value* slot = TableGet(h, rb);
        if (!IsNil(slot)) {
            *const_cast<Value*>(slot) = *rc;
            DISPATCH();
        }
        if (FastTm(L, h->metatable, TM_NEWINDEX) == nullptr) {
            SAVEPC();  // a nil or NaN key is an error
            *TableSlotFor(L, h, rb, slot) = *rc;
            DISPATCH();
        }
    }
    PROTECT(SetTable(L, ra, rb, rc));
    DISPATCH();
}
op_NEWTABLE:
    PROTECT(SetTab(ra, NewTable(L, FbToInt(GetArgB(i)), GetArgC(i))); CheckGC(L));
    DISPATCH();
op_SELF: {
    StkId rb = RB();
    const Value* rc = RKC();
    if (const Value* res = RawIndex(L, rb, rc)) {
        ra[1] = *rb;  // before ra: the two may be one register
        *ra = *res;
        DISPATCH();
    }
    Value obj = *rb;
    Value v;
    PROTECT(v = GetTable(L, rb, rc));
    base[GetArgA(i) + 1] = obj;
    base[GetArgA(i)] = v;
    DISPATCH();
}
op_ADD:
    ARITH_OP(WrapAdd(rb->v.i, rc->v.i), rb->v.f + rc->v.f, TM_ADD);
op_SUB:
    ARITH_OP(WrapSub(rb->v.i, rc->v.i), rb->v.f - rc->v.f, TM_SUB);
op_MUL:
    ARITH_OP(WrapMul(rb->v.i, rc->v.i), rb->v.f * rc->v.f, TM_MUL);
op_DIV:
    SAVEPC();  // division by zero
    ARITH_OP(IntDiv(L, rb->v.i, rc->v.i), rb->v.f / rc->v.f, TM_DIV);
op_POW:
    PROTECT(Arith(L, SaveStack(L, ra), RKB(), RKC(), TM_POW));
    DISPATCH();
op_UNM: {
    StkId rb = RB();
    if (rb->tt == TFLOAT)
        SetFloat(ra, -rb->v.f);
    else if (rb->tt == TNUMBER)
        SetInt(ra, WrapSub(0, rb->v.i));
    else
        PROTECT(Unm(L, SaveStack(L, ra), rb));
    DISPATCH();
}
op_NOT:
    SetBool(ra, IsFalse(RB()));
    DISPATCH();
op_CONCAT: {
    int b = GetArgB(i);
    int c = GetArgC(i);
    PROTECT(Concat(L, c - b + 1, c));
    base[GetArgA(i)] = base[b];
    PROTECT(CheckGC(L));
    DISPATCH();
}
op_JMP:
    pc += JumpOffset(i);
    DISPATCH();
op_EQ: {
    const Value* rb = RKB();
    const Value* rc = RKC();
    bool res;
    if (rb->tt != rc->tt)
        res = false;
    else if (rb->tt == TNUMBER)
        res = rb->v.i == rc->v.i;
    else if (rb->tt == TSTRING)
        res = rb->v.gc == rc->v.gc;
    else
        PROTECT(res = EqualVal(L, rb, rc));
    COMPARE_JUMP(res);
}
op_LT:
    ORDER_OP(<, LessThan);
op_LE:
    ORDER_OP(<=, LessEqual);
op_TEST: {
    StkId rb = RB();
    if (int(IsFalse(rb)) == GetArgC(i)) {
        pc++;
    } else {
        *ra = *rb;
        pc += JumpOffset(*pc) + 1;
    }
    DISPATCH();
}
op_CALL: {
    int b = GetArgB(i);
    if (b != 0) L->top = ra + b;  // else the previous instruction set the top
    SAVEPC();
    // A script function with fixed parameters, room on the stack and no
    // call hook starts here without leaving the loop.
    if (ra->tt == TFUNCTION && !ClValue(ra)->isC && !(L->hookmask & LUA_MASKCALL)) {
        Closure* ncl = ClValue(ra);
        Proto* p = ncl->p;
        if (!p->isVararg && L->ci + 1 != L->end_ci &&
            reinterpret_cast<char*>(L->stack_last) - reinterpret_cast<char*>(L->top) > ptrdiff_t(p->maxstacksize) * ptrdiff_t(sizeof(Value))) {
            ci->state |= CI_CALLING;
            ci = ++L->ci;
            base = ra + 1;
            L->base = ci->base = base;
            ci->top = base + p->maxstacksize;
            ci->savedpc = p->code;
            ci->tailcalls = 0;
            ci->linepc = nullptr;
            ci->state = CI_SAVEDPC | CI_HASFRAME;
            for (StkId r = L->top; r < ci->top; r++) SetNil(r);
            L->top = ci->top;
            cl = ncl;
            kb = KBASE(p);
            pc = p->code;
            DISPATCH();
        }
    }
    goto call;
}
op_TAILCALL: {
    int b = GetArgB(i);
    if (b != 0) L->top = ra + b;
    SAVEPC();
    goto call;
}
call: {
    int nresults = GetArgC(i) - 1;
    StkId firstResult = nullptr;
    CallKind kind = PreCall(L, ra, &firstResult);
    if (kind == CallKind::Yield) return nullptr;
    if (kind == CallKind::NativeDone) {
        PostCall(L, nresults, firstResult);
        RELOAD();
        if (nresults >= 0) L->top = ci->top;
        DISPATCH();
    }
    if (GetOpcode(i) == OP_CALL) {
        (L->ci - 1)->state |= CI_CALLING;
    } else {
        // Tail call: the new frame replaces the current one.
        CallInfo* nci = L->ci;
        CallInfo* oci = nci - 1;
        StkId obase = oci->base;
        if (L->openupval != nullptr) CloseUpvals(L, obase);
        StkId func = nci->base - 1;
        int aux = 0;
        for (; func + aux < L->top; aux++) *(obase - 1 + aux) = *(func + aux);
        oci->top = L->top = obase - 1 + aux;
        oci->savedpc = nci->savedpc;
        oci->tailcalls++;
        oci->state = CI_SAVEDPC;
        L->ci = oci;
        L->base = oci->base;
    }
    goto reentry;
}
op_RETURN: {
    int b = GetArgB(i);
    if (b != 0) L->top = ra + b - 1;
    SAVEPC();
    if (L->openupval != nullptr) CloseUpvals(L, base);
    CallInfo* caller = L->ci - 1;
    if (!(caller->state & CI_CALLING)) return ra;
    // The caller is a script function run by this same loop.
    caller->state &= ~CI_CALLING;
    int nresults = GetArgC(caller->savedpc[-1]) - 1;
    if (L->hookmask & LUA_MASKRET) {
        PostCall(L, nresults, ra);
        if (nresults >= 0) L->top = L->ci->top;
        goto reentry;
    }
    // The results go where the function was; the caller goes on here.
    StkId res = base - 1;
    StkId top = L->top;
    int wanted = nresults;
    for (; wanted != 0 && ra < top; wanted--) *res++ = *ra++;
    for (; wanted > 0; wanted--) SetNil(res++);
    ci = L->ci = caller;
    base = L->base = ci->base;
    L->top = nresults >= 0 ? ci->top : res;
    cl = CiFunc(ci);
    kb = KBASE(cl->p);
    pc = ci->savedpc;
    DISPATCH();
}
op_FORLOOP: {
    int32_t limit;
    int32_t step;
    if (ra[0].tt == TNUMBER && ra[1].tt == TNUMBER && ra[2].tt == TNUMBER) [[likely]] {
        limit = ra[1].v.i;
        step = ra[2].v.i;
    } else {
        SAVEPC();
        ForLoopValues(L, ra, &limit, &step);
    }
    int32_t idx = WrapAdd(ra->v.i, step);
    if (step > 0 ? idx <= limit : idx >= limit) [[likely]] {
        pc += JumpOffset(i);
        SetInt(ra, idx);
        DISPATCH();
    }
    DISPATCH();
}
op_TFORLOOP: {
    int nvar = GetArgC(i) + 1;
    StkId cb = ra + nvar + 2;
    cb[0] = ra[0];
    cb[1] = ra[1];
    cb[2] = ra[2];
    L->top = cb + 3;
    SAVEPC();
    // The results may reach past the frame when there are many variables:
    // make room for them.
    CheckStack(L, nvar);
    base = L->base;
    cb = base + GetArgA(i) + nvar + 2;
    Call(L, cb, nvar);
    RELOAD();
    L->top = ci->top;
    ra = base + GetArgA(i) + 2;
    cb = ra + nvar;
    do {
        nvar--;
        ra[nvar] = cb[nvar];
    } while (nvar > 0);
    if (IsNil(ra))
        pc++;
    else
        pc += JumpOffset(*pc) + 1;
    DISPATCH();
}
op_TFORPREP:
    if (ra->tt == TTABLE) {
        SAVEPC();
        ra[1] = ra[0];
        ra[0] = *TableGetStr(TabValue(Gt(L)), NewString(L, "next"));
    }
    pc += JumpOffset(i);
    DISPATCH();
op_SETLIST:
op_SETLISTO: {
    int bc = GetArgBx(i);
    int n;
    if (GetOpcode(i) == OP_SETLISTO) {
        n = int(L->top - ra) - 1;
        L->top = ci->top;
    } else {
        n = (bc & (LFIELDS_PER_FLUSH - 1)) + 1;
    }
    bc &= ~(LFIELDS_PER_FLUSH - 1);
    SAVEPC();
    if (ra->tt != TTABLE) TypeError(L, ra, "index");  // only damaged code gets here
    Table* h = TabValue(ra);
    for (; n > 0; n--) *TableSetInt(L, h, bc + n) = ra[n];
    DISPATCH();
}
op_CLOSE:
    CloseUpvals(L, ra);
    DISPATCH();
op_CLOSURE: {
    Proto* p = cl->p->p[GetArgBx(i)];
    int nup = p->nups;
    Closure* ncl = NewLClosure(L, nup, &cl->g);
    ncl->p = p;
    for (int j = 0; j < nup; j++, pc++) {
        if (GetOpcode(*pc) == OP_GETUPVAL)
            LUpvalues(ncl)[j] = LUpvalues(cl)[GetArgB(*pc)];
        else
            LUpvalues(ncl)[j] = FindUpval(L, base + GetArgB(*pc));
    }
    SetCl(ra, ncl);
    PROTECT(CheckGC(L));
    DISPATCH();
}
op_invalid:
    SAVEPC();
    RunError(L, "invalid instruction");

#undef RB
#undef RKB
#undef RKC
#undef RK
#undef KST
#undef KBASE
#undef DISPATCH
#undef SAVEPC
#undef RELOAD
#undef PROTECT
#undef ARITH_OP
#undef COMPARE_JUMP
#undef ORDER_OP
}

}  // namespace Vask::Script
