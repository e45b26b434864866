// Vertex shader of the landscape. <version: vs_2_0>
// The terrain's vertices lie in world space. Permutations: FOG_ENABLED;
// NUM_TEXCOORDS (the detail coordinates are set 1 when there is one, else
// set 0); NUM_PROJECTORS for the passes that project a texture onto the
// ground (the sun's shadow through TProjection, a projector through
// TProjection2).
float4x4 TCameraViewProj : register(c0);
float4 FogParameters : register(c4);     // start, end, 1 / (end - start)
float4 TCameraPosition : register(c5);
float4 DetailParameters : register(c6);  // start, end, 1 / (end - start), detail strength
float4 LightmapScale : register(c7);     // world x and z to lightmap coordinates (global constants)
#ifdef NUM_PROJECTORS
float4x4 TProjection : register(c8);
float4x4 TProjection2 : register(c12);
#endif

struct VS_INPUT {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float4 colour : COLOR0;
    float2 uv0 : TEXCOORD0;
#if NUM_TEXCOORDS > 1
    float2 uv1 : TEXCOORD1;
#endif
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;  // the vertex colour; alpha: how much detail shows
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
    float2 uv2 : TEXCOORD2;
#ifdef NUM_PROJECTORS
    float4 shadow : TEXCOORD3;
    float4 projected : TEXCOORD4;
#endif
#ifdef FOG_ENABLED
    float fog : FOG;
#endif
};

VS_OUTPUT VS(VS_INPUT input)
{
    VS_OUTPUT output;
    float4 position = float4(input.position.xyz, 1.0);
    output.position = mul(position, TCameraViewProj);
    float distance = length(input.position.xyz - TCameraPosition.xyz);
    float detail = saturate((DetailParameters.y - distance) * DetailParameters.z) * DetailParameters.w;
    output.colour = float4(input.colour.rgb, detail);
    output.uv0 = input.uv0;
#if NUM_TEXCOORDS > 1
    output.uv1 = input.uv1;
#else
    output.uv1 = input.uv0;
#endif
    output.uv2 = input.position.xz * LightmapScale.xy + 0.5;
#ifdef NUM_PROJECTORS
    output.shadow = mul(position, TProjection);
    output.projected = mul(position, TProjection2);
#endif
#ifdef FOG_ENABLED
    output.fog = saturate((FogParameters.y - output.position.w) * FogParameters.z);
#endif
    return output;
}
