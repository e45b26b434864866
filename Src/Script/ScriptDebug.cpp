// Run-time errors with positions, and the names of values in messages.
#include "Script/ScriptCore.h"

namespace Vask::Script {

// A frame counts as a script frame whenever CI_C is clear. CiFunc(ci)->p may be followed only
// after this test, since a native closure is not built around a Proto.
bool IsScriptFrame(CallInfo* ci)
{
    return !(ci->state & CI_C);
}

// Gives the index of the instruction a script frame is executing, or -1 for a native frame.
int CurrentPc(CallInfo* ci)
{
    if (!IsScriptFrame(ci)) return -1;
    // savedpc points one past the current instruction: with savedpc at code + 5 the result is 4. A
    // frame still at its first instruction would give -1, which callers read as native, so it is
    // clamped to 0.
    int pc = int(ci->savedpc - CiFunc(ci)->p->code) - 1;
    return pc < 0 ? 0 : pc;
}

// Returns -1 for a native frame and 0 for a script frame without line information at that
// instruction, so callers can tell the two apart.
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
    // Farthest forward jump target met so far that is not beyond lastpc. A write located before it
    // may have been jumped over.
    int jmptarget = 0;
    for (int pc = 0; pc < lastpc; pc++) {
        Instruction i = p->code[pc];
        OpCode op = GetOpcode(i);
        int a = GetArgA(i);
        bool change = false;
        switch (op) {
        case OP_LOADNIL: change = a <= reg && reg <= GetArgB(i); break;
        // The loop instruction overwrites everything from A + 2 upwards.
        case OP_TFORLOOP: change = reg >= a + 2; break;
        case OP_CALL:
        // The callee reuses the registers from A upwards, so whatever they held before the call is
        // gone.
        case OP_TAILCALL: change = reg >= a; break;
        case OP_JMP:
        case OP_TFORPREP: {
            int dest = pc + 1 + GetArgSBx(i);
            // Backward jumps and jumps past lastpc are ignored; they do not make a write between
            // here and lastpc skippable on the way there.
            if (pc < dest && dest <= lastpc && dest > jmptarget) jmptarget = dest;
            break;
        }
        case OP_FORLOOP: break;
        default: change = OpSetsA(op) && !OpIsTest(op) && reg == a; break;
        }
        // OP_SELF writes two registers: A is caught by the default case, A + 1 here.
        if (op == OP_SELF && reg == a + 1) change = true;
        // With a jump at 3 to 8, a write at 5 yields -1 because the path through the jump misses
        // it. A write at 8 or later lies on both paths and replaces that -1.
        if (change) setreg = pc < jmptarget ? -1 : pc;
    }
    return setreg;
}

const char* ConstantName(const Proto* p, int c)
{
    // Operands from MAXSTACK (250) up are constant indexes, so 253 means k[3]. A key held in a
    // register, or a constant that is not a string, is shown as "?".
    if (IsK(c) && p->k[c - MAXSTACK].tt == TSTRING) return GetStr(StrValue(&p->k[c - MAXSTACK]));
    return "?";
}

// Names a register of a script frame: first as an active local variable, otherwise by finding the
// instruction that last set it and reading the name from its operands. Returns the kind of name,
// or null when nothing reliable is known; name is then not meaningful.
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
        // The value was copied from a lower register, so that register's name is used. The
        // register number falls with each step, and depth bounds the recursion as well.
        if (b < a) return GetObjName(ci, b, name, depth + 1);
        return nullptr;
    }
    case OP_GETTABLE:
        *name = ConstantName(p, GetArgC(i));
        return "field";
    case OP_SELF:
        // OP_SELF puts the method in A and the object in A + 1; the constant names just the
        // method.
        if (stackpos != GetArgA(i)) return nullptr;
        *name = ConstantName(p, GetArgC(i));
        return "method";
    default: return nullptr;
    }
}

// Compares addresses, not contents: a value equal to one in the frame but stored in a table,
// constant or upvalue has no register to name.
bool IsInStack(CallInfo* ci, const Value* o)
{
    for (StkId p = ci->base; p < ci->top; p++) {
        if (o == p) return true;
    }
    return false;
}

// Replaces the message on top of the stack with one prefixed by chunk and line. The message must
// be the top value; in a native frame it stays as it is.
void AddInfo(lua_State* L, const char* msg)
{
    CallInfo* ci = L->ci;
    if (!IsScriptFrame(ci)) return;
    char buff[60];
    int line = CurrentLine(L, ci);
    ChunkId(buff, GetStr(CiFunc(ci)->p->source), 60);
    PushFString(L, "%s:%d: %s", buff, line, msg);
    // PushFString left the new text above the old one, so it is moved down a slot and the spare
    // copy dropped.
    L->top[-2] = L->top[-1];
    L->top--;
}

}  // namespace

// How the caller of the function of record ci named it.
const char* FunctionNameOf(lua_State* L, CallInfo* ci, const char** name)
{
    *name = nullptr;
    // The base record has no record below it, so ci - 1 would leave the array.
    if (ci == L->base_ci) return nullptr;
    CallInfo* caller = ci - 1;
    // After a tail call the record below is not the one that named this function, and a native
    // caller has no instruction to inspect.
    if (!IsScriptFrame(caller) || ci->tailcalls > 0) return nullptr;
    Instruction i = CiFunc(caller)->p->code[CurrentPc(caller)];
    // For a call, A is the register holding the function. With another instruction current, A says
    // nothing about the callee.
    if (GetOpcode(i) != OP_CALL && GetOpcode(i) != OP_TAILCALL) return nullptr;
    return GetObjName(caller, GetArgA(i), name);
}

const char* CalledFunctionName(lua_State* L, const char** name)
{
    return FunctionNameOf(L, L->ci, name);
}

bool FramePosition(lua_State* L, int level, char* source, int size, int* line)
{
    CallInfo* ci = L->ci - level;
    // The bounds test comes first because a large level puts ci below the array. The base record
    // itself is refused too.
    if (ci <= L->base_ci || !IsScriptFrame(ci)) return false;
    ChunkId(source, GetStr(CiFunc(ci)->p->source), size);
    *line = CurrentLine(L, ci);
    // Without line information the line is 0 and the result is false, although source and line
    // have been written.
    return *line > 0;
}

// Raises the error whose message is on top of the stack, first passing it through the handler if
// one is set. errfunc is a byte offset into the stack, so it survives reallocation; 0 means no
// handler.
void ErrorMsg(lua_State* L)
{
    if (L->errfunc != 0) {
        StkId errfunc = RestoreStack(L, L->errfunc);
        // A handler that is not a function cannot be called, so the error is raised with the
        // status LUA_ERRERR instead.
        if (errfunc->tt != TFUNCTION) Throw(L, LUA_ERRERR);
        L->top[0] = L->top[-1];  // move the argument
        L->top[-1] = *errfunc;   // push the handler below it
        IncrTop(L);
        // The stack now ends with handler, message. The call replaces both with one result, which
        // becomes the error message. L->top is read again here because IncrTop may have moved the
        // stack.
        Call(L, L->top - 2, 1);
    }
    Throw(L, LUA_ERRRUN);
}

// Builds the message on the stack, adds the position and raises it. The argument list is closed
// before ErrorMsg because control does not come back from there.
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
    // The register number is the distance from the frame base, so it is computed only once o is
    // known to lie within the frame.
    const char* kind = IsInStack(L->ci, o) ? GetObjName(L->ci, int(o - L->base), &name) : nullptr;
    if (kind != nullptr)
        RunError(L, "attempt to %s %s `%s' (a %s value)", op, kind, name, t);
    RunError(L, "attempt to %s a %s value", op, t);
}

void ConcatError(lua_State* L, StkId p1, StkId p2)
{
    // A first operand that can be concatenated is not the culprit: for "a" .. {} the table is
    // reported.
    if (p1->tt == TSTRING || p1->tt == TNUMBER || p1->tt == TFLOAT) p1 = p2;
    TypeError(L, p1, "concatenate");
}

void ArithError(lua_State* L, const Value* p1, const Value* p2)
{
    int32_t temp;
    // Blames the second operand when the first converts to an integer: for 3 + nil the message
    // speaks of nil.
    if (ToInteger(p1, &temp)) p1 = p2;
    TypeError(L, p1, "perform arithmetic on");
}

void OrderError(lua_State* L, const Value* p1, const Value* p2)
{
    const char* t1 = TypeName(p1->tt);
    const char* t2 = TypeName(p2->tt);
    // RunError does not return, so the message below is reached only for operands of different
    // types.
    if (p1->tt == p2->tt) RunError(L, "attempt to compare two %s values", t1);
    RunError(L, "attempt to compare %s with %s", t1, t2);
}


// ---------------------------------------------------------------------------
// Hooks

void CallHook(lua_State* L, int event, int line)
{
    lua_Hook hook = L->hook;
    if (hook == nullptr || !L->allowhook) return;
    // Both tops are kept as offsets, since CheckStack and the hook itself can reallocate the stack
    // and leave raw pointers dangling.
    ptrdiff_t top = SaveStack(L, L->top);
    ptrdiff_t ciTop = SaveStack(L, L->ci->top);
    lua_Debug ar;
    ar.event = event;
    ar.currentline = line;
    // Index 0 is the mark for a call lost to a tail call; lua_getinfo answers it with TailCallInfo
    // instead of reading a record.
    ar.i_ci = event == LUA_HOOKTAILRET ? 0 : int(L->ci - L->base_ci);
    CheckStack(L, LUA_MINSTACK);
    // Gives the hook LUA_MINSTACK free slots above the interrupted frame's values. The old limit
    // is restored afterwards.
    L->ci->top = L->top + LUA_MINSTACK;
    L->allowhook = 0;  // no hooks inside a hook
    hook(L, &ar);
    L->allowhook = 1;
    // L->ci is read afresh because the call records may have moved too. Resetting the top discards
    // whatever the hook left on the stack.
    L->ci->top = RestoreStack(L, ciTop);
    L->top = RestoreStack(L, top);
}

namespace {

int LineAt(const Proto* p, int pc)
{
    return p->lineinfo != nullptr && pc >= 0 && pc < p->sizelineinfo ? p->lineinfo[pc] : 0;
}

// Starts line tracing in every active script frame at its current
// instruction, so that the first event comes with the next new line.
void InitHooks(lua_State* L)
{
    for (CallInfo* ci = L->ci; ci != L->base_ci; ci--) {
        if (IsScriptFrame(ci)) ci->linepc = ci->savedpc - 1;
    }
    L->hookinit = 1;
}

}  // namespace

// Raises the count and line events due at pc, which is the address of the instruction itself, not
// the one after it.
void TraceExec(lua_State* L, const Instruction* pc)
{
    uint8_t mask = L->hookmask;
    if ((mask & LUA_MASKCOUNT) && --L->hookcount <= 0) {
        // The counter is reloaded before the hook runs, so a new count set by the hook through
        // lua_sethook is not overwritten.
        ResetHookCount(L);
        CallHook(L, LUA_HOOKCOUNT, -1);
    }
    // The live mask is tested as well as the copy, because the count hook may just have switched
    // line events off.
    if (!(mask & LUA_MASKLINE) || !(L->hookmask & LUA_MASKLINE)) return;
    CallInfo* ci = L->ci;
    const Proto* p = CiFunc(ci)->p;
    int npc = int(pc - p->code);
    if (!L->hookinit) {
        // Tracing starts here: only a function that is just starting has
        // a line event now.
        InitHooks(L);
        if (npc != 0) return;
    }
    int newline = LineAt(p, npc);
    const Instruction* last = ci->linepc;
    // A last position outside this function's code cannot be compared with pc, so the instruction
    // is treated as the start of a new line.
    bool fresh = npc == 0 || last == nullptr || last < p->code || last >= p->code + p->sizecode;
    // A new line, or a jump backwards (a loop) onto any line.
    if (fresh || pc <= last || newline != LineAt(p, int(last - p->code))) {
        CallHook(L, LUA_HOOKLINE, newline);
        ci = L->ci;  // the hook may have moved the call records
    }
    // Recorded even without an event, so the next comparison is with the instruction just before.
    // A loop written on one line thus still gives an event at each jump back, as from 7 to 3.
    ci->linepc = pc;
}

// ---------------------------------------------------------------------------
// Code verification of loaded prototypes

namespace {

// Checks one prototype's operands against its own sizes: registers, constants, upvalues, jump
// targets and nested prototypes. The code is read, not run.
struct CodeChecker {
    const Proto* p;

    bool Reg(int r) const { return r >= 0 && r < p->maxstacksize; }
    bool RK(int x) const { return IsK(x) ? x - MAXSTACK < p->sizek : Reg(x); }
    bool Target(int pc, int sbx) const
    {
        // Jumps count from the following instruction: at pc 10 an offset of -4 leads to 7.
        int dest = pc + 1 + sbx;
        return dest >= 0 && dest < p->sizecode;
    }
    // After an instruction that leaves the top open, the next one must take
    // all values up to the top.
    bool OpenConsumer(int pc) const
    {
        if (pc + 1 >= p->sizecode) return false;
        Instruction i = p->code[pc + 1];
        switch (GetOpcode(i)) {
        case OP_CALL:
        case OP_TAILCALL:
        // B = 0 means the operand list runs to the current top, which is what consumes the open
        // values.
        case OP_RETURN: return GetArgB(i) == 0;
        case OP_SETLISTO: return true;
        default: return false;
        }
    }

    bool CheckInstruction(int pc) const;
    bool Check() const;
};

bool CodeChecker::CheckInstruction(int pc) const
{
    Instruction i = p->code[pc];
    OpCode op = GetOpcode(i);
    // Six opcode bits can hold up to 63, beyond the defined opcodes. This must precede OpIsTest,
    // which indexes OPCODE_MODES with the value.
    if (op >= NUM_OPCODES) return false;
    int a = GetArgA(i);
    int b = GetArgB(i);
    int c = GetArgC(i);
    int bx = GetArgBx(i);
    int sbx = GetArgSBx(i);
    // Tests are followed by the jump they take or skip.
    if (OpIsTest(op) && (pc + 2 >= p->sizecode || GetOpcode(p->code[pc + 1]) != OP_JMP)) return false;
    switch (op) {
    case OP_MOVE:
    case OP_UNM:
    case OP_NOT: return Reg(a) && Reg(b);
    case OP_LOADK: return Reg(a) && bx < p->sizek;
    // A nonzero C skips the next instruction, so the one after that must exist.
    case OP_LOADBOOL: return Reg(a) && (c == 0 || pc + 2 < p->sizecode);
    case OP_LOADNIL: return Reg(a) && Reg(b) && a <= b;
    case OP_GETUPVAL:
    case OP_SETUPVAL: return Reg(a) && b < p->nups;
    case OP_GETGLOBAL:
    case OP_SETGLOBAL: return Reg(a) && bx < p->sizek && p->k[bx].tt == TSTRING;
    case OP_GETTABLE: return Reg(a) && Reg(b) && RK(c);
    case OP_SETTABLE: return Reg(a) && RK(b) && RK(c);
    // B packs a size as three low bits shifted by the rest: 29 is 5 << 3, or 40. The shift count
    // is limited before FbToInt performs the shift.
    case OP_NEWTABLE:
        // No more array slots than a constructor can fill.
        return Reg(a) && (b >> 3) <= 16 && FbToInt(b) <= MAXARG_BX + 1;
    case OP_SELF: return Reg(a) && Reg(a + 1) && Reg(b) && RK(c);
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_POW: return Reg(a) && RK(b) && RK(c);
    case OP_CONCAT: return Reg(a) && Reg(b) && Reg(c) && b < c;
    case OP_JMP: return Target(pc, sbx);
    case OP_EQ:
    case OP_LT:
    case OP_LE: return RK(b) && RK(c);
    case OP_TEST: return Reg(a) && Reg(b);
    case OP_CALL:
    case OP_TAILCALL:
        // B - 1 arguments follow the function: A = 2 and B = 3 use registers 3 and 4. B = 0 takes
        // the arguments up to the top.
        if (!Reg(a) || (b > 0 && !Reg(a + b - 1))) return false;
        if (c == 0) return OpenConsumer(pc);
        // C - 1 results land from A on, the last in A + C - 2; C = 1 keeps none.
        return c == 1 || Reg(a + c - 2);
    case OP_RETURN: return Reg(a) && (b < 2 || Reg(a + b - 2));
    case OP_FORLOOP: return Reg(a + 2) && Target(pc, sbx);
    case OP_TFORLOOP: return Reg(a + c + 5);
    case OP_TFORPREP: return Reg(a + 1) && Target(pc, sbx);
    // The low five bits of Bx are the index of the last item in the batch: Bx = 34 gives 2, so the
    // items occupy A + 1 to A + 3.
    case OP_SETLIST: return Reg(a) && Reg(a + (bx & (LFIELDS_PER_FLUSH - 1)) + 1);
    case OP_SETLISTO: return Reg(a);
    case OP_CLOSE: return Reg(a);
    case OP_CLOSURE: {
        if (!Reg(a) || bx >= p->sizep) return false;
        int nup = p->p[bx]->nups;
        // One pseudo-instruction per upvalue follows OP_CLOSURE, and all of them must lie inside
        // the code. Check also visits them as ordinary instructions.
        if (pc + nup >= p->sizecode) return false;
        // The upvalues of the new closure: locals or upvalues of this one.
        for (int j = 1; j <= nup; j++) {
            Instruction u = p->code[pc + j];
            if (GetOpcode(u) == OP_MOVE) {
                if (!Reg(GetArgB(u))) return false;
            } else if (GetOpcode(u) == OP_GETUPVAL) {
                if (GetArgB(u) >= p->nups) return false;
            } else {
                return false;
            }
        }
        return true;
    }
    default: return false;
    }
}

// The header sizes are checked before the instructions, whose checks rely on them. Prototypes
// nested in p are not descended into.
bool CodeChecker::Check() const
{
    if (p->maxstacksize > MAXSTACK) return false;
    // A vararg function needs one register more than its named parameters.
    if (p->numparams + (p->isVararg ? 1 : 0) > p->maxstacksize) return false;
    // Line information is either absent or has exactly one entry per instruction.
    if (p->sizelineinfo != 0 && p->sizelineinfo != p->sizecode) return false;
    if (p->sizeupvalues != 0 && p->sizeupvalues != p->nups) return false;
    // Ending on OP_RETURN keeps execution from running off the end. The size is tested first so
    // that the index is not negative.
    if (p->sizecode <= 0 || GetOpcode(p->code[p->sizecode - 1]) != OP_RETURN) return false;
    for (int pc = 0; pc < p->sizecode; pc++) {
        if (!CheckInstruction(pc)) return false;
    }
    return true;
}

}  // namespace

bool CheckCode(const Proto* p)
{
    CodeChecker checker{p};
    return checker.Check();
}

}  // namespace Vask::Script

// ---------------------------------------------------------------------------
// The debug interface

using namespace Vask::Script;

namespace {

void FuncInfo(lua_Debug* ar, const Value* func)
{
    Closure* cl = ClValue(func);
    if (cl->isC) {
        ar->source = "=[C]";
        ar->linedefined = -1;
        ar->what = "C";
    } else {
        ar->source = GetStr(cl->p->source);
        ar->linedefined = cl->p->lineDefined;
        // A first line of 0 marks the main function of a chunk.
        ar->what = ar->linedefined == 0 ? "main" : "Lua";
    }
    ChunkId(ar->short_src, ar->source, LUA_IDSIZE);
}

// Fills the record for a call whose frame no longer exists because a tail call replaced it.
void TailCallInfo(lua_Debug* ar)
{
    ar->name = ar->namewhat = "";
    ar->what = "tail";
    ar->linedefined = ar->currentline = -1;
    ar->source = "=(tail call)";
    ChunkId(ar->short_src, ar->source, LUA_IDSIZE);
    ar->nups = 0;
}

// A global name under which the globals table holds the function (string
// keys live in the hash part only).
const char* GlobalNameOf(lua_State* L, const Value* o)
{
    if (Gt(L)->tt != TTABLE) return nullptr;
    Table* g = TabValue(Gt(L));
    int n = TableNodeCount(g);
    for (int j = 0; j < n; j++) {
        const Node* node = &g->node[j];
        // Raw comparison runs no metamethods. The first match in node order wins when several
        // globals hold the same function.
        if (node->key.tt == TSTRING && RawEqual(&node->val, o)) return GetStr(StrValue(&node->key));
    }
    return nullptr;
}

// Fills the fields chosen by the letters in what. ci is null for a function not taken from an
// active call; it then has no current line and can be named only through the globals. An unknown
// letter makes the result 0, but the other letters are still served.
int GetInfo(lua_State* L, const char* what, lua_Debug* ar, const Value* f, CallInfo* ci)
{
    int status = 1;
    for (; *what != '\0'; what++) {
        switch (*what) {
        case 'S': FuncInfo(ar, f); break;
        case 'l': ar->currentline = ci != nullptr ? CurrentLine(L, ci) : -1; break;
        case 'u': ar->nups = ClValue(f)->nupvalues; break;
        case 'n':
            // The name used at the call site is preferred; a search of the globals is the
            // fallback.
            ar->namewhat = ci != nullptr ? FunctionNameOf(L, ci, &ar->name) : nullptr;
            if (ar->namewhat == nullptr) {
                ar->name = GlobalNameOf(L, f);
                ar->namewhat = ar->name != nullptr ? "global" : "";
            }
            break;
        // Accepted here, while lua_getinfo does the pushing.
        case 'f': break;
        default: status = 0; break;
        }
    }
    return status;
}

const char* FindLocal(lua_State* L, CallInfo* ci, int n)
{
    (void)L;
    if (!IsScriptFrame(ci)) return nullptr;
    return GetLocalName(CiFunc(ci)->p, n, CurrentPc(ci));
}

}  // namespace

int lua_getstack(lua_State* L, int level, lua_Debug* ar)
{
    CallInfo* ci = L->ci;
    // Each record uses up one level plus one per tail call it absorbed. For level 2 and a top
    // frame with two tail calls, the level goes to 1, then -1: the request fell on a replaced
    // call, reported as index 0.
    for (; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if (IsScriptFrame(ci)) level -= ci->tailcalls;  // the calls a tail call replaced
    }
    // Fails when the stack is shallower than the level asked for, or the walk ended on the base
    // record.
    if (level > 0 || ci == L->base_ci) return 0;
    ar->i_ci = level < 0 ? 0 : int(ci - L->base_ci);
    return 1;
}

// With a leading '>' the function is taken and popped from the top of the stack; otherwise ar must
// come from lua_getstack or a hook.
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar)
{
    int status = 1;
    Value func;
    if (*what == '>') {
        const Value* f = L->top - 1;
        if (f->tt != TFUNCTION) RunError(L, "value for `lua_getinfo' is not a function");
        // Copied out because its stack slot is given up before the function may be pushed again.
        func = *f;
        status = GetInfo(L, what + 1, ar, &func, nullptr);
        L->top--;
    } else if (ar->i_ci != 0) {
        CallInfo* ci = L->base_ci + ar->i_ci;
        // The called function sits in the slot just below its frame's base.
        func = *(ci->base - 1);
        status = GetInfo(L, what, ar, &func, ci);
    } else {
        TailCallInfo(ar);
        // There is no function left to report, so the letter 'f' pushes nil.
        SetNil(&func);
    }
    if (strchr(what, 'f') != nullptr) {
        *L->top = func;
        IncrTop(L);
    }
    return status;
}

// Pushes the value of the n-th active local, counted from 1, and returns its name. Nothing is
// pushed when the result is null.
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n)
{
    CallInfo* ci = L->base_ci + ar->i_ci;
    const char* name = FindLocal(L, ci, n);
    if (name != nullptr) {
        *L->top = *(ci->base + (n - 1));
        IncrTop(L);
    }
    return name;
}

const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n)
{
    CallInfo* ci = L->base_ci + ar->i_ci;
    const char* name = FindLocal(L, ci, n);
    // The new value is popped whether or not it is assigned, so the stack ends the same on every
    // path.
    L->top--;
    // Internal loop variables keep their values; an unknown local is left alone.
    if (name == nullptr || name[0] == '(') return nullptr;
    *(ci->base + (n - 1)) = *L->top;
    return name;
}

int lua_sethook(lua_State* L, lua_Hook func, int mask, int count)
{
    // Either a null function or an empty mask turns hooks off, and both are then cleared together.
    if (func == nullptr || mask == 0) {
        mask = 0;
        func = nullptr;
    }
    L->hook = func;
    L->basehookcount = count;
    ResetHookCount(L);
    L->hookmask = uint8_t(mask);
    // Makes the next line trace run InitHooks, so frames already active do not compare against
    // stale positions.
    L->hookinit = 0;
    return 1;
}

lua_Hook lua_gethook(lua_State* L) { return L->hook; }

int lua_gethookmask(lua_State* L) { return L->hookmask; }

// Returns the configured interval, not the number of instructions left until the next event.
int lua_gethookcount(lua_State* L) { return L->basehookcount; }
