// Vertex shader of the sun shadow texture's border ring. <version: vs_2_0>
// The ring's vertices lie in clip space already: white, their alpha fading
// to 0 at the texture's edge.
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
