/*
 * Compiles small HLSL shaders and checks what comes back: the constant table, the recorded
 * interface, the GLSL text and the error messages. Tests that need to know where a value really
 * lands also draw a quad, writing constants into register files at the indices the table reports
 * and comparing the pixel read back with a result worked out in C++. The compile checks come
 * before the draw, so they still count on a machine without an OpenGL context, where the rest of
 * the test is skipped. HlslCases is shared by two tests, one of which picks entries by position.
 */
#include "ShaderTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vask;
using namespace Vask::D3DX;
using Vask::ShaderTest::CompileHlslShader;
using Vask::ShaderTest::RegisterFiles;
using Vask::ShaderTest::Shader;

// One row of the constant table as it should be reported. The index is the first register and the
// count is in registers, not in elements or bytes.
struct ExpectedConstant {
    const char* name;
    uint32_t set;
    uint32_t index;
    uint32_t count;
    uint32_t parameterClass;
};

// One shader with its expected table. The constants listed must be the complete set, because the
// test also compares their number with the reader's.
struct HlslCase {
    const char* name;
    const char* profile;
    const char* entry;
    const char* source;
    std::vector<ExpectedConstant> constants;
    // Names declared in the source that must have no entry, because the shader never reads them.
    std::vector<const char*> absent;
    uint32_t flags = 0;
};

// Shared by the first table case and by RecordsVersionAndInterface, so a change here moves the
// expectations of both. Only FogParameters[2] is read, yet the whole array keeps its four
// registers, c20 to c23. The normal is declared as an input but never read, which the interface
// test relies on.
const char* const VERTEX_REGISTERS = R"(
float4x4 TWorldViewProjection : register(c0);
row_major float4x4 TWorld;
float4 TDiffuseColor;
float4 Unused;
float FogParameters[4] : register(c20);
struct VS_IN { float4 pos : POSITION; float3 n : NORMAL; float2 uv : TEXCOORD0; float4 col : COLOR0; };
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 col : COLOR0; float fog : FOG; };
VS_OUT VS(VS_IN i)
{
    VS_OUT o;
    o.pos = mul(i.pos, TWorldViewProjection);
    float4 w = mul(i.pos, TWorld);
    o.uv = i.uv + w.xy;
    o.col = i.col * TDiffuseColor;
    o.fog = FogParameters[2] * w.z;
    return o;
}
)";

// DescribesShapesOfConstants takes entries 3 (matrix shapes) and 5 (samplers) by index, so new
// cases belong at the end of the list.
std::vector<HlslCase> HlslCases()
{
    // Registers given explicitly are set aside first, then the others take the lowest run that is
    // long enough. In the second case A holds c2, so M, which needs four in a row, cannot start at
    // c0 and goes to c3 to c6, while B still fits at c0. A matrix takes one register per column,
    // or per row when row-major: ten float4x3 Bones take 10 * 3 = 30, the row-major R takes 4 from
    // c30, and C3 with its four columns starts at c34.
    return {
        {"explicit registers kept, others allocated in order, unused dropped", "vs_2_0", "VS", VERTEX_REGISTERS,
         {{"TWorldViewProjection", REGSET_FLOAT4, 0, 4, PCLASS_MATRIX_COLUMNS},
          {"TWorld", REGSET_FLOAT4, 4, 4, PCLASS_MATRIX_ROWS},
          {"TDiffuseColor", REGSET_FLOAT4, 8, 1, PCLASS_VECTOR},
          {"FogParameters", REGSET_FLOAT4, 20, 4, PCLASS_SCALAR}},
         {"Unused"}},
        {"allocation takes the lowest free run", "ps_2_0", "PS", R"(
float4 A : register(c2);
float4x4 M;
float4 B;
float4 PS(float4 t : TEXCOORD0) : COLOR { return mul(t, M) + A + B; }
)",
         {{"A", REGSET_FLOAT4, 2, 1, PCLASS_VECTOR},
          {"M", REGSET_FLOAT4, 3, 4, PCLASS_MATRIX_COLUMNS},
          {"B", REGSET_FLOAT4, 0, 1, PCLASS_VECTOR}},
         {}},
        {"scalars and short vectors take a register each", "ps_2_0", "PS", R"(
float a; float b; float2 c; float3 d;
float4 PS() : COLOR { return float4(a, b, c.x + d.y, c.y * d.z); }
)",
         {{"a", REGSET_FLOAT4, 0, 1, PCLASS_SCALAR},
          {"b", REGSET_FLOAT4, 1, 1, PCLASS_SCALAR},
          {"c", REGSET_FLOAT4, 2, 1, PCLASS_VECTOR},
          {"d", REGSET_FLOAT4, 3, 1, PCLASS_VECTOR}},
         {}},
        {"matrix shapes and arrays of matrices", "vs_2_0", "VS", R"(
float4x3 Bones[10];
row_major float4x3 R;
float3x4 C3;
float4 VS(float4 p : POSITION, float4 i : BLENDINDICES) : POSITION
{
    float3 a = mul(p, Bones[(int)i.x]);
    float3 b = mul(p, R);
    float4 c = mul(p.xyz, C3);
    return float4(a + b, 1) + c;
}
)",
         {{"Bones", REGSET_FLOAT4, 0, 30, PCLASS_MATRIX_COLUMNS},
          {"R", REGSET_FLOAT4, 30, 4, PCLASS_MATRIX_ROWS},
          {"C3", REGSET_FLOAT4, 34, 4, PCLASS_MATRIX_COLUMNS}},
         {}},
        {"row-major packing flag", "vs_2_0", "VS", R"(
float4x4 M;
float4 VS(float4 p : POSITION) : POSITION { return mul(p, M); }
)",
         {{"M", REGSET_FLOAT4, 0, 4, PCLASS_MATRIX_ROWS}},
         {},
         HLSL_FLAG_PACKMATRIX_ROWMAJOR},
        {"samplers by register, then the lowest free stage", "ps_2_0", "PS", R"(
sampler2D Diffuse : register(s2);
sampler Detail;
samplerCUBE Env;
sampler3D Vol;
sampler2D NotUsed;
float4 PS(float2 uv : TEXCOORD0, float3 r : TEXCOORD1) : COLOR
{
    return tex2D(Diffuse, uv) * tex2D(Detail, uv * 4) + texCUBE(Env, r) + tex3D(Vol, r);
}
)",
         {{"Diffuse", REGSET_SAMPLER, 2, 1, PCLASS_OBJECT},
          {"Detail", REGSET_SAMPLER, 0, 1, PCLASS_OBJECT},
          {"Env", REGSET_SAMPLER, 1, 1, PCLASS_OBJECT},
          {"Vol", REGSET_SAMPLER, 3, 1, PCLASS_OBJECT}},
         {"NotUsed"}},
        {"vertex texture fetch", "vs_3_0", "VS", R"(
sampler2D Height : register(s1);
float4 Scale;
float4 VS(float4 p : POSITION, float2 uv : TEXCOORD0) : POSITION
{
    return p + tex2Dlod(Height, float4(uv, 0, 0)) * Scale;
}
)",
         {{"Height", REGSET_SAMPLER, 1, 1, PCLASS_OBJECT}, {"Scale", REGSET_FLOAT4, 0, 1, PCLASS_VECTOR}},
         {}},
        {"arrays of structures", "vs_2_0", "VS", R"(
struct Light { float3 pos; float range; float4 color; };
Light Lights[2];
float4 After;
float4 VS(float4 p : POSITION) : POSITION
{
    return p + float4(Lights[0].pos, Lights[1].range) * Lights[1].color + After;
}
)",
         {{"Lights", REGSET_FLOAT4, 0, 6, PCLASS_STRUCT}, {"After", REGSET_FLOAT4, 6, 1, PCLASS_VECTOR}},
         {}},
        {"ps_2_b profile", "ps_2_b", "PS", R"(
float4 C;
float4 PS(float4 c : COLOR0) : COLOR { return c * C; }
)",
         {{"C", REGSET_FLOAT4, 0, 1, PCLASS_VECTOR}},
         {}},
        {"ps_3_0 with position and face", "ps_3_0", "PS", R"(
float4 C;
float4 PS(float2 vpos : VPOS, float face : VFACE, float4 t : TEXCOORD2) : COLOR
{
    return C * vpos.x * face + t;
}
)",
         {{"C", REGSET_FLOAT4, 0, 1, PCLASS_VECTOR}},
         {}},
        {"int and bool constants only, some never read", "vs_3_0", "VS", R"(
int Unused;
bool Shift;
float4 VS(float4 p : POSITION) : POSITION { return Shift ? p + 1 : p; }
)",
         {{"Shift", REGSET_BOOL, 0, 1, PCLASS_SCALAR}},
         {"Unused"}},
        {"vs_3_sw profile with every interpolator kind", "vs_3_sw", "VS", R"(
struct O { float4 p : POSITION; float s : PSIZE; float4 c : COLOR1; float3 n : NORMAL0; float f : FOG; };
O VS(float4 p : POSITION, float4 bw : BLENDWEIGHT, float4 bi : BLENDINDICES, float3 t : TANGENT)
{
    O o;
    o.p = p + bw + bi;
    o.s = 2;
    o.c = bw;
    o.n = t;
    o.f = p.z;
    return o;
}
)",
         {},
         {}},
    };
}

TEST(HlslCompiler, CasesCompileWithTheirConstantTables)
{
    for (const HlslCase& c : HlslCases()) {
        SCOPED_TRACE(c.name);
        const Shader s = CompileHlslShader(c.source, c.profile, c.entry, {}, nullptr, c.flags);
        // A fatal assertion leaves the whole test, so the cases after a failing compile are not
        // run. The trace above names the case.
        ASSERT_TRUE(s.ok) << s.messages;
        uint32_t expectedCount = 0;
        for (const ExpectedConstant& e : c.constants) {
            ShaderBlobConstant got;
            ASSERT_TRUE(s.FindConstant(e.name, got)) << e.name;
            EXPECT_EQ(got.registerSet, e.set) << e.name;
            EXPECT_EQ(got.registerIndex, e.index) << e.name;
            EXPECT_EQ(got.registerCount, e.count) << e.name;
            EXPECT_EQ(got.parameterClass, e.parameterClass) << e.name;
            ++expectedCount;
        }
        for (const char* name : c.absent) {
            ShaderBlobConstant got;
            EXPECT_FALSE(s.FindConstant(name, got)) << name;
        }
        // Catches entries that are in neither list. For the last case, which has no constants, it
        // demands an empty table.
        EXPECT_EQ(s.reader.GetConstantCount(), expectedCount);
        // The table can be right while the generated text is not, so the GLSL of each case is
        // validated as well.
        ShaderTest::ExpectValidGlsl(s, c.name);
    }
}

TEST(HlslCompiler, DescribesShapesOfConstants)
{
    // Entry 3 is the case with Bones, a float4x3 array of ten.
    const Shader s = CompileHlslShader(HlslCases()[3].source, "vs_2_0", "VS");
    ASSERT_TRUE(s.ok) << s.messages;
    ShaderBlobConstant bones;
    ASSERT_TRUE(s.FindConstant("Bones", bones));
    // Rows and columns are those of the HLSL type, although the matrix is stored with one register
    // per column.
    EXPECT_EQ(bones.rows, 4u);
    EXPECT_EQ(bones.columns, 3u);
    EXPECT_EQ(bones.elements, 10u);
    EXPECT_EQ(bones.parameterType, PTYPE_FLOAT);
    // Rows times columns times 4 bytes times elements: 4 * 3 * 4 * 10 = 480.
    EXPECT_EQ(bones.bytes, 4u * 3u * 4u * 10u);

    // Entry 5 is the case with four samplers in use and one that is never read.
    const Shader ps = CompileHlslShader(HlslCases()[5].source, "ps_2_0", "PS");
    ASSERT_TRUE(ps.ok) << ps.messages;
    ShaderBlobConstant env;
    ASSERT_TRUE(ps.FindConstant("Env", env));
    EXPECT_EQ(env.parameterType, PTYPE_SAMPLERCUBE);
    ASSERT_EQ(ps.reader.GetSamplerCount(), 4u);
    for (uint32_t i = 0; i < ps.reader.GetSamplerCount(); ++i) {
        const ShaderBlobSampler sampler = ps.reader.GetSampler(i);
        // In a pixel shader the binding is the stage number itself. Vertex samplers are offset, as
        // VertexSamplersUseTheVertexUnits shows.
        EXPECT_EQ(sampler.binding, sampler.stage);
        // Env was given stage 1 and Vol stage 3. Stages 0 and 2 are Detail and Diffuse; Detail is
        // declared as a plain sampler and gets its 2D type from its use in tex2D.
        const uint32_t expected = sampler.stage == 1 ? SAMPLER_TYPE_CUBE
                                  : sampler.stage == 3 ? SAMPLER_TYPE_VOLUME
                                                       : SAMPLER_TYPE_2D;
        EXPECT_EQ(sampler.textureType, expected) << sampler.stage;
    }
}

TEST(HlslCompiler, RecordsVersionAndInterface)
{
    bool pixel = false;
    uint32_t token = 0;
    struct Profile {
        const char* name;
        bool pixel;
        uint32_t token;
    };
    // The high half of a token tells vertex (FFFE) from pixel (FFFF), and the low half holds the
    // major and minor version. The variants 2_a and 2_b both give minor 1, and the software
    // profile gives FF. The upper-case name checks that the case of letters does not matter.
    const Profile profiles[] = {
        {"vs_1_1", false, 0xFFFE0101u}, {"vs_2_a", false, 0xFFFE0201u}, {"vs_3_sw", false, 0xFFFE03FFu},
        {"ps_1_4", true, 0xFFFF0104u},  {"ps_2_b", true, 0xFFFF0201u},  {"PS_3_0", true, 0xFFFF0300u},
    };
    for (const Profile& p : profiles) {
        ASSERT_TRUE(ParseShaderProfile(p.name, pixel, token)) << p.name;
        EXPECT_EQ(pixel, p.pixel) << p.name;
        EXPECT_EQ(token, p.token) << p.name;
    }
    // A shader model above 3 and a name without a minor version are both refused.
    EXPECT_FALSE(ParseShaderProfile("ps_4_0", pixel, token));
    EXPECT_FALSE(ParseShaderProfile("vs_2", pixel, token));

    const Shader s = CompileHlslShader(VERTEX_REGISTERS, "vs_2_0", "VS");
    ASSERT_TRUE(s.ok) << s.messages;
    EXPECT_EQ(s.reader.GetVersion(), 0xFFFE0200u);
    EXPECT_EQ(s.reader.GetSourceKind(), SHADER_BLOB_SOURCE_HLSL);
    // The count is one past the highest register in use, not the number of registers read:
    // FogParameters ends at c23, which gives 24 although c9 to c19 are free.
    EXPECT_EQ(s.reader.GetFloatRegisters(), 24u);
    EXPECT_EQ(s.reader.GetRenderTargets(), 0u);
    // The inputs the shader reads at the device's attribute locations;
    // NORMAL is never read.
    ASSERT_EQ(s.reader.GetInputCount(), 3u);
    // Pairs of usage and attribute location, in the order in which VS_IN declares them.
    const uint32_t inputs[3][2] = {{USAGE_POSITION, 0}, {USAGE_TEXCOORD, 8}, {USAGE_COLOR, 5}};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.reader.GetInput(i).usage, inputs[i][0]);
        EXPECT_EQ(s.reader.GetInput(i).location, inputs[i][1]);
    }
    // Position is gl_Position; TEXCOORD0, COLOR0 and FOG (a float) take the
    // device's interpolator locations.
    ASSERT_EQ(s.reader.GetOutputCount(), 4u);
    // Usage, location and number of components. Fog has one component, and the others are reported
    // with four even though the shader's uv is a float2.
    const uint32_t outputs[4][3] = {
        {USAGE_POSITION, SHADER_BLOB_BUILTIN, 4}, {USAGE_TEXCOORD, 2, 4}, {USAGE_COLOR, 0, 4}, {USAGE_FOG, 10, 1}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.reader.GetOutput(i).usage, outputs[i][0]);
        EXPECT_EQ(s.reader.GetOutput(i).location, outputs[i][1]);
        EXPECT_EQ(s.reader.GetOutput(i).components, outputs[i][2]);
    }
    // The fog output has to be a scalar in the text too, since a stage that meets it at location
    // 10 declares a float there.
    EXPECT_NE(std::string(s.Glsl()).find("layout(location = 10) out float vask_v_FOG0;"), std::string::npos)
        << s.Glsl();

    const Shader ps = CompileHlslShader(R"(
struct O { float4 c0 : COLOR0; float4 c2 : COLOR2; float d : DEPTH; };
O PS(float4 t : TEXCOORD1) { O o; o.c0 = t; o.c2 = t * 2; o.d = t.z; return o; }
)",
                                        "ps_3_0", "PS");
    ASSERT_TRUE(ps.ok) << ps.messages;
    // Targets are counted up to the highest one written. COLOR0 and COLOR2 give 3, with COLOR1 as
    // a gap between them.
    EXPECT_EQ(ps.reader.GetRenderTargets(), 3u);
    // Compared for equality, so depth writing must be the only flag set.
    EXPECT_EQ(ps.reader.GetFlags(), SHADER_CODE_WRITES_DEPTH);
    EXPECT_EQ(ps.reader.GetFloatRegisters(), 0u);
    ShaderTest::ExpectValidGlsl(ps, "colour targets and depth");
}

// Register values as a device would set them: one float4 per register, a
// column-major matrix by columns, a row-major one by rows.
TEST(HlslCompiler, ConstantsSetByRegisterReachTheShader)
{
    // The vertex shader only passes the quad's position on, so the pixel depends on the pixel
    // shader and its constants alone.
    const Shader vs = CompileHlslShader("float4 VS(float4 p : POSITION) : POSITION { return p; }", "vs_2_0", "VS");
    const Shader ps = CompileHlslShader(R"(
float4 A : register(c5);
float4x4 M;
row_major float4x3 R;
float Arr[3];
float S;
float4 PS() : COLOR { return mul(A, M) + float4(mul(A, R), 0) * Arr[2] + S; }
)",
                                        "ps_3_0", "PS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;

    const float a[4] = {1, 2, 3, 4};
    float m[4][4];
    float r[4][3];
    // Neither matrix is symmetric, so a transposed upload or a swapped multiplication changes the
    // result.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m[i][j] = static_cast<float>(i * 4 + j + 1) / 16.0f;
        }
        for (int j = 0; j < 3; ++j) {
            r[i][j] = static_cast<float>(i - j) * 0.5f;
        }
    }
    const float arr[3] = {0.5f, 2.0f, 3.0f};
    const float scalar = 0.25f;

    RegisterFiles regs;
    ShaderBlobConstant c;
    ASSERT_TRUE(ps.FindConstant("A", c));
    EXPECT_EQ(c.registerIndex, 5u);
    std::copy(a, a + 4, regs.f[c.registerIndex]);
    ASSERT_TRUE(ps.FindConstant("M", c));
    // M is column-major: register c.registerIndex + col holds column col, with the row picking the
    // component. Multiplying the row vector A by M is then one dot product per register.
    for (int col = 0; col < 4; ++col) {
        for (int row = 0; row < 4; ++row) {
            regs.f[c.registerIndex + col][row] = m[row][col];
        }
    }
    ASSERT_TRUE(ps.FindConstant("R", c));
    // R is row-major, so each of its four registers holds a row of three values and the last
    // component stays 0.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) {
            regs.f[c.registerIndex + row][col] = r[row][col];
        }
    }
    ASSERT_TRUE(ps.FindConstant("Arr", c));
    // An array of scalars is not packed. Element k has a register of its own, with the value in x.
    for (int k = 0; k < 3; ++k) {
        regs.f[c.registerIndex + k][0] = arr[k];
    }
    ASSERT_TRUE(ps.FindConstant("S", c));
    regs.f[c.registerIndex][0] = scalar;

    // The same formula as the shader's. For j = 0, A * M gives (1 + 10 + 27 + 52) / 16 = 5.625 and
    // A * R gives 0 + 1 + 3 + 6 = 10, so the result is 5.625 + 10 * 3 + 0.25 = 35.875.
    float expected[4];
    for (int j = 0; j < 4; ++j) {
        float am = 0;
        float ar = 0;
        for (int i = 0; i < 4; ++i) {
            am += a[i] * m[i][j];
            // R has three columns and the shader pads the product with 0, so w gets no share from
            // it.
            ar += j < 3 ? a[i] * r[i][j] : 0.0f;
        }
        expected[j] = am + ar * arr[2] + scalar;
    }
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), regs, out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(out[j], expected[j], 1e-4f) << j;
    }
}

// Int and bool constants read the integer and boolean registers: explicit
// register(iN) and register(bN) kept, the others given the lowest free ones.
TEST(HlslCompiler, IntAndBoolConstantsReadTheirRegisterFiles)
{
    const Shader vs = CompileHlslShader("float4 VS(float4 p : POSITION) : POSITION { return p; }", "vs_3_0", "VS");
    const Shader ps = CompileHlslShader(R"(
int Count;
int4 Loop : register(i2);
int Steps[2];
bool UseTint;
bool Flag : register(b0);
int NeverRead;
float4 Tint;
float4 PS() : COLOR
{
    float4 c = 0;
    for (int i = 0; i < Count; i++) {
        c.x += 0.125;
    }
    c.y = Loop.y * 0.25 + Steps[1] * 0.0625;
    if (UseTint) {
        c.z = Tint.z;
    }
    if (Flag) {
        c.w = 1;
    }
    return c;
}
)",
                                        "ps_3_0", "PS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;
    // Loop holds i2, so Count takes i0, and Steps, which needs two in a row, cannot use i1 and
    // goes to i3 and i4. Booleans are numbered in a set of their own: Flag holds b0 and UseTint
    // gets b1. Tint is at c0, unaffected by either.
    struct Expected {
        const char* name;
        uint32_t set;
        uint32_t reg;
        uint32_t count;
        uint32_t type;
        uint32_t columns;
    } expected[] = {
        {"Count", REGSET_INT4, 0, 1, PTYPE_INT, 1},  {"Loop", REGSET_INT4, 2, 1, PTYPE_INT, 4},
        {"Steps", REGSET_INT4, 3, 2, PTYPE_INT, 1},  {"UseTint", REGSET_BOOL, 1, 1, PTYPE_BOOL, 1},
        {"Flag", REGSET_BOOL, 0, 1, PTYPE_BOOL, 1},  {"Tint", REGSET_FLOAT4, 0, 1, PTYPE_FLOAT, 4},
    };
    for (const Expected& e : expected) {
        ShaderBlobConstant c;
        ASSERT_TRUE(ps.FindConstant(e.name, c)) << e.name;
        EXPECT_EQ(c.registerSet, e.set) << e.name;
        EXPECT_EQ(c.registerIndex, e.reg) << e.name;
        EXPECT_EQ(c.registerCount, e.count) << e.name;
        EXPECT_EQ(c.parameterType, e.type) << e.name;
        EXPECT_EQ(c.columns, e.columns) << e.name;
    }
    // NeverRead is declared but not used, so it must neither appear nor take up a register.
    ShaderBlobConstant unused;
    EXPECT_FALSE(ps.FindConstant("NeverRead", unused));
    ShaderTest::ExpectValidGlsl(ps, "int and bool constants");

    RegisterFiles regs;
    regs.i[0][0] = 3;                        // Count
    regs.i[2][1] = 2;                        // Loop.y
    regs.i[4][0] = 4;                        // Steps[1]
    regs.b[1][0] = 1;                        // UseTint
    regs.b[0][0] = 0;                        // Flag
    std::fill(regs.f[0], regs.f[0] + 4, 0.75f);  // Tint
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), regs, out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    // Three turns of the loop add 3 * 0.125 = 0.375. The second component is 2 * 0.25 + 4 * 0.0625
    // = 0.75.
    EXPECT_FLOAT_EQ(out[0], 0.375f);
    EXPECT_FLOAT_EQ(out[1], 0.75f);
    // UseTint is set and Flag is not, so z is taken from Tint and w stays 0. If the two boolean
    // registers were swapped, both components would come out differently.
    EXPECT_FLOAT_EQ(out[2], 0.75f);
    EXPECT_FLOAT_EQ(out[3], 0.0f);
}

// Structures lay their members out register by register, each array element
// on registers of its own.
TEST(HlslCompiler, StructureMembersReadTheirRegisters)
{
    const Shader vs = CompileHlslShader("float4 VS(float4 p : POSITION) : POSITION { return p; }", "vs_2_0", "VS");
    const Shader ps = CompileHlslShader(R"(
struct Light { float3 pos; float range; float4 color; };
Light Lights[2];
int NeverRead;
float4 PS() : COLOR { return float4(Lights[1].pos, Lights[1].range) + Lights[0].color; }
)",
                                        "ps_2_0", "PS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;
    ShaderBlobConstant c;
    ASSERT_TRUE(ps.FindConstant("Lights", c));
    // Three members at one register each, times two elements. The range is not packed into the
    // free component behind pos.
    EXPECT_EQ(c.registerCount, 6u);
    EXPECT_FALSE(ps.FindConstant("NeverRead", c));
    RegisterFiles regs;
    // One row per register. The nines mark components the result must not depend on, so a read
    // from a wrong register or component shows up in the sums. Lights[1] starts at row 3.
    const float values[6][4] = {
        {9, 9, 9, 9}, {9, 9, 9, 9}, {0.5f, 0.25f, 0.125f, 1},  // Lights[0]: pos, range, color
        {1, 2, 3, 9}, {4, 9, 9, 9}, {9, 9, 9, 9},                // Lights[1]
    };
    for (int r = 0; r < 6; ++r) {
        std::copy(values[r], values[r] + 4, regs.f[c.registerIndex + r]);
    }
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), regs, out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    // Lights[1].pos and range plus Lights[0].color: 1 + 0.5, 2 + 0.25, 3 + 0.125 and 4 + 1.
    EXPECT_FLOAT_EQ(out[0], 1.5f);
    EXPECT_FLOAT_EQ(out[1], 2.25f);
    EXPECT_FLOAT_EQ(out[2], 3.125f);
    EXPECT_FLOAT_EQ(out[3], 5.0f);
}

// A bone palette: float4x3 matrices, one register per column, picked by an
// index computed in the shader.
TEST(HlslCompiler, MatrixPaletteIndexedAtRunTime)
{
    const Shader vs = CompileHlslShader("float4 VS(float4 p : POSITION) : POSITION { return p; }", "vs_2_0", "VS");
    const Shader ps = CompileHlslShader(R"(
float4x3 Bones[3];
float4 Index;
float4 PS() : COLOR { return float4(mul(float4(1, 2, 3, 1), Bones[(int)Index.x]), 1); }
)",
                                        "ps_3_0", "PS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;
    ShaderBlobConstant bones;
    ShaderBlobConstant index;
    ASSERT_TRUE(ps.FindConstant("Bones", bones));
    ASSERT_TRUE(ps.FindConstant("Index", index));
    RegisterFiles regs;
    float m[3][4][3];
    for (int k = 0; k < 3; ++k) {
        for (int row = 0; row < 4; ++row) {
            for (int col = 0; col < 3; ++col) {
                // The values differ for each bone, row and column, so reading another bone or a
                // transposed one cannot give the expected sums.
                m[k][row][col] = static_cast<float>(k * 12 + row * 3 + col) * 0.125f;
                // A bone takes three registers, one per column, with the row as the component.
                // Column 1 of bone 2 is at offset 3 * 2 + 1 = 7.
                regs.f[bones.registerIndex + 3 * k + col][row] = m[k][row][col];
            }
        }
    }
    // The index arrives as a float constant and is cast to int in the shader, so the bone is not
    // known when the shader is compiled.
    regs.f[index.registerIndex][0] = 2.0f;
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), regs, out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    // Repeats the literal vector in the shader. For column 0 of bone 2 the sum is 1 * 3 + 2 *
    // 3.375 + 3 * 3.75 + 1 * 4.125 = 25.125.
    const float v[4] = {1, 2, 3, 1};
    for (int col = 0; col < 3; ++col) {
        float expected = 0;
        for (int row = 0; row < 4; ++row) {
            expected += v[row] * m[2][row][col];
        }
        EXPECT_FLOAT_EQ(out[col], expected) << col;
    }
}

TEST(HlslCompiler, InterpolatorsMatchBySemantic)
{
    // TEXCOORD0 is written with nines but the pixel shader never reads it. If the stages were
    // matched by order of declaration, the nines would reach its first input.
    const Shader vs = CompileHlslShader(R"(
struct O { float4 p : POSITION; float4 a : TEXCOORD0; float2 b : TEXCOORD3; float4 c : COLOR0; };
O VS(float4 p : POSITION)
{
    O o;
    o.p = p;
    o.a = float4(9, 9, 9, 9);
    o.b = float2(0.25, 0.5);
    o.c = float4(0.125, 0, 0, 3);
    return o;
}
)",
                                        "vs_2_0", "VS");
    // Reads a subset of the outputs. A missing TEXCOORD0 here must not move the locations of the
    // others.
    const Shader ps = CompileHlslShader(
        "float4 PS(float2 b : TEXCOORD3, float4 c : COLOR0) : COLOR { return float4(b, c.x, c.w); }", "ps_2_0", "PS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), RegisterFiles(), out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    EXPECT_FLOAT_EQ(out[2], 0.125f);
    // The vertex shader writes 3 to the colour's w, and 1 arrives. The x value of 0.125 lies
    // within 0 to 1 and passes unchanged.
    EXPECT_FLOAT_EQ(out[3], 1.0f) << "below vs_3_0 colours are saturated";
}

TEST(HlslCompiler, SamplersBindToTheUnitsOfTheirStages)
{
    const Shader vs = CompileHlslShader("float4 VS(float4 p : POSITION) : POSITION { return p; }", "vs_2_0", "VS");
    // A and C name their stages, and B gets the lowest one left, which is 1 because C holds 0.
    const Shader ps = CompileHlslShader(R"(
sampler2D A : register(s3);
sampler2D B;
sampler2D C : register(s0);
float4 PS() : COLOR
{
    float2 uv = float2(0.5, 0.5);
    return float4(tex2D(A, uv).r, tex2D(B, uv).r, tex2D(C, uv).r, 1);
}
)",
                                        "ps_2_0", "PS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_TRUE(ps.ok) << ps.messages;
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), RegisterFiles(), out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    // The texture on unit u has u / 32 in red, so the red channel tells which unit was sampled: 3
    // for A, 1 for B and 0 for C.
    EXPECT_FLOAT_EQ(out[0], 3.0f / 32.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 32.0f);
    EXPECT_FLOAT_EQ(out[2], 0.0f);
}

TEST(HlslCompiler, VertexSamplersUseTheVertexUnits)
{
    // The lookup names its mip level explicitly, since a vertex shader has no screen derivatives
    // to choose one from.
    const Shader vs = CompileHlslShader(R"(
sampler2D H : register(s1);
struct O { float4 p : POSITION; float4 t : TEXCOORD0; };
O VS(float4 p : POSITION) { O o; o.p = p; o.t = tex2Dlod(H, float4(0.5, 0.5, 0, 0)); return o; }
)",
                                        "vs_3_0", "VS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    ASSERT_EQ(vs.reader.GetSamplerCount(), 1u);
    // Vertex samplers bind above the pixel stages, so s1 of a vertex shader does not share a unit
    // with s1 of a pixel shader.
    EXPECT_EQ(vs.reader.GetSampler(0).binding, SHADER_BLOB_VERTEX_SAMPLER_BINDING + 1);
    const Shader ps = CompileHlslShader("float4 PS(float4 t : TEXCOORD0) : COLOR { return t; }", "ps_3_0", "PS");
    ASSERT_TRUE(ps.ok) << ps.messages;
    float out[4];
    if (!ShaderTest::DrawWith(vs, ps, RegisterFiles(), RegisterFiles(), out)) {
        GTEST_SKIP() << "no OpenGL context";
    }
    // A red of 17 / 32 means unit 17 was read, that is 16 plus the register number 1. The constant
    // green of 0.5 shows that a texel arrived and not a default colour.
    EXPECT_FLOAT_EQ(out[0], 17.0f / 32.0f);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST(HlslCompiler, DefinesSelectCode)
{
    // NUM_TEXCOORDS has no definition in the source, so it has to come from the list of defines.
    // FOG_ENABLED is tested with #ifdef alone.
    const char* source = R"(
float4 Base;
#ifdef FOG_ENABLED
float4 FogColor;
#endif
float4 PS() : COLOR
{
    float4 c = Base * NUM_TEXCOORDS;
#ifdef FOG_ENABLED
    c += FogColor;
#endif
    return c;
}
)";
    const Shader plain = CompileHlslShader(source, "ps_2_0", "PS", {{"NUM_TEXCOORDS", "1"}});
    ASSERT_TRUE(plain.ok) << plain.messages;
    ShaderBlobConstant c;
    // Without the define the declaration itself is removed by the preprocessor, so there is
    // nothing to report.
    EXPECT_FALSE(plain.FindConstant("FogColor", c));
    const Shader fog = CompileHlslShader(source, "ps_2_0", "PS", {{"NUM_TEXCOORDS", "2"}, {"FOG_ENABLED", ""}});
    ASSERT_TRUE(fog.ok) << fog.messages;
    EXPECT_TRUE(fog.FindConstant("FogColor", c));
    // Base comes first and takes c0, which leaves c1 for FogColor.
    EXPECT_EQ(c.registerIndex, 1u);
}

TEST(HlslCompiler, IncludesGoThroughTheHandlerWithTheirParents)
{
    // common.h includes inner.h in turn, so the handler is asked once from the main source and
    // once from inside an include.
    ShaderTest::TableInclude include;
    include.files["common.h"] = "#include \"inner.h\"\nfloat4 Common;\n";
    include.files["inner.h"] = "float4 Inner;\n";
    const Shader s = CompileHlslShader("#include \"common.h\"\nfloat4 PS() : COLOR { return Common + Inner; }",
                                       "ps_2_0", "PS", {}, &include);
    ASSERT_TRUE(s.ok) << s.messages;
    ASSERT_EQ(include.opened.size(), 2u);
    EXPECT_EQ(include.opened[0], "common.h");
    // The main source has no parent, so the handler is given null for a file it includes directly.
    EXPECT_EQ(include.parents[0], nullptr);
    EXPECT_EQ(include.opened[1], "inner.h");
    // The parent is compared by address: it must be the very text the handler returned for
    // common.h, not a copy. The table entry therefore has to stay unmodified until this check.
    EXPECT_EQ(include.parents[1], include.files["common.h"].data());
    // Both opened files must have been given back to the handler by the time the compile returns.
    EXPECT_EQ(include.closed, 2);
    ShaderBlobConstant c;
    EXPECT_TRUE(s.FindConstant("Inner", c));
    EXPECT_TRUE(s.FindConstant("Common", c));
}

TEST(HlslCompiler, ErrorsComeBackAsText)
{
    struct ErrorCase {
        const char* name;
        const char* source;
        const char* profile;
        const char* expected;
    };
    // Each expected text is a part of the message. Positions have the form name(line), with the
    // main source called memory and lines counted from 1, so the undeclared name on the third line
    // gives memory(3). An include keeps the name it was asked for by, alias and backslash
    // included. N[2] at i15 would need i16 as well, and the integer registers end at i15.
    const ErrorCase cases[] = {
        {"undeclared name", "float4 C;\nfloat4 PS() : COLOR {\n  return C * undefinedThing;\n}\n", "ps_2_0",
         "memory(3): error:"},
        {"missing include", "float4 C;\n#include \"missing.h\"\nfloat4 PS() : COLOR { return C; }\n", "ps_2_0",
         "missing.h"},
        {"error in an include named with an alias", "#include \"shaders:fog\\bad.h\"\nfloat4 PS() : COLOR { return 0; }\n",
         "ps_2_0", "shaders:fog\\bad.h(2): error:"},
        {"missing entry point", "float4 Other() : COLOR { return 0; }\n", "ps_2_0", "error"},
        {"unknown profile", "float4 PS() : COLOR { return 0; }\n", "ps_4_0", "invalid target profile 'ps_4_0'"},
        {"bool vector", "bool2 Flags;\nfloat4 PS() : COLOR { return Flags.y ? 1 : 0; }\n", "ps_3_0",
         "'Flags': bool vectors are not supported"},
        {"int in a boolean register", "int N : register(b2);\nfloat4 PS() : COLOR { return N; }\n", "ps_3_0",
         "'N': an int constant needs an i register"},
        {"bool in an integer register", "bool B : register(i2);\nfloat4 PS() : COLOR { return B ? 1 : 0; }\n",
         "ps_3_0", "'B': a bool constant needs a b register"},
        {"integer register out of range", "int4 N[2] : register(i15);\nfloat4 PS() : COLOR { return N[1]; }\n",
         "ps_3_0", "'N': register i15 is out of range"},
        {"unknown semantic", "float4 PS(float4 x : WHATEVER) : COLOR { return x; }\n", "ps_2_0",
         "unknown semantic 'WHATEVER'"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderTest::TableInclude include;
        // The same table serves each case, though only the alias case opens this file. Its second
        // line is the broken one, which is where the (2) in the expected text comes from. The name
        // missing.h is left out of the table on purpose of that case.
        include.files["shaders:fog\\bad.h"] = "float4 Fine;\nfloat4 Broken = ;\n";
        // The entry point asked for is PS throughout, and the missing entry point case defines
        // only Other.
        const Shader s = CompileHlslShader(c.source, c.profile, "PS", {}, &include);
        EXPECT_FALSE(s.ok);
        // A failed compile must leave no code behind, so a caller cannot mistake a partial result
        // for a usable shader.
        EXPECT_TRUE(s.code.empty());
        EXPECT_NE(s.messages.find(c.expected), std::string::npos) << s.messages;
    }
}

}  // namespace
