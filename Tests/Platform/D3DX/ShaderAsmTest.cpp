/*
 * Assembles Direct3D shader text and checks the result at three depths: that the GLSL made from it
 * is valid, that the code block records the right interface, and that drawing with it gives the
 * numbers Direct3D would. The cases sit in tables of source text, and the tests walk them with a
 * trace naming the current case. Drawing tests pair the assembled stage with a small HLSL stage,
 * load both register files and compare one float4 result; they are skipped without an OpenGL
 * context. The remaining tests cover the preprocessor and the wording and line numbers of error
 * messages.
 */
#include "ShaderTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace Vask;
using namespace Vask::D3DX;
using Vask::ShaderTest::AssembleShaderText;
using Vask::ShaderTest::CompileHlslShader;
using Vask::ShaderTest::RegisterFiles;
using Vask::ShaderTest::Shader;

// The position in the table matters as well as the content: RecordsTheInterface picks entries 0
// and 6 by index, so a new case belongs at the end or those indices must follow it.
struct AsmCase {
    const char* name;
    const char* source;
};

// Shaders of every version, translated and linked with a partner stage.
const AsmCase TRANSLATION_CASES[] = {
    {"vs_1_1 transform", R"(vs.1.1
; comment line
dcl_position v0
dcl_texcoord0 v1
dcl_color v2
m4x4 oPos, v0, c0
mov oT0, v1
mul oD0, v2, c4   // colour
mov a0.x, c5.x
add oT1, c[a0.x + 6], v1
rcp r0.x, c5.y
mov oFog, r0.x
mov oPts, c5.z
)"},
    {"vs_2_0 flow control", R"(vs_2_0
dcl_position v0
dcl_normal v1
defi i0, 4, 0, 1, 0
defb b0, true
def c10, 0, 0.5, 1, 2
mov r0, c10.x
rep i0
  add r0, r0, v1
endrep
loop aL, i0
  add r0, r0, c[aL + 11]
endloop
if b0
  call l1
else
  mov r1, c10.y
endif
callnz l1, b1
if_gt r0.x, c10.z
  sincos r2.xy, r0.x, c20, c21
endif
mova a0.xy, v1
sgn r3, r0, r1, r2
m3x3 r4.xyz, v1, c30
m4x3 r5.xyz, v0, c34
crs r6.xyz, r4, r5
nrm r7, r6
mov oPos, v0
mov oT0, r7
ret
label l1
mov r1, c10.w
ret
)"},
    {"vs_3_0 outputs and vertex textures", R"(vs_3_0
dcl_position v0
dcl_texcoord3 v1
dcl_position o0
dcl_texcoord0 o1.xy
dcl_color1 o2
dcl_psize o3
dcl_2d s1
texldl r0, v1, s1
setp_ge p0, r0, c0
(p0) mov r0, c1
(!p0.x) add r0.x, r0.x, c2.x
mov o0, v0
mov o1, r0
mov o2, r0_abs
mov o3, c3.x
)"},
    {"ps_1_1 texture and combiners", R"(ps.1.1
tex t0
tex t1
texcoord t2
mul r0, t0, v0
mad_x2 r1.rgb, t1_bx2, c0, -v1
+mov r1.a, 1-t0.a
cnd r0, r0.a, r1, t2_bias
)"},
    {"ps_1_3 modifiers", R"(ps.1.3
def c7, 1, 0.5, 0.25, 0
tex t0
add_sat r0, t0, c7
mul_d2 r0.rgb, r0, v0
lrp r0, v1.a, r0, c1
)"},
    {"ps_1_4 phases", R"(ps.1.4
texld r0, t0
texld r1, t1_dz
texcrd r2.rgb, t2
phase
texld r3, r0
mul r0, r3, r1_bx2
+mov r0.a, c0.a
cnd_sat r0.rgb, r2.r, 1-r0, c1
)"},
    {"ps_2_0 samplers of each kind", R"(ps_2_0
dcl t0.xy
dcl t1
dcl v0
dcl_2d s0
dcl_cube s1
dcl_volume s2
def c2, 0.5, 1, 0, -1.5e-3
texld r0, t0, s0
texld r1, t1, s1
texldp r2, t1, s2
texldb r3, t1, s0
mad r0, r0, v0, c2.x
cmp r0, -r1, c2.z, r0
dp2add r0.x, r2, r3, c2.y
texkill r1
mov oC0, r0
mov oDepth, r0.x
)"},
    {"ps_3_0 position, face and loops", R"(ps_3_0
dcl_texcoord0 v0.xy
dcl_color0 v1
dcl vPos.xy
dcl vFace
dcl_2d s3
defi i0, 3, 0, 1, 0
def c0, 0, 0, 0, 1
mov r0, c0
loop aL, i0
  add r0, r0, c[aL + 4]
  break_gt r0.x, c1.x
endloop
if_lt vFace, c0.x
  mov r0, -r0
endif
texldl r1, v0, s3
texldd r2, v0, s3, v1, v1
dsx r3, v0
dsy r4, v0
mad r0, r1, vPos.x, r0
add oC0, r0, r2
add oC1, r3, r4
)"},
};

// Nothing here is computed; the test stops at valid GLSL, which is why the sources can mix many
// instructions without a meaningful result. ASSERT_TRUE leaves the test at the first source that
// does not assemble, so later cases are not tried in that run.
TEST(ShaderAsm, TranslatesEveryVersion)
{
    for (const AsmCase& c : TRANSLATION_CASES) {
        SCOPED_TRACE(c.name);
        const Shader s = AssembleShaderText(c.source);
        ASSERT_TRUE(s.ok) << s.messages;
        EXPECT_EQ(s.reader.GetSourceKind(), SHADER_BLOB_SOURCE_ASSEMBLY);
        // Assembly text addresses registers by number and has no named constants, so the constant
        // table has to be empty.
        EXPECT_EQ(s.reader.GetConstantCount(), 0u);
        ShaderTest::ExpectValidGlsl(s, c.name);
    }
}

// Reads the interface back from the code block of two translation cases, a vs_1_1 and a ps_2_0
// shader, without drawing anything.
TEST(ShaderAsm, RecordsTheInterface)
{
    const Shader vs = AssembleShaderText(TRANSLATION_CASES[0].source);
    ASSERT_TRUE(vs.ok) << vs.messages;
    // The high half tells the stage, FFFE for vertex and FFFF for pixel, and the low half holds
    // major and minor version: 0101 is 1.1, and 0200 below is 2.0.
    EXPECT_EQ(vs.reader.GetVersion(), 0xFFFE0101u);
    ASSERT_EQ(vs.reader.GetInputCount(), 3u);
    // Inputs come in declaration order: position v0, texcoord0 v1, then dcl_color v2 at index 2.
    EXPECT_EQ(vs.reader.GetInput(2).usage, USAGE_COLOR);
    EXPECT_EQ(vs.reader.GetInput(2).location, 5u);
    // The relative read makes the whole register file readable.
    EXPECT_EQ(vs.reader.GetFloatRegisters(), 256u);

    const Shader ps = AssembleShaderText(TRANSLATION_CASES[6].source);
    ASSERT_TRUE(ps.ok) << ps.messages;
    EXPECT_EQ(ps.reader.GetVersion(), 0xFFFF0200u);
    // c2 is defined in the shader: no register is read from the device.
    EXPECT_EQ(ps.reader.GetFloatRegisters(), 0u);
    // The shader writes oC0 and oDepth. The depth output must show up as a flag and not as a
    // second render target, and the equality check on the flags also rejects any extra bit.
    EXPECT_EQ(ps.reader.GetRenderTargets(), 1u);
    EXPECT_EQ(ps.reader.GetFlags(), SHADER_CODE_WRITES_DEPTH);
    ASSERT_EQ(ps.reader.GetSamplerCount(), 3u);
    EXPECT_EQ(ps.reader.GetSampler(1).textureType, SAMPLER_TYPE_CUBE);
    EXPECT_EQ(ps.reader.GetSampler(2).textureType, SAMPLER_TYPE_VOLUME);
}

// Device registers shared by the drawing cases.
RegisterFiles CaseRegisters()
{
    // Rows of the table land in c0 to c8 by position, so inserting a row would shift the registers
    // that the expected values of both drawing tables were worked out from. The rows c4 to c7 are
    // what m4x4 reads as a matrix starting at c4.
    RegisterFiles r;
    const float values[][4] = {
        {1, 2, 3, 4},        // c0
        {-0.5f, 0.25f, 0.5f, 2},  // c1
        {0.5f, 0.5f, 0.5f, 0.5f},  // c2
        {0, 0, 0, 0},        // c3
        {1, 0, 0, 0},        // c4..c7: rows of a matrix
        {0, 2, 0, 0},
        {0, 0, 3, 0},
        {1, 1, 1, 1},
        {0.5f, 0.25f, 0, 2},  // c8
    };
    for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
        std::copy(values[i], values[i] + 4, r.f[i]);
    }
    return r;
}

// Expected values follow from CaseRegisters. For example, mad computes c0 * c1 + c2: 1 x -0.5 +
// 0.5 = 0, 2 x 0.25 + 0.5 = 1, 3 x 0.5 + 0.5 = 2, 4 x 2 + 0.5 = 8.5. Results such as 8.5 or -4 lie
// outside 0..1, so they hold only if the drawing does not clamp. The texture cases expect the
// stage number over 32 in red, so s5 gives 5/32 and shows which stage was sampled.
struct DrawCase {
    const char* name;
    const char* source;
    float expected[4];
};

// Pixel shaders drawn behind a vertex shader that writes (0.25, 0.5, 0.75, 1)
// to TEXCOORD0 and COLOR0; the result is the pixel.
const DrawCase PIXEL_CASES[] = {
    {"swizzle and write mask", "ps_2_0\nmov r0, c1\nmov r0.xz, c0.wzyx\nmov oC0, r0", {4, 0.25f, 2, 2}},
    {"mad", "ps_2_0\nmad oC0, c0, c1, c2", {0, 1, 2, 8.5f}},
    {"dot products replicate", "ps_2_0\ndp3 r0.x, c0, c1\ndp4 r0.y, c0, c1\nmov r0.zw, c2\nmov oC0, r0",
     {1.5f, 9.5f, 0.5f, 0.5f}},
    {"scalar source without swizzle is w", "ps_2_0\nrcp oC0, c0", {0.25f, 0.25f, 0.25f, 0.25f}},
    {"rsq of the absolute value", "ps_2_0\nrsq oC0, c1.x", {1.41421356f, 1.41421356f, 1.41421356f, 1.41421356f}},
    {"min", "ps_2_0\nmin oC0, c0, c1", {-0.5f, 0.25f, 0.5f, 2}},
    {"lrp", "ps_2_0\nlrp oC0, c2, c0, c1", {0.25f, 1.125f, 1.75f, 3}},
    {"frc", "ps_2_0\nfrc oC0, c1", {0.5f, 0.25f, 0.5f, 0}},
    {"cmp", "ps_2_0\ncmp oC0, c1, c0, -c0", {-1, 2, 3, 4}},
    {"exp log pow", "ps_2_0\nexp r0.x, c1.w\nlog r0.y, c0.w\npow r0.z, c0.w, c1.x\nmov r0.w, c2.x\nmov oC0, r0",
     {4, 2, 0.5f, 0.5f}},
    {"nrm", "ps_2_0\nnrm r0.xyz, c0\nmov r0.w, c2.x\nmov oC0, r0", {0.26726124f, 0.53452248f, 0.80178373f, 0.5f}},
    {"crs", "ps_2_0\ncrs r0.xyz, c0, c1\nmov r0.w, c2.x\nmov oC0, r0", {0.25f, -2, 1.25f, 0.5f}},
    {"dp2add", "ps_2_0\ndp2add oC0, c0, c1, c2.x", {0.5f, 0.5f, 0.5f, 0.5f}},
    {"def replaces the device register", "ps_2_0\ndef c0, 9, 8, 7, 6\nmov oC0, c0", {9, 8, 7, 6}},
    {"texld samples its stage", "ps_2_0\ndcl t0\ndcl_2d s5\ntexld r0, t0, s5\nmov oC0, r0",
     {5.0f / 32, 0.5f, 0.25f, 1}},
    {"interpolated inputs", "ps_2_0\ndcl t0\ndcl v0\nadd oC0, t0, v0", {0.5f, 1, 1.5f, 2}},
    {"saturate", "ps_2_0\nmov_sat oC0, c1", {0, 0.25f, 0.5f, 1}},
    {"texkill discards", "ps_2_0\ntexkill c1\nmov oC0, c0", {0, 0, 0, 0}},
    {"texkill keeps", "ps_2_0\ntexkill c0\nmov oC0, c0", {1, 2, 3, 4}},
    {"abs and negate", "ps_3_0\nadd oC0, c1_abs, -c2", {0, -0.25f, 0, 1.5f}},
    {"sincos", "ps_3_0\nsincos r0.xy, c2.x\nmov r0.zw, c3\nmov oC0, r0", {0.87758256f, 0.47942554f, 0, 0}},
    {"loop with relative constants", "ps_3_0\ndefi i0, 3, 0, 1, 0\nmov r0, c3\nloop aL, i0\nadd r0, r0, c[aL]\nendloop\nmov oC0, r0",
     {1, 2.75f, 4, 6.5f}},
    {"rep and if", "ps_3_0\ndefi i1, 4, 0, 0, 0\nmov r0, c3\nrep i1\nadd r0, r0, c2\nendrep\nif_gt c0.x, c1.x\nadd r0, r0, c0\nendif\nmov oC0, r0",
     {3, 4, 5, 6}},
    {"break ends the loop", "ps_3_0\ndefi i0, 10, 0, 1, 0\nmov r0, c3\nrep i0\nadd r0, r0, c2\nbreak_ge r0.x, c0.x\nendrep\nmov oC0, r0",
     {1, 1, 1, 1}},
    {"predication", "ps_3_0\nsetp_gt p0, c1, c3\nmov r0, c0\n(p0) mov r0, -c0\nmov oC0, r0", {1, -2, -3, -4}},
    {"subroutine", "ps_3_0\nmov r0, c3\ncall l0\nmov oC0, r0\nret\nlabel l0\nadd r0, r0, c0\nret", {1, 2, 3, 4}},
    {"boolean registers", "ps_3_0\ndefb b1, true\nmov r0, c3\nif b1\nadd r0, r0, c2\nendif\nif b0\nadd r0, r0, c0\nendif\nmov oC0, r0",
     {0.5f, 0.5f, 0.5f, 0.5f}},
    {"ps_1_1 cnd tests r0.a", "ps.1.1\ndef c5, 0.25, 0.5, 0.75, 0.6\ndef c6, 1, 0, 0, 1\ndef c7, 0, 1, 0, 1\nmov r0, c5\ncnd r0, r0.a, c6, c7",
     {1, 0, 0, 1}},
    {"ps_1_1 source modifiers and shift", "ps.1.1\ndef c5, 0.75, 0.25, 0.5, 1\nmov_x2 r0, c5_bx2", {1, -1, 0, 2}},
    {"ps_1_1 complement and bias", "ps.1.1\ndef c5, 0.75, 0.25, 0.5, 1\nadd r0, 1-c5, c5_bias",
     {0.5f, 0.5f, 0.5f, 0.5f}},
    {"ps_1_1 reads constants clamped", "ps.1.1\nmov r0, c1", {-0.5f, 0.25f, 0.5f, 1}},
    {"ps_1_1 tex", "ps.1.1\ntex t2\nmov r0, t2", {2.0f / 32, 0.5f, 0.25f, 1}},
    {"ps_1_1 texcoord", "ps.1.1\ntexcoord t1\nmov r0, t1", {0.25f, 0.5f, 0.75f, 1}},
    {"ps_1_4 texld uses the destination's stage", "ps.1.4\ntexld r3, t0\nmov r0, r3", {3.0f / 32, 0.5f, 0.25f, 1}},
};

// One vertex shader serves the whole table, and each case swaps in its own pixel shader. For "loop
// with relative constants" aL runs 0, 1, 2, so r0 sums c0, c1 and c2: x = 1 - 0.5 + 0.5 = 1 and w
// = 4 + 2 + 0.5 = 6.5. For "texkill discards" c1.x is -0.5, and the negative component drops the
// pixel, which leaves zeros.
TEST(ShaderAsm, PixelInstructionsComputeAsDirect3D)
{
    // The interpolators get the same constant at every corner of the quad, so interpolation cannot
    // change it and any pixel carries (0.25, 0.5, 0.75, 1).
    const Shader vs = CompileHlslShader(R"(
struct O { float4 p : POSITION; float4 t : TEXCOORD0; float4 t1 : TEXCOORD1; float4 t2 : TEXCOORD2; float4 c : COLOR0; };
O VS(float4 p : POSITION)
{
    O o;
    o.p = p;
    o.t = o.t1 = o.t2 = o.c = float4(0.25, 0.5, 0.75, 1);
    return o;
}
)",
                                        "vs_2_0", "VS");
    ASSERT_TRUE(vs.ok) << vs.messages;
    // Comes after the compile check, so a machine without a context still tests that the HLSL
    // stage compiles before the test is skipped.
    if (ShaderTest::GlTestContext::Get() == nullptr) {
        GTEST_SKIP() << "no OpenGL context";
    }
    for (const DrawCase& c : PIXEL_CASES) {
        SCOPED_TRACE(c.name);
        const Shader ps = AssembleShaderText(c.source);
        ASSERT_TRUE(ps.ok) << ps.messages;
        float out[4];
        // The first register set goes to the vertex stage and the second to the pixel stage. Here
        // the assembled pixel shader needs the case registers; the vertex test below passes them
        // the other way round. The assertion also keeps out from being read when nothing was
        // drawn.
        ASSERT_TRUE(ShaderTest::DrawWith(vs, ps, RegisterFiles(), CaseRegisters(), out));
        for (int i = 0; i < 4; ++i) {
            // The tolerance leaves room for rounding in instructions such as rsq, nrm and sincos;
            // the GLSL is printed so that a wrong result can be traced to its translation.
            EXPECT_NEAR(out[i], c.expected[i], 1e-5f) << i << "\n" << ps.Glsl();
        }
    }
}

// Vertex shaders whose result is read back through the interpolator named
// by the case.
struct VertexCase {
    const char* name;
    const char* source;
    // Selects the pixel shader that returns the value: USAGE_COLOR takes the COLOR0 reader,
    // anything else the TEXCOORD0 reader.
    uint32_t usage;  // the interpolator drawn
    float expected[4];
};

// The shaders compute their result from constants or a fixed texture coordinate, not from the
// position, so it is equal at the four corners and survives interpolation. With c2.x = 0.5, "mova
// rounds" needs a0.x = 1 to reach c4 = (1, 0, 0, 0); rounding down would read c3, which is zero.
// For m4x4, c0 against the rows c4 to c7 gives 1, 2 x 2 = 4, 3 x 3 = 9 and 1 + 2 + 3 + 4 = 10.
const VertexCase VERTEX_CASES[] = {
    {"m4x4", "vs.1.1\ndcl_position v0\nmov oPos, v0\nm4x4 oT0, c0, c4", USAGE_TEXCOORD, {1, 4, 9, 10}},
    {"relative addressing floors a0", "vs.1.1\ndcl_position v0\nmov oPos, v0\nmov a0.x, c1.w\nmov oT0, c[a0.x + 2]",
     USAGE_TEXCOORD, {1, 0, 0, 0}},
    {"mova rounds", "vs_2_0\ndcl_position v0\nmov oPos, v0\nmova a0.x, c2.x\nmov oT0, c[a0.x + 3]", USAGE_TEXCOORD,
     {1, 0, 0, 0}},
    {"slt and sge", "vs.1.1\ndcl_position v0\nmov oPos, v0\nslt r0, c1, c2\nsge r1, c1, c2\nmad oT0, r1, c0, r0",
     USAGE_TEXCOORD, {1, 1, 3, 4}},
    {"expp of vs_1_1", "vs.1.1\ndcl_position v0\nmov oPos, v0\nexpp oT0, c1.w", USAGE_TEXCOORD, {4, 0, 4, 1}},
    {"logp of vs_1_1", "vs.1.1\ndcl_position v0\nmov oPos, v0\nlogp oT0, c0.z", USAGE_TEXCOORD,
     {1, 1.5f, 1.5849625f, 1}},
    {"lit", "vs.1.1\ndcl_position v0\nmov oPos, v0\nlit oT0, c8", USAGE_TEXCOORD, {1, 0.5f, 0.0625f, 1}},
    {"dst", "vs.1.1\ndcl_position v0\nmov oPos, v0\ndst oT0, c0, c1", USAGE_TEXCOORD, {1, 0.5f, 3, 2}},
    {"colour outputs saturate", "vs.1.1\ndcl_position v0\nmov oPos, v0\nmov oD0, c1", USAGE_COLOR, {0, 0.25f, 0.5f, 1}},
    {"vs_3_0 outputs by declaration", R"(vs_3_0
dcl_position v0
dcl_position o0
dcl_texcoord0 o1
defi i0, 2, 0, 0, 0
mov o0, v0
mov r0, c3
rep i0
add r0, r0, c0
endrep
mov o1, r0
)",
     USAGE_TEXCOORD, {2, 4, 6, 8}},
    {"vs_3_0 texldl", "vs_3_0\ndcl_position v0\ndcl_position o0\ndcl_texcoord0 o1\ndcl_2d s2\nmov o0, v0\ntexldl o1, c3, s2",
     USAGE_TEXCOORD, {18.0f / 32, 0.5f, 0.25f, 1}},
};

TEST(ShaderAsm, VertexInstructionsComputeAsDirect3D)
{
    if (ShaderTest::GlTestContext::Get() == nullptr) {
        GTEST_SKIP() << "no OpenGL context";
    }
    // Two pass-through pixel shaders turn an interpolator into the pixel, so the vertex result can
    // be read back from the target.
    const Shader texcoordPs = CompileHlslShader("float4 PS(float4 t : TEXCOORD0) : COLOR { return t; }", "ps_3_0", "PS");
    const Shader colorPs = CompileHlslShader("float4 PS(float4 c : COLOR0) : COLOR { return c; }", "ps_3_0", "PS");
    ASSERT_TRUE(texcoordPs.ok && colorPs.ok);
    for (const VertexCase& c : VERTEX_CASES) {
        SCOPED_TRACE(c.name);
        const Shader vs = AssembleShaderText(c.source);
        ASSERT_TRUE(vs.ok) << vs.messages;
        float out[4];
        ASSERT_TRUE(ShaderTest::DrawWith(vs, c.usage == USAGE_COLOR ? colorPs : texcoordPs, CaseRegisters(),
                                          RegisterFiles(), out));
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i], c.expected[i], 1e-5f) << i << "\n" << vs.Glsl();
        }
    }
}

// The same source is assembled twice with one include table, first without and then with
// USE_SECOND defined, so that both sides of the #ifdef are taken.
TEST(ShaderAsm, PreprocessorDefinesConditionsAndIncludes)
{
    ShaderTest::TableInclude include;
    include.files["consts.inc"] = "#include \"more.inc\"\ndef c6, 1, 2, 3, 4\n";
    // The block comment spans a line break and the def follows on the line where it ends, so this
    // include needs comments stripped across lines and a trailing semicolon comment ignored.
    include.files["more.inc"] = "/* block\n comment */ def c7, 5, 6, 7, 8 ; trailing\n";
    const char* source = R"(ps_2_0
#include "consts.inc"
#define COLOR_REG c6
#define c6 c6
#ifdef USE_SECOND
mov oC0, c7
#else
#if 0
mov oC0, c5
#endif
mov oC0, COLOR_REG
#endif
)";
    // COLOR_REG expands to c6, and c6 is itself a macro whose body is its own name. Expansion has
    // to settle on c6 instead of running into the nesting limit.
    const Shader first = AssembleShaderText(source, &include);
    ASSERT_TRUE(first.ok) << first.messages;
    // The values of def appear in the GLSL as a vec4 literal, so a text search is enough and no
    // context is needed.
    EXPECT_NE(std::string(first.Glsl()).find("vec4(1.0, 2.0, 3.0, 4.0)"), std::string::npos) << first.Glsl();
    // These counts belong to the first run alone and must be checked before the second one, which
    // adds its own opens to the same object. The root source has no parent data; the nested
    // include is handed the very pointer that Open returned for consts.inc.
    ASSERT_EQ(include.opened.size(), 2u);
    EXPECT_EQ(include.parents[0], nullptr);
    EXPECT_EQ(include.parents[1], include.files["consts.inc"].data());
    EXPECT_EQ(include.closed, 2);

    const Shader second = AssembleShaderText(source, &include, {{"USE_SECOND", "1"}});
    ASSERT_TRUE(second.ok) << second.messages;
    EXPECT_NE(std::string(second.Glsl()).find("vec4(5.0, 6.0, 7.0, 8.0)"), std::string::npos) << second.Glsl();
}

// Failing sources must leave the code block empty and give a message containing the expected text.
// The comparison is a substring search, so an entry may leave out the line prefix.
TEST(ShaderAsm, ErrorsNameTheLine)
{
    struct ErrorCase {
        const char* source;
        const char* expected;
    };
    const ErrorCase cases[] = {
        {"ps_2_0\nmov oC0, c0\nfoo r0, c0\n", "memory(3): error: unknown or unsupported instruction 'foo'"},
        {"mov r0, c0\n", "memory(1): error: shader version expected"},
        {"", "error: shader version expected"},
        {"vs_2_0\nmov oPos, v0\n", "memory(2): error: input register v0 is not declared"},
        {"ps_2_0\nmov oC0, c0.xqz\n", "memory(2): error: bad swizzle '.xqz'"},
        {"ps_2_0\nmov r0.yx, c0\n", "memory(2): error: bad write mask '.yx'"},
        {"ps_3_0\nendif\n", "memory(2): error: endif without its opening instruction"},
        {"ps_3_0\nrep i0\nmov oC0, c0\n", "missing endif, endrep or endloop"},
        {"ps_2_0\n#include \"none.inc\"\n", "memory(2): error: cannot open include file 'none.inc'"},
        {"ps_2_0\nmov oC0, q0\n", "memory(2): error: unknown register 'q0'"},
        {"ps_2_0\nadd oC0, c0\n", "memory(2): error: wrong number of operands for 'add'"},
        {"ps_2_0\ntexld r0, t0, s0\n", "memory(2): error: sampler s0 is not declared"},
        {"vs_2_0\ncall l3\n", "label l3 is not defined"},
        {"ps_2_0\n#if 1\nmov oC0, c0\n", "#if without #endif"},
        {"ps_2_0\nmov oC0, c300\n", "constant register c300 out of range"},
        // Expansions that would run away (the first one is 20 bytes).
        {"#define A A A A A\nA\n", "memory(2): error: macro expansion longer than 65536 characters"},
        {"ps_2_0\n#define A B\n#define B A\nmov oC0, A\n", "memory(4): error: macros nested deeper than 16 levels"},
        {"ps_2_0\n#define A (A + A)\n#if A\n#endif\n", "memory(3): error: macro"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        // The table stays empty, so Open fails for none.inc, which is the failure that case wants.
        ShaderTest::TableInclude include;
        const Shader s = AssembleShaderText(c.source, &include);
        EXPECT_FALSE(s.ok);
        EXPECT_TRUE(s.code.empty());
        EXPECT_NE(s.messages.find(c.expected), std::string::npos) << s.messages;
    }

    // Every line within its limit, the whole source beyond 4 MiB.
    std::string big = "ps_2_0\n#define LONG " + std::string(60000, 'x') + "\n";
    for (int i = 0; i < 80; ++i) {
        big += "LONG\n";
    }
    ShaderTest::TableInclude include;
    const Shader s = AssembleShaderText(big.c_str(), &include);
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.messages.find("memory(72): error: preprocessed source larger than 4194304 bytes"), std::string::npos)
        << s.messages.substr(0, 200);
}

}  // namespace
