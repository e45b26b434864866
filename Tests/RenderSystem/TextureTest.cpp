// Textures shared by name, the options a name carries, the loading options
// (TextureQuality among them), the leak report and render targets.
#include "RenderTestSupport.h"

#include "RenderSystem/RenderTarget.h"
#include "RenderSystem/Texture.h"

using namespace Vask;

namespace RenderTest {
namespace {

// Loads small images written to a scratch folder and checks what the server shares, scales,
// converts, logs and deletes. A name is resolved to a path and looked up in a table; a hit adds a
// reference, and a miss loads the file with the name's options over the server's defaults.
// Reference counts start at 0 for one holder, so the Release that finds 0 deletes the object. A
// live texture keeps the options of its first load, so tests that reload a name release it fully
// in between. Render targets are followed from creation through lookup and binding to deletion.
class TextureTest : public RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
    }

    // Releases every reference; true when the texture was deleted.
    static void ReleaseAll(Texture* texture)
    {
        // The loop must stop at 0, which still means one holder: with a count of 2 it releases
        // twice, and the call after it deletes the texture. Reading the count once more after that
        // would touch freed memory.
        while (texture->m_iRefCount > 0)
            texture->Release();
        texture->Release();
    }
};

TEST_F(TextureTest, OneTexturePerNameWithoutRegardToCase)
{
    WriteImage("Brick.dds", 8, 4, 0xFF102030);
    Texture* first = server->LoadTexture("test:Brick.dds");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKind(), TEXTURE_KIND_2D);
    EXPECT_EQ(first->GetWidth(), 8);
    EXPECT_EQ(first->GetHeight(), 4);
    EXPECT_EQ(first->m_iRefCount, 0);
    EXPECT_EQ(std::string(first->GetName().c_str()), scratch->File("Brick.dds"));
    Texture* second = server->LoadTexture("TEST:brick.DDS<mips=full>");  // the options of the first load hold
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->m_iRefCount, 1);
    EXPECT_EQ(first->GetLevelCount(), 1u);

    VaskTest::RecordingSink list;
    server->PrintTextures(&list);
    ASSERT_EQ(list.lines.size(), 4u);
    EXPECT_EQ(list.lines[0], "Textures list:");
    EXPECT_EQ(list.lines[1], "---------------------------------");
    // The printed figure is the stored count plus one: m_iRefCount is 1 after two loads, so two
    // holders are shown.
    EXPECT_EQ(list.lines[2], "1. " + scratch->File("Brick.dds") + " : ref(2)");

    // Release returns 0 both when it drops the last extra reference and when it deletes, so it is
    // the shorter list below that proves the texture has gone.
    EXPECT_EQ(first->Release(), 0);
    EXPECT_EQ(first->Release(), 0);  // deleted, and out of the table
    list.lines.clear();
    server->PrintTextures(&list);
    EXPECT_EQ(list.lines.size(), 3u);
    Texture* again = server->LoadTexture("test:brick.dds");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_iRefCount, 0);
    again->Release();

    EXPECT_EQ(server->LoadTexture("test:missing.dds"), nullptr);
    EXPECT_TRUE(capture->log.Contains(("WARNING: Can't open texture: " + scratch->File("missing.dds")).c_str()));
}

TEST_F(TextureTest, NameOptionsChooseLevelsAndKind)
{
    WriteImage("flat.dds", 8, 8, 0xFF808080);
    WriteCubeImage("sky.dds", 8);
    WriteVolumeImage("fog.dds", 8);
    struct Case {
        const char* name;
        int32_t kind;  // 0: the load fails
        DWORD levels;
        const char* warning;
    };
    // A number after mips= counts the levels below the top one, so 2 gives 3 levels; full on an
    // 8x8 image gives 4, for 8, 4, 2 and 1. Spaces around names and values are accepted, and 1
    // works as true.
    const Case cases[] = {
        {"test:flat.dds", TEXTURE_KIND_2D, 1, nullptr},
        {"test:flat.dds<mips=2>", TEXTURE_KIND_2D, 3, nullptr},
        {"test:flat.dds<mips=none>", TEXTURE_KIND_2D, 1, nullptr},
        {"test:flat.dds<mips=0>", TEXTURE_KIND_2D, 1, nullptr},
        {"test:flat.dds<mips=FULL>", TEXTURE_KIND_2D, 4, nullptr},
        {"test:flat.dds<bit32=true, mips = 3>", TEXTURE_KIND_2D, 4, nullptr},
        {"test:flat.dds<cube=false,volume=true>", TEXTURE_KIND_2D, 1, nullptr},
        {"test:sky.dds<cube=true>", TEXTURE_KIND_CUBE, 1, nullptr},
        {"test:sky.dds<cube=1,mips=full>", TEXTURE_KIND_CUBE, 4, nullptr},
        {"test:fog.dds<volume=true,mips=none>", TEXTURE_KIND_VOLUME, 1, nullptr},
        {"test:flat.dds<cube=true>", 0, 0, "WARNING: Texture is not cubemap"},
        {"test:flat.dds<volume=true>", 0, 0, "WARNING: Texture is not volume texture"},
        // Malformed options are reported and keep their defaults.
        {"test:flat.dds<mips>", TEXTURE_KIND_2D, 1, "WARNING: GetMipsParameter: Invalid parameter <mips>"},
        {"test:flat.dds<mips= ", TEXTURE_KIND_2D, 1, "WARNING: GetMipsParameter: Invalid parameter <mips= >"},
        {"test:flat.dds<cube>", TEXTURE_KIND_2D, 1, "WARNING: GetBoolParameter: Invalid parameter <cube>"},
        // A value is looked for after the first '=' from the option on.
        {"test:sky.dds<cube,mips=full>", TEXTURE_KIND_CUBE, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that a warning from an earlier one can't satisfy the check.
        capture->log.lines.clear();
        Texture* texture = server->LoadTexture(c.name);
        if (c.warning) {
            EXPECT_TRUE(capture->log.Contains(c.warning));
        }
        if (c.kind == 0) {
            EXPECT_EQ(texture, nullptr);
            continue;
        }
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetKind(), c.kind);
        EXPECT_EQ(texture->GetLevelCount(), c.levels);
        // Without a full release the next case with the same file would get this object back, with
        // its old level count.
        ReleaseAll(texture);
    }
    // The loading options give the defaults: option 3 sets the levels.
    server->SetTextureOption(3, 4);
    uint32_t value = 0;
    server->GetTextureOption(2, &value);
    EXPECT_EQ(value, 1u);
    Texture* texture = server->LoadTexture("test:flat.dds");
    ASSERT_NE(texture, nullptr);
    // Option 3 counts the top level too, so 4 here matches mips=3 in a name.
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    // The priority goes to the device texture and back.
    EXPECT_EQ(texture->GetPriority(), 0u);
    texture->SetPriority(7);
    EXPECT_EQ(texture->GetPriority(), 7u);
    EXPECT_EQ(texture->GetD3DTexture()->GetPriority(), 7u);
    texture->Release();
}

TEST_F(TextureTest, LoadingOptionsReadBackAsTheyWereSet)
{
    // The application's set after the device exists.
    server->SetTextureOption(1, 1);
    server->SetTextureOption(0, 1);
    server->SetTextureOption(3, 4);
    server->SetTextureOption(5, 0);
    const uint32_t expected[6] = {1, 1, 1, 4, 0, 0};
    for (uint32_t index = 0; index < 6; ++index) {
        uint32_t value = 99;
        server->GetTextureOption(index, &value);
        EXPECT_EQ(value, expected[index]) << index;
    }
    // Writing option 2 overwrites option 3: 0 turns it into 1, the top level alone, and 1 turns it
    // into 0, which in Direct3D asks for the full chain. The earlier 4 isn't brought back.
    server->SetTextureOption(2, 0);
    uint32_t value = 0;
    server->GetTextureOption(3, &value);
    EXPECT_EQ(value, 1u);
    server->SetTextureOption(2, 1);
    server->GetTextureOption(3, &value);
    EXPECT_EQ(value, 0u);
    server->SetTextureOption(0, 0);
    const TextureOptionState state = server->GetTextureOptionState();
    EXPECT_TRUE(state.reduce16);
    EXPECT_FALSE(state.decompress);
    EXPECT_EQ(state.mipLevels, 0);
}

TEST_F(TextureTest, TextureQualityScalesLargeImages)
{
    WriteImage("wide.dds", 1024, 512, 0xFF00FF00);
    WriteImage("square.dds", 512, 512, 0xFF00FF00);
    WriteImage("small.dds", 256, 128, 0xFF00FF00);
    WriteImage("big.dds", 1024, 1024, 0xFF00FF00);
    struct Case {
        int quality;
        const char* name;
        int32_t width, height;
    };
    // At quality 0 the 1024x512 image is halved to 512x256, the 512x512 one to 256x256, and
    // 256x128 is left as it is. Quality 1 halves 1024 and keeps 512; quality 2 scales nothing.
    const Case cases[] = {
        {0, "test:wide.dds", 512, 256},   {0, "test:square.dds", 256, 256}, {0, "test:small.dds", 256, 128},
        {1, "test:big.dds", 512, 512},    {1, "test:square.dds", 512, 512}, {2, "test:big.dds", 1024, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the application sets for the "TextureQuality" of its settings.
        server->SetTextureOption(4, c.quality == 0 ? 256 : c.quality == 1 ? 512 : 0);
        server->SetTextureOption(5, c.quality == 0 ? 512 : 0);
        Texture* texture = server->LoadTexture(c.name);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetWidth(), c.width);
        EXPECT_EQ(texture->GetHeight(), c.height);
        // This is the limit in force, not the size reached: small.dds reports 256 unscaled, and
        // wide.dds reports 256 although it ends up 512 wide.
        EXPECT_EQ(static_cast<Texture2D*>(texture)->GetMaxSize(), c.quality == 0 ? 256 : c.quality == 1 ? 512 : 0);
        ReleaseAll(texture);
    }
}

TEST_F(TextureTest, SixteenBitOptionDithersTrueColourImages)
{
    WriteImage("colour.dds", 8, 8, 0xFF336699);
    Texture* texture = server->LoadTexture("test:colour.dds<bit32=false>");
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(static_cast<Texture2D*>(texture)->GetTexture()->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
    EXPECT_TRUE(static_cast<Texture2D*>(texture)->Is16Bit());
    // Gives up the 16-bit texture so that the plain name below loads the file again; a shared
    // object would keep bit32=false.
    texture->Release();

    // The pixels come back as A8R8G8B8.
    texture = server->LoadTexture("test:colour.dds");
    ASSERT_NE(texture, nullptr);
    const uint8_t* pixels = static_cast<Texture2D*>(texture)->GetPixels();
    ASSERT_NE(pixels, nullptr);
    // Rows are packed without padding: the last pixel of the 8x8 image is at (7 * 8 + 7) * 4 =
    // byte 252 of 256.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(pixels + (7 * 8 + 7) * 4), 0xFF336699u);
    EXPECT_EQ(static_cast<Texture2D*>(texture)->GetPixels(), pixels);
    texture->Release();
}

TEST_F(TextureTest, TextureArraySharesTheTexturesItNames)
{
    WriteImage("a.dds", 4, 4, 0xFF000000);
    WriteImage("b.dds", 4, 4, 0xFFFFFFFF);
    TextureArray textures;
    textures.Resize(2);
    EXPECT_TRUE(textures.Set(0, "test:a.dds"));
    // Get adds no reference: the array is the only holder, so the count stays 0 and this pointer
    // is dead once slot 0 is emptied below.
    Texture* a = textures.Get(0);
    ASSERT_NE(a, nullptr);
    // The same name again neither releases nor reloads.
    EXPECT_TRUE(textures.Set(0, scratch->File("A.dds").c_str()));
    EXPECT_EQ(textures.Get(0), a);
    EXPECT_EQ(a->m_iRefCount, 0);
    EXPECT_TRUE(textures.Add("test:b.dds"));
    EXPECT_EQ(textures.GetCount(), 3);
    EXPECT_EQ(textures.Find(scratch->File("b.dds").c_str()), 2);
    EXPECT_FALSE(textures.Set(1, "test:none.dds"));
    // Null is a valid value that empties the slot, unlike a file that can't be loaded, for which
    // Set returns false.
    EXPECT_TRUE(textures.Set(0, nullptr));
    EXPECT_EQ(textures.Get(0), nullptr);
    textures.Clear();
    VaskTest::RecordingSink list;
    server->PrintTextures(&list);
    EXPECT_EQ(list.lines.size(), 3u);  // all released
}

TEST_F(TextureTest, TexturesNeverReleasedAreReportedAtShutdown)
{
    WriteImage("kept.dds", 4, 4, 0xFF000000);
    Texture* kept = server->LoadTexture("test:kept.dds");
    ASSERT_NE(kept, nullptr);
    ++kept->m_iRefCount;  // two holders, neither lets go
    CloseServer();
    // One line per texture, however many references are outstanding.
    EXPECT_EQ(capture->log.Count("WARNING: Texture leak found '"), 1);
    EXPECT_TRUE(capture->log.Contains(("WARNING: Texture leak found '" + scratch->File("kept.dds") + "'").c_str()));
    EXPECT_FALSE(capture->log.Contains("not completly released"));
}

TEST_F(TextureTest, RenderTargetsAreFoundByIdAndRefuseBadFormats)
{
    auto* shadow = new RenderTarget();
    ASSERT_TRUE(shadow->Create(16, 16, D3DFMT_A8R8G8B8, D3DFMT_UNKNOWN, RENDER_TARGET_MIPMAPS, MakeCode("SHDW")));
    // A 16x16 target has the levels 16, 8, 4, 2 and 1, which makes 5.
    EXPECT_EQ(shadow->GetColourTexture()->GetLevelCount(), 5u);
    EXPECT_EQ(shadow->GetDepthSurface(), nullptr);
    EXPECT_STREQ(shadow->GetColourTexture()->GetName().c_str(), "TextureRT");
    auto* plain = new RenderTarget();
    ASSERT_TRUE(plain->Create(8, 4, D3DFMT_A8R8G8B8, D3DFMT_D24S8, RENDER_TARGET_PLAIN_SURFACE, MakeCode("GLOW")));
    EXPECT_NE(plain->GetColourSurface(), nullptr);
    EXPECT_EQ(plain->GetColourTexture()->GetD3DTexture(), nullptr);
    EXPECT_EQ(server->FindRenderTarget(MakeCode("GLOW")), plain);

    VaskTest::RecordingSink list;
    server->PrintRenderTargets(&list);
    ASSERT_EQ(list.lines.size(), 3u);
    EXPECT_EQ(list.lines[0], "Render targets: 2");
    // The second pair of numbers holds the colour and depth formats in decimal: 21 is A8R8G8B8, 75
    // is D24S8 and 0 stands for no depth.
    EXPECT_EQ(list.lines[1], "1. [SHDW] = 16 x 16 [21,0]");
    EXPECT_EQ(list.lines[2], "2. [GLOW] = 8 x 4 [21,75]");

    // A bound target that loses its surfaces gives the back buffer back.
    server->SetRenderTarget(plain, true);
    EXPECT_EQ(server->GetRenderTarget(), plain);
    plain->ReleaseSurfaces();
    EXPECT_EQ(server->GetRenderTarget(), nullptr);

    auto* bad = new RenderTarget();
    EXPECT_FALSE(bad->Create(8, 8, D3DFMT_DXT1, D3DFMT_UNKNOWN, 0, MakeCode("BAD ")));
    // 827611204 is the four characters DXT1 read as a little-endian number, 0x31545844; a
    // compressed format can't be a render target.
    EXPECT_TRUE(capture->log.Contains("WARNING: Failed to initialize render target, colorformat(827611204)"));
    EXPECT_EQ(server->FindRenderTarget(MakeCode("BAD ")), nullptr);
    EXPECT_FALSE(server->IsDeviceResourceRegistered(bad));
    // A failed Create doesn't delete the object, so it is still released by hand. Unlike a
    // texture, a render target returns -1 from the Release that deletes it.
    EXPECT_EQ(bad->Release(), -1);
    EXPECT_EQ(plain->Release(), -1);
    // With a second holder the count goes 1, 0, -1, and only the last step deletes the target and
    // ends its lookup by code.
    ++shadow->m_iRefCount;
    EXPECT_EQ(shadow->Release(), 0);
    EXPECT_EQ(shadow->Release(), -1);
    EXPECT_EQ(server->FindRenderTarget(MakeCode("SHDW")), nullptr);
}

}  // namespace
}  // namespace RenderTest
