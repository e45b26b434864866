// Materials read from their value-tree nodes, the registry of named effects,
// parameter bindings and what Apply writes, and the skins of materials with
// their summary flags and shadow-receiver groups.
#include "MeshSystem/Material.h"
#include "MeshSystem/NamedEffects.h"
#include "MeshSystem/Skin.h"
#include "MeshTestSupport.h"
#include "RenderSystem/ShaderServerLink.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Vask;
using MeshTest::TreeFromText;

namespace {

// The first "material" node of a tree text holding one.
struct MaterialNode {
    // The body starts with the material's quoted name, followed by its braces: "plain" { } becomes
    // root { material "plain" { } }.
    explicit MaterialNode(const std::string& body) : tree(TreeFromText("root { material " + body + " }"))
    {
        // The node is a plain pointer obtained from the tree, so it may be used only while this
        // struct and its tree are alive.
        node = tree->GetNode("material");
    }
    std::unique_ptr<VScript> tree;
    const VScriptNode* node = nullptr;
};

// Each row loads one material text and compares the four words derived from it. A row names only
// the keys it is about, so the other columns show the defaults.
TEST(Material, KeysGiveModeColourFlagsAndSpecularWord)
{
    struct Case {
        const char* body;
        // The name Multiply gives the same opaque mode as leaving Blendmode out.
        int32_t mode;
        // Red, green and blue of DiffuseColor do not reach this word; its low 24 bits are zero in
        // every row. The top byte is the fourth diffuse value when alpha blending (64 gives 0x40),
        // but 0xFF for the opaque row with the same colour. Glow on an opaque material puts its
        // factor there instead: 0.5 x 255 = 127.5, cut to 0x7F.
        uint32_t color;
        // Opaque rows receive shadows unless ShadowRecieve is false, while the additive and
        // alpha-blended rows, which leave the key out, do not. GlowUsed sets its flag on the
        // opaque halo row but not on the additive glow row.
        uint32_t flags;
        // Strength, scaled to a byte, sits in the upper 16 bits and the gloss, cut to a whole
        // number, in the lower 16. So 0.5 and 20.7 give 0x7F and 0x14, together 0x007F0014.
        // Without the keys the strength is 0 and the gloss 10. A gloss of 1e20 stops at 0xFFFF and
        // does not spill into the strength.
        uint32_t specular;
    };
    const uint32_t R = MATERIAL_RECEIVE_SHADOWS;
    const Case cases[] = {
        {"\"plain\" { }", MATERIAL_OPAQUE, 0xFF000000, R, 10},
        {"\"glow\" { Blendmode = \"additiveblend\"; GlowUsed = true; }", MATERIAL_ADDITIVE_BLUR, 0xFF000000, 0, 10},
        {"\"glass\" { Blendmode = \"AlphaBlend\"; DiffuseColor = 255, 128, 0, 64; }", MATERIAL_ALPHA_BLEND, 0x40000000,
         0, 10},
        {"\"solid\" { DiffuseColor = 255, 128, 0, 64; }", MATERIAL_OPAQUE, 0xFF000000, R, 10},
        // Only the fourth value's low 8 bits, whatever the first three.
        {"\"cut\" { Blendmode = \"AlphaTest\"; DiffuseColor = 1, 2, 3, 0x1FF; ShadowRecieve = true; }",
         MATERIAL_ALPHA_TEST, 0xFF000000, R | MATERIAL_USE_ENV_SAMPLES, 10},
        {"\"halo\" { GlowUsed = true; GlowFactor = 0.5; }", MATERIAL_OPAQUE, 0x7F000000, R | MATERIAL_GLOW_USED, 10},
        {"\"shiny\" { SpecularStrength = 0.5; SpecularGloss = 20.7; ShadowRecieve = false; }", MATERIAL_OPAQUE,
         0xFF000000, 0, 0x007F0014},
        {"\"odd\" { Blendmode = \"Multiply\"; SpecularGloss = 1e20; }", MATERIAL_OPAQUE, 0xFF000000, R, 0x0000FFFF},
    };
    for (const Case& c : cases) {
        MaterialNode tree(c.body);
        Material material;
        ASSERT_TRUE(material.Load(tree.node)) << c.body;
        EXPECT_EQ(material.GetBlendMode(), c.mode) << c.body;
        EXPECT_EQ(material.GetColor(), c.color) << c.body;
        EXPECT_EQ(material.GetFlags(), c.flags) << c.body;
        EXPECT_EQ(material.GetSpecularKey(), c.specular) << c.body;
    }

    // Both names are longer than a material keeps: the material's name is cut to 31 characters and
    // the effect's to 15.
    MaterialNode names(
        "\"a material name longer than thirty-one characters\" "
        "{ ShaderFX = \"LitTexturedSkinnedAndMore\"; AlphaRef = 77; }");
    Material material;
    material.Load(names.node);
    EXPECT_STREQ(material.GetName(), "a material name longer than thi");
    EXPECT_STREQ(material.GetEffectName(), "LitTexturedSkin");
    EXPECT_EQ(material.GetAlphaRef(), 77);
    // The same material is loaded a second time, so the effect name has to go back to "default"
    // when the key is missing and not keep the one from the first load.
    MaterialNode plain("\"plain\" { }");
    material.Load(plain.node);
    EXPECT_STREQ(material.GetEffectName(), "default");
}

TEST(Material, SurfaceFromItsTypeOrItsDiffuseTexture)
{
    MeshTest::TestSurfaces surfaces;
    SurfaceMaterial* metal = surfaces.Add("Metal");
    SurfaceMaterial* grass = surfaces.Add("Grass");
    // An entry gives a texture its surface name and a number. With 1 the material that takes its
    // surface from the texture also gets the ray pixel flag, with 0 it does not. The key is the
    // whole texture name, including the <mips=1> suffix.
    surfaces.textures["tex\\lawn.dds<mips=1>"] = {"Grass", 1};
    surfaces.textures["tex\\tin.dds"] = {"Metal", 0};

    VaskTest::LogCapture log;
    // SurfaceType wins over the texture. The lawn texture would give Grass and the ray pixel flag,
    // but the material gets Metal and takes neither from the texture.
    MaterialNode typed("\"a\" { SurfaceType = \"Metal\"; texture = \"diffuse\", \"tex\\\\lawn.dds<mips=1>\"; }");
    Material a;
    a.Load(typed.node);
    EXPECT_EQ(a.GetSurface(), metal);
    EXPECT_FALSE(a.GetFlags() & MATERIAL_RAY_PIXEL);

    MaterialNode lawn("\"b\" { texture = \"diffuse\", \"tex\\\\lawn.dds<mips=1>\"; }");
    Material b;
    b.Load(lawn.node);
    EXPECT_EQ(b.GetSurface(), grass);
    EXPECT_TRUE(b.GetFlags() & MATERIAL_RAY_PIXEL);

    MaterialNode tin("\"c\" { texture = \"diffuse\", \"tex\\\\tin.dds\"; }");
    Material c;
    c.Load(tin.node);
    EXPECT_EQ(c.GetSurface(), metal);
    EXPECT_FALSE(c.GetFlags() & MATERIAL_RAY_PIXEL);
    EXPECT_TRUE(log.lines.empty());

    // A surface type that is not registered leaves the surface null and logs a warning with its
    // name. The three loads before this one had to stay silent.
    MaterialNode unknown("\"d\" { SurfaceType = \"Jelly\"; }");
    Material d;
    d.Load(unknown.node);
    EXPECT_EQ(d.GetSurface(), nullptr);
    EXPECT_TRUE(log.Contains("WARNING: Failed to find surface material <Jelly>"));
}

TEST(NamedEffects, NamesAreCutToFifteenAndMatchedInAnyCase)
{
    // These are made-up addresses, so the registry may only store, compare and return them. Taking
    // a reference on registration would touch memory that is not there.
    auto* first = reinterpret_cast<ShaderFX*>(0x10);
    auto* second = reinterpret_cast<ShaderFX*>(0x20);
    // The stored name is the first 15 characters, "TwentyCharacter". Lookups are cut the same way,
    // so longer names with that start find it too. The 14-character name does not, because a
    // shorter name is no prefix search.
    RegisterNamedEffect("TwentyCharacterName1", first);
    EXPECT_EQ(FindNamedEffect("twentycharactern"), first);
    EXPECT_EQ(FindNamedEffect("TwentyCharacterNameX"), first);
    EXPECT_EQ(FindNamedEffect("TwentyCharacter"), first);
    EXPECT_EQ(FindNamedEffect("TwentyCharacte"), nullptr);
    // This name cuts to the same 15 characters in another case, so it replaces the first entry and
    // does not add a second one.
    RegisterNamedEffect("TWENTYCHARACTERN", second);
    EXPECT_EQ(FindNamedEffect("TwentyCharacterName1"), second);
    // Registering null takes the name out again; the tests below rely on this to clean up.
    RegisterNamedEffect("TwentyCharacterName1", nullptr);
    EXPECT_EQ(FindNamedEffect("TwentyCharacterName1"), nullptr);
}

// Materials against effects loaded on a device.
class MaterialDeviceTest : public ShaderFXTest::EffectTest {
protected:
    void TearDown() override
    {
        // The registry is shared by the tests of the program and takes no reference, so a name
        // left behind could point to an effect that is gone or change the default of a later test.
        // Clear the names before the base class tears down.
        for (const char* name : {"default", "Wall"})
            RegisterNamedEffect(name, nullptr);
        EffectTest::TearDown();
    }

    // An effect with a private float, colour and texture parameter and a
    // plain default pass; with shadow, a shadow reception pass of its own.
    ShaderFX* Effect(const char* name, bool shadow = false)
    {
        // The declared values matter to the tests: Shine and each part of Tint are 1, which is
        // what a material that sets neither must leave in the effect.
        std::string text =
            "private\n{\n    float Shine = 1\n    vector4 Tint = <1,1,1,1>\n"
            "    texture detail\n}\n" +
            ShaderFXTest::PlainPass("base");
        // The pass has a second variant under the AlphaTestEnabled condition. The grouping test
        // needs it to see alpha-tested materials take a different pass from opaque ones.
        if (shadow)
            text +=
                "SpecialPass ShadowRecieve\n{\n    Technique plain\n    {\n        Pass\n        {\n"
                "            ZWRITEENABLE = FALSE\n        }\n    }\n"
                "    Blendcondition AlphaTestEnabled\n    {\n        Technique plain\n        {\n"
                "            Pass\n            {\n                ALPHATESTENABLE = TRUE\n            }\n"
                "        }\n    }\n}\n";
        const std::string path = Script((std::string(name) + ".sha").c_str(), text);
        // The caller owns the reference that comes with the load and releases it at the end of its
        // test.
        ShaderFX* fx = LoadShaderFX(path.c_str(), true);
        EXPECT_NE(fx, nullptr) << name;
        return fx;
    }
};

TEST_F(MaterialDeviceTest, EffectIsTheRegisteredOneElseTheServersDefault)
{
    ShaderFX* wall = Effect("wall");
    MaterialNode unnamed("\"m\" { }");
    MaterialNode named("\"m\" { ShaderFX = \"WALL\"; }");
    Material material;
    // Without a ShaderFX key the material asks for "default". That name is not registered yet, so
    // resolving ends at the server's default effect.
    material.Load(unnamed.node);
    material.ResolveEffect();
    ASSERT_NE(GetDefaultShaderFX(), nullptr);
    EXPECT_EQ(material.GetEffect(), GetDefaultShaderFX());
    RegisterNamedEffect("default", wall);
    // Registering a name does not reach materials that have already resolved; each has to resolve
    // again to pick it up.
    material.ResolveEffect();
    EXPECT_EQ(material.GetEffect(), wall);
    // The 1 is the material's own reference. Neither the registry entry nor the reference from
    // loading shows in the count, which is why a second material brings it to 2 below.
    EXPECT_EQ(wall->GetRefCount(), 1);

    Material other;
    other.Load(named.node);
    other.ResolveEffect();
    // A name that is not registered falls back to the server's default in the same way as a
    // missing one.
    EXPECT_EQ(other.GetEffect(), GetDefaultShaderFX());
    RegisterNamedEffect("Wall", wall);
    other.ResolveEffect();
    EXPECT_EQ(other.GetEffect(), wall);
    // Resolving to the effect held changes nothing.
    other.ResolveEffect();
    EXPECT_EQ(wall->GetRefCount(), 2);
    wall->Release();
}

TEST_F(MaterialDeviceTest, ApplyCopiesBoundValuesAndTexturesIntoTheirSets)
{
    ShaderFX* fx = Effect("bound");
    const std::string red = WriteImage("red.dds", 4, 4, 0xFFFF0000);
    const std::string blue = WriteImage("blue.dds", 4, 4, 0xFF0000FF);
    // The global has to exist before SetEffect, because the binding count checked right after it
    // already includes this parameter.
    GlobalShaderParams.AddFloat("MaterialTestGlobal", 0.0f);
    // Two of the three textures find a target: diffuse a global slot and detail the effect's own
    // parameter. Of the values, Shine, Tint and the global one bind. The names nowhere, Unknown
    // and Nobody match nothing and are dropped without failing the load.
    MaterialNode node("\"m\" { texture = \"diffuse\", \"" + red + "\"; texture = \"detail\", \"" + blue +
                      "\"; texture = \"nowhere\", \"" + red +
                      "\"; float = \"Shine\", 2.5; float = \"MaterialTestGlobal\", 7.0; "
                      "color = \"Tint\", 0.25, 0.5, 0.75, 1.0; float = \"Unknown\", 3.0; int = \"Nobody\", 4; }");
    Material material;
    material.Load(node.node);
    material.SetEffect(fx);
    EXPECT_EQ(material.GetTextureBindingCount(), 2);
    EXPECT_EQ(material.GetValueBindingCount(), 3);
    EXPECT_EQ(material.GetDiffuseIndex(), 0);

    // BindTextures comes first, since Apply copies the textures the material holds at that moment
    // into the global slot and the effect.
    material.BindTextures();
    material.Apply();
    Texture** slots = ShaderServer::GlobalTextures();
    ASSERT_NE(material.GetTextures().Get(0), nullptr);
    EXPECT_EQ(slots[0], material.GetTextures().Get(0));
    const int32_t detail = fx->GetParams().FindTexture("detail");
    ASSERT_GE(detail, 0);
    EXPECT_EQ(fx->GetTextures().Get(detail), material.GetTextures().Get(1));
    EXPECT_EQ(fx->GetParams().GetFloat(fx->GetParams().FindFloat("Shine")).value, 2.5f);
    EXPECT_EQ(GlobalShaderParams.GetFloat(GlobalShaderParams.FindFloat("MaterialTestGlobal")).value, 7.0f);
    EXPECT_EQ(fx->GetParams().GetColor(fx->GetParams().FindColor("Tint")).value[2], 0.75f);

    // The textures go with the skin; neither the global slot nor the
    // effect's keeps them.
    material.ResetTextures();
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(fx->GetTextures().Get(detail), nullptr);
    EXPECT_EQ(material.GetTextures().GetCount(), 0);
    // The flag is up once the textures are gone, and RefreshParams is the call that takes it down.
    EXPECT_TRUE(material.GetFlags() & MATERIAL_REFRESH_BINDINGS);
    material.RefreshParams();
    EXPECT_FALSE(material.GetFlags() & MATERIAL_REFRESH_BINDINGS);
    fx->Release();
}

// Two materials of one effect, one setting the effect's tint and a global
// value, the other setting neither: whichever draws first, the second sees
// the declared values, not what the first one wrote.
TEST_F(MaterialDeviceTest, ValuesAMaterialDoesNotSetAreTheDeclaredOnesWhateverDrewBefore)
{
    ShaderFX* fx = Effect("shared");
    // White is the declared value here, so a shade of 1 after a draw means that the tinted
    // material's 0.25 has been undone.
    const int32_t global = GlobalShaderParams.AddColor("MaterialTestShade", 1.0f, 1.0f, 1.0f, 1.0f);
    MaterialNode tintedNode("\"tinted\" { color = \"Tint\", 0.5, 0.5, 0.5, 1.0; "
                            "color = \"MaterialTestShade\", 0.25, 0, 0, 1; float = \"Shine\", 4.0; }");
    MaterialNode plainNode("\"plain\" { float = \"Shine\", 2.0; }");
    Material tinted;
    Material plain;
    tinted.Load(tintedNode.node);
    plain.Load(plainNode.node);
    tinted.SetEffect(fx);
    plain.SetEffect(fx);
    ShaderParams& params = fx->GetParams();
    const int32_t tint = params.FindColor("Tint");
    const int32_t shine = params.FindFloat("Shine");
    ASSERT_GE(tint, 0);
    ASSERT_GE(shine, 0);

    // The three numbers are the values expected after both materials were applied in order. For
    // tinted then plain, the first writes tint 0.5, shade 0.25 and shine 4. The second sets only
    // shine, to 2, so tint and shade have to return to 1.
    struct Case {
        Material* first;
        Material* second;
        float tint;
        float shade;
        float shine;
    };
    const Case cases[] = {
        {&tinted, &plain, 1.0f, 1.0f, 2.0f},
        {&plain, &tinted, 0.5f, 0.25f, 4.0f},
        {&tinted, &tinted, 0.5f, 0.25f, 4.0f},
        {&plain, &plain, 1.0f, 1.0f, 2.0f},
    };
    // Nothing is reset between rows, so each one also starts from what the row before left in the
    // effect and the globals.
    for (const Case& c : cases) {
        c.first->Apply();
        c.second->Apply();
        const std::string label = std::string(c.first->GetName()) + " then " + c.second->GetName();
        EXPECT_EQ(params.GetColor(tint).value[0], c.tint) << label;
        EXPECT_EQ(params.GetColor(tint).value[3], 1.0f) << label;
        EXPECT_EQ(GlobalShaderParams.GetColor(global).value[0], c.shade) << label;
        EXPECT_EQ(params.GetFloat(shine).value, c.shine) << label;
    }

    // The same through per-object copies of the tinted material's values.
    MaterialInstance copy;
    // The second argument asks for value copies of the instance's own. Values written through them
    // must be undone for the next material just as the material's own are.
    copy.Init(&tinted, true, false);
    copy.Apply();
    plain.Apply();
    EXPECT_EQ(params.GetColor(tint).value[0], 1.0f);
    EXPECT_EQ(GlobalShaderParams.GetColor(global).value[0], 1.0f);
    // A value set by name is the new declared value.
    params.SetColor("Tint", 0.75f, 0.75f, 0.75f, 1.0f);
    // Tinted writes 0.5 over the new 0.75, and plain has to bring back 0.75, not the 1 from the
    // effect's script.
    tinted.Apply();
    plain.Apply();
    EXPECT_EQ(params.GetColor(tint).value[0], 0.75f);
    fx->Release();
}

TEST_F(MaterialDeviceTest, SeventeenTexturesBindSixteen)
{
    ShaderFX* fx = Effect("many");
    std::string body = "\"m\" { ";
    // The test does not create none.dds, as only the number of entries counts. All 17 use the same
    // parameter name, and each still takes a binding of its own until the limit is reached.
    for (int i = 0; i < 17; ++i)
        body += "texture = \"diffuse\", \"" + scratch->File("none.dds") + "\"; ";
    body += "}";
    MaterialNode node(body);
    Material material;
    material.Load(node.node);
    material.SetEffect(fx);
    // The parameter list keeps all 17 entries. The limit applies to the bindings, so the texture
    // list has 16.
    EXPECT_EQ(material.GetParams().GetTextureCount(), 17);
    EXPECT_EQ(material.GetTextureBindingCount(), 16);
    EXPECT_TRUE(capture->log.Contains("WARNING: Material <m> has more than 16 textures"));
    material.BindTextures();
    EXPECT_EQ(material.GetTextures().GetCount(), 16);
    material.Apply();
    fx->Release();
}

TEST_F(MaterialDeviceTest, InstanceValuesGoThroughTheBaseBindings)
{
    ShaderFX* fx = Effect("instance");
    // The vectors a and b are not parameters of the effect. They are there to make the value block
    // larger.
    MaterialNode node(
        "\"m\" { float = \"Shine\", 2.0; color = \"Tint\", 1, 0, 0, 1; "
        "vector = \"a\", 1, 2, 3; vector = \"b\", 4, 5, 6; }");
    Material material;
    material.Load(node.node);
    material.SetEffect(fx);
    ShaderParams& params = fx->GetParams();
    const int32_t shine = params.FindFloat("Shine");

    MaterialInstance shared;
    // With false as the second argument the instance makes no copies and applies the material's
    // own values.
    shared.Init(&material, false, false);
    EXPECT_TRUE(shared.UsesBaseValues());
    shared.Apply();
    EXPECT_EQ(params.GetFloat(shine).value, 2.0f);

    // 1 + 2 x 3 + 4 values: more than the inline block holds.
    MaterialInstance copy;
    copy.Init(&material, true, true);
    ASSERT_NE(copy.GetFloats(), nullptr);
    // The values lie one after another by type, so float 0 is Shine and colour entry 1 is the
    // green part of Tint, which was 0.
    copy.GetFloats()[0] = 9.0f;
    copy.GetColors()[1] = 0.5f;
    copy.Apply();
    EXPECT_EQ(params.GetFloat(shine).value, 9.0f);
    EXPECT_EQ(params.GetColor(params.FindColor("Tint")).value[1], 0.5f);
    // Writing to the copy must leave the material alone, since other instances may share it.
    EXPECT_EQ(material.GetParams().GetFloat(0).value, 2.0f);
    fx->Release();
}

// --- Skins --------------------------------------------------------------------

TEST(Skin, LoadSummarisesItsMaterialsAndReplacesThemOnReload)
{
    MeshTest::TestSurfaces surfaces;
    surfaces.Add("Grass");
    surfaces.textures["lawn.dds"] = {"Grass", 1};
    auto tree = TreeFromText(
        "root { skin { "
        "material \"a\" { Blendmode = \"AlphaTest\"; } "
        "material \"b\" { texture = \"diffuse\", \"lawn.dds\"; } } "
        "skin { material \"c\" { Blendmode = \"AlphaBlend\"; } } "
        "skin { } }");
    VScriptIterator it;
    const VScriptNode* first = tree->FindFirstChild("skin", it);
    const VScriptNode* second = tree->FindNextChild(it);
    const VScriptNode* empty = tree->FindNextChild(it);
    Skin skin;
    ASSERT_TRUE(skin.Load(first));
    EXPECT_EQ(skin.GetMaterialCount(), 2);
    // The flags are gathered over both materials. Blended has to come from the alpha-tested a, as
    // b sets no blend mode, and ray pixel comes from b through its texture's surface.
    EXPECT_EQ(skin.GetFlags(), SKIN_RAY_PIXEL | SKIN_BLENDED | SKIN_OPAQUE | SKIN_ENV_SAMPLES_READ);
    EXPECT_EQ(skin.FindMaterial("B"), 1);
    EXPECT_EQ(skin.FindMaterial("x"), -1);

    // Loading again starts from nothing: the flags are those of c alone, with none left from a and
    // b.
    ASSERT_TRUE(skin.Load(second));
    EXPECT_EQ(skin.GetMaterialCount(), 1);
    EXPECT_STREQ(skin.GetMaterial(0)->GetName(), "c");
    EXPECT_EQ(skin.GetFlags(), SKIN_BLENDED);
    EXPECT_FALSE(skin.HasPassObjects());
    // The skin keeps no count of its own that could go stale here; a change made directly on a
    // material shows in the skin's answer.
    skin.GetMaterial(0)->SetPassObjectCount(2);
    EXPECT_TRUE(skin.HasPassObjects());

    // A skin without materials is valid input and loads successfully.
    ASSERT_TRUE(skin.Load(empty));
    EXPECT_EQ(skin.GetMaterialCount(), 0);
    // A refresh without materials: every material (none) uses refraction.
    skin.Refresh();
    EXPECT_EQ(skin.GetFlags() & (SKIN_ALL_REFRACT | SKIN_GROUPS_STALE | SKIN_EFFECT_LODS | SKIN_ENV_SAMPLES),
              SKIN_ALL_REFRACT | SKIN_GROUPS_STALE);
}

TEST_F(MaterialDeviceTest, ShadowReceiversGroupByPassUpToThree)
{
    ShaderFX* effects[4];
    for (int i = 0; i < 4; ++i) {
        const std::string name = "shadow" + std::to_string(i);
        // Each effect brings its own shadow pass, so four effects give four different passes, one
        // more than a skin can group.
        effects[i] = Effect(name.c_str(), true);
        RegisterNamedEffect(name.c_str(), effects[i]);
    }
    const std::string texture = WriteImage("leaf.dds", 4, 4, 0xFF00FF00);
    const std::string leaf = "texture = \"diffuse\", \"" + texture + "\";";
    struct Case {
        std::string materials;
        // Going over the limit gives no groups at all, not the first three: with four passes the
        // count is 0 and no material has a group.
        int32_t groups;
        // Per material: its group (-1 none), and whether the group keeps it.
        std::vector<int> group;
        // Only alpha-tested materials get a group each, even with the same effect and texture, and
        // the group keeps the material. Opaque ones with the same pass share a group that keeps
        // none. Blended materials and those with ShadowRecieve off are skipped and use up no
        // number, so in the third row c gets group 0.
        std::vector<bool> keepsMaterial;
    };
    const Case cases[] = {
        {"material \"a\" { ShaderFX = \"shadow0\"; } material \"b\" { ShaderFX = \"shadow0\"; }",
         1,
         {0, 0},
         {false, false}},
        {"material \"a\" { ShaderFX = \"shadow0\"; Blendmode = \"AlphaTest\"; ShadowRecieve = true; " + leaf +
             " } material \"b\" { ShaderFX = \"shadow0\"; Blendmode = \"AlphaTest\"; ShadowRecieve = true; " + leaf +
             " }",
         2,
         {0, 1},
         {true, true}},
        {"material \"a\" { ShaderFX = \"shadow0\"; Blendmode = \"AlphaBlend\"; ShadowRecieve = true; } "
         "material \"b\" { ShaderFX = \"shadow0\"; ShadowRecieve = false; } "
         "material \"c\" { ShaderFX = \"shadow1\"; }",
         1,
         {-1, -1, 0},
         {false, false, false}},
        {"material \"a\" { ShaderFX = \"shadow0\"; } material \"b\" { ShaderFX = \"shadow1\"; } "
         "material \"c\" { ShaderFX = \"shadow2\"; } material \"d\" { ShaderFX = \"shadow3\"; }",
         0,
         {-1, -1, -1, -1},
         {false, false, false, false}},
    };
    for (const Case& c : cases) {
        auto tree = TreeFromText("root { skin { " + c.materials + " } }");
        Skin skin;
        skin.Load(tree->GetNode("skin"));
        // The order matters: refresh, then bind the textures, then build the groups, which clears
        // the stale flag.
        skin.Refresh();
        skin.BindTextures();
        skin.BuildGroups();
        EXPECT_EQ(skin.GetGroupCount(), c.groups) << c.materials;
        EXPECT_FALSE(skin.GetFlags() & SKIN_GROUPS_STALE);
        for (int32_t i = 0; i < skin.GetMaterialCount(); ++i) {
            const Material* material = skin.GetMaterial(i);
            const SkinShadowGroup* group = material->GetShadowGroup();
            if (c.group[i] < 0) {
                EXPECT_EQ(group, nullptr) << c.materials << " material " << i;
                continue;
            }
            // The address is compared because a material points straight at the skin's own group,
            // so the pointer is good only until the groups are cleared.
            ASSERT_EQ(group, &skin.GetGroup(c.group[i])) << c.materials << " material " << i;
            EXPECT_EQ(group->pass, material->GetShadowPass());
            EXPECT_EQ(group->material, c.keepsMaterial[i] ? material : nullptr);
            EXPECT_EQ(group->blendMode, c.keepsMaterial[i] ? MATERIAL_ALPHA_TEST : 0);
        }
        // Alpha-tested materials take the pass's alpha-test variant.
        if (c.groups == 2) {
            // Only the alpha-tested row has two groups. Its materials must not use the plain
            // shadow pass of their effect.
            EXPECT_NE(skin.GetMaterial(0)->GetShadowPass(), effects[0]->GetSpecialPass(SPECIAL_SHADOW_RECIEVE));
        }

        // A refresh makes them stale again; a second grouping starts clean.
        skin.Refresh();
        EXPECT_TRUE(skin.GetFlags() & SKIN_GROUPS_STALE);
        EXPECT_EQ(skin.GetGroupCount(), 0);
        skin.BuildGroups();
        EXPECT_EQ(skin.GetGroupCount(), c.groups) << c.materials;
        skin.ResetTextures();
    }
    for (int i = 0; i < 4; ++i) {
        // The name goes before the reference, so the registry at no point holds an effect that
        // this test has already released.
        RegisterNamedEffect(("shadow" + std::to_string(i)).c_str(), nullptr);
        effects[i]->Release();
    }
}

}  // namespace
