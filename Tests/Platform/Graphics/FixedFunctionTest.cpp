// The fixed-function stages as generated programs: texture operations and
// arguments, texture transforms and coordinate generation, specular, flat
// shading, depth bias, point sprites; and render targets beyond the first.
#include "GraphicsTest.h"

#include "AllocationWatch.h"

namespace GfxTest {
namespace {

// Each test draws with its own states and reads the target back, so pixel values are the evidence.
// The fixture adds the states that these tests share to the device reset of GraphicsTest.
class FixedFunctionTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        // The base call comes first because its Reset returns states to their defaults and would
        // undo what follows. With lighting off, vertex colours reach the texture stages as the
        // diffuse argument; with culling off, a quad's winding does not matter. The depth clear to
        // 1.0 lets draws at the usual 0.5 pass.
        GraphicsTest::SetUp();
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BLACK, 1.0f, 0);
    }
    void TearDown() override
    {
        // A bound texture stays referenced by the device. The cube test leaves a default-pool
        // texture on stage 0, which would outlive its Ref and stand in the way of the next Reset.
        // Stages 0 and 1 are the ones used here.
        for (DWORD i = 0; i < 2; ++i)
            dev->SetTexture(i, nullptr);
        GraphicsTest::TearDown();
    }
    // A 2 x 1 texture: the left texel red, the right one green.
    void MakeTwoTexels(Ref<IDirect3DTexture9>& texture)
    {
        ASSERT_EQ(dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
        D3DLOCKED_RECT locked{};
        texture->LockRect(0, &locked, nullptr, 0);
        // Both texels lie in the first row, so the pitch plays no part. With the default point
        // filter, u below 0.5 reads red and u from 0.5 up to 1 reads green, which lets tests tell
        // from one pixel which half was sampled.
        static_cast<uint32_t*>(locked.pBits)[0] = RED;
        static_cast<uint32_t*>(locked.pBits)[1] = GREEN;
        texture->UnlockRect(0);
    }
};

// Stage 0 with diffuse 0x80 4020 10 (alpha 0x40), texture factor 0x20 6080 FF and
// stage constant 0xFF 8080 80.
struct OpCase {
    const char* name;
    // Argument 0 matters to the three-argument operations alone: MULTIPLYADD adds it to the
    // product of the other two, and LERP uses it as the blend factor. The other cases pass 0.
    DWORD colorOp, colorArg0, colorArg1, colorArg2;
    // No second alpha argument is set, so a case has to choose an alpha operation that reads just
    // the first one, as SELECTARG1 does.
    DWORD alphaOp, alphaArg1;
    // Laid out as A8R8G8B8 and compared with one step of tolerance per channel, since products of
    // 8-bit values seldom come out whole.
    D3DCOLOR expected;
};

// Draws one small rectangle per case over the same pixels; the target needs no clear in between
// because blending is off and each draw replaces the last. The row for a case sets every stage
// state that its operations read, so the order of the rows does not matter.
TEST_F(FixedFunctionTest, TextureOperationsCombineTheirArguments)
{
    // Some results by channel. AddSigned subtracts a half: blue is 0x20 + 0xFF - 0x80 = 0x9F.
    // Subtract clamps at zero: red is 0x60 - 0x80, so 0. BlendDiffuseAlpha weights by 64/255: red
    // is 96 * 0.251 + 128 * 0.749 = 120, or 0x78. DotProduct3 sums the squares of the channels
    // less a half, times 4: about 0.809, or 0xCE, and writes it to alpha too, over the alpha
    // operation's 0x40.
    const OpCase cases[] = {
        {"SelectArg2", D3DTOP_SELECTARG2, 0, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
            0x406080FFu},
        {"Modulate2x", D3DTOP_MODULATE2X, 0, D3DTA_DIFFUSE, D3DTA_CONSTANT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
            0x20804020u},
        {"AddSigned", D3DTOP_ADDSIGNED, 0, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0x4060409Fu},
        {"Subtract", D3DTOP_SUBTRACT, 0, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0x400040DFu},
        {"Complement", D3DTOP_SELECTARG1, 0, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, 0, D3DTOP_SELECTARG1,
            D3DTA_DIFFUSE | D3DTA_COMPLEMENT, 0xBF7FBFDFu},
        {"AlphaReplicate", D3DTOP_SELECTARG1, 0, D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, 0, D3DTOP_SELECTARG1,
            D3DTA_DIFFUSE, 0x40404040u},
        {"BlendDiffuseAlpha", D3DTOP_BLENDDIFFUSEALPHA, 0, D3DTA_TFACTOR, D3DTA_CONSTANT, D3DTOP_SELECTARG1,
            D3DTA_DIFFUSE, 0x407880A0u},
        {"MultiplyAdd", D3DTOP_MULTIPLYADD, D3DTA_DIFFUSE, D3DTA_CONSTANT, D3DTA_CONSTANT, D3DTOP_SELECTARG1,
            D3DTA_DIFFUSE, 0x40C08060u},
        {"Lerp", D3DTOP_LERP, D3DTA_CONSTANT, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
            0x4070608Fu},
        {"DotProduct3", D3DTOP_DOTPRODUCT3, 0, D3DTA_DIFFUSE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
            0xCECECECEu},
        {"ModulateAlphaAddColor", D3DTOP_MODULATEALPHA_ADDCOLOR, 0, D3DTA_DIFFUSE, D3DTA_TFACTOR,
            D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0x40986060u}};
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0x206080FFu);
    dev->SetTextureStageState(0, D3DTSS_CONSTANT, 0xFF808080u);
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        dev->SetTextureStageState(0, D3DTSS_COLORARG0, c.colorArg0);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
        DrawRect(0, 0, 4, 4, 0x40804020u);
        EXPECT_TRUE(Near(PixelAt(ReadTarget(), 1, 1), c.expected));
    }
}

// What earlier draws left in states a stage does not read builds no other
// program: a draw that differs from the last only there allocates nothing
// (neither the program's text nor the driver's compile), while a change of
// what the stage reads builds its own.
TEST_F(FixedFunctionTest, StatesAStageDoesNotReadBuildNoOtherProgram)
{
    Ref<IDirect3DTexture9> texture;
    MakeTwoTexels(texture);
    // One change made after a baseline draw. Stage state types count from 1, which leaves 0 free
    // to mean the texture; in that row the value is not used.
    struct Case {
        const char* name;
        DWORD state;  // 0: the texture is bound instead
        DWORD value;
        bool builds;
    };
    const Case cases[] = {
        {"the colour's second argument", D3DTSS_COLORARG2, D3DTA_TEXTURE, false},
        {"the colour's third argument", D3DTSS_COLORARG0, D3DTA_SPECULAR, false},
        {"the alpha's second argument", D3DTSS_ALPHAARG2, D3DTA_TFACTOR, false},
        {"a texture no argument reads", 0, 0, false},
        {"the colour's argument", D3DTSS_COLORARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, true},
    };
    // The baseline is set in full for each case, so the change made by one row cannot leak into
    // the next. It reads the texture factor for colour and diffuse for alpha, and names no
    // texture, which is what makes the first four changes invisible to the stage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetTexture(0, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_CURRENT);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        // This draw takes on the cost of the baseline itself, so that what the watched draw
        // allocates comes from the change alone. Both draws use the same rectangle and colour; a
        // further difference between them would blur the result.
        DrawRect(0, 0, 4, 4, WHITE);
        if (c.state == 0)
            dev->SetTexture(0, texture);
        else
            dev->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(c.state), c.value);
        size_t allocations = 0;
        {
            // The count is copied out before the watch's scope ends, ahead of EXPECT_EQ, so that
            // what the test framework allocates for its message is not counted.
            AllocationWatch::Watch watch;
            DrawRect(0, 0, 4, 4, WHITE);
            allocations = watch.Allocations();
        }
        EXPECT_EQ(allocations > 0, c.builds) << allocations;
    }
}

// CURRENT in stage 0 starts as the diffuse colour. Because stage 0 writes its colour to TEMP,
// stage 1 still finds diffuse in CURRENT: 0x300000 + 0x104020 = 0x404020. Had the factor gone to
// CURRENT, the green and blue of the diffuse colour would be lost.
TEST_F(FixedFunctionTest, TempRegisterAndSecondStage)
{
    // Stage 0 keeps the texture factor in TEMP; stage 1 adds diffuse to it.
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF300000u);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    dev->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
    // The default alpha argument is the texture, and none is bound here, so alpha is pointed at
    // diffuse to give the expected 0xFF.
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    DrawRect(0, 0, 4, 4, 0xFF104020u);
    EXPECT_TRUE(Near(PixelAt(ReadTarget(), 1, 1), 0xFF404020u));
}

// Draws the same two-pixel strip into three separate rows, each under another transform, and reads
// the target once at the end. The rows leave gaps, so a strip cannot overwrite its neighbour.
TEST_F(FixedFunctionTest, TextureTransformsMoveAndProjectCoordinates)
{
    Ref<IDirect3DTexture9> texture;
    MakeTwoTexels(texture);
    dev->SetTexture(0, texture);
    // Two pixels of row y in clip space, u = 0.25 and 0.75 at their centres.
    auto drawRow = [&](int y) {
        // Direct3D 9 puts pixel centres at whole coordinates, hence the half-pixel shifts. For row
        // 0 the quad runs from -0.5 to 0.5 down the screen, and across from -0.5 to 1.5. The
        // centres at 0 and 1 then lie a quarter and three quarters of the way along, which gives
        // the two u values.
        const float top = 1.0f - 2.0f * (static_cast<float>(y) - 0.5f) / HEIGHT;
        const float bottom = 1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / HEIGHT;
        const float left = -1.0f - 1.0f / WIDTH, right = -1.0f + 3.0f / WIDTH;
        const SpaceVertex quad[4] = {{left, top, 0.5f, WHITE, 0, 0},
                                     {right, top, 0.5f, WHITE, 1, 0},
                                     {left, bottom, 0.5f, WHITE, 0, 1},
                                     {right, bottom, 0.5f, WHITE, 1, 1}};
        dev->SetVertexDeclaration(SpaceDeclaration());
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex));
    };
    // Two-component coordinates take the translation from the third row.
    D3DMATRIX shift{};
    // The diagonal keeps u and v as they are, so the 0.5 in the third row is the whole effect: u
    // becomes u + 0.5.
    shift._11 = shift._22 = shift._33 = shift._44 = 1.0f;
    shift._31 = 0.5f;
    dev->SetTransform(D3DTS_TEXTURE0, &shift);
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    drawRow(0);  // 0.75 is green; 1.25 wraps to red
    // Projected: the third component divides; scale it to 2 so u halves.
    D3DMATRIX project{};
    project._11 = project._22 = project._44 = 1.0f;
    project._33 = 2.0f;
    dev->SetTransform(D3DTS_TEXTURE0, &project);
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    drawRow(2);  // 0.125 and 0.375: both red
    // The projecting matrix is still set at this point. With the flag disabled it has to be
    // ignored, so the last row shows the untouched order, red and then green.
    dev->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    drawRow(4);
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 0, 0), GREEN);
    EXPECT_EQ(PixelAt(p, 1, 0), RED);
    EXPECT_EQ(PixelAt(p, 0, 2), RED);
    EXPECT_EQ(PixelAt(p, 1, 2), RED);
    EXPECT_EQ(PixelAt(p, 0, 4), RED);
    EXPECT_EQ(PixelAt(p, 1, 4), GREEN);
}

// The vertices carry the coordinate 9, which clamps to the right-hand texel. If the vertex data
// were used instead of the position, the whole quad would be green, so the two red pixels show
// that the coordinates were generated.
TEST_F(FixedFunctionTest, CameraSpacePositionGeneratesCoordinates)
{
    Ref<IDirect3DTexture9> texture;
    MakeTwoTexels(texture);
    dev->SetTexture(0, texture);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    // Clip space equals view space here: u is the view-space x.
    const SpaceVertex quad[4] = {{-1, 1, 0.5f, WHITE, 9, 9},
                                 {1, 1, 0.5f, WHITE, 9, 9},
                                 {-1, -1, 0.5f, WHITE, 9, 9},
                                 {1, -1, 0.5f, WHITE, 9, 9}};
    dev->SetVertexDeclaration(SpaceDeclaration());
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex));
    const std::vector<uint32_t> p = ReadTarget();
    // Column 2 has x = -1 + 2 * 2 / 32 = -0.875. Columns 18 and 30 work out to 0.125 and 0.875, on
    // either side of the step between the texels at 0.5.
    EXPECT_EQ(PixelAt(p, 2, 10), RED);      // x < 0: clamped to the left texel
    EXPECT_EQ(PixelAt(p, 18, 10), RED);     // 0 < x < 0.5
    EXPECT_EQ(PixelAt(p, 30, 10), GREEN);   // x > 0.5
}

// Places its draws side by side in one target and checks them together at the end. Each state is
// put back before the next part, apart from the depth function and the last bias, which the next
// test's Reset clears.
TEST_F(FixedFunctionTest, SpecularFlatShadingAndDepthBias)
{
    // The offsets have to match Vertex below: 16 bytes of position, then diffuse at 16 and
    // specular at 20. Usage index 1 is what marks the second colour as specular.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
                                          D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    ASSERT_EQ(dev->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR diffuse, specular;
    };
    dev->SetVertexDeclaration(declaration);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Specular is added after the stages when enabled.
    const Vertex quad[4] = {{0, 0, 0.5f, 1, 0xFF400000u, 0xFF004000u},
                            {4, 0, 0.5f, 1, 0xFF400000u, 0xFF004000u},
                            {0, 4, 0.5f, 1, 0xFF400000u, 0xFF004000u},
                            {4, 4, 0.5f, 1, 0xFF400000u, 0xFF004000u}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    dev->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    Vertex moved[4];
    // The copy lies 4 pixels to the right, so both results stay readable: 0x400000 without
    // specular, and 0x400000 + 0x004000 = 0x404000 with it.
    for (int i = 0; i < 4; ++i) {
        moved[i] = quad[i];
        moved[i].x += 4;
    }
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, moved, sizeof(Vertex));
    dev->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    // Flat shading takes the first vertex's colour.
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    const Vertex triangle[3] = {{8, 0, 0.5f, 1, BLUE, 0}, {16, 0, 0.5f, 1, RED, 0}, {8, 8, 0.5f, 1, GREEN, 0}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex));
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    // Depth bias: the same depth with a negative bias passes LESS.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // This pair is the control: without a bias the second draw at equal depth must lose. Otherwise
    // the results of the biased pairs would prove nothing.
    DrawRect(20, 0, 24, 4, RED, 0.5f);
    DrawRect(20, 0, 24, 4, GREEN, 0.5f);  // equal: fails LESS
    // The state takes the bits of a float. The bias is added to the depth, so 0.5 is stored as
    // 0.499, far more than one step of a 24-bit depth buffer. It has to be set back to 0 before
    // the green draw, or both would be equal again.
    dev->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(-0.001f));
    DrawRect(24, 0, 28, 4, RED, 0.5f);
    dev->SetRenderState(D3DRS_DEPTHBIAS, 0);
    DrawRect(24, 0, 28, 4, GREEN, 0.5f);  // the biased red lies in front
    DrawRect(28, 0, 32, 4, RED, 0.5f);
    dev->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(-0.001f));
    DrawRect(28, 0, 32, 4, GREEN, 0.5f);  // the biased green wins
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_TRUE(Near(PixelAt(p, 1, 1), 0xFF400000u));
    EXPECT_TRUE(Near(PixelAt(p, 5, 1), 0xFF404000u));
    // The three samples lie near different corners of the triangle. Interpolation would mix in red
    // or green towards the other two corners; flat shading gives pure blue at each.
    EXPECT_EQ(PixelAt(p, 9, 1), BLUE);
    EXPECT_EQ(PixelAt(p, 13, 1), BLUE);
    EXPECT_EQ(PixelAt(p, 9, 5), BLUE);
    EXPECT_EQ(PixelAt(p, 21, 1), RED);
    EXPECT_EQ(PixelAt(p, 25, 1), RED);
    EXPECT_EQ(PixelAt(p, 29, 1), GREEN);
}

// Uses two points of 8 pixels, one with sprites and one without, centred 16 pixels apart so they
// do not overlap. The first covers columns and rows 4 to 11, so columns 5 and 10 fall in different
// halves of the texture.
TEST_F(FixedFunctionTest, PointSpritesSpreadTheTextureOverThePoint)
{
    // 2 x 2: red, green over blue, white.
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    texture->LockRect(0, &locked, nullptr, 0);
    const D3DCOLOR texels[4] = {RED, GREEN, BLUE, WHITE};
    // Rows are reached through the pitch, which may be larger than the 8 bytes of two texels: i =
    // 2 gives row 1, column 0.
    for (int i = 0; i < 4; ++i)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + (i / 2) * locked.Pitch)[i % 2] = texels[i];
    texture->UnlockRect(0);
    dev->SetTexture(0, texture);
    dev->SetRenderState(D3DRS_POINTSIZE, FloatBits(8.0f));
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    // The vertex's own coordinate is (0, 0), which is the red texel. The other three colours can
    // therefore appear only if the sprite generates coordinates.
    const ScreenVertex point = {8, 8, 0.5f, 1, WHITE, 0, 0};
    dev->SetVertexDeclaration(ScreenDeclaration());
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(ScreenVertex)), D3D_OK);
    // Without sprites the whole point takes the vertex's coordinate.
    dev->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    // The coordinate (0.75, 0.25) picks the top right texel, so green is expected at opposite
    // corners of this point.
    const ScreenVertex plain = {24, 8, 0.5f, 1, WHITE, 0.75f, 0.25f};
    dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &plain, sizeof(ScreenVertex));
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 5, 5), RED);  // the sprite's top left
    EXPECT_EQ(PixelAt(p, 10, 5), GREEN);
    EXPECT_EQ(PixelAt(p, 5, 10), BLUE);
    EXPECT_EQ(PixelAt(p, 10, 10), WHITE);
    EXPECT_EQ(PixelAt(p, 2, 8), BLACK);  // outside the 8-pixel point
    EXPECT_EQ(PixelAt(p, 21, 5), GREEN);
    EXPECT_EQ(PixelAt(p, 26, 10), GREEN);
}

// First clears each cube face to its own colour, then draws into one face and a plain texture at
// once, and at last samples the cube by direction. The colours from the first step are what the
// last step checks.
TEST_F(FixedFunctionTest, CubeFacesAndMultipleTargetsTakeDrawing)
{
    Ref<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(dev->CreateCubeTexture(4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube, nullptr),
              D3D_OK);
    Ref<IDirect3DSurface9> backBuffer;
    dev->GetRenderTarget(0, &backBuffer);
    // Depth is switched off so that the result rests on colour output alone while the targets
    // change.
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    const D3DCOLOR colors[6] = {RED, GREEN, BLUE, WHITE, 0xFF808080u, 0xFFFF00FFu};
    // The face numbers run +X, -X, +Y, -Y, +Z, -Z. The colours here and the directions further
    // down share that order through the same index.
    for (DWORD face = 0; face < 6; ++face) {
        Ref<IDirect3DSurface9> surface;
        ASSERT_EQ(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface), D3D_OK);
        ASSERT_EQ(dev->SetRenderTarget(0, surface), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, colors[face], 1.0f, 0);
    }
    // Second target: a pixel shader writes both.
    Ref<IDirect3DTexture9> second;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &second, nullptr),
              D3D_OK);
    Ref<IDirect3DSurface9> secondSurface, face0;
    second->GetSurfaceLevel(0, &secondSurface);
    cube->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &face0);
    dev->SetRenderTarget(0, face0);
    ASSERT_EQ(dev->SetRenderTarget(1, secondSurface), D3D_OK);
    const char* text = "void main() { d3d_oC0 = vec4(0.0, 0.0, 1.0, 1.0); d3d_oC1 = vec4(1.0, 1.0, 0.0, 1.0); }";
    const size_t length = std::strlen(text) + 1;
    // Rounds up to whole DWORDs: a header and text of 45 bytes together would take 48 / 4 = 12.
    // The zero fill pads the end.
    std::vector<DWORD> code((sizeof(Vask::Gfx::ShaderCodeHeader) + length + 3) / 4, 0);
    const Vask::Gfx::ShaderCodeHeader header{Vask::Gfx::SHADER_CODE_MAGIC,
                                             Vask::Gfx::SHADER_CODE_HEADER_VERSION,
                                             D3DPS_VERSION(3, 0),
                                             static_cast<DWORD>(code.size() * 4),
                                             static_cast<DWORD>(length),
                                             0,
                                             2,
                                             0};
    std::memcpy(code.data(), &header, sizeof(header));
    std::memcpy(reinterpret_cast<char*>(code.data()) + sizeof(header), text, length);
    Ref<IDirect3DPixelShader9> ps;
    ASSERT_EQ(dev->CreatePixelShader(code.data(), &ps), D3D_OK);
    dev->SetPixelShader(ps);
    // Covers just the top left 2 x 2 pixels of the 4 x 4 targets. In the face, (0, 0) turns blue
    // while (3, 3) keeps the red of the clear. The second texture was not cleared, so only a
    // covered pixel of it is checked.
    DrawRect(0, 0, 2, 2, WHITE);
    dev->SetPixelShader(nullptr);
    // The extra target is detached and the back buffer restored before the cube is sampled, since
    // a texture must not be read while it is being drawn to. Setting target 0 also returns the
    // viewport to the full size.
    dev->SetRenderTarget(1, nullptr);
    dev->SetRenderTarget(0, backBuffer);
    std::vector<uint32_t> p = ReadTarget(face0);
    EXPECT_EQ(PixelAt(p, 0, 0, 4), BLUE);
    EXPECT_EQ(PixelAt(p, 3, 3, 4), RED);
    p = ReadTarget(secondSurface);
    EXPECT_EQ(PixelAt(p, 1, 1, 4), 0xFFFFFF00u);
    // Sample the faces by direction.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    Ref<IDirect3DVertexDeclaration9> declaration;
    dev->CreateVertexDeclaration(elements, &declaration);
    dev->SetVertexDeclaration(declaration);
    // The declaration has no colour, so diffuse counts as opaque white and the default modulate
    // stage passes the texel through unchanged.
    dev->SetTexture(0, cube);
    struct Vertex {
        float x, y, z, rhw, u, v, w;
    };
    // The largest component selects the face. The first direction leans further than the others
    // because +X has the blue corner: -0.5 in y and z gives u = v = 0.75, in the red part, whereas
    // 0.1 would give 0.45 and hit blue.
    const float directions[6][3] = {{1, -0.5f, -0.5f}, {-1, 0.1f, 0.1f}, {0.1f, 1, 0.1f},
                                    {0.1f, -1, 0.1f}, {0.1f, 0.1f, 1},  {0.1f, 0.1f, -1}};
    for (int face = 0; face < 6; ++face) {
        const float x = static_cast<float>(face * 4);
        const float* d = directions[face];
        const Vertex quad[4] = {{x, 8, 0.5f, 1, d[0], d[1], d[2]},
                                {x + 4, 8, 0.5f, 1, d[0], d[1], d[2]},
                                {x, 12, 0.5f, 1, d[0], d[1], d[2]},
                                {x + 4, 12, 0.5f, 1, d[0], d[1], d[2]}};
        dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
    }
    p = ReadTarget();
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(PixelAt(p, static_cast<UINT>(face * 4 + 2), 10), colors[face]) << "face " << face;
}

}  // namespace
}  // namespace GfxTest
