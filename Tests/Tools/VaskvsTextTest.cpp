// The value-tree text form of the vaskvs tool: text to file to text, the
// syntax errors, and the demo data's engine configuration.
#include "VaskvsText.h"

#include "Core/VScriptMemoryStream.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Vask;
using namespace Vask::Tools;

namespace {

// Takes value trees through text, binary file and back, and checks the error texts for input that
// is refused. RoundTrip writes a source text, compiles it to a binary file and dumps that again,
// so a comparison of its result covers the parser, writer, reader and printer together. The syntax
// cases call the parser alone, with no files. The last test compiles the demo configuration and
// reads it with VScript directly instead of dumping it. Temporary names hold the process id, so
// test processes running side by side keep apart.
std::string TempPath(const std::string& name)
{
    return testing::TempDir() + "vaskvs_" + std::to_string(getpid()) + "_" + name;
}

void WriteText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    // In a helper this ASSERT leaves only WriteText; the calling test goes on with its failure
    // recorded.
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Text -> builder -> ".vaskvs" (the engine's writer) -> reader -> text.
std::string RoundTrip(const std::string& text)
{
    std::string source = TempPath("in.vaskvs.txt");
    std::string binary = TempPath("out.vaskvs");
    WriteText(source, text);
    std::string error, back;
    EXPECT_TRUE(CompileValueTreeFile(source.c_str(), binary.c_str(), error)) << error;
    EXPECT_TRUE(DumpValueTreeFile(binary.c_str(), back, error)) << error;
    std::remove(source.c_str());
    std::remove(binary.c_str());
    return back;
}

// Already in the printed layout: it must come back byte for byte.
const char CANONICAL[] =
    "root \"top value\" {\n"
    "    LocalStrings = \"ui:Strings.vaskvs\";\n"
    "    Escapes = \"quote \\\" backslash \\\\ tab \\t line \\n cr \\r bell \\x07\";\n"
    "    Text = text \"a second kind\", text \"\";\n"
    "    Floats = 1.5, -0.0, 0.1, 3.0, 1e-10, 16777216.0, 3.4028235e+38;\n"
    "    Odd = float 0x7F800000, float 0xFFC00001;\n"
    "    Ints = 0, -2147483648, 2147483647;\n"
    "    Bools = true, false, bool 0x7;\n"
    "    Unknown = type 9, type 4294967295, \"after\";\n"
    "    Empty = ;\n"
    "    \"with space\" = \"\";\n"
    "    \"\" = 1;\n"
    "    Dup = 1;\n"
    "    dup = 2.0;\n"
    "    locations {\n"
    "        location = \"ui\", \"UI\\\\\";\n"
    "        Nested \"v\" {\n"
    "            Deep { }\n"
    "        }\n"
    "    }\n"
    "    \"\" { }\n"
    "    \"a{b}\" \"x\" { }\n"
    "}\n";

TEST(VaskvsText, CanonicalTextComesBackUnchanged)
{
    // One constant is both input and expectation, so any change on the way shows: -0.0 must keep
    // its sign, the two odd floats their exact bits, and Dup and dup must stay two attributes with
    // their own values.
    EXPECT_EQ(RoundTrip(CANONICAL), CANONICAL);
}

TEST(VaskvsText, FreeLayoutIsPrintedCanonically)
{
    // The child stands before Size here but is printed after the attributes, while attributes keep
    // their own order. Size=0x10 , -5 comes back as 16, -5: the value survives, not its
    // hexadecimal spelling.
    const char* input =
        "# comments, any spacing, hexadecimal integers and attributes after children\n"
        "  root{ child{}   Size=0x10 ,  -5;# trailing comment\n"
        "Flag=true;Name=\"n\";\n"
        "}";
    const char* expected =
        "root {\n"
        "    Size = 16, -5;\n"
        "    Flag = true;\n"
        "    Name = \"n\";\n"
        "    child { }\n"
        "}\n";
    EXPECT_EQ(RoundTrip(input), expected);
}

TEST(VaskvsText, SyntaxErrorsNameTheLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1: the file holds no node"},
        {"root {\n  a = 1\n}", "line 3: \",\" or \";\" is expected after a value"},
        {"root {\n  a = \"open\n}", "line 2: string without its closing quote"},
        {"root {\n  a = 1;\n", "line 1: \"{\" without its \"}\""},
        {"root { } extra { }", "line 1: text after the root node"},
        {"root { a = 1.2.3; }", "line 1: \"1.2.3\" is not a value"},
        {"root { a = 2147483648; }", "\"2147483648\" is not a value"},
        {"root { a = 0x100000000; }", "\"0x100000000\" is not a value"},
        {"root { a = type 3; }", "\"type\" is for types 5 and above"},
        {"root { a = float 1.5; }", "\"float\" takes the 32 bits in hexadecimal"},
        {"root { a = text 5; }", "a quoted string is expected after \"text\""},
        {"root { a = \"\\q\"; }", "unknown escape \\q"},
        {"root { a = \"\\x00\"; }", "a string cannot hold a zero byte"},
        {"root { a ; }", "\"=\" (attribute) or \"{\" (node) is expected after \"a\""},
        {"root { a = , ; }", "a value is expected"},
        {"root = 1;", "\"{\" is expected after the node name"},
    };
    for (const Case& c : cases) {
        VScriptBuilderNode root;
        std::string error;
        EXPECT_FALSE(ParseValueTreeText(c.text, std::strlen(c.text), root, error)) << c.text;
        // The expected text is searched for within the message, so cases may leave out the line
        // number.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
    }

    // The reader keeps at most 1023 bytes of a string: longer ones are refused.
    std::string longText = "root { a = \"" + std::string(1024, 'x') + "\"; }";
    // A fresh root, so nothing parsed by the cases above is in it. The string has 1024 characters,
    // one more than the limit.
    VScriptBuilderNode root;
    std::string error;
    EXPECT_FALSE(ParseValueTreeText(longText.data(), longText.size(), root, error));
    EXPECT_NE(error.find("longer than 1023 bytes"), std::string::npos) << error;
}

TEST(VaskvsText, FilesThatAreNotValueTreesAreRefused)
{
    std::string error, text;
    EXPECT_FALSE(DumpValueTreeFile(TempPath("missing.vaskvs").c_str(), text, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);

    // Valid source text under the binary extension: the file must be refused by its first bytes,
    // which are \"root\" instead of the magic \"VKVS\", and not by its name.
    std::string path = TempPath("plain.vaskvs");
    WriteText(path, "root { }");
    EXPECT_FALSE(DumpValueTreeFile(path.c_str(), text, error));
    EXPECT_NE(error.find("not a value-tree file"), std::string::npos);

    // Damaged after the magic: the engine's reader refuses it.
    WriteText(path, std::string("VKVS\x00\x01\x00\x00\x04\x00\x00\x00ro", 14));
    {
        // Takes the main log while the reader works on the damaged file. The inner block ends the
        // capture straight after the call, and its destructor resets the sink.
        VaskTest::LogCapture quiet;
        EXPECT_FALSE(DumpValueTreeFile(path.c_str(), text, error));
    }
    EXPECT_NE(error.find("damaged"), std::string::npos);
    std::remove(path.c_str());
}

TEST(VaskvsData, EngineConfigurationBindsEveryAliasTheProgramUses)
{
    std::string source = std::string(VASK_SOURCE_DIR) + "/Data/engine.vaskvs.txt";
    std::string binary = TempPath("engine.vaskvs");
    std::string error;
    // ASSERT, since the rest of the test needs the compiled file.
    ASSERT_TRUE(CompileValueTreeFile(source.c_str(), binary.c_str(), error)) << error;

    FILE* file = std::fopen(binary.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // A single read fills the buffer, so the compiled configuration has to fit in 4096 bytes; the
    // resize then trims it to the bytes really read.
    std::vector<uint8_t> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    std::remove(binary.c_str());
    VScriptMemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    // Steps over the four magic bytes, as the document is read from what follows them.
    stream.Seek(4, 0);
    VScript doc;
    ASSERT_TRUE(doc.Read(&stream));

    for (const char* alias : {"ui", "game", "scripts", "textures", "shaders", "vs", "ps", "vshaders", "pshaders"}) {
        bool bound = false;
        VScriptIterator it;
        for (const VScriptAttribute* a = doc.FindFirstAttribute("locations/location", it); a;
             a = doc.FindNextAttribute(it))
            if (a->MatchesSignature("ss") && a->values[0].text.EqualsNoCase(alias))
                bound = true;
        EXPECT_TRUE(bound) << alias;
    }
    EXPECT_NE(doc.GetNode("Resources"), nullptr);
}

}  // namespace
