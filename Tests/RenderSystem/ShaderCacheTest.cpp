// Shaders by name and key: the defines of each permutation, the shader cache
// with its checks against the sources, and shader sources that fail.
#include "RenderSystem/ShaderCache.h"
#include "ShaderFXTestFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using ShaderFXTest::EffectTest;

// The tests detect where a shader came from by planting a false register number in the cache file:
// if the created shader reports it, the file was read, and if it reports the compiler's number,
// the source was compiled.
class ShaderCache : public EffectTest {
protected:
    // The error code overload makes a folder that does not exist yield an empty list instead of an
    // exception, which the tests use to show that nothing was written.
    std::vector<std::string> CacheFiles() const
    {
        std::vector<std::string> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(cacheFolder + "Cache", ec))
            files.push_back(entry.path().filename().string());
        return files;
    }
    // The plain path of a cache file.
    static std::string Plain(const String& path)
    {
        // Backslashes become slashes so that the standard file functions find the file on systems
        // where a backslash is an ordinary character of a name.
        std::string plain(path.c_str());
        for (char& c : plain)
            if (c == '\\')
                c = '/';
        return plain;
    }
    // Sets a register slot inside a cache file.
    static void SetCachedRegister(const std::string& file, int slot, uint16_t value)
    {
        // The file begins with a 16-byte header whose last word is the code size; the code
        // follows, and then the registers as 16-bit values.
        std::vector<uint8_t> bytes = ShaderFXTest::ReadFile(file);
        ASSERT_GT(bytes.size(), 16u);
        uint32_t size;
        std::memcpy(&size, bytes.data() + 12, 4);
        // Makes sure that the slot lies inside the file before it is overwritten. With 100 bytes
        // of code, slot 3 is at 16 + 100 + 6 = 122.
        ASSERT_GE(bytes.size(), 16u + size + 2u * (slot + 1));
        std::memcpy(bytes.data() + 16 + size + 2 * slot, &value, 2);
        ShaderFXTest::WriteFile(file, bytes);
    }
    // Creates a shader with the default key and reports the register of its world matrix, or 0
    // after a recorded failure if there is no shader.
    uint16_t WorldRegisterOfFreshShader(const char* name)
    {
        VertexShader* shader = server->CreateVertexShader(name, nullptr);
        EXPECT_NE(shader, nullptr);
        if (!shader)
            return 0;
        const uint16_t reg = shader->GetRegister(VSREG_WORLD);
        // The shader has to be gone before the next request, or that request could be met by the
        // living object and would say nothing about the cache file. A result of -1 is taken as the
        // sign of that.
        EXPECT_EQ(shader->Release(), -1);
        return reg;
    }
};

// Each case becomes a small shader whose preprocessor lines raise an error if a define is absent,
// unexpected or has the wrong value. That the shader compiles at all is therefore the actual
// check.
TEST_F(ShaderCache, EachKeySwitchGivesItsDefines)
{
    // No cache files are written, as each generated source is used just once.
    r_shadercache.SetBool(false);
    struct Case {
        VertexShaderKey key;
        const char* defined;  // all of these must be defined
        const char* absent;   // none of these
        const char* checks;   // further #if lines that must hold
    };
    // Starts from a default key and sets four fields. The texture coordinate field holds two
    // counts: 0x302 gives NUM_TEXCOORDS 2 and NUM_PROJECTORS 3.
    auto key = [](uint32_t flags, int32_t point, int32_t dir, uint32_t texCoords) {
        VertexShaderKey k;
        k.flags = flags;
        k.pointLights = point;
        k.directionalLights = dir;
        k.texCoords = texCoords;
        return k;
    };
    // Light counts of zero leave their defines out altogether instead of defining them as 0.
    // Ambient light works the other way round: it is on unless the key asks for VSKEY_NO_AMBIENT.
    const Case cases[] = {
        {key(0, 0, 0, 1), "AMBIENT_ENABLED NUM_TEXCOORDS BONES_PALETTE_SIZE",
         "NUM_POINTLIGHTS NUM_DIRLIGHTS NUM_PROJECTORS FOG_ENABLED LIGHTING_ENABLED",
         "NUM_TEXCOORDS == 1 && BONES_PALETTE_SIZE == 24"},
        {key(VSKEY_FOG, 0, 0, 1), "FOG_ENABLED", "LIGHTING_ENABLED", "1"},
        {key(VSKEY_LIGHTING, 2, 3, 0x302), "LIGHTING_ENABLED NUM_POINTLIGHTS NUM_DIRLIGHTS NUM_PROJECTORS", "",
         "NUM_POINTLIGHTS == 2 && NUM_DIRLIGHTS == 3 && NUM_TEXCOORDS == 2 && NUM_PROJECTORS == 3"},
        {key(VSKEY_VERTEX_COLORS, 0, 0, 1), "VERTEX_COLORS_ENABLED", "SPECULAR_ENABLED", "1"},
        {key(VSKEY_SPECULAR, 0, 0, 1), "SPECULAR_ENABLED", "BATCHING_ENABLED", "1"},
        {key(VSKEY_BATCHING, 0, 0, 1), "BATCHING_ENABLED", "SKINNED_2", "1"},
        {key(VSKEY_SKINNED_2, 0, 0, 1), "SKINNED_2", "SKINNED_3 SKINNED_4", "1"},
        {key(VSKEY_SKINNED_3, 0, 0, 1), "SKINNED_3", "SKINNED_2", "1"},
        {key(VSKEY_SKINNED_4, 0, 0, 1), "SKINNED_4", "DEFORM_ENABLED", "1"},
        {key(VSKEY_DEFORM, 0, 0, 1), "DEFORM_ENABLED", "INTENSITY_ENABLED", "1"},
        {key(VSKEY_INTENSITY, 0, 0, 1), "INTENSITY_ENABLED", "AMBIENT_CUBE", "1"},
        {key(VSKEY_NO_AMBIENT, 0, 0, 1), "", "AMBIENT_ENABLED", "1"},
        {key(VSKEY_AMBIENT_CUBE, 0, 0, 1), "AMBIENT_CUBE AMBIENT_ENABLED", "SPHERICAL_HARMONICS", "1"},
        {key(VSKEY_SPHERICAL_HARMONICS, 0, 0, 1), "SPHERICAL_HARMONICS", "AMBIENT_CUBE", "1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string source = "// <version: vs_2_0>\n";
        // Splits a list at its spaces. The terminating zero is handled like a space so that the
        // last word is not lost, and an empty list gives no words.
        auto words = [](const char* text) {
            std::vector<std::string> out;
            std::string word;
            for (const char* p = text;; ++p) {
                if (*p == ' ' || *p == 0) {
                    if (!word.empty())
                        out.push_back(word);
                    word.clear();
                    if (!*p)
                        break;
                } else {
                    word += *p;
                }
            }
            return out;
        };
        for (const std::string& word : words(c.defined))
            source += "#ifndef " + word + "\n#error " + word + " missing\n#endif\n";
        for (const std::string& word : words(c.absent))
            source += "#ifdef " + word + "\n#error " + word + " unexpected\n#endif\n";
        // A row without further conditions passes "1", which turns this into a test that never
        // raises the error.
        source += std::string("#if !(") + c.checks + ")\n#error counts\n#endif\n";
        source += "float4 VS(float4 p : POSITION) : POSITION { return p; }\n";
        // The running number gives every case a file of its own, so no case can be served the
        // shader of another.
        const std::string name = "case" + std::to_string(n++) + ".vsh";
        ShaderFXTest::WriteScript(scratch->File(name.c_str()), source);
        VertexShader* shader = server->CreateVertexShader(("test:" + name).c_str(), &c.key);
        ASSERT_NE(shader, nullptr) << name << "\n" << source;
        // No "TWorldViewProjection" in the source: its slot reads register 0.
        EXPECT_EQ(shader->GetRegister(VSREG_WORLD_VIEW_PROJECTION), 0);
        // Other constants that the source does not use report SHADER_NO_REGISTER, unlike the slot
        // checked above.
        EXPECT_EQ(shader->GetRegister(VSREG_WORLD), SHADER_NO_REGISTER);
        shader->Release();
    }

    const char* pixel = "// <version: ps_2_0>\n"
                        "#ifdef SPECULARMASK_ENABLED\nfloat4 Mask;\n#endif\n"
                        "float4 PS() : COLOR {\n#ifdef SPECULARMASK_ENABLED\nreturn Mask;\n#else\n"
                        "return float4(1, 0, 0, 1);\n#endif\n}\n";
    ShaderFXTest::WriteScript(scratch->File("mask.psh"), pixel);
    PixelShaderKey masked;
    // This flag defines SPECULARMASK_ENABLED, so the shader returns its Mask constant instead of
    // red.
    masked.flags = 1;
    PixelShader* plain = server->CreatePixelShader("test:mask.psh", nullptr);
    PixelShader* withMask = server->CreatePixelShader("test:mask.psh", &masked);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(withMask, nullptr);
    // Both shaders are still held here, so different pointers prove that the key is part of a
    // shader's identity along with its file name.
    EXPECT_NE(plain, withMask);
    plain->Release();
    withMask->Release();
}

// The steps build on each other: every one leaves a current cache file behind for the next to
// patch, so their order matters.
TEST_F(ShaderCache, CacheIsUsedOnlyWhileItsSourcesAreUnchanged)
{
    ShaderFXTest::WriteScript(scratch->File("inc.h"), "float4 Extra;\n");
    const char* source = "// <version: vs_2_0>\n#include \"inc.h\"\nfloat4x4 TWorld;\nfloat4x4 TWorldViewProjection;\n"
                         "float4 VS(float4 p : POSITION) : POSITION { return mul(mul(p, TWorld), "
                         "TWorldViewProjection) + Extra; }\n";
    ShaderFXTest::WriteScript(scratch->File("lit.vsh"), source);

    // A miss compiles and writes the cache file.
    const uint16_t world = WorldRegisterOfFreshShader("test:lit.vsh");
    ASSERT_NE(world, SHADER_NO_REGISTER);
    String resolved;
    ResolvePathString("test:lit.vsh", &resolved);
    // The path depends on the resolved source name and the key. The default key is right here
    // because the helper passes none.
    const std::string file = Plain(VertexShaderCachePath(resolved, VertexShaderKey()));
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(CacheFiles().size(), 1u);
    const std::vector<uint8_t> bytes = ShaderFXTest::ReadFile(file);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(std::memcmp(bytes.data(), "HSVS", 4), 0);
    // The header stores the number of register slots at byte 8, which a later step changes to make
    // the file unusable.
    EXPECT_EQ(bytes[8], VERTEX_SHADER_REGISTERS);

    // A hit reads the code and registers from the file: a register changed
    // in the file shows.
    SetCachedRegister(file, VSREG_WORLD, 77);
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), 77);

    // A changed include makes the file stale: compiled again, written again.
    ShaderFXTest::WriteScript(scratch->File("inc.h"), "float4 Extra; // changed\n");
    // The edit adds only a comment, so the compiler gives the same register as before and the
    // planted 77 has to disappear.
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);
    // Patching again and getting 77 shows that the recompiled shader was really written and that
    // the new file counts as current.
    SetCachedRegister(file, VSREG_WORLD, 77);
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), 77);

    // So does a changed source.
    ShaderFXTest::WriteScript(scratch->File("lit.vsh"), std::string(source) + "// changed\n");
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);

    // Without r_shaderusecache the file is not read.
    SetCachedRegister(file, VSREG_WORLD, 77);
    // The file still holds 77 at this point, so getting the compiler's number means that it was
    // passed over.
    r_shaderusecache.SetBool(false);
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);
    r_shaderusecache.SetBool(true);

    // A file of another register count is ignored and written again.
    std::vector<uint8_t> wrong = ShaderFXTest::ReadFile(file);
    // The source is unchanged, so only the register count can cause this miss.
    wrong[8] = 23;
    ShaderFXTest::WriteFile(file, wrong);
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);
    EXPECT_EQ(ShaderFXTest::ReadFile(file)[8], VERTEX_SHADER_REGISTERS);

    // A source of the same name in another folder has a file of its own.
    std::filesystem::create_directories(scratch->File("other"));
    ShaderFXTest::WriteScript(scratch->File("other/lit.vsh"),
                              "// <version: vs_2_0>\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n");
    // This source has no TWorld. If the two files of the same name shared a cache entry, the
    // register of the first would appear here.
    EXPECT_EQ(WorldRegisterOfFreshShader("test:other/lit.vsh"), SHADER_NO_REGISTER);
    EXPECT_EQ(CacheFiles().size(), 2u);
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);

    // Without r_shadercache nothing is written.
    std::filesystem::remove_all(cacheFolder);
    r_shadercache.SetBool(false);
    // The folder has been removed, so the shader can only come from a fresh compile.
    EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);
    EXPECT_TRUE(CacheFiles().empty());
}

// Every case starts from a good file with 77 planted in it and then damages one field. The result
// must be the compiler's register and a file restored to its first contents.
TEST_F(ShaderCache, DamagedRecordsAreMissesAndWrittenAgain)
{
    ShaderFXTest::WriteScript(scratch->File("lit.vsh"), "// <version: vs_2_0>\nfloat4x4 TWorld;\n"
                                                        "float4 VS(float4 p : POSITION) : POSITION { return mul(p, "
                                                        "TWorld); }\n");
    const uint16_t world = WorldRegisterOfFreshShader("test:lit.vsh");
    ASSERT_NE(world, SHADER_NO_REGISTER);
    String resolved;
    ResolvePathString("test:lit.vsh", &resolved);
    const std::string file = Plain(VertexShaderCachePath(resolved, VertexShaderKey()));
    const std::vector<uint8_t> good = ShaderFXTest::ReadFile(file);
    // Guarantees that the fixed offsets used below, up to 16 + 16 and the four bytes there, lie
    // inside the file.
    ASSERT_GT(good.size(), 16u + 32u);
    // Read from the good file, because several of the cases are placed or sized by the length of
    // the code.
    uint32_t codeSize;
    std::memcpy(&codeSize, good.data() + 12, 4);
    // The offsets follow the layout of the file: the header takes 16 bytes, the code comes next,
    // and the source count stands behind the code and the registers of two bytes each.
    const struct {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"register count", 8, 23},
        {"code size past the file", 12, 0x7FFFFFFF},
        {"code block claiming more bytes than the record holds", 16 + 12, codeSize + 64},
        {"code block text past the block", 16 + 16, codeSize},
        {"source count past the file", 16 + codeSize + 2 * VERTEX_SHADER_REGISTERS, 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Register 77 would show if the record were used.
        ShaderFXTest::WriteFile(file, good);
        SetCachedRegister(file, VSREG_WORLD, 77);
        std::vector<uint8_t> damaged = ShaderFXTest::ReadFile(file);
        // The value replaces four bytes whatever the width of the field at that place.
        std::memcpy(damaged.data() + c.offset, &c.value, 4);
        ShaderFXTest::WriteFile(file, damaged);
        EXPECT_EQ(WorldRegisterOfFreshShader("test:lit.vsh"), world);
        // Comparing the complete file shows that neither the damage nor the planted register
        // survived, and that compiling the same source again gives the same bytes.
        EXPECT_EQ(ShaderFXTest::ReadFile(file), good);
    }
}

// A null text means that the file is not created at all. The message is a piece of the log that
// tells at which stage the shader failed.
struct BrokenSource {
    const char* file;
    const char* text;
    const char* message;
};

// The cache files under a cache folder.
std::vector<std::string> FaultCacheFiles(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "Cache", ec))
        files.push_back(entry.path().string());
    return files;
}

class ShaderSourceFaults : public EffectTest, public ::testing::WithParamInterface<BrokenSource> {};

// Requests the same failing shader twice, first through an effect and then directly, and expects
// the same message both times. That the second attempt logs it again shows that the failure was
// not remembered.
TEST_P(ShaderSourceFaults, LeaveNoShaderAndTheEffectFallsBack)
{
    const BrokenSource& b = GetParam();
    // Written for every case, though just one of them includes it.
    ShaderFXTest::WriteFile(scratch->File("empty.h"), {});
    if (b.text)
        ShaderFXTest::WriteScript(scratch->File(b.file), b.text);
    Script("user.sha", std::string("renderingpass p\n{\n    Technique t\n    {\n        Pass\n        {\n"
                                   "            VertexShader = vs_2_0(\"test:") +
                           b.file + "\")\n        }\n    }\n}\n");
    ShaderFX* fx = LoadShaderFX("test:user.sha");
    // A failed load returns the default effect and not null, and this reference has to be released
    // like one to any other effect.
    EXPECT_EQ(fx, GetDefaultShaderFX());
    EXPECT_TRUE(capture->log.Contains(b.message)) << b.message;
    EXPECT_TRUE(capture->log.Contains("WARNING: Can't find/compile vertex shader <test:"));
    EXPECT_TRUE(capture->log.Contains("falls back to the default effect"));
    if (fx)
        fx->Release();
    // Nothing broken stays in the tables: a second request tries again.
    capture->log.lines.clear();
    EXPECT_EQ(server->CreateVertexShader((std::string("test:") + b.file).c_str(), nullptr), nullptr);
    EXPECT_TRUE(capture->log.Contains(b.message));
    // A failed compile must not leave a cache file, or a later request might take it for a usable
    // shader.
    EXPECT_TRUE(FaultCacheFiles(cacheFolder).empty());
}

// The rows fail at different stages: an undeclared name in the compiler, an include that does not
// exist, an include without contents, a tag whose capital V is not recognised, and a source file
// that is absent.
INSTANTIATE_TEST_SUITE_P(
    Sources, ShaderSourceFaults,
    ::testing::Values(
        BrokenSource{"syntax.vsh", "// <version: vs_2_0>\nfloat4 VS(float4 p : POSITION) : POSITION { return q; }\n",
                     "Failed to compile ("},
        BrokenSource{"include.vsh",
                     "// <version: vs_2_0>\n#include \"missing.h\"\nfloat4 VS(float4 p : POSITION) : POSITION "
                     "{ return p; }\n",
                     "Include file <missing.h> not found."},
        BrokenSource{"empty.vsh", "// <version: vs_2_0>\n#include \"empty.h\"\nfloat4 VS(float4 p : POSITION) : "
                                  "POSITION { return p; }\n",
                     "Include file <empty.h> zero sized."},
        BrokenSource{"notag.vsh", "// <Version: vs_2_0>\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n",
                     "Target version not specified for vertex shader"},
        BrokenSource{"missing.vsh", nullptr, "WARNING: File <"}));

TEST_F(ShaderCache, AssemblyIsKnownByItsFileNameNotItsFolder)
{
    // The dot in the folder name is the point of the test: an extension taken from the first dot
    // of the path would be wrong, and the last one gives .vsa and .psa.
    std::filesystem::create_directories(scratch->File("v1.2"));
    // Assembly carries no version tag, so a source taken for the high-level language by mistake
    // would be refused for lack of one.
    ShaderFXTest::WriteScript(scratch->File("v1.2/plain.vsa"), "vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    ShaderFXTest::WriteScript(scratch->File("v1.2/plain.psa"), "ps_2_0\nmov oC0, c0\n");
    VertexShader* vertex = server->CreateVertexShader("test:v1.2/plain.vsa", nullptr);
    PixelShader* pixel = server->CreatePixelShader("test:v1.2/plain.psa", nullptr);
    EXPECT_NE(vertex, nullptr);
    EXPECT_NE(pixel, nullptr);
    if (vertex)
        vertex->Release();
    if (pixel)
        pixel->Release();
}

TEST_F(ShaderCache, VersionTagRules)
{
    // A tag past the first 384 bytes is not seen.
    std::string late = "// padding\n";
    // Whole lines are added until the text has at least 400 bytes, which puts the tag beyond the
    // part that is searched.
    while (late.size() < 400)
        late += "// ..........................................\n";
    late += "// <version: vs_2_0>\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n";
    ShaderFXTest::WriteScript(scratch->File("late.vsh"), late);
    EXPECT_EQ(server->CreateVertexShader("test:late.vsh", nullptr), nullptr);
    EXPECT_TRUE(capture->log.Contains("Target version not specified for vertex shader"));

    // A 1.x pixel profile compiles as 2.0.
    ShaderFXTest::WriteScript(scratch->File("old.psh"),
                              "// <version:    ps_1_4>\nfloat4 PS() : COLOR { return float4(1, 1, 1, 1); }\n");
    // The tag also has several spaces before the profile, which must not hinder its recognition.
    PixelShader* old = server->CreatePixelShader("test:old.psh", nullptr);
    ASSERT_NE(old, nullptr);
    old->Release();

    // A broken tag of 256 characters or more ends the search with a warning.
    char value[32];
    const std::string longTag = "<version: " + std::string(300, 'x') + ">";
    // The buffer would be too small for this value as well, but the search has to stop with null
    // before a value is delivered.
    EXPECT_EQ(FindKeyword(longTag.c_str(), "version", value, sizeof(value)), nullptr);
    EXPECT_TRUE(capture->log.Contains("Keyword broken or too long"));
}

}  // namespace
