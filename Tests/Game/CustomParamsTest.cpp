// Custom parameters: the level file's block read from a hand-made byte
// fixture of every type, blocks that end inside a record, blocks written
// record by record and read back, and the lookups.
#include "ByteFixture.h"
#include "Game/templates/CustomParams.h"
#include "GameTestSupport.h"
#include "Platform/Vfs/Vfs.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using VaskTest::Bytes;

Bytes& Counted(Bytes& b, const std::string& text)
{
    b.U16(static_cast<uint32_t>(text.size()));
    b.data.insert(b.data.end(), text.begin(), text.end());
    return b;
}

// A record's head: type, the word nobody reads, the name.
Bytes& Head(Bytes& b, uint32_t type, const std::string& name)
{
    b.U32(type).U32(0xDEADBEEF);
    return Counted(b, name);
}

// The 32-bit words of a type's payload besides its text.
int PayloadWords(int32_t type)
{
    switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 11: return 1;
    case 5: return 3;
    case 6: return 4;
    default: return 0;
    }
}

class CustomParamsTest : public ::testing::Test {
protected:
    // Loads the bytes into the table; the result of Load.
    bool LoadBytes(CustomParams& params, const Bytes& bytes)
    {
        const std::string path = data.PutBytes("block.bin", bytes.Str());
        IFileStream* stream = VFS_OpenFile(path.c_str(), VFS_MODE_READ);
        EXPECT_NE(stream, nullptr);
        const bool loaded = params.Load(stream);
        VFS_CloseFile(stream);
        return loaded;
    }

    GameTest::DataFolder data;
};

// One record of every type, in type order, then a type without payload and
// (when asked) a text longer than a record keeps.
Bytes EveryType(bool longText)
{
    Bytes b;
    b.U32(longText ? 16 : 15);
    Head(b, 1, "Speed").F32(2.5f);
    Head(b, 2, "Count").I32(-7);
    Head(b, 3, "Enabled").U32(1);
    Counted(Head(b, 4, "Job"), "patrol");
    Head(b, 5, "Target").Floats({1.0f, 2.0f, 3.0f});
    Head(b, 6, "Colour").Floats({0.1f, 0.2f, 0.3f, 0.4f});
    Head(b, 7, "Seven").U32(70);
    Head(b, 8, "Eight").U32(80);
    Counted(Head(b, 9, "Nine"), "nine");
    Counted(Head(b, 10, "Ten"), "");
    Counted(Head(b, 11, "Eleven"), "eleven").U32(110);
    Head(b, 12, "Twelve");
    Counted(Head(b, 13, "Thirteen"), "thirteen");
    Counted(Head(b, 14, "Fourteen"), "fourteen");
    Head(b, 99, "Unknown");
    if (longText)
        Counted(Head(b, 4, "After"), std::string(600, 'x'));
    return b;
}

TEST_F(CustomParamsTest, EveryTypeFromAByteFixture)
{
    CustomParams params;
    ASSERT_TRUE(LoadBytes(params, EveryType(true)));
    ASSERT_EQ(params.Count(), 16);
    const struct {
        const char* name;
        int32_t type;
        const char* text;
    } expected[] = {{"Speed", 1, ""},      {"Count", 2, ""},     {"Enabled", 3, ""},       {"Job", 4, "patrol"},
                    {"Target", 5, ""},     {"Colour", 6, ""},    {"Seven", 7, ""},         {"Eight", 8, ""},
                    {"Nine", 9, "nine"},   {"Ten", 10, ""},      {"Eleven", 11, "eleven"}, {"Twelve", 12, ""},
                    {"Thirteen", 13, "thirteen"}, {"Fourteen", 14, "fourteen"}, {"Unknown", 99, ""}};
    for (int32_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(params.At(i).name.c_str(), expected[i].name);
        EXPECT_EQ(params.At(i).type, expected[i].type);
        EXPECT_STREQ(params.At(i).text.c_str(), expected[i].text);
    }
    EXPECT_EQ(params.At(1).value.i, -7);
    EXPECT_EQ(params.At(4).value.v[2], 3.0f);
    EXPECT_EQ(params.At(5).value.v[3], 0.4f);
    EXPECT_EQ(params.At(7).value.i, 80);
    EXPECT_EQ(params.At(10).value.i, 110);
    // A longer text keeps 511 characters and the next record follows it.
    EXPECT_EQ(params.At(15).text.Length(), 511);
    EXPECT_STREQ(params.At(15).name.c_str(), "After");

    // Lookups ignore case; the value's first word is taken as it is.
    int32_t word = 0;
    EXPECT_EQ(params.GetInt("speed", &word), 0);
    float f = 0.0f;
    std::memcpy(&f, &word, sizeof(f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(params.GetInteger("SEVEN", &word), 6);
    EXPECT_EQ(word, 70);
    EXPECT_EQ(params.GetFloat("Target", &f), 4);
    EXPECT_EQ(f, 1.0f);
    int32_t index = -1;
    EXPECT_STREQ(params.GetText("job", &index), "patrol");
    EXPECT_EQ(index, 3);
    EXPECT_STREQ(params.GetText("Count"), "");
    String text = "old";
    EXPECT_EQ(params.GetStringInto("eleven", &text), 10);
    EXPECT_STREQ(text.c_str(), "eleven");
    word = 5;
    EXPECT_EQ(params.GetInt("missing", &word), -1);
    EXPECT_EQ(word, 5);
    EXPECT_EQ(params.GetText("missing"), nullptr);
    EXPECT_EQ(params.Find("missing"), nullptr);
}

TEST_F(CustomParamsTest, ABlockThatEndsInsideARecordKeepsTheWholeRecords)
{
    const Bytes whole = EveryType(false);
    // Where each record ends, counted from the start of the block.
    std::vector<uint32_t> ends;
    for (uint32_t size = 0; size <= whole.Size(); ++size) {
        CustomParams params;
        VaskTest::LogCapture log;
        const bool loaded = LoadBytes(params, whole.Cut(size));
        if (size == whole.Size()) {
            EXPECT_TRUE(loaded);
        } else {
            EXPECT_FALSE(loaded) << size;
            // The count word itself cut short is no block at all.
            if (size >= 4) {
                EXPECT_TRUE(log.Contains("WARNING: Custom parameter block ends inside record " +
                                         std::to_string(params.Count() + 1) + " of 15; the " +
                                         std::to_string(params.Count()) + " before it are kept"))
                    << size << log.Text();
            }
        }
        if (ends.size() < static_cast<size_t>(params.Count()))
            ends.push_back(size);
    }
    // Fifteen records, each kept once its last byte is there.
    ASSERT_EQ(ends.size(), 15u);
    EXPECT_EQ(ends.back(), whole.Size());
}

TEST_F(CustomParamsTest, CountsAndCapacity)
{
    CustomParams params(32);
    Bytes many;
    many.U32(33);
    for (int i = 0; i < 33; ++i)
        Head(many, 2, "p" + std::to_string(i)).U32(static_cast<uint32_t>(i));
    ASSERT_TRUE(LoadBytes(params, many));
    EXPECT_EQ(params.Count(), 33);
    EXPECT_EQ(params.Capacity(), 64);

    // A second block replaces the records from the start and keeps the room.
    Bytes two;
    two.U32(2);
    Head(two, 12, "a");
    Head(two, 12, "b");
    ASSERT_TRUE(LoadBytes(params, two));
    EXPECT_EQ(params.Count(), 2);
    EXPECT_EQ(params.Capacity(), 64);
    EXPECT_EQ(params.Find("p3"), nullptr);

    // A count read as negative ends the block.
    Bytes negative;
    negative.U32(0x80000001);
    ASSERT_TRUE(LoadBytes(params, negative));
    EXPECT_EQ(params.Count(), 0);
    // A huge count over a short block stops where the bytes end.
    Bytes huge;
    huge.U32(0x7FFFFFFF);
    Head(huge, 2, "only").U32(1);
    EXPECT_FALSE(LoadBytes(params, huge));
    EXPECT_EQ(params.Count(), 1);
}

TEST_F(CustomParamsTest, RecordsWrittenAndReadBack)
{
    // Records as a level editor writes them, one per type, with the first
    // name repeated: the first of a name wins.
    CustomParams written;
    const int32_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    Bytes block;
    block.U32(15);
    for (int32_t type : types) {
        CustomParam& p = written.Add();
        p.type = type;
        p.name = ("param" + std::to_string(type)).c_str();
        for (int k = 0; k < 4; ++k)
            p.value.v[k] = static_cast<float>(type * 10 + k);
        const bool hasText = type == 4 || type == 9 || type == 10 || type == 11 || type == 13 || type == 14;
        if (hasText)
            p.text = ("text of " + std::to_string(type)).c_str();
        Head(block, static_cast<uint32_t>(type), p.name.c_str());
        if (hasText)
            Counted(block, p.text.c_str());
        for (int k = 0; k < PayloadWords(type); ++k)
            block.F32(p.value.v[k]);
    }
    Head(block, 2, "PARAM1").U32(5);

    CustomParams read;
    ASSERT_TRUE(LoadBytes(read, block));
    ASSERT_EQ(read.Count(), 15);
    for (int32_t i = 0; i < 14; ++i) {
        const CustomParam& w = written.At(i);
        const CustomParam& r = read.At(i);
        SCOPED_TRACE(w.name.c_str());
        EXPECT_EQ(r.type, w.type);
        EXPECT_STREQ(r.name.c_str(), w.name.c_str());
        EXPECT_STREQ(r.text.c_str(), w.text.c_str());
        for (int k = 0; k < PayloadWords(w.type); ++k)
            EXPECT_EQ(r.value.v[k], w.value.v[k]);
    }
    float f = 0.0f;
    EXPECT_EQ(read.GetFloat("param1", &f), 0);
    EXPECT_EQ(f, 10.0f);

    // Copies keep everything (a table that grows copies its records).
    CustomParams copy(1);
    for (int32_t i = 0; i < read.Count(); ++i)
        copy.Add().Assign(read.At(i));
    EXPECT_EQ(copy.Capacity(), 15);
    EXPECT_STREQ(copy.GetText("param14"), "text of 14");
    EXPECT_EQ(copy.At(5).value.v[3], read.At(5).value.v[3]);
}

}  // namespace
