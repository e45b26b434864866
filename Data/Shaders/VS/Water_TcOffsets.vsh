// <version: vs_2_0>
// The water surface simulation's passes: the quad passes through, and each
// of the four texture coordinates is the quad's coordinate moved by one
// offset of the pass (half a texel onto the texel centre, plus the tap's
// whole texels and the drift).
float4 TapOffsets[4] : register(c60);

struct VS_OUTPUT
{
    float4 Position : POSITION;
    float2 Tap0 : TEXCOORD0;
    float2 Tap1 : TEXCOORD1;
    float2 Tap2 : TEXCOORD2;
    float2 Tap3 : TEXCOORD3;
};

VS_OUTPUT VS(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUTPUT output;
    output.Position = float4(position.xy, 0.0, 1.0);
    output.Tap0 = uv + TapOffsets[0].xy;
    output.Tap1 = uv + TapOffsets[1].xy;
    output.Tap2 = uv + TapOffsets[2].xy;
    output.Tap3 = uv + TapOffsets[3].xy;
    return output;
}
