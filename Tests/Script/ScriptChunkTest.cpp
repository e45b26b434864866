// Precompiled chunks: dump and load round trips, and damaged or hostile
// chunks, which must be refused with a message and never crash.
#include "ScriptTestState.h"

#include "Script/ScriptAux.h"
#include "Script/ScriptCore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask::Script;

// The data argument is the std::string handed to lua_dump; pieces are appended in the order they
// arrive, so the string ends up holding the whole chunk.
int AppendWriter(lua_State*, const void* p, size_t size, void* data)
{
    static_cast<std::string*>(data)->append(static_cast<const char*>(p), size);
    return 1;
}

// Compiles source text and returns its precompiled form.
std::string DumpSource(lua_State* L, const std::string& source)
{
    // EXPECT is used because gtest's ASSERT macros cannot return from a function with a result. On
    // failure the top of the stack holds the message, which is streamed into the report.
    EXPECT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "=src"), 0) << lua_tostring(L, -1);
    std::string out;
    EXPECT_EQ(lua_dump(L, AppendWriter, &out), 1);
    // Dumping leaves the function on the stack, so it is popped here to leave the caller's stack
    // as it was.
    lua_pop(L, 1);
    return out;
}

// Loads a chunk; "" on success (the function is popped), else the message.
std::string LoadChunk(lua_State* L, const std::string& chunk, const char* name = "=damaged")
{
    int status = luaL_loadbuffer(L, chunk.data(), chunk.size(), name);
    // The message is copied before the pop, because the pointer from lua_tostring is only good
    // while the string is still on the stack.
    std::string msg = status == 0 ? "" : lua_tostring(L, -1);
    if (status != 0) {
        // A refused binary chunk reports LUA_ERRRUN, not the LUA_ERRSYNTAX that faulty source text
        // gives.
        EXPECT_EQ(status, LUA_ERRRUN) << msg;
    }
    // One value is popped in both cases: the function on success, the message on failure.
    lua_pop(L, 1);
    return msg;
}

// ---------------------------------------------------------------------------
// Round trips

TEST(ScriptChunk, DumpedChunkRunsLikeItsSource)
{
    // The source mixes recursion, a numeric and a generic for, a closure with private state and
    // library calls, so that the chunk carries nested functions, upvalues and both integer and
    // string constants.
    const std::string source =
        "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
        "local t = {} for i = 1, 5 do t[i] = fib(i) end\n"
        "local words = {} for w in string.gfind('one two three', '%a+') do table.insert(words, string.upper(w)) end\n"
        "local function counter() local c = 0 return function() c = c + 1 return c end end\n"
        "local c = counter() c() c()\n"
        "for k, v in pairs({x = 1}) do print(k, v) end\n"
        "print(table.concat(t, ','), table.concat(words, ' '), c(), -7 / 2, 'a' .. 1, type(nil))\n";
    ScriptTest::State ref(ScriptTest::State::Libraries::Standard);
    std::string expected = ref.Output(source);
    // Checking the reference first keeps a broken interpreter from passing by agreeing with
    // itself. Note that -7 / 2 gives -3: integer division drops the fraction towards zero.
    ASSERT_EQ(expected, "x\t1\n1,1,2,3,5\tONE TWO THREE\t3\t-3\ta1\tnil\n");

    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    std::string chunk = DumpSource(s.L(), source);
    // Five bytes are compared: the escape character, the letters Lua, and 0x50 for version 5.0.
    ASSERT_EQ(chunk.substr(0, 5), std::string("\033Lua\x50"));
    EXPECT_EQ(s.Output(chunk), expected);
    // Dumping the loaded chunk again gives the same bytes.
    ASSERT_EQ(luaL_loadbuffer(s.L(), chunk.data(), chunk.size(), "=again"), 0);
    std::string again;
    lua_dump(s.L(), AppendWriter, &again);
    lua_pop(s.L(), 1);
    // Equal bytes show that loading kept everything that dumping writes, including line and local
    // variable information.
    EXPECT_EQ(again, chunk);
}

TEST(ScriptChunk, StringDumpAndLoadstring)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    EXPECT_EQ(s.Output("local f = loadstring(string.dump(function(a, b) return a * b, 'x' end)) print(f(6, 7))"), "42\tx\n");
    // Positions in a loaded chunk's errors name its original source.
    EXPECT_EQ(s.Output("local f = loadstring(string.dump(loadstring('\\n\\nlocal x = nil .. 1', '=orig'))) print(pcall(f))"),
              "false\torig:3: attempt to concatenate a nil value\n");
    // print is a C function and has no instructions to write out.
    EXPECT_EQ(s.Output("print(pcall(string.dump, print))"), "false\tunable to dump given function\n");
    // Floats have no constant form in a chunk; a function with upvalues
    // would load without them.
    EXPECT_EQ(s.Output("print(pcall(string.dump, function() return 1.5 end))"), "false\tunable to dump given function\n");
    EXPECT_EQ(s.Output("local u = 1 print(pcall(string.dump, function() return u end))"), "false\tunable to dump given function\n");
    // The header takes 18 bytes, 14 single bytes and the 4-byte test number, so a cut at 20 falls
    // in the middle of the source name's length.
    EXPECT_EQ(s.Output("print(loadstring(string.sub(string.dump(function() end), 1, 20)))"),
              "nil\tunexpected end of file in binary string\n");
}

TEST(ScriptChunk, OtherByteOrderIsSwapped)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    std::string chunk = DumpSource(s.L(), "print('swapped', 40 + 2)");
    // Rewrite the chunk as a big-endian writer would have made it by
    // swapping every 4-byte field; the layout is walked field by field.
    struct Swapper {
        // A reference, so the swaps change the test's own chunk in place.
        std::string& c;
        size_t pos;
        // Reverses the four bytes at pos and steps past them: bytes 0 1 2 3 become 3 2 1 0.
        void Word()
        {
            std::swap(c[pos], c[pos + 3]);
            std::swap(c[pos + 1], c[pos + 2]);
            pos += 4;
        }
        // Reads the field in the host's byte order, so it must come before Word() swaps it. memcpy
        // is needed because strings of odd length leave later fields unaligned.
        uint32_t Peek() const
        {
            uint32_t v;
            memcpy(&v, c.data() + pos, 4);
            return v;
        }
        // A length followed by that many bytes, which have no byte order and are skipped. A length
        // of 0 marks an absent string with nothing behind it.
        void String()
        {
            uint32_t n = Peek();
            Word();
            pos += n;
        }
        // A count followed by that many 4-byte values, as used for the line table and the code.
        void Words()
        {
            uint32_t n = Peek();
            Word();
            for (uint32_t i = 0; i < n; i++) Word();
        }
        // Follows the field order that ChunkBuilder::Function writes; the two must change
        // together, or the walk loses its place.
        void Function()
        {
            String();
            Word();
            // Upvalue count, parameter count, vararg flag and stack size are one byte each and
            // need no swap.
            pos += 4;
            Words();  // lines
            uint32_t n = Peek();
            Word();
            // A local variable is its name and the two instruction positions between which it is
            // live.
            for (uint32_t i = 0; i < n; i++) {
                String();
                Word();
                Word();
            }
            n = Peek();
            Word();
            for (uint32_t i = 0; i < n; i++) String();
            n = Peek();
            Word();
            for (uint32_t i = 0; i < n; i++) {
                // The type byte decides what follows: a 4-byte integer for type 3, a string for
                // type 5, and nothing otherwise.
                char t = c[pos++];
                if (t == 3) Word();
                if (t == 5) String();
            }
            n = Peek();
            Word();
            // Nested functions have the same layout and come before the code of the function that
            // holds them.
            for (uint32_t i = 0; i < n; i++) Function();
            Words();  // code
        }
    };
    // The first 14 bytes are the signature, version, byte-order mark and eight sizes, all single
    // bytes, so the first field to swap is at offset 14.
    Swapper sw{chunk, 14};
    chunk[5] = 0;  // the byte-order mark of a big-endian writer
    sw.Word();     // test number
    sw.Function();
    // Ending exactly at the end shows that the walk skipped no field and read none twice.
    ASSERT_EQ(sw.pos, chunk.size());
    EXPECT_EQ(s.Output(chunk), "swapped\t42\n");
}

// ---------------------------------------------------------------------------
// Hand-made chunks

struct ProtoSpec {
    std::string source = "=made";
    bool hasSource = true;
    int32_t lineDefined = 0;
    uint8_t nups = 0;
    uint8_t numparams = 0;
    uint8_t isVararg = 0;
    uint8_t maxstack = 2;
    // Either empty or one entry for each instruction; the loader refuses other counts.
    std::vector<int32_t> lines;
    std::vector<std::string> locals;  // "<none>" is written as no string
    std::vector<std::string> upvalueNames;
    std::vector<std::pair<int, std::string>> constants;  // type, value (integer as text)
    // A vector may have the still incomplete ProtoSpec as its element type since C++17.
    std::vector<ProtoSpec> nested;
    // The default is one OP_RETURN whose B of 1 means no values, so an untouched ProtoSpec
    // describes a minimal function, and a test changes only the field it is about.
    std::vector<Instruction> code = {CreateABC(OP_RETURN, 0, 1, 0)};
};

// Writes a ProtoSpec field by field without checking it, so that a test can produce chunks the
// compiler never would.
struct ChunkBuilder {
    std::string out;

    void Byte(int b) { out.push_back(char(b)); }
    // Copies the host's own bytes. The header's byte-order mark of 1 stands for little-endian, so
    // the two agree on a little-endian host.
    void Int(int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
    // The length counts the closing zero: "=made" is written as 6 and six bytes. An empty string
    // therefore has length 1 and stays distinct from an absent one, which is 0.
    void Str(const std::string& s, bool present = true)
    {
        if (!present) {
            Int(0);
            return;
        }
        Int(int32_t(s.size() + 1));
        out.append(s);
        out.push_back('\0');
    }
    void Header()
    {
        out.append("\033Lua");
        // In order: version, byte-order mark, the sizes of int, size_t and an instruction, the bit
        // widths of the opcode and of A, B and C (6 + 8 + 9 + 9 = 32), and the size of a number.
        // The offsets used in DamagedCases depend on this order.
        for (int b : {0x50, 1, 4, 4, 4, 6, 8, 9, 9, 4}) Byte(b);
        // A fixed value written as a script number, by which the loader recognises a foreign
        // number format.
        Int(31415926);
    }
    void Function(const ProtoSpec& f)
    {
        Str(f.source, f.hasSource);
        Int(f.lineDefined);
        Byte(f.nups);
        Byte(f.numparams);
        Byte(f.isVararg);
        Byte(f.maxstack);
        Int(int32_t(f.lines.size()));
        for (int32_t l : f.lines) Int(l);
        Int(int32_t(f.locals.size()));
        // Locals are declared live over the whole function, from instruction 0 to the code size.
        for (const auto& l : f.locals) {
            Str(l, l != "<none>");
            Int(0);
            Int(int32_t(f.code.size()));
        }
        Int(int32_t(f.upvalueNames.size()));
        for (const auto& u : f.upvalueNames) Str(u);
        Int(int32_t(f.constants.size()));
        for (const auto& k : f.constants) {
            Byte(k.first);
            // Types other than number, float and string get only their type byte. Floats and
            // booleans appear here just for the cases that refuse them.
            if (k.first == TNUMBER || k.first == TFLOAT) Int(std::stoi(k.second));
            if (k.first == TSTRING) Str(k.second);
        }
        Int(int32_t(f.nested.size()));
        for (const auto& p : f.nested) Function(p);
        Int(int32_t(f.code.size()));
        for (Instruction i : f.code) out.append(reinterpret_cast<const char*>(&i), 4);
    }
    static std::string Make(const ProtoSpec& f)
    {
        ChunkBuilder b;
        b.Header();
        b.Function(f);
        return b.out;
    }
};

Instruction ABC(OpCode o, int a, int b, int c) { return CreateABC(o, a, b, c); }
Instruction ABx(OpCode o, int a, int bx) { return CreateABx(o, a, bx); }
// Signed jump distances are stored with MAXARG_SBX added, so -1 is stored as MAXARG_SBX - 1.
Instruction AsBx(OpCode o, int a, int sbx) { return CreateABx(o, a, sbx + MAXARG_SBX); }
const Instruction RET = ABC(OP_RETURN, 0, 1, 0);

TEST(ScriptChunk, HandMadeChunkRuns)
{
    // Shows that the loader accepts the builder's layout, so refusals in the damaged cases come
    // from the damage and not from the builder.
    ProtoSpec f;
    f.constants = {{TSTRING, "print"}, {TSTRING, "made"}, {TNUMBER, "7"}};
    f.maxstack = 3;
    // Registers 0 to 2 receive print, 'made' and 7. In OP_CALL, B = 3 means two arguments and C =
    // 1 no results.
    f.code = {ABx(OP_GETGLOBAL, 0, 0), ABx(OP_LOADK, 1, 1), ABx(OP_LOADK, 2, 2), ABC(OP_CALL, 0, 3, 1), RET};
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    EXPECT_EQ(s.Output(ChunkBuilder::Make(f)), "made\t7\n");
}

struct DamagedCase {
    // Names the case in a failure report. An empty message below means that the chunk must load.
    const char* what;
    std::string chunk;
    const char* message;
};

std::vector<DamagedCase> DamagedCases()
{
    std::vector<DamagedCase> cases;
    auto add = [&](const char* what, const ProtoSpec& f, const char* msg) { cases.push_back({what, ChunkBuilder::Make(f), msg}); };
    // The two constants are the integer 1 at index 0 and the string 's' at index 1, so index 2 is
    // the first out of range. With the default stack of 2, only registers 0 and 1 exist.
    auto code = [](std::vector<Instruction> c, uint8_t maxstack = 2) {
        ProtoSpec f;
        f.code = std::move(c);
        f.maxstack = maxstack;
        f.constants = {{TNUMBER, "1"}, {TSTRING, "s"}};
        return f;
    };
    const char* bad = "bad code in damaged";

    std::string valid = ChunkBuilder::Make(ProtoSpec{});
    // Changes one byte of a copy of the minimal chunk. The offsets count into what
    // ChunkBuilder::Header writes: 4 is the version, 6 the size of int, 14 the start of the test
    // number.
    auto patched = [&](size_t at, char c) {
        std::string s = valid;
        s[at] = c;
        return s;
    };
    cases.push_back({"signature", patched(1, 'X'), "bad signature in damaged"});
    cases.push_back({"newer version", patched(4, 0x51), "damaged too new: read version 5.1; expected at most 5.0"});
    cases.push_back({"older version", patched(4, 0x40), "damaged too old: read version 4.0; expected at least 5.0"});
    cases.push_back({"int size", patched(6, 8), "virtual machine mismatch in damaged: size of int is 4 but read 8"});
    cases.push_back({"size_t size", patched(7, 8), "virtual machine mismatch in damaged: size of size_t is 4 but read 8"});
    cases.push_back({"op bits", patched(9, 7), "virtual machine mismatch in damaged: size of OP is 6 but read 7"});
    cases.push_back({"number size", patched(13, 8), "virtual machine mismatch in damaged: size of number is 4 but read 8"});
    // On a little-endian host this clears the lowest byte, turning 31415926 into 31415808.
    cases.push_back({"test number", patched(14, 0), "unknown number format in damaged"});

    ProtoSpec f;
    f.lineDefined = -1;
    add("negative line", f, "bad integer in damaged");
    f = ProtoSpec{};
    f.nups = 1;
    // Two names for one upvalue. Names may also be left out altogether, as the later cases with
    // upvalues do.
    f.upvalueNames = {"a", "b"};
    add("upvalue names", f, "bad nupvalues in damaged: read 2; expected 1");
    f = ProtoSpec{};
    f.constants = {{TFLOAT, "0"}};
    add("float constant", f, "bad constant type (4) in damaged");
    f.constants = {{TBOOLEAN, "0"}};
    add("boolean constant", f, "bad constant type (1) in damaged");
    f = ProtoSpec{};
    // Upvalues are bound by the OP_CLOSURE that creates a function, and nothing does that for a
    // main function.
    f.nups = 1;
    add("main function with upvalues", f, bad);
    f = ProtoSpec{};
    f.locals = {"<none>"};
    f.maxstack = 1;
    add("empty local name", f, bad);

    add("no code", code({}), bad);
    // Without a final return, execution would run on past the last instruction.
    add("no return at the end", code({ABC(OP_MOVE, 0, 1, 0)}), bad);
    add("stack above the limit", code({RET}, 251), bad);
    f = code({RET});
    // Two parameters and the arg table of a vararg function need three registers, but the stack
    // has two.
    f.numparams = 2;
    f.isVararg = 1;
    add("parameters beyond the stack", f, bad);
    f = code({RET, RET});
    // One line for two instructions is refused; two lines or none at all load, which is why the
    // next two cases expect an empty message.
    f.lines = {1};
    add("lines for fewer instructions", f, bad);
    f.lines = {1, 1};
    add("lines for every instruction", f, "");
    f.lines = {};
    add("no line information", f, "");
    add("unknown opcode", code({Instruction(NUM_OPCODES), RET}), bad);
    add("register A", code({ABC(OP_MOVE, 2, 0, 0), RET}), bad);
    add("register B", code({ABC(OP_MOVE, 0, 200, 0), RET}), bad);
    add("constant index", code({ABx(OP_LOADK, 0, 2), RET}), bad);
    // Operands from MAXSTACK upwards name constants, so this is constant 5 of a function that has
    // two.
    add("RK constant", code({ABC(OP_ADD, 0, MAXSTACK + 5, 0), RET}), bad);
    add("RK register", code({ABC(OP_ADD, 0, 0, 7), RET}), bad);
    add("global name not a string", code({ABx(OP_GETGLOBAL, 0, 0), RET}), bad);
    add("upvalue index", code({ABC(OP_GETUPVAL, 0, 0, 0), RET}), bad);
    // A jump counts from the instruction after it: 0 + 1 + 5 = 6, in a function of two
    // instructions. The next case lands on 0 + 1 - 3 = -2.
    add("jump past the end", code({AsBx(OP_JMP, 0, 5), RET}), bad);
    add("jump before the start", code({AsBx(OP_JMP, 0, -3), RET}), bad);
    // A comparison must be followed by OP_JMP, because the interpreter takes the jump distance
    // from the next instruction.
    add("test without its jump", code({ABC(OP_EQ, 0, 0, 1), ABC(OP_MOVE, 0, 1, 0), RET}), bad);
    // C = 1 skips one instruction, which leads from 0 to 2, just past the return.
    add("skip past the end", code({ABC(OP_LOADBOOL, 0, 1, 1), RET}), bad);
    add("concat of one value", code({ABC(OP_CONCAT, 0, 1, 1), RET}), bad);
    // C = 5 asks for four results in registers 0 to 3. In the next case B = 4 places three
    // arguments in registers 2 to 4.
    add("call results beyond the stack", code({ABC(OP_CALL, 0, 1, 5), RET}), bad);
    add("call arguments beyond the stack", code({ABC(OP_CALL, 1, 4, 1), RET}), bad);
    // C = 0 leaves the number of results open, so the next instruction has to be one that takes
    // values up to the top of the stack; OP_MOVE is not.
    add("open call without a taker", code({ABC(OP_CALL, 0, 1, 0), ABC(OP_MOVE, 0, 1, 0), RET}), bad);
    add("return beyond the stack", code({ABC(OP_RETURN, 1, 5, 0)}), bad);
    // A numeric loop uses three registers from A on, for index, limit and step, and only two
    // exist.
    add("for loop registers", code({AsBx(OP_FORLOOP, 0, -1), RET}), bad);
    add("generic for registers", code({ABC(OP_TFORLOOP, 0, 0, 3), AsBx(OP_JMP, 0, -2), RET}, 8), bad);
    // Bx = 5 stores (5 & 31) + 1 = 6 items, from registers 1 to 6.
    add("list registers", code({ABx(OP_SETLIST, 0, 5), RET}), bad);
    // The array size is a floating-point byte, and its largest value stands for far more than an
    // int can hold.
    add("huge table", code({ABC(OP_NEWTABLE, 0, 0x1FF, 0), RET}), bad);
    add("closure index", code({ABx(OP_CLOSURE, 0, 0), RET}), bad);
    // OP_CLOSURE is followed by one OP_MOVE or OP_GETUPVAL for each upvalue. The nested function
    // wants two, and the second place holds the return.
    f = code({ABx(OP_CLOSURE, 0, 0), ABC(OP_MOVE, 0, 1, 0), RET});
    f.nested.push_back(ProtoSpec{});
    f.nested[0].nups = 2;
    add("closure without its upvalues", f, bad);
    f.code = {ABx(OP_CLOSURE, 0, 0), ABC(OP_ADD, 0, 0, 0), ABC(OP_MOVE, 0, 1, 0), RET};
    add("closure upvalue by another instruction", f, bad);
    f.code = {ABx(OP_CLOSURE, 0, 0), ABC(OP_MOVE, 0, 9, 0), ABC(OP_MOVE, 0, 1, 0), RET};
    add("closure upvalue register", f, bad);
    f = code({RET});
    // The outer function is sound, so the refusal shows that checking reaches nested functions
    // too.
    f.nested.push_back(code({ABC(OP_MOVE, 5, 0, 0), RET}));
    add("damaged nested function", f, bad);
    // Nesting deeper than any compiled chunk has.
    ProtoSpec deep;
    // Each pass wraps the previous function in a new one, giving 301 levels.
    for (int i = 0; i < 300; i++) {
        ProtoSpec outer;
        outer.nested.push_back(deep);
        deep = outer;
    }
    add("deep nesting", deep, bad);
    return cases;
}

TEST(ScriptChunk, DamagedChunksAreRefused)
{
    // One state serves all cases, so a refusal must also leave it fit for the next load. No
    // libraries are opened, since nothing is run.
    ScriptTest::State s;
    for (const DamagedCase& c : DamagedCases()) EXPECT_EQ(LoadChunk(s.L(), c.chunk), c.message) << c.what;
}

TEST(ScriptChunk, TruncatedChunksAreRefused)
{
    ScriptTest::State s(ScriptTest::State::Libraries::Standard);
    std::string chunk = DumpSource(s.L(), "local t = {1, 'two', three = 3} return function(x) return t[x] end");
    // Starts once the signature is complete. A prefix of no bytes would be an empty source text,
    // which is valid, and the full length is left out because the whole chunk loads.
    for (size_t n = 4; n < chunk.size(); n++) EXPECT_EQ(LoadChunk(s.L(), chunk.substr(0, n)), "unexpected end of file in damaged") << n;
}

TEST(ScriptChunk, HugeCountsFailAtTheEndOfTheData)
{
    // A count of two billion instructions with none behind it: refused
    // without reserving room for them first.
    ChunkBuilder b;
    b.Header();
    b.Str("=made");
    b.Int(0);
    for (int i = 0; i < 4; i++) b.Byte(2);
    // Following the layout, this count is read as that of the line table, whose entries would take
    // almost 8 GB.
    b.Int(0x7FFFFFF0);
    ScriptTest::State s;
    EXPECT_EQ(LoadChunk(s.L(), b.out), "unexpected end of file in damaged");
    ChunkBuilder str;
    str.Header();
    str.Int(-1);  // a source string of 4 GB
    EXPECT_EQ(LoadChunk(s.L(), str.out), "unexpected end of file in damaged");
}

// ---------------------------------------------------------------------------
// Fuzzing: mutations of valid chunks may be refused or may run, but never
// crash. Code that loads runs under an instruction budget.

struct Random15 {
    // The state is advanced by unsigned arithmetic, whose wrap-around is well defined, so a seed
    // gives the same sequence on every platform.
    uint32_t x;
    // Returns bits 16 to 30 of the state, a value from 0 to 32767.
    int Next()
    {
        x = x * 214013u + 2531011u;
        return int((x >> 16) & 0x7FFF);
    }
    // Joins two draws into 30 bits and returns 0 to n - 1; n must be positive. The operands of |
    // may be evaluated in either order, hence the separate statement for the first draw.
    int Below(int n)
    {
        const uint32_t high = uint32_t(Next());  // drawn first with every compiler
        return int((high << 15 | uint32_t(Next())) % uint32_t(n));
    }
};

// Count hook: lua_error does not return but unwinds to the lua_pcall in RunMutant, which ends the
// mutant.
void StopRunaway(lua_State* L, lua_Debug*)
{
    lua_pushstring(L, "instruction budget used up");
    lua_error(L);
}

// Uses a new state for each mutant, so whatever one leaves behind cannot affect the next.
void RunMutant(const std::string& chunk)
{
    lua_State* L = lua_open();
    luaopen_base(L);
    luaopen_string(L);
    luaopen_table(L);
    // Drops whatever the library openers left on the stack.
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz") == 0) {
        // A changed jump can loop forever, so the hook is called after 20000 instructions.
        lua_sethook(L, StopRunaway, LUA_MASKCOUNT, 20000);
        // The result is ignored, because a mutant is free to fail with an error.
        lua_pcall(L, 0, 0, 0);
    }
    lua_close(L);
}

TEST(ScriptChunk, MutatedChunksNeverCrash)
{
    std::vector<std::string> seeds;
    {
        // The state lives only in this block; the seeds are plain strings and outlast it.
        ScriptTest::State s(ScriptTest::State::Libraries::Standard);
        seeds.push_back(DumpSource(s.L(), "local a, b = 1, 'x' for i = 1, 3 do a = a + i end return a .. b"));
        seeds.push_back(DumpSource(s.L(),
                                   "local t = {} for k, v in pairs({1, 2, x = 3}) do t[k] = v end "
                                   "local function f(...) return arg.n, unpack(arg) end "
                                   "local s = string.gsub('abc', '%w', function(c) return c .. c end) return f(t[1], s)"));
        seeds.push_back(DumpSource(s.L(),
                                   "local u = 5 local function g(x) if x > 2 and x != 4 then return g(x - 1) end return x * u end "
                                   "local co = coroutine.wrap(function() coroutine.yield(g(6)) end) return co(), {g(1), g(2)}"));
    }
    // The fixed seed makes every run produce the same mutants, so a failure can be repeated.
    Random15 rng{12345};
    int loaded = 0;
    for (int round = 0; round < 6000; round++) {
        std::string c = seeds[size_t(round) % seeds.size()];
        // The kind is drawn once, so the one to four edits of a mutant are of the same kind.
        int kind = rng.Below(4);
        int edits = 1 + rng.Below(4);
        for (int e = 0; e < edits; e++) {
            // Edits start after the 14 single header bytes; a change there would mostly be refused
            // at once and test nothing further.
            size_t at = 14 + size_t(rng.Below(int(c.size() - 14)));
            switch (kind) {
            case 0: c[at] = char(rng.Next()); break;                   // any byte
            case 1: c[at] ^= char(1 << rng.Below(8)); break;            // one bit
            case 2: {                                                   // a word made of small operands
                const OpCode op = OpCode(rng.Below(NUM_OPCODES));  // in this order with every compiler
                const int regA = rng.Below(6), regB = rng.Below(8), regC = rng.Below(8);
                Instruction i = CreateABC(op, regA, regB, regC);
                // An instruction that would not fit before the end is dropped rather than written
                // past it.
                if (at + 4 <= c.size()) memcpy(&c[at], &i, 4);
                break;
            }
            default: c.resize(at); break;                               // truncation
            }
            // A truncation can leave just the 14 bytes, and the next Below() would then divide by
            // zero.
            if (c.size() <= 14) break;
        }
        RunMutant(c);
        lua_State* L = lua_open();
        // Loads the mutant a second time only to count it; closing the state frees the function.
        if (luaL_loadbuffer(L, c.data(), c.size(), "=fuzz") == 0) loaded++;
        lua_close(L);
    }
    // Some mutants get through the checks and run.
    EXPECT_GT(loaded, 50);
}

}  // namespace
