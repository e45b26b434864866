// Value-tree files: the byte layout, the writer and reader round trip, the
// version 0x101 header and damaged files.
#include "VScriptTestSupport.h"

#include <cmath>

using namespace Vask;
using namespace VScriptTest;

namespace {

// A hand-made version 0x101 file, independent of the writer:
//   root                       Size = 7 (int), Size = 2.5 (float)
//     Video "main"             Name = text "ab\0cd", <type 7>, bool word 5
//     Sound                    Empty (no values)
const uint8_t FIXTURE_101[] = {
    'V', 'K', 'V', 'S', 0x01, 0x01, 0x00, 0x00,  // magic, version 0x101
    2, 0, 0, 0,  4, 0, 0, 0,  5, 0, 0, 0,        // 8: totals: nodes, attributes, values
    4, 0, 0, 0, 'r', 'o', 'o', 't',              // 20: root name
    0, 0, 0, 0,                                  // 28: root value
    2, 0, 0, 0,  2, 0, 0, 0,                     // 32: children, 36: attributes
    4, 0, 0, 0, 'S', 'i', 'z', 'e',              // 40: attribute "Size"
    1, 0, 0, 0,  3, 0, 0, 0,  7, 0, 0, 0,        // 48: one value: int 7
    4, 0, 0, 0, 'S', 'i', 'z', 'e',              // 60: attribute "Size"
    1, 0, 0, 0,  1, 0, 0, 0,  0x00, 0x00, 0x20, 0x40,  // 68: one value: float 2.5
    5, 0, 0, 0, 'V', 'i', 'd', 'e', 'o',         // 80: child "Video"
    4, 0, 0, 0, 'm', 'a', 'i', 'n',              // 89: value "main"
    0, 0, 0, 0,  1, 0, 0, 0,                     // 97: children, 101: attributes
    4, 0, 0, 0, 'N', 'a', 'm', 'e',              // 105: attribute "Name"
    3, 0, 0, 0,                                  // 113: three values
    2, 0, 0, 0,  5, 0, 0, 0, 'a', 'b', 0, 'c', 'd',  // 117: text with a zero byte
    7, 0, 0, 0,                                  // 130: type 7, no payload
    4, 0, 0, 0,  5, 0, 0, 0,                     // 134: bool, word 5
    5, 0, 0, 0, 'S', 'o', 'u', 'n', 'd',         // 142: child "Sound"
    0, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,        // 151: value, children, attributes
    5, 0, 0, 0, 'E', 'm', 'p', 't', 'y',         // 163: attribute "Empty"
    0, 0, 0, 0,                                  // 172: no values
};

// Gives a fresh vector that a test may patch: 176 bytes, whose totals at offsets 8, 12 and 16
// count two nodes (the root is left out), four attributes and five values.
std::vector<uint8_t> Fixture101()
{
    return std::vector<uint8_t>(std::begin(FIXTURE_101), std::end(FIXTURE_101));
}

// The same tree as version 0x100: no totals in the header.
std::vector<uint8_t> Fixture100()
{
    std::vector<uint8_t> bytes = Fixture101();
    // The version is stored low byte first, so clearing byte 4 turns 0x101 into 0x100.
    bytes[4] = 0x00;
    // Drops the three 32-bit totals, bytes 8 to 19. The root name then starts at offset 8, and the
    // later fields sit 12 bytes lower than the offsets noted in the table.
    bytes.erase(bytes.begin() + 8, bytes.begin() + 20);
    return bytes;
}

// Checks a document against the fixture, whichever header it came with. The ASSERT lines guard the
// indexing after them; a failing one leaves this helper but not the calling test, which runs on.
void ExpectFixtureTree(const VScript& doc)
{
    EXPECT_STREQ(doc.name.c_str(), "root");
    EXPECT_STREQ(doc.value.c_str(), "");
    ASSERT_EQ(doc.attributeCount, 2);
    ASSERT_EQ(doc.childCount, 2);
    // The root is the document itself and takes no pool entry, so the nodes are Video and Sound.
    // The attributes are 2 + 1 + 1 = 4 and the values 1 + 1 + 3 + 0 = 5.
    EXPECT_EQ(doc.GetNodePoolSize(), 2);
    EXPECT_EQ(doc.GetAttributePoolSize(), 4);
    EXPECT_EQ(doc.GetValuePoolSize(), 5);

    EXPECT_STREQ(doc.attributes[0].name.c_str(), "Size");
    ASSERT_EQ(doc.attributes[0].valueCount, 1);
    EXPECT_EQ(doc.attributes[0].values[0].type, VSCRIPT_INT);
    EXPECT_EQ(doc.attributes[0].values[0].GetInt(), 7);
    EXPECT_EQ(doc.attributes[1].values[0].type, VSCRIPT_FLOAT);
    // The bytes 00 00 20 40 form the word 0x40200000, which is exactly 2.5, so the comparison
    // needs no tolerance.
    EXPECT_EQ(doc.attributes[1].values[0].GetFloat(), 2.5f);

    const VScriptNode& video = doc.children[0];
    EXPECT_STREQ(video.name.c_str(), "Video");
    EXPECT_STREQ(video.value.c_str(), "main");
    EXPECT_EQ(video.childCount, 0);
    EXPECT_EQ(video.children, nullptr);
    ASSERT_EQ(video.attributeCount, 1);
    const VScriptAttribute& name = video.attributes[0];
    ASSERT_EQ(name.valueCount, 3);
    EXPECT_EQ(name.values[0].type, VSCRIPT_TEXT);
    EXPECT_STREQ(name.values[0].text.c_str(), "ab");  // cut at the zero byte
    EXPECT_EQ(name.values[1].type, 7);
    // Type 7 has no payload in the file and its word stays 0. A reader that took four bytes for it
    // would swallow the type of the bool behind it.
    EXPECT_EQ(name.values[1].word, 0u);
    EXPECT_EQ(name.values[2].type, VSCRIPT_BOOL);
    // The stored word is 5, so GetBool has to accept a nonzero word other than 1.
    EXPECT_TRUE(name.values[2].GetBool());

    const VScriptNode& sound = doc.children[1];
    EXPECT_STREQ(sound.name.c_str(), "Sound");
    ASSERT_EQ(sound.attributeCount, 1);
    EXPECT_EQ(sound.attributes[0].valueCount, 0);
    EXPECT_EQ(sound.attributes[0].values, nullptr);
}

TEST(VScriptFile, HandMadeFixtureReadsInBothVersions)
{
    for (const auto& bytes : {Fixture101(), Fixture100()}) {
        SCOPED_TRACE(bytes[4] == 1 ? "version 0x101" : "version 0x100");
        VScript doc;
        ASSERT_TRUE(ReadBytes(doc, bytes));
        ExpectFixtureTree(doc);
    }
}

// Pins the smallest file byte by byte: magic 4, version 4, name length 4, "root" 4, value length
// 4, child count 4 and attribute count 4 make 28. The writer uses version 0x100, so there are no
// totals.
TEST(VScriptFile, EmptyBuilderSavesAsTwentyEightBytes)
{
    VScriptBuilderNode root;
    const std::vector<uint8_t> expected = {'V', 'K', 'V', 'S', 0, 1, 0, 0, 4, 0, 0, 0, 'r', 'o',
                                           'o', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SaveToBytes(root), expected);
}

// A root with neither children nor attributes loads as nothing at all: its name "root" and its
// value are both in the file, yet the document drops them. A value alone does not count as
// content.
TEST(VScriptFile, RootWithoutContentLoadsAsEmptyDocument)
{
    VScriptBuilderNode root;
    root.SetValue("kept in the file only");
    VScript doc;
    ASSERT_TRUE(ReadBytes(doc, SaveToBytes(root)));
    EXPECT_STREQ(doc.name.c_str(), "");
    EXPECT_STREQ(doc.value.c_str(), "");
    EXPECT_EQ(doc.childCount, 0);
    EXPECT_EQ(doc.GetNodePoolSize() + doc.GetAttributePoolSize() + doc.GetValuePoolSize(), 0);
}

// A builder tree with every value type, repeated names, an empty attribute,
// empty texts and attributes added after children.
void BuildSample(VScriptBuilderNode& root)
{
    // This pointer is still used after the root gains an attribute, so what the Add calls return
    // must stay valid through such an addition.
    VScriptBuilderNode* video = root.AddChild("Video");
    root.AddAttribute("version")->AddInt(-3);
    VScriptBuilderAttribute* mixed = video->AddAttribute("Mixed");
    mixed->AddString("string");
    mixed->AddText("text");
    mixed->AddFloat(-0.125f);
    mixed->AddInt(0x7FFFFFFF);
    mixed->AddBool(true);
    mixed->AddString(nullptr);
    VScriptValue odd;
    // Type 9 is none of the types the Add calls above produce; the round trip has to keep the type
    // number itself.
    odd.type = 9;
    mixed->AddValue(odd);
    video->AddAttribute("Empty");
    // Differs from "Mixed" only in case, as "leaf" does from "Leaf" below. Lookups ignore case,
    // but the file must keep such entries apart.
    video->AddAttribute("mixed")->AddBool(false);
    VScriptBuilderNode* deep = video->AddChild("Level", "");
    deep->AddChild("Leaf", "value text")->AddAttribute("")->AddText("");
    deep->AddChild("leaf");
    root.AddChild("Sound", "second");
    root.AddAttribute("version")->AddFloat(1.0f);
}

TEST(VScriptFile, SaveThenReadKeepsTheWholeTree)
{
    VScriptBuilderNode root;
    BuildSample(root);
    std::vector<uint8_t> bytes = SaveToBytes(root);
    VScript doc;
    ASSERT_TRUE(ReadBytes(doc, bytes));
    ExpectSameTree(root, doc);
    // The document is built in three pools holding exactly the tree.
    EXPECT_EQ(doc.GetNodePoolSize(), 5);
    // The six are two "version", "Mixed", "Empty", "mixed" and the unnamed one of Leaf. In file
    // order their values add up to 1 + 7 + 0 + 1 + 1 + 1 = 11, less the order of the nodes.
    EXPECT_EQ(doc.GetAttributePoolSize(), 6);
    EXPECT_EQ(doc.GetValuePoolSize(), 11);

    // Copied back into a builder and saved again, the file is the same.
    VScriptBuilderNode copy;
    copy.CopyFrom(doc);
    EXPECT_EQ(SaveToBytes(copy), bytes);
}

// The child is added first and its count is stored first, yet the attribute data precedes the
// child data. Offset 20 comes from magic 4, version 4, name length 4, "root" 4 and an empty
// value's length 4.
TEST(VScriptFile, AttributesAreWrittenBeforeChildren)
{
    VScriptBuilderNode root;
    root.AddChild("c");
    root.AddAttribute("a")->AddInt(1);
    std::vector<uint8_t> bytes = SaveToBytes(root);
    // After the root's name, value and two counts comes the attribute "a".
    ASSERT_GE(bytes.size(), 32u + 5u);
    EXPECT_EQ(GetU32(bytes, 20), 1u);  // children
    EXPECT_EQ(GetU32(bytes, 24), 1u);  // attributes
    EXPECT_EQ(GetU32(bytes, 28), 1u);  // name length of "a"
    EXPECT_EQ(bytes[32], 'a');
}

// The first tree is the larger one, with 5 nodes, 6 attributes and 11 values. The pool sizes 2, 4
// and 5 checked at the end would show anything left over from it.
TEST(VScriptFile, ReadingAgainReplacesTheTree)
{
    VScriptBuilderNode first;
    BuildSample(first);
    VScript doc;
    ASSERT_TRUE(ReadBytes(doc, SaveToBytes(first)));
    ASSERT_TRUE(ReadBytes(doc, Fixture101()));
    ExpectFixtureTree(doc);
}

// The cut is made on reading. Of the 1500-byte name 1023 bytes are kept and 477 stepped over; the
// 1024-byte value is one over the limit and leaves a single byte. Without the skip, the next count
// would be taken from leftover text.
TEST(VScriptFile, LongStringIsCutAndTheRestOfTheFieldSkipped)
{
    VScriptBuilderNode root;
    std::string longName(1500, 'n');
    root.AddAttribute(longName.c_str())->AddString(std::string(1024, 'v').c_str());
    root.AddAttribute("after")->AddInt(5);
    LogCapture log;
    VScript doc;
    ASSERT_TRUE(ReadBytes(doc, SaveToBytes(root)));
    ASSERT_EQ(doc.attributeCount, 2);
    EXPECT_EQ(std::string(doc.attributes[0].name.c_str()), std::string(VSCRIPT_MAX_STRING, 'n'));
    EXPECT_EQ(doc.attributes[0].values[0].text.Length(), VSCRIPT_MAX_STRING);
    int32_t after = 0;
    // Found with its value only if the reader stood exactly at the start of this attribute after
    // both cuts.
    EXPECT_TRUE(doc.GetInt("after", after));
    EXPECT_EQ(after, 5);
    EXPECT_TRUE(log.Contains("cut to 1023"));
}

// Damaged files: each row changes one 32-bit field of the 0x101 fixture.
struct Damage {
    const char* what;
    // Position in the 0x101 fixture; it does not fit the 0x100 one, which lacks the 12 bytes of
    // totals.
    size_t offset;
    uint32_t original;  // guards the table against a changed fixture
    uint32_t value;
    // Part of the log line that the refusal must write, which tells one reason for refusing from
    // another.
    const char* message;
};

// Some values sit where careless arithmetic would pass them. The name text starts at 24, and 24 +
// 0xFFFFFFF0 wraps to 8 in 32 bits; 0x80000000 is negative as a signed int. The text "Empty"
// starts at 167, leaving 176 - 167 = 9 bytes, so a length of 10 is the first that does not fit.
// The small totals are each one below the true count.
const Damage DAMAGES[] = {
    {"root name longer than the file", 20, 4, 0xFFFFFFF0u, "string longer than the rest of the file"},
    {"string one byte past the end", 163, 5, 10, "string longer than the rest of the file"},
    {"child count beyond the file", 32, 2, 0x00100000u, "count larger than the rest of the file"},
    {"child count with the top bit set", 32, 2, 0x80000000u, "count larger than the rest of the file"},
    {"attribute count beyond the file", 36, 2, 0x7FFFFFFFu, "count larger than the rest of the file"},
    {"value count beyond the file", 113, 3, 0x40000000u, "count larger than the rest of the file"},
    {"node total too small", 8, 2, 1, "more nodes than the header counts"},
    {"attribute total too small", 12, 4, 3, "more attributes than the header counts"},
    {"value total too small", 16, 5, 4, "more values than the header counts"},
    {"totals beyond the file", 16, 5, 0xFFFFFFFFu, "totals larger than the rest of the file"},
};

TEST(VScriptDamage, DamagedFieldsAreRefusedWithALogLine)
{
    for (const Damage& d : DAMAGES) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes = Fixture101();
        ASSERT_EQ(GetU32(bytes, d.offset), d.original);
        SetU32(bytes, d.offset, d.value);
        LogCapture log;
        VScript doc;
        EXPECT_FALSE(ReadBytes(doc, bytes));
        // A false result alone could come from a later field that the damage shifted, so the
        // reason is checked too. The first logged line is shown on failure, if there is one.
        EXPECT_TRUE(log.Contains(d.message)) << (log.lines.empty() ? "" : log.lines[0]);
        EXPECT_TRUE(log.Contains("(test.vaskvs)"));
        // A refused file leaves an empty document behind.
        EXPECT_EQ(doc.childCount, 0);
        EXPECT_EQ(doc.attributeCount, 0);
        EXPECT_EQ(doc.GetNodePoolSize() + doc.GetAttributePoolSize() + doc.GetValuePoolSize(), 0);
    }
}

// Starts at 4 because ReadBytes turns down anything shorter itself, without a log line. The last
// size is one byte short of the whole file, where just a zero byte of the final value count is
// missing; even that must be refused.
TEST(VScriptDamage, EveryTruncationIsRefused)
{
    for (const auto& full : {Fixture101(), Fixture100()}) {
        for (size_t size = 4; size < full.size(); ++size) {
            SCOPED_TRACE("version byte " + std::to_string(full[4]) + ", " + std::to_string(size) + " bytes");
            // Copied into a block of exactly that size, so a read past the
            // end shows up under a memory checker.
            std::vector<uint8_t> bytes(full.begin(), full.begin() + long(size));
            LogCapture log;
            VScript doc;
            EXPECT_FALSE(ReadBytes(doc, bytes));
            EXPECT_TRUE(log.Contains("WARNING: Damaged vscript file"));
        }
    }
}

// The version is judged before the old tree is dropped, so the fixture loaded first survives.
// Damage found later in a file leaves an empty document instead.
TEST(VScriptDamage, UnsupportedVersionLeavesTheDocumentAlone)
{
    VScript doc;
    ASSERT_TRUE(ReadBytes(doc, Fixture101()));
    std::vector<uint8_t> bytes = Fixture101();
    bytes[4] = 0x02;
    LogCapture log;
    EXPECT_FALSE(ReadBytes(doc, bytes, "other.vaskvs"));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "WARNING: Unsupported vscript version 0x102 (other.vaskvs)");
    ExpectFixtureTree(doc);
}

// Builds a chain of 5000 nodes, 16 bytes each: two empty strings and two counts. Version 0x100
// spares it the totals.
TEST(VScriptDamage, NestingBeyondAnyRealTreeIsRefused)
{
    std::vector<uint8_t> bytes = {'V', 'K', 'V', 'S'};
    PutU32(bytes, 0x100);
    const int depth = 5000;
    for (int i = 0; i < depth; ++i) {
        PutString(bytes, "");
        PutString(bytes, "");
        // The innermost node claims no child. Counts and data therefore agree, and depth is the
        // one thing left to refuse.
        PutU32(bytes, i + 1 < depth ? 1 : 0);
        PutU32(bytes, 0);
    }
    LogCapture log;
    VScript doc;
    EXPECT_FALSE(ReadBytes(doc, bytes));
    EXPECT_TRUE(log.Contains("nested too deep"));
}

// A stream that cannot go back.
class NoSeekStream : public VScriptMemoryStream {
public:
    using VScriptMemoryStream::VScriptMemoryStream;
    // Fails without moving the position, while the inherited Read keeps working.
    bool Seek(int64_t, int) override { return false; }
};

// ReadBytes would not do here, since it steps over the magic with Seek, which this stream refuses.
// The magic is consumed by a Read instead, leaving the stream where Load would hand it over.
TEST(VScriptDamage, FailedSeekBackReturnsFalse)
{
    std::vector<uint8_t> bytes = Fixture100();
    NoSeekStream stream(bytes.data(), uint32_t(bytes.size()));
    uint8_t magic[4];
    ASSERT_TRUE(stream.Read(magic, 4));
    VScript doc;
    EXPECT_FALSE(doc.Read(&stream, "noseek"));
    EXPECT_EQ(doc.childCount, 0);
}

TEST(VScriptFile, LoadOpensThroughTheFileSystemAndChecksTheMagic)
{
    VfsFolder folder;
    std::vector<uint8_t> bytes = Fixture101();
    WriteFileBytes(folder.Path("fixture.vaskvs"), bytes);
    // Changed after the good file was written, so only the second file has a wrong magic.
    bytes[3] = 'X';
    WriteFileBytes(folder.Path("other.vaskvs"), bytes);
    // Two bytes cannot fill the four of the magic; the file gets the same message as one with a
    // wrong magic.
    WriteFileBytes(folder.Path("short.vaskvs"), {'V', 'K'});

    LogCapture log;
    VScript doc;
    EXPECT_TRUE(doc.Load("FIXTURE.vaskvs"));  // data names ignore letter case
    ExpectFixtureTree(doc);
    EXPECT_FALSE(doc.Load("missing.vaskvs"));
    EXPECT_TRUE(log.lines.empty());  // a missing file is the caller's business
    EXPECT_FALSE(doc.Load("other.vaskvs"));
    EXPECT_FALSE(doc.Load("short.vaskvs"));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "WARNING: Not a vscript file <other.vaskvs>");
    EXPECT_EQ(log.lines[1], "WARNING: Not a vscript file <short.vaskvs>");
}

TEST(VScriptWrite, FailuresAreReported)
{
    VScriptBuilderNode root;
    BuildSample(root);
    {
        // A missing folder: the file cannot be created; nothing is logged.
        LogCapture log;
        EXPECT_FALSE(root.Save((TempPath("missing") + "/dir/x.vaskvs").c_str()));
        EXPECT_TRUE(log.lines.empty());
    }
    {
        // A full device: created, but the bytes do not get written.
        LogCapture log;
        // Linux lets this device be opened for writing but fails the writes as if the disk were
        // full.
        EXPECT_FALSE(root.Save("/dev/full"));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "WARNING: Failed to write vscript file </dev/full>");
    }
}

TEST(VScriptBuilder, EditingOperations)
{
    VScriptBuilderNode root;
    EXPECT_STREQ(root.GetName().c_str(), "root");
    EXPECT_FALSE(root.HasContent());

    VScriptBuilderAttribute* a = root.AddAttribute("Values");
    a->AddInt(1);
    a->AddBool(true);
    a->AddFloat(2.0f);
    a->SetBool(1, 7);  // any true stores 1
    a->SetInt(2, 5);   // the word changes, the type stays
    EXPECT_EQ(a->GetValue(1).word, 1u);
    EXPECT_EQ(a->GetValue(2).type, VSCRIPT_FLOAT);
    EXPECT_EQ(a->GetValue(2).word, 5u);
    // Indexes outside 0 to 2 are ignored, one below the range and one just past its end.
    a->RemoveValue(-1);
    a->RemoveValue(3);
    EXPECT_EQ(a->GetValueCount(), 3);
    a->RemoveValue(0);
    EXPECT_EQ(a->GetValue(0).type, VSCRIPT_BOOL);

    root.AddChild("First", "1");
    root.AddChild("second", "2");
    root.AddChild("Second", "3");
    // Lookup ignores case and returns the first match in order, so "second" with "2" hides
    // "Second" with "3" until it is removed.
    EXPECT_EQ(root.FindChild("SECOND")->GetValue(), String("2"));
    EXPECT_EQ(root.FindAttribute("values"), a);
    EXPECT_EQ(root.FindChild("third"), nullptr);
    root.RemoveChild(1);
    EXPECT_EQ(root.FindChild("second")->GetValue(), String("3"));
    root.RemoveAttribute(0);
    EXPECT_EQ(root.FindAttribute("Values"), nullptr);

    root.SetName("named");
    root.SetValue("kept");
    // Brings back the name "root" and drops children and attributes, but leaves the value alone.
    root.Reset();
    EXPECT_STREQ(root.GetName().c_str(), "root");
    EXPECT_STREQ(root.GetValue().c_str(), "kept");
    EXPECT_FALSE(root.HasContent());
}

// The last part of the path names an attribute, the parts before it nodes. Nodes are matched
// without regard to case and reused, while each call adds a new attribute, so "c" ends up twice
// under one "b".
TEST(VScriptBuilder, CreateAttributeByPathReusesNodesButNotAttributes)
{
    VScriptBuilderNode root;
    root.CreateAttributeByPath("a/b/c")->AddInt(1);
    root.CreateAttributeByPath("A/B/c")->AddInt(2);
    ASSERT_EQ(root.GetChildCount(), 1);
    VScriptBuilderNode* b = root.GetChild(0)->FindChild("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(root.GetChild(0)->GetChildCount(), 1);
    ASSERT_EQ(b->GetAttributeCount(), 2);
    EXPECT_EQ(b->GetAttribute(1)->GetValue(0).word, 2u);
    EXPECT_EQ(root.GetAttributeCount(), 0);
}

}  // namespace
