// Shader objects made from code blocks, their constant registers, and how they
// combine with the fixed-function stages, fog, alpha test and clip planes.
#include "GraphicsTest.h"

namespace GfxTest {
namespace {

using Vask::Gfx::ShaderCodeHeader;

// Builds a code block: the header, then the text with its terminator, then zeros up to a multiple
// of 4 bytes, so 45 bytes become 48. The header's total size includes that padding, while its
// source size counts the text and terminator alone.
std::vector<DWORD> Code(DWORD version, const char* text, DWORD floatRegisters, DWORD targets = 1)
{
    const size_t length = std::strlen(text) + 1;
    const size_t total = (sizeof(ShaderCodeHeader) + length + 3) & ~size_t(3);
    std::vector<DWORD> code(total / 4, 0);
    ShaderCodeHeader header{};
    header.magic = Vask::Gfx::SHADER_CODE_MAGIC;
    header.headerVersion = Vask::Gfx::SHADER_CODE_HEADER_VERSION;
    header.shaderVersion = version;
    header.totalSize = static_cast<DWORD>(total);
    header.sourceSize = static_cast<DWORD>(length);
    header.floatRegisters = floatRegisters;
    header.renderTargets = targets;
    std::memcpy(code.data(), &header, sizeof(header));
    std::memcpy(reinterpret_cast<char*>(code.data()) + sizeof(header), text, length);
    return code;
}

// Position in clip space, scaled by c0 and moved by c1; COLOR0 from c2.
const char* const VS_SCALE = R"(
layout(location = 0) in vec4 position;
layout(location = 0) out vec4 color0;
layout(location = 2) out vec4 texcoord0;
void main()
{
    gl_Position = vec4(position.xy * d3d_c[0].xy + d3d_c[1].xy, 0.5, 1.0);
    color0 = d3d_c[2];
    texcoord0 = vec4(position.xy * 0.5 + 0.5, 0.0, 1.0);
}
)";

// Colour from c1, or from c3 while b0 is set; i0.x scales red.
const char* const PS_CONSTANT = R"(
void main()
{
    d3d_oC0 = d3d_b[0].x != 0 ? d3d_c[3] : d3d_c[1];
    d3d_oC0.r *= float(d3d_i[0].x);
}
)";

// Shows the coordinate it receives as a colour: black up to 0.5, red above. The alpha of 0.5 is
// stored as 0x80, which the alpha test and fog checks rely on.
const char* const PS_TEXCOORD = R"(
layout(location = 2) in vec4 texcoord0;
void main()
{
    d3d_oC0 = vec4(texcoord0.x > 0.5 ? 1.0 : 0.0, 0.0, 0.0, 0.5);
}
)";

// Keeps a vertex shader whose placement and colour come from constants, so a test can draw one
// quad at several places by calling SetPlacement and then DrawQuad. The shader is created here but
// not bound; a test that wants it sets it itself.
class ShadersTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0);
        const D3DVERTEXELEMENT9 elements[] = {
            {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &m_declaration), D3D_OK);
        std::vector<DWORD> vs = Code(D3DVS_VERSION(3, 0), VS_SCALE, 3);
        ASSERT_EQ(dev->CreateVertexShader(vs.data(), &m_vs), D3D_OK);
    }
    void TearDown() override
    {
        // The shaders are unbound while the device still has its scene, so it no longer refers to
        // them when the Refs let go.
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        GraphicsTest::TearDown();
    }
    // A quad over the clip-space square [-1, 1] through the scaling shader.
    void DrawQuad()
    {
        // Four x, y pairs in strip order, hence the stride of 8 bytes.
        const float quad[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
        dev->SetVertexDeclaration(m_declaration);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 8), D3D_OK);
    }
    void SetPlacement(float scale, float x, float y, D3DCOLOR color)
    {
        // Fills c0 to c2 in the layout VS_SCALE reads. A D3DCOLOR is ordered A, R, G, B from the
        // top, but the register takes R, G, B, A, so GREEN becomes (0, 1, 0, 1). A scale of 0.25
        // moved by (-0.75, 0.75) covers clip x from -1 to -0.5 and y from 0.5 to 1, the top left 8
        // x 8 pixels of 32.
        const float c[12] = {scale,
                             scale,
                             0,
                             0,
                             x,
                             y,
                             0,
                             0,
                             ((color >> 16) & 0xFF) / 255.0f,
                             ((color >> 8) & 0xFF) / 255.0f,
                             (color & 0xFF) / 255.0f,
                             (color >> 24) / 255.0f};
        ASSERT_EQ(dev->SetVertexShaderConstantF(0, c, 3), D3D_OK);
    }
    Ref<IDirect3DVertexDeclaration9> m_declaration;
    Ref<IDirect3DVertexShader9> m_vs;
};

// Draws twice with the same shaders and changes only constants in between, so a second quad in red
// shows that the new values reached the program. The integer register doubles red: 0 stays 0 in
// the first quad, and 2 clamps to 1 in the second. The colour passed to SetPlacement has no effect
// because the pixel shader does not read it.
TEST_F(ShadersTest, RegistersFeedBothStages)
{
    std::vector<DWORD> code = Code(D3DPS_VERSION(3, 0), PS_CONSTANT, 4);
    Ref<IDirect3DPixelShader9> ps;
    ASSERT_EQ(dev->CreatePixelShader(code.data(), &ps), D3D_OK);
    dev->SetVertexShader(m_vs);
    dev->SetPixelShader(ps);
    const float green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    const int two[4] = {2, 0, 0, 0};
    dev->SetPixelShaderConstantF(1, green, 1);
    dev->SetPixelShaderConstantF(3, red, 1);
    dev->SetPixelShaderConstantI(0, two, 1);
    SetPlacement(0.25f, -0.75f, 0.75f, 0);  // top-left 8 x 8 pixels
    DrawQuad();
    const BOOL on = TRUE;
    dev->SetPixelShaderConstantB(0, &on, 1);
    SetPlacement(0.25f, 0.75f, 0.75f, 0);  // top-right
    DrawQuad();
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 3, 3), GREEN);
    EXPECT_EQ(PixelAt(p, 28, 3), RED);
    EXPECT_EQ(PixelAt(p, 16, 16), BLACK);
    // What is read back is the value as set, before the shader's scaling.
    float back[4] = {};
    dev->GetPixelShaderConstantF(3, back, 1);
    EXPECT_EQ(std::memcmp(back, red, sizeof(back)), 0);
}

TEST_F(ShadersTest, ShaderStagesMixWithFixedFunctionStages)
{
    // Vertex shader with the fixed-function pixel stages: COLOR0 is the diffuse colour.
    dev->SetVertexShader(m_vs);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    SetPlacement(0.25f, -0.75f, 0.75f, GREEN);
    DrawQuad();
    // Fixed-function vertex stage with a pixel shader: TEXCOORD0 arrives at its location.
    dev->SetVertexShader(nullptr);
    std::vector<DWORD> code = Code(D3DPS_VERSION(2, 0), PS_TEXCOORD, 0);
    Ref<IDirect3DPixelShader9> ps;
    ASSERT_EQ(dev->CreatePixelShader(code.data(), &ps), D3D_OK);
    dev->SetPixelShader(ps);
    // u runs from 0 to 1 over 16 columns: column 18 gets 0.125 and comes out black, column 30 gets
    // 0.875 and comes out red, both with alpha 0x80.
    DrawRect(16, 16, 32, 32, 0xFFFFFFFFu);
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 3, 3), GREEN);
    EXPECT_EQ(PixelAt(p, 18, 20), 0x80000000u);
    EXPECT_EQ(PixelAt(p, 30, 20), 0x80FF0000u);
}

// Draws three 8-pixel squares in a row, one per rule. The sampled columns lie 6 pixels into each
// square, where u is 0.75 and the plain shader output would be 0x80FF0000, so any other value
// comes from the alpha test or the fog.
TEST_F(ShadersTest, AlphaTestAlwaysAndFogBelowShaderModelThree)
{
    std::vector<DWORD> code2 = Code(D3DPS_VERSION(2, 0), PS_TEXCOORD, 0);
    std::vector<DWORD> code3 = Code(D3DPS_VERSION(3, 0), PS_TEXCOORD, 0);
    Ref<IDirect3DPixelShader9> ps2, ps3;
    ASSERT_EQ(dev->CreatePixelShader(code2.data(), &ps2), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(code3.data(), &ps3), D3D_OK);
    // The shaders write alpha 0.5: an alpha test above 0x80 drops them.
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // The shader's alpha is 0x80, which is not greater than 0x90, so the pixels are dropped and
    // the cleared black stays.
    dev->SetRenderState(D3DRS_ALPHAREF, 0x90);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    dev->SetPixelShader(ps3);
    DrawRect(0, 0, 8, 8, 0xFFFFFFFFu);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // Table fog at full strength: applied to ps_2_0, not to ps_3_0.
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00u);
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_FOGSTART, 0x00000000u);
    dev->SetRenderState(D3DRS_FOGEND, 0x3E800000u);  // 0.25
    dev->SetPixelShader(ps2);
    // At depth 0.5 the linear factor is (0.25 - 0.5) / 0.25 = -1, clamped to 0, so the fog colour
    // replaces the shader's red entirely. Alpha is left alone, which gives 0x8000FF00.
    DrawRect(8, 0, 16, 8, 0xFFFFFFFFu);
    dev->SetPixelShader(ps3);
    DrawRect(16, 0, 24, 8, 0xFFFFFFFFu);
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 6, 4), BLACK);
    EXPECT_EQ(PixelAt(p, 14, 4), 0x8000FF00u);
    EXPECT_EQ(PixelAt(p, 22, 4), 0x80FF0000u);
}

// Cuts the same target in half twice, with the plane read in a different space each time. The two
// planes keep opposite halves, so the second result cannot be mistaken for the first.
TEST_F(ShadersTest, ClipPlanesInClipSpaceForShadersAndWorldSpaceForFixedFunction)
{
    const float keepRight[4] = {1, 0, 0, 0};  // x >= 0
    dev->SetClipPlane(0, keepRight);
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
    dev->SetVertexShader(m_vs);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    SetPlacement(1.0f, 0.0f, 0.0f, GREEN);  // the whole target, clip x from -1 to 1
    DrawQuad();
    std::vector<uint32_t> p = ReadTarget();
    // Column 10 is at clip x = -1 + 20 / 32 = -0.375 and is cut; column 20 is at 0.25 and is kept.
    EXPECT_EQ(PixelAt(p, 10, 10), BLACK);
    EXPECT_EQ(PixelAt(p, 20, 10), GREEN);
    // Fixed function: the plane is in world space; the world moves the quad right by 1.
    dev->SetVertexShader(nullptr);
    // The first half left green pixels behind; without this clear they could be taken for output
    // of the second draw.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    D3DMATRIX world{}, view{};
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    world._41 = 1.0f;
    view = world;
    view._41 = -1.0f;  // the view moves it back
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetTransform(D3DTS_VIEW, &view);
    // World and view cancel out on screen, yet the quad spans world x from 0 to 2. Column 10 is at
    // world x 0.625 and stays; column 20 is at 1.25 and goes. Read in view space, the plane would
    // keep the whole quad, as x there does not pass 1.
    const float leftOfOne[4] = {-1, 0, 0, 1};  // world x <= 1
    dev->SetClipPlane(0, leftOfOne);
    const SpaceVertex quad[4] = {{-1, 1, 0.5f, RED, 0, 0},
                                 {1, 1, 0.5f, RED, 0, 0},
                                 {-1, -1, 0.5f, RED, 0, 0},
                                 {1, -1, 0.5f, RED, 0, 0}};
    dev->SetVertexDeclaration(SpaceDeclaration());
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex));
    p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 10, 10), RED);
    EXPECT_EQ(PixelAt(p, 20, 10), BLACK);
}

TEST_F(ShadersTest, CodeIsCheckedAndRegistersAreBounded)
{
    Ref<IDirect3DPixelShader9> ps;
    Ref<IDirect3DVertexShader9> vs;
    // Each rejected block fails for its own reason: text that does not compile, a vertex block
    // given to the pixel side, a wrong first word, and a null pointer.
    std::vector<DWORD> broken = Code(D3DPS_VERSION(3, 0), "void main() { d3d_oC0 = undefined_name; }", 0);
    EXPECT_EQ(dev->CreatePixelShader(broken.data(), &ps), D3DERR_INVALIDCALL);
    std::vector<DWORD> vertexCode = Code(D3DVS_VERSION(3, 0), VS_SCALE, 3);
    EXPECT_EQ(dev->CreatePixelShader(vertexCode.data(), &ps), D3DERR_INVALIDCALL);
    std::vector<DWORD> wrongMagic = vertexCode;
    wrongMagic[0] = 0xFFFE0300u;  // Direct3D bytecode is not taken
    EXPECT_EQ(dev->CreateVertexShader(wrongMagic.data(), &vs), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->CreateVertexShader(nullptr, &vs), D3DERR_INVALIDCALL);

    UINT size = 0;
    // The first call asks for the size alone, the second fills the buffer. The whole block comes
    // back, header and padding included, so it equals the input word for word.
    ASSERT_EQ(m_vs->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, vertexCode.size() * 4);
    std::vector<DWORD> copy(size / 4);
    ASSERT_EQ(m_vs->GetFunction(copy.data(), &size), D3D_OK);
    EXPECT_EQ(copy, vertexCode);

    const float row[8] = {};
    // The limits are checked at their edges: 256 float registers for vertices, 224 for pixels, 16
    // integers and 16 booleans. A range that starts inside but runs past the end is refused: 255 +
    // 2 = 257.
    EXPECT_EQ(dev->SetVertexShaderConstantF(255, row, 1), D3D_OK);
    EXPECT_EQ(dev->SetVertexShaderConstantF(255, row, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetPixelShaderConstantF(223, row, 1), D3D_OK);
    EXPECT_EQ(dev->SetPixelShaderConstantF(224, row, 1), D3DERR_INVALIDCALL);
    const int ints[8] = {};
    EXPECT_EQ(dev->SetVertexShaderConstantI(15, ints, 2), D3DERR_INVALIDCALL);
    const BOOL bools[17] = {};
    EXPECT_EQ(dev->SetPixelShaderConstantB(0, bools, 17), D3DERR_INVALIDCALL);
}

// Vertex element types as a shader reads them: D3DCOLOR in B, G, R, A order,
// UBYTE4 as whole numbers, the normalised types scaled.
struct ElementCase {
    const char* name;
    BYTE type;
    // The raw bytes in memory, low byte first: 0x10, 0x00 is the short 16, and 0x00, 0x3C is the
    // half float 0x3C00, which is 1. Shorter types leave the rest zero.
    uint8_t bytes[8];
    // All four components as the shader sees them. Those the type does not supply become 0, 0, 1
    // for y, z and w, so a lone 3 reads as (3, 0, 0, 1).
    float expected[4];
};

// The comparison happens in the shader, so one pixel per type is enough. Its tolerance of 0.002 is
// about half of 1/255, small enough to tell neighbouring 8-bit values apart. The TEXCOORD element
// arrives at attribute location 8.
TEST_F(ShadersTest, VertexElementsReachTheShaderAsDirect3DDefinesThem)
{
    const ElementCase cases[] = {
        {"D3DCOLOR", D3DDECLTYPE_D3DCOLOR, {0x00, 0x80, 0xFF, 0x40},
            {1.0f, 128 / 255.0f, 0.0f, 64 / 255.0f}},
            {"UBYTE4", D3DDECLTYPE_UBYTE4, {1, 2, 200, 255}, {1, 2, 200, 255}},
            {"UBYTE4N", D3DDECLTYPE_UBYTE4N, {0, 255, 51, 102}, {0, 1, 0.2f, 0.4f}},
            {"SHORT2", D3DDECLTYPE_SHORT2, {0xFF, 0xFF, 0x10, 0x00}, {-1, 16, 0, 1}},
            {"SHORT2N", D3DDECLTYPE_SHORT2N, {0xFF, 0x7F, 0x01, 0x80}, {1, -1, 0, 1}},
            {"USHORT2N", D3DDECLTYPE_USHORT2N, {0xFF, 0xFF, 0x00, 0x00}, {1, 0, 0, 1}},
            {"FLOAT16_2", D3DDECLTYPE_FLOAT16_2, {0x00, 0x3C, 0x00, 0xC0}, {1, -2, 0, 1}},
            {"FLOAT1", D3DDECLTYPE_FLOAT1, {0x00, 0x00, 0x40, 0x40}, {3, 0, 0, 1}}};
    // The data starts at byte 8, where the second element of each declaration points. All types
    // share this layout, so only the element's type changes.
    struct Vertex {
        float x, y;
        uint8_t data[8];
    };
    // The shader compares the attribute with c0 and paints green when it matches.
    const char* text = R"(
layout(location = 0) in vec4 position;
layout(location = 8) in vec4 value;
layout(location = 0) out vec4 color0;
void main()
{
    gl_Position = vec4(position.xy, 0.5, 1.0);
    color0 = all(lessThan(abs(value - d3d_c[0]), vec4(0.002))) ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0);
}
)";
    std::vector<DWORD> code = Code(D3DVS_VERSION(3, 0), text, 1);
    Ref<IDirect3DVertexShader9> vs;
    ASSERT_EQ(dev->CreateVertexShader(code.data(), &vs), D3D_OK);
    dev->SetVertexShader(vs);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 8, c.type, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        Ref<IDirect3DVertexDeclaration9> declaration;
        ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        dev->SetVertexShaderConstantF(0, c.expected, 1);
        Vertex quad[4] = {{-1, 1, {}}, {1, 1, {}}, {-1, -1, {}}, {1, -1, {}}};
        for (Vertex& v : quad)
            std::memcpy(v.data, c.bytes, sizeof(v.data));
        // Clearing to black removes the green of the previous type, which would otherwise pass for
        // a match if a draw covered nothing.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        dev->SetVertexDeclaration(declaration);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(PixelAt(ReadTarget(), 16, 16), GREEN);
        // Unbinds the declaration before its Ref leaves the scope of the loop body.
        dev->SetVertexDeclaration(nullptr);
    }
}

}  // namespace
}  // namespace GfxTest
