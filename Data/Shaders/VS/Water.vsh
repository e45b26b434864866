// Vertex shader of the water surfaces. <version: vs_2_0>
// The surface's texture coordinates scroll with its offsets; the projected
// coordinates of the reflection follow the position on the screen.
float4x4 TWorldViewProjection;
float4x4 TProjection;
float4 TDeformFactor1;  // scroll offset u, v, speed u, v
float4 FogParameters;   // fog start, end, 1 / (end - start)

struct VS_OUTPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 reflection : TEXCOORD1;
    float fog : FOG;
};

VS_OUTPUT VS(float4 position : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUTPUT output;
    float4 p = float4(position.xyz, 1.0);
    output.position = mul(p, TWorldViewProjection);
    output.uv = uv + TDeformFactor1.xy;
    output.reflection = mul(p, TProjection);
    output.fog = saturate((FogParameters.y - output.position.w) * FogParameters.z);
    return output;
}
