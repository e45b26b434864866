// The brush store of the level geometry file: the record's fields and
// versions, the flags that move into the second flag word, lightmap pairs,
// models that fail to load, sub-chunks of the wrong size, cut stores, and
// where the brushes end up (rooms, proxies, doorways, the quad tree). The
// records are laid down by hand, apart from the writer, on a level of two
// rooms joined by a door; the writer's brushes are loaded and dumped too.
#include "ByteFixture.h"
#include "MeshSystem/InstanceFixtures.h"
#include "ModelWriter.h"
#include "SwdWriter.h"
#include "TestLogCapture.h"

#include "Core/VScriptMemoryStream.h"
#include "TerrainWorld/LevelFile.h"
#include "TerrainWorld/TerrainWorld.h"
#include "World/LevelFileListener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// A sub-chunk with its tag as the bytes stored (the name's last letter first).
Bytes Sub(const char* storedTag, const Bytes& payload)
{
    // The size counts the payload alone, not the tag or the size word itself, so a Word payload is
    // announced as 4.
    Bytes b;
    b.Tag(storedTag).U32(payload.Size());
    return b.Append(payload);
}

Bytes Word(uint32_t v)
{
    Bytes b;
    return b.U32(v);
}

// The defaults describe a record that loads without a warning once it names a model: no optional
// fields, no selected lightmap, no forced room, and a position in the middle of the first room.
struct Record {
    int32_t saveId = 7;
    std::string model;
    uint32_t membership = 0;
    int32_t id = 1;
    uint32_t flags = 0;
    uint8_t skin = 0;
    Vec3 position{8.0f, 2.0f, 8.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // {lightmap, light value}
    // An index into the pairs, not a lightmap number; -1 selects none.
    int32_t selected = -1;
    // Stored as a plain distance; the loaded brush holds its square, so 10 becomes 100. The detail
    // distance is treated alike.
    float visible = 0.0f;
    float shadowDepth = 0.0f;
    uint32_t value = 0xFF808080;
    // A percentage: 50 loads as 0.5 and values over 100 are capped at 1. Zero means no fraction
    // and loads as -1.
    uint8_t partial = 0;
    float detail = 0.0f;
    int32_t link = 0;
    // Forces the brush into this room whatever its position; -1 leaves the choice to the proxies
    // or the position.
    int32_t room = -1;
    float valueT = 1.0f;
    std::vector<Bytes> subs;
    int32_t envSample = -1;
    uint32_t extraState = 0;
};

// Writes the fields in file order. The flags and the version decide which optional fields are
// present, so a test that sets one of those flag bits gets the matching bytes without doing
// anything more. A field out of place here would put everything after it out of step.
Bytes RecordBytes(const Record& r, uint32_t version)
{
    Bytes b;
    if (version >= 0x112)
        b.I32(r.saveId);
    // The length is one more than the number of letters, to count the closing zero.
    b.U16(static_cast<uint32_t>(r.model.size() + 1)).Text(r.model.c_str());
    b.U32(r.membership).I32(r.id).U32(r.flags).U8(r.skin);
    // The last four numbers are the rotation, fixed at the identity.
    b.Floats({r.position.x, r.position.y, r.position.z, r.scale.x, r.scale.y, r.scale.z, 0, 0, 0, 1});
    b.U32(static_cast<uint32_t>(r.pairs.size()));
    for (const auto& pair : r.pairs)
        b.U32(pair.first).U32(pair.second);
    b.I32(r.selected).F32(r.visible).F32(r.shadowDepth).U32(r.value).U8(r.partial);
    if (r.flags & 0x1000)
        b.F32(r.detail);
    b.I32(r.link).I32(r.room);
    // Counting from 0 to 23 lets a test tell where each number went: row 5, column 3 of the six
    // rows of four must hold 5 * 4 + 3 = 23.
    if (r.flags & 0x4000)
        for (int i = 0; i < 24; ++i)
            b.F32(static_cast<float>(i));
    b.F32(r.valueT).U32(static_cast<uint32_t>(r.subs.size()));
    for (const Bytes& sub : r.subs)
        b.Append(sub);
    if (r.flags & 0x800000)
        b.I32(r.envSample);
    // Of these seven bytes the float is the density, which the physics test expects back as 1.
    if (r.flags & 0x10000000)
        b.U8(0).U8(0).U8(0).F32(1.0f);
    // The last field of a record, present from 0x113 on; the save identifier at the front came one
    // version earlier, at 0x112.
    if (version >= 0x113)
        b.U32(r.extraState);
    return b;
}

// All records are written in the one version named in the header, because the reader has only that
// word to tell which fields to expect.
Bytes Store(const std::vector<Record>& records, uint32_t version = 0x113)
{
    Bytes b;
    b.U32(static_cast<uint32_t>(records.size())).U32(version);
    for (const Record& r : records)
        b.Append(RecordBytes(r, version));
    return b;
}

// Two rooms of 16 x 4 x 16, side by side along x, with a door at x = 16.
std::vector<uint8_t> TwoRooms()
{
    // Room 0 covers x 0 to 16 and room 1 covers 16 to 32. The tests below therefore use x 8 for
    // room 0, 24 for room 1 and -8 for a place outside both.
    Tools::SwdLevel level = Tools::MakeRoomGrid(2, 1, 16.0f, 4.0f);
    level.rooms[0].memberBrushes = {77};
    return Tools::WriteSwd(level);
}

// The level with a brush store after the rooms ("HSRB" as stored).
Bytes LevelWith(const Bytes& store)
{
    // The size in the chunk header is taken from the store as given, so a store that was cut short
    // still has a header that agrees with it. Damage then shows up only inside the store.
    Bytes b;
    b.data = TwoRooms();
    b.Tag("HSRB").U32(store.Size());
    return b.Append(store);
}

// Water sectors whose record is a version word of 1.
class TestWater : public WaterSector {
public:
    // Counts itself in and out through a reference to the source's counter, so the source has to
    // outlive its sectors.
    explicit TestWater(int& live) : m_live(live) { ++m_live; }
    ~TestWater() override { --m_live; }
    // Any word other than 1 makes the load fail, which is how a test gets a refused water record.
    bool Load(IFileStream* stream) override { return stream->ReadU32() == 1; }

private:
    int& m_live;
};

// Stands in for the supplier of water sectors. Each one taken is newly allocated and deleted on
// its return, so a live count of 0 shows that none leaked.
class TestWaterSource : public WaterSectorSource {
public:
    WaterSector* Take() override { return new TestWater(live); }
    void Return(WaterSector* sector) override { delete sector; }
    int live = 0;
};

// Takes 'ROOD' (DOOR) sub-chunks, reading the given number of bytes.
class DoorListener : public LevelFileListener {
public:
    bool OnObjectChunk(IFileStream*, uint32_t, uint32_t) override { return false; }
    bool OnWorldObject(IFileStream* stream, Brush* brush, uint32_t tag) override
    {
        // Returning false declines the sub-chunk; for a tag that nobody takes, the loader then
        // logs a warning with its name.
        if (tag != MakeCode("DOOR"))
            return false;
        // Recording the identifier also shows that the brush's own fields are already filled in
        // when its sub-chunks are offered.
        doorIds.push_back(brush->m_iId);
        uint8_t byte;
        // Reads as many bytes as the test asks for, whatever the sub-chunk's real size, so that
        // the loader has to make up the difference.
        for (uint32_t i = 0; i < readBytes; ++i)
            stream->Read(&byte, 1);
        return true;
    }
    void OnChunkBegin(uint32_t) override {}
    void OnChunkProgress(float) override {}
    void OnChunkEnd() override {}

    uint32_t readBytes = 4;
    std::vector<int32_t> doorIds;
};

class BrushStoreTest : public MeshTest::ModelFileTest {
protected:
    void SetUp() override
    {
        MeshTest::ModelFileTest::SetUp();
        Tools::ModelSource source;
        std::string error;
        ASSERT_TRUE(Tools::ParseModelText("node body\nbox 2 2 2\nbbox -1 -1 -1 1 1 1\n", folder.Path(""), source,
                                          error))
            << error;
        box = WriteModel("box.smf", source);
        // Installed before any load, because water sub-chunks draw their sectors from this source.
        g_WaterSectorSource.Install(&water);
    }
    void TearDown() override
    {
        // The world is cleared while the source is still installed, since its water sectors go
        // back through that source.
        world.Clear();
        g_WaterSectorSource.Install(nullptr);
        MeshTest::ModelFileTest::TearDown();
    }

    // Inside the fixture this name hides the engine's type, which is why the tests write
    // Vask::Brush when they mean the loaded brush.
    Record Brush(int32_t id, const Vec3& at) const
    {
        Record r;
        r.model = box;
        r.id = id;
        r.position = at;
        return r;
    }

    bool Load(const Bytes& bytes, LevelFileListener* listener = nullptr)
    {
        // The stream reads from the caller's bytes, which must stay alive until the load returns.
        // The result tells of the level as a whole: a refused or damaged brush store still gives
        // true, so tests have to look at the brushes and the log.
        VScriptMemoryStream stream(bytes.data.data(), bytes.Size());
        return world.LoadLevelStream(&stream, "levels\\brushes\\brushes.swd", listener);
    }

    bool InRoom(const Vask::Brush& brush, int32_t room) const
    {
        // Walks the room's own list of links and so checks the room's side of the connection. The
        // room index is not checked and must be a room of the loaded level.
        const VisArea* area = &world.m_aVisAreas[room];
        for (const AreaLink* link = area->m_lBrushes.Head(); link; link = link->m_pNext)
            if (link->m_pObject == &brush)
                return true;
        return false;
    }

    std::string box;
    // Declared before the world, so it is destroyed after it and is still there for sectors the
    // world might hold.
    TestWaterSource water;
    TerrainWorld world;
};

// ---------------------------------------------------------------------------
// Fields and versions

TEST_F(BrushStoreTest, RecordFieldsReachTheBrush)
{
    Record r = Brush(5, Vec3{8.0f, 2.0f, 8.0f});
    r.saveId = 42;
    // The bits 0x1000 and 0x4000 make RecordBytes add the detail distance and the 24 plane
    // numbers; without them the values checked below would not be in the record.
    r.flags = 0x20 | 0x1000 | 0x4000;
    r.visible = 10.0f;
    r.detail = 3.0f;
    r.shadowDepth = 1.5f;
    r.value = 0xFF112233;
    r.valueT = 2.5f;
    r.link = 12;
    r.skin = 0;
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(LevelWith(Store({r}))));
    ASSERT_EQ(world.m_nBrushes, 1);
    const Vask::Brush& b = world.m_aBrushes[0];
    EXPECT_EQ(b.m_iTag, 42);
    EXPECT_EQ(b.m_iId, 5);
    EXPECT_EQ(world.FindBrushByTag(42), &b);
    // Distances arrive squared: 10 * 10 = 100 here and 3 * 3 = 9 for the detail distance.
    EXPECT_FLOAT_EQ(b.m_fCullDistance, 100.0f);
    EXPECT_FLOAT_EQ(b.m_fDistanceA, 9.0f);
    EXPECT_FLOAT_EQ(b.m_fShadowDepth, 1.5f);
    EXPECT_EQ(b.m_dwColour, 0xFF112233u);
    EXPECT_FLOAT_EQ(b.m_fShadowExtrusion, 2.5f);
    EXPECT_EQ(b.m_iPortalLink, 12);
    EXPECT_FLOAT_EQ(b.m_aafPlanes[5][3], 23.0f);
    EXPECT_NEAR(b.m_vCentre.x, 8.0f, 1e-5f);
    EXPECT_NEAR(b.m_vCentre.y, 2.0f, 1e-5f);
    EXPECT_TRUE(b.m_dwFlags & BRUSH_RENDER_OUT_OF_DATE);
    EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
}

TEST_F(BrushStoreTest, VersionsDecideTheSaveIdentifierAndTheExtraState)
{
    // Before 0x112 there is no identifier, so the tag is -1. The extra state 0x5 of version 0x113
    // shows up shifted left by 11 bits, as 0x2800, which is 0x800 and 0x2000. The versions just
    // outside 0x111 to 0x113 give no brushes at all.
    struct Case {
        uint32_t version;
        int32_t brushes;
        int32_t tag;
        uint16_t flags2;
    } cases[] = {
        {0x111, 1, -1, 0},
        {0x112, 1, 42, 0},
        {0x113, 1, 42, 0x800 | 0x2000},
        {0x110, 0, 0, 0},
        {0x114, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
        r.saveId = 42;
        r.extraState = 0x5;
        VaskTest::LogCapture log;
        world.Clear();
        ASSERT_TRUE(Load(LevelWith(Store({r}, c.version))));
        ASSERT_EQ(world.m_nBrushes, c.brushes) << std::hex << c.version;
        // The load itself still succeeds; only the store is skipped, with a warning that names the
        // version.
        if (c.brushes == 0) {
            char text[64];
            std::snprintf(text, sizeof(text), "WARNING: Unsupported brush store version 0x%X", c.version);
            EXPECT_TRUE(log.Contains(text)) << log.Text();
            continue;
        }
        EXPECT_EQ(world.m_aBrushes[0].m_iTag, c.tag) << std::hex << c.version;
        EXPECT_EQ(world.m_aBrushes[0].m_wFlags2, c.flags2) << std::hex << c.version;
    }
}

TEST_F(BrushStoreTest, FileFlagsMoveIntoTheSecondFlagWordAndThePartialByteBecomesAFraction)
{
    // Each row gives the file's flags and what is left in the two words. For example 0x2000000
    // with 0x4000000 must vanish from the first word and appear as 0x4 and 0x8 in the second,
    // while a partial byte of 1 becomes 0.01.
    struct Case {
        uint32_t flags;
        uint8_t partial;
        uint32_t expectFlags;  // besides the loaded mark
        uint16_t expectFlags2;
        float fraction;
    } cases[] = {
        {0x40000000, 50, 0, 0x200, 0.5f},
        {0, 0, 0, 0, -1.0f},
        {0, 99, 0, 0, 0.99f},
        {0, 150, 0, 0, 1.0f},
        {0x2000000 | 0x4000000, 1, 0, 0x4 | 0x8, 0.01f},
        {0x80000000, 0, 0, 0x400, -1.0f},
        // A simple brush loses shadows, fading and the scale flag.
        {0x8000000 | 0x100 | 0x20, 0, 0x20, 0x20, -1.0f},
        // The loaded mark is set whether or not the file had it.
        {0x1000000, 0, 0, 0x2, -1.0f},
    };
    for (const Case& c : cases) {
        Record r = Brush(1, Vec3{-8.0f, 2.0f, -8.0f});
        r.flags = c.flags;
        r.partial = c.partial;
        world.Clear();
        ASSERT_TRUE(Load(LevelWith(Store({r}))));
        ASSERT_EQ(world.m_nBrushes, 1);
        const Vask::Brush& b = world.m_aBrushes[0];
        // The whole word is compared, not single bits, so a file bit that was copied but not
        // removed would fail here.
        EXPECT_EQ(b.m_dwFlags, c.expectFlags | BRUSH_RENDER_OUT_OF_DATE) << std::hex << c.flags;
        EXPECT_EQ(b.m_wFlags2, c.expectFlags2) << std::hex << c.flags;
        EXPECT_FLOAT_EQ(b.m_fFadeFraction, c.fraction) << int(c.partial);
    }
}

TEST_F(BrushStoreTest, PortalLinkOfZeroOr255BindsNoPortal)
{
    // Both values load as -11, while an ordinary link such as the 12 in the field test is kept as
    // it is.
    for (int32_t link : {0, 255}) {
        Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
        r.link = link;
        world.Clear();
        ASSERT_TRUE(Load(LevelWith(Store({r}))));
        EXPECT_EQ(world.m_aBrushes[0].m_iPortalLink, -11) << link;
    }
}

TEST_F(BrushStoreTest, PhysicsBrushesKeepTheirDensityAndWarnOfAScaledMatrix)
{
    // One stretched axis is enough for the warning, but the brush is loaded either way, with the
    // same flags and density.
    for (float scale : {1.0f, 2.0f}) {
        Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
        r.flags = 0x10000000;
        r.scale = Vec3{scale, 1.0f, 1.0f};
        world.Clear();
        VaskTest::LogCapture log;
        ASSERT_TRUE(Load(LevelWith(Store({r}))));
        ASSERT_EQ(world.m_nBrushes, 1);
        const Vask::Brush& b = world.m_aBrushes[0];
        EXPECT_EQ(b.m_wFlags2, BRUSH2_STATIC_PHYSICS) << scale;
        EXPECT_EQ(b.m_dwFlags & BRUSH_FILE_MATERIAL, 0u) << scale;
        EXPECT_FLOAT_EQ(b.m_fDensity, 1.0f) << scale;
        EXPECT_EQ(log.Contains("has incorrect transform matrix"), scale != 1.0f) << scale << "\n" << log.Text();
    }
}

// ---------------------------------------------------------------------------
// Lightmap pairs

TEST_F(BrushStoreTest, LightmapPairsAndTheSelectedPairAreChecked)
{
    // The pair at index i names lightmap i % 4 and light value 100 + i, so the ninth, at index 8,
    // is {0, 108} and can be told from the first, {0, 100}.
    std::vector<std::pair<uint32_t, uint32_t>> nine;
    for (uint32_t i = 0; i < 9; ++i)
        nine.push_back({i % 4, 100 + i});
    // With 4 lightmap records the valid lightmaps are 0 to 3, so selecting pair 1 of {1, 10}, {3,
    // 11} gives lightmap 3. A selection of -1, or a level without lightmap records, quietly gives
    // -1; another bad pair index or a lightmap past the records also gives -1, but with a warning.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        int32_t selected;
        int32_t lightmapRecords;
        int32_t count;
        int32_t lightmap;
        const char* warning;
    } cases[] = {
        {"second pair", {{1, 10}, {3, 11}}, 1, 4, 2, 3, nullptr},
        {"no lightmap records", {{1, 10}, {3, 11}}, 1, 0, 2, -1, nullptr},
        {"none selected", {{1, 10}}, -1, 4, 1, -1, nullptr},
        {"pair out of range", {{1, 10}, {3, 11}}, 5, 4, 2, -1, "selects lightmap pair 5 of 2"},
        {"negative pair", {{1, 10}}, -7, 4, 1, -1, "selects lightmap pair -7 of 1"},
        {"lightmap out of range", {{9, 10}}, 0, 4, 1, -1, "selects lightmap pair 0 of 1"},
        // The ninth pair overwrites the first; selecting pair 8 is pair 0.
        {"nine pairs", nine, 8, 4, 8, 0, "WARNING: Brush"},
    };
    for (const Case& c : cases) {
        Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
        r.pairs = c.pairs;
        r.selected = c.selected;
        world.Clear();
        // The records go in after the clear and before the load, because the selected pair is
        // checked against their number while the brush is being read.
        if (c.lightmapRecords > 0) {
            world.m_aLightmaps.reset(new LightmapRecord[c.lightmapRecords]);
            world.m_nLightmaps = c.lightmapRecords;
        }
        VaskTest::LogCapture log;
        ASSERT_TRUE(Load(LevelWith(Store({r}))));
        ASSERT_EQ(world.m_nBrushes, 1) << c.what;
        const Vask::Brush& b = world.m_aBrushes[0];
        EXPECT_EQ(b.m_nLightmaps, c.count) << c.what;
        EXPECT_EQ(b.m_iLightmap, c.lightmap) << c.what;
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.what << "\n" << log.Text();
        } else {
            EXPECT_FALSE(log.Contains("WARNING")) << c.what << "\n" << log.Text();
        }
    }
    // Kept as {light value, lightmap}: the ninth pair sits in slot 0.
    const Vask::Brush& b = world.m_aBrushes[0];
    EXPECT_EQ(b.m_adwLightmaps[0][0], 108u);
    EXPECT_EQ(b.m_adwLightmaps[0][1], 0u);
    EXPECT_EQ(b.m_adwLightmaps[7][0], 107u);
}

TEST_F(BrushStoreTest, SelectLightmapPicksByTheLightValueOfAPair)
{
    Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
    // The argument 20 is matched against the light values, so it finds the second pair and with it
    // lightmap 2. Three records are needed to make index 2 valid.
    r.pairs = {{1, 10}, {2, 20}};
    r.selected = 0;
    world.m_aLightmaps.reset(new LightmapRecord[3]);
    world.m_nLightmaps = 3;
    ASSERT_TRUE(Load(LevelWith(Store({r}))));
    EXPECT_EQ(world.m_aBrushes[0].m_iLightmap, 1);
    world.SelectLightmap(20, &world.m_aBrushes[0]);
    EXPECT_EQ(world.m_aBrushes[0].m_iLightmap, 2);
}

// ---------------------------------------------------------------------------
// Failed models, sub-chunks, cut stores

TEST_F(BrushStoreTest, ABrushWhoseModelFailsLeavesNoGapAndTakesItsSubChunksWithIt)
{
    Record first = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
    Record failed = Brush(2, Vec3{8.0f, 2.0f, 8.0f});
    // The record is read to its end although the model is missing; its water, proxy and fog must
    // then be dropped and not land on the next brush.
    failed.model = "missing.smf";
    failed.subs = {Sub("RTAW", Word(1)), Sub("ASIV", Word(1)), Sub("GOFV", Bytes{}.Floats({1, 2}))};
    // By position this brush belongs to room 1, but its proxy names room 0, so the room checks
    // below show which of the two was used.
    Record third = Brush(3, Vec3{24.0f, 2.0f, 8.0f});
    third.subs = {Sub("ASIV", Word(0))};
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(LevelWith(Store({first, failed, third}))));
    EXPECT_TRUE(log.Contains("WARNING: Failed to initialize brush model <missing.smf>")) << log.Text();
    ASSERT_EQ(world.m_nBrushes, 2);
    // The third record moves down into the slot the failed one would have had, so array indices do
    // not match record numbers.
    const Vask::Brush& b = world.m_aBrushes[1];
    EXPECT_EQ(b.m_iId, 3);
    EXPECT_EQ(b.m_pWaterSector, nullptr);
    EXPECT_FALSE(b.m_dwFlags & BRUSH_FOG_VOLUME);
    EXPECT_EQ(water.live, 0);
    EXPECT_EQ(world.m_aWaterSectors.Count(), 0);
    // The third brush's proxy is the only one, and names room 0.
    ASSERT_EQ(world.m_aAreaProxies.Count(), 1);
    EXPECT_EQ(b.m_iFirstProxy, 0);
    EXPECT_EQ(b.m_nProxies, 1);
    EXPECT_TRUE(InRoom(b, 0));
    EXPECT_FALSE(InRoom(b, 1));
}

TEST_F(BrushStoreTest, WaterAndFogSubChunksStayWithALoadedBrush)
{
    Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
    // The fog sub-chunk is expected to clear these two bits: under the mask 0x8700 only the fog
    // flag may remain.
    r.flags = 0x8000 | 0x100;
    r.subs = {Sub("RTAW", Word(1)), Sub("GOFV", Bytes{}.Floats({0.25f, 4.0f}))};
    Record badWater = Brush(2, Vec3{8.0f, 2.0f, 8.0f});
    // A refused water record costs the brush only its water. The single live sector counted below
    // belongs to the first brush, so the refused one was handed back.
    badWater.subs = {Sub("RTAW", Word(9))};
    ASSERT_TRUE(Load(LevelWith(Store({r, badWater}))));
    ASSERT_EQ(world.m_nBrushes, 2);
    const Vask::Brush& b = world.m_aBrushes[0];
    EXPECT_NE(b.m_pWaterSector, nullptr);
    EXPECT_EQ(world.m_aBrushes[1].m_pWaterSector, nullptr);
    EXPECT_EQ(water.live, 1);
    EXPECT_EQ(b.m_dwFlags & (BRUSH_FOG_VOLUME | 0x8700), BRUSH_FOG_VOLUME);
    EXPECT_FLOAT_EQ(b.m_afFade[0], 0.25f);
    EXPECT_FLOAT_EQ(b.m_afFade[1], 4.0f);
    world.Clear();
    EXPECT_EQ(water.live, 0);
}

TEST_F(BrushStoreTest, EverySubChunkEndsWhereItsHeaderSays)
{
    // Every way a sub-chunk can be read short, declined or skipped is put ahead of a fog sub-chunk
    // and a second record. Both load correctly only if the reader moves to the end given by each
    // header and not to where the last read stopped.
    DoorListener doors;
    Record r = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
    Bytes longProxy = Word(1);
    longProxy.U32(0xDEADBEEF);
    r.subs = {
        Sub("ASIV", longProxy),                       // 8 bytes, 4 read
        Sub("ROOD", Bytes{}.U32(1).U16(2)),           // the listener reads 4 of 6
        Sub("ERIW", Word(3)),                         // declined
        Sub("MRFA", Bytes{}.U32(0).U32(0).U32(0)),    // skipped whole
        Sub("SVNE", Bytes{}.U16(1)),                  // too short: ignored
        Sub("GOFV", Bytes{}.Floats({0.5f, 1.0f})),    // still read in step
    };
    Record next = Brush(2, Vec3{24.0f, 2.0f, 8.0f});
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(LevelWith(Store({r, next})), &doors));
    EXPECT_TRUE(log.Contains("sub-chunk 'VISA' holds 8 bytes but 4 were read")) << log.Text();
    EXPECT_TRUE(log.Contains("sub-chunk 'DOOR' holds 6 bytes but 4 were read")) << log.Text();
    EXPECT_TRUE(log.Contains("WARNING: Failed to load custom params <WIRE>")) << log.Text();
    EXPECT_TRUE(log.Contains("sub-chunk 'ENVS' of 2 bytes is too short")) << log.Text();
    // A sub-chunk that is skipped whole is no mismatch, so it must not be reported like the ones
    // read in part.
    EXPECT_FALSE(log.Contains("'AFRM'")) << log.Text();
    ASSERT_EQ(world.m_nBrushes, 2);
    EXPECT_EQ(doors.doorIds, std::vector<int32_t>{1});
    EXPECT_TRUE(world.m_aBrushes[0].m_dwFlags & BRUSH_FOG_VOLUME);
    // The first word of the overlong proxy still counts: it names room 1, although the brush
    // stands in room 0.
    EXPECT_TRUE(InRoom(world.m_aBrushes[0], 1));
    EXPECT_EQ(world.m_aBrushes[1].m_iId, 2);
    EXPECT_TRUE(InRoom(world.m_aBrushes[1], 1));
}

TEST_F(BrushStoreTest, ARecordThatRunsPastTheStoreEndsIt)
{
    Record first = Brush(1, Vec3{8.0f, 2.0f, 8.0f});
    // Cut inside the second record's last fields, and a water sub-chunk
    // whose size runs past the store after a proxy was taken.
    const Bytes whole = Store({first, Brush(2, Vec3{24.0f, 2.0f, 8.0f})});
    // The record ends in a 4-byte sub-chunk count and the 4-byte extra state, so losing 6 bytes
    // takes the extra state and half of the count.
    const Bytes cut = whole.Cut(whole.Size() - 6);
    Record second = Brush(2, Vec3{24.0f, 2.0f, 8.0f});
    // The water header claims 1000 bytes where 4 follow. The proxy ahead of it has already been
    // taken by then, so the empty proxy list below shows that it was taken back.
    second.subs = {Sub("ASIV", Word(1)), Bytes{}.Tag("RTAW").U32(1000).U32(1)};
    const Bytes oversized = Store({first, second, Brush(3, Vec3{8.0f, 2.0f, 8.0f})});
    for (const Bytes& bytes : {cut, oversized}) {
        world.Clear();
        VaskTest::LogCapture log;
        ASSERT_TRUE(Load(LevelWith(bytes)));
        EXPECT_TRUE(log.Contains("WARNING: Brush record 1 runs past the brush store")) << log.Text();
        // Reading stops at the damaged record: the brush before it is kept, and the intact third
        // record of the oversized store is not reached.
        ASSERT_EQ(world.m_nBrushes, 1);
        EXPECT_EQ(world.m_aBrushes[0].m_iId, 1);
        EXPECT_EQ(world.m_aAreaProxies.Count(), 0);
        EXPECT_EQ(water.live, 0);
    }
}

TEST_F(BrushStoreTest, ACountTheStoreCannotHoldAllocatesNothing)
{
    // The count is the largest signed 32-bit number, yet a single record follows. It has to be
    // rejected against the size of the store before anything is allocated.
    Bytes store;
    store.U32(0x7FFFFFFF).U32(0x113);
    store.Append(RecordBytes(Brush(1, Vec3{8.0f, 2.0f, 8.0f}), 0x113));
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(LevelWith(store)));
    EXPECT_TRUE(log.Contains("WARNING: 2147483647 brushes cannot fit")) << log.Text();
    EXPECT_EQ(world.m_aBrushes.get(), nullptr);
    EXPECT_EQ(world.m_nBrushes, 0);
}

// ---------------------------------------------------------------------------
// Placement

TEST_F(BrushStoreTest, BrushesGoIntoTheirRoomsOrTheQuadTree)
{
    // Proxies come before the position. If every proxy is out of range the brush ends up neither
    // in a room nor in the tree. A forced room of 2 is one past the last room and sends the brush
    // to the tree. The doorway brush reaches 1 to each side of x 15.5, from 14.5 to 16.5, and so
    // crosses the door at 16.
    struct Case {
        const char* what;
        Vec3 at;
        uint32_t flags;
        int32_t forcedRoom;
        std::vector<int32_t> proxies;
        bool room0, room1, tree;
        const char* warning;
    } cases[] = {
        {"by position", {8, 2, 8}, 0, -1, {}, true, false, false, nullptr},
        {"outside every room", {-8, 2, -8}, 0, -1, {}, false, false, true, nullptr},
        {"kept out of rooms", {8, 2, 8}, 0x2, -1, {}, false, false, true, nullptr},
        {"forced room", {8, 2, 8}, 0, 1, {}, false, true, false, nullptr},
        {"forced room out of range", {8, 2, 8}, 0, 2, {}, false, false, true,
         "WARNING: Invalid ForceVisAreaID(2) for brush"},
        {"two proxies", {-8, 2, -8}, 0, -1, {0, 1}, true, true, false, nullptr},
        {"proxy of -1", {-8, 2, -8}, 0, -1, {-1, 1}, false, true, false, nullptr},
        {"proxy out of range", {-8, 2, -8}, 0, -1, {5}, false, false, false, nullptr},
        // A doorway brush touching the door joins the room behind it.
        {"doorway", {15.5f, 1, 8}, 0x400000, -1, {}, true, true, false, nullptr},
        {"not at a doorway", {8, 2, 8}, 0x400000, -1, {}, true, false, false, nullptr},
    };
    for (const Case& c : cases) {
        Record r = Brush(1, c.at);
        r.flags = c.flags;
        r.room = c.forcedRoom;
        for (int32_t proxy : c.proxies)
            r.subs.push_back(Sub("ASIV", Bytes{}.I32(proxy)));
        world.Clear();
        VaskTest::LogCapture log;
        ASSERT_TRUE(Load(LevelWith(Store({r}))));
        ASSERT_EQ(world.m_nBrushes, 1) << c.what;
        const Vask::Brush& b = world.m_aBrushes[0];
        EXPECT_EQ(InRoom(b, 0), c.room0) << c.what;
        EXPECT_EQ(InRoom(b, 1), c.room1) << c.what;
        EXPECT_EQ(b.m_Entry.m_pTree != nullptr, c.tree) << c.what;
        // The forced room is only needed for placing the brush and reads 0 after the load, whether
        // or not one was given.
        EXPECT_EQ(b.m_iForcedArea, 0) << c.what;
        if (c.warning) {
            EXPECT_TRUE(log.Contains(c.warning)) << c.what << "\n" << log.Text();
        }
    }
}

TEST_F(BrushStoreTest, MoreThanTwoProxiesLinkThemselvesAndLeaveWithTheWorld)
{
    Tools::SwdLevel level = Tools::MakeRoomGrid(3, 1, 16.0f, 4.0f);
    Record r = Brush(1, Vec3{-8.0f, 2.0f, -8.0f});
    // The order matters: the first proxy becomes the brush's own area, the second uses its portal
    // link, and from the third on the link lives in the proxy itself. The rooms 2, 0 and 1 are out
    // of order so that a mix-up would show.
    r.subs = {Sub("ASIV", Word(2)), Sub("ASIV", Word(0)), Sub("ASIV", Word(1))};
    Bytes bytes;
    bytes.data = Tools::WriteSwd(level);
    // Built on its own first, because the chunk header needs its size.
    const Bytes store = Store({r});
    bytes.Tag("HSRB").U32(store.Size()).Append(store);
    ASSERT_TRUE(Load(bytes));
    const Vask::Brush& b = world.m_aBrushes[0];
    EXPECT_EQ(b.GetArea(), &world.m_aVisAreas[2]);
    EXPECT_EQ(b.m_PortalAreaLink.m_pArea, &world.m_aVisAreas[0]);
    EXPECT_EQ(world.m_aAreaProxies[2].m_Link.m_pArea, &world.m_aVisAreas[1]);
    for (int32_t room = 0; room < 3; ++room)
        EXPECT_TRUE(InRoom(b, room)) << room;
    world.Clear();
    // The third link is stored in the proxy list, so clearing the world has to empty that list
    // along with the brushes.
    EXPECT_EQ(world.m_aAreaProxies.Count(), 0);
}

TEST_F(BrushStoreTest, ProxiesPastSixteenBitsAreDroppedInsteadOfWrapping)
{
    // 33 brushes of 1,000 proxies each fill the list to 33,000: the 33rd
    // starts at 32,000, the 34th would start past 32,767.
    std::vector<Record> records;
    for (int32_t i = 0; i < 34; ++i) {
        Record r = Brush(i + 1, Vec3{8.0f, 2.0f, 8.0f});
        // Only the first proxy of each brush names a real room, room 1. The others run from 101 to
        // 1099 and match none, which also avoids naming a room twice for one brush, since that
        // stops the program.
        for (int32_t k = 0; k < 1000; ++k)
            r.subs.push_back(Sub("ASIV", Word(static_cast<uint32_t>(k == 0 ? 1 : 100 + k))));
        records.push_back(r);
    }
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(LevelWith(Store(records))));
    ASSERT_EQ(world.m_nBrushes, 34);
    // One warning covers the whole brush, not one for each of its 1,000 dropped proxies.
    EXPECT_EQ(log.Count("has room proxies past the first 32768"), 1) << log.Text();
    EXPECT_EQ(world.m_aAreaProxies.Count(), 33000);
    const Vask::Brush& last = world.m_aBrushes[33];
    // Left without proxies, the last brush is placed by its position and lands in room 0, while
    // the one before it still follows its proxy into room 1.
    EXPECT_EQ(last.m_nProxies, 0);
    EXPECT_TRUE(InRoom(last, 0));
    EXPECT_EQ(world.m_aBrushes[32].m_iFirstProxy, 32000);
    EXPECT_TRUE(InRoom(world.m_aBrushes[32], 1));
}

TEST_F(BrushStoreTest, TwoProxiesOfOneRoomStopTheProgram)
{
    Record r = Brush(1, Vec3{-8.0f, 2.0f, -8.0f});
    r.subs = {Sub("ASIV", Word(1)), Sub("ASIV", Word(1))};
    // The load runs in a child process that is expected to die with this message, so the world of
    // this fixture is not touched by it.
    EXPECT_DEATH(Load(LevelWith(Store({r}))), "Found equal visarea proxy for one brush");
}

TEST_F(BrushStoreTest, TheFinalPassGivesShadowsAndFadesToBrushesOutsideRooms)
{
    // Five brushes pair each flag with a place: shadow and fade outside the rooms, both together
    // inside, then a shadow record with and without the simple flag 0x8000000. Outside the flags
    // take effect, inside they are cleared, and the simple brush gets no shadow object.
    Record shadow = Brush(1, Vec3{-8.0f, 2.0f, -8.0f});
    shadow.flags = 0x100;
    shadow.shadowDepth = 2.0f;
    Record fade = Brush(2, Vec3{-8.0f, 2.0f, -8.0f});
    fade.flags = 0x200;
    Record fadeInRoom = Brush(3, Vec3{8.0f, 2.0f, 8.0f});
    fadeInRoom.flags = 0x200 | 0x100;
    Record record = Brush(4, Vec3{8.0f, 2.0f, 8.0f});
    record.flags = 0x400;
    Record simple = Brush(5, Vec3{8.0f, 2.0f, 8.0f});
    simple.flags = 0x400 | 0x8000000;
    ASSERT_TRUE(Load(LevelWith(Store({shadow, fade, fadeInRoom, record, simple}))));
    ASSERT_EQ(world.m_nBrushes, 5);
    EXPECT_NE(world.m_aBrushes[3].m_pShadow, nullptr);
    EXPECT_EQ(world.m_aBrushes[4].m_pShadow, nullptr);
    const Vask::Brush& s = world.m_aBrushes[0];
    EXPECT_NE(s.m_ShadowEntry.m_pTree, nullptr);
    // The shadow depth of 2 must push the box down by about that much; 1.9 leaves room for
    // rounding.
    EXPECT_LT(s.m_ShadowBox.min.y, s.m_WorldBox.min.y - 1.9f);
    const Vask::Brush& f = world.m_aBrushes[1];
    // The fade works on squared distances and ends at 300, whose square is 90000. It starts one
    // radius earlier: a radius of 10 would give 290 * 290 = 84100, and a factor of 1 / 5900 for
    // the rest of the way.
    const float start = (300.0f - f.m_fRadius) * (300.0f - f.m_fRadius);
    EXPECT_FLOAT_EQ(f.m_afFade[0], start);
    EXPECT_FLOAT_EQ(f.m_afFade[1], 1.0f / (90000.0f - start));
    EXPECT_TRUE(f.m_dwFlags & BRUSH_DISTANCE_FADE);
    const Vask::Brush& r = world.m_aBrushes[2];
    EXPECT_EQ(r.m_dwFlags & (BRUSH_DISTANCE_FADE | BRUSH_BOUNDED_SHADOW), 0u);
    EXPECT_EQ(r.m_ShadowEntry.m_pTree, nullptr);
    // The fade numbers are filled in only for a brush that keeps its fade, so here the first one
    // is still 0.
    EXPECT_FLOAT_EQ(r.m_afFade[0], 0.0f);
}

// ---------------------------------------------------------------------------
// The writer

TEST_F(BrushStoreTest, WrittenBrushesLoadAndDump)
{
    Tools::SwdLevel level = Tools::MakeRoomGrid(2, 1, 16.0f, 4.0f);
    level.rooms[0].memberBrushes = {77};
    Tools::SwdBrush wall;
    wall.saveId = 3;
    wall.model = box;
    // Matches the number listed by room 0, which makes the wall a member there. That is separate
    // from being linked into a room: its proxy places it in room 1.
    wall.membership = 77;
    wall.id = 11;
    // Together these bits are 0x801020, the value the dump must print. The bits 0x1000 and
    // 0x800000 go with the detail distance and the environment sample set below.
    wall.flags = 0x20 | 0x1000 | 0x800000;
    wall.position = Vec3{8.0f, 2.0f, 8.0f};
    // Written as {lightmap, light value}; the loaded brush holds them the other way round, so 5
    // comes first there.
    wall.lightmaps = {{0, 5}};
    wall.selectedPair = 0;
    wall.visibleDistance = 20.0f;
    wall.detailDistance = 4.0f;
    wall.envSample = 9;
    // Shifted left by 11 bits this becomes 0x1000, the whole of the second flag word expected
    // below.
    wall.extraState = 0x2;
    wall.subChunks = {Tools::SwdRoomProxy(1), Tools::SwdBrushEnvSample(9)};
    Tools::SwdBrush fog;
    fog.model = box;
    fog.id = 12;
    fog.position = Vec3{24.0f, 2.0f, 8.0f};
    fog.subChunks = {Tools::SwdVolumeFog(1.0f, 2.0f)};
    level.brushes = {wall, fog};
    const std::vector<uint8_t> bytes = Tools::WriteSwd(level);

    Bytes file;
    file.data = bytes;
    VaskTest::LogCapture log;
    ASSERT_TRUE(Load(file));
    ASSERT_EQ(world.m_nBrushes, 2);
    const Vask::Brush& w = world.m_aBrushes[0];
    EXPECT_EQ(w.m_iTag, 3);
    EXPECT_EQ(w.m_iId, 11);
    EXPECT_FLOAT_EQ(w.m_fCullDistance, 400.0f);
    EXPECT_FLOAT_EQ(w.m_fDistanceA, 16.0f);
    EXPECT_EQ(w.m_wFlags2, 0x1000);
    EXPECT_EQ(w.m_adwLightmaps[0][0], 5u);
    EXPECT_TRUE(InRoom(w, 1));
    ASSERT_EQ(world.m_aVisAreas[0].GetMemberBrushCount(), 1);
    EXPECT_EQ(world.m_aVisAreas[0].GetMemberBrushes()[0], &w);
    EXPECT_TRUE(world.m_aBrushes[1].m_dwFlags & BRUSH_FOG_VOLUME);
    EXPECT_FALSE(log.Contains("WARNING")) << log.Text();

    // The dump reads the written bytes and not the loaded world, so it checks the writer a second
    // time, apart from the loader. It prints tags in reading order, BRSH for the stored HSRB.
    const std::string text = Tools::DumpSwd(bytes);
    EXPECT_NE(text.find("chunk 'BRSH'"), std::string::npos) << text;
    EXPECT_NE(text.find("brushes 2 version 0x113"), std::string::npos) << text;
    EXPECT_NE(text.find("save id 3 id 11 member 77 flags 0x801020"), std::string::npos) << text;
    EXPECT_NE(text.find("lightmaps 0:5 selected 0"), std::string::npos) << text;
    EXPECT_NE(text.find("sub-chunk 'VISA' size 4"), std::string::npos) << text;
    EXPECT_NE(text.find("sub-chunk 'VFOG' size 8"), std::string::npos) << text;
    EXPECT_NE(text.find("env sample 9"), std::string::npos) << text;
    EXPECT_NE(text.find("extra state 0x2"), std::string::npos) << text;
    EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
}

}  // namespace
