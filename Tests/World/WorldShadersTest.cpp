// The world's shader sets: reading qualities and applying them to the mesh
// system's effect registry with effects compiled on a device.
#include "World/WorldShaders.h"

#include "MeshSystem/NamedEffects.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderTestSupport.h"
#include "RenderSystem/ShaderFX.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Any value other than the 0 set by ForgetNames would do: finding it afterwards shows that
// ApplyQuality stored it.
constexpr uint32_t TERW = 0x54455257;  // 'TERW'

class WorldShadersTest : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        // The effect registry and the skin generation are global, so names left by an earlier test
        // must go before this one starts.
        ForgetNames();
        const std::string bin = VASK_TEST_BIN_DIR;
        Vask::VFS_AddUserFolder(bin.c_str());
        root->SetPathAlias("shaders", (bin + "/Shaders/").c_str());
        root->SetPathAlias("vs", (bin + "/Shaders/VS/").c_str());
        root->SetPathAlias("ps", (bin + "/Shaders/PS/").c_str());
        Vask::r_shfxusecache.SetBool(false);
    }

    void TearDown() override
    {
        ForgetNames();
        RenderServerTest::TearDown();
    }

    // The registry holds no effect of a name the tests use.
    static void ForgetNames()
    {
        for (const char* name : {"default", "LitTextured", "LitSkinned", "AlphaTested", "AlphaBlended", "Wall",
                                 "Gone", "Rock"})
            Vask::RegisterNamedEffect(name, nullptr);
        Vask::SetSkinGeneration(0);
    }

    // A value tree from its text form, written into the scratch folder.
    std::string Tree(const char* name, const std::string& text)
    {
        // The text goes to name.txt and is compiled into name, whose path is returned. A compile
        // error is reported here but does not stop the test, so the caller's Load still runs on
        // that path.
        const std::string source = scratch->File((std::string(name) + ".txt").c_str());
        const std::string path = scratch->File(name);
        if (FILE* file = std::fopen(source.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        std::string error;
        EXPECT_TRUE(Vask::Tools::CompileValueTreeFile(source.c_str(), path.c_str(), error)) << error;
        return path;
    }

    // Destroyed with the fixture object, after TearDown, so the tests that apply effects call
    // Clear themselves to release them earlier.
    Vask::WorldShaders shaders;
};

TEST_F(WorldShadersTest, ReadsQualitiesAndTheirDefault)
{
    // Each mark is pasted into the quality at the same position, and defaultQuality is the index
    // that must then be the default.
    struct Case {
        const char* marks[3];
        int32_t defaultQuality;
    };
    // A mark on the middle quality gives index 1, and no mark at all falls back to index 0. In the
    // last case the 1.0 on the third quality wins over the 1 on the first, giving index 2.
    const Case cases[] = {
        {{"", "default = true;", ""}, 1},
        {{"", "", ""}, 0},
        {{"default = 1;", "default = false;", "default = 1.0;"}, 2},
    };
    for (const Case& c : cases) {
        std::string text = "root {\n";
        const char* names[3] = {"Low", "DX9 Level Cards", "High"};
        for (int q = 0; q < 3; ++q)
            text += std::string("  Quality \"") + names[q] + "\" { " + c.marks[q] +
                    " shaders { shader = \"Wall\", \"wall.sha\"; shader = \"Rock\", \"rock.sha\"; } }\n";
        // A block that is not a Quality is skipped, so the count stays 3.
        text += "  Other { }\n}\n";
        // The same object is loaded again in each round, and the count of 3 shows that a load
        // replaces the earlier qualities instead of adding to them.
        ASSERT_TRUE(shaders.Load(Tree("q.vaskvs", text).c_str()));
        EXPECT_EQ(shaders.GetQualityCount(), 3);
        EXPECT_EQ(shaders.GetDefaultQuality(), shaders.GetQuality(c.defaultQuality)) << c.defaultQuality;
    }
    EXPECT_EQ(shaders.FindQuality("dx9 level cards"), 1);
    // The whole name must match; a prefix finds nothing.
    EXPECT_EQ(shaders.FindQuality("DX9"), -1);
    const Vask::ShaderQuality* quality = shaders.GetQuality(1);
    ASSERT_EQ(quality->m_nShaders, 2);
    EXPECT_STREQ(quality->m_pShaders[1].m_sMaterialName.c_str(), "Rock");
    EXPECT_STREQ(quality->m_pShaders[1].m_sEffectName.c_str(), "rock.sha");
    // Loading records only the names. Effects are resolved by ApplyQuality, so this test needs no
    // device and its .sha names need not exist.
    EXPECT_EQ(quality->m_iResolved, 0);

    // A quality without shaders is kept, with no entries.
    ASSERT_TRUE(shaders.Load(Tree("empty.vaskvs", "root { Quality \"Bare\" { } }").c_str()));
    EXPECT_EQ(shaders.GetQuality(0)->m_nShaders, 0);

    // A tree without any Quality fails to load, and the failure also drops the qualities held
    // before, here "Bare".
    EXPECT_FALSE(shaders.Load(Tree("none.vaskvs", "root { Shaders { } }").c_str()));
    EXPECT_EQ(shaders.GetQualityCount(), 0);
    EXPECT_FALSE(shaders.Load(scratch->File("missing.vaskvs").c_str()));
    EXPECT_EQ(shaders.FindQuality("Bare"), -1);
}

TEST_F(WorldShadersTest, AppliesTheDemoSetOnceLoadedEffects)
{
    // Effects are compiled on the device, so the window has to be open before ApplyQuality.
    OpenWindowed();
    ASSERT_TRUE(shaders.Load("shaders:TerrainShaders.vaskvs"));
    const int32_t index = shaders.FindQuality("DX9 Level Cards");
    ASSERT_EQ(index, 0);
    shaders.ApplyQuality(index, TERW);
    Vask::ShaderFX* effects[5];
    const char* names[5] = {"default", "LitTextured", "LitSkinned", "AlphaTested", "AlphaBlended"};
    for (int i = 0; i < 5; ++i) {
        effects[i] = Vask::FindNamedEffect(names[i]);
        ASSERT_NE(effects[i], nullptr) << names[i];
    }
    // One effect file, one shared effect.
    EXPECT_EQ(effects[0], effects[1]);
    EXPECT_NE(effects[0], effects[2]);
    EXPECT_EQ(Vask::GetSkinGeneration(), TERW);

    // Applied again: the same effects, not loaded again.
    const int32_t references = effects[0]->GetRefCount();
    // Reset so that the check below proves the second call sets the generation again even though
    // no effect is loaded.
    Vask::SetSkinGeneration(0);
    shaders.ApplyQuality(index, TERW);
    EXPECT_EQ(Vask::FindNamedEffect("default"), effects[0]);
    EXPECT_EQ(effects[0]->GetRefCount(), references);
    EXPECT_EQ(Vask::GetSkinGeneration(), TERW);

    // Cleared, the set leaves no name to its released effects; a name
    // registered since with another effect keeps it.
    Vask::RegisterNamedEffect("AlphaBlended", effects[2]);
    // "AlphaBlended" now points to the effect of "LitSkinned", not to the one this set registered
    // for it, so Clear must leave that entry alone. The loop below therefore stops before index 4.
    shaders.Clear();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Vask::FindNamedEffect(names[i]), nullptr) << names[i];
    EXPECT_EQ(Vask::FindNamedEffect("AlphaBlended"), effects[2]);
}

TEST_F(WorldShadersTest, AppliesTheQualityAskedForAndSkipsEffectsThatFailToLoad)
{
    OpenWindowed();
    // This is a raw string, so both backslashes of each pair reach the tree's text.
    const std::string path = Tree("two.vaskvs", R"(root {
        Quality "Simple" {
            shaders {
                shader = "Wall", "shaders:FX\\AlphaTested.sha";
                shader = "Gone", "shaders:FX\\NoSuchEffect.sha";
            }
        }
        Quality "Full" {
            default = true;
            shaders { shader = "Wall", "shaders:FX\\LitTextured.sha"; }
        }
    })");
    ASSERT_TRUE(shaders.Load(path.c_str()));
    // Picks "Simple" although "Full" is marked as default: the mark does not override the index
    // passed in.
    shaders.ApplyQuality(shaders.FindQuality("simple"), TERW);
    ASSERT_NE(Vask::FindNamedEffect("wall"), nullptr);
    // The missing effect costs only its own entry; "Wall" from the same quality is still
    // registered.
    EXPECT_EQ(Vask::FindNamedEffect("Gone"), nullptr);
    EXPECT_EQ(shaders.GetQuality(0)->m_pShaders[0].m_pEffect.Get(), Vask::FindNamedEffect("Wall"));
    EXPECT_EQ(shaders.GetQuality(0)->m_pShaders[1].m_pEffect, nullptr);
    // The quality that was not asked for stays unresolved.
    EXPECT_EQ(shaders.GetQuality(1)->m_iResolved, 0);
    shaders.Clear();
}

// Nothing has been loaded, so even index 0 is out of range. The plain TEST needs no render server,
// as the call ends the child process before any effect is required.
TEST(WorldShadersDeathTest, QualityOutOfRangeIsFatal)
{
    Vask::WorldShaders shaders;
    EXPECT_EXIT(shaders.ApplyQuality(0, TERW), ::testing::ExitedWithCode(255), "0 && \"Not implemented\"");
}

}  // namespace
