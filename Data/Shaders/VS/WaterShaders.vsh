// <version: vs_2_0>
// The water grids: the surface's texture coordinates for the rippling map,
// the way to the eye for the colour, the fog of the distance.
float4x4 ViewProjection : register(c2);
float4 EyePosition : register(c6);
float4 FogRange : register(c13);  // fog end, 1 / (end - start)

struct VS_OUTPUT
{
    float4 Position : POSITION;
    float2 Uv : TEXCOORD0;
    float3 ToEye : TEXCOORD1;
    float Fog : FOG;
};

VS_OUTPUT VS(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUTPUT output;
    output.Position = mul(float4(position, 1.0), ViewProjection);
    output.Uv = uv;
    output.ToEye = EyePosition.xyz - position;
    output.Fog = saturate((FogRange.x - output.Position.w) * FogRange.y);
    return output;
}
