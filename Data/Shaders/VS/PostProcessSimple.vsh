// <version: vs_2_0>
// Passes the screen quad through with its texture coordinate moved by half
// a texel of the texture being sampled (constant 0: 1 / width, 1 / height),
// so that each pixel takes the texel it covers.
float4 TexelSize : register(c0);

struct VS_OUTPUT
{
    float4 Position : POSITION;
    float2 Uv : TEXCOORD0;
};

VS_OUTPUT VS(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUTPUT output;
    output.Position = float4(position.xy, 0.0, 1.0);
    output.Uv = uv + TexelSize.xy * 0.5;
    return output;
}
