// Shader parameter sets: ".sha" declarations, value-tree attributes and the
// "MRPS" record.
#include "Core/TextScript.h"
#include "Core/VScript.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/ShaderParams.h"
#include "ShaderFXTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using ShaderFXTest::Lines;

TEST(ShaderParamsText, ReadsEveryKindWithDefaultsAndValues)
{
    // The bare texture, float and int lines test the defaults. The others mix quoted and unquoted
    // text, blank components and trailing semicolons.
    Lines lines({
        "texture diffuse",
        "texture bump = \"textures:bump.dds\"",
        "texture none = null",
        "texture zero = 0;",
        "texture plain = detail.dds;",
        "float Power",
        "float Scale = 2.5",
        "float Weights[8]",
        "vector Up = <0, 1, 0>",
        "vector Holes = <1,,2, 3>",
        "vector4 Tint = <0.5, 0.25, 1, 1>",
        "vector4 Palette[4]",
        "int Count = 0x1F",
        "int Plain = 31;",
        "int Empty",
    });
    ShaderParams params;
    ASSERT_TRUE(params.LoadText(lines.script, nullptr, true));

    ASSERT_EQ(params.GetTextureCount(), 5);
    // Declared without a value, set to null or set to 0, a texture reads as an empty file name.
    // The comparison with "" would fail on a null pointer, so callers get a real string.
    EXPECT_STREQ(params.GetTexture(0).file, "");
    EXPECT_STREQ(params.GetTexture(params.FindTexture("bump")).file, "textures:bump.dds");
    EXPECT_STREQ(params.GetTexture(params.FindTexture("none")).file, "");
    EXPECT_STREQ(params.GetTexture(params.FindTexture("zero")).file, "");
    EXPECT_STREQ(params.GetTexture(params.FindTexture("plain")).file, "detail.dds");

    EXPECT_FLOAT_EQ(params.GetFloat(params.FindFloat("Power")).value, 0.0f);
    // Declared as "Scale" and looked up as "scale": the search by name ignores case.
    EXPECT_FLOAT_EQ(params.GetFloat(params.FindFloat("scale")).value, 2.5f);
    // Float arrays and vector4 arrays share one list, and FindVector4 gives the index into it for
    // both. The kind tells them apart, while a single vector4 such as Tint is found through
    // FindColor.
    const ShaderArrayParam& weights = params.GetArray(params.FindVector4("Weights"));
    EXPECT_EQ(weights.count, 8);
    EXPECT_EQ(weights.kind, SHADER_ARRAY_FLOAT);
    // A declaration fixes the size but brings no storage, so a count of 8 does not mean there are
    // values to read.
    EXPECT_EQ(weights.data, nullptr);

    const float* up = params.GetVector(params.FindVector("Up")).value;
    EXPECT_FLOAT_EQ(up[1], 1.0f);
    // The empty place between the two commas is skipped rather than read as zero, so "<1,,2, 3>"
    // still yields the three components 1, 2 and 3.
    const float* holes = params.GetVector(params.FindVector("Holes")).value;
    EXPECT_FLOAT_EQ(holes[0], 1.0f);
    EXPECT_FLOAT_EQ(holes[1], 2.0f);
    EXPECT_FLOAT_EQ(holes[2], 3.0f);

    const float* tint = params.GetColor(params.FindColor("Tint")).value;
    EXPECT_FLOAT_EQ(tint[0], 0.5f);
    EXPECT_FLOAT_EQ(tint[1], 0.25f);
    const ShaderArrayParam& palette = params.GetArray(params.FindVector4("Palette"));
    EXPECT_EQ(palette.count, 4);
    EXPECT_EQ(palette.kind, SHADER_ARRAY_VECTOR4);

    // 0x1F is 1 * 16 + 15 = 31, so the hexadecimal form and the decimal one with its semicolon
    // must give the same number.
    EXPECT_EQ(params.GetInt(params.FindInt("Count")).value, 31);
    EXPECT_EQ(params.GetInt(params.FindInt("Plain")).value, 31);
    EXPECT_EQ(params.GetInt(params.FindInt("Empty")).value, 0);
}

TEST(ShaderParamsText, FirstDeclarationOfANameWinsWithinItsKind)
{
    // "diffuse" and "DIFFUSE" count as one name, so a.dds stays and b.dds is dropped. The float
    // and the vector called "same" do not clash, because names are compared within a kind.
    Lines lines({"texture diffuse = a.dds", "texture DIFFUSE = b.dds", "float same = 1", "vector same = <1,2,3>"});
    ShaderParams params;
    // Added before any script is read, so the second load meets a name that is already there. The
    // 7 must survive the 9, and the load still succeeds: a duplicate is no error.
    params.AddFloat("kept", 7.0f);
    Lines more({"float kept = 9"});
    ASSERT_TRUE(params.LoadText(lines.script, nullptr, true));
    ASSERT_TRUE(params.LoadText(more.script, nullptr, true));
    EXPECT_EQ(params.GetTextureCount(), 1);
    EXPECT_STREQ(params.GetTexture(0).file, "a.dds");
    // The two floats are "kept" from the code and "same" from the first script.
    EXPECT_EQ(params.GetFloatCount(), 2);
    EXPECT_EQ(params.GetVectorCount(), 1);
    EXPECT_FLOAT_EQ(params.GetFloat(params.FindFloat("kept")).value, 7.0f);
}

TEST(ShaderParamsText, OnlyTheGivenRangeOutsideNestedBlocksIsRead)
{
    Lines lines({
        "float outside = 1",
        "private",
        "{",
        "    float inside = 2",
        "    Technique t",
        "    {",
        "        float nested = 3",
        "    }",
        "}",
    });
    // FindBlock fills this range with the body of "private", and LoadText then stays within it. Of
    // the three floats, "outside" lies before the range and "nested" sits in a deeper block, which
    // leaves "inside" as the single result.
    LineRange body;
    ASSERT_TRUE(lines.script.FindBlock("private", body, nullptr, nullptr, 1));
    ShaderParams params;
    ASSERT_TRUE(params.LoadText(lines.script, &body, true));
    EXPECT_EQ(params.GetFloatCount(), 1);
    EXPECT_GE(params.FindFloat("inside"), 0);
}

// One faulty declaration and a piece of the message that its refusal must put in the log.
struct BadDeclaration {
    const char* line;
    const char* message;
};

class ShaderParamsErrors : public ::testing::TestWithParam<BadDeclaration> {};

TEST_P(ShaderParamsErrors, AreLoggedWithTheLineAndStopTheReading)
{
    VaskTest::LogCapture log;
    // The faulty line stands second, between two good ones, so the "(2)]" expected in the log
    // shows that lines are counted from one.
    Lines lines({"float before = 1", GetParam().line, "float after = 2"});
    ShaderParams params;
    EXPECT_FALSE(params.LoadText(lines.script, nullptr, true));
    EXPECT_TRUE(log.Contains(GetParam().message)) << log.Text();
    EXPECT_TRUE(log.Contains("(2)]")) << log.Text();

    // Without the report flag the reader fails without a word.
    VaskTest::LogCapture quiet;
    // The capture above is a fresh one, so the messages of the reporting load cannot hide in it or
    // spoil the check for silence.
    ShaderParams silent;
    EXPECT_FALSE(silent.LoadText(lines.script, nullptr, false));
    EXPECT_TRUE(quiet.lines.empty());
}

// The cases go from broken structure to bad values: a missing value, a wrong sign in place of "=",
// a vector without brackets, too few components (two of three, three of four), text that is no
// number, an unclosed index, and sizes 0 and 70000, which fall outside the accepted range.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ShaderParamsErrors,
    ::testing::Values(BadDeclaration{"float x =", "Invalid parameter count"},
                      BadDeclaration{"float x : 1", "Invalid parameter 2"},
                      BadDeclaration{"vector v = 1,2,3", "Invalid parameter 3"},
                      BadDeclaration{"vector v = <1,2>", "Invalid parameter <1,2>"},
                      BadDeclaration{"vector4 c = <1,2,3>", "Invalid parameter <1,2,3>"},
                      BadDeclaration{"float f = abc", "Invalid parameter <abc>"},
                      BadDeclaration{"int i = zz", "Invalid parameter <zz>"},
                      BadDeclaration{"float a[4", "Syntax error, <"},
                      BadDeclaration{"vector4 a[0]", "invalid array index"},
                      BadDeclaration{"float a[70000]", "invalid array index"},
                      BadDeclaration{"texture", "Invalid parameter 1"}));

TEST(ShaderParamsText, LargestArrayIsAccepted)
{
    // 65535 is the largest number that fits in 16 unsigned bits. Together with the refused 70000
    // above, it guards the upper limit of an array size.
    Lines lines({"float big[65535]"});
    ShaderParams params;
    ASSERT_TRUE(params.LoadText(lines.script, nullptr, true));
    EXPECT_EQ(params.GetArray(0).count, 65535);
}

TEST(ShaderParamsValueTree, AttributesAreAppendedInKindOrderWithColourDefaults)
{
    // These three helpers build one value each. The type tag must match the member that is filled,
    // since text and numbers are kept in different places.
    auto text = [](const char* s) {
        VScriptValue v;
        v.type = VSCRIPT_STRING;
        v.text = s;
        return v;
    };
    auto number = [](float f) {
        VScriptValue v;
        v.type = VSCRIPT_FLOAT;
        // The bits of the float are copied into the integer word. A plain conversion would turn
        // 0.25 into 0.
        std::memcpy(&v.word, &f, 4);
        return v;
    };
    auto integer = [](int32_t i) {
        VScriptValue v;
        v.type = VSCRIPT_INT;
        v.word = static_cast<uint32_t>(i);
        return v;
    };
    // The first value of an attribute is the parameter's name and the rest are its contents. Tint
    // gets two of its four components on purpose.
    std::vector<VScriptValue> color{text("Tint"), number(0.25f), number(0.5f)};
    std::vector<VScriptValue> texture{text("diffuse"), text("textures:rock.dds")};
    std::vector<VScriptValue> none{text("bump"), text("NULL")};
    std::vector<VScriptValue> scale{text("Scale"), number(3.0f)};
    std::vector<VScriptValue> count{text("Count"), integer(12)};
    std::vector<VScriptValue> again{text("Scale"), number(4.0f)};
    VScriptAttribute attributes[6];
    // An attribute borrows the array inside the vector, so the vectors must stay alive and
    // unchanged in size until the tree has been read.
    auto set = [&](int i, const char* name, std::vector<VScriptValue>& values) {
        attributes[i].name = name;
        attributes[i].valueCount = static_cast<int32_t>(values.size());
        attributes[i].values = values.data();
    };
    set(0, "color", color);
    set(1, "float", scale);
    set(2, "texture", texture);
    set(3, "int", count);
    set(4, "texture", none);
    set(5, "float", again);
    VScriptNode node;
    node.attributeCount = 6;
    node.attributes = attributes;

    ShaderParams params;
    EXPECT_TRUE(params.LoadValueTree(&node));
    ASSERT_EQ(params.GetTextureCount(), 2);
    // Each kind has its own list, filled in attribute order: rock.dds from attribute 2 comes first
    // and "bump" from attribute 4 second, whatever stands between them. The text "NULL" gives an
    // empty file name in capitals too.
    EXPECT_STREQ(params.GetTexture(0).file, "textures:rock.dds");
    EXPECT_STREQ(params.GetTexture(1).file, "");
    // Unlike the text reader, this one keeps a repeated name: both "Scale" attributes are stored,
    // 3 at index 0 and 4 at index 1.
    ASSERT_EQ(params.GetFloatCount(), 2);
    EXPECT_FLOAT_EQ(params.GetFloat(1).value, 4.0f);
    const float* c = params.GetColor(0).value;
    EXPECT_FLOAT_EQ(c[0], 0.25f);
    EXPECT_FLOAT_EQ(c[1], 0.5f);
    // Components that are not given become 1, so (0.25, 0.5) is completed to (0.25, 0.5, 1, 1).
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    EXPECT_EQ(params.GetInt(0).value, 12);
    for (VScriptAttribute& a : attributes)
        a.values = nullptr;  // the vectors own the values
}

TEST(ShaderParamsRecord, SavedAndLoadedBackEqualWithoutArrayData)
{
    // Declared first because it starts the file system that the streams below read through. Being
    // destroyed last, it shuts that down after they are closed.
    ShaderFXTest::TempFolder folder;
    // Two vector4 elements of four floats each make the eight floats.
    float data[8] = {};
    ShaderParams params;
    params.AddTexture("diffuse", "textures:rock.dds");
    params.AddTexture("bump", nullptr);
    params.AddFloat("Scale", 2.5f);
    params.AddVector("Up", 0.0f, 1.0f, 0.0f);
    params.AddColor("Tint", 0.1f, 0.2f, 0.3f, 0.4f);
    params.AddInt("Count", -7);
    params.AddArray("Palette", SHADER_ARRAY_VECTOR4, 2, data);
    const std::string path = folder.File("params.bin");
    {
        // Saving goes through a C file while loading takes a file system stream. The file must be
        // closed before it is read back, or buffered bytes could be missing.
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(params.SaveBinary(file));
        std::fclose(file);
    }
    const std::vector<uint8_t> bytes = ShaderFXTest::ReadFile(path);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(bytes.data(), "MRPS", 4), 0);

    ShaderParams loaded;
    {
        ShaderFXTest::Stream stream(path);
        ASSERT_TRUE(stream.get());
        ASSERT_TRUE(loaded.LoadBinary(stream.get(), false));
        // The loader must consume exactly what the saver wrote; a difference would shift whatever
        // is read after the record in the same stream.
        EXPECT_EQ(StreamRemaining(stream.get()), 0u);
    }
    ASSERT_EQ(loaded.GetTextureCount(), 2);
    EXPECT_STREQ(loaded.GetTexture(0).name, "diffuse");
    EXPECT_STREQ(loaded.GetTexture(0).file, "textures:rock.dds");
    EXPECT_STREQ(loaded.GetTexture(1).file, "");
    EXPECT_FLOAT_EQ(loaded.GetFloat(0).value, 2.5f);
    EXPECT_FLOAT_EQ(loaded.GetVector(0).value[1], 1.0f);
    EXPECT_FLOAT_EQ(loaded.GetColor(0).value[3], 0.4f);
    EXPECT_EQ(loaded.GetInt(0).value, -7);
    EXPECT_EQ(loaded.GetArray(0).count, 2);
    EXPECT_EQ(loaded.GetArray(0).kind, SHADER_ARRAY_VECTOR4);
    // The array was saved with a data pointer, but its name, kind and count are all that the
    // record carries over.
    EXPECT_EQ(loaded.GetArray(0).data, nullptr);

    // With the unique flag the names already present are read and dropped.
    {
        // Opened anew because the first stream has been read to its end. The set still holds the
        // first load, so every name in the record is a duplicate and the counts stay at 2 and 1.
        ShaderFXTest::Stream stream(path);
        ASSERT_TRUE(loaded.LoadBinary(stream.get(), true));
    }
    EXPECT_EQ(loaded.GetTextureCount(), 2);
    EXPECT_EQ(loaded.GetFloatCount(), 1);

    // A wrong version is refused.
    std::vector<uint8_t> wrong = bytes;
    // The tag fills bytes 0 to 3, so this changes the version that follows it and leaves "MRPS"
    // intact.
    wrong[4] = 1;
    ShaderFXTest::WriteFile(folder.File("wrong.bin"), wrong);
    ShaderFXTest::Stream stream(folder.File("wrong.bin"));
    ShaderParams refused;
    EXPECT_FALSE(refused.LoadBinary(stream.get(), false));
}

}  // namespace
