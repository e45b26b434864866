// The code generator: expression descriptors to register instructions, the
// constant pool, jump lists and line information.
#include "Script/ScriptCompiler.h"

namespace Vask::Script {

namespace {

// Limit handed to GrowVector for both the code and the lineinfo arrays, which EmitInstruction
// fills in step.
constexpr int MAX_CODE = 2147483645;

// Unpatched jumps form a linked list threaded through the code: each OP_JMP holds the offset of
// the next one, counted from the instruction after it. At pc 7 an offset of -3 links to 7 + 1 - 3
// = 5. An offset of NO_JUMP ends the list.
int GetJump(CompileState* fs, int pc)
{
    int offset = GetArgSBx(fs->f->code[pc]);
    return offset == NO_JUMP ? NO_JUMP : (pc + 1) + offset;
}

// Writes either a list link or a final target, in the form GetJump reads back. At pc 10 with dest
// 4 the offset is 4 - 11 = -7. An offset beyond MAXARG_SBX in either direction raises a syntax
// error before the instruction is changed.
void FixJump(CompileState* fs, int pc, int dest)
{
    Instruction& jmp = fs->f->code[pc];
    int offset = dest - (pc + 1);
    if (offset > MAXARG_SBX || offset < -MAXARG_SBX) SyntaxError(fs->ls, "control structure too long");
    SetArgSBx(jmp, offset);
}

// The instruction that decides a jump: the test before it, or the jump itself.
Instruction* JumpControl(CompileState* fs, int pc)
{
    Instruction* pi = &fs->f->code[pc];
    // The pc check keeps a jump at index 0 from reading before the array. The result points into
    // f->code, so callers can edit the instruction in place.
    if (pc >= 1 && OpIsTest(GetOpcode(*(pi - 1)))) return pi - 1;
    return pi;
}

// Whether some exit of the list is not an OP_TEST with the given sense
// (so the value must be produced by boolean loads).
bool NeedValue(CompileState* fs, int list, int cond)
{
    // An empty list gives false. ExprToReg asks for sense 1 on the true list and 0 on the false
    // list; a matching OP_TEST can copy its operand itself and needs no boolean load.
    for (; list != NO_JUMP; list = GetJump(fs, list)) {
        Instruction i = *JumpControl(fs, list);
        if (GetOpcode(i) != OP_TEST || GetArgC(i) != cond) return true;
    }
    return false;
}

// Patches every exit of the list. Exits controlled by an OP_TEST whose sense
// is true go to ttarget (copying into treg), false ones to ftarget (freg);
// other exits go to dtarget.
void PatchListAux(CompileState* fs, int list, int ttarget, int treg, int ftarget, int freg, int dtarget)
{
    while (list != NO_JUMP) {
        // The link has to be read first, because FixJump overwrites it with the target.
        int next = GetJump(fs, list);
        Instruction* i = JumpControl(fs, list);
        if (GetOpcode(*i) != OP_TEST) {
            FixJump(fs, list, dtarget);
        } else if (GetArgC(*i)) {
            // When no register is wanted, A is set to B, the tested register, so the test copies
            // the value onto itself.
            SetArgA(*i, treg == NO_REG ? GetArgB(*i) : treg);
            FixJump(fs, list, ttarget);
        } else {
            SetArgA(*i, freg == NO_REG ? GetArgB(*i) : freg);
            FixJump(fs, list, ftarget);
        }
        list = next;
    }
}

// Binds the jumps that wait for the next instruction. They are aimed at the current pc, so this
// has to run before pc moves on.
void DischargePending(CompileState* fs)
{
    PatchListAux(fs, fs->pendingJumps, fs->pc, NO_REG, fs->pc, NO_REG, fs->pc);
    fs->pendingJumps = NO_JUMP;
}

// Emits a test directly followed by its jump, the pairing JumpControl relies on. The result is the
// position of the jump, not of the test.
int CondJump(CompileState* fs, OpCode op, int a, int b, int c)
{
    EmitABC(fs, op, a, b, c);
    return EmitJump(fs);
}

// Registers work as a stack, so this just lowers the top by one, and frees must mirror the order
// of reservation. Locals (below nactvar) and constant operands (MAXSTACK and up) are left alone.
void FreeRegister(CompileState* fs, int reg)
{
    if (reg >= fs->nactvar && reg < MAXSTACK) fs->freeRegister--;
}

// e->info keeps its number after the free, so callers can still use it as an operand of the next
// instruction.
void FreeExpr(CompileState* fs, ExprInfo* e)
{
    if (e->kind == EXPR_REGISTER) FreeRegister(fs, e->info);
}

// Returns the index of a constant, adding it on first use. fs->h maps the key to its index, so
// asking again for the same key gives the first index and leaves f->k unchanged. Key and value are
// separate parameters for the sake of NilConstant.
int AddConstant(CompileState* fs, const Value* key, const Value* v)
{
    const Value* idx = TableGet(fs->h, key);
    if (idx->tt == TNUMBER) return idx->v.i;
    Proto* f = fs->f;
    int oldsize = f->sizek;
    GrowVector(fs->L, f->k, fs->nk, f->sizek, MAXARG_BX, "constant table overflow");
    // Growth may add more slots than the one filled below, so the spare ones are set to nil.
    for (int i = oldsize; i < f->sizek; i++) SetNil(&f->k[i]);
    f->k[fs->nk] = *v;
    SetInt(TableSet(fs->L, fs->h, key), fs->nk);
    return fs->nk++;
}

int NilConstant(CompileState* fs)
{
    Value k;
    Value v;
    SetNil(&v);
    SetTab(&k, fs->h);  // nil cannot be a key: the index table stands for it
    return AddConstant(fs, &k, &v);
}

// The position is marked as a jump target because ExprToReg patches exits to the returned pc.
int EmitLoadBool(CompileState* fs, int a, int b, int jump)
{
    GetLabel(fs);
    return EmitABC(fs, OP_LOADBOOL, a, b, jump);
}

// Loads the plain value but leaves trueList and falseList for ExprToReg to settle. EXPR_JUMP comes
// back with its kind unchanged, which ExprToReg tests for.
void Discharge2Reg(CompileState* fs, ExprInfo* e, int reg)
{
    DischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_NIL: LoadNil(fs, reg, 1); break;
    case EXPR_FALSE:
    case EXPR_TRUE: EmitABC(fs, OP_LOADBOOL, reg, e->kind == EXPR_TRUE, 0); break;
    case EXPR_CONSTANT: EmitABx(fs, OP_LOADK, reg, e->info); break;
    // The instruction is already in place with A left open; filling it in delivers the result to
    // reg without a move.
    case EXPR_RELOCATABLE: SetArgA(InstructionOf(fs, e), reg); break;
    case EXPR_REGISTER:
        if (reg != e->info) EmitABC(fs, OP_MOVE, reg, e->info, 0);
        break;
    default: return;  // EXPR_VOID or EXPR_JUMP: nothing to load
    }
    e->info = reg;
    e->kind = EXPR_REGISTER;
}

void Discharge2AnyReg(CompileState* fs, ExprInfo* e)
{
    if (e->kind != EXPR_REGISTER) {
        ReserveRegisters(fs, 1);
        Discharge2Reg(fs, e, fs->freeRegister - 1);
    }
}

void ExprToReg(CompileState* fs, ExprInfo* e, int reg)
{
    Discharge2Reg(fs, e, reg);
    // A comparison's jump is taken when the comparison holds, so it belongs with the true exits.
    if (e->kind == EXPR_JUMP) JoinJumps(fs, &e->trueList, e->info);
    if (HasJumps(e)) {
        int loadFalse = NO_JUMP;
        int loadTrue = NO_JUMP;
        // Some exits carry no value to copy and need a literal. The load of false skips the next
        // instruction, so just one of the two loads runs.
        if (NeedValue(fs, e->trueList, 1) || NeedValue(fs, e->falseList, 0)) {
            // A plain value already in reg must jump over the loads or be overwritten. A
            // comparison that falls through is false and runs straight into loadFalse.
            int skip = e->kind == EXPR_JUMP ? NO_JUMP : EmitJump(fs);
            loadFalse = EmitLoadBool(fs, reg, 0, 1);
            loadTrue = EmitLoadBool(fs, reg, 1, 0);
            PatchToHere(fs, skip);
        }
        int final = GetLabel(fs);
        // False exits with test sense 0 copy their operand into reg and go to the end; the others
        // go to loadFalse. The true list mirrors this. If no loads were emitted, both labels are
        // NO_JUMP, but then NeedValue has shown that no exit uses them.
        PatchListAux(fs, e->falseList, loadFalse, NO_REG, final, reg, loadFalse);
        PatchListAux(fs, e->trueList, final, reg, loadTrue, NO_REG, loadTrue);
    }
    e->falseList = e->trueList = NO_JUMP;
    e->info = reg;
    e->kind = EXPR_REGISTER;
}

// CodeBinary stores the expected outcome, 0 or 1, in A of the comparison. Flipping it makes the
// jump fire in the opposite case.
void InvertJump(CompileState* fs, ExprInfo* e)
{
    Instruction* pc = JumpControl(fs, e->info);
    SetArgA(*pc, !GetArgA(*pc));
}

// Emits a test that jumps when the truth of e matches cond, and returns the jump. A stays NO_REG
// until PatchListAux knows whether the value has to be copied.
int JumpOnCondition(CompileState* fs, ExprInfo* e, int cond)
{
    if (e->kind == EXPR_RELOCATABLE) {
        // This must be a copy, since the OP_TEST emitted below takes over the slot.
        Instruction ie = InstructionOf(fs, e);
        if (GetOpcode(ie) == OP_NOT) {
            // Relies on the OP_NOT being the last instruction emitted. The OP_TEST lands on the
            // same pc, so jumps already bound there stay correct.
            fs->pc--;  // drop the OP_NOT and test its operand the other way
            return CondJump(fs, OP_TEST, NO_REG, GetArgB(ie), !cond);
        }
    }
    Discharge2AnyReg(fs, e);
    FreeExpr(fs, e);
    return CondJump(fs, OP_TEST, NO_REG, e->info, cond);
}

void CodeNot(CompileState* fs, ExprInfo* e)
{
    DischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_NIL:
    case EXPR_FALSE: e->kind = EXPR_TRUE; break;
    // A constant counts as true whatever its value, so negating it gives false even for the number
    // 0.
    case EXPR_CONSTANT:
    case EXPR_TRUE: e->kind = EXPR_FALSE; break;
    case EXPR_JUMP: InvertJump(fs, e); break;
    case EXPR_RELOCATABLE:
    case EXPR_REGISTER:
        Discharge2AnyReg(fs, e);
        FreeExpr(fs, e);
        e->info = EmitABC(fs, OP_NOT, 0, e->info, 0);
        e->kind = EXPR_RELOCATABLE;
        break;
    default: break;
    }
    // Negation turns true exits into false ones. A swapped OP_TEST no longer has the sense
    // NeedValue looks for, so it yields a boolean and not its operand.
    int temp = e->falseList;
    e->falseList = e->trueList;
    e->trueList = temp;
}

// Depends on the order of BinaryOp: OPR_ADD to OPR_POW must line up with the opcodes from OP_ADD
// on, and ops is indexed from OPR_NE.
void CodeBinary(CompileState* fs, ExprInfo* res, BinaryOp op, int o1, int o2)
{
    if (op <= OPR_POW) {
        OpCode opc = static_cast<OpCode>(int(OP_ADD) + int(op - OPR_ADD));
        res->info = EmitABC(fs, opc, 0, o1, o2);
        res->kind = EXPR_RELOCATABLE;
        return;
    }
    static const OpCode ops[] = {OP_EQ, OP_EQ, OP_LT, OP_LE, OP_LT, OP_LE};
    int cond = 1;
    // Greater-than forms reuse the less-than opcodes with swapped operands: a >= b becomes b <= a.
    // For OPR_GE the index is 11 - 6 = 5, which is OP_LE.
    if (op >= OPR_GT) {
        int temp = o1;
        o1 = o2;
        o2 = temp;
    } else if (op == OPR_NE) {
        cond = 0;
    }
    res->info = CondJump(fs, ops[op - OPR_NE], cond, o1, o2);
    res->kind = EXPR_JUMP;
}

}  // namespace

// Pending jumps are bound first, while pc is still the slot of the new instruction. Code and line
// go to the same index, which is returned.
int EmitInstruction(CompileState* fs, Instruction i, int line)
{
    Proto* f = fs->f;
    DischargePending(fs);
    GrowVector(fs->L, f->code, fs->pc, f->sizecode, MAX_CODE, "code size overflow");
    f->code[fs->pc] = i;
    GrowVector(fs->L, f->lineinfo, fs->pc, f->sizelineinfo, MAX_CODE, "code size overflow");
    f->lineinfo[fs->pc] = line;
    return fs->pc++;
}

int EmitABC(CompileState* fs, OpCode o, int a, int b, int c)
{
    return EmitInstruction(fs, CreateABC(o, a, b, c), fs->ls->lastLine);
}

int EmitABx(CompileState* fs, OpCode o, int a, int bx)
{
    return EmitInstruction(fs, CreateABx(o, a, bx), fs->ls->lastLine);
}

// Changes the latest instruction only, so call it right after the emit; pc must be at least 1.
void FixLine(CompileState* fs, int line)
{
    fs->f->lineinfo[fs->pc - 1] = line;
}

// Sets n registers to nil, widening a preceding OP_LOADNIL where possible. If that one covers 3 to
// 5, a request for from 6 and n 2 raises its B to 7 and emits nothing.
void LoadNil(CompileState* fs, int from, int n)
{
    // If lastTarget equals pc, a jump may land here. Merging would put the load before the landing
    // point, and that path would miss it.
    if (fs->pc > fs->lastTarget && fs->pc > 0) {
        Instruction& previous = fs->f->code[fs->pc - 1];
        if (GetOpcode(previous) == OP_LOADNIL) {
            int pfrom = GetArgA(previous);
            int pto = GetArgB(previous);
            if (pfrom <= from && from <= pto + 1) {
                if (from + n - 1 > pto) SetArgB(previous, from + n - 1);
                return;
            }
        }
    }
    EmitABC(fs, OP_LOADNIL, from, from + n - 1, 0);
}

// Jumps waiting for this position are chained behind the new jump, so they later get its final
// target and do not land on a jump.
int EmitJump(CompileState* fs)
{
    int pending = fs->pendingJumps;
    // Cleared before the emit, or EmitInstruction would bind the waiting jumps to this one.
    fs->pendingJumps = NO_JUMP;
    int j = EmitAsBx(fs, OP_JMP, 0, NO_JUMP);
    JoinJumps(fs, &j, pending);
    return j;
}

// Recording pc in lastTarget stops LoadNil from merging across this point.
int GetLabel(CompileState* fs)
{
    fs->lastTarget = fs->pc;
    return fs->pc;
}

// Appends l2 by walking l1 to its last jump and linking there. Either list may be empty, and the
// head in l1 changes only if l1 was empty.
void JoinJumps(CompileState* fs, int* l1, int l2)
{
    if (l2 == NO_JUMP) return;
    if (*l1 == NO_JUMP) {
        *l1 = l2;
        return;
    }
    int list = *l1;
    int next;
    while ((next = GetJump(fs, list)) != NO_JUMP) list = next;
    FixJump(fs, list, l2);
}

void PatchList(CompileState* fs, int list, int target)
{
    // Nothing has been emitted at pc yet, so jumps there wait in pendingJumps. Other targets are
    // patched at once.
    if (target == fs->pc) {
        PatchToHere(fs, list);
    } else {
        PatchListAux(fs, list, target, NO_REG, target, NO_REG, target);
    }
}

void PatchToHere(CompileState* fs, int list)
{
    GetLabel(fs);
    JoinJumps(fs, &fs->pendingJumps, list);
}

// Raises the high-water mark without taking registers: freeRegister 5 and n 2 need a stack of 7.
// Staying below MAXSTACK keeps register numbers apart from the constant operands of ExprToRK.
void CheckRegisters(CompileState* fs, int n)
{
    int newstack = fs->freeRegister + n;
    if (newstack > fs->f->maxstacksize) {
        if (newstack >= MAXSTACK) SyntaxError(fs->ls, "function or expression too complex");
        fs->f->maxstacksize = uint8_t(newstack);
    }
}

void ReserveRegisters(CompileState* fs, int n)
{
    CheckRegisters(fs, n);
    fs->freeRegister += n;
}

int StringConstant(CompileState* fs, TString* s)
{
    Value o;
    SetStr(&o, s);
    return AddConstant(fs, &o, &o);
}

int IntConstant(CompileState* fs, int32_t r)
{
    Value o;
    SetInt(&o, r);
    return AddConstant(fs, &o, &o);
}

int FloatConstant(CompileState* fs, float r)
{
    Value o;
    SetFloat(&o, r);
    return AddConstant(fs, &o, &o);
}

// Adjusts a call that is already emitted. C holds the result count plus one, so a single result is
// stored as 2 and the expression becomes the register in the call's A.
void SetCallReturns(CompileState* fs, ExprInfo* e, int nresults)
{
    if (e->kind == EXPR_CALL) {
        SetArgC(InstructionOf(fs, e), nresults + 1);
        if (nresults == 1) {
            e->kind = EXPR_REGISTER;
            e->info = GetArgA(InstructionOf(fs, e));
        }
    }
}

// Turns a variable reference into a value. The loads are emitted with A as 0 and stay relocatable
// until a destination is known.
void DischargeVars(CompileState* fs, ExprInfo* e)
{
    switch (e->kind) {
    case EXPR_LOCAL: e->kind = EXPR_REGISTER; break;
    case EXPR_UPVALUE:
        e->info = EmitABC(fs, OP_GETUPVAL, 0, e->info, 0);
        e->kind = EXPR_RELOCATABLE;
        break;
    case EXPR_GLOBAL:
        e->info = EmitABx(fs, OP_GETGLOBAL, 0, e->info);
        e->kind = EXPR_RELOCATABLE;
        break;
    case EXPR_INDEXED:
        // Both registers are released before the emit so the result can reuse them. FreeRegister
        // ignores a key that is a constant operand.
        FreeRegister(fs, e->aux);
        FreeRegister(fs, e->info);
        e->info = EmitABC(fs, OP_GETTABLE, 0, e->info, e->aux);
        e->kind = EXPR_RELOCATABLE;
        break;
    case EXPR_CALL: SetCallReturns(fs, e, 1); break;
    default: break;
    }
}

void ExprToNextReg(CompileState* fs, ExprInfo* e)
{
    DischargeVars(fs, e);
    // Freeing first lets a temporary at the top of the stack be reserved again, so it stays put
    // without an OP_MOVE.
    FreeExpr(fs, e);
    ReserveRegisters(fs, 1);
    ExprToReg(fs, e, fs->freeRegister - 1);
}

int ExprToAnyReg(CompileState* fs, ExprInfo* e)
{
    DischargeVars(fs, e);
    if (e->kind == EXPR_REGISTER) {
        if (!HasJumps(e)) return e->info;
        if (e->info >= fs->nactvar) {
            // Not a local: its register can hold the final value.
            ExprToReg(fs, e, e->info);
            return e->info;
        }
    }
    // A local with pending exits also ends up here: merging them in place would overwrite the
    // variable.
    ExprToNextReg(fs, e);
    return e->info;
}

void ExprToValue(CompileState* fs, ExprInfo* e)
{
    if (HasJumps(e))
        ExprToAnyReg(fs, e);
    else
        DischargeVars(fs, e);
}

// Returns a register number below MAXSTACK, or MAXSTACK plus a constant index, so constant 4 gives
// MAXSTACK + 4. Constants whose index does not fit in the C argument are loaded into a register.
int ExprToRK(CompileState* fs, ExprInfo* e)
{
    ExprToValue(fs, e);
    switch (e->kind) {
    case EXPR_NIL:
        if (fs->nk + MAXSTACK <= MAXARG_C) {
            e->info = NilConstant(fs);
            e->kind = EXPR_CONSTANT;
            return e->info + MAXSTACK;
        }
        break;
    case EXPR_CONSTANT:
        if (e->info + MAXSTACK <= MAXARG_C) return e->info + MAXSTACK;
        break;
    default: break;
    }
    return ExprToAnyReg(fs, e);
}

void StoreVar(CompileState* fs, ExprInfo* var, ExprInfo* ex)
{
    switch (var->kind) {
    case EXPR_LOCAL:
        // The temporary is released first, and the value is then built directly in the local's own
        // register.
        FreeExpr(fs, ex);
        ExprToReg(fs, ex, var->info);
        return;
    case EXPR_UPVALUE: {
        int e = ExprToAnyReg(fs, ex);
        EmitABC(fs, OP_SETUPVAL, e, var->info, 0);
        break;
    }
    case EXPR_GLOBAL: {
        int e = ExprToAnyReg(fs, ex);
        EmitABx(fs, OP_SETGLOBAL, e, var->info);
        break;
    }
    case EXPR_INDEXED: {
        int e = ExprToRK(fs, ex);
        EmitABC(fs, OP_SETTABLE, var->info, var->aux, e);
        break;
    }
    default: break;
    }
    FreeExpr(fs, ex);
}

// Takes two consecutive registers, func for the method and func + 1 for the object. Freeing the
// object first lets func reuse its register.
void EmitSelf(CompileState* fs, ExprInfo* e, ExprInfo* key)
{
    ExprToAnyReg(fs, e);
    FreeExpr(fs, e);
    int func = fs->freeRegister;
    ReserveRegisters(fs, 2);
    EmitABC(fs, OP_SELF, func, e->info, ExprToRK(fs, key));
    FreeExpr(fs, key);
    e->info = func;
    e->kind = EXPR_REGISTER;
}

// Leaves code that falls through when e is true; the exits for false gather in falseList.
void GoIfTrue(CompileState* fs, ExprInfo* e)
{
    int pc;
    DischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_CONSTANT:
    case EXPR_TRUE: pc = NO_JUMP; break;  // always true: nothing to do
    case EXPR_FALSE: pc = EmitJump(fs); break;
    case EXPR_JUMP:
        InvertJump(fs, e);
        pc = e->info;
        break;
    default: pc = JumpOnCondition(fs, e, 0); break;
    }
    JoinJumps(fs, &e->falseList, pc);
}

// Falls through when e is false. A comparison already jumps when it holds, so it needs no
// inversion here.
void GoIfFalse(CompileState* fs, ExprInfo* e)
{
    int pc;
    DischargeVars(fs, e);
    switch (e->kind) {
    case EXPR_NIL:
    case EXPR_FALSE: pc = NO_JUMP; break;
    case EXPR_TRUE: pc = EmitJump(fs); break;
    case EXPR_JUMP: pc = e->info; break;
    default: pc = JumpOnCondition(fs, e, 1); break;
    }
    JoinJumps(fs, &e->trueList, pc);
}

// t->info must already be the table's register, as DischargeVars and StoreVar use it directly as
// an operand.
void Indexed(CompileState* fs, ExprInfo* t, ExprInfo* k)
{
    t->aux = ExprToRK(fs, k);
    t->kind = EXPR_INDEXED;
}

void NegateOrFold(CompileState* fs, UnaryOp op, ExprInfo* e)
{
    if (op == OPR_MINUS) {
        ExprToValue(fs, e);
        if (e->kind == EXPR_CONSTANT && fs->f->k[e->info].tt == TNUMBER) {
            int32_t v = fs->f->k[e->info].v.i;
            // Negating through uint32_t wraps without signed overflow: 5 becomes -5, and the
            // lowest int32_t stays itself.
            e->info = IntConstant(fs, int32_t(0u - uint32_t(v)));
        } else {
            ExprToAnyReg(fs, e);
            FreeExpr(fs, e);
            e->info = EmitABC(fs, OP_UNM, 0, e->info, 0);
            e->kind = EXPR_RELOCATABLE;
        }
    } else {
        CodeNot(fs, e);
    }
}

// Belongs between the two operands: the left one's tests or loads must be emitted before any code
// of the right one.
void Infix(CompileState* fs, BinaryOp op, ExprInfo* v)
{
    switch (op) {
    case OPR_AND:
        GoIfTrue(fs, v);
        // True exits of the left operand continue with the right operand, whose code starts here.
        PatchToHere(fs, v->trueList);
        v->trueList = NO_JUMP;
        break;
    case OPR_OR:
        GoIfFalse(fs, v);
        PatchToHere(fs, v->falseList);
        v->falseList = NO_JUMP;
        break;
    // OP_CONCAT works on a run of consecutive registers, so the left operand must be on top of the
    // stack before the right one is coded.
    case OPR_CONCAT: ExprToNextReg(fs, v); break;
    default: ExprToRK(fs, v); break;
    }
}

void Posfix(CompileState* fs, BinaryOp op, ExprInfo* e1, ExprInfo* e2)
{
    switch (op) {
    case OPR_AND:
        DischargeVars(fs, e2);
        // A false exit from either operand makes the whole expression false. Otherwise the result
        // is the right operand, so its description replaces e1.
        JoinJumps(fs, &e1->falseList, e2->falseList);
        e1->kind = e2->kind;
        e1->info = e2->info;
        e1->aux = e2->aux;
        e1->trueList = e2->trueList;
        break;
    case OPR_OR:
        DischargeVars(fs, e2);
        JoinJumps(fs, &e1->trueList, e2->trueList);
        e1->kind = e2->kind;
        e1->info = e2->info;
        e1->aux = e2->aux;
        e1->falseList = e2->falseList;
        break;
    case OPR_CONCAT:
        ExprToValue(fs, e2);
        if (e2->kind == EXPR_RELOCATABLE && GetOpcode(InstructionOf(fs, e2)) == OP_CONCAT) {
            // Widen the concatenation just emitted for the right operand.
            FreeExpr(fs, e1);
            // With operands in registers 4, 5 and 6, the right side has emitted a concatenation of
            // 5 to 6; setting B to 4 makes one instruction join all three.
            SetArgB(InstructionOf(fs, e2), e1->info);
            e1->kind = e2->kind;
            e1->info = e2->info;
        } else {
            ExprToNextReg(fs, e2);
            FreeExpr(fs, e2);
            FreeExpr(fs, e1);
            e1->info = EmitABC(fs, OP_CONCAT, 0, e1->info, e2->info);
            e1->kind = EXPR_RELOCATABLE;
        }
        break;
    default: {
        int o1 = ExprToRK(fs, e1);
        int o2 = ExprToRK(fs, e2);
        // Registers are freed in reverse order of their use.
        if (o2 < MAXSTACK && e2->kind == EXPR_REGISTER) FreeRegister(fs, o2);
        if (o1 < MAXSTACK && e1->kind == EXPR_REGISTER) FreeRegister(fs, o1);
        CodeBinary(fs, e1, op, o1, o2);
        break;
    }
    }
}

}  // namespace Vask::Script
