// Run-time errors with positions, and the names of values in messages.
#include "Script/ScriptCore.h"

namespace Vask::Script {

bool IsScriptFrame(CallInfo* ci)
{
    return !(ci->state & CI_C);
}

int CurrentPc(CallInfo* ci)
{
    if (!IsScriptFrame(ci)) return -1;
    int pc = int(ci->savedpc - CiFunc(ci)->p->code) - 1;
    return pc < 0 ? 0 : pc;
}

int CurrentLine(lua_State*, CallInfo* ci)
{
    int pc = CurrentPc(ci);
    if (pc < 0) return -1;
    Proto* p = CiFunc(ci)->p;
    return p->lineinfo != nullptr && pc < p->sizelineinfo ? p->lineinfo[pc] : 0;
}

namespace {

// The instruction before lastpc that last set register reg, or -1 when the
// register may have been set on more than one path.
int FindSetRegister(const Proto* p, int lastpc, int reg)
{
    int setreg = -1;
    int jmptarget = 0;
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        OpCode op = GetOpcode(i);
        int a = GetArgA(i);
        bool change = false;
        switch (op) {
        case OP_LOADNIL: change = a <= reg && reg <= GetArgB(i); break;
        case OP_TFORLOOP: change = reg >= a + 2; break;
        case OP_CALL:
        case OP_TAILCALL: change = reg >= a; break;
        case OP_JMP:
        case OP_TFORPREP: {
            int dest = pc + 1 + GetArgSBx(i);
            if (pc < dest && dest <= lastpc && dest > jmptarget) jmptarget = dest;
            break;
        }
        case OP_FORLOOP: break;
        default: change = OpSetsA(op) && !OpIsTest(op) && reg == a; break;
        }
        if (op == OP_SELF && reg == a + 1) change = true;
        if (change) setreg = pc < jmptarget ? -1 : pc;
    }
    return setreg;
}

const char* ConstantName(const Proto* p, int c)
{
    if (IsK(c) && p->k[c - MAXSTACK].tt == TSTRING) return GetStr(StrValue(&p->k[c - MAXSTACK]));
    return "?";
}

const char* GetObjName(CallInfo* ci, int stackpos, const char** name, int depth = 0)
{
    if (!IsScriptFrame(ci) || depth > 8) return nullptr;
    Proto* p = CiFunc(ci)->p;
    int pc = CurrentPc(ci);
    *name = GetLocalName(p, stackpos + 1, pc);
    if (*name != nullptr) return "local";
    int setpc = FindSetRegister(p, pc, stackpos);
    if (setpc < 0) return nullptr;
    Instruction i = p->code[setpc];
    switch (GetOpcode(i)) {
    case OP_GETGLOBAL: {
        int g = GetArgBx(i);
        if (p->k[g].tt != TSTRING) return nullptr;
        *name = GetStr(StrValue(&p->k[g]));
        return "global";
    }
    case OP_MOVE: {
        int a = GetArgA(i);
        int b = GetArgB(i);
        if (b < a) return GetObjName(ci, b, name, depth + 1);
        return nullptr;
    }
    case OP_GETTABLE:
        *name = ConstantName(p, GetArgC(i));
        return "field";
    case OP_SELF:
        if (stackpos != GetArgA(i)) return nullptr;
        *name = ConstantName(p, GetArgC(i));
        return "method";
    default: return nullptr;
    }
}

bool IsInStack(CallInfo* ci, const Value* o)
{
    for (StkId p = ci->base; p < ci->top; p++) {
        if (o == p) return true;
    }
    return false;
}

void AddInfo(lua_State* L, const char* msg)
{
    CallInfo* ci = L->ci;
    if (!IsScriptFrame(ci)) return;
    char buff[60];
    int line = CurrentLine(L, ci);
    ChunkId(buff, GetStr(CiFunc(ci)->p->source), 60);
    PushFString(L, "%s:%d: %s", buff, line, msg);
    L->top[-2] = L->top[-1];
    L->top--;
}

}  // namespace

const char* CalledFunctionName(lua_State* L, const char** name)
{
    *name = nullptr;
    CallInfo* ci = L->ci;
    if (ci == L->base_ci) return nullptr;
    CallInfo* caller = ci - 1;
    if (!IsScriptFrame(caller) || ci->tailcalls > 0) return nullptr;
    Instruction i = CiFunc(caller)->p->code[CurrentPc(caller)];
    if (GetOpcode(i) != OP_CALL && GetOpcode(i) != OP_TAILCALL) return nullptr;
    return GetObjName(caller, GetArgA(i), name);
}

bool FramePosition(lua_State* L, int level, char* source, int size, int* line)
{
    CallInfo* ci = L->ci - level;
    if (ci <= L->base_ci || !IsScriptFrame(ci)) return false;
    ChunkId(source, GetStr(CiFunc(ci)->p->source), size);
    *line = CurrentLine(L, ci);
    return *line > 0;
}

void ErrorMsg(lua_State* L)
{
    if (L->errfunc != 0) {
        StkId errfunc = RestoreStack(L, L->errfunc);
        if (errfunc->tt != TFUNCTION) Throw(L, LUA_ERRERR);
        L->top[0] = L->top[-1];  // move the argument
        L->top[-1] = *errfunc;   // push the handler below it
        IncrTop(L);
        Call(L, L->top - 2, 1);
    }
    Throw(L, LUA_ERRRUN);
}

void RunError(lua_State* L, const char* fmt, ...)
{
    va_list argp;
    va_start(argp, fmt);
    const char* msg = PushVFString(L, fmt, argp);
    va_end(argp);
    AddInfo(L, msg);
    ErrorMsg(L);
}

void TypeError(lua_State* L, const Value* o, const char* op)
{
    const char* name = nullptr;
    const char* t = TypeName(o->tt);
    const char* kind = IsInStack(L->ci, o) ? GetObjName(L->ci, int(o - L->base), &name) : nullptr;
    if (kind != nullptr)
        RunError(L, "attempt to %s %s `%s' (a %s value)", op, kind, name, t);
    RunError(L, "attempt to %s a %s value", op, t);
}

void ConcatError(lua_State* L, StkId p1, StkId p2)
{
    if (p1->tt == TSTRING || p1->tt == TNUMBER || p1->tt == TFLOAT) p1 = p2;
    TypeError(L, p1, "concatenate");
}

void ArithError(lua_State* L, const Value* p1, const Value* p2)
{
    int32_t temp;
    if (ToInteger(p1, &temp)) p1 = p2;
    TypeError(L, p1, "perform arithmetic on");
}

void OrderError(lua_State* L, const Value* p1, const Value* p2)
{
    const char* t1 = TypeName(p1->tt);
    const char* t2 = TypeName(p2->tt);
    if (p1->tt == p2->tt) RunError(L, "attempt to compare two %s values", t1);
    RunError(L, "attempt to compare %s with %s", t1, t2);
}

}  // namespace Vask::Script
