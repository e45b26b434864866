// Vertex shader of the lit textured materials. <version: vs_2_0>
// Permutations: NUM_DIRLIGHTS, NUM_POINTLIGHTS, FOG_ENABLED, AMBIENT_ENABLED,
// SKINNED_2 / SKINNED_3 / SKINNED_4 (bone weights from the vertex),
// NUM_PROJECTORS (a projector's texture coordinates through TProjection:
// after the point lights' registers, or on a posed body, whose bone palette
// begins there, in the point lights' own; a projector pass lights no lamp),
// NUM_TEXCOORDS above 1 (the sun's shadow texture coordinates through
// TShadowMap_1 as the second set: the receivers of the sun's shadow).
#include "VertexCommon.inc"

#if NUM_TEXCOORDS > 1
// After the largest bone palette.
float4x4 TShadowMap_1 : register(c240);
#endif

#ifdef NUM_PROJECTORS
#ifdef SKINNED
#ifdef NUM_POINTLIGHTS
#error "a posed projector pass lights no lamp: their registers are the projection's"
#endif
float4x4 TProjection : register(c18);
#else
float4x4 TProjection : register(c30);
#endif
#endif

struct VS_INPUT {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
#ifdef SKINNED
    float4 indices : BLENDINDICES;
    float4 weights : BLENDWEIGHT;
#endif
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 light : COLOR0;
    float2 uv : TEXCOORD0;
#ifdef NUM_PROJECTORS
    float4 projected : TEXCOORD1;
#endif
#if NUM_TEXCOORDS > 1
    float4 sunShadow : TEXCOORD2;
#endif
#ifdef FOG_ENABLED
    float fog : FOG;
#endif
};

VS_OUTPUT VS(VS_INPUT input)
{
    VS_OUTPUT output;
    float4 position = float4(input.position.xyz, 1.0);
    float3 normal = input.normal;
#ifdef SKINNED
    // Bone indices arrive as a colour whose red, green, blue and alpha hold
    // the palette positions of influences 0 to 3.
    int4 bones = int4(input.indices * 255.001953);
    float4 weights = input.weights;
#if defined(SKINNED_2)
    weights.y = 1.0 - weights.x;
    weights.zw = float2(0.0, 0.0);
#elif defined(SKINNED_3)
    weights.z = 1.0 - weights.x - weights.y;
    weights.w = 0.0;
#endif
    float3 skinned = BoneTransform(bones.x, position) * weights.x + BoneTransform(bones.y, position) * weights.y +
                     BoneTransform(bones.z, position) * weights.z + BoneTransform(bones.w, position) * weights.w;
    float4 n4 = float4(normal, 0.0);
    normal = BoneTransform(bones.x, n4) * weights.x + BoneTransform(bones.y, n4) * weights.y +
             BoneTransform(bones.z, n4) * weights.z + BoneTransform(bones.w, n4) * weights.w;
    position = float4(skinned, 1.0);
#endif
    output.position = mul(position, TWorldViewProjection);
    // The lights arrive in the node's own space (its world matrix undone):
    // the vertex is lit there.
    float3 unitNormal = normalize(normal);

    float3 light = float3(0.0, 0.0, 0.0);
#ifdef AMBIENT_ENABLED
    light = TAmbientColor.rgb;
#endif
#ifdef NUM_DIRLIGHTS
    for (int i = 0; i < NUM_DIRLIGHTS; ++i)
#ifdef NUM_PROJECTORS
        // A projector's direction, whatever the node's scale.
        light += DirLightColor[i].rgb * max(0.0, dot(unitNormal, normalize(DirLightVector[i].xyz)));
#else
        light += DirLightColor[i].rgb * max(0.0, dot(unitNormal, DirLightVector[i].xyz));
#endif
#endif
#ifdef NUM_POINTLIGHTS
    for (int j = 0; j < NUM_POINTLIGHTS; ++j) {
        float3 toLight = PointLightPosition[j].xyz - position.xyz;
        float distance = length(toLight);
        float4 a = PointLightAttenuation[j];
        float attenuation = 1.0 / max(a.x + a.y * distance + a.z * distance * distance, 0.0001);
        light += PointLightColor[j].rgb * max(0.0, dot(unitNormal, toLight / max(distance, 0.0001))) * attenuation;
    }
#endif
    output.light = float4(saturate(light), 1.0);
    output.uv = input.uv;
#ifdef NUM_PROJECTORS
    output.projected = mul(position, TProjection);
#endif
#if NUM_TEXCOORDS > 1
    output.sunShadow = mul(position, TShadowMap_1);
#endif
#ifdef FOG_ENABLED
    output.fog = saturate((FogParameters.y - output.position.w) * FogParameters.z);
#endif
    return output;
}
