// The compiler: lexer, parser and code generator state.
#pragma once

#include "Script/ScriptCore.h"

namespace Vask::Script {

// ---------------------------------------------------------------------------
// Lexer

enum TokenKind : int {
    // Starts above the range of a single byte. The reserved words run without gaps from here to
    // TOKEN_WHILE, which NUM_RESERVED depends on.
    TOKEN_AND = 257,
    TOKEN_BREAK,
    TOKEN_DO,
    TOKEN_ELSE,
    TOKEN_ELSEIF,
    TOKEN_END,
    TOKEN_FALSE,
    TOKEN_FOR,
    TOKEN_FUNCTION,
    TOKEN_IF,
    TOKEN_IN,
    TOKEN_LOCAL,
    TOKEN_NIL,
    TOKEN_NOT,
    TOKEN_OR,
    TOKEN_REPEAT,
    TOKEN_RETURN,
    TOKEN_THEN,
    TOKEN_TRUE,
    TOKEN_UNTIL,
    TOKEN_WHILE,
    TOKEN_NAME,  // 278
    TOKEN_CONCAT,
    TOKEN_DOTS,
    TOKEN_EQ,
    TOKEN_GE,
    TOKEN_LE,
    TOKEN_NE,
    TOKEN_NUMBER,
    TOKEN_STRING,
    TOKEN_EOS,
    TOKEN_FLOAT,  // 288
};

constexpr int FIRST_RESERVED = 257;
// 277 - 257 + 1 = 21. A new reserved word has to go before TOKEN_WHILE to be counted.
constexpr int NUM_RESERVED = TOKEN_WHILE - FIRST_RESERVED + 1;
// Negative, so it cannot equal a byte value from 0 to 255.
constexpr int END_OF_STREAM = -1;

// The union has no tag of its own; the token kind beside it has to tell which member is valid.
union TokenValue {
    int32_t i;
    float f;
    TString* s;
};

struct Token {
    int kind;
    TokenValue value;
};

struct CompileState;

struct Lexer {
    int current;
    int line;
    // The line EmitABC and EmitABx record for the instructions they emit.
    int lastLine;
    Token token;
    Token lookahead;
    CompileState* compileState;
    lua_State* state;
    ZIO* input;
    Mbuffer* buffer;
    TString* source;
    int nestLevel;
};

void SetLexerInput(lua_State* L, Lexer* ls, ZIO* z, TString* source);
int ScanToken(Lexer* ls, TokenValue* value);
const char* TokenText(Lexer* ls, int kind);
[[noreturn]] void LexErrorAt(Lexer* ls, const char* msg, const char* near, int line);
[[noreturn]] void LexError(Lexer* ls, const char* msg, const char* near);
[[noreturn]] void LexicalError(Lexer* ls, const char* msg, int kind);
// Does not return, so generator code after a call, such as the write in FixJump, is not reached.
[[noreturn]] void SyntaxError(Lexer* ls, const char* msg);
void CheckLimit(Lexer* ls, int value, int limit, const char* what);

// ---------------------------------------------------------------------------
// Code generator

enum ExprKind : int {
    EXPR_VOID,
    EXPR_NIL,
    EXPR_TRUE,
    EXPR_FALSE,
    // info is an index into f->k.
    EXPR_CONSTANT,
    // info is the variable's register, so discharging it only changes the kind.
    EXPR_LOCAL,
    EXPR_UPVALUE,
    EXPR_GLOBAL,
    // info is the table's register and aux the key as an operand from ExprToRK.
    EXPR_INDEXED,
    // info is the position of the jump that follows a comparison.
    EXPR_JUMP,
    // info is the position of an instruction whose A is still to be filled in.
    EXPR_RELOCATABLE,
    EXPR_REGISTER,
    // info is the position of the call instruction, which SetCallReturns adjusts.
    EXPR_CALL,
};

struct ExprInfo {
    int kind;
    int info;
    int aux;
    // Heads of the jump lists that leave the expression early with a true or false outcome;
    // NO_JUMP means empty.
    int trueList;
    int falseList;
};

struct BlockScope;

constexpr int MAX_UPVALUES = 32;
constexpr int MAX_LOCALS = 200;
constexpr int MAX_PARAMS = 100;
constexpr int MAX_SYNTAX_LEVELS = 200;
constexpr int MAX_WHILE_CONDITION = 100;

struct CompileState {
    Proto* f;
    // Lets AddConstant find an existing constant without scanning f->k.
    Table* h;  // constant value -> index
    CompileState* prev;
    Lexer* ls;
    lua_State* L;
    BlockScope* bl;
    // Index of the next instruction to be emitted, not of the last one.
    int pc;
    int lastTarget;
    // Jumps to be bound to the next instruction emitted.
    int pendingJumps;
    // First register not in use; temporaries lie between nactvar and this.
    int freeRegister;
    // Constants in use, which may be fewer than the sizek slots allocated.
    int nk;
    int np;
    int nlocvars;
    int nactvar;
    ExprInfo upvalues[MAX_UPVALUES];
    int actvar[MAX_LOCALS];
};

enum BinaryOp : int {
    // The order matters: CodeBinary computes opcodes and table indexes from these values.
    OPR_ADD,
    OPR_SUB,
    OPR_MULT,
    OPR_DIV,
    OPR_POW,
    OPR_CONCAT,
    OPR_NE,
    OPR_EQ,
    OPR_LT,
    OPR_LE,
    OPR_GT,
    OPR_GE,
    OPR_AND,
    OPR_OR,
    OPR_NOBINOPR
};

enum UnaryOp : int { OPR_MINUS, OPR_NOT, OPR_NOUNOPR };

// The reference points into f->code, which may grow on an emit, so do not keep it across one.
inline Instruction& InstructionOf(CompileState* fs, const ExprInfo* e) { return fs->f->code[e->info]; }

int EmitInstruction(CompileState* fs, Instruction i, int line);
int EmitABC(CompileState* fs, OpCode o, int a, int b, int c);
int EmitABx(CompileState* fs, OpCode o, int a, int bx);
// Adds MAXARG_SBX so that a signed offset is stored as an unsigned field: -7 becomes MAXARG_SBX -
// 7.
inline int EmitAsBx(CompileState* fs, OpCode o, int a, int sbx) { return EmitABx(fs, o, a, sbx + MAXARG_SBX); }
void FixLine(CompileState* fs, int line);
void LoadNil(CompileState* fs, int from, int n);
int EmitJump(CompileState* fs);
void JoinJumps(CompileState* fs, int* l1, int l2);
void PatchList(CompileState* fs, int list, int target);
void PatchToHere(CompileState* fs, int list);
int GetLabel(CompileState* fs);
void CheckRegisters(CompileState* fs, int n);
void ReserveRegisters(CompileState* fs, int n);
int IntConstant(CompileState* fs, int32_t r);
int FloatConstant(CompileState* fs, float r);
int StringConstant(CompileState* fs, TString* s);
void DischargeVars(CompileState* fs, ExprInfo* e);
int ExprToAnyReg(CompileState* fs, ExprInfo* e);
void ExprToNextReg(CompileState* fs, ExprInfo* e);
void ExprToValue(CompileState* fs, ExprInfo* e);
int ExprToRK(CompileState* fs, ExprInfo* e);
void StoreVar(CompileState* fs, ExprInfo* var, ExprInfo* e);
void EmitSelf(CompileState* fs, ExprInfo* e, ExprInfo* key);
void Indexed(CompileState* fs, ExprInfo* t, ExprInfo* k);
void GoIfTrue(CompileState* fs, ExprInfo* e);
void GoIfFalse(CompileState* fs, ExprInfo* e);
void SetCallReturns(CompileState* fs, ExprInfo* e, int nresults);
void NegateOrFold(CompileState* fs, UnaryOp op, ExprInfo* e);
void Infix(CompileState* fs, BinaryOp op, ExprInfo* v);
void Posfix(CompileState* fs, BinaryOp op, ExprInfo* v1, ExprInfo* v2);

// With no exits both lists are NO_JUMP and compare equal. Both fields must therefore be
// initialised before an expression is used.
inline bool HasJumps(const ExprInfo* e) { return e->trueList != e->falseList; }

}  // namespace Vask::Script
