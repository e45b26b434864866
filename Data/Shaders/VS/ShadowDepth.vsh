// Vertex shader of a shadow map's casters. <version: vs_2_0>
// The vertex through the light's view and projection; the depth along the
// light's axis (the projected w) handed on to the pixel shader.
// Permutations: SKINNED_2 / SKINNED_3 / SKINNED_4 (the caster posed by its
// bone weights).
#include "VertexCommon.inc"

struct VS_INPUT {
    float4 position : POSITION;
#ifdef SKINNED
    float4 indices : BLENDINDICES;
    float4 weights : BLENDWEIGHT;
#endif
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float depth : TEXCOORD0;
};

VS_OUTPUT VS(VS_INPUT input)
{
    VS_OUTPUT output;
    float4 position = float4(input.position.xyz, 1.0);
#ifdef SKINNED
    int4 bones = int4(input.indices * 255.001953);
    float4 weights = input.weights;
#if defined(SKINNED_2)
    weights.y = 1.0 - weights.x;
    weights.zw = float2(0.0, 0.0);
#elif defined(SKINNED_3)
    weights.z = 1.0 - weights.x - weights.y;
    weights.w = 0.0;
#endif
    float3 skinned = BoneTransform(bones.x, position) * weights.x + BoneTransform(bones.y, position) * weights.y +
                     BoneTransform(bones.z, position) * weights.z + BoneTransform(bones.w, position) * weights.w;
    position = float4(skinned, 1.0);
#endif
    output.position = mul(position, TWorldViewProjection);
    output.depth = output.position.w;
    return output;
}
