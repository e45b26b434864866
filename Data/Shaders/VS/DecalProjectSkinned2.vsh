// Vertex shader of the decals on skinned models. <version: vs_2_0>
// The decal's vertex lies in the bind space of its mesh; its two bones (as
// entries of the decal's own bone palette, in the red and green of the
// index colour) bend it into the mesh node's space, which the world, view
// and projection matrix takes to the screen; the weights of the two are
// made whole again (the mesh may give a vertex more bones). The alpha of the index colour
// is the vertex's shade: how squarely its face met the decal.
float4x4 TWorldViewProjection : register(c0);
float4 TBonesPalette[72 * 3] : register(c4);

struct VS_INPUT {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 indices : BLENDINDICES;
    float2 weights : BLENDWEIGHT;
};

struct VS_OUTPUT {
    float4 position : POSITION;
    float4 shade : COLOR0;
    float2 uv : TEXCOORD0;
};

float3 BoneTransform(int bone, float4 v)
{
    return float3(dot(v, TBonesPalette[bone * 3]), dot(v, TBonesPalette[bone * 3 + 1]),
                  dot(v, TBonesPalette[bone * 3 + 2]));
}

VS_OUTPUT VS(VS_INPUT input)
{
    VS_OUTPUT output;
    float4 position = float4(input.position.xyz, 1.0);
    int2 bones = int2(input.indices.xy * 255.001953);
    // Two of the mesh's bones: their weights made whole again.
    float total = max(input.weights.x + input.weights.y, 0.0001);
    float3 skinned = (BoneTransform(bones.x, position) * input.weights.x +
                      BoneTransform(bones.y, position) * input.weights.y) / total;
    output.position = mul(float4(skinned, 1.0), TWorldViewProjection);
    output.shade = float4(1.0, 1.0, 1.0, input.indices.w);
    output.uv = input.uv;
    return output;
}
