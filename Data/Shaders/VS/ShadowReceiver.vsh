// Vertex shader of the receivers of a projected shadow. <version: vs_2_0>
// The vertex through the camera, and through the caster's sun camera into
// its square of the shadow atlas; its distance beyond the plane through the
// caster across the sun.
float4x4 TWorldViewProjection : register(c0);
float4x4 TShadowTexture : register(c4);
float4 ShadowPlane : register(c8);
float4 ShadowSlot : register(c9);  // width, height, x, y over the atlas's side

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 slot : TEXCOORD0;  // xy in the caster's square (0 to 1), zw in the atlas
    float side : TEXCOORD1;
};

VS_OUTPUT VS(float4 position : POSITION)
{
    VS_OUTPUT output;
    float4 p = float4(position.xyz, 1.0);
    output.position = mul(p, TWorldViewProjection);
    float4 t = mul(p, TShadowTexture);
    float2 uv = t.xy / t.w;
    output.slot = float4(uv, ShadowSlot.zw + uv * ShadowSlot.xy);
    output.side = dot(p, ShadowPlane);
    return output;
}
