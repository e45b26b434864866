// The water sector record of level brushes and the shared animated texture
// sets: frame names built from a pattern without a format function,
// records read field by field (and refused when damaged), sets shared by
// their pattern in any case.
#include "ByteFixture.h"
#include "RenderSystem/RenderTestSupport.h"

#include "Core/VScriptMemoryStream.h"
#include "Landscape/LevelWater.h"
#include "RenderSystem/Texture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// Each pattern is formatted with one integer, and the result is checked in two steps: the return
// value must agree with whether a name is expected, and the text is compared only for accepted
// patterns. What the buffer holds after a refusal is not checked.
TEST(WaterFrameName, TakesOneIntegerConversionAndNothingElse)
{
    struct Case {
        const char* pattern;
        int32_t frame;
        const char* name;  // null: refused
    };
    // The accepted rows cover flags, width and precision: 5 through %-4u is padded on the right to
    // four characters, -5 through %4d on the left, and 255 through %.3x gets a leading zero. A
    // doubled percent sign is text, not a conversion, so "w%%" is refused just like "plain.dds". A
    // star is refused because it would take its width from a further argument, and %ld because of
    // its length modifier.
    const Case cases[] = {
        {"Textures\\Water\\water%02d.dds", 3, "Textures\\Water\\water03.dds"},
        {"w%d.dds", 12, "w12.dds"},
        {"w%i_%%.dds", 7, "w7_%.dds"},
        {"w%-4u|", 5, "w5   |"},
        {"w%4d|", -5, "w  -5|"},
        {"w%.3x", 255, "w0ff"},
        {"w%#X", 255, "w0XFF"},
        {"w%o", 8, "w10"},
        {"w%+d", 1, "w+1"},
        {"plain.dds", 0, nullptr},
        {"w%s.dds", 0, nullptr},
        {"w%n", 0, nullptr},
        {"w%d%d", 0, nullptr},
        {"w%*d", 0, nullptr},
        {"w%ld", 0, nullptr},
        {"w%", 0, nullptr},
        {"w%%", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        char out[64] = "untouched";
        EXPECT_EQ(FormatFrameName(c.pattern, c.frame, out, sizeof(out)), c.name != nullptr);
        if (c.name) {
            EXPECT_STREQ(out, c.name);
        }
    }
    // "water01.dds" has 11 characters and needs 12 bytes with its terminator, so 8 are too few,
    // while "w01" needs 4.
    char small[8];
    EXPECT_FALSE(FormatFrameName("water%02d.dds", 1, small, sizeof(small))) << "a name that does not fit";
    EXPECT_TRUE(FormatFrameName("w%02d", 1, small, sizeof(small)));
}

// The fields of a water record with defaults that read without trouble, so that a test changes
// just the field it is about. By default there is no pattern and therefore no texture set.
struct Record {
    uint8_t version = 100;
    uint32_t flags = WATER_REFLECTS | WATER_REFRACTS;
    float factors[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float animation = 8.0f;
    int32_t frames = 2;
    float scroll[2] = {0.05f, 0.02f};
    float value = 1.5f;
    float selection = 600.0f;
    float margin = 4.0f;
    std::string pattern;
    uint8_t priority = 3;

    // The order of the writes is the record's layout. The fixed fields take 1 + 4 + 16 + 4 + 4
    // bytes up to the frame count and 20 more for the five floats after it, 49 together. Then come
    // the name's length in 16 bits, the name and the priority byte. The length counts the
    // terminator, 19 for "test:water%02d.dds", and an empty pattern is a bare length of 0.
    Bytes Build() const
    {
        Bytes b;
        b.U8(version).U32(flags).Floats({factors[0], factors[1], factors[2], factors[3]}).F32(animation).I32(frames);
        b.Floats({scroll[0], scroll[1], value, selection, margin});
        if (pattern.empty())
            b.U16(0);
        else
            b.U16(static_cast<uint32_t>(pattern.size() + 1)).Text(pattern.c_str());
        return b.U8(priority);
    }
};

// The fixture needs an open window and the server's pools before a sector loads its frames. The
// two images it writes are what the pattern "test:water%02d.dds" finds as frames 0 and 1.
class WaterSectorTest : public RenderTest::RenderServerTest {
protected:
    void SetUp() override
    {
        RenderServerTest::SetUp();
        OpenWindowed();
        ASSERT_TRUE(server->CreatePools());
        // Two frames of an animated texture in the scratch folder.
        WriteImage("water00.dds", 4, 4, 0xFF2040A0);
        WriteImage("water01.dds", 4, 4, 0xFF3050B0);
    }

    // Reads the record; the bytes the sector took.
    bool Read(LevelWaterSector& sector, const Bytes& bytes, uint32_t* used = nullptr)
    {
        // The position is reported whether or not the read succeeded, so a caller can compare it
        // with the record's size.
        VScriptMemoryStream stream(bytes.data.data(), bytes.Size());
        const bool read = sector.Read(&stream);
        if (used)
            *used = stream.Tell();
        return read;
    }
};

TEST_F(WaterSectorTest, ReadsTheRecordFieldByFieldAndSharesTheFramesByPattern)
{
    Record record;
    record.pattern = "test:water%02d.dds";
    LevelWaterSector sector;
    // Values left over from earlier use, so that the zeros checked below must come from Read and
    // not from a fresh sector.
    sector.m_fScrollU = 4.0f;
    sector.m_fFrame = 1.0f;
    uint32_t used = 0;
    const Bytes bytes = record.Build();
    ASSERT_TRUE(Read(sector, bytes, &used)) << capture->log.Text();
    EXPECT_EQ(used, bytes.Size()) << "the record is taken whole";
    EXPECT_EQ(sector.m_dwFlags, WATER_REFLECTS | WATER_REFRACTS);
    EXPECT_FLOAT_EQ(sector.m_afFactors[3], 0.4f);
    EXPECT_FLOAT_EQ(sector.m_fAnimationSpeed, 8.0f);
    EXPECT_FLOAT_EQ(sector.m_fScrollSpeedV, 0.02f);
    // The record's 1.5 is kept halved.
    EXPECT_FLOAT_EQ(sector.m_fHalfValue, 0.75f);
    EXPECT_FLOAT_EQ(sector.m_fSelection, 600.0f);
    EXPECT_FLOAT_EQ(sector.m_fHeightMargin, 4.0f);
    EXPECT_EQ(sector.m_uPriority, 3);
    EXPECT_EQ(sector.m_fScrollU, 0.0f) << "offsets start again";
    EXPECT_EQ(sector.m_fFrame, 0.0f);
    ASSERT_NE(sector.m_pTextureSet, nullptr);
    EXPECT_EQ(sector.m_pTextureSet->GetFrameCount(), 2);
    EXPECT_NE(sector.m_pTextureSet->GetFrame(0), nullptr);
    EXPECT_NE(sector.m_pTextureSet->GetFrame(1), nullptr);

    // The same pattern in another case, with another frame count: the same set.
    Record other = record;
    // The set already alive is found by its name whatever the letter case, and its two frames
    // stand: the 5 of the second record does not enlarge it. Both sectors hold the one set, and it
    // is gone once both have released it.
    other.pattern = "TEST:Water%02d.DDS";
    other.frames = 5;
    LevelWaterSector second;
    ASSERT_TRUE(Read(second, other.Build()));
    EXPECT_EQ(second.m_pTextureSet, sector.m_pTextureSet);
    EXPECT_EQ(sector.m_pTextureSet->GetFrameCount(), 2);
    EXPECT_EQ(WaterTextureSet::LiveCount(), 1);
    second.Release();
    sector.Release();
    EXPECT_EQ(WaterTextureSet::LiveCount(), 0);
}

TEST_F(WaterSectorTest, TakesWhatTheRecordSaysOfRefractionAndItsTextureSet)
{
    struct Case {
        const char* what;
        Record record;
        uint32_t flags;
        int32_t frames;  // -1: no set
        const char* warning;
    };
    // With 0.005 as third factor the sector loses WATER_REFRACTS and gains WATER_NO_DEFORM,
    // although the record's own flags ask for refraction. The default 0.3 leaves the flags as they
    // are.
    Record thin;
    thin.factors[2] = 0.005f;
    Record none;
    Record zeroFrames;
    zeroFrames.pattern = "test:water%02d.dds";
    zeroFrames.frames = 0;
    Record missing;
    missing.pattern = "test:missing%d.dds";
    missing.frames = 3;
    Record many;
    many.pattern = "test:many%d.dds";
    many.frames = 100000;
    // A refused pattern does not fail the record: Read still returns true, and the sector is left
    // without a set and with a warning in the log.
    Record unsafe;
    unsafe.pattern = "test:water%s%n.dds";
    Record longName;
    longName.pattern = "test:" + std::string(30, 'w') + "%02d.dds";
    longName.frames = 1;
    const Case cases[] = {
        {"a thin third factor refracts not and deforms not", thin, WATER_REFLECTS | WATER_NO_DEFORM, -1, nullptr},
        {"an empty pattern gives no set", none, WATER_REFLECTS | WATER_REFRACTS, -1, nullptr},
        {"no frames: a set without frames", zeroFrames, WATER_REFLECTS | WATER_REFRACTS, 0, nullptr},
        {"missing frames stay empty in a kept set", missing, WATER_REFLECTS | WATER_REFRACTS, 3, nullptr},
        {"a frame count beyond the limit", many, WATER_REFLECTS | WATER_REFRACTS, WATER_MAX_FRAMES, nullptr},
        {"a pattern that is not one integer conversion", unsafe, WATER_REFLECTS | WATER_REFRACTS, -1,
         "WARNING: Water texture name <test:water%s%n.dds> must hold one integer conversion"},
        {"a pattern of 40 characters", longName, WATER_REFLECTS | WATER_REFRACTS, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture->log.lines.clear();
        LevelWaterSector sector;
        ASSERT_TRUE(Read(sector, c.record.Build()));
        EXPECT_EQ(sector.m_dwFlags, c.flags);
        if (c.frames < 0) {
            EXPECT_EQ(sector.m_pTextureSet, nullptr);
        } else {
            ASSERT_NE(sector.m_pTextureSet, nullptr);
            EXPECT_EQ(sector.m_pTextureSet->GetFrameCount(), c.frames);
            // A set without frames keeps no name.
            EXPECT_STREQ(sector.m_pTextureSet->GetName(), c.frames > 0 ? c.record.pattern.c_str() : "");
            // No images were written for the missing, many and long names, so their slots must all
            // be null. Names beginning with "test:water" are left out because files of that
            // pattern exist.
            for (int32_t i = 0; i < c.frames && !c.record.pattern.starts_with("test:water"); ++i)
                EXPECT_EQ(sector.m_pTextureSet->GetFrame(i), nullptr);
        }
        if (c.warning) {
            EXPECT_TRUE(capture->log.Contains(c.warning)) << capture->log.Text();
        }
    }
    // The sectors were never released by hand; each went out of scope at the end of its turn and
    // gave up its set there.
    EXPECT_EQ(WaterTextureSet::LiveCount(), 0);
}

// A failed read must return false, log the reason and leave the sector without a texture set, even
// where the damage lies behind the name.
TEST_F(WaterSectorTest, RefusesARecordOfAnotherVersionOrCutShort)
{
    Record record;
    record.pattern = "test:water%02d.dds";
    Record old = record;
    old.version = 99;
    const Bytes good = record.Build();
    struct Case {
        const char* what;
        Bytes bytes;
        const char* warning;
    };
    // The first 49 bytes are the fixed fields, so the new length lands where the name's length
    // belongs. It promises 400 bytes where far fewer follow.
    Bytes longer = good.Cut(49);
    longer.U16(400).Text("test:water%02d.dds");  // a name running past the record
    const Case cases[] = {
        {"version 99", old.Build(), "WARNING: Invalid store version for water sector: 99"},
        {"cut in the fixed fields", good.Cut(30), "WARNING: Water sector record ends early"},
        {"cut before the priority", good.Cut(good.Size() - 1), "WARNING: Water sector record ends early"},
        {"a name longer than the record", longer, "WARNING: Water sector record ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture->log.lines.clear();
        LevelWaterSector sector;
        EXPECT_FALSE(Read(sector, c.bytes));
        EXPECT_EQ(sector.m_pTextureSet, nullptr);
        EXPECT_TRUE(capture->log.Contains(c.warning)) << capture->log.Text();
    }
}

// The water pass moves a surface on: its frame wraps into the frame count
// whichever way it runs (a negative speed once gave a negative frame and
// no texture), its scroll offsets wrap at 10 and stand without a speed.
TEST_F(WaterSectorTest, FramesWrapWhicheverWayTheyRunAndScrollingWrapsAtTen)
{
    Record record;
    record.pattern = "test:water%02d.dds";
    LevelWaterSector sector;
    ASSERT_TRUE(Read(sector, record.Build()));
    struct Case {
        const char* what;
        float speed, dt, start, frame;
    };
    // The set has two frames, so results lie from 0 up to but not including 2. Forwards, 8 x 0.25
    // = 2 wraps to 0. Backwards, 0.25 - 0.5 = -0.25 becomes 1.75, and 1 - 8.5 = -7.5 becomes 0.5,
    // which takes more than one turn of the count. The steps are exact binary fractions, so no
    // rounding blurs the wrap.
    const Case cases[] = {
        {"forwards past the last", 8.0f, 0.25f, 0.0f, 0.0f},
        {"forwards within", 8.0f, 0.0625f, 0.0f, 0.5f},
        {"backwards below the first", -8.0f, 0.0625f, 0.25f, 1.75f},
        {"backwards far", -8.0f, 1.0625f, 1.0f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sector.m_fAnimationSpeed = c.speed;
        sector.m_fFrame = c.start;
        sector.Advance(c.dt);
        EXPECT_FLOAT_EQ(sector.m_fFrame, c.frame);
        // The fraction is cut off to choose the texture: 1.75 shows frame 1.
        EXPECT_EQ(sector.GetFrameTexture(), sector.m_pTextureSet->GetFrame(static_cast<int32_t>(c.frame)));
    }
    // U moves to 9.9 + 0.2 = 10.1 and wraps to 0.1, with a tolerance since 9.9 has no exact float.
    // V has no speed and must keep its 3 exactly.
    sector.m_fScrollU = 9.9f;
    sector.m_fScrollSpeedU = 1.0f;
    sector.m_fScrollV = 3.0f;
    sector.m_fScrollSpeedV = 0.0f;
    sector.Advance(0.2f);
    float scroll[4];
    sector.GetScroll(scroll);
    EXPECT_NEAR(scroll[0], 0.1f, 1e-5f);
    EXPECT_EQ(scroll[1], 3.0f);
}

}  // namespace
