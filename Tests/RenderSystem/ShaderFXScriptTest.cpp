// ".sha" effects: the common parent and inheritance, condition effects,
// levels of detail, shared passes, blend variants, default passes, the table,
// malformed scripts falling back to the default effect, circular loading.
#include "RenderSystem/RenderStateBlock.h"
#include "ShaderFXTestFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vask;
using ShaderFXTest::EffectTest;
using ShaderFXTest::PlainPass;

// The condition block sits inside the pass file, so a renderingpass that only says use takes its
// word from here: ProjectorLights = 1 gives 0x100, the key under which base.sha's "projector" pass
// is found.
const char* const SHARED_PASS = R"(// A pass file shared by several effects.
condition
{
    ProjectorLights = 1
}
Technique plain
{
    Pass
    {
        ZWRITEENABLE = FALSE
    }
}
)";

// Each test writes its scripts through Script() from the fixture, loads them by the "test:" alias
// and checks the resulting effect together with the captured log. The log matters as much as the
// objects, because skipped lines show up only there.
class ShaderFXScript : public EffectTest {
protected:
    // Writes every file before anything is loaded, since loading child.sha pulls in base.sha, the
    // conditions, the lods and the shared pass. The first test depends on the exact condition
    // words used here, so a change to one of them moves its lookups.
    void WriteFamily()
    {
        Script("shared.pass", SHARED_PASS);
        // All four lod files exist, so when the fourth level is dropped the cause is the limit of
        // three and not a missing file.
        for (const char* name : {"fog", "lm", "lod1", "lod2", "lod3", "lod4"})
            Script((std::string(name) + ".sha").c_str(), PlainPass(name));
        // The four rendering passes get the words 0 (base), 0x10 (sun), 0x2 (@private) and 0x100
        // (projector, from the pass file). The special pass uses the same pass file, which lets
        // the test compare the two pointers.
        Script("base.sha", std::string("defaultrenderpass = base\n"
                                       "conditions\n{\n    condition <fog> = \"test:fog.sha\"\n}\n") +
                               PlainPass("base") + PlainPass("sun", "DirectionalLights = 1") +
                               PlainPass("@private", "PointLights = 2") +
                               "renderingpass projector\n{\n    use \"test:shared.pass\"\n}\n"
                               "SpecialPass DepthAlpha\n{\n    use \"test:shared.pass\"\n}\n");
        // Three entries are wrong on purpose: the flag "glow", the blend variant "Wobbly" and the
        // special pass "Nonsense". Each must be skipped with a message while parsing goes on, so
        // valid entries are placed after them. "own" has no condition and takes word 0, which
        // hides the parent's "base" pass.
        Script("child.sha", std::string(R"(include_common "test:base.sha"
inheritance_conditions
conditions
{
    condition <lightmaped|fog> = "test:lm.sha"
    condition <fog|glow> = "test:lm.sha"
}
lods
{
    definelod 1 "test:lod1.sha"
    definelod 2 "test:lod2.sha"
    definelod 3 "test:lod3.sha"
    definelod 4 "test:lod4.sha"
}
renderingpass blend
{
    condition
    {
        PointLights = 1
    }
    Blendcondition AlphaTestEnabled
    {
        use "test:shared.pass"
    }
    Blendcondition AlphaBlendEnabled
    {
        Technique inline
        {
            Pass
            {
                ALPHABLENDENABLE = TRUE
            }
        }
    }
    Blendcondition Wobbly
    {
        use "test:shared.pass"
    }
    Technique plain
    {
        Pass
        {
            ALPHABLENDENABLE = FALSE
        }
    }
}
SpecialPass Nonsense
{
    use "test:shared.pass"
}
)") + PlainPass("own"));
    }
};

TEST_F(ShaderFXScript, CommonParentConditionsLodsSharedPassesAndBlendVariants)
{
    WriteFamily();
    ShaderFX* child = LoadShaderFX("test:child.sha");
    ASSERT_NE(child, nullptr);
    // Effects are filed under their resolved path, so the lookup uses the scratch folder and not
    // the alias. The pointer is only looked up, and the test does not release it.
    ShaderFX* base = FindShaderFX((scratch->Path() + "/base.sha").c_str());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(child->GetCommonParent(), base);

    // Own passes, then the parent's that are not private and whose words are
    // free: "own" (0), "blend" (1), "sun" (0x10), "projector" (0x100).
    ASSERT_EQ(child->GetPasses().size(), 4u);
    EXPECT_STREQ(child->GetPass(0)->GetName(), "own");
    EXPECT_STREQ(child->GetPass(0x1)->GetName(), "blend");
    // Inherited passes are the parent's own objects, not copies, hence the pointer comparison.
    EXPECT_EQ(child->GetPass(0x10), base->GetPass(0x10));
    EXPECT_EQ(child->GetPass(0x100), base->GetPass(0x100));
    // Word 0x2 is free in the child, so "@private" is missing because of its "@" name and not
    // because another pass holds the word. The next line proves that the parent does have it.
    EXPECT_EQ(child->GetPass(0x2), nullptr);
    EXPECT_NE(base->GetPass(0x2), nullptr);
    EXPECT_EQ(child->FindPass("@private"), nullptr);
    // Without "defaultrenderpass" the parent's default pass is taken.
    EXPECT_EQ(child->GetDefaultPass(), base->GetPass(0));

    // One shared pass object for the pass file everywhere it is used.
    ShaderFXRenderPass* shared = base->GetPass(0x100);
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(shared->IsShared());
    EXPECT_EQ(base->GetSpecialPass(SPECIAL_DEPTH_ALPHA), shared);
    // The child declares no valid special pass of its own, so this one comes from the parent.
    EXPECT_EQ(child->GetSpecialPass(SPECIAL_DEPTH_ALPHA), shared);
    ShaderFXRenderPass* blend = child->GetPass(0x1);
    // The pass file's ProjectorLights condition plays no part here: the variant is chosen by blend
    // kind, and "blend" stays under its own word 0x1.
    EXPECT_EQ(blend->GetBlendPass(BLEND_ALPHA_TEST), shared);
    ASSERT_NE(blend->GetBlendPass(BLEND_ALPHA_BLEND), nullptr);
    EXPECT_EQ(blend->GetBlendPass(BLEND_ALPHA_ADDITIVE), nullptr);
    EXPECT_TRUE(capture->log.Contains("Unknown blend pass <Wobbly>"));
    EXPECT_TRUE(capture->log.Contains("Unrecognized render pass <Nonsense>"));

    // Conditions: the own "lightmaped|fog" and, with inheritance_conditions,
    // the parent's "fog"; the line with an unknown flag is skipped.
    ASSERT_EQ(child->GetConditions().size(), 2u);
    // "fog" is 0x1 and "lightmaped" is 0x4, so "lightmaped|fog" is looked up as 0x5, whatever the
    // order in which the flags are written.
    ASSERT_NE(child->GetCondition(0x5), nullptr);
    EXPECT_STREQ(child->GetCondition(0x5)->GetName(), (scratch->Path() + "/lm.sha").c_str());
    // This also shows that the whole "fog|glow" line is dropped. If only "glow" were ignored, the
    // child would hold lm.sha under 0x1 instead of the parent's fog.sha.
    EXPECT_EQ(child->GetCondition(0x1), base->GetCondition(0x1));
    EXPECT_TRUE(capture->log.Contains("unrecognized condition found for shaderFX <test:lm.sha>"));

    ASSERT_EQ(child->GetLodCount(), 3);
    // Levels are numbered from 1 in the script but indexed from 0 here, so index 2 is "definelod
    // 3".
    EXPECT_STREQ(child->GetLod(2)->GetName(), (scratch->Path() + "/lod3.sha").c_str());
    EXPECT_TRUE(capture->log.Contains("more than 3 lods"));

    // Everything is compiled: each pass has its technique, the blend
    // variants too.
    EXPECT_TRUE(child->IsCompiled());
    // The loop covers inherited passes as well, because they are listed in the child's own pass
    // table.
    for (const auto& entry : child->GetPasses())
        EXPECT_NE(entry.second->GetCurrentTechnique(), nullptr) << entry.second->GetName().c_str();
    EXPECT_NE(blend->GetBlendPass(BLEND_ALPHA_BLEND)->GetCurrentTechnique(), nullptr);

    // The alias and the path it resolves to give the same effect.
    ShaderFX* again = LoadShaderFX((scratch->Path() + "/child.sha").c_str());
    EXPECT_EQ(again, child);
    // The count starts at 0 for the first holder, so two loads give 1. The first Release brings it
    // back to 0 and the second one, called at 0, removes the effect from the table and returns 0
    // too.
    EXPECT_EQ(child->GetRefCount(), 1);
    EXPECT_EQ(again->Release(), 0);
    EXPECT_EQ(child->Release(), 0);
    EXPECT_EQ(FindShaderFX((scratch->Path() + "/child.sha").c_str()), nullptr);
    // A new load parses the script again.
    capture->log.lines.clear();
    // The log was cleared just before, so the parse message found below can only come from this
    // load and not from the first one.
    ShaderFX* reloaded = LoadShaderFX("test:child.sha");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(capture->log.Contains("Parse ShaderFX <"));
    reloaded->Release();
}

TEST_F(ShaderFXScript, WithoutInheritanceConditionsOnlyPassesAreInherited)
{
    Script("fog.sha", PlainPass("fog"));
    Script("base.sha", std::string("conditions\n{\n    condition <fog|batched> = \"test:fog.sha\"\n}\n") +
                           PlainPass("base") + PlainPass("sun", "DirectionalLights = 1"));
    // Shadows = 2 gives the word 0x2000. That leaves word 0 free, so unlike in the family above
    // the parent's "base" pass is inherited too, which makes three passes.
    Script("child.sha", std::string("include_common \"test:base.sha\"\n") + PlainPass("own", "Shadows = 2"));
    ShaderFX* child = LoadShaderFX("test:child.sha");
    ASSERT_NE(child, nullptr);
    ShaderFX* base = child->GetCommonParent();
    ASSERT_NE(base, nullptr);
    // "fog|batched" is 0x1 | 0x2 = 0x3. The parent is checked first so that the child's empty list
    // means "not inherited" and not "never parsed".
    EXPECT_NE(base->GetCondition(0x3), nullptr);
    EXPECT_TRUE(child->GetConditions().empty());
    EXPECT_EQ(child->GetPasses().size(), 3u);
    EXPECT_EQ(child->GetPass(0x2000)->GetName(), "own");
    child->Release();
}

TEST_F(ShaderFXScript, DefaultPassRules)
{
    // No "defaultrenderpass": the pass with the smallest condition word.
    Script("two.sha", PlainPass("b", "DirectionalLights = 1") + PlainPass("a", "PointLights = 1"));
    ShaderFX* two = LoadShaderFX("test:two.sha");
    ASSERT_NE(two, nullptr);
    // "a" has word 0x1 and "b" has 0x10, so "a" is chosen although it comes later in the script.
    EXPECT_EQ(two->GetDefaultPass()->GetName(), "a");
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFX DefaultRenderPass not defined for <"));

    // No pass at all: the global default pass.
    Script("none.sha", "// nothing but a comment\nUseEnvSamples = true\nUseRefractTexture = 0\n");
    ShaderFX* none = LoadShaderFX("test:none.sha");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetDefaultPass(), GetDefaultRenderPass());
    ASSERT_NE(GetDefaultRenderPass(), nullptr);
    // The comparison is exact: a switch set to 0 must leave its flag clear, not just be accepted.
    EXPECT_EQ(none->GetEffectFlags(), SHADERFX_USE_ENV_SAMPLES);

    // A second pass with a taken condition word is refused with a dump.
    capture->log.lines.clear();
    // Neither pass has a condition, so both ask for word 0. The first one parsed keeps it, and the
    // effect still loads.
    Script("twice.sha", std::string("defaultrenderpass = second\n") + PlainPass("first") + PlainPass("second"));
    ShaderFX* twice = LoadShaderFX("test:twice.sha");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->GetPasses().size(), 1u);
    EXPECT_EQ(twice->GetPass(0)->GetName(), "first");
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFX failed to insert renderpass<second>, fx<"));
    // The dump names the pass that already holds the word and lists its condition values, so the
    // clash can be found from the log alone.
    EXPECT_TRUE(capture->log.Contains("RenderPass <first> : "));
    EXPECT_TRUE(capture->log.Contains(" PointLights       : 0"));
    two->Release();
    none->Release();
    twice->Release();
}

TEST_F(ShaderFXScript, ConditionBlockWordsAndTheirMessages)
{
    // The second argument of PlainPass is placed in the condition block as it is, so several
    // statements are passed as one string with line breaks.
    Script("cond.sha", std::string(PlainPass("all", "PointLights = 17\n        DirectionalLights = 2\n"
                                                    "        ProjectorLights = 3\n        Shadows = 4\n"
                                                    "        Specular = true\n        Detail = 1\n"
                                                    "        SphericalHarmonics = TRUE\n        MultipleLights = 1\n"
                                                    "        AmbientCube = 0\n        LightPass = yes")) +
                           PlainPass("broken", "PointLights 3\n        LightPass = 1 2"));
    ShaderFX* fx = LoadShaderFX("test:cond.sha");
    ASSERT_NE(fx, nullptr);
    // Each light count has four bits of its own: directional 2 is 0x20, projector 3 is 0x300,
    // shadows 4 is 0x4000. PointLights = 17 does not fit and keeps its low four bits, 1. Switches
    // take true, TRUE or 1, while 0 and "yes" leave the bit clear, so the ambient cube and light
    // pass flags are absent.
    const uint32_t all = 0x1 | 0x20 | 0x300 | 0x4000 | CONDITION_SPECULAR | CONDITION_DETAIL |
                         CONDITION_SPHERICAL_HARMONICS | CONDITION_MULTIPLE_LIGHTS;
    ASSERT_NE(fx->GetPass(all), nullptr);
    EXPECT_EQ(fx->GetPass(all)->GetName(), "all");
    // "broken" lacks the "=" in one line and has two values in the other. Both lines are skipped
    // with a warning, so the pass remains with word 0 and the effect does not fall back.
    EXPECT_NE(fx->GetPass(0), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFXCondition->PointLights incorrect arguments, Fx<"));
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFXCondition->LightPass incorrect arguments, Fx <"));
    fx->Release();
}

// One broken script: the file name to write, its text, a part of the message expected in the log
// and the line, counted from 1, that the log must name.
struct Malformed {
    const char* name;
    const char* text;
    const char* message;
    int line;
};

class ShaderFXMalformed : public EffectTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(ShaderFXMalformed, ScriptsFallBackToTheDefaultEffectWithFileAndLine)
{
    const Malformed& m = GetParam();
    // The duplicate condition case refers to this effect, so it has to exist for every run;
    // otherwise that script would fail on a missing file first.
    Script("ok.sha", PlainPass("ok"));
    const std::string path = Script(m.name, m.text);
    ShaderFX* fallback = GetDefaultShaderFX();
    ASSERT_NE(fallback, nullptr);
    // The count is taken after the default effect exists and before the load, so the difference of
    // one is the reference handed out by the fallback. The Release at the end gives it back.
    const int32_t count = fallback->GetRefCount();
    ShaderFX* fx = LoadShaderFX((std::string("test:") + m.name).c_str());
    EXPECT_EQ(fx, fallback);
    EXPECT_EQ(fallback->GetRefCount(), count + 1);
    EXPECT_TRUE(capture->log.Contains(m.message)) << capture->log.lines.size();
    const std::string where = "[" + path + "(" + std::to_string(m.line) + ")]";
    EXPECT_TRUE(capture->log.Contains(where.c_str())) << where;
    EXPECT_TRUE(capture->log.Contains("falls back to the default effect"));
    // The failed effect must not stay in the table under its own path, or a later load could find
    // it there.
    EXPECT_EQ(FindShaderFX(path.c_str()), nullptr);
    EXPECT_FALSE(EffectLoadFailed());
    fx->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ShaderFXMalformed,
    ::testing::Values(
        Malformed{"statement.sha",
                  "renderingpass p\n{\n    Technique t\n    {\n        Pass\n        {\n"
                  "            ZFUNC = SIDEWAYS\n        }\n    }\n}\n",
                  "unknown value type", 7},
        Malformed{"condition.sha", "conditions\n{\n    condition <fog> \"x.sha\"\n}\n",
                  "ShaderFX: Invalid condition parameters, fx<", 3},
        Malformed{"flags.sha", "conditions\n{\n    condition fog = \"x.sha\"\n}\n",
                  "ShaderFX: Invalid condition parametres, fx<", 3},
        Malformed{"file.sha", "conditions\n{\n    condition <fog> = x.sha\n}\n",
                  "ShaderFX: Invalid condition <fog> filename", 3},
        Malformed{"lod.sha", "lods\n{\n    definelod 1 lod.sha\n}\n", "ShaderFX: Invalid lod filename", 3},
        Malformed{"use.sha", "renderingpass p\n{\n    use shared.pass\n}\n",
                  "ShaderFX Invalid <use> render pass parameter", 3},
        Malformed{"env.sha", "\nUseEnvSamples =\n", "Invalid arguments for UseEnvSamples in ShaderFX", 2},
        Malformed{"skinning.sha",
                  "renderingpass p\n{\n    Technique t\n    {\n        Skinning\n        Pass\n        {\n"
                  "            ZENABLE = TRUE\n        }\n    }\n}\n",
                  "Syntax error in Skinning tag", 5},
        Malformed{"validate.sha",
                  "renderingpass p\n{\n    Technique t\n    {\n        validate\n        Pass\n        {\n"
                  "            ZENABLE = TRUE\n        }\n    }\n}\n",
                  "validate name not specified", 5},
        Malformed{"params.sha", "private\n{\n    vector v = <1,2>\n}\n", "Invalid parameter <1,2>", 3},
        Malformed{"duplicate.sha",
                  "conditions\n{\n    condition <fog> = \"test:ok.sha\"\n    condition <FOG> = \"test:ok.sha\"\n}\n",
                  "ShaderFX: Duplicate condition shaderfx <test:ok.sha> found", 4}));

TEST_F(ShaderFXScript, AMalformedPassFileFailsEveryEffectThatUsesIt)
{
    Script("bad.pass", "Technique t\n{\n    Pass\n    {\n        NOSUCHSTATE = 1\n    }\n}\n");
    Script("user.sha", "renderingpass p\n{\n    use \"test:bad.pass\"\n}\n");
    EXPECT_EQ(LoadShaderFX("test:user.sha"), GetDefaultShaderFX());
    EXPECT_TRUE(capture->log.Contains("Unknown token <NOSUCHSTATE>"));
    EXPECT_TRUE(capture->log.Contains((scratch->Path() + "/bad.pass(5)]").c_str()));
    // A second user meets the same fault, not a half-built shared pass.
    capture->log.lines.clear();
    Script("user2.sha", "renderingpass q\n{\n    use \"test:bad.pass\"\n}\n");
    EXPECT_EQ(LoadShaderFX("test:user2.sha"), GetDefaultShaderFX());
    EXPECT_TRUE(capture->log.Contains("Unknown token <NOSUCHSTATE>"));
    // Each of the two loads returned the default effect with a reference added, so two are given
    // back.
    GetDefaultShaderFX()->Release();
    GetDefaultShaderFX()->Release();
}

TEST_F(ShaderFXScript, MissingScriptsGiveNullAndMissingReferencesAreLeftOut)
{
    // A missing script gives null, not the default effect; the fallback is for scripts that were
    // found but could not be parsed.
    EXPECT_EQ(LoadShaderFX("test:nowhere.sha"), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Can't start parse ShaderFX <"));
    // Every kind of reference points to a file that does not exist, and one valid pass follows
    // them to show that parsing reaches the end.
    Script("holes.sha", std::string("include_common \"test:gone.sha\"\n"
                                    "conditions\n{\n    condition <fog> = \"test:gone.sha\"\n}\n"
                                    "lods\n{\n    definelod 1 \"test:gone.sha\"\n}\n"
                                    "SpecialPass ShadowMask\n{\n    use \"test:gone.pass\"\n}\n") +
                            PlainPass("p"));
    ShaderFX* fx = LoadShaderFX("test:holes.sha");
    ASSERT_NE(fx, nullptr);
    // Unlike a malformed line, a missing reference costs only that entry: the effect stays itself
    // and keeps its own pass.
    EXPECT_NE(fx, GetDefaultShaderFX());
    EXPECT_EQ(fx->GetCommonParent(), nullptr);
    EXPECT_TRUE(fx->GetConditions().empty());
    EXPECT_EQ(fx->GetLodCount(), 0);
    EXPECT_EQ(fx->GetSpecialPass(SPECIAL_SHADOW_MASK), nullptr);
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to load common shader <test:gone.sha>"));
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFX -> Failed to load condition shaderfx <test:gone.sha>"));
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFX -> Failed to load lod shaderfx <test:gone.sha>"));
    EXPECT_TRUE(capture->log.Contains("WARNING: ShaderFX, can't load renderpass <test:gone.pass>"));
    fx->Release();
}

// Circular loading stays fatal: it is a loop in the data, found while the
// effects are loaded (no device is needed for it).
TEST(ShaderFXCircularDeathTest, AnEffectThatIncludesItselfEndsTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // In the threadsafe style the child process runs this test again from its start, so the folder
    // and scripts above each EXPECT_EXIT are made there as well.
    ShaderFXTest::TempFolder folder(true);
    const std::string a = folder.File("a.sha");
    const std::string b = folder.File("b.sha");
    ShaderFXTest::WriteScript(a, "include_common \"" + b + "\"\n");
    ShaderFXTest::WriteScript(b, "conditions\n{\n    condition <fog> = \"" + a + "\"\n}\n");
    // The loop runs through two kinds of reference: a includes b as its common parent, and b's fog
    // condition asks for a while a is still loading. The exit happens in the child process, so the
    // test goes on to the second loop.
    EXPECT_EXIT(LoadShaderFX(a.c_str(), false), ::testing::ExitedWithCode(255),
                "ShaderFX: Circular shader loading detected");

    const std::string pass = folder.File("loop.pass");
    // Here the pass file names itself as its own blend variant. This loop lies between passes and
    // not between effects, so another check with its own message must catch it.
    ShaderFXTest::WriteScript(pass, "Blendcondition AlphaBlendEnabled\n{\n    use \"" + pass +
                                        "\"\n}\nTechnique t\n{\n    Pass\n    {\n        ZENABLE = TRUE\n    }\n}\n");
    const std::string user = folder.File("user.sha");
    ShaderFXTest::WriteScript(user, "renderingpass p\n{\n    use \"" + pass + "\"\n}\n");
    EXPECT_EXIT(LoadShaderFX(user.c_str(), false), ::testing::ExitedWithCode(255),
                "ShaderFXRenderPass: Circular loading detected");
}

}  // namespace
