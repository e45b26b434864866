// <version: vs_2_0>
// The water coupler's mesh: four nested squares over the whole target,
// their texture coordinates moved by the area's shift (c35), the ramp of
// their colours (red) as the share of the copied heights, full at the
// outer square and next to nothing at the inner one.
float4 Shift : register(c35);

struct VS_OUTPUT
{
    float4 Position : POSITION;
    float4 Colour : COLOR0;
    float2 Uv : TEXCOORD0;
};

VS_OUTPUT VS(float3 position : POSITION, float4 colour : COLOR0, float2 uv : TEXCOORD0)
{
    VS_OUTPUT output;
    output.Position = float4(position.xy, 0.0, 1.0);
    output.Colour = float4(1.0, 1.0, 1.0, colour.r);
    output.Uv = uv + Shift.xy;
    return output;
}
