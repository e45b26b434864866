// Vertex shader of the sun shadow texture's border ring. <version: vs_2_0>
// The ring's vertices are already in clip space; their colour (white, alpha
// falling to 0 at the border) is handed on as it is.
struct VS_OUTPUT {
    float4 position : POSITION;
    float4 colour : COLOR0;
};

VS_OUTPUT VS(float4 position : POSITION, float4 colour : COLOR0)
{
    VS_OUTPUT output;
    output.position = float4(position.xy, 0.0, 1.0);
    output.colour = colour;
    return output;
}
