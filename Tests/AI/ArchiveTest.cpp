/*
 * Tests the archive that stores AI values as bytes and reads them back. The tests share one path:
 * a helper opens an archive on a memory writer, lets a lambda write values, and returns the bytes,
 * which a second archive then reads in the same order. The order matters, because the reader asks
 * for each value by kind and position. Others feed it damaged, shortened, newer or older data and
 * check that the first failure sticks and that the caller's variables keep what they held.
 */
#include "AI/framework/AITimer.h"
#include "AI/framework/Angle.h"
#include "AI/framework/Archive.h"
#include "AITestSupport.h"
#include "Core/BoundingBox.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace Vask;
using AITest::Bytes;

namespace {

// Built on the clock fixture because timers take their stamp from g_fAITime, which the tests that
// use a running timer set before they call Start.
class ArchiveTest : public AITest::AIClockTest {};

// The bytes an archive of the version and mask holds after write.
Bytes Written(uint16_t version, uint16_t mask, const std::function<void(Archive&)>& write)
{
    // The writer is declared before the archive that gets its address, so it is destroyed after
    // it.
    MemoryStreamWriter writer;
    Archive archive;
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns from the function without a
    // value and this function has to return bytes. A failed Open is therefore reported and the
    // lambda still runs.
    EXPECT_TRUE(archive.Open(nullptr, &writer, version, mask));
    write(archive);
    EXPECT_FALSE(archive.IsFailed()) << archive.GetErrorText();
    return writer.GetData();
}

// A custom value of two numbers, listed once.
struct NumberPair {
    int32_t first = 0;
    int32_t second = 0;
};
// One function serves both directions: NumberPairFields makes its Write and its Read from it. The
// order of the two Raw calls is the stored layout, and the && ends the work at the first number
// that fails.
bool SerializeNumberPair(ArchiveStream& stream, NumberPair& pair) { return stream.Raw(pair.first) && stream.Raw(pair.second); }
using NumberPairFields = ArchiveFields<NumberPair, SerializeNumberPair>;

// Keeps each reported text, so that a test can check how many errors were reported as well as
// which one.
struct ErrorList : ArchiveErrorListener {
    void OnError(const char* text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// The count that CheckByteCount stores is not the number of bytes in the stream: the int, the
// string and the timer take 4 + 5 + 6 = 15 bytes here, yet the count is 56. Writer and reader have
// to use the same fixed amounts per kind for the check to agree.
TEST_F(ArchiveTest, ByteCountIsFixedPerKind)
{
    g_fAITime = 3.0f;
    AITimer timer;
    timer.Start();
    int32_t value = 7;
    String two("ab");
    String empty;
    const Bytes bytes = Written(4101, 0, [&](Archive& archive) {
        archive.WriteInt(&value);
        archive.WriteString(&two);
        archive.WriteTimer(&timer);
        archive.CheckByteCount();
        archive.WriteString(&empty);
    });
    // Header, int, "ab" with its zero, the timer's 6 bytes, the count 56.
    ASSERT_EQ(bytes.size(), 4u + 4 + 5 + 6 + 4 + 3);
    // The header is the version and then the mask, two bytes each with the low byte first: 4101 is
    // 0x1005, stored as 05 10, and the mask 0 follows.
    EXPECT_EQ((Bytes{bytes[0], bytes[1], bytes[2], bytes[3]}), (Bytes{0x05, 0x10, 0x00, 0x00}));
    int32_t count = 0;
    // The count starts at byte 19: 4 of header, 4 of int, 5 of string and 6 of timer come before
    // it.
    std::memcpy(&count, &bytes[19], 4);
    EXPECT_EQ(count, 56);
    // A string's stored length includes its closing zero, so an empty string has the length 1,
    // followed by the zero itself.
    EXPECT_EQ((Bytes(bytes.end() - 3, bytes.end())), (Bytes{0x01, 0x00, 0x00}));
}

// Writes one value of every kind used here and reads them in the same order into variables that
// start with other values, so that a read that did nothing would show in the comparisons.
TEST_F(ArchiveTest, EveryKindRoundTrips)
{
    g_fAITime = 1.0f;
    int32_t i = -5;
    uint32_t u = 0xDEADBEEF;
    int32_t count = 3;
    float f = 1.25f;
    int16_t s = -300;
    bool b = true;
    uint8_t byte = 200;
    char c = 'q';
    // Wider than a byte on purpose: an enum is stored as its low byte, so 0x1234 comes back as
    // 0x34.
    int32_t enumeration = 0x1234;
    Vec3 v = {1.0f, 2.0f, 3.0f};
    BoundingBox box = {{-1.0f, -2.0f, -3.0f}, {4.0f, 5.0f, 6.0f}};
    Angle angle(4.0f);
    // Fills the angle's cached direction before saving. Without this call the cache would not be
    // valid, and the checks on m_bCacheValid and m_vDirection after loading would have nothing to
    // compare.
    angle.GetDirection();
    float matrix[16];
    for (int k = 0; k < 16; ++k)
        matrix[k] = static_cast<float>(k) * 0.5f;
    String text(std::string(1500, 'x').c_str());  // beyond the reader's stack buffer
    AIIntervalTimer interval;
    interval.Start();
    uint8_t block[5] = {1, 2, 3, 4, 5};
    float floats[2] = {0.5f, -0.5f};
    int32_t custom = 77;
    // Stores twice the value while the matching reader takes the number as it stands, so 77 comes
    // back as 154. That shows both callbacks really ran.
    const auto writeCustom = [](StreamWriter& w, const void* value, AIManager*) {
        return w.WriteInt32(*static_cast<const int32_t*>(value) * 2);
    };
    const auto readCustom = [](StreamReader& r, void* value, AIManager*) {
        return r.ReadInt32(*static_cast<int32_t*>(value));
    };

    const Bytes bytes = Written(4101, 1, [&](Archive& a) {
        a.WriteInt(&i);
        a.WriteUInt(&u);
        a.WriteCount(&count);
        a.WriteFloat(&f);
        a.WriteShort(&s);
        a.WriteBool(&b);
        a.WriteByte(&byte);
        a.WriteChar(&c);
        a.WriteEnum(&enumeration);
        a.WriteVector(&v);
        a.WriteBoundingBox(&box);
        a.WriteAngle(&angle);
        a.WriteMatrix(matrix);
        a.WriteString(&text);
        a.WriteIntervalTimer(&interval);
        a.WriteBuffer(block, 5);
        a.WriteFloatArray(floats, 2);
        a.WriteCustom(&custom, writeCustom);
        a.ExpectInt(0x474D4941);
        a.CheckPoint('e');
        a.CheckByteCount();
    });

    int32_t i2 = 0, count2 = 0, enum2 = -1, custom2 = 0;
    uint32_t u2 = 0;
    float f2 = 0.0f;
    int16_t s2 = 0;
    bool b2 = false;
    uint8_t byte2 = 0;
    char c2 = 0;
    Vec3 v2{};
    BoundingBox box2{};
    Angle angle2;
    float matrix2[16] = {};
    String text2;
    AIIntervalTimer interval2;
    uint8_t block2[5] = {};
    float floats2[4] = {};
    MemoryStreamReader reader(bytes);
    Archive a;
    // Opened with the version of the data but with mask 0, although the data was written with mask
    // 1. The two masks need not match for Open to succeed.
    ASSERT_TRUE(a.Open(&reader, nullptr, 4101, 0));
    a.ReadInt(&i2);
    a.ReadUInt(&u2);
    // The second argument is the size of one element. The count is checked against the data still
    // left, so 3 elements of 4 bytes need at least 12 more bytes.
    a.ReadCount(&count2, 4);
    a.ReadFloat(&f2);
    a.ReadShort(&s2);
    a.ReadBool(&b2);
    a.ReadByte(&byte2);
    a.ReadChar(&c2);
    a.ReadEnum(&enum2);
    a.ReadVector(&v2);
    a.ReadBoundingBox(&box2);
    a.ReadAngle(&angle2);
    a.ReadMatrix(matrix2);
    a.ReadString(&text2);
    a.ReadIntervalTimer(&interval2);
    a.ReadBuffer(block2, 5);  // a block counts its reader's capacity
    // Two floats were stored and there is room for four, so the last two places take the default
    // 9.
    a.ReadFloatArray(floats2, 4, 9.0f);
    a.ReadCustom(&custom2, readCustom);
    a.ExpectInt(0x474D4941);
    a.CheckPoint('e');
    // With all flags set, a difference in the byte count fails the archive instead of only logging
    // a warning, so the check on the next line has teeth.
    a.SetValueFlags(-1);
    a.CheckByteCount();
    ASSERT_FALSE(a.IsFailed()) << a.GetErrorText();
    // Nothing is left over, so the kinds read took exactly as many bytes as the kinds written.
    EXPECT_TRUE(reader.AtChunkEnd());

    EXPECT_EQ(i2, i);
    EXPECT_EQ(u2, u);
    EXPECT_EQ(count2, count);
    EXPECT_EQ(f2, f);
    EXPECT_EQ(s2, s);
    EXPECT_EQ(b2, b);
    EXPECT_EQ(byte2, byte);
    EXPECT_EQ(c2, c);
    EXPECT_EQ(enum2, 0x34);  // the low byte only
    EXPECT_EQ(v2.z, 3.0f);
    EXPECT_EQ(box2.max.y, 5.0f);
    EXPECT_EQ(angle2.m_fAngle, angle.m_fAngle);
    // The angle 4.0 lies between pi (3.14) and 1.5 pi (4.71), which is quadrant 2 when counted
    // from 0.
    EXPECT_EQ(angle2.m_uQuadrant, 2);
    EXPECT_EQ(angle2.m_bCacheValid, 1);
    EXPECT_EQ(angle2.m_vDirection.x, angle.m_vDirection.x);
    EXPECT_EQ(matrix2[15], 7.5f);
    EXPECT_EQ(text2.Length(), 1500);
    EXPECT_TRUE(interval2.IsRunning());
    EXPECT_EQ(block2[4], 5);
    EXPECT_EQ(floats2[1], -0.5f);
    EXPECT_EQ(floats2[2], 9.0f);
    EXPECT_EQ(floats2[3], 9.0f);
    EXPECT_EQ(custom2, 154);
}

TEST_F(ArchiveTest, AngleRecordPadsItsUnusedBytesWithZero)
{
    Angle angle(1.0f);
    const Bytes bytes = Written(4096, 0, [&](Archive& a) { a.WriteAngle(&angle); });
    ASSERT_EQ(bytes.size(), 4u + 24);
    // Less the 4 header bytes, these are bytes 5 to 7 and 21 to 23 of the 24-byte record. They
    // carry no value, and writing zero keeps leftover memory out of the data, so equal angles give
    // equal bytes.
    for (size_t at : {9u, 10u, 11u, 25u, 26u, 27u})
        EXPECT_EQ(bytes[at], 0) << at;
}

TEST_F(ArchiveTest, NewerDataIsRefusedAndOlderDataSkipsLaterFields)
{
    int32_t first = 11;
    int32_t later = 22;
    const Bytes v4101 = Written(4101, 0, [&](Archive& a) { a.WriteInt(&first); });
    MemoryStreamReader newer(v4101);
    Archive old;
    // Data of version 4101 offered to an archive opened at 4100: the stored version may be older
    // than the one asked for, not newer.
    EXPECT_FALSE(old.Open(&newer, nullptr, 4100, 0));
    EXPECT_STREQ(old.GetErrorText(), "Incorrect store version");

    const Bytes v4100 = Written(4100, 0, [&](Archive& a) { a.WriteInt(&first); });
    MemoryStreamReader reader(v4100);
    Archive a;
    ASSERT_TRUE(a.Open(&reader, nullptr, 4101, 0));
    int32_t readFirst = 0;
    int32_t readLater = -1;
    a.ReadInt(&readFirst);
    // From here on, values count as added in version 4101. The data is from 4100, so the next
    // reads leave the stream and their targets alone, and readLater keeps its -1.
    a.SetFieldVersion(4101);
    a.ReadInt(&readLater);
    a.CheckByteCount();  // skipped as well: the old data has none here
    EXPECT_FALSE(a.IsFailed());
    EXPECT_EQ(readFirst, 11);
    EXPECT_EQ(readLater, -1);
    // Only the first int was counted; a skipped value adds nothing, which keeps the count in step
    // with what the older writer stored.
    EXPECT_EQ(a.GetByteCount(), 4);
    (void)later;
}

TEST_F(ArchiveTest, SectionValuesAreReadOnlyWhenTheWriterDeclaredThem)
{
    int32_t value = 5;
    struct Case {
        uint16_t storedMask;
        int32_t expected;
        int32_t count;
    };
    // With mask 0 the writer left the value out, so the reader has to skip it; with mask 3 it is
    // present, read as 5 and counted as 4 bytes.
    for (const Case& c : {Case{0, -1, 0}, Case{3, 5, 4}}) {
        const Bytes bytes = Written(4096, c.storedMask, [&](Archive& a) {
            if (c.storedMask)
                a.WriteInt(&value);
        });
        MemoryStreamReader reader(bytes);
        Archive a;
        ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0));
        int32_t read = -1;
        // Values between this call and the one that switches it off belong to section 1. The mask
        // stored in the data decides whether they are read, since the reader itself opens with
        // mask 0 in both cases.
        a.SetSectionMask(1, true);
        a.ReadInt(&read);
        a.SetSectionMask(1, false);
        EXPECT_FALSE(a.IsFailed());
        EXPECT_EQ(read, c.expected) << c.storedMask;
        EXPECT_EQ(a.GetByteCount(), c.count);
    }
}

TEST_F(ArchiveTest, FirstErrorStopsEverythingAfterIt)
{
    int32_t value = 1;
    const Bytes bytes = Written(4096, 0, [&](Archive& a) {
        a.CheckPoint('A');
        a.WriteInt(&value);
        a.CheckByteCount();
    });
    MemoryStreamReader reader(bytes);
    ErrorList errors;
    Archive a;
    ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0, &errors));
    // The data holds the point 'A', so this one fails the archive. The calls after it are then
    // without effect: the int stays -1, the count stays 0, and the listener hears of one error,
    // not four.
    a.CheckPoint('B');
    int32_t read = -1;
    a.ReadInt(&read);
    a.CheckPoint('A');
    a.CheckByteCount();
    EXPECT_TRUE(a.IsFailed());
    EXPECT_STREQ(a.GetErrorText(), "Check point error");
    EXPECT_EQ(read, -1);
    EXPECT_EQ(a.GetByteCount(), 0);
    EXPECT_EQ(errors.texts, std::vector<std::string>{"Check point error"});
}

TEST_F(ArchiveTest, ByteCountMismatchIsAnErrorOnlyUnderItsFlag)
{
    // A block counts its size when written and its reader's capacity when
    // read: a reader with a larger buffer counts 2 more.
    const Bytes bytes = Written(4096, 0, [&](Archive& a) {
        a.WriteBuffer("ab", 2);
        a.CheckByteCount();
    });
    for (int32_t flags : {-1, 0}) {
        VaskTest::LogCapture log;
        MemoryStreamReader reader(bytes);
        Archive a;
        ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0));
        a.SetValueFlags(flags);
        char block[4];
        // Only 2 bytes are stored, so they fit, but the reader counts its capacity of 4 where the
        // writer counted 2. That is enough to make the two counts differ.
        a.ReadBuffer(block, 4);
        a.CheckByteCount();
        EXPECT_EQ(a.IsFailed(), flags != 0);
        if (flags)
            EXPECT_STREQ(a.GetErrorText(), "Check summ error");
        else
            EXPECT_TRUE(log.Contains("Warning. Loading: check summ warning"));
    }
}

TEST_F(ArchiveTest, PaddedReadersTakeShorterArraysAndRefuseLongerOnes)
{
    float three[3] = {1.0f, 2.0f, 3.0f};
    int32_t after = 99;
    const Bytes bytes = Written(4096, 0, [&](Archive& a) {
        a.WriteFloatArray(three, 3);
        a.WriteInt(&after);
    });
    {
        MemoryStreamReader reader(bytes);
        Archive a;
        ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0));
        float five[5] = {};
        // Takes the three stored values, then fills the last two places with -1. The int that
        // follows still reads as 99, so the stream was left right behind the array.
        a.ReadFloatArray(five, 5, -1.0f);
        EXPECT_EQ(a.GetByteCount(), 12);  // the count byte is not counted
        int32_t read = 0;
        a.ReadInt(&read);
        EXPECT_FALSE(a.IsFailed());
        EXPECT_EQ(five[2], 3.0f);
        EXPECT_EQ(five[3], -1.0f);
        EXPECT_EQ(read, 99);
    }
    {
        // Only two places: the third value is read past, never written.
        MemoryStreamReader reader(bytes);
        Archive a;
        ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0));
        // The archive is told of two places; the third holds 42 as a guard that would change if
        // the extra stored value were written past the end.
        float guarded[3] = {0.0f, 0.0f, 42.0f};
        a.ReadFloatArray(guarded, 2, -1.0f);
        EXPECT_TRUE(a.IsFailed());
        EXPECT_EQ(guarded[1], 2.0f);
        EXPECT_EQ(guarded[2], 42.0f);
    }
    {
        g_fAITime = 1.0f;
        AITimer timers[2];
        timers[0].Start();
        const Bytes timerBytes = Written(4096, 0, [&](Archive& a) { a.WriteTimerArray(timers, 2); });
        MemoryStreamReader reader(timerBytes);
        Archive a;
        ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0));
        // Only one[0] is offered to the read. one[1] is the guard: its stamp has to stay -1 and
        // must not become the default's 5 either.
        AITimer one[2];
        AITimer byDefault;
        byDefault.SetStamp(5.0f);
        a.ReadTimerArrayPadded(one, 1, byDefault);
        EXPECT_TRUE(a.IsFailed());
        EXPECT_TRUE(one[0].GetFlags() & TIMER_LOADED);
        EXPECT_EQ(one[1].GetStamp(), -1.0f);
        EXPECT_EQ(AITimer::LoadedTimerCount(), 1);  // the one read past left with its scratch
    }
}

// Damaged data: counts, strings and blocks that promise more than there is
// fail the archive without touching memory they do not own.
TEST_F(ArchiveTest, DamagedArchivesAreRefused)
{
    int32_t negative = -3;
    int32_t huge = 0x10000000;
    int32_t fits = 2;
    int32_t padding[2] = {0, 0};
    struct Case {
        const char* name;
        std::function<void(Archive&)> write;
        std::function<void(Archive&)> read;
        const char* error;
    };
    // Neither target may be changed by any case: count keeps its -7 and target its zero, which is
    // checked after every case and not just the one that uses them.
    uint8_t target[4] = {};
    int32_t count = -7;
    const Case cases[] = {
        {"negative count", [&](Archive& a) { a.WriteCount(&negative); },
         [&](Archive& a) { a.ReadCount(&count, 4); }, "Incorrect count -3"},
        {"count beyond the data", [&](Archive& a) { a.WriteCount(&huge); },
         [&](Archive& a) { a.ReadCount(&count, 4); }, "Incorrect count 268435456"},
        {"count of elements larger than the data", [&](Archive& a) {
             // The count 2 is harmless by itself, but 2 elements of 12 bytes need 24 bytes and
             // only the 4 of the padding int follow.
             a.WriteCount(&fits);
             a.WriteInt(&padding[0]);
         },
         [&](Archive& a) { a.ReadCount(&count, 12); }, "Incorrect count 2"},
        {"block larger than its target", [&](Archive& a) { a.WriteBuffer("abcdefgh", 8); },
         [&](Archive& a) { a.ReadBuffer(target, 4); }, "Can't load buffer"},
        {"block of negative size", [&](Archive& a) { a.WriteInt(&negative); },
         [&](Archive& a) { a.ReadBuffer(target, 4); }, "Can't load buffer"},
        {"string cut short", [&](Archive& a) {
             // A string starts with a 16-bit length, so this short promises 200 characters while
             // only 4 bytes follow. The target string has to keep its old text.
             int16_t n = 200;
             a.WriteShort(&n);
             a.WriteInt(&padding[0]);
         },
         [&](Archive& a) {
             String s("kept");
             a.ReadString(&s);
             EXPECT_STREQ(s.c_str(), "kept");
         },
         ""},
        {"custom value cut short", [&](Archive& a) { a.WriteInt(&fits); },
         [&](Archive& a) {
             NumberPair pair{5, 6};
             // The data holds one number and a pair needs two. The first can be read, yet the
             // caller's pair must not show it, so a load never leaves half a value behind.
             a.Custom(&pair, NumberPairFields::Write, NumberPairFields::Read);
             EXPECT_EQ(pair.first, 5) << "a value read in part is left as it was";
         },
         "Custom load error"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Written(4096, 0, c.write);
        MemoryStreamReader reader(bytes);
        Archive a;
        ASSERT_TRUE(a.Open(&reader, nullptr, 4096, 0));
        c.read(a);
        EXPECT_TRUE(a.IsFailed()) << c.name;
        EXPECT_STREQ(a.GetErrorText(), c.error) << c.name;
        EXPECT_EQ(count, -7) << c.name;
        EXPECT_EQ(target[0], 0) << c.name;
    }
}

TEST_F(ArchiveTest, OverlongStringsAndArraysAreNotWritten)
{
    // The stored length is 16 bits and includes the closing zero: 65534 + 1 = 65535 just fits,
    // while 65535 + 1 = 65536 does not.
    String longest(std::string(65534, 'a').c_str());
    String tooLong(std::string(65535, 'a').c_str());
    float many[256] = {};
    MemoryStreamWriter writer;
    Archive a;
    ASSERT_TRUE(a.Open(nullptr, &writer, 4096, 0));
    a.WriteString(&longest);
    EXPECT_FALSE(a.IsFailed());
    a.WriteString(&tooLong);
    EXPECT_TRUE(a.IsFailed());
    EXPECT_STREQ(a.GetErrorText(), "String of 65535 characters is too long");

    Archive arrays;
    MemoryStreamWriter other;
    ASSERT_TRUE(arrays.Open(nullptr, &other, 4096, 0));
    arrays.WriteFloatArray(many, 256);
    EXPECT_TRUE(arrays.IsFailed());
    // An array's count is a single byte, so 255 is the most it can say. The array of 256 is
    // refused before anything is written, and only the 4-byte header is there.
    EXPECT_EQ(other.GetData().size(), 4u);

    // The longest string comes back whole.
    MemoryStreamReader reader(writer.GetData());
    Archive back;
    ASSERT_TRUE(back.Open(&reader, nullptr, 4096, 0));
    String read;
    back.ReadString(&read);
    EXPECT_FALSE(back.IsFailed());
    EXPECT_EQ(read.Length(), 65534);
}

// Every cut of a valid archive fails cleanly instead of reading garbage.
TEST_F(ArchiveTest, EveryTruncationOfAnArchiveFails)
{
    g_fAITime = 2.0f;
    AITimer timer;
    timer.Start();
    String text("conference");
    Vec3 v = {1.0f, 2.0f, 3.0f};
    int32_t n = 2;
    const Bytes bytes = Written(4101, 1, [&](Archive& a) {
        a.WriteCount(&n);
        a.WriteString(&text);
        a.WriteTimer(&timer);
        a.WriteVector(&v);
        a.WriteBuffer("xyz", 3);
        a.CheckPoint('z');
        a.CheckByteCount();
    });
    // Stops one short of the full size, so every pass lacks at least one byte. With only the end
    // cut off, the failure comes as late as the last CheckByteCount.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        MemoryStreamReader reader(bytes.data(), cut);
        Archive a;
        int32_t count = 0;
        String s;
        AITimer t;
        Vec3 w{};
        uint8_t block[3];
        // A cut within the 4-byte header already fails in Open. The archive then has to report
        // failure as well, since the check below runs for every cut.
        if (a.Open(&reader, nullptr, 4101, 0)) {
            a.ReadCount(&count, 1);
            a.ReadString(&s);
            a.ReadTimer(&t);
            a.ReadVector(&w);
            a.ReadBuffer(block, 3);
            a.CheckPoint('z');
            a.CheckByteCount();
        }
        EXPECT_TRUE(a.IsFailed()) << cut;
        // The loaded timers are counted for the whole program, so each pass clears them before the
        // next one loads its own.
        AITimer::ClearLoadedTimers();
    }
}

}  // namespace
