// Lexer, parser and code generator: literals, messages and limits, and the
// instructions produced.
#include "ScriptTestState.h"
#include "Script/ScriptCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Vask::Script;

using ScriptTest::OutputCase;

// Literals and tokens.
class ScriptLexer : public ::testing::TestWithParam<OutputCase> {};

// Eval returns the type name and the value in one string, so a case checks both: 3 and 3.0 differ
// only in their type.
TEST_P(ScriptLexer, Evaluates)
{
    ScriptTest::State s;
    EXPECT_EQ(s.Eval(GetParam().code), GetParam().expected) << GetParam().code;
}

// Integers too large for 32 bits are held at 2147483647. The minus sign is applied after that, so
// -2147483648 becomes -2147483647. A decimal escape takes at most three digits: \0677 is character
// 67, C, followed by a 7. A line break directly after [[ is not part of the string.
const OutputCase g_lexerCases[] = {
    {"3", "number 3"},
    {"3.0", "float 3"},
    {"3.", "float 3"},
    {".5", "float 0.5"},
    {"1.5e3", "float 1500"},
    {"2.5E-1", "float 0.25"},
    {"2147483647", "number 2147483647"},
    {"4294967296", "number 2147483647"},
    {"-2147483648", "number -2147483647"},
    {"'\\65\\066\\0677'", "string ABC7"},
    {"\"a\\tb\\\\\\\"\"", "string a\tb\\\""},
    {"'it\\'s'", "string it's"},
    {"[[\nabc]]", "string abc"},
    {"[[a[[b]]c]]", "string a[[b]]c"},
    {"'a\\\nb'", "string a\nb"},
    {"1 --[[ comment ]] + 1", "number 2"},
    {"1 -- comment\n + 2", "number 3"},
    {"'x' .. 'y'", "string xy"},
    {"2 != 3", "boolean true"},
    {"\r\n1\r\n", "number 1"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptLexer, ::testing::ValuesIn(g_lexerCases));

// Syntax errors: the message with chunk, line and the token near.
class ScriptSyntaxErrors : public ::testing::TestWithParam<OutputCase> {};

// The status is checked first; Error() then gives the message of that failed load.
TEST_P(ScriptSyntaxErrors, ReportsMessage)
{
    ScriptTest::State s;
    EXPECT_EQ(s.Load(GetParam().code), LUA_ERRSYNTAX) << GetParam().code;
    EXPECT_EQ(s.Error(), GetParam().expected) << GetParam().code;
}

// Some messages follow from how the text is split. 0x10 is read as the number 0 and the name x10,
// which then lacks its assignment. An exponent needs a decimal point before it, so 1e5 is
// malformed while 1.5e3 is not. Inequality is written !=, so ~ fits no expression. A call whose
// parenthesis opens on a new line is refused, as it could also begin a new statement.
const OutputCase g_syntaxCases[] = {
    {"x = 1e5", "test:1: malformed number near `1e5'"},
    {"x = 1..2", "test:1: ambiguous syntax (decimal point x string concatenation) near `1..'"},
    {"x = 'abc", "test:1: unfinished string near `<eof>'"},
    {"x = 'abc\ny'", "test:1: unfinished string near `'abc'"},
    {"x = '\\256'", "test:1: escape sequence too large near `''"},
    {"x = [[abc", "test:1: unfinished long string near `<eof>'"},
    {"--[[ abc\n\n", "test:3: unfinished long comment near `<eof>'"},
    {"x = 1 \x01", "test:1: invalid control char near `char(1)'"},
    {"x = a ~= b", "test:1: unexpected symbol near `~'"},
    {"x = 0x10", "test:1: `=' expected near `<eof>'"},
    {"x = = 1", "test:1: unexpected symbol near `='"},
    {"return 1 x = 2", "test:1: <eof> expected near `x'"},
    {"function f() return 1 x = 2 end", "test:1: `end' expected near `x'"},
    {"if x then\n\nx = 1", "test:3: `end' expected (to close `if' at line 1) near `<eof>'"},
    {"local t = {1, 2", "test:1: `}' expected near `<eof>'"},
    {"f(1, 2", "test:1: `)' expected near `<eof>'"},
    {"f\n(g)()", "test:2: ambiguous syntax (function call x new statement) near `('"},
    {"break", "test:1: no loop to break near `<eof>'"},
    {"for x do end", "test:1: `=' or `in' expected near `do'"},
    {"function f(a, 1) end", "test:1: <name> or `...' expected near `1'"},
    {"local 1 = 2", "test:1: <name> expected near `1'"},
    {"x", "test:1: `=' expected near `<eof>'"},
    {"(a) = 1", "test:1: syntax error near `='"},
    {"x = a:b", "test:1: function arguments expected near `<eof>'"},
    {"x = 'str' .. ", "test:1: unexpected symbol near `<eof>'"},
    {"a.b:c = 1", "test:1: function arguments expected near `='"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScriptSyntaxErrors, ::testing::ValuesIn(g_syntaxCases));

TEST(ScriptParserLimits, LocalsUpvaluesParametersAndNesting)
{
    ScriptTest::State s;
    // Returns n lines of the form local v0 = 0, each declaring one more variable in the same
    // scope.
    auto locals = [](int n) {
        std::string code;
        for (int i = 0; i < n; i++) code += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        return code;
    };
    EXPECT_EQ(s.Load(locals(200)), 0) << s.Error();
    EXPECT_EQ(s.Load(locals(201)), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("too many local variables (limit=200)"), std::string::npos) << s.Error();
    // The limit applies to variables active at the same time: 300 are declared here, but the first
    // 150 end with their block.
    EXPECT_EQ(s.Load("do " + locals(150) + " end do " + locals(150) + " end"), 0) << s.Error();

    std::string ups;
    // The 33 locals are well within the local limit, so the error comes from the inner function,
    // which uses all of them and thus needs 33 upvalues.
    for (int i = 0; i < 33; i++) ups += "local u" + std::to_string(i) + "\n";
    std::string body = "return function() return 0";
    for (int i = 0; i < 33; i++) body += " + u" + std::to_string(i);
    body += " end";
    EXPECT_EQ(s.Load(ups + body), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("too many upvalues (limit=32)"), std::string::npos) << s.Error();

    std::string params = "function f(";
    for (int i = 0; i < 101; i++) params += (i ? ", p" : "p") + std::to_string(i);
    params += ") end";
    EXPECT_EQ(s.Load(params), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("too many parameters (limit=100)"), std::string::npos) << s.Error();

    std::string deep = "x = " + std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_EQ(s.Load(deep), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("too many syntax levels"), std::string::npos) << s.Error();

    // Each further target of an assignment counts as a syntax level, so a long flat list meets the
    // same limit as the nested parentheses above.
    std::string targets = "a";
    for (int i = 0; i < 100000; i++) targets += ", a";
    EXPECT_EQ(s.Load(targets + " = 1"), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("too many syntax levels"), std::string::npos) << s.Error();
    // All right-hand values are computed before any is stored. With a, b, c as 1, 2, nil, the
    // assignment yields nil, 1, 2 and no target sees an already changed variable.
    EXPECT_EQ(s.Output("local a, b, c, d, e = 1, 2 a, b, c = c, a, b print(a, b, c)"), "nil\t1\t2\n");

    // Every added term contributes code to the condition, and 60 of them exceed what the compiler
    // accepts for a while loop.
    std::string cond = "while 1";
    for (int i = 0; i < 60; i++) cond += " and a" + std::to_string(i);
    cond += " do end";
    EXPECT_EQ(s.Load(cond), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("`while' condition too complex"), std::string::npos) << s.Error();

    // Each of the 261 arguments needs a register of its own until the call is made, more than one
    // function may use.
    std::string complex = "f(x";
    for (int i = 0; i < 260; i++) complex += ", x";
    EXPECT_EQ(s.Load(complex + ")"), LUA_ERRSYNTAX);
    EXPECT_NE(s.Error().find("function or expression too complex"), std::string::npos) << s.Error();
}

TEST(ScriptParser, ScopesAndLines)
{
    ScriptTest::State s;
    // A local becomes visible only after its own statement, so the x on the right is still the
    // global one.
    EXPECT_EQ(s.Output("x = 'global' local function f() local x = x .. '!' return x end print(f())"), "global!\n");
    EXPECT_EQ(s.Output("#!/usr/bin/interpreter\nlocal x = nil + 1"), "error: test:2: attempt to perform arithmetic on a nil value");
    // The condition after until does not see the locals of the loop body: inner is there an unset
    // global, so inner == nil holds after the first pass and i is 1. Were the local visible, the
    // loop would end with 3.
    EXPECT_EQ(s.Output("local i = 0 repeat local inner = i i = i + 1 until inner == nil or i > 2 print(i)"), "1\n");
    EXPECT_EQ(s.Output("local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end print(fib(20))"), "6765\n");
}

// Compiled code of a chunk's main function.
class CompiledChunk {
public:
    // The loaded function stays on top of the state's stack, which keeps its Proto from being
    // collected. If loading fails, proto stays null.
    explicit CompiledChunk(const std::string& code)
    {
        status = state.Load(code);
        if (status == 0) proto = ClValue(state.L()->top - 1)->p;
    }
    // Reads through proto, so a test has to assert status == 0 first.
    std::vector<OpCode> Ops() const
    {
        std::vector<OpCode> ops;
        for (int i = 0; i < proto->sizecode; i++) ops.push_back(GetOpcode(proto->code[i]));
        return ops;
    }
    // Counts in the main function only; instructions of nested functions are in their own Proto.
    int Count(OpCode op) const
    {
        int n = 0;
        for (OpCode o : Ops()) n += o == op;
        return n;
    }
    // Owns the memory proto points into, so proto must not be used after this object is gone.
    ScriptTest::State state;
    int status = -1;
    Proto* proto = nullptr;
};

TEST(ScriptCodeGenerator, FoldsIntegerNegationOnly)
{
    // The minus sign is absorbed into the constant, leaving a single load of -5. The float case
    // below keeps 5.5 as its constant and negates it at run time with OP_UNM.
    CompiledChunk neg("local x = -5");
    ASSERT_EQ(neg.status, 0);
    EXPECT_EQ(neg.Ops(), (std::vector<OpCode>{OP_LOADK, OP_RETURN}));
    const Value& k = neg.proto->k[GetArgBx(neg.proto->code[0])];
    EXPECT_EQ(k.tt, TNUMBER);
    EXPECT_EQ(k.v.i, -5);

    CompiledChunk fneg("local x = -5.5");
    ASSERT_EQ(fneg.status, 0);
    EXPECT_EQ(fneg.Ops(), (std::vector<OpCode>{OP_LOADK, OP_UNM, OP_RETURN}));
    EXPECT_EQ(fneg.proto->k[0].tt, TFLOAT);
    EXPECT_EQ(fneg.proto->k[0].v.f, 5.5f);
}

TEST(ScriptCodeGenerator, NoFoldingOfArithmeticButNotFolds)
{
    CompiledChunk add("local x = 1 + 2");
    ASSERT_EQ(add.status, 0);
    ASSERT_EQ(add.Ops(), (std::vector<OpCode>{OP_ADD, OP_RETURN}));
    // Both operands name constants directly, so no load instructions come before the addition.
    EXPECT_TRUE(IsK(GetArgB(add.proto->code[0])));
    EXPECT_TRUE(IsK(GetArgC(add.proto->code[0])));

    // Only nil and false count as false, so not nil is true and not 0 is false. B of OP_LOADBOOL
    // holds the result.
    CompiledChunk nots("local a, b = not nil, not 0");
    ASSERT_EQ(nots.status, 0);
    EXPECT_EQ(nots.Count(OP_NOT), 0);
    EXPECT_EQ(GetOpcode(nots.proto->code[0]), OP_LOADBOOL);
    EXPECT_EQ(GetArgB(nots.proto->code[0]), 1);
    EXPECT_EQ(GetArgB(nots.proto->code[1]), 0);
}

TEST(ScriptCodeGenerator, ConstantsKeepTheirTypes)
{
    // Four values give three constants: the two 1.0 share one entry, while 1, 1.0 and '1' stay
    // apart because their types differ.
    CompiledChunk c("local a, b, c, d = 1, 1.0, '1', 1.0");
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.proto->sizek, 3);
    EXPECT_EQ(c.proto->k[0].tt, TNUMBER);
    EXPECT_EQ(c.proto->k[1].tt, TFLOAT);
    EXPECT_EQ(c.proto->k[2].tt, TSTRING);
}

TEST(ScriptCodeGenerator, ManyConstantsGoThroughRegisters)
{
    std::string code = "local t = {} ";
    // The keys 0 to 299 and values 1000 to 1299 make 600 different constants, far more than an
    // operand of OP_SETTABLE can name.
    for (int i = 0; i < 300; i++) code += "t[" + std::to_string(i) + "] = " + std::to_string(i + 1000) + " ";
    CompiledChunk c(code);
    ASSERT_EQ(c.status, 0) << c.state.Error();
    // The last stores name constants beyond 261 through OP_LOADK.
    const Instruction last = c.proto->code[c.proto->sizecode - 2];
    // The final instruction is the return, so the last store is the one before it. Its key and
    // value are both in registers.
    EXPECT_EQ(GetOpcode(last), OP_SETTABLE);
    EXPECT_FALSE(IsK(GetArgB(last)));
    EXPECT_FALSE(IsK(GetArgC(last)));
    // Running the code confirms that both ways of naming constants store the right values.
    EXPECT_EQ(c.state.Output(code + " print(t[0], t[299])"), "1000\t1299\n");
}

TEST(ScriptCodeGenerator, LocalNilListIsOneInstruction)
{
    CompiledChunk c("local a, b, c = nil");
    ASSERT_EQ(c.status, 0);
    ASSERT_EQ(c.Ops(), (std::vector<OpCode>{OP_LOADNIL, OP_RETURN}));
    // OP_LOADNIL clears registers A to B inclusive, so 0 to 2 covers all three locals.
    EXPECT_EQ(GetArgA(c.proto->code[0]), 0);
    EXPECT_EQ(GetArgB(c.proto->code[0]), 2);
}

TEST(ScriptCodeGenerator, ConstructorFlushesEvery32Items)
{
    std::string code = "local t = {";
    for (int i = 1; i <= 70; i++) code += std::to_string(i) + ",";
    code += "}";
    CompiledChunk c(code);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.Count(OP_SETLIST), 3);
    std::vector<int> counts;
    for (int i = 0; i < c.proto->sizecode; i++) {
        // Bx is the index of the last item less one, and its low five bits give the group's size:
        // 31 and 63 give 32 items, 69 gives (69 & 31) + 1 = 6.
        if (GetOpcode(c.proto->code[i]) == OP_SETLIST) counts.push_back((GetArgBx(c.proto->code[i]) & 31) + 1);
    }
    EXPECT_EQ(counts, (std::vector<int>{32, 32, 6}));
    // The size hint in OP_NEWTABLE is rounded up to a form that fits its field, so it is compared
    // with at least, not with equality.
    EXPECT_GE(FbToInt(GetArgB(c.proto->code[0])), 70);
    // Item 33 is the first of the second group, where a wrong group offset would show.
    EXPECT_EQ(c.state.Output(code + " print(t[1], t[33], t[70])"), "1\t33\t70\n");
}

TEST(ScriptCodeGenerator, CapturedLoopLocalClosesEachIteration)
{
    // The function captures x, so OP_CLOSE must detach it before the next iteration reuses its
    // register; otherwise the functions would share one variable. Without a capture, as in the
    // second loop, no such instruction is made.
    CompiledChunk c("for i = 1, 3 do local x = i f = function() return x end end");
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.Count(OP_CLOSE), 1);
    CompiledChunk plain("for i = 1, 3 do local x = i end");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.Count(OP_CLOSE), 0);
}

TEST(ScriptCodeGenerator, ReturnOfCallIsTailCall)
{
    CompiledChunk c("return f(1)");
    ASSERT_EQ(c.status, 0);
    // The call itself becomes OP_TAILCALL, so no ordinary OP_CALL remains beside it.
    EXPECT_EQ(c.Count(OP_TAILCALL), 1);
    EXPECT_EQ(c.Count(OP_CALL), 0);
}

}  // namespace
