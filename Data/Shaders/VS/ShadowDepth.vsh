// Vertex shader of a shadow map's casters. <version: vs_2_0>
// The vertex through the light's view and projection; the depth along the
// light's axis (the projected w) handed on to the pixel shader.
float4x4 TWorldViewProjection : register(c0);

struct VS_OUTPUT {
    float4 position : POSITION;
    float depth : TEXCOORD0;
};

VS_OUTPUT VS(float4 position : POSITION)
{
    VS_OUTPUT output;
    output.position = mul(float4(position.xyz, 1.0), TWorldViewProjection);
    output.depth = output.position.w;
    return output;
}
