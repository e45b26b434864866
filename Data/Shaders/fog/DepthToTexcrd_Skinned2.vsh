// The volume fog's occluder pass for skinned meshes of two bone weights:
// the skinned position's depth as the lookup textures' coordinates, as the
// unskinned pass computes them. <version: vs_2_0>
float4x4 TWorldViewProjection : register(c2);
float4 DepthRange : register(c10);
float4 Density : register(c11);
float4 Dither : register(c12);
float4 TBonesPalette[BONES_PALETTE_SIZE * 3] : register(c30);

struct VS_OUTPUT {
    float4 position : POSITION;
    float2 gradient : TEXCOORD0;
    float2 dithered : TEXCOORD1;
};

float3 SkinBone(int bone, float4 v)
{
    return float3(dot(v, TBonesPalette[bone * 3]), dot(v, TBonesPalette[bone * 3 + 1]),
                  dot(v, TBonesPalette[bone * 3 + 2]));
}

VS_OUTPUT VS(float4 position : POSITION, float4 indices : BLENDINDICES, float4 weights : BLENDWEIGHT)
{
    VS_OUTPUT output;
    int4 bones = int4(indices * 255.001953);
    float4 p = float4(position.xyz, 1.0);
    float3 skinned = SkinBone(bones.x, p) * weights.x + SkinBone(bones.y, p) * (1.0 - weights.x);
    float4 clip = mul(float4(skinned, 1.0), TWorldViewProjection);
    output.position = clip;
    float3 depth = (clip.w * DepthRange.x + DepthRange.y) * Density.xyz;
    output.gradient = depth.xy;
    output.dithered = float2(depth.z, (clip.x * Dither.x + clip.y * Dither.y) / clip.w);
    return output;
}
