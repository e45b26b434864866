// <version: vs_2_0>
// Passes the screen quad through with its texture coordinate.
struct VS_OUTPUT
{
    float4 Position : POSITION;
    float2 Uv : TEXCOORD0;
};

VS_OUTPUT VS(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUTPUT output;
    output.Position = float4(position.xy, 0.0, 1.0);
    output.Uv = uv;
    return output;
}
