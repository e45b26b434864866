// Compile and translation time of typical shaders: what a start without the
// shader cache pays per shader and key.
#include "Platform/Graphics/D3DX/HlslCompiler.h"
#include "Platform/Graphics/D3DX/ShaderAsm.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Vask::D3DX;

// A lit, skinned, fogged vertex shader of the kind the renderer builds by key.
const char* const LIT_VERTEX_SHADER = R"(
// <version: vs_2_0>
float4x4 TWorldViewProjection;
float4x4 TWorld;
float4 TCameraPosition;
float4 FogParameters;
float4 TDiffuseColor;
float4 TAmbientColor;
float4x3 TBonesPalette[BONES_PALETTE_SIZE];
float4 PointLightPos[4];
float4 PointLightColor[4];
float4 DirLightDir[2];
float4 DirLightColor[2];

struct VS_IN {
    float4 pos : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float4 indices : BLENDINDICES;
    float4 weights : BLENDWEIGHT;
};
struct VS_OUT {
    float4 pos : POSITION;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
    float fog : FOG;
};

float3 Skin(float4 p, VS_IN i)
{
    int4 idx = (int4)i.indices;
    float3 r = mul(p, TBonesPalette[idx.x]) * i.weights.x;
    r += mul(p, TBonesPalette[idx.y]) * i.weights.y;
#ifdef SKINNED_3
    r += mul(p, TBonesPalette[idx.z]) * i.weights.z;
#endif
    return r;
}

VS_OUT VS(VS_IN i)
{
    VS_OUT o;
    float4 p = float4(Skin(i.pos, i), 1);
    float3 n = normalize(Skin(float4(i.normal, 0), i));
    o.pos = mul(p, TWorldViewProjection);
    float3 wp = mul(p, TWorld).xyz;
    float4 c = TAmbientColor;
    for (int l = 0; l < NUM_POINTLIGHTS; ++l) {
        float3 d = PointLightPos[l].xyz - wp;
        float att = saturate(1 - length(d) * PointLightPos[l].w);
        c += PointLightColor[l] * saturate(dot(n, normalize(d))) * att;
    }
    for (int k = 0; k < NUM_DIRLIGHTS; ++k) {
        c += DirLightColor[k] * saturate(dot(n, -DirLightDir[k].xyz));
    }
    o.color = c * TDiffuseColor;
    o.uv = i.uv;
    o.fog = saturate((FogParameters.y - length(wp - TCameraPosition.xyz)) * FogParameters.z);
    return o;
}
)";

// The detail texture repeats eight times across the base texture and is doubled, so a detail value
// of 0.5 leaves the diffuse colour as it is. The third lookup exists only when
// SPECULARMASK_ENABLED is defined.
const char* const DETAIL_PIXEL_SHADER = R"(
// <version: ps_2_0>
sampler2D Diffuse : register(s0);
sampler2D Detail : register(s1);
sampler2D Specular : register(s2);
float4 Color0;
float4 MatSpecular;
float4 PS(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR
{
    float4 d = tex2D(Diffuse, uv) * (tex2D(Detail, uv * 8) * 2);
#ifdef SPECULARMASK_ENABLED
    d.rgb += tex2D(Specular, uv).a * MatSpecular.rgb;
#endif
    return d * color * Color0;
}
)";

// The version token opens the literal directly, with no line break before it. m4x4 reads c0 to c3
// and m3x3 reads c4 to c6; dp3, rsq and mul then normalise the normal. The dp4 with c2 works out
// the clip-space z a second time, because the output register oPos cannot be read back, and the
// mad turns it into a linear fog factor.
const char* const ASSEMBLY_VERTEX_SHADER = R"(vs.1.1
dcl_position v0
dcl_normal v1
dcl_texcoord0 v2
m4x4 oPos, v0, c0
m3x3 r0.xyz, v1, c4
dp3 r0.w, r0, r0
rsq r0.w, r0.w
mul r0.xyz, r0, r0.w
dp3 r1.x, r0, c8
max r1.x, r1.x, c9.x
mul oD0, r1.x, c10
mov oT0, v2
dp4 r2.x, v0, c2
mad oFog, r2.x, c11.x, c11.y
)";

void BM_CompileLitVertexShader(benchmark::State& state)
{
    // The request keeps only a pointer and a length, so this string has to outlive every compile
    // in the loop.
    const std::string source = LIT_VERTEX_SHADER;
    HlslCompileRequest request;
    request.source = source.c_str();
    request.length = source.size();
    request.entryPoint = "VS";
    request.profile = "vs_2_0";
    // The counts set how often the light loops run: two point lights and one directional light.
    // SKINNED_3 adds the third bone to each Skin call. The palette size must be defined for the
    // array to compile; 30 float4x3 matrices take three registers each, 90 in all.
    request.defines = {{"NUM_POINTLIGHTS", "2"}, {"NUM_DIRLIGHTS", "1"}, {"NUM_TEXCOORDS", "1"},
                       {"FOG_ENABLED", ""}, {"LIGHTING_ENABLED", ""}, {"SKINNED_3", ""},
                       {"BONES_PALETTE_SIZE", "30"}};
    // Both outputs live outside the loop and are handed to each compile again.
    std::vector<uint8_t> code;
    std::string messages;
    for (auto _ : state) {
        // A failed compile reports the compiler's own messages as the reason. The break is needed
        // because the library requires the loop to be left after SkipWithError.
        if (!CompileHlsl(request, code, messages)) {
            state.SkipWithError(messages.c_str());
            break;
        }
        // The generated code is not used otherwise, so this keeps the result observable to the
        // optimiser.
        benchmark::DoNotOptimize(code.data());
    }
}
BENCHMARK(BM_CompileLitVertexShader)->Unit(benchmark::kMillisecond);

void BM_CompileDetailPixelShader(benchmark::State& state)
{
    const std::string source = DETAIL_PIXEL_SHADER;
    HlslCompileRequest request;
    request.source = source.c_str();
    request.length = source.size();
    request.entryPoint = "PS";
    request.profile = "ps_2_0";
    // Compiles the longer variant, with the specular lookup and its addition.
    request.defines = {{"SPECULARMASK_ENABLED", ""}};
    std::vector<uint8_t> code;
    std::string messages;
    for (auto _ : state) {
        if (!CompileHlsl(request, code, messages)) {
            state.SkipWithError(messages.c_str());
            break;
        }
        benchmark::DoNotOptimize(code.data());
    }
}
BENCHMARK(BM_CompileDetailPixelShader)->Unit(benchmark::kMillisecond);

void BM_AssembleVertexShader(benchmark::State& state)
{
    const std::string source = ASSEMBLY_VERTEX_SHADER;
    // No entry point, profile or defines are set here: the assembly text names its version in its
    // own first line.
    ShaderAsmRequest request;
    request.source = source.c_str();
    request.length = source.size();
    std::vector<uint8_t> code;
    std::string messages;
    for (auto _ : state) {
        // Errors end the run as in the compile benchmarks, with the assembler's messages as the
        // reason.
        if (!AssembleShader(request, code, messages)) {
            state.SkipWithError(messages.c_str());
            break;
        }
        benchmark::DoNotOptimize(code.data());
    }
}
// Reported in microseconds, unlike the two HLSL benchmarks, so compare the units before the
// numbers.
BENCHMARK(BM_AssembleVertexShader)->Unit(benchmark::kMicrosecond);

}  // namespace
