// The statements of "Pass" blocks: every state and value name, the literal
// syntaxes, textures, shaders, constants and the malformed lines.
#include "RenderSystem/EffectStatements.h"
#include "RenderSystem/RenderStateBlock.h"
#include "RenderSystem/ShaderParams.h"
#include "RenderSystem/Texture.h"
#include "ShaderFXTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace Vask;
using ShaderFXTest::Lines;

// Parses the lines as one pass block.
bool ParseBlock(RenderStateBlock& block, Lines& lines, ShaderParams* params = nullptr,
                TextureArray* textures = nullptr)
{
    const LineRange range{0, lines.script.GetLineCount()};
    // Parse takes the textures before the parameters, the reverse of this helper's own order.
    // Either may be null when the statements use none.
    return block.Parse(lines.script, range, textures, params);
}

// Returns the first pair with that state. The value is left as it was when there is none, so
// callers test the result before they use it.
bool FindPair(const GrowArray<StatePair>& pairs, uint32_t state, uint32_t& value)
{
    for (const StatePair& pair : pairs) {
        if (pair.state == state) {
            value = pair.value;
            return true;
        }
    }
    return false;
}

uint32_t FloatBits(float f)
{
    uint32_t bits;
    // Copies the bytes instead of converting the number: 1.0f gives 0x3F800000, which is how
    // Direct3D takes float states through a 32-bit argument.
    std::memcpy(&bits, &f, 4);
    return bits;
}

// The literal "1" read as a state of the given type.
uint32_t OneOfType(uint32_t type)
{
    // Integer and colour states keep the plain number 1; a float state stores the bits of 1.0f.
    return type == STATE_TYPE_FLOAT ? FloatBits(1.0f) : 1u;
}

// Pins the size of the six name tables and a sample of entries, so a name lost, added or given
// another number shows up here before the parsing tests.
TEST(PassStatementTables, HoldTheDirect3DNamesAndNumbers)
{
    EXPECT_EQ(RenderStateNames().GetCount(), 103);
    EXPECT_EQ(TextureStageStateNames().GetCount(), 18);
    EXPECT_EQ(SamplerStateNames().GetCount(), 13);
    EXPECT_EQ(RenderStateValueNames().GetCount(), 81);
    EXPECT_EQ(TextureStageValueNames().GetCount(), 49);
    EXPECT_EQ(SamplerValueNames().GetCount(), 13);

    struct Known {
        int32_t id;
        uint32_t expected;
    };
    // An id carries the type in its upper 16 bits and the Direct3D number in the lower 16.
    // FOGSTART is the float type with 36. Names are found in any case, as zenable and
    // TextureFactor show. MIPMAPLODBIAS counts as an integer state, unlike BUMPENVLOFFSET.
    const Known known[] = {
        {FindRenderStateId("zenable"), (STATE_TYPE_INT << 16) | 7},
        {FindRenderStateId("FOGSTART"), (STATE_TYPE_FLOAT << 16) | 36},
        {FindRenderStateId("TextureFactor"), (STATE_TYPE_COLOR << 16) | 60},
        {FindRenderStateId("WRAP15"), (STATE_TYPE_INT << 16) | 205},
        {FindRenderStateId("BLENDOPALPHA"), (STATE_TYPE_INT << 16) | 209},
        {FindTextureStageStateId("BUMPENVLOFFSET"), (STATE_TYPE_FLOAT << 16) | 23},
        {FindTextureStageStateId("CONSTANT"), (STATE_TYPE_COLOR << 16) | 32},
        {FindSamplerStateId("BORDERCOLOR"), (STATE_TYPE_COLOR << 16) | 4},
        {FindSamplerStateId("MIPMAPLODBIAS"), (STATE_TYPE_INT << 16) | 8},
        {FindSamplerStateId("DMAPOFFSET"), (STATE_TYPE_INT << 16) | 13},
    };
    for (const Known& k : known)
        EXPECT_EQ(static_cast<uint32_t>(k.id), k.expected);
    // MAGFILTER belongs to the samplers, so the render state lookup answers -1 and does not search
    // the other families.
    EXPECT_EQ(FindRenderStateId("MAGFILTER"), -1);
    uint32_t value = 0;
    // The same word has a different number in each family: NONE is 1 for render states and 0 for
    // samplers. That is why each family needs its own value table.
    EXPECT_TRUE(ParseRenderStateValue("NONE", STATE_TYPE_INT, value));
    EXPECT_EQ(value, 1u);
    EXPECT_TRUE(ParseSamplerStateValue("none", STATE_TYPE_INT, value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(ParseTextureStageStateValue("ADD", STATE_TYPE_INT, value));
    EXPECT_EQ(value, 7u);
}

TEST(PassStatements, EveryStateNameSetsItsState)
{
    // The order fixes the meaning of the family index below: 0 render states, 1 texture stage
    // states, 2 sampler states.
    const StateNameTable* families[3] = {&RenderStateNames(), &TextureStageStateNames(), &SamplerStateNames()};
    for (int family = 0; family < 3; ++family) {
        const StateNameTable& table = *families[family];
        for (int32_t i = 0; i < table.GetCount(); ++i) {
            const StateNameEntry& entry = table.GetEntry(i);
            std::string line = entry.name;
            // Texture stage and sampler states must name a stage, render states have none. Stage 3
            // is used so that a parser which ignored the index and wrote to stage 0 would fail.
            if (family > 0)
                line += "[3]";
            line += " = 1";
            Lines lines({line.c_str()});
            RenderStateBlock block;
            ASSERT_TRUE(ParseBlock(block, lines)) << line;
            const GrowArray<StatePair>& pairs = family == 0   ? block.GetRenderStates()
                                                : family == 1 ? block.GetTextureStageStates(3)
                                                              : block.GetSamplerStates(3);
            uint32_t value = 0;
            // The table's value is an id with the type packed in, while the block stores the bare
            // state number, so the type is split off before the search.
            ASSERT_TRUE(FindPair(pairs, StateIdState(entry.value), value)) << line;
            EXPECT_EQ(value, OneOfType(StateIdType(entry.value))) << line;
        }
    }
}

// Writes every value name of a family to one integer state of that family. The parser does not ask
// whether the value makes sense for that state, so a single key is enough for the whole table.
TEST(PassStatements, EveryValueNameGivesItsNumberInItsFamily)
{
    struct Family {
        const StateNameTable* values;
        const char* key;  // an integer state of the family
        int32_t stage;    // -1 render state, 0 texture stage, 1 sampler
    };
    // The index 2 in the keys has to match the stage read back below. The last number chooses
    // which of the block's lists is searched.
    const Family families[] = {{&RenderStateValueNames(), "ZFUNC", -1},
                               {&TextureStageValueNames(), "COLORARG1[2]", 0},
                               {&SamplerValueNames(), "ADDRESSU[2]", 1}};
    for (const Family& family : families) {
        for (int32_t i = 0; i < family.values->GetCount(); ++i) {
            const StateNameEntry& entry = family.values->GetEntry(i);
            const std::string line = std::string(family.key) + " = " + entry.name;
            Lines lines({line.c_str()});
            RenderStateBlock block;
            ASSERT_TRUE(ParseBlock(block, lines)) << line;
            uint32_t value = 0xDEAD;
            if (family.stage < 0)
                ASSERT_TRUE(FindPair(block.GetRenderStates(), D3DRS_ZFUNC, value)) << line;
            else if (family.stage == 0)
                ASSERT_TRUE(FindPair(block.GetTextureStageStates(2), D3DTSS_COLORARG1, value)) << line;
            else
                ASSERT_TRUE(FindPair(block.GetSamplerStates(2), D3DSAMP_ADDRESSU, value)) << line;
            // The name's number must arrive unchanged; for integer states nothing is converted on
            // the way.
            EXPECT_EQ(value, entry.value) << line;
        }
    }
}

// The sampler flag counts only when a stage is given; for a render state, with stage -1, it is not
// looked at.
struct StateCase {
    const char* line;
    int32_t stage;  // -1 render state, else the stage of a stage or sampler state
    bool sampler;
    uint32_t state;
    uint32_t value;
};

class PassStateValues : public ::testing::TestWithParam<StateCase> {};

TEST_P(PassStateValues, AreReadAsTheStatementSays)
{
    const StateCase& c = GetParam();
    Lines lines({c.line});
    RenderStateBlock block;
    ASSERT_TRUE(ParseBlock(block, lines)) << c.line;
    // The stage is tested first, so the negative stage of a render state never reaches the lists
    // that are indexed by stage.
    const GrowArray<StatePair>& pairs = c.stage < 0 ? block.GetRenderStates()
                                        : c.sampler ? block.GetSamplerStates(c.stage)
                                                    : block.GetTextureStageStates(c.stage);
    uint32_t value = 0;
    ASSERT_TRUE(FindPair(pairs, c.state, value)) << c.line;
    // Float values are compared by their bits, so the literal must be read to exactly the float
    // the compiler makes of it.
    EXPECT_EQ(value, c.value) << c.line;
}

// Flags joined by | or by a lone x are combined: red 1, green 2 and blue 4 give 7, red and alpha 8
// give 9. A colour of three numbers gets alpha 255, so 255,128,0 is 0xFFFF8000; a fourth number is
// the alpha and keeps its low byte, so 260 becomes 4. The literal -1 is stored as float bits in
// FOGSTART and as 0xFFFFFFFF in MIPMAPLODBIAS, following the type of the state.
INSTANTIATE_TEST_SUITE_P(
    Literals, PassStateValues,
    ::testing::Values(
        StateCase{"COLORWRITEENABLE = ENABLE_RED | ENABLE_GREEN | ENABLE_BLUE", -1, false, D3DRS_COLORWRITEENABLE, 7},
        StateCase{"COLORWRITEENABLE = ENABLE_RED x ENABLE_ALPHA", -1, false, D3DRS_COLORWRITEENABLE, 9},
        StateCase{"ZFUNC = <LESSEQUAL>", -1, false, D3DRS_ZFUNC, 4},
        StateCase{"zfunc = lessequal;", -1, false, D3DRS_ZFUNC, 4},
        StateCase{"FOGSTART = 0.5", -1, false, D3DRS_FOGSTART, FloatBits(0.5f)},
        StateCase{"FOGEND = .25f", -1, false, D3DRS_FOGEND, FloatBits(0.25f)},
        StateCase{"FOGDENSITY = 2.", -1, false, D3DRS_FOGDENSITY, FloatBits(2.0f)},
        StateCase{"FOGSTART = -1", -1, false, D3DRS_FOGSTART, FloatBits(-1.0f)},
        StateCase{"DEPTHBIAS = -0.0005", -1, false, D3DRS_DEPTHBIAS, FloatBits(-0.0005f)},
        StateCase{"SLOPESCALEDEPTHBIAS = -1.5f", -1, false, D3DRS_SLOPESCALEDEPTHBIAS, FloatBits(-1.5f)},
        StateCase{"MIPMAPLODBIAS[0] = -1", 0, true, D3DSAMP_MIPMAPLODBIAS, 0xFFFFFFFFu},
        StateCase{"ALPHAREF = 0x80", -1, false, D3DRS_ALPHAREF, 0x80},
        StateCase{"TEXTUREFACTOR = 255,128,0", -1, false, D3DRS_TEXTUREFACTOR, 0xFFFF8000u},
        StateCase{"BLENDFACTOR = 1,2,3,260", -1, false, D3DRS_BLENDFACTOR, 0x04010203u},
        StateCase{"FOGCOLOR = 0x40FF0000", -1, false, D3DRS_FOGCOLOR, 0x40FF0000u},
        StateCase{"CULLMODE = NONE", -1, false, D3DRS_CULLMODE, 1},
        StateCase{"MIPFILTER[1] = NONE", 1, true, D3DSAMP_MIPFILTER, 0},
        StateCase{"MAGFILTER[0] = LINEAR", 0, true, D3DSAMP_MAGFILTER, 2},
        StateCase{"COLOROP[7] = ADD", 7, false, D3DTSS_COLOROP, 7},
        StateCase{"TEXCOORDINDEX[1] = CAMERASPACEREFLECTIONVECTOR | 1", 1, false, D3DTSS_TEXCOORDINDEX, 0x30001},
        StateCase{"BUMPENVMAT00[0] = 0.5", 0, false, D3DTSS_BUMPENVMAT00, FloatBits(0.5f)}));

// The message is a part of the expected log text, not the whole line.
struct BadStatement {
    const char* line;
    const char* message;
};

class PassStatementErrors : public ::testing::TestWithParam<BadStatement> {};

// Each bad statement must fail the whole block, name the place in the log and raise the flag that
// marks a failed effect load.
TEST_P(PassStatementErrors, AreLoggedWithFileAndLineAndFailTheBlock)
{
    VaskTest::LogCapture log;
    // The flag is shared by the whole program, so it is cleared first to show that this block
    // raised it, and again at the end for the tests that follow.
    SetEffectLoadFailed(false);
    Lines lines({"ZENABLE = TRUE", GetParam().line});
    RenderStateBlock block;
    EXPECT_FALSE(ParseBlock(block, lines)) << GetParam().line;
    EXPECT_TRUE(log.Contains(GetParam().message)) << log.Text();
    EXPECT_TRUE(log.Contains("(2)]")) << log.Text();
    EXPECT_TRUE(EffectLoadFailed());
    SetEffectLoadFailed(false);
}

// Several rows sit just past a limit: stage 8 is refused where 7 is accepted, and vertex constant
// 257 where 256 is accepted. MAGFILTER without an index is looked up as a render state and is
// therefore unknown. Literal constants need four numbers, and an fx function must belong to the
// same kind of shader as the statement it is used in.
INSTANTIATE_TEST_SUITE_P(
    Malformed, PassStatementErrors,
    ::testing::Values(
        BadStatement{"ZENABLE TRUE", "Not enough args"}, BadStatement{"ZENABLE : TRUE", "Possibly in '='"},
        BadStatement{"MAGFILTER = LINEAR", "Unknown token <MAGFILTER>"},
        BadStatement{"COLOROP[8] = DISABLE", "Invalid array index"},
        BadStatement{"SKINNING = HARDWARE", "Unknown token <SKINNING>"},
        BadStatement{"ZFUNC = SIDEWAYS", "unknown value type"},
        BadStatement{"FOGSTART = -x", "unknown value type"},
        BadStatement{"Texture[8] = <diffuse>", "Invalid texture stage index"},
        BadStatement{"Texture[0] = <>", "Unknown parameter value, shader"},
        BadStatement{"Texture[0] = <nosuch>", "Unknown parameter value <nosuch>"},
        BadStatement{"Texture[0] = bogus", "Unknown token"},
        BadStatement{"TEXTUREFILTERING[0] = BLURRY", "Invalid parameter"},
        BadStatement{"PixelShader = ps_9_9(\"x.psh\")", "Invalid parameter"},
        BadStatement{"PixelShader = ps_2_0(x.psh)", "Invalid parameter"},
        BadStatement{"VertexShader = vs_2_0(\"x.vsh\",)", "Invalid parameter"},
        BadStatement{"MULTIPLELIGHTS = maybe", "Invalid parameter"},
        BadStatement{"MATERIALDIFFUSE = nosuch", "Invalid parameter"},
        BadStatement{"PixelShaderConstant = <1,2,3,4>", "Array index not specified in PixelShaderConstant"},
        BadStatement{"VertexShaderConstant[257] = <0,0,0,0>", "Invalid array index in VertexShaderConstant"},
        BadStatement{"PixelShaderConstant[0] = <0.5,0.5>", "Invalid constants count in PixelShaderConstant"},
        BadStatement{"PixelShaderConstant[0] = nobrackets", "Invalid parameter for PixelShaderConstant"},
        BadStatement{"PixelShaderConstant[0] = fx_ps_constantsF(1)", "must be (2)"},
        BadStatement{"PixelShaderConstant[0] = fx_vs_constantsF(0,4)", "Unsupported ps fx function"},
        BadStatement{"VertexShaderConstant[0] = fx_ps_constantsF(0,4)", "Unsupported vs fx function"},
        BadStatement{"VertexShaderConstant[0] = LightDiffuse()", "must be at least 1"}));

// Parses one block that mixes most kinds of statement, then checks where each ended up: stage
// textures, recorded states, bindings to parameters, or shader keys.
TEST(PassStatements, TexturesMaterialsShadersAndLightSettings)
{
    // The global parameters outlive this test, so the texture is added only if it is not there
    // yet, and its index is looked up instead of assumed.
    const int32_t diffuse = GlobalShaderParams.FindTexture("diffuse") >= 0 ? GlobalShaderParams.FindTexture("diffuse")
                                                                            : GlobalShaderParams.AddTexture("diffuse", nullptr);
    // The order of adding sets the indices: detail is 0 and bump is 1, which is checked on stage 1
    // below.
    ShaderParams own;
    own.AddTexture("detail", nullptr);
    own.AddTexture("bump", nullptr);
    own.AddColor("Shine", 0.5f, 0.25f, 1.0f, 1.0f);
    own.AddFloat("Gloss", 12.0f);
    own.AddInt("Ref", 100);
    TextureArray textures;
    textures.SetOwnsReferences(false);
    textures.Resize(2);
    // The block ends with the closing brace, which the parser must accept inside the range without
    // reporting an error.
    Lines lines({
        "Texture[0] = < diffuse >",
        "Texture[1] = <bump>",
        "Texture[2] = null",
        "MATERIALDIFFUSE = 255,128,0",
        "MATERIALSPECULAR = Shine",
        "MATERIALPOWER = Gloss",
        "ALPHAREF = Ref",
        "TEXTUREFILTERING[3] = ANISOTROPIC",
        "PixelShader = ps_2_0(\"ps:Lit.psh\",specmask)",
        "VertexShader = vs_2_0(\"vs:Lit.vsh\",pointlights=2,fog,texcoords=2,projectors=1)",
        "MULTIPLELIGHTS = true",
        "MULTIPLELIGHTSSTATES = FALSE",
        "SKIPLIGHTS = 2",
        "}",
    });
    RenderStateBlock block;
    ASSERT_TRUE(ParseBlock(block, lines, &own, &textures));

    // diffuse is not among the block's own parameters, so it is found in the global ones; bump is
    // found in the block's own and refers to the array passed in.
    EXPECT_TRUE(block.GetStageTexture(0).global);
    EXPECT_EQ(block.GetStageTexture(0).index, diffuse);
    EXPECT_FALSE(block.GetStageTexture(1).global);
    EXPECT_EQ(block.GetStageTexture(1).array, &textures);
    EXPECT_EQ(block.GetStageTexture(1).index, 1);
    // A stage set to null has its texture taken away, while a stage that no statement names is
    // left alone; the two marks must stay distinct.
    EXPECT_EQ(block.GetStageTexture(2).index, STAGE_NO_TEXTURE);
    EXPECT_EQ(block.GetStageTexture(3).index, STAGE_UNCONTROLLED);
    // Stages 0 to 2 have a texture statement. The filtering set on stage 3 does not raise this
    // count.
    EXPECT_EQ(block.GetStageCount(), 3);

    const D3DMATERIAL9& material = block.GetMaterial();
    // Colour bytes are divided by 255, so 128 becomes about 0.502, and the alpha left out becomes
    // 1.
    EXPECT_FLOAT_EQ(material.Diffuse.r, 1.0f);
    EXPECT_FLOAT_EQ(material.Diffuse.g, 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(material.Diffuse.b, 0.0f);
    EXPECT_FLOAT_EQ(material.Diffuse.a, 1.0f);
    // The parameter's present value is already in the material, although it is also bound and can
    // be read again later.
    EXPECT_FLOAT_EQ(material.Specular.g, 0.25f);
    EXPECT_FLOAT_EQ(material.Power, 12.0f);
    // Bindings to the specular colour and the power take the material out of
    // the recorded state.
    EXPECT_FALSE(block.GetFlags() & RSB_MATERIAL);
    // The bindings stand in the order of their statements: Shine, Gloss, Ref. Textures and literal
    // values do not appear here.
    ASSERT_EQ(block.GetDynamicBindings().Count(), 3);
    EXPECT_EQ(block.GetDynamicBindings()[0].target, TARGET_MATERIAL_SPECULAR);
    EXPECT_EQ(block.GetDynamicBindings()[0].kind, BINDING_COLOR);
    EXPECT_EQ(block.GetDynamicBindings()[1].target, TARGET_MATERIAL_POWER);
    EXPECT_EQ(block.GetDynamicBindings()[2].target, TARGET_RENDER_STATE);
    EXPECT_EQ(block.GetDynamicBindings()[2].kind, BINDING_INT);
    // For a render state the binding's first number is the state to set; the value itself comes
    // from the parameter.
    EXPECT_EQ(block.GetDynamicBindings()[2].a, D3DRS_ALPHAREF);

    uint32_t value = 0;
    // One filtering word sets several sampler states: ANISOTROPIC gives 3 for minification, but 2,
    // linear, between mip levels.
    ASSERT_TRUE(FindPair(block.GetSamplerStates(3), D3DSAMP_MINFILTER, value));
    EXPECT_EQ(value, 3u);
    ASSERT_TRUE(FindPair(block.GetSamplerStates(3), D3DSAMP_MIPFILTER, value));
    EXPECT_EQ(value, 2u);

    EXPECT_STREQ(block.GetPixelShaderName(), "ps:Lit.psh");
    // The version has the form of a Direct3D version token: 0xFFFF for pixel or 0xFFFE for vertex
    // shaders, then major and minor number, so 2_0 ends in 0200.
    EXPECT_EQ(block.GetPixelShaderVersion(), 0xFFFF0200u);
    EXPECT_EQ(block.GetPixelShaderKey().flags, 1u);
    EXPECT_EQ(block.GetVertexShaderVersion(), 0xFFFE0200u);
    const VertexShaderKey& key = block.GetVertexShaderKey();
    // Lighting was not written in the statement; asking for point lights turns it on.
    EXPECT_EQ(key.flags, VSKEY_FOG | VSKEY_LIGHTING);
    EXPECT_EQ(key.pointLights, 2);
    EXPECT_EQ(key.directionalLights, 0);
    // The low byte holds the texture coordinate count 2 and the next byte the projector count 1,
    // which together make 0x102.
    EXPECT_EQ(key.texCoords, 0x102u);
    EXPECT_TRUE(block.GetFlags() & RSB_MULTIPLE_LIGHTS);
    // The flag has the negative sense, so it is the value FALSE that sets it.
    EXPECT_TRUE(block.GetFlags() & RSB_NO_MULTIPLE_LIGHT_STATES);
    EXPECT_EQ(block.GetSkipLights(), 2);
}

// Checks the reading of a shader reference apart from any block: first the version and the file
// name, then the words after it, which become the key.
TEST(PassStatements, ShaderReferencesAndDefineWords)
{
    struct Case {
        const char* text;
        uint32_t version;
        uint32_t flags;
        int32_t pointLights;
        int32_t dirLights;
        uint32_t texCoords;
    };
    // Words are read in any case and unknown ones are skipped without an error. Without a
    // texcoords word the count is 1. The count keeps one byte, so 300 becomes 44. The _sw version
    // is accepted but reported as version 0, with its words still read. Two skinning words set
    // both flags.
    const Case cases[] = {
        {"vs_2_0(\"a.vsh\",pointlights=2,fog)", 0xFFFE0200, VSKEY_FOG | VSKEY_LIGHTING, 2, 0, 1},
        {"VS_1_1(\"a.vsh\")", 0xFFFE0101, 0, 0, 0, 1},
        {"vs_3_0_sw(\"a.vsh\",dirlights=1,skinned4,noambient)", 0,
         VSKEY_LIGHTING | VSKEY_SKINNED_4 | VSKEY_NO_AMBIENT, 0, 1, 1},
        {"vs_2_0(\"a.vsh\",VCOLORS,batched,deform,intensity,ambientcube,sharmonics,specular,unknown)", 0xFFFE0200,
         VSKEY_VERTEX_COLORS | VSKEY_BATCHING | VSKEY_DEFORM | VSKEY_INTENSITY | VSKEY_AMBIENT_CUBE |
             VSKEY_SPHERICAL_HARMONICS | VSKEY_SPECULAR,
         0, 0, 1},
        {"vs_2_0(\"a.vsh\",texcoords=300,skinned2,skinned3,lighting)", 0xFFFE0200,
         VSKEY_SKINNED_2 | VSKEY_SKINNED_3 | VSKEY_LIGHTING, 0, 0, 300 & 0xFF},
    };
    for (const Case& c : cases) {
        ShaderReference reference;
        ASSERT_TRUE(ParseShaderReference(c.text, reference)) << c.text;
        EXPECT_EQ(reference.version, c.version) << c.text;
        EXPECT_STREQ(reference.file, "a.vsh");
        const VertexShaderKey key = ParseVertexShaderDefines(reference);
        EXPECT_EQ(key.flags, c.flags) << c.text;
        EXPECT_EQ(key.pointLights, c.pointLights) << c.text;
        EXPECT_EQ(key.directionalLights, c.dirLights) << c.text;
        EXPECT_EQ(key.texCoords, c.texCoords) << c.text;
    }
    ShaderReference reference;
    ASSERT_TRUE(ParseShaderReference("NULL", reference));
    // NULL is a valid reference that means no shader, so parsing succeeds and the flag tells it
    // apart from a named file.
    EXPECT_TRUE(reference.none);
    // The same variable is used again after NULL, so parsing has to replace what the earlier text
    // left in it. The unknown word x does not hide SpecMask behind it.
    ASSERT_TRUE(ParseShaderReference("ps_1_4(\"p.psh\",x,SpecMask)", reference));
    EXPECT_EQ(reference.version, 0xFFFF0104u);
    EXPECT_EQ(ParsePixelShaderDefines(reference).flags, 1u);
    // A missing closing bracket is refused, and so is a space between the version and the opening
    // bracket in the next line.
    EXPECT_FALSE(ParseShaderReference("ps_2_0(\"p.psh\",x", reference));
    EXPECT_FALSE(ParseShaderReference("ps_2_0 (\"p.psh\")", reference));
}

TEST(PassStatements, ShaderConstantsFromFunctionsParametersAndLiterals)
{
    // Added only once, for the same reason as the global texture above: the global parameters stay
    // for the whole run.
    if (GlobalShaderParams.FindColor("Sky") < 0)
        GlobalShaderParams.AddColor("Sky", 0, 0, 1, 1);
    ShaderParams own;
    own.AddColor("Tint", 1, 1, 1, 1);
    // A constant register holds four floats, so Bones fills 6 registers, Weights fills 8 / 4 = 2,
    // and Odd, with 6 floats, fills no whole number of them.
    own.AddArray("Bones", SHADER_ARRAY_VECTOR4, 6, nullptr);
    own.AddArray("Weights", SHADER_ARRAY_FLOAT, 8, nullptr);
    own.AddArray("Odd", SHADER_ARRAY_FLOAT, 6, nullptr);
    Lines lines({
        "VertexShaderConstant[10] = LightPosition(4)",
        "VertexShaderConstant[14] = LightDiffuse(2,3)",
        "PixelShaderConstant[2] = LightSpecular(1)",
        "VertexShaderConstant[4] = fx_vs_constantsF(8,4)",
        "PixelShaderConstant[5] = fx_ps_constantsF(0,2)",
        "PixelShaderConstant[3] = static<Bones>(1)",
        "VertexShaderConstant[20] = <Bones>",
        "VertexShaderConstant[30] = <Weights>",
        "PixelShaderConstant[1] = <Tint>",
        "PixelShaderConstant[6] = static<Sky>",
        "PixelShaderConstant[0] = <0.5,0.5,0.5,1>",
        "VertexShaderConstant[256] = <-1,2.5,x,4>",
    });
    RenderStateBlock block;
    ASSERT_TRUE(ParseBlock(block, lines, &own));

    // LightPosition(4) has one argument, the number of lights, and starts at light 0.
    // LightDiffuse(2,3) starts at light 2 and takes 3.
    ASSERT_EQ(block.GetLightVSRefs().Count(), 2);
    EXPECT_EQ(block.GetLightVSRefs()[0].reg, 10);
    EXPECT_EQ(block.GetLightVSRefs()[0].count, 4);
    EXPECT_EQ(block.GetLightVSRefs()[0].firstLight, 0);
    EXPECT_EQ(block.GetLightVSRefs()[0].kind, 1);
    EXPECT_EQ(block.GetLightVSRefs()[1].firstLight, 2);
    EXPECT_EQ(block.GetLightVSRefs()[1].count, 3);
    EXPECT_EQ(block.GetLightVSRefs()[1].kind, 0);
    ASSERT_EQ(block.GetLightPSRefs().Count(), 1);
    EXPECT_EQ(block.GetLightPSRefs()[0].kind, 3);
    const uint32_t flags = block.GetFlags();
    // The mask includes the attenuation flag but the expected value does not, so this also checks
    // that no unused light data is asked for.
    EXPECT_EQ(flags & (RSB_LIGHT_POSITIONS | RSB_LIGHT_DIFFUSE | RSB_LIGHT_SPECULAR | RSB_LIGHT_ATTENUATION),
              RSB_LIGHT_POSITIONS | RSB_LIGHT_DIFFUSE | RSB_LIGHT_SPECULAR);
    EXPECT_TRUE(flags & RSB_LIGHTS);
    EXPECT_TRUE(flags & RSB_GLOBAL_VS_CONSTANTS);
    EXPECT_TRUE(flags & RSB_GLOBAL_PS_CONSTANTS);
    ASSERT_EQ(block.GetGlobalVSRefs().Count(), 1);
    EXPECT_EQ(block.GetGlobalVSRefs()[0].reg, 4);
    // The first argument of the fx function is the source index 8 and the second the count 4; the
    // register 4 comes from the index on the left.
    EXPECT_EQ(block.GetGlobalVSRefs()[0].first, 8);
    EXPECT_EQ(block.GetGlobalVSRefs()[0].count, 4);

    // The two statements with the word static land here, the three without it in the dynamic list.
    ASSERT_EQ(block.GetStaticBindings().Count(), 2);
    EXPECT_EQ(block.GetStaticBindings()[0].kind, BINDING_VECTOR4);
    // The number in brackets limits the binding to one row. Without it the whole array is bound,
    // which gives the 6 and 2 checked for Bones and Weights below.
    EXPECT_EQ(block.GetStaticBindings()[0].b, 1);
    EXPECT_EQ(block.GetStaticBindings()[0].a, 3);
    // Sky is not among the block's own parameters, so the binding has to point at the global set.
    EXPECT_EQ(block.GetStaticBindings()[1].params, &GlobalShaderParams);
    ASSERT_EQ(block.GetDynamicBindings().Count(), 3);
    EXPECT_EQ(block.GetDynamicBindings()[0].b, 6);
    EXPECT_EQ(block.GetDynamicBindings()[1].b, 2);
    EXPECT_EQ(block.GetDynamicBindings()[2].kind, BINDING_COLOR);
    EXPECT_EQ(block.GetDynamicBindings()[2].target, TARGET_PS_CONSTANT);

    // Constants written as numbers are stored in the block itself and need no binding.
    ASSERT_EQ(block.GetPixelShaderConstants().Count(), 1);
    EXPECT_FLOAT_EQ(block.GetPixelShaderConstants()[0].value[3], 1.0f);
    ASSERT_EQ(block.GetVertexShaderConstants().Count(), 1);
    EXPECT_EQ(block.GetVertexShaderConstants()[0].reg, 256u);
    EXPECT_FLOAT_EQ(block.GetVertexShaderConstants()[0].value[0], -1.0f);
    // The word x in the literal is no number and is read as 0; it does not fail the statement.
    EXPECT_FLOAT_EQ(block.GetVertexShaderConstants()[0].value[2], 0.0f);

    // A float array must hold whole rows.
    VaskTest::LogCapture log;
    // Odd has 6 floats, one and a half rows, and the statement is refused instead of being cut
    // down to one row.
    Lines odd({"VertexShaderConstant[0] = <Odd>"});
    RenderStateBlock oddBlock;
    EXPECT_FALSE(ParseBlock(oddBlock, odd, &own));
    EXPECT_TRUE(log.Contains("float arrays must be 4 aligned")) << log.Text();
    // The refused statement raised the shared failure flag, which is lowered again for the tests
    // that run after this one.
    SetEffectLoadFailed(false);
}

}  // namespace
