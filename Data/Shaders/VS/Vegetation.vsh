// Vertex shader of the batched vegetation. <version: vs_2_0>
// Every copy of the model takes its placement (three rows: world x, y and z
// as dot products with the model's point) and its wind row (bend x wind x,
// bend y, bend x wind z, the instance's own value) from the registers of its
// copy number, which the vertex carries in its blend indices. The model's
// height bends the copy: the top sways with the wind, the foot stays. The
// fade block fades a copy by its squared distance from the camera: out
// between start and end (a positive inverse range), in over the same band
// (a negative one). Permutation: FOG_ENABLED.
float4x4 TCameraView : register(c0);
float4x4 TCameraProj : register(c4);
float4x4 TInvCameraView : register(c8);
float4x4 TCameraViewProj : register(c12);
float4 TCameraPosition : register(c16);
float4 FadeBlock : register(c17);      // start², end², ±1 / (end² - start²)
float4 FogParameters : register(c18);  // start, end, 1 / (end - start)
float4 InstanceRows[120] : register(c20);
float4 InstanceWind[40] : register(c140);

struct VS_INPUT {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float4 copy : BLENDINDICES;
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 light : COLOR0;
    float2 uv : TEXCOORD0;
#ifdef FOG_ENABLED
    float fog : FOG;
#endif
};

VS_OUTPUT VS(VS_INPUT input)
{
    VS_OUTPUT output;
    int copy = int(input.copy.x * 255.001953);
    float4 local = float4(input.position.xyz, 1.0);
    float4 wind = InstanceWind[copy];
    // The bend grows with the square of the height (a twentieth of a unit
    // per unit of height, squared), the crown dipping a little as it sways.
    float height = max(local.y, 0.0) * 0.05;
    float bend = height * height;
    local.xz += wind.xz * bend;
    local.y -= wind.y * bend * length(wind.xz);
    float3 world = float3(dot(local, InstanceRows[copy * 3]), dot(local, InstanceRows[copy * 3 + 1]),
                          dot(local, InstanceRows[copy * 3 + 2]));
    output.position = mul(float4(world, 1.0), TCameraViewProj);
    float3 normal = normalize(float3(dot(input.normal, InstanceRows[copy * 3].xyz),
                                     dot(input.normal, InstanceRows[copy * 3 + 1].xyz),
                                     dot(input.normal, InstanceRows[copy * 3 + 2].xyz)));
    // A sky light from above and a little of the ground's bounce.
    float light = 0.55 + 0.45 * saturate(normal.y * 0.5 + 0.5);
    float3 origin = float3(InstanceRows[copy * 3].w, InstanceRows[copy * 3 + 1].w, InstanceRows[copy * 3 + 2].w);
    float3 toCamera = origin - TCameraPosition.xyz;
    float distanceSq = dot(toCamera, toCamera);
    float t = saturate((distanceSq - FadeBlock.x) * abs(FadeBlock.z));
    float fade = FadeBlock.z >= 0.0 ? 1.0 - t : t;
    output.light = float4(light, light, light, fade);
    output.uv = input.uv;
#ifdef FOG_ENABLED
    output.fog = saturate((FogParameters.y - output.position.w) * FogParameters.z);
#endif
    return output;
}
