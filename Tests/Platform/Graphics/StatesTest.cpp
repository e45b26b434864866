// Render, texture-stage and sampler states as drawn, and state blocks.
#include "GraphicsTest.h"

namespace GfxTest {
namespace {

// Draws small shapes through the Direct3D 9 device under chosen states and compares the pixels
// read back with colours worked out by hand. The fixture makes stage 0 pass the vertex colour and
// alpha straight through, turns culling off and clears the target, so a pixel depends on the
// vertex colour and on what the test sets. States pile up within a test, because a draw uses
// whatever the calls before it left on the shared device. The last two tests read states back
// instead of drawing.
class StatesTest : public GraphicsTest {
protected:
    void SetUp() override
    {
        GraphicsTest::SetUp();
        // Plain colour from the vertices.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        // Alpha comes from the vertex too; the blending and alpha-test cases feed their source
        // alpha in through it.
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        // With culling off both windings reach the rasteriser, which the stencil test needs for
        // its counter-clockwise triangles.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // A count of 0 with no rectangles clears the whole viewport. Depth 1.0 lets a first draw
        // pass LESSEQUAL, and stencil 0 is the value that the stencil counts start from.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, BLACK, 1.0f, 0);
    }
};

// Each rectangle after the first changes one depth rule over its own area, and the pixel read
// there at the end shows whether the draw was accepted.
TEST_F(StatesTest, DepthTestAndDepthWrites)
{
    // Lays down depth 0.3, against which the next draws inside the 16 x 16 area are compared.
    DrawRect(0, 0, 16, 16, RED, 0.3f);
    DrawRect(0, 0, 8, 8, GREEN, 0.6f);   // behind: hidden
    DrawRect(8, 0, 16, 8, GREEN, 0.3f);  // equal passes LESSEQUAL
    dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    DrawRect(0, 8, 8, 16, BLUE, 0.1f);  // drawn, depth kept at 0.3
    dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // Passes only because the blue draw left the depth alone: 0.2 is nearer than the stored 0.3,
    // but would fail against a stored 0.1.
    DrawRect(0, 8, 4, 16, GREEN, 0.2f);  // in front of 0.3
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    DrawRect(4, 8, 8, 16, RED, 0.9f);  // farther passes GREATER
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // NEVER would reject every pixel if the test still ran, so a blue result proves that ZENABLE
    // overrides ZFUNC.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_NEVER);
    DrawRect(16, 16, 20, 20, BLUE, 0.99f);  // no depth test at all
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 2, 2), RED);
    EXPECT_EQ(PixelAt(p, 10, 2), GREEN);
    EXPECT_EQ(PixelAt(p, 2, 10), GREEN);
    // Red at 0.3, then blue at 0.1 without a depth write, then red again at 0.9 under GREATER.
    // Blue here would mean that the last draw was rejected.
    EXPECT_EQ(PixelAt(p, 6, 10), RED);
    EXPECT_EQ(PixelAt(p, 17, 17), BLUE);
}

// Counts windings in the stencil buffer with colour writes off, then turns the counts into colours
// by drawing once for each expected value with an EQUAL test.
TEST_F(StatesTest, TwoSidedStencilCountsEachWindingApart)
{
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    // In two-sided mode the plain stencil states serve clockwise triangles and the CCW_ states
    // serve counter-clockwise ones. INCR and DECR wrap around, unlike their SAT forms, so
    // decrementing 0 in eight bits gives 255.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    dev->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_DECR);
    // The counting draws must leave no colour, or the area where no count matches would not stay
    // black.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    dev->SetVertexDeclaration(ScreenDeclaration());
    // Clockwise over the left half twice, counter-clockwise over the top half once.
    const ScreenVertex cw[6] = {{0, 0, 0.5f, 1, RED, 0, 0},  {16, 0, 0.5f, 1, RED, 0, 0},
                                {0, 32, 0.5f, 1, RED, 0, 0}, {16, 0, 0.5f, 1, RED, 0, 0},
                                {16, 32, 0.5f, 1, RED, 0, 0}, {0, 32, 0.5f, 1, RED, 0, 0}};
    // The same corner order reversed: both triangles run counter-clockwise and together cover x 0
    // to 32, y 0 to 16.
    const ScreenVertex ccw[6] = {{0, 0, 0.5f, 1, RED, 0, 0},  {0, 16, 0.5f, 1, RED, 0, 0},
                                 {32, 0, 0.5f, 1, RED, 0, 0}, {32, 0, 0.5f, 1, RED, 0, 0},
                                 {0, 16, 0.5f, 1, RED, 0, 0}, {32, 16, 0.5f, 1, RED, 0, 0}};
    // All the counting triangles lie at z 0.5, so the later ones pass LESSEQUAL on equal depth. A
    // failed depth test would take the depth-fail operation instead of the pass operation, and the
    // count would be missing.
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, cw, sizeof(ScreenVertex));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, cw, sizeof(ScreenVertex));
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, ccw, sizeof(ScreenVertex));
    // Show where the stencil holds 1, 2 and 255 (0 decremented with wrapping).
    dev->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
    // Colour writes have to come back before the showing draws, which would otherwise leave no
    // trace.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // KEEP leaves the counts as they are while they are shown; with INCR still set, a pixel
    // matched at 1 would become 2 and be painted again by the next pass.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    const struct {
        DWORD ref;
        D3DCOLOR color;
    } shows[] = {{1, RED}, {2, GREEN}, {255, BLUE}};
    // Each pass covers the whole area but colours only the pixels whose stencil equals the
    // reference, so the three passes do not overwrite each other.
    for (const auto& s : shows) {
        dev->SetRenderState(D3DRS_STENCILREF, s.ref);
        DrawRect(0, 0, 32, 32, s.color);
    }
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 4, 4), RED);     // 2 - 1
    EXPECT_EQ(PixelAt(p, 4, 20), GREEN);  // 2
    EXPECT_EQ(PixelAt(p, 20, 4), BLUE);   // 0 - 1
    // Neither shape reaches the lower right quarter. Its stencil is still 0, which none of the
    // three references matches.
    EXPECT_EQ(PixelAt(p, 20, 20), BLACK);
}

// One blend setup: the target is cleared to dest, source is drawn over it with the listed states,
// and the pixel must come out as expected.
struct BlendCase {
    const char* name;
    // Entries left out of an initialiser are zero, and the loop that applies them skips a zero
    // state, so a case lists only what differs from the defaults.
    DWORD states[8][2];  // render state, value; ended by state 0
    D3DCOLOR dest, source, expected;
};

// Runs every case from the same default states, so a case does not depend on the ones before it.
TEST_F(StatesTest, BlendingCombinesSourceWithTarget)
{
    // SrcAlpha: alpha 0x80 is about 0.502, so red is 255 * 0.502 = 0x80, blue 255 * 0.498 = 0x7F,
    // and alpha 64 + 127 = 0xBF. BothSrcAlpha must give the same although DESTBLEND stands at
    // ZERO, because it sets both factors by itself. RevSubtract takes source from target: 0x80 -
    // 0x20 = 0x60 in red. SeparateAlpha keeps the target's alpha 0x30 under the source's colour.
    // WriteMask lets only green through.
    const BlendCase cases[] = {
        {"SrcAlpha",
            {{D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}},
            0xFF0000FFu, 0x80FF0000u, 0xBF80007Fu},
        {"Additive", {{D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE}}, 0x40102030u,
            0x40203040u, 0x80305070u},
        {"BothSrcAlpha", {{D3DRS_SRCBLEND, D3DBLEND_BOTHSRCALPHA}}, 0xFF0000FFu, 0x80FF0000u, 0xBF80007Fu},
        {"RevSubtract",
            {{D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE}, {D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT}},
            0xFF808080u, 0x10203040u, 0xEF605040u},
        {"BlendFactor",
            {{D3DRS_SRCBLEND, D3DBLEND_BLENDFACTOR}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_BLENDFACTOR,
                0x80FF4000u}},
            0xFF000000u, 0xFFFFFFFFu, 0x80FF4000u},
        {"SeparateAlpha",
            {{D3DRS_SRCBLEND, D3DBLEND_ONE},
            {D3DRS_DESTBLEND, D3DBLEND_ZERO},
            {D3DRS_SEPARATEALPHABLENDENABLE, TRUE},
            {D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO},
            {D3DRS_DESTBLENDALPHA, D3DBLEND_ONE}},
            0x30000000u, 0xFF102030u, 0x30102030u},
        {"WriteMask", {{D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN}},
            0x11223344u, 0xFFFFFFFFu, 0x1122FF44u}};
    // Undoes what an earlier case may have set. The separate alpha factors are not listed, since
    // they have no effect once SEPARATEALPHABLENDENABLE is FALSE again.
    const DWORD defaults[][2] = {{D3DRS_SRCBLEND, D3DBLEND_ONE},           {D3DRS_DESTBLEND, D3DBLEND_ZERO},
                                 {D3DRS_BLENDOP, D3DBLENDOP_ADD},          {D3DRS_BLENDFACTOR, 0xFFFFFFFFu},
                                 {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},  {D3DRS_COLORWRITEENABLE, 0xF}};
    for (const BlendCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& state : defaults)
            dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state[0]), state[1]);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, c.dest, 1.0f, 0);
        // Comes before the case's own states, so that WriteMask can switch blending off again.
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        for (const auto& state : c.states)
            if (state[0])
                dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state[0]), state[1]);
        DrawRect(0, 0, 4, 4, c.source);
        // Compared with a tolerance, since scaling eight-bit channels by fractions such as 0x80 /
        // 255 leaves room for rounding.
        EXPECT_TRUE(Near(PixelAt(ReadTarget(), 1, 1), c.expected));
    }
}

// Draws three squares whose alphas lie just below, at and just above the reference, then checks
// for each comparison which of them were let through.
TEST_F(StatesTest, AlphaTestComparesWithTheReference)
{
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    dev->SetRenderState(D3DRS_ALPHAREF, 0x80);
    const struct {
        DWORD func;
        // Whether a pixel with alpha 0x7F, 0x80 or 0x81 is expected to be drawn, given the
        // reference 0x80.
        bool below, equal, above;
    } cases[] = {{D3DCMP_GREATEREQUAL, false, true, true},
                 {D3DCMP_GREATER, false, false, true},
                 {D3DCMP_LESS, true, false, false},
                 {D3DCMP_NOTEQUAL, true, false, true},
                 {D3DCMP_NEVER, false, false, false}};
    for (const auto& c : cases) {
        dev->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        // Without a new clear, squares drawn by the previous case would still be there and count
        // as passed.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, BLACK, 1.0f, 0);
        DrawRect(0, 0, 4, 4, 0x7F00FF00u);
        DrawRect(4, 0, 8, 4, 0x8000FF00u);
        DrawRect(8, 0, 12, 4, 0x8100FF00u);
        const std::vector<uint32_t> p = ReadTarget();
        // Green differs from the black background, so any other value than BLACK means that the
        // pixel passed. The function number in the message tells which case failed.
        EXPECT_EQ(PixelAt(p, 1, 1) != BLACK, c.below) << c.func;
        EXPECT_EQ(PixelAt(p, 5, 1) != BLACK, c.equal) << c.func;
        EXPECT_EQ(PixelAt(p, 9, 1) != BLACK, c.above) << c.func;
    }
}

// Multiplies a 2 x 2 texture by a half-grey vertex colour in stage 0, then repeats the draw with a
// second stage that adds a constant.
TEST_F(StatesTest, StageModulatesTextureWithVertexColour)
{
    Ref<IDirect3DTexture9> texture;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    auto* row0 = static_cast<uint32_t*>(locked.pBits);
    // The pitch is in bytes and may be larger than two texels, so the second row is found through
    // it and not by counting texels on from row 0.
    auto* row1 = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.pBits) + locked.Pitch);
    row0[0] = 0xFFFF0000u;
    row0[1] = 0xFF00FF00u;
    row1[0] = 0xFF0000FFu;
    row1[1] = 0xFFFFFFFFu;
    texture->UnlockRect(0);
    dev->SetTexture(0, texture);
    // MODULATE multiplies the two colour arguments: a full channel gives 0xFF * 0x80 / 0xFF =
    // 0x80. Alpha still comes from the vertex, as the fixture set it, and stays 0xFF.
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // Eight pixels over two texels give each texel a 4 x 4 block, so x or y of 1 falls in the
    // first texel and 5 in the second.
    DrawRect(0, 0, 8, 8, 0xFF808080u);
    // A second stage adds the texture factor.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    // CURRENT is the result of stage 0, so the product from there goes on into the sum.
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    // Only blue is raised, by 0x20: the white texel ends as 0x80 + 0x20 = 0xA0 in blue, and the
    // red one gains 0x20 where it had none.
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF000020u);
    DrawRect(8, 0, 16, 8, 0xFF808080u);
    const std::vector<uint32_t> p = ReadTarget();
    // Rows are top-down: texel row 0 is drawn at the top.
    EXPECT_TRUE(Near(PixelAt(p, 1, 1), 0xFF800000u));
    EXPECT_TRUE(Near(PixelAt(p, 5, 1), 0xFF008000u));
    EXPECT_TRUE(Near(PixelAt(p, 1, 5), 0xFF000080u));
    EXPECT_TRUE(Near(PixelAt(p, 5, 5), 0xFF808080u));
    EXPECT_TRUE(Near(PixelAt(p, 9, 1), 0xFF800020u));
    EXPECT_TRUE(Near(PixelAt(p, 13, 5), 0xFF8080A0u));
    // Takes the texture off the stage so that the device no longer refers to it when the fixture
    // is torn down.
    dev->SetTexture(0, nullptr);
}

// Draws red through blue fog in three ways. The factor f is the share of the drawn colour that
// remains, and the result is f * red + (1 - f) * blue.
TEST_F(StatesTest, FogTableAndVertexModes)
{
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
    // Render states are DWORDs, so a float is passed as its bit pattern. Start 0 and end 1 make
    // the linear factor (1 - d) / (1 - 0), which is simply 1 - d.
    dev->SetRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
    dev->SetRenderState(D3DRS_FOGEND, FloatBits(1.0f));
    // Per-pixel linear fog on depth (the projection is affine, so z is used).
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    DrawRect(0, 0, 4, 4, RED, 0.25f);
    // Per-vertex linear fog on the distance along z in view space.
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    // Vertex fog takes effect only while the table mode is NONE, which is why the table mode is
    // reset first.
    dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    // No transforms are set, so z 0.5 is also the view distance, and the factor is 0.5. The quad
    // covers pixels 0 to 7 both ways, but at depth 0.5 it fails behind the first rectangle's 0.25,
    // which keeps pixel (1, 1) for the table fog check.
    const SpaceVertex quad[4] = {{-1, 1, 0.5f, RED, 0, 0},
                                 {-0.5f, 1, 0.5f, RED, 0, 0},
                                 {-1, 0.5f, 0.5f, RED, 0, 0},
                                 {-0.5f, 0.5f, 0.5f, RED, 0, 0}};
    dev->SetVertexDeclaration(SpaceDeclaration());
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex));
    // Exponential table fog: factor e^(-d * density).
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
    // Depth 0.5 times density 2 gives e^-1, about 0.368: red 255 * 0.368 = 0x5E and blue the
    // remaining 0xA1. The vertex mode is still linear but is overridden by the table mode.
    dev->SetRenderState(D3DRS_FOGDENSITY, FloatBits(2.0f));
    DrawRect(16, 0, 20, 4, RED, 0.5f);
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_TRUE(Near(PixelAt(p, 1, 1), 0xFFBF0040u));  // factor 0.75
    EXPECT_TRUE(Near(PixelAt(p, 1, 5), 0xFF800080u));   // factor 0.5
    EXPECT_TRUE(Near(PixelAt(p, 17, 1), 0xFF5E00A1u));  // factor e^-1
}

TEST_F(StatesTest, ScissorAndViewportBoundDrawing)
{
    // Right and bottom are exclusive, so pixels 4 to 7 in each direction may be drawn.
    const RECT scissor = {4, 4, 8, 8};
    dev->SetScissorRect(&scissor);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    DrawRect(0, 0, 32, 32, RED);
    // Has to be off before the second draw, whose pixels from 16 on lie wholly outside the scissor
    // rectangle.
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    // Clip space fills the viewport, which sits at (16, 16).
    D3DVIEWPORT9 viewport = {16, 16, 8, 8, 0.0f, 1.0f};
    dev->SetViewport(&viewport);
    // With lighting on, the colour would come from the lighting sum and not directly from the
    // vertices.
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    const SpaceVertex quad[4] = {{-1, 1, 0.5f, GREEN, 0, 0},
                                 {1, 1, 0.5f, GREEN, 0, 0},
                                 {-1, -1, 0.5f, GREEN, 0, 0},
                                 {1, -1, 0.5f, GREEN, 0, 0}};
    dev->SetVertexDeclaration(SpaceDeclaration());
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex));
    const std::vector<uint32_t> p = ReadTarget();
    EXPECT_EQ(PixelAt(p, 3, 3), BLACK);
    EXPECT_EQ(PixelAt(p, 4, 4), RED);
    EXPECT_EQ(PixelAt(p, 7, 7), RED);
    EXPECT_EQ(PixelAt(p, 8, 8), BLACK);
    EXPECT_EQ(PixelAt(p, 15, 15), BLACK);
    // The clip range -1 to 1 maps to 16 to 24. Direct3D 9 puts pixel centres at whole coordinates,
    // and the fill rule keeps the left and top edges but drops the right and bottom ones, so 16
    // and 23 are green and 24 stays black.
    EXPECT_EQ(PixelAt(p, 16, 16), GREEN);
    EXPECT_EQ(PixelAt(p, 23, 23), GREEN);
    EXPECT_EQ(PixelAt(p, 24, 24), BLACK);
}

TEST_F(StatesTest, MaterialLightingWithoutLightsGivesEmissivePlusAmbient)
{
    D3DMATERIAL9 material{};
    // Lit alpha is taken from the diffuse colour only, so 0.5 here becomes the 0x80 in the result;
    // the alphas of the other two colours do not show.
    material.Diffuse = {0.0f, 0.0f, 0.0f, 0.5f};
    material.Ambient = {1.0f, 0.5f, 0.0f, 1.0f};
    material.Emissive = {0.0f, 0.0f, 0.25f, 1.0f};
    dev->SetMaterial(&material);
    // Red is 0.5 * 1.0 = 0x80, green 0.5 * 0.5 = 0x40, and blue has no ambient part, only the
    // emissive 0.25 = 0x40.
    dev->SetRenderState(D3DRS_AMBIENT, 0xFF808080u);
    // The default source is the vertex colour, which would bring in the alpha of GREEN instead of
    // the material's 0.5.
    dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    const SpaceVertex quad[4] = {{-1, 1, 0.5f, GREEN, 0, 0},
                                 {1, 1, 0.5f, GREEN, 0, 0},
                                 {-1, -1, 0.5f, GREEN, 0, 0},
                                 {1, -1, 0.5f, GREEN, 0, 0}};
    dev->SetVertexDeclaration(SpaceDeclaration());
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(SpaceVertex));
    EXPECT_TRUE(Near(PixelAt(ReadTarget(), 5, 5), 0x80804040u));
}

TEST_F(StatesTest, UnsupportedStateIsStoredAndWarnedOnce)
{
    // Drops earlier lines, so that the count below covers only the calls made from here on.
    ClearLog();
    EXPECT_EQ(dev->SetRenderState(D3DRS_WRAP0, 1), D3D_OK);
    // A second, different value shows two things: the latest value is the one stored, and a repeat
    // adds no further warning.
    EXPECT_EQ(dev->SetRenderState(D3DRS_WRAP0, 3), D3D_OK);
    DWORD value = 0;
    dev->GetRenderState(D3DRS_WRAP0, &value);
    EXPECT_EQ(value, 3u);
    int warnings = 0;
    for (const std::string& line : LogLines())
        warnings += line.find("D3DRS_WRAP0") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    // No render state has the number 10. The two calls after it go one past the last texture
    // stage, 7, and the last pixel sampler, 15.
    EXPECT_EQ(dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(10), 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev->SetSamplerState(16, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3DERR_INVALIDCALL);
    // Vertex samplers have a number range of their own above the pixel samplers, so a number over
    // 15 is not refused as such.
    EXPECT_EQ(dev->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), D3D_OK);
}

// Every kind of state goes through a state block: recorded but not applied,
// applied, and captured from the device.
TEST_F(StatesTest, StateBlockRecordsAppliesAndCaptures)
{
    // The values differ from the Direct3D defaults and from what the fixture sets, so a state that
    // the block loses cannot pass unnoticed.
    const struct {
        DWORD state, value;
    } renderStates[] = {{D3DRS_ZENABLE, FALSE},         {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                        {D3DRS_ALPHAREF, 0x40},         {D3DRS_FOGSTART, FloatBits(2.5f)},
                        {D3DRS_STENCILMASK, 0x0F},      {D3DRS_CLIPPLANEENABLE, 3},
                        {D3DRS_COLORWRITEENABLE1, 1},   {D3DRS_BLENDOPALPHA, D3DBLENDOP_MAX}};
    const struct {
        DWORD stage, state, value;
    } stageStates[] = {{0, D3DTSS_COLOROP, D3DTOP_ADD}, {3, D3DTSS_TEXCOORDINDEX, 1}, {7, D3DTSS_CONSTANT, 0x12345678}};
    // Takes the first and the last pixel sampler and one from the separate vertex sampler range.
    const struct {
        DWORD sampler, state, value;
    } samplerStates[] = {{0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
                         {15, D3DSAMP_MAXANISOTROPY, 8},
                         {D3DVERTEXTEXTURESAMPLER2, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}};
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = world._44 = 2.0f;
    const float vsConstant[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float plane[4] = {0, 1, 0, -2};

    ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
    // A nested start is refused but must leave the running recording intact, since the calls below
    // still go into it.
    EXPECT_EQ(dev->BeginStateBlock(), D3DERR_INVALIDCALL);
    for (const auto& r : renderStates)
        dev->SetRenderState(static_cast<D3DRENDERSTATETYPE>(r.state), r.value);
    for (const auto& t : stageStates)
        dev->SetTextureStageState(t.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t.state), t.value);
    for (const auto& s : samplerStates)
        dev->SetSamplerState(s.sampler, static_cast<D3DSAMPLERSTATETYPE>(s.state), s.value);
    dev->SetTransform(D3DTS_WORLD, &world);
    // Two registers of four floats each, so the eight values fill registers 10 and 11.
    dev->SetVertexShaderConstantF(10, vsConstant, 2);
    dev->SetClipPlane(1, plane);
    dev->SetVertexDeclaration(SpaceDeclaration());
    Ref<IDirect3DStateBlock9> block;
    ASSERT_EQ(dev->EndStateBlock(&block), D3D_OK);

    // Recording changed nothing on the device.
    DWORD value = 0;
    // The block holds ZENABLE as FALSE; reading TRUE here proves that the call went into the block
    // and not to the device.
    dev->GetRenderState(D3DRS_ZENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DZB_TRUE));
    Ref<IDirect3DVertexDeclaration9> declaration;
    dev->GetVertexDeclaration(&declaration);
    EXPECT_EQ(declaration.get(), nullptr);

    ASSERT_EQ(block->Apply(), D3D_OK);
    // Reads each recorded state back from the device into the shared value variable and compares
    // it with the tables above, so a new table row is checked without further code.
    auto expectApplied = [&]() {
        for (const auto& r : renderStates) {
            dev->GetRenderState(static_cast<D3DRENDERSTATETYPE>(r.state), &value);
            EXPECT_EQ(value, r.value) << "render state " << r.state;
        }
        for (const auto& t : stageStates) {
            dev->GetTextureStageState(t.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(t.state), &value);
            EXPECT_EQ(value, t.value) << "stage state " << t.state;
        }
        for (const auto& s : samplerStates) {
            dev->GetSamplerState(s.sampler, static_cast<D3DSAMPLERSTATETYPE>(s.state), &value);
            EXPECT_EQ(value, s.value) << "sampler state " << s.state;
        }
        D3DMATRIX matrix{};
        dev->GetTransform(D3DTS_WORLD, &matrix);
        EXPECT_EQ(std::memcmp(&matrix, &world, sizeof(matrix)), 0);
        float constants[8] = {};
        dev->GetVertexShaderConstantF(10, constants, 2);
        EXPECT_EQ(std::memcmp(constants, vsConstant, sizeof(constants)), 0);
        float p[4] = {};
        dev->GetClipPlane(1, p);
        EXPECT_EQ(std::memcmp(p, plane, sizeof(p)), 0);
        dev->GetVertexDeclaration(&declaration);
        EXPECT_EQ(declaration.get(), SpaceDeclaration());
    };
    expectApplied();

    // Capture takes the device's values of the recorded states only.
    dev->SetRenderState(D3DRS_ALPHAREF, 0x99);
    // Dithering was never recorded, so capturing must pass over it even though its value has
    // changed.
    dev->SetRenderState(D3DRS_DITHERENABLE, TRUE);
    ASSERT_EQ(block->Capture(), D3D_OK);
    // Both states move away from their values at the capture, so that applying the block shows
    // which of them it holds: ALPHAREF returns to 0x99, not to the first recorded 0x40, while
    // dithering stays FALSE.
    dev->SetRenderState(D3DRS_ALPHAREF, 0);
    dev->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    block->Apply();
    dev->GetRenderState(D3DRS_ALPHAREF, &value);
    EXPECT_EQ(value, 0x99u);
    dev->GetRenderState(D3DRS_DITHERENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(FALSE));
}

}  // namespace
}  // namespace GfxTest
