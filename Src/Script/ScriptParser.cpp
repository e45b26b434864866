// The parser: one pass from tokens to function prototypes, driving the code
// generator statement by statement.
#include "Script/ScriptCompiler.h"

namespace Vask::Script {

// One record per open block, kept on the C++ stack of the function parsing it and chained through
// CompileState::bl. activeLocals is the local count at entry, to which LeaveBlock returns;
// breakList chains the jumps that leave a loop.
struct BlockScope {
    BlockScope* previous;
    int breakList;
    int activeLocals;
    bool hasUpvalue;
    bool isLoop;
};

namespace {

constexpr int MAX_INT_LIMIT = 2147483645;

// List items are handled one behind: the latest stays in v until another field or the closing
// brace shows whether it is the last, since only a last call may supply several values.
struct TableConstructor {
    ExprInfo v;   // pending list item
    ExprInfo* t;  // the table
    int nh;       // named keys
    int na;       // list items
    int tostore;  // list items waiting to be stored
};

struct AssignTarget {
    AssignTarget* prev;
    ExprInfo v;
};

void Chunk(Lexer* ls);
void Expr(Lexer* ls, ExprInfo* v);
void Body(Lexer* ls, ExprInfo* e, bool needSelf, int line);
void Constructor(Lexer* ls, ExprInfo* t);

inline CompileState* Fs(Lexer* ls) { return ls->compileState; }

// TOKEN_EOS in the lookahead slot means it is empty. lastLine keeps the line of the token being
// consumed, which FuncArgs compares with the line of a '('.
void Advance(Lexer* ls)
{
    ls->lastLine = ls->line;
    if (ls->lookahead.kind != TOKEN_EOS) {
        ls->token = ls->lookahead;
        ls->lookahead.kind = TOKEN_EOS;
    } else {
        ls->token.kind = ScanToken(ls, &ls->token.value);
    }
}

// There is a single slot, so a second call without an Advance between them would lose a token.
void Lookahead(Lexer* ls)
{
    ls->lookahead.kind = ScanToken(ls, &ls->lookahead.value);
}

[[noreturn]] void ErrorExpected(Lexer* ls, int token)
{
    SyntaxError(ls, PushFString(ls->state, "`%s' expected", TokenText(ls, token)));
}

bool TestNext(Lexer* ls, int c)
{
    if (ls->token.kind == c) {
        Advance(ls);
        return true;
    }
    return false;
}

void Check(Lexer* ls, int c)
{
    if (ls->token.kind != c) ErrorExpected(ls, c);
}

void CheckNext(Lexer* ls, int c)
{
    Check(ls, c);
    Advance(ls);
}

void CheckCondition(Lexer* ls, bool c, const char* msg)
{
    if (!c) SyntaxError(ls, msg);
}

// Names the opening token and its line only when the closing one is missing on a different line;
// on the same line the short message is enough.
void CheckMatch(Lexer* ls, int what, int who, int where)
{
    if (TestNext(ls, what)) return;
    if (where == ls->line) ErrorExpected(ls, what);
    SyntaxError(ls, PushFString(ls->state, "`%s' expected (to close `%s' at line %d)", TokenText(ls, what),
                                TokenText(ls, who), where));
}

TString* StrCheckName(Lexer* ls)
{
    if (ls->token.kind != TOKEN_NAME) SyntaxError(ls, "<name> expected");
    TString* ts = ls->token.value.s;
    Advance(ls);
    return ts;
}

void InitExpr(ExprInfo* e, int kind, int info)
{
    e->falseList = e->trueList = NO_JUMP;
    e->kind = kind;
    e->info = info;
    e->aux = 0;
}

void CodeString(Lexer* ls, ExprInfo* e, TString* s)
{
    InitExpr(e, EXPR_CONSTANT, StringConstant(Fs(ls), s));
}

void CheckName(Lexer* ls, ExprInfo* e)
{
    CodeString(ls, e, StrCheckName(ls));
}

// Bounds the recursion of the parser, and with it the C++ stack used by deeply nested source.
// Every normal exit must pair it with LeaveLevel; an error abandons the lexer, so no unwinding is
// needed there.
void EnterLevel(Lexer* ls)
{
    if (++ls->nestLevel > MAX_SYNTAX_LEVELS) SyntaxError(ls, "too many syntax levels");
}

void LeaveLevel(Lexer* ls) { ls->nestLevel--; }

// ---------------------------------------------------------------------------
// Variables and scopes

LocVar& GetLocVar(CompileState* fs, int i) { return fs->f->locvars[fs->actvar[i]]; }

// Adds a debug record that stays in the prototype after the variable goes out of scope. The
// returned index goes into actvar, which maps active locals to these records. Fresh slots are
// nulled because growing leaves them unset.
int RegisterLocalVar(Lexer* ls, TString* varname)
{
    CompileState* fs = Fs(ls);
    Proto* f = fs->f;
    int oldsize = f->sizelocvars;
    GrowVector(ls->state, f->locvars, fs->nlocvars, f->sizelocvars, MAX_INT_LIMIT, "");
    for (int i = oldsize; i < f->sizelocvars; i++) f->locvars[i].varname = nullptr;
    f->locvars[fs->nlocvars].varname = varname;
    f->locvars[fs->nlocvars].startpc = 0;
    f->locvars[fs->nlocvars].endpc = 0;
    return fs->nlocvars++;
}

// n is the offset among names declared but not yet active. The name cannot be found until
// AdjustLocalVars raises nactvar, so several names can be collected before their values are
// compiled.
void NewLocalVar(Lexer* ls, TString* name, int n)
{
    CompileState* fs = Fs(ls);
    CheckLimit(ls, fs->nactvar + n + 1, MAX_LOCALS, "local variables");
    fs->actvar[fs->nactvar + n] = RegisterLocalVar(ls, name);
}

void NewLocalVar(Lexer* ls, const char* name, int n)
{
    NewLocalVar(ls, NewString(ls->state, name), n);
}

// Makes the last declared names visible and starts their debug range at the current pc. With 2
// active locals and nvars 3, nactvar becomes 5 and entries 2, 3 and 4 are started.
void AdjustLocalVars(Lexer* ls, int nvars)
{
    CompileState* fs = Fs(ls);
    fs->nactvar += nvars;
    for (; nvars > 0; nvars--) GetLocVar(fs, fs->nactvar - nvars).startpc = fs->pc;
}

void RemoveVars(Lexer* ls, int tolevel)
{
    CompileState* fs = Fs(ls);
    while (fs->nactvar > tolevel) GetLocVar(fs, --fs->nactvar).endpc = fs->pc;
}

// v describes the variable as the enclosing function sees it, a register or one of its own
// upvalues. Kind and index together identify it, so repeated uses share one slot.
int IndexUpvalue(CompileState* fs, TString* name, ExprInfo* v)
{
    Proto* f = fs->f;
    for (int i = 0; i < f->nups; i++) {
        if (fs->upvalues[i].kind == v->kind && fs->upvalues[i].info == v->info) return i;
    }
    CheckLimit(fs->ls, f->nups + 1, MAX_UPVALUES, "upvalues");
    int oldsize = f->sizeupvalues;
    GrowVector(fs->L, f->upvalues, f->nups, f->sizeupvalues, MAX_INT_LIMIT, "");
    for (int i = oldsize; i < f->sizeupvalues; i++) f->upvalues[i] = nullptr;
    f->upvalues[f->nups] = name;
    fs->upvalues[f->nups] = *v;
    return f->nups++;
}

// Searches backwards so that an inner local hides an outer one of the same name. Comparing
// pointers is enough for interned names, and the index found serves as the register number.
int SearchVar(CompileState* fs, TString* n)
{
    for (int i = fs->nactvar - 1; i >= 0; i--) {
        if (n == GetLocVar(fs, i).varname) return i;
    }
    return -1;
}

// Walks out to the block that declared the local: with level 3, a block entered with 5 locals is
// passed and one entered with 2 is marked. Its LeaveBlock then emits OP_CLOSE. Locals outside
// every block mark nothing.
void MarkUpvalue(CompileState* fs, int level)
{
    BlockScope* bl = fs->bl;
    while (bl != nullptr && bl->activeLocals > level) bl = bl->previous;
    if (bl != nullptr) bl->hasUpvalue = true;
}

// Searches the enclosing functions from the inside out, then adds an upvalue at each level on the
// way back. If the innermost of three functions uses a local of the outermost, the middle one
// captures a register and the innermost captures the middle one's upvalue. base is true only for
// the function using the name, which is also where a global's name becomes a constant.
void SingleVarAux(CompileState* fs, TString* n, ExprInfo* var, bool base)
{
    if (fs == nullptr) {
        InitExpr(var, EXPR_GLOBAL, NO_REG);
        return;
    }
    int v = SearchVar(fs, n);
    if (v >= 0) {
        InitExpr(var, EXPR_LOCAL, v);
        if (!base) MarkUpvalue(fs, v);
        return;
    }
    SingleVarAux(fs->prev, n, var, false);
    if (var->kind == EXPR_GLOBAL) {
        if (base) var->info = StringConstant(fs, n);
    } else {
        // Must run before kind is overwritten, because the stored copy of *var tells EmitClosure
        // whether to capture a register or an upvalue.
        var->info = IndexUpvalue(fs, n, var);
        var->kind = EXPR_UPVALUE;
    }
}

void SingleVar(Lexer* ls, ExprInfo* var)
{
    SingleVarAux(Fs(ls), StrCheckName(ls), var, true);
}

// Matches the values to the variables. For three variables and one call, extra becomes 3, the call
// returns 3 values and two more registers are reserved, the call already holding one. For two
// variables and one plain value, the second is loaded with nil. Surplus values stay in registers,
// for the caller to drop.
void AdjustAssign(Lexer* ls, int nvars, int nexps, ExprInfo* e)
{
    CompileState* fs = Fs(ls);
    int extra = nvars - nexps;
    if (e->kind == EXPR_CALL) {
        extra++;  // the call itself
        if (extra <= 0)
            extra = 0;
        else
            ReserveRegisters(fs, extra - 1);
        SetCallReturns(fs, e, extra);
    } else {
        if (e->kind != EXPR_VOID) ExprToNextReg(fs, e);
        if (extra > 0) {
            int reg = fs->freeRegister;
            ReserveRegisters(fs, extra);
            LoadNil(fs, reg, extra);
        }
    }
}

void EnterBlock(CompileState* fs, BlockScope* bl, bool isLoop)
{
    bl->breakList = NO_JUMP;
    bl->isLoop = isLoop;
    bl->activeLocals = fs->nactvar;
    bl->hasUpvalue = false;
    bl->previous = fs->bl;
    fs->bl = bl;
}

// Breaks are patched to land after the OP_CLOSE, so they skip it and BreakStat emits its own. Loop
// bodies get a separate inner block, which leaves the loop's own block without locals to close.
void LeaveBlock(CompileState* fs)
{
    BlockScope* bl = fs->bl;
    fs->bl = bl->previous;
    RemoveVars(fs->ls, bl->activeLocals);
    if (bl->hasUpvalue) EmitABC(fs, OP_CLOSE, bl->activeLocals, 0, 0);
    fs->freeRegister = fs->nactvar;
    PatchToHere(fs, bl->breakList);
}

// ---------------------------------------------------------------------------
// Functions

void OpenFunction(Lexer* ls, CompileState* fs)
{
    // Makes fs the current function and links the enclosing one through prev, so that names can be
    // searched outwards. fs belongs to the caller and must outlive the parsing of this body.
    lua_State* L = ls->state;
    Proto* f = NewProto(L);
    fs->f = f;
    fs->prev = ls->compileState;
    fs->ls = ls;
    fs->L = L;
    ls->compileState = fs;
    fs->pc = 0;
    fs->lastTarget = 0;
    fs->pendingJumps = NO_JUMP;
    fs->freeRegister = 0;
    fs->nk = 0;
    fs->h = NewTable(L, 0, 0);
    fs->np = 0;
    fs->nlocvars = 0;
    fs->nactvar = 0;
    fs->bl = nullptr;
    f->source = ls->source;
    f->maxstacksize = 2;
}

// The extra return ends code that runs off the end; its operand 1 means zero values. The arrays
// are trimmed to their used length, and each size field must follow, because FreeProto frees by
// it. Afterwards the enclosing function is current again.
void CloseFunction(Lexer* ls)
{
    lua_State* L = ls->state;
    CompileState* fs = Fs(ls);
    Proto* f = fs->f;
    RemoveVars(ls, 0);
    EmitABC(fs, OP_RETURN, 0, 1, 0);
    ReallocVector(L, f->code, f->sizecode, fs->pc);
    f->sizecode = fs->pc;
    ReallocVector(L, f->lineinfo, f->sizelineinfo, fs->pc);
    f->sizelineinfo = fs->pc;
    ReallocVector(L, f->k, f->sizek, fs->nk);
    f->sizek = fs->nk;
    ReallocVector(L, f->p, f->sizep, fs->np);
    f->sizep = fs->np;
    ReallocVector(L, f->locvars, f->sizelocvars, fs->nlocvars);
    f->sizelocvars = fs->nlocvars;
    ReallocVector(L, f->upvalues, f->sizeupvalues, f->nups);
    f->sizeupvalues = f->nups;
    ls->compileState = fs->prev;
}

// Runs after CloseFunction, so Fs(ls) is the function that creates the closure. OP_CLOSURE is
// followed by one instruction per upvalue, which describes a capture: OP_MOVE names a register,
// OP_GETUPVAL an upvalue of the creating function.
void EmitClosure(Lexer* ls, CompileState* func, ExprInfo* v)
{
    CompileState* fs = Fs(ls);
    Proto* f = fs->f;
    int oldsize = f->sizep;
    GrowVector(ls->state, f->p, fs->np, f->sizep, MAXARG_BX, "constant table overflow");
    for (int i = oldsize; i < f->sizep; i++) f->p[i] = nullptr;
    f->p[fs->np++] = func->f;
    InitExpr(v, EXPR_RELOCATABLE, EmitABx(fs, OP_CLOSURE, 0, fs->np - 1));
    for (int i = 0; i < func->f->nups; i++) {
        OpCode o = func->upvalues[i].kind == EXPR_LOCAL ? OP_MOVE : OP_GETUPVAL;
        EmitABC(fs, o, 0, func->upvalues[i].info, 0);
    }
}

void ParameterList(Lexer* ls)
{
    CompileState* fs = Fs(ls);
    Proto* f = fs->f;
    int nparams = 0;
    bool dots = false;
    if (ls->token.kind != ')') {
        do {
            switch (ls->token.kind) {
            case TOKEN_DOTS:
                dots = true;
                Advance(ls);
                break;
            case TOKEN_NAME: NewLocalVar(ls, StrCheckName(ls), nparams++); break;
            default: SyntaxError(ls, "<name> or `...' expected");
            }
        } while (!dots && TestNext(ls, ','));
    }
    AdjustLocalVars(ls, nparams);
    CheckLimit(ls, fs->nactvar, MAX_PARAMS, "parameters");
    // Taken before the hidden "arg" local is added, so the count covers the named parameters and
    // self, but not the table of extra arguments.
    f->numparams = uint8_t(fs->nactvar);
    f->isVararg = dots ? 1 : 0;
    if (dots) {
        NewLocalVar(ls, "arg", 0);
        AdjustLocalVars(ls, 1);
    }
    ReserveRegisters(fs, fs->nactvar);
}

void Body(Lexer* ls, ExprInfo* e, bool needSelf, int line)
{
    CompileState newFs;
    OpenFunction(ls, &newFs);
    newFs.f->lineDefined = line;
    CheckNext(ls, '(');
    // Declared ahead of the parameter list so that self gets register 0, where a method call
    // passes its object.
    if (needSelf) {
        NewLocalVar(ls, "self", 0);
        AdjustLocalVars(ls, 1);
    }
    ParameterList(ls);
    CheckNext(ls, ')');
    Chunk(ls);
    CheckMatch(ls, TOKEN_END, TOKEN_FUNCTION, line);
    CloseFunction(ls);
    EmitClosure(ls, &newFs, e);
}

// ---------------------------------------------------------------------------
// Expressions

int ExprList1(Lexer* ls, ExprInfo* v)
{
    // The last expression is left undischarged in v, so the caller can still widen a call to
    // several results. The earlier ones are put in consecutive registers.
    int n = 1;
    Expr(ls, v);
    while (TestNext(ls, ',')) {
        ExprToNextReg(Fs(ls), v);
        Expr(ls, v);
        n++;
    }
    return n;
}

void FuncArgs(Lexer* ls, ExprInfo* f)
{
    CompileState* fs = Fs(ls);
    ExprInfo args;
    int line = ls->line;
    switch (ls->token.kind) {
    case '(':
        // A '(' on a new line could continue the previous expression as a call or begin a new
        // statement, so it is refused.
        if (line != ls->lastLine) SyntaxError(ls, "ambiguous syntax (function call x new statement)");
        Advance(ls);
        if (ls->token.kind == ')') {
            args.kind = EXPR_VOID;
        } else {
            ExprList1(ls, &args);
            // A call in last place passes on all its results; the argument count is then known
            // only at run time.
            SetCallReturns(fs, &args, LUA_MULTRET);
        }
        CheckMatch(ls, ')', '(', line);
        break;
    case '{': Constructor(ls, &args); break;
    case TOKEN_STRING:
        CodeString(ls, &args, ls->token.value.s);
        Advance(ls);
        break;
    default: SyntaxError(ls, "function arguments expected");
    }
    int base = f->info;
    int nparams;
    if (args.kind == EXPR_CALL) {
        nparams = LUA_MULTRET;
    } else {
        if (args.kind != EXPR_VOID) ExprToNextReg(fs, &args);
        // Arguments sit directly above the function: with base 4 and a free register of 7, there
        // are two, encoded as 3. LUA_MULTRET is encoded as 0. The final operand 2 asks for one
        // result until SetCallReturns or ExprStat changes it.
        nparams = fs->freeRegister - (base + 1);
    }
    InitExpr(f, EXPR_CALL, EmitABC(fs, OP_CALL, base, nparams + 1, 2));
    FixLine(fs, line);
    // The call replaces the function and its arguments with one result in register base.
    fs->freeRegister = base + 1;
}

void PrimaryExp(Lexer* ls, ExprInfo* v)
{
    switch (ls->token.kind) {
    case '(': {
        int line = ls->line;
        Advance(ls);
        Expr(ls, v);
        CheckMatch(ls, ')', '(', line);
        // Parentheses end the special treatment of an open call, so "(f())" gives exactly one
        // value even at the end of a list.
        DischargeVars(Fs(ls), v);
        return;
    }
    case TOKEN_NAME: SingleVar(ls, v); return;
    default: SyntaxError(ls, "unexpected symbol");
    }
}

void FieldSelection(Lexer* ls, ExprInfo* v)
{
    CompileState* fs = Fs(ls);
    ExprInfo key;
    ExprToAnyReg(fs, v);
    Advance(ls);  // the point or colon
    CheckName(ls, &key);
    Indexed(fs, v, &key);
}

void IndexSelection(Lexer* ls, ExprInfo* v)
{
    Advance(ls);  // '['
    Expr(ls, v);
    ExprToValue(Fs(ls), v);
    CheckNext(ls, ']');
}

// Applies suffixes from left to right, each taking v as the previous one left it. The last suffix
// decides the kind, by which ExprStat tells a call from an assignment target.
void PrefixExp(Lexer* ls, ExprInfo* v)
{
    CompileState* fs = Fs(ls);
    PrimaryExp(ls, v);
    for (;;) {
        switch (ls->token.kind) {
        case '.': FieldSelection(ls, v); break;
        case '[': {
            ExprInfo key;
            ExprToAnyReg(fs, v);
            IndexSelection(ls, &key);
            Indexed(fs, v, &key);
            break;
        }
        case ':': {
            ExprInfo key;
            Advance(ls);
            CheckName(ls, &key);
            // Leaves the method and the object in consecutive registers, so the object becomes the
            // first argument that FuncArgs counts.
            EmitSelf(fs, v, &key);
            FuncArgs(ls, v);
            break;
        }
        case '(':
        case TOKEN_STRING:
        case '{':
            ExprToNextReg(fs, v);
            FuncArgs(ls, v);
            break;
        default: return;
        }
    }
}

void RecordField(Lexer* ls, TableConstructor* cc)
{
    CompileState* fs = Fs(ls);
    int reg = fs->freeRegister;
    ExprInfo key;
    ExprInfo val;
    if (ls->token.kind == TOKEN_NAME) {
        CheckLimit(ls, cc->nh, MAX_INT_LIMIT, "items in a constructor");
        cc->nh++;
        CheckName(ls, &key);
    } else {
        IndexSelection(ls, &key);
    }
    CheckNext(ls, '=');
    // The key is settled before the value is parsed, because compiling the value emits code and
    // takes registers of its own.
    ExprToRK(fs, &key);
    Expr(ls, &val);
    EmitABC(fs, OP_SETTABLE, cc->t->info, ExprToRK(fs, &key), ExprToRK(fs, &val));
    fs->freeRegister = reg;
}

// Stores the pending item now that another field follows. After LFIELDS_PER_FLUSH items a batch is
// written to the table and their registers are freed, so a long list needs a bounded number of
// registers.
void CloseListField(CompileState* fs, TableConstructor* cc)
{
    if (cc->v.kind == EXPR_VOID) return;
    ExprToNextReg(fs, &cc->v);
    cc->v.kind = EXPR_VOID;
    if (cc->tostore == LFIELDS_PER_FLUSH) {
        EmitABx(fs, OP_SETLIST, cc->t->info, cc->na - 1);
        cc->tostore = 0;
        fs->freeRegister = cc->t->info + 1;
    }
}

// A pending call is opened to all its results and stored with OP_SETLISTO; any other item goes out
// with the rest of the batch. Nothing is emitted if the last batch was just flushed.
void LastListField(CompileState* fs, TableConstructor* cc)
{
    if (cc->tostore == 0) return;
    if (cc->v.kind == EXPR_CALL) {
        SetCallReturns(fs, &cc->v, LUA_MULTRET);
        EmitABx(fs, OP_SETLISTO, cc->t->info, cc->na - 1);
    } else {
        if (cc->v.kind != EXPR_VOID) ExprToNextReg(fs, &cc->v);
        EmitABx(fs, OP_SETLIST, cc->t->info, cc->na - 1);
    }
    fs->freeRegister = cc->t->info + 1;
}

void ListField(Lexer* ls, TableConstructor* cc)
{
    Expr(ls, &cc->v);
    CheckLimit(ls, cc->na, MAXARG_BX, "items in a constructor");
    cc->na++;
    cc->tostore++;
}

void Constructor(Lexer* ls, ExprInfo* t)
{
    CompileState* fs = Fs(ls);
    int line = ls->line;
    // The sizes are unknown until the closing brace, so the instruction is emitted with zeros and
    // patched at the end. They are hints for the first allocation.
    int pc = EmitABC(fs, OP_NEWTABLE, 0, 0, 0);
    TableConstructor cc;
    cc.na = cc.nh = cc.tostore = 0;
    cc.t = t;
    InitExpr(t, EXPR_RELOCATABLE, pc);
    InitExpr(&cc.v, EXPR_VOID, 0);
    ExprToNextReg(fs, t);
    CheckNext(ls, '{');
    do {
        if (ls->token.kind == '}') break;
        CloseListField(fs, &cc);
        switch (ls->token.kind) {
        case TOKEN_NAME:
            // A name may start either a field "x = 1" or an expression such as "x + 1"; only the
            // next token tells.
            Lookahead(ls);
            if (ls->lookahead.kind != '=')
                ListField(ls, &cc);
            else
                RecordField(ls, &cc);
            break;
        case '[': RecordField(ls, &cc); break;
        default: ListField(ls, &cc); break;
        }
    } while (TestNext(ls, ',') || TestNext(ls, ';'));
    CheckMatch(ls, '}', '{', line);
    LastListField(fs, &cc);
    SetArgB(fs->f->code[pc], IntToFb(unsigned(cc.na)));
    int lnh = 0;
    if (cc.nh > 0) {
        int l = 0;
        while ((cc.nh >> l) > 1) l++;
        // One more than the rounded-down base-2 logarithm, so that 0 can mean no named keys: 1 key
        // gives 1 and 5 keys give 3.
        lnh = l + 1;
    }
    SetArgC(fs->f->code[pc], lnh);
}

void SimpleExp(Lexer* ls, ExprInfo* v)
{
    CompileState* fs = Fs(ls);
    switch (ls->token.kind) {
    case TOKEN_NUMBER:
        InitExpr(v, EXPR_CONSTANT, IntConstant(fs, ls->token.value.i));
        Advance(ls);
        break;
    case TOKEN_FLOAT:
        InitExpr(v, EXPR_CONSTANT, FloatConstant(fs, ls->token.value.f));
        Advance(ls);
        break;
    case TOKEN_STRING:
        CodeString(ls, v, ls->token.value.s);
        Advance(ls);
        break;
    case TOKEN_NIL:
        InitExpr(v, EXPR_NIL, 0);
        Advance(ls);
        break;
    case TOKEN_TRUE:
        InitExpr(v, EXPR_TRUE, 0);
        Advance(ls);
        break;
    case TOKEN_FALSE:
        InitExpr(v, EXPR_FALSE, 0);
        Advance(ls);
        break;
    case '{': Constructor(ls, v); break;
    case TOKEN_FUNCTION: {
        int line = ls->line;
        Advance(ls);
        Body(ls, v, false, line);
        break;
    }
    default: PrefixExp(ls, v); break;
    }
}

UnaryOp GetUnaryOp(int op)
{
    switch (op) {
    case TOKEN_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    default: return OPR_NOUNOPR;
    }
}

BinaryOp GetBinaryOp(int op)
{
    switch (op) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MULT;
    case '/': return OPR_DIV;
    case '^': return OPR_POW;
    case TOKEN_CONCAT: return OPR_CONCAT;
    case TOKEN_NE: return OPR_NE;
    case TOKEN_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TOKEN_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TOKEN_GE: return OPR_GE;
    case TOKEN_AND: return OPR_AND;
    case TOKEN_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

struct Priority {
    uint8_t left;
    uint8_t right;
};

// Indexed by BinaryOp, so the order must match that enumeration. A left value above the right one
// groups to the right: "2^3^2" is 2^(3^2).
const Priority g_priority[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {10, 9},                  // + - * / ^
    {5, 4},                                                   // ..
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3},           // != == < <= > >=
    {2, 2}, {1, 1},                                           // and or
};

// Lies between '*' and '^', so "-a*b" is (-a)*b but "-a^b" is -(a^b).
constexpr int UNARY_PRIORITY = 8;

// Takes operators only while their left priority exceeds limit, and returns the first one it did
// not take. In "1+2*3" the inner call has limit 6 and takes '*' at 7; in "1-2-3" it leaves the
// second '-' at 6 to the outer loop, giving (1-2)-3.
BinaryOp SubExpr(Lexer* ls, ExprInfo* v, int limit)
{
    EnterLevel(ls);
    UnaryOp uop = GetUnaryOp(ls->token.kind);
    if (uop != OPR_NOUNOPR) {
        Advance(ls);
        SubExpr(ls, v, UNARY_PRIORITY);
        NegateOrFold(Fs(ls), uop, v);
    } else {
        SimpleExp(ls, v);
    }
    BinaryOp op = GetBinaryOp(ls->token.kind);
    while (op != OPR_NOBINOPR && g_priority[op].left > limit) {
        ExprInfo v2;
        Advance(ls);
        // Has to run before the second operand is compiled: "and" and "or" place their jump here,
        // and other operators secure the first operand.
        Infix(Fs(ls), op, v);
        BinaryOp nextop = SubExpr(ls, &v2, g_priority[op].right);
        Posfix(Fs(ls), op, v, &v2);
        op = nextop;
    }
    LeaveLevel(ls);
    return op;
}

void Expr(Lexer* ls, ExprInfo* v)
{
    SubExpr(ls, v, -1);
}

// ---------------------------------------------------------------------------
// Statements

bool BlockFollow(int token)
{
    switch (token) {
    case TOKEN_ELSE:
    case TOKEN_ELSEIF:
    case TOKEN_END:
    case TOKEN_UNTIL:
    case TOKEN_EOS: return true;
    default: return false;
    }
}

void Block(Lexer* ls)
{
    CompileState* fs = Fs(ls);
    BlockScope bl;
    EnterBlock(fs, &bl, false);
    Chunk(ls);
    LeaveBlock(fs);
}

// When a local being assigned is the table or key of an earlier indexed
// target, the earlier target uses a copy of it.
void CheckConflict(Lexer* ls, AssignTarget* lh, ExprInfo* v)
{
    CompileState* fs = Fs(ls);
    int extra = fs->freeRegister;
    bool conflict = false;
    for (; lh != nullptr; lh = lh->prev) {
        if (lh->v.kind == EXPR_INDEXED) {
            if (lh->v.info == v->info) {
                conflict = true;
                lh->v.info = extra;
            }
            if (lh->v.aux == v->info) {
                conflict = true;
                lh->v.aux = extra;
            }
        }
    }
    if (conflict) {
        // In "t[i], i = 1, 2" the local i is stored first, so t must be indexed with the copied
        // old value.
        EmitABC(fs, OP_MOVE, fs->freeRegister, v->info, 0);
        ReserveRegisters(fs, 1);
    }
}

// Recurses once per target and stores while returning, so the last target is assigned first. The
// targets form a chain of records on the C++ stack.
void Assignment(Lexer* ls, AssignTarget* lh, int nvars)
{
    CompileState* fs = Fs(ls);
    ExprInfo e;
    CheckCondition(ls, EXPR_LOCAL <= lh->v.kind && lh->v.kind <= EXPR_INDEXED, "syntax error");
    if (TestNext(ls, ',')) {
        AssignTarget nv;
        nv.prev = lh;
        PrefixExp(ls, &nv.v);
        if (nv.v.kind == EXPR_LOCAL) CheckConflict(ls, lh, &nv.v);
        // Each further target nests one level deeper.
        EnterLevel(ls);
        Assignment(ls, &nv, nvars + 1);
        LeaveLevel(ls);
    } else {
        CheckNext(ls, '=');
        int nexps = ExprList1(ls, &e);
        if (nexps != nvars) {
            AdjustAssign(ls, nvars, nexps, &e);
            // In "a = 1, 2, 3" three registers were filled; giving up two leaves the value 1 on
            // top for the store below.
            if (nexps > nvars) fs->freeRegister -= nexps - nvars;  // drop the extra values
        } else {
            SetCallReturns(fs, &e, 1);
            // With equal counts the last value can go straight into the last target, without a
            // register in between.
            StoreVar(fs, &lh->v, &e);
            return;
        }
    }
    InitExpr(&e, EXPR_REGISTER, fs->freeRegister - 1);
    StoreVar(fs, &lh->v, &e);
}

// Code for the true case follows directly; the exits for false stay in v->falseList, which the
// caller must patch.
void Condition(Lexer* ls, ExprInfo* v)
{
    Expr(ls, v);
    if (v->kind == EXPR_NIL) v->kind = EXPR_FALSE;
    GoIfTrue(Fs(ls), v);
    PatchToHere(Fs(ls), v->trueList);
}

// Compiles the condition, cuts it out, compiles the body and emits the saved condition behind it.
// The loop is entered by a jump to the condition, and each round then needs only the conditional
// jump back.
void WhileStat(Lexer* ls, int line)
{
    CompileState* fs = Fs(ls);
    Instruction codeexp[MAX_WHILE_CONDITION + 5];
    ExprInfo v;
    BlockScope bl;
    Advance(ls);
    int whileinit = EmitJump(fs);  // to the condition, which is moved after the body
    int expinit = GetLabel(fs);
    Expr(ls, &v);
    if (v.kind == EXPR_CONSTANT) v.kind = EXPR_TRUE;
    int lineexp = ls->line;
    GoIfFalse(fs, &v);
    // Jumps still waiting for the next instruction would otherwise attach to the body, which takes
    // the place of the condition.
    JoinJumps(fs, &v.falseList, fs->pendingJumps);
    fs->pendingJumps = NO_JUMP;
    int sizeexp = fs->pc - expinit;
    if (sizeexp > MAX_WHILE_CONDITION) SyntaxError(ls, "`while' condition too complex");
    for (int i = 0; i < sizeexp; i++) codeexp[i] = fs->f->code[expinit + i];
    fs->pc = expinit;  // cut the condition out
    EnterBlock(fs, &bl, true);
    CheckNext(ls, TOKEN_DO);
    int blockinit = GetLabel(fs);
    Block(ls);
    PatchToHere(fs, whileinit);
    int moved = fs->pc - expinit;
    // List heads are code positions and move with the condition. If it began at 10 and its copy
    // starts at 30, both heads rise by 20.
    if (v.trueList != NO_JUMP) v.trueList += moved;
    if (v.falseList != NO_JUMP) v.falseList += moved;
    for (int i = 0; i < sizeexp; i++) EmitInstruction(fs, codeexp[i], lineexp);
    CheckMatch(ls, TOKEN_END, TOKEN_WHILE, line);
    LeaveBlock(fs);
    PatchList(fs, v.trueList, blockinit);  // true conditions loop back
    PatchToHere(fs, v.falseList);
}

// The body's inner block is closed before the condition is parsed, so its locals are not visible
// after "until". A false condition jumps back to the start.
void RepeatStat(Lexer* ls, int line)
{
    CompileState* fs = Fs(ls);
    int repeatInit = GetLabel(fs);
    ExprInfo v;
    BlockScope bl;
    EnterBlock(fs, &bl, true);
    Advance(ls);
    Block(ls);
    CheckMatch(ls, TOKEN_UNTIL, TOKEN_REPEAT, line);
    Condition(ls, &v);
    PatchList(fs, v.falseList, repeatInit);
    LeaveBlock(fs);
}

void Exp1(Lexer* ls)
{
    ExprInfo e;
    Expr(ls, &e);
    ExprToNextReg(Fs(ls), &e);
}

// The instruction at prep - 1 is the forward jump its callers emit last; it is patched to the loop
// instruction, so the test comes before the first round. Nothing may be emitted in between.
void ForBody(Lexer* ls, int base, int line, int nvars, bool isnum)
{
    CompileState* fs = Fs(ls);
    BlockScope bl;
    AdjustLocalVars(ls, nvars);
    CheckNext(ls, TOKEN_DO);
    EnterBlock(fs, &bl, true);
    int prep = GetLabel(fs);
    Block(ls);
    PatchToHere(fs, prep - 1);
    // nvars counts the two hidden locals and the first name, so "k, v" gives 4 and an operand of 1
    // extra name. OP_FORLOOP jumps back itself, while OP_TFORLOOP needs the separate jump emitted
    // below.
    int endfor = isnum ? EmitAsBx(fs, OP_FORLOOP, base, NO_JUMP) : EmitABC(fs, OP_TFORLOOP, base, 0, nvars - 3);
    FixLine(fs, line);
    PatchList(fs, isnum ? endfor : EmitJump(fs), prep);
    LeaveBlock(fs);
}

void ForNum(Lexer* ls, TString* varname, int line)
{
    CompileState* fs = Fs(ls);
    int base = fs->freeRegister;
    NewLocalVar(ls, varname, 0);
    NewLocalVar(ls, "(for limit)", 1);
    NewLocalVar(ls, "(for step)", 2);
    CheckNext(ls, '=');
    Exp1(ls);  // initial value
    CheckNext(ls, ',');
    Exp1(ls);  // limit
    if (TestNext(ls, ',')) {
        Exp1(ls);  // step
    } else {
        EmitABx(fs, OP_LOADK, fs->freeRegister, IntConstant(fs, 1));
        ReserveRegisters(fs, 1);
    }
    // The step is taken off in advance because the loop instruction adds it before each test: "for
    // i = 1, 3" starts from 0 and enters the body with 1.
    EmitABC(fs, OP_SUB, fs->freeRegister - 3, fs->freeRegister - 3, fs->freeRegister - 1);
    EmitJump(fs);
    ForBody(ls, base, line, 3, true);
}

// The generator, the state and the first name take three consecutive registers from base. The
// names become active only in ForBody, so the expressions after "in" cannot see them.
void ForList(Lexer* ls, TString* indexname)
{
    CompileState* fs = Fs(ls);
    ExprInfo e;
    int nvars = 0;
    int base = fs->freeRegister;
    NewLocalVar(ls, "(for generator)", nvars++);
    NewLocalVar(ls, "(for state)", nvars++);
    NewLocalVar(ls, indexname, nvars++);
    while (TestNext(ls, ',')) NewLocalVar(ls, StrCheckName(ls), nvars++);
    CheckNext(ls, TOKEN_IN);
    int line = ls->line;
    AdjustAssign(ls, nvars, ExprList1(ls, &e), &e);
    CheckRegisters(fs, 3);  // room to call the generator
    EmitAsBx(fs, OP_TFORPREP, base, NO_JUMP);
    ForBody(ls, base, line, nvars, false);
}

void ForStat(Lexer* ls, int line)
{
    CompileState* fs = Fs(ls);
    BlockScope bl;
    EnterBlock(fs, &bl, false);  // scope of the loop's hidden variables
    Advance(ls);
    TString* varname = StrCheckName(ls);
    switch (ls->token.kind) {
    case '=': ForNum(ls, varname, line); break;
    case ',':
    case TOKEN_IN: ForList(ls, varname); break;
    default: SyntaxError(ls, "`=' or `in' expected");
    }
    CheckMatch(ls, TOKEN_END, TOKEN_FOR, line);
    LeaveBlock(fs);
}

void TestThenBlock(Lexer* ls, ExprInfo* v)
{
    Advance(ls);  // IF or ELSEIF
    Condition(ls, v);
    CheckNext(ls, TOKEN_THEN);
    Block(ls);
}

// escapelist gathers the jump at the end of each branch that has another one after it, so that all
// leave at the same point. Without an "else", the last failed condition joins it.
void IfStat(Lexer* ls, int line)
{
    CompileState* fs = Fs(ls);
    ExprInfo v;
    int escapelist = NO_JUMP;
    TestThenBlock(ls, &v);
    while (ls->token.kind == TOKEN_ELSEIF) {
        JoinJumps(fs, &escapelist, EmitJump(fs));
        PatchToHere(fs, v.falseList);
        TestThenBlock(ls, &v);
    }
    if (ls->token.kind == TOKEN_ELSE) {
        JoinJumps(fs, &escapelist, EmitJump(fs));
        PatchToHere(fs, v.falseList);
        Advance(ls);
        Block(ls);
    } else {
        JoinJumps(fs, &escapelist, v.falseList);
    }
    PatchToHere(fs, escapelist);
    CheckMatch(ls, TOKEN_END, TOKEN_IF, line);
}

// The local is active before the body is compiled, so the function can call itself by name. Its
// debug start is moved afterwards to the point where the closure is in its register.
void LocalFunction(Lexer* ls)
{
    CompileState* fs = Fs(ls);
    ExprInfo v;
    ExprInfo b;
    NewLocalVar(ls, StrCheckName(ls), 0);
    InitExpr(&v, EXPR_LOCAL, fs->freeRegister);
    ReserveRegisters(fs, 1);
    AdjustLocalVars(ls, 1);
    Body(ls, &b, false, ls->line);
    StoreVar(fs, &v, &b);
    GetLocVar(fs, fs->nactvar - 1).startpc = fs->pc;
}

void LocalStat(Lexer* ls)
{
    int nvars = 0;
    int nexps;
    ExprInfo e;
    do {
        NewLocalVar(ls, StrCheckName(ls), nvars++);
    } while (TestNext(ls, ','));
    if (TestNext(ls, '=')) {
        nexps = ExprList1(ls, &e);
    } else {
        InitExpr(&e, EXPR_VOID, 0);
        nexps = 0;
    }
    // The names are activated after their values are compiled, so in "local x = x" the right-hand
    // x is the outer one.
    AdjustAssign(ls, nvars, nexps, &e);
    AdjustLocalVars(ls, nvars);
}

bool FuncName(Lexer* ls, ExprInfo* v)
{
    bool needSelf = false;
    SingleVar(ls, v);
    while (ls->token.kind == '.') FieldSelection(ls, v);
    if (ls->token.kind == ':') {
        needSelf = true;
        FieldSelection(ls, v);
    }
    return needSelf;
}

void FuncStat(Lexer* ls, int line)
{
    ExprInfo v;
    ExprInfo b;
    Advance(ls);
    bool needSelf = FuncName(ls, &v);
    Body(ls, &b, needSelf, line);
    StoreVar(Fs(ls), &v, &b);
    // Gives the store the line of the "function" keyword; otherwise it would get the line where
    // the body ends.
    FixLine(Fs(ls), line);
}

void ExprStat(Lexer* ls)
{
    CompileState* fs = Fs(ls);
    AssignTarget v;
    PrefixExp(ls, &v.v);
    if (v.v.kind == EXPR_CALL) {
        SetArgC(InstructionOf(fs, &v.v), 1);  // keeps no results
    } else {
        v.prev = nullptr;
        Assignment(ls, &v, 1);
    }
}

void RetStat(Lexer* ls)
{
    CompileState* fs = Fs(ls);
    ExprInfo e;
    int first;
    int nret;
    Advance(ls);
    if (BlockFollow(ls->token.kind) || ls->token.kind == ';') {
        first = nret = 0;
    } else {
        nret = ExprList1(ls, &e);
        if (e.kind == EXPR_CALL) {
            SetCallReturns(fs, &e, LUA_MULTRET);
            // Only a lone call may become a tail call; with values before it, they would still
            // have to be returned along with its results.
            if (nret == 1) SetOpcode(InstructionOf(fs, &e), OP_TAILCALL);
            first = fs->nactvar;
            nret = LUA_MULTRET;
        } else if (nret == 1) {
            // A single value can be returned from whichever register holds it. Several must be
            // consecutive, and they start at nactvar because no other temporaries are live here.
            first = ExprToAnyReg(fs, &e);
        } else {
            ExprToNextReg(fs, &e);
            first = fs->nactvar;
        }
    }
    EmitABC(fs, OP_RETURN, first, nret + 1, 0);
}

// Looks outwards for the nearest loop and notes whether a block on the way has captured locals.
// The jump bypasses the OP_CLOSE of those blocks, so one is emitted here for everything above the
// loop's locals.
void BreakStat(Lexer* ls)
{
    CompileState* fs = Fs(ls);
    BlockScope* bl = fs->bl;
    bool upval = false;
    Advance(ls);
    while (bl != nullptr && !bl->isLoop) {
        upval |= bl->hasUpvalue;
        bl = bl->previous;
    }
    if (bl == nullptr) SyntaxError(ls, "no loop to break");
    if (upval) EmitABC(fs, OP_CLOSE, bl->activeLocals, 0, 0);
    JoinJumps(fs, &bl->breakList, EmitJump(fs));
}

// Returns true for the statements that must end a block.
bool Statement(Lexer* ls)
{
    int line = ls->line;
    switch (ls->token.kind) {
    case TOKEN_IF: IfStat(ls, line); return false;
    case TOKEN_WHILE: WhileStat(ls, line); return false;
    case TOKEN_DO:
        Advance(ls);
        Block(ls);
        CheckMatch(ls, TOKEN_END, TOKEN_DO, line);
        return false;
    case TOKEN_FOR: ForStat(ls, line); return false;
    case TOKEN_REPEAT: RepeatStat(ls, line); return false;
    case TOKEN_FUNCTION: FuncStat(ls, line); return false;
    case TOKEN_LOCAL:
        Advance(ls);
        if (TestNext(ls, TOKEN_FUNCTION))
            LocalFunction(ls);
        else
            LocalStat(ls);
        return false;
    case TOKEN_RETURN: RetStat(ls); return true;
    case TOKEN_BREAK: BreakStat(ls); return true;
    default: ExprStat(ls); return false;
    }
}

void Chunk(Lexer* ls)
{
    bool islast = false;
    EnterLevel(ls);
    while (!islast && !BlockFollow(ls->token.kind)) {
        islast = Statement(ls);
        TestNext(ls, ';');
        // No temporary outlives a statement, so the next one starts directly above the active
        // locals.
        ls->compileState->freeRegister = ls->compileState->nactvar;
    }
    LeaveLevel(ls);
}

}  // namespace

// Compiles the whole source as one function without parameters. Lexer and compile state live on
// the C++ stack, so only the returned prototype may be used afterwards.
Proto* ParseChunk(lua_State* L, ZIO* z, Mbuffer* buff)
{
    Lexer lexer;
    CompileState funcState;
    lexer.buffer = buff;
    SetLexerInput(L, &lexer, z, NewString(L, z->name));
    OpenFunction(&lexer, &funcState);
    Advance(&lexer);
    Chunk(&lexer);
    // Chunk also stops at a stray "end" or "until", which is reported here.
    CheckCondition(&lexer, lexer.token.kind == TOKEN_EOS, "<eof> expected");
    CloseFunction(&lexer);
    return funcState.f;
}

}  // namespace Vask::Script
