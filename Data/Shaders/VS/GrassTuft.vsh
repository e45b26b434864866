// Vertex shader of the grass field's tufts. <version: vs_2_0>
// The ambient colour (the item colour: the world's ambient under the field's
// colour) and the directional lights; the item colour's alpha, the tuft's
// fade, goes out with the light.
// Permutations: NUM_DIRLIGHTS, FOG_ENABLED.
#include "VertexCommon.inc"

struct VS_INPUT {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 light : COLOR0;
    float2 uv : TEXCOORD0;
#ifdef FOG_ENABLED
    float fog : FOG;
#endif
};

VS_OUTPUT VS(VS_INPUT input)
{
    VS_OUTPUT output;
    float4 position = float4(input.position.xyz, 1.0);
    output.position = mul(position, TWorldViewProjection);
    float3 light = TAmbientColor.rgb;
#ifdef NUM_DIRLIGHTS
    float3 unitNormal = normalize(input.normal);
    for (int i = 0; i < NUM_DIRLIGHTS; ++i)
        light += DirLightColor[i].rgb * max(0.0, dot(unitNormal, DirLightVector[i].xyz));
#endif
    output.light = float4(saturate(light), TAmbientColor.a);
    output.uv = input.uv;
#ifdef FOG_ENABLED
    output.fog = saturate((FogParameters.y - output.position.w) * FogParameters.z);
#endif
    return output;
}
